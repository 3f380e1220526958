// The outputs that the component makes of the client's tree: plot data of named inputs, the plot
// bins of one input in the out-arrays, score code to a file, and a scored copy of the training
// data in a new table.
#define DSUP_MODULE "sylrImpl"
#include <cstdint>
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "kel/code/kelcode.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelinda.h"
#include "kel/vars/kelqjdb.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvplt.h"
#include "subs/zcod.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylscore.h"
#include "sylr/sylr.h"
#include "uq/uq02.h"

namespace {

VekPool *proc_pool() { return v_global_gcb_anchor->proc_pool; }

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int32_t count_of(const GebArray *a) { return a != nullptr ? a->count : 0; }
const int32_t *ints_of(const GebArray *a) { return static_cast<const int32_t *>(a->elements); }

constexpr uint32_t kDecisionFlags = 0x8D00;
// The run flag that marks the training data as the data being scored.
constexpr uint32_t kScoringTraining = 0x800;
constexpr int32_t kIntervalLevel = 2;

bool decisions_set(KelContext *ctx) {
  KelTgen *g = nullptr;
  return kel550(ctx->tgen, &g) == 0 && g != nullptr && (g->flag_word1 & kDecisionFlags) != 0;
}

}  // namespace

// ----- request 22: plot data of named inputs ----------------------------------------------------------

int sylr_impl_plot_xy(SylrRequest *r) {
  KelContext *ctx = r->state->context;
  const int32_t n = count_of(r->in_label);
  if (n == 0) return dsup_named(DSUP_RAISE(166), "no inputs to plot");
  if (n < 0) return DSUP_RAISE(388);
  const int64_t bytes = (4 * static_cast<int64_t>(n) + 7) / 8 * 8;
  auto *list = static_cast<int32_t *>(vmalloc_handler(proc_pool(), bytes, VEK_PROC_POOL_FLAGS));
  if (list == nullptr) {
    xmemmsg(bytes);
    return DSUP_RAISE(374);
  }
  int rc = 0;
  for (int32_t k = 0; k < n && rc == 0; ++k) rc = sylr_impl_variable_at(ctx, r->in_label, k, &list[k]);
  const int32_t node = count_of(r->in_id) >= 1 ? ints_of(r->in_id)[0] : -1;
  if (rc == 0 && count_of(r->in_id) >= 1 && node < 0) rc = dsup_named(DSUP_RAISE(323), "node %d", node);
  // The plot tasks bin every training row: the bins are the inputs', whatever node is named.
  if (rc == 0) {
    rc = syl_plot_inputs(ctx, n, list, -1);
    if (rc == 1) rc = 0;
  }
  vmfree_handler(proc_pool(), list, -1, 0);
  return traced(rc);
}

// ----- request 25: the plot bins of one input ------------------------------------------------------

int sylr_impl_plot_xy_out(SylrRequest *r) {
  KelContext *ctx = r->state->context;
  if (count_of(r->in_label) < 1) return dsup_named(DSUP_RAISE(166), "no input named");
  int32_t v = 0;
  int rc = sylr_impl_variable_at(ctx, r->in_label, 0, &v);
  if (rc != 0) return rc;
  KelVariableSet *set = ctx->variable_set;
  int32_t level = 0, pseudo = 0;
  if ((rc = kel668(set, v, &level)) < 0) return traced(rc);
  if ((rc = kel65a(set, v, &pseudo)) != 0) return rc == 1 ? 1 : traced(rc);
  void *block = nullptr;
  if ((rc = kel647(set, pseudo, &block)) != 0) return rc == 1 ? 1 : traced(rc);
  if (block == nullptr) return 1;
  auto *table = static_cast<KelCategoryBinTable *>(block);
  // The values hold every accumulator of every bin (accumulator k of bin b at b + k * bins): the
  // first of each bin are the bins' values.
  int32_t capacity = 0, in_use = 0;
  double *values = nullptr;
  if ((rc = kelv87(table, &capacity, &in_use, &values)) != 0) return traced(rc);
  int32_t bins = 0, first = 0, second = 0;
  if ((rc = kelv85(table, nullptr, nullptr, nullptr, &bins, &first, &second)) != 0) return traced(rc);
  if (bins < 0 || bins > in_use) return dsup_named(DSUP_RAISE(388), "%d bins of %d values", bins, in_use);
  double low = 0, high = 0;
  const bool interval = level == kIntervalLevel;
  if (interval && (rc = kelv86(table, &low, &high)) != 0) return traced(rc);
  if ((rc = sylr_impl_make_out(r, GEB_ARRAY_DOUBLE, bins + (interval ? 2 : 0), r->out_x)) != 0) return rc;
  auto *x = static_cast<double *>((*r->out_x)->elements);
  if (bins > 0) std::memcpy(x, values, sizeof(double) * static_cast<size_t>(bins));
  if (interval) {
    x[bins] = low;
    x[bins + 1] = high;
  }
  if ((rc = sylr_impl_make_out(r, GEB_ARRAY_INT, 3, r->out_id)) != 0) return rc;
  auto *id = static_cast<int32_t *>((*r->out_id)->elements);
  id[0] = level;
  id[1] = first;
  id[2] = second;
  // The client fetches a class input's values as a hand-over.
  if (!interval && r->state->queue != nullptr && (rc = sylim23(r->state->queue, v)) != 0) return traced(rc);
  return 0;
}

