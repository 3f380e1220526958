// The sequence columns of a model: which rows and columns its subtree sequence gives (one row per
// subtree of a single tree, or the pooled and thinned values of the trees of a forest), and the
// same columns handed to a caller as an array.
#define DSUP_MODULE "keleval"
#include <cstring>

#include "kel/assess/keleval.h"
#include "kel/assess/kelevals.h"
#include "kel/assess/kelseq.h"
#include "kel/assess/kelwork.h"
#include "kel/boost/kelgbm.h"
#include "kel/data/kelsort.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"

namespace {

constexpr uint32_t F3_LOSSES = 0x200000;  // flag word 3: decisions are losses
// Stands in tree_count until the branch for the model's kind has set it; being negative, it lets
// no loop over the trees run.
constexpr int32_t TREES_UNKNOWN = INT32_MIN;

// The same test stands in kelevalq.cpp and the two must agree: this one decides the column count,
// the other which arrays are taken again for each listed plant.
bool top_proportion(int32_t measure) { return measure == 1 || measure == 3; }

int plant_sequence(KelContext *ctx, KelSubtreeSequence **seq) {
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_SEQUENCE, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  // A positive answer means that the tree holds no sequence, which becomes -316.
  if (rc > 0) return DSUP_RAISE(316);
  *seq = static_cast<KelSubtreeSequence *>(cap);
  return 0;
}

// The sequence columns of a single tree (the current plant).
int single_tree(KelContext *ctx, KelSequenceTableRow *r) {
  int rc = plant_sequence(ctx, &r->seq);
  if (rc != 0) return rc;
  int32_t count = 0, valid = 0, option_a = 0;
  if ((rc = kel587(r->seq, &count, &valid, &r->measure, &option_a, nullptr, nullptr, nullptr)) != 0)
    return DSUP_TRACE(rc);
  if (count <= 0) return DSUP_RAISE(316);
  // The row state receives pointers to the sequence's own arrays, not copies, so they can be used
  // only while the sequence exists.
  if ((rc = kel588(r->seq, nullptr, &r->leaves, &r->seq_values, &r->assess_values, &r->valid_seq_values,
                   &r->valid_assess_values, nullptr)) != 0)
    return DSUP_TRACE(rc);
  r->row_count = count;
  r->valid_present = valid != 0 ? 1 : 0;
  // The flag names the ranking values only; the training values stay in seq_values either way.
  r->valid_ranking = option_a;
  r->tree_count = 1;
  return 0;
}

// The rows of a boosted model: one per iteration of its iteration store.
int boosted(KelContext *ctx, KelSequenceTableRow *r) {
  void *store = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_BOOST_STORE, &store);
  if (rc < 0) return DSUP_TRACE(rc);
  // Unlike a kind without a sequence, a boosted model without its store is an error, and the
  // message tells the user why.
  if (rc > 0 || store == nullptr)
    return dsup_named(DSUP_RAISE(316), "the boosted model has no iteration sequence (it was saved without its "
                                       "iteration statistics)");
  auto *q = static_cast<KelBoostIterationStore *>(store);
  int32_t count = 0, valid = 0, measure = 10;
  // An array the store never filled (answer 1) is still handed out; the information says which.
  rc = kel383(q, nullptr, &count, &r->leaves, &r->seq_values, &r->assess_values, &r->valid_seq_values,
              &r->valid_assess_values);
  if (rc < 0) return DSUP_TRACE(rc);
  if ((rc = KelGbmqGetInfo(q, &count, &valid, nullptr, &measure)) < 0) return DSUP_TRACE(rc);
  r->row_count = count;
  r->valid_present = valid != 0 ? 1 : 0;
  r->measure = measure;
  r->tree_count = 1;
  return 0;
}

}  // namespace

