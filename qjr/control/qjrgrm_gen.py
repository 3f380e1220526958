# Writes qjrgrm_tables.cpp beside this file: the regression procedure's statements as constant
# tables of the host parser's grammar form.  Run: python3 qjr/control/qjrgrm_gen.py
import os

KIND = {'none': 0, 'int': 1, 'num': 2, 'kw': 3, 'table': 5, 'name': 6, 'name2': 7, 'text': 8, 'format': 9, 'file': 10,
        'catalog': 11, 'varlist': 12, 'var': 13, 'cost': 16,
        'effects': 19, 'punct': 21, 'const': 18}
T = dict(kw=[], form=[], opt=[], part=[], stmt=[])


def add(table, row):
    T[table].append(row)
    return len(T[table]) - 1


def form(kind, slot=0, kws=(), low=None, high=None, mode=0, table=0, flag=0, slot2=0, slot3=0, maxlen=0):
    first = len(T['kw'])
    for text, code, fl in kws:
        add('kw', (text, code, fl))
    rng = 0 if low is None else (1 if high is None else 2)
    return add('form', dict(kind=KIND[kind], mode=mode, range=rng, slot=slot, slot2=slot2, slot3=slot3, flag=flag, fk=first,
                            kc=len(kws), table=table, low=low or 0, high=high or 0, maxlen=maxlen))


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


# The CLASS options after "/" are for all CLASS variables; in parentheses after a variable they
# are its own: the value into the list of slot2, the variable's place into the list of slot3 (a
# quoted REF= level, per variable only, also into the text list of slot2 + 1).
def klass():
    option("PARAM|CODING", [form('kw', 39, [("EFFECT", 0, 0), ("ORTHEFFECT", 1, 0), ("REF", 2, 0),
                                             ("REFERENCE", 2, 0), ("ORTHREF", 3, 0), ("GLM", 9, 0)],
                                 slot2=38, slot3=37)])
    option("REF|REFERENCE", [form('kw', 43, [("FIRST", -1, 0), ("LAST", -2, 0)], slot2=41, slot3=40),
                             form('text', 0, slot2=41, slot3=40, maxlen=16)])
    option("CPREFIX", [form('int', 46, low=1, slot2=45, slot3=44)])
    option("LPREFIX", [form('int', 49, low=1, slot2=48, slot3=47)])


