#!/usr/bin/env python3
"""Boosted models whose trees never split (MAXDEPTH=0, or a leaf size too big for the root to split)
predict the training data's own figures, in SCORE, in the score code and in the fit statistics:
- credit, bad as a binary target: P_bad1 = 227/600 and P_bad0 = 373/600 on every row, the
  iteration table's misclassification 227/600 and average squared error (227/600)(373/600);
- credit, income as an interval target: P_income = the mean of the 587 incomes on every row, the
  iteration table's squared errors those of that mean; under the Huber loss the median;
- credit, job as a nominal target of five levels: the model the boosting defines, not the shares:
  every class starts from 0, the one iteration adds shrinkage (0.2 by default) times each class
  root's step (K-1)/K Σr / Σ|r|(1-|r|) on the residuals r = y - 1/5, and P_ is the softmax (computed
  here), in SCORE, in the code and in the iteration table's squared errors;
- the code, translated by PROC MOCODE and compiled by gcc, gives SCORE's P_ on every row (1e-12)."""
import csv, math, os, subprocess, sys, tempfile

VEK, SRC = sys.argv[1], sys.argv[2]
# Under the sanitizers the procedure runs and its tables are checked; the code is compiled and
# compared in the plain build.
COMPILE = "--no-compile" not in sys.argv[3:]
sys.path.insert(0, os.path.join(SRC, "kel", "code"))
import kelcode_tables  # noqa: E402
from kelcode_tables import check, failures  # noqa: E402

CREDIT = os.path.join(SRC, "examples", "data", "credit.csv")


def close(got, want, what, tol=1e-12):
    g = float(got) if got not in (None, "", ".") else float("nan")
    check(abs(g - want) <= tol * max(1.0, abs(want)), f"{what}: {got} against {want}")


def run(tmp, name, options, target, inputs, status=0):
    out = os.path.join(tmp, name)
    os.makedirs(out)
    prog = (f"libname ex '{os.path.dirname(CREDIT)}';\nlibname o '{out}';\n"
            f"proc treeboost data=ex.credit {options};\n target {target};\n input {inputs};\n"
            f" save model=o.model fit=o.fit;\n code file='{out}/s.txt';\n"
            " score data=ex.credit out=o.scored;\nrun;\n")
    p = subprocess.run([VEK], input=prog, capture_output=True, text=True)
    ended = f"TREEBOOST step ended with status {status} and" in p.stderr and "ERROR" not in p.stderr
    check(ended, f"{name}: the run: {p.stderr[-1500:]}")
    if not ended:
        return None, None, None
    fit = list(csv.DictReader(open(os.path.join(out, "fit.csv"))))
    scored = list(csv.DictReader(open(os.path.join(out, "scored.csv"))))
    return out, fit, scored


def same_code(out, name, inputs, rows, scored, names):
    if not COMPILE:
        return
    got = kelcode_tables.compiled(VEK, SRC, out, inputs.split(), rows)
    if got is None:
        return
    check(len(got) == len(scored) == len(rows), f"{name}: one output per row ({len(got)}, {len(scored)})")
    got = [{k.upper(): v for k, v in g.items()} for g in got]
    bad = [(i, n, g.get(n.upper()), s[n]) for i, (g, s) in enumerate(zip(got, scored)) for n in names
           if not abs(float(g.get(n.upper()) or "nan") - float(s[n])) <= 1e-12]
    check(not bad, f"{name}: the code's P_ against SCORE's, {len(bad)} differ, first {bad[:3]}")


rows = list(csv.DictReader(open(CREDIT)))
check(len(rows) == 600 and sum(r["bad"] == "1" for r in rows) == 227, "credit: 600 rows, 227 of them bad")
q = 227 / 600
incomes = [float(r["income"]) for r in rows if r["income"] not in ("", ".")]
check(len(incomes) == 587, f"credit: 587 incomes ({len(incomes)})")
mean = sum(incomes) / len(incomes)
sse = sum((y - mean) ** 2 for y in incomes)

