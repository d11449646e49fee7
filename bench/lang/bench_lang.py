#!/usr/bin/env python3
"""The language's loops and sums against references run beside them."""
import os
import subprocess
import sys
import tempfile
import time

zol, csum, bailout = sys.argv[1:4]
N_LOOP = 2_000_000
N_CALL = 500_000
N_SUM = 10_000_000


def zol_seconds(stmt, path=None):
    env = dict(os.environ)
    if path:
        env["ZOL_PATH"] = path
    out = subprocess.run([zol, "-e", stmt], capture_output=True, text=True, env=env, check=True).stdout
    return float(out.split()[-1])


def best(fn, runs=3):
    return min(fn() for _ in range(runs))


def py_loop():
    t = time.perf_counter()
    s = 0
    for i in range(N_LOOP):
        s = s + i
    return time.perf_counter() - t


def one(x):
    return x + 1


def py_call():
    t = time.perf_counter()
    s = 0
    for _ in range(N_CALL):
        s = one(s)
    return time.perf_counter() - t


def report(what, ours, ref, ref_name):
    print(f"{what}: zol {ours * 1e3:.1f} ms, {ref_name} {ref * 1e3:.1f} ms, ratio {ours / ref:.2f}")


with tempfile.TemporaryDirectory() as d:
    with open(os.path.join(d, "one.pro"), "w") as f:
        f.write("function one, x\n  return, x + 1\nend\n")
    loop = best(lambda: zol_seconds(
        f"t = systime(1) & s = 0LL & for i=0LL,{N_LOOP - 1} do s = s + i & print, systime(1) - t"))
    report(f"scalar loop summing {N_LOOP} integers", loop, best(py_loop), "python3")
    call = best(lambda: zol_seconds(
        f"s = one(0) & t = systime(1) & s = 0LL & for i=0LL,{N_CALL - 1} do s = one(s) & print, systime(1) - t", d))
    report(f"{N_CALL} calls of a one-line user function", call, best(py_call), "python3")
total = best(lambda: zol_seconds(f"a = dindgen({N_SUM}) & t = systime(1) & s = total(a) & print, systime(1) - t"))
c = best(lambda: float(subprocess.run([csum, str(N_SUM)], capture_output=True, text=True, check=True).stdout.split()[1]))
report(f"sum over {N_SUM} doubles", total, c, "C loop")
worst = float(subprocess.run([bailout], capture_output=True, text=True, check=True).stdout.split()[0])
print(f"ZOL_BailOut stops a runaway statement: worst {worst * 1e3:.2f} ms of 20 runs, goal 10 ms, ratio {worst / 0.010:.2f}")
