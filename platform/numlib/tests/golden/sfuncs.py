#!/usr/bin/python3
"""Golden values of the special and distribution functions.

Run by hand with Debian's python3 (python3-mpmath, python3-scipy for
starting points of the inverses) and R (a second source for the
non-central distributions); writes sfuncs.json beside this script:

    /usr/bin/python3 sfuncs.py

Every argument is a float-representable value (so the same point serves
the float and the double entries) unless it lies outside the float range.
Each value is written with 30 significant digits. A point may carry a
scale: the test measures its error relative to max(|value|, scale).
"""
import json
import math
import random
import os
import platform
import struct
import subprocess
import sys

import mpmath as mp
import scipy
import scipy.special as sc
import scipy.stats as st

mp.mp.dps = 50
DIGITS = 30


def f32(x):
    """The float nearest x, as a Python float (x itself beyond float range)."""
    if x != 0 and (abs(x) > 3.4e38 or abs(x) < 1.2e-38):
        return float(x)
    return struct.unpack('f', struct.pack('f', float(x)))[0]


def s(v):
    return mp.nstr(mp.mpf(v), DIGITS) if mp.isfinite(v) else str(v)


rows = {}
_rng = random.Random(20261217)


def sample(n, *ranges):
    """n points, each coordinate log-uniform in (lo, hi) when lo > 0, else uniform."""
    pts = []
    for _ in range(n):
        p = []
        for lo, hi in ranges:
            if lo > 0:
                p.append(10 ** _rng.uniform(math.log10(lo), math.log10(hi)))
            else:
                p.append(_rng.uniform(lo, hi))
        pts.append(p)
    return pts


def row(name, points, fn, scale=None):
    out = []
    for args in points:
        args = [f32(a) if isinstance(a, float) else a for a in args]
        margs = [mp.mpf(a) for a in args]
        v = fn(*margs)
        p = {"x": [repr(a) if isinstance(a, float) else str(a) for a in args], "v": s(v)}
        if scale is not None:
            sv = scale(*margs)
            if sv:
                p["s"] = s(sv)
        out.append(p)
    rows[name] = out


def grid(*xs):
    return [[x] for x in xs]


# ---- gamma and beta families ----
gamma_pts = grid(1e-300, 1e-30, 1e-8, 0.001, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 7.25, 10.0, 20.5, 35.0, 35.04, 100.5,
                 171.5, -0.5, -1.5, -2.5, -0.999, -1.001, -2.0001, -10.5, -20.25, -100.5, -170.5, 1e-40)
gamma_pts += sample(10, (1e-3, 170)) + sample(8, (-170, 0))
row("GAMMA", gamma_pts, mp.gamma)
lngamma_pts = grid(1e-300, 1e-8, 0.5, 0.999, 1.0, 1.001, 1.5, 1.999, 2.0, 2.5, 10.0, 100.0, 171.5, 1000.0, 1e10, 1e30,
                   2e36, 1e300, -0.5, -1.5, -2.25, -10.5, -100.5, -1000.5, -0.001)
lngamma_pts += sample(10, (1e-3, 1e6)) + sample(6, (-500, 0))
row("LNGAMMA", lngamma_pts, lambda x: mp.log(abs(mp.gamma(x))))
beta_pts = [[0.5, 0.5], [1.0, 1.0], [1.0, 2.0], [2.0, 3.0], [0.25, 7.5], [10.0, 10.0], [100.0, 0.5], [1e-8, 1.0],
            [1e-20, 1e-20], [30.0, 40.0], [300.0, 300.0], [1.5, 1e6], [8.0, 8.0], [7.5, 9.0], [0.125, 3e5]]
beta_pts += sample(10, (1e-2, 300), (1e-2, 300))
row("BETA", beta_pts, mp.beta)
lnbeta_pts = beta_pts + [[1e4, 1e4], [1e10, 3.0], [1e30, 1e30], [5.0, 1e300], [1e-300, 1e-300], [8.0, 1e20],
                         [2.5, 1e12], [1000.0, 1e8], [0.5, 3e38]]


