#!/usr/bin/env python3
"""End-to-end runs of PROC MOCODE: the C it writes is compiled with the run time and scores rows
that an independent Python reading of the same score code also scores; failures leave no output."""
import math, os, subprocess, sys, tempfile, xml.dom.minidom

VEK, SRC = sys.argv[1], sys.argv[2]
RT = os.path.join(SRC, "mocod", "runtime")
DATA = os.path.join(SRC, "mocod", "testdata")
failures = []

def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)

def run(tmp, code_file, options="ccode xmlfile", extra="", invars="AGE Age <years>\nCOLOR Colour & shade\nX\n"):
    if invars is not None:
        open(os.path.join(tmp, "invars.txt"), "w").write(invars)
    prog = ""
    if invars is not None:
        prog += f"filename invars '{tmp}/invars.txt';\n"
    prog += f"filename inscore '{code_file}';\nfilename cscore '{tmp}/score.c';\n"
    prog += f"filename csfmt '{tmp}/fmt.txt';\nfilename csxml '{tmp}/score.xml';\n{extra}proc mocode {options};\nrun;\n"
    p = subprocess.run([VEK], input=prog, capture_output=True, text=True)
    return p.returncode, p.stderr

ROWS = [(45, "  red", 1.5), (25, "blue", -2.0), (None, "Green", 0.3), (60, "BLUE", None), (33, "pink", 0.0),
        (70, "", 2.5), (18, "RED", 1.0)]

def tree_ref(age, color, x):
    fmt = color[:8].lstrip().upper()
    warn, p_bad1 = "    ", None
    if age is None:
        warn, p_bad1 = "M   ", 0.5
    elif age < 30:
        p_bad1 = 0.2
    else:
        p_bad1 = {"RED": 0.9, "BLUE": 0.7}.get(fmt, 0.1)
    node = 1.0 if fmt in ("RED", "GREEN") else 2.0
    eta = None if x is None else 0.5 + 0.1 * x ** 2
    p = None if eta is None else 1 / (1 + math.exp(-eta))
    return {"ETA": eta, "NODE": node, "P": p, "P_BAD1": p_bad1, "_WARN_": warn, "MYSCORE": 2 * p_bad1}

def reg_ref(age, color, x):
    beta = [0.25, -1.5, 2.0]
    # A missing X is below 1; AGE / X is missing when either is missing or X is 0; an array
    # without initial values starts missing.
    extra = {"LOWX": 1.0 if x is None or x < 1 else 0.0,
             "RATIO": None if age is None or x is None or x == 0 else age / x, "FRESH": 1.0}
    if age is None or x is None:
        return {"P_Y": None, "_WARN_": "M   ", **extra}
    xb = beta[0] + beta[1] * math.log(age) + beta[2] * x
    return {"P_Y": 1 / (1 + math.exp(-xb)), "_WARN_": "    ", **extra}

def driver(inputs, outputs, parmlist):
    """A C main that reads rows of AGE,COLOR,X and prints every output of score()."""
    lines = ['#include <stdio.h>', '#include <stdlib.h>', '#include <string.h>', '#include <math.h>',
             '#include "cscore.h"', '#include "csparm.h"']
    if parmlist:
        lines.append("void score(" + ", ".join(parmlist) + ");")
    else:
        lines.append("void score(PARM *indata, PARM *outdata);")
    lines += ['static double num(const char *s) { return *s ? atof(s) : MISSING; }',
              'int main(void) {', '  char line[256];', '  while (fgets(line, sizeof line, stdin)) {',
              '    line[strcspn(line, "\\n")] = 0;', '    char *f[3]; char *q = line;',
              '    for (int i = 0; i < 3; ++i) { f[i] = q; q = strchr(q, \'|\'); if (q) *q++ = 0; else q = line + strlen(line); }',
              '    double AGE = num(f[0]), X = num(f[2]); char COLOR[33]; strncpyn(COLOR, 32, f[1]);']
    for name, is_char in outputs:
        lines.append(f'    char o_{name}[33] = "";' if is_char else f'    double d_{name} = MISSING;')
    if parmlist:
        args = []
        for decl in parmlist:
            nm = decl.split()[-1].lstrip("*").split("[")[0][2:]
            if nm in ("AGE", "X"):
                args.append(nm)
            elif nm == "COLOR":
                args.append("COLOR")
            elif "char" in decl:
                args.append(f"o_{nm}")
            else:
                args.append(f"&d_{nm}")
        lines.append("    score(" + ", ".join(args) + ");")
    else:
        lines.append(f"    PARM in[{len(inputs)}], out[{max(1, len(outputs))}];")
        for k, (name, is_char) in enumerate(inputs):
            lines.append(f"    in[{k}].data.{'str = COLOR' if is_char else 'fnum = ' + name};")
        for k, (name, is_char) in enumerate(outputs):
            lines.append(f"    out[{k}].data.{'str = o_' + name if is_char else 'fnum = MISSING'};")
        lines.append("    score(in, out);")
        for k, (name, is_char) in enumerate(outputs):
            if not is_char:
                lines.append(f"    d_{name} = out[{k}].data.fnum;")
    for name, is_char in outputs:
        if is_char:
            lines.append(f'    printf("{name}=%s|", o_{name});')
        else:
            lines.append(f'    if (isnan(d_{name})) printf("{name}=.|"); else printf("{name}=%.17g|", d_{name});')
    lines += ['    printf("\\n");', '  }', '  return 0;', '}']
    return "\n".join(lines) + "\n"

def vectors(c_text):
    ins, outs = [], []
    for l in c_text.splitlines():
        if l.startswith("#define cs"):
            parts = l.split()
            nm, where = parts[1][2:], parts[2]
            (ins if where.startswith("indata") else outs).append((nm, where.endswith(".str")))
    return ins, outs

def params(c_text):
    body = c_text.split("QVDKeyWords void score (", 1)[1].split(")", 1)[0]
    # Parameters end at the close of the list: rejoin continued lines.
    return [p.strip() for p in body.replace("\\\n", "").split(",") if p.strip()]

