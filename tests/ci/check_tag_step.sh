#!/usr/bin/env bash
# The release workflow's check, after dist, that the files carry the tag's
# plain version, run as the workflow runs it: the step "Check that the
# files carry the tag's plain version" is read from WORKFLOW and run by
# bash -e in a scratch folder holding what dist left in
# build/dist/artifacts, with TAG set as the tag push sets it. Each case is
# an outcome of dist the step must accept, or refuse with its words.
#   check_tag_step.sh WORKFLOW SCRATCH VERSION
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
workflow=$1
scratch=$2
version=$3
step="Check that the files carry the tag's plain version"
# shellcheck source-path=SCRIPTDIR source=step_case.sh
source "$here/step_case.sh"
load_step "$workflow" "$step"

# lay_out NAME...: build/dist/artifacts holding the files NAME... as dist
# names them, SHA256SUMS among them.
lay_out() {
  rm -rf "$scratch"
  mkdir -p "$scratch/build/dist/artifacts"
  local name
  for name in "$@"; do
    printf '%s' "$name" >"$scratch/build/dist/artifacts/$name"
  done
}
# release_of VERSION: the names of the files dist makes for VERSION.
release_of() {
  echo "write-a-readme_$1_amd64.deb write-a-readme-$1-Linux.tar.gz" \
    "write-a-readme-$1-macos-arm64.tar.gz write-a-readme-$1.tar.gz write-a-readme.rb SHA256SUMS"
}

failed=0
# judge NAME TAG EXPECTED: EXPECTED is "accepted" or the words of the refusal.
judge() {
  local name=$1 tag=$2 expected=$3 status=0 output
  output=$(cd "$scratch" && TAG=$tag bash -e -c "$script" 2>&1) || status=$?
  verdict "$name" "$expected" "$status" "$output"
}

missing="dist made no build/dist/artifacts/write-a-readme-$version.tar.gz"
# shellcheck disable=SC2046 # each name is one word
lay_out $(release_of "$version")
judge "the tag's own release" "v$version" accepted
# shellcheck disable=SC2046
lay_out $(release_of "$version+175.g0123456789ab")
judge "a release with build metadata, dist's for a tag with Unreleased entries" "v$version" "$missing"
lay_out
judge "no files at all" "v$version" "$missing"
# shellcheck disable=SC2046
lay_out $(release_of "$version")
rm "$scratch/build/dist/artifacts/write-a-readme-$version.tar.gz"
mkdir "$scratch/build/dist/artifacts/write-a-readme-$version.tar.gz"
judge "a folder in the sources tarball's place" "v$version" "$missing"
rm -rf "$scratch"
exit "$failed"
