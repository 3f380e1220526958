#!/usr/bin/env python3
"""Score code through PROC MOCODE, compiled and run against the data step's meaning: each case of
the table is translated to C (compiled with gcc -Wall -Wextra -Werror, with and without PARMLIST)
and to Java (javac), run on its rows, and every output compared with the value that a reading of
the same code by the data step's rules gives (worked in Python below, not taken from our output).
Then: the code each model kind writes compiles under the same warnings, a Java method past the JVM's
size limit is split, every output honours the umask, and bytes that are not UTF-8 stay distinct in
Java literals."""
import os, subprocess, sys, tempfile

VEK, SRC = sys.argv[1], sys.argv[2]
RT = os.path.join(SRC, "mocod", "runtime")
JAVA_RT = os.path.join(RT, "java")
DATA = os.path.join(SRC, "mocod", "testdata")
CFLAGS = ["gcc", "-std=c99", "-Wall", "-Wextra", "-Werror"]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def translate(tmp, code, inputs, options):
    """PROC MOCODE on the code; `inputs` name the INVARS.  C into tmp/score.c, Java into tmp/src."""
    open(os.path.join(tmp, "code.sas"), "wb").write(code.encode("latin-1") if isinstance(code, str) else code)
    open(os.path.join(tmp, "invars.txt"), "w").write("".join(n + "\n" for n in inputs))
    os.makedirs(os.path.join(tmp, "src"), exist_ok=True)
    prog = (f"filename invars '{tmp}/invars.txt';\nfilename inscore '{tmp}/code.sas';\n"
            f"filename cscore '{tmp}/score.c';\nfilename csfmt '{tmp}/fmt.txt';\nfilename csxml '{tmp}/score.xml';\n"
            f"filename rundle '{tmp}/src/Score.java';\nfilename jclasxml '{tmp}/jscore.xml';\n"
            f"filename jsfmt '{tmp}/jfmt.txt';\nproc mocode {options};\nrun;\n")
    p = subprocess.run([VEK], input=prog, capture_output=True, text=True)
    return p.returncode, p.stderr


def c_vectors(c_text):
    """Inputs and outputs of the score function without PARMLIST: (name, is_char) in vector order."""
    ins, outs = [], []
    for l in c_text.splitlines():
        if l.startswith("#define cs"):
            parts = l.split()
            (ins if parts[2].startswith("indata") else outs).append((parts[1][2:], parts[2].endswith(".str")))
    return ins, outs


def c_params(c_text):
    """The parameters under PARMLIST: (name, is_char, is_pointer)."""
    body = c_text.split("QVDKeyWords void score (", 1)[1].split(")", 1)[0].replace("\\\n", "")
    out = []
    for p in (q.strip() for q in body.split(",") if q.strip()):
        decl = p.split()[-1]
        name = decl.lstrip("*").split("[")[0][2:]
        out.append((name, p.startswith("char"), decl.startswith("*")))
    return out


# Inputs arrive as "name=value" fields split by "|" (a missing number is empty); the driver
# prints every output.  Outputs start as garbage: the score function sets them as the data step
# does at the start of a row.
C_COMMON = r'''#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>
#include "cscore.h"
#include "csparm.h"
static const char *field(char *line, const char *name) {
  static char value[512];
  size_t n = strlen(name);
  for (char *p = line; p && *p; ) {
    char *end = strchr(p, '|');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    if (len > n && strncmp(p, name, n) == 0 && p[n] == '=') {
      memcpy(value, p + n + 1, len - n - 1);
      value[len - n - 1] = 0;
      return value;
    }
    p = end ? end + 1 : NULL;
  }
  return "";
}
static double num(const char *s) { return *s ? atof(s) : MISSING; }
static void show_num(const char *name, double x) {
  if (isnan(x)) printf("%s=.|", name); else printf("%s=%.17g|", name, x);
}
'''


