#!/usr/bin/python3
"""Records what each statement of cases.txt does in a zol program:
standard output, standard error and exit status, into expected.txt.

    gen_expected.py ZOL > expected.txt

expected.txt was made with the zol program built from commit d11dacf
(subscripts addressed through a list of every element's address).
"""
import os
import subprocess
import sys


def block(zol, stmt):
    r = subprocess.run([zol, "-e", stmt], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    lines = [f"=== {stmt}", f"rc {r.returncode}"]
    lines += ["| " + l for l in r.stdout.splitlines()]
    lines += ["! " + l for l in r.stderr.splitlines()]
    return "\n".join(lines) + "\n"


def main():
    zol = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    with open(f"{here}/cases.txt") as f:
        for line in f:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                sys.stdout.write(block(zol, line))


main()
