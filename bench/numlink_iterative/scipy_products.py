# The reference of the products benchmark: scipy's DIA and COO products on
# the arrays the benchmark builds in the language (same formulas). Prints
# the median seconds of each and the sums of the products.
import sys
import time

import numpy as np
import scipy.sparse as sp

ncols, nband, nz = 1000000, 5, 10000000
runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7


def median(f):
    ts = []
    for _ in range(runs):
        t0 = time.perf_counter()
        y = f()
        ts.append(time.perf_counter() - t0)
    ts.sort()
    return ts[len(ts) // 2], y


# Band rows nuca + r - c with nlca = nuca = 2: scipy's offset of band row k is nuca - k.
band = np.sin(np.arange(nband * ncols, dtype=np.float64)).reshape(nband, ncols)
x = np.cos(np.arange(ncols, dtype=np.float64))
dia = sp.dia_matrix((band, [2, 1, 0, -1, -2]), shape=(ncols, ncols))
t_dia, y_dia = median(lambda: dia @ x)
i = np.arange(nz, dtype=np.int64)
rows = (i * 7919) % ncols
cols = i % ncols
coo = sp.coo_matrix((np.sin(i.astype(np.float64)), (rows, cols)), shape=(ncols, ncols))
t_coo, y_coo = median(lambda: coo @ x)
print(f"{t_dia:.6f} {t_coo:.6f} {y_dia.sum():.6f} {y_coo.sum():.6f}")
