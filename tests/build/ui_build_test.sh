#!/usr/bin/env bash
# The interface's install, build and embedding (cmake/UiBuild.cmake, as the build runs it) on a copy
# of ui/: two build directories building it at once from an empty node_modules both finish and
# embed the same interface; a node_modules that lost a package or a command link while npm's copy
# of the lock stayed is installed again; a finished install is kept.
#
# Usage: ui_build_test.sh <source dir> <generate_asset_map> <cmake> <npm> <node>
set -euo pipefail
src=$1 generator=$2 cmake=$3 npm=$4 node=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ui=$work/ui
mkdir -p "$ui" "$work/a" "$work/b"
tar -C "$src/ui" --exclude=./node_modules --exclude=./build --exclude=./.svelte-kit --exclude=./.build.lock \
    -cf - . | tar -C "$ui" -xf -

fail() { echo "FAILED: $*" >&2; exit 1; }
ok() { echo "ok - $*"; }

build_into() {  # build directory
  "$cmake" -DNPM="$npm" -DNODE="$node" -DUI_DIR="$ui" -DGENERATOR="$generator" \
           -DASSET_MAP="$1/asset_map.cpp" -DINDEX_COPY="$1/index.html" -DANALYTICS_HOST= -DDONATION_URL= \
           -DCONTACT_URL= -P "$src/cmake/UiBuild.cmake" >"$1/log" 2>&1
}
install() {
  "$cmake" -DNPM="$npm" -DNODE="$node" -DUI_DIR="$ui" -P "$src/cmake/NpmCi.cmake" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "the install step failed"; }
}

# Two builds at once.
build_into "$work/a" & a=$!
build_into "$work/b" & b=$!
wait $a && ra=0 || ra=$?
wait $b && rb=0 || rb=$?
if [[ $ra -ne 0 || $rb -ne 0 ]]; then
  tail -n 40 "$work/a/log" "$work/b/log" >&2
  fail "two builds at once: first ended $ra, second $rb"
fi
ok "two builds at once both finished"
[[ -s $work/a/asset_map.cpp && -s $work/b/index.html ]] || fail "a build wrote no asset map or index page"
cmp -s "$work/a/asset_map.cpp" "$work/b/asset_map.cpp" || fail "the two builds embedded different interfaces"
ok "both embedded the same interface"
[[ $(grep -c -- "-- npm ci (" "$work/a/log" "$work/b/log" | awk -F: '{s += $2} END {print s}') -eq 1 ]] ||
  fail "expected exactly one npm ci between the two builds"
ok "one of them installed, the other used that install"

# A finished install is kept.
touch "$ui/node_modules/.kept"
install
[[ -e $ui/node_modules/.kept ]] || fail "a finished install was installed again"
ok "a finished install is kept"

# Half installed: npm's copy of the lock is there, a package is not.
[[ -e $ui/node_modules/.package-lock.json ]] || fail "npm wrote no copy of the lock"
rm -rf "$ui/node_modules/vite"
install
[[ -f $ui/node_modules/vite/package.json && -x $ui/node_modules/.bin/vite ]] ||
  fail "a node_modules without vite was not installed again"
ok "a missing package is installed again"

# Half installed: the package is there, its command link is not.
rm -f "$ui/node_modules/.bin/vite"
install
[[ -x $ui/node_modules/.bin/vite ]] || fail "a node_modules without .bin/vite was not installed again"
ok "a missing command link is installed again"

# An install that never finished (no stamp) is not trusted either.
rm -f "$ui/node_modules/.orrely-installed"
touch "$ui/node_modules/.kept"
install
[[ ! -e $ui/node_modules/.kept && -e $ui/node_modules/.orrely-installed ]] ||
  fail "an install without its stamp was trusted"
ok "an unfinished install is installed again"
