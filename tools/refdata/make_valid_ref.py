#!/usr/bin/python3
"""Reference validation figures of the nodes of a one-split tree, from pandas.

The training table has x = 1..10 with class y = (x > 7) and an interval target v that is 1 or 2
up to x = 7 and x + 13 above, so a tree of
depth 1 splits at x between 7 and 8 with training shares 0.7 and 0.3.  The validation table's rows are sent by that
rule (the training table has no missing values, so the rule sends a missing x down its larger
branch, the left one; the SHARED figures are those of a rule that shares it by the training
shares); each node's validation weight, class weights or mean, slot 1 (the mean over its rows of
sum_j (d_j - p_j)^2 with the training proportions p, interval: (v - training mean)^2, times the
node's share of the validation weight), slot 3 (the misclassified share) and the root's slot 0 (the
drop of slot 1 from the root to its children, at least 0) are computed here.  A row whose frequency
is 0 or missing is not used (with FREQ); without FREQ every row with a target weighs 1.

Run: /usr/bin/python3 tools/refdata/make_valid_ref.py   (writes kel/assess/testdata/valid_*)
"""
import os

import numpy as np
import pandas as pd

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kel", "assess", "testdata")

train = pd.DataFrame({"x": np.arange(1, 11, dtype=float)})
train["y"] = (train.x > 7).astype(int)
train["v"] = np.where(train.x <= 7, 1 + train.x % 2, 13 + train.x)
train["f"] = 1.0
valid = pd.DataFrame({
    "x": [2, 3, 6, 8, 9, np.nan, 5, 4, 7, 10],
    "y": [0, 1, 0, 1, 0, 1, 0, 1, 1, 1],
    "v": [1.5, 2.0, 4.0, 9.0, 7.0, 5.0, 3.0, 2.0, 6.5, 12.0],
    "f": [1, 2, 1, 1, 3, 2, 0, np.nan, 0.5, 1],
})
train.to_csv(os.path.join(HERE, "valid_tr.csv"), index=False)
# Nothing usable: every frequency is 0 or missing.
valid.assign(f=[0, np.nan] * 5).to_csv(os.path.join(HERE, "valid_none.csv"), index=False, na_rep="")
# No row reaches node 3.
valid[valid.x <= 7].to_csv(os.path.join(HERE, "valid_left.csv"), index=False, na_rep="")
valid.to_csv(os.path.join(HERE, "valid_va.csv"), index=False, na_rep="")

LEFT = train.x <= 7
SHARE = 1.0  # the part of a missing x that goes left (set per figure set below)


def node_rows(d, node):
    """The rows reaching a node with their fraction of weight."""
    if node == 1:
        return d.assign(phi=1.0)
    miss = d.x.isna()
    if node == 2:
        return pd.concat([d[~miss & (d.x <= 7)].assign(phi=1.0), d[miss].assign(phi=SHARE)])
    return pd.concat([d[~miss & (d.x > 7)].assign(phi=1.0), d[miss].assign(phi=1 - SHARE)])


def train_rows(node):
    return train if node == 1 else train[LEFT] if node == 2 else train[~LEFT]


def figures(use_freq, share=1.0):
    global SHARE
    SHARE = share
    d = valid.copy()
    if use_freq:
        d = d[d.f.notna() & (d.f > 1.053671212772351e-08)]
        d["h"] = d.f
    else:
        d["h"] = 1.0
    total = d.h.sum()
    out = {}
    for node in (1, 2, 3):
        r = node_rows(d, node)
        w = r.h * r.phi
        t = train_rows(node)
        p = np.array([(t.y == 0).mean(), (t.y == 1).mean()])
        cw = np.array([w[r.y == 0].sum(), w[r.y == 1].sum()])
        share = w.sum() / total
        sq = ((np.eye(2)[r.y.values] - p) ** 2).sum(axis=1)
        pred = int(np.argmax(p))
        out[node] = dict(
            weight=w.sum(), c0=cw[0], c1=cw[1],
            class_slot1=(w * sq).sum() / w.sum() * share,
            class_slot3=(1 - cw[pred] / cw.sum()) * share,
            mean=(w * r.v).sum() / w.sum(),
            interval_slot1=(w * (r.v - t.v.mean()) ** 2).sum() / total,
        )
    for kind in ("class", "interval"):
        s = kind + "_slot1"
        out[1][kind + "_slot0"] = max(0.0, out[1][s] - out[2][s] - out[3][s])
    return out


with open(os.path.join(HERE, "valid_ref.h"), "w") as h:
    h.write("// Written by tools/refdata/make_valid_ref.py: validation figures of the nodes 1 (root), 2, 3.\n")
    h.write("#pragma once\n\nnamespace validref {\n\nstruct Node {\n")
    keys = ["weight", "c0", "c1", "class_slot1", "class_slot3", "mean", "interval_slot1", "class_slot0",
            "interval_slot0"]
    for k in keys:
        h.write(f"  double {k};\n")
    h.write("};\n\n")
    # SHARED: the rule shares a missing x between its branches by their training shares 0.7, 0.3.
    for use_freq, share, name in ((True, 1.0, "WITH_FREQ"), (False, 1.0, "WITHOUT_FREQ"),
                                  (True, float(LEFT.mean()), "SHARED")):
        f = figures(use_freq, share)
        h.write(f"constexpr Node {name}[3] = {{\n")
        for node in (1, 2, 3):
            vals = ", ".join(repr(float(f[node].get(k, 0.0))) for k in keys)
            h.write(f"    {{{vals}}},\n")
        h.write("};\n")
    h.write("\n}  // namespace validref\n")
