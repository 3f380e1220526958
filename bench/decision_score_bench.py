#!/usr/bin/python3
"""Scoring with and without decisions: the growing benchmark's table of 1,000,000 rows
(VEK_BENCH_DIR, default /tmp/vek_bench, grow.csv, written by bench/kelgrow_bench.cpp) grows a
tree (CRITERION=GINI MAXBRANCH=2 MAXDEPTH=4 NSURRS=0 LEAFSIZE=25) and SCORE DATA= the same table
writes OUT= with every row; once plain, once with a DECISION table of 2 levels x 4 decisions (a
PROFIT matrix) and a PRIORVAR column.  The seconds of the SCORE statement are those of the whole
run with SCORE less those of the same run without it (best of --runs each); rows per second are
1,000,000 over them.  Peak memory is the largest resident size of the run with SCORE.

Run (Release build):  uptime; /usr/bin/python3 bench/decision_score_bench.py build/host/vek [--runs N]
"""
import os
import resource
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
BENCH = os.environ.get("VEK_BENCH_DIR", "/tmp/vek_bench")
OPTIONS = "CRITERION=GINI MAXBRANCH=2 MAXDEPTH=4 NSURRS=0 LEAFSIZE=25"
INPUTS = " ".join(f"x{i}" for i in range(1, 41))
NOMINALS = " ".join(f"c{i}" for i in range(1, 11))


def program(work, decision, score):
    p = f"libname b '{BENCH}';\nlibname o '{work}';\nproc kel data=b.grow {OPTIONS};\n"
    p += f"   target y / level=binary;\n   input {INPUTS};\n   input {NOMINALS} / level=nominal;\n"
    if decision:
        p += "   decision decdata=o.dec decvars=d1 d2 d3 d4 priorvar=prior;\n"
    if score:
        p += "   score data=b.grow out=o.scored;\n"
    return p + "run;\n"


def run(vek, work, decision, score):
    path = os.path.join(work, "p.vek")
    with open(path, "w") as f:
        f.write(program(work, decision, score))
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    t = time.monotonic()
    p = subprocess.run([vek, path], capture_output=True, text=True)
    seconds = time.monotonic() - t
    if p.returncode != 0:
        sys.exit("vek failed:\n" + p.stderr[-3000:])
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    return seconds, max(peak, before) / 1000.0


def bench_args(default_runs):
    """The vek command and the number of runs (--runs N) of a benchmark on the growing table."""
    vek = sys.argv[1]
    runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else default_runs
    if not os.path.exists(os.path.join(BENCH, "grow.csv")):
        sys.exit(f"{BENCH}/grow.csv is missing: run build/kel/grow/kelgrow_bench once first")
    return vek, runs


def main():
    vek, runs = bench_args(2)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "dec.csv"), "w") as f:
            f.write("y,d1,d2,d3,d4,prior\n1,-50,-10,5,0,0.4\n0,10,4,-2,0,0.6\n")
        with open(os.path.join(work, "dec.schema"), "w") as f:
            f.write('vek-schema 1\ntable label "" type "PROFIT"\ncolumn "y" num 8\n')
            for c in ("d1", "d2", "d3", "d4", "prior"):
                f.write(f'column "{c}" num 8\n')
        print(os.popen("uptime").read().strip())
        for decision in (False, True):
            grow = min(run(vek, work, decision, False)[0] for _ in range(runs))
            best, peak = None, 0.0
            for _ in range(runs):
                s, pk = run(vek, work, decision, True)
                best = s if best is None else min(best, s)
                peak = max(peak, pk)
            score = best - grow
            label = "with a 2 x 4 PROFIT matrix and priors" if decision else "without decisions"
            print(f"{label}: run {best:.2f} s, without SCORE {grow:.2f} s, SCORE {score:.2f} s, "
                  f"{1e6 / score:,.0f} rows/s, peak {peak:.0f} MB")


if __name__ == "__main__":
    main()