def compile_and_score(tmp, ref, parmlist=False):
    c = open(os.path.join(tmp, "score.c")).read()
    ins, outs = vectors(c)
    outs_all = outs
    plist = None
    if parmlist:
        plist = params(c)
        outs_all = [(d.split()[-1].lstrip("*").split("[")[0][2:], "char" in d) for d in plist
                    if d.split()[-1].lstrip("*").split("[")[0][2:] not in ("AGE", "X", "COLOR")]
    open(os.path.join(tmp, "main.c"), "w").write(driver(ins, outs_all, plist))
    exe = os.path.join(tmp, "score")
    cc = subprocess.run(["gcc", "-std=c99", "-Wall", "-Werror", "-I", RT, "-o", exe, os.path.join(tmp, "score.c"),
                         os.path.join(tmp, "main.c"), os.path.join(RT, "cscore.c"), "-lm"], capture_output=True, text=True)
    check(cc.returncode == 0, "the C compiles: " + cc.stderr[:2000])
    if cc.returncode != 0:
        return
    score_rows([exe], ref, "C")

def score_rows(command, ref, what):
    """Runs a scorer over ROWS and compares each output with the reference (integers exact,
    doubles to 1e-12 relative, texts exact)."""
    rows = "".join(f"{'' if a is None else a}|{c_}|{'' if x is None else x}\n" for a, c_, x in ROWS)
    out = subprocess.run(command, input=rows, capture_output=True, text=True).stdout.splitlines()
    check(len(out) == len(ROWS), f"{what}: one output line per row")
    for (a, c_, x), line in zip(ROWS, out):
        got = dict(f.split("=", 1) for f in line.split("|") if f)
        for name, want in ref(a, c_, x).items():
            g = got.get(name)
            if isinstance(want, str):
                check(g == want, f"{what} {name} of {(a, c_, x)}: {g!r} against {want!r}")
            elif want is None:
                check(g == ".", f"{what} {name} of {(a, c_, x)} missing: {g!r}")
            else:
                ok = g not in (None, ".") and (float(g) == want if float(want).is_integer() else
                                                abs(float(g) - want) <= 1e-12 * abs(want))
                check(ok, f"{what} {name} of {(a, c_, x)}: {g} against {want!r}")

def no_outputs(tmp):
    return not any(os.path.exists(os.path.join(tmp, f)) for f in ("score.c", "fmt.txt", "score.xml"))

# Translations that compile and score as the reference does, with and without PARMLIST.
for code, ref in (("tree_score.sas", tree_ref), ("regression_score.sas", reg_ref)):
    for opts, pl in (("ccode xmlfile", False), ("ccode parmlist xml xmlopt1 cbtable", True)):
        for extra in ("", "options linesize=64;\n"):
            with tempfile.TemporaryDirectory() as tmp:
                rc, log = run(tmp, os.path.join(DATA, code), opts, extra)
                check(rc == 0, f"{code} {opts} runs: {log[-800:]}")
                if rc == 0:
                    compile_and_score(tmp, ref, pl)
                    if not pl:
                        dom = xml.dom.minidom.parse(os.path.join(tmp, "score.xml"))
                        names = [n.firstChild.data.strip() for n in dom.getElementsByTagName("Origin")]
                        want_in = ["AGE", "COLOR", "X"] if code.startswith("tree") else ["AGE", "X"]
                        check(names[:len(want_in)] == want_in, f"descriptor inputs {names}")

# Faults: a clear message, a non-zero exit and no output.
CASES = [
    ("syntax", "X2 = 1 +;\n", None, "line 1, column 9"),
    ("function", "Y = FOO(X);\n", None, "FOO"),
    ("unlisted", "Y = Z + 1;\n", None, "Z is read"),
    ("call", "CALL SYMPUT('A', X);\n", None, "CALL SYMPUT"),
    ("noinvars", "Y = X;\n", "none", "input variable names"),
    ("substr in a condition", "LENGTH S $ 4;\nS = 'abcd';\nIF SUBSTR(S, 1, 2) = 'ab' THEN Y = X;\n", None,
     "SUBSTR outside an assignment"),
    ("array put", "ARRAY AR{2} $ 5;\nAR{1} = PUT(X, 8.2);\n", None, "PUT into an element of a character array"),
    ("prefix", "Y = X;\n", "prefix", "QX_CPREFIX"),
    ("unwritable", "Y = X;\n", "unwritable", "CSCORE"),
]
for name, code, special, needle in CASES:
    with tempfile.TemporaryDirectory() as tmp:
        f = os.path.join(tmp, "code.sas")
        open(f, "w").write(code)
        extra = "%let QX_CPREFIX=9a;\n" if special == "prefix" else ""
        if special == "unwritable":
            extra = f"filename cscore '{tmp}/nodir/score.c';\n"
        rc, log = run(tmp, f, "ccode xmlfile", extra, None if special == "none" else "X\nAGE\nCOLOR\n")
        if special == "unwritable":
            rc2 = rc
        check(rc != 0, f"{name}: non-zero exit")
        check(needle in log, f"{name}: message holds {needle!r}: {log[-600:]}")
        check(no_outputs(tmp), f"{name}: no output left")

# Quotes, backslashes and comment ends in comments, literals and labels keep the C and XML sound.
with tempfile.TemporaryDirectory() as tmp:
    f = os.path.join(tmp, "code.sas")
    open(f, "w").write("* a */ comment with \\ and <& and ]]>;\nLENGTH S $12;\n"
                       "LABEL S = 'it''s */ <&> ]]>';\nS = 'a\"b\\c */';\n/* block <& */ Y = X;\n"
                       "IF S = 'it''s' THEN Y = 1;\n")
    rc, log = run(tmp, f, "ccode xml xmlfile", "", "X\n")
    check(rc == 0, "escapes: run " + log[-500:])
    if rc == 0:
        c = open(os.path.join(tmp, "score.c")).read()
        check('"a\\"b\\\\c */"' in c, "literal kept as a C string")
        check('"it\'s"' in c, "a doubled quote is one quote")
        xml.dom.minidom.parse(os.path.join(tmp, "score.xml"))
        d = xml.dom.minidom.parse(os.path.join(tmp, "score.xml"))
        labels = [n.data for n in d.getElementsByTagName("Description")[0].childNodes if n.nodeType == n.CDATA_SECTION_NODE]
        check("".join(labels) == "it's */ <&> ]]>", f"label kept through CDATA: {labels}")
        cc = subprocess.run(["gcc", "-std=c99", "-Wall", "-Werror", "-I", RT, "-c", "-o", os.path.join(tmp, "s.o"),
                             os.path.join(tmp, "score.c")], capture_output=True, text=True)
        check(cc.returncode == 0, "escapes compile: " + cc.stderr[:1500])

