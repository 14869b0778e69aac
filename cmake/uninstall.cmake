# Install and uninstall as a pair. Every install from this build tree notes
# in a record, before it writes anything, what it writes, where (DESTDIR
# included, as absolute paths) and which folders it creates; the uninstall
# target removes exactly those, so it needs no DESTDIR of its own:
#   cmake --install build/release --prefix /usr/local
#   cmake --build build/release --target uninstall
# CPack's staging installs are not recorded, and the install test keeps its
# record elsewhere (WRITE_A_README_INSTALL_RECORD), so neither takes the
# place of the user's last install. Installing again to the same place keeps
# the folders the first install created on the record.
#
# write_a_readme_record_install(FILES ... FOLDERS ...) goes before the first
# install rule: FILES are every file the rules install and FOLDERS the
# folders they name, relative to the prefix.

set(WRITE_A_README_INSTALL_RECORD ${CMAKE_BINARY_DIR}/install_record.txt)

function(write_a_readme_record_install)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "FILES;FOLDERS")
  # Each folder with its parents: any of them may be new.
  set(folders "")
  foreach(folder IN LISTS arg_FOLDERS)
    while(NOT folder STREQUAL "" AND NOT folder STREQUAL ".")
      list(APPEND folders ${folder})
      cmake_path(GET folder PARENT_PATH folder)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  install(CODE "
    set(write_a_readme_record_default \"${WRITE_A_README_INSTALL_RECORD}\")
    set(write_a_readme_record_files \"${arg_FILES}\")
    set(write_a_readme_record_folders \"${folders}\")
    include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/install_record.cmake\")")
endfunction()

add_custom_target(uninstall
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/uninstall.sh ${WRITE_A_README_INSTALL_RECORD}
  COMMENT "Removing what the last install from this build tree wrote"
  VERBATIM)
