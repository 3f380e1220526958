#!/usr/bin/env python3
"""Single trees, cross-validated single trees and option trees of PROC SYLVA end to end on cancer,
credit, iris and diabetes (forests and bagging: sylforest_score_test.py; boosting:
tools/refdata/treeboost_results_check.py; the single tree on credit, iris and diabetes beside PROC
KEL: tools/refdata/sylva_results_check.py).  One small table-driven run per kind and table:
- train, ASSESS, SCORE (OUT=, OUTFIT=), SAVE MODEL= and NODESTATS=, CODE;
- OUTFIT='s misclassification (or average squared error) is that of the scored rows;
- the saved model read back (INMODEL=) scores every row as the trained one did and saves the same rows;
- the code, translated by PROC MOCODE and compiled by gcc, gives SCORE's P_ (1e-12) and I_ on every
  row, rows the training does not use included (missing inputs, levels never seen);
- an option tree: CODE does not apply to it (a note, no code); its saved model read by PROC KEL with
  the training table as validation data gives every node as many validation rows as training rows."""
import csv, os, subprocess, sys, tempfile, time

VEK, SRC = sys.argv[1], sys.argv[2]
# Under the sanitizers the procedure runs and its tables are checked; the code is compiled and
# compared in the plain build.
COMPILE = "--no-compile" not in sys.argv[3:]
sys.path.insert(0, os.path.join(SRC, "kel", "code"))
import kelcode_tables  # noqa: E402
from kelcode_tables import check, close, credit, failures, iris as iris_table, num, numeric_table, write_table  # noqa: E402,E501


def vek(prog):
    p = subprocess.run([VEK], input=prog, capture_output=True, text=True)
    return p.returncode, p.stderr


def read(tmp, name):
    return list(csv.DictReader(open(os.path.join(tmp, name + ".csv"), errors="replace")))


# Per table: rows, header, schema, target, interval target, the model statements, rows the training
# does not use (target missing).
cancer, ch, cs = numeric_table(SRC, "cancer")
diabetes, dh, ds = numeric_table(SRC, "diabetes")
iris, ih, ischema = iris_table(SRC)
crows, chead, cschema, cextra = credit(SRC)
TABLES = {
    "cancer": (cancer, ch, cs, "diagnosis", False,
               " target diagnosis / level=binary;\n input mean_radius mean_texture mean_area mean_smoothness"
               " worst_radius worst_concave_points / level=interval;",
               [dict({h: "" for h in ch}, mean_radius="14"), dict({h: "" for h in ch}, worst_radius="17")]),
    "credit": (crows, chead, cschema, "bad", False,
               " target bad / level=nominal;\n input age income debt;\n input job region / level=nominal;", cextra),
    "iris": (iris, ih, ischema, "species", False,
             " target species / level=nominal;\n input sepal_length sepal_width petal_length petal_width"
             " / level=interval;",
             [{"sepal_length": "", "sepal_width": "3", "petal_length": "", "petal_width": "", "species": ""}]),
    "diabetes": (diabetes, dh, ds, "progression", True,
                 " target progression / level=interval;\n input age sex bmi bp s1 s2 s3 s4 s5 s6 / level=interval;",
                 [dict({h: "" for h in dh}, bmi="30")]),
}
# Per kind: the PROC options and the ASSESS statement.
KINDS = {
    "tree": ("maxdepth=4 leafsize=5", " assess validata=t.valid;"),
    "cv": ("maxdepth=4 leafsize=5", " assess cv cvniter=3 cvseed=7;"),
    "option": ("proc=option maxdepth=2 leafsize=10", ""),
}
# What other scripts do not cover already.  Under the sanitizers (no code compiled) the option trees
# and one cross-validated tree: the single-tree paths are the plain build's.
CASES = [("tree", "cancer")] + [(k, t) for k in ("cv", "option") for t in TABLES]
if not COMPILE:
    CASES = [("cv", "credit")] + [("option", t) for t in TABLES]


