// Target and decision conformance: the kind of target recorded in the run context, whether the
// decision alternatives are the target's own levels, the data priors of a class target, and the
// run's decision matrix filled from the target descriptor, the decision variable and the decision
// costs of the parameter block.
#define DSUP_MODULE "kelinit"
#include <bit>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kel/assess/zdec.h"
#include "kel/frame/kelinit.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregt.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

// model_flags of the run context.
constexpr uint64_t kMatrixFilled = 0x1;
constexpr uint64_t kIntervalTarget = 0x1000;
constexpr uint64_t kTargetKinds = 0x7000;
constexpr uint64_t kOwnInterval = 0x2000000;
constexpr uint64_t kKindBits = 0xE007000;
constexpr uint64_t kNominalKind = 0x4002000;
constexpr uint64_t kOrdinalKind = 0x8004000;
constexpr uint64_t kIntervalKind = 0x2001000;

// Flag word 3.
constexpr uint32_t kDecisionCosts = 0x4000;
constexpr uint32_t kDecisionsAreLevels = 0x10000;
constexpr uint32_t kMinimised = 0x200000;
// Flag word 1: the profit and loss decision bits, and what costs leave of the decision bits.
constexpr uint32_t kProfitLossBits = 0x600;
constexpr uint32_t kCostDecisionBits = 0x800;

// Roles.
constexpr int32_t kRoleDecision = 1;
constexpr int32_t kRoleTarget = 2;
constexpr int32_t kRoleTreatment = 9;
constexpr int32_t kRoleOwnTarget = 13;
constexpr int32_t kLevelUntyped = 3;

// 2^-41 with the lowest mantissa bit set: the decision library's tolerance.
const double kTolerance = std::bit_cast<double>(uint64_t{0x3D60000000000002});
// Two units above 2^-53: the relative closeness (times 4096) of the knots of two decisions.
const double kKnotUnit = std::bit_cast<double>(uint64_t{0x3CA0000000000002});
constexpr int32_t kTextWidth = 32;
constexpr int32_t kNameWidth = 32;
constexpr int64_t kCostEntryBytes = 2 + kNameWidth;

// The target object the priors and the decision matrix come from: the real target's descriptor
// (slot -11), which is the target's own (slot -3) while no pseudo target took its place.
int target_object(KelContext *ctx, void **object) {
  *object = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_REAL_TARGET, object);
  if (rc < 0) return DSUP_TRACE(rc);
  return rc == 0 && *object != nullptr ? 0 : 1;
}

void log_counts(const DecisionMatrix *m) {
  xpslog("npostvar=%i, ntarglev=%i, ndecvars=%i", m->npostvar, m->nlevel, m->ndec);
  xpslog("npredvar=%i, nknots=%li", m->npredvar, static_cast<long>(m->nknot));
}

// The class priors from the root node's training class weights: 0, 1 when the tree has no root
// or the root has no class statistics.
int priors_from_root(KelContext *ctx, int32_t n, double *priors) {
  KelTrov *v = nullptr;
  int rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  if (v->root_id < 1 || v->node_count < 1) return 1;
  void *cap = nullptr;
  rc = kel183(ctx->tree, v->root_id, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1 || cap == nullptr) return 1;
  auto *node = static_cast<KelNode *>(cap);
  int32_t count = 0;
  rc = kel154(node, KEL_SUB_TARGET_STATS, &count);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1 || count < 1) return 1;
  void *block = nullptr;
  rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1 || block == nullptr) return 1;
  double *weights = nullptr;
  rc = kel493(static_cast<KelClassNodeStats *>(block), &weights, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) return 1;
  int32_t classes = 0;
  if ((rc = kel482(static_cast<KelClassNodeStats *>(block), &classes, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  if (classes < n) return DSUP_RAISE(392);
  for (int32_t f = 0; f < n; ++f) priors[f] = weights[f];
  return 0;
}

// The cost list of the decisions: the decision count, one flag byte per decision (1: the cost is a
// variable), a length and a 32-character name per cost variable, packed, and a constant per other
// decision (0.0 for a missing one).
int build_cost_list(KelContext *ctx, const KelTgen *g, int32_t D, void **out) {
  if (D < 1) return DSUP_RAISE(388);
  // Both per-decision arrays hold one element per decision alternative.
  if (g->constant_costs == nullptr || g->constant_cost_count < D) return DSUP_RAISE(388);
  const auto *positions = static_cast<const int32_t *>(g->cost_buffer);
  auto is_variable = [&](int32_t i) { return wzmis(g->constant_costs[i]) && positions != nullptr && positions[i] >= 1; };
  int64_t variables = 0;
  for (int32_t i = 0; i < D; ++i)
    if (is_variable(i)) ++variables;
  const int64_t used = 4 + D + kCostEntryBytes * variables + 8 * (D - variables);
  const auto bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(used)));
  auto *list = static_cast<unsigned char *>(dsup_alloc(bytes));
  if (list == nullptr) return DSUP_NOMEM(bytes);
  std::memset(list, 0, static_cast<size_t>(bytes));
  std::memcpy(list, &D, 4);
  unsigned char *flags = list + 4;
  unsigned char *entry = flags + D;
  unsigned char *constant = entry + kCostEntryBytes * variables;
  for (int32_t i = 0; i < D; ++i) {
    if (is_variable(i)) {
      flags[i] = 1;
      int32_t length = 0;
      int rc = kel663(ctx->variable_set, positions[i], kNameWidth, &length,
                      reinterpret_cast<char *>(entry + 2), 0, nullptr, nullptr);
      if (rc != 0) {
        dsup_free(list);
        return DSUP_TRACE(rc);
      }
      const auto len16 = static_cast<int16_t>(length);
      std::memcpy(entry, &len16, 2);
      entry += kCostEntryBytes;
    } else {
      const double c = wzmis(g->constant_costs[i]) ? 0.0 : g->constant_costs[i];
      std::memcpy(constant, &c, 8);
      constant += 8;
    }
  }
  *out = list;
  return 0;
}

