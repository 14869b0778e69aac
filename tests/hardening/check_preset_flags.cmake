# Fails unless a configure preset, configured under a caller's hostile
# CFLAGS, CXXFLAGS and LDFLAGS, records none of them and switches the
# project's hardening on: what the presets promise for every program they
# build (the hidden `hardened` preset). It configures SOURCE_DIR in
# BUILD_DIR, a scratch folder, and reads the flags CMake recorded there;
# where the preset builds the tests, the stack-protector guard must be
# registered to run. Without PRESET it configures with no preset at all, as
# the check's own fixture: the caller's flags are recorded.
#   cmake -DCTEST=ctest -DSOURCE_DIR=... -DBUILD_DIR=... [-DPRESET=release] -P check_preset_flags.cmake
cmake_minimum_required(VERSION 3.25)
# Each a flag a release must not be built with: debug information, and
# binding every symbol at start.
set(hostile CFLAGS=-g CXXFLAGS=-g LDFLAGS=-Wl,-z,now)
list(JOIN hostile " " under)
set(words "-g" "-Wl,-z,now")

file(REMOVE_RECURSE "${BUILD_DIR}")
if(PRESET)
  set(how --preset ${PRESET})
  set(what "the ${PRESET} preset")
else()
  set(how -G Ninja)
  set(what "a build with no preset")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${hostile}
  ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} ${how}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring ${what} failed (${status}):\n${output}")
endif()

set(faults "")
foreach(variable IN ITEMS CMAKE_C_FLAGS CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS
    CMAKE_SHARED_LINKER_FLAGS)
  load_cache("${BUILD_DIR}" READ_WITH_PREFIX "" ${variable})
  separate_arguments(flags UNIX_COMMAND "${${variable}}")
  foreach(word IN LISTS words)
    if(word IN_LIST flags)
      list(APPEND faults "${what} took the caller's ${word} into ${variable}")
    endif()
  endforeach()
  message(STATUS "${variable}: ${${variable}}")
endforeach()
load_cache("${BUILD_DIR}" READ_WITH_PREFIX "" WRITE_A_README_HARDENED BUILD_TESTING)
if(NOT WRITE_A_README_HARDENED)
  list(APPEND faults "${what} builds with WRITE_A_README_HARDENED '${WRITE_A_README_HARDENED}'")
endif()
# Where the preset builds its tests, the stack-protector guard must be one
# of them, run rather than skipped: a hardened build that skips it would
# pass with no protector at all.
if(BUILD_TESTING)
  execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} --show-only=json-v1
    -R "^hardening\\.stack_protector$" OUTPUT_VARIABLE listed RESULT_VARIABLE status)
  string(JSON count ERROR_VARIABLE unreadable LENGTH "${listed}" tests)
  if(NOT status EQUAL 0 OR unreadable OR count EQUAL 0)
    list(APPEND faults "${what} has no test hardening.stack_protector")
  else()
    string(JSON command GET "${listed}" tests 0 command)
    if(NOT command MATCHES "check_stack_protector\\.cmake")
      list(APPEND faults "${what} skips hardening.stack_protector (it runs no check_stack_protector.cmake)")
    endif()
  endif()
endif()
file(REMOVE_RECURSE "${BUILD_DIR}")
if(faults)
  foreach(fault IN LISTS faults)
    message("FAIL: ${fault}")
  endforeach()
  message(FATAL_ERROR "configured under ${under}, ${what} does not build as released")
endif()
message(STATUS "${what}, configured under ${under}: the presets' flags alone, hardened")
