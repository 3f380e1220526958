#!/bin/bash
# PROGS='prog.vek ...' compare_sequence.sh REF_VEK NEW_VEK [--perturb]
# Runs boosting programs with SAVE FIT= on one thread and on eight with both builds, and compares
# the per-iteration fit tables byte for byte (the tables' numbers are written as their shortest
# round trip, so equal text is equal bits).  With --perturb, the new build's first table has one
# value moved by one unit in the last place before the comparison, to show that the comparison
# sees it.
set -u
# PROGS= names the programs (each with a `libname o` line and a SCORE statement), OPTS= the
# --option values (default one thread and eight).
if [ -z "${PROGS:-}" ] || [ $# -lt 2 ]; then
  echo "usage: PROGS='prog.vek ...' [OPTS='THREADS=NO CPUCOUNT=8'] $0 REF_VEK NEW_VEK [--perturb]" >&2
  exit 2
fi
REF=$(readlink -f "$1"); NEW=$(readlink -f "$2"); PERTURB=${3:-}
ok=1; first=1
run() {  # run VEK PROG OPTION DIR
  sed -e "s#libname o '[^']*'#libname o '$4'#" -e 's#^\( *\)score #\1save fit=o.seq;\n\1score #' "$2" > "$4/run.vek"
  "$1" --option "$3" "$4/run.vek" > "$4/out" 2> "$4/log" || { echo "FAIL $1 $2 $3 (see $4/log)"; return 1; }
  [ -s "$4/seq.csv" ] || { echo "FAIL no sequence table ($4)"; return 1; }
}
for prog in $PROGS; do
  for opt in ${OPTS:-THREADS=NO CPUCOUNT=8}; do
    r=$(mktemp -d /tmp/seqcmp.XXXX); n=$(mktemp -d /tmp/seqcmp.XXXX)
    run "$REF" "$prog" "$opt" "$r" && run "$NEW" "$prog" "$opt" "$n" || { ok=0; continue; }
    if [ -n "$PERTURB" ] && [ $first = 1 ]; then
      python3 - "$n/seq.csv" <<'PY'
import csv, math, sys
path = sys.argv[1]
rows = list(csv.reader(open(path, newline='')))
# A fit statistic of the middle iteration (_SSE_ when the table has it).
order = [rows[0].index('_SSE_')] if '_SSE_' in rows[0] else list(range(len(rows[0]) - 1, 0, -1))
for i in [len(rows) // 2] + list(range(len(rows) - 1, 0, -1)):
    for j in order:
        t = rows[i][j]
        try:
            x = float(t)
        except ValueError:
            continue
        if x != 0 and math.isfinite(x) and t.strip():
            rows[i][j] = repr(math.nextafter(x, math.inf))
            print(f"perturbed row {i} column {rows[0][j]}: {t} -> {rows[i][j]}")
            csv.writer(open(path, 'w', newline=''), lineterminator='\n').writerows(rows)
            sys.exit(0)
sys.exit(1)
PY
      first=0
    fi
    lines=$(wc -l < "$r/seq.csv")
    if cmp -s "$r/seq.csv" "$n/seq.csv"; then
      echo "SAME $(basename $prog) $opt ($lines lines, $(head -1 $r/seq.csv | tr ',' '\n' | wc -l) columns)"; rm -rf "$r" "$n"
    else
      echo "DIFF $(basename $prog) $opt ($r/seq.csv $n/seq.csv)"; diff "$r/seq.csv" "$n/seq.csv" | head -4; ok=0
    fi
  done
done
[ $ok = 1 ] && echo SEQSAME
