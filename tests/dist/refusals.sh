#!/usr/bin/env bash
# The release's guards, each given the fault it exists for, judged by its
# exit status and by the line that names the fault:
#   tests/dist/refusals.sh ARTIFACTS VERSION
# ARTIFACTS is a folder dist made (build/dist/artifacts); each fault is made
# in a copy of it, or in a fresh clone of this one, in a folder of its own.
# Rows: the release refused by check_artifacts.cmake (a wrong formula, bad
# sums, a broken signature, an executable of either platform without its
# stack protector, a .deb whose Installed-Size is not dpkg's count or whose
# files are not root's, a package missing, a file no release holds), which
# then leaves the last release where it was; the formula's local URL, which
# reaches the sources; the fields fill_formula.cmake refuses; the trees,
# settings and missing tools dist refuses before building, which leave no
# build and the last release as it was; a CHANGELOG.md
# whose newest date is not the project's, refused at configuration. Each
# refusal is judged by tests/refuses.cmake, the guards' one judge, by its
# exit status and its words. Prints one line a row; exits 1 if any fails.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
artifacts=$(cd "$1" && pwd)
version=$2
name=write-a-readme-$version
# The name and version as CMake's regular expressions match them.
name_re=$(sed 's/[.+]/[&]/g' <<<"$name")
version_re=$(sed 's/[.+]/[&]/g' <<<"$version")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# row NAME REFUSAL COMMAND...: COMMAND (a program, or a function of this
# script exported to bash) must fail and say REFUSAL, a CMake regular
# expression matched against one line of its output, as refuses.cmake
# judges every guard.
row() {
  local row_name=$1 refusal=$2
  shift 2
  local output
  if output=$(cmake -DREFUSAL="$refusal" -P "$top/tests/refuses.cmake" -- \
    bash -c '"$@"' row "$@" 2>&1); then
    echo "ok   $row_name: $(tail -1 <<<"$output" | sed 's/^refused, //')"
  else
    echo "FAIL $row_name:"
    sed 's/^/    /' <<<"$output"
    failed=1
  fi
}

check_artifacts() { # DIR [-DMOVE_TO=...]
  cmake -DDIR="$1" -DVERSION="$version" "${@:2}" -P "$top/cmake/check_artifacts.cmake"
}
export -f check_artifacts
export top version

# A copy of the artifacts for one row; after MUTATE, the sums are made again
# (unless the row is about them), so that the row's own fault is the one.
mutant() {
  local dir=$scratch/$1
  rm -rf "$dir"
  cp -a "$artifacts" "$dir"
  echo "$dir"
}
resum() {
  (cd "$1" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort |
    xargs sha256sum >SHA256SUMS)
}
set_field() { # DIR FIELD VALUE
  sed -i -E "s|^  $2 \"[^\"]*\"$|  $2 \"$3\"|" "$1/write-a-readme.rb"
}

echo "== the artifacts as a user receives them"
if check_artifacts "$artifacts" >/dev/null 2>&1; then
  echo "ok   dist's own folder passes"
else
  echo "FAIL dist's own folder is refused:"
  check_artifacts "$artifacts" 2>&1 | sed 's/^/    /'
  failed=1
fi
dir=$(mutant own_hash)
set_field "$dir" sha256 "$(sha256sum "$dir/write-a-readme.rb" | cut -d' ' -f1)"
resum "$dir"
row "formula filled with its own hash" "sha256 is \"[0-9a-f]+\", not ${name_re}[.]tar[.]gz's" \
  check_artifacts "$dir"
dir=$(mutant empty_version)
set_field "$dir" version ""
resum "$dir"
row "formula version empty" "version is \"\", not the project's $version_re" \
  check_artifacts "$dir"
dir=$(mutant other_url)
set_field "$dir" url "https://example.org/r/$name.zip"
resum "$dir"
row "formula url of another file" "url \"[^\"]*\" does not end in ${name_re}[.]tar[.]gz" \
  check_artifacts "$dir"
dir=$(mutant other_homepage)
set_field "$dir" homepage "https://example.org/elsewhere"
resum "$dir"
row "formula homepage not the .deb's" "homepage is \"https://example.org/elsewhere\", the .deb's" \
  check_artifacts "$dir"
