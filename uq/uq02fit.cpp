// Library 02's fit statistics: the training and validation statistics as a list, a validation
// pass over a named table, and the interval that the tree's assessment values can lie in.  Also
// the small list builders that the result lists of the library share.
#define DSUP_MODULE "keluq02"
#include "uq/uq02.h"

#include <cstring>

#include "dsup/vekds.h"
#include "kel/assess/kelfit.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/kel.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {
constexpr uint32_t kIntervalTarget = 0x1000;     // model_flags
constexpr uint32_t kDecisionsMade = 0x4;         // flag word 3: the decision alternatives are set
constexpr uint32_t kConstantCosts = 0x1000;      // flag word 3
constexpr uint32_t kCostVariables = 0x2000;      // flag word 3
constexpr double kLargest = 1.7976931348623157e308;
constexpr int kFitKindTrain = 4, kFitKindValid = 5;  // any other kind (2) is the test role
}  // namespace

int kel02_fetch(UqCall *call, UqInstance *inst, int minimum, int maximum, int *count, UqArgDescriptor *desc,
                KelContext **ctx, int line) {
  *ctx = nullptr;
  int rc = uq_fetch(call, inst, minimum, maximum, count, desc, DSUP_MODULE, line);
  if (rc == 0) rc = uq_context(inst, ctx, DSUP_MODULE, line);
  return rc;
}

int kel02_fetch_result_list(UqCall *call, UqInstance *inst, StringList **list, KelContext **ctx) {
  int rc = UQ_FETCH_LIST(call, inst, list, ctx);
  if (rc == 0) rc = UQ_CLEAR(call, *list);
  return rc;
}

int kel02_switch(int count, int needed, double value, char missing, int fallback) {
  if (count < needed || missing != 0) return fallback;
  return value != 0 ? 1 : 0;
}

int kel02_new_item(StringList *list, StringList **item) {
  *item = nullptr;
  if (slnewl(item, 0, 76) != 0 || *item == nullptr) return DSUP_RAISE(351);
  // The list belongs to the caller's list from here on, also when it is filled only in part.
  return UQ_HOST(slinsl(list, -1, nullptr, 0, *item));
}

int kel02_node_ids(StringList *list, int32_t *count, int32_t **ids) {
  *count = 0;
  *ids = nullptr;
  int n = 0;
  int rc = UQ_HOST(slgetnv(list, &n));
  if (rc != 0 || n <= 0) return rc;
  const int64_t bytes = 4 * static_cast<int64_t>(n);
  auto *out = static_cast<int32_t *>(dsup_alloc(bytes));
  if (out == nullptr) return DSUP_NOMEM(bytes);
  for (int i = 1; i <= n && rc == 0; ++i) {
    char type = 0;
    const char *name = nullptr;
    int namelen = 0;
    rc = UQ_HOST(slstrng(list, i, &type, &name, &namelen));
    if (rc == 0 && !uq_type_numeric(type)) rc = DSUP_RAISE(300);
    double v = 0;
    if (rc == 0) rc = UQ_HOST(slgnd(list, i, nullptr, 0, &v));
    if (rc == 0 && (wzmis(v) || !(v > 0 && v < 2147483647.0))) rc = DSUP_RAISE(292);
    if (rc == 0) out[i - 1] = static_cast<int32_t>(v);
  }
  if (rc != 0) {
    dsup_free(out);
    return rc;
  }
  *count = n;
  *ids = out;
  return 0;
}

int kel02_fit_append(KelFitStatAccumulator *fit, int32_t kind, StringList *list) {
  int32_t count = 0;
  int32_t *indices = nullptr;
  int rc = kind == kFitKindTrain   ? kel824(fit, &count, &indices)
           : kind == kFitKindValid ? kel826(fit, &count, &indices)
                                   : kel822(fit, &count, &indices);
  // Statistics of a role that were not computed give no items.
  if (rc == 1) return 0;
  if (rc != 0) return DSUP_TRACE(rc);
  const char *role = kind == kFitKindTrain ? "TRAIN" : kind == kFitKindValid ? "VALID" : "TEST";
  for (int32_t i = 0; i < count && rc == 0; ++i) {
    char name[32], label[256], format[20];
    double value = 0;
    if (kind == kFitKindTrain) rc = kel825(fit, indices[i], 32, name, 256, label, 20, format, &value);
    else if (kind == kFitKindValid) rc = kel827(fit, indices[i], 32, name, 256, label, 20, format, &value);
    else rc = kel823(fit, indices[i], 32, name, 256, label, 20, format, &value);
    if (rc != 0) return DSUP_TRACE(rc);
    StringList *item = nullptr;
    rc = kel02_new_item(list, &item);
    if (rc == 0) rc = kel02_put_text(item, "NAME", name, wzstrip(name, 32));
    if (rc == 0) rc = kel02_put_text(item, "LABEL", label, wzstrip(label, 256));
    if (rc == 0) rc = kel02_put_text(item, "FORMAT", format, wzstrip(format, 20));
    if (rc == 0) rc = kel02_put_number(item, "VALUE", value);
    if (rc == 0) rc = kel02_put_text(item, "DSROLE", role, static_cast<int32_t>(std::strlen(role)));
  }
  return rc;
}

