#!/usr/bin/env python3
"""The training counts of a multi-tree model's plants ("NOBS TRAIN" rows of the saved model):
- a forest's plant holds its own bag: the rows whose OUTBAGFREQ= count is positive and the sum of
  the counts, counted here from the bag table;
- a forest read with INMODEL= while DATA= names its training data, saved again, writes the same file
  in every data-keeping mode (its trees are not grown again on those rows);
- the data-keeping mode does not change a trained model: a forest, a bagging model and a boosted
  model with a validation part, grown with the data read again in every pass, are byte-equal to
  the same models grown from memory; a boosted plant's count is its root's (the training part)."""
import csv, os, subprocess, sys, tempfile

VEK = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def vek(prog):
    p = subprocess.run([VEK], input=prog, capture_output=True, text=True)
    return p.returncode, p.stderr


def plant_counts(path):
    return [(float(r["X"]), float(r["Y"])) for r in csv.DictReader(open(path)) if r["LABEL"] == "NOBS TRAIN"]


def root_nobs(path):
    rows = list(csv.DictReader(open(path)))
    roots = [int(r["Y"]) for r in rows if r["ID"] == "-10" and r["LABEL"] == "TROVE ROOT"]
    nobs = {int(r["ID"]): float(r["X"]) for r in rows if r["LABEL"] == "NOBS" and int(r["ID"]) > 0}
    return [nobs[k] for k in roots]


def same(a, b):
    return open(a, "rb").read() == open(b, "rb").read()


STMTS = (" target bad / level=binary;\n input age income debt / level=interval;\n"
         " input job region / level=nominal;\n")

with tempfile.TemporaryDirectory() as tmp:
    head = f"libname ex 'examples/data';\nlibname t '{tmp}';\n"
    grow = {
        "forest": "proc forest data=ex.credit maxtrees=3 maxdepth=4 seed=11",
        "bagging": "proc sylva data=ex.credit phylum=bagging maxtrees=3 maxdepth=3 seed=3",
        "boost": "proc treeboost data=ex.credit iterations=3 maxdepth=3 trainproportion=0.6 seed=3",
    }
    prog = head
    for name, proc in grow.items():
        bag = " outbagfreq=t.bag" if name == "forest" else ""
        for mode in ("ram", "source"):
            prog += f"{proc}{bag};\n performance {mode};\n{STMTS} save model=t.{name}_{mode};\nrun;\n"
    for mode in ("ram", "disk", "source", "rambyvar"):
        prog += (f"proc forest data=ex.credit inmodel=t.forest_ram;\n performance {mode};\n"
                 f" save model=t.again_{mode};\nrun;\n")
    prog += "quit;\n"
    rc, log = vek(prog)
    check(rc == 0, f"the run: {log[-3000:]}")
    if rc == 0:
        bag = list(csv.DictReader(open(os.path.join(tmp, "bag.csv"))))
        trees = sorted(bag[0], key=lambda k: int(k[4:]))
        expected = [(float(sum(1 for r in bag if float(r[k]) > 0)), float(sum(float(r[k]) for r in bag)))
                    for k in trees]
        forest = os.path.join(tmp, "forest_ram.csv")
        check(len(expected) == 3 and plant_counts(forest) == expected,
              f"forest plants hold their bags: {plant_counts(forest)} against {expected}")
        for mode in ("ram", "disk", "source", "rambyvar"):
            again = os.path.join(tmp, f"again_{mode}.csv")
            check(plant_counts(again) == expected, f"read with its data ({mode}): {plant_counts(again)}")
            check(same(forest, again), f"read with its data ({mode}) and saved again: the same file")
        for name in grow:
            check(same(os.path.join(tmp, f"{name}_ram.csv"), os.path.join(tmp, f"{name}_source.csv")),
                  f"{name}: the data read in every pass gives the model grown from memory")
        boost = os.path.join(tmp, "boost_source.csv")
        counts = plant_counts(boost)
        check(len(counts) == 3 and all(c[0] < 600 for c in counts), f"boosting trains on a part: {counts}")
        check([c[0] for c in counts] == root_nobs(boost), f"boosted plants count their roots: {counts}")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("ok")
