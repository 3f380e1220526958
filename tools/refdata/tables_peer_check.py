#!/usr/bin/python3
"""Peer check of the output tables: vek grows a tree and writes OUTNODES=, OUTRULES=, OUTLEAF=,
OUTMATRIX= and SCORE OUT= of the training table; scikit-learn then rebuilds the tree from the
tables alone and the tables are checked against it.

  The tree: OUTNODES gives each node's PARENT and BRANCH, OUTRULES each inner node's primary
  rule (VARIABLE, INTERVAL, NEWNODE).  It is set into a sklearn Tree through its state: a node's
  threshold is the double just below vek's cut (x < cut is x <= that double); the leaf values
  are the class counts or the target mean of the training rows that the rebuilt tree routes there
  (pandas), nothing of vek's.
  Checked: apply (as node identifiers) = _NODE_ and predict_proba (predict) = P_ of the scored
  training table to 1e-12; the rows of each leaf = OUTNODES's N; OUTLEAF's P_ = OUTNODES's x 100;
  NEWNODE = the first child; OUTMATRIX's N, Row%, Col% and % = confusion_matrix of the target
  against the leaf's predicted level with normalize None, 'true', 'pred', 'all' (x 100), with the
  total rows; for an interval target AVE SQ ERR = mean_squared_error and R SQUARED = r2_score of
  the leaf means.

Trees: iris (nominal, 3 classes), cancer (binary), diabetes (interval) and credit (binary, its
interval inputs; sklearn has no nominal splits).  Rows with a missing input are left out, as
sklearn's trees take none.

Run: /usr/bin/python3 tools/refdata/tables_peer_check.py build/host/vek
Exit 0 agreement, 1 a difference, 77 when scikit-learn is missing.
"""
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import pandas as pd
    from sklearn.metrics import confusion_matrix, mean_squared_error, r2_score
    from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor
    from sklearn.tree._tree import NODE_DTYPE, Tree
except ImportError:
    print("skipped: scikit-learn is not available")
    sys.exit(77)

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DATA = os.path.join(ROOT, "examples", "data")
CASES = [
    # name, target, level, inputs, options
    ("iris", "species", "nominal", ["sepal_length", "sepal_width", "petal_length", "petal_width"], ""),
    ("cancer", "diagnosis", "binary", ["mean_radius", "mean_texture", "mean_perimeter", "mean_smoothness"],
     "leafsize=10 maxdepth=5"),
    ("diabetes", "progression", "interval", ["age", "sex", "bmi", "bp", "s1", "s2", "s3", "s4", "s5", "s6"],
     "criterion=variance maxbranch=2 leafsize=5 maxdepth=4"),
    ("credit", "bad", "binary", ["age", "income", "debt"], "leafsize=20"),
]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("DIFF:", what)


def run(vek, work, name, target, level, inputs, options):
    # sklearn's trees take no missing values: the rows with one are left out of the data.
    data = pd.read_csv(os.path.join(DATA, name + ".csv"), dtype=str, keep_default_na=False)
    kept = data[(data[inputs] != "").all(axis=1)]
    kept.to_csv(os.path.join(work, name + ".csv"), index=False)
    schema = os.path.join(DATA, name + ".schema")
    if os.path.exists(schema):
        with open(schema) as f, open(os.path.join(work, name + ".schema"), "w") as g:
            g.write(f.read())
    prog = os.path.join(work, name + ".vek")
    with open(prog, "w") as f:
        f.write(f"libname ex '{work}';\nlibname out '{work}';\n"
                f"proc kel data=ex.{name} outnodes=out.n_{name} outrules=out.r_{name} outleaf=out.l_{name} "
                f"outmatrix=out.m_{name} nrules=3 nsurrs=1 {options};\n"
                f"   target {target} / level={level};\n   input {' '.join(inputs)} / level=interval;\n"
                f"   score out=out.s_{name};\nrun;\n")
    r = subprocess.run([vek, prog], capture_output=True, text=True)
    check(r.returncode == 0, f"{name}: vek ended with {r.returncode}: {r.stderr[-2000:]}")
    read = lambda t: pd.read_csv(os.path.join(work, f"{t}_{name}.csv"), keep_default_na=False,
                                 na_values=[""])
    return read("n"), read("r"), read("l"), read("m"), read("s")


