# Checks that the compiler links against macOS 11's libSystem and no newer
# one: a program calling a function macOS 11 has links, and one calling a
# function that came later does not. The cross build's promise that every
# function the code calls exists on macOS 11 rests on this; an SDK that
# moved on (a newer Zig ships one) would let such calls link unnoticed.
#   cmake -DCC=... -DSOURCE=fixtures/link_floor.c -DSCRATCH=dir -P check_link_floor.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY "${SCRATCH}")

function(link_fixture output_status output_log)
  execute_process(COMMAND ${CC} ${ARGN} "${SOURCE}" -o "${SCRATCH}/link_floor"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${output_status} "${status}" PARENT_SCOPE)
  set(${output_log} "${out}" PARENT_SCOPE)
endfunction()

link_fixture(status log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a call to a function of macOS 11 does not link:\n${log}")
endif()
link_fixture(status log -DNEWER)
if(status EQUAL 0)
  message(FATAL_ERROR "a call to a function newer than macOS 11 links: "
    "the SDK is not macOS 11's")
endif()
if(NOT log MATCHES "undefined[^\n]*pthread_jit_write_with_callback_np")
  message(FATAL_ERROR "the newer call failed for another reason than its symbol:\n${log}")
endif()
message(STATUS "links against macOS 11's libSystem: a newer function is an undefined symbol")
