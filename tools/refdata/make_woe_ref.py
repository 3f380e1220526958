#!/usr/bin/python3
"""Reference weights of evidence, information value, average weight of evidence and Gini
coefficient of random two-class count tables, from numpy.

Per table (n branches, event class e, optional class factors, zero-count adjustment a):
  counts x factors; E, F the event and non-event totals before the adjustment; a branch with a
  count at most 2^-53 gets a added to both counts; C = event share, D = non-event share;
  woe = ln(D / C) (floors of 1e-12 on either side), IV = sum (D - C) woe, the average woe
  weighted by the branch totals; Gini (the accuracy ratio) = 100 (1 - sum events (nonevents +
  2 nonevents of the branches of higher event rate) / (E F)).

Run: /usr/bin/python3 tools/refdata/make_woe_ref.py > kel/assess/testdata/kelwoe_ref.h
"""
import numpy as np

rng = np.random.default_rng(20261217)
FLOOR = 1e-12


def reference(counts, event, factors, adj):
    c = counts * factors[:, None]
    e_tot, f_tot = c[event].sum(), c[1 - event].sum()
    woe, iv, num, den = [], 0.0, 0.0, 0.0
    for b in range(c.shape[1]):
        a = c[:, b].copy()
        weight = a.sum()
        if (a <= 2.0 ** -53).any():
            a = a + adj
        C = min(1.0, a[event] / e_tot) if e_tot > 1.491668158399379e-154 else 0.0
        D = min(1.0, a[1 - event] / f_tot) if f_tot > 1.491668158399379e-154 else 0.0
        if C > FLOOR and D > FLOOR:
            w = np.log(D / C); iv += (D - C) * w
        elif C > FLOOR:
            w = -np.log(C / FLOOR); iv += C * np.log(C / FLOOR)
        elif D > FLOOR:
            w = np.log(D / FLOOR); iv += D * w
        else:
            w = 0.0
        woe.append(w); num += weight * w; den += weight
    avg = num / den if den > 1e-5 else num
    t = c.sum(axis=0)
    rate = np.where(t > FLOOR, c[event] / np.where(t > FLOOR, t, 1), 0.0)
    order = np.argsort(-rate, kind="stable")
    ev = rate[order] * t[order]
    ne = np.clip(t[order] - ev, 0, None)
    before = np.concatenate([[0.0], np.cumsum(ne)[:-1]])
    gini = 100 * (1 - (ev * (ne + 2 * before)).sum() / (e_tot * f_tot))
    return woe, iv, avg, gini


print("// Written by tools/refdata/make_woe_ref.py: random count tables and their numpy figures.")
print("#pragma once\n\nnamespace woeref {\n")
print("struct Case {\n  int n, event, factored;\n  double factors[2], adjustment, counts[16], woe[8], iv, average, gini;\n};\n")
print("constexpr Case CASES[] = {")
for k in range(12):
    n = int(rng.integers(1, 9))
    counts = rng.integers(0, 40, size=(2, n)).astype(float)
    if k % 4 == 3:
        counts[int(rng.integers(0, 2)), int(rng.integers(0, n))] = 0.0
    event = int(rng.integers(0, 2))
    factored = k % 3 == 1
    factors = rng.uniform(0.5, 2.0, size=2) if factored else np.ones(2)
    adj = 0.5 if k % 2 == 0 else 0.0
    woe, iv, avg, gini = reference(counts, event, factors, adj)
    f = lambda xs, m: "{" + ", ".join(repr(float(x)) for x in list(xs) + [0.0] * (m - len(xs))) + "}"
    print(f"    {{{n}, {event}, {int(factored)}, {f(factors, 2)}, {adj!r}, {f(counts.ravel(), 16)}, {f(woe, 8)}, "
          f"{float(iv)!r}, {float(avg)!r}, {float(gini)!r}}},")
print("};\n\n}  // namespace woeref")
