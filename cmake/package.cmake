# The package: a Debian package and a .tar.gz, made by CPack from the install
# rules (cmake --workflow --preset package).

set(WRITE_A_README_MAINTAINER "The write_a_readme authors <write-a-readme@users.noreply.invalid>"
  CACHE STRING "Maintainer named in the Debian package and its changelog")
# Where the project lives: the Debian package's Homepage, its licence's
# Source and the Homebrew formula's homepage (the dist preset). A release
# names its own in $WRITE_A_README_HOMEPAGE, which wins at every configure.
set(WRITE_A_README_HOMEPAGE "https://example.invalid/write-a-readme" CACHE STRING
  "The project's home page, as the Debian package and the Homebrew formula give it")
if(DEFINED ENV{WRITE_A_README_HOMEPAGE})
  set(WRITE_A_README_HOMEPAGE "$ENV{WRITE_A_README_HOMEPAGE}" CACHE STRING
    "The project's home page, as the Debian package and the Homebrew formula give it" FORCE)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/release_field.cmake)
write_a_readme_check_release_field(homepage "${WRITE_A_README_HOMEPAGE}" URL)
# The version the packages carry: WRITE_A_README_PACKAGE_VERSION
# (package_version.cmake, included by the top CMakeLists.txt).

# The licence in Debian's machine-readable form, and the changelog, which
# Debian asks of every package, made from CHANGELOG.md. Lazy binding is an
# ELF linker's choice, noted where lintian reads it: a Mach-O has none.
set(WRITE_A_README_COPYRIGHT_COMMENT "")
if(NOT APPLE)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/package/lazy_binding.txt WRITE_A_README_COPYRIGHT_COMMENT)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/copyright.in copyright @ONLY)
include(${CMAKE_CURRENT_LIST_DIR}/package/debian_changelog.cmake)
write_a_readme_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_BINARY_DIR}/changelog)
write_a_readme_gzip(package_changelog changelog)
write_a_readme_install(FILE ${CMAKE_BINARY_DIR}/copyright DESTINATION ${WRITE_A_README_DOC_DIR})
write_a_readme_install(FILE ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${WRITE_A_README_DOC_DIR})

set(CPACK_PACKAGE_NAME ${WRITE_A_README_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${WRITE_A_README_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "The write_a_readme authors")
set(CPACK_PACKAGE_CONTACT "${WRITE_A_README_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${WRITE_A_README_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "example action that writes README.md where it is started")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB TGZ)
if(APPLE)
  # The linker signs the executable; stripping it afterwards would leave a
  # signature that macOS on 64-bit Arm refuses to run.
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_SYSTEM_NAME macos-${CMAKE_SYSTEM_PROCESSOR})
else()
  set(CPACK_STRIP_FILES ON)
endif()
# Folders the install makes are 0755 whatever the builder's umask, so that
# the archives and the .deb (where lintian asks it) hold the same modes.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Regular expressions; [.] rather than an escape, which CPack reads twice.
set(CPACK_SOURCE_IGNORE_FILES /build/ /[.]git/ /node_modules/)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package/cpack_options.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package/deb_installed_size.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${WRITE_A_README_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The synopsis is the summary above; CPack indents these lines, and turns
# the empty one into Debian's paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "write_a_readme is a one-shot command-line action: started in a directory,
it writes README.md there holding exactly the 8 bytes of a heading, # Readme,
reports on standard error that it ran, and exits with status 0; when the
file cannot be written it reports why, with a trace, and exits with status 2.

It reads no arguments: it replaces README.md wherever it is started.")

include(CPack)

# Every release artifact in build/dist/artifacts (the dist preset).
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT=${CMAKE_BINARY_DIR}/artifacts
          -DVERSION=${PROJECT_VERSION} -DHOMEPAGE=${WRITE_A_README_HOMEPAGE}
          -P ${CMAKE_CURRENT_LIST_DIR}/dist.cmake
  USES_TERMINAL
  VERBATIM)
