# Fills the Homebrew formula's release fields for one tarball of the
# sources: its home page, where it is downloaded from, its SHA-256 and its
# version, and drops the comment that calls them placeholders.
#   cmake -DFORMULA=Formula/write-a-readme.rb -DSOURCES=tarball -DURL=...
#         -DHOMEPAGE=... -DVERSION=... -DOUTPUT=... -P fill_formula.cmake
# Used by the dist preset for a release, and by the macOS CI job for a
# tarball of the commit it tests. The values land inside Ruby strings,
# which every user's brew runs: one that could end the string or
# interpolate (a tag named v0.2.0#{`id`}, say) is refused, not escaped.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/release_field.cmake)
write_a_readme_check_release_field(url "${URL}" URL)
write_a_readme_check_release_field(homepage "${HOMEPAGE}" URL)
write_a_readme_check_release_field(version "${VERSION}")

file(READ "${FORMULA}" formula)
file(SHA256 "${SOURCES}" hash)
foreach(field IN ITEMS homepage url sha256 version)
  if(NOT formula MATCHES "\n  ${field} \"[^\"\n]*\"\n")
    message(FATAL_ERROR "${FORMULA} has no ${field} line to fill")
  endif()
endforeach()
set(placeholders "\n# As committed, these four fields are placeholders.\n")
string(FIND "${formula}" "${placeholders}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${FORMULA} has no line saying its fields are placeholders to drop")
endif()
string(REPLACE "${placeholders}" "\n" formula "${formula}")
string(REGEX REPLACE "\n  homepage \"[^\"\n]*\"\n" "\n  homepage \"${HOMEPAGE}\"\n" formula
  "${formula}")
string(REGEX REPLACE "\n  url \"[^\"\n]*\"\n" "\n  url \"${URL}\"\n" formula "${formula}")
string(REGEX REPLACE "\n  sha256 \"[^\"\n]*\"\n" "\n  sha256 \"${hash}\"\n" formula "${formula}")
string(REGEX REPLACE "\n  version \"[^\"\n]*\"\n" "\n  version \"${VERSION}\"\n" formula
  "${formula}")
file(WRITE "${OUTPUT}" "${formula}")
