# Installs the build into scratch folders and uninstalls it: the uninstall
# must remove exactly what the installs wrote and the folders they made,
# whatever ran in between and however the destination was spelled, leave
# what was there before, what another install wrote and whatever a link
# now leads to, and never report a success it did not have.
#   cmake -DBINARY_DIR=... -DSCRATCH=... -DUNINSTALL_SCRIPT=... [-DCASES=...]
#         -P round_trip.cmake
# CASES names the cases to run (a list; all of `plain_cases` by default);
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
  install_to("${prefix}")
  run(COMMAND ${as_owner} sh "${SCRATCH}/uninstall.sh" "${record}"
    EXPECT failure)
  expect_output_has("cannot remove ${prefix}/${executable}")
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

set(plain_cases plain twice uninstalled_twice cpack_and_another_install_in_between staged
  relative semicolon_in_the_prefix odd_characters_in_the_prefix a_prefix_through_a_link
  backslash_in_the_prefix install_fails_part_way several_destinations deep_prefix
  a_users_file_in_a_created_folder a_users_folder_at_a_recorded_files_path
  a_folder_swapped_for_a_link a_link_out_of_the_prefix a_record_line_outside_the_destination
  backslash_through_a_link a_relative_record_after_a_failure
  a_folder_renamed_and_another_put_in_its_place a_recorded_folder_gone_and_a_users_file_above_it
  a_file_there_before a_record_that_cannot_be_written links_planted_beside_the_record)
set(root_cases without_the_permission_to_remove install_without_the_permission_to_write)
if(NOT DEFINED CASES)
  set(CASES ${plain_cases})
endif()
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
