#!/usr/bin/python3
"""Wald chi-squares b_S' V_SS^-1 b_S from numpy (Debian python3-numpy) for groups S of the
parameters of a small covariance matrix V (order 5) and estimates b.

Writes qjr/estimate/testdata/qjr_wald.csv: rows "kind,i,j,value": kind 1 V (lower triangle), kind 2
b, kind 3 the chi-square of group i (0: parameters 1-2, 1: parameters 3-4, 2: parameters 1, 3, 4)."""
import os
import numpy as np

rng = np.random.default_rng(55)
A = rng.normal(size=(9, 5))
V = A.T @ A / 9 + np.eye(5) * 0.1
b = rng.normal(size=5)
groups = [[1, 2], [3, 4], [1, 3, 4]]
out = os.path.join(os.path.dirname(__file__), "..", "..", "qjr", "estimate", "testdata", "qjr_wald.csv")
with open(out, "w") as f:
    f.write("kind,i,j,value\n")
    for i in range(5):
        for j in range(i + 1):
            f.write("1,%d,%d,%.17g\n" % (i, j, V[i, j]))
    for j in range(5):
        f.write("2,0,%d,%.17g\n" % (j, b[j]))
    for g, s in enumerate(groups):
        bs = b[s]
        f.write("3,%d,0,%.17g\n" % (g, bs @ np.linalg.solve(V[np.ix_(s, s)], bs)))
