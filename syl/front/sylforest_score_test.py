#!/usr/bin/env python3
"""Forests and bagging end to end on cancer, credit, iris and diabetes: the model is trained, scored,
assessed out of bag, saved and written as score code.  Checks:
- the code, translated to C by PROC MOCODE and compiled by gcc, scores every row (also rows the
  training does not use: missing target, missing inputs, levels never seen) as SCORE DATA= does:
  P_ and PV_ to 1e-12, I_ and IV_ equal;
- SCORE without DATA= is out of bag: each row's P_ is the mean of the P_ of the trees whose bag
  (OUTBAGFREQ=) does not hold it (each tree scored alone with TREES=), the priors when every bag
  holds it, every tree for a row the training did not use; its OUTFIT has a TRAIN and an OOB row
  whose misclassification (or ASE) is that of the scored rows;
- ASSESS PRUNEDATA=OOB, SAVE and CODE run."""
import csv, os, subprocess, sys, tempfile, time

VEK, SRC = sys.argv[1], sys.argv[2]
# Under the sanitizers the procedure runs and its tables are checked; the code is compiled and
# compared in the plain build.
COMPILE = "--no-compile" not in sys.argv[3:]
sys.path.insert(0, os.path.join(SRC, "kel", "code"))
import kelcode_tables  # noqa: E402
from kelcode_tables import check, close, credit, failures, iris as iris_table, num, write_table  # noqa: E402
from kelcode_tables import numeric_table as table  # noqa: E402

TREES = 4


def vek(prog):
    p = subprocess.run([VEK], input=prog, capture_output=True, text=True)
    return p.returncode, p.stderr


def run_case(name, proc, tname, header, rows, schema, statements, inputs, target, interval, extra):
    t0 = time.time()
    try:
        one_case(name, proc, tname, header, rows, schema, statements, inputs, target, interval, extra)
    finally:
        print(f"{name}: {time.time() - t0:.1f} s")


