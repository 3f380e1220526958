// The results phase of the batch procedure: once the model is final, everything the statements
// asked for in a fixed order (the sequence of the final model, CODE, SCORE and DESCRIBE, the output
// tables of the PROC statement, variable importance, the saved model, the sequence table and the
// org charts), then the release of the training data and of the grown model.  Also the pruning
// by the PRUNE statement on the import road.
#define DSUP_MODULE "kelmain"
#include <cstring>

#include "dsup/vekds.h"
#include "kel/assess/keleval.h"
#include "kel/assess/kelevalo.h"
#include "kel/assess/kelvrnk.h"
#include "kel/code/kelcode.h"
#include "kel/frame/kelgrm.h"
#include "kel/frame/kelresult.h"
#include "kel/rules/kelnlib.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"


namespace {

// Slots of the PROC record.
enum : int {
  SLOT_ORGCHART = 36, SLOT_ORGPATH = 37, SLOT_OUTUQDS = 38, SLOT_OUTLEAF = 39, SLOT_OUTMATRIX = 40,
  SLOT_OUTNODES = 41, SLOT_OUTRULES = 42, SLOT_OUTSEQ = 43, SLOT_OUTIMPORTANCE = 46, SLOT_PRUNE = 54,
};
constexpr uint32_t RUN_FREE_PRIMARY_RULES = 0x10;
constexpr uint32_t RUN_REMOVE_TARGET = 0x20;
constexpr int32_t KIND_NOT_FOUND = 1;

// The condition names the entry itself, so that the log says which one is missing.
#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

VekSlot *slot_of(VekStmtRecord *r, int k) {
  return r != nullptr && k < r->slot_count ? vek_slot(r, k) : nullptr;
}

// The open output table of a PROC slot, or null.
VekDataSet **table_slot(int k) {
  VekSlot *s = slot_of(kel_grm_proc_record(), k);
  if (s == nullptr || s->kind != VEK_SLOT_TABLE || s->value.table == nullptr) return nullptr;
  return &s->value.table;
}

bool has_statement(const char *keyword) {
  VekStmtRecord *r = kel_grm_proc_record();
  for (r = r != nullptr ? r->next : nullptr; r != nullptr; r = r->next)
    if (std::memcmp(r->keyword, keyword, 8) == 0) return true;
  return false;
}

// Writes one output table by its writer; after a successful writer the table gets its note, is
// closed and its handle is cleared.
template <typename Writer>
int write_table(int k, Writer writer) {
  VekDataSet **t = table_slot(k);
  if (t == nullptr) return 0;
  int rc = writer(*t);
  if (rc != 0) return DSUP_TRACE(rc);
  return KEL_PASS(kel_close_table(t, true));
}

// ----- the importance table --------------------------------------------------------------------------

struct ImportanceRow {
  char name[32];
  char label[256];
  double rules;
  double importance;
  double valid;
};

struct ImportanceList {
  int32_t count = 0;
  int32_t *positions = nullptr;
  bool owned = false;
  const int32_t *rules = nullptr;
  const double *importance = nullptr, *valid = nullptr;
  ~ImportanceList() {
    if (owned) dsup_free(positions);
  }
};

// The rows of the table: the ranking of the importance capsule, or every input with zero counts.
int importance_list(KelContext *ctx, ImportanceList *l) {
  int rc = kel083(ctx);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0) {
    void *cap = nullptr;
    rc = kel183(ctx->tree, KEL_SLOT_IMPORTANCE, &cap);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0) {
      int32_t *nsplit = nullptr;
      double *valid = nullptr, *importance = nullptr;
      rc = kel793(static_cast<KelVariableImportance *>(cap), &l->count, &l->positions, &nsplit, nullptr, nullptr,
                  &importance, &valid);
      if (rc < 0) return DSUP_TRACE(rc);
      l->rules = nsplit;
      l->importance = importance;
      l->valid = rc == 0 ? valid : nullptr;
      return 0;
    }
  }
  int32_t inputs = 0;
  if ((rc = kel662(ctx->variable_set, &inputs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0)
    return DSUP_TRACE(rc);
  if (inputs < 1) return DSUP_RAISE(388);
  const int64_t bytes = static_cast<int64_t>(kel731(4ULL * static_cast<uint64_t>(inputs)));
  l->positions = static_cast<int32_t *>(dsup_alloc(bytes));
  if (l->positions == nullptr) return DSUP_NOMEM(bytes);
  l->owned = true;
  l->count = inputs;
  for (int32_t i = 0; i < inputs; ++i) {
    rc = kel652(ctx->variable_set, 7, i, &l->positions[i]);
    if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(388);
  }
  return 0;
}

// ----- score code and rule descriptions ---------------------------------------------------------------

// Flags of a CODE record.
enum : int { CODE_FLAG_NOLEAFID = 2, CODE_FLAG_NOPRED = 3 };

bool decision_bits(KelTgen *g) { return (g->flag_word1 & 0x8D00) != 0; }

// A status that a CODE or DESCRIBE statement ends with: its message.
void report_status(int rc) {
  if (rc > 3) xprrlog(0, VEK_COND_BASE + static_cast<uint32_t>(rc % 2048));
}

int zcodpar_checked(CodeWriter *w, VekStmtRecord *r) {
  std::memset(w, 0, sizeof *w);
  const int st = zcodpar(w, r);
  if (st < 0) return DSUP_HOSTFAIL(st);
  return st;
}

// The leaves of the current plant in walking order (the chosen subtree's).
int leaf_list(KelContext *ctx, int32_t **out, int32_t *count) {
  int32_t nodes = 0, leaves = 0;
  int rc = kel962(ctx, &nodes, &leaves);
  if (rc != 0) return DSUP_TRACE(rc);
  if (leaves < 1) return DSUP_RAISE(388);
  const int64_t bytes = static_cast<int64_t>(kel731(sizeof(int32_t) * static_cast<uint64_t>(leaves)));
  auto *list = static_cast<int32_t *>(dsup_alloc(bytes));
  if (list == nullptr) return DSUP_NOMEM(bytes);
  int32_t n = 0, id = 0;
  for (;;) {
    KelNode *node = nullptr;
    rc = kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr);
    if (rc != 0) {
      dsup_free(list);
      return DSUP_TRACE(rc);
    }
    if (id == 0) break;
    KelNgen *x = nullptr;
    if ((rc = kel160(node, &x)) != 0) {
      dsup_free(list);
      return DSUP_TRACE(rc);
    }
    if ((x->child_count <= 0 || (x->ngen_flags & KEL_NGEN_PRUNED)) && n < leaves) list[n++] = x->node_id;
  }
  *out = list;
  *count = n;
  return 0;
}

}  // namespace

