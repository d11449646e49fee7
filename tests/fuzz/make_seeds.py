#!/usr/bin/python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/seed-*.

Run offline when a format changes; the seeds are committed. The DICOM seeds
are recorded from DCMTK's own storescu and echoscu talking to storescp through
a relay on loopback, so they are what a real peer sends.
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


# ---- varpool segments: 192-byte header (u64 fields), data from offset 176 ----
def segment(status=0, flags=0xCAB, lock=b"", ztype=0, alltypes=b"", ndims=0, nelms=0, elmlen=0, arrlen=0,
            dims=(), data=b"", extra=0):
    h = struct.pack("<qQ", status, flags) + lock.ljust(32, b"\0")
    h += struct.pack("<QQ", 0, ztype) + alltypes.ljust(16, b"\0")
    h += struct.pack("<QQQQ", ndims, nelms, elmlen, arrlen)
    h += struct.pack("<8Q", *(list(dims) + [0] * (8 - len(dims))))
    assert len(h) == 176
    body = data.ljust(16 + extra, b"\0")
    return h + body


def varpool():
    t = "fuzz_varpool_segment"
    put(t, "int32", segment(ztype=3, alltypes=struct.pack("<i", -2)))
    put(t, "string", segment(ztype=7, alltypes=struct.pack("<Q", 5), data=b"hello\0", extra=8))
    put(t, "float-array", segment(ztype=4, ndims=1, nelms=5, elmlen=4, arrlen=20, dims=(5,),
                                  data=struct.pack("<5f", 1, 2, 3, 4, 5), extra=20))
    descs = struct.pack("<ihhQ", 2, 0, 0, 48) + struct.pack("<ihhQ", 0, 0, 0, 35) + struct.pack("<ihhQ", 1, 0, 0, 20)
    put(t, "string-array", segment(ztype=7, ndims=1, nelms=3, elmlen=16, arrlen=54, dims=(3,),
                                   data=descs + b"ab\0\0c\0", extra=48))
    put(t, "dcomplex-2d", segment(ztype=9, ndims=2, nelms=4, elmlen=16, arrlen=64, dims=(2, 2),
                                  data=bytes(range(64)), extra=64))
    put(t, "too-small", segment(status=-4, alltypes=struct.pack("<Q", 4096)))
    put(t, "locked-hidden", segment(flags=0xCAB | (3 << 16), lock=b"LOCK_A", ztype=14,
                                    alltypes=struct.pack("<q", 1 << 40)))


# ---- the channel ----
def u8(v): return struct.pack("<B", v)
def u32(v): return struct.pack("<I", v)
def u64(v): return struct.pack("<Q", v)
def s(t): return u32(len(t)) + t
def trailer(code=0, kind=0, sys_=0): return u32(code) + u8(kind) + u32(sys_)


