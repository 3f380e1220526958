// Pass task of the penalised logistic regression: the engine sets it up with the number of
// observations of the pass, feeds it every observation (target and design row kept in memory),
// ends it (IRLS fit, deviance, degrees of freedom) and destroys its arrays.
#define DSUP_MODULE "kelplr"
#include <cmath>
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/grow/kelplr.h"
#include "subs/zsubs.h"

int kel_plr_design_row(KelContext *ctx, KelPlrCapsule *c, const double *values, double *row);

namespace {

#define KELPLR_GET(c, p)                                             \
  KelPlrCapsule *c = kel_plr_get_struct_ptr((p), DSUP_MODULE, __LINE__); \
  if (c == nullptr) return -390

double *betas(KelPlrCapsule *c) { return reinterpret_cast<double *>(reinterpret_cast<char *>(c) + c->beta_offset); }

// Design size N B and work size N + B(B + 1)/2 + max(N B, N + 4B), in 64 bits; -287 on overflow.
int task_sizes(int64_t N, int32_t B, int64_t *design, int64_t *work) {
  int64_t nb = 0, packed = static_cast<int64_t>(B) * (B + 1) / 2, sum = 0;
  if (N < 0) N = 0;
  if (__builtin_mul_overflow(N, static_cast<int64_t>(B), &nb)) return DSUP_RAISE(287);
  const int64_t other = N + 4 * static_cast<int64_t>(B);
  if (__builtin_add_overflow(N + packed, nb > other ? nb : other, &sum)) return DSUP_RAISE(287);
  if (sum > INT64_MAX / 8) return DSUP_RAISE(287);
  *design = nb;
  *work = sum;
  return 0;
}

// A block of n doubles from the engine's pool, charged its size plus the pool's bookkeeping.
int take(KelEnginePool *account, int64_t n, double **out) {
  const int64_t bytes = n * 8;
  void *block = vmalcp_handler(account->pool, bytes, 0x2004);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  account->in_use += bytes + KEL_ENGINE_POOL_CHARGE;
  if (account->in_use > account->peak) account->peak = account->in_use;
  *out = static_cast<double *>(block);
  return 0;
}

void give_back(KelEnginePool *account, double **block, int64_t n) {
  if (*block == nullptr) return;
  vmfree_handler(account->pool, *block, -1, 4);
  account->in_use -= n * 8 + KEL_ENGINE_POOL_CHARGE;
  *block = nullptr;
}

}  // namespace

int KelPlrTaskBytesNeeded(KelPlrCapsule *cap, int64_t *first, int64_t *bytes) {
  KELPLR_GET(c, cap);
  if (first != nullptr) *first = 0;
  int64_t design = 0, work = 0;
  // Before the first set-up (or after a destruct) no capacity is recorded: nothing is planned.
  const int64_t N = c->capacity < 0 ? 0 : c->capacity;
  int rc = task_sizes(N, c->coefficient_count, &design, &work);
  if (rc != 0) return rc;
  int64_t total = 0;
  if (__builtin_add_overflow(N + design, work, &total) || total > INT64_MAX / 8) return DSUP_RAISE(287);
  if (bytes != nullptr) *bytes = 8 * total;
  return 0;
}

int KelPlrTaskInit(KelEngineTask *task, KelPlrCapsule *cap) {
  KELPLR_GET(c, cap);
  if (task == nullptr || task->pool == nullptr) return DSUP_RAISE(388);
  c->flags |= KEL_PLR_TASK_ACTIVE;
  c->capacity = task->observations;
  c->rows = 0;
  c->n = 0;
  c->pool = task->pool;
  int rc = task_sizes(c->capacity, c->coefficient_count, &c->design_size, &c->work_size);
  if (rc != 0) return rc;
  if (zbugi("kelplr")) {
    c->flags |= KEL_PLR_TRACE;
    xpslog("KEL PLR TASK INIT n_dim=%li, betas=%i, x_dim=%li, work_dim=%li", static_cast<long>(c->capacity),
           c->coefficient_count, static_cast<long>(c->design_size), static_cast<long>(c->work_size));
  }
  if (c->capacity <= 0 || c->design_size <= 0 || c->work_size <= 0) return DSUP_RAISE(388);
  if ((rc = take(c->pool, c->capacity, &c->targets)) != 0) return rc;
  if ((rc = take(c->pool, c->design_size, &c->design)) != 0) return rc;
  if ((rc = take(c->pool, c->work_size, &c->work)) != 0) return rc;
  return 0;
}

