"""Runs the example programs of examples/ as a user would (from a folder holding examples/ and
results/) and checks what they write against what the procedures must give.

  examples_check.py VEK SOURCE tree|ensembles|stepwise|c|java

The java case exits 77 (skipped) when javac or java is missing."""
import csv
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

VEK, SRC, WHAT = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def num(s):
    return float("nan") if s in ("", ".") else float(s)


def run(work, program, extra=()):
    p = subprocess.run([VEK, *extra, os.path.join("examples", program)], cwd=work, capture_output=True,
                       text=True, timeout=250)
    check(p.returncode == 0, f"{program}: exit {p.returncode}: {p.stderr[-1500:]}")
    check("ERROR" not in p.stderr, f"{program}: an error in the log: {p.stderr[-1500:]}")
    return p.stderr


def auc(scores, labels):
    """Mann-Whitney AUC of the scores of the rows labelled 1."""
    pos = [s for s, y in zip(scores, labels) if y == 1]
    neg = [s for s, y in zip(scores, labels) if y == 0]
    wins = sum((p > n) + 0.5 * (p == n) for p in pos for n in neg)
    return wins / (len(pos) * len(neg))


def tree(work):
    log = run(work, "tree_credit.vek")
    res = os.path.join(work, "results")
    credit = rows(os.path.join(SRC, "examples", "data", "credit.csv"))
    m = re.search(r"the tree has (\d+) nodes and (\d+) leaves", log)
    chosen = re.search(r"PROCEDURE KEL step ended with status 0 and count (\d+)", log)
    check(m and chosen, "the log gives the tree's leaves and the chosen subtree's")
    if not (m and chosen):
        return
    full, kept = int(m.group(2)), int(chosen.group(1))
    # The chosen subtree is the smallest of those of best assessment in the sequence.
    seq = rows(os.path.join(res, "credit_seq.csv"))
    check(len(seq) == full, f"one subtree per leaf count: {len(seq)} against {full}")
    best = min(num(r["_ASSESS_"]) for r in seq)
    smallest = min(int(num(r["_NW_"])) for r in seq if num(r["_ASSESS_"]) == best)
    check(kept == smallest, f"chosen subtree of {kept} leaves, the smallest best has {smallest}")
    check(kept < full, f"the tree is pruned: {kept} of {full} leaves kept")
    leaves = rows(os.path.join(res, "credit_leaves.csv"))
    check(len(leaves) == kept, f"OUTLEAF has a row per chosen leaf: {len(leaves)}")
    # Every scored row gets its leaf's training proportion of bad = 1.
    scored = rows(os.path.join(res, "credit_scored.csv"))
    check(len(scored) == len(credit), f"every row scored: {len(scored)}")
    by_leaf = {}
    for s, c in zip(scored, credit):
        check(s["age"] == c["age"] or num(s["age"]) == num(c["age"]), "scored rows in the table's order")
        by_leaf.setdefault(s["_LEAF_"], []).append((s, int(c["bad"])))
    check(len(by_leaf) == kept, f"the rows reach {len(by_leaf)} leaves")
    for leaf, members in by_leaf.items():
        share = sum(y for _, y in members) / len(members)
        for s, _ in members:
            check(abs(num(s["P_bad1"]) - share) < 1e-12, f"leaf {leaf}: P_bad1 {s['P_bad1']} against {share}")
            check(abs(num(s["P_bad0"]) + num(s["P_bad1"]) - 1) < 1e-12, "posteriors sum to 1")
            check(s["I_bad"] == ("1" if share > 0.5 else "0"), f"leaf {leaf}: I_bad {s['I_bad']} for {share}")
    fit = rows(os.path.join(res, "credit_fit.csv"))[0]
    misc = sum(s["I_bad"] != c["bad"] for s, c in zip(scored, credit)) / len(credit)
    check(abs(num(fit["_MISC_"]) - misc) < 1e-12, f"OUTFIT _MISC_ {fit['_MISC_']} against {misc}")
    # The rules in words: one THEN per chosen leaf; the candidate rules name inputs.
    text = open(os.path.join(res, "credit_rules.txt"), encoding="utf-8").read()
    check(text.count("THEN") == kept, f"DESCRIBE writes a rule per leaf: {text.count('THEN')}")
    named = {r["CHARACTER_VALUE"] for r in rows(os.path.join(res, "credit_rules.csv")) if r["STAT"] == "VARIABLE"}
    check(named and named <= {"age", "income", "debt", "job", "region"}, f"rules name the inputs: {named}")


