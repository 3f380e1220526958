// The within-node sampling policy: the decision per node, the balanced per-stratum quotas, the
// dealing of each stratum's quota between the search and the validation part, and the answer per
// observation.
#define DSUP_MODULE "sylsmpl"
#include "syl/tasks/sylsmpo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelregn.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltask.h"

namespace {

constexpr uint64_t kIntervalTarget = 0x1000;  // KelContext::model_flags
constexpr int64_t kUnsetSize = INT32_MIN;
constexpr int64_t kNoRun = -2147483647;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int64_t trunc64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9.2e18) return INT64_MAX;
  if (x <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(x);
}

struct Sizes {
  int64_t t1, t2, smin, smax, vmin, vmax;
};

int sizes(KelContext *ctx, Sizes *z) {
  KelTgen *g = nullptr;
  const int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return traced(rc);
  z->t1 = g->split_size;
  z->t2 = g->node_sample_size;
  z->vmin = g->node_sample_minimum > 0 ? g->node_sample_minimum : 0;
  z->vmax = z->vmin > 0 ? g->node_sample_maximum : 0;
  z->smin = z->t1 - z->vmin;
  z->smax = z->t2 - z->vmax;
  return 0;
}

void decide(const Sizes &z, double n, int64_t *S, int64_t *V, int32_t *code) {
  if (n <= 1.0 || n < static_cast<double>(z.t1)) {
    *S = *V = kUnsetSize;
    *code = SYL_SMPL_NOT_SEARCHED;
    return;
  }
  if (z.vmin <= 0) {
    *S = n < static_cast<double>(z.t2) ? trunc64(n) : z.t2;
    *V = kUnsetSize;
    *code = n > static_cast<double>(*S) ? SYL_SMPL_SAMPLE : SYL_SMPL_ALL;
    return;
  }
  if (n >= static_cast<double>(z.t2)) {
    *V = z.vmax;
    *S = z.smax;
  } else {
    const int64_t whole = trunc64(n);
    const double t = static_cast<double>(whole - z.t1) / static_cast<double>(z.t2 - z.t1);
    *V = trunc64(static_cast<double>(z.vmin) + t * static_cast<double>(z.vmax - z.vmin));
    *S = trunc64(static_cast<double>(z.smin) + t * static_cast<double>(z.smax - z.smin));
    if (*S + *V < whole) *S += 1;
  }
  *code = n > static_cast<double>(*S + *V) ? SYL_SMPL_SAMPLE_TWO_PARTS : SYL_SMPL_ALL_TWO_PARTS;
}

// The node's total weight from its target statistics.
int node_weight(KelContext *ctx, KelNode *node, double *n) {
  void *stats = nullptr;
  int rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats);
  if (rc != 0) return traced(rc);
  if (ctx->model_flags & kIntervalTarget)
    rc = kel333(static_cast<KelIntervalNodeStats *>(stats), n, nullptr, nullptr, nullptr, nullptr);
  else
    rc = kel483(static_cast<KelClassNodeStats *>(stats), n, nullptr, nullptr, nullptr, nullptr);
  return rc != 0 ? traced(rc) : 0;
}

template <typename T>
bool take(KelContext *ctx, int32_t n, T *&out) {
  out = static_cast<T *>(syl_rday_take(ctx, int64_t{n} * static_cast<int64_t>(sizeof(T))));
  if (out == nullptr) return false;
  std::memset(out, 0, sizeof(T) * static_cast<size_t>(n));
  return true;
}

template <typename T>
void give(KelContext *ctx, T *&p) {
  syl_rday_give(ctx, p);
  p = nullptr;
}

void release(SylSamplePolicy *p) {
  KelContext *c = p->pool;
  if (c == nullptr) return;
  give(c, p->frequency);
  give(c, p->taken);
  give(c, p->quota);
  give(c, p->seen);
  give(c, p->phase);
  give(c, p->countdown);
  give(c, p->search_run);
  give(c, p->validation_run);
  give(c, p->search_extras);
  give(c, p->validation_extras);
}

