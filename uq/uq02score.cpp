// Library 02's scoring: the tree run over a named table into an optional output table, with the
// fit statistics of the pass, and the list of the variables that such a pass would write.
#define DSUP_MODULE "keluq02"
#include "uq/uq02.h"

#include <cstdio>
#include <cstring>

#include "dsup/vekds.h"
#include "kel/assess/kelfit.h"
#include "kel/kel.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelctxvb.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelinda.h"
#include "kel/vars/kelvars.h"

namespace {
constexpr uint32_t kSequenceExists = 0x40;  // overview flags
constexpr int32_t kRoleNoFit = 7;
constexpr char kAbsent = '1';  // the preset mark of a position the caller left out

// What a scoring set-up needs of its caller: the nodes, the role and three switches.
struct ScoreRequest {
  int32_t count = 0;
  int32_t *nodes = nullptr;
  int32_t role = 0;
  int indicators = 0, predictions = 1, identifiers = 1;
  ~ScoreRequest() { dsup_free(nodes); }
};

// The positions that scoring and the score-variable list share at their end: the role and the
// switches of leaf indicators, predictions and node and leaf identifiers.
struct ScoreTail {
  const char *role_text = nullptr;
  int32_t role_length = 0;
  double values[3] = {0, 0, 0};
  char missing[3] = {kAbsent, kAbsent, kAbsent};
  void describe(UqArgDescriptor *d) {
    d[0] = uq_char(&role_text, &role_length);
    for (int k = 0; k < 3; ++k) d[1 + k] = uq_num(&values[k], &missing[k]);
  }
  // The switches, the role at position `first` (count: the positions supplied).
  void settle(int count, int first, int indicators_default, ScoreRequest *r) const {
    r->indicators = kel02_switch(count, first + 1, values[0], missing[0], indicators_default);
    r->predictions = kel02_switch(count, first + 2, values[1], missing[1], 1);
    r->identifiers = kel02_switch(count, first + 3, values[2], missing[2], 1);
  }
};

// The role of a text position; scoring refuses "SCORE", the variable list takes it as no target.
int role_of(const char *text, int32_t length, bool given, bool listing, int32_t *role) {
  if (!given || length <= 0) {
    *role = listing ? 1 : 2;
    return 0;
  }
  if (uq_is(text, length, "TRAIN")) *role = 4;
  else if (uq_is(text, length, "VALID")) *role = 5;
  else if (uq_is(text, length, "TEST")) *role = 2;
  else if (listing && uq_is(text, length, "SCORE")) *role = 1;
  else return DSUP_RAISE(323);
  return 0;
}

// A list position of type 3: the list, or the failure of a list that is not there.
int list_of(UqCall *call, int64_t id, StringList **list) {
  *list = nullptr;
  if (slistp(id, uq_owner(call), list) != 0 || *list == nullptr) return UQ_NO_LIST();
  return 0;
}

// The nodes to score: the caller's list, or the leaves of the selected subtree.
int nodes_to_score(KelContext *ctx, StringList *list, bool overview_count, ScoreRequest *r) {
  if (list != nullptr) {
    int rc = kel02_node_ids(list, &r->count, &r->nodes);
    if (rc == 0 && r->count < 1) rc = DSUP_RAISE(388);
    return rc;
  }
  int32_t nodes = 0, leaves = 0;
  int rc = DSUP_TRACE(kel962(ctx, &nodes, &leaves));
  KelTrov *v = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel198(ctx->tree, &v));
  if (rc == 0 && overview_count) leaves = v->leaf_count;
  if (rc == 0 && leaves < 1) rc = DSUP_RAISE(388);
  if (rc == 0 && !(v->overview_flags & kSequenceExists)) {
    // Building the sequence chooses the subtree: its leaves are counted anew.
    rc = DSUP_TRACE(kel085(ctx));
    if (rc == 0) rc = DSUP_TRACE(kel962(ctx, &nodes, &leaves));
    if (rc == 0 && overview_count) leaves = v->leaf_count;
  }
  void *cap = nullptr;
  if (rc == 0) {
    rc = kel183(ctx->tree, KEL_SLOT_SEQUENCE, &cap);
    if (rc == 1) rc = DSUP_RAISE(316);
    else if (rc != 0) rc = DSUP_TRACE(rc);
  }
  KelSubtreeSequenceBuilder *builder = nullptr;
  if (rc == 0)
    rc = DSUP_TRACE(kel588(static_cast<KelSubtreeSequence *>(cap), nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, &builder));
  const int64_t bytes = 4 * static_cast<int64_t>(leaves);
  if (rc == 0 && (r->nodes = static_cast<int32_t *>(dsup_alloc(bytes))) == nullptr) rc = DSUP_NOMEM(bytes);
  if (rc == 0) rc = DSUP_TRACE(kel885(builder, leaves, &r->count, r->nodes));
  return rc;
}

