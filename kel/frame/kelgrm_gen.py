# Generates kelgrm_tables.cpp beside this file: the batch procedure's statement grammar as constant
# tables of the host parser's grammar form.  Run: python3 kel/frame/kelgrm_gen.py
import os, sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "host"))
from grammar_form import *  # noqa: E402,F403

# ---------------------------------------------------------------- PROC options
def proc_options():
    kwopt("ASSESS", 0, [("IMPURITY", 0, 28), ("LIFT", 0, 29), ("PROFIT", 0, 30), ("LOSS", 0, 30), ("ORDINAL", 0, 30),
                        ("TITHE", 0, 31), ("STATISTIC", 0, 32), ("ASE", 0, 32), ("CLASSIFICATION", 0, 32)])
    numopt("BANDRATIO", 2, 0, 1)
    flagopt("BANDVAR", 1)
    numopt("BANDWIDTH", 3, 1)
    flagopt("CLASSPROB", 5)
    flagopt("COSTSPLIT", 4)
    kwopt("CRITERION", 4, [("CHISQ", 1, 0), ("ENTROPY", 2, 0), ("ERATIO", 3, 0), ("F", 4, 0), ("GINI", 5, 0),
                           ("GRATIO", 6, 0), ("MISCLASS", 7, 0), ("PROBCHISQ", 8, 0), ("PCHISQ$", 8, 0),
                           ("CHAID$", 8, 0), ("PROBF", 9, 0), ("PF$", 9, 0), ("FTEST$", 9, 0), ("VARIANCE", 10, 0)])
    tabopt("DATA", 5, 1)
    numopt("DATARAM", 6, 0)
    numopt("DISCRETE", 7, 2, 10000)
    opt("QJDBCAT|QJDB", 1, [form('NAME2', 8)])
    flagopt("EXCLUDEMISS", 9)
    flagopt("EXCLUDETINY", 10)
    numopt("EXHAUSTIVE", 9, 0)
    flagopt("INQJSPLIT", 6)
    flagopt("INITONLY", 11)
    tabopt("INTREE", 14, 1)
    intopt("LEAFSIZE", 16, 1)
    numopt("LIFTDEPTH", 18, 0, 1)
    intopt("MAXATOMS", 19, 2, 10000)
    intopt("MAXBRANCH", 20, 2, 100)
    intopt("MAXDEPTH", 21, 0, 200)
    numopt("MAXTIME", 22, 0)
    intopt("MAXTREES", 23, 1)
    intopt("MINCATSIZE", 24, 1)
    intopt("NODESAMPLE", 27, 2)
    intopt("NODEVMAX", 28, 2)
    intopt("NODEVMIN", 29, 2)
    flagopt("NODISK", 12)
    intopt("NRULES", 30, 0)
    intopt("NSURRS", 31, 0)
    for name, slot in [("ORGCHART", 36), ("ORGPATH", 37), ("OUTUQDS", 38), ("OUTLEAF", 39), ("OUTMATRIX", 40),
                       ("OUTNODES", 41), ("OUTRULES", 42), ("OUTSEQ", 43), ("OUTTIME", 44), ("OUTTREE", 45),
                       ("OUTIMPORTANCE", 46)]:
        tabopt(name, slot, 2)
    kwopt("PADJUST", 0, [("DEPTH", 0, 13), ("DEVILLE", 0, 14), ("KASSAFTER", 0, 15), ("KASSBEFORE", 0, 16),
                         ("KASS$", 0, 16), ("INPUTS", 0, 17), ("NOGABRIEL$", 0, 18), ("NONE", 0, 19), ("NO$", 0, 19)],
          multi=True)
    flagopt("PRIORSPLIT", 23)
    intopt("PVARS", 55, 0)
    intopt("RAMOBS", 56, 2)
    flagopt("SEQWITHOUTPRIORS", 33)
    flagopt("SEQWITHTRAIN", 34)
    flagopt("SEQWITHVALID", 35)
    intopt("SPLITSIZE", 61, 2)
    kwopt("STEPMETHOD", 62, [("DELTAFEW", 21, 0), ("DELTAMANY", 22, 0), ("RATIO", 23, 0)])
    opt("SUBTREE", 1, [form('KEYWORD', 64, kws=[("ASSESS", 11, 0), ("ASSESSMENT", 11, 0), ("NOPRUNE", 12, 0),
                                               ("LARGEST", 13, 0)]),
                       form('INTEGER', 63, low=1)])
    flagopt("USEVARONCE", 36)
    tabopt("VALIDATA", 68, 1)
    numopt("WORTH", 69, 0)
    numopt("WORTHSTEP", 70, 0)

def var_options():
    kwopt("LEVEL", 17, [("INTERVAL", 1, 0), ("NOMINAL", 2, 0), ("BINARY", 4, 0), ("ORDINAL", 3, 0)], flag=37, eq=2)
    kwopt("ORDER", 35, [("ASCENDING", 1, 0), ("ASC", 1, 0), ("ASCFORMATTED", 2, 0), ("ASCFMT", 2, 0),
                        ("DESCENDING", 3, 0), ("DESC", 3, 0), ("DESFORMATTED", 4, 0), ("DESFMT", 4, 0),
                        ("DSORDER", 5, 0), ("DATA", 5, 0)], flag=39, eq=2)

def decdata():
    tabopt("DECDATA|DECISIONDATA", 4, 1)

