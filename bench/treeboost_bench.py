#!/usr/bin/python3
"""PROC TREEBOOST on the growing benchmark's table beside scikit-learn and XGBoost.

Trains 100 boosting iterations of depth 6 (SHRINKAGE=0.1, LEAFSIZE=5, SPLITSIZE=10, two-way
splits) with the vek command on the 1,000,000 rows of VEK_BENCH_DIR/grow.csv (default
/tmp/vek_bench, made by bench/kelgrow_bench.cpp; read only), scores the 250,000 holdout rows of
grow_valid.csv with all iterations, and prints the run's seconds, its peak resident memory and the
holdout AUC of the event's posterior.  Beside it, with the same iterations, learning rate and depth:
scikit-learn's HistGradientBoostingClassifier (min_samples_leaf 5, no early stopping, no L2 penalty)
and, when Debian's python3-xgboost is installed, XGBoost with tree_method "hist" and 256 bins, on
one thread and on THREADS threads (default 8).  The nominal inputs c1..c10 are nominal to vek and
enter the others as their level's place (A = 0 ... H = 7); missing values stay missing.

Environment: ROWS=n trains on the first n rows only (written to OUT), ITERATIONS=n (default 100),
OUT (default /tmp/vek_treeboost_bench) for the program, log and scored rows.
Run (Release build):  /usr/bin/python3 bench/treeboost_bench.py build/host/vek
"""
import os
import resource
import subprocess
import sys
import time

import numpy as np
import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.metrics import roc_auc_score
from threadpoolctl import threadpool_limits

DIR = os.environ.get("VEK_BENCH_DIR") or "/tmp/vek_bench"
OUT = os.environ.get("OUT") or "/tmp/vek_treeboost_bench"
ROWS = int(os.environ.get("ROWS", "0"))
ITERATIONS = int(os.environ.get("ITERATIONS", "100"))
THREADS = int(os.environ.get("THREADS", "8"))


def numeric(t):
    t = t.copy()
    for c in [c for c in t.columns if c.startswith("c")]:
        t[c] = t[c].map(lambda v: ord(v) - ord("A") if isinstance(v, str) else np.nan)
    return t.drop(columns="y").to_numpy(dtype=float), t["y"].to_numpy()


def run_vek(vek, train_lib, columns):
    xs = " ".join(c for c in columns if c.startswith("x"))
    cs = " ".join(c for c in columns if c.startswith("c"))
    program = (f"libname b '{train_lib}';\nlibname v '{DIR}';\nlibname o '{OUT}';\n"
               f"proc treeboost data=b.grow iterations={ITERATIONS} maxdepth=6 shrinkage=0.1 leafsize=5 "
               f"splitsize=10 maxbranch=2;\n   target y / level=binary;\n   input {xs} / level=interval;\n"
               f"   input {cs} / level=nominal;\n   score data=v.grow_valid out=o.scored;\nquit;\n")
    path = os.path.join(OUT, "boost.vek")
    with open(path, "w") as f:
        f.write(program)
    start = time.time()
    with open(os.path.join(OUT, "boost.log"), "w") as log:
        p = subprocess.run([vek, path], stdout=subprocess.DEVNULL, stderr=log)
    seconds = time.time() - start
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    if p.returncode != 0:
        sys.exit(f"vek ended {p.returncode}; see {OUT}/boost.log")
    return seconds, peak_mb


def main():
    vek = sys.argv[1] if len(sys.argv) > 1 else "build/host/vek"
    os.makedirs(OUT, exist_ok=True)
    train_lib = DIR
    if ROWS > 0:
        pd.read_csv(os.path.join(DIR, "grow.csv"), nrows=ROWS).to_csv(os.path.join(OUT, "grow.csv"), index=False)
        train_lib = OUT
    train = pd.read_csv(os.path.join(train_lib, "grow.csv"))
    valid = pd.read_csv(os.path.join(DIR, "grow_valid.csv"))
    seconds, peak_mb = run_vek(vek, train_lib, [c for c in train.columns if c != "y"])
    scored = pd.read_csv(os.path.join(OUT, "scored.csv"))
    event = [c for c in scored.columns if c.startswith("P_y")]
    # The AUC is taken for level 1, whichever level is the event.
    p1 = scored["P_y1"].to_numpy()
    yv = valid["y"].to_numpy()
    print(f"rows {len(train)}  iterations {ITERATIONS}  posteriors {event}")
    print(f"vek treeboost: {seconds:.1f} s  peak {peak_mb:.0f} MB  AUC {roc_auc_score(yv, p1):.5f}")

    xt, yt = numeric(train)
    xv, _ = numeric(valid)
    for threads in (1, THREADS):
        start = time.time()
        with threadpool_limits(limits=threads):
            h = HistGradientBoostingClassifier(max_iter=ITERATIONS, learning_rate=0.1, max_depth=6,
                                               min_samples_leaf=5, max_leaf_nodes=None, l2_regularization=0.0,
                                               early_stopping=False, max_bins=255)
            h.fit(xt, yt)
            auc = roc_auc_score(yv, h.predict_proba(xv)[:, 1])
        print(f"sklearn HistGradientBoosting ({threads} threads): {time.time() - start:.1f} s  AUC {auc:.5f}")
    try:
        import xgboost as xgb
    except ImportError:
        return 0
    for threads in (1, THREADS):
        start = time.time()
        m = xgb.XGBClassifier(n_estimators=ITERATIONS, learning_rate=0.1, max_depth=6, tree_method="hist",
                              max_bin=256, reg_lambda=0.0, min_child_weight=0, n_jobs=threads)
        m.fit(xt, yt)
        auc = roc_auc_score(yv, m.predict_proba(xv)[:, 1])
        print(f"XGBoost hist ({threads} threads): {time.time() - start:.1f} s  AUC {auc:.5f}")
    print(f"peak of the whole script {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
