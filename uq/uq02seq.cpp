// Library 02's subtree sequence: rebuilding it for an assessment measure, reading it, choosing a
// subtree by its number of leaves, pruning one node as an undoable edit, and the importance of the
// input variables.
#define DSUP_MODULE "keluq02"
#include "uq/uq02.h"

#include <cstring>

#include "kel/assess/keleval.h"
#include "kel/assess/kelseq.h"
#include "kel/assess/kelvrnk.h"
#include "kel/frame/kelinit.h"
#include "kel/kel.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keldo.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {
constexpr uint32_t kIntervalTarget = 0x1000;  // model_flags
constexpr uint32_t kSequenceExists = 0x40;    // overview flags
constexpr int32_t kNoMeasure = 10;
constexpr int32_t kByLeaves = 0x4000;
constexpr int32_t kRoleInput = 7;

bool top_measure(int32_t m) { return m == 1 || m == 3; }
// Measures that share one sequence: lift with impurity, tithe with profit.
int32_t kind_of(int32_t m) { return m == 1 || m == 5 ? 5 : m == 2 || m == 3 ? 2 : m; }

// The measure of a name, exact upper-case text: 0 when it is none.
int32_t measure_of(const char *text, int32_t length, bool interval) {
  auto is = [&](const char *word) {
    return length == static_cast<int32_t>(std::strlen(word)) && std::memcmp(text, word, static_cast<size_t>(length)) == 0;
  };
  if (is("LIFT")) return 1;
  if (is("TITHE")) return 3;
  if (is("PROFIT")) return 2;
  if (is("IMPURITY")) return 5;
  if (is("STATISTIC")) return interval ? 5 : 6;
  return 0;
}

int sequence_of(KelContext *ctx, KelSubtreeSequence **seq) {
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_SEQUENCE, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  *seq = rc == 0 ? static_cast<KelSubtreeSequence *>(cap) : nullptr;
  return 0;
}

// A named sub-list of a result list, filled with unnamed numbers.
int put_numbers(StringList *list, const char *name, int32_t n, const double *values, const int32_t *counts) {
  StringList *sub = nullptr;
  if (slnewl(&sub, 0, 76) != 0 || sub == nullptr) return DSUP_RAISE(351);
  int rc = UQ_HOST(slinsl(list, -1, name, static_cast<int>(std::strlen(name)), sub));
  for (int32_t i = 0; i < n && rc == 0; ++i)
    rc = UQ_HOST(slinsd(sub, -1, nullptr, 0, values != nullptr ? values[i] : static_cast<double>(counts[i])));
  return rc;
}

// The fetch of a method whose only argument is a number (position 3).
int fetch_number(UqCall *call, UqInstance *inst, double *value, char *missing, KelContext **ctx) {
  UqArgDescriptor desc[2] = {uq_out(), uq_num(value, missing)};
  int count = 0;
  return KEL02_FETCH(call, inst, 2, 2, &count, desc, ctx);
}

}  // namespace

int kel02_reassess(KelContext *ctx) {
  int rc = DSUP_TRACE(kel072(ctx));
  if (rc == 0) rc = DSUP_TRACE(kel082(ctx->tree));
  if (rc == 0) rc = DSUP_TRACE(kel085(ctx));
  return rc;
}

