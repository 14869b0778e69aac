#!/usr/bin/env bash
# The release built twice from this commit, in two fresh clones at different
# paths, at different times and under different umasks, with one release
# URL; the two folders of artifacts must be the same, byte for byte:
#   tests/dist/build_twice.sh
# The pinned Zig of these sources is lent to both clones (and its cache is
# shared), so only our own code is built again. Then the comparison's own
# test: a copy with one byte changed must be told apart, by name.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
version=$(sed -n -E 's/^  VERSION ([0-9.]+)$/\1/p' "$top/CMakeLists.txt")
export WRITE_A_README_RELEASE_URL=https://example.org/releases/download/v$version

clones=("$scratch/first" "$scratch/second/at/another/depth")
umasks=(022 077)
for i in 0 1; do
  clone=${clones[i]}
  mkdir -p "$(dirname "$clone")"
  git clone -q "$top" "$clone"
  ln -s "$top/tools/zig/node_modules" "$clone/tools/zig/node_modules"
  echo "dist in $clone (umask ${umasks[i]})"
  if ! (cd "$clone" && umask "${umasks[i]}" &&
    cmake --workflow --preset dist >"$scratch/dist_$i.log" 2>&1); then
    tail -40 "$scratch/dist_$i.log"
    echo "dist failed in $clone"
    exit 1
  fi
done
first=${clones[0]}/build/dist/artifacts
second=${clones[1]}/build/dist/artifacts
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
