#!/usr/bin/env python3
"""An outside client of the channel-processor emulator, written only from the
documentation in platform/README.md: it finds the machine's objects itself,
speaks the channel protocol on the pipe sockets, and reads the status memory
under its mutex. Python standard library only. Exit code 0 when every check
passes; each failure is printed."""

import errno
import fcntl
import mmap
import os
import socket
import struct
import sys
import time

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)


# ---- where the machine's objects are -----------------------------------------

def machine_folder():
    folder = os.environ.get("VLX_MACHINE_DIR") or os.path.expanduser("~/.local/state/marquent-proxy")
    folder = os.path.normpath(os.path.abspath(folder))
    return folder


def shm_prefix(folder):
    h = 14695981039346656037  # FNV-1a 64-bit offset basis
    for byte in folder.encode():
        h ^= byte
        h = (h * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "vlx%08x." % ((h ^ (h >> 32)) & 0xFFFFFFFF)


def escape(name):
    keep = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.")
    return "".join(chr(c) if c in keep else "%%%02x" % c for c in name.encode())


FOLDER = machine_folder()
PREFIX = shm_prefix(FOLDER)
STATUS_PATH = "/dev/shm/" + PREFIX + escape("Zq_TmsStatusShmem")
MUTEX_PATH = "/dev/shm/" + PREFIX + "%m" + escape("Zq_TmsStatusShmemMutex")


def pipe_path(name):
    return os.path.join(FOLDER, "run", "pipe", escape(name))


# ---- the status memory and its mutex ------------------------------------------

MUTEX_MAGIC = 0x324D4C56
STATUS_SIZE = 3436
BLOCK_SIZE = 856
HOUSE_CLOCK = 3432


class StatusMemory:
    def __init__(self):
        owner = os.stat(FOLDER).st_uid
        self.status_file = open(STATUS_PATH, "rb")
        self.mutex_file = open(MUTEX_PATH, "r+b")
        # Anyone may make an object of these names first: only the machine
        # folder's owner's are the emulator's.
        for f in (self.status_file, self.mutex_file):
            if os.fstat(f.fileno()).st_uid != owner:
                raise RuntimeError("%s is not the machine folder owner's" % f.name)
            fcntl.flock(f, fcntl.LOCK_SH)  # keeps the name while we hold it
        self.status = mmap.mmap(self.status_file.fileno(), 0, prot=mmap.PROT_READ)
        magic, = struct.unpack("<I", os.pread(self.mutex_file.fileno(), 4, 0).ljust(4, b"\0"))
        if magic != MUTEX_MAGIC:
            raise RuntimeError("the mutex object has no mutex")

    def snapshot(self):
        """The whole content, copied while holding the mutex (3 s at most):
        an exclusive record lock on the mutex object's first byte."""
        deadline = time.monotonic() + 3.0
        while True:
            try:
                fcntl.lockf(self.mutex_file, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
                break
            except OSError as e:
                if e.errno not in (errno.EAGAIN, errno.EACCES) or time.monotonic() >= deadline:
                    raise RuntimeError("status mutex not obtained: %s" % e)
                time.sleep(0.002)
        try:
            return bytes(self.status[:STATUS_SIZE])
        finally:
            fcntl.lockf(self.mutex_file, fcntl.LOCK_UN, 1, 0)

    def block(self, channel):
        data = self.snapshot()
        return parse_block(data[8 + BLOCK_SIZE * channel: 8 + BLOCK_SIZE * (channel + 1)])

    def house_clock(self):
        return struct.unpack_from("<I", self.snapshot(), HOUSE_CLOCK)[0]


def parse_block(raw):
    mark, counter, _, _, position, speed, mode, active = struct.unpack_from("<iiiiifii", raw, 0)
    clocks = [struct.unpack_from("<I", raw, off)[0] for off in (48, 56, 80, 88)]
    entries = []
    for i in range(8):
        f = struct.unpack_from("<iiiiiiiiifiiiB", raw, 408 + 56 * i)
        entries.append(dict(index=f[0], id=f[1], status=f[2], mode=f[3], position=f[4], inp=f[5], out=f[6],
                            user1=f[7], user2=f[8], speed=f[9], source_channel=f[11], source_context=f[12],
                            linked=f[13]))
    return dict(mark=mark, counter=counter, position=position, speed=speed, mode=mode, active=active,
                clocks=clocks, entries=entries)


# ---- the channel protocol -------------------------------------------------------

CTX_STATE, CTX_MODE, CTX_POSITION, CTX_IN, CTX_OUT = 0x1, 0x4, 0x8, 0x10, 0x20
CTX_SPEED, CTX_SOURCE, CTX_LINK_POSITION, CTX_STOP = 0x100, 0x800, 0x1000, 0x4000


def context_record(index, flags, id=0, state=0, mode=0, position=0, inp=0, out=0, user1=0, user2=0, speed=0.0,
                   pair=(0, 0), source_channel=-1, source_context=-1):
    record = struct.pack("<iIiiiiiiiiifii16xii", index, flags, id, state, 0, mode, position, inp, out, user1, user2,
                         speed, pair[0], pair[1], source_channel, source_context)
    assert len(record) == 80
    return record


def chunk(ident, data):
    return ident + struct.pack("<I", len(data)) + data


def form(kind, body=b""):
    return b"RIFF" + struct.pack("<I", len(body) + 4) + kind + body


def parse_riff(data):
    """(form type, [(id, payload)]) of a RIFF form, checking every size."""
    if len(data) < 12 or data[:4] != b"RIFF":
        raise ValueError("not a RIFF form")
    size, = struct.unpack_from("<I", data, 4)
    if size + 8 > len(data):
        raise ValueError("form passes the data")
    kind = data[8:12]
    chunks, at, end = [], 12, 8 + size
    while at + 8 <= end:
        ident = data[at:at + 4]
        length, = struct.unpack_from("<I", data, at + 4)
        if at + 8 + length > end:
            raise ValueError("chunk passes its form")
        chunks.append((ident, data[at + 8:at + 8 + length]))
        at += 8 + length + (length & 1)
    return kind, chunks


def connect_pipe(name):
    """A connection to the pipe's server, only when the socket and the process
    serving it are this user's or the machine folder owner's (a member of the
    machine group could have put a socket there first); every wait is bounded."""
    path = pipe_path(name)
    trusted = (os.geteuid(), os.stat(FOLDER).st_uid)
    if os.lstat(path).st_uid not in trusted:
        raise PermissionError("%s is another user's socket; not used" % path)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    sock.settimeout(10)
    sock.connect(path)
    _, uid, _ = struct.unpack("3i", sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i")))
    if uid not in trusted:
        sock.close()
        raise PermissionError("%s is served by uid %d; not used" % (path, uid))
    return sock


class Channel:
    def __init__(self, number):
        self.sock = connect_pipe("rtp/TmsFore%02d" % number)

    def send(self, message):
        """Sends one message; returns the acknowledgement's second word."""
        self.sock.send(message)
        reply = self.sock.recv(4096)
        check(len(reply) == 1024, "reply of 1024 bytes, got %d" % len(reply))
        kind, chunks = parse_riff(reply)
        check(kind == b"repl", "reply form 'repl'")
        check(len(chunks) == 1 and chunks[0][0] == b"ack " and len(chunks[0][1]) == 8, "one 'ack ' chunk of 8 bytes")
        check(reply[28:] == bytes(996), "the rest of the reply is zero")
        first, second = struct.unpack("<ii", chunks[0][1])
        check(first == 0, "first acknowledgement word 0")
        return second

    def close(self):
        self.sock.close()


def wait_for(condition, what, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.01)
    check(False, what)
    return False


# ---- the checks -----------------------------------------------------------------

def main():
    status = StatusMemory()
    data = status.snapshot()
    for channel in range(4):
        check(struct.unpack_from("<i", data, 8 + BLOCK_SIZE * channel)[0] == 113, "channel %d marked 113" % channel)
    check(data[:8] == bytes(8), "the first 8 bytes are zero")
    first = status.house_clock()
    wait_for(lambda: status.house_clock() != first, "the house clock advances")
    clock = status.house_clock()
    check(clock & 0x20000000, "house clock counts drop-frame")
    check((clock & 0x3F) < 60 and ((clock >> 8) & 0x3F) < 60 and ((clock >> 24) & 0x1F) < 24, "house clock in range")

    ch0 = Channel(0)
    for kind in (b"open", b"rfsh"):
        check(ch0.send(form(kind)) == 0, "%s taken" % kind.decode())

    # Activate context 2: play at speed 1 from 0 to 20.
    activate = context_record(2, CTX_STATE | CTX_MODE | CTX_SPEED | CTX_POSITION | CTX_IN | CTX_OUT, id=5, state=1,
                              mode=2, speed=1.0, position=0, inp=0, out=20)
    check(ch0.send(form(b"sbuf", chunk(b"ctx ", activate))) == 0, "context change taken")
    wait_for(lambda: status.block(0)["active"] == 2, "channel 0 reports context 2 active")
    wait_for(lambda: status.block(0)["entries"][2]["status"] == 4, "context 2 reaches its out point")
    block = status.block(0)
    check(block["entries"][2]["position"] == 20 and block["position"] == 20, "held at the out point")
    check(block["entries"][2]["id"] == 5, "id published")
    check(len(set(block["clocks"])) == 1 and block["clocks"][0] & 0x20000000, "channel clock four times, drop-frame")
    check(block["counter"] > 0 and block["counter"] % 2 == 0, "field counter counts in twos")

    # Link channel 1's context 0 to channel 0's context 2: its out point follows.
    ch1 = Channel(1)
    link = context_record(0, CTX_LINK_POSITION | CTX_STATE, state=1, position=3, source_channel=0, source_context=2)
    check(ch1.send(form(b"sbuf", chunk(b"ctx ", link))) == 0, "link taken")
    wait_for(lambda: status.block(1)["entries"][0]["out"] == 20, "linked out point follows the source")
    check(status.block(1)["entries"][0]["linked"] == 1, "link published")

    # Scheduled change other than 4: nothing; close context 2: zeroed but keeps its mode.
    check(ch0.send(form(b"schc", chunk(b"schc", struct.pack("<i", 3)) +
                        chunk(b"ctx ", context_record(2, CTX_POSITION, position=7)))) == 0, "schedule 3 taken")
    check(ch0.send(form(b"cctx", chunk(b"ctx ", struct.pack("<i", 2)))) == 0, "close context taken")
    wait_for(lambda: status.block(0)["entries"][2]["status"] == 0, "context 2 reset")
    entry = status.block(0)["entries"][2]
    check(entry["position"] == 0 and entry["mode"] == 2 and entry["id"] == 0, "reset keeps the mode only")

    # Refusals change nothing.
    before = status.block(0)["entries"]
    # The second word says why: 4 out of range, 3 a chunk missing or of the wrong size, 1 malformed.
    refused = [
        (form(b"sbuf", chunk(b"ctx ", context_record(8, CTX_POSITION, position=9))), 4),
        (form(b"sbuf", chunk(b"ctx ", context_record(1, CTX_SOURCE, source_channel=4, source_context=0))), 4),
        (form(b"sbuf", chunk(b"ctx ", context_record(1, CTX_POSITION)[:40])), 3),
        (form(b"sbuf", b"ctx " + struct.pack("<I", 1000) + context_record(1, CTX_POSITION, position=9)), 3),
        (b"RIFF" + struct.pack("<I", 4000) + b"sbuf", 1),
        (b"hello", 1),
    ]
    for number, (message, why) in enumerate(refused):
        check(ch0.send(message) == why, "malformed message %d refused with reason %d" % (number, why))
    check(status.block(0)["entries"] == before, "refused messages changed nothing")

    ch0.close()
    ch1.close()
    # A new client is served after the first has gone.
    again = None
    for _ in range(200):
        try:
            again = Channel(0)
            break
        except OSError:
            time.sleep(0.01)
    check(again is not None and again.send(form(b"open")) == 0, "a second client is served")
    if again:
        again.close()

    # The configuration pipe: a SystemInfo request copies the description file.
    config = os.path.join(FOLDER, "drives", "c", "profile", "config")
    target = os.path.join(FOLDER, "drives", "c", "temp")
    os.makedirs(config, exist_ok=True)
    os.makedirs(target, exist_ok=True)
    with open(os.path.join(config, "systemInfo.xml"), "w") as f:
        f.write("<SystemInfo channels='4'/>")
    xml = connect_pipe("rtp/XmlServer")
    xml.send(struct.pack("<I", 0x12345678) + b'<SystemInfo Filename="c:/temp/si.xml"/>')
    check(xml.recv(64) == bytes(4), "configuration reply is four zero bytes")
    with open(os.path.join(target, "si.xml")) as f:
        check(f.read() == "<SystemInfo channels='4'/>", "systemInfo.xml copied")
    xml.send(struct.pack("<I", 0) + b'<SystemInfo Filename="c:/../../../escape.xml"/>')
    check(xml.recv(64) == bytes(4), "a refused request is answered too")
    check(not os.path.exists(os.path.join(FOLDER, "escape.xml")), "nothing copied outside the drives")
    xml.close()

    print("%d failure(s)" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
