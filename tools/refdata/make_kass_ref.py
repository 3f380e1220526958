#!/usr/bin/env python3
"""Reference values of the merge engine's Kass-adjustment test (KelHier.KassAdjustmentDecidesTheBranchCount).

Three ordered atoms of a two-class target, counts (class 0, class 1): (1, 1), (1, 7), (3, 1).  For
every contiguous partition into 2 or 3 branches: the Pearson chi-square statistic, its logworth
-log10 of the upper tail, and the Kass-adjusted logworth: max(logworth + M, before), with M =
-log10 C(2, b - 1) (the ways to cut 3 ordered levels into b runs) and before the logworth of the
same statistic on the degrees of freedom of the unmerged table (3 levels x 2 classes).  The
partition kept under selection mode 2 (with no merge threshold to speak of) is the one of largest
ranking value, the three-way one first: plain logworths keep a two-way split, adjusted ones the
three-way one.

Run with Debian's Python:  /usr/bin/python3 tools/refdata/make_kass_ref.py
Needs Debian's python3-scipy.
"""
import math

from scipy import stats

ATOMS = [(1, 1), (1, 7), (3, 1)]


def logworth(x, df):
    return -stats.chi2.logsf(x, df) / math.log(10)


def partitions():
    yield (0, 1, 2)
    yield (0, 0, 1)
    yield (0, 1, 1)


def main():
    levels = len(ATOMS)
    best = {}
    for assign in partitions():
        b = max(assign) + 1
        table = [[0, 0] for _ in range(b)]
        for a, (n0, n1) in zip(assign, ATOMS):
            table[a][0] += n0
            table[a][1] += n1
        x = stats.chi2_contingency(table, correction=False)[0]
        lw = logworth(x, (b - 1) * 1)
        m = -math.log10(math.comb(levels - 1, b - 1))
        before = logworth(x, (levels - 1) * 1)
        adjusted = max(lw + m, before)
        print(f"assignment {''.join(map(str, assign))}: chi-square {x:.17g} logworth {lw:.17g} "
              f"multiplier {m:.17g} adjusted {adjusted:.17g}")
        for kind, value in (("plain", lw), ("adjusted", adjusted)):
            if kind not in best or value > best[kind][0]:
                best[kind] = (value, assign, x, lw)
    for kind, (value, assign, x, lw) in best.items():
        print(f"kept under {kind}: {''.join(map(str, assign))} ({max(assign) + 1} branches), rank {value:.17g}, "
              f"logworth {lw:.17g}, chi-square {x:.17g}")


if __name__ == "__main__":
    main()
