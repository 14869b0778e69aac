#!/usr/bin/env bash
# The start-up promise, as counts that repeat to the unit: instructions under
# callgrind, system calls and shared libraries under strace. Not a timed
# test: no figure here depends on how busy the machine is.
#
#   startup_cost.sh cost ACTION REFERENCE MAX_RATIO
#     fails when ACTION executes more than MAX_RATIO times the instructions
#     of REFERENCE (its plain C lower limit), makes more system calls than
#     REFERENCE, or loads a shared library beyond the C library
#   startup_cost.sh loads-only-libc READELF ACTION FULLY_STATIC
#     fails when ACTION (an ELF file) needs a shared library beyond the C
#     library and the loader, or any at all when FULLY_STATIC is ON
#
# Each failure is a line "FAIL: ...". Prints "skipped: ..." and exits 0
# when a tool it needs is missing: CTest reads that line as a skip.
set -euo pipefail

skip() { echo "skipped: $*"; exit 0; }
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
need() { command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed"; }

# shellcheck source=counts.sh
source "$(dirname "${BASH_SOURCE[0]}")/counts.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fresh() { mktemp -d "$scratch/run-XXXXXX"; }  # each program runs in a new directory

case "${1:-}" in
  cost)
    action=$(absolute "$2") reference=$(absolute "$3") max_ratio=$4
    need valgrind
    need strace
    action_instructions=$(count_instructions "$(fresh)" "$scratch/callgrind.action" "$action")
    reference_instructions=$(count_instructions "$(fresh)" "$scratch/callgrind.reference" \
      "$reference")
    [[ -n $action_instructions && -n $reference_instructions ]] || {
      echo "callgrind counted nothing"; exit 1; }
    trace_system_calls "$(fresh)" "$scratch/strace.action" "$action"
    trace_system_calls "$(fresh)" "$scratch/strace.reference" "$reference"
    action_calls=$(count_system_calls "$scratch/strace.action")
    reference_calls=$(count_system_calls "$scratch/strace.reference")
    libraries=$(libraries_opened "$scratch/strace.action" | beyond_c_library | paste -sd, -)
    ratio=$(awk -v a="$action_instructions" -v r="$reference_instructions" \
      'BEGIN {printf "%.4f", a / r}')
    echo "instructions: action $action_instructions, reference $reference_instructions," \
      "ratio $ratio (at most $max_ratio)"
    echo "system calls: action $action_calls, reference $reference_calls"
    echo "libraries beyond the C library: ${libraries:-none}"
    status=0
    if awk -v r="$ratio" -v m="$max_ratio" 'BEGIN {exit !(r > m)}'; then
      echo "FAIL: the action's start costs more than $max_ratio times the reference's"; status=1
    fi
    if ((action_calls > reference_calls)); then
      echo "FAIL: the action makes more system calls than the reference"; status=1
    fi
    if [[ -n $libraries ]]; then
      echo "FAIL: the action loads $libraries"; status=1
    fi
    exit $status
    ;;
  loads-only-libc)
    readelf=$2 action=$3 fully_static=$4
    needed=$("$readelf" --dynamic "$action" | sed -n -E 's/.*Shared library: \[([^]]+)\].*/\1/p')
    if [[ $fully_static == ON ]]; then
      unexpected=$needed
    else
      unexpected=$(beyond_c_library <<<"$needed")
    fi
    if [[ -n $unexpected ]]; then
      echo "FAIL: the action loads more than the C library: $(paste -sd, - <<<"$unexpected")"
      exit 1
    fi
    echo "loads: $(paste -sd, - <<<"${needed:-nothing}")"
    ;;
  *)
    sed -n '2,15p' "$0" >&2
    exit 2
    ;;
esac