// Balanced quotas: strata no larger than an equal share are taken whole, the rest share what is
// left equally; the remainder of the division goes one by one to strata that can take more.
void balance(SylSamplePolicy *p, int64_t R) {
  const int32_t K = p->strata;
  bool *set = reinterpret_cast<bool *>(p->taken);  // the counters are zero until the first observation
  int32_t unset = K;
  int64_t share = 0;
  for (;;) {
    share = R / unset;
    int32_t newly = 0;
    for (int32_t k = 0; k < K; ++k) {
      if (set[k] || p->frequency[k] > static_cast<double>(share)) continue;
      p->quota[k] = trunc64(p->frequency[k]);
      R -= p->quota[k];
      set[k] = true;
      ++newly;
    }
    unset -= newly;
    if (newly == 0 || unset == 0) break;
  }
  if (unset > 0) {
    int64_t rest = R - share * unset;
    for (int32_t k = 0; k < K; ++k)
      if (!set[k]) p->quota[k] = share;
    for (bool progress = true; rest > 0 && progress;) {
      progress = false;
      for (int32_t k = 0; k < K && rest > 0; ++k) {
        if (!set[k] && static_cast<double>(p->quota[k]) < p->frequency[k]) {
          ++p->quota[k];
          --rest;
          progress = true;
        }
      }
    }
  }
  for (int32_t k = 0; k < K; ++k) set[k] = false;
}

// Deals each stratum's quota between the two parts.  The last stratum takes what the parts have
// left; its shares are kept within its quota, so that neither is negative.
void deal(SylSamplePolicy *p) {
  const int64_t S = p->search_size, V = p->validation_size;
  int64_t sum_a = 0, sum_b = 0;
  for (int32_t k = 0; k < p->strata; ++k) {
    const int64_t q = p->quota[k];
    p->countdown[k] = 0;
    p->search_extras[k] = p->validation_extras[k] = 0;
    if (q <= 0) {
      p->phase[k] = SYL_SMPL_NO_QUOTA;
      p->search_run[k] = p->validation_run[k] = p->search_extras[k] = p->validation_extras[k] = kNoRun;
      continue;
    }
    int64_t a = 0, b = 0;
    if (k < p->strata - 1) {
      a = trunc64(static_cast<double>(V) / static_cast<double>(V + S) * static_cast<double>(q));
      b = q - a;
    } else {
      a = V - sum_a;
      if (a < 0) a = 0;
      if (a > q) a = q;
      b = q - a;
    }
    sum_a += a;
    sum_b += b;
    if (a == 0) {
      p->phase[k] = SYL_SMPL_SEARCH_ONLY;
    } else if (b == 0) {
      p->phase[k] = SYL_SMPL_VALIDATION_ONLY;
    } else if (b < a) {
      p->phase[k] = SYL_SMPL_PHASE_VALIDATION;
      p->search_run[k] = 1;
      p->validation_run[k] = a / b;
      p->validation_extras[k] = a % b;
    } else {
      p->phase[k] = SYL_SMPL_PHASE_SEARCH;
      p->validation_run[k] = 1;
      p->search_run[k] = b / a;
      p->search_extras[k] = b % a;
    }
  }
  (void)sum_b;
}

}  // namespace

SylSamplePolicy *syl_smpl_get_ptr(void *policy) {
  return static_cast<SylSamplePolicy *>(kel_capsule_get_ptr(policy, SYL_SMPL_TAG, DSUP_MODULE, __LINE__));
}

int syl_smpl_user_parameters(KelContext *ctx, int64_t *smin, int64_t *smax, int64_t *vmin, int64_t *vmax) {
  Sizes z{};
  const int rc = sizes(ctx, &z);
  if (rc != 0) return rc;
  if (smin != nullptr) *smin = z.smin;
  if (smax != nullptr) *smax = z.smax;
  if (vmin != nullptr) *vmin = z.vmin;
  if (vmax != nullptr) *vmax = z.vmax;
  return 0;
}

int syl_smpl_what_to_do_given_n(KelContext *ctx, double n, int64_t *search, int64_t *validation, int32_t *code) {
  Sizes z{};
  const int rc = sizes(ctx, &z);
  if (rc != 0) return rc;
  int64_t S = 0, V = 0;
  int32_t c = 0;
  decide(z, n, &S, &V, &c);
  if (search != nullptr) *search = S;
  if (validation != nullptr) *validation = V;
  if (code != nullptr) *code = c;
  return 0;
}

int syl205(KelContext *ctx, KelNode *node, double *total_weight, int64_t *sample_size, int64_t *validation_size,
           int32_t *code) {
  double n = 0;
  int rc = node_weight(ctx, node, &n);
  if (rc != 0) return rc;
  if (total_weight != nullptr) *total_weight = n;
  return syl_smpl_what_to_do_given_n(ctx, n, sample_size, validation_size, code);
}

