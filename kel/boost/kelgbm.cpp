// The boosting model of a tree (slot -15): its creation and sizing from the run's data and
// parameters, its initial values, the accessors and setters of its iteration statistics tables,
// its release, and the working target of one training observation.
#define DSUP_MODULE "kelgbm"
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "kel/boost/kelgbm.h"
#include "kel/boost/kelgbmi.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclat.h"
#include "kel/score/kelflat.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

// kel_gbm_init_iteration starts the residual minima at this value and the maxima at its negative,
// so the first residual compared replaces both.
double kel_gbm_sentinel() { return std::bit_cast<double>(0x5FF0000000000087ull); }

namespace {

constexpr int64_t kAbsent = INT32_MIN;  // offset of a trailing array that the block lacks

// Offsets count bytes from the start of the model, hence the step through char. The arrays share
// the model's one block and are not freed on their own.
double *trailing(KelBoostModel *m, int64_t offset) {
  return offset == kAbsent ? nullptr : reinterpret_cast<double *>(reinterpret_cast<char *>(m) + offset);
}

// Takes the training proportions and priors from the tree's class target capsule. The model keeps
// the pointers it is handed, and KelGbmDestruct does not release them.
int class_target_setup(KelContext *ctx, KelBoostModel *m) {
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_REAL_TARGET, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return DSUP_RAISE(387);
  auto *ct = static_cast<KelClassTarget *>(cap);
  if ((rc = kel476(ct, nullptr, &m->train_proportions, nullptr)) != 0) return DSUP_TRACE(rc);
  uint32_t mode = 0;
  double *priors = nullptr, *factors = nullptr;
  rc = kel506(ct, nullptr, &priors, nullptr, &factors, nullptr, &mode);
  if (rc < 0) return DSUP_TRACE(rc);
  // This test stands before the one for a positive rc because in these modes the priors are the
  // training proportions, so what kel506 returned for priors and factors is not used.
  if (mode & (KEL_CLAT_MODE_DATA | KEL_CLAT_MODE_TRAINING)) {
    m->priors = m->train_proportions;
    m->adjust_factors = nullptr;
    return 0;
  }
  if (rc != 0) return DSUP_RAISE(387);
  m->priors = priors;
  m->adjust_factors = factors;
  return 0;
}

// Sizes the leaf arrays as branches to the power of depth, or 32 when the depth exceeds 10 or the
// power reaches 2000. Two branches at depth 6 give 64; three at depth 7 would give 2187, so 32 is
// taken.
int leaf_capacity(const KelTgen *g, int32_t *capacity) {
  int64_t cap = 32;
  const int32_t d = g->maximum_depth;
  if (d <= 10) {
    const int32_t b = std::max<int32_t>(g->maximum_branches, g->largest_rule_branches);
    double p = std::pow(static_cast<double>(b), d);
    if (p < 2000) cap = static_cast<int64_t>(p);
  }
  // A power below one truncates to zero, as with no branches at depth 3 or two branches at depth
  // -1.
  if (cap < 1) return DSUP_RAISE(388);
  *capacity = static_cast<int32_t>(cap);
  return 0;
}

}  // namespace

// ----- the structure --------------------------------------------------------------------------------

double *kel_gbm_class_initial_f(KelBoostModel *m) { return trailing(m, m->off_class_initial_f); }
// Like the other three per-class arrays, this holds one double per class and is null for a model
// with fewer than three classes, so callers test the class count first.
double *kel_gbm_class_f(KelBoostModel *m) { return trailing(m, m->off_class_f); }
double *kel_gbm_class_adjusted(KelBoostModel *m) { return trailing(m, m->off_class_adjusted); }
double *kel_gbm_class_raw(KelBoostModel *m) { return trailing(m, m->off_class_raw); }
// Null unless the loss was Huber when the model was sized.
double *kel_gbm_scratch(KelBoostModel *m) { return trailing(m, m->off_scratch); }

// Checks the block's tag before handing it out as a model. The callers take null to mean that this
// is no boosting model and raise 390.
KelBoostModel *kel_gbm_get_struct_ptr(void *model) {
  return static_cast<KelBoostModel *>(kel_capsule_get_ptr(model, KEL_GBM_TAG, DSUP_MODULE, __LINE__));
}