# The DB2 functions: one for each output of a scoring name, compiled against stand-in DB2 headers.
DB2_HEADERS = {
    "sqludf.h": "typedef char SQLUDF_VARCHAR;\ntypedef double SQLUDF_DOUBLE;\ntypedef short SQLUDF_NULLIND;\n"
                "#define SQL_API_FN\n#define SQLUDF_TRAIL_ARGS_ALL char *sqlstate, char *fname, char *specname, "
                "char *msgtext, void *scratch, int *calltype, void *dbinfo\n",
    "sqlca.h": "", "sqlda.h": ""}
for code, want in (("tree_score.sas", ["udf_P_BAD1", "udf__WARN_"]), ("regression_score.sas", ["udf_P_Y", "udf__WARN_"])):
    with tempfile.TemporaryDirectory() as tmp:
        for name, text in DB2_HEADERS.items():
            open(os.path.join(tmp, name), "w").write(text)
        rc, log = run(tmp, os.path.join(DATA, code), "ccode", f"filename db2udfc '{tmp}/udf.c';\n%let QX_CDB2UDF=Y;\n")
        check(rc == 0, f"DB2 {code}: run {log[-500:]}")
        if rc == 0:
            udf = open(os.path.join(tmp, "udf.c")).read()
            funcs = sorted(l.split()[2].split("(")[0] for l in udf.splitlines() if l.startswith("void SQL_API_FN"))
            check(funcs == sorted(want), f"DB2 functions {funcs}")
            cc = subprocess.run(["gcc", "-std=c99", "-Wall", "-Werror", "-fsyntax-only", "-I", tmp, "-I", RT,
                                 os.path.join(tmp, "udf.c")], capture_output=True, text=True)
            check(cc.returncode == 0, "DB2 source compiles: " + cc.stderr[:1500])
    with tempfile.TemporaryDirectory() as tmp:
        rc, log = run(tmp, os.path.join(DATA, code), "ccode", "%let QX_CDB2UDF=1;\n")
        check(rc != 0 and "UDF" in log and no_outputs(tmp), f"DB2 without DB2UDFC: {rc} {log[-300:]}")

# The Java path: Score.java, DS.java from the Java code image and the run time compile with javac,
# and a driver scores the same rows as the C does.
JAVA_RT = os.path.join(RT, "java")
JAVA_DRIVER = """import java.util.*;
public class Main {
  public static void main(String[] a) throws Exception {
    Scanner in = new Scanner(System.in);
    String[] names = a;
    while (in.hasNextLine()) {
      String[] f = in.nextLine().split("[|]", -1);
      Map<String, Object> m = new HashMap<>();
      if (!f[0].isEmpty()) m.put("AGE", Double.valueOf(f[0]));
      m.put("COLOR", f[1]);
      if (!f[2].isEmpty()) m.put("X", Double.valueOf(f[2]));
      Map<?, ?> out = new score.tree.Score().score(m);
      StringBuilder b = new StringBuilder();
      for (String n : names) {
        Object v = out.get(n);
        String t = v instanceof Double ? (((Double) v).isNaN() ? "." : v.toString()) : String.valueOf(v);
        b.append(n).append("=").append(t).append("|");
      }
      System.out.println(b);
    }
  }
}
"""

def java_run(tmp, code, options, extra=""):
    os.makedirs(os.path.join(tmp, "src"), exist_ok=True)
    open(os.path.join(tmp, "invars.txt"), "w").write("AGE Age <years>\nCOLOR Colour & shade\nX\n")
    prog = (f"filename invars '{tmp}/invars.txt';\nfilename inscore '{code}';\nfilename rundle '{tmp}/src/Score.java';\n"
            f"filename jclasxml '{tmp}/score.xml';\nfilename jsfmt '{tmp}/fmt.txt';\n{extra}proc mocode {options};\nrun;\n")
    p = subprocess.run([VEK], input=prog, capture_output=True, text=True)
    return p.returncode, p.stderr

def java_outputs(tmp):
    return [f for f in ("src/Score.java", "src/DS.java", "score.xml", "fmt.txt") if os.path.exists(os.path.join(tmp, f))]

for code, ref in (("tree_score.sas", tree_ref), ("regression_score.sas", reg_ref)):
    with tempfile.TemporaryDirectory() as tmp:
        rc, log = java_run(tmp, os.path.join(DATA, code), "jcode package=score.tree xmlfile")
        check(rc == 0, f"Java {code}: run {log[-800:]}")
        if rc != 0:
            continue
        open(os.path.join(tmp, "Main.java"), "w").write(JAVA_DRIVER)
        srcs = [os.path.join(tmp, "src", f) for f in ("Score.java", "DS.java")] + [os.path.join(tmp, "Main.java")]
        for root, _, files in os.walk(JAVA_RT):
            srcs += [os.path.join(root, f) for f in files if f.endswith(".java")]
        jc = subprocess.run(["javac", "-nowarn", "-d", os.path.join(tmp, "classes")] + srcs, capture_output=True, text=True)
        check(jc.returncode == 0, f"Java {code} compiles: {jc.stderr[:2000]}")
        if jc.returncode != 0:
            continue
        names = list(ref(1.0, "a", 1.0).keys())
        score_rows(["java", "-cp", os.path.join(tmp, "classes"), "Main"] + names, ref, "Java")
        d = xml.dom.minidom.parse(os.path.join(tmp, "score.xml"))
        check([n.firstChild.data.strip() for n in d.getElementsByTagName("Class")[0].getElementsByTagName("Name")][:1]
              == ["score.tree.Score"], "Java descriptor names the class")
        check(len(d.getElementsByTagName("Input")) == 1, "Java descriptor holds the model part")

