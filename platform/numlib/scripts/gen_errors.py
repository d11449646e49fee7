#!/usr/bin/python3
"""Generates the error-code constants and name tables from errors/catalogue.txt.

  gen_errors.py CATALOGUE codes OUT.h        numlib's enums (one per half)
  gen_errors.py CATALOGUE names OUT.inc      numlib's code -> name rows
  gen_errors.py CATALOGUE rows HALF OUT.inc  the bridge's table rows of a half
"""
import sys


def read(path):
    rows = {"math": [], "stat": []}
    with open(path) as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            half, code, second, *names = line.split()
            if half not in rows or not names:
                sys.exit(f"{path}:{n}: bad line")
            code, second = int(code), int(second)
            for i, name in enumerate(names):
                rows[half].append((name, code + i, second + i))
    for half, rs in rows.items():
        seen = {}
        for name, code, _ in rs:
            if not name.replace("_", "").isalnum() or name[0].isdigit():
                sys.exit(f"{name}: not an identifier")
            if seen.setdefault(name, code) != code:
                sys.exit(f"{name}: two library codes")
        seconds = [s for _, _, s in rs]
        if any(b <= a for a, b in zip(seconds, seconds[1:])):
            sys.exit(f"{half}: second codes do not rise")
    return rows


def write(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w") as f:
        f.write(text)


def codes(rows):
    out = ["/* Generated from errors/catalogue.txt; do not edit. */",
           "#ifndef NUMLIB_NUMLIB_CODES_H", "#define NUMLIB_NUMLIB_CODES_H", ""]
    for half in ("math", "stat"):
        out.append(f"enum numlib_{half}_code {{")
        done = set()
        for name, code, _ in rows[half]:
            if name not in done:
                done.add(name)
                out.append(f"    NUMLIB_{name} = {code},")
        out.append("};")
        out.append("")
    out.append("#endif")
    return "\n".join(out) + "\n"


def names(rows):
    out = ["/* Generated from errors/catalogue.txt; do not edit. {half, code, name}, by code. */"]
    for h, half in enumerate(("math", "stat")):
        first = {}
        for name, code, _ in rows[half]:
            first.setdefault(code, name)
        for code in sorted(first):
            out.append(f'{{{h}, {code}, "{first[code]}"}},')
    return "\n".join(out) + "\n"


def table_rows(rows, half):
    out = [f"/* Generated from errors/catalogue.txt; do not edit. {{name, library code, second code}}. */"]
    for name, code, second in rows[half]:
        out.append(f'{{"{name}", {code}, {second}}},')
    return "\n".join(out) + "\n"


def main():
    rows = read(sys.argv[1])
    mode = sys.argv[2]
    if mode == "codes":
        write(sys.argv[3], codes(rows))
    elif mode == "names":
        write(sys.argv[3], names(rows))
    elif mode == "rows":
        write(sys.argv[4], table_rows(rows, sys.argv[3]))
    else:
        sys.exit("unknown mode " + mode)


main()
