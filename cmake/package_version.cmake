# The version this build says it is, in WRITE_A_README_PACKAGE_VERSION.
# The project's, or, where dist builds a commit past a release, what dist
# says it builds, in $WRITE_A_README_PACKAGE_VERSION (release_version.cmake):
# the packages and the manual page's header carry it. Read at each
# configure, never cached: a build folder keeps no label of a build dist
# made in it.
include(${CMAKE_CURRENT_LIST_DIR}/release_field.cmake)
set(WRITE_A_README_PACKAGE_VERSION ${PROJECT_VERSION})
if(NOT "$ENV{WRITE_A_README_PACKAGE_VERSION}" STREQUAL "")
  set(WRITE_A_README_PACKAGE_VERSION "$ENV{WRITE_A_README_PACKAGE_VERSION}")
  write_a_readme_check_release_field(version "${WRITE_A_README_PACKAGE_VERSION}")
endif()
