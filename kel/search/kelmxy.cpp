// The split search of one node (see kelmxy.h).  In: a node of the current tree whose rows are in
// the training data store, with its statistics.  Out: the best rule of every searched input,
// ranked in the node's rule memory.
#define DSUP_MODULE "kelmxy"
#include "kel/search/kelmxy.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/data/keldata.h"
#include "kel/data/keldget.h"
#include "kel/data/keldneigh.h"
#include "kel/data/keldxs.h"
#include "kel/data/kelsamp.h"
#include "kel/data/kelpar.h"
#include "kel/data/kelsort.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "kel/search/kelhier.h"
#include "kel/search/kelsearch.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int32_t kRecordFlags = 8196;  // records and work blocks
constexpr int32_t kBufferFlags = 8192;  // value buffers and scratch arrays
constexpr int32_t kModelFlagIntervalTarget = 0x1000;
constexpr int32_t kParmWoeAdjustment = 82;
constexpr int32_t kEventClassNone = INT32_MIN;
constexpr int32_t kEngineMode = 6;
constexpr double kEngineModeValue = 0.5;
constexpr int64_t kUnsetRows = -9007199254740992LL;  // -2^53
constexpr double kSameCategory = 0.4;  // category values closer than this are one category

// Timing sections of the search.
enum : int32_t { kTimeQuotas = 3, kTimeRead = 4, kTimeAtoms = 5, kTimeFill = 6, kTimeMerge = 7 };

VekPool *pool() { return dsup_pool(); }

// A block of `bytes` (rounded up to 8) from the procedure pool; -374 after the host's message.
template <typename T>
int take(int64_t bytes, int32_t flags, T **out, int64_t *size = nullptr) {
  bytes = (bytes + 7) & ~int64_t{7};
  if (bytes < 8) bytes = 8;
  void *p = vmalcp_handler(pool(), bytes, static_cast<uint32_t>(flags));
  if (p == nullptr) return DSUP_NOMEM(bytes);
  *out = static_cast<T *>(p);
  if (size != nullptr) *size = bytes;
  return 0;
}

template <typename T>
void give(T **p, int64_t bytes = -1) {
  if (*p == nullptr) return;
  vmfree_handler(pool(), const_cast<void *>(static_cast<const void *>(*p)), bytes, bytes < 0 ? 4 : 0);
  *p = nullptr;
}

bool is_missing(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return vek_is_missing_bits(bits);
}

// Section timers run only when the run asks for times.
int time_start(KelContext *ctx, int32_t section) {
  if (!(ctx->run_flags & KEL_RUN_OUTTIME)) return 0;
  return DSUP_TRACE(kel080(&ctx->timing_block, section));
}
int time_stop(KelContext *ctx, int32_t section) {
  if (!(ctx->run_flags & KEL_RUN_OUTTIME)) return 0;
  return DSUP_TRACE(kel077(&ctx->timing_block, section));
}

// Passes a service's code up: above 3 silently, otherwise with a traceback entry.
int pass(int rc) { return rc > 3 ? rc : DSUP_TRACE(rc); }

int criterion_family_bytes(const KelSplitSearchState *st, int32_t criterion, int64_t *bytes) {
  *bytes = 0;
  switch (criterion) {
    case KEL_CRIT_CHISQ:
    case KEL_CRIT_PCHISQ:
      return kel412(st->max_branches > st->atom_limit ? st->max_branches : st->atom_limit, st->classes, bytes);
    case KEL_CRIT_ENTROPY:
    case KEL_CRIT_ERATIO:
    case KEL_CRIT_GINI:
    case KEL_CRIT_GRATIO:
    case KEL_CRIT_MISCLASS:
      return kel404(st->classes, st->decision_matrix != nullptr ? 1 : 0, bytes);
    case KEL_CRIT_F:
    case KEL_CRIT_VARIANCE:
    case KEL_CRIT_PF:
      return kel422(bytes);
    case KEL_CRIT_WOE:
      return kel291(bytes);
    default:
      return 0;  // no work block: refused by the caller
  }
}

// The total frequency of the rows (the count column holds the frequency, 1 without one).
double total_of(const double *f, int64_t n) {
  double s = 0;
  for (int64_t i = 0; i < n; ++i) s += f[i];
  return s;
}

bool enough(const KelSplitSearchState *st, double total) {
  return total >= st->split_minimum && total >= 2.0 * st->leaf_size;
}

}  // namespace

// ----- set-up ---------------------------------------------------------------------------------------

int kel_mxy_init(KelContext *ctx, int32_t node_id, int32_t variant, KelRule *rule, int32_t branch,
                 KelSplitSearchState *st) {
  std::memset(st, 0, sizeof(*st));
  st->node_id = node_id;
  st->restriction_rule = rule;
  if (rule != nullptr) st->restriction_branch = branch;
  st->target_position = st->frequency_position = st->weight_position = -1;
  if (ctx == nullptr || ctx->tree == nullptr || ctx->variable_set == nullptr) return DSUP_RAISE(388);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  void *capsule = nullptr;
  rc = kel183(ctx->tree, node_id, &capsule);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || capsule == nullptr) return DSUP_RAISE(388);
  st->node = static_cast<KelNode *>(capsule);
  KelVariableSet *vs = ctx->variable_set;
  int32_t p = -1;
  if ((rc = kel653(vs, KEL_ROLE_TARGET, &p)) != 0) return rc == 1 ? DSUP_RAISE(388) : DSUP_TRACE(rc);
  st->target_position = p;
  rc = kel653(vs, KEL_ROLE_FREQUENCY, &p);
  if (rc < 0) return DSUP_TRACE(rc);
  st->frequency_position = rc == 0 ? p : -1;
  rc = kel653(vs, KEL_ROLE_WEIGHT, &p);
  if (rc < 0) return DSUP_TRACE(rc);
  st->weight_position = rc == 0 ? p : -1;

  if (!(ctx->model_flags & kModelFlagIntervalTarget)) {
    st->classes = vs->targetLevelCount;
    if (st->classes <= 0) return DSUP_RAISE(388);
    void *stats = nullptr;
    rc = kel155(st->node, KEL_SUB_TARGET_STATS, 0, &stats);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0 && stats != nullptr) {
      double *counts = nullptr;
      rc = kel493(static_cast<KelClassNodeStats *>(stats), &counts, nullptr, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 0 && counts != nullptr)
        for (int32_t k = 0; k < st->classes; ++k)
          if (counts[k] > 0) ++st->classes_present;
    }
    if ((rc = take(8 * static_cast<int64_t>(st->classes), kRecordFlags, &st->class_factors)) != 0) return rc;
    for (int32_t k = 0; k < st->classes; ++k) st->class_factors[k] = -DBL_MAX;
    void *ct = nullptr;
    rc = kel183(ctx->tree, KEL_SLOT_TARGET, &ct);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0 && ct != nullptr) {
      double *costs = nullptr;
      rc = kel502(static_cast<KelClassTarget *>(ct), &costs, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 0) st->decision_matrix = costs;
      double *adjusted = nullptr;
      rc = kel506(static_cast<KelClassTarget *>(ct), nullptr, nullptr, &adjusted, nullptr, nullptr, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 0) st->adjusted_frequencies = adjusted;
    }
  }

  if (variant == 1)
    st->flags |= KEL_MXY_NODE_MODEL;
  else if (g->flag_word1 & KEL_F1_USEVARONCE)
    st->flags |= KEL_MXY_USEVARONCE;
  if (g->flag_word3 & KEL_F3_PVALUE) st->adjust_mask = static_cast<int32_t>(g->flag_word1 & 0xff);
  st->leaf_size = variant == 1 ? g->node_model_leaf_size : g->effective_leaf_size;
  if (st->leaf_size < 1) st->leaf_size = 1;
  st->split_minimum = std::max(kel_init_twice_leaf(st->leaf_size), g->split_size);
  st->min_category_size = g->minimum_category_size;
  if (g->flag_word1 & KEL_F1_EXCLUDETINY) st->flags |= KEL_MXY_DROP_SMALL;
  if (g->flag_word1 & KEL_F1_EXCLUDEMISS) st->flags |= KEL_MXY_DROP_MISSING;
  st->rule_tag = g->growth_change_count;
  st->input_change_count = -1;
  st->node_count = 0;
  return 0;
}