def nloptions():
    kw = lambda pairs: [(t, c, 0) for t, c in pairs]
    tech = [("NONE", 1), ("NON$", 1), ("NO$", 1), ("TRUREG", 2), ("TR$", 2), ("NEWRAP", 3), ("NRA$", 3),
            ("NRRIDG", 4), ("NRR$", 4), ("OLDRAP$", 6), ("ONR$", 6), ("LEVMAR", 8), ("LM$", 8), ("MARQUARDT$", 8),
            ("DBLDOG", 9), ("DD$", 9), ("QUANEW", 10), ("QN$", 10), ("HYQUAN", 12), ("HQN$", 12), ("CONGRA", 13),
            ("CG$", 13), ("NMSIMP", 14), ("NMS$", 14), ("NMSIM2$", 15), ("NM2$", 15), ("QUADAS", 16), ("QAS$", 16),
            ("LICOMP", 20), ("LCP$", 20), ("VMCWD$", 21)]
    option("TECHNIQUE|TECH$|OMETHOD$|OM$", [form('kw', 41, kw(tech))])
    option("UPDATE|UPD$", [form('kw', 42, kw([("DBFGS", 1), ("DDFP", 2), ("BFGS", 6), ("DFP", 7), ("PB", 11),
                                               ("FR", 12), ("PR", 13), ("CD", 14)]))])
    option("VERSION|VS$", [form('int', 43, low=1, high=3)])
    option("LINESEARCH|LIS$|SMETHOD$|SM$", [form('int', 40, low=1, high=8)])
    for names, slot in (("INSTEP|SALPHA$|RADIUS$", 25), ("LSPRECISION|LSP$|SPRECISION$|SP$", 29),
                        ("MAXSTEP", 32), ("INFSTEP$", 23), ("MAXFUNC|MAXFU$", 30), ("MAXTIME", 33),
                        ("FSIZE", 17), ("XSIZE", 46), ("ASINGULAR|ASING$", 5), ("MSINGULAR|MSING$", 35),
                        ("VSINGULAR|VSING$", 44), ("COVFUZZ", 47), ("LCEPSILON|LCEPS$|LCE$", 27),
                        ("LCSINGULAR|LCSING$|LCS$|LDCTOL$", 28)):
        option(names, [form('num', slot, low=0)])
    # The criteria with an optional count after the number: how many successive iterations must
    # meet them (records 70 to 79).
    for names, slot, count in (("ABSCONV|ABSTOL$", 1, 0), ("ABSFCONV|ABSFTOL$", 2, 70), ("ABSGCONV|ABSGTOL$", 3, 71),
                               ("ABSXCONV|ABSXTOL$", 4, 72), ("FCONV|FTOL$", 12, 74), ("FCONV2|FTOL2$", 11, 73),
                               ("GCONV|GTOL$", 20, 76), ("GCONV2|GTOL2$", 19, 75), ("XCONV|XTOL$", 45, 79),
                               ("LCDEACT|LCD$|DEACTOL$", 26, 0)):
        option(names, [form('num', slot, slot2=count)])
    option("DAMPSTEP|DS$", [form('num', 10)], eq=2, flag=1)
    option("MAXITER|MAXIT$", [form('int', 31, low=0)])
    option("MINITER|MINIT$", [form('int', 34, low=0)])
    option("RESTART|REST$|NRESTART$|NREST$", [form('num', 37, low=1)])
    option("INHESSIAN|INHESS$|HESLOAD$", [form('num', 24, low=0)], eq=2, flag=6)
    option("SINGULAR|SING$", [form('num', 39, low=0, high=1)])
    option("HESCAL|HS$", [form('int', 22, low=0, high=3)])
    option("RANDOM", [form('int', 36, low=1)])
    option("SOCKET", [form('name', 48)])
    for names, bit in (("DIAHES", 2), ("NOPRINT|NOP$", 8), ("PALL|ALL", 9), ("PHISTORY|HISTORY|PHIS$", 10),
                       ("PLONG|LONG", 12), ("PSHORT|SHORT|PSH$", 13), ("PSUMMARY|SUMMARY$|PSUM$", 14),
                       ("PHISTPARMS", 17), ("NOMISS", 7)):
        option(names, flag=bit)


def score():
    option("DATA", [form('table', 1, mode=1)])
    option("OUT", [form('name2', 2)])
    option("OUTFIT", [form('name2', 3)])
    option("ROLE", [form('kw', 4, [("TRAIN", 1, 0), ("VALIDATION", 2, 0), ("VALID$", 2, 0), ("TEST", 3, 0),
                                   ("SCORE", 4, 0)])])
    option("FREQ", [form('name', 5)])
    option("ALPHA", [form('num', 6, low=0)])
    for names, bit in (("OUTSTEP", 1), ("QJDB", 2), ("NOQJDB", 3), ("ADDITIONALRESIDUALS|ADDRES$|AR$", 4),
                       ("CLP|CL$", 5)):
        option(names, flag=bit)


def code():
    option("FILE", [form('file', 11)])
    option("CATALOG|METABASE|CAT|C", [form('catalog', 12)])
    option("FORMAT", [form('format', 13)])
    option("LINESIZE|LS$", [form('int', 14, low=64, high=254)])
    option("LOOKUP|LOOK", [form('kw', 15, [("AUTO", 0, 0), ("SELECT", 1, 0), ("LINEAR", 2, 0), ("LINFREQ", 3, 0),
                                           ("BINARY", 4, 0), ("BINFREQ", 5, 0)])])
    option("GROUP", [form('name', 17)])
    for names, bit in (("RESIDUALS|RES|RESIDUAL", 11), ("NORESIDUALS|NORES|NORESIDUAL", 12),
                       ("ERRORS|ERR|ERROR", 13), ("NOERRORS|NOERR|NOERROR", 14), ("DUMMIES|DUM|DUMMY", 15),
                       ("NODUMMIES|NODUM|NODUMMY", 16), ("PMML$|XML", 17)):
        option(names, flag=bit)


def decdata():
    option("DECDATA|DECISIONDATA", [form('table', 4, mode=1)])


def decision():
    option("DECVAR|DECVARS$", [form('varlist', 6, table=4)])
    option("PRIORVAR", [form('var', 7, table=4)])
    option("OLDPRIORVAR", [form('var', 8, table=4)])
    option("THRESHOLD", [form('num', 9)])
    option("COST|COSTVAR$|COSTVARS$", [form('cost', 1, slot2=2, slot3=3)])


