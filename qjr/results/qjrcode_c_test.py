#!/usr/bin/env python3
"""The regression's score code, end to end: the procedure writes its scored data set and its score
code; PROC MOCODE translates the code to C, gcc compiles it with the run time, and the compiled
code scores the same rows: every generated variable equals the procedure's own (numbers to 1e-12,
texts exactly).  Every model runs in one program, every code is translated by one program and
compiled by one gcc run.  With --writers-only (the sanitizer build) the code and PMML are written
and checked, but not translated and compiled.  Then the faults: an effect of six class inputs leaves no code file, an unwritable
FILE= fails the step."""
import csv, math, os, shutil, subprocess, sys, tempfile

VEK, SRC = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SRC, "tools", "refdata"))
from pmml_regression_eval import model_of, pmml_scores  # noqa: E402
RT = os.path.join(SRC, "mocod", "runtime")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def vek(program):
    p = subprocess.run([VEK], input=program, capture_output=True, text=True, cwd=SRC)
    return p.returncode, p.stderr


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def driver(models):
    """One C program for every model: each model's score function is renamed and wrapped in a
    reader; an input line holds the model's number and its inputs, separated by '|', and the
    program prints every output of that model."""
    l = ['#include <stdio.h>', '#include <stdlib.h>', '#include <string.h>', '#include <math.h>',
         '#include "cscore.h"', '#include "csparm.h"',
         'static double num(const char *s) { return *s ? atof(s) : MISSING; }']
    for m, (path, ins, outs) in enumerate(models):
        l += [f'#define score score_{m}', f'#include "{path}"', '#undef score',
              f'static void run_{m}(char **f) {{',
              f'  PARM in[{max(1, len(ins))}], out[{max(1, len(outs))}];',
              f'  static char ibuf[{max(1, len(ins))}][300], obuf[{max(1, len(outs))}][300];']
        for k, (name, is_char) in enumerate(ins):
            if is_char:
                l.append(f'  strncpyn(ibuf[{k}], 256, f[{k}]); in[{k}].data.str = ibuf[{k}];')
            else:
                l.append(f'  in[{k}].data.fnum = num(f[{k}]);')
        for k, (name, is_char) in enumerate(outs):
            l.append(f'  obuf[{k}][0] = 0; out[{k}].data.str = obuf[{k}];' if is_char else f'  out[{k}].data.fnum = MISSING;')
        l.append(f'  score_{m}(in, out);')
        for k, (name, is_char) in enumerate(outs):
            if is_char:
                l.append(f'  printf("{name}=%s|", obuf[{k}]);')
            else:
                l.append(f'  if (isnan(out[{k}].data.fnum)) printf("{name}=.|"); else printf("{name}=%.17g|", out[{k}].data.fnum);')
        l += ['  printf("\\n");', '}']
    l += ['int main(void) {', '  static char line[8192];', '  char *f[64];',
          '  while (fgets(line, sizeof line, stdin)) {', '    line[strcspn(line, "\\n")] = 0;',
          '    int m = atoi(line), n = 0; char *q = strchr(line, \'|\');',
          '    while (q && n < 64) { *q++ = 0; f[n++] = q; q = strchr(q, \'|\'); }',
          '    while (n < 64) f[n++] = line + strlen(line);', '    switch (m) {']
    l += [f'      case {m}: run_{m}(f); break;' for m in range(len(models))]
    l += ['    }', '  }', '  return 0;', '}']
    return "\n".join(l) + "\n"


def vectors(c_text):
    ins, outs = [], []
    for line in c_text.splitlines():
        if line.startswith("#define cs"):
            parts = line.split()
            nm, where = parts[1][2:], parts[2]
            (ins if where.startswith("indata") else outs).append((nm, where.endswith(".str")))
    return ins, outs


def same_number(got, want, scale=1.0):
    if want in ("", None):
        return got == "."
    if got in (".", None):
        return False
    g, w = float(got), float(want)
    return abs(g - w) <= 1e-12 * max(1.0, abs(w), scale)


