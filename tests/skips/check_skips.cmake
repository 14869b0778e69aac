# Compares the tests a preset skipped with the list committed for it, so
# that a probe gone wrong cannot turn rows into skips that pass unseen:
# a row that skipped but is not listed, one listed that ran, and one
# listed that is not among the preset's tests any more each fail, named,
# followed by the exact lines to add to the list or drop from it.
#   cmake -DPRESET=name [-DUPDATE=ON] -P tests/skips/check_skips.cmake
# reads build/<preset>/test_results.xml (the JUnit file every test preset
# writes) after the preset's tests have run, and the list
# tests/skips/<preset>.<platform>.txt. The platform is macos where the host
# (HOST_SYSTEM_NAME, CMake's own name of this one unless given) is Darwin,
# linux elsewhere; PLATFORM names it outright. With UPDATE=ON it writes the
# list from the results instead; PRESET may then name several presets, and
# without PRESET every list whose preset's results are in build/ is
# written: the one command after any presets' runs. RESULTS, LIST and
# LIST_DIR (the folder of the lists) name other files: the checker's own
# fixtures, or the macOS job's results fetched to write its list.
cmake_minimum_required(VERSION 3.25)
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
if(NOT DEFINED HOST_SYSTEM_NAME)
  set(HOST_SYSTEM_NAME "${CMAKE_HOST_SYSTEM_NAME}")
endif()
if(DEFINED PLATFORM)
  set(platform "${PLATFORM}")
elseif(HOST_SYSTEM_NAME STREQUAL "Darwin")
  set(platform macos)
else()
  set(platform linux)
endif()
if(NOT DEFINED LIST_DIR)
  set(LIST_DIR "${CMAKE_CURRENT_LIST_DIR}")
endif()
if(UPDATE AND NOT DEFINED LIST AND NOT DEFINED RESULTS AND NOT ONE)
  if(NOT DEFINED PRESET)
    # Every list of this platform whose preset left its results.
    file(GLOB lists RELATIVE "${LIST_DIR}" "${LIST_DIR}/*.${platform}.txt")
    foreach(list IN LISTS lists)
      string(REGEX REPLACE "[.]${platform}[.]txt$" "" preset "${list}")
      if(EXISTS "${source_dir}/build/${preset}/test_results.xml")
        list(APPEND PRESET "${preset}")
      else()
        message("left ${LIST_DIR}/${list}: there is no build/${preset}/test_results.xml")
      endif()
    endforeach()
  endif()
  # Each preset's list written as if it were named alone.
  set(failed "")
  foreach(preset IN LISTS PRESET)
    execute_process(COMMAND ${CMAKE_COMMAND} -DPRESET=${preset} -DUPDATE=ON -DONE=ON
      -DPLATFORM=${platform} -DLIST_DIR=${LIST_DIR} -P ${CMAKE_CURRENT_LIST_FILE}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      list(APPEND failed "${preset}")
    endif()
  endforeach()
  if(failed)
    message(FATAL_ERROR "no list written for: ${failed}")
  endif()
  return()
endif()
list(LENGTH PRESET presets)
if(presets GREATER 1 OR (NOT DEFINED LIST AND NOT DEFINED RESULTS AND NOT DEFINED PRESET))
  message(FATAL_ERROR "usage: cmake -DPRESET=name [-DUPDATE=ON] -P check_skips.cmake\n"
    "  or, writing several lists: cmake [-DPRESET=a;b] -DUPDATE=ON -P check_skips.cmake")
endif()
if(NOT DEFINED RESULTS)
  set(RESULTS "${source_dir}/build/${PRESET}/test_results.xml")
endif()
if(NOT DEFINED LIST)
  set(LIST "${LIST_DIR}/${PRESET}.${platform}.txt")
endif()

# One line of its own for each fault, which CMake's errors would wrap.
function(stop fault)
  message("FAIL: ${fault}")
  message(FATAL_ERROR "the skips were not checked")
endfunction()

if(NOT EXISTS "${RESULTS}")
  stop("no test results in ${RESULTS}: run the preset's tests first")
endif()
file(READ "${RESULTS}" xml)
# CTest writes a skipped test's <skipped> element first in its <testcase>.
function(names_in matches out)
  set(names "")
  foreach(match IN LISTS matches)
    string(REGEX MATCH "<testcase name=\"([^\"]*)\"" _ "${match}")
    set(name "${CMAKE_MATCH_1}")
    foreach(entity IN ITEMS "&lt;|<" "&gt;|>" "&quot;|\"" "&apos;|'" "&amp;|&")
      string(REPLACE "|" ";" entity "${entity}")
      list(GET entity 0 escaped)
      list(GET entity 1 plain)
      string(REPLACE "${escaped}" "${plain}" name "${name}")
    endforeach()
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
string(REGEX MATCHALL "<testcase name=\"[^\"]*\"" all "${xml}")
string(REGEX MATCHALL "<testcase name=\"[^\"]*\"[^>]*>[ \t\r\n]*<skipped" skipped "${xml}")
names_in("${all}" all)
names_in("${skipped}" skipped)
if(NOT all)
  stop("${RESULTS} holds no test case")
endif()
set(ran "${all}")
if(skipped)
  list(REMOVE_ITEM ran ${skipped})
endif()
list(SORT skipped)

if(UPDATE)
  set(preset_words "${PRESET}")
  string(CONCAT text
    "# The tests the ${preset_words} preset skips on ${platform}, one a line, as CTest names\n"
    "# them. .ci/run compares them after the preset's tests; written by\n"
    "#   cmake -DPRESET=${preset_words} -DUPDATE=ON -P tests/skips/check_skips.cmake\n")
  foreach(name IN LISTS skipped)
    string(APPEND text "${name}\n")
  endforeach()
  file(WRITE "${LIST}" "${text}")
  list(LENGTH skipped count)
  message("wrote ${LIST}: ${count} skipped tests")
  return()
endif()

if(NOT EXISTS "${LIST}")
  stop("no list of skips ${LIST}: write it with -DUPDATE=ON, and read it")
endif()
file(STRINGS "${LIST}" listed REGEX "^[^#]")
set(faults "")
foreach(name IN LISTS skipped)
  if(NOT name IN_LIST listed)
    list(APPEND faults "FAIL: ${name} skipped, but ${LIST} does not list it")
  endif()
endforeach()
foreach(name IN LISTS listed)
  if(name IN_LIST ran)
    list(APPEND faults "FAIL: ${name} ran, but ${LIST} lists it as skipped")
  elseif(NOT name IN_LIST skipped)
    list(APPEND faults "FAIL: ${name} is listed in ${LIST} but is not among the tests run")
  endif()
endforeach()
if(faults)
  string(REPLACE ";" "\n" faults "${faults}")
  message("${faults}")
  # The lines that make the list match, as a person would edit it.
  message("to match these results, ${LIST} needs:")
  foreach(name IN LISTS skipped)
    if(NOT name IN_LIST listed)
      message("+${name}")
    endif()
  endforeach()
  foreach(name IN LISTS listed)
    if(NOT name IN_LIST skipped)
      message("-${name}")
    endif()
  endforeach()
  message(FATAL_ERROR "the skips differ from ${LIST}; if the change is meant, write the list "
    "anew with -DUPDATE=ON (without PRESET: every list whose results are in build/) and "
    "commit it")
endif()
list(LENGTH skipped count)
message("the skips are those ${LIST} lists: ${count} tests")
