#!/bin/sh
# Grows one forest twice on one thread, once with the default memory size and once with a memory
# size whose training pool cannot hold a whole level of all trees (so levels are split across data
# passes), and compares the scored tables byte for byte; prints the passes, the pool and the peak
# resident memory of each run.
#   bench/forest_pass_split.sh VEK TRAIN_CSV VALID_CSV [INPUTS_A_SPLIT [TREES [MEMSIZE]]]
# TRAIN_CSV and VALID_CSV as bench/growtable_write writes them (y, x1..x40, c1..c10).
set -eu
vek=$1 train=$2 valid=$3 inputs=${4:-7} trees=${5:-20} memsize=${6:-600M}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lib=$(dirname "$(realpath "$train")")
tname=$(basename "$train" .csv) vname=$(basename "$valid" .csv)
[ "$lib" = "$(dirname "$(realpath "$valid")")" ] || { echo "both tables must be in one folder" >&2; exit 2; }
xs=$(seq -s' ' -f 'x%g' 1 40) cs=$(seq -s' ' -f 'c%g' 1 10)
for run in whole split; do
  mkdir "$work/$run"
  perf=""
  [ "$run" = split ] && perf="   performance ram memsize=$memsize;"
  cat > "$work/$run.vek" <<EOF
libname b '$lib';
libname o '$work/$run';
proc forest data=b.$tname maxtrees=$trees maxdepth=10 ninputs=$inputs leafsize=5 criterion=gini seed=1;
   target y / level=binary;
   input $xs / level=interval;
   input $cs / level=nominal;
$perf
   score data=b.$vname out=o.scored;
run;
quit;
EOF
  /usr/bin/time -f "$run: %e s, peak %M KB" "$vek" --option THREADS=NO "$work/$run.vek" 2>"$work/$run.log" >/dev/null || true
  grep -h "^ERROR\|^WARNING" "$work/$run.log" || true
  grep -h "training pool holds\|passes\|model has" "$work/$run.log"
  tail -1 "$work/$run.log"
done
if cmp -s "$work/whole/scored.csv" "$work/split/scored.csv"; then echo "scored tables: same"; else echo "scored tables: DIFFER"; fi
