#!/usr/bin/python3
"""Randomness tests: goldens for src/stats_descriptive/tests/randomness_test.cpp.

Run offline: /usr/bin/python3 randomness.py > randomness_golden.inc

- Means and covariances of the run-up length counts, exact (fractions): by
  enumerating every permutation for small n, and for larger n by summing,
  over every pair of run starts, the probability of the joint pattern of
  ascents and descents (counted by a dynamic programme over relative
  ranks); the two agree wherever both run.
- The distribution functions of the squared distance between two uniform
  points of the unit square and cube by mpmath quadrature of the
  coordinate differences' densities 2(1 - u).
- Statistics of fixed sequences: run counts, pair cells, d-square and
  d-cube classes (class limits by mpmath root finding), chi-squared and
  p-values (scipy).
"""
import itertools
import math
import random
import sys
from fractions import Fraction as F

import mpmath
import numpy
import scipy
from scipy.stats import chi2

mpmath.mp.dps = 30


def fmt(v):
    return ", ".join("%.17g" % float(x) for x in v)


# ---- run-up counts ----

def run_counts(seq, K):
    c = [0] * K
    length = 1
    for i in range(1, len(seq) + 1):
        if i < len(seq) and seq[i] > seq[i - 1]:
            length += 1
        else:
            c[min(length, K) - 1] += 1
            length = 1
    return c


def moments_by_enumeration(n, K):
    s1 = [F(0)] * K
    s2 = [[F(0)] * K for _ in range(K)]
    total = 0
    for perm in itertools.permutations(range(n)):
        c = run_counts(perm, K)
        total += 1
        for a in range(K):
            s1[a] += c[a]
            for b in range(K):
                s2[a][b] += c[a] * c[b]
    mean = [x / total for x in s1]
    cov = [[s2[a][b] / total - mean[a] * mean[b] for b in range(K)] for a in range(K)]
    return mean, cov


def pattern_probability(cons):
    """P(a random permutation of len(cons) + 1 values meets the adjacent
    constraints cons: 'u' ascent, 'd' descent, None free)."""
    f = [1]
    for k, c in enumerate(cons, start=1):
        g = []
        for j in range(k + 1):  # rank of the new value among k + 1
            if c == 'u':
                g.append(sum(f[:j]))
            elif c == 'd':
                g.append(sum(f[j:]))
            else:
                g.append(sum(f))
        f = g
    return F(sum(f), math.factorial(len(cons) + 1))


def indicator_constraints(i, k, n):
    """Constraints of 'a run of length >= k starts at i' (1-based) as a
    dict pair-position -> 'u'/'d' (pair t joins positions t and t + 1)."""
    if i + k - 1 > n:
        return None
    d = {}
    if i > 1:
        d[i - 1] = 'd'
    for t in range(i, i + k - 1):
        d[t] = 'u'
    return d


def joint(c1, c2):
    d = dict(c1)
    for t, v in c2.items():
        if d.get(t, v) != v:
            return F(0)
        d[t] = v
    if not d:
        return F(1)
    lo, hi = min(d), max(d)
    return pattern_probability([d.get(t) for t in range(lo, hi + 1)])


def moments_by_patterns(n, K):
    def window(c):
        return set(c) | {t + 1 for t in c}
    ind = {k: [indicator_constraints(i, k, n) for i in range(1, n + 1)] for k in range(1, K + 1)}
    ind = {k: [c for c in v if c is not None] for k, v in ind.items()}
    prob = {k: [joint(c, {}) for c in v] for k, v in ind.items()}
    meanR = {k: sum(prob[k]) for k in ind}
    covR = {}
    for p in range(1, K + 1):
        for q in range(1, K + 1):
            s = F(0)
            for a, ca in enumerate(ind[p]):
                for b, cb in enumerate(ind[q]):
                    if not (window(ca) & window(cb)):
                        continue  # disjoint positions: independent
                    s += joint(ca, cb) - prob[p][a] * prob[q][b]
            covR[p, q] = s
    # class a: R_a - R_{a+1} (a < K), the last R_K
    def coef(a, r):
        if r == a:
            return 1
        return -1 if (r == a + 1 and a < K) else 0
    mean = [sum(coef(a, r) * meanR[r] for r in range(1, K + 1)) for a in range(1, K + 1)]
    cov = [[sum(coef(a, r) * covR[r, t] * coef(b, t) for r in range(1, K + 1) for t in range(1, K + 1))
            for b in range(1, K + 1)] for a in range(1, K + 1)]
    return mean, cov


# ---- squared distances ----

def H(y):
    """P(|U - V| <= y) for independent uniforms."""
    if y <= 0:
        return mpmath.mpf(0)
    if y >= 1:
        return mpmath.mpf(1)
    return 2 * y - y * y


def F2(s):
    s = mpmath.mpf(s)
    if s <= 0:
        return mpmath.mpf(0)
    if s >= 2:
        return mpmath.mpf(1)
    top = min(1, mpmath.sqrt(s))
    pts = [0] + ([mpmath.sqrt(s - 1)] if s > 1 else []) + [top]
    return mpmath.quad(lambda x: 2 * (1 - x) * H(mpmath.sqrt(max(s - x * x, 0))), pts)


