// The empirical-distribution generator of random inputs.  It learns the distribution of one
// variable of the training data in one or two data passes and then writes synthetic values drawn
// from it into observations: a cell is chosen with probability proportional to its count, its value
// goes to the source variable and the mean of a companion variable in that cell, with Gaussian
// jitter of the cell's standard deviation, to the companion.
//
// An interval source is summarised by 1100 cells: its 25 smallest distinct values (cells 0..24),
// 1050 equal-width bins between the 25th smallest and the 25th largest (cells 25..1074) and its 25
// largest distinct values (cells 1075..1099); when the two tails meet, the table holds the distinct
// values themselves.  A nominal or ordinal source has one cell per level (the value is the level
// index).  The first pass (interval only) finds the tails, the second counts.
//
// The record is one block: the record, then the cell values (interval only), the cell counts and,
// with a companion, the cell sums and squares, addressed by offsets from the record's start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

constexpr uint16_t SYL_RAND_TAG = 10781;
constexpr int32_t SYL_RAND_TAIL = 25;             // distinct values kept per tail
constexpr int32_t SYL_RAND_BINS = 1050;           // equal-width bins between the tails
constexpr int32_t SYL_RAND_INTERVAL_CELLS = 1100;

enum : uint16_t {
  SYL_RAND_TREES = 0x1,      // tails set up
  SYL_RAND_PASS1 = 0x2,      // first pass finished (other sources: tables ready at once)
  SYL_RAND_PASS2 = 0x4,      // second pass finished
  SYL_RAND_DISTINCT = 0x8,   // interval source summarised by its distinct values
};

// One tail: a binary tree of at most 25 distinct values that keeps its largest entry at hand (the
// largest-values tail holds the negated values, so both keep their 25 smallest).
struct SylRandTail {
  int32_t count;
  int32_t root;        // -1 empty
  int32_t largest;     // node of the largest entry
  int32_t parent;      // its parent, -1 at the root
  double threshold;    // the largest entry's value
  double value[SYL_RAND_TAIL];
  int32_t left[SYL_RAND_TAIL];
  int32_t right[SYL_RAND_TAIL];
};

struct SylRandomInputs {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t cells;
  int32_t distinct;        // with SYL_RAND_DISTINCT: the distinct values kept
  double upper, lower;     // 25th largest and 25th smallest distinct value
  double bins_per_unit;    // 1050 / (upper - lower)
  int32_t companion, source, random;                      // variable numbers (companion -1)
  int32_t companion_column, source_column, random_column;  // 0-based columns of a row
  int32_t level;           // measurement level of the source (2 interval)
  SylRandTail largest_tail, smallest_tail;
  int64_t value_offset;    // double[cells], interval only (0 otherwise)
  int64_t count_offset;    // int64[cells]: counts, cumulative after the second pass
  int64_t sum_offset;      // double[cells] x 2 with a companion (0 otherwise)
  int64_t square_offset;
};
static_assert(offsetof(SylRandomInputs, flags) == 16);

// Checked access: the record, or null after condition 391 (null) or 396 (wrong tag).
SylRandomInputs *syl_rand_get_ptr(void *record);

// Set-up shared by sizing and initialisation: with a record, fills it (the block must hold bytes);
// without, only the bytes.
int syl_rand_init_struct(SylRandomInputs *r, KelContext *ctx, int64_t *bytes);
// Bytes of the record with its tables.
int syl462(KelContext *ctx, int64_t *bytes);
// Clears the block, stamps it and sets it up for the context's variables.
int syl467(void *block, KelContext *ctx, int64_t bytes);
// Passes a new node needs (2 interval, 1 otherwise) and the state: interval, 2 once either pass has
// finished, else 0; other sources 1 once the second pass has finished, else 0.
int syl465(SylRandomInputs *r, int32_t *passes, int32_t *state);
// The variables the passes read: flags 2, plus 1 with a companion; with capacity n > 0 the source,
// random and (present) companion variable numbers into variables.
int syl466(SylRandomInputs *r, int32_t n, int32_t *variables, int32_t *flags);
// Takes the columns of the three variables from a variable-number-to-column map.
int syl469(SylRandomInputs *r, int32_t ignored, const int32_t *map);
// First pass: one observation; its end.
int syl461(SylRandomInputs *r, const double *row);
int syl464(SylRandomInputs *r);
// Second pass: one observation; its end.
int syl460(SylRandomInputs *r, const double *row);
int syl463(SylRandomInputs *r);
// Draws into an observation by the uniform number in its random column.
int syl468(SylRandomInputs *r, double *row);
// The cell of a value; -387 when none holds it.
int syl_rand_get_int_idx(SylRandomInputs *r, double x, int32_t *cell);

// The tail operations: start empty; take a value; flatten (direction +1 ascending, -1 the negated
// values descending) into out, giving the count.
void syl_rand_prelim_init(SylRandTail *t);
void syl_rand_prelim_accum(SylRandTail *t, double x);
int32_t syl_rand_prelim_end(const SylRandTail *t, double *out, int32_t direction);

// Read access to the tables (null when the record has none).
const double *syl_rand_values(const SylRandomInputs *r);
const int64_t *syl_rand_counts(const SylRandomInputs *r);
const double *syl_rand_sums(const SylRandomInputs *r);     // means after the second pass
const double *syl_rand_squares(const SylRandomInputs *r);  // standard deviations after it
