// The OUTSEQ table: the subtree sequence of a model with the fit statistics of every subtree, one
// row per subtree of a single tree, per pooled value of a forest's trees, or per boosting iteration.
#define DSUP_MODULE "keleval"
#include <cstring>

#include "dsup/vekds.h"
#include "kel/assess/keleval.h"
#include "kel/assess/kelevalo.h"
#include "kel/assess/kelevals.h"
#include "kel/assess/kelfit.h"
#include "kel/assess/kelseq.h"
#include "kel/frame/kelresult.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

constexpr uint32_t F4_PLANT_COLUMNS = 0x40000000;  // flag word 4: tree and cost-complexity columns

// Only measures 1 and 3 use the assessment arrays; for every other measure they are set to null
// and the sequence values fill the assessment columns.
bool top_proportion(int32_t measure) { return measure == 1 || measure == 3; }

// A numeric column of the sequence columns, labelled by catalogue message 600/number or by text.
int sequence_column(VekPutList *list, const char *name, int32_t number, const char *text, double *address) {
  char label[256];
  int32_t length = 0;
  if (number > 0) {
    // A negative status ends the call, a status above 1 is logged and the label is still used, and
    // 1 passes silently.
    const int status = wkread(600, number, label, sizeof label, &length);
    if (status < 0) return DSUP_HOSTFAIL(status);
    if (status > 1) xprrlog(0, static_cast<uint32_t>(status));
  } else {
    // With number 0 the text must be non-null and fit the 256 bytes of label, because it is copied
    // at its full length.
    length = static_cast<int32_t>(std::strlen(text));
    std::memcpy(label, text, static_cast<size_t>(length));
  }
  VekVarDesc d;
  xvnamei(&d);
  d.name = name;
  d.name_length = static_cast<int32_t>(std::strlen(name));
  d.type = VEK_TYPE_NUMERIC;
  d.length = 8;
  d.label = label;
  d.label_length = length;
  // The column is bound to the address, not to a value: kel_eval_put_row is given no row state, so
  // the variable behind the address must outlive the list and be loaded before each row.
  const int status = xvputd(list, &d, 0, address, 8);
  return status < 0 ? DSUP_HOSTFAIL(status) : DSUP_HOSTCHECK(status);
}

int plant_sequence(KelContext *ctx, KelSubtreeSequence **seq) {
  void *cap = nullptr;
  // The sequence is read from the tree that is current in the context, so a caller walking several
  // plants must select one with kel559 first.
  int rc = kel183(ctx->tree, KEL_SLOT_SEQUENCE, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc > 0 || cap == nullptr) return DSUP_RAISE(316);
  *seq = static_cast<KelSubtreeSequence *>(cap);
  return 0;
}