def lnbeta(a, b):
    # ln Gamma of 1e300 has 303 digits before the point: work with enough.
    with mp.workdps(700):
        return mp.loggamma(a) + mp.loggamma(b) - mp.loggamma(a + b)


lnbeta_pts += sample(12, (1e-3, 1e6), (1e-3, 1e6))
row("LNBETA", lnbeta_pts, lnbeta, scale=lambda a, b: 1)
gammai_pts = [[0.5, 0.1], [0.5, 2.0], [1.0, 1.0], [2.0, 0.0], [2.5, 3.5], [10.0, 5.0], [10.0, 30.0], [100.0, 90.0],
              [100.0, 110.0], [1e-3, 1e-3], [30.0, 1.0], [0.125, 100.0], [170.0, 150.0], [5.0, 1e-300],
              [35.0, 40.0], [3.0, 1e3]]
gammai_pts += sample(12, (0.01, 160), (0.01, 300))
row("GAMMAI", gammai_pts, lambda a, x: mp.gammainc(a, 0, x))
betai_pts = [[0.5, 0.5, 0.5], [0.25, 2.0, 3.0], [0.75, 2.0, 3.0], [0.0, 1.0, 1.0], [1.0, 2.0, 2.0],
             [0.001, 0.5, 10.0], [0.999, 10.0, 0.5], [0.5, 100.0, 100.0], [0.45, 100.0, 100.0],
             [0.125, 1e-3, 1e-3], [0.9, 50.0, 5.0], [0.3, 1000.0, 2000.0], [1e-30, 0.5, 0.5], [0.5, 1.0, 1.0]]
betai_pts += sample(12, (0, 1), (0.05, 500), (0.05, 500))
row("BETAI", betai_pts, lambda x, a, b: mp.betainc(a, b, 0, x, regularized=True))

# ---- error functions ----
erf_pts = grid(0.0, 1e-300, 1e-10, 0.125, 0.5, 0.84375, 1.0, 1.5, 2.0, 3.0, 4.0, 5.9, 6.0, -0.5, -3.0, -1e-20)
erf_pts += sample(10, (-6, 6))
row("ERF", erf_pts, mp.erf)
erfc_pts = grid(0.0, 1e-10, 0.125, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 26.0, 26.5, -0.5, -3.0, -6.0)
erfc_pts += sample(10, (-6, 26))
row("ERFC", erfc_pts, mp.erfc)
erfinv_pts = grid(0.0, 1e-300, 1e-10, 0.125, 0.5, 0.9, 0.99, 0.999999, 0.99999994, -0.5, -0.999)
erfinv_pts += sample(10, (-1, 1))
row("ERF_INV", erfinv_pts, mp.erfinv)
erfcinv_pts = grid(1e-300, 1e-100, 1e-30, 1e-10, 0.001, 0.5, 1.0, 1.5, 1.999, 1.99999988)
erfcinv_pts += sample(10, (1e-3, 1.999))
row("ERFC_INV", erfcinv_pts, lambda y: mp.erfinv(1 - y) if y > 1e-30 else mp.findroot(
    lambda x: mp.log(mp.erfc(x)) - mp.log(y), mp.sqrt(-mp.log(y))))


# ---- Airy functions: at x < 0 the error is relative to |Ai| + |Bi| ----
def airy_scale(d):
    return lambda x: (abs(mp.airyai(x, derivative=d)) + abs(mp.airybi(x, derivative=d))) if x < 0 else None


airy_pts = grid(0.0, 1e-10, 0.5, 1.0, 2.0, 5.0, 10.0, 25.0, 26.0, 50.0, 100.0, -0.5, -1.0, -2.3, -5.0, -10.0, -30.0,
                -100.0)
