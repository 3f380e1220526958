#!/usr/bin/python3
"""Reference values of the sweeps from numpy (Debian python3-numpy).

Writes qjr/estimate/testdata/qjr_sweep.csv: a cross-products matrix of order 8 (seven design
columns, the intercept first, and a response) as rows "A,i,j,value", the inverse of its first seven
rows and columns as "I,i,j,value", the least-squares estimates as "B,0,j,value" and the residual
sum of squares as "S,0,0,value".  Kinds are written as numbers: A 1, I 2, B 3, S 4."""
import os
import numpy as np

rng = np.random.default_rng(20261217)
n = 40
X = np.column_stack([np.ones(n), rng.integers(-5, 6, size=(n, 6)).astype(float)])
y = X @ np.array([1.5, -2.0, 0.5, 3.0, 0.0, 1.25, -0.75]) + rng.normal(size=n)
Z = np.column_stack([X, y])
A = Z.T @ Z
inv = np.linalg.inv(A[:7, :7])
b = np.linalg.solve(A[:7, :7], A[:7, 7])
sse = float(((y - X @ b) ** 2).sum())
out = os.path.join(os.path.dirname(__file__), "..", "..", "qjr", "estimate", "testdata", "qjr_sweep.csv")
with open(out, "w") as f:
    f.write("kind,i,j,value\n")
    for i in range(8):
        for j in range(i + 1):
            f.write("1,%d,%d,%.17g\n" % (i, j, A[i, j]))
    for i in range(7):
        for j in range(i + 1):
            f.write("2,%d,%d,%.17g\n" % (i, j, inv[i, j]))
    for j in range(7):
        f.write("3,0,%d,%.17g\n" % (j, b[j]))
    f.write("4,0,0,%.17g\n" % sse)