def F3(s):
    s = mpmath.mpf(s)
    if s <= 0:
        return mpmath.mpf(0)
    if s >= 3:
        return mpmath.mpf(1)
    top = min(1, mpmath.sqrt(s))
    pts = [0] + [mpmath.sqrt(s - c) for c in (2, 1) if s > c and mpmath.sqrt(s - c) < top] + [top]
    return mpmath.quad(lambda z: 2 * (1 - z) * F2(s - z * z), pts)


def limits(cdf, hi, k):
    out = []
    for i in range(1, k):
        target = mpmath.mpf(i) / k
        out.append(mpmath.findroot(lambda s: cdf(s) - target, (mpmath.mpf('1e-9'), mpmath.mpf(hi)),
                                   solver='anderson', tol=1e-25))
    return out


def main():
    w = sys.stdout.write
    w("// Generated by randomness.py with Python %s, mpmath %s, numpy %s, scipy %s; do not edit.\n"
      % (sys.version.split()[0], mpmath.__version__, numpy.__version__, scipy.__version__))

    w("// Run-up length counts: {n, n_run, means, covariances by rows}\n#ifdef RANDOMNESS_RUN_MOMENTS\n")
    for n, K in [(4, 3), (5, 2), (6, 3), (7, 4), (8, 3), (8, 5), (20, 4), (40, 6), (12, 6)]:
        mean, cov = moments_by_patterns(n, K)
        if n <= 8:
            assert (mean, cov) == moments_by_enumeration(n, K), (n, K)
        w("{%d, %d, {%s},\n {%s}},\n" % (n, K, fmt(mean), fmt([x for row in cov for x in row])))
    w("#endif\n")

    w("// Squared-distance distribution functions: {s, square, cube}\n#ifdef RANDOMNESS_CDFS\n")
    for s in ["0.05", "0.3", "0.7", "1", "1.2", "1.6", "1.95", "2", "2.3", "2.8", "2.99"]:
        w("{%s, %.17g, %.17g},\n" % (s, float(F2(s)), float(F3(s))))
    w("#endif\n")

    rng = random.Random(20261218)
    w("// Fixed sequences: {test (1 runs, 2 pairs, 3 d-square, 4 d-cube), n_run, lag, x, counts, "
      "chi-squared, df, expected per cell (runs: 0), p}\n#ifdef RANDOMNESS_SEQUENCES\n")

    def emit(test, k, lag, x, counts, stat, df, per_cell, p):
        w("{%d, %d, %d, {%s},\n {%s},\n %.17g, %d, %.17g, %.17g},\n"
          % (test, k, lag, fmt(x), fmt(counts), stat, df, per_cell, p))

    # runs: exact moments, chi-squared = (c - mu)' cov^-1 (c - mu) in fractions
    for n, K, ties in [(60, 4, False), (45, 3, True)]:
        x = [rng.random() for _ in range(n)]
        if ties:
            x = [round(v * 8) / 8 for v in x]
        c = run_counts(x, K)
        mean, cov = moments_by_patterns(n, K)
        d = [F(c[a]) - mean[a] for a in range(K)]
        # solve cov y = d exactly
        m = [row[:] + [d[a]] for a, row in enumerate(cov)]
        for col in range(K):
            piv = next(r for r in range(col, K) if m[r][col] != 0)
            m[col], m[piv] = m[piv], m[col]
            for r in range(K):
                if r != col and m[r][col] != 0:
                    fct = m[r][col] / m[col][col]
                    m[r] = [a - fct * b for a, b in zip(m[r], m[col])]
        y = [m[a][K] / m[a][a] for a in range(K)]
        stat = float(sum(a * b for a, b in zip(d, y)))
        emit(1, K, 0, x, c, stat, K, 0, chi2.sf(stat, K))
    # pairs at a lag
    for n, k, lag in [(101, 3, 1), (150, 4, 4)]:
        x = [rng.random() for _ in range(n)]
        cls = [min(int(v * k), k - 1) for v in x]
        counts = [0] * (k * k)
        for i in range(n - lag):
            counts[cls[i] * k + cls[i + lag]] += 1
        e = (n - lag) / (k * k)
        stat = sum((o - e) ** 2 / e for o in counts)
        emit(2, k, lag, x, counts, stat, k * k - 1, e, chi2.sf(stat, k * k - 1))
    # d-square and d-cube
    for test, n, k in [(3, 400, 5), (4, 360, 4)]:
        dim = 2 if test == 3 else 3
        x = [rng.random() for _ in range(n)]
        q = limits(F2 if dim == 2 else F3, dim, k)
        counts = [0] * k
        for g in range(0, n, 2 * dim):
            dd = sum((x[g + c] - x[g + dim + c]) ** 2 for c in range(dim))
            counts[sum(1 for b in q if b <= dd)] += 1
        m = n // (2 * dim)
        e = m / k
        stat = sum((o - e) ** 2 / e for o in counts)
        emit(test, k, 0, x, counts, stat, k - 1, e, chi2.sf(stat, k - 1))
    w("#endif\n")


main()
