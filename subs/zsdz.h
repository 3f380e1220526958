// Location and scale estimators of one set of weighted observations, the request record they
// share, the variance divisor of the VARDEF setting, and the standardisation of the columns of an
// input-transformation record (subs/zip.h) that dispatches them.
//
// Standardisation methods (request `method`, record `std`):
//   0 none            1 mean              2 MEDIAN          3 sum            4 Euclidean length
//   5 uncorrected sd  6 standard dev.     7 range           8 midrange       9 max |x|
//   10 IQR            11 MAD              12 ABW            13 AHUBER        14 AGK
//   15 SPACING        16 LEASTP           17 AWAVE
// Statuses: 0 success, 4 warning, 108 no usable observation, 112 invalid parameters, 116 out of
// memory, 1012 error, 2000 a method the data cannot use.
#pragma once
#include <cstdint>

// A length-and-characters descriptor (the characters are not terminated).
struct ZipDesc {
  int16_t reserved;
  int16_t curlen;
  const char *data;
};

struct ZsdzRequest {
  int32_t method;
  int32_t initial;     // initial estimate of the A-estimators; 0 chooses MAD
  double tune;         // c of the A-estimators, p of AGK and SPACING, power of L(p)
  int32_t n;
  double *values;      // the missing value marks a missing observation
  double *weights;     // null: weight 1 everywhere
  int16_t sorted;      // nonzero: values ascend already
  ZipDesc name;        // column name for messages
  char vardef[8];
  double nobs;         // count for the variance divisor; 0: the total weight
  int32_t normalize;   // 0 raw; 1 normal-consistent AGK/SPACING; 2 SPACING with small-sample fix
  double location;     // result
  double scale;        // result
};

struct ZsdzMoments {
  double mean;
  double std;
  double ustd;     // uncorrected standard deviation
  double sum;
  double unused1;
  double var;
  double unused2;
  double weight;   // total weight
  int32_t count;   // nonmissing values
};

// The smallest weight that counts.
constexpr double ZSDZ_WMIN = 1.110223024625157e-13;

// Divisor of a variance (d = 1) or an uncorrected second moment (d = 0) for a VARDEF value: its
// second character decides (blank/NUL count, F count - d, D weight - d, E/G weight).  Any other
// value ends the step with exit code 9999.
double zvardiv(const char *vardef, double count, double d, double weight);

int zstdize(ZsdzRequest *req);

int zsdzgetm(ZsdzRequest *req, ZsdzMoments *m);
int zsdzmnt(ZsdzRequest *req);
int zsdzeucl(ZsdzRequest *req);
int zsdzqntl(ZsdzRequest *req);
int zsdzhub(ZsdzRequest *req);
int zsdzclus(ZsdzRequest *req);
int zsdzlstp(ZsdzRequest *req);

// Multi-target selection: out[k] is the index, in the rearranged values, of the element for
// position positions[k] (ascending positions).  Weighted: the first element in ascending order
// whose cumulative weight reaches position + 1.  0, 1 no memory for the stacks, 2 weighted
// without weights.
int psort(double *values, int n, double total, double *weights, const double *positions, int m,
          int weighted, int *out);
// Quicksort of values[lo..hi] with a companion array (may be null): 0, or 1 on stack overflow.
int zsdzqsrt(double *values, double *companion, int lo, int hi);
void zsdzisrt(double *values, double *companion, int lo, int hi);

// A queue element of the leftist heap: the owner's payload follows it.
struct ZqNode {
  ZqNode *left;
  ZqNode *right;
  double key;
  int64_t order;   // breaks ties between equal keys: smaller first
  int32_t rank;
};
void zqin(ZqNode **queue, ZqNode *node);    // min-queue
void zqinh(ZqNode **queue, ZqNode *node);   // max-queue
void zqout(ZqNode **queue, ZqNode **out);
void zqouth(ZqNode **queue, ZqNode **out);
void zqadd(ZqNode **queue, ZqNode *node, int direction);  // 0 min, nonzero max
void zqrem(ZqNode **queue, ZqNode **out, int direction);
void zqnext(ZqNode **queue, ZqNode **out);

// AGK scale (centres and standardises the request's values in place) and its pair selections:
// the number (weight) of pairs used and their sum of squared standardised differences.
int cmpace(ZsdzRequest *req, const ZsdzMoments *moments);
int64_t agk_heap(ZsdzRequest *req, double *sum, const double *work, double M, double tol);
int64_t agk_pq(ZsdzRequest *req, double *sum, const double *work, double M, double tol);
int sdzspacing(ZsdzRequest *req);

// The L(p) estimator's clustering pieces (one cluster here).  znear: the nearest of nseeds seeds
// of dimension dim by the L(p) distance (sqrt of the sum for p = 2, the p-th root for p > 1, the
// sum for 0 < p <= 1, the largest difference for p = 0); ties keep the earlier seed; missMode 0
// no test, 1 skip an observation with a missing coordinate, other: use the coordinates present,
// scaled up to dim.  The number of coordinates used (0: skipped).  zfast: offers an observation
// as a seed; 1 when it has a missing coordinate or no positive weight.  testconv: converged?
int znear(double p, int missMode, int dim, int nseeds, const double *obs, const double *seeds, int *index,
          double *dist, double *raw);
int zfast(int mode, int dim, int maxSeeds, double radius2, double weight, const double *obs, double *seeds,
          int *nseeds);
struct ZlpConvergence {
  double relChange;   // largest |new - previous centre| / scale factor
  double criterion;
  double step;        // step measure of kinds 4 and 5
  double stepLimit;
  int32_t binFlag;    // kind 1: every cluster's bins have settled
};
int testconv(const ZlpConvergence *state, int kind);