def performance():
    option("THREADS", [form('kw', 0, [("YES", 0, 1), ("NO$", 0, 2)]), form('const', 0, low=1)], eq=2, flag=1)
    option("NOTHREADS", flag=2)
    option("CPUCOUNT", [form('int', 1, low=1, high=1024), form('kw', 0, [("MIN", 0, 3), ("MAX", 0, 4),
                                                                         ("ACTUAL", 0, 5)])])
    for names, bit in (("DETAILS", 6), ("NOTIMING", 7), ("STATUS", 8), ("FORCE$", 10), ("NOUTILFILES$", 11)):
        option(names, flag=bit)
    option("ALLDETAILS$", flag=9)
    option("IOMODE$", [form('kw', 0, [("BLOCK", 0, 12), ("LINE", 0, 13)])])
    option("REPRESENTATION$", [form('kw', 0, [("SPARSE", 0, 14), ("DENSE", 0, 15)])])
    for names, slot in (("RZIOPPAGESIZE$", 2), ("RZIOPNUMBUFFERS$", 3), ("OBSCUTOFF$", 4), ("PARMSCUTOFF$", 5)):
        option(names, [form('int', slot)])


def remote():
    option("SOCKET", [form('name', 1)])


def part(kind, forms=(), opts=(0, 0), slash=(0, 0), optional=0):
    forms = list(forms)
    return add('part', (kind, optional, forms[0] if forms else 0, len(forms), opts[0], opts[1], slash[0], slash[1]))


def statement(names, props, slots, parts):
    add('stmt', (names, props, slots, parts[0], len(parts)))


VALUE, OPTIONS, REQUIRED = 1, 2, 3
HEAD, INTO_HEAD = 1, 2
p_proc, p_model, p_class = options(proc), options(model), options(klass)
p_nlo, p_score, p_code = options(nloptions), options(score), options(code)
p_decdata, p_decision, p_perf, p_remote = options(decdata), options(decision), options(performance), options(remote)
statement("QJREG", HEAD, 60, [part(OPTIONS, opts=p_proc)])
target = form('var', 4, table=DATA)
equals = form('punct', 0, [("=", 0, 0)])
effects = form('effects', 5, table=DATA)
statement("MODEL", 0, 32, [part(VALUE, [target]), part(VALUE, [equals]), part(VALUE, [effects], optional=1),
                           part(OPTIONS, slash=p_model)])
statement("CLASS", INTO_HEAD, 60, [part(VALUE, [form('effects', 2, table=DATA, mode=4)]), part(OPTIONS, slash=p_class)])
statement("FREQ", INTO_HEAD, 60, [part(VALUE, [form('name', 32)])])
statement("BY", INTO_HEAD, 60, [part(VALUE, [form('effects', 55)])])
statement("NLOPTIONS", 0, 81, [part(OPTIONS, opts=p_nlo)])
statement("SCORE", 0, 8, [part(OPTIONS, opts=p_score)])
statement("CODE", 0, 21, [part(OPTIONS, opts=p_code)])
statement("DECISION", 0, 11, [part(REQUIRED, opts=p_decdata), part(OPTIONS, opts=p_decision)])
statement("PERFORMANCE", 0, 6, [part(OPTIONS, opts=p_perf)])
statement("REMOTE|REMOTEOPTS", 0, 2, [part(OPTIONS, opts=p_remote)])


def num(x):
    return "%d.0" % x if x == int(x) else repr(float(x))


lines = ["// The regression procedure's statements as constant tables of the host parser's grammar form",
         "// (dsup/vekparse.h).  Written by qjrgrm_gen.py; the comments number each entry.",
         '#include "qjr/control/qjrgrm.h"', "", "namespace {", "", "const VekGrmKeyword kKeywords[] = {"]
lines += ['    {"%s", %s, %d, {0, 0, 0}},  // %d' % (t, num(c), f, i) for i, (t, c, f) in enumerate(T['kw'])]
lines += ["};", "", "const VekGrmForm kForms[] = {"]
lines += ["    {%d, %d, %d, 0, %d, %d, %d, %d, %d, %d, %d, %d, 0, %s, %s},  // %d" % (
    f['kind'], f['mode'], f['range'], f['slot'], f['slot2'], f['slot3'], f['flag'], f['fk'], f['kc'], f['maxlen'], f['table'],
    num(f['low']), num(f['high']), i) for i, f in enumerate(T['form'])]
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
