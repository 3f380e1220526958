// The run context: creation with its parameter block, tree store, overview of plant 0 and decision
// block; release of everything it holds.
#define DSUP_MODULE "kelctx"
#include "kel/tree/kelpass.h"
#include "kel/tree/kelctx.h"

#include "kel/data/kelsall.h"
#include "kel/tree/keltree.h"
#include "kel/data/keldata.h"

#include <cstring>
#include <initializer_list>

#include "kel/assess/zdec.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "subs/zsubs.h"

namespace {

void empty_name(KelName32 *n) {
  n->length = 0;
  std::memset(n->text, ' ', sizeof n->text);
}

// Keeps the first failure of a release step; every failure gets its traceback entry.
void keep(int *first, int rc) {
  if (rc == 0) return;
  rc = DSUP_TRACE(rc);
  if (*first == 0) *first = rc;
}

// Closes a table that the context holds; with note, its note is printed first.  The handle is
// cleared once the table is closed.
int close_table(VekDataSet **table, bool note) {
  if (*table == nullptr) return 0;
  if (note) {
    int st = xomsg(*table);
    if (st < 0) return DSUP_HOSTFAIL(st);
    if (st > 0) xprrlog(0, static_cast<uint32_t>(st));
  }
  int st = xoclose(*table, 0);
  if (st < 0) return DSUP_HOSTFAIL(st);
  if (st > 0) xprrlog(0, static_cast<uint32_t>(st));
  *table = nullptr;
  return 0;
}

// Is there a grown model to remove?  Nodes, or the structures of plant 0 that the removal frees.
int model_present(KelTree *t, bool *present) {
  *present = t->main_live > 0 || ((t->tree_flags & KEL_TREE_HAS_CV) && t->second_live > 0);
  for (int32_t slot : {KEL_SLOT_SEQUENCE, KEL_SLOT_IMPORTANCE, KEL_SLOT_TARGET}) {
    if (*present) break;
    void *cap = nullptr;
    int rc = KelTreeGetCapPtr(t, slot, 0, &cap);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0) *present = true;
  }
  return 0;
}

// Releases the overviews of every plant (special record -9 and its per-plant records).
int free_overviews(KelTree *t) {
  int first = 0;
  auto release = [&](KelTreeRecord *r) {
    if (r->record_capsule == nullptr) return;
    KelTrov *v = kel_trov_get_ptr_local(r->record_capsule);
    if (v == nullptr) {
      keep(&first, DSUP_RAISE(390));
      return;
    }
    keep(&first, KelTrovDestruct(v));
    dsup_free(v);
    r->record_capsule = nullptr;
  };
  char *base = reinterpret_cast<char *>(t);
  release(reinterpret_cast<KelTreeRecord *>(base + t->special_records_offset +
                                            (-KEL_SLOT_OVERVIEW - 1) * t->record_bytes));
  if (t->overview_table_offset != 0) {
    for (int32_t p = 0; p < t->plant_count; ++p)
      release(reinterpret_cast<KelTreeRecord *>(base + t->overview_table_offset + p * t->record_bytes));
  }
  return first;
}

}  // namespace

int kel_close_table(VekDataSet **table, bool note) { return close_table(table, note); }

int kel753(KelContext *ctx, KelTrov **out) {
  if (out != nullptr) *out = nullptr;
  KelTree *t = ctx->tree;
  void *cap = nullptr;
  int rc = kel183(t, KEL_SLOT_OVERVIEW, &cap);
  if (rc == 0) {
    if (out == nullptr) return 0;
    return KEL_PASS(kel198(t, out));
  }
  if (rc != 1) return DSUP_TRACE(rc);
  int64_t bytes = 0;
  kel960(&bytes);
  auto *v = static_cast<KelTrov *>(dsup_alloc(bytes));
  if (v == nullptr) return DSUP_NOMEM(bytes);
  rc = kel964(v, bytes);
  if (rc == 0) rc = kel189(t, KEL_SLOT_OVERVIEW);
  if (rc == 0) rc = kel190(t, KEL_SLOT_OVERVIEW, v);
  if (rc != 0) {
    dsup_free(v);
    return DSUP_TRACE(rc);
  }
  if (out != nullptr) return KEL_PASS(kel963(v, out));
  return 0;
}

