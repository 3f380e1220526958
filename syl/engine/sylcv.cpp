// The cross-validation record of a single tree and its folds; the fold trees' assessments folded
// into the main subtree sequence (syl454) and the fold trees removed (syl453).
#define DSUP_MODULE "sylmin"
#include "syl/engine/sylcv.h"

#include <cstring>

#include "dsup/dsup.h"
#include "kel/assess/keleval.h"
#include "kel/assess/kelseq.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "subs/zsubs.h"
#include "syl/engine/sylengine.h"

namespace {

// Negative codes and 1 to 3 get a trace entry. 0 and codes above 3, such as the 258 of syl448,
// pass through untouched.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Rounds up to a multiple of 8, so 13 gives 16 and 16 stays 16. The argument must not be negative;
// syl_cv_init_offsets checks that first.
int64_t round8(int64_t n) { return (n + 7) / 8 * 8; }

// The strata array starts right behind the struct, so the struct's size is rounded up to keep that
// start on an 8-byte boundary.
constexpr int64_t kRecordBytes = (sizeof(SylCrossValidation) + 7) / 8 * 8;

// Overview flags of the main tree: the cross-validated assessment is in its sequence; the derived
// results cleared with it.  A fold tree's overview: its subtree sequence was rebuilt for validation.
constexpr uint32_t kOvCvAssessed = 0x200;
// Contains the 0x200 of kOvCvAssessed, so clearing this mask also lets combine run again instead
// of returning early.
constexpr uint32_t kOvCvCleared = 0x370;
// Second option word: cross-validation wanted again, under way, done.
constexpr uint32_t kCvKeepMask = 0x9dffffffu;

// Both arrays live in the record's own block and are found by offset from its start, one byte per
// observation. The offsets must have been set by syl_cv_init_offsets.
uint8_t *strata_of(SylCrossValidation *r) { return reinterpret_cast<uint8_t *>(r) + r->strata_offset; }
uint8_t *folds_of(SylCrossValidation *r) { return reinterpret_cast<uint8_t *>(r) + r->folds_offset; }

// Work arrays of the assignment, released on every path.
struct Work {
  // Observations per stratum code, filled once by syl448.
  int64_t *counts = nullptr;
  // Places still open in each fold for the stratum at hand; fold f is at index f - 1.
  int64_t *quota = nullptr;
  // Chances of the folds for the current draw, rebuilt from the quotas for each observation.
  double *probs = nullptr;
  ~Work() {
    dsup_free(counts);
    dsup_free(quota);
    dsup_free(probs);
  }
};

template <class T>
int take(T **out, int64_t n) {
  const int64_t bytes = n * static_cast<int64_t>(sizeof(T));
  *out = static_cast<T *>(dsup_alloc(bytes));
  return *out == nullptr ? DSUP_NOMEM(bytes) : 0;
}

// The folds of one stratum: quotas from the rotating pointer on, then a draw per observation.
int assign_stratum(SylCrossValidation *r, Work &w, uint8_t code, int64_t c, int32_t *pointer) {
  const int32_t k = r->fold_count;
  // Every fold gets the even share, and the remainder goes out one place at a time. With 4 folds
  // and 11 observations each fold gets 2, then folds 1, 2 and 3 get one more and the pointer rests
  // on 4.
  for (int32_t f = 0; f < k; ++f) w.quota[f] = c / k;
  for (int64_t left = c - k * (c / k); left > 0; --left) {
    // The pointer is 1-based and lives on in the caller, so the next stratum's remainder starts
    // where this one stopped. If 5 observations follow the 11 above, the spare place goes to fold
    // 4 and all four folds end with 4. Restarting at 1 each time would overfill the low folds.
    ++w.quota[*pointer - 1];
    *pointer = *pointer == k ? 1 : *pointer + 1;
  }
  const uint8_t *strata = strata_of(r);
  uint8_t *folds = folds_of(r);
  for (int64_t i = 0; i < r->observation_count; ++i) {
    if (strata[i] != code) continue;
    int32_t open = 0, only = 0;
    double sum = 0;
    for (int32_t f = 0; f < k; ++f) {
      w.probs[f] = w.quota[f] > 0 ? static_cast<double>(w.quota[f]) : 0.0;
      if (w.quota[f] > 0) {
        // Remembers the first open fold. It is used as the answer only if no other fold is open,
        // and then no random number is drawn.
        if (open == 0) only = f + 1;
        ++open;
        sum += w.probs[f];
      }
    }
    // The quotas add up to the stratum's count, so running out of places means the count passed in
    // does not match the codes.
    if (open == 0) return DSUP_RAISE(387);
    int32_t fold = only;
    if (open > 1) {
      if (r->stream == nullptr) return DSUP_RAISE(387);
      // Chances are proportional to the places left: quotas 3, 0 and 1 become 0.75, 0 and 0.25.
      for (int32_t f = 0; f < k; ++f) w.probs[f] /= sum;
      fold = static_cast<int32_t>(zrndtbl(k - 1, w.probs, r->stream));
      // The drawn number is used as a 1-based fold. One without a place left would push its quota
      // below zero and break the balance, so it is refused.
      if (fold < 1 || fold > k || w.quota[fold - 1] <= 0) return DSUP_RAISE(387);
    }
    // Taking the place away makes this a draw without replacement, so every fold ends with exactly
    // its quota whatever the stream yields.
    --w.quota[fold - 1];
    folds[i] = static_cast<uint8_t>(fold);
  }
  return 0;
}

// Here a missing sequence is an error (316), unlike in syl453, which accepts a tree without one.
int fetch_sequence(KelTree *tree, KelSubtreeSequence **seq) {
  void *cap = nullptr;
  const int rc = kel183(tree, KEL_SLOT_SEQUENCE, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || cap == nullptr) return DSUP_RAISE(316);
  *seq = static_cast<KelSubtreeSequence *>(cap);
  return 0;
}

// The validation arrays of a sequence: rows holds subtrees, capacity entries are there.
struct Arrays {
  int32_t rows = 0, capacity = 0;
  double *values = nullptr, *assess = nullptr;
};

// The pointers handed back lead into the sequence itself, so writing through them changes the
// sequence.
int arrays_of(KelSubtreeSequence *seq, Arrays *a) {
  int rc = kel587(seq, &a->rows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc == 0) rc = kel588(seq, &a->capacity, nullptr, nullptr, nullptr, &a->values, &a->assess, nullptr);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Steps 1 to 5 of the combination, on the pushed plant stack.
int combine(KelContext *ctx, KelTgen *g) {
  int rc = kel559(ctx, 0);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  // Once the main tree is marked, a further call ends here and leaves the combined values alone.
  if (ov->overview_flags & kOvCvAssessed) return 0;
  // Without a fold tree there is nothing to combine: the main sequence keeps what it holds and is
  // not marked as cross-validated.
  if (g->plant_count < 2) return 0;
  KelSubtreeSequence *main_seq = nullptr;
  if ((rc = fetch_sequence(ctx->tree, &main_seq)) != 0) return rc;
  SylCvSeqAccum acc{};
  if ((rc = syl_cv_seq_begin(&acc, main_seq)) != 0) return rc;
  const bool assessment = g->assessment_measure == 1 || g->assessment_measure == 3;
  // Plant 0 is the main tree and the folds start at 1. Selecting a plant changes ctx->tree, which
  // is why main_seq was fetched before the loop.
  for (int32_t p = 1; p < g->plant_count; ++p) {
    if ((rc = kel559(ctx, p)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel076(ctx)) != 0) return traced(rc);
    if ((rc = kel889(ctx->tree)) != 0) return traced(rc);
    // Must come before the fold's sequence is read: for measures 1 and 3 the accumulation also
    // takes the assess array.
    if (assessment && (rc = kel071(ctx, (g->flag_word1 & KEL_F1_SEQ_PRIORS) ? 1 : 0)) != 0) return traced(rc);
    KelSubtreeSequence *seq = nullptr;
    if ((rc = fetch_sequence(ctx->tree, &seq)) != 0) return rc;
    KelTrov *fold = nullptr;
    if ((rc = kel198(ctx->tree, &fold)) != 0) return DSUP_TRACE(rc);
    // Each fold counts by its validation weight. A weight that is not positive stops the whole
    // combination with an error.
    if ((rc = syl_cv_seq_accum(&acc, fold->valid_weight, seq)) != 0) return rc;
  }
  if ((rc = syl_cv_seq_end(&acc)) != 0) return rc;
  // The loop left the last fold selected, so the main tree and its overview are fetched again
  // before the flags are set.
  if ((rc = kel559(ctx, 0)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  // Set only after the averages are complete. After an error the mark is absent, and the next call
  // starts again from zeroed arrays.
  ov->overview_flags |= kOvCvAssessed;
  ov->overview_flags &= ~KEL_TROV_SELECTION_SEEN;
  return 0;
}

}  // namespace

// Checks the type tag before any other field is used. A null or foreign pointer raises 390 and
// gives null, which the caller must test.
SylCrossValidation *syl_cv_get_ptr(void *record) {
  auto *r = static_cast<SylCrossValidation *>(record);
  if (r == nullptr || r->header.type_tag != SYL_CV_TAG) {
    dsup_raise(390, DSUP_MODULE, __LINE__);
    return nullptr;
  }
  return r;
}

// Declares r in the calling function and returns from that function on a bad record. It therefore
// fits only functions returning int, once per scope, as a statement of its own.
#define CV_OR_FAIL(p)                               \
  SylCrossValidation *r = syl_cv_get_ptr(p);        \
  if (r == nullptr) return DSUP_TRACE(-390)

// One block holds the struct, then the strata, then the folds. For 13 observations each array
// takes 16 bytes, so the folds start at kRecordBytes + 16 and the total is kRecordBytes + 32.
// Either pointer may be null, to get only the size or only the offsets.
int syl_cv_init_offsets(SylCrossValidation *record, int64_t observations, int64_t *bytes) {
  if (observations < 0) return DSUP_RAISE(323);
  const int64_t each = round8(observations);
  if (record != nullptr) {
    record->strata_offset = kRecordBytes;
    record->folds_offset = kRecordBytes + each;
  }
  if (bytes != nullptr) *bytes = kRecordBytes + 2 * each;
  return 0;
}

int syl442(int64_t observations, int64_t *bytes) { return syl_cv_init_offsets(nullptr, observations, bytes); }

// Sets up a block the caller has allocated and still owns. It is meant for a fresh block, since a
// stream pointer already in it would be overwritten.
int syl452(void *record, int64_t bytes, int64_t observations, int32_t requested_strata) {
  if (record == nullptr) {
    dsup_raise(390, DSUP_MODULE, __LINE__);
    return DSUP_TRACE(-390);
  }
  int64_t needed = 0;
  int rc = syl442(observations, &needed);
  if (rc != 0) return rc;
  if (bytes < needed) return DSUP_RAISE(387);
  if (requested_strata < 0 || requested_strata > SYL_CV_MAX_STRATA) return DSUP_RAISE(323);
  // Leaves the stream null, the cursor at 0 and every fold at 0, which is not a valid fold number.
  // syl443 and syl444 rely on the null stream to know there is nothing to release.
  std::memset(record, 0, static_cast<size_t>(bytes));
  auto *r = static_cast<SylCrossValidation *>(record);
  if ((rc = kel901(r, SYL_CV_TAG)) != 0) return DSUP_TRACE(rc);
  r->header.byte_length = static_cast<uint64_t>(bytes);
  syl_cv_init_offsets(r, observations, nullptr);
  r->observation_count = observations;
  if (zbugi("sylcv")) r->flags |= SYL_CV_DEBUG;
  r->requested_strata = requested_strata;
  // Without a requested number, the strata are capped by the observations, so a small data set
  // gets one stratum per observation and an empty one gets 0.
  r->strata = requested_strata > 0 ? requested_strata
                                   : static_cast<int32_t>(observations < SYL_CV_INTERVAL_STRATA ? observations
                                                                                                : SYL_CV_INTERVAL_STRATA);
  return 0;
}

// Prepares random assignment. A nonzero seed restarts the stream; seed 0 carries on with the
// existing stream, or opens one with the default seed. The strata follow through syl456, then
// syl448 draws the folds.
int syl443(void *record, int32_t folds, uint64_t seed) {
  CV_OR_FAIL(record);
  if (folds < 1 || folds > SYL_CV_MAX_FOLDS) return DSUP_RAISE(323);
  r->fold_count = folds;
  r->cursor = 0;
  if (seed != 0 && r->stream != nullptr) {
    zrndfre(r->stream);
    r->stream = nullptr;
  }
  if (r->stream == nullptr) {
    r->stream = zrndalo(seed != 0 ? seed : SYL_CV_DEFAULT_SEED);
    if (r->stream == nullptr) return DSUP_RAISE(374);
  }
  // Clearing the assigned flag makes syl451 refuse the old folds until a new assignment is
  // finished.
  r->flags = (r->flags | SYL_CV_RANDOM) & ~(SYL_CV_GIVEN | SYL_CV_ASSIGNED);
  return 0;
}

// Prepares for folds supplied by the caller: they come one by one through syl455 and are closed by
// syl449. No draw is needed, so the stream is released.
int syl444(void *record, int32_t folds) {
  CV_OR_FAIL(record);
  if (folds < 1 || folds > SYL_CV_MAX_FOLDS) return DSUP_RAISE(323);
  r->fold_count = folds;
  r->cursor = 0;
  if (r->stream != nullptr) zrndfre(r->stream);
  r->stream = nullptr;
  r->flags = (r->flags | SYL_CV_GIVEN) & ~(SYL_CV_RANDOM | SYL_CV_ASSIGNED);
  return 0;
}

// Gives up the random stream but keeps the folds and the assigned flag, so syl451 still answers
// afterwards.
int syl447(void *record) {
  CV_OR_FAIL(record);
  if (r->stream != nullptr) zrndfre(r->stream);
  r->stream = nullptr;
  r->flags &= ~SYL_CV_RANDOM;
  return 0;
}

// Answers 1 or 0, but a bad record returns the traced error, so callers should not treat every
// nonzero result as yes.
int syl440(void *record) {
  CV_OR_FAIL(record);
  return (r->flags & (SYL_CV_RANDOM | SYL_CV_HELD)) == SYL_CV_RANDOM ? 1 : 0;
}

int syl456(void *record, double target) {
  CV_OR_FAIL(record);
  // More observations than the record was made for would write past its block.
  const int rc = syl_cv_set_stratum(r, r->cursor, target);
  if (rc != 0) return rc;
  // Moves on only after success, so a refused target leaves the cursor on the same observation.
  // syl455 advances the same cursor, and syl443 and syl444 set it back to 0.
  ++r->cursor;
  return 0;
}

int syl_cv_set_stratum(void *record, int64_t observation, double target) {
  CV_OR_FAIL(record);
  if (observation < 0 || observation >= r->observation_count) return DSUP_RAISE(387);
  int64_t code;
  if (r->requested_strata > 0) {
    // Written as a negated range test so that a NaN target fails as well; it would otherwise reach
    // the integer conversion.
    if (!(target >= 0 && target < r->strata)) return DSUP_RAISE(323);
    code = static_cast<int64_t>(target);
  } else {
    // The target plays no part here; the code follows from the position alone. With 4 strata,
    // observation 10 gets code 2. The test for 0 strata avoids a modulo by zero.
    code = r->strata > 0 ? observation % r->strata : 0;
  }
  strata_of(r)[observation] = static_cast<uint8_t>(code);
  return 0;
}

int syl455(void *record, int32_t fold) {
  CV_OR_FAIL(record);
  if (fold < 1 || fold > SYL_CV_MAX_FOLDS) return DSUP_RAISE(323);
  if (r->cursor >= r->observation_count) return DSUP_RAISE(387);
  folds_of(r)[r->cursor++] = static_cast<uint8_t>(fold);
  return 0;
}

// Call it after the last syl455. It does not look at the cursor, and an observation without a fold
// would still read as 0.
int syl449(void *record) {
  CV_OR_FAIL(record);
  r->flags |= SYL_CV_ASSIGNED;
  return 0;
}

// Needs the strata codes and a fold count from syl443. It returns 258, without raising an error or
// assigning folds, when fewer than two strata hold observations.
int syl448(KelContext *ctx, void *record) {
  CV_OR_FAIL(record);
  Work w;
  const int32_t strata = r->strata;
  int rc = 0;
  if (strata > 0 && (rc = take(&w.counts, strata)) != 0) return rc;
  const uint8_t *codes = strata_of(r);
  for (int64_t i = 0; i < r->observation_count; ++i) {
    // Guards the index into counts. With 0 strata no counts array exists, and this test turns away
    // the first observation before it is touched.
    if (codes[i] >= strata) return DSUP_RAISE(387);
    ++w.counts[codes[i]];
  }
  int32_t held = 0;
  for (int32_t s = 0; s < strata; ++s) held += w.counts[s] > 0 ? 1 : 0;
  if (strata <= 0 || r->observation_count <= 0 || held <= 1) return 258;
  // Empty strata only cause a warning; the loop further down skips them.
  if (held < strata) {
    if (ctx != nullptr) ++ctx->warning_count;
    if (ctx == nullptr || !(ctx->run_flags & KEL_RUN_GENERIC)) xpmlog(600, 162, held, strata);
  }
  const int32_t k = r->fold_count;
  if (k < 1) return DSUP_RAISE(388);
  if ((rc = take(&w.quota, k)) != 0) return rc;
  if ((rc = take(&w.probs, k)) != 0) return rc;
  // Shared by all strata, so that the fold totals over the whole data set differ by at most one.
  int32_t pointer = 1;
  for (int32_t s = 0; s < strata; ++s) {
    if (w.counts[s] == 0) continue;
    if ((rc = assign_stratum(r, w, static_cast<uint8_t>(s), w.counts[s], &pointer)) != 0) return rc;
  }
  r->flags |= SYL_CV_ASSIGNED;
  return 0;
}

int syl451(void *record, int64_t observation, int32_t *fold) {
  CV_OR_FAIL(record);
  if (!(r->flags & SYL_CV_ASSIGNED)) return DSUP_RAISE(387);
  if (observation < 0 || observation >= r->observation_count) return DSUP_RAISE(323);
  *fold = folds_of(r)[observation];
  return 0;
}

// Returns 0 for a null or foreign record without raising an error, so it can be used to ask
// whether there are folds.
int32_t syl_cv_fold_count(const void *record) {
  const auto *r = static_cast<const SylCrossValidation *>(record);
  return r != nullptr && r->header.type_tag == SYL_CV_TAG ? r->fold_count : 0;
}

// Returns the tree's record, or makes and attaches one at the first call. With out null it only
// ensures that the record exists.
int syl420(KelContext *ctx, SylCrossValidation **out) {
  if (ctx == nullptr || ctx->tree == nullptr) return DSUP_RAISE(390);
  int32_t exists = 0;
  int rc = kel185(ctx->tree, KEL_SLOT_CV_RECORD, -1, &exists);
  if (rc < 0) return DSUP_TRACE(rc);
  const bool has_slot = rc == 0;  // 1: no slot yet; a slot may also be there without its record
  if (has_slot && exists) {
    if (out == nullptr) return 0;
    void *cap = nullptr;
    if ((rc = kel183(ctx->tree, KEL_SLOT_CV_RECORD, &cap)) != 0) return traced(rc);
    *out = syl_cv_get_ptr(cap);
    return *out != nullptr ? 0 : DSUP_TRACE(-390);
  }
  int64_t bytes = 0;
  if ((rc = syl442(ctx->observation_count, &bytes)) != 0) return rc;
  int32_t classes = 0;
  // For an interval target classes stays 0, which makes syl452 choose the number of strata itself.
  // Otherwise there is one stratum per level of the target.
  if (!(ctx->model_flags & SYL_MODEL_INTERVAL_TARGET)) {
    int32_t target = 0;
    if ((rc = kel653(ctx->variable_set, 2, &target)) != 0) return rc == 1 ? DSUP_RAISE(388) : traced(rc);
    void *table = nullptr;
    if ((rc = kel647(ctx->variable_set, target, &table)) != 0) return rc == 1 ? DSUP_RAISE(388) : traced(rc);
    if ((rc = kel619(static_cast<KelLevelTable *>(table), &classes, nullptr, nullptr, nullptr)) != 0)
      return traced(rc);
  }
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  rc = syl452(block, bytes, ctx->observation_count, classes);
  // The slot is created only if absent. Should storing the block then fail, the slot stays empty,
  // and a later call handles that through has_slot.
  if (rc == 0 && !has_slot && (rc = kel189(ctx->tree, KEL_SLOT_CV_RECORD)) != 0) rc = traced(rc);
  if (rc == 0 && (rc = kel190(ctx->tree, KEL_SLOT_CV_RECORD, block)) != 0) rc = traced(rc);
  // Until kel190 has succeeded the block belongs to this function and must be freed here;
  // afterwards the tree holds it.
  if (rc != 0) {
    dsup_free(block);
    return rc;
  }
  if (out != nullptr) *out = static_cast<SylCrossValidation *>(block);
  return 0;
}

int syl_cv_seq_begin(SylCvSeqAccum *acc, KelSubtreeSequence *main_sequence) {
  if (acc == nullptr || main_sequence == nullptr) return DSUP_RAISE(388);
  *acc = SylCvSeqAccum{};
  int32_t measure = 0;
  int rc = kel587(main_sequence, nullptr, nullptr, &measure, nullptr, nullptr, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  if (measure == 1 || measure == 3) acc->flags |= SYL_CV_SEQ_SECOND;
  Arrays a;
  if ((rc = arrays_of(main_sequence, &a)) != 0) return rc;
  // Clears up to the capacity, not just the rows in use, so no older validation value survives
  // behind the last subtree.
  for (int32_t j = 0; j < a.capacity; ++j) {
    a.values[j] = 0;
    if (acc->flags & SYL_CV_SEQ_SECOND) a.assess[j] = 0;
  }
  acc->sequence = main_sequence;
  return 0;
}

// Adds one fold's values, times its weight, to the sums in the main sequence. After an error part
// of the rows may already be added, so the accumulation must start over with syl_cv_seq_begin.
int syl_cv_seq_accum(SylCvSeqAccum *acc, double weight, KelSubtreeSequence *fold_sequence) {
  if (acc == nullptr || acc->sequence == nullptr || fold_sequence == nullptr) return DSUP_RAISE(388);
  if (!(weight > 0)) return DSUP_RAISE(388);
  const bool second = (acc->flags & SYL_CV_SEQ_SECOND) != 0;
  Arrays m, f;
  int rc = arrays_of(acc->sequence, &m);
  if (rc == 0) rc = arrays_of(fold_sequence, &f);
  if (rc != 0) return rc;
  if (m.rows < 1 || f.rows < 1) return DSUP_RAISE(388);
  // Row 0 pairs with the fold's row 0 directly; only the later rows need a match from kel58c.
  m.values[0] += weight * f.values[0];
  if (second) m.assess[0] += weight * f.assess[0];
  // Each kel58c call receives the carry left by the row before, so the rows must be taken in
  // rising order and the carry started afresh for each fold.
  double carry = -1.0;
  for (int32_t j = 1; j < m.rows; ++j) {
    int32_t at = -1;
    if ((rc = kel58c(acc->sequence, j, carry, fold_sequence, &carry, &at)) != 0) return DSUP_TRACE(rc);
    // The matched row indexes the fold's arrays, so it is checked before use.
    if (at < 0 || at >= f.rows) return DSUP_RAISE(323);
    m.values[j] += weight * f.values[at];
    if (second) m.assess[j] += weight * f.assess[at];
  }
  acc->total_weight += weight;
  ++acc->folds;
  return 0;
}

int syl_cv_seq_end(SylCvSeqAccum *acc) {
  if (acc == nullptr || acc->sequence == nullptr) return DSUP_RAISE(388);
  // No fold added: a division by a total weight of 0; the sequence is not marked as validated.
  if (acc->folds < 1 || !(acc->total_weight > 0)) {
    acc->sequence = nullptr;
    return DSUP_RAISE(388);
  }
  Arrays m;
  int rc = arrays_of(acc->sequence, &m);
  if (rc != 0) return rc;
  for (int32_t j = 0; j < m.rows; ++j) {
    // Turns the sums into weighted means. Folds of weight 30 and 10 with values 0.2 and 0.4 sum to
    // 10, and 10 / 40 gives 0.25.
    m.values[j] /= acc->total_weight;
    if (acc->flags & SYL_CV_SEQ_SECOND) m.assess[j] /= acc->total_weight;
  }
  rc = kel586(acc->sequence, 2);
  // Ends the accumulator's use: another accumulation or end without a new begin fails with 388.
  acc->sequence = nullptr;
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

int syl454(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
  rc = combine(ctx, g);
  // Popped whether or not combine succeeded, so the caller gets its own plant selection back. An
  // error from combine takes precedence over one from the pop.
  const int popped = kel55d(ctx);
  if (rc != 0) return rc;
  return popped == 0 ? 0 : DSUP_TRACE(popped);
}

int syl453(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind != KEL_KIND_OPTION_TREE && g->model_kind != KEL_KIND_TREE) return DSUP_RAISE(318);
  if ((rc = kel54a(ctx, 1)) != 0) return traced(rc);
  // The main tree must be the selected one, because the deletion and the overview below both go
  // through ctx->tree.
  if ((rc = kel559(ctx, 0)) != 0) return DSUP_TRACE(rc);
  if ((rc = KelTreeDeleteCV(ctx->tree)) != 0) return DSUP_TRACE(rc);
  g->flag_word3 &= ~KEL_F3_ALIGN_CV;  // no fold trees are kept any more
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  // The model stays marked as validated only if the main tree has a validation count of its own; a
  // missing or zero count removes the mark.
  if (wzmis(ov->valid_count) || !(ov->valid_count > 0)) ctx->model_flags &= ~SYL_MODEL_VALIDATED;
  // Only after a finished cross-validation do the sequence's validation values stem from the
  // folds. Otherwise they are left as they are.
  if (g->flag_word2 & SYL_F2_CV_DONE) {
    void *cap = nullptr;
    rc = kel183(ctx->tree, KEL_SLOT_SEQUENCE, &cap);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0 && cap != nullptr && (rc = KelSeqClearValid(static_cast<KelSubtreeSequence *>(cap))) != 0)
      return DSUP_TRACE(rc);
    ov->overview_flags &= ~kOvCvCleared;
  }
  // Clears the three bits 0x62000000 and keeps the rest, whether or not cross-validation was done.
  // It comes last because the test above still reads this word.
  g->flag_word2 &= kCvKeepMask;
  return 0;
}
