// Cross-validation training of a single tree: one fold tree per fold and repetition (plants 1 to
// K x R after the main tree), each grown in the data passes on the observations outside its fold and
// validated on its fold; the assessments are then combined into the main tree's sequence.
#define DSUP_MODULE "sylmin"
#include "dsup/dsup.h"
#include "kel/assess/keleval.h"
#include "kel/assess/kelgood.h"
#include "kel/grow/kelregt.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylcv.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"

namespace {

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

bool generic(const KelContext *ctx) { return (ctx->run_flags & KEL_RUN_GENERIC) != 0; }

// Second option word: cross-validation wanted again (also: both model-changed bits), under way, done.
constexpr uint32_t kCvAgain = 0x2000000;
constexpr uint32_t kCvAgainBoth = 0x4000000 | 0x8000000;
constexpr uint32_t kCvUnderWay = 0x20000000;
// Overview flag of a fold tree: its sequence was rebuilt for the validation pass.
constexpr uint32_t kOvFoldSequence = 0x400;
constexpr int32_t kRoleTarget = 2, kRoleFrequency = 4, kRoleTreatment = 9;

void set_state(KelContext *ctx, int32_t state) {
  SylRunExtension *x = syl_run_extension(ctx);
  if (x != nullptr) x->cv_state = state;
}

int position(KelContext *ctx, int32_t role, int32_t *at) {
  int32_t v = -1;
  const int rc = kel653(ctx->variable_set, role, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  *at = rc == 0 && v > 0 ? v - 1 : -1;
  return 0;
}

// Level count of a variable with a level table.
int levels_of(KelContext *ctx, int32_t variable, int32_t *levels) {
  void *table = nullptr;
  int rc = kel647(ctx->variable_set, variable, &table);
  if (rc == 1 || (rc == 0 && table == nullptr)) return DSUP_RAISE(388);
  if (rc != 0) return traced(rc);
  rc = kel619(static_cast<KelLevelTable *>(table), levels, nullptr, nullptr, nullptr);
  return rc == 0 ? 0 : traced(rc);
}

SylTrainInput *training_input(KelContext *ctx) {
  return ctx->train_input != nullptr ? syl_inds_get_ptr(ctx->train_input) : nullptr;
}

// Every observation of the training input, block by block, with its running index.
template <class Fn>
int each_observation(KelContext *ctx, Fn fn) {
  SylTrainInput *input = training_input(ctx);
  if (input == nullptr) return DSUP_RAISE(387);
  return syl_inds_each_observation(ctx, input, fn);
}

// Blocks of the training pool, given back on every path.
struct PoolBlocks {
  KelContext *ctx;
  void *stack = nullptr, *fractions = nullptr, *branches = nullptr;
  ~PoolBlocks() {
    for (void *b : {stack, fractions, branches})
      if (b != nullptr) syl_rday_give(ctx, b);
  }
};

// Steps 4 to 9 of syl183, with the under-way bit set.
int cross_validate(KelContext *ctx, KelTgen *g) {
  int32_t folds = g->cv_folds;
  uint64_t seed = g->cv_seed;
  int rc = 0;
  if (g->cv_fold_variable >= 1) {
    if ((rc = levels_of(ctx, g->cv_fold_variable, &folds)) != 0) return rc;
    seed = 0;
  }
  // The folds used are the model's folds: a saved model counts its fold trees by them.
  if (folds >= 1 && folds <= SYL_CV_MAX_FOLDS) g->cv_folds = folds;
  const int32_t repetitions = g->cv_repetitions;
  if (folds < 1 || folds > SYL_CV_MAX_FOLDS || repetitions < 1 ||
      static_cast<int64_t>(folds) * repetitions + 1 > INT16_MAX)
    return DSUP_RAISE(323);
  if (g->plant_count > 1) {
    if ((rc = kel54a(ctx, 1)) != 0) return traced(rc);
    if ((rc = KelTreeDeleteCV(ctx->tree)) != 0) return DSUP_TRACE(rc);
  }
  if ((rc = kel716(ctx, 23, static_cast<double>(folds) * repetitions + 1)) != 0) return traced(rc);
  if ((rc = KelTreeAllocCV(ctx, 0, 0)) != 0) return traced(rc);
  // The fold trees are kept as the plants after the main tree (as a saved model read back has them).
  g->flag_word3 |= KEL_F3_ALIGN_CV;
  set_state(ctx, 1);
  SylCrossValidation *record = nullptr;
  if ((rc = syl_rday_cv_init(ctx, folds, g->cv_fold_variable, seed, repetitions, &record)) != 0) return traced(rc);
  int64_t total = 0;
  for (int32_t r = 0; r < repetitions; ++r) {
    if (r > 0) {
      if ((rc = syl443(record, folds, 0)) != 0) return rc;
      if ((rc = syl448(ctx, record)) != 0) return traced(rc);
    }
    int32_t first = -1;
    for (int32_t f = 0; f < folds; ++f) {
      int32_t plant = -1;
      if ((rc = kel55a(ctx, &plant)) != 0) return traced(rc);
      if (first < 0) first = plant;
      KelTrov *ov = nullptr;
      if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
      if ((rc = SylTaskNodeStackAdd(ctx, g, ov->root_id, plant, nullptr)) != 0) return traced(rc);
    }
    int64_t passes = 0;
    if ((rc = syl188(ctx, first, folds, nullptr, &passes)) != 0) return traced(rc);
    total += passes;
    if ((rc = syl_rday_cv_valid(ctx, record, first, folds)) != 0) return traced(rc);
  }
  if (total != 0 && !generic(ctx)) xpmlog(600, 19, static_cast<long long>(total));
  if ((rc = syl454(ctx)) != 0) return traced(rc);
  if ((rc = kel559(ctx, 0)) != 0) return DSUP_TRACE(rc);
  set_state(ctx, 2);
  g->flag_word2 = (g->flag_word2 & ~kCvAgain) | SYL_F2_CV_DONE;
  return 0;
}

}  // namespace

int syl183(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind != KEL_KIND_OPTION_TREE && g->model_kind != KEL_KIND_TREE) return DSUP_RAISE(166);
  const bool again = (g->flag_word2 & kCvAgain) || (g->flag_word2 & kCvAgainBoth) == kCvAgainBoth;
  if (g->plant_count != 1 && !again) return traced(syl454(ctx));
  if ((rc = kel559(ctx, 0)) != 0) return DSUP_TRACE(rc);
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  if (ov->leaf_count <= 1) return 1;
  g->flag_word2 |= kCvUnderWay;
  // The validation pass of the fold trees marks the context as holding validation figures; they
  // are the fold trees' own, so the main tree keeps the mark it had.
  const uint64_t validated = ctx->model_flags & SYL_MODEL_VALIDATED;
  rc = cross_validate(ctx, g);
  ctx->model_flags = (ctx->model_flags & ~SYL_MODEL_VALIDATED) | validated;
  g->flag_word2 &= ~kCvUnderWay;
  return rc;
}