int KelPlrTaskAccum(KelContext *ctx, KelPlrCapsule *cap, void *, const double *values) {
  KELPLR_GET(c, cap);
  if (!(c->flags & KEL_PLR_TASK_ACTIVE) || c->targets == nullptr || c->design == nullptr) return DSUP_RAISE(387);
  // The engine planned the arrays for `capacity` observations; one more would be written past them.
  if (c->rows >= c->capacity) return DSUP_RAISE(379);
  const double y = values[c->target_position - 1];
  if (wzmis(y)) return DSUP_TRACE(1);  // no target: the observation cannot be fitted
  const int32_t B = c->coefficient_count;
  double *row = c->design + c->rows * B;
  int rc = kel_plr_design_row(ctx, c, values, row);
  if (rc != 0) return DSUP_TRACE(rc);
  c->targets[c->rows] = y;
  c->rows += 1;
  c->n += 1;
  return 0;
}

int KelPlrTaskEnd(KelPlrCapsule *cap) {
  KELPLR_GET(c, cap);
  const int32_t B = c->coefficient_count;
  double *beta = betas(c);
  for (int32_t j = 1; j < B; ++j) beta[j] = 0.0;
  const int64_t n = c->rows;
  if (n <= 0 || c->work == nullptr) return DSUP_RAISE(387);
  int64_t events = 0;
  for (int64_t i = 0; i < n; ++i)
    if (c->targets[i] != 0.0) ++events;
  if (events == 0 || events == n) return DSUP_RAISE(387);
  const double f = static_cast<double>(events) / static_cast<double>(n);
  beta[0] = std::log(f / (1.0 - f));

  double deviance = 0;
  int rc = kel_plr_do_irls(c->design, c->targets, n, B, c->penalty, c->iteration_limit, c->epsilon,
                           c->solver_restarts, c->solver_tolerance, beta, c->work, &deviance);
  if (rc != 0) return DSUP_TRACE(rc);
  c->deviance = deviance;
  double df = dsup_missing();
  rc = kel_plr_do_degrees_of_freedom(c->design, c->work, n, B, c->penalty, c->work + n, &df);
  if (rc < 0) return DSUP_TRACE(rc);
  // A penalised matrix that cannot be factored (no penalty on collinear columns) leaves the degrees
  // of freedom missing, and with them AIC and SBC: they are not reported as a fit.
  c->df = rc == 0 ? df : dsup_missing();
  if (c->flags & KEL_PLR_TRACE) xpslog("DEVIANCE= %g, df=%g", c->deviance, c->df);
  c->flags |= KEL_PLR_TASK_FITTED | KEL_PLR_FITTED;
  return 0;
}

int KelPlrTaskDestruct(KelPlrCapsule *cap) {
  KELPLR_GET(c, cap);
  if (c->pool != nullptr) {
    give_back(c->pool, &c->work, c->work_size);
    give_back(c->pool, &c->design, c->design_size);
    give_back(c->pool, &c->targets, c->capacity);
  }
  c->capacity = KEL_PLR_UNSET;
  c->design_size = KEL_PLR_UNSET;
  c->work_size = KEL_PLR_UNSET;
  c->flags &= ~(KEL_PLR_TASK_FITTED | KEL_PLR_TASK_ACTIVE);
  return 0;
}
