#!/usr/bin/env python3
"""The tree's PMML document against the scoring pass: PROC KEL writes `CODE FILE= PMML` and SCOREs
the same table; the document passes `xmllint --noout`, and an independent TreeModel evaluator
(tools/refdata/pmml_tree_eval.py) scores every row (and rows with missing values and levels the
training data never had): the Node id is _NODE_, its score is I_, the confidences are the P_
variables that the document's Output names (an interval target: the Node's score is P_), to 1e-12.
A Node's ScoreDistribution record counts are its rows of each level: they sum to the Node's
recordCount, and the root's are the training table's level counts."""
import csv, math, os, subprocess, sys, tempfile

VEK, SRC = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SRC, "tools", "refdata"))
import pmml_tree_eval  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kelcode_tables import CREDIT_CLASS, IRIS_DEEP, check, credit, failures, iris as iris_table, write_table  # noqa: E402,E501


def close(a, b):
    return abs(a - b) <= 1e-12 * max(1.0, abs(b))


def level_counts(rows, target):
    counts = {}
    for r in rows:
        if r.get(target, "") != "":
            counts[r[target].strip().upper()] = counts.get(r[target].strip().upper(), 0) + 1
    return counts


def check_record_counts(name, doc, root_counts):
    root = True
    for node in doc.root.iter("Node"):
        ds = [d for d in node if d.tag == "ScoreDistribution"]
        if not ds:
            continue
        total = sum(float(d.get("recordCount")) for d in ds)
        check(close(total, float(node.get("recordCount"))),
              f"{name}: Node {node.get('id')} record counts sum to {total}, not its {node.get('recordCount')}")
        if root and root_counts is not None:
            got = {d.get("value").strip().upper(): float(d.get("recordCount")) for d in ds}
            check(got == {k: float(v) for k, v in root_counts.items()},
                  f"{name}: the root's record counts {got} against the table's {root_counts}")
        root = False


def run_case(name, table, header, rows, schema, statements, extra_rows, expect_in_doc=(), options="", log=None,
             compare=lambda r: True, root_counts=None):
    with tempfile.TemporaryDirectory() as tmp:
        all_rows = rows + extra_rows
        write_table(os.path.join(tmp, table), header, [[r.get(h, "") for h in header] for r in all_rows], schema)
        p = subprocess.run([VEK], input=f"{options}libname t '{tmp}';\nproc kel data=t.{table} {statements}\n"
                           f" code file='{tmp}/t.xml' pmml;\n score data=t.{table} out=t.sc;\nrun;\n",
                           capture_output=True, text=True)
        check(p.returncode == 0, f"{name}: the run: {p.stderr[-1500:]}")
        if p.returncode != 0:
            return
        if log is not None:
            check(log in p.stderr, f"{name}: the log says {log!r}: {p.stderr[-1500:]}")
        doc_path = os.path.join(tmp, "t.xml")
        check(subprocess.run(["xmllint", "--noout", doc_path]).returncode == 0, f"{name}: xmllint")
        text = open(doc_path).read()
        for want in expect_in_doc:
            check(want in text, f"{name}: the document holds {want!r}")
        doc = pmml_tree_eval.Document(doc_path)
        if doc.function != "regression":
            check_record_counts(name, doc, root_counts)
        # The score variables by the document's Output: P_ per level, or the predicted value.
        outputs = {}
        for f in doc.root.iter():
            if f.tag == "OutputField" and f.get("feature") in ("probability", "predictedValue") \
                    and f.get("optype") == "continuous":
                outputs[f.get("value", "")] = f.get("name")
        check(outputs, f"{name}: the Output names the predictions")
        # The predicted level (I_) is the Node's score.
        into = [f.get("name") for f in doc.root.iter() if f.tag == "OutputField" and
                f.get("feature") == "predictedValue" and f.get("optype") == "categorical" and
                f.get("name", "").upper().startswith("I_")]
        check(into or doc.function == "regression", f"{name}: the Output names I_")
        sc = list(csv.DictReader(open(os.path.join(tmp, "sc.csv"))))
        check(len(sc) == len(all_rows), f"{name}: every row is scored")
        bad = 0
        for i, (row, s) in enumerate(zip(all_rows, sc)):
            if not compare(row):
                continue
            node, score, conf = doc.score(row)
            before = len(failures)
            check(node is not None and float(node) == float(s["_NODE_"]),
                  f"{name} row {i}: node {node} against {s['_NODE_']} ({row})")
            if doc.function == "regression":
                pn = outputs.get("")
                check(pn is not None and score is not None and close(float(score), float(s[pn])),
                      f"{name} row {i}: score {score} against {pn}={s.get(pn)}")
            else:
                for n in into:
                    check(score is not None and score.strip().upper() == s[n].strip().upper(),
                          f"{name} row {i}: score {score!r} against {n}={s[n]!r}")
                for level, pn in outputs.items():
                    got = conf.get(level)
                    check(got is not None and close(got, float(s[pn])),
                          f"{name} row {i}: confidence of {level!r} {got} against {pn}={s[pn]}")
            bad += len(failures) > before
            if bad > 10:
                break


rows, header, schema, extra = credit(SRC)
# Surrogate rules: the document's surrogate predicates place a row missing a split's input as the
# scoring pass does.
run_case("credit", "credit", header, rows, schema, CREDIT_CLASS, extra, ['<CompoundPredicate booleanOperator="surrogate">', '<MapValues outputColumn="To">',
                 'function="VEK-FORMAT-$CHARw"', '<TreeModel functionName="classification"'])
