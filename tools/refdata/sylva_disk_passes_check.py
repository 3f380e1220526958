#!/usr/bin/python3
"""End-to-end check: a tree grown with its training data in a utility file and a memory size
below the table's size is the tree grown with the data in memory, read in more passes.

The table is generated here (no package needed): ROWS rows of a binary target y, four interval
inputs x1..x4 (whole numbers; x4, near x1, has missing values) and a nominal input c of five
levels, y depending on x1, x2 and c with noise (a fixed random stream, so the table is the same on
every run).  Kept, its values take ROWS x 7 x 8 bytes (the variable set counts the six columns and
one of the procedure's own), more than the memory size the DISK run is given, which is still enough
for one pass.  PROC SYLVA grows a depth-3 Gini tree with up to 2 surrogates twice:
PERFORMANCE RAM (a memory size that holds the table) and PERFORMANCE DISK MEMSIZE=MEMSIZE.  The
rules and node files must be equal (nodes, rules, competing and surrogate rules, rows per branch),
the tree must have split, and the DISK run must read the data in more passes.  A third run asks
for passes by variable (PERFORMANCE RAMBYVAR) with the same small memory size: the store does not
fit, a warning says that the data are kept in a utility file (the step ends with status 4), and
the run is the DISK run, its files equal to DISK's byte for byte.  A fourth run keeps the data in
the utility file with a memory size large enough for two blocks of two pages each (PERFORMANCE DISK
MEMSIZE=WIDE): the pages after the block served are read into the other one meanwhile; its tree is
the RAM run's too.

Node identifiers are given when a node branches, after the pass that ends its split search; a
smaller pool spreads the searches of one level over more passes, so a node can branch a pass later
than a sibling with a higher identifier, and its children then take higher identifiers than the
sibling's.  The files are therefore compared with every node renumbered by its place in the tree
(breadth first, children in branch order, the root 1): the tree is the same when those are equal.
The RAM run's own numbering is already that one.

Run: /usr/bin/python3 tools/refdata/sylva_disk_passes_check.py build/host/vek
Exit 0 agreement, 1 a difference.
"""
import csv
import io
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROWS = 260000
VALUES = 7                 # values kept per row: the variable set's count
MEMSIZE = 14000000         # below ROWS x VALUES x 8 = 14.56 MB, above one pass's minimum
WIDE = 80000000            # a quarter of it holds the file's four pages of 4 MiB
PASSES = re.compile(r"NOTE: The training read the data in (\d+) passes\.")