dir=$(mutant placeholder)
sed -i '1a # As committed, these four fields are placeholders.' "$dir/write-a-readme.rb"
resum "$dir"
row "formula still calling its fields placeholders" "still calls its fields placeholders" \
  check_artifacts "$dir"
dir=$(mutant not_ruby)
echo 'end' >>"$dir/write-a-readme.rb"
resum "$dir"
row "formula that is not Ruby" "is not Ruby that brew can read" check_artifacts "$dir"
dir=$(mutant one_space)
sed -i -E 's/^([0-9a-f]+)  /\1 /' "$dir/SHA256SUMS"
row "SHA256SUMS with one space" "SHA256SUMS fails shasum" check_artifacts "$dir"
dir=$(mutant sums_short)
sed -i '$d' "$dir/SHA256SUMS"
row "SHA256SUMS leaving a file out" "SHA256SUMS names .*, not the files beside it" \
  check_artifacts "$dir"
# One byte of the executable's second page of code changed, inside the
# tarball: the signature's page hash no longer matches.
dir=$(mutant signature)
mkdir "$scratch/macos"
tar -xzf "$dir/$name-macos-arm64.tar.gz" -C "$scratch/macos"
python3 - "$scratch/macos/$name-macos-arm64/bin/write_a_readme" <<'EOF'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(0x4100)
    byte = f.read(1)[0]
    f.seek(0x4100)
    f.write(bytes([byte ^ 0xFF]))
EOF
tar -czf "$dir/$name-macos-arm64.tar.gz" -C "$scratch/macos" "$name-macos-arm64"
resum "$dir"
row "macOS tarball whose executable fails its signature" \
  "macOS tarball's bin/write_a_readme fails its signature check: .*page hashes do not match" \
  check_artifacts "$dir"

# The macOS tarball's executable swapped for a program built without a
# stack protector (the macos-arm64 preset's fixture, signed like every
# program that build links).
unprotected=$top/build/macos-arm64/tests/hardening/unprotected
if [[ -f $unprotected ]]; then
  dir=$(mutant unprotected)
  rm -rf "$scratch/macos"
  mkdir "$scratch/macos"
  tar -xzf "$dir/$name-macos-arm64.tar.gz" -C "$scratch/macos"
  cp "$unprotected" "$scratch/macos/$name-macos-arm64/bin/write_a_readme"
  tar -czf "$dir/$name-macos-arm64.tar.gz" -C "$scratch/macos" "$name-macos-arm64"
  resum "$dir"
  row "macOS tarball whose executable has no stack protector" \
    "macOS tarball's bin/write_a_readme: FAIL: write_a_readme has no stack protector" \
    check_artifacts "$dir"
else
  echo "FAIL no $unprotected: the macos-arm64 preset builds it before dist"
  failed=1
fi
# The .deb's executable swapped likewise, for the Linux fixture that dist's
# own linux-release build links.
unprotected=$top/build/linux-release/tests/hardening/unprotected
if [[ -f $unprotected ]]; then
  dir=$(mutant deb_unprotected)
  deb=$(cd "$dir" && ls write-a-readme_*.deb)
  dpkg-deb --raw-extract "$dir/$deb" "$scratch/deb"
  cp "$unprotected" "$scratch/deb/usr/bin/write_a_readme"
  dpkg-deb --root-owner-group --build "$scratch/deb" "$dir/$deb" >/dev/null
  resum "$dir"
  row "the .deb whose executable has no stack protector" \
    "the .deb's bin/write_a_readme: FAIL: write_a_readme has no stack protector" \
    check_artifacts "$dir"
else
  echo "FAIL no $unprotected: dist's linux-release build links it"
  failed=1
