#!/usr/bin/env python3
"""Independent reader of ancillary RIFF files: walks every 64 KiB record,
checks chunk sizes and nesting, recomputes word parity and the SMPTE 291,
caption (CDP) and subtitle (OP-47) checksums, counts packets shorter than a
SMPTE 291 header as short, and writes the first-field CEA-608 caption pairs
as an SCC file.

usage: anc_riff_check.py RIFF_FILE SCC_FILE
Prints one line of counts; exits 1 on the first inconsistency."""
import argparse
import struct
import sys

RECORD = 65536


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def parity_ok(w):
    v = w & 0xFF
    p8 = bin(v).count("1") & 1
    return (w >> 8) & 1 == p8 and (w >> 9) & 1 == p8 ^ 1


def chunks(data, start, end, where):
    pos = start
    while pos < end:
        if pos + 8 > end:
            fail("%s: chunk header at %d crosses its parent" % (where, pos))
        cid = data[pos:pos + 4].decode("latin-1")
        size = struct.unpack_from("<I", data, pos + 4)[0]
        if pos + 8 + size > end:
            fail("%s: chunk %r at %d of %d bytes crosses its parent" % (where, cid, pos, size))
        yield cid, pos + 8, size
        pos += 8 + size + (size & 1)
    if pos != end:
        fail("%s: chunks end at %d, parent at %d" % (where, pos, end))


def check_packet(words, where, counts, pairs, field):
    if len(words) < 3:
        # What the hardware gave as a packet of one or two words: kept as it came.
        counts["short"] += 1
        return
    for i, w in enumerate(words[:-1]):
        if not parity_ok(w):
            fail("%s: word %d (0x%03X) has wrong parity" % (where, i, w))
    dc = words[2] & 0xFF
    if len(words) != dc + 4:
        fail("%s: %d words for a data count of %d" % (where, len(words), dc))
    s = sum(w & 0x1FF for w in words[:-1]) & 0x1FF
    if words[-1] != s | ((~s & 0x100) << 1):
        fail("%s: SMPTE 291 checksum 0x%03X, expected 0x%03X" % (where, words[-1], s))
    did, sdid = words[0] & 0xFF, words[1] & 0xFF
    if (did, sdid) == (0x61, 0x01):
        if sum(w & 0xFF for w in words[3:76]) & 0xFF:
            fail("%s: caption distribution packet checksum" % where)
        counts["cdp"] += 1
        if words[12] & 0xFF == 0xFC:
            pairs.append((field, words[13] & 0xFF, words[14] & 0xFF))
    elif (did, sdid) == (0x43, 0x02):
        if sum(w & 0xFF for w in words[3:3 + dc]) & 0xFF:
            fail("%s: subtitle packet checksum" % where)
        counts["sdp"] += 1
    else:
        counts["anc"] += 1


def main():
    parser = argparse.ArgumentParser(
        description="Checks an ancillary RIFF file and writes its first-field captions as SCC.")
    parser.add_argument("riff", metavar="RIFF_FILE")
    parser.add_argument("scc", metavar="SCC_FILE")
    args = parser.parse_args()
    riff, scc = args.riff, args.scc
    try:
        with open(riff, "rb") as f:
            data = f.read()
    except OSError as error:
        fail("cannot read %s: %s" % (riff, error.strerror or error))
    if len(data) == 0 or len(data) % RECORD:
        fail("file of %d bytes is not whole records" % len(data))
    counts = {"records": 0, "fields": 0, "anc": 0, "cdp": 0, "sdp": 0, "vbi": 0, "short": 0}
    pairs = []
    for r in range(0, len(data), RECORD):
        where = "record %d" % (r // RECORD)
        if data[r:r + 4] != b"RIFF" or data[r + 8:r + 12] != b"VANC":
            fail(where + ": not a VANC RIFF form")
        if struct.unpack_from("<I", data, r + 4)[0] != RECORD - 8:
            fail(where + ": RIFF size")
        counts["records"] += 1
        first = end = None
        for cid, body, size in chunks(data, r + 12, r + RECORD, where):
            if cid == "ahdr":
                first, end, _, _ = struct.unpack_from("<IIII", data, body)
            elif cid == "LIST":
                if data[body:body + 4] != b"fld ":
                    fail(where + ": LIST of another type")
                field = None
                for sid, sbody, ssize in chunks(data, body + 4, body + size, where + " field list"):
                    if sid == "fnum":
                        field = struct.unpack_from("<I", data, sbody)[0]
                        # Field numbers are 32 bits and wrap: compare by distance from the first.
                        if first is None or (field - first) % 2**32 >= (end - first) % 2**32:
                            fail("%s: field %s outside [%s, %s)" % (where, field, first, end))
                        counts["fields"] += 1
                    elif sid in ("anc ", "vbi "):
                        if field is None:
                            fail(where + ": packet before its field number")
                        n = (ssize - 4) // 2
                        words = list(struct.unpack_from("<%dH" % n, data, sbody + 4))
                        if sid == "vbi ":
                            if n != 360:
                                fail(where + ": VBI line of %d words" % n)
                            counts["vbi"] += 1
                        else:
                            check_packet(words, "%s field %d" % (where, field), counts, pairs, field)
                    else:
                        fail(where + ": unknown chunk %r in a field list" % sid)
            elif cid != "JUNK":
                fail(where + ": unknown chunk %r" % cid)
    with open(scc, "w") as out:
        out.write("Scenarist_SCC V1.0\n\n")
        line, last = None, None
        for field, a, b in sorted(pairs):
            frame = field // 2
            if (a, b) == (0x80, 0x80):
                continue
            if last is None or frame != last + 1:
                if line:
                    out.write(line + "\n\n")
                tc = "%02d:%02d:%02d:%02d" % (frame // 108000, frame // 1800 % 60, frame // 30 % 60, frame % 30)
                line = tc + "\t"
            else:
                line += " "
            line += "%02x%02x" % (a, b)
            last = frame
        if line:
            out.write(line + "\n\n")
    counts["pairs"] = len(pairs)
    print(" ".join("%s=%d" % kv for kv in counts.items()))


main()