def zolops():
    t = "fuzz_zolops_client"
    put(t, "statement", b"\0" + u32(2) + u8(0) * 3 + trailer() + u32(4) + u8(0) + u8(1) + u8(0) +
        s(b"2026-01-01 10:00:00") + u8(0) + trailer())
    put(t, "errstate", b"\0" + u32(6) + s(b"ZOL_M_X") + s(b"ZOL_MBLK") + u32(5) + u32(2) + s(b"errno") +
        s(b"Variable is undefined: X.") + s(b"") + trailer())
    put(t, "getids-xdata", b"\0" + u32(8) + u32(2) + u32(3) + trailer() + s(b"MYPRO") + s(b"OTHER") + s(b"X" * 40) +
        u32(16) + u32(2) + trailer() + s(b"print, 1") + s(b"a = 2"))
    node = s(b"A") + u8(3) + u8(0x81) + u64(7) + u64(1) + u8(2) + u8(4) + s(b"COMMONB") + s(b"1.5") + s(b"2.5") + \
        u32(1) + s(b"CHILD") + u8(1) + u8(0) + u64(2) + u8(7) + u8(0) + s(b"'x'")
    put(t, "varinfo-stack", b"\0" + u32(10) + u8(1) + u32(1) + u32(1) + u8(0) + u32(0) + u8(7) + s(b"$MAIN$") +
        u8(3) + s(b"main.pro") + u32(12) + u32(1) + node + trailer())
    put(t, "varinfo-sysv", b"\xff" + u32(11) + u8(1) + u32(1) + u8(0) + node + trailer())
    put(t, "notices", b"\0" + u32(22) + s(b"ZOL> ") + u32(30) + u8(1) + u8(0) + s(b"Title") + s(b"Text") +
        u32(34) + s(b"f.pro") + u32(3) + u32(1) + u8(0) + u32(0) + u8(0) + s(b"x gt 1") + u32(40) + s(b"+/a:/b") +
        u32(31) + u32(9) + s(b"desc") + s(b"value") + u32(36) + s(b"f.pro") + u32(3) + s(b"MOD") + u32(0))
    t = "fuzz_zolops_server"
    start = u8(1) + u32(0x22) + u32(0x20000) + u32(2) + s(b"zol") + s(b"-quiet") + u32(3) + u8(22) + u8(23) + u8(26)
    put(t, "startup-statements", start + u8(3) + s(b"print, 1") + u8(4) + s(b"a = 1") + u8(8) + u32(2) +
        u8(9) + u32(24) + u32(80))
    bk = s(b"f.pro") + u32(3) + u32(1) + u8(0) + u32(0) + u8(0) + s(b"")
    put(t, "breakpoints-answers", start + u8(18) + s(b"f.pro") + u8(1) + u32(2) + bk + bk +
        u8(13) + u64(5) + s(b"42") + u8(15) + u8(1) + u8(0) + u8(11) + u8(1) + u32(20) + u8(1))


# ---- the XML store: the installed file and two variants ----
def nrlxml():
    t = "fuzz_nrlxml"
    with open(os.path.join(HERE, "..", "..", "src", "dcmkit", "config", "norluncfg.xml"), "rb") as f:
        put(t, "installed", f.read())
    put(t, "minimal", b'<?xml version="1.0"?><NorlunConfiguration><StorScpServiceAE>A</StorScpServiceAE>'
        b'<ApplicationEntities><ApplicationEntity Name="A"><AET>AE</AET><Port>104</Port></ApplicationEntity>'
        b'</ApplicationEntities><ServiceLists><ServiceList>L</ServiceList></ServiceLists></NorlunConfiguration>')
    put(t, "doctype-entities", b'<?xml version="1.0"?><!DOCTYPE N [<!ENTITY e "x&amp;y"><!ENTITY f SYSTEM '
        b'"file:///etc/passwd">]><N><AcceptAny>&e;</AcceptAny><StorScpDir>&f;</StorScpDir></N>')
    # Values that begin with a reference, a comment or CDATA.
    put(t, "reference-first", b'<?xml version="1.0"?><!DOCTYPE N [<!ENTITY d "/data"><!ENTITY n "&d;/x">]><N>'
        b'<StorScpDir>&d;/store</StorScpDir><AcceptAny><!-- c -->&n;</AcceptAny><FileExtension><![CDATA[d]]>cm'
        b'</FileExtension><ApplicationEntities><ApplicationEntity Name="A"><AET>&d;</AET><Port>&#49;04</Port>'
        b'</ApplicationEntity></ApplicationEntities><ServiceLists><L>&n;</L></ServiceLists></N>')
    # Nested entities: ten levels of ten, in content and in an attribute (refused by the bound).
    decls = b'<!ENTITY e0 "lol">' + b"".join(
        b'<!ENTITY e%d "%s">' % (i, b"".join(b"&e%d;" % (i - 1) for _ in range(10))) for i in range(1, 10))
    put(t, "nested-entities", b'<?xml version="1.0"?><!DOCTYPE N [' + decls + b']><N><AcceptAny>&e9;</AcceptAny>'
        b'<ApplicationEntities><ApplicationEntity Name="&e9;"><AET>A</AET></ApplicationEntity>'
        b'</ApplicationEntities></N>')


