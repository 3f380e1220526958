#!/usr/bin/python3
"""Peer check of scoring: vek grows a tree, scores the table with SCORE OUT=, and the scored
columns are compared with scikit-learn and R's rpart trees grown under the same settings (two-way
splits on every distinct value, no surrogates), which are the same tree node for node:

  cancer and iris, GINI, leaf size 5, split size 10, SUBTREE=LARGEST; depth 3 for scikit-learn
  (DecisionTreeClassifier(criterion="gini", min_samples_leaf=5, min_samples_split=10,
  max_depth=3)), depth 2 for rpart (split="gini", minbucket=5, minsplit=10, maxdepth=2, cp=0,
  xval=0, maxcompete=0, maxsurrogate=0): at those depths each grows vek's tree.

Checked per row: P_ = predict_proba to 1e-12 (and rpart's predict(type="prob")); the rows of each
_LEAF_ are the rows of one leaf of sklearn's apply; I_ = predict (upper-cased: the formatted level) but where the two largest
probabilities are within 2^-15; and the AUC of P_ (cancer) equals roc_auc_score of rpart's
probabilities.  The rows scored are the training rows (their values route alike under every
cut between the same two observed values).

Run: /usr/bin/python3 tools/refdata/score_peer_check.py build/host/vek
Exit 0 agreement, 1 a difference, 77 when scikit-learn or R with rpart is missing.
"""
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import pandas as pd
    from sklearn.metrics import roc_auc_score
    from sklearn.tree import DecisionTreeClassifier
except ImportError:
    print("skipped: scikit-learn is not available")
    sys.exit(77)

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DATA = os.path.join(ROOT, "examples", "data")
CASES = [
    # name, target, vek criterion, sklearn criterion, rpart split, leaf size, split size, depth,
    # peers: depths at which the peer grows the same tree node for node
    ("cancer", "diagnosis", "binary", "GINI", "gini", "gini", 5, 10, 3, "sklearn"),
    ("cancer", "diagnosis", "binary", "GINI", "gini", "gini", 5, 10, 2, "rpart"),
    ("iris", "species", "nominal", "GINI", "gini", "gini", 5, 10, 3, "sklearn"),
    ("iris", "species", "nominal", "GINI", "gini", "gini", 5, 10, 2, "rpart"),
]


def rpart_probs(table, target, split, leaf, minsplit, depth, out):
    script = f"""
suppressMessages(library(rpart))
d <- read.csv("{os.path.join(DATA, table + '.csv')}")
d${target} <- factor(d${target})
f <- rpart({target} ~ ., data = d, method = "class", parms = list(split = "{split}"),
           control = rpart.control(minbucket = {leaf}, minsplit = {minsplit}, maxdepth = {depth},
                                   cp = 0, xval = 0, maxcompete = 0, maxsurrogate = 0))
p <- predict(f, d, type = "prob")
write.csv(p, "{out}", row.names = FALSE)
"""
    r = subprocess.run(["Rscript", "-e", script], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    return pd.read_csv(out)


def main():
    vek = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for name, target, level, crit, skcrit, rsplit, leaf, minsplit, depth, peer in CASES:
            d = pd.read_csv(os.path.join(DATA, name + ".csv"))
            inputs = [c for c in d.columns if c != target]
            prog = os.path.join(work, name + peer + ".vek")
            with open(prog, "w") as f:
                f.write(f"""libname ex '{DATA}';
libname out '{work}';
proc kel data=ex.{name} criterion={crit.lower()} maxbranch=2 nsurrs=0 leafsize={leaf}
         splitsize={minsplit} maxdepth={depth} discrete=10000 maxatoms=10000 subtree=largest;
   target {target} / level={level};
   input {' '.join(inputs)} / level=interval;
   score out=out.{name}_s;
run;
""")
            r = subprocess.run([vek, prog], capture_output=True, text=True)
            if r.returncode != 0:
                failures.append(f"{name}: vek ended with {r.returncode}\n{r.stderr}")
                continue
            s = pd.read_csv(os.path.join(work, name + "_s.csv"), keep_default_na=False)
            X, y = d[inputs].to_numpy(), d[target].astype(str).to_numpy()
            t = DecisionTreeClassifier(criterion=skcrit, min_samples_leaf=leaf, min_samples_split=minsplit,
                                       max_depth=depth, random_state=0).fit(X, y)
            proba = t.predict_proba(X)
            classes = [str(c) for c in t.classes_]
            got = np.column_stack([s[f"P_{target}{c}"].astype(float) for c in classes])
            err = np.abs(got - proba).max()
            if peer == "sklearn" and err > 1e-12:
                failures.append(f"{name}: P_ differs from predict_proba by {err}")
            # The leaves: the same partition of the rows.
            pairs = set(zip(s["_LEAF_"].astype(int), t.apply(X)))
            if peer != "sklearn":
                pass
            elif len(pairs) != len(set(p[0] for p in pairs)) or len(pairs) != len(set(p[1] for p in pairs)):
                failures.append(f"{name}: the leaves of _LEAF_ are not those of apply")
            if peer == "sklearn" and len(set(s["_LEAF_"])) != t.get_n_leaves():
                failures.append(f"{name}: {len(set(s['_LEAF_']))} leaves, sklearn {t.get_n_leaves()}")
            srt = np.sort(proba, axis=1)
            clear = (srt[:, -1] - srt[:, -2]) > 2 ** -15
            into = s[f"I_{target}"].astype(str).to_numpy()
            # I_ holds the formatted level: a class text upper-cased (U_ keeps the raw text).
            pred = np.char.upper(t.predict(X).astype(str))
            bad = int(np.sum(clear & (into != pred)))
            if peer == "sklearn" and bad:
                failures.append(f"{name}: I_ differs from predict in {bad} rows")
            if peer == "sklearn":
                print(f"{name} depth {depth}: {len(s)} rows, {len(set(s['_LEAF_']))} leaves, P_ against predict_proba {err:.3g}")
                continue
            rp = rpart_probs(name, target, rsplit, leaf, minsplit, depth, os.path.join(work, name + "_r.csv"))
            if rp is None:
                print("skipped: R with rpart is not available")
                sys.exit(77)
            rcols = [c for c in rp.columns]
            rnum = np.column_stack([rp[c] for c in rcols])
            vcols = np.column_stack([s[f"P_{target}{c.lstrip('X')}"].astype(float) for c in rcols])
            err = np.abs(rnum - vcols).max()
            if err > 1e-12:
                failures.append(f"{name}: P_ differs from rpart's predict by {err}")
            if len(classes) == 2:
                event = classes[1]
                truth = (y == event).astype(int)
                auc_vek = roc_auc_score(truth, s[f"P_{target}{event}"].astype(float))
                auc_r = roc_auc_score(truth, rp[[c for c in rcols if c.lstrip('X') == event][0]])
                if abs(auc_vek - auc_r) > 1e-12:
                    failures.append(f"{name}: AUC {auc_vek} against rpart's {auc_r}")
                print(f"{name}: AUC {auc_vek:.12f} (rpart {auc_r:.12f})")
            print(f"{name} depth {depth}: {len(s)} rows, {len(set(s['_LEAF_']))} leaves, P_ against rpart {err:.3g}")
    for f in failures:
        print("FAILED", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
