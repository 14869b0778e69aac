#!/bin/sh
# Keeps the record of what the installs from a build tree made, and removes
# exactly that: the one place the record is written and read.
#   sh uninstall.sh RECORD                       the uninstall
#   sh uninstall.sh --before RECORD PREFIX FOLDER NAME
#   sh uninstall.sh --after RECORD PREFIX FOLDER NAME
#   sh uninstall.sh --identity PATH               what the record holds of PATH
# The install runs --before and --after around the rule that installs NAME
# into FOLDER, relative to PREFIX (and $DESTDIR), or into FOLDER itself
# where it is absolute. $WRITE_A_README_INSTALL_RECORD names another record
# where it is set. install_and_uninstall.md beside it describes the
# record's lines and the rules below.
set -u
newline='
'
# Absolute, since both modes change the current folder and run it again.
case $0 in
  /*) script=$0 ;;
  *) script=$PWD/$0 ;;
esac
case ${1:-} in
  --before | --after) record=${WRITE_A_README_INSTALL_RECORD:-${2:-}} ;;
  --identity) record=/ ;;
  *) record=${WRITE_A_README_INSTALL_RECORD:-${1:-}} ;;
esac
# Both modes change the current folder.
case $record in
  /*) ;;
  *) record=$PWD/$record ;;
esac

# Every message goes through these: names are printed as data, never
# through echo, which reads backslash escapes in them, and a control byte
# in them (a line feed, an escape sequence for the terminal) is shown as
# \x.. rather than sent raw.
say() { show "$*"; }
complain() { show "$*" >&2; }
show() {
  case $1 in
    *[[:cntrl:]]*)
      # The x, dropped at the end, keeps a last line feed a line of its own.
      printf '%sx' "$1" | LC_ALL=C awk '
        function emit(text, n, i, c) {
          n = length(text)
          for (i = 1; i <= n; i++) {
            c = substr(text, i, 1)
            printf "%s", (c in escaped) ? escaped[c] : c
          }
        }
        BEGIN {
          for (i = 1; i < 32; i++) escaped[sprintf("%c", i)] = sprintf("\\x%02x", i)
          escaped[sprintf("%c", 127)] = "\\x7f"
        }
        NR > 1 {
          emit(held)
          printf "\\x0a"
        }
        { held = $0 }
        END {
          emit(substr(held, 1, length(held) - 1))
          printf "\n"
        }'
      ;;
    *) printf '%s\n' "$1" ;;
  esac
}

# Sets $swapped to $1 with each line feed in it written \n (to_record), or
# each \n read back as a line feed (from_record): by sed, in time linear
# in the length, and only where there is one to change.
to_record() {
  case $1 in
    *"$newline"*)
      swapped=$(printf '%sx' "$1" | LC_ALL=C sed -e ':a' -e 'N' -e '$!ba' -e 's/\n/\\n/g')
      swapped=${swapped%x}
      ;;
    *) swapped=$1 ;;
  esac
}
from_record() {
  case $1 in
    *'\n'*)
      swapped=$(printf '%s\nx' "$1" | LC_ALL=C sed -e '$!s/\\n/\
/g')
      swapped=${swapped%?x}
      ;;
    *) swapped=$1 ;;
  esac
}

# What a file or folder is, not where: itself, not what a link names; its
# device and inode, and when it was made, since an inode is given again
# to the next file made once it is freed; of a file, also when it last
# changed and its size, which tell it apart where the file system keeps no
# birth time (it reads 0) and from a file written over in place. A
# folder's change time moves with each name made or removed in it, so it
# is not taken: a folder is removed only when empty.
identity() {
  if [ -d "$1" ] && [ ! -L "$1" ]; then
    stat -c %d:%i:%.9W -- "$1" 2>/dev/null || stat -f %d:%i:%B -- "$1" 2>/dev/null
  else
    stat -c %d:%i:%.9W:%.9Z:%s -- "$1" 2>/dev/null ||
      stat -f %d:%i:%B:%c:%z -- "$1" 2>/dev/null
  fi
}

# Whether $1 is an identity as identity() writes one, of $2 fields: three
# (a folder's) or five (a file's), each a number with at most one '.'.
well_formed() {
  count=$2
  set -f
  old_ifs=$IFS IFS=:
  # shellcheck disable=SC2086 # split at each ':', on purpose
  set -- $1
  IFS=$old_ifs
  set +f
  [ $# -eq "$count" ] || return 1
  for field do
    case $field in
      '' | *[!0-9.]* | *.*.* | .* | *.) return 1 ;;
    esac
  done
  return 0
}

# The current folder's physical path, whatever its last name ends in.
here() {
  here=$(pwd -P && echo x)
  here=${here%?x}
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

# The user that owns $1 itself, not what a link names.
owner() {
  stat -c %u -- "$1" 2>/dev/null || stat -f %u -- "$1" 2>/dev/null
}
user=$(id -u)

# Replaces the record with $1, through a new file of its own beside it:
# the record is whole whenever a step stops, and a link planted at any
# name beside it is never followed. A record of another user's (root's,
# read by a user who may not remove) is theirs: left as it is (status 2).
write_record() {
  if [ -e "$record" ] && [ "$(owner "$record")" != "$user" ]; then
    return 2
  fi
  new=$(mktemp "$record.XXXXXX" 2>/dev/null) || return 1
  # Readable by all, as a file the install writes would be: a user without
  # the permission to remove may still try, and learn what is left.
  if printf '%s' "$1" >"$new" && chmod 644 "$new" && mv -f -- "$new" "$record"; then
    return 0
  fi
  rm -f -- "$new"
  return 1
}

# Serialises the steps and uninstalls of one record: each holds the folder
# $record.lock from before it reads the record to after its last write
# (mkdir is atomic wherever this runs, where flock(1) is not). Fails with
# status 1 where the lock cannot be made, 2 where another holds it for a
# minute. A lock missing just after mkdir failed was let go meanwhile:
# only twenty such failures in a row mean it cannot be made.
lock() {
  lock=$record.lock held=0 missing=0
  [ -d "${record%/*}/" ] && [ -w "${record%/*}/" ] || return 1
  until mkdir -- "$lock" 2>/dev/null; do
    if [ -e "$lock" ] || [ -L "$lock" ]; then
      missing=0
      [ "$held" -lt 600 ] || return 2
    else
      missing=$((missing + 1))
      [ "$missing" -lt 20 ] || return 1
    fi
    # held counts tenths of a second waited, whichever sleep this shell has.
    if sleep 0.1 2>/dev/null; then held=$((held + 1)); else sleep 1 && held=$((held + 10)); fi
  done
  trap 'rmdir -- "$lock" 2>/dev/null || complain "the lock, $lock, cannot be removed: \
remove it by hand"' EXIT
  trap 'exit 1' HUP INT TERM
}
locked() {
  case $1 in
    1) why="cannot be written: its lock, $lock, cannot be made beside it" ;;
    *) why="is in use: another install or uninstall holds its lock, $lock (if none runs, \
one was killed: remove that folder)" ;;
  esac
}

# Whether the record may be used; $why says why not. Where it exists it
# must be a regular file, not a link, owned by whoever runs the step or by
# root (whose record a user may read, to learn what is left), readable,
# and every line a record line: anything else was handed to us.
check_record() {
  [ -e "$record" ] || [ -L "$record" ] || return 0
  if [ -L "$record" ] || [ ! -f "$record" ]; then
    why="it is not a regular file"
    return 1
  fi
  record_owner=$(owner "$record")
  if [ "$record_owner" != "$user" ] && [ "$record_owner" != 0 ]; then
    why="it belongs to user $record_owner, not to user $user, who runs this, nor to root"
    return 1
  fi
  # In a subshell: a failed redirection of ':', a special built-in, would
  # end the shell itself, without a word, in dash.
  if ! (: <"$record") 2>/dev/null; then
    why="it cannot be read"
    return 1
  fi
  number=0 seen_destination=0
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    case $line in
      '') continue ;;
      "destination /"*)
        seen_destination=1
        continue
        ;;
      "file "*" "*" /"* | "folder "*" "*" /"*)
        read_entry
        fields=3
        [ "$kind" = folder ] || fields=5
        if [ "$seen_destination" -eq 1 ] && well_formed "$id" "$fields" &&
          well_formed "$parent_id" 3; then
          continue
        fi
        ;;
    esac
    why="its line $number is not a record line: $line"
    return 1
  done <"$record"
  return 0
}

# Reads the record line $line: $kind, $id, $parent_id and $path.
read_entry() {
  kind=${line%% *}
  rest=${line#* }
  id=${rest%% *}
  rest=${rest#* }
  parent_id=${rest%% *}
  from_record "${rest#* }"
  path=$swapped
}

# ---- The install's side ----

fail_install() {
  complain "cannot install $name: $1"
  exit 1
}

# Sets $resolved to the absolute path $1 as the system resolves it: each
# part that exists entered physically (a '..' after a link leads from
# where the link does), the parts that do not yet exist as written. A
# '..' after a part that does not exist is refused: CMake would make that
# part, which no folder of the resolved path names.
resolve() {
  resolved=$(
    old_ifs=$IFS IFS=/
    set -f
    # shellcheck disable=SC2086 # split at each '/', on purpose
    set -- $1
    IFS=$old_ifs
    cd / || exit 1
    rest=
    for part do
      case $part in
        '' | .) continue ;;
      esac
      if [ -z "$rest" ] && { [ -e "./$part" ] || [ -L "./$part" ]; }; then
        cd -P -- "./$part" 2>/dev/null || exit 1
      elif [ "$part" = .. ]; then
        exit 2
      else
        rest=$rest/$part
      fi
    done
    here
    printf '%sx' "${here%/}$rest"
  )
  case $? in
    0) ;;
    2) fail_install "$1 holds '..' after a folder that does not exist, which CMake would \
make; nothing more was made" ;;
    *) fail_install "a folder on the way to $1 cannot be entered" ;;
  esac
  resolved=${resolved%x}
  [ -n "$resolved" ] || resolved=/
}

# Puts "$1", an entry of this install's destination, on the record in
# place of one of the same kind and path; with no entry, just makes sure
# the record can be written and holds the destination.
put() {
  others='' mine='' in_mine=0
  if [ -e "$record" ]; then
    while IFS= read -r line || [ -n "$line" ]; do
      case $line in
        '') continue ;;
        "destination "*)
          in_mine=0
          if [ "$line" = "$head" ]; then
            in_mine=1
            continue
          fi
          ;;
        *)
          if [ "$in_mine" -eq 1 ] && [ "${line%% *}" = "${1%% *}" ] &&
            [ "${line#* * * }" = "${1#* * * }" ]; then
            continue
          fi
          ;;
      esac
      if [ "$in_mine" -eq 1 ]; then
        mine=$mine$line$newline
      else
        others=$others$line$newline
      fi
    done <"$record"
  fi
  write_record "$others$head$newline$mine${1:+$1$newline}" ||
    fail_install "the record, $record, cannot be written; nothing more was made"
}

# Records what ./$2 is, a $1 of this destination's, made in the current
# folder; an identity that stat did not give whole (BusyBox's prints %W as
# it is) stops the install, since no uninstall could ever match it.
put_entry() {
  here
  to_record "${here%/}/$2"
  fields=3
  [ "$1" = folder ] || fields=5
  entry_id=$(identity "./$2") folder_id=$(identity .)
  if ! well_formed "$entry_id" "$fields" || ! well_formed "$folder_id" 3; then
    fail_install "$(command -v stat) gave \"$entry_id\" for ./$2 and \"$folder_id\" for its \
folder, not device:inode:birth time[:change time:size]; nothing more was made"
  fi
  put "$1 $entry_id $folder_id $swapped"
}

# Enters the folder $1, a physical path, making each part that is missing
# and recording it at once.
enter_making() {
  old_ifs=$IFS IFS=/
  set -f
  # shellcheck disable=SC2086 # split at each '/', on purpose
  set -- $1
  IFS=$old_ifs
  set +f
  cd / || fail_install "/ cannot be entered"
  for part do
    [ -n "$part" ] || continue
    if [ ! -e "./$part" ] && [ ! -L "./$part" ]; then
      mkdir -- "./$part" || fail_install "a folder cannot be made for it"
      put_entry folder "$part"
    fi
    cd -P -- "./$part" || fail_install "a folder on its way cannot be entered"
  done
}

install_step() {
  step=$1 prefix=$3 folder=$4 name=$5
  lock || {
    locked $?
    fail_install "the record, $record, $why; nothing was made"
  }
  check_record || fail_install "the record, $record, may not be used: $why; nothing was made"
  case $prefix in
    /*) ;;
    *) prefix=$PWD/$prefix ;;
  esac
  destination=${DESTDIR:-}$prefix
  case $destination in
    /*) ;;
    *) destination=$PWD/$destination ;;
  esac
  case $folder in
    /*)
      # An absolute folder, which CMake takes as it is (under $DESTDIR):
      # the destination of its own section.
      resolve "${DESTDIR:-}$folder"
      destination=$resolved
      ;;
    *)
      resolve "$destination"
      destination=$resolved
      resolve "$destination/$folder"
      ;;
  esac
  # CMake reads a backslash as a folder separator in some steps and not in
  # others: such an install would make folders elsewhere than the path
  # says. Refused before anything of this rule is made, whether the
  # backslash was typed or a link leads through it.
  case "${DESTDIR:-}$prefix/$folder$newline$resolved" in
    *\\*)
      fail_install "the path holds a backslash, which CMake reads as a folder separator: \
$resolved; nothing more was made"
      ;;
  esac
  # The identities this stat gives, tried on this script and its folder
  # before anything is made.
  if ! well_formed "$(identity "$script")" 5 || ! well_formed "$(identity "${script%/*}/")" 3
  then
    fail_install "$(command -v stat) gives no identity this script can keep \
(device:inode:birth time[:change time:size]): \"$(identity "$script")\"; nothing was made"
  fi
  to_record "$destination"
  head="destination $swapped"
  put ""
  if ! below "$resolved" "$destination" && [ "$resolved" != "$destination" ]; then
    say "$resolved/$name lies outside $destination, reached through a link: the uninstall \
will name it and leave it"
  fi
  enter_making "$resolved"
  if [ "$step" = --after ]; then
    # A file that was there before is the install's once its rule wrote it.
    if [ -f "./$name" ] && [ ! -L "./$name" ]; then
      put_entry file "$name"
    fi
  elif [ ! -e "./$name" ] && [ ! -L "./$name" ]; then
    # Made empty before the rule writes it, so that a file left partly
    # written is on the record too; dated long ago, so that the rule takes
    # it as out of date.
    # Neither step follows a link planted at the name meanwhile: set -C
    # makes it only where nothing is, touch -h dates a link itself.
    (set -C && : >"./$name") 2>/dev/null || fail_install "it cannot be made in $resolved"
    touch -h -t 200001010000 -- "./$name"
    put_entry file "$name"
  fi
  exit 0
}

case ${1:-} in
  --before | --after) install_step "$@" ;;
  --identity)
    identity "$2"
    exit
    ;;
esac

# ---- The uninstall ----

if [ ! -e "$record" ] && [ ! -L "$record" ]; then
  say "nothing to uninstall: no install from this build tree is recorded in $record"
  exit 0
fi
lock || {
  locked $?
  complain "cannot uninstall: the record, $record, $why"
  exit 1
}
if ! check_record; then
  complain "cannot uninstall: the record, $record, may not be used: $why"
  exit 1
fi

sections=0
kept_0=""
failed=0
keep() {
  eval "kept_$section=\${kept_$section}\$line\$newline"
}
refuse() {
  complain "not removing $path: $1"
  keep
  failed=1
}

# Enters the folder that holds $path and sets $name to what $path names
# there, where that folder is still the one the install recorded, $parent_id:
# entered physically at the very path, and of that identity. Fails when
# there is nothing to do: the folder is gone, or it is refused.
enter_parent() {
  # Each cut from the end, or by the very text cut: '##*/' would cost
  # the square of the path's length.
  parent=${path%/*}
  name=${path#"$parent"/}
  parent=${parent:-/}
  if ! cd -P -- "$parent" 2>/dev/null; then
    # Gone only where the nearest part of it still there is reached at its
    # very path: one that cannot be, a link, say, may hide the folder.
    reach=$parent
    while [ ! -e "$reach" ] && [ ! -L "$reach" ]; do
      reach=${reach%/*}
      reach=${reach:-/}
    done
    if [ -L "$reach" ]; then
      refuse "$reach, on its way, is now a link"
      return 1
    fi
    if [ ! -d "$reach" ]; then
      reach=${reach%/*}
      reach=${reach:-/}
    fi
    if ! cd -P -- "$reach" 2>/dev/null; then
      refuse "$reach, on its way, cannot be entered"
      return 1
    fi
    here
    [ "$here" = "$reach" ] || refuse "$reach now leads to $here"
    return 1
  fi
  here
  if [ "$here" != "$parent" ]; then
    refuse "$parent now leads to $here"
    return 1
  fi
  if [ "$(identity .)" != "$parent_id" ]; then
    refuse "$parent is no longer the folder the install wrote in"
    return 1
  fi
  return 0
}

# Whether the file or folder the record names as $id is in the current
# folder under another name: one swapped with it between the check and the
# removal took its place, and it is still there. Told by its kind, device,
# inode and birth time, not by its change time, which a rename moves.
still_here() {
  inode=${id#*:}
  inode=${inode%%:*}
  born=${id#*:*:}
  born=${born%%:*}
  # A folder that cannot be looked through may hold it (status 2).
  found=$(find . ! -name . -prune -inum "$inode" -exec sh "$script" --identity {} \; \
    2>/dev/null) || return 2
  case $id in
    *:*:*:*) pattern="${id%%:*}:$inode:$born:*:*" ;;
    *) pattern="${id%%:*}:$inode:$born" ;;
  esac
  while IFS= read -r one; do
    # shellcheck disable=SC2254 # a pattern, on purpose
    case $one in
      $pattern) return 0 ;;
    esac
  done <<EOF
$found
EOF
  return 1
}
unmoved() {
  still_here
  case $? in
    0) refuse "it is still in ${path%/*}/ under another name, swapped in while it was removed" ;;
    2) refuse "${path%/*}/ cannot be looked through for it under another name" ;;
    *) return 0 ;;
  esac
  return 1
}

# Files first, every destination's; the folders once all the files are gone.
folders=""
section=0
while IFS= read -r line || [ -n "$line" ]; do
  [ -n "$line" ] || continue
  case $line in
    "destination "*)
      sections=$((sections + 1))
      section=$sections
      from_record "${line#destination }"
      eval "destination_$section=\$swapped head_$section=\$line kept_$section="
      continue
      ;;
  esac
  read_entry
  eval "destination=\$destination_$section"
  if [ "$kind" = folder ]; then
    # The destination's own folders, and those the install made above it.
    if [ "$path" = "$destination" ] || below "$path" "$destination" ||
      below "$destination" "$path"; then
      folders="$folders$section $line$newline"
    else
      refuse "it lies outside $destination"
    fi
    continue
  fi
  if ! below "$path" "$destination"; then
    refuse "it lies outside $destination"
    continue
  fi
  enter_parent || continue
  if [ ! -e "./$name" ] && [ ! -L "./$name" ]; then
    unmoved
    continue
  fi
  if [ -d "./$name" ] || [ "$(identity "./$name")" != "$id" ]; then
    refuse "it is not the file the install recorded"
    continue
  fi
  say "-- removing $path"
  # -f alone: a folder swapped in since the check is never emptied.
  rm -f -- "./$name" 2>/dev/null
  if [ -e "./$name" ] || [ -L "./$name" ]; then
    complain "cannot remove $path"
    keep
    failed=1
    continue
  fi
  unmoved
done <"$record"

# Deepest first across every destination, one inside another's included:
# by path, from the fifth field on (the section's number first), in
# reverse, a folder's contents come before it.
sorted=$(printf '%s' "$folders" | LC_ALL=C sort -r -k 5)
while IFS= read -r entry; do
  [ -n "$entry" ] || continue
  section=${entry%% *}
  line=${entry#* }
  read_entry
  [ "$path" != / ] || continue
  enter_parent || continue
  if [ ! -e "./$name" ] && [ ! -L "./$name" ]; then
    unmoved
    continue
  fi
  if [ -L "./$name" ] || [ ! -d "./$name" ] || [ "$(identity "./$name")" != "$id" ]; then
    refuse "it is not the folder the install recorded"
    continue
  fi
  if [ -n "$(ls -A -- "./$name" 2>/dev/null)" ]; then
    # After a failure, what it holds may be what could not be removed:
    # it stays recorded for the next try.
    if [ "$failed" -eq 1 ]; then
      keep
    else
      say "-- keeping $path/: it holds files the install did not write"
    fi
    continue
  fi
  say "-- removing $path/"
  if ! rmdir -- "./$name" 2>/dev/null; then
    complain "cannot remove $path/"
    keep
    failed=1
    continue
  fi
  unmoved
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
write_record "$left"
case $? in
  0) complain "uninstall incomplete: what is left stays recorded in $record" ;;
  2) complain "uninstall incomplete: $record, user $(owner "$record")'s, is left as it was, \
naming all it named" ;;
  *) complain "uninstall incomplete, and $record could not be updated: it still names \
everything" ;;
esac
exit 1