with tempfile.TemporaryDirectory() as tmp:
    # 600 rows cannot give two leaves of 400: the root stays whole, with the warning that says so.
    for name, options, status in (("depth0", "maxdepth=0 iterations=3", 0), ("leafsize", "leafsize=400", 4)):
        out, fit, scored = run(tmp, name, options, "bad / level=binary", "age income", status)
        if out is None:
            continue
        check(len(fit) == 1, f"{name}: one iteration ({len(fit)})")
        close(fit[0]["_MISC_"], q, f"{name}: misclassification")
        close(fit[0]["_ASE_"], q * (1 - q), f"{name}: average squared error")
        for i, s in enumerate(scored):
            close(s["P_bad1"], q, f"{name}: row {i + 1} P_bad1", 1e-15)
            close(s["P_bad0"], 1 - q, f"{name}: row {i + 1} P_bad0", 1e-15)
        same_code(out, name, "age income", rows, scored, ["P_bad1", "P_bad0"])
    out, fit, scored = run(tmp, "income", "maxdepth=0", "income / level=interval", "age")
    if out is not None:
        check(len(fit) == 1, f"income: one iteration ({len(fit)})")
        close(fit[0]["_SSE_"], sse, "income: sum of squared errors", 1e-9)
        close(fit[0]["_ASE_"], sse / 587, "income: average squared error", 1e-9)
        for i, s in enumerate(scored):
            close(s["P_income"], mean, f"income: row {i + 1} P_income", 1e-15)
        same_code(out, "income", "age", rows, scored, ["P_income"])
    # The Huber loss starts from the median (587 · 0.5 is not whole: the 294th smallest income), and
    # a root adds nothing to it.
    median = sorted(incomes)[293]
    out, fit, scored = run(tmp, "huber", "maxdepth=0 huber=0.9", "income / level=interval", "age")
    if out is not None:
        check(len(fit) == 1, f"huber: one iteration ({len(fit)})")
        close(fit[0]["_SSE_"], sum((y - median) ** 2 for y in incomes), "huber: sum of squared errors", 1e-9)
        for i, s in enumerate(scored):
            close(s["P_income"], median, f"huber: row {i + 1} P_income", 1e-15)
        same_code(out, "huber", "age", rows, scored, ["P_income"])
        # The model read back predicts the same.
        p = subprocess.run([VEK], input=f"libname ex '{os.path.dirname(CREDIT)}';\nlibname o '{out}';\n"
                           "proc treeboost inmodel=o.model;\n score data=ex.credit out=o.again;\nrun;\n",
                           capture_output=True, text=True)
        check(p.returncode == 0, f"huber: the model read back: {p.stderr[-1500:]}")
        if p.returncode == 0:
            again = list(csv.DictReader(open(os.path.join(out, "again.csv"))))
            check(len(again) == 600 and all(abs(float(r["P_income"]) - median) <= 1e-15 * median for r in again),
                  f"huber: the model read back predicts the median ({again[0]['P_income'] if again else None})")

# Five classes (the 13 rows without a job are left out): the Parts' one iteration of root steps.
jobs = [r["job"] for r in rows if r["job"] != ""]
check(len(jobs) == 587, f"credit: 587 jobs ({len(jobs)})")
LEVELS = ["Self", "Office", "Other", "Sales", "Manager"]
K = len(LEVELS)
steps = []
for lv in LEVELS:
    res = [(1.0 if y == lv else 0.0) - 1.0 / K for y in jobs]
    steps.append((K - 1) / K * sum(res) / sum(abs(r) * (1 - abs(r)) for r in res))
e = [math.exp(0.2 * s) for s in steps]
share = {lv: x / sum(e) for lv, x in zip(LEVELS, e)}
check(abs(share["Self"] - 116 / 587) > 1e-3, "job: the model is not the shares")
job_sse = sum(((1.0 if y == lv else 0.0) - share[lv]) ** 2 for y in jobs for lv in LEVELS)
with tempfile.TemporaryDirectory() as tmp:
    for name, options, status in (("job", "maxdepth=0", 0), ("jobleaf", "leafsize=400", 4)):
        out, fit, scored = run(tmp, name, options, "job / level=nominal", "age income", status)
        if out is None:
            continue
        check(len(fit) == 1, f"{name}: one iteration ({len(fit)})")
        close(fit[0]["_SSE_"], job_sse, f"{name}: sum of squared errors", 1e-12)
        close(fit[0]["_ASE_"], job_sse / (587 * K), f"{name}: average squared error", 1e-12)
        for i, s in enumerate(scored):
            for lv in LEVELS:
                close(s["P_job" + lv], share[lv], f"{name}: row {i + 1} P_job{lv}")
        same_code(out, name, "age income", rows, scored, ["P_job" + lv for lv in LEVELS])

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("ok")
