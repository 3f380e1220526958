// SETRULE and SPLIT: a user-given splitting rule (or the node's candidate rule on a user-given
// input) is placed in the rule memory of a leaf; SPLIT then grows the node at once.
//
// The rule is built from the statement's split values: numbers for an interval input, quoted
// formatted values for an ordinal input (one cut per value) or a nominal input (a comma ends a
// branch), with the missing-value options choosing where missing values go.
#define DSUP_MODULE "sylgrm"
#include <climits>
#include <cstring>

#include "dsup/vekds.h"
#include "dsup/vekrulev.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"
#include "syl/front/sylsplit.h"

namespace {

enum : int { S_NUMBERS = 2, S_LEAF = 5, S_MISSBRANCH = 6, S_NEWNODE = 7, S_NODE = 8, S_VAR = 9, S_ITEMS = 10,
             S_CLASSES = 11 };
enum : int { F_MISSDIST = 3, F_MISSONLY = 4, F_MISSFIRST = 6, F_MISSLAST = 7 };
constexpr int32_t kNominal = 0, kOrdinal = 1, kInterval = 2;
constexpr int32_t kPolicySeparate = 2, kPolicyDistribute = 1, kPolicyUnset = 10;
// The input's own missing-value policies: first branch, last branch, a branch of their own.
constexpr int32_t kOwnFirst = 6, kOwnLast = 7, kOwnSeparate = 8;
constexpr int32_t kRoleSplitModel = 15, kRoleSplit = 16;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int named_id(int status, int32_t id) { return dsup_named(DSUP_STATUS(status), "%d", id); }

bool single_tree_kind(int32_t kind) { return kind == KEL_KIND_OPTION_TREE || kind == KEL_KIND_TREE; }
bool grouping_kind(int32_t kind) { return kind == KEL_KIND_GROUPING_FOREST || kind == KEL_KIND_WOE_GROUPING; }

// The statement's split values in order: each a number, a quoted text or a comma.
struct Items {
  int32_t count = 0;
  const int32_t *classes = nullptr;
  const void *texts = nullptr;
  int32_t of(int32_t cls) const {
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) n += classes[i] == cls ? 1 : 0;
    return n;
  }
  void text(int32_t i, const char **t, int *len) const {
    *t = nullptr;
    *len = 0;
    zgetnmr(texts, i, t, len);
  }
};

Items items_of(const VekStmtRecord *r) {
  Items it;
  if (!syl_given(r, S_CLASSES) || !syl_given(r, S_ITEMS)) return it;
  const VekSlot *c = vek_slot(r, S_CLASSES);
  it.count = c->kind == VEK_SLOT_INTLIST ? c->value.count : 0;
  it.classes = static_cast<const int32_t *>(c->ptr);
  it.texts = vek_slot(r, S_ITEMS)->ptr;
  return it;
}

// The options of missing values as read from the statement.
struct Missing {
  bool first, last, only, distribute;
  int32_t branch;  // MISSBRANCH=, 0 when not given
};

int missing_options(const VekStmtRecord *r, Missing *m) {
  m->first = syl_flag(r, F_MISSFIRST);
  m->last = syl_flag(r, F_MISSLAST);
  m->only = syl_flag(r, F_MISSONLY);
  m->distribute = syl_flag(r, F_MISSDIST);
  m->branch = syl_given(r, S_MISSBRANCH) ? static_cast<int32_t>(syl_number(r, S_MISSBRANCH)) : 0;
  const bool edge = m->first || m->last;
  if ((m->first && m->last) || (edge && (m->only || m->distribute))) return 232;
  if (m->only && m->distribute) return 231;
  if (m->only && m->branch > 0) return 230;
  if (m->distribute && m->branch > 0) return 229;
  if (edge && m->branch > 0) return 232;
  return 0;
}

