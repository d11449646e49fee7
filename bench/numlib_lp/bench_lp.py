#!/usr/bin/python3
"""imsl_d_lin_prog (C++ program, argv[1]) on a dense random feasible linear
program, m = 300 rows of kinds 0 to 3, n = 600 bounded variables, beside
scipy.optimize.linprog with HiGHS's dual simplex on the same data, timed
inside Python. Medians of fresh runs; ratio ours / reference."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy
from scipy.optimize import linprog

prog = sys.argv[1]
M, N, RUNS = 300, 600, 5
rng = np.random.default_rng(44)
A = rng.uniform(-1, 1, (M, N))
x0 = rng.uniform(0, 1, N)
r = A @ x0
kinds = rng.integers(0, 4, M)
kinds[30:][kinds[30:] == 0] = 3  # 30 at most are equalities
bl = r - rng.uniform(0, 1, M) * (rng.uniform(size=M) < 0.7)
bu = r + rng.uniform(0, 1, M) * (rng.uniform(size=M) < 0.7)
bl[kinds == 0] = r[kinds == 0]
bu[kinds == 0] = r[kinds == 0]
c = rng.uniform(-1, 1, N)
xl = np.zeros(N)
xu = np.full(N, 2.0)

aub, bub, aeq, beq = [], [], [], []
for i in range(M):
    if kinds[i] == 0:
        aeq.append(A[i]); beq.append(bl[i])
    if kinds[i] in (1, 3):
        aub.append(A[i]); bub.append(bu[i])
    if kinds[i] in (2, 3):
        aub.append(-A[i]); bub.append(-bl[i])
aub, bub, aeq, beq = np.array(aub), np.array(bub), np.array(aeq), np.array(beq)


def ref():
    t = time.perf_counter()
    res = linprog(c, A_ub=aub, b_ub=bub, A_eq=aeq, b_eq=beq, bounds=list(zip(xl, xu)), method="highs-ds")
    return time.perf_counter() - t, res


with tempfile.NamedTemporaryFile(suffix=".lp", delete=False) as f:
    np.concatenate([[M, N], A.ravel(), bl, bu, c, kinds.astype(float), xl, xu]).astype("<f8").tofile(f)
    path = f.name
try:
    out = subprocess.run([prog, path, str(RUNS)], capture_output=True, text=True, check=True)
finally:
    os.unlink(path)
ours, ours_obj = (float(v) for v in out.stdout.split())
runs = [ref() for _ in range(RUNS)]
theirs = statistics.median(t for t, _ in runs)
their_obj = runs[0][1].fun
print(f"scipy {scipy.__version__}, numpy {np.__version__}; medians of {RUNS} runs")
print(f"linear program, dense, m = {M}, n = {N}: numlib {ours * 1e3:.1f} ms (optimum {ours_obj:.12g}), "
      f"scipy linprog highs-ds {theirs * 1e3:.1f} ms (optimum {their_obj:.12g}), ratio {ours / theirs:.2f}")
if abs(ours_obj - their_obj) > 1e-7 * max(1.0, abs(their_obj)):
    sys.exit("the optimal values differ")
