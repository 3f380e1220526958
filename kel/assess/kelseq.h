// The subtree sequence of a plant and the builder of its cladogram.
//
// KelSubtreeSequence (tag 2892) is one pool block: a header and six arrays reached through byte
// offsets from the block start (so a copy of the block is valid where it lands), one row per
// subtree of the pruning sequence: leaf count, training assessment, training proportion
// assessment, validation assessment, validation proportion assessment and the cached
// cost-complexity value.  The tree keeps it in special slot -1.
//
// KelSubtreeSequenceBuilder (tag 24065) builds the cladogram of the current plant: a delta list
// of leaf sets (the root; then per step the nodes that stop being leaves, negated, and those that
// become leaves; steps split by KEL_CLADO_SEPARATOR; 0 ends the list).  Once built it is attached
// to the sequence and answers the walks between subtrees and the leaves of a subtree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"
#include "kel/tree/kelneigh.h"

struct KelNgen;

constexpr uint32_t KEL_SEQ_TAG = 2892;
constexpr uint32_t KEL_SEQL_TAG = 24065;
constexpr int32_t KEL_CLADO_SEPARATOR = 9999999;
constexpr int32_t KEL_SEQ_NO_MEASURE = 10;

// seq_flags bits.
enum : uint16_t {
  KEL_SEQ_APPENDING = 0x0001,
  KEL_SEQ_FINISHED = 0x0002,
  KEL_SEQ_ASCENDING = 0x0008,
  KEL_SEQ_PROPORTION = 0x0010,
  KEL_SEQ_VALIDATION = 0x0040,
  KEL_SEQ_SMALLER_BETTER = 0x0100,
  KEL_SEQ_OPTION_B = 0x0200,
  KEL_SEQ_OPTION_A = 0x0400,
  KEL_SEQ_PROPORTION_OPTION = 0x0800,
  KEL_SEQ_CC_DONE = 0x1000,
};

struct KelSubtreeSequence {
  KelCapsuleHeader header;
  uint16_t seq_flags;
  int32_t validation_kind;
  int32_t row_count;
  int32_t capacity;
  int32_t largest_leaves;
  int32_t measure;
  double proportion;
  KelSubtreeSequenceBuilder *builder;
  int64_t leaves_offset;
  int64_t leaves_offset2;
  int64_t train_offset;
  int64_t train_prop_offset;
  int64_t valid_offset;
  int64_t valid_prop_offset;
  int64_t cc_offset;
};
static_assert(offsetof(KelSubtreeSequence, seq_flags) == 16);
static_assert(sizeof(KelSubtreeSequence) % 8 == 0);

// ----- the table ------------------------------------------------------------------------------------
KelSubtreeSequence *kel_seq_get_ptr(void *pointer);
int kel581(int32_t rows, int64_t *bytes);
int kel589(void *block, int64_t length, int32_t *capacity);
int kel592(KelSubtreeSequence *seq, KelSubtreeSequenceBuilder *builder);
int kel580(KelSubtreeSequence *seq, int32_t leaves, double value);
int kel583(KelSubtreeSequence *seq, int32_t rows, int32_t measure, int32_t smaller_better, int32_t option_a,
           int32_t option_b);
int kel591(KelSubtreeSequence *seq);
int kel586(KelSubtreeSequence *seq, int32_t kind);
int KelSeqClearValid(KelSubtreeSequence *seq);
int kel584(KelSubtreeSequence *seq, int32_t measure);
int kel585(KelSubtreeSequence *seq, double proportion, int32_t option);
int kel582(KelSubtreeSequence *seq, int32_t size, int32_t *rows, int32_t *leaves, double *train,
           double *train_prop, double *valid, double *valid_prop);
int kel58b(KelSubtreeSequence *seq, int32_t row, double *value);
int kel58a(KelSubtreeSequence *seq, double alpha, int32_t *row);
int KelSeqScoreToIdx(KelSubtreeSequence *seq, double value, int32_t use_validation, int32_t *row);
int kel593(KelSubtreeSequence *seq, int64_t *length, int64_t *needed);
int kel594(KelSubtreeSequence *seq, int64_t length);
int kel595(KelSubtreeSequence *seq, int64_t length);
// The unconditional reversal of the rows in use.
int kel_seq_down_up(KelSubtreeSequence *seq);

// ----- the builder ------------------------------------------------------------------------------------

// A walk over one sequence of the builder's stack (blending) or over the whole cladogram.
struct KelCladoIterator {
  int64_t position;
  int32_t leaves;
  double value_sum;
  double weight_sum;
};

struct KelSubtreeSequenceBuilder {
  KelCapsuleHeader header;
  uint16_t state_flags;
  int32_t subtree_count;
  int32_t node_count;
  int32_t nodes_visited;
  int32_t longest_segment;
  int32_t measure;
  int32_t use_validation;
  int32_t adjusted_statistics;
  int32_t smaller_better;
  int32_t decision_measure;
  int32_t value_slot;
  int32_t validation_kind;
  int32_t split_mode;
  int64_t walk_position;
  int64_t walk_end;
  int64_t clado_capacity;
  int64_t clado_top;
  int32_t *cladogram;
  int32_t index_scratch_size;
  int32_t *index_scratch;
  double *node_weights;
  double *node_values;
  double total_weight;
  double rate_ceiling;
  int32_t value_scratch_size;
  double *value_scratch;
  int32_t eligible_capacity;
  int32_t eligible_count;
  KelNgen **eligible;
};
static_assert(offsetof(KelSubtreeSequenceBuilder, state_flags) == 16);
static_assert(sizeof(KelSubtreeSequenceBuilder) % 8 == 0);

enum : uint16_t { KEL_SEQL_INITIALISED = 0x0001 };

KelSubtreeSequenceBuilder *kel_seql_get_ptr(void *pointer);
int kel880(KelContext *ctx, int64_t *bytes);
int kel886(void *block, int64_t length);
int kel_seql_zero_struct(void *block, int64_t length);
int kel881(KelSubtreeSequenceBuilder *builder, KelContext *ctx, int64_t *entries, int32_t *subtrees);

// Blending and the statistics of the subtrees.
int kel_seql_blend(KelSubtreeSequenceBuilder *builder, int32_t mode);
int kel888(KelTree *tree);
int kel889(KelTree *tree);
int kel887(KelTree *tree, int32_t measure, int32_t use_validation, int32_t rows, double *values);
// Writes one cladogram entry at a position, growing the cladogram first when the position is its
// capacity.
int kel_seql_put(KelSubtreeSequenceBuilder *builder, int64_t position, int32_t entry);
// Consistency check of a stretch of a cladogram in index form: every entry within -N .. N.
int kel_seql_debug_blend(int64_t from, int64_t to, const int32_t *entries, int32_t n);

// ----- the evaluation that uses them (keleval) ----------------------------------------------------------
int kel07a(KelContext *ctx);
int kel07b(int32_t n, const double *weights, const double *rates, double *area, double *total_weight,
           double *total_response);
