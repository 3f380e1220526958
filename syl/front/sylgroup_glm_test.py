#!/usr/bin/env python3
"""Grouping models with their GLM fitted (TRAINGLM): a grouping forest (leaf dummies, the last leaf
of each tree the reference) and WOE groups (one weight of evidence per input) on credit.  Checks:
- SCORE's P_ columns are the probabilities of a logistic regression of the target on the model's
  regressors (the dummies, or the WOE_ values, that the same SCORE writes), fitted here by Newton's
  method: to 1e-5, and the two levels' P_ add up to 1;
- the score code, translated to C by PROC MOCODE and compiled by gcc, gives every row (also rows the
  training does not use: missing inputs, levels never seen) the P_ and I_ of SCORE DATA=, P_ to
  1e-12."""
import csv, math, os, subprocess, sys, tempfile

VEK, SRC = sys.argv[1], sys.argv[2]
COMPILE = "--no-compile" not in sys.argv[3:]
sys.path.insert(0, os.path.join(SRC, "kel", "code"))
import kelcode_tables  # noqa: E402
from kelcode_tables import check, credit, failures, num, write_table  # noqa: E402

INPUTS = ["age", "income", "debt", "job", "region"]


def vek(prog):
    p = subprocess.run([VEK], input=prog, capture_output=True, text=True)
    return p.returncode, p.stderr


def solve(a, b):
    """a x = b by Gaussian elimination with partial pivoting."""
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        for r in range(c + 1, n):
            f = m[r][c] / m[c][c]
            for k in range(c, n + 1):
                m[r][k] -= f * m[c][k]
    x = [0.0] * n
    for c in range(n - 1, -1, -1):
        x[c] = (m[c][n] - sum(m[c][k] * x[k] for k in range(c + 1, n))) / m[c][c]
    return x


def logistic(X, y):
    """Maximum-likelihood coefficients of a logistic regression (Newton's method)."""
    beta = [0.0] * len(X[0])
    for _ in range(50):
        g = [0.0] * len(beta)
        h = [[0.0] * len(beta) for _ in beta]
        for x, t in zip(X, y):
            p = 1 / (1 + math.exp(-sum(b * v for b, v in zip(beta, x))))
            w = p * (1 - p)
            for i, xi in enumerate(x):
                g[i] += (t - p) * xi
                for j, xj in enumerate(x):
                    h[i][j] += w * xi * xj
        step = solve(h, g)
        beta = [b + s for b, s in zip(beta, step)]
        if max(abs(s) for s in step) < 1e-12:
            break
    return beta


def regressors(row, columns):
    return [1.0] + [num(row[c]) for c in columns]


def run_case(name, proc, statements, design):
    rows, header, schema, extra = credit(SRC)
    with tempfile.TemporaryDirectory() as tmp:
        write_table(os.path.join(tmp, "credit"), header, [[r.get(h, "") for h in header] for r in rows + extra], schema)
        rc, log = vek(f"libname t '{tmp}';\nproc sylva data=t.credit proc={proc};\n target bad / level=binary;\n"
                      f" input age income debt / level=interval;\n input job region / level=nominal;\n interact;\n"
                      f"{statements} train;\n trainglm;\n score data=t.credit out=t.sc;\n code file='{tmp}/s.txt';\n"
                      f"run;\nquit;\n")
        check(rc == 0, f"{name}: the run: {log[-2000:]}")
        if rc != 0:
            return
        sc = list(csv.DictReader(open(os.path.join(tmp, "sc.csv"))))
        check(len(sc) == len(rows) + len(extra), f"{name}: every row is scored")
        check("P_bad1" in sc[0] and "P_bad0" in sc[0], f"{name}: P_ columns in {list(sc[0])}")
        if "P_bad1" not in sc[0]:
            return
        train = sc[:len(rows)]
        columns = design(list(sc[0]))
        beta = logistic([regressors(r, columns) for r in train], [1.0 if r["bad"] == "1" else 0.0 for r in train])
        worst = 0.0
        for k, r in enumerate(train):
            eta = sum(b * v for b, v in zip(beta, regressors(r, columns)))
            worst = max(worst, abs(num(r["P_bad1"]) - 1 / (1 + math.exp(-eta))))
            check(abs(num(r["P_bad1"]) + num(r["P_bad0"]) - 1) < 1e-12, f"{name}: row {k + 1}: P_ add up to 1")
        check(worst < 1e-5, f"{name}: P_bad1 beside the logistic regression on {columns}: {worst:g} off")
        if not COMPILE:
            return
        got = kelcode_tables.compiled(VEK, SRC, tmp, INPUTS, rows + extra)
        if got is None:
            return
        check(len(got) == len(sc), f"{name}: one output per row ({len(got)} against {len(sc)})")
        for k, (want, out) in enumerate(zip(sc, got)):
            out = {n.upper(): v for n, v in out.items()}
            for n in ("P_bad1", "P_bad0"):
                g, w = num(out.get(n.upper())), num(want[n])
                check(abs(g - w) <= 1e-12, f"{name}: row {k + 1}: code {n} {g} against SCORE {w}")
            check((out.get("I_BAD") or "").strip() == want["I_bad"].strip(),
                  f"{name}: row {k + 1}: code I_bad {out.get('I_BAD')!r} against {want['I_bad']!r}")


def leaf_dummies(names):
    """Every group dummy but the last of each input: the last leaf is the reference."""
    out = []
    for v in INPUTS:
        mine = [n for n in names if n.startswith(v + "_") and n[len(v) + 1:].isdigit()]
        out += sorted(mine, key=lambda n: int(n[len(v) + 1:]))[:-1]
    return out


run_case("grouping forest", "grouping", " fitgroup;\n", leaf_dummies)
run_case("WOE groups", "woe", "", lambda names: [f"WOE_{v}" for v in INPUTS])
if failures:
    print(f"{len(failures)} failures")
    sys.exit(1)
print("ok")
