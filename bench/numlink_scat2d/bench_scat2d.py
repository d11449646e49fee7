#!/usr/bin/python3
"""MATHSTAT_185 (10^4 scattered points onto a 1000 x 1000 grid) from the
language, beside scipy's griddata(method="cubic") (Qhull and a C1 cubic)
on the same data. Medians of fresh runs; ratio ours / scipy, and the
largest difference of the two surfaces inside the hull."""
import os
import statistics
import subprocess
import sys
import time

import numpy as np
import scipy
from scipy.interpolate import griddata

zol = sys.argv[1]
RUNS = 3
N, G = 10_000, 1000

# The same points in both: a Kronecker sequence, f = sin(6x) cos(4y).
DATA = (f"n = {N}LL & i = dindgen(n) + 1 & x = (i*0.618034d) mod 1 & y = (i*0.7548777d) mod 1 & "
        "xy = dblarr(2, n) & xy[0, *] = x & xy[1, *] = y & f = sin(6*x)*cos(4*y) & "
        f"g = dindgen({G}) / {G - 1} & s = dblarr({G}, {G}) & st = 0L & ")
CALL = f"MATHSTAT_185, 5, st, xy, f, g, g, n, {G}LL, {G}LL, s"


def zol_seconds(extra=""):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    out = subprocess.run([zol, "-e", DATA + f"t = systime(1) & {CALL} & print, systime(1) - t" + extra],
                         capture_output=True, text=True, check=True, env=env)
    return float(out.stdout.split()[-1])


i = np.arange(1, N + 1, dtype=float)
x, y = (i * 0.618034) % 1, (i * 0.7548777) % 1
f = np.sin(6 * x) * np.cos(4 * y)
g = np.arange(G) / (G - 1)
X, Y = np.meshgrid(g, g, indexing="ij")


def scipy_seconds():
    t = time.perf_counter()
    griddata(np.c_[x, y], f, (X, Y), method="cubic")
    return time.perf_counter() - t


# The surfaces compared once on every 37th grid line, inside the hull
# (scipy gives NaN outside); element i*ny + j of ours is at (g_i, g_j).
env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
out = subprocess.run([zol, "-e", DATA + f"{CALL} & print, s[0:*:37, 0:*:37]"],
                     capture_output=True, text=True, check=True, env=env).stdout.split()
ours = np.array([float(v) for v in out]).reshape(-1)
sub = g[::37]
SX, SY = np.meshgrid(sub, sub, indexing="ij")
ref = griddata(np.c_[x, y], f, (SX, SY), method="cubic").reshape(-1)
inside = ~np.isnan(ref)
exact = (np.sin(6 * SX) * np.cos(4 * SY)).reshape(-1)
a = statistics.median(zol_seconds() for _ in range(RUNS))
b = statistics.median(scipy_seconds() for _ in range(RUNS))
print(f"scipy {scipy.__version__}, numpy {np.__version__}; medians of {RUNS} runs")
print(f"MATHSTAT_185: {N} points onto {G} x {G}: zol {a:.3f} s, scipy griddata cubic {b:.3f} s, "
      f"ratio {a / b:.2f} (aim 2); largest difference inside the hull {np.nanmax(np.abs(ours - ref)[inside]):.2e}, "
      f"largest errors ours {np.max(np.abs(ours - exact)[inside]):.2e}, scipy {np.max(np.abs(ref - exact)[inside]):.2e}")
