#!/usr/bin/env python3
"""Score code against the scoring pass: PROC KEL writes a tree's CODE and DESCRIBE (a rule block per
leaf) and SCOREs the same table; PROC MOCODE translates the code to C, gcc compiles it, and the
compiled code scores every row (and rows with missing values and levels the training data never
had) as the scored table says:
_NODE_, _LEAF_ and I_ equal, P_ and R_ to 1e-12."""
import csv, math, os, subprocess, sys, tempfile

VEK, SRC = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kelcode_tables import CREDIT_CLASS, IRIS_DEEP, check, credit, failures, iris as iris_table, write_table  # noqa: E402,E501
import kelcode_tables  # noqa: E402


def compiled(tmp, inputs, rows):
    return kelcode_tables.compiled(VEK, SRC, tmp, inputs, rows)


def vek(prog):
    p = subprocess.run([VEK], input=prog, capture_output=True, text=True)
    return p.returncode, p.stderr


def same(got, want, name, what):
    if want in ("", "."):
        check(got == ".", f"{what} {name}: {got!r} for a missing value")
    elif name.startswith(("P_", "R_")):
        g = float(got) if got not in (None, ".") else math.nan
        check(abs(g - float(want)) <= 1e-12 * max(1.0, abs(float(want))), f"{what} {name}: {got} against {want}")
    elif name.startswith("_"):
        check(got is not None and float(got) == float(want), f"{what} {name}: {got} against {want}")
    else:
        check((got or "").strip() == want.strip(), f"{what} {name}: {got!r} against {want!r}")


def run_case(name, table, header, rows, schema, statements, inputs, compare, extra_rows):
    with tempfile.TemporaryDirectory() as tmp:
        all_rows = rows + extra_rows
        write_table(os.path.join(tmp, table), header, [[r.get(h, "") for h in header] for r in all_rows], schema)
        rc, log = vek(f"libname t '{tmp}';\nproc kel data=t.{table} {statements}\n"
                      f" code file='{tmp}/s.txt' residual;\n describe file='{tmp}/r.txt';\n score data=t.{table} out=t.sc;\nrun;\n")
        check(rc == 0, f"{name}: the run: {log[-1500:]}")
        if rc != 0:
            return
        sc = list(csv.DictReader(open(os.path.join(tmp, "sc.csv"))))
        # The rules of the same run: a block per leaf, each naming its leaf's node.
        blocks = [int(l.split(":")[1]) for l in open(os.path.join(tmp, "r.txt")) if l.strip().startswith("NODE ")]
        leaves = {int(float(r["_NODE_"])) for r in sc if r.get("_NODE_") not in (None, "", ".")}
        check(sorted(blocks) == sorted(set(blocks)) and leaves <= set(blocks)
              and len(blocks) == max(int(float(r["_LEAF_"])) for r in sc),
              f"{name}: a rule block per leaf ({sorted(blocks)} for the leaves {sorted(leaves)})")
        got = compiled(tmp, inputs, all_rows)
        if got is None:
            return
        check(len(got) == len(sc), f"{name}: one output per row ({len(got)} against {len(sc)})")
        check(len(sc) == len(all_rows), f"{name}: every row is scored")
        names = [n for n in sc[0] if n.startswith(("P_", "R_", "I_", "_NODE_", "_LEAF_")) and n in compare(sc[0])]
        check(any(n.startswith("P_") for n in names), f"{name}: the scored table has P_ ({list(sc[0])})")
        bad = 0
        for i, (g, s) in enumerate(zip(got, sc)):
            g = {k.upper(): v for k, v in g.items()}
            for n in names:
                before = len(failures)
                same(g.get(n.upper()), s[n], n, f"{name} row {i}")
                bad += len(failures) > before
            if bad > 10:
                break


rows, header, schema, extra = credit(SRC)
# Two surrogate rules per split: rows missing a split's input (income is missing in a few rows of
# credit) follow the first surrogate that places them, in the scoring pass as in the code.
run_case("credit", "credit", header, rows, schema, CREDIT_CLASS,
         ["age", "income", "debt", "job", "region", "bad"], lambda r: r, extra)
run_case("interval target", "credit", header, rows, schema,
         "nsurrs=2;\n target income / level=interval;\n input age debt;\n input job region / level=nominal;",
         ["age", "debt", "job", "region", "income"], lambda r: r, [dict(r, income="") for r in extra])
iris, ih, ischema = iris_table(SRC)
run_case("iris depth 25", "iris", ih, iris, ischema,
         IRIS_DEEP,
         ["sepal_length", "sepal_width", "petal_length", "petal_width", "species"], lambda r: r,
         [{"sepal_length": "", "sepal_width": "3", "petal_length": "", "petal_width": "", "species": ""}])
run_case("ordinal inputs", "iris", ih, iris, ischema,
         "leafsize=1 splitsize=2;\n target species / level=nominal;\n"
         " input sepal_length petal_length / level=ordinal order=ascformatted;\n"
         " input petal_width / level=ordinal order=data;",
         ["sepal_length", "petal_length", "petal_width", "species"], lambda r: r,
         [{"sepal_length": "9.9", "sepal_width": "", "petal_length": "", "petal_width": "", "species": ""}])

print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
