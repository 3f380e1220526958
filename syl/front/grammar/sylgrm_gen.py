# Generates sylgrm_tables.cpp beside this file: the multi-pass tree procedure's statement grammar as
# constant tables of the host parser's grammar form.  Run: python3 syl/front/grammar/sylgrm_gen.py
import os, sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "host"))
from grammar_form import *  # noqa: E402,F403


def kwnum(names, kws, kind, slot, low=None, high=None, eq=1):
    """A keyword (its flag) or a number into the slot."""
    return opt(names, eq, [form('KEYWORD', 0, kws=kws), form(kind, slot, low=low, high=high)])

# ---------------------------------------------------------------- training options (list T)
def list_t():
    numopt("ALPHA|WORTH$", 2, 0, 1)
    flagopt("WITHOUTREPLACEMENT|WITHOUTREP", 2)
    flagopt("WITHREPLACEMENT|WITHREP", 4)
    kwnum("INTERVALDECIMALS", [("MAX", 0, 5), ("MAXIMUM", 0, 5)], 'INTEGER', 8, 0, 8)
    flagopt("REGRESSION$", 8)
    flagopt("NORULELIMIT$", 6)
    flagopt("NOREGRESSION$", 9)
    flagopt("USEVARONCE", 11)
    flagopt("ONEVARTREE$", 21)
    intopt("MAXTREES", 3, 1, 500)
    intopt("NTREESATONCE", 4, 1)
    kwnum("NINPUTS", [("ALL", 0, 3)], 'INTEGER', 6, 1)
    kwnum("MAXRULES|NRULES$", [("ALL", 0, 7)], 'INTEGER', 30, 0)
    intopt("INTERVALBINS", 9, 2)
    numopt("EXHAUSTIVE", 10, 0)
    intopt("ITERATIONS|NITERATIONS|NTERMS", 11, 1, 1000)
    intopt("TRAINN", 12, 2)
    numopt("TRAINPROPORTION", 13, 0, 1)
    kwopt("GROUPINTERVAL", 14, [("EQUAL", 1, 0), ("OPTIMAL", 4, 0), ("QUANTILE", 5, 0), ("MONOTONIC", 6, 0)])
    kwopt("GROUPORDINAL", 15, [("OPTIMAL", 4, 0), ("QUANTILE", 5, 0), ("MONOTONIC", 6, 0)])
    numopt("LEAFFRACTION", 16, 0, 1)
    opt("LEAF|LEAVES", 1, [form('NUMLIST', 17)])
    intopt("LEAFSIZE", 20, 1)
    intopt("CATEGORICALBINS|CATBINS|SEARCHBINS|MAXATOMS$", 21, 2)
    intopt("MAXBRANCHES|MAXBRANCH$", 22, 2)
    intopt("MAXDEPTH", 23, 0)
    intopt("MAXNEWDEPTH", 24, 0)
    intopt("MINCATSIZE", 25, 1)
    numopt("MINWORTH", 26, 0)
    kwopt("MISSING", 27, [("USEINSEARCH", 1, 0), ("USE$", 1, 0), ("OKVALUE$", 1, 0), ("DISTRIBUTE", 2, 0),
                          ("SMALLRESIDUAL", 3, 0), ("BESTBRANCH$", 3, 0), ("BIGBRANCH", 4, 0), ("FIRSTBRANCH", 5, 0),
                          ("LASTBRANCH", 6, 0), ("SEPARATE", 7, 0), ("SEPARATEIFANY", 8, 0), ("SEPIFANY$", 8, 0)])
    opt("NODES|NODE", 1, [form('NUMLIST', 28)])
    intopt("MAXSURROGATES|MAXSURRS|NSURRS$", 31, 0)
    numopt("MAXAGREEMENT|MAXCORR$", 32, 0, 1)
    opt("MAXRULESBYDEPTH", 1, [form('NUMLIST', 34)])
    numopt("MINWORTHRATIO", 35, 0, 1)
    numopt("PRICERANGE$", 36, 0)
    kwopt("PRICEPOLICY$", 37, [("IGNORE", 1, 0), ("HANDICAP", 2, 0), ("CHEAPEST", 3, 0)])
    numopt("SEED", 38, 0)
    intopt("SPLITSIZE", 39, 2)
    intopt("MEDIANSEARCH$", 40, 1)
    numopt("SHRINKAGE", 49, 0, 1)