// The node of NODE= or LEAF= (single trees); 0 when neither is given.
int addressed_node(KelContext *ctx, const VekStmtRecord *r, const KelTgen *g, int32_t *node) {
  *node = 0;
  const bool leaf = syl_given(r, S_LEAF), by_id = syl_given(r, S_NODE);
  if (leaf) {
    if (by_id || !single_tree_kind(g->model_kind))
      return dsup_named(DSUP_RAISE(166), "%s", by_id ? "LEAF= and NODE= together" : "LEAF= on this model");
    KelNode *n = nullptr;
    int rc = KEL_TROV_GET_NODE_GIVEN_LEAF(ctx, static_cast<int32_t>(syl_number(r, S_LEAF)), node, &n);
    if (rc != 0) return traced(rc);
  }
  if (by_id) {
    if (!single_tree_kind(g->model_kind)) return dsup_named(DSUP_RAISE(166), "%s", "NODE= on this model");
    const double v = syl_number(r, S_NODE);
    const int32_t id = v > 2147483647.0 ? INT32_MAX : static_cast<int32_t>(v);
    if (id > g->largest_id) return named_id(216, id);
    int32_t held = 0;
    const int present = kel185(ctx->tree, id, -1, &held);
    if (present < 0) return traced(present);
    if (id < 1 || present != 0 || held == 0) return named_id(216, id);
    *node = id;
  }
  if (*node == 0) return single_tree_kind(g->model_kind) ? 214 : 0;
  void *cap = nullptr;
  int rc = KelTreeGetCapPtr(ctx->tree, *node, -1, &cap);
  if (rc != 0) return traced(rc);
  KelNgen *x = nullptr;
  if ((rc = kel160(static_cast<KelNode *>(cap), &x)) != 0) return traced(rc);
  if (x->child_count > 0) return named_id(217, *node);
  return traced(kel559(ctx, x->plant));
}

// VAR=: the variable's position in the variable set; 207 unknown, 208 not a splitting input.
int input_of(KelContext *ctx, const VekStmtRecord *r, int32_t *v) {
  *v = -1;
  if (!syl_given(r, S_VAR)) return 0;
  const VekSlot *s = vek_slot(r, S_VAR);
  const auto *name = static_cast<const char *>(s->ptr);
  const int32_t length = s->value.length;
  int32_t position = 0;
  int rc = syl_var_position(ctx, name, length, false, &position);
  if (rc != 0) return rc;
  int32_t role = 0;
  if ((rc = kel667(ctx->variable_set, position, &role)) != 0) return traced(rc);
  if (role != kRoleSplitModel && role != kRoleSplit) return dsup_named(DSUP_STATUS(208), "%.*s", length, name);
  *v = position;
  return 0;
}

// What the rule building works on.
struct Build {
  KelContext *ctx;
  int32_t node;
  int32_t input;
  int32_t level;
  int32_t policy;
  Missing miss;
  Items items;
  const VekStmtRecord *r;
  char name[33];
  int name_length;
};

// The level code of a quoted value, or -1 (with warning 600/157) when the input has no such level.
int level_code(Build &b, KelLevelTable *table, const char *text, int len, double *code) {
  *code = -1;
  int rc = kel613(table, text, len, code);
  if (rc < 0) return traced(rc);
  if (rc == 0 && *code >= 0) return 0;
  char shown[258];
  const int n = len > 255 ? 255 : len;
  std::memcpy(shown, text, static_cast<size_t>(n));
  shown[n] = '\0';
  ++b.ctx->warning_count;
  xpmlog(600, 157, shown);
  *code = -1;
  return 0;
}

// The branch count the values ask for (missing-value branch included).
int branch_count(Build &b, int32_t *count, bool *extra_missing) {
  *extra_missing = false;
  const int32_t numbers = b.items.of(VEK_RV_NUMBER), texts = b.items.of(VEK_RV_TEXT),
                commas = b.items.of(VEK_RV_COMMA);
  if (b.level == kInterval) {
    if (numbers == 0 || texts > 0 || commas > 0)
      return dsup_named(dsup_named(DSUP_STATUS(211), "%.*s", b.name_length, b.name), "%s", "INTERVAL");
    *count = numbers + 1;
  } else if (b.level == kOrdinal) {
    if (commas > 0) return 220;
    *count = numbers + texts + 1;
  } else {
    *count = commas + 1;
  }
  if (b.miss.only) ++*count;
  if (b.miss.branch > *count) {
    ++b.ctx->warning_count;
    xpmlog(600, 38, b.miss.branch, *count);
    ++*count;
    *extra_missing = true;
    b.miss.branch = 0;
  }
  if (*count < 2) return 226;
  return 0;
}

int finish_ordered(Build &b, KelRule *rule, int32_t branches) {
  int rc = 0;
  if (b.miss.branch > 0) {
    if (b.miss.branch > branches) {
      ++b.ctx->warning_count;
      xpmlog(600, 156, b.miss.branch, branches);
      b.miss.branch = branches;
    }
    if ((rc = kel123(rule, b.miss.branch)) != 0) return traced(rc);
  }
  if (b.miss.first && (rc = kel123(rule, 1)) != 0) return traced(rc);
  if (b.miss.last && (rc = kel123(rule, branches)) != 0) return traced(rc);
  return 0;
}

