#!/usr/bin/python3
"""Writes kel/data/keldxs_fixture.h: random cross-table rows of every layout kind and the cells,
bounds and totals that pandas computes for them, plus a second batch of rows accumulated through
the atoms of the first."""
import numpy as np
import pandas as pd

rng = np.random.default_rng(20261217)
MISSING = "MV"  # written as the host missing value by the test
out = []


def arr(name, values, ctype="double"):
    def fmt(v):
        if isinstance(v, str):
            return v
        if ctype == "double":
            return repr(float(v))
        return str(int(v))
    out.append(f"inline const {ctype} {name}[] = {{{', '.join(fmt(v) for v in values)}}};")


def scalar(name, v, ctype="double"):
    out.append(f"constexpr {ctype} {name} = {repr(float(v)) if ctype == 'double' else int(v)};")


def weights(n):
    return np.round(rng.uniform(0.25, 3.0, n), 2)


def interval_atoms(n, cuts, missing_rows):
    """Atom of each sorted row: segments ending at the cut positions, the missing rows last."""
    atom = np.zeros(n, dtype=int)
    present = n - missing_rows
    a = 0
    for i in range(present):
        atom[i] = a
        if a < len(cuts) and i == cuts[a]:
            a += 1
    valued = len(cuts) + 1
    atom[present:] = valued
    return atom, valued


def cells(df, atoms, classes, by):
    """Cells in atom order: class target (rows, weight) per class; interval (rows, w, wy, wy2)."""
    res = []
    if classes > 0:
        g = df.groupby([by, "y"]).agg(rows=("w", "size"), weight=("w", "sum"))
        for a in range(atoms):
            for c in range(classes):
                if (a, c) in g.index:
                    res += [g.loc[(a, c), "rows"], g.loc[(a, c), "weight"]]
                else:
                    res += [0, 0]
    else:
        d = df.assign(wy=df.w * df.y, wy2=df.w * df.y * df.y)
        g = d.groupby(by).agg(rows=("w", "size"), weight=("w", "sum"), wy=("wy", "sum"), wy2=("wy2", "sum"))
        for a in range(atoms):
            res += list(g.loc[a]) if a in g.index else [0, 0, 0, 0]
    return res


def totals(prefix, df, classes):
    scalar(prefix + "RowTotal", len(df))
    scalar(prefix + "WeightTotal", df.w.sum())
    if classes == 0:
        mean = np.average(df.y, weights=df.w)
        scalar(prefix + "Mean", mean)
        scalar(prefix + "Squares", (df.w * (df.y - mean) ** 2).sum())


def level_kind(prefix, classes):
    L = 5
    level_map = [3, 1, 3, 0, 2]  # level 0 (missing) in atom 3
    n = 40
    x = rng.integers(0, L, n)
    y = rng.integers(0, classes, n) if classes else np.round(rng.normal(10, 4, n), 2)
    df = pd.DataFrame({"x": x, "y": y, "w": weights(n)})
    df["atom"] = [level_map[v] for v in df.x]
    if classes == 0:  # groups numbered by first appearance
        order = list(dict.fromkeys(df.atom))
        df["atom"] = [order.index(a) for a in df.atom]
        out_map = [order.index(a) if a in order else -1 for a in level_map]
    else:
        out_map = level_map
    atoms = 4
    arr(prefix + "X", df.x)
    arr(prefix + "Y", df.y)
    arr(prefix + "W", df.w)
    arr(prefix + "Map", level_map, "int64_t")
    arr(prefix + "OutMap", out_map, "int32_t")
    arr(prefix + "Cells", cells(df, atoms, classes, "atom"))
    totals(prefix, df, classes)
    # second batch through the copy
    m = 25
    x2 = rng.integers(0, L, m)
    y2 = rng.integers(0, classes, m) if classes else np.round(rng.normal(10, 4, m), 2)
    d2 = pd.DataFrame({"x": x2, "y": y2, "w": weights(m)})
    d2["atom"] = [out_map[v] for v in d2.x]
    arr(prefix + "X2", d2.x)
    arr(prefix + "Y2", d2.y)
    arr(prefix + "W2", d2.w)
    arr(prefix + "Cells2", cells(d2, atoms, classes, "atom"))
    scalar(prefix + "Missing2", (d2.x == 0).sum(), "int64_t")
    totals(prefix + "Copy", d2, classes)
    if classes == 0:
        ref = np.average(df.y, weights=df.w)
        scalar(prefix + "CopyRunning", (d2.w * (d2.y - ref) ** 2).sum())


def interval_kind(prefix, classes):
    n, missing_rows = 36, 5
    x = np.sort(np.round(rng.uniform(0, 50, n - missing_rows), 1))
    y = rng.integers(0, classes, n) if classes else np.round(rng.normal(5, 2, n), 2)
    cuts = [6, 15, 23]
    atom, valued = interval_atoms(n, cuts, missing_rows)
    df = pd.DataFrame({"y": y, "w": weights(n), "atom": atom})
    atoms = valued + 1
    xs = list(x) + [MISSING] * missing_rows
    seg = pd.DataFrame({"x": x, "atom": atom[: n - missing_rows]}).groupby("atom").x
    lo, hi = list(seg.min()), list(seg.max())
    lo[0] = MISSING
    hi[valued - 1] = MISSING
    lo.append(MISSING)
    hi.append(MISSING)
    arr(prefix + "X", xs)
    arr(prefix + "Y", df.y)
    arr(prefix + "W", df.w)
    arr(prefix + "Cuts", cuts, "int64_t")
    arr(prefix + "Lower", lo)
    arr(prefix + "Upper", hi)
    arr(prefix + "Cells", cells(df, atoms, classes, "atom"))
    totals(prefix, df, classes)
    # second batch: values on and around the cuts between atoms
    mids = [(lo[j] + hi[j - 1]) / 2 for j in range(1, valued)]
    m = 24
    x2 = list(np.round(rng.uniform(-5, 55, m - 4), 1)) + mids[:2] + [MISSING, MISSING]
    y2 = rng.integers(0, classes, m) if classes else np.round(rng.normal(5, 2, m), 2)
    a2 = [valued if v == MISSING else sum(1 for t in mids if t < v) for v in x2]
    d2 = pd.DataFrame({"y": y2, "w": weights(m), "atom": a2})
    arr(prefix + "X2", x2)
    arr(prefix + "Y2", d2.y)
    arr(prefix + "W2", d2.w)
    arr(prefix + "Cells2", cells(d2, atoms, classes, "atom"))
    scalar(prefix + "Missing2", 2, "int64_t")
    totals(prefix + "Copy", d2, classes)
    if classes == 0:
        ref = np.average(df.y, weights=df.w)
        scalar(prefix + "CopyRunning", (d2.w * (d2.y - ref) ** 2).sum())


out.append("// Generated by tools/keldxs_fixture.py (pandas); do not edit.")
out.append("#pragma once")
out.append("#include <cstdint>")
out.append("namespace keldxs_fixture {")
out.append("inline const double MV = -777777.0;  // replaced by the host missing value in the test")
level_kind("K0", 3)
interval_kind("K1", 3)
level_kind("K2", 0)
interval_kind("K3", 0)
out.append("}  // namespace keldxs_fixture")
open("kel/data/keldxs_fixture.h", "w").write("\n".join(out) + "\n")
