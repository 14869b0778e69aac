# Read by CPack for each generator: only the Debian package lives in /usr;
# the archive unpacks to bin/ and share/ under its own folder.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()
