#!/usr/bin/python3
"""MATHSTAT_190 (a cubic B-spline of 10^4 coefficients at 10^6 points) and
MATHSTAT_113 row 2 (interpolation at 10^5 points) from the language, beside
scipy's BSpline call and make_interp_spline on the same data. Medians of
fresh runs; ratios ours / scipy."""
import os
import statistics
import subprocess
import sys
import time

import numpy as np
import scipy
from scipy.interpolate import make_interp_spline

zol = sys.argv[1]
RUNS = 5
NC, NE, NI = 10_000, 1_000_000, 100_000

# Seven exported values gathered as a wrapper would; u is never defined.
FIT = ("MATHSTAT_113, 5, st, x, y, u, n, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, 1LL, u, "
       "'SPLINEINTERP', 2LL, 1, dd, td, o, nc, nk, kn, co")


# The module is loaded on the first use of its names: a small call loads it
# before the clock starts, as scipy is imported before its clock starts.
LOAD = "MATHSTAT_114, 5, st, dindgen(8), 8LL, u, u, u, dblarr(12) & "


def zol_seconds(stmt):
    # one core: idle BLAS worker threads would spin on it beside the fit
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    out = subprocess.run([zol, "-e", stmt], capture_output=True, text=True, check=True, env=env)
    return float(out.stdout.split()[-1])


def value_zol():
    return zol_seconds(
        f"n = {NC}LL & x = dindgen(n) / n * 10 & y = sin(x) & st = 0L & {FIT} & "
        "sp = {ORDER: o, NUM_COEF: nc, NUM_KNOTS: nk, KNOTS: kn, COEF: co} & "
        f"xe = dindgen({NE}) / {NE} * 10 & v = dblarr({NE}) & t = systime(1) & "
        f"MATHSTAT_190, 5, st, xe, sp, u, {NE}LL, u, 0LL, u, 1LL, 0LL, v & print, systime(1) - t")


def interp_zol():
    return zol_seconds(
        f"n = {NI}LL & x = dindgen(n) / n * 10 & y = sin(x) & st = 0L & {LOAD}t = systime(1) & {FIT} & "
        "print, systime(1) - t")


def value_scipy():
    x = np.arange(NC) / NC * 10
    spl = make_interp_spline(x, np.sin(x), k=3)
    xe = np.arange(NE) / NE * 10
    t = time.perf_counter()
    spl(xe)
    return time.perf_counter() - t


def interp_scipy():
    x = np.arange(NI) / NI * 10
    y = np.sin(x)
    t = time.perf_counter()
    make_interp_spline(x, y, k=3)
    return time.perf_counter() - t


def median(fn):
    return statistics.median(fn() for _ in range(RUNS))


print(f"scipy {scipy.__version__}, numpy {np.__version__}; medians of {RUNS} runs")
for what, ours, ref in [
    (f"MATHSTAT_190: cubic B-spline of {NC} coefficients at {NE} points", value_zol, value_scipy),
    (f"MATHSTAT_113 row 2: cubic interpolation at {NI} points", interp_zol, interp_scipy),
]:
    a, b = median(ours), median(ref)
    print(f"{what}: zol {a * 1e3:.1f} ms, scipy {b * 1e3:.1f} ms, ratio {a / b:.2f}")