def main():
    vek = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "host", "vek")
    with tempfile.TemporaryDirectory() as work:
        for name, target, level, inputs, options in CASES:
            nodes, rules, leaves, matrix, scored = run(vek, work, name, target, level, inputs, options)
            data = pd.read_csv(os.path.join(work, name + ".csv"))
            interval = level == "interval"
            ids = list(nodes.NODE.astype(int))
            index = {n: i for i, n in enumerate(ids)}
            arr = np.zeros(len(ids), dtype=NODE_DTYPE)
            arr["left_child"] = arr["right_child"] = -1
            arr["feature"] = -2
            arr["threshold"] = -2.0
            prim = rules[(rules.ROLE == "PRIMARY") & (rules.RANK == 1)]
            for n in ids:
                kids = nodes[nodes.PARENT == n].sort_values("BRANCH")
                if len(kids) == 0:
                    continue
                check(len(kids) == 2, f"{name}: node {n} has {len(kids)} branches")
                r = prim[prim.NODE == n]
                var = r[r.STAT == "VARIABLE"].CHARACTER_VALUE.iloc[0]
                cut = float(r[r.STAT == "INTERVAL"].NUMERIC_VALUE.iloc[0])
                first = int(r[r.STAT == "NEWNODE"].NUMERIC_VALUE.iloc[0])
                check(first == int(kids.NODE.iloc[0]), f"{name}: NEWNODE of node {n} is {first}")
                arr[index[n]]["feature"] = inputs.index(var)
                arr[index[n]]["threshold"] = np.nextafter(cut, -np.inf)
                arr[index[n]]["left_child"] = index[int(kids.NODE.iloc[0])]
                arr[index[n]]["right_child"] = index[int(kids.NODE.iloc[1])]
            X = data[inputs].to_numpy(dtype=np.float64)
            y = data[target]
            # vek's class order: the order of the P_ columns of OUTNODES.
            pcols = [c for c in nodes.columns if c.startswith("P_")]
            if interval:
                classes, nout = None, 1
            else:
                texts = {str(v).upper(): v for v in y.unique()}
                classes = [texts[c[len("P_" + target):].upper()] for c in pcols]
                nout = len(classes)
            tree = Tree(len(inputs), np.array([nout], dtype=np.intp), 1)
            depth = int(nodes.DEPTH.max())
            state = lambda v: tree.__setstate__(
                {"max_depth": depth, "node_count": len(ids), "nodes": arr, "values": v})
            state(np.zeros((len(ids), 1, nout)))
            # sklearn's apply compares float32 features; the thresholds are doubles, so the
            # rows are routed in double precision through the same arrays.
            at = np.zeros(len(X), dtype=int)
            for i in range(len(X)):
                k = 0
                while arr[k]["left_child"] != -1:
                    k = arr[k]["left_child"] if X[i, arr[k]["feature"]] <= arr[k]["threshold"] else arr[k]["right_child"]
                at[i] = k
            values = np.zeros((len(ids), 1, nout))
            frame = pd.DataFrame({"leaf": at, "y": y})
            for k, g in frame.groupby("leaf"):
                if interval:
                    values[k, 0, 0] = g.y.mean()
                else:
                    values[k, 0, :] = [np.sum(g.y == c) for c in classes]
            state(values)
            if interval:
                model = DecisionTreeRegressor()
                model.n_outputs_ = 1
            else:
                model = DecisionTreeClassifier()
                model.n_outputs_ = 1
                model.classes_ = np.array(classes, dtype=object)
                model.n_classes_ = nout
            model.tree_ = tree
            model.n_features_in_ = len(inputs)
            # sklearn's own apply and predictions (it compares float32 features) route alike.
            check(np.array_equal(model.apply(X), at), f"{name}: sklearn's apply routes rows elsewhere")
            # Leaf identifiers and predictions against the scored table.
            node_of = np.array(ids)[model.apply(X)]
            check(np.array_equal(node_of, scored._NODE_.to_numpy(dtype=int)), f"{name}: _NODE_ differs from apply")
            if interval:
                pred = model.predict(X)
                got = scored["P_" + target].to_numpy()
                check(np.max(np.abs(pred - got)) <= 1e-12, f"{name}: P_ differs from predict")
            else:
                proba = model.predict_proba(X)
                got = scored[pcols].to_numpy()
                check(np.max(np.abs(proba - got)) <= 1e-12, f"{name}: P_ differs from predict_proba")
            # Rows per leaf and the leaf table.
            isleaf = nodes.LEAF.notna()
            counts = pd.Series(node_of).value_counts()
            for n, cnt in zip(nodes.NODE[isleaf], nodes.N[isleaf]):
                check(counts.get(int(n), 0) == cnt, f"{name}: leaf {n} has {counts.get(int(n), 0)} rows, N {cnt}")
            lf = leaves.set_index("_NODE_")
            nd = nodes[isleaf].set_index("NODE")
            if interval:
                check(np.allclose(lf.loc[nd.index, "P_" + target], nd["P_" + target], rtol=0, atol=1e-12),
                      f"{name}: OUTLEAF's mean differs")
            else:
                check(np.allclose(lf.loc[nd.index, pcols].to_numpy(), 100 * nd[pcols].to_numpy(), rtol=0,
                                  atol=1e-10), f"{name}: OUTLEAF's P_ are not OUTNODES's x 100")
            # The classification matrix.
            if interval:
                pred = values[at, 0, 0]
                want = {"N": len(y), "AVERAGE": y.mean(), "AVE SQ ERR": mean_squared_error(y, pred),
                        "R SQUARED": r2_score(y, pred)}
                m = matrix.set_index("_STAT_").VALUE
                for k, v in want.items():
                    check(abs(m[k] - v) <= 1e-9 * max(1, abs(v)), f"{name}: {k} {m[k]} against {v}")
                print(f"{name}: {len(ids)} nodes, {int(isleaf.sum())} leaves checked")
                continue
            predicted = np.array(classes, dtype=object)[np.argmax(values[:, 0, :], axis=1)][at]
            cm = confusion_matrix(y.astype(str), predicted.astype(str), labels=[str(c) for c in classes])
            col = cm.sum(axis=0)
            grand = cm.sum()
            with np.errstate(invalid="ignore", divide="ignore"):
                blocks = {
                    "N": (cm, col, cm.sum(axis=1), grand),
                    "Row%": (100 * confusion_matrix(y.astype(str), predicted.astype(str), labels=[str(c) for c in classes], normalize="true"),
                             100 * col / grand, np.full(len(classes), 100.0), 100),
                    "Col%": (np.nan_to_num(100 * confusion_matrix(y.astype(str), predicted.astype(str), labels=[str(c) for c in classes], normalize="pred")),
                             np.full(len(classes), 100.0), 100 * cm.sum(axis=1) / grand, 100),
                    "%": (100 * confusion_matrix(y.astype(str), predicted.astype(str), labels=[str(c) for c in classes], normalize="all"),
                          100 * col / grand, 100 * cm.sum(axis=1) / grand, 100),
                }
            cols = [f"_{d + 1}" for d in range(len(classes))]
            check(len(matrix) == 4 * (len(classes) + 1), f"{name}: OUTMATRIX has {len(matrix)} rows")
            for stat, (cells, total_row, row_totals, corner) in blocks.items():
                b = matrix[matrix._STAT_ == stat]
                body = b.iloc[:-1]
                check(np.allclose(body[cols].to_numpy(dtype=float), np.nan_to_num(cells), rtol=0, atol=1e-9),
                      f"{name}: {stat} cells differ")
                check(np.allclose(body._TOTAL_.to_numpy(dtype=float), row_totals, rtol=0, atol=1e-9),
                      f"{name}: {stat} row totals differ")
                check(np.allclose(b.iloc[-1][cols].to_numpy(dtype=float), total_row, rtol=0, atol=1e-9),
                      f"{name}: {stat} total row differs")
                check(abs(float(b.iloc[-1]._TOTAL_) - corner) <= 1e-9, f"{name}: {stat} corner differs")
            print(f"{name}: {len(ids)} nodes, {int(isleaf.sum())} leaves checked")
    print("agreement" if not failures else f"{len(failures)} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
