# Writes qjrgrm_tables.cpp beside this file: the regression procedure's statements as constant
# tables of the host parser's grammar form.  Run: python3 qjr/control/qjrgrm_gen.py
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "host"))
import grammar_form  # noqa: E402
from grammar_form import *  # noqa: E402,F403

# The regression tables point a form without keywords at the place of the next keyword.
grammar_form.KEYWORDLESS_AT_NEXT = True


DATA = -6  # variables are looked up in DATA= of the PROC statement


def proc():
    opt("DATA", 1, [form('TABLE', 6, mode=1)])
    opt("QJDBCAT|QJDB|QJDBIN$", 1, [form('NAME2', 7)])
    opt("INEST|IN$", 1, [form('TABLE', 8, mode=1)])
    opt("OUTMAP$", 1, [form('NAME2', 9)])
    opt("OUTEST|OUT", 1, [form('NAME2', 10)])
    opt("TESTDATA", 1, [form('TABLE', 11, mode=1)])
    opt("VALIDATA|VALIDDATA$", 1, [form('TABLE', 12, mode=1)])
    opt("OUTTERMS$|OUTTERM$", 1, [form('NAME2', 54)])
    opt("ESTITER", 1, [form('INTEGER', 34, low=0)])
    opt("MINIMAL", 2, [form('INTEGER', 36, low=0, high=2), form('CONST', 36, low=2)], 17)
    opt("NAMELEN", 1, [form('INTEGER', 52, low=20, high=200)])
    opt("XCBNBUFFERS$", 1, [form('INTEGER', 53, low=1)])
    for names, bit in (("COVOUT", 1), ("DEBUG$", 2), ("DESCENDING|DESCEND$|DES$|DESC$|REVERSE$", 3),
                       ("NOPRINT", 4), ("SIMPLE", 6), ("NOSCALING$", 18), ("XCBMINOPT$", 20)):
        flagopt(names, bit)


def model():
    kw = lambda pairs: [(t, c, 0) for t, c in pairs]
    opt("SELECTION", 1, [form('KEYWORD', 25, kws=kw([("NONE", 0), ("N", 0), ("FORWARD", 1), ("F", 1), ("BACKWARD", 2),
                                              ("B", 2), ("STEPWISE", 3), ("S", 3)]))])
    opt("CHOOSE", 1, [form('KEYWORD', 15, kws=kw([("NONE", 0), ("N", 0), ("AIC", 1), ("A", 1), ("SBC", 2), ("S", 2),
                                           ("VALIDATA", 3), ("V", 3), ("XVALIDATE", 4), ("X", 4), ("VERROR", 5),
                                           ("VMISC", 6), ("XERROR", 7), ("XMISC", 8), ("TDECDATA", 9), ("TD", 9),
                                           ("VDECDATA", 10), ("VD", 10), ("XDECDATA", 11), ("XD", 11)]))])
    opt("LINK|L", 1, [form('KEYWORD', 20, kws=kw([("LOGIT", 0), ("PROBIT", 1), ("NORMIT", 1), ("CLOGLOG", 2),
                                          ("IDENTITY", 3), ("MLOGIT", 4), ("GLOGIT$", 4)]))])
    opt("LEVEL", 1, [form('KEYWORD', 23, kws=kw([("NOMINAL", 1), ("NOM", 1), ("ORDINAL", 2), ("ORD", 2), ("INTERVAL", 3),
                                         ("INT", 3)]))])
    opt("ERROR|ERR|DIST|D", 1, [form('KEYWORD', 17, kws=kw([("BINARY", 0), ("B", 0), ("MBERNOULLI", 0), ("M", 0),
                                                    ("BINOMIAL$", 0), ("BERNOULLI$", 0), ("BIN$", 0),
                                                    ("MULTINOMIAL$", 0), ("MBER$", 0), ("NORMAL", 1), ("N", 1),
                                                    ("NOR$", 1)]))])
    opt("CODING", 1, [form('KEYWORD', 16, kws=kw([("EFFECT", 0), ("FULLRANK", 0), ("DEVIATION", 0), ("D", 0), ("GLM", 2),
                                          ("G", 2)]))])
    opt("RULE", 1, [form('KEYWORD', 24, kws=kw([("NONE", 0), ("N", 0), ("SINGLE", 1), ("S", 1), ("MULTIPLE", 2),
                                        ("M", 2)]))])
    opt("HIERARCHY|HIER", 1, [form('KEYWORD', 18, kws=kw([("ALL", 0), ("CLASS", 1)]))])
    for names, slot in (("INCLUDE", 19), ("START", 29), ("STOP", 31), ("MAXSTEP", 21), ("STARTMISC|STATMISC$", 30)):
        opt(names, 1, [form('INTEGER', slot, low=0)])
    for names, slot in (("SLENTRY|SLE", 27), ("SLSTAY|SLS", 28), ("SINGULAR", 26), ("ALPHA", 13)):
        opt(names, 1, [form('NUMBER', slot, low=0)])
    opt("MISCCONV|MISCRATE$", 1, [form('NUMBER', 22)])
    for names, bit in (("CLPARM", 8), ("CORRB", 9), ("COVB", 10), ("DETAILS", 11), ("CLOOKUP", 12),
                       ("NODESIGNPRINT|NODP$|NDP$", 13), ("NOINT", 14), ("SEQUENTIAL|SEQ$", 15)):
        flagopt(names, bit)


