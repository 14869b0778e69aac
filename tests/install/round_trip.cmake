# Installs the build into scratch folders and uninstalls it: the uninstall
# must remove exactly what the installs wrote and the folders they made,
# whatever ran in between and however the destination was spelled, leave
# what was there before, what another install wrote and whatever a link
# now leads to, and never report a success it did not have.
#   cmake -DBINARY_DIR=... -DSCRATCH=... -DUNINSTALL_SCRIPT=... [-DCASES=...]
#         [-DRACE=<the race helper> [-DRACE_TRIES=n]] -P round_trip.cmake
# CASES names the cases to run (a list, or names parted by ','; all of
# `plain_cases` by default);
# those of `root_cases` need root and a second user, and are run only when
# named.
# The record of the installs is kept in SCRATCH, not in the build tree's own
# place: the user's installs stay the ones the build's uninstall removes.
cmake_minimum_required(VERSION 3.25)
set(record "${SCRATCH}/record.txt")
unset(ENV{DESTDIR})

# The installed files, relative to the prefix, from CMake's own list of
# what an install into a scratch prefix wrote.
set(listing "${SCRATCH}-listing")
file(REMOVE_RECURSE "${listing}")
file(MAKE_DIRECTORY "${listing}")
set(ENV{WRITE_A_README_INSTALL_RECORD} "${listing}/record.txt")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${listing}/p"
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS "${BINARY_DIR}/install_manifest.txt" manifest)
string(LENGTH "${listing}/p/" skip)
set(installed_files "")
foreach(file IN LISTS manifest)
  string(SUBSTRING "${file}" ${skip} -1 file)
  list(APPEND installed_files "${file}")
endforeach()
file(REMOVE_RECURSE "${listing}")
set(executable "")
foreach(file IN LISTS installed_files)
  if(file MATCHES "^bin/")
    set(executable "${file}")
  endif()
endforeach()
if(NOT executable)
  message(FATAL_ERROR "the install wrote no executable in bin/: ${installed_files}")
endif()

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

