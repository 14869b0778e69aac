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
# our own code is built again. Then the comparison's own test: a copy with
# one byte changed must be told apart, by name.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
version=$(sed -n -E 's/^  VERSION ([0-9.]+)$/\1/p' "$top/CMakeLists.txt")
export WRITE_A_README_RELEASE_URL=https://example.org/releases/download/v$version
# Both clones hold this commit, whatever is committed here meanwhile.
commit=$(git -C "$top" rev-parse HEAD)

# dist_in CLONE UMASK LOG: a fresh clone of these sources at CLONE, at the
# commit, and dist in it; the log is shown where it fails.
dist_in() {
  mkdir -p "$(dirname "$1")"
  # Cloned under umask 027, a hardened host's default: a clone's own modes
  # must not stop what its tests hand another user.
  (umask 027 && git clone -q --no-checkout "$top" "$1" && git -C "$1" checkout -q "$commit")
  ln -s "$top/tools/zig/node_modules" "$1/tools/zig/node_modules"
  echo "dist in $1 ($(stat -f -c %T "$1"), umask $2)"
  if ! (cd "$1" && umask "$2" && cmake --workflow --preset dist >"$3" 2>&1); then
    tail -40 "$3"
    echo "dist failed in $1"
    return 1
  fi
}
# second CLONE: dist in CLONE, its artifacts copied to $scratch/second;
# then dist again there with no release URL, its formula checked.
second() {
  dist_in "$1" 077 "$scratch/dist_1.log"
  cp -a "$1/build/dist/artifacts" "$scratch/second"
  if ! (cd "$1" && unset WRITE_A_README_RELEASE_URL &&
    cmake --workflow --preset dist >"$scratch/dist_2.log" 2>&1); then
    tail -40 "$scratch/dist_2.log"
    echo "FAIL dist with no release URL in $1"
    return 1
  fi
  local said
  if ! said=$("$here/local_url.sh" "$1/build/dist/artifacts"); then
    echo "FAIL with no release URL: $said"
    return 1
  fi
  echo "ok   with no release URL, the release is made: $said"
}
export -f dist_in second
export here top scratch commit

dist_in "$scratch/first" 022 "$scratch/dist_0.log"
other="$scratch/another file system"
mkdir "$other"
if unshare -m true 2>/dev/null; then
  unshare -m bash -c 'set -e; mount -t tmpfs -o mode=0700 tmpfs "$1"; second "$1/at another/depth"' \
    second "$other"
elif [[ $(stat -f -c %T /dev/shm 2>/dev/null) == tmpfs ]]; then
  shm=$(mktemp -d /dev/shm/build_twice.XXXXXX)
  trap 'rm -rf "$scratch" "$shm"' EXIT
  second "$shm/at another/depth"
else
  echo "skip another file system: no mount namespace (unshare -m) and no tmpfs at /dev/shm"
  second "$other/at another/depth"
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