def check_pmml(name, doc_path, stmts, scored, priors=None):
    check(os.path.exists(doc_path), f"{name}: the PMML is written")
    if not os.path.exists(doc_path):
        return
    lint = subprocess.run(["xmllint", "--noout", doc_path], capture_output=True, text=True)
    check(lint.returncode == 0, f"{name}: the PMML is well-formed: {lint.stderr[:500]}")
    doc = open(doc_path, encoding="utf-8").read()
    import xml.etree.ElementTree as ET
    if "decision" in stmts:
        check("PMML does not support decision processing." in doc, f"{name}: the document says decisions are left out")
    # One table per intercept, and for a likelihood model a last one without terms: intercept 120
    # under a cumulative link, 0 under softmax.
    root = model_of(doc)
    tables = root.findall("RegressionTable")
    levels = [f for f in root.iter("OutputField") if f.get("feature") == "probability"]
    method = root.get("normalizationMethod")
    if priors is not None:
        # Training proportions by level; a level of prior 0 has no priorProbability.
        for tv in root.iter("TargetValue"):
            want = priors[tv.get("value")]
            got = tv.get("priorProbability")
            check(got is None if want == 0 else got is not None and abs(float(got) - want) <= 1e-12,
                  f"{name}: prior of {tv.get('value')}: {got} against {want}")
    if levels:
        check(len(tables) == len(levels), f"{name}: {len(tables)} tables for {len(levels)} levels")
        check(tables[-1].get("intercept") == ("0" if method == "softmax" else "120") and len(tables[-1]) == 0,
              f"{name}: the last table {ET.tostring(tables[-1])[:200]}")
    else:
        check(len(tables) == 1 and method == "none", f"{name}: one table, no normalisation")
    outs = {f.get("name").lower(): f.get("value") for f in root.iter("OutputField")
            if f.get("feature") in ("probability", "predictedValue") and f.get("dataType") == "double"}
    compared = 0
    for i, r in enumerate(scored):
        if r.get("_WARN_", "").strip():
            continue
        got = pmml_scores(doc, r)
        if got is None:
            continue
        for col, want in r.items():
            c0 = col.lower()
            if c0 not in outs or not c0.startswith("p_"):
                continue
            cat = outs[c0]
            g = got.get(cat if cat is not None else None)
            compared += 1
            check(g is not None and same_number(repr(g), want), f"{name} PMML row {i + 1} {col}: {g} against {want}")
    check(compared > 0, f"{name}: PMML rows were compared")


def comparable(col):
    c0 = col.lower()
    return c0.startswith(("p_", "i_", "u_", "f_", "r_", "e_", "d_", "ep_")) or c0 == "_warn_"


def compare_row(name, i, r, line):
    g = dict(f.split("=", 1) for f in line.split("|") if f)
    gl = {k.lower(): v for k, v in g.items()}
    compared = 0
    for col, want in r.items():
        if not comparable(col):
            continue
        c0 = col.lower()
        if c0 not in gl:
            check(False, f"{name}: the code gives {col}")
            continue
        compared += 1
        v = gl[c0]
        if c0.startswith("f_"):
            # The observed level as the environment normalises it (in capitals, at most 32
            # characters).
            ok = v.rstrip() == want.strip().upper()[:32].rstrip()
        elif c0.startswith(("i_", "u_", "d_")) or c0 == "_warn_":
            ok = v.rstrip() == want.rstrip()
        else:
            # A residual is a difference: measured at the scale of the target it is taken from.
            target = {k.lower(): x for k, x in r.items()}.get(c0[2:], "") if c0.startswith(("r_", "e_")) else ""
            try:
                scale = abs(float(target))
            except ValueError:
                scale = 1.0
            ok = same_number(v, want, scale)
        check(ok, f"{name} row {i + 1} {col}: code {v!r}, procedure {want!r}")
    return compared