# cmake --install, to end as EXPECT says (0 by default). Not through run():
# the prefix must stay one argument, whatever it holds, and a list of
# arguments would split it at a ';'. AS runs it as another user.
function(install_to prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPECT" "AS")
  execute_process(COMMAND ${arg_AS} ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${prefix}"
    WORKING_DIRECTORY "${SCRATCH}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(arg_EXPECT STREQUAL "failure")
    if(status EQUAL 0)
      message(FATAL_ERROR "${CASE}: the install to ${prefix} succeeded, but must fail:\n${out}")
    endif()
  elseif(NOT status EQUAL 0)
    message(FATAL_ERROR "${CASE}: the install to ${prefix} failed:\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(uninstall)
  run(COMMAND ${CMAKE_COMMAND} --build "${BINARY_DIR}" --target uninstall ${ARGN})
  set(out "${out}" PARENT_SCOPE)
endfunction()

# CMake wraps an error's lines where it likes: spaces and line ends are
# compared as one space.
function(expect_output_has text)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  string(REGEX REPLACE "[ \n]+" " " text "${text}")
  string(FIND "${flat}" "${text}" at)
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

function(expect_file path text)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${CASE}: ${path} is gone:\n${out}")
  endif()
  file(READ "${path}" found)
  if(NOT found STREQUAL text)
    message(FATAL_ERROR "${CASE}: ${path} was changed")
  endif()
endfunction()

function(expect_no_record)
  if(EXISTS "${record}")
    file(READ "${record}" text)
    message(FATAL_ERROR "${CASE}: the record is still there:\n${text}")
  endif()
endfunction()
function(expect_record_kept)
  if(NOT EXISTS "${record}")
    message(FATAL_ERROR "${CASE}: the record is gone after a failed uninstall")
  endif()
endfunction()

# A folder that was there before the install stays; one the install made
# goes, the prefix included.
function(plain)
  set(prefix "${SCRATCH}/plain")
  file(MAKE_DIRECTORY "${prefix}/share/man")
  install_to("${prefix}")
  expect_installed("${prefix}")
  uninstall()
  expect_tree("${prefix}" "share;share/man")
  expect_no_record()
endfunction()

# Installing twice to the same place: the folders the first made still go.
function(twice)
  set(prefix "${SCRATCH}/twice")
  install_to("${prefix}")
  install_to("${prefix}")
  uninstall()
  expect_tree("${prefix}" "(missing)")
endfunction()

# A second uninstall has nothing to remove, even where another install
# has put its own file at the same path since.
function(uninstalled_twice)
  set(prefix "${SCRATCH}/again")
  install_to("${prefix}")
  uninstall()
  file(WRITE "${prefix}/${executable}" "another install's\n")
  uninstall()
  expect_output_has("nothing to uninstall")
  expect_tree("${prefix}" "bin;${executable}")
endfunction()

# CPack stages a package, and another install with its own record comes
# and goes, between the install and its uninstall.
function(cpack_and_another_install_in_between)
  set(prefix "${SCRATCH}/kept")
  install_to("${prefix}")
  run(COMMAND ${CMAKE_CPACK_COMMAND} -G TGZ --config "${BINARY_DIR}/CPackConfig.cmake"
      -B "${SCRATCH}/cpack")
  file(GLOB staged "${SCRATCH}/cpack/_CPack_Packages/*/*/*/${executable}")
  if(NOT staged)
    message(FATAL_ERROR "${CASE}: CPack staged no ${executable} in ${SCRATCH}/cpack")
  endif()
  set(ENV{WRITE_A_README_INSTALL_RECORD} "${SCRATCH}/other-record.txt")
  install_to("${SCRATCH}/other")
  uninstall()
  set(ENV{WRITE_A_README_INSTALL_RECORD} "${record}")
  expect_installed("${prefix}")
  uninstall()
  expect_tree("${prefix}" "(missing)")
  if(NOT EXISTS "${staged}")
    message(FATAL_ERROR "${CASE}: the uninstall removed CPack's staging tree, ${staged}")
  endif()
endfunction()

# A staged install, uninstalled without DESTDIR: the stage is emptied, and
# the same paths outside it, which another install wrote, stay.
function(staged)
  set(prefix "${SCRATCH}/usr")
  set(stage "${SCRATCH}/stage")
  file(WRITE "${prefix}/${executable}" "another install's\n")
  set(ENV{DESTDIR} "${stage}")
  install_to("${prefix}")
  unset(ENV{DESTDIR})
  expect_installed("${stage}${prefix}")
  uninstall()
  expect_tree("${stage}" "(missing)")
  expect_tree("${prefix}" "bin;${executable}")
endfunction()

# A relative DESTDIR is taken from where the install runs, not from where
# the uninstall does; a relative prefix is recorded as an absolute path too.
function(relative)
  file(MAKE_DIRECTORY "${SCRATCH}/elsewhere")
  set(ENV{DESTDIR} "relative-stage")
  run(COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix /usr
    WORKING_DIRECTORY "${SCRATCH}/elsewhere")
  unset(ENV{DESTDIR})
  expect_installed("${SCRATCH}/elsewhere/relative-stage/usr")
  uninstall()
  expect_tree("${SCRATCH}/elsewhere" "")

  run(COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix relative-prefix
    WORKING_DIRECTORY "${SCRATCH}/elsewhere")
  expect_installed("${SCRATCH}/elsewhere/relative-prefix")
  uninstall()
  expect_tree("${SCRATCH}/elsewhere" "")
endfunction()

# A ';' in the prefix splits no path: the files under it go, and a file at
# the part before the ';' stays.
function(semicolon_in_the_prefix)
  set(parent "${SCRATCH}/semicolon")
  file(WRITE "${parent}/x" "not the install's\n")
  install_to("${parent}/x;y")
  expect_installed("${parent}/x;y")
  uninstall()
  expect_tree("${parent}" "x")
  expect_file("${parent}/x" "not the install's\n")
endfunction()

# Glob and shell characters in the prefix, and a line feed, which the
# record holds as \n and the uninstall must read back as one.
function(odd_characters_in_the_prefix)
  set(parent "${SCRATCH}/odd")
  foreach(name "a b[x]*?$" "line\nfeed" "ends in a line feed\n")
    install_to("${parent}/${name}")
    expect_installed("${parent}/${name}")
    uninstall()
    expect_tree("${parent}" "(missing)")
  endforeach()
endfunction()

# A prefix through a link, and with a '..' after it, which leads from where
# the link does: recorded as the system resolves it, and removed from there.
function(a_prefix_through_a_link)
  file(MAKE_DIRECTORY "${SCRATCH}/real/deep")
  file(CREATE_LINK "${SCRATCH}/real/deep" "${SCRATCH}/link" SYMBOLIC)
  install_to("${SCRATCH}/link/p")
  expect_installed("${SCRATCH}/real/deep/p")
  uninstall()
  expect_tree("${SCRATCH}/real" "deep")
  install_to("${SCRATCH}/link/../p")
  expect_installed("${SCRATCH}/real/p")
  uninstall()
  expect_tree("${SCRATCH}/real" "deep")
  expect_tree("${SCRATCH}/p" "(missing)")
endfunction()

# A backslash, which CMake reads as a folder separator in some steps and
# not in others, is refused before anything is written.
function(backslash_in_the_prefix)
  set(parent "${SCRATCH}/backslash")
  file(MAKE_DIRECTORY "${parent}")
  install_to("${parent}/pre\\cfix\\tx" EXPECT failure)
  expect_output_has("the path holds a backslash")
  expect_tree("${parent}" "")
  expect_no_record()
  # The name is printed as it is, \c and \t included.
  expect_output_has("${parent}/pre\\cfix\\tx")
endfunction()

# A link in the prefix to a folder whose name holds backslashes, which CMake
# would read as separators, making folders three levels above the prefix:
# refused before anything is made through the link.
function(backslash_through_a_link)
  set(prefix "${SCRATCH}/up/1/2/prefix")
  # Made by mkdir and ln, which take a backslash as part of a name, where
  # CMake would read a separator.
  run(COMMAND mkdir -p -- "${prefix}/..\\..\\..\\x")
  run(COMMAND ln -s -- "..\\..\\..\\x" "${prefix}/share")
  install_to("${prefix}" EXPECT failure)
  expect_output_has("holds a backslash")
  if(EXISTS "${SCRATCH}/up/x")
    message(FATAL_ERROR "${CASE}: the install made ${SCRATCH}/up/x, outside the prefix:\n${out}")
  endif()
  uninstall()
  run(COMMAND ls -A -- "${prefix}")
  if(NOT out STREQUAL "..\\..\\..\\x\nshare\n")
    message(FATAL_ERROR "${CASE}: ${prefix} holds:\n${out}")
  endif()
endfunction()

# An install that fails part-way (a folder on its way is a file) leaves a
# record of what it wrote; one killed in the middle of a file (a file-size
# limit) has that file on the record too: CMake's copy took the place of
# the empty file recorded for it, so the uninstall names it, keeps it
# recorded and fails, and once it is removed by hand finishes the job.
function(install_fails_part_way)
  set(prefix "${SCRATCH}/part-way")
  file(WRITE "${prefix}/share/doc" "a file where a folder would go\n")
  install_to("${prefix}" EXPECT failure)
  if(NOT EXISTS "${prefix}/${executable}")
    message(FATAL_ERROR "${CASE}: the install failed before it wrote anything")
  endif()
  uninstall()
  expect_tree("${prefix}" "share;share/doc")

  find_program(PRLIMIT prlimit)
  if(NOT PRLIMIT)
    message(STATUS "${CASE}: no prlimit, so no install cut short by a file-size limit")
    return()
  endif()
  set(prefix "${SCRATCH}/cut-short")
  install_to("${prefix}" AS ${PRLIMIT} --fsize=4096 -- EXPECT failure)
  if(NOT EXISTS "${prefix}/${executable}")
    message(FATAL_ERROR "${CASE}: the limit left no part of ${executable}:\n${out}")
  endif()
  uninstall(EXPECT failure)
  expect_output_has("not removing ${prefix}/${executable}: it is not the file the install recorded")
  expect_tree("${prefix}" "bin;${executable}")
  file(REMOVE "${prefix}/${executable}")
  uninstall()
  expect_tree("${prefix}" "(missing)")
endfunction()

# Installs to two places, and to the first again: the uninstall removes
# both, each with every folder it created.
function(several_destinations)
  set(first "${SCRATCH}/first")
  set(second "${SCRATCH}/second")
  install_to("${first}")
  install_to("${second}")
  uninstall()
  expect_tree("${first}" "(missing)")
  expect_tree("${second}" "(missing)")

  install_to("${first}/a/b")
  install_to("${second}")
  install_to("${first}/a/b")
  uninstall()
  expect_tree("${first}" "(missing)")
  expect_tree("${second}" "(missing)")

  # One inside the other, in both orders.
  install_to("${first}")
  install_to("${first}/inner")
  uninstall()
  expect_tree("${first}" "(missing)")
  install_to("${first}/inner")
  install_to("${first}")
  uninstall()
  expect_tree("${first}" "(missing)")
endfunction()

# Every folder the install created goes, however deep the new prefix.
function(deep_prefix)
  install_to("${SCRATCH}/deep/a/opt/wr")
  uninstall()
  expect_tree("${SCRATCH}/deep" "(missing)")
endfunction()

# A folder holding a file of the user's is kept, and named, a dotfile as
# much as any other.
function(a_users_file_in_a_created_folder)
  set(prefix "${SCRATCH}/users")
  set(doc share/doc/write-a-readme)
  foreach(name notes .notes)
    install_to("${prefix}")
    file(WRITE "${prefix}/${doc}/${name}" "the user's own\n")
    uninstall()
    expect_output_has("keeping ${prefix}/${doc}/: it holds files")
    expect_tree("${prefix}" "share;share/doc;${doc};${doc}/${name}")
    expect_no_record()
    file(REMOVE_RECURSE "${prefix}")
  endforeach()
endfunction()

# A folder of the user's where the install wrote a file: named, kept with
# all it holds, and the uninstall fails.
function(a_users_folder_at_a_recorded_files_path)
  set(prefix "${SCRATCH}/folder-at-file")
  install_to("${prefix}")
  file(REMOVE "${prefix}/${executable}")
  file(WRITE "${prefix}/${executable}/notes" "the user's own\n")
  uninstall(EXPECT failure)
  expect_output_has("not removing ${prefix}/${executable}: it is not the file the install recorded")
  expect_file("${prefix}/${executable}/notes" "the user's own\n")
  file(REMOVE_RECURSE "${prefix}" "${record}")
endfunction()

# The same, uninstalled by a record named by a relative path, from the
# folder that holds it: what was removed is off the record there, and no
# record is written anywhere else, in the prefix, say, which was there
# before and is the last folder the uninstall enters.
function(a_relative_record_after_a_failure)
  set(prefix "${SCRATCH}/relative-record")
  file(MAKE_DIRECTORY "${prefix}")
  install_to("${prefix}")
  file(REMOVE "${prefix}/${executable}")
  file(WRITE "${prefix}/${executable}/notes" "the user's own\n")
  unset(ENV{WRITE_A_README_INSTALL_RECORD})
  run(COMMAND sh "${UNINSTALL_SCRIPT}" record.txt EXPECT failure)
  set(ENV{WRITE_A_README_INSTALL_RECORD} "${record}")
  file(READ "${record}" text)
  string(FIND "${text}" "copyright" named)
  if(NOT named EQUAL -1)
    message(FATAL_ERROR "${CASE}: the record still names what was removed:\n${text}")
  endif()
  expect_tree("${prefix}" "bin;${executable};${executable}/notes")
  file(REMOVE_RECURSE "${prefix}" "${record}")
endfunction()

# A folder of the install's renamed aside and another package's folder
# renamed onto its name: the other package's files stay, each entry in
# the folder is named, and the uninstall fails.
function(a_folder_renamed_and_another_put_in_its_place)
  set(prefix "${SCRATCH}/renamed")
  set(doc "${prefix}/share/doc/write-a-readme")
  install_to("${prefix}")
  file(RENAME "${doc}" "${prefix}/share/doc/aside")
  file(WRITE "${prefix}/share/doc/other/copyright" "another package's\n")
  file(WRITE "${prefix}/share/doc/other/changelog.gz" "another package's\n")
  file(RENAME "${prefix}/share/doc/other" "${doc}")
  uninstall(EXPECT failure)
  expect_output_has("not removing ${doc}/copyright: ${doc} is no longer the folder the install")
  expect_output_has("not removing ${doc}: it is not the folder the install recorded")
  expect_file("${doc}/copyright" "another package's\n")
  expect_file("${doc}/changelog.gz" "another package's\n")
endfunction()

# A recorded folder removed since the install, and a user's file in its
# parent of the name a file had in it: that file is not the install's.
function(a_recorded_folder_gone_and_a_users_file_above_it)
  set(prefix "${SCRATCH}/gone")
  install_to("${prefix}")
  file(REMOVE_RECURSE "${prefix}/share/doc/write-a-readme")
  file(WRITE "${prefix}/share/doc/copyright" "the user's own\n")
  uninstall()
  expect_file("${prefix}/share/doc/copyright" "the user's own\n")
  expect_tree("${prefix}" "share;share/doc;share/doc/copyright")
endfunction()

# A file that was there before the install is the install's once written
# over: the uninstall removes it, and the folders the install made; the
# one that was there stays.
function(a_file_there_before)
  set(prefix "${SCRATCH}/before")
  file(WRITE "${prefix}/${executable}" "an older install's\n")
  install_to("${prefix}")
  uninstall()
  expect_tree("${prefix}" "bin")
endfunction()

# A record that cannot be written (its folder is a file) stops the install
# before it makes anything.
function(a_record_that_cannot_be_written)
  set(prefix "${SCRATCH}/unrecorded")
  file(WRITE "${SCRATCH}/a-file" "")
  set(ENV{WRITE_A_README_INSTALL_RECORD} "${SCRATCH}/a-file/record.txt")
  install_to("${prefix}" EXPECT failure)
  set(ENV{WRITE_A_README_INSTALL_RECORD} "${record}")
  expect_output_has("cannot be written")
  expect_tree("${prefix}" "(missing)")
endfunction()

# A link planted beside the record, where a temporary file of a fixed name
# would go: a failed uninstall writes through none.
function(links_planted_beside_the_record)
  set(prefix "${SCRATCH}/planted")
  install_to("${prefix}")
  file(WRITE "${SCRATCH}/victim" "not the record\n")
  foreach(name record.txt.new record.txt.tmp .record.txt)
    file(CREATE_LINK "${SCRATCH}/victim" "${SCRATCH}/${name}" SYMBOLIC)
  endforeach()
  file(REMOVE "${prefix}/${executable}")
  file(WRITE "${prefix}/${executable}/notes" "the user's own\n")
  uninstall(EXPECT failure)
  expect_output_has("what is left stays recorded")
  expect_file("${SCRATCH}/victim" "not the record\n")
  file(REMOVE_RECURSE "${prefix}" "${record}")
endfunction()

# Folders of the install's moved aside and links put in their place, to
# folders holding files of the same names: those stay, each entry reached
# through a link is named and stays recorded, and the uninstall fails; with
# the folders put back, the same record finishes the job.
function(a_folder_swapped_for_a_link)
  set(prefix "${SCRATCH}/swapped")
  set(other "${SCRATCH}/other-owner")
  set(man share/man/man1/write_a_readme.1.gz)
  install_to("${prefix}")
  file(RENAME "${prefix}/bin" "${prefix}/bin-aside")
  file(RENAME "${prefix}/share/man" "${prefix}/man-aside")
  file(WRITE "${other}/${executable}" "another owner's\n")
  file(WRITE "${other}/${man}" "another owner's\n")
  file(CREATE_LINK "${other}/bin" "${prefix}/bin" SYMBOLIC)
  file(CREATE_LINK "${other}/share/man" "${prefix}/share/man" SYMBOLIC)
  uninstall(EXPECT failure)
  expect_output_has("not removing ${prefix}/${executable}: ${prefix}/bin now leads to ")
  expect_output_has("not removing ${prefix}/${man}: ${prefix}/share/man/man1 now leads to ")
  expect_file("${other}/${executable}" "another owner's\n")
  expect_file("${other}/${man}" "another owner's\n")
  file(REMOVE "${prefix}/bin" "${prefix}/share/man")
  file(RENAME "${prefix}/bin-aside" "${prefix}/bin")
  file(RENAME "${prefix}/man-aside" "${prefix}/share/man")
  uninstall()
  expect_tree("${prefix}" "(missing)")
  expect_no_record()
endfunction()

# A link in the prefix before the install, leading out of it, to a folder
# of its own or to one whose name starts with the prefix's: the install
# writes through it, as CMake's does, and says so; the uninstall names what
# it wrote there, leaves it, and fails.
function(a_link_out_of_the_prefix)
  set(prefix "${SCRATCH}/linked")
  get_filename_component(name "${executable}" NAME)
  foreach(outside "${SCRATCH}/outside-bin" "${prefix}-bin")
    file(MAKE_DIRECTORY "${prefix}" "${outside}")
    file(CREATE_LINK "${outside}" "${prefix}/bin" SYMBOLIC)
    install_to("${prefix}")
    expect_output_has("${outside}/${name} lies outside ${prefix}, reached through a link")
    uninstall(EXPECT failure)
    expect_output_has("not removing ${outside}/${name}: it lies outside ${prefix}")
    expect_tree("${outside}" "${name}")
    expect_tree("${prefix}" "bin")
    file(REMOVE_RECURSE "${prefix}" "${outside}" "${record}")
  endforeach()
endfunction()

# Installs a file NAME holding TEXT into FOLDER, relative to PREFIX or
# absolute, through the script's own steps around a write, as a rule of
# the build's would: the record's entries without CMake's install.
function(install_by_hand prefix folder name text)
  run(COMMAND sh "${UNINSTALL_SCRIPT}" --before "${record}" "${prefix}" "${folder}" "${name}")
  if(IS_ABSOLUTE "${folder}")
    set(where "${folder}")
  else()
    set(where "${prefix}/${folder}")
  endif()
  file(WRITE "${where}/${name}" "${text}")
  run(COMMAND sh "${UNINSTALL_SCRIPT}" --after "${record}" "${prefix}" "${folder}" "${name}")
endfunction()

# A folder of the install's moved aside and a link put in its place to a
# folder holding nothing of that name: what lay in it is named, not taken
# as gone, and stays recorded; with the folder put back, the same record
# finishes the job.
function(a_folder_on_the_way_swapped_for_a_link_to_nothing)
  set(prefix "${SCRATCH}/hidden")
  set(man share/man/man1/write_a_readme.1.gz)
  install_to("${prefix}")
  file(RENAME "${prefix}/share/man" "${prefix}/man-aside")
  file(MAKE_DIRECTORY "${SCRATCH}/nothing-here")
  file(CREATE_LINK "${SCRATCH}/nothing-here" "${prefix}/share/man" SYMBOLIC)
  uninstall(EXPECT failure)
  expect_output_has("not removing ${prefix}/${man}: ${prefix}/share/man, on its way, is now a link")
  file(REMOVE "${prefix}/share/man")
  file(RENAME "${prefix}/man-aside" "${prefix}/share/man")
  uninstall()
  expect_tree("${prefix}" "(missing)")
  expect_no_record()
endfunction()

# A rule's folder given as an absolute path, which CMake takes as it is:
# recorded, and removed, there, with the folders made on its way; nothing
# is made under the prefix.
function(an_absolute_install_folder)
  set(prefix "${SCRATCH}/absolute-prefix")
  install_by_hand("${prefix}" "${SCRATCH}/absolute/bin" tool "the install's\n")
  expect_tree("${SCRATCH}/absolute" "bin;bin/tool")
  expect_tree("${prefix}" "(missing)")
  uninstall()
  expect_tree("${SCRATCH}/absolute" "(missing)")
  expect_no_record()
endfunction()

# Two installs from this build tree at once, to two prefixes, three times:
# every entry of both stays on the record, and the uninstall removes both.
function(two_installs_at_once)
  set(first "${SCRATCH}/at-once-1")
  set(second "${SCRATCH}/at-once-2")
  foreach(round RANGE 1 3)
    run(COMMAND sh -c [[
      "$0" --install "$1" --prefix "$2" & first=$!
      "$0" --install "$1" --prefix "$3"
      second=$?
      wait "$first" && [ "$second" -eq 0 ]
    ]] "${CMAKE_COMMAND}" "${BINARY_DIR}" "${first}" "${second}")
    expect_installed("${first}")
    expect_installed("${second}")
    uninstall()
    expect_tree("${first}" "(missing)")
    expect_tree("${second}" "(missing)")
    expect_no_record()
  endforeach()
endfunction()

# A '..' after a folder that does not exist, which CMake would make: refused
# before anything is made; after one that exists, resolved as the system
# does.
function(dot_dot_after_a_missing_folder)
  set(parent "${SCRATCH}/dots")
  file(MAKE_DIRECTORY "${parent}")
  install_to("${parent}/a/../b" EXPECT failure)
  expect_output_has("${parent}/a/../b holds '..' after a folder that does not exist")
  expect_tree("${parent}" "")
  expect_no_record()
  file(MAKE_DIRECTORY "${parent}/a")
  install_to("${parent}/a/../b")
  expect_installed("${parent}/b")
  uninstall()
  expect_tree("${parent}" "a")
endfunction()

# An installed file written over in place by another package (the same
# inode, as one made at a freed inode would be, and on a file system with
# no birth time the same identity as far as device, inode and birth go):
# told apart by its change time and size, named and kept.
function(a_file_written_over_in_place)
  set(prefix "${SCRATCH}/over")
  set(copyright share/doc/write-a-readme/copyright)
  install_to("${prefix}")
  file(WRITE "${prefix}/${copyright}" "another package's\n")
  uninstall(EXPECT failure)
  expect_output_has("not removing ${prefix}/${copyright}: it is not the file the install recorded")
  expect_file("${prefix}/${copyright}" "another package's\n")
  file(REMOVE_RECURSE "${prefix}" "${record}")
endfunction()

# Sets `strace` to the command that runs ARGN under strace with the faults
# FAULTS made (strace's -e arguments), where strace can make them here
# (rmdir made to fail, tried on a folder of the case's), or to "".
function(strace_with output)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FAULTS")
  find_program(STRACE strace)
  set(${output} "" PARENT_SCOPE)
  if(NOT STRACE)
    return()
  endif()
  file(MAKE_DIRECTORY "${SCRATCH}/probe")
  execute_process(COMMAND ${STRACE} -f -qq -o /dev/null -e trace=rmdir
    -e inject=rmdir:error=EROFS -- rmdir "${SCRATCH}/probe" RESULT_VARIABLE status
    OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0 AND IS_DIRECTORY "${SCRATCH}/probe")
    set(${output} ${STRACE} -f -qq -o /dev/null ${arg_FAULTS} -- PARENT_SCOPE)
  endif()
  file(REMOVE "${SCRATCH}/probe")
endfunction()

# A decoy beside the install's file, installed by hand in FOLDER: a file,
# or a folder holding one where KIND is folder.
function(decoy_beside folder kind)
  install_by_hand("${folder}" . copyright "the install's\n")
  if(kind STREQUAL "file")
    file(WRITE "${folder}/decoy" "a decoy\n")
  else()
    file(WRITE "${folder}/decoy/inside" "a decoy's\n")
  endif()
  execute_process(COMMAND sh "${UNINSTALL_SCRIPT}" --identity "${folder}/copyright"
    OUTPUT_VARIABLE installed OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^[0-9]+:[0-9]+:[0-9.]+:" installed "${installed}")
  set(installed "${installed}" PARENT_SCOPE)
endfunction()

# After an uninstall that ended with STATUS in a race with a decoy of KIND:
# it may fail, never exit 0 with the install's file (of identity
# `installed`) left in FOLDER under either name, nor lose what a decoy
# folder held. Counts in `successes` the runs that exited 0.
function(judge_the_race folder kind status)
  set(left "")
  foreach(name copyright decoy)
    execute_process(COMMAND sh "${UNINSTALL_SCRIPT}" --identity "${folder}/${name}"
      OUTPUT_VARIABLE id ERROR_QUIET)
    string(FIND "${id}" "${installed}" at)
    if(at EQUAL 0)
      set(left "${folder}/${name}")
    endif()
  endforeach()
  if(status EQUAL 0)
    math(EXPR successes "${successes} + 1")
    set(successes ${successes} PARENT_SCOPE)
    if(left)
      message(FATAL_ERROR "${CASE}: exited 0 with the install's file left, at ${left}:\n${out}")
    endif()
  elseif(NOT status EQUAL 1)
    message(FATAL_ERROR "${CASE}: the race or the uninstall failed (${status}):\n${out}")
  endif()
  if(kind STREQUAL "folder" AND NOT EXISTS "${folder}/decoy/inside"
     AND NOT EXISTS "${folder}/copyright/inside")
    message(FATAL_ERROR "${CASE}: a folder swapped in lost what it held:\n${out}")
  endif()
endfunction()

# On a file system that keeps no birth time (ext4 made with 128-byte
# inodes, mounted from an image in a mount namespace of the case's own),
# the installed file removed by hand and another package's made at its
# path, at the freed inode: the uninstall tells it apart (change time and
# size), names it and keeps it.
function(a_freed_inode_given_again_where_no_birth_time_is_kept)
  find_program(MKFS_EXT4 mkfs.ext4 PATHS /sbin /usr/sbin)
  find_program(UNSHARE unshare)
  if(NOT MKFS_EXT4 OR NOT UNSHARE)
    message(STATUS "${CASE}: no mkfs.ext4 or unshare here, so no such file system")
    return()
  endif()
  execute_process(COMMAND ${UNSHARE} -m sh -c "mount --make-rprivate /"
    RESULT_VARIABLE namespace OUTPUT_QUIET ERROR_QUIET)
  if(NOT namespace EQUAL 0)
    message(STATUS "${CASE}: no mount namespace here (needs root), so no such file system")
    return()
  endif()
  set(image "${SCRATCH}/no-birth-time.img")
  file(MAKE_DIRECTORY "${SCRATCH}/mounted")
  run(COMMAND truncate -s 8M "${image}")
  run(COMMAND ${MKFS_EXT4} -q -F -I 128 "${image}")
  set(steps [[
    mount --make-rprivate / && mount -o loop "$1" "$2" || exit 77
    sh "$3" --before "$4" "$2/p" bin tool && echo "the install's" >"$2/p/bin/tool" &&
      sh "$3" --after "$4" "$2/p" bin tool || exit 1
    echo "birth $(stat -c %W "$2/p/bin/tool"), inode $(stat -c %i "$2/p/bin/tool")"
    rm "$2/p/bin/tool" && echo "another package's" >"$2/p/bin/tool" || exit 1
    echo "then inode $(stat -c %i "$2/p/bin/tool")"
    sh "$3" "$4"
    status=$?
    cat "$2/p/bin/tool"
    exit "$status"
  ]])
  execute_process(COMMAND ${UNSHARE} -m sh -c "${steps}" sh "${image}" "${SCRATCH}/mounted"
    "${UNINSTALL_SCRIPT}" "${record}" RESULT_VARIABLE status OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  if(status EQUAL 77)
    message(STATUS "${CASE}: no loop mount here (needs root), so no such file system")
    return()
  endif()
  if(NOT out MATCHES "birth 0, inode ([0-9]+)\nthen inode ([0-9]+)\n")
    message(FATAL_ERROR "${CASE}: the steps failed, or the file system keeps birth times:\n${out}")
  endif()
  if(CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
    message(STATUS "${CASE}: inode ${CMAKE_MATCH_1} given again, and told apart")
  else()
    message(STATUS "${CASE}: the file system gave another inode, so no inode given again")
  endif()
  if(status EQUAL 0)
    message(FATAL_ERROR "${CASE}: succeeded, but must fail:\n${out}")
  endif()
  expect_output_has("not removing ${SCRATCH}/mounted/p/bin/tool: it is not the file the install")
  expect_output_has("another package's")
  file(REMOVE "${record}")
endfunction()

# The install's file and a decoy of another's, a file or a folder holding
# one, swapped by renameat2's exchange while the uninstall checks and
# removes: once, between the check and the removal (strace holds each
# program 0.2 s once started, and the swap comes as rm starts), and again
# and again from the start
# (RACE_TRIES times, 40 by default). Whatever it removes, it never exits 0
# with the install's file still in its folder, and a folder swapped in never
# loses what it holds.
function(a_file_swapped_while_removed)
  if(NOT RACE)
    message(STATUS "${CASE}: no race helper in this build (renameat2), so no race")
    return()
  endif()
  if(NOT DEFINED RACE_TRIES)
    set(RACE_TRIES 40)
  endif()
  set(folder "${SCRATCH}/race")
  strace_with(held FAULTS -e trace=execve -e inject=execve:delay_exit=200000)
  if(held)
    foreach(decoy IN ITEMS file folder)
      set(successes 0)
      set(hit 0)
      foreach(try RANGE 1 2)
        decoy_beside("${folder}" ${decoy})
        execute_process(COMMAND "${RACE}" --exchange-at=rm "${folder}/copyright"
          "${folder}/decoy" -- ${held} sh "${UNINSTALL_SCRIPT}" "${record}"
          RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
        judge_the_race("${folder}" ${decoy} "${status}")
        if(out MATCHES "under another name|cannot remove ${folder}/copyright")
          math(EXPR hit "${hit} + 1")
        endif()
        file(REMOVE_RECURSE "${folder}" "${record}")
      endforeach()
      if(hit EQUAL 0)
        message(FATAL_ERROR "${CASE}: no swap came between the check and the removal:\n${out}")
      endif()
    endforeach()
  else()
    message(STATUS "${CASE}: no strace that can hold an unlink here, so no swap in the middle")
  endif()
  foreach(decoy IN ITEMS file folder)
    set(successes 0)
    foreach(try RANGE 1 ${RACE_TRIES})
      decoy_beside("${folder}" ${decoy})
      execute_process(COMMAND "${RACE}" --exchange "${folder}/copyright" "${folder}/decoy"
        -- sh "${UNINSTALL_SCRIPT}" "${record}"
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
      judge_the_race("${folder}" ${decoy} "${status}")
      file(REMOVE_RECURSE "${folder}" "${record}")
    endforeach()
    message(STATUS "${CASE}: a ${decoy} swapped in again and again: ${successes} of "
      "${RACE_TRIES} uninstalls exited 0, none with the install's file left")
  endforeach()
endfunction()

# A link planted at the name of the file the --before step makes, again and
# again while it runs: the step never makes the file the link names.
function(a_link_planted_at_the_stand_in)
  if(NOT RACE)
    message(STATUS "${CASE}: no race helper in this build (renameat2), so no race")
    return()
  endif()
  set(prefix "${SCRATCH}/stand-in")
  set(target "${SCRATCH}/where-the-link-leads")
  foreach(try RANGE 1 30)
    file(MAKE_DIRECTORY "${prefix}/bin")
    execute_process(COMMAND "${RACE}" --plant-link "${prefix}/bin/tool" "${target}"
      -- sh "${UNINSTALL_SCRIPT}" --before "${record}" "${prefix}" bin tool
      OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(EXISTS "${target}")
      message(FATAL_ERROR "${CASE}: the step made ${target}, through a link planted:\n${out}")
    endif()
    file(REMOVE_RECURSE "${prefix}" "${record}")
  endforeach()
endfunction()

# A record path that is a folder, a link (to a file only root may read) or
# a character device (like /dev/null): neither the install nor the
# uninstall uses it, and it stays as it was.
function(a_record_that_is_no_regular_file)
  set(prefix "${SCRATCH}/handed")
  file(WRITE "${SCRATCH}/root-only" "not a record\n")
  file(CHMOD "${SCRATCH}/root-only" PERMISSIONS OWNER_READ OWNER_WRITE)
  file(MAKE_DIRECTORY "${SCRATCH}/a-folder")
  file(CREATE_LINK "${SCRATCH}/root-only" "${SCRATCH}/a-link" SYMBOLIC)
  set(handed a-folder a-link)
  execute_process(COMMAND mknod "${SCRATCH}/a-device" c 1 3 RESULT_VARIABLE made
    OUTPUT_QUIET ERROR_QUIET)
  if(made EQUAL 0)
    list(APPEND handed a-device)
  else()
    message(STATUS "${CASE}: mknod made no character device here")
  endif()
  foreach(name IN LISTS handed)
    set(ENV{WRITE_A_README_INSTALL_RECORD} "${SCRATCH}/${name}")
    install_to("${prefix}" EXPECT failure)
    expect_output_has("${SCRATCH}/${name}, may not be used: it is not a regular file")
    expect_tree("${prefix}" "(missing)")
    uninstall(EXPECT failure)
    expect_output_has("${SCRATCH}/${name}, may not be used: it is not a regular file")
  endforeach()
  set(ENV{WRITE_A_README_INSTALL_RECORD} "${record}")
  expect_file("${SCRATCH}/root-only" "not a record\n")
  expect_tree("${SCRATCH}/a-folder" "")
  if(made EQUAL 0)
    run(COMMAND test -c "${SCRATCH}/a-device")
  endif()
endfunction()

# Lines that are no record lines, one at a time, after a sound record or
# before it: the uninstall names the first, removes nothing, and fails;
# the sound record then finishes the job.
function(lines_that_are_no_record_lines)
  set(prefix "${SCRATCH}/malformed")
  install_to("${prefix}")
  file(READ "${record}" sound)
  file(STRINGS "${record}" lines)
  list(LENGTH lines count)
  math(EXPR next "${count} + 1")
  foreach(bad "file 1:2:3 4:5:6 ${prefix}/bin" "folder 1:2 3:4:5 ${prefix}"
      "folder 1:2:3 4:5:W ${prefix}" "file 1:2:3:4:5 1:2:3 relative/path" "remove ${prefix}"
      "destination relative")
    file(WRITE "${record}" "${sound}${bad}\n")
    uninstall(EXPECT failure)
    expect_output_has("its line ${next} is not a record line: ${bad}")
    expect_installed("${prefix}")
  endforeach()
  file(WRITE "${record}" "file 1:2:3:4:5 1:2:3 ${prefix}/x\n${sound}")
  uninstall(EXPECT failure)
  expect_output_has("its line 1 is not a record line")
  expect_installed("${prefix}")
  file(WRITE "${record}" "${sound}")
  uninstall()
  expect_tree("${prefix}" "(missing)")
endfunction()

# A stat that prints %W as it is, as BusyBox's does: the install stops
# before it makes anything, naming that stat, rather than record what no
# uninstall could match.
function(an_identity_stat_did_not_give_whole)
  find_program(STAT stat REQUIRED)
  set(shim "${SCRATCH}/busybox-like")
  file(WRITE "${shim}/stat" "#!/bin/sh\n# %.9W printed as W, as BusyBox prints it\n"
    [[for arg do
  shift
  case $arg in
    *%.9W*) arg="${arg%%%.9W*}W${arg#*%.9W}" ;;
  esac
  set -- "$@" "$arg"
done
exec ]] "\"${STAT}\" \"$@\"\n")
  file(CHMOD "${shim}/stat" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(path "$ENV{PATH}")
  set(ENV{PATH} "${shim}:${path}")
  install_to("${SCRATCH}/busybox-prefix" EXPECT failure)
  set(ENV{PATH} "${path}")
  expect_output_has("${shim}/stat gives no identity")
  expect_tree("${SCRATCH}/busybox-prefix" "(missing)")
  uninstall()
  expect_no_record()
endfunction()

# A name holding an escape sequence that would retitle a terminal and
# clear it: every message shows its control bytes escaped.
function(control_bytes_in_a_name)
  string(ASCII 27 esc)
  string(ASCII 7 bel)
  set(prefix "${SCRATCH}/title${esc}]0;retitled${bel}${esc}[2J")
  install_to("${prefix}")
  uninstall()
  foreach(byte "${esc}" "${bel}")
    string(FIND "${out}" "${byte}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${CASE}: a control byte reached the output raw:\n${out}")
    endif()
  endforeach()
  expect_output_has("-- removing ${SCRATCH}/title\\x1b]0;retitled\\x07\\x1b[2J/")
  expect_tree("${prefix}" "(missing)")
endfunction()

# A user's prefix under a folder named like CPack's staging tree installs
# and uninstalls like any other: CPack's staging is told by what CPack
# sets, not by a name.
function(a_prefix_under_a_folder_named_like_cpacks)
  set(prefix "${SCRATCH}/_CPack_Packages/mine")
  install_to("${prefix}")
  expect_installed("${prefix}")
  uninstall()
  expect_tree("${SCRATCH}/_CPack_Packages" "(missing)")
endfunction()

# A folder the uninstall empties but cannot remove (a mount point, in a
# mount namespace of the case's own): named, the uninstall fails and keeps
# it and the folders above it recorded, and the next finishes the job.
function(a_folder_that_cannot_be_removed)
  find_program(UNSHARE unshare)
  set(mounted [[mount --make-rprivate / && mount --bind "$0" "$0" && exec "$@"]])
  set(probe "${SCRATCH}/probe")
  file(MAKE_DIRECTORY "${probe}")
  # The folder must be held (a bind mount in a namespace of its own, which
  # only root may make) and its rmdir refused; unshare's own failure is no
  # refusal.
  set(held 1)
  set(refused 0)
  if(UNSHARE)
    execute_process(COMMAND ${UNSHARE} -m sh -c "${mounted}" "${probe}" true
      RESULT_VARIABLE held OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(held EQUAL 0)
    execute_process(COMMAND ${UNSHARE} -m sh -c "${mounted}" "${probe}" rmdir "${probe}"
      RESULT_VARIABLE refused OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(NOT held EQUAL 0 OR refused EQUAL 0 OR NOT IS_DIRECTORY "${probe}")
    message(STATUS "${CASE}: no mount namespace here (needs root), so no folder held")
    return()
  endif()
  set(prefix "${SCRATCH}/kept-folders")
  install_to("${prefix}")
  run(COMMAND ${UNSHARE} -m sh -c "${mounted}" "${prefix}/share/man/man1"
    sh "${UNINSTALL_SCRIPT}" "${record}" EXPECT failure)
  expect_output_has("cannot remove ${prefix}/share/man/man1/")
  expect_output_has("uninstall incomplete: what is left stays recorded")
  expect_tree("${prefix}" "share;share/man;share/man/man1")
  uninstall()
  expect_tree("${prefix}" "(missing)")
  expect_no_record()
endfunction()

# What the record holds of PATH: "<its identity> <its folder's>", as the
# script itself writes them.
function(identities path output)
  string(REGEX REPLACE "/[^/]*$" "" parent "${path}")  # a backslash is no separator here
  set(ids "")
  foreach(one IN ITEMS "${path}" "${parent}")
    execute_process(COMMAND sh "${UNINSTALL_SCRIPT}" --identity "${one}" OUTPUT_VARIABLE id
      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND ids " ${id}")
  endforeach()
  string(STRIP "${ids}" ids)
  set(${output} "${ids}" PARENT_SCOPE)
endfunction()

# Record lines that lead out of their destination, with the identities of
# what they name: a file through '..', a file and an empty folder plainly
# outside, and one whose name holds "\r" and "\c" (a backslash and a
# letter, which echo would read as a carriage return and an end), printed
# as it is. Each is named and kept, the target fails, and what they name
# stays.
function(a_record_line_outside_the_destination)
  set(parent "${SCRATCH}/outside")
  set(prefix "${parent}/prefix")
  set(odd "${parent}/a\\rb\\cc")
  file(WRITE "${parent}/victim" "not the install's\n")
  # Made by touch, which takes a backslash as part of a name, where CMake
  # would read a separator.
  run(COMMAND touch -- "${odd}")
  file(MAKE_DIRECTORY "${parent}/empty")
  install_to("${prefix}")
  identities("${parent}/victim" victim)
  identities("${parent}/empty" empty)
  identities("${odd}" odd_ids)
  file(APPEND "${record}" "file ${victim} ${prefix}/bin/../../victim\n"
    "file ${victim} ${parent}/victim\nfolder ${empty} ${parent}/empty\n"
    "file ${odd_ids} ${odd}\n")
  uninstall(EXPECT failure)
  expect_output_has("not removing ${prefix}/bin/../../victim: ${prefix}/bin/../.. now leads to ${parent}")
  expect_output_has("not removing ${parent}/victim: it lies outside ${prefix}")
  expect_output_has("not removing ${parent}/empty: it lies outside ${prefix}")
  expect_output_has("not removing ${odd}: it lies outside ${prefix}")
  expect_file("${parent}/victim" "not the install's\n")
  # CMake's listing would read the backslashes as separators.
  run(COMMAND ls -A -- "${parent}")
  if(NOT out STREQUAL "a\\rb\\cc\nempty\nvictim\n")
    message(FATAL_ERROR "${CASE}: ${parent} holds:\n${out}")
  endif()
  file(REMOVE "${record}")
endfunction()

# For the cases run as root with a second user, user 65534: SCRATCH and the
# record move to a folder of the system's own temporary one, which that
# user may reach and write; the build tree may be out of its reach.
function(as_a_second_user)
  find_program(SETPRIV setpriv)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT uid STREQUAL "0" OR NOT SETPRIV)
    message(STATUS "skipped: ${CASE} needs root and setpriv, to act as root and as "
      "another user")
    set(as_owner "" PARENT_SCOPE)
    return()
  endif()
  set(as_owner ${SETPRIV} --reuid=65534 --regid=65534 --clear-groups -- PARENT_SCOPE)
  # What root makes for that user to reach is made under umask 022, whatever
  # umask the tests run under (027, say, where the clone was made so).
  set(as_root_for_all sh -c [[umask 022 && exec "$0" "$@"]] PARENT_SCOPE)
  # That user's own, and only theirs: root may act in it, and nobody else
  # may put a name of their own in it.
  execute_process(COMMAND mktemp -d OUTPUT_VARIABLE scratch OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  file(REAL_PATH "${scratch}" scratch)
  run(COMMAND chown 65534:65534 "${scratch}")
  set(SCRATCH "${scratch}" PARENT_SCOPE)
  set(record "${scratch}/record.txt" PARENT_SCOPE)
  set(ENV{WRITE_A_README_INSTALL_RECORD} "${scratch}/record.txt")
endfunction()

# Copies FROM (a file, or a folder's contents where it ends in '/') into
# the folder TO for user 65534, readable by all whatever the clone's umask
# made the sources: each file 0644, each folder 0755. ARGN: file(COPY)'s
# PATTERN options.
function(copy_for_the_user from to)
  file(COPY "${from}" DESTINATION "${to}"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE ${ARGN})
endfunction()

# Installed as root, uninstalled first by a user without the permission.
function(without_the_permission_to_remove)
  as_a_second_user()
  if(NOT as_owner)
    return()
  endif()
  copy_for_the_user("${UNINSTALL_SCRIPT}" "${SCRATCH}")
  set(prefix "${SCRATCH}/root-owned")
  install_to("${prefix}" AS ${as_root_for_all})
  run(COMMAND ${as_owner} sh "${SCRATCH}/uninstall.sh" "${record}"
    EXPECT failure)
  expect_output_has("cannot remove ${prefix}/${executable}")
  expect_output_has("uninstall incomplete")
  expect_installed("${prefix}")
  expect_record_kept()
  # With the permission, the same record finishes the job.
  uninstall()
  expect_tree("${prefix}" "(missing)")
  expect_no_record()
  file(REMOVE_RECURSE "${SCRATCH}")
  message(STATUS "an uninstall without permission failed, named what it left, and kept it "
    "recorded for one that had it")
endfunction()

# Another owner's executable and a user's copyright where the install would
# put them; the user's install fails for want of permission, and root's
# uninstall afterwards leaves both.
function(install_without_the_permission_to_write)
  as_a_second_user()
  if(NOT as_owner)
    return()
  endif()
  # The build tree may lie in a folder only its owner may enter: the user
  # installs from a copy in their scratch folder, its install scripts
  # naming the copy.
  set(build "${SCRATCH}/build")
  copy_for_the_user("${BINARY_DIR}/" "${build}" PATTERN install_* EXCLUDE)
  copy_for_the_user("${UNINSTALL_SCRIPT}" "${SCRATCH}")
  file(GLOB_RECURSE scripts "${build}/cmake_install.cmake")
  foreach(script IN LISTS scripts)
    file(READ "${script}" text)
    string(REPLACE "${BINARY_DIR}/" "${build}/" text "${text}")
    string(REPLACE "${UNINSTALL_SCRIPT}" "${SCRATCH}/uninstall.sh" text "${text}")
    file(WRITE "${script}" "${text}")
  endforeach()
  set(prefix "${SCRATCH}/shared")
  set(copyright share/doc/write-a-readme/copyright)
  file(WRITE "${prefix}/${executable}" "another owner's\n")
  file(WRITE "${prefix}/${copyright}" "the user's own\n")
  run(COMMAND chmod -R go+rX "${prefix}")
  run(COMMAND chown -R 65534:65534 "${prefix}/share/doc")
  set(built "${BINARY_DIR}")
  set(BINARY_DIR "${build}")
  install_to("${prefix}" AS ${as_owner} EXPECT failure)
  set(BINARY_DIR "${built}")
  # Refused where it would have written over another's file, not sooner.
  expect_output_has("cannot copy file")
  expect_output_has("to \"${prefix}/${executable}\": Permission denied")
  # The record is the user's: root's uninstall refuses it, and the user's
  # own removes nothing of others'.
  uninstall(EXPECT failure)
  expect_output_has("may not be used: it belongs to user 65534")
  run(COMMAND ${as_owner} sh "${SCRATCH}/uninstall.sh" "${record}")
  expect_file("${prefix}/${executable}" "another owner's\n")
  expect_file("${prefix}/${copyright}" "the user's own\n")
  file(REMOVE_RECURSE "${SCRATCH}")
  message(STATUS "a failed install claimed none of what was there")
endfunction()

# A record another user planted in a shared folder (1777), naming "/" and
# a file only root may read, by its identity, which anyone may compute:
# root's install and uninstall both refuse it, and the file stays.
function(a_record_another_user_planted)
  as_a_second_user()
  if(NOT as_owner)
    return()
  endif()
  set(shared "${SCRATCH}/shared")
  file(MAKE_DIRECTORY "${shared}" "${SCRATCH}/root-only")
  run(COMMAND chmod 1777 "${shared}")
  file(CHMOD "${SCRATCH}/root-only" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(secret "${SCRATCH}/root-only/secret")
  file(WRITE "${secret}" "root's alone\n")
  identities("${secret}" ids)
  set(planted "${shared}/record.txt")
  run(COMMAND ${as_owner} sh -c [[printf 'destination /\nfile %s %s\n' "$1" "$2" >"$0"]]
    "${planted}" "${ids}" "${secret}")
  set(ENV{WRITE_A_README_INSTALL_RECORD} "${planted}")
  uninstall(EXPECT failure)
  expect_output_has("may not be used: it belongs to user 65534")
  install_to("${SCRATCH}/root-prefix" EXPECT failure)
  expect_output_has("may not be used: it belongs to user 65534")
  set(ENV{WRITE_A_README_INSTALL_RECORD} "${record}")
  expect_file("${secret}" "root's alone\n")
  expect_tree("${SCRATCH}/root-prefix" "(missing)")
  file(REMOVE_RECURSE "${SCRATCH}")
  message(STATUS "a record another user planted was refused")
endfunction()

# A record its user may not read (root's, 0600, and the user's uninstall):
# said so, nothing removed, the record kept, and the uninstall fails; root's
# then finishes the job.
function(a_record_its_user_cannot_read)
  as_a_second_user()
  if(NOT as_owner)
    return()
  endif()
  copy_for_the_user("${UNINSTALL_SCRIPT}" "${SCRATCH}")
  set(prefix "${SCRATCH}/unreadable")
  install_to("${prefix}")
  file(CHMOD "${record}" PERMISSIONS OWNER_READ OWNER_WRITE)
  run(COMMAND ${as_owner} sh "${SCRATCH}/uninstall.sh" "${record}" EXPECT failure)
  expect_output_has("may not be used: it cannot be read")
  expect_installed("${prefix}")
  expect_record_kept()
  uninstall()
  expect_tree("${prefix}" "(missing)")
  file(REMOVE_RECURSE "${SCRATCH}")
  message(STATUS "a record its user could not read was said so, and kept")
endfunction()

set(plain_cases plain twice uninstalled_twice cpack_and_another_install_in_between staged
  relative semicolon_in_the_prefix odd_characters_in_the_prefix a_prefix_through_a_link
  backslash_in_the_prefix install_fails_part_way several_destinations deep_prefix
  a_users_file_in_a_created_folder a_users_folder_at_a_recorded_files_path
  a_folder_swapped_for_a_link a_link_out_of_the_prefix a_record_line_outside_the_destination
  backslash_through_a_link a_relative_record_after_a_failure
  a_folder_renamed_and_another_put_in_its_place a_recorded_folder_gone_and_a_users_file_above_it
  a_file_there_before a_record_that_cannot_be_written links_planted_beside_the_record
  a_folder_on_the_way_swapped_for_a_link_to_nothing an_absolute_install_folder
  two_installs_at_once dot_dot_after_a_missing_folder a_file_written_over_in_place
  a_file_swapped_while_removed a_link_planted_at_the_stand_in a_record_that_is_no_regular_file
  lines_that_are_no_record_lines an_identity_stat_did_not_give_whole control_bytes_in_a_name
  a_prefix_under_a_folder_named_like_cpacks a_folder_that_cannot_be_removed
  a_freed_inode_given_again_where_no_birth_time_is_kept)
set(root_cases without_the_permission_to_remove install_without_the_permission_to_write
  a_record_another_user_planted a_record_its_user_cannot_read)
if(NOT DEFINED CASES)
  set(CASES ${plain_cases})
endif()
string(REPLACE "," ";" CASES "${CASES}")
foreach(CASE IN LISTS CASES)
  if(NOT CASE IN_LIST plain_cases AND NOT CASE IN_LIST root_cases)
    message(FATAL_ERROR "no such case: ${CASE}")
  endif()
  file(REMOVE_RECURSE "${SCRATCH}")
  file(MAKE_DIRECTORY "${SCRATCH}")
  set(ENV{WRITE_A_README_INSTALL_RECORD} "${record}")
  # As the record names it, physically.
  file(REAL_PATH "${SCRATCH}" SCRATCH)
  cmake_language(CALL ${CASE})
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
foreach(CASE IN LISTS CASES)
  if(CASE IN_LIST plain_cases)
    message(STATUS "each uninstall removed what its installs wrote, and only that")
    break()
  endif()
endforeach()
