// The DECISION group (-2), and the TREATMENT (-13) and TREATMENT COEFF (-12) groups of a model
// with a treatment variable.
#define DSUP_MODULE "kelsaved"
#include <cmath>

#include "kel/store/kelsavei.h"
#include "kel/store/kelstore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltret.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvset_int.h"

namespace {

constexpr int32_t kRoleDecision = 1, kRoleTreatment = 9;

// The level table of the variable of a role: 1 when no variable holds the role.
int role_levels(KelVariableSet *set, int32_t role, int32_t *v, KelLevelTable **table) {
  *table = nullptr;
  int rc = kel653(set, role, v);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : 1;
  void *block = nullptr;
  rc = kel647(set, *v, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  *table = static_cast<KelLevelTable *>(block);
  return 0;
}

// The level rows of levels 0 .. n-1 of a table, the first row of level i with X = i + 1.
int level_rows(KelModelWriter *w, double id, KelLevelTable *table, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    w->id = id;
    w->x = i + 1;
    int rc = kel928(w, table, i);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

int count_and_mean(KelLevelTable *table, int32_t *n, double *mean) {
  *n = 0;
  *mean = 16;
  if (table == nullptr) return 0;
  int rc = kel619(table, n, nullptr, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  return kel_save_mean_length(table, mean);
}

}  // namespace

int kel_save_mean_length(KelLevelTable *table, double *mean) {
  double average = 0;
  int rc = kel904(table, &average);
  if (rc < 0) return DSUP_TRACE(rc);
  *mean = rc == 1 ? 16 : std::floor(average + 0.5);
  return 0;
}

int kel_save_user_decisions(KelContext *ctx) {
  // The run flag marks the built-in default decisions: set at the start of a run and whenever no
  // decision data is given, cleared by a DECISION statement with decisions of its own.  The
  // decisions are the levels of the decision variable, the pseudo variable of role 1 in either
  // case, so the variable itself does not tell them apart.
  if ((ctx->run_flags & KEL_RUN_DECISIONS) || ctx->variable_set == nullptr) return 1;
  int32_t v = -1;
  int rc = kel653(ctx->variable_set, kRoleDecision, &v);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : 1;
  return kelvset_detail::valid_var(ctx->variable_set, v) ? 0 : 1;
}

int kel932(KelModelWriter *writer, KelVariableSet *set, const KelName32 *name, const KelName256 *label) {
  KelModelWriter *w = kel_save_get_ptr(writer);
  if (w == nullptr) return DSUP_RAISE(323);
  int32_t v = -1, n = 0;
  KelLevelTable *table = nullptr;
  int rc = role_levels(set, kRoleDecision, &v, &table);
  if (rc < 0) return rc;
  double mean = 16;
  if ((rc = count_and_mean(table, &n, &mean)) != 0) return rc;
  const double missing = dsup_missing();
  if ((rc = kel_save_row(w, -2, n, mean, "DECISION")) != 0) return DSUP_TRACE(rc);
  const int32_t name_length = name != nullptr && name->length > 0 ? name->length : 0;
  const int32_t label_length = label != nullptr && label->length > 0 ? label->length : 0;
  if ((rc = kel_save_text(w, -2, missing, name_length > 32 ? 32 : name_length, name != nullptr ? name->text : "")) != 0 ||
      (rc = kel_save_text(w, -2, missing, label_length > 256 ? 256 : label_length,
                          label != nullptr ? label->text : "")) != 0)
    return rc;
  if (n > 0 && (rc = level_rows(w, -2, table, n)) != 0) return rc;
  return DSUP_TRACE(kel_save_end(w));
}

int kel955(KelModelWriter *writer, KelVariableSet *set) {
  int32_t v = -1;
  KelLevelTable *table = nullptr;
  int rc = role_levels(set, kRoleTreatment, &v, &table);
  if (rc != 0) return rc == 1 ? 0 : rc;
  KelModelWriter *w = kel_save_get_ptr(writer);
  if (w == nullptr) return DSUP_RAISE(323);
  int32_t n = 0;
  double mean = 16;
  if ((rc = count_and_mean(table, &n, &mean)) != 0) return rc;
  if ((rc = kel_save_row(w, -13, n, mean, "TREATMENT")) != 0) return DSUP_TRACE(rc);
  if (n > 0 && (rc = level_rows(w, -13, table, n)) != 0) return rc;
  return DSUP_TRACE(kel_save_end(w));
}

int kel956(KelModelWriter *writer, KelTree *tree) {
  void *block = nullptr;
  int rc = kel_save_slot(tree, -7, &block);
  if (rc != 0) return rc == 1 ? 0 : rc;
  KelModelWriter *w = kel_save_get_ptr(writer);
  if (w == nullptr) return DSUP_RAISE(342);
  auto *matrix = static_cast<KelTret *>(block);
  int64_t count = 0;
  double *values = nullptr;
  int32_t T = 0, D = 0, K = 0, event = 0;
  if ((rc = kel573(matrix, &T, &D, &K, &event)) != 0 || (rc = kel572(matrix, &count, &values)) != 0)
    return DSUP_TRACE(rc);
  const char *label = "TREATMENT COEFF";
  if ((rc = kel_save_row(w, -12, static_cast<double>(count), K, label)) != 0) return DSUP_TRACE(rc);
  for (int64_t j = 0; j < count; j += 2)
    if ((rc = kel_save_row(w, -12, values[j], j + 1 < count ? values[j + 1] : dsup_missing(), label)) != 0)
      return DSUP_TRACE(rc);
  return DSUP_TRACE(kel_save_end(w));
}
