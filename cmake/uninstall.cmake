# Install and uninstall as a pair. Every file is installed through
# write_a_readme_install(), which names it once: the install rule, the
# record of what an install wrote, and the list the install test reads
# (WRITE_A_README_INSTALLED_LIST) all come from that one call.
#
# Every install from this build tree notes in a record, as it goes, each
# folder it creates and each file it writes, where (DESTDIR included, as
# physical absolute paths); the uninstall target removes exactly those, so
# it needs no DESTDIR of its own:
#   cmake --install build/release --prefix /usr/local
#   cmake --build build/release --target uninstall
# CPack's staging installs are not recorded, and the install test keeps its
# record elsewhere (WRITE_A_README_INSTALL_RECORD), so neither takes the
# place of the user's installs.

set(WRITE_A_README_INSTALL_RECORD ${CMAKE_BINARY_DIR}/install_record.txt)
# One installed file a line, relative to the prefix, for the install test.
set(WRITE_A_README_INSTALLED_LIST ${CMAKE_BINARY_DIR}/installed_files.txt)

# write_a_readme_install(TARGET <executable> | FILE <path> DESTINATION <folder>)
# installs one file into DESTINATION, relative to the prefix, and puts it
# on the record once the install has made it: a step before the rule
# creates the folders and an empty file where none is, each recorded as
# soon as it exists, so a file the rule leaves partly written is on the
# record too; a step after the rule records a file that was there before,
# which is the install's only once the rule has written it.
function(write_a_readme_install)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;FILE;DESTINATION" "")
  if(NOT arg_DESTINATION OR (arg_TARGET AND arg_FILE) OR (NOT arg_TARGET AND NOT arg_FILE)
     OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "write_a_readme_install(TARGET t | FILE f DESTINATION d): "
      "one file a call, got: ${ARGV}")
  endif()
  if(arg_TARGET)
    set(source "$<TARGET_FILE:${arg_TARGET}>")
    set(name "$<TARGET_FILE_NAME:${arg_TARGET}>")
  else()
    set(source "${arg_FILE}")
    cmake_path(GET arg_FILE FILENAME name)
  endif()
  set_property(GLOBAL APPEND PROPERTY write_a_readme_installed_files "${arg_DESTINATION}/${name}")
  set(record_step "
    set(write_a_readme_record_default \"${WRITE_A_README_INSTALL_RECORD}\")
    include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/install_record.cmake\")")
  install(CODE "${record_step}
    write_a_readme_record_before(\"${arg_DESTINATION}\" \"${name}\")")
  if(arg_TARGET)
    install(TARGETS ${arg_TARGET} RUNTIME DESTINATION ${arg_DESTINATION})
  else()
    install(FILES ${arg_FILE} DESTINATION ${arg_DESTINATION})
  endif()
  install(CODE "${record_step}
    write_a_readme_record_after(\"${source}\")")
endfunction()

# Once every directory has declared its files: the list, one a line.
function(write_a_readme_write_installed_list)
  get_property(files GLOBAL PROPERTY write_a_readme_installed_files)
  string(JOIN "\n" content ${files})
  file(GENERATE OUTPUT ${WRITE_A_README_INSTALLED_LIST} CONTENT "${content}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL write_a_readme_write_installed_list)

add_custom_target(uninstall
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/uninstall.sh ${WRITE_A_README_INSTALL_RECORD}
  COMMENT "Removing what the installs from this build tree wrote"
  VERBATIM)
