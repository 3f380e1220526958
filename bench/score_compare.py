#!/usr/bin/python3
"""scikit-learn's side of the scoring benchmark (bench/kelscore_bench.cpp): a depth-6
DecisionTreeClassifier(criterion="gini", min_samples_leaf=25) fitted on the first 200,000 rows of
the growing benchmark's table (nominal inputs one-hot, missing values as 0: this version of
scikit-learn takes none), then the 250,000 holdout rows scored two ways:
  csv_s       pandas reads grow_valid.csv, the same encoding, predict_proba
  memory_s    predict_proba on the holdout already in memory (the descent in memory's peer)

Run: /usr/bin/python3 bench/score_compare.py   (VEK_BENCH_DIR, default /tmp/vek_bench)
"""
import os
import resource
import time

import numpy as np
import pandas as pd
from sklearn.tree import DecisionTreeClassifier

DIR = os.environ.get("VEK_BENCH_DIR", "/tmp/vek_bench")
NOMINALS = [f"c{j}" for j in range(1, 11)]


def encode(d, columns=None):
    x = pd.get_dummies(d.drop(columns=["y"]), columns=NOMINALS, dtype=float).fillna(0.0)
    if columns is not None:
        x = x.reindex(columns=columns, fill_value=0.0)
    return x


train = pd.read_csv(os.path.join(DIR, "grow.csv"), nrows=200000)
xt = encode(train)
tree = DecisionTreeClassifier(criterion="gini", max_depth=6, min_samples_leaf=25, random_state=0).fit(xt, train["y"])
t0 = time.perf_counter()
hold = pd.read_csv(os.path.join(DIR, "grow_valid.csv"))
xh = encode(hold, xt.columns)
p = tree.predict_proba(xh)
csv_s = time.perf_counter() - t0
xm = xh.to_numpy()
t0 = time.perf_counter()
p = tree.predict_proba(xm)
memory_s = time.perf_counter() - t0
n = len(hold)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(f"rows={n} leaves={tree.get_n_leaves()} csv_s={csv_s:.3f} csv_rows_per_s={n / csv_s:.0f} "
      f"memory_s={memory_s:.4f} memory_rows_per_s={n / memory_s:.0f} peak_mb={peak:.0f}")
