"""The DICOM files that Debian's packages install, read by pydicom beside
what the file object gives for them.

  debian_files.py list ROOT...      the files under the roots that pydicom and
                                    dcmdump both read, one a line
  debian_files.py compare MANIFEST  each line of MANIFEST names a file and the
                                    output of zol's listing of it; prints one
                                    line per difference and "compared N"

A listing line is LEVEL|TAG|VR|COUNT|LENGTH|GROUPNUM|VALUE, as ENUMERATETAGS
gives each element (nested items follow their sequence one level down).
"""
import math
import os
import subprocess
import sys
import warnings

import pydicom
from pydicom.datadict import dictionary_VR
from pydicom.tag import Tag

warnings.simplefilter("ignore")
# An element the file gives as UN stays UN (DCMTK keeps it so; ENUMERATETAGS passes over it).
pydicom.config.replace_un_with_known_vr = False

TEXT = {"LT", "ST", "UT", "UR"}
STRINGS = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "PN", "SH", "TM", "UC", "UI"} | TEXT
NUMBERS = {"US", "SS", "UL", "SL", "FL", "FD", "UV", "SV"}
CUT = 10239  # ENUMERATETAGS cuts a value there


def is_dicm(path):
    try:
        with open(path, "rb") as f:
            return f.read(132)[128:132] == b"DICM"
    except OSError:
        return False


def read(path):
    return pydicom.dcmread(path, force=not is_dicm(path))


def candidates(roots):
    for root in roots:
        for d, _, names in os.walk(root):
            for n in sorted(names):
                p = os.path.join(d, n)
                if os.path.islink(p) or not os.path.isfile(p) or os.path.getsize(p) < 132:
                    continue
                if is_dicm(p) or n.lower().endswith(".dcm"):
                    yield p


