#!/usr/bin/python3
"""Boosting and forests as a user runs them, beside XGBoost and scikit-learn, in one run.

Every contestant is a whole process that reads the CSV files, trains and scores the holdout:
vek on a program (PROC TREEBOOST or PROC FOREST with a SCORE statement), the peers (Debian's
python3-xgboost and python3-sklearn; python3-pandas reads the tables and the scored AUC) through
this script's own --peer mode.  The tables are the growing benchmark's generated rows
(bench/growtable.h: 40 interval and 10 nominal inputs, 2% missing), written once by growtable_write
(built beside vek) into DIR:

  boost-big     TREEBOOST, BIG_ROWS rows (700,000), BIG_ITERATIONS (100) iterations of depth 6,
                SHRINKAGE=0.1 LEAFSIZE=5 SPLITSIZE=10 MAXBRANCH=2, against XGBoost hist (eta 0.1,
                256 bins, no L2 penalty) and scikit-learn's HistGradientBoosting
  boost-small   the same on SMALL_ROWS rows (200,000) and SMALL_ITERATIONS (20) iterations,
                against XGBoost hist
  forest        FOREST, SMALL_ROWS rows, FOREST_TREES (20) trees of depth at most 10, 7 inputs a
                split, LEAFSIZE=5, Gini, against XGBoost's hist random forest (one round of the
                trees, rows sampled at 0.632, 7/50 of the inputs per node) and scikit-learn's
                RandomForestClassifier (bootstrap)

each on every thread count of --threads (default 1 and 8; one thread is `--option THREADS=NO`
for vek, n threads `--option CPUCOUNT=n`; the peers get n_jobs/nthread and OMP_NUM_THREADS).
For each: the best of --runs (default 3) by wall seconds, with that run's CPU seconds (user and
system), peak resident memory (wait4's ru_maxrss, MB of 10^6 bytes) and the holdout AUC; then
the ratios of our wall time and memory to the peer's.  /proc/loadavg is printed before and after
each comparison and the steal jiffies of /proc/stat taken during it.

The nominal inputs enter the peers as their level's place (A = 0 ... H = 7): missing values stay
missing for the boosters; scikit-learn's random forest takes none, so for both forests the missing
intervals become -1e9 and the missing levels -1 (as in bench/sylforest_compare.py).

Run (Release build):
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build-release vek growtable_write
  /usr/bin/python3 bench/ensemble_compare.py --vek build-release/host/vek
Two cores (every contestant bound to processors 0 and 1, as taskset -c 0,1 binds them):
  /usr/bin/python3 bench/ensemble_compare.py --vek build-release/host/vek --cpus 0,1 --threads 1,2
A quick run:
  /usr/bin/python3 bench/ensemble_compare.py --vek build-release/host/vek --runs 1 --big-rows 100000 \\
      --big-iterations 10 --small-rows 50000 --small-iterations 5 --forest-trees 5 --valid-rows 50000
"""
import argparse
import os
import subprocess
import sys
import time

INTERVALS = [f"x{j}" for j in range(1, 41)]
NOMINALS = [f"c{j}" for j in range(1, 11)]


# ----- the peers, each in a process of its own -------------------------------------------------------------

def peer_frame(path, fill):
    import numpy as np
    import pandas as pd
    d = pd.read_csv(path, dtype={c: "string" for c in NOMINALS})
    x = d[INTERVALS].to_numpy(dtype=float)
    codes = [d[c].map(lambda v: np.nan if pd.isna(v) else ord(v) - ord("A")).to_numpy(dtype=float)
             for c in NOMINALS]
    x = np.column_stack([x] + codes)
    if fill:
        x[:, :len(INTERVALS)] = np.where(np.isnan(x[:, :len(INTERVALS)]), -1e9, x[:, :len(INTERVALS)])
        x[:, len(INTERVALS):] = np.where(np.isnan(x[:, len(INTERVALS):]), -1, x[:, len(INTERVALS):])
    return x, d["y"].to_numpy()