int kel02_FIT_(UqCall *call, UqInstance *inst) {
  StringList *list = nullptr;
  KelContext *ctx = nullptr;
  int rc = kel02_fetch_result_list(call, inst, &list, &ctx);
  if (rc == 0) rc = DSUP_TRACE(kel738(ctx));
  if (rc == 0) rc = DSUP_TRACE(kel821(ctx));
  if (rc == 0) rc = kel02_fit_append(ctx->fit_stats, kFitKindTrain, list);
  if (rc == 0) rc = kel02_fit_append(ctx->fit_stats, kFitKindValid, list);
  return uq_end(call, rc);
}

int kel02_VALIDATE_VEKDS_(UqCall *call, UqInstance *inst) {
  const char *name = nullptr;
  int32_t length = 0;
  UqArgDescriptor desc[3] = {uq_out(), uq_char(&name, &length), uq_out()};
  int count = 0;
  KelContext *ctx = nullptr;
  int rc = KEL02_FETCH(call, inst, 2, 3, &count, desc, &ctx);
  if (rc == 0 && length == 0) rc = DSUP_RAISE(343);
  // A validation table that an earlier step left is closed first, not dropped open.
  if (rc == 0) rc = DSUP_TRACE(kel_close_table(&ctx->validation_table, false));
  if (rc == 0) {
    ctx->validation_get_list = nullptr;
    rc = DSUP_TRACE(kel02_xoopen(name, length, UQ_OPEN_TRAINING, UQ_OPEN_REQUEST_WORD, &ctx->validation_table));
  }
  if (rc == 0) rc = DSUP_TRACE(kel081(ctx, 1));
  // The pass closes the table; it is closed here on every other path, so none stays open.
  if (ctx != nullptr && ctx->validation_table != nullptr) {
    int closed = DSUP_TRACE(kel_close_table(&ctx->validation_table, false));
    ctx->validation_get_list = nullptr;
    if (rc == 0) rc = closed;
  }
  if (rc == 0 && count >= 3) {
    KelTrov *v = nullptr;
    rc = DSUP_TRACE(kel198(ctx->tree, &v));
    if (rc == 0) rc = UQ_HOST(posretd(call, 4, v->leaf_count, 0));
  }
  return uq_end(call, rc);
}

namespace {

// Whether the parameter block holds decision alternatives: the user's, or the default ones (the
// target's levels, or "AVE" for an interval target) that loading the data or a saved model sets.
bool decisions(const KelTgen *g) { return (g->flag_word3 & kDecisionsMade) != 0; }

// The range of the assessment values of a class target: from the decision matrix (less the cost
// bounds of each decision), or [0, (k - 1) / k] without one.
int class_range(KelContext *ctx, const KelTgen *g, bool use_cost, const double *lo, const double *hi, int32_t n_cost,
                double *lower, double *upper) {
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap);
  if (rc != 0) return rc == 1 ? DSUP_RAISE(316) : DSUP_TRACE(rc);
  auto *ct = static_cast<KelClassTarget *>(cap);
  int32_t k = 0, decisions = 0;
  if ((rc = kel505(ct, &k, &decisions, nullptr)) != 0) return DSUP_TRACE(rc);
  double *matrix = nullptr;
  rc = kel504(ct, &matrix);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) {
    if (k < 1) return DSUP_RAISE(388);
    *lower = 0;
    *upper = static_cast<double>(k - 1) / k;
    return 0;
  }
  // A matrix without decisions has no range: the interval would be the inverted sentinels.
  if (decisions <= 0 || k < 1) return DSUP_RAISE(388);
  const bool constant = (g->flag_word3 & kConstantCosts) != 0 && g->constant_costs != nullptr;
  auto cost = [&](int32_t d) { return constant && d < g->constant_cost_count ? g->constant_costs[d] : dsup_missing(); };
  double low = kLargest, high = -kLargest;
  for (int32_t d = 0; d < decisions; ++d) {
    const double *row = matrix + static_cast<int64_t>(d) * k;
    double mn = row[0], mx = row[0];
    for (int32_t j = 1; j < k; ++j) {
      if (row[j] < mn) mn = row[j];
      if (row[j] > mx) mx = row[j];
    }
    const double c = cost(d);
    if (use_cost) {
      const double a = d < n_cost ? lo[d] : dsup_missing(), b = d < n_cost ? hi[d] : dsup_missing();
      if (!wzmis(a)) mn -= a;
      else if (!wzmis(c)) mn -= c;
      if (!wzmis(b)) mx -= b;
      else if (!wzmis(c)) mx -= c;
    } else if (!wzmis(c)) {
      mn -= c;
      mx -= c;
    }
    if (!wzmis(mn) && mn < low) low = mn;
    if (!wzmis(mx) && mx > high) high = mx;
  }
  *lower = low;
  *upper = high;
  return 0;
}

