// The SURROGATE_BEGIN task (kind 25) and the surrogate check of a node (kind 24).  One pass over a
// split node's observations records, for each one that the primary rule places, its branch, its
// weight and its class; the end of the pass puts the weights on the class basis of the node, so
// that the agreements of the surrogate searches are measured as the node's own statistics are.
#define DSUP_MODULE "syltsur"
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/tasks/sylsmpl.h"
#include "syl/tasks/sylsur.h"
#include "syl/tasks/sylsuri.h"

namespace {

constexpr uint64_t kIntervalTarget = 0x1000;          // KelContext::model_flags
constexpr uint32_t kPriorSplit = 0x20000000;          // flag word 1: the split search uses the priors
constexpr uint32_t kPriorsInForce = 0x1 | 0x8;        // class-target mode flags: equal or explicit priors
// About 1.05e-8. A class whose recorded weights sum to this or less gets factor 0 in syl344
// instead of being divided by a vanishing sum.
const double kSmallWeight = std::exp2(-26.5);

// Traces negative codes and codes 1 to 3; zero and codes above 3 go back unchanged.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int64_t r8(int64_t n) { return static_cast<int64_t>(kel731(static_cast<uint64_t>(n))); }

// Tests the bit pattern, since a NaN compares unequal to everything. Only values whose top 16 bits
// are all ones count as missing, so an ordinary quiet NaN (0x7FF8...) does not.
bool is_missing(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits >> 48) == 0xFFFF;
}

// The arrays live in the same block as the record and are found by byte offset from its start, so
// layout must have run on the record before any of these three accessors is used.
int32_t *branch_array(SylSurrogateBeginTask *t) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(t) + t->branch_offset);
}
double *weight_array(SylSurrogateBeginTask *t) {
  return reinterpret_cast<double *>(reinterpret_cast<char *>(t) + t->weight_offset);
}
// Call only when class_count is at least 1; otherwise class_offset holds SYL_TSUR_NO_CLASSES,
// which is no position in the block.
int16_t *class_array(SylSurrogateBeginTask *t) {
  return reinterpret_cast<int16_t *>(reinterpret_cast<char *>(t) + t->class_offset);
}

// The record's block bytes for n observations (and the array offsets when t is given).
int64_t layout(SylSurrogateBeginTask *t, int64_t n, int32_t classes) {
  // The order is record, branches (4 bytes each), weights (8 each), then classes (2 each), every
  // part passed through r8. For 1000 observations that is 4000, 8000 and 2000 bytes before r8; the
  // last part is dropped when classes is below 1.
  const int64_t record = r8(sizeof(SylSurrogateBeginTask));
  const int64_t branches = record, weights = branches + r8(4 * n), classes_at = weights + r8(8 * n);
  const int64_t end = classes >= 1 ? classes_at + r8(2 * n) : classes_at;
  if (t != nullptr) {
    t->branch_offset = static_cast<uint64_t>(branches);
    t->weight_offset = static_cast<uint64_t>(weights);
    t->class_offset = classes >= 1 ? static_cast<uint64_t>(classes_at) : SYL_TSUR_NO_CLASSES;
  }
  return end;
}

int record_peak(KelContext *ctx) { return traced(syl193(ctx)); }

}  // namespace

SylSurrogateBeginTask *syl_tsur_get_ptr(void *record) {
  return static_cast<SylSurrogateBeginTask *>(kel_capsule_get_ptr(record, SYL_TSUR_TAG, DSUP_MODULE, __LINE__));
}

// Code 1 from kel439 is accepted as success, so callers give the value a default before the call.
int syl_sur_parameter(KelContext *ctx, int32_t id, double *value) {
  const int rc = kel439(ctx, id, value);
  return rc == 0 || rc == 1 ? 0 : traced(rc);
}

