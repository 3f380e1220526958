// The saved-model reader's loop: one row at a time from a row source, each record group handed to
// its reader by the id of its first row; the version and highest-node-id rows read inline, the
// node and rule rows routed by the id ranges that the highest node id and the current node's
// announced rule ranges set.  Around it, the whole read of a model from a data set.
#define DSUP_MODULE "kelmin"
#include "kel/store/kelmin.h"

#include <cmath>
#include <cstring>

#include "kel/assess/kelgood.h"
#include "kel/boost/kelgbm.h"
#include "kel/frame/kelinit.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelrmix.h"
#include "kel/store/kelmin1n.h"
#include "kel/store/kelmini.h"
#include "kel/store/kelsavei.h"
#include "kel/tree/kelctx.h"
#include "kel/vars/kelvars.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

constexpr uint64_t kModelValidation = 0x10000000;  // the nodes hold validation figures
constexpr uint64_t kModelTargetDescribed = 0x8;
constexpr uint64_t kModelIntervalTarget = 0x1000;

// Readers of the record groups, by code.  Each reads its group to its end from the source.
int read_group(KelContext *ctx, KelModelReadState *s, KelDataSetReader *source, double *row, char *label,
               int code) {
  switch (code) {
    case -31: return kel_min_var_sets(ctx, source, row, label);
    case -30: return kel_min_plr_model_x(ctx, source, row, label, s);
    case -29: return kel_min_plr_model(ctx, source, row, label, s);
    case -28: return kel_min_plr_memr(ctx, source, row, label, s);
    case -27: return kel_min_plr_begin(ctx, source, row, label, s);
    case -26: return kel_min_cv(ctx, source, row, label);
    case -25: return kel_min_gbm_fit(ctx, source, row, label);
    case -24: return kel_min_param_boost(ctx, source, row, label);
    case -23:
    case -18: return kel_min_var_chars(ctx, source, row, label);
    case -22: return kel_min_node_valid(ctx, source, row, label);
    case -21: return kel_min_nodes_end(ctx, s, source, row, label);
    case -20: return kel_min_editrule(ctx, source, row, label, s);
    case -19:
    case -1: return kel_min_analysis(ctx, source, row, label);
    case -15: return kel_min_candidates(ctx, source, row, label, s);
    case -14: return kel_min_data_name(ctx, source, row, label);
    case -13: return kel_min_treatment(ctx, source, row, label);
    case -12: return kel_min_treat_coeff(ctx, source, row, label);
    case -11: return kel_min_gbmq(ctx, source, row, label);
    case -10: return kel_min_plants(ctx, source, row, label);
    case -8: return kel_min_variables(ctx, s->version, source, row, label);
    case -7:
      s->reserved[1] = 1;
      return kel_min_seq(ctx, source, row, label);
    case -6: return kel_min_priors(ctx, source, row, label, s->version);
    case -5:
      // The node total of every plant, which the nodes read must give at the end.
      if (!wzmis(row[1]) && row[1] >= 0 && row[1] < kIdLimit) s->reserved[0] = static_cast<int32_t>(row[1]) + 1;
      return kel_min_param(ctx, source, row, label, s->version, &s->high_node_id);
    case -4: return kel_min_var_ordinal(ctx, s->version, source, row, label);
    case -3: return kel_min_importance(ctx, source, row, label);
    case -2: return kel_min_decision(ctx, source, row, label);
    default: break;
  }
  return DSUP_RAISE(302);
}

// The conform step before a group that needs conformed parameters: 0 to go on, or a code.
int conform_step(KelContext *ctx, KelModelReadState *s, int code) {
  if (s->conform_pending == 0) return 0;
  if (ctx->model_flags & KEL_MODEL_CONFORMED) {
    s->conform_pending = 0;
    return 0;
  }
  const bool conform = code > 0 || code == -27 || code == -25 || code == -11 || code == -10 || code == -7 ||
                       code == -3;
  if (conform) {
    int rc = kel433(ctx);
    if (rc != 0) return DSUP_TRACE(rc);
    s->conform_pending = 0;
    rc = KelInitRolePhylum(ctx);
    return rc != 0 ? DSUP_TRACE(rc) : 0;
  }
  if (code == -12 || code == -6 || code == -5) return 0;
  return DSUP_RAISE(302);
}

int setup_step(KelContext *ctx, KelModelReadState *s, int code) {
  if (s->setup_pending == 0) return 0;
  if (code == -27 || code == -25 || code == -11 || code == -7) {
    int rc = kel304(ctx, s);
    if (rc != 0) return DSUP_TRACE(rc);
    s->setup_pending = 0;
  }
  return 0;
}