def ensembles(work):
    log = run(work, "forest_boost.vek")
    res = os.path.join(work, "results")
    cancer = rows(os.path.join(SRC, "examples", "data", "cancer.csv"))
    y = [int(r["diagnosis"]) for r in cancer]
    check("The boosted model has 100 iterations." in log, "MAKEMACRO gives the iteration count")
    fit = {r["_DATA_"]: r for r in rows(os.path.join(res, "forest_fit.csv"))}
    check(set(fit) == {"TRAIN", "OOB"}, f"the forest's fit has TRAIN and OOB rows: {sorted(fit)}")
    if "OOB" in fit:
        check(0 <= num(fit["OOB"]["_MISC_"]) < 0.1, f"out-of-bag misclassification {fit['OOB']['_MISC_']}")
        check(num(fit["TRAIN"]["_ASE_"]) <= num(fit["OOB"]["_ASE_"]), "training error below out-of-bag error")
    for name in ("forest", "boost"):
        imp = rows(os.path.join(res, f"{name}_importance.csv"))
        values = [num(r["IMPORTANCE"]) for r in imp]
        check(len(imp) == 10 and values[0] == 1 and values == sorted(values, reverse=True)
              and all(0 <= v <= 1 for v in values), f"{name} importance: 10 inputs, 1 first, decreasing: {values}")
        scored = rows(os.path.join(res, f"{name}_scored.csv"))
        check(len(scored) == len(cancer), f"{name}: every row scored")
        p = [num(r["P_diagnosis1"]) for r in scored]
        check(all(0 <= v <= 1 for v in p), f"{name}: posteriors in [0, 1]")
        check(auc(p, y) > 0.97, f"{name}: training AUC {auc(p, y)}")
    its = rows(os.path.join(res, "boost_iterations.csv"))
    check([int(num(r["_ITERATION_"])) for r in its] == list(range(1, 101)), "a FIT row per boosting iteration")
    if its:
        ase = [num(r["_ASE_"]) for r in its]
        check(ase[-1] < ase[0] / 5, f"the boosting error falls: {ase[0]} to {ase[-1]}")
        bfit = rows(os.path.join(res, "boost_fit.csv"))[0]
        check(abs(num(bfit["_ASE_"]) - ase[-1]) < 1e-12, "SCORE's fit is that of the last iteration")


def stepwise(work):
    run(work, "stepwise_logistic.vek", ["--print", "results/logit.lst"])
    res = os.path.join(work, "results")
    listing = open(os.path.join(res, "logit.lst"), encoding="utf-8").read()
    check("Summary of Stepwise Selection" in listing, "the listing holds the summary of the selection")
    check(re.search(r"Step 1\. Effect \w+ is entered", listing), "the listing names each step")
    est = rows(os.path.join(res, "logit_est.csv"))
    chosen = [r for r in est if r["_CHOSEN_"] and r["_TYPE_"] == "PARMS"]
    check(len(chosen) == 1, f"one chosen model in OUTEST=: {len(chosen)}")
    if not chosen:
        return
    b = chosen[0]
    # The scored posterior is the logistic function of the chosen estimates.
    credit = rows(os.path.join(SRC, "examples", "data", "credit.csv"))
    scored = rows(os.path.join(res, "logit_scored.csv"))
    check(len(scored) == len(credit), "every row scored")
    coef = {k: num(v) for k, v in b.items() if k not in ("_STEP_", "_CHOSEN_", "_TYPE_", "_NAME_") and not k.startswith("_")}
    nonzero = {k for k, v in coef.items() if k != "Intercept" and v != 0}
    check(nonzero and nonzero <= {"age", "income", "debt"}, f"the final model's effects: {nonzero}")
    if not (nonzero and nonzero <= {"age", "income", "debt"}):
        return
    done = 0
    for s, c in zip(scored, credit):
        x = [num(c[k]) for k in nonzero]
        if any(math.isnan(v) for v in x):
            continue
        eta = coef["Intercept"] + sum(coef[k] * v for k, v in zip(nonzero, x))
        want = 1 / (1 + math.exp(-eta))  # the probability of the first level, bad = 0
        check(abs(num(s["P_bad0"]) - want) < 1e-9, f"P_bad0 {s['P_bad0']} against {want}")
        done += 1
    check(done > 500, f"rows checked: {done}")


