#!/bin/sh
# The DOS bundle of the dos build passes its check, and the check refuses each
# fault a bundle can carry to a DOS machine: every case below damages a fresh
# copy of the real bundle in one way and must fail with its own message.
#
# dos_bundle_test.sh CHECK BUNDLE_DIR VERSION
set -u
check=$1 bundle=$2 version=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

[ -d "$bundle" ] || fail "no DOS bundle at $bundle: build the dos preset first (cmake --preset dos && cmake --build --preset dos)"
command -v zip >/dev/null 2>&1 || fail "zip not found (apt-get install zip; see the README's test command)"
sh "$check" "$bundle" "$version" || fail "the DOS bundle of the dos build does not pass its check"

work=$(mktemp -d) || fail "no temporary directory"
trap 'rm -rf "$work"' EXIT
cr=$(printf '\r')

# name | what is done to the copy (in it) | what the check must say
cases='
readme-lf        | sed -i "s/$cr\$//" README.TXT                             | README.TXT is not in CR LF form
bat-bare-cr      | sed -i "2s/REM/RE${cr}M/" NODE1.BAT                        | NODE1.BAT is not in CR LF form
diz-no-last-lf   | truncate -s -1 FILE_ID.DIZ                                 | FILE_ID.DIZ does not end in CR LF
readme-latin1    | printf "caf\351\r\n" >>README.TXT                          | README.TXT holds bytes other than printable ASCII
bat-tab          | printf "\tREM\r\n" >>NODE1.BAT                             | NODE1.BAT holds bytes other than printable ASCII
diz-wide-line    | printf "%046d\r\n" 0 >>FILE_ID.DIZ                         | FILE_ID.DIZ is longer than 10 lines of 45 characters
diz-eleven-lines | for i in 1 2 3 4 5; do printf "x\r\n" >>FILE_ID.DIZ; done  | FILE_ID.DIZ is longer than 10 lines of 45 characters
long-name        | mv README.TXT README.TEXT                                  | holds: FILE_ID.DIZ NODE1.BAT QUILLFEN.COM QUILLFEN.ZIP README.TEXT
lower-case-name  | mv NODE1.BAT node1.bat                                     | holds: FILE_ID.DIZ QUILLFEN.COM QUILLFEN.ZIP README.TXT node1.bat
extra-file       | touch NODE2.BAT                                            | holds: FILE_ID.DIZ NODE1.BAT NODE2.BAT QUILLFEN.COM
empty-program    | : >QUILLFEN.COM                                            | QUILLFEN.COM is empty
program-changed  | printf x >>QUILLFEN.COM                                    | QUILLFEN.COM in QUILLFEN.ZIP differs
zip-lacks-member | zip -q -d QUILLFEN.ZIP NODE1.BAT                           | QUILLFEN.ZIP holds: QUILLFEN.COM README.TXT FILE_ID.DIZ;
zip-unix-made    | rm QUILLFEN.ZIP && zip -q -X QUILLFEN.ZIP QUILLFEN.COM README.TXT NODE1.BAT FILE_ID.DIZ | not marked as made on MS-DOS
zip-cut-short    | truncate -s 2000 QUILLFEN.ZIP                              | QUILLFEN.ZIP does not test whole
bat-pause        | printf "  pause\r\n" >>NODE1.BAT                            | NODE1.BAT stops for a key (PAUSE)
bat-linux-path   | printf "REM from /usr/share/quillfen/dos\r\n" >>NODE1.BAT     | NODE1.BAT names a Linux path
readme-lists-zip | sed -i "s/^  FILE_ID.DIZ .*/&\n  QUILLFEN.ZIP   the archive$cr/" README.TXT | README.TXT lists as the package: QUILLFEN.COM README.TXT NODE1.BAT FILE_ID.DIZ QUILLFEN.ZIP
'
count=0
while IFS='|' read -r name damage message; do
    name=$(echo $name)
    [ -n "$name" ] || continue
    message=$(echo "$message" | sed 's/^ *//; s/ *$//')
    copy=$work/$name
    cp -R "$bundle" "$copy" && (cd "$copy" && eval "$damage") || fail "$name: cannot damage the copy"
    if sh "$check" "$copy" "$version" >"$work/$name.out" 2>&1; then
        fail "$name: the check passed a damaged bundle"
    fi
    grep -qF -- "$message" "$work/$name.out" || fail "$name: expected \"$message\", the check said: $(cat "$work/$name.out")"
    count=$((count + 1))
done <<END
$cases
END

# A version the texts do not name is refused too.
sh "$check" "$bundle" "0.$version" >"$work/version.out" 2>&1 && fail "the check passed README.TXT under another version"
grep -q "README.TXT does not begin with QUILLFEN v0.$version" "$work/version.out" ||
    fail "wrong version: the check said: $(cat "$work/version.out")"
echo "the bundle passes; the check refused all $((count + 1)) damaged copies"
