#!/usr/bin/python3
"""First split of an uplift tree on tests/data/uplift.csv, by brute force over the admissible cuts.

Computed with numpy, independently of the engine, for the cases in tests/cases/sylva_uplift_splits.vek:

  raw_diff     CRITERION=RAW_DIFF, LEAFSIZE=20: the treatment split of the root.  A branch's profit is
               the treated event rate less the control event rate (the decision table
               tests/data/uplift_dec.csv: +1 for a treated event, -1 for a control event); the worth
               of a cut is |profit(left) - profit(right)|.  x1 (ordered) is cut between two distinct
               values with at least 20 rows on each side; x2 (nominal) is split after a prefix of its
               levels sorted by profit.  The later of equal cuts wins.
  regression   CRITERION=REGRESSION, LEAFSIZE=20: the response is each row's moving-window uplift
               estimate (window 10, keyed by x3, over all 400 rows: the treated event rate of the 5
               to 10 treated rows nearest in x3 order less the control rate likewise); the worth of a
               cut is the drop of the residual sum of squares of the straight-line fits of that
               response on x3 in each branch.  x1 is cut between groups of equal values with at least
               20 rows on each side; x2's levels are ordered by their own slope.  The first of equal
               cuts wins.
  sampled      as regression with NODESAMPLE=200: the root is searched on 200 of its 400 rows, 100 of
               each class, taken evenly in table order within each class (the first row of a class,
               then each row at which the count seen reaches r, 2r, ... with r = class rows / 100); the
               least branch is 20 / (400 / 200) = 10 rows.  The responses are those of the whole
               table (the estimates are made once on every row) read at the sampled rows.

Prints one line per case: case, input, cut, worth, rows left, rows right (the rows of the whole table
on each side of the cut).  Run: /usr/bin/python3 tools/refdata/make_uplift_tree_ref.py
"""
import csv
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from make_uplift_ref import treatment_split, uplift, window_estimates  # noqa: E402  (the closed form of the moving window)

TOL = 4096 * 1.1102230246251565e-16
BETTER = 0.9999999999995453


def load():
    path = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "data", "uplift.csv")
    with open(path) as f:
        rows = list(csv.DictReader(f))
    y = np.array([int(r["y"]) for r in rows])
    x1 = np.array([float(r["x1"]) for r in rows])
    x2 = np.array([r["x2"] for r in rows])
    g = np.array([1 if r["trt"] == "T" else 0 for r in rows])
    x3 = np.array([float(r["x3"]) for r in rows])
    return y, x1, x2, g, x3


# ----- treatment splits --------------------------------------------------------------------------
# A branch's profit: the treated event rate less the control event rate (make_uplift_ref.uplift).
profit = uplift


def treat_ordered(x, g, y, s):
    _, cut, worth = treatment_split(x, g, y, s, False)
    return cut, worth


def treat_nominal(x, g, y, s):
    levels = sorted(set(x), key=lambda v: profit(g[x == v], y[x == v]))
    best, kept = -1.0, None
    v, left = len(x), 0
    for k, lev in enumerate(levels):
        a = int((x == lev).sum())
        v -= a
        if v < s:
            break
        left += a
        if left >= s:
            side = np.isin(x, levels[: k + 1])
            w = abs(profit(g[side], y[side]) - profit(g[~side], y[~side]))
            if w >= best - best * TOL:
                best, kept = w, tuple(levels[: k + 1])
    return kept, best


# ----- regression splits -------------------------------------------------------------------------
def rss(z, r):
    if len(z) < 2 or np.var(z) * len(z) < 1e-6:
        return None
    X = np.column_stack([np.ones(len(z)), z])
    beta, *_ = np.linalg.lstsq(X, r, rcond=None)
    e = r - X @ beta
    return float(e @ e)


def steps_of(x):
    """Groups of sorted positions: a step takes each next row while its value is at most 1.001 times
    the step's first value or 1.0001 times the previous one (equal values always join)."""
    steps, start = [], 0
    for i in range(1, len(x) + 1):
        if i == len(x) or not (x[i] == x[i - 1] or x[i] <= 1.001 * x[start] or x[i] <= 1.0001 * x[i - 1]):
            steps.append((start, i))
            start = i
    return steps


