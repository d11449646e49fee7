#!/usr/bin/python3
"""Golden values of the complex Bessel sequences and the Kelvin functions.

Run by hand with Debian's python3 and python3-mpmath; writes bessel.json
beside this script:

    /usr/bin/python3 bessel.py

Every order and argument is float-representable, so one point serves the
float and the double entries. For each (order, argument) the file holds 25
members of I, J, K and Y (the sequences of length 1 and 4 are their
prefixes), each member as [re, im] with 30 significant digits, or
"overflow" for a member beyond the double range.
Kelvin derivatives come from numerical differentiation at 40 digits, not
from the Bessel relations the library uses.

It also writes bessel_points.txt for the end-to-end script: per line a
function name, the order, three arguments (re im each) and, for n = 4, the
12 members (re im each) followed by their 12 error scales.
"""
import json
import math
import os
import struct
import sys

import mpmath as mp

DIGITS = 30
MEMBERS = 25
DBL_MAX = mp.mpf('1.7976931348623157e308')


def f32(x):
    return struct.unpack('f', struct.pack('f', float(x)))[0]


def s(v):
    return mp.nstr(v, DIGITS)


FUNCS = {'I': mp.besseli, 'J': mp.besselj, 'K': mp.besselk, 'Y': mp.bessely}


def sequence(f, nu, z, count):
    vals = []
    for k in range(count):
        try:
            v = mp.mpc(f(nu + k, z))
        except ValueError:
            # mpmath's hypergeometric sum fails for K at some half-integer
            # orders on the cut; there K = pi/2 (I_-nu - I_nu) / sin(nu pi).
            m = nu + k
            if f is not mp.besselk or m == mp.floor(m):
                raise
            print('K by the reflection formula at', m, z, file=sys.stderr)
            with mp.workdps(60):
                v = +(mp.pi / 2 * (mp.besseli(-m, z) - mp.besseli(m, z)) / mp.sinpi(m))
        vals.append('overflow' if abs(v) > DBL_MAX else [s(v.real), s(v.imag)])
    return vals


def point(nu, z, count=MEMBERS):
    zc = mp.mpc(z[0], z[1])
    return {'nu': nu, 'z': list(z), 'seq': {name: sequence(f, mp.mpf(nu), zc, count) for name, f in FUNCS.items()}}


def grid():
    nus = [0.0, f32(1 / 3), 0.5, 1.0, f32(2.7), 10.0, 60.0]
    radii = [1e-4, 0.1, 1.0, 5.0, 20.0, 100.0, 1e3, 3e4, 1e5]
    angles = [0, 1, -1, 2, -2, 3, -3, 4]  # multiples of pi/4
    pts = []
    for nu in nus:
        for r in radii:
            for a in angles:
                if a == 4:
                    z = (-f32(r), 0.0)
                else:
                    t = a * math.pi / 4
                    z = (f32(r * math.cos(t)), f32(r * math.sin(t)))
                pts.append(point(nu, z))
    # Around |z| = nu at nu = 100.
    for r in [80.0, 100.0, 125.0]:
        for a in angles:
            t = a * math.pi / 4
            z = (-f32(r), 0.0) if a == 4 else (f32(r * math.cos(t)), f32(r * math.sin(t)))
            pts.append(point(100.0, z))
    return pts


KELVIN = {
    'ber0': lambda x: mp.ber(0, x),
    'bei0': lambda x: mp.bei(0, x),
    'ker0': lambda x: mp.ker(0, x),
    'kei0': lambda x: mp.kei(0, x),
}


def kelvin():
    xs = [0.0, 1e-3, 0.25, 0.5, 1.0, 2.5, 5.0, 8.0, 10.0, 20.0, 50.0, 100.0, 300.0, 700.0]
    rows = []
    for x in xs:
        row = {'x': x}
        for name, f in KELVIN.items():
            if x == 0 and name == 'ker0':
                continue
            if x == 0 and name == 'kei0':
                row[name] = s(-mp.pi / 4)  # mpmath gives -inf at 0
                row[name + '_d'] = s(mp.mpf(0))
                continue
            v = f(mp.mpf(x))
            row[name] = s(v) if abs(v) <= DBL_MAX else 'overflow'
            with mp.workdps(40):
                d = mp.mpf(0) if x == 0 else mp.diff(f, mp.mpf(x))
            row[name + '_d'] = s(d) if abs(d) <= DBL_MAX else 'overflow'
        rows.append(row)
    return rows


def main():
    mp.mp.dps = 40
    out = {
        'tool': 'python3 %s, mpmath %s' % (sys.version.split()[0], mp.__version__),
        'digits': DIGITS,
        'members': MEMBERS,
        'points': grid(),
        'kelvin': kelvin(),
    }
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, 'bessel.json'), 'w') as f:
        json.dump(out, f, indent=0)
        f.write('\n')
    with open(os.path.join(here, 'bessel_points.txt'), 'w') as f:
        f.write('# %s\n' % out['tool'])
        for line in script_points(out['points']):
            f.write(line + '\n')


def script_points(points):
    """Three arguments per order (right half, upper left, the cut), n = 4."""
    partner = {'I': 'K', 'K': 'I', 'J': 'Y', 'Y': 'J'}
    for nu in (0.5, f32(2.7)):
        chosen = []
        for r, zre_sign, want_cut in ((5.0, 1, False), (20.0, -1, False), (1.0, -1, True)):
            for p in points:
                zr, zi = p['z']
                if p['nu'] != nu or abs(math.hypot(zr, zi) - r) > 1e-3 * r:
                    continue
                if want_cut and zi == 0 and zr < 0 or not want_cut and zr * zre_sign > 0 and zi > 0:
                    chosen.append(p)
                    break
        for name in 'IJKY':
            vals, scales = [], []
            for p in chosen:
                for k in range(4):
                    v = p['seq'][name][k]
                    w = p['seq'][partner[name]][k]
                    vals += v
                    sc = abs(mp.mpc(*v))
                    if name != 'K' or p['z'][0] < 0:
                        sc += abs(mp.mpc(*w))
                    scales.append(mp.nstr(sc, 17))
            args = ['%r %r' % tuple(p['z']) for p in chosen]
            yield ' '.join(['BESS' + name, repr(nu)] + args + vals + scales)


if __name__ == '__main__':
    main()
