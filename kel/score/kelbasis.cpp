// Trees as basis functions: the basis output and the coefficients read back (see kelbasis.h).
//
// Basis 0 is the intercept: a boosted model writes its initial value there (the start of every
// observation's F), the other kinds the constant 1 of the intercept's column.  Basis b of 1 or
// more is tree b (forests, bagging), iteration b (boosting: the shrunken contribution of its tree
// of the row's class) or leaf group b (option trees).  The class number K of the class rows counts
// from 0 in the output and is read back the same way.
#define DSUP_MODULE "kelbasis"
#include "kel/score/kelbasis.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/assess/kelevalo.h"
#include "kel/boost/kelgbm.h"
#include "kel/data/keldrow.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelrmix.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvbuf.h"

namespace {

constexpr int32_t kTargetRole = 13;        // the model's own target
constexpr int32_t kClassTargetRole = 6;    // a boosted model's class target
constexpr uint32_t kCoefficientsIn = 0x2;  // KelTgen::flag_word1: trees weighted by coefficients read in
// Forests and bagging: KelTgen::flag_word4 (flag_word1's 0x2 is the Kass adjustment of their searches),
// the bit the forest scorer reads; their per-class weights sit in the overview's second array (the
// first holds the tree's bag-node array).
constexpr uint32_t kForestCoefficientsIn = 0x2;
// Option trees: KelTgen::flag_word4's leaf-group output bit, with which the scoring pass sums the
// leaf groups by their coefficients (flag_word1's 0x2 is the Kass adjustment here too).
constexpr uint32_t kLeafGroupOutput = 0x2;
// With this run flag the set-up does not ask for the class count: classes stays 0, and each
// observation gives one row with the target as it is.
constexpr uint32_t kGenericRun = 0x2000000;

// Adds a traceback entry for the codes 1 to 3 only; zero, negative and larger codes pass through
// unchanged.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Turns a status of the data set calls into a return code: a negative one fails, a positive one is
// logged and the work goes on.
int host(int status) {
  if (status < 0) return DSUP_HOSTFAIL(status);
  if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  return 0;
}

// Gives *slot a zeroed array of n elements. The old block is freed first, so *slot must be null or
// come from dsup_alloc; after a failed allocation it is null.
template <typename T>
int take(T **slot, int64_t n) {
  if (n < 1) return DSUP_RAISE(388);
  const int64_t bytes = n * static_cast<int64_t>(sizeof(T));
  dsup_free(*slot);
  *slot = static_cast<T *>(dsup_alloc(bytes));
  if (*slot == nullptr) return DSUP_NOMEM(bytes);
  std::memset(*slot, 0, static_cast<size_t>(bytes));
  return 0;
}

bool forest_like(int32_t kind) { return kind == KEL_KIND_BAGGING || kind == KEL_KIND_FOREST; }

// Both ends count: bases 0 to 100 are 101 columns, the intercept among them.
int32_t bases(const KelBasisOutput *b) { return b->last_basis - b->first_basis + 1; }

// The class-target descriptor of the model (a boosted model keeps it apart from its working target).
int class_target(KelContext *ctx, int32_t kind, KelClassTarget **out) {
  *out = nullptr;
  void *d = nullptr;
  // Only a negative code is a failure here. A positive one means there is no descriptor, and the
  // caller gets null without an error.
  const int rc = kel183(ctx->tree, kind == KEL_KIND_BOOST ? KEL_SLOT_REAL_TARGET : KEL_SLOT_TARGET, &d);
  if (rc < 0) return DSUP_TRACE(rc);
  *out = rc == 0 ? static_cast<KelClassTarget *>(d) : nullptr;
  return 0;
}

// The largest leaf count over the plants (at least 1).
int largest_leaves(KelContext *ctx, const KelTgen *g, int32_t *out) {
  *out = 0;
  // kel55c and kel55d form a pair around the loop in which kel559 switches ctx->tree from plant to
  // plant.
  int rc = kel55c(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t p = 0; p < g->plant_count && rc == 0; ++p) {
    KelTrov *ov = nullptr;
    if ((rc = kel559(ctx, p)) == 0 && (rc = kel198(ctx->tree, &ov)) == 0) *out = std::max(*out, ov->leaf_count);
  }
  // Runs after a failed loop as well, so that the kel55c above is always matched. An error of the
  // loop is reported before one from kel55d.
  const int popped = kel55d(ctx);
  if (rc != 0) return traced(rc);
  if (popped != 0) return traced(popped);
  if (*out < 1) return DSUP_RAISE(388);
  return 0;
}

// A role no variable has is not an error: the position is then -1, and the caller decides whether
// that is acceptable.
int position_of(KelVariableSet *set, int32_t role, int32_t *out) {
  *out = -1;
  const int rc = kel653(set, role, out);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) *out = -1;
  return 0;
}

}  // namespace

