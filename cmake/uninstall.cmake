# Install and uninstall as a pair. Every file is installed through
# write_a_readme_install(), which puts a step of uninstall.sh before and
# after its rule: the install records in install_record.txt what it made
# and what that is, and the uninstall target removes exactly that, so it
# needs no DESTDIR of its own (cmake/install_and_uninstall.md):
#   cmake --install build/release --prefix /usr/local
#   cmake --build build/release --target uninstall
# CPack's staging installs are not recorded: CPack sets
# WRITE_A_README_CPACK_STAGING in the install scripts it runs, through
# CPACK_CUSTOM_INSTALL_VARIABLES. The install test keeps its record
# elsewhere (WRITE_A_README_INSTALL_RECORD), so neither takes the place of
# the user's installs.

set(WRITE_A_README_INSTALL_RECORD ${CMAKE_BINARY_DIR}/install_record.txt)
set(WRITE_A_README_UNINSTALL_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/uninstall.sh)
list(APPEND CPACK_CUSTOM_INSTALL_VARIABLES WRITE_A_README_CPACK_STAGING=ON)

# write_a_readme_install(TARGET <executable> | FILE <path> DESTINATION <folder>)
# installs one file into DESTINATION, relative to the prefix.
function(write_a_readme_install)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;FILE;DESTINATION" "")
  if(NOT arg_DESTINATION OR (arg_TARGET AND arg_FILE) OR (NOT arg_TARGET AND NOT arg_FILE)
     OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "write_a_readme_install(TARGET t | FILE f DESTINATION d): "
      "one file a call, got: ${ARGV}")
  endif()
  if(arg_TARGET)
    set(name "$<TARGET_FILE_NAME:${arg_TARGET}>")
  else()
    cmake_path(GET arg_FILE FILENAME name)
  endif()
  foreach(step IN ITEMS before after)
    set(${step} "if(NOT WRITE_A_README_CPACK_STAGING)
      execute_process(COMMAND sh \"${WRITE_A_README_UNINSTALL_SCRIPT}\" --${step}
        \"${WRITE_A_README_INSTALL_RECORD}\" \"\${CMAKE_INSTALL_PREFIX}\" \"${arg_DESTINATION}\"
        \"${name}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  endforeach()
  install(CODE "${before}")
  if(arg_TARGET)
    install(TARGETS ${arg_TARGET} RUNTIME DESTINATION ${arg_DESTINATION})
  else()
    install(FILES ${arg_FILE} DESTINATION ${arg_DESTINATION})
  endif()
  install(CODE "${after}")
endfunction()

add_custom_target(uninstall
  COMMAND sh ${WRITE_A_README_UNINSTALL_SCRIPT} ${WRITE_A_README_INSTALL_RECORD}
  COMMENT "Removing what the installs from this build tree wrote"
  VERBATIM)