int kel02_COMPUTE_SUBTREE_SEQUENCE_(UqCall *call, UqInstance *inst) {
  const char *name = nullptr;
  int32_t length = 0;
  double proportion = 0;
  char missing = 1;
  UqArgDescriptor desc[3] = {uq_out(), uq_char(&name, &length), uq_num(&proportion, &missing)};
  int count = 0;
  KelContext *ctx = nullptr;
  int rc = KEL02_FETCH(call, inst, 1, 3, &count, desc, &ctx);
  KelTgen *g = nullptr;
  KelTrov *v = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel550(ctx->tgen, &g));
  if (rc == 0) rc = DSUP_TRACE(kel198(ctx->tree, &v));
  if (rc != 0) return uq_end(call, rc);
  // Without a measure the sequence is rebuilt for the current one.
  const bool named = count >= 2 && length > 0;
  int32_t measure = g->assessment_measure;
  if (named) {
    measure = measure_of(name, length, (ctx->model_flags & kIntervalTarget) != 0);
    if (measure == 0) return uq_end(call, DSUP_RAISE(323));
  }
  double p = dsup_missing();
  if (count >= 3 && missing == 0) {
    if (!(proportion > 0 && proportion < 1) || !top_measure(measure)) return uq_end(call, DSUP_RAISE(323));
    p = proportion;
  } else if (top_measure(measure)) {
    p = g->lift_depth;
  }
  // Profit and tithe assess the decisions of the nodes: without decisions there is nothing to assess.
  if ((measure == 2 || measure == 3) && !(g->flag_word1 & KEL_F1_DECISION_BITS))
    return uq_end(call, dsup_named(DSUP_RAISE(316), "%s assesses decisions, and the tree has none (SET_UTILITY gives them)",
                                   measure == 2 ? "PROFIT" : "TITHE"));
  KelSubtreeSequence *seq = nullptr;
  int32_t stored = kNoMeasure;
  double stored_p = dsup_missing();
  if (v->overview_flags & kSequenceExists) {
    rc = sequence_of(ctx, &seq);
    if (rc == 0 && seq != nullptr)
      rc = DSUP_TRACE(kel587(seq, nullptr, nullptr, &stored, nullptr, nullptr, &stored_p, nullptr));
  }
  // A sequence that cannot be had for the new measure leaves the measure as it was.
  const int32_t old_measure = g->assessment_measure;
  const double old_proportion = g->lift_depth;
  if (rc == 0) g->assessment_measure = measure;
  if (rc == 0 && (!named || kind_of(stored) != kind_of(measure))) {
    rc = DSUP_TRACE(kel076(ctx));
    // The subtrees of a new sequence get their validation figures when the nodes hold them.
    if (rc == 0) rc = DSUP_TRACE(kel198(ctx->tree, &v));
    if (rc == 0 && (v->overview_flags & KEL_TROV_VALID_COUNTS)) rc = DSUP_TRACE(kel889(ctx->tree));
    if (rc == 0) rc = sequence_of(ctx, &seq);
    // A new sequence holds no lift or tithe assessment yet: nothing of the old one is kept.
    stored = kNoMeasure;
    stored_p = dsup_missing();
  }
  if (rc == 0) g->lift_depth = p;
  if (rc == 0 && top_measure(measure)) {
    if (!(stored == measure && stored_p == p)) rc = DSUP_TRACE(kel070(ctx));
  } else if (rc == 0 && ((stored == 1 && measure == 5) || (stored == 3 && measure == 2))) {
    if (seq == nullptr) rc = DSUP_RAISE(316);
    else rc = DSUP_TRACE(kel584(seq, measure));
  }
  if (rc == 0) rc = DSUP_TRACE(kel552(ctx));
  if (rc != 0 && g->assessment_measure != old_measure) {
    // What was built for the new measure in part is dropped: the next request builds it again.
    g->assessment_measure = old_measure;
    g->lift_depth = old_proportion;
    kel072(ctx);
  }
  return uq_end(call, rc);
}

int kel02_GET_SUBTREE_SEQUENCE_(UqCall *call, UqInstance *inst) {
  StringList *list = nullptr;
  KelContext *ctx = nullptr;
  int rc = kel02_fetch_result_list(call, inst, &list, &ctx);
  KelTrov *v = nullptr;
  if (rc == 0 && ctx->tree != nullptr) rc = DSUP_TRACE(kel198(ctx->tree, &v));
  // Without a tree the list stays empty.
  if (rc != 0 || v == nullptr || v->root_id <= 0 || v->node_count < 1) return uq_end(call, rc);
  KelTgen *g = nullptr;
  rc = DSUP_TRACE(kel550(ctx->tgen, &g));
  KelSubtreeSequence *seq = nullptr;
  if (rc == 0) rc = sequence_of(ctx, &seq);
  if (rc == 0 && seq == nullptr) {
    rc = DSUP_TRACE(kel085(ctx));
    if (rc == 0 && top_measure(g->assessment_measure)) rc = DSUP_TRACE(kel070(ctx));
    if (rc == 0) rc = sequence_of(ctx, &seq);
    if (rc == 0 && seq == nullptr) rc = DSUP_RAISE(316);
  }
  int32_t validation = 0, measure = 0;
  double proportion = dsup_missing();
  if (rc == 0) rc = DSUP_TRACE(kel587(seq, nullptr, &validation, &measure, nullptr, nullptr, &proportion, nullptr));
  KelName256 label{};
  if (rc == 0) rc = DSUP_TRACE(kel074(ctx, measure, proportion, 40, &label));
  if (rc == 0) rc = UQ_HOST(slinsc(list, -1, "TITLE", 5, label.text, label.length > 40 ? 40 : label.length));
  int32_t n = 0, *leaves = nullptr;
  double *train = nullptr, *train2 = nullptr, *valid = nullptr, *valid2 = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel588(seq, &n, &leaves, &train, &train2, &valid, &valid2, nullptr));
  if (rc == 0 && top_measure(measure)) {
    train = train2;
    valid = valid2;
  }
  const bool with_valid = validation != 0 && valid != nullptr;
  if (rc == 0) {
    StringList *display = nullptr;
    if (slnewl(&display, 0, 76) != 0 || display == nullptr) rc = DSUP_RAISE(351);
    if (rc == 0) rc = UQ_HOST(slinsl(list, -1, "DISPLAY", 7, display));
    if (rc == 0) rc = UQ_HOST(slinsc(display, -1, nullptr, 0, "TRAIN", 5));
    if (rc == 0 && with_valid) rc = UQ_HOST(slinsc(display, -1, nullptr, 0, "VALID", 5));
  }
  if (rc == 0) rc = put_numbers(list, "LEAVES", n, nullptr, leaves);
  if (rc == 0) rc = put_numbers(list, "TRAIN", n, train, nullptr);
  if (rc == 0 && with_valid) rc = put_numbers(list, "VALID", n, valid, nullptr);
  return uq_end(call, rc);
}

