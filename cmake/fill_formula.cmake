# Fills the Homebrew formula's release fields for one tarball of the
# sources: its home page, where it is downloaded from, its SHA-256 and its
# version.
#   cmake -DFORMULA=Formula/write-a-readme.rb -DSOURCES=tarball -DURL=...
#         -DHOMEPAGE=... -DVERSION=... -DOUTPUT=... -P fill_formula.cmake
# Used by the dist preset for a release, and by the macOS CI job for a
# tarball of the commit it tests.
cmake_minimum_required(VERSION 3.25)
file(READ "${FORMULA}" formula)
file(SHA256 "${SOURCES}" hash)
foreach(field IN ITEMS homepage url sha256 version)
  if(NOT formula MATCHES "\n  ${field} \"[^\"\n]*\"\n")
    message(FATAL_ERROR "${FORMULA} has no ${field} line to fill")
  endif()
endforeach()
string(REGEX REPLACE "\n  homepage \"[^\"\n]*\"\n" "\n  homepage \"${HOMEPAGE}\"\n" formula
  "${formula}")
string(REGEX REPLACE "\n  url \"[^\"\n]*\"\n" "\n  url \"${URL}\"\n" formula "${formula}")
string(REGEX REPLACE "\n  sha256 \"[^\"\n]*\"\n" "\n  sha256 \"${hash}\"\n" formula "${formula}")
string(REGEX REPLACE "\n  version \"[^\"\n]*\"\n" "\n  version \"${VERSION}\"\n" formula
  "${formula}")
file(WRITE "${OUTPUT}" "${formula}")
