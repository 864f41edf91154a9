#!/bin/sh
# Builds the Debian source package and both binary packages from a copy of the
# source tree with dpkg-buildpackage, runs lintian on all three, unpacks the
# binaries into a temporary root with dpkg-deb -x and runs what it unpacked
# there, the package's own autopkgtests among it. Nothing is installed: the
# machine's package database is the same after the test as before it, and the
# test says so. It never skips: without a tool it needs it fails and says why.
#
# deb_package_test.sh SOURCE_DIR VERSION
set -u
source=$1 version=$2

fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in dpkg-buildpackage dpkg-deb dpkg-query dpkg-parsechangelog dh lintian man readelf tar zip unzip; do
    command -v "$tool" >/dev/null 2>&1 ||
        fail "$tool not found (apt-get install debhelper lintian man-db zip unzip; see the README's test command)"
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

# The source package is built as dpkg-source -b builds it, from the same tree,
# and goes into the same .changes as the binaries, so one lintian run sees all.
# The build runs its own tests here, whatever the caller's options say.
options=$(printf '%s\n' ${DEB_BUILD_OPTIONS:-} | grep -vx nocheck | tr '\n' ' ')
(cd "$tree" && DEB_BUILD_OPTIONS="parallel=4 $options" dpkg-buildpackage -us -uc) \
    >"$out/build.log" 2>&1 || { tail -40 "$out/build.log" >&2; fail "dpkg-buildpackage -us -uc failed"; }
arch=$(dpkg --print-architecture)
deb=$out/quillfen_${version}_$arch.deb
dosdeb=$out/quillfen-dos_${version}_all.deb
dsc=$out/quillfen_$version.dsc
changes=$out/quillfen_${version}_$arch.changes
for file in "$deb" "$dosdeb" "$dsc" "$changes"; do
    [ -f "$file" ] || { ls "$out" >&2; fail "dpkg-buildpackage made no $(basename "$file")"; }
done
for file in "$deb" "$dosdeb" "$dsc"; do
    grep -q " $(basename "$file")\$" "$changes" || fail "$(basename "$changes") does not list $(basename "$file")"
done
echo "built $(basename "$dsc"), $(basename "$deb") and $(basename "$dosdeb")"

# No error and no warning, on the source package and both binary packages; the
# informational tags are shown for the record.
lintian --fail-on error,warning --info --display-info "$changes" >"$out/lintian.log" 2>&1
status=$?
cat "$out/lintian.log"
[ "$status" = 0 ] || fail "lintian reports an error or a warning (exit $status)"
grep -q '^[EW]: ' "$out/lintian.log" && fail "lintian printed an error or warning tag"

dpkg-deb -c "$deb" >"$out/contents" || fail "dpkg-deb cannot read $deb"
dpkg-deb -c "$dosdeb" >"$out/dos-contents" || fail "dpkg-deb cannot read $dosdeb"
echo "quillfen contents:"
awk '{print $1, $6}' "$out/contents"
echo "quillfen-dos contents:"
awk '{print $1, $6}' "$out/dos-contents"
for path in ./usr/bin/quillfen ./usr/bin/tq2 ./usr/share/man/man1/quillfen.1.gz ./usr/share/man/man1/tq2.1.gz \
    ./usr/share/bash-completion/completions/tq2 \
    ./usr/share/doc/quillfen/README.md.gz ./usr/share/doc/quillfen/changelog.gz ./usr/share/doc/quillfen/copyright \
    ./usr/share/doc/quillfen/examples/sample-home/CONFIG.TQ2 ./usr/share/doc/quillfen/examples/sample-home/NODES.TQ2 \
    ./usr/share/doc/quillfen/examples/NODE1.BAT ./usr/share/doc/quillfen/README.Debian \
    ./usr/bin/quillfen-node ./usr/share/man/man1/quillfen-node.1.gz ./lib/systemd/system/quillfen@.service \
    ./usr/lib/sysusers.d/quillfen.conf ./usr/lib/tmpfiles.d/quillfen.conf; do
    grep -q " $path\$" "$out/contents" || fail "$path is not in quillfen"
