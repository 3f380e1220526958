// Likelihood fits of the regression: the link routines of the logit, probit and complementary
// log-log families, the contributions of one training row to the negative log-likelihood, its
// gradient and packed Hessian for the five model kinds, the small block kernels of the passes,
// and the optimisation bridge that minimises the objective through callbacks.
//
// Parameter layouts: kinds 0 and 1 (binary) take one value per design column of the row (the
// intercept column first when the model has one); kinds 2 and 3 (cumulative) take the k cut
// points first, then the slopes; kind 4 (generalised logit) interleaves the k response functions:
// the coefficient of column c for function r sits at c*k + r.
#pragma once
#include <cstdint>

// ----- link routines ------------------------------------------------------------------------------
// Pieces (first argument): 0 density, -1 upper tail -log(1 - F(x0)), -2 lower tail -log F(x0),
// -3 a band -log(F(x0 + x1) - F(x0 - x1)).  Negative log-likelihood routines store out[0];
// derivative routines store d1, d2 (and for a band d3 = d/dx1, d4 = d2/dx0dx1, d5 = d2/dx1^2).
typedef int (*QjrLinkPiece)(int kind, const double *x, void *reserved, double *out);
typedef double (*QjrLinkCdf)(double x);

int prbllg(int kind, const double *x, void *reserved, double *out);   // logit -log L
int prbwlg(int kind, const double *x, void *reserved, double *out);   // logit derivatives
int logilnm(int kind, const double *x, void *reserved, double *out);  // probit -log L
int logilwb(int kind, const double *x, void *reserved, double *out);  // cloglog -log L (1: overflow)
double logiclg(double x);                                             // logistic F
double logicwb(double x);                                             // extreme-value F

struct QjrLinkTable {
  QjrLinkPiece negLogLik;
  QjrLinkPiece derivatives;
  QjrLinkCdf cdf;
};
// LINK= codes of the MODEL statement.
enum : int { QJR_LINKFN_LOGIT = 0, QJR_LINKFN_PROBIT = 1, QJR_LINKFN_CLOGLOG = 2 };
// 0 with the table filled, 1 for an unknown link.
int qjrlinkset(int link, QjrLinkTable *table);

// Misclassification rate k/n (k = n - correct) with two-sided 95% Clopper-Pearson limits.
int qjrmisc(double n, double correct, double *rate, double *lower, double *upper);

// ----- likelihood contributions -------------------------------------------------------------------
enum : int {
  QJR_KIND_BINARY_LOGIT = 0,
  QJR_KIND_BINARY_LINK = 1,
  QJR_KIND_CUMULATIVE_MAPPED = 2,
  QJR_KIND_CUMULATIVE = 3,
  QJR_KIND_GLOGIT = 4,
};

// The rows of one pass held in memory: rows x n design values (kinds 2 and 3: k intercept slots,
// which must be 0, then the slope values), the response level and the row factor of every row.
struct QjrLikRows {
  int64_t rows;
  int32_t n;
  const double *v;
  const int32_t *y;
  const double *w;
};

struct QjrLikModel {
  int32_t kind;
  int32_t k;                 // cut points (kinds 2, 3) or response functions (kind 4); 1 for binary
  QjrLinkTable link;         // kinds 1 to 3
  const int32_t *levelMap;   // kind 2: level -> fitted response index; null: as it is
};

struct QjrLikSums {
  double objective;  // sum of w * -log P(observed level)
  double correct;    // sum of w over rows classified correctly
};

// Number of parameters of the model over rows of n design values.
int64_t qjrlikparms(const QjrLikModel *model, int32_t n);
// Doubles of scratch `qjrlikacc` needs.
int64_t qjrlikwork(const QjrLikModel *model, int32_t n);
// Adds the rows' contributions at x: objective and correct count always; the gradient when g is
// given; the packed Hessian when H is given and mode is 1 (information) or 2 (twice the outer
// product of the gradients); kind 4 adds its information whatever the mode.  H and g are added
// to, not cleared.  Returns 0.
int qjrlikacc(const QjrLikModel *model, const QjrLikRows *rows, const double *x, double *H, double *g,
              int mode, QjrLikSums *sums, double *work);
// a += w v v' over n entries (packed).
void qjraddouter(double *a, const double *v, int32_t n, double w);
// The logistic probability pi of the event at eta, q = 1 - pi and L = log(1 + e^eta), without
// overflow.
void qjrlogit3(double eta, double *pi, double *q, double *L);
// Predicted level 0..k of a cumulative model: the most probable level, ties to the lower one.
int32_t Misc_Predict(QjrLinkCdf cdf, int32_t k, const double *theta, double eta);

// ----- block kernels ------------------------------------------------------------------------------
void bvxay11(int64_t rows, double *y, const double *block, int32_t n, int32_t stride, int32_t extra);
int64_t bsvxay11(int64_t rows, const double *values, const int32_t *indices, int32_t extra, double *y);
double szinner(const double *values, const int32_t *indices, const double *y, int32_t m);
void sdp1(const double *A, int32_t n, const double *B, int32_t m, double *R);
void sdp2(const double *a, int32_t n, const double *b, int32_t m, double *R);

