#!/usr/bin/env bash
# Two folders of release artifacts, which must hold the same files, byte for
# byte:
#   tests/dist/compare_artifacts.sh FIRST SECOND
# Names each file that one lacks or that differs, and shows how: with
# diffoscope where it is installed, or else by the archives' listings and
# the first differing bytes. Exits 1 on any difference, 2 where the two are
# one folder.
set -uo pipefail
first=$1
second=$2
if [[ $first -ef $second ]]; then
  echo "FAIL $first and $second are one folder: a build compared with itself shows nothing"
  exit 2
fi
files=$( (cd "$first" && ls -A) && (cd "$second" && ls -A))
different=0
for file in $(LC_ALL=C sort -u <<<"$files"); do
  if [[ ! -e $first/$file || ! -e $second/$file ]]; then
    echo "only in $([[ -e $first/$file ]] && echo "$first" || echo "$second"): $file"
    different=1
  elif ! cmp -s "$first/$file" "$second/$file"; then
    echo "differs: $file"
    different=1
    if command -v diffoscope >/dev/null; then
      diffoscope --text - "$first/$file" "$second/$file" | head -200
    else
      case $file in
        *.tar.gz)
          diff <(tar -tvzf "$first/$file") <(tar -tvzf "$second/$file")
          unpacked=$(mktemp -d)
          mkdir "$unpacked/1" "$unpacked/2"
          tar -xzf "$first/$file" -C "$unpacked/1"
          tar -xzf "$second/$file" -C "$unpacked/2"
          diff -r -q "$unpacked/1" "$unpacked/2" | sed "s|$unpacked/[12]/||g"
          rm -rf "$unpacked"
          ;;
        *.deb) diff <(ar tv "$first/$file"; dpkg-deb -c "$first/$file") \
          <(ar tv "$second/$file"; dpkg-deb -c "$second/$file") ;;
        *) diff "$first/$file" "$second/$file" ;;
      esac
      cmp "$first/$file" "$second/$file"
    fi
  fi
done
if ((different)); then
  echo "$first and $second differ"
  exit 1
fi
echo "$first and $second hold the same $(wc -w <<<"$files" | awk '{print $1 / 2}') files"