def generate(path):
    # Whole numbers keep the writing fast; x2 is a sum of three uniforms (a hump in the middle).
    rnd = random.Random(20261218).random
    levels = "ABCDE"
    lift = (-16, -4, 0, 8, 18)
    lines = ["y,x1,x2,x3,x4,c"]
    for _ in range(ROWS):
        x1 = int(rnd() * 1000)
        x2 = int((rnd() + rnd() + rnd()) * 333)
        x3 = int(rnd() * 1000) - 500
        x4 = "" if rnd() < 0.05 else str(x1 + int(rnd() * 200) - 100)
        k = int(rnd() * 5)
        score = (x1 - 500) / 10 + (x2 - 500) / 15 + lift[k] + (rnd() - 0.5) * 60
        lines.append(f"{1 if score > 5 else 0},{x1},{x2},{x3},{x4},{levels[k]}")
    with open(path + ".csv", "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(path + ".schema", "w") as f:
        f.write('vek-schema 1\ntable label "" type ""\n')
        for name in ("y", "x1", "x2", "x3", "x4"):
            f.write(f'column "{name}" num 8\n')
        f.write('column "c" char 1\n')


def step(mode, out):
    return f"""proc sylva data=o.big criterion=gini maxbranch=2 maxdepth=3 maxsurrogates=2;
   target y / level=nominal;
   input x1 x2 x3 x4 / level=interval;
   input c / level=nominal;
   performance {mode};
   interact;
   train;
   subtree largest;
   save rules=o.{out}r nodestats=o.{out}n;
run;
"""


def canonical(nodes_text, rules_text):
    """Both files with the nodes renumbered breadth first by branch; also whether the numbering was
    already that one."""
    nodes = list(csv.reader(io.StringIO(nodes_text)))
    head, body = nodes[0], nodes[1:]
    node, parent, branch = head.index("NODE"), head.index("PARENT"), head.index("BRANCH")
    children = {}
    for r in body:
        if r[parent]:
            children.setdefault(r[parent], []).append((int(r[branch]), r[node]))
    new, queue = {"1": "1"}, ["1"]
    while queue:
        for _, child in sorted(children.get(queue.pop(0), [])):
            new[child] = str(len(new) + 1)
            queue.append(child)
    if len(new) != len(body):
        return None, None, False
    for r in body:
        r[node] = new[r[node]]
        if r[parent]:
            r[parent] = new[r[parent]]
    body.sort(key=lambda r: int(r[node]))
    rules = list(csv.reader(io.StringIO(rules_text)))
    groups = {}
    for r in rules[1:]:
        if r[3] == "NEWNODE":
            r[4] = new[r[4]]
        r[0] = new[r[0]]
        groups.setdefault(int(r[0]), []).append(r)
    renumbered = [rules[0]] + [r for k in sorted(groups) for r in groups[k]]
    same = all(k == v for k, v in new.items())
    return [head] + body, renumbered, same


def run(vek, work, name, text):
    prog = os.path.join(work, name + ".vek")
    with open(prog, "w") as f:
        f.write(f"libname o '{work}';\n" + text)
    p = subprocess.run([vek, prog], capture_output=True, text=True, timeout=600)
    return p.returncode, p.stderr


def main():
    vek = sys.argv[1]
    work = tempfile.mkdtemp(prefix="vek_disk_passes_")
    failures = []
    try:
        generate(os.path.join(work, "big"))
        passes = {}
        for name, mode in (("ram", "ram"), ("disk", f"disk memsize={MEMSIZE}"),
                           ("byvar", f"rambyvar memsize={MEMSIZE}"), ("wide", f"disk memsize={WIDE}")):
            rc, log = run(vek, work, name, step(mode, name))
            got = PASSES.findall(log)
            # The warning of the RAMBYVAR run ends its step with status 4, and vek with exit code 1.
            warned = name == "byvar" and rc == 1 and "step ended with status 4 " in log
            if (rc != 0 and not warned) or len(got) != 1:
                failures.append(f"{name}: exit {rc}, pass notes {got}\n{log[-3000:]}")
                continue
            passes[name] = int(got[0])
            if name == "byvar" and "they are kept in a utility file" not in log:
                failures.append("byvar: no warning that the data are kept in a utility file")
        if not failures:
            trees, files = {}, {}
            for name in passes:
                files[name] = [open(os.path.join(work, name + part + ".csv")).read() for part in ("n", "r")]
                trees[name] = canonical(*files[name])
            if files["byvar"] != files["disk"] or passes["byvar"] != passes["disk"]:
                failures.append("the RAMBYVAR run kept in a utility file is not the DISK run")
            if trees["ram"][0] is None or trees["disk"][0] is None:
                failures.append("a node file does not hold one tree")
            else:
                if not trees["ram"][2]:
                    failures.append("the RAM run's nodes are not numbered breadth first")
                if trees["ram"][0] != trees["disk"][0]:
                    failures.append("the node files differ")
                if trees["ram"][1] != trees["disk"][1]:
                    failures.append("the rules files differ")
                if trees["wide"][0] is None or trees["wide"][:2] != trees["ram"][:2]:
                    failures.append("the DISK run with room for two blocks of pages grew another tree")
                nodes = len(trees["ram"][0]) - 1
                if nodes < 7:
                    failures.append(f"the tree has {nodes} nodes")
                if not passes["disk"] > passes["ram"]:
                    failures.append(f"passes: RAM {passes['ram']}, DISK {passes['disk']}")
                print(f"{ROWS} rows, {ROWS * VALUES * 8} bytes of values, MEMSIZE {MEMSIZE}; {nodes} nodes; "
                      f"passes RAM {passes['ram']}, DISK {passes['disk']}, "
                      f"RAMBYVAR kept in a utility file {passes['byvar']}, DISK MEMSIZE={WIDE} {passes['wide']}; "
                      f"DISK numbered as RAM: {trees['disk'][2]}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
