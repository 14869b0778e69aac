#!/usr/bin/env bash
# Start-to-exit cost of write_a_readme beside its lower limit (a plain C
# program making the same system calls) and the shell one-liner a user would
# type instead. Builds what it measures, installs nothing, prints one table.
#
#   bench/run.sh [--runs N]     N: timed runs per contender (default 300)
set -euo pipefail

usage() { echo "usage: bench/run.sh [--runs N]   (N: a whole number of runs, 1 to 1000000)" >&2; exit 2; }

runs=300
while (($# > 0)); do
  case "$1" in
    --runs)
      (($# >= 2)) || usage
      # hyperfine would loop forever on 0 runs, anything but digits is a
      # typo, and bash wraps numbers past 2^63: at most a million runs.
      [[ $2 =~ ^0*[0-9]{1,7}$ ]] && ((10#$2 >= 1 && 10#$2 <= 1000000)) || usage
      runs=$((10#$2))
      shift 2
      ;;
    -h | --help) sed -n '2,6p' "$0"; exit 0 ;;
    *) usage ;;
  esac
done

missing=()
for tool in cmake ninja cc c++ valgrind strace hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if ((${#missing[@]} > 0)); then
  echo "bench/run.sh needs: ${missing[*]}" >&2
  echo "on Debian: apt-get install cmake ninja-build g++ valgrind strace hyperfine time" >&2
  exit 1
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../tests/perf/counts.sh
source "$root/tests/perf/counts.sh"
out="$root/build/bench"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

build() {  # preset, folder
  cmake --preset "$1" -B "$out/$2" -DBUILD_TESTING=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF >/dev/null
  cmake --build "$out/$2" --target write_a_readme reference >/dev/null
}
echo "building release and static ..." >&2
build release release
build static static

action="$out/release/_examples/actions/write_a_readme/write_a_readme"
reference="$out/release/bench/reference"
action_static="$out/static/_examples/actions/write_a_readme/write_a_readme"
reference_static="$out/static/bench/reference"
shell_line="printf '# Readme' > README.md; echo 'i did something!' >&2"

names=(action reference sh action-fail action-static ref-static)
commands=("$action" "$reference" "/bin/sh -c \"$shell_line\"" "$action" "$action_static"
          "$reference_static")
baseline=(1 1 1 1 5 5)  # the index of the lower limit each is compared with

# A fresh directory for one measurement; the failure case gets README.md as
# a directory, which the action cannot open.
fresh() {  # contender index
  local dir
  dir=$(mktemp -d "$scratch/run-XXXXXX")
  [[ "${names[$1]}" == action-fail ]] && mkdir "$dir/README.md"
  echo "$dir"
}

argv() {  # contender index -> words of its command
  if [[ "${names[$1]}" == sh ]]; then
    printf '%s\n' /bin/sh -c "$shell_line"
  else
    printf '%s\n' "${commands[$1]}"
  fi
}

declare -A value
for i in "${!names[@]}"; do
  mapfile -t cmd < <(argv "$i")
  echo "measuring ${names[$i]} ..." >&2

  value[instructions,$i]=$(count_instructions "$(fresh "$i")" "$scratch/cg.$i" "${cmd[@]}")

  trace_system_calls "$(fresh "$i")" "$scratch/strace.$i" "${cmd[@]}"
  value[syscalls,$i]=$(count_system_calls "$scratch/strace.$i")
  libraries=$(libraries_opened "$scratch/strace.$i")
  value[libraries,$i]=$(grep -c . <<<"$libraries" || true)
  value[library_names,$i]=$(paste -sd, - <<<"${libraries:-none}")

  # Resident size moves with what the page cache holds; take the median.
  value[memory,$i]=$(for _ in $(seq 21); do
    dir=$(fresh "$i")
    { run_in "$dir" /usr/bin/time -f '%M' "${cmd[@]}" 2>&1 >/dev/null || true; } | tail -n 1
  done | sort -n | sed -n 11p)

  dir=$(fresh "$i")
  ignore=()
  [[ "${names[$i]}" == action-fail ]] && ignore=(--ignore-failure)
  (cd "$dir" && env -i PATH=/usr/bin:/bin hyperfine -N --style none --warmup 30 --runs "$runs" \
    "${ignore[@]}" --export-json "$scratch/time.$i.json" -- "${commands[$i]}" >/dev/null 2>&1)
  median=$(grep -o '"median": *[0-9.e-]*' "$scratch/time.$i.json" | head -n 1 | awk '{print $2}')
  value[wall,$i]=$(awk -v s="$median" 'BEGIN {printf "%.0f", s * 1e6}')

  binary="${cmd[0]}"
  value[size,$i]=$(stat -L -c %s "$(command -v "$binary")")
done

rows=(instructions syscalls memory wall size libraries)
declare -A label=([instructions]="user-space instructions" [syscalls]="system calls"
  [memory]="peak resident KiB" [wall]="wall time, median us" [size]="executable bytes"
  [libraries]="shared libraries loaded")

{
  printf 'metric'
  for i in "${!names[@]}"; do printf '\t%s\t×%s' "${names[$i]}" "${names[${baseline[$i]}]}"; done
  printf '\n'
  for row in "${rows[@]}"; do
    printf '%s' "${label[$row]}"
    for i in "${!names[@]}"; do
      v=${value[$row,$i]}
      b=${value[$row,${baseline[$i]}]}
      ratio=$(awk -v v="$v" -v b="$b" 'BEGIN {if (b > 0) printf "%.3f", v / b; else print "-"}')
      printf '\t%s\t%s' "$v" "$ratio"
    done
    printf '\n'
  done
} | column -t -s $'\t'

echo
for i in "${!names[@]}"; do echo "libraries of ${names[$i]}: ${value[library_names,$i]}"; done
echo
echo "$(uname -srm); $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'); $(date -u +%F)"
echo "compiler: $(c++ --version | head -n 1); C library: $(ldd --version | head -n 1 | sed 's/.*) //')"
