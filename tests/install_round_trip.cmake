# Installs the build into scratch folders and uninstalls it: the uninstall
# must remove exactly what the last install wrote and the folders it made,
# whatever ran in between and however the destination was spelled, leave
# what was there before or what another install wrote, and never report a
# success it did not have.
#   cmake -DBINARY_DIR=... -DSCRATCH=... -DUNINSTALL_SCRIPT=... [-DCASES=permission]
#         -P install_round_trip.cmake
# CASES=permission runs only the case that needs root and a second user.
# The record of the installs is kept in SCRATCH, not in the build tree's own
# place: the user's last install stays the one its uninstall removes.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
set(record "${SCRATCH}/record.txt")
set(ENV{WRITE_A_README_INSTALL_RECORD} "${record}")
unset(ENV{DESTDIR})
set(installed_files bin/write_a_readme share/man/man1/write_a_readme.1.gz
  share/doc/write-a-readme/copyright share/doc/write-a-readme/changelog.gz)

# Runs a command in WORKING_DIRECTORY (SCRATCH by default); EXPECT says how
# it must end, 0 or "failure". Its output goes to `out`.
function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "EXPECT;WORKING_DIRECTORY" "COMMAND")
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${SCRATCH}")
  endif()
  execute_process(COMMAND ${arg_COMMAND} WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(arg_EXPECT STREQUAL "failure")
    if(status EQUAL 0)
      message(FATAL_ERROR "${CASE}: succeeded, but must fail: ${arg_COMMAND}\n${output}")
    endif()
  elseif(NOT status EQUAL 0)
    message(FATAL_ERROR "${CASE}: failed: ${arg_COMMAND}\n${output}")
  endif()
  set(out "${output}" PARENT_SCOPE)
endfunction()

# cmake --install. Not through run(): the prefix must stay one argument,
# whatever it holds, and a list of arguments would split it at a ';'.
function(install_to prefix)
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${prefix}"
    WORKING_DIRECTORY "${SCRATCH}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CASE}: the install to ${prefix} failed:\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(uninstall)
  run(COMMAND ${CMAKE_COMMAND} --build "${BINARY_DIR}" --target uninstall ${ARGN})
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect_output_has text)
  string(FIND "${out}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${CASE}: the output does not say \"${text}\":\n${out}")
  endif()
endfunction()

# What ROOT holds, every file and folder below it, sorted; "(missing)" where
# ROOT itself is gone, so that a missing folder is not read as an empty one.
function(expect_tree root expected)
  if(NOT EXISTS "${root}")
    set(found "(missing)")
  else()
    file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
    list(SORT found)
  endif()
  if(NOT "${found}" STREQUAL "${expected}")
    message(FATAL_ERROR "${CASE}: ${root} holds [${found}], expected [${expected}]")
  endif()
endfunction()

function(expect_installed root)
  foreach(file IN LISTS installed_files)
    if(NOT EXISTS "${root}/${file}")
      message(FATAL_ERROR "${CASE}: the install put no ${file} in ${root}")
    endif()
  endforeach()
endfunction()

function(expect_no_record)
  if(EXISTS "${record}")
    file(READ "${record}" text)
    message(FATAL_ERROR "${CASE}: the record is still there:\n${text}")
  endif()
endfunction()