// Frees the four arrays that take() made and clears the pointers, so a second call finds nothing
// left. The boost and put_list members are not touched.
void kel_basis_free(KelBasisOutput *b) {
  dsup_free(b->basis_values);
  dsup_free(b->leaf_ids);
  dsup_free(b->leaf_weights);
  dsup_free(b->class_basis);
  b->basis_values = nullptr;
  b->leaf_ids = nullptr;
  b->leaf_weights = nullptr;
  b->class_basis = nullptr;
}

// Prepares the state for both directions. With output 0, used for reading coefficients, it stops
// once the kinds, classes and basis range are known, before any array is taken. With output 1 it
// also finds the target and allocates the work arrays, which the caller releases with
// kel_basis_free even after a failure.
int kel_basis_init_struct(KelContext *ctx, KelBasisOutput *b, KelTgen *g, int output) {
  // The zeroing also sets first_basis to 0 and every array pointer to null, which take and
  // kel_basis_free depend on.
  std::memset(b, 0, sizeof *b);
  b->model_kind = g->model_kind;
  b->identifier = -1;
  b->target = -1;
  const bool generic = (ctx->run_flags & kGenericRun) != 0;
  int rc = 0;
  if (b->model_kind == KEL_KIND_BOOST) {
    if ((rc = KelGbmAlloc(ctx, &b->boost)) != 0) return traced(rc);
    if (!generic) {
      int32_t classes = 0;
      if ((rc = KelGbmGetInfo(b->boost, &classes, nullptr, nullptr)) != 0) return traced(rc);
      b->classes = classes > 0 ? classes : 0;
    }
    // At least 1, so the division below cannot be by zero. With 30 plants and 3 trees per
    // iteration the last basis is 10.
    const int32_t K = std::max<int32_t>(g->trees_per_iteration, 1);
    b->last_basis = g->plant_count / K;
  } else if (forest_like(b->model_kind) || b->model_kind == KEL_KIND_OPTION_TREE) {
    if (!generic) {
      int32_t classes = 0;
      rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &classes, nullptr, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
      b->classes = classes > 0 ? classes : 0;
    }
    b->last_basis = b->model_kind == KEL_KIND_OPTION_TREE ? g->leaf_group_count_a : g->plant_count;
  } else {
    return DSUP_RAISE(316);
  }
  // Only three or more classes give one row per class. A target with two classes keeps classes = 2
  // but gets a single row, which describes the event.
  b->class_rows = b->classes >= 3 ? b->classes : 0;
  if (!output) return 0;
  KelVariableSet *set = ctx->variable_set;
  if ((rc = position_of(set, kTargetRole, &b->target)) != 0) return rc;
  // A boosted model may lack the first role, so its class target is tried before the call fails.
  if (b->target < 1 && b->model_kind == KEL_KIND_BOOST && (rc = position_of(set, kClassTargetRole, &b->target)) != 0)
    return rc;
  if (b->target < 1) return DSUP_RAISE(388);
  if (b->classes > 0) {
    KelClassTarget *ct = nullptr;
    if ((rc = class_target(ctx, b->model_kind, &ct)) != 0) return rc;
    if (ct != nullptr && (rc = kel503(ct, &b->event)) != 0) return traced(rc);
    // An event outside the class range falls back to class 0, because it is later used as a class
    // number for the posteriors and the target value.
    if (b->event < 0 || b->event >= b->classes) b->event = 0;
  }
  if ((rc = take(&b->basis_values, bases(b) + 1)) != 0) return rc;
  // A boosted model skips these calls, as its values come from KelGbmComputeFByIteration.
  if (b->model_kind != KEL_KIND_BOOST) {
    if ((rc = kel746(ctx)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel875(ctx, 0, nullptr, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0)) != 0) return DSUP_TRACE(rc);
  }
  // Matched by KelRmixOutDestruct at the end of KelBasisOut.
  if (b->model_kind == KEL_KIND_OPTION_TREE && (rc = KelRmixOutAlloc(ctx, b->classes)) != 0) return traced(rc);
  if (forest_like(b->model_kind)) {
    // The leaf buffers are sized for the largest tree, so one pair serves every tree in turn.
    if ((rc = largest_leaves(ctx, g, &b->leaf_capacity)) != 0) return rc;
    if ((rc = take(&b->leaf_ids, b->leaf_capacity)) != 0) return rc;
    if ((rc = take(&b->leaf_weights, b->leaf_capacity)) != 0) return rc;
    // Holds every class's value for every tree of one observation, so the trees are scored once
    // and not once per class row.
    if (b->class_rows > 0 && (rc = take(&b->class_basis, static_cast<int64_t>(b->classes) * bases(b))) != 0)
      return rc;
  }
  return 0;
}

