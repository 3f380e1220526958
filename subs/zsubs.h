// Numeric subroutines: special functions, distributions on the log scale, quantiles, quadrature,
// Bessel I, sample percentiles, random-number streams, order statistics and packed matrices.
//
// Every routine returns an integer status (0 success) or a value; none prints or raises.  A result
// that cannot be formed is the host missing value or a sentinel stated at the routine.
#pragma once
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Log gamma, log beta, log(1+x).
double zlgamma(double x);
double zlgbern(double x);
double zlbeta(double a, double b);
double zln1px(double x);
double zlnSumOfExp(double a, double b);

// ---------------------------------------------------------------------------------------------
// Normal distribution.
void calerf(double x, double *result, int kind);
double zferf(double x);
double zferfc(double x);
double zprbnrm(double x);
int zlognrm(double x, double *logCdf, double *logSdf, double *logPdf);
int zmillsr(double x, double *r);
int zcnfmill(double x, double *r);
double zprbigs(double x, double lambda);

struct ZmixRequest {
  int32_t state;       // bit 1: validated (and sorted for a quantile request)
  int32_t request;     // bit 2: quantile of p; otherwise the log values at x
  int32_t searchMode;  // 1 lower tail, 2 bracketed, 3 upper tail
  double x;
  double target;
  double p;
  int64_t count;
  double *weights;
  double *means;
  double *sds;
  double logCdf;
  double logSdf;
  double logPdf;
};
int zmxnorm(ZmixRequest *req);

// Normal quantile.
double zprobit(double p);
double szprobit(double p);

// ---------------------------------------------------------------------------------------------
// Quadrature.
typedef int (*ZquadIntegrand)(double t, void *userData, double *value);
struct ZquadRequest {
  double sum;            // internal: sum of the current pass
  double tolerance;
  double tolThird;       // internal
  double lastTerm;       // internal
  double measure;        // internal: running sum of magnitudes for the end-point test
  double lower, upper;
  double width;          // internal
  double result;
  int32_t pointsDown, pointsUp;
  int32_t aborted;
  int32_t strictEnds;
  double center;
  double initialStep;
  double previousStep, step;
  int32_t maxHalvings;
  int32_t level;
  int32_t mode;          // 1 whole line, 2 [a, inf), 3 [a, b]
  int32_t testKind;
  double relativeChange;
  double scaleBase;
  double invLogBase;     // internal
  int32_t scaleExponentUsed, scaleExponent;
  int32_t scaled;
  void *userData;
  ZquadIntegrand integrand;
  int32_t maxPoints;
  int32_t smallIsConverged;
  int32_t looseTest;
  double logBase;        // internal
};
int zhrdys(ZquadRequest *q, double *result);

// ---------------------------------------------------------------------------------------------
// Incomplete gamma.  Gamma form of the log-scale request.
struct ZdistGamma {
  uint32_t flags;  // 1 log CDF and survival, 2 log density, 4 quantile
  double prob;
  double x;
  double shape;
  double logCdf, logSdf, logPdf;
  double tolerance;
  double shapeMinusOne;
  double seriesValue;
  int32_t method;
  double upFactor, downFactor;
  ZquadRequest *quadRequest;
  double xFloor;
};
int zigamma(double x, double a, double *p, double *q, double *density);
int zloggam(ZdistGamma *req);
int zldngam(double x, double a, double *logDensity);

// ---------------------------------------------------------------------------------------------
// Incomplete beta.  Beta form of the log-scale request.
struct ZdistBeta {
  uint32_t flags;  // 1 log CDF and survival, 2 log density, 4 quantile (0 counts as 1)
  double x;
  double shapeA, shapeB;
  double logCdf, logSdf, logPdf;
  double tolerance;
  double prob;
  int32_t upperTail;
  ZquadRequest *quadRequest;
  int32_t momentsSet;
  double mean, stdDev;
  // quantile working values
  double qTarget;
  double qShapeP, qShapeQ;
  int32_t qSwapped;
  double qLow, qHigh, qLowCdf, qHighCdf;
  double qLogP;
  double qStart;
  int32_t qHalley;
  int32_t qBoundHit;
  // probability working values: log B(a, b) of the integrand and the power
  double lbetaAB;
  double powerR;
};
int zibeta(double x, double a, double b, double *I, double *density);
int zlogbet(ZdistBeta *req);
int zldnbet(double x, double a, double b, double *logDensity);
int zprobin(double p, double a, double b, double *x);

// ---------------------------------------------------------------------------------------------
// Bessel function I.
struct ZbessRequest {
  double x;
  double halfX, halfXSq;
  double order;
  double orderFrac;
  double twoOverX;
  double workOrder;
  double logUpper, logLower;
  double result;
  int32_t orderInt;
  int32_t recurStart;
  int32_t scaled;
  int32_t mode;  // 2 log I, 1 exp(-x) I, otherwise I
  int32_t error;
};
int zibess(ZbessRequest *req);

