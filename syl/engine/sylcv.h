// Cross-validation of a single tree: the record of every training observation's fold (kept on the
// tree in special slot -8), the stratified random assignment of the folds, the combination of the
// fold trees' assessments into the main tree's subtree sequence, and the removal of the fold trees.
// Every operation answers 0 on success; a null record or one with a wrong stamp gives -390.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelContext;
struct ZrandStream;
struct KelSubtreeSequence;

constexpr uint16_t SYL_CV_TAG = 51143;
constexpr int32_t SYL_CV_MAX_FOLDS = 199;
constexpr int32_t SYL_CV_MAX_STRATA = 200;
constexpr int32_t SYL_CV_INTERVAL_STRATA = 20;  // strata of an interval target: positions modulo 20
constexpr uint64_t SYL_CV_DEFAULT_SEED = 864213579;

// Flags of the record.
enum : uint32_t {
  SYL_CV_RANDOM = 0x1,    // folds drawn at random (the record holds a random stream)
  SYL_CV_GIVEN = 0x2,     // folds taken from a variable
  SYL_CV_HELD = 0x4,      // tested by syl440, set by nothing here
  SYL_CV_ASSIGNED = 0x8,  // every observation has its fold
  SYL_CV_DEBUG = 0x10,    // the debug switch "sylcv" was on at the set-up
};

struct SylCrossValidation {
  KelCapsuleHeader header;  // tag 51143, byte length of the whole block
  uint32_t flags;
  int64_t observation_count;
  int32_t fold_count;        // K, 1 to 199
  int32_t requested_strata;  // the target's class count, 0 for an interval target
  int32_t strata;            // requested, or the observation count capped at 20
  ZrandStream *stream;
  int64_t cursor;            // where the next stratum code or fold number is stored
  int64_t strata_offset;     // one stratum code byte per observation, from the block's start
  int64_t folds_offset;      // one fold number byte (1..K) per observation
};

// The checked record (null after condition 390 with its traceback entry).
SylCrossValidation *syl_cv_get_ptr(void *record);
// Bytes of a record for that many observations.
int syl442(int64_t observations, int64_t *bytes);
// The same layout: offsets into the record (when given) and the byte count.
int syl_cv_init_offsets(SylCrossValidation *record, int64_t observations, int64_t *bytes);
// Sets up a cleared record in a block of that many bytes.
int syl452(void *record, int64_t bytes, int64_t observations, int32_t requested_strata);
// Fold source: random folds with a seed (0 continues the stream held, or starts the default one),
// or folds given by a variable.  Both reset the cursor.
int syl443(void *record, int32_t folds, uint64_t seed);
int syl444(void *record, int32_t folds);
int syl447(void *record);
// 1 when the strata still have to be recorded (random folds), else 0; -390 for a bad record.
int syl440(void *record);
// The next observation's stratum (its target value) or given fold number (1..199).
int syl456(void *record, double target);
int syl455(void *record, int32_t fold);
// The stratum of the observation at a position, the cursor left alone: with folds given by a
// variable, the strata of the random folds that later repetitions draw.
int syl_cv_set_stratum(void *record, int64_t observation, double target);
int syl449(void *record);
// Stratified random assignment: 0; 258 (nothing assigned) with fewer than two strata holding
// observations.
int syl448(KelContext *ctx, void *record);
// The fold (1..K) of the observation at a position (from 0).
int syl451(void *record, int64_t observation, int32_t *fold);
// K of the record, or 0 for a bad record.
int32_t syl_cv_fold_count(const void *record);

// The record of the context's tree, made on first need (out may be null).
int syl420(KelContext *ctx, SylCrossValidation **out);

// The combination of fold sequences into the main sequence, step by step.
struct SylCvSeqAccum {
  uint32_t flags;  // SYL_CV_SEQ_SECOND: the assessment values are carried as well
  double total_weight;
  int32_t folds;
  KelSubtreeSequence *sequence;
};
constexpr uint32_t SYL_CV_SEQ_SECOND = 0x20;
int syl_cv_seq_begin(SylCvSeqAccum *acc, KelSubtreeSequence *main_sequence);
int syl_cv_seq_accum(SylCvSeqAccum *acc, double weight, KelSubtreeSequence *fold_sequence);
// -388 (the sequence left unmarked) when no fold was added.
int syl_cv_seq_end(SylCvSeqAccum *acc);

// Cross-validation training of the context's tree (syl183 in sylengine.h): set-up of the folds and
// the validation pass of one repetition's fold trees.
int syl_rday_cv_init(KelContext *ctx, int32_t folds, int32_t fold_variable, uint64_t seed, int32_t repetitions,
                     SylCrossValidation **record);
int syl_rday_cv_valid(KelContext *ctx, SylCrossValidation *record, int32_t first_plant, int32_t folds);