// Ties each output column to the address of a field or array element in b. Writing a row takes the
// values found there at that moment, so b and basis_values must stay where they are until the last
// row. The columns are K (with class rows only), the target, then the bases.
int kel_basis_out_xvputd(KelContext *ctx, KelBasisOutput *b) {
  int rc = 0;
  char name[33] = {0}, label[257] = {0};
  int32_t name_length = 0, label_length = 0;
  if ((rc = kel663(ctx->variable_set, b->target, 32, &name_length, name, 256, &label_length, label)) != 0)
    return DSUP_TRACE(rc);
  if (b->class_rows > 0 &&
      (rc = kel_eval_put_column(b->put_list, "K", VEK_TYPE_NUMERIC, 8, nullptr, &b->class_number)) != 0)
    return rc;
  if ((rc = kel_eval_declare(b->put_list, name, name_length, VEK_TYPE_NUMERIC, 8, label, label_length, nullptr,
                             &b->target_value)) != 0)
    return rc;
  for (int32_t i = b->first_basis; i <= b->last_basis; ++i) {
    char basis[33], basis_label[33];
    std::snprintf(basis, sizeof basis, "_BASIS%d", i);
    std::snprintf(basis_label, sizeof basis_label, "BASIS %d", i);
    // Basis numbers and array positions differ by first_basis, so the subtraction keeps the column
    // and its value together.
    if ((rc = kel_eval_put_column(b->put_list, basis, VEK_TYPE_NUMERIC, 8, basis_label,
                                  &b->basis_values[i - b->first_basis])) != 0)
      return rc;
  }
  return 0;
}

