#!/bin/sh
# SCORE of the growing benchmark's 1,000,000 rows (bench/kelgrow_bench.cpp writes them) with the
# logistic regression of all 50 inputs: the step is run without a SCORE request, with one that
# only computes the fit statistics of a pass over the table (the scoring without writing rows),
# and with one that also writes every scored row to a data set; the differences to the first are
# the scoring's times.
# R's side (bench/qjrscore_compare.R) times predict(type = "response") of glm's fit on the same
# rows.  Prints seconds, rows per second and peak memory of each.
# Run from the top folder after a build: sh bench/qjreg_score_bench.sh [build folder]
. "$(dirname "$0")/qjreg_bench_common.sh"
cat > "$DIR/qjreg_score_qjdb.vek" <<EOT
libname b '$DIR';
proc qjdb data=b.grow catalog=b.growlik; class$C y; var$X; target y; run;
EOT
# QJR_BENCH_MODEL_OPTIONS: options of the MODEL statement (e.g. a selection); R's side then fits the
# effects named in QJR_BENCH_EFFECTS (the chosen model's) instead of all 50 inputs.
OPTS=""
test -n "${QJR_BENCH_MODEL_OPTIONS:-}" && OPTS=" / $QJR_BENCH_MODEL_OPTIONS"
for k in fit pass score; do
  s=""
  test "$k" = pass && s="score data=b.grow outfit=b.growfit;"
  test "$k" = score && s="score data=b.grow out=b.growscored;"
  cat > "$DIR/qjreg_score_$k.vek" <<EOT
libname b '$DIR';
proc qjreg data=b.grow qjdbcat=b.growlik noprint; class$C y / param=ref; model y =$X$C$OPTS; $s run;
EOT
done
test -d "$DIR/growlik.catalog" || "$BUILD/host/vek" "$DIR/qjreg_score_qjdb.vek" >/dev/null 2>&1
for k in fit pass score; do
  /usr/bin/time -f "$k elapsed_s %e peak_kb %M" "$BUILD/host/vek" "$DIR/qjreg_score_$k.vek" >/dev/null \
    2>"$DIR/qjreg_score_$k.log" || true
  tail -1 "$DIR/qjreg_score_$k.log"
done
fit=$(tail -1 "$DIR/qjreg_score_fit.log" | awk '{print $3}')
pass=$(tail -1 "$DIR/qjreg_score_pass.log" | awk '{print $3}')
score=$(tail -1 "$DIR/qjreg_score_score.log" | awk '{print $3}')
rows=$(($(wc -l < "$DIR/growscored.csv") - 1))
awk -v f="$fit" -v p="$pass" -v s="$score" -v n="$rows" 'BEGIN {
  d = p - f; printf "vek scoring pass rows %d seconds %.2f rows_per_s %.0f\n", n, d, (d > 0 ? n / d : 0)
  d = s - f; printf "vek scoring with rows written rows %d seconds %.2f rows_per_s %.0f\n", n, d, (d > 0 ? n / d : 0) }'
rm -f "$DIR/growscored.csv" "$DIR/growscored.schema" "$DIR/growfit.csv" "$DIR/growfit.schema"
/usr/bin/time -f "R elapsed_s %e peak_kb %M" Rscript bench/qjrscore_compare.R 2>&1 | tail -2