# Without XML or XMLFILE no descriptor; the hostile strings compile; faults leave nothing behind.
with tempfile.TemporaryDirectory() as tmp:
    f = os.path.join(tmp, "code.sas")
    open(f, "w").write("* a */ comment with \\ and <& and ]]>;\nLENGTH S $12;\nLABEL S = 'it''s */ <&> ]]>';\n"
                       "S = 'a\"b\\c */ \\u000a';\n/* block <& */ Y = X;\nIF S = 'it''s' THEN Y = 1;\n")
    open(os.path.join(tmp, "invars.txt"), "w").write("X\n")
    os.makedirs(os.path.join(tmp, "src"))
    prog = (f"filename invars '{tmp}/invars.txt';\nfilename inscore '{f}';\nfilename rundle '{tmp}/src/Score.java';\n"
            "proc mocode jcode;\nrun;\n")
    p = subprocess.run([VEK], input=prog, capture_output=True, text=True)
    check(p.returncode == 0, "Java escapes: run " + p.stderr[-500:])
    if p.returncode == 0:
        check(sorted(os.listdir(os.path.join(tmp, "src"))) == ["DS.java", "Score.java"], "no descriptor without XML")
        ds = open(os.path.join(tmp, "src", "DS.java")).read()
        check('"a\\"b\\\\c */ \\\\u000a"' in ds, "Java literal escaped: " + ds[-400:])
        srcs = [os.path.join(tmp, "src", x) for x in ("Score.java", "DS.java")]
        for root, _, files in os.walk(JAVA_RT):
            srcs += [os.path.join(root, x) for x in files if x.endswith(".java")]
        jc = subprocess.run(["javac", "-nowarn", "-d", os.path.join(tmp, "classes")] + srcs, capture_output=True, text=True)
        check(jc.returncode == 0, "Java escapes compile: " + jc.stderr[:1500])

for name, code, env, needle in (
        ("goto", "Y = X;\nGOTO L1;\nL1: Z = 1;\n", {}, "GOTO"),
        ("no image", "Y = X;\n", {"VEK_MODULE_DIR": "/nonexistent"}, "vekpdtj")):
    with tempfile.TemporaryDirectory() as tmp:
        f = os.path.join(tmp, "code.sas")
        open(f, "w").write(code)
        saved = dict(os.environ)
        if env:
            # A module folder holding the translator but not the Java code image.
            mods = os.path.join(tmp, "modules")
            os.makedirs(mods)
            os.symlink(os.path.join(os.environ["VEK_MODULE_DIR"], "libvekmocod.so"), os.path.join(mods, "libvekmocod.so"))
            env = {"VEK_MODULE_DIR": mods}
        os.environ.update(env)
        try:
            rc, log = java_run(tmp, f, "jcode package=score.tree xml")
        finally:
            os.environ.clear()
            os.environ.update(saved)
        check(rc != 0 and needle in log, f"Java {name}: {rc} {log[-400:]}")
        check(java_outputs(tmp) == [], f"Java {name}: no output left {java_outputs(tmp)}")

# Character variables hold their LENGTH, blank-padded: a write past the current end of the text
# lands where the padded value has it, and every write stays within the variable's length, the
# elements of character arrays included.
# Each value compares with trailing blanks ignored; the expected values are worked by hand.
FIXED_CODE = """LENGTH S $ 8;
S = 'ab';
SUBSTR(S, 5, 2) = 'zz';
LENGTH U $ 6;
U = 'xy';
SUBSTR(U, 5) = 'pqrs';
LENGTH V $ 4;
V = 'abcd';
SUBSTR(V, 3, 5) = 'XYZ';
SUBSTR(V, 6, 1) = 'Q';
LENGTH W $ 5;
SUBSTR(W, 2, 3) = 'k';
LENGTH K $ 4;
K = QJNORM(COLOR);
LENGTH T $ 3;
T = SUBSTR(COLOR, 2, 3);
LENGTH R $ 2;
R = SUBSTR(COLOR, 3);
LENGTH M $ 4;
%QJNORMCP(COLOR, M);
SUBSTR(COLOR, 7, 2) = 'zz';
LENGTH C2 $ 10;
C2 = COLOR;
LENGTH P $ 10;
P = PUT(X, 8.2);
LENGTH Q $ 3;
Q = PUT(X, 4.1);
ARRAY AR{2} $ 5;
ARRAY B{2,3} $ 4;
I = 2;
AR{1} = 'hello world';
AR{I} = COLOR;
B{1, I} = AR{2};
LENGTH E1 $ 8;
E1 = AR{1};
LENGTH E2 $ 8;
E2 = AR{2};
LENGTH E3 $ 8;
E3 = B{1, 2};
Y = X;
Z = AGE;
"""

def fixed_ref(age, color, x):
    norm = color.lstrip(" ").upper()[:32]
    put = lambda w, d: (" " * (w - 1) + ".") if x is None else f"{x:{w}.{d}f}"
    return {"S": "ab  zz", "U": "xy  pq", "V": "abXY", "W": " k", "K": norm[:4], "T": color[1:4], "R": color[2:4], "M": norm[:4],
            "C2": (color + " " * 6)[:6] + "zz", "P": put(8, 2),
            "Q": put(4, 1)[:3], "E1": "hello", "E2": color[:5], "E3": color[:4], "Y": x}

def fixed_rows(command, what):
    rows = "".join(f"{'' if a is None else a}|{c_}|{'' if x is None else x}\n" for a, c_, x in ROWS)
    p = subprocess.run(command, input=rows, capture_output=True, text=True)
    out = p.stdout.splitlines()
    check(len(out) == len(ROWS), f"{what}: one output line per row {p.stderr[-500:]}")
    for (a, c_, x), line in zip(ROWS, out):
        got = dict(f.split("=", 1) for f in line.split("|") if f)
        for name, want in fixed_ref(a, c_, x).items():
            g = got.get(name)
            if name == "Y":
                check(g == "." if want is None else g is not None and float(g) == want, f"{what} Y of {x}: {g}")
            else:
                check(g is not None and g.rstrip(" ") == want.rstrip(" "), f"{what} {name} of {c_!r}: {g!r} against {want!r}")

