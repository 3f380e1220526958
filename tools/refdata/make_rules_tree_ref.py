#!/usr/bin/python3
"""Writes the reference trees of the node-library tests: classification trees fitted to the iris
table (depth 3) and to the breast cancer table bundled with sklearn (depth 5), their nodes and every
row with the leaf the fitted tree sends it to.

Run from the top of the source tree with Debian's python3-sklearn:
    /usr/bin/python3 tools/refdata/make_rules_tree_ref.py
The outputs are committed; the tests only read them.

nodes: id,feature,threshold,left,right   (feature -1 and children -1 on a leaf; ids are the fitted
       tree's own, 0 the root; a row goes left when its value is <= threshold)
rows:  the inputs, leaf
The inputs are written as the single-precision values the fit compared, so reading them back with
strtod gives exactly the numbers the fitted tree routed."""
import csv
import numpy as np
from sklearn.datasets import load_breast_cancer
from sklearn.tree import DecisionTreeClassifier

OUT = "kel/rules/testdata"


def write(stem, X, y, depth):
    clf = DecisionTreeClassifier(max_depth=depth, random_state=0).fit(X, y)
    t = clf.tree_
    leaves = clf.apply(X)
    with open(f"{OUT}/{stem}_nodes.csv", "w") as f:
        f.write("id,feature,threshold,left,right\n")
        for i in range(t.node_count):
            leaf = t.children_left[i] == -1
            f.write("%d,%d,%s,%d,%d\n" % (i, -1 if leaf else t.feature[i],
                                          "0" if leaf else repr(float(t.threshold[i])),
                                          t.children_left[i], t.children_right[i]))
    with open(f"{OUT}/{stem}_rows.csv", "w") as f:
        f.write(",".join("x%d" % j for j in range(X.shape[1])) + ",leaf\n")
        for x, leaf in zip(X, leaves):
            f.write(",".join(repr(float(v)) for v in x) + ",%d\n" % leaf)


with open("examples/data/iris.csv") as f:
    rows = list(csv.DictReader(f))
names = ["sepal_length", "sepal_width", "petal_length", "petal_width"]
X = np.array([[float(r[n]) for n in names] for r in rows], dtype=np.float32)
write("iris_tree", X, np.array([r["species"] for r in rows]), 3)

cancer = load_breast_cancer()
write("cancer_tree", cancer.data.astype(np.float32), cancer.target, 5)