// Runs in two ways over the same code, so that the size and the offsets cannot disagree. With a
// null model it works on a local copy and reports the bytes needed; with a model it fills that
// block and takes its buffers. The block must be zeroed and tagged first, as KelGbmInit does.
int kel_gbm_init_struct(KelBoostModel *model, KelContext *ctx, int64_t *bytes) {
  KelBoostModel scratch{};
  KelBoostModel *m = model != nullptr ? model : &scratch;
  m->measure = 10;
  m->flags = 0;
  // Lies below any plant number, so the first row of the first plant makes kel380 set up the
  // iteration.
  m->current_iteration = INT32_MIN;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((ctx->model_flags & KEL_GBM_CTX_PREPARED) == 0) return DSUP_RAISE(387);
  KelVariableSet *set = ctx->variable_set;
  // For kel653 a negative result is an error, while a positive one means that the run has no
  // variable in this role, which is recorded as position -1.
  if ((rc = kel653(set, KEL_GBM_ROLE_CLASS_TARGET, &m->class_target_position)) < 0) return DSUP_TRACE(rc);
  if (rc != 0) m->class_target_position = -1;
  if ((rc = kel653(set, KEL_GBM_ROLE_WORKING, &m->working_target_position)) < 0) return DSUP_TRACE(rc);
  if (rc != 0) m->working_target_position = -1;
  // Stays negative when the target is not interval and no class target position exists. The tests
  // below then give the model a single F and skip the class target setup.
  int32_t K = INT32_MIN;
  if (ctx->model_flags & KEL_GBM_CTX_INTERVAL) {
    K = 0;
  } else {
    int32_t first = 0;
    if ((rc = kel432(ctx, &first, nullptr)) != 0) return DSUP_TRACE(rc);
    if (first && (g->flag_word3 & (KEL_F3_PRIORS_EQUAL | KEL_F3_PRIORS_EXPLICIT))) m->flags |= KEL_GBM_NO_ADJUST;
    // Positions count from one: kel380 subtracts one to index the row.
    if (m->class_target_position > 0) {
      void *table = nullptr;
      if ((rc = kel647(set, m->class_target_position, &table)) < 0) return DSUP_TRACE(rc);
      if (rc != 0) return DSUP_RAISE(388);
      if ((rc = kel619(static_cast<KelLevelTable *>(table), &K, nullptr, nullptr, nullptr)) < 0)
        return DSUP_TRACE(rc);
    }
  }
  if ((rc = kel653(set, KEL_GBM_ROLE_WEIGHT, &m->weight_position)) < 0) return DSUP_TRACE(rc);
  if (rc != 0) m->weight_position = -1;
  m->raw_capacity = m->weight_position < 0 ? KEL_GBM_RAW_SLOTS : KEL_GBM_RAW_SLOTS / 2;
  m->classes = K;
  int64_t size = static_cast<int64_t>(kel731(sizeof(KelBoostModel)));
  // Below three classes one F serves the whole model. From three on, four arrays of K doubles
  // follow the rounded structure: with K = 4 and a structure of B bytes they start at B, B + 32, B
  // + 64 and B + 96, and the block ends at B + 128.
  if (K < 3) {
    m->initial_f = 0;
    m->off_class_initial_f = m->off_class_f = m->off_class_adjusted = m->off_class_raw = kAbsent;
  } else {
    m->initial_f = dsup_missing();
    m->off_class_initial_f = size;
    m->off_class_f = size + 8 * K;
    m->off_class_adjusted = size + 16 * K;
    m->off_class_raw = size + 24 * K;
    size += 32 * static_cast<int64_t>(K);
  }
  m->off_scratch = kAbsent;
  // The Huber scratch array comes last, after any class arrays, so its offset depends on the class
  // count.
  if (g->boost_loss == KEL_GBM_LOSS_HUBER) {
    m->off_scratch = size;
    size += 8 * KEL_GBM_BINS;
  }
  if (bytes != nullptr) *bytes = size;
  // A sizing call ends here, before anything is allocated, so it leaves nothing to release.
  if (model == nullptr) return 0;

  // From here on a failure leaves the buffers already taken attached to the model; KelGbmAlloc
  // releases them through KelGbmDestruct.
  if (K > 0 && (rc = class_target_setup(ctx, m)) != 0) return rc;
  if ((rc = leaf_capacity(g, &m->leaf_capacity)) != 0) return rc;
  if ((rc = kel_gbm_take(&m->leaf_ids, m->leaf_capacity)) != 0) return rc;
  if ((rc = kel_gbm_take(&m->branch_weights, m->leaf_capacity)) != 0) return rc;
  if (g->boost_loss == KEL_GBM_LOSS_HUBER) {
    m->huber_alpha = g->huber_quantile;
    m->flags |= KEL_GBM_HUBER;
  }
  m->observations = ctx->observation_count;
  // Without observations there is no cache, and the clear KEL_GBM_CACHE flag also keeps the
  // working targets from being stored.
  if (m->observations <= 0) return 0;
  // A multi-class model needs one entry per observation and class: 1000 observations of 4 classes
  // take 4000 entries.
  m->cache_length = K > 2 ? m->observations * K : m->observations;
  if ((rc = kel_gbm_take(&m->cache_markers, m->cache_length)) != 0) return rc;
  if ((rc = kel_gbm_take(&m->cache_values, m->cache_length)) != 0) return rc;
  // INT32_MIN marks an entry that nothing has filled. It must differ from -1, which kel380 writes
  // for a raw Huber target.
  for (int64_t i = 0; i < m->cache_length; ++i) {
    m->cache_markers[i] = INT32_MIN;
    m->cache_values[i] = 0;
  }
  m->flags |= KEL_GBM_CACHE;
  return 0;
}

int KelGbmBytesNeeded(KelContext *ctx, int64_t *bytes) { return KEL_GBM_PASS(kel_gbm_init_struct(nullptr, ctx, bytes)); }

