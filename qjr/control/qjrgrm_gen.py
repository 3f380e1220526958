# Writes qjrgrm_tables.cpp beside this file: the regression procedure's statements as constant
# tables of the host parser's grammar form.  Run: python3 qjr/control/qjrgrm_gen.py
import os

KIND = {'none': 0, 'int': 1, 'num': 2, 'kw': 3, 'table': 5, 'name': 6, 'name2': 7, 'var': 13,
        'effects': 19, 'punct': 21, 'const': 18}
T = dict(kw=[], form=[], opt=[], part=[], stmt=[])


def add(table, row):
    T[table].append(row)
    return len(T[table]) - 1


def form(kind, slot=0, kws=(), low=None, high=None, mode=0, table=0, flag=0):
    first = len(T['kw'])
    for text, code, fl in kws:
        add('kw', (text, code, fl))
    rng = 0 if low is None else (1 if high is None else 2)
    return add('form', dict(kind=KIND[kind], mode=mode, range=rng, slot=slot, flag=flag, fk=first,
                            kc=len(kws), table=table, low=low or 0, high=high or 0))


def option(names, forms=(), eq=1, flag=0):
    forms = list(forms)
    return add('opt', dict(names=names, eq=eq if forms else 0, flag=flag, ff=forms[0] if forms else 0,
                           fc=len(forms)))


def options(*specs):
    first = len(T['opt'])
    for s in specs:
        s()
    return first, len(T['opt']) - first


DATA = -6  # variables are looked up in DATA= of the PROC statement


def proc():
    option("DATA", [form('table', 6, mode=1)])
    option("QJDBCAT|QJDB|QJDBIN$", [form('name2', 7)])
    option("INEST|IN$", [form('table', 8, mode=1)])
    option("OUTMAP$", [form('name2', 9)])
    option("OUTEST|OUT", [form('name2', 10)])
    option("TESTDATA", [form('table', 11, mode=1)])
    option("VALIDATA|VALIDDATA$", [form('table', 12, mode=1)])
    option("OUTTERMS$|OUTTERM$", [form('name2', 54)])
    option("ESTITER", [form('int', 34, low=0)])
    option("MINIMAL", [form('int', 36, low=0, high=2), form('const', 36, low=2)], eq=2, flag=17)
    option("NAMELEN", [form('int', 52, low=20, high=200)])
    option("XCBNBUFFERS$", [form('int', 53, low=1)])
    for names, bit in (("COVOUT", 1), ("DEBUG$", 2), ("DESCENDING|DESCEND$|DES$|DESC$|REVERSE$", 3),
                       ("NOPRINT", 4), ("SIMPLE", 6), ("NOSCALING$", 18), ("XCBMINOPT$", 20)):
        option(names, flag=bit)


def model():
    kw = lambda pairs: [(t, c, 0) for t, c in pairs]
    option("SELECTION", [form('kw', 25, kw([("NONE", 0), ("N", 0), ("FORWARD", 1), ("F", 1), ("BACKWARD", 2),
                                              ("B", 2), ("STEPWISE", 3), ("S", 3)]))])
    option("CHOOSE", [form('kw', 15, kw([("NONE", 0), ("N", 0), ("AIC", 1), ("A", 1), ("SBC", 2), ("S", 2),
                                           ("VALIDATA", 3), ("V", 3), ("XVALIDATE", 4), ("X", 4), ("VERROR", 5),
                                           ("VMISC", 6), ("XERROR", 7), ("XMISC", 8), ("TDECDATA", 9), ("TD", 9),
                                           ("VDECDATA", 10), ("VD", 10), ("XDECDATA", 11), ("XD", 11)]))])
    option("LINK|L", [form('kw', 20, kw([("LOGIT", 0), ("PROBIT", 1), ("NORMIT", 1), ("CLOGLOG", 2),
                                          ("IDENTITY", 3), ("MLOGIT", 4), ("GLOGIT$", 4)]))])
    option("LEVEL", [form('kw', 23, kw([("NOMINAL", 1), ("NOM", 1), ("ORDINAL", 2), ("ORD", 2), ("INTERVAL", 3),
                                         ("INT", 3)]))])
    option("ERROR|ERR|DIST|D", [form('kw', 17, kw([("BINARY", 0), ("B", 0), ("MBERNOULLI", 0), ("M", 0),
                                                    ("BINOMIAL$", 0), ("BERNOULLI$", 0), ("BIN$", 0),
                                                    ("MULTINOMIAL$", 0), ("MBER$", 0), ("NORMAL", 1), ("N", 1),
                                                    ("NOR$", 1)]))])
    option("CODING", [form('kw', 16, kw([("EFFECT", 0), ("FULLRANK", 0), ("DEVIATION", 0), ("D", 0), ("GLM", 2),
                                          ("G", 2)]))])
    option("RULE", [form('kw', 24, kw([("NONE", 0), ("N", 0), ("SINGLE", 1), ("S", 1), ("MULTIPLE", 2),
                                        ("M", 2)]))])
    option("HIERARCHY|HIER", [form('kw', 18, kw([("ALL", 0), ("CLASS", 1)]))])
    for names, slot in (("INCLUDE", 19), ("START", 29), ("STOP", 31), ("MAXSTEP", 21), ("STARTMISC|STATMISC$", 30)):
        option(names, [form('int', slot, low=0)])
    for names, slot in (("SLENTRY|SLE", 27), ("SLSTAY|SLS", 28), ("SINGULAR", 26), ("ALPHA", 13)):
        option(names, [form('num', slot, low=0)])
    option("MISCCONV|MISCRATE$", [form('num', 22)])
    for names, bit in (("CLPARM", 8), ("CORRB", 9), ("COVB", 10), ("DETAILS", 11), ("CLOOKUP", 12),
                       ("NODESIGNPRINT|NODP$|NDP$", 13), ("NOINT", 14), ("SEQUENTIAL|SEQ$", 15)):
        option(names, flag=bit)