// Fills the columns of all trees for one class row. Row 0 scores the trees and stores the values
// of every class; later rows only copy. The rows of an observation must therefore be asked for in
// order, starting at 0.
int kel_basis_out_obs_bag(KelContext *ctx, KelBasisOutput *b, const double *values, int32_t class_row) {
  double *out = b->basis_values + 1;  // basis 0 is the intercept's column
  const int32_t trees = b->last_basis;
  if (class_row > 0) {
    // Values lie class by class with one element per tree: with 100 trees, row 2 is copied from
    // element 200 on.
    std::memcpy(out, b->class_basis + static_cast<int64_t>(class_row) * trees, sizeof(double) * static_cast<size_t>(trees));
    return 0;
  }
  int rc = kel55c(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *s = static_cast<KelScoreContext *>(ctx->score_context);
  for (int32_t t = 0; t < trees && rc == 0; ++t) {
    int32_t n = 0;
    // Zeroed before the tree is scored, so a tree that reaches no leaf leaves 0 and not the value
    // of the previous observation.
    out[t] = 0;
    if (b->class_rows > 0)
      for (int32_t c = 0; c < b->classes; ++c) b->class_basis[static_cast<int64_t>(c) * trees + t] = 0;
    if ((rc = kel559(ctx, t)) != 0) break;
    // Fills the leaf buffers with the leaves reached and their weights, and n with their number;
    // kel863 then works from the same buffers.
    if ((rc = kel878(ctx, values, 0, nullptr, b->leaf_capacity, b->leaf_ids, b->leaf_weights, &n)) != 0) break;
    if (n < 1) continue;  // no leaf reached: the tree adds nothing
    if ((rc = kel863(ctx, values, n, b->leaf_ids, b->leaf_weights)) != 0) break;
    if (b->class_rows > 0) {
      // Classes count from 0 here but from 1 in kel873, hence c + 1.
      for (int32_t c = 0; c < b->classes && rc == 0; ++c)
        rc = kel873(s, KEL_SK_POSTERIORS, c + 1, &b->class_basis[static_cast<int64_t>(c) * trees + t]);
      // This branch runs only for class row 0, so the tree's column takes the value of class 0.
      out[t] = b->class_basis[t];
    } else if (b->classes > 0) {
      // With one row per observation the basis is the posterior of the event class alone.
      rc = kel873(s, KEL_SK_POSTERIORS, b->event + 1, &out[t]);
    } else {
      rc = kel873(s, KEL_SK_PREDICTED, 1, &out[t]);
    }
  }
  // The loop leaves by break on failure, so this call is reached in every case once kel55c has
  // succeeded.
  const int popped = kel55d(ctx);
  if (rc != 0) return traced(rc);
  return popped != 0 ? traced(popped) : 0;
}

// Writes the rows of one observation: one per class with class rows, otherwise a single one. Each
// pass refreshes the fields tied to the columns and then puts the row.
int kel_basis_out_obs(KelContext *ctx, KelBasisOutput *b, const double *values) {
  // The target position counts from 1.
  const double y = values[b->target - 1];
  const int32_t rows = b->class_rows > 0 ? b->class_rows : 1;
  int rc = 0;
  for (int32_t k = 0; k < rows; ++k) {
    b->class_number = k;
    // A missing target stays missing in every row, and a target without classes is written as it
    // is. Otherwise it becomes an indicator: with three classes and y = 2, the rows K = 0, 1, 2
    // hold 0, 0, 1.
    if (wzmis(y) || b->classes == 0) b->target_value = y;
    else if (b->class_rows > 0) b->target_value = static_cast<int32_t>(y) == k ? 1.0 : 0.0;
    else b->target_value = static_cast<int32_t>(y) == b->event ? 1.0 : 0.0;
    const int32_t n = bases(b);
    std::fill(b->basis_values, b->basis_values + n, 0.0);
    if (b->model_kind == KEL_KIND_BOOST) {
      // Gets the whole array, basis 0 included, because the intercept of a boosted model is its
      // initial value and not the constant 1.
      rc = KelGbmComputeFByIteration(ctx, b->boost, values, k, n, b->basis_values);
    } else if (b->model_kind == KEL_KIND_OPTION_TREE) {
      b->basis_values[0] = 1.0;
      // Starts at element 1, behind the intercept. The class is that of the row, or the event when
      // there is only one row.
      rc = KelRmixOutObs(ctx, values, b->classes, b->class_rows > 0 ? k : b->event, nullptr, b->basis_values + 1,
                         nullptr);
    } else {
      b->basis_values[0] = 1.0;
      rc = kel_basis_out_obs_bag(ctx, b, values, k);
    }
    if (rc != 0) return traced(rc);
    if ((rc = kel_eval_put_row(b->output, b->put_list)) != 0) return rc;
  }
  return 0;
}

// Runs the whole output: set up the state, declare the columns, then score the input rows and
// write them. After the set-up each step runs only if the one before succeeded, while the clean-up
// at the end runs in any case.
int KelBasisOut(KelContext *ctx, VekDataSet *input, VekGetList *variable_map, VekDataSet *output,
                KelValueBuffer *buffer) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelBasisOutput b;
  if ((rc = kel_basis_init_struct(ctx, &b, g, 1)) != 0) {
    kel_basis_free(&b);
    return rc;
  }
  b.output = output;
  // Must equal the number of columns that kel_basis_out_xvputd declares: K if there are class
  // rows, the target, and one per basis.
  const int32_t variables = (b.class_rows > 0 ? 1 : 0) + 1 + bases(&b);
  rc = host(xvputi(output, variables, 0, &b.put_list));
  if (rc == 0) rc = kel_basis_out_xvputd(ctx, &b);
  if (rc == 0) rc = host(xvpute(b.put_list));
  if (rc == 0 && buffer != nullptr && (rc = kel636(ctx, buffer, 7, 0)) != 0) rc = DSUP_TRACE(rc);
  VekReadRequest read;
  std::memset(&read, 0, sizeof read);
  // The row callback receives one pointer, so the context and the output state travel together.
  // Both outlive the call because they are locals of this function.
  struct Rows {
    KelContext *ctx;
    KelBasisOutput *b;
  } rows{ctx, &b};
  if (rc == 0)
    rc = kel_score_rows(ctx, &read, input, variable_map, buffer, &rows, [](void *arg, const double *v) {
      auto *r = static_cast<Rows *>(arg);
      return kel_basis_out_obs(r->ctx, r->b, v);
    });
  if (b.model_kind == KEL_KIND_OPTION_TREE) {
    const int freed = KelRmixOutDestruct(ctx);
    // A clean-up error is reported only if nothing failed earlier, so the first cause is not
    // hidden.
    if (rc == 0) rc = traced(freed);
  }
  kel_basis_free(&b);
  return rc;
}

