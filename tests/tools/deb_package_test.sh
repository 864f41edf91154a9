#!/bin/sh
# Builds the Debian packages from a copy of the source tree with
# dpkg-buildpackage, runs lintian on them, unpacks them into a temporary root
# with dpkg-deb -x and runs what it unpacked there. Nothing is installed: the
# machine's package database is the same after the test as before it, and the
# test says so. It never skips: without a tool it needs it fails and says why.
#
# deb_package_test.sh SOURCE_DIR VERSION
set -u
source=$1 version=$2

fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in dpkg-buildpackage dpkg-deb dpkg-query dpkg-parsechangelog dh lintian man tar; do
    command -v "$tool" >/dev/null 2>&1 ||
        fail "$tool not found (apt-get install debhelper lintian man-db; see the README's test command)"
done

out=$(mktemp -d) || fail "no temporary directory"
trap 'rm -rf "$out"' EXIT
packages_before=$(dpkg-query -W -f '${Package}:${Architecture} ${Version} ${Status}\n' | sort)

# dpkg-buildpackage writes beside the tree it builds, so it builds a copy: the
# sources as they are now, without the build trees.
tree=$out/quillfen-$version
mkdir "$tree" &&
    tar -C "$source" -cf - --exclude=./build --exclude=./.git --exclude='./obj-*' \
        --exclude=./debian/build-dos --exclude=./debian/tmp --exclude=./debian/.debhelper \
        --exclude=./debian/quillfen --exclude=./debian/quillfen-dos --exclude=./debian/files \
        --exclude=./debian/debhelper-build-stamp --exclude='./debian/*.substvars' . |
    tar -C "$tree" -xf - || fail "cannot copy $source to $tree"

changelog_version=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
    fail "debian/changelog is at $changelog_version, the CMake project at $version"

(cd "$tree" && DEB_BUILD_OPTIONS="parallel=2 ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -b -us -uc) \
    >"$out/build.log" 2>&1 || { tail -40 "$out/build.log" >&2; fail "dpkg-buildpackage -b -us -uc failed"; }
arch=$(dpkg --print-architecture)
deb=$out/quillfen_${version}_$arch.deb
dosdeb=$out/quillfen-dos_${version}_all.deb
changes=$out/quillfen_${version}_$arch.changes
for file in "$deb" "$dosdeb" "$changes"; do
    [ -f "$file" ] || { ls "$out" >&2; fail "dpkg-buildpackage made no $(basename "$file")"; }
done
echo "built $(basename "$deb") and $(basename "$dosdeb")"

# No error and no warning; the informational tags are shown for the record.
lintian --fail-on error,warning --info --display-info "$changes" >"$out/lintian.log" 2>&1
status=$?
cat "$out/lintian.log"
[ "$status" = 0 ] || fail "lintian reports an error or a warning (exit $status)"
grep -q '^[EW]: ' "$out/lintian.log" && fail "lintian printed an error or warning tag"

dpkg-deb -c "$deb" >"$out/contents" || fail "dpkg-deb cannot read $deb"
dpkg-deb -c "$dosdeb" >>"$out/contents" || fail "dpkg-deb cannot read $dosdeb"
echo "package contents:"
awk '{print $1, $6}' "$out/contents"
for path in ./usr/bin/quillfen ./usr/bin/tq2 ./usr/share/man/man1/quillfen.1.gz ./usr/share/man/man1/tq2.1.gz \
    ./usr/share/bash-completion/completions/tq2 ./usr/share/quillfen/dos/QUILLFEN.COM \
    ./usr/share/doc/quillfen/README.md.gz ./usr/share/doc/quillfen/changelog.gz ./usr/share/doc/quillfen/copyright \
    ./usr/share/doc/quillfen/examples/sample-home/CONFIG.TQ2 ./usr/share/doc/quillfen/examples/sample-home/NODES.TQ2 \
    ./usr/share/doc/quillfen/examples/NODE1.BAT ./usr/share/doc/quillfen/examples/quillfen-node \
    ./usr/share/doc/quillfen/examples/quillfen@.service \
    ./usr/share/doc/quillfen-dos/copyright; do
    grep -q " $path\$" "$out/contents" || fail "$path is in neither package"
done

root=$out/root
dpkg-deb -x "$deb" "$root" && dpkg-deb -x "$dosdeb" "$root" || fail "dpkg-deb -x failed"

got=$("$root/usr/bin/quillfen" --version) || fail "quillfen --version exited $?"
[ "$got" = "Quillfen v$version" ] || fail "quillfen --version printed: $got"
"$root/usr/bin/quillfen" --help >"$out/help" || fail "quillfen --help exited $?"
grep -q '^Usage: quillfen' "$out/help" || fail "quillfen --help printed: $(cat "$out/help")"
got=$("$root/usr/bin/tq2" --version) || fail "tq2 --version exited $?"
[ "$got" = "tq2 (Quillfen v$version)" ] || fail "tq2 --version printed: $got"
"$root/usr/bin/tq2" --help >"$out/help" || fail "tq2 --help exited $?"
grep -q '^Usage: tq2 init' "$out/help" || fail "tq2 --help printed: $(cat "$out/help")"
for page in quillfen tq2; do
    file=$root/usr/share/man/man1/$page.1.gz
    # The page renders, without a warning, and names the version it came with.
    warnings=$(man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $page: $warnings"
    man -E UTF-8 -l "$file" >"$out/page" 2>/dev/null || fail "man -l $file failed"
    grep -q "Quillfen $version" "$out/page" || fail "man page $page does not name Quillfen $version"
done
size=$(wc -c <"$root/usr/share/quillfen/dos/QUILLFEN.COM")
[ "$size" -gt 256 ] && [ "$size" -le 65280 ] || fail "QUILLFEN.COM of $size bytes cannot be a .COM program"

# The unpacked programs work together on the shipped sample home.
mkdir "$out/work" && cp -r "$root/usr/share/doc/quillfen/examples/sample-home" "$out/home" &&
    (cd "$out/work" && "$root/usr/bin/quillfen" ../home >/dev/null) || fail "quillfen on the sample home failed"
"$root/usr/bin/tq2" show baud "$out/work" | grep -q '^     1     1  38400$' ||
    fail "the record of node 1 is not what the sample home configures"

packages_after=$(dpkg-query -W -f '${Package}:${Architecture} ${Version} ${Status}\n' | sort)
if [ "$packages_before" != "$packages_after" ]; then
    printf '%s\n' "$packages_before" >"$out/before"
    printf '%s\n' "$packages_after" >"$out/after"
    diff "$out/before" "$out/after" >&2
    fail "the package database changed during the test (an apt-get beside it shows here as well)"
fi
echo "lintian clean; unpacked and ran quillfen $version; package database unchanged"
