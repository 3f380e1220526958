#!/usr/bin/python3
"""A whole PROC KEL step with its results: the growing benchmark's table of 1,000,000 rows
(VEK_BENCH_DIR, default /tmp/vek_bench, grow.csv, written by bench/kelgrow_bench.cpp) grows a tree
(CRITERION=GINI MAXBRANCH=2 MAXDEPTH=6 NSURRS=0 LEAFSIZE=5 SPLITSIZE=10), writes its score code
(CODE FILE=), scores the same 1,000,000 rows (SCORE DATA= OUT=), and writes OUTNODES= and the saved
model (OUTTREE=).

Seconds per phase come from the host's timing marks (VEK_PHASE_TIMES, see host/hs_data.h):
  read        the training table read from its file
  score read  the table to score read from its file (the statement's DATA= opens it again when
              the statements are read, before growing)
  grow        from the end of the first reading to the score code's start, the second reading
              taken out: the loader's passes, growing, the subtree sequence and its rebuild at
              the results phase's start
  code        the score code written
  score       from the code's end to the scored table's commit: the scoring pass with the
              writing of every row
  nodes       the node table
  tree+end    the saved model and the release of the data and the model (the saved model's table
              is committed when the run context is released)
  step end    to the step's end
Peak memory is the process's largest resident size (MB of 10^6 bytes).  Rows per second of
scoring are 1,000,000 over "score".

Beside it, the score code translated by PROC MOCODE to C, compiled with gcc -O2 and run on the same
rows: the rows are parsed into memory first, then the compiled score function is timed alone (rows
per second of the score function), and with the reading of the CSV file (rows per second of a
read-and-score program like SCORE's).

Run (Release build):  uptime; /usr/bin/python3 bench/results_bench.py build/host/vek [--runs N]
"""
import os
import resource
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "refdata"))
from decision_check import compile_driver, failures, translate  # noqa: E402 (the score code's translation)
from decision_score_bench import BENCH, bench_args  # noqa: E402
OPTIONS = "CRITERION=GINI MAXBRANCH=2 MAXDEPTH=6 NSURRS=0 LEAFSIZE=5 SPLITSIZE=10"
INTERVALS = [f"x{i}" for i in range(1, 41)]
NOMINALS = [f"c{i}" for i in range(1, 11)]
ROWS = 1000000


def program(work):
    return (f"libname b '{BENCH}';\nlibname o '{work}';\n"
            f"proc kel data=b.grow {OPTIONS} outnodes=o.nodes outtree=o.tree;\n"
            f"   target y / level=binary;\n   input {' '.join(INTERVALS)};\n"
            f"   input {' '.join(NOMINALS)} / level=nominal;\n"
            f"   code file='{work}/score.sas';\n   score data=b.grow out=o.scored;\nrun;\n")


def phases(marks):
    """Seconds per phase from the timing marks (what, detail, seconds), in order."""
    def at(what, detail=None, nth=1):
        seen = 0
        for w, d, s in marks:
            if w == what and (detail is None or d == detail):
                seen += 1
                if seen == nth:
                    return s
        raise KeyError(f"{what} {detail} {nth}")
    read0, read1 = at("read-start", "B.GROW"), at("read-end", "B.GROW")
    code0, code1 = at("route-start"), at("route-end")
    sread0, sread1 = at("read-start", "B.GROW", 2), at("read-end", "B.GROW", 2)
    scored, nodes, tree = at("write-end", "O.SCORED"), at("write-end", "O.NODES"), at("write-end", "O.TREE")
    end = at("step-end")
    # The parser opens SCORE's DATA= table when it reads the statement: that reading lies before
    # growing and is taken out of it.
    inside = max(0.0, min(sread1, code0) - max(sread0, read1))
    return [("read", read1 - read0), ("score read", sread1 - sread0), ("grow", code0 - read1 - inside),
            ("code", code1 - code0), ("score", scored - code1), ("nodes", nodes - scored),
            ("tree+end", tree - nodes), ("step end", end - tree), ("whole step", end - read0)]


