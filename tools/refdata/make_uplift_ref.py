"""Reference values of the uplift tests (syl/tasks/sylupl_test.cpp), computed independently with numpy.

Writes three tables into syl/tasks/testdata:
  uplift_window.csv  rows (w, y, g, key, est): moving-window uplift estimates, window 10, event class 1,
                     treated level 1, class factors 0.8 and 1.5; est from the closed form of the window
                     of each group after j of its members have been passed.
  uplift_split.csv   rows (x, g, y) and uplift_split_ref.csv (criterion, left rows, cut, worth): the best
                     two-way cut of x by the difference of the branches' uplift (treated event rate less
                     control event rate), brute force over every cut with 5 rows or more on each side.
  sreg_split.csv     rows (x, z, y) and sreg_split_ref.csv (left rows, cut, worth): the cut of x that
                     most lowers the summed residual sums of squares of y on z fitted in each branch.
Run: python3 tools/refdata/make_uplift_ref.py
"""
import os

import numpy as np

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "syl", "tasks", "testdata")
TOL = 4096 * 1.1102230246251565e-16
BETTER = 0.9999999999995453


def window_estimates(w, y, g, key, c=10, event=1, treated=1, f=(0.8, 1.5)):
    n = len(w)
    contrib = np.array([w[i] * f[int(y[i])] for i in range(n)])
    ev = (y == event).astype(float)
    known = [i for i in range(n) if not np.isnan(key[i])]
    miss = [i for i in range(n) if np.isnan(key[i])]
    order = sorted(known, key=lambda i: key[i]) + miss
    h = c - c // 2
    seqs = {True: [u for u in order if g[u] == treated], False: [u for u in order if g[u] != treated]}
    passed = {True: 0, False: 0}
    est = np.full(n, np.nan)

    def rate(grp):
        s = seqs[grp]
        N = len(s)
        j = passed[grp]
        e = min(N, h + j)
        st = min(max(0, h + j - c), max(0, e - h))
        mem = s[st:e]
        return sum(contrib[u] * ev[u] for u in mem) / sum(contrib[u] for u in mem)

    for u in order[: len(known)]:
        est[u] = rate(True) - rate(False)
        passed[g[u] == treated] += 1
    if miss:
        T = sum(contrib[u] for u in miss if g[u] == treated)
        K = sum(contrib[u] * ev[u] for u in miss if g[u] == treated)
        C = sum(contrib[u] for u in miss if g[u] != treated)
        E = sum(contrib[u] * ev[u] for u in miss if g[u] != treated)
        for u in miss:
            est[u] = K / T - E / C
    return est


def uplift(g, y):
    p = 0.0
    if (g == 1).any():
        p += y[g == 1].mean()
    if (g == 0).any():
        p -= y[g == 0].mean()
    return p


def treatment_split(x, g, y, s, balanced):
    o = np.argsort(x, kind="stable")
    x, g, y = x[o], g[o], y[o]
    n = len(x)
    best, kept = -1.0, None
    for i in range(n - 1):
        l, r = i + 1, n - i - 1
        if r < s:
            break
        if l < s or x[i + 1] == x[i]:  # equal values are never separated
            continue
        d = abs(uplift(g[:l], y[:l]) - uplift(g[l:], y[l:]))
        wv = d * (l / n) * (r / n) if balanced else d
        if n <= 2.0:
            wv = 0.0
        if wv >= best - best * TOL:
            best, kept = wv, i
    return kept + 1, 0.5 * (x[kept] + x[kept + 1]), best


def rss(z, y):
    X = np.column_stack([np.ones(len(z)), z])
    beta, *_ = np.linalg.lstsq(X, y, rcond=None)
    res = y - X @ beta
    return float(res @ res)


def regression_split(x, z, y, s):
    o = np.argsort(x)
    x, z, y = x[o], z[o], y[o]
    n = len(x)
    E = rss(z, y)
    best, kept = E * BETTER, None
    for i in range(n - 1):
        l, r = i + 1, n - i - 1
        if r < s:
            break
        if l < s:
            continue
        v = rss(z[:l], y[:l]) + rss(z[l:], y[l:])
        if v < best:
            best, kept = v * BETTER, i
    return kept + 1, 0.5 * (x[kept] + x[kept + 1]), E - best


def main():
    rng = np.random.default_rng(54)
    # Window table: 40 rows, four with a missing key (equal within their group, so their order among
    # themselves does not matter).
    n = 40
    w = np.round(rng.uniform(0.5, 2.0, n), 3)
    g = rng.integers(0, 2, n)
    y = rng.integers(0, 2, n)
    key = rng.permutation(n) * 0.37 + 1.0
    for i, (gi, yi) in zip(range(4), [(1, 1), (1, 1), (0, 0), (0, 0)]):
        g[i], y[i], w[i], key[i] = gi, yi, 1.0, np.nan
    est = window_estimates(w, y, g, key)
    with open(os.path.join(OUT, "uplift_window.csv"), "w") as f:
        f.write("w,y,g,key,est\n")
        for i in range(n):
            k = "." if np.isnan(key[i]) else repr(float(key[i]))
            f.write(f"{w[i]!r},{y[i]},{g[i]},{k},{float(est[i])!r}\n")

    # Treatment table: the treatment raises the event rate by 0.45 where x > 50.
    n = 80
    x = (rng.permutation(n) + 1).astype(float)
    g = rng.integers(0, 2, n)
    p = 0.3 + 0.45 * ((g == 1) & (x > 50))
    y = (rng.uniform(size=n) < p).astype(int)
    with open(os.path.join(OUT, "uplift_split.csv"), "w") as f:
        f.write("x,g,y\n")
        for i in range(n):
            f.write(f"{x[i]!r},{g[i]},{y[i]}\n")
    with open(os.path.join(OUT, "uplift_split_ref.csv"), "w") as f:
        f.write("criterion,left,cut,worth\n")
        for crit, balanced in [(11, False), (10, True)]:
            l, cut, worth = treatment_split(x, g, y, 5, balanced)
            f.write(f"{crit},{l},{cut!r},{worth!r}\n")

    # Regression table: y on z changes its line where x passes 35.
    n = 60
    x = (rng.permutation(n) + 1).astype(float)
    z = np.round(rng.uniform(0, 10, n), 2)
    y = np.where(x <= 35, 1 + 2 * z, 8 - z) + rng.normal(0, 0.5, n)
    with open(os.path.join(OUT, "sreg_split.csv"), "w") as f:
        f.write("x,z,y\n")
        for i in range(n):
            f.write(f"{x[i]!r},{z[i]!r},{y[i]!r}\n")
    l, cut, worth = regression_split(x, z, y, 5)
    with open(os.path.join(OUT, "sreg_split_ref.csv"), "w") as f:
        f.write("left,cut,worth\n")
        f.write(f"{l},{cut!r},{worth!r}\n")


if __name__ == "__main__":
    main()
