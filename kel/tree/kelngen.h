// General statistics of a node: where it sits in its plant, its flags, its counts and weights on
// training and validation data, its decisions, and two arrays of assessment values whose length
// depends on the target type and the model kind.  The arrays lie directly behind the fixed part;
// a capsule copied as raw bytes must be re-based (kel_ngen_stat_align) before they are used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

constexpr uint32_t KEL_NGEN_TAG = 17909;

// ngen_flags bits.
enum : uint32_t {
  KEL_NGEN_STATS_DONE = 0x2,
  KEL_NGEN_NEW = 0x4,
  KEL_NGEN_MARKED = 0x20,
  KEL_NGEN_PRUNED = 0x40,
  KEL_NGEN_DELETED = 0x80,
  KEL_NGEN_GHOST = 0x200,
  KEL_NGEN_HIDDEN_RUNS = 0x800,
  KEL_NGEN_BOOST_FINAL = 0x2000,  // the boosting value (gamma) is the node's terminal value
  KEL_NGEN_BOOST_VALUE = 0x4000,  // the Huber value includes the clipped mean
  KEL_NGEN_ON_STACK = 0x10000,    // on the engine's node stack
  KEL_NGEN_SAVED_MASK = 0x641c,
};

constexpr int16_t KEL_WALK_IDLE = -32768;  // walk_cursor of a node outside any walk
constexpr int32_t KEL_NGEN_NO_DECISION = -1000;

struct KelNgen {
  KelCapsuleHeader header;
  uint32_t ngen_flags;
  int32_t node_id;
  int32_t parent_id;
  int32_t first_child_id;
  int32_t leaf_number;
  int16_t child_count;
  int16_t model_rule_count;
  int16_t plant;
  double split_worth;
  double train_rows;
  double train_count;
  double train_weight;
  double train_prediction;
  double train_profit;
  double train_total;
  double train_spare;
  double train_extra;
  double valid_count;
  double valid_weight;
  double valid_prediction;
  double valid_profit;
  double valid_total;
  double valid_spare;
  double valid_extra;
  int16_t stat_slot_count;
  double *train_stats;
  double *valid_stats;
  double gamma;
  uint64_t boost_work_ptr;
  double boost_work;
  int32_t train_decision;
  int32_t valid_decision;
  double node_share;
  double adjusted_share;
  int16_t walk_cursor;
  int32_t walk_number;
  int32_t walk_last;
  int32_t sequence_number;
  int16_t depth;
  int32_t leaf_group;  // 1, 2, ... for a leaf; -2147483648 for a split node (written with the groups)
  double width;
  // The engine's node stack: the node pushed before this one (towards the head) and after it.
  KelNgen *stack_previous;
  KelNgen *stack_next;
  // Class target: the class with the largest training posterior (unset: INT32_MIN + 1).
  int32_t predicted_class;
  int32_t pad_word;
  // Boosted trees: the sums of the iteration's residuals while the node is accumulated (Newton
  // denominator, weight, weight of positive and of negative residuals; missing once finished) and
  // the number of residuals offered to a Huber node, whose values boost_work_ptr holds.
  double boost_newton;
  double boost_weight;
  double boost_positive;
  double boost_negative;
  int64_t boost_raw_count;
};
static_assert(offsetof(KelNgen, ngen_flags) == 16);
static_assert(sizeof(KelNgen) % 8 == 0);

int kel311(KelContext *ctx, int64_t *bytes);
int kel316(KelNgen *block, KelContext *ctx, int64_t length);
// Checked getter: tag 17909 gives 0; anything else condition 323 and -323.
int kel313(void *capsule, KelNgen **out);
int kel312(const KelNgen *source, KelNgen *destination);
int kel_ngen_stat_align(KelNgen *capsule);
int kel_ngen_stat_dimension(KelContext *ctx, int32_t *n);
// Statistics layout of the run, and the layout for regression-type assessment.
int kel314(KelTgen *block, int32_t *layout);
int kel315(KelTgen *block, int32_t measure, int32_t flag, int32_t *layout);
