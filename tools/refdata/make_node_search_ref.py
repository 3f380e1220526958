#!/usr/bin/env python3
"""Writes the reference values of the node split-search tests (kel/search/testdata/node_*.csv).

- node_sklearn.csv: scikit-learn depth-1 trees on all inputs of the breast-cancer table (gini and
  entropy) and the diabetes table (squared error): the chosen input (0-based column), its
  threshold and the impurity decrease (entropy in bits).
- node_rpart.csv: R's rpart (gini, maxdepth 1, cp 0, every competitor kept) on
  examples/data/credit.csv: for every input its best split: improvement divided by the row count,
  and the cut (interval inputs) or the levels sent left (nominal inputs, joined by '|').
- node_pchisq.csv: for the credit table's job input, the branch-by-class table of a given
  two-way grouping and -log10 of SciPy's chi2.sf on it.
Run from the repository root with Debian's Python:  /usr/bin/python3 tools/refdata/make_node_search_ref.py
Needs python3-sklearn, python3-scipy and R with r-cran-rpart.
"""
import csv
import math
import os
import subprocess

import numpy as np
from scipy import stats
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
OUT = os.path.join(ROOT, "kel", "search", "testdata")


def sklearn_rows():
    rows = []
    for name, data, crit, make in (
            ("breast_cancer", load_breast_cancer(), "gini", DecisionTreeClassifier),
            ("breast_cancer", load_breast_cancer(), "entropy", DecisionTreeClassifier),
            ("diabetes", load_diabetes(), "squared_error", DecisionTreeRegressor)):
        t = make(max_depth=1, criterion=crit, random_state=0).fit(data.data, data.target).tree_
        W = t.weighted_n_node_samples
        dec = t.impurity[0] - (W[1] * t.impurity[1] + W[2] * t.impurity[2]) / W[0]
        if crit == "entropy":
            pass  # scikit-learn's entropy is in bits already
        rows.append([name, crit, int(t.feature[0]), repr(float(t.threshold[0])), repr(float(dec))])
    with open(os.path.join(OUT, "node_sklearn.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["data", "criterion", "input", "threshold", "decrease"])
        w.writerows(rows)


R_SCRIPT = r'''
library(rpart)
d <- read.csv(file.path(root, "examples/data/credit.csv"), stringsAsFactors = TRUE)
d$bad <- factor(d$bad)
f <- rpart(bad ~ age + income + debt + job + region, data = d, method = "class",
           parms = list(split = "gini"),
           control = rpart.control(maxdepth = 1, cp = 0, minsplit = 2, minbucket = 1, maxcompete = 10,
                                   maxsurrogate = 0, xval = 0, usesurrogate = 0))
s <- f$splits
n <- nrow(d)
for (i in seq_len(nrow(s))) {
  v <- rownames(s)[i]
  if (s[i, "ncat"] > 1) {
    lv <- levels(d[[v]])
    dir <- f$csplit[s[i, "index"], seq_along(lv)]
    left <- paste(lv[dir == 1], collapse = "|")
    cat(v, sprintf("%.17g", s[i, "improve"] / n), "", left, sep = ",")
  } else {
    cat(v, sprintf("%.17g", s[i, "improve"] / n), sprintf("%.17g", s[i, "index"]), "", sep = ",")
  }
  cat("\n")
}
'''


def rpart_rows():
    out = subprocess.run(["Rscript", "-e", "root <- '%s'; %s" % (ROOT, R_SCRIPT)], check=True,
                         capture_output=True, text=True).stdout
    seen = set()
    rows = []
    for line in out.strip().splitlines():
        v, improve, cut, left = line.split(",")
        if v in seen:
            continue  # only the best split of each input (the primary, then the competitors)
        seen.add(v)
        rows.append([v, repr(float(improve)), cut, left])
    with open(os.path.join(OUT, "node_rpart.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["input", "decrease", "cut", "left"])
        w.writerows(rows)


def chi_rows():
    with open(os.path.join(ROOT, "examples", "data", "credit.csv")) as f:
        data = list(csv.DictReader(f))
    rows = []
    for var in ("job", "region"):
        levels = sorted({r[var] for r in data})
        # every grouping of the levels into two non-empty branches, by the first level's side
        for mask in range(1, 2 ** (len(levels) - 1)):
            left = {levels[i + 1] for i in range(len(levels) - 1) if mask >> i & 1}
            t = np.zeros((2, 2))
            for r in data:
                t[0 if r[var] in left else 1, int(r["bad"])] += 1
            chi2, _, dof, _ = stats.chi2_contingency(t, correction=False)
            rows.append([var, "|".join(sorted(left)), repr(float(chi2)),
                         repr(float(-math.log10(stats.chi2.sf(chi2, dof))))])
    with open(os.path.join(OUT, "node_pchisq.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["input", "left", "chi2", "logworth"])
        w.writerows(rows)


sklearn_rows()
rpart_rows()
chi_rows()
