// The statements of the grouping models' inputs: PLOTXY$ writes the plot data of one input (its
// bins with the target's counts or sums, computed in a data pass) as a data set; UNIVARIATE and
// MULTIVARIATE (after FITGROUP) add inputs to the list of the next grouping training and mark each
// with its group method.
#define DSUP_MODULE "sylgrm"
#include <climits>
#include <cstring>

#include "dsup/vekds.h"
#include "kel/frame/kelinit.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"
#include "syl/front/sylscore.h"
#include "syl/tasks/syltnxy.h"

namespace {

enum : int { S_BINS = 2, S_OUT = 3, S_VAR = 4 };
constexpr int32_t kRoleSplitModel = 15, kRoleSplit = 16;  // the inputs of the model

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

bool grouping_kind(int32_t kind) { return kind == KEL_KIND_GROUPING_FOREST || kind == KEL_KIND_WOE_GROUPING; }

}  // namespace

int syl_var_position(KelContext *ctx, const char *name, int32_t length, bool inputs_only, int32_t *position) {
  *position = -1;
  const char *spelled = name;
  int32_t spelled_length = length;
  int rc = 0;
  VekVarAttr attr{};
  if (ctx->data_table != nullptr) {
    int number = 0;
    const int found = xvfind(ctx->data_table, name, length, &number);
    if (found == VEK_DS_VAR_NOT_FOUND) return dsup_named(DSUP_STATUS(207), "%.*s", length, name);
    if (DSUP_HOST_FAILED(found, &rc)) return rc;
    if (DSUP_HOST_FAILED(xvname(ctx->data_table, number, &attr), &rc)) return rc;
    spelled = attr.name;
    spelled_length = attr.name_length;
  }
  rc = ctx->variable_set != nullptr ? kel651(ctx->variable_set, spelled_length, spelled, position) : 1;
  if (rc < 0) return traced(rc);
  if (rc != 0) return dsup_named(DSUP_STATUS(207), "%.*s", length, name);
  if (!inputs_only) return 0;
  int32_t role = 0;
  if ((rc = kel667(ctx->variable_set, *position, &role)) != 0) return traced(rc);
  if (role != kRoleSplitModel && role != kRoleSplit) return dsup_named(DSUP_STATUS(207), "%.*s", length, name);
  return 0;
}

int syl_stmt_plot_xy(KelContext *ctx, VekStmtRecord *r) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!grouping_kind(g->model_kind)) {
    syl_note_statement(r);
    return 0;
  }
  VekDataSet **out = syl_grm_slot_table(r, S_OUT);
  if (out == nullptr || !syl_given(r, S_VAR)) return DSUP_RAISE(166);
  const VekSlot *var = vek_slot(r, S_VAR);
  int32_t position = 0;
  if ((rc = syl_var_position(ctx, static_cast<const char *>(var->ptr), var->value.length, true, &position)) != 0) {
    syl_grm_drop_slot(r, S_OUT);
    return rc;
  }
  if (syl_given(r, S_BINS)) g->plot_word = static_cast<int32_t>(syl_number(r, S_BINS));
  int32_t list[1] = {position};
  rc = syl_plot_inputs(ctx, 1, list, -1);
  if (rc == 0) rc = traced(syl729(ctx, *out, position));
  else if (rc == 1) rc = dsup_named(DSUP_STATUS(207), "%.*s", var->value.length, static_cast<const char *>(var->ptr));
  else rc = traced(rc);
  // The table is complete or not kept; either way the parser finds its slot empty.
  if (rc != 0) {
    syl_grm_drop_slot(r, S_OUT);
    return rc;
  }
  return syl_grm_close_slot(r, S_OUT, true);
}

int syl_stmt_var_group_method(KelContext *ctx, VekStmtRecord *r, int32_t slot, int32_t method) {
  if (!syl_given(r, slot)) return 0;
  const VekSlot *s = vek_slot(r, slot);
  const int32_t added = s->kind == VEK_SLOT_NAMELIST ? s->value.count : 0;
  if (added <= 0) return 0;
  SylRunExtension *x = nullptr;
  int rc = syl626(ctx, &x);
  if (rc != 0) return traced(rc);
  // The new entries go after the last entry in use, in a list enlarged to hold them.
  int32_t used = 0;
  for (int32_t i = 0; x->grouping_list != nullptr && i < x->grouping_list_count; ++i)
    if (x->grouping_list[i] > 0) used = i + 1;
  const int32_t capacity = used + added;
  const int64_t bytes = (4 * static_cast<int64_t>(capacity) + 7) / 8 * 8;
  auto *list = static_cast<int32_t *>(dsup_alloc(bytes));
  if (list == nullptr) return DSUP_NOMEM(bytes);
  if (used > 0) std::memcpy(list, x->grouping_list, 4 * static_cast<size_t>(used));
  if (x->grouping_list != nullptr) dsup_free(x->grouping_list);
  x->grouping_list = list;
  x->grouping_list_count = capacity;
  for (int32_t i = used; i < capacity; ++i) list[i] = INT32_MIN;
  for (int32_t k = 0; k < added; ++k) {
    const char *name = nullptr;
    int length = 0;
    if (zgetnmr(s->ptr, k, &name, &length) != 0 || name == nullptr) return DSUP_RAISE(388);
    int32_t position = 0;
    if ((rc = syl_var_position(ctx, name, length, false, &position)) != 0) return rc;
    if ((rc = kelv57(ctx->variable_set, position, method)) != 0) return traced(rc);
    list[used + k] = position;
  }
  int32_t kept = 0;
  if ((rc = kel39a(ctx, capacity, list, &kept)) != 0) return traced(rc);
  for (int32_t i = kept; i < capacity; ++i) list[i] = INT32_MIN;
  return 0;
}
