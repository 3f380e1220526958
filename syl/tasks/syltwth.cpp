// The worth task of given rules (kind 21).
#define DSUP_MODULE "syltwth"
#include "syl/tasks/sylworth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/data/kelsort.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "kel/search/kelsearch.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "syl/engine/sylengine.h"

namespace {

// Computes the worth of a rule that a node already has and stores it in the rule as its worth
// statistic. syl387 lays out one block: the struct, the class factors, a table of branches by
// stride and, for some adjustments, the raw input values. syl382 sends each row through the rule
// into the table, and syl385 turns the table into the criterion's worth, adjusts it and writes it.
// SylTwthSplitWorthGivenVectors runs the same steps over arrays in one call. The request functions
// carry a node id and rule index instead of pointers and look the node up on each use.
constexpr double kMissingMarker = 1.7976931348623157e+308;
constexpr double kUnderflowWorth = 1.3407807929943e+154;
constexpr double kClassFloor = 1.053671212772351e-08;
constexpr int32_t kUnset = INT32_MIN;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Offset 0 means the block has no such part. It cannot be a real offset, because the struct itself
// lies there.
double *doubles(SylWorthTask *t, int64_t offset) {
  return offset > 0 ? reinterpret_cast<double *>(reinterpret_cast<char *>(t) + offset) : nullptr;
}

// These adjustments need the number of distinct input values, which can only be counted if the
// values are kept.
bool stores_values(int32_t adjust) { return (adjust & (KEL_ADJ_KASS | KEL_ADJ_DEVILLE | KEL_ADJ_KASS_AFTER)) != 0; }

// The range test relies on the numeric order of the criterion codes. A code let in here also needs
// a case in criterion_worth, or the task fails only at its end.
bool known_criterion(int32_t c) { return (c >= KEL_CRIT_CHISQ && c <= KEL_CRIT_PF) || c == KEL_CRIT_WOE; }

// Direct rows hold variable 7 in column 6; otherwise the column stays unset until syl390 gives it.
int32_t position_of(int32_t variable, bool direct) { return direct && variable >= 1 ? variable - 1 : kUnset; }

// The node's rule memory, or null when the node has none.
int memory_of(KelNode *node, KelMemr **memr) {
  *memr = nullptr;
  int32_t memories = 0;
  int rc = kel154(node, KEL_SUB_RULE_MEMORY, &memories);
  if (rc != 0) return traced(rc);
  // Having no rule memory is not an error: the null memr sends syl_twth_get_rule to the node's own
  // rules.
  if (memories <= 0) return 0;
  void *block = nullptr;
  if ((rc = kel155(node, KEL_SUB_RULE_MEMORY, 0, &block)) != 0) return traced(rc);
  *memr = static_cast<KelMemr *>(block);
  return 0;
}

int node_by_id(KelContext *ctx, int32_t id, KelNode **node) {
  void *capsule = nullptr;
  const int rc = KelTreeGetCapPtr(ctx->tree, id, 0, &capsule);
  if (rc != 0) return traced(rc);
  *node = kel_node_get_ptr(capsule);
  return *node != nullptr ? 0 : DSUP_RAISE(390);
}

// The class index of a target value, or -1 when it names no class of the table.
int32_t class_index(double y, int32_t classes) {
  // The negated comparison also refuses NaN, which a plain y < 0 would let through to the cast.
  // With 3 classes, 2.7 gives class 2 and 3.0 gives -1.
  if (!(y >= 0.0) || y >= static_cast<double>(classes)) return -1;
  return static_cast<int32_t>(y);
}

// The prior factors of a class target: the descriptor's factors, rescaled by how far the classes of
// the table fall short of the node's own class weights.
int prior_factors(KelContext *ctx, SylWorthTask *t) {
  double *factor = doubles(t, t->factors_offset);
  void *descriptor = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor);
  if (rc != 0) return traced(rc);
  double *given = nullptr;
  int32_t n = 0;
  if ((rc = kel506(static_cast<KelClassTarget *>(descriptor), &n, nullptr, nullptr, &given, nullptr, nullptr)) != 0)
    return traced(rc);
  void *stats = nullptr;
  if ((rc = kel155(t->node, KEL_SUB_TARGET_STATS, 0, &stats)) != 0) return traced(rc);
  double *node_weights = nullptr;
  if ((rc = kel493(static_cast<KelClassNodeStats *>(stats), &node_weights, nullptr, nullptr)) != 0) return traced(rc);
  const double *table = doubles(t, t->table_offset);
  double N = 0, T = 0;
  for (int32_t c = 0; c < t->classes; ++c) N += node_weights[c];
  for (int32_t b = 0; b < t->branches; ++b)
    for (int32_t c = 0; c < t->classes; ++c) T += table[b * t->stride + 2 * c + 1];
  // Brings the table's class shares back to the node's. With node weights 60 and 40, table sums 30
  // and 10 and given factors of 1, T / N is 0.4 and the factors are 0.8 and 1.6, so the table
  // counts as 24 and 16, again 60 to 40. A class with almost nothing in the table gets 0 instead
  // of a division by a tiny sum.
  for (int32_t c = 0; c < t->classes; ++c) {
    double Tc = 0;
    for (int32_t b = 0; b < t->branches; ++b) Tc += table[b * t->stride + 2 * c + 1];
    const double f = given != nullptr && c < n ? given[c] : 1.0;
    factor[c] = Tc > kClassFloor && N > 0 ? f * (T / N) * node_weights[c] / Tc : 0.0;
  }
  return 0;
}

