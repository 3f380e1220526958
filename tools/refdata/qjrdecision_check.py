"""Decisions of the regression step's scored rows against numpy: for a binary logit on credit
(tables of profits, of losses, of revenues with costs, and of profits with priors), a generalised
logit on iris (a table whose levels come in another order and case) and a least-squares fit on diabetes (a
table of profits by progression knots, linear between them and extended beyond the ends), the
decision D_, the expected consequence EP_/EL_, the best BP_/BL_ and the computed CP_/CL_, the
investment cost IC_ and the return on investment ROI_ are recomputed from the scored posteriors
or predictions and the decision table; the profit or loss statistics of OUTFIT= and OUTEST= are
the sums and averages of the computed consequences.  Run: /usr/bin/python3
tools/refdata/qjrdecision_check.py path/to/vek.  Exit 77 when numpy or pandas is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import pandas as pd
except ImportError:
    sys.exit(77)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEC = os.path.join(ROOT, "tests", "cases", "decdata")
failures = []


def close(what, got, want, tol=1e-9):
    got, want = np.asarray(got, float), np.asarray(want, float)
    bad = ~((np.isnan(got) & np.isnan(want)) | (np.abs(got - want) <= tol * np.maximum(1.0, np.abs(want))))
    if bad.any():
        i = int(np.argmax(bad))
        failures.append(f"{what}: row {i}: {got.ravel()[i]!r} against {want.ravel()[i]!r} ({int(bad.sum())} rows)")


def first_best(values, maximize):
    """The first decision, a later one only when better (ties keep the first)."""
    v = values if maximize else -values
    return np.argmax(v >= v.max(axis=1, keepdims=True) - 1e-12, axis=1)


def check(name, scored, fit, est, table, decisions, consequences, actual, maximize, cost, priors=None, levels=None):
    """priors: the prior of every target level (levels: the observed level of every row); the
    average consequence is then the prior-weighted mean of the levels' averages.  cost: per
    decision, or rows x decisions when a cost variable gives it (a row without its cost is not
    decided and is not compared)."""
    if cost.ndim == 2:
        keep = ~np.isnan(cost).any(axis=1)
        scored, consequences, actual, cost = scored[keep].reset_index(drop=True), consequences[keep], actual[keep], cost[keep]
        levels = levels[keep] if levels is not None else None
    """consequences: rows x decisions of expected values; actual: rows x decisions (NaN when the
    target is missing) of the consequences of the observed target."""
    pe, pb, pc = ("EP_", "BP_", "CP_") if maximize else ("EL_", "BL_", "CL_")
    tag = table.upper()
    expected = consequences - cost
    chosen = first_best(expected, maximize)
    rows = np.arange(len(chosen))
    labels = np.array(decisions)[chosen]
    got = scored["D_" + tag].astype(str).str.strip().to_numpy()
    if not (got == labels).all():
        i = int(np.argmax(got != labels))
        failures.append(f"{name} D_: row {i}: {got[i]} against {labels[i]}")
    close(f"{name} {pe}", scored[pe + tag], expected[rows, chosen])
    computed = actual - cost
    known = ~np.isnan(computed[:, 0])
    best = np.where(known, (computed.max(axis=1) if maximize else computed.min(axis=1)), np.nan)
    close(f"{name} {pb}", scored[pb + tag], best)
    cp = np.where(known, computed[rows, chosen], np.nan)
    close(f"{name} {pc}", scored[pc + tag], cp)
    if np.any(cost != 0):
        c = np.broadcast_to(cost, expected.shape)[rows, chosen]
        close(f"{name} IC_", scored["IC_" + tag], c)
        with np.errstate(divide="ignore", invalid="ignore"):
            roi = np.where(known & (c != 0), cp / c, np.nan)
        close(f"{name} ROI_", scored["ROI_" + tag], roi)
    total, average = np.nansum(cp), np.nansum(cp) / known.sum()
    if priors is not None:
        if abs(average - sum(cp[levels == i].mean() * priors[i] for i in range(len(priors)))) < 1e-6:
            failures.append(f"{name}: the priors do not change the average; the case shows nothing")
        average = sum(cp[levels == i].mean() * priors[i] for i in range(len(priors)))
        total = average * known.sum()
    stat = "_PROF_" if maximize else "_LOSS_"
    astat = "_APROF_" if maximize else "_ALOSS_"
    for what, frame in (("OUTFIT", fit), ("OUTEST", est)):
        close(f"{name} {what} {stat}", frame[stat].iloc[0], total)
        close(f"{name} {what} {astat}", frame[astat].iloc[0], average)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: qjrdecision_check.py path/to/vek")
    vek = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="qjrdec_")
    try:
        runs = [
            # The decision is told by its label in the table, else by its name.
            ("profit", "decdata=dd.credit_profit decvars=accept reject", True, [0.0, 0.0], ["Accept", "Reject"]),
            ("loss", "decdata=dd.credit_loss decvars=accept reject", False, [0.0, 0.0], ["Accept", "Reject"]),
            ("revenue", "decdata=dd.credit_revenue decvars=accept reject cost=5 0", True, [5.0, 0.0],
             ["accept", "reject"]),
            ("debt", "decdata=dd.credit_revenue decvars=accept reject cost=debt 0", True, None, ["accept", "reject"]),
            # Priors unlike the data's proportions (written below).
            ("prior", "decdata=o.credit_prior decvars=accept reject priorvar=prior", True, [0.0, 0.0],
             ["accept", "reject"]),
        ]
        with open(os.path.join(work, "credit_prior.csv"), "w") as f:
            f.write("bad,accept,reject,prior\n1,-10,0,0.5\n0,10,0,0.5\n")
        with open(os.path.join(work, "credit_prior.schema"), "w") as f:
            f.write('vek-schema 1\ntable label "" type "PROFIT"\ncolumn "bad" num 8\ncolumn "accept" num 8\n'
                    'column "reject" num 8\ncolumn "prior" num 8\n')
        # A character target whose table lists the levels in another order and case.
        with open(os.path.join(work, "iris_dec.csv"), "w") as f:
            f.write("species,a,b\nVIRGINICA,5,0\nsetosa,-3,1\nVersicolor,2,2\n")
        with open(os.path.join(work, "iris_dec.schema"), "w") as f:
            f.write('vek-schema 1\ntable label "" type "PROFIT"\ncolumn "species" char 16\ncolumn "a" num 8\n'
                    'column "b" num 8\n')
        program = [f"libname ex 'examples/data';\nlibname dd 'tests/cases/decdata';\nlibname o '{work}';\n",
                   "proc qjdb data=ex.credit catalog=work.credcat; class job region bad; var age income debt;"
                   " target bad; run;\n",
                   "proc qjdb data=ex.diabetes catalog=work.dcat; var bmi bp progression; target progression; run;\n"]
        for tag, statement, _, _, _ in runs:
            program.append(f"proc qjreg data=ex.credit qjdbcat=work.credcat outest=o.{tag}_est noprint; class bad job;"
                           f" model bad = age income job; decision {statement};"
                           f" score data=ex.credit out=o.{tag}_out outfit=o.{tag}_fit; run;\n")
        program.append("proc qjreg data=ex.diabetes qjdbcat=work.dcat outest=o.int_est noprint; model progression = bmi bp;"
                       " decision decdata=dd.diabetes_profit decvars=treat wait;"
                       " score data=ex.diabetes out=o.int_out outfit=o.int_fit; run;\n")
        program.append("proc qjdb data=ex.iris catalog=work.iriscat; class species; var sepal_length; target species;"
                       " run;\nproc qjreg data=ex.iris qjdbcat=work.iriscat outest=o.iris_est noprint; class species;"
                       " model species = sepal_length / link=mlogit; decision decdata=o.iris_dec decvars=a b;"
                       " score data=ex.iris out=o.iris_out outfit=o.iris_fit; run;\n")
        path = os.path.join(work, "run.vek")
        with open(path, "w") as f:
            f.write("".join(program))
        p = subprocess.run([vek, path], capture_output=True, text=True, cwd=ROOT, timeout=250)
        if p.returncode != 0:
            print(p.stderr)
            sys.exit(f"vek ended with {p.returncode}")
        read = lambda n: pd.read_csv(os.path.join(work, n + ".csv"))
        for tag, _, maximize, cost, labels in runs:
            source = {"prior": (work, "prior"), "debt": (DEC, "revenue")}.get(tag, (DEC, tag))
            table = pd.read_csv(os.path.join(source[0], f"credit_{source[1]}.csv"))
            s = read(f"{tag}_out")
            if cost is None:  # the cost of accepting is the row's debt
                cost = np.column_stack([s.debt.to_numpy(float), np.zeros(len(s))])
            post = s[["P_bad0", "P_bad1"]].to_numpy()
            m = np.vstack([table.loc[table.bad == lev, ["accept", "reject"]].to_numpy()[0] for lev in (0, 1)])
            actual = np.full((len(s), 2), np.nan)
            known = s.bad.notna().to_numpy()
            actual[known] = m[s.bad[known].astype(int).to_numpy()]
            priors = None
            if "prior" in table:
                priors = [table.loc[table.bad == lev, "prior"].iloc[0] for lev in (0, 1)]
            check(tag, s, read(f"{tag}_fit"), read(f"{tag}_est"), f"credit_{source[1]}", labels, post @ m,
                  actual, maximize, np.array(cost), priors, s.bad.to_numpy())
        s = read("iris_out")
        levels = ["setosa", "versicolor", "virginica"]
        m = np.array([[-3.0, 1.0], [2.0, 2.0], [5.0, 0.0]])
        post = s[["P_species" + v for v in levels]].to_numpy()
        observed = s.species.map({v: i for i, v in enumerate(levels)}).to_numpy()
        check("iris", s, read("iris_fit"), read("iris_est"), "iris_dec", ["a", "b"], post @ m, m[observed], True,
              np.zeros(2))
        # The interval target: linear in the progression between the knots, extended beyond them.
        t = pd.read_csv(os.path.join(DEC, "diabetes_profit.csv"))
        k, v = t.progression.to_numpy(float), t[["treat", "wait"]].to_numpy(float)

        def at(y):
            j = np.clip(np.searchsorted(k, y, side="right"), 1, len(k) - 1)
            w = (y - k[j - 1]) / (k[j] - k[j - 1])
            return v[j - 1] + (v[j] - v[j - 1]) * w[:, None]

        s = read("int_out")
        check("interval", s, read("int_fit"), read("int_est"), "diabetes_profit", ["Treat", "Wait"],
              at(s.P_progression.to_numpy(float)), at(s.progression.to_numpy(float)), True, np.zeros(2))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    print("qjrdecision_check:", "failed" if failures else "ok")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