def one_case(kind, tname):
    rows, header, schema, target, interval, statements, extra = TABLES[tname]
    options, assess = KINDS[kind]
    name = f"{kind} {tname}"
    with tempfile.TemporaryDirectory() as tmp:
        all_rows = rows + extra
        cells = lambda rs: [[r.get(h, "") for h in header] for r in rs]  # noqa: E731
        write_table(os.path.join(tmp, tname), header, cells(rows), schema)
        write_table(os.path.join(tmp, "all"), header, cells(all_rows), schema)
        write_table(os.path.join(tmp, "valid"), header, cells(rows[1::2]), schema)
        rc, log = vek(f"libname t '{tmp}';\nproc sylva data=t.{tname} {options};\n{statements}\n{assess}\n"
                      f" score data=t.all out=t.s1;\n score data=t.{tname} out=t.train outfit=t.fit;\n"
                      f" save model=t.m nodestats=t.n;\n code file='{tmp}/s.txt';\nrun;\nquit;\n")
        check(rc == 0, f"{name}: the run: {log[-2000:]}")
        if rc != 0:
            return
        rc, log2 = vek(f"libname t '{tmp}';\nproc sylva data=t.{tname} inmodel=t.m;\n"
                       f" score data=t.all out=t.s2;\n save model=t.m2;\nrun;\nquit;\n")
        check(rc == 0, f"{name}: the model read back: {log2[-2000:]}")
        if rc != 0:
            return
        s1, s2, train = read(tmp, "s1"), read(tmp, "s2"), read(tmp, "train")
        check(len(s1) == len(all_rows) and len(s2) == len(all_rows), f"{name}: every row is scored")
        P = [n for n in s1[0] if n.startswith("P_")]
        check(len(P) >= 1, f"{name}: P_ columns in {list(s1[0])}")
        bad = sum(not close(num(a[n]), num(b[n])) for a, b in zip(s1, s2) for n in P)
        bad += sum(a.get("I_" + target, "") != b.get("I_" + target, "") for a, b in zip(s1, s2))
        check(bad == 0, f"{name}: the model read back scores {bad} value(s) otherwise")
        check(open(os.path.join(tmp, "m.csv")).read() == open(os.path.join(tmp, "m2.csv")).read(),
              f"{name}: the model read back saves other rows")
        # OUTFIT= describes the scored training rows.
        fit = read(tmp, "fit")
        check(len(fit) == 1, f"{name}: one OUTFIT row")
        if interval:
            want = sum((num(s[P[0]]) - float(r[target])) ** 2 for s, r in zip(train, rows)) / len(rows)
            got = num(fit[0]["_ASE_"])
        else:
            want = sum(s["I_" + target].strip() != s["F_" + target].strip() for s in train) / len(rows)
            got = num(fit[0]["_MISC_"])
        check(close(got, want), f"{name}: OUTFIT {got} against the scored rows' {want}")
        if kind == "option":
            check("The CODE statement does not apply to this model" in log, f"{name}: CODE's note: {log[-1500:]}")
            check(not os.path.exists(os.path.join(tmp, "s.txt")), f"{name}: CODE writes no code")
            # The training rows as validation data: each node as many validation rows as training rows.
            rc, log3 = vek(f"libname t '{tmp}';\nproc kel intree=t.m validata=t.{tname} subtree=largest"
                           f" outnodes=t.kn outseq=t.kseq;\nrun;\n")
            check(rc == 0, f"{name}: PROC KEL with the model and validation data: {log3[-2000:]}")
            if rc == 0:
                kn = read(tmp, "kn")
                check(len(kn) > 3, f"{name}: {len(kn)} nodes")
                bad = [(r["NODE"], r["N"], r["VN"]) for r in kn if not close(num(r["VN"]), num(r["N"]))]
                check(not bad, f"{name}: validation rows unlike training rows (node, N, VN): {bad[:5]}")
                # A subtree keeping several options holds each option's leaves, and figures summed
                # over them count a row once per option: the sequence table is not written, and
                # the step says why.
                check("OUTSEQ= is not written for an option tree" in log3, f"{name}: OUTSEQ's warning: {log3[-1500:]}")
                check(not os.path.exists(os.path.join(tmp, "kseq.csv")), f"{name}: no OUTSEQ table")
            return
        if not COMPILE:
            return
        inputs = [h for h in header if h != target] + [target]
        got = kelcode_tables.compiled(VEK, SRC, tmp, inputs, all_rows, "-O0")
        if got is None:
            return
        check(len(got) == len(s1), f"{name}: one output per row ({len(got)} against {len(s1)})")
        names = P + ["I_" + target] * (not interval)
        bad = 0
        for i, (g, s) in enumerate(zip(got, s1)):
            g = {k.upper(): v for k, v in g.items()}
            for n in names:
                v = g.get(n.upper())
                ok = close(num(v), num(s[n])) if n.startswith("P_") else (v or "").strip() == s[n].strip()
                if not ok:
                    bad += 1
                    if bad < 5:
                        check(False, f"{name} row {i} {n}: code {v!r} against SCORE {s[n]!r}")
        check(bad == 0, f"{name}: {bad} code value(s) differ from SCORE")


for kind, tname in CASES:
    t0 = time.time()
    one_case(kind, tname)
    print(f"{kind} {tname}: {time.time() - t0:.1f} s")
print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