with tempfile.TemporaryDirectory() as tmp:
    f = os.path.join(tmp, "code.sas")
    open(f, "w").write(FIXED_CODE)
    rc, log = run(tmp, f, "ccode")
    check(rc == 0, "fixed lengths, C: run " + log[-500:])
    if rc == 0:
        c = open(os.path.join(tmp, "score.c")).read()
        ins, outs = vectors(c)
        open(os.path.join(tmp, "main.c"), "w").write(driver(ins, outs, None))
        exe = os.path.join(tmp, "score")
        cc = subprocess.run(["gcc", "-std=c99", "-Wall", "-Werror", "-fsanitize=address,undefined", "-I", RT, "-o", exe,
                             os.path.join(tmp, "score.c"), os.path.join(tmp, "main.c"), os.path.join(RT, "cscore.c"), "-lm"],
                            capture_output=True, text=True)
        check(cc.returncode == 0, "fixed lengths, C compiles: " + cc.stderr[:2000])
        if cc.returncode == 0:
            fixed_rows([exe], "fixed lengths, C")

with tempfile.TemporaryDirectory() as tmp:
    f = os.path.join(tmp, "code.sas")
    open(f, "w").write(FIXED_CODE)
    rc, log = java_run(tmp, f, "jcode package=score.tree")
    check(rc == 0, "fixed lengths, Java: run " + log[-500:])
    if rc == 0:
        open(os.path.join(tmp, "Main.java"), "w").write(JAVA_DRIVER)
        srcs = [os.path.join(tmp, "src", x) for x in ("Score.java", "DS.java")] + [os.path.join(tmp, "Main.java")]
        for root, _, files in os.walk(JAVA_RT):
            srcs += [os.path.join(root, x) for x in files if x.endswith(".java")]
        jc = subprocess.run(["javac", "-nowarn", "-d", os.path.join(tmp, "classes")] + srcs, capture_output=True, text=True)
        check(jc.returncode == 0, "fixed lengths, Java compiles: " + jc.stderr[:2000])
        if jc.returncode == 0:
            names = [n for n in fixed_ref(1, "a", 1.0)]
            fixed_rows(["java", "-cp", os.path.join(tmp, "classes"), "Main"] + names, "fixed lengths, Java")

# The INVARS list: a name ends at the first blank, so a tab belongs to the name (or to the
# description after it) and a record that begins with a blank names no variable; a record longer than 32767 characters stops the run naming its line,
# one of exactly 32767 is read whole.
for name, invars, ok, needle in (
        ("tab in the name", "X\nAGE\tAge in years\nCOLOR\n", False, "AGE is read"),
        ("blank first", "X\n AGE Age in years\nCOLOR\n", False, "AGE is read"),
        ("tab in the description", "X first\tsecond\nAGE\nCOLOR\n", True, None),
        ("longest record", "X " + "d" * 32765 + "\nAGE\nCOLOR\n", True, None),
        ("overlong record", "X\nAGE " + "d" * 32764 + "\nCOLOR\n", False, "line 2 of the input variable names file"),
        ("empty records", "\nX\n\nAGE\nCOLOR\n", True, None),
        ("markup in the description", "X Tom & Jerry <b> ]]> x\nAGE\nCOLOR\n", True, None)):
    with tempfile.TemporaryDirectory() as tmp:
        f = os.path.join(tmp, "code.sas")
        open(f, "w").write("Y = X + AGE;\nLENGTH C $ 4;\nC = COLOR;\n")
        rc, log = run(tmp, f, "ccode xmlfile", "", invars)
        if ok:
            check(rc == 0, f"INVARS {name}: run {log[-500:]}")
            if rc == 0:
                d = xml.dom.minidom.parse(os.path.join(tmp, "score.xml"))
                texts = {}
                for v in d.getElementsByTagName("Variable"):
                    nm = v.getElementsByTagName("Name")[0].firstChild.data.strip()
                    ds = v.getElementsByTagName("Description")
                    texts[nm] = "".join(n.data for n in ds[0].childNodes if n.nodeType == n.CDATA_SECTION_NODE) if ds else None
                want = {"tab in the description": "first\tsecond", "longest record": "d" * 32765,
                        "markup in the description": "Tom & Jerry <b> ]]> x"}.get(name)
                check(texts.get("X") == want, f"INVARS {name}: description of X {str(texts.get('X'))[:60]!r}")
        else:
            check(rc != 0 and needle in log, f"INVARS {name}: {rc} {log[-400:]}")
            check(no_outputs(tmp), f"INVARS {name}: no output left")

# Hostile input: names after TARGET:, comment ends split by a vertical tab, control bytes and
# non-ASCII bytes in literals.  The C compiles, the descriptor is well-formed and lists only the
# names, and no text of a comment becomes code.
with tempfile.TemporaryDirectory() as tmp:
    f = os.path.join(tmp, "code.sas")
    open(f, "wb").write(b"* TARGET: X*/PWN(){}/*Z;\n/* TARGET: A<EVIL/> */\n* TARGET: ]]>&;\n* TARGET: Y;\n"
                        b"* c *\x0b/ int PWN2; /* d *\x0b/ e;\n/* f \x01\x0b g */ Y\x0b= X;\n"
                        b"* a lone * inside;\nLENGTH S $ 12;\nS = 'a\rb\nc\x01';\nLABEL S = 'a /* b \x01 \xff */ c';\n")
    rc, log = run(tmp, f, "ccode xml xmlfile xmlopt1", "", "X\n")
    check(rc == 0, "hostile comments: run " + log[-500:])
    if rc == 0:
        c = open(os.path.join(tmp, "score.c"), "rb").read().decode("latin-1")
        d = xml.dom.minidom.parse(os.path.join(tmp, "score.xml"))
        targets = [n.getElementsByTagName("Name")[0].firstChild.data.strip()
                   for n in d.getElementsByTagName("TargetList")[0].getElementsByTagName("Variable")]
        check(targets == ["Y"], f"only names are targets: {targets}")
        check('"a\\015b\\nc\\001"' in c, "control bytes of a literal as escapes: " + c[-300:])
        cc = subprocess.run(["gcc", "-std=c99", "-Wall", "-Werror", "-I", RT, "-c", "-o", os.path.join(tmp, "s.o"),
                             os.path.join(tmp, "score.c")], capture_output=True, text=True)
        check(cc.returncode == 0, "hostile comments compile: " + cc.stderr[:1500])
        nm = subprocess.run(["nm", os.path.join(tmp, "s.o")], capture_output=True, text=True).stdout
        check("PWN" not in nm.upper(), "no function or variable from a comment: " + nm)

