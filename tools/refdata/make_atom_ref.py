#!/usr/bin/env python3
"""Writes the reference tables of the atom-forming tests (kel/search/testdata/atoms_*.csv).

For scikit-learn's breast-cancer (binary target) and diabetes (interval target) tables: the rows,
and for each input the threshold of a depth-1 tree grown on that input alone (gini for the class
target, squared error for the interval target).  Run from the repository root with Debian's
Python:  /usr/bin/python3 tools/refdata/make_atom_ref.py   (needs python3-sklearn).
"""
import csv
import os

from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kel", "search", "testdata")


def write(name, header, rows):
    with open(os.path.join(OUT, name + ".csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        for r in rows:
            w.writerow([repr(float(v)) for v in r])


def one(name, data, tree):
    X, y = data.data, data.target
    p = X.shape[1]
    write("atoms_" + name + "_rows", ["x%d" % j for j in range(p)] + ["y"],
          [list(X[i]) + [y[i]] for i in range(X.shape[0])])
    rows = []
    for j in range(p):
        t = tree(max_depth=1, min_samples_leaf=1, random_state=0).fit(X[:, [j]], y)
        rows.append([j, t.tree_.threshold[0]])
    write("atoms_" + name + "_thresholds", ["input", "threshold"], rows)


one("breast_cancer", load_breast_cancer(), lambda **k: DecisionTreeClassifier(criterion="gini", **k))
one("diabetes", load_diabetes(), lambda **k: DecisionTreeRegressor(criterion="squared_error", **k))
