# Run by the install script itself (see uninstall.cmake), at its beginning
# (write_a_readme_record_step "begin") and its end ("end"). Writes the
# record the uninstall target reads, one entry a line:
#   destination <DESTDIR and prefix>
#   file <installed file, DESTDIR included>
#   folder <folder the install created, deepest first>
# The record's path is $ENV{WRITE_A_README_INSTALL_RECORD} where that is set.
# include() gives this file a policy scope of its own.
cmake_policy(VERSION 3.25)

set(write_a_readme_record "${write_a_readme_record_default}")
if(DEFINED ENV{WRITE_A_README_INSTALL_RECORD})
  set(write_a_readme_record "$ENV{WRITE_A_README_INSTALL_RECORD}")
endif()
set(write_a_readme_destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
cmake_path(NORMAL_PATH write_a_readme_destination)
string(REGEX REPLACE "(.)/$" "\\1" write_a_readme_destination "${write_a_readme_destination}")

if(write_a_readme_destination MATCHES "/_CPack_Packages/")
  # CPack staging a package: not an install of the user's.
elseif(write_a_readme_record_step STREQUAL "begin")
  set(write_a_readme_created "")
  # Installing again where the recorded install went: the folders that one
  # created are this one's too.
  if(EXISTS "${write_a_readme_record}")
    file(STRINGS "${write_a_readme_record}" recorded)
    if("destination ${write_a_readme_destination}" IN_LIST recorded)
      foreach(entry IN LISTS recorded)
        if(entry MATCHES "^folder (.*)$")
          if(IS_DIRECTORY "${CMAKE_MATCH_1}")
            list(APPEND write_a_readme_created "${CMAKE_MATCH_1}")
          endif()
        endif()
      endforeach()
    endif()
  endif()
  foreach(folder IN LISTS write_a_readme_record_folders)
    set(path "${write_a_readme_destination}/${folder}")
    cmake_path(NORMAL_PATH path)
    string(REGEX REPLACE "(.)/$" "\\1" path "${path}")
    if(NOT EXISTS "${path}")
      list(APPEND write_a_readme_created "${path}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES write_a_readme_created)
  list(SORT write_a_readme_created COMPARE NATURAL ORDER DESCENDING)
else()
  set(lines "destination ${write_a_readme_destination}\n")
  foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    string(APPEND lines "file $ENV{DESTDIR}${file}\n")
  endforeach()
  foreach(folder IN LISTS write_a_readme_created)
    string(APPEND lines "folder ${folder}\n")
  endforeach()
  file(WRITE "${write_a_readme_record}" "${lines}")
endif()