def proc_options():
    flagopt("DECSEARCH|COSTSPLIT$", 12)
    kwopt("APPLICATION", 42, [("GENERAL", 1, 0), ("GROUP", 2, 0)])
    kwopt("CRITERION", 43, [("CHISQ$", 1, 0), ("ENTROPY", 2, 0), ("ERATIO$", 3, 0), ("F", 4, 0), ("GINI", 6, 0),
                            ("GRATIO$", 7, 0), ("MISCLASS$", 8, 0), ("PROBCHISQ", 9, 0), ("PCHISQ$", 9, 0),
                            ("CHAID$", 9, 0), ("PROBF", 10, 0), ("PF$", 10, 0), ("FTEST$", 10, 0), ("VARIANCE", 11, 0),
                            ("BALANCED$", 12, 0), ("RAW_DIFF$", 13, 0), ("REGRESSION$", 14, 0), ("WOE$", 15, 0)])
    tabopt("DATA", 44, 1)
    numopt("EPSILON", 46, 0)
    opt("EVENT", 1, [form('TEXT', 47)])
    kwnum("HUBER", [("NONE", 0, 13), ("NO$", 0, 13)], 'NUMBER', 48, 0, 1)
    flagopt("INITONLY$", 15)
    tabopt("INMODEL", 50, 1)
    flagopt("KEEPTRAIN$", 16)
    numopt("LAMBDA", 52, 0)
    intopt("LINEARITERATIONS|LINEARITER", 51, 1, 1000)
    kwnum("NODESAMPLE$", [("ALL", 0, 10)], 'INTEGER', 29, 2)
    tabopt("OUTBAGFREQ$", 54, 2)
    tabopt("OUTSPLINE$", 55, 2)
    tabopt("OUTTIME$", 56, 2)
    kwopt("PADJUST", 0, [("DEPTH", 0, 26), ("DEVILLE", 0, 27), ("CHAIDAFTER", 0, 28), ("KASSAFTER$", 0, 28),
                         ("CHAIDBEFORE", 0, 29), ("KASSBEFORE$", 0, 29), ("NOGABRIEL", 0, 31), ("NONE", 0, 32)],
          multi=True)
    intopt("PLRNWAY", 53, 1, 2)
    kwopt("PREBINDATA$", 0, [("NO$", 0, 22), ("YES", 0, 23)])
    kwopt("PROC|MODELTYPE$|PHYLUM$", 57, [("BAGGING$", 1, 0), ("BAG$", 1, 0), ("GATM$", 2, 0), ("TREEBOOST", 3, 0),
                                          ("GENEINTERACT", 4, 0), ("GROUPING$", 5, 0), ("INDUCTION$", 6, 0),
                                          ("OPTION$", 7, 0), ("PLR$", 8, 0), ("FOREST", 9, 0), ("SYLVA", 10, 0),
                                          ("TREE", 10, 0), ("CREDITGROUPING", 11, 0), ("WOE$", 11, 0)])
    numopt("PRICEDEFAULT$", 58, 1)
    flagopt("PRIORSSEARCH|PRIORSPLIT$", 24)
    kwnum("PVARS", [("ALL", 0, 25)], 'INTEGER', 59, 0)
    flagopt("REFRESHTRAIN$", 33)
    kwnum("REUSEVAR", [("ALWAYS", 0, 36), ("NEVER", 0, 37), ("NO$", 0, 37)], 'NUMBER', 60, 0)
    flagopt("SPLITATDATUM", 34)
    flagopt("SPLITBETWEEN", 35)
    kwnum("VERSION$", [("LATEST", 0, 38)], 'NUMBER', 61, 8)
    numopt("WOEADJUST$", 62, 0)

LEVELS = [("INTERVAL", 1, 0), ("NOMINAL", 2, 0), ("BINARY", 4, 0), ("ORDINAL", 3, 0)]
ORDERS = [("ASCENDING", 1, 0), ("ASC$", 1, 0), ("ASCFORMATTED", 2, 0), ("ASCFMT$", 2, 0), ("DESCENDING", 3, 0),
          ("DESC$", 3, 0), ("DESFORMATTED", 4, 0), ("DESFMT$", 4, 0), ("DSORDER", 5, 0)]

