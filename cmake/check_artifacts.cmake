# The release's files checked as a user receives them, in one folder:
#   cmake -DDIR=build/dist/artifacts -DVERSION=0.2.0 [-DMOVE_TO=...]
#         -P check_artifacts.cmake
# - SHA256SUMS names every other file once, and passes sha256sum -c and
#   macOS's stricter shasum -a 256 -c;
# - the Homebrew formula is Ruby that brew can read (ruby -c), no longer
#   calls its fields placeholders, and builds these sources: its sha256 is
#   the sources tarball's, its url ends in that tarball's name, its version
#   is VERSION, and its homepage is the Debian package's;
# - the executable inside the macOS tarball, not the build tree's, is
#   signed, every page hash matching (tests/target/check_signature.py);
# - the executables inside the Debian package and the macOS tarball show
#   their stack protector (tests/hardening/check_stack_protector.cmake);
# - the .deb's Installed-Size is what dpkg-gencontrol counts from the
#   package's own listing (deb-substvars(5)): each regular file rounded up
#   to a KiB, one KiB for every other entry, its top folder included, a
#   hard link nothing more; and every entry is owned by root/root, whoever
#   built it;
# - none of the .deb and the two tarballs is missing, and the folder holds
#   no other file: one left from an earlier run would ship.
# Names every fault it finds, then fails. dist has it check the folder it
# made aside and, with MOVE_TO, move it into place in the last release's
# stead, which nothing else does: what reaches artifacts/ has passed, and a
# refused folder leaves MOVE_TO as it was. CI runs it again on that folder.
cmake_minimum_required(VERSION 3.25)
set(source_dir ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(DIR "${DIR}" ABSOLUTE)
set(name write-a-readme-${VERSION})
set(sources ${name}.tar.gz)
set(expected_files ${name}-Linux.tar.gz ${name}-macos-arm64.tar.gz ${sources} write-a-readme.rb)
set(faults "")
macro(fault text)
  string(APPEND faults "\n ${text}")
endmacro()

foreach(tool IN ITEMS sha256sum shasum ruby python3 dpkg-deb)
  string(TOUPPER ${tool} variable)
  string(REPLACE "-" "_" variable ${variable})
  find_program(${variable} ${tool})
  if(NOT ${variable})
    message(FATAL_ERROR " the release's files are checked with ${tool}, which is not installed")
  endif()
endforeach()
find_program(NM nm)
find_program(MACHO_NM NAMES llvm-nm-14 llvm-nm)
if(NOT NM OR NOT MACHO_NM)
  message(FATAL_ERROR " the release's executables are checked with nm and llvm-nm, which are not both installed")
endif()

# A fault where the executable FILE, as shipped in WHERE, shows no stack
# protector: the release is built hardened whoever builds it.
function(stack_protector where file nm symbol)
  execute_process(COMMAND ${CMAKE_COMMAND} -DNM=${nm} -DFILE=${file} -DSYMBOL=${symbol} ${ARGN}
    -P ${source_dir}/tests/hardening/check_stack_protector.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(STRIP "${err}${out}" said)
    string(REGEX REPLACE "^CMake Error at [^\n]*\n *" "" said "${said}")
    set(faults "${faults}\n ${where}'s bin/write_a_readme: ${said}" PARENT_SCOPE)
  endif()
endfunction()

# The sums, as each tool reads them.
file(GLOB files RELATIVE "${DIR}" "${DIR}/*")
list(REMOVE_ITEM files SHA256SUMS)
file(STRINGS "${DIR}/SHA256SUMS" sum_lines)
set(summed "")
foreach(line IN LISTS sum_lines)
  if(line MATCHES "^[0-9a-f]+ +(.*)$")
    list(APPEND summed "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT files)
list(SORT summed)
if(NOT files STREQUAL summed)
  list(JOIN summed " " summed)
  list(JOIN files " " files_beside)
  fault("SHA256SUMS names ${summed}, not the files beside it: ${files_beside}")
endif()
# What a release holds, and nothing else.
set(unexpected "")
foreach(file IN LISTS files)
  if(NOT file MATCHES "^write-a-readme_[^/]*[.]deb$" AND NOT file IN_LIST expected_files)
    list(APPEND unexpected "${file}")
  endif()
endforeach()
file(GLOB debs RELATIVE "${DIR}" "${DIR}/write-a-readme_*.deb")
list(LENGTH debs deb_count)
if(deb_count GREATER 1)
  list(JOIN debs " " debs)
  fault("more than one Debian package: ${debs}")
endif()
if(unexpected)
  list(JOIN unexpected " " unexpected)
  fault("files no release holds: ${unexpected}")
endif()
foreach(check IN ITEMS "${SHA256SUM};--strict;-c" "${SHASUM};-a;256;-c")
  execute_process(COMMAND ${check} SHA256SUMS WORKING_DIRECTORY "${DIR}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(GET check 0 tool)
    get_filename_component(tool "${tool}" NAME)
    string(STRIP "${err}${out}" said)
    string(REPLACE "\n" "; " said "${said}")
    fault("SHA256SUMS fails ${tool}: ${said}")
  endif()
endforeach()

# The formula against the sources and the package.
set(formula "${DIR}/write-a-readme.rb")
file(READ "${formula}" text)
execute_process(COMMAND ${RUBY} -c "${formula}" RESULT_VARIABLE status OUTPUT_QUIET
  ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  fault("write-a-readme.rb is not Ruby that brew can read: ${err}")
endif()
if(text MATCHES "[Pp]laceholder")
  fault("write-a-readme.rb still calls its fields placeholders")
endif()
foreach(field IN ITEMS homepage url sha256 version)
  set(${field} "")
  if(text MATCHES "\n  ${field} \"([^\"\n]*)\"\n")
    set(${field} "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(EXISTS "${DIR}/${sources}")
  file(SHA256 "${DIR}/${sources}" sources_hash)
else()
  fault("${sources}, the sources, is missing")
  set(sources_hash "")
endif()
if(NOT sha256 STREQUAL sources_hash)
  fault("write-a-readme.rb's sha256 is \"${sha256}\", not ${sources}'s ${sources_hash}")
endif()
get_filename_component(url_file "${url}" NAME)
if(NOT url_file STREQUAL sources)
  fault("write-a-readme.rb's url \"${url}\" does not end in ${sources}")
endif()
if(NOT version STREQUAL VERSION)
  fault("write-a-readme.rb's version is \"${version}\", not the project's ${VERSION}")
endif()
file(GLOB deb "${DIR}/write-a-readme_${VERSION}_*.deb")
if(deb)
  list(GET deb 0 deb)
  execute_process(COMMAND ${DPKG_DEB} --field ${deb} Homepage OUTPUT_VARIABLE deb_homepage
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT homepage STREQUAL deb_homepage)
    fault("write-a-readme.rb's homepage is \"${homepage}\", the .deb's \"${deb_homepage}\"")
  endif()
  # The listing as tar gives it: type and mode, owner/group, size, date,
  # time, name.
  execute_process(COMMAND ${DPKG_DEB} --contents ${deb} OUTPUT_VARIABLE listing
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${DPKG_DEB} --field ${deb} Installed-Size OUTPUT_VARIABLE installed_size
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" listing "${listing}")
  set(kib 0)
  set(not_root "")
  foreach(entry IN LISTS listing)
    if(NOT entry MATCHES "^(.)[^ ]* ([^ ]+) +([0-9]+) [^ ]+ [^ ]+ (.*)$")
      continue()
    endif()
    set(type "${CMAKE_MATCH_1}")
    set(size "${CMAKE_MATCH_3}")
    if(NOT CMAKE_MATCH_2 STREQUAL "root/root")
      list(APPEND not_root "${CMAKE_MATCH_4} (${CMAKE_MATCH_2})")
    endif()
    if(type STREQUAL "-")
      math(EXPR kib "${kib} + (${size} + 1023) / 1024")
    elseif(NOT type STREQUAL "h")
      math(EXPR kib "${kib} + 1")
    endif()
  endforeach()
  if(NOT installed_size STREQUAL kib)
    fault("the .deb's Installed-Size is \"${installed_size}\", not the ${kib} that dpkg counts from its listing")
  endif()
  if(not_root)
    list(JOIN not_root " " not_root)
    fault("the .deb's entries not owned by root/root: ${not_root}")
  endif()
  execute_process(COMMAND mktemp -d OUTPUT_VARIABLE unpacked OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${DPKG_DEB} -x ${deb} "${unpacked}" COMMAND_ERROR_IS_FATAL ANY)
  stack_protector("the .deb" "${unpacked}/usr/bin/write_a_readme" ${NM} __stack_chk_fail -DDYNAMIC=ON)
  file(REMOVE_RECURSE "${unpacked}")
else()
  fault("write-a-readme_${VERSION}_*.deb, the Debian package, is missing")
endif()

if(NOT EXISTS "${DIR}/${name}-Linux.tar.gz")
  fault("${name}-Linux.tar.gz is missing")
endif()

# The macOS executable, as the tarball holds it.
set(macos_tarball "${DIR}/${name}-macos-arm64.tar.gz")
if(EXISTS "${macos_tarball}")
  execute_process(COMMAND mktemp -d OUTPUT_VARIABLE unpacked OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  file(ARCHIVE_EXTRACT INPUT "${macos_tarball}" DESTINATION "${unpacked}")
  set(executable "${unpacked}/${name}-macos-arm64/bin/write_a_readme")
  if(EXISTS "${executable}")
    execute_process(COMMAND ${PYTHON3} ${source_dir}/tests/target/check_signature.py "${executable}"
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
      string(STRIP "${err}${out}" said)
      fault("the macOS tarball's bin/write_a_readme fails its signature check: ${said}")
    endif()
    stack_protector("the macOS tarball" "${executable}" ${MACHO_NM} ___stack_chk_guard)
  else()
    fault("the macOS tarball holds no ${name}-macos-arm64/bin/write_a_readme")
  endif()
  file(REMOVE_RECURSE "${unpacked}")
else()
  fault("${name}-macos-arm64.tar.gz is missing")
endif()

if(faults)
  message(FATAL_ERROR " ${DIR} is no release a user can trust:${faults}")
endif()
message(STATUS "${DIR}: the files, the sums, the formula, the .deb's Installed-Size and owners, the macOS executable's signature and both executables' stack protectors pass")
if(MOVE_TO)
  # The last release is removed only now, for one that passed.
  file(REMOVE_RECURSE "${MOVE_TO}")
  file(RENAME "${DIR}" "${MOVE_TO}")
endif()
