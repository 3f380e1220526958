#!/usr/bin/env python3
"""Forests and bagging beside scikit-learn on the cancer table (rows whose 0-based index is a
multiple of 3 validate, the rest train): 20 trees of depth at most 10, leaves of at least 5 rows, 5
inputs per split for the forest (all for bagging), Gini; five seeds.  The mean validation AUC and
the mean out-of-bag misclassification (SCORE without DATA=, its OUTFIT's OOB row) are within 0.01
of RandomForestClassifier's and BaggingClassifier's (mean AUC, mean 1 - oob_score_), made once by
tools/refdata/make_forest_ref.py 20 10 5 5 (and with 100 trees: a third argument 100 runs the
comparison of 100 trees, kept out of ctest)."""
import csv, os, subprocess, sys, tempfile

VEK, SRC = sys.argv[1], sys.argv[2]
TREES = int(sys.argv[3]) if len(sys.argv) > 3 else 20
REFERENCE = {20: {"forest": (0.987465, 0.058047), "bagging": (0.985192, 0.055937)},
             100: {"forest": (0.987765, 0.046966), "bagging": (0.987292, 0.042744)}}[TREES]
failures = []


def auc(y, p):
    """The area under the ROC curve: the share of (event, non-event) pairs ordered right, ties half."""
    pos = [s for t, s in zip(y, p) if t == 1]
    neg = [s for t, s in zip(y, p) if t == 0]
    wins = sum((a > b) + 0.5 * (a == b) for a in pos for b in neg)
    return wins / (len(pos) * len(neg))


rows = list(csv.reader(open(os.path.join(SRC, "examples", "data", "cancer.csv"))))
header, body = rows[0], rows[1:]
inputs = " ".join(header[1:])
with tempfile.TemporaryDirectory() as tmp:
    for name, part in (("tr", [r for i, r in enumerate(body) if i % 3 != 0]),
                       ("va", [r for i, r in enumerate(body) if i % 3 == 0])):
        with open(os.path.join(tmp, name + ".csv"), "w", newline="") as f:
            csv.writer(f).writerows([header] + part)
    for kind, proc in (("forest", "forest ninputs=5"), ("bagging", "sylva proc=bagging")):
        aucs, oobs = [], []
        for seed in range(1, 6):
            prog = (f"libname t '{tmp}';\nproc {proc} data=t.tr maxtrees={TREES} maxdepth=10 leafsize=5 seed={seed} "
                    f"criterion=gini;\n target diagnosis / level=binary;\n input {inputs} / level=interval;\n"
                    " score out=t.oob outfit=t.fit;\n score data=t.va out=t.vs;\nrun;\nquit;\n")
            p = subprocess.run([VEK], input=prog, capture_output=True, text=True)
            if p.returncode != 0:
                failures.append(f"{kind} seed {seed}: {p.stderr[-1500:]}")
                continue
            vs = list(csv.DictReader(open(os.path.join(tmp, "vs.csv"))))
            aucs.append(auc([int(float(r["diagnosis"])) for r in vs], [float(r["P_diagnosis1"]) for r in vs]))
            fit = {r["_DATA_"]: r for r in csv.DictReader(open(os.path.join(tmp, "fit.csv")))}
            oobs.append(float(fit["OOB"]["_MISC_"]))
        if len(aucs) != 5:
            continue
        a, o = sum(aucs) / 5, sum(oobs) / 5
        ra, ro = REFERENCE[kind]
        print(f"{kind}: validation AUC {a:.6f} (scikit-learn {ra:.6f}), out-of-bag misclassification {o:.6f} "
              f"(scikit-learn {ro:.6f})")
        if abs(a - ra) > 0.01:
            failures.append(f"{kind}: mean validation AUC {a} against {ra}")
        if abs(o - ro) > 0.01:
            failures.append(f"{kind}: mean out-of-bag misclassification {o} against {ro}")
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