// Distinct values among the first m sorted ones (the missing markers sort last).
int32_t distinct_values(const SylWorthTask *t, int64_t m, const double *v) {
  if (m <= 0) return t->missing_count > 0 ? 1 : 0;
  int32_t count = 0;
  // Nominal values count as different once they are 0.5 apart, so whole-number codes are told
  // apart.
  if (t->level_kind == 0) {
    syl_twth_end_x_count(m, v, 0.5, &count);
  } else {
    // In sorted values the largest magnitude is at one of the two ends: for -200 to 50 the
    // tolerance is 0.002.
    const double tolerance = 1e-05 * std::max(-v[0], v[m - 1]);
    syl_twth_end_x_count(m, v, tolerance, &count);
  }
  // All missing values together count as one more distinct value.
  return t->missing_count > 0 ? count + 1 : count;
}

// Frees the work area when it goes out of scope, so the many early returns of criterion_worth need
// no cleanup. Call take once per object and do not copy it: a second take would lose the first
// block, and a copy would free it twice.
struct WorkBlock {
  void *block = nullptr;
  ~WorkBlock() { dsup_free(block); }
  int take(int64_t bytes) {
    block = dsup_alloc(bytes);
    if (block == nullptr) return DSUP_NOMEM(bytes);
    std::memset(block, 0, static_cast<size_t>(bytes));
    return 0;
  }
};

// The criterion's worth of the branch table.
int criterion_worth(KelContext *ctx, SylWorthTask *t, double *worth) {
  const double *table = doubles(t, t->table_offset);
  const double *factors = doubles(t, t->factors_offset);
  const int32_t b = t->branches, k = t->classes;
  WorkBlock w;
  int64_t bytes = 0;
  int rc = 0;
  // Each case follows the same order: ask for the size, take the block, initialise it, then
  // compute the worth from the table.
  switch (t->criterion) {
    case KEL_CRIT_CHISQ:
    case KEL_CRIT_PCHISQ:
      if ((rc = kel412(b, k, &bytes)) != 0 || (rc = w.take(bytes)) != 0) return traced(rc);
      if ((rc = kel414(w.block, bytes, b, k, factors, nullptr)) != 0) return traced(rc);
      rc = kel418(w.block, t->stride, b, table, 0, worth);
      break;
    case KEL_CRIT_ENTROPY:
    case KEL_CRIT_ERATIO:
    case KEL_CRIT_GINI:
    case KEL_CRIT_GRATIO:
    case KEL_CRIT_MISCLASS: {
      const double *matrix = nullptr;
      void *descriptor = nullptr;
      if ((rc = kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor)) != 0) return traced(rc);
      double *costs = nullptr;
      int32_t n = 0;
      // The cost matrix is optional. A failure to fetch it is not passed on; the criterion then
      // works without costs.
      if (kel502(static_cast<KelClassTarget *>(descriptor), &costs, &n) == 0 && costs != nullptr && n > 0)
        matrix = costs;
      if ((rc = kel404(k, matrix != nullptr ? 1 : 0, &bytes)) != 0 || (rc = w.take(bytes)) != 0) return traced(rc);
      if ((rc = kel406(w.block, t->criterion, bytes, k, b, table, factors, nullptr, matrix)) != 0) return traced(rc);
      rc = kel407(w.block, t->stride, b, table, nullptr, worth);
      break;
    }
    // These criteria read the totals, mean and css that syl385 derives from the table, so those
    // must be set before this call.
    case KEL_CRIT_F:
    case KEL_CRIT_VARIANCE:
    case KEL_CRIT_PF:
      if ((rc = kel422(&bytes)) != 0 || (rc = w.take(bytes)) != 0) return traced(rc);
      if ((rc = kel424(w.block, bytes, t->criterion, t->total_weight, t->second_total, t->mean, t->css, t->css)) != 0)
        return traced(rc);
      rc = kel428(w.block, t->stride, b, table, nullptr, worth);
      break;
    case KEL_CRIT_WOE:
      if ((rc = kel291(&bytes)) != 0 || (rc = w.take(bytes)) != 0) return traced(rc);
      if ((rc = kel293(w.block, bytes, k, b, table, factors, t->woe_adjustment)) != 0) return traced(rc);
      rc = kel294(w.block, b, table, worth);
      break;
    default:
      return dsup_named(DSUP_RAISE(387), "CRITERION=%d", t->criterion);
  }
  return traced(rc);
}

}  // namespace