// An interval target: [0, the root's second moment of the target] with decisions, else [0, 0].
int interval_range(KelContext *ctx, const KelTgen *g, double *lower, double *upper) {
  *lower = 0;
  *upper = 0;
  if (!decisions(g)) return 0;
  KelTrov *v = nullptr;
  int rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  if (v->root_id <= 0) return DSUP_RAISE(316);
  void *node = nullptr;
  if ((rc = kel183(ctx->tree, v->root_id, &node)) != 0) return rc == 1 ? DSUP_RAISE(316) : DSUP_TRACE(rc);
  void *stats = nullptr;
  if ((rc = kel155(static_cast<KelNode *>(node), KEL_SUB_TARGET_STATS, 0, &stats)) != 0) return DSUP_TRACE(rc);
  double moment = 0;
  rc = kel339(static_cast<KelIntervalNodeStats *>(stats), nullptr, nullptr, &moment, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  *upper = moment;
  return 0;
}

}  // namespace

int kel02_GET_ASSESSMENT_RANGE_(UqCall *call, UqInstance *inst) {
  UqArgDescriptor desc[3] = {uq_out(), uq_out(), uq_out()};
  int count = 0;
  KelContext *ctx = nullptr;
  int rc = KEL02_FETCH(call, inst, 3, 3, &count, desc, &ctx);
  KelTgen *g = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel550(ctx->tgen, &g));
  double *lo = nullptr, *hi = nullptr;
  int32_t n = 0, found = 0;
  double min_lo = kLargest, max_hi = -kLargest;
  if (rc == 0 && (g->flag_word3 & kCostVariables)) {
    n = g->constant_cost_count;
    if (n <= 0 || g->cost_buffer == nullptr) rc = DSUP_RAISE(388);
    const int64_t bytes = 8 * static_cast<int64_t>(n);
    if (rc == 0) {
      lo = static_cast<double *>(dsup_alloc(bytes));
      hi = static_cast<double *>(dsup_alloc(bytes));
      if (lo == nullptr || hi == nullptr) rc = DSUP_NOMEM(bytes);
    }
    const auto *variables = static_cast<const int32_t *>(g->cost_buffer);
    for (int32_t d = 0; d < n && rc == 0; ++d) {
      lo[d] = hi[d] = dsup_missing();
      if (variables[d] < 1) continue;
      double a = dsup_missing(), b = dsup_missing();
      rc = DSUP_TRACE(kel658(ctx->variable_set, variables[d], &a, &b));
      if (rc != 0) break;
      if (!wzmis(a) && a < min_lo) {
        min_lo = a;
        ++found;
      }
      if (!wzmis(b) && b > max_hi) max_hi = b;
      lo[d] = a;
      hi[d] = b;
    }
  }
  double lower = 0, upper = 0;
  if (rc == 0) {
    const bool interval = (ctx->model_flags & kIntervalTarget) != 0;
    if (found > 0 && decisions(g)) {
      lower = min_lo;
      upper = max_hi;
    } else if (found > 0) {
      if (!interval) rc = class_range(ctx, g, true, lo, hi, n, &lower, &upper);
    } else if (interval) {
      rc = interval_range(ctx, g, &lower, &upper);
    } else {
      rc = class_range(ctx, g, false, nullptr, nullptr, 0, &lower, &upper);
    }
  }
  if (rc == 0) rc = UQ_HOST(posretd(call, 3, lower, 0));
  if (rc == 0) rc = UQ_HOST(posretd(call, 4, upper, 0));
  dsup_free(lo);
  dsup_free(hi);
  return uq_end(call, rc);
}
