# Install and uninstall as a pair. Every install from this build tree notes
# in a record what it wrote, where it wrote it (DESTDIR included) and which
# folders it created; the uninstall target removes exactly those and forgets
# the record, so it needs no DESTDIR of its own:
#   cmake --install build/release --prefix /usr/local
#   cmake --build build/release --target uninstall
# CPack's staging installs are not recorded, and the install test keeps its
# record elsewhere (WRITE_A_README_INSTALL_RECORD), so neither takes the
# place of the user's last install. Installing again to the same place keeps
# the folders the first install created on the record.
#
# write_a_readme_record_install(begin) goes before the first install rule,
# (end) after the last one; the folders are those the install rules name.

set(WRITE_A_README_INSTALL_RECORD ${CMAKE_BINARY_DIR}/install_record.txt)

function(write_a_readme_record_install step)
  if(step STREQUAL "begin")
    # Each folder with its parents, deepest first, and the prefix itself:
    # any of them may be new.
    set(folders .)
    foreach(folder IN LISTS ARGN)
      while(NOT folder STREQUAL "" AND NOT folder STREQUAL ".")
        list(APPEND folders ${folder})
        cmake_path(GET folder PARENT_PATH folder)
      endwhile()
    endforeach()
    list(REMOVE_DUPLICATES folders)
    list(SORT folders COMPARE NATURAL ORDER DESCENDING)
    install(CODE "
      set(write_a_readme_record_default \"${WRITE_A_README_INSTALL_RECORD}\")
      set(write_a_readme_record_folders \"${folders}\")
      set(write_a_readme_record_step begin)
      include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/install_record.cmake\")")
  else()
    install(CODE "
      set(write_a_readme_record_step end)
      include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/install_record.cmake\")")
  endif()
endfunction()

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DRECORD=${WRITE_A_README_INSTALL_RECORD}
          -P ${CMAKE_CURRENT_LIST_DIR}/uninstall_files.cmake
  COMMENT "Removing what the last install from this build tree wrote"
  VERBATIM)
