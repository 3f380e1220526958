#!/usr/bin/python3
"""Reference splits of the first levels of grown trees, from R's rpart and scikit-learn.

For each case (table, target, criterion, leaf size, split size, depth) both references grow a
two-way tree with no surrogates and an exhaustive search on the raw values:
  rpart: cp=0, xval=0, maxcompete=0, maxsurrogate=0, minbucket=leaf size, minsplit=split size,
         maxdepth=depth; split="gini" or "information", method "anova" for an interval target;
  sklearn: DecisionTree{Classifier,Regressor}(criterion gini / entropy / squared_error,
         min_samples_leaf=leaf size, min_samples_split=split size, max_depth=depth).
Nodes are numbered as rpart numbers them: root 1, children of h are 2h (rpart's left branch) and
2h+1; the fixture says which of them holds the low values of an interval input.  The rows of each node are
found by applying rpart's rules to the table, so the fixture gives for every split node up to
`levels` deep: the input, the rows of the node and of each branch, the largest value on the low
side and the smallest on the high side, rpart's cut and scikit-learn's cut (NaN when
scikit-learn split elsewhere or has no nominal search), and the inputs whose best split ties
with the winner (from a second rpart fit that lists 40 competitors).

Run: /usr/bin/python3 tools/refdata/make_grow_split_ref.py > kel/grow/testdata/kelgrow_split_ref.h
"""
import io
import math
import os
import subprocess

import numpy as np
import pandas as pd
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "data")

# name, table, target and its level, nominal inputs, unused columns, criterion, leaf size, split
# size, depth, levels compared
SOLDER = ["opening", "solder", "mask", "padtype", "panel"]
CASES = [
    ("iris_gini", "iris", "species", "nominal", [], [], "GINI", 5, 10, 6, 3),
    ("iris_entropy", "iris", "species", "nominal", [], [], "ENTROPY", 5, 10, 6, 3),
    ("cancer_gini", "cancer", "diagnosis", "binary", [], [], "GINI", 5, 10, 6, 3),
    ("cancer_entropy", "cancer", "diagnosis", "binary", [], [], "ENTROPY", 10, 30, 6, 3),
    ("diabetes_variance", "diabetes", "progression", "interval", [], [], "VARIANCE", 5, 10, 6, 3),
    ("solder_variance", "solder", "skips", "interval", SOLDER, ["skipped"], "VARIANCE", 5, 10, 6, 2),
    ("solder_gini", "solder", "skipped", "binary", SOLDER, ["skips"], "GINI", 5, 10, 6, 2),
]

R_FIT = r"""
library(rpart)
a <- commandArgs(TRUE)
d <- read.csv(a[1], stringsAsFactors=TRUE)
target <- a[2]; crit <- a[3]
if (a[7] != "-") d <- d[, setdiff(names(d), strsplit(a[7], ",")[[1]])]
if (crit != "VARIANCE") d[[target]] <- factor(d[[target]])
fm <- as.formula(paste(target, "~ ."))
ctl <- function(k) rpart.control(cp=0, xval=0, maxcompete=k, maxsurrogate=0, usesurrogate=0,
                                 minbucket=as.integer(a[4]), minsplit=as.integer(a[5]),
                                 maxdepth=as.integer(a[6]))
fit <- function(k) {
  if (crit == "VARIANCE") rpart(fm, d, method="anova", control=ctl(k))
  else rpart(fm, d, method="class", parms=list(split=if (crit == "GINI") "gini" else "information"),
             control=ctl(k))
}
f <- fit(0); g <- fit(40)
cat("leaves", sum(f$frame$var == "<leaf>"), "\n")
nodes <- as.integer(rownames(f$frame))
inner <- nodes[f$frame$var != "<leaf>"]
# primary splits in frame order: one row each (maxcompete=0)
s <- f$splits
gs <- g$splits
gi <- 1
for (k in seq_along(inner)) {
  v <- rownames(s)[k]; ncat <- s[k, "ncat"]
  left <- ""
  if (ncat > 1) {
    lv <- levels(d[[v]]); cs <- f$csplit[s[k, "index"], seq_along(lv)]
    left <- paste(lv[cs == 1], collapse="|")
  }
  # the competitor listing of the same node in the second fit
  nc <- g$frame$ncompete[match(inner[k], as.integer(rownames(g$frame)))] + 1
  imp <- gs[gi:(gi + nc - 1), "improve"]; nm <- rownames(gs)[gi:(gi + nc - 1)]
  gi <- gi + nc
  tied <- unique(nm[imp >= imp[1] * (1 - 1e-9)])
  cat(inner[k], v, ncat, sprintf("%.17g", s[k, "index"]), if (left == "") "-" else left,
      sprintf("%.17g", s[k, "improve"]), paste(tied, collapse="|"), "\n")
}
"""


def rpart_splits(path, target, crit, leaf, split, depth, unused):
    out = subprocess.run(["Rscript", "-e", R_FIT, path, target, crit, str(leaf), str(split), str(depth),
                          ",".join(unused) or "-"],
                         check=True, capture_output=True, text=True).stdout
    rows = {}
    for line in out.strip().splitlines():
        if line.startswith("leaves"):
            rows["leaves"] = int(line.split()[1])
            continue
        node, var, ncat, index, left, improve, tied = line.split()
        rows[int(node)] = dict(var=var, ncat=int(float(ncat)), cut=float(index),
                               left=None if left == "-" else left.split("|"), tied=tied.split("|"))
    return rows