// The block must be at least as large as KelGbmBytesNeeded reports for the same context. Zeroing
// comes before all else so that, after a failure halfway, KelGbmDestruct finds null in the buffers
// not yet taken; the tag follows because KelGbmDestruct refuses a block without it.
int KelGbmInit(KelBoostModel *model, int64_t bytes, KelContext *ctx) {
  std::memset(model, 0, static_cast<size_t>(bytes));
  int rc = kel901(model, KEL_GBM_TAG);
  if (rc != 0) return KEL_GBM_PASS(rc);
  model->header.byte_length = static_cast<uint64_t>(bytes);
  return KEL_GBM_PASS(kel_gbm_init_struct(model, ctx, nullptr));
}

// Returns the model in the tree's slot if there is one, else creates one and stores it there.
// Calling it again is therefore cheap and gives the same model; the output pointer may be null
// when only the creation matters.
int KelGbmAlloc(KelContext *ctx, KelBoostModel **model) {
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_BOOST_MODEL, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0 && cap != nullptr) {
    if (model != nullptr) *model = static_cast<KelBoostModel *>(cap);
    return 0;
  }
  int64_t bytes = 0;
  if ((rc = kel_gbm_init_struct(nullptr, ctx, &bytes)) != 0) return KEL_GBM_PASS(rc);
  auto *m = static_cast<KelBoostModel *>(dsup_alloc(bytes));
  if (m == nullptr) return DSUP_NOMEM(bytes);
  if ((rc = KelGbmInit(m, bytes, ctx)) != 0) {
    // KelGbmDestruct releases what the model holds but not its block, so the block is freed
    // separately.
    KelGbmDestruct(m);
    dsup_free(m);
    return KEL_GBM_PASS(rc);
  }
  // Stored last, so the slot does not receive a half-built model.
  if ((rc = kel_ctx_store_in_slot(ctx, KEL_SLOT_BOOST_MODEL, m)) != 0) {
    KelGbmDestruct(m);
    dsup_free(m);
    return KEL_GBM_PASS(rc);
  }
  if (model != nullptr) *model = m;
  return 0;
}

int kel_gbm_find(KelContext *ctx, KelBoostModel **model) {
  KelBoostModel *m = nullptr;
  int rc = KelGbmAlloc(ctx, &m);
  if (rc != 0) return KEL_GBM_PASS(rc);
  // KelGbmAlloc returns the slot's content without looking at its tag, so the check is made here,
  // before the caller's pointer is written.
  if (kel_gbm_get_struct_ptr(m) == nullptr) return DSUP_RAISE(390);
  *model = m;
  return 0;
}

// A return of 1 is no error: it says that training is not finished, and the outputs are filled all
// the same. Until then the iteration count is the current zero-based iteration plus one, so 5
// while iteration 4 is current.
int KelGbmGetInfo(KelBoostModel *model, int32_t *classes, double *huber_alpha, int32_t *iterations) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  if (classes != nullptr) *classes = m->classes;
  if (huber_alpha != nullptr) *huber_alpha = m->huber_alpha;
  const bool trained = (m->flags & KEL_GBM_TRAINED) != 0;
  if (iterations != nullptr) *iterations = trained ? m->iteration_count : m->current_iteration + 1;
  return trained ? 0 : 1;
}

// The caller's array must hold one value per class from three classes on, else one value. The
// values are copied even when none were set, and the return of 1 tells that case apart.
int KelGbmGetInitialF(KelBoostModel *model, int32_t, double *values) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  if (m->classes < 3) values[0] = m->initial_f;
  else std::memcpy(values, kel_gbm_class_initial_f(m), sizeof(double) * static_cast<size_t>(m->classes));
  return (m->flags & KEL_GBM_INITIAL_F) ? 0 : 1;
}

// Besides zeroing the values this clears the flag, so kel380 goes back to the raw target for
// losses other than the multi-class one. Kept working targets made under the old flag no longer
// match their key and are dropped at the next use.
int KelGbmClearInitialF(KelBoostModel *model) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  m->initial_f = 0;
  if (m->classes > 2)
    for (int32_t k = 0; k < m->classes; ++k) kel_gbm_class_initial_f(m)[k] = 0;
  m->flags &= ~KEL_GBM_INITIAL_F;
  return 0;
}

// Also called on a live model by KelGbmSetSeqFitTrainInit, before new tables are made. The zeroed
// counts make cell refuse any column; iteration_count stays as it was.
int kel_gbm_destruct_seq_fit(KelBoostModel *model) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  kel_gbm_give(&m->valid_table);
  kel_gbm_give(&m->valid_codes);
  m->valid_count = 0;
  m->valid_cells = 0;
  kel_gbm_give(&m->train_table);
  kel_gbm_give(&m->train_codes);
  m->train_count = 0;
  m->train_cells = 0;
  return 0;
}

// 256 MB: a row and plant kept costs a byte, against the row's values (8 bytes each) that the
// training holds anyway; 100 iterations of 2.6 million rows.
std::atomic<int64_t> kel_gbm_most_kept_ends{int64_t{1} << 28};

