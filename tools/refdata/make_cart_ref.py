"""Reference trees of two independent CARTs for tests/cart_ref_check.py: R's rpart and scikit-learn's
DecisionTreeClassifier/Regressor grown on tables without missing values (rows with a missing value
dropped), with the same depth, split size and leaf size as the multi-pass procedure's tree.

For every node of each tree, one row: the node's path from the root (L for the branch of the
lower values, R for the higher ones; "-" for the root), its rows, its split input and the rows of
its two branches (empty for a leaf).  rpart's rows also give its first surrogate's input and its
`agree` (maxsurrogate=5, usesurrogate=2, surrogatestyle=0), printed with 17 significant digits.

Writes tests/data/cart_ref_<case>_<tool>.csv.  Needs Rscript with rpart and Debian's python3-sklearn:
   /usr/bin/python3 tools/refdata/make_cart_ref.py
"""
import csv
import os
import subprocess
import sys
import tempfile

import numpy as np
import pandas as pd
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DATA = os.path.join(ROOT, "examples", "data")
OUT = os.path.join(ROOT, "tests", "data")

# name, table, target, inputs, rpart method and split, scikit-learn criterion, depth, split size, leaf size
CASES = [
    ("iris_gini", "iris", "species", ["sepal_length", "sepal_width", "petal_length", "petal_width"],
     "class", "gini", "gini", 4, 10, 5),
    ("iris_entropy", "iris", "species", ["sepal_length", "sepal_width", "petal_length", "petal_width"],
     "class", "information", "entropy", 3, 20, 7),
    ("cancer_gini", "cancer", "diagnosis", ["mean_radius", "mean_texture", "mean_smoothness", "mean_concave_points",
                                            "worst_area", "worst_concavity"],
     "class", "gini", "gini", 4, 20, 7),
    ("diabetes_variance", "diabetes", "progression", ["age", "bmi", "bp", "s1", "s3", "s5"],
     "anova", None, "squared_error", 3, 40, 15),
    ("diabetes_leaf", "diabetes", "progression", ["age", "sex", "bmi", "bp", "s1", "s2", "s3", "s4", "s5", "s6"],
     "anova", None, "squared_error", 6, 10, 5),
]

R_SCRIPT = r"""
suppressMessages(library(rpart))
a <- commandArgs(trailingOnly = TRUE)
d <- read.csv(a[1])
inputs <- strsplit(a[3], ",")[[1]]
d <- d[complete.cases(d[, c(a[2], inputs)]), ]
if (a[4] == "class") d[[a[2]]] <- factor(d[[a[2]]])
f <- as.formula(paste(a[2], "~", paste(inputs, collapse = "+")))
ctl <- rpart.control(minsplit = as.integer(a[7]), minbucket = as.integer(a[8]), maxdepth = as.integer(a[6]),
                     cp = 0, xval = 0, maxcompete = 0, maxsurrogate = 5, usesurrogate = 2, surrogatestyle = 0)
fit <- if (a[4] == "class") rpart(f, data = d, method = "class", parms = list(split = a[5]), control = ctl) else
  rpart(f, data = d, method = "anova", control = ctl)
fr <- fit$frame
ids <- as.integer(rownames(fr))
s <- fit$splits
# The row of each split node's primary split in fit$splits, and whether rpart's left child holds
# the lower values (ncat -1: "<" goes left).
first <- integer(nrow(fr))
at <- 1
for (i in seq_len(nrow(fr))) {
  first[i] <- at
  if (fr$var[i] != "<leaf>") at <- at + 1 + fr$ncompete[i] + fr$nsurrogate[i]
}
lower_left <- function(id) s[first[ids == id], "ncat"] < 0
path <- function(id) {
  p <- ""
  while (id > 1) {
    parent <- id %/% 2
    p <- paste0(if ((id %% 2 == 0) == lower_left(parent)) "L" else "R", p)
    id <- parent
  }
  if (p == "") "-" else p
}
out <- data.frame()
for (i in seq_len(nrow(fr))) {
  id <- ids[i]
  row <- list(path = path(id), n = fr$n[i], input = "", left = "", right = "", surrogate = "", agree = "")
  if (fr$var[i] != "<leaf>") {
    row$input <- as.character(fr$var[i])
    row$left <- fr$n[ids == (if (lower_left(id)) 2 * id else 2 * id + 1)]
    row$right <- fr$n[i] - row$left
    if (fr$nsurrogate[i] > 0) {
      # A surrogate row's "improve" column holds its agreement.
      j <- first[i] + 1 + fr$ncompete[i]
      row$surrogate <- rownames(s)[j]
      row$agree <- sprintf("%.17g", s[j, "improve"])
    }
  }
  out <- rbind(out, as.data.frame(row, stringsAsFactors = FALSE))
}
out <- out[order(out$path), ]
write.csv(out, a[9], row.names = FALSE, quote = FALSE)
"""


def sklearn_rows(df, target, inputs, classify, criterion, depth, split, leaf):
    x = df[inputs].to_numpy(dtype=np.float64)
    y = df[target].to_numpy()
    kind = DecisionTreeClassifier if classify else DecisionTreeRegressor
    tree = kind(criterion=criterion, max_depth=depth, min_samples_split=split, min_samples_leaf=leaf,
                random_state=0).fit(x, y).tree_
    rows = []

    def walk(node, path):
        n = int(tree.n_node_samples[node])
        left, right = tree.children_left[node], tree.children_right[node]
        if left < 0:
            rows.append([path or "-", n, "", "", "", "", ""])
            return
        rows.append([path or "-", n, inputs[tree.feature[node]], int(tree.n_node_samples[left]),
                     int(tree.n_node_samples[right]), "", ""])
        walk(left, path + "L")
        walk(right, path + "R")

    walk(0, "")
    return sorted(rows)


def main():
    header = ["path", "n", "input", "left", "right", "surrogate", "agree"]
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "cart.R")
        with open(script, "w") as f:
            f.write(R_SCRIPT)
        for name, table, target, inputs, method, split, criterion, depth, ssize, lsize in CASES:
            src = os.path.join(DATA, table + ".csv")
            df = pd.read_csv(src).dropna(subset=[target] + inputs)
            out = os.path.join(OUT, f"cart_ref_{name}_rpart.csv")
            subprocess.run(["Rscript", script, src, target, ",".join(inputs), method, split or "-", str(depth),
                            str(ssize), str(lsize), out], check=True)
            rows = sklearn_rows(df, target, inputs, method == "class", criterion, depth, ssize, lsize)
            with open(os.path.join(OUT, f"cart_ref_{name}_sklearn.csv"), "w", newline="") as f:
                w = csv.writer(f, lineterminator="\n")
                w.writerow(header)
                w.writerows(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
