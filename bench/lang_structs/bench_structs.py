#!/usr/bin/env python3
"""Nested structures built level by level, beside python3 nested dicts."""
import subprocess
import sys
import time

zol = sys.argv[1]
DEPTHS = (10_000, 20_000)


def median(fn, runs=3):
    return sorted(fn() for _ in range(runs))[runs // 2]


def zol_build(n, bottom):
    stmt = f"s = {bottom} & t = systime(1) & for i = 1L, {n} do s = {{a:s}} & print, systime(1) - t"
    out = subprocess.run([zol, "-e", stmt], capture_output=True, text=True, check=True).stdout
    return float(out.split()[-1])


def py_build(n):
    t = time.perf_counter()
    s = {"a": 1}
    for _ in range(n):
        s = {"a": s}
    return time.perf_counter() - t


for bottom, what in (("{a:1}", "numbers"), ("{a:'x', p:ptr_new(1)}", "a string and a pointer at the bottom")):
    per = []
    for n in DEPTHS:
        ours = median(lambda: zol_build(n, bottom))
        ref = median(lambda: py_build(n))
        per.append(ours / n)
        print(f"nested structure of {n} levels ({what}): zol {ours * 1e3:.1f} ms, python3 dicts {ref * 1e3:.1f} ms, "
              f"ratio {ours / ref:.2f}")
    print(f"  time per level at {DEPTHS[1]} against {DEPTHS[0]} levels: ratio {per[1] / per[0]:.2f} (flat: 1)")
