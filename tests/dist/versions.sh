#!/usr/bin/env bash
# The version dist gives a release (cmake/release_version.cmake), in fresh
# clones of this one made into each case: the plain version only on the
# tag v<version> with no Unreleased entry, build metadata naming the
# commit anywhere else.
#   tests/dist/versions.sh
# Prints one line a case; exits 1 if any fails.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
version=$(sed -n -E 's/^  VERSION ([0-9.]+)$/\1/p' "$top/CMakeLists.txt")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

git_in() { git -C "$clone" -c user.name=test -c user.email=test@example.invalid "$@"; }
# case NAME EXPECTED: the version of $clone's HEAD must be EXPECTED.
case_is() {
  local given
  given=$(cmake -DSOURCE_DIR="$clone" -DVERSION="$version" -P "$top/cmake/release_version.cmake" 2>&1)
  if [[ $given == "$2" ]]; then
    echo "ok   $1: $given"
  else
    echo "FAIL $1: $given, not $2"
    failed=1
  fi
}
# A CHANGELOG.md whose Unreleased section holds no entry, committed.
empty_unreleased() {
  sed -i '/^## \[Unreleased\]$/,/^## \[[0-9]/{/^## \[/!d}' "$clone/CHANGELOG.md"
  sed -i 's/^## \[Unreleased\]$/&\n/' "$clone/CHANGELOG.md"
  git_in commit -qam "Release $version"
}
commit_of() { git_in rev-parse HEAD | cut -c1-12; }

clone=$scratch/untagged
git clone -q "$top" "$clone"
empty_unreleased
case_is "no tag v$version" "$version+g$(commit_of)"

clone=$scratch/tagged
git clone -q "$top" "$clone"
empty_unreleased
git_in tag "v$version"
case_is "HEAD the tag v$version, nothing unreleased" "$version"
git_in tag -d "v$version" >/dev/null
git_in tag -a -m "v$version" "v$version"
case_is "HEAD the annotated tag v$version" "$version"
git_in tag -f "v$version.1" >/dev/null
case_is "HEAD tagged, and also v$version.1" "$version"

clone=$scratch/after
git clone -q "$top" "$clone"
empty_unreleased
git_in tag "v$version"
echo "a change" >>"$clone/LICENSE"
git_in commit -qam "A change"
echo "another" >>"$clone/LICENSE"
git_in commit -qam "Another change"
case_is "two commits after the tag v$version" "$version+2.g$(commit_of)"

clone=$scratch/unreleased
git clone -q "$top" "$clone"
empty_unreleased
sed -i 's/^## \[Unreleased\]$/&\n\n### Fixed\n\n- A fix./' "$clone/CHANGELOG.md"
git_in commit -qam "A fix"
git_in tag "v$version"
case_is "HEAD the tag v$version, with an Unreleased entry" "$version+0.g$(commit_of)"

exit $failed
