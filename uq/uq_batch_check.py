"""Grows five trees twice, once by a PROCEDURE KEL step and once call by call through the tree
function libraries with the same settings, and checks that both write the same saved model: the
rows of OUTPUT_TREE are the step's OUTTREE= rows, less the rows that name the step's training data
(group -14), which a library call has no step to name.  A procedure step starts with the subtree
sequence taking the priors into account, an object does not: the steps here say SEQWITHOUTPRIORS.  The library's model is then read back with
INPUT_TREE into a fresh object and written again: the rows must not change.  TRAIN_RULES at the
root gives the step's primary and competing rules of the root (OUTRULES=), in the same order and
with the same worths, before any further candidates the step did not keep.  PATH_DESCRIPTION
writes the bytes of the step's DESCRIBE FILE=.

Each trained object then validates on every third row of its table and gives its per-node figures:
the training and validation counts, class posteriors (or means and variances; a validation spread
is taken about the node's training mean) of every node are held against pandas on the rows of the
node, the rows of a node being those its object, with the whole tree selected, scored into a leaf
below it (the leaves' ancestors read from the saved model by tools/refdata/outtree_decode.py).  Run by /usr/bin/python3, which has pandas; without pandas the
rest is checked and the run ends with 77 (skipped).

    python3 uq_batch_check.py VEK SOURCE_DIR
"""
import csv
import math
import re
import os
import shutil
import subprocess
import sys
import tempfile

# name, table, target, target level, interval inputs, nominal inputs, step options, library calls,
# and optionally the step's further statements and the program's LIST statements before the calls
CASES = [
    ("iris", "iris", "species", "nominal", ["sepal_length", "sepal_width", "petal_length", "petal_width"], [],
     "nrules=10", ["SET_MAXIMUM_RULES(10)"]),
    ("cancer", "cancer", "diagnosis", "binary",
     ["mean_radius", "mean_texture", "mean_perimeter", "mean_area", "mean_smoothness", "mean_compactness",
      "mean_concavity", "mean_concave_points", "worst_radius", "worst_texture", "worst_perimeter",
      "worst_area", "worst_smoothness", "worst_concave_points"], [],
     "criterion=entropy maxbranch=2 nsurrs=0 leafsize=10 splitsize=30 maxdepth=6",
     ["SET_CRITERION('ENTROPY')", "SET_MAXIMUM_BRANCHES(2)", "SET_MAXIMUM_SURROGATES(0)",
      "SET_MINIMUM_SIZE_OF_SUBSET(10)", "SET_MINIMUM_SIZE_TO_SPLIT(30)", "SET_MAXIMUM_DEPTH(6)"]),
    ("diabetes", "diabetes", "progression", "interval",
     ["age", "sex", "bmi", "bp", "s1", "s2", "s3", "s4", "s5", "s6"], [],
     "criterion=variance maxbranch=2 nsurrs=0 leafsize=5 splitsize=10 maxdepth=4",
     ["SET_CRITERION('VARIANCE')", "SET_MAXIMUM_BRANCHES(2)", "SET_MAXIMUM_SURROGATES(0)",
      "SET_MINIMUM_SIZE_OF_SUBSET(5)", "SET_MINIMUM_SIZE_TO_SPLIT(10)", "SET_MAXIMUM_DEPTH(4)"]),
    ("solder", "solder", "skips", "interval", [], ["opening", "solder", "mask", "padtype", "panel"],
     "criterion=variance maxbranch=3 nsurrs=1 leafsize=5 splitsize=10 maxdepth=6",
     ["SET_CRITERION('VARIANCE')", "SET_MAXIMUM_BRANCHES(3)", "SET_MAXIMUM_SURROGATES(1)",
      "SET_MINIMUM_SIZE_OF_SUBSET(5)", "SET_MINIMUM_SIZE_TO_SPLIT(10)", "SET_MAXIMUM_DEPTH(6)"]),
    ("credit", "credit", "bad", "binary", ["age", "income", "debt"], ["job", "region"],
     "criterion=gini maxbranch=4 nsurrs=2 nrules=8", ["SET_CRITERION('GINI')", "SET_MAXIMUM_BRANCHES(4)",
                                                       "SET_MAXIMUM_SURROGATES(2)", "SET_MAXIMUM_RULES(8)"]),
    # Decisions: a profit table of two alternatives, and explicit priors that make the levels.
    ("profit", "credit", "bad", "binary", ["age", "debt", "income"], [], "",
     ["SET_DECISION_ALTERNATIVES(alts)", "SET_UTILITY(u, 'PROFIT')",
      "SET_UTILITY_NAME('CREDIT_PROFIT', 'Credit profits')"],
     ["decision decdata=dd.credit_profit decvars=accept reject;"],
     ["list alts = ['Accept', 'Reject'];", "list u = [Accept=['1'=-50, '0'=10], Reject=['1'=0, '0'=0]];"]),
    ("priors", "iris", "species", "nominal", ["sepal_length", "sepal_width", "petal_length", "petal_width"], [],
     "", ["SET_PRIOR_PROBABILITIES('EXPLICIT', pr)"],
     ["priors 'setosa'=0.5 'versicolor'=0.3 'virginica'=0.2;"],
     ["list pr = [[TARGET='setosa', PRIOR=0.5], [TARGET='versicolor', PRIOR=0.3], "
      "[TARGET='virginica', PRIOR=0.2]];"]),
]