int syl_rday_cv_init(KelContext *ctx, int32_t folds, int32_t fold_variable, uint64_t seed, int32_t repetitions,
                     SylCrossValidation **out) {
  SylCrossValidation *record = nullptr;
  int rc = syl420(ctx, &record);
  if (rc != 0) return traced(rc);
  if (out != nullptr) *out = record;
  int32_t stratum = -1;
  const bool given = fold_variable >= 1;
  if (!given) {
    if ((rc = syl443(record, folds, seed)) != 0) return rc;
    if ((rc = syl440(record)) < 0) return rc;
    if (rc == 1) {
      if ((rc = position(ctx, kRoleTarget, &stratum)) != 0) return rc;
    } else if ((rc = syl448(ctx, record)) != 0) {
      return traced(rc);
    }
    if (stratum < 0) return 0;
  } else {
    if ((rc = syl444(record, folds)) != 0) return rc;
    // The repetitions after the first draw random folds: they need the strata as well.
    if (repetitions > 1 && (rc = position(ctx, kRoleTarget, &stratum)) != 0) return rc;
  }
  const int32_t column = given ? fold_variable - 1 : stratum;
  rc = each_observation(ctx, [&](int64_t i, const double *v) -> int {
    if (!given) return syl456(record, v[column]);
    if (stratum >= 0) {
      const int r = syl_cv_set_stratum(record, i, v[stratum]);
      if (r != 0) return r;
    }
    const double x = v[column];
    if (!(x >= 0 && x < folds)) return DSUP_RAISE(166);
    return syl455(record, static_cast<int32_t>(x) + 1);
  });
  if (rc != 0) return rc;
  // Every observation the record was made for must have been read, or some would keep no fold.
  if (record->cursor != record->observation_count) return DSUP_RAISE(387);
  return given ? syl449(record) : traced(syl448(ctx, record));
}

