// The DECISION statement: the decision table is read into the run's decision matrix by the decision
// library; the target's levels and the decision variable are made to agree with it; cost variables
// and constant costs are registered; the decision values go to the target descriptor; priors named
// by PRIORVAR are applied.  Without a DECISION statement the PRIORS statement is applied.
// In: a context whose PROC options and variables are in place.  Out: 0, or the stops 425 (the
// statement was refused) and 426 (the table could not be read), or an error.
#define DSUP_MODULE "kelgrm"
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "dsup/vekds.h"
#include "dsup/vekparse.h"
#include "kel/assess/zdec.h"
#include "kel/frame/kelgrm.h"
#include "kel/frame/kelinit.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregt.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int kFlagEqual = 20;
constexpr int kFlagProportional = 21;
constexpr int kSlotProbabilities = 53;
constexpr int kStopRefused = 425;
constexpr int kStopUnread = 426;
constexpr int32_t kTextWidth = 32;
constexpr int32_t kDefaultRawWidth = 12;
constexpr int32_t kCostNameBytes = 2 + 32;
constexpr uint64_t kModelDecisions = 0x1;
constexpr uint64_t kIntervalTarget = 0x1000;
constexpr uint32_t kRunTargetTableMade = 0x20;
constexpr uint32_t kF1Loss = 0x100;
constexpr uint32_t kF1Values = 0x400;
constexpr uint32_t kF1Costs = 0x800;

VekStmtRecord *decision_record(VekStmtRecord *proc) {
  for (VekStmtRecord *r = proc; r != nullptr; r = r->next)
    if (r->statement == KEL_STMT_DECISION) return r;
  return nullptr;
}

bool priors_given(const VekStmtRecord *proc) {
  if (vek_flag(proc, kFlagEqual) || vek_flag(proc, kFlagProportional)) return true;
  if (kSlotProbabilities >= proc->slot_count) return false;
  const VekSlot *s = vek_slot(proc, kSlotProbabilities);
  return s->kind == VEK_SLOT_NUMLIST && s->value.count > 0;
}

int host_status(int status) {
  if (status < 0) return DSUP_HOSTFAIL(status);
  if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  return 0;
}

// The decision table's member name and label (the name again when the label is blank).
int record_table_name(KelContext *ctx, VekDataSet *table) {
  unsigned char member[2 + 32] = {};
  unsigned char label[2 + 256] = {};
  int rc = host_status(xoinfo(table, VEK_INFO_MEMBER, member));
  if (rc != 0) return rc;
  if ((rc = host_status(xoinfo(table, VEK_INFO_LABEL, label))) != 0) return rc;
  std::memcpy(&ctx->decision_table_name.length, member, 2);
  std::memcpy(ctx->decision_table_name.text, member + 2, 32);
  int16_t n = 0;
  std::memcpy(&n, label, 2);
  bool blank = true;
  for (int16_t i = 0; i < n && blank; ++i) blank = label[2 + i] == ' ';
  if (blank) {
    ctx->decision_table_label.length = ctx->decision_table_name.length;
    std::memset(ctx->decision_table_label.text, ' ', sizeof ctx->decision_table_label.text);
    std::memcpy(ctx->decision_table_label.text, ctx->decision_table_name.text, 32);
  } else {
    ctx->decision_table_label.length = n;
    std::memcpy(ctx->decision_table_label.text, label + 2, 256);
  }
  return 0;
}