# The role of the scored table: the training step scores its training data, the step that reads a
# saved model scores other data.
ROLES = {"l": "TRAIN", "i": "TEST"}


def library_outputs(obj, tag, name, table, out):
    """The calls that give what the step's output tables and SCORE and CODE statements give."""
    return [f"call {obj}.OUTPUT_UQDS('o.{tag}u_{name}');",
            f"call {obj}.OUTPUT_LEAF_TABLE('o.{tag}l_{name}');",
            f"call {obj}.OUTPUT_MATRIX('o.{tag}m_{name}');",
            f"call {obj}.SCORE('ex.{table}', 'o.{tag}s_{name}', ., fit_{tag}_{name}, '{ROLES[tag]}');",
            f"%putlist fit_{tag}_{name};",
            f"call {obj}.GET_SUBTREE_SEQUENCE(seq_{tag}_{name});",
            f"%putlist seq_{tag}_{name};",
            f"call {obj}.GET_VARIABLE_IMPORTANCE(imp_{tag}_{name});",
            f"%putlist imp_{tag}_{name};",
            f"call {obj}.OUTPUT_CODE('{out}/{tag}c_{name}.txt');"]


def target_levels(src, table, target):
    """The target's levels as the object names them (numbers as written), in sorted order."""
    with open(os.path.join(src, "examples", "data", f"{table}.csv"), newline="", encoding="utf-8") as f:
        values = {r[target] for r in csv.DictReader(f) if r[target] != ""}
    return sorted(values)


def node_queries(obj, name, level, table, src):
    """Validation on the validation part, the rows' leaves, and the per-node figures of every node."""
    # The whole tree selected, so that the scored rows reach its leaves.
    calls = [f"call {obj}.SELECT_SUBTREE(2147483646);",
             f"call {obj}.SCORE('ex.{table}', 'o.nt_{name}');",
             f"call {obj}.SCORE('o.v_{name}', 'o.nv_{name}');",
             f"call {obj}.VALIDATE_VEKDS('o.v_{name}');"]
    if level == "interval":
        calls += [f"call {obj}.GET_NODE_TARGET_INTERVAL(ni_{name});", f"%putlist ni_{name};"]
    else:
        target = next(c[2] for c in CASES if c[0] == name)
        levels = target_levels(src, table, target)
        quoted = ", ".join(f"'{v}'" for v in levels)
        calls += [f"list lv_{name} = [{quoted}];",
                  f"call {obj}.GET_NODE_TARGET_NOMINAL(lv_{name}, nn_{name});", f"%putlist nn_{name};",
                  f"call {obj}.GET_NODE_POSTERIOR('{levels[-1]}', np_{name});", f"%putlist np_{name};"]
    return calls