def one_case(name, proc, tname, header, rows, schema, statements, inputs, target, interval, extra):
    with tempfile.TemporaryDirectory() as tmp:
        all_rows = rows + extra
        write_table(os.path.join(tmp, tname), header, [[r.get(h, "") for h in header] for r in all_rows], schema)
        singles = "".join(f" score data=t.{tname} trees={k} out=t.t{k};\n" for k in range(1, TREES + 1))
        rc, log = vek(f"libname t '{tmp}';\nproc {proc} data=t.{tname} maxtrees={TREES} maxdepth=4 seed=11 outbagfreq=t.bag "
                      f"{statements}\n score data=t.{tname} out=t.sc;\n score out=t.oob outfit=t.fit;\n{singles}"
                      f" assess prunedata=oob;\n save model=t.m nodestats=t.ns;\n code file='{tmp}/s.txt';\nrun;\nquit;\n")
        check(rc == 0, f"{name}: the run: {log[-2000:]}")
        if rc != 0:
            return
        check(f"The model has {TREES} trees" in log, f"{name}: the model's size note")
        sc = list(csv.DictReader(open(os.path.join(tmp, "sc.csv"))))
        oob = list(csv.DictReader(open(os.path.join(tmp, "oob.csv"))))
        bag = list(csv.DictReader(open(os.path.join(tmp, "bag.csv"))))
        single = [list(csv.DictReader(open(os.path.join(tmp, f"t{k}.csv")))) for k in range(1, TREES + 1)]
        fit = {r["_DATA_"]: r for r in csv.DictReader(open(os.path.join(tmp, "fit.csv")))}
        check(len(sc) == len(all_rows) and len(oob) == len(all_rows), f"{name}: every row is scored")
        check(sorted(fit) == ["OOB", "TRAIN"], f"{name}: the fit groups {sorted(fit)}")
        check(os.path.exists(os.path.join(tmp, "m.csv")), f"{name}: SAVE MODEL= writes the model")
        P = [n for n in sc[0] if n.startswith("P_")]
        check(len(P) >= 1, f"{name}: P_ columns in {list(sc[0])}")
        # Out of bag, from the bag frequencies and the trees one at a time.
        priors = None
        training = [r for r in rows if r[target] != ""]
        if not interval:
            levels = [p[len("P_" + target):] for p in P]
            counts = [sum(1 for r in training if str(r[target]).strip() == lv) for lv in levels]
            priors = [c / len(training) for c in counts] if sum(counts) == len(training) else None
        bad = 0
        k_train = 0
        for i, r in enumerate(all_rows):
            in_training = r[target] != ""
            if in_training:
                use = [k for k in range(TREES) if float(bag[k_train][f"TREE{k + 1}"]) == 0]
                k_train += 1
            else:
                use = list(range(TREES))
            for j, p in enumerate(P):
                if use:
                    want = sum(num(single[k][i][p]) for k in use) / len(use)
                elif interval:
                    want = None  # the training mean: checked below
                else:
                    want = priors[j] if priors is not None else None
                if want is not None and not close(num(oob[i][p]), want):
                    bad += 1
                    if bad < 5:
                        check(False, f"{name} row {i} {p}: out of bag {oob[i][p]} against {want} (trees {use})")
        check(bad == 0, f"{name}: {bad} out-of-bag value(s) differ")
        # Votes: each tree used votes for its first class of largest P_; PV_ the shares, IV_ the
        # first class of most votes (ties keep the first class in level order).
        if not interval:
            bad = 0
            k_train = 0
            for i, r in enumerate(all_rows):
                if r[target] != "":
                    use = [k for k in range(TREES) if float(bag[k_train][f"TREE{k + 1}"]) == 0]
                    k_train += 1
                else:
                    use = list(range(TREES))
                if not use:
                    continue
                votes = [0] * len(P)
                for k in use:
                    p = [num(single[k][i][c]) for c in P]
                    votes[p.index(max(p))] += 1
                want = P[votes.index(max(votes))][len("P_" + target):]
                shares = [v / len(use) for v in votes]
                got = [num(oob[i]["PV_" + c[2:]]) for c in P]
                if oob[i]["IV_" + target].strip().upper() != want.strip().upper() or not all(
                        close(a, b) for a, b in zip(got, shares)):
                    bad += 1
                    if bad < 5:
                        check(False, f"{name} row {i}: votes {got} {oob[i]['IV_' + target]!r} against {shares} {want!r}")
            check(bad == 0, f"{name}: {bad} vote(s) differ")
        check(k_train == len(bag), f"{name}: a bag row per training row ({len(bag)} against {k_train})")
        # ASSESS PRUNEDATA=OOB: each tree's root counts, as validation rows, the rows out of its bag
        # (the second count of the node text).
        if not interval:
            stats = csv.DictReader(open(os.path.join(tmp, "ns.csv"), errors="replace"))
            roots = {int(r["TREE"]): r for r in stats if r["PARENT"] == ""}
            for k in range(1, TREES + 1):
                text = roots[k]["NODETEXT"].split() if k in roots else []
                out = sum(1 for b in bag if float(b[f"TREE{k}"]) == 0)
                check(len(text) == 3 and float(text[2]) == out, f"{name}: tree {k}'s root text {text}, {out} out of bag")
        # The fit groups are the statistics of the training rows as scored.
        for group, scored in (("TRAIN", sc), ("OOB", oob)):
            used = [s for s, r in zip(scored, all_rows) if r[target] != ""]
            if interval:
                want = sum((num(s[P[0]]) - float(r[target])) ** 2 for s, r in zip(scored, all_rows)
                           if r[target] != "") / len(used)
                got = num(fit[group]["_ASE_"])
            else:
                want = sum(1 for s in used if s["I_" + target].strip() != s["F_" + target].strip()) / len(used)
                got = num(fit[group]["_MISC_"])
            check(close(got, want), f"{name}: {group} fit {got} against the scored rows' {want}")
        # The compiled code against SCORE DATA= (unoptimised: it compiles faster).
        if not COMPILE:
            return
        got = kelcode_tables.compiled(VEK, SRC, tmp, inputs, all_rows, "-O0")
        if got is None:
            return
        check(len(got) == len(sc), f"{name}: one output per row ({len(got)} against {len(sc)})")
        names = [n for n in sc[0] if n.startswith(("P_", "PV_", "I_", "IV_"))]
        bad = 0
        for i, (g, s) in enumerate(zip(got, sc)):
            g = {k.upper(): v for k, v in g.items()}
            for n in names:
                v = g.get(n.upper())
                # The code writes a level's formatted text (upper case), SCORE the text the data hold.
                if n.startswith("P"):
                    ok = close(num(v), num(s[n]))
                else:
                    ok = (v or "").strip().upper() == s[n].strip().upper()
                if not ok:
                    bad += 1
                    if bad < 5:
                        check(False, f"{name} row {i} {n}: code {v!r} against SCORE {s[n]!r}")
        check(bad == 0, f"{name}: {bad} code value(s) differ from SCORE")


