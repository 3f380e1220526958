#!/usr/bin/env python3
"""Best binary cut of x = 1..10 by Gini and by entropy, by enumerating the nine cuts.

Reference values of syl/tasks/sylsrch_test.cpp (rows left and right of the best cut)."""
import math

y = [0, 0, 1, 0, 0, 1, 0, 1, 1, 1]


def gini(ys):
    n = len(ys)
    p = sum(ys) / n
    return 1 - p * p - (1 - p) * (1 - p)


def entropy(ys):
    n = len(ys)
    p = sum(ys) / n
    return -sum(q * math.log2(q) for q in (p, 1 - p) if q > 0)


for name, f in (("gini", gini), ("entropy", entropy)):
    best = None
    for k in range(1, 10):
        left, right = y[:k], y[k:]
        impurity = (len(left) * f(left) + len(right) * f(right)) / len(y)
        if best is None or impurity < best[0] - 1e-12:
            best = (impurity, k)
    print(name, "rows", best[1], len(y) - best[1], "impurity", best[0])

# An interval target: the cut of least within-branch sum of squares.
z = [1.0, 1.5, 1.0, 2.0, 2.5, 7.0, 9.0, 8.0, 9.5, 9.0]


def sse(v):
    m = sum(v) / len(v)
    return sum((a - m) ** 2 for a in v)


best = min((sse(z[:k]) + sse(z[k:]), k) for k in range(1, 10))
print("variance rows", best[1], len(z) - best[1], "sse", best[0])
