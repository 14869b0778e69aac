#!/bin/sh
# Removes what the installs recorded in RECORD wrote (see
# install_record.cmake), then the folders they created, deepest first,
# where they are empty.
#   sh uninstall.sh RECORD
# $WRITE_A_README_INSTALL_RECORD names another record where it is set.
#
# Removes nothing through a link and nothing outside its destination: each
# entry is removed from inside its folder, entered physically and found to
# be the very folder that was recorded. An entry whose folder now leads
# elsewhere, that lies outside the destination it was recorded under, or
# whose path is not plain (a '..' in it, say) is named and left.
#
# Succeeds only when every recorded file and folder is gone, or is a folder
# kept because it holds files the install did not write (each is named).
# Anything else that is left is named, the record keeps just what is left,
# and the exit status is 1: run again with the permission the install had,
# or once what was named is mended, it finishes the job.
set -u
record=${WRITE_A_README_INSTALL_RECORD:-$1}
if [ ! -e "$record" ]; then
  echo "nothing to uninstall: no install from this build tree is recorded in $record"
  exit 0
fi
# The removals change the current folder.
case $record in
  /*) ;;
  *) record=$PWD/$record ;;
esac
newline='
'

# The record's paths have each backslash doubled and a line feed as \n:
# printf's %b undoes exactly that. The x keeps a final line feed, which
# command substitution would drop.
decode() {
  decoded=$(printf '%bx' "$1")
  decoded=${decoded%x}
}

# Absolute, with no empty, '.' or '..' part: a physical path is all three.
plain() {
  case $1 in
    /) return 0 ;;
    /*) ;;
    *) return 1 ;;
  esac
  case $1/ in
    *//* | */./* | */../*) return 1 ;;
  esac
  return 0
}

# Whether $1 lies below the folder $2.
below() {
  [ "$1" != "$2" ] || return 1
  [ "$2" != / ] || return 0
  case $1 in
    "$2"/*) return 0 ;;
  esac
  return 1
}

# Makes the folder $1 the current one when it is the folder recorded: it
# resolves, physically, to that very path. 1 when it is gone, below a
# folder that is still where it was; 2, saying why in $reason, when it or
# a folder above it now is a link, leads elsewhere or is no folder.
enter() {
  probe=$1
  while [ ! -e "$probe" ] && [ ! -L "$probe" ]; do
    probe=${probe%/*}
    [ -n "$probe" ] || probe=/
  done
  if ! cd -P -- "$probe" 2>/dev/null; then
    if [ -d "$probe" ]; then
      reason="$probe cannot be entered"
    else
      reason="$probe is no longer a folder"
    fi
    return 2
  fi
  here=$(pwd -P && echo x)
  here=${here%?x}
  if [ "$here" != "$probe" ]; then
    reason="$probe now leads to $here"
    return 2
  fi
  [ "$probe" = "$1" ] || return 1
  return 0
}

# The record's lines for what is still there, under their destination's.
sections=0
destination=""
head=""
kept_0=""
failed=0
keep() {
  eval "kept_$section=\${kept_$section}\$line\$newline"
}
refuse() {
  echo "not removing $path: $1" >&2
  keep
  failed=1
}

# Enters the folder holding $path, as enter does, and sets $name to what
# $path names there. Fails when there is nothing to do there: the folder
# is gone, or it is refused.
enter_parent_of() {
  name=${1##*/}
  parent=${1%/*}
  enter "${parent:-/}"
  case $? in
    0) return 0 ;;
    2) refuse "$reason" ;;
  esac
  return 1
}

# Files first, every destination's; the folders, once all the files are gone.
folders=""
section=0
while IFS= read -r line || [ -n "$line" ]; do
  kind=${line%% *}
  decode "${line#* }"
  path=$decoded
  case $kind in
    destination)
      sections=$((sections + 1))
      section=$sections
      eval "destination_$section=\$path head_$section=\$line kept_$section="
      continue
      ;;
    file | folder) ;;
    *)
      [ -z "$line" ] || refuse "the record has no such entry: $line"
      continue
      ;;
  esac
  if [ "$section" -eq 0 ]; then
    refuse "no destination is recorded above it"
    continue
  fi
  eval "destination=\$destination_$section"
  if ! plain "$destination"; then
    refuse "its destination, $destination, is not a plain path"
    continue
  fi
  if ! plain "$path"; then
    refuse "the path is not plain: it holds '..', '.' or an empty part"
    continue
  fi
  if [ "$kind" = folder ]; then
    # The destination's own folders, and those the install made above it.
    if [ "$path" = "$destination" ] || below "$path" "$destination" ||
      below "$destination" "$path"; then
      folders="$folders$line $section$newline"
    else
      refuse "it lies outside $destination"
    fi
    continue
  fi
  if ! below "$path" "$destination"; then
    refuse "it lies outside $destination"
    continue
  fi
  enter_parent_of "$path" || continue
  [ -e "./$name" ] || [ -L "./$name" ] || continue
  echo "-- removing $path"
  rm -f -- "./$name" 2>/dev/null
  if [ -e "./$name" ] || [ -L "./$name" ]; then
    echo "cannot remove $path" >&2
    keep
    failed=1
  fi
done <"$record"

# Deepest first across every destination, one inside another's included:
# in reverse byte order a folder's contents come before it, since the
# section number follows a space, which sorts before '/'.
sorted=$(printf '%s' "$folders" | LC_ALL=C sort -r)
while IFS= read -r entry; do
  [ -n "$entry" ] || continue
  section=${entry##* }
  line=${entry% *}
  decode "${line#* }"
  path=$decoded
  [ "$path" != / ] || continue
  enter_parent_of "$path" || continue
  if [ -L "./$name" ]; then
    refuse "it is a link now, not the folder the install made"
    continue
  fi
  [ -e "./$name" ] || continue
  if [ ! -d "./$name" ]; then
    refuse "it is no longer a folder"
    continue
  fi
  if [ -n "$(ls -A -- "./$name" 2>/dev/null)" ]; then
    # After a failure, what it holds may be what could not be removed:
    # it stays recorded for the next try.
    if [ "$failed" -eq 1 ]; then
      keep
    else
      echo "-- keeping $path/: it holds files the install did not write"
    fi
    continue
  fi
  echo "-- removing $path/"
  if ! rmdir -- "./$name" 2>/dev/null; then
    echo "cannot remove $path/" >&2
    keep
    failed=1
  fi
done <<EOF
$sorted
EOF

if [ "$failed" -eq 0 ]; then
  rm -f -- "$record"
  exit 0
fi
left=$kept_0
section=1
while [ "$section" -le "$sections" ]; do
  eval "kept=\$kept_$section head=\$head_$section"
  [ -z "$kept" ] || left="$left$head$newline$kept"
  section=$((section + 1))
done
# The record may belong to whoever installed: a new file put in its place
# needs only the folder's permission.
if printf '%s' "$left" >"$record.new" 2>/dev/null &&
  mv -f -- "$record.new" "$record" 2>/dev/null; then
  echo "uninstall incomplete: what is left stays recorded in $record" >&2
else
  rm -f -- "$record.new"
  echo "uninstall incomplete, and $record could not be updated: it still names everything" >&2
fi
exit 1
