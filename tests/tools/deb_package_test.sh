#!/bin/sh
# Builds the Debian package from the build tree, installs it into this machine
# with dpkg -i, and runs what it installed. Installing again is harmless, so the
# test can run any number of times. It never skips: without root or a tool it
# needs it fails and says why.
#
# deb_package_test.sh BUILD_DIR SOURCE_DIR VERSION DOS_PROGRAM
set -u
build=$1 source=$2 version=$3 dos=$4

fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || fail "dpkg -i needs root; run the tests as root (CI does)"
for tool in cpack dpkg dpkg-deb dpkg-query man groff; do
    command -v "$tool" >/dev/null 2>&1 ||
        fail "$tool not found (cmake gives cpack, dpkg the dpkg tools; man and groff: apt-get install man-db)"
done

out=$(mktemp -d) || fail "no temporary directory"
trap 'rm -rf "$out"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log" >&2; fail "cpack -G DEB failed"; }
set -- "$out"/quillfen_"$version"_*.deb
[ -f "$1" ] || { cat "$out/cpack.log" >&2; fail "no quillfen_${version}_*.deb in $out"; }
deb=$1
echo "built $(basename "$deb")"

dpkg-deb -c "$deb" >"$out/contents" || fail "dpkg-deb cannot read $deb"
for path in ./usr/bin/quillfen ./usr/bin/tq2 ./usr/share/man/man1/quillfen.1.gz ./usr/share/man/man1/tq2.1.gz; do
    grep -q " $path\$" "$out/contents" || { cat "$out/contents" >&2; fail "$path is not in the package"; }
done
if [ -f "$dos" ]; then
    grep -q " ./usr/share/quillfen/dos/QUILLFEN.COM\$" "$out/contents" ||
        fail "$dos exists but QUILLFEN.COM is not in the package"
fi

dpkg -i "$deb" >"$out/dpkg.log" 2>&1 || { cat "$out/dpkg.log" >&2; fail "dpkg -i $deb failed"; }
status=$(dpkg-query -W -f '${Status} ${Version}' quillfen)
[ "$status" = "install ok installed $version" ] || fail "dpkg-query says: $status"

got=$(/usr/bin/quillfen --version) || fail "/usr/bin/quillfen --version exited $?"
[ "$got" = "Quillfen v$version" ] || fail "/usr/bin/quillfen --version printed: $got"
/usr/bin/tq2 --help >"$out/help" || fail "/usr/bin/tq2 --help exited $?"
grep -q '^Usage: tq2 init' "$out/help" || fail "/usr/bin/tq2 --help printed: $(cat "$out/help")"
for page in quillfen tq2; do
    [ -f "/usr/share/man/man1/$page.1.gz" ] ||
        fail "dpkg did not unpack /usr/share/man/man1/$page.1.gz: look for a path-exclude in /etc/dpkg/dpkg.cfg.d"
    where=$(man -w "$page") || fail "man -w $page found no page"
    [ -f "$where" ] || fail "man -w $page names $where, which does not exist"
    # The installed page renders without a warning.
    warnings=$(man --warnings -E UTF-8 -l "/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $page: $warnings"
done
if [ -f "$dos" ]; then
    cmp -s "$dos" /usr/share/quillfen/dos/QUILLFEN.COM || fail "the installed QUILLFEN.COM differs from $dos"
fi
echo "installed and ran quillfen $version"
