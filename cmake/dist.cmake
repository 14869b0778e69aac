# Every release artifact, made into one folder by one command (the dist
# target of the dist preset, which runs this):
#   cmake -DSOURCE_DIR=... -DOUT=... -DVERSION=... -P dist.cmake
# $WRITE_A_README_RELEASE_URL is where the release's files will be
# downloaded from, and $WRITE_A_README_HOMEPAGE the project's home page.
# - the Debian package and the Linux .tar.gz, from the package preset, its
#   tests passed first;
# - the macOS arm64 .tar.gz, from the macos-arm64-release preset: the
#   signed executable, its manual page, and the licence and changelog;
# - the sources, as git archives them, and a Homebrew formula that builds
#   them, whose url is $WRITE_A_README_RELEASE_URL/<sources> (a file:// URL
#   to OUT where that is unset, for a try on this machine);
# - SHA256SUMS, which sha256sum -c accepts.
# The presets' own build folders are used, so what CI built already is
# not built again. Fails at the first step that fails.
cmake_minimum_required(VERSION 3.25)

function(step)
  message(STATUS "dist: ${ARGN}")
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${SOURCE_DIR}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
set(name write-a-readme-${VERSION})

step(${CMAKE_COMMAND} --workflow --preset package)
step(${CMAKE_COMMAND} --preset macos-arm64-release)
step(${CMAKE_COMMAND} --build --preset macos-arm64-release)
step(${CMAKE_CPACK_COMMAND} --preset macos-arm64-release)
# What the Mac will check before it runs a page of it.
step(python3 tests/target/check_signature.py
  build/macos-arm64-release/_examples/actions/write_a_readme/write_a_readme)
file(GLOB artifacts
  "${SOURCE_DIR}/build/package/write-a-readme_${VERSION}_*.deb"
  "${SOURCE_DIR}/build/package/${name}-Linux.tar.gz"
  "${SOURCE_DIR}/build/macos-arm64-release/${name}-macos-arm64.tar.gz")
list(LENGTH artifacts count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "dist: expected three packages, found: ${artifacts}")
endif()
file(COPY ${artifacts} DESTINATION "${OUT}")

set(sources ${name}.tar.gz)
step(git archive --format=tar.gz --prefix=${name}/ -o "${OUT}/${sources}" HEAD)
set(release_url "$ENV{WRITE_A_README_RELEASE_URL}")
if(NOT release_url)
  set(release_url "file://${OUT}")
endif()
set(homepage "$ENV{WRITE_A_README_HOMEPAGE}")
if(NOT homepage)
  set(homepage "file://${SOURCE_DIR}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DFORMULA=${SOURCE_DIR}/Formula/write-a-readme.rb
  -DSOURCES=${OUT}/${sources} -DURL=${release_url}/${sources} -DHOMEPAGE=${homepage}
  -DVERSION=${VERSION}
  -DOUTPUT=${OUT}/write-a-readme.rb -P ${CMAKE_CURRENT_LIST_DIR}/fill_formula.cmake
  COMMAND_ERROR_IS_FATAL ANY)

file(GLOB made RELATIVE "${OUT}" "${OUT}/*")
list(SORT made)
set(sums "")
foreach(file IN LISTS made)
  file(SHA256 "${OUT}/${file}" hash)
  string(APPEND sums "${hash}  ${file}\n")
endforeach()
file(WRITE "${OUT}/SHA256SUMS" "${sums}")
message(STATUS "dist: ${OUT} holds ${made} and SHA256SUMS")
