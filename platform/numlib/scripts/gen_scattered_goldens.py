#!/usr/bin/python3
"""Golden values of the radial-basis tests, run once by hand with Debian's
python3-scipy:
    /usr/bin/python3 scripts/gen_scattered_goldens.py > tests/fixtures/scattered_goldens.txt
Lines: name v_1 ... v_k (17 significant digits); points are stored with the
coordinates of one point together. The interpolants are scipy's
RBFInterpolator with the multiquadric kernel -sqrt(1 + (r/delta)^2), which
spans the same space as sqrt(r^2 + delta^2) (degree -1: no polynomial), so
the interpolant is the same function. The least-squares fit is
numpy.linalg.lstsq on the weighted matrix."""
import sys

import numpy as np
import scipy
from scipy.interpolate import RBFInterpolator
from scipy.stats import qmc


def emit(name, values):
    print(name, " ".join(repr(float(v)) for v in np.ravel(values)))


def franke(p):
    x, y = p[:, 0], p[:, 1]
    return (0.75 * np.exp(-((9 * x - 2) ** 2 + (9 * y - 2) ** 2) / 4)
            + 0.75 * np.exp(-((9 * x + 1) ** 2) / 49 - (9 * y + 1) / 10)
            + 0.5 * np.exp(-((9 * x - 7) ** 2 + (9 * y - 3) ** 2) / 4)
            - 0.2 * np.exp(-((9 * x - 4) ** 2) - (9 * y - 7) ** 2))


def mq(a, b, delta):
    r = np.sqrt(((a[:, None, :] - b[None, :, :]) ** 2).sum(axis=2))
    return np.sqrt(r * r + delta * delta)


print(f"# python {sys.version.split()[0]} numpy {np.__version__} scipy {scipy.__version__}")
for name, d, delta in (("sq", 2, 0.2), ("cu", 3, 0.5)):
    pts = qmc.Halton(d, scramble=False).random(151)[1:]
    x, p = pts[:100], pts[100:]
    f = franke(x[:, :2]) + (x[:, 2] if d == 3 else 0)
    cond = np.linalg.cond(mq(x, x, delta))
    print(f"# {name}: condition {cond:.3g}", file=sys.stderr)
    v = RBFInterpolator(x, f, kernel="multiquadric", epsilon=1 / delta, degree=-1)(p)
    emit(name + "_x", x)
    emit(name + "_f", f)
    emit(name + "_p", p)
    emit(name + "_v", v)

# Weighted least squares on given centers: 60 points, 12 centers, delta 0.3,
# one zero weight.
pts = qmc.Halton(2, scramble=False).random(61)[1:]
f = franke(pts)
w = 1 + (np.arange(60) % 3)
w[7] = 0
z = qmc.Halton(2, scramble=False).random(80)[68:]
a = mq(pts, z, 0.3) * np.sqrt(w)[:, None]
c = np.linalg.lstsq(a, f * np.sqrt(w), rcond=None)[0]
emit("ls_x", pts)
emit("ls_f", f)
emit("ls_w", w)
emit("ls_z", z)
emit("ls_c", c)