# ---- the OGC clients: the capabilities and description documents of their tests ----
def geofetch():
    t = "fuzz_geofetch_xml"
    fixtures = os.path.join(HERE, "..", "..", "src", "geofetch", "tests", "fixtures")
    for name in sorted(os.listdir(fixtures)):
        if name.endswith(".xml"):
            with open(os.path.join(fixtures, name), "rb") as f:
                put(t, name[:-4], f.read())
    # An internal subset whose entities feed text and attributes, and nesting.
    put(t, "entities", b'<?xml version="1.0"?>\n<!DOCTYPE WMT_MS_Capabilities [<!ENTITY o "Org">'
        b'<!ENTITY t "&o; &o;"><!ATTLIST Keyword vocabulary CDATA "v">]>\n'
        b'<WMT_MS_Capabilities version="1.1.1"><Service><Name>&t;</Name><Title>&o;</Title><KeywordList>'
        b'<Keyword>&t;</Keyword><Keyword vocabulary="&o;">k</Keyword></KeywordList></Service><Capability>'
        b'<Layer><Title>&o;</Title><Layer><Name>a</Name><Layer><Name>b</Name></Layer></Layer></Layer>'
        b'</Capability></WMT_MS_Capabilities>\n')
    # Nested entities that expand to far more than the document: the bound of
    # expanded text ends the parse.
    put(t, "expansion-bound", b'<?xml version="1.0"?>\n<!DOCTYPE WCS_Capabilities [<!ENTITY a "' + b"x" * 100 +
        b'"><!ENTITY b "' + b"&a;" * 10 + b'"><!ENTITY c "' + b"&b;" * 10 + b'">]>\n'
        b'<WCS_Capabilities version="1.0.0"><Service><name>n</name><label>' + b"&c;" * 10 +
        b'</label></Service></WCS_Capabilities>\n')


# ---- the URL engine ----
def netfetch():
    t = "fuzz_netfetch_http"

    def fdp(url, query, port, spaced, type_index, lines, body):
        # FuzzedDataProvider: strings from the front ("\\" escapes, "\\" + other ends one),
        # integers from the back.
        def rstr(x):
            return x.replace(b"\\", b"\\\\") + b"\\n"
        front = rstr(url) + rstr(query) + rstr(port) + rstr(spaced)
        front += b"".join(rstr(l) for l in lines) + body
        # Integers are taken from the end, last byte first.
        return front + bytes([len(lines), type_index])
    put(t, "http-200", fdp(b"http://user:pw@example.org:8080/a/b.xml?x=1", b"q=1", b"8080", b"a b c", 0,
                           [b"HTTP/1.1 200 OK\r\n", b"Content-Type: text/xml; charset=utf-8\r\n",
                            b"Transfer-Encoding: chunked\r\n", b"\r\n"], b"<a/>"))
    put(t, "http-redirect-404", fdp(b"https://[::1]:443/p?", b"", b"443", b"", 0,
                                    [b"HTTP/1.1 302 Found\r\n", b"Location: /x\r\n", b"\r\n",
                                     b"HTTP/2 404 \r\n", b"content-type: text/html\r\n", b"\r\n"],
                                    b"<html><body>Not found</body></html>"))
    put(t, "ftp", fdp(b"ftp://ftp.example.org/pub/file.txt", b"", b"21", b"", 3,
                      [b"220 Welcome\r\n", b"331 Password required\r\n", b"500 AUTH not understood\r\n"], b"data"))


# ---- DICOM: recorded from DCMTK's tools ----
DUMP = """
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.2.1125.1.1]
(0008,0060) CS [OT]
(0010,0010) PN [Fuzz^Seed]
(0010,0020) LO [ID1]
(0020,000d) UI [1.2.826.0.1.3680043.2.1125.1.2]
(0020,000e) UI [1.2.826.0.1.3680043.2.1125.1.3]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 4
(0028,0011) US 4
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(7fe0,0010) OB 00\\01\\02\\03\\04\\05\\06\\07\\08\\09\\0a\\0b\\0c\\0d\\0e\\0f
"""