SylWorthTask *syl_twth_get_struct_ptr(void *record) {
  return static_cast<SylWorthTask *>(kel_capsule_get_ptr(record, SYL_WORTH_TAG, DSUP_MODULE, __LINE__));
}

// Returns 0 with the rule, 1 when the node has none at that index, or an error. A node with a rule
// memory is served from it alone; its plain rules are not tried even if the index is absent there.
// A negative index means the first rule.
int syl_twth_get_rule(KelNode *node, int32_t i, KelRule **rule) {
  *rule = nullptr;
  KelMemr *memr = nullptr;
  int rc = memory_of(node, &memr);
  if (rc != 0) return rc;
  if (memr != nullptr) {
    rc = kel977(memr, i < 0 ? 0 : i, rule, nullptr);
    if (rc == 1 || (rc == 0 && *rule == nullptr)) {
      *rule = nullptr;
      return 1;
    }
    return traced(rc);
  }
  int32_t n = 0;
  if ((rc = kel154(node, KEL_SUB_RULES, &n)) != 0) return traced(rc);
  if (i < 0) i = 0;
  if (i >= n) return 1;
  void *block = nullptr;
  if ((rc = kel155(node, KEL_SUB_RULES, i, &block)) != 0) return traced(rc);
  *rule = static_cast<KelRule *>(block);
  return 0;
}

// Returns 0 with state 1 when the rule still lacks a worth, and 1 when there is nothing to
// compute: state 0 if the worth is set, -1 if there is no such rule. Errors also leave -1.
int syl380(KelNode *node, int32_t i, int32_t *state) {
  *state = -1;
  KelRule *rule = nullptr;
  int rc = syl_twth_get_rule(node, i, &rule);
  if (rc == 1) return 1;
  if (rc != 0) return rc;
  double worth = 0;
  rc = kel106(rule, &worth, KEL_RULE_STAT_WORTH);
  if (rc < 0) return traced(rc);
  const bool unset = rc == 1 || wzmis(worth);
  *state = unset ? 1 : 0;
  return unset ? 0 : 1;
}