// Walks the trees twice: first to count the values and see whether every tree has validation
// values, then to copy them into one block. The block is sorted and thinned in place, and the row
// state points into it.
int kel_eval_seq_xv_nvars_forest(KelContext *ctx, KelSequenceTableRow *r) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  r->tree_count = g->plant_count;
  if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
  int64_t total = 0;
  // One tree without validation values drops them for the whole forest, since the two halves of
  // the block must pair up entry by entry.
  bool every_valid = true;
  int32_t ranking = 0;
  for (int32_t p = 0; p < g->plant_count && rc == 0; ++p) {
    KelSubtreeSequence *seq = nullptr;
    int32_t count = 0, valid = 0, option_a = 0, measure = 10;
    if ((rc = kel559(ctx, p)) != 0 || (rc = plant_sequence(ctx, &seq)) != 0) break;
    if ((rc = kel587(seq, &count, &valid, &measure, &option_a, nullptr, nullptr, nullptr)) != 0) break;
    // The first tree's measure and ranking option are used for the whole forest.
    if (p == 0) {
      ranking = option_a;
      r->measure = measure;
    }
    if (valid == 0) every_valid = false;
    total += count;
  }
  // An empty pool must stop here, because the thinning below keeps the first value without a test.
  if (rc == 0 && total <= 0) rc = DSUP_RAISE(388);
  const bool valid = every_valid;
  // Both kinds of value share one block: two trees with 2 values each take 8 doubles, the sequence
  // values in 0 to 3 and the validation values in 4 to 7.
  if (rc == 0) rc = KEL_WORK_TAKE(r->pooled, total * (valid ? 2 : 1));
  double *keys = r->pooled.at, *vkeys = valid && rc == 0 ? r->pooled.at + total : nullptr;
  int64_t at = 0;
  for (int32_t p = 0; p < g->plant_count && rc == 0; ++p) {
    KelSubtreeSequence *seq = nullptr;
    int32_t count = 0;
    double *values = nullptr, *vvalues = nullptr;
    if ((rc = kel559(ctx, p)) != 0 || (rc = plant_sequence(ctx, &seq)) != 0) break;
    if ((rc = kel587(seq, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0 ||
        (rc = kel588(seq, nullptr, nullptr, &values, nullptr, &vvalues, nullptr, nullptr)) != 0)
      break;
    std::memcpy(keys + at, values, static_cast<size_t>(count) * sizeof(double));
    if (vkeys != nullptr) std::memcpy(vkeys + at, vvalues, static_cast<size_t>(count) * sizeof(double));
    at += count;
  }
  const bool decision = r->measure == 2 || r->measure == 3;
  // The error is only recorded here, so that kel55d still runs before the function returns.
  if (rc == 0 && decision && !(g->flag_word1 & KEL_F1_DECISION_BITS)) rc = DSUP_RAISE(394);
  const int popped = kel55d(ctx);
  if (rc != 0) return KEL_PASS(rc);
  if (popped != 0) return KEL_PASS(popped);
  r->valid_present = valid ? 1 : 0;
  r->valid_ranking = valid ? ranking : 0;
  // Every measure but a decision measure with profits is negated before the ascending sort; the
  // thinning compares the negated keys.
  const bool negate = !(decision && !(g->flag_word3 & F3_LOSSES));
  // Negating makes the ascending sort run from the largest value down: 1, 4, 3.99, 2 becomes -4,
  // -3.99, -2, -1 and is turned back to 4, 3.99, 2, 1 after the thinning.
  if (negate)
    for (int64_t i = 0; i < total; ++i) {
      keys[i] = -keys[i];
      if (vkeys != nullptr) vkeys[i] = -vkeys[i];
    }
  // The ranking values are the sort key and the other array moves along with them, so that index i
  // stays one pair. Without validation values the other array is null.
  double *key = r->valid_ranking ? vkeys : keys, *other = r->valid_ranking ? keys : vkeys;
  if ((rc = kel801(static_cast<int32_t>(total), key, other, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  int64_t kept = 1;
  for (int64_t i = 1; i < total; ++i) {
    // Each key is compared with the last one kept, not with its neighbour. After -4, the key
    // -3.998 gives -4.002 and is dropped, while -3.995 gives -3.999 and stays, though it is close
    // to the dropped one. Positive profit keys 3.999 and 4 both stay, as 4.004 is not below 3.999.
    if (key[i] * 1.001 < key[kept - 1]) continue;
    key[kept] = key[i];
    if (other != nullptr) other[kept] = other[i];
    ++kept;
  }
  // Only the kept entries get their sign back; what lies behind them in the block is left over
  // from the sort and must not be read.
  if (negate)
    for (int64_t i = 0; i < kept; ++i) {
      keys[i] = -keys[i];
      if (vkeys != nullptr) vkeys[i] = -vkeys[i];
    }
  r->row_count = static_cast<int32_t>(kept);
  // These point into r->pooled, so they last only as long as the row state. They are the training
  // and validation values whichever of them was the sort key.
  r->seq_values = keys;
  r->valid_seq_values = vkeys;
  // A pooled value stands for one subtree in each tree, so it has no leaf count of its own;
  // pooled_rows adds the counts up row by row.
  r->leaves = nullptr;
  r->assess_values = r->valid_assess_values = nullptr;
  return 0;
}

// The caller sets the tree and cost flags beforehand; the leaves flag is added here. The table and
// the array functions all start from this state, so a change in the choice of arrays reaches each
// of them.
int kel_eval_seq_xv_nvars(KelContext *ctx, KelSequenceTableRow *r, int32_t *columns) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  r->model_kind = g->model_kind;
  r->tree_count = TREES_UNKNOWN;
  int32_t n = 0;
  const int32_t kind = g->model_kind;
  // The tree flag takes precedence over the kind, so a forest with listed trees is read through
  // its current plant and is not pooled.
  if ((r->column_flags & KEL_SEQROW_TREE) || kind == KEL_KIND_OPTION_TREE || kind == KEL_KIND_TREE) {
    if ((rc = single_tree(ctx, r)) != 0) return rc;
    n = 1 + ((r->column_flags & KEL_SEQROW_TREE) ? 1 : 0) + ((r->column_flags & KEL_SEQROW_COST) ? 1 : 0);
  } else if (kind == KEL_KIND_BAGGING || kind == KEL_KIND_FOREST) {
    if ((rc = kel_eval_seq_xv_nvars_forest(ctx, r)) != 0) return rc;
    r->column_flags |= KEL_SEQROW_LEAVES;
    n = 2;
  } else if (kind == KEL_KIND_BOOST) {
    if ((rc = boosted(ctx, r)) != 0) return rc;
    r->column_flags |= KEL_SEQROW_LEAVES;
    n = 2;
  } else {
    return 1;
  }
  const bool top = top_proportion(r->measure);
  // A validation assessment array survives only when both tests pass: the measure is 1 or 3 and
  // validation values exist.
  if (!top) r->assess_values = r->valid_assess_values = nullptr;
  if (!r->valid_present) r->valid_seq_values = r->valid_assess_values = nullptr;
  // For a single tree, validation values add _VASSESS_, and measure 1 or 3 also adds _SEQUENCE_
  // and _VSEQUENCE_. With measure 1, validation and no flags that is 1 + 3 = 4 columns.
  if (r->valid_present) n += top ? 3 : 1;
  else if (top) n += 1;
  // Missing values are set so that a column whose array is absent does not show a zero.
  r->row_seq = r->row_assess = r->row_valid_seq = r->row_valid_assess = dsup_missing();
  if (columns != nullptr) *columns = n;
  return 0;
}

int kel07d(KelContext *ctx, int32_t *rows, int32_t *columns) {
  KelSequenceTableRow r;
  // The table's column count is not asked for, because the array is laid out differently: a tree
  // with measure 1 and validation values has 4 table columns but 3 array columns. The fresh state
  // has no flags, so a forest is always pooled here.
  int rc = kel_eval_seq_xv_nvars(ctx, &r, nullptr);
  if (rc != 0) return rc;
  // The validation column is there whenever the sequence has validation values, as the copy
  // below expects; it holds the validation assessment values when those exist.
  if (rows != nullptr) *rows = r.row_count;
  if (columns != nullptr) *columns = (r.model_kind == KEL_KIND_BOOST ? 1 : 2) + (r.valid_seq_values != nullptr ? 1 : 0);
  return 0;
}

int kel07c(KelContext *ctx, int32_t rows, int32_t columns, int32_t interleave, double *target) {
  KelSequenceTableRow r;
  int rc = kel_eval_seq_xv_nvars(ctx, &r, nullptr);
  if (rc != 0) return rc;
  const bool boosted = r.model_kind == KEL_KIND_BOOST;
  const bool valid = r.valid_seq_values != nullptr;
  // The state is built anew on each call, so the counts must still fit the model as it is now.
  // Nothing is written to the target when they do not.
  if (rows != r.row_count || columns != (boosted ? 1 : 2) + (valid ? 1 : 0) || target == nullptr)
    return DSUP_RAISE(387);
  for (int32_t i = 0; i < rows; ++i) {
    double row[3];
    int32_t c = 0;
    // Pooled forest rows have no leaf count and get a missing value, which keeps the column in
    // place.
    if (!boosted) row[c++] = r.leaves != nullptr ? static_cast<double>(r.leaves[i]) : dsup_missing();
    row[c++] = r.assess_values != nullptr ? r.assess_values[i] : r.seq_values[i];
    if (valid) row[c++] = r.valid_assess_values != nullptr ? r.valid_assess_values[i] : r.valid_seq_values[i];
    for (int32_t k = 0; k < c; ++k) {
      // With 3 rows and 3 columns, column 2 of row 1 goes to entry 5 when interleaved and to entry
      // 7 otherwise. The index is computed in 64 bits, so a large array does not overflow it.
      if (interleave) target[static_cast<int64_t>(i) * columns + k] = row[k];
      else target[static_cast<int64_t>(k) * rows + i] = row[k];
    }
  }
  return 0;
}
