#!/bin/sh
# The Debian package under a real systemd: builds the quillfen package from a
# copy of the tree, boots a minimal Debian root with systemd as PID 1 in
# systemd-nspawn, and has the container install the package, set up node 2
# as README.Debian says and start quillfen@2.service (inside.sh). What the
# journal held for each run is judged here: the outcome without the banner,
# the wait notice while another process holds the node's record, and the line
# that names the missing file of a failed run.
#
# The root is made once with mmdebstrap and kept under CACHE; every run boots
# it with a throw-away overlay, so nothing a run does stays in it. The
# container has a network of its own. Nothing on this machine is installed or
# changed. Exits 77 (a skip) when it cannot run: not root, no mmdebstrap or
# systemd-nspawn, or the package registry not reachable.
#
# nspawn_test.sh SOURCE_DIR VERSION CACHE LOCK_HOLDER
# QUILLFEN_NSPAWN_MIRROR, when set, is the mirror mmdebstrap takes the root
# from; else it takes this machine's apt sources.
set -u
source=$1 version=$2 cache=$3 holder=$4
mirror=${QUILLFEN_NSPAWN_MIRROR:-}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || skip "booting a container needs root"
for tool in mmdebstrap:mmdebstrap systemd-nspawn:systemd-container dpkg-buildpackage:dpkg-dev; do
    command -v "${tool%%:*}" >/dev/null 2>&1 ||
        skip "${tool%%:*} not found (apt-get install ${tool#*:}; see the README's test command)"
done

# The root: minbase with systemd as init, and the unit that runs inside.sh at
# boot when the test binds it in. Its name changes with what makes it.
runner='[Unit]
Description=The quillfen package test inside the container
ConditionPathExists=/mnt/quillfen-test/inside.sh
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/bin/sh /mnt/quillfen-test/inside.sh
StandardOutput=file:/mnt/quillfen-out/inside.log
StandardError=inherit

[Install]
WantedBy=multi-user.target'
recipe="bookworm minbase systemd,systemd-sysv $mirror $runner"
key=$(printf '%s' "$recipe" | sha256sum | cut -c1-16)
root=$cache/root-$key
mkdir -p "$cache" || fail "cannot make $cache"
if [ ! -f "$root.done" ]; then
    rm -rf "$root" "$cache"/root-*
    echo "making the container's root with mmdebstrap (once; kept in $root)"
    printf '%s\n' "$runner" >"$cache/runner.service"
    started=$(date +%s)
    timeout 300 mmdebstrap --variant=minbase --include=systemd,systemd-sysv \
        --customize-hook="cp '$cache/runner.service' \"\$1/etc/systemd/system/quillfen-test.service\"" \
        --customize-hook='ln -s /etc/systemd/system/quillfen-test.service "$1/etc/systemd/system/multi-user.target.wants/"' \
        bookworm "$root" $mirror >"$cache/mmdebstrap.log" 2>&1
    status=$?
    if [ "$status" != 0 ]; then
        rm -rf "$root"
        if grep -qE 'Temporary failure resolving|Could not resolve|Failed to fetch|Could not connect|Network is unreachable' \
            "$cache/mmdebstrap.log"; then
            skip "the package registry is not reachable: $(grep -m1 -E 'resolv|fetch|connect|unreachable' "$cache/mmdebstrap.log")"
        fi
        tail -20 "$cache/mmdebstrap.log" >&2
        fail "mmdebstrap exited $status"
    fi
    touch "$root.done"
    echo "mmdebstrap made the root in $(( $(date +%s) - started )) s"
fi

work=$(mktemp -d) || fail "no temporary directory"
trap 'rm -rf "$work"' EXIT
mkdir "$work/test" "$work/out"

# The package as the test of the package build makes it, without the DOS
# bundle and without its own smoke test (that test runs it).
tree=$work/quillfen-$version
mkdir "$tree" &&
    tar -C "$source" -cf - --exclude=./build --exclude=./.git --exclude='./obj-*' --exclude=./debian/build-dos . |
    tar -C "$tree" -xf - || fail "cannot copy $source"
(cd "$tree" && DEB_BUILD_OPTIONS="nocheck parallel=4" dpkg-buildpackage -B -us -uc) >"$work/build.log" 2>&1 ||
    { tail -30 "$work/build.log" >&2; fail "dpkg-buildpackage -B failed"; }
