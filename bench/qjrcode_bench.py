#!/usr/bin/env python3
"""The regression's score code as C over the growing benchmark's 1,000,000 rows (bench/kelgrow_bench.cpp
writes them): the logistic regression of all 50 inputs (bench/qjreg_score_bench.sh fits the same
model) writes its score code, PROC MOCODE translates it, gcc -O2 compiles it with the run time, and a
driver that holds every row in memory times the calls of score() alone.  Prints rows, seconds, rows
per second and peak memory; bench/qjreg_score_bench.sh gives the procedure's SCORE pass and R's
predict on the same rows.
Run from the top folder after a build: python3 bench/qjrcode_bench.py [build folder]"""
import os, resource, subprocess, sys, time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
DIR = os.environ.get("VEK_BENCH_DIR", "/tmp/vek_bench")
VEK = os.path.join(BUILD, "host", "vek")
RT = os.path.join("mocod", "runtime")
if not os.path.exists(os.path.join(DIR, "grow.csv")):
    sys.exit(f"{DIR}/grow.csv is missing: run kelgrow_bench first")
X = " ".join(f"x{i}" for i in range(1, 41))
C = " ".join(f"c{i}" for i in range(1, 11))
env = dict(os.environ, VEK_MODULE_DIR=os.path.join(BUILD, "modules"))


def vek(program):
    p = subprocess.run([VEK], input=program, capture_output=True, text=True, env=env)
    if p.returncode not in (0, 1):
        sys.exit(p.stderr[-3000:])


if not os.path.isdir(os.path.join(DIR, "growlik.catalog")):
    vek(f"libname b '{DIR}';\nproc qjdb data=b.grow catalog=b.growlik; class {C} y; var {X}; target y; run;\n")
t0 = time.time()
# QJR_BENCH_MODEL_OPTIONS: options of the MODEL statement, e.g. "selection=stepwise slentry=0.05
# slstay=0.05" for the code of the model the selection chooses.
opts = os.environ.get("QJR_BENCH_MODEL_OPTIONS", "").strip()
opts = f" / {opts}" if opts else ""
vek(f"libname b '{DIR}';\nproc qjreg data=b.grow qjdbcat=b.growlik noprint; class {C} y / param=ref; "
    f"model y = {X} {C}{opts}; code file='{DIR}/growcode.sas'; run;\n")
print(f"fit and code seconds {time.time() - t0:.1f}")
with open(os.path.join(DIR, "growinvars.txt"), "w") as f:
    f.write("".join(v + "\n" for v in (X + " " + C).split()))
vek(f"filename invars '{DIR}/growinvars.txt';\nfilename inscore '{DIR}/growcode.sas';\n"
    f"filename cscore '{DIR}/growcode.c';\nfilename csfmt '{DIR}/growfmt.txt';\nproc mocode ccode;\nrun;\n")
code = open(os.path.join(DIR, "growcode.c")).read()
ins, outs = [], []
for line in code.splitlines():
    if line.startswith("#define cs"):
        parts = line.split()
        (ins if parts[2].startswith("indata") else outs).append((parts[1][2:].lower(), parts[2].endswith(".str")))
# The driver: every row of grow.csv in memory, then score() on each, timed alone.
cols = "y " + X + " " + C
index = {n: k for k, n in enumerate(cols.split())}
lines = ['#include <stdio.h>', '#include <stdlib.h>', '#include <string.h>', '#include <time.h>',
         '#include "cscore.h"', '#include "csparm.h"', 'void score(PARM *indata, PARM *outdata);',
         'int main(void) {', '  static char line[8192]; long n = 0, cap = 1 << 20;',
         f'  double *num = malloc(sizeof(double) * cap * {len(ins)}); char (*txt)[{len(ins)}][33] = malloc(sizeof *txt * cap);',
         '  FILE *f = fopen("' + os.path.join(DIR, "grow.csv") + '", "r"); if (!f) return 1;',
         '  fgets(line, sizeof line, f);',
         '  while (fgets(line, sizeof line, f) && n < cap) {',
         '    char *cell[64]; int k = 0; char *q = line; line[strcspn(line, "\\n")] = 0;',
         '    while (k < 64) { cell[k++] = q; q = strchr(q, \',\'); if (!q) break; *q++ = 0; }']
for k, (name, is_char) in enumerate(ins):
    src = index[name]
    if is_char:
        lines.append(f'    strncpyn(txt[n][{k}], 32, cell[{src}]);')
    else:
        lines.append(f'    num[n * {len(ins)} + {k}] = *cell[{src}] ? atof(cell[{src}]) : MISSING;')
lines += ['    ++n;', '  }', '  fclose(f);',
          f'  PARM in[{len(ins)}], out[{max(1, len(outs))}]; static char obuf[{max(1, len(outs))}][300]; double sum = 0;',
          '  struct timespec a, b; clock_gettime(CLOCK_MONOTONIC, &a);', '  for (long r = 0; r < n; ++r) {']
for k, (name, is_char) in enumerate(ins):
    lines.append(f'    in[{k}].data.str = txt[r][{k}];' if is_char else f'    in[{k}].data.fnum = num[r * {len(ins)} + {k}];')
for k, (name, is_char) in enumerate(outs):
    lines.append(f'    out[{k}].data.str = obuf[{k}];' if is_char else f'    out[{k}].data.fnum = MISSING;')
lines.append('    score(in, out);')
p0 = next((k for k, (name, is_char) in enumerate(outs) if name.startswith("p_") and not is_char), 0)
lines += [f'    sum += out[{p0}].data.fnum;', '  }', '  clock_gettime(CLOCK_MONOTONIC, &b);',
          '  double s = (b.tv_sec - a.tv_sec) + 1e-9 * (b.tv_nsec - a.tv_nsec);',
          '  printf("C score code rows %ld seconds %.3f rows_per_s %.0f (check %.6f)\\n", n, s, n / s, sum);',
          '  return 0;', '}']
open(os.path.join(DIR, "growmain.c"), "w").write("\n".join(lines) + "\n")
exe = os.path.join(DIR, "growscore")
subprocess.run(["gcc", "-O2", "-std=gnu99", "-w", "-I", RT, "-o", exe, os.path.join(DIR, "growcode.c"),
                os.path.join(DIR, "growmain.c"), os.path.join(RT, "cscore.c"), "-lm"], check=True)
p = subprocess.run(["/usr/bin/time", "-f", "peak_kb %M", exe], capture_output=True, text=True)
print(p.stdout.strip(), p.stderr.strip().splitlines()[-1])
print("load", os.getloadavg())