fi
# The .deb made again with another Installed-Size, one KiB each side of
# what dpkg counts from its listing (leaving out the top folder, say, or
# rounding a file's size down), or with its entries owned by the user who
# built it, as dpkg-deb makes it without --root-owner-group.
repack_deb() { # DIR, then what to do in the unpacked tree
  local deb
  deb=$(cd "$1" && ls write-a-readme_*.deb)
  rm -rf "$scratch/repacked"
  dpkg-deb --raw-extract "$1/$deb" "$scratch/repacked"
  (cd "$scratch/repacked" && eval "$2")
  dpkg-deb "${@:3}" --build "$scratch/repacked" "$1/$deb" >/dev/null
  resum "$1"
}
size=$(dpkg-deb --field "$artifacts"/write-a-readme_*.deb Installed-Size)
for change in -1 +1; do
  other=$((size + change))
  dir=$(mutant "installed_size$change")
  repack_deb "$dir" "sed -i 's/^Installed-Size: .*/Installed-Size: $other/' DEBIAN/control" \
    --root-owner-group
  row "the .deb's Installed-Size $change KiB" \
    "the .deb's Installed-Size is \"$other\", not the $size that dpkg counts from its listing" \
    check_artifacts "$dir"
done
dir=$(mutant deb_owners)
repack_deb "$dir" "chown -R 65534:65534 ."
row "the .deb whose entries its builder owns" \
  "the .deb's entries not owned by root/root: [.]/ [(][^)]+[)] [.]/usr/ " check_artifacts "$dir"
# What an earlier run may have left beside the release (a file of another
# version, a folder), listed in SHA256SUMS as dist lists every file.
dir=$(mutant left_over)
cp "$dir/$name-Linux.tar.gz" "$dir/write-a-readme-0.1.9-Linux.tar.gz"
mkdir "$dir/.unpacked"
resum "$dir"
row "a file of an earlier release beside this one" \
  "files no release holds: [.]unpacked write-a-readme-0[.]1[.]9-Linux[.]tar[.]gz" check_artifacts "$dir"
dir=$(mutant no_deb)
rm "$dir"/write-a-readme_*.deb
resum "$dir"
row "a release without its .deb" "write-a-readme_${version_re}_[*][.]deb, the Debian package, is missing" \
  check_artifacts "$dir"
dir=$(mutant no_linux)
rm "$dir/$name-Linux.tar.gz"
resum "$dir"
row "a release without its Linux tarball" "$name_re-Linux[.]tar[.]gz is missing" \
  check_artifacts "$dir"
dir=$(mutant no_macos)
rm "$dir/$name-macos-arm64.tar.gz"
resum "$dir"
row "a release without its macOS tarball" "$name_re-macos-arm64[.]tar[.]gz is missing" \
  check_artifacts "$dir"
# A refused folder is never moved in: the last release stays, whole.
cp -a "$artifacts" "$scratch/last"
row "a refused release, with a last one in place" "$name_re-macos-arm64[.]tar[.]gz is missing" \
  check_artifacts "$dir" -DMOVE_TO="$scratch/last"
if ! diff -r "$artifacts" "$scratch/last" >/dev/null || [[ ! -d $dir ]]; then
  echo "FAIL a refused release replaced the last one, or was moved: $(ls "$scratch/last")"
  failed=1
fi

echo "== the formula's url, where it is local"
said=$("$here/local_url.sh" "$artifacts")
case $? in
  0) echo "ok   $said" ;;
  2) echo "skip $said" ;;
  *)
    echo "FAIL $said"
    failed=1
    ;;
esac

echo "== the fields fill_formula.cmake takes"
fill() { # URL HOMEPAGE VERSION
  cmake -DFORMULA="$top/Formula/write-a-readme.rb" -DSOURCES="$artifacts/$name.tar.gz" \
    -DURL="$1" -DHOMEPAGE="$2" -DVERSION="$3" -DOUTPUT="$scratch/filled.rb" \
    -P "$top/cmake/fill_formula.cmake"
}
export -f fill
export artifacts name scratch
home=https://example.org/home
release=https://example.org/releases/download
row "a tag that runs code in Ruby" "url holds what a URL does not allow.*: \[#{\`\`}\]" \
  fill "$release/v$version#{\`id\`}/$name.tar.gz" "$home" "$version"
row "a URL with a double quote" "url holds what a URL does not allow.*: \[\"\]" \
  fill "$release/v$version\"/$name.tar.gz" "$home" "$version"
row "a URL with a backslash" "url holds what a URL does not allow.*: \[\\\\\]" \
  fill "$release/v$version\\/$name.tar.gz" "$home" "$version"
