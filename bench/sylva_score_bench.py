#!/usr/bin/python3
"""SCORE of the multi-pass procedure over the growing benchmark's table of 1,000,000 rows
(VEK_BENCH_DIR, default /tmp/vek_bench, grow.csv, written by bench/kelgrow_bench.cpp) beside
scikit-learn.

vek: PROC KEL grows a depth-6 tree once (CRITERION=GINI MAXBRANCH=2 MAXDEPTH=6 NSURRS=0
LEAFSIZE=25) and saves it; PROC SYLVA reads it (INMODEL=) and SCORE DATA= the table writes OUT=
with every row (the score variables and the table's columns).  The seconds of SCORE are those of
the run with SCORE less those of the same run without it (best of --runs each).
scikit-learn: a depth-6 DecisionTreeClassifier(criterion="gini", min_samples_leaf=25) fitted on
the first 200,000 rows (nominal inputs one-hot, missing values as 0; the fit is not timed), then
timed: pandas reads the table, predict_proba, the probabilities joined to the rows and to_csv.
Printed: seconds, rows per second, peak memory of each side and the ratio vek / scikit-learn.

Run (Release build):  uptime; /usr/bin/python3 bench/sylva_score_bench.py build/host/vek [--runs N]
"""
import os
import resource
import subprocess
import sys
import tempfile
import time

BENCH = os.environ.get("VEK_BENCH_DIR", "/tmp/vek_bench")
OPTIONS = "CRITERION=GINI MAXBRANCH=2 MAXDEPTH=6 NSURRS=0 LEAFSIZE=25"
INPUTS = " ".join(f"x{i}" for i in range(1, 41))
NOMINALS = [f"c{i}" for i in range(1, 11)]


def vek_run(vek, work, text):
    path = os.path.join(work, "p.vek")
    with open(path, "w") as f:
        f.write(text)
    t = time.monotonic()
    p = subprocess.run([vek, path], capture_output=True, text=True)
    seconds = time.monotonic() - t
    if p.returncode != 0:
        sys.exit("vek failed:\n" + p.stderr[-3000:])
    return seconds, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1000.0


def sklearn_side(work):
    import pandas as pd
    from sklearn.tree import DecisionTreeClassifier

    def encode(d, columns=None):
        x = pd.get_dummies(d.drop(columns=["y"]), columns=NOMINALS, dtype=float).fillna(0.0)
        return x if columns is None else x.reindex(columns=columns, fill_value=0.0)

    train = pd.read_csv(os.path.join(BENCH, "grow.csv"), nrows=200000)
    xt = encode(train)
    tree = DecisionTreeClassifier(criterion="gini", max_depth=6, min_samples_leaf=25, random_state=0)
    tree.fit(xt, train["y"])
    del train, xt
    t = time.monotonic()
    d = pd.read_csv(os.path.join(BENCH, "grow.csv"))
    p = tree.predict_proba(encode(d, tree.feature_names_in_))
    for k, c in enumerate(tree.classes_):
        d[f"P_y{c}"] = p[:, k]
    d.to_csv(os.path.join(work, "sk_scored.csv"), index=False)
    seconds = time.monotonic() - t
    return seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1000.0


def main():
    vek = sys.argv[1]
    runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 2
    if not os.path.exists(os.path.join(BENCH, "grow.csv")):
        sys.exit(f"{BENCH}/grow.csv is missing: run build/kel/grow/kelgrow_bench once first")
    print(os.popen("uptime").read().strip())
    with tempfile.TemporaryDirectory() as work:
        head = f"libname b '{BENCH}';\nlibname o '{work}';\n"
        vek_run(vek, work, head + f"proc kel data=b.grow {OPTIONS} outtree=o.tree;\n   target y / level=binary;\n"
                f"   input {INPUTS};\n   input {' '.join(NOMINALS)} / level=nominal;\nrun;\n")
        without = min(vek_run(vek, work, head + "proc sylva inmodel=o.tree;\nquit;\n")[0] for _ in range(runs))
        best, peak = None, 0.0
        for _ in range(runs):
            s, pk = vek_run(vek, work, head + "proc sylva inmodel=o.tree;\n   score data=b.grow out=o.scored;\nquit;\n")
            best = s if best is None else min(best, s)
            peak = max(peak, pk)
        score = best - without
        print(f"vek SCORE: run {best:.2f} s, without SCORE {without:.2f} s, SCORE {score:.2f} s, "
              f"{1e6 / score:,.0f} rows/s, peak {peak:.0f} MB")
        sk = min(sklearn_side(work) for _ in range(runs))
        print(f"scikit-learn read_csv + predict_proba + to_csv: {sk[0]:.2f} s, {1e6 / sk[0]:,.0f} rows/s, "
              f"peak {sk[1]:.0f} MB")
        print(f"ratio vek / scikit-learn: {score / sk[0]:.2f}")


if __name__ == "__main__":
    main()
