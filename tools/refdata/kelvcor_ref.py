"""Similarity of the variables of a saved tree, computed from its rows (independent of the C++ code).

For each node that splits: its weight (SUMW), its primary rule's variable (first RULEID rule) and its
surrogates in stored order (SURRID rules with their CONCORDANCE).  The list stops at the first
agreement below 0.5 (capacity 1 + N SURRS); the primary pairs with every surrogate, two surrogates
l < m pair when every agreement a_2 .. a_m is at least 0.8.  Cell = sum(P * a_l * a_m) / sum(P).
Prints the matrix over the variables that appear in a rule, in the order of the VARIABLES block.
"""
import csv
import sys

rows = list(csv.DictReader(open(sys.argv[1])))
num = lambda s: float(s) if s not in ("", None) else None
variables, nodes, rules = [], {}, {}
for r in rows:
    i, x, y, label = int(r["ID"]), num(r["X"]), num(r["Y"]), r["LABEL"].strip()
    if i == -8 and x == 16:
        variables.append(label)
    if i > 0:
        if label == "NODE":
            nodes.setdefault(i, {})["seen"] = True
        elif label in ("CHILDREN", "RULEID", "SURRID", "SUMW") and i in nodes:
            nodes[i][label] = (x, y)
        elif label == "INTERVAL" or label == "NOMINAL":
            rules[i] = {}
        elif i in rules and "var" not in rules[i] and y is not None and label in variables:
            rules[i]["var"] = label
        elif i in rules and label == "CONCORDANCE":
            rules[i]["agreement"] = x
capacity = 1 + 3
sums, weights, used = {}, {}, set()
for n in nodes.values():
    if "RULEID" not in n or n.get("CHILDREN", (0, 0))[1] in (None, 0):
        continue
    p = n["SUMW"][0]
    first = int(n["RULEID"][0])
    lst = [(rules[first]["var"], 1.0)]
    used.add(rules[first]["var"])
    for k in range(int(n["RULEID"][1])):
        used.add(rules[first + k]["var"])
    if "SURRID" in n:
        s0, count = int(n["SURRID"][0]), int(n["SURRID"][1])
        for k in range(count):
            r = rules[s0 + k]
            used.add(r["var"])
            if r["agreement"] < 0.5 or len(lst) >= capacity:
                break
            lst.append((r["var"], r["agreement"]))
    ok = True
    for m in range(1, len(lst)):
        pairs = [0]
        if m >= 2 and lst[m][1] < 0.8:
            ok = False
        if ok:
            pairs += list(range(1, m))
        for l in pairs:
            a, b = lst[l][0], lst[m][0]
            for key in ((a, b), (b, a)):
                sums[key] = sums.get(key, 0) + p * lst[l][1] * lst[m][1]
                weights[key] = weights.get(key, 0) + p
names = [v for v in variables if v in used]
for a in names:
    print(a, " ".join(repr(1.0 if a == b else sums.get((a, b), 0) / weights[(a, b)] if (a, b) in weights else 0.0)
                      for b in names))
