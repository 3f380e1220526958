#!/usr/bin/python3
"""End-to-end check of the example examples/iris.vek and of one model used three ways.

The example is run as written (its folders made absolute) with one more SCORE statement, ROLE=TEST,
into s1:
  results node table: NODE 1 the root with PARENT missing; LEAF 1..L on L rows, L the step's closing
  count; the saved model: member type "DSPLITS", label "Data Splits Tree", columns ID, X, Y, LABEL,
  first row ID -9 (VERSION) with X 10; the score code file and the scored table exist.
Then the same model three ways, on every iris row:
  a step that reads the saved model back (INTREE=) and scores iris with ROLE=TEST gives s2 = s1
  (same rows, same values, same closing count);
  the score code, translated by PROC MOCODE to C and compiled, gives each row s1's _NODE_, _LEAF_
  and P_ (to 1e-12).

Run: /usr/bin/python3 tools/refdata/results_check.py build/host/vek
Exit 0 agreement, 1 a difference, 77 when pandas is missing.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import decision_check as dc  # noqa: E402 (exits 77 without pandas)
from decision_check import check, compiled_scores, run_all  # noqa: E402

import pandas as pd  # noqa: E402

ROOT = dc.ROOT
INPUTS = ["sepal_length", "sepal_width", "petal_length", "petal_width"]


def vek_run(vek, work, name, text):
    prog = os.path.join(work, name)
    with open(prog, "w") as f:
        f.write(text)
    p = subprocess.run([vek, prog], capture_output=True, text=True, timeout=300)
    m = re.findall(r"ended with status (\d+) and count (-?\d+)\.", p.stderr)
    if p.returncode != 0 or not m:
        print(p.stderr[-4000:])
        check(False, f"{name}: vek ended {p.returncode}")
        return None
    return int(m[-1][1])


def example_case(vek, work):
    text = open(os.path.join(ROOT, "examples", "iris.vek")).read()
    text = text.replace("'examples/data'", "'" + os.path.join(ROOT, "examples", "data") + "'")
    text = text.replace("'results/", "'" + work + "/").replace("'results'", "'" + work + "'")
    check("iris_score.txt" in text and "outtree=res.tree" in text, "the example's outputs changed")
    text = text.replace("run;", "   score data=ex.iris out=res.s1 role=test;\nrun;", 1)
    leaves = vek_run(vek, work, "iris.vek", text)
    if leaves is None:
        return
    nodes = pd.read_csv(os.path.join(work, "nodes.csv"))
    root = nodes[nodes.NODE == 1]
    check(len(root) == 1 and pd.isna(root.PARENT.iloc[0]), "node 1 is not a root without PARENT")
    lv = sorted(int(v) for v in nodes.LEAF.dropna())
    check(lv == list(range(1, leaves + 1)), f"LEAF values {lv}, closing count {leaves}")
    schema = open(os.path.join(work, "tree.schema")).read()
    check('table label "Data Splits Tree" type "DSPLITS"' in schema, "saved model's label or type: " + schema)
    tree = pd.read_csv(os.path.join(work, "tree.csv"))
    check(list(tree.columns) == ["ID", "X", "Y", "LABEL"], f"saved model's columns {list(tree.columns)}")
    check(tree.ID.iloc[0] == -9 and tree.X.iloc[0] == 10, f"first saved row {tree.iloc[0].tolist()}")
    check(os.path.exists(os.path.join(work, "scored.csv")), "the example's scored table is missing")

    # The saved model read back scores alike.
    lib = os.path.join(ROOT, "examples", "data")
    again = vek_run(vek, work, "intree.vek", f"libname ex '{lib}';\nlibname res '{work}';\n"
                    "proc kel intree=res.tree;\n   score data=ex.iris out=res.s2 role=test;\nrun;\n")
    check(again == leaves, f"INTREE= step's count {again}, the grown step's {leaves}")
    s1 = pd.read_csv(os.path.join(work, "s1.csv"))
    if again is not None:
        s2 = pd.read_csv(os.path.join(work, "s2.csv"))
        check(s1.equals(s2), "the saved model read back scores otherwise")
        for f in ("s1.schema", "s2.schema"):
            check(os.path.exists(os.path.join(work, f)), f + " is missing")

    # The score code, translated and compiled, scores alike.
    got = compiled_scores(vek, work, os.path.join(work, "iris_score.txt"), INPUTS, s1)
    if got is None:
        return
    check(len(got) == len(s1), f"compiled code scored {len(got)} rows of {len(s1)}")
    posts = [c for c in s1.columns if c.startswith("P_")]
    for i, (m, (_, r)) in enumerate(zip(got, s1.iterrows())):
        for name in ["_NODE_", "_LEAF_"] + posts:
            v = m.get(name.upper())
            check(v is not None and v != "." and abs(float(v) - r[name]) <= 1e-12,
                  f"row {i}: compiled {name} {v} != {r[name]}")


if __name__ == "__main__":
    sys.exit(run_all([example_case]))
