#!/usr/bin/env bash
# Prints the `run: |` block of the step named NAME in WORKFLOW, its
# indentation removed, so that a test runs a workflow's step as the workflow
# runs it (bash -e); prints nothing where no such step has a run block.
#   workflow_step.sh WORKFLOW NAME
set -euo pipefail
awk -v name="$2" '
  { line = $0; sub(/^ *- name: /, "", line) }
  $0 ~ /^ *- name: / && line == name {in_step = 1; next}
  in_step && /^ *- / {exit}
  in_step && /^ *run: \|$/ {match($0, /^ */); indent = RLENGTH + 2; in_run = 1; next}
  in_run {
    if ($0 != "" && substr($0, 1, indent) !~ /^ *$/) exit
    print substr($0, indent + 1)
  }' "$1"
