#!/bin/sh
# Keeps the record of what the installs from a build tree made, and removes
# exactly that: the one place the record is written and read.
#   sh uninstall.sh RECORD                       the uninstall
#   sh uninstall.sh --before RECORD PREFIX FOLDER NAME
#   sh uninstall.sh --after RECORD PREFIX FOLDER NAME
# The install runs --before and --after around the rule that installs NAME
# into FOLDER, relative to PREFIX (and $DESTDIR). $WRITE_A_README_INSTALL_RECORD
# names another record where it is set. install_and_uninstall.md beside it describes the
# record's lines and the rules below.
set -u
newline='
'
case ${1:-} in
  --before | --after) record=${WRITE_A_README_INSTALL_RECORD:-${2:-}} ;;
  *) record=${WRITE_A_README_INSTALL_RECORD:-${1:-}} ;;
esac
# Both modes change the current folder.
case $record in
  /*) ;;
  *) record=$PWD/$record ;;
esac

say() { printf '%s\n' "$*"; }
complain() { printf '%s\n' "$*" >&2; }

# Sets $swapped to $1 with each $2 in it replaced by $3.
swap() {
  rest=$1 swapped=''
  while :; do
    case $rest in
      *"$2"*)
        swapped=$swapped${rest%%"$2"*}$3
        rest=${rest#*"$2"}
        ;;
      *)
        swapped=$swapped$rest
        return
        ;;
    esac
  done
}

# What a file or folder is, not where: itself, not what a link names; its
# device and inode, and when it was made, since an inode is given again
# to the next file made once it is freed.
identity() {
  stat -c %d:%i:%.9W -- "$1" 2>/dev/null || stat -f %d:%i:%B -- "$1" 2>/dev/null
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

# Replaces the record with $1, through a new file of its own beside it:
# the record is whole whenever a step stops, and a link planted at any
# name beside it is never followed.
write_record() {
  new=$(mktemp "$record.XXXXXX" 2>/dev/null) || return 1
  # Readable by all, as a file the install writes would be: a user without
  # the permission to remove may still try, and learn what is left.
  if printf '%s' "$1" >"$new" && chmod 644 "$new" && mv -f -- "$new" "$record"; then
    return 0
  fi
  rm -f -- "$new"
  return 1
}

# ---- The install's side ----

fail_install() {
  complain "cannot install $name: $1"
  exit 1
}

# Sets $resolved to the absolute path $1 as the system resolves it: each
# part that exists entered physically (a '..' after a link leads from
# where the link does), the parts that do not yet exist as written.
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
        rest=${rest%/*}
      else
        rest=$rest/$part
      fi
    done
    here
    printf '%sx' "${here%/}$rest"
  ) || fail_install "a folder on the way to $1 cannot be entered"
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

# Records what ./$1 is, a file or folder of this destination's, made in
# the current folder.
put_entry() {
  here
  swap "${here%/}/$2" "$newline" '\n'
  put "$1 $(identity "./$2") $(identity .) $swapped"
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
  case $prefix in
    /*) ;;
    *) prefix=$PWD/$prefix ;;
  esac
  destination=${DESTDIR:-}$prefix
  case $destination in
    */_CPack_Packages/*) exit 0 ;; # CPack staging a package: not an install of the user's
    /*) ;;
    *) destination=$PWD/$destination ;;
  esac
  resolve "$destination"
  destination=$resolved
  resolve "$destination/$folder"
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
  swap "$destination" "$newline" '\n'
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
    (set -C && : >"./$name") 2>/dev/null || fail_install "it cannot be made in $resolved"
    touch -t 200001010000 -- "./$name"
    put_entry file "$name"
  fi
  exit 0
}

case ${1:-} in
  --before | --after) install_step "$@" ;;
esac

# ---- The uninstall ----

if [ ! -e "$record" ]; then
  say "nothing to uninstall: no install from this build tree is recorded in $record"
  exit 0
fi
if ! { : <"$record"; } 2>/dev/null; then
  complain "cannot uninstall: the record, $record, cannot be read"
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
  name=${path##*/}
  parent=${path%/*}
  parent=${parent:-/}
  if ! cd -P -- "$parent" 2>/dev/null; then
    [ ! -e "$parent" ] && [ ! -L "$parent" ] && return 1
    refuse "$parent is not a folder that can be entered"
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

# Reads the record line $line: $kind, $id, $parent_id and $path.
read_entry() {
  kind=${line%% *}
  rest=${line#* }
  id=${rest%% *}
  rest=${rest#* }
  parent_id=${rest%% *}
  swap "${rest#* }" '\n' "$newline"
  path=$swapped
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
      swap "${line#destination }" '\n' "$newline"
      eval "destination_$section=\$swapped head_$section=\$line kept_$section="
      continue
      ;;
  esac
  read_entry
  case $kind in
    file | folder) ;;
    *) id= ;;
  esac
  case :$id:$parent_id: in
    *[!0-9:.]* | *::*)
      refuse "the record has no such entry: $line"
      continue
      ;;
  esac
  if [ "$section" -eq 0 ]; then
    refuse "no destination is recorded above it"
    continue
  fi
  eval "destination=\$destination_$section"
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
  enter_parent || continue
  [ -e "./$name" ] || [ -L "./$name" ] || continue
  if [ -d "./$name" ] || [ "$(identity "./$name")" != "$id" ]; then
    refuse "it is not the file the install recorded"
    continue
  fi
  say "-- removing $path"
  rm -f -- "./$name" 2>/dev/null
  if [ -e "./$name" ] || [ -L "./$name" ]; then
    complain "cannot remove $path"
    keep
    failed=1
  fi
done <"$record"

# Deepest first across every destination, one inside another's included:
# by path, from the fourth field on, in reverse, a folder's contents come
# before it, since the section number follows a space, which sorts before
# '/'.
sorted=$(printf '%s' "$folders" | LC_ALL=C sort -r -k 4)
while IFS= read -r entry; do
  [ -n "$entry" ] || continue
  section=${entry##* }
  line=${entry% *}
  read_entry
  [ "$path" != / ] || continue
  enter_parent || continue
  [ -e "./$name" ] || [ -L "./$name" ] || continue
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
if write_record "$left"; then
  complain "uninstall incomplete: what is left stays recorded in $record"
else
  complain "uninstall incomplete, and $record could not be updated: it still names everything"
fi
exit 1