done
# What a node needs to run is installed, not left among the examples.
! grep -q ' \./usr/share/doc/quillfen/examples/quillfen' "$out/contents" ||
    fail "quillfen-node or the unit is still among the examples"
grep -q '^-rwxr-xr-x .* \./usr/bin/quillfen-node$' "$out/contents" || fail "quillfen-node is not executable"

# The build ran the smoke test on what it built, and said so,
grep -q '^quillfen and tq2 [^ ]*: versions, init, a run, show, check, quillfen-node and the man pages as expected$' \
    "$out/build.log" || fail "the package build's log does not show the smoke test passing"
echo "the package build ran the smoke test: $(grep '^quillfen and tq2 ' "$out/build.log")"
# and the quick part of the suite, every test of it passing.
grep -q '^100% tests passed, 0 tests failed out of [1-9][0-9]*$' "$out/build.log" ||
    fail "the package build's log does not show the suite passing"
echo "the package build ran the suite: $(grep '^100% tests passed' "$out/build.log")"
for path in ./usr/share/quillfen/dos/QUILLFEN.COM ./usr/share/quillfen/dos/README.TXT \
    ./usr/share/quillfen/dos/NODE1.BAT ./usr/share/quillfen/dos/FILE_ID.DIZ ./usr/share/quillfen/dos/QUILLFEN.ZIP \
    ./usr/share/doc/quillfen-dos/copyright; do
    grep -q " $path\$" "$out/dos-contents" || fail "$path is not in quillfen-dos"
done
# The DOS bundle is quillfen-dos's alone: the two packages install side by side.
! grep -q ' \./usr/share/quillfen/' "$out/contents" || fail "quillfen holds a file under /usr/share/quillfen"

root=$out/root
dpkg-deb -x "$deb" "$root" && dpkg-deb -x "$dosdeb" "$root" || fail "dpkg-deb -x failed"

# quillfen, started on every node, loads the C library alone; tq2 takes the C++
# library from the system, and the package depends on it.
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sort | tr '\n' ' '; }
got=$(needed "$root/usr/bin/quillfen")
[ "$got" = "libc.so.6 " ] || fail "quillfen needs: $got"
needed "$root/usr/bin/tq2" | grep -q 'libstdc++\.so\.6 ' || fail "tq2 does not link the shared libstdc++: $(needed "$root/usr/bin/tq2")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -q 'libstdc++6' || fail "quillfen does not depend on libstdc++6: $depends"

# The package's own autopkgtests (debian/tests), run as autopkgtest runs them,
# from the top of the source tree, but on the unpacked root: a test fails on a
# non-zero exit or on anything written to standard error.
tests=$(sed -n 's/^Tests:[[:space:]]*//p' "$tree/debian/tests/control" | tr ',' ' ')
[ -n "$tests" ] || fail "debian/tests/control names no test"
for name in $tests; do
    [ -x "$tree/debian/tests/$name" ] || fail "debian/tests/$name is not an executable script"
    mkdir "$out/autopkgtest-$name"
    status=0
    (cd "$tree" && QUILLFEN_TEST_ROOT=$root AUTOPKGTEST_TMP=$out/autopkgtest-$name "debian/tests/$name") \
        >"$out/$name.out" 2>"$out/$name.err" || status=$?
    cat "$out/$name.out"
    [ "$status" = 0 ] || { cat "$out/$name.err" >&2; fail "debian/tests/$name exited $status"; }
    [ ! -s "$out/$name.err" ] || { cat "$out/$name.err" >&2; fail "debian/tests/$name wrote to standard error"; }
done