// Leaves the capacity at 0 and succeeds when parameter 31 is not positive; syl341 takes that 0 to
// mean that no memory is needed.
int syl_sur_capacity(KelContext *ctx, int64_t *n) {
  *n = 0;
  double surrogates = 0, sample = 0;
  int rc = syl_sur_parameter(ctx, 31, &surrogates);
  if (rc != 0) return rc;
  if (!(surrogates > 0)) return 0;
  if ((rc = syl_sur_parameter(ctx, 27, &sample)) != 0) return rc;
  // Written as a negated range so that a NaN fails too. The upper bound lies below 2^53, so the
  // conversion that follows loses only a fraction: 2.7 becomes 2, while 0.5 is refused.
  if (!(sample >= 1 && sample < 9.0e15)) return DSUP_RAISE(323);
  *n = static_cast<int64_t>(sample);
  return 0;
}

int syl341(KelContext *ctx, int64_t *bytes) {
  *bytes = 0;
  int64_t n = 0;
  int rc = syl_sur_capacity(ctx, &n);
  if (rc != 0 || n == 0) return rc;
  // Stays -1 for an interval target, which makes layout leave out the class array and adds no
  // scratch below.
  int32_t classes = -1;
  if (!(ctx->model_flags & kIntervalTarget)) {
    rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &classes, nullptr, nullptr);
    if (rc < 0 || rc > 1) return traced(rc);
  }
  int64_t total = layout(nullptr, n, classes);
  // Room for the two arrays of K doubles, factor and W, that syl344 takes at the end of the pass:
  // 48 bytes for 3 classes. Keep this in step with syl342 and with what syl344 takes.
  if (classes >= 1) total += 16 * int64_t{classes};
  *bytes = total;
  return 0;
}

// Gives the two parts of the syl341 total separately: the block that holds the record, and the
// scratch needed only at the end of the pass.
int syl342(int64_t n, int32_t classes, int64_t *block_bytes, int64_t *end_bytes) {
  if (n < 1) return DSUP_RAISE(323);
  if (block_bytes != nullptr) *block_bytes = layout(nullptr, n, classes);
  if (end_bytes != nullptr) *end_bytes = classes >= 1 ? 16 * int64_t{classes} : 0;
  return 0;
}

int syl_tsur_init_offsets(SylSurrogateBeginTask *t, int64_t n, int32_t classes, int64_t *block_bytes) {
  if (n < 1) return DSUP_RAISE(323);
  const int64_t bytes = layout(t, n, classes);
  if (block_bytes != nullptr) *block_bytes = bytes;
  return 0;
}

// Prepares the record in a block the caller supplies. The byte count must be the block's true
// size, because the whole of it is cleared before the layout is checked against it.
int syl348(void *block, int64_t bytes, KelContext *ctx, int32_t plant, int32_t node_id, int32_t rule_index,
           uint32_t task_flags, int64_t n, int32_t classes, int32_t weight_variable, int32_t target_variable,
           int32_t by_variable) {
  if (block == nullptr || bytes < static_cast<int64_t>(sizeof(SylSurrogateBeginTask))) return DSUP_RAISE(388);
  // The counters, the flags and the total weight rely on this clearing: syl340 adds to them
  // without setting them first.
  std::memset(block, 0, static_cast<size_t>(bytes));
  auto *t = static_cast<SylSurrogateBeginTask *>(block);
  int rc = kel901(t, SYL_TSUR_TAG);
  if (rc != 0) return traced(rc);
  t->header.byte_length = static_cast<uint64_t>(bytes);
  if (n < 1) return DSUP_RAISE(323);
  // The arrays must fit the block the caller took: nothing is ever written past it.
  if (layout(t, n, classes) > bytes) return DSUP_RAISE(387);
  t->capacity = n;
  t->plant = plant;
  t->node_id = node_id;
  t->weight_variable = weight_variable > 0 ? weight_variable : -1;
  // Either the argument or bit 0 of the task flags selects by-variable mode.
  const bool by_var = by_variable != 0 || (task_flags & 0x1);
  t->weight_slot = t->input_slot = t->target_slot = SYL_TSUR_UNSET_SLOT;
  t->class_count = classes;
  if (classes >= 1) {
    t->target_variable = target_variable;
    t->variable_count = 2;
  } else {
    t->target_variable = -1;
    t->variable_count = 1;
  }
  // In by-variable mode the values are indexed by variable number less one, so variable 5 is read
  // from slot 4 and syl351 is not needed. Otherwise the slots stay unset until syl351 fills them.
  if (by_var) {
    if (t->weight_variable > 0) t->weight_slot = t->weight_variable - 1;
    if (t->target_variable > 0) t->target_slot = t->target_variable - 1;
  }
  // The weight is read when there is a weight variable; the count then lists it.
  if (t->weight_variable > 0) {
    ++t->variable_count;
    t->flags |= SYL_TSUR_WEIGHTED;
  }
  if (by_var) t->flags |= SYL_TSUR_BY_VARIABLE;
  void *capsule = nullptr, *rule = nullptr;
  if ((rc = KelTreeGetCapPtr(ctx->tree, node_id, plant, &capsule)) != 0) return traced(rc);
  if ((rc = kel155(static_cast<KelNode *>(capsule), KEL_SUB_RULES, rule_index, &rule)) != 0) return traced(rc);
  // Kept as a plain pointer and used by syl340 for every observation, so the node's rule must stay
  // in place until the pass is over.
  t->rule = static_cast<KelRule *>(rule);
  int32_t kind = 0, input = -1, branches = 0;
  if ((rc = kel103(t->rule, &kind, nullptr, &input, &branches, nullptr, nullptr)) != 0) return traced(rc);
  t->rule_kind = kind;
  t->input_variable = input;
  t->branches = branches;
  if (by_var) t->input_slot = input - 1;
  int32_t largest = 0;
  double share = 0;
  rc = kel104(t->rule, &largest, &share);
  if (rc != 0) return traced(rc);
  t->largest_share = share;
  return 0;
}