// The end of an interval or ordinal rule: a cut at the missing value for a branch of its own, or
// the missing-value branch of the options; then the rule is finished.
int finish_cuts(Build &b, KelRule *rule, int32_t branches, bool extra_missing) {
  int rc = 0;
  if (b.miss.only || extra_missing) {
    if ((rc = kel121(rule, dsup_missing(), -1)) != 0) return traced(rc);
  } else if ((rc = finish_ordered(b, rule, branches)) != 0) {
    return rc;
  }
  return traced(kel122(rule, -1));
}

int build_interval(Build &b, KelRule *rule, bool extra_missing) {
  int rc = kel120(rule, b.input, "<");
  if (rc != 0) return traced(rc);
  const auto *numbers = static_cast<const double *>(vek_slot(b.r, S_NUMBERS)->ptr);
  const int32_t n = vek_slot(b.r, S_NUMBERS)->value.count;
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0 && !(numbers[i] > numbers[i - 1]))
      return dsup_named(DSUP_RAISE(166), "split values in increasing order (%g after %g)", numbers[i], numbers[i - 1]);
    if ((rc = kel121(rule, numbers[i], -1)) != 0) return traced(rc);
  }
  return finish_cuts(b, rule, n + 1, extra_missing);
}

int build_ordinal(Build &b, KelRule *rule, KelLevelTable *table, bool extra_missing) {
  int rc = kel120(rule, b.input, "<");
  if (rc != 0) return traced(rc);
  double previous = -1;
  int32_t cuts = 0;
  for (int32_t i = 0; i < b.items.count; ++i) {
    const char *text = nullptr;
    int len = 0;
    b.items.text(i, &text, &len);
    double code = -1;
    if ((rc = level_code(b, table, text, len, &code)) != 0) return rc;
    if (code < 0) continue;
    if (cuts > 0 && code == previous) return dsup_named(DSUP_STATUS(222), "%.*s", len, text);
    if (cuts > 0 && code < previous) return dsup_named(DSUP_STATUS(221), "%.*s", len, text);
    if ((rc = kel121(rule, code, -1)) != 0) return traced(rc);
    previous = code;
    ++cuts;
  }
  if (cuts == 0) return 226;
  return finish_cuts(b, rule, cuts + 1, extra_missing);
}

int build_nominal(Build &b, KelRule *rule, KelLevelTable *table, int32_t branches, bool extra_missing) {
  int rc = kel114(rule, b.input, branches);
  if (rc != 0) return traced(rc);
  int32_t branch = 1, in_branch = 0;
  for (int32_t i = 0; i < b.items.count; ++i) {
    if (b.items.classes[i] == VEK_RV_COMMA) {
      if (in_branch == 0) return dsup_named(DSUP_STATUS(182), "%d", branch);
      if (i == b.items.count - 1) return 219;
      ++branch;
      in_branch = 0;
      continue;
    }
    const char *text = nullptr;
    int len = 0;
    b.items.text(i, &text, &len);
    double code = -1;
    if ((rc = level_code(b, table, text, len, &code)) != 0) return rc;
    ++in_branch;  // a value left out still counts: its branch is not one the user left empty
    if (code < 0) continue;
    if ((rc = kel115(rule, branch, static_cast<int32_t>(code))) != 0) return traced(rc);
  }
  if (in_branch == 0) return dsup_named(DSUP_STATUS(182), "%d", branch);
  if (b.miss.only || extra_missing) {
    if ((rc = kel115(rule, branches, 0)) != 0) return traced(rc);
  } else if (b.miss.branch > 0) {
    if (b.miss.branch > branches) {
      ++b.ctx->warning_count;
      xpmlog(600, 156, b.miss.branch, branches);
      b.miss.branch = branches;
    }
    if ((rc = kel123(rule, b.miss.branch)) != 0) return traced(rc);
  }
  return traced(kel116(rule));
}

