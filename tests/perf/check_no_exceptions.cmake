# Fails when FILE holds or needs the C++ runtime's exception machinery,
# whose emergency pool allocates at every start: __cxa_throw or
# __cxa_allocate_exception, defined (linked in) or undefined (to be bound
# in a shared runtime, "U __cxa_throw@CXXABI_1.3"), in an ELF or a Mach-O
# file (whose names carry one more leading underscore).
#   cmake -DNM=nm -DFILE=... [-DDYNAMIC=ON] -P check_no_exceptions.cmake
# DYNAMIC=ON reads the dynamic symbol table too (ELF: nm -D), which is all
# a stripped file keeps. Also included by check_macho.cmake, which sets
# NM, FILE and COLLECT_FAILURES, and finds what is wrong in `failures`.
cmake_minimum_required(VERSION 3.25)
set(symbols "")
execute_process(COMMAND ${NM} "${FILE}" OUTPUT_VARIABLE listed ERROR_VARIABLE err
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${FILE} failed: ${err}")
endif()
string(APPEND symbols "${listed}")
if(DYNAMIC)
  execute_process(COMMAND ${NM} -D "${FILE}" OUTPUT_VARIABLE listed ERROR_VARIABLE err
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} -D ${FILE} failed: ${err}")
  endif()
  string(APPEND symbols "${listed}")
endif()
# "0000000000012345 T __cxa_throw", "                 U __cxa_throw@CXXABI_1.3".
string(REGEX MATCHALL " [A-Za-z] _?__cxa_(throw|allocate_exception)(@[^\n]*)?\n" machinery
  "${symbols}")
get_filename_component(name "${FILE}" NAME)
if(machinery)
  list(REMOVE_DUPLICATES machinery)
  string(REGEX REPLACE "\n|^ " "" machinery "${machinery}")
  string(REPLACE "; " ", " machinery "${machinery}")
  set(found "holds the exception machinery (${machinery})")
  if(COLLECT_FAILURES)
    list(APPEND failures "${found}")
  else()
    message(FATAL_ERROR "FAIL: ${name} ${found}")
  endif()
elseif(NOT COLLECT_FAILURES)
  message(STATUS "${name}: no exception machinery")
endif()