int kel_mxy_init_sample(KelContext *ctx, KelSplitSearchState *st) {
  int32_t sampled = 0;
  int rc = kel250(ctx, st->node_id, &st->node_rows, &st->sample_size[0], &st->sample_size[1], &sampled);
  if (rc != 0) return pass(rc);
  for (int which = 0; which < 2; ++which)
    st->rows_used[which] = st->restriction_branch > 0 ? kUnsetRows : st->sample_size[which];
  if (!sampled) return 0;
  st->flags |= KEL_MXY_SAMPLED;
  if ((rc = kel747(ctx)) != 0) return pass(rc);
  KelNodeSample *s = ctx->node_sample;
  int32_t id = -1, read = 0, branch = -1;
  rc = kel251(s, nullptr, nullptr, nullptr, nullptr, nullptr, &id, &read, &branch);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0 && id == st->node_id && read) {
    st->flags |= KEL_MXY_SAMPLE_READ;
    // The sample's sizes are those of its lists.
    kel251(s, nullptr, nullptr, nullptr, &st->sample_size[0], &st->sample_size[1], nullptr, nullptr, nullptr);
    if (st->restriction_branch <= 0)
      for (int which = 0; which < 2; ++which) st->rows_used[which] = st->sample_size[which];
    if (branch >= 0) {
      rc = kel258(s, st->restriction_branch > 0 ? st->restriction_branch : 0);
    } else if (st->restriction_rule != nullptr) {
      if ((rc = kel257(s, st->restriction_rule)) == 0) rc = kel258(s, st->restriction_branch);
    }
    return rc != 0 ? pass(rc) : 0;
  }
  if ((rc = time_start(ctx, kTimeQuotas)) != 0) return rc;
  rc = kel256(s, st->node, st->sample_size[0], st->sample_size[1]);
  if (rc < 0) return DSUP_TRACE(rc);
  if (st->restriction_rule != nullptr) {
    if ((rc = kel257(s, st->restriction_rule)) == 0) rc = kel258(s, st->restriction_branch);
    if (rc != 0) return pass(rc);
  }
  return time_stop(ctx, kTimeQuotas);
}

