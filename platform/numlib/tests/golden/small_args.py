#!/usr/bin/python3
"""Golden values of every function, inverse and derivative of the special-
function dispatcher at small arguments: from the smallest normal double up
through 1e-8, 1e-4 and 0.1, one argument small at a time (the others at
ordinary values).

Run by hand with Debian's python3 (python3-mpmath); writes
small_args_points.txt beside this script, in the format of
sfuncs_points.txt (row selector nargs args... value scale):

    /usr/bin/python3 small_args.py

Arguments at or above the smallest normal float are floats (so a point
serves both precisions); values at 50 digits, written with 25. Points whose
value is not a normal double are left out. Scale 0: errors are relative.
"""
import os
import platform
import struct
import sys

import mpmath as mp

mp.mp.dps = 50
HERE = os.path.dirname(os.path.abspath(__file__))


def f32(x):
    if x < 1.2e-38:
        return float(x)
    return struct.unpack('f', struct.pack('f', float(x)))[0]


SMALL = [2.2250738585072014e-308, 1e-300, 1e-200, 1e-100, 1e-50] + \
        [f32(x) for x in (1e-37, 1e-30, 1e-20, 1e-15, 1e-12, 1e-10, 1e-8, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.03, 0.1)]
TINY = mp.mpf(2) ** -1022
BIG = mp.mpf(2) ** 1023


def inverse(f, p, lo, hi):
    """x in [lo, hi] with f(x) = p, f increasing: bisection, geometric when lo > 0 (0 counts as 1e-400)."""
    p, lo, hi = mp.mpf(p), mp.mpf(lo), mp.mpf(hi)
    if lo == 0:
        lo = mp.mpf(10) ** -400
    for _ in range(2000):
        mid = mp.sqrt(lo * hi) if lo > 0 else (lo + hi) / 2
        if f(mid) < p:
            lo = mid
        else:
            hi = mid
        if abs(hi - lo) <= mp.mpf(10) ** -40 * abs(hi):
            break
    return (lo + hi) / 2


chi_cdf = lambda x, k: mp.gammainc(k / 2, 0, x / 2, regularized=True)
t_cdf = lambda t, v: (1 - mp.betainc(v / 2, mp.mpf(0.5), 0, v / (v + t * t), regularized=True) / 2 if t > 0
                      else mp.betainc(v / 2, mp.mpf(0.5), 0, v / (v + t * t), regularized=True) / 2)
f_cdf = lambda x, m, n: mp.betainc(m / 2, n / 2, 0, m * x / (m * x + n), regularized=True)
b_cdf = lambda x, a, b: mp.betainc(a, b, 0, x, regularized=True)


def nc_chi_cdf(x, k, lam):
    """Poisson mixture of central chi-squared distribution functions."""
    h = lam / 2
    return mp.nsum(lambda j: mp.exp(-h + j * mp.log(h) - mp.loggamma(j + 1)) * chi_cdf(x, k + 2 * j), [0, mp.inf])


def kelvin_d(f, g, sign, x):
    """ber0' = (ber1 + bei1)/sqrt 2, bei0' = (bei1 - ber1)/sqrt 2 (DLMF 10.63.1), ker0' and kei0' alike;
    the sum cancels near 0 (ber0' ~ -x^3/16 from terms ~ x), so the digits lost are added first."""
    with mp.workdps(mp.mp.dps + int(max(0, -3 * mp.log10(x)))):
        return (f(1, x) + sign * g(1, x)) / mp.sqrt(2)


