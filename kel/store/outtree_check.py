"""Runs vek on four OUTTREE= steps (a class target, an interval target with nominal inputs, a
tree with node models, a class target with validation data) and checks each saved model with the decoder of tools/refdata, which is
written from the saved-model layout alone: the group order, the nodes, and the training rows routed
through the decoded splits against every node's counts.

    python3 outtree_check.py VEK SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile

PROGRAM = """libname ex '{src}/examples/data';
libname o '{out}';
proc kel data=ex.iris outtree=o.class;
   target species / level=nominal;
   input sepal_length sepal_width petal_length petal_width / level=interval;
run;
proc kel data=ex.credit outtree=o.interval;
   target income / level=interval;
   input age debt / level=interval;
   input job region / level=nominal;
run;
proc kel data=ex.iris outtree=o.models;
   target species / level=nominal;
   input sepal_length sepal_width petal_length petal_width / level=interval;
   model logit;
run;
proc kel data=ex.credit validata=ex.credit outtree=o.valid;
   target bad / level=nominal;
   input age debt income / level=interval;
   input job region / level=nominal;
run;
"""

CHECKS = [
    ("class", ["--data", "examples/data/iris.csv", "--target", "species",
               "--expect-groups=-9,-14,-8,-5,-1,-6,-10,-3,-7", "--expect-nodes", "7", "--expect-leaves", "4"]),
    ("interval", ["--data", "examples/data/credit.csv", "--target", "income",
                  "--expect-groups=-9,-14,-8,-18,-5,-1,-10,-3,-7"]),
    ("models", ["--data", "examples/data/iris.csv", "--target", "species",
                "--expect-groups=-9,-14,-8,-5,-1,-6,-10,-3,-7"]),
    ("valid", ["--data", "examples/data/credit.csv", "--target", "bad",
               "--expect-groups=-9,-14,-8,-18,-5,-1,-6,-10,-3,-7"]),
]


def main():
    vek, src = sys.argv[1], sys.argv[2]
    decoder = os.path.join(src, "tools", "refdata", "outtree_decode.py")
    with tempfile.TemporaryDirectory(prefix="vek_outtree_") as out:
        prog = os.path.join(out, "save.vek")
        with open(prog, "w", encoding="utf-8") as f:
            f.write(PROGRAM.format(src=src, out=out))
        p = subprocess.run([vek, prog], capture_output=True, text=True, cwd=src, timeout=300)
        if p.returncode != 0:
            print(p.stderr)
            return 1
        failed = 0
        for member, args in CHECKS:
            d = subprocess.run([sys.executable, decoder, os.path.join(out, member)] + args, capture_output=True,
                               text=True, cwd=src)
            print(member, d.stdout.strip().replace("\n", " | "))
            if d.returncode != 0:
                failed = 1
        with open(os.path.join(out, "models.csv"), encoding="utf-8") as f:
            if "WING LOGIT" not in f.read():
                print("models: no node model rows")
                failed = 1
        return failed


if __name__ == "__main__":
    sys.exit(main())
