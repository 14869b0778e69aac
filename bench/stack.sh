#!/usr/bin/env bash
# The smallest stack on which every run of the action succeeds, for the
# success path and the failure path (README.md a directory), scanned in
# 1 KiB steps with the address-space layout fixed (setarch -R) and several
# runs a size: a size counts only if every run at it, and at every larger
# size scanned, ran to its end.
#
#   bench/stack.sh [ACTION] [--runs N] [--env-bytes B] [--bind-now]
#     ACTION: the executable (default build/release's); N: runs a size
#     (default 3); B: bytes added to the environment (a login shell has a
#     few thousand); --bind-now: LD_BIND_NOW=1, as a -z now link binds.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
action=$root/build/release/_examples/actions/write_a_readme/write_a_readme
runs=3 env_bytes=0 bind_now=""
while (($# > 0)); do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --env-bytes) env_bytes=$2; shift 2 ;;
    --bind-now) bind_now="LD_BIND_NOW=1"; shift ;;
    -h | --help) sed -n '2,11p' "$0"; exit 0 ;;
    *) action=$1; shift ;;
  esac
done
for tool in setarch prlimit; do
  command -v "$tool" >/dev/null 2>&1 || { echo "bench/stack.sh needs $tool (util-linux)" >&2; exit 1; }
done
[[ -x $action ]] || { echo "no executable at $action: cmake --workflow --preset run" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
padding=$(head -c "$env_bytes" /dev/zero | tr '\0' p)

# One run on KIB of stack: succeeds when the path ran to its end.
runs_on() {  # kib failing
  local dir status
  dir=$(mktemp -d "$scratch/run-XXXXXX")
  [[ $2 == yes ]] && mkdir "$dir/README.md"
  status=0
  (cd "$dir" && env -i PATH=/usr/bin:/bin PADDING="$padding" $bind_now \
    prlimit --stack=$(($1 * 1024)) setarch "$(uname -m)" -R "$action" >/dev/null 2>"$dir/err") \
    2>/dev/null || status=$?  # the shell's own word of a crash, too
  if [[ $2 == yes ]]; then
    ((status == 2)) && grep -q '^panic: ' "$dir/err"
  else
    ((status == 0))
  fi
}

# Downwards from 64 KiB: the smallest size above which nothing failed.
smallest() {  # failing
  local kib run smallest=64
  for ((kib = 64; kib >= 1; kib--)); do
    for ((run = 0; run < runs; run++)); do
      runs_on "$kib" "$1" || { echo "$smallest"; return; }
    done
    smallest=$kib
  done
  echo "$smallest"
}

echo "success: $(smallest no) KiB, failure: $(smallest yes) KiB ($runs runs a size," \
  "${env_bytes} bytes more environment${bind_now:+, $bind_now})"
