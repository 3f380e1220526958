// The regression step's context: the options of its statements, the design, the data of the
// current BY group and the fitted model; and the routines of the step's control.
#pragma once

#include <cstdint>

#include "dsup/dsup.h"
#include "dsup/vekparse.h"
#include "kel/vars/kelqjdb.h"
#include "qjr/estimate/qjrstep.h"
#include "qjr/estimate/qjrtype3.h"
#include "qjr/estimate/zlev.h"
#include "qjr/control/qjroest.h"
#include "qjr/control/qjrthr.h"
#include "qjr/results/qjrscore.h"

struct DecisionMatrix;
struct QjrNloServer;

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
  double *sscpCentred;       // the cross-products with the intercept swept (null: not swept)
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
  // The step's temporary catalog entries: the cross-products of each group's pass.
  void *crossProductFile;
  // The encoded table: per CLASS input, the design level of each stored catalog level (-1 none).
  int32_t **storedToLevel;
  int32_t *storedCount;
  // Parameter names, the intercept first.
  int32_t parameterCount;
  char **parameterNames;
  // The likelihood pass of a group: the target's levels and their totals, the state of the response
  // levels, the model kind of the kernels, the scaling of the design columns, the rows kept for the
  // fits and the cross-products that tell which columns can be estimated.
  int32_t targetIndex;       // the target's place among the design's CLASS inputs
  int32_t targetLevels;      // L
  int32_t interceptCount;    // intercepts (response functions) of the fit
  int32_t remaining;         // intercepts left when levels lack data
  uint8_t responseState;
  uint8_t informationSingular, miscConvHit, rawScaleParameters;
  uint8_t exactFitWarned;    // the group's exact least-squares fit has had its warning
  uint8_t separationWarned;  // the group's likelihood fit has had its separation warning
  int32_t codeGroups;        // BY groups whose score code the CODE statements have written
  int32_t modelKind;
  double *targetFreq;        // L + 1: per level, then the total
  double *catalogFreq;       // L: the target's frequencies in the catalog
  double *targetWeighted;    // L + 1; compacted to the levels with data before the initial estimates
  double *levelProportion;   // L
  int32_t modalLevel;
  int32_t *presence;         // L: fitted index of a level, -1 without data (state 1)
  int32_t glogitRef;         // the generalised logit's reference level
  int32_t *glogitMap;        // L: level -> response function; the reference -> interceptCount
  double *classTables;       // per used CLASS input and level, L + 1 frequencies
  int64_t *classTableStart;
  double *levelStats;        // (L + 1) blocks of 4 doubles per interval input
  double *intervalSd;        // overall standard deviation per interval input
  double *columnScale;       // per design column: location, reciprocal scale
  double *rowCache;          // rows x p design values
  int32_t *rowLevel;
  double *rowFreq;
  int64_t cacheRows, cacheCapacity;
  double *likSscp;           // packed cross-products of (1, x1..xp), order p + 1
  double *initialEstimates;  // intercepts then p slopes
  double nullNegLogLik, objectiveValue;
  // The fit.
  int32_t fitParmCount, fitInterceptCount, fitSlopeCount;
  int32_t *keptColumn;       // design column (1..p) of each fitted slope
  double *fitColumnScale;    // pairs of the kept columns
  double *estimates;         // fitted parameters, then spread over all levels
  double *covariance;        // packed, fitParmCount
  char *estFlags;            // '1' estimated
  double *stdErr, *waldChiSq, *waldProb, *lowerLimit, *upperLimit;
  int32_t technique;
  QjrNloServer *nloServer;   // the loaded optimisation server (likelihood models)
  int32_t nloIteration;
  void *nloOptions;            // the context's option block (1,064 bytes), NLOPTIONS parsed into it
  char iterationTitle[257];    // the optimiser's current iteration title
  int16_t iterationTitleLength;
  uint8_t optimiserEcho;       // the optimiser's templates are set for printing
  void *nloProblem;            // the fit the optimiser's callbacks serve
  uint8_t serverValueGiven;    // the option block's value V was given
  int32_t nloResult;
  int32_t nloIterations;
  int32_t spreadLevels;      // 1 after the fitted vectors were spread over all levels
  int32_t *inestVars;        // INEST=: _TYPE_, then every parameter of the full model
  int64_t inestCount;
  // OUTEST= and OUTTERMS=; the decisions of the DECISION statement (null without one).
  QjrOutputs outputs;
  DecisionMatrix *decision;
  // Scoring: the SCORE requests, their output data sets and the fit statistics.
  QjrScoreState score;
  // Threads: the performance settings and the per-thread row files.
  QjrThreadState thr;
  // Selection of a BY group: the statuses of the effects (after the intercept) and of the matrix
  // columns (0 the intercept slot, then the design columns), and the chain of step models.
  char *effectStatus;        // '0' forced, '1' in, '2' out, 'X' entered in this step, '*' not estimable in this step
  char *columnStatus;        // '0' forced, '1' in, '2' out
  int32_t effectsInModel, columnsInModel;
  int32_t stepNumber, stepsTaken, lastEntered, lastRemoved;
  int32_t effectBitmapBytes;
  uint8_t multipleRuleForced;
  QjrStepModel *stepChainHead, *stepChainTail;
  double *fullEstimates;     // the current model's estimates over every design column (kernel layout)
  struct QjrSelection *selection;  // the selection's working state of the group
  // The model choice: set while the chosen model is fitted and printed again; its step.
  uint8_t reprint;
  int32_t chosenStep;
  // The step lines of a selection: the print-layout table and the fields its columns show.
  struct VekPrlTable *stepLineTable;
  int32_t labelWidth;        // the widest label of an effect of one variable; 0 none
  char stepLineName[264];
  double stepLineRow[10];
  char stepLineLabel[257];
};

