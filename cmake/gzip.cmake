# Compressed copies of generated files, as Debian installs manual pages and
# changelogs: with neither name nor time stamp inside, so that the same
# sources give the same bytes.

find_program(GZIP gzip REQUIRED)

# Makes FILE.gz from FILE (both in the current binary folder) with a target
# NAME that every build makes.
function(write_a_readme_gzip name file)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${GZIP} -9 -n -f -k ${file}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${file}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${file}.gz)
endfunction()
