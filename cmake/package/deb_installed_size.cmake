# Run by CPack once it has made the packages (CPACK_POST_BUILD_SCRIPTS):
# gives each Debian package the Installed-Size that dpkg-gencontrol would.
# CPack adds up the st_size of every entry of its staging folder, folders
# included, and a folder's st_size is the file system's (4096 bytes on
# ext4, tens on tmpfs): the same files gave a different .deb on each.
# Counted here as dpkg-gencontrol counts: each regular file and link
# rounded up to a KiB, one KiB for each folder, the package's top one
# included; the control files are not installed and not counted. The
# package is then made again by dpkg-deb, with its members by name, owned
# by root, stamped no later than $SOURCE_DATE_EPOCH, under one umask.
cmake_minimum_required(VERSION 3.25)
find_program(DPKG_DEB dpkg-deb)

function(write_a_readme_installed_size tree output)
  set(kib 1)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^DEBIAN(/|$)")
      continue()
    endif()
    set(entry "${tree}/${entry}")
    if(IS_SYMLINK "${entry}")
      file(READ_SYMLINK "${entry}" target)
      string(LENGTH "${target}" bytes)
    elseif(IS_DIRECTORY "${entry}")
      math(EXPR kib "${kib} + 1")
      continue()
    else()
      file(SIZE "${entry}" bytes)
    endif()
    math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
  endforeach()
  set(${output} ${kib} PARENT_SCOPE)
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "[.]deb$")
    continue()
  endif()
  if(NOT DPKG_DEB)
    message(FATAL_ERROR "the Debian package's Installed-Size is counted with dpkg-deb, which is not installed")
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND sh -c "umask 022 && exec \"$@\"" sh ${DPKG_DEB} --raw-extract ${deb} ${tree}
    COMMAND_ERROR_IS_FATAL ANY)
  write_a_readme_installed_size("${tree}" kib)
  file(READ "${tree}/DEBIAN/control" control)
  if(NOT control MATCHES "\nInstalled-Size: [0-9]+\n")
    message(FATAL_ERROR "${deb}'s control file has no Installed-Size to count again")
  endif()
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  execute_process(COMMAND sh -c "umask 022 && exec \"$@\"" sh
    ${DPKG_DEB} --root-owner-group -Zgzip --build ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
