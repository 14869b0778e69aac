#!/usr/bin/env bash
# The release workflow's check of what its publish job downloaded, run as
# the workflow runs it: the step "Check the files are those the build made"
# is read from WORKFLOW and run by bash in a scratch folder holding
# `artifacts/`, with SUMS set as the build job hands it over. Each case is
# a download the step must accept, or refuse with its words.
#   check_download.sh WORKFLOW SCRATCH
set -euo pipefail
workflow=$1
scratch=$2

# The step's `run: |` block, its indentation removed.
script=$(awk '
  /^ *- name: Check the files are those the build made$/ {in_step = 1; next}
  in_step && /^ *- / {exit}
  in_step && /^ *run: \|$/ {match($0, /^ */); indent = RLENGTH + 2; in_run = 1; next}
  in_run {
    if ($0 != "" && substr($0, 1, indent) !~ /^ *$/) exit
    print substr($0, indent + 1)
  }' "$workflow")
if [[ -z $script ]]; then
  echo "FAIL: $workflow has no step \"Check the files are those the build made\" with a run block"
  exit 1
fi

rm -rf "$scratch"
mkdir -p "$scratch"
# A release of two files, and the digest of its SHA256SUMS.
lay_out() {
  rm -rf "$scratch/artifacts"
  mkdir "$scratch/artifacts"
  printf 'one' >"$scratch/artifacts/a.deb"
  printf 'two' >"$scratch/artifacts/b.tar.gz"
  (cd "$scratch/artifacts" && sha256sum a.deb b.tar.gz >SHA256SUMS)
  sums=$(sha256sum "$scratch/artifacts/SHA256SUMS" | cut -d ' ' -f 1)
}
resum() { (cd "$scratch/artifacts" && sha256sum a.deb b.tar.gz >SHA256SUMS); }

failed=0
# case name, expected: "accepted" or the words of the refusal.
judge() {
  local name=$1 expected=$2 status=0 output
  output=$(cd "$scratch" && SUMS=$sums bash -e -c "$script" 2>&1) || status=$?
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

lay_out
judge "the files the build made" accepted
lay_out
printf 'three' >"$scratch/artifacts/b.tar.gz"
judge "a file changed" "b.tar.gz: FAILED"
lay_out
printf 'three' >"$scratch/artifacts/b.tar.gz"
resum
judge "a file changed with SHA256SUMS made again for it" "SHA256SUMS: FAILED"
lay_out
printf 'extra' >"$scratch/artifacts/c.sh"
judge "a file that SHA256SUMS does not name" "not those SHA256SUMS names"
lay_out
sums=""
judge "no digest from the build job" "no digest of SHA256SUMS"
rm -rf "$scratch"
exit "$failed"
