# Checks a Mach-O file built for macOS without running it, so that a build
# made on Linux is judged as a Mac's own build is:
#   cmake -DFILE=... -DTOOLS=llvm|otool -DOBJDUMP=... -DNM=... -DDYLIBS=name;...
#         [-DMIN_OS=11.0] [-DNO_EXCEPTIONS=ON -DCHECK_NO_EXCEPTIONS=script]
#         -P check_macho.cmake
# FILE must be Mach-O for arm64 whose minimum macOS is MIN_OS, and load no
# library but DYLIBS (by file name; required, so that a misspelt option
# cannot turn the check off); with NO_EXCEPTIONS, hold no C++ exception
# machinery, whose emergency pool allocates at every start (the check the
# ELF builds run too, tests/perf/check_no_exceptions.cmake). TOOLS says
# which tools read it: llvm-objdump and llvm-nm (any host), or otool and nm
# (a Mac), which print the same.
cmake_minimum_required(VERSION 3.25)
if(NOT MIN_OS)
  set(MIN_OS 11.0)
endif()
if(NOT DEFINED DYLIBS OR NOT DYLIBS)
  message(FATAL_ERROR "no DYLIBS given: which libraries may ${FILE} load?")
endif()

function(read_with output)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${err}")
  endif()
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

if(TOOLS STREQUAL "otool")
  read_with(headers ${OBJDUMP} -h -v -l "${FILE}")
  read_with(dylibs ${OBJDUMP} -L "${FILE}")
else()
  read_with(headers ${OBJDUMP} --macho --private-headers "${FILE}")
  read_with(dylibs ${OBJDUMP} --macho --dylibs-used "${FILE}")
endif()

set(failures "")
get_filename_component(name "${FILE}" NAME)

# "MH_MAGIC_64   ARM64   ALL  0x00  EXECUTE ..."
if(NOT headers MATCHES "MH_MAGIC_64 +ARM64 ")
  list(APPEND failures "not a 64-bit Mach-O file for arm64")
endif()

# The LC_BUILD_VERSION command: "platform 1" (macOS) and "minos 11.0".
string(REGEX MATCH "cmd LC_BUILD_VERSION[^\n]*\n([^\n]*\n)*[ ]*minos [0-9.]+" build_version "${headers}")
string(REGEX MATCH "platform ([0-9A-Za-z]+)" platform "${build_version}")
string(REGEX MATCH "minos ([0-9.]+)$" minos "${build_version}")
set(minos "${CMAKE_MATCH_1}")
if(NOT build_version)
  list(APPEND failures "no LC_BUILD_VERSION load command")
elseif(NOT platform MATCHES "platform (1|MACOS|macos)$")
  list(APPEND failures "built for ${platform}, not macOS")
elseif(NOT minos VERSION_EQUAL MIN_OS)
  list(APPEND failures "minimum macOS ${minos}, not ${MIN_OS}")
endif()

# Lines such as "\t/usr/lib/libSystem.B.dylib (compatibility version ...)".
string(REGEX MATCHALL "\n[ \t]+[^ \t\n][^\n]* \\(compatibility version" loaded "${dylibs}")
set(loaded_names "")
foreach(line IN LISTS loaded)
  string(REGEX REPLACE "^\n[ \t]+([^\n]*) \\(compatibility version$" "\\1" path "${line}")
  get_filename_component(library "${path}" NAME)
  list(APPEND loaded_names "${library}")
endforeach()
foreach(library IN LISTS loaded_names)
  if(NOT library IN_LIST DYLIBS)
    list(APPEND failures "loads ${library}, beyond ${DYLIBS}")
  endif()
endforeach()

if(NO_EXCEPTIONS)
  set(COLLECT_FAILURES ON)
  include("${CHECK_NO_EXCEPTIONS}")
endif()

file(SIZE "${FILE}" size)
if(failures)
  string(REPLACE ";" "\n  " failures "${failures}")
  message(FATAL_ERROR "${name}:\n  ${failures}")
endif()
message(STATUS "${name}: Mach-O arm64, macOS ${minos} or later, loads ${loaded_names}, ${size} bytes")
