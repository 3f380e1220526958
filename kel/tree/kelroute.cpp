// Routing one observation through one node: the branch it takes, or how it is spread over the
// branches when the value its rule needs cannot be used.  Option nodes route the observation down
// every option rule and average the branch weights.
#define DSUP_MODULE "kelnode"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/kelroutew.h"
#include "kel/tree/keltgen.h"

namespace {

// Spread of a genotype without caller weights: the branches of one rule fit on the stack.
constexpr int32_t SCRATCH_BRANCHES = 128;

struct Route {
  KelNode *node;
  KelContext *ctx;
  const double *values;
  double *segment;  // the option's weights, or null without weights
  int32_t placed_branch = KEL_INT_SENTINEL;
  bool unplaced = false;
};

// Places the value with a rule (the option rule or one of its surrogates, whose branches are the
// option rule's nb branches): weight 1.0 on its branch.  0 placed, 1 not placed.
int place(Route &r, const KelRule *rule, int32_t nb) {
  int32_t v = -1;
  int rc = kel103(rule, nullptr, nullptr, &v, nullptr, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  if (v < 1) return DSUP_RAISE(388);
  int32_t b = -1;
  rc = kel099(rule, r.values[v - 1], &b);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return 1;
  if (b < 1 || b > nb) return DSUP_RAISE(323);
  if (r.segment != nullptr) r.segment[b - 1] = 1.0;
  r.placed_branch = b;
  return 0;
}

// Routes the observation through one option rule with its surrogate set.
int route_option(Route &r, const KelNgen *x, const KelNodeListEntry *e, int32_t option) {
  const auto *rule = static_cast<const KelRule *>(e->attached_block);
  KelNode *n = r.node;
  // Surrogate set of the option.
  int32_t first = 0, count = 0;
  if (!(n->node_flags & KEL_NODE_NO_SURROGATES)) {
    if (option == 0 && e->surrogate_first == KEL_NODE_UNSET16 && n->entry_counts[KEL_SUB_SURROGATES] > 0) {
      first = 1;
      count = n->entry_counts[KEL_SUB_SURROGATES];
    } else if (e->surrogate_first != KEL_NODE_UNSET16 && e->surrogate_count != KEL_NODE_UNSET16) {
      first = e->surrogate_first;
      count = e->surrogate_count;
    }
  }
  int32_t v = -1, nb = 0;
  int rc = kel103(rule, nullptr, nullptr, &v, &nb, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  KelContext *ctx = r.ctx;
  // Inputs whose values are not to be used: the tally's shares or the rule's stored shares.
  if (ctx != nullptr && ctx->restricted_inputs != nullptr) {
    const int32_t *pair = ctx->restricted_inputs;
    bool listed = v == pair[0] || v == pair[1];
    bool only = (ctx->run_flags & KEL_RUN_RESTRICT_ONLY) != 0;
    if (listed != only) {
      if (r.segment == nullptr) return 0;
      if (ctx->input_tally != nullptr) {
        rc = KelImp0Rule2Branches(ctx->input_tally, const_cast<KelRule *>(rule), ctx, x->node_id, x->plant, nb,
                                  r.segment, nullptr);
        if (rc != 0) return DSUP_TRACE(rc);
      } else {
        for (int32_t k = 1; k <= nb; ++k) {
          rc = kel09b(rule, k, 1, &r.segment[k - 1]);
          if (rc < 0) return DSUP_TRACE(rc);
        }
      }
      return 0;
    }
  }
  if (ctx != nullptr && ctx->gene_buffer != nullptr) {
    int32_t alleles = 0;
    double *codes = nullptr, *weights = nullptr;
    rc = KelGbufGetObsPtrForGene(ctx, v, &alleles, &codes, &weights);
    if (rc != 0) return DSUP_TRACE(rc);
    double scratch[SCRATCH_BRANCHES];
    double *out = r.segment;
    if (out == nullptr) {
      if (nb > SCRATCH_BRANCHES) return DSUP_RAISE(387);
      out = scratch;
    }
    int32_t b = KEL_INT_SENTINEL;
    rc = KelRuleNomDistrubuteList(rule, alleles, codes, weights, nullptr, nb, out, &b);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0) r.unplaced = true;
    else r.placed_branch = b;
    return 0;
  }
  rc = place(r, rule, nb);
  if (rc <= 0) return rc < 0 ? DSUP_TRACE(rc) : 0;
  for (int32_t s = first; s < first + count; ++s) {
    void *surrogate = nullptr;
    rc = kel155(n, KEL_SUB_SURROGATES, s, &surrogate);
    if (rc < 0) return DSUP_TRACE(rc);
    if (surrogate == nullptr) continue;
    rc = place(r, static_cast<const KelRule *>(surrogate), nb);
    if (rc <= 0) return rc < 0 ? DSUP_TRACE(rc) : 0;
  }
  int32_t b = KEL_INT_SENTINEL;
  if (r.segment != nullptr) rc = kel100(rule, nb, r.segment, nullptr, &b);
  else rc = kel_tgen_missing_branch(rule, &b);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) r.unplaced = true;
  else r.placed_branch = b;
  return 0;
}

}  // namespace

