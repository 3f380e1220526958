#!/usr/bin/env python3
"""Writes the reference values of the split-search worth tests (kel/search/testdata/*.csv).

Every value comes from SciPy, scikit-learn or exact integer arithmetic, independent of the C++
code.  Run from the repository root with Debian's Python:  /usr/bin/python3 tools/refdata/make_search_ref.py
Needs Debian's python3-scipy, python3-sklearn and python3-numpy.

Tables are written padded: every row holds the same number of cells, unused cells 0.
"""
import csv
import math
import os
import sys
from fractions import Fraction

import numpy as np
from scipy import stats
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kel", "search", "testdata")
LN10 = math.log(10.0)
MAXB, MAXC = 6, 4


def write(name, header, rows):
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, name + ".csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        for r in rows:
            w.writerow([repr(float(v)) for v in r])
    print(name, len(rows), file=sys.stderr)


def pad(cells, n):
    return list(cells) + [0.0] * (n - len(cells))


def class_tables(rng):
    """Random weighted branches-by-classes tables: Pearson chi-square and its -log10 p-value."""
    rows = []
    for case in range(300):
        B = int(rng.integers(2, MAXB + 1))
        c = int(rng.integers(2, MAXC + 1))
        t = rng.uniform(0.05, 40.0, size=(B, c))
        if case % 5 == 0:
            t[rng.integers(0, B), rng.integers(0, c)] = 0.0  # an empty cell
        chi2, _, dof, _ = stats.chi2_contingency(t, correction=False)
        lw = -stats.chi2.logsf(chi2, dof) / LN10
        rows.append([B, c] + pad(t.ravel(), MAXB * MAXC) + [chi2, lw])
    write("class_tables", ["B", "c"] + ["x%d" % i for i in range(MAXB * MAXC)] + ["chi2", "logworth"], rows)


def sklearn_class_splits(rng):
    """Depth-1 trees on one input with weighted rows: the two sides' class weights and the impurity
    decrease (gini, and entropy in bits)."""
    rows = []
    for case in range(120):
        c = int(rng.integers(2, MAXC + 1))
        n = int(rng.integers(20, 200))
        x = rng.integers(0, 12, size=n).astype(float)
        p = rng.dirichlet(np.ones(c))
        shift = rng.normal(size=c)
        y = np.array([rng.choice(c, p=np.exp(shift * (xi / 6 - 1)) * p / np.sum(np.exp(shift * (xi / 6 - 1)) * p))
                      for xi in x])
        w = rng.uniform(0.2, 3.0, size=n)
        for crit, code in (("gini", 4), ("entropy", 1)):
            t = DecisionTreeClassifier(max_depth=1, criterion=crit).fit(x.reshape(-1, 1), y, sample_weight=w)
            tr = t.tree_
            if tr.node_count < 3:
                continue
            left = x <= tr.threshold[0]
            classes = list(t.classes_)
            cells = []
            for side in (left, ~left):
                cells += [float(np.sum(w[side & (y == k)])) if k in classes else 0.0 for k in range(c)]
            W = tr.weighted_n_node_samples
            dec = tr.impurity[0] - (W[1] * tr.impurity[1] + W[2] * tr.impurity[2]) / W[0]
            rows.append([code, c] + pad(cells, 2 * MAXC) + [dec])
    write("class_splits", ["criterion", "c"] + ["x%d" % i for i in range(2 * MAXC)] + ["decrease"], rows)


def lsq_tables(rng):
    """Unit-weight groups: one-way ANOVA F and -log10 of its upper tail; rows n, v, s, q."""
    rows = []
    for case in range(200):
        B = int(rng.integers(2, MAXB + 1))
        groups = []
        for b in range(B):
            m = int(rng.integers(1, 15))
            groups.append(rng.normal(loc=rng.normal(scale=2), scale=rng.uniform(0.5, 3), size=m) +
                          (1e6 if case % 7 == 0 else 0))
        N = sum(len(g) for g in groups)
        if N <= B:
            continue
        F, _ = stats.f_oneway(*groups)
        lw = -stats.f.logsf(F, B - 1, N - B) / LN10
        allv = np.concatenate(groups)
        mean = float(np.mean(allv))
        ss = float(np.sum((allv - mean) ** 2))
        cells = []
        for g in groups:
            cells += [len(g), len(g), float(np.sum(g)), float(np.sum(g * g))]
        rows.append([B, N, mean, ss] + pad(cells, 4 * MAXB) + [F, lw])
    write("lsq_tables", ["B", "N", "mean", "ss"] + ["x%d" % i for i in range(4 * MAXB)] + ["F", "logworth"], rows)


