#!/usr/bin/python3
"""Golden values of an inverse Laplace transform without a closed form:
f(t) for F(s) = 1/(s^3 + s + 1) (poles at Re s = 0.3412 and -0.6823), by
mpmath's invertlaplace (Talbot's method) at 30 digits, t = 0.25 .. 20.

Run by hand with Debian's python3 and python3-mpmath; writes
laplace_golden.inc beside this script:

    /usr/bin/python3 laplace.py
"""
import os
import sys

import mpmath as mp

mp.mp.dps = 30
TS = [0.25, 0.5, 1, 2, 3, 5, 7.5, 10, 12.5, 15, 17.5, 20]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, 'laplace_golden.inc'), 'w') as f:
        f.write('// f(t) for F(s) = 1/(s^3 + s + 1): mpmath %s invertlaplace (talbot), %d digits,\n'
                '// python3 %s; written by laplace.py.\n' % (mp.__version__, mp.mp.dps, sys.version.split()[0]))
        for t in TS:
            v = mp.invertlaplace(lambda s: 1 / (s**3 + s + 1), t, method='talbot')
            f.write('{%r, %s},\n' % (float(t), mp.nstr(v, 25)))


if __name__ == '__main__':
    main()
