#!/usr/bin/env bash
# What the checks of a workflow's step share (sourced): the step's script
# read from its workflow, and the verdict on one case the step was run on.

# load_step WORKFLOW NAME: sets script to the `run: |` block of the step
# NAME in WORKFLOW, or exits 1 saying there is none.
load_step() {
  script=$("$(dirname "${BASH_SOURCE[0]}")/workflow_step.sh" "$1" "$2")
  if [[ -z $script ]]; then
    echo "FAIL: $1 has no step \"$2\" with a run block"
    exit 1
  fi
}

# verdict NAME EXPECTED STATUS OUTPUT: the step's run on the case NAME
# ended with STATUS and printed OUTPUT; EXPECTED is "accepted" or the words
# of the refusal. Prints one line; a wrong outcome sets failed=1.
# shellcheck disable=SC2034 # failed is the caller's
verdict() {
  local name=$1 expected=$2 status=$3 output=$4
  if [[ $expected == accepted ]]; then
    if ((status == 0)); then
      echo "accepted, as it must be: $name"
    else
      echo "FAIL: the step refused $name (exit status $status): $output"
      failed=1
    fi
  elif ((status == 0)); then
    echo "FAIL: the step accepted $name"
    failed=1
  elif [[ $output != *"$expected"* ]]; then
    echo "FAIL: the step refused $name without saying \"$expected\": $output"
    failed=1
  else
    echo "refused, exit status $status: $name"
  fi
}
