#!/usr/bin/python3
"""End-to-end check of the org-chart data sets: vek grows trees on iris (a class target) and
diabetes (an interval target) with OUTUQDS=, ORGCHART=, ORGPATH= and OUTNODES=; every row of the
charts is derived again from the node table alone (NODE, PARENT, BRANCH, NBRANCHES, DEPTH,
TRAVERSAL) and compared.

  OUTUQDS: nodes in traversal order; a node row, and for a node with branches a split row and one
  branch row per branch.  Identifier bases start at the largest NODE + 1 (nothing is pruned) and
  each listed node reserves branches + 1.  Node row: ID = NODE, PARENT45 = PARENT, PARENT46 = the
  parent's base, PARENT47 = that base + BRANCH, PARENT56/57 = PARENT46/47 on NODETYPE 5 (a leaf),
  NODETYPE 4 or 5, NODEID = NVALUE = NODE, DEPTH.  Split row: ID = base, PARENT46 = PARENT47 = NODE,
  PARENT56/57 = the node row's PARENT46/47, NODETYPE 6, DEPTH + 0.5.  Branch row k: ID = base + k,
  PARENT47 = PARENT57 = base, NODETYPE 7, NVALUE = the k-th child.  COLORID on node rows =
  floor((SCORE - min) x 17.1 / (max - min)) + 1, the largest 18.
  ORGCHART: the same from the root down to depth 2 (nodes at depth 2 drawn collapsed, NODETYPE 5);
  ORGPATH: the path from the root to its last node, a leaf; bases from the largest identifier on the
  path + 1; branch rows lead to every child of a path node.  Both: COLORID = decision index + 2
  (the decision's place among the levels, sorted) on node rows, 1 on the others.
"""
import math
import os
import subprocess
import sys
import tempfile

try:
    import pandas as pd
except ImportError:
    print("skipped: pandas is not available")
    sys.exit(77)

DATA = os.path.abspath("examples/data")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def missing(x):
    return x is None or (isinstance(x, float) and math.isnan(x))


def same(a, b):
    if missing(a) or missing(b):
        return missing(a) and missing(b)
    return abs(float(a) - float(b)) < 1e-9


def derive(nodes, keep):
    """Rows (ID, P45, P46, P47, P56, P57, NODETYPE, NODEID, NVALUE, DEPTH) of the nodes in keep
    (node -> collapsed?), in traversal order."""
    nodes = nodes.sort_values("TRAVERSAL")
    children = {}
    for _, r in nodes.iterrows():
        if not missing(r.PARENT):
            children.setdefault(int(r.PARENT), []).append((int(r.BRANCH), int(r.NODE)))
    base, running = {}, int(nodes.NODE.max()) + 1
    for _, r in nodes.iterrows():
        n = int(r.NODE)
        if n in keep:
            base[n] = running
            running += (int(r.NBRANCHES) if not missing(r.NBRANCHES) else 0) + 1
    rows = []
    start = min(keep, key=lambda n: int(nodes.set_index("NODE").loc[n, "DEPTH"]))
    M = float("nan")
    for _, r in nodes.iterrows():
        n = int(r.NODE)
        if n not in keep:
            continue
        nb = int(r.NBRANCHES) if not missing(r.NBRANCHES) else 0
        expanded = nb > 0 and not keep[n]
        if n == start:
            p45 = p46 = p47 = M
        else:
            p = int(r.PARENT)
            p45, p46, p47 = p, base[p], base[p] + int(r.BRANCH)
        t = 4 if expanded else 5
        rows.append((n, p45, p46, p47, M if expanded else p46, M if expanded else p47, t, n, n, r.DEPTH))
        if expanded:
            b = base[n]
            rows.append((b, M, n, n, p46, p47, 6, n, n, r.DEPTH + 0.5))
            for k, child in sorted(children[n]):
                rows.append((b + k, M, M, b, M, b, 7, n, child, r.DEPTH + 0.5))
    return rows


COLS = ["ID", "PARENT45", "PARENT46", "PARENT47", "PARENT56", "PARENT57", "NODETYPE", "NODEID", "NVALUE", "DEPTH"]


def compare(name, table, rows):
    check(len(table) == len(rows), f"{name}: {len(table)} rows, expected {len(rows)}")
    for i, (got, want) in enumerate(zip(table[COLS].itertuples(index=False), rows)):
        for c, g, w in zip(COLS, got, want):
            check(same(g, w), f"{name} row {i + 1} {c}: {g}, expected {w}")


