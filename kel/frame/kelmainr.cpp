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
#include "kel/grow/kelrip.h"
#include "kel/assess/kelfit.h"
#include "kel/rules/kelnlib.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelctxvb.h"
#include "kel/vars/kelinda.h"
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

VekSlot *slot_of(VekStmtRecord *r, int k) {
  return r != nullptr && k < r->slot_count ? vek_slot(r, k) : nullptr;
}

// The open output table of a PROC slot, or null.
VekDataSet **table_slot(int k) {
  VekSlot *s = slot_of(kel_grm_proc_record(), k);
  if (s == nullptr || s->kind != VEK_SLOT_TABLE || s->value.table == nullptr) return nullptr;
  return &s->value.table;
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

// A new list of n ints from the procedure pool, filled by fill(list); freed again when fill fails.
template <typename Fill>
int new_list(int32_t n, int32_t **out, Fill fill) {
  const int64_t bytes = static_cast<int64_t>(kel731(sizeof(int32_t) * static_cast<uint64_t>(n)));
  auto *list = static_cast<int32_t *>(dsup_alloc(bytes));
  if (list == nullptr) return DSUP_NOMEM(bytes);
  const int rc = fill(list);
  if (rc != 0) {
    dsup_free(list);
    return rc;
  }
  *out = list;
  return 0;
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
  rc = new_list(inputs, &l->positions, [&](int32_t *list) {
    for (int32_t i = 0; i < inputs; ++i) {
      const int got = kel652(ctx->variable_set, 7, i, &list[i]);
      if (got != 0) return got < 0 ? DSUP_TRACE(got) : DSUP_RAISE(388);
    }
    return 0;
  });
  if (rc != 0) return rc;
  l->owned = true;
  l->count = inputs;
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

// The leaves of the current plant in walking order (the chosen subtree's), at most n of them.
int walk_leaves(KelContext *ctx, int32_t n, int32_t *list, int32_t *count) {
  int32_t id = 0;
  *count = 0;
  for (;;) {
    KelNode *node = nullptr;
    int rc = kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (id == 0) return 0;
    KelNgen *x = nullptr;
    if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
    if ((x->child_count <= 0 || (x->ngen_flags & KEL_NGEN_PRUNED)) && *count < n) list[(*count)++] = x->node_id;
  }
}

// The leaves of a rule-induction model: counted first, then listed.
int induction_leaves(KelContext *ctx, int32_t **out, int32_t *count) {
  int32_t leaves = 0;
  int rc = kel281(ctx, 0, nullptr, &leaves);
  if (rc != 0) return DSUP_TRACE(rc);
  if (leaves < 1) return DSUP_RAISE(388);
  return new_list(leaves, out, [&](int32_t *list) { return DSUP_TRACE(kel281(ctx, leaves, list, count)); });
}

// The leaves of the selected subtree, from the plant's subtree sequence (the leaf walk when the
// plant has none).
int selected_leaves(KelContext *ctx, int32_t **out, int32_t *count) {
  int32_t nodes = 0, leaves = 0;
  int rc = kel962(ctx, &nodes, &leaves);
  if (rc != 0) return DSUP_TRACE(rc);
  if (leaves < 1) return DSUP_RAISE(388);
  void *seq = nullptr;
  KelSubtreeSequenceBuilder *builder = nullptr;
  rc = kel183(ctx->tree, KEL_SLOT_SEQUENCE, &seq);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0 && seq != nullptr &&
      (rc = kel588(static_cast<KelSubtreeSequence *>(seq), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   &builder)) != 0)
    return DSUP_TRACE(rc);
  return new_list(leaves, out, [&](int32_t *list) {
    return builder == nullptr ? walk_leaves(ctx, leaves, list, count) : DSUP_TRACE(kel885(builder, leaves, count, list));
  });
}

}  // namespace

int kel_main_selected_leaves(KelContext *ctx, int32_t **out, int32_t *count) { return selected_leaves(ctx, out, count); }

int kel_main_induction_leaves(KelContext *ctx, int32_t **out, int32_t *count) { return induction_leaves(ctx, out, count); }