// Also runs after a partly failed allocation in kel_gbm_keep_ends, when some of the pointers are
// null. Null pointers and zero counts let a later call start afresh.
void kel_gbm_forget_ends(KelBoostModel *m) {
  dsup_free(m->ended);
  dsup_free(m->ended_plants);
  dsup_free(m->ended_roots);
  m->ended = m->ended_plants = nullptr;
  m->ended_roots = nullptr;
  m->ended_rows = 0;
  m->ended_plant_count = 0;
}

// Records in one byte per row the node where the row ended in this plant, as an offset from the
// plant's root. The record is optional: when it cannot be kept, the function returns without an
// error, and ended_plants tells which plants have one.
void kel_gbm_keep_ends(KelContext *ctx, KelBoostModel *m, int32_t plant, int32_t root, const int32_t *ends,
                       int64_t rows, bool every_row) {
  if (m == nullptr) return;
  KelTgen *g = nullptr;
  // Ends are kept only with one tree per iteration. Unusable input drops the plants already
  // recorded too, not just this one.
  if (kel550(ctx->tgen, &g) != 0 || std::max<int32_t>(g->trees_per_iteration, 1) != 1 || plant < 0 || rows < 1 ||
      ends == nullptr) {
    kel_gbm_forget_ends(m);
    return;
  }
  const int32_t plants = std::max<int32_t>(g->requested_plant_count, g->plant_count);
  // A plant's bytes start at plant * rows, so a table made for another row count, or for fewer
  // plants, cannot be reused and is dropped.
  if (m->ended != nullptr && (m->ended_rows != rows || m->ended_plant_count < plants)) kel_gbm_forget_ends(m);
  if (plant >= plants) return;
  // The limit is tested only when the table is about to be made. For a million rows, 200 plants
  // fit in the default of 268,435,456 bytes and 300 do not.
  if (m->ended == nullptr &&
      static_cast<uint64_t>(plants) * static_cast<uint64_t>(rows) >
          static_cast<uint64_t>(kel_gbm_most_kept_ends.load(std::memory_order_relaxed)))
    return;
  if (m->ended == nullptr) {
    // Left unzeroed because a plant's bytes count only once its ended_plants mark is set.
    m->ended = static_cast<uint8_t *>(dsup_alloc_unzeroed(kel731(static_cast<uint64_t>(plants) * rows)));
    m->ended_plants = static_cast<uint8_t *>(dsup_alloc(kel731(static_cast<uint64_t>(plants))));
    m->ended_roots = static_cast<int32_t *>(dsup_alloc(kel731(4 * static_cast<uint64_t>(plants))));
    if (m->ended == nullptr || m->ended_plants == nullptr || m->ended_roots == nullptr) {
      kel_gbm_forget_ends(m);
      return;
    }
    std::memset(m->ended_plants, 0, static_cast<size_t>(plants));
    m->ended_rows = rows;
    m->ended_plant_count = plants;
  }
  // The mark comes off before the bytes are rewritten and goes back on last, so a plant whose ends
  // are incomplete, or that has no valid root, stays unmarked.
  m->ended_plants[plant] = 0;
  if (!every_row || root < 1) return;
  uint8_t *to = m->ended + static_cast<int64_t>(plant) * rows;
  for (int64_t j = 0; j < rows; ++j) {
    // A node of the plant lies at its root or after it; 0 (none) falls outside too.
    const int64_t d = static_cast<int64_t>(ends[j]) - root;
    // Zero means that no end is recorded, so offsets are stored one higher. With root 40, an end
    // at 40 gives 1, one at 43 gives 4 and one at 294 gives 255; 295 no longer fits the byte and
    // gives 0.
    to[j] = static_cast<uint8_t>(d >= 0 && d < 255 ? d + 1 : 0);
  }
  m->ended_roots[plant] = root;
  m->ended_plants[plant] = 1;
}

// Releases the buffers but neither the block nor its slot. The tag is checked by the first call,
// which is why the model is used directly afterwards.
int KelGbmDestruct(KelBoostModel *model) {
  int rc = kel_gbm_destruct_seq_fit(model);
  if (rc != 0) return KEL_GBM_PASS(rc);
  KelBoostModel *m = model;
  kel_gbm_give(&m->cumulative_leaves);
  kel_gbm_give(&m->fit_adjusted);
  kel_gbm_give(&m->fit_raw);
  kel_gbm_give(&m->cache_values);
  kel_gbm_give(&m->cache_markers);
  kel_gbm_forget_ends(m);
  kel_gbm_give(&m->target_plants);
  kel_gbm_give(&m->target_values);
  kel_gbm_give(&m->target_key);
  // Cleared so that an earlier failure to find room does not outlast the buffers it concerned.
  m->flags &= ~KEL_GBM_NO_TARGETS;
  kel_gbm_give(&m->branch_weights);
  kel_gbm_give(&m->leaf_ids);
  kel_flat_close(&m->finished);
  m->leaf_capacity = 0;
  // With the flag off, target_slot returns -1 and does not reach the released buffers.
  m->flags &= ~KEL_GBM_CACHE;
  return 0;
}

