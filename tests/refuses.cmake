# A guard's own test: runs the guard on a fixture it must refuse, and passes
# only when it does, with a non-zero exit status and a line matching
# REFUSAL, the one that names the fault. CTest alone reads one or the other,
# never both (with PASS_REGULAR_EXPRESSION it ignores the exit status), so a
# guard that only printed its refusal would pass its fixture and let a real
# fault through.
#   cmake -DREFUSAL=regex -P refuses.cmake -- guard [argument...]
# A guard that prints "skipped: ..." and exits 0 cannot run here: its words
# are passed on for CTest's SKIP_REGULAR_EXPRESSION.
cmake_minimum_required(VERSION 3.25)
set(command "")
set(guard_follows OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last})
  set(argument "${CMAKE_ARGV${index}}")
  if(guard_follows)
    # One argument such as -DDYLIBS=a;b stays one argument.
    string(REPLACE ";" "\\;" argument "${argument}")
    list(APPEND command "${argument}")
  elseif(argument STREQUAL "--")
    set(guard_follows ON)
  endif()
endforeach()
if(NOT command OR NOT DEFINED REFUSAL)
  message(FATAL_ERROR "usage: cmake -DREFUSAL=regex -P refuses.cmake -- guard [argument...]")
endif()

execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
message("${output}")
if(status STREQUAL "0" AND output MATCHES "(^|\n)skipped: ")
  return()
endif()

set(faults "")
if(NOT status MATCHES "^[0-9]+$")
  list(APPEND faults "the guard did not exit: ${status}")
elseif(status EQUAL 0)
  list(APPEND faults "the guard exited 0, as if its fixture were sound")
endif()
if(output MATCHES "${REFUSAL}")
  # The whole line the match begins on.
  string(FIND "${output}" "${CMAKE_MATCH_0}" at)
  string(SUBSTRING "${output}" 0 ${at} before)
  string(FIND "${before}" "\n" line_start REVERSE)
  math(EXPR line_start "${line_start} + 1")
  string(SUBSTRING "${output}" ${line_start} -1 rest)
  string(REGEX MATCH "^[^\n]*" line "${rest}")
  string(STRIP "${line}" line)
else()
  list(APPEND faults "the guard printed no line matching ${REFUSAL}")
endif()
if(faults)
  string(REPLACE ";" "\n  " faults "${faults}")
  message(FATAL_ERROR "the fixture was not refused:\n  ${faults}")
endif()
message("refused, exit status ${status}: ${line}")