def score_code(work, java):
    run(work, "score_code.vek")
    res = os.path.join(work, "results")
    c_text = open(os.path.join(res, "solder_score.c"), encoding="utf-8").read()
    defines = re.findall(r"#define cs(\w+)\s+(indata|outdata)\[(\d+)\]", c_text)
    ins = [n for n, v, _ in defines if v == "indata"]
    outs = [n for n, v, _ in defines if v == "outdata"]
    # The contract the drivers rely on: the inputs the code reads and the outputs, alphabetical.
    check(ins == ["MASK", "OPENING", "SOLDER"], f"inputs of score(): {ins}")
    check(outs == sorted(outs) and outs[:3] == ["I_SKIPPED", "P_SKIPPED0", "P_SKIPPED1"] and
          outs[4:] == ["_LEAF_", "_NODE_", "_WARN_"], f"outputs of score(): {outs}")
    rt = os.path.join(SRC, "mocod", "runtime")
    if java:
        if shutil.which("javac") is None or shutil.which("java") is None:
            print("javac or java is missing: skipped")
            sys.exit(77)
        srcs = [os.path.join(res, "Score.java"), os.path.join(res, "DS.java"),
                os.path.join(work, "examples", "ScoreDriver.java")]
        for root, _, files in os.walk(os.path.join(rt, "java")):
            srcs += [os.path.join(root, f) for f in files if f.endswith(".java")]
        cc = subprocess.run(["javac", "-nowarn", "-encoding", "UTF-8", "-d", os.path.join(work, "classes")] + srcs,
                            capture_output=True, text=True)
        command = ["java", "-cp", os.path.join(work, "classes"), "ScoreDriver"]
    else:
        exe = os.path.join(work, "solder_score")
        cc = subprocess.run(["gcc", "-std=c99", "-Wall", "-Werror", "-I", rt, "-o", exe,
                             os.path.join(work, "examples", "score_driver.c"), os.path.join(res, "solder_score.c"),
                             os.path.join(rt, "cscore.c"), "-lm"], capture_output=True, text=True)
        command = [exe]
    check(cc.returncode == 0, f"the driver compiles: {cc.stderr[-2000:]}")
    if cc.returncode != 0:
        return
    with open(os.path.join(SRC, "examples", "data", "solder.csv"), encoding="utf-8") as f:
        out = subprocess.run(command, stdin=f, capture_output=True, text=True, timeout=120)
    check(out.returncode == 0, f"the driver runs: {out.stderr[-1000:]}")
    got = list(csv.DictReader(out.stdout.splitlines()))
    want = rows(os.path.join(res, "solder_scored.csv"))
    check(len(got) == len(want) == 900, f"a line per row: {len(got)} and {len(want)}")
    for g, w in zip(got, want):
        same = (num(g["_NODE_"]) == num(w["_NODE_"]) and g["I_SKIPPED"] == w["I_skipped"] and
                num(g["P_SKIPPED1"]) == num(w["P_skipped1"]))
        check(same, f"row {g['row']}: {g} against SCORE's {w['_NODE_']}, {w['I_skipped']}, {w['P_skipped1']}")
        if not same:
            break


def main():
    work = tempfile.mkdtemp(prefix="vek_examples_")
    try:
        os.symlink(os.path.join(SRC, "examples"), os.path.join(work, "examples"))
        os.mkdir(os.path.join(work, "results"))
        {"tree": tree, "ensembles": ensembles, "stepwise": stepwise,
         "c": lambda w: score_code(w, False), "java": lambda w: score_code(w, True)}[WHAT](work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{WHAT}: {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