// Called when the plant number has moved past the model's iteration. Setting current_iteration to
// that plant keeps the later rows of the same plant from resetting the extremes again.
int kel_gbm_init_iteration(KelBoostModel *model, KelTgen *g) {
  model->current_iteration = g->current_plant;
  model->cached_count = 0;
  const double S = kel_gbm_sentinel();
  model->min_abs_residual = model->min_residual = S;
  model->max_abs_residual = model->max_residual = -S;
  return 0;
}

// Besides changing what the info calls report, this stops the keeping of working targets.
int KelGbmSetTrained(KelBoostModel *model) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  m->flags |= KEL_GBM_TRAINED;
  return 0;
}

// ----- iteration statistics tables ------------------------------------------------------------------------

int KelGbmGetSeqFitInfo(KelBoostModel *model, int32_t *iterations, int32_t *train_count, int32_t **train_codes,
                        int32_t *valid_count, int32_t **valid_codes, int32_t *measure) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  if (train_count != nullptr) *train_count = m->train_count;
  // The code arrays handed out remain the model's own and are gone after kel_gbm_destruct_seq_fit.
  if (train_codes != nullptr) *train_codes = m->train_codes;
  if (valid_count != nullptr) *valid_count = m->valid_count;
  if (valid_codes != nullptr) *valid_codes = m->valid_codes;
  if (measure != nullptr) *measure = m->measure;
  // The training state is reported only to a caller that asks for the iterations; without that
  // pointer the result is 0 even while training.
  if (iterations == nullptr) return 0;
  const bool trained = (m->flags & KEL_GBM_TRAINED) != 0;
  *iterations = trained ? m->iteration_count : m->current_iteration + 1;
  return trained ? 0 : 1;
}

namespace {

// The cell of (row, column) in a table of `count` statistics; null (with -323 raised) outside it.
double *cell(KelBoostModel *m, double *table, int32_t count, int32_t row, int32_t column) {
  // Both tables are bounded by the one iteration_count, which KelGbmSetSeqFitTrainInit sets.
  if (table == nullptr || row < 0 || row >= m->iteration_count || column < 0 || column >= count) {
    DSUP_RAISE(323);
    return nullptr;
  }
  // Rows are iterations and lie one after another: with 5 statistics, row 3 and column 2 give cell
  // 17. The product is widened first so that a large table does not overflow 32 bits.
  return table + column + static_cast<int64_t>(row) * count;
}

// Makes the codes and the table of one set of statistics. The caller fills the codes through
// codes_out, but the model owns them. If the second allocation fails, the codes stay attached to
// the model and go with its release.
int table_init(int32_t iterations, int32_t count, int32_t **codes_out, int32_t **codes, double **table,
               int64_t *cells) {
  *cells = static_cast<int64_t>(iterations) * count;
  int rc = kel_gbm_take(codes, count);
  if (rc == 0) rc = kel_gbm_take(table, *cells);
  if (rc != 0) return rc;
  // INT32_MIN marks a column without a code, and the missing value below marks a statistic not yet
  // set.
  for (int32_t i = 0; i < count; ++i) (*codes)[i] = INT32_MIN;
  for (int64_t i = 0; i < *cells; ++i) (*table)[i] = dsup_missing();
  if (codes_out != nullptr) *codes_out = *codes;
  return 0;
}

}  // namespace

// A bad row or column returns -323 with the output untouched; cell has raised the error already,
// so it is not raised again here.
int KelGbmGetSeqFitTrainStat(KelBoostModel *model, int32_t row, int32_t column, double *value) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  const double *c = cell(m, m->train_table, m->train_count, row, column);
  if (c == nullptr) return -323;
  *value = *c;
  return 0;
}

int KelGbmGetSeqFitValidStat(KelBoostModel *model, int32_t row, int32_t column, double *value) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  const double *c = cell(m, m->valid_table, m->valid_count, row, column);
  if (c == nullptr) return -323;
  *value = *c;
  return 0;
}

// Must come before KelGbmSetSeqFitValidInit, since it releases the validation table together with
// the training one. It also sets the iteration count that bounds the rows of both.
int KelGbmSetSeqFitTrainInit(KelBoostModel *model, int32_t iterations, int32_t count, int32_t **codes) {
  if (std::min(iterations, count) < 1) return DSUP_RAISE(323);
  int rc = kel_gbm_destruct_seq_fit(model);
  if (rc != 0) return KEL_GBM_PASS(rc);
  model->iteration_count = iterations;
  model->train_count = count;
  return table_init(iterations, count, codes, &model->train_codes, &model->train_table, &model->train_cells);
}

// Does not set iteration_count, so the iterations given here have to equal those given for the
// training table; otherwise cell checks rows against a different length.
int KelGbmSetSeqFitValidInit(KelBoostModel *model, int32_t iterations, int32_t count, int32_t **codes) {
  if (std::min(iterations, count) < 1) return DSUP_RAISE(323);
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  m->valid_count = count;
  return table_init(iterations, count, codes, &m->valid_codes, &m->valid_table, &m->valid_cells);
}