# name, selector, function of the arguments, argument templates (None: the small one)
ROWS = [
    ("BESSK0_EXP", 0, lambda x: mp.besselk(0, x) * mp.exp(x), [None]),
    ("BESSK1_EXP", 0, lambda x: mp.besselk(1, x) * mp.exp(x), [None]),
    ("BESSI0_EXP", 0, lambda x: mp.besseli(0, x) * mp.exp(-x), [None]),
    ("BESSI1_EXP", 0, lambda x: mp.besseli(1, x) * mp.exp(-x), [None]),
    ("FRESNEL_SINE", 0, mp.fresnels, [None]),
    ("FRESNEL_COSINE", 0, mp.fresnelc, [None]),
    ("ELK", 0, mp.ellipk, [None]),
    ("ELE", 0, mp.ellipe, [None]),
    ("KELVIN_BER0", 0, lambda x: mp.ber(0, x), [None]),
    ("KELVIN_BEI0", 0, lambda x: mp.bei(0, x), [None]),
    ("KELVIN_KER0", 0, lambda x: mp.ker(0, x), [None]),
    ("KELVIN_KEI0", 0, lambda x: mp.kei(0, x), [None]),
    ("KELVIN_BER0", 1, lambda x: kelvin_d(mp.ber, mp.bei, 1, x), [None]),
    ("KELVIN_BEI0", 1, lambda x: kelvin_d(mp.bei, mp.ber, -1, x), [None]),
    ("KELVIN_KER0", 1, lambda x: kelvin_d(mp.ker, mp.kei, 1, x), [None]),
    ("KELVIN_KEI0", 1, lambda x: kelvin_d(mp.kei, mp.ker, -1, x), [None]),
    ("AIRY_AI", 0, mp.airyai, [None]),
    ("AIRY_BI", 0, mp.airybi, [None]),
    ("AIRY_AI", 1, lambda x: mp.airyai(x, derivative=1), [None]),
    ("AIRY_BI", 1, lambda x: mp.airybi(x, derivative=1), [None]),
    ("ERF", 0, mp.erf, [None]),
    ("ERF", 1, mp.erfinv, [None]),
    ("ERFC", 0, mp.erfc, [None]),
    ("ERFC", 1, lambda y: inverse(lambda x: 1 / mp.erfc(x), 1 / y, 0, 30), [None]),
    ("GAMMA", 0, mp.gamma, [None]),
    ("LNGAMMA", 0, lambda x: mp.log(mp.gamma(x)), [None]),
    ("NORMALCDF", 0, mp.ncdf, [None]),
    ("NORMALCDF", 1, lambda p: inverse(mp.ncdf, p, -40, 0), [None]),
    ("BETA", 0, mp.beta, [None, 2.5]),
    ("BETA", 0, mp.beta, [2.5, None]),
    ("LNBETA", 0, lambda a, b: mp.log(mp.beta(a, b)), [None, 2.5]),
    ("GAMMAI", 0, lambda a, x: mp.gammainc(a, 0, x), [2.5, None]),
    ("GAMMAI", 0, lambda a, x: mp.gammainc(a, 0, x), [None, 1.5]),
    ("CHISQCDF", 0, chi_cdf, [None, 3.0]),
    ("CHISQCDF", 1, lambda p, k: inverse(lambda x: chi_cdf(x, k), p, 0, 100) if p > 1e-290 else None, [None, 3.0]),
    ("TCDF", 0, t_cdf, [None, 5.0]),
    ("TCDF", 1, lambda p, v: -inverse(lambda t: 1 / t_cdf(-t, v), 1 / p, 0, mp.mpf(10) ** 70), [None, 5.0]),
    ("GAMMACDF", 0, lambda x, a: mp.gammainc(a, 0, x, regularized=True), [None, 2.5]),
    ("BETAI", 0, lambda x, a, b: mp.betainc(a, b, 0, x, regularized=True), [None, 2.5, 3.5]),
    ("ELRF", 0, mp.elliprf, [None, 1.0, 2.0]),
    ("ELRD", 0, mp.elliprd, [None, 1.0, 2.0]),
    ("ELRC", 0, mp.elliprc, [None, 1.0]),
    ("CHISQCDF_NC", 0, nc_chi_cdf, [None, 3.0, 2.0]),
    ("FCDF", 0, f_cdf, [None, 4.0, 6.0]),
    ("FCDF", 1, lambda p, m, n: inverse(lambda x: f_cdf(x, m, n), p, 0, 100) if p > 1e-290 else None,
     [None, 4.0, 6.0]),
    ("BETACDF", 0, b_cdf, [None, 2.5, 3.5]),
    ("BETACDF", 1, lambda p, a, b: inverse(lambda x: b_cdf(x, a, b), p, 0, 1) if p > 1e-290 else None,
     [None, 2.5, 3.5]),
]

lines = []
for name, sel, fn, tmpl in ROWS:
    print(name, sel, tmpl, file=sys.stderr, flush=True)
    for s in SMALL:
        args = [s if t is None else t for t in tmpl]
        v = fn(*[mp.mpf(a) for a in args])
        if v is None or not (TINY <= abs(v) < BIG):
            continue
        lines.append('%s %d %d %s %s 0' % (name, sel, len(args), ' '.join(repr(a) for a in args),
                                           mp.nstr(v, 25, min_fixed=1, max_fixed=0)))

with open(os.path.join(HERE, 'small_args_points.txt'), 'w') as out:
    out.write('# row selector nargs args... value scale (from small_args.py; python %s, mpmath %s)\n'
              % (platform.python_version(), mp.__version__))
    out.write('\n'.join(lines) + '\n')
print(len(lines), 'points')
