# The set-up shared by the regression benchmarks: the build folder, the table's folder and the
# names of its inputs (x1..x40 interval, c1..c10 nominal).  Sourced by bench/qjreg_bench.sh and
# bench/qjreg_lik_bench.sh.
set -e
BUILD=${1:-build}
DIR=${VEK_BENCH_DIR:-/tmp/vek_bench}
test -f "$DIR/grow.csv" || { echo "$DIR/grow.csv is missing: run kelgrow_bench first"; exit 1; }
X=""; for i in $(seq 1 40); do X="$X x$i"; done
C=""; for i in $(seq 1 10); do C="$C c$i"; done