def write_validation_parts(src, out):
    """Every third row of each table (the first, the fourth, ...) as o.v_NAME, with the table's schema."""
    for name, table, *_ in CASES:
        base = os.path.join(src, "examples", "data", table)
        with open(base + ".csv", newline="", encoding="utf-8") as f:
            body = list(csv.reader(f))
        with open(os.path.join(out, f"v_{name}.csv"), "w", newline="", encoding="utf-8") as f:
            csv.writer(f, lineterminator="\n").writerows([body[0]] + body[1::3])
        if os.path.exists(base + ".schema"):
            shutil.copyfile(base + ".schema", os.path.join(out, f"v_{name}.schema"))


def program(src, out):
    lines = [f"libname ex '{src}/examples/data';", f"libname dd '{src}/tests/cases/decdata';",
             f"libname o '{out}';"]
    for name, table, target, level, interval, nominal, options, calls, *more in CASES:
        statements, lists = more if more else ([], [])
        lines.append(f"proc kel data=ex.{table} outtree=o.b_{name} outrules=o.q_{name} seqwithoutpriors {options}"
                     f" outuqds=o.bu_{name} outleaf=o.bl_{name} outmatrix=o.bm_{name} outseq=o.bq_{name}"
                     f" outimportance=o.bi_{name};")
        lines.append(f"   target {target} / level={level};")
        if interval:
            lines.append(f"   input {' '.join(interval)} / level=interval;")
        if nominal:
            lines.append(f"   input {' '.join(nominal)} / level=nominal;")
        lines += [f"   {st}" for st in statements]
        lines.append(f"   score data=ex.{table} out=o.bs_{name} outfit=o.bf_{name};")
        lines.append(f"   code file='{out}/bc_{name}.txt' residual;")
        lines.append(f"   describe file='{out}/bd_{name}.txt';")
        lines.append("run;")
        # The step reading its own saved model writes the tables of that road.
        lines.append(f"proc kel intree=o.b_{name} seqwithoutpriors outuqds=o.ju_{name} outleaf=o.jl_{name} outmatrix=o.jm_{name}"
                     f" outseq=o.jq_{name} outimportance=o.ji_{name};")
        lines.append(f"   score data=ex.{table} out=o.js_{name} outfit=o.jf_{name};")
        lines.append(f"   code file='{out}/jc_{name}.txt' residual;")
        lines.append("run;")
        lines.append(f"declare tree t_{name};")
        lines += lists
        lines.append(f"call t_{name}.SET_TARGET('{target}', '{level.upper()}');")
        for kind, names in (("INTERVAL", interval), ("NOMINAL", nominal)):
            if names:
                quoted = ", ".join(f"'{n}'" for n in names)
                lines.append(f"list ins = [{quoted}];")
                lines.append(f"list attrs = [LEVEL='{kind}'];")
                lines.append(f"call t_{name}.SET_IN(ins, attrs);")
        for call in calls:
            lines.append(f"call t_{name}.{call};")
        lines.append(f"call t_{name}.OPEN_TRAIN_VEKDS('ex.{table}');")
        lines.append(f"call t_{name}.END_OF_INITIALIZATION();")
        lines.append(f"call t_{name}.INPUT_TRAIN();")
        lines.append(f"call t_{name}.TRAIN();")
        lines.append(f"call t_{name}.OUTPUT_TREE('o.u_{name}');")
        lines += library_outputs(f"t_{name}", "l", name, table, out)
        lines.append(f"call t_{name}.PATH_DESCRIPTION('{out}/ud_{name}.txt');")
        lines.append(f"call t_{name}.TRAIN_RULES(1, rq_{name});")
        lines.append(f"%putlist rq_{name};")
        lines += node_queries(f"t_{name}", name, level, table, src)
        lines.append(f"call t_{name}.CLOSE_TRAIN();")
        lines.append(f"delete t_{name};")
        lines.append(f"declare tree r_{name};")
        lines.append(f"call r_{name}.INPUT_TREE('o.u_{name}');")
        lines.append(f"call r_{name}.OUTPUT_TREE('o.r_{name}');")
        lines.append(f"delete r_{name};")
        # The step's own saved model read into an object gives the step's tables too.
        lines.append(f"declare tree i_{name};")
        lines.append(f"call i_{name}.INPUT_TREE('o.b_{name}');")
        lines += library_outputs(f"i_{name}", "i", name, table, out)
        lines.append(f"delete i_{name};")
    return "\n".join(lines) + "\n"


