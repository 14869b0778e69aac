#!/usr/bin/env bash
# The manual page's header names the version the build carries: the
# project's, or the one dist gives a build past a release, so that `man`
# tells a user which build they run. SOURCE is configured into a scratch
# build folder with each version and the header of the page it makes read.
#   manual_page_version.sh SOURCE SCRATCH VERSION
set -euo pipefail
source=$1
scratch=$2
version=$3
failed=0
# header_is NAME PACKAGE_VERSION EXPECTED: configured with
# $WRITE_A_README_PACKAGE_VERSION set to PACKAGE_VERSION (unset where
# empty), the page's .TH must name EXPECTED.
header_is() {
  rm -rf "$scratch"
  # Unset, not inherited: dist runs this test with its own version set.
  env -u WRITE_A_README_PACKAGE_VERSION ${2:+WRITE_A_README_PACKAGE_VERSION="$2"} \
    cmake -S "$source" -B "$scratch" -G Ninja -DBUILD_TESTING=OFF >/dev/null
  local header
  header=$(sed -n '/^\.TH /p' "$scratch/_examples/actions/write_a_readme/write_a_readme.1")
  if [[ $header == ".TH WRITE_A_README 1 "*" \"write_a_readme $3\" \"User Commands\"" ]]; then
    echo "ok   $1: $header"
  else
    echo "FAIL $1: $header, not version $3"
    failed=1
  fi
}
header_is "the project's version" "" "$version"
header_is "a build past the release" "$version+174.g0123456789ab" "$version+174.g0123456789ab"
rm -rf "$scratch"
exit "$failed"