airy_pts += sample(12, (-60, 60))
row("AIRY_AI", airy_pts, mp.airyai, airy_scale(0))
row("AIRY_BI", airy_pts, mp.airybi, airy_scale(0))
row("AIRY_AI_PRIME", airy_pts, lambda x: mp.airyai(x, derivative=1), airy_scale(1))
row("AIRY_BI_PRIME", airy_pts, lambda x: mp.airybi(x, derivative=1), airy_scale(1))

# ---- Carlson's integrals, K and E ----
rf_pts = [[1.0, 2.0, 3.0], [0.0, 1.0, 2.0], [0.5, 0.5, 0.5], [1e-300, 1.0, 1.0], [1e-10, 1e-10, 1.0],
          [1e10, 1.0, 1.0], [2.0, 3.0, 4.0], [0.0, 1e-30, 1.0], [1e30, 1e30, 1e-30]]
rf_pts += sample(12, (1e-3, 1e3), (1e-3, 1e3), (1e-3, 1e3))
row("ELRF", rf_pts, mp.elliprf)
rd_pts = [[0.0, 2.0, 1.0], [2.0, 3.0, 4.0], [1.0, 1.0, 1.0], [0.5, 1.0, 1e-10], [1e-300, 1.0, 1.0], [1e10, 1.0, 3.0],
          [0.0, 1e-30, 1.0]]
rd_pts += sample(12, (1e-3, 1e3), (1e-3, 1e3), (1e-3, 1e3))
row("ELRD", rd_pts, mp.elliprd)
rc_pts = [[0.0, 0.25], [2.25, 2.0], [0.25, 2.0], [1.0, 1.0], [0.25, -2.0], [2.0, -1.0], [1e-300, 1.0], [1e10, 1.0],
          [1.0, 1e10]]
rc_pts += sample(12, (1e-3, 1e3), (1e-3, 1e3))
row("ELRC", rc_pts, mp.elliprc)
rj_pts = [[0.0, 1.0, 2.0, 3.0], [2.0, 3.0, 4.0, 5.0], [2.0, 3.0, 4.0, 4.0], [1.0, 1.0, 1.0, 1.0],
          [0.5, 1.0, 2.0, 1e-10], [1e-300, 1.0, 1.0, 2.0], [1e10, 1.0, 1.0, 1.0], [0.25, 0.5, 1.0, 3e3]]
rj_pts += sample(12, (1e-3, 1e3), (1e-3, 1e3), (1e-3, 1e3), (1e-3, 1e3))
row("ELRJ", rj_pts, mp.elliprj)
m_pts = grid(0.0, 1e-10, 0.25, 0.5, 0.75, 0.9, 0.999, 0.99999994, -1.0, -100.0, -1e6, -1e20)
m_pts += sample(10, (-50, 1))
row("ELK", m_pts + grid(1 - 2.0 ** -52), mp.ellipk)
row("ELE", m_pts + grid(1.0, 1 - 2.0 ** -52), mp.ellipe)

# ---- Fresnel integrals: errors relative to max(|value|, 1/2) ----
fresnel_pts = grid(0.0, 1e-300, 1e-5, 0.25, 0.5, 0.999, 1.0, 1.0001, 1.5, 2.0, 3.7, 10.0, 100.5, 1000.0, 1000.25,
                   3e5, 1e8, 1e18, -0.5, -2.0, -1000.0)
half = lambda x: mp.mpf(0.5)
fresnel_pts += sample(12, (-6, 6)) + sample(6, (1, 1e6))
row("FRESNEL_SINE", fresnel_pts, mp.fresnels, half)
row("FRESNEL_COSINE", fresnel_pts, mp.fresnelc, half)

# ---- exponentially scaled Bessel functions ----
bi_pts = grid(0.0, 1e-300, 1e-10, 0.5, 1.0, 3.75, 8.0, 20.0, 100.0, 499.0, 500.0, 500.5, 501.0, 1000.0, 1e5, 1e10,
              -0.5, -500.5, -20.0)