int kel_mxy_alloc_dxs(KelContext *ctx, KelSplitSearchState *st) {
  int32_t nominal = 0, ordinal = 0, levels = 0;
  int rc = kel661(ctx->variable_set, &nominal, &ordinal, &levels, nullptr, nullptr, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  int32_t inputs = 0;
  rc = kel662(ctx->variable_set, &inputs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  const int64_t n = st->sample_size[0] > 1 ? st->sample_size[0] : 1;
  const int32_t capacity = static_cast<int32_t>(st->atom_limit < n ? st->atom_limit : n);
  int64_t bytes = 0, other = 0;
  // Nominal inputs need the level map; the others the value bounds: the larger layout serves both.
  if (nominal > 0 && levels > 0 && (rc = kel201(n, capacity, levels, st->classes, &bytes)) != 0)
    return DSUP_TRACE(rc);
  if ((rc = kel201(n, capacity, 0, st->classes, &other)) != 0) return DSUP_TRACE(rc);
  if (other > bytes) bytes = other;
  if ((rc = take(bytes, kRecordFlags, &st->table1, &st->table1_bytes)) != 0) return rc;
  if (st->sample_size[1] > 0) {
    if ((rc = kel217(capacity, 0, st->classes, &bytes)) != 0) return DSUP_TRACE(rc);
    if ((rc = take(bytes, kRecordFlags, &st->table2, &st->table2_bytes)) != 0) return rc;
  }
  return 0;
}

int kel_mxy_hier_alloc(KelSplitSearchState *st, KelTgen *g, int32_t **small_flags, int32_t **assignment,
                       double **branch_table, double **branch_table2) {
  const int64_t w = st->classes > 0 ? 2 * static_cast<int64_t>(st->classes) : 4;
  const int64_t atoms = st->atom_limit > 1 ? st->atom_limit : 1;
  int rc = take(8 * atoms * w, kBufferFlags, branch_table);
  if (rc != 0) return rc;
  if (st->table2 != nullptr) {
    const int64_t b = g->maximum_branches > g->node_model_branches ? g->maximum_branches : g->node_model_branches;
    const int64_t rows = b > atoms ? b : atoms;
    if ((rc = take(8 * rows * w, kBufferFlags, branch_table2, &st->branch_table2_bytes)) != 0) return rc;
  }
  if ((rc = take(4 * atoms, kBufferFlags, small_flags)) != 0) return rc;
  if ((rc = take(4 * atoms, kBufferFlags, assignment)) != 0) return rc;
  int64_t bytes = 0;
  if ((rc = criterion_family_bytes(st, g->criterion, &bytes)) != 0) return DSUP_TRACE(rc);
  if (bytes < 1) return DSUP_RAISE(388);
  if ((rc = take(bytes, kRecordFlags, &st->work_block, &st->work_block_bytes)) != 0) return rc;
  if (st->classes > 0) {
    if ((rc = take(16 * static_cast<int64_t>(st->classes), kBufferFlags, &st->ones)) != 0) return rc;
    for (int32_t k = 0; k < st->classes; ++k) st->ones[k] = 1.0;
    if ((rc = take(16 * static_cast<int64_t>(st->classes), kBufferFlags, &st->sample_factors)) != 0) return rc;
  }
  return 0;
}

// ----- ancestors' inputs under USEVARONCE --------------------------------------------------------------

int kel_mxy_usevaronce(KelContext *ctx, KelSplitSearchState *st, int32_t role) {
  KelVariableSet *vs = ctx->variable_set;
  if (role == 0) {
    // Each input set aside gets its own role back; the first failure is reported after all.
    int first = 0;
    for (int32_t i = st->excluded_count - 1; i >= 0; --i) {
      int rc = kel687(vs, st->excluded[i].position, st->excluded[i].role);
      if (rc < 0 && first == 0) first = DSUP_TRACE(rc);
    }
    st->excluded_count = 0;
    return first;
  }
  // The ancestors of the node, from its parent up.
  KelNgen *ngen = nullptr;
  int rc = kel160(st->node, &ngen);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t depth = 0;
  for (int32_t id = ngen->parent_id; id > 0; ++depth) {
    void *cap = nullptr;
    if ((rc = kel183(ctx->tree, id, &cap)) != 0 || cap == nullptr) break;
    KelNgen *up = nullptr;
    if ((rc = kel160(static_cast<KelNode *>(cap), &up)) != 0) return DSUP_TRACE(rc);
    id = up->parent_id;
  }
  if (depth == 0) return 0;
  if (st->excluded == nullptr) {
    if ((rc = take(8 * static_cast<int64_t>(depth), kBufferFlags, &st->excluded)) != 0) return rc;
    st->excluded_capacity = depth;
  }
  for (int32_t id = ngen->parent_id; id > 0;) {
    void *cap = nullptr;
    if (kel183(ctx->tree, id, &cap) != 0 || cap == nullptr) break;
    auto *node = static_cast<KelNode *>(cap);
    void *rule = nullptr;
    rc = kel155(node, KEL_SUB_RULES, 0, &rule);
    if (rc < 0) return DSUP_TRACE(rc);
    int32_t input = -1;
    if (rc == 0 && rule != nullptr && kel103(static_cast<KelRule *>(rule), nullptr, nullptr, &input, nullptr,
                                             nullptr, nullptr) >= 0 && input > 0) {
      int32_t had = 0;
      if ((rc = kel667(vs, input, &had)) < 0) return DSUP_TRACE(rc);
      // Only searched inputs are set aside, each once, with the role it had.
      if ((had == KEL_ROLE_SPLIT_MODEL_INPUT || had == KEL_ROLE_SPLIT_INPUT) &&
          st->excluded_count < st->excluded_capacity) {
        if ((rc = kel687(vs, input, role)) < 0) return DSUP_TRACE(rc);
        st->excluded[st->excluded_count++] = {input, had};
      }
    }
    KelNgen *up = nullptr;
    if ((rc = kel160(node, &up)) != 0) return DSUP_TRACE(rc);
    id = up->parent_id;
  }
  return 0;
}

// ----- one input ------------------------------------------------------------------------------------

namespace {

// Removes the rows for which drop(i) holds, keeping the order; gives the rows left.
template <typename Drop>
int64_t compact(int64_t n, double *x, double *y, double *f, double *w, Drop drop) {
  int64_t k = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (drop(i)) continue;
    x[k] = x[i];
    y[k] = y[i];
    f[k] = f[i];
    w[k] = w[i];
    ++k;
  }
  return k;
}

// Reads the target, frequency and weight of the rows of the node (or of the restriction branch);
// a missing frequency or weight variable gives 1.0.
int read_node_column(KelTrainingDataSet *ds, const KelSplitSearchState *st, int32_t position, int64_t n,
                     double *out) {
  if (position <= 0) {
    for (int64_t i = 0; i < n; ++i) out[i] = 1.0;
    return 0;
  }
  if (n < 1) return 0;
  if (st->restriction_branch > 0) {
    int64_t got = 0;
    int rc = kel326(ds, n, position, st->restriction_rule, st->restriction_branch, &got, out);
    return rc != 0 && rc != 1 ? pass(rc) : 0;  // 1: the scan reached the node's last row
  }
  int rc = kel325(ds, n, 0, position, nullptr, out);
  return rc != 0 ? pass(rc) : 0;
}

int read_sample_column(KelNodeSample *s, int32_t which, int32_t position, int64_t n, double *out) {
  if (position <= 0) {
    for (int64_t i = 0; i < n; ++i) out[i] = 1.0;
    return 0;
  }
  if (n < 1) return 0;
  int rc = kel253(s, which, position, 0, n, out);
  return rc != 0 ? pass(rc) : 0;
}

}  // namespace

int kel_mxy_init_data(KelContext *ctx, KelSplitSearchState *st, int32_t sample, double *x, double *y, double *f,
                      double *w) {
  int64_t n = st->sample_size[sample];
  if (sample == 0) {
    st->rows_used[0] = n;
    if (n < st->split_minimum) {
      st->flags |= KEL_MXY_TOO_FEW;
      return 1;
    }
  }
  KelTrainingDataSet *ds = ctx->training_data;
  int rc = 0;
  if (st->flags & KEL_MXY_SAMPLED) {
    KelNodeSample *s = ctx->node_sample;
    if (!(st->flags & KEL_MXY_SAMPLE_READ)) {
      // The sample's rows are chosen once per node; their target, frequency and weight come along.
      if ((rc = kel254(s, n, y, f, w, x)) != 0) return pass(rc);
      int64_t sizes[2] = {0, 0};
      kel251(s, nullptr, nullptr, nullptr, &sizes[0], &sizes[1], nullptr, nullptr, nullptr);
      st->sample_size[0] = sizes[0];
      st->sample_size[1] = sizes[1];
      n = st->sample_size[sample];
      st->flags |= KEL_MXY_SAMPLE_READ;
    }
    if (st->restriction_branch > 0 || st->restriction_rule != nullptr) {
      int64_t in = 0;
      if (n > 0 && (rc = kel259(s, sample, n, x, &in)) != 0) return pass(rc);
      n = in;
    }
    if ((rc = read_sample_column(s, sample, st->target_position, n, y)) != 0) return rc;
    if ((rc = read_sample_column(s, sample, st->frequency_position, n, f)) != 0) return rc;
    if ((rc = read_sample_column(s, sample, st->weight_position, n, w)) != 0) return rc;
    if ((rc = read_sample_column(s, sample, st->input_position, n, x)) != 0) return rc;
  } else {
    if (ds == nullptr) return DSUP_RAISE(316);
    if ((rc = kel004(ds, st->node_id, nullptr, nullptr)) != 0) return pass(rc);
    if (st->restriction_branch > 0) {
      int64_t got = 0;
      // The branch scan ends with 1 once it has passed the node's last row: every row was seen.
      rc = kel326(ds, n, st->target_position, st->restriction_rule, st->restriction_branch, &got, y);
      if (rc != 0 && rc != 1) return pass(rc);
      n = got;
      if ((rc = read_node_column(ds, st, st->frequency_position, n, f)) != 0) return rc;
      if (!(st->flags & KEL_MXY_TOTAL_CHECKED)) {
        st->flags |= KEL_MXY_TOTAL_CHECKED;
        if (!enough(st, total_of(f, n))) {
          st->flags |= KEL_MXY_TOO_FEW;
          return 1;
        }
      }
    } else {
      if ((rc = read_node_column(ds, st, st->target_position, n, y)) != 0) return rc;
      if ((rc = read_node_column(ds, st, st->frequency_position, n, f)) != 0) return rc;
    }
    if ((rc = read_node_column(ds, st, st->input_position, n, x)) != 0) return rc;
    if ((rc = read_node_column(ds, st, st->weight_position, n, w)) != 0) return rc;
  }
  st->rows_used[sample] = n;
  // The weight column holds weight x frequency.
  for (int64_t i = 0; i < n; ++i) w[i] *= f[i];

  bool filtered = false;
  if ((st->flags & KEL_MXY_DROP_SMALL) && st->input_level_kind == 0 && st->min_category_size > 1 && n > 0) {
    if ((rc = kel805(n, x, y, f, w, nullptr)) != 0) return DSUP_TRACE(rc);
    // Mark the rows of small runs by a negative count, then drop them.
    int32_t categories = 0;
    for (int64_t start = 0; start < n;) {
      int64_t end = start + 1;
      while (end < n && std::fabs(x[end] - x[start]) < kSameCategory) ++end;
      if (end - start < st->min_category_size) {
        for (int64_t i = start; i < end; ++i) f[i] = -1;
      } else {
        ++categories;
      }
      start = end;
    }
    if (categories < 2) return 1;
    const int64_t kept = compact(n, x, y, f, w, [&](int64_t i) { return f[i] < 0; });
    if (kept < n) {
      filtered = true;
      n = kept;
      if (!enough(st, total_of(f, n))) return 1;
    }
  }
  if (st->flags & KEL_MXY_DROP_MISSING) {
    const bool interval = st->input_level_kind == 2;
    const int64_t kept = compact(n, x, y, f, w, [&](int64_t i) { return interval ? is_missing(x[i]) : x[i] == 0; });
    if (kept < n) filtered = true;
    n = kept;
  }
  st->rows_used[sample] = n;
  if (n <= 1) return 1;
  if (filtered && !enough(st, total_of(f, n))) return 1;
  return 0;
}

namespace {

// A block of at least `bytes` (rounded as take rounds them) in *block, all zero: the one held when
// it is large enough, else a fresh one in its place.
template <typename T>
int hold_zeroed(int64_t bytes, T **block, int64_t *held) {
  bytes = (bytes + 7) & ~int64_t{7};
  if (bytes < 8) bytes = 8;
  if (*block != nullptr && *held >= bytes) {
    std::memset(*block, 0, static_cast<size_t>(bytes));
    return 0;
  }
  give(block, *held);
  *held = 0;
  return take(bytes, kBufferFlags, block, held);
}

// Number of distinct class indices among the rows (flags in seen, classes entries).
int32_t classes_seen(const double *y, int64_t n, int32_t classes, double *seen) {
  for (int32_t k = 0; k < classes; ++k) seen[k] = 0;
  int32_t d = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double v = y[i];
    if (!(v >= 0) || !(v < classes)) continue;
    const auto k = static_cast<int32_t>(v);
    if (seen[k] == 0) {
      seen[k] = 1;
      ++d;
    }
  }
  return d;
}

// The second sample's rows added to the second table through the first table's atoms.
int fill_second(KelContext *ctx, KelSplitSearchState *st, double *scratch, int64_t scratch_count) {
  auto *t1 = static_cast<KelCrossTable *>(st->table1);
  int rc = kel219(t1, st->table2, st->table2_bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  const int64_t m = st->sample_size[1];
  if (m > 0 && scratch_count >= 4 * m) {
    double *x = scratch, *y = scratch + m, *f = scratch + 2 * m, *w = scratch + 3 * m;
    rc = kel_mxy_init_data(ctx, st, 1, x, y, f, w);
    if (rc < 0) return rc;
    if (rc == 0) {
      rc = kel216(t1, static_cast<KelCrossTable *>(st->table2), st->rows_used[1], x, y, f, w);
      if (rc != 0) return DSUP_TRACE(rc);
    }
  }
  if ((rc = kel218(static_cast<KelCrossTable *>(st->table2))) != 0) return DSUP_TRACE(rc);
  return 0;
}

}  // namespace

int kel_mxy_init_dxs(KelContext *ctx, KelSplitSearchState *st, KelTgen *g, int32_t input) {
  st->flags &= ~(KEL_MXY_BONF_DONE | KEL_MXY_EXHAUSTIVE | KEL_MXY_EXTRA_ROW);
  st->input_position = input;
  st->node_count = dsup_missing();
  st->input_levels = 0;
  st->atom_count = 0;
  KelVariableSet *vs = ctx->variable_set;
  int rc = kel668(vs, input, &st->input_level_kind);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((rc = kelv49(vs, input, &st->input_change_count)) < 0) return DSUP_TRACE(rc);
  if (st->input_level_kind == 0) {
    void *levels = nullptr;
    rc = kel647(vs, input, &levels);
    if (rc < 0) return DSUP_TRACE(rc);
    int32_t count = 0;
    if (rc == 0 && levels != nullptr &&
        (rc = kel619(static_cast<KelLevelTable *>(levels), &count, nullptr, nullptr, nullptr)) < 0)
      return DSUP_TRACE(rc);
    st->input_levels = count;
    if (count <= 1) return 1;
  }
  const int64_t n1 = st->sample_size[0] > 1 ? st->sample_size[0] : 1;
  const int32_t capacity = static_cast<int32_t>(st->atom_limit < n1 ? st->atom_limit : n1);
  rc = kel209(st->table1, n1, capacity, st->input_level_kind, st->input_levels, st->classes, st->table1_bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *t = static_cast<KelCrossTable *>(st->table1);
  double *x = nullptr, *y = nullptr, *f = nullptr, *w = nullptr;
  if ((rc = kel204(t, nullptr, &x, &y, &f, &w)) != 0) return DSUP_TRACE(rc);

  if ((rc = time_start(ctx, kTimeRead)) != 0) return rc;
  rc = kel_mxy_init_data(ctx, st, 0, x, y, f, w);
  if (rc != 0) return rc < 0 ? rc : 1;
  if ((rc = time_stop(ctx, kTimeRead)) != 0) return rc;
  const int64_t n = st->rows_used[0];
  // Observations the rows stand for: the F test's degrees of freedom count every one of them.
  const double frequency_total = total_of(f, n);

  // The class factors applied by atom forming and the merge engine.
  const bool two = st->table2 != nullptr && st->sample_size[1] > 0;
  double *second_factors = nullptr;
  if (st->classes > 0) {
    if (st->flags & KEL_MXY_SAMPLED) {
      second_factors = two ? st->sample_factors + st->classes : nullptr;
      if ((rc = kel252(ctx->node_sample, st->classes, st->class_factors, second_factors)) != 0)
        return DSUP_TRACE(rc);
    } else {
      for (int32_t k = 0; k < st->classes; ++k)
        st->class_factors[k] = st->adjusted_frequencies != nullptr ? st->adjusted_frequencies[k] : 1.0;
    }
  }

  // Rows stored; the distinct classes among them.
  int32_t distinct = -1;
  if (st->classes > 0) distinct = classes_seen(y, n, st->classes, st->sample_factors);
  if ((rc = kel214(t, n, -1, distinct)) != 0) return DSUP_TRACE(rc);

  // Scratch for atom forming and filling, and the atom map.
  int32_t map_capacity = 0;
  int64_t scratch_count = 0;
  if ((rc = kel228(t, st->atom_limit - 1, &map_capacity, &scratch_count, nullptr, nullptr)) != 0)
    return DSUP_TRACE(rc);
  int64_t longs = 0, doubles = 0;
  if ((rc = kel212(t, &longs, &doubles)) != 0) return DSUP_TRACE(rc);
  if (doubles > scratch_count) scratch_count = doubles;
  if (4 * st->sample_size[1] > scratch_count) scratch_count = 4 * st->sample_size[1];
  const int64_t need_classes = static_cast<int64_t>(st->classes) * (two ? 2 : 1);
  if (need_classes > scratch_count) scratch_count = need_classes;
  if (scratch_count < 1) scratch_count = 1;
  const int64_t map_count = longs > map_capacity ? longs : (map_capacity > 0 ? map_capacity : 1);
  // Both are kept from one input to the next, zeroed for each as a fresh block is.
  if ((rc = hold_zeroed(8 * scratch_count, &st->scratch, &st->scratch_bytes)) != 0) return rc;
  if ((rc = hold_zeroed(8 * map_count, &st->map, &st->map_bytes)) != 0) return rc;
  double *scratch = st->scratch;
  int64_t *map = st->map;

  double woe = 0;
  if (g->criterion == KEL_CRIT_WOE && (rc = kel439(ctx, kParmWoeAdjustment, &woe)) < 0) return DSUP_TRACE(rc);
  const double window = (g->flag_word1 & KEL_F1_BANDWIDTH) ? g->bandwidth : 0.0;
  if ((rc = time_start(ctx, kTimeAtoms)) != 0) return rc;
  int32_t count = 0;
  rc = kel221(t, scratch_count, scratch, map_capacity, st->atom_limit, map, &count,
              st->classes > 0 ? st->class_factors : nullptr, st->decision_matrix, st->leaf_size,
              st->min_category_size, g->interval_bins, g->split_precision, window,
              static_cast<int32_t>(g->flag_word1), g->criterion, woe, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  if ((rc = time_stop(ctx, kTimeAtoms)) != 0) return rc;
  if (count < 1) {
    st->atom_count = 0;
    return 1;
  }
  if ((rc = time_start(ctx, kTimeFill)) != 0) return rc;
  rc = kel202(t, count, map_count, map, scratch_count, scratch);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) {
    st->atom_count = 1;
    return 1;
  }
  if ((rc = time_stop(ctx, kTimeFill)) != 0) return rc;

  double *cells = nullptr;
  if ((rc = kel203(t, &st->atom_count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cells)) < 0)
    return DSUP_TRACE(rc);
  if (st->atom_count < 2) return 1;
  st->branch_limit = st->atom_count < st->max_branches ? st->atom_count : st->max_branches;
  int32_t missing_atom = -1;
  if ((rc = kel206(t, &missing_atom)) != 0) return DSUP_TRACE(rc);
  if (missing_atom >= 0) st->flags |= KEL_MXY_EXTRA_ROW;
  // Categories counted by the Bonferroni tables: the distinct input values that atom forming
  // found (the missing values apart for ordered inputs), else the atoms.
  int32_t distinct_inputs = -1;
  rc = kel205(t, nullptr, nullptr, nullptr, nullptr, &distinct_inputs, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  st->bonf_levels = rc == 0 && distinct_inputs > 0
                        ? distinct_inputs
                        : st->atom_count - (st->input_level_kind != 0 && missing_atom >= 0 ? 1 : 0);

  if (two && (rc = fill_second(ctx, st, scratch, scratch_count)) != 0) return rc < 0 ? rc : 1;

  // The criterion's work block.
  switch (g->criterion) {
    case KEL_CRIT_CHISQ:
    case KEL_CRIT_PCHISQ:
      rc = kel414(st->work_block, st->work_block_bytes, 0, st->classes, st->ones, second_factors);
      break;
    case KEL_CRIT_ENTROPY:
    case KEL_CRIT_ERATIO:
    case KEL_CRIT_GINI:
    case KEL_CRIT_GRATIO:
    case KEL_CRIT_MISCLASS:
      rc = kel406(st->work_block, g->criterion, st->work_block_bytes, st->classes, st->atom_count, cells, st->ones,
                  second_factors, st->decision_matrix);
      break;
    case KEL_CRIT_F:
    case KEL_CRIT_VARIANCE:
    case KEL_CRIT_PF: {
      double weight = 0, mean = 0, ss = 0, ss2 = 0;
      if ((rc = kel207(t, nullptr, &weight, &mean, &ss, nullptr)) != 0) return DSUP_TRACE(rc);
      ss2 = ss;
      if (two && (rc = kel207(static_cast<KelCrossTable *>(st->table2), nullptr, nullptr, nullptr, nullptr, &ss2)) != 0)
        return DSUP_TRACE(rc);
      rc = kel424(st->work_block, st->work_block_bytes, g->criterion, frequency_total, weight, mean, ss, ss2);
      st->node_count = frequency_total;
      break;
    }
    case KEL_CRIT_WOE:
      rc = kel293(st->work_block, st->work_block_bytes, 0, st->atom_count, cells, st->ones, woe);
      break;
    default:
      rc = 0;
      break;
  }
  if (rc != 0) return DSUP_TRACE(rc);
  return 0;
}

// ----- the exhaustive decision -------------------------------------------------------------------------

int kel_mxy_can_exhaust(int32_t n, const double *m, int64_t limit, int32_t *allowed) {
  *allowed = 0;
  if (limit <= 0) return 0;
  const double room = std::log10(static_cast<double>(limit));
  double total = 0;
  for (int32_t j = 0; j + 2 <= n; ++j) {
    if (-m[j] > room) return 0;
    total += std::pow(10.0, -m[j]);
    if (total > static_cast<double>(limit)) return 0;
  }
  *allowed = 1;
  return 0;
}

namespace {

// The input's Bonferroni table for 2 .. branch limit branches.  A nominal input whose counts
// overflow keeps the overflowed entries (too many partitions to enumerate) and is still searched.
int bonferroni_table(KelSplitSearchState *st) {
  if (st->flags & KEL_MXY_BONF_DONE) return 0;
  const int32_t c = st->bonf_levels, b = st->branch_limit;
  for (int32_t j = 0; j + 2 <= b; ++j) st->bonferroni[j] = 0;
  if (c >= 2 && b >= 2) {
    int rc = st->input_level_kind == 0
                 ? kel807(c, b, st->bonferroni_work, st->bonferroni)
                 : kel809(c, b, (st->flags & KEL_MXY_EXTRA_ROW) ? 1 : 0, st->bonferroni);
    if (rc < 0) return DSUP_TRACE(rc);
  }
  st->flags |= KEL_MXY_BONF_DONE;
  return 0;
}

}  // namespace

// ----- releasing -------------------------------------------------------------------------------------

void kel_mxy_free(KelSplitSearchState *st) {
  give(&st->table1, st->table1_bytes);
  give(&st->table2, st->table2_bytes);
  give(&st->work_block, st->work_block_bytes);
  give(&st->small_flags);
  give(&st->assignment);
  give(&st->branch_table);
  give(&st->branch_table2, st->branch_table2_bytes);
  give(&st->best_by_branches);
  give(&st->bonferroni);
  give(&st->bonferroni_work);
  give(&st->class_factors);
  give(&st->sample_factors);
  give(&st->ones);
  give(&st->excluded);
  give(&st->scratch, st->scratch_bytes);
  give(&st->map, st->map_bytes);
}

// ----- the search of one node --------------------------------------------------------------------------

namespace {

// The input made ready for the merge engine: its table, atoms and work block, the exhaustive
// decision and the Bonferroni table.  0: ready; 1: the input is not searched (with
// KEL_MXY_TOO_FEW: nor is any other); else a failure.
int input_ready(KelContext *ctx, KelSplitSearchState *st, KelTgen *g, int32_t input) {
  int rc = kel_mxy_init_dxs(ctx, st, g, input);
  if (rc != 0) return rc;
  if (g->exhaustive_limit > 0) {
    if ((rc = bonferroni_table(st)) != 0) return rc;
    int32_t allowed = 0;
    kel_mxy_can_exhaust(st->branch_limit, st->bonferroni, g->exhaustive_limit, &allowed);
    if (allowed) st->flags |= KEL_MXY_EXHAUSTIVE;
  }
  if (st->flags & KEL_MXY_BONF_TO_ENGINE) {
    if (st->adjust_mask & KEL_ADJ_KASS) {
      if ((rc = bonferroni_table(st)) != 0) return rc;
    } else {
      for (int32_t j = 0; j < st->max_branches; ++j) st->bonferroni[j] = 0;
    }
  }
  return 0;
}

// The merge engine on the ready input, building its best rule in `slot`.
int run_engine(KelSplitSearchState *st, KelTgen *g, int32_t input, KelRule *slot) {
  return kel400(st->work_block, st->table1, st->table2, slot, g->criterion, input, st->rule_tag,
                st->input_change_count, st->branch_limit, static_cast<double>(st->leaf_size),
                (st->flags & KEL_MXY_EXHAUSTIVE) ? 1 : 0, st->adjust_mask, 0, g->split_precision, g->step_method,
                g->worth_step_threshold, st->small_flags, st->assignment, st->branch_table, st->branch_table2,
                st->classes > 0 ? st->class_factors : nullptr, kEventClassNone, kEngineMode, kEngineModeValue,
                st->best_by_branches, (st->flags & KEL_MXY_BONF_TO_ENGINE) ? st->bonferroni : nullptr);
}

// Ranks the rule pending in the memory.  The memory hands its three integers and the double on to
// kel401 in that routine's order: classes, level count, missing-row flag, total.
int offer(KelContext *ctx, KelMemr *memr, int32_t classes, int32_t bonf_levels, bool extra_row, double node_count) {
  int rc = kel986(ctx, memr, classes, bonf_levels, extra_row ? 1 : 0, node_count, 0.0, nullptr);
  if (rc != 0) {
    kel984(memr);
    return pass(rc);
  }
  return 0;
}

// The search of one input on this thread, its rule ranked in the memory.  0: done (or the input is
// not searched); 2: no further input is searched; else a failure.
int search_input(KelContext *ctx, KelSplitSearchState *st, KelTgen *g, KelMemr *memr, int32_t i, int32_t *searched,
                 bool *engine_ran) {
  int rc = input_ready(ctx, st, g, i);
  if (rc == 1 && (st->flags & KEL_MXY_TOO_FEW)) return 2;
  if (rc == 1) return 0;
  if (rc != 0) return rc;

  KelRule *slot = nullptr;
  if ((rc = kel981(memr, st->input_level_kind, g->missing_policy, st->input_levels, &slot)) != 0) return pass(rc);
  if ((rc = time_start(ctx, kTimeMerge)) != 0) return rc;
  kel_hier_set_deadline(ctx->search_deadline);
  rc = run_engine(st, g, i, slot);
  *engine_ran = true;
  if (kel_hier_deadline_passed() && !ctx->search_deadline_noted) {
    ctx->search_deadline_noted = true;
    xpmlog(600, 442);
  }
  if (rc == 0 || rc == 1) {
    int stop = time_stop(ctx, kTimeMerge);
    if (stop != 0) {
      kel984(memr);
      return stop;
    }
  }
  if (rc == 1) {
    if ((rc = kel984(memr)) < 0) return DSUP_TRACE(rc);
  } else if (rc == 0) {
    rc = offer(ctx, memr, st->classes, st->bonf_levels, (st->flags & KEL_MXY_EXTRA_ROW) != 0, st->node_count);
    if (rc != 0) return rc;
  } else {
    // A half-built rule never stays in the memory.
    kel984(memr);
    return pass(rc);
  }
  ++*searched;
  return 0;
}

// ----- the inputs of one node on several threads -----------------------------------------------------
//
// Each share of the work has a search state of its own (tables, work blocks, scratch) taken from a
// pool of its own before the workers start; the node's rows are read by then, so a worker only
// reads what the inputs share.  A worker builds each input's rule in a block of that input's own,
// and the rules are ranked here, on the step's thread, in input order: the memory ends as after
// one thread.  An input that a worker could not finish quietly (it would have raised, traced or
// printed) is searched again on this thread, where its messages and traceback are made.

enum : int32_t { kNotRun = 0, kSkipped, kTooFew, kRuleBuilt, kNoRule, kAgain };

struct MxyOutcome {
  int32_t input;
  int32_t what;  // kNotRun ...
  int32_t kind, categories, classes, bonf_levels;
  bool extra_row;
  double node_count;
  KelRule *rule;  // a block of the memory's slot size
};

struct MxyBatch {
  KelContext *ctx;
  KelTgen *g;
  const KelMemr *memr;
  MxyOutcome *outcomes;
  int32_t count;
  std::atomic<int32_t> next{0};
  std::atomic<int32_t> stop_after{INT32_MAX};  // no input after this one needs a worker
};

struct MxyShare {
  MxyBatch *batch;
  KelSplitSearchState st;
  VekPool *pool;
};

// One input on a worker, its outcome in o.
void search_quietly(MxyBatch *b, KelSplitSearchState *st, MxyOutcome *o) {
  int rc = input_ready(b->ctx, st, b->g, o->input);
  if (rc == 0) {
    o->kind = st->input_level_kind;
    o->categories = st->input_levels;
    int64_t bytes = 0;
    rc = kel_memr_rule_block(b->memr, o->kind, b->g->missing_policy, o->categories, o->rule,
                             static_cast<int64_t>(b->memr->slot_size), &bytes);
    rc = rc == 0 ? run_engine(st, b->g, o->input, o->rule) : -1;
    o->what = rc == 0 ? kRuleBuilt : rc == 1 ? kNoRule : kAgain;
    o->classes = st->classes;
    o->bonf_levels = st->bonf_levels;
    o->extra_row = (st->flags & KEL_MXY_EXTRA_ROW) != 0;
    o->node_count = st->node_count;
  } else {
    o->what = rc != 1 ? kAgain : (st->flags & KEL_MXY_TOO_FEW) ? kTooFew : kSkipped;
  }
  if (dsup_worker_take_note()) o->what = kAgain;
}

void search_share(void *item) {
  auto *w = static_cast<MxyShare *>(item);
  MxyBatch *b = w->batch;
  dsup_worker_begin(w->pool);
  for (;;) {
    const int32_t k = b->next.fetch_add(1);
    if (k >= b->count) break;
    if (k > b->stop_after.load()) continue;  // stays kNotRun
    MxyOutcome *o = &b->outcomes[k];
    search_quietly(b, &w->st, o);
    if (o->what == kAgain || o->what == kTooFew) {
      int32_t at = b->stop_after.load();
      while (k < at && !b->stop_after.compare_exchange_weak(at, k)) {
      }
    }
  }
  dsup_worker_end();
}

// Gives back what a share holds, and its pool.
void end_share(MxyShare *w) {
  if (w->pool == nullptr) return;
  dsup_worker_begin(w->pool);
  kel_mxy_free(&w->st);
  dsup_worker_end();
  xmpoold(w->pool);
  w->pool = nullptr;
}

// The blocks of a search state that grow with the node's rows.  The cross table is taken again
// with its size (it is laid out afresh for each input); the scratch and the atom map are taken by
// the next input as they are when none is held.
void set_aside_rows(KelSplitSearchState *st) {
  give(&st->table1, st->table1_bytes);
  give(&st->scratch, st->scratch_bytes);
  give(&st->map, st->map_bytes);
  st->scratch_bytes = st->map_bytes = 0;
}

int rows_back(KelSplitSearchState *st) {
  if (st->table1 != nullptr) return 0;
  return take(st->table1_bytes, kRecordFlags, &st->table1, &st->table1_bytes);
}

// The doubles of atom forming's scratch for an interval input of the node.
int64_t scratch_rows(const KelSplitSearchState *st) {
  const int64_t n = st->sample_size[0] > 1 ? st->sample_size[0] : 1;
  int64_t d = n + 4 * int64_t{st->classes};
  if (4 * st->sample_size[1] > d) d = 4 * st->sample_size[1];
  return d;
}

// What a share holds at most while it searches an input of the node, beyond the blocks whose
// size does not depend on the rows: the cross table, the sort's work and atom forming's scratch.
int64_t share_bytes(const KelSplitSearchState *st) {
  const int64_t n = st->sample_size[0] > 1 ? st->sample_size[0] : 1;
  const int64_t bytes = st->table1_bytes + 8 * kel_sort_keep_ties_words(n) + 8 * scratch_rows(st);
  return bytes > 1 ? bytes : 1;
}

// The bytes the shares of a node may hold together: a third of the training store, so that a
// node of every row searched on threads takes the run's memory to no more than about one and a
// half times its table; never less than kel_mxy_share_floor.
int64_t share_budget(KelContext *ctx) {
  const KelPageContainer *store = kel_dset_values(ctx->training_data);
  const double third = store != nullptr ? store->total_bytes / 3 : 0.0;
  const int64_t budget = third < 9.0e18 ? static_cast<int64_t>(third) : INT64_MAX;
  return budget > kel_mxy_share_floor ? budget : kel_mxy_share_floor;
}

// A share's search state: the node's fields as read for this node, with blocks of its own from a
// pool of its own.  False when that cannot be had (the node is then searched on one thread).
bool start_share(KelContext *ctx, const KelSplitSearchState *from, KelTgen *g, MxyShare *w) {
  w->pool = xmpoolc(v_global_gcb_anchor->task_handle, VEK_PROC_POOL_FLAGS);
  if (w->pool == nullptr) return false;
  KelSplitSearchState *st = &w->st;
  *st = *from;
  st->table1 = st->table2 = st->work_block = nullptr;
  st->small_flags = st->assignment = nullptr;
  st->branch_table = st->branch_table2 = st->best_by_branches = st->bonferroni = st->bonferroni_work = nullptr;
  st->class_factors = st->sample_factors = st->ones = nullptr;
  st->excluded = nullptr;
  st->excluded_count = st->excluded_capacity = 0;
  st->scratch = nullptr;
  st->map = nullptr;
  st->scratch_bytes = st->map_bytes = 0;
  dsup_worker_begin(w->pool);
  const int64_t n = st->max_branches;
  bool ok = true;
  if (from->class_factors != nullptr) ok = take(8 * static_cast<int64_t>(st->classes), kRecordFlags, &st->class_factors) == 0;
  ok = ok && take(8 * n, kBufferFlags, &st->best_by_branches) == 0;
  if (from->bonferroni != nullptr)
    ok = ok && take(8 * n, kBufferFlags, &st->bonferroni) == 0 && take(8 * n, kBufferFlags, &st->bonferroni_work) == 0;
  ok = ok && kel_mxy_alloc_dxs(ctx, st) == 0;
  ok = ok && kel_mxy_hier_alloc(st, g, &st->small_flags, &st->assignment, &st->branch_table, &st->branch_table2) == 0;
  // Atom forming's scratch, as large as an interval input of the node needs, is taken here on the
  // step's thread, as the other blocks are: a worker's own blocks stay with that worker's heap
  // after the node.
  ok = ok && take(8 * scratch_rows(st), kBufferFlags, &st->scratch, &st->scratch_bytes) == 0;
  if (ok && st->class_factors != nullptr)
    std::memcpy(st->class_factors, from->class_factors, 8 * static_cast<size_t>(st->classes));
  ok = !dsup_worker_take_note() && ok;
  dsup_worker_end();
  return ok;
}

// Ranks a batch's outcomes in input order (those not had from a worker searched here).  0: go
// on; 2: no further input is searched; else a failure.
int rank_batch(KelContext *ctx, KelSplitSearchState *st, KelTgen *g, KelMemr *memr, const MxyOutcome *outcomes,
               int32_t count, int32_t *searched) {
  for (int32_t k = 0; k < count; ++k) {
    const MxyOutcome *o = &outcomes[k];
    int rc = 0;
    switch (o->what) {
      case kSkipped:
        break;
      case kTooFew:
        return 2;
      case kRuleBuilt:
      case kNoRule:
        if ((rc = kel_memr_offer_built(memr, o->kind, g->missing_policy, o->categories, o->rule)) != 0) return pass(rc);
        if (o->what == kNoRule) {
          if ((rc = kel984(memr)) < 0) return DSUP_TRACE(rc);
        } else if ((rc = offer(ctx, memr, o->classes, o->bonf_levels, o->extra_row, o->node_count)) != 0) {
          return rc;
        }
        ++*searched;
        break;
      default: {
        ++kel_mxy_searched_again;
        if ((rc = rows_back(st)) != 0) return rc;
        bool ran = false;
        if ((rc = search_input(ctx, st, g, memr, o->input, searched, &ran)) != 0) return rc;
        break;
      }
    }
  }
  return 0;
}

}  // namespace

int64_t kel_mxy_threaded_values = 100000;
int64_t kel_mxy_share_floor = int64_t{64} << 20;
int64_t kel_mxy_threaded_nodes = 0;
int64_t kel_mxy_searched_again = 0;

namespace {

// Searches the inputs from `first` on on several threads when the node allows it.  1: it does not
// (the caller searches them one by one); 0: done; 2: no further input is searched; else a failure.
int search_on_threads(KelContext *ctx, KelSplitSearchState *st, KelTgen *g, KelMemr *memr, int32_t first,
                      int32_t *searched) {
  // Only where workers do what one thread does: no restriction (its scan moves the store's cursor),
  // no section timers, no time limit, no store spilled to a utility file (its pages are had one at
  // a time), no weight-of-evidence adjustment (read, and its bounds noted, per input).
  if (st->restriction_rule != nullptr || (ctx->run_flags & KEL_RUN_OUTTIME) || ctx->search_deadline > 0 ||
      g->criterion == KEL_CRIT_WOE || ctx->training_data == nullptr ||
      (kel_dset_values(ctx->training_data)->flags & KEL_DXCB_DISK))
    return 1;
  const int32_t variables = ctx->variable_set->variableCount;
  int32_t count = 0;
  for (int32_t i = first; i <= variables; ++i) {
    int32_t role = 0;
    if (kel667(ctx->variable_set, i, &role) != 0) return 1;
    if (role == KEL_ROLE_SPLIT_MODEL_INPUT || role == KEL_ROLE_SPLIT_INPUT) ++count;
  }
  if (count < 2 || static_cast<double>(st->sample_size[0]) * count < static_cast<double>(kel_mxy_threaded_values))
    return 1;
  int32_t threads = kel_par_threads(count < KEL_PAR_MAX ? count : KEL_PAR_MAX);
  // Each share holds blocks that grow with the node's rows: the shares the memory allows.
  const int64_t allowed = share_budget(ctx) / share_bytes(st);
  if (allowed < threads) threads = static_cast<int32_t>(allowed);
  if (threads < 2) return 1;
  // A batch's rules wait for their turn in blocks of their own: at most about 32 MB of them.
  const int64_t slot = (static_cast<int64_t>(memr->slot_size) + 15) & ~int64_t{7};
  int64_t most = (int64_t{32} << 20) / slot;
  if (most < 2 * threads) most = 2 * threads;
  const int32_t batch_max = static_cast<int32_t>(most < count ? most : count);

  MxyShare shares[KEL_PAR_MAX];
  void *items[KEL_PAR_MAX];
  MxyOutcome *outcomes = nullptr;
  char *rules = nullptr;
  int64_t outcome_bytes = 0, rule_bytes = 0;
  int32_t started = 0;
  // The node's own row-sized blocks wait unused while the shares work: given back meanwhile, and
  // taken again for an input searched here after all.
  set_aside_rows(st);
  // Nothing is raised while the shares are set up: a refusal leaves the node to one thread.
  dsup_worker_begin(v_global_gcb_anchor->proc_pool);
  bool ok = take(static_cast<int64_t>(sizeof(MxyOutcome)) * batch_max, kBufferFlags, &outcomes, &outcome_bytes) == 0 &&
            take(slot * batch_max, kBufferFlags, &rules, &rule_bytes) == 0;
  dsup_worker_end();
  MxyBatch batch;
  batch.ctx = ctx;
  batch.g = g;
  batch.memr = memr;
  batch.outcomes = outcomes;
  for (; ok && started < threads; ++started) {
    shares[started].batch = &batch;
    items[started] = &shares[started];
    if (!start_share(ctx, st, g, &shares[started])) ok = false;
  }
  int rc = 1;
  if (ok) {
    rc = 0;
    ++kel_mxy_threaded_nodes;
    int32_t i = first;
    while (rc == 0 && i <= variables) {
      int32_t n = 0;
      for (; i <= variables && n < batch_max; ++i) {
        int32_t role = 0;
        kel667(ctx->variable_set, i, &role);
        if (role != KEL_ROLE_SPLIT_MODEL_INPUT && role != KEL_ROLE_SPLIT_INPUT) continue;
        MxyOutcome *o = &outcomes[n];
        std::memset(o, 0, sizeof *o);
        o->input = i;
        o->what = kNotRun;
        o->rule = reinterpret_cast<KelRule *>(rules + slot * n);
        ++n;
      }
      if (n == 0) break;
      batch.count = n;
      batch.next.store(0);
      batch.stop_after.store(INT32_MAX);
      kel_par_run(n < threads ? n : threads, search_share, items);
      rc = rank_batch(ctx, st, g, memr, outcomes, n, searched);
    }
  }
  for (int32_t k = 0; k < started; ++k) end_share(&shares[k]);
  dsup_worker_begin(v_global_gcb_anchor->proc_pool);
  give(&rules, rule_bytes);
  give(&outcomes, outcome_bytes);
  dsup_worker_end();
  // Left to one thread: the inputs are searched here.
  if (rc == 1) {
    const int back = rows_back(st);
    if (back != 0) return back;
  }
  return rc;
}

int search(KelContext *ctx, KelSplitSearchState *st, int32_t node_id, int32_t variant, KelRule *rule,
           int32_t branch, bool *attached) {
  int rc = kel_mxy_init(ctx, node_id, variant, rule, branch, st);
  if (rc != 0) return rc;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  const bool pvalue = (g->flag_word3 & KEL_F3_PVALUE) != 0;

  KelMemr *memr = variant == 1 ? ctx->model_rules : ctx->primary_rules;
  int32_t rule_count = -1;
  double depth_factor = 1.0;
  if (variant == 1) {
    rule_count = g->node_model_inputs;
  } else if (pvalue && (st->adjust_mask & KEL_ADJ_DEPTH)) {
    KelNgen *ngen = nullptr;
    if ((rc = kel160(st->node, &ngen)) != 0) return DSUP_TRACE(rc);
    depth_factor = ngen->width > 0 ? ngen->width : 1.0;
  }
  if ((rc = kel980(memr, ctx, rule_count, depth_factor, node_id, 0)) != 0) return pass(rc);
  if (st->classes > 0 && st->classes_present == 1) return 0;

  if ((rc = kel_mxy_init_sample(ctx, st)) != 0) return rc;
  *attached = st->restriction_rule != nullptr && (st->flags & KEL_MXY_SAMPLED);
  if (st->node_rows < 2) return 0;
  if ((rc = kel224(ctx, static_cast<int32_t>(st->sample_size[0] < INT32_MAX ? st->sample_size[0] : INT32_MAX),
                   st->classes > 0 ? st->classes_present : 0, variant, 0, &st->atom_limit)) != 0)
    return DSUP_TRACE(rc);
  if (st->atom_limit < 2) return 0;

  const int32_t n = variant == 1 ? g->node_model_branches : g->maximum_branches;
  if (n <= 0) return DSUP_RAISE(388);
  st->max_branches = n;
  if ((rc = take(8 * static_cast<int64_t>(n), kBufferFlags, &st->best_by_branches)) != 0) return rc;
  if (pvalue || g->exhaustive_limit > 0) {
    if ((rc = take(8 * static_cast<int64_t>(n), kBufferFlags, &st->bonferroni)) != 0) return rc;
    if ((rc = take(8 * static_cast<int64_t>(n), kBufferFlags, &st->bonferroni_work)) != 0) return rc;
    if (pvalue) st->flags |= KEL_MXY_BONF_TO_ENGINE;
  }
  if ((rc = kel_mxy_alloc_dxs(ctx, st)) != 0) return rc;
  if ((rc = kel_mxy_hier_alloc(st, g, &st->small_flags, &st->assignment, &st->branch_table,
                               &st->branch_table2)) != 0)
    return rc;

  if (st->flags & KEL_MXY_USEVARONCE) {
    st->flags |= KEL_MXY_EXCLUDED;
    if ((rc = kel_mxy_usevaronce(ctx, st, KEL_ROLE_SET_ASIDE)) != 0) return rc;
  }

  const int32_t variables = ctx->variable_set->variableCount;
  int32_t searched = 0;
  bool engine_ran = false, tried_threads = false;
  for (int32_t i = 1; i <= variables; ++i) {
    int32_t role = 0;
    if ((rc = kel667(ctx->variable_set, i, &role)) != 0) return DSUP_TRACE(rc);
    if (role != KEL_ROLE_SPLIT_MODEL_INPUT && role != KEL_ROLE_SPLIT_INPUT) continue;
    // Once the node's rows are read, the inputs left may be searched on several threads.
    if (engine_ran && !tried_threads) {
      tried_threads = true;
      rc = search_on_threads(ctx, st, g, memr, i, &searched);
      if (rc == 0) break;
      if (rc == 2) return 0;
      if (rc != 1) return rc;
    }
    rc = search_input(ctx, st, g, memr, i, &searched, &engine_ran);
    if (rc == 2) return 0;
    if (rc != 0) return rc;
  }
  if (variant == 0 && pvalue && (st->adjust_mask & KEL_ADJ_INPUTS) && searched > 0 &&
      (rc = kel985(memr, 1.0, searched)) != 0)
    return pass(rc);
  return 0;
}

}  // namespace

int kel300(KelContext *ctx, int32_t node_id, int32_t variant, KelRule *rule, int32_t branch) {
  KelSplitSearchState st;
  bool attached = false;
  int rc = search(ctx, &st, node_id, variant, rule, branch, &attached);
  if (st.flags & KEL_MXY_EXCLUDED) {
    int back = kel_mxy_usevaronce(ctx, &st, 0);
    st.flags &= ~KEL_MXY_EXCLUDED;
    if (rc == 0 && back != 0) rc = back;
  }
  // A rule attached here to the context's sample must not outlive the call.
  if (attached && ctx->node_sample != nullptr) kel249(ctx->node_sample);
  kel_mxy_free(&st);
  return rc;
}

int kel_mxy_adjust_facts(KelContext *ctx, int32_t node_id, int32_t input, int32_t *levels, int32_t *extra_row,
                         double *node_count) {
  KelSplitSearchState st;
  int rc = kel_mxy_init(ctx, node_id, 0, nullptr, 0, &st);
  KelTgen *g = nullptr;
  if (rc == 0 && (rc = kel550(ctx->tgen, &g)) != 0) rc = DSUP_TRACE(rc);
  // The set-up of the node's search, as far as the input's table: the same sample, atom limit and
  // atoms, so that the counts are those its rules were ranked with.
  if (rc == 0 && st.classes > 0 && st.classes_present == 1) rc = 1;
  if (rc == 0) rc = kel_mxy_init_sample(ctx, &st);
  if (rc == 0 && st.node_rows < 2) rc = 1;
  if (rc == 0) {
    const int64_t n = st.sample_size[0];
    rc = kel224(ctx, static_cast<int32_t>(n < INT32_MAX ? n : INT32_MAX), st.classes > 0 ? st.classes_present : 0, 0,
                0, &st.atom_limit);
    if (rc != 0) rc = DSUP_TRACE(rc);
    else if (st.atom_limit < 2) rc = 1;
  }
  if (rc == 0) {
    st.max_branches = g->maximum_branches;
    if (st.max_branches <= 0) rc = DSUP_RAISE(388);
  }
  if (rc == 0) rc = kel_mxy_alloc_dxs(ctx, &st);
  if (rc == 0)
    rc = kel_mxy_hier_alloc(&st, g, &st.small_flags, &st.assignment, &st.branch_table, &st.branch_table2);
  if (rc == 0) rc = kel_mxy_init_dxs(ctx, &st, g, input);
  if (rc == 0) {
    *levels = st.bonf_levels;
    *extra_row = (st.flags & KEL_MXY_EXTRA_ROW) ? 1 : 0;
    *node_count = st.node_count;
  }
  kel_mxy_free(&st);
  return rc;
}
