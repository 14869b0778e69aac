# Run by the install script itself, in the steps write_a_readme_install()
# puts around each rule (see uninstall.cmake). Keeps the record that
# cmake/uninstall.sh reads, one entry a line, each path absolute and
# physical (no link in it, as the system resolved it when recorded):
#   destination <DESTDIR and prefix>
#   file <a file an install to that destination wrote>
#   folder <a folder an install to that destination created>
# Each file and folder line belongs to the destination line above it. A
# path is written with each backslash doubled and a line feed as \n, so that
# no file name can break a line; nothing else needs escaping, ';' included,
# since no path is ever read as a CMake list.
#
# A path goes on the record only once the install has made it: a folder
# when created, a file when created (empty, before the rule writes it, so
# that one left partly written is recorded too), or, where a file was
# there before, once the rule has written it. An install that fails before
# writing claims nothing of what was there. Every destination an install
# from this build tree went to keeps its entries; an install again to one
# adds to them.
#
# The record's path is $ENV{WRITE_A_README_INSTALL_RECORD} where that is set.
# include() gives this file a policy scope of its own.
cmake_policy(VERSION 3.25)
include_guard(GLOBAL)

function(write_a_readme_encoded path output)
  string(REPLACE "\\" "\\\\" path "${path}")
  string(REPLACE "\n" "\\n" path "${path}")
  set(${output} "${path}" PARENT_SCOPE)
endfunction()

# The absolute PATH as the system resolves it, one part at a time from the
# root: file(REAL_PATH) takes a '..' before the link ahead of it, and the
# system after. A part that does not exist yet, which the install creates
# as a plain folder, is taken as written.
function(write_a_readme_physical path output)
  set(resolved "")
  set(rest "${path}/")
  while(NOT rest STREQUAL "")
    string(FIND "${rest}" "/" slash)
    string(SUBSTRING "${rest}" 0 ${slash} part)
    math(EXPR slash "${slash} + 1")
    string(SUBSTRING "${rest}" ${slash} -1 rest)
    if(part STREQUAL "" OR part STREQUAL ".")
      continue()
    elseif(part STREQUAL "..")
      string(REGEX REPLACE "/[^/]*$" "" resolved "${resolved}")
      continue()
    endif()
    set(resolved "${resolved}/${part}")
    if(IS_SYMLINK "${resolved}" AND EXISTS "${resolved}")
      file(REAL_PATH "${resolved}" resolved)
      string(REGEX REPLACE "/$" "" resolved "${resolved}")
    endif()
  endwhile()
  if(resolved STREQUAL "")
    set(resolved /)
  endif()
  set(${output} "${resolved}" PARENT_SCOPE)
endfunction()

# Adds "KIND PATH" to this destination's entries, once, and writes the
# record at once, through a new file, so that a record is whole whenever
# the install stops.
function(write_a_readme_record kind path)
  get_property(recording GLOBAL PROPERTY write_a_readme_recording)
  if(NOT recording)
    return()
  endif()
  get_property(record GLOBAL PROPERTY write_a_readme_record)
  get_property(destination GLOBAL PROPERTY write_a_readme_record_destination)
  get_property(others GLOBAL PROPERTY write_a_readme_record_others)
  get_property(mine GLOBAL PROPERTY write_a_readme_record_mine)
  # The uninstall refuses what lies outside the destination: a file the
  # rule wrote through a link that leads out of it, say.
  string(FIND "${path}/" "${destination}/" under)
  string(FIND "${destination}/" "${path}/" above)
  if(NOT destination STREQUAL "/" AND NOT under EQUAL 0
     AND NOT (kind STREQUAL "folder" AND above EQUAL 0))
    message(NOTICE "${path} lies outside ${destination}, reached through a link: the "
      "uninstall will name it and leave it")
  endif()
  write_a_readme_encoded("${path}" encoded)
  string(FIND "\n${mine}" "\n${kind} ${encoded}\n" already)
  if(NOT already EQUAL -1)
    return()
  endif()
  string(APPEND mine "${kind} ${encoded}\n")
  set_property(GLOBAL PROPERTY write_a_readme_record_mine "${mine}")
  write_a_readme_encoded("${destination}" encoded_destination)
  file(WRITE "${record}.new" "${others}destination ${encoded_destination}\n${mine}")
  file(RENAME "${record}.new" "${record}")
endfunction()

# FOLDER and every folder above it that is missing, each recorded once made.
function(write_a_readme_record_folder folder)
  if(EXISTS "${folder}" OR IS_SYMLINK "${folder}")
    return()
  endif()
  cmake_path(GET folder PARENT_PATH parent)
  cmake_path(GET folder FILENAME name)
  write_a_readme_record_folder("${parent}")
  file(REAL_PATH "${parent}" parent)
  string(REGEX REPLACE "/$" "" parent "${parent}")
  file(MAKE_DIRECTORY "${parent}/${name}")
  write_a_readme_record(folder "${parent}/${name}")
endfunction()

