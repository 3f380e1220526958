// The cross tables of a node's candidate rules (kind 23).
#define DSUP_MODULE "syltcor"
#include "syl/tasks/sylcorr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"

namespace {

constexpr double kTwo53 = 9007199254740992.0;
constexpr int32_t kNoSlot = INT32_MIN;
constexpr uint64_t kIntervalTarget = 0x1000;  // KelContext::model_flags

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int64_t round8(int64_t n) { return (n + 7) / 8 * 8; }

int rule_at(KelNode *node, int32_t i, KelRule **rule) {
  void *block = nullptr;
  const int rc = kel155(node, KEL_SUB_RULES, i, &block);
  if (rc != 0) return traced(rc);
  *rule = static_cast<KelRule *>(block);
  return 0;
}

// A rule's input and its column count: its branches, plus the column of the values it cannot
// place when missing values have no branch of their own.
int rule_columns(KelRule *rule, int32_t *input, int32_t *columns) {
  int32_t branches = 0;
  const int rc = kel103(rule, nullptr, nullptr, input, &branches, nullptr, nullptr);
  if (rc < 0) return traced(rc);
  if (branches < 1) return DSUP_RAISE(387);
  int32_t missing = 0;
  // Three branches make 3 columns when missing values have a branch among them, and 4 otherwise.
  // In both cases syl520 puts an observation it cannot place in the last column.
  const bool own = rule->policy != KEL_MV_DISTRIBUTE && kel101(rule, &missing) == 0 && missing >= 1;
  *columns = branches + (own ? 0 : 1);
  return 0;
}

// The offset of table (k, j), k < j, in the run of tables.
int64_t table_offset(const SylSplitCorrTask *t, int32_t k, int32_t j) {
  // Tables follow each other as (0,1), (0,2), (1,2), (0,3) and so on, the order in which syl520
  // walks them. Columns 3, 2 and 4 give sizes 6, 12 and 8, so table (1,2) starts at 18. Changing
  // one order without the other would mix up the weights.
  int64_t offset = 0;
  for (int32_t jj = 1; jj <= j; ++jj)
    for (int32_t kk = 0; kk < jj; ++kk) {
      if (jj == j && kk == k) return offset;
      offset += static_cast<int64_t>(t->columns[kk]) * t->columns[jj];
    }
  return offset;
}

}  // namespace

SylSplitCorrTask *syl_tcor_get_ptr(void *record) {
  return static_cast<SylSplitCorrTask *>(kel_capsule_get_ptr(record, SYL_CORR_TAG, DSUP_MODULE, __LINE__));
}