def run_cases(cases, translate):
    """Every model in one program (one step each, writing its scored rows, its code and, when
    asked, its PMML); then, unless only the writers are exercised, one translation program and
    one compilation for all the codes, and one run of the compiled program over all the rows."""
    with tempfile.TemporaryDirectory() as tmp:
        prog = ["libname ex 'examples/data';", "libname td 'tests/data';"]
        seen = set()
        for m, (name, setup, stmts, score_data, *_rest) in enumerate(cases):
            d = os.path.join(tmp, f"m{m}")
            os.mkdir(d)
            if setup not in seen:
                seen.add(setup)
                prog.append(setup)
            pmml = len(_rest) > 3 and _rest[3]
            prog.append(f"libname o{m} '{d}';\n{stmts}\n  score data={score_data} out=o{m}.scored;\n"
                        f"  code file='{d}/code.sas' residual error;\n"
                        + (f"  code file='{d}/model.xml' pmml;\n" if pmml else "") + "run;")
        rc, log = vek("\n".join(prog) + "\n")
        # A model that was not fitted ends with a warning (status 4, exit code 1).
        check(rc in (0, 1), f"the model steps run: {log[-1500:]}")
        written = []
        for m, (name, setup, stmts, score_data, inputs, *rest) in enumerate(cases):
            in_code, not_in_code, pmml, priors = (list(rest) + [(), (), False, None][len(rest):])
            d = os.path.join(tmp, f"m{m}")
            code = os.path.join(d, "code.sas")
            check(os.path.exists(code), f"{name}: the code is written")
            if not os.path.exists(code):
                continue
            text = open(code, encoding="latin-1").read()
            for t in in_code:
                check(t in text, f"{name}: the code holds {t!r}")
            for t in not_in_code:
                check(t not in text, f"{name}: the code does not hold {t!r}")
            scored = read_csv(os.path.join(d, "scored.csv"))
            if pmml:
                check_pmml(name, os.path.join(d, "model.xml"), stmts, scored, priors)
            written.append((m, name, inputs, scored))
        if not translate:
            return
        mc = []
        for m, name, inputs, _ in written:
            d = os.path.join(tmp, f"m{m}")
            open(os.path.join(d, "invars.txt"), "w").write("".join(v + "\n" for v in inputs))
            mc.append(f"filename invars '{d}/invars.txt';\nfilename inscore '{d}/code.sas';\n"
                      f"filename cscore '{d}/score.c';\nfilename csfmt '{d}/fmt.txt';\nproc mocode ccode;\nrun;")
        rc, log = vek("\n".join(mc) + "\n")
        check(rc == 0, f"the codes translate: {log[-1500:]}")
        models, rows, kept = [], [], []
        for m, name, inputs, scored in written:
            c_path = os.path.join(tmp, f"m{m}", "score.c")
            check(os.path.exists(c_path), f"{name}: the code translates")
            if not os.path.exists(c_path):
                continue
            ins, outs = vectors(open(c_path).read())
            k = len(models)
            models.append((c_path, ins, outs))
            kept.append((name, scored))
            lower = {c.lower(): c for c in scored[0].keys()}
            rows += [f"{k}|" + "|".join(r[lower[n.lower()]] if n.lower() in lower else "" for n, _ in ins) + "\n"
                     for r in scored]
        open(os.path.join(tmp, "main.c"), "w").write(driver(models))
        exe = os.path.join(tmp, "score")
        cc = subprocess.run(["gcc", "-O0", "-std=c99", "-w", "-I", RT, "-o", exe, os.path.join(tmp, "main.c"),
                             os.path.join(RT, "cscore.c"), "-lm"], capture_output=True, text=True)
        check(cc.returncode == 0, f"the C compiles: {cc.stderr[:2000]}")
        if cc.returncode != 0:
            return
        out = subprocess.run([exe], input="".join(rows), capture_output=True, text=True).stdout.splitlines()
        check(len(out) == len(rows), f"one output line per row: {len(out)} for {len(rows)}")
        got = iter(out)
        for name, scored in kept:
            lines = [next(got, "") for _ in scored]
            compared = sum(compare_row(name, i, r, line) for i, (r, line) in enumerate(zip(scored, lines)))
            check(compared > 0, f"{name}: something was compared")


CREDIT = ("proc qjdb data=ex.credit catalog=work.credcat; class job region bad; var age income debt; "
          "target bad; run;")
CREDIT_LS = ("proc qjdb data=ex.credit catalog=work.credls; class job region bad; var age income debt; "
             "target income; run;")
