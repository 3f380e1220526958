#!/bin/sh
# PROC QJDB, then PROC QJREG with the binary y of the growing benchmark's table (1,000,000 rows;
# bench/kelgrow_bench.cpp writes it) as a CLASS target: a logistic regression on all 50 inputs
# without selection, against R's glm on the same complete rows (bench/qjrlik_compare.R, which
# times glm alone).  The fit runs on one thread and on THREADS threads (default 4) over the
# per-thread row files (and, on the encoded table, the reading of the rows).  SOURCE=encoded fits
# the table that PROC QJDB OUT= encodes, SOURCE=raw (default) the CSV table.  Prints seconds and
# peak memory of each.
# Run from the top folder after a build: sh bench/qjreg_lik_bench.sh [build folder]
. "$(dirname "$0")/qjreg_bench_common.sh"
SOURCE=${SOURCE:-raw}
OUT=""; DATA=b.grow
if [ "$SOURCE" = encoded ]; then OUT=" out=b.growlikenc"; DATA=b.growlikenc; fi
cat > "$DIR/qjreg_lik_qjdb.vek" <<EOT
libname b '$DIR';
proc qjdb data=b.grow catalog=b.growlik$OUT; class$C y; var$X; target y; run;
EOT
rm -rf "$DIR/growlik.catalog"
/usr/bin/time -f "qjdb elapsed_s %e peak_kb %M" "$BUILD/host/vek" "$DIR/qjreg_lik_qjdb.vek" >/dev/null 2>"$DIR/qjreg_lik_qjdb.log" || true
tail -1 "$DIR/qjreg_lik_qjdb.log"
THREADS=${THREADS:-4}
for PERF in "nothreads" "threads cpucount=$THREADS details"; do
cat > "$DIR/qjreg_lik_fit.vek" <<EOT
libname b '$DIR';
proc qjreg data=$DATA qjdbcat=b.growlik; class$C y / param=ref; model y =$X$C; performance $PERF; run;
EOT
echo "source $SOURCE performance $PERF"
/usr/bin/time -f "qjreg elapsed_s %e peak_kb %M" "$BUILD/host/vek" "$DIR/qjreg_lik_fit.vek" >"$DIR/qjreg_lik_fit.lst" 2>"$DIR/qjreg_lik_fit.log" || true
tail -1 "$DIR/qjreg_lik_fit.log"
grep -A3 'Testing Global' "$DIR/qjreg_lik_fit.lst" | tail -1
grep -A4 'Analysis of Maximum' "$DIR/qjreg_lik_fit.lst" | tail -1
grep 'Optimisation' "$DIR/qjreg_lik_fit.lst" || true
grep -A3 'Timing' "$DIR/qjreg_lik_fit.lst" | tail -2 || true
done
/usr/bin/time -f "R elapsed_s %e peak_kb %M" Rscript bench/qjrlik_compare.R 2>&1 | tail -2