// The target among the decision table's variables; its number becomes the matrix's target list.
int find_target(KelContext *ctx, DecisionMatrix *m, int32_t *target, int *varnum) {
  int rc = kel653(ctx->variable_set, 2, target);
  if (rc != 0) return DSUP_TRACE(rc);
  char name[33];
  int32_t length = 0;
  if ((rc = kel663(ctx->variable_set, *target, 32, &length, name, 0, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  const int status = xvfind(m->decdata, name, length, varnum);
  if (status == VEK_DS_VAR_NOT_FOUND) return DSUP_RAISE(423);
  if ((rc = host_status(status)) != 0) return rc;
  m->targetvar1 = *varnum;
  m->targetvar = &m->targetvar1;
  return 0;
}

// A class target with levels already: their formatted and raw texts become the target values.
int target_values(KelContext *ctx, DecisionMatrix *m, int32_t target, int varnum) {
  void *block = nullptr;
  int rc = kel647(ctx->variable_set, target, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  if (block == nullptr) {
    int64_t rows = 0;
    if ((rc = host_status(xoinfo(m->decdata, VEK_INFO_ROWS, &rows))) != 0) return rc;
    if (rows > INT32_MAX) return DSUP_RAISE(426);
    if (rows < 0) return DSUP_RAISE(427);
    m->nlevel = static_cast<int32_t>(rows);
    m->level_width = kTextWidth;
    return 0;
  }
  auto *table = static_cast<KelLevelTable *>(block);
  int32_t n = 0;
  if ((rc = kel619(table, &n, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  if (n < 1) return DSUP_RAISE(388);
  VekVarAttr attr{};
  if ((rc = host_status(xvname(m->decdata, varnum, &attr))) != 0) return rc;
  const int32_t width = attr.format_width > 0 ? attr.format_width : kDefaultRawWidth;
  const int64_t raw_row = (static_cast<int64_t>(width) + 7) / 8 * 8;
  const int64_t bytes = static_cast<int64_t>(n) * (kTextWidth + raw_row);
  auto *texts = static_cast<char *>(dsup_alloc(bytes));
  if (texts == nullptr) return DSUP_NOMEM(bytes);
  char *formatted = texts;
  char *raw = texts + static_cast<int64_t>(n) * kTextWidth;
  std::memset(texts, ' ', static_cast<size_t>(bytes));
  for (int32_t j = 0; j < n; ++j) {
    const char *text = nullptr;
    int32_t length = 0;
    if ((rc = kel610(table, static_cast<double>(j), &text, &length)) != 0) return DSUP_TRACE(rc);
    std::memcpy(formatted + static_cast<int64_t>(j) * kTextWidth, text, static_cast<size_t>(std::min(length, kTextWidth)));
    if ((rc = kel612(table, static_cast<double>(j), &text, &length)) != 0) return DSUP_TRACE(rc);
    std::memcpy(raw + j * raw_row, text, static_cast<size_t>(std::min<int64_t>(length, width)));
  }
  m->levels = formatted;
  m->level_values = raw;
  m->fmt_width = width;
  m->nlevel = n;
  m->level_width = kTextWidth;
  return 0;
}

// The cost items: a variable of the training table is declared as the cost of its decision, a
// constant is stored as it.  The list holds the item count, a flag byte per item, the packed names
// of the variable items and the constants of the others.
int register_costs(KelContext *ctx, const DecisionMatrix *m) {
  const auto *list = static_cast<const unsigned char *>(m->cost_spec);
  int32_t n = 0;
  std::memcpy(&n, list, 4);
  if (n != m->ndec) return DSUP_RAISE(388);
  int rc = kel733(ctx, n);
  if (rc != 0) return DSUP_TRACE(rc);
  const unsigned char *flags = list + 4;
  int32_t variables = 0;
  for (int32_t i = 0; i < n; ++i) variables += flags[i] == 1;
  const unsigned char *entry = flags + n;
  const unsigned char *constant = entry + static_cast<int64_t>(kCostNameBytes) * variables;
  for (int32_t i = 0; i < n; ++i) {
    if (flags[i] != 1) {
      double value = 0;
      std::memcpy(&value, constant, 8);
      constant += 8;
      if ((rc = kel708(ctx, i, 0, nullptr, value)) != 0) return DSUP_TRACE(rc);
      continue;
    }
    int16_t length = 0;
    std::memcpy(&length, entry, 2);
    const char *name = reinterpret_cast<const char *>(entry + 2);
    entry += kCostNameBytes;
    if (ctx->data_table == nullptr) return DSUP_RAISE(422);
    int varnum = 0;
    const int status = xvfind(ctx->data_table, name, length, &varnum);
    if (status == VEK_DS_VAR_NOT_FOUND) return DSUP_RAISE(422);
    if ((rc = host_status(status)) != 0) return rc;
    VekVarAttr attr{};
    if ((rc = host_status(xvname(ctx->data_table, varnum, &attr))) != 0) return rc;
    int32_t position = 0;
    rc = kel709(ctx, attr.name_length, attr.name, i, 0, nullptr, &position);
    if (rc != 0) return DSUP_TRACE(rc);
    if (attr.label_length > 0 && (rc = kel680(ctx->variable_set, position, attr.label_length, attr.label)) < 0)
      return DSUP_TRACE(rc);
  }
  return 0;
}

// The decision values into the target descriptor of slot -3.
int hand_over(KelContext *ctx, DecisionMatrix *m, bool interval) {
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || cap == nullptr) return DSUP_RAISE(390);
  if (interval) {
    auto *it = static_cast<KelIntervalTarget *>(cap);
    for (int32_t i = 0; i < m->ndec; ++i)
      for (int64_t j = 0; j < m->nknot; ++j)
        if ((rc = kel361(it, i, m->knot[j], m->matrix[static_cast<int64_t>(j) * m->ndec + i])) != 0)
          return DSUP_TRACE(rc);
    if ((rc = kel362(it)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel368(it, m)) != 0) return DSUP_TRACE(rc);
    return 0;
  }
  auto *ct = static_cast<KelClassTarget *>(cap);
  // The matrix of a new descriptor holds no values yet (answer 1): its address is what is needed.
  double *matrix = nullptr;
  if ((rc = kel504(ct, &matrix)) < 0) return DSUP_TRACE(rc);
  if (matrix == nullptr) return DSUP_RAISE(390);
  for (int32_t i = 0; i < m->ndec; ++i)
    for (int32_t j = 0; j < m->nlevel; ++j)
      matrix[static_cast<int64_t>(i) * m->nlevel + j] = m->matrix[static_cast<int64_t>(j) * m->ndec + i];
  if ((rc = kel514(ct)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// Priors from the PRIORVAR column, made proportions; priors that sum to almost nothing give
// too_small (a negative code is raised as an error, a positive one is a status).
int table_priors(KelContext *ctx, const DecisionMatrix *m, int32_t too_small) {
  int rc = kel706(ctx, KEL_CLAT_MODE_EXPLICIT, m->nlevel);
  if (rc != 0) return DSUP_TRACE(rc);
  void *cap = nullptr;
  rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || cap == nullptr) return DSUP_RAISE(390);
  auto *ct = static_cast<KelClassTarget *>(cap);
  int32_t classes = 0;
  double *priors = nullptr;
  if ((rc = kel506(ct, &classes, &priors, nullptr, nullptr, nullptr, nullptr)) < 0) return DSUP_TRACE(rc);
  if (classes != m->nlevel) return DSUP_RAISE(352);
  double sum = 0;
  for (int32_t j = 0; j < classes; ++j) sum += priors[j] = m->prior[j];
  if (sum < 1e-06) return too_small < 0 ? DSUP_RAISE(-too_small) : too_small;
  for (int32_t j = 0; j < classes; ++j) priors[j] /= sum;
  if ((rc = kel515(ct, KEL_CLAT_MODE_EXPLICIT)) != 0) return DSUP_TRACE(rc);
  return 0;
}

}  // namespace

int kel012(KelContext *ctx) {
  if (ctx == nullptr) return DSUP_RAISE(391);
  VekStmtRecord *proc = kel_grm_proc_record();
  VekStmtRecord *decision = proc != nullptr ? decision_record(proc) : nullptr;
  if (decision == nullptr) {
    const int rc = kel_grm_priors(ctx);
    return rc == 0 ? 0 : DSUP_TRACE(rc);
  }
  if (priors_given(proc)) return DSUP_RAISE(176);
  return kel_grm_decision(ctx, decision, -166);
}

int kel_grm_decision(KelContext *ctx, VekStmtRecord *decision, int32_t too_small) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  DecisionMatrix *m = ctx->decision_matrix;
  if (m == nullptr) return DSUP_RAISE(391);
  const bool interval = (ctx->model_flags & kIntervalTarget) != 0;

  rc = zdecpar(m, interval ? 0 : 1, decision, v_global_gcb_anchor->proc_pool);
  // A refusal of the library is its own message and a stop; a service that is not there is an error.
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc > 0) return kStopRefused;
  if ((rc = record_table_name(ctx, m->decdata)) != 0) return rc;
  int32_t target = -1;
  int varnum = 0;
  if ((rc = find_target(ctx, m, &target, &varnum)) != 0) return rc;
  if (interval) m->npredvar = 1;
  else if ((rc = target_values(ctx, m, target, varnum)) != 0) return rc;
  else m->npostvar = m->nlevel;

  rc = zdecrea(m);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc > 0) return kStopUnread;

  g->flag_word1 &= ~static_cast<uint32_t>(KEL_F1_DECISION_BITS);
  if (m->ndec > 0) g->flag_word1 |= m->maximize == 0 ? kF1Loss : m->cost_spec != nullptr ? kF1Costs : kF1Values;

  if (interval) {
    rc = kel748(ctx, m->ndec, static_cast<int32_t>(m->ndec * m->nknot));
  } else {
    if ((rc = kel_grm_utility_vchr(ctx, target, m->nlevel, m->level_width, m->levels)) != 0) return DSUP_TRACE(rc);
    ctx->run_flags &= ~kRunTargetTableMade;
    rc = kel748(ctx, m->ndec, m->nlevel);
  }
  if (rc != 0) return DSUP_TRACE(rc);

  int32_t position = -1;
  if (m->ndec > 0) {
    if ((rc = kel756(ctx, 1, -1, 0, m->ndec, m->label_width, &position)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel653(ctx->variable_set, 1, &position)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel_grm_utility_vchr(ctx, position, m->ndec, m->label_width, m->labels)) != 0) return DSUP_TRACE(rc);
    ctx->run_flags &= ~static_cast<uint32_t>(KEL_RUN_DECISIONS);
  } else {
    if ((rc = kel757(ctx, &position)) != 0) return DSUP_TRACE(rc);
    ctx->run_flags |= KEL_RUN_DECISIONS;
  }
  if (m->cost_spec != nullptr && (rc = register_costs(ctx, m)) != 0) return rc;
  if (m->ndec > 0 && (rc = hand_over(ctx, m, interval)) != 0) return rc;
  if (m->priorvar != nullptr && !interval && (rc = table_priors(ctx, m, too_small)) != 0) return rc;
  ctx->model_flags |= kModelDecisions;
  return 0;
}
