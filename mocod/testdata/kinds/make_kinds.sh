#!/bin/sh
# Writes the score code of each kind of model on examples/data/credit.csv (a tree, a forest, a
# boosted model, a least-squares and a logistic regression) into this folder:
#   mocod/testdata/kinds/make_kinds.sh build/host/vek [iterations]
# The boosted model takes 3 iterations by default (a small fixture); 200 give the large code the
# Java method limit is measured on.
set -e
VEK=${1:-build/host/vek}
ITER=${2:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
EX=$(cd "$HERE/../../../examples/data" && pwd)
OUT=${3:-$HERE}
"$VEK" <<EOP
libname ex '$EX';
proc kel data=ex.credit maxdepth=4;
 target bad / level=binary;
 input age income debt;
 input job region / level=nominal;
 code file='$OUT/tree.sas';
run;
proc forest data=ex.credit maxtrees=3 maxdepth=3 seed=11;
 target bad / level=binary;
 input age income debt;
 input job region / level=nominal;
 code file='$OUT/forest.sas';
run;
quit;
proc treeboost data=ex.credit iterations=$ITER maxdepth=4;
 target bad / level=binary;
 input age income debt;
 input job region / level=nominal;
 code file='$OUT/boost.sas';
run;
quit;
proc qjdb data=ex.credit catalog=work.credcat; class job region bad; var age income debt; target bad; run;
proc qjreg data=ex.credit qjdbcat=work.credcat noprint; class job region bad; model bad = age debt job region;
 code file='$OUT/logistic.sas';
run;
proc qjdb data=ex.credit catalog=work.credls; class job region; var age income debt; target income; run;
proc qjreg data=ex.credit qjdbcat=work.credls noprint; class job region; model income = age debt job region job*region;
 code file='$OUT/leastsq.sas';
run;
EOP
