#!/usr/bin/python3
"""Golden values of the ODE tests, run once by hand with Debian's python3-scipy:
    /usr/bin/python3 scripts/gen_ode_goldens.py > tests/fixtures/ode_goldens.txt
Lines: name t y_1 ... y_n (17 significant digits)."""
import numpy as np
import scipy
from scipy.integrate import solve_ivp
from scipy.linalg import expm

print("# ODE goldens: scipy %s, numpy %s (scipy.linalg.expm, scipy.integrate.solve_ivp Radau)"
      % (scipy.__version__, np.__version__))

def row(name, t, y):
    print(name, repr(float(t)), " ".join(repr(float(v)) for v in y))

# A non-symmetric 3 x 3 linear system y' = A y, y(0) = (1, 0, -1).
A = np.array([[-0.5, 1.0, 0.2], [-1.0, -0.3, 0.4], [0.1, -0.6, -0.2]])
y0 = np.array([1.0, 0.0, -1.0])
for t in np.linspace(0, 10, 11):
    row("linear3", t, expm(A * t) @ y0)

# A mildly stiff, diagonally dominant linear system, y(0) = (1, 1, 1).
B = np.array([[-20.0, 1.0, 0.5], [1.0, -40.0, 2.0], [0.5, 1.0, -5.0]])
for t in [0.0, 0.01, 0.1, 0.5, 1.0, 2.0]:
    row("mildstiff", t, expm(B * t) @ np.ones(3))

# Robertson's problem at 0 and 0.4 * 10^j, j = 0 .. 11.
def robertson(t, y):
    return [-0.04 * y[0] + 1e4 * y[1] * y[2],
            0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] ** 2,
            3e7 * y[1] ** 2]

def robertson_jac(t, y):
    return [[-0.04, 1e4 * y[2], 1e4 * y[1]],
            [0.04, -1e4 * y[2] - 6e7 * y[1], -1e4 * y[1]],
            [0.0, 6e7 * y[1], 0.0]]

times = [0.4 * 10.0 ** j for j in range(12)]
sol = solve_ivp(robertson, (0, times[-1]), [1.0, 0.0, 0.0], method="Radau", rtol=1e-12,
                atol=[1e-20, 1e-24, 1e-20], jac=robertson_jac, t_eval=times)
assert sol.success, sol.message
row("robertson", 0.0, [1.0, 0.0, 0.0])
for k, t in enumerate(sol.t):
    row("robertson", t, sol.y[:, k])