def rows(path, drop_naming=False):
    with open(path, newline="", encoding="utf-8") as f:
        body = list(csv.reader(f))
    return [r for r in body if not (drop_naming and r and r[0] == "-14")]


def batch_root_rules(path):
    """The root's primary and competing rules of an OUTRULES= table: (name, worth) by rank."""
    ranks = {}
    with open(path, newline="", encoding="utf-8") as f:
        for r in csv.DictReader(f):
            if r["NODE"] != "1" or r["ROLE"] not in ("PRIMARY", "COMPETITOR"):
                continue
            entry = ranks.setdefault(int(r["RANK"]), [None, None])
            if r["STAT"] == "VARIABLE":
                entry[0] = r["CHARACTER_VALUE"]
            elif r["STAT"] == "WORTH":
                entry[1] = float(r["NUMERIC_VALUE"])
    return [tuple(ranks[k]) for k in sorted(ranks)]


def library_root_rules(log, name):
    """TRAIN_RULES at the root as %PUTLIST wrote it: (name, worth) in list order."""
    for line in log.splitlines():
        if line.startswith(f"RQ_{name.upper()} = "):
            return [(n, float(w)) for n, w in re.findall(r"NAME='([^']*)'.*?WORTH=([-0-9.eE+]+)", line)]
    return []


def putlist(log, name):
    """The text of a list as %PUTLIST wrote it."""
    for line in log.splitlines():
        if line.startswith(f"{name.upper()} = "):
            return line[len(name) + 3:]
    return ""


def number(text):
    return float("nan") if text.strip() in (".", "") else float(text)


def close(a, b):
    return a == b or abs(a - b) <= 1e-12 * max(abs(a), abs(b))


def batch_row(path):
    """The one row of a table as a dict."""
    with open(path, newline="", encoding="utf-8") as f:
        return next(csv.DictReader(f))


def compare_outputs(out, log, tag, name):
    """What the object wrote against what the step wrote; the differences found.  The trained object
    (tag l) is held against the training step (b), the object that read the step's saved model
    (tag i) against the step that read it (j)."""
    ref = "b" if tag == "l" else "j"
    bad = []
    for kind, what in (("u", "OUTPUT_UQDS"), ("l", "OUTPUT_LEAF_TABLE"), ("m", "OUTPUT_MATRIX"), ("s", "SCORE")):
        mine, step = os.path.join(out, f"{tag}{kind}_{name}.csv"), os.path.join(out, f"{ref}{kind}_{name}.csv")
        if not os.path.exists(step):
            if os.path.exists(mine):
                bad.append(f"{what} wrote a table the step did not")
            continue
        if not os.path.exists(mine) or rows(mine) != rows(step):
            bad.append(f"{what} differs from the step's table")
    with open(os.path.join(out, f"{ref}c_{name}.txt"), "rb") as f:
        code = f.read()
    mine = os.path.join(out, f"{tag}c_{name}.txt")
    if not os.path.exists(mine) or open(mine, "rb").read() != code or len(code) < 100:
        bad.append("OUTPUT_CODE differs from CODE FILE=")
    fit = re.findall(r"\[NAME='([^']*)', LABEL='(?:[^']|'')*', FORMAT='[^']*', VALUE=([^,\]]+), DSROLE='(\w+)'\]",
                     putlist(log, f"fit_{tag}_{name}"))
    step = batch_row(os.path.join(out, f"{ref}f_{name}.csv"))
    if not fit or [n for n, _, _ in fit] != list(step) or any(r != ROLES[tag] for _, _, r in fit) or \
            any(not close(number(v), number(step[n])) for n, v, _ in fit):
        bad.append(f"SCORE's fit list {fit} differs from OUTFIT= {step}")
    imp = re.findall(r"\[NAME='([^']*)', LABEL='(?:[^']|'')*', WORTH=([^,\]]+), N=([^,\]]+)\]",
                     putlist(log, f"imp_{tag}_{name}"))
    with open(os.path.join(out, f"{ref}i_{name}.csv"), newline="", encoding="utf-8") as f:
        step = [(r["NAME"], number(r["IMPORTNC"]), number(r["NRULES"])) for r in csv.DictReader(f)]
    # Variables of equal importance may come in either order.
    imp = sorted(((n, number(w), number(k)) for n, w, k in imp), key=lambda t: (-t[1], t[0]))
    step = sorted(step, key=lambda t: (-t[1], t[0]))
    if len(imp) != len(step) or any(n != m or not close(w, x) or k != y for (n, w, k), (m, x, y) in zip(imp, step)):
        bad.append(f"GET_VARIABLE_IMPORTANCE {imp} differs from OUTIMPORTANCE= {step}")
    seq = putlist(log, f"seq_{tag}_{name}")
    leaves = re.search(r"LEAVES=\[([^\]]*)\]", seq)
    train = re.search(r"TRAIN=\[([^\]]*)\]", seq)
    with open(os.path.join(out, f"{ref}q_{name}.csv"), newline="", encoding="utf-8") as f:
        step = list(csv.DictReader(f))
    if leaves is None or train is None or not step:
        bad.append(f"GET_SUBTREE_SEQUENCE gave {seq!r}")
    else:
        mine = list(zip([number(x) for x in leaves.group(1).split(",")], [number(x) for x in train.group(1).split(",")]))
        theirs = [(number(r["_NW_"]), number(r["_ASSESS_"])) for r in step]
        if len(mine) != len(theirs) or any(a != c or not close(b, d) for (a, b), (c, d) in zip(mine, theirs)):
            bad.append(f"GET_SUBTREE_SEQUENCE {mine} differs from OUTSEQ= {theirs}")
    return bad