# ABS is the absolute value of a double; a literal compares equal to the same bytes of input in C
# and in Java (UTF-8, a character beyond U+FFFF too); literals with line ends compile in both.
LIT_CODE = ("Y = ABS(X);\nW = AGE /* a block comment inside a statement */ + 1;\nIF COLOR = 'caf\u00e9' THEN Z = 1; ELSE IF COLOR = '\U0001F600x' THEN Z = 2; ELSE Z = 0;\n"
            "IF COLOR = 'a\rb\nc' THEN Z = 3;\n")
LIT_ROWS = [(1, "caf\u00e9", -2.5), (2, "\U0001F600x", 1.25), (3, "cafe", -0.5)]
def lit_check(command, what):
    rows = "".join(f"{a}|{c_}|{x}\n" for a, c_, x in LIT_ROWS)
    out = subprocess.run(command, input=rows, capture_output=True, text=True).stdout.splitlines()
    check(len(out) == len(LIT_ROWS), f"{what}: one output line per row")
    for (a, c_, x), line in zip(LIT_ROWS, out):
        got = dict(v.split("=", 1) for v in line.split("|") if v)
        check(got.get("Y") not in (None, ".") and float(got["Y"]) == abs(x), f"{what} ABS({x}): {got.get('Y')}")
        check(got.get("Z") not in (None, ".") and float(got["Z"]) == {1: 1, 2: 2, 3: 0}[a], f"{what} {c_!r}: {got.get('Z')}")
with tempfile.TemporaryDirectory() as tmp:
    f = os.path.join(tmp, "code.sas")
    open(f, "w", encoding="utf-8", newline="").write(LIT_CODE)
    rc, log = run(tmp, f, "ccode", "", "X\nAGE\nCOLOR\n")
    check(rc == 0, "literals, C: run " + log[-500:])
    if rc == 0:
        c = open(os.path.join(tmp, "score.c"), encoding="latin-1").read()
        ins, outs = vectors(c)
        open(os.path.join(tmp, "main.c"), "w").write(driver(ins, outs, None))
        exe = os.path.join(tmp, "score")
        cc = subprocess.run(["gcc", "-std=c99", "-Wall", "-Werror", "-I", RT, "-o", exe, os.path.join(tmp, "score.c"),
                             os.path.join(tmp, "main.c"), os.path.join(RT, "cscore.c"), "-lm"], capture_output=True, text=True)
        check(cc.returncode == 0, "literals, C compiles: " + cc.stderr[:1500])
        if cc.returncode == 0:
            lit_check([exe], "literals, C")
with tempfile.TemporaryDirectory() as tmp:
    f = os.path.join(tmp, "code.sas")
    open(f, "w", encoding="utf-8", newline="").write(LIT_CODE)
    rc, log = java_run(tmp, f, "jcode package=score.tree")
    check(rc == 0, "literals, Java: run " + log[-500:])
    if rc == 0:
        open(os.path.join(tmp, "Main.java"), "w").write(JAVA_DRIVER)
        srcs = [os.path.join(tmp, "src", x) for x in ("Score.java", "DS.java")] + [os.path.join(tmp, "Main.java")]
        for root, _, files in os.walk(JAVA_RT):
            srcs += [os.path.join(root, x) for x in files if x.endswith(".java")]
        jc = subprocess.run(["javac", "-nowarn", "-encoding", "UTF-8", "-d", os.path.join(tmp, "classes")] + srcs,
                            capture_output=True, text=True)
        check(jc.returncode == 0, "literals, Java compiles: " + jc.stderr[:1500])
        if jc.returncode == 0:
            lit_check(["java", "-Dfile.encoding=UTF-8", "-cp", os.path.join(tmp, "classes"), "Main", "Y", "Z"], "literals, Java")

