#!/usr/bin/python3
"""Golden values of the bivariate normal distribution P(X <= x, Y <= y) on a
grid dense in rho near -1, 0 and 1 and at the points where the function
changes its method (|rho| = 0.3, 0.75, 0.925, 1/sqrt(2) and the value
0.1), with x and y across the range: large |x|, x = y, x = -y, one of
them 0, the clamp at 40 and infinities; and min(x, y) at either end of the
step described below.

Run by hand with Debian's python3 (python3-mpmath); writes
binormal_grid_golden.inc beside this script:

    JOBS=8 /usr/bin/python3 binormal_grid.py

Each value is the integral over t <= a = min(x, y) of
phi(t) Phi((b - rho t) / s), b = max(x, y), s = sqrt(1 - rho^2), at 20
digits by tanh-sinh, taken relative to the integrand's largest value at
the split points (mpmath's quadrature stops on an absolute error) and split
1 and 8 below a and, where s / |rho| < 1, where Phi's argument crosses 0
(t0 = b / rho; a step only about s wide) and at 1 and 8 times s / |rho|
either side of it. Where the value is above 1e-60 it is checked against
Plackett's form at 40 digits beyond the value's exponent from the nearer
of rho = -1, 0, 1 (the value there plus the integral of the density over
the correlation), elsewhere against the same integral with more than
twice as many split points (both to 2e-16). Points whose value is not a
normal double, or whose bound min(Phi(x), Phi(y)) or P(X + Y <= x + y) is
not, are left out.
"""
import math
import multiprocessing
import os
import platform
import sys

import mpmath as mp

HERE = os.path.dirname(os.path.abspath(__file__))
INF = float('inf')


def split_integral(x, y, rho, fine=False):
    a, b = min(x, y), max(x, y)
    if a == -INF:
        return mp.mpf(0)
    if b == INF:
        return mp.ncdf(a)
    a, b, r = mp.mpf(a), mp.mpf(b), mp.mpf(rho)
    if r == 0:
        return mp.ncdf(a) * mp.ncdf(b)
    s = mp.sqrt((1 - r) * (1 + r))
    f = lambda t: mp.npdf(t) * mp.ncdf((b - r * t) / s)
    t0, w = b / r, s / abs(r)
    pts = set()
    if w < 1:
        for c in [0, 1, 8] if not fine else [0, 0.5, 1, 2, 4, 8, 16, 32]:
            pts.update([t0 - c * w, t0 + c * w])
    ds = [1, 8] if not fine else [0.5, 1, 2, 4, 8, 16, 32]
    pts.update([a - d for d in ds])
    if a > 0:
        pts.add(mp.mpf(0))
    pts = sorted(p for p in pts if p < a)
    scale = max(f(p) for p in pts + [a])
    return scale * mp.quad(lambda t: f(t) / scale, [-mp.inf] + pts + [a])


def plackett(x, y, rho):
    a, b = min(x, y), max(x, y)
    if a == -INF:
        return mp.mpf(0)
    if b == INF:
        return mp.ncdf(a)
    x, y, rho = mp.mpf(x), mp.mpf(y), mp.mpf(rho)

    def dens(r):
        q = (1 - r) * (1 + r)
        if q == 0:
            return mp.mpf(0)
        return mp.exp(-(x * x - 2 * r * x * y + y * y) / (2 * q)) / (2 * mp.pi * mp.sqrt(q))
    if rho < -0.5:
        return max(mp.mpf(0), mp.ncdf(x) + mp.ncdf(y) - 1) + mp.quad(dens, [-1, rho])
    if rho > 0.5:
        return mp.ncdf(min(x, y)) - mp.quad(dens, [rho, 1])
    return mp.ncdf(x) * mp.ncdf(y) + mp.quad(dens, [0, rho])


def near(v):
    return [v, float(mp.mpf(v) * (1 - mp.mpf(2) ** -52)), float(mp.mpf(v) * (1 + mp.mpf(2) ** -52))]


RHOS = sorted(set(
    [-1 + 2.0 ** -k for k in (45, 40, 33, 27, 20, 14, 10, 7, 4)]
    + [-0.9999999999999716, -0.9999999999, -0.99999999, -0.999999, -0.99999, -0.9999, -0.999, -0.99, -0.95]
    + [-0.5, -0.1, -1e-3, -1e-8, 0.0, 1e-8, 1e-3, 0.1, 0.5, 0.95, 0.99, 0.999, 0.9999, 0.99999, 0.999999, 0.9999999999]
    + [1 - 2.0 ** -k for k in (4, 10, 20, 33, 45)]
    + [s * w for v in (0.3, 0.75, 0.925, 0.7071067811865476) for w in near(v) for s in (-1, 1)]))
