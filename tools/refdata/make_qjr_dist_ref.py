#!/usr/bin/python3
"""Reference values of the regression's distribution routines from SciPy (Debian python3-scipy).

Writes qjr/estimate/testdata/qjr_dist.csv: kind (1 chi2.sf, 2 f.sf, 3 chi2.ppf), three
arguments and the expected value."""
import os
import numpy as np
from scipy import stats

out = os.path.join(os.path.dirname(__file__), "..", "..", "qjr", "estimate", "testdata", "qjr_dist.csv")
rows = []
for df in (1, 2, 3, 5, 10, 30, 100):
    for x in (0.01, 0.5, 1.0, 2.5, 7.0, 15.0, 40.0, 120.0):
        rows.append((1, x, df, 0, stats.chi2.sf(x, df)))
for d1, d2 in ((1, 1), (1, 10), (2, 5), (3, 10), (4, 40), (10, 3), (25, 200), (7, 7)):
    for f in (0.05, 0.5, 1.0, 2.0, 4.5, 10.0, 60.0):
        rows.append((2, f, d1, d2, stats.f.sf(f, d1, d2)))
for df in (1, 2, 3, 4.5, 10, 50, 200):
    for p in (1e-6, 0.001, 0.05, 0.2, 0.5, 0.8, 0.95, 0.999, 0.999999):
        rows.append((3, p, df, 0, stats.chi2.ppf(p, df)))
with open(out, "w") as f:
    f.write("kind,a,b,c,expected\n")
    for r in rows:
        f.write("%d,%.17g,%.17g,%.17g,%.17g\n" % r)
