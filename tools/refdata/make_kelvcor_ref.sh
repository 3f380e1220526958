#!/bin/sh
# The tree of syl/tasks/testdata/kelvcor_tree.csv: PROC KEL on the iris table with three surrogates
# per split, saved with OUTTREE=.  Run from the top of the tree after a build.
set -e
out=$(mktemp -d)
cat > "$out/p.vek" <<PROG
libname t 'examples/data';
libname o '$out';
proc kel data=t.iris maxbranch=2 nsurrs=3 maxdepth=2 outtree=o.tree;
   target species / level=nominal;
   input sepal_length sepal_width petal_length petal_width / level=interval;
run;
PROG
build/host/vek --modules build/modules "$out/p.vek"
cp "$out/tree.csv" syl/tasks/testdata/kelvcor_tree.csv
cp "$out/tree.schema" syl/tasks/testdata/kelvcor_tree.schema
python3 tools/refdata/kelvcor_ref.py syl/tasks/testdata/kelvcor_tree.csv
rm -rf "$out"
