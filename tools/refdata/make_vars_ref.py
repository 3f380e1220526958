#!/usr/bin/python3
"""Reference values for the interval statistics of the variable set (kel/vars/kelvars_test.cpp).

Draws a fixed sample of values and weights (some values missing) and prints, as C++ initialisers,
the data and what numpy computes for it: the count of non-missing values, their total weight, the
weighted mean, the smallest and the largest value.  Run with Debian's python3-numpy:
    /usr/bin/python3 tools/refdata/make_vars_ref.py
"""
import numpy as np

rng = np.random.default_rng(20261216)
n = 40
values = np.round(rng.normal(50.0, 20.0, n), 6)
weights = np.round(rng.uniform(0.1, 3.0, n), 6)
missing = rng.random(n) < 0.15
used = ~missing
x, w = values[used], weights[used]

def fmt(a):
    return ", ".join(repr(float(v)) for v in a)

print("// data: value (missing where the flag is 1), weight")
print("const double kValues[] = {%s};" % fmt(values))
print("const double kWeights[] = {%s};" % fmt(weights))
print("const int kMissing[] = {%s};" % ", ".join(str(int(m)) for m in missing))
print("// expectations")
print("const int64_t kCount = %d;" % used.sum())
print("const double kWeightTotal = %r;" % float(w.sum()))
print("const double kMean = %r;" % float(np.average(x, weights=w)))
print("const double kMin = %r;" % float(x.min()))
print("const double kMax = %r;" % float(x.max()))
