#!/usr/bin/python3
"""Boosted models of PROC TREEBOOST end to end on cancer, credit, iris and diabetes.

Each model is trained on the even rows (VALIDATA= the odd ones) and, in one program:
  assess validata=... measure=...; save model= fit=; code file=...;
  score data=... out=... outfit=...;
and then read back (INMODEL=) and scored again.  Checked:
  the iteration table (SAVE FIT=) has one row per iteration, its leaves growing;
  SCORE's posteriors sum to 1, and OUTFIT='s statistics are those of the scored rows
  (misclassification or average squared error, computed here with pandas);
  the saved model read back scores every row as SCORE did (1e-12);
  the CODE output, translated by PROC MOCODE to C and compiled with gcc, gives SCORE's P_ on every
  row (1e-12).

Run: /usr/bin/python3 tools/refdata/treeboost_results_check.py build/host/vek
Exit 0 agreement, 1 a difference, 77 when pandas is missing.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import decision_check as dc  # noqa: E402 (exits 77 without pandas)
from decision_check import check, compiled_scores, run_all  # noqa: E402

import pandas as pd  # noqa: E402

from sylva_results_check import same_values, table, vek_run  # noqa: E402

ROOT = dc.ROOT
DATA = os.path.join(ROOT, "examples", "data")

CASES = [
    # table, target, level, inputs statement, measure, iterations
    ("cancer", "diagnosis", "binary", None, "misc", 4),
    ("credit", "bad", "binary", "input age income debt / level=interval;\n   input job region / level=nominal;",
     "misc", 4),
    ("iris", "species", "nominal", None, "misc", 3),
    ("diabetes", "progression", "interval", None, "ase", 4),
]


def fit_statistic(fit, stat):
    """A statistic of an OUTFIT= table whatever the prefix of the data's role (_TASE_ of test rows)."""
    cols = [c for c in fit.columns if c.startswith("_") and c.endswith(stat + "_") and len(c) <= len(stat) + 3
            and not c.endswith("R" + stat + "_")]
    check(len(cols) == 1, f"OUTFIT columns {list(fit.columns)}")
    return fit[cols[0]][0] if cols else float("nan")


def one_case(vek, work, name, target, level, inputs, measure, iterations):
    w = os.path.join(work, name)
    os.makedirs(w, exist_ok=True)
    data = pd.read_csv(os.path.join(DATA, name + ".csv"))
    names = [c for c in data.columns if c != target]
    if inputs is None:
        inputs = f"input {' '.join(names)} / level=interval;"
    train, valid = data.iloc[::2], data.iloc[1::2]
    train.to_csv(os.path.join(w, "train.csv"), index=False)
    valid.to_csv(os.path.join(w, "valid.csv"), index=False)
    head = f"libname o '{w}';\n"
    boost = (f"proc treeboost data=o.train iterations={iterations} maxdepth=3 shrinkage=0.2;\n"
             f"   target {target} / level={level};\n   {inputs}\n"
             f"   assess validata=o.valid measure={measure};\n"
             f"   save model=o.model fit=o.iter;\n   code file='{w}/code.txt';\n"
             f"   score data=o.valid out=o.scored outfit=o.fit;\nquit;\n"
             f"proc treeboost inmodel=o.model;\n   score data=o.valid out=o.again;\nquit;\n")
    if not vek_run(vek, w, "boost.vek", head + boost):
        return
    it = table(w, "iter")
    check(list(it._ITERATION_) == list(range(1, len(it) + 1)) and len(it) == iterations,
          f"{name}: iterations {list(it._ITERATION_)}")
    check(all(a < b for a, b in zip(it._NW_, it._NW_[1:])), f"{name}: leaves {list(it._NW_)}")
    scored = table(w, "scored")
    posts = [c for c in scored.columns if c.startswith("P_")]
    y = valid[target].reset_index(drop=True)
    if level == "interval":
        check(posts == [f"P_{target}"], f"{name}: predictions {posts}")
        ase = ((scored[posts[0]] - y) ** 2).mean()
        got = fit_statistic(table(w, "fit"), "ASE")
        check(abs(got - ase) <= 1e-12 * max(1, ase), f"{name}: OUTFIT ASE {got} != {ase}")
    else:
        total = scored[posts].sum(axis=1)
        check(((total - 1).abs() <= 1e-12).all(), f"{name}: posteriors do not sum to 1")
        levels = [c[len(target) + 2:] for c in posts]
        best = scored[posts].to_numpy().argmax(axis=1)
        predicted = [levels[b] for b in best]
        wrong = sum(str(p) != str(a) for p, a in zip(predicted, y))
        got = fit_statistic(table(w, "fit"), "MISC")
        check(abs(got - wrong / len(y)) <= 1e-12, f"{name}: OUTFIT MISC {got} != {wrong / len(y)}")
    same_values(f"{name} scored again", table(w, "again"), scored)
    got = compiled_scores(vek, w, os.path.join(w, "code.txt"), names, valid.reset_index(drop=True))
    check(got is not None, f"{name}: the score code did not compile")
    if got is not None:
        check(len(got) == len(scored), f"{name}: compiled code scored {len(got)} rows of {len(scored)}")
        for i, (m, (_, r)) in enumerate(zip(got, scored.iterrows())):
            for c in posts:
                v = m.get(c.upper())
                if not (v is not None and v != "." and abs(float(v) - r[c]) <= 1e-12 * max(1, abs(r[c]))):
                    check(False, f"{name} row {i}: compiled {c} {v} != {r[c]}")
                    break


def main():
    if len(sys.argv) > 2:  # keep the folders of the runs: vek, case name, folder
        vek, work = sys.argv[1], sys.argv[3]
        for c in CASES:
            if c[0] == sys.argv[2]:
                one_case(vek, work, *c)
        print("\n".join(dc.failures))
        return 1 if dc.failures else 0
    return run_all([lambda vek, work, c=c: one_case(vek, work, *c) for c in CASES])


if __name__ == "__main__":
    sys.exit(main())