def reg_sweep(order_keys, z, r, s, steps):
    """The cut after a prefix of steps with at least s rows on each side that most lowers the summed
    RSS; the first of equal cuts wins.  Returns (number of rows left, worth) or (None, 0)."""
    n = len(z)
    E = rss(z, r)
    best = E * BETTER
    kept = None
    left, pending = 0, 0
    for a, b in steps:
        pending += b - a
        if n - left - pending < s:
            break
        if left + pending < s:
            continue
        left += pending
        pending = 0
        vl, vr = rss(z[:left], r[:left]), rss(z[left:], r[left:])
        if vl is None or vr is None:
            return None, 0.0
        v = vl + vr
        if v < best:
            best, kept = v * BETTER, left
    return kept, (E - best if kept is not None else 0.0)


def reg_ordered(x, z, r, s):
    o = np.argsort(x, kind="stable")
    xs, zs, rs = x[o], z[o], r[o]
    left, worth = reg_sweep(xs, zs, rs, s, steps_of(xs))
    if left is None:
        return None, 0.0
    return 0.5 * (xs[left - 1] + xs[left]), worth


def slope(z, r):
    zc = z - z.mean()
    return float(zc @ (r - r.mean()) / (zc @ zc))


def reg_nominal(x, z, r, s):
    levels = sorted(set(x), key=lambda v: slope(z[x == v], r[x == v]))
    o = np.concatenate([np.flatnonzero(x == v) for v in levels])
    steps, at = [], 0
    for v in levels:
        k = int((x == v).sum())
        steps.append((at, at + k))
        at += k
    left, worth = reg_sweep(None, z[o], r[o], s, steps)
    if left is None:
        return None, 0.0
    ks, at = [], 0
    for v in levels:
        at += int((x == v).sum())
        ks.append(v)
        if at == left:
            return tuple(ks), worth
    raise AssertionError


# ----- the within-node sample --------------------------------------------------------------------
def node_sample(y, size):
    classes = sorted(set(y))
    freq = {c: int((y == c).sum()) for c in classes}
    quota, left, unset = {}, size, list(classes)
    while unset:
        share = left // len(unset)
        small = [c for c in unset if freq[c] <= share]
        if not small:
            break
        for c in small:
            quota[c] = freq[c]
            left -= freq[c]
            unset.remove(c)
    if unset:
        share = left // len(unset)
        for c in unset:
            quota[c] = share
        rest = left - share * len(unset)
        for c in unset:
            if rest > 0 and quota[c] < freq[c]:
                quota[c] += 1
                rest -= 1
    seen = {c: 0 for c in classes}
    taken = {c: 0 for c in classes}
    keep = []
    for i, c in enumerate(y):
        seen[c] += 1
        if taken[c] >= quota[c] or seen[c] < freq[c] / quota[c] * taken[c]:
            continue
        taken[c] += 1
        keep.append(i)
    return np.array(keep)


def sides(x, cut):
    if isinstance(cut, tuple):
        left = int(np.isin(x, cut).sum())
    else:
        left = int((x < cut).sum())
    return left, len(x) - left


def best_of(cands):
    return max(cands, key=lambda c: c[2])


def main():
    y, x1, x2, g, x3 = load()
    lines = []

    cands = [("x1",) + treat_ordered(x1, g, y, 20), ("x2",) + treat_nominal(x2, g, y, 20)]
    name, cut, worth = best_of(cands)
    lines.append(("raw_diff", name, cut, worth) + sides(x1 if name == "x1" else x2, cut))

    est = window_estimates(np.ones(len(y)), y, g, x3, c=10, event=1, treated=1, f=(1.0, 1.0))
    cands = [("x1",) + reg_ordered(x1, x3, est, 20), ("x2",) + reg_nominal(x2, x3, est, 20)]
    name, cut, worth = best_of(cands)
    lines.append(("regression", name, cut, worth) + sides(x1 if name == "x1" else x2, cut))

    keep = node_sample(y, 200)
    assert len(keep) == 200
    least = math.ceil(20 / (len(y) / len(keep)))
    cands = [("x1",) + reg_ordered(x1[keep], x3[keep], est[keep], least),
             ("x2",) + reg_nominal(x2[keep], x3[keep], est[keep], least)]
    name, cut, worth = best_of(cands)
    lines.append(("sampled", name, cut, worth) + sides(x1 if name == "x1" else x2, cut))

    for case, name, cut, worth, left, right in lines:
        print(f"{case} {name} {cut!r} {worth!r} {left} {right}")


if __name__ == "__main__":
    main()
