#!/usr/bin/python3
"""Reference of the multi-class boosting test (syl/front/sylboost_multiclass_test.py) from
scikit-learn: GradientBoostingClassifier on the iris table with the test's settings (10 trees per
class, learning rate 0.1, depth 3, leaves of 1 row, splits of 2 rows, squared_error trees, no
subsampling) started from F0 = 0 (init='zero': the system's multi-class start).  Writes, per
iteration, the misclassification rate and the average squared error over classes and rows as the
fit statistics define it, then the posteriors of every row in table order.

Run with Debian's python3:  /usr/bin/python3 tools/refdata/make_boost_iris_ref.py
"""
import csv, os

import numpy as np
from sklearn.ensemble import GradientBoostingClassifier

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, "..", "..")
INPUTS = ["sepal_length", "sepal_width", "petal_length", "petal_width"]

rows = list(csv.DictReader(open(os.path.join(SRC, "examples", "data", "iris.csv"))))
X = np.array([[float(r[c]) for c in INPUTS] for r in rows])
levels = sorted(set(r["species"] for r in rows))
y = np.array([levels.index(r["species"]) for r in rows])
g = GradientBoostingClassifier(n_estimators=10, learning_rate=0.1, max_depth=3, min_samples_leaf=1,
                               min_samples_split=2, init="zero", criterion="squared_error", subsample=1.0,
                               random_state=0).fit(X, y)
with open(os.path.join(SRC, "syl", "front", "testdata", "boost_iris_ref.csv"), "w") as f:
    f.write("what,i," + ",".join(levels) + "\n")
    ind = np.eye(len(levels))[y]
    for i, p in enumerate(g.staged_predict_proba(X), start=1):
        ase = ((ind - p) ** 2).sum() / (len(levels) * len(y))
        misc = np.mean(p.argmax(axis=1) != y)
        f.write(f"iteration,{i},{misc!r},{ase!r},\n")
    for i, p in enumerate(g.predict_proba(X)):
        f.write(f"row,{i}," + ",".join(repr(float(v)) for v in p) + "\n")