row "a URL with a line feed" "url holds what a URL does not allow.*: \[a line feed\]" \
  fill "$release/v$version
/$name.tar.gz" "$home" "$version"
row "a URL with a space" "url holds what a URL does not allow.*: \[ \]" \
  fill "$release/v $version/$name.tar.gz" "$home" "$version"
row "a URL with no scheme" "url names no scheme" fill "example.org/$name.tar.gz" "$home" "$version"
row "a URL with a broken escape" "url holds a '%' that begins no escape" \
  fill "$release/v%2/$name.tar.gz" "$home" "$version"
row "a homepage with a hash" "homepage holds what a URL does not allow.*: \[#\]" \
  fill "$release/$name.tar.gz" "$home#top" "$version"
row "an empty version" "version is empty" fill "$release/$name.tar.gz" "$home" ""
row "a version with a quote" "version holds what a URL does not allow.*: \[\"\]" \
  fill "$release/$name.tar.gz" "$home" "$version\""
if fill "$release/v$version/$name.tar.gz" "$home" "$version" >/dev/null 2>&1 &&
  ruby -c "$scratch/filled.rb" >/dev/null && ! grep -qi placeholder "$scratch/filled.rb"; then
  echo "ok   a plain URL fills a formula that ruby -c reads, with no placeholder comment"
else
  echo "FAIL a plain URL does not fill a formula that ruby -c reads, without placeholders"
  failed=1
fi

