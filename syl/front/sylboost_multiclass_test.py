#!/usr/bin/env python3
"""Boosting of a target with three classes (iris) end to end:
- beside scikit-learn's GradientBoostingClassifier with the same settings, started from F0 = 0
  (tools/refdata/make_boost_iris_ref.py, syl/front/testdata/boost_iris_ref.csv): the iteration
  table's misclassification and average squared error (1e-12) and every row's posteriors (1e-12);
- the engine's table reading of a pass (on four threads) gives the files of the general reading,
  one row at a time (debug switch sylrowwise), byte for byte: on iris, and on iris with missing
  inputs, trees grown on a training part of 60% and a surrogate rule."""
import csv, os, subprocess, sys, tempfile

VEK, SRC = sys.argv[1], sys.argv[2]
failures = []
INPUTS = "sepal_length sepal_width petal_length petal_width"


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def vek(prog):
    p = subprocess.run([VEK], input=prog, capture_output=True, text=True)
    return p.returncode, p.stderr


def run(tmp, name, table, options, switches):
    out = os.path.join(tmp, f"{name}_{switches or 'table'}")
    os.makedirs(out, exist_ok=True)
    prog = (f"options debugswitches={switches or 'none'} threads=yes cpucount=4;\n"
            f"libname d '{os.path.dirname(table)}';\nlibname t '{out}';\n"
            f"proc treeboost data=d.{os.path.basename(table)[:-4]} {options};\n"
            f" target species / level=nominal;\n input {INPUTS} / level=interval;\n"
            " save model=t.model fit=t.fit nodestats=t.ns;\n"
            f" score data=d.{os.path.basename(table)[:-4]} out=t.scored;\nrun;\nquit;\n")
    rc, log = vek(prog)
    check(rc == 0 and "status 0" in log, f"{name} {switches}: the run: {log[-2000:]}")
    return out


with tempfile.TemporaryDirectory() as tmp:
    iris = os.path.join(SRC, "examples", "data", "iris.csv")
    settings = "iterations=10 shrinkage=0.1 maxdepth=3 leafsize=1 splitsize=2 maxbranch=2 trainproportion=0"
    ref = list(csv.reader(open(os.path.join(SRC, "syl", "front", "testdata", "boost_iris_ref.csv"))))[1:]
    levels = ["setosa", "versicolor", "virginica"]
    outs = {}
    for switches in ("sylrowwise", ""):
        outs[switches] = run(tmp, "iris", iris, settings, switches)
    fit = list(csv.DictReader(open(os.path.join(outs[""], "fit.csv"))))
    iterations = [r for r in ref if r[0] == "iteration"]
    check(len(fit) == len(iterations) == 10, f"ten iterations: {len(fit)}")
    for got, want in zip(fit, iterations):
        check(abs(float(got["_MISC_"]) - float(want[2])) < 1e-12 and abs(float(got["_ASE_"]) - float(want[3])) < 1e-12,
              f"iteration {want[1]}: MISC {got['_MISC_']} ASE {got['_ASE_']} against {want[2]} {want[3]}")
    scored = list(csv.DictReader(open(os.path.join(outs[""], "scored.csv"))))
    rows = [r for r in ref if r[0] == "row"]
    check(len(scored) == len(rows) == 150, f"every row scored: {len(scored)}")
    worst = max(abs(float(s[f"P_species{lv}"]) - float(w[2 + k])) for s, w in zip(scored, rows)
                for k, lv in enumerate(levels))
    check(worst < 1e-12, f"posteriors beside scikit-learn: largest difference {worst}")

    # Missing inputs in every fifth row (a different input each time), a validation part and a
    # surrogate rule: the rows the table reading routes by a missing value or a surrogate.
    body = list(csv.reader(open(iris)))
    for i, r in enumerate(body[1:]):
        if i % 5 == 2:
            r[i % 4] = ""
    holes = os.path.join(tmp, "holes.csv")
    with open(holes, "w", newline="") as f:
        csv.writer(f).writerows(body)
    schema = os.path.join(SRC, "examples", "data", "iris.schema")
    if os.path.exists(schema):
        with open(schema) as s, open(holes[:-4] + ".schema", "w") as d:
            d.write(s.read())
    more = "iterations=4 shrinkage=0.2 maxdepth=3 leafsize=2 splitsize=4 trainproportion=0.6 maxsurrogates=1 seed=5"
    for switches in ("sylrowwise", ""):
        outs["holes" + switches] = run(tmp, "holes", holes, more, switches)
    pairs = {"iris": (outs[""], outs["sylrowwise"]), "holes": (outs["holes"], outs["holessylrowwise"])}
    for name, (table, general) in pairs.items():
        for f in ("model.csv", "fit.csv", "ns.csv", "scored.csv"):
            a, b = os.path.join(table, f), os.path.join(general, f)
            check(os.path.exists(a) and os.path.exists(b) and open(a, "rb").read() == open(b, "rb").read(),
                  f"{name}: {f} of the table reading equals the general reading's")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("ok")