// Serves both for sizing and for filling, so the two cannot disagree on the layout. With a null t
// it only reports the bytes. Otherwise the caller must have cleared the block, set byte_length and
// set the direct flag, all of which are read here.
int syl_twth_init_struct(KelContext *ctx, SylWorthTask *t, int64_t capacity, int32_t classes, int32_t freq_variable,
                         int32_t target_variable, KelRule *rule, KelNode *node, int32_t rule_index, int64_t *bytes) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return traced(rc);
  if (!known_criterion(g->criterion)) return dsup_named(DSUP_RAISE(387), "CRITERION=%d", g->criterion);
  if (rule == nullptr) {
    rc = syl_twth_get_rule(node, rule_index, &rule);
    if (rc == 1) return DSUP_RAISE(387);
    if (rc != 0) return rc;
  }
  int32_t kind = 0, policy = 0, input = 0, branches = 0, missing_only = 0;
  rc = kel103(rule, &kind, &policy, &input, &branches, &missing_only, nullptr);
  if (rc < 0) return traced(rc);
  if (branches < 1) return DSUP_RAISE(387);
  // Without the p-value flag no adjustment applies, and hence no values are stored either.
  const int32_t adjust = (g->flag_word3 & KEL_F3_PVALUE) ? static_cast<int32_t>(g->flag_word1 & 0xff) : 0;
  if (classes < 0) classes = 0;
  // An interval target uses four cells per branch: the weight twice, then the sums of w * y and w
  // * y * y. A class target uses two cells per class, both holding the weight.
  const int32_t stride = classes == 0 ? 4 : 2 * classes;
  if (capacity < 0) capacity = 0;
  const int64_t fixed = static_cast<int64_t>(kel731(sizeof(SylWorthTask)));
  const int64_t factors = classes == 0 ? 0 : 8 * static_cast<int64_t>(classes);
  const int64_t table = 8 * static_cast<int64_t>(stride) * branches;
  const int64_t values = stores_values(adjust) ? 8 * capacity : 0;
  // With 3 classes, 2 branches and a capacity of 100, the stride is 6, the factors take 24 bytes,
  // the table 96 and any stored values 800, all after the fixed part.
  const int64_t total = fixed + factors + table + values;
  if (bytes != nullptr) *bytes = total;
  if (t == nullptr) return 0;
  if (static_cast<int64_t>(t->header.byte_length) < total) return DSUP_RAISE(388);
  KelNgen *s = nullptr;
  if ((rc = kel160(node, &s)) != 0) return traced(rc);
  t->adjust_flags = adjust;
  t->rule = rule;
  t->policy = policy;
  t->level_kind = kind == KEL_RULE_NOMINAL ? 0 : 1;
  t->missing_only = missing_only;
  t->node = node;
  t->node_id = s->node_id;
  t->rule_index = rule_index;
  t->branches = branches;
  // Zero means that observations the rule cannot place are left out; only the use-in-search policy
  // with a branch number in range changes that.
  t->missing_branch = 0;
  if (policy == KEL_MV_USE_IN_SEARCH) {
    int32_t mb = 0;
    if (kel101(rule, &mb) == 0 && mb >= 1 && mb <= branches) t->missing_branch = mb;
  }
  double woe = 0;
  if ((rc = kel439(ctx, 82, &woe)) < 0 || rc > 1) return traced(rc);
  t->woe_adjustment = woe;
  t->depth_multiplier = s->width;
  t->criterion = g->criterion;
  const bool direct = (t->flags & SYL_WORTH_DIRECT) != 0;
  t->freq_variable = freq_variable > 0 ? freq_variable : 0;
  t->target_variable = target_variable;
  t->input_variable = input;
  t->freq_position = position_of(t->freq_variable, direct);
  t->target_position = position_of(target_variable, direct);
  t->input_position = position_of(input, direct);
  t->classes = classes;
  t->stride = stride;
  t->table_size = stride * branches;
  t->value_capacity = values > 0 ? capacity : 0;
  t->factors_offset = factors > 0 ? fixed : 0;
  t->table_offset = fixed + factors;
  t->values_offset = values > 0 ? fixed + factors + table : 0;
  return 0;
}

int syl383(KelContext *ctx, KelNode *node, int64_t capacity, int32_t classes, int32_t freq_variable,
           int32_t target_variable, int32_t rule_index, int64_t *bytes, int64_t *scratch) {
  if (scratch != nullptr) *scratch = 0;
  return syl_twth_init_struct(ctx, nullptr, capacity, classes, freq_variable, target_variable, nullptr, node,
                              rule_index, bytes);
}

int syl387(SylWorthTask *t, KelContext *ctx, int64_t bytes, KelNode *node, int64_t capacity, int32_t classes,
           int32_t freq_variable, int32_t target_variable, int32_t rule_index, int32_t direct) {
  if (t == nullptr || bytes < static_cast<int64_t>(sizeof(SylWorthTask))) return DSUP_RAISE(388);
  std::memset(t, 0, static_cast<size_t>(bytes));
  int rc = kel901(t, SYL_WORTH_TAG);
  if (rc != 0) return traced(rc);
  t->header.byte_length = static_cast<uint64_t>(bytes);
  // Must precede syl_twth_init_struct, which chooses the column positions by this flag.
  if (direct != 0) t->flags |= SYL_WORTH_DIRECT;
  return syl_twth_init_struct(ctx, t, capacity, classes, freq_variable, target_variable, nullptr, node, rule_index,
                              nullptr);
}