// A rule row of the current node: the range that holds the id gives the rule's kind.
int rule_row(KelContext *ctx, KelModelReadState *s, KelDataSetReader *source, double *row, char *label, int32_t id) {
  int kind = 0;
  if (s->primary_count > 0 && id >= s->primary_first && id - s->primary_first < s->primary_count) {
    kind = 3;
  } else if (s->surrogate_count > 0 && id >= s->surrogate_first && id - s->surrogate_first < s->surrogate_count) {
    kind = 6;
  } else if (s->wing_count > 0 && id >= s->wing_first && id - s->wing_first < s->wing_count) {
    kind = 8;
  }
  if (kind == 0) return DSUP_RAISE(302);
  if (kind == 3 && id == s->primary_first) {
    const double x = row[1];
    if (wzmis(x) || !(x > 0) || !(x < kIdLimit)) return DSUP_RAISE(302);
    s->first_rule_value = static_cast<int32_t>(x);
  }
  // A surrogate maps its intervals onto the branches of the node's primary rule.
  if (kind == 6 && s->first_rule_value < 1) return DSUP_RAISE(302);
  const int rc = kel_min_rule(ctx, source, row, label, s->current_node, s->current_plant, kind, s->first_rule_value, s);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int node_path(KelContext *ctx, KelModelReadState *s, KelDataSetReader *source, double *row, char *label, int32_t id) {
  if (s->high_node_id < 0) return DSUP_RAISE(302);
  if (id <= s->high_node_id) {
    // A node row: only an id from 1 up can start a node.
    if (id < 1) return DSUP_RAISE(302);
    if (!(s->flags & KEL_MIN_NODES_ALLOCATED)) {
      int rc = KelTreeAllocNodes(ctx);
      if (rc != 0) return DSUP_TRACE(rc);
      s->flags |= KEL_MIN_NODES_ALLOCATED;
    }
    s->current_node = id;
    s->first_rule_value = 0;
    int rc = kel_min_node(ctx, source, row, label, s);
    if (rc != 0) return DSUP_TRACE(rc);
    s->rule_context = 0;
    return 0;
  }
  return rule_row(ctx, s, source, row, label, id);
}

// Every node's depth from its parent's, once all nodes of a plant are read (a node may come
// before its parent in the rows).
int set_depths(KelContext *ctx) {
  for (int32_t after = 0;;) {
    void *cap = nullptr;
    int rc = kel188(ctx->tree, after, &after, &cap);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0) break;
    if (cap == nullptr) continue;
    KelNgen *x = nullptr;
    if ((rc = kel160(static_cast<KelNode *>(cap), &x)) != 0) return DSUP_TRACE(rc);
    int16_t depth = 0;
    int32_t parent = x->parent_id;
    for (int32_t steps = 0; parent > 0; ++steps) {
      // A chain of parents longer than the ids is a loop.
      if (steps > 32767) return DSUP_RAISE(302);
      void *up = nullptr;
      if (kel183(ctx->tree, parent, &up) != 0 || up == nullptr) return DSUP_RAISE(302);
      KelNgen *px = nullptr;
      if ((rc = kel160(static_cast<KelNode *>(up), &px)) != 0) return DSUP_TRACE(rc);
      ++depth;
      parent = px->parent_id;
    }
    x->depth = depth;
  }
  return 0;
}

}  // namespace

int kel299(int64_t *bytes) {
  if (bytes == nullptr) return DSUP_RAISE(323);
  *bytes = static_cast<int64_t>(sizeof(KelModelReadState));
  return 0;
}

