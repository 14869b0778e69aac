#!/usr/bin/env bash
# Whether the formula of a folder of artifacts, where its url is a file://
# one (dist's with no release URL), reaches the sources tarball beside it:
#   tests/dist/local_url.sh ARTIFACTS
# Exits 0 when it does, 1 when it reaches nothing or other bytes, 2 when
# the url is not local; says which.
set -uo pipefail
artifacts=$1
url=$(sed -n -E 's/^  url "(.*)"$/\1/p' "$artifacts/write-a-readme.rb")
if [[ $url != file://* ]]; then
  echo "the formula's url is not local: $url"
  exit 2
fi
path=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(sys.argv[1]))' "${url#file://}")
if ! cmp -s "$path" "$artifacts/${path##*/}"; then
  echo "the formula's url $url reaches no copy of the sources beside it"
  exit 1
fi
echo "the formula's url $url reaches the sources"
