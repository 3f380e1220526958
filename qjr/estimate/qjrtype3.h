// Tests of effects: the Hermite form of the cross-products kept once per data pass, the Type 3
// estimable functions of every effect (elimination and orthogonalisation, on worker threads for
// large models), the Type 3 F or chi-square tests, and the Wald tests of full-rank codings.
#pragma once
#include <cstdint>

#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/zlev.h"

struct QjrOlsStats {
  int32_t rank;
  double total_df;
  double full_error_df;
  double error_df;
  double total_ss;
  double full_sse;
  double sse;
};

struct QjrEffectTest {
  double statistic;
  double p;
  double df;
};

struct QjrType3Basis {
  ZlevModel *model;
  double *rows;    // 2 P P: working rows, then the Hermite form H (row-major)
  int16_t *marks;  // 2 P: working active-row marks, then the Hermite marks
  double tolerance;
  int32_t columns;  // P
};

// The members of the procedure context that the tests read and write.
struct QjrTestContext {
  ZlevModel *model;               // the Type 3 model (GLM coding), effect 0 the intercept
  QjrType3Basis *basis;
  QjrOlsStats *ols;               // least squares; null for a likelihood model
  const char *effect_status;      // per effect: below '2' in the current model
  const char *column_status;      // per column of the kept parameters: '1' estimated
  QjrEffectTest *tests;           // per effect
  int32_t largest_columns;        // of one effect (times the response functions)
  double *work_matrix;            // packed, order largest_columns + 1
  int32_t functions;              // response functions (1 for least squares)
  const int32_t *kept;            // likelihood: kept-parameter index of each column, -1 dropped
  int32_t kept_count;             // m
  int32_t intercepts;             // intercept parameters (likelihood)
  double singularity;             // singularity criterion (likelihood Wald tests)
  double *scale;                  // work vectors of order m + 1
  double *work;
};

int logit3m(QjrTestContext *ctx, const double *xpx);
int hermite(QjrTestContext *ctx, int p, const double *xpx, double *h, int16_t *marks);
int logity3(QjrTestContext *ctx, const double *estimates, const double *inverse);
int logiwld(QjrTestContext *ctx, const double *estimates, double *covariance);
struct QjrGroupRequest {
  int32_t first;             // first parameter index to consider
  const double *covariance;  // packed, order m
  const double *estimates;
  const char *status;
  const double *scale;
  double *work;
  double *work_matrix;       // packed, order m + 1
  int32_t m;
};
int logibvb(QjrTestContext *ctx, const QjrGroupRequest *group, const int16_t *marks, double *out);
void NullType3(QjrTestContext *ctx);
void ModifyInterceptTerm(ZlevModel *model, int k);

// The effect comparison: 0 the same effect, 999 different interval inputs or neither class list
// within the other, -1 a's class inputs a proper subset of b's, 1 a contains b.
int zlevefc(const ZlevEffect *a, const ZlevEffect *b);

// Type 3 rows of one effect.
struct QjrHypothesis {
  ZlevModel *model;
  int32_t rows;       // w
  double *l;          // w rows of P
};
constexpr int QJR_T3_ROW_THRESHOLD = 300;
struct QjrThreads {
  int32_t workers;
  int32_t threshold;
};
struct QjrType3Request {
  QjrType3Basis *basis;
  double **row;          // P pointers into the working rows
  ZlevModel *model;
  const QjrThreads *threads;  // null: sequential
};
QjrHypothesis *zlevss(int request, int effect, QjrType3Basis *basis, VekPool *pool);
int zss(int code, QjrType3Request *request, int effect);
void Initialize(QjrType3Request *request, int effect);
void Eliminate(int row, int column, QjrType3Request *request, int16_t *marks, int p, double zeta);
void Orthogonalize(QjrType3Request *request, int effect);
bool Zvec(const double *v, int n, double zeta);