# Code that would give C or Java that cannot compile, or that the parser cannot follow, is refused
# with a message naming the cause, and leaves no output.
LONG = "A" * 33
for name, code, opts, invars, needle in (
        ("negative dimension", "ARRAY A[-5];\nY = X;\n", "ccode", "X\n", "array dimension"),
        ("zero dimension", "ARRAY A{0} _TEMPORARY_;\nY = X;\n", "ccode", "X\n", "array dimension"),
        ("fractional dimension", "ARRAY A{2.5};\nY = X;\n", "ccode", "X\n", "array dimension"),
        ("long name", f"{LONG} = X;\n{LONG[:32]}B = 1;\n", "ccode", "X\n", "longer than 32 characters"),
        ("long INVARS name", "Y = X;\n", "ccode", f"X\n{LONG}\n", "line 2 of the input variable names file"),
        ("macro name", "NULL = X;\n", "ccode novarprefix", "X\n", "NULL"),
        ("prefix makes a macro", "NORMIP = X;\n", "ccode varprefix=QJ", "X\n", "QJNORMIP"),
        ("math constant", "M_PI = X;\n", "ccode novarprefix", "X\n", "M_PI"),
        ("label", "MISSING: Y = X;\n", "ccode", "X\n", "label MISSING"),
        ("deep parentheses", "Y = " + "(" * 300000 + "X" + ")" * 300000 + ";\n", "ccode", "X\n", "nested too deeply"),
        ("deep calls", "Y = " + "ABS(" * 300000 + "X" + ")" * 300000 + ";\n", "ccode", "X\n", "nested too deeply"),
        ("deep IF", "IF X THEN " * 300000 + "Y = X;\n", "ccode", "X\n", "nested too deeply"),
        ("long year", "Y = '01jan99999999999999'd + X;\n", "ccode", "X\n", "not a date"),
        ("ELSE without IF", "Y = X;\nELSE Y = 1;\n", "ccode", "X\n", "ELSE must follow IF"),
        ("open DO", "IF X THEN DO;\nY = X;\n", "ccode", "X\n", "not closed by END"),
        ("END without DO", "Y = X;\nEND;\n", "ccode", "X\n", "END has no DO"),
        ("no array", "Y = B{2} + X;\n", "ccode parmlist", "X\n", "B has subscripts but no ARRAY"),
        ("no array target", "B{2} = X;\n", "ccode", "X\n", "B has subscripts but no ARRAY"),
        ("numeric macro argument", "Y = X;\n%QJNORMIP(Y);\n", "ccode", "X\n", "Y is an argument of %QJNORMIP"),
        ("format outside PUT", "Y = P.7 + X;\n", "ccode", "X\n", "the format P.7 stands outside PUT"),
        ("long format", "LENGTH S $ 8;\nS = PUT(X, ABCDEFGHIJKLMNOPQRST8.);\n", "ccode", "X\n", "longer than 16"),
        ("number compared with text", "SELECT(X);\nWHEN('a') Z = 1;\nEND;\n", "ccode", "X\n",
         "X is compared with a quoted text"),
        ("text compared with a number", "LENGTH S $ 4;\nS = 'ab';\nSELECT(S);\nWHEN(1) Z = X;\nEND;\n", "ccode", "X\n",
         "S is compared with a number"),
        ("number in a list of texts", "IF X IN ('RED', 'GREEN') THEN Y = 1;\n", "ccode", "X\n",
         "X is compared with a quoted text"),
        ("text in a list of numbers", "LENGTH S $ 4;\nIF S IN (1, 2) THEN Y = X;\n", "ccode", "X\n",
         "S is compared with a number"),
        ("array declared twice", "ARRAY A{2} _TEMPORARY_;\nARRAY A{2} _TEMPORARY_;\nY = X;\n", "ccode", "X\n",
         "the array A is declared a second time"),
        ("array of a variable", "A = X;\nARRAY A{2};\nY = X;\n", "ccode", "X\n", "used before as a variable"),
        # A character target takes a text; a number, a numeric function or an operator's result
        # would be lost or give C that does not compile.
        ("number into a text", "LENGTH S $ 8;\nS = 5;\n", "ccode", "X\n", "character variable S is assigned"),
        ("missing value into a text", "LENGTH S $ 8;\nS = .;\n", "ccode", "X\n", "character variable S is assigned"),
        ("sum into a text", "LENGTH S $ 8;\nLENGTH T $ 8;\nS = T + 1;\n", "ccode parmlist", "", "character variable S is assigned"),
        ("sum of a text", "Y = S + 1;\nLENGTH S $ 8;\n", "ccode parmlist", "", "character variable S is used as a number"),
        ("chained comparisons into a text", "LENGTH S $ 8;\nS = X = Y = Z;\n", "ccode parmlist", "",
         "character variable S is assigned"),
        ("power into a text", "LENGTH S $ 8;\nS = X ** 2;\n", "ccode parmlist", "", "character variable S is assigned"),
        ("sign of a text", "LENGTH S $ 8;\nS = -T;\n", "ccode parmlist", "", "character variable S is assigned"),
        ("numeric function into a text", "LENGTH S $ 8;\nS = EXP(X);\n", "ccode", "X\n", "character variable S is assigned"),
        ("sum statement of a text", "LENGTH S $ 8;\nS + 1;\n", "ccode", "X\n", "character variable S is assigned"),
        # A character variable where a number is needed.
        ("text in arithmetic", "LENGTH S $ 8;\nIF S + 1 > 2 THEN Y = X;\n", "ccode", "X\n",
         "character variable S is used as a number"),
        ("text as a condition", "LENGTH S $ 8;\nIF X AND S THEN Y = X;\n", "ccode", "X\n",
         "character variable S is used as a number"),
        ("text as a numeric argument", "LENGTH S $ 8;\nY = ABS(S) + X;\n", "ccode", "X\n",
         "character variable S is used as a number"),
        ("text as a loop variable", "LENGTH S $ 8;\nDO S = 1 TO 2;\nY = X;\nEND;\n", "ccode", "X\n",
         "character variable S is used as a number"),
        ("text as a subscript", "LENGTH S $ 8;\nARRAY A{2} _TEMPORARY_;\nIF A{S} > X THEN Y = 1;\n", "ccode", "X\n",
         "character variable S is used as a number"),
        ("text compared with a number", "LENGTH S $ 8;\nIF S = X THEN Y = 1;\n", "ccode", "X\n",
         "S and X are compared, but one is a character variable"),
        # An array stands only with subscripts; the C functions take their own number of arguments.
        ("array as a value", "ARRAY A{2} _TEMPORARY_;\nY = A = X;\n", "ccode", "X\n", "the array A is used without subscripts"),
        ("array as a target", "ARRAY A{2} _TEMPORARY_;\nA = X;\n", "ccode", "X\n", "the array A is used without subscripts"),
        ("array as a loop variable", "ARRAY A{2} _TEMPORARY_;\nDO A = 1 TO 2;\nY = X;\nEND;\n", "ccode", "X\n",
         "the array A is used without subscripts"),
        ("array selected", "ARRAY A{2} _TEMPORARY_;\nSELECT(A);\nWHEN(1) Y = X;\nEND;\n", "ccode", "X\n",
         "the array A is used without subscripts"),
        ("call without its argument", "Y = 1 + MISSING();\nZ = X;\n", "ccode", "X\n", "MISSING takes 1 argument, not 0"),
        ("call with an argument too many", "Y = ABS(X, 2);\n", "ccode", "X\n", "ABS takes 1 argument, not 2"),
        ("SUBSTR without a position", "LENGTH S $ 8;\nS = SUBSTR(S);\nY = X;\n", "ccode", "X\n", "SUBSTR takes 2 to 3 arguments"),
        ("count of nothing", "Y = N() + X;\n", "ccode", "X\n", "N takes at least 1 argument, not 0"),
        # Texts and numbers where the run time's functions take the other kind.
        ("numeric format of a text", "LENGTH S $ 8;\nLENGTH T $ 8;\nT = 'a';\nS = PUT(T, 8.);\nY = X;\n", "ccode", "X\n",
         "character variable T is used as a number"),
        ("character format of a sum", "LENGTH S $ 8;\nS = PUT(X + 1, $8.);\n", "ccode", "X\n", "PUT with the format $8. takes a character value"),
        ("numeric format of a quoted text", "LENGTH S $ 8;\nS = PUT('ab', 8.);\nY = X;\n", "ccode", "X\n", "takes a number, not a quoted text"),
        ("quoted text to a numeric function", "Y = ABS('a') + X;\n", "ccode", "X\n", "argument 1 of ABS is a number"),
        ("number as the text of SUBSTR", "LENGTH S $ 8;\nS = SUBSTR(5, 1, 2);\nY = X;\n", "ccode", "X\n", "the first argument of SUBSTR is a text"),
        ("number into SUBSTR on the left", "LENGTH S $ 8;\nS = 'abc';\nSUBSTR(S, 1, 2) = 5;\nY = X;\n", "ccode", "X\n",
         "SUBSTR on the left of = takes a text"),
        ("GOTO without its label", "IF X THEN GOTO DONE;\nY = X;\n", "ccode", "X\n", "GOTO DONE names a label"),
        ("label twice", "L1: Y = X;\nL1: Z = X;\n", "ccode", "X\n", "the label L1 stands before two statements"),
        # The C declares a variable before its statements: its type must not change after its first use.
        ("type learnt after use", "Z = Y;\nY = 'a';\n", "ccode parmlist", "", "Z is used as a number before")):
    with tempfile.TemporaryDirectory() as tmp:
        f = os.path.join(tmp, "code.sas")
        open(f, "w").write(code)
        rc, log = run(tmp, f, opts, "", invars)
        check(rc == 1 and needle in log, f"{name}: {rc} {log[-400:]}")
        check("column -" not in log, f"{name}: no negative column")
        check(no_outputs(tmp), f"{name}: no output left")