// The fitted vector of a likelihood fit as the optimiser left it, before its vectors are spread
// over target levels without data.
struct QjrFitShape {
  int32_t parameters;  // fitted parameters
  int32_t intercepts;  // fitted intercepts (the generalised logit: 1 when it has its intercept block)
  int32_t functions;   // response functions of the fit
  const char *flags;   // '1' estimated, per fitted parameter
  bool spread;         // levels without data: functions map to levels through presence / glogitMap
};
QjrFitShape qjr_fit_shape(const QjrContext *ctx);
// CovB and CorrB when asked: least squares from the swept inverse times the mean square error,
// likelihood fits from the covariance of the fitted parameters of `shape`.
void logicov(QjrContext *ctx, double mse, const QjrFitShape *shape);

// OUTMAP= of the step (written once, with the design of the first BY group): 0, or 1 when it
// could not be written (a message tells why).
int Outmap(QjrContext *ctx);

// Statement handling.
int p_proc(QjrContext *ctx, VekStmtRecord *node);
// DECISION: the decision table into the step's matrix; 0 or the status that ends the step.
int p_decision(QjrContext *ctx, VekStmtRecord *node);
// The checks of the decisions against CHOOSE= and the data set "_DECDAT" of the decision
// variables' names (WORK._DECDAT); 0 or the status that ends the step.
int decmisc(QjrContext *ctx);
// Names and labels of the decision variables into the matrix (entries made already are kept).
int qjr_decision_names(DecisionMatrix *m);
// Writes WORK._DECDAT: DECNAME and DECLABEL of the expected, best and computed consequence and the
// decision, with costs the investment cost and the return on investment; 0, or 1 (nothing kept).
int zdecwrt(DecisionMatrix *m);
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
// The likelihood road: the data pass of a group, the fit and its printed results.
int LogData(QjrContext *ctx);
int InitialEst(QjrContext *ctx);
int logiitr(QjrContext *ctx);
int logiprt(QjrContext *ctx);
int p_nloptions(QjrContext *ctx, VekStmtRecord *node);
// Loads the optimisation server for a likelihood model: 0, or 1 after the log line.
int Get_NlpStr(QjrContext *ctx);
// Unloads the optimisation server at the end of the step.
void qjr_nlo_release(QjrContext *ctx);
void MissingParmIndicator(QjrContext *ctx);
// A block of the BY group's pool; the step ends with 1016 when there is no room.
void *qjr_group_block(QjrContext *ctx, int64_t bytes);
// Binds the INEST= data set: its _TYPE_ and a variable per parameter (675/410 and 1012 otherwise).
void InestVars(QjrContext *ctx);
// The text of level `level` of CLASS input i, without trailing blanks.
int qjr_level_text(const ZlevClassInput &k, int level, char *out, int size);
// The name "LIB.MEMBER" of a data set.
void qjr_dataset_name(VekDataSet *ds, char *out, int size);
// The name "LIB.MEMBER" of the DATA= data set.
void qjr_data_name(QjrContext *ctx, char *out, int size);
// Model Information (levels < 0: no line of target categories) and the class-level table.
void qjr_model_info(QjrContext *ctx, const char *level, const char *error, const char *link, int levels,
                    int64_t parameters);