def c_driver(c_text, parmlist, inputs):
    lines = [C_COMMON]
    if parmlist:
        ps = c_params(c_text)
        decl = ", ".join(f"char *p{k}" if c else f"double {'*' if ptr else ''}p{k}" for k, (n, c, ptr) in enumerate(ps))
        lines.append(f"void score({decl});")
    else:
        ins, outs = c_vectors(c_text)
        lines.append("void score(PARM *indata, PARM *outdata);")
    lines += ["int main(void) {", "  char line[4096];", "  while (fgets(line, sizeof line, stdin)) {",
              '    line[strcspn(line, "\\n")] = 0;']
    if parmlist:
        args = []
        for k, (n, c, ptr) in enumerate(ps):
            if c:
                value = f'field(line, "{n}")' if n in inputs else '"junk"'
                lines.append(f'    char v{k}[4096]; strcpy(v{k}, {value});')
                args.append(f"v{k}")
            else:
                lines.append(f'    double v{k} = {f"num(field(line, {chr(34)}{n}{chr(34)}))" if n in inputs else "12345"};')
                args.append(f"&v{k}" if ptr else f"v{k}")
        lines.append("    score(" + ", ".join(args) + ");")
        for k, (n, c, ptr) in enumerate(ps):
            lines.append(f'    printf("{n}=%s|", v{k});' if c else f'    show_num("{n}", v{k});')
    else:
        lines.append(f"    PARM in[{max(1, len(ins))}], out[{max(1, len(outs))}];")
        for k, (n, c) in enumerate(ins):
            if c:
                lines.append(f'    char i{k}[4096]; strcpy(i{k}, field(line, "{n}")); in[{k}].data.str = i{k};')
            else:
                lines.append(f'    in[{k}].data.fnum = num(field(line, "{n}"));')
        for k, (n, c) in enumerate(outs):
            if c:
                lines.append(f'    char o{k}[4096]; strcpy(o{k}, "junk"); out[{k}].data.str = o{k};')
            else:
                lines.append(f"    out[{k}].data.fnum = 12345;")
        lines.append("    score(in, out);")
        for k, (n, c) in enumerate(outs):
            lines.append(f'    printf("{n}=%s|", o{k});' if c else f'    show_num("{n}", out[{k}].data.fnum);')
    lines += ['    printf("\\n");', "  }", "  return 0;", "}"]
    return "\n".join(lines) + "\n"


def rows_text(rows):
    def cell(v):
        return "" if v is None else repr(float(v)) if isinstance(v, (int, float)) else v
    return "".join("|".join(f"{k}={cell(v)}" for k, v in r.items() if v is not None) + "\n" for r in rows).encode("latin-1")


def compare(what, rows, out, expect):
    lines = out.decode("latin-1").splitlines()
    check(len(lines) == len(rows), f"{what}: one output line per row ({len(lines)} of {len(rows)})")
    for r, line in zip(rows, lines):
        got = dict(f.split("=", 1) for f in line.split("|") if "=" in f)
        for name, want in expect(r).items():
            g = got.get(name)
            if isinstance(want, str):
                ok = g is not None and g.rstrip(" ") == want.rstrip(" ")
            elif want is None:
                ok = g == "."
            else:
                ok = g not in (None, ".") and abs(float(g) - want) <= 1e-12 * max(1.0, abs(want))
            check(ok, f"{what} {name} of {r}: {g!r} against {want!r}")