int syl386(SylWorthTask *record, int32_t wanted, int32_t *list, int32_t *count) {
  SylWorthTask *t = syl_twth_get_struct_ptr(record);
  if (t == nullptr) return DSUP_RAISE(390);
  const int32_t n = t->freq_variable > 0 ? 3 : 2;
  // The full number is reported even if the list is shorter. Frequency comes last, so leaving it
  // out needs no gap.
  if (count != nullptr) *count = n;
  if (list != nullptr && wanted > 0) {
    const int32_t v[] = {t->input_variable, t->target_variable, t->freq_variable};
    for (int32_t i = 0; i < n && i < wanted; ++i) list[i] = v[i];
  }
  return 0;
}

int syl390(SylWorthTask *record, int32_t, const int32_t *slot_map) {
  SylWorthTask *t = syl_twth_get_struct_ptr(record);
  if (t == nullptr) return DSUP_RAISE(390);
  if (t->input_variable > 0) t->input_position = slot_map[t->input_variable];
  if (t->target_variable > 0) t->target_position = slot_map[t->target_variable];
  if (t->freq_variable > 0) t->freq_position = slot_map[t->freq_variable];
  return 0;
}

int syl_twth_accum_sub(SylWorthTask *t, double weight, double frequency, double x, double y) {
  int32_t branch = 0;
  bool missing = false;
  int rc = kel099(t->rule, x, &branch);
  // A 1 from the rule means it found no branch for x. The observation then goes to the missing
  // branch or, without one, is skipped and not counted at all.
  if (rc == 1) {
    if (t->missing_branch == 0) return 0;
    branch = t->missing_branch;
    missing = true;
  } else if (rc != 0) {
    return traced(rc);
  }
  if (branch < 1 || branch > t->branches) return 0;
  // Branches are 1-based. With 3 classes the stride is 6, so branch 2 and class 1 land on cells 8
  // and 9.
  int64_t row = static_cast<int64_t>(branch - 1) * t->stride;
  if (t->classes > 0) {
    // A target value that names no class of the table cannot be counted.
    const int32_t c = class_index(y, t->classes);
    if (c < 0) return 0;
    row += 2 * c;
  }
  // The stored values are bounded by the capacity the record was made for.
  if (t->values_offset > 0 && t->count >= t->value_capacity) return DSUP_RAISE(387);
  const double w = frequency * weight;
  t->total_weight += w;
  double *table = doubles(t, t->table_offset);
  table[row] += w;
  table[row + 1] += w;
  if (t->classes == 0) {
    // For w = 2 and y = 3 the four cells grow by 2, 2, 6 and 18.
    table[row + 2] += w * y;
    table[row + 3] += w * y * y;
  }
  if (missing) ++t->missing_count;
  // The marker is the largest finite double, so after sorting the missing ones stand behind the
  // real values.
  if (t->values_offset > 0) doubles(t, t->values_offset)[t->count] = missing ? kMissingMarker : x;
  ++t->count;
  return 0;
}

int syl382(SylWorthTask *record, int32_t, const double *row, double weight) {
  SylWorthTask *t = syl_twth_get_struct_ptr(record);
  if (t == nullptr) return DSUP_RAISE(390);
  const double f = t->freq_variable > 0 ? row[t->freq_position] : 1.0;
  return syl_twth_accum_sub(t, weight, f, row[t->input_position], row[t->target_position]);
}

// Counts groups in ascending values. Each value is compared with the first of its group, not with
// its neighbour, so a slow drift still opens new groups: 1.0, 1.4, 1.8 with tolerance 0.5 gives 2.
int syl_twth_end_x_count(int64_t n, const double *v, double tolerance, int32_t *count) {
  *count = 0;
  if (n <= 0) return 0;
  int32_t c = 1;
  double last = v[0];
  for (int64_t i = 1; i < n; ++i)
    if (v[i] - last >= tolerance) {
      ++c;
      last = v[i];
    }
  *count = c;
  return 0;
}

int syl_twth_verify_rule(KelContext *ctx, SylWorthTask *t) {
  // Once the stored pointer is null or no longer carries the rule tag, the rule is found again
  // through the node id and rule index kept at init.
  if (t->rule != nullptr && t->rule->header.type_tag == KEL_RULE_TAG) return 0;
  KelNode *node = nullptr;
  int rc = node_by_id(ctx, t->node_id, &node);
  if (rc != 0) return rc;
  KelRule *rule = nullptr;
  rc = syl_twth_get_rule(node, t->rule_index, &rule);
  if (rc == 1) return DSUP_RAISE(387);
  if (rc != 0) return rc;
  t->rule = rule;
  t->node = node;
  return 0;
}

