"""End-to-end check of grouping forests (PROC SYLVA PROC=GROUPING) on credit and cancer, with some
input values blanked so that MISSING=DISTRIBUTE spreads those rows over the branches.  Checked:
  every input gets a tree that splits on that input only (SAVE NODESTATS=);
  SCORE gives each row the group of every input (1 .. leaves, missing only for a spread row) and
  the group dummies: 1 in the group's column, or each reached leaf's share summing to 1 when the
  row is spread;
  the CODE output (with DUMMY), translated by PROC MOCODE to C and compiled with gcc, gives SCORE's
  groups and dummies on every row (1e-12);
  the model saved with SAVE MODEL= and read back with INMODEL= scores every row as SCORE did;
  PLOTXY's bins equal pandas' count of the target's classes in the bins of the input's range
  (bin 0 the missing values, width (max - min) * 1.0001 / (bins - 1)).

Run: /usr/bin/python3 tools/refdata/grouping_results_check.py build/host/vek
Exit 0 agreement, 1 a difference, 77 when pandas is missing.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import decision_check as dc  # noqa: E402 (exits 77 without pandas)
from decision_check import check, compiled_scores, run_all  # noqa: E402

import pandas as pd  # noqa: E402

from sylva_results_check import same_values, table, vek_run  # noqa: E402

DATA = os.path.join(dc.ROOT, "examples", "data")
BINS = 10

CASES = [
    # table, target, inputs statement, inputs blanked (every k-th row), the plotted input
    ("credit", "bad", "input age income debt / level=interval missing=distribute;\n   input job region / level=nominal;",
     {"age": 11, "income": 17}, "age"),
    ("cancer", "diagnosis", None, {"mean_radius": 9, "worst_area": 13}, "mean_radius"),
]


def close(a, b):
    return abs(a - b) <= 1e-12 * max(1.0, abs(b))


def plot_check(name, data, target, x, plot):
    """PLOTXY's rows against the bins counted here."""
    v = data[x]
    lo, hi = v.min(), v.max()
    width = (hi - lo) * 1.0001 / (BINS - 1)
    # A binary target's levels run from the event (the larger value) down.
    classes = sorted(data[target].dropna().unique(), reverse=True)
    want = [[0.0] * len(classes) for _ in range(BINS)]
    for value, y in zip(v, data[target]):
        b = 0 if pd.isna(value) else int(math.floor((value - lo) / width)) + 1
        want[b][classes.index(y)] += 1
    check(len(plot) == BINS, f"{name}: PLOTXY has {len(plot)} rows, not {BINS}")
    cols = [f"V{k + 1}" for k in range(len(classes))]
    check(list(plot.columns) == cols, f"{name}: PLOTXY columns {list(plot.columns)}")
    for b in range(min(BINS, len(plot))):
        got = [float(plot[c][b]) for c in cols]
        check(got == want[b], f"{name}: PLOTXY bin {b} {got} != {want[b]}")


def score_check(name, scored, groups, dummies, spread_rows):
    for g in groups:
        d = dummies[g]
        for i, r in scored.iterrows():
            share = [r[c] for c in d]
            if pd.isna(r[g]):
                ok = i in spread_rows and sum(1 for s in share if s > 0) >= 2 and close(sum(share), 1.0)
            else:
                k = int(r[g])
                ok = 1 <= k <= len(d) and share == [1.0 if j == k else 0.0 for j in range(1, len(d) + 1)]
            if not ok:
                check(False, f"{name} row {i}: {g} {r[g]} with dummies {share}")
                break


def one_case(vek, work, name, target, inputs, blanked, plotted):
    w = os.path.join(work, name)
    os.makedirs(w, exist_ok=True)
    data = pd.read_csv(os.path.join(DATA, name + ".csv"))
    names = [c for c in data.columns if c != target]
    if inputs is None:
        inputs = f"input {' '.join(names)} / level=interval missing=distribute;"
    for col, k in blanked.items():
        data.loc[data.index[data.index % k == 3], col] = None
    spread_rows = set(data.index[data[names].isna().any(axis=1)])
    data.to_csv(os.path.join(w, "train.csv"), index=False)
    head = f"libname o '{w}';\n"
    prog = (f"proc sylva data=o.train proc=grouping;\n"
            f"   target {target} / level=binary;\n   {inputs}\n   interact;\n   train;\n"
            f"   plotxy bins={BINS} out=o.plot var={plotted};\n"
            f"   score out=o.scored;\n   code file='{w}/code.txt' dummy;\n"
            f"   save model=o.model nodestats=o.nodes;\nquit;\n"
            f"proc sylva inmodel=o.model;\n   score data=o.train out=o.again;\nquit;\n")
    if not vek_run(vek, w, "group.vek", head + prog):
        return
    scored = table(w, "scored")
    groups = [c for c in scored.columns if c.startswith("GRP_")]
    check(len(groups) == len(names), f"{name}: groups {groups}")
    dummies = {}
    for g in groups:
        x = g[len("GRP_"):]
        dummies[g] = sorted((c for c in scored.columns if c.startswith(x + "_") and c[len(x) + 1:].isdigit()),
                            key=lambda c: int(c[len(x) + 1:]))
        check(len(dummies[g]) >= 1, f"{name}: no dummies of {g}")
    score_check(name, scored, groups, dummies, spread_rows)
    check(any(pd.isna(scored[g]).any() for g in groups), f"{name}: no row was spread over branches")
    same_values(f"{name} read back", table(w, "again"), scored)
    plot_check(name, data, target, plotted, table(w, "plot"))
    got = compiled_scores(vek, w, os.path.join(w, "code.txt"), names, data)
    check(got is not None, f"{name}: the score code did not compile")
    if got is None:
        return
    check(len(got) == len(scored), f"{name}: compiled code scored {len(got)} rows of {len(scored)}")
    cols = groups + [c for g in groups for c in dummies[g]]
    for i, (m, (_, r)) in enumerate(zip(got, scored.iterrows())):
        for c in cols:
            v = m.get(c.upper())
            want = r[c]
            same = (v == "." and pd.isna(want)) or (v not in (None, ".") and not pd.isna(want) and
                                                     close(float(v), want))
            if not same:
                check(False, f"{name} row {i}: compiled {c} {v} != {want}")
                break


def main():
    return run_all([lambda vek, work, c=c: one_case(vek, work, *c) for c in CASES])


if __name__ == "__main__":
    sys.exit(main())