# x = Phi^-1(0.1) and neighbours meet the switch on the value 0.1 (with y large).
XS = [-INF, -37.0, -20.0, -8.0, -3.0, -1.2815515655446004, -1.28155156554, -0.25, 0.0, 0.01, 0.25, 0.5, 1.0, 3.0, 4.0, 8.0, 39.5, INF]
PAIRS = sorted(set([(x, y) for i, x in enumerate(XS) for y in XS[i:]]
                   + [(-v, v) for v in (0.01, 0.25, 1.0, 3.0, 8.0, 20.0, 37.0)]
                   + [(-3.0, 3.0001), (-3.0, 2.9999), (-0.25, 0.2501), (-1.0, 1.0 + 1e-9), (-4.0, 4.0 - 1e-9),
                      (-37.0, 37.5), (-8.0, 8.25), (4.0, 4.0 + 1e-7), (-20.0, -20.0 + 1e-7), (-3.0, 0.01), (-40.5, 41.0)]))
TINY = mp.mpf(2) ** -1022


def step_ends():
    """min(x, y) just inside and outside either end of the step, t0 -+ 9 s/|rho|,
    and at t0."""
    out = []
    for r in (-0.99999999, -0.9999, 0.999999):
        w = math.sqrt((1 - r) * (1 + r)) / abs(r)
        for b in (4.0, 0.5, -3.0):
            for d in (-9 * w * (1 + 1e-9), -9 * w * (1 - 1e-9), 9 * w * (1 - 1e-9), 9 * w * (1 + 1e-9), 0.0):
                a = b / r + d
                if a <= b:
                    out.append((a, b, r))
    return out


def below_normal(x, y, r):
    """P is below the normal range by the bound min(Phi(x), Phi(y)) or,
    for x + y < 0, P(X + Y <= x + y)."""
    mp.mp.dps = 20
    bound = mp.ncdf(min(x, y))
    if x + y < 0 and r > -1:
        bound = min(bound, mp.ncdf((mp.mpf(x) + y) / mp.sqrt(2 * (1 + mp.mpf(r)))))
    return bound < TINY / 4


def pair_rows(pair):
    x, y = pair[:2]
    rows, worst = [], mp.mpf(0)
    for r in RHOS if len(pair) == 2 else pair[2:]:
        if below_normal(x, y, r):
            continue
        mp.mp.dps = 20
        v = split_integral(x, y, r)
        if v < TINY:
            continue
        if v > mp.mpf('1e-60'):
            # Its terms cancel down to the value: 40 digits beyond them.
            mp.mp.dps = 40 + int(-mp.log10(v))
            p = plackett(x, y, r)
            d = abs(p - v) / v
            worst = max(worst, d)
            assert d <= mp.mpf('2e-16'), (x, y, r, v, p)
        else:
            # The same with more than twice the split points.
            v2 = split_integral(x, y, r, fine=True)
            d = abs(v2 - v) / v
            worst = max(worst, d)
            assert d <= mp.mpf('2e-16'), (x, y, r, v, v2)
        rows.append((x, y, r, mp.nstr(v, 19, min_fixed=1, max_fixed=0)))
    print(x, y, file=sys.stderr, flush=True)
    return rows, worst


def main():
    with multiprocessing.Pool(int(os.environ.get('JOBS', '4'))) as pool:
        results = pool.map(pair_rows, PAIRS + step_ends(), chunksize=1)
    rows = [row for rs, _ in results for row in rs]
    worst = max(w for _, w in results)

    def lit(v):
        return 'kInf' if v == INF else '-kInf' if v == -INF else repr(v)

    with open(os.path.join(HERE, 'binormal_grid_golden.inc'), 'w') as out:
        out.write('// Generated by binormal_grid.py (python %s, mpmath %s); do not edit.\n'
                  % (platform.python_version(), mp.__version__))
        out.write('// {x, y, rho, P(X <= x, Y <= y)}\n')
        for x, y, r, v in rows:
            out.write('{%s, %s, %r, %s},\n' % (lit(x), lit(y), r, v))
    print(len(rows), 'points; worst relative difference of a check', mp.nstr(worst, 3))


if __name__ == '__main__':
    main()