DIAB = "proc qjdb data=td.qjr_diab3 catalog=work.d3cat; class sex agegrp prog3; var bmi bp; target prog3; run;"
IRIS = ("proc qjdb data=ex.iris catalog=work.iriscat; class species; var sepal_length sepal_width; "
        "target species; run;")
CASE = "proc qjdb data=td.qjr_case catalog=work.casecat; class race low; var x y; target low; run;"
CASES = [
    # "white", "WHITE" and " Black": one level for each key, in the fit, SCORE and the code alike.
    ("class values that differ in case", CASE,
     "proc qjreg data=td.qjr_case qjdbcat=work.casecat noprint; class race low; model low = x race;",
     "td.qjr_case", ["x", "race", "low"]),
    ("least squares on values that differ in case", CASE,
     "proc qjreg data=td.qjr_case qjdbcat=work.casecat noprint; class race / param=ref; model y = x race;",
     "td.qjr_case", ["x", "race", "y"]),
    ("least squares with an interaction", CREDIT_LS,
     "proc qjreg data=ex.credit qjdbcat=work.credls noprint; class job region; model income = age debt job region job*region;",
     "td.qjr_score_new", ["age", "debt", "job", "region", "income"], (), (), True),
    ("binary logit", CREDIT,
     "proc qjreg data=ex.credit qjdbcat=work.credcat noprint; class job region bad; model bad = age debt job age*job;",
     "td.qjr_score_new", ["age", "debt", "job", "bad"],
     ["_P1 = 1.0 - _P0;", "if (_TEMP < 0) then do;", "   goto _DR1;", "if (_P1 - _MAXP > 1e-8) then do;"], (), True),
    ("least squares without inputs", CREDIT_LS,
     "proc qjreg data=ex.credit qjdbcat=work.credls noprint; model income = ;",
     "td.qjr_score_new", ["income"], ["*--- Intercept ---*;"], ["_QJ_BAD", "_DR1:", "averages"]),
    ("binary probit, nested", CREDIT,
     "proc qjreg data=ex.credit qjdbcat=work.credcat noprint; class job region bad; model bad = age debt region job(region) / link=probit;",
     "ex.credit", ["age", "debt", "job", "region", "bad"], (), (), True),
    ("cumulative cloglog", DIAB,
     "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat noprint; class sex agegrp prog3; model prog3 = bmi bp sex agegrp / link=cloglog;",
     "td.qjr_diab3", ["bmi", "bp", "sex", "agegrp", "prog3"], (), (), True),
    ("generalised logit", IRIS,
     "proc qjreg data=ex.iris qjdbcat=work.iriscat noprint; class species; model species = sepal_length sepal_width / link=mlogit;",
     "ex.iris", ["sepal_length", "sepal_width", "species"],
     ["drop _LP0 _LP1;", "_LPMAX = exp(-_LPMAX);", "_P2 = 1 / (_LPMAX + _LP0 + _LP1);", "_P2 = _LPMAX * _P2;"], (), True),
    ("model without a fit", CREDIT,
     "proc qjreg data=td.qjr_score_bad0 qjdbcat=work.credcat noprint; class job bad; model bad = age debt job;",
     "td.qjr_score_new", ["age", "debt", "job", "bad"], ["_QJ_BAD=1;", "   goto _DR1;"],
     ["*** Compute Linear Predictor;", "Check age for missing values", "Generate dummy variables for job", "Naive Posterior Probabilities;\ndrop _MAXP _IY _PY _P0 _P1;\n_TEMP"]),
]
# A character target whose values are too long for an array of the code: the select block.
LONG = tempfile.mkdtemp(prefix="qjrcode_long_")
with open(os.path.join(SRC, "examples", "data", "iris.csv")) as f, open(os.path.join(LONG, "liris.csv"), "w") as o:
    for k, line in enumerate(f):
        cells = line.rstrip("\n").split(",")
        if k > 0:
            cells[4] = cells[4] + " is a species of iris with a long name"
        o.write(",".join(cells) + "\n")
LIRIS = (f"libname lt '{LONG}';\nproc qjdb data=lt.liris catalog=work.licat; class species; "
         "var sepal_length sepal_width; target species; run;")
