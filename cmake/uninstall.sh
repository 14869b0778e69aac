#!/bin/sh
# Removes what the install recorded in RECORD wrote (see install_record.cmake),
# then the folders it created, deepest first, where they are empty.
#   sh uninstall.sh RECORD
# $WRITE_A_README_INSTALL_RECORD names another record where it is set.
#
# Succeeds only when every recorded file and folder is gone, or is a folder
# kept because it holds files the install did not write (each is named).
# Anything else that could not be removed is named, the record keeps just
# what is left, and the exit status is 1: run again with the permission the
# install had, it finishes the job.
set -u
record=${WRITE_A_README_INSTALL_RECORD:-$1}
if [ ! -e "$record" ]; then
  echo "nothing to uninstall: no install from this build tree is recorded in $record"
  exit 0
fi

# The record's paths have each backslash doubled and a line feed as \n:
# printf's %b undoes exactly that. The x keeps a final line feed, which
# command substitution would drop.
decode() {
  decoded=$(printf '%bx' "$1")
  decoded=${decoded%x}
}

left=""       # the record's lines for what is still there
failed=0
remember() {
  left="$left$1
"
}

while IFS= read -r line; do
  kind=${line%% *}
  decode "${line#* }"
  path=$decoded
  case $kind in
    destination)
      destination_line=$line
      ;;
    file)
      [ -e "$path" ] || [ -L "$path" ] || continue
      echo "-- removing $path"
      rm -f -- "$path" 2>/dev/null
      if [ -e "$path" ] || [ -L "$path" ]; then
        echo "cannot remove $path" >&2
        remember "$line"
        failed=1
      fi
      ;;
    folder)
      [ -d "$path" ] && [ ! -L "$path" ] || continue
      if [ -n "$(ls -A -- "$path" 2>/dev/null)" ]; then
        # After a failure, what it holds may be what could not be removed:
        # it stays recorded for the next try.
        if [ "$failed" -eq 1 ]; then
          remember "$line"
        else
          echo "-- keeping $path/: it holds files the install did not write"
        fi
        continue
      fi
      echo "-- removing $path/"
      if ! rmdir -- "$path" 2>/dev/null; then
        echo "cannot remove $path/" >&2
        remember "$line"
        failed=1
      fi
      ;;
  esac
done <"$record"

if [ "$failed" -eq 0 ]; then
  rm -f -- "$record"
  exit 0
fi
# The record may belong to whoever installed: a new file put in its place
# needs only the folder's permission.
if printf '%s\n%s' "${destination_line:-}" "$left" >"$record.new" 2>/dev/null &&
  mv -f -- "$record.new" "$record" 2>/dev/null; then
  echo "uninstall incomplete: what is left stays recorded in $record" >&2
else
  rm -f -- "$record.new"
  echo "uninstall incomplete, and $record could not be updated: it still names everything" >&2
fi
exit 1