def input_slash():
    intopt("HIERARCHY$", 3, 0, 7)
    intopt("INTERVALDECIMALS", 4, 0, 8)
    kwopt("GROUPINTERVAL", 5, [("EQUAL", 1, 0), ("OPTIMAL", 4, 0), ("QUANTILE", 5, 0), ("MONOTONIC", 6, 0)], flag=2)
    kwopt("LEVEL", 8, LEVELS, flag=3)
    intopt("MAXBRANCHES|MAXBRANCH$", 9, 2)
    intopt("MINCATSIZE", 10, 1)
    kwopt("MISSING", 11, [("SMALLRESIDUAL", 1, 0), ("BESTBRANCH$", 1, 0), ("BIGBRANCH", 2, 0), ("DISTRIBUTE", 3, 0),
                          ("USEINSEARCH", 4, 0), ("USE$", 4, 0), ("OKVALUE$", 4, 0), ("FIRSTBRANCH", 5, 0),
                          ("LASTBRANCH", 6, 0), ("SEPARATE", 7, 0), ("SEPARATEIFANY", 8, 0), ("SEPIFANY$", 8, 0)],
          flag=4)
    kwopt("ORDER", 12, ORDERS, flag=6)
    kwopt("GROUPORDINAL", 13, [("OPTIMAL", 4, 0), ("QUANTILE", 5, 0), ("MONOTONIC", 6, 0)], flag=7)
    numopt("PRICE$", 14, 1)
    flagopt("SPLITATDATUM", 10)
    flagopt("SPLITBETWEEN", 11)
    kwopt("USE$", 0, [("REGRESS", 0, 8), ("SPLIT", 0, 9)], multi=True)

def target_slash():
    kwopt("LEVEL", 8, LEVELS, flag=3)
    kwopt("ORDER", 12, ORDERS, flag=6)

def interact_options():
    flagopt("PRUNED|PURGE$", 2)
    flagopt("LARGEST|FULL$", 3)
    opt("NLEAVES", 1, [form('INTEGER', 2, low=1)], flag=4)

def subtree_options():
    flagopt("BEST", 2)
    flagopt("LARGEST|LONGEST", 3)
    opt("NLEAVES|NTERMS|NITERATIONS|ITERATIONS", 1, [form('INTEGER', 2, low=1)], flag=4)

def seqglobal_options():
    intopt("MAXITER", 2, 1)
    intopt("NLEAVES", 3, 1)

def branch_options():
    opt("NODES|NODE", 1, [form('NUMLIST', 2)])
    flagopt("ONE", 1)

def cladecopy_options():
    intopt("MAXDEPTH", 2, 0)
    intopt("NODE|FROM", 3, 1)

def cladeimport_options():
    intopt("NODE|TO", 3, 1)
    tabopt("INMODEL", 2, 1)

def cladepaste_options():
    intopt("NODE|TO", 2, 1)

def setrule_options():
    intopt("NODE", 8, 1)
    intopt("NEWNODE", 7, 1)
    intopt("LEAF", 5, 1)
    opt("VAR", 1, [form('NAME', 9)])
    intopt("MISSBRANCH", 6, 1)
    flagopt("MISSONLY", 4)
    flagopt("MISSDISTRIBUTE|MISSDIST$", 3)
    flagopt("MISSFIRST", 6)
    flagopt("MISSLAST", 7)

def plotxy_options():
    b = len(options)
    opt("BINS", 1, [form('INTEGER', 2, low=1, high=102)], must=b + 2)
    tabopt("OUT", 3, 2)
    opt("VAR", 1, [form('NAME', 4)])

def prune_options():
    opt("NODES|NODE", 1, [form('KEYWORD', 0, kws=[("LEAVES", 0, 7)]), form('NUMLIST', 4)])
    numopt("KEEPRULES", 3, 0, 50)
    opt("VAR", 1, [form('VARLIST', 5, table=-44)])

def prune_slash():
    opt("DROPVARS", 1, [form('VARLIST', 2, table=-44)])