// The column is the statistic's position in the code array that KelGbmSetSeqFitTrainInit handed
// out.
int KelGbmSetSeqFitTrainStat(KelBoostModel *model, int32_t row, int32_t column, double value) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  double *c = cell(m, m->train_table, m->train_count, row, column);
  if (c == nullptr) return -323;
  *c = value;
  return 0;
}

int KelGbmSetSeqFitValidStat(KelBoostModel *model, int32_t row, int32_t column, double value) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  double *c = cell(m, m->valid_table, m->valid_count, row, column);
  if (c == nullptr) return -323;
  *c = value;
  return 0;
}

// Sets a mark only: cell does not look at it, so the statistics can still be written afterwards.
int KelGbmSetSeqFitTrainDone(KelBoostModel *model) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  m->flags |= KEL_GBM_TRAIN_DONE;
  return 0;
}

int KelGbmSetSeqFitValidDone(KelBoostModel *model) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  m->flags |= KEL_GBM_VALID_DONE;
  return 0;
}

// ----- initial values ----------------------------------------------------------------------------------------

int KelGbmSetInitialF(KelBoostModel *model, int32_t count, const double *values) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  // A model with fewer than three classes has no class array to copy into, so it goes on to the
  // single value below even when several are given.
  if (count > 1 && m->classes >= 3) {
    // One value per class, no more and no fewer: a partial set would leave a class at a stale F0.
    if (count != m->classes) return DSUP_RAISE(323);
    std::memcpy(kel_gbm_class_initial_f(m), values, sizeof(double) * static_cast<size_t>(count));
    m->flags |= KEL_GBM_INITIAL_F;
    return 0;
  }
  // A model of one F0 takes the first value, however many are given.
  if (wzmis(values[0])) return 0;
  m->flags |= KEL_GBM_INITIAL_F;
  if (count >= 1) m->initial_f = values[0];
  return 0;
}

// Sets F0 for one level at a time. With fewer than three classes the level is ignored and one call
// is enough.
int KelGbmSetInitialFGivenY(KelBoostModel *model, double value, int32_t level) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  if (m->classes < 3) {
    m->initial_f = value;
    m->flags |= KEL_GBM_INITIAL_F;
    return 0;
  }
  if (level < 0 || level >= m->classes) return DSUP_RAISE(323);
  kel_gbm_class_initial_f(m)[level] = value;
  // The last level completes the set, so the others must be given before it: with 4 classes, the
  // call for level 3 raises the flag.
  if (level == m->classes - 1) m->flags |= KEL_GBM_INITIAL_F;
  return 0;
}

// ----- release --------------------------------------------------------------------------------------------------