def readable(path):
    try:
        ds = read(path)
        if len(ds) == 0:
            return False
        for _ in ds.iterall():
            pass
    except Exception:
        return False
    r = subprocess.run(["dcmdump", "-q", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return r.returncode == 0 and b"E:" not in r.stderr


def raw_bytes(ds, tag):
    """The element's value bytes as the file holds them (None for a sequence).
    An element pydicom has decoded already (the character set, text in items
    whose character set it applied) is encoded again."""
    raw = ds.get_item(tag)
    value = raw.value
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    elem = ds[tag]
    if elem.VR == "SQ":
        return None
    charset = getattr(ds, "_character_set", None) or ["iso8859"]
    if isinstance(charset, str):
        charset = [charset]
    values = list(value) if isinstance(value, (list, pydicom.multival.MultiValue)) else [value]
    out = []
    for v in values:
        if isinstance(v, pydicom.valuerep.PersonName):
            out.append(v.original_string if v.original_string is not None else
                       v.encode(charset))
        elif hasattr(v, "original_string") and getattr(v, "original_string", None) is not None:
            out.append(v.original_string.encode("latin-1") if isinstance(v.original_string, str)
                       else v.original_string)
        elif isinstance(v, str):
            out.append(pydicom.charset.encode_string(v, charset))
        elif v is None:
            out.append(b"")
        else:
            out.append(str(v).encode("latin-1"))
    return b"\\".join(out)


def strings_of(b, vr):
    text = b.decode("latin-1")
    values = [text] if vr in TEXT else text.split("\\")
    return [v.rstrip(" \0") for v in values]


def numbers_equal(zol_text, py_values, vr):
    got = zol_text.split("\\") if zol_text else []
    if len(got) != len(py_values):
        return False
    for g, p in zip(got, py_values):
        if vr in ("FL", "FD"):
            g, p = float(g), float(p)
            if math.isnan(g) and math.isnan(p):
                continue
            if g != p and not math.isclose(g, p, rel_tol=1e-6 if vr == "FL" else 1e-15):
                return False
        elif int(g) != int(p):
            return False
    return True


def compare(path, lines):
    """The differences between zol's listing of `path` and pydicom's reading."""
    ds = read(path)
    problems = []
    # The holder of each level: the data set, then the item being listed.
    holders = [ds]
    items = {}  # level -> [sequence element, item index]
    seen = set()
    for line in lines:
        parts = line.split("|", 6)
        if len(parts) != 7:
            problems.append("unreadable line %r" % line)
            continue
        level, tag_text, vr, count, length, group, value = parts
        level, count, length, group = int(level), int(count), int(length), int(group)
        tag = Tag(int(tag_text[:4], 16), int(tag_text[5:9], 16))
        if tag.group == 0x0002:
            continue
        del holders[level + 1:]
        if level > 0:
            seq, index, last = items[level]
            # Items are listed in turn, each in tag order; the first element of
            # an item (unless a sequence) carries its number.
            if group > 0:
                index = group - 1
            elif last is not None and tag <= last:
                index += 1
            while index + 1 < len(seq.value) and tag not in seq.value[index]:
                index += 1
            items[level][1:] = [index, tag]
            if index >= len(seq.value):
                problems.append("%s: item %d of %s beyond pydicom's %d" % (tag_text, index + 1, seq.tag, len(seq.value)))
                continue
            holders[level:] = [seq.value[index]]
        holder = holders[level]
        if level == 0:
            seen.add(tag)
        if tag not in holder:
            problems.append("%s at level %d: not in pydicom's data set" % (tag_text, level))
            continue
        b = raw_bytes(holder, tag)  # before the element is converted
        elem = holder[tag]
        if vr == "SQ":
            if elem.VR != "SQ" or len(elem.value) != count:
                problems.append("%s: a sequence of %d items, pydicom %s of %s" %
                                (tag_text, count, elem.VR, len(elem.value) if elem.VR == "SQ" else "-"))
                continue
            items[level + 1] = [elem, 0, None]
            continue
        if b is None:
            problems.append("%s: pydicom holds no bytes" % tag_text)
            continue
        if vr in STRINGS:
            want = "\\".join(strings_of(b, vr))[:CUT]
            got = "\\".join(v.rstrip(" \0") for v in (value.split("\\") if vr not in TEXT else [value]))
            if vr == "UI" or tag == Tag(0x0002, 0x0010):
                got = got.split(" - ")[0]
            if got != want.rstrip(" \0")[:len(got)] or len(got) < min(len(want.rstrip(" \0")), CUT - 1):
                problems.append("%s %s: zol %r, pydicom %r" % (tag_text, vr, got[:80], want[:80]))
        elif vr in NUMBERS or vr == "AT":
            value_py = elem.value
            values = list(value_py) if isinstance(value_py, (list, pydicom.multival.MultiValue)) else \
                ([] if value_py is None or value_py == b"" else [value_py])
            if vr == "AT":
                got = [int(v, 16) for v in value.split("\\")] if value else []
                if got != [int(v) for v in values]:
                    problems.append("%s AT: zol %s, pydicom %s" % (tag_text, value, values))
            elif not numbers_equal(value, values, vr):
                problems.append("%s %s: zol %r, pydicom %r" % (tag_text, vr, value[:80], str(values)[:80]))
        elif tag != Tag(0x7FE0, 0x0010) and length != len(b) and length != len(b) - (len(b) & 1):
            problems.append("%s %s: zol %d bytes, pydicom %d" % (tag_text, vr, length, len(b)))
    # Every element of the data set with a value is listed (ENUMERATETAGS
    # passes over UN and empty elements).
    for elem in ds:
        if elem.tag.group == 0x0002 or elem.tag in seen or elem.VR == "UN":
            continue
        # A private element of an implicit VR file: its VR is what a private
        # dictionary says, and DCMTK's does not name it (UN, passed over).
        if ds.is_implicit_VR and elem.tag.is_private and not elem.tag.is_private_creator:
            continue
        if elem.VR == "SQ":
            if len(elem.value) == 0:
                continue
        elif elem.is_empty:
            continue
        problems.append("%s %s: not listed by zol" % (elem.tag, elem.VR))
    return problems


def main():
    if sys.argv[1] == "list":
        for p in candidates(sys.argv[2:]):
            if readable(p):
                print(p)
        return
    compared = 0
    with open(sys.argv[2]) as manifest:
        for entry in manifest:
            path, out = entry.rstrip("\n").split("\t")
            with open(out, "rb") as f:
                text = f.read().decode("latin-1")
            # A value holding line feeds continues on the lines after its own.
            lines = []
            for l in text.split("\n"):
                head = l.split("|", 1)[0]
                if head.isdigit() and l.count("|") >= 6:
                    lines.append(l)
                elif lines:
                    lines[-1] += "\n" + l
            if lines and text.endswith("\n"):
                lines[-1] = lines[-1][:-1] if lines[-1].endswith("\n") else lines[-1]
            if not lines:
                print("%s: zol listed nothing" % path)
                continue
            try:
                problems = compare(path, lines)
            except Exception as e:  # a listing the reference cannot follow
                problems = ["%s" % e]
            for p in problems[:5]:
                print("%s: %s" % (path, p))
            compared += 1
    print("compared %d" % compared)


if __name__ == "__main__":
    main()
