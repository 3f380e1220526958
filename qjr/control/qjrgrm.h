// The regression procedure's statement grammar: its constant tables and the descriptor handed to
// the host parser.
#pragma once

#include "dsup/vekparse.h"
#include "kel/frame/kelgrm.h"

struct QjrGrammarTables {
  const VekGrmStatement *statements;
  const VekGrmPart *parts;
  const VekGrmOption *options;
  const VekGrmForm *forms;
  const VekGrmKeyword *keywords;
  const VekGrmCounts *counts;
};
extern const QjrGrammarTables qjr_grammar_tables;

// Slots of the PROC record (CLASS, FREQ and BY write into it too) and of a MODEL record.
enum : int {
  QJR_S_CLASS = 2, QJR_S_DATA = 6, QJR_S_QJDBCAT = 7, QJR_S_INEST = 8, QJR_S_OUTMAP = 9, QJR_S_OUTEST = 10,
  QJR_S_TESTDATA = 11, QJR_S_VALIDATA = 12, QJR_S_FREQ = 32, QJR_S_ESTITER = 34, QJR_S_MINIMAL = 36,
  QJR_S_PARAM = 39, QJR_S_REF = 43, QJR_S_CPREFIX = 46, QJR_S_LPREFIX = 49, QJR_S_NAMELEN = 52,
  // CLASS options of one variable: places (from 1) and values, the REF= levels' texts.
  QJR_S_PARAM_AT = 37, QJR_S_PARAM_ONE = 38, QJR_S_REF_AT = 40, QJR_S_REF_ONE = 41, QJR_S_REF_TEXT = 42,
  QJR_S_CPREFIX_AT = 44, QJR_S_CPREFIX_ONE = 45, QJR_S_LPREFIX_AT = 47, QJR_S_LPREFIX_ONE = 48,
  QJR_S_XCBNBUFFERS = 53, QJR_S_OUTTERMS = 54, QJR_S_BY = 55,
};
enum : int {
  QJR_M_TARGET = 4, QJR_M_EFFECTS = 5, QJR_M_ALPHA = 13, QJR_M_CHOOSE = 15, QJR_M_CODING = 16, QJR_M_ERROR = 17,
  QJR_M_HIERARCHY = 18, QJR_M_INCLUDE = 19, QJR_M_LINK = 20, QJR_M_MAXSTEP = 21, QJR_M_MISCCONV = 22,
  QJR_M_LEVEL = 23, QJR_M_RULE = 24, QJR_M_SELECTION = 25, QJR_M_SINGULAR = 26, QJR_M_SLENTRY = 27,
  QJR_M_SLSTAY = 28, QJR_M_START = 29, QJR_M_STARTMISC = 30, QJR_M_STOP = 31,
};
// Flags of the PROC record and of a MODEL record.
enum : int {
  QJR_F_COVOUT = 1, QJR_F_DEBUG = 2, QJR_F_DESCENDING = 3, QJR_F_NOPRINT = 4, QJR_F_SIMPLE = 6,
  QJR_F_MINIMAL = 17, QJR_F_NOSCALING = 18, QJR_F_XCBMINOPT = 20,
  QJR_F_CLPARM = 8, QJR_F_CORRB = 9, QJR_F_COVB = 10, QJR_F_DETAILS = 11, QJR_F_CLOOKUP = 12,
  QJR_F_NODESIGNPRINT = 13, QJR_F_NOINT = 14, QJR_F_SEQUENTIAL = 15,
};
// The GLM value of CLASS PARAM=.
constexpr int QJR_PARAM_GLM = 9;

// A new grammar descriptor for the procedure's tables; ends the step with 1016 without memory.
KelStatementGrammar *qjregg();