def peer_main(a):
    from sklearn.metrics import roc_auc_score
    forest = a.peer.endswith("-rf")
    xt, yt = peer_frame(a.train, forest)
    xv, yv = peer_frame(a.valid, forest)
    n = a.peer_threads
    if a.peer == "xgb-boost":
        import xgboost as xgb
        m = xgb.XGBClassifier(n_estimators=a.iterations, learning_rate=0.1, max_depth=6, tree_method="hist",
                              max_bin=256, reg_lambda=0.0, min_child_weight=0, n_jobs=n)
        p = m.fit(xt, yt).predict_proba(xv)[:, 1]
    elif a.peer == "sk-hgb":
        from sklearn.ensemble import HistGradientBoostingClassifier
        from threadpoolctl import threadpool_limits
        with threadpool_limits(limits=n):
            m = HistGradientBoostingClassifier(max_iter=a.iterations, learning_rate=0.1, max_depth=6,
                                               min_samples_leaf=5, max_leaf_nodes=None, l2_regularization=0.0,
                                               early_stopping=False, max_bins=255)
            p = m.fit(xt, yt).predict_proba(xv)[:, 1]
    elif a.peer == "xgb-rf":
        import xgboost as xgb
        params = {"objective": "binary:logistic", "tree_method": "hist", "max_bin": 256, "max_depth": 10,
                  "num_parallel_tree": a.iterations, "learning_rate": 1.0, "subsample": 0.632,
                  "colsample_bynode": 7 / 50, "reg_lambda": 1e-5, "nthread": n, "seed": 1}
        booster = xgb.train(params, xgb.DMatrix(xt, label=yt, nthread=n), num_boost_round=1)
        p = booster.predict(xgb.DMatrix(xv, nthread=n))
    elif a.peer == "sk-rf":
        from sklearn.ensemble import RandomForestClassifier
        m = RandomForestClassifier(n_estimators=a.iterations, max_depth=10, max_features=7, min_samples_leaf=5,
                                   bootstrap=True, n_jobs=n, random_state=1)
        p = m.fit(xt, yt).predict_proba(xv)[:, 1]
    else:
        sys.exit(f"unknown peer {a.peer}")
    print(f"AUC {roc_auc_score(yv, p):.5f}")
    return 0


# ----- vek ---------------------------------------------------------------------------------------------------

def vek_program(work, train, valid, out_dir, count):
    folder = os.path.dirname(os.path.abspath(train))
    member = os.path.splitext(os.path.basename(train))[0]
    vmember = os.path.splitext(os.path.basename(valid))[0]
    if work == "forest":
        head = (f"proc forest data=b.{member} maxtrees={count} maxdepth=10 ninputs=7 leafsize=5 "
                f"criterion=gini seed=1;\n")
    else:
        head = (f"proc treeboost data=b.{member} iterations={count} maxdepth=6 shrinkage=0.1 leafsize=5 "
                f"splitsize=10 maxbranch=2;\n")
    return (f"libname b '{folder}';\nlibname o '{out_dir}';\n" + head +
            f"   target y / level=binary;\n   input {' '.join(INTERVALS)} / level=interval;\n"
            f"   input {' '.join(NOMINALS)} / level=nominal;\n   score data=b.{vmember} out=o.scored;\nrun;\nquit;\n")


def holdout_auc(scored_csv):
    import pandas as pd
    from sklearn.metrics import roc_auc_score
    s = pd.read_csv(scored_csv, usecols=["y", "P_y1"])
    return roc_auc_score(s["y"], s["P_y1"])


# ----- timing ------------------------------------------------------------------------------------------------

CPUS = None  # the processors every contestant is bound to (--cpus), or None for all


def timed(argv, env=None, log=None):
    """Runs argv to its end: (wall s, cpu s, peak MB, exit status, stdout)."""
    bind = (lambda: os.sched_setaffinity(0, CPUS)) if CPUS else None
    t = time.perf_counter()
    with open(log or os.devnull, "w") as err:
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=err, env=env, text=True, preexec_fn=bind)
        out = p.stdout.read()
        _, status, ru = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    wall = time.perf_counter() - t
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss * 1024 / 1e6, p.returncode, out


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def steal():
    with open("/proc/stat") as f:
        return int(f.readline().split()[8])


def best_of(runs, one):
    """The run of least wall time among `runs` calls of one() -> (wall, cpu, peak, auc)."""
    results = [one() for _ in range(runs)]
    return min(results, key=lambda r: r[0]), [r[0] for r in results]


def run_vek(a, work, train, valid, count, threads):
    out_dir = os.path.join(a.dir, f"out_{work}")
    os.makedirs(out_dir, exist_ok=True)
    prog = os.path.join(out_dir, "run.vek")
    with open(prog, "w") as f:
        f.write(vek_program(work, train, valid, out_dir, count))
    option = "THREADS=NO" if threads == 1 else f"CPUCOUNT={threads}"
    log = os.path.join(out_dir, "run.log")

    def one():
        scored = os.path.join(out_dir, "scored.csv")
        if os.path.exists(scored):
            os.remove(scored)
        wall, cpu, peak, rc, _ = timed([a.vek, "--option", option, prog], log=log)
        if rc != 0:
            sys.exit(f"vek ended {rc}; see {log}")
        return wall, cpu, peak, holdout_auc(scored)
    return best_of(a.runs, one)


