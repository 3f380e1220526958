"""Forest benchmark: PROC FOREST grows 100 trees of depth at most 10 on the growing benchmark's
1,000,000-row table (bench/growtable.h: grow.csv, validated on grow_valid.csv), beside scikit-learn's
RandomForestClassifier with the same settings (n_estimators=100, max_depth=10, max_features=7,
min_samples_leaf=5, bootstrap) and, when Debian's python3-xgboost is installed, XGBoost's random
forest with tree_method "hist" (one round of num_parallel_tree trees, max_depth 10, 256 bins,
learning rate 1, rows sampled at 0.632, the share of distinct rows in a bootstrap bag, and 7 of the
50 inputs per split).  For each: seconds, peak memory (the process's maximum resident size) and
validation AUC.  scikit-learn 1.2 takes no missing values: they become -1e9 (intervals) and the
level code -1 (nominal inputs, coded as integers); XGBoost gets the same matrix.

Usage: /usr/bin/python3 bench/sylforest_compare.py VEK [folder] [trees] [threads...]
  (folder default /tmp/vek_bench or VEK_BENCH_DIR; trees default 100; threads default 1; the
  modules from VEK_MODULE_DIR; VEK_PHASE_TIMES=file keeps vek's timing marks)"""
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd
from sklearn.ensemble import RandomForestClassifier
from sklearn.metrics import roc_auc_score

VEK = sys.argv[1]
FOLDER = sys.argv[2] if len(sys.argv) > 2 else os.environ.get("VEK_BENCH_DIR", "/tmp/vek_bench")
TREES = int(sys.argv[3]) if len(sys.argv) > 3 else 100
THREADS = [int(t) for t in sys.argv[4:]] or [1]
INTERVALS = [f"x{j}" for j in range(1, 41)]
NOMINALS = [f"c{j}" for j in range(1, 11)]


def vek_forest():
    with tempfile.TemporaryDirectory() as tmp:
        prog = (f"libname b '{FOLDER}';\nlibname o '{tmp}';\n"
                f"proc forest data=b.grow maxtrees={TREES} maxdepth=10 ninputs=7 leafsize=5 criterion=gini seed=1;\n"
                f" target y / level=binary;\n input {' '.join(INTERVALS)} / level=interval;\n"
                f" input {' '.join(NOMINALS)} / level=nominal;\n"
                f" score data=b.grow_valid out=o.vs;\nrun;\nquit;\n")
        t = time.perf_counter()
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        p = subprocess.run(["/usr/bin/time", "-v", VEK], input=prog, capture_output=True, text=True)
        seconds = time.perf_counter() - t
        peak = next((int(line.split(":")[1]) for line in p.stderr.splitlines()
                     if "Maximum resident set size" in line), before)
        if p.returncode != 0:
            sys.exit(p.stderr[-3000:])
        notes = [line for line in p.stderr.splitlines() if "NOTE: The model has" in line or "passes" in line]
        vs = pd.read_csv(os.path.join(tmp, "vs.csv"), usecols=["y", "P_y1"])
        return seconds, peak / 1024, roc_auc_score(vs["y"], vs["P_y1"]), notes


def frame(name):
    d = pd.read_csv(os.path.join(FOLDER, name), dtype={c: "string" for c in NOMINALS})
    X = d[INTERVALS].fillna(-1e9).to_numpy()
    codes = [d[c].map(lambda v: -1 if pd.isna(v) else ord(v) - ord("A")).to_numpy(dtype=np.int8) for c in NOMINALS]
    return np.column_stack([X] + codes), d["y"].to_numpy()


def main():
    s, mb, auc, notes = vek_forest()
    # vek runs on every core the machine has (its CPUCOUNT default), not on one.
    print(f"vek PROC FOREST, {TREES} trees, {os.cpu_count()} threads: {s:.1f} s, peak {mb:.0f} MB, "
          f"validation AUC {auc:.6f}")
    for n in notes:
        print("  " + n)
    Xt, yt = frame("grow.csv")
    Xv, yv = frame("grow_valid.csv")
    for n in THREADS:
        t = time.perf_counter()
        m = RandomForestClassifier(n_estimators=TREES, max_depth=10, max_features=7, min_samples_leaf=5,
                                   bootstrap=True, n_jobs=n, random_state=1).fit(Xt, yt)
        seconds = time.perf_counter() - t
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
        auc = roc_auc_score(yv, m.predict_proba(Xv)[:, 1])
        print(f"scikit-learn RandomForestClassifier, {TREES} trees, {n} thread(s): {seconds:.1f} s fit, "
              f"peak {peak:.0f} MB (this process, tables included), validation AUC {auc:.6f}")
    try:
        import xgboost as xgb
    except ImportError:
        return
    for n in THREADS:
        t = time.perf_counter()
        params = {"objective": "binary:logistic", "tree_method": "hist", "max_bin": 256, "max_depth": 10,
                  "num_parallel_tree": TREES, "learning_rate": 1.0, "subsample": 0.632,
                  "colsample_bynode": 7 / 50, "reg_lambda": 1e-5, "nthread": n, "seed": 1}
        booster = xgb.train(params, xgb.DMatrix(Xt, label=yt, nthread=n), num_boost_round=1)
        seconds = time.perf_counter() - t
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
        auc = roc_auc_score(yv, booster.predict(xgb.DMatrix(Xv, nthread=n)))
        print(f"XGBoost hist random forest, {TREES} trees, {n} thread(s): {seconds:.1f} s fit, "
              f"peak {peak:.0f} MB (this process), validation AUC {auc:.6f}")


if __name__ == "__main__":
    main()