def sklearn_regression_splits(rng):
    """Depth-1 regression trees with weighted rows: the two sides' rows and the decrease of the
    weighted mean squared error."""
    rows = []
    for case in range(100):
        n = int(rng.integers(20, 300))
        x = rng.uniform(0, 10, size=n)
        y = np.where(x > rng.uniform(2, 8), 3.0, 0.0) + rng.normal(size=n) + rng.normal(scale=5)
        w = rng.uniform(0.2, 3.0, size=n)
        tr = DecisionTreeRegressor(max_depth=1).fit(x.reshape(-1, 1), y, sample_weight=w).tree_
        left = x <= tr.threshold[0]
        W = float(np.sum(w))
        mean = float(np.sum(w * y) / W)
        ss = float(np.sum(w * (y - mean) ** 2))
        cells = []
        for side in (left, ~left):
            cells += [float(np.sum(side)), float(np.sum(w[side])), float(np.sum(w[side] * y[side])),
                      float(np.sum(w[side] * y[side] ** 2))]
        Wn = tr.weighted_n_node_samples
        dec = tr.impurity[0] - (Wn[1] * tr.impurity[1] + Wn[2] * tr.impurity[2]) / Wn[0]
        rows.append([n, W, mean, ss] + cells + [dec])
    write("regression_splits", ["n", "W", "mean", "ss"] + ["x%d" % i for i in range(8)] + ["decrease"], rows)


def stirling2(c, b):
    return sum((-1) ** m * math.comb(b, m) * (b - m) ** c for m in range(b + 1)) // math.factorial(b)


def log10_int(v):
    """log10 of a positive integer of any size, to double precision."""
    if v < 2 ** 1000:
        return math.log10(v)
    shift = v.bit_length() - 60
    return math.log10(v >> shift) + shift * math.log10(2)


def bonferroni():
    nominal = []
    cs = list(range(2, 41)) + [50, 100, 200, 500, 1000, 1023, 1024, 1100]
    for c in cs:
        for b in range(2, min(c, 12) + 1):
            # The bound: a term c ln(b-m) - ln((b-m)!) - ln(m!) of the alternating sum reaching
            # ln of the largest double.
            tmax = max(c * math.log(b - m) - math.lgamma(b - m + 1) - math.lgamma(m + 1) for m in range(b))
            over = 1.0 if tmax >= 709.78271289339 else 0.0
            v = 0.0 if over else min(0.0, -log10_int(stirling2(c, b)))
            nominal.append([c, b, over, v, tmax])
    write("bonf_nominal", ["c", "b", "overflow", "value", "tmax"], nominal)
    ordinal = []
    for c in list(range(2, 61)) + [100, 1000, 1029, 1030, 1031, 1100, 2000, 5000]:
        for miss in (0, 1):
            bs = range(2, c + 1) if c <= 100 else sorted(set(list(range(2, c + 1, 23)) + [3, c // 2, c // 2 + 1, c - 1, c]))
            for b in bs:
                v = min(0.0, -log10_int(math.comb(c - 1, b - 1)))
                if miss:
                    v -= math.log10(Fraction(b - 1 + b * (c - b), c - 1))
                ordinal.append([c, b, miss, v])
    write("bonf_ordinal", ["c", "b", "missing", "value"], ordinal)


def main():
    rng = np.random.default_rng(20240522)
    class_tables(rng)
    sklearn_class_splits(rng)
    lsq_tables(rng)
    sklearn_regression_splits(rng)
    bonferroni()


if __name__ == "__main__":
    main()