def klass():
    option("PARAM|CODING", [form('kw', 39, [("EFFECT", 0, 0), ("ORTHEFFECT", 1, 0), ("REF", 2, 0),
                                             ("REFERENCE", 2, 0), ("ORTHREF", 3, 0), ("GLM", 9, 0)])])
    option("REF|REFERENCE", [form('kw', 43, [("FIRST", -1, 0), ("LAST", -2, 0)])])
    option("CPREFIX", [form('int', 46, low=1)])
    option("LPREFIX", [form('int', 49, low=1)])


def part(kind, forms=(), opts=(0, 0), slash=(0, 0), optional=0):
    forms = list(forms)
    return add('part', (kind, optional, forms[0] if forms else 0, len(forms), opts[0], opts[1], slash[0], slash[1]))


def statement(names, props, slots, parts):
    add('stmt', (names, props, slots, parts[0], len(parts)))


VALUE, OPTIONS = 1, 2
HEAD, INTO_HEAD = 1, 2
p_proc, p_model, p_class = options(proc), options(model), options(klass)
statement("QJREG", HEAD, 60, [part(OPTIONS, opts=p_proc)])
target = form('var', 4, table=DATA)
equals = form('punct', 0, [("=", 0, 0)])
effects = form('effects', 5, table=DATA)
statement("MODEL", 0, 32, [part(VALUE, [target]), part(VALUE, [equals]), part(VALUE, [effects], optional=1),
                           part(OPTIONS, slash=p_model)])
statement("CLASS", INTO_HEAD, 60, [part(VALUE, [form('effects', 2, table=DATA)]), part(OPTIONS, slash=p_class)])
statement("FREQ", INTO_HEAD, 60, [part(VALUE, [form('name', 32)])])
statement("BY", INTO_HEAD, 60, [part(VALUE, [form('effects', 55)])])


def num(x):
    return "%d.0" % x if x == int(x) else repr(float(x))


lines = ["// The regression procedure's statements as constant tables of the host parser's grammar form",
         "// (dsup/vekparse.h).  Written by qjrgrm_gen.py; the comments number each entry.",
         '#include "qjr/control/qjrgrm.h"', "", "namespace {", "", "const VekGrmKeyword kKeywords[] = {"]
lines += ['    {"%s", %s, %d, {0, 0, 0}},  // %d' % (t, num(c), f, i) for i, (t, c, f) in enumerate(T['kw'])]
lines += ["};", "", "const VekGrmForm kForms[] = {"]
lines += ["    {%d, %d, %d, 0, %d, 0, 0, %d, %d, %d, 0, %d, 0, %s, %s},  // %d" % (
    f['kind'], f['mode'], f['range'], f['slot'], f['flag'], f['fk'], f['kc'], f['table'], num(f['low']),
    num(f['high']), i) for i, f in enumerate(T['form'])]
lines += ["};", "", "const VekGrmOption kOptions[] = {"]
lines += ['    {"%s", %d, 0, %d, %d, %d, 0, {0, 0, 0}},  // %d' % (o['names'], o['eq'], o['flag'], o['ff'], o['fc'], i)
          for i, o in enumerate(T['opt'])]
lines += ["};", "", "const VekGrmPart kParts[] = {"]
lines += ["    {%d, %d, %d, %d, %d, %d, %d, %d, 0},  // %d" % (p + (i,)) for i, p in enumerate(T['part'])]
lines += ["};", "", "const VekGrmStatement kStatements[] = {"]
lines += ['    {"%s", %d, %d, 0, %d, %d, 0, 0, 0, 0, {0, 0, 0}},  // %d' % (s + (i,)) for i, s in enumerate(T['stmt'])]
lines += ["};", "", "const VekGrmCounts kCounts = {%d, %d, %d, %d, %d, 0};" % tuple(
    len(T[k]) for k in ('stmt', 'part', 'opt', 'form', 'kw')), "", "}  // namespace", "",
          "const QjrGrammarTables qjr_grammar_tables = {kStatements, kParts, kOptions, kForms, kKeywords, &kCounts};"]
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'qjrgrm_tables.cpp'), 'w') as out:
    out.write("\n".join(lines) + "\n")