bi_pts += sample(10, (-1e3, 1e3))
row("BESSI0_EXP", bi_pts, lambda x: mp.besseli(0, x) * mp.exp(-abs(x)))
row("BESSI1_EXP", bi_pts, lambda x: mp.besseli(1, x) * mp.exp(-abs(x)))
bk_pts = grid(1e-300, 1e-30, 1e-10, 0.5, 1.0, 2.0, 8.0, 20.0, 100.0, 499.0, 500.0, 500.5, 501.0, 1000.0, 1e5, 1e10)
bk_pts += sample(10, (1e-3, 1e4))
row("BESSK0_EXP", bk_pts, lambda x: mp.besselk(0, x) * mp.exp(x))
row("BESSK1_EXP", bk_pts[1:], lambda x: mp.besselk(1, x) * mp.exp(x))


# ---- distribution functions ----
def inverse(cdf, sf, p, x0):
    """x with cdf(x) = p, solved on the logarithm of the smaller tail."""
    p = mp.mpf(p)
    if p < 0.5:
        g = lambda x: mp.log(cdf(x)) - mp.log(p)
    else:
        g = lambda x: mp.log(sf(x)) - mp.log(1 - p)
    x0 = mp.mpf(x0)
    if g(x0) == 0:
        return x0
    if p == 0.5 and cdf(mp.mpf(0)) == p:  # the median of a symmetric distribution
        return mp.mpf(0)
    # A bracket about the double-precision start, widened until the sign changes.
    d = abs(x0) * mp.mpf(1e-9) + mp.mpf(1e-300)
    while True:
        a, b = x0 - d, x0 + d
        if cdf_domain_ok(a) and g(a) * g(b) <= 0:
            break
        d *= 4
    return mp.findroot(g, (a, b), solver='anderson', tol=mp.mpf(10) ** -80)


def cdf_domain_ok(x):
    return True


normal_pts = sample(10, (-30, 10))
row("NORMALCDF", grid(0.0, 1e-300, 0.5, -0.5, 1.0, -1.0, 3.0, -5.0, -10.0, -20.0, -37.5, 8.0, 2.5) + normal_pts, mp.ncdf)
p_pts = [1e-300, 1e-30, 1e-10, 0.001, 0.025, 0.25, 0.5, 0.75, 0.975, 0.999, 0.99999994] + \
    [p[0] for p in sample(10, (1e-12, 1))]
row("NORMALCDF_INV", grid(*p_pts),
    lambda p: inverse(mp.ncdf, lambda x: mp.ncdf(-x), p, st.norm.ppf(float(p))))

chi_cdf = lambda x, k: mp.gammainc(k / 2, 0, x / 2, regularized=True)
chi_sf = lambda x, k: mp.gammainc(k / 2, x / 2, mp.inf, regularized=True)
chi_pts = [[0.5, 1.0], [1.0, 1.0], [3.84, 1.0], [2.0, 2.0], [10.0, 5.0], [100.0, 100.0], [150.0, 100.0],
           [0.001, 0.5], [30.0, 3.5], [1e-10, 2.0], [1000.0, 900.0], [0.25, 30.0]]
chi_pts += sample(12, (1e-2, 1e3), (0.2, 500))
row("CHISQCDF", chi_pts, chi_cdf)
chi_inv_pts = [[p, k] for p in (1e-10, 0.01, 0.5, 0.95, 0.999999) for k in (1.0, 2.5, 10.0, 250.0)]
row("CHISQCDF_INV", chi_inv_pts,
    lambda p, k: inverse(lambda x: chi_cdf(x, k), lambda x: chi_sf(x, k), p, st.chi2.ppf(float(p), float(k))))


def nc_chi_terms(x, k, lam):
    """Poisson-weighted central terms, summed outward from the Poisson mode."""
    h = lam / 2
    mode = int(mp.floor(h))

    def term(j, f):
        return mp.exp(-h + j * mp.log(h) - mp.loggamma(j + 1)) * f(k / 2 + j) if h > 0 else (f(k / 2) if j == 0
                                                                                                  else 0)
    return h, mode, term