def run_c(tmp, what, inputs, rows, expect, parmlist, flags=()):
    c = open(os.path.join(tmp, "score.c"), encoding="latin-1").read()
    open(os.path.join(tmp, "main.c"), "w").write(c_driver(c, parmlist, inputs))
    exe = os.path.join(tmp, "score")
    cc = subprocess.run(CFLAGS + list(flags) + ["-I", RT, "-c", "-o", os.path.join(tmp, "score.o"),
                                                os.path.join(tmp, "score.c")], capture_output=True, text=True)
    check(cc.returncode == 0, f"{what}: the C compiles with -Wall -Wextra -Werror: {cc.stderr[:1500]}")
    if cc.returncode != 0:
        return
    ln = subprocess.run(["gcc", "-std=c99", "-w", "-fsanitize=address,undefined", "-I", RT, "-o", exe,
                         os.path.join(tmp, "score.c"), os.path.join(tmp, "main.c"), os.path.join(RT, "cscore.c"), "-lm"],
                        capture_output=True, text=True)
    check(ln.returncode == 0, f"{what}: the C links: {ln.stderr[:1500]}")
    if ln.returncode != 0:
        return
    try:
        p = subprocess.run([exe], input=rows_text(rows), capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        check(False, f"{what}: the C does not end")
        return
    check(p.returncode == 0, f"{what}: the C runs (status {p.returncode}): {p.stderr[-800:]!r}")
    compare(what, rows, p.stdout, expect)


JAVA_DRIVER = r'''import java.util.*;
import java.nio.charset.StandardCharsets;
public class Main {
  public static void main(String[] a) throws Exception {
    // a[0]: the inputs as name:kind (n or c) split by commas; the rest: the outputs.
    String[] ins = a[0].isEmpty() ? new String[0] : a[0].split(",");
    java.io.BufferedReader in = new java.io.BufferedReader(new java.io.InputStreamReader(System.in, StandardCharsets.ISO_8859_1));
    vek.analytics.quarrix.rundle.util.Rundle s = new t.Score();
    for (String line; (line = in.readLine()) != null; ) {
      Map<String, String> f = new HashMap<>();
      for (String p : line.split("[|]")) if (p.contains("=")) f.put(p.substring(0, p.indexOf('=')), p.substring(p.indexOf('=') + 1));
      Map<String, Object> m = new HashMap<>();
      for (String i : ins) {
        String[] nk = i.split(":");
        String v = f.get(nk[0]);
        if (v == null) continue;
        if (nk[1].equals("c")) m.put(nk[0], vek.ds.Rt.text(v.getBytes(StandardCharsets.ISO_8859_1)));
        else if (!v.isEmpty()) m.put(nk[0], Double.valueOf(v));
      }
      Map<?, ?> out = s.score(m);
      StringBuilder b = new StringBuilder();
      for (int k = 1; k < a.length; ++k) {
        Object v = out.get(a[k]);
        String t = v instanceof Double ? (((Double) v).isNaN() ? "." : v.toString()) : String.valueOf(v);
        b.append(a[k]).append("=").append(t).append("|");
      }
      System.out.println(b);
    }
  }
}
'''


def javac(tmp):
    open(os.path.join(tmp, "Main.java"), "w").write(JAVA_DRIVER)
    srcs = [os.path.join(tmp, "src", f) for f in ("Score.java", "DS.java")] + [os.path.join(tmp, "Main.java")]
    for root, _, files in os.walk(JAVA_RT):
        srcs += [os.path.join(root, f) for f in files if f.endswith(".java")]
    return subprocess.run(["javac", "-nowarn", "-encoding", "UTF-8", "-d", os.path.join(tmp, "classes")] + srcs,
                          capture_output=True, text=True)


def run_java(tmp, what, inputs, rows, expect):
    jc = javac(tmp)
    check(jc.returncode == 0, f"{what}: the Java compiles: {jc.stderr[:1500]}")
    if jc.returncode != 0:
        return
    names = sorted({n for r in rows for n in expect(r)})
    p = subprocess.run(["java", "-cp", os.path.join(tmp, "classes"), "Main", ",".join(f"{n}:{k}" for n, k in inputs.items())]
                       + names, input=rows_text(rows), capture_output=True, timeout=120)
    check(p.returncode == 0, f"{what}: the Java runs: {p.stderr[-800:]!r}")
    compare(what, rows, p.stdout.decode("utf-8").encode("latin-1", "replace"), expect)


# ---- The data step's meaning, worked independently --------------------------------------------

def order_num(a, b):
    """A missing value is below every number and equal to itself."""
    ka = (0, 0) if a is None else (1, a)
    kb = (0, 0) if b is None else (1, b)
    return (ka > kb) - (ka < kb)


def order_text(a, b):
    """Texts compare as if the shorter were padded with blanks."""
    n = max(len(a), len(b))
    a, b = a.ljust(n).encode("latin-1"), b.ljust(n).encode("latin-1")
    return (a > b) - (a < b)


TESTS = {"LT": lambda c: c < 0, "LE": lambda c: c <= 0, "GT": lambda c: c > 0, "GE": lambda c: c >= 0,
         "EQ": lambda c: c == 0, "NE": lambda c: c != 0}
SYMBOLS = {"<": "LT", "<=": "LE", ">": "GT", ">=": "GE", "=": "EQ", "^=": "NE"}
OPERATORS = list(TESTS) + list(SYMBOLS)


def sense(op):
    return TESTS[SYMBOLS.get(op, op)]


# Every operator on numbers, on a character variable against a literal (either side) and against
# another character variable; the result through IF and as an assigned value.
CMP_CODE = "LENGTH NAM $ 4;\nNAM = 'B';\n"
for k, op in enumerate(OPERATORS):
    CMP_CODE += (f"IF X {op} Y THEN N{k} = 1; ELSE N{k} = 0;\nA{k} = X {op} Y;\n"
                 f"IF CODE {op} 'B' THEN L{k} = 1; ELSE L{k} = 0;\nIF 'B' {op} CODE THEN R{k} = 1; ELSE R{k} = 0;\n"
                 f"IF CODE {op} NAM THEN V{k} = 1; ELSE V{k} = 0;\nB{k} = CODE {op} 'B';\nQ{k} = 'B' {op} CODE;\n"
                 f"D{k} = CODE {op} NAM;\n"
                 f"IF X > -100 AND CODE {op} 'B  ' THEN W{k} = 1; ELSE W{k} = 0;\n")


def cmp_expect(r):
    out = {}
    x, y, code = r.get("X"), r.get("Y"), r["CODE"]
    for k, op in enumerate(OPERATORS):
        t = sense(op)
        out[f"N{k}"] = float(t(order_num(x, y)))
        out[f"A{k}"] = float(t(order_num(x, y)))
        out[f"L{k}"] = float(t(order_text(code, "B")))
        out[f"R{k}"] = float(t(order_text("B", code)))
        out[f"V{k}"] = float(t(order_text(code, "B")))
        out[f"B{k}"] = out[f"D{k}"] = float(t(order_text(code, "B")))
        out[f"Q{k}"] = float(t(order_text("B", code)))
        out[f"W{k}"] = float(order_num(x, -100) > 0 and t(order_text(code, "B  ")))
    return out


CMP_ROWS = [{"X": 1, "Y": 2, "CODE": "A"}, {"X": 2, "Y": 2, "CODE": "B"}, {"X": 3, "Y": 2, "CODE": "C"},
            {"X": None, "Y": 2, "CODE": "B  "}, {"X": None, "Y": None, "CODE": "BA"}, {"X": -1, "Y": None, "CODE": " B"},
            {"X": -200, "Y": -300, "CODE": ""}]

# A chain of comparisons reads as the comparisons of each neighbouring pair, joined by AND.
CHAIN_CODE = """IF 0 < X < 1 THEN C1 = 1; ELSE C1 = 0;
C2 = 0 <= X <= Y;
IF X LT Y LE 3 THEN C3 = 1; ELSE C3 = 0;
IF -1 < X < Y < 5 OR X = 7 THEN C4 = 1; ELSE C4 = 0;
IF 'A' < CODE <= 'C' THEN C5 = 1; ELSE C5 = 0;
IF X > 9 OR 0 < X < 1 THEN C6 = 1; ELSE C6 = 0;
C7 = (1 < 2) < X;
IF X = . = Y THEN C8 = 1; ELSE C8 = 0;
"""


def chain_expect(r):
    x, y, code = r.get("X"), r.get("Y"), r["CODE"]
    lt = lambda a, b: order_num(a, b) < 0  # noqa: E731
    le = lambda a, b: order_num(a, b) <= 0  # noqa: E731
    return {"C1": float(lt(0, x) and lt(x, 1)), "C2": float(le(0, x) and le(x, y)), "C3": float(lt(x, y) and le(y, 3)),
            "C4": float((lt(-1, x) and lt(x, y) and lt(y, 5)) or order_num(x, 7) == 0),
            "C5": float(order_text("A", code) < 0 and order_text(code, "C") <= 0),
            "C6": float(order_num(x, 9) > 0 or (lt(0, x) and lt(x, 1))), "C7": float(lt(1.0, x)),
            "C8": float(x is None and y is None)}


CHAIN_ROWS = [{"X": 0.5, "Y": 2, "CODE": "B"}, {"X": 1.5, "Y": 2, "CODE": "A"}, {"X": -0.5, "Y": 0, "CODE": "C"},
              {"X": None, "Y": 3, "CODE": "D"}, {"X": 7, "Y": 1, "CODE": "BB"}, {"X": 4, "Y": 4.5, "CODE": "C  "},
              {"X": 0, "Y": None, "CODE": ""}, {"X": None, "Y": None, "CODE": "B"}]

# Subscripts of more than one term, in a value and on the left.
SUB_CODE = """ARRAY W{5} _TEMPORARY_ (10 20 30 40 50);
ARRAY M{2,3} _TEMPORARY_ (1 2 3 4 5 6);
ARRAY T{4};
V1 = W{5 - J};
V2 = W{J + 1};
V3 = M{J - 1, J * 2 - 1};
V4 = W{(J + 1) * 2 - 3};
T{J + 1} = X;
T{5 - J} = 7;
V5 = T{J + 1} + T{5 - J};
"""


def sub_expect(r):
    j, x = int(r["J"]), r.get("X")
    w = [10, 20, 30, 40, 50]
    m = [[1, 2, 3], [4, 5, 6]]
    t = [None] * 4
    t[j] = x
    t[4 - j] = 7
    v5 = None if t[j] is None or t[4 - j] is None else t[j] + t[4 - j]
    return {"V1": float(w[4 - j]), "V2": float(w[j]), "V3": float(m[j - 2][j * 2 - 2]), "V4": float(w[(j + 1) * 2 - 4]),
            "V5": v5}


SUB_ROWS = [{"J": 2, "X": 1.5}, {"J": 2, "X": None}]

# A DO loop: its index counts on after the last pass, whether it is an output or an input.
LOOP_CODE = """S = 0;
DO STEP = 1 TO 3;
   S = S + STEP * X;
END;
K = 0;
DO (I = 2 TO 4);
   K = K + I;
END;
"""


def loop_expect(r):
    x = r.get("X")
    return {"S": None if x is None else 6.0 * x, "STEP": 4.0, "K": 9.0, "I": 5.0}


LOOP_ROWS = [{"X": 2}, {"X": None}, {"X": -0.25}]

# Character functions: LEFT moves leading blanks to the end, UPCASE upper-cases, TRIM drops
# trailing blanks, STRIP both; the target holds its length.  Calls nested in each other.
CHAR_CODE = """LENGTH T1 $ 6 T2 $ 6 T3 $ 6 T4 $ 6 T5 $ 4 T6 $ 8 T7 $ 2 T8 $ 8 T9 $ 8;
T1 = LEFT(CODE);
T2 = UPCASE(CODE);
T3 = TRIM(CODE);
T4 = STRIP(CODE);
T5 = QJNORM(SUBSTR(CODE, 1, 3));
T6 = UPCASE(SUBSTR(CODE, 2));
T7 = SUBSTR(UPCASE(CODE), 2, 2);
T8 = PUT(LEFT(CODE), $5.);
T9 = STRIP(UPCASE(LEFT(CODE)));
"""


def char_expect(r):
    c = r["CODE"]
    cut = lambda s, n: s[:n]  # noqa: E731
    left = lambda s: s.lstrip(" ") + " " * (len(s) - len(s.lstrip(" ")))  # noqa: E731
    return {"T1": cut(left(c), 6), "T2": cut(c.upper(), 6), "T3": cut(c.rstrip(" "), 6), "T4": cut(c.strip(" "), 6),
            "T5": cut(c[:3].lstrip(" ").upper(), 4), "T6": cut(c[1:].upper(), 8), "T7": c.upper()[1:3],
            "T8": left(c)[:5], "T9": c.strip(" ").upper()[:8]}


CHAR_ROWS = [{"CODE": "  red"}, {"CODE": "Blue sky"}, {"CODE": ""}, {"CODE": " a b "}, {"CODE": "longer than eight"}]

# Outputs that a row does not set are missing or blank, as the data step starts each row.
START_CODE = """IF X > 0 THEN DO;
   LENGTH O $ 4;
   O = 'pos';
   P = X;
END;
"""


def start_expect(r):
    x = r.get("X")
    pos = x is not None and x > 0
    return {"O": "pos" if pos else "", "P": x if pos else None}


START_ROWS = [{"X": 1}, {"X": -1}, {"X": None}]

# PUT of an element of a two-dimensional array and of a call: the commas of the subscripts and of
# the inner call are no arguments of PUT, whose format has no name.
PUT_CODE = """ARRAY A{2,2} _TEMPORARY_ (1.5 2.2 3.5 4.75);
LENGTH P $ 8 Q $ 8 R $ 8 S $ 8;
P = PUT(A{2, 1}, 8.2);
Q = PUT(A{1, 2} + X, 6.1);
R = PUT(MAX(X, 2), 5.1);
S = PUT(A{X, 2}, 6.);
"""


def put_expect(r):
    x = r.get("X")
    return {"P": "    3.50", "Q": "     ." if x is None else f"{2.2 + x:6.1f}",
            "R": f"{max(2, x or 2):5.1f}", "S": "     2" if x == 1 else "     5"}


PUT_ROWS = [{"X": 1}, {"X": 2}]

# IN lists of texts and of numbers, after AND and NOT.
IN_CODE = """LENGTH CODE $ 4;
IF CODE IN ('A', 'B ') THEN Z = 1; ELSE Z = 0;
IF X IN (1, 2) AND X > 1 THEN Z2 = 1; ELSE Z2 = 0;
IF NOT X IN (1 2) THEN Z3 = 1; ELSE Z3 = 0;
"""


def in_expect(r):
    x, code = r.get("X"), r["CODE"]
    return {"Z": float(code.rstrip(" ") in ("A", "B")), "Z2": float(x == 2), "Z3": float(x not in (1, 2))}


IN_ROWS = [{"X": 1, "CODE": "A"}, {"X": 2, "CODE": "B"}, {"X": None, "CODE": " A"}, {"X": 3, "CODE": "AB"}]

# A value as a condition, an operand of AND, OR and NOT: true when neither missing nor 0.
TRUTH_CODE = """IF X THEN T1 = 1; ELSE T1 = 0;
IF NOT X THEN T2 = 1; ELSE T2 = 0;
T3 = X AND 1;
T4 = X OR 0;
T5 = NOT X;
IF X > -5 AND Y THEN T6 = 1; ELSE T6 = 0;
N = X;
K = 0;
DO WHILE (N);
   N = N - 1;
   K = K + 1;
END;
"""


def truth_expect(r):
    x, y = r.get("X"), r.get("Y")
    tx, ty = x is not None and x != 0, y is not None and y != 0
    return {"T1": float(tx), "T2": float(not tx), "T3": float(tx), "T4": float(tx), "T5": float(not tx),
            "T6": float(x is not None and x > -5 and ty), "K": float(x) if x is not None and x > 0 else 0.0}


TRUTH_ROWS = [{"X": None, "Y": None}, {"X": 0, "Y": 1}, {"X": 2, "Y": None}, {"X": 3, "Y": 0.5}]

CASES = [
    ("truth values", TRUTH_CODE, {"X": "n", "Y": "n"}, TRUTH_ROWS, truth_expect),
    ("IN lists", IN_CODE, {"X": "n", "CODE": "c"}, IN_ROWS, in_expect),
    ("comparisons", CMP_CODE, {"X": "n", "Y": "n", "CODE": "c"}, CMP_ROWS, cmp_expect),
    ("chained comparisons", CHAIN_CODE, {"X": "n", "Y": "n", "CODE": "c"}, CHAIN_ROWS, chain_expect),
    ("subscripts", SUB_CODE, {"J": "n", "X": "n"}, SUB_ROWS, sub_expect),
    ("DO loops", LOOP_CODE, {"X": "n"}, LOOP_ROWS, loop_expect),
    ("character functions", CHAR_CODE, {"CODE": "c"}, CHAR_ROWS, char_expect),
    ("outputs at the start of a row", START_CODE, {"X": "n"}, START_ROWS, start_expect),
    ("PUT of an array element", PUT_CODE, {"X": "n"}, PUT_ROWS, put_expect),
]

ONLY = sys.argv[3:]
for name, code, inputs, rows, expect in CASES:
    if ONLY and name not in ONLY:
        continue
    for options, parmlist in (("ccode", False), ("ccode parmlist", True)):
        with tempfile.TemporaryDirectory() as tmp:
            rc, log = translate(tmp, code, inputs, options)
            check(rc == 0, f"{name} ({options}): the translation: {log[-800:]}")
            if rc == 0:
                run_c(tmp, f"{name} ({options})", inputs, rows, expect, parmlist)
    with tempfile.TemporaryDirectory() as tmp:
        rc, log = translate(tmp, code, inputs, "jcode package=t")
        check(rc == 0, f"{name} (Java): the translation: {log[-800:]}")
        if rc == 0:
            run_java(tmp, f"{name} (Java)", inputs, rows, expect)

# The code each kind of model writes (mocod/testdata/kinds/make_kinds.sh) compiles with every
# warning an error, in C with and without PARMLIST, and in Java (the trees: the regression's code
# jumps with GOTO, which has no translation to Java).
KIND_INPUTS = ["AGE", "INCOME", "DEBT", "JOB", "REGION", "BAD"]
for kind in ("tree", "forest", "boost", "leastsq", "logistic"):
    if ONLY and "kinds" not in ONLY:
        break
    code = open(os.path.join(DATA, "kinds", kind + ".sas"), "rb").read()
    for options in ("ccode", "ccode parmlist xml"):
        with tempfile.TemporaryDirectory() as tmp:
            rc, log = translate(tmp, code, KIND_INPUTS, options)
            check(rc == 0, f"{kind} ({options}): the translation: {log[-800:]}")
            if rc == 0:
                cc = subprocess.run(CFLAGS + ["-I", RT, "-c", "-o", os.path.join(tmp, "score.o"), os.path.join(tmp, "score.c")],
                                    capture_output=True, text=True)
                check(cc.returncode == 0, f"{kind} ({options}): the C compiles with -Wall -Wextra -Werror: {cc.stderr[:1500]}")
    if kind in ("leastsq", "logistic"):
        continue
    with tempfile.TemporaryDirectory() as tmp:
        rc, log = translate(tmp, code, KIND_INPUTS, "jcode package=t")
        check(rc == 0, f"{kind} (Java): the translation: {log[-800:]}")
        if rc == 0:
            jc = javac(tmp)
            check(jc.returncode == 0, f"{kind} (Java): the Java compiles: {jc.stderr[:1500]}")

# A body past the JVM's 64 KB of code in a method is cut into methods (a boosted model of many
# iterations writes such code); the class compiles and scores as one method would.
if not ONLY or "long code" in ONLY:
    statements = 6000
    LONG_CODE = "S = 0;\n" + "".join(f"IF X > {k} THEN S = S + {k % 7 + 1}; ELSE S = S - 1;\n" for k in range(statements))

    def long_expect(r):
        x = r["X"]
        return {"S": float(sum(k % 7 + 1 if x > k else -1 for k in range(statements)))}

    # One statement past the limit: a tree's nested blocks, each holding many statements.
    def block(depth):
        if depth == 0:
            return "".join(f"T = T + {k % 5};\n" for k in range(700))
        return (f"IF X > {depth} THEN DO;\nT = T + {depth};\n{block(depth - 1)}END;\n"
                f"ELSE DO;\nT = T - {depth};\n{block(depth - 1)}END;\n")
    DEEP_CODE = "T = 0;\n" + block(3)

    def deep_expect(r):
        t, x = 0, r["X"]
        for depth in (3, 2, 1):
            t += depth if x > depth else -depth
        return {"T": float(t + sum(k % 5 for k in range(700)))}

    for name, code, expect in (("long code", LONG_CODE, long_expect), ("long statement", DEEP_CODE, deep_expect)):
        with tempfile.TemporaryDirectory() as tmp:
            rc, log = translate(tmp, code, {"X": "n"}, "jcode package=t")
            check(rc == 0, f"{name} (Java): the translation: {log[-800:]}")
            if rc == 0:
                check(os.path.getsize(os.path.join(tmp, "src", "DS.java")) > 200000, f"{name}: DS.java is long")
                run_java(tmp, f"{name} (Java)", {"X": "n"}, [{"X": 2500.5}, {"X": -1}, {"X": 2.5}, {"X": 7000}], expect)

# Every output is written with the mode the umask leaves (DS.java too).
if not ONLY or "umask" in ONLY:
    for mask in (0o022, 0o027):
        old = os.umask(mask)
        try:
            with tempfile.TemporaryDirectory() as tmp:
                rc, log = translate(tmp, "Y = X;\n", ["X"], "jcode package=t xml xmlfile")
                check(rc == 0, f"umask {mask:o}: the Java translation: {log[-500:]}")
                written = [os.path.join(tmp, f) for f in ("src/DS.java", "src/Score.java", "jscore.xml", "jfmt.txt")]
                with tempfile.TemporaryDirectory() as tmp2:
                    rc, log = translate(tmp2, "Y = X;\n", ["X"], "ccode xmlfile")
                    check(rc == 0, f"umask {mask:o}: the C translation: {log[-500:]}")
                    written += [os.path.join(tmp2, f) for f in ("score.c", "score.xml", "fmt.txt")]
                    for f in written:
                        mode = os.stat(f).st_mode & 0o777 if os.path.exists(f) else None
                        check(mode == 0o666 & ~mask, f"umask {mask:o}: {os.path.basename(f)} has mode {mode and oct(mode)}")
        finally:
            os.umask(old)

# Bytes that are not UTF-8 stay distinct in a Java literal (each byte b above 127 that is no part of
# a well-formed sequence is the character U+DC00 + b, as vek.ds.Rt.text decodes input bytes), and
# the C compares bytes as they stand.
if not ONLY or "bytes" in ONLY:
    BYTES_CODE = (b"IF CODE = 'A\xfeB' THEN Z = 1; ELSE IF CODE = 'A\xffB' THEN Z = 2;\n"
                  b"ELSE IF CODE = 'caf\xc3\xa9' THEN Z = 3; ELSE IF CODE = 'caf\xe9' THEN Z = 4; ELSE Z = 0;\n")
    BYTES_ROWS = [{"CODE": "A\xfeB"}, {"CODE": "A\xffB"}, {"CODE": "caf\xc3\xa9"}, {"CODE": "caf\xe9"}, {"CODE": "AB"}]
    want = {"A\xfeB": 1.0, "A\xffB": 2.0, "caf\xc3\xa9": 3.0, "caf\xe9": 4.0, "AB": 0.0}
    for options in ("ccode", "jcode package=t"):
        with tempfile.TemporaryDirectory() as tmp:
            rc, log = translate(tmp, BYTES_CODE, {"CODE": "c"}, options)
            check(rc == 0, f"bytes ({options}): the translation: {log[-500:]}")
            if rc == 0 and options == "ccode":
                run_c(tmp, "bytes (C)", {"CODE": "c"}, BYTES_ROWS, lambda r: {"Z": want[r["CODE"]]}, False)
            elif rc == 0:
                run_java(tmp, "bytes (Java)", {"CODE": "c"}, BYTES_ROWS, lambda r: {"Z": want[r["CODE"]]})

print("FAILURES:", len(failures))
sys.exit(1 if failures else 0)