def assess_options():
    kwopt("MEASURE", 7, [("ASE", 2, 0), ("AUC", 3, 0), ("AUCPROFIT", 4, 0), ("MAXRSSE", 5, 0), ("MISC", 6, 0),
                         ("LIFT", 7, 0), ("PROFIT", 8, 0), ("LIFTPROFIT", 9, 0), ("TITHE$", 9, 0)])
    flagopt("CV", 1)
    flagopt("NOCV", 2)
    flagopt("NOCVVAR", 3)
    flagopt("OPTMANYRULES$", 4)
    flagopt("NOVALIDATA", 5)
    flagopt("OPTONERULE$", 6)
    flagopt("SEQFOREST$", 7)
    intopt("CVNITER", 2, 2, 200)
    intopt("CVREPEAT", 3, 1, 250)
    numopt("CVSEED", 4, 0)
    opt("CVVAR", 1, [form('NAME', 5)])
    opt("EVENT", 1, [form('TEXT', 6)])
    opt("PRIORS", 0, [form('CONST', 8, code=10)])
    opt("NOPRIORS", 0, [form('CONST', 8, code=11)])
    numopt("PROPORTION", 9, 0, 1)
    kwopt("PRUNEDATA", 10, [("OOB", 12, 0), ("TRAIN", 13, 0), ("VALID", 14, 0)])
    tabopt("VALIDATA", 11, 1)

def cvlambda_options():
    opt("LIST", 1, [form('NUMLIST', 2)])
    opt("LOGMINMAX", 1, [form('NUMLIST', 3)])
    opt("MINMAX", 1, [form('NUMLIST', 4)])
    intopt("N", 5, 2)

def code_options():
    opt("FILE", 1, [form('FILE', 11)])
    opt("METABASE|CATALOG|CAT|C", 1, [form('CATALOG', 12)])
    opt("FORMAT", 1, [form('FORMAT', 13)])
    intopt("LINESIZE|LS$", 14, 64, 254)
    kwopt("LOOKUP|LOOK", 15, [("AUTO", 0, 0), ("SELECT", 1, 0), ("LINEAR", 2, 0), ("LINFREQ", 3, 0), ("BINARY", 4, 0),
                              ("BINFREQ", 5, 0)])
    opt("GROUP", 1, [form('NAME', 17, maxlen=16)])
    flagopt("NOLEAFID", 2)
    flagopt("NOPREDICTION|NOPRED$", 3)
    flagopt("LEAFID", 4)
    flagopt("PMMLDS$", 5)
    flagopt("PREDICTION", 6)
    flagopt("RESIDUALS|RES|RESIDUAL", 11)
    flagopt("NORESIDUALS|NORES|NORESIDUAL", 12)
    flagopt("ERRORS|ERR|ERROR", 13)
    flagopt("NOERRORS|NOERR|NOERROR", 14)
    flagopt("DUMMIES|DUM|DUMMY", 15)
    flagopt("NODUMMIES|NODUM|NODUMMY", 16)
    flagopt("PMML$|XML", 17)

def save_options():
    for names, slot in [("FIT", 2), ("DISSIMILARITY|DIS", 3), ("GEB2STATS$", 4), ("IMPORTANCE|IMP$", 5),
                        ("MODEL|MOD$", 6), ("NODESTATS|NODESTAT$|NODEST$", 8), ("PATH", 9), ("RULES", 10),
                        ("SEQUENCE|SEQ$", 11), ("SIMILARITY|SIM", 12), ("SUMMARY$|SUM", 13), ("TOPOLOGY$", 14)]:
        tabopt(names, slot, 2)
    opt("NODES|NODE", 1, [form('NUMLIST', 7)])
    opt("TREES|TREE", 1, [form('NUMLIST', 15)])

def score_options():
    tabopt("DATA", 4, 1)
    tabopt("OUT", 6, 2)
    tabopt("OUTFIT", 3, 2)
    kwopt("ROLE", 7, [("SCORE", 1, 0), ("TEST", 2, 0), ("TRAIN", 3, 0), ("VALID", 4, 0)])
    opt("NODES|NODE", 1, [form('NUMLIST', 5)])
    opt("TREES|TREE", 1, [form('NUMLIST', 8)])
    flagopt("DUMMY", 2)
    flagopt("NOLEAFID", 3)
    flagopt("NOPREDICTION|NOPRED$", 4)
    flagopt("NODUMMY", 5)
    flagopt("LEAFID", 6)
    flagopt("PREDICTION", 7)