void qjr_class_level_info(QjrContext *ctx);
void qjr_response_profile(QjrContext *ctx, const double *freq);
// The level of the effect's class variable `var` (its place in the class list) that column `col`
// of effect e stands for; -1 when none.
int qjr_column_level(const QjrContext *ctx, int e, int col, int var);
void qjr_intercept_name(int k, int count, bool v6, const char *target, const char *level, char *name, char *label);
// Name and label (33 and 257 bytes) of parameter i of the full vector of a likelihood model:
// the intercepts, then the design columns (the generalised logit: by column, each for every
// response function).
void qjr_parameter_name(const QjrContext *ctx, int64_t i, bool v6, char *name, char *label);
// 1 when the packed triangle of m parameters can be counted in bytes, else 0.
int qjr_hessian_fits(int64_t m);
[[noreturn]] void qjrexit(QjrContext *ctx, int code);
// Selection: one forward or backward step (0 a step made or the starting model recorded, 1 none
// made by the test, 2 nothing left to test), the drivers of SELECTION= and the summary table.
int logifw(QjrContext *ctx);
int logibw(QjrContext *ctx);
int forward(QjrContext *ctx);
int backward(QjrContext *ctx);
int stepwise(QjrContext *ctx);
void modelsummary(QjrContext *ctx);
// The gradient and packed information of the negative log-likelihood over every design column at
// x (the kernels' layout of the full design), into buffer: the packed matrix of the parameters
// followed by the gradient and a spare double.  0.
int logifgh(QjrContext *ctx, const double *x, double *buffer);
// A working block of the selection reused from step to step: slot `slot` holds at least `bytes`
// (a new block of the group's pool when the one it holds is smaller).
constexpr int QJR_SCRATCH_SLOTS = 25;
void *qjr_selection_scratch(QjrContext *ctx, int slot, int64_t bytes);
// The step-line table of a selection (set-up; 0, or 1 without memory), a line of it for a step's
// effect, and its release at the end of the step.
int logipr3(QjrContext *ctx);
void qjr_step_line(QjrContext *ctx, int effect, double entry, double entryP, double removal, double removalP, int df);
void qjr_step_lines_end(QjrContext *ctx);
// Refits the model of a recorded step (its effect statuses) without recording another step and
// prints it: 0, or the fit's code.
int qjr_selection_refit(QjrContext *ctx, const QjrStepModel *step);
// The step of the chain that CHOOSE= (the criterion's code) picks: the smallest usable value,
// fewer parameters among equal values, the starting model when no value is usable, the last
// step for 0.
const QjrStepModel *qjr_choose_step(const QjrStepModel *head, int criterion);
// The criteria of CHOOSE= that need a pass over data with the model of the current fit (its
// scorers' form): VERROR, VMISC and VDECDATA on the validation data (qjrvali); XERROR, XMISC,
// XDECDATA and TDECDATA on the group's training rows (qjrxval).  Missing when no row was used.
double qjrvali(QjrContext *ctx, QjrScoreModel *model);
double qjrxval(QjrContext *ctx, QjrScoreModel *model);
// The criterion of the step's CHOOSE= code that needs such a pass into the step's record (its
// validation or its cross-validation slot); nothing for the other codes.
void qjr_step_criterion(QjrContext *ctx, QjrStepModel *step);
// The CHOOSE= name of a criterion code ("NONE" for 0).
const char *qjr_choose_name(int criterion);
// Chooses the model of the group's selection by CHOOSE=, fits, prints, scores and writes it out
// again (OUTEST=, OUTTERMS=, CODE): 0, or a code of failure.
int Select_Model(QjrContext *ctx);
// The label of effect e (an index of the model's effect list) when it holds one variable with a
// label; null otherwise.
const char *qjr_effect_label(const QjrContext *ctx, int e, int *length);
// Whether effect e (an index of the model's effect list) is in the current model.
bool qjr_effect_in(const QjrContext *ctx, int e);
// The Wald chi-square of the parameters idx[0..n) from a packed covariance and the estimates, by
// sweeping each parameter's column (tolerance relative to its diagonal): the degrees of freedom (the
// columns swept) and the statistic (0 without any).  a, w and st are work areas of (n+1)(n+2)/2
// doubles, n + 2 doubles and n + 2 bytes.
int qjr_wald_sweep(const double *cov, const double *est, const int32_t *idx, int n, double tolerance, double *a,
                   double *w, char *st, double *chi);
// Least squares: the cross-products swept for the effects of the current model.
void qjr_ols_model_sweep(QjrContext *ctx);
// Least squares: the cross-products copied into the work matrix with the intercept swept (pivot
// flag 0 then '1') unless the model has none or its intercept cannot be swept; the number of
// intercept columns swept (0 or 1).  The other pivot flags are '0'.
int qjr_ols_sweep_start(QjrContext *ctx);
// A note for every effect of the current model whose columns (levels without rows aside) are
// linear combinations of columns before them: `estimated` holds '1' for an estimated column, by
// column of the matrix (1 the first after the intercept).  Log only unless `print`.
void qjr_alias_notes(QjrContext *ctx, const char *estimated, bool print);
// After a likelihood fit: a warning (once per group) when the target's levels are separated, so
// that the maximum likelihood estimate may not exist: a level of a CLASS main effect of the model
// whose rows all have one target level (for a cumulative model the lowest or the highest; for the
// generalised logit, a target level without rows at it), or, for a binary target, fitted linear
// predictors that put every row of one target level at or beyond every row of the other.
void qjr_separation_check(QjrContext *ctx);
// The singularity tolerance of a column of cross-products: SINGULAR= times its sum of squares
// about the intercept (`centred`, its diagonal once the intercept is swept, or the raw diagonal in a
// model without one), so that the test does not depend on where the column's values lie; never
// below what rounding leaves of its raw diagonal `raw` (a constant column is aliased with the
// intercept); SINGULAR= itself for a column without a positive diagonal.
double qjr_column_tolerance(double raw, double centred, double singular);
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