def putlist_items(log, name):
    """The sub-lists of a list of node figures, each as a dict of its named numbers."""
    return [{k: number(v) for k, v in re.findall(r"(\w+)=([^,\]]+)", item)}
            for item in re.findall(r"\[([^\[\]]*)\]", putlist(log, name))]


def same(a, b):
    """Two figures alike: both missing, or equal to 12 digits."""
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return abs(a - b) <= 1e-12 * max(1.0, abs(a), abs(b))


def node_figures(out, log, case, src):
    """The object's per-node figures against pandas on the rows of each node; the differences found."""
    name, table, target, level = case[:4]
    try:
        import pandas as pd
    except ImportError:
        return None
    sys.path.insert(0, os.path.join(src, "tools", "refdata"))
    import outtree_decode
    _, _, nodes, _, model_levels = outtree_decode.decode(outtree_decode.read_table(os.path.join(out, f"u_{name}")))

    def below(nid):
        """The leaves of the node's subtree."""
        kids = [n["id"] for n in nodes.values() if n["parent"] == nid]
        return [nid] if not kids else [leaf for k in kids for leaf in below(k)]

    parts = {}
    for role, path in (("train", f"nt_{name}.csv"), ("valid", f"nv_{name}.csv")):
        frame = pd.read_csv(os.path.join(out, path), keep_default_na=False, na_values=[""], dtype={target: str})
        parts[role] = frame[frame[target].notna()]
    interval = level == "interval"
    levels = None if interval else target_levels(src, table, target)
    priors = dict(zip(levels, (0.5, 0.3, 0.2))) if name == "priors" else None
    # Of equal shares the object takes the class first in the model's order of classes.
    class_order = None if interval else \
        [next(v for v in levels if outtree_decode.same_level(v, m)) for m in model_levels]

    def posteriors(frame, root):
        """Class shares of the rows, each class weighted by prior / root share when priors are given."""
        counts = frame[target].value_counts().reindex(levels, fill_value=0).astype(float)
        if priors is not None:
            shares = root[target].value_counts(normalize=True).reindex(levels)
            counts = counts * pd.Series(priors) / shares
        total = counts.sum()
        return counts / total if total > 0 else None

    bad = []
    lists = [("ni", putlist_items(log, f"ni_{name}"))] if interval else \
        [("nn", putlist_items(log, f"nn_{name}")), ("np", putlist_items(log, f"np_{name}"))]
    for kind, items in lists:
        if len(items) != len(nodes):
            bad.append(f"{kind}: {len(items)} nodes listed, the tree has {len(nodes)}")
            continue
        for item in items:
            nid = int(item["NODEID"])
            leaves = below(nid)
            want = {}
            for role, count, value, spread in (("train", "NOBS", "VALUE", "VALUE_Z"),
                                               ("valid", "VNOBS", "VALID", "VALID_Z")):
                frame = parts[role][parts[role]["_NODE_"].isin(leaves)]
                want[count] = float(len(frame))
                if interval:
                    # Validation spreads are mean squared deviations from the node's training mean.
                    y = frame[target].astype(float)
                    centre = y.mean() if role == "train" else train_mean
                    if role == "train":
                        train_mean = centre
                    want[value] = y.mean() if len(y) else math.nan
                    want[spread] = ((y - centre) ** 2).mean() if len(y) else math.nan
                    continue
                post = posteriors(frame, parts[role])
                if kind == "np":
                    want[value] = math.nan if post is None else post[levels[-1]]
                    if role == "valid" and len(frame) == 0:
                        want[value] = math.nan
                    continue
                if post is None:
                    want[value] = want[spread] = math.nan
                    continue
                best = next(c for c in class_order if post[c] == post.max())
                want[value] = float(levels.index(best) + 1)
                want[spread] = post[best]
            for key, expected in want.items():
                if key not in item or not same(item[key], expected):
                    bad.append(f"node {nid} {key}: {item.get(key)} against pandas {expected} ({kind})")
    return bad