def nc_chi_cdf(x, k, lam, upper=False):
    h, mode, term = nc_chi_terms(x, k, lam)
    if upper:
        f = lambda a: mp.gammainc(a, x / 2, mp.inf, regularized=True)
    else:
        f = lambda a: mp.gammainc(a, 0, x / 2, regularized=True)
    total = term(mode, f)
    for step in (1, -1):
        j = mode + step
        while j >= 0:
            t = term(j, f)
            total += t
            if abs(t) <= mp.mpf(10) ** -45 * abs(total) and abs(j - mode) > 5:
                break
            j += step
    return total


ncchi_pts = [[1.0, 1.0, 1.0], [5.0, 2.0, 3.0], [50.0, 10.0, 30.0], [300.0, 20.0, 250.0], [200.0, 20.0, 250.0],
             [0.5, 3.5, 0.0], [400.0, 5.0, 400.0], [2.0, 0.5, 0.25], [1e-10, 2.0, 1.0]]
ncchi_pts += sample(10, (0.1, 500), (0.5, 50), (0, 300))
row("CHISQCDF_NC", ncchi_pts, nc_chi_cdf)
ncchi_inv_pts = [[p, k, l] for p in (0.001, 0.5, 0.99) for k, l in ((1.0, 1.0), (10.0, 30.0), (20.0, 250.0))]
row("CHISQCDF_NC_INV", ncchi_inv_pts,
    lambda p, k, l: inverse(lambda x: nc_chi_cdf(x, k, l), lambda x: nc_chi_cdf(x, k, l, True), p,
                            st.ncx2.ppf(float(p), float(k), float(l))))


def t_cdf(t, v):
    if t == 0:
        return mp.mpf(0.5)
    tail = mp.betainc(v / 2, mp.mpf(0.5), 0, v / (v + t * t), regularized=True) / 2
    return 1 - tail if t > 0 else tail


t_pts = [[0.0, 1.0], [1.0, 1.0], [-1.0, 1.0], [2.5, 3.0], [-2.5, 3.0], [1.96, 1000.0], [-40.0, 2.0], [0.5, 0.5],
         [3.0, 30.5], [-1e10, 5.0], [1e-20, 4.0], [5.0, 1e6]]
t_pts += sample(12, (-30, 30), (0.2, 1e3))
row("TCDF", t_pts, t_cdf)
t_inv_pts = [[p, v] for p in (1e-10, 0.025, 0.5, 0.9, 0.999) for v in (1.0, 3.0, 25.5, 1e4)]
row("TCDF_INV", t_inv_pts,
    lambda p, v: inverse(lambda t: t_cdf(t, v), lambda t: t_cdf(-t, v), p, st.t.ppf(float(p), float(v))))

gamma_cdf_pts = [[0.5, 0.5], [1.0, 1.0], [2.0, 3.0], [10.0, 10.0], [0.001, 0.5], [50.0, 40.0], [150.0, 200.0],
                 [1e-10, 2.0], [30.0, 0.25]]
gamma_cdf_pts += sample(12, (1e-2, 1e3), (1e-1, 1e3))
row("GAMMACDF", gamma_cdf_pts, lambda x, a: mp.gammainc(a, 0, x, regularized=True))

f_cdf = lambda x, m, n: mp.betainc(m / 2, n / 2, 0, m * x / (m * x + n), regularized=True)
f_sf = lambda x, m, n: mp.betainc(m / 2, n / 2, m * x / (m * x + n), 1, regularized=True)
f_pts = [[1.0, 1.0, 1.0], [2.5, 3.0, 10.0], [0.5, 5.0, 2.0], [4.0, 10.0, 20.0], [0.001, 2.0, 2.0], [100.0, 1.0, 1.0],
         [1.5, 100.0, 150.0], [3.0, 0.5, 7.5]]