// The scoring block goes with the method that made it, and with it the names the name server gave
// for it (a later block asks again).
void release_scoring(KelContext *ctx) {
  if (ctx == nullptr || ctx->score_context == nullptr) return;
  kel86f(ctx);
  kel86e(ctx->score_context);
  dsup_free(ctx->score_context);
  ctx->score_context = nullptr;
}

// Closes a table the method opened; an output that was not written whole is dropped.
int close_opened(VekDataSet **table, bool keep, bool note) {
  if (*table == nullptr) return 0;
  if (!keep) {
    xoclose(*table, VEK_CLOSE_DISCARD);
    *table = nullptr;
    return 0;
  }
  return DSUP_TRACE(kel_close_table(table, note));
}

}  // namespace

// Tells its code at position 2, negated; the host always sees 0.
int kel02_SCORE_(UqCall *call, UqInstance *inst) {
  const char *data = nullptr, *out_name = nullptr;
  int32_t data_length = 0, out_length = 0;
  int64_t nodes_id = 0, fit_id = 0;
  char nodes_missing = kAbsent, fit_missing = kAbsent;
  ScoreTail tail;
  UqArgDescriptor desc[9] = {uq_out(), uq_char(&data, &data_length), uq_char(&out_name, &out_length),
                             UqArgDescriptor{UQ_ARG_LIST_ID, &nodes_id, &nodes_missing},
                             UqArgDescriptor{UQ_ARG_LIST_ID, &fit_id, &fit_missing}};
  tail.describe(desc + 5);
  int count = 0;
  KelContext *ctx = nullptr;
  int rc = KEL02_FETCH(call, inst, 2, 9, &count, desc, &ctx);
  if (rc == 0 && data_length == 0) rc = DSUP_RAISE(343);
  VekDataSet *input = nullptr, *output = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel02_xoopen(data, data_length, UQ_OPEN_INPUT, UQ_OPEN_REQUEST_WORD, &input));
  StringList *node_list = nullptr, *fit_list = nullptr;
  if (rc == 0 && count >= 4 && nodes_missing == 0) rc = list_of(call, nodes_id, &node_list);
  if (rc == 0 && count >= 3 && out_length > 0)
    rc = DSUP_TRACE(kel02_xoopen(out_name, out_length, UQ_OPEN_OUTPUT, UQ_OPEN_REQUEST_WORD, &output));
  if (rc == 0 && count >= 5 && fit_missing == 0) {
    rc = list_of(call, fit_id, &fit_list);
    if (rc == 0) rc = UQ_CLEAR(call, fit_list);
  }
  ScoreRequest r;
  if (rc == 0) rc = role_of(tail.role_text, tail.role_length, count >= 6, false, &r.role);
  if (rc == 0 && fit_list == nullptr) r.role = kRoleNoFit;
  tail.settle(count, 6, 0, &r);
  if (rc == 0) rc = nodes_to_score(ctx, node_list, false, &r);
  // Each pass that returns its statistics starts from a cleared block.
  if (rc == 0 && fit_list != nullptr) rc = DSUP_TRACE(kel738(ctx));
  VekGetList *map = nullptr;
  KelValueBuffer *buffer = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel894(ctx, 1, 0, input, &map, &buffer));
  if (rc == 0) rc = DSUP_TRACE(kel746(ctx));
  if (rc == 0) {
    rc = kel861(ctx, input, map, output, buffer, r.count, r.nodes, r.role, 0, r.identifiers, r.predictions,
                r.indicators, 1, 0);
    if (rc != 0) rc = DSUP_TRACE(rc);
  }
  // The output is kept only when the pass went through; the input is closed on every path.
  int closed = close_opened(&output, rc == 0, true);
  if (rc == 0) rc = closed;
  if (buffer != nullptr) kel755(buffer);
  if (input != nullptr && map != nullptr) {
    const int st = xvnamfr(input, 1);
    if (st < 0 && rc == 0) rc = DSUP_HOSTFAIL(st);
    else if (st > 0) xprrlog(0, static_cast<uint32_t>(st));
  }
  closed = close_opened(&input, true, false);
  if (rc == 0) rc = closed;
  if (rc == 0 && fit_list != nullptr) rc = kel02_fit_append(ctx->fit_stats, r.role, fit_list);
  release_scoring(ctx);
  if (rc > 3) xprrlog(0, VEK_COND_BASE | (static_cast<uint32_t>(rc) & 0x7FF));
  posretd(call, 2, rc == 0 ? UQ_RC_DONE : -static_cast<double>(rc), 0);
  return 0;
}