# The CLASS options after "/" are for all CLASS variables; in parentheses after a variable they
# are its own: the value into the list of slot2, the variable's place into the list of slot3 (a
# quoted REF= level, per variable only, also into the text list of slot2 + 1).
def klass():
    opt("PARAM|CODING", 1, [form('KEYWORD', 39, kws=[("EFFECT", 0, 0), ("ORTHEFFECT", 1, 0), ("REF", 2, 0),
                                             ("REFERENCE", 2, 0), ("ORTHREF", 3, 0), ("GLM", 9, 0)],
                                 slot2=38, slot3=37)])
    opt("REF|REFERENCE", 1, [form('KEYWORD', 43, kws=[("FIRST", -1, 0), ("LAST", -2, 0)], slot2=41, slot3=40),
                             form('TEXT', 0, slot2=41, slot3=40, maxlen=16)])
    opt("CPREFIX", 1, [form('INTEGER', 46, low=1, slot2=45, slot3=44)])
    opt("LPREFIX", 1, [form('INTEGER', 49, low=1, slot2=48, slot3=47)])


def nloptions():
    kw = lambda pairs: [(t, c, 0) for t, c in pairs]
    tech = [("NONE", 1), ("NON$", 1), ("NO$", 1), ("TRUREG", 2), ("TR$", 2), ("NEWRAP", 3), ("NRA$", 3),
            ("NRRIDG", 4), ("NRR$", 4), ("OLDRAP$", 6), ("ONR$", 6), ("LEVMAR", 8), ("LM$", 8), ("MARQUARDT$", 8),
            ("DBLDOG", 9), ("DD$", 9), ("QUANEW", 10), ("QN$", 10), ("HYQUAN", 12), ("HQN$", 12), ("CONGRA", 13),
            ("CG$", 13), ("NMSIMP", 14), ("NMS$", 14), ("NMSIM2$", 15), ("NM2$", 15), ("QUADAS", 16), ("QAS$", 16),
            ("LICOMP", 20), ("LCP$", 20), ("VMCWD$", 21)]
    opt("TECHNIQUE|TECH$|OMETHOD$|OM$", 1, [form('KEYWORD', 41, kws=kw(tech))])
    opt("UPDATE|UPD$", 1, [form('KEYWORD', 42, kws=kw([("DBFGS", 1), ("DDFP", 2), ("BFGS", 6), ("DFP", 7), ("PB", 11),
                                               ("FR", 12), ("PR", 13), ("CD", 14)]))])
    opt("VERSION|VS$", 1, [form('INTEGER', 43, low=1, high=3)])
    opt("LINESEARCH|LIS$|SMETHOD$|SM$", 1, [form('INTEGER', 40, low=1, high=8)])
    for names, slot in (("INSTEP|SALPHA$|RADIUS$", 25), ("LSPRECISION|LSP$|SPRECISION$|SP$", 29),
                        ("MAXSTEP", 32), ("INFSTEP$", 23), ("MAXFUNC|MAXFU$", 30), ("MAXTIME", 33),
                        ("FSIZE", 17), ("XSIZE", 46), ("ASINGULAR|ASING$", 5), ("MSINGULAR|MSING$", 35),
                        ("VSINGULAR|VSING$", 44), ("COVFUZZ", 47), ("LCEPSILON|LCEPS$|LCE$", 27),
                        ("LCSINGULAR|LCSING$|LCS$|LDCTOL$", 28)):
        opt(names, 1, [form('NUMBER', slot, low=0)])
    # The criteria with an optional count after the number: how many successive iterations must
    # meet them (records 70 to 79).
    for names, slot, count in (("ABSCONV|ABSTOL$", 1, 0), ("ABSFCONV|ABSFTOL$", 2, 70), ("ABSGCONV|ABSGTOL$", 3, 71),
                               ("ABSXCONV|ABSXTOL$", 4, 72), ("FCONV|FTOL$", 12, 74), ("FCONV2|FTOL2$", 11, 73),
                               ("GCONV|GTOL$", 20, 76), ("GCONV2|GTOL2$", 19, 75), ("XCONV|XTOL$", 45, 79),
                               ("LCDEACT|LCD$|DEACTOL$", 26, 0)):
        opt(names, 1, [form('NUMBER', slot, slot2=count)])
    opt("DAMPSTEP|DS$", 2, [form('NUMBER', 10)], 1)
    opt("MAXITER|MAXIT$", 1, [form('INTEGER', 31, low=0)])
    opt("MINITER|MINIT$", 1, [form('INTEGER', 34, low=0)])
    opt("RESTART|REST$|NRESTART$|NREST$", 1, [form('NUMBER', 37, low=1)])
    opt("INHESSIAN|INHESS$|HESLOAD$", 2, [form('NUMBER', 24, low=0)], 6)
    opt("SINGULAR|SING$", 1, [form('NUMBER', 39, low=0, high=1)])
    opt("HESCAL|HS$", 1, [form('INTEGER', 22, low=0, high=3)])
    opt("RANDOM", 1, [form('INTEGER', 36, low=1)])
    opt("SOCKET", 1, [form('NAME', 48)])
    for names, bit in (("DIAHES", 2), ("NOPRINT|NOP$", 8), ("PALL|ALL", 9), ("PHISTORY|HISTORY|PHIS$", 10),
                       ("PLONG|LONG", 12), ("PSHORT|SHORT|PSH$", 13), ("PSUMMARY|SUMMARY$|PSUM$", 14),
                       ("PHISTPARMS", 17), ("NOMISS", 7)):
        flagopt(names, bit)


