# The version a release built from the sources' HEAD carries: the project's
# own (project(VERSION)) only where HEAD is the tag v<version> and
# CHANGELOG.md's [Unreleased] section holds no entry; anywhere else that
# version with SemVer build metadata naming the commit, so that a build past
# a release is never called that release:
#   0.2.0+5.g0123456789ab  five commits after the tag v0.2.0
#   0.2.0+0.g0123456789ab  the tag's commit, with unreleased entries
#   0.2.0+g0123456789ab    no tag v0.2.0 in this clone
# The commit is named by the first 12 digits of its hash, never git's
# abbreviation, whose length depends on the clone. Debian reads the '+' as
# later than the plain version. Used by dist.cmake (include it and call
# write_a_readme_release_version), and as a script that prints it:
#   cmake -DSOURCE_DIR=... -DVERSION=0.2.0 -P release_version.cmake

# Sets OUTPUT to the version of the commit at HEAD in SOURCE_DIR, or stops
# where git cannot tell.
function(write_a_readme_release_version source_dir version output)
  find_program(GIT git)
  set(tag v${version})
  execute_process(COMMAND ${GIT} rev-parse --verify HEAD^{commit}
    WORKING_DIRECTORY "${source_dir}" RESULT_VARIABLE status
    OUTPUT_VARIABLE head ERROR_VARIABLE said OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT head MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR " dist: git names no commit at HEAD in ${source_dir}: ${said}")
  endif()
  execute_process(COMMAND ${GIT} rev-parse -q --verify refs/tags/${tag}^{commit}
    WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE tagged OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)

  file(READ "${source_dir}/CHANGELOG.md" changelog)
  set(unreleased "")
  string(FIND "${changelog}" "\n## [Unreleased]\n" at)
  if(NOT at EQUAL -1)
    string(SUBSTRING "${changelog}" ${at} -1 unreleased)
    string(SUBSTRING "${unreleased}" 1 -1 unreleased)
    string(FIND "${unreleased}" "\n## " end)
    string(SUBSTRING "${unreleased}" 0 ${end} unreleased)
  endif()
  set(has_entries OFF)
  if(unreleased MATCHES "\n- ")
    set(has_entries ON)
  endif()

  string(SUBSTRING "${head}" 0 12 commit)
  if(tagged STREQUAL head AND NOT has_entries)
    set(${output} "${version}" PARENT_SCOPE)
  elseif(tagged)
    execute_process(COMMAND ${GIT} rev-list --count ${tagged}..HEAD
      WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE since OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    set(${output} "${version}+${since}.g${commit}" PARENT_SCOPE)
  else()
    set(${output} "${version}+g${commit}" PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  write_a_readme_release_version("${SOURCE_DIR}" "${VERSION}" release_version)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${release_version}")
endif()