def sklearn_splits(df, inputs, target, crit, leaf, split, depth):
    X = df[inputs].to_numpy(float)
    y = df[target].to_numpy()
    kw = dict(min_samples_leaf=leaf, min_samples_split=split, max_depth=depth, random_state=0)
    if crit == "VARIANCE":
        m = DecisionTreeRegressor(criterion="squared_error", **kw)
    else:
        m = DecisionTreeClassifier(criterion="gini" if crit == "GINI" else "entropy", **kw)
    m.fit(X, y)
    # The leaf count must not hang on how scikit-learn breaks ties between inputs.
    for seed in range(1, 20):
        m2 = (DecisionTreeRegressor if crit == "VARIANCE" else DecisionTreeClassifier)(
            criterion=m.criterion, **dict(kw, random_state=seed))
        assert m2.fit(X, y).get_n_leaves() == m.get_n_leaves(), "leaf count depends on ties"
    t = m.tree_
    out = {}

    def walk(i, h):
        if t.children_left[i] < 0:
            return
        out[h] = (inputs[t.feature[i]], float(t.threshold[i]))
        walk(t.children_left[i], 2 * h)  # x <= threshold: the low side
        walk(t.children_right[i], 2 * h + 1)

    walk(0, 1)
    out["leaves"] = int(m.get_n_leaves())
    return out


def main():
    print("// Generated by tools/refdata/make_grow_split_ref.py (R rpart, scikit-learn); do not edit.")
    print("#pragma once")
    print("#include <cmath>")
    print("namespace growsplitref {")
    print("// leaves: the leaf count of the whole tree: scikit-learn's for a class target (rpart at cp=0 also")
    print("// drops the splits that leave the misclassification count as it is), rpart's and scikit-learn's")
    print("// (they agree) for an interval target, rpart's alone with nominal inputs.")
    print("struct Case { const char *name, *table, *target, *level, *nominal, *unused, *criterion; int leaf, split, depth, leaves; };")
    print("// node: rpart numbering; low_node: the child (2h or 2h+1) that takes the low side of an interval")
    print("// input, or rpart's left levels of a nominal one.  low/high: rows of the branches; low_max and")
    print("// high_min: the input's values either side of the cut (interval inputs); left: rpart's left")
    print("// levels (nominal inputs); cut_r, cut_s: the cuts of rpart and scikit-learn; tied: inputs")
    print("// whose best split is as good as the winner's.")
    print("struct Split { int c, node, n; const char *input; int low_node, low, high; double low_max, high_min, cut_r, cut_s;")
    print("               const char *left, *tied; };")
    cases, splits, notes = [], [], []
    for ci, (name, table, target, level, nominal, unused, crit, leaf, split, depth, levels) in enumerate(CASES):
        path = os.path.normpath(os.path.join(DATA, table + ".csv"))
        df = pd.read_csv(path)
        inputs = [c for c in df.columns if c != target and c not in unused]
        cases.append(f'    {{"{name}", "{table}", "{target}", "{level}", "{" ".join(nominal)}", "{" ".join(unused)}", '
                     f'"{crit}", {leaf}, {split}, {depth}}},')
        rp = rpart_splits(path, target, crit, leaf, split, depth, unused)
        sk = sklearn_splits(df, inputs, target, crit, leaf, split, depth) if not nominal else {}
        rows = {1: df}
        leaves_r = rp.pop("leaves")
        leaves_s = sk.pop("leaves", None)
        if crit == "VARIANCE":
            assert leaves_s in (None, leaves_r), (name, leaves_r, leaves_s)
            leaves = leaves_r
        else:
            leaves = leaves_s if leaves_s is not None else -1  # no reference
        cases[-1] = cases[-1][:-2] + f", {leaves}}},"
        for h in sorted(rp):
            if h >= 2 ** levels or h not in rows:
                continue
            s, d = rp[h], rows[h]
            x = d[s["var"]]
            if s["left"] is None:
                lowm = x < s["cut"]
                low, high = d[lowm], d[~lowm]
                low_max, high_min = float(low[s["var"]].max()), float(high[s["var"]].min())
                cut_r = s["cut"]
                left_txt = ""
            else:
                lowm = x.astype(str).isin(s["left"])
                low, high = d[lowm], d[~lowm]
                low_max = high_min = cut_r = math.nan
                left_txt = "|".join(s["left"])
            # rpart's left branch is 2h: the low side, unless it sent the high values left
            low_node = 2 * h + 1 if s["left"] is None and s["ncat"] > 0 else 2 * h
            rows[low_node], rows[4 * h + 1 - low_node] = low, high
            cut_s = math.nan
            if h in sk and sk[h][0] == s["var"] and low_max <= sk[h][1] < high_min:
                cut_s = sk[h][1]
            elif h in sk:
                notes.append(f"// {name} node {h}: scikit-learn splits {sk[h][0]} at {sk[h][1]!r}, rpart {s['var']}")
            splits.append(f'    {{{ci}, {h}, {len(d)}, "{s["var"]}", {low_node}, {len(low)}, {len(high)}, {fmt(low_max)}, '
                          f'{fmt(high_min)}, {fmt(cut_r)}, {fmt(cut_s)}, "{left_txt}", "{"|".join(s["tied"])}"}},')
    print("inline const Case kCases[] = {")
    print("\n".join(cases))
    print("};")
    print("\n".join(notes) if notes else "// scikit-learn agrees with rpart on every interval split listed.")
    print("inline const Split kSplits[] = {")
    print("\n".join(splits))
    print("};")
    print("}  // namespace growsplitref")


def fmt(v):
    return "NAN" if math.isnan(v) else repr(float(v))


if __name__ == "__main__":
    main()