int KelGbmUnAlloc(KelContext *ctx, KelBoostModel *model) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // Reset before the model is looked up, so it takes effect even when there is no model to
  // release.
  g->selected_iteration = -1;
  bool from_slot = false;
  // A null model means the one in the tree's slot, and an empty slot counts as success.
  if (model == nullptr) {
    void *cap = nullptr;
    rc = kel183(ctx->tree, KEL_SLOT_BOOST_MODEL, &cap);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0 || cap == nullptr) return 0;
    model = static_cast<KelBoostModel *>(cap);
    from_slot = true;
  }
  if (kel_gbm_get_struct_ptr(model) == nullptr) return DSUP_RAISE(390);
  if ((rc = KelGbmDestruct(model)) != 0) return KEL_GBM_PASS(rc);
  dsup_free(model);
  // The slot is emptied when the model came from it, so that a later KelGbmAlloc creates a new one
  // instead of finding the freed block.
  if (from_slot && (rc = kel190(ctx->tree, KEL_SLOT_BOOST_MODEL, nullptr)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// ----- the working target ------------------------------------------------------------------------------------

int kel_gbm_train_input_obs_sub(double y, int32_t k, double p, int32_t loss, double delta, double *result) {
  double r = 0;
  switch (loss) {
    case KEL_GBM_LOSS_TWO_CLASS:
      // Here p acts as the probability of level 0: with p = 0.8 the result is -0.4 for y = 0 and
      // 1.6 for any other y.
      r = y == 0 ? -2 * (1 - p) : 2 * p;
      break;
    case KEL_GBM_LOSS_MULTI:
      // The 0.01 keeps a level stored slightly low, such as 1.9999999, from truncating to the
      // level below. With p = 0.3 the row's own class gets 0.7 and another class -0.3.
      r = static_cast<int32_t>(y + 0.01) == k ? 1 - p : -p;
      break;
    default:
      r = y - p;
      // A positive delta limits the residual to plus or minus delta: y = 10, p = 4 and delta = 5
      // give 5 instead of 6. A delta of zero turns the limit off.
      if (delta > 0) {
        if (r >= 0 && r > delta) r = delta;
        else if (r < 0 && p - y > delta) r = -delta;
      }
      break;
  }
  if (result != nullptr) *result = r;
  return 0;
}

namespace {

// The initial values the kept working targets were made with: the multi-class model's K, else its one.
int32_t target_key_count(KelBoostModel *m) { return m->classes > 2 ? m->classes : 1; }
const double *target_key_values(KelBoostModel *m) {
  return m->classes > 2 ? kel_gbm_class_initial_f(m) : &m->initial_f;
}

// Whether the kept working targets were made with the model's present initial values.
bool target_key_holds(KelBoostModel *m) {
  const int32_t n = target_key_count(m);
  // The count is compared before the values because target_key is null until the first
  // target_reset; the count is then still 0 and n is at least 1, so memcmp is not reached.
  // Comparing bytes also lets a missing value match itself.
  return m->target_key_flags == (m->flags & KEL_GBM_INITIAL_F) && m->target_key_count == n &&
         std::memcmp(m->target_key, target_key_values(m), sizeof(double) * static_cast<size_t>(n)) == 0;
}

// Forgets every kept working target, taking the slots on first use; false when there is no room.
bool target_reset(KelBoostModel *m) {
  const int32_t n = target_key_count(m);
  if (m->target_plants == nullptr) {
    // After one failed allocation no further attempt is made until KelGbmDestruct clears the flag.
    if (m->flags & KEL_GBM_NO_TARGETS) return false;
    m->target_plants = static_cast<int32_t *>(dsup_alloc(kel731(sizeof(int32_t) * static_cast<uint64_t>(m->cache_length))));
    m->target_values = static_cast<double *>(dsup_alloc(kel731(sizeof(double) * static_cast<uint64_t>(m->cache_length))));
    m->target_key = static_cast<double *>(dsup_alloc(kel731(sizeof(double) * static_cast<uint64_t>(n))));
    if (m->target_plants == nullptr || m->target_values == nullptr || m->target_key == nullptr) {
      // No room: every pass computes the working target, as without the slots.
      kel_gbm_give(&m->target_plants);
      kel_gbm_give(&m->target_values);
      kel_gbm_give(&m->target_key);
      m->flags |= KEL_GBM_NO_TARGETS;
      return false;
    }
  }
  // INT32_MIN matches no plant number, which empties a slot without touching its value. The key
  // must be renewed along with this, or target_key_holds would fail again at the next row and wipe
  // what was kept since.
  std::fill(m->target_plants, m->target_plants + m->cache_length, INT32_MIN);
  std::memcpy(m->target_key, target_key_values(m), sizeof(double) * static_cast<size_t>(n));
  m->target_key_count = n;
  m->target_key_flags = m->flags & KEL_GBM_INITIAL_F;
  return true;
}

// Whether the model keeps its working targets: while training, with the cache, not for the Huber loss.
bool keeps_targets(const KelBoostModel *m, int32_t loss) {
  // A Huber target also depends on huber_delta, which the key does not cover.
  return loss != KEL_GBM_LOSS_HUBER && (m->flags & (KEL_GBM_HUBER | KEL_GBM_TRAINED)) == 0 &&
         (m->flags & KEL_GBM_CACHE) != 0;
}

// The slot of an observation's working target for class k while training, or -1 when it is not kept.
int64_t target_slot(KelBoostModel *m, int32_t loss, int32_t k, int64_t observation) {
  if (!keeps_targets(m, loss) || observation < 0 || observation >= m->observations) return -1;
  // The classes lie one after another, each over all observations: with 1000 observations, class 2
  // and observation 5 use slot 2005.
  const int64_t j = m->classes > 2 ? observation + m->observations * k : observation;
  if (j >= m->cache_length) return -1;
  // Asking for a slot can empty all of them when the initial values have changed, so this has to
  // run before a slot is read.
  if (!target_key_holds(m) && !target_reset(m)) return -1;
  return j;
}

// The run's parameters and the model, as the working target's entries take them.
int target_entry(KelContext *ctx, KelBoostModel *model, KelTgen **g, KelBoostModel **m) {
  const int rc = kel550(ctx->tgen, g);
  if (rc != 0) return DSUP_TRACE(rc);
  *m = kel_gbm_get_struct_ptr(model);
  return *m == nullptr ? DSUP_RAISE(390) : 0;
}

}  // namespace

// Hands a whole pass direct access to the kept targets. A return of 0 with the output still at its
// defaults means that they cannot be used and the rows have to go through kel380.
int kel_gbm_kept_targets(KelContext *ctx, KelBoostModel *model, KelGbmKeptTargets *out) {
  *out = KelGbmKeptTargets{};
  KelTgen *g = nullptr;
  KelBoostModel *m = nullptr;
  if (const int rc = target_entry(ctx, model, &g, &m); rc != 0) return rc;
  // kel380's way to a kept target of a two-class or squared loss: target_slot's conditions.
  const int32_t loss = g->boost_loss;
  if (loss == KEL_GBM_LOSS_SINGLE || loss == KEL_GBM_LOSS_MULTI || !keeps_targets(m, loss)) return 0;
  if (m->working_target_position < 1) return 0;
  const bool begun = (m->flags & KEL_GBM_INITIAL_F) != 0;
  // Before F is begun the working target is made from the row's own target, so that variable must
  // exist.
  if ((!begun && m->class_target_position < 1) || m->observations < 1 || m->cache_length < 1) return 0;
  // The kept targets forgotten here rather than at kel380's first row (it forgets them before it
  // reads a slot, and a slot is read nowhere else): every row of the pass is then one not kept yet.
  // Before F is begun, kel380 makes the row's target of its own target alone and keeps none; the
  // slots, marked for that, are forgotten again once F is begun.
  if (!target_key_holds(m) || m->target_plants == nullptr || m->target_values == nullptr)
    if (!target_reset(m)) return 0;
  // The iteration set up as kel380's first call of it would (what it resets serves the Huber loss
  // alone, which is not read here).
  if (m->current_iteration < g->current_plant) kel_gbm_init_iteration(m, g);
  // The arrays still belong to the model. An entry is valid only where its plant number equals
  // out->plant.
  out->plants = m->target_plants;
  out->values = m->target_values;
  out->count = std::min<int64_t>(m->observations, m->cache_length);
  out->plant = g->current_plant;
  // Turned from a position counted from one into an index into the row.
  out->position = m->working_target_position - 1;
  out->loss = loss;
  if (!begun) {
    out->fresh_model = m;
    out->unbegun = true;
    return 0;
  }
  if (loss == KEL_GBM_LOSS_TWO_CLASS || loss == KEL_GBM_LOSS_SQUARED) return kel_gbm_fresh_begin(ctx, m, out);
  return 0;
}

// Writes the working target of one observation into its row. A target kept earlier in the same
// plant is copied; otherwise it is computed from the present prediction and kept when there is a
// slot. The row must hold the working target variable, whose position is used unchecked.
int kel380(KelContext *ctx, KelBoostModel *model, double *row, int64_t observation) {
  KelTgen *g = nullptr;
  KelBoostModel *m = nullptr;
  int rc = target_entry(ctx, model, &g, &m);
  if (rc != 0) return rc;
  const int32_t loss = g->boost_loss;
  double *out = &row[m->working_target_position - 1];
  if (loss == KEL_GBM_LOSS_SINGLE) {
    *out = 0;
    return 0;
  }
  if (loss != KEL_GBM_LOSS_MULTI) {
    // The first row of a new plant resets the iteration's extremes; the multi-class loss does not
    // use this path.
    if (m->current_iteration < g->current_plant) kel_gbm_init_iteration(m, g);
    // Without initial values there is no prediction to subtract, so the target itself serves, or
    // -1 and 1 for two classes. Nothing is put in the working target slots here.
    if ((m->flags & KEL_GBM_INITIAL_F) == 0) {
      const double y = row[m->class_target_position - 1];
      if (loss == KEL_GBM_LOSS_HUBER) {
        *out = y;
        m->flags |= KEL_GBM_RAW_TARGETS;
        // An observation outside the cache is not stored but still enters the count and the
        // extremes below.
        if ((m->flags & KEL_GBM_CACHE) && observation >= 0 && observation < m->cache_length) {
          m->cache_markers[observation] = -1;
          m->cache_values[observation] = y;
        }
        m->cached_count += 1;
        m->min_residual = std::min(m->min_residual, y);
        m->max_residual = std::max(m->max_residual, y);
      } else if (loss == KEL_GBM_LOSS_TWO_CLASS) {
        *out = y == 0 ? -1 : 1;
      } else {
        *out = y;
      }
      return 0;
    }
  }
  // In a multi-class run the trees of an iteration take the classes in turn: with 3 trees per
  // iteration, plant 7 is for class 1. The lower bound of one avoids a division by zero.
  const int32_t k = loss == KEL_GBM_LOSS_MULTI ? g->current_plant % std::max<int32_t>(g->trees_per_iteration, 1) : 0;
  // The row's F, and so its working target, stays the same on every pass of the plant.
  const int64_t slot = target_slot(m, loss, k, observation);
  if (slot >= 0 && m->target_plants[slot] == g->current_plant) {
    *out = m->target_values[slot];
    return 0;
  }
  // The target is read only here: a kept working target does not touch the row's line of it.
  const double y = row[m->class_target_position - 1];
  double p = 0;
  if ((rc = kel376(ctx, m, row, k, observation, nullptr, &p)) != 0) return KEL_GBM_PASS(rc);
  // Zero for the other losses, which turns off the limit in kel_gbm_train_input_obs_sub.
  const double d = (m->flags & KEL_GBM_HUBER) ? m->huber_delta : 0;
  double r = 0;
  kel_gbm_train_input_obs_sub(y, k, p, loss, d, &r);
  *out = r;
  // Reached only after kel376 has succeeded, so a failed prediction leaves the slot unmarked for
  // this plant. The plant number makes the value lapse by itself when the next plant begins.
  if (slot >= 0) {
    m->target_plants[slot] = g->current_plant;
    m->target_values[slot] = r;
  }
  return 0;
}
