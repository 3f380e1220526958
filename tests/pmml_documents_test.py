#!/usr/bin/env python3
"""Every kind of PMML document the system writes is a whole PMML 4.4 document that a PMML reader
loads: a tree of PROC KEL (class and interval targets, nominal inputs), a tree of PROC SYLVA and a
regression of PROC QJREG.  Each document has the XML declaration, the PMML root with version 4.4 and
PMML's namespace, a Header, and a DataDictionary with a DataField for every field of the model's
MiningSchema (its optype; double for a numeric column, string for a character one; a target's
levels as Values).  The KIE PMML marshaller (npm package @kie-tools/pmml-editor-marshaller,
installed by ./build.sh test into the folder that VEK_KIE_DIR names) loads each and finds the model
and the fields; the independent evaluators of tools/refdata score the rows as SCORE OUT= does.

Run: pmml_documents_test.py VEK SOURCE_DIR  (exit 77 when the marshaller is not installed)"""
import csv, json, os, subprocess, sys, tempfile

VEK, SRC = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SRC, "tools", "refdata"))
import pmml_tree_eval  # noqa: E402
from pmml_regression_eval import model_of, pmml_scores  # noqa: E402

KIE = os.environ.get("VEK_KIE_DIR", "")
MARSHALLER = os.path.join(KIE, "node_modules", "@kie-tools", "pmml-editor-marshaller", "dist", "index.js")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def close(a, b):
    return abs(a - b) <= 1e-12 * max(1.0, abs(b))


# Name, program (T is the output folder), document, the kind of model, the column types that the
# DataDictionary must give (field: (optype, dataType, values or None)), the evaluator.
CASES = [
    ("PROC KEL class target, nominal inputs",
     "proc kel data=ex.credit;\n target bad / level=binary;\n input age debt income;\n"
     " input job region / level=nominal;\n code file='T/kel.xml' pmml;\n score data=ex.credit out=t.kel;\nrun;",
     "kel.xml", "TreeModel", {"bad": ("categorical", "double", ["1", "0"]), "debt": ("continuous", "double", None)},
     "tree", "kel"),
    ("PROC KEL character target",
     "proc kel data=ex.iris;\n target species / level=nominal;\n input petal_length petal_width;\n"
     " code file='T/iris.xml' pmml;\n score data=ex.iris out=t.iris;\nrun;",
     "iris.xml", "TreeModel",
     {"species": ("categorical", "string", ["SETOSA", "VERSICOLOR", "VIRGINICA"]),
      "petal_width": ("continuous", "double", None)}, "tree", "iris"),
    ("PROC KEL interval target",
     "proc kel data=ex.credit;\n target income / level=interval;\n input age debt;\n input job / level=nominal;\n"
     " code file='T/kelint.xml' pmml;\n score data=ex.credit out=t.kelint;\nrun;",
     "kelint.xml", "TreeModel", {"income": ("continuous", "double", None)}, "tree", "kelint"),
    ("PROC SYLVA tree",
     "proc sylva data=ex.credit;\n target bad / level=binary;\n input age debt income;\n"
     " input job region / level=nominal;\n code file='T/syl.xml' pmml;\n score data=ex.credit out=t.syl;\nrun;",
     "syl.xml", "TreeModel", {"bad": ("categorical", "double", ["1", "0"])}, "tree", "syl"),
    ("PROC QJREG logistic regression",
     "proc qjdb data=ex.credit catalog=work.credcat; class job region bad; var age income debt; target bad; run;\n"
     "proc qjreg data=ex.credit qjdbcat=work.credcat noprint;\n class job bad;\n model bad = age debt job;\n"
     " code file='T/reg.xml' pmml;\n score data=ex.credit out=t.reg;\nrun;",
     "reg.xml", "RegressionModel", {"bad": ("categorical", "double", None), "job": ("categorical", "string", None),
                                    "age": ("continuous", "double", None)}, "regression", "reg"),
]


