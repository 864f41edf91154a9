#!/bin/sh
# Runs inside the booted container, as root, from the unit the container's
# root was made with: installs the built package and purges it, comparing the
# file system before and after, installs it again, sets node 2 up with
# README.Debian's lines, starts quillfen@2.service three times (a plain run, a
# run that waits on a record another process holds, a run that fails) and
# writes what each showed into OUT for the test outside to judge. Then it
# purges the package and powers the container off.
#
# /mnt/quillfen-test holds this script, the .deb, the lock holder and
# set-up.sh (README.Debian's set-up of node 2);
# /mnt/quillfen-out is OUT.
set -u
test=/mnt/quillfen-test out=/mnt/quillfen-out

step() { echo "== $*"; }
status() { echo "$2" >"$out/$1.status"; }
# The place in the journal before a run, and what journalctl -u shows of
# quillfen@2.service after it (-u takes no further match: it would bind to
# one of the alternatives -u stands for). journald reads a service's output from its
# stream on its own time, so the lines may come a moment after the run ended:
# read again until the outcome is there, for at most five seconds.
mark() { cursor=$(journalctl -q -n 0 --show-cursor | sed -n 's/^-- cursor: //p'); }
journal() {
    for _ in $(seq 50); do
        journalctl --no-pager -o cat --after-cursor="$cursor" -u quillfen@2.service >"$out/$1.journal" 2>&1
        grep -q -e 'Done!' -e 'ERROR' -e 'Error' "$out/$1.journal" && break
        sleep 0.1
    done
    systemctl show -p Result -p ExecMainStatus quillfen@2.service >"$out/$1.unit"
}

# What the file system holds, but for what changes by itself or holds the
# package database and the journal, as piuparts compares it.
snapshot() {
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /mnt \
        -o -path /var/lib/dpkg -o -path /var/log -o -path /var/cache -o -path /var/lib/systemd \
        -o -path /var/tmp \) -prune -o -print | sort
}

step install-purge
# An installation and a purge with nothing done between them leave the file
# system as it was.
snapshot >"$out/before"
dpkg -i "$test"/quillfen_*.deb; status first-install $?
[ -d /srv/bbs ] && echo yes >"$out/srv-made" || echo no >"$out/srv-made"
dpkg --purge quillfen; status first-purge $?
snapshot >"$out/after"
diff "$out/before" "$out/after" >"$out/purge-diff"

step install
dpkg -i "$test"/quillfen_*.deb; status install $?
getent group bbs >"$out/group"
stat -c '%U:%G %a' /srv/bbs >"$out/srv"
systemctl is-enabled quillfen@.service >"$out/enabled" 2>&1

step set-up
sh -ex "$test/set-up.sh"; status set-up $?

step run
mark
systemctl start quillfen@2.service; status run $?
journal run
stat -c '%U:%G %a' /srv/bbs/BAUDRATE.TQ2 >"$out/baud-owner"
od -An -v -tx1 /srv/bbs/BAUDRATE.TQ2 | tr -s ' \n' ' ' >"$out/baud"

step wait
# Node 2's record, held by another process for five seconds.
"$test/nodes_lock_holder" /srv/bbs/NODES.TQ2 256 128 5 >"$out/holder" &
holder=$!
for _ in $(seq 100); do [ -s "$out/holder" ] && break; sleep 0.05; done
mark
systemctl start quillfen@2.service; status wait $?
journal wait
wait "$holder"

step fail
rm /srv/bbs/NODES.TQ2
mark
systemctl start quillfen@2.service; status fail $?
journal fail

step purge
# The sysop's nodes stay: the purge leaves /srv/bbs while it holds them.
dpkg --purge quillfen; status purge $?
[ -d /srv/bbs/node2 ] && echo yes >"$out/srv-kept" || echo no >"$out/srv-kept"
for path in /usr/bin/quillfen /usr/bin/tq2 /usr/bin/quillfen-node /lib/systemd/system/quillfen@.service \
    /usr/lib/sysusers.d/quillfen.conf /usr/lib/tmpfiles.d/quillfen.conf /usr/share/doc/quillfen; do
    [ ! -e "$path" ] || echo "$path"
done >"$out/left"


step done
touch "$out/finished"
# Straight to poweroff.target: systemctl poweroff would first ask logind,
# which a minimal root has no bus for.
systemctl start --no-block --job-mode=replace-irreversibly poweroff.target