// The count is reported whatever the capacity, so a caller can ask for it first with capacity 0.
// The list runs input, weight, target, and entries beyond the capacity are dropped.
int syl347(SylSurrogateBeginTask *t, int32_t capacity, int32_t *variables, int32_t *count) {
  if (syl_tsur_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  if (count != nullptr) *count = t->variable_count;
  if (capacity > 0 && variables != nullptr) {
    int32_t k = 0;
    auto put = [&](int32_t v) {
      if (k < capacity) variables[k] = v;
      ++k;
    };
    put(t->input_variable);
    if (t->weight_variable > 0) put(t->weight_variable);
    if (t->class_count >= 1 && t->target_variable > 0) put(t->target_variable);
  }
  return 0;
}

// The slots array is indexed by the variable number itself, with no shift. The tests for positive
// numbers matter because an absent weight or target variable is held as -1.
int syl351(SylSurrogateBeginTask *t, int32_t, const int32_t *slots) {
  if (syl_tsur_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  t->input_slot = slots[t->input_variable];
  if (t->class_count >= 1 && t->target_variable > 0) t->target_slot = slots[t->target_variable];
  if (t->weight_variable > 0) t->weight_slot = slots[t->weight_variable];
  return 0;
}

// Returns 0 when the observation is recorded, 1 when it is left out, and another code on failure.
// The slots must be set before the first call.
int syl340(SylSurrogateBeginTask *t, int32_t, const double *values, double factor) {
  if (syl_tsur_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  const double v = values[t->input_slot];
  // An interval rule marks missing by bit pattern; for the other kinds the value 0 stands for
  // missing.
  const bool missing = t->rule_kind == KEL_RULE_INTERVAL ? is_missing(v) : v == 0;
  int32_t branch = -1;
  int32_t klass = 0;
  bool placed = !missing;
  if (placed) {
    const int rc = kel099(t->rule, v, &branch);
    // Code 1 from kel099 means not placed, not an error; a branch outside 1 to t->branches is
    // treated the same way.
    if (rc == 1) placed = false;
    else if (rc != 0) return traced(rc);
    else if (branch < 1 || branch > t->branches) placed = false;
  }
  // A class value that names no class cannot be weighed by class: the observation is left out, as
  // one whose primary value is missing.
  if (placed && t->class_count >= 1) {
    const double y = values[t->target_slot];
    // A NaN fails this test as well. With 3 classes, 2.9 is taken as class 2 and 3.0 is left out.
    if (!(y >= 0 && y < t->class_count)) placed = false;
    else klass = static_cast<int32_t>(y);
  }
  // The arrays hold the capacity and no more: further observations are not recorded.
  if (placed && t->recorded >= t->capacity) placed = false;
  if (!placed) {
    // Counts observations dropped for want of capacity too. Any nonzero count makes syl344 rescale
    // a class target's weights.
    ++t->unplaced;
    return 1;
  }
  const int64_t i = t->recorded;
  const double w = (t->weight_variable > 0 ? values[t->weight_slot] : 1.0) * factor;
  // The rule numbers branches from 1 and the array from 0, so branch 1 is stored as 0.
  branch_array(t)[i] = branch - 1;
  weight_array(t)[i] = w;
  t->total_weight += w;
  if (t->class_count >= 1) class_array(t)[i] = static_cast<int16_t>(klass);
  t->recorded = i + 1;
  return 0;
}

// Run once, after the last syl340 call: the weights are multiplied in place, so a second run would
// apply the factors again. Returns 1 when fewer than two observations were recorded.
int syl344(KelContext *ctx, SylSurrogateBeginTask *t, KelNode *node) {
  if (syl_tsur_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  t->flags |= SYL_TSUR_ENDED;
  if (t->recorded < 2) return 1;
  if (t->class_count == 0) return record_peak(ctx);
  void *target = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &target);
  if (rc != 0) return traced(rc);
  auto *ct = static_cast<KelClassTarget *>(target);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return traced(rc);
  // Shares no bit with kPriorsInForce, so unless the split search uses the priors they give no
  // cause to adjust the weights.
  uint32_t mode = 4;
  if (g->flag_word1 & kPriorSplit) {
    uint32_t flags = 0;
    if ((rc = kel501(ct, &flags)) != 0) return traced(rc);
    mode = flags & KEL_CLAT_MODE_MASK;
  }
  // The recorded weights may not match the node's class totals when observations were left out or
  // the pass ran by variable, so they are then scaled to those totals.
  const bool rescale = t->unplaced > 0 || (t->flags & SYL_TSUR_BY_VARIABLE);
  if (!rescale && !(mode & kPriorsInForce)) return record_peak(ctx);
  if (t->class_count < 0) return DSUP_RAISE(388);
  const int32_t K = t->class_count;
  double *adjusted = nullptr;
  int32_t classes = 0;
  rc = kel506(ct, &classes, nullptr, &adjusted, nullptr, nullptr, nullptr);
  if (rc != 0) return traced(rc);
  if (classes < K || adjusted == nullptr) return DSUP_RAISE(388);
  auto *factor = static_cast<double *>(syl_rday_take(ctx, 8 * int64_t{K}));
  if (factor == nullptr) return -374;
  double *W = nullptr;
  // Copied because the rescaling below changes the factors, and the array from kel506 must keep
  // its values.
  for (int32_t k = 0; k < K; ++k) factor[k] = adjusted[k];
  if (rescale) {
    W = static_cast<double *>(syl_rday_take(ctx, 8 * int64_t{K}));
    if (W == nullptr) {
      syl_rday_give(ctx, factor);
      return -374;
    }
    void *stats = nullptr;
    double *N = nullptr;
    int32_t stat_classes = 0;
    rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats);
    // Each call runs only if the one before succeeded, so a single exit gives back both arrays.
    if (rc == 0) rc = kel482(static_cast<KelClassNodeStats *>(stats), &stat_classes, nullptr, nullptr);
    if (rc == 0) rc = kel493(static_cast<KelClassNodeStats *>(stats), &N, nullptr, nullptr);
    if (rc == 0 && (stat_classes < K || N == nullptr)) rc = DSUP_RAISE(388);
    if (rc != 0) {
      syl_rday_give(ctx, W);
      syl_rday_give(ctx, factor);
      return traced(rc);
    }
    for (int32_t k = 0; k < K; ++k) W[k] = 0;
    const double *w = weight_array(t);
    const int16_t *c = class_array(t);
    // The class needs no bounds check here: syl340 records only classes from 0 to class_count - 1.
    for (int64_t i = 0; i < t->recorded; ++i) W[c[i]] += w[i];
    double sum_w = 0, sum_n = 0;
    for (int32_t k = 0; k < K; ++k) {
      sum_w += W[k];
      sum_n += N[k];
    }
    const double ratio = sum_n > 0 ? sum_w / sum_n : 0;
    // Gives the classes the node's proportions while keeping the recorded total, apart from the
    // adjusted factor. With N = 60, 40, W = 30, 40 and adjusted factors of 1, the ratio is 70/100
    // and the factors are 1.4 and 0.7; the class sums become 42 and 28, still 70 in all but now 60
    // to 40.
    for (int32_t k = 0; k < K; ++k) factor[k] = W[k] > kSmallWeight ? factor[k] * ratio * N[k] / W[k] : 0;
  }
  double *w = weight_array(t);
  const int16_t *c = class_array(t);
  double total = 0;
  for (int64_t i = 0; i < t->recorded; ++i) {
    w[i] *= factor[c[i]];
    total += w[i];
  }
  // Replaces the sum built up by syl340, so syl346 reports the adjusted total from here on.
  t->total_weight = total;
  rc = record_peak(ctx);
  syl_rday_give(ctx, W);
  syl_rday_give(ctx, factor);
  return rc;
}

// Nothing to release: the arrays are part of the caller's block, and syl344 gives back its own
// scratch.
int syl343(SylSurrogateBeginTask *) { return 0; }

int syl346(SylSurrogateBeginTask *t, int32_t *node_id, uint16_t *flags, int64_t *capacity, int32_t *branches,
           double *largest_share, double *total_weight) {
  if (syl_tsur_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  if (node_id != nullptr) *node_id = t->node_id;
  if (flags != nullptr) *flags = t->flags;
  if (capacity != nullptr) *capacity = t->capacity;
  if (branches != nullptr) *branches = t->branches;
  if (largest_share != nullptr) *largest_share = t->largest_share;
  if (total_weight != nullptr) *total_weight = t->total_weight;
  return 0;
}

// Hands out pointers into the record's own block, not copies. Only the first recorded entries are
// filled, the branches count from 0, and the weights are final only after syl344.
int syl345(SylSurrogateBeginTask *t, int64_t *recorded, double **weights, int32_t **branches) {
  if (syl_tsur_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  if (recorded != nullptr) *recorded = t->recorded;
  if (weights != nullptr) *weights = weight_array(t);
  if (branches != nullptr) *branches = branch_array(t);
  return 0;
}

int syl350(SylSurrogateBeginTask *t, int32_t *by_variable) {
  if (syl_tsur_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  if (by_variable != nullptr) *by_variable = (t->flags & SYL_TSUR_BY_VARIABLE) ? 1 : 0;
  return 0;
}

// Answers 1 when the rule at index round of the node has its missing-only mark clear, and 0 when
// the mark is set or the node has no rules.
int syl349(KelContext *ctx, int32_t plant, int32_t node, int32_t round, int32_t *answer) {
  *answer = 0;
  void *capsule = nullptr;
  int rc = KelTreeGetCapPtr(ctx->tree, node, plant, &capsule);
  if (rc != 0) return traced(rc);
  auto *n = static_cast<KelNode *>(capsule);
  int32_t rules = 0;
  if ((rc = kel154(n, KEL_SUB_RULES, &rules)) != 0) return traced(rc);
  if (rules <= 0) return 0;
  void *rule = nullptr;
  if ((rc = kel155(n, KEL_SUB_RULES, round, &rule)) != 0) return traced(rc);
  int32_t missing_only = 0;
  rc = kel103(static_cast<KelRule *>(rule), nullptr, nullptr, nullptr, nullptr, &missing_only, nullptr);
  if (rc != 0) return traced(rc);
  *answer = missing_only ? 0 : 1;
  return 0;
}
