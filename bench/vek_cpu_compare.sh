#!/bin/bash
# Two builds of vek on the same program in alternating runs, each pinned to one core, for a machine
# shared with others: the CPU seconds (user + system) are the figure to compare, the wall seconds
# and the load are printed beside them, with the peak resident memory.  After each run the saved
# model given by MODEL (a file the program writes) is kept as MODEL.<side> and the two are compared.
#
# Usage: bench/vek_cpu_compare.sh OLD_BUILD NEW_BUILD PROGRAM [RUNS] [CORE]
#   OLD_BUILD, NEW_BUILD: folders holding host/vek and modules/ (a Release build folder)
#   environment MODEL=path of the model file the program saves (optional)
#
# The tables of the figures: the first n rows of the growing benchmark's table, e.g.
#   mkdir -p /tmp/grow200k && head -200001 /tmp/vek_bench/grow.csv > /tmp/grow200k/grow.csv
# (bench/kelgrow_bench.cpp writes /tmp/vek_bench/grow.csv).
set -u
old=$1 new=$2 prog=$3 runs=${4:-2} core=${5:-0}
for i in $(seq 1 "$runs"); do
  for side in old new; do
    build=$old
    [ "$side" = new ] && build=$new
    load=$(cut -d' ' -f1 /proc/loadavg)
    times=$(mktemp)
    /usr/bin/time -f "%e %U %S %M" -o "$times" env VEK_MODULE_DIR="$build/modules" \
      taskset -c "$core" "$build/host/vek" --log "/tmp/vek_cpu_compare.$side.log" "$prog"
    read -r wall user sys peak < "$times"
    rm -f "$times"
    cpu=$(printf "%.2f" "$(echo "$user + $sys" | bc)")
    echo "$side run $i: wall $wall s, cpu $cpu s (user $user, sys $sys), peak $((peak / 1024)) MB, load $load"
    if [ -n "${MODEL:-}" ] && [ -f "$MODEL" ]; then cp "$MODEL" "$MODEL.$side"; fi
  done
  if [ -n "${MODEL:-}" ] && [ -f "$MODEL.old" ] && [ -f "$MODEL.new" ]; then
    if cmp -s "$MODEL.old" "$MODEL.new"; then echo "models equal"; else echo "MODELS DIFFER"; fi
  fi
done
