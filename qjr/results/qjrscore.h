// Scoring of a fitted regression model: the SCORE requests, the scored and fit-statistics data
// sets, the shared scoring pass of the least-squares and likelihood models, and the posterior
// routines that the pass and its tests share.
#pragma once

#include <cstdint>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "dsup/veknmsrv.h"
#include "qjr/estimate/zlev.h"

struct QjrContext;
struct DecisionMatrix;
struct VekStmtRecord;

// The model that is scored.  Least squares: the p estimates in design-column order (the intercept
// column first) and the inverse of the cross-products; likelihood models: the fitted estimates and
// their covariance.  The matrix is packed, lower triangle by rows.
struct QjrScoreModel {
  int32_t parameterCount;
  int32_t modelDf;
  double *estimates;
  double *matrix;
  double sse;  // least squares only
  double dfe;
};

// One SCORE statement.
struct QjrScoreRequest {
  QjrScoreRequest *next;
  QjrDataSource source;     // the data to score (its own readers)
  uint8_t role;             // 1 training, 2 validation, 3 test, 4 score data
  uint8_t byCheck;
  uint8_t trainingData;     // the data set is the training data set itself
  uint8_t targetPresent;    // the data set holds the target
  uint8_t sourceMark;       // the data set is the one the encoded data base was made from
  VekDataSet *out;          // OUT=, or null
  VekDataSet *outfit;       // OUTFIT=, or null
  VekPutList *outList;
  VekPutList *fitList;
  int32_t everyStep;        // OUTSTEP
  int32_t encoded, raw;     // read through the encoded data base, or as raw data
  int32_t roleGiven;        // ROLE= as written, 0 when absent
  int32_t addResiduals;
  int32_t clp;
  int16_t freqNameLength;
  char freqName[33];
  double alpha;
  // The request's own readers: the variable number of every input of the design in its data set
  // (class inputs, interval inputs, the response, the frequency; 0 when absent).
  int32_t *varnums;
  int32_t *valueOffsets;    // the layout of the readers' row buffer, kept from pass to pass
  double *limits;           // 2K doubles when the request asks for posterior limits
  uint8_t failed;           // a row could not be written: the data set is dropped at the end
};

// Halves and blocks of the fit-statistics record.
enum : int {
  QJR_FIT_HALF = 59, QJR_FIT_TRAIN = 1, QJR_FIT_TEST = 23, QJR_FIT_VALID = 41, QJR_FIT_SEPARATE = 18,
};
// Slots of the score-value array.
enum : int {
  QJR_SV_STEP = 0, QJR_SV_E = 1, QJR_SV_P = 2, QJR_SV_R = 3, QJR_SV_RS = 4, QJR_SV_RT = 5, QJR_SV_RD = 6,
  QJR_SV_RDS = 7, QJR_SV_RDT = 8,
};

// Scoring state of the step: the requests, the record of fit statistics, the bound output fields
// and the generated names of the score variables.
struct QjrScoreState {
  QjrScoreRequest *requests;
  uint8_t anyFit, anyOut;
  int32_t kind;             // 0 interval target, 1 class target by least squares, 2 likelihood model
  int32_t levels;           // K (kind 2)
  double *fit;              // 118 doubles: the first half, then the saved half
  double *scoreValues;      // 9, or 3K + 2
  char *levelText;          // F_, I_, U_ fields
  int32_t formattedWidth;   // width of the F_ and I_ fields
  int32_t rawLength;        // width of the U_ field
  double *limits;           // the last limit array taken
  char warn[4];
  double validationCriterion;
  // Generated names, 33 bytes each: the target's piece, then one per level (kind 2), for a prefix
  // of two characters; the same entries for prefixes of three and of four characters (empty when
  // the requests do not need them).
  char *baseNames;
  char *baseLabels;         // 257 bytes each
  VekNameServer *nameServer;
  // The readers' row layouts of the test and validation data read without a request.
  int32_t *testOffsets, *validationOffsets;
  int32_t *testVarnums, *validationVarnums;
  uint8_t testTargetPresent, validationTargetPresent;
};