# Levels holding quotes, comment ends, semicolons, markup ends and a control character: each is
# quoted in the code and the code holds only its own statements.
with open(os.path.join(LONG, "hostile.csv"), "w") as o:
    o.write("c,x,y\n")
    levels = ["it's", "a;b", "*/ x", "]]>", "tab\tin", 'say "hi"']
    for i in range(60):
        o.write(f"\"{levels[i % 6].replace(chr(34), chr(34) * 2)}\",{i % 7},{(i * 37) % 11 + 0.25 * (i % 6)}\n")
# Four ordered levels: the quarters of sepal_length.
with open(os.path.join(SRC, "examples", "data", "iris.csv")) as f, open(os.path.join(LONG, "iris4.csv"), "w") as o:
    for k, line in enumerate(f):
        cells = line.rstrip("\n").split(",")
        q = "q" if k == 0 else str(1 + sum(float(cells[0]) > c for c in (5.1, 5.8, 6.4)))
        o.write(",".join(cells[:4] + [q]) + "\n")
# The same without the rows of the second level: the catalog keeps it, its training prior is 0.
with open(os.path.join(LONG, "iris4.csv")) as f, open(os.path.join(LONG, "iris4b.csv"), "w") as o:
    kept = [line for line in f if not line.rstrip().endswith(",2")]
    o.write("".join(kept))
PRIORS4B = {q: sum(line.rstrip().endswith("," + q) for line in kept[1:]) / (len(kept) - 1) for q in "1234"}
IRIS4 = (f"libname lt '{LONG}';\nproc qjdb data=lt.iris4 catalog=work.i4cat; class q; var petal_length petal_width; "
         "target q; run;")
with open(os.path.join(LONG, "hostile.schema"), "w") as o:
    o.write('vek-schema 1\ntable label "" type ""\ncolumn "c" char 8 label "it\'s */ c; ]]> <&"\n'
            'column "x" num 8 label "x */ ; --> <!--"\ncolumn "y" num 8 label "y\'s ]]> */ ; <&> label"\n')
HOSTILE = (f"libname ht '{LONG}';\nproc qjdb data=ht.hostile catalog=work.hcat; class c; var x y; target y; run;")
CASES += [
    ("cumulative logit, descending, reference coding", DIAB,
     "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat noprint descending; class sex agegrp prog3 / param=ref ref=first;"
     " model prog3 = bmi sex agegrp bmi*sex;",
     "td.qjr_diab3", ["bmi", "sex", "agegrp", "prog3"], (), (), True),
    ("least squares, GLM coding", CREDIT_LS,
     "proc qjreg data=ex.credit qjdbcat=work.credls noprint; class job region / param=glm; model income = debt job region job*region;",
     "td.qjr_score_new", ["debt", "job", "region", "income"]),
    ("logit, orthogonal effect coding", CREDIT,
     "proc qjreg data=ex.credit qjdbcat=work.credcat noprint; class job region bad / param=ortheffect; model bad = age job region;",
     "ex.credit", ["age", "job", "region", "bad"]),
    ("logit, orthogonal reference coding, no intercept", CREDIT,
     "proc qjreg data=ex.credit qjdbcat=work.credcat noprint; class job region bad / param=orthref; model bad = job age / noint;",
     "ex.credit", ["age", "job", "bad"]),
    ("logit with decisions", CREDIT,
     "libname dd 'tests/cases/decdata';\nproc qjreg data=ex.credit qjdbcat=work.credcat noprint; class job bad; model bad = age debt job;"
     " decision decdata=dd.credit_revenue decvars=accept reject cost=5 0;",
     "td.qjr_score_new", ["age", "debt", "job", "bad"], (), (), True),
    ("generalised logit, long character target", LIRIS,
     "proc qjreg data=lt.liris qjdbcat=work.licat noprint; class species; model species = sepal_length sepal_width / link=mlogit;",
     "lt.liris", ["sepal_length", "sepal_width", "species"], ["select( _IY );"], ["_DRU["]),
    ("hostile levels", HOSTILE,
     "proc qjreg data=ht.hostile qjdbcat=work.hcat noprint; class c; model y = x c;",
     "ht.hostile", ["x", "c", "y"], ["'IT''S'", "label P_y = 'Predicted: y''s ]]> */ ; <&> label'"], [], True),
    ("cumulative logit, four levels", IRIS4,
     "proc qjreg data=lt.iris4 qjdbcat=work.i4cat noprint; class q; model q = petal_length petal_width;",
     "lt.iris4", ["petal_length", "petal_width", "q"], ["_P3 = 1.0 - _P2;", "_P2 = _P2 - _P1;"], [], True),
    ("cumulative logit, a target level without training rows", IRIS4,
     "proc qjreg data=lt.iris4b qjdbcat=work.i4cat noprint; class q; model q = petal_length petal_width;",
     "lt.iris4", ["petal_length", "petal_width", "q"], (), [], True, PRIORS4B),
    ("least squares with decisions", CREDIT_LS,
     "proc qjreg data=ex.credit qjdbcat=work.credls noprint; class job; model income = age debt job;"
     " decision decdata=td.qjr_income_dec decvars=invest save cost=10 0;",
     "ex.credit", ["age", "debt", "job", "income"],
     ["*** Interpolate and Choose Decision;", "*** Investment Cost for Chosen Decision;"], [], True),
    ("forward selection, inputs left out", CREDIT,
     "proc qjreg data=ex.credit qjdbcat=work.credcat noprint; class job region bad;"
     " model bad = age income debt job region / selection=forward slentry=0.01;",
     "ex.credit", ["age", "income", "debt", "job", "region", "bad"], (), (), True),
    ("a level without training rows", CREDIT,
     "proc qjreg data=td.qjr_score_nomgr qjdbcat=work.credcat noprint; class job bad; model bad = age debt job;",
     "ex.credit", ["age", "debt", "job", "bad"]),
]
# Under the sanitizers only the writers run (the generated text is compared in the plain build).
translate = "--writers-only" not in sys.argv[3:]
only = [a for a in sys.argv[3:] if not a.startswith("--")]
run_cases([c for c in CASES if not only or only[0] in c[0]], translate)