# Sound code next to the refused forms translates into C that compiles: the position of SUBSTR is a
# number even when a variable gives it; texts compared with each other between AND; an element of a
# character array compared as a text (not as a pointer), and a number assigned after such a test.
for name, code, needle in (
        ("SUBSTR position from a variable", "LENGTH S $ 8;\nLENGTH T $ 8;\nT = 'abcdef';\nI = 2;\nS = SUBSTR(T, I, 3);\n",
         "substr(csT, *csI, 3.0, csS, 8)"),
        ("texts compared between AND", "LENGTH S $ 8;\nLENGTH T $ 8;\nS = 'a';\nT = 'b';\nIF S = 'a' AND T = S AND X THEN Y = 1;\n",
         "streq(csT, csS)"),
        ("character array element compared",
         "ARRAY C{2} $ 8 _TEMPORARY_;\nLENGTH S $ 8;\nS = 'ab';\nIF C{2} = 'a' THEN Y = 1;\nIF C{1} = S THEN Z = 1;\n",
         "streq(csC[(int)(1.0)-1], csS)"),
        # The argument count of MAX, NMISS and N is that of their own arguments, calls nested in
        # them aside.
        ("count of a call around calls", "Y = MAX(ABS(X), Z, 3);\nP = 1 / MAX(MAX(X));\n", "nmax( 3     , fabs(csX), csZ, 3.0)"),
        ("count of a call within a call", "P = 1 / MAX(MAX(X));\n", "nmax( 1     , nmax( 1     ,csX))")):
    with tempfile.TemporaryDirectory() as tmp:
        f = os.path.join(tmp, "code.sas")
        open(f, "w").write(code)
        rc, log = run(tmp, f, "ccode parmlist", "", "")
        check(rc == 0, f"{name}: {rc} {log[-400:]}")
        if rc == 0:
            cc = subprocess.run(["gcc", "-std=c99", "-fsyntax-only", "-Werror", "-I", RT, os.path.join(tmp, "score.c")],
                                capture_output=True, text=True)
            check(cc.returncode == 0, f"{name}: C compiles: {cc.stderr[:800]}")
            check(needle in open(os.path.join(tmp, "score.c")).read(), f"{name}: {needle} in the C")

# Programs that fuzzing found translated into C that did not compile.
for name, needle in (("array_declared_twice.sas", "the array _SEEN_ is declared a second time"),
                     ("array_declared_twice_then_subscripts.sas", "the array _SEEN_ is declared a second time"),
                     ("character_target_of_operators.sas", "is assigned a numeric value")):
    with tempfile.TemporaryDirectory() as tmp:
        rc, log = run(tmp, os.path.join(DATA, "rejected", name), "ccode parmlist", "", "")
        check(rc == 1 and needle in log, f"{name}: {rc} {log[-400:]}")
        check(no_outputs(tmp), f"{name}: no output left")
with tempfile.TemporaryDirectory() as tmp:
    f = os.path.join(tmp, "code.sas")
    open(f, "w").write("Y = X;\n")
    rc, log = java_run(tmp, f, "jcode package=class.int xml")
    check(rc == 1 and "Java keyword class" in log, f"Java keyword in the package: {rc} {log[-400:]}")
    check(java_outputs(tmp) == [], f"Java keyword in the package: no output left {java_outputs(tmp)}")
with tempfile.TemporaryDirectory() as tmp:
    f = os.path.join(tmp, "code.sas")
    open(f, "w").write("_ = X;\nY = _;\n")
    rc, log = java_run(tmp, f, "jcode xml")
    check(rc == 1 and "keyword of Java" in log, f"Java variable _: {rc} {log[-400:]}")
    check(java_outputs(tmp) == [], f"Java variable _: no output left {java_outputs(tmp)}")

# A FILENAME output that is no regular file is refused and stays as it was.
with tempfile.TemporaryDirectory() as tmp:
    f = os.path.join(tmp, "code.sas")
    open(f, "w").write("Y = X;\n")
    pipe = os.path.join(tmp, "pipe.c")
    os.mkfifo(pipe)
    rc, log = run(tmp, f, "ccode", f"filename cscore '{pipe}';\n", "X\n")
    check(rc == 1 and "not a regular file" in log, f"FIFO output: {rc} {log[-400:]}")
    check(os.path.exists(pipe) and not os.path.isfile(pipe), "FIFO output: the FIFO stays")

print("FAILURES:", len(failures))
sys.exit(1 if failures else 0)