int kel157(KelNode *node, KelContext *ctx, const double *values, int include_hidden, int32_t f, double *weights,
           int32_t *children, int32_t *branch) {
  KelNode *n = kel_node_get_ptr(node);
  if (n == nullptr) return DSUP_RAISE(390);
  KelNgen *x = nullptr;
  int rc = kel160(n, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  if (x->child_count <= 0 || (include_hidden == 0 && (x->ngen_flags & KEL_NGEN_PRUNED))) {
    if (children != nullptr) *children = 0;
    if (branch != nullptr) *branch = 0;
    return 1;
  }
  if (children != nullptr) *children = x->child_count;
  if (branch != nullptr) *branch = KEL_INT_SENTINEL;
  const bool weighted = f > 0 && weights != nullptr;
  if (weighted)
    for (int32_t i = 0; i < f; ++i) weights[i] = 0;
  int32_t m = n->option_rule_count < n->entry_counts[KEL_SUB_RULES] ? n->option_rule_count
                                                                    : n->entry_counts[KEL_SUB_RULES];
  if (m <= 0) return DSUP_RAISE(387);
  int32_t routed = 0, offset = 0;
  bool unplaced = false;
  const KelNodeListEntry *e = &n->list_heads[KEL_SUB_RULES];
  for (int32_t j = 0; j < m && e != nullptr; ++j, e = e->next_entry) {
    const int32_t width = e->run_width > 0 ? e->run_width : 0;
    const int32_t start = offset;
    offset += width;  // the next segment starts after this option's run, routed or skipped
    if (include_hidden == 0 && (e->entry_flags & KEL_ENTRY_HIDDEN)) continue;
    if (e->attached_block == nullptr) return DSUP_RAISE(387);
    Route r{n, ctx, values, weighted ? weights + start : nullptr};
    rc = route_option(r, x, e, j);
    if (rc != 0) return DSUP_TRACE(rc);
    ++routed;
    if (r.unplaced) unplaced = true;
    if (m == 1 && branch != nullptr && !r.unplaced) *branch = r.placed_branch;
  }
  if (routed == 0) return DSUP_RAISE(387);
  // The count of options that routed equals the shown count unless hidden runs were routed too;
  // then the node's bookkeeping of its shown runs is left as it is.
  if (include_hidden == 0) n->shown_option_count = static_cast<int16_t>(routed);
  // Scoring averages the options; a training or validation pass gives every option's children the
  // observation's whole weight, so that each option's subtree is grown (and validated) on its rows
  // as a tree of its own.
  const bool whole = ctx != nullptr && (ctx->run_flags & KEL_RUN_OPTION_WHOLE);
  if (routed > 1 && weighted && !unplaced && !whole)
    for (int32_t i = 0; i < f; ++i) weights[i] /= routed;
  return unplaced ? 1 : 0;
}

int kel156(KelNode *node, const double *values, int32_t *branch) {
  int rc = kel157(node, nullptr, values, 1, 0, nullptr, nullptr, branch);
  if (rc == 0 || rc == 1) return rc;
  return DSUP_TRACE(rc);
}
