#!/bin/sh
# Two builds of the DOS bundle from the same sources, in two build directories
# and under two time zones, with SOURCE_DATE_EPOCH set as a package build sets
# it, make the same QUILLFEN.ZIP byte for byte, and its entries carry that time
# in UTC.
#
# bundle_reproducible_test.sh SOURCE_DIR
set -u
source=$1

fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in zip zipinfo cmake ninja; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool not found (see the README's test command)"
done
work=$(mktemp -d) || fail "no temporary directory"
trap 'rm -rf "$work"' EXIT

# 2023-11-14 22:13:20 UTC
epoch=1700000000
build() {
    env SOURCE_DATE_EPOCH=$epoch TZ=$2 cmake -S "$source" -B "$work/$1" -G Ninja \
        --toolchain "$source/platform/dos/toolchain.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel -DQUILLFEN_TARGET=dos \
        >"$work/$1.log" 2>&1 || { cat "$work/$1.log" >&2; fail "configuring $1"; }
    env SOURCE_DATE_EPOCH=$epoch TZ=$2 cmake --build "$work/$1" --target dos_bundle -j 8 \
        >>"$work/$1.log" 2>&1 || { cat "$work/$1.log" >&2; fail "building $1"; }
    [ -s "$work/$1/bundle/QUILLFEN.ZIP" ] || fail "$1 made no QUILLFEN.ZIP"
}
build first UTC0
sleep 1   # the second build's own file times differ from the first's
build second NZST-12NZDT
cmp "$work/first/bundle/QUILLFEN.ZIP" "$work/second/bundle/QUILLFEN.ZIP" ||
    fail "the two builds' QUILLFEN.ZIP differ"
# zipinfo -T: the entries' times as yyyymmdd.hhmmss, read as stored.
times=$(zipinfo -T "$work/first/bundle/QUILLFEN.ZIP" | awk 'NR > 2 && /^[-d]/ { print $7 }' | sort -u)
[ "$times" = 20231114.221320 ] || fail "the entries' times are $times, not SOURCE_DATE_EPOCH in UTC"
echo "the same QUILLFEN.ZIP from both builds, entries at $times"