int syl201(KelContext *ctx, int64_t *bytes) {
  if (bytes != nullptr) *bytes = 0;
  const double n = static_cast<double>(ctx->observation_count);
  int64_t S = 0, V = 0;
  int32_t code = 0;
  int rc = syl_smpl_what_to_do_given_n(ctx, n, &S, &V, &code);
  if (rc != 0) return rc;
  if (n <= 1.0 || code == SYL_SMPL_NOT_SEARCHED || code == SYL_SMPL_ALL) return 0;
  int32_t levels = 0;
  rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &levels, nullptr, nullptr);
  if (rc < 0) return traced(rc);  // 1: some count not known yet
  const int64_t k = (levels < 1 ? 1 : levels) + 1;
  int64_t record = 0;
  syl202(&record);
  int64_t b = record + 16 * k;
  if (code == SYL_SMPL_SAMPLE || code == SYL_SMPL_SAMPLE_TWO_PARTS) b += 16 * k;
  if (code == SYL_SMPL_ALL_TWO_PARTS || code == SYL_SMPL_SAMPLE_TWO_PARTS) b += 41 * k;
  if (bytes != nullptr) *bytes = b;
  return 0;
}

int syl202(int64_t *bytes) {
  if (bytes != nullptr) *bytes = static_cast<int64_t>(kel731(sizeof(SylSamplePolicy)));
  return 0;
}

int syl203(void *policy) {
  SylSamplePolicy *p = syl_smpl_get_ptr(policy);
  if (p == nullptr) return -390;
  release(p);
  return 0;
}

int syl204(void *block, int64_t bytes, KelContext *ctx, KelNode *node) {
  if (block == nullptr || bytes < static_cast<int64_t>(sizeof(SylSamplePolicy))) return DSUP_RAISE(388);
  auto *p = static_cast<SylSamplePolicy *>(block);
  std::memset(p, 0, sizeof *p);
  int rc = kel901(p, SYL_SMPL_TAG);
  if (rc != 0) return traced(rc);
  p->header.byte_length = static_cast<uint64_t>(bytes);
  p->pool = ctx;
  double n = 0;
  if ((rc = node_weight(ctx, node, &n)) != 0) return rc;
  Sizes z{};
  if ((rc = sizes(ctx, &z)) != 0) return rc;
  int32_t code = 0;
  decide(z, n, &p->search_size, &p->validation_size, &code);
  if (code == SYL_SMPL_NOT_SEARCHED || code == SYL_SMPL_ALL) return DSUP_RAISE(316);
  if (code == SYL_SMPL_SAMPLE || code == SYL_SMPL_SAMPLE_TWO_PARTS) p->flags |= SYL_SMPL_QUOTA;
  if (code == SYL_SMPL_ALL_TWO_PARTS || code == SYL_SMPL_SAMPLE_TWO_PARTS) p->flags |= SYL_SMPL_TWO_PARTS;
  p->smin = z.smin;
  p->smax = z.smax;
  p->vmin = z.vmin;
  p->vmax = z.vmax;
  void *stats = nullptr;
  if ((rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats)) != 0) return traced(rc);
  const bool interval = (ctx->model_flags & kIntervalTarget) != 0;
  if (interval) {
    p->strata = 1;
  } else if ((rc = kel482(static_cast<KelClassNodeStats *>(stats), &p->strata, nullptr, nullptr)) != 0) {
    return traced(rc);
  }
  if (p->strata < 1) return DSUP_RAISE(388);
  const int32_t K = p->strata;
  const bool two = (p->flags & SYL_SMPL_TWO_PARTS) != 0;
  rc = [&]() -> int {
    if (!take(ctx, K, p->frequency) || !take(ctx, K, p->quota) || !take(ctx, K, p->taken) || !take(ctx, K, p->seen))
      return -374;
    if (two && (!take(ctx, K, p->phase) || !take(ctx, K, p->countdown) || !take(ctx, K, p->search_run) ||
                !take(ctx, K, p->validation_run) || !take(ctx, K, p->search_extras) ||
                !take(ctx, K, p->validation_extras)))
      return -374;
    const int64_t R = p->search_size + (p->validation_size >= 1 ? p->validation_size : 0);
    if (K == 1) {
      p->frequency[0] = n;
      p->quota[0] = R;
    } else {
      double *f = nullptr;
      int r = kel493(static_cast<KelClassNodeStats *>(stats), &f, nullptr, nullptr);
      if (r != 0) return traced(r);
      for (int32_t k = 0; k < K; ++k) p->frequency[k] = f[k];
      balance(p, R);
    }
    if (two) deal(p);
    if (!(p->flags & SYL_SMPL_QUOTA)) {
      give(ctx, p->frequency);
      give(ctx, p->quota);
      give(ctx, p->taken);
      give(ctx, p->seen);
    }
    return 0;
  }();
  if (rc != 0) {
    release(p);
    return rc;
  }
  p->flags |= SYL_SMPL_READY;
  return 0;
}