def main():
    vek, src = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="vek_uqbatch_") as out:
        prog = os.path.join(out, "same.vek")
        write_validation_parts(src, out)
        with open(prog, "w", encoding="utf-8") as f:
            f.write(program(src, out))
        p = subprocess.run([vek, prog], capture_output=True, text=True, cwd=src, timeout=300)
        if p.returncode != 0:
            print(p.stderr)
            return 1
        failed = 0
        no_pandas = False
        for case in CASES:
            before = failed
            name = case[0]
            batch = rows(os.path.join(out, f"b_{name}.csv"), drop_naming=True)
            library = rows(os.path.join(out, f"u_{name}.csv"))
            again = rows(os.path.join(out, f"r_{name}.csv"))
            if len(batch) < 20:
                print(f"{name}: the step's model has only {len(batch)} rows")
                failed += 1
            if library != batch:
                diff = next(i for i in range(min(len(batch), len(library)) + 1)
                            if i >= min(len(batch), len(library)) or batch[i] != library[i])
                print(f"{name}: OUTPUT_TREE differs from OUTTREE= at row {diff} "
                      f"({len(library)} rows against {len(batch)})")
                failed += 1
            expected = batch_root_rules(os.path.join(out, f"q_{name}.csv"))
            got = library_root_rules(p.stderr, name)
            # The search runs again on the root's rows as the grown tree left them, grouped child
            # by child: an interval target's sums then run in another order, and a worth may differ
            # in its last bits.
            same = len(got) >= len(expected) and all(
                g[0] == e[0] and math.isclose(g[1], e[1], rel_tol=1e-12, abs_tol=0) for g, e in zip(got, expected))
            if len(expected) < 2 or not same:
                print(f"{name}: TRAIN_RULES at the root {got[:len(expected)]} against the step's {expected}")
                failed += 1
            described = [open(os.path.join(out, f"{k}_{name}.txt"), "rb").read() for k in ("bd", "ud")]
            if described[0] != described[1]:
                print(f"{name}: PATH_DESCRIPTION differs from DESCRIBE FILE=")
                failed += 1
            if again != library:
                print(f"{name}: INPUT_TREE then OUTPUT_TREE changed the model")
                failed += 1
            for tag in ("l", "i"):
                for fault in compare_outputs(out, p.stderr, tag, name):
                    print(f"{name} ({'trained' if tag == 'l' else 'INPUT_TREE'}): {fault}")
                    failed += 1
            figures = node_figures(out, p.stderr, case, src)
            if figures is None:
                no_pandas = True
            else:
                for fault in figures:
                    print(f"{name} (per node): {fault}")
                    failed += 1
            if failed == before:
                print(f"{name}: {len(library)} rows alike, {len(expected)} root rules alike"
                      + ("" if figures is None else ", per-node figures equal pandas on training and validation rows"))
        if failed:
            return 1
        if no_pandas:
            print("pandas is missing: the per-node figures were not checked")
            return 77
        return 0


if __name__ == "__main__":
    sys.exit(main())
