#!/bin/bash
# tq2's bash completion, loaded as bash-completion loads it, completes each
# position of a command line with what tq2 takes there.
#
# completion_test.sh COMPLETION_FILE
set -u
export LC_ALL=C
completion=$1
framework=/usr/share/bash-completion/bash_completion
[ -f "$framework" ] || { echo "FAIL: $framework not found (apt-get install bash-completion)" >&2; exit 1; }
# shellcheck source=/dev/null
. "$framework"
# shellcheck source=/dev/null
. "$completion" || { echo "FAIL: $completion does not load" >&2; exit 1; }

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/bbs" "$work/nodes" && : >"$work/bbs/CONFIG.TQ2" && : >"$work/BAUDRATE.TQ2"
cd "$work" || exit 1

# compopt acts only inside a completion that bash itself started.
compopt() { :; }

failures=0
# expect "WORDS..." "EXPECTED COMPLETIONS (sorted, space separated)"
expect() {
    local line=$1 wanted=$2
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _tq2 tq2 "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
    if [ "$got" != "$wanted" ]; then
        echo "FAIL: '$line' completes to '$got', not '$wanted'" >&2
        failures=$((failures + 1))
    fi
}

expect "tq2 " "--help --version check help init set show"
expect "tq2 sh" "show"
expect "tq2 show " "baud config nodes"
expect "tq2 show --json " "baud config nodes"
expect "tq2 show --" "--help --json --written"
expect "tq2 show baud B" "BAUDRATE.TQ2"
expect "tq2 show config bbs/" "bbs/CONFIG.TQ2"
expect "tq2 init --no" "--no-speed --node-dir= --node= --nodes="
expect "tq2 init --speed 1" "10:7200 11:12000 12:14400 13:16800 1:150"
expect "tq2 init --speed 7" "7"
expect "tq2 init --baud 96" "9600"
expect "tq2 init --ba" "--baud="
expect "tq2 init --node-dir n" "nodes"
expect "tq2 init b" "bbs"
expect "tq2 check " "bbs nodes"
expect "tq2 check --j" "--json"
expect "tq2 help " "check help init set show"
[ "$failures" = 0 ] || exit 1
echo "tq2 completes commands, options, kinds, speed codes and files"