# Three-way splits with three surrogate rules: lists of levels, multiSplit.
run_case("three branches", "credit", header, rows, schema,
         "nsurrs=3 maxbranch=3;\n target bad / level=nominal;\n input age income debt;\n"
         " input job region / level=nominal;", extra, ['splitCharacteristic="multiSplit"'])
# Decisions: the document says PMML does not carry them (an error Message) and stays whole.
run_case("decisions", "credit", header, rows, schema,
         "nsurrs=1;\n target bad / level=binary;\n input age debt;\n"
         " decision decdata=dd.credit_profit decvars=accept reject;", extra,
         ['<Message status="error" text="ERROR: PMML does not support decision processing."/>'],
         options=f"libname dd '{SRC}/tests/cases/decdata';\n")
run_case("interval target", "credit", header, rows, schema,
         "nsurrs=2;\n target income / level=interval;\n input age debt;\n input job region / level=nominal;",
         [dict(r, income="") for r in extra], ['<TreeModel functionName="regression"', 'defaultValue='])
iris, ih, ischema = iris_table(SRC)
run_case("iris depth 25", "iris", ih, iris, ischema,
         IRIS_DEEP,
         [{"sepal_length": "", "sepal_width": "3", "petal_length": "", "petal_width": "", "species": ""}],
         root_counts=level_counts(iris, "species"))
# Priors: the confidences are the posteriors adjusted by them, as SCORE gives them.
run_case("priors", "iris", ih, iris, ischema,
         "leafsize=1 splitsize=2;\n target species / level=nominal;\n input petal_length petal_width;\n"
         " priors 'setosa'=0.5 'versicolor'=0.3 'virginica'=0.2;",
         [], ['priorProbability="0.3"'], root_counts=level_counts(iris, "species"))
run_case("ordinal inputs", "iris", ih, iris, ischema,
         "leafsize=1 splitsize=2 maxbranch=3;\n target species / level=nominal;\n"
         " input sepal_length petal_length / level=ordinal order=ascformatted;\n"
         " input petal_width / level=ordinal order=data;",
         [{"sepal_length": "9.9", "sepal_width": "", "petal_length": "", "petal_width": "", "species": ""},
          {"sepal_length": "5.1", "sepal_width": "", "petal_length": "1.4", "petal_width": "7.5", "species": ""},
          {"sepal_length": "6", "sepal_width": "", "petal_length": "5", "petal_width": "7.5", "species": ""},
          {"sepal_length": "6", "sepal_width": "", "petal_length": "4.8", "petal_width": "", "species": ""},
          {"sepal_length": "6", "sepal_width": "", "petal_length": "4.85", "petal_width": "1.7", "species": ""}],
         ['function="VEK-FORMAT-BESTw"', '<Constant>12</Constant>'])

# A tree that is only its root, of a target whose mean is 0: the mean is written (an optional 0 is
# not dropped), the only Node is the root with True, the MiningSchema holds the target alone.
zrows = [{"y": "1" if i % 2 else "-1", "x": "5"} for i in range(20)]
run_case("root only", "z", ["y", "x"], zrows, 'vek-schema 1\ntable label "" type ""\ncolumn "y" num 8\ncolumn "x" num 8\n',
         ";\n target y / level=interval;\n input x;", [{"y": "", "x": ""}],
         ['defaultValue="0"', '<Node id="1" score="0" recordCount="20">\n      <True/>\n    </Node>',
          '<MiningSchema>\n      <MiningField name="y" usageType="predicted" optype="continuous"/>\n    </MiningSchema>'])

# Names and levels that hold XML's own characters, quotes and comment marks (VALIDVARNAME=ANY): the
# document is well-formed and its texts read back, so that every row still finds its level.
hostile_levels = ['x<y', 'a&b', 'q"u\'o', ']]>', 'n--m', 'plain']
hrows = []
for i in range(240):
    a = (i * 37 % 100) / 10.0
    lvl = hostile_levels[i % 6]
    yes = (a > 5) != (i % 6 in (1, 3))
    hrows.append({'t<"y"': "y&s" if yes else "n<o", "a--b": str(a), "c]]>": lvl})
hheader = ['t<"y"', "a--b", "c]]>"]
hschema = ('vek-schema 1\ntable label "" type ""\ncolumn "t<""y""" char 8\ncolumn "a--b" num 8\n'
           'column "c]]>" char 8\n')
run_case("hostile names", "h", hheader, hrows, hschema,
         ";\n target 't<\"y\"'n / level=nominal;\n input 'a--b'n;\n input 'c]]>'n / level=nominal;",
         [{'t<"y"': "", "a--b": "", "c]]>": "]]>"}, {'t<"y"': "", "a--b": "7", "c]]>": "never"}],
         ["&lt;"], options="options validvarname=any;\n")

# Levels with a tab (escaped, read back exactly) and with a control character that XML cannot hold:
# it is written as "?" and the log says so; the document stays well-formed (rows of that level then
# find no level, as a level never seen, and are not compared).
crows = [dict(r, **{"c]]>": {"plain": "tab\there", "n--m": "c\x01x"}.get(r["c]]>"], r["c]]>"])}) for r in hrows]
run_case("control characters", "h", hheader, crows, hschema,
         ";\n target 't<\"y\"'n / level=nominal;\n input 'a--b'n;\n input 'c]]>'n / level=nominal;",
         [], ["<From>TAB\tHERE</From>", "<From>C?X</From>"], options="options validvarname=any;\n",
         log="Characters that XML cannot hold were written as", compare=lambda r: r["c]]>"] != "c\x01x")

print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