# An effect of six class inputs: its messages, a failed step and no code file, for the score code
# and for the PMML.
with tempfile.TemporaryDirectory() as tmp:
    with open(os.path.join(tmp, "six.csv"), "w") as f:
        f.write("a,b,c,d,e,g,y\n")
        for i in range(16):
            f.write(",".join("xy"[(i >> k) & 1] for k in range(6)) + f",{i % 5 + 0.5 * i}\n")
    for kind in ("", " pmml"):
        code = os.path.join(tmp, "code.xml" if kind else "code.sas")
        rc, log = vek(f"libname t '{tmp}';\nproc qjdb data=t.six catalog=work.sixcat; class a b c d e g; var y; target y; run;\n"
                      "proc qjreg data=t.six qjdbcat=work.sixcat noprint; class a b c d e g; model y = a*b*c*d*e*g;\n"
                      f"  code file='{code}'{kind};\nrun;\n")
        what = f"six class inputs{kind}"
        check(rc != 0 and "ended with status 1012" in log, f"{what}: the step fails with 1012: " + log[-800:])
        check("ERROR: The effect a*b*c*d*e*g has more than 5 class variables; no score code can be written for it.\n"
              "ERROR: The CODE statement could not write its score code." in log, f"{what}: the messages: " + log[-800:])
        check(not os.path.exists(code), f"{what}: no code file is left")

# An unwritable FILE=: the step fails with the writer's message, for the code and for the PMML.
with tempfile.TemporaryDirectory() as tmp:
    for kind in ("", " pmml"):
        rc, log = vek("libname ex 'examples/data';\n" + CREDIT_LS + "\n"
                      "proc qjreg data=ex.credit qjdbcat=work.credls noprint; model income = age;\n"
                      f"  code file='{tmp}/nodir/code.out'{kind};\nrun;\n")
        check(rc != 0 and "ERROR: The CODE statement could not open its output; nothing is written." in log,
              f"an unwritable FILE={kind} fails the step: " + log[-800:])
        check(not os.path.exists(os.path.join(tmp, "nodir")), f"an unwritable FILE={kind}: nothing is created")

shutil.rmtree(LONG, ignore_errors=True)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