echo "== the trees dist refuses, before building anything"
# dist_in TREE: dist.cmake of these sources, run for TREE.
dist_in() {
  cmake -DSOURCE_DIR="$1" -DOUT="$1/build/dist/artifacts" -DVERSION="$version" \
    -DHOMEPAGE="$home" -P "$top/cmake/dist.cmake"
}
export -f dist_in
export home
# refused_tree NAME REFUSAL TREE [COMMAND...]: dist (or COMMAND, given TREE
# last) refuses TREE, and leaves neither an artifact nor a build folder.
refused_tree() {
  local tree_row=$1 refusal=$2 tree=$3
  shift 3
  if (($# == 0)); then set -- dist_in; fi
  row "$tree_row" "$refusal" "$@" "$tree"
  if [[ -e $tree/build ]]; then
    echo "FAIL $tree_row: left $(cd "$tree" && find build | head -5 | tr '\n' ' ')"
    failed=1
  fi
}
# A release URL the formula cannot hold, refused before the first build,
# naming the setting it came from.
git clone -q "$top" "$scratch/spaced_url"
refused_tree "a release URL with a space" \
  "it comes from WRITE_A_README_RELEASE_URL [(]\"https://example.org/v 1\"[)]: set that" \
  "$scratch/spaced_url" env WRITE_A_README_RELEASE_URL="https://example.org/v 1" bash -c 'dist_in "$1"' dist_in
git clone -q "$top" "$scratch/no_scheme"
refused_tree "a release URL with no scheme" \
  "it comes from WRITE_A_README_RELEASE_URL [(]\"example.org/releases/v$version_re\"[)]: set that" \
  "$scratch/no_scheme" env WRITE_A_README_RELEASE_URL="example.org/releases/v$version" \
  bash -c 'dist_in "$1"' dist_in
# A tool dist calls only late, missing: refused before the first build,
# with the command that installs it. A clone has no pinned Zig until npm
# ci runs in it; one lent these sources' Zig lacks ruby and llvm-nm,
# hidden in a mount namespace of the row's own.
git clone -q "$top" "$scratch/no_zig"
refused_tree "no pinned Zig" \
  "the release needs what is not installed here:.*the pinned Zig [(]tools/zig[)].*npm ci --prefix tools/zig" \
  "$scratch/no_zig"
if unshare -m true 2>/dev/null; then
  git clone -q "$top" "$scratch/no_ruby"
  ln -s "$top/tools/zig/node_modules" "$scratch/no_ruby/tools/zig/node_modules"
  hide_tools() {
    local tool_path
    for tool_path in $(type -ap ruby llvm-nm-14 llvm-nm); do mount --bind /dev/null "$tool_path"; done
    dist_in "$1"
  }
  export -f hide_tools
  refused_tree "no ruby and no llvm-nm" \
    "the release needs what is not installed here:.*ruby [(][^)]*[)].*llvm-nm [(][^)]*[)].*apt-get install ruby llvm-14" \
    "$scratch/no_ruby" unshare -m bash -c 'hide_tools "$1"' hide_tools
else
  echo "skip no ruby and no llvm-nm: no mount namespace here (unshare -m)"
fi
# git status failing (an index git cannot read) is no clean tree.
git clone -q "$top" "$scratch/broken_index"
printf 'not an index' >"$scratch/broken_index/.git/index"
refused_tree "an index git cannot read" "git status fails, so nothing shows the tree is HEAD's" \
  "$scratch/broken_index"
# A refused dist leaves the last release where it was.
git clone -q "$top" "$scratch/kept"
mkdir -p "$scratch/kept/build/dist/artifacts"
cp -a "$artifacts/." "$scratch/kept/build/dist/artifacts"
echo "an edit" >>"$scratch/kept/LICENSE"
row "an uncommitted edit, after a release" "tracked files differ from HEAD" dist_in "$scratch/kept"
if ! diff -r "$artifacts" "$scratch/kept/build/dist/artifacts" >/dev/null; then
  echo "FAIL a refused dist removed the last release: $(ls "$scratch/kept/build/dist" 2>&1)"
  failed=1
fi
git clone -q "$top" "$scratch/edited"
echo "an edit" >>"$scratch/edited/_examples/actions/write_a_readme/write_a_readme.1.in"
refused_tree "an uncommitted edit" "tracked files differ from HEAD.*" "$scratch/edited"
git clone -q "$top" "$scratch/staged"
echo "an edit" >>"$scratch/staged/LICENSE"
git -C "$scratch/staged" add LICENSE
refused_tree "a staged edit" "tracked files differ from HEAD" "$scratch/staged"
mkdir "$scratch/unpacked"
git -C "$top" archive HEAD | tar -x -C "$scratch/unpacked"
refused_tree "unpacked sources, with no git" "is no git clone" "$scratch/unpacked"
git clone -q "$top" "$scratch/outer"
mkdir "$scratch/outer/inner"
git -C "$top" archive HEAD | tar -x -C "$scratch/outer/inner"
refused_tree "unpacked sources inside another clone" "is no git clone" "$scratch/outer/inner"
# A clone of another user's, which git will not read for root (as in a
# container job where the checkout belongs to the runner).
if ((EUID == 0)); then
  git clone -q "$top" "$scratch/not_ours"
  chown -R nobody "$scratch/not_ours"
  refused_tree "a clone of another user's, which git will not read" \
    "git says: .*dubious ownership" "$scratch/not_ours"
else
  echo "skip a clone of another user's: only root can give one away"
fi
# git itself missing: hidden in a mount namespace of this row's own.
git clone -q "$top" "$scratch/no_git"
if unshare -m true 2>/dev/null; then
  hide_git() {
    local git_path
    for git_path in $(type -ap git); do mount --bind /dev/null "$git_path"; done
    dist_in "$1"
  }
  export -f hide_git
  refused_tree "no git installed" "git is not installed" "$scratch/no_git" \
    unshare -m bash -c 'hide_git "$1"' hide_git
else
  echo "skip no git installed: no mount namespace here (unshare -m)"
fi

echo "== a CHANGELOG.md whose newest date is not the project's"
mkdir "$scratch/dated"
git -C "$top" archive HEAD | tar -x -C "$scratch/dated"
newest=$(sed -n -E 's/^## \[[0-9][^]]*\] - ([0-9-]+)$/\1/p' "$scratch/dated/CHANGELOG.md" | head -1)
later=$(date -u -d "$newest + 1 day" +%F)
sed -i "0,/^\(## \[[0-9][^]]*\]\) - $newest\$/s//\1 - $later/" "$scratch/dated/CHANGELOG.md"
row "the newest release a day after the project's date" \
  "the newest release is [^ ]+ of $later; project\(\) says [^ ]+ of $newest" \
  cmake -S "$scratch/dated" -B "$scratch/dated/build" -G Ninja -DBUILD_TESTING=OFF

exit $failed