def run_peer(a, peer, train, valid, count, threads):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
    argv = [sys.executable, os.path.abspath(__file__), "--peer", peer, "--train", train, "--valid", valid,
            "--iterations", str(count), "--peer-threads", str(threads)]
    log = os.path.join(a.dir, f"peer_{peer}.log")

    def one():
        wall, cpu, peak, rc, out = timed(argv, env=env, log=log)
        if rc != 0:
            sys.exit(f"{peer} ended {rc}; see {log}")
        return wall, cpu, peak, float(out.split()[-1])
    return best_of(a.runs, one)


def tables(a, rows):
    out = subprocess.run([a.writer, a.dir, str(rows), str(a.valid_rows)], check=True, capture_output=True,
                         text=True).stdout.split()
    return out[0], out[1]


def fmt(name, r, walls):
    wall, cpu, peak, auc = r
    every = "/".join(f"{w:.1f}" for w in walls)
    return f"  {name:<34} {wall:8.2f} {cpu:8.2f} {peak:8.0f}  {auc:.5f}   ({every})"


def compare(a, title, work, rows, count, peers):
    train, valid = tables(a, rows)
    print(f"\n{title}: {rows} rows, {count} {'trees' if work == 'forest' else 'iterations'}, "
          f"holdout {a.valid_rows} rows")
    for threads in a.threads:
        load0, steal0 = loadavg(), steal()
        print(f" {threads} thread{'s' if threads > 1 else ''}  (load before {load0})")
        print(f"  {'':<34} {'wall s':>8} {'cpu s':>8} {'peak MB':>8}  AUC       (wall of each run)")
        ours, walls = run_vek(a, work, train, valid, count, threads)
        print(fmt(f"vek {work.upper() if work == 'forest' else 'TREEBOOST'}", ours, walls), flush=True)
        for peer, name in peers:
            r, walls = run_peer(a, peer, train, valid, count, threads)
            print(fmt(name, r, walls) + f"   ours/peer: wall {ours[0] / r[0]:.2f}  cpu {ours[1] / r[1]:.2f}  "
                  f"peak {ours[2] / r[2]:.2f}", flush=True)
        print(f"  load after {loadavg()}, {steal() - steal0} jiffies stolen")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    p.add_argument("--vek", default=os.path.join(here, "..", "build-release", "host", "vek"))
    p.add_argument("--writer", help="growtable_write (default: beside vek)")
    p.add_argument("--dir", default=os.environ.get("VEK_BENCH_DIR", "/tmp/vek_ensemble"))
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--threads", default="1,8")
    p.add_argument("--big-rows", type=int, default=700000)
    p.add_argument("--big-iterations", type=int, default=100)
    p.add_argument("--small-rows", type=int, default=200000)
    p.add_argument("--small-iterations", type=int, default=20)
    p.add_argument("--forest-trees", type=int, default=20)
    p.add_argument("--valid-rows", type=int, default=250000)
    p.add_argument("--only", default="boost-big,boost-small,forest")
    p.add_argument("--cpus", help="processors to bind every contestant to, as taskset -c takes them (0,1 or 0-3)")
    # The peer mode (one process per peer run).
    p.add_argument("--peer")
    p.add_argument("--train")
    p.add_argument("--valid")
    p.add_argument("--iterations", type=int)
    p.add_argument("--peer-threads", type=int, default=1)
    a = p.parse_args()
    if a.peer:
        return peer_main(a)
    a.vek = os.path.abspath(a.vek)
    a.writer = os.path.abspath(a.writer or os.path.join(os.path.dirname(a.vek), "growtable_write"))
    a.threads = [int(t) for t in a.threads.split(",")]
    if a.cpus:
        global CPUS
        CPUS = set()
        for part in a.cpus.split(","):
            lo, _, hi = part.partition("-")
            CPUS.update(range(int(lo), int(hi or lo) + 1))
    os.makedirs(a.dir, exist_ok=True)
    bound = f", every contestant bound to processors {a.cpus}" if a.cpus else ""
    print(f"{os.cpu_count()} processors{bound}; load {loadavg()}; best of {a.runs}")
    only = a.only.split(",")
    if "boost-big" in only:
        compare(a, "boost-big", "boost", a.big_rows, a.big_iterations,
                [("xgb-boost", "XGBoost hist"), ("sk-hgb", "scikit-learn HistGradientBoosting")])
    if "boost-small" in only:
        compare(a, "boost-small", "boost", a.small_rows, a.small_iterations, [("xgb-boost", "XGBoost hist")])
    if "forest" in only:
        compare(a, "forest", "forest", a.small_rows, a.forest_trees,
                [("xgb-rf", "XGBoost hist random forest"), ("sk-rf", "scikit-learn RandomForest")])
    return 0


if __name__ == "__main__":
    sys.exit(main())