def basis_options():
    tabopt("DATA", 2, 1)
    tabopt("INCOEFF", 3, 1)
    tabopt("OUT", 4, 2)
    tabopt("OUTCOEFF", 5, 2)

def partialdep_options():
    tabopt("DATA", 2, 1)
    tabopt("OUT", 3, 2)
    opt("VAR", 1, [form('NAMES', 4)])
    opt("EXCEPTVAR", 1, [form('NAMES', 5)])

def importance_options():
    tabopt("DATA", 4, 1)
    tabopt("OUT", 8, 2)
    tabopt("OUTFIT", 3, 2)
    intopt("NVARS", 7, 0)
    opt("N2WAY", 1, [form('NUMLIST', 6)])
    kwopt("ROLE", 9, [("TEST", 2, 0), ("TRAIN", 3, 0), ("VALID", 4, 0)])
    opt("VAR", 1, [form('NAMES', 10)])

def makemacro_options():
    intopt("IMPORTANTID", 2, 1)
    for names, slot in [("NITERATIONS|ITERATIONS|NTERMS", 3), ("NBASIS", 4), ("NCLASSES", 5), ("NIMPORTANT", 6),
                        ("NLEAVES", 7), ("NTREES", 8), ("VAR", 9), ("NITSASE", 10), ("NITSMISC", 11),
                        ("NITSPROFIT", 12)]:
        opt(names, 1, [form('NAME', slot)])

def performance_options():
    places = [("DISK", 1, 0), ("RAM", 2, 0), ("SOURCE", 3, 0), ("MULTIPASS$", 3, 0), ("RAMBYVAR", 11, 0)]
    kwopt("WORKDATALOCATION|WORKDATALOC$|WORKDATA$|WORKD$", 2, places)
    for name, code, _ in places:
        opt(name, 0, [form('CONST', 2, code=code)])
    numopt("MEMSIZE", 3, 0)
    flagopt("B", 4)
    flagopt("K", 5)
    flagopt("M", 6)
    flagopt("G", 7)
    kwnum("NODESIZE", [("ALL", 0, 10)], 'INTEGER', 4, 2)

def decdata():
    tabopt("DECDATA|DECISIONDATA", 4, 1)

def decision_options():
    opt("DECVARS$|DECVAR", 1, [form('VARLIST', 6, table=4)])
    opt("PRIORVAR", 1, [form('VAR', 7, table=4)])
    opt("OLDPRIORVAR", 1, [form('VAR', 8, table=4)])
    opt("THRESHOLD", 1, [form('NUMBER', 9)])
    opt("COSTVARS$|COSTVAR$|COST", 1, [form('COST', 1, 2, 3)])


lt = group(list_t)
pt = group(proc_options)
assert pt[0] == lt[0] + lt[1]
proc_all = (lt[0], lt[1] + pt[1])
ins = group(input_slash)
tgs = group(target_slash)
ia = group(interact_options)
sb = group(subtree_options)
sg = group(seqglobal_options)
br = group(branch_options)
cc = group(cladecopy_options)
ci = group(cladeimport_options)
cp = group(cladepaste_options)
sr = group(setrule_options)
px = group(plotxy_options)
pr = group(prune_options)
prs = group(prune_slash)
asx = group(assess_options)
cv = group(cvlambda_options)
co = group(code_options)
sv = group(save_options)
so = group(score_options)
bs = group(basis_options)
pd = group(partialdep_options)
im = group(importance_options)
mm = group(makemacro_options)
pf = group(performance_options)
dd = group(decdata)
do = group(decision_options)

