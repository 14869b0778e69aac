#!/usr/bin/env bash
# The start-up promise, as counts that repeat to the unit: instructions under
# callgrind, system calls and shared libraries under strace. Not a timed
# test: no figure here depends on how busy the machine is.
#
#   startup_cost.sh cost ACTION REFERENCE MAX_RATIO
#     fails when ACTION executes more than MAX_RATIO times the instructions
#     of REFERENCE (its plain C lower limit), makes more system calls than
#     REFERENCE, or loads a shared library beyond the C library
#   startup_cost.sh no-exceptions ACTION
#     fails when ACTION contains the C++ runtime's exception machinery,
#     whose emergency pool allocates at every start
#   startup_cost.sh skip REASON
#     where the counts cannot be taken at all
#
# Exits 77 (skipped) with the reason when a tool it needs is missing.
set -euo pipefail

skip() { echo "skipped: $*"; exit 77; }
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
need() { command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed"; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Each program runs in a fresh directory with the same small environment:
# the loader's work grows with the environment's size.
run_in_fresh() {  # output-file command...
  local dir
  dir=$(mktemp -d "$scratch/run-XXXXXX")
  (cd "$dir" && env -i PATH=/usr/bin:/bin "$@" >/dev/null 2>&1) || true
}

instructions() {
  run_in_fresh valgrind --tool=callgrind --callgrind-out-file="$scratch/callgrind.$2" "$1"
  awk '/^(summary|totals):/ {print $2; exit}' "$scratch/callgrind.$2"
}

traced() { run_in_fresh strace -f -o "$scratch/strace.$2" "$1"; }
system_calls() { grep -c -v -E '^[0-9]+ +(\+\+\+|---)' "$scratch/strace.$1"; }
# Shared objects opened with success, less the C library and the loader.
other_libraries() {
  { grep -E 'open(at)?\(.*\.so[."]' "$scratch/strace.$1" | grep -v -E '= -1|ld\.so\.cache' |
    sed -E 's/.*"([^"]*)".*/\1/; s|.*/||' | grep -v -E '^(libc\.so|ld-linux)' || true; } |
    sort -u | paste -sd, -
}

case "${1:-}" in
  cost)
    action=$(absolute "$2") reference=$(absolute "$3") max_ratio=$4
    need valgrind
    need strace
    action_instructions=$(instructions "$action" action)
    reference_instructions=$(instructions "$reference" reference)
    [[ -n $action_instructions && -n $reference_instructions ]] || {
      echo "callgrind counted nothing"; exit 1; }
    traced "$action" action
    traced "$reference" reference
    action_calls=$(system_calls action)
    reference_calls=$(system_calls reference)
    libraries=$(other_libraries action)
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
  skip)
    skip "$2"
    ;;
  no-exceptions)
    need nm
    # Mach-O names carry one more leading underscore.
    if found=$(nm "$2" | grep -E ' _?_(_cxa_throw|_cxa_allocate_exception)$'); then
      echo "FAIL: the action contains the exception machinery:"
      echo "$found"
      exit 1
    fi
    echo "no exception machinery in $2"
    ;;
  *)
    sed -n '2,18p' "$0" >&2
    exit 2
    ;;
esac
