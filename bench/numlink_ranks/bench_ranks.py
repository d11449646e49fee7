#!/usr/bin/python3
"""MATHSTAT_183 (averaged ranks) from the language on 10^7 doubles with about 100
ties per value, beside scipy.stats.rankdata on the same data (timed inside
Python). Medians of fresh runs; ratio ours / scipy."""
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
    stmt = (f"st = 0L & x = (dindgen({N}) * 7919d) mod 100003d & r = dblarr({N}) & t = systime(1) & "
            f"MATHSTAT_183, 5, st, x, {N}LL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0d, r & print, systime(1) - t")
    out = subprocess.run([zol, "-e", stmt], capture_output=True, text=True, check=True)
    return float(out.stdout.split()[-1])


def ref():
    x = (np.arange(N, dtype=np.float64) * 7919.0) % 100003.0
    t = time.perf_counter()
    stats.rankdata(x)
    return time.perf_counter() - t


print(f"scipy {scipy.__version__}, numpy {np.__version__}; medians of {RUNS} runs")
a = statistics.median(ours() for _ in range(RUNS))
b = statistics.median(ref() for _ in range(RUNS))
print(f"MATHSTAT_183, n = 10^7 with ties: zol {a * 1e3:.0f} ms, scipy {b * 1e3:.0f} ms, ratio {a / b:.2f}")
