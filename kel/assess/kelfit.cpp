// The fit-statistics accumulator: lists, scoring passes over scored rows and group records.
#define DSUP_MODULE "kelfit"
#include "kel/assess/kelfit.h"

#include <cmath>
#include <cstring>

#include "kel/assess/kelvfit.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelplr.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr uint64_t INTERVAL_TARGET = 0x1000;     // KelContext::model_flags
// The 0x1000 bit of INTERVAL_TARGET is one of these three, so a target that is set without it
// takes the class path throughout.
constexpr uint32_t TARGET_FLAGS = 0x7000;        // KelContext::model_flags: a target is set
constexpr uint32_t WITH_DECISIONS = 0x8d00;      // flag_word1
constexpr uint32_t LOSSES = 0x200000;            // flag_word3
constexpr double LEAST_WEIGHT = KEL_FIT_LEAST_WEIGHT;
constexpr double LEAST_CLASS_FREQUENCY = 1.1368683772161608e-13;
constexpr int32_t ROLE_LEVELS = 13;
constexpr uint32_t DECISION_FLAGS = KEL_FIT_LOSSES | KEL_FIT_PROFITS;

// The per-class arrays of doubles begin at this offset, so the size is rounded up to a multiple of
// 8: a size of 1001 would give 1008, and 1008 stays 1008.
int64_t fixed_bytes() { return (static_cast<int64_t>(sizeof(KelFitStatAccumulator)) + 7) & ~int64_t{7}; }

void set_missing(double *v, int64_t n) {
  for (int64_t i = 0; i < n; ++i) v[i] = dsup_missing();
}

double *group_record(KelFitStatAccumulator *a, int32_t g) { return a->groups + static_cast<int64_t>(g) * KEL_FIT_STATS; }
// KEL_FIT_NO_GROUPS is the most negative int32, so it is turned into 0 here to serve both as a
// loop bound and as the limit that group indices are checked against.
int32_t group_total(const KelFitStatAccumulator *a) { return a->group_count == KEL_FIT_NO_GROUPS ? 0 : a->group_count; }

// Runs fn on the pass record and on every group record.
template <class Fn>
int each_record(KelFitStatAccumulator *a, double *pass, Fn fn) {
  // The pass record comes first and is marked by index -1, which callers use to choose between the
  // tail arrays and the group arrays. The first nonzero result ends the walk, and the remaining
  // records are left as they were.
  int rc = fn(pass, -1);
  for (int32_t g = 0; g < group_total(a) && rc == 0; ++g) rc = fn(group_record(a, g), g);
  return rc;
}

int class_target(KelContext *ctx, KelClassTarget **out) {
  void *d = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_REAL_TARGET, &d);
  if (rc != 0) return DSUP_TRACE(rc);
  if (d == nullptr) return DSUP_RAISE(395);
  *out = static_cast<KelClassTarget *>(d);
  return 0;
}

// Puts the statistics back to missing but keeps the lists and the group records. The training
// count is taken from train_count_oob again, which undoes an earlier KelFitExcludeOob.
void reset(KelFitStatAccumulator *a) {
  set_missing(a->train.value, KEL_FIT_STATS);
  set_missing(a->valid.value, KEL_FIT_STATS);
  set_missing(a->test.value, KEL_FIT_STATS);
  a->train_count = a->train_count_oob;
  a->flags &= ~(KEL_FIT_TRAIN_DONE | KEL_FIT_VALID_DONE | KEL_FIT_TEST_DONE | KEL_FIT_WITH_OOB);
  if (a->train_count_oob != a->train_count_base) a->flags |= KEL_FIT_WITH_OOB;
}

void free_groups(KelFitStatAccumulator *a) {
  dsup_free(a->groups);
  a->groups = nullptr;
  for (double *&c : a->group_class) {
    dsup_free(c);
    c = nullptr;
  }
  dsup_free(a->group_names);
  a->group_names = nullptr;
  // With the count back at KEL_FIT_NO_GROUPS, each_record visits just the pass record and does not
  // index the freed array.
  a->group_count = KEL_FIT_NO_GROUPS;
  a->group_doubles = 0;
}