// The arrays of the current plant's sequence into the row state, as the column set keeps them.
int plant_arrays(KelContext *ctx, KelSequenceTableRow *r) {
  int rc = plant_sequence(ctx, &r->seq);
  if (rc != 0) return rc;
  int32_t count = 0;
  if ((rc = kel587(r->seq, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  double *seq = nullptr, *assess = nullptr, *vseq = nullptr, *vassess = nullptr;
  if ((rc = kel588(r->seq, nullptr, &r->leaves, &seq, &assess, &vseq, &vassess, nullptr)) != 0) return DSUP_TRACE(rc);
  // Listed plants can have sequences of different lengths, so the count is replaced together with
  // the arrays it bounds.
  r->row_count = count;
  r->seq_values = seq;
  // The measure and valid_present still come from kel_eval_seq_xv_nvars and are not read again
  // here. The columns are declared once for the whole table, so every plant's arrays are shown or
  // hidden by the same two values.
  const bool top = top_proportion(r->measure);
  r->assess_values = top ? assess : nullptr;
  r->valid_seq_values = r->valid_present ? vseq : nullptr;
  r->valid_assess_values = r->valid_present && top ? vassess : nullptr;
  return 0;
}

// Releases the per-tree accumulators of pooled rows and leaves the context's slot empty.
void free_fits(KelContext *ctx, KelSequenceTableRow *r) {
  for (int64_t t = 0; t < r->fits.size; ++t) {
    KelFitStatAccumulator *a = r->fits[t];
    // Entries are null for trees that the setup in kel073 did not reach before it failed.
    if (a == nullptr) continue;
    // The context may still point at one of these accumulators after the last row; its slot is
    // emptied before the memory goes, so that no dangling pointer stays behind.
    if (a == ctx->fit_stats) ctx->fit_stats = nullptr;
    kel830(a);
    KelFitClearGroup(a);
    dsup_free(a);
    r->fits[t] = nullptr;
  }
}

int pooled_rows(KelContext *ctx, KelSequenceTableRow *r, VekDataSet *table, VekPutList *list) {
  int rc = 0;
  for (int32_t i = 0; i < r->row_count && rc == 0; ++i) {
    // The validation values are present whenever valid_ranking is set, because the forest's row
    // state clears the ranking when any tree lacks them.
    const double key = r->valid_ranking ? r->valid_seq_values[i] : r->seq_values[i];
    double leaves = 0;
    for (int32_t t = 0; t < r->tree_count && rc == 0; ++t) {
      KelSubtreeSequence *seq = nullptr;
      int32_t at = 0, *counts = nullptr;
      // The order matters: kel559 makes tree t current, plant_sequence then reads that tree's
      // sequence, and the key is turned into a position in it.
      if ((rc = kel559(ctx, t)) != 0) rc = DSUP_TRACE(rc);
      else if ((rc = plant_sequence(ctx, &seq)) != 0) break;
      else if ((rc = KelSeqScoreToIdx(seq, key, r->valid_ranking, &at)) != 0) rc = DSUP_TRACE(rc);
      else if ((rc = kel588(seq, nullptr, &counts, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0) rc = DSUP_TRACE(rc);
      if (rc != 0) break;
      // The leaf count of a pooled row is the sum over the trees: matching subtrees of 3 and 5
      // leaves give 8.
      leaves += counts[at];
      // The subtree is selected by its position in the sequence here, whereas tree_rows hands a
      // leaf count to kel551.
      if ((rc = kel553(ctx, at)) != 0) {
        rc = DSUP_TRACE(rc);
        break;
      }
      // kel821 receives only the context, so this tree's accumulator must be in the slot before
      // the call. Its columns were bound from the same accumulator in kel073.
      ctx->fit_stats = r->fits[t];
      rc = kel821(ctx);
    }
    if (rc != 0) break;
    // The row's values as a single tree's row takes them (the assessment columns hold the pooled
    // sequence values), with the leaves of the matching subtrees.
    if ((rc = kel_eval_seq_load_buffer(r, i)) != 0) break;
    // A pooled row state has no leaves array, so loading the row does not touch row_leaves and the
    // sum is stored here.
    r->row_leaves = leaves;
    rc = kel_eval_put_row(table, list);
  }
  return rc;
}

int tree_rows(KelContext *ctx, KelSequenceTableRow *r, VekDataSet *table, VekPutList *list, int32_t tree_count,
              const int32_t *trees) {
  // Without a list there is one pass over plant 0. With a list the plants follow in list order and
  // a repeated number repeats its rows: plants 2 and 0 with 3 and 4 subtrees give 7 rows, those of
  // plant 2 first.
  const int32_t n = trees != nullptr && tree_count > 0 ? tree_count : 1;
  int rc = 0;
  for (int32_t k = 0; k < n && rc == 0; ++k) {
    const int32_t plant = trees != nullptr && tree_count > 0 ? trees[k] : 0;
    if ((rc = kel559(ctx, plant)) != 0) return DSUP_TRACE(rc);
    // The tree column holds the plant number as kel559 takes it, counted from 0.
    r->row_tree = plant;
    if ((rc = plant_arrays(ctx, r)) != 0) return rc;
    for (int32_t j = 0; j < r->row_count && rc == 0; ++j) {
      // The subtree with this row's leaf count must be current before kel821 computes the
      // statistics that go into the row.
      if ((rc = kel551(ctx, r->leaves[j])) != 0) return DSUP_TRACE(rc);
      if ((rc = kel821(ctx)) != 0) return rc;
      if ((rc = kel_eval_seq_load_buffer(r, j)) != 0) return rc;
      if ((rc = kel_eval_put_row(table, list)) != 0) return rc;
      if ((rc = kel830(ctx->fit_stats)) != 0) return DSUP_TRACE(rc);
    }
  }
  return rc;
}

}  // namespace

int kel_eval_seq_xvputd(KelSequenceTableRow *r, VekPutList *list) {
  const bool valid = r->valid_present != 0;
  const bool assess = r->assess_values != nullptr;
  int rc = 0;
  // The order of these calls is the order of the columns in the list. A single tree with measure
  // 1, validation values and no flags gets four: _ASSESS_, _VASSESS_, _SEQUENCE_ and _VSEQUENCE_.
  if (r->column_flags & KEL_SEQROW_TREE) rc = sequence_column(list, "_TREE_", 0, "Tree", &r->row_tree);
  if (rc == 0) rc = sequence_column(list, "_ASSESS_", 106, nullptr, &r->row_assess);
  if (rc == 0 && valid) rc = sequence_column(list, "_VASSESS_", 108, nullptr, &r->row_valid_assess);
  // Without an assessment array _ASSESS_ already carries the sequence values, so a separate
  // _SEQUENCE_ column would only repeat them.
  if (rc == 0 && assess) rc = sequence_column(list, "_SEQUENCE_", 107, nullptr, &r->row_seq);
  if (rc == 0 && valid && r->valid_assess_values != nullptr)
    rc = sequence_column(list, "_VSEQUENCE_", 109, nullptr, &r->row_valid_seq);
  if (rc == 0 && (r->column_flags & KEL_SEQROW_LEAVES))
    rc = sequence_column(list, "_NLEAVES_", 110, nullptr, &r->row_leaves);
  if (rc == 0 && (r->column_flags & KEL_SEQROW_COST))
    rc = sequence_column(list, "_COST_COMPLEXITY_", 0, "Cost Complexity", &r->row_cc);
  return rc;
}

int kel_eval_seq_load_buffer(KelSequenceTableRow *r, int32_t i) {
  if (i < 0 || i >= r->row_count) return DSUP_RAISE(388);
  if (r->leaves != nullptr) r->row_leaves = r->leaves[i];
  // The two sequence values are loaded before the assessment values, which fall back on them: with
  // a sequence value of 0.3 and no assessment array, _ASSESS_ becomes 0.3 as well.
  if (r->seq_values != nullptr) r->row_seq = r->seq_values[i];
  if (r->valid_seq_values != nullptr) r->row_valid_seq = r->valid_seq_values[i];
  // The assessment columns hold the sequence values where the model has no assessment array.
  r->row_assess = r->assess_values != nullptr ? r->assess_values[i] : r->row_seq;
  if (r->valid_present) r->row_valid_assess = r->valid_assess_values != nullptr ? r->valid_assess_values[i] : r->row_valid_seq;
  if ((r->column_flags & KEL_SEQROW_COST) && r->seq != nullptr) {
    // The cost complexity is fetched from the sequence by row index, so r->seq must belong to the
    // same plant as the arrays; plant_arrays replaces them together.
    int rc = kel58b(r->seq, i, &r->row_cc);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// Settles the row state first, then sets up the accumulators, because the number of statistic
// columns must be known when the put list is opened. Columns are then bound to r and the
// accumulators, and the rows follow. Answers 1 for a kind without a sequence.
int kel073(KelContext *ctx, VekDataSet *table, int32_t tree_count, void *tree_list) {
  KelSequenceTableRow r;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const auto *trees = static_cast<const int32_t *>(tree_list);
  const int32_t kind = g->model_kind;
  const bool listed = trees != nullptr && tree_count > 0;
  const bool forest = kind == KEL_KIND_BAGGING || kind == KEL_KIND_FOREST;
  // The flags must be set before kel_eval_seq_xv_nvars runs: the tree flag not only adds a column
  // but also makes that function treat a listed forest as a single tree instead of pooling it.
  if ((listed && forest) || (kind == KEL_KIND_TREE && (g->flag_word4 & F4_PLANT_COLUMNS)))
    r.column_flags |= KEL_SEQROW_TREE;
  if (kind == KEL_KIND_TREE && (g->flag_word4 & F4_PLANT_COLUMNS)) r.column_flags |= KEL_SEQROW_COST;
  // The data set's label: the measure's label, at most 40 characters.
  KelName256 label;
  if ((rc = kel074(ctx, 10, dsup_missing(), 40, &label)) < 0) return DSUP_TRACE(rc);
  // The label goes over as a two-byte length followed by the text without a terminator: 12
  // characters put 12 in the first two bytes and the text from offset 2. The limit of 40 given to
  // kel074 keeps it within the buffer.
  char info[2 + 40];
  const uint16_t length = static_cast<uint16_t>(label.length);
  std::memcpy(info, &length, 2);
  std::memcpy(info + 2, label.text, length);
  if ((rc = DSUP_HOSTCHECK(xoinfo(table, VEK_INFO_SET_LABEL, info))) != 0) return rc;
  int32_t columns = 0;
  // The answer 1 is not an error and is handed on unchanged.
  if ((rc = kel_eval_seq_xv_nvars(ctx, &r, &columns)) != 0) return rc == 1 ? 1 : KEL_PASS(rc);
  const bool boosted = kind == KEL_KIND_BOOST;
  const bool pooled = forest && !listed;
  // Fit statistics: one accumulator per tree for pooled rows, else the context's.
  int32_t fit_columns = 0, current_leaves = 0;
  if (pooled) {
    if (r.tree_count <= 0) return DSUP_RAISE(388);
    // The setup loop overwrites the slot for every tree, so an accumulator already there is
    // released first or its pointer would be lost.
    if (ctx->fit_stats != nullptr) {
      KelFitClearGroup(ctx->fit_stats);
      dsup_free(ctx->fit_stats);
      ctx->fit_stats = nullptr;
    }
    if ((rc = KEL_WORK_TAKE(r.fits, r.tree_count)) != 0) return rc;
    // Null entries let free_fits skip the trees that a failed setup never reached.
    for (int32_t t = 0; t < r.tree_count; ++t) r.fits[t] = nullptr;
    if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
    for (int32_t t = 0; t < r.tree_count && rc == 0; ++t) {
      int32_t n = 0;
      // The slot is emptied so that what kel738 leaves there is this tree's own accumulator, not
      // the one of the tree before.
      ctx->fit_stats = nullptr;
      if ((rc = kel559(ctx, t)) != 0 || (rc = kel738(ctx)) != 0) {
        rc = DSUP_TRACE(rc);
        break;
      }
      r.fits[t] = ctx->fit_stats;
      // The statistic columns add up over the trees: two trees with 5 each reserve 10 in the put
      // list.
      if ((rc = kel821(ctx)) == 0 && (rc = kel836(r.fits[t], &n)) == 0) fit_columns += n;
    }
    // kel55d is called even after a failed loop, to match kel55c; its own code is answered only
    // when the loop had none.
    const int popped = kel55d(ctx);
    if (rc == 0 && popped != 0) rc = DSUP_TRACE(popped);
  } else if (!boosted) {
    int32_t nodes = 0;
    if ((rc = kel738(ctx)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel821(ctx)) != 0 || (rc = kel836(ctx->fit_stats, &fit_columns)) != 0) return rc;
    // The leaf count of the current subtree is noted before the rows select other subtrees, so
    // that it can be chosen again at the end.
    if ((rc = kel962(ctx, &nodes, &current_leaves)) != 0) return DSUP_TRACE(rc);
  }
  VekPutList *list = nullptr;
  // From here on failures are carried in rc instead of returned, so that the restoring of the
  // subtree and the release of the accumulators below still run.
  if (rc == 0) {
    const int status = xvputi(table, columns + fit_columns, 0, &list);
    rc = status < 0 ? DSUP_HOSTFAIL(status) : DSUP_HOSTCHECK(status);
  }
  if (rc == 0) rc = kel_eval_seq_xvputd(&r, list);
  if (rc == 0 && pooled) {
    // The number given with each tree's columns counts from 1, unlike the values of _TREE_; a lone
    // accumulator is given -1.
    for (int32_t t = 0; t < r.tree_count && rc == 0; ++t) rc = kel837(r.fits[t], list, r.fits[t]->column_count, t + 1);
  } else if (rc == 0 && !boosted) {
    rc = kel837(ctx->fit_stats, list, fit_columns, -1);
  }
  if (rc == 0) {
    const int status = xvpute(list);
    rc = status < 0 ? DSUP_HOSTFAIL(status) : DSUP_HOSTCHECK(status);
  }
  // Boosted rows come from the store's arrays alone: no subtree is selected and no statistic
  // columns were declared for them.
  if (rc == 0 && boosted) {
    for (int32_t i = 0; i < r.row_count && rc == 0; ++i) {
      if ((rc = kel_eval_seq_load_buffer(&r, i)) == 0) rc = kel_eval_put_row(table, list);
    }
  } else if (rc == 0) {
    if ((rc = kel55c(ctx)) != 0) {
      rc = DSUP_TRACE(rc);
    } else {
      rc = pooled ? pooled_rows(ctx, &r, table, list) : tree_rows(ctx, &r, table, list, tree_count, trees);
      const int popped = kel55d(ctx);
      if (rc == 0 && popped != 0) rc = DSUP_TRACE(popped);
    }
  }
  // The subtree chosen before the table is the current one again, its nodes and leaves numbered
  // as they were (the scoring reads the leaf numbers as they stand).
  if ((kind == KEL_KIND_OPTION_TREE || kind == KEL_KIND_TREE) && current_leaves > 0) {
    // This also runs after a failed table, and a failure here is answered only when nothing failed
    // earlier. Pooled and boosted models never set current_leaves and skip it.
    int back = kel551(ctx, current_leaves);
    if (back == 0) back = kel962(ctx, nullptr, nullptr);
    if (rc == 0 && back != 0) rc = DSUP_TRACE(back);
  }
  if (pooled) free_fits(ctx, &r);
  return rc;
}
