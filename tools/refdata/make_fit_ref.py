#!/usr/bin/python3
"""Reference values for the fit-statistics accumulator tests (kel/assess/kelfit_test.cpp)."""
import numpy as np
import pandas as pd

# Class target, two classes: observed class, frequency, weight, posterior of class 1.
c = pd.DataFrame({
    "y": [0, 1, 1, 0, 1, 0, 0, 1, 1, 0],
    "f": [1, 2, 1, 3, 1, 1, 2, 1, 1, 1],
    "w": [1.0, 0.5, 2.0, 1.0, 1.5, 1.0, 0.25, 1.0, 3.0, 1.0],
    "p1": [0.2, 0.7, 0.4, 0.1, 0.9, 0.6, 0.3, 0.55, 0.8, 0.45],
})
P = np.column_stack([1 - c.p1, c.p1])
D = np.eye(2)[c.y]
s = ((D - P) ** 2).sum(axis=1)
n = c.f.sum()
k = 2
pred = P.argmax(axis=1)
print("class NOBS", n, "SUMW", (c.f * c.w).sum() * k, "DIV", k * n, "DFT", (k - 1) * n)
print("class SSE %.17g ASE %.17g RASE %.17g" % ((c.f * s).sum(), (c.f * s).sum() / (k * n), np.sqrt((c.f * s).sum() / (k * n))))
print("class MISC %.17g MAX %.17g" % ((c.f * (pred != c.y)).sum() / n, np.abs(D - P).max()))

# Interval target, test pass: target, frequency, weight, prediction.
t = pd.DataFrame({
    "y": [3.0, 5.0, 2.5, 7.0, 4.0, 6.0],
    "f": [1, 2, 1, 1, 3, 1],
    "w": [1.0, 1.0, 2.0, 0.5, 1.0, 1.5],
    "p": [2.5, 5.5, 3.0, 6.0, 4.25, 4.0],
})
r = t.y - t.p
fw = t.f * t.w
N = t.f.sum()
print("interval NOBS", N, "SUMW %.17g" % fw.sum())
print("interval SSE %.17g ASE %.17g RASE %.17g MAX %.17g" % ((fw * r**2).sum(), (fw * r**2).sum() / N, np.sqrt((fw * r**2).sum() / N), r.abs().max()))
print("interval A4E %.17g A6E %.17g" % ((fw * r**4).sum() / N, (fw * r**6).sum() / N))

# The class rows again with priors 0.3, 0.7 and prior factors 0.5, 1.25, and a decision value
# per row (2 for the first class, -1 for the second).
pi = np.array([0.3, 0.7])
pf = np.array([0.5, 1.25])
q = ((D - P) ** 2 * pf).sum(axis=1)
print("priors PASE %.17g" % ((c.f * q).sum() / (k * n)))
nj = np.array([c.f[c.y == j].sum() for j in range(2)])
mj = np.array([c.f[(c.y == j) & (pred != c.y)].sum() for j in range(2)])
print("priors PMISC %.17g" % (pi * mj / nj).sum())
dv = np.where(c.y == 0, 2.0, -1.0)
dsum = np.array([(c.f * c.w * dv)[c.y == j].sum() for j in range(2)])
prof = (pi / nj * n * dsum).sum()
print("priors PROF %.17g APROF %.17g" % (prof, prof / n))