def decision_options():
    opt("DECVARS$|DECVAR", 1, [form('VARLIST', 6, table=4)])
    opt("PRIORVAR", 1, [form('VAR', 7, table=4)])
    opt("OLDPRIORVAR", 1, [form('VAR', 8, table=4)])
    opt("THRESHOLD", 1, [form('NUMBER', 9)])
    opt("COST|COSTVAR$|COSTVARS$", 1, [form('COST', 1, 2, 3)])

def code_options():
    opt("FILE", 1, [form('FILE', 11)])
    opt("CATALOG|CAT|C|METABASE", 1, [form('CATALOG', 12)])
    opt("FORMAT", 1, [form('FORMAT', 13)])
    intopt("LINESIZE|LS$", 14, 64, 254)
    kwopt("LOOKUP|LOOK", 15, [("AUTO", 0, 0), ("SELECT", 1, 0), ("LINEAR", 2, 0), ("LINFREQ", 3, 0), ("BINARY", 4, 0),
                              ("BINFREQ", 5, 0)])
    opt("GROUP", 1, [form('NAME', 17, maxlen=16)])
    flagopt("RESIDUALS|RES|RESIDUAL", 11)
    flagopt("NORESIDUALS|NORES|NORESIDUAL", 12)
    flagopt("ERRORS|ERR|ERROR", 13)
    flagopt("NOERRORS|NOERR|NOERROR", 14)
    flagopt("DUMMIES|DUM|DUMMY", 15)
    flagopt("NODUMMIES|NODUM|NODUMMY", 16)
    flagopt("PMML$|XML", 17)
    flagopt("NOLEAFID", 2)
    flagopt("NOPRED", 3)

def score_options():
    tabopt("DATA", 4, 1)
    tabopt("OUT", 6, 2)
    tabopt("OUTFIT", 3, 2)
    kwopt("ROLE", 7, [("TRAIN", 19, 0), ("VALID", 20, 0), ("VALIDATION", 20, 0), ("TEST", 18, 0), ("SCORE", 17, 0)])
    opt("QJDB", 0, [form('CONST', 2, code=15)])
    opt("NOQJDB", 0, [form('CONST', 2, code=16)])
    flagopt("DUMMY", 25)
    flagopt("NOLEAFID", 26)
    flagopt("NOPRED", 27)

def score_slash():
    opt("NODES", 2, [form('NODELIST', 5)])

def model_options():
    intopt("BRANCHES|BRANCH$", 2, 2, 10)
    intopt("LEAFSIZE", 3, 1)
    intopt("NVARS", 5, 1, 10)
    intopt("PARAMSIZE", 6, 1)

po = group(proc_options)
vo = group(var_options)
dd = group(decdata)
do = group(decision_options)
co = group(code_options)
so = group(score_options)
ss = group(score_slash)
mo = group(model_options)

stmt("KEL", HEAD, 71, 1, [part(OPTIONS, opts=po)])
f = form('VARLIST', 13, table=-5)
stmt("IN|INPUT$", 0, 71, 4, [part(VALUE, [f]), part(OPTIONS, slash=vo)])
f = form('VAR', 65, table=-5)
stmt("TARGET", INTO_HEAD, 71, 0, [part(VALUE, [f]), part(OPTIONS, slash=vo)])
f = form('VAR', 10, table=-5)
stmt("FREQ|FREQUENCY$", INTO_HEAD, 71, 0, [part(VALUE, [f])])
f = form('VAR', 66, table=-5)
stmt("TESTFREQ", INTO_HEAD, 71, 0, [part(VALUE, [f])])
f1 = form('KEYWORD', 0, kws=[("EQUAL", 0, 20), ("PROPORTIONAL", 0, 21), ("PROP", 0, 21)])
f2 = form('PAIRS', 52, 53, low=0, high=1)
stmt("PRIORS|PRIOR$", INTO_HEAD, 71, 0, [part(VALUE, [f1, f2])])
f = form('NODELIST', 54)
stmt("PRUNE", INTO_HEAD, 71, 0, [part(VALUE, [f])])
stmt("DECISION", 0, 10, 0, [part(REQUIRED, opts=dd), part(OPTIONS, opts=do)])
stmt("CODE", 0, 20, 0, [part(OPTIONS, opts=co)])
stmt("DESCRIBE", 0, 20, 0, [part(OPTIONS, opts=co)])
stmt("SCORE", 0, 8, 6, [part(OPTIONS, opts=so, slash=ss)], end_slot=6, end_mode=2)
f = form('KEYWORD', 0, kws=[("BAYES", 0, 40), ("LOGIT", 0, 41), ("REGRESS", 0, 42), ("WTAVE", 0, 43)])
stmt("MODEL", 0, 7, 8, [part(VALUE, [f]), part(OPTIONS, opts=mo)])

write_tables(os.path.join(os.path.dirname(__file__), 'kelgrm_tables.cpp'),
             ["// The batch tree procedure's statement language as constant tables of the host parser's grammar",
              "// form (dsup/vekparse.h).  Generated by kelgrm_gen.py; the table comments number each entry."],
             "kel/frame/kelgrm.h",
             ["// names, properties, slots, statement kind, first part, part count, end-of-statement table slot and mode"],
             "const KelGrammarTables kel_grammar_tables = {kStatements, kParts, kOptions, kForms, kKeywords, &kCounts};")
