#!/usr/bin/python3
"""MATHSTAT_140 with a work array from MATHSTAT_141, from the language, on
complex double data of n = 2^20, real double data of n = 10^6 and complex
double data of the prime length 1,000,003, beside scipy.fft on the same data
(timed inside Python). Medians of fresh runs; ratios ours / scipy."""
import statistics
import subprocess
import sys
import time

import numpy as np
import scipy
import scipy.fft

zol = sys.argv[1]
RUNS = 5
CASES = [(9, 1 << 20, "complex double, n = 2^20"), (5, 1_000_000, "real double, n = 10^6"),
         (9, 1_000_003, "complex double, prime n = 1,000,003")]


def data(n):
    j = np.arange(n, dtype=np.float64)
    return np.sin(0.1 * j) + 1j * np.cos(0.3 * j)


def ours(code, n):
    make = (f"x = dcomplex(sin(0.1d * dindgen({n})), cos(0.3d * dindgen({n}))) & y = x & "
            f"w = dblarr({4 * n + 15}) & MATHSTAT_141, 9, st, {n}LL, {4 * n + 15}LL, 0LL, w & "
            if code == 9 else
            f"x = sin(0.1d * dindgen({n})) & y = x & w = dblarr({2 * n + 15}) & "
            f"MATHSTAT_141, 5, st, {n}LL, {2 * n + 15}LL, 0LL, w & ")
    stmt = (f"st = 0L & {make}t = systime(1) & "
            f"MATHSTAT_140, {code}, st, x, {n}LL, 0LL, 1LL, w, u, 0LL, y & print, systime(1) - t")
    out = subprocess.run([zol, "-e", stmt], capture_output=True, text=True, check=True)
    return float(out.stdout.split()[-1])


def ref(code, n):
    x = data(n)
    if code == 5:
        x = x.real.copy()
    t = time.perf_counter()
    scipy.fft.fft(x) if code == 9 else scipy.fft.rfft(x)
    return time.perf_counter() - t


print(f"scipy {scipy.__version__}, numpy {np.__version__}; medians of {RUNS} runs")
for code, n, what in CASES:
    a = statistics.median(ours(code, n) for _ in range(RUNS))
    b = statistics.median(ref(code, n) for _ in range(RUNS))
    print(f"MATHSTAT_140, {what}: zol {a * 1e3:.1f} ms, scipy {b * 1e3:.1f} ms, ratio {a / b:.2f}")
