// The regression step's context: the options of its statements, the design, the data of the
// current BY group and the fitted model; and the routines of the step's control.
#pragma once

#include <cstdint>

#include "dsup/dsup.h"
#include "dsup/vekparse.h"
#include "kel/vars/kelqjdb.h"
#include "qjr/estimate/qjrtype3.h"
#include "qjr/estimate/zlev.h"

// Model codes.
enum : int32_t { QJR_LOGIT = 0, QJR_PROBIT = 1, QJR_CLOGLOG = 2, QJR_LINEAR = 3 };
// Exit statuses of the step.
enum : int {
  QJR_EXIT_DATA = 1008, QJR_EXIT_SETUP = 1012, QJR_EXIT_MEMORY = 1016, QJR_EXIT_OPTIONS = 2000,
  QJR_EXIT_STATEMENT = 3000,
};

typedef double (*QjrLinkRoutine)(double);

struct QjrContext {
  int32_t worstCode;
  int32_t stopRequested;
  // The design and its data source.
  ZlevModel model;
  ZlevDesign design;
  QjrDataSource trainingSource;
  QjrDataSource testSource;
  QjrDataSource validationSource;
  uint8_t testByCheck, validationByCheck;
  ZlevVariable targetRecord;     // an interval target
  ZlevVariable *targetSlot;      // what the design's response list points at
  ZlevVariable frequencyRecord;
  ZlevVariable *frequencySlot;
  ZefTable effects;
  // Options.
  uint8_t covout, noPrint, noDesignPrint, simpleStats, descending, noScaling, noIntercept, covb, corrb;
  uint8_t clparm, details, sequential, glogit, leastSquares, freqInUse, encodedData, echoToOutput;
  uint8_t stepwiseOn, forwardOn, backwardOn, selectionInUse, xcbMinOpt;
  uint8_t minimal;
  int32_t xcbBuffers;
  int32_t entryRule, hierarchyRule, coding;
  double singularTolerance, miscConv;
  int32_t startMisc;
  int32_t modelCode, selectionMethod, chooseCriterion;
  int32_t estIter;
  int32_t includeCount, maxStep, startCount, stopCount;
  double slEntry, slStay, alpha, limitQuantile;
  int32_t targetClassIndex;  // -1: the target is not a CLASS variable
  int32_t maxEffectNameLength;
  int32_t byVariableCount;
  int32_t effectCount;       // effects after the intercept
  char freqName[33];
  int32_t freqNameLength;
  QjrLinkRoutine linkNegLogLik, linkDerivatives, linkCdf;
  // Statements and data sets.
  VekStmtRecord *procNode;
  VekStmtRecord *modelNode;
  VekDataSet *byDataSet;
  VekDataSet *inestDataSet;
  CatalogContents *catalog;
  char catalogLibref[9];
  char catalogName[33];
  // The BY group.
  int32_t firstGroup;
  int32_t byGroupNumber;
  VekPool *groupPool;
  double startTime;
  // The data pass of a group (least squares).
  int32_t p;                 // design columns after the intercept
  double *sscp;              // packed, order p + 2
  double *work;              // the swept copy
  double *pivotTolerance;    // p + 1
  char *pivotFlags;          // p + 3
  char *missingColumns;      // p + 1: 1 for a column of an empty CLASS level (effect codings)
  double sumFreq, sumWeighted, responseMean;
  int64_t nobsUsed, nobsSkipped;
  double *levelFreq;         // per CLASS input, per level
  int32_t *levelFreqStart;   // first entry of each CLASS input in levelFreq
  double *intervalStats;     // per interval input: sum, sum of squares, minimum, maximum
  double *centering;         // per interval input
  QjrOlsStats ols;
  QjrEffectTest *tests;      // per effect of the model
  double *estimates;         // P estimates, then the MSE, then P t values
  // The step's temporary catalog entries: the cross-products of each group's pass.
  void *crossProductFile;
  // The encoded table: per CLASS input, the design level of each stored catalog level (-1 none).
  int32_t **storedToLevel;
  int32_t *storedCount;
  // Parameter names, the intercept first.
  int32_t parameterCount;
  char **parameterNames;
};

// Statement handling.
int p_proc(QjrContext *ctx, VekStmtRecord *node);
void ParseClass(QjrContext *ctx, VekStmtRecord *node);
int f_qjdb(QjrContext *ctx, const char *name, int length);
// Set-up, the data pass of a BY group, the least-squares fit and its tables.
int logiini(QjrContext *ctx);
int logidta(QjrContext *ctx);
int logidat(QjrContext *ctx);
int qjrools(QjrContext *ctx);
// Effect statuses and the hierarchy check of a selection.
void qjrmbc(QjrContext *ctx, char *status);
int HierarchyViolation(QjrContext *ctx);
int cont_lstcmp(const int32_t *a, int na, int32_t *b, int nb);
int levefc_all(const ZlevEffect *a, const ZlevEffect *b);
int levefc_class(const ZlevEffect *a, const ZlevEffect *b);
int logimn(QjrContext *ctx);
// The level of the effect's class variable `var` (its place in the class list) that column `col`
// of effect e stands for; -1 when none.
int qjr_column_level(const QjrContext *ctx, int e, int col, int var);
void qjr_intercept_name(int k, int count, bool v6, const char *target, const char *level, char *name, char *label);
// 1 when the packed triangle of m parameters can be counted in bytes, else 0.
int qjr_hessian_fits(int64_t m);
[[noreturn]] void qjrexit(QjrContext *ctx, int code);
int vekqjreg();

// The slot of a statement record, and whether it holds a value.
inline VekSlot *qjr_slot(const VekStmtRecord *r, int k) {
  return r == nullptr || k >= r->slot_count ? nullptr : vek_slot(r, k);
}
inline bool qjr_has(const VekStmtRecord *r, int k) {
  const VekSlot *s = qjr_slot(r, k);
  return s != nullptr && s->kind != VEK_SLOT_ABSENT;
}
inline double qjr_number(const VekStmtRecord *r, int k, double absent) {
  const VekSlot *s = qjr_slot(r, k);
  return s != nullptr && s->kind == VEK_SLOT_NUMBER ? s->value.number : absent;
}
