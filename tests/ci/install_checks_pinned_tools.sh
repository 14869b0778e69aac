#!/usr/bin/env bash
# Whether .ci/install runs npm ci for every pinned npm tool even where a
# node_modules is already there (one holding a stand-in zig, say), and no
# other npm command, so that no tool is taken that npm did not check
# against its lock file's hashes.
# It runs a copy of INSTALL in a scratch tree laid out as the project's,
# with stand-ins for npm (which records how it was called) and dpkg-query
# (every package installed), and judges by the calls npm saw.
#   install_checks_pinned_tools.sh INSTALL SOURCE_DIR SCRATCH
set -euo pipefail
install=$1
source_dir=$2
scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch/.ci" "$scratch/bin"
cp "$install" "$scratch/.ci/install"
tools=(actionlint zig)
for tool in "${tools[@]}"; do
  mkdir -p "$scratch/tools/$tool/node_modules/.bin"
  cp "$source_dir/tools/$tool/package.json" "$source_dir/tools/$tool/package-lock.json" \
    "$scratch/tools/$tool/"
  # What an earlier run, or a restored cache, may leave: npm's record of an
  # install, beside a tool npm never checked.
  echo '{}' >"$scratch/tools/$tool/node_modules/.package-lock.json"
  printf '#!/bin/sh\necho stand-in\n' >"$scratch/tools/$tool/node_modules/.bin/$tool"
done
cat >"$scratch/bin/npm" <<'NPM'
#!/bin/sh
echo "$*" >>"$NPM_CALLS"
NPM
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$scratch/bin/dpkg-query"
chmod +x "$scratch/bin/npm" "$scratch/bin/dpkg-query"
export NPM_CALLS=$scratch/npm_calls
: >"$NPM_CALLS"
PATH="$scratch/bin:$PATH" bash "$scratch/.ci/install"

failed=0
# npm ci alone installs what the lock file pins; any other command (install,
# update, ...) may take other versions, before npm ci or after it.
while IFS= read -r call; do
  if [[ ! $call =~ ^ci( |$) ]]; then
    echo "FAIL: the install ran npm $call, not npm ci"
    failed=1
  fi
done <"$NPM_CALLS"
for tool in "${tools[@]}"; do
  if grep -Eq "^ci (.* )?--prefix tools/$tool( |$)" "$NPM_CALLS"; then
    echo "npm ci ran for tools/$tool"
  else
    echo "FAIL: the install took tools/$tool/node_modules without npm ci"
    failed=1
  fi
done
echo "npm was started $(wc -l <"$NPM_CALLS") time(s)"
exit "$failed"
