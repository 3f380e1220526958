// The regression's estimation kernels: tail probabilities and quantiles, link derivatives, vector
// kernels and small matrix routines.  Packed symmetric matrices are lower triangles by rows,
// element (i, j) with j <= i at i(i+1)/2 + j.
#pragma once
#include <cstdint>

// ----- distributions -----------------------------------------------------------------------------
// Upper-tail chi-square probability Q(df/2, x/2); the host missing value when it cannot be formed.
double zpgx2(double x, int df);
double zpgx2f(double x, double df);
// Upper-tail F probability; the host missing value for F < 0, df1 <= 0, df2 <= 0 or a failed
// incomplete beta ratio (zprbfNew gives the status of the same computation).
double zprbf(double f, double df1, double df2);
// Status: 0 (p set), -1 bad arguments (p missing), -2 incomplete beta failure (p missing).
int zprbfNew(double f, double df1, double df2, double *p);
// Chi-square quantile at lower-tail probability p: 0 with *q, or 1.
int zqc(double p, double df, double *q);
int zqcl(double p, double df, double *q);
double zexpm1(double x);

// Link pieces: kind 0 the density term, -1 the upper tail, -2 the lower tail (values[0] = z,
// out[0..1] the first and second derivative); -3 an interval with values[0] = midpoint m and
// values[1] = half-width w (out[0..4]: d/dm, d2/dm2, d/dw, d2/dm dw, d2/dw2).
enum : int { QJR_LINK_DENSITY = 0, QJR_LINK_UPPER = -1, QJR_LINK_LOWER = -2, QJR_LINK_INTERVAL = -3 };
int zprbwnm(int kind, const double *values, void *unused, double *out);
int zprbwwb(int kind, const double *values, void *unused, double *out);

// ----- vector kernels and small matrices ---------------------------------------------------------
int rzzscp(const double *x, int64_t n, double w, double *a);
double rzzinner(const double *x, const double *y, int64_t n);
void rzzvaxpy(double *z, const double *y, const double *x, int64_t n, double a);
int rzzrftrc(const void *row, int64_t length, double *buffer);
int64_t zisub(int64_t i, int64_t j);
// Gram-Schmidt: A and Q rows x cols, row-major; R packed of order cols.  Returns the number of
// columns found dependent (their Q columns are 0).
int zgsorth(int rows, int cols, const double *a, double *q, double *r);
// The effect-parse state (limit: the most variables of one effect; the statement phase passes its
// option value, 20 when absent, and 1); null when the procedure pool has no room.
struct ZefState;
ZefState *zefprsi(int limit, int setting);

// ----- thread puddles and performance settings ---------------------------------------------------
struct RzPuddle;
struct VekStmtRecord;
typedef void (*RzPuddleRoutine)(RzPuddle *puddle, void *item);

// The first members of a sweep plan or a thread descriptor.
struct QjrPuddle {
  void *extension;  // the toolkit's puddle extension
  RzPuddle *puddle;
};

enum : int { QJR_PUD_RETURN = 0, QJR_PUD_END_STEP = 1 };
// Mode 0: 0, 1 (extension not loaded) or 2 (puddle not created); mode 1 ends the step (1012).
int zpudi(QjrPuddle *pud, int workers, int mode, RzPuddleRoutine routine);
void zpudenq(QjrPuddle *pud, void *item);
void zpudwt(QjrPuddle *pud);
void zpudt(QjrPuddle *pud);

struct QjrPerform {
  const VekStmtRecord *statement;  // the PERFORMANCE statement in force, or null
  int32_t cpu_count;               // workers to use
  int32_t host_cpu_count;          // the toolkit's "host.cpucount", 1 when unreadable or 0
  uint8_t threads;
  uint8_t details;
  uint8_t utility_details;
  uint8_t timing;
  uint8_t force;                   // parallel sweep plans whatever the order and worker count
};

// Flags and the slots of the PERFORMANCE statement record, as the statement grammar sets them.
enum : int {
  QJR_PERF_THREADS = 1,
  QJR_PERF_NOTHREADS = 2,
  QJR_PERF_CPU_ONE = 3,      // CPUCOUNT=MIN
  QJR_PERF_CPU_MAX = 4,
  QJR_PERF_CPU_ACTUAL = 5,
  QJR_PERF_DETAILS = 6,
  QJR_PERF_NOTIMING = 7,
  QJR_PERF_STATUS = 8,
  QJR_PERF_UTILITY = 9,      // ALLDETAILS: the details with the utility-file lines
  QJR_PERF_FORCE = 10,
  QJR_PERF_NOUTILFILES = 11,
  QJR_PERF_IOMODE_BLOCK = 12,
  QJR_PERF_IOMODE_LINE = 13,
  QJR_PERF_SPARSE = 14,
  QJR_PERF_DENSE = 15,
  QJR_PERF_CPU_SLOT = 1,     // CPUCOUNT=n: a number slot
  QJR_PERF_PAGESIZE_SLOT = 2,
  QJR_PERF_BUFFERS_SLOT = 3,
  QJR_PERF_OBSCUTOFF_SLOT = 4,
  QJR_PERF_PARMSCUTOFF_SLOT = 5,
};
constexpr int32_t QJR_CPU_MISSING = 2147483647;
constexpr int32_t QJR_CPU_MAX = 1024;

void zperform(const VekStmtRecord *statements, QjrPerform *perf);
void zquerythreads(int *threads, int *count);

// ----- sweep plans, the parallel sweep and the pivoting sweep ------------------------------------
struct QjrSweepBlock {
  int32_t first;  // first row
  int32_t end;    // row after the last
  int32_t order;
  int32_t pivot;
  double *matrix;
  const double *e;
  const double *u;
};

struct QjrSweepPlan {
  QjrPuddle pud;          // extension and puddle (parallel plans)
  int32_t workers;        // number of blocks
  int32_t order;
  QjrSweepBlock *blocks;  // parallel plans: one per worker
  double *vectors;        // parallel: u then e (2n); sequential: n doubles of work space
  uint8_t sequential;
  double elapsed;         // wall-clock seconds spent in parallel sweeps
};

constexpr int QJR_SWEEP_MIN_COLUMNS = 250;
// 0, or 1016 when the plan's memory cannot be had (nothing is left allocated then).
int zpsweepi(int workers, int order, int min_columns, int force, QjrSweepPlan *plan);
void zpsweep(double *a, int k, char *status, double tol, QjrSweepPlan *plan);
void zpsweept(QjrSweepPlan *plan);
void sweepBlock(QjrSweepBlock *block);
void sweepcb(RzPuddle *puddle, void *block);
// Sweeps columns first..last in order of the largest relative diagonal until none exceeds |tol|;
// the number swept.  Without a plan the host sweep runs with the work vector.
int zsweepr(double *a, int first, int last, int order, char *status, const double *scale, double *work,
            double tol, double *logdet, const void *options, QjrSweepPlan *plan, int workers);