int kel750(KelContext *ctx, int32_t minimum, int32_t extra) {
  if (ctx->tree != nullptr) return KEL_PASS(KelTreeAllocMoreNodes(ctx, minimum, extra));
  return KEL_PASS(KelTreeAllocAndInit(ctx));
}

int kel740(KelContext **out) {
  int64_t bytes = static_cast<int64_t>(sizeof(KelContext));
  auto *ctx = static_cast<KelContext *>(dsup_alloc(bytes));
  if (ctx == nullptr) return DSUP_NOMEM(bytes);
  if (out != nullptr) *out = ctx;
  std::memset(ctx, 0, sizeof *ctx);

  int rc = kel560(&bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  ctx->tgen = static_cast<KelTgen *>(dsup_alloc(bytes));
  if (ctx->tgen == nullptr) return DSUP_NOMEM(bytes);
  rc = kel546(ctx->tgen, bytes);
  if (rc != 0) return DSUP_TRACE(rc);

  ctx->run_flags |= KEL_RUN_DECISIONS;
  ctx->model_version = 10;
  ctx->input_pair[0] = ctx->input_pair[1] = INT32_MIN;

  double generic = 0.0;
  int st = xyrngef("GENERIC", 7, &generic);
  if (st < 0) return DSUP_HOSTFAIL(st);
  if (st > 0) xprrlog(0, static_cast<uint32_t>(st));
  if (generic != 0.0) ctx->run_flags |= KEL_RUN_GENERIC;

  rc = kel550(ctx->tgen, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = KelTreeAllocAndInit(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel753(ctx, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);

  empty_name(&ctx->training_member);
  empty_name(&ctx->validation_libref);
  empty_name(&ctx->validation_member);
  std::memset(ctx->training_libref, ' ', sizeof ctx->training_libref);

  ctx->decision_matrix = static_cast<DecisionMatrix *>(dsup_alloc(KEL_DECISION_BLOCK_BYTES));
  if (ctx->decision_matrix == nullptr) return DSUP_NOMEM(KEL_DECISION_BLOCK_BYTES);
  std::memset(ctx->decision_matrix, 0, KEL_DECISION_BLOCK_BYTES);
  empty_name(&ctx->decision_table_name);
  ctx->decision_table_label.length = 0;
  std::memset(ctx->decision_table_label.text, ' ', sizeof ctx->decision_table_label.text);
  return 0;
}

int kel742(KelContext *ctx) {
  KelTree *t = ctx->tree;
  if (t == nullptr) return 0;
  if (kel_tree_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  // The boosting model (slot -15) goes with its separate blocks.
  int rc = KelGbmUnAlloc(ctx, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  bool present = false;
  rc = model_present(t, &present);
  if (rc != 0) return DSUP_TRACE(rc);
  if (present) {
    rc = kel562(ctx, 1);
    if (rc != 0) return DSUP_TRACE(rc);
    t = ctx->tree;
  }
  void *store = nullptr;
  rc = kel183(t, KEL_SLOT_BOOST_STORE, &store);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0) {
    dsup_free(store);
    kel190(t, KEL_SLOT_BOOST_STORE, nullptr);
  }
  rc = free_overviews(t);
  if (rc != 0) return DSUP_TRACE(rc);
  dsup_free(t);
  ctx->tree = nullptr;
  return 0;
}

int kel741(KelContext *ctx) {
  if (ctx == nullptr) return DSUP_RAISE(388);
  // Every step runs even when an earlier one failed, so that the tables after a failing step are
  // still closed: an output table left open is not saved by the host.  What a failed step holds
  // stays in place (the host releases its memory with the step); the first failure is the result.
  int first = 0;
  for (VekPool **pool : {&ctx->attached_pool, &ctx->pass_pool}) {
    if (*pool == nullptr) continue;
    int st = xmpoold(*pool);
    if (st < 0) keep(&first, DSUP_HOSTFAIL(st));
    else *pool = nullptr;
  }
  if (ctx->tree != nullptr) {
    // The sampler's stream and its bag-frequency table go before the tree that holds it.
    void *sampler = nullptr;
    if (kel183(ctx->tree, KEL_SLOT_SAMPLER, &sampler) == 0 && sampler != nullptr)
      keep(&first, KelSallDestruct(static_cast<KelForestSampler *>(sampler)));
  }
  keep(&first, close_table(&ctx->bag_frequency_table, true));
  keep(&first, kel742(ctx));
  keep(&first, kel743(ctx));
  dsup_free(ctx->node_stat_list);
  dsup_free(ctx->random_inputs);
  ctx->node_stat_list = ctx->random_inputs = nullptr;
  if (ctx->decision_matrix != nullptr) {
    if (ctx->model_flags & 0x1) {
      zdecfre(ctx->decision_matrix);
      ctx->model_flags &= ~uint64_t{0x1};
    }
    dsup_free(ctx->decision_matrix);
    ctx->decision_matrix = nullptr;
  }
  if (ctx->catalog_handle != nullptr) {
    int rc = kel779(ctx->catalog_handle);
    keep(&first, rc);
    if (rc == 0) {
      dsup_free(ctx->catalog_handle);
      ctx->catalog_handle = nullptr;
    }
  }
  if (ctx->edit_stack != nullptr) {
    // No tree: the stack is emptied without touching any subtree, even when the tree's own
    // release failed above and left it in place.
    int rc = kel060(ctx->edit_stack, nullptr);
    keep(&first, rc);
    if (rc == 0) {
      dsup_free(ctx->edit_stack);
      ctx->edit_stack = nullptr;
    }
  }
  // The group records of the last scoring pass are blocks of their own.
  if (ctx->fit_stats != nullptr) keep(&first, KelFitClearGroup(ctx->fit_stats));
  dsup_free(ctx->fit_stats);
  ctx->fit_stats = nullptr;
  keep(&first, close_table(&ctx->intree_table, false));
  // A saved model's table is kept only when the save went through; otherwise the host discards it.
  if (ctx->run_flags & KEL_RUN_MODEL_SAVED) keep(&first, close_table(&ctx->outtree_table, true));
  keep(&first, close_table(&ctx->extra_output_table, true));
  dsup_free(ctx->primary_rules);
  ctx->primary_rules = nullptr;
  dsup_free(ctx->model_rules);
  ctx->model_rules = nullptr;
  keep(&first, kel86f(ctx));
  dsup_free(ctx->model_writer);
  ctx->model_writer = nullptr;
  dsup_free(ctx->node_sample);
  ctx->node_sample = nullptr;
  dsup_free(ctx->score_context);
  ctx->score_context = nullptr;
  keep(&first, close_table(&ctx->outtime_table, true));
  ctx->data_get_list = nullptr;
  keep(&first, close_table(&ctx->data_table, false));
  // The store's containers hold a block or a utility file of their own: reset before the free.
  if (ctx->training_data != nullptr) keep(&first, kel001(ctx->training_data));
  dsup_free(ctx->training_data);
  ctx->training_data = nullptr;
  if (ctx->tgen != nullptr) {
    KelTgen *g = nullptr;
    int hold = wrholds(1);
    int rc = kel550(ctx->tgen, &g);
    wrholds(hold);
    if (rc == 0) {
      dsup_free(g->leaf_group_rows[1]);
      g->leaf_group_rows[1] = nullptr;
      // The leaf-group coefficients and any scoring arrays of the leaf groups.
      for (void **p : {&g->leaf_group_ptr_a[0], &g->leaf_group_ptr_a[1], &g->leaf_group_ptr_a[2],
                       &g->leaf_group_ptr_b[0], &g->leaf_group_ptr_b[1], &g->leaf_group_ptr_b[2]}) {
        dsup_free(*p);
        *p = nullptr;
      }
      dsup_free(g->level_values);
      g->level_values = nullptr;
      dsup_free(g->constant_costs);
      g->constant_costs = nullptr;
      dsup_free(g->cost_buffer);
      g->cost_buffer = nullptr;
      if (g->random_stream != nullptr) zrndfre(g->random_stream);
      g->random_stream = nullptr;
    }
    dsup_free(ctx->tgen);
    ctx->tgen = nullptr;
  }
  keep(&first, close_table(&ctx->validation_table, false));
  dsup_free(ctx->training_values);
  ctx->training_values = nullptr;
  dsup_free(ctx->validation_values);
  ctx->validation_values = nullptr;
  dsup_free(ctx);
  return first;
}
