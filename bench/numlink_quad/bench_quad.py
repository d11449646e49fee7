#!/usr/bin/python3
"""QAGS on the integral from 0 to 1 of x^(-1/2) log(x) cos(200 x): numlib
with a C++ integrand (fresh runs of the benchmark program)
beside scipy's integrate.quad with the same integrand compiled as a C
function (LowLevelCallable), same tolerances and limit, runs alternating; medians, ratio ours / scipy."""
import ctypes
import statistics
import subprocess
import sys
import time

import scipy
from scipy import LowLevelCallable, integrate

prog, lib_path = sys.argv[1], sys.argv[2]
REPS, RUNS = 200, 15

lib = ctypes.CDLL(lib_path)
lib.integrand.restype = ctypes.c_double
lib.integrand.argtypes = (ctypes.c_double,)
func = LowLevelCallable(lib.integrand)


def scipy_seconds():
    t = time.perf_counter()
    for _ in range(REPS):
        value, err, info = integrate.quad(func, 0.0, 1.0, epsabs=0.0, epsrel=1e-10, limit=500, full_output=1)
    return (time.perf_counter() - t) / REPS, value, info["neval"]


# Alternating fresh runs, so a busy machine weighs on both alike.
ours, theirs = [], []
for _ in range(RUNS):
    out = subprocess.run([prog, str(REPS), "1"], capture_output=True, text=True, check=True).stdout.split()
    ours.append(float(out[2]))
    value, nev = float(out[0]), int(out[1])
    t, sv, snev = scipy_seconds()
    theirs.append(t)
o, s = statistics.median(ours), statistics.median(theirs)
print(f"numlink_quad: QAGS, x^-1/2 log(x) cos(200x), {REPS} calls x {RUNS} runs (scipy {scipy.__version__})")
print(f"  numlib {o * 1e6:.1f} us/call ({nev} evaluations, {value!r})")
print(f"  scipy  {s * 1e6:.1f} us/call ({snev} evaluations, {sv!r})")
print(f"  ratio numlib/scipy {o / s:.2f}")