f_pts += sample(12, (1e-2, 1e2), (0.5, 200), (0.5, 200))
row("FCDF", f_pts, f_cdf)
f_inv_pts = [[p, m, n] for p in (0.001, 0.5, 0.95) for m, n in ((1.0, 1.0), (3.0, 10.0), (20.0, 40.0))]
row("FCDF_INV", f_inv_pts,
    lambda p, m, n: inverse(lambda x: f_cdf(x, m, n), lambda x: f_sf(x, m, n), p, st.f.ppf(float(p), float(m),
                                                                                              float(n))))

b_cdf = lambda x, a, b: mp.betainc(a, b, 0, x, regularized=True)
b_sf = lambda x, a, b: mp.betainc(a, b, x, 1, regularized=True)
row("BETACDF", betai_pts, b_cdf)
b_inv_pts = [[p, a, b] for p in (0.001, 0.3, 0.5, 0.9) for a, b in ((0.5, 0.5), (2.0, 3.0), (50.0, 20.0))]
row("BETACDF_INV", b_inv_pts,
    lambda p, a, b: inverse(lambda x: b_cdf(x, a, b), lambda x: b_sf(x, a, b), p, st.beta.ppf(float(p), float(a),
                                                                                                 float(b))))


def binormal(x, y, rho):
    """Phi(x) Phi(y) plus the integral of the density over the correlation (Plackett)."""
    if rho == 1:
        return mp.ncdf(min(x, y))
    if rho == -1:
        return max(mp.mpf(0), mp.ncdf(x) - mp.ncdf(-y))
    dens = lambda r: mp.exp(-(x * x - 2 * r * x * y + y * y) / (2 * (1 - r * r))) / (2 * mp.pi * mp.sqrt(1 - r * r))
    return mp.ncdf(x) * mp.ncdf(y) + mp.quad(dens, [0, rho / 2, rho])


bvn_pts = [[0.0, 0.0, 0.0], [0.0, 0.0, 0.5], [1.0, -1.0, 0.25], [1.5, 0.5, -0.5], [-1.0, -2.0, 0.8],
           [2.0, 1.0, 0.95], [-0.5, 0.5, -0.95], [0.25, 0.25, 0.999], [3.0, -3.0, -0.999], [-6.0, 1.0, 0.6],
           [1.0, 2.0, 1.0], [1.0, 2.0, -1.0], [-1.0, 0.5, -1.0], [0.1, -0.2, 0.925], [0.1, -0.2, 0.75],
           [0.1, -0.2, 0.3], [5.0, 5.0, -0.2], [-2.5, -2.5, 0.9]]
bvn_pts += sample(14, (-4, 4), (-4, 4), (-1, 1))
# Errors are absolute: scale 1.
row("BINORMALCDF", bvn_pts, binormal, scale=lambda x, y, r: 1)


# ---- the single-purpose procedures' entries ----
def nct_cdf(t, v, d):
    """Non-central t after the Poisson-mixture series, summed outward from the mode."""
    if t < 0:
        return 1 - nct_cdf(-t, v, -d)
    x = t * t / (t * t + v)
    h = d * d / 2
    mode = int(mp.floor(h))

    def term(j):
        pj = mp.exp(-h + (j * mp.log(h) if h > 0 else 0) - mp.loggamma(j + 1)) if (h > 0 or j == 0) else 0
        qj = d * mp.exp(-h + (j * mp.log(h) if h > 0 else 0) - mp.loggamma(j + mp.mpf(1.5))) / mp.sqrt(2) \
            if (h > 0 or j == 0) else 0
        a = pj * mp.betainc(j + mp.mpf(0.5), v / 2, 0, x, regularized=True) if t != 0 else 0
        b = qj * mp.betainc(j + 1, v / 2, 0, x, regularized=True) if t != 0 else 0
        return a + b

    total = term(mode)
    for step in (1, -1):
        j = mode + step
        while j >= 0:
            tj = term(j)
            total += tj
            if abs(tj) < mp.mpf(10) ** -45 and abs(j - mode) > 5:
                break
            j += step
    return mp.ncdf(-d) + total / 2


