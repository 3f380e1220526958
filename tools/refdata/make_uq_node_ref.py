"""Per-node figures of two trees imposed by hand through the tree library (uq/uq02query_test.cpp),
computed from the rows of each node with pandas: the node's row count, the class shares of iris and
the mean and population variance of the diabetes target.

    /usr/bin/python3 tools/refdata/make_uq_node_ref.py   (Debian python3-pandas)
"""
import os

import pandas as pd

DATA = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "data")


def show(label, frame, column, numeric):
    if numeric:
        y = frame[column]
        print(f"{label}: n={len(frame)} mean={y.mean()!r} var={y.var(ddof=0)!r}")
    else:
        shares = frame[column].value_counts(normalize=True).to_dict()
        print(f"{label}: n={len(frame)} " + " ".join(f"{k}={v!r}" for k, v in sorted(shares.items())))


iris = pd.read_csv(os.path.join(DATA, "iris.csv"))
# 1 -> 2 (petal_length < 2.45), 3; 3 -> 4 (petal_width < 1.75), 5
n3 = iris[iris.petal_length >= 2.45]
for label, part in [("iris 1", iris), ("iris 2", iris[iris.petal_length < 2.45]), ("iris 3", n3),
                    ("iris 4", n3[n3.petal_width < 1.75]), ("iris 5", n3[n3.petal_width >= 1.75])]:
    show(label, part, "species", False)

dia = pd.read_csv(os.path.join(DATA, "diabetes.csv"))
# 1 -> 2 (bmi < 27), 3; 2 -> 4 (s5 < 4.6), 5
n2 = dia[dia.bmi < 27]
for label, part in [("diabetes 1", dia), ("diabetes 2", n2), ("diabetes 3", dia[dia.bmi >= 27]),
                    ("diabetes 4", n2[n2.s5 < 4.6]), ("diabetes 5", n2[n2.s5 >= 4.6])]:
    show(label, part, "progression", True)
