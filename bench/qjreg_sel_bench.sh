#!/bin/sh
# PROC QJREG stepwise logistic regression (SLENTRY=SLSTAY=0.05) of the binary y of the growing
# benchmark's table (1,000,000 rows; bench/kelgrow_bench.cpp writes it) on all 50 inputs, beside
# R's glm fitting all 50 inputs once on the same complete rows (bench/qjrlik_compare.R, which
# times glm alone).  The selection runs on one thread and on THREADS threads (default 4): the
# likelihood passes over the per-thread row files and, on the encoded table, the reading of the
# rows.  SOURCE=encoded (default) fits the table that PROC QJDB OUT= encodes (its encoding is timed
# apart), SOURCE=raw the CSV table.  Prints seconds and peak memory of each, the timing table of the
# threaded run and the path of the selection.
# Run from the top folder after a build: sh bench/qjreg_sel_bench.sh [build folder]
. "$(dirname "$0")/qjreg_bench_common.sh"
SOURCE=${SOURCE:-encoded}
THREADS=${THREADS:-4}
OUT=""; DATA=b.grow
if [ "$SOURCE" = encoded ]; then OUT=" out=b.growselenc"; DATA=b.growselenc; fi
cat > "$DIR/qjreg_sel_qjdb.vek" <<EOT
libname b '$DIR';
proc qjdb data=b.grow catalog=b.growsel$OUT; class$C y; var$X; target y; run;
EOT
rm -rf "$DIR/growsel.catalog"
/usr/bin/time -f "qjdb elapsed_s %e peak_kb %M" "$BUILD/host/vek" "$DIR/qjreg_sel_qjdb.vek" >/dev/null 2>"$DIR/qjreg_sel_qjdb.log" || true
tail -1 "$DIR/qjreg_sel_qjdb.log"
for PERF in "nothreads" "threads cpucount=$THREADS details"; do
cat > "$DIR/qjreg_sel_fit.vek" <<EOT
libname b '$DIR';
proc qjreg data=$DATA qjdbcat=b.growsel; class$C y / param=ref;
   model y =$X$C / selection=stepwise slentry=0.05 slstay=0.05; performance $PERF; run;
EOT
echo "source $SOURCE performance $PERF"
/usr/bin/time -f "qjreg stepwise elapsed_s %e peak_kb %M" "$BUILD/host/vek" "$DIR/qjreg_sel_fit.vek" >"$DIR/qjreg_sel_fit.lst" 2>"$DIR/qjreg_sel_fit.log" || true
tail -1 "$DIR/qjreg_sel_fit.log"
grep -A5 '^Timing' "$DIR/qjreg_sel_fit.lst" | grep -v '^#qjr' || true
done
sed -n '/Summary of Stepwise Selection/,$p' "$DIR/qjreg_sel_fit.lst" | sed -n '1,60p' | grep -v '^#qjr'
/usr/bin/time -f "R elapsed_s %e peak_kb %M" Rscript bench/qjrlik_compare.R 2>&1 | tail -2