nct_pts = [[1.5, 10, 0.5], [0.0, 5, 1.0], [-1.0, 3, 0.5], [2.0, 20, 2.0], [10.0, 4, 8.0], [-2.0, 15, -1.5],
           [0.5, 1, 0.25], [25.0, 30, 20.0], [3.0, 100, 0.0]]
nct_pts += [[x, int(v), d] for x, v, d in sample(12, (-8, 8), (1, 60), (-4, 6))]
# The lower tail t < 0 < delta, where 1 - F loses every digit.
nct_pts += [[-0.5, 1, 0.5], [-3.0, 1, 2.0], [-1.0, 200, 3.0], [-10.0, 5, 10.0], [-0.001, 30, 0.1], [-20.0, 2, 1.0],
            [-2.0, 3, 8.0], [-0.25, 100, 0.25]]
row("NCT", nct_pts, nct_cdf)
nct_inv_pts = [[p, v, d] for p in (0.01, 0.5, 0.95) for v, d in ((10, 0.5), (3, 2.0), (40, -1.0))]
row("NCT_INV", nct_inv_pts,
    lambda p, v, d: inverse(lambda t: nct_cdf(t, v, d), lambda t: 1 - nct_cdf(t, v, d), p,
                            st.nct.ppf(float(p), int(v), float(d))))

pois_pts = [[0, 1.0], [3, 2.5], [10, 4.0], [0, 1e-10], [50, 50.0], [200, 250.0], [1000, 900.0], [5, 30.0],
            [100000, 99500.0], [-1, 3.0]]
pois_pts += [[int(k), th] for k, th in sample(12, (0, 400), (0.5, 400))]
row("POISSONCDF", pois_pts,
    lambda k, th: mp.gammainc(k + 1, th, mp.inf, regularized=True) if k >= 0 else mp.mpf(0))


def hyper_cdf(k, n, m, l):
    k, n, m, l = int(k), int(n), int(m), int(l)
    lo = max(0, n + m - l)
    if k < lo:
        return mp.mpf(0)
    total = mp.mpf(0)
    for i in range(lo, min(k, n, m) + 1):
        total += mp.binomial(m, i) * mp.binomial(l - m, n - i)
    return total / mp.binomial(l, n)


hyp_pts = [[2, 5, 10, 30], [0, 5, 10, 30], [5, 5, 10, 30], [7, 20, 15, 40], [-1, 5, 10, 30], [3, 10, 5, 30],
           [50, 100, 200, 1000], [12, 20, 25, 30], [11, 20, 25, 30], [400, 1000, 2000, 5000]]
hyp_pts += [[int(k * min(n, m)), n, m, int(n + m + e)] for k, n, m, e in
            [[a, int(b), int(c), d] for a, b, c, d in sample(10, (0, 1), (1, 500), (1, 500), (0, 800))]]
row("HYPERGEOCDF", hyp_pts, hyper_cdf)


def binom_cdf(k, n, p):
    k, n = int(k), int(n)
    if k < 0:
        return mp.mpf(0)
    return mp.fsum(mp.binomial(n, i) * p ** i * (1 - p) ** (n - i) for i in range(0, min(k, n) + 1))


binom_pts = [[3, 10, 0.4], [0, 10, 0.4], [10, 10, 0.4], [-1, 10, 0.5], [50, 100, 0.5], [5, 1000, 0.01],
             [990, 1000, 0.99], [2, 5, 0.0], [2, 5, 1.0], [30, 200, 0.125]]
binom_pts += [[int(k * n), int(n), p] for k, n, p in sample(10, (0, 1), (1, 2000), (0, 1))]
row("BINOMIALCDF", binom_pts, binom_cdf)