# A second user, to uninstall without the permission the install had.
if(CASES STREQUAL "permission")
  set(CASE "without the permission to remove")
  find_program(SETPRIV setpriv)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT uid STREQUAL "0" OR NOT SETPRIV)
    message(STATUS "skipped: needs root and setpriv, to install as root and uninstall as "
      "another user")
    return()
  endif()
  # The build tree's owner, who may write the record's folder, is not root.
  # What that user runs and reads lies in a folder of the system's own
  # temporary one, which every user may reach; the build tree may not be.
  set(as_owner ${SETPRIV} --reuid=65534 --regid=65534 --clear-groups --)
  file(REMOVE_RECURSE "${SCRATCH}")
  execute_process(COMMAND mktemp -d OUTPUT_VARIABLE SCRATCH OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  set(record "${SCRATCH}/record.txt")
  set(ENV{WRITE_A_README_INSTALL_RECORD} "${record}")
  file(CHMOD "${SCRATCH}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
  file(COPY_FILE "${UNINSTALL_SCRIPT}" "${SCRATCH}/uninstall.sh")
  set(prefix "${SCRATCH}/root-owned")
  install_to("${prefix}")
  run(COMMAND ${as_owner} sh "${SCRATCH}/uninstall.sh" "${record}"
    EXPECT failure)
  expect_output_has("cannot remove ${prefix}/bin/write_a_readme")
  expect_output_has("uninstall incomplete")
  expect_installed("${prefix}")
  if(NOT EXISTS "${record}")
    message(FATAL_ERROR "${CASE}: the record is gone after a failed uninstall")
  endif()
  # With the permission, the same record finishes the job.
  uninstall()
  expect_tree("${prefix}" "(missing)")
  expect_no_record()
  file(REMOVE_RECURSE "${SCRATCH}")
  message(STATUS "an uninstall without permission failed, named what it left, and kept it "
    "recorded for one that had it")
  return()
endif()

# A folder that was there before the install stays; one the install made
# goes, the prefix included.
set(CASE "plain")
set(prefix "${SCRATCH}/plain")
file(MAKE_DIRECTORY "${prefix}/share/man")
install_to("${prefix}")
expect_installed("${prefix}")
uninstall()
expect_tree("${prefix}" "share;share/man")
expect_no_record()

# Installing twice to the same place: the folders the first made still go.
set(CASE "twice")
set(prefix "${SCRATCH}/twice")
install_to("${prefix}")
install_to("${prefix}")
uninstall()
expect_tree("${prefix}" "(missing)")

# A second uninstall has nothing to remove, even where another install
# has put its own file at the same path since.
set(CASE "uninstalled twice")
set(prefix "${SCRATCH}/again")
install_to("${prefix}")
uninstall()
file(WRITE "${prefix}/bin/write_a_readme" "another install's\n")
uninstall()
expect_output_has("nothing to uninstall")
expect_tree("${prefix}" "bin;bin/write_a_readme")

# CPack stages a package, and another install with its own record comes
# and goes, between the install and its uninstall.
set(CASE "cpack and another install in between")
set(prefix "${SCRATCH}/kept")
install_to("${prefix}")
run(COMMAND ${CMAKE_CPACK_COMMAND} -G TGZ --config "${BINARY_DIR}/CPackConfig.cmake"
    -B "${SCRATCH}/cpack")
set(ENV{WRITE_A_README_INSTALL_RECORD} "${SCRATCH}/other-record.txt")
install_to("${SCRATCH}/other")
uninstall()
set(ENV{WRITE_A_README_INSTALL_RECORD} "${record}")
expect_installed("${prefix}")
uninstall()
expect_tree("${prefix}" "(missing)")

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
expect_tree("${stage}" "(missing)")
expect_tree("${prefix}" "bin;bin/write_a_readme")
file(REMOVE_RECURSE "${prefix}")

# A relative DESTDIR is taken from where the install runs, not from where
# the uninstall does.
set(CASE "relative DESTDIR")
file(MAKE_DIRECTORY "${SCRATCH}/elsewhere")
set(ENV{DESTDIR} "relative-stage")
run(COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix /usr
  WORKING_DIRECTORY "${SCRATCH}/elsewhere")
unset(ENV{DESTDIR})
expect_installed("${SCRATCH}/elsewhere/relative-stage/usr")
uninstall()
expect_tree("${SCRATCH}/elsewhere" "")

# A relative prefix: its folders are recorded as absolute paths too.
set(CASE "relative prefix")
run(COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix relative-prefix
  WORKING_DIRECTORY "${SCRATCH}/elsewhere")
expect_installed("${SCRATCH}/elsewhere/relative-prefix")
uninstall()
expect_tree("${SCRATCH}/elsewhere" "")

# A ';' in the prefix splits no path: the files under it go, and a file at
# the part before the ';' stays.
set(CASE "semicolon in the prefix")
set(parent "${SCRATCH}/semicolon")
file(WRITE "${parent}/x" "not the install's\n")
install_to("${parent}/x;y")
expect_installed("${parent}/x;y")
uninstall()
expect_tree("${parent}" "x")
file(READ "${parent}/x" text)
if(NOT text STREQUAL "not the install's\n")
  message(FATAL_ERROR "${CASE}: ${parent}/x was changed")
endif()

# Glob and shell characters in the prefix. (The record would hold a
# backslash or a line feed too, escaped, but the install itself refuses
# both.)
set(CASE "odd characters in the prefix")
set(parent "${SCRATCH}/odd")
install_to("${parent}/a b[x]*?$")
expect_installed("${parent}/a b[x]*?$")
uninstall()
expect_tree("${parent}" "(missing)")

# An install that fails part-way (a folder on its way is a file) still
# leaves a record of what it wrote.
set(CASE "install fails part-way")
set(prefix "${SCRATCH}/part-way")
file(WRITE "${prefix}/share/doc" "a file where a folder would go\n")
run(COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${prefix}" EXPECT failure)
if(NOT EXISTS "${prefix}/bin/write_a_readme")
  message(FATAL_ERROR "${CASE}: the install failed before it wrote anything")
endif()
uninstall()
expect_tree("${prefix}" "share;share/doc")

# A second install to another place says that it replaces the record of
# the first, and names the first.
set(CASE "another destination")
set(first "${SCRATCH}/first")
install_to("${first}")
install_to("${SCRATCH}/second")
expect_output_has("replaces the record of the last one, to ${first}")
uninstall()
expect_tree("${SCRATCH}/second" "(missing)")
expect_installed("${first}")
file(REMOVE_RECURSE "${first}")

# Every folder the install created goes, however deep the new prefix.
set(CASE "deep prefix")
install_to("${SCRATCH}/deep/a/opt/wr")
uninstall()
expect_tree("${SCRATCH}/deep" "(missing)")

# A folder holding a file of the user's is kept, and named.
set(CASE "a user's file in a created folder")
set(prefix "${SCRATCH}/users")
install_to("${prefix}")
file(WRITE "${prefix}/share/doc/write-a-readme/notes" "the user's own\n")
uninstall()
expect_output_has("keeping ${prefix}/share/doc/write-a-readme/: it holds files")
expect_tree("${prefix}"
  "share;share/doc;share/doc/write-a-readme;share/doc/write-a-readme/notes")
expect_no_record()

file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "each uninstall removed what its install wrote, and only that")
