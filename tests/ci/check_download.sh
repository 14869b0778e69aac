#!/usr/bin/env bash
# The release workflow's check of what its publish job downloaded, run as
# the workflow runs it: the step "Check the files are those the build made"
# is read from WORKFLOW and run by bash in a scratch folder holding
# `artifacts/`, with SUMS set as the build job hands it over. Each case is
# a download the step must accept, or refuse with its words; one is run by
# user 65534, where this runs as root.
#   check_download.sh WORKFLOW SCRATCH
set -euo pipefail
workflow=$1
scratch=$2

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=step_case.sh
source "$here/step_case.sh"
load_step "$workflow" "Check the files are those the build made"

rm -rf "$scratch"
mkdir -p "$scratch"
# A release of two files in FOLDER/artifacts (the scratch, unless given),
# and the digest of its SHA256SUMS.
lay_out() {
  local at=${1:-$scratch}
  rm -rf "$at/artifacts"
  mkdir "$at/artifacts"
  printf 'one' >"$at/artifacts/a.deb"
  printf 'two' >"$at/artifacts/b.tar.gz"
  (cd "$at/artifacts" && sha256sum a.deb b.tar.gz >SHA256SUMS)
  sums=$(sha256sum "$at/artifacts/SHA256SUMS" | cut -d ' ' -f 1)
}
resum() { (cd "$scratch/artifacts" && sha256sum a.deb b.tar.gz >SHA256SUMS); }

failed=0
# judge NAME EXPECTED [FOLDER [USER]]: the step run in FOLDER (the scratch,
# unless given), as USER where one is given; EXPECTED is "accepted" or the
# words of the refusal.
judge() {
  local name=$1 expected=$2 at=${3:-$scratch} status=0 output
  local as=()
  if (($# > 3)); then as=(setpriv --reuid="$4" --regid="$4" --clear-groups); fi
  output=$(cd "$at" && SUMS=$sums "${as[@]}" bash -e -c "$script" 2>&1) || status=$?
  verdict "$name" "$expected" "$status" "$output"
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

# What is no regular file at the download's top, each named in the
# refusal as bash quotes it.
refusal="not a regular file at its top named by one line"
lay_out
ln -s /etc/hostname "$scratch/artifacts/extra-link"
judge "an unlisted link (extra-link -> /etc/hostname)" "$refusal:
  extra-link"
lay_out
mkdir "$scratch/artifacts/empty"
judge "an empty folder" "$refusal:
  empty"
lay_out
mkfifo "$scratch/artifacts/fifo"
judge "a FIFO" "$refusal:
  fifo"
lay_out
mkdir "$scratch/artifacts/sub"
printf 'extra' >"$scratch/artifacts/sub/extra.sh"
judge "a file in a subfolder SHA256SUMS does not name (sub/extra.sh)" "$refusal:
  sub
  sub/extra.sh"
lay_out
mv "$scratch/artifacts/b.tar.gz" "$scratch/artifacts/b.real"
ln -s b.real "$scratch/artifacts/b.tar.gz"
sums_of_link=$(cd "$scratch/artifacts" && sha256sum a.deb b.tar.gz b.real)
printf '%s\n' "$sums_of_link" >"$scratch/artifacts/SHA256SUMS"
sums=$(sha256sum "$scratch/artifacts/SHA256SUMS" | cut -d ' ' -f 1)
judge "a listed file that is a link to another listed one" "$refusal:
  b.tar.gz"
lay_out
printf 'three' >"$scratch/artifacts/c"$'\n'"d"
judge "a name holding a line feed" "$refusal:
  \$'c\\nd'"
# As an unprivileged user, who cannot list a folder of mode 0111: the
# listed files replaced by links into one, beside a file whose name, a
# line feed within, reads as both: find's error must not be lost, nor the
# name taken for two.
if ((EUID == 0)); then
  unprivileged=$scratch/unprivileged
  mkdir "$unprivileged"
  lay_out "$unprivileged"
  hidden=$unprivileged/artifacts/hidden
  mkdir "$hidden"
  mv "$unprivileged/artifacts/a.deb" "$unprivileged/artifacts/b.tar.gz" "$hidden/"
  ln -s hidden/a.deb "$unprivileged/artifacts/a.deb"
  ln -s hidden/b.tar.gz "$unprivileged/artifacts/b.tar.gz"
  printf 'three' >"$unprivileged/artifacts/a.deb"$'\n'"b.tar.gz"
  chown -R 65534:65534 "$unprivileged"
  chmod 0111 "$hidden"
  judge "as user 65534, links into a folder of mode 0111 and a name holding a line feed" \
    "find could not list every entry" "$unprivileged" 65534
else
  echo "skip links into a folder of mode 0111, as an unprivileged user: only root can be one"
fi
rm -rf "$scratch"
exit "$failed"