int kel_main_wrap_code(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  VekStmtRecord *r = kel_grm_proc_record();
  int failed = 0;
  for (r = r != nullptr ? r->next : nullptr; r != nullptr; r = r->next) {
    if (std::memcmp(r->keyword, "CODE    ", 8) != 0) continue;
    CodeWriter w;
    rc = zcodpar_checked(&w, r);
    if (rc < 0) return rc;
    // FILE= with CATALOG=: the statement is not run (its messages are printed).
    if (rc >= 165) return rc;
    // PMML: a single tree as its TreeModel document; any other model gets its score code.
    if (w.pmml && g->model_kind == KEL_KIND_TREE) {
      rc = syl621(ctx, &w);
    } else {
      if (w.pmml) {
        xpmlog(600, 30, "PMML", "CODE");
        w.pmml = 0;
        w.comment_begin = zcodcombegvek;
        w.comment_end = zcodcomendvek;
      }
      rc = kel797(ctx, &w, 0, nullptr, w.residual == 1 ? 4 : 1, vek_flag(r, CODE_FLAG_NOLEAFID) ? 0 : 1,
                  vek_flag(r, CODE_FLAG_NOPRED) ? 0 : 1, decision_bits(g) ? 1 : 0);
    }
    // A CODE statement that fails writes nothing; the later statements still run, and the step
    // ends with the first failure's code.  A soft status (an option that leaves nothing to write)
    // is only reported.
    if (rc != 0 && rc < 165) {
      if (rc < 0) return DSUP_TRACE(rc);
      const bool soft = rc == 124 || rc == 138 || rc == 144 || rc == 149;
      if (soft) xprrlog(3, VEK_COND_BASE + static_cast<uint32_t>(rc));
      else report_status(rc);
      if (failed == 0 && !soft) failed = rc;
      continue;
    }
    if (rc != 0) return rc;
  }
  return failed <= 3 && failed > 0 ? DSUP_TRACE(failed) : failed;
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
    // The leaves are listed once, at the first DESCRIBE statement, for all of them.
    if (list == nullptr && (rc = g->model_kind == KEL_KIND_RULE_INDUCTION ? induction_leaves(ctx, &list, &count)
                                                                           : selected_leaves(ctx, &list, &count)) != 0)
      break;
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

// The org charts: ORGCHART= the tree from its root down to depth 2 with the leaves of the selected
// subtree drawn collapsed, ORGPATH= the path to the last of those leaves.
int kel_main_wrap_orgchart(KelContext *ctx) {
  VekDataSet **chart = table_slot(SLOT_ORGCHART), **path = table_slot(SLOT_ORGPATH);
  if (chart == nullptr && path == nullptr) return 0;
  int32_t *leaves = nullptr, count = 0;
  int rc = selected_leaves(ctx, &leaves, &count);
  if (rc != 0) return rc;
  KelTrov *t = nullptr;
  int32_t *nodes = nullptr;
  if ((rc = kel198(ctx->tree, &t)) != 0) {
    rc = DSUP_TRACE(rc);
  } else if (t->node_count < 1) {
    rc = DSUP_RAISE(388);
  } else {
    rc = new_list(t->node_count, &nodes, [](int32_t *) { return 0; });
  }
  int32_t written = 0;
  if (rc == 0 && chart != nullptr) {
    rc = kel853(ctx, *chart, 0, count, leaves, 2, t->node_count, nodes, &written);
    if (rc == 0) rc = KEL_PASS(kel_close_table(chart, true));
    else rc = DSUP_TRACE(rc);
  }
  if (rc == 0 && path != nullptr) {
    rc = count > 0 ? kel852(ctx, *path, leaves[count - 1], t->node_count, nodes, &written) : 0;
    if (rc == 0) rc = KEL_PASS(kel_close_table(path, true));
    else rc = DSUP_TRACE(rc);
  }
  dsup_free(leaves);
  if (nodes != nullptr) dsup_free(nodes);
  return rc;
}

// ----- SCORE --------------------------------------------------------------------------------------------

namespace {

// Slots and flags of a SCORE record.
enum : int {
  SCORE_QJDB = 2, SCORE_OUTFIT = 3, SCORE_DATA = 4, SCORE_NODES = 5, SCORE_OUT = 6, SCORE_ROLE = 7,
  SCORE_DUMMY = 25, SCORE_NOLEAFID = 26, SCORE_NOPRED = 27,
};
constexpr uint32_t RUN_SCORING_TRAINING = 0x800;

VekDataSet **record_table(VekStmtRecord *r, int k) {
  VekSlot *s = slot_of(r, k);
  if (s == nullptr || s->kind != VEK_SLOT_TABLE || s->value.table == nullptr) return nullptr;
  return &s->value.table;
}

double record_number(VekStmtRecord *r, int k) {
  VekSlot *s = slot_of(r, k);
  return s != nullptr && s->kind == VEK_SLOT_NUMBER ? s->value.number : 0;
}

// The NODES list as node identifiers: each must be a node number, 1 to 2147483646.
int score_nodes(VekStmtRecord *r, int32_t *count, int32_t **list) {
  VekSlot *s = slot_of(r, SCORE_NODES);
  if (s == nullptr || (s->kind != VEK_SLOT_INTLIST && s->kind != VEK_SLOT_NUMLIST)) return 0;
  if (s->value.count < 1) return DSUP_RAISE(388);
  const int rc = new_list(s->value.count, list, [&](int32_t *nodes) {
    for (int32_t i = 0; i < s->value.count; ++i) {
      const double v = s->kind == VEK_SLOT_INTLIST ? static_cast<const int32_t *>(s->ptr)[i]
                                                   : static_cast<const double *>(s->ptr)[i];
      // As for PRUNE, 0 and negative numbers are no nodes either.
      if (!(v >= 1 && v < 2147483647.0)) return DSUP_RAISE(292);
      nodes[i] = static_cast<int32_t>(v);
    }
    return 0;
  });
  if (rc != 0) return rc;
  *count = s->value.count;
  return 0;
}

// The role of a named table: the training table read through a catalog entry (4), the validation
// table (5), or another table (7).
int score_role(KelContext *ctx, VekDataSet *ds, int32_t *role) {
  char libref[8];
  struct {
    int16_t length;
    char text[32];
  } member{};
  int rc = DSUP_HOSTCHECK(xoinfo(ds, 11, libref));
  if (rc == 0) rc = DSUP_HOSTCHECK(xoinfo(ds, 12, &member));
  if (rc != 0) return rc;
  const int16_t n = member.length > 32 ? 32 : member.length;
  auto same = [&](const char *lib, const KelName32 &m) {
    return std::memcmp(libref, lib, 8) == 0 && m.length == n && std::memcmp(m.text, member.text, static_cast<size_t>(n)) == 0;
  };
  *role = 7;
  if (ctx->data_table != nullptr && (ctx->run_flags & KEL_RUN_CATALOG_DATA) && same(ctx->training_libref, ctx->training_member))
    *role = 4;
  else if (ctx->validation_libref.length > 0 && same(ctx->validation_libref.text, ctx->validation_member))
    *role = 5;
  return 0;
}

bool encoded_table(VekDataSet *ds) {
  char type[8];
  if (xoinfo(ds, 13, type) != 0) return false;
  return wzbcup(type, "QJDB    ", 8) == 0;
}

// A model of several trees has no one leaf for a row: its scores carry no leaf identifiers.
bool several_trees(const KelTgen *g) {
  return g->model_kind == KEL_KIND_BAGGING || g->model_kind == KEL_KIND_FOREST || g->model_kind == KEL_KIND_BOOST;
}

struct ScoreLists {
  int32_t *nodes = nullptr;
  ~ScoreLists() { dsup_free(nodes); }
};

int score_one(KelContext *ctx, KelTgen *g, VekStmtRecord *r) {
  if (ctx->run_flags & KEL_RUN_CATALOG_IMPORT) return DSUP_RAISE(404);
  VekDataSet **out = record_table(r, SCORE_OUT);
  VekDataSet **outfit = record_table(r, SCORE_OUTFIT);
  VekDataSet **data = record_table(r, SCORE_DATA);
  const int32_t role_option = static_cast<int32_t>(record_number(r, SCORE_ROLE));
  if (out == nullptr && outfit == nullptr) return DSUP_RAISE(406);
  if (outfit != nullptr && role_option == 17) return DSUP_RAISE(407);
  const bool training = data == nullptr;
  VekDataSet *ds = nullptr;
  VekGetList *reader = nullptr;
  KelValueBuffer *buffer = nullptr;
  int32_t role = 4;
  int rc = 0;
  bool encoded = false;
  if (training) {
    // An imported tree read without DATA= has no training table to fall back on.
    ds = ctx->data_table;
    if (ds == nullptr) return dsup_named(DSUP_RAISE(323), "DATA= of the SCORE statement (the step reads no training data)");
    VekReadRequest req;
    std::memset(&req, 0, sizeof req);
    req.data_set = ds;
    req.code = 1;
    if ((rc = DSUP_HOSTCHECK(xopnt(&req))) != 0) return rc;
    if ((rc = kel642(ctx->variable_set, 1)) != 0) return DSUP_TRACE(rc);
    reader = ctx->data_get_list;
    buffer = ctx->training_values;
    encoded = (ctx->run_flags & KEL_RUN_CATALOG_DATA) != 0;
  } else {
    ds = *data;
    if ((rc = score_role(ctx, ds, &role)) != 0) return rc;
    encoded = encoded_table(ds);
  }
  if (role_option == 17) role = 1;
  else if (role_option == 18) role = 2;
  else if (role_option == 19) role = 4;
  else if (role_option == 20) role = 5;
  if (role == 7) role = 2;
  if (training && (ctx->run_flags & KEL_RUN_CATALOG_DATA)) ctx->run_flags |= RUN_SCORING_TRAINING;
  else ctx->run_flags &= ~RUN_SCORING_TRAINING;
  const double qjdb = record_number(r, SCORE_QJDB);
  if (qjdb == 15) xpmlog(600, 27);
  else if (qjdb == 16) xpmlog(600, 28);
  ScoreLists lists;
  int32_t count = 0;
  if ((rc = score_nodes(r, &count, &lists.nodes)) != 0) return rc;
  if (outfit != nullptr) {
    if ((rc = kel738(ctx)) != 0) return DSUP_TRACE(rc);
  } else if (ctx->fit_stats != nullptr) {
    KelFitClearGroup(ctx->fit_stats);
    dsup_free(ctx->fit_stats);
    ctx->fit_stats = nullptr;
  }
  if (!training && (rc = kel894(ctx, 1, encoded ? 1 : 0, ds, &reader, &buffer)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel746(ctx)) == 0)
    rc = kel861(ctx, ds, reader, out != nullptr ? *out : nullptr, buffer, count, lists.nodes, role, encoded ? 1 : 0,
                vek_flag(r, SCORE_NOLEAFID) || several_trees(g) ? 0 : 1, vek_flag(r, SCORE_NOPRED) ? 0 : 1, vek_flag(r, SCORE_DUMMY) ? 1 : 0,
                (g->flag_word1 & 0x8D00) != 0 ? 1 : 0, 0);
  if (rc == 0 && outfit != nullptr) {
    rc = kel829(ctx->fit_stats, *outfit, nullptr);
    if (rc == 0) rc = kel830(ctx->fit_stats);
    if (rc == 0) rc = kel_close_table(outfit, true);
  }
  if (!training) {
    kel755(buffer);
    const int status = xvnamfr(ds, 1);
    const int closed = kel_close_table(data, false);
    if (rc != 0) return DSUP_TRACE(rc);
    if ((rc = DSUP_HOSTCHECK(status)) != 0) return rc;
    if (closed != 0) return DSUP_TRACE(closed);
  }
  if (rc != 0) return DSUP_TRACE(rc);
  return out != nullptr ? KEL_PASS(kel_close_table(out, true)) : 0;
}

}  // namespace

int kel_main_wrap_score(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // The scoring pass scores every kind a saved model can bring here: a single tree (from its last
  // plant), an option tree, and the models of several trees (a forest, bagging or boosting, which
  // the pass combines from the first plant on).
  const int32_t kind = g->model_kind;
  const bool single = kind == KEL_KIND_TREE || kind == KEL_KIND_RULE_INDUCTION;
  const bool several = several_trees(g) || kind == KEL_KIND_OPTION_TREE;
  if (single && (rc = kel559(ctx, g->plant_count - 1)) != 0) return DSUP_TRACE(rc);
  if (several && (rc = kel559(ctx, 0)) != 0) return DSUP_TRACE(rc);
  VekStmtRecord *r = kel_grm_proc_record();
  for (r = r != nullptr ? r->next : nullptr; r != nullptr; r = r->next) {
    if (std::memcmp(r->keyword, "SCORE   ", 8) != 0) continue;
    // Any other kind (a grouping or leaf-model forest) is scored by the multi-pass procedure only:
    // the statement fails rather than leave its table unwritten.
    if (!single && !several)
      return dsup_named(DSUP_RAISE(387), "SCORE of this kind of model in PROC KEL; score it with PROC SYLVA INMODEL=");
    if ((rc = score_one(ctx, g, r)) != 0) return rc;
  }
  return 0;
}

namespace {

// The subtree sequence table.  The subtrees of an option tree keep the options of a node side by
// side and their figures are sums over leaves: a row that reaches a node of k options is counted
// k times.  Such figures are not written: the table is dropped with a warning that says why.
int outseq(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  VekDataSet **t = table_slot(SLOT_OUTSEQ);
  if (t != nullptr && g->model_kind == KEL_KIND_OPTION_TREE) {
    (void)xoclose(*t, VEK_CLOSE_DISCARD);
    *t = nullptr;
    ++ctx->warning_count;
    xpmlog(600, 486);
    return 0;
  }
  return write_table(SLOT_OUTSEQ, [&](VekDataSet *table) { return kel073(ctx, table, 0, nullptr); });
}

}  // namespace

int kel_main_result(KelContext *ctx) {
  // A model kind without a subtree sequence (a boosted model) answers 1: nothing to build.
  int rc = kel075(ctx, 10, dsup_missing(), nullptr, 0);
  if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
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
  if ((rc = outseq(ctx)) != 0) return rc;
  if ((rc = kel_main_wrap_orgchart(ctx)) != 0) kel_main_close_exit(ctx, DSUP_TRACE(rc));
  if ((rc = kel749(ctx)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel562(ctx, (ctx->run_flags & RUN_REMOVE_TARGET) ? 1 : 0)) != 0) return DSUP_TRACE(rc);
  if ((ctx->run_flags & RUN_FREE_PRIMARY_RULES) && ctx->primary_rules != nullptr) {
    dsup_free(ctx->primary_rules);
    ctx->primary_rules = nullptr;
  }
  return 0;
}
