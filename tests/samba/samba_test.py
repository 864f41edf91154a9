"""A BBS home served by Samba: nodes on other machines reach it over SMB while
quillfen runs on the host, and neither side loses the other's records.

Each test starts its own smbd (smb_server.py) with the README's share stanza and
drives SMB nodes (smb_peer.py) beside real runs of quillfen. The programs come
from the environment: QUILLFEN, TQ2 and QUILLFEN_README.
"""
import fcntl
import multiprocessing
import os
import queue
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import smb_peer  # noqa: E402
import smb_server  # noqa: E402
from impacket.smb3structs import (SMB2_OPLOCK_LEVEL_BATCH, SMB2_OPLOCK_LEVEL_EXCLUSIVE,  # noqa: E402
                                  SMB2_OPLOCK_LEVEL_II, SMB2_OPLOCK_LEVEL_NONE)

QUILLFEN = os.environ.get("QUILLFEN", "")
TQ2 = os.environ.get("TQ2", "")
README = os.environ.get("QUILLFEN_README", "")

NODE_RECORD = 128
BAUD_RECORD = 4
SPEED_CODE = 9          # 38400 baud
BAUD = 38400


def node_record(node, round_):
    """A record only this node writes in this round, so a lost or stale one shows."""
    head = f"node {node} round {round_} ".encode()
    return (head + bytes((node * 7 + round_ * 13 + i) & 0xFF for i in range(NODE_RECORD)))[:NODE_RECORD]


def baud_record(node, baud):
    return struct.pack("<hH", node, baud)


def records(data, size):
    return [data[i:i + size] for i in range(0, len(data), size)]


class LocalLock:
    """A node on the host holding a range: an open-file-description lock, the
    kind quillfen takes, held by this process on a handle of its own."""

    FLOCK = "hh4xqqi4x"

    def __init__(self, path, offset, length):
        self.fd = os.open(path, os.O_RDWR)
        self.region = (offset, length)
        fcntl.fcntl(self.fd, fcntl.F_OFD_SETLK, struct.pack(self.FLOCK, fcntl.F_WRLCK, os.SEEK_SET, offset, length, 0))

    def release(self):
        if self.fd is not None:
            offset, length = self.region
            fcntl.fcntl(self.fd, fcntl.F_OFD_SETLK,
                        struct.pack(self.FLOCK, fcntl.F_UNLCK, os.SEEK_SET, offset, length, 0))
            os.close(self.fd)
            self.fd = None


class Quillfen:
    """One run of quillfen started in the background; standard error on a
    terminal when asked, as a sysop at a console sees it."""

    def __init__(self, home, work, terminal=False):
        self.master = None
        stderr = subprocess.PIPE
        if terminal:
            self.master, slave = os.openpty()
            stderr = slave
        self.begun = time.monotonic()
        self.process = subprocess.Popen([QUILLFEN, home], cwd=work, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=stderr,
                                        env={"PATH": "/usr/bin:/bin", "TERM": "dumb"})
        if terminal:
            os.close(slave)
        self.seconds = None
        self.terminal = b""

    def running(self):
        return self.process.poll() is None

    def _read_terminal(self, seconds):
        """What the terminal shows within `seconds`; False once it is closed."""
        ready, _, _ = select.select([self.master], [], [], seconds)
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 4096)
        except OSError:   # the program has ended and closed its side
            return False
        self.terminal += chunk
        return bool(chunk)

    def read_terminal_until(self, text, seconds):
        """Reads the terminal until `text` shows (True), the program closes it or
        the seconds pass (False)."""
        deadline = time.monotonic() + seconds
        while text.encode() not in self.terminal:
            left = deadline - time.monotonic()
            if left <= 0 or not self._read_terminal(min(left, 0.1)):
                return text.encode() in self.terminal
        return True

    def wait(self, timeout=120):
        output, errors = self.process.communicate(timeout=timeout)
        self.seconds = time.monotonic() - self.begun
        self.output = output.decode(errors="replace")
        if self.master is not None:
            while self._read_terminal(0):
                pass
            os.close(self.master)
            self.master = None
            self.errors = self.terminal.decode(errors="replace").replace("\r\n", "\n")
        else:
            self.errors = errors.decode(errors="replace")
        return self.process.returncode

    def kill(self):
        if self.running():
            self.process.kill()
            self.wait()