// ---------------------------------------------------------------------------------------------
// Chi-square distribution.
struct ZdistChi {
  double prob;
  double x;
  double df;
  double ncp;
  double logCdf, logSdf, logPdf;
  double tolerance;
  int32_t lowerTail;
  uint32_t flags;
  double besselOrder;
  double halfOrder;
  double sqrtNcp;
  double upFactor, downFactor;
  ZquadRequest *quadRequest;
  int32_t momentsSet;
  double mean, stdDev;
  double xFloor;
};
int zlogcnc(ZdistChi *req);
int zplbcnc(double x, double df, double ncp, double *cdf, double *sdf);
int zldncnc(double x, double df, double ncp, double *logDensity);

// F distribution.
struct ZdistF {
  double x;
  double df1, df2;
  double ncp;
  double logCdf, logSdf, logPdf;
  double tolerance;
  int32_t lowerTail;
  uint32_t flags;
  double gammaScale;
  double besselOrder;
  double halfOrder;
  double halfDf2;
  double sqrtNcp;
  double logNcp;
  double upFactor, downFactor;
  double prob;
  ZquadRequest *quadRequest;
  int32_t momentsSet;
  double mean, stdDev;
  double xFloor;
  double stepTolerance;
};
int zlogfnc(ZdistF *req);
int zplbfnc(double x, double df1, double df2, double ncp, double *cdf);
int zldnfnc(double x, double df1, double df2, double ncp, double *logDensity);

// t distribution.
struct ZdistT {
  uint32_t flags;
  double x;
  double df;
  double ncp;
  double logCdf, logSdf, logPdf;
  double prob;
  double tolerance;
  int32_t lowerTail;
  int32_t negated;
  double absX, xSq, xSqOverDf, xScaled, halfDf, halfDfMinusOne, lgHalfDf;
  double upFactor, downFactor;
  ZquadRequest *quadRequest;
  int32_t maxPoints;
  int32_t momentsSet;
  double mean, stdDev;
  double xFloor;
  double stepTolerance;
};
int zlogtnc(ZdistT *req);
int zplbtnc(double t, double df, double ncp, double *cdf);
int zldntnc(double t, double df, double ncp, double *logDensity);

// t quantiles.
int zqt(double p, double df, double *q);
int zqtnc(double p, double df, double ncp, double *q);

// ---------------------------------------------------------------------------------------------
// Sample percentiles and confidence limits of quantiles.
struct ZuniValueNode {
  ZuniValueNode *next;
  ZuniValueNode *prev;
  int64_t freq;
  double *weight;
  double value;
};
struct ZuniStats {
  double n;
  double mean;
  double stdDev;
  double weight;  // missing: no weighted percentiles
};
struct ZuniRequest {
  int32_t modeFlag;
  int32_t dfKind;
  int32_t normalKind;
  int64_t count;
  int64_t *order;
  double *probs;
  double dfAlpha;
  double normalAlpha;
  ZuniValueNode *lastNode;
  int64_t distinct;
  int64_t modeCount;
  int64_t largestFreq;
  double *pctl;
  double *normalLower, *normalUpper;
  double *dfLowerValue, *dfUpperValue;
  double *dfLowerRank, *dfUpperRank;
  double *coverage;
  double modeValue;
};
double zunifct(int definition, double n, double p, double *lower, double *upper);
int zuniqnt(void *ignored1, int definition, const ZuniStats *stats, ZuniValueNode *head,
            void *ignored5, void *ignored6, ZuniRequest *req);
int zuniqnc(double p, double df, double ncp, double *q);
int zdfciqt(int type, double n, double alpha, double p, double *lowerRank, double *upperRank,
            double *coverage);

// ---------------------------------------------------------------------------------------------
// Order statistics.
int zqpsort(int64_t n, double *values, double *weights, int32_t count, const double *positions,
            double *out, double *outNext, void *records, int64_t width, void *buffer);
int zqpsorf(int64_t n, float *values, float *weights, int32_t count, const double *positions,
            float *out, float *outNext, void *records, int64_t width, void *buffer);

// ---------------------------------------------------------------------------------------------
// Random-number streams.
struct VekPool;
struct ZrandStream {
  uint64_t mt[624];
  int32_t mti;
  uint64_t mag01[2];
  // beta cache
  double betaA, betaB;
  double betaC[8];
  int32_t betaMethod;
  // gamma cache
  double gamShape, gamInt, gamFrac;
  double gamC[4];
  // binomial cache
  int64_t binN;
  double binP, binNp, binSd, binP0, binR, binN1R;
  int32_t binNoted;
  // Poisson cache
  double poiMean, poiOne, poiExpMean, poiExpFrac, poiCdfM, poiPm;
  int64_t poiM;
  int32_t poiMethod;
  // normal cache
  int32_t norFlag;
  double norSpare;
  int64_t norPartner;
  uint64_t requestCount;
  double *requestArray;
  VekPool *pool;
};
ZrandStream *zrndalo(uint64_t seed);
void zrndmti(uint64_t seed, ZrandStream *s);
void zrndfre(ZrandStream *s);
double zrndmt(ZrandStream *s);
double zrndnor(ZrandStream *s);
double zrndbin(int64_t n, double p, ZrandStream *s);
double zrndpoi(double mean, ZrandStream *s);
double zrndtbl(int64_t n, const double *probs, ZrandStream *s);
// zrndtbl over the probabilities counts[i] / total, a count below 0 taken as 0.
double zrndtbl_counts(int64_t n, const int32_t *counts, double total, ZrandStream *s);
// zrndtbl_counts with its uniform given: zrndtbl_counts(n, c, t, s) is zrndtbl_counts_at(n, c, t,
// zrnd_uniform(s)), the uniform one in (0, 1) as the table draws take it, whatever the request mode.
double zrndtbl_counts_at(int64_t n, const int32_t *counts, double total, double u);
double zrnd_uniform(ZrandStream *s);
double zrndbet(double a, double b, ZrandStream *s);
double zrndgam(double shape, ZrandStream *s);
double zrndcau(ZrandStream *s);