int kel_main_wrap_code(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  VekStmtRecord *r = kel_grm_proc_record();
  for (r = r != nullptr ? r->next : nullptr; r != nullptr; r = r->next) {
    if (std::memcmp(r->keyword, "CODE    ", 8) != 0) continue;
    CodeWriter w;
    rc = zcodpar_checked(&w, r);
    if (rc < 0) return rc;
    // FILE= with CATALOG=: the statement is not run (its messages are printed).
    if (rc >= 165) return rc;
    rc = kel797(ctx, &w, 0, nullptr, w.residual == 1 ? 4 : 1, vek_flag(r, CODE_FLAG_NOLEAFID) ? 0 : 1,
                vek_flag(r, CODE_FLAG_NOPRED) ? 0 : 1, decision_bits(g) ? 1 : 0);
    // A CODE statement that fails ends the step with its code: its output was not written.
    if (rc != 0 && rc < 165) {
      if (rc < 0) return DSUP_TRACE(rc);
      report_status(rc);
      continue;
    }
    if (rc != 0) return rc;
  }
  return 0;
}

int kel_main_wrap_describe(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t *list = nullptr;
  int32_t count = 0;
  VekStmtRecord *r = kel_grm_proc_record();
  for (r = r != nullptr ? r->next : nullptr; r != nullptr && rc == 0; r = r->next) {
    if (std::memcmp(r->keyword, "DESCRIBE", 8) != 0) continue;
    CodeWriter w;
    rc = zcodpar_checked(&w, r);
    if (rc != 0) break;
    if (list == nullptr && (rc = leaf_list(ctx, &list, &count)) != 0) break;
    rc = kel79f(ctx, &w, count, list);
  }
  if (list != nullptr) dsup_free(list);
  return rc < 0 ? DSUP_TRACE(rc) : rc;
}

int kel_main_wrap_importance(KelContext *ctx) {
  VekDataSet **t = table_slot(SLOT_OUTIMPORTANCE);
  if (t == nullptr) return 0;
  ImportanceList l;
  int rc = importance_list(ctx, &l);
  if (rc != 0) return rc;
  const bool valid = l.valid != nullptr;
  VekPutList *list = nullptr;
  int status = xvputi(*t, valid ? 5 : 4, 0, &list);
  if (status != 0) return DSUP_HOSTFAIL(status < 0 ? status : -status);
  ImportanceRow row;
  std::memset(&row, 0, sizeof row);
  if ((rc = kel_eval_put_column(list, "NAME", VEK_TYPE_CHAR, 32, nullptr, row.name)) != 0 ||
      (rc = kel_eval_put_column(list, "LABEL", VEK_TYPE_CHAR, 256, nullptr, row.label)) != 0 ||
      (rc = kel_eval_put_column(list, "NRULES", VEK_TYPE_NUMERIC, 8, "NUMBER OF RULES IN TREE", &row.rules)) != 0 ||
      (rc = kel_eval_put_column(list, "IMPORTNC", VEK_TYPE_NUMERIC, 8, "RELATIVE IMPORTANCE", &row.importance)) != 0 ||
      (valid && (rc = kel_eval_put_column(list, "VALID_I", VEK_TYPE_NUMERIC, 8, "VALIDATION IMPORTANCE", &row.valid)) != 0))
    return rc;
  status = xvpute(list);
  if (status != 0) return DSUP_HOSTFAIL(status < 0 ? status : -status);
  for (int32_t k = 0; k < l.count; ++k) {
    int32_t name_length = 0, label_length = 0;
    rc = kel663(ctx->variable_set, l.positions[k], 32, &name_length, row.name, 256, &label_length, row.label);
    if (rc != 0) return DSUP_TRACE(rc);
    row.rules = l.rules != nullptr ? l.rules[k] : 0;
    row.importance = l.importance != nullptr ? l.importance[k] : 0;
    row.valid = valid ? l.valid[k] : dsup_missing();
    if ((rc = kel_eval_put_row(*t, list)) != 0) return rc;
  }
  return KEL_PASS(kel_close_table(t, true));
}