// Leaves of the model for the training pass.
int leaf_count(KelContext *ctx, double *out) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t nodes = 0, leaves = 0;
  if (g->model_kind == KEL_KIND_BAGGING || g->model_kind == KEL_KIND_BOOST || g->model_kind == KEL_KIND_FOREST) {
    // kel55c and kel55d bracket the walk over the plants. kel55d is called even when a plant
    // fails, and its own error is returned only if the walk had none.
    if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
    double total = 0;
    for (int32_t p = 0; p < g->plant_count && rc == 0; ++p) {
      rc = kel559(ctx, p);
      if (rc == 0) rc = kel962(ctx, &nodes, &leaves);
      total += leaves;
    }
    const int back = kel55d(ctx);
    if (rc == 0) rc = back;
    if (rc != 0) return DSUP_TRACE(rc);
    *out = total;
    return 0;
  }
  // For this kind the figure is not a count of leaves but the df value of KelPlrCapGetFit, a
  // double that need not be whole.
  if (g->model_kind == 10) {
    void *slot = nullptr;
    if ((rc = kel183(ctx->tree, KEL_SLOT_PLR, &slot)) != 0) return DSUP_TRACE(rc);
    if (slot == nullptr) return DSUP_RAISE(395);
    KelPlrCapsule *cap = nullptr;
    // The slot can hold either a store or a single capsule, so the tag in the common header is
    // read before the pointer is cast to one of them.
    const uint16_t tag = static_cast<KelCapsuleHeader *>(slot)->type_tag;
    if (tag == KEL_PLRS_TAG) {
      int32_t at = 0, key_length = 0, *key = nullptr;
      rc = KelPlrStoreGetNext(static_cast<KelPlrStore *>(slot), -1, &at, &key_length, &key, &cap);
      // Only a negative result is an error here. A store that yields no capsule is caught by the
      // null test that follows.
      if (rc < 0) return DSUP_TRACE(rc);
      if (cap == nullptr) return DSUP_RAISE(387);
    } else if (tag == KEL_PLR_TAG) {
      cap = static_cast<KelPlrCapsule *>(slot);
    } else {
      return DSUP_RAISE(395);
    }
    double df = 0;
    if ((rc = KelPlrCapGetFit(cap, nullptr, nullptr, &df, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    *out = df;
    return 0;
  }
  if ((rc = kel962(ctx, &nodes, &leaves)) != 0) return DSUP_TRACE(rc);
  *out = leaves;
  return 0;
}

}  // namespace

KelFitStatAccumulator *kel_fit_get_ptr(void *block) {
  // The tag is read through the pointer, so a non-null block must be at least as long as the
  // header.
  auto *a = static_cast<KelFitStatAccumulator *>(block);
  return a != nullptr && a->header.type_tag == KEL_FIT_TAG ? a : nullptr;
}

KelFitStatRecord *kel_fit_pass_record(KelFitStatAccumulator *a) {
  // kel834 clears all three pass bits before it sets one, and kel835 leaves that one set, so the
  // record can still be found after the pass has been finished.
  if (a->flags & KEL_FIT_TEST_PASS) return &a->test;
  if (a->flags & KEL_FIT_TRAIN_PASS) return &a->train;
  if (a->flags & KEL_FIT_VALID_PASS) return &a->valid;
  return nullptr;
}

int kel820(KelContext *ctx, int64_t *bytes) {
  if ((ctx->model_flags & TARGET_FLAGS) == 0) return DSUP_RAISE(395);
  int64_t n = fixed_bytes();
  if ((ctx->model_flags & INTERVAL_TARGET) == 0) {
    KelClassTarget *ct = nullptr;
    int rc = class_target(ctx, &ct);
    if (rc != 0) return rc;
    int32_t k = 0;
    if ((rc = kel505(ct, &k, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    if (k < 0) return DSUP_RAISE(388);
    // Five arrays of k doubles, one for each tail offset: 3 classes add 120 bytes. An interval
    // target has no per-class arrays and needs the fixed part alone.
    n += 40 * static_cast<int64_t>(k);
  }
  *bytes = n;
  return 0;
}

int kel_fit_init_stat_list(KelFitStatAccumulator *a, KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool interval = (ctx->model_flags & INTERVAL_TARGET) != 0;
  const bool decisions = (g->flag_word1 & WITH_DECISIONS) != 0;
  a->model_kind = g->model_kind;
  bool priors = false;
  if (!interval) {
    KelClassTarget *ct = nullptr;
    if ((rc = class_target(ctx, &ct)) != 0) return rc;
    uint32_t f = 0;
    if ((rc = kel501(ct, &f)) != 0) return DSUP_TRACE(rc);
    priors = (f & (KEL_CLAT_MODE_EQUAL | KEL_CLAT_MODE_EXPLICIT)) != 0;
  }
  // The training list differs from the others by indices 19 (NW) and 7 (DFT), and the class lists
  // add 15 (MISC). The order here is the order in which the list is handed out.
  static const int32_t interval_train[] = {18, 24, 19, 14, 23, 3, 22, 8, 7};
  static const int32_t interval_other[] = {18, 24, 14, 23, 3, 22, 8};
  static const int32_t class_train[] = {18, 24, 19, 15, 14, 23, 3, 22, 8, 7};
  static const int32_t class_other[] = {18, 24, 15, 14, 23, 3, 22, 8};
  int32_t counts[3] = {0, 0, 0};
  for (int l = 0; l < 3; ++l) {
    const int32_t *base = interval ? (l == 0 ? interval_train : interval_other) : (l == 0 ? class_train : class_other);
    const int32_t n = interval ? (l == 0 ? 9 : 7) : (l == 0 ? 10 : 8);
    int32_t *list = a->lists[l];
    // Entries past the count hold a negative marker that cannot be taken for a statistic index.
    // The longest list, class training with decisions and priors, uses 10 + 2 + 2 = 14 of the 29
    // places.
    for (int32_t i = 0; i < KEL_FIT_STATS; ++i) list[i] = KEL_FIT_UNSET;
    int32_t c = 0;
    for (int32_t i = 0; i < n; ++i) list[c++] = base[i];
    if (decisions) list[c++] = 2, list[c++] = 21;
    if (priors) list[c++] = 25, list[c++] = 20;
    counts[l] = c;
  }
  // The three training counts start equal, so reset does not set KEL_FIT_WITH_OOB unless
  // train_count_oob is changed afterwards.
  a->train_count = a->train_count_oob = a->train_count_base = counts[0];
  a->valid_count = counts[1];
  a->test_count = counts[2];
  a->flags |= KEL_FIT_LISTS | (interval ? KEL_FIT_INTERVAL : KEL_FIT_CLASS);
  // Both bits are cleared first so that building the lists again cannot leave losses and profits
  // set together.
  a->flags &= ~DECISION_FLAGS;
  std::memset(a->decision_label, ' ', sizeof a->decision_label);
  a->decision_label_length = 0;
  if (decisions) {
    a->flags |= (g->flag_word3 & LOSSES) ? KEL_FIT_LOSSES : KEL_FIT_PROFITS;
    const KelName256 &label = ctx->decision_table_label;
    bool blank = true;
    // A label of length 0 never enters the loop and so counts as blank, in which case the table
    // name is used instead.
    for (int i = 0; i < label.length && blank; ++i) blank = label.text[i] == ' ';
    if (!blank) {
      std::memcpy(a->decision_label, label.text, static_cast<size_t>(label.length));
      a->decision_label_length = label.length;
    } else {
      const KelName32 &name = ctx->decision_table_name;
      std::memcpy(a->decision_label, name.text, static_cast<size_t>(name.length));
      a->decision_label_length = name.length;
    }
  }
  return 0;
}

int kel828(void *block, int64_t bytes, KelContext *ctx) {
  if (block == nullptr || bytes < fixed_bytes()) return DSUP_RAISE(342);
  // The lists step sets its flag bits with OR, so the block has to be zeroed before it runs.
  std::memset(block, 0, static_cast<size_t>(bytes));
  auto *a = static_cast<KelFitStatAccumulator *>(block);
  a->header.type_tag = KEL_FIT_TAG;
  // Only the fixed part is checked on entry. The length is kept so that kel_fit_score_class_begin
  // can test whether the per-class arrays fit as well.
  a->header.byte_length = static_cast<uint64_t>(bytes);
  a->classes = KEL_FIT_UNSET;
  // 7 stands here while no pass is open; kel834 replaces it with the kind of the pass and kel835
  // puts it back.
  a->selection = 7;
  a->column_count = 0;
  a->group_count = KEL_FIT_NO_GROUPS;
  int rc = kel_fit_init_stat_list(a, ctx);
  if (rc != 0) return rc;
  reset(a);
  return 0;
}

int kel838(KelFitStatAccumulator *a) {
  if (kel_fit_get_ptr(a) == nullptr) return DSUP_RAISE(342);
  reset(a);
  return 0;
}

int kel830(KelFitStatAccumulator *a) {
  if (kel_fit_get_ptr(a) == nullptr) return DSUP_RAISE(342);
  a->column_count = 0;
  // Besides the statistics, the column state is forgotten. kel838 does the same reset but keeps
  // the columns.
  a->flags &= ~(KEL_FIT_COLUMNS_SETTLED | KEL_FIT_OUT_TEST | KEL_FIT_OUT_TRAIN | KEL_FIT_OUT_VALID |
                KEL_FIT_COLUMNS_DECLARED);
  reset(a);
  return 0;
}

int KelFitClearGroup(KelFitStatAccumulator *a) {
  if (kel_fit_get_ptr(a) == nullptr) return DSUP_RAISE(390);
  free_groups(a);
  // While KEL_FIT_SUBTRACTED is set, KelFitGroupSubtraction returns at once, so the bit has to go
  // together with the groups it described.
  a->flags &= ~(KEL_FIT_GROUPS_DONE | KEL_FIT_SUBTRACTED);
  return 0;
}

int KelFitExcludeOob(KelContext *ctx) {
  KelFitStatAccumulator *a = kel_fit_get_ptr(ctx->fit_stats);
  if (a == nullptr) return DSUP_RAISE(390);
  a->flags &= ~KEL_FIT_WITH_OOB;
  // The entries beyond the base count stay in the list and are merely no longer counted, which is
  // why reset can bring them back.
  a->train_count = a->train_count_base;
  return 0;
}

int kel_fit_score_class_begin(KelContext *ctx, KelFitStatAccumulator *a, KelFitStatRecord *r, int32_t p) {
  const bool decisions = (a->flags & DECISION_FLAGS) != 0;
  auto start = [&](double *v, int32_t) {
    // kel834 leaves the records missing, so the sums need a real zero before the first row is
    // added. Statistics not started here stay missing.
    v[KEL_FIT_NOBS] = v[KEL_FIT_SUMW] = v[KEL_FIT_SSE] = v[KEL_FIT_MISC] = v[KEL_FIT_PASE] = 0;
    // The errors compared with this are normally not negative, so the first counted row replaces
    // it; -1 remains in a record that received no row.
    v[KEL_FIT_MAX] = -1.0;
    if (decisions) v[KEL_FIT_PROF] = 0;
    return 0;
  };
  each_record(a, r->value, start);
  if (p == 2) start(a->valid.value, -1);
  KelClassTarget *ct = nullptr;
  int rc = class_target(ctx, &ct);
  if (rc != 0) return rc;
  int32_t k = 0;
  double *factors = nullptr;
  uint32_t mode = 0;
  if ((rc = kel506(ct, &k, nullptr, nullptr, &factors, nullptr, &mode)) < 0) return DSUP_TRACE(rc);
  a->classes = k;
  a->prior_weights = nullptr;
  // Offset 0 means that an array is not placed. It cannot be a real offset because the accumulator
  // itself begins there.
  for (int64_t &t : a->tail) t = 0;
  // In training mode prior_weights stays null, and kel832 then skips PASE and the per-class sums.
  if ((mode & KEL_CLAT_MODE_TRAINING) == 0) {
    if ((mode & KEL_CLAT_PFACT_VALID) == 0 || factors == nullptr) return DSUP_RAISE(320);
    // Room for the arrays of the largest class count that the block was sized for.
    const int64_t need = fixed_bytes() + 8 * static_cast<int64_t>(k) * (p == 2 ? 4 : 3);
    // This must come before the offsets are set and the arrays cleared, since they lie inside the
    // caller's block. With 4 classes and p 0 the arrays take 96 bytes, while kel820 asks for 160.
    if (k < 1 || need > static_cast<int64_t>(a->header.byte_length)) return DSUP_RAISE(388);
    // The factors are only pointed at, not copied or freed; kel_fit_score_class_finish drops the
    // pointer again.
    a->prior_weights = factors;
    const int64_t step = 8 * static_cast<int64_t>(k);
    a->tail[0] = fixed_bytes();
    a->tail[1] = a->tail[0] + step;
    if (p == 0) a->tail[2] = a->tail[1] + step;
    // With p 2 there are no decision sums: tail[2] stays 0 and the validation arrays follow
    // directly after tail[1].
    if (p == 2) a->tail[3] = a->tail[1] + step, a->tail[4] = a->tail[3] + step;
    for (int i = 0; i < 5; ++i)
      if (a->tail[i] != 0) std::memset(kel_fit_tail(a, i), 0, static_cast<size_t>(step));
    const int32_t groups = group_total(a);
    if (groups > 0) {
      // Each array holds one run of k classes per group, indexed by group * k + class. The product
      // is formed in 64 bits so that the range test sees the true value.
      const int64_t n = static_cast<int64_t>(groups) * k;
      if (n <= 0 || n > INT32_MAX) return DSUP_RAISE(388);
      for (double *&c : a->group_class) {
        dsup_free(c);
        if ((c = static_cast<double *>(dsup_alloc(8 * n))) == nullptr) return DSUP_NOMEM(8 * n);
        std::memset(c, 0, static_cast<size_t>(8 * n));
      }
    }
  }
  int32_t v = -1;
  if ((rc = kel653(ctx->variable_set, ROLE_LEVELS, &v)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel647(ctx->variable_set, v, &a->level_table)) != 0) return DSUP_TRACE(rc);
  return 0;
}

int kel834(KelContext *ctx, int32_t kind, int32_t groups, int32_t names) {
  KelFitStatAccumulator *a = kel_fit_get_ptr(ctx->fit_stats);
  if (a == nullptr) return DSUP_RAISE(342);
  // An unknown kind therefore leaves no pass bit set, and rows given afterwards are refused
  // because there is no pass record.
  a->flags &= ~(KEL_FIT_TRAIN_PASS | KEL_FIT_VALID_PASS | KEL_FIT_TEST_PASS);
  if (kind == 2) a->flags = (a->flags | KEL_FIT_TEST_PASS) & ~(KEL_FIT_TEST_DONE | KEL_FIT_WITH_OOB);
  else if (kind == 4) a->flags = (a->flags | KEL_FIT_TRAIN_PASS) & ~KEL_FIT_TRAIN_DONE;
  else if (kind == 5) a->flags = (a->flags | KEL_FIT_VALID_PASS) & ~(KEL_FIT_VALID_DONE | KEL_FIT_WITH_OOB);
  else return DSUP_RAISE(388);
  KelFitStatRecord *r = kel_fit_pass_record(a);
  set_missing(r->value, KEL_FIT_STATS);
  free_groups(a);
  if (groups >= 1) {
    const int64_t n = static_cast<int64_t>(groups) * KEL_FIT_STATS;
    if (n <= 0 || n > INT32_MAX) return DSUP_RAISE(388);
    if ((a->groups = static_cast<double *>(dsup_alloc(8 * n))) == nullptr) return DSUP_NOMEM(8 * n);
    set_missing(a->groups, n);
    // The count is set only once the allocation has succeeded, so a failure cannot leave a group
    // count without records behind it.
    a->group_count = groups;
    a->group_doubles = static_cast<int32_t>(n);
  }
  a->group_name_count = names;
  if (names == KEL_FIT_KIND_NAMES || names > 0) {
    // KEL_FIT_KIND_NAMES is a negative marker, not a count: it asks for one name of 32 bytes,
    // which starts as TRAIN and is changed to OOB by KelFitGroupToBuffer.
    const int64_t n = names == KEL_FIT_KIND_NAMES ? 32 : static_cast<int64_t>(names) * 32;
    if (n <= 0 || n > INT32_MAX) return DSUP_RAISE(388);
    if ((a->group_names = static_cast<char *>(dsup_alloc(n))) == nullptr) return DSUP_NOMEM(n);
    std::memset(a->group_names, ' ', static_cast<size_t>(n));
    if (names == KEL_FIT_KIND_NAMES) std::memcpy(a->group_names, "TRAIN", 5);
  }
  int rc;
  if (kind == 4) {
    double leaves = 0;
    if ((rc = leaf_count(ctx, &leaves)) != 0) return rc;
    // This has to follow the allocation of the groups, because every group record gets the same
    // leaf figure as the pass record.
    each_record(a, r->value, [&](double *v, int32_t) { return v[KEL_FIT_NW] = leaves, 0; });
  }
  void *d = nullptr;
  if ((rc = kel183(ctx->tree, KEL_SLOT_REAL_TARGET, &d)) != 0) return DSUP_TRACE(rc);
  if (d == nullptr) return DSUP_RAISE(395);
  // Kept for the class finish, which fetches the priors from it. An interval pass without
  // decisions has no use for it and clears it below.
  a->target = d;
  const bool decisions = (a->flags & DECISION_FLAGS) != 0;
  if (decisions) a->decisions = ctx->decision_matrix;
  if (a->flags & KEL_FIT_INTERVAL) {
    kel_fit_score_anova_begin(a, r, kind);
    if (!decisions) a->target = nullptr;
  } else if ((rc = kel_fit_score_class_begin(ctx, a, r, 0)) != 0) {
    return rc;
  }
  a->selection = kind;
  // Set last, so a pass whose start failed on the way is not marked open.
  a->flags |= KEL_FIT_OPEN;
  return 0;
}

int kel832(KelFitStatAccumulator *a, double y, double f, double w, int32_t compared, const double *classification,
           const double *posterior, double decision, int32_t group) {
  if (kel_fit_get_ptr(a) == nullptr) return DSUP_RAISE(342);
  // Such a row is passed over with result 0, and this happens before its class and group are
  // checked.
  if (wzmis(y) || wzmis(f) || wzmis(w) || f <= LEAST_WEIGHT || w <= LEAST_WEIGHT) return 0;
  KelFitStatRecord *pass = kel_fit_pass_record(a);
  if (pass == nullptr) return DSUP_RAISE(388);
  const int32_t k = a->classes;
  // A negative group means the pass record. Without groups the limit is 0, so even group 0 is
  // refused.
  if (group >= group_total(a)) return DSUP_RAISE(388);
  // A row is added to its group or to the pass record, not to both; a caller who wants both must
  // make two calls.
  double *v = group >= 0 ? group_record(a, group) : pass->value;
  // Written as a negation so that a NaN fails too. With 3 classes, 2 is accepted and 3 is refused;
  // a fraction such as 1.7 is cut to class 1.
  if (!(y >= 0 && y < k)) return DSUP_RAISE(318);
  const auto c = static_cast<int32_t>(y);
  const int64_t at = group >= 0 ? static_cast<int64_t>(group) * k : 0;
  double *freq = group >= 0 ? a->group_class[0] : kel_fit_tail(a, 0);
  double *miss = group >= 0 ? a->group_class[1] : kel_fit_tail(a, 1);
  double *sums = group >= 0 ? a->group_class[2] : kel_fit_tail(a, 2);
  const double *pw = a->prior_weights;
  v[KEL_FIT_NOBS] += f;
  v[KEL_FIT_SUMW] += f * w;
  if (pw != nullptr && freq != nullptr) freq[at + c] += f;
  double s = 0, q = 0;
  for (int32_t j = 0; j < k; ++j) {
    // Each class contributes its distance from the 0/1 outcome. Posteriors 0.7, 0.2, 0.1 with
    // actual class 0 give errors 0.3, 0.2, 0.1, so the maximum is 0.3 and s is 0.14; a frequency
    // of 2 adds 0.28 to SSE.
    const double e = j == c ? 1 - posterior[c] : posterior[j];
    v[KEL_FIT_MAX] = std::fmax(v[KEL_FIT_MAX], e);
    s += e * e;
    // The prior-weighted error is taken from the classification values, not from the posteriors
    // used for SSE and MAX.
    if (pw != nullptr) {
      const double d = (j == c ? 1.0 : 0.0) - classification[j];
      q += pw[j] * d * d;
    }
  }
  // When no classification value is positive the prediction is -1, which equals no class, so the
  // row counts as misclassified.
  if (kel_fit_predicted_class(classification, compared) != c) {
    v[KEL_FIT_MISC] += f;
    if (pw != nullptr && miss != nullptr) miss[at + c] += f;
  }
  v[KEL_FIT_SSE] += f * s;
  if (pw != nullptr) v[KEL_FIT_PASE] += f * q;
  // A missing decision adds no profit, yet the row is already in NOBS and so still lowers the
  // average profit.
  if ((a->flags & DECISION_FLAGS) && !wzmis(decision)) {
    v[KEL_FIT_PROF] += f * w * decision;
    if (pw != nullptr && sums != nullptr) sums[at + c] += f * w * decision;
  }
  return 0;
}

int kel833(KelFitStatAccumulator *a, double y, double f, double w, double predicted, double decision, int32_t group) {
  if (kel_fit_get_ptr(a) == nullptr) return DSUP_RAISE(342);
  if (wzmis(y) || wzmis(f) || wzmis(w) || f <= LEAST_WEIGHT || w <= LEAST_WEIGHT) return 0;
  KelFitStatRecord *pass = kel_fit_pass_record(a);
  if (pass == nullptr || group >= group_total(a)) return DSUP_RAISE(388);
  double *v = group >= 0 ? group_record(a, group) : pass->value;
  // For y 5, prediction 3, frequency 2 and weight 1.5, r is 2 and fw is 3: SSE grows by 12 and
  // NOBS by 2. In a test pass A4E grows by 48 and A6E by 192.
  const double r = y - predicted, fw = f * w, r2 = r * r;
  v[KEL_FIT_SUMW] += fw;
  v[KEL_FIT_NOBS] += f;
  v[KEL_FIT_MAX] = std::fmax(v[KEL_FIT_MAX], std::fabs(r));
  v[KEL_FIT_SSE] += fw * r2;
  if (a->flags & KEL_FIT_TEST_PASS) {
    v[KEL_FIT_A4E] += fw * r2 * r2;
    v[KEL_FIT_A6E] += fw * r2 * r2 * r2;
  }
  if ((a->flags & DECISION_FLAGS) && !wzmis(decision)) v[KEL_FIT_PROF] += fw * decision;
  return 0;
}

int kel_fit_score_anova_begin(KelFitStatAccumulator *a, KelFitStatRecord *r, int32_t kind) {
  const bool decisions = (a->flags & DECISION_FLAGS) != 0;
  return each_record(a, r->value, [&](double *v, int32_t) {
    v[KEL_FIT_NOBS] = v[KEL_FIT_SUMW] = v[KEL_FIT_SSE] = 0;
    v[KEL_FIT_MAX] = -1.0;
    // kel833 adds to these two in a test pass alone; in other passes they stay missing.
    if (kind == 2) v[KEL_FIT_A4E] = v[KEL_FIT_A6E] = 0;
    if (decisions) v[KEL_FIT_PROF] = 0;
    return 0;
  });
}

int kel_fit_anova_finish(KelFitStatAccumulator *a, KelFitStatRecord *r) {
  const bool test = (a->flags & KEL_FIT_TEST_PASS) != 0;
  return each_record(a, r->value, [&](double *v, int32_t) {
    // A record can be empty, for instance the pass record when all rows went to groups. It keeps
    // its starting values, and the division by zero is avoided.
    if (wzmis(v[KEL_FIT_NOBS]) || v[KEL_FIT_NOBS] == 0) return 0;
    v[KEL_FIT_DFT] = v[KEL_FIT_DIV] = v[KEL_FIT_NOBS];
    // The divisor is the frequency total although SSE was summed with frequency times weight, so
    // the weights are not divided out.
    v[KEL_FIT_ASE] = v[KEL_FIT_SSE] / v[KEL_FIT_NOBS];
    v[KEL_FIT_RASE] = std::sqrt(v[KEL_FIT_ASE]);
    if (test) v[KEL_FIT_A4E] /= v[KEL_FIT_DIV], v[KEL_FIT_A6E] /= v[KEL_FIT_DIV];
    return 0;
  });
}

int kel_fit_class_finish(KelFitStatAccumulator *a, KelFitStatRecord *r, int32_t k) {
  return each_record(a, r->value, [&](double *v, int32_t) {
    // Stops at the first record without weight, whereas kel_fit_score_class_finish skips such
    // records and fails only if none is left.
    if (wzmis(v[KEL_FIT_SUMW]) || v[KEL_FIT_SUMW] <= 0) return DSUP_RAISE(318);
    const double n = v[KEL_FIT_NOBS];
    v[KEL_FIT_MISC] /= n;
    v[KEL_FIT_DIV] = k * n;
    v[KEL_FIT_ASE] = v[KEL_FIT_SSE] / v[KEL_FIT_DIV];
    v[KEL_FIT_DFT] = (k - 1) * n;
    v[KEL_FIT_RASE] = std::sqrt(v[KEL_FIT_ASE]);
    v[KEL_FIT_SUMW] *= k;
    return 0;
  });
}

int kel_fit_score_class_finish(KelFitStatAccumulator *a, KelFitStatRecord *r, int32_t p) {
  const int32_t k = a->classes;
  int32_t finished = 0;
  const double *priors = nullptr;
  if (a->prior_weights != nullptr && a->target != nullptr) {
    int rc = kel506(static_cast<KelClassTarget *>(a->target), nullptr, const_cast<double **>(&priors), nullptr, nullptr,
                    nullptr, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
  }
  each_record(a, r->value, [&](double *v, int32_t g) {
    if (wzmis(v[KEL_FIT_SUMW]) || v[KEL_FIT_SUMW] <= 0) return 0;
    const double n = v[KEL_FIT_NOBS];
    // The sums are turned into rates in place, so a second finish on the same record would divide
    // again. With 3 classes and a frequency of 10, DIV is 30 and DFT is 20.
    v[KEL_FIT_MISC] /= n;
    v[KEL_FIT_DIV] = k * n;
    v[KEL_FIT_ASE] = v[KEL_FIT_SSE] / v[KEL_FIT_DIV];
    v[KEL_FIT_DFT] = (k - 1) * n;
    v[KEL_FIT_RASE] = std::sqrt(v[KEL_FIT_ASE]);
    v[KEL_FIT_SUMW] *= k;
    if (a->prior_weights != nullptr && priors != nullptr) {
      const int64_t at = g >= 0 ? static_cast<int64_t>(g) * k : 0;
      // With p 2 the frequencies come from the validation arrays at offsets 3 and 4; group records
      // have their own arrays and ignore p.
      const double *freq = g >= 0 ? a->group_class[0] : kel_fit_tail(a, p == 2 ? 3 : 0);
      const double *miss = g >= 0 ? a->group_class[1] : kel_fit_tail(a, p == 2 ? 4 : 1);
      const double *sums = g >= 0 ? a->group_class[2] : kel_fit_tail(a, 2);
      v[KEL_FIT_PASE] /= v[KEL_FIT_DIV];
      double pmisc = 0, prof = 0;
      for (int32_t j = 0; j < k && freq != nullptr; ++j) {
        const double nj = freq[at + j];
        // A class without rows has no rate, and skipping it avoids a division by zero. Its prior
        // is not spread over the other classes.
        if (nj < LEAST_CLASS_FREQUENCY) continue;
        // The class rates are weighted by the priors instead of by their share of rows. Priors 0.5
        // and 0.5, frequencies 8 and 2 and misses 2 and 1 give 0.125 + 0.25 = 0.375, where plain
        // MISC is 0.3.
        if (miss != nullptr) pmisc += priors[j] * (miss[at + j] / nj);
        // The mean profit per class is weighted by its prior and scaled by n, so that PROF remains
        // a total and kel835 can divide it by NOBS.
        if (sums != nullptr) prof += priors[j] / nj * n * sums[at + j];
      }
      v[KEL_FIT_PMISC] = pmisc;
      if (p == 0 && (a->flags & DECISION_FLAGS)) v[KEL_FIT_PROF] = prof;
    }
    ++finished;
    return 0;
  });
  if (finished == 0) return DSUP_RAISE(318);
  // The factors pointer and the offsets belong to one pass; the next kel_fit_score_class_begin
  // sets them afresh.
  a->prior_weights = nullptr;
  for (int64_t &t : a->tail) t = 0;
  return 0;
}

int kel835(KelFitStatAccumulator *a) {
  if (kel_fit_get_ptr(a) == nullptr) return DSUP_RAISE(342);
  KelFitStatRecord *r = kel_fit_pass_record(a);
  if (r == nullptr) return DSUP_RAISE(388);
  if (a->group_count != KEL_FIT_NO_GROUPS) a->flags |= KEL_FIT_GROUPS_DONE;
  const uint32_t pass = a->flags;
  // The done bit is set ahead of the checks, so a pass in which no row was counted also ends as
  // done, with result 0.
  if (pass & KEL_FIT_TEST_PASS) a->flags |= KEL_FIT_TEST_DONE;
  if (pass & KEL_FIT_TRAIN_PASS) a->flags |= KEL_FIT_TRAIN_DONE;
  if (pass & KEL_FIT_VALID_PASS) a->flags |= KEL_FIT_VALID_DONE;
  a->flags &= ~KEL_FIT_OPEN;
  a->selection = 7;
  bool any = false, bad = false;
  // All records are looked at before any is changed, so a record with rows but no positive weight
  // is reported while the sums are still intact.
  each_record(a, r->value, [&](double *v, int32_t) {
    if (wzmis(v[KEL_FIT_NOBS]) || v[KEL_FIT_NOBS] == 0) return 0;
    any = true;
    if (!(v[KEL_FIT_SUMW] > 0)) bad = true;
    return 0;
  });
  if (bad) return DSUP_RAISE(318);
  if (!any) return 0;
  if (a->flags & KEL_FIT_INTERVAL) {
    kel_fit_anova_finish(a, r);
  } else {
    int rc = kel_fit_score_class_finish(a, r, 0);
    if (rc != 0) return rc;
  }
  // This follows the class finish because that step may replace PROF with the prior-weighted
  // total.
  if (a->flags & DECISION_FLAGS) {
    a->decisions = nullptr;
    const bool oob = (pass & KEL_FIT_TRAIN_PASS) && a->train_count > a->train_count_base;
    each_record(a, r->value, [&](double *v, int32_t) {
      if (wzmis(v[KEL_FIT_NOBS]) || v[KEL_FIT_NOBS] == 0) return 0;
      v[KEL_FIT_APROF] = v[KEL_FIT_PROF] / v[KEL_FIT_NOBS];
      if (oob) v[KEL_FIT_OOB_APROF] = v[KEL_FIT_OOB_PROF] / v[KEL_FIT_NOBS];
      return 0;
    });
  }
  return 0;
}

int KelFitGroupSubtraction(KelFitStatAccumulator *a, void *, const int32_t *first, const int32_t *second) {
  if (kel_fit_get_ptr(a) == nullptr) return DSUP_RAISE(390);
  // The differences are written over the group values, so a second run would subtract the pass
  // record twice; a repeated call does nothing.
  if (a->flags & KEL_FIT_SUBTRACTED) return 0;
  const uint32_t pass = a->flags & (KEL_FIT_TRAIN_PASS | KEL_FIT_VALID_PASS | KEL_FIT_TEST_PASS);
  const int32_t *list = nullptr;
  int32_t count = 0;
  if (pass == KEL_FIT_TRAIN_PASS) list = a->lists[0], count = a->train_count;
  else if (pass == KEL_FIT_VALID_PASS) list = a->lists[1], count = a->valid_count;
  else if (pass == KEL_FIT_TEST_PASS) list = a->lists[2], count = a->test_count;
  else return DSUP_RAISE(388);
  a->flags |= KEL_FIT_SUBTRACTED;
  const int32_t groups = group_total(a);
  const double *whole = kel_fit_pass_record(a)->value;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t s = list[i];
    // Indices 7, 8, 18, 19 and 24 are DFT, DIV, NOBS, NW and SUMW, which keep their values; the
    // rest of the list is turned into differences.
    if (s < 0 || s >= KEL_FIT_STATS || s == 7 || s == 8 || s == 18 || s == 19 || s == 24) continue;
    for (int32_t g = 0; g < groups; ++g) group_record(a, g)[s] -= whole[s];
    if (first == nullptr) continue;
    // A group built from two others also loses their differences. If the whole is 0.25, x 0.30, y
    // 0.28 and g 0.36, the first step gives 0.05, 0.03 and 0.11, and this one leaves 0.03 in g.
    // Groups are changed in ascending order, so a member that is itself such a pair must have a
    // lower index to count with its final value.
    for (int32_t g = 0; g < groups; ++g) {
      const int32_t x = first[g], y = second != nullptr ? second[g] : -1;
      // A negative first index marks a group that is not a pair; once first is given, second must
      // hold a valid index too.
      if (x < 0) continue;
      if (x >= groups || y < 0 || y >= groups) return DSUP_RAISE(388);
      group_record(a, g)[s] -= group_record(a, x)[s] + group_record(a, y)[s];
    }
  }
  return 0;
}

int KelFitGroupToBuffer(KelFitStatAccumulator *a, int32_t group, KelVariableSet *set, KelVariableList *list) {
  if (kel_fit_get_ptr(a) == nullptr) return DSUP_RAISE(390);
  KelFitStatRecord *r = kel_fit_pass_record(a);
  if (r == nullptr || group < 0 || group >= group_total(a)) return DSUP_RAISE(388);
  // The group's values replace those of the pass record, which are not kept anywhere, so read the
  // pass record beforehand if it is still needed.
  std::memcpy(r->value, group_record(a, group), sizeof r->value);
  if (a->group_name_count == KEL_FIT_KIND_NAMES) {
    std::memset(a->group_names, ' ', 32);
    std::memcpy(a->group_names, "OOB", 3);
  } else {
    // Name numbers start at 1 while the slots start at byte 0, so name 2 goes to byte 32. With a
    // count of 0 nothing is written.
    for (int32_t j = 1; j <= a->group_name_count; ++j) {
      int32_t length = 0;
      int rc = KelVfitGetNameGivenIdx(list, set, group, j, 32, a->group_names + 32 * static_cast<int64_t>(j - 1),
                                      &length);
      if (rc != 0) return DSUP_TRACE(rc);
    }
  }
  return 0;
}
