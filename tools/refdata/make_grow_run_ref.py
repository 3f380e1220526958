#!/usr/bin/python3
"""Reference trees for the whole-run growing tests, computed with pandas, scikit-learn and SciPy.

A table of 80 rows (three interval inputs x1..x3 with few distinct values, a nominal target c with
levels A, B, C, an interval target t, a frequency f and a constant k) is written to
kel/grow/testdata/grow_stats.csv.  For each variant (class target with GINI, interval target with
VARIANCE; each without and with the frequency) the script grows the tree itself: every node in
breadth-first order (the identifiers the growing driver hands out), an exhaustive search of the
two-way cuts of every input, depth 3.  The data are chosen so that every split is determined: the
best cut beats every other cut by a clear margin, and scikit-learn's tree with the same settings
has the same nodes.  For every node the header gives its parent, depth, split input and the range
the cut must lie in, N (sum of f), W, the class weights, the weighted mean and variance (divisor
W) of t, and the posteriors under equal and under explicit priors.

It also gives the root's best two-way split under the chi-square criterion with its statistic
and -log10 p-value (scipy.stats.chi2_contingency without correction), and the best split under the
F criterion with its F statistic and -log10 p-value (scipy.stats.f_oneway on the rows repeated by
their frequency), each also under the Kass adjustment.

Run: /usr/bin/python3 tools/refdata/make_grow_run_ref.py > kel/grow/testdata/kelgrow_stats_ref.h
"""
import math
import os
import sys

import numpy as np
import pandas as pd
from scipy import stats
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

HERE = os.path.dirname(os.path.abspath(__file__))
CSV = os.path.join(HERE, "..", "..", "kel", "grow", "testdata", "grow_stats.csv")
INPUTS = ["x1", "x2", "x3"]
CLASSES = ["A", "B", "C"]
DEPTH = 3
EXPLICIT = {"A": 0.5, "B": 0.3, "C": 0.2}
MARGIN = 1e-6  # relative lead of the best cut over every other cut


def make_table(seed):
    rng = np.random.default_rng(seed)
    n = 80
    x1 = rng.integers(1, 21, n)
    x2 = rng.integers(1, 17, n)
    x3 = rng.integers(1, 13, n)
    score = x1 + 0.6 * x2 + rng.normal(0, 3, n)
    c = np.where(score < 11, "A", np.where(score < 19, "B", "C"))
    flip = rng.uniform(0, 1, n) < 0.25
    c = np.where(flip, rng.choice(CLASSES, n), c)
    t = np.round(1.5 * x1 - 0.8 * x2 + 0.3 * x3 + rng.normal(0, 2, n), 2)
    f = rng.integers(1, 5, n)
    return pd.DataFrame({"x1": x1, "x2": x2, "x3": x3, "c": c, "t": t, "f": f})


def worth(d, kind, wcol):
    w = d[wcol].to_numpy(float)
    if kind == "class":
        tot = np.array([w[d.c.to_numpy() == k].sum() for k in CLASSES])
        W = tot.sum()
        return W * (1 - ((tot / W) ** 2).sum())  # weighted Gini impurity
    y = d.t.to_numpy(float)
    m = (w * y).sum() / w.sum()
    return (w * (y - m) ** 2).sum()  # weighted sum of squares


def candidates(d, kind, wcol, score=None):
    """Every two-way cut of every input: (worth, input, lo, hi, left row labels)."""
    base = worth(d, kind, wcol)
    out = []
    for x in INPUTS:
        values = np.sort(d[x].unique())
        for lo, hi in zip(values[:-1], values[1:]):
            left, right = d[d[x] <= lo], d[d[x] > lo]
            gain = score(left, right) if score else base - worth(left, kind, wcol) - worth(right, kind, wcol)
            out.append((gain, x, float(lo), float(hi), frozenset(left.index)))
    out.sort(key=lambda c: -c[0])
    return out


def determined(cands):
    best = cands[0]
    if best[0] <= 0:
        return False
    return all(best[0] - c[0] > MARGIN * best[0] for c in cands[1:])


