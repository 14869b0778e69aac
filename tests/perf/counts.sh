# shellcheck shell=bash
# The start-up counts as the perf check (tests/perf/startup_cost.sh) and the
# benchmark (bench/run.sh) take them. Both source this file, so that both
# count alike.

# Runs a command in DIR with the same small environment every time: the
# loader's start-up work grows with the environment's size.
run_in() {  # dir command...
  local dir=$1
  shift
  (cd "$dir" && env -i PATH=/usr/bin:/bin "$@")
}

# The user-space instructions of a whole run, counted by callgrind.
count_instructions() {  # dir callgrind-out-file command...
  local dir=$1 out=$2
  shift 2
  run_in "$dir" valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>&1 || true
  awk '/^(summary|totals):/ {print $2; exit}' "$out"
}

# Writes an strace log of a whole run, its children included.
trace_system_calls() {  # dir log command...
  local dir=$1 log=$2
  shift 2
  run_in "$dir" strace -f -o "$log" "$@" >/dev/null 2>&1 || true
}

# The system calls in such a log, less its lines for exits and signals.
count_system_calls() { grep -c -v -E '^[0-9]+ +(\+\+\+|---)' "$1"; }

# The shared objects a logged run opened, by file name, one a line.
libraries_opened() {
  { grep -E 'open(at)?\(.*\.so[."]' "$1" | grep -v -E '= -1|ld\.so\.cache' |
    sed -E 's/.*"([^"]*)".*/\1/; s|.*/||' || true; } | sort -u
}

# Reads file names, one a line, and keeps those beyond the C library and the
# dynamic loader, which are all a program must load.
beyond_c_library() { grep -v -E '^(libc\.so|ld-linux)' || true; }