namespace {

// A stratum's frequency over its quota (0 for a quota of none, whose stratum takes no row, so the
// quotient is never read).
double quota_step(const SylSamplePolicy *p, int64_t j) {
  return p->quota[j] > 0 ? p->frequency[j] / static_cast<double>(p->quota[j]) : 0.0;
}

// The code of the policy's next row, whose stratum value is `value`.
int32_t decide(SylSamplePolicy *p, double value) {
  int64_t j = 0;
  if (!syl_smpl_stratum(p, value, &j)) return SYL_SMPL_SKIP;
  if ((p->flags & SYL_SMPL_QUOTA) && !syl_smpl_quota_takes(p, j, quota_step(p, j))) return SYL_SMPL_SKIP;
  if (!(p->flags & SYL_SMPL_TWO_PARTS)) return SYL_SMPL_SEARCH;
  switch (p->phase[j]) {
    case SYL_SMPL_SEARCH_ONLY: return SYL_SMPL_SEARCH;
    case SYL_SMPL_VALIDATION_ONLY: return SYL_SMPL_VALIDATION;
    case SYL_SMPL_NO_QUOTA: return SYL_SMPL_SEARCH;
    default: break;
  }
  if (p->countdown[j] == 0) {
    if (p->phase[j] == SYL_SMPL_PHASE_SEARCH) {
      p->phase[j] = SYL_SMPL_PHASE_VALIDATION;
      p->countdown[j] = p->validation_run[j];
      if (p->validation_extras[j] > 0) {
        ++p->countdown[j];
        --p->validation_extras[j];
      }
    } else {
      p->phase[j] = SYL_SMPL_PHASE_SEARCH;
      p->countdown[j] = p->search_run[j];
      if (p->search_extras[j] > 0) {
        ++p->countdown[j];
        --p->search_extras[j];
      }
    }
  }
  --p->countdown[j];
  return p->phase[j] == SYL_SMPL_PHASE_VALIDATION ? SYL_SMPL_VALIDATION : SYL_SMPL_SEARCH;
}

}  // namespace

bool syl_smpl_quick(void *policy, SylSmplQuick *q) {
  SylSamplePolicy *p = syl_smpl_get_ptr(policy);
  if (p == nullptr || (p->flags & SYL_SMPL_TWO_PARTS) || p->strata > 2) return false;
  *q = SylSmplQuick{};
  q->p = p;
  if (p->flags & SYL_SMPL_QUOTA)
    for (int32_t j = 0; j < std::max(p->strata, 1); ++j) q->step[j] = quota_step(p, j);
  return true;
}

int syl200(void *policy, double value, int32_t *code) {
  SylSamplePolicy *p = syl_smpl_get_ptr(policy);
  if (p == nullptr) return -390;
  *code = decide(p, value);
  return 0;
}

