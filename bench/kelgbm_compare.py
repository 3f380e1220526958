#!/usr/bin/python3
"""The boosting benchmark beside scikit-learn's HistGradientBoostingClassifier and XGBoost.

Reads the growing benchmark's tables (VEK_BENCH_DIR, default /tmp/vek_bench: grow.csv, grow_valid.csv)
and the holdout posteriors that build/kel/boost/kelgbm_bench wrote there (gbm_valid_p1.csv); prints
their AUC (roc_auc_score) and trains HistGradientBoostingClassifier with the same settings: 100
iterations, learning rate 0.1, max_depth 6, min_samples_leaf 5, no early stopping, no L2 penalty;
the nominal inputs enter as their level's place (A = 0 ... H = 7) as in the benchmark, missing values
as NaN.  (HistGradientBoosting bins every input into at most 255 bins; the benchmark's trees search
every distinct value.)  XGBoost (Debian's python3-xgboost) with the same iterations, learning rate and
depth, no L2 penalty and no least child weight, tree_method "hist".  Both use THREADS threads
(default 2; the benchmark itself runs on one).
Run with Debian's python3:  OMP_NUM_THREADS=2 /usr/bin/python3 bench/kelgbm_compare.py
"""
import os
import resource
import time

import numpy as np
import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.metrics import roc_auc_score

DIR = os.environ.get("VEK_BENCH_DIR") or "/tmp/vek_bench"
THREADS = int(os.environ.get("THREADS", "2"))


def load(name):
    t = pd.read_csv(os.path.join(DIR, name))
    for c in [c for c in t.columns if c.startswith("c")]:
        t[c] = t[c].map(lambda v: ord(v) - ord("A") if isinstance(v, str) else np.nan)
    return t.drop(columns="y").to_numpy(dtype=float), t["y"].to_numpy()


def main():
    xt, yt = load("grow.csv")
    xv, yv = load("grow_valid.csv")
    exported = os.path.join(DIR, "gbm_valid_p1.csv")
    if os.path.exists(exported):
        p1 = pd.read_csv(exported)["p1"].to_numpy()
        print(f"vek boosting (kelgbm_bench)       holdout AUC {roc_auc_score(yv, p1):.6f}")
    else:
        print("vek boosting: no exported posteriors (run build/kel/boost/kelgbm_bench first)")
    t0 = time.perf_counter()
    model = HistGradientBoostingClassifier(max_iter=100, learning_rate=0.1, max_depth=6, min_samples_leaf=5,
                                           max_leaf_nodes=None, l2_regularization=0.0, early_stopping=False,
                                           random_state=0).fit(xt, yt)
    fit_s = time.perf_counter() - t0
    auc = roc_auc_score(yv, model.predict_proba(xv)[:, 1])
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"HistGradientBoostingClassifier    holdout AUC {auc:.6f}  fit {fit_s:.1f} s  peak {peak:.0f} MB")
    try:
        import xgboost
    except ImportError:
        print("XGBoost                           not installed")
        return
    t0 = time.perf_counter()
    xgb = xgboost.XGBClassifier(n_estimators=100, learning_rate=0.1, max_depth=6, reg_lambda=0.0, min_child_weight=0,
                                tree_method="hist", n_jobs=THREADS).fit(xt, yt)
    fit_s = time.perf_counter() - t0
    auc = roc_auc_score(yv, xgb.predict_proba(xv)[:, 1])
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"XGBoost {xgboost.__version__} (hist)              holdout AUC {auc:.6f}  fit {fit_s:.1f} s  peak {peak:.0f} MB "
          f"(threads {THREADS})")


if __name__ == "__main__":
    main()