# ---- R as a second source for the non-central distributions ----
def r_check():
    lines = []
    for p in rows["NCT"]:
        lines.append("pt(%s, %s, ncp=%s)" % tuple(p["x"]))
    for p in rows["CHISQCDF_NC"]:
        lines.append("pchisq(%s, %s, ncp=%s)" % tuple(p["x"]))
    code = "options(digits=17); for (v in c(%s)) cat(sprintf('%%.17g\\n', v))" % ", ".join(lines)
    out = subprocess.run(["Rscript", "-e", code], capture_output=True, text=True, check=True).stdout.split()
    golden = [mp.mpf(p["v"]) for p in rows["NCT"] + rows["CHISQCDF_NC"]]
    pts = rows["NCT"] + rows["CHISQCDF_NC"]
    # R's non-central t works by 1 - F in the far lower tail: about 1e-12 absolute there.
    diffs = [abs(mp.mpf(o) - g) / (abs(g) + mp.mpf(1e-3)) for o, g in zip(out, golden)]
    worst = max(diffs)
    if worst > 1e-9:
        i = diffs.index(worst)
        print(pts[i], out[i])
        sys.exit("R disagrees with the series by %s" % mp.nstr(worst, 3))
    return float(worst)


r_worst = r_check()
r_version = subprocess.run(["Rscript", "--version"], capture_output=True, text=True).stderr.strip() or \
    subprocess.run(["Rscript", "--version"], capture_output=True, text=True).stdout.strip()

doc = {
    "tools": {
        "python": platform.python_version(),
        "mpmath": mp.__version__,
        "scipy": scipy.__version__,
        "R": r_version,
        "R_largest_difference_non_central_relative_to_value_plus_1e-3": "%.3g" % r_worst,
    },
    "digits": DIGITS,
    "rows": rows,
}
# One point a line.
parts = []
for name in sorted(rows):
    points = ",\n  ".join(json.dumps(p, sort_keys=True) for p in rows[name])
    parts.append(' "%s": [\n  %s]' % (name, points))
text = '{"digits": %d,\n"tools": %s,\n"rows": {\n%s\n}}\n' % (DIGITS, json.dumps(doc["tools"], sort_keys=True),
                                                            ",\n".join(parts))
json.loads(text)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sfuncs.json"), "w") as f:
    f.write(text)
print("rows:", len(rows), "points:", sum(len(v) for v in rows.values()))

# The same points as a text fixture for the end-to-end script: one line per
# point: golden row, selector, number of arguments, arguments, value, scale.
SELECTOR = {"ERF_INV": ("ERF", 1), "ERFC_INV": ("ERFC", 1), "AIRY_AI_PRIME": ("AIRY_AI", 1),
            "AIRY_BI_PRIME": ("AIRY_BI", 1), "NORMALCDF_INV": ("NORMALCDF", 1), "CHISQCDF_INV": ("CHISQCDF", 1),
            "CHISQCDF_NC_INV": ("CHISQCDF_NC", 1), "TCDF_INV": ("TCDF", 1), "FCDF_INV": ("FCDF", 1),
            "BETACDF_INV": ("BETACDF", 1), "NCT_INV": ("NCT", 1)}
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sfuncs_points.txt"), "w") as f:
    f.write("# row selector nargs args... value scale (from sfuncs.py; %s)\n" % ", ".join(
        "%s %s" % kv for kv in sorted(doc["tools"].items()) if kv[0] in ("mpmath", "R")))
    for name in sorted(rows):
        fn, sel = SELECTOR.get(name, (name, 0))
        for p in rows[name]:
            v = mp.mpf(p["v"])
            if not mp.isfinite(v) or abs(v) > 1.7e308 or (v != 0 and abs(v) < 2.3e-308):
                continue
            f.write("%s %d %d %s %s %s\n" % (fn, sel, len(p["x"]), " ".join(p["x"]), mp.nstr(v, 20),
                                            p.get("s", "0")))
