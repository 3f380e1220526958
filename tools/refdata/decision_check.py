#!/usr/bin/python3
"""End-to-end check of decisions: vek grows trees with a DECISION table and scores the training
table with SCORE OUT=; the decisions are compared with pandas and numpy computations of the same
tables (tests/cases/decdata).

  credit, PROFIT (bad 1: accept -50, reject 0; bad 0: accept 10, reject 0): a leaf rejects exactly
  when 50 x its bads > 10 x its goods; per row EP_ = max over decisions of P_ . M (the first
  decision within the tolerance), D_ its label, CP_ = M[actual, D_], BP_ = max M[actual, .];
  OUTSEQ (ASSESS=PROFIT): _ASSESS_ = _APROF_ on every row, and the last one's (the largest subtree,
  the one scored) = the mean of CP_ over the rows.
  credit, LOSS (bad 1: accept 50, reject 0; bad 0: accept -10, reject 0): the least expected
  loss wins.
  diabetes, PROFIT at 3 knots (progression 50, 150, 300; treat -100, 0, 300; wait 0): each row's
  EP_ is the interpolation of the table at its predicted value, D_ the larger one, and each leaf's
  rows share one decision.
  credit, REVENUE (bad 1: accept 0; bad 0: accept 60; reject 0) with COST=5 0: the costs are
  taken off the expected and the computed consequences; IC_ is the chosen decision's cost and
  ROI_ = CP_ / IC_ (.I or .M for a zero cost).
  credit, the same REVENUE table with COST=age 0: accepting costs the row's age; rows whose age
  is missing get "   C" in _WARN_ and no decision.
  credit, PROFIT again with OUTNODES=, OUTRULES=, OUTLEAF=, OUTMATRIX=, OUTTREE=, NRULES=3 and
  NSURRS=1: the decisions' columns of the node table against the scored rows of each leaf, the
  matrix of target levels against decisions, the saved model's DECISION group (tables_check).
  Every table: the CODE file (with RESIDUAL), translated by PROC MOCODE to C and compiled, gives the same
  D_, EP_, CP_ and BP_ (EL_, CL_, BL_), with costs IC_ and ROI_ too, on every row.

Run: /usr/bin/python3 tools/refdata/decision_check.py build/host/vek
Exit 0 agreement, 1 a difference, 77 when pandas is missing.
"""
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import pandas as pd
except ImportError:
    print("skipped: pandas is not available")
    sys.exit(77)

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DATA = os.path.join(ROOT, "examples", "data")
DEC = os.path.join(ROOT, "tests", "cases", "decdata")
EPS = np.frombuffer(bytes.fromhex("3D60000000000002")[::-1], dtype="<f8")[0]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def run(vek, work, statements):
    prog = os.path.join(work, "p.vek")
    with open(prog, "w") as f:
        f.write(f"libname ex '{DATA}';\nlibname dd '{DEC}';\nlibname o '{work}';\n" + statements)
    p = subprocess.run([vek, prog], capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        print(p.stderr[-4000:])
        failures.append("vek failed: " + statements.splitlines()[0])
        return False
    return True


def col(df, prefix):
    names = [c for c in df.columns if c.upper().startswith(prefix.upper())]
    return names[0] if names else None


def choose(values, maximize, tol):
    best = 0
    for d in range(1, len(values)):
        if (values[d] > values[best] + tol) if maximize else (values[d] < values[best] - tol):
            best = d
    return best


def class_case(vek, work, table, maximize, labels):
    dec = pd.read_csv(os.path.join(DEC, table + ".csv"))
    M = {int(r["bad"]): [r["accept"], r["reject"]] for _, r in dec.iterrows()}
    tol = EPS * max(abs(v) for row in M.values() for v in row)
    ok = run(vek, work, f"""proc kel data=ex.credit assess={'profit' if maximize else 'loss'} subtree=largest outseq=o.seq;
   target bad / level=binary;
   input age debt income;
   input job region / level=nominal;
   decision decdata=dd.{table} decvars=accept reject;
   score data=ex.credit out=o.scored;
   code file='{os.path.join(work, table + ".sas")}' residual;
run;
""")
    if not ok:
        return
    s = pd.read_csv(os.path.join(work, "scored.csv"))
    d, e = col(s, "D_"), col(s, "EP_" if maximize else "EL_")
    c, b = col(s, "CP_" if maximize else "CL_"), col(s, "BP_" if maximize else "BL_")
    p1, p0 = col(s, "P_bad1"), col(s, "P_bad0")
    check(None not in (d, e, c, b, p1, p0), f"{table}: scored columns {list(s.columns)}")
    if None in (d, e, c, b, p1, p0):
        return
    for i, r in s.iterrows():
        ev = [r[p1] * M[1][k] + r[p0] * M[0][k] for k in range(2)]
        k = choose(ev, maximize, tol)
        check(abs(r[e] - ev[k]) <= 1e-9 * max(1, abs(ev[k])), f"{table} row {i}: {e} {r[e]} != {ev[k]}")
        check(str(r[d]).strip() == labels[k], f"{table} row {i}: {d} {r[d]} != {labels[k]}")
        actual = M[int(r["bad"])]
        check(abs(r[c] - actual[k]) <= 1e-9, f"{table} row {i}: {c} {r[c]} != {actual[k]}")
        best = max(actual) if maximize else min(actual)
        check(abs(r[b] - best) <= 1e-9, f"{table} row {i}: {b} {r[b]} != {best}")
    leaf = col(s, "_LEAF_") or col(s, "_NODE_")
    for lf, g in s.groupby(leaf):
        bads, goods = int((g["bad"] == 1).sum()), int((g["bad"] == 0).sum())
        rows = g[d].astype(str).str.strip().unique()
        check(len(rows) == 1, f"{table} leaf {lf}: decisions {rows}")
        if maximize:
            want = "Reject" if 50 * bads > 10 * goods else "Accept"
        else:
            want = "Reject" if 50 * bads - 10 * goods > 0 else "Accept"
        check(rows[0] == want, f"{table} leaf {lf}: {bads} bads, {goods} goods, {rows[0]} != {want}")
    # The score code, translated and compiled, gives the scored values.
    got = compiled_scores(vek, work, os.path.join(work, table + ".sas"), ["age", "debt", "income", "job", "region", "bad"],
                          s)
    if got is not None:
        check(len(got) == len(s), f"{table}: compiled code scored {len(got)} rows")
        for i, (m, (_, r)) in enumerate(zip(got, s.iterrows())):
            for name in (e, c, b):
                v = m.get(name.upper())
                check(v is not None and v != "." and abs(float(v) - r[name]) <= 1e-9 * max(1, abs(r[name])),
                      f"{table} row {i}: compiled {name} {v} != {r[name]}")
            check(m.get(d.upper(), "").strip() == str(r[d]).strip(), f"{table} row {i}: compiled {d} {m.get(d.upper())}")
    if maximize:
        q = pd.read_csv(os.path.join(work, "seq.csv"))
        aprof = col(q, "_APROF_")
        check(aprof is not None, f"outseq columns {list(q.columns)}")
        if aprof is not None:
            check(bool(np.allclose(q["_ASSESS_"], q[aprof], rtol=1e-12, atol=1e-12)), "_ASSESS_ != _APROF_")
            last = q["_ASSESS_"].iloc[-1]
            check(abs(last - s[c].mean()) <= 1e-9, f"largest subtree's _ASSESS_ {last} != mean profit {s[c].mean()}")


def schema_labels(path):
    """Column name -> label of a table's schema."""
    out = {}
    for line in open(path):
        if line.startswith("column "):
            parts = line.split('"')
            out[parts[1]] = parts[3] if len(parts) > 3 and " label " in line else None
    return out


def tables_case(vek, work, table, maximize, labels):
    """The decision run of class_case with every output table, NRULES=3 and NSURRS=1."""
    dec = pd.read_csv(os.path.join(DEC, table + ".csv"))
    M = {int(r["bad"]): [r["accept"], r["reject"]] for _, r in dec.iterrows()}
    tol = EPS * max(abs(v) for row in M.values() for v in row)
    ok = run(vek, work, f"""proc kel data=ex.credit assess={'profit' if maximize else 'loss'} subtree=largest
      outnodes=o.{table}_n outrules=o.{table}_r outleaf=o.{table}_l outmatrix=o.{table}_m outtree=o.{table}_t
      nrules=3 nsurrs=1;
   target bad / level=binary;
   input age debt income;
   input job region / level=nominal;
   decision decdata=dd.{table} decvars=accept reject;
   score data=ex.credit out=o.{table}_s;
run;
""")
    if not ok:
        return
    s = pd.read_csv(os.path.join(work, table + "_s.csv"))
    d, e = col(s, "D_"), col(s, "EP_" if maximize else "EL_")
    p1, p0 = col(s, "P_bad1"), col(s, "P_bad0")
    check(None not in (d, e, p1, p0), f"{table}: scored columns {list(s.columns)}")
    if None not in (d, e, p1, p0):
        tables_check(work, table, maximize, M, labels, s, d, e, [p1, p0], tol)


def tables_check(work, table, maximize, M, labels, s, d, e, pcols, tol):
    """The output tables of the decision run.

    OUTNODES: the columns of the node table with the decisions' columns last, D_ and EP_ (EL_)
    named after the decision table and labelled with its label; every node's D_ and EP_ are the
    best decision of its own P_ (numpy), and the scored rows of each leaf carry the leaf's D_,
    EP_ and P_.  OUTLEAF has no decision column.  OUTMATRIX (ASSESS= of the decisions) counts the
    target against the decisions: each leaf's class counts in its decision's column, in counts
    and row, column and total percentages.  OUTTREE has the DECISION group right after the
    variables: the decision count, the mean name length, the table's name and label, each decision
    by its number, END."""
    ds_label = [l for l in open(os.path.join(DEC, table + ".schema")) if l.startswith("table ")][0].split('"')[1]
    nodes = pd.read_csv(os.path.join(work, table + "_n.csv"), keep_default_na=False, na_values=[""])
    nlab = schema_labels(os.path.join(work, table + "_n.schema"))
    value = ("EP_" if maximize else "EL_")
    dn = [c for c in nodes.columns if c.upper() == ("D_" + table).upper()]
    en = [c for c in nodes.columns if c.upper() == (value + table).upper()]
    check(len(dn) == 1 and len(en) == 1, f"{table}: OUTNODES columns {list(nodes.columns)}")
    if len(dn) != 1 or len(en) != 1:
        return
    dn, en = dn[0], en[0]
    pn = [c for c in nodes.columns if c.upper().startswith("P_BAD")]
    want = ["NODE", "LEAF", "PARENT", "BRANCH", "NBRANCHES", "DEPTH", "TRAVERSAL", "LINKWIDTH", "LINKCOLOR",
            "NODETEXT", "ABOVETEXT", "BELOWTEXT", "N", "NPRIORS"] + pn + ["I_bad", "U_bad", dn, en]
    check(list(nodes.columns) == want and len(pn) == 2, f"{table}: OUTNODES columns {list(nodes.columns)}")
    check(nlab.get(dn) == "Decision: " + ds_label, f"{table}: label of {dn}: {nlab.get(dn)}")
    check(nlab.get(en) == ("Expected Profit: " if maximize else "Expected Loss: ") + ds_label,
          f"{table}: label of {en}: {nlab.get(en)}")
    p1, p0 = [c for c in pn if c.upper() == "P_BAD1"], [c for c in pn if c.upper() == "P_BAD0"]
    if not p1 or not p0:
        return
    for _, r in nodes.iterrows():
        ev = [r[p1[0]] * M[1][k] + r[p0[0]] * M[0][k] for k in range(2)]
        k = choose(ev, maximize, tol)
        check(str(r[dn]).strip() == labels[k], f"{table} node {r.NODE}: {dn} {r[dn]} != {labels[k]}")
        check(abs(r[en] - ev[k]) <= 1e-12 * max(1, abs(ev[k])), f"{table} node {r.NODE}: {en} {r[en]} != {ev[k]}")
    leaves = nodes[nodes.LEAF.notna()]
    check(len(leaves) == s["_NODE_"].nunique(), f"{table}: {len(leaves)} leaves, scored rows in {s['_NODE_'].nunique()}")
    check(leaves.N.sum() == len(s) and bool((nodes.N == nodes.NPRIORS).all()), f"{table}: leaf counts {leaves.N.tolist()}")
    for _, r in leaves.iterrows():
        g = s[s["_NODE_"] == r.NODE]
        # Growing and scoring route a row with a missing primary input alike, by the surrogates.
        check(len(g) == r.N, f"{table} leaf {r.NODE}: {len(g)} scored rows, N {r.N}")
        check(bool((g[d].astype(str).str.strip() == str(r[dn]).strip()).all()), f"{table} leaf {r.NODE}: D_ differs")
        check(bool(np.all(np.abs(g[e] - r[en]) <= 1e-12 * max(1, abs(r[en])))), f"{table} leaf {r.NODE}: {e} differs")
        check(bool(np.all(np.abs(g[pcols].to_numpy() - r[[p1[0], p0[0]]].to_numpy(dtype=float)) <= 1e-12)),
              f"{table} leaf {r.NODE}: P_ differ")
    leaf = pd.read_csv(os.path.join(work, table + "_l.csv"))
    check(list(leaf.columns) == ["_NODE_", "_LEAF_", "N", "NPRIORS"] + pn, f"{table}: OUTLEAF columns {list(leaf.columns)}")
    # The matrix: target levels (rows, vek's order) by decisions (columns, the table's order).
    mat = pd.read_csv(os.path.join(work, table + "_m.csv"), keep_default_na=False, na_values=[""])
    mlab = schema_labels(os.path.join(work, table + "_m.schema"))
    check(list(mat.columns) == ["_STAT_", "_TARGET_", "_1", "_2", "_TOTAL_"], f"{table}: OUTMATRIX columns {list(mat.columns)}")
    check([mlab.get("_1"), mlab.get("_2")] == ["==> " + l for l in labels] or
          [str(mlab.get("_1")).upper(), str(mlab.get("_2")).upper()] == ["==> " + l.upper() for l in labels],
          f"{table}: OUTMATRIX labels {mlab}")
    n = mat[mat._STAT_ == "N"]
    levels = [str(t) for t in n._TARGET_.iloc[:-1]]
    check(len(mat) == 4 * 3 and n._TARGET_.iloc[-1] == "+", f"{table}: OUTMATRIX rows {mat._TARGET_.tolist()}")
    # Each leaf adds its training count of each level (N x P_, no priors) to the column of its
    # decision.
    ct = np.zeros((2, 2))
    for _, r in leaves.iterrows():
        k = labels.index(str(r[dn]).strip())
        for i, lv in enumerate(levels):
            ct[i, k] += r.N * r[[c for c in pn if c.upper() == "P_BAD" + lv.upper()][0]]
    grand, colsum, rowsum = ct.sum(), ct.sum(axis=0), ct.sum(axis=1)
    with np.errstate(invalid="ignore", divide="ignore"):
        blocks = {"N": (ct, rowsum, colsum, grand),
                  "Row%": (np.nan_to_num(100 * ct / rowsum[:, None]), np.full(2, 100.0), 100 * colsum / grand, 100),
                  "Col%": (np.nan_to_num(100 * ct / colsum[None, :]), 100 * rowsum / grand, np.full(2, 100.0), 100),
                  "%": (100 * ct / grand, 100 * rowsum / grand, 100 * colsum / grand, 100)}
    for stat, (cells, totals, last, corner) in blocks.items():
        b = mat[mat._STAT_ == stat]
        check(len(b) == 3, f"{table}: OUTMATRIX {stat} has {len(b)} rows")
        if len(b) != 3:
            continue
        check(np.allclose(b[["_1", "_2"]].iloc[:2].to_numpy(dtype=float), cells, rtol=0, atol=1e-9),
              f"{table}: OUTMATRIX {stat} cells {b[['_1', '_2']].iloc[:2].to_numpy()} against {cells}")
        check(np.allclose(b._TOTAL_.iloc[:2].to_numpy(dtype=float), totals, rtol=0, atol=1e-9), f"{table}: {stat} totals")
        check(np.allclose(b[["_1", "_2"]].iloc[2].to_numpy(dtype=float), last, rtol=0, atol=1e-9), f"{table}: {stat} total row")
        check(abs(float(b._TOTAL_.iloc[2]) - corner) <= 1e-9, f"{table}: {stat} corner")
    # The saved model's DECISION group.
    t = pd.read_csv(os.path.join(work, table + "_t.csv"), keep_default_na=False, na_values=[""], dtype={"LABEL": str})
    ids = [int(i) for i in t.ID]
    first = [g for k, g in enumerate(ids) if g < 0 and g != -80 and (k == 0 or ids[k - 1] != g)]
    seen = []
    for g in first:
        if g not in seen:
            seen.append(g)
    # After the variables (-8 and their level groups -18), before the parameters and the target.
    check(-2 in seen and set(seen[:seen.index(-2)]) <= {-9, -14, -8, -18} and -8 in seen[:seen.index(-2)] and
          seen.index(-2) < seen.index(-5) < seen.index(-1), f"{table}: saved groups {seen}")
    grp = t[t.ID == -2].reset_index(drop=True)
    lab = lambda k: str(grp.LABEL[k]) if not pd.isna(grp.LABEL[k]) else ""
    name = table.upper()  # the member name as the host names members
    mean = round(sum(len(l) for l in labels) / len(labels))
    rows = [(2.0, float(mean), "DECISION"), (None, float(len(name)), name), (None, float(len(ds_label)), ds_label)]
    rows += [(float(i + 1), float(len(l)), l) for i, l in enumerate(labels)] + [(0.0, None, "END")]
    got = [(None if pd.isna(grp.X[k]) else float(grp.X[k]), None if pd.isna(grp.Y[k]) else float(grp.Y[k]), lab(k))
           for k in range(len(grp))]
    check(len(got) == len(rows) and all(g[0] == w[0] and g[1] == w[1] and g[2] == w[2]
                                        for g, w in zip(got, rows)), f"{table}: DECISION group {got}, expected {rows}")


def translate(vek, work, code, inputs):
    """The score code translated by PROC MOCODE to C in work/score.c: the C file and the (name,
    place) of each input and output (a place ending in ".str" is a character value); None when the
    translation failed."""
    with open(os.path.join(work, "invars.txt"), "w") as f:
        f.write("".join(n + "\n" for n in inputs))
    c = os.path.join(work, "score.c")
    prog = (f"filename invars '{os.path.join(work, 'invars.txt')}';\nfilename inscore '{code}';\n"
            f"filename cscore '{c}';\nproc mocode ccode; run;\n")
    with open(os.path.join(work, "m.vek"), "w") as f:
        f.write(prog)
    p = subprocess.run([vek, os.path.join(work, "m.vek")], capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        failures.append("MOCODE failed: " + p.stderr[-2000:])
        return None
    ins, outs = [], []
    for line in open(c):
        if line.startswith("#define cs"):
            parts = line.split()
            (ins if parts[2].startswith("indata") else outs if parts[2].startswith("outdata") else []).append(
                (parts[1][2:], parts[2]))
    return c, ins, outs


def compile_driver(work, c, driver, optimise):
    """The translated score code c compiled with a driver program (its text) and the run time into
    work/score: its path, or None when the compiler failed."""
    with open(os.path.join(work, "main.c"), "w") as f:
        f.write(driver)
    rt = os.path.join(ROOT, "mocod", "runtime")
    exe = os.path.join(work, "score")
    p = subprocess.run(["gcc", "-std=gnu99", optimise, "-I", rt, "-o", exe, c, os.path.join(work, "main.c"),
                        os.path.join(rt, "cscore.c"), "-lm"], capture_output=True, text=True)
    if p.returncode != 0:
        failures.append("gcc failed: " + p.stderr[-2000:])
        return None
    return exe


def compiled_scores(vek, work, code, inputs, rows):
    """The score code translated by PROC MOCODE to C, compiled with a driver and run on the rows:
    one dict of outputs per row (None when the translation or the compiler failed)."""
    translated = translate(vek, work, code, inputs)
    if translated is None:
        return None
    c, ins, outs = translated
    d = ("#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n#include <math.h>\n"
         "#include \"cscore.h\"\n#include \"csparm.h\"\nvoid score(PARM *indata, PARM *outdata);\n"
         "int main(void) {\n  char line[4096];\n  while (fgets(line, sizeof line, stdin)) {\n"
         "    line[strcspn(line, \"\\n\")] = 0;\n    char *f[64]; char *q = line; int nf = 0;\n"
         "    while (nf < 64) { f[nf++] = q; q = strchr(q, '|'); if (!q) break; *q++ = 0; }\n")
    d += f"    PARM indata[{len(ins) + 1}], outdata[{len(outs) + 1}];\n"
    d += f"    char str_in[{len(ins) + 1}][300]; char str_out[{len(outs) + 1}][300];\n"
    for k, (n, where) in enumerate(ins):
        if ".str" in where:
            d += f"    strncpy(str_in[{k}], f[{k}], 299); str_in[{k}][299] = 0; indata[{k}].data.str = str_in[{k}];\n"
        else:
            d += f"    indata[{k}].data.fnum = *f[{k}] ? atof(f[{k}]) : MISSING;\n"
    for k, (n, where) in enumerate(outs):
        d += (f"    str_out[{k}][0] = 0; outdata[{k}].data.str = str_out[{k}];\n" if ".str" in where
              else f"    outdata[{k}].data.fnum = MISSING;\n")
    d += "    score(indata, outdata);\n"
    for k, (n, where) in enumerate(outs):
        d += (f"    printf(\"{n}=%s|\", str_out[{k}]);\n" if ".str" in where else
              f"    if (isnan(outdata[{k}].data.fnum)) printf(\"{n}=.|\"); "
              f"else printf(\"{n}=%.17g|\", outdata[{k}].data.fnum);\n")
    d += "    printf(\"\\n\");\n  }\n  return 0;\n}\n"
    exe = compile_driver(work, c, d, "-O1")
    if exe is None:
        return None
    upper = {c.upper(): c for c in rows.columns}
    text = "".join("|".join("" if pd.isna(r[upper[n.upper()]]) else str(r[upper[n.upper()]]) for n, _ in ins) + "\n"
                   for _, r in rows.iterrows())
    p = subprocess.run([exe], input=text, capture_output=True, text=True)
    out = []
    for line in p.stdout.splitlines():
        m = {}
        for f in line.split("|"):
            if "=" in f:
                k, v = f.split("=", 1)
                m[k.strip().upper()] = v
        out.append(m)
    return out


def revenue_matrix():
    """credit_revenue by target level: [accept, reject]; the tolerance of a tie."""
    dec = pd.read_csv(os.path.join(DEC, "credit_revenue.csv"))
    M = {int(r["bad"]): [r["accept"], r["reject"]] for _, r in dec.iterrows()}
    return M, EPS * max(abs(v) for row in M.values() for v in row)


def revenue_run(vek, work, what, inputs, costs, data, out):
    """Grows a credit tree with the REVENUE table and COST= costs, scores data into o.out and
    writes the code to what.sas; the scored table and its decision columns (D_, EP_, CP_, BP_,
    IC_, ROI_, P_bad1, P_bad0, _WARN_), or None for them when the run or a column failed."""
    ok = run(vek, work, f"""proc kel data=ex.credit subtree=largest maxdepth=3;
   target bad / level=binary;
   input {inputs};
   decision decdata=dd.credit_revenue decvars=accept reject cost={costs};
   score data={data} out=o.{out};
   code file='{os.path.join(work, what + ".sas")}' residual;
run;
""")
    if not ok:
        return None, None
    s = pd.read_csv(os.path.join(work, out + ".csv"), keep_default_na=False, na_values=[""])
    names = tuple(col(s, p) for p in ("D_", "EP_", "CP_", "BP_", "IC_", "ROI_", "P_bad1", "P_bad0", "_WARN_"))
    check(None not in names, f"{what}: scored columns {list(s.columns)}")
    return s, None if None in names else names


def revenue_row(what, r, cost, M, tol, names):
    """One scored row of a REVENUE table against its posteriors, its target and the costs of the
    two decisions: EP_, D_, CP_, BP_, IC_ and ROI_ (.I or .M for a zero cost). The decision's index."""
    d, e, c, b, ic, roi, p1, p0, _ = names
    ev = [r[p1] * M[1][k] + r[p0] * M[0][k] - cost[k] for k in range(2)]
    k = choose(ev, True, tol)
    check(abs(r[e] - ev[k]) <= 1e-9 * max(1, abs(ev[k])), f"{what}: {e} {r[e]} != {ev[k]}")
    check(str(r[d]).strip() == ["accept", "reject"][k], f"{what}: {d} {r[d]}")
    got = [M[int(r["bad"])][j] - cost[j] for j in range(2)]
    check(abs(r[c] - got[k]) <= 1e-9, f"{what}: {c} {r[c]} != {got[k]}")
    check(abs(r[b] - max(got)) <= 1e-9, f"{what}: {b} {r[b]} != {max(got)}")
    check(abs(r[ic] - cost[k]) <= 1e-12, f"{what}: {ic} {r[ic]} != {cost[k]}")
    want = got[k] / cost[k] if cost[k] > tol else ("I" if got[k] > tol else "M" if got[k] < -tol else ".")
    have = str(r[roi]).strip()
    ok = (abs(float(have) - want) <= 1e-9 * max(1, abs(want))) if isinstance(want, float) else \
        (have.upper().lstrip(".") == want.lstrip(".") or (want == "." and have in ("", ".", "nan")))
    check(ok, f"{what}: {roi} {have} != {want}")
    return k


def revenue_case(vek, work):
    """REVENUE (bad 1: accept 0; bad 0: accept 60; reject 0) with COST=5 0: accepting costs 5."""
    M, tol = revenue_matrix()
    s, names = revenue_run(vek, work, "revenue", "age debt income", "5 0", "ex.credit", "rscored")
    if names is None:
        return
    d, e, c, b, ic, roi, p1, p0, _ = names
    for i, r in s.iterrows():
        revenue_row(f"revenue row {i}", r, [5.0, 0.0], M, tol, names)
    # The code with its cost array, translated and compiled: the same values, IC_ and ROI_ too.
    got = compiled_scores(vek, work, os.path.join(work, "revenue.sas"), ["age", "debt", "income", "bad"], s)
    same_as_compiled("revenue", got, s, (e, c, b, ic, roi), d)


def same_as_compiled(what, got, s, names, d):
    """The compiled code's outputs equal the scored table's: the numbers to 1e-9 (a missing one
    is "."), the decision's label exactly."""
    if got is None:
        return
    check(len(got) == len(s), f"{what}: compiled code scored {len(got)} rows")
    for i, (m, (_, r)) in enumerate(zip(got, s.iterrows())):
        for name in names:
            v, want = m.get(name.upper()), r[name]
            try:
                want = float(want)
            except (TypeError, ValueError):
                want = float("nan")
            if want != want:
                check(v == ".", f"{what} row {i}: compiled {name} {v} != missing")
            else:
                check(v not in (None, ".") and abs(float(v) - want) <= 1e-9 * max(1, abs(want)),
                      f"{what} row {i}: compiled {name} {v} != {want}")
        want_d = "" if pd.isna(r[d]) else str(r[d]).strip()
        check(m.get(d.upper(), "").strip() == want_d, f"{what} row {i}: compiled {d} {m.get(d.upper())}")


def variable_cost_case(vek, work):
    """REVENUE with COST=age 0: accepting costs the row's own age, rejecting nothing. The scored
    table is credit with the age of a few rows blanked: those rows get no decision ("   C" in
    _WARN_, D_ blank, the decision values missing); every other row's EP_, CP_, BP_, IC_ and ROI_
    follow from its posteriors, its target and its age."""
    M, tol = revenue_matrix()
    data = pd.read_csv(os.path.join(DATA, "credit.csv"), keep_default_na=False, dtype=str)
    blanked = [0, 7, 300]
    data.loc[blanked, "age"] = ""
    data.to_csv(os.path.join(work, "agemiss.csv"), index=False)
    with open(os.path.join(DATA, "credit.schema")) as f, open(os.path.join(work, "agemiss.schema"), "w") as g:
        g.write(f.read())
    s, names = revenue_run(vek, work, "vrevenue", "debt income", "age 0", "o.agemiss", "vscored")
    if names is None:
        return
    d, e, c, b, ic, roi, p1, p0, warn = names
    check(len(s) == len(data), f"variable cost: {len(s)} rows scored of {len(data)}")
    decided = 0
    for i, r in s.iterrows():
        w = "" if pd.isna(r[warn]) else str(r[warn])
        if i in blanked:
            check(w.strip() == "C" and w.rstrip().endswith("C"), f"variable cost row {i}: _WARN_ {w!r} for a missing cost")
            check(pd.isna(r[d]) or str(r[d]).strip() == "", f"variable cost row {i}: {d} {r[d]!r} without a cost")
            for name in (e, c, b, ic):
                check(pd.isna(r[name]), f"variable cost row {i}: {name} {r[name]} without a cost")
            continue
        check("C" not in w, f"variable cost row {i}: _WARN_ {w!r} with age {r['age']}")
        decided += revenue_row(f"variable cost row {i}", r, [float(r["age"]), 0.0], M, tol, names) == 0
    # Both decisions are taken somewhere, so the row's own cost decides.
    check(0 < decided < len(s) - len(blanked), f"variable cost: {decided} rows accepted")
    got = compiled_scores(vek, work, os.path.join(work, "vrevenue.sas"), ["age", "debt", "income", "bad"], s)
    same_as_compiled("variable cost", got, s, (e, c, b, ic, roi), d)


def interval_case(vek, work):
    dec = pd.read_csv(os.path.join(DEC, "diabetes_profit.csv"))
    knots = dec["progression"].to_numpy()
    M = dec[["treat", "wait"]].to_numpy()
    tol = EPS * np.abs(M).max()
    ok = run(vek, work, f"""proc kel data=ex.diabetes assess=profit subtree=largest maxdepth=3;
   target progression / level=interval;
   input age bmi bp s1 s2 s3 s4 s5 s6;
   decision decdata=dd.diabetes_profit decvars=treat wait;
   score data=ex.diabetes out=o.dscored;
   code file='{os.path.join(work, "diabetes.sas")}' residual;
run;
""")
    if not ok:
        return
    s = pd.read_csv(os.path.join(work, "dscored.csv"))
    d, e, pred = col(s, "D_"), col(s, "EP_"), col(s, "P_progression")
    check(None not in (d, e, pred), f"diabetes: scored columns {list(s.columns)}")
    if None in (d, e, pred):
        return

    def conseq(y):
        j = 1 if y <= knots[0] else (len(knots) - 1 if y >= knots[-1] else int(np.argmax(knots > y)))
        t = (y - knots[j - 1]) / (knots[j] - knots[j - 1])
        return M[j - 1] + (M[j] - M[j - 1]) * t

    labels = ["Treat", "Wait"]
    for i, r in s.iterrows():
        ev = conseq(r[pred])
        k = choose(list(ev), True, tol)
        check(abs(r[e] - ev[k]) <= 1e-9 * max(1, abs(ev[k])), f"diabetes row {i}: {e} {r[e]} != {ev[k]}")
        check(str(r[d]).strip() == labels[k], f"diabetes row {i}: {d} {r[d]} != {labels[k]}")
    leaf = col(s, "_LEAF_") or col(s, "_NODE_")
    for lf, g in s.groupby(leaf):
        check(g[d].nunique() == 1, f"diabetes leaf {lf}: decisions {g[d].unique()}")
        mean = np.mean([conseq(y) for y in g["progression"]], axis=0)
        want = labels[choose(list(mean), True, tol)]
        if str(g[d].iloc[0]).strip() != want:
            print(f"note: diabetes leaf {lf}: scored {g[d].iloc[0]}, mean consequence at the targets {mean} -> {want}")
    # The interval decision code, translated and compiled, gives the scored values.
    c, b = col(s, "CP_"), col(s, "BP_")
    check(c is not None and b is not None, f"diabetes: scored columns {list(s.columns)}")
    got = compiled_scores(vek, work, os.path.join(work, "diabetes.sas"),
                          ["age", "sex", "bmi", "bp", "s1", "s2", "s3", "s4", "s5", "s6", "progression"], s)
    if got is not None:
        check(len(got) == len(s), f"diabetes: compiled code scored {len(got)} rows")
        for i, (m, (_, r)) in enumerate(zip(got, s.iterrows())):
            for name in [n for n in (e, c, b) if n is not None]:
                v = m.get(name.upper())
                check(v is not None and v != "." and abs(float(v) - r[name]) <= 1e-9 * max(1, abs(r[name])),
                      f"diabetes row {i}: compiled {name} {v} != {r[name]}")
            check(m.get(d.upper(), "").strip() == str(r[d]).strip(), f"diabetes row {i}: compiled {d} {m.get(d.upper())}")


def run_all(cases):
    """Runs each case(vek, work) in one scratch folder and reports: the exit status."""
    vek = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        for case in cases:
            case(vek, work)
    for f in failures[:40]:
        print(f)
    print(f"{len(failures)} differences")
    return 1 if failures else 0


def main():
    return run_all([lambda vek, work: class_case(vek, work, "credit_profit", True, ["Accept", "Reject"]),
                    lambda vek, work: class_case(vek, work, "credit_loss", False, ["Accept", "Reject"]),
                    lambda vek, work: tables_case(vek, work, "credit_profit", True, ["Accept", "Reject"]),
                    revenue_case, variable_cost_case, interval_case])


if __name__ == "__main__":
    sys.exit(main())