cancer, ch, cs = table(SRC, "cancer")
diabetes, dh, ds = table(SRC, "diabetes")
iris, ih, ischema = iris_table(SRC)
crows, chead, cschema, cextra = credit(SRC)
cancer_inputs = [h for h in ch if h != "diagnosis"]
for proc, kind in (("forest", "forest"), ("sylva proc=bagging", "bagging")):
    run_case(f"{kind} cancer", proc, "cancer", ch, cancer, cs,
             "ninputs=5 leafsize=5;\n target diagnosis / level=binary;\n input " + " ".join(cancer_inputs) + ";",
             cancer_inputs + ["diagnosis"], "diagnosis", False,
             [dict({h: "" for h in ch}, mean_radius="14")])
    run_case(f"{kind} credit", proc, "credit", chead, crows, cschema,
             "ninputs=3;\n target bad / level=nominal;\n input age income debt;\n input job region / level=nominal;",
             ["age", "income", "debt", "job", "region", "bad"], "bad", False, cextra)
    run_case(f"{kind} iris", proc, "iris", ih, iris, ischema,
             "ninputs=2;\n target species / level=nominal;\n"
             " input sepal_length sepal_width petal_length petal_width / level=interval;",
             ["sepal_length", "sepal_width", "petal_length", "petal_width", "species"], "species", False,
             [{"sepal_length": "", "sepal_width": "3", "petal_length": "", "petal_width": "", "species": ""}])
    run_case(f"{kind} diabetes", proc, "diabetes", dh, diabetes, ds,
             "ninputs=4 leafsize=10;\n target progression / level=interval;\n"
             " input age sex bmi bp s1 s2 s3 s4 s5 s6 / level=interval;",
             ["age", "sex", "bmi", "bp", "s1", "s2", "s3", "s4", "s5", "s6", "progression"], "progression", True,
             [dict({h: "" for h in dh}, bmi="30")])

# Coefficients read in (BASIS INCOEFF=) weight the trees: weights 1/4 with intercept 0 give the
# model's own scores, weight 1 on the first tree alone that tree's scores; with class rows (K) the
# same per class.
def weighted(name, tname, header, rows, schema, statements, coef_header, coef_rows):
    with tempfile.TemporaryDirectory() as tmp:
        write_table(os.path.join(tmp, tname), header, [[r.get(h, "") for h in header] for r in rows], schema)
        steps = ""
        for k, c in enumerate(coef_rows):
            with open(os.path.join(tmp, f"c{k}.csv"), "w") as f:
                f.write(",".join(coef_header) + "\n" + "".join(",".join(map(str, r)) + "\n" for r in c))
            steps += f" basis incoeff=t.c{k};\n score data=t.{tname} out=t.w{k};\nrun;\n"
        rc, log = vek(f"libname t '{tmp}';\nproc forest data=t.{tname} maxtrees=4 maxdepth=4 seed=11 {statements}\n"
                      f" score data=t.{tname} out=t.all;\n score data=t.{tname} trees=1 out=t.one;\nrun;\n{steps}quit;\n")
        check(rc == 0, f"{name} INCOEFF=: {log[-1500:]}")
        if rc != 0:
            return
        read = lambda n: list(csv.DictReader(open(os.path.join(tmp, n + ".csv"))))
        for got, want in (("w0", "all"), ("w1", "one")):
            a, b = read(got), read(want)
            P = [n for n in b[0] if n.startswith("P_")]
            bad = sum(not close(num(x[n]), num(y[n])) for x, y in zip(a, b) for n in P)
            check(len(a) == len(b) and bad == 0, f"{name} INCOEFF=: {got} against {want}: {bad} value(s) differ")


weighted("forest cancer", "cancer", ch, cancer, cs,
         "ninputs=5 leafsize=5;\n target diagnosis / level=binary;\n input " + " ".join(cancer_inputs) + ";",
         ["BASIS", "COEFFICIENT"], [[(0, 0)] + [(b, 0.25) for b in range(1, 5)], [(0, 0), (1, 1), (2, 0), (3, 0), (4, 0)]])
weighted("forest iris", "iris", ih, iris, ischema,
         "ninputs=2;\n target species / level=nominal;\n"
         " input sepal_length sepal_width petal_length petal_width / level=interval;",
         ["BASIS", "K", "COEFFICIENT"],
         [[(b, k, 0 if b == 0 else 0.25) for b in range(5) for k in range(3)],
          [(b, k, 1 if b == 1 else 0) for b in range(5) for k in range(3)]])

# Bad tree numbers: 0, and beyond the model's trees.
with tempfile.TemporaryDirectory() as tmp:
    write_table(os.path.join(tmp, "iris"), ih, [[r[h] for h in ih] for r in iris], ischema)
    for trees in ("0", "3"):
        rc, log = vek(f"libname t '{tmp}';\nproc forest data=t.iris maxtrees=2;\n target species / level=nominal;\n"
                      f" input petal_length petal_width;\n score data=t.iris trees={trees} out=t.s;\nrun;\nquit;\n")
        check(rc == 1 and "Module error 292" in log, f"TREES={trees}: {log[-800:]}")

print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
