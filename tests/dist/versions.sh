#!/usr/bin/env bash
# The version dist gives a release (cmake/release_version.cmake), and the
# reason it prints, in fresh clones of this one made into each case: the
# plain version only on the tag v<version> with no Unreleased entry, build
# metadata counting and naming the commit anywhere else; two consecutive
# commits ordered by dpkg as they were made; a shallow clone refused. Each
# case's tag is checked to be of the kind the case names.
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
fail() {
  echo "FAIL $*"
  failed=1
}
# version_of [ARG...]: the version of $clone's HEAD in $given, the reason
# printed in $reason; the script's exit status. ARGs go to cmake before -P.
version_of() {
  local status=0
  given=$(cmake -DSOURCE_DIR="$clone" "$@" -P "$top/cmake/release_version.cmake" 2>"$scratch/said") ||
    status=$?
  reason=$(<"$scratch/said")
  return $status
}
# case_is NAME EXPECTED REASON: the version of $clone's HEAD must be
# EXPECTED, and the reason printed REASON (empty for none).
case_is() {
  if ! version_of -DVERSION="$version"; then
    fail "$1: refused: $reason"
  elif [[ $given != "$2" ]]; then
    fail "$1: $given, not $2"
  elif [[ $reason != "$3" ]]; then
    fail "$1: $given, saying \"$reason\", not \"$3\""
  else
    echo "ok   $1: $given${reason:+ ($reason)}"
  fi
}
# tag_kind_is NAME KIND: the tag NAME in $clone must be a KIND (tag for an
# annotated tag, commit for a lightweight one), so that a case is what it
# says it is.
tag_kind_is() {
  local kind
  kind=$(git_in cat-file -t "refs/tags/$1")
  if [[ $kind != "$2" ]]; then
    fail "the case's tag $1 is a $kind object, not a $2"
  fi
}
# A CHANGELOG.md whose Unreleased section holds no entry, committed.
empty_unreleased() {
  sed -i '/^## \[Unreleased\]$/,/^## \[[0-9]/{/^## \[/!d}' "$clone/CHANGELOG.md"
  sed -i 's/^## \[Unreleased\]$/&\n/' "$clone/CHANGELOG.md"
  git_in commit -qam "Release $version"
}
commit_of() { git_in rev-parse HEAD | cut -c1-12; }
count_of() { git_in rev-list --count HEAD; }
past() { echo "$version+$(count_of).g$(commit_of)"; }

clone=$scratch/untagged
git clone -q "$top" "$clone"
empty_unreleased
case_is "no tag v$version" "$(past)" "build metadata added: this clone has no tag v$version"
# Two consecutive commits in that clone: the later must be the later
# version. The second is made again until its hash alone would sort before
# the first's, so that a version ordered by hash fails here every time;
# both orders are asked, so that neither answer alone passes.
version_of -DVERSION="$version"
first=$given
first_hash=$(commit_of)
for attempt in {1..64}; do
  ((attempt == 1)) || git_in reset -q --hard HEAD^
  echo "a change $attempt" >>"$clone/LICENSE"
  git_in commit -qam "A change"
  dpkg --compare-versions "$version+g$(commit_of)" lt "$version+g$first_hash" && break
done
version_of -DVERSION="$version"
second=$given
if dpkg --compare-versions "$second" gt "$first" && dpkg --compare-versions "$first" lt "$second" &&
  dpkg --compare-versions "$first" gt "$version"; then
  echo "ok   dpkg orders consecutive commits: $version < $first < $second"
else
  fail "dpkg does not order $first, then $second, after $version"
fi

clone=$scratch/tagged
git clone -q "$top" "$clone"
empty_unreleased
git_in tag "v$version"
tag_kind_is "v$version" commit
case_is "HEAD the tag v$version, nothing unreleased" "$version" ""
git_in tag -d "v$version" >/dev/null
git_in tag -a -m "v$version" "v$version"
tag_kind_is "v$version" tag
case_is "HEAD the annotated tag v$version" "$version" ""
git_in tag -f "v$version.1" >/dev/null
case_is "HEAD tagged, and also v$version.1" "$version" ""

clone=$scratch/after
git clone -q "$top" "$clone"
empty_unreleased
git_in tag "v$version"
echo "a change" >>"$clone/LICENSE"
git_in commit -qam "A change"
echo "another" >>"$clone/LICENSE"
git_in commit -qam "Another change"
case_is "two commits after the tag v$version" "$(past)" \
  "build metadata added: HEAD is 2 commits past the tag v$version"

clone=$scratch/unreleased
git clone -q "$top" "$clone"
empty_unreleased
sed -i 's/^## \[Unreleased\]$/&\n\n### Fixed\n\n- A fix./' "$clone/CHANGELOG.md"
git_in commit -qam "A fix"
git_in tag "v$version"
case_is "HEAD the tag v$version, with an Unreleased entry" "$(past)" \
  "build metadata added: HEAD is the tag v$version, but CHANGELOG.md's [Unreleased] section holds entries; to release $version, move them under its heading, commit, and tag that commit"

# Without VERSION, the script reads project(VERSION) itself.
version_of
if [[ $given == "$(past)" ]]; then
  echo "ok   no VERSION given: $given"
else
  fail "no VERSION given: $given, not $(past)"
fi

# A shallow clone cannot count the history: refused, saying how to mend it,
# unless HEAD is the release, which needs no count.
clone=$scratch/shallow
git clone -q --depth 1 "file://$top" "$clone"
if version_of -DVERSION="$version"; then
  fail "a shallow clone: $given, not refused"
elif [[ $reason != *"this clone is shallow"*"git fetch --unshallow"* ]]; then
  fail "a shallow clone: refused without naming the remedy: $reason"
else
  echo "ok   a shallow clone: refused"
fi

exit $failed