def run_vek(vek, work):
    prog = os.path.join(work, "p.vek")
    with open(prog, "w") as f:
        f.write(program(work))
    marks_path = os.path.join(work, "marks.txt")
    if os.path.exists(marks_path):
        os.remove(marks_path)
    env = dict(os.environ, VEK_PHASE_TIMES=marks_path)
    t = time.monotonic()
    p = subprocess.Popen([vek, prog], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
    _, err = p.communicate()
    seconds = time.monotonic() - t
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1000.0
    if p.returncode != 0:
        sys.exit("vek failed:\n" + err[-3000:])
    marks = []
    for line in open(marks_path):
        head, s, _cpu = line.rsplit(" ", 2)
        what, detail = head.split(" ", 1)
        marks.append((what, detail, float(s)))
    return phases(marks), seconds, peak


DRIVER = r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include "cscore.h"
#include "csparm.h"
void score(PARM *indata, PARM *outdata);
static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + t.tv_nsec * 1e-9; }
int main(int argc, char **argv) {
  FILE *f = fopen(argv[1], "r");
  static char line[8192];
  int cols[NIN];           /* the file's column of each input */
  char *names[] = {NAMES};
  int isstr[] = {ISSTR};
  if (!fgets(line, sizeof line, f)) return 1;
  line[strcspn(line, "\r\n")] = 0;
  for (int k = 0; k < NIN; ++k) cols[k] = -1;
  { int c = 0; for (char *p = strtok(line, ","); p; p = strtok(NULL, ","), ++c)
      for (int k = 0; k < NIN; ++k) if (strcasecmp(p, names[k]) == 0) cols[k] = c; }
  long n = 0, cap = 1 << 20;
  double *num = malloc(sizeof(double) * NIN * cap);
  char (*str)[16] = malloc(16 * NIN * cap);
  double t0 = now();
  while (fgets(line, sizeof line, f)) {
    char *field[128]; int nf = 0; char *q = line;
    line[strcspn(line, "\r\n")] = 0;
    while (nf < 128) { field[nf++] = q; q = strchr(q, ','); if (!q) break; *q++ = 0; }
    if (n == cap) { cap *= 2; num = realloc(num, sizeof(double) * NIN * cap); str = realloc(str, 16 * NIN * cap); }
    for (int k = 0; k < NIN; ++k) {
      const char *v = cols[k] >= 0 && cols[k] < nf ? field[cols[k]] : "";
      if (isstr[k]) { strncpy(str[n * NIN + k], v, 15); str[n * NIN + k][15] = 0; }
      else num[n * NIN + k] = *v ? atof(v) : MISSING;
    }
    ++n;
  }
  double t1 = now();
  PARM in[NIN + 1], out[NOUT + 1];
  static char outstr[NOUT + 1][64];
  double check = 0;
  for (long i = 0; i < n; ++i) {
    for (int k = 0; k < NIN; ++k) {
      if (isstr[k]) in[k].data.str = str[i * NIN + k]; else in[k].data.fnum = num[i * NIN + k];
    }
    OUTINIT
    score(in, out);
    check += out[FIRSTNUM].data.fnum;
  }
  double t2 = now();
  printf("%ld %.6f %.6f %.17g\n", n, t1 - t0, t2 - t1, check);
  return 0;
}
"""


def compiled_code(vek, work):
    """Translates the score code, compiles it with a driver and runs it on the table: rows, seconds
    to read the rows, seconds to score them."""
    translated = translate(vek, work, os.path.join(work, "score.sas"), INTERVALS + NOMINALS)
    if translated is None:
        sys.exit("MOCODE failed:\n" + "\n".join(failures))
    c, ins, outs = translated
    ins = [(n, ".str" in where) for n, where in ins]
    outs = [(n, ".str" in where) for n, where in outs]
    first = next(k for k, (n, s) in enumerate(outs) if not s and n.upper().startswith("P_"))
    # Each row starts with missing numeric outputs and empty character ones.
    init = " ".join(f"out[{k}].data.str = outstr[{k}]; outstr[{k}][0] = 0;" if s else f"out[{k}].data.fnum = MISSING;"
                    for k, (n, s) in enumerate(outs))
    driver = (DRIVER.replace("NIN", str(len(ins))).replace("NOUT", str(len(outs)))
              .replace("NAMES", ", ".join(f'"{n}"' for n, _ in ins))
              .replace("ISSTR", ", ".join("1" if s else "0" for _, s in ins))
              .replace("OUTINIT", init).replace("FIRSTNUM", str(first)))
    exe = compile_driver(work, c, driver, "-O2")
    if exe is None:
        sys.exit("\n".join(failures))
    out = subprocess.run([exe, os.path.join(BENCH, "grow.csv")], capture_output=True, text=True).stdout.split()
    return int(out[0]), float(out[1]), float(out[2])


def main():
    vek, runs = bench_args(1)
    with tempfile.TemporaryDirectory() as work:
        best = None
        for _ in range(runs):
            ph, seconds, peak = run_vek(vek, work)
            if best is None or seconds < best[1]:
                best = (ph, seconds, peak)
        ph, seconds, peak = best
        print(f"PROC KEL on {ROWS:,} rows ({OPTIONS}), best of {runs}: {seconds:.2f} s, peak {peak:.0f} MB")
        for name, s in ph:
            print(f"  {name:<12} {s:8.2f} s")
        score = dict(ph)["score"]
        print(f"  SCORE: {ROWS / score:,.0f} rows/s (pass and writing)")
        n, read, scored = compiled_code(vek, work)
        print(f"Translated score code (PROC MOCODE, gcc -O2) on {n:,} rows: reading {read:.2f} s, "
              f"scoring {scored:.3f} s = {n / scored:,.0f} rows/s; with the reading {n / (read + scored):,.0f} rows/s")


if __name__ == "__main__":
    main()