int syl_rday_cv_valid(KelContext *ctx, SylCrossValidation *record, int32_t first, int32_t folds) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (folds < 1) return DSUP_RAISE(388);
  int32_t target = -1, frequency = -1, treatment = -1;
  if ((rc = position(ctx, kRoleTarget, &target)) != 0) return rc;
  if ((rc = position(ctx, kRoleFrequency, &frequency)) != 0) return rc;
  if ((rc = position(ctx, kRoleTreatment, &treatment)) != 0) return rc;
  if (target < 0) return DSUP_RAISE(388);
  int32_t classes = 0;
  rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &classes, nullptr, nullptr);
  if (rc != 0) return traced(rc);
  void *descriptor = nullptr;
  double *decisions = nullptr;
  if (classes == 0) {
    if ((rc = kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor)) != 0) return traced(rc);
    rc = kel365(static_cast<KelIntervalTarget *>(descriptor), nullptr, nullptr, nullptr, &decisions);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  const int32_t branches = g->widest_node_count > 0 ? g->widest_node_count : g->maximum_branches;
  int32_t leaves = 0;
  for (int32_t p = first; p < first + folds; ++p) {
    if ((rc = kel559(ctx, p)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel276(ctx, INT32_MIN)) != 0) return traced(rc);
    if ((rc = kel076(ctx)) != 0) return traced(rc);
    KelTrov *ov = nullptr;
    if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
    ov->overview_flags |= kOvFoldSequence;
    if ((rc = KEL_GOOD_VALID_BEGIN(ctx, classes, 0)) != 0) return traced(rc);
    if (ov->leaf_count > leaves) leaves = ov->leaf_count;
  }
  if (leaves < 1 || branches < 1) return DSUP_RAISE(388);
  PoolBlocks b{ctx};
  b.stack = syl_rday_take(ctx, 4 * static_cast<int64_t>(leaves));
  if (b.stack == nullptr) return -374;
  b.fractions = syl_rday_take(ctx, 8 * static_cast<int64_t>(leaves));
  if (b.fractions == nullptr) return -374;
  b.branches = syl_rday_take(ctx, 8 * static_cast<int64_t>(branches));
  if (b.branches == nullptr) return -374;
  rc = each_observation(ctx, [&](int64_t i, const double *v) -> int {
    int32_t fold = 0;
    int r = syl451(record, i, &fold);
    if (r != 0) return r;
    if (fold < 1 || fold > folds) return DSUP_RAISE(387);
    if ((r = kel559(ctx, first + fold - 1)) != 0) return DSUP_TRACE(r);
    r = KEL_GOOD_VALID_ACCUM(ctx, descriptor, classes, target, frequency, treatment, v, decisions, INT32_MIN,
                             nullptr, static_cast<int32_t *>(b.stack), static_cast<double *>(b.fractions), leaves,
                             branches, static_cast<double *>(b.branches), nullptr);
    return traced(r);
  });
  if (rc != 0) return rc;
  for (int32_t p = first; p < first + folds; ++p) {
    if ((rc = kel559(ctx, p)) != 0) return DSUP_TRACE(rc);
    if ((rc = KEL_GOOD_VALID_END(ctx)) != 0) return traced(rc);
    if ((rc = kel278(ctx)) != 0) return traced(rc);
  }
  return 0;
}