namespace {

constexpr int32_t kStrataAtHand = 16;

// decide's codes of a policy with quotas and one part, its counters held at hand: a stratum's
// bar, the frequency over the quota times the rows taken (the same product decide forms), is
// made again only when a row is taken.  With `admitted`, no codes: the rows admitted, picked[i]
// for row i, go to admitted[*kept], admitted[*kept + 1], ...
void quota_codes(SylSamplePolicy *p, int32_t n, const double *values, int32_t *codes, const int32_t *picked = nullptr,
                 int32_t *admitted = nullptr, int32_t *kept = nullptr) {
  int32_t at = kept != nullptr ? *kept : 0;
  // An admitted row's place is written for every row and moves on when the row is admitted (no
  // branch on the codes; the place never passes the row's own).
  auto put = [&](int32_t i, int32_t code) {
    if (admitted == nullptr) {
      codes[i] = code;
    } else {
      admitted[at] = picked[i];
      at += code == SYL_SMPL_SEARCH;
    }
  };
  auto skip_run = [&](int32_t from, int32_t to) {
    if (admitted == nullptr) std::fill(codes + from, codes + to, SYL_SMPL_SKIP);
  };
  const int32_t K = p->strata;
  double seen[kStrataAtHand], bar[kStrataAtHand], step[kStrataAtHand];
  int64_t taken[kStrataAtHand], quota[kStrataAtHand];
  for (int32_t j = 0; j < K; ++j) {
    seen[j] = p->seen[j];
    taken[j] = p->taken[j];
    quota[j] = p->quota[j];
    step[j] = p->frequency[j] / static_cast<double>(quota[j]);
    bar[j] = step[j] * static_cast<double>(taken[j]);
  }
  const double strata = static_cast<double>(K);
  int32_t i = 0;
  // One stratum (an interval target's) that takes one row in four or fewer: the rows up to the
  // next one taken are skipped together (where it takes more, row by row costs less).
  // seen counts whole rows (each adds 1), exactly while it stays below 2^53: adding the k rows of
  // a run at once is adding 1 k times.  The run's end is the first k with seen + k >= bar, the
  // comparison each row makes; the quotient bar - seen only guesses it, the comparisons settle it.
  if (K == 1 && step[0] >= 4 && seen[0] == std::floor(seen[0]) && seen[0] >= 0 && seen[0] + n < 0x1p53) {
    while (i < n) {
      const double left = static_cast<double>(n - i);
      if (taken[0] >= quota[0] || seen[0] + left < bar[0]) {
        skip_run(i, n);
        seen[0] += left;
        i = n;
        break;
      }
      if (!std::isfinite(bar[0])) break;  // row by row below
      double k = bar[0] - seen[0] <= 1 ? 1 : std::fmin(std::ceil(bar[0] - seen[0]), left);
      while (k > 1 && seen[0] + (k - 1) >= bar[0]) k -= 1;
      while (seen[0] + k < bar[0]) k += 1;
      const auto skip = static_cast<int32_t>(k) - 1;
      skip_run(i, i + skip);
      seen[0] += k;
      i += skip;
      ++taken[0];
      bar[0] = step[0] * static_cast<double>(taken[0]);
      put(i++, SYL_SMPL_SEARCH);
    }
  }
  for (; i < n; ++i) {
    int64_t j = 0;
    if (K >= 2) {
      const double value = values[i];
      if (!(value >= 0.0 && value < strata)) {
        put(i, SYL_SMPL_SKIP);
        continue;
      }
      j = static_cast<int64_t>(value);
    }
    seen[j] += 1.0;
    if (taken[j] >= quota[j] || seen[j] < bar[j]) {
      put(i, SYL_SMPL_SKIP);
      continue;
    }
    ++taken[j];
    bar[j] = step[j] * static_cast<double>(taken[j]);
    put(i, SYL_SMPL_SEARCH);
  }
  for (int32_t j = 0; j < K; ++j) {
    p->seen[j] = seen[j];
    p->taken[j] = taken[j];
  }
  if (kept != nullptr) *kept = at;
}

}  // namespace

bool syl_smpl_reads_values(void *policy) {
  const SylSamplePolicy *p = syl_smpl_get_ptr(policy);
  return p != nullptr && p->strata >= 2;
}

int syl_smpl_admitted(void *policy, int32_t n, const int32_t *picked, int32_t *admitted, int32_t *kept) {
  SylSamplePolicy *p = syl_smpl_get_ptr(policy);
  if (p == nullptr) return -390;
  if (!(p->flags & SYL_SMPL_QUOTA) || (p->flags & SYL_SMPL_TWO_PARTS) || p->strata != 1) return 1;
  quota_codes(p, n, nullptr, nullptr, picked, admitted, kept);
  return 0;
}

int syl_smpl_codes(void *policy, int32_t n, const double *values, int32_t *codes) {
  SylSamplePolicy *p = syl_smpl_get_ptr(policy);
  if (p == nullptr) return -390;
  if ((p->flags & SYL_SMPL_QUOTA) && !(p->flags & SYL_SMPL_TWO_PARTS) && p->strata >= 1 &&
      p->strata <= kStrataAtHand) {
    quota_codes(p, n, values, codes);
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) codes[i] = decide(p, values[i]);
  return 0;
}