def score():
    opt("DATA", 1, [form('TABLE', 1, mode=1)])
    opt("OUT", 1, [form('NAME2', 2)])
    opt("OUTFIT", 1, [form('NAME2', 3)])
    opt("ROLE", 1, [form('KEYWORD', 4, kws=[("TRAIN", 1, 0), ("VALIDATION", 2, 0), ("VALID$", 2, 0), ("TEST", 3, 0),
                                   ("SCORE", 4, 0)])])
    opt("FREQ", 1, [form('NAME', 5)])
    opt("ALPHA", 1, [form('NUMBER', 6, low=0)])
    for names, bit in (("OUTSTEP", 1), ("QJDB", 2), ("NOQJDB", 3), ("ADDITIONALRESIDUALS|ADDRES$|AR$", 4),
                       ("CLP|CL$", 5)):
        flagopt(names, bit)


def code():
    opt("FILE", 1, [form('FILE', 11)])
    opt("CATALOG|METABASE|CAT|C", 1, [form('CATALOG', 12)])
    opt("FORMAT", 1, [form('FORMAT', 13)])
    opt("LINESIZE|LS$", 1, [form('INTEGER', 14, low=64, high=254)])
    opt("LOOKUP|LOOK", 1, [form('KEYWORD', 15, kws=[("AUTO", 0, 0), ("SELECT", 1, 0), ("LINEAR", 2, 0), ("LINFREQ", 3, 0),
                                           ("BINARY", 4, 0), ("BINFREQ", 5, 0)])])
    opt("GROUP", 1, [form('NAME', 17)])
    for names, bit in (("RESIDUALS|RES|RESIDUAL", 11), ("NORESIDUALS|NORES|NORESIDUAL", 12),
                       ("ERRORS|ERR|ERROR", 13), ("NOERRORS|NOERR|NOERROR", 14), ("DUMMIES|DUM|DUMMY", 15),
                       ("NODUMMIES|NODUM|NODUMMY", 16), ("PMML$|XML", 17)):
        flagopt(names, bit)