int syl385(KelContext *ctx, SylWorthTask *record) {
  SylWorthTask *t = syl_twth_get_struct_ptr(record);
  if (t == nullptr) return DSUP_RAISE(390);
  int rc = syl_twth_verify_rule(ctx, t);
  if (rc != 0) return rc;
  const int64_t m = t->count - t->missing_count;
  // Branches that take only missing values need no real value: 3 branches with missing_only 1
  // leave 2 to fill.
  const int32_t to_fill = t->branches - t->missing_only;
  // Too few real values to fill the branches is a valid outcome, not an error. The worth is stored
  // as 0, so the rule no longer counts as unset in syl380.
  if (m <= 1 || m < to_fill) return traced(kel127(t->rule, 0.0, KEL_RULE_STAT_WORTH));
  const double *table = doubles(t, t->table_offset);
  if (t->classes == 0) {
    double w1 = 0, w2 = 0, s = 0, ss = 0;
    for (int32_t b = 0; b < t->branches; ++b) {
      w1 += table[b * 4];
      w2 += table[b * 4 + 1];
      s += table[b * 4 + 2];
      ss += table[b * 4 + 3];
    }
    t->total_weight = w1;
    t->second_total = w2;
    t->mean = w2 > 0 ? s / w2 : 0.0;
    // The weighted squares about the mean. Weight 2 at y = 3 and weight 1 at y = 6 give w2 = 3, s
    // = 12, mean 4 and ss = 54, hence 54 - 48 = 6.
    t->css = ss - w2 * t->mean * t->mean;
  }
  if (t->values_offset > 0) {
    double *v = doubles(t, t->values_offset);
    // All values are sorted, markers included, so that the first m are the real ones. Up to 50
    // values go to the routine with a 32-bit count, where the cast cannot overflow.
    if (t->count > 50) rc = kel805(t->count, v, nullptr, nullptr, nullptr, nullptr);
    else rc = kel801(static_cast<int32_t>(t->count), v, nullptr, nullptr, nullptr);
    if (rc != 0) return traced(rc);
    t->distinct = distinct_values(t, m, v);
    if (t->distinct < to_fill) return traced(kel127(t->rule, 0.0, KEL_RULE_STAT_WORTH));
  }
  // criterion_worth reads the factors; until this call they are still zero from the clearing at
  // init.
  if (t->classes > 0 && (rc = prior_factors(ctx, t)) != 0) return rc;
  double raw = 0;
  if ((rc = criterion_worth(ctx, t, &raw)) != 0) return rc;
  double worth = raw;
  // For these two criteria the raw result is a statistic that must first be converted. A 1 from
  // the conversion is no error and is replaced by a very large fixed worth.
  if (t->criterion == KEL_CRIT_PCHISQ || t->criterion == KEL_CRIT_PF) {
    rc = t->criterion == KEL_CRIT_PCHISQ ? kel416(t->branches, t->classes, raw, &worth)
                                         : kel426(t->branches, t->total_weight, raw, &worth);
    if (rc == 1) worth = kUnderflowWorth;
    else if (rc != 0) return traced(rc);
  }
  if (stores_values(t->adjust_flags)) {
    double adjusted = worth;
    rc = kel401(raw, t->adjust_flags, t->criterion, t->level_kind, t->branches, t->classes, t->distinct,
                t->missing_count > 0 ? 1 : 0, t->total_weight, kMissingMarker, worth, &adjusted);
    if (rc != 0) return traced(rc);
    worth = adjusted;
  }
  // A multiplier of 100 takes 2 off the worth. Zero or less is skipped, as it has no logarithm.
  if ((t->adjust_flags & KEL_ADJ_DEPTH) && t->depth_multiplier > 0) worth -= std::log10(t->depth_multiplier);
  if (worth < 0) worth = 0;
  return traced(kel127(t->rule, worth, KEL_RULE_STAT_WORTH));
}