# The procedure names after the first set flags 17, 18 and 19.
stmt("SYLVARIUM|SYLVA|TREEBOOST|FOREST", HEAD, 63, 1, [part(OPTIONS, opts=proc_all)], name_flag=17)
stmt("DECISION", 0, 10, 0, [part(REQUIRED, opts=dd), part(OPTIONS, opts=do)])
stmt("FREQ|FREQUENCY$", 0, 3, 3, [part(VALUE, [form('VAR', 2, table=-44)])])
stmt("GROUP", 0, 3, 4, [part(VALUE, [form('VARLIST', 2, table=-44)])])
stmt("IN|INPUT$", 0, 16, 5, [part(VALUE, [form('VARLIST', 2, table=-44)]), part(OPTIONS, slash=ins)])
stmt("PERFORMANCE", 0, 5, 0, [part(OPTIONS, opts=pf)])
stmt("TARGET", 0, 16, 7, [part(VALUE, [form('VAR', 2, table=-44)]), part(OPTIONS, slash=tgs)])
stmt("TREATMENT", 0, 3, 8, [part(VALUE, [form('VAR', 2, table=-44)])])
stmt("INTERACT|INTERACTIVE$|I$", 0, 3, 9, [part(OPTIONS, opts=ia)])
stmt("BRANCH", 0, 3, 11, [part(OPTIONS, opts=br)])
stmt("CLADECOPY", 0, 4, 12, [part(OPTIONS, opts=cc)])
stmt("CLADEIMPORT", 0, 4, 13, [part(OPTIONS, opts=ci)])
stmt("CLADEPASTE", 0, 3, 14, [part(OPTIONS, opts=cp)])
stmt("PLOTXY$", 0, 5, 15, [part(OPTIONS, opts=px)])
stmt("PRUNE", 0, 6, 16, [part(OPTIONS, opts=pr, slash=prs)])
stmt("REDO", 0, 2, 17, [])
stmt("SEARCH", 0, 50, 18, [part(OPTIONS, opts=lt)])
stmt("SETRULE", 0, 12, 19, [part(OPTIONS, opts=sr, slash=(0, 0)), part(VALUE, [form('RULEVALUES', 2, 10, 11)], optional=1)])
stmt("SPLIT", 0, 12, 20, [part(OPTIONS, opts=sr), part(VALUE, [form('RULEVALUES', 2, 10, 11)], optional=1)])
stmt("TRAIN", 0, 50, 21, [part(OPTIONS, opts=lt)])
stmt("UNDO", 0, 2, 22, [])
stmt("ASSESS|A$", 0, 12, 23, [part(OPTIONS, opts=asx)])
stmt("BASIS", 0, 6, 24, [part(OPTIONS, opts=bs)])
stmt("CODE", 0, 20, 0, [part(OPTIONS, opts=co)])
stmt("CVLAMBDA", 0, 6, 0, [part(OPTIONS, opts=cv)])
stmt("DESCRIBE", 0, 20, 0, [part(OPTIONS, opts=co)])
fg = stmt("FITGROUP", 0, 4, 28, [])
stmt("MULTIVARIATE", CHAINED, 4, 29, [part(VALUE, [form('NAMES', 3)])], follows=fg + 1)
stmt("TRAINOPTS", CHAINED, 50, 30, [part(OPTIONS, opts=lt)], follows=fg + 1)
stmt("UNIVARIATE", CHAINED, 4, 31, [part(VALUE, [form('NAMES', 2)])], follows=fg + 1)
stmt("PARTIALDEP", 0, 6, 0, [part(OPTIONS, opts=pd)])
stmt("SAVE", 0, 16, 34, [part(OPTIONS, opts=sv)])
stmt("SCORE", 0, 9, 0, [part(OPTIONS, opts=so)], end_slot=6, end_mode=2)
stmt("SUBTREE|SUBSERIES|SUBMODEL", 0, 3, 36, [part(REQUIRED, opts=sb)])
stmt("SEQGLOBAL", 0, 4, 37, [part(OPTIONS, opts=sg)])
stmt("TRAINGLM", 0, 2, 38, [])
stmt("IMPORTANCE", 0, 11, 0, [part(OPTIONS, opts=im)])
stmt("MAKEMACRO", 0, 13, 0, [part(OPTIONS, opts=mm)])

write_tables(os.path.join(os.path.dirname(__file__), 'sylgrm_tables.cpp'),
             ["// The multi-pass tree procedure's statement language as constant tables of the host parser's",
              "// grammar form (dsup/vekparse.h).  Generated by sylgrm_gen.py; the comments number each entry."],
             "syl/front/sylgrm.h",
             ["// names, properties, slots, statement kind, first part, part count, end-of-statement table slot and",
              "// mode, -, statement followed, flag of the procedure names after the first"],
             "const SylGrammarTables syl_grammar_tables = {kStatements, kParts, kOptions, kForms, kKeywords, &kCounts};")
