#!/usr/bin/python3
"""MATHSTAT_113 row 0 (not-a-knot cubic interpolation at 10^6 points) and
row 6 (smoothing spline at a given lambda on 10^5 points) from the language,
beside scipy's CubicSpline and make_smoothing_spline with the same lambda on
the same data; row 6 with cross-validation timed without a reference.
Medians of fresh runs; ratios ours / scipy."""
import os
import statistics
import subprocess
import sys
import time

import numpy as np
import scipy
from scipy.interpolate import CubicSpline, make_smoothing_spline

zol = sys.argv[1]
RUNS = 5
NI, NS, NG = 1_000_000, 100_000, 100_000
LAM = 1e-3


def fit(key, row, p25):
    return (f"MATHSTAT_113, 5, st, x, y, u, n, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, {p25}, "
            f"1LL, u, '{key}', {row}LL, u, dd, td, o, nc, nk, kn, co")


def zol_seconds(stmt):
    # one core: idle BLAS worker threads would spin on it beside the fit
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    out = subprocess.run([zol, "-e", stmt], capture_output=True, text=True, check=True, env=env)
    return float(out.stdout.split()[-1])


def data_zol(n):
    return f"n = {n}LL & x = dindgen(n) / n * 10 & y = sin(x) + 0.1 * cos(37 * x) & st = 0L & lam = {LAM!r}d & "


def data_np(n):
    x = np.arange(n) / n * 10
    return x, np.sin(x) + 0.1 * np.cos(37 * x)


def interp_zol():
    return zol_seconds(data_zol(NI) + f"t = systime(1) & {fit('CSINTERP', 0, 'u')} & print, systime(1) - t")


def smooth_zol():
    return zol_seconds(data_zol(NS) + f"t = systime(1) & {fit('CSSMOOTH', 6, 'lam')} & print, systime(1) - t")


def gcv_zol():
    return zol_seconds(data_zol(NG) + f"t = systime(1) & {fit('CSSMOOTH', 6, 'u')} & print, systime(1) - t")


def interp_scipy():
    x, y = data_np(NI)
    t = time.perf_counter()
    CubicSpline(x, y)
    return time.perf_counter() - t


def smooth_scipy():
    x, y = data_np(NS)
    t = time.perf_counter()
    make_smoothing_spline(x, y, lam=LAM)
    return time.perf_counter() - t


def median(fn):
    return statistics.median(fn() for _ in range(RUNS))


print(f"scipy {scipy.__version__}, numpy {np.__version__}; medians of {RUNS} runs")
for what, ours, ref in [
    (f"MATHSTAT_113 row 0: not-a-knot cubic interpolation at {NI} points", interp_zol, interp_scipy),
    (f"MATHSTAT_113 row 6: smoothing spline, lambda {LAM}, {NS} points", smooth_zol, smooth_scipy),
]:
    a, b = median(ours), median(ref)
    print(f"{what}: zol {a * 1e3:.1f} ms, scipy {b * 1e3:.1f} ms, ratio {a / b:.2f}")
print(f"MATHSTAT_113 row 6 with cross-validation, {NG} points: zol {median(gcv_zol) * 1e3:.1f} ms")
