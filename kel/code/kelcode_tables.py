"""Tables of the score-code and PMML tests: the example data with rows the training does not use
(missing inputs, levels never seen), and a writer of a table with its schema."""
import csv
import math
import os
import subprocess

# What failed, each printed as it is found.
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def num(x):
    """A cell as a number, NaN when missing."""
    return math.nan if x in ("", ".", None) else float(x)


def close(a, b):
    """Equal to 1e-12 (relative above 1), or both missing."""
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return abs(a - b) <= 1e-12 * max(1.0, abs(b))


def numeric_table(src, name):
    """An example table whose columns are all numbers: rows, header and schema."""
    rows = list(csv.DictReader(open(os.path.join(src, "examples", "data", name + ".csv"))))
    header = list(rows[0])
    schema = "vek-schema 1\ntable label \"\" type \"\"\n" + "".join(f'column "{h}" num 8\n' for h in header)
    return rows, header, schema


def write_table(path, header, rows, schema):
    with open(path + ".csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(header)
        w.writerows(rows)
    open(path + ".schema", "w").write(schema)


def credit(src):
    rows = list(csv.DictReader(open(os.path.join(src, "examples", "data", "credit.csv"))))
    schema = open(os.path.join(src, "examples", "data", "credit.schema")).read()
    header = list(rows[0])
    # Rows the training does not use (their target is missing): missing inputs, levels never seen.
    extra = [{"bad": "", "age": "", "income": "", "debt": "", "job": "", "region": ""},
             {"bad": "", "age": "40", "income": "", "debt": "1000", "job": "Pilot", "region": "Mars"},
             {"bad": "", "age": "", "income": "50000", "debt": "", "job": "office", "region": " West"}]
    return rows, header, schema, extra


def iris(src):
    rows = list(csv.DictReader(open(os.path.join(src, "examples", "data", "iris.csv"))))
    header = list(rows[0])
    schema = "vek-schema 1\ntable label \"\" type \"\"\n" + "".join(
        f'column "{h}" num 8\n' if h != "species" else 'column "species" char 10\n' for h in header)
    return rows, header, schema


# PROC KEL statements of the shared cases: a class target with two surrogate rules per split, and
# iris grown to depth 25.
CREDIT_CLASS = "nsurrs=2;\n target bad / level=nominal;\n input age income debt;\n input job region / level=nominal;"
IRIS_DEEP = ("maxdepth=25 leafsize=1 splitsize=2;\n target species / level=nominal;\n"
             " input sepal_length sepal_width petal_length petal_width;")


def driver(ins, outs):
    """A C main that reads rows of '|'-separated inputs (in the translation's order) and prints
    every output of score()."""
    L = ['#include <stdio.h>', '#include <stdlib.h>', '#include <string.h>', '#include <math.h>',
         '#include "cscore.h"', '#include "csparm.h"', 'void score(PARM *indata, PARM *outdata);',
         'int main(void) {', '  static char line[8192];', '  while (fgets(line, sizeof line, stdin)) {',
         '    line[strcspn(line, "\\n")] = 0;', '    char *f[64]; char *q = line; int nf = 0;',
         "    while (nf < 64) { f[nf++] = q; q = strchr(q, '|'); if (!q) break; *q++ = 0; }",
         f'    PARM in[{len(ins) + 1}], out[{len(outs) + 1}]; static char si[{len(ins) + 1}][300], so[{len(outs) + 1}][300];']
    for k, (n, s) in enumerate(ins):
        L.append(f'    strncpy(si[{k}], f[{k}], 299); in[{k}].data.str = si[{k}];' if s else
                 f'    in[{k}].data.fnum = *f[{k}] ? atof(f[{k}]) : MISSING;')
    for k, (n, s) in enumerate(outs):
        L.append(f'    so[{k}][0] = 0; out[{k}].data.str = so[{k}];' if s else f'    out[{k}].data.fnum = MISSING;')
    L.append('    score(in, out);')
    for k, (n, s) in enumerate(outs):
        L.append(f'    printf("{n}=%s|", so[{k}]);' if s else
                 f'    if (isnan(out[{k}].data.fnum)) printf("{n}=.|"); else printf("{n}=%.17g|", out[{k}].data.fnum);')
    L += ['    printf("\\n");', '  }', '  return 0;', '}']
    return "\n".join(L) + "\n"


def compiled(vek_path, src, tmp, inputs, rows, optimise="-O1"):
    """The code of s.txt in tmp through PROC MOCODE and gcc, run on the rows: a dict of outputs per row
    (None when a step failed)."""
    rt = os.path.join(src, "mocod", "runtime")

    def vek(prog):
        p = subprocess.run([vek_path], input=prog, capture_output=True, text=True)
        return p.returncode, p.stderr

    open(os.path.join(tmp, "invars.txt"), "w").write("\n".join(inputs) + "\n")
    rc, log = vek(f"filename invars '{tmp}/invars.txt'; filename inscore '{tmp}/s.txt';\n"
                  f"filename cscore '{tmp}/score.c';\nproc mocode ccode; run;\n")
    check(rc == 0, "MOCODE translates the code: " + log[-1500:])
    if rc != 0:
        return None
    ins, outs = [], []
    for l in open(os.path.join(tmp, "score.c")):
        if l.startswith("#define cs"):
            p = l.split()
            (ins if p[2].startswith("indata") else outs).append((p[1][2:], p[2].endswith(".str")))
    open(os.path.join(tmp, "main.c"), "w").write(driver(ins, outs))
    exe = os.path.join(tmp, "score")
    cc = subprocess.run(["gcc", "-std=c99", optimise, "-I", rt, "-o", exe, os.path.join(tmp, "score.c"),
                         os.path.join(tmp, "main.c"), os.path.join(rt, "cscore.c"), "-lm"], capture_output=True, text=True)
    check(cc.returncode == 0, "the C compiles: " + cc.stderr[:2000])
    if cc.returncode != 0:
        return None
    text = "".join("|".join(r.get(n.lower(), "") for n, _ in ins) + "\n" for r in rows)
    out = subprocess.run([exe], input=text, capture_output=True, text=True).stdout.splitlines()
    return [dict(f.split("=", 1) for f in l.split("|") if f) for l in out]