// The SCORE statement: builds and links one request (or drops it).
int p_score(QjrContext *ctx, VekStmtRecord *node);
// The readers of the data sets to score and the definitions of the scored and fit-statistics
// data sets: 0, or 1 when a data set lacks an input of the design or a definition fails.
int qjr_score_outputs(QjrContext *ctx);
// The variable numbers of the design's inputs in a data set to score (class inputs, interval
// inputs, responses, frequency; 0 for an absent target or frequency): 0, or 1 after the message of
// the first miss.
int qjr_score_locate(QjrContext *ctx, QjrScoreRequest *sreq, VekDataSet *ds, int32_t **varnums, uint8_t *targetPresent);
// The variables of the training, test and validation blocks of the fit statistics (kind: 0
// interval target, 1 class target by least squares, 2 likelihood model); with decisions (dm not
// null) the profit or loss statistics too.
void TrainFit(double *block, VekPutList *list, int kind, const DecisionMatrix *dm);
void TestFit(double *block, VekPutList *list, int kind, const DecisionMatrix *dm);
void ValiFit(double *block, VekPutList *list, int kind, const DecisionMatrix *dm);
// Scores every SCORE request with the model; mode 0 at a step, 1 and 2 for the final model.
int qjrscor(QjrContext *ctx, int *trainingWord, int *separateWord, QjrScoreModel *model, int mode);
// The scorers: 1 when there was nothing to do, else 0.
int qjrost(QjrContext *ctx, QjrScoreRequest *sreq, int *word, QjrScoreModel *model, int mode);
int qjrosd(QjrContext *ctx, QjrScoreRequest *sreq, int *word, QjrScoreModel *model, int mode);
int qjrlst(QjrContext *ctx, QjrScoreRequest *sreq, int *word, QjrScoreModel *model, int mode);
int qjrlsd(QjrContext *ctx, QjrScoreRequest *sreq, int *word, QjrScoreModel *model, int mode);
// The model of the current fit, in the scorers' form (blocks from the BY group's pool): 0, or 1
// without memory.
int qjr_score_model(QjrContext *ctx, QjrScoreModel *model);
// Scores the SCORE requests with the group's fit (mode 0); with OUTEST= the training, validation
// and test statistics that no request gave come from passes of their own, so that the rows of the
// fit carry them.  Called by the fits before their OUTEST= rows.
void qjr_score_group(QjrContext *ctx);
// Closes the scored and fit-statistics data sets at the end of the step; a data set whose rows
// could not all be written is dropped.  0, or 1 when one was dropped.
int qjr_score_close(QjrContext *ctx);
// Names of the score variables through the name server: 0, or 1 (with its message).
int qjrnsrv(QjrContext *ctx);
void qjr_nsrv_release(QjrContext *ctx);
// The longest variable name that VALIDVARNAME allows: 8 under V6, else 32.
int qjr_name_limit();

// ----- posteriors, residual weights, limits ------------------------------------------------------
// Distribution function and density of a link (the density is not written when null).
void lg2(double x, double *F, double *density);
void nm2(double x, double *F, double *density);
void wb2(double x, double *F, double *density);
typedef void (*QjrDistDensity)(double x, double *F, double *density);
// Residual weight of a binary model by link.
int lg(int y, double eta, double p0, double p1, double *w);
int nm(int y, double eta, double p0, double p1, double *w);
int wb(int y, double eta, double p0, double p1, double *w);

// The link pieces of the leave-one-out criteria of a binary model at the linear predictor eta of
// the first level's probability F, with b = -ln F and a = -ln(1 - F): P1 = F, P2 = 1 - F,
// V = F (1 - F), W the expected information of the row, and with flag set D, the change of the
// observed information per unit of (first-level indicator - F).  0.
int lg(int flag, double eta, double b, double a, double *P1, double *P2, double *V, double *D, double *W);
int nm(int flag, double eta, double b, double a, double *P1, double *P2, double *V, double *D, double *W);
int wb(int flag, double eta, double b, double a, double *P1, double *P2, double *V, double *D, double *W);
typedef int (*QjrLooLink)(int, double, double, double, double *, double *, double *, double *, double *);

// The level that least squares predicts from t for a class target of K levels.
int qjr_ls_level(double t, int K);
// The error value of an observed level with posterior q.
double qjr_error_value(double q);
// The first level that beats the best by more than 1e-8 (cumulative models).
int qjr_best_level(const double *p, int K);

// Posteriors of a cumulative model: k = K - 1 cut points, eta the linear predictor without them.
// Without limits (limits null) F is the distribution function; with them dd gives F and f, the
// gradient quadratic forms use the covariance C (packed over the lead cut points that were
// fitted, then the s slopes x) and z; limits gets K lower then K upper limits.  The predicted level.
int Predict2(double (*F)(double), QjrDistDensity dd, int k, const double *cuts, double eta, double *posteriors,
             double *limits, const double *C, int lead, const double *x, int s, double z);
// Generalised-logit posteriors: k intercepts (absent with noint), s kept columns with their k
// slopes each (column after column), x the s slope values, map from model level to target level
// (the last entry is the reference).  The predicted level.
int qjrpmlo(int noint, int k, int s, const double *estimates, const double *x, const int32_t *map,
            double *posteriors);
// Limits of the generalised-logit posteriors (covariance C over the k(s + 1) parameters, or ks
// with noint).
void OldPostCLNominal(int noint, int k, int s, const double *estimates, const double *C, const double *x,
                      const int32_t *map, const double *posteriors, double z, double *limits);
// Limits of the posteriors pa adjusted to new priors (decisions with priors): from the gradients
// of the unadjusted posteriors p of a cumulative model (as Predict2) or of a generalised logit (as
// OldPostCLNominal); the training priors say how the posteriors were adjusted.
void PosteriorCL(QjrDistDensity dd, int k, const double *cuts, double eta, const double *x, int s, int lead,
                 const double *C, double z, const double *p, const double *pa, const double *newPrior,
                 const double *trainPrior, double *limits);
void PostCLNominal(int noint, int k, int s, const double *C, const double *x, const int32_t *map, const double *p,
                   const double *pa, const double *newPrior, const double *trainPrior, double z, double *limits);
// Approximate limits of the average squared error from its moments (missing below 200 rows).
void TaseCL(double m2, double m3, double mu, double n, double *lower, double *upper);
// A packed quadratic form g'Cg.
double qjr_qform(const double *C, const double *g, int n);