def free_port():
    with socket.socket() as so:
        so.bind(("127.0.0.1", 0))
        return so.getsockname()[1]


def record(cmd, scp_port):
    """Runs cmd against a relay to storescp; returns what the client sent."""
    lst = socket.socket()
    lst.bind(("127.0.0.1", 0))
    lst.listen(1)
    port = lst.getsockname()[1]
    sent = bytearray()

    def relay():
        c, _ = lst.accept()
        u = socket.create_connection(("127.0.0.1", scp_port))

        def pump(a, b, keep):
            while True:
                d = a.recv(65536)
                if not d:
                    break
                if keep:
                    sent.extend(d)
                b.sendall(d)
            try:
                b.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        t = threading.Thread(target=pump, args=(u, c, False))
        t.start()
        pump(c, u, True)
        t.join()
        c.close()
        u.close()
    th = threading.Thread(target=relay)
    th.start()
    subprocess.run([a.replace("PORT", str(port)) for a in cmd], check=True, capture_output=True)
    th.join()
    lst.close()
    return bytes(sent)


def dicom():
    with tempfile.TemporaryDirectory() as tmp:
        dump = os.path.join(tmp, "seed.dump")
        with open(dump, "w") as f:
            f.write(DUMP)
        dcm = os.path.join(tmp, "seed.dcm")
        subprocess.run(["dump2dcm", "--write-xfer-little", dump, dcm], check=True)
        raw = os.path.join(tmp, "seed-implicit.dcm")
        subprocess.run(["dump2dcm", "--write-xfer-implicit", dump, raw], check=True)
        # The data set alone, as it travels: the file without preamble and meta group.
        for name, path, ctl in (("explicit-le", dcm, 0), ("implicit-le", raw, 1)):
            with open(path, "rb") as f:
                b = f.read()
            at = 132
            (glen,) = struct.unpack("<I", b[at + 8:at + 12])
            put("fuzz_dicomtk_dataset", name, bytes([ctl]) + b[at + 12 + glen:])
        scp_port = free_port()
        out = os.path.join(tmp, "in")
        os.makedirs(out)
        scp = subprocess.Popen(["storescp", "-aet", "FUZZ_SCP", "-od", out, str(scp_port)])
        time.sleep(0.5)
        try:
            put("fuzz_dicomtk_pdu", "echoscu", record(["echoscu", "-aec", "FUZZ_SCP", "127.0.0.1", "PORT"], scp_port))
            put("fuzz_dicomtk_pdu", "storescu", record(["storescu", "-aec", "FUZZ_SCP", "127.0.0.1", "PORT", dcm],
                                                        scp_port))
            put("fuzz_dicomtk_pdu", "storescu-implicit-twice",
                record(["storescu", "-xi", "-aec", "FUZZ_SCP", "127.0.0.1", "PORT", raw, raw], scp_port))
        finally:
            scp.terminate()
            scp.wait()


# ---- multi-PDV messages: the recorded store, its fragments repacked ----
def pdus(stream):
    out, at = [], 0
    while at + 6 <= len(stream):
        (n,) = struct.unpack(">I", stream[at + 2:at + 6])
        out.append((stream[at], stream[at + 6:at + 6 + n]))
        at += 6 + n
    return out


def pdvs(body):
    out, at = [], 0
    while at + 6 <= len(body):
        (n,) = struct.unpack(">I", body[at:at + 4])
        out.append((body[at + 4], body[at + 5], body[at + 6:at + 4 + n]))
        at += 4 + n
    return out


def pdv(ctx, ctl, data):
    return struct.pack(">I", len(data) + 2) + bytes([ctx, ctl]) + data


def pdu(kind, body):
    return bytes([kind, 0]) + struct.pack(">I", len(body)) + body


