# Installs the build into a scratch prefix, with and without DESTDIR, then
# uninstalls it: every file and folder the install made must be gone, and a
# folder that was there before must stay.
#   cmake -DBINARY_DIR=... -DSCRATCH=... -P install_round_trip.cmake
file(REMOVE_RECURSE "${SCRATCH}")
set(prefix "${SCRATCH}/prefix")
file(MAKE_DIRECTORY "${prefix}/share/man")  # there before the install

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endfunction()

function(expect_tree root expected)
  file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
  list(SORT found)
  if(NOT "${found}" STREQUAL "${expected}")
    message(FATAL_ERROR "${root} holds [${found}], expected [${expected}]")
  endif()
endfunction()

# Installs, checks that the executable landed under `root`, uninstalls.
function(install_and_uninstall root)
  run(${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${prefix}")
  if(NOT EXISTS "${root}${prefix}/bin/write_a_readme")
    message(FATAL_ERROR "the install put no executable in ${root}${prefix}/bin")
  endif()
  run(${CMAKE_COMMAND} --build "${BINARY_DIR}" --target uninstall)
endfunction()

install_and_uninstall("")
expect_tree("${prefix}" "share;share/man")

# A staged install: the manifest names the paths without the stage.
set(stage "${SCRATCH}/stage")
set(ENV{DESTDIR} "${stage}")
install_and_uninstall("${stage}")
expect_tree("${stage}${prefix}" "")
expect_tree("${prefix}" "share;share/man")
file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "install and uninstall leave the prefix as it was")
