// The forest and boosting sampler: how often each training observation enters each tree's sample
// (forests, drawn afresh from the seed in every pass), or whether it enters the current boosting
// iteration's subsample (one byte per observation).  Stratified by the levels of the role-13
// variable.  Optionally writes the forest frequencies to a bag-frequency table.
#pragma once

#include <cstdint>

#include "kel/kel.h"
#include "subs/zsubs.h"

constexpr uint32_t KEL_SAMPLER_TAG = 23057;
constexpr int32_t KEL_SALL_WITHOUT = 1;    // sampling without replacement
constexpr int32_t KEL_SALL_WITH = 100;     // forests: full-size bags with replacement
constexpr uint64_t KEL_SALL_DEFAULT_SEED = 8976153;

enum : int32_t {
  KEL_SALL_LISTING = 0x1,
  KEL_SALL_READY = 0x2,
  KEL_SALL_TABLE_LISTED = 0x10,
  KEL_SALL_NO_REPLACE = 0x20,
  KEL_SALL_BAG_OPEN = 0x40,
};

struct KelSallStratum {
  int64_t size, quota, seen, taken;
};

struct KelForestSampler {
  KelCapsuleHeader header;
  int32_t flags;
  int32_t model_kind;
  int32_t trees_per_iteration;
  int32_t current_iteration;
  int64_t observations;
  int64_t sample_size;
  int32_t strata;
  int32_t trees;
  int32_t current_tree;
  int32_t maximum_frequency;   // G
  int32_t frequency_classes;   // L = G + 1
  int32_t pass;
  int64_t byte_length;
  int64_t last_observation;
  uint64_t seed;
  ZrandStream *stream;
  VekDataSet *bag_table;
  VekPutList *bag_list;
  VekReadRequest *bag_request;
  int64_t off_bytes, off_strata, stratum_bytes, tree_stride;
  int64_t off_counts, count_stride_stratum, count_stride_tree;
  int64_t off_probability, off_deviation, off_work;
  int64_t off_row, off_request;
  // Forests: the place of the current observation in the pass (0 at observation 0), how many
  // places the stream and the urns have drawn in this pass (-1: not restarted yet), the stratum of
  // the current place and whether its frequencies come from the kept draws.
  int64_t place, drawn;
  int32_t place_stratum;
  int32_t from_kept;
  // The draws kept from pass to pass for trees kept_first .. kept_first + kept_count - 1: two
  // trees a byte per place, for the first kept_places places, with each place's stratum (several
  // strata only).  Every pass replays the same sequence, so a later pass reads them back.
  uint8_t *kept;
  int32_t *kept_strata;
  int32_t kept_first, kept_count;
  int64_t kept_places, kept_capacity;
};

int KelSallAllocAndInitIfNeeded(KelContext *ctx, KelForestSampler **out);
int KelSallBytesNeeded(KelContext *ctx, int64_t observations, int32_t scheme, int32_t strata, int64_t *bytes);
int kel_sall_init_offsets(void *block, KelContext *ctx, int64_t observations, int32_t scheme, int32_t strata,
                          int64_t *bytes);
int KelSallInit(void *block, int64_t bytes, KelContext *ctx, int64_t n, int64_t q, int32_t scheme, int32_t strata,
                const int64_t *stratum_sizes, uint64_t seed);
int KelSallGetSampleFreq(KelForestSampler *s, int32_t tree, int64_t observation, double stratum, int32_t *frequency);
// Forests: KelSallGetSampleFreq for trees[0], ..., trees[count - 1] in turn, the frequency of
// trees[i] into frequencies[i * stride] (the same draws as those calls).
int KelSallGetSampleFreqs(KelForestSampler *s, const int32_t *trees, int32_t count, int64_t observation,
                          double stratum, uint8_t *frequencies, int64_t stride);
// The same for the trees first .. first + count - 1, into frequencies[0 .. count - 1].
int KelSallGetSampleFreqRun(KelForestSampler *s, int32_t first, int32_t count, int64_t observation, double stratum,
                            uint8_t *frequencies);
// Observation k met as KelSallGetSampleFreqRun meets it.  When the frequencies of trees first ..
// first + count - 1 are read back from an earlier pass's draws, *kept the place's kept draws: tree
// first + i's frequency is nibble *nibble + i (two a byte, the low one first), valid until the
// kept draws change (KelSallKeepTrees); otherwise *kept null, and KelSallGetSampleFreqRun gives them.
int KelSallKeptDraws(KelForestSampler *s, int32_t first, int32_t count, int64_t observation, double stratum,
                     const uint8_t **kept, int32_t *nibble);
// The place observation k takes when it is the next one met (0 when it begins a pass), -1 when
// it does not come after the last one met.
int64_t KelSallNextPlace(const KelForestSampler *s, int64_t observation);
// Reads only, so that several threads may look up the places of rows not yet met: the kept draws
// KelSallKeptDraws gives for trees first .. first + count - 1 when place `place` is met with
// stratum value `stratum` next, and their nibble; null when the place's draws are not kept so.
const uint8_t *KelSallKeptAt(const KelForestSampler *s, int32_t first, int32_t count, int64_t place, double stratum,
                             int32_t *nibble);
// Observations k .. k + n - 1 met one after another as KelSallKeptDraws meets them, each of them
// at a place that KelSallKeptAt finds kept (from KelSallNextPlace(s, k) on); `stratum` the last
// one's value.  Not for the observation that begins a pass.
int KelSallMeetKept(KelForestSampler *s, int64_t k, int64_t n, double stratum);
// Forests drawing with replacement: draws places place .. place + n - 1 before they are met, the
// stratum value of place + i at values[i * stride], and keeps them, so that meeting them reads
// them back (KelSallKeptAt, KelSallMeetKept): the draws that meeting them one by one makes, the
// stream and the urns left as they leave them, the trees' urns drawn on up to `threads` threads.
// Only for the places right after the one met last, where the stream has drawn and the kept draws
// end; *drawn false, with nothing changed, otherwise, and for listing, the bag table, too little
// room kept, or an urn with fewer balls than places of its stratum.
int KelSallDrawAhead(KelForestSampler *s, int64_t place, int64_t n, const double *values, int64_t stride,
                     int32_t threads, bool *drawn);
// The places x trees whose uniforms KelSallDrawAhead makes at once, at most (tests lower it).
extern int64_t kel_sall_ahead_cells;
int KelSallInitSampleGbm(KelForestSampler *s, int32_t tree);
// Forests: keeps the frequencies of trees first .. first + count - 1 from the pass that draws them
// for the passes after it (count 0 lets them go; a range inside the kept one keeps them).  Only
// the reading changes: every pass gives the same frequencies.  No room to keep them is no error.
int KelSallKeepTrees(KelForestSampler *s, int32_t first, int32_t count);
// The bytes KelSallKeepTrees takes for count trees.
int64_t kel_sall_kept_bytes(const KelForestSampler *s, int32_t count);
int KelSallGetInfo(KelForestSampler *s, int32_t *current_tree, int32_t *trees);
int KelSallDestruct(KelForestSampler *s);
KelForestSampler *kel_sall_get_ptr(void *block);
int kel_sall_bagfreq_close(KelForestSampler *s);
// The count of tree u, stratum s and frequency j (forests with replacement).
int32_t *kel_sall_counts(KelForestSampler *s, int32_t tree, int32_t stratum);
KelSallStratum *kel_sall_strata(KelForestSampler *s, int32_t tree);