namespace {

// A score-variable item begun with its name and label, once the lookup that gave them answered
// (0, or 1 for a label cut short).
int begin_variable(int looked_up, StringList *list, const char *name, int32_t name_length, const char *label,
                   int32_t label_length, StringList **item) {
  if (looked_up != 0 && looked_up != 1) return DSUP_TRACE(looked_up);
  int rc = kel02_new_item(list, item);
  if (rc == 0) rc = kel02_put_text(*item, "NAME", name, wzstrip(name, name_length));
  if (rc == 0) rc = kel02_put_text(*item, "LABEL", label, wzstrip(label, label_length));
  return rc;
}

int put_catlist(StringList *item, int32_t n, const int32_t *values) {
  StringList *cats = nullptr;
  if (slnewl(&cats, 0, 76) != 0 || cats == nullptr) return DSUP_RAISE(351);
  int rc = UQ_HOST(slinsl(item, -1, "CATLIST", 7, cats));
  for (int32_t i = 0; i < n && rc == 0; ++i) {
    char text[16];
    const int len = std::snprintf(text, sizeof text, "%d", values != nullptr ? values[i] : i + 1);
    rc = UQ_HOST(slinsd(cats, -1, text, len, dsup_missing()));
  }
  return rc;
}

// The node-identifier (1) or leaf-number (2) variable with its categories.
int put_identifier(KelContext *ctx, StringList *list, int32_t which, const ScoreRequest &r) {
  char name[32], label[256], format[256];
  int32_t name_length = 0, label_length = 0, format_length = 0;
  const int looked_up = kel867(which, 32, name, &name_length, 256, label, &label_length);
  int rc = DSUP_TRACE(kel869(ctx, KEL_SK_NODE_LEAF, 256, format, &format_length));
  StringList *item = nullptr;
  if (rc == 0) rc = begin_variable(looked_up, list, name, name_length, label, label_length, &item);
  if (rc == 0) rc = kel02_put_text(item, "TYPE", "num", 3);
  if (rc == 0) rc = kel02_put_text(item, "FORMAT", format, wzstrip(format, format_length));
  if (rc == 0) rc = kel02_put_text(item, "ROLE", which == 1 ? "group" : "rejected", which == 1 ? 5 : 8);
  const bool binary = r.count == 2;
  if (rc == 0) rc = kel02_put_text(item, "LEVEL", binary ? "binary" : "nominal", binary ? 6 : 7);
  // The leaf numbers run from 1 to the number of scored nodes.
  if (rc == 0) rc = put_catlist(item, r.count, which == 1 ? r.nodes : nullptr);
  if (rc == 0) rc = kel02_put_number(item, "NUMCAT", r.count);
  return rc;
}

}  // namespace

