#!/usr/bin/env python3
"""After a fuzz run of the score-code translator: every program of the corpus that PROC MOCODE
accepts must give C that gcc compiles.  Arguments: the vek command, the source folder, corpus
folders.  At most 300 programs are tried (the smallest first; VEK_MOCODE_CHECK_MAX sets another
count), so the step stays short."""
import os, subprocess, sys, tempfile

VEK, SRC, dirs = sys.argv[1], sys.argv[2], sys.argv[3:]
RT = os.path.join(SRC, "mocod", "runtime")
files = sorted((os.path.getsize(os.path.join(d, f)), os.path.join(d, f)) for d in dirs if os.path.isdir(d)
               for f in os.listdir(d) if os.path.isfile(os.path.join(d, f)))[:int(os.environ.get("VEK_MOCODE_CHECK_MAX", "300"))]
bad = 0
accepted = 0
for _, path in files:
    with tempfile.TemporaryDirectory() as tmp:
        prog = (f"filename inscore '{path}';\nfilename cscore '{tmp}/score.c';\nfilename invars '{tmp}/invars.txt';\n"
                "proc mocode ccode parmlist;\nrun;\n")
        open(os.path.join(tmp, "invars.txt"), "w").write("")
        p = subprocess.run([VEK], input=prog.encode(), capture_output=True, timeout=60)
        if p.returncode != 0:
            continue
        accepted += 1
        cc = subprocess.run(["gcc", "-std=c99", "-fsyntax-only", "-I", RT, os.path.join(tmp, "score.c")],
                            capture_output=True, text=True)
        if cc.returncode != 0:
            bad += 1
            print(f"C of {path} does not compile:\n{cc.stderr[:1500]}")
print(f"{accepted} of {len(files)} programs accepted, {bad} gave C that does not compile")
sys.exit(1 if bad else 0)
