# Installs the build into scratch folders and uninstalls it: the uninstall
# must remove exactly what the last install wrote and the folders it made,
# whatever ran in between, and leave what was there before or what another
# install wrote.
#   cmake -DBINARY_DIR=... -DSCRATCH=... -P install_round_trip.cmake
# The record of the installs is kept in SCRATCH, not in the build tree's own
# place: the user's last install stays the one its uninstall removes.
file(REMOVE_RECURSE "${SCRATCH}")
set(ENV{WRITE_A_README_INSTALL_RECORD} "${SCRATCH}/record.txt")
unset(ENV{DESTDIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}")
  endif()
endfunction()

function(install_to prefix)
  run(${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${prefix}")
endfunction()

function(uninstall)
  run(${CMAKE_COMMAND} --build "${BINARY_DIR}" --target uninstall)
endfunction()

function(expect_tree root expected)
  file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
  list(SORT found)
  if(NOT "${found}" STREQUAL "${expected}")
    message(FATAL_ERROR "${CASE}: ${root} holds [${found}], expected [${expected}]")
  endif()
endfunction()

function(expect_installed root)
  foreach(file bin/write_a_readme share/man/man1/write_a_readme.1.gz
          share/doc/write-a-readme/copyright share/doc/write-a-readme/changelog.gz)
    if(NOT EXISTS "${root}/${file}")
      message(FATAL_ERROR "${CASE}: the install put no ${file} in ${root}")
    endif()
  endforeach()
endfunction()

# A folder that was there before the install stays.
set(CASE "plain")
set(prefix "${SCRATCH}/plain")
file(MAKE_DIRECTORY "${prefix}/share/man")
install_to("${prefix}")
expect_installed("${prefix}")
uninstall()
expect_tree("${prefix}" "share;share/man")

# Installing twice to the same place: the folders the first made still go.
set(CASE "twice")
set(prefix "${SCRATCH}/twice")
install_to("${prefix}")
install_to("${prefix}")
uninstall()
expect_tree("${prefix}" "")

# CPack stages a package, and another install with its own record comes
# and goes, between the install and its uninstall.
set(CASE "cpack and another install in between")
set(prefix "${SCRATCH}/kept")
install_to("${prefix}")
run(${CMAKE_CPACK_COMMAND} -G TGZ --config "${BINARY_DIR}/CPackConfig.cmake"
    -B "${SCRATCH}/cpack")
set(ENV{WRITE_A_README_INSTALL_RECORD} "${SCRATCH}/other-record.txt")
install_to("${SCRATCH}/other")
uninstall()
set(ENV{WRITE_A_README_INSTALL_RECORD} "${SCRATCH}/record.txt")
expect_installed("${prefix}")
uninstall()
expect_tree("${prefix}" "")

# A staged install, uninstalled without DESTDIR: the stage is emptied, and
# the same paths outside it, which another install wrote, stay.
set(CASE "staged")
set(prefix "${SCRATCH}/usr")
set(stage "${SCRATCH}/stage")
file(MAKE_DIRECTORY "${prefix}/bin")
file(WRITE "${prefix}/bin/write_a_readme" "another install's\n")
set(ENV{DESTDIR} "${stage}")
install_to("${prefix}")
unset(ENV{DESTDIR})
expect_installed("${stage}${prefix}")
uninstall()
expect_tree("${stage}${prefix}" "")
expect_tree("${prefix}" "bin;bin/write_a_readme")

file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "each uninstall removed what its install wrote, and only that")