def one(vek, work, data, target, level, inputs):
    prog = os.path.join(work, "p.vek")
    with open(prog, "w") as f:
        f.write(f"libname ex '{DATA}';\nlibname o '{work}';\n"
                f"proc kel data=ex.{data} outuqds=o.uq orgchart=o.chart orgpath=o.path outnodes=o.nodes;\n"
                f"  target {target} / level={level};\n  input {inputs} / level=interval;\nrun;\n")
    p = subprocess.run([vek, prog], capture_output=True, text=True, timeout=300)
    check(p.returncode == 0, f"{data}: vek ended {p.returncode}: {p.stderr[-2000:]}")
    if p.returncode != 0:
        return
    nodes = pd.read_csv(os.path.join(work, "nodes.csv"))
    uq = pd.read_csv(os.path.join(work, "uq.csv"))
    chart = pd.read_csv(os.path.join(work, "chart.csv"))
    path = pd.read_csv(os.path.join(work, "path.csv"))
    everything = {int(n): False for n in nodes.NODE}
    compare(f"{data} OUTUQDS", uq, derive(nodes, everything))
    # Colours of the whole tree from SCORE.
    nr = uq[uq.NODETYPE <= 5]
    lo, hi = nr.SCORE.min(), nr.SCORE.max()
    for _, r in nr.iterrows():
        want = math.floor((r.SCORE - lo) * 17.1 / (hi - lo)) + 1
        check(r.COLORID == want, f"{data} OUTUQDS node {r.NODEID}: COLORID {r.COLORID}, expected {want}")
    check(nr.COLORID.max() == 18 and nr.COLORID.min() == 1, f"{data}: colours run from 1 to 18")
    check((uq[uq.NODETYPE >= 6].COLORID == 1).all(), f"{data}: split and branch rows have COLORID 1")
    # ORGCHART: depth 2 from the root.
    kept = {int(r.NODE): int(r.DEPTH) == 2 for _, r in nodes.iterrows() if r.DEPTH <= 2}
    compare(f"{data} ORGCHART", chart, derive(nodes, kept))
    # ORGPATH: the root to the last leaf of the selected subtree (its last node row); it must be a
    # leaf of the node table.
    by = nodes.set_index("NODE")
    last = int(path[path.NODETYPE <= 5].NODEID.iloc[-1])
    check(missing(by.loc[last, "NBRANCHES"]) or by.loc[last, "NBRANCHES"] == 0, f"{data}: ORGPATH ends at a leaf")
    onpath, n = [], last
    while True:
        onpath.append(n)
        if missing(by.loc[n, "PARENT"]):
            break
        n = int(by.loc[n, "PARENT"])
    sub = nodes[nodes.NODE.isin(onpath)].copy()
    rows = derive(sub, {k: k == last for k in onpath})
    # Branch rows of a path node lead to every child, also those off the path.
    full = []
    for r in rows:
        full.append(r)
    kids = {}
    for _, r in nodes.iterrows():
        if not missing(r.PARENT):
            kids.setdefault(int(r.PARENT), []).append((int(r.BRANCH), int(r.NODE)))
    out, i = [], 0
    while i < len(full):
        r = full[i]
        out.append(r)
        i += 1
        if r[6] == 6:
            while i < len(full) and full[i][6] == 7:
                i += 1
            b = r[0]
            for k, child in sorted(kids[r[7]]):
                out.append((b + k, float("nan"), float("nan"), b, float("nan"), b, 7, r[7], child, r[9]))
    compare(f"{data} ORGPATH", path, out)
    for name, t in (("ORGCHART", chart), ("ORGPATH", path)):
        check((t[t.NODETYPE >= 6].COLORID == 1).all(), f"{data} {name}: split and branch rows have COLORID 1")
        if "DECISION" in t.columns:
            levels = sorted(set(t[t.NODETYPE <= 5].DECISION.dropna()) - {"-"})
            if data == "iris":
                levels = ["SETOSA", "VERSICOLOR", "VIRGINICA"]
            for _, r in t[t.NODETYPE <= 5].iterrows():
                want = levels.index(r.DECISION) + 2 if r.DECISION in levels else 1
                check(r.COLORID == want, f"{data} {name} node {r.NODEID}: COLORID {r.COLORID}, expected {want}")


def main():
    vek = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        one(vek, work, "iris", "species", "nominal", "sepal_length sepal_width petal_length petal_width")
    with tempfile.TemporaryDirectory() as work:
        one(vek, work, "diabetes", "progression", "interval", "age bmi bp s1 s2 s3 s4 s5 s6")
    for f in failures[:40]:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