cp "$work/quillfen_${version}_$(dpkg --print-architecture).deb" "$work/test/" || fail "no quillfen .deb was built"
cp "$(dirname "$0")/inside.sh" "$holder" "$work/test/" || fail "cannot gather what the container runs"
# The node's set-up as README.Debian gives it, run as it stands.
awk '/For node 2 of 2:$/ { take = 1; next } take && /^$/ { if (seen) exit; next } take { seen = 1; sub(/^  /, ""); print }' \
    "$tree/debian/quillfen.README.Debian" >"$work/test/set-up.sh"
grep -q '^useradd ' "$work/test/set-up.sh" && grep -q '^tq2 init /srv/bbs/node2 ' "$work/test/set-up.sh" ||
    fail "README.Debian has no set-up of node 2 to run: $(cat "$work/test/set-up.sh")"

# Boot; the container powers itself off when inside.sh is done.
started=$(date +%s)
timeout 240 systemd-nspawn --quiet --register=no --keep-unit --volatile=overlay --private-network --console=passive \
    --machine="quillfen-test-$$" -D "$root" \
    --bind-ro="$work/test:/mnt/quillfen-test" --bind="$work/out:/mnt/quillfen-out" \
    -b </dev/null >"$work/console.log" 2>&1
status=$?
echo "the container ran for $(( $(date +%s) - started )) s (systemd-nspawn exited $status)"
echo "--- inside the container:"
cat "$work/out/inside.log" 2>/dev/null
echo "---"
[ -f "$work/out/finished" ] || { tail -40 "$work/console.log" >&2; fail "the run inside the container did not finish"; }

out=$work/out
failures=0
check() {   # check WHAT COMMAND...: counts and names a failed check
    what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what" >&2; failures=$((failures + 1)); fi
}
has() { grep -qF -- "$2" "$out/$1"; }
lacks() { ! grep -qF -- "$2" "$out/$1"; }
is() { [ "$(cat "$out/$1")" = "$2" ]; }
isnt() { [ "$(cat "$out/$1")" != "$2" ]; }

check "the package installed" is first-install.status 0
check "the installation made /srv/bbs" is srv-made yes
check "the package purged" is first-purge.status 0
check "an installation and a purge left the file system as it was" is purge-diff ""
check "the package installed again" is install.status 0
check "sysusers.d made the group bbs" grep -q '^bbs:x:[0-9]*:$' "$out/group"
check "tmpfiles.d made /srv/bbs root:bbs 3770" is srv "root:bbs 3770"
check "the unit is a static template, not enabled" is enabled static
check "node 2 was set up as README.Debian says" is set-up.status 0

check "quillfen@2 ran" is run.status 0
check "the journal holds the outcome" has run.journal 'Done!'
check "the journal holds no banner" lacks run.journal 'Quillfen v'
check "BAUDRATE.TQ2 holds node 2 at 38400 baud" is baud " 00 00 00 00 00 00 00 00 02 00 00 96 "
check "node 2 made BAUDRATE.TQ2, the group's to write, nothing for others" is baud-owner "bbs-node2:bbs 660"

check "quillfen@2 waited out the held record" is wait.status 0
check "the journal holds the wait notice" \
    has wait.journal 'quillfen: waiting for /srv/bbs/NODES.TQ2, which another program has locked'
check "the waiting run still ended in its outcome" has wait.journal 'Done!'

check "quillfen@2 failed without its node file" isnt fail.status 0
check "the unit failed with quillfen's exit code 2" has fail.unit 'ExecMainStatus=2'
check "the journal names the missing file and the reason" \
    has fail.journal 'quillfen: /srv/bbs/NODES.TQ2: No such file or directory'

check "the package purged after the runs" is purge.status 0
check "the purge left none of the package's files" is left ""
check "the purge kept the sysop's nodes in /srv/bbs" is srv-kept yes

for step in run wait fail; do
    echo "--- journalctl -u quillfen@2.service, the $step run:"
    cat "$out/$step.journal"
done
[ -s "$out/purge-diff" ] && { echo "--- what the purge changed:"; cat "$out/purge-diff"; }
[ "$failures" = 0 ] || fail "$failures checks failed"
echo "quillfen $version under systemd in a booted container: outcome, wait notice and failure in the journal"