"$root/usr/bin/quillfen" --help >"$out/help" || fail "quillfen --help exited $?"
grep -q '^Usage: quillfen' "$out/help" || fail "quillfen --help printed: $(cat "$out/help")"
"$root/usr/bin/tq2" --help >"$out/help" || fail "tq2 --help exited $?"
grep -q '^Usage: tq2 init' "$out/help" || fail "tq2 --help printed: $(cat "$out/help")"
size=$(wc -c <"$root/usr/share/quillfen/dos/QUILLFEN.COM")
[ "$size" -gt 256 ] && [ "$size" -le 65280 ] || fail "QUILLFEN.COM of $size bytes cannot be a .COM program"

# The unpacked programs work together on the shipped sample home.
mkdir "$out/work" && cp -r "$root/usr/share/doc/quillfen/examples/sample-home" "$out/home" &&
    (cd "$out/work" && "$root/usr/bin/quillfen" ../home >/dev/null) || fail "quillfen on the sample home failed"
"$root/usr/bin/tq2" show baud "$out/work" | grep -q '^     1       1  38400$' ||
    fail "the record of node 1 is not what the sample home configures"

# The shared home's group and directory, as the package declares them, and
# the unit a sysop starts per node: a static template, hardened.
grep -qx 'g bbs - -' "$root/usr/lib/sysusers.d/quillfen.conf" ||
    fail "sysusers.d does not make the group bbs: $(cat "$root/usr/lib/sysusers.d/quillfen.conf")"
grep -qx 'd /srv/bbs 3770 root bbs -' "$root/usr/lib/tmpfiles.d/quillfen.conf" ||
    fail "tmpfiles.d does not make /srv/bbs root:bbs 3770: $(cat "$root/usr/lib/tmpfiles.d/quillfen.conf")"
unit=$root/lib/systemd/system/quillfen@.service
for key in 'User=bbs-node%i' 'Group=bbs' 'UMask=0007' 'WorkingDirectory=/srv/bbs' 'ReadWritePaths=/srv/bbs' \
    'ExecStart=/usr/bin/quillfen /srv/bbs/node%i'; do
    grep -qx "$key" "$unit" || fail "the unit has no $key"
done
! grep -q '^\[Install\]' "$unit" || fail "the unit has an [Install] section: it would be enabled"
for script in postinst prerm postrm; do
    dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - "./$script" 2>/dev/null
done >"$out/scripts"
! grep -q 'deb-systemd-helper enable\|deb-systemd-invoke start\|systemctl.*start' "$out/scripts" ||
    fail "the maintainer scripts enable or start a unit: $(cat "$out/scripts")"
grep -q 'systemd-sysusers.*quillfen.conf' "$out/scripts" || fail "postinst does not run systemd-sysusers"
grep -q 'systemd-tmpfiles.*--create.*quillfen.conf' "$out/scripts" || fail "postinst does not run systemd-tmpfiles"
if command -v systemd-analyze >/dev/null 2>&1; then
    systemd-analyze security --offline=yes --root="$root" quillfen@2.service >"$out/security" 2>&1 ||
        { cat "$out/security" >&2; fail "systemd-analyze security failed on the unit"; }
    exposure=$(sed -n 's/^→ Overall exposure level for quillfen@2\.service: \([0-9.]*\) .*/\1/p' "$out/security")
    [ -n "$exposure" ] || { cat "$out/security" >&2; fail "systemd-analyze security gave no exposure level"; }
    awk -v e="$exposure" 'BEGIN { exit !(e <= 4.0) }' || { cat "$out/security" >&2; fail "the unit's exposure is $exposure, above 4.0"; }
    echo "quillfen@2.service: exposure $exposure by systemd-analyze security --offline=yes"
else
    fail "systemd-analyze not found (apt-get install systemd; see the README's test command)"
fi

packages_after=$(dpkg-query -W -f '${Package}:${Architecture} ${Version} ${Status}\n' | sort)
if [ "$packages_before" != "$packages_after" ]; then
    printf '%s\n' "$packages_before" >"$out/before"
    printf '%s\n' "$packages_after" >"$out/after"
    diff "$out/before" "$out/after" >&2
    fail "the package database changed during the test (an apt-get beside it shows here as well)"
fi
echo "lintian clean; unpacked and ran quillfen $version; package database unchanged"
