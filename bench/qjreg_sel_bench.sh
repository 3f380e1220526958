#!/bin/sh
# PROC QJREG stepwise logistic regression (SLENTRY=SLSTAY=0.05) of the binary y of the growing
# benchmark's table (1,000,000 rows; bench/kelgrow_bench.cpp writes it) on all 50 inputs, beside
# R's glm fitting all 50 inputs once on the same complete rows (bench/qjrlik_compare.R, which
# times glm alone).  Prints seconds and peak memory of each and the path of the selection.
# Run from the top folder after a build: sh bench/qjreg_sel_bench.sh [build folder]
. "$(dirname "$0")/qjreg_bench_common.sh"
cat > "$DIR/qjreg_sel_qjdb.vek" <<EOT
libname b '$DIR';
proc qjdb data=b.grow catalog=b.growsel; class$C y; var$X; target y; run;
EOT
cat > "$DIR/qjreg_sel_fit.vek" <<EOT
libname b '$DIR';
proc qjreg data=b.grow qjdbcat=b.growsel; class$C y / param=ref;
   model y =$X$C / selection=stepwise slentry=0.05 slstay=0.05; run;
EOT
rm -rf "$DIR/growsel.catalog"
/usr/bin/time -f "qjdb elapsed_s %e peak_kb %M" "$BUILD/host/vek" "$DIR/qjreg_sel_qjdb.vek" >/dev/null 2>"$DIR/qjreg_sel_qjdb.log" || true
tail -1 "$DIR/qjreg_sel_qjdb.log"
/usr/bin/time -f "qjreg stepwise elapsed_s %e peak_kb %M" "$BUILD/host/vek" "$DIR/qjreg_sel_fit.vek" >"$DIR/qjreg_sel_fit.lst" 2>"$DIR/qjreg_sel_fit.log" || true
tail -1 "$DIR/qjreg_sel_fit.log"
sed -n '/Summary of Stepwise Selection/,$p' "$DIR/qjreg_sel_fit.lst" | sed -n '1,60p' | grep -v '^#qjr'
/usr/bin/time -f "R elapsed_s %e peak_kb %M" Rscript bench/qjrlik_compare.R 2>&1 | tail -2