def split(ctx, ctl, data, parts):
    """One fragment cut into `parts` of even length; only the last keeps the last-fragment bit."""
    step = (len(data) // parts) & ~1
    cuts = [data[i * step:(i + 1) * step] for i in range(parts - 1)] + [data[(parts - 1) * step:]]
    return [pdv(ctx, ctl & ~2 if i + 1 < parts else ctl, c) for i, c in enumerate(cuts)]


def multipdv():
    """The recorded storescu stream with its command and data set cut into
    several PDVs and packed several to a PDU, as a peer may legally send them."""
    with open(os.path.join(HERE, "corpus", "fuzz_dicomtk_pdu", "seed-storescu"), "rb") as f:
        stream = f.read()
    units = pdus(stream)
    data_at = [i for i, (k, _) in enumerate(units) if k == 4]
    head = b"".join(pdu(k, b) for k, b in units[:data_at[0]])
    tail = b"".join(pdu(k, b) for k, b in units[data_at[-1] + 1:])
    frags = [f for i in data_at for f in pdvs(units[i][1])]
    command = [f for f in frags if f[1] & 1]
    data = [f for f in frags if not f[1] & 1]
    assert len(command) == 1 and data
    data = [(data[0][0], 2, b"".join(f[2] for f in data))]
    for cparts, dparts, packing in ((2, 1, "one"), (3, 2, "one"), (5, 2, "pairs"), (2, 2, "own")):
        items = split(*command[0], cparts) + split(*data[0], dparts)
        if packing == "one":
            body = pdu(4, b"".join(items))
        elif packing == "own":
            body = b"".join(pdu(4, i) for i in items)
        else:
            body = b"".join(pdu(4, b"".join(items[i:i + 2])) for i in range(0, len(items), 2))
        put("fuzz_dicomtk_pdu", "store-command-%d-data-%d-%s" % (cparts, dparts, packing), head + body + tail)


# ---- DICOM files as the file object reads them: pydicom's test files ----
FILE_SEEDS = ["MR_small.dcm", "MR_small_bigendian.dcm", "MR_small_implicit.dcm", "MR_small_RLE.dcm",
              "MR_small_jp2klossless.dcm", "SC_rgb_small_odd.dcm", "SC_rgb_small_odd_jpeg.dcm", "image_dfl.dcm",
              "rtplan.dcm", "nested_priv_SQ.dcm", "ExplVR_BigEnd.dcm"]


def files():
    """Byte 0: the chunk size in 256-byte blocks (0: the whole file), top bit: the name gives the
    file's size; then the file."""
    import pydicom
    import zlib
    base = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
    for name in FILE_SEEDS:
        with open(os.path.join(base, name), "rb") as f:
            data = f.read()
        stem = name[:-4]
        put("fuzz_dicomtk_file", stem, bytes([0]) + data)
        put("fuzz_dicomtk_file", stem + "-chunked-named", bytes([0x83]) + data)
    # The deflated file with an element declaring 4 GiB in its data set.
    with open(os.path.join(base, "image_dfl.dcm"), "rb") as f:
        dfl = f.read()
    end = 144 + struct.unpack("<I", dfl[140:144])[0]
    data = zlib.decompress(dfl[end:], -15) + struct.pack("<HH2sHI", 0x7FE1, 0x10, b"OB", 0, 0xFFFFFFF0) + bytes(64)
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    d = os.path.join(HERE, "corpus", "fuzz_dicomtk_file")
    with open(os.path.join(d, "regress-deflated-element-length-beyond-data"), "wb") as f:
        f.write(bytes([0]) + dfl[:end] + z.compress(data) + z.flush())
    # The same element in a native file, read through a name and through nothing.
    with open(os.path.join(base, "MR_small.dcm"), "rb") as f:
        native = f.read() + struct.pack("<HH2sHI", 0x7FE1, 0x10, b"OB", 0, 0xFFFFFFF0) + bytes(64)
    for first, what in ((0x80, "named"), (0, "unnamed")):
        with open(os.path.join(d, "regress-native-element-length-beyond-data-" + what), "wb") as f:
            f.write(bytes([first]) + native)


def flawed():
    """Data sets whose elements come out of tag order or twice (read whole), and zeros (an empty
    element given over and over in implicit VR): files, bare data sets and received data sets."""
    import pydicom
    base = os.path.dirname(pydicom.__file__)
    with open(os.path.join(base, "data", "palettes", "winter.dcm"), "rb") as f:
        winter = f.read()
    put("fuzz_dicomtk_file", "winter-twice", bytes([0]) + winter)
    put("fuzz_dicomtk_file", "winter-twice-chunked-named", bytes([0x81]) + winter)
    with open(os.path.join(base, "data", "test_files", "MR_small.dcm"), "rb") as f:
        mr = f.read()
    start = 144 + struct.unpack("<I", mr[140:144])[0]

    def elements(b, at):
        """(offset, end) of each top-level explicit little endian element from `at`."""
        out = []
        while at < len(b):
            vr = b[at + 4:at + 6]
            if vr in (b"OB", b"OW", b"SQ", b"UN", b"UT", b"OF", b"UC", b"UR"):
                n = struct.unpack("<I", b[at + 8:at + 12])[0]
                end = at + 12 + (0 if n == 0xFFFFFFFF else n)
            else:
                end = at + 8 + struct.unpack("<H", b[at + 6:at + 8])[0]
            out.append((at, end))
            at = end
        return out

    el = elements(mr, start)
    (a0, a1), (b0, b1) = el[3], el[4]
    swapped = mr[:a0] + mr[b0:b1] + mr[a0:a1] + mr[b1:]
    twice = mr[:a1] + mr[a0:a1] + mr[a1:]
    for name, data in (("unordered", swapped), ("twice", twice)):
        put("fuzz_dicomtk_file", "MR_small-" + name, bytes([0]) + data)
        put("fuzz_dicomtk_file", "MR_small-" + name + "-chunked-named", bytes([0x81]) + data)
        put("fuzz_dicomtk_file", "bare-explicit-" + name, bytes([1]) + data[start:])
        put("fuzz_dicomtk_dataset", "explicit-le-" + name, bytes([0]) + data[start:])
    put("fuzz_dicomtk_file", "zeros", bytes([0x81]) + bytes(16384))
    put("fuzz_dicomtk_dataset", "implicit-le-zeros", bytes([1]) + bytes(16384))


# ---- encapsulated frames: fragments of files DCMTK and GDCM compressed ----
# The geometries and syntaxes of fuzz_dicomtk_frames, in its order.
FRAME_IMAGES = [(16, 16, 1, 8, 8, 0, "MONOCHROME2"), (16, 16, 1, 16, 12, 0, "MONOCHROME2"),
                (16, 16, 1, 16, 16, 1, "MONOCHROME2"), (8, 8, 3, 8, 8, 0, "RGB"), (8, 8, 3, 8, 8, 0, "YBR_FULL_422")]


def frames():
    import numpy as np
    import pydicom
    from pydicom.dataset import FileDataset, FileMetaDataset
    from pydicom.encaps import decode_data_sequence
    from pydicom.uid import ExplicitVRLittleEndian

    tools = {0: ["dcmcjpeg", "+eb"], 1: ["dcmcjpeg", "+ee"], 2: ["dcmcjpeg", "+e1"], 3: ["gdcmconv", "--j2k"],
             4: ["gdcmconv", "--j2k", "--lossy"]}
    with tempfile.TemporaryDirectory() as tmp:
        for gi, (rows, cols, spp, ba, bs, pr, pi) in enumerate(FRAME_IMAGES):
            if pi == "YBR_FULL_422":
                continue  # made by dcmcjpeg from the RGB image
            nframes = 2
            y, x = np.mgrid[0:rows, 0:cols]
            base = 0.5 + 0.2 * np.sin(x / 3.0) + 0.2 * np.cos(y / 4.0)
            lo = -(1 << (bs - 1)) if pr else 0
            a = np.round(lo + base * ((1 << bs) - 1)).astype({(8, 0): np.uint8, (16, 0): np.uint16,
                                                              (16, 1): np.int16}[(ba, pr)])
            if spp == 3:
                a = np.stack([a, a[::-1], a[:, ::-1]], axis=-1)
            a = np.stack([a] * nframes)
            meta = FileMetaDataset()
            meta.TransferSyntaxUID = ExplicitVRLittleEndian
            meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.3.1"
            meta.MediaStorageSOPInstanceUID = "1.2.3.4.%d" % gi
            ds = FileDataset("x", {}, file_meta=meta, preamble=b"\0" * 128)
            ds.SOPClassUID = meta.MediaStorageSOPClassUID
            ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
            ds.Rows, ds.Columns, ds.SamplesPerPixel = rows, cols, spp
            ds.PhotometricInterpretation = pi
            if spp == 3:
                ds.PlanarConfiguration = 0
            ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = ba, bs, bs - 1, pr
            ds.NumberOfFrames = nframes
            ds.PixelData = a.tobytes()
            ds.is_little_endian, ds.is_implicit_VR = True, False
            native = os.path.join(tmp, "n%d.dcm" % gi)
            ds.save_as(native)
            for si, tool in tools.items():
                if (si == 0 and ba != 8) or (si == 1 and bs > 12) or (si >= 3 and pr and bs == 16):
                    continue
                out = os.path.join(tmp, "c%d%d.dcm" % (gi, si))
                if subprocess.run(tool + [native, out], capture_output=True).returncode:
                    continue
                c = pydicom.dcmread(out)
                g = 4 if c.PhotometricInterpretation == "YBR_FULL_422" else gi
                frags = decode_data_sequence(c.PixelData)  # the fragments after the offset table
                (tlen,) = struct.unpack("<I", c.PixelData[4:8])
                table = c.PixelData[8:8 + tlen]
                if any(len(f) >= 65536 for f in frags):
                    continue
                name = "%s-%d-%d" % (tool[-1].strip("-+"), gi, si)
                # Byte 1: frames - 1, and bit 2 when the first fragment is the offset table.
                put("fuzz_dicomtk_frames", name,
                    bytes([si + 5 * g, nframes - 1]) + b"".join(struct.pack("<H", len(f)) + f for f in frags))
                put("fuzz_dicomtk_frames", name + "-table", bytes([si + 5 * g, (nframes - 1) | 4]) +
                    b"".join(struct.pack("<H", len(f)) + f for f in [table] + frags))


# ---- Zol source text: routines with every kind of block, a main program ----
def zol():
    t = "fuzz_zol_source"
    put(t, "routines", b"function f, x, KW=kw\n"
        b"  case x of\n    1: begin\n      return, 'one'\n    end\n    else: return, [1, 2][0]\n  endcase\n"
        b"end\n"
        b"pro p, a, b\n  if a gt b then begin\n    print, a\n  endif else begin\n    print, b\n  endelse\n"
        b"  for i = 0, 3 do begin & s = {t: i, u: 'it''s'} & endfor\n"
        b"  while 0 do x = 1\n  repeat begin & k = 1 & endrep until k\n"
        b"  switch a of\n    1: break\n  endswitch\n  foreach v, *b do print, v.t\n"
        b"  o = obj_new('c') & o->m, x=1 & y = o.tag[2:*, 0]\n"
        b"end\n")
    put(t, "main", b"x = 1 + $\n  2 ; comment\n.run 'a''b.pro'\n@batch\ny = x ? -x : ~x\nend\n")
    put(t, "typed-lines", b"pro t\nif 1 then begin\nprint, 11\nend\nprint, 22\nend\n")


if __name__ == "__main__":
    groups = {"varpool": varpool, "zolops": zolops, "nrlxml": nrlxml, "netfetch": netfetch, "geofetch": geofetch,
              "dicom": dicom, "frames": frames, "multipdv": multipdv, "files": files, "flawed": flawed, "zol": zol}
    for name in sys.argv[1:] or groups:
        groups[name]()
    print("seeds written", file=sys.stderr)