// Tells failure only at position 2.
int kel02_GET_SCORE_VARIABLES_(UqCall *call, UqInstance *inst) {
  int64_t nodes_id = 0;
  StringList *list = nullptr;
  char nodes_missing = kAbsent;
  ScoreTail tail;
  UqArgDescriptor desc[7] = {uq_out(), UqArgDescriptor{UQ_ARG_LIST_ID, &nodes_id, &nodes_missing}, uq_list(&list)};
  tail.describe(desc + 3);
  int count = 0;
  KelContext *ctx = nullptr;
  int rc = KEL02_FETCH(call, inst, 3, 7, &count, desc, &ctx);
  if (rc == 0 && list == nullptr) rc = UQ_NO_LIST();
  if (rc == 0) rc = UQ_CLEAR(call, list);
  StringList *node_list = nullptr;
  if (rc == 0 && nodes_missing == 0) rc = list_of(call, nodes_id, &node_list);
  ScoreRequest r;
  KelTrov *v = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel198(ctx->tree, &v));
  if (rc == 0) rc = nodes_to_score(ctx, node_list, (ctx->run_flags & KEL_RUN_EDIT_HISTORY) != 0, &r);
  if (rc == 0) rc = role_of(tail.role_text, tail.role_length, count >= 4, true, &r.role);
  tail.settle(count, 4, 1, &r);
  if (rc == 0 && v->node_count < 1) rc = DSUP_RAISE(388);
  if (rc == 0) rc = DSUP_TRACE(kel746(ctx));
  if (rc == 0)
    rc = DSUP_TRACE(kel875(ctx, r.count, r.nodes, r.role, r.identifiers, r.predictions, 0, r.indicators, 1, 1, 0, 0, 0));
  int32_t kinds = 0, *enabled = nullptr, target_levels = 0;
  if (rc == 0) rc = DSUP_TRACE(kel871(ctx->score_context, &kinds, nullptr, &enabled, nullptr));
  if (rc == 0) {
    rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &target_levels, nullptr, nullptr);
    rc = rc < 0 ? DSUP_TRACE(rc) : 0;
  }
  char name[32], label[256], format[256];
  int32_t name_length = 0, label_length = 0, format_length = 0;
  for (int32_t k = 0; k < kinds && rc == 0; ++k) {
    const int32_t kind = enabled[k];
    if (kind == KEL_SK_LEAF_DUMMY || kind == KEL_SK_NODE_LEAF) continue;
    int32_t n = 0, width = 0;
    rc = DSUP_TRACE(kel870(ctx->score_context, kind, &n, &width, nullptr, nullptr));
    if (rc == 0) rc = DSUP_TRACE(kel869(ctx, kind, 256, format, &format_length));
    const bool character = width > 0;
    for (int32_t j = 1; j <= n && rc == 0; ++j) {
      const int looked_up = kel872(ctx, kind, j, 32, name, &name_length, 256, label, &label_length);
      StringList *item = nullptr;
      rc = begin_variable(looked_up, list, name, name_length, label, label_length, &item);
      if (rc == 0) rc = kel02_put_text(item, "FORMAT", format, wzstrip(format, format_length));
      if (rc == 0) rc = kel02_put_text(item, "TYPE", character ? "char" : "num", character ? 4 : 3);
      const char *level = !character                                                                ? "interval"
                          : (kind == KEL_SK_FROM || kind == KEL_SK_INTO) && target_levels == 2 ? "binary"
                                                                                                 : "nominal";
      if (rc == 0) rc = kel02_put_text(item, "LEVEL", level, static_cast<int32_t>(std::strlen(level)));
    }
  }
  int32_t indicators = 0;
  bool finish = false;
  if (rc == 0 && r.indicators) {
    rc = DSUP_TRACE(kel870(ctx->score_context, KEL_SK_LEAF_DUMMY, &indicators, nullptr, nullptr, nullptr));
    if (rc == 0) rc = DSUP_TRACE(kel869(ctx, KEL_SK_LEAF_DUMMY, 256, format, &format_length));
  } else if (!r.identifiers) {
    finish = true;
  }
  if (rc == 0 && !finish && r.identifiers) {
    rc = put_identifier(ctx, list, 1, r);
    if (rc == 0) rc = put_identifier(ctx, list, 2, r);
  }
  for (int32_t k = 1; k <= indicators && rc == 0 && !finish; ++k) {
    const int looked_up = kel866(k, 32, name, &name_length, 256, label, &label_length);
    StringList *item = nullptr;
    rc = begin_variable(looked_up, list, name, name_length, label, label_length, &item);
    if (rc == 0) rc = kel02_put_text(item, "TYPE", "num", 3);
    if (rc == 0) rc = kel02_put_text(item, "FORMAT", format, wzstrip(format, format_length));
    if (rc == 0) rc = kel02_put_text(item, "ROLE", "input", 5);
    if (rc == 0) rc = kel02_put_text(item, "LEVEL", "interval", 8);
  }
  release_scoring(ctx);
  return uq_end_quiet(call, rc);
}