def grow(df, kind, wcol):
    """Nodes in the driver's order; None when some split is not determined."""
    nodes = [{"id": 1, "parent": 0, "depth": 0, "rows": df}]
    i = 0
    while i < len(nodes):
        nd = nodes[i]
        i += 1
        d = nd["rows"]
        nd["split"] = None
        if nd["depth"] >= DEPTH or len(d) < 2:
            continue
        cands = candidates(d, kind, wcol)
        if not cands:
            continue
        if not determined(cands):
            return None
        _, x, lo, hi, left = cands[0]
        nd["split"] = (x, lo, hi)
        first = len(nodes) + 1
        nd["first"] = first
        nodes.append({"id": first, "parent": nd["id"], "depth": nd["depth"] + 1, "rows": d.loc[sorted(left)]})
        nodes.append({"id": first + 1, "parent": nd["id"], "depth": nd["depth"] + 1,
                      "rows": d.loc[sorted(set(d.index) - left)]})
    return nodes


def sklearn_nodes(df, kind, wcol):
    X = df[INPUTS].to_numpy(float)
    if kind == "class":
        m = DecisionTreeClassifier(criterion="gini", max_depth=DEPTH, random_state=0)
        m.fit(X, df.c, sample_weight=df[wcol].to_numpy(float))
    else:
        m = DecisionTreeRegressor(criterion="squared_error", max_depth=DEPTH, random_state=0)
        m.fit(X, df.t, sample_weight=df[wcol].to_numpy(float))
    paths = m.decision_path(X).toarray()
    return {frozenset(df.index[paths[:, j] > 0]) for j in range(paths.shape[1])}


def figures(nodes, kind):
    root = nodes[0]["rows"]
    root_w = root.fw.sum()
    root_cls = root.groupby("c").fw.sum().reindex(CLASSES, fill_value=0.0)
    eq = {k: 1.0 / 3 for k in CLASSES}
    rows = []
    for nd in nodes:
        d = nd["rows"]
        W = d.fw.sum()
        cls = d.groupby("c").fw.sum().reindex(CLASSES, fill_value=0.0)
        mean = (d.fw * d.t).sum() / W
        var = (d.fw * (d.t - mean) ** 2).sum() / W
        post = {}
        for name, pri in (("eq", eq), ("ex", EXPLICIT)):
            adj = np.array([cls[k] * pri[k] / root_cls[k] for k in CLASSES])
            post[name] = adj / adj.sum()
        sp = nd["split"]
        rows.append(dict(id=nd["id"], parent=nd["parent"], depth=nd["depth"], first=nd.get("first", -1),
                         input=INPUTS.index(sp[0]) + 1 if sp else 0, lo=sp[1] if sp else 0.0,
                         hi=sp[2] if sp else 0.0, w=W, cls=list(cls.values), mean=mean, var=var,
                         eq=list(post["eq"]), ex=list(post["ex"]), nfreq=float(d.n_obs.sum())))
    return rows


def r(v):
    return repr(float(v))


