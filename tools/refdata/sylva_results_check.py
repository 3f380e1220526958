#!/usr/bin/python3
"""The result statements of PROC SYLVA against PROC KEL on the same tree: credit (binary target,
nominal inputs), iris (three classes) and diabetes (interval target).

PROC KEL grows the tree with VALIDATA= and writes its tables (OUTNODES=, OUTRULES=, OUTSEQ=,
OUTIMPORTANCE=, OUTTREE=) and scored rows; PROC SYLVA reads the saved tree (INMODEL=, DATA= the
training table) and runs one program:
  assess validata=... measure=...; code file=...; describe file=...; code pmml; code pmmlds;
  save model= nodestats= path= rules= sequence= importance= summary= topology=;
  score data=... out=... outfit=...;
Checked:
  DESCRIBE writes PROC KEL's rules text; each table equals PROC KEL's: the node, rule and sequence tables value for value (columns by name),
  the importance by variable (the training importance of class targets: a saved model of an
  interval target loses it at the first assessment after it is read), the saved model row for row
  as PROC KEL saves the tree read back (INTREE=, OUTTREE=; for the interval target but for those
  importance rows), the scored rows and the fit statistics
  to 1e-12; the classification matrix equals that of PROC KEL reading the same saved tree;
  the PATH and TOPOLOGY tables name the node table's nodes;
  the CODE output, translated by PROC MOCODE to C and compiled with gcc, gives SCORE's _NODE_,
  _LEAF_ and P_ on every row (1e-12);
  SAVE MODEL= read by PROC KEL INTREE= scores every row as SCORE did;
  the PMML document, evaluated by tools/refdata/pmml_tree_eval.py, reaches SCORE's node and gives its
  P_ (class targets: the confidences; interval: the score) on every row;
  the PMMLDS XML text holds the SAVE MODEL= rows;
and ASSESS on training data of trees that rpart grows alike (cancer, iris): the sequence's leaf
counts, errors and cost complexities are rpart's cptable (values stored from
tools/refdata/make_sylva_seq_ref.R).

Run: /usr/bin/python3 tools/refdata/sylva_results_check.py build/host/vek
Exit 0 agreement, 1 a difference, 77 when pandas is missing.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import decision_check as dc  # noqa: E402 (exits 77 without pandas)
from decision_check import check, compiled_scores, run_all  # noqa: E402

import pandas as pd  # noqa: E402

import pmml_tree_eval  # noqa: E402
import xml_rows  # noqa: E402

ROOT = dc.ROOT
DATA = os.path.join(ROOT, "examples", "data")

CASES = [
    # table, target statement, input statements, measure, inputs
    ("credit", "target bad / level=binary;",
     "input age income debt / level=interval;\n   input job region / level=nominal;", "misc",
     ["age", "income", "debt", "job", "region"]),
    ("iris", "target species / level=nominal;",
     "input sepal_length sepal_width petal_length petal_width / level=interval;", "misc",
     ["sepal_length", "sepal_width", "petal_length", "petal_width"]),
    ("diabetes", "target progression / level=interval;",
     "input age sex bmi bp s1 s2 s3 s4 s5 s6 / level=interval;", "ase",
     ["age", "sex", "bmi", "bp", "s1", "s2", "s3", "s4", "s5", "s6"]),
]


def vek_run(vek, work, name, text):
    prog = os.path.join(work, name)
    with open(prog, "w") as f:
        f.write(text)
    p = subprocess.run([vek, prog], capture_output=True, text=True, timeout=300)
    ok = p.returncode == 0 and "ERROR" not in p.stderr
    check(ok, f"{name}: vek ended {p.returncode}: {p.stderr[-3000:]}")
    return ok


def table(work, name):
    return pd.read_csv(os.path.join(work, name + ".csv"), keep_default_na=False, na_values=[""])


def same_values(what, a, b, tol=1e-12, by_name=True):
    check(len(a) == len(b), f"{what}: {len(a)} rows against {len(b)}")
    check(sorted(a.columns) == sorted(b.columns), f"{what}: columns {list(a.columns)} against {list(b.columns)}")
    if len(a) != len(b) or sorted(a.columns) != sorted(b.columns):
        return
    for c in a.columns:
        x, y = a[c], b[c]
        for i, (u, v) in enumerate(zip(x, y)):
            if pd.isna(u) and pd.isna(v):
                continue
            if isinstance(u, float) and isinstance(v, float):
                if not abs(u - v) <= tol * max(1.0, abs(u)):
                    check(False, f"{what}: row {i} column {c}: {u!r} against {v!r}")
                    return
            elif str(u) != str(v):
                check(False, f"{what}: row {i} column {c}: {u!r} against {v!r}")
                return


def one_case(vek, work, name, target, inputs, measure, names):
    w = os.path.join(work, name)
    os.makedirs(w, exist_ok=True)
    head = f"libname ex '{DATA}';\nlibname o '{w}';\n"
    kel = (f"proc kel data=ex.{name} validata=ex.{name} outtree=o.ktree outnodes=o.knodes outrules=o.krules "
           f"outseq=o.kseq outimportance=o.kimp;\n   {target}\n   {inputs}\n"
           f"   describe file='{w}/krules.txt';\n"
           f"   score out=o.kscore;\n   score outfit=o.ktfit;\n   score data=ex.{name} outfit=o.kfit role=valid;\nrun;\n")
    syl = (f"proc sylva inmodel=o.ktree data=ex.{name};\n"
           f"   assess validata=ex.{name} measure={measure};\n"
           f"   code file='{w}/code.txt';\n   describe file='{w}/rules.txt';\n"
           f"   code file='{w}/tree.xml' pmml;\n   code file='{w}/model.xml' pmmlds;\n"
           f"   save model=o.smodel nodestats=o.snodes path=o.spath rules=o.srules sequence=o.sseq "
           f"importance=o.simp summary=o.smat topology=o.stop;\n"
           f"   score data=ex.{name} out=o.sscore outfit=o.sfit;\n"
           f"   score data=ex.{name} outfit=o.svfit role=valid;\nquit;\n")
    back = (f"proc kel intree=o.smodel outmatrix=o.kmat;\n   score data=ex.{name} out=o.iscore;\nrun;\n"
            f"proc kel intree=o.ktree outtree=o.itree;\nrun;\n")
    if not vek_run(vek, w, "kel.vek", head + kel) or not vek_run(vek, w, "sylva.vek", head + syl) \
            or not vek_run(vek, w, "back.vek", head + back):
        return
    for k, s in [("knodes", "snodes"), ("krules", "srules"), ("kseq", "sseq"), ("kfit", "svfit")]:
        same_values(f"{name} {s}", table(w, k), table(w, s))
    with open(os.path.join(w, "krules.txt")) as a, open(os.path.join(w, "rules.txt")) as b:
        check(a.read() == b.read(), f"{name}: DESCRIBE differs from PROC KEL's")
    # The saved model: as PROC KEL saves the same tree read back.
    kt, st = table(w, "itree"), table(w, "smodel")
    if "interval" in target:  # but for the training importance rows (ID -3) it has lost
        kt, st = kt[kt.ID != -3].reset_index(drop=True), st[st.ID != -3].reset_index(drop=True)
    check(kt.equals(st), f"{name}: the saved model differs from PROC KEL's")
    ki, si = table(w, "kimp").set_index("NAME"), table(w, "simp").set_index("NAME")
    check(sorted(ki.index) == sorted(si.index), f"{name}: importance names {list(ki.index)} {list(si.index)}")
    for v in ki.index:
        if v in si.index:
            # A tree read back keeps the training importance of a class target only (the saved
            # model of an interval target loses it: see the module's note).
            if "interval" not in target:
                check(abs(ki.loc[v, "IMPORTNC"] - si.loc[v, "IMPORTANCE"]) <= 1e-12, f"{name}: importance of {v}")
            check(abs(ki.loc[v, "VALID_I"] - si.loc[v, "VIMPORTANCE"]) <= 1e-12, f"{name}: validation importance of {v}")
            check(ki.loc[v, "NRULES"] == si.loc[v, "NRULES"], f"{name}: rules of {v}")
    same_values(f"{name} smat", table(w, "kmat"), table(w, "smat"))
    nodes = table(w, "snodes")
    topo = table(w, "stop")
    check(sorted(topo.NODE) == sorted(nodes.NODE), f"{name}: topology nodes {sorted(topo.NODE)}")
    path = table(w, "spath")
    check(set(path.NODE) <= set(nodes.NODE) and len(path) > 0, f"{name}: path nodes {sorted(set(path.NODE))}")

    # Scored rows: equal to PROC KEL's (its table has no validated columns), and to those of the
    # saved model read back.
    ks, ss, bs = table(w, "kscore"), table(w, "sscore"), table(w, "iscore")
    # PROC KEL's scored rows of a class target carry no validated columns.
    same_values(f"{name} sscore", ks, ss[[c for c in ss.columns if c in ks.columns]])
    same_values(f"{name} intree score", bs, ks)
    same_values(f"{name} sfit", table(w, "ktfit"), table(w, "sfit"))

    # The score code through PROC MOCODE and gcc.
    data = pd.read_csv(os.path.join(DATA, name + ".csv"))
    got = compiled_scores(vek, w, os.path.join(w, "code.txt"), names, data)
    if got is not None:
        check(len(got) == len(ss), f"{name}: compiled code scored {len(got)} rows of {len(ss)}")
        posts = [c for c in ss.columns if c.startswith("P_")]
        for i, (m, (_, r)) in enumerate(zip(got, ss.iterrows())):
            for c in ["_NODE_", "_LEAF_"] + posts:
                v = m.get(c.upper())
                if not (v is not None and v != "." and abs(float(v) - r[c]) <= 1e-12 * max(1, abs(r[c]))):
                    check(False, f"{name} row {i}: compiled {c} {v} != {r[c]}")
                    break

    # The PMML document through the independent evaluator.
    doc = pmml_tree_eval.Document(os.path.join(w, "tree.xml"))
    raw = pd.read_csv(os.path.join(DATA, name + ".csv"), dtype=str, keep_default_na=False)
    posts = [c for c in ss.columns if c.startswith("P_")]
    for i, (row, (_, r)) in enumerate(zip(raw.to_dict("records"), ss.iterrows())):
        node, score, conf = doc.score(row)
        if str(node) != str(int(r["_NODE_"])):
            check(False, f"{name} row {i}: PMML node {node}, scored {r['_NODE_']}")
            break
        if len(posts) == 1 and not conf:
            ok = abs(float(score) - r[posts[0]]) <= 1e-9 * max(1, abs(r[posts[0]]))
        else:
            prefix = 2 + len(target.split()[1])
            upper = {k.upper(): v for k, v in conf.items()}
            ok = all(abs(upper.get(p[prefix:].upper(), 0.0) - r[p]) <= 1e-12 for p in posts)
        if not ok:
            check(False, f"{name} row {i}: PMML {score} {conf} against {[r[p] for p in posts]}")
            break

    # The XML text form holds the saved model's rows.
    rows, saved = xml_rows.xml_rows(os.path.join(w, "model.xml")), xml_rows.table_rows(os.path.join(w, "smodel.csv"))
    check(len(rows) == len(saved) and all(a[:3] == b[:3] and a[3].rstrip(b" ") == b[3] for a, b in zip(rows, saved)),
          f"{name}: the PMMLDS rows differ from the saved model's")


# rpart's cptable (tools/refdata/make_sylva_seq_ref.R): leaves, CP times the root error, error.
RPART_SEQUENCE = {
    "cancer": [(1, 0.29525483304042177, 0.37258347978910367), (2, 0.017574692442882248, 0.077328646748681881),
               (3, 0.0017574692442882249, 0.059753954305799641), (4, 0, 0.057996485061511414)],
    "iris": [(1, 0.33333333333333331, 0.66666666666666663), (2, 0.29333333333333333, 0.33333333333333331),
             (3, 0, 0.039999999999999994)],
}


def sequence_case(vek, work):
    """ASSESS on training data (misclassification) of trees read back: the subtree sequence's leaf
    counts and errors are rpart's, and its cost complexity (the error given up per leaf between
    two subtrees of the sequence) is rpart's CP times the root error."""
    w = os.path.join(work, "sequence")
    os.makedirs(w, exist_ok=True)
    text = f"libname ex '{DATA}';\nlibname o '{w}';\n"
    for name, target, level in [("cancer", "diagnosis", "binary"), ("iris", "species", "nominal")]:
        inputs = [c for c in pd.read_csv(os.path.join(DATA, name + ".csv"), nrows=1).columns if c != target]
        text += (f"proc kel data=ex.{name} criterion=gini maxbranch=2 nsurrs=0 leafsize=5 splitsize=10 maxdepth=2 "
                 f"discrete=10000 maxatoms=10000 subtree=largest outtree=o.{name}_tree;\n"
                 f"   target {target} / level={level};\n   input {' '.join(inputs)} / level=interval;\nrun;\n"
                 f"proc sylva inmodel=o.{name}_tree data=ex.{name};\n   assess prunedata=train measure=misc;\n"
                 f"   save sequence=o.{name}_seq;\nquit;\n")
    if not vek_run(vek, w, "seq.vek", text):
        return
    for name, ref in RPART_SEQUENCE.items():
        seq = table(w, name + "_seq")
        check(list(seq._NW_) == [r[0] for r in ref], f"{name}: sequence leaves {list(seq._NW_)}")
        if len(seq) != len(ref):
            continue
        for i, (leaves, cp, err) in enumerate(ref):
            check(abs(seq._ASSESS_[i] - err) <= 1e-14, f"{name}: error of {leaves} leaves {seq._ASSESS_[i]} != {err}")
            if i + 1 < len(ref):
                alpha = (seq._ASSESS_[i] - seq._ASSESS_[i + 1]) / (seq._NW_[i + 1] - seq._NW_[i])
                check(abs(alpha - cp) <= 1e-14, f"{name}: cost complexity at {leaves} leaves {alpha} != {cp}")


def main():
    if len(sys.argv) > 2:  # keep the folders of the runs: vek, case name, folder
        vek, work = sys.argv[1], sys.argv[3]
        for c in CASES:
            if c[0] == sys.argv[2]:
                one_case(vek, work, *c)
        print("\n".join(dc.failures))
        return 1 if dc.failures else 0
    return run_all([lambda vek, work, c=c: one_case(vek, work, *c) for c in CASES] + [sequence_case])


if __name__ == "__main__":
    sys.exit(main())
