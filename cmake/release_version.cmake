# The version a release built from the sources' HEAD carries, and why: the
# project's own (project(VERSION)) only where HEAD is the tag v<version> and
# CHANGELOG.md's [Unreleased] section holds no entry; anywhere else that
# version with SemVer build metadata naming the commit, so that a build past
# a release is never called that release:
#   0.2.0+174.g0123456789ab  HEAD is the 174th commit of its history
# The count (git rev-list --count HEAD) comes first, so that dpkg and
# Homebrew, which compare the numbers of a version one by one, order two
# builds of one line of history by commit, and never by hash; it and the
# hash depend on the commit alone, not on the clone's tags or the clock. A
# shallow clone holds only part of the history and cannot count it: it is
# refused. The commit is named by the first 12 digits of its hash, never
# git's abbreviation, whose length depends on the clone. Debian reads the
# '+' as later than the plain version. Used by dist.cmake (include it and
# call write_a_readme_release_version), and as a script that prints the
# version on standard output and why on standard error:
#   cmake -DSOURCE_DIR=... [-DVERSION=0.2.0] -P release_version.cmake
# VERSION defaults to project(VERSION) of SOURCE_DIR's CMakeLists.txt.

# Sets OUTPUT to the version of the commit at HEAD in SOURCE_DIR, and
# OUTPUT_reason to a sentence saying why it carries build metadata (empty
# for the plain version); stops where git cannot tell.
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

  if(tagged STREQUAL head AND NOT has_entries)
    set(${output} "${version}" PARENT_SCOPE)
    set(${output}_reason "" PARENT_SCOPE)
    return()
  endif()
  if(tagged STREQUAL head)
    set(reason "HEAD is the tag ${tag}, but CHANGELOG.md's [Unreleased] section holds entries; to release ${version}, move them under its heading, commit, and tag that commit")
  elseif(tagged)
    execute_process(COMMAND ${GIT} merge-base --is-ancestor ${tagged} HEAD
      WORKING_DIRECTORY "${source_dir}" RESULT_VARIABLE past)
    if(past EQUAL 0)
      execute_process(COMMAND ${GIT} rev-list --count ${tagged}..HEAD
        WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE since OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
      set(reason "HEAD is ${since} commits past the tag ${tag}")
    else()
      set(reason "HEAD is not the tag ${tag}, nor a commit after it")
    endif()
  else()
    set(reason "this clone has no tag ${tag}")
  endif()
  execute_process(COMMAND ${GIT} rev-parse --is-shallow-repository
    WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE shallow OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  if(NOT shallow STREQUAL "false")
    message(FATAL_ERROR " dist: ${reason}, so the version counts HEAD's commits, and this "
      "clone is shallow (it holds only part of the history)\n run git fetch --unshallow, "
      "then run dist again")
  endif()
  execute_process(COMMAND ${GIT} rev-list --count HEAD
    WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  string(SUBSTRING "${head}" 0 12 commit)
  set(${output} "${version}+${count}.g${commit}" PARENT_SCOPE)
  set(${output}_reason "build metadata added: ${reason}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED VERSION)
    file(STRINGS "${SOURCE_DIR}/CMakeLists.txt" VERSION REGEX "^  VERSION [0-9]+[.][0-9]+[.][0-9]+$")
    string(REGEX REPLACE "^  VERSION " "" VERSION "${VERSION}")
    if(NOT VERSION MATCHES "^[0-9]+[.][0-9]+[.][0-9]+$")
      message(FATAL_ERROR " ${SOURCE_DIR}/CMakeLists.txt gives no single project(VERSION ...)")
    endif()
  endif()
  write_a_readme_release_version("${SOURCE_DIR}" "${VERSION}" release_version)
  if(release_version_reason)
    message(NOTICE "${release_version_reason}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${release_version}")
endif()
