#!/bin/sh
# PROC QJDB, then PROC QJREG with y as an interval target on all 50 inputs of the growing
# benchmark's table (1,000,000 rows; bench/kelgrow_bench.cpp writes it), against R's lm on the same
# complete rows (bench/qjreg_compare.R).  Prints seconds and peak memory of each.
# Run from the top folder after a build: sh bench/qjreg_bench.sh [build folder]
. "$(dirname "$0")/qjreg_bench_common.sh"
cat > "$DIR/qjreg_qjdb.vek" <<EOT
libname b '$DIR';
proc qjdb data=b.grow catalog=b.growcat; class$C; var$X y; target y; run;
EOT
cat > "$DIR/qjreg_fit.vek" <<EOT
libname b '$DIR';
proc qjreg data=b.grow qjdbcat=b.growcat; class$C / param=ref; model y =$X$C; run;
EOT
rm -rf "$DIR/growcat.catalog"
/usr/bin/time -f "qjdb elapsed_s %e peak_kb %M" "$BUILD/host/vek" "$DIR/qjreg_qjdb.vek" >/dev/null 2>"$DIR/qjreg_qjdb.log" || true
tail -1 "$DIR/qjreg_qjdb.log"
/usr/bin/time -f "qjreg elapsed_s %e peak_kb %M" "$BUILD/host/vek" "$DIR/qjreg_fit.vek" >"$DIR/qjreg_fit.lst" 2>"$DIR/qjreg_fit.log" || true
tail -1 "$DIR/qjreg_fit.log"
grep -A4 'Parameter Estimates' "$DIR/qjreg_fit.lst" | tail -1
/usr/bin/time -f "R elapsed_s %e peak_kb %M" Rscript bench/qjreg_compare.R 2>&1 | tail -2
