#!/bin/sh
# The manual pages as a sysop meets them: every EXAMPLES block runs as it stands
# in an empty directory, and apropos finds both pages by the words a sysop
# would look for. The man database is a private one in a temporary directory.
#
# man_pages_test.sh BUILD_DIR   (the host build: quillfen, tq2 and man/*.1)
set -u
build=$(cd "$1" && pwd) || exit 1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Each block between .nf/.RS and .RE/.fi of the EXAMPLES section, as the
# reader sees it: roff's \- is a dash and \e a backslash.
examples() {
    awk '
        /^\.SH / { inExamples = ($0 == ".SH EXAMPLES") }
        inExamples && /^\.RS/ { block++; inBlock = 1; next }
        inExamples && /^\.RE/ { inBlock = 0; next }
        inExamples && inBlock && !/^\./ { print block "\t" $0 }
    ' "$1" | sed 's/\\-/-/g; s/\\e/\\/g'
}

blocks=0
for page in quillfen tq2; do
    source=$build/man/$page.1
    [ -f "$source" ] || { fail "$source not built"; continue; }
    listing=$work/$page.examples
    examples "$source" >"$listing"
    count=$(cut -f1 "$listing" | sort -u | wc -l)
    [ "$count" -gt 0 ] || fail "$page(1) has no EXAMPLES block"
    for block in $(cut -f1 "$listing" | sort -un); do
        blocks=$((blocks + 1))
        script=$work/$page-$block.sh
        awk -F'\t' -v b="$block" '$1 == b { sub(/^[^\t]*\t/, ""); print }' "$listing" >"$script"
        empty=$work/$page-$block.d
        mkdir "$empty"
        if ! (cd "$empty" && PATH=$build:$PATH sh -e "$script" >"$work/out" 2>&1); then
            fail "$page(1) example $block does not run as written:"
            sed 's/^/    /' "$script" "$work/out" >&2
        fi
    done
done

# apropos over a private man database holding the two pages alone.
mkdir -p "$work/man/man1"
cp "$build/man/quillfen.1" "$build/man/tq2.1" "$work/man/man1/"
if MANPATH=$work/man mandb -q "$work/man" >"$work/mandb.out" 2>&1; then
    for word in baud bbs; do
        found=$(MANPATH=$work/man apropos "$word" 2>/dev/null | awk '{ print $1 }' | sort | tr '\n' ' ')
        [ "$found" = "quillfen tq2 " ] || fail "apropos $word finds '$found', not both pages"
    done
else
    fail "mandb cannot index the pages: $(cat "$work/mandb.out")"
fi

[ "$failures" = 0 ] || exit 1
echo "$blocks examples run as written; apropos baud and apropos bbs find both pages"
