#!/usr/bin/python3
"""A single tree grown in passes by the multi-pass procedure over the growing benchmark's table of
1,000,000 rows (VEK_BENCH_DIR, default /tmp/vek_bench: grow.csv and the 250,000 holdout rows of
grow_valid.csv, written by bench/kelgrow_bench.cpp), with the rows kept three ways, beside rpart and
scikit-learn at the same depth and leaf size.

vek: PROC SYLVA CRITERION=GINI MAXBRANCH=2 MAXDEPTH=6 LEAFSIZE=5 SPLITSIZE=10 MAXSURROGATES=0
(INTERACT; TRAIN; SAVE MODEL=; SUBTREE LARGEST; SAVE MODEL=) with PERFORMANCE RAM, RAMBYVAR, and
DISK with a MEMSIZE below the table's 408 MB of values (the rows go to a utility file and the pool is
smaller); --nodesample N adds NODESAMPLE=N (the default node sample otherwise).  Timed: the whole
vek run (reading the table, training, saving both models); printed with the passes the log notes,
the peak resident memory of the run and the holdout AUC of the largest tree (rpart's cp=0 keeps
every leaf: the equal setting) and of the subtree the procedure selects (later runs, not timed,
score grow_valid from the saved models).  With rpart, the paired difference of the two AUCs and its
standard error (DeLong's method) on the holdout rows.
rpart: rpart(y ~ ., method="class", parms=list(split="gini"), rpart.control(maxdepth=6, minbucket=5,
minsplit=10, cp=0, xval=0, maxcompete=0, maxsurrogate=0)); the fit is timed (not read.csv).
scikit-learn: DecisionTreeClassifier(criterion="gini", max_depth=6, min_samples_leaf=5,
min_samples_split=10) on the 40 interval inputs (missing as -1e9) and the one-hot nominal inputs;
the fit is timed.  Their AUC is computed on the same holdout rows.

--train PATH and --valid PATH take other tables (the reference table of 700,000 rows and its 250,000
validation rows: build-release/host/growtable_write DIR 700000 250000 writes DIR/train_700000.csv and
DIR/valid_250000.csv); --one-thread runs vek with THREADS=NO; --runs N times each mode N times and
keeps the best (wall and CPU seconds of the whole run), and the ratio of each mode's best to the RAM
run's is printed with it.

Run (Release build; not in ctest):
   uptime; /usr/bin/python3 bench/sylva_grow_bench.py build/host/vek [--memsize 300M]
      [--nodesample N] [--modes ram,rambyvar,disk] [--train PATH --valid PATH] [--one-thread]
      [--runs N] [--no-vek] [--no-sklearn] [--no-rpart]
   # the three modes on the reference table, all threads and one, best of 3, vek alone:
   uptime; /usr/bin/python3 bench/sylva_grow_bench.py build-release/host/vek --memsize 200M \
      --train DIR/train_700000.csv --valid DIR/valid_250000.csv --runs 3 --no-sklearn --no-rpart
   (the same with --one-thread)
"""
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

BENCH = os.environ.get("VEK_BENCH_DIR", "/tmp/vek_bench")
TRAIN = os.path.join(BENCH, "grow.csv")
VALID = os.path.join(BENCH, "grow_valid.csv")
OPTIONS = "criterion=gini maxbranch=2 maxdepth=6 leafsize=5 splitsize=10 maxsurrogates=0"
INPUTS = " ".join(f"x{i}" for i in range(1, 41))
NOMINALS = " ".join(f"c{i}" for i in range(1, 11))


