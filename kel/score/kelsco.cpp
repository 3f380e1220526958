// The scoring pass: every row of a table goes through the model; its predictions, category,
// residuals and decisions are written as one row of the OUT table and added to the fit statistics.
// Also the observation's decision, and the importance groups that score each row once more per
// variable of the variable list.
#define DSUP_MODULE "kelsco"
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/assess/kelfit.h"
#include "kel/assess/kelvfit.h"
#include "kel/assess/zdec.h"
#include "kel/boost/kelgbm.h"
#include "kel/data/keldrow.h"
#include "kel/data/kelpar.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelgbuf.h"
#include "kel/grow/kelrmix.h"
#include "kel/score/kelflat.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvbuf.h"

namespace {
constexpr int32_t kNone = static_cast<int32_t>(0x80000000u);
constexpr uint32_t kOwnProfitMatrix = 0x8000;     // KelTgen::flag_word1
constexpr uint32_t kLeafGroupOutput = 0x2;        // KelTgen::flag_word4
constexpr uint32_t kCostsPerObservation = 0x4000;  // KelTgen::flag_word3
constexpr uint32_t kCostVariables = 0x2000;        // KelTgen::flag_word3
constexpr uint32_t kConstantCosts = 0x1000;        // KelTgen::flag_word3
constexpr double kMargin = 3.0517578125e-05;       // 2^-15: a level must beat the best by more
constexpr uint32_t kSingleGroups = 0x8000000 | 0x10000000;  // KelContext::run_flags

constexpr int64_t kBoostAheadCells = int64_t{1} << 17;  // rows x plants of a block read ahead

struct Work {
  int32_t target = -1;  // 0-based positions in the value vector
  int32_t weight = -1;
  KelBoostModel *boost = nullptr;
  int32_t leaf_count = 0;
  int32_t *nodes = nullptr;  // traversal numbers of the leaves an observation may end in
  int32_t node_count = 0;
  double *post = nullptr, *post2 = nullptr;
  int32_t capacity = 0;
  int32_t *leaves = nullptr;
  double *weights = nullptr;
  int32_t reached = 0;
  int32_t event = 0;  // the event class of a two-class target (an option tree's leaf-group output)
  VekPutList *put = nullptr;
  VekReadRequest read{};
  VekReadRequest write{};
  KelFlatSet *flat = nullptr;  // the boosted model's descent tables, owned by the pass
  ~Work() {
    if (flat != nullptr) {
      if (boost != nullptr && boost->flat == flat) boost->flat = nullptr;
      kel_flat_close(&flat);
    }
    dsup_free(nodes);
    dsup_free(leaves);
    dsup_free(weights);
  }
};

void blank(char *p, int32_t n) {
  if (p != nullptr && n > 0) std::memset(p, ' ', static_cast<size_t>(n));
}

// The largest leaf count of the plants of the model (the current plant's for a single tree).
int leaf_room(KelContext *ctx, KelTgen *g, int32_t *leaves) {
  KelTrov *v = nullptr;
  int rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  *leaves = v->leaf_count;
  if (g->plant_count <= 1) return 0;
  const int32_t start = g->current_plant;
  for (int32_t p = 0; p < g->plant_count && rc == 0; ++p) {
    if ((rc = kel559(ctx, p)) == 0 && (rc = kel198(ctx->tree, &v)) == 0 && v->leaf_count > *leaves)
      *leaves = v->leaf_count;
  }
  const int back = kel559(ctx, start);
  if (rc != 0) return DSUP_TRACE(rc);
  return back != 0 ? DSUP_TRACE(back) : 0;
}

// The leaves (traversal numbers, ascending) in the subtrees of the listed nodes.
int node_list(KelContext *ctx, KelTgen *g, int32_t count, const int32_t *ids, Work &w) {
  if (g->model_kind != KEL_KIND_OPTION_TREE && g->model_kind != KEL_KIND_TREE) return DSUP_RAISE(166);
  int32_t leaves = 0;
  int rc = kel962(ctx, nullptr, &leaves);
  if (rc != 0) return DSUP_TRACE(rc);
  if (leaves <= 0) return DSUP_RAISE(388);
  const int64_t bytes = static_cast<int64_t>(kel731(4ULL * static_cast<uint64_t>(leaves)));
  if ((w.nodes = static_cast<int32_t *>(dsup_alloc(bytes))) == nullptr) return DSUP_NOMEM(bytes);
  w.leaf_count = leaves;
  int32_t found = 0;
  if ((rc = kel543(ctx, count, ids, leaves, w.nodes, &found)) != 0) return DSUP_TRACE(rc);
  w.node_count = found;
  return 0;
}

// The leaves of the node list by their traversal numbers, as the descent's stop list.
int stop_list(KelContext *ctx, Work &w) {
  int rc = 0;
  for (int32_t i = 0; i < w.node_count; ++i) {
    void *cap = nullptr;
    KelNgen *x = nullptr;
    if ((rc = kel183(ctx->tree, w.nodes[i], &cap)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel160(static_cast<KelNode *>(cap), &x)) != 0) return DSUP_TRACE(rc);
    w.nodes[i] = x->walk_number;
  }
  return 0;
}

int fit_add(KelContext *ctx, KelScoreContext *s, const Work &w, const double *v) {
  if (ctx->fit_stats == nullptr) return 0;
  const double y = w.target >= 0 ? v[w.target] : dsup_missing();
  const double weight = w.weight >= 0 ? v[w.weight] : 1.0;
  const int32_t group = s->current_pair == kNone ? -1 : s->current_pair;
  int rc;
  if (s->level_count == 0) {
    rc = kel833(ctx->fit_stats, y, 1.0, weight, s->values[KEL_SV_PREDICTED], s->values[KEL_SV_COMPUTED], group);
  } else {
    rc = kel832(ctx->fit_stats, y, 1.0, weight, s->level_count, w.post, w.post2 != nullptr ? w.post2 : w.post,
                s->values[KEL_SV_COMPUTED], group);
  }
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// The predictions of the observation by the model's kind: 1 when it reaches no leaf.
int predict(KelContext *ctx, KelScoreContext *s, Work &w, KelTgen *g, const double *v) {
  const int32_t kind = g->model_kind;
  const int32_t L = s->level_count;
  int rc = 0;
  if (s->flags & KEL_SC_NO_MODEL) {
    // Trees of a root alone: the boosted model's row still counts whole, as it does below.
    if (kind != KEL_KIND_BOOST) return 0;
    s->values[KEL_SV_N] = s->values[KEL_SV_NPRIORS] = 1.0;
    // A class target of more than two levels predicts as its trees sum, roots or not: the softmax
    // of each class's initial value plus its trees' steps, which its score code gives too.  The
    // training shares are that only in exact arithmetic, when the first steps are 0.
    if (L > 2 && w.boost != nullptr && (rc = kel375(ctx, w.boost, v, L, -1, w.post, w.post2)) != 0)
      return DSUP_TRACE(rc);
    return 0;
  }
  if (kind == KEL_KIND_BAGGING || kind == KEL_KIND_FOREST) {
    rc = kel86b(ctx, v, w.capacity, w.leaves, w.weights);
  } else if (kind == KEL_KIND_GATM) {
    rc = kel86d(ctx, v, w.capacity, w.leaves, w.weights, nullptr, nullptr);
  } else if (kind == KEL_KIND_BOOST) {
    s->values[KEL_SV_N] = s->values[KEL_SV_NPRIORS] = 1.0;
    if (L > 2) {
      rc = kel375(ctx, w.boost, v, L, -1, w.post, w.post2);
    } else if (L == 2) {
      double p0 = 0;
      if ((rc = kel376(ctx, w.boost, v, 0, -1, &p0, nullptr)) == 0) {
        w.post[0] = w.post2[0] = p0;
        w.post[1] = w.post2[1] = 1 - p0;
      }
    } else {
      rc = kel376(ctx, w.boost, v, 0, -1, &s->values[KEL_SV_PREDICTED], nullptr);
    }
  } else if (kind == KEL_KIND_OPTION_TREE && (g->flag_word4 & kLeafGroupOutput)) {
    if (L <= 2) {
      // Two classes: the event's output, as the bases of BASIS OUT= are, so that coefficients fitted
      // on them give the event's posterior.
      const int32_t e = L == 2 ? w.event : 0;
      double out = 0;
      if ((rc = KelRmixOutObs(ctx, v, L, e, nullptr, nullptr, &out)) == 0) {
        if (L == 0) {
          s->values[KEL_SV_PREDICTED] = out;
        } else {
          // Coefficients read in may carry the sum past a probability: it is kept in [0, 1].
          out = out < 0 ? 0 : out > 1 ? 1 : out;
          w.post[e] = w.post2[e] = out;
          w.post[1 - e] = w.post2[1 - e] = 1 - out;
        }
      }
    } else {
      for (int32_t l = 0; l < L && rc == 0; ++l) {
        double out = 0;
        if ((rc = KelRmixOutObs(ctx, v, L, l, nullptr, nullptr, &out)) == 0) w.post[l] = w.post2[l] = out;
      }
    }
  } else {
    w.reached = 0;
    rc = kel878(ctx, v, w.node_count, w.nodes, w.capacity, w.leaves, w.weights, &w.reached);
    if (rc == 0 && w.reached < 1) return 1;
    if (rc == 0) rc = kel863(ctx, v, w.reached, w.leaves, w.weights);
  }
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// One observation, once, or once more per importance group.
int score_obs(KelContext *ctx, KelScoreContext *s, Work &w, KelTgen *g, KelValueBuffer *buffer, const double *v,
              VekDataSet *out) {
  int rc = 0;
  for (;;) {
    if ((rc = predict(ctx, s, w, g, v)) != 0) break;
    if ((rc = kel86g(ctx, v, buffer)) != 0) break;
    if (out != nullptr && (rc = kel_score_put_row(out, w.put, &w.write)) != 0) break;
    if ((rc = fit_add(ctx, s, w, v)) != 0) break;
    if (s->pair_count <= 0 || (ctx->run_flags & kSingleGroups)) break;
    if ((rc = kel_score_next_pair(ctx, s)) != 0) {
      if (rc == 1) rc = 0;
      break;
    }
  }
  if (rc == 1) {
    // Reached no leaf: nothing is written for it, and no further group is scored.
    rc = 0;
    if (s->current_pair != kNone) {
      s->current_pair = kNone;
      if (ctx->restricted_inputs != nullptr) ctx->restricted_inputs[0] = ctx->restricted_inputs[1] = kNone;
      std::memset(s->importance_names, ' ', sizeof s->importance_names);
    }
  }
  if (rc == 0 && g->model_kind == KEL_KIND_OPTION_VARIANT && ctx->gene_buffer != nullptr)
    rc = KelGbufNext(ctx->gene_buffer);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int set_up(KelContext *ctx, KelScoreContext *s, KelTgen *g, Work &w, VekDataSet *scored, VekDataSet *out,
           KelValueBuffer *buffer, int32_t count, const int32_t *nodes, int32_t role, int node_ids, int predictions,
           int dummies, int decisions, int importance) {
  int rc;
  const int32_t kind = g->model_kind;
  if (kind == KEL_KIND_BOOST && (!(s->flags & KEL_SC_NO_MODEL) || s->level_count > 2)) {
    void *found = nullptr;
    if ((rc = kel183(ctx->tree, KEL_SLOT_BOOST_MODEL, &found)) != 0) return DSUP_TRACE(rc);
    w.boost = static_cast<KelBoostModel *>(found);
    // The model does not change while the pass scores: each tree is described once.
    if (w.boost != nullptr && w.boost->flat == nullptr && (rc = kel_flat_open(ctx, &w.flat)) != 0) return rc;
    if (w.boost != nullptr && w.boost->flat == nullptr) w.boost->flat = w.flat;
  }
  if (count > 0 && (rc = node_list(ctx, g, count, nodes, w)) != 0) return rc;
  if (importance && (rc = KelScoreVfitOpen(ctx, 0)) != 0) return DSUP_TRACE(rc);
  // The leaf dummies are those of the leaves the node list leaves.
  if ((rc = kel875(ctx, w.node_count, w.node_count > 0 ? w.nodes : nullptr, role, node_ids, predictions, 0, dummies,
                   decisions, predictions || decisions, 0, 0, importance)) != 0)
    return DSUP_TRACE(rc);
  if (w.node_count > 0 && (rc = stop_list(ctx, w)) != 0) return rc;
  if (out != nullptr && (rc = kel87b(ctx, scored, out, &w.put)) != 0) return DSUP_TRACE(rc);
  if (kind != KEL_KIND_BOOST) {
    int32_t leaves = 0;
    if ((rc = leaf_room(ctx, g, &leaves)) != 0) return rc;
    w.capacity = leaves > g->largest_rule_branches ? leaves : g->largest_rule_branches;
    if (w.capacity <= 0) return DSUP_RAISE(388);
    const int64_t ib = static_cast<int64_t>(kel731(4ULL * static_cast<uint64_t>(w.capacity)));
    const int64_t db = 8 * static_cast<int64_t>(w.capacity);
    if ((w.leaves = static_cast<int32_t *>(dsup_alloc(ib))) == nullptr) return DSUP_NOMEM(ib);
    if ((w.weights = static_cast<double *>(dsup_alloc(db))) == nullptr) return DSUP_NOMEM(db);
  }
  w.target = s->target_variable > 0 ? s->target_variable - 1 : -1;
  w.weight = (s->flags & KEL_SC_WEIGHTED) && s->weight_variable > 0 ? s->weight_variable - 1 : -1;
  if (s->level_count > 0) {
    w.post = kel_score_piece<double>(s, KEL_ST_POSTERIORS);
    w.post2 = kel_score_piece<double>(s, KEL_ST_RAW_PROPORTIONS);
  }
  if (buffer != nullptr && (rc = kel636(ctx, buffer, 7, 0)) != 0) return DSUP_TRACE(rc);
  if (s->flags & KEL_SC_NO_MODEL) {
    if ((rc = KelScoreNoModel(ctx, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  } else if (kind == KEL_KIND_OPTION_TREE && (g->flag_word4 & kLeafGroupOutput)) {
    if ((rc = KelRmixOutAlloc(ctx, s->level_count)) != 0) return DSUP_TRACE(rc);
    void *target = nullptr;
    if (s->level_count == 2 && (rc = kel183(ctx->tree, KEL_SLOT_TARGET, &target)) < 0) return DSUP_TRACE(rc);
    if (s->level_count == 2 && rc == 0 && (rc = kel503(static_cast<KelClassTarget *>(target), &w.event)) < 0)
      return DSUP_TRACE(rc);
    if (w.event < 0 || w.event > 1) w.event = 0;  // no event: the first class
    rc = 0;
  }
  if (ctx->fit_stats != nullptr) {
    const int32_t layout = s->pair_count <= 0 ? 0 : s->pair_second == nullptr ? 1 : 2;
    if ((rc = kel834(ctx, role, s->pair_count, layout)) != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

int read_rows(KelContext *ctx, KelScoreContext *s, KelTgen *g, Work &w, VekDataSet *scored, VekGetList *get_list,
              VekDataSet *out, KelValueBuffer *buffer) {
  if (scored == nullptr) return 0;
  struct Row {
    KelContext *ctx;
    KelScoreContext *s;
    Work *w;
    KelTgen *g;
    KelValueBuffer *buffer;
    VekDataSet *out;
    KelBoostModel *model;  // a boosted model whose leaves are found ahead, or null
    int32_t plants;
    int32_t *ids;  // block row i, plant p at i x plants + p
    double *values, *factors;
  } row{ctx, s, &w, g, buffer, out, nullptr, 0, nullptr, nullptr, nullptr};
  int rc = 0;
  bool taken = false;
  // A boosted model's rows read a block ahead, every plant's leaf found by the tables on several
  // threads; each row is then scored in its order with the leaves found.
  const int32_t threads = kel_par_threads(16);
  KelBoostModel *model = threads > 1 && g->model_kind == KEL_KIND_BOOST && w.boost != nullptr &&
                                 !(s->flags & KEL_SC_NO_MODEL) && s->pair_count <= 0 &&
                                 ctx->restricted_inputs == nullptr && ctx->gene_buffer == nullptr
                             ? kel_gbm_get_struct_ptr(w.boost)
                             : nullptr;
  if (model != nullptr) {
    if ((rc = kel_gbm_ahead_begin(ctx, model, &row.plants)) != 0) return rc;
    if (row.plants > 0) {
      const int64_t cells = std::clamp<int64_t>(kBoostAheadCells / row.plants, 1, std::max<int64_t>(kel_score_ahead_rows, 1)) *
                            row.plants;
      row.ids = static_cast<int32_t *>(dsup_alloc(static_cast<int64_t>(kel731(4ULL * static_cast<uint64_t>(cells)))));
      row.values = static_cast<double *>(dsup_alloc(8 * cells));
      row.factors = static_cast<double *>(dsup_alloc(8 * cells));
      if (row.ids != nullptr && row.values != nullptr && row.factors != nullptr) {
        row.model = model;
        KelScoreAhead ahead{static_cast<int32_t>(cells / row.plants), threads,
                            [](void *arg, const double *rows, int32_t width, int32_t first, int32_t end) {
                              const auto *r = static_cast<const Row *>(arg);
                              for (int32_t i = first; i < end; ++i) {
                                const int64_t at = static_cast<int64_t>(i) * r->plants;
                                kel_gbm_ahead_leaves(r->model, r->plants, rows + static_cast<int64_t>(i) * width,
                                                     r->ids + at, r->values + at, r->factors + at);
                              }
                            },
                            [](void *arg, const double *v, int32_t index) {
                              auto *r = static_cast<Row *>(arg);
                              const int64_t at = static_cast<int64_t>(index) * r->plants;
                              r->model->ahead_ids = r->ids + at;
                              r->model->ahead_values = r->values + at;
                              r->model->ahead_factors = r->factors + at;
                              ++kel_score_rows_found_ahead;
                              const int back = score_obs(r->ctx, r->s, *r->w, r->g, r->buffer, v, r->out);
                              r->model->ahead_ids = nullptr;
                              r->model->ahead_values = r->model->ahead_factors = nullptr;
                              return back;
                            },
                            &row};
        rc = kel_score_rows_ahead(ctx, &w.read, scored, get_list, buffer, ahead, &taken);
      }
      dsup_free(row.ids);
      dsup_free(row.values);
      dsup_free(row.factors);
    }
  }
  if (!taken)
    rc = kel_score_rows(ctx, &w.read, scored, get_list, buffer, &row, [](void *arg, const double *v) {
      auto *r = static_cast<Row *>(arg);
      return score_obs(r->ctx, r->s, *r->w, r->g, r->buffer, v, r->out);
    });
  if (rc != 0) return rc;
  if (g->model_kind == KEL_KIND_OPTION_VARIANT && ctx->gene_buffer != nullptr) {
    int32_t records = 0;
    if ((rc = KelGbufGetObsInfo(ctx->gene_buffer, nullptr, nullptr, nullptr, &records, nullptr)) != 0)
      return DSUP_TRACE(rc);
    if (records > 0) {
      double *v = nullptr;
      if ((rc = KelGbufSetComplete(ctx->gene_buffer)) != 0) return DSUP_TRACE(rc);
      if ((rc = kel632(buffer, ctx, 0, nullptr, &v)) != 0 && rc != 2) return DSUP_TRACE(rc);
      if (rc == 0 && (rc = score_obs(ctx, s, w, g, buffer, v, out)) != 0) return rc;
    }
  }
  return 0;
}

// The chosen decision's label into D_, cut to its width.
void decision_label(KelScoreContext *s, const DecisionMatrix *m, int64_t decision) {
  char *d = kel_score_piece<char>(s, KEL_ST_DECISION_TEXT);
  if (d == nullptr || s->decision_width <= 0) return;
  blank(d, s->decision_width);
  if (m == nullptr || m->labels == nullptr || decision < 0 || decision >= m->ndec) return;
  const int32_t n = m->label_width < s->decision_width ? m->label_width : s->decision_width;
  std::memcpy(d, m->labels + decision * m->label_width, static_cast<size_t>(n));
}
}  // namespace

int kel_score_level_text(KelLevelTable *table, int32_t code, int32_t width, char *field) {
  int32_t verbatim = 0, length = 0;
  int rc = kel619(table, nullptr, nullptr, &verbatim, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0) {
    const char *text = nullptr;
    if ((rc = kel618(table, code, &text, &length)) < 0) return DSUP_TRACE(rc);
    if (rc == 0 && text != nullptr) {
      std::memcpy(field, text, static_cast<size_t>(length < width ? length : width));
      return 0;
    }
  }
  rc = kel609(table, code, width, field, &length);
  return rc < 0 ? DSUP_TRACE(rc) : 0;
}

namespace {
// The per-decision costs of the observation: the value of the decision's cost variable in the
// observation's value vector, else its constant cost (missing counts as 0), else 0; 1 when a cost
// variable's value is missing or there is no value vector to read it from.
int costs_of(const KelTgen *g, const double *values, double *costs, int32_t n) {
  const auto *variables = static_cast<const int32_t *>(g->cost_buffer);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = variables != nullptr && i < g->constant_cost_count ? variables[i] : 0;
    if ((g->flag_word3 & kCostVariables) && v > 0) {
      if (values == nullptr || wzmis(values[v - 1])) return 1;
      costs[i] = values[v - 1];
    } else if ((g->flag_word3 & kConstantCosts) && g->constant_costs != nullptr && i < g->constant_cost_count) {
      costs[i] = wzmis(g->constant_costs[i]) ? 0 : g->constant_costs[i];
    } else {
      costs[i] = 0;
    }
  }
  return 0;
}

int evaluate_decision(KelContext *ctx, int32_t levels, int32_t actual, KelLevelTable *table, const double *predictions,
                      double y, int use_costs, KelTgen *g, const double *values) {
  DecisionMatrix *m = ctx->decision_matrix;
  if (m == nullptr || m->ndec <= 0 || (levels > 0 && m->post == nullptr) || (levels == 0 && m->pred == nullptr))
    return 1;
  if (use_costs && (g->flag_word3 & kCostsPerObservation) && m->cost != nullptr) {
    const int rc = costs_of(g, values, m->cost, m->ncost < m->ndec ? m->ncost : m->ndec);
    if (rc != 0) return rc == 1 ? 1 : DSUP_TRACE(rc);
    m->nocost = 0;
  } else {
    m->nocost = 1;
  }
  m->decision = -1;
  m->actual_level = -1;
  m->actual_present = 0;
  if (levels == 0) {
    m->pred[0] = predictions[0];
    if (zdeccal(m) != 0) return DSUP_RAISE(419);
    m->actual_present = wzmis(y) ? 0 : 1;
    if (m->actual_value != nullptr) m->actual_value[0] = y;
  } else {
    const int32_t n = levels < m->nlevel ? levels : m->nlevel;
    for (int32_t i = 0; i < m->nlevel; ++i) m->post[i] = i < n ? predictions[i] : 0.0;
    int rc = 0;
    if (table != nullptr && (rc = kel598(table, n, m->post)) < 0) return DSUP_TRACE(rc);
    if (zdeccal(m) != 0) return DSUP_RAISE(419);
    m->actual_present = wzmis(y) ? 0 : 1;
    if (actual >= 0) {
      int32_t slot = actual;
      if (table != nullptr && (rc = kel597(table, actual, &slot)) != 0) return DSUP_TRACE(rc);
      m->actual_level = slot;
    }
  }
  if (zdeccal(m) < 0) return DSUP_RAISE(417);
  return 0;
}

// The raw value of the predicted level into U_: its text for a character target, its number
// (through the table's value order) for a numeric one.
int unnormalized(KelScoreContext *s, KelLevelTable *table, int32_t predicted) {
  char *raw = kel_score_piece<char>(s, KEL_ST_RAW_INTO);
  if (raw == nullptr) return 0;
  int rc = 0;
  int32_t kept = 0;
  if (table != nullptr && (rc = kel615(table, &kept)) != 0) return DSUP_TRACE(rc);
  if (s->flags & KEL_SC_CHARACTER_TARGET) {
    blank(raw, s->target_raw_length);
    const char *text = nullptr;
    int32_t length = 0;
    // A table without the raw texts gives the formatted one.
    if (predicted >= 0 && table != nullptr && !(kept & KEL_VCHR_UNFORMATTED_TEXT))
      return kel_score_level_text(table, predicted, s->target_raw_length, raw);
    if (predicted >= 0 && table != nullptr) {
      if ((rc = kel614(table, predicted, &text, &length)) < 0) return DSUP_TRACE(rc);
      if (rc == 0 && text != nullptr)
        std::memcpy(raw, text, static_cast<size_t>(length < s->target_raw_length ? length : s->target_raw_length));
    }
  } else if (s->flags & KEL_SC_NUMERIC_TARGET) {
    double value = dsup_missing();
    if (predicted >= 0 && table != nullptr && (kept & KEL_VCHR_UNFORMATTED_NUMBER)) {
      int32_t slot = predicted, count = 0;
      double *numbers = nullptr;
      if ((rc = kel597(table, predicted, &slot)) != 0) return DSUP_TRACE(rc);
      if ((rc = kel617(table, &count, &numbers)) < 0) return DSUP_TRACE(rc);
      if (rc == 0 && numbers != nullptr && slot >= 0 && slot < count) value = numbers[slot];
    }
    std::memcpy(raw, &value, sizeof value);
  }
  return 0;
}

// The formatted value of a level (its key in the level table), as the generated score code writes
// it: the texts of F_, I_ and IV_.  The row's own text is U_'s.
int formatted_level(KelLevelTable *table, int32_t code, int32_t width, char *field) {
  int32_t length = 0;
  const int rc = kel609(table, code, width, field, &length);
  return rc < 0 ? DSUP_TRACE(rc) : 0;
}

// F_: the actual level's formatted value, else the row's own text of the target.
int from_text(KelScoreContext *s, KelLevelTable *table, int32_t actual, KelValueBuffer *buffer) {
  char *from = kel_score_piece<char>(s, KEL_ST_FROM_TEXT);
  const int32_t W = s->target_width;
  if (from == nullptr || W <= 0) return 0;
  blank(from, W);
  int rc = 0;
  if (actual >= 0 && table != nullptr) return formatted_level(table, actual, W, from);
  if (buffer != nullptr) rc = kel634(buffer, W, from);
  return rc < 0 ? DSUP_TRACE(rc) : 0;
}

// I_: the predicted level's formatted value (blank without one).
int into_text(KelScoreContext *s, KelLevelTable *table, int32_t predicted) {
  char *into = kel_score_piece<char>(s, KEL_ST_INTO_TEXT);
  const int32_t W = s->target_width;
  if (into == nullptr || W <= 0) return 0;
  blank(into, W);
  return predicted >= 0 && table != nullptr ? formatted_level(table, predicted, W, into) : 0;
}
}  // namespace

int KelScoreEvaluateDecision(KelContext *ctx, int32_t levels, int32_t actual, KelLevelTable *table,
                             const double *predictions, double y, int use_costs, KelTgen *g, const double *values) {
  const int rc = evaluate_decision(ctx, levels, actual, table, predictions, y, use_costs, g, values);
  return rc < 0 ? DSUP_TRACE(rc) : rc;
}

int kel86g(KelContext *ctx, const double *v, KelValueBuffer *buffer) {
  KelScoreContext *s = kel_score_get_ptr(ctx->score_context);
  if (s == nullptr) return DSUP_RAISE(342);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t L = s->level_count;
  const double missing = dsup_missing();
  double *sv = s->values;
  const double y = v != nullptr && s->target_variable > 0 ? v[s->target_variable - 1] : missing;
  std::memcpy(s->warnings, "    ", 4);
  auto *table = static_cast<KelLevelTable *>(s->target_levels);
  int32_t actual = -1;
  double *post = kel_score_piece<double>(s, KEL_ST_POSTERIORS);
  if (L > 0) {
    if (!wzmis(y)) {
      if (y < 0 || !(y < L)) return DSUP_RAISE(318);
      actual = static_cast<int32_t>(y);
    }
    int32_t predicted = -1;
    double best = 0.0;
    for (int32_t l = 0; l < L; ++l)
      if (!wzmis(post[l]) && post[l] - best > kMargin) {
        predicted = l;
        best = post[l];
      }
    sv[KEL_SV_PREDICTED] = best;
    s->into_code = predicted >= 0 ? predicted : missing;
    double *res = kel_score_piece<double>(s, KEL_ST_RESIDUALS);
    if (s->data_role != 1 && res != nullptr) {
      const double N = sv[KEL_SV_N];
      if (actual >= 0 && !wzmis(N) && N > 0) {
        for (int32_t l = 0; l < L; ++l) res[l] = (l == actual ? 1.0 : 0.0) - post[l];
        sv[KEL_SV_RESIDUAL] = predicted >= 0 ? res[predicted] : missing;
      } else {
        for (int32_t l = 0; l < L; ++l) res[l] = missing;
        sv[KEL_SV_RESIDUAL] = missing;
      }
    }
    if ((rc = from_text(s, table, actual, buffer)) != 0) return rc;
    if ((rc = into_text(s, table, predicted)) != 0) return rc;
    if ((rc = unnormalized(s, table, predicted)) != 0) return rc;
  } else if (s->data_role != 1) {
    sv[KEL_SV_RESIDUAL] = wzmis(y) ? missing : y - sv[KEL_SV_PREDICTED];
  }
  DecisionMatrix *m = ctx->decision_matrix;
  if (g->flag_word1 & kOwnProfitMatrix) {
    sv[KEL_SV_BEST] = sv[KEL_SV_COMPUTED] = sv[KEL_SV_INVESTMENT] = sv[KEL_SV_ROI] = missing;
    decision_label(s, m, 0);
    return 0;
  }
  sv[KEL_SV_BEST] = sv[KEL_SV_COMPUTED] = sv[KEL_SV_INVESTMENT] = sv[KEL_SV_ROI] = sv[KEL_SV_EXPECTED] = missing;
  if (!(s->flags & KEL_SC_DECISIONS) || v == nullptr) {
    decision_label(s, nullptr, -1);
    return 0;
  }
  rc = evaluate_decision(ctx, L, actual, table, L > 0 ? post : &sv[KEL_SV_PREDICTED], y, 1, g, v);
  if (rc == 1) {
    s->warnings[3] = 'C';
    decision_label(s, nullptr, -1);
    return 0;
  }
  if (rc != 0) return DSUP_TRACE(rc);
  sv[KEL_SV_EXPECTED] = m->chosen_expval;
  sv[KEL_SV_BEST] = m->best_conseq;
  sv[KEL_SV_COMPUTED] = m->conseq;
  sv[KEL_SV_INVESTMENT] = m->chosen_cost;
  sv[KEL_SV_ROI] = m->roi;
  s->decision_code = m->decision >= 0 ? static_cast<double>(m->decision) : missing;
  decision_label(s, m, m->decision);
  return 0;
}

int KelScoreVfitOpen(KelContext *ctx, int32_t mode) {
  KelScoreContext *s = kel_score_get_ptr(ctx->score_context);
  if (s == nullptr) return DSUP_RAISE(342);
  s->current_pair = kNone;
  if (mode == -12345) {
    dsup_free(ctx->restricted_inputs);
    ctx->restricted_inputs = nullptr;
    return 0;
  }
  void *found = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_VARIABLE_LIST, &found);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *list = static_cast<KelVariableList *>(found);
  auto *base = reinterpret_cast<char *>(list);
  s->pair_count = list->count;
  s->pair_first = list->first_variables != 0 ? reinterpret_cast<int32_t *>(base + list->first_variables) : nullptr;
  s->pair_second = list->dimension == 2 && list->second_variables != 0
                       ? reinterpret_cast<int32_t *>(base + list->second_variables)
                       : nullptr;
  if (s->pair_first == nullptr) s->pair_count = 0;
  if (ctx->restricted_inputs == nullptr) {
    if ((ctx->restricted_inputs = static_cast<int32_t *>(dsup_alloc(8))) == nullptr) return DSUP_NOMEM(8);
    ctx->restricted_inputs[0] = ctx->restricted_inputs[1] = kNone;
  }
  if ((ctx->run_flags & kSingleGroups) && s->pair_count > 0) {
    ctx->restricted_inputs[0] = s->pair_first[0];
    if (s->pair_second != nullptr) ctx->restricted_inputs[1] = s->pair_second[0];
  }
  return 0;
}

int KelScoreVfitClose(KelContext *ctx) {
  dsup_free(ctx->restricted_inputs);
  ctx->restricted_inputs = nullptr;
  KelScoreContext *s = static_cast<KelScoreContext *>(ctx->score_context);
  if (s != nullptr && s->header.type_tag == KEL_SCORE_TAG) {
    s->pair_count = 0;
    s->current_pair = kNone;
    s->pair_first = s->pair_second = nullptr;
  }
  return 0;
}

int kel_score_next_pair(KelContext *ctx, KelScoreContext *s) {
  s->current_pair = s->current_pair == kNone ? 0 : s->current_pair + 1;
  int32_t *pair = ctx->restricted_inputs;
  std::memset(s->importance_names, ' ', sizeof s->importance_names);
  if (s->current_pair >= s->pair_count) {
    s->current_pair = kNone;
    if (pair != nullptr) pair[0] = pair[1] = kNone;
    return 1;
  }
  const int32_t first = s->pair_first[s->current_pair];
  const int32_t second = s->pair_second != nullptr ? s->pair_second[s->current_pair] : kNone;
  if (pair != nullptr) {
    pair[0] = first;
    pair[1] = second;
  }
  int32_t length = 0;
  int rc = kel663(ctx->variable_set, first, 32, &length, s->importance_names[0], 0, nullptr, nullptr);
  if (rc == 0 && second > 0)
    rc = kel663(ctx->variable_set, second, 32, &length, s->importance_names[1], 0, nullptr, nullptr);
  return rc;
}

namespace {

// The current row's values made from what the value buffer's row area holds: *v the values, *skip
// for a row the value buffer passes over.  0, or a failure's code.
int made_values(KelContext *ctx, KelValueBuffer *buffer, double **v, bool *skip) {
  const int rc = kel632(buffer, ctx, 0, nullptr, v);
  *skip = rc == 2;
  return rc != 0 && rc != 2 ? DSUP_TRACE(rc) : 0;
}

// The current row's values moved (with a variable map) and made: *v the values, *skip for a row
// the value buffer passes over.  0, or a failed move's code.
int row_values(KelContext *ctx, VekGetList *get_list, KelValueBuffer *buffer, double **v, bool *skip) {
  int rc = 0;
  if (get_list != nullptr && (rc = kel_drow_move(get_list)) != 0) return DSUP_TRACE(rc);
  return made_values(ctx, buffer, v, skip);
}

// The next row of the scoring passes' reading: *v its values; *end at the end of the rows, *skip
// for a row the value buffer passes over.  0, or a failed read's or move's code.
int next_row(KelContext *ctx, VekReadRequest *read, VekGetList *get_list, KelValueBuffer *buffer, double **v,
             bool *end, bool *skip) {
  *v = nullptr;
  *end = *skip = false;
  const int more = kel_drow_next(read);
  if (more == 1) {
    *end = true;
    return 0;
  }
  // A failed read is an error, not the end of the data.
  if (more != 0) return DSUP_TRACE(more);
  return row_values(ctx, get_list, buffer, v, skip);
}

}  // namespace

int kel_score_rows(KelContext *ctx, VekReadRequest *read, VekDataSet *scored, VekGetList *get_list,
                   KelValueBuffer *buffer, void *arg, int (*each)(void *arg, const double *values)) {
  read->data_set = scored;
  // Scoring makes and frees no level table: the lookups go through memos.
  const KelVbufPass memos(buffer, ctx->variable_set);
  for (;;) {
    double *v = nullptr;
    bool end = false, skip = false;
    int rc = next_row(ctx, read, get_list, buffer, &v, &end, &skip);
    if (rc != 0) return rc;
    if (end) return 0;
    if (!skip && (rc = each(arg, v)) != 0) return rc;
  }
}

int64_t kel_score_ahead_rows = 8192;
int64_t kel_score_rows_found_ahead = 0;

namespace {

// A block of rows read ahead: their value vectors, their row numbers in the data set and (when
// there is room) the bytes their moves left in the value buffer's row area.
struct AheadBlock {
  double *rows = nullptr;
  uint64_t *numbers = nullptr;
  char *moved = nullptr;
  char *made = nullptr;  // what the value buffer kept of each row's making beside its values
  int32_t n = 0;
  bool end = false;  // the rows ended
  int failed = 0;    // the reading's failure, 0 none
};

struct AheadRead {
  KelContext *ctx;
  VekReadRequest *read;
  VekDataSet *scored;
  VekGetList *get_list;
  KelValueBuffer *buffer;
  int32_t width, most;
  AheadBlock *block;
  const char *area;  // the value buffer's row area, of `area_bytes`
  int64_t area_bytes;
  int64_t made_bytes;  // a row's bytes of `made`
};

// Reads up to `most` rows into the block as kel_score_rows reads them (on the calling thread).
void read_ahead(const AheadRead &r) {
  AheadBlock &b = *r.block;
  b.n = 0;
  b.end = false;
  b.failed = 0;
  while (b.n < r.most) {
    double *v = nullptr;
    bool end = false, skip = false;
    const int rc = next_row(r.ctx, r.read, r.get_list, r.buffer, &v, &end, &skip);
    if (rc != 0 || end) {
      b.failed = rc;
      b.end = end;
      return;
    }
    if (skip) continue;
    std::memcpy(b.rows + static_cast<int64_t>(b.n) * r.width, v, 8 * static_cast<size_t>(r.width));
    if (b.moved != nullptr) std::memcpy(b.moved + b.n * r.area_bytes, r.area, static_cast<size_t>(r.area_bytes));
    if (b.made != nullptr) kel_vbuf_keep_made(r.buffer, b.made + b.n * r.made_bytes);
    b.numbers[b.n++] = r.scored->current_row;
  }
}

// An item of a round: the next block read (on the calling thread) or a share of the walks ahead.
struct AheadItem {
  const AheadRead *read;  // or null
  const KelScoreAhead *ahead;
  const double *rows;
  int32_t width, first, end;
};

void ahead_item(void *item) {
  const auto *a = static_cast<const AheadItem *>(item);
  if (a->read != nullptr) read_ahead(*a->read);
  else a->ahead->ahead(a->ahead->arg, a->rows, a->width, a->first, a->end);
}

constexpr int32_t kMostAhead = 16;  // threads of the walks ahead

}  // namespace

int kel_score_rows_ahead(KelContext *ctx, VekReadRequest *read, VekDataSet *scored, VekGetList *get_list,
                         KelValueBuffer *buffer, const KelScoreAhead &ahead, bool *taken) {
  *taken = false;
  constexpr uint32_t kOnce = KEL_VBUF_KEY_GROUPS | KEL_VBUF_GENE_LOOKUP | KEL_VBUF_GROUPING | KEL_VBUF_GENOTYPE;
  if (get_list == nullptr || buffer == nullptr || (buffer->flags & kOnce) != 0 || buffer->variableCount < 1 ||
      ahead.block_rows < 1)
    return 0;
  const int32_t width = buffer->variableCount;
  const int64_t most = ahead.block_rows;
  AheadBlock blocks[2];
  auto give_back = [&] {
    for (AheadBlock &b : blocks) {
      dsup_free(b.rows);
      dsup_free(b.numbers);
      dsup_free(b.moved);
      dsup_free(b.made);
    }
  };
  for (AheadBlock &b : blocks) {
    b.rows = static_cast<double *>(dsup_alloc(static_cast<int64_t>(kel731(8ULL * static_cast<uint64_t>(most * width)))));
    b.numbers = static_cast<uint64_t *>(dsup_alloc(static_cast<int64_t>(kel731(8ULL * static_cast<uint64_t>(most)))));
    if (b.rows == nullptr || b.numbers == nullptr) {
      give_back();
      return 0;
    }
  }
  // The rows' moved bytes kept with their block, so that a row is moved once: moving a block's rows
  // again after the next block's would also read the table out of its order.  Without room every
  // row is moved twice.
  char *area = nullptr;
  const int64_t area_bytes = buffer->rowAreaSize;
  (void)kel633(buffer, nullptr, nullptr, nullptr, &area, nullptr);
  // Room for `bytes` a row of both blocks' `field`, or none.
  const auto both = [&](char *AheadBlock::*field, int64_t bytes) {
    for (AheadBlock &b : blocks)
      b.*field = static_cast<char *>(dsup_alloc(static_cast<int64_t>(kel731(static_cast<uint64_t>(most * bytes)))));
    if (blocks[0].*field != nullptr && blocks[1].*field != nullptr) return true;
    for (AheadBlock &b : blocks) {
      dsup_free(b.*field);
      b.*field = nullptr;
    }
    return false;
  };
  if (area != nullptr && area_bytes > 0) both(&AheadBlock::moved, area_bytes);
  // With the moved bytes kept, a row's values are made once: the second time the value buffer is
  // left as its making left it, from the values and what the buffer kept beside them.  Without
  // room, or with settings whose making cannot be kept so, each row is made twice.
  const int64_t made_bytes = blocks[0].moved != nullptr ? kel_vbuf_made_bytes(buffer) : -1;
  const bool made_again = made_bytes == 0 || (made_bytes > 0 && both(&AheadBlock::made, made_bytes));
  *taken = true;
  read->data_set = scored;
  const KelVbufPass memos(buffer, ctx->variable_set);
  const int32_t threads = std::clamp(ahead.threads, 1, kMostAhead);
  int32_t at = 0;
  AheadRead first{ctx,  read,       scored,    get_list, buffer, width, static_cast<int32_t>(most), &blocks[0],
                  area, area_bytes, made_bytes};
  read_ahead(first);
  int rc = 0;
  for (;;) {
    AheadBlock &b = blocks[at];
    const bool last = b.end || b.failed != 0;
    // This block's walks, and the next block read meanwhile.
    const AheadRead next{ctx,  read,       scored,    get_list, buffer, width, static_cast<int32_t>(most), &blocks[1 - at],
                         area, area_bytes, made_bytes};
    const int32_t walkers = last ? threads : std::max(threads - 1, 1);
    const int32_t shares = b.n > 0 ? static_cast<int32_t>(std::clamp<int64_t>(b.n / 64, 1, walkers)) : 0;
    AheadItem items[kMostAhead + 1];
    void *pointers[kMostAhead + 1];
    int32_t count = 0;
    if (!last) items[count++] = AheadItem{&next, &ahead, nullptr, width, 0, 0};
    for (int32_t t = 0; t < shares; ++t)
      items[count++] = AheadItem{nullptr, &ahead, b.rows, width, static_cast<int32_t>(int64_t{b.n} * t / shares),
                                 static_cast<int32_t>(int64_t{b.n} * (t + 1) / shares)};
    for (int32_t k = 0; k < count; ++k) pointers[k] = &items[k];
    if (threads > 1) {
      kel_par_run(count, ahead_item, pointers);
    } else {
      for (int32_t k = 0; k < count; ++k) ahead_item(pointers[k]);
    }
    // Every row of the block again, in its order, as the data set's current row.
    for (int32_t i = 0; i < b.n && rc == 0; ++i) {
      scored->current_row = b.numbers[i];
      double *v = nullptr;
      bool skip = false;
      if (b.moved != nullptr) {
        std::memcpy(area, b.moved + i * area_bytes, static_cast<size_t>(area_bytes));
        if (made_again)
          v = kel_vbuf_made_again(buffer, b.rows + static_cast<int64_t>(i) * width,
                                  b.made != nullptr ? b.made + i * made_bytes : nullptr);
        else
          rc = made_values(ctx, buffer, &v, &skip);
      } else {
        rc = row_values(ctx, get_list, buffer, &v, &skip);
      }
      if (rc == 0 && !skip) rc = ahead.each(ahead.arg, v, i);
    }
    if (rc == 0) rc = b.failed;
    if (rc != 0 || last) break;
    at = 1 - at;
  }
  // At the end the data set's current row is the last row read, as after kel_score_rows; after a
  // failure of each, the row that failed.
  if (rc == 0 && read->row != 0) scored->current_row = read->row;
  give_back();
  return rc;
}

int kel861(KelContext *ctx, VekDataSet *scored, VekGetList *get_list, VekDataSet *out, KelValueBuffer *buffer,
           int32_t count, const int32_t *nodes, int32_t role, int32_t, int node_ids, int predictions, int dummies,
           int decisions, int importance) {
  if (count < 0 || (count > 0 && nodes == nullptr) || (count == 0 && nodes != nullptr)) return DSUP_RAISE(323);
  if (out == nullptr && ctx->fit_stats == nullptr) return 0;
  Work w;
  w.write.data_set = out;
  KelScoreContext *s = kel_score_get_ptr(ctx->score_context);
  if (s == nullptr) return DSUP_RAISE(342);
  if (role == 7) role = 2;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool leaf_groups = g->model_kind == KEL_KIND_OPTION_TREE && (g->flag_word4 & kLeafGroupOutput) &&
                           !(s->flags & KEL_SC_NO_MODEL);
  rc = set_up(ctx, s, g, w, scored, out, buffer, count, nodes, role, node_ids, predictions, dummies, decisions,
              importance);
  if (rc == 0) rc = read_rows(ctx, s, g, w, scored, get_list, out, buffer);
  if (rc == 0) {
    s->flags &= ~KEL_SC_KEPT;
    if (leaf_groups) rc = KelRmixOutDestruct(ctx);
    if (rc == 0 && ctx->fit_stats != nullptr) rc = kel835(ctx->fit_stats);
  }
  if (importance) {
    dsup_free(ctx->restricted_inputs);
    ctx->restricted_inputs = nullptr;
    s->pair_count = 0;
    s->current_pair = kNone;
    s->pair_first = s->pair_second = nullptr;
  }
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

namespace {
constexpr uint32_t kDecisionBits = 0x8d00;  // KelTgen::flag_word1: decisions are set up

bool usable(double v) { return !wzmis(v) && v > 0; }

struct Scratch {
  double *p = nullptr;
  ~Scratch() { dsup_free(p); }
};

// Leaf dummies of a node: 1 for the node and every marked ancestor, 0 elsewhere.
int node_dummies(KelContext *ctx, KelScoreContext *s, KelNgen *x) {
  double *d = kel_score_piece<double>(s, KEL_ST_NODE_DUMMIES);
  const int32_t *map = kel_score_piece<int32_t>(s, KEL_ST_NODE_MAP);
  if (d == nullptr || map == nullptr) return 0;
  for (int32_t i = 0; i < s->node_count; ++i) d[i] = 0;
  for (KelNgen *n = x;;) {
    const int32_t slot = n->walk_number - 1;
    if (slot >= 0 && slot < s->node_count && map[slot] > 0) d[slot] = 1.0;
    if (n->parent_id < 1) return 0;
    void *cap = nullptr;
    int rc = kel183(ctx->tree, n->parent_id, &cap);
    if (rc != 0) return DSUP_TRACE(rc);
    if ((rc = kel160(static_cast<KelNode *>(cap), &n)) != 0) return DSUP_TRACE(rc);
  }
}

int node_class(KelContext *ctx, KelScoreContext *s, KelTgen *g, KelNode *node, KelNgen *x, KelNode *used,
               void *stats, const double *values, KelValueBuffer *buffer, int apply_priors, double y, double *tmp) {
  const int32_t L = s->level_count;
  double *sv = s->values;
  const double missing = dsup_missing();
  auto *table = static_cast<KelLevelTable *>(s->target_levels);
  auto *ct = static_cast<KelClassTarget *>(s->class_target);
  double *tw = nullptr, *vw = nullptr;
  int rc = 0;
  if (apply_priors && ct != nullptr) {
    const int rt = kel506(ct, nullptr, nullptr, nullptr, &tw, nullptr, nullptr);
    const int rv = kel506(ct, nullptr, nullptr, nullptr, nullptr, &vw, nullptr);
    if (rt < 0) return DSUP_TRACE(rt);
    if (rv < 0) return DSUP_TRACE(rv);
    if (rt != 0) tw = nullptr;
    if (rv != 0 || rt != 0) {
      vw = nullptr;
      uint32_t flags = 0;
      if ((rc = kel501(ct, &flags)) != 0) return DSUP_TRACE(rc);
      if ((s->flags & KEL_SC_VALIDATION_RUN) && (flags & 0x9)) return DSUP_RAISE(320);
    }
  }
  int32_t actual = -1;
  if (!wzmis(y)) {
    if (y < 0 || !(y < L)) return DSUP_RAISE(318);
    actual = static_cast<int32_t>(y);
  }
  double *valid = kel_score_piece<double>(s, KEL_ST_VALIDATION);
  void *own = nullptr;
  if ((rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &own)) < 0) return DSUP_TRACE(rc);
  if (rc != 0) own = nullptr;
  if ((s->flags & (KEL_SC_VALIDATION_COUNTS | KEL_SC_VALIDATION_RUN)) && valid != nullptr) {
    double *vc = nullptr;
    sv[KEL_SV_VN] = sv[KEL_SV_VNPRIORS] = 0;
    for (int32_t l = 0; l < L; ++l) valid[l] = 0;
    if (own != nullptr && (rc = kel499(static_cast<KelClassNodeStats *>(own), &vc, nullptr)) < 0) return DSUP_TRACE(rc);
    if (own != nullptr && rc == 0 && vc != nullptr) {
      double sum = 0, weighted = 0;
      for (int32_t l = 0; l < L; ++l) {
        valid[l] = vc[l] * (vw != nullptr ? vw[l] : 1.0);
        sum += vc[l];
        weighted += valid[l];
      }
      if (usable(x->valid_count)) {
        sv[KEL_SV_VN] = sum;
        sv[KEL_SV_VNPRIORS] = weighted;
      }
      if (weighted > 0)
        for (int32_t l = 0; l < L; ++l) valid[l] /= weighted;
    }
  }
  const double *c = tmp;
  if (values == nullptr || kel_score_node_model(s, ctx, used, values, false, tmp) != 0) {
    double *cw = nullptr;
    if ((rc = kel493(static_cast<KelClassNodeStats *>(stats), &cw, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    if (cw == nullptr) return DSUP_RAISE(387);
    c = cw;
  }
  double *post = kel_score_piece<double>(s, KEL_ST_POSTERIORS);
  double sum = 0, weighted = 0;
  for (int32_t l = 0; l < L; ++l) {
    sum += c[l];
    weighted += c[l] * (tw != nullptr ? tw[l] : 1.0);
  }
  for (int32_t l = 0; l < L; ++l) post[l] = weighted > 0 ? c[l] * (tw != nullptr ? tw[l] : 1.0) / weighted : 0;
  const bool counted = usable(x->train_count);
  sv[KEL_SV_N] = counted ? sum : 0;
  sv[KEL_SV_NPRIORS] = counted ? weighted : 0;
  const int32_t predicted = x->predicted_class >= 0 && x->predicted_class < L ? x->predicted_class : -1;
  sv[KEL_SV_PREDICTED] = predicted >= 0 ? post[predicted] : missing;
  s->into_code = predicted >= 0 ? predicted : missing;
  if ((s->flags & KEL_SC_SHRINK_TO_VALIDATION) && valid != nullptr && L >= 2 &&
      (rc = kel_score_shrink(ctx, x->node_share, post, valid)) != 0)
    return DSUP_TRACE(rc);
  if ((rc = from_text(s, table, actual, buffer)) != 0) return rc;
  if ((rc = into_text(s, table, weighted > 0 ? predicted : -1)) != 0) return rc;
  if ((rc = unnormalized(s, table, predicted)) != 0) return rc;
  // A node of one tree casts no votes of the ensemble: its voted category is blank and its vote
  // shares 0, whatever an earlier scored row or node left in them.
  if (char *voted = kel_score_piece<char>(s, KEL_ST_VOTED_TEXT); voted != nullptr && s->target_width > 0)
    blank(voted, s->target_width);
  if (double *votes = kel_score_piece<double>(s, KEL_ST_VOTES); votes != nullptr)
    for (int32_t l = 0; l < L; ++l) votes[l] = 0;
  double *res = kel_score_piece<double>(s, KEL_ST_RESIDUALS);
  if (s->data_role != 1 && res != nullptr) {
    const bool known = actual >= 0 && weighted > 0;
    for (int32_t l = 0; l < L; ++l) res[l] = known ? (l == actual ? 1.0 : 0.0) - post[l] : missing;
    sv[KEL_SV_RESIDUAL] = known && predicted >= 0 ? res[predicted] : missing;
  }
  DecisionMatrix *m = ctx->decision_matrix;
  if ((s->flags & KEL_SC_DECISIONS) && actual >= 0 && s->warnings[3] == ' ' && m != nullptr && m->post != nullptr) {
    const int32_t n = L < m->nlevel ? L : m->nlevel;
    for (int32_t l = 0; l < m->nlevel; ++l) m->post[l] = l < n ? post[l] : 0.0;
    if (table != nullptr && (rc = kel598(table, n, m->post)) < 0) return DSUP_TRACE(rc);
    int32_t slot = actual;
    if (table != nullptr && (rc = kel597(table, actual, &slot)) != 0) return DSUP_TRACE(rc);
    m->actual_level = slot;
  }
  double *dv = kel_score_piece<double>(s, KEL_ST_DECISION_VALUES);
  if ((g->flag_word1 & kDecisionBits) && dv != nullptr && ct != nullptr) {
    double *vdv = (s->flags & KEL_SC_VALIDATION_RUN) ? kel_score_piece<double>(s, KEL_ST_VALID_DECISION_VALUES) : nullptr;
    if ((rc = kel481(static_cast<KelClassNodeStats *>(stats), ct, s->decision_count, dv, vdv)) < 0)
      return DSUP_TRACE(rc);
  }
  return 0;
}

int node_interval(KelContext *ctx, KelScoreContext *s, KelTgen *g, KelNode *node, KelNgen *x, KelNode *used,
                  void *stats, const double *values, double y, double *tmp) {
  double *sv = s->values;
  const double missing = dsup_missing();
  double count = 0, mean = 0, variance = 0;
  int rc = kel339(static_cast<KelIntervalNodeStats *>(stats), &count, &mean, &variance, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  if (values != nullptr && s->node_model_type != -1 && kel_score_node_model(s, ctx, used, values, true, tmp) == 0)
    mean = tmp[0];
  sv[KEL_SV_N] = usable(x->train_count) ? x->train_count : 0;
  sv[KEL_SV_NPRIORS] = missing;
  sv[KEL_SV_PREDICTED] = mean;
  sv[KEL_SV_RASE] = usable(variance) ? std::sqrt(variance) : variance;
  if (s->data_role != 1) sv[KEL_SV_RESIDUAL] = wzmis(y) ? missing : y - mean;
  if (s->flags & (KEL_SC_VALIDATION_COUNTS | KEL_SC_VALIDATION_RUN)) {
    void *own = nullptr;
    if ((rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &own)) < 0) return DSUP_TRACE(rc);
    double vn = 0, vmean = missing, vvar = missing;
    if (rc == 0 && own != nullptr &&
        (rc = kel346(static_cast<KelIntervalNodeStats *>(own), &vn, &vmean, &vvar, nullptr)) < 0)
      return DSUP_TRACE(rc);
    sv[KEL_SV_VN] = usable(x->valid_count) ? vn : 0;
    sv[KEL_SV_VALIDATED] = vmean;
    sv[KEL_SV_VRASE] = usable(vvar) ? std::sqrt(vvar) : missing;
  }
  DecisionMatrix *m = ctx->decision_matrix;
  if ((s->flags & KEL_SC_DECISIONS) && s->warnings[3] == ' ' && m != nullptr) {
    m->actual_present = wzmis(y) ? 0 : 1;
    if (!wzmis(y) && m->actual_value != nullptr) m->actual_value[0] = y;
    if (m->pred != nullptr) m->pred[0] = mean;
  }
  double *dv = kel_score_piece<double>(s, KEL_ST_DECISION_VALUES);
  if ((g->flag_word1 & kDecisionBits) && dv != nullptr) {
    int32_t n = 0;
    double *means = nullptr;
    if ((rc = kel343(static_cast<KelIntervalNodeStats *>(stats), &n, &means, nullptr, nullptr, nullptr)) < 0)
      return DSUP_TRACE(rc);
    for (int32_t k = 0; rc == 0 && means != nullptr && k < n && k < s->decision_count; ++k) dv[k] = means[k];
    double *vdv = kel_score_piece<double>(s, KEL_ST_VALID_DECISION_VALUES);
    if ((s->flags & KEL_SC_VALIDATION_RUN) && vdv != nullptr) {
      if ((rc = kel349(static_cast<KelIntervalNodeStats *>(stats), &n, &means, nullptr, nullptr, nullptr)) < 0)
        return DSUP_TRACE(rc);
      for (int32_t k = 0; rc == 0 && means != nullptr && k < n && k < s->decision_count; ++k) vdv[k] = means[k];
    }
  }
  return 0;
}
}  // namespace

int kel86c(KelContext *ctx, KelNode *node, const double *values, KelValueBuffer *buffer, int apply_priors) {
  KelScoreContext *s = kel_score_get_ptr(ctx->score_context);
  if (s == nullptr) return DSUP_RAISE(342);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((s->flags & KEL_SC_PLANTS) && s->descriptor_plant != g->current_plant) {
    void *ct = nullptr;
    if ((rc = kel183(ctx->tree, KEL_SLOT_TARGET, &ct)) < 0) return DSUP_TRACE(rc);
    s->class_target = rc == 0 ? ct : nullptr;
    s->descriptor_plant = g->current_plant;
  }
  KelNgen *x = nullptr;
  if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
  const double missing = dsup_missing();
  double *sv = s->values;
  sv[KEL_SV_NODE] = x->node_id;
  sv[KEL_SV_LEAF] = x->leaf_number > 0 ? x->leaf_number : missing;
  const int32_t L = s->level_count;
  Scratch tmp;
  const int64_t bytes = 8 * static_cast<int64_t>(L > 1 ? L : 1);
  if ((tmp.p = static_cast<double *>(dsup_alloc(bytes))) == nullptr) return DSUP_NOMEM(bytes);
  const bool decisions = (g->flag_word1 & kDecisionBits) != 0;
  sv[KEL_SV_EXPECTED] = decisions && x->train_stats != nullptr && x->stat_slot_count > 2 ? x->train_stats[2] : 0;
  std::memcpy(s->warnings, "    ", 4);
  s->decision_code = missing;
  char *d = kel_score_piece<char>(s, KEL_ST_DECISION_TEXT);
  if (d != nullptr && s->decision_width > 0) {
    blank(d, s->decision_width);
    if (x->train_decision >= 0) {
      int32_t length = 0;
      auto *levels = static_cast<KelLevelTable *>(s->decision_levels);
      if (levels != nullptr && (rc = kel609(levels, x->train_decision, s->decision_width, d, &length)) < 0)
        return DSUP_TRACE(rc);
      s->decision_code = x->train_decision;
    }
  }
  sv[KEL_SV_BEST] = sv[KEL_SV_COMPUTED] = sv[KEL_SV_INVESTMENT] = sv[KEL_SV_ROI] = missing;
  DecisionMatrix *m = ctx->decision_matrix;
  if ((s->flags & KEL_SC_DECISIONS) && values != nullptr) {
    if (x->train_decision < 0) {
      s->warnings[3] = 'C';
    } else if ((g->flag_word3 & kCostsPerObservation) && m != nullptr && m->cost != nullptr) {
      const int32_t n = m->ncost < m->ndec ? m->ncost : m->ndec;
      rc = costs_of(g, values, m->cost, n);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 1) s->warnings[3] = 'C';
      else if (x->train_decision < n) sv[KEL_SV_INVESTMENT] = m->cost[x->train_decision];
    }
  }
  if ((s->flags & KEL_SC_DUMMIES) && !(s->flags & KEL_SC_KEPT) && (rc = node_dummies(ctx, s, x)) != 0) return rc;
  KelNode *used = nullptr;
  void *stats = nullptr;
  if ((rc = kel_score_used_stats(ctx->tree, node, &used, &stats)) != 0) return rc;
  const double y = values != nullptr && s->target_variable > 0 ? values[s->target_variable - 1] : missing;
  rc = L > 0 ? node_class(ctx, s, g, node, x, used, stats, values, buffer, apply_priors, y, tmp.p)
             : node_interval(ctx, s, g, node, x, used, stats, values, y, tmp.p);
  if (rc != 0) return rc;
  if ((s->flags & KEL_SC_DECISIONS) && values != nullptr && s->warnings[3] == ' ' && m != nullptr) {
    m->actual_present = wzmis(y) ? 0 : 1;
    m->decision = x->train_decision;
    if (zdeccal(m) < 0) return DSUP_RAISE(417);
    sv[KEL_SV_BEST] = m->best_conseq;
    sv[KEL_SV_COMPUTED] = m->conseq;
    sv[KEL_SV_INVESTMENT] = m->chosen_cost;
    sv[KEL_SV_ROI] = m->roi;
  }
  return 0;
}
