# Run by the install script itself (see uninstall.cmake) before the first
# install rule. Writes the record that cmake/uninstall.sh reads, one entry
# a line, each path absolute:
#   destination <DESTDIR and prefix>
#   file <a file the install writes>
#   folder <a folder the install creates>
# A path is written with each backslash doubled and a line feed as \n, so
# that no file name can break a line; nothing else needs escaping, ';'
# included, since no path is ever read as a CMake list.
#
# Written before the first file, so that an install that fails part-way
# leaves a record of everything it may have written: a file at one of these
# paths is this program's, whichever install put it there.
#
# The record's path is $ENV{WRITE_A_README_INSTALL_RECORD} where that is set.
# include() gives this file a policy scope of its own.
cmake_policy(VERSION 3.25)

set(write_a_readme_record "${write_a_readme_record_default}")
if(DEFINED ENV{WRITE_A_README_INSTALL_RECORD})
  set(write_a_readme_record "$ENV{WRITE_A_README_INSTALL_RECORD}")
endif()

# Where the files go, as the install resolves it: a relative prefix or
# DESTDIR is taken from the folder the install runs in, which an install
# script sees as its current source folder.
set(write_a_readme_prefix "${CMAKE_INSTALL_PREFIX}")
cmake_path(ABSOLUTE_PATH write_a_readme_prefix BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
set(write_a_readme_destination "$ENV{DESTDIR}${write_a_readme_prefix}")
cmake_path(ABSOLUTE_PATH write_a_readme_destination BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
  NORMALIZE)
string(REGEX REPLACE "(.)/$" "\\1" write_a_readme_destination "${write_a_readme_destination}")

function(write_a_readme_encoded path output)
  string(REPLACE "\\" "\\\\" path "${path}")
  string(REPLACE "\n" "\\n" path "${path}")
  set(${output} "${path}" PARENT_SCOPE)
endfunction()

function(write_a_readme_record_line kind path)
  write_a_readme_encoded("${path}" path)
  string(APPEND lines "${kind} ${path}\n")
  set(lines "${lines}" PARENT_SCOPE)
endfunction()

function(write_a_readme_under_destination relative output)
  set(path "${write_a_readme_destination}/${relative}")
  cmake_path(NORMAL_PATH path)
  string(REGEX REPLACE "(.)/$" "\\1" path "${path}")
  set(${output} "${path}" PARENT_SCOPE)
endfunction()

if(write_a_readme_destination MATCHES "/_CPack_Packages/")
  return()  # CPack staging a package: not an install of the user's
endif()

# What the record already holds, entry by entry, read without a CMake list
# so that no path is split.
set(previous_destination "")
set(previous_lines "")
if(EXISTS "${write_a_readme_record}")
  file(READ "${write_a_readme_record}" previous_lines)
  string(REGEX MATCH "^destination ([^\n]*)" previous_destination "${previous_lines}")
  set(previous_destination "${CMAKE_MATCH_1}")
endif()
write_a_readme_encoded("${write_a_readme_destination}" encoded_destination)
set(lines "")
write_a_readme_record_line(destination "${write_a_readme_destination}")

if(previous_lines AND NOT previous_destination STREQUAL encoded_destination)
  message(NOTICE "This install replaces the record of the last one, to ${previous_destination}: "
    "the uninstall target removes only what this install writes, and that install's files stay "
    "until removed by hand.")
endif()

foreach(file IN LISTS write_a_readme_record_files)
  write_a_readme_under_destination("${file}" path)
  write_a_readme_record_line(file "${path}")
endforeach()

# The folders this install creates, deepest first: those the rules name,
# then the prefix and every folder above it, up to the first that exists.
# An install again to the same place keeps those the first one created:
# they exist now, and none of the new ones can lie above them.
list(SORT write_a_readme_record_folders COMPARE NATURAL ORDER DESCENDING)
foreach(folder IN LISTS write_a_readme_record_folders)
  write_a_readme_under_destination("${folder}" path)
  if(NOT EXISTS "${path}")
    write_a_readme_record_line(folder "${path}")
  endif()
endforeach()
set(path "${write_a_readme_destination}")
while(NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}")
  write_a_readme_record_line(folder "${path}")
  cmake_path(GET path PARENT_PATH parent)
  if(parent STREQUAL path)
    break()
  endif()
  set(path "${parent}")
endwhile()
if(previous_destination STREQUAL encoded_destination)
  # Line by line, with string(FIND), never as a list.
  while(NOT previous_lines STREQUAL "")
    string(FIND "${previous_lines}" "\n" end)
    if(end EQUAL -1)
      break()
    endif()
    math(EXPR next "${end} + 1")
    string(SUBSTRING "${previous_lines}" 0 ${next} line)
    string(SUBSTRING "${previous_lines}" ${next} -1 previous_lines)
    if(line MATCHES "^folder ")
      string(FIND "\n${lines}" "\n${line}" already)
      if(already EQUAL -1)
        string(APPEND lines "${line}")
      endif()
    endif()
  endwhile()
endif()

file(WRITE "${write_a_readme_record}" "${lines}")
