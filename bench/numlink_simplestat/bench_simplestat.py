#!/usr/bin/python3
"""MATHSTAT_187 (14 summary statistics) from the language on 10^7 doubles, beside
numpy and scipy computing the same statistics (mean, variance, deviation,
skewness, kurtosis, extremes, range, coefficient of variation, count, t and
chi-squared intervals) in one Python process, timed inside Python. Medians of
fresh runs; ratio ours / numpy+scipy."""
import statistics
import subprocess
import sys
import time

import numpy as np
import scipy
from scipy import stats

zol = sys.argv[1]
RUNS = 5
N = 10_000_000


def ours():
    stmt = (f"st = 0L & x = sin(dindgen({N})) & s = dblarr(1, 14) & t = systime(1) & "
            f"MATHSTAT_187, 5, st, x, {N}LL, 1LL, 95d, 95d, u, u, u, u, u, s & print, systime(1) - t")
    out = subprocess.run([zol, "-e", stmt], capture_output=True, text=True, check=True)
    return float(out.stdout.split()[-1])


def ref():
    x = np.sin(np.arange(N, dtype=np.float64))
    t = time.perf_counter()
    n = x.size
    mean = x.mean()
    var = x.var(ddof=1)
    sd = np.sqrt(var)
    skew = stats.skew(x)
    kurt = stats.kurtosis(x)
    lo, hi = x.min(), x.max()
    cv = sd / mean
    tq = stats.t.ppf(0.975, n - 1)
    ci = (mean - tq * sd / np.sqrt(n), mean + tq * sd / np.sqrt(n))
    vi = ((n - 1) * var / stats.chi2.ppf(0.975, n - 1), (n - 1) * var / stats.chi2.ppf(0.025, n - 1))
    _ = (skew, kurt, hi - lo, cv, ci, vi)
    return time.perf_counter() - t


print(f"scipy {scipy.__version__}, numpy {np.__version__}; medians of {RUNS} runs")
a = statistics.median(ours() for _ in range(RUNS))
b = statistics.median(ref() for _ in range(RUNS))
print(f"MATHSTAT_187, n = 10^7: zol {a * 1e3:.0f} ms, numpy+scipy {b * 1e3:.0f} ms, ratio {a / b:.2f}")
