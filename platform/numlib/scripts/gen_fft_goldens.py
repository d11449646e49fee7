#!/usr/bin/python3
"""Golden values of the transform tests, run once by hand with Debian's python3-scipy:
    /usr/bin/python3 scripts/gen_fft_goldens.py > tests/fixtures/fft_goldens.txt
Lines: name n [m] then the input and the output values (17 significant digits);
the input x_j = sin(j + 1) + 0.5 cos(3 j) (complex: imaginary part cos(2 j + 1))."""
import numpy as np
import scipy
import scipy.fft
import scipy.fftpack as fp

print("# transform goldens: scipy %s, numpy %s (scipy.fftpack rfft, irfft, dst/dct type 1; scipy.fft fft2)"
      % (scipy.__version__, np.__version__))

def real_in(n):
    j = np.arange(n)
    return np.sin(j + 1.0) + 0.5 * np.cos(3.0 * j)

def row(name, dims, x, y):
    print(name, " ".join(str(d) for d in dims), " ".join(repr(float(v)) for v in x), "|",
          " ".join(repr(float(v)) for v in y))

for n in [1, 2, 5, 8, 12, 17]:
    x = real_in(n)
    row("rfft", [n], x, fp.rfft(x))
    row("irfft", [n], x, fp.irfft(x) * n)
    row("dst1", [n], x, fp.dst(x, type=1))
    if n > 1:
        row("dct1", [n], x, fp.dct(x, type=1))
for n, m in [(1, 3), (3, 4), (5, 6)]:
    c = real_in(n * m) + 1j * np.cos(2.0 * np.arange(n * m) + 1.0)
    y = scipy.fft.fft2(c.reshape(n, m)).reshape(-1)
    row("fft2", [n, m], np.column_stack([c.real, c.imag]).reshape(-1), np.column_stack([y.real, y.imag]).reshape(-1))
