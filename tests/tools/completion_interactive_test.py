"""tq2's bash completion in a real interactive bash on a terminal: each case
types a command line, presses Tab, and reads what readline lists or makes of
the line, as a sysop sees it.

completion_interactive_test.py COMPLETION_FILE
"""
import os
import re
import sys
import tempfile

import pexpect

PROMPT = "TQ2PROMPT> "
FRAMEWORK = "/usr/share/bash-completion/bash_completion"
ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[=>]|\x07|\r")

# (what is typed, the candidates listed, or None when one completion is
# inserted, and then the line as it stands after Tab)
CASES = [
    ("tq2 -", ["--help", "--version", "-V", "-h"], None),
    ("tq2 se", None, "tq2 set"),
    ("tq2 init -", ["--baud=", "--chat-dir=", "--delay=", "--empty-nodes", "--force", "--help", "--no-speed",
                    "--node-dir=", "--node=", "--nodes=", "--speed=", "-d", "-f", "-h", "-k", "-n", "-s"], None),
    ("tq2 set -", ["--baud=", "--chat-dir=", "--delay=", "--help", "--no-speed", "--node-dir=", "--node=", "--nodes=",
                   "--speed=", "-d", "-h", "-k", "-n", "-s"], None),
    ("tq2 init --speed=1", ["1:150", "10:7200", "11:12000", "12:14400", "13:16800"], None),
    ("tq2 init -s 1", ["1:150", "10:7200", "11:12000", "12:14400", "13:16800"], None),
    ("tq2 set --delay=", ["0", "1", "2"], None),
    ("tq2 set -d ", ["0", "1", "2"], None),
    ("tq2 set --speed=13", None, "tq2 set --speed=13"),
    ("tq2 init --node-dir=n", None, "tq2 init --node-dir=nodes/"),
    ("tq2 set --chat-dir=n", None, "tq2 set --chat-dir=nodes/"),
    ("tq2 set --sp", None, "tq2 set --speed="),
    ("tq2 show -", ["--help", "--json", "--written", "-h", "-j", "-w"], None),
    ("tq2 check --j", None, "tq2 check --json"),
    ("tq2 set bbs/C", None, "tq2 set bbs/CONFIG.TQ2"),
    ("tq2 help s", ["set", "show"], None),
]


def main():
    completion = os.path.abspath(sys.argv[1])
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for d in ("bbs", "nodes"):
            os.mkdir(os.path.join(work, d))
        open(os.path.join(work, "bbs", "CONFIG.TQ2"), "wb").close()
        inputrc = os.path.join(work, "inputrc")
        with open(inputrc, "w") as f:
            # Candidates listed at the first Tab, without asking or paging.
            f.write("set show-all-if-ambiguous on\nset completion-query-items 0\n"
                    "set page-completions off\nset bell-style none\nset colored-stats off\n")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work, "TERM": "dumb",
               "INPUTRC": inputrc, "LC_ALL": "C", "PS1": PROMPT}
        bash = pexpect.spawn("bash", ["--norc", "--noprofile", "-i"], env=env, cwd=work,
                             encoding="utf-8", timeout=30, dimensions=(50, 250))
        bash.sendline(f". {FRAMEWORK} && . '{completion}' && cd '{work}' && echo READ''Y")
        bash.expect_exact("\nREADY")
        bash.expect_exact(PROMPT)
        for typed, listed, line in CASES:
            # Tab, then the line is put before an echo that shows it whole.
            bash.send(typed + "\t")
            bash.send("\x01echo LINE: \r")
            bash.expect(r"\nLINE: ([^\r\n]*)\r?\n")
            shown = ANSI.sub("", bash.before)
            echoed = bash.match.group(1)
            bash.expect_exact(PROMPT)
            after = re.sub(r"\s+", " ", echoed).strip()
            # What readline listed: the words between the line as typed and
            # the prompt it draws again under them.
            words = []
            at = shown.find(typed + "\n")
            if at >= 0:
                words = sorted(set(shown[at + len(typed) + 1:].split(PROMPT, 1)[0].split()))
            if listed is not None and words != sorted(listed):
                print(f"FAIL: '{typed}<Tab>' lists {words}, not {sorted(listed)}; the terminal got {shown!r}",
                      file=sys.stderr)
                failures += 1
            if line is not None and after != line:
                print(f"FAIL: '{typed}<Tab>' makes the line '{after}', not '{line}'; the terminal got {shown!r}",
                      file=sys.stderr)
                failures += 1
        bash.sendline("exit")
        bash.expect(pexpect.EOF)
    if failures:
        sys.exit(1)
    print(f"{len(CASES)} command lines complete in an interactive bash as expected")


main()
