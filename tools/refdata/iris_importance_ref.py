"""Fit of the saved iris tree (kel/store/testdata/iris.csv) on examples/data/iris.csv with the whole
model and with one input made unusable, computed from the tree's rules and leaf class counts.

Rules: petal_width < 0.8 -> leaf A (50 setosa); else petal_width < 1.75 -> (petal_length < 4.95 ->
leaf B (47 versicolor, 1 virginica), else leaf C (2, 4)); else leaf D (1, 45).  An unusable input
sends a row down each branch of its rules in the shares of the table's values of that input within
the node's range of it (the whole range at the root, petal_width >= 0.8 below it).
Prints misclassification and sum of squared errors (over the three posteriors) for the whole model,
without petal_width, without petal_length and without both.  Used by syl/front/sylgimp_test.cpp.
"""
import csv
import os

HERE = os.path.dirname(os.path.abspath(__file__))
rows = list(csv.DictReader(open(os.path.join(HERE, "../../examples/data/iris.csv"))))
CLASSES = ["setosa", "versicolor", "virginica"]
A, B, C, D = (1, 0, 0), (0, 47 / 48, 1 / 48), (0, 1 / 3, 2 / 3), (0, 1 / 46, 45 / 46)
pw = [float(x["petal_width"]) for x in rows]
pl = [float(x["petal_length"]) for x in rows]
root_left = sum(v < 0.8 for v in pw) / len(pw)
rest = [v for v in pw if v >= 0.8]
inner_left = sum(v < 1.75 for v in rest) / len(rest)
pl_left = sum(v < 4.95 for v in pl) / len(pl)


def mix(parts):
    return [sum(w * p[k] for w, p in parts) for k in range(3)]


def whole(w, l):
    return A if w < 0.8 else (B if l < 4.95 else C) if w < 1.75 else D


def no_width(w, l):
    inner = mix([(inner_left, B if l < 4.95 else C), (1 - inner_left, D)])
    return mix([(root_left, A), (1 - root_left, inner)])


def no_length(w, l):
    return A if w < 0.8 else mix([(pl_left, B), (1 - pl_left, C)]) if w < 1.75 else D


def no_both(w, l):
    inner = mix([(inner_left, mix([(pl_left, B), (1 - pl_left, C)])), (1 - inner_left, D)])
    return mix([(root_left, A), (1 - root_left, inner)])


for name, f in [("whole", whole), ("petal_width", no_width), ("petal_length", no_length), ("both", no_both)]:
    mis = sse = 0.0
    for x, w, l in zip(rows, pw, pl):
        p = f(w, l)
        y = [1.0 if x["species"] == c else 0.0 for c in CLASSES]
        mis += CLASSES[max(range(3), key=lambda k: p[k])] != x["species"]
        sse += sum((y[k] - p[k]) ** 2 for k in range(3))
    print(name, repr(mis / len(rows)), repr(sse))