// ----- request 23: score code -----------------------------------------------------------------------

int sylr_impl_code_sub(SylrCompState *s, int32_t decision, int32_t dummies, int32_t residual, int32_t leaf_ids,
                       const char *file, int32_t file_length, const char *prefix, int32_t prefix_length) {
  KelContext *ctx = s->context;
  // The leaf-path code follows one rule per node: an option tree whose rows go down every option
  // of a node and are averaged gets no score code, and the request answers the status that says so.
  KelTgen *g = nullptr;
  int found = kel550(ctx->tgen, &g);
  if (found != 0) return traced(found);
  if (g->model_kind == KEL_KIND_OPTION_TREE) {
    int32_t spreads = 0;
    found = kel_code_check_distribute(ctx, &spreads);
    if (found == KEL_CODE_OPTION_NODE) {
      xprrlog(0, VEK_COND_BASE + KEL_CODE_OPTION_NODE);
      return KEL_CODE_OPTION_NODE;
    }
    if (found != 0 && found != 401) return traced(found);
  }
  CodeWriter w;
  std::memset(&w, 0, sizeof w);
  const int severity = zcoduq(&w, "ibfgrep", dummies != 0 ? 1 : 0, file, static_cast<int>(file_length), prefix,
                              static_cast<int>(prefix_length), residual != 0 ? 1 : 0, 0, 0);
  if (severity < 0) {
    DSUP_HOSTFAIL(severity);
    return DSUP_RAISE(298);
  }
  if (severity > 0) xprrlog(0, VEK_COND_BASE + static_cast<uint32_t>(severity % 2048));
  const int32_t decisions = !decisions_set(ctx) ? 0 : decision < 0 ? 1 : decision;
  const int rc = kel79j(ctx, &w, 0, nullptr, w.residual != 0 ? 4 : 1, leaf_ids != 0 ? 1 : 0,
                       residual != 0 ? 1 : 0, decisions);
  // The names of the score variables are not kept between requests.
  (void)kel86f(ctx);
  return traced(rc);
}

int sylr_impl_code(SylrRequest *r) {
  // Six switches, then the texts they announce: shorter arrays are refused.
  const int32_t n = count_of(r->in_id);
  if (n < 6) return dsup_named(DSUP_RAISE(388), "%d switches of the six", n < 0 ? 0 : n);
  const int32_t *in = ints_of(r->in_id);
  if (in[0] == 0) return dsup_named(DSUP_RAISE(166), "no file reference");
  const int32_t texts = in[1] != 0 ? 2 : 1;
  if (count_of(r->in_label) < texts) return dsup_named(DSUP_RAISE(388), "%d texts of %d", count_of(r->in_label), texts);
  char file[260], prefix[256];
  int32_t file_length = 0, prefix_length = 0;
  int rc = sylr_impl_text_at(r->in_label, 0, file, 259, &file_length);
  if (rc != 0) return rc;
  if (file_length < 1) return dsup_named(DSUP_RAISE(388), "an empty file reference");
  if (in[1] != 0 && (rc = sylr_impl_text_at(r->in_label, 1, prefix, 255, &prefix_length)) != 0) return rc;
  return sylr_impl_code_sub(r->state, 1, in[2], in[3], in[4], file, file_length, in[1] != 0 ? prefix : nullptr,
                            prefix_length);
}

// ----- request 28: the training data scored ------------------------------------------------------

