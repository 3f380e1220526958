// Penalised logistic regression capsule: layout and column map of the terms, coding of one
// observation into design columns, scoring, and the ridge-penalised IRLS fit with its deviance and
// effective degrees of freedom (the trace of the penalised hat matrix).
#define DSUP_MODULE "kelplr"
#include "kel/grow/kelplr.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/frame/kelparm.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/vars/kelvars.h"
#include "subs/zsubs.h"

namespace {

constexpr int32_t KEL_PLR_INTERVAL = 2;  // measurement level of an interval input

#define KELPLR_GET(c, p)                                             \
  KelPlrCapsule *c = kel_plr_get_struct_ptr((p), DSUP_MODULE, __LINE__); \
  if (c == nullptr) return -390

template <typename T>
T *at(KelPlrCapsule *c, int64_t offset) {
  return offset == 0 ? nullptr : reinterpret_cast<T *>(reinterpret_cast<char *>(c) + offset);
}

int32_t *term_list(KelPlrCapsule *c) { return at<int32_t>(c, c->term_list_offset); }
int32_t *first_columns(KelPlrCapsule *c) { return at<int32_t>(c, c->first_column_offset); }
int32_t *iact_starts(KelPlrCapsule *c) { return at<int32_t>(c, c->iact_start_offset); }
int32_t *iact_members(KelPlrCapsule *c) { return at<int32_t>(c, c->iact_member_offset); }
KelRule **rule_cache(KelPlrCapsule *c) { return at<KelRule *>(c, c->rule_cache_offset); }
double *betas(KelPlrCapsule *c) { return at<double>(c, c->beta_offset); }
double *term_scratch(KelPlrCapsule *c) { return at<double>(c, c->term_scratch_offset); }
double *member_scratch(KelPlrCapsule *c) { return at<double>(c, c->member_scratch_offset); }

// Whether an input is interval (one column holding its value).
int is_interval(KelContext *ctx, int32_t v, bool *interval) {
  int32_t level = 0;
  int rc = kel668(ctx->variable_set, v, &level);
  if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  *interval = rc == 0 && level == KEL_PLR_INTERVAL;
  return 0;
}

// Column count of one input: 1 for an interval input; else its non-missing levels, or, above the
// level limit, the branches of its rule in the rule memory (result 1 when it has none there).
int input_columns(KelContext *ctx, int32_t v, int32_t limit, KelMemr *memr, int32_t *count, KelRule **rule) {
  *rule = nullptr;
  bool interval = false;
  int rc = is_interval(ctx, v, &interval);
  if (rc != 0) return rc;
  if (interval) {
    *count = 1;
    return 0;
  }
  void *table = nullptr;
  rc = kel647(ctx->variable_set, v, &table);
  if (rc == 1) {
    *count = 1;
    return 0;
  }
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t levels = 0;
  if ((rc = kel619(static_cast<KelLevelTable *>(table), &levels, nullptr, nullptr, nullptr)) != 0)
    return DSUP_TRACE(rc);
  *count = levels - 1;
  if (*count <= limit) return 0;
  KelRule *r = nullptr;
  rc = memr == nullptr ? 1 : KelMemrGetRulePtrGivenX(memr, v, &r, nullptr, nullptr);
  if (rc == 1 || (rc == 0 && r == nullptr)) return 1;
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t branches = 0;
  if ((rc = kel103(r, nullptr, nullptr, nullptr, &branches, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  *count = branches;
  *rule = r;
  return 0;
}

struct Terms {
  int32_t e, q, member_count, limit;
  const int32_t *mains, *starts, *members;
  KelMemr *memr;
};

// Lays the capsule out (into c when given) and gives its byte count.  The column map, rule cache
// and lists are written only when c is a real block (write true).
int init_struct(KelContext *ctx, KelPlrCapsule *c, bool write, const Terms &t, int64_t *bytes) {
  int rc = 0;
  int32_t target = 0;
  if ((rc = kel653(ctx->variable_set, 2, &target)) != 0) return DSUP_TRACE(rc);
  c->target_position = target;
  c->deviance = dsup_missing();
  c->df = dsup_missing();
  c->n = 0;
  int32_t limit = t.limit;
  if (limit <= 0) {
    double branches = 0;
    rc = kel439(ctx, 20, &branches);
    if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
    limit = static_cast<int32_t>(branches);
  }
  c->level_limit = limit;
  c->rule_memory = t.memr;
  if (t.e < 0) return DSUP_RAISE(388);
  c->main_count = t.e;
  c->interaction_count = t.q < 1 ? 0 : t.q;
  c->member_count = 0;
  if (c->interaction_count > 0) {
    if (t.starts == nullptr || t.members == nullptr) return DSUP_RAISE(387);
    const int32_t last = t.starts[c->interaction_count];
    if (last < 1 || last > t.member_count) return DSUP_RAISE(387);
    for (int32_t i = 0; i < c->interaction_count; ++i)
      if (t.starts[i] < 0 || t.starts[i] >= t.starts[i + 1]) return DSUP_RAISE(387);
    c->member_count = last;
  }
  c->term_count = c->main_count + c->interaction_count;

  // Placement of the arrays behind the fixed part.
  int64_t off = static_cast<int64_t>(kel731(sizeof(KelPlrCapsule)));
  auto place = [&off](int64_t n, int64_t size) {
    int64_t o = off;
    off += static_cast<int64_t>(kel731(static_cast<uint64_t>(n * size)));
    return o;
  };
  const int32_t e = c->main_count, q = c->interaction_count, m = c->member_count;
  c->term_list_offset = place(c->term_count, 4);
  c->first_column_offset = place(c->term_count, 4);
  c->rule_cache_offset = t.memr != nullptr ? place(e + m, static_cast<int64_t>(sizeof(KelRule *))) : 0;
  c->iact_start_offset = q > 0 ? place(q + 1, 4) : 0;
  c->iact_member_offset = q > 0 ? place(m, 4) : 0;

  // Column map.
  int32_t column = 1, widest_term = 0, widest_members = 0;
  for (int32_t i = 0; i < e; ++i) {
    int32_t count = 0;
    KelRule *rule = nullptr;
    if ((rc = input_columns(ctx, t.mains[i], limit, t.memr, &count, &rule)) != 0) return rc;
    if (write) {
      term_list(c)[i] = t.mains[i];
      first_columns(c)[i] = column;
      if (t.memr != nullptr) rule_cache(c)[i] = rule;
    }
    if (count > widest_term) widest_term = count;
    column += count;
  }
  for (int32_t k = 0; k < q; ++k) {
    int64_t product = 1;
    int32_t sum = 0;
    for (int32_t j = t.starts[k]; j < t.starts[k + 1]; ++j) {
      int32_t count = 0;
      KelRule *rule = nullptr;
      if ((rc = input_columns(ctx, t.members[j], limit, t.memr, &count, &rule)) != 0) return rc;
      if (write && t.memr != nullptr) rule_cache(c)[e + j] = rule;
      product *= count;
      sum += count;
      if (product > INT32_MAX) return DSUP_RAISE(287);
    }
    if (write) {
      term_list(c)[e + k] = -k;
      first_columns(c)[e + k] = column;
    }
    if (product > widest_term) widest_term = static_cast<int32_t>(product);
    if (sum > widest_members) widest_members = sum;
    if (column + product > INT32_MAX) return DSUP_RAISE(287);
    column += static_cast<int32_t>(product);
  }
  c->coefficient_count = column;
  c->term_scratch_size = widest_term;
  c->member_scratch_size = q > 0 ? widest_members : 0;
  c->beta_offset = place(column, 8);
  c->term_scratch_offset = place(widest_term > 0 ? widest_term : 1, 8);
  c->member_scratch_offset = q > 0 ? place(widest_members, 8) : 0;
  if (bytes != nullptr) *bytes = off;
  if (write && q > 0) {
    std::memcpy(iact_starts(c), t.starts, static_cast<size_t>(q + 1) * 4);
    std::memcpy(iact_members(c), t.members, static_cast<size_t>(m) * 4);
  }

  // Tree parameters: convergence, penalty, linear iterations, iterations.
  double value = 0;
  if ((rc = kel439(ctx, 96, &value)) != 0 && rc != 1) return DSUP_TRACE(rc);
  c->epsilon = value;
  rc = kel439(ctx, 97, &value);
  if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  c->penalty = (rc == 0 && value >= 0) ? value : KEL_PLR_DEFAULT_PENALTY;
  if ((rc = kel439(ctx, 98, &value)) != 0 && rc != 1) return DSUP_TRACE(rc);
  c->solver_restarts = static_cast<int32_t>(value);
  if ((rc = kel439(ctx, 91, &value)) != 0 && rc != 1) return DSUP_TRACE(rc);
  c->iteration_limit = static_cast<int32_t>(value);
  c->solver_tolerance = KEL_PLR_SOLVER_TOLERANCE;
  return 0;
}

bool level_missing(double x) { return wzmis(x) || x == 0.0; }

// Codes one input into c columns (kel_plr_dummy_one).
int dummy_one(KelContext *ctx, int32_t v, int32_t c, KelRule *rule, const double *values, double *out) {
  const double x = values[v - 1];
  if (c <= 1) {
    if (!wzmis(x)) {
      out[0] = x;
      return 0;
    }
    int rc = KelVsetGetImputeValue(ctx->variable_set, v, out);
    if (rc == 1) return DSUP_RAISE(387);
    if (rc != 0) return DSUP_TRACE(rc);
    return 0;
  }
  for (int32_t j = 0; j < c; ++j) out[j] = 0.0;
  if (!level_missing(x)) {
    // A level index outside the input's levels would write past its columns.
    if (!(x >= 1.0 && x <= 2147483647.0)) return DSUP_RAISE(388);
    const int32_t h = static_cast<int32_t>(x);
    int32_t column = h;
    if (rule != nullptr) {
      int32_t branch = 0;
      int rc = kel099(rule, static_cast<double>(h), &branch);
      if (rc < 0) return DSUP_TRACE(rc);
      if (branch < 1) return DSUP_RAISE(387);
      column = branch;
    }
    if (column > c) return DSUP_RAISE(388);
    out[column - 1] = 1.0;
    return 0;
  }
  if (rule != nullptr) {
    int rc = kel100(rule, c, out, nullptr, nullptr);
    if (rc == 1) return DSUP_RAISE(387);
    if (rc != 0) return DSUP_TRACE(rc);
    return 0;
  }
  void *table = nullptr;
  int rc = kel647(ctx->variable_set, v, &table);
  if (rc != 0) return DSUP_TRACE(rc == 1 ? -387 : rc);
  int32_t levels = 0;
  int64_t *counts = nullptr;
  if ((rc = kel607(static_cast<KelLevelTable *>(table), nullptr, &levels, &counts, nullptr, nullptr)) != 0)
    return DSUP_TRACE(rc);
  double sum = 0;
  for (int32_t j = 0; j < c && j + 1 < levels; ++j) sum += static_cast<double>(counts[j + 1]);
  for (int32_t j = 0; j < c && j + 1 < levels; ++j) {
    const double count = static_cast<double>(counts[j + 1]);
    out[j] = sum > KEL_PLR_TINY ? std::fmin(count / sum, 1.0) : count;
  }
  return 0;
}

// Column count and rule of member j of the interactions: the cached rule when the input is coded
// by its rule, else its level count (1 for an interval input).
int member_columns(KelContext *ctx, KelPlrCapsule *c, int32_t j, int32_t *count, KelRule **rule) {
  KelRule **rules = rule_cache(c);
  *rule = rules != nullptr ? rules[c->main_count + j] : nullptr;
  if (*rule != nullptr) {
    int rc = kel103(*rule, nullptr, nullptr, nullptr, count, nullptr, nullptr);
    return rc == 0 ? 0 : DSUP_TRACE(rc);
  }
  KelRule *unused = nullptr;
  int rc = input_columns(ctx, iact_members(c)[j], c->level_limit, nullptr, count, &unused);
  return rc == 0 ? 0 : (rc == 1 ? DSUP_RAISE(387) : rc);
}

// Codes an interaction (kel_plr_dummy_more): the outer product of its members' columns, the first
// member varying slowest; 1 with every column missing when a member is missing.
int dummy_more(KelContext *ctx, KelPlrCapsule *c, int32_t k, const double *values, double *out,
               int32_t columns) {
  const int32_t *starts = iact_starts(c), *members = iact_members(c);
  double *scratch = member_scratch(c);
  int32_t used = 0;
  for (int32_t j = starts[k]; j < starts[k + 1]; ++j) {
    const int32_t v = members[j];
    KelRule *rule = nullptr;
    int32_t count = 0;
    int rc = member_columns(ctx, c, j, &count, &rule);
    if (rc != 0) return rc;
    bool interval = false;
    if ((rc = is_interval(ctx, v, &interval)) != 0) return rc;
    const double x = values[v - 1];
    if (interval ? wzmis(x) : level_missing(x)) {
      for (int32_t i = 0; i < columns; ++i) out[i] = dsup_missing();
      return 1;
    }
    if ((rc = dummy_one(ctx, v, count, rule, values, scratch + used)) != 0) return rc;
    used += count;
  }
  // Outer product, built from the last member backwards so that the first varies slowest.
  out[0] = 1.0;
  int32_t width = 1;
  int32_t end = used;
  for (int32_t j = starts[k + 1] - 1; j >= starts[k]; --j) {
    int32_t count = 0;
    KelRule *rule = nullptr;
    int rc = member_columns(ctx, c, j, &count, &rule);
    if (rc != 0) return rc;
    const double *a = scratch + end - count;
    for (int32_t i = count - 1; i >= 0; --i)
      for (int32_t r = width - 1; r >= 0; --r) out[i * width + r] = a[i] * out[r];
    width *= count;
    end -= count;
  }
  return 0;
}

double probability(double eta, bool inclusive) {
  if (inclusive ? eta >= KEL_PLR_ETA_BOUND : eta > KEL_PLR_ETA_BOUND) return 1.0;
  if (inclusive ? eta <= -KEL_PLR_ETA_BOUND : eta < -KEL_PLR_ETA_BOUND) return 0.0;
  const double x = std::exp(eta);
  return x / (x + 1.0);
}

double deviance_of(const double *y, const double *p, int64_t n) {
  double d = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const double q = y[i] == 0.0 ? 1.0 - p[i] : p[i];
    if (q < KEL_PLR_TINY) return DBL_MAX;
    d += -2.0 * std::log(q);
  }
  return d;
}

// XᵀWX as a packed lower triangle by rows, with the penalty on every diagonal element but the
// intercept's.
void penalised_cross_products(const double *X, const double *p, int64_t n, int32_t B, double penalty, double *A) {
  const int64_t packed = static_cast<int64_t>(B) * (B + 1) / 2;
  for (int64_t k = 0; k < packed; ++k) A[k] = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const double *x = X + i * B;
    const double w = p[i] * (1.0 - p[i]);
    if (w == 0.0) continue;
    for (int32_t r = 0; r < B; ++r) {
      const double wr = w * x[r];
      if (wr == 0.0) continue;
      double *row = A + static_cast<int64_t>(r) * (r + 1) / 2;
      for (int32_t s = 0; s <= r; ++s) row[s] += wr * x[s];
    }
  }
  for (int32_t r = 1; r < B; ++r) A[static_cast<int64_t>(r) * (r + 1) / 2 + r] += penalty;
}

void probabilities(const double *X, const double *beta, int64_t n, int32_t B, double *p) {
  for (int64_t i = 0; i < n; ++i) p[i] = probability(zinner(X + i * B, beta, B), false);
}

int layout(KelContext *ctx, void *block, bool write, const Terms &t, int64_t *bytes) {
  if (ctx == nullptr || ctx->variable_set == nullptr) return DSUP_RAISE(388);
  KelPlrCapsule scratch;
  KelPlrCapsule *c = write ? static_cast<KelPlrCapsule *>(block) : &scratch;
  std::memset(c, 0, sizeof *c);
  int rc = init_struct(ctx, c, write, t, bytes);
  return rc;
}

}  // namespace

KelPlrCapsule *kel_plr_get_struct_ptr(void *block, const char *module, int line) {
  auto *c = static_cast<KelPlrCapsule *>(block);
  if (c == nullptr || c->header.type_tag != KEL_PLR_TAG) {
    dsup_raise(390, module, line);
    return nullptr;
  }
  return c;
}

int KelPlrCapBytesNeeded(KelContext *ctx, int32_t e, const int32_t *mains, int32_t q, const int32_t *starts,
                         int32_t member_count, const int32_t *members, int32_t level_limit, KelMemr *memr,
                         int64_t *bytes) {
  const Terms t{e, q, member_count, level_limit, mains, starts, members, memr};
  int64_t b = 0;
  int rc = layout(ctx, nullptr, false, t, &b);
  if (rc != 0) return rc == 1 ? 1 : DSUP_TRACE(rc);
  if (bytes != nullptr) *bytes = b;
  return 0;
}

int KelPlrCapInit(KelContext *ctx, void *block, int32_t e, const int32_t *mains, int32_t q, const int32_t *starts,
                  int32_t member_count, const int32_t *members, int32_t level_limit, KelMemr *memr,
                  int64_t length) {
  const Terms t{e, q, member_count, level_limit, mains, starts, members, memr};
  int64_t need = 0;
  int rc = layout(ctx, nullptr, false, t, &need);
  if (rc != 0) return rc == 1 ? 1 : DSUP_TRACE(rc);
  if (block == nullptr || length < need) return DSUP_RAISE(388);
  std::memset(block, 0, static_cast<size_t>(length));
  if ((rc = layout(ctx, block, true, t, nullptr)) != 0) return rc == 1 ? 1 : DSUP_TRACE(rc);
  auto *c = static_cast<KelPlrCapsule *>(block);
  c->capacity = 0;
  c->design_size = KEL_PLR_UNSET;
  c->work_size = KEL_PLR_UNSET;
  if ((rc = kel901(block, KEL_PLR_TAG)) != 0) return DSUP_TRACE(rc);
  c->header.byte_length = static_cast<uint64_t>(length);
  return 0;
}

int KelPlrAlloc(KelContext *ctx, int32_t e, const int32_t *mains, int32_t q, const int32_t *starts,
                int32_t member_count, const int32_t *members, int32_t level_limit, KelMemr *memr,
                KelPlrCapsule **out) {
  int64_t bytes = 0;
  int rc = KelPlrCapBytesNeeded(ctx, e, mains, q, starts, member_count, members, level_limit, memr, &bytes);
  if (rc != 0) return rc == 1 ? 1 : DSUP_TRACE(rc);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  rc = KelPlrCapInit(ctx, block, e, mains, q, starts, member_count, members, level_limit, memr, bytes);
  if (rc != 0) {
    dsup_free(block);
    return rc == 1 ? 1 : DSUP_TRACE(rc);
  }
  if (out != nullptr) *out = static_cast<KelPlrCapsule *>(block);
  return 0;
}

int KelPlrCapGetPtrX(KelPlrCapsule *cap, int32_t *e, int32_t **terms) {
  KELPLR_GET(c, cap);
  if (e != nullptr) *e = c->main_count;
  if (terms != nullptr) *terms = term_list(c);
  return 0;
}

int KelPlrCapGetPtrIact(KelPlrCapsule *cap, int32_t *q, int32_t **starts, int32_t *member_count, int32_t **members) {
  KELPLR_GET(c, cap);
  if (q != nullptr) *q = c->interaction_count;
  if (starts != nullptr) *starts = c->interaction_count < 1 ? nullptr : iact_starts(c);
  if (member_count != nullptr) *member_count = c->member_count;
  if (members != nullptr) *members = c->member_count < 1 ? nullptr : iact_members(c);
  return 0;
}

int KelPlrCapGetPtrBeta(KelPlrCapsule *cap, int32_t *count, double **beta) {
  KELPLR_GET(c, cap);
  if (count != nullptr) *count = c->coefficient_count;
  if (beta != nullptr) *beta = betas(c);
  return (c->flags & KEL_PLR_FITTED) ? 0 : 1;
}

int KelPlrCapGetFit(KelPlrCapsule *cap, double *n, double *deviance, double *df, double *aic, double *sbc) {
  KELPLR_GET(c, cap);
  if (!(c->flags & KEL_PLR_FITTED)) return DSUP_RAISE(395);
  // Degrees of freedom that could not be computed leave AIC and SBC missing too.
  const bool have_df = !wzmis(c->df) && !wzmis(c->deviance);
  if (n != nullptr) *n = c->n;
  if (deviance != nullptr) *deviance = c->deviance;
  if (df != nullptr) *df = c->df;
  if (aic != nullptr) *aic = have_df ? c->deviance + 2.0 * c->df : dsup_missing();
  if (sbc != nullptr)
    *sbc = !have_df ? dsup_missing() : (c->n < 1 ? c->deviance : c->deviance + std::log(c->n) * c->df);
  return 0;
}

int KelPlrCapSetFitDeviance(KelPlrCapsule *cap, double value) {
  KELPLR_GET(c, cap);
  c->deviance = value;
  return 0;
}
int KelPlrCapSetFitDF(KelPlrCapsule *cap, double value) {
  KELPLR_GET(c, cap);
  c->df = value;
  return 0;
}
int KelPlrCapSetFitN(KelPlrCapsule *cap, double value) {
  KELPLR_GET(c, cap);
  c->n = value;
  return 0;
}
int KelPlrCapSetFitFlag(KelPlrCapsule *cap) {
  KELPLR_GET(c, cap);
  c->flags |= KEL_PLR_FITTED;
  return 0;
}

int kel_plr_term_columns(KelPlrCapsule *cap, int32_t term, int32_t *first, int32_t *count) {
  KELPLR_GET(c, cap);
  if (term < 0 || term >= c->term_count) return DSUP_RAISE(388);
  const int32_t *f = first_columns(c);
  const int32_t begin = f[term];
  const int32_t end = term + 1 < c->term_count ? f[term + 1] : c->coefficient_count;
  if (first != nullptr) *first = begin;
  if (count != nullptr) *count = end - begin;
  return 0;
}

namespace {

// Codes term t of an observation into its columns (first column and count given back).
int code_term(KelContext *ctx, KelPlrCapsule *c, int32_t t, const double *values, double *out, int32_t *first,
              int32_t *count) {
  kel_plr_term_columns(c, t, first, count);
  KelRule **rules = rule_cache(c);
  if (t < c->main_count)
    return dummy_one(ctx, term_list(c)[t], *count, rules != nullptr ? rules[t] : nullptr, values, out);
  return dummy_more(ctx, c, t - c->main_count, values, out, *count);
}

}  // namespace

// Codes one observation into its design row (B values, column 0 the intercept's 1).  1 when a
// member of an interaction is missing.
int kel_plr_design_row(KelContext *ctx, KelPlrCapsule *c, const double *values, double *row) {
  row[0] = 1.0;
  for (int32_t t = 0; t < c->term_count; ++t) {
    int32_t first = 0, count = 0;
    kel_plr_term_columns(c, t, &first, &count);
    int rc = code_term(ctx, c, t, values, row + first, &first, &count);
    if (rc != 0) return rc;
  }
  return 0;
}

int KelPlrCapScore(KelContext *ctx, KelPlrCapsule *cap, const double *priors, const double *values,
                   double *posterior, double *raw) {
  KELPLR_GET(c, cap);
  const double *beta = betas(c);
  double eta = beta[0];
  double *scratch = term_scratch(c);
  for (int32_t t = 0; t < c->term_count; ++t) {
    int32_t first = 0, count = 0;
    int rc = code_term(ctx, c, t, values, scratch, &first, &count);
    if (rc != 0) return DSUP_TRACE(rc);
    eta += zinner(beta + first, scratch, count);
  }
  const double p = probability(eta, true);
  if (raw != nullptr) {
    raw[0] = 1.0 - p;
    raw[1] = p;
  }
  if (posterior != nullptr) {
    double u = 1.0 - p, t = p;
    if (priors != nullptr) {
      u *= priors[0];
      t *= priors[1];
    }
    const double s = u + t;
    if (s > KEL_PLR_TINY) {
      u /= s;
      t /= s;
    }
    posterior[0] = u;
    posterior[1] = t;
  }
  return 0;
}

int kel_plr_do_irls(const double *X, const double *y, int64_t n, int32_t B, double penalty, int32_t limit,
                    double epsilon, int32_t restarts, double tolerance, double *beta, double *work,
                    double *deviance) {
  double *p = work;
  double *solver = p + n;
  double *b = solver + 3 * static_cast<int64_t>(B);
  double *u = b + B;
  double *A = u + n;
  probabilities(X, beta, n, B, p);
  double d = 0.0, previous = 0.0;
  *deviance = d;
  if (limit <= 0) return 0;
  for (int32_t iteration = 0;;) {
    for (int64_t i = 0; i < n; ++i) {
      const double eta = zinner(X + i * B, beta, B);
      const double w = p[i] * (1.0 - p[i]);
      u[i] = w * eta + (y[i] - p[i]);
    }
    for (int32_t j = 0; j < B; ++j) b[j] = 0.0;
    for (int64_t i = 0; i < n; ++i) zvxay11(u[i], X + i * B, b, B);
    penalised_cross_products(X, p, n, B, penalty, A);
    zcgrad(A, b, beta, B, tolerance, restarts, solver);  // not converging still improves the step
    probabilities(X, beta, n, B, p);
    d = deviance_of(y, p, n);
    if (d < KEL_PLR_TINY) break;
    if (iteration >= 1 && (previous - d) / previous < epsilon) break;
    previous = d;
    if (++iteration >= limit) break;
  }
  *deviance = d;
  return 0;
}

int kel_plr_do_degrees_of_freedom(const double *X, const double *p, int64_t n, int32_t B, double penalty,
                                  double *work, double *df) {
  if (n > INT32_MAX) return DSUP_RAISE(287);
  double *A = work;
  double *Z = A + static_cast<int64_t>(B) * (B + 1) / 2;
  penalised_cross_products(X, p, n, B, penalty, A);
  for (int32_t k = 0; k < B; ++k) zchol(k, A, KEL_PLR_PIVOT_TOLERANCE);
  // The design area serves as the inverse's scratch row before it receives the scaled design.
  if (zinvlo(A, B, Z, KEL_PLR_PIVOT_TOLERANCE) != 0) return 1;
  zmxru(X, A, Z, n, B);
  for (int64_t i = 0; i < n; ++i) zvscl11(std::sqrt(p[i] * (1.0 - p[i])), Z + i * B, B);
  *df = zinner(Z, Z, n * B);
  return 0;
}