def run(vek, work, text, options=()):
    """Seconds, CPU seconds, peak resident MB and log of one vek run."""
    path = os.path.join(work, "p.vek")
    with open(path, "w") as f:
        f.write(text)
    log = os.path.join(work, "p.log")
    t = time.monotonic()
    p = subprocess.Popen([vek, *options, "--log", log, path], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.monotonic() - t
    text = open(log).read()
    if status != 0:
        sys.exit("vek failed:\n" + text[-3000:])
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, text


def auc(y, p):
    """Area under the ROC curve by ranks (ties share their mean rank)."""
    r = pd.Series(p).rank().to_numpy()
    pos = y == 1
    n1, n0 = pos.sum(), (~pos).sum()
    return (r[pos].sum() - n1 * (n1 + 1) / 2) / (n1 * n0)


def delong(y, p, q):
    """AUC of p less AUC of q on the same rows, and the standard error of that difference
    (DeLong, DeLong and Clarke-Pearson 1988, by midranks)."""
    pos = y == 1
    m, n = pos.sum(), (~pos).sum()
    v10, v01 = [], []
    for s in (p, q):
        whole = pd.Series(s).rank().to_numpy()
        x = pd.Series(s[pos]).rank().to_numpy()
        z = pd.Series(s[~pos]).rank().to_numpy()
        v10.append((whole[pos] - x) / n)
        v01.append(1.0 - (whole[~pos] - z) / m)
    s10, s01 = np.cov(np.vstack(v10)), np.cov(np.vstack(v01))
    var = (s10[0, 0] + s10[1, 1] - 2 * s10[0, 1]) / m + (s01[0, 0] + s01[1, 1] - 2 * s01[0, 1]) / n
    return v10[0].mean() - v10[1].mean(), float(np.sqrt(var))


def member(path):
    """The library folder and member name of a CSV table."""
    return os.path.dirname(os.path.abspath(path)), os.path.splitext(os.path.basename(path))[0]


def vek_side(vek, memsize, nodesample, modes, runs=1, one_thread=False):
    """Holdout scores of the largest tree of the last mode run (rpart's cp=0 keeps every leaf)."""
    valid = pd.read_csv(VALID, usecols=["y"])["y"].to_numpy()
    (train_dir, train), (valid_dir, valid_name) = member(TRAIN), member(VALID)
    head = f"libname b '{train_dir}';\nlibname v '{valid_dir}';\n"
    options = OPTIONS + (f" nodesample={nodesample}" if nodesample else "")
    flags = ("--option", "THREADS=NO") if one_thread else ()
    largest = None
    ram_best = None
    every = (("RAM", "ram"), ("RAMBYVAR", "rambyvar"), (f"DISK MEMSIZE={memsize}", f"disk memsize={memsize}"))
    for name, perf in (m for m in every if m[1].split()[0] in modes):
        with tempfile.TemporaryDirectory(prefix="vek_grow_") as work:
            lib = head + f"libname o '{work}';\n"
            step = (lib + f"proc sylva data=b.{train} {options};\n   target y / level=binary;\n"
                    f"   input {INPUTS} / level=interval;\n   input {NOMINALS} / level=nominal;\n"
                    f"   performance {perf};\n   interact;\n   train;\n   save model=o.tree;\n"
                    f"   subtree largest;\n   save model=o.largest;\nquit;\n")
            timed = [run(vek, work, step, flags) for _ in range(max(runs, 1))]
            s, cpu = min(t[0] for t in timed), min(t[1] for t in timed)
            peak, log = max(t[2] for t in timed), timed[-1][3]
            if name == "RAM":
                ram_best = s
            passes = re.search(r"read the data in (\d+) passes", log)
            leaves = re.findall(r"the tree has (\d+) nodes and (\d+) leaves", log, re.IGNORECASE)
            pool = re.search(r"The training pool holds (\d+) bytes", log)
            kept = "utility file" if "kept in a utility file" in log else ""
            scores = {}
            for model in ("tree", "largest"):
                run(vek, work, lib + f"proc sylva inmodel=o.{model};\n   score data=v.{valid_name} out=o.s_{model};\nquit;\n")
                scores[model] = pd.read_csv(os.path.join(work, f"s_{model}.csv"), usecols=["P_y1"])["P_y1"].to_numpy()
            largest = scores["largest"]
            ratio = f"  {s / ram_best:4.2f} x RAM" if ram_best else ""
            print(f"vek {name:24s} {s:7.2f} s  cpu {cpu:7.2f} s{ratio}  passes {passes.group(1) if passes else '-':>3}  "
                  f"pool {int(pool.group(1)) / 1048576 if pool else 0:7.0f} MB  peak {peak:6.0f} MB  "
                  f"leaves {leaves[-1][1] if leaves else '?'} (selected {leaves[1][1] if len(leaves) > 1 else '?'})  "
                  f"AUC {auc(valid, largest):.5f} (selected {auc(valid, scores['tree']):.5f}) {kept}", flush=True)
    return valid, largest


def frames(path):
    d = pd.read_csv(path, keep_default_na=False, na_values=[""])
    xs = d[[f"x{j}" for j in range(1, 41)]].fillna(-1e9).to_numpy(dtype=np.float64)
    cs = pd.get_dummies(d[[f"c{j}" for j in range(1, 11)]].fillna("_"), dtype=np.float64)
    return d["y"].to_numpy(), xs, cs


def sklearn_side():
    from sklearn.tree import DecisionTreeClassifier

    y, xs, cs = frames(TRAIN)
    vy, vxs, vcs = frames(VALID)
    vcs = vcs.reindex(columns=cs.columns, fill_value=0.0)
    x, vx = np.hstack([xs, cs.to_numpy()]), np.hstack([vxs, vcs.to_numpy()])
    tree = DecisionTreeClassifier(criterion="gini", max_depth=6, min_samples_leaf=5, min_samples_split=10,
                                  random_state=0)
    t = time.monotonic()
    tree.fit(x, y)
    s = time.monotonic() - t
    print(f"scikit-learn fit {s:7.2f} s  leaves {tree.get_n_leaves()}  AUC {auc(vy, tree.predict_proba(vx)[:, 1]):.5f}",
          flush=True)


R_SCRIPT = r"""
suppressMessages(library(rpart))
a <- commandArgs(trailingOnly = TRUE)
read <- function(name) {
  d <- read.csv(name, na.strings = "")
  d$y <- factor(d$y, levels = c(0, 1))
  for (j in 1:10) d[[paste0("c", j)]] <- factor(d[[paste0("c", j)]], levels = LETTERS[1:8])
  d
}
train <- read(a[1])
valid <- read(a[2])
ctl <- rpart.control(maxdepth = 6, minbucket = 5, minsplit = 10, cp = 0, xval = 0, maxcompete = 0, maxsurrogate = 0)
tm <- system.time(fit <- rpart(y ~ ., data = train, method = "class", parms = list(split = "gini"), control = ctl))
p <- predict(fit, valid, type = "prob")[, 2]
if (length(a) > 2) write.csv(data.frame(p = p), a[3], row.names = FALSE)
r <- rank(p)
pos <- valid$y == "1"
n1 <- as.numeric(sum(pos))
n0 <- as.numeric(sum(!pos))
cat(sprintf("rpart fit %7.2f s  leaves %d  AUC %.5f\n", tm[["elapsed"]], sum(fit$frame$var == "<leaf>"),
            (sum(r[pos]) - n1 * (n1 + 1) / 2) / (n1 * n0)))
"""


def rpart_side():
    """The rpart tree's holdout probabilities."""
    with tempfile.TemporaryDirectory(prefix="rpart_grow_") as work:
        script, scores = os.path.join(work, "fit.R"), os.path.join(work, "p.csv")
        with open(script, "w") as f:
            f.write(R_SCRIPT)
        subprocess.run(["Rscript", script, TRAIN, VALID, scores], check=True)
        return pd.read_csv(scores)["p"].to_numpy()


def main():
    global TRAIN, VALID
    vek = sys.argv[1]
    if "--train" in sys.argv:
        TRAIN = sys.argv[sys.argv.index("--train") + 1]
    if "--valid" in sys.argv:
        VALID = sys.argv[sys.argv.index("--valid") + 1]
    runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 1
    memsize = sys.argv[sys.argv.index("--memsize") + 1] if "--memsize" in sys.argv else "300M"
    nodesample = sys.argv[sys.argv.index("--nodesample") + 1] if "--nodesample" in sys.argv else ""
    modes = sys.argv[sys.argv.index("--modes") + 1].split(",") if "--modes" in sys.argv else ["ram", "rambyvar", "disk"]
    for path in (TRAIN, VALID):
        if not os.path.exists(path):
            sys.exit(f"{path} is missing: run build/kel/grow/kelgrow_bench once first (or growtable_write)")
    print(os.popen("uptime").read().strip(), flush=True)
    valid = largest = None
    if "--no-vek" not in sys.argv:
        valid, largest = vek_side(vek, memsize, nodesample, modes, runs, "--one-thread" in sys.argv)
    if "--no-sklearn" not in sys.argv:
        sklearn_side()
    if "--no-rpart" not in sys.argv:
        p = rpart_side()
        if largest is not None:
            d, se = delong(valid, largest, p)
            print(f"AUC of vek's largest tree less rpart's: {d:+.5f}, standard error {se:.5f} (DeLong, paired)")
    print(os.popen("uptime").read().strip())


if __name__ == "__main__":
    main()