# Before the rule installing NAME into FOLDER, relative to the prefix.
function(write_a_readme_record_before folder name)
  set_property(GLOBAL PROPERTY write_a_readme_record_pending "")
  set_property(GLOBAL PROPERTY write_a_readme_record_made "")
  get_property(recording GLOBAL PROPERTY write_a_readme_recording)
  if(NOT recording)
    return()
  endif()
  get_property(destination GLOBAL PROPERTY write_a_readme_record_destination)
  write_a_readme_record_folder("${destination}/${folder}")
  file(REAL_PATH "${destination}/${folder}" folder)
  if(NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "cannot install ${name} in ${folder}: that is not a folder")
  endif()
  set(path "${folder}/${name}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    # Someone else's until the rule has written it.
    set_property(GLOBAL PROPERTY write_a_readme_record_pending "${path}")
    return()
  endif()
  # Empty, and dated long ago: file(INSTALL) skips a file whose time is the
  # build's, and writes over this one as over any other.
  execute_process(COMMAND touch -t 200001010000 "${path}"
    RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot install ${path}: ${error}")
  endif()
  write_a_readme_record(file "${path}")
  set_property(GLOBAL PROPERTY write_a_readme_record_made "${path}")
endfunction()

# After that rule, which has written the file: SOURCE is what it copied.
function(write_a_readme_record_after source)
  get_property(path GLOBAL PROPERTY write_a_readme_record_pending)
  if(NOT path STREQUAL "")
    write_a_readme_record(file "${path}")
  endif()
  get_property(made GLOBAL PROPERTY write_a_readme_record_made)
  if(NOT made STREQUAL "")
    file(SIZE "${made}" installed_size)
    file(SIZE "${source}" source_size)
    if(installed_size EQUAL 0 AND NOT source_size EQUAL 0)
      message(FATAL_ERROR "the install left ${made} empty: its rule wrote elsewhere, or "
        "took the empty file made for it as up to date")
    endif()
  endif()
  set_property(GLOBAL PROPERTY write_a_readme_record_pending "")
  set_property(GLOBAL PROPERTY write_a_readme_record_made "")
endfunction()

# An install's first step, before it writes anything: where it goes, and
# what the record holds already.
function(write_a_readme_record_begin)
  set(record "${write_a_readme_record_default}")
  if(DEFINED ENV{WRITE_A_README_INSTALL_RECORD})
    set(record "$ENV{WRITE_A_README_INSTALL_RECORD}")
  endif()

  # Where the files go, as the install resolves it: a relative prefix or
  # DESTDIR is taken from the folder the install runs in, which an install
  # script sees as its current source folder.
  set(prefix "${CMAKE_INSTALL_PREFIX}")
  if("$ENV{DESTDIR}${prefix}" MATCHES "/_CPack_Packages/")
    return()  # CPack staging a package: not an install of the user's
  endif()
  # CMake reads a backslash as a folder separator in some steps and not in
  # others: such an install writes some files elsewhere than asked and then
  # fails. Refused before anything is written.
  if("$ENV{DESTDIR}${prefix}" MATCHES "\\\\")
    message(FATAL_ERROR "cannot install to $ENV{DESTDIR}${prefix}: the path holds a backslash, "
      "which CMake reads as a folder separator; nothing was written")
  endif()
  # A record that cannot be written stops the install here, not after its
  # first folder.
  file(TOUCH "${record}.new")
  file(REMOVE "${record}.new")
  cmake_path(ABSOLUTE_PATH prefix BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
  set(destination "$ENV{DESTDIR}${prefix}")
  # Not normalized first: a '..' after a link leads where the system says.
  cmake_path(ABSOLUTE_PATH destination BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
  write_a_readme_physical("${destination}" destination)

  # What the record already holds, section by section, read without a CMake
  # list so that no path is split: the entries of this destination, wherever
  # they stood, become this install's to add to; the others stay as they are.
  write_a_readme_encoded("${destination}" encoded_destination)
  set(others "")
  set(mine "")
  set(in_mine FALSE)
  if(EXISTS "${record}")
    file(READ "${record}" text)
    while(NOT text STREQUAL "")
      string(FIND "${text}" "\n" end)
      if(end EQUAL -1)
        set(line "${text}\n")
        set(text "")
      else()
        math(EXPR next "${end} + 1")
        string(SUBSTRING "${text}" 0 ${next} line)
        string(SUBSTRING "${text}" ${next} -1 text)
      endif()
      if(line MATCHES "^destination ")
        set(in_mine FALSE)
        if(line STREQUAL "destination ${encoded_destination}\n")
          set(in_mine TRUE)
          continue()
        endif()
      endif()
      if(in_mine)
        string(FIND "\n${mine}" "\n${line}" already)
        if(already EQUAL -1)
          string(APPEND mine "${line}")
        endif()
      else()
        string(APPEND others "${line}")
      endif()
    endwhile()
  endif()

  set_property(GLOBAL PROPERTY write_a_readme_recording TRUE)
  set_property(GLOBAL PROPERTY write_a_readme_record "${record}")
  set_property(GLOBAL PROPERTY write_a_readme_record_destination "${destination}")
  set_property(GLOBAL PROPERTY write_a_readme_record_others "${others}")
  set_property(GLOBAL PROPERTY write_a_readme_record_mine "${mine}")
endfunction()

write_a_readme_record_begin()