int syl521(KelContext *ctx, int64_t *bytes) {
  *bytes = 0;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return traced(rc);
  if (g->model_kind != 3) return 0;
  const int32_t B = g->maximum_branches;
  const double d = B >= 1 && B <= 99 ? B - 1 : 100;
  int32_t inputs = 0;
  if ((rc = kel662(ctx->variable_set, &inputs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0)
    return traced(rc);
  // The input count takes the place of the rule count, capped at 50; a count of 0 or less is taken
  // as 50 too.
  const double h = inputs <= 0 ? 50 : std::min(inputs, 50);
  *bytes = round8(sizeof(SylSplitCorrTask)) + 8 * static_cast<int64_t>(std::floor(d * d * h * (h - 1) * 0.5)) +
           4 * round8(static_cast<int64_t>(2 * h));
  return 0;
}

// Bounds the cells of the pair tables by giving each of the m(m - 1)/2 pairs the product of the
// two largest column counts. Columns 3, 2 and 4 give 4 * 3 * 3 = 36, above the real 26. With one
// rule or none the bound is 0. Both results are stored before an oversized bound is refused.
int syl_tcor_bound_dimension(KelNode *node, int32_t *rules, double *bound) {
  int32_t m = 0;
  int rc = kel154(node, KEL_SUB_RULES, &m);
  if (rc != 0) return traced(rc);
  int32_t f = 1, g = 1;
  for (int32_t i = 0; i < m; ++i) {
    KelRule *rule = nullptr;
    int32_t input = 0, c = 0;
    if ((rc = rule_at(node, i, &rule)) != 0 || (rc = rule_columns(rule, &input, &c)) != 0) return rc;
    // The old largest count drops to second place. An equal count goes to the second test, so two
    // rules with 4 columns give 4 * 4.
    if (c > f) {
      g = f;
      f = c;
    } else if (c > g) {
      g = c;
    }
  }
  const double x = std::floor(static_cast<double>(f) * g * m * (m - 1.0) * 0.5);
  if (rules != nullptr) *rules = m;
  if (bound != nullptr) *bound = x;
  return x >= kTwo53 ? DSUP_RAISE(287) : 0;
}

int syl522(KelNode *node, int64_t *record_bytes, int64_t *pool_bytes) {
  int32_t m = 0;
  double x = 0;
  const int rc = syl_tcor_bound_dimension(node, &m, &x);
  if (rc != 0) return rc;
  if (record_bytes != nullptr) *record_bytes = round8(sizeof(SylSplitCorrTask));
  // The four per-rule arrays, the rule pointers and the tables, each block with its pool header.
  if (pool_bytes != nullptr)
    *pool_bytes = 4 * round8(2 * static_cast<int64_t>(m)) + 8 * static_cast<int64_t>(m) + 8 * static_cast<int64_t>(x);
  return 0;
}

// Gives back the arrays, but not the record itself, the rules in rule_list or the class factors,
// which are borrowed. A record whose pool was not yet set is left alone.
void syl_tcor_release(SylSplitCorrTask *t) {
  if (t == nullptr || t->pool == nullptr) return;
  syl_rday_give(t->pool, t->tables);
  syl_rday_give(t->pool, t->inputs);
  syl_rday_give(t->pool, t->rule_list);
  syl_rday_give(t->pool, t->slots);
  syl_rday_give(t->pool, t->columns);
  syl_rday_give(t->pool, t->current);
  t->tables = nullptr;
  t->inputs = t->slots = nullptr;
  t->rule_list = nullptr;
  t->columns = t->current = nullptr;
}

int syl525(SylSplitCorrTask *t, int64_t bytes, KelContext *ctx, KelNode *node, int32_t weight_variable,
           int32_t target_variable, int32_t by_variable) {
  if (t == nullptr || bytes < static_cast<int64_t>(sizeof(SylSplitCorrTask))) return DSUP_RAISE(388);
  // The clearing must come before kel901, or it would wipe the tag that syl_tcor_get_ptr asks for.
  std::memset(t, 0, static_cast<size_t>(bytes));
  int rc = kel901(t, SYL_CORR_TAG);
  if (rc != 0) return traced(rc);
  t->header.byte_length = static_cast<uint64_t>(bytes);
  t->target_variable = -1;
  t->target_slot = -1;
  t->weight_variable = weight_variable;
  if (by_variable != 0) {
    t->flags |= SYL_CORR_BY_VARIABLE;
    t->weight_slot = weight_variable - 1;
  } else {
    t->weight_slot = kNoSlot;
  }
  t->pool = ctx;
  t->node = node;
  KelNgen *s = nullptr;
  if ((rc = kel160(node, &s)) != 0) return traced(rc);
  t->node_id = s->node_id;
  int32_t m = 0;
  if ((rc = kel154(node, KEL_SUB_RULES, &m)) != 0) return traced(rc);
  // A cross table needs a pair of rules, and the count must fit the 16-bit field.
  if (m <= 1) return DSUP_RAISE(387);
  if (m > INT16_MAX) return DSUP_RAISE(388);
  t->rules = static_cast<int16_t>(m);
  double limit = 1;
  // The vector has one entry for each depth from 0 to 5. Deeper nodes, and entries that are not
  // above 0, get a limit of 1.
  if (s->depth < 6) {
    double vector[6] = {};
    if ((rc = KelInitGetNumericVector(ctx, 401, 6, vector)) < 0) return traced(rc);
    limit = s->depth >= 0 ? vector[s->depth] : 1;
    if (!(limit > 0)) limit = 1;
  }
  t->rule_limit = static_cast<int16_t>(std::min<double>(limit, INT16_MAX));
  t->inputs = static_cast<int32_t *>(syl_rday_take(ctx, 4 * static_cast<int64_t>(m)));
  t->rule_list = static_cast<KelRule **>(syl_rday_take(ctx, 8 * static_cast<int64_t>(m)));
  t->slots = static_cast<int32_t *>(syl_rday_take(ctx, 4 * static_cast<int64_t>(m)));
  t->columns = static_cast<int16_t *>(syl_rday_take(ctx, 2 * static_cast<int64_t>(m)));
  t->current = static_cast<int16_t *>(syl_rday_take(ctx, 2 * static_cast<int64_t>(m)));
  if (t->inputs == nullptr || t->rule_list == nullptr || t->slots == nullptr || t->columns == nullptr ||
      t->current == nullptr) {
    syl_tcor_release(t);
    return -374;
  }
  int64_t size = 0;
  for (int32_t i = 0; i < m; ++i) {
    t->slots[i] = kNoSlot;
    t->current[i] = static_cast<int16_t>(0x8000);
    KelRule *rule = nullptr;
    int32_t input = 0, c = 0;
    if ((rc = rule_at(node, i, &rule)) != 0 || (rc = rule_columns(rule, &input, &c)) != 0) {
      syl_tcor_release(t);
      return rc;
    }
    t->inputs[i] = input;
    // Slots are variable numbers minus one in a by-variable layout, as for the weight and target:
    // no set-columns call follows there.
    if (by_variable != 0) t->slots[i] = input - 1;
    t->rule_list[i] = rule;
    t->columns[i] = static_cast<int16_t>(c);
    for (int32_t k = 0; k < i; ++k) size += static_cast<int64_t>(t->columns[k]) * c;
  }
  if (size < 1) {
    syl_tcor_release(t);
    return DSUP_RAISE(387);
  }
  t->table_size = size;
  t->tables = static_cast<double *>(syl_rday_take(ctx, 8 * size));
  if (t->tables == nullptr) {
    syl_tcor_release(t);
    return -374;
  }
  std::fill(t->tables, t->tables + size, 0.0);
  // For an interval target target_variable stays -1 and class_factors null, so syl520 applies no
  // class factor and syl524 lists no target.
  if (!(ctx->model_flags & kIntervalTarget)) {
    t->target_variable = target_variable;
    t->target_slot = by_variable != 0 ? target_variable - 1 : kNoSlot;
    void *descriptor = nullptr;
    double *adjusted = nullptr;
    int32_t n = 0;
    if ((rc = kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor)) != 0 ||
        (rc = kel506(static_cast<KelClassTarget *>(descriptor), &n, nullptr, &adjusted, nullptr, nullptr, nullptr)) !=
            0) {
      syl_tcor_release(t);
      return traced(rc);
    }
    t->classes = n;
    t->class_factors = adjusted;
  }
  return 0;
}

// The count is the full number even when capacity cuts the list short: three rules with a target
// and a weight need 5, and a capacity of 4 returns the three inputs and the target. An input used
// by two rules is listed twice. The absolute value undoes the minus sign that syl523 puts on
// dropped rules.
int syl524(SylSplitCorrTask *record, int32_t capacity, int32_t *list, int32_t *count) {
  SylSplitCorrTask *t = syl_tcor_get_ptr(record);
  if (t == nullptr) return DSUP_RAISE(390);
  int32_t n = t->rules + (t->weight_variable > 0 ? 1 : 0) + (t->target_variable > 0 ? 1 : 0);
  if (count != nullptr) *count = n;
  if (capacity > 0 && list != nullptr) {
    int32_t k = 0;
    for (int32_t i = 0; i < t->rules && k < capacity; ++i) list[k++] = std::abs(t->inputs[i]);
    if (t->target_variable > 0 && k < capacity) list[k++] = t->target_variable;
    if (t->weight_variable > 0 && k < capacity) list[k++] = t->weight_variable;
  }
  return 0;
}

int syl526(SylSplitCorrTask *record, int32_t, const int32_t *slot_map) {
  SylSplitCorrTask *t = syl_tcor_get_ptr(record);
  if (t == nullptr) return DSUP_RAISE(390);
  // The map is indexed by variable number, not by place in the list from syl524, so it must reach
  // the highest number used.
  if (t->target_variable > 0) t->target_slot = slot_map[t->target_variable];
  if (t->weight_variable > 0) t->weight_slot = slot_map[t->weight_variable];
  for (int32_t i = 0; i < t->rules; ++i) t->slots[i] = slot_map[std::abs(t->inputs[i])];
  return 0;
}

// Adds one observation to the table of each pair. Its weight is the product of the weight
// variable, the class factor and the weight argument. Each rule is applied once and its column
// kept in current; the tables are then filled from those columns, without applying a rule again
// for each pair.
int syl520(SylSplitCorrTask *record, int32_t, const double *row, double weight) {
  SylSplitCorrTask *t = syl_tcor_get_ptr(record);
  if (t == nullptr) return DSUP_RAISE(390);
  double w = t->weight_variable > 0 ? row[t->weight_slot] : 1.0;
  if (t->class_factors != nullptr && t->target_slot != kNoSlot) {
    // A target value that names no class cannot be weighted by its class: it is not counted.
    const double y = row[t->target_slot];
    // The negated test also turns away NaN, and both tests must come before the cast to an index.
    if (!(y >= 0.0) || y >= static_cast<double>(t->classes)) return 0;
    w *= t->class_factors[static_cast<int32_t>(y)];
  }
  w *= weight;
  t->total_weight += w;
  for (int32_t i = 0; i < t->rules; ++i) {
    int32_t branch = 0;
    const int rc = kel099(t->rule_list[i], row[t->slots[i]], &branch);
    if (rc == 1) branch = t->columns[i];
    else if (rc != 0) return traced(rc);
    if (branch < 1 || branch > t->columns[i]) branch = t->columns[i];
    t->current[i] = static_cast<int16_t>(branch - 1);
  }
  double *table = t->tables;
  for (int32_t j = 1; j < t->rules; ++j)
    for (int32_t k = 0; k < j; ++k) {
      // The column of rule k runs fastest: with 3 and 2 columns, current values 2 and 1 give cell
      // 2 + 1 * 3 = 5, the last of 6.
      table[t->current[k] + t->current[j] * t->columns[k]] += w;
      table += static_cast<int64_t>(t->columns[k]) * t->columns[j];
    }
  return 0;
}

// Drops each rule that agrees too well with an earlier kept one, closes up the kept rules, sets
// how many the node uses and frees the surplus. Once the record is accepted the arrays are given
// back on every path, so the tables serve a single call.
int syl523(KelContext *ctx, SylSplitCorrTask *record) {
  SylSplitCorrTask *t = syl_tcor_get_ptr(record);
  if (t == nullptr) return DSUP_RAISE(390);
  double agreement = 0, maximum_rules = 0;
  int rc = kel439(ctx, 32, &agreement);
  if (rc < 0 || rc > 1 || (rc = kel439(ctx, 30, &maximum_rules)) < 0 || rc > 1) {
    syl_tcor_release(t);
    return traced(rc);
  }
  const double threshold = agreement * t->total_weight;
  const int32_t m = t->rules;
  int32_t kept = m;
  for (int32_t j = 1; j < m; ++j) {
    for (int32_t k = 0; k < j; ++k) {
      // Only a kept rule can push out a later one; a rule that resembles just a dropped rule
      // stays. Rule 0 is never tested as j, so at least one rule is kept.
      if (t->inputs[k] < 0) continue;
      const double *table = t->tables + table_offset(t, k, j);
      const int32_t ck = t->columns[k], cj = t->columns[j];
      double column_score = 0, row_score = 0;
      // For each branch of rule j this adds the heaviest branch of rule k, the weight on which j
      // would predict k; the loops after it do the reverse, and either score is enough. Cells 40,
      // 5, 5 and 50 score 40 + 50 = 90 both ways, so with agreement 0.8 and total weight 100 the
      // threshold of 80 is passed and rule j is dropped.
      for (int32_t b = 0; b < cj; ++b) {
        double top = 0;
        for (int32_t a = 0; a < ck; ++a) top = std::max(top, table[a + b * ck]);
        column_score += top;
      }
      for (int32_t a = 0; a < ck; ++a) {
        double top = 0;
        for (int32_t b = 0; b < cj; ++b) top = std::max(top, table[a + b * ck]);
        row_score += top;
      }
      if (column_score > threshold || row_score > threshold) {
        // The minus sign marks the drop and keeps the variable number readable, which relies on
        // input numbers being above 0.
        t->inputs[j] = -t->inputs[j];
        --kept;
        break;
      }
    }
  }
  KelNode *node = t->node;
  for (int32_t i = 0, p = 0; kept > 0 && i < m && p < kept; ++i) {
    if (t->inputs[i] < 0) continue;
    // Kept rules close up in their old order: of inputs 7, -3, 9 and 5, input 9 goes to place 1
    // and input 5 to place 2, while 7 already stands at 0.
    if (i != p && (rc = kel173(node, t->inputs[i], p)) != 0) {
      syl_tcor_release(t);
      return traced(rc);
    }
    ++p;
  }
  const int32_t used = std::min<int32_t>(kept, t->rule_limit);
  KelNgen *s = nullptr;
  if ((rc = kel168(node, used)) != 0 || (rc = kel160(node, &s)) != 0 ||
      (rc = kel563(ctx->tree, t->node_id, s->plant, nullptr)) != 0) {
    syl_tcor_release(t);
    return traced(rc);
  }
  // Rules beyond MAXRULES are freed (the dropped ones now sit at the end of the list).
  const int32_t R = static_cast<int32_t>(maximum_rules);
  // Skipped when the node uses more than R rules, so that no rule in use is freed. Going from the
  // end down keeps the indices still to be visited valid.
  if (used <= R && R < m)
    for (int32_t i = m - 1; i >= R; --i)
      if ((rc = kel152(node, KEL_SUB_RULES, i)) != 0) {
        syl_tcor_release(t);
        return traced(rc);
      }
  syl_tcor_release(t);
  return 0;
}