int kel307(void *, void *block, int64_t bytes) {
  if (block == nullptr || bytes < static_cast<int64_t>(sizeof(KelModelReadState))) return DSUP_RAISE(390);
  std::memset(block, 0, sizeof(KelModelReadState));
  int rc = kel901(block, KEL_READ_STATE_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *s = static_cast<KelModelReadState *>(block);
  s->header.byte_length = sizeof(KelModelReadState);
  s->flags = KEL_MIN_INITIALISED;
  s->version = -1;
  s->high_node_id = -1;
  s->setup_pending = 1;
  return 0;
}

KelModelReadState *kel_min_get_ptr(void *p) {
  if (p == nullptr || !kel_save_tagged(p, KEL_READ_STATE_TAG)) {
    DSUP_RAISE(390);
    return nullptr;
  }
  return static_cast<KelModelReadState *>(p);
}

int KelMinSetVersion(KelModelReadState *s, int32_t version) {
  if (kel_min_get_ptr(s) == nullptr) return -390;
  s->version = version;
  return 0;
}

int kel305(KelModelReadState *s, int32_t *node, int32_t *plant) {
  if (kel_min_get_ptr(s) == nullptr) return -390;
  if (node != nullptr) *node = s->current_node;
  if (plant != nullptr) *plant = s->current_plant;
  return 0;
}

int kel298(KelContext *ctx, KelModelReadState *s, KelDataSetReader *source) {
  if (kel_min_get_ptr(s) == nullptr) return -390;
  if (ctx == nullptr) return DSUP_RAISE(390);
  double row[3];
  char label[16];
  for (;;) {
    int rc = kel456(source, row, label);
    if (rc == 1) return 0;
    if (rc != 0) return DSUP_TRACE(rc);
    const double id_value = row[0];
    // An id out of the 32-bit range is no row of any group.
    if (wzmis(id_value) || !(std::fabs(id_value) < kIdLimit)) return DSUP_RAISE(302);
    const int32_t code = static_cast<int32_t>(id_value);
    const bool hook = code >= -299 && code <= -102;
    if (hook) {
      rc = kel308(ctx, nullptr, code);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    rc = conform_step(ctx, s, code);
    if (rc == 0) rc = setup_step(ctx, s, code);
    if (rc != 0) return DSUP_TRACE(rc);
    if (hook) {
      rc = kel309(ctx, source, code);
      if (rc != 0) return DSUP_TRACE(rc);
      continue;
    }
    if (code == -9) {
      int32_t version = 0;
      rc = kel_min_version(ctx, nullptr, row, &version);
      if (rc != 0) return DSUP_TRACE(rc);
      s->version = version;
      continue;
    }
    if (code == -17) {
      int32_t high = 0;
      rc = kel_min_high_id(nullptr, nullptr, row, &high);
      if (rc != 0) return DSUP_TRACE(rc);
      s->high_node_id = high;
      continue;
    }
    if (code >= -31 && code <= -1 && code != -16) {
      rc = read_group(ctx, s, source, row, label, code);
      if (rc != 0) return DSUP_TRACE(rc);
      if (code == -25) s->flags |= KEL_MIN_BOOST_FIT;
      if (code == -24) s->flags |= KEL_MIN_BOOST_PARAMS;
      if (code == -11) s->flags |= KEL_MIN_BOOST_ITERATIONS;
      if (code == -19 || code == -1) {
        s->conform_pending = 1;
        ctx->model_flags &= ~KEL_MODEL_CONFORMED;
      }
      continue;
    }
    rc = node_path(ctx, s, source, row, label, code);
    if (rc != 0) return DSUP_TRACE(rc);
  }
}

int kel304(KelContext *ctx, KelModelReadState *s) {
  if (kel_min_get_ptr(s) == nullptr) return -390;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // Result 1 of the recount: a class variable without a level table, which is what a model saved
  // before its data were read holds; the levels come with the data.
  if (ctx->variable_set != nullptr && (rc = kel641(ctx->variable_set)) != 0 && rc != 1) return DSUP_TRACE(rc);
  if (g->model_kind != KEL_KIND_PLR && s->high_node_id > 0) {
    if ((rc = kel563(ctx->tree, 0, 0, nullptr)) != 0) return DSUP_TRACE(rc);
    if (ctx->run_flags & (KEL_RUN_VERSION2 | KEL_RUN_VERSION3 | KEL_RUN_VERSION4)) {
      g->requested_plant_count = 1;
      g->plant_count = 1;
    }
    // The model's overview is the main tree's: the node rows may have left a stored
    // cross-validation tree current, whose held-out fold is no validation data of the model.
    if ((rc = kel179(ctx->tree, 0)) != 0) return DSUP_TRACE(rc);
    KelTrov *overview = nullptr;
    if ((rc = kel198(ctx->tree, &overview)) != 0) return DSUP_TRACE(rc);
    if (!wzmis(overview->valid_count) && overview->valid_count > 0) {
      overview->overview_flags |= KEL_TROV_VALID_COUNTS;
      ctx->model_flags |= kModelValidation;
    }
    const int32_t plants = (g->flag_word5 & KEL_F5_CV) ? g->plant_count : (g->plant_count > 0 ? 1 : 0);
    for (int32_t p = 0; p < plants; ++p) {
      if ((rc = kel179(ctx->tree, p)) != 0) return DSUP_TRACE(rc);
      if ((rc = set_depths(ctx)) != 0) return rc;
      int32_t nodes = 0, leaves = 0;
      if ((rc = kel962(ctx, &nodes, &leaves)) != 0) return DSUP_TRACE(rc);
      rc = kel729(ctx);
      if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
      if (rc == 0 && (rc = kel728(ctx)) != 0) return DSUP_TRACE(rc);
    }
    if ((rc = kel179(ctx->tree, 0)) != 0) return DSUP_TRACE(rc);
  }
  if (ctx->model_flags & kModelTargetDescribed) {
    if ((rc = kel431(ctx)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel_min_v2_fix(ctx)) != 0) return DSUP_TRACE(rc);
  } else if (g->model_kind == KEL_KIND_PLR) {
    return 0;
  }
  if (g->model_kind == KEL_KIND_OPTION_TREE && (rc = KelRmixPostTrain(ctx)) != 0) return DSUP_TRACE(rc);
  return 0;
}

int kel_min_v2_fix(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool interval = (ctx->model_flags & kModelIntervalTarget) != 0;
  KelClassTarget *ct = nullptr;
  const double *proportions = nullptr;
  if (!interval) {
    void *block = nullptr;
    rc = kel_save_slot(ctx->tree, -3, &block);
    if (rc < 0) return DSUP_TRACE(rc);
    if (block == nullptr || !kel_save_tagged(block, KEL_CLAT_TAG)) return DSUP_RAISE(302);
    ct = static_cast<KelClassTarget *>(block);
    uint32_t flags = 0;
    if ((rc = kel501(ct, &flags)) != 0) return DSUP_TRACE(rc);
    if ((ctx->model_flags & kModelValidation) && (ctx->run_flags & (KEL_RUN_VERSION2 | KEL_RUN_VERSION3)) &&
        (flags & (0x1 | 0x8))) {
      double *training = nullptr, *validation = nullptr;
      if ((rc = kel476(ct, nullptr, &training, &validation)) < 0) return DSUP_TRACE(rc);
      proportions = validation;
    }
  }
  const int32_t plants = g->plant_count > 0 ? g->plant_count : 1;
  for (int32_t p = 0; p < plants; ++p) {
    if ((rc = kel179(ctx->tree, p)) != 0) return DSUP_TRACE(rc);
    for (int32_t after = 0;;) {
      void *cap = nullptr;
      rc = kel188(ctx->tree, after, &after, &cap);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc != 0) break;
      if (cap == nullptr) continue;
      auto *node = static_cast<KelNode *>(cap);
      KelNgen *x = nullptr;
      void *stats = nullptr;
      if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
      rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats);
      if (rc < 0) return DSUP_TRACE(rc);
      if (stats == nullptr) continue;
      // A root that no training row reached (a model saved before training) has nothing to
      // decide by and no parent to take a decision from: it stays as it was saved.
      if (x->parent_id < 1 && (wzmis(x->train_weight) || !(x->train_weight > 0))) continue;
      const bool valid = !wzmis(x->valid_count) && x->valid_count >= 0;
      for (int validation = 0; validation <= (valid ? 1 : 0); ++validation) {
        if (validation == 1 && proportions != nullptr && !interval) {
          double *weights = nullptr;
          if ((rc = kel499(static_cast<KelClassNodeStats *>(stats), &weights, nullptr)) < 0) return DSUP_TRACE(rc);
          int32_t n = 0;
          if ((rc = kel505(ct, &n, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
          double adjusted = 0;
          for (int32_t i = 0; weights != nullptr && i < n; ++i) adjusted += proportions[i] * weights[i];
          x->adjusted_share = adjusted;
        }
        rc = interval ? kel270(ctx, node, static_cast<KelIntervalNodeStats *>(stats), validation, 1)
                      : kel271(ctx, ct, node, static_cast<KelClassNodeStats *>(stats), validation, 1);
        if (rc != 0) return DSUP_TRACE(rc);
      }
    }
  }
  return DSUP_TRACE(kel179(ctx->tree, 0));
}

int kel303(KelContext *ctx, KelModelReadState *s) {
  if (kel_min_get_ptr(s) == nullptr) return -390;
  // Rows that end between groups must not read as a smaller tree: the nodes read are the nodes
  // the parameters announced.  A penalised-regression model saves no nodes: its models are its
  // own groups.
  KelTgen *g = nullptr;
  if (int rc = kel550(ctx->tgen, &g); rc != 0) return DSUP_TRACE(rc);
  if (s->reserved[0] > 0 && g->model_kind != KEL_KIND_PLR) {
    int32_t nodes = 0;
    for (int32_t after = 0;;) {
      void *cap = nullptr;
      int rc = kel187(ctx->tree, after, &after, &cap);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc != 0) break;
      if (cap != nullptr) ++nodes;
    }
    if (nodes != s->reserved[0] - 1) return dsup_named(DSUP_RAISE(302), "%d of %d nodes", nodes, s->reserved[0] - 1);
  }
  if (s->conform_pending != 0) {
    s->conform_pending = 0;
    int rc = kel433(ctx);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  if (s->setup_pending != 0) {
    int rc = kel304(ctx, s);
    if (rc != 0) return DSUP_TRACE(rc);
    s->setup_pending = 0;
  }
  ctx->model_flags |= KEL_MODEL_READ;
  s->flags |= KEL_MIN_COMPLETED;
  // A boosted model whose parameters and fit statistics were both read is a trained one.
  if ((s->flags & KEL_MIN_BOOST_PARAMS) && (s->flags & KEL_MIN_BOOST_FIT)) {
    KelBoostModel *model = nullptr;
    int rc = KelGbmAlloc(ctx, &model);
    if (rc == 0) rc = KelGbmSetTrained(model);
    if (rc != 0) return DSUP_TRACE(rc);
    if ((rc = kel_min_gbmq_rebuild(ctx)) != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

int kel_min_whole(KelContext *ctx, KelModelReadState *s) {
  if (kel_min_get_ptr(s) == nullptr) return -390;
  // A whole model has its parameters; a grown single tree has its subtree sequence, the group the
  // writer puts last: without them the rows ended between two groups.  (An option tree keeps no
  // sequence: nothing follows its nodes.)
  if (s->reserved[0] < 1) return dsup_named(DSUP_RAISE(302), "a saved model without its parameters");
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind != KEL_KIND_TREE || s->reserved[1] != 0) return 0;
  // The tree of plant 0 with a split: its sequence was saved after every node.
  if ((rc = kel179(ctx->tree, 0)) != 0) return DSUP_TRACE(rc);
  int32_t nodes = 0;
  for (int32_t after = 0; nodes < 2;) {
    void *cap = nullptr;
    rc = kel188(ctx->tree, after, &after, &cap);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0) break;
    if (cap != nullptr) ++nodes;
  }
  return nodes > 1 ? dsup_named(DSUP_RAISE(302), "a saved tree without its subtree sequence") : 0;
}

int kel_min_wrap_sub(KelContext *ctx, VekDataSet *table, int mode, int32_t bound, int32_t graft_node,
                     int32_t *out1, int32_t *out2, int32_t from) {
  if (ctx == nullptr || table == nullptr) return DSUP_RAISE(390);
  int64_t source_bytes = 0;
  int rc = kel450(&source_bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  void *source_block = dsup_alloc(source_bytes);
  if (source_block == nullptr) return DSUP_NOMEM(source_bytes);
  rc = kel453(ctx, source_block, source_bytes, table, mode);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *source = static_cast<KelDataSetReader *>(source_block);
  int64_t state_bytes = 0;
  kel299(&state_bytes);
  void *state_block = dsup_alloc(state_bytes);
  if (state_block == nullptr) return DSUP_NOMEM(state_bytes);
  rc = kel307(nullptr, state_block, state_bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *s = static_cast<KelModelReadState *>(state_block);
  if (graft_node < 1) {
    rc = kel298(ctx, s, source);
    if (rc == 0) rc = kel_min_whole(ctx, s);
    if (rc == 0) rc = kel303(ctx, s);
  } else {
    rc = kel_min_clade_main(ctx, s, source, bound, graft_node, out1, out2, from);
  }
  // A lookup's "not found" or a source's "no more rows" inside a model is a model that cannot be
  // read, never a quiet end: the step would fail without a word.
  if (rc > 0 && rc <= 3) rc = dsup_named(DSUP_RAISE(302), "a saved model that ends or names what it lacks (%d)", rc);
  if (rc != 0) return DSUP_TRACE(rc);
  kel451(source);
  dsup_free(state_block);
  dsup_free(source_block);
  return 0;
}

int kel310(KelContext *ctx, VekDataSet *table, int whole) {
  int rc = kel_min_wrap_sub(ctx, table, whole, 0, 0, nullptr, nullptr);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}