// MISSONLY without values: a rule that only separates missing values.
int build_missing_only(Build &b, KelMemr *memr, KelRule **rule_out) {
  KelRule *rule = nullptr;
  int rc = 0;
  if (b.level != kNominal) {
    if ((rc = kel981(memr, b.level == kInterval ? KEL_RULE_INTERVAL : KEL_RULE_ORDINAL, b.policy, 0, &rule)) != 0)
      return traced(rc);
    if ((rc = kel120(rule, b.input, "*")) != 0 || (rc = kel121(rule, dsup_missing(), -1)) != 0 ||
        (rc = kel122(rule, -1)) != 0)
      return traced(rc);
  } else {
    void *table = nullptr;
    if ((rc = kel647(b.ctx->variable_set, b.input, &table)) < 0) return traced(rc);
    double weight = 0;
    int32_t levels = 0, a = 0, c = 0;
    if (table != nullptr && (rc = kel619(static_cast<KelLevelTable *>(table), &levels, &weight, &a, &c)) < 0)
      return traced(rc);
    if ((rc = kel981(memr, KEL_RULE_NOMINAL, b.policy, levels, &rule)) != 0) return traced(rc);
    rc = kelr01(b.ctx, rule, b.input, b.node);
    if (rc == 1) return 223;
    if (rc != 0) return traced(rc);
  }
  *rule_out = rule;
  return 0;
}

// NEWNODE=: the children of the split get the ids from it on; 218 when they are not free.
int claim_child_ids(Build &b, int32_t branches) {
  const int32_t first = static_cast<int32_t>(syl_number(b.r, S_NEWNODE));
  int rc = kel52c(b.ctx, first, branches);
  if (rc == 1) return dsup_named(dsup_named(DSUP_STATUS(218), "%d", first), "%d", first + branches - 1);
  if (rc != 0) return traced(rc);
  KelNgen *x = nullptr;
  if ((rc = kel197(b.ctx->tree, b.node, &x)) != 0) return traced(rc);
  x->first_child_id = first;
  return 0;
}

int build_rule(Build &b, KelMemr **memr_out) {
  KelContext *ctx = b.ctx;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((rc = kel668(ctx->variable_set, b.input, &b.level)) < 0) return traced(rc);
  if (b.miss.only || b.miss.branch > 0) {
    b.policy = kPolicySeparate;
  } else if (b.miss.distribute) {
    b.policy = kPolicyDistribute;
  } else {
    int32_t own = kPolicyUnset;
    if ((rc = kel659(ctx->variable_set, b.input, &own, nullptr)) < 0) return traced(rc);
    b.policy = own == kPolicyUnset ? g->missing_policy : own;
    // Without a missing-value option the input's policy places the missing values, as the split
    // search does: a branch of their own after the others (separate), or the first or the last
    // branch of an ordered input.  Otherwise a row with the input missing would reach no child.
    if (!b.miss.first && !b.miss.last) {
      if (b.policy == kOwnSeparate) b.miss.only = true;
      else if (b.level != kNominal && b.policy == kOwnFirst) b.miss.first = true;
      else if (b.level != kNominal && b.policy == kOwnLast) b.miss.last = true;
    }
  }
  const bool values = b.items.count > 0;
  int32_t branches = 2;
  bool extra_missing = false;
  if (values && (rc = branch_count(b, &branches, &extra_missing)) != 0) return rc;
  KelMemr *memr = nullptr;
  if ((rc = kel52a(ctx, b.node, -1, branches, &memr)) != 0) return traced(rc);
  KelRule *rule = nullptr;
  if (!values) {
    rc = build_missing_only(b, memr, &rule);
  } else {
    void *table = nullptr;
    if (b.level != kInterval && (rc = kel647(ctx->variable_set, b.input, &table)) < 0) return traced(rc);
    if (b.level != kInterval && table == nullptr) return DSUP_RAISE(388);
    auto *levels = static_cast<KelLevelTable *>(table);
    double weight = 0;
    int32_t level_count = 0, a = 0, c = 0;
    if (levels != nullptr && (rc = kel619(levels, &level_count, &weight, &a, &c)) < 0) return traced(rc);
    const int32_t kind = b.level == kInterval ? KEL_RULE_INTERVAL : b.level == kOrdinal ? KEL_RULE_ORDINAL
                                                                                        : KEL_RULE_NOMINAL;
    if ((rc = kel981(memr, kind, b.policy, b.level == kNominal ? level_count : 0, &rule)) != 0) return traced(rc);
    if (b.level == kInterval) rc = build_interval(b, rule, extra_missing);
    else if (b.level == kOrdinal) rc = build_ordinal(b, rule, levels, extra_missing);
    else rc = build_nominal(b, rule, levels, branches, extra_missing);
  }
  // A rule that cannot be finished, or child ids that are not free, leave the memory as it was.
  if (rc == 0 && syl_given(b.r, S_NEWNODE)) rc = claim_child_ids(b, branches);
  if (rc != 0) {
    kel984(memr);  // a rule slot taken and not finished goes back (1: none was taken)
    return rc;
  }
  if ((rc = kel987(memr)) != 0) return traced(rc);
  // The engine recomputes the node with that input.
  void *cap = nullptr;
  if ((rc = KelTreeGetCapPtr(ctx->tree, b.node, -1, &cap)) != 0) return traced(rc);
  void *record = nullptr;
  if (kel155(static_cast<KelNode *>(cap), KEL_SUB_TASKS, 0, &record) == 0 && record != nullptr) {
    SylNodeTasks *t = syl_tnod_get_ptr(record);
    if (t == nullptr) return DSUP_RAISE(390);
    if ((rc = syl305(t, b.input)) != 0) return traced(rc);
  }
  *memr_out = memr;
  return 0;
}

}  // namespace

