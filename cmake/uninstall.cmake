# Install and uninstall as a pair: the uninstall target removes the files
# that the last install wrote (install_manifest.txt) and the folders it
# created, and nothing else. Both honour DESTDIR, which the manifest does not
# record:
#   cmake --install build/release --prefix /usr/local
#   cmake --build build/release --target uninstall
#   DESTDIR=/tmp/stage cmake --install build/release --prefix /usr
#   DESTDIR=/tmp/stage cmake --build build/release --target uninstall

set(WRITE_A_README_CREATED_DIRS ${CMAKE_BINARY_DIR}/install_created_dirs.txt)

# Runs first in every install: which of the folders the files go to do not
# exist yet, deepest first.
install(CODE "
  set(created \"\")
  foreach(dir ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_MANDIR}
              ${CMAKE_INSTALL_DATAROOTDIR}/doc/write-a-readme ${CMAKE_INSTALL_DATAROOTDIR}/doc
              ${CMAKE_INSTALL_DATAROOTDIR} .)
    set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${dir}\")
    cmake_path(NORMAL_PATH path)
    if(NOT EXISTS \"\${path}\")
      list(APPEND created \"\${path}\")
    endif()
  endforeach()
  file(WRITE \"${WRITE_A_README_CREATED_DIRS}\" \"\${created}\")
")

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -DCREATED_DIRS=${WRITE_A_README_CREATED_DIRS}
          -P ${CMAKE_CURRENT_LIST_DIR}/uninstall_files.cmake
  COMMENT "Removing what the last install made"
  VERBATIM)
