#!/usr/bin/python3
"""MATHSTAT_104 "BESSJ" in double complex, order 0.3, 50 members for each of
10^4 arguments on a spiral from |z| = 0.01 to 200, from the language, beside
scipy.special.jv on the same 5 x 10^5 order-argument pairs (one member per
call, timed inside Python). Medians of fresh runs; ratio ours / scipy; the
largest difference between the two relative to |J| + |Y| is printed too."""
import statistics
import subprocess
import sys
import time

import numpy as np
import scipy
import scipy.special as sc

zol = sys.argv[1]
RUNS = 5
NPTS, N, NU = 10_000, 50, 0.3


def spiral():
    t = np.arange(NPTS, dtype=np.float64) / (NPTS - 1)
    r = 0.01 * (200 / 0.01) ** t
    return r * np.exp(1j * 12 * np.pi * t)


# The same spiral in the language: r e^(i 12 pi t).
MAKE = (f"t = dindgen({NPTS}) / {NPTS - 1}d & r = 0.01d * (200d / 0.01d)^t & "
        f"z = dcomplex(r * cos(12 * !dpi * t), r * sin(12 * !dpi * t)) & out = dcomplexarr({N * NPTS}) & st = 0L")


def ours(dump=False):
    stmt = (f"{MAKE} & t0 = systime(1) & MATHSTAT_104, 9, st, {NU}d, z, {N}LL, {NPTS}LL, 'BESSJ', out & "
            f"print, systime(1) - t0")
    if dump:
        stmt += " & print, double(out[0:*:997]), double(out[0:*:997] * dcomplex(0, -1)), format='%.17g '"
    out = subprocess.run([zol, "-e", stmt], capture_output=True, text=True, check=True)
    return out.stdout.split()


def ref():
    z = np.repeat(spiral(), N)
    v = np.tile(NU + np.arange(N, dtype=np.float64), NPTS)
    t = time.perf_counter()
    j = sc.jv(v, z)
    return time.perf_counter() - t, j, sc.yv(v, z)


print(f"scipy {scipy.__version__}, numpy {np.__version__}; medians of {RUNS} runs")
a = statistics.median(float(ours()[0]) for _ in range(RUNS))
b = statistics.median(ref()[0] for _ in range(RUNS))
print(f"MATHSTAT_104 BESSJ, nu = {NU}, n = {N}, {NPTS} arguments: zol {a * 1e3:.1f} ms, "
      f"scipy.special.jv {b * 1e3:.1f} ms, ratio {a / b:.2f}")
words = ours(dump=True)[1:]
half = len(words) // 2
got = np.array([float(w) for w in words[:half]]) + 1j * np.array([float(w) for w in words[half:]])
_, j, y = ref()
idx = np.arange(0, N * NPTS, 997)
print(f"largest difference from scipy relative to |J| + |Y|: "
      f"{np.max(np.abs(got - j[idx]) / (np.abs(j[idx]) + np.abs(y[idx]))):.2e}")
