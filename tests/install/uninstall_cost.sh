#!/usr/bin/env bash
# The uninstall's cost in a record line's length, as counts that repeat to
# the unit: the shell's instructions under callgrind (its children, sort
# and the like, are not counted), not a timed test.
#
#   uninstall_cost.sh UNINSTALL LENGTH MAX_RATIO [SCRIPT]
#     uninstalls, with `sh SCRIPT RECORD` (SCRIPT is UNINSTALL unless
#     given; UNINSTALL --identity writes the record's identities), a record whose file line and
#     folder line each name a path of LENGTH bytes, then of twice that, and
#     fails when the second run executes more than MAX_RATIO times the
#     instructions of the first (a cost linear in the length gives less
#     than 2, one that grows with its square nears 4), or when either run
#     did not finish, leaving its record
#
# Each failure is a line "FAIL: ...". Prints "skipped: ..." and exits 0
# where valgrind is missing or cannot run the shell: CTest reads that line
# as a skip.
set -euo pipefail

skip() { echo "skipped: $*"; exit 0; }

# shellcheck source-path=SCRIPTDIR source=../perf/counts.sh
source "$(dirname "${BASH_SOURCE[0]}")/../perf/counts.sh"

absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
uninstall=$(absolute "$1") length=$2 max_ratio=$3 script=$(absolute "${4:-$1}")
command -v valgrind >/dev/null 2>&1 || skip "valgrind is not installed"
valgrind --tool=none sh -c : >/dev/null 2>&1 || skip "valgrind cannot run sh here"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The instructions of one uninstall of a record naming, below a folder of
# its own, a file and a folder of names $1 bytes long, both gone: every
# cut of the line is made, and the run ends with nothing left to do.
count_for() {
  local run=$scratch/run-$1 name
  mkdir -p "$run/destination"
  name=$(head -c "$1" /dev/zero | tr '\0' a)
  : >"$run/gone"
  local folder_id file_id gone_id
  folder_id=$(sh "$uninstall" --identity "$run/destination")
  file_id=$(sh "$uninstall" --identity "$run/gone")
  gone_id=$(sh "$uninstall" --identity "$run")
  rm -f -- "$run/gone"
  printf 'destination %s\nfile %s %s %s\nfolder %s %s %s\n' "$run/destination" \
    "$file_id" "$folder_id" "$run/destination/f$name" \
    "$gone_id" "$folder_id" "$run/destination/d$name" >"$run/record"
  count_instructions "$run" "$scratch/callgrind.$1" sh "$script" "$run/record"
  if [[ -e $run/record ]]; then
    echo "FAIL: the uninstall of a $1-byte line did not finish: its record is left"
    exit 1
  fi
}

short=$(count_for "$length")
long=$(count_for $((2 * length)))
[[ -n $short && -n $long ]] || { echo "callgrind counted nothing"; exit 1; }
ratio=$(awk -v l="$long" -v s="$short" 'BEGIN {printf "%.4f", l / s}')
echo "instructions: $length bytes $short, $((2 * length)) bytes $long," \
  "ratio $ratio (at most $max_ratio)"
if awk -v r="$ratio" -v m="$max_ratio" 'BEGIN {exit !(r > m)}'; then
  echo "FAIL: the uninstall's cost grows faster than its record line's length"
  exit 1
fi