namespace {

struct ScoreSwitches {
  int decisions, leaf_ids, predictions, dummies;
  int32_t role;
};

// The score switches of the request, in order: a later code overrides an earlier one.
int score_switches(KelContext *ctx, const GebArray *in_id, ScoreSwitches *sw) {
  const bool decision_flags = decisions_set(ctx);
  *sw = {decision_flags ? 1 : 0, 1, 1, 0, 4};
  const int32_t n = count_of(in_id);
  if (n >= 0x7FFF) return dsup_named(DSUP_RAISE(292), "%d switches", n);
  for (int32_t k = 0; k < n; ++k) {
    switch (const int32_t code = ints_of(in_id)[k]) {
      case 1: sw->decisions = 1; break;
      case 101: sw->decisions = 0; break;
      case 3: sw->leaf_ids = 1; break;
      case 26: sw->leaf_ids = 0; break;
      case 4: sw->predictions = 1; break;
      case 27: sw->predictions = 0; break;
      case 25: sw->dummies = 1; break;
      case 102: sw->dummies = 0; break;
      case 201: sw->role = 1; break;
      case 202: sw->role = 2; break;
      case 203: sw->role = 4; break;
      case 204: sw->role = 5; break;
      default: return dsup_named(DSUP_RAISE(387), "score switch %d", code);
    }
  }
  if (!decision_flags) sw->decisions = 0;
  return 0;
}

// The training data of the run context, open and mapped: 198 when the context names none.
int training_input(KelContext *ctx) {
  if (ctx->data_table == nullptr) {
    if (ctx->training_member.length <= 0) return 198;
    // The opener takes the member as a 16-bit length and 32 characters.
    char member[34];
    std::memcpy(member, &ctx->training_member.length, 2);
    std::memcpy(member + 2, ctx->training_member.text, 32);
    int rc = kel893(ctx, ctx->training_libref, member, &ctx->data_table, nullptr);
    if (rc == 0 && ctx->data_table == nullptr) rc = DSUP_RAISE(298);
    if (rc != 0) return traced(rc);
    if ((rc = kel895(ctx)) != 0) return traced(rc);
  } else if (ctx->data_get_list == nullptr || ctx->training_values == nullptr) {
    const int rc = kel895(ctx);
    if (rc != 0) return traced(rc);
  }
  ctx->run_flags |= kScoringTraining;
  return 0;
}

int open_output(const char *library, int32_t library_length, const char *member, int32_t member_length,
                VekDataSet **out) {
  VekOpenRequest request;
  std::memset(&request, 0, sizeof request);
  std::memset(request.libref, ' ', sizeof request.libref);
  std::memcpy(request.libref, library, static_cast<size_t>(library_length));
  std::memset(request.member, ' ', sizeof request.member);
  std::memcpy(request.member, member, static_cast<size_t>(member_length));
  request.member_length = static_cast<uint16_t>(member_length);
  request.mode = VEK_OPEN_OUTPUT;
  *out = nullptr;
  const int st = xoopen(out, &request);
  if (st < 0 || *out == nullptr) {
    *out = nullptr;
    if (st < 0) DSUP_HOSTFAIL(st);
    return DSUP_RAISE(298);
  }
  if (st > 0) xprrlog(0, static_cast<uint32_t>(st));
  return 0;
}

}  // namespace

int sylr_impl_score(SylrRequest *r) {
  KelContext *ctx = r->state->context;
  if (count_of(r->in_label) < 2) return dsup_named(DSUP_RAISE(166), "%d names of the two", count_of(r->in_label));
  // The arguments are checked before any table is opened or made.
  char library[256], member[256];
  int32_t library_length = 0, member_length = 0;
  int rc = sylr_impl_text_at(r->in_label, 0, library, 8, &library_length);
  if (rc == 0 && library_length < 1) rc = dsup_named(DSUP_RAISE(388), "an empty library name");
  if (rc == 0) rc = sylr_impl_text_at(r->in_label, 1, member, 32, &member_length);
  if (rc == 0 && member_length < 1) rc = dsup_named(DSUP_RAISE(388), "an empty member name");
  ScoreSwitches sw{};
  if (rc == 0) rc = score_switches(ctx, r->in_id, &sw);
  if (rc != 0) return rc;
  if ((rc = training_input(ctx)) != 0) return rc;
  if ((rc = kel642(ctx->variable_set, 1)) != 0) return DSUP_TRACE(rc);
  VekDataSet *out = nullptr;
  if ((rc = open_output(library, library_length, member, member_length, &out)) != 0) return rc;
  if ((rc = kel746(ctx)) != 0) rc = DSUP_TRACE(rc);
  if (rc == 0) {
    VekReadRequest req;
    std::memset(&req, 0, sizeof req);
    req.data_set = ctx->data_table;
    req.code = VEK_REQ_POINT;
    const int st = xopnt(&req);
    if (st < 0) {
      DSUP_HOSTFAIL(st);
      rc = DSUP_RAISE(298);
    } else if (st > 0) {
      xprrlog(0, static_cast<uint32_t>(st));
    }
  }
  if (rc == 0)
    rc = traced(sylsc1(ctx, ctx->data_table, ctx->data_get_list, out, 1, ctx->training_values, 0, nullptr, 0, nullptr,
                       sw.role, sw.leaf_ids, sw.predictions, sw.dummies, sw.decisions, 0));
  if (rc == 0) return traced(kel_close_table(&out, true));
  // A failed pass keeps no scored table half written.
  (void)xoclose(out, VEK_CLOSE_DISCARD);
  return rc;
}