// Interval target: every decision must have as many points as decision 0, each close to the point
// of decision 0 at its position.
int check_knots(KelIntervalTarget *it, int32_t D, int64_t *knots) {
  int32_t count = 0;
  double *first = nullptr;
  int rc = kel366(it, 0, &count, &first, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  *knots = count;
  for (int32_t i = 1; i < D; ++i) {
    int32_t n = 0;
    double *points = nullptr;
    if ((rc = kel366(it, i, &n, &points, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    if (n != count) return DSUP_RAISE(421);
    for (int32_t j = 0; j < n; ++j) {
      const double q = first[j];
      if (std::fabs(q - points[j]) > (std::fabs(q) * 4096) * kKnotUnit) return DSUP_RAISE(421);
    }
  }
  return 0;
}

// The decision values of a class target, one row per level with one column per decision.
// The tolerance of the decision comparisons: the matrix's tolerance times its largest value, as
// when the matrix is read from decision data.
void scale_tolerance(DecisionMatrix *m, int64_t cells) {
  double largest = 0;
  for (int64_t i = 0; i < cells; ++i) largest = std::max(largest, std::fabs(m->matrix[i]));
  m->tol = m->eps * largest;
}

int class_values(KelContext *ctx, KelClassTarget *ct, DecisionMatrix *m) {
  int32_t v = 0;
  int rc = kel653(ctx->variable_set, kRoleTreatment, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0) return 0;  // a treatment model's values stay as allocated
  int32_t n = 0, d = 0;
  uint32_t flags = 0;
  if ((rc = kel505(ct, &n, &d, &flags)) != 0) return DSUP_TRACE(rc);
  const int32_t D = m->ndec;
  if (flags & KEL_CLAT_NO_DECISIONS) {
    for (int32_t i = 0; i < D; ++i)
      for (int32_t j = 0; j < n; ++j) m->matrix[static_cast<int64_t>(j) * D + i] = i == j ? 1.0 : 0.0;
    return 0;
  }
  double *dm = nullptr;
  rc = kel504(ct, &dm);
  if (rc < 0) return DSUP_TRACE(rc);
  if (dm == nullptr) return DSUP_RAISE(388);
  // The descriptor's matrix has d rows of n values: fewer decisions than the run's cannot fill it.
  if (d < D) return DSUP_RAISE(392);
  for (int32_t i = 0; i < D; ++i)
    for (int32_t j = 0; j < n; ++j) m->matrix[static_cast<int64_t>(j) * D + i] = dm[static_cast<int64_t>(i) * n + j];
  return 0;
}

// The formatted texts of the levels of a table, blank-padded, `width` bytes each.
int level_texts(KelLevelTable *table, int32_t n, int32_t width, char *out) {
  for (int32_t k = 0; k < n; ++k) {
    char *slot = out + static_cast<int64_t>(k) * width;
    std::memset(slot, ' ', static_cast<size_t>(width));
    int rc = kel611(table, k, width, slot, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
  }
  return 0;
}

}  // namespace

int KelInitConformY(KelContext *ctx) {
  if (ctx->model_flags & kTargetKinds) return 0;
  int32_t v = 0;
  int rc = kel653(ctx->variable_set, kRoleTarget, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1 || v < 1) return 1;
  int32_t level = kLevelUntyped;
  rc = kel668(ctx->variable_set, v, &level);
  if (rc < 0) return DSUP_TRACE(rc);
  uint64_t kind = 0;
  switch (level) {
    case 0: kind = kNominalKind; break;
    case 1: kind = kOrdinalKind; break;
    case 2: kind = kIntervalKind; break;
    default: return 1;
  }
  ctx->model_flags = (ctx->model_flags & ~kKindBits) | kind;
  return 0;
}

int kel_init_check_data_decision(KelContext *ctx, int32_t *sign) {
  if (sign == nullptr) return DSUP_RAISE(388);
  *sign = 0;
  if (ctx->model_flags & kIntervalTarget) return DSUP_RAISE(395);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->flag_word3 & KEL_F3_ALTERNATIVES_GIVEN) {
    g->flag_word3 |= kDecisionsAreLevels;
    *sign = 1;
    return 0;
  }
  KelVariableSet *set = ctx->variable_set;
  KelLevelTable *decisions = nullptr;
  rc = kel_vstore_role_table(ctx, kRoleDecision, nullptr, &decisions);
  if (rc < 0) return rc;
  if (rc == 1) {
    *sign = 1;
    return 0;
  }
  int32_t nd = 0;
  if ((rc = kel619(decisions, &nd, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  KelLevelTable *target = nullptr;
  rc = kel_vstore_role_table(ctx, kRoleTarget, nullptr, &target);
  if (rc < 0) return rc;
  if (rc == 1) {
    int32_t nt = 0;
    rc = kel661(set, nullptr, nullptr, nullptr, nullptr, &nt, nullptr, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 1) return 0;  // the target's level count is not known yet
    *sign = nt == nd ? 0 : -1;
    return 0;
  }
  int32_t nt = 0;
  if ((rc = kel619(target, &nt, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  if (nt != nd) {
    *sign = -1;
    return 0;
  }
  void *slot = nullptr;
  rc = kel183(ctx->tree, KEL_SLOT_TARGET, &slot);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1 || slot == nullptr) return DSUP_TRACE(1);
  int32_t *map = nullptr, classes = 0;
  rc = kel507(static_cast<KelClassTarget *>(slot), &classes, nullptr, nullptr, nullptr, &map);
  if (rc < 0) return DSUP_TRACE(rc);
  if (map == nullptr) return DSUP_RAISE(388);
  *sign = 1;
  for (int32_t f = 0; f < nd; ++f) {
    const char *text = nullptr;
    int32_t length = 0;
    rc = kel612(decisions, f, &text, &length);
    if (rc < 0) return DSUP_TRACE(rc);
    double k = -1;
    rc = rc == 0 ? kel613(target, text, length, &k) : 1;
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 1) {
      *sign = -1;
      return 0;
    }
    if (k >= classes) return DSUP_RAISE(392);
    map[static_cast<int32_t>(k)] = f;
  }
  return 0;
}

int kel430(KelContext *ctx) {
  if (ctx->model_flags & kIntervalTarget) return 0;
  void *slot = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &slot);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1 || slot == nullptr) return 1;
  void *object = nullptr;
  if ((rc = target_object(ctx, &object)) != 0) return DSUP_TRACE(rc);
  auto *ct = static_cast<KelClassTarget *>(object);
  uint32_t flags = 0;
  if ((rc = kel501(ct, &flags)) != 0) return DSUP_TRACE(rc);
  if (flags & KEL_CLAT_TPROP_VALID) return 0;
  int32_t n = 0;
  double *priors = nullptr;
  rc = kel476(ct, &n, &priors, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  KelLevelTable *table = nullptr;
  rc = kel_vstore_role_table(ctx, kRoleTarget, nullptr, &table);
  if (rc < 0) return rc;
  int32_t usable = 0;
  if (table != nullptr && (rc = kel608(table, &usable)) < 0) return DSUP_TRACE(rc);
  if (usable) {
    for (int32_t f = 0; f < n; ++f) {
      double w = 0;
      if ((rc = kel606(table, f, nullptr, &w)) != 0) return DSUP_TRACE(rc);
      priors[f] = w;
    }
  } else {
    // 1: the root holds no counts yet (a tree still to be read in); an answer, not an error.
    rc = priors_from_root(ctx, n, priors);
    if (rc == 1) return 1;
    if (rc != 0) return DSUP_TRACE(rc);
  }
  rc = kel475(ct);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

int kel431(KelContext *ctx) {
  if (ctx->model_flags & kMatrixFilled) return 0;
  DecisionMatrix *m = ctx->decision_matrix;
  if (m == nullptr) return DSUP_RAISE(388);
  void *object = nullptr;
  int rc = target_object(ctx, &object);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) return DSUP_RAISE(388);
  zdecfre(m);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  const int32_t D = g->decision_alternatives;
  m->ndec = D;
  KelLevelTable *decisions = nullptr;
  rc = kel_vstore_role_table(ctx, kRoleDecision, nullptr, &decisions);
  if (rc < 0) return rc;
  if (rc == 1) return DSUP_RAISE(388);
  int32_t width = 0;
  if ((rc = kel619(decisions, nullptr, nullptr, nullptr, &width)) != 0) return DSUP_TRACE(rc);
  m->label_width = width;

  const bool interval = ctx->model_flags & kOwnInterval;
  KelIntervalTarget *it = nullptr;
  KelClassTarget *ct = nullptr;
  if (interval) {
    it = static_cast<KelIntervalTarget *>(object);
    m->npredvar = 1;
    m->npostvar = m->nlevel = 0;
    if ((rc = check_knots(it, D, &m->nknot)) != 0) return rc;
  } else {
    ct = static_cast<KelClassTarget *>(object);
    int32_t n = 0;
    if ((rc = kel505(ct, &n, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    m->nlevel = m->npostvar = n;
    m->npredvar = 0;
    m->nknot = 0;
  }
  m->ncost = (g->flag_word3 & kDecisionCosts) ? D : 0;

  const int status = zdecalo(m);
  if (status < 0) return DSUP_TRACE(status);
  if (status != 0) {
    log_counts(m);
    xpmlog(600, 416);
    if (status == 116 || status == 1016) {
      xmemmsg(xmemdef());
      return 374;
    }
    return status == 3000 ? 166 : 318;
  }
  // An allocation that answers success without the arrays the counts call for is a failure of
  // the allocation: nothing is written through a null array.
  const bool arrays = m->matrix != nullptr && (width < 1 || D < 1 || m->labels != nullptr) &&
                      (interval ? m->knot != nullptr : m->levels != nullptr);
  if (!arrays) {
    xpslog("ERROR: ZDECALO() RETURNS DECMAT==NULL.");
    log_counts(m);
    return 318;
  }

  if (m->ncost == 0) {
    m->usecost = 0, m->nocost = 1, m->revenue = 0;
  } else {
    m->usecost = 1, m->nocost = 0, m->revenue = 1;
    if (g->flag_word1 & kProfitLossBits) g->flag_word1 = (g->flag_word1 & ~KEL_F1_DECISION_BITS) | kCostDecisionBits;
  }
  if (g->flag_word3 & kMinimised) {
    m->maximize = 0;
    if (m->usecost == 1) return DSUP_RAISE(420);
  } else {
    m->maximize = 1;
  }
  m->tol = m->eps = kTolerance;
  if (interval) m->chosen_cost = dsup_missing();
  if ((g->flag_word3 & kDecisionCosts) && m->cost_spec == nullptr) {
    if ((rc = build_cost_list(ctx, g, D, &m->cost_spec)) != 0) return rc;
  }
  if (width > 0 && (rc = level_texts(decisions, D, width, m->labels)) != 0) return rc;

  if (interval) {
    for (int32_t i = 0; i < D; ++i) {
      int32_t count = 0;
      double *points = nullptr, *values = nullptr;
      if ((rc = kel366(it, i, &count, &points, &values, nullptr)) != 0) return DSUP_TRACE(rc);
      if (i == 0) std::memcpy(m->knot, points, 8 * static_cast<size_t>(count));
      for (int32_t j = 0; j < count; ++j) m->matrix[static_cast<int64_t>(j) * D + i] = values[j];
    }
    if ((rc = kel368(it, m)) != 0) return DSUP_TRACE(rc);
    scale_tolerance(m, static_cast<int64_t>(m->nknot) * D);
    ctx->model_flags |= kMatrixFilled;
    return 0;
  }
  if ((rc = class_values(ctx, ct, m)) != 0) return rc;
  KelLevelTable *own = nullptr;
  rc = kel_vstore_role_table(ctx, kRoleOwnTarget, nullptr, &own);
  if (rc < 0) return rc;
  if (rc == 1) return DSUP_RAISE(388);
  if ((rc = level_texts(own, m->nlevel, kTextWidth, m->levels)) != 0) return rc;
  m->level_width = kTextWidth;
  scale_tolerance(m, static_cast<int64_t>(m->nlevel) * D);
  ctx->model_flags |= kMatrixFilled;
  return 0;
}
