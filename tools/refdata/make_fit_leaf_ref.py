#!/usr/bin/python3
"""Reference fit statistics of a one-split tree's leaves, from pandas.

The training table has x = 1..12 with a class y that is mostly 0 up to x = 6 and mostly 1 above,
and an interval v near 2 up to x = 6 and near 10 above, so a tree of depth 1 splits x between 6
and 7.  Each leaf predicts its training class proportions (class) or its training mean (interval).
The fit statistics of the tree on its training rows and on the validation rows that the rule sends
to each leaf (a missing x goes down the larger branch, the left one) are computed here row by row:
NOBS (sum of frequencies), SUMW (class: times the number of classes), MISC (share of rows whose
leaf's predicted class differs), MAX (largest absolute error), SSE, ASE = SSE / DIV, RASE, DIV
(class: k N; interval: N), DFT (class: (k - 1) N; interval: N).  With FREQ a row weighs its
frequency (rows with a frequency of 0 or missing are not used); without FREQ every row weighs 1.

The root rule's branch statistics for a binary target come from the table of class counts by
branch (frequencies with FREQ): per branch the weight of evidence ln(D / C) with C and D the
branch's shares of the event and non-event counts, the information value sum (D - C) ln(D / C),
the average of the weights of evidence weighted by the branches' counts, and the Gini coefficient
100 (1 - sum events_b (nonevents_b + 2 nonevents before b) / (E F)) of the branches ranked by their
event rate; for either event class.

Run: /usr/bin/python3 tools/refdata/make_fit_leaf_ref.py   (writes kel/assess/testdata/fit_*)
"""
import os

import numpy as np
import pandas as pd

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kel", "assess", "testdata")

train = pd.DataFrame({
    "x": np.arange(1, 13, dtype=float),
    "y": [0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1],
    "v": [1, 3, 2, 2, 1, 3, 9, 11, 10, 12, 8, 10],
    "f": [1, 2, 1, 1, 3, 1, 2, 1, 1, 2, 1, 1],
})
valid = pd.DataFrame({
    "x": [2, 3, 6, 8, 9, np.nan, 5, 4, 7, 10, 12, 1],
    "y": [0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0],
    "v": [1.5, 2.0, 4.0, 9.0, 7.0, 5.0, 3.0, 2.0, 6.5, 12.0, 10.0, 0.5],
    "f": [1, 2, 1, 1, 3, 2, 0, np.nan, 0.5, 1, 2, 1],
})
train.to_csv(os.path.join(HERE, "fit_tr.csv"), index=False)
valid.to_csv(os.path.join(HERE, "fit_va.csv"), index=False, na_rep="")
SPLIT = 6.5
K = 2


def used(d, use_freq):
    if use_freq:
        d = d[d.f.notna() & (d.f > 1.053671212772351e-08)].copy()
        d["h"] = d.f
    else:
        d = d.copy()
        d["h"] = 1.0
    d["leaf"] = np.where(d.x.isna() | (d.x <= SPLIT), 0, 1)
    return d


def stats(rows, model, kind):
    """Fit statistics of rows scored by the leaf model."""
    h = rows.h.values
    n = h.sum()
    if kind == "class":
        p = np.array([model[l] for l in rows.leaf])          # leaf proportions of each row
        d = np.eye(K)[rows.y.values]
        err = np.abs(d - p)                                   # |delta - p| per class
        sse = (h * ((d - p) ** 2).sum(axis=1)).sum()
        pred = p.argmax(axis=1)
        misc = h[pred != rows.y.values].sum() / n
        return dict(nobs=n, sumw=K * n, misc=misc, max=err.max(), sse=sse, ase=sse / (K * n),
                    rase=np.sqrt(sse / (K * n)), div=K * n, dft=(K - 1) * n)
    m = np.array([model[l] for l in rows.leaf])
    r = rows.v.values - m
    sse = (h * r ** 2).sum()
    return dict(nobs=n, sumw=n, misc=0.0, max=np.abs(r).max(), sse=sse, ase=sse / n, rase=np.sqrt(sse / n),
                div=n, dft=n)


KEYS = ["nobs", "sumw", "misc", "max", "sse", "ase", "rase", "div", "dft"]
with open(os.path.join(HERE, "fit_ref.h"), "w") as out:
    out.write("// Written by tools/refdata/make_fit_leaf_ref.py: fit statistics of a one-split tree.\n")
    out.write("#pragma once\n\nnamespace fitref {\n\nstruct Fit {\n")
    for k in KEYS:
        out.write(f"  double {k};\n")
    out.write("};\n\n// Training, then validation; and the leaf predictions (class: proportion of class 1).\n")
    for kind in ("class", "interval"):
        for use_freq in (True, False):
            t = used(train, use_freq)
            model = {}
            for leaf in (0, 1):
                r = t[t.leaf == leaf]
                if kind == "class":
                    q = np.array([r.h[r.y == 0].sum(), r.h[r.y == 1].sum()]) / r.h.sum()
                    model[leaf] = q
                else:
                    model[leaf] = (r.h * r.v).sum() / r.h.sum()
            v = used(valid, use_freq)
            name = f"{kind.upper()}_{'FREQ' if use_freq else 'NOFREQ'}"
            out.write(f"constexpr Fit {name}[2] = {{\n")
            for s in (stats(t, model, kind), stats(v, model, kind)):
                out.write("    {" + ", ".join(repr(float(s[k])) for k in KEYS) + "},\n")
            out.write("};\n")
            pred = [model[l][1] if kind == "class" else model[l] for l in (0, 1)]
            out.write(f"constexpr double {name}_LEAF[2] = {{{pred[0]!r}, {pred[1]!r}}};\n")
    out.write("\n// The root rule's class counts (class 0 by branch, then class 1) and, per event class 0 and 1,\n")
    out.write("// the weights of evidence of its two branches, the information value, Gini and average.\n")
    out.write("struct Woe {\n  double woe[2], iv, gini, average;\n};\n")
    for use_freq in (True, False):
        t = used(train, use_freq)
        a = np.array([[t.h[(t.leaf == b) & (t.y == c)].sum() for b in (0, 1)] for c in (0, 1)])
        name = "FREQ" if use_freq else "NOFREQ"
        out.write(f"constexpr double COUNTS_{name}[4] = {{{', '.join(repr(float(v)) for v in a.ravel())}}};\n")
        out.write(f"constexpr Woe WOE_{name}[2] = {{\n")
        for event in (0, 1):
            ev, ne = a[event], a[1 - event]
            c, d = ev / ev.sum(), ne / ne.sum()
            w = np.log(d / c)
            iv = ((d - c) * w).sum()
            tot = ev + ne
            avg = (tot * w).sum() / tot.sum()
            order = np.argsort(-(ev / tot), kind="stable")
            before, acc = 0.0, 0.0
            for b in order:
                acc += ev[b] * (ne[b] + 2 * before)
                before += ne[b]
            gini = 100 * (1 - acc / (ev.sum() * ne.sum()))
            out.write(f"    {{{{{w[0]!r}, {w[1]!r}}}, {iv!r}, {gini!r}, {avg!r}}},\n")
        out.write("};\n")
    out.write("\n}  // namespace fitref\n")