namespace {

// The per-class weights of a tree's overview (classes doubles, zero at first).
int class_weights(KelTrov *ov, int32_t classes, double **out) {
  // Allocated at first use and kept on the tree's overview. Weights already there are returned as
  // they are, which is why clear_intercepts zeroes them itself.
  if (ov->overview_array_b == nullptr) {
    double *w = nullptr;
    int rc = take(&w, classes);
    if (rc != 0) return rc;
    ov->overview_array_b = w;
  }
  *out = static_cast<double *>(ov->overview_array_b);
  return 0;
}

// Clears the intercepts (and gives every tree of a forest with class rows its class weights).
int clear_intercepts(KelContext *ctx, KelTgen *g, const KelBasisOutput &b) {
  // Has to run before the first store: it resets what the table may leave out and allocates
  // class_initial_values, which store writes without checking.
  int rc = 0;
  if (b.model_kind == KEL_KIND_BOOST) {
    // An intercept the table does not give is 0: set, so that F still sums the trees.
    if ((rc = KelGbmClearInitialF(b.boost)) != 0) return traced(rc);
    for (int32_t k = 0; k < (b.class_rows > 0 ? b.classes : 1) && rc == 0; ++k)
      rc = KelGbmSetInitialFGivenY(b.boost, 0.0, k);
    return traced(rc);
  }
  g->initial_value = 0;
  if (b.class_rows > 0) {
    if (g->class_initial_values == nullptr && (rc = take(&g->class_initial_values, b.classes)) != 0) return rc;
    std::fill(g->class_initial_values, g->class_initial_values + b.classes, 0.0);
  }
  if (!forest_like(b.model_kind) || b.class_rows == 0) return 0;
  if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
  for (int32_t p = 0; p < g->plant_count && rc == 0; ++p) {
    KelTrov *ov = nullptr;
    double *w = nullptr;
    if ((rc = kel559(ctx, p)) == 0 && (rc = kel198(ctx->tree, &ov)) == 0) rc = class_weights(ov, b.classes, &w);
    // A pair of tree and class that the table does not list thus keeps the weight 0.
    if (rc == 0) std::fill(w, w + b.classes, 0.0);
  }
  const int popped = kel55d(ctx);
  if (rc != 0) return traced(rc);
  return popped != 0 ? traced(popped) : 0;
}

// One coefficient: basis b of class k (k 0 without class rows).
int store(KelContext *ctx, KelTgen *g, const KelBasisOutput &b, int32_t basis, int32_t k, double coefficient) {
  // Basis 0 is an intercept. Any other number leads to a leaf group's coefficient, a tree's class
  // weight or its plant_factor, depending on the model kind and on class rows.
  int rc = 0;
  if (basis == 0) {
    if (b.model_kind == KEL_KIND_BOOST) return traced(KelGbmSetInitialFGivenY(b.boost, coefficient, k));
    if (b.class_rows > 0) g->class_initial_values[k] = coefficient;
    else g->initial_value = coefficient;
    return 0;
  }
  if (b.model_kind == KEL_KIND_OPTION_TREE) {
    auto *coef = static_cast<double *>(g->leaf_group_ptr_a[0]);
    if (coef == nullptr) return DSUP_RAISE(388);
    // Here the classes of one leaf group lie together: with three classes, basis 2 and k = 1 go to
    // element 4.
    coef[b.class_rows > 0 ? static_cast<int64_t>(basis - 1) * b.classes + k : basis - 1] = coefficient;
    return 0;
  }
  // The trees of an iteration follow each other in class order: with three classes, iteration 2
  // and class 1 are plant 4. In the other cases plant and basis differ only by 1.
  const int32_t plant = b.model_kind == KEL_KIND_BOOST && b.class_rows > 0 ? k + b.classes * (basis - 1) : basis - 1;
  if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
  KelTrov *ov = nullptr;
  if ((rc = kel559(ctx, plant)) == 0 && (rc = kel198(ctx->tree, &ov)) == 0) {
    if (forest_like(b.model_kind) && b.class_rows > 0) {
      double *w = nullptr;
      if ((rc = class_weights(ov, b.classes, &w)) == 0) w[k] = coefficient;
    } else {
      ov->plant_factor = coefficient;
    }
  }
  const int popped = kel55d(ctx);
  if (rc != 0) return traced(rc);
  return popped != 0 ? traced(popped) : 0;
}

// A column of the coefficient table: its number, 0 when it is absent.
int find(VekDataSet *table, const char *name, int *varnum) {
  *varnum = 0;
  const int status = xvfind(table, name, static_cast<int>(std::strlen(name)), varnum);
  // Tested before host, so an absent column becomes the answer 0 and the caller decides whether it
  // was required.
  if (status == VEK_DS_VAR_NOT_FOUND) {
    *varnum = 0;
    return 0;
  }
  return host(status);
}

}  // namespace

