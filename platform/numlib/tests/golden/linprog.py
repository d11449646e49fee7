#!/usr/bin/python3
"""Random feasible linear programs and their optimal values by
scipy.optimize.linprog (HiGHS dual simplex, tight tolerances), written as
linprog_golden.inc for the linear-programming tests.
Run offline: /usr/bin/python3 linprog.py > linprog_golden.inc

Rows of all four kinds around a point x0 within the bounds, so every
problem is feasible; variables bounded, fixed, with one bound, or free,
"none" written either as lower >= 1e30 / upper <= -1e30 or as
lower <= -1e30 / upper >= 1e30. Problems HiGHS finds unbounded are drawn
again. A is stored as (row, column, value) triples."""
import sys

import numpy as np
import scipy
from scipy.optimize import linprog

rng = np.random.default_rng(20261217)
BIG = 1e30


def fmt(v):
    return ", ".join(repr(float(x)) for x in v)


def draw(m, n, density, options):
    has_bu, has_kinds, has_xlb, has_xub = options
    A = np.round(rng.uniform(-5, 5, (m, n)), 2)
    A[rng.uniform(size=(m, n)) > density] = 0
    for i in range(m):  # no empty row
        if not A[i].any():
            A[i, rng.integers(n)] = 1.0
    kinds = rng.integers(0, 4, m) if has_kinds else np.zeros(m, dtype=int)
    # variables: 0 bounded, 1 lower only, 2 upper only, 3 free, 4 fixed
    vt = rng.integers(0, 5, n) if (has_xlb and has_xub) else np.zeros(n, dtype=int)
    lo = np.round(rng.uniform(-3, 1, n), 1)
    hi = lo + np.round(rng.uniform(0.5, 4, n), 1)
    x0 = np.where(vt == 4, lo, lo + rng.uniform(0, 1, n) * (hi - lo))
    if not has_xlb:
        lo = np.zeros(n)
        x0 = np.abs(x0)
    r = A @ x0
    s1 = np.round(rng.uniform(0, 2, m), 2) * (rng.uniform(size=m) < 0.7)  # some active at x0
    s2 = np.round(rng.uniform(0, 2, m), 2) * (rng.uniform(size=m) < 0.7)
    bl = np.round(r - s1, 6)
    bu = np.round(r + s2, 6)
    eq = (kinds == 0) & (rng.uniform(size=m) < 0.3) if has_kinds else np.ones(m, dtype=bool)
    eq &= np.arange(m) < max(1, n // 2)
    bl[eq] = np.round(r[eq], 9)
    if has_bu:
        bu[kinds == 0] = np.where(eq[kinds == 0], bl[kinds == 0], bu[kinds == 0])
    c = np.round(rng.uniform(-3, 3, n), 2)
    # the bounds as passed, and as scipy reads them
    xlb = lo.copy()
    xub = hi.copy()
    bounds = []
    conv = rng.integers(0, 2, n)  # which convention says "none"
    for j in range(n):
        lj, uj = lo[j], hi[j] if has_xub else None
        t = vt[j]
        if t == 1:
            uj = None
        elif t == 2:
            lj = None
        elif t == 3:
            lj = uj = None
        elif t == 4:
            uj = lj
        if has_xub:
            xub[j] = uj if uj is not None else (BIG if conv[j] else -BIG)
        xlb[j] = lj if lj is not None else (-BIG if conv[j] else BIG)
        bounds.append((lj, uj))
    # scipy's form
    aub, bub, aeq, beq = [], [], [], []
    for i in range(m):
        lo_i = bl[i]
        up_i = bu[i] if has_bu else bl[i]
        k = kinds[i]
        if k == 0 and (not has_bu or lo_i == up_i):
            aeq.append(A[i]); beq.append(lo_i)
            continue
        if k in (0, 1, 3):
            aub.append(A[i]); bub.append(up_i)
        if k in (0, 2, 3):
            aub.append(-A[i]); bub.append(-lo_i)
    res = linprog(c, A_ub=np.array(aub) if aub else None, b_ub=np.array(bub) if bub else None,
                  A_eq=np.array(aeq) if aeq else None, b_eq=np.array(beq) if beq else None,
                  bounds=bounds, method="highs-ds",
                  options={"primal_feasibility_tolerance": 1e-10, "dual_feasibility_tolerance": 1e-10})
    if res.status != 0:
        return None
    nz = np.nonzero(A)
    trip = np.column_stack([nz[0], nz[1], A[nz]]).ravel()
    return (m, n, options, trip, bl, bu if has_bu else np.zeros(0), c, kinds if has_kinds else np.zeros(0, int),
            xlb if has_xlb else np.zeros(0), xub if has_xub else np.zeros(0), res.fun)


def assignment(k):
    """A k x k assignment problem: rows and columns of x sum to 1, x >= 0;
    every vertex is highly degenerate."""
    m, n = 2 * k, k * k
    A = np.zeros((m, n))
    for i in range(k):
        A[i, i * k:(i + 1) * k] = 1
        A[k + i, i::k] = 1
    c = rng.integers(1, 20, n).astype(float)
    res = linprog(c, A_eq=A, b_eq=np.ones(m), bounds=(0, None), method="highs-ds",
                  options={"primal_feasibility_tolerance": 1e-10, "dual_feasibility_tolerance": 1e-10})
    assert res.status == 0
    nz = np.nonzero(A)
    trip = np.column_stack([nz[0], nz[1], A[nz]]).ravel()
    return (m, n, (False, False, False, False), trip, np.ones(m), np.zeros(0), c, np.zeros(0, int), np.zeros(0),
            np.zeros(0), res.fun)


CASES = [  # m, n, density, (bu given, kinds given, lower bounds given, upper bounds given)
    (3, 5, 1.0, (False, False, False, False)),
    (6, 10, 1.0, (False, False, False, False)),
    (8, 6, 1.0, (True, True, True, True)),
    (12, 20, 1.0, (True, True, True, True)),
    (20, 15, 0.6, (True, True, True, True)),
    (30, 50, 0.5, (False, True, True, True)),
    (50, 80, 0.3, (True, True, True, True)),
    (60, 40, 0.4, (True, True, False, False)),
    (100, 150, 0.15, (True, True, True, True)),
    (150, 300, 0.08, (True, True, True, True)),
    (200, 400, 0.05, (True, True, True, True)),
]

out = sys.stdout
out.write(f"// Generated by linprog.py with scipy {scipy.__version__} (HiGHS dual simplex), numpy "
          f"{np.__version__}; do not edit.\n")
out.write("// {m, n, bu given, kinds given, lower bounds given, upper bounds given, A as (row, column, value)"
          " triples, bl, bu, c, kinds, lower bounds, upper bounds, optimal value}\n")
def write(case):
    m, n, opt, trip, bl, bu, c, kinds, xlb, xub, fun = case
    out.write(f"{{{m}, {n}, {int(opt[0])}, {int(opt[1])}, {int(opt[2])}, {int(opt[3])},\n"
              f"  {{{fmt(trip)}}},\n  {{{fmt(bl)}}},\n  {{{fmt(bu)}}},\n  {{{fmt(c)}}},\n"
              f"  {{{', '.join(str(int(k)) for k in kinds)}}},\n  {{{fmt(xlb)}}},\n  {{{fmt(xub)}}},\n"
              f"  {fun!r}}},\n")


for m, n, dens, opt in CASES:
    for _ in range(50):
        case = draw(m, n, dens, opt)
        if case is not None:
            break
    else:
        raise SystemExit(f"no bounded problem for {m} x {n}")
    write(case)


write(assignment(12))
