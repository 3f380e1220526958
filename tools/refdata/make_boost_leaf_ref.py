#!/usr/bin/python3
"""Reference of the boosting test at a leaf size above 1 (syl/engine/sylboost_test.cpp): a generated
table and scikit-learn's gradient boosting of it, per iteration the training average squared error.

Run with Debian's python3 (numpy, scikit-learn):  /usr/bin/python3 tools/refdata/make_boost_leaf_ref.py

The inputs are multiples of 1/1024, which float32 holds exactly (scikit-learn's trees compare
float32 inputs with midpoints between training values).  The target has a small step at the top of
x1 and x3 besides its smooth part and noise, so that a node's best cut often leaves few rows, near
the leaf size, on its upper side.  Settings: squared_error trees, learning rate 0.2, 10 iterations,
max_depth 3, min_samples_leaf 7, min_samples_split 14, no subsampling: the procedure's
SHRINKAGE=0.2 ITERATIONS=10 MAXDEPTH=3 LEAFSIZE=7 SPLITSIZE=14 MAXBRANCH=2.

Writes kel/boost/testdata/boost_leaf_train.csv (x1, x2, x3, y) and boost_leaf_expect.csv
(iteration, train_ase).
"""
import os
import sys

import numpy as np
from sklearn.ensemble import GradientBoostingRegressor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_boost_ref import write  # noqa: E402  (the same CSV form, into kel/boost/testdata)

SETTINGS = dict(loss="squared_error", learning_rate=0.2, n_estimators=10, max_depth=3, min_samples_leaf=7,
                min_samples_split=14, criterion="squared_error", subsample=1.0, random_state=0)


def main():
    rng = np.random.default_rng(20261229)
    n = 400
    x = rng.integers(0, 1024, size=(n, 3)) / 1024.0
    y = (np.sin(3 * x[:, 0]) + 2 * (x[:, 1] > 0.55) - x[:, 2] * x[:, 0] + 3 * (x[:, 0] > 0.985)
         + 2 * (x[:, 2] > 0.98) + rng.normal(0, 0.3, n))
    model = GradientBoostingRegressor(**SETTINGS).fit(x, y)
    stats = [[i + 1, np.mean((y - f) ** 2)] for i, f in enumerate(model.staged_predict(x))]
    write("boost_leaf_train.csv", ["x1", "x2", "x3", "y"], np.column_stack([x, y]))
    write("boost_leaf_expect.csv", ["iteration", "train_ase"], stats)


if __name__ == "__main__":
    main()