// Runs sizing, init, accumulation and the final step on arrays, without any row. The variables are
// passed as 0 because syl_twth_accum_sub gets its values directly and no column position is read.
// The result is left in the rule, and the node still supplies the id and the depth multiplier.
int SylTwthSplitWorthGivenVectors(KelContext *ctx, KelRule *rule, int32_t classes, int64_t n, const double *weights,
                                  const double *x, const double *y, KelNode *node, KelContext *pool) {
  int64_t bytes = 0;
  int rc = syl_twth_init_struct(ctx, nullptr, n, classes, 0, 0, rule, node, 0, &bytes);
  if (rc != 0) return rc;
  void *block = pool != nullptr ? syl_rday_take(pool, bytes) : dsup_alloc(bytes);
  if (block == nullptr) return pool != nullptr ? -374 : DSUP_NOMEM(bytes);
  auto *t = static_cast<SylWorthTask *>(block);
  std::memset(t, 0, static_cast<size_t>(bytes));
  rc = kel901(t, SYL_WORTH_TAG);
  if (rc == 0) {
    t->header.byte_length = static_cast<uint64_t>(bytes);
    rc = syl_twth_init_struct(ctx, t, n, classes, 0, 0, rule, node, 0, nullptr);
  } else {
    rc = traced(rc);
  }
  for (int64_t i = 0; rc == 0 && i < n; ++i) rc = syl_twth_accum_sub(t, weights[i], 1.0, x[i], y[i]);
  if (rc == 0) rc = syl385(ctx, t);
  // The block must go back where it came from, so the same test on pool decides as when it was
  // taken.
  if (pool != nullptr) syl_rday_give(pool, block);
  else dsup_free(block);
  return rc;
}

// ----- worth requests --------------------------------------------------------------------------------

namespace {

// Looks the node up by id each time, so a queued request holds no node pointer that could go
// stale.
int request_node(KelContext *ctx, void *request, KelNode **node, int32_t *rule_index) {
  auto *r = static_cast<SylWorthRequest *>(kel_capsule_get_ptr(request, SYL_WORTH_REQUEST_TAG, DSUP_MODULE, __LINE__));
  if (r == nullptr) return DSUP_RAISE(390);
  void *capsule = nullptr;
  const int rc = kel183(ctx->tree, r->node_id, &capsule);
  if (rc != 0) return traced(rc);
  *node = kel_node_get_ptr(capsule);
  *rule_index = r->rule_index;
  return *node != nullptr ? 0 : DSUP_RAISE(390);
}

}  // namespace

int syl381(void *request, KelContext *ctx, int32_t *state) {
  *state = -1;
  KelNode *node = nullptr;
  int32_t index = 0;
  const int rc = request_node(ctx, request, &node, &index);
  return rc != 0 ? rc : syl380(node, index, state);
}

int syl384(KelContext *ctx, void *request, int64_t capacity, int32_t classes, int32_t freq_variable,
           int32_t target_variable, int64_t *bytes, int64_t *scratch) {
  KelNode *node = nullptr;
  int32_t index = 0;
  const int rc = request_node(ctx, request, &node, &index);
  return rc != 0 ? rc : syl383(ctx, node, capacity, classes, freq_variable, target_variable, index, bytes, scratch);
}

int syl388(SylWorthTask *t, KelContext *ctx, int64_t bytes, void *request, int64_t capacity, int32_t classes,
           int32_t freq_variable, int32_t target_variable, int32_t direct) {
  KelNode *node = nullptr;
  int32_t index = 0;
  const int rc = request_node(ctx, request, &node, &index);
  return rc != 0 ? rc
                 : syl387(t, ctx, bytes, node, capacity, classes, freq_variable, target_variable, index, direct);
}

int syl389(int32_t node_id, int32_t rule_index, void *queue) {
  const int64_t bytes = static_cast<int64_t>(kel731(sizeof(SylWorthRequest)));
  auto *r = static_cast<SylWorthRequest *>(dsup_alloc(bytes));
  if (r == nullptr) return DSUP_NOMEM(bytes);
  std::memset(r, 0, static_cast<size_t>(bytes));
  int rc = kel901(r, SYL_WORTH_REQUEST_TAG);
  if (rc != 0) {
    dsup_free(r);
    return traced(rc);
  }
  r->header.byte_length = static_cast<uint64_t>(bytes);
  r->node_id = node_id;
  r->rule_index = rule_index;
  // Once queued, the request is no longer freed here; only when queuing fails does it still belong
  // to this function.
  if ((rc = syl750(queue, node_id, r)) != 0) {
    dsup_free(r);
    return traced(rc);
  }
  return 0;
}