def main():
    seed = 1
    while True:
        df = make_table(seed)
        trees = {}
        ok = True
        for kind in ("class", "interval"):
            for freq in (False, True):
                d = df.copy()
                d["fw"] = d.f.astype(float) if freq else 1.0
                d["n_obs"] = d.f.astype(float) if freq else 1.0
                nodes = grow(d, kind, "fw")
                if nodes is None or sum(1 for n in nodes if n["split"]) < 5:
                    ok = False
                    break
                mine = {frozenset(n["rows"].index) for n in nodes}
                if mine != sklearn_nodes(d, kind, "fw"):
                    ok = False
                    break
                trees[(kind, freq)] = (d, nodes)
            if not ok:
                break
        if ok:
            break
        seed += 1
    df["k"] = 1  # a constant input: no split
    df.to_csv(CSV, index=False)

    print("// Generated by tools/refdata/make_grow_run_ref.py (pandas, scikit-learn, SciPy); do not edit.")
    print(f"// Table: kel/grow/testdata/grow_stats.csv (seed {seed}).")
    print("#pragma once")
    print("namespace growrunref {")
    print("// input: 1 x1, 2 x2, 3 x3 (0 for a leaf); the cut lies in (lo, hi]; rows with x <= lo go to")
    print("// the first child.  cls: weights of A, B, C; eq, ex: posteriors under equal priors and under")
    print("// A=0.5 B=0.3 C=0.2.")
    print("struct Node { int id, parent, depth, first, input; double lo, hi, n, w, cls[3], mean, var, eq[3], ex[3]; };")
    for (kind, freq), (d, nodes) in trees.items():
        name = f"k{'Class' if kind == 'class' else 'Interval'}{'Freq' if freq else ''}"
        print(f"inline const Node {name}[] = {{")
        for f in figures(nodes, kind):
            print(f"    {{{f['id']}, {f['parent']}, {f['depth']}, {f['first']}, {f['input']}, {r(f['lo'])}, "
                  f"{r(f['hi'])}, {r(f['nfreq'])}, {r(f['w'])}, {{{', '.join(r(v) for v in f['cls'])}}}, "
                  f"{r(f['mean'])}, {r(f['var'])}, {{{', '.join(r(v) for v in f['eq'])}}}, "
                  f"{{{', '.join(r(v) for v in f['ex'])}}}}},")
        print("};")

    # The root's best split by the chi-square statistic and by the F statistic, with SciPy's figures.
    print("// kass: the logworth under the Kass adjustment.")
    print("struct Test { int input; double lo, hi, statistic, logworth, kass; };")
    for freq in (False, True):
        d = df.copy()
        d["fw"] = d.f.astype(float) if freq else 1.0
        rep = d.loc[d.index.repeat(d.f)] if freq else d

        def chi(left, right):
            tab = np.array([[left.fw[left.c == k].sum() for k in CLASSES],
                            [right.fw[right.c == k].sum() for k in CLASSES]])
            return stats.chi2_contingency(tab, correction=False)[0]

        def fstat(left, right):
            return stats.f_oneway(np.repeat(left.t, left.f if freq else 1),
                                  np.repeat(right.t, right.f if freq else 1))[0]

        for label, fn in (("Chi", chi), ("F", fstat)):
            cands = candidates(d, None, "fw", score=fn)
            assert determined(cands), (label, freq)
            _, x, lo, hi, left = cands[0]
            lrows = rep[rep.index.isin(left)]
            rrows = rep[~rep.index.isin(left)]
            if label == "Chi":
                tab = pd.crosstab(np.r_[np.zeros(len(lrows)), np.ones(len(rrows))],
                                  np.r_[lrows.c, rrows.c]).to_numpy()
                stat, p, dof, _ = stats.chi2_contingency(tab, correction=False)
                assert dof == 2
                logworth = -stats.chi2.logsf(stat, dof) / math.log(10)
            else:
                stat, p = stats.f_oneway(lrows.t, rrows.t)
                logworth = -stats.f.logsf(stat, 1, len(rep) - 2) / math.log(10)
            # Kass: the logworth less log10 of the C(c-1, 1) ways to cut the input's c values in two,
            # but never below the logworth of the same statistic on the unmerged table.
            c = d[x].nunique()
            if label == "Chi":
                before = -stats.chi2.logsf(stat, (c - 1) * 2) / math.log(10)
            else:
                n = len(rep)
                before = -stats.f.logsf(stat / (n - 2) * (n - c) / (c - 1), c - 1, n - c) / math.log(10)
            kass = max(logworth - math.log10(c - 1), before)
            print(f"constexpr Test kRoot{label}{'Freq' if freq else ''} = {{{INPUTS.index(x) + 1}, {r(lo)}, {r(hi)}, "
                  f"{r(stat)}, {r(logworth)}, {r(kass)}}};")
    print("}  // namespace growrunref")
    print(f"seed {seed}", file=sys.stderr)


main()