int syl_grm_setrule_split(KelContext *ctx, VekStmtRecord *r, int32_t *node, int32_t *variable, KelMemr **memr) {
  *node = 0;
  *variable = -1;
  *memr = nullptr;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((rc = addressed_node(ctx, r, g, node)) != 0) return rc;
  Build b{};
  b.ctx = ctx;
  b.r = r;
  if ((rc = missing_options(r, &b.miss)) != 0) return rc;
  b.items = items_of(r);
  const bool rule_given = b.items.count > 0 || b.miss.only;
  if ((rc = input_of(ctx, r, variable)) != 0) return rc;
  if (grouping_kind(g->model_kind) && *variable >= 0 &&
      (rc = syl_grm_setrule_node_given_var(ctx, *variable, node)) != 0)
    return traced(rc);
  if (rule_given && *variable < 0) return 209;
  if (!rule_given) {
    if (b.miss.first || b.miss.last || b.miss.branch > 0) {
      ++ctx->warning_count;
      xpmlog(600, 154);
    }
    if (b.miss.distribute) {
      ++ctx->warning_count;
      xpmlog(600, 155);
    }
    return 0;
  }
  b.node = *node;
  b.input = *variable;
  const VekSlot *s = vek_slot(r, S_VAR);
  b.name_length = s->value.length > 32 ? 32 : s->value.length;
  std::memcpy(b.name, s->ptr, static_cast<size_t>(b.name_length));
  b.name[b.name_length] = '\0';
  return build_rule(b, memr);
}

namespace {

// The model kinds of SETRULE and SPLIT: 1 (after note 600/29) when the statement does not apply.
int statement_kind(KelContext *ctx, VekStmtRecord *r, KelTgen **g) {
  int rc = kel550(ctx->tgen, g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (single_tree_kind((*g)->model_kind) || grouping_kind((*g)->model_kind)) return 0;
  syl_note_statement(r);
  return 1;
}

}  // namespace

int syl407(KelContext *ctx, VekStmtRecord *r) {
  KelTgen *g = nullptr;
  int rc = statement_kind(ctx, r, &g);
  if (rc != 0) return rc == 1 ? 0 : rc;
  int32_t node = 0, variable = -1;
  KelMemr *memr = nullptr;
  if ((rc = syl_grm_setrule_split(ctx, r, &node, &variable, &memr)) != 0) return rc;
  if (variable < 0) return 209;
  if (memr != nullptr) return 0;
  rc = kel533(ctx, node, nullptr, variable);
  if (rc == 1) return 210;
  return traced(rc);
}

int syl408(KelContext *ctx, VekStmtRecord *r) {
  KelTgen *g = nullptr;
  int rc = statement_kind(ctx, r, &g);
  if (rc != 0) return rc == 1 ? 0 : rc;
  if (grouping_kind(g->model_kind) && !syl_given(r, S_VAR)) return 209;
  int32_t node = 0, variable = -1;
  KelMemr *memr = nullptr;
  if ((rc = syl_grm_setrule_split(ctx, r, &node, &variable, &memr)) != 0) return rc;
  const int32_t before = g->largest_id;
  rc = syl190(ctx, node, INT32_MIN, variable);
  if (rc != 0 && rc != 1) return traced(rc);
  // Nothing grown: the step says so, or no id was handed out.  (A growth taken back leaves the
  // highest id raised by the id of the leaf it kept, so the id alone does not tell.)
  if (rc == 1 || g->largest_id == before) {
    ++ctx->warning_count;
    xpmlog(600, 125, node);
  }
  return 0;
}
