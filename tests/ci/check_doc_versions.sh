#!/usr/bin/env bash
# Whether the docs name the release's files at the project's version. Every
# name of the form write-a-readme_X.Y.Z or write-a-readme-X.Y.Z (the
# package, a tarball, the sources, a folder in them), in a command or in
# prose, must carry VERSION, the version project() gives; what follows X.Y.Z
# (a build's metadata, -Linux) is not read, so a build past the release
# passes too. A doc writes <version> where a user substitutes the version;
# words about history ("before X.Y.Z") hold no such name and are not read.
# Each stale name is printed with its doc and line, and the check fails; so
# does a doc that is missing or cannot be read, since its names go unread.
#   check_doc_versions.sh VERSION DOC...
set -euo pipefail
if (($# < 2)); then
  echo "usage: check_doc_versions.sh VERSION DOC..." >&2
  exit 2
fi
version=$1
shift
stale=0
unread=0
for doc in "$@"; do
  # grep exits 1 for a doc that names no file, 2 for one it cannot read.
  status=0
  names=$(grep -noE 'write-a-readme[_-][0-9]+[.][0-9]+[.][0-9]+' -- "$doc" 2>/dev/null) ||
    status=$?
  if ((status > 1)) || [[ ! -f $doc ]]; then
    printf 'FAIL: %s cannot be read (missing, a folder, or not readable): its names are unchecked\n' "$doc"
    unread=$((unread + 1))
    continue
  fi
  while IFS=: read -r line name; do
    [[ -n $name ]] || continue
    if [[ ${name#write-a-readme?} != "$version" ]]; then
      printf 'FAIL: %s:%s names %s, not version %s, the version CMakeLists.txt gives: write <version> where a user substitutes it\n' \
        "$doc" "$line" "$name" "$version"
      stale=$((stale + 1))
    fi
  done <<<"$names"
done
if ((stale > 0 || unread > 0)); then
  printf "%d of the release's file names hold another version; %d of the %d docs were not read\n" \
    "$stale" "$unread" $#
  exit 1
fi
printf 'every file the %d docs name is of version %s\n' $# "$version"
