#!/usr/bin/python3
"""TRAINGLM over a grouping forest of the growing benchmark's 1,000,000-row table (VEK_BENCH_DIR,
default /tmp/vek_bench: grow.csv, written by bench/kelgrow_bench.cpp), one plant per input (50:
x1..x40 interval, c1..c10 nominal), beside R's glm on the same leaf design.

vek: PROC SYLVA PROC=GROUPING (INTERACT; TRAIN; then TRAINGLM) with PERFORMANCE RAM.  Timed: the
whole vek run with TRAIN alone and with TRAIN and TRAINGLM; the fit's seconds are their difference,
its passes the count the log notes after TRAINGLM.  With --tech the NLOPTION statement asks for a
technique (by default the one the parameter count chooses: Newton-Raphson below 40 parameters,
L-BFGS from 40).
R: a third vek run (not timed) writes the forest's group dummies of every row (SCORE ... DUMMY); R
reads them (data.table::fread, not timed), drops each group's dummies of leaves without rows and
its last other one (the base leaf) and fits
glm(y ~ ., binomial, epsilon=1e-12, maxit=100) on that design; the fit is timed.

Run (Release build; not in ctest), pinned to one core on a shared machine:
   uptime; taskset -c 5 /usr/bin/python3 bench/sylva_trainglm_bench.py build/host/vek [--tech newrap] [--rows n] [--no-r]
--rows n takes the table's first n rows.  Wall and CPU seconds (user + system) are given for both
sides, with the machine's load before and after.
"""
import os
import re
import subprocess
import sys
import tempfile

from sylva_grow_bench import run as run_wall


def run(vek, work, text):
    """Wall seconds, peak MB and log of one vek run, and its CPU seconds (user + system)."""
    before = os.times()
    seconds, mb, log = run_wall(vek, work, text)
    after = os.times()
    return seconds, mb, log, (after.children_user - before.children_user) + (after.children_system -
                                                                             before.children_system)


def load():
    return open("/proc/loadavg").read().split()[:3]

BENCH = os.environ.get("VEK_BENCH_DIR", "/tmp/vek_bench")
INPUTS = " ".join(f"x{i}" for i in range(1, 41))
NOMINALS = " ".join(f"c{i}" for i in range(1, 11))


def program(work, statements, nloption="", table=BENCH):
    return (f"libname b '{table}';\nlibname o '{work}';\n"
            f"proc sylva data=b.grow proc=grouping;\n target y / level=binary;\n"
            f" input {INPUTS} / level=interval;\n input {NOMINALS} / level=nominal;\n"
            f" performance ram;\n{nloption} interact;\n train;\n{statements}quit;\n")


R_FIT = r"""
suppressMessages(library(data.table))
d <- fread(file.path(Sys.getenv("WORK"), "leaves.csv"))
y <- d$y
inputs <- c(paste0("x", 1:40), paste0("c", 1:10))
keep <- character(0)
for (v in inputs) {
  cols <- grep(paste0("^", v, "_[0-9]+$"), names(d), value = TRUE)
  cols <- cols[order(as.integer(sub(".*_", "", cols)))]
  # Leaves without training rows give no column; the last of the others is the base level.
  cols <- cols[vapply(cols, function(k) any(d[[k]] != 0), TRUE)]
  keep <- c(keep, head(cols, -1))
}
X <- as.matrix(d[, ..keep])
rm(d); invisible(gc())
t <- system.time(f <- glm.fit(cbind(1, X), y, family = binomial(), control = glm.control(epsilon = 1e-12, maxit = 100)))
cat(sprintf("R glm: %.2f s (CPU %.2f s), %d IRLS iterations, %d parameters, deviance %.10g\n", t[["elapsed"]],
            t[["user.self"]] + t[["sys.self"]], f$iter, ncol(X) + 1, f$deviance))
"""


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    vek = sys.argv[1]
    tech = sys.argv[sys.argv.index("--tech") + 1] if "--tech" in sys.argv else ""
    if not os.path.exists(os.path.join(BENCH, "grow.csv")):
        sys.exit(f"{BENCH}/grow.csv is missing: run build/bench/kelgrow_bench once to write it")
    nloption = f" nloption tech={tech};\n" if tech else ""
    rows = int(sys.argv[sys.argv.index("--rows") + 1]) if "--rows" in sys.argv else 0
    with tempfile.TemporaryDirectory() as work:
        table = BENCH
        if rows > 0:
            # The first rows of the table, in a library of their own.
            table = os.path.join(work, "head")
            os.mkdir(table)
            with open(os.path.join(BENCH, "grow.csv")) as src, open(os.path.join(table, "grow.csv"), "w") as dst:
                for i, line in enumerate(src):
                    if i > rows:
                        break
                    dst.write(line)
        print(f"load before: {' '.join(load())}")
        t_train, mb_train, _, cpu_train = run(vek, work, program(work, "", table=table))
        t_fit, mb_fit, log, cpu_fit = run(vek, work, program(work, " trainglm;\n %put g=&syserr;\n", nloption, table))
        notes = re.findall(r"The training read the data in (\d+) passes", log)
        if "g=0" not in log:
            sys.exit("TRAINGLM failed:\n" + log[-3000:])
        passes = int(notes[-1]) if notes else -1
        glm_s = t_fit - t_train
        print(f"vek TRAIN: {t_train:.2f} s, CPU {cpu_train:.2f} s (peak {mb_train:.0f} MB)")
        print(f"vek TRAINGLM: {glm_s:.2f} s, CPU {cpu_fit - cpu_train:.2f} s, {passes} passes "
              f"({glm_s / max(passes, 1):.3f} s a pass; peak {mb_fit:.0f} MB){' tech=' + tech if tech else ''}")
        if "--no-r" in sys.argv:
            return
        run(vek, work, program(work, " score data=b.grow out=o.leaves dummy;\n", table=table))
        env = dict(os.environ, WORK=work)
        r = subprocess.run(["Rscript", "-e", R_FIT], env=env, capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit("R failed:\n" + r.stderr[-3000:])
        print(r.stdout.strip())
        m = re.search(r"R glm: ([0-9.]+) s \(CPU ([0-9.]+) s\)", r.stdout)
        if m:
            print(f"ratio vek / R: {glm_s / float(m.group(1)):.3f} (CPU {(cpu_fit - cpu_train) / float(m.group(2)):.3f})")
        print(f"load after: {' '.join(load())}")


if __name__ == "__main__":
    main()
