# Fails when the action would load a shared library beyond the C library and
# the dynamic loader: the C++ runtime is meant to be linked in.
#   cmake -DREADELF=... -DACTION=... -DFULLY_STATIC=ON|OFF -P loads_only_libc.cmake
execute_process(COMMAND "${READELF}" --dynamic "${ACTION}"
  OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${ACTION}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
set(unexpected "")
foreach(entry IN LISTS needed)
  if(FULLY_STATIC OR NOT entry MATCHES "\\[(libc\\.so|ld-linux)[^]]*\\]")
    list(APPEND unexpected "${entry}")
  endif()
endforeach()
if(unexpected)
  message(FATAL_ERROR "the action loads more than the C library: ${unexpected}")
endif()
message(STATUS "loads: ${needed}")
