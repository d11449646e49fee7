#!/usr/bin/env python3
"""Independent reader and writer of varpool segments, written from the format table.

Usage:
  gmem_peer.py read PATH              print the stored variable in canonical form
  gmem_peer.py write PATH CANONICAL   store the variable given in canonical form

Canonical form: "T=<type> D=<dims joined by ',' or '-' for a scalar> V=<values>", where
values are the hex bytes of each element joined by ',' (strings: their text bytes).
"""
import mmap
import struct
import sys

HEADER = 176
TEMPLATE = 192
SIZES = {1: 1, 2: 2, 3: 4, 4: 4, 5: 8, 6: 8, 7: 16, 9: 16, 11: 4, 12: 2, 13: 4, 14: 8, 15: 8}


def open_segment(path):
    f = open(path, "r+b")
    m = mmap.mmap(f.fileno(), 0)
    f.close()
    return m


def read(path):
    m = open_segment(path)
    status, flags = struct.unpack_from("<qQ", m, 0)
    (zoltype,) = struct.unpack_from("<Q", m, 56)
    ndims, nelms, elmlen, arrlen = struct.unpack_from("<4Q", m, 80)
    dims = struct.unpack_from("<8Q", m, 112)[:ndims]
    if status != 0:
        return "S=%d" % status
    if zoltype == 0:
        return "T=0 D=- V="
    data = HEADER
    if ndims == 0:
        if zoltype == 7:
            (slen,) = struct.unpack_from("<Q", m, 64)
            assert m[data + slen] == 0
            return "T=7 D=- V=" + m[data:data + slen].hex()
        return "T=%d D=- V=%s" % (zoltype, m[64:64 + SIZES[zoltype]].hex())
    assert elmlen == SIZES[zoltype]
    values = []
    if zoltype == 7:
        for i in range(nelms):
            at = data + 16 * i
            slen, stype, pad, off = struct.unpack_from("<ihhQ", m, at)
            assert stype == 0 and pad == 0
            assert m[at + off + slen] == 0
            values.append(m[at + off:at + off + slen].hex())
        assert arrlen == 16 * nelms + sum(len(v) // 2 + 1 for v in values)
    else:
        assert arrlen == nelms * elmlen
        for i in range(nelms):
            values.append(m[data + i * elmlen:data + (i + 1) * elmlen].hex())
    return "T=%d D=%s V=%s" % (zoltype, ",".join(str(d) for d in dims), ",".join(values))


def write(path, canonical):
    fields = dict(part.split("=", 1) for part in canonical.split(" "))
    zoltype = int(fields["T"])
    dims = [] if fields["D"] == "-" else [int(d) for d in fields["D"].split(",")]
    values = [bytes.fromhex(v) for v in fields["V"].split(",")] if fields["V"] else [b""]
    m = open_segment(path)
    m[0:TEMPLATE] = bytes(TEMPLATE)
    struct.pack_into("<q", m, 0, -1)
    if zoltype == 0:
        struct.pack_into("<q", m, 0, 0)
        return
    struct.pack_into("<Q", m, 8, 0x1000)  # endian marker of a write without a request
    struct.pack_into("<Q", m, 56, zoltype)
    if not dims:
        if zoltype == 7:
            text = values[0]
            m[HEADER:HEADER + len(text) + 1] = text + b"\0"
            struct.pack_into("<Q", m, 64, len(text))
        else:
            m[64:64 + len(values[0])] = values[0]
    else:
        nelms = 1
        for d in dims:
            nelms *= d
        elmlen = SIZES[zoltype]
        if zoltype == 7:
            out = bytearray(16 * nelms)
            text_at = 16 * nelms
            texts = bytearray()
            for i, t in enumerate(values):
                struct.pack_into("<ihhQ", out, 16 * i, len(t), 0, 0, text_at + len(texts) - 16 * i)
                texts += t + b"\0"
            payload = bytes(out + texts)
        else:
            payload = b"".join(values)
        struct.pack_into("<4Q", m, 80, len(dims), nelms, elmlen, len(payload))
        struct.pack_into("<8Q", m, 112, *(dims + [0] * (8 - len(dims))))
        m[HEADER:HEADER + len(payload)] = payload
    struct.pack_into("<q", m, 0, 0)


if __name__ == "__main__":
    if sys.argv[1] == "read":
        print(read(sys.argv[2]))
    else:
        write(sys.argv[2], sys.argv[3])
