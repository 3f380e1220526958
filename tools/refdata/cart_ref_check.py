"""Trees of the multi-pass procedure against rpart's and scikit-learn's on tables without missing
values (iris with GINI and ENTROPY, cancer with GINI, diabetes with VARIANCE, and once more deep with
every input at leaf size 5, where many a node's best cut of all leaves 4 rows on a side; interval
inputs, two branches, equal depth, split size and leaf size).  The reference trees are stored in
tests/data/cart_ref_<case>_<tool>.csv (tools/refdata/make_cart_ref.py made them).

For every node, named by its path from the root (L the branch of the lower values):
- scikit-learn's tree and ours are the same tree: the same nodes and rows, the same rows per branch,
  and the same split input, or (when two inputs part the node alike) an input whose competing rule
  has the primary rule's worth;
- rpart's nodes are ours with the same rows, split inputs and rows per branch; a node that rpart
  leaves unsplit while ours splits it is one whose split changes no misclassification count (rpart
  with cp=0 drops such splits);
- where rpart keeps a surrogate (maxsurrogate=5, usesurrogate=2, surrogatestyle=0), our first
  surrogate has its input and its agreement to 1e-12.

Usage: python3 tools/refdata/cart_ref_check.py build/host/vek
"""
import csv
import os
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

# name, table, target statement, inputs, criterion, depth, split size, leaf size (as make_cart_ref.py)
CASES = [
    ("iris_gini", "iris", "species / level=nominal", "sepal_length sepal_width petal_length petal_width",
     "gini", 4, 10, 5),
    ("iris_entropy", "iris", "species / level=nominal", "sepal_length sepal_width petal_length petal_width",
     "entropy", 3, 20, 7),
    ("cancer_gini", "cancer", "diagnosis / level=nominal",
     "mean_radius mean_texture mean_smoothness mean_concave_points worst_area worst_concavity", "gini", 4, 20, 7),
    ("diabetes_variance", "diabetes", "progression / level=interval", "age bmi bp s1 s3 s5", "variance", 3, 40, 15),
    ("diabetes_leaf", "diabetes", "progression / level=interval", "age sex bmi bp s1 s2 s3 s4 s5 s6", "variance",
     6, 10, 5),
]


def program(out):
    steps = [f"libname ex '{os.path.join(ROOT, 'examples', 'data')}';", f"libname o '{out}';"]
    for name, table, target, inputs, criterion, depth, split, leaf in CASES:
        steps.append(f"""proc sylva data=ex.{table} criterion={criterion} maxbranch=2 nodesample=100000 maxdepth={depth}
   splitsize={split} leafsize={leaf} maxsurrogates=5;
   target {target};
   input {inputs} / level=interval;
   interact;
   train;
   subtree largest;
   save rules=o.{name}_r nodestats=o.{name}_n;
run;""")
    return "\n".join(steps) + "\n"


def read(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def our_tree(out, name):
    nodes = {r["NODE"]: r for r in read(os.path.join(out, f"{name}_n.csv"))}
    rules = {}
    for node, role, rank, key, number, text in csv.reader(open(os.path.join(out, f"{name}_r.csv"))):
        if node == "NODE":
            continue
        rules.setdefault(node, {}).setdefault((role, int(rank)), {})[key] = text if key == "VARIABLE" else number
    paths = {}

    def path(node):
        if node not in paths:
            r = nodes[node]
            paths[node] = "-" if not r["PARENT"] else (path(r["PARENT"]).lstrip("-") + "LR"[int(r["BRANCH"]) - 1])
        return paths[node]

    tree = {}
    for node, r in nodes.items():
        shares = [float(v) for k, v in r.items() if k.startswith("P_") and v != ""]
        t = {"n": int(r["N"]), "children": [], "rules": rules.get(node, {}),
             "wrong": int(r["N"]) * (1 - max(shares)) if shares and not name.startswith("diabetes") else None}
        tree[path(node)] = t
    for p, t in tree.items():
        t["children"] = [tree[c]["n"] for c in (("" if p == "-" else p) + "L", ("" if p == "-" else p) + "R")
                         if c in tree]
    return tree


def inputs_alike(t):
    """The primary input and every competitor whose worth equals the primary's."""
    rules = t["rules"]
    primary = rules.get(("PRIMARY", 1), {})
    worth = float(primary.get("WORTH", "nan"))
    alike = {primary.get("VARIABLE")}
    for (role, _), r in rules.items():
        if role == "COMPETITOR" and abs(float(r.get("WORTH", "nan")) - worth) <= 1e-12 * max(1.0, abs(worth)):
            alike.add(r.get("VARIABLE"))
    return alike


def compare(name, tool, tree, ref, failures):
    seen = set()
    for r in ref:
        p = r["path"]
        seen.add(p)
        t = tree.get(p)
        where = f"{name} {tool} node {p}"
        if t is None:
            failures.append(f"{where}: not in our tree")
            continue
        if t["n"] != int(r["n"]):
            failures.append(f"{where}: {t['n']} rows, reference {r['n']}")
        if not r["input"]:
            if t["children"]:
                kids = [tree[(p.lstrip('-')) + s] for s in "LR"]
                if tool == "sklearn" or t["wrong"] is None or abs(sum(k["wrong"] for k in kids) - t["wrong"]) > 1e-9:
                    failures.append(f"{where}: a leaf in the reference, split in ours")
            continue
        if t["children"] != [int(r["left"]), int(r["right"])]:
            failures.append(f"{where}: branches {t['children']}, reference {r['left']}, {r['right']}")
        if r["input"] not in inputs_alike(t):
            failures.append(f"{where}: split on {inputs_alike(t)}, reference {r['input']}")
        if r["surrogate"]:
            s = t["rules"].get(("SURROGATE", 1), {})
            if s.get("VARIABLE") != r["surrogate"] or abs(float(s.get("AGREEMENT", "nan")) - float(r["agree"])) > 1e-12:
                failures.append(f"{where}: first surrogate {s.get('VARIABLE')} {s.get('AGREEMENT')}, "
                                f"reference {r['surrogate']} {r['agree']}")
    if tool == "sklearn":
        for p in tree:
            if p not in seen:
                failures.append(f"{name} {tool} node {p}: in our tree only")
    return len(seen)


def main():
    vek = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "host", "vek")
    failures, compared = [], 0
    with tempfile.TemporaryDirectory(prefix="vek_cart_") as out:
        prog = os.path.join(out, "cart.vek")
        with open(prog, "w") as f:
            f.write(program(out))
        p = subprocess.run([vek, prog], capture_output=True, text=True, timeout=200)
        if p.returncode != 0:
            print(p.stderr)
            return 1
        for case in CASES:
            tree = our_tree(out, case[0])
            for tool in ("rpart", "sklearn"):
                ref = read(os.path.join(ROOT, "tests", "data", f"cart_ref_{case[0]}_{tool}.csv"))
                compared += compare(case[0], tool, tree, ref, failures)
    for f in failures:
        print(f)
    print(f"{compared} reference nodes compared, {len(failures)} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