class SambaTest(unittest.TestCase):
    def setUp(self):
        for needed, what in ((QUILLFEN, "QUILLFEN"), (TQ2, "TQ2"), (README, "QUILLFEN_README")):
            self.assertTrue(needed and os.path.exists(needed), f"{what} must name the file ({needed!r})")
        self.assertTrue(os.access(smb_server.SMBD, os.X_OK), "smbd missing: apt-get install samba")
        self.base = tempfile.mkdtemp(prefix="qf-smb-")
        self.addCleanup(shutil.rmtree, self.base, ignore_errors=True)
        self.share = os.path.join(self.base, "share")
        os.makedirs(self.share)
        samba = os.path.join(self.base, "samba")
        os.makedirs(samba)
        self.server = smb_server.SambaServer(samba, self.share, README)
        self.addCleanup(self.server.stop)
        self.server.start()
        self.peers = []
        self.addCleanup(self._close_peers)

    def _close_peers(self):
        for peer in self.peers:
            peer.close()

    def peer(self):
        peer = smb_peer.Peer(self.server)
        self.peers.append(peer)
        return peer

    def path(self, name):
        return os.path.join(self.share, name)

    def make_home(self, name, node, nodes, delay=0, node_dir=None):
        """A node's home under the share: CONFIG.TQ2 by tq2, as the sysop makes it."""
        home = self.path(name)
        command = [TQ2, "init", home, "--nodes", str(nodes), "--node", str(node),
                   "--speed", str(SPEED_CODE), "--delay", str(delay)]
        if node_dir is not None:
            command += ["--node-dir", node_dir.rstrip("/") + "/"]
        run = subprocess.run(command, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return home

    def write_file(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read_file(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def write_at(self, name, offset, data):
        """data over the bytes of the file from offset on; the rest stays."""
        with open(self.path(name), "r+b") as f:
            f.seek(offset)
            f.write(data)

    def assertDone(self, run):
        code = run.wait()
        self.assertEqual(code, 0, run.output + run.errors)
        self.assertIn("Done!", run.output)

    def figures(self, text):
        print(f"{self.id().rsplit('.', 1)[-1]}: {text}", flush=True)


class NoClientCaches(SambaTest):
    def test_a_client_gets_no_oplock_and_no_lease_on_a_bbs_file(self):
        # A client that held one would keep a record in its own cache, and read
        # it from there after another node had changed it.
        self.write_file("NODES.TQ2", bytes(5 * NODE_RECORD))
        self.write_file("BAUDRATE.TQ2", bytes(5 * BAUD_RECORD))
        peer, other = self.peer(), self.peer()
        self.assertFalse(peer.server_offers_leases(), "leases offered")
        levels = (SMB2_OPLOCK_LEVEL_II, SMB2_OPLOCK_LEVEL_EXCLUSIVE, SMB2_OPLOCK_LEVEL_BATCH)
        asked = 0
        for name in ("NODES.TQ2", "BAUDRATE.TQ2"):
            for level in levels:
                with self.subTest(file=name, level=level):
                    self.assertEqual(peer.granted_oplock(name, level), SMB2_OPLOCK_LEVEL_NONE)
                    asked += 1
            # The records still move between the nodes at once.
            other.write(name, 0, b"\x5A\x5A")
            self.assertEqual(peer.read(name, 0, 2), b"\x5A\x5A")
        self.figures(f"smbd {self.server.version()}, SMB {peer.dialect()}: 2 files, {asked} oplocks asked for, none granted, no leases offered")


class FilesMadeOverSmb(SambaTest):
    def test_what_a_node_makes_over_smb_every_node_user_may_write(self):
        # The share's masks, whatever the client asks: files read and written by
        # the owner and the group, directories that hand their group down.
        group = os.stat(self.share).st_gid
        peer = self.peer()
        peer.make_directory("nodes")
        peer.create("nodes/BAUDRATE.TQ2")
        peer.write("nodes/BAUDRATE.TQ2", 4, baud_record(1, BAUD))
        made = {"nodes": 0o2770, "nodes/BAUDRATE.TQ2": 0o660}
        for name, mode in made.items():
            with self.subTest(name=name):
                info = os.stat(self.path(name))
                self.assertEqual(oct(info.st_mode & 0o7777), oct(mode))
                self.assertEqual(info.st_gid, group)
        self.assertEqual(self.read_file("nodes/BAUDRATE.TQ2"), bytes(4) + baud_record(1, BAUD))
        self.figures(f"{len(made)} made over SMB, modes and group as the share gives them")


class GrowthBesidePeers(SambaTest):
    def test_a_record_a_peer_fills_past_the_end_survives_the_growth(self):
        # (records in NODES.TQ2, node count, the peer's record past the end)
        cases = [(2, 8, 2), (2, 8, 5), (2, 8, 8), (1, 40, 30)]
        checked = lost = 0
        for number, (before, nodes, peer_node) in enumerate(cases):
            with self.subTest(before=before, nodes=nodes, peer_node=peer_node):
                home = self.make_home(f"home{number}", 1, nodes)
                work = self.path(f"work{number}")
                os.makedirs(work)
                nodes_file = f"home{number}/NODES.TQ2"
                old = b"".join(node_record(n, 0) for n in range(before))
                self.write_file(nodes_file, old)
                peer = self.peer()
                offset = peer_node * NODE_RECORD
                peer.lock(nodes_file, offset, NODE_RECORD)
                run = Quillfen(home, work)
                try:
                    time.sleep(1.0)
                    # The growth range overlaps the peer's lock: no byte of it is
                    # written while the peer holds it.
                    self.assertTrue(run.running(), "quillfen went past a record a peer holds")
                    self.assertEqual(self.read_file(nodes_file), old)
                    mine = node_record(peer_node, 1)
                    peer.write(nodes_file, offset, mine)
                    self.assertEqual(peer.read(nodes_file, offset, NODE_RECORD), mine)
                    peer.unlock(nodes_file, offset, NODE_RECORD)
                    self.assertDone(run)
                finally:
                    run.kill()
                after = records(self.read_file(nodes_file), NODE_RECORD)
                self.assertEqual(len(after), nodes + 1)
                expected = [node_record(n, 0) for n in range(before)]
                expected += [mine if n == peer_node else bytes(NODE_RECORD) for n in range(before, nodes + 1)]
                wrong = [n for n, (got, want) in enumerate(zip(after, expected)) if got != want]
                checked += len(after)
                lost += len(wrong)
                self.assertEqual(wrong, [], "records not as the nodes left them")
                self.figures(f"peer's record {peer_node} of {nodes} past {before}: quillfen ran "
                             f"{run.seconds:.2f} s, held off until the peer let go, grew from the true end")
        self.figures(f"{len(cases)} rounds, 1 peer, {checked} records checked, {lost} lost")


class Looper:
    """One SMB node, a process of its own as a machine of its own is, rewriting
    its records in NODES.TQ2 and BAUDRATE.TQ2 in a loop, each change under its
    lock and read back under it, until told to stop or its rounds are done."""

    def __init__(self, test, node, nodes_file, baud_file, stop, ready, rounds, late=0.0):
        self.node = node
        self.progress = multiprocessing.Value("i", 0)
        self.results = multiprocessing.Queue()
        self.process = multiprocessing.Process(
            target=self._loop, args=(test.server, node, nodes_file, baud_file, stop, ready, rounds, late), daemon=True)
        self.done, self.wrong, self.error = 0, [], "no answer"

    def start(self):
        self.process.start()

    @property
    def rounds_so_far(self):
        return self.progress.value

    def is_alive(self):
        return self.process.is_alive()

    def _loop(self, server, node, nodes_file, baud_file, stop, ready, rounds, late):
        wrong, error = [], None
        try:
            peer = smb_peer.Peer(server)
            ready.wait(timeout=60)   # every peer logged in before any begins
            time.sleep(late)         # nodes come on line one after another
            for round_ in range(1, rounds + 1):
                if stop.is_set():
                    break
                record = node_record(node, round_)
                if peer.rewrite(nodes_file, node * NODE_RECORD, record) != record:
                    wrong.append(("NODES.TQ2", round_))
                baud = baud_record(node, round_)
                if peer.rewrite(baud_file, node * BAUD_RECORD, baud) != baud:
                    wrong.append(("BAUDRATE.TQ2", round_))
                self.progress.value = round_
            peer.close()
        except Exception as failure:   # the test owns the verdict
            error = repr(failure)
        self.results.put((wrong, error))

    def join(self, timeout):
        try:
            self.wrong, self.error = self.results.get(timeout=timeout)
        except queue.Empty:
            pass
        self.process.join(timeout=10)
        if self.process.is_alive():
            self.process.kill()
            self.process.join()
        self.done = self.progress.value


class PeersInALoop(SambaTest):
    def _run(self, peers, batches, copies, spread):
        """SMB nodes 2, 4, ..., 2 x peers loop over their records while quillfen
        copies of the odd nodes, `copies` started together in each of `batches`
        batches one after the other, each configured for as many nodes as its own
        number, grow NODES.TQ2 step by step. The file holds only record 0 at the
        start, and the peers begin one after another over `spread` seconds, so
        the growth runs through the records the peers are filling."""
        nodes_dir = self.path("nodes")
        os.makedirs(nodes_dir)
        work = self.path("work")
        os.makedirs(work)
        self.write_file("nodes/NODES.TQ2", node_record(0, 0))
        self.write_file("work/BAUDRATE.TQ2", b"")
        stop, ready = multiprocessing.Event(), multiprocessing.Barrier(peers + 1)
        loopers = [Looper(self, 2 * n, "nodes/NODES.TQ2", "work/BAUDRATE.TQ2", stop, ready, 100000,
                          late=spread * (n - 1) / peers)
                   for n in range(1, peers + 1)]
        for looper in loopers:
            looper.start()
        local_nodes = []
        try:
            ready.wait(timeout=60)
            for batch in range(batches):
                runs = []
                for copy in range(copies):
                    node = 2 * (batch * copies + copy) + 1
                    home = self.make_home(f"home{node}", node, node, node_dir=nodes_dir)
                    runs.append(Quillfen(home, work))
                    local_nodes.append(node)
                for run in runs:
                    self.assertDone(run)
            # Every peer goes on for a few rounds more after the last growth.
            seen = [looper.rounds_so_far for looper in loopers]
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and any(
                    looper.is_alive() and looper.rounds_so_far < before + 3 for looper, before in zip(loopers, seen)):
                time.sleep(0.01)
        finally:
            stop.set()
            for looper in loopers:
                looper.join(timeout=120)
        for looper in loopers:
            self.assertIsNone(looper.error, f"peer {looper.node}")
            self.assertEqual(looper.wrong, [], f"peer {looper.node} read back another's bytes")
            self.assertGreater(looper.done, 0, f"peer {looper.node} did no round")

        highest = max(local_nodes + [looper.node for looper in loopers])
        node_file = records(self.read_file("nodes/NODES.TQ2"), NODE_RECORD)
        baud_file = records(self.read_file("work/BAUDRATE.TQ2"), BAUD_RECORD)
        self.assertEqual(len(node_file), highest + 1)
        self.assertEqual(len(baud_file), highest + 1)
        lost = []
        for looper in loopers:
            if node_file[looper.node] != node_record(looper.node, looper.done):
                lost.append(("NODES.TQ2", looper.node))
            if baud_file[looper.node] != baud_record(looper.node, looper.done):
                lost.append(("BAUDRATE.TQ2", looper.node))
        for node in local_nodes:
            if node_file[node] != bytes(NODE_RECORD):
                lost.append(("NODES.TQ2", node))
            if baud_file[node] != baud_record(node, BAUD):
                lost.append(("BAUDRATE.TQ2", node))
        if node_file[0] != node_record(0, 0):
            lost.append(("NODES.TQ2", 0))
        rounds_done = sum(looper.done for looper in loopers)
        checked = 2 * rounds_done + len(node_file) + len(baud_file)
        self.figures(f"{peers} peers at once, {rounds_done} rounds in all "
                     f"({min(l.done for l in loopers)}..{max(l.done for l in loopers)} each), "
                     f"{len(local_nodes)} quillfen runs ({copies} at once) growing NODES.TQ2 to "
                     f"{len(node_file)} records, {checked} records checked, {len(lost)} lost")
        self.assertEqual(lost, [])

    def test_eight_peers_rewrite_their_records_while_quillfen_grows_the_node_file_step_by_step(self):
        self._run(peers=8, batches=24, copies=1, spread=0.5)

    def test_sixty_four_peers_at_once_beside_copies_started_together(self):
        self._run(peers=64, batches=8, copies=8, spread=0.5)


class LocalNodeHolds(SambaTest):
    def test_a_peer_write_into_a_range_a_local_node_holds_is_refused(self):
        self.write_file("NODES.TQ2", b"".join(node_record(n, 0) for n in range(5)))
        self.write_file("BAUDRATE.TQ2", b"".join(baud_record(n, 0) for n in range(5)))
        # (file, the local node's record: offset and length)
        holdings = [("NODES.TQ2", 2 * NODE_RECORD, NODE_RECORD), ("BAUDRATE.TQ2", 2 * BAUD_RECORD, BAUD_RECORD)]
        peer = self.peer()
        refused = checked = lost = 0
        for name, offset, length in holdings:
            # The whole record, its first byte, its last byte, and a range around it.
            attempts = [(offset, length), (offset - 2, 3), (offset + length - 1, 2), (offset - 1, length + 2)]
            with self.subTest(file=name):
                mine = bytes((0xA0 + i) & 0xFF for i in range(length))
                self.write_at(name, offset, mine)
                before = self.read_file(name)
                local = LocalLock(self.path(name), offset, length)
                try:
                    for start, size in attempts:
                        with self.assertRaises(smb_peer.Refused) as write:
                            peer.write(name, start, b"\xEE" * size)
                        self.assertIn(write.exception.status, smb_peer.CONFLICTS)
                        with self.assertRaises(smb_peer.Refused):
                            peer.try_lock(name, start, size)
                        with self.assertRaises(smb_peer.Refused):
                            peer.read(name, start, size)
                        refused += 3
                    after = self.read_file(name)
                finally:
                    local.release()
                self.assertEqual(len(after), len(before))
                wrong = [i for i in range(0, len(before), length) if after[i:i + length] != before[i:i + length]]
                checked += len(before) // length
                lost += len(wrong)
                self.assertEqual(wrong, [], "the local node's record and its neighbours as they were")
                # Once the local node lets go, the same write goes through.
                peer.write(name, offset, b"\xEE" * length)
                self.assertEqual(self.read_file(name)[offset:offset + length], b"\xEE" * length)
        self.figures(f"{len(holdings)} files, 1 peer, {refused} transfers and locks refused, "
                     f"{checked} records checked, {lost} lost")


class QuillfenWaitsForAPeer(SambaTest):
    """A record held over SMB is waited for exactly as one a node on the host
    holds: the same outcome, the same lines, the same notice."""

    HOLDERS = ("peer", "local")

    def hold(self, holder, name, offset, length):
        """NAME's range held by an SMB node or a node on the host; returns the release."""
        if holder == "peer":
            peer = self.peer()
            peer.lock(name, offset, length)
            return lambda: peer.unlock(name, offset, length)
        return LocalLock(self.path(name), offset, length).release

    def run_while_held(self, holder, name, offset, length, home, work):
        """quillfen run to its end while NAME's range is held; the range is let go after."""
        release = self.hold(holder, name, offset, length)
        run = Quillfen(home, work)
        try:
            code = run.wait()
        finally:
            run.kill()
            release()
        return code, run

    def home(self, tag, delay):
        """Node 2 of 4 with every record there: home-TAG and work-TAG."""
        home = self.make_home(f"home-{tag}", 2, 4, delay=delay)
        self.write_file(f"home-{tag}/NODES.TQ2", bytes(5 * NODE_RECORD))
        work = self.path(f"work-{tag}")
        os.makedirs(work)
        self.write_file(f"work-{tag}/BAUDRATE.TQ2", bytes(5 * BAUD_RECORD))
        return home, work

    def test_a_held_node_record_is_waited_for_and_told_on_a_terminal(self):
        outcomes = {}
        for holder in self.HOLDERS:
            with self.subTest(holder=holder):
                tag = f"wait-{holder}"
                home, work = self.home(tag, delay=0)
                release = self.hold(holder, f"home-{tag}/NODES.TQ2", 2 * NODE_RECORD, NODE_RECORD)
                run = Quillfen(home, work, terminal=True)
                # The line goes on with the bytes, the holder (the SMB server's
                # process, where Linux names it) and the length of the wait.
                notice = (f"quillfen: waiting for {os.path.join(home, 'NODES.TQ2')}, "
                          f"which another program has locked (bytes {2 * NODE_RECORD}-{3 * NODE_RECORD - 1}, held by ")
                try:
                    # The notice comes after about two seconds of waiting; the
                    # record is let go once it has been seen.
                    self.assertTrue(run.read_terminal_until(notice, 30), run.terminal)
                    self.assertTrue(run.running(), "quillfen went past a held record")
                    release()
                    self.assertDone(run)
                finally:
                    run.kill()
                self.assertEqual(run.errors.count(notice), 1, run.errors)
                baud = records(self.read_file(f"work-{tag}/BAUDRATE.TQ2"), BAUD_RECORD)
                self.assertEqual(baud, [bytes(BAUD_RECORD)] * 2 + [baud_record(2, BAUD)] + [bytes(BAUD_RECORD)] * 2)
                self.assertEqual(self.read_file(f"home-{tag}/NODES.TQ2"), bytes(5 * NODE_RECORD))
                # Each holder is named as Linux tells it: the SMB server's
                # process for a peer, the local holder's own.
                errors = re.sub(r"held by process [0-9]+ \([^)]*\)", "held by HOLDER", run.errors.replace(tag, "TAG"))
                self.assertNotEqual(errors, run.errors.replace(tag, "TAG"), "the holder is named")
                # How long the wait took depends on when the holder let go.
                errors = re.sub(r"let go after [0-9]+ seconds?", "let go after N seconds", errors)
                outcomes[holder] = (run.process.returncode, run.output, errors)
                self.figures(f"node 2's record held by a {holder} node until the notice: quillfen waited "
                             f"{run.seconds:.2f} s, said so once, then Done!")
        self.assertEqual(outcomes["peer"], outcomes["local"])

    def test_a_held_baud_record_ends_the_checked_write_as_for_a_local_holder(self):
        # BAUDRATE.TQ2 is written by one checked write, which a held record fails
        # at once with a lock violation: the runtime error line and exit code 33.
        outcomes = {}
        for holder in self.HOLDERS:
            with self.subTest(holder=holder):
                tag = f"baud-{holder}"
                home, work = self.home(tag, delay=0)
                held = f"work-{tag}/BAUDRATE.TQ2"
                mine = baud_record(2, 1234)
                self.write_at(held, 2 * BAUD_RECORD, mine)
                # tq2 check, from where the node runs, says the run would fail
                # at once, as it does, and names the holder as Linux tells it.
                release = self.hold(holder, held, 2 * BAUD_RECORD, BAUD_RECORD)
                try:
                    checked = subprocess.run([TQ2, "check", home], cwd=work, capture_output=True, text=True,
                                             timeout=60)
                finally:
                    release()
                self.assertEqual(checked.returncode, 1, checked.stdout)
                unfolded = re.sub(r"\n  (?!fix: |run: )", " ", checked.stdout)
                self.assertRegex(unfolded, r"error: \S*BAUDRATE\.TQ2: another program holds a lock on node 2's "
                                           r"record \(bytes 8-11\): process [0-9]+ \(")
                self.assertIn("quillfen fails at once with runtime error 033", unfolded)
                code, run = self.run_while_held(holder, held, 2 * BAUD_RECORD, BAUD_RECORD, home, work)
                self.assertEqual(code, 33, run.output)
                self.assertRegex(run.errors, r"BAUDRATE\.TQ2: bytes 8-11 are locked by process [0-9]+ \(")
                self.assertRegex(run.output, r"Runtime error 033 at [0-9A-F]{4}:[0-9A-F]{4}\.")
                self.assertNotIn("Done!", run.output)
                self.assertEqual(self.read_file(held), bytes(2 * BAUD_RECORD) + mine + bytes(2 * BAUD_RECORD),
                                 "the holder's record, and nothing else written")
                self.assertEqual(self.read_file(f"home-{tag}/NODES.TQ2"), bytes(5 * NODE_RECORD))
                # The failing place is an address of this run's program image.
                shown = re.sub(r"at [0-9A-F]{4}:[0-9A-F]{4}", "at PLACE", run.output.replace(tag, "TAG"))
                outcomes[holder] = (code, shown)
        self.assertEqual(outcomes["peer"], outcomes["local"])
        self.figures("node 2's baud record held by a peer and by a local node: the same runtime error 033")

    def test_a_record_held_for_good_is_the_same_lasting_error(self):
        outcomes = {}
        for holder in self.HOLDERS:
            with self.subTest(holder=holder):
                tag = f"good-{holder}"
                # Delay code 3 names no clock, so the 121 attempts take no time.
                home, work = self.home(tag, delay=3)
                held = f"home-{tag}/NODES.TQ2"
                code, run = self.run_while_held(holder, held, 2 * NODE_RECORD, NODE_RECORD, home, work)
                self.assertEqual(code, 2, run.output)
                self.assertRegex(run.output, rf"READ Error (33|5) on file {self.path(held)}\n")
                self.assertNotIn("Done!", run.output)
                self.assertEqual(self.read_file(held), bytes(5 * NODE_RECORD))
                self.assertEqual(self.read_file(f"work-{tag}/BAUDRATE.TQ2"), bytes(5 * BAUD_RECORD))
                outcomes[holder] = (code, run.output.replace(tag, "TAG"))
        self.assertEqual(outcomes["peer"], outcomes["local"])
        self.figures("NODES.TQ2 held for good by a peer and by a local node: the same READ error, exit 2")


class DosClientLogins(unittest.TestCase):
    """The README's DOS lines before the user: smbd comes up with them, and the
    user has the LM hash a DOS redirector logs in with."""

    NO_LM_HASH = "X" * 32

    def server(self, name, dos_clients):
        base = os.path.join(self.base, name)
        share = os.path.join(base, "share")
        os.makedirs(share)
        server = smb_server.SambaServer(base, share, README, dos_clients=dos_clients)
        self.addCleanup(server.stop)
        return server.start()

    def setUp(self):
        self.assertTrue(README and os.path.exists(README), f"QUILLFEN_README must name the file ({README!r})")
        self.assertTrue(os.access(smb_server.SMBD, os.X_OK), "smbd missing: apt-get install samba")
        self.base = tempfile.mkdtemp(prefix="qf-smb-")
        self.addCleanup(shutil.rmtree, self.base, ignore_errors=True)

    def assertLmHash(self, server, why):
        lm = server.lm_hash()
        self.assertRegex(lm, r"^[0-9A-F]{32}$", why)
        self.assertNotEqual(lm, self.NO_LM_HASH, why)

    def test_a_user_added_after_the_dos_lines_has_an_lm_hash(self):
        server = self.server("in-order", dos_clients=True)
        self.assertLmHash(server, "added as the README says")
        warnings = server.testparm_warnings()
        self.assertTrue(any('"lanman auth" option is deprecated' in w for w in warnings), warnings)
        with open(README, encoding="utf-8") as f:
            self.assertIn("warns that the `lanman auth` option is\ndeprecated", f.read())

    def test_a_user_added_before_them_has_none_until_the_password_is_set_again(self):
        server = self.server("out-of-order", dos_clients=False)
        self.assertEqual(server.lm_hash(), self.NO_LM_HASH, "added before lanman auth = yes")
        server.stop()
        server.reconfigure(dos_clients=True)
        self.assertEqual(server.lm_hash(), self.NO_LM_HASH, "the DOS lines alone give it none")
        server.set_password()
        self.assertLmHash(server, "smbpasswd USER once the lines are in")

    def test_a_password_longer_than_14_characters_has_no_lm_hash(self):
        server = self.server("long-password", dos_clients=True)
        server.password = "a" * 15
        server.set_password()
        self.assertEqual(server.lm_hash(), self.NO_LM_HASH)
        server.password = "a" * 14
        server.set_password()
        self.assertLmHash(server, "14 characters")


if __name__ == "__main__":
    unittest.main(verbosity=2)