def main():
    if not os.path.exists(MARSHALLER):
        print("the KIE PMML marshaller is not installed (VEK_KIE_DIR):", KIE)
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        program = f"libname ex '{SRC}/examples/data';\nlibname t '{tmp}';\n" + \
            "\n".join(c[1].replace("T/", tmp + "/") for c in CASES) + "\n"
        p = subprocess.run([VEK], input=program, capture_output=True, text=True)
        check(p.returncode == 0, f"the run ends 0: {p.stderr[-3000:]}")
        docs = [os.path.join(tmp, c[2]) for c in CASES]
        for c, d in zip(CASES, docs):
            check(os.path.exists(d), f"{c[0]}: the document is written")
        if failures:
            return 1
        # What a PMML reader finds in each.
        env = dict(os.environ, VEK_KIE_MARSHALLER=MARSHALLER)
        k = subprocess.run(["node", os.path.join(SRC, "tools", "pmml", "kie_load.mjs")] + docs,
                           capture_output=True, text=True, env=env)
        check(k.returncode == 0, f"the marshaller runs: {k.stderr[-2000:]}")
        loaded = {json.loads(line)["path"]: json.loads(line) for line in k.stdout.splitlines() if line.startswith("{")}
        for (name, _, _, kind, want_fields, evaluator, out), doc in zip(CASES, docs):
            text = open(doc, encoding="utf-8").read()
            check(text.startswith('<?xml version="1.0" encoding="UTF-8"?>\n<PMML version="4.4" '
                                  'xmlns="http://www.dmg.org/PMML-4_4">\n  <Header'), f"{name}: the document's head")
            check(subprocess.run(["xmllint", "--noout", doc]).returncode == 0, f"{name}: xmllint")
            got = loaded.get(doc)
            check(got is not None and got["header"] and got["models"] == [kind],
                  f"{name}: the marshaller finds one {kind}: {got}")
            if got is None:
                continue
            fields = {f["name"]: f for f in got["fields"]}
            model = model_of(text)
            schema = [mf.get("name") for mf in model.iter("MiningField")]
            check(sorted(fields) == sorted(schema), f"{name}: a DataField per MiningField: {sorted(fields)} {schema}")
            for field, (optype, dtype, values) in want_fields.items():
                f = fields.get(field)
                check(f is not None and f["optype"] == optype and f["dataType"] == dtype and
                      (values is None or f["values"] == values), f"{name}: the DataField {field}: {f}")
            # The rows scored by the document as SCORE scored them.
            rows = list(csv.DictReader(open(os.path.join(SRC, "examples", "data", "iris.csv" if out == "iris"
                                                         else "credit.csv"))))
            scored = list(csv.DictReader(open(os.path.join(tmp, out + ".csv"))))
            check(len(rows) == len(scored), f"{name}: every row is scored")
            compared = 0
            if evaluator == "tree":
                tree = pmml_tree_eval.Document(doc)
                for i, (row, s) in enumerate(zip(rows, scored)):
                    node, score, conf = tree.score(row)
                    check(node is not None and float(node) == float(s["_NODE_"]), f"{name} row {i}: node {node}")
                    for of in tree.root.iter("OutputField"):
                        col = of.get("name")
                        if of.get("feature") == "probability" and col in s:
                            check(close(conf.get(of.get("value"), -1), float(s[col])), f"{name} row {i}: {col}")
                            compared += 1
                        elif of.get("feature") == "predictedValue" and of.get("optype") == "continuous" and col in s:
                            check(close(float(score), float(s[col])), f"{name} row {i}: {col}")
                            compared += 1
                    if len(failures) > 20:
                        break
            else:
                outs = {f.get("name").lower(): f.get("value") for f in model.iter("OutputField")
                        if f.get("feature") == "probability"}
                for i, (row, s) in enumerate(zip(rows, scored)):
                    probs = pmml_scores(text, row)
                    if probs is None:
                        continue
                    for col, v in s.items():
                        if col.lower() in outs:
                            check(close(probs[outs[col.lower()]], float(v)), f"{name} row {i}: {col}")
                            compared += 1
            check(compared > 0, f"{name}: scores were compared")
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


sys.exit(main())
