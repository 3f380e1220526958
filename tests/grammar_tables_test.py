#!/usr/bin/env python3
"""The three procedures' grammar tables are what their generators write: each generator (the batch,
the multi-pass and the regression procedure's), run with the shared grammar form in a copy of the
tree, writes its table byte for byte as it is committed.

Run: grammar_tables_test.py SOURCE_DIR"""
import os, shutil, subprocess, sys, tempfile

SRC = sys.argv[1]
GENERATORS = ["kel/frame/kelgrm_gen.py", "syl/front/grammar/sylgrm_gen.py", "qjr/control/qjrgrm_gen.py"]
failures = 0
with tempfile.TemporaryDirectory() as tmp:
    os.makedirs(os.path.join(tmp, "host"))
    shutil.copy(os.path.join(SRC, "host", "grammar_form.py"), os.path.join(tmp, "host"))
    for gen in GENERATORS:
        os.makedirs(os.path.join(tmp, os.path.dirname(gen)), exist_ok=True)
        shutil.copy(os.path.join(SRC, gen), os.path.join(tmp, gen))
        p = subprocess.run([sys.executable, os.path.join(tmp, gen)], capture_output=True, text=True)
        table = gen.replace("_gen.py", "_tables.cpp")
        if p.returncode != 0:
            print(f"FAIL: {gen} ends {p.returncode}: {p.stderr[-1000:]}")
            failures += 1
            continue
        with open(os.path.join(SRC, table), "rb") as a, open(os.path.join(tmp, table), "rb") as b:
            if a.read() != b.read():
                print(f"FAIL: {table} is not what {gen} writes")
                failures += 1
print(f"{failures} failure(s)")
sys.exit(1 if failures else 0)
