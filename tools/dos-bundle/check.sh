#!/bin/sh
# Checks a DOS bundle as a DOS sysop receives it: exactly QUILLFEN.COM,
# README.TXT, NODE1.BAT, FILE_ID.DIZ and QUILLFEN.ZIP (8.3 names), none empty;
# the texts plain printable ASCII with CR LF line ends (a FILE_ID.DIZ of at most
# 10 lines of 45 characters, as BBS file areas show it); NODE1.BAT never
# stopping for a key (a node starts unattended) and naming no Linux path;
# README.TXT listing what the package holds and not the archive among it;
# the archive whole, made on MS-DOS, and holding the other four files byte
# for byte. Prints what is wrong and exits 1, or prints the file list and
# exits 0.
#
# check.sh DIR [VERSION]   VERSION: the version README.TXT and FILE_ID.DIZ name
set -u
dir=$1 version=${2:-}

fail() { echo "FAIL: $*" >&2; exit 1; }

[ -d "$dir" ] || fail "$dir is not a directory (is the dos build there?)"
for tool in unzip zipinfo cmp od awk; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool not found (apt-get install unzip)"
done

members="QUILLFEN.COM README.TXT NODE1.BAT FILE_ID.DIZ"
expected=$(printf '%s\n' $members QUILLFEN.ZIP | LC_ALL=C sort)
found=$(cd "$dir" && LC_ALL=C ls -A | LC_ALL=C sort)
[ "$found" = "$expected" ] || fail "$dir holds: $(echo $found); expected: $(echo $expected)"

for name in $found; do
    [ -s "$dir/$name" ] || fail "$name is empty"
done

cr=$(printf '\r')
for text in README.TXT NODE1.BAT FILE_ID.DIZ; do
    file=$dir/$text
    others=$(LC_ALL=C tr -d '\040-\176\r\n' <"$file" | od -An -c | tr -s ' \n' ' ')
    [ -z "${others# }" ] || fail "$text holds bytes other than printable ASCII, CR and LF:$others"
    # Each line ends in CR LF and holds no CR of its own; the last one too.
    LC_ALL=C awk -v cr="$cr" '
        substr($0, length($0)) != cr || index(substr($0, 1, length($0) - 1), cr) {
            printf "line %d does not end in CR LF alone\n", NR; bad = 1; exit }
        END { exit bad }' "$file" >&2 || fail "$text is not in CR LF form"
    [ "$(tail -c 1 "$file" | od -An -tx1 | tr -d ' ')" = 0a ] || fail "$text does not end in CR LF"
done

LC_ALL=C awk -v cr="$cr" '
    { sub(cr "$", "") }
    length($0) > 45 { printf "line %d has %d characters\n", NR, length($0); bad = 1 }
    END { if (NR > 10) { printf "%d lines\n", NR; bad = 1 } exit bad }' "$dir/FILE_ID.DIZ" >&2 ||
    fail "FILE_ID.DIZ is longer than 10 lines of 45 characters"

# Lines as DOS reads them: upper case, CR gone.
bat=$(tr -d '\r' <"$dir/NODE1.BAT" | tr a-z A-Z)
echo "$bat" | grep -Eq '^[[:space:]@]*PAUSE([[:space:]]|$)' && fail "NODE1.BAT stops for a key (PAUSE)"
echo "$bat" | grep -Eq '/(USR|ETC|SRV|HOME|VAR|OPT)(/|$)' && fail "NODE1.BAT names a Linux path"

# The list under "What is in this package": its lines begin with two spaces
# and a name, up to the first blank line.
listed=$(tr -d '\r' <"$dir/README.TXT" | awk '
    /^What is in this package/ { inside = 1; next }
    inside && /^-+$/ { next }
    inside && /^$/ { if (seen) exit; next }
    inside { seen = 1; if (match($0, /^  [A-Z0-9_]+\.[A-Z0-9]+ /)) print $1 }')
[ "$(echo $listed)" = "$members" ] ||
    fail "README.TXT lists as the package: $(echo $listed); expected: $members"

if [ -n "$version" ]; then
    for text in README.TXT FILE_ID.DIZ; do
        head -n 1 "$dir/$text" | grep -q "^QUILLFEN v$version " ||
            fail "$text does not begin with QUILLFEN v$version: $(head -n 1 "$dir/$text")"
    done
fi

zip=$dir/QUILLFEN.ZIP
unzip -tqq "$zip" >&2 || fail "QUILLFEN.ZIP does not test whole"
listed=$(unzip -Z1 "$zip") || fail "unzip cannot list QUILLFEN.ZIP"
[ "$(echo $listed)" = "$members" ] || fail "QUILLFEN.ZIP holds: $(echo $listed); expected: $members"
for name in $members; do
    unzip -p "$zip" "$name" | cmp -s - "$dir/$name" || fail "$name in QUILLFEN.ZIP differs from $name beside it"
done
# zipinfo's third column is the system an entry was made on.
systems=$(zipinfo "$zip" | awk 'NR > 2 && /^[-d]/ { print $3 }' | sort -u)
[ "$systems" = fat ] || fail "QUILLFEN.ZIP entries are not marked as made on MS-DOS: $systems"

echo "DOS bundle in $dir:"
(cd "$dir" && ls -l $found) | awk '{ print $5, $NF }'