int kel_main_wrap_prune(KelContext *ctx) {
  VekSlot *s = slot_of(kel_grm_proc_record(), SLOT_PRUNE);
  if (s == nullptr || (s->kind != VEK_SLOT_INTLIST && s->kind != VEK_SLOT_NUMLIST) || s->value.count < 1) return 0;
  for (int32_t i = 0; i < s->value.count; ++i) {
    const double v = s->kind == VEK_SLOT_INTLIST ? static_cast<const int32_t *>(s->ptr)[i]
                                                 : static_cast<const double *>(s->ptr)[i];
    if (!(v > 0 && v < 2147483647.0)) return DSUP_RAISE(292);
    const auto id = static_cast<int32_t>(v);
    int32_t held = 0;
    int rc = kel185(ctx->tree, id, -1, &held);
    if (rc == KIND_NOT_FOUND || (rc == 0 && held == 0)) continue;
    if (rc != 0) return DSUP_TRACE(rc);
    rc = kel535(ctx, id, 0);
    if (rc == 1) return DSUP_RAISE(323);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// Scoring is not in this build: a step that asks for it ends with "not available".
int kel_main_wrap_score(KelContext *) {
  return has_statement("SCORE   ") ? UNBUILT(kel_main_wrap_score) : 0;  // unbuilt: kel_main_wrap_score
}
int kel_main_wrap_orgchart(KelContext *) {
  return table_slot(SLOT_ORGCHART) != nullptr || table_slot(SLOT_ORGPATH) != nullptr
             ? UNBUILT(kel_main_wrap_orgchart)  // unbuilt: kel_main_wrap_orgchart
             : 0;
}

int kel_main_result(KelContext *ctx) {
  int rc = kel075(ctx, 10, dsup_missing(), nullptr, 0);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((rc = kel_main_wrap_code(ctx)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel_main_wrap_score(ctx)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel_main_wrap_describe(ctx)) != 0) return DSUP_TRACE(rc);
  if ((rc = write_table(SLOT_OUTNODES, [&](VekDataSet *t) { return kel465(ctx, t, 0, nullptr, 0, nullptr); })) != 0)
    return rc;
  if ((rc = write_table(SLOT_OUTRULES, [&](VekDataSet *t) { return kel467(ctx, t, 0, nullptr, 0, nullptr); })) != 0)
    return rc;
  if ((rc = write_table(SLOT_OUTUQDS,
                        [&](VekDataSet *t) { return kel853(ctx, t, 0, 0, nullptr, -1, 0, nullptr, nullptr); })) != 0)
    return rc;
  if ((rc = write_table(SLOT_OUTMATRIX, [&](VekDataSet *t) { return kel816(ctx, t); })) != 0) return rc;
  if ((rc = write_table(SLOT_OUTLEAF, [&](VekDataSet *t) { return kel810(ctx, t); })) != 0) return rc;
  if ((rc = kel_main_wrap_importance(ctx)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel954(ctx, ctx->model_writer)) != 0) return DSUP_TRACE(rc);
  if ((rc = write_table(SLOT_OUTSEQ, [&](VekDataSet *t) { return kel073(ctx, t, 0, nullptr); })) != 0) return rc;
  if ((rc = kel_main_wrap_orgchart(ctx)) != 0) kel_main_close_exit(ctx, DSUP_TRACE(rc));
  if ((rc = kel749(ctx)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel562(ctx, (ctx->run_flags & RUN_REMOVE_TARGET) ? 1 : 0)) != 0) return DSUP_TRACE(rc);
  if ((ctx->run_flags & RUN_FREE_PRIMARY_RULES) && ctx->primary_rules != nullptr) {
    dsup_free(ctx->primary_rules);
    ctx->primary_rules = nullptr;
  }
  return 0;
}
