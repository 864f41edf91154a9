#!/bin/sh
# The Linux examples as a sysop copies them: quillfen-node run for two nodes of
# one BBS records both nodes in the one BAUDRATE.TQ2, and quillfen@.service is a
# unit systemd takes without a word.
#
# examples_test.sh EXAMPLES_DIR BUILD_DIR
set -u
examples=$1
build=$(cd "$2" && pwd) || exit 1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
PATH=$build:$PATH
export PATH
unset RIRIR QUILLFEN_QUIET

root=$work/bbs
tq2 init "$root/node1" --nodes 2 --node 1 --speed 9 --node-dir "$root/" >/dev/null || fail "tq2 init node1"
tq2 init "$root/node2" --nodes 2 --node 2 --speed 7 --node-dir "$root/" >/dev/null || fail "tq2 init node2"

# Each run starts the node's program in the node's home.
BBS_ROOT=$root sh "$examples/quillfen-node" 1 sh -c 'pwd >ran' >"$work/out1" 2>&1 || fail "node 1: exit $?: $(cat "$work/out1")"
BBS_ROOT=$root sh "$examples/quillfen-node" 2 sh -c 'pwd >ran' >"$work/out2" 2>&1 || fail "node 2: exit $?: $(cat "$work/out2")"
grep -q '^Done!$' "$work/out2" || fail "node 2 printed: $(cat "$work/out2")"
[ "$(cat "$root/node1/ran")" = "$root/node1" ] || fail "node 1's program ran in $(cat "$root/node1/ran" 2>/dev/null)"
[ "$(cat "$root/node2/ran")" = "$root/node2" ] || fail "node 2's program ran in $(cat "$root/node2/ran" 2>/dev/null)"

# Records 1 and 2 of the shared BAUDRATE.TQ2: (node, baud) as 16-bit words.
got=$(od -An -v -tu2 -w4 "$root/BAUDRATE.TQ2" | tr -s ' ' | sed 's/^ //') || fail "no BAUDRATE.TQ2 in $root"
want=$(printf '0 0\n1 38400\n2 9600')
[ "$got" = "$want" ] || fail "BAUDRATE.TQ2 holds
$got
instead of
$want"
[ "$(wc -c <"$root/NODES.TQ2")" -eq 384 ] || fail "NODES.TQ2 is not 3 records long"

# A node with no home: quillfen's own exit code, and tq2 check says why.
status=0
BBS_ROOT=$root sh "$examples/quillfen-node" 3 true >"$work/out3" 2>"$work/err3" || status=$?
[ "$status" -eq 2 ] || fail "node 3 without a home exited $status"
grep -q 'CONFIG.TQ2' "$work/err3" || fail "node 3: tq2 check said: $(cat "$work/err3")"
status=0
BBS_ROOT=$root sh "$examples/quillfen-node" x >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "a node that is no number exited $status"

# The unit as shipped, with ExecStart pointed at the program just built: a unit
# systemd accepts prints nothing.
unit=$work/quillfen@2.service
sed "s|^ExecStart=/usr/bin/quillfen |ExecStart=$build/quillfen |" "$examples/quillfen@.service" >"$unit"
grep -q "^ExecStart=$build/quillfen /srv/bbs/node%i\$" "$unit" || fail "ExecStart is not as expected"
for key in 'Type=oneshot' 'User=bbs-node%i' 'Group=bbs' 'UMask=0007' 'WorkingDirectory=/srv/bbs' 'ReadWritePaths=/srv/bbs'; do
    grep -q "^$key" "$unit" || fail "the unit has no $key"
done
(cd "$work" && systemd-analyze verify --man=no "$unit") >"$work/verify" 2>&1
status=$?
[ "$status" -eq 0 ] && [ ! -s "$work/verify" ] || fail "systemd-analyze verify (exit $status): $(cat "$work/verify")"
echo "ok: nodes 1 and 2 recorded ($(echo $got | tr "\n" " ")), the unit verified"