// ----- optimisation bridge ------------------------------------------------------------------------
// Techniques by their codes.
enum : int {
  QJR_TECH_NONE = 1, QJR_TECH_TRUREG = 2, QJR_TECH_NEWRAP = 3, QJR_TECH_NRRIDG = 4,
  QJR_TECH_OLDRAP = 6, QJR_TECH_LEVMAR = 8, QJR_TECH_DBLDOG = 9, QJR_TECH_QUANEW = 10,
  QJR_TECH_DUQUAN = 11, QJR_TECH_HYQUAN = 12, QJR_TECH_CONGRA = 13,
};
// Run results beside the iteration count.
constexpr int QJR_NLO_STOP = 1234567;       // the termination callback asked to stop
constexpr int QJR_NLO_ITER_LIMIT = -8;      // MAXITER reached
constexpr int QJR_NLO_FUNC_LIMIT = -9;      // MAXFUNC reached
constexpr int QJR_NLO_FAILED = -10;         // no step lowers the objective (or it is not finite)
constexpr int QJR_NLO_STOP_CODE = 10000;    // what a termination callback returns to stop

// Objective at x; the gradient when g is given; the packed Hessian when H is given.  Non-zero
// ends the run as failed.
typedef int (*QjrNloEval)(void *user, const double *x, double *f, double *g, double *H);
// Called after each iteration with its number, objective and parameters; QJR_NLO_STOP_CODE stops.
typedef int (*QjrNloTerm)(void *user, int iteration, double f, const double *x);

struct QjrNloOptions {
  int32_t technique;  // 0: by the number of parameters (< 40 NRRIDG, < 400 QUANEW, else CONGRA)
  int32_t maxIter;    // 0: 50 for Newton techniques, 200 for the others
  int32_t maxFunc;    // 0: 125 for Newton techniques, 500 for the others
  double gconv;       // relative gradient criterion g'H^-1 g / max(|f|, 1e-6); missing: 1e-8
  double absgconv;    // largest absolute gradient entry; missing: 1e-5
  double fconv;       // relative objective change; 0 or missing: not used
  double absfconv = __builtin_nan("");  // absolute objective change; missing: not used
  // The successive iterations each criterion must hold for (below 1: one).
  int32_t gconvCount = 1, absgconvCount = 1, fconvCount = 1, absfconvCount = 1;
  // The iteration history, when given: per iteration (the start is iteration 0) four doubles, the
  // iteration, the evaluations so far, the objective and the largest absolute gradient entry; at
  // most historyCapacity rows.
  double *history = nullptr;
  int32_t historyCapacity = 0;
};

struct QjrNloResult {
  int32_t technique;   // the technique that ran
  int32_t iterations;
  int32_t evaluations;
  int32_t criterion;   // 1 ABSGCONV, 2 GCONV, 3 FCONV, 4 ABSFCONV met; 0 none
  double objective;
  double maxGradient;
  int32_t historyRows;  // rows written to the options' history
};

// The technique that runs for the given one (0 chooses by n; the unsupported ones run as NRRIDG,
// `*substituted` then set).
int qjrnlotech(int technique, int64_t n, int *substituted);
// Doubles of scratch a run needs.
int64_t qjrnlowork(int64_t n);
// Where a run keeps the packed Hessian of its current point in that scratch: a quasi-Newton
// run finds its start's Hessian there.
double *qjrnlohessian(double *work, int64_t n);
// Minimises from x, leaves the best point in x.  Returns the iterations (>= 0) on convergence, or
// QJR_NLO_STOP, QJR_NLO_ITER_LIMIT, QJR_NLO_FUNC_LIMIT, QJR_NLO_FAILED.
int qjrnlorun(const QjrNloOptions *options, int64_t n, double *x, QjrNloEval eval, QjrNloTerm term,
              void *user, double *work, QjrNloResult *result);
// The Cholesky factor L (n x n by rows, lower) of a packed symmetric matrix with lambda * scale[i]
// added to its diagonal: false when that matrix is not positive definite.
bool qjrnlochol(const double *H, int64_t n, double lambda, const double *scale, double *L);
// The Newton step s of L L' s = -g.
void qjrnlosolve(const double *L, int64_t n, const double *g, double *s);
// Inverse of a packed symmetric positive definite matrix in place by sweeping with pivot
// tolerance tol times each diagonal; flags[i] '1' for a pivot swept, '0' (row and column zeroed)
// otherwise.  Returns the rank.  Work: 2n doubles.
int qjrnloinv(double *H, int64_t n, double tol, char *flags, double *work);

// ----- estimates on the raw scale and their tests -------------------------------------------------
// Scale pair of a slope column: the standardised value is (raw - location) * reciprocalScale.
struct QjrColumnScale {
  double location;
  double reciprocalScale;
};
// Back to the raw inputs' scale.  Cumulative (and binary) models, glogitFunctions = 0: x holds
// `intercepts` intercepts, then `slopes` slopes; every slope b becomes b*c and the sum of m*(b*c)
// is taken off every intercept.  Generalised logit, glogitFunctions = k > 0: function i's
// intercept at i (when `intercepts` is 1) and its slope of column j at k*intercepts + i + k*j;
// each function's sum is taken off its own intercept.
void RescaleEstimates(double *x, int32_t intercepts, int32_t slopes, int32_t glogitFunctions,
                      const QjrColumnScale *scale);
// The inverse: a raw-scale start standardised (every slope b becomes b/c, the sum of b*m added to
// the intercepts).
void qjrstandardise(double *x, int32_t intercepts, int32_t slopes, int32_t glogitFunctions,
                    const QjrColumnScale *scale);

// Tests of the estimates from the inverted information (packed, flags as `qjrnloinv` leaves them):
// for a pivot flagged '1' the standard error sqrt(d), Wald chi-square est^2/d, its upper-tail
// p-value (1 DF) and the limits est -/+ quantile * se; the host missing value otherwise.
struct QjrEstimateTests {
  double *stdErr, *waldChiSq, *waldProb, *lowerLimit, *upperLimit;
};
void qjrmletests(int64_t n, const double *inverse, const char *flags, const double *estimates,
                 double quantile, const QjrEstimateTests *out);
