#!/usr/bin/python3
"""The breast-cancer table split in halves (rows 1-284 for training, 285-569 for validation) and the
misclassification of scikit-learn's tree grown on the first half under the settings of the OUTSEQ
case (ENTROPY, leaf size 10, split size 30, depth 6, two-way splits on every distinct value):
the training and validation misclassification rates of the whole tree and its leaf count.

Run: /usr/bin/python3 tools/refdata/make_cancer_halves_ref.py   (writes kel/assess/testdata/cancer_*)
"""
import os

import numpy as np
import pandas as pd
from sklearn.tree import DecisionTreeClassifier

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "kel", "assess", "testdata")
d = pd.read_csv(os.path.join(HERE, "..", "..", "examples", "data", "cancer.csv"))
tr, va = d.iloc[:284], d.iloc[284:]
tr.to_csv(os.path.join(OUT, "cancer_tr.csv"), index=False)
va.to_csv(os.path.join(OUT, "cancer_va.csv"), index=False)
x = [c for c in d.columns if c != "diagnosis"]
t = DecisionTreeClassifier(criterion="entropy", min_samples_leaf=10, min_samples_split=30, max_depth=6,
                           random_state=0).fit(tr[x], tr.diagnosis)
misc_tr = float((t.predict(tr[x]) != tr.diagnosis).mean())
misc_va = float((t.predict(va[x]) != va.diagnosis).mean())
with open(os.path.join(OUT, "cancer_ref.h"), "w") as h:
    h.write("// Written by tools/refdata/make_cancer_halves_ref.py: scikit-learn's tree on the first half of\n")
    h.write("// the cancer table, its leaves and its misclassification rates on both halves.\n")
    h.write("#pragma once\n\nnamespace cancerref {\n\n")
    h.write(f"constexpr int LEAVES = {t.get_n_leaves()};\n")
    h.write(f"constexpr double TRAIN_MISC = {misc_tr!r};\n")
    h.write(f"constexpr double VALID_MISC = {misc_va!r};\n")
    h.write("\n}  // namespace cancerref\n")
