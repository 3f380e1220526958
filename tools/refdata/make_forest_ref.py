#!/usr/bin/python3
"""Reference figures of random forests and bagging by scikit-learn (Debian's python3-sklearn) on the
cancer table: rows whose 0-based index is a multiple of 3 validate, the rest train.  For each model,
five seeds: the mean validation AUC and the mean out-of-bag misclassification (1 - oob_score_).

  /usr/bin/python3 tools/refdata/make_forest_ref.py [TREES] [DEPTH] [NINPUTS] [LEAFSIZE]

The stored figures (the forest test of the multi-pass procedure) were made with 20 trees, depth 10,
5 inputs per split and leaves of at least 5 rows."""
import csv
import sys

import numpy as np
from sklearn.ensemble import BaggingClassifier, RandomForestClassifier
from sklearn.metrics import roc_auc_score
from sklearn.tree import DecisionTreeClassifier

trees = int(sys.argv[1]) if len(sys.argv) > 1 else 20
depth = int(sys.argv[2]) if len(sys.argv) > 2 else 10
ninputs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
leafsize = int(sys.argv[4]) if len(sys.argv) > 4 else 5
path = sys.argv[5] if len(sys.argv) > 5 else "examples/data/cancer.csv"

rows = list(csv.reader(open(path)))
X = np.array([[float(v) for v in r[1:]] for r in rows[1:]])
y = np.array([int(r[0]) for r in rows[1:]])
valid = np.arange(len(y)) % 3 == 0
Xt, yt, Xv, yv = X[~valid], y[~valid], X[valid], y[valid]


def figures(make):
    auc, oob = [], []
    for seed in range(5):
        m = make(seed).fit(Xt, yt)
        auc.append(roc_auc_score(yv, m.predict_proba(Xv)[:, 1]))
        oob.append(1 - m.oob_score_)
    return float(np.mean(auc)), float(np.mean(oob))


forest = figures(lambda s: RandomForestClassifier(
    n_estimators=trees, max_depth=depth, max_features=ninputs, bootstrap=True, min_samples_leaf=leafsize,
    oob_score=True, random_state=s))
bagging = figures(lambda s: BaggingClassifier(
    DecisionTreeClassifier(max_depth=depth, min_samples_leaf=leafsize), n_estimators=trees, bootstrap=True,
    oob_score=True, random_state=s))
print(f"trees={trees} depth={depth} ninputs={ninputs} leafsize={leafsize}")
print(f"forest  validation AUC {forest[0]:.6f}  out-of-bag misclassification {forest[1]:.6f}")
print(f"bagging validation AUC {bagging[0]:.6f}  out-of-bag misclassification {bagging[1]:.6f}")