int kel02_SELECT_SUBTREE_(UqCall *call, UqInstance *inst) {
  double leaves = 0;
  char missing = 1;
  KelContext *ctx = nullptr;
  int rc = fetch_number(call, inst, &leaves, &missing, &ctx);
  if (rc == 0 && missing != 0) rc = DSUP_RAISE(343);
  if (rc == 0 && (leaves <= 0 || leaves >= 2147483647.0)) rc = DSUP_RAISE(323);
  KelTrov *v = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel198(ctx->tree, &v));
  if (rc == 0 && !(v->overview_flags & kSequenceExists)) rc = DSUP_RAISE(316);
  const int32_t n = rc == 0 ? static_cast<int32_t>(leaves) : 0;
  if (rc == 0) rc = DSUP_TRACE(kel551(ctx, n));
  if (rc == 0) rc = DSUP_TRACE(kel723(ctx, kByLeaves, n));
  return uq_end(call, rc);
}

int kel02_PRUNE_(UqCall *call, UqInstance *inst) {
  double node = 0;
  char missing = 1;
  KelContext *ctx = nullptr;
  int rc = fetch_number(call, inst, &node, &missing, &ctx);
  if (rc == 0 && (missing != 0 || node <= 0 || node > 2147483647.0)) rc = DSUP_RAISE(323);
  // The edit history that PRUNE feeds is made with the first edit, as for TRAIN.
  if (rc == 0 && ctx->edit_stack == nullptr) rc = DSUP_TRACE(kel736(ctx));
  if (rc == 0) {
    rc = kel064(ctx, static_cast<int32_t>(node), -1, -1);
    // 1: a leaf, nothing to prune.
    if (rc == 1) rc = 0;
    else if (rc != 0) rc = DSUP_TRACE(rc);
    else rc = kel02_reassess(ctx);
  }
  return uq_end(call, rc);
}

int kel02_GET_VARIABLE_IMPORTANCE_(UqCall *call, UqInstance *inst) {
  StringList *list = nullptr;
  KelContext *ctx = nullptr;
  int rc = kel02_fetch_result_list(call, inst, &list, &ctx);
  int32_t count = 0, *variables = nullptr, *rules = nullptr, *owned = nullptr;
  double *worth = nullptr;
  if (rc == 0) {
    rc = kel083(ctx);
    if (rc == 0) {
      void *cap = nullptr;
      rc = kel183(ctx->tree, KEL_SLOT_IMPORTANCE, &cap);
      if (rc == 0) {
        rc = kel793(static_cast<KelVariableImportance *>(cap), &count, &variables, &rules, nullptr, nullptr, &worth,
                    nullptr);
        // 1: no validation importance, which is not listed here.
        if (rc == 1) rc = 0;
        else if (rc != 0) rc = DSUP_TRACE(rc);
      } else if (rc != 1) {
        rc = DSUP_TRACE(rc);
      }
    } else if (rc != 1) {
      rc = DSUP_TRACE(rc);
    }
  }
  // No importance: every input with no worth and no rules.
  if (rc == 1) {
    rc = DSUP_TRACE(kel662(ctx->variable_set, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    if (rc == 0 && count <= 0) rc = DSUP_RAISE(388);
    const int64_t bytes = 4 * static_cast<int64_t>(count);
    if (rc == 0 && (owned = static_cast<int32_t *>(dsup_alloc(bytes))) == nullptr) rc = DSUP_NOMEM(bytes);
    for (int32_t i = 0; i < count && rc == 0; ++i) {
      rc = kel652(ctx->variable_set, kRoleInput, i, &owned[i]);
      if (rc != 0) rc = rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(388);
    }
    variables = owned;
    rules = nullptr;
    worth = nullptr;
  }
  for (int32_t i = 0; i < count && rc == 0; ++i) {
    StringList *item = nullptr;
    char name[32], label[256];
    int32_t name_length = 0, label_length = 0;
    rc = DSUP_TRACE(kel663(ctx->variable_set, variables[i], 32, &name_length, name, 256, &label_length, label));
    if (rc == 0) rc = kel02_new_item(list, &item);
    if (rc == 0) rc = kel02_put_text(item, "NAME", name, name_length);
    if (rc == 0) rc = kel02_put_text(item, "LABEL", label, label_length);
    if (rc == 0) rc = kel02_put_number(item, "WORTH", worth != nullptr ? worth[i] : 0.0);
    if (rc == 0) rc = kel02_put_number(item, "N", rules != nullptr ? rules[i] : 0.0);
  }
  dsup_free(owned);
  return uq_end(call, rc);
}
