"""A node on another machine, as a DOS box behind a network redirector sees the
BBS home: an SMB2/3 client that opens the BBS files deny-none, locks the bytes it
means to change, writes and unlocks them, and reads what it wrote back.

A DOS redirector asks for a lock once and gets "lock violation" at once when
another node holds the range, so a lock here fails immediately and is asked for
again after a short pause, within a bound.
"""
import time

from impacket import nt_errors
from impacket.nt_errors import STATUS_SUCCESS
from impacket.smb3structs import (FILE_CREATE, FILE_READ_DATA, FILE_SHARE_READ, FILE_SHARE_WRITE,
                                  FILE_WRITE_DATA, SMB2_LOCK, SMB2_LOCK_ELEMENT, SMB2_LOCKFLAG_EXCLUSIVE_LOCK,
                                  SMB2_LOCKFLAG_FAIL_IMMEDIATELY, SMB2_LOCKFLAG_UNLOCK, SMB2Create_Response,
                                  SMB2Lock)
from impacket.smbconnection import SessionError, SMBConnection

SHARE = "bbs"

# What a refused lock, read or write answers: another node holds the range.
CONFLICTS = (nt_errors.STATUS_LOCK_NOT_GRANTED, nt_errors.STATUS_FILE_LOCK_CONFLICT)


class Refused(Exception):
    def __init__(self, status):
        super().__init__(hex(status))
        self.status = status


class Peer:
    def __init__(self, server):
        self.connection = SMBConnection("QFTEST", "127.0.0.1", sess_port=server.port, timeout=60)
        self.connection.login(server.USER, server.password)
        self.tree = self.connection.connectTree(SHARE)
        self.smb = self.connection.getSMBServer()
        self.files = {}

    def dialect(self):
        """The SMB dialect the server and this node agreed on, as in "3.0.2"."""
        number = self.connection.getDialect()
        return f"{number >> 8:x}.{(number >> 4) & 0xF:x}.{number & 0xF:x}"

    def open(self, name):
        """NAME relative to the share, opened for reading and writing, deny none."""
        if name not in self.files:
            self.files[name] = self.connection.openFile(
                self.tree, name, desiredAccess=FILE_READ_DATA | FILE_WRITE_DATA,
                shareMode=FILE_SHARE_READ | FILE_SHARE_WRITE)
        return self.files[name]

    def create(self, name):
        """Makes NAME, a new file, as a node does that finds one missing."""
        self.files[name] = self.connection.openFile(
            self.tree, name, desiredAccess=FILE_READ_DATA | FILE_WRITE_DATA,
            shareMode=FILE_SHARE_READ | FILE_SHARE_WRITE, creationDisposition=FILE_CREATE)
        return self.files[name]

    def make_directory(self, name):
        self.connection.createDirectory(SHARE, name)

    def granted_oplock(self, name, level):
        """Opens NAME asking for an oplock of LEVEL, as a caching client does, and
        closes it again; the level the server granted."""
        answers = []
        receive = self.smb.recvSMB

        def keep(packet_id=None):
            answer = receive(packet_id)
            answers.append(answer)
            return answer

        self.smb.recvSMB = keep
        try:
            fid = self.connection.openFile(self.tree, name, desiredAccess=FILE_READ_DATA | FILE_WRITE_DATA,
                                           shareMode=FILE_SHARE_READ | FILE_SHARE_WRITE, oplockLevel=level)
        finally:
            del self.smb.recvSMB
        self.connection.closeFile(self.tree, fid)
        return SMB2Create_Response(answers[-1]["Data"])["OplockLevel"]

    def server_offers_leases(self):
        """Whether the server said, when the connection was made, that it grants
        leases (SMB 2.1 and later)."""
        return bool(self.smb._Connection["SupportsFileLeasing"])

    def _lock_request(self, name, offset, length, flags):
        # impacket's own lock() joins the elements as text; the request needs their bytes.
        element = SMB2_LOCK_ELEMENT()
        element["Offset"] = offset
        element["Length"] = length
        element["Flags"] = flags
        request = SMB2Lock()
        request["FileID"] = self.open(name)
        request["LockCount"] = 1
        request["LockSequence"] = 0
        request["Locks"] = element.getData()
        packet = self.smb.SMB_PACKET()
        packet["Command"] = SMB2_LOCK
        packet["TreeID"] = self.tree
        packet["Data"] = request
        answer = self.smb.recvSMB(self.smb.sendSMB(packet))
        return answer["Status"]

    def try_lock(self, name, offset, length):
        status = self._lock_request(name, offset, length,
                                    SMB2_LOCKFLAG_EXCLUSIVE_LOCK | SMB2_LOCKFLAG_FAIL_IMMEDIATELY)
        if status != STATUS_SUCCESS:
            raise Refused(status)

    def lock(self, name, offset, length, seconds=60.0):
        """Asks again after each refusal for another node's lock, for at most
        `seconds`; any other refusal, or one that lasts, is raised."""
        deadline = time.monotonic() + seconds
        while True:
            try:
                return self.try_lock(name, offset, length)
            except Refused as refused:
                if refused.status not in CONFLICTS or time.monotonic() >= deadline:
                    raise
            time.sleep(0.005)

    def unlock(self, name, offset, length):
        status = self._lock_request(name, offset, length, SMB2_LOCKFLAG_UNLOCK)
        if status != STATUS_SUCCESS:
            raise Refused(status)

    def write(self, name, offset, data):
        try:
            written = self.connection.writeFile(self.tree, self.open(name), data, offset)
        except SessionError as error:
            raise Refused(error.getErrorCode()) from None
        if written != len(data):
            raise RuntimeError(f"{name}: {written} of {len(data)} bytes written at {offset}")

    def read(self, name, offset, length):
        try:
            return self.connection.readFile(self.tree, self.open(name), offset, length)
        except SessionError as error:
            raise Refused(error.getErrorCode()) from None

    def rewrite(self, name, offset, data):
        """One change as a node makes it: lock, write, read back, unlock. The bytes
        read back under the lock, which must be the ones written."""
        self.lock(name, offset, len(data))
        try:
            self.write(name, offset, data)
            return self.read(name, offset, len(data))
        finally:
            self.unlock(name, offset, len(data))

    def close(self):
        for fid in self.files.values():
            try:
                self.connection.closeFile(self.tree, fid)
            except Exception:
                pass
        self.files.clear()
        try:
            self.connection.close()
        except Exception:
            pass
