#!/usr/bin/env bash
# Whether the contributor's guide stays one read in minutes: at most
# MAX_CHARS characters, and a layout within its first LAYOUT_LINES lines
# that names every folder under TESTS_DIR (as `tests/<folder>`). Each fault
# is printed, and the check fails.
#   check_guide.sh GUIDE TESTS_DIR [MAX_CHARS [LAYOUT_LINES]]
set -euo pipefail
if (($# < 2 || $# > 4)); then
  echo "usage: check_guide.sh GUIDE TESTS_DIR [MAX_CHARS [LAYOUT_LINES]]" >&2
  exit 2
fi
guide=$1
tests_dir=$2
max_chars=${3:-15000}
layout_lines=${4:-150}
if [[ ! -f $guide || ! -r $guide ]]; then
  printf 'FAIL: %s cannot be read\n' "$guide"
  exit 1
fi
if [[ ! -d $tests_dir ]]; then
  printf 'FAIL: %s is not a folder\n' "$tests_dir"
  exit 1
fi
faults=0
chars=$(LC_ALL=C.UTF-8 wc -m <"$guide")
if ((chars > max_chars)); then
  printf 'FAIL: %s holds %d characters, more than %d\n' "$guide" "$chars" "$max_chars"
  faults=$((faults + 1))
fi
head=$(head -n "$layout_lines" -- "$guide")
folders=0
for folder in "$tests_dir"/*/; do
  [[ -d $folder ]] || continue
  name=$(basename -- "$folder")
  folders=$((folders + 1))
  if [[ $head != *"\`tests/$name\`"* ]]; then
    printf 'FAIL: %s does not name tests/%s in its first %d lines\n' "$guide" "$name" "$layout_lines"
    faults=$((faults + 1))
  fi
done
if ((faults > 0)); then
  exit 1
fi
printf '%s: %d characters, at most %d; its first %d lines name all %d folders under %s\n' \
  "$guide" "$chars" "$max_chars" "$layout_lines" "$folders" "$tests_dir"