// Reads a table of coefficients into the model. COEFFICIENT is required, K only with class rows,
// and BASIS is optional. The set-up is called with output 0, so there are no work arrays to free
// on the way out.
int KelBasisInCoeff(KelContext *ctx, VekDataSet *table) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelBasisOutput b;
  if ((rc = kel_basis_init_struct(ctx, &b, g, 0)) != 0) return rc;
  int coefficient_at = 0, basis_at = 0, class_at = 0;
  if ((rc = find(table, "COEFFICIENT", &coefficient_at)) != 0) return rc;
  if (coefficient_at == 0) return dsup_named(DSUP_RAISE(166), "the COEFFICIENT variable of INCOEFF=");
  if ((rc = find(table, "BASIS", &basis_at)) != 0) return rc;
  if (b.class_rows > 0) {
    if ((rc = find(table, "K", &class_at)) != 0) return rc;
    if (class_at == 0) return dsup_named(DSUP_RAISE(166), "the K variable of INCOEFF=");
  }
  double coefficient = 0, basis = 0, k = 0;
  VekGetList *list = nullptr;
  // Announces exactly as many columns as the xvgetd calls below ask for.
  const int count = 1 + (basis_at > 0 ? 1 : 0) + (class_at > 0 ? 1 : 0);
  if ((rc = host(xvgeti(table, count, &list))) != 0) return rc;
  // Ties the column to the local variable, so each kel_drow_move in the loop refreshes coefficient
  // and, where present, basis and k.
  rc = host(xvgetd(list, coefficient_at, 0, &coefficient, 8, VEK_GET_NUMERIC));
  if (rc == 0 && basis_at > 0) rc = host(xvgetd(list, basis_at, 0, &basis, 8, VEK_GET_NUMERIC));
  if (rc == 0 && class_at > 0) rc = host(xvgetd(list, class_at, 0, &k, 8, VEK_GET_NUMERIC));
  if (rc == 0) rc = host(xvgete(list));
  if (rc == 0) rc = clear_intercepts(ctx, g, b);
  VekReadRequest read;
  if (rc == 0) rc = kel_drow_point(&read, table);
  for (int64_t row = 0; rc == 0; ++row) {
    const int more = kel_drow_next(&read);
    // 1 marks the end of the table and leaves rc at 0; any other nonzero code is an error.
    if (more == 1) break;
    if (more != 0) {
      rc = DSUP_TRACE(more);
      break;
    }
    if ((rc = kel_drow_move(list)) != 0) {
      rc = DSUP_TRACE(rc);
      break;
    }
    // Without a BASIS column the row order counts: the first row is the intercept, the second
    // basis 1, and so on.
    if (basis_at == 0) basis = static_cast<double>(row);
    // Without a K column k keeps its initial 0, so the test does not fail on it.
    if (wzmis(coefficient) || wzmis(basis) || wzmis(k)) {
      rc = dsup_named(DSUP_RAISE(166), "a missing value in row %lld of INCOEFF=", static_cast<long long>(row + 1));
      break;
    }
    // The range is tested before the cast because converting a double that does not fit an int32_t
    // is undefined. The comparison after it refuses fractions: 2.5 is not equal to 2.
    if (!(basis >= b.first_basis && basis <= b.last_basis) || basis != static_cast<int32_t>(basis)) {
      rc = dsup_named(DSUP_RAISE(166), "BASIS=%g of INCOEFF= outside 0 to %d", basis, b.last_basis);
      break;
    }
    // The same order of tests as for the basis. Without class rows k is ignored and class 0 is
    // stored.
    if (b.class_rows > 0 && (!(k >= 0 && k < b.classes) || k != static_cast<int32_t>(k))) {
      rc = dsup_named(DSUP_RAISE(166), "K=%g of INCOEFF= outside 0 to %d", k, b.classes - 1);
      break;
    }
    // Stored by plain assignment, so if a basis and class occur twice, the later row counts.
    rc = store(ctx, g, b, static_cast<int32_t>(basis), b.class_rows > 0 ? static_cast<int32_t>(k) : 0, coefficient);
  }
  // The flag that announces the coefficients is set only after every row has been stored; which
  // word and bit it is depends on the model kind.
  if (rc == 0) {
    if (forest_like(b.model_kind)) g->flag_word4 |= kForestCoefficientsIn;
    else if (b.model_kind == KEL_KIND_OPTION_TREE) g->flag_word4 |= kLeafGroupOutput;
    else g->flag_word1 |= kCoefficientsIn;
  }
  return rc;
}
