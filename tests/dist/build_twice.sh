#!/usr/bin/env bash
# The release built twice from this commit, in two fresh clones at different
# paths, on two file systems (the second on a tmpfs: its own, mounted in a
# private mount namespace, or else /dev/shm), the second at a path holding
# a space, at different times and under different umasks, with one release
# URL; the two folders of artifacts must be the same, byte for byte:
#   tests/dist/build_twice.sh
# A folder's size and the order of its entries are the file system's: a
# count or an archive taken from them differs here. Then dist again in the
# second clone with no release URL: it makes the release, whose formula's
# file:// URL, percent-escaped, reaches its sources. The pinned Zig of
# these sources is lent to both clones (and its cache is shared), so only
# our own code is built again. Where this runs as root, the second clone
# is built by user 65534, as a packager builds: its .deb must still hold
# root's files. The second dist there starts with a file left in
# artifacts.partial, which must not ship. Then the comparison's own tests:
# a copy with one byte changed must be told apart, by name, and a folder
# given twice refused, so that the two builds compared are two.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
version=$(sed -n -E 's/^  VERSION ([0-9.]+)$/\1/p' "$top/CMakeLists.txt")
export WRITE_A_README_RELEASE_URL=https://example.org/releases/download/v$version
# Both clones hold this commit, whatever is committed here meanwhile.
commit=$(git -C "$top" rev-parse HEAD)

# as_builder COMMAND...: COMMAND run by the user BUILDER names (its uid)
# where it is set, else by this one.
as_builder() {
  if [[ -n ${BUILDER-} ]]; then
    setpriv --reuid="$BUILDER" --regid="$BUILDER" --clear-groups "$@"
  else
    "$@"
  fi
}
# dist_in CLONE UMASK LOG: a fresh clone of these sources at CLONE, at the
# commit, given to BUILDER where it is set, and dist in it by that user;
# the log is shown where it fails.
dist_in() {
  mkdir -p "$(dirname "$1")"
  # Cloned under umask 027, a hardened host's default: a clone's own modes
  # must not stop what its tests hand another user.
  (umask 027 && git clone -q --no-checkout "$top" "$1" && git -C "$1" checkout -q "$commit")
  # The pinned Zig: linked for this user; copied for BUILDER, who may not
  # reach it here (a checkout made under umask 027 is closed to others).
  if [[ -n ${BUILDER-} ]]; then
    cp -a "$top/tools/zig/node_modules" "$1/tools/zig/node_modules"
    chown -R "$BUILDER:$BUILDER" "$1"
  else
    ln -s "$top/tools/zig/node_modules" "$1/tools/zig/node_modules"
  fi
  echo "dist in $1 ($(stat -f -c %T "$1"), umask $2, user $(id -un "${BUILDER:-$EUID}"))"
  if ! (cd "$1" && umask "$2" && as_builder cmake --workflow --preset dist >"$3" 2>&1); then
    tail -40 "$3"
    echo "dist failed in $1"
    return 1
  fi
}
# second CLONE COPY: dist in CLONE, its artifacts copied to COPY; then dist
# again there with no release URL, with a file left in artifacts.partial
# as a run cut short leaves it, which must not ship; its formula checked.
second() {
  dist_in "$1" 077 "$(dirname "$1")/dist_1.log"
  cp -a "$1/build/dist/artifacts" "$2"
  local partial=$1/build/dist/artifacts.partial left=write-a-readme-0.1.9-Linux.tar.gz
  mkdir -p "$partial"
  cp "$2/SHA256SUMS" "$partial/$left"
  if [[ -n ${BUILDER-} ]]; then chown -R "$BUILDER:$BUILDER" "$partial"; fi
  if ! (cd "$1" && unset WRITE_A_README_RELEASE_URL && as_builder \
    cmake --workflow --preset dist >"$(dirname "$1")/dist_2.log" 2>&1); then
    tail -40 "$(dirname "$1")/dist_2.log"
    echo "FAIL dist with no release URL in $1, a file left in artifacts.partial"
    return 1
  fi
  if [[ -e $1/build/dist/artifacts/$left ]]; then
    echo "FAIL $left, left in artifacts.partial, shipped"
    return 1
  fi
  local said
  if ! said=$("$here/local_url.sh" "$1/build/dist/artifacts"); then
    echo "FAIL with no release URL: $said"
    return 1
  fi
  echo "ok   with no release URL, the release is made, and what artifacts.partial held is not: $said"
}
# by_packager FOLDER CLONE COPY: second CLONE COPY, CLONE in FOLDER, as a
# packager builds, not as root: by user 65534, given FOLDER (a tmpfs of its
# own), with a copy of root's Zig cache so that only our own code is built
# again. A .deb built so must still hold root's files
# (check_artifacts.cmake).
by_packager() {
  mkdir -p "$1/home/.cache"
  if [[ -d $HOME/.cache/zig ]]; then cp -a "$HOME/.cache/zig" "$1/home/.cache/"; fi
  chown -R 65534:65534 "$1"
  HOME=$1/home BUILDER=65534 second "$2" "$3"
}
export -f as_builder dist_in second by_packager
export here top scratch commit

dist_in "$scratch/first" 022 "$scratch/dist_0.log"
# The second on a tmpfs: its own, mounted at /mnt in a private mount
# namespace (where nothing else sees it), else a folder of /dev/shm.
other="$scratch/another file system"
mkdir "$other"
if ((EUID == 0)) && unshare -m true 2>/dev/null; then
  unshare -m bash -c 'set -e
    mount -t tmpfs -o mode=0700 tmpfs /mnt
    by_packager /mnt "/mnt/at another/depth" "$1/second"' by_packager "$scratch"
elif [[ $(stat -f -c %T /dev/shm 2>/dev/null) == tmpfs ]]; then
  shm=$(mktemp -d /dev/shm/build_twice.XXXXXX)
  trap 'rm -rf "$scratch" "$shm"' EXIT
  if ((EUID == 0)); then
    by_packager "$shm" "$shm/at another/depth" "$scratch/second"
  else
    echo "skip a build by another user: only root can be one"
    second "$shm/at another/depth" "$scratch/second"
  fi
else
  echo "skip another file system, and a build by another user: no mount namespace (unshare -m) and no tmpfs at /dev/shm"
  second "$other/at another/depth" "$scratch/second"
fi
first=$scratch/first/build/dist/artifacts
second=$scratch/second
cat "$first/SHA256SUMS"
"$here/compare_artifacts.sh" "$first" "$second"

cp -a "$first" "$scratch/changed"
deb=$(cd "$first" && ls ./*.deb)
deb=${deb#./}
printf '\377' | dd of="$scratch/changed/$deb" bs=1 seek=100 conv=notrunc status=none
if output=$("$here/compare_artifacts.sh" "$first" "$scratch/changed" 2>&1); then
  echo "FAIL the comparison took a .deb with one byte changed for the same"
  exit 1
elif ! grep -qx "differs: $deb" <<<"$output"; then
  echo "FAIL the comparison did not name the changed $deb:"
  echo "$output"
  exit 1
fi
echo "ok   the comparison names a .deb with one byte changed"
if output=$("$here/compare_artifacts.sh" "$first" "$scratch/first/build/dist/./artifacts" 2>&1) ||
  [[ $output != *"a build compared with itself"* ]]; then
  echo "FAIL the comparison took a folder compared with itself: $output"
  exit 1
fi
echo "ok   the comparison refuses a folder compared with itself"
