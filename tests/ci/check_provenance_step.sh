#!/usr/bin/env bash
# The release's publish-job check of every file against the attestation's
# bundle, run as the workflow runs it: the step "Check every file's
# provenance as a user will" is read from WORKFLOW and run by bash -e in a
# scratch folder holding `artifacts/` and `provenance/`, with a stand-in
# `gh` first on PATH (the signature itself needs a bundle signed for a real
# run; gh's own checks are its own). The step must refuse a provenance
# download that is not the one bundle, fail where gh fails for any file,
# and otherwise ask gh, for every file, for the very checks that README's
# "Checking a download" gives a user: the same flags, with the repository,
# the workflow and the tag filled in.
#   check_provenance_step.sh WORKFLOW README SCRATCH
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
workflow=$1
readme=$2
scratch=$3
step="Check every file's provenance as a user will"
# shellcheck source-path=SCRIPTDIR source=step_case.sh
source "$here/step_case.sh"
load_step "$workflow" "$step"
# The flags of the README's first gh attestation verify command, one a line.
readme_flags=$(awk '/^    gh attestation verify /{on = 1} on {print} on && !/\\$/ {exit}' "$readme" |
  grep -o -- '--[a-z-]*' | sort)
if [[ -z $readme_flags ]]; then
  echo "FAIL: $readme gives no gh attestation verify command"
  exit 1
fi

tag=v1.2.3
repo=owner/name
bundle=provenance/write-a-readme-1.2.3.sigstore.json
# A release of two files and its bundle, and a gh that notes each call,
# failing for the file named in $gh_fails.
lay_out() {
  rm -rf "$scratch"
  mkdir -p "$scratch/artifacts" "$scratch/provenance" "$scratch/bin"
  printf 'one' >"$scratch/artifacts/a.deb"
  printf 'two' >"$scratch/artifacts/SHA256SUMS"
  printf '{}' >"$scratch/$bundle"
  cat >"$scratch/bin/gh" <<'GH'
#!/usr/bin/env bash
printf '%s\n' "$*" >>"$GH_CALLS"
[[ $3 != "$GH_FAILS" ]]
GH
  chmod +x "$scratch/bin/gh"
  : >"$scratch/calls"
}

failed=0
# judge NAME EXPECTED [GH_FAILS]: EXPECTED is "accepted" or the words of
# the refusal.
judge() {
  local name=$1 expected=$2 status=0 output
  output=$(cd "$scratch" && PATH="$scratch/bin:$PATH" GH_CALLS="$scratch/calls" GH_FAILS="${3:-}" \
    GH_REPO=$repo TAG=$tag bash -e -c "$script" 2>&1) || status=$?
  if [[ $expected == accepted ]]; then
    if ((status != 0)); then
      echo "FAIL: the step refused $name (exit status $status): $output"
      failed=1
      return
    fi
    local file flags wanted
    wanted="attestation verify artifacts/FILE --bundle $bundle --repo $repo"
    wanted+=" --signer-workflow $repo/.github/workflows/release.yml --source-ref refs/tags/$tag"
    for file in a.deb SHA256SUMS; do
      if ! grep -qxF -- "${wanted/FILE/$file} --deny-self-hosted-runners" "$scratch/calls"; then
        echo "FAIL: the step did not ask gh for every check on $file; it asked: $(<"$scratch/calls")"
        failed=1
        return
      fi
      flags=$(grep -F "artifacts/$file " "$scratch/calls" | grep -o -- '--[a-z-]*' | sort)
      if [[ $flags != "$readme_flags" ]]; then
        echo "FAIL: the step checks $file with $(echo "$flags" | tr '\n' ' '), the README with $(echo "$readme_flags" | tr '\n' ' ')"
        failed=1
        return
      fi
    done
    echo "accepted, as it must be, each file checked as the README says: $name"
  else
    verdict "$name" "$expected" "$status" "$output"
  fi
}

not_one="the provenance download is not the one bundle"
lay_out
judge "the release and its bundle" accepted
lay_out
judge "gh failing for one file" "" artifacts/SHA256SUMS
lay_out
rm "$scratch/$bundle"
judge "no bundle" "$not_one"
lay_out
printf 'more' >"$scratch/provenance/extra.json"
judge "a file beside the bundle" "$not_one"
lay_out
mv "$scratch/$bundle" "$scratch/elsewhere.json"
ln -s ../elsewhere.json "$scratch/$bundle"
judge "the bundle a symbolic link" "$not_one"
lay_out
printf 'more' >"$scratch/provenance/odd"$'\n'"name"
judge "a name holding a line feed beside the bundle, shown escaped" "  \$'odd\\nname'"
rm -rf "$scratch"
exit "$failed"
