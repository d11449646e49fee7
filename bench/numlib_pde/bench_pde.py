#!/usr/bin/python3
"""The fast Poisson solver (all sides type 1, order 2, 1025 x 1025, C++
callbacks through numlib) beside the same second-order solve written with
scipy.fft.dstn (type 1) on the same data, timed inside Python, f evaluated
in both timings; then the method-of-lines comparison of the C++ program.
Medians of fresh runs; ratios ours / reference."""
import statistics
import subprocess
import sys
import time

import numpy as np
import scipy
import scipy.fft

prog = sys.argv[1]
N = 1025
RUNS = 5


def ref(n):
    t = time.perf_counter()
    h = 1.0 / (n - 1)
    x = np.linspace(0, 1, n)[1:-1]
    X, Y = np.meshgrid(x, x, indexing="ij")
    f = -5 * np.pi ** 2 * np.sin(np.pi * X) * np.sin(2 * np.pi * Y)  # at every point; g = 0 on the sides
    m = n - 2
    lam = -4 * np.sin(np.pi * np.arange(1, m + 1) / (2 * (m + 1))) ** 2 / h ** 2
    F = scipy.fft.dstn(f, type=1)
    U = F / (lam[:, None] + lam[None, :])
    u = scipy.fft.idstn(U, type=1)
    s = time.perf_counter() - t
    err = np.max(np.abs(u - np.outer(np.sin(np.pi * x), np.sin(2 * np.pi * x))))
    return s, err


out = subprocess.run([prog, "poisson", str(N), str(RUNS)], capture_output=True, text=True, check=True)
ours, ours_err = (float(v) for v in out.stdout.split())
runs = [ref(N) for _ in range(RUNS)]
theirs = statistics.median(r[0] for r in runs)
print(f"scipy {scipy.__version__}, numpy {np.__version__}; medians of {RUNS} runs")
print(f"fast Poisson, type 1 sides, order 2, {N} x {N}: numlib {ours * 1e3:.1f} ms (error {ours_err:.2e}), "
      f"scipy dstn {theirs * 1e3:.1f} ms (error {runs[0][1]:.2e}), ratio {ours / theirs:.2f}")
sys.stdout.flush()
subprocess.run([prog, "mol", "2000", str(RUNS)], check=True)
