#!/usr/bin/python3
"""Subscripts from the language beside numpy, in the same run.

Fill loops (a[i] = i, m[i, j] = i) of 10^4 to 10^6 elements against the same
Python loop over a numpy array; gathers y = a[r] through LONG64 and LONG
index arrays against numpy's a[r]. Times per element are medians of fresh
runs, timed inside each program, each run beside one of numpy (the ratio is
the median of these pairs); a store or a gather should cost the same
per element at every size (flatness = time per element at the largest size
over that at the smallest). Peak memory (maximum resident set of a fresh
process) of a one-element store into a 10^8-byte array and of a gather of
5 x 10^7 indices, against numpy; the same program without the statement
measured is subtracted.

    bench_subscripts.py ZOL [--quick]
"""
import os
import statistics
import subprocess
import sys

import numpy as np

zol = sys.argv[1]
QUICK = "--quick" in sys.argv[2:]
RUNS = 3 if QUICK else 5


def zol_seconds(stmt):
    out = subprocess.run([zol, "-e", stmt], capture_output=True, text=True, check=True).stdout
    return float(out.split()[-1])


def py_seconds(code):
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    return float(out.split()[-1])


def median(fn):
    return statistics.median(fn() for _ in range(RUNS))


def paired(ours_fn, ref_fn):
    """Medians of both and of their ratio, each run of ours beside one of the
    reference, so that both see the same load."""
    pairs = [(ours_fn(), ref_fn()) for _ in range(RUNS)]
    return (statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs),
            statistics.median(p[0] / p[1] for p in pairs))


def peak_kib(argv):
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    if status != 0:
        raise RuntimeError(f"{argv} ended with status {status}")
    return ru.ru_maxrss


def peak_mb(argv_with, argv_without):
    return (median(lambda: peak_kib(argv_with)) - median(lambda: peak_kib(argv_without))) / 1024


NP_TIMED = "import time, numpy as np\n{setup}\nt = time.perf_counter()\n{body}\nprint(time.perf_counter() - t)\n"


def row(what, n, measured):
    ours, ref, ratio = measured
    print(f"{what:<34} n = {n:>9}: zol {ours / n * 1e9:8.1f} ns/element, numpy {ref / n * 1e9:8.1f} ns/element, "
          f"ratio {ratio:6.2f}")
    return ours / n, ref / n


def flatness(per, what):
    print(f"  flatness (time per element at {what}): zol {per[-1][0] / per[0][0]:.2f}, "
          f"numpy {per[-1][1] / per[0][1]:.2f}")


print(f"numpy {np.__version__}; medians of {RUNS} runs")
sizes = [10_000, 100_000, 1_000_000]

per = []
for n in sizes:
    m = paired(lambda: zol_seconds(
        f"a = dblarr({n}) & t = systime(1) & for i = 0L, {n - 1} do a[i] = i & print, systime(1) - t"),
        lambda: py_seconds(NP_TIMED.format(setup=f"a = np.zeros({n})", body=f"for i in range({n}):\n    a[i] = i")))
    per.append(row("fill loop a[i] = i", n, m))
flatness(per, "10^6 over 10^4")

per = []
for n in sizes:
    side = int(round(n ** 0.5))
    m = paired(lambda: zol_seconds(
        f"m = lonarr({side}, {side}) & t = systime(1) & "
        f"for j = 0L, {side - 1} do for i = 0L, {side - 1} do m[i, j] = i & print, systime(1) - t"),
        lambda: py_seconds(NP_TIMED.format(
            setup=f"m = np.zeros(({side}, {side}), np.int32)",
            body=f"for j in range({side}):\n    for i in range({side}):\n        m[j, i] = i")))
    per.append(row("fill loop m[i, j] = i", side * side, m))
flatness(per, "10^6 over 10^4")

for itype, ztype in (("int64", "l64indgen"), ("int32", "lindgen")):
    per = []
    for n in [100_000, 1_000_000, 10_000_000]:
        m = paired(lambda: zol_seconds(
            f"a = dindgen({n}) & r = {ztype}({n}) & r = r[{n - 1}:0:-1] & t = systime(1) & y = a[r] & "
            f"print, systime(1) - t"),
            lambda: py_seconds(NP_TIMED.format(
                setup=f"a = np.arange({n}, dtype=np.float64)\nr = np.arange({n}, dtype=np.{itype})[::-1].copy()",
                body="y = a[r]")))
        per.append(row(f"gather y = a[r], r {itype}", n, m))
    flatness(per, "10^7 over 10^5")

py = sys.executable
store = peak_mb([zol, "-e", "B = BYTARR(100000000LL) & B[5] = 7B"], [zol, "-e", "B = BYTARR(100000000LL)"])
store_np = peak_mb([py, "-c", "import numpy as np\nB = np.zeros(100000000, np.uint8)\nB[5] = 7"],
                   [py, "-c", "import numpy as np\nB = np.zeros(100000000, np.uint8)"])
print(f"peak memory of B[5] = 7B into a 10^8-byte array: zol +{store:.1f} MB, numpy +{store_np:.1f} MB")
N = 50_000_000
for itype, ztype in (("int64", "l64indgen"), ("int32", "lindgen")):
    setup = f"a = dindgen({N}) & r = {ztype}({N})"
    g = peak_mb([zol, "-e", setup + " & y = a[r]"], [zol, "-e", setup])
    np_setup = f"import numpy as np\na = np.arange({N}, dtype=np.float64)\nr = np.arange({N}, dtype=np.{itype})"
    g_np = peak_mb([py, "-c", np_setup + "\ny = a[r]"], [py, "-c", np_setup])
    print(f"peak memory of y = a[r], r {itype} of 5 x 10^7: zol +{g:.0f} MB, numpy +{g_np:.0f} MB "
          f"(the result is {N * 8 / 2**20:.0f} MB), ratio {g / g_np:.2f}")