def decdata():
    opt("DECDATA|DECISIONDATA", 1, [form('TABLE', 4, mode=1)])


def decision():
    opt("DECVAR|DECVARS$", 1, [form('VARLIST', 6, table=4)])
    opt("PRIORVAR", 1, [form('VAR', 7, table=4)])
    opt("OLDPRIORVAR", 1, [form('VAR', 8, table=4)])
    opt("THRESHOLD", 1, [form('NUMBER', 9)])
    opt("COST|COSTVAR$|COSTVARS$", 1, [form('COST', 1, slot2=2, slot3=3)])


def performance():
    opt("THREADS", 2, [form('KEYWORD', 0, kws=[("YES", 0, 1), ("NO$", 0, 2)]), form('CONST', 0, low=1)], 1)
    flagopt("NOTHREADS", 2)
    opt("CPUCOUNT", 1, [form('INTEGER', 1, low=1, high=1024), form('KEYWORD', 0, kws=[("MIN", 0, 3), ("MAX", 0, 4),
                                                                         ("ACTUAL", 0, 5)])])
    for names, bit in (("DETAILS", 6), ("NOTIMING", 7), ("STATUS", 8), ("FORCE$", 10), ("NOUTILFILES$", 11)):
        flagopt(names, bit)
    flagopt("ALLDETAILS$", 9)
    opt("IOMODE$", 1, [form('KEYWORD', 0, kws=[("BLOCK", 0, 12), ("LINE", 0, 13)])])
    opt("REPRESENTATION$", 1, [form('KEYWORD', 0, kws=[("SPARSE", 0, 14), ("DENSE", 0, 15)])])
    for names, slot in (("RZIOPPAGESIZE$", 2), ("RZIOPNUMBUFFERS$", 3), ("OBSCUTOFF$", 4), ("PARMSCUTOFF$", 5)):
        opt(names, 1, [form('INTEGER', slot)])


def remote():
    opt("SOCKET", 1, [form('NAME', 1)])


p_proc, p_model, p_class = group(proc), group(model), group(klass)
p_nlo, p_score, p_code = group(nloptions), group(score), group(code)
p_decdata, p_decision, p_perf, p_remote = group(decdata), group(decision), group(performance), group(remote)
stmt("QJREG", HEAD, 60, 0, [part(OPTIONS, opts=p_proc)])
target = form('VAR', 4, table=DATA)
equals = form('PUNCT', 0, kws=[("=", 0, 0)])
effects = form('EFFECTS', 5, table=DATA)
stmt("MODEL", 0, 32, 0, [part(VALUE, [target]), part(VALUE, [equals]), part(VALUE, [effects], optional=1),
                           part(OPTIONS, slash=p_model)])
stmt("CLASS", INTO_HEAD, 60, 0, [part(VALUE, [form('EFFECTS', 2, table=DATA, mode=4)]), part(OPTIONS, slash=p_class)])
stmt("FREQ", INTO_HEAD, 60, 0, [part(VALUE, [form('NAME', 32)])])
stmt("BY", INTO_HEAD, 60, 0, [part(VALUE, [form('EFFECTS', 55)])])
stmt("NLOPTIONS", 0, 81, 0, [part(OPTIONS, opts=p_nlo)])
stmt("SCORE", 0, 8, 0, [part(OPTIONS, opts=p_score)])
stmt("CODE", 0, 21, 0, [part(OPTIONS, opts=p_code)])
stmt("DECISION", 0, 11, 0, [part(REQUIRED, opts=p_decdata), part(OPTIONS, opts=p_decision)])
stmt("PERFORMANCE", 0, 6, 0, [part(OPTIONS, opts=p_perf)])
stmt("REMOTE|REMOTEOPTS", 0, 2, 0, [part(OPTIONS, opts=p_remote)])


write_tables(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'qjrgrm_tables.cpp'),
             ["// The regression procedure's statements as constant tables of the host parser's grammar form",
              "// (dsup/vekparse.h).  Written by qjrgrm_gen.py; the comments number each entry."],
             "qjr/control/qjrgrm.h", [],
             "const QjrGrammarTables qjr_grammar_tables = {kStatements, kParts, kOptions, kForms, kKeywords, &kCounts};",
             column_comments=False)
