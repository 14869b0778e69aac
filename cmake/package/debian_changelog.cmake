# The installed changelog, in Debian's format, made from CHANGELOG.md: one
# entry for each release there, newest first, with its items as they stand
# ("### Fixed" as "  Fixed:", a blank line before each group but the
# first; "- item" as "  * item"). The Unreleased section is left out of
# a release: nothing in it has shipped; a build past the release has an
# entry of its own above, holding it.
#
# write_a_readme_debian_changelog(MARKDOWN OUTPUT) writes OUTPUT at
# configure time, and configures again when MARKDOWN changes. The text is
# read whole, never as a CMake list, so a ';' in it stays.

function(write_a_readme_rfc2822_date day seconds output)
  if(CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
    # GNU date: a packaging host. The day is fixed, so the bytes repeat.
    execute_process(COMMAND date -u -R -d "${day} 00:00:${seconds}"
      OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE)
  else()
    set(date "${day}")
  endif()
  set(${output} "${date}" PARENT_SCOPE)
endfunction()

# Sets OUTPUT to the items of one section of CHANGELOG.md as a Debian
# changelog entry holds them.
function(write_a_readme_debian_items section output)
  string(REGEX REPLACE "^\n+|\n+$" "" section "${section}")
  string(REGEX REPLACE "\n  ([^ ])" "\n    \\1" section "${section}")
  string(REGEX REPLACE "(^|\n)- " "\\1  * " section "${section}")
  # Markdown's blank lines go, then each group but the first gets one
  # before its name.
  string(REGEX REPLACE "\n\n+" "\n" section "${section}")
  string(REGEX REPLACE "^### ([^\n]*)\n" "  \\1:\n" section "${section}")
  string(REGEX REPLACE "\n### ([^\n]*)\n" "\n\n  \\1:\n" section "${section}")
  set(${output} "${section}" PARENT_SCOPE)
endfunction()

function(write_a_readme_debian_changelog markdown output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${markdown}")
  file(READ "${markdown}" text)
  set(entries "")
  # A build past the release (WRITE_A_README_PACKAGE_VERSION, see
  # package.cmake) gets an entry of its own, dated by its commit
  # ($SOURCE_DATE_EPOCH), holding the Unreleased section's items.
  if(NOT WRITE_A_README_PACKAGE_VERSION STREQUAL PROJECT_VERSION)
    set(unreleased "")
    string(FIND "${text}" "\n## [Unreleased]\n" at)
    if(NOT at EQUAL -1)
      math(EXPR at "${at} + 17")
      string(SUBSTRING "${text}" ${at} -1 unreleased)
      string(FIND "${unreleased}" "\n## " end)
      string(SUBSTRING "${unreleased}" 0 ${end} unreleased)
    endif()
    if(unreleased MATCHES "\n- |^- ")
      write_a_readme_debian_items("${unreleased}" items)
    else()
      set(items "  * Built from a commit after ${PROJECT_VERSION}, with no change recorded.")
    endif()
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
      set(when "@$ENV{SOURCE_DATE_EPOCH}")
    else()
      set(when "now")
    endif()
    execute_process(COMMAND date -u -R -d "${when}" OUTPUT_VARIABLE date
      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND entries "${WRITE_A_README_PACKAGE_NAME} (${WRITE_A_README_PACKAGE_VERSION}) "
      "unstable; urgency=medium\n\n${items}\n\n -- ${WRITE_A_README_MAINTAINER}  ${date}\n\n")
  endif()
  # CHANGELOG.md gives days, and Debian asks that each entry be later than
  # the one below it: releases made on one day are a second apart.
  string(REGEX MATCHALL "\n## \\[[0-9][^]\n]*\\] - [0-9-]+" headings "${text}")
  set(later_days "")
  set(released OFF)
  foreach(heading IN LISTS headings)
    string(REGEX REPLACE ".* - " "" heading_day "${heading}")
    list(APPEND later_days "${heading_day}")
  endforeach()
  # Each release heading: "## [1.2.3] - 2026-12-21".
  string(REGEX MATCH "\n## \\[[0-9]" found "${text}")
  while(found)
    string(FIND "${text}" "${found}" at)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${text}" ${at} -1 text)
    string(REGEX MATCH "^## \\[([0-9][^]]*)\\] - ([0-9-]+)\n" heading "${text}")
    if(NOT heading)
      message(FATAL_ERROR "${markdown}: a release heading is not \"## [VERSION] - DATE\"")
    endif()
    set(version "${CMAKE_MATCH_1}")
    set(day "${CMAKE_MATCH_2}")
    if(NOT released AND NOT (version STREQUAL PROJECT_VERSION AND
                            day STREQUAL WRITE_A_README_RELEASE_DATE))
      message(FATAL_ERROR " ${markdown}: the newest release is ${version} of ${day}; project() "
        "says ${PROJECT_VERSION} of ${WRITE_A_README_RELEASE_DATE}: bump both together")
    endif()
    string(LENGTH "${heading}" length)
    string(SUBSTRING "${text}" ${length} -1 text)
    # The section runs to the next heading of its level, or to the end.
    string(FIND "${text}" "\n## " end)
    string(SUBSTRING "${text}" 0 ${end} section)
    write_a_readme_debian_items("${section}" section)
    list(POP_FRONT later_days)
    set(seconds 0)
    foreach(older_day IN LISTS later_days)
      if(older_day STREQUAL day)
        math(EXPR seconds "${seconds} + 1")
      endif()
    endforeach()
    if(seconds LESS 10)
      set(seconds "0${seconds}")
    endif()
    write_a_readme_rfc2822_date("${day}" "${seconds}" date)
    set(released ON)
    string(APPEND entries "${WRITE_A_README_PACKAGE_NAME} (${version}) unstable; urgency=medium\n\n"
      "${section}\n\n -- ${WRITE_A_README_MAINTAINER}  ${date}\n\n")
    string(REGEX MATCH "\n## \\[[0-9]" found "${text}")
  endwhile()
  if(NOT released)
    message(FATAL_ERROR "${markdown} names no release")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" entries "${entries}")
  file(WRITE "${output}" "${entries}")
endfunction()
