// The validation pass: the validation table goes once through every tree of the model, each row
// adding itself to the validation statistics of the nodes it reaches; then every node's validation
// goodness and every split's validation residual.
#define DSUP_MODULE "kelgood"
#include <cmath>

#include "kel/assess/kelgood.h"
#include "kel/data/keldrow.h"
#include "kel/data/kelsall.h"
#include "kel/frame/kelinit.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelregt.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelctxvb.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelroutew.h"
#include "kel/vars/kelinda.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvbuf.h"

namespace {

constexpr uint64_t INTERVAL_TARGET = 0x1000;      // KelContext::model_flags
constexpr uint64_t VALID_STATS = 0x10000000;      // KelContext::model_flags: validation statistics present
constexpr uint32_t COST_VARIABLES = 0x2000;       // flag_word3
constexpr double LEAST_WEIGHT = 1.053671212772351e-08;  // a frequency or weight at most this drops the row
constexpr double LEAST_FRACTION = 1e-06;          // a branch share at most this is not visited

// Role codes that position() hands to kel653 to find where a variable sits in a row.
enum : int32_t { ROLE_TARGET = 2, ROLE_FREQUENCY = 4, ROLE_TREATMENT = 9, ROLE_WEIGHT = 10 };

// Chooses between walking all plants and only the current one. kel278 uses the same test to leave
// the prior factors out of a node's total.
bool every_plant(const KelTgen *g) {
  return g->model_kind == KEL_KIND_BAGGING || g->model_kind == KEL_KIND_FOREST || g->model_kind == KEL_KIND_BOOST;
}

// Runs `fn(plant)` on every tree of the model: every plant of a forest, bagging or boosting model
// (the current plant pushed and restored), else the current plant (-1).
template <class Fn>
int each_tree(KelContext *ctx, const KelTgen *g, bool all, Fn fn) {
  // The callback gets -1 here instead of a plant number, and KEL_GOOD_VALID_ACCUM relies on that
  // to skip the sample lookup when there is just the current tree.
  if (!all) return fn(-1);
  int rc = kel55c(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t p = 0; p < g->plant_count && rc == 0; ++p) {
    rc = kel559(ctx, p);
    if (rc == 0) rc = fn(p);
  }
  // The restore runs even when a plant failed, so the caller gets its current plant back. The
  // first error wins, and a restore error is reported only if nothing failed before it.
  const int back = kel55d(ctx);
  if (rc == 0) rc = back;
  return rc;
}

// Runs `fn(node, stats)` on every node of the current plant, pruned ones too.
template <class Fn>
int each_node(KelTree *tree, Fn fn) {
  // The id is both the cursor handed to kel540 and its result: 0 starts the walk, and 0 coming
  // back ends it.
  int32_t id = 0;
  for (;;) {
    KelNode *node = nullptr;
    int rc = kel540(tree, id, KEL_WALK_PRE, KEL_WALK_ALL, &id, &node, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (id == 0) return 0;
    KelNgen *x = nullptr;
    if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
    if ((rc = fn(node, x)) != 0) return rc;
  }
}

// A null statistics block becomes an error here, so callers can cast the pointer and use it
// without a test of their own.
int target_stats(KelNode *node, void **stats) {
  int rc = kel155(node, KEL_SUB_TARGET_STATS, 0, stats);
  if (rc != 0) return DSUP_TRACE(rc);
  return *stats == nullptr ? DSUP_RAISE(320) : 0;
}

// Turns the 1-based position from kel653 into an index into the row: 3 gives 2. A position of 0 or
// a positive return code gives -1, meaning the role is absent, and only a negative code is an
// error.
int position(KelContext *ctx, int32_t role, int32_t *at) {
  int32_t v = -1;
  int rc = kel653(ctx->variable_set, role, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  *at = rc == 0 && v > 0 ? v - 1 : -1;
  return 0;
}

// The comparison is negated so that a NaN is dropped along with zero, negative and tiny values.
bool drops(double x) { return wzmis(x) || !(x > LEAST_WEIGHT); }

// The routing room the model needs: the most nodes of one tree (a walk never holds more) and the
// most children of one node (an option node may have more than the branch limit).
int extent(KelContext *ctx, const KelTgen *g, int32_t *nodes, int32_t *branches) {
  *nodes = 0;
  *branches = g->maximum_branches > 0 ? g->maximum_branches : 0;
  return each_tree(ctx, g, every_plant(g), [&](int32_t) {
    int32_t count = 0;
    int rc = each_node(ctx->tree, [&](KelNode *, KelNgen *x) {
      ++count;
      // Taking the widest node actually present keeps the branch buffer long enough for the
      // child_count test in KEL_GOOD_VALID_ACCUM to pass.
      if (x->child_count > *branches) *branches = x->child_count;
      return 0;
    });
    // The maximum over the trees is enough, not their sum, because the row's walk starts with an
    // empty stack in each tree.
    if (count > *nodes) *nodes = count;
    return rc;
  });
}

// The pass's buffers, freed on every path.
struct Buffers {
  // The pointers start as null so that an early return between the allocations never makes the
  // destructor free an unset pointer.
  int32_t *nodes = nullptr;
  double *fractions = nullptr;
  double *branch = nullptr;
  ~Buffers() {
    dsup_free(nodes);
    dsup_free(fractions);
    dsup_free(branch);
  }
};

// Frequency-weighted sums over the used rows. Interval targets are summed as differences from the
// first used target, which keeps the squares small and limits cancellation when the values are
// large but close together.
struct Sums {
  int64_t rows = 0;
  double weight = 0;
  double first = 0;  // y0: the first used row's target
  double shifted = 0, squares = 0, about_training = 0;
};

// The reading loop of kel272.
int read_rows(KelContext *ctx, KelTgen *g, void *descriptor, int32_t classes, const double *decision_values,
              Buffers &b, int32_t stack, int32_t branches, double *class_weights, Sums &t) {
  int32_t target = -1, frequency = -1, weight = -1, treatment = -1;
  int rc = position(ctx, ROLE_TARGET, &target);
  if (rc == 0) rc = position(ctx, ROLE_FREQUENCY, &frequency);
  if (rc == 0) rc = position(ctx, ROLE_WEIGHT, &weight);
  if (rc == 0) rc = position(ctx, ROLE_TREATMENT, &treatment);
  if (rc != 0) return rc;
  // Only the target is required. A missing frequency counts as 1, and a missing weight or
  // treatment just skips its test.
  if (target < 0) return DSUP_RAISE(388);
  VekReadRequest req;
  if ((rc = kel_drow_point(&req, ctx->validation_table)) != 0) return DSUP_TRACE(rc);
  double *costs = nullptr;
  if (g->flag_word3 & COST_VARIABLES) {
    if ((rc = kel633(ctx->validation_values, nullptr, nullptr, nullptr, nullptr, &costs)) != 0) return DSUP_TRACE(rc);
  }
  const double training_mean = g->data_totals[KEL_TOTAL_TARGET_MEAN];
  // The validation pass makes and frees no level table: the lookups go through memos.
  const KelVbufPass memos(ctx->validation_values, ctx->variable_set);
  // The id advances in the loop header, so skipped rows are numbered too and it remains the row's
  // ordinal in the table.
  int64_t id = 0;
  int more = kel_drow_next(&req);
  for (; more == 0; more = kel_drow_next(&req), ++id) {
    if ((rc = kel_drow_move(ctx->validation_get_list)) != 0) return DSUP_TRACE(rc);
    double *v = nullptr;
    rc = kel632(ctx->validation_values, ctx, 1, nullptr, &v);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0 || v == nullptr) continue;
    if (frequency >= 0 && drops(v[frequency])) continue;
    // The weight variable only decides whether the row is used; the amount added to the statistics
    // is the frequency alone.
    if (weight >= 0 && drops(v[weight])) continue;
    if (treatment >= 0 && wzmis(v[treatment])) continue;
    const double y = v[target];
    if (wzmis(y)) continue;
    // A class target is itself the class index, and it is used below to index class_weights, so
    // values outside 0 to classes - 1 must be dropped first.
    if (classes > 0 && (y < 0 || y >= classes)) continue;
    rc = KEL_GOOD_VALID_ACCUM(ctx, descriptor, classes, target, frequency, treatment, v, decision_values, id,
                              nullptr, b.nodes, b.fractions, stack, branches, b.branch, costs);
    if (rc != 0) return rc;
    const double h = frequency >= 0 ? v[frequency] : 1.0;
    if (t.rows == 0) t.first = y;
    ++t.rows;
    t.weight += h;
    if (classes > 0) {
      class_weights[static_cast<int32_t>(y)] += h;
    } else {
      const double d = y - t.first, e = y - training_mean;
      t.shifted += h * d;
      t.squares += h * d * d;
      t.about_training += h * e * e;
    }
  }
  // A failed read is an error, not the end of the table.
  return more < 0 ? DSUP_TRACE(more) : 0;
}

}  // namespace

// Must run before the first row is accumulated: it resets the node statistics and the per-tree
// totals that KEL_GOOD_VALID_ACCUM adds to. A classes value of 0 selects the interval statistics.
int KEL_GOOD_VALID_BEGIN(KelContext *ctx, int32_t classes, int node_model) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const double missing = dsup_missing();
  return each_tree(ctx, g, every_plant(g), [&](int32_t) {
    int r = each_node(ctx->tree, [&](KelNode *node, KelNgen *x) {
      // These two values are set to missing before the ghost test, so ghost nodes lose their old
      // figures as well although their statistics block is not touched.
      x->boost_work = missing;
      if (x->stat_slot_count > 0) x->valid_stats[0] = missing;
      if (x->ngen_flags & KEL_NGEN_GHOST) return 0;
      int32_t models = 0;
      int e = 0;
      if (node_model && (e = kel154(node, KEL_SUB_MODEL, &models)) != 0) return DSUP_TRACE(e);
      void *stats = nullptr;
      if ((e = target_stats(node, &stats)) != 0) return e;
      e = classes > 0 ? kel495(static_cast<KelClassNodeStats *>(stats), models > 0 ? 1 : 0)
                      : kel348(static_cast<KelIntervalNodeStats *>(stats), models > 0 ? 1 : 0);
      return e == 0 ? 0 : DSUP_TRACE(e);
    });
    if (r != 0) return r;
    KelTrov *ov = nullptr;
    if ((r = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(r);
    ov->valid_count = 0;
    ov->valid_weight = 0;
    return 0;
  });
}

// Walks each tree depth first with an explicit stack of node ids and the share of the row reaching
// each node. The row is added to every node popped, inner nodes as well as leaves. The caller
// supplies the buffers so that nothing is allocated per row.
int KEL_GOOD_VALID_ACCUM(KelContext *ctx, void *descriptor, int32_t classes, int32_t target, int32_t frequency,
                         int32_t treatment, const double *row, const double *decision_values, int64_t id,
                         KelForestSampler *sampler, int32_t *node_stack, double *fraction_stack, int32_t stack,
                         int32_t branches, double *branch_fractions, const double *costs) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const double h = frequency >= 0 ? row[frequency] : 1.0;
  // INT32_MIN stands for no treatment group, so that it cannot be confused with an ordinary group
  // number.
  const int32_t group = treatment >= 0 ? static_cast<int32_t>(row[treatment]) : INT32_MIN;
  const double y = row[target];
  if (classes == 0) {
    rc = kel364(static_cast<KelIntervalTarget *>(descriptor), y, 0, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  const auto cls = static_cast<int32_t>(classes > 0 ? y : 0);
  // Every option of an option node gets the row's whole weight, as in training: a node's validation
  // counts are rows as its training counts are (the same table as training and validation data gives
  // equal figures).
  const uint32_t kept_flags = ctx->run_flags;
  ctx->run_flags |= KEL_RUN_OPTION_WHOLE;
  rc = each_tree(ctx, g, every_plant(g), [&](int32_t plant) {
    // With a sampler, a row that was in a plant's own sample is left out of that plant altogether,
    // including its row count and weight, so the tree is judged only on rows it was not grown
    // from.
    if (sampler != nullptr && plant >= 0) {
      int32_t in_sample = 0;
      int r = KelSallGetSampleFreq(sampler, plant, id, y, &in_sample);
      if (r != 0) return DSUP_TRACE(r);
      if (in_sample != 0) return 0;
    }
    KelTrov *ov = nullptr;
    int r = kel198(ctx->tree, &ov);
    if (r != 0) return DSUP_TRACE(r);
    // The count goes up by one per row whatever its frequency, while the weight takes the
    // frequency.
    ov->valid_count += 1;
    ov->valid_weight += h;
    int32_t top = 0;
    node_stack[top] = ov->root_id;
    fraction_stack[top++] = 1.0;
    while (top > 0) {
      --top;
      const int32_t at = node_stack[top];
      const double phi = fraction_stack[top];
      KelNode *node = nullptr;
      KelNgen *x = nullptr;
      if ((r = kel_tgen_node(ctx->tree, at, -1, &node, &x)) != 0) return DSUP_TRACE(r);
      void *stats = nullptr;
      if ((r = target_stats(node, &stats)) != 0) return r;
      // A row of frequency 2 that reaches the node with share 0.25 adds 0.5.
      const double w = h * phi;
      r = classes > 0 ? kel494(static_cast<KelClassNodeStats *>(stats), w, w, cls, group, x->train_decision, -1, costs)
                      : kel345(static_cast<KelIntervalNodeStats *>(stats), w, w, decision_values, costs);
      if (r != 0) return DSUP_TRACE(r);
      if (x->child_count <= 0) continue;
      if (x->child_count > branches) return DSUP_RAISE(388);
      int32_t children = 0, branch = KEL_INT_SENTINEL;
      r = kel157(node, ctx, row, 1, x->child_count, branch_fractions, &children, &branch);
      if (r < 0) return DSUP_TRACE(r);
      if (children <= 0) continue;
      // The row was routed to one child, which inherits the whole share. Sibling ids are
      // consecutive, so with a first child of 7, branch 2 is node 8.
      if (r == 0 && branch >= 1 && branch <= children) {
        if (top >= stack) return DSUP_RAISE(388);
        node_stack[top] = x->first_child_id + branch - 1;
        fraction_stack[top++] = phi;
        continue;
      }
      // The row is shared: with phi 0.5 and branch fractions 0.6 and 0.4, the children get 0.3 and
      // 0.2. Pushing from the last child down makes the first child come off the stack first. A
      // skipped tiny fraction is not redistributed to the others.
      for (int32_t k = children; k >= 1; --k) {
        if (!(branch_fractions[k - 1] > LEAST_FRACTION)) continue;
        if (top >= stack) return DSUP_RAISE(388);
        node_stack[top] = x->first_child_id + k - 1;
        fraction_stack[top++] = phi * branch_fractions[k - 1];
      }
    }
    return 0;
  });
  // Errors inside the walk return only from the lambda, so this restore is reached on every path
  // after the flag was set.
  ctx->run_flags = kept_flags;
  return rc;
}

// Works in two walks: the first completes the statistics of every non-ghost node in all trees, and
// only then is VALID_STATS set and the tree-level work done by kel729 and kel728.
int KEL_GOOD_VALID_END(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool interval = (ctx->model_flags & INTERVAL_TARGET) != 0;
  rc = each_tree(ctx, g, every_plant(g), [&](int32_t) {
    return each_node(ctx->tree, [&](KelNode *node, KelNgen *x) {
      if (x->ngen_flags & KEL_NGEN_GHOST) return 0;
      void *stats = nullptr;
      int e = target_stats(node, &stats);
      if (e != 0) return e;
      e = interval ? kel350(static_cast<KelIntervalNodeStats *>(stats)) : kel496(static_cast<KelClassNodeStats *>(stats));
      return e == 0 ? 0 : DSUP_TRACE(e);
    });
  });
  if (rc != 0) return rc;
  ctx->model_flags |= VALID_STATS;
  return each_tree(ctx, g, every_plant(g), [&](int32_t) {
    KelTrov *ov = nullptr;
    int e = kel198(ctx->tree, &ov);
    if (e != 0) return DSUP_TRACE(e);
    ov->overview_flags |= KEL_TROV_VALID_COUNTS;
    if (!(ov->valid_weight > 0)) return 0;  // a forest's tree that every row was in the sample of
    // Class targets need this extra step before kel728; only a negative code from it is an error.
    if (!interval) {
      e = kel729(ctx);
      if (e < 0) return DSUP_TRACE(e);
    }
    e = kel728(ctx);
    return e == 0 ? 0 : DSUP_TRACE(e);
  });
}

int kel272(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (ctx->validation_table == nullptr) return 1;
  const bool interval = (ctx->model_flags & INTERVAL_TARGET) != 0;
  void *descriptor = nullptr;
  if ((rc = kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor)) != 0) return DSUP_TRACE(rc);
  int32_t classes = 0;
  double *class_weights = nullptr;
  if (!interval) {
    auto *ct = static_cast<KelClassTarget *>(descriptor);
    if ((rc = kel476(ct, &classes, nullptr, &class_weights)) < 0) return DSUP_TRACE(rc);
    if (classes < 1 || class_weights == nullptr) return DSUP_RAISE(388);
    // read_rows adds to this array, so weights left from an earlier pass would otherwise be
    // counted again.
    for (int32_t j = 0; j < classes; ++j) class_weights[j] = 0;
  }
  if ((rc = KEL_GOOD_VALID_BEGIN(ctx, classes, 0)) != 0) return rc;
  double *decision_values = nullptr;
  if (interval) {
    rc = kel365(static_cast<KelIntervalTarget *>(descriptor), nullptr, nullptr, nullptr, &decision_values);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  int32_t nodes = 0, branches = 0;
  if ((rc = extent(ctx, g, &nodes, &branches)) != 0) return rc;
  if (nodes < 1 || branches < 1) return DSUP_RAISE(388);
  // Every child of every node on the way may be waiting at once: the tree's node count bounds it.
  Buffers b;
  // The sizes are computed in 64 bits so that a large node count cannot overflow the
  // multiplication.
  const int64_t stack_bytes = 4 * static_cast<int64_t>(nodes), fraction_bytes = 8 * static_cast<int64_t>(nodes);
  const int64_t branch_bytes = 8 * static_cast<int64_t>(branches);
  if ((b.nodes = static_cast<int32_t *>(dsup_alloc(stack_bytes))) == nullptr) return DSUP_NOMEM(stack_bytes);
  if ((b.fractions = static_cast<double *>(dsup_alloc(fraction_bytes))) == nullptr) return DSUP_NOMEM(fraction_bytes);
  if ((b.branch = static_cast<double *>(dsup_alloc(branch_bytes))) == nullptr) return DSUP_NOMEM(branch_bytes);
  // The reader of the validation table: mapped here and released at the end.
  if ((rc = kel894(ctx, 5, 0, ctx->validation_table, &ctx->validation_get_list, &ctx->validation_values)) != 0)
    return rc < 0 ? DSUP_TRACE(rc) : rc;
  Sums t;
  rc = read_rows(ctx, g, descriptor, classes, decision_values, b, nodes, branches, class_weights, t);
  // The reader is released before the result is tested, so a failed read releases it too, and the
  // cleared pointers keep later code from using it.
  kel755(ctx->validation_values);
  ctx->validation_values = nullptr;
  ctx->validation_get_list = nullptr;
  if (rc != 0) return rc;
  // Returning before KEL_GOOD_VALID_END leaves VALID_STATS and the model's validation totals as
  // they were.
  if (t.rows == 0) return 1;
  if ((rc = KEL_GOOD_VALID_END(ctx)) != 0) return rc;
  g->valid_rows = static_cast<double>(t.rows);
  g->valid_weight = t.weight;
  if (interval) {
    // Targets 100, 102 and 104 with frequency 1 give shifted 6 and squares 20, so m is 2, the
    // numerator is 20 - 3 x 4 = 8, the mean is 102 and the variance 8/3.
    const double m = t.shifted / t.weight;
    double numerator = t.squares - t.weight * m * m;
    // Rounding can leave a slightly negative numerator when all targets are nearly equal; it is
    // taken as 0 so the variance is never negative.
    if (numerator < 1e-37) numerator = 0;
    g->valid_target_mean = t.first + m;
    g->valid_target_variance = numerator / t.weight;
    // This is the spread about the training mean, so it exceeds the variance by the squared
    // distance between the two means.
    g->valid_target_mse = t.about_training / t.weight;
  } else {
    rc = KelClatHaveSetValidProp(static_cast<KelClassTarget *>(descriptor));
    if (rc < 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// Copies each node's validation weight, count and total into its general statistics before calling
// the goodness, which reads them there. The split residuals come last, once every node of every
// tree has been done.
int kel278(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  void *descriptor = nullptr;
  const bool interval = (ctx->model_flags & INTERVAL_TARGET) != 0;
  rc = each_tree(ctx, g, every_plant(g), [&](int32_t) {
    int e = kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor);
    if (e != 0) return DSUP_TRACE(e);
    return each_node(ctx->tree, [&](KelNode *node, KelNgen *x) {
      if (x->ngen_flags & KEL_NGEN_GHOST) return 0;
      void *stats = nullptr;
      int r = target_stats(node, &stats);
      if (r != 0) return r;
      if (interval) {
        auto *s = static_cast<KelIntervalNodeStats *>(stats);
        r = kel333(s, nullptr, nullptr, nullptr, &x->valid_weight, &x->valid_total);
        // For an interval target the count is the weighted count, so a row of frequency 3 counts
        // as 3.
        x->valid_count = x->valid_weight;
        if (r == 0) r = kel270(ctx, node, s, 1, 1);
        return r == 0 ? 0 : DSUP_TRACE(r);
      }
      auto *ct = static_cast<KelClassTarget *>(descriptor);
      auto *s = static_cast<KelClassNodeStats *>(stats);
      double weight = 0, *v = nullptr, *vf = nullptr;
      int32_t k = 0;
      uint32_t mode = 0;
      r = kel483(s, nullptr, nullptr, nullptr, &x->valid_count, &weight);
      if (r == 0) r = kel506(ct, &k, nullptr, nullptr, nullptr, &vf, &mode);
      if (r < 0) return DSUP_TRACE(r);
      // A null vf means a factor of 1 for each class. The factors apply only with equal or
      // explicit priors in a model of a single tree: class weights 30 and 10 with factors 0.5 and
      // 2 total 35 instead of 40.
      if (!(mode & (KEL_CLAT_MODE_EQUAL | KEL_CLAT_MODE_EXPLICIT)) || every_plant(g)) vf = nullptr;
      x->valid_weight = weight;
      double total = 0;
      // A node that no validation row reached keeps a total of 0, and its goodness is still
      // computed below.
      if (!wzmis(weight) && weight > 0) {
        if ((r = kel499(s, &v, nullptr)) < 0) return DSUP_TRACE(r);
        for (int32_t j = 0; j < k && v != nullptr; ++j) total += v[j] * (vf != nullptr ? vf[j] : 1.0);
      }
      x->valid_total = total;
      r = kel271(ctx, ct, node, s, 1, 1);
      return r == 0 ? 0 : DSUP_TRACE(r);
    });
  });
  if (rc != 0) return rc;
  return DSUP_TRACE(KelGoodRss(ctx, 2));
}