// ---------------------------------------------------------------------------------------------
// Vector kernels (unit stride unless stated).
double zinner(const double *x, const double *y, int64_t n);
double zvdotj1(const double *x, int64_t sx, const double *y, int64_t n);
double zvdots1(const double *S, int64_t i, const double *x, int64_t n);
double zvdotsj(const double *S, int64_t j, const double *x, int64_t sx, int64_t n);
double zvdotss(const double *A, int64_t i, const double *B, int64_t j, int64_t n);
double zvdott1(const double *L, int64_t j, const double *x, int64_t n);
void zvaxpy(double a, const double *x, double *y, int64_t n);
void zvscl11(double a, double *x, int64_t n);
void zvxay11(double a, const double *x, double *y, int64_t n);
void zvz111(const double *x, double b, double *y, int64_t n);

// Matrix kit (packed lower triangle by rows: (i, j), j <= i, at i(i + 1)/2 + j).
void zmxru(const double *R, const double *U, double *out, int64_t m, int64_t n);
double zmxtr(const double *A, int64_t n);
double zmxins(const double *A, const double *B, int64_t n);
void zmxlsu(const double *L, double *S, int64_t n, double *work);
void zmxls1(const double *L, double *S, int64_t n, double *work, const int32_t *first);
void zmxusl(const double *L, double *S, int64_t n, double *work);
void zmxus1(const double *L, double *S, int64_t n, double *work, const int32_t *first);
void zmxsss(const double *A, double *B, int64_t n, double *work);
void zmxllt(double *L, int64_t n);
void zmxltl(double *L, int64_t n);
void zmxrt(const double *R, double *out, int64_t m, int64_t n);
void zmxlr(const double *L, const double *R, double *out, int64_t n, int64_t m);
void zmxrl(const double *R, const double *L, double *out, int64_t m, int64_t n);
void zmxsr(const double *S, const double *R, double *out, int64_t n, int64_t m);
void zmxrs(const double *R, const double *S, double *out, int64_t m, int64_t n);
void zmxvs(const double *x, const double *S, double *out, int64_t stride, int64_t n);
double zmxq1(const double *x, const double *S, int64_t n, int64_t stride);
double zmxq2(const double *x, const double *A, int64_t n, int64_t stride);
double zmxtq(const double *X, const double *S, int64_t n, int64_t m);
void zmxrsr(const double *R, const double *S, double *out, int64_t m, int64_t n, int skip);
void zmxrts(const double *S, const double *R, double *out, int64_t n, int64_t m, double *work,
            double factor);
double zmxin1(const double *x, const double *y, int64_t n, int64_t stride);
double zmxin2(const double *x, const double *y, int64_t n, int64_t sx, int64_t sy);
void zmxrtr(const double *R, int64_t n, int64_t m, double *out);
void zmxrrt(const double *R, int64_t n, int64_t m, double *out);
void zmxun(int64_t e, int64_t *col, int64_t *row);
void zmxrr(const double *R, const double *B, double *out, int64_t n, int64_t ld, int64_t m);
void zmxss(const double *A, const double *B, double *out, int64_t n);
void zmxs2(const double *A, double *out, int64_t n);
void zmxss1(const double *A, const double *B, double *out, int64_t n);
double zmxbi(const double *x, const double *y, const double *S, int64_t n);
double zmxbi1(const double *x, const double *y, const double *S, int64_t n, int64_t sx,
              int64_t sy);
int zmxscp(const double *x, int64_t n, double c, double *S);
int zmxsc1(const double *x, int64_t n, double *S);
void zmxout(const double *x, const double *y, double *A, int64_t m, int64_t n);
void zmxsl(const double *S, const double *L, double *out, int64_t n);
double zvdotsl(const double *S, int64_t i, const double *Lcol, int64_t j, int64_t n);

// Cholesky, triangular inverse, conjugate gradient.
void zchol(int k, double *A, double tol);
int zinvlo(double *L, int n, double *work, double tol);
int zcgrad(const double *A, const double *b, double *x, int64_t n, double eps, int sweeps,
           double *work);
