"""A real smbd serving one BBS share on a loopback port, for the tests alone.

Everything Samba keeps (configuration, locks, state, cache, private passdb,
logs, pid file) lives under one temporary directory; the machine's own Samba
configuration and services are never looked at. smbd signals its whole process
group when it ends, so it gets a group of its own, and it is stopped by its pid.
"""
import ctypes
import grp
import os
import re
import secrets
import signal
import socket
import subprocess
import time

SMBD = os.environ.get("SMBD", "/usr/sbin/smbd")
SMBPASSWD = os.environ.get("SMBPASSWD", "/usr/bin/smbpasswd")
PDBEDIT = os.environ.get("PDBEDIT", "/usr/bin/pdbedit")
TESTPARM = os.environ.get("TESTPARM", "/usr/bin/testparm")

# The share stanza the README gives the sysop: the one text both use.
STANZA_MARK = "<!-- share stanza -->"
STANZA_PATH = "path = /srv/bbs"
STANZA_GROUP = "force group = bbs"
STANZA_USERS = "valid users = @bbs"


def ini_block_under(readme, mark):
    """The first ini block after mark in the README, as the sysop copies it."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    block = re.search(r"```ini\n(.*?)```", text[text.index(mark):], re.S)
    if block is None:
        raise ValueError("no ini block under " + mark)
    return block.group(1)


def share_stanza(readme):
    """The stanza under the README's mark, as the sysop copies it."""
    stanza = ini_block_under(readme, STANZA_MARK)
    for needed in (STANZA_PATH, STANZA_GROUP, STANZA_USERS):
        if needed not in stanza:
            raise ValueError("the stanza lost its line " + repr(needed))
    return stanza


# The [global] lines the README gives for DOS clients.
DOS_GLOBAL_MARK = "<!-- dos clients global -->"


def dos_global_lines(readme):
    """The lines under the README's mark for DOS clients, as the sysop copies them."""
    return ini_block_under(readme, DOS_GLOBAL_MARK)


def _end_with_parent():
    """In the child before smbd starts: a SIGTERM when the test process dies, so
    a test killed on a timeout leaves no smbd behind in its own session."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def free_loopback_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _connects(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


class SambaServer:
    """smbd on 127.0.0.1 serving `share_dir` as [bbs], the README's stanza with
    the path and group of this test; the login is root's, in a passdb of its own."""

    USER = "root"

    def __init__(self, base, share_dir, readme, dos_clients=False):
        self.base = base
        self.dos_clients = dos_clients
        self.share_dir = share_dir
        self.readme = readme
        # 12 characters: LM keeps no hash of a password longer than 14.
        self.password = secrets.token_hex(6)
        self.process = None
        self.port = None
        self.user_added = False
        self.conf = os.path.join(base, "smb.conf")

    def _write_conf(self, port):
        dirs = {}
        for name in ("lock", "state", "cache", "private", "pid", "log", "ncalrpc"):
            dirs[name] = os.path.join(self.base, name)
            os.makedirs(dirs[name], exist_ok=True)
        group = grp.getgrgid(os.getgid()).gr_name
        stanza = share_stanza(self.readme)
        stanza = stanza.replace(STANZA_PATH, "path = " + self.share_dir)
        stanza = stanza.replace(STANZA_GROUP, "force group = " + group)
        stanza = stanza.replace(STANZA_USERS, "valid users = @" + group)
        glob = f"""[global]
   server role = standalone server
   workgroup = QUILLFEN
   netbios name = QFTEST
   interfaces = 127.0.0.1
   bind interfaces only = yes
   smb ports = {port}
   disable netbios = yes
   passdb backend = tdbsam:{dirs['private']}/passdb.tdb
   private dir = {dirs['private']}
   lock directory = {dirs['lock']}
   state directory = {dirs['state']}
   cache directory = {dirs['cache']}
   pid directory = {dirs['pid']}
   ncalrpc dir = {dirs['ncalrpc']}
   log file = {dirs['log']}/log.%m
   max log size = 0
   log level = 1
   load printers = no
   printing = bsd
   printcap name = /dev/null
   disable spoolss = yes
   rpc start on demand helpers = no
   usershare path =
   map to guest = never
"""
        if self.dos_clients:
            glob += dos_global_lines(self.readme)
        with open(self.conf, "w", encoding="utf-8") as f:
            f.write(glob + "\n" + stanza)

    def start(self, attempts=5):
        """Starts smbd and waits until it answers; a port taken between the probe
        and smbd's bind is tried again on another, a few times at most."""
        for _ in range(attempts):
            port = free_loopback_port()
            self._write_conf(port)
            if not self.user_added:
                self.set_password(add=True)
                self.user_added = True
            log = open(os.path.join(self.base, "smbd.out"), "ab")
            self.process = subprocess.Popen(
                [SMBD, "--foreground", "--no-process-group", "--debug-stdout", "-s", self.conf],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
                preexec_fn=_end_with_parent)
            log.close()
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and self.process.poll() is None:
                if _connects(port):
                    self.port = port
                    return self
                time.sleep(0.05)
            self.stop()
        raise RuntimeError("smbd did not come up; see " + os.path.join(self.base, "smbd.out") +
                           ":\n" + self.log_tail())

    def set_password(self, add=False):
        """smbpasswd -a USER (add) or smbpasswd USER, as the sysop types it."""
        subprocess.run([SMBPASSWD, "-c", self.conf, "-s"] + (["-a"] if add else []) + [self.USER],
                       input=f"{self.password}\n{self.password}\n", text=True,
                       capture_output=True, check=True)

    def reconfigure(self, dos_clients):
        """The configuration written again, with or without the DOS lines."""
        self.dos_clients = dos_clients
        self._write_conf(self.port)

    def lm_hash(self):
        """The LM hash field of the login in pdbedit -Lw: 32 X when there is none."""
        listing = subprocess.run([PDBEDIT, "-s", self.conf, "-Lw"], capture_output=True, text=True,
                                 check=True).stdout
        for line in listing.splitlines():
            fields = line.split(":")
            if fields[0] == self.USER:
                return fields[2]
        raise ValueError("pdbedit lists no " + self.USER + ":\n" + listing)

    def testparm_warnings(self):
        run = subprocess.run([TESTPARM, "-s", self.conf], capture_output=True, text=True)
        return [line for line in (run.stdout + run.stderr).splitlines() if "WARNING" in line]

    @staticmethod
    def version():
        """smbd's own version line, as in "Version 4.17.12-Debian"."""
        return subprocess.run([SMBD, "--version"], capture_output=True, text=True, check=True).stdout.strip()

    def log_tail(self, lines=30):
        try:
            with open(os.path.join(self.base, "smbd.out"), encoding="utf-8", errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    def stop(self):
        """SIGTERM to smbd itself, then whatever of its own group is left."""
        if self.process is None:
            return
        process, self.process = self.process, None
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=10)
        try:
            os.killpg(process.pid, signal.SIGKILL)   # the children of this smbd alone
        except ProcessLookupError:
            pass
