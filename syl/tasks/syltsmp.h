// The node sample task (task kinds 9, 12, 17 and 20): for up to a fixed number of a node's
// observations it keeps the observation's weight, target value, the value of the input a search
// sorts on, its treatment value and one further variable.  The split searches, the missing-value
// branch of a rule, the treatment statistics, the grouping task and the treatment regression read
// it when the pass has ended.
//
// The record and its arrays are one block of the training pool; the owner of the block returns it
// (destroy frees nothing).  The split searches' samples of a node in a pass keep the node's weights
// and targets once, in a shared block (SylSampleShared) that each of them references, and hold only
// their own input: the sort leaves the shared rows as they came and gathers each sample's weights
// and targets through its order.  syl491 sorts a filled sample by its search input and trims the rows a
// search cannot use; syl492 computes the class factors that scale the sample back to the node.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelNode;

constexpr uint16_t SYL_TSMP_TAG = 30027;

enum : uint16_t {
  SYL_TSMP_CALLER = 0x1,        // kept from the caller's flags
  SYL_TSMP_ROW_LAYOUT = 0x2,    // every row holds all variables: position p is column p - 1
  SYL_TSMP_FREQ = 0x4,          // the sample has a frequency variable
  SYL_TSMP_TREATMENT = 0x8,     // treatment array present
  SYL_TSMP_FIFTH = 0x10,        // fifth-variable array present
  SYL_TSMP_INPUT = 0x20,        // search-input array present
  SYL_TSMP_TARGET = 0x40,       // target array present
  SYL_TSMP_INTERVAL = 0x80,     // the target is an interval quantity (searched by VARIANCE)
  SYL_TSMP_GIVEN_TARGET = 0x100,  // the caller supplies the target value
  SYL_TSMP_SHARED = 0x200,      // the weights and targets are the node's (SylSampleShared), not the block's
  SYL_TSMP_SORTED = 0x400,      // a sample of shared weights and targets was sorted
  SYL_TSMP_ARRIVAL = 0x800,     // sorted keeping ties and the missing rows in the order the rows came
  SYL_TSMP_AS_CAME = 0x1000,    // a nominal input's rows left in the order they came by the search's sort
  SYL_TSMP_INPUT_LATER = 0x2000,  // a copy whose input rows are still read from the sample it copies
  SYL_TSMP_INPUT_APART = 0x4000,  // the sorted input rows stand in the views (the block's as they came)
  SYL_TSMP_INPUT_OUT = 0x8000,    // the sorted input rows stand in the caller's rows (the block's as they came)
};

constexpr uint16_t SYL_TSMP_SHARED_TAG = 30028;

// The weights and targets of a node's split-search samples, kept once for the node: each of those
// samples stores the same rows of the node in the same order, with the same weights and targets,
// and holds only its own input in its block.  The first sample to store a row writes them here.
// Every sample that reads the block holds a reference; the last one released gives the block back.
struct SylSampleShared {
  KelCapsuleHeader header;
  int32_t refs;
  int64_t capacity;
  int64_t stored;               // rows written so far
  double *weights;              // capacity entries each, in the order the rows came
  double *targets;
  // Whether the weights of the first rows stored were all alike, as the node's samples' sorts ask
  // it: (rows + 1) when rows weights were found alike, -(rows + 1) when not, 0 before the first.
  int64_t alike_rows;
  // The weight of the first rows stored, summed in their order, as the node's samples ask it:
  // weight_rows is (rows + 1) once stored_weight holds the sum of that many, 0 before.
  int64_t weight_rows;
  double stored_weight;
};

// The value stored as the target when the caller was to supply it and did not.
constexpr double SYL_TSMP_NO_TARGET = 1.7976931348623157e+308;

struct SylSampleTask {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t node_id;              // -1: the sample serves no single node
  int32_t array_count;
  int32_t variable_count;       // variables read from each row
  int64_t capacity;             // observations the arrays hold
  int64_t stored;               // entries stored
  int64_t size;                 // size in use; the sort may lower it
  // 1-based positions in the variable set, -1 absent.
  int32_t freq_position;
  int32_t treatment_position;
  int32_t input_position;
  int32_t target_position;
  int32_t fifth_position;
  // 0-based columns of the same variables in the observation row; INT32_MIN until set.
  int32_t freq_column;
  int32_t treatment_column;
  int32_t input_column;
  int32_t target_column;
  int32_t fifth_column;
  // Offsets from the start of the block, 0 for an absent array.
  int64_t weight_offset;
  int64_t target_offset;
  int64_t input_offset;
  int64_t treatment_offset;
  int64_t fifth_offset;
};
static_assert(offsetof(SylSampleTask, flags) == 16);

// Test hook (on in the debug builds): a sample that finds its rows' shared weights and targets
// written by another checks that it would have written the same, and raises when not.
extern bool syl_tsmp_check_shared;
// Shared blocks of weights and targets made and not yet given back (for the tests: 0 after a run).
int64_t syl_tsmp_shared_live();
// Shared blocks made so far.
int64_t syl_tsmp_shared_made();

// Checked access: the record, or null after the capsule condition (null or wrong tag).
SylSampleTask *syl_tsmp_get_ptr(void *record);

// Pool bytes of the largest sample a node can need (NODESAMPLE rows).
int syl482(KelContext *ctx, int64_t *bytes);
// Block bytes for a capacity and flag set: -323 for a capacity below 1, -374 beyond 2^53 bytes.
// With SYL_TSMP_SHARED the block holds neither weights nor targets (the node's shared block does).
int syl483(int64_t capacity, uint32_t flags, int64_t *bytes);
// Whether samples of these flags can read their weights and targets from the node's shared block:
// a split search's sample of a target and an input (and a frequency), nothing else.
bool syl_tsmp_can_share(uint32_t flags);
// A node's shared weights and targets for `capacity` rows, from the training pool (not counted
// there: the samples that read it are counted as if each held its own).  -374 when refused.
int syl_tsmp_shared_new(KelContext *ctx, int64_t capacity, SylSampleShared **out);
// A sample laid out with SYL_TSMP_SHARED reads `shared` (of its capacity) from now on: 0 or -388.
int syl_tsmp_attach(SylSampleTask *t, SylSampleShared *shared);
// Whether t reads shared weights and targets.
bool syl_tsmp_shares(const SylSampleTask *t);
// Before the record is given back: a sample's reference to shared weights and targets is released
// (the shared block is given back with its last reference).  Any other record: nothing.
void syl_tsmp_release(KelContext *ctx, void *record);
// For the sort of a sample of shared weights and targets: the arrays its sorted weights and targets
// are gathered into (the stored rows of each), not counted in the pass's pool, like the sample's own
// arrays they stand for.  syl_tsmp_view_bytes: the pool bytes they take (0 for a sample of its own).  syl_tsmp_drop_views gives them back (on the thread that took them); both do
// nothing for a sample of its own weights and targets.  -374 when refused.
int syl_tsmp_take_views(KelContext *ctx, SylSampleTask *t);
void syl_tsmp_drop_views(KelContext *ctx, SylSampleTask *t);
int64_t syl_tsmp_view_bytes(const SylSampleTask *t);
// Clears and lays out the block; positions are 1-based, -1 absent.
int syl490(void *block, int64_t block_bytes, int32_t node_id, uint32_t flags, int64_t capacity,
           int32_t freq_position, int32_t treatment_position, int32_t input_position, int32_t target_position,
           int32_t fifth_position, int32_t row_layout);
// The positions the sample reads (when capacity > 0, into positions), their count and the array count.
int syl489(SylSampleTask *t, int32_t capacity, int32_t *positions, int32_t *variable_count, int32_t *array_count);
// Columns from a map indexed by 1-based position.  ignored: unused.
int syl495(SylSampleTask *t, int32_t ignored, const int32_t *column_map);
// One observation row with its frequency in the node as the multiplier.  A row offered past the
// capacity is not stored: -388.
int syl480(SylSampleTask *t, int32_t ignored, const double *row, double multiplier);
// syl480 for `count` rows of a block in turn (row picked[i] starts at rows + picked[i] * values_per_row),
// the arrays filled one after another: the same entries as one call per row.  The multiplier of
// row picked[i] is multipliers[i], or `multiplier` for all when multipliers is null.  The rows past
// the capacity are not stored: -388.  With targets, the values of the target column are read at
// targets[picked[i]] instead (the caller keeps that column of the block apart; the rows may not hold it),
// and with frequencies those of the frequency column at frequencies[picked[i]].
int syl_tsmp_accumulate_rows(SylSampleTask *t, const double *rows, int32_t values_per_row, const int32_t *picked,
                             int64_t count, double multiplier, const double *multipliers,
                             const double *targets = nullptr, const double *frequencies = nullptr);
// Whether syl_tsmp_accumulate_inputs can take count rows for t: a sample with room for them whose
// only array of its own besides its weights and targets is its input, read from a column.
bool syl_tsmp_fills_input_alone(const SylSampleTask *t, int64_t count);
// syl_tsmp_accumulate_rows for samples ts[0 .. k - 1] in turn (each one such that
// syl_tsmp_fills_input_alone holds), the same rows for each: the same entries and the same code as
// those calls, stopping at the first that fails (its index in *failed, k when none), but the inputs
// of a few samples filled in one walk over the rows.
int syl_tsmp_accumulate_inputs(SylSampleTask *const *ts, int32_t k, const double *rows, int32_t values_per_row,
                               const int32_t *picked, int64_t count, double multiplier, const double *multipliers,
                               const double *targets = nullptr, const double *frequencies = nullptr,
                               int32_t *failed = nullptr);
// Test and measuring hook: the samples whose inputs are filled in one walk (1 to 8).
extern int32_t syl_tsmp_fill_group;
// The same with the caller's target value (used when the sample reads no target column).
int syl481(SylSampleTask *t, int32_t ignored, const double *row, double multiplier, double target);
// End of the pass and destroy: nothing to do.
int syl485(SylSampleTask *t);
int syl484(SylSampleTask *t);
// The node's weight over the weight the sample holds, when the sampling policy drew the sample from a
// larger node (1.0 otherwise): the factor that brings the sample's weights to the node's scale.
int syl_tsmp_node_scale(KelContext *ctx, SylSampleTask *sample, double *scale);
// The weight of every row stored (those a sort moved behind included), summed in the order of the
// weights the sample reads (1 a row without weights).  A sample that reads the node's shared
// weights as they came finds the sum once for the node's samples, which all ask the same.
double syl_tsmp_stored_weight(SylSampleTask *t);
// Size in use and the arrays (every output optional): 1 when the treatment or fifth-variable array
// was asked for and is absent (that output is then null).  For shared weights and targets: the
// node's, in the order the rows came, until the sort; the sorted ones it gathered after it.
int syl486(SylSampleTask *t, int64_t *size, double **weights, double **treatment, double **input, double **target,
           double **fifth);
// Node id, search-input position, size in use, entries stored, flags (low nine bits).
// The input's rows as the sample holds them, to be read only (null: not a sample or no input): a
// copy's rows left behind are read where they are, not taken.
const double *syl_tsmp_input_rows(SylSampleTask *t);
int syl487(SylSampleTask *t, int32_t *node_id, int32_t *input_position, int64_t *size, int64_t *stored,
           uint32_t *flags);
// Frequency, search-input, target, fifth-variable and treatment positions.
int syl488(SylSampleTask *t, int32_t *freq_position, int32_t *input_position, int32_t *target_position,
           int32_t *fifth_position, int32_t *treatment_position);
// Copies sample t into `to` (at least t's block length of bytes): the header, the entries stored in
// each array and the bytes behind the arrays, so that the copy reads as t does.  The arrays' places
// past the entries stored are not read: no reader reads them, and a page of the block never written
// would otherwise be mapped by the read and faulted again, at more cost, when a row is stored there.
// 0, or -390 (t not a sample) or -387 (too little room).
int syl_tsmp_copy(const SylSampleTask *t, void *to, int64_t room);
// syl_tsmp_copy but for the input's rows, which the copy takes from t when it is sorted for a search
// (gathered there in their sorted places, not copied first) or when they are first asked for
// (syl486); a nominal input's rows that the sort leaves as they came are read in t itself, by
// syl486 too.  t must stay as it is while the copy is read.
int syl_tsmp_copy_input_later(const SylSampleTask *t, void *to, int64_t room);
// Overwrites the size in use (0 to the entries stored, else -388).
int syl493(SylSampleTask *t, int64_t size);
// Flag bits 0x1 and 0x2 as two booleans.
int syl494(SylSampleTask *t, int32_t *caller_bit, int32_t *row_layout);
// Sorts the sample by its search input and trims the rows a search cannot use: 0, or 54 (every
// input value missing), 55 (no usable level or too little weight), 56 (one level).
int syl491(KelContext *ctx, SylSampleTask *t, int64_t *size_before, int64_t *known, int64_t *usable,
           int32_t *levels, int32_t *levels2);
// syl491 that also gives, for every row after the sort, its place in the order the rows were
// accumulated (order: the sample's size in use of doubles).  The rows end where syl491 leaves them.
// A sample of shared weights and targets moves its input and the order only (syl491 refuses it:
// -388) and gathers its weights and targets through the order into its views (taken first), once.
int syl_tsmp_sort_with_order(KelContext *ctx, SylSampleTask *t, double *order, int64_t *size_before, int64_t *known,
                             int64_t *usable, int32_t *levels, int32_t *levels2);
// The rows in use, when the last sort of the sample with the order (an interval input's) left them
// sorted by `input` keeping every set of equal values in the order the rows came, the missing ones
// behind in the order they came, and nothing was stored or resized since; else -1.  input: the
// sample's own array.
int64_t syl_tsmp_arrival_rows(const SylSampleTask *t, const double *input);
// syl_tsmp_sort_with_order for the merge search, which puts a nominal input's rows in the order
// they came and sorts them itself.  levels_as_came: when the input's missing values take part in
// the search and the weights are alike on every row, its rows may stay as they came (order: each
// its own place), their levels counted and the small ones pooled (coded 0) in place, as the sort
// would count and pool them; the sample then says so (syl_tsmp_as_came_rows).
int syl_tsmp_sort_for_search(KelContext *ctx, SylSampleTask *t, double *order, bool levels_as_came,
                             int64_t *size_before, int64_t *known, int64_t *usable, int32_t *levels,
                             int32_t *levels2);
// syl_tsmp_sort_for_search for a caller that takes the sorted rows of an interval input into arrays
// of its own: input_to and target_to (t->size rows each).  When the sample's weights and targets are
// the node's, its weights are alike on every row, it holds no rows beyond its size and its sort moves
// rows, the sort gathers the input and the targets there, the block's input rows left as they came,
// and *into is true (syl486 then hands out input_to and target_to, until the views are dropped);
// else both arrays are left unwritten, *into is false and the sample is as syl_tsmp_sort_for_search
// leaves it.
// After syl_tsmp_sort_for_search_into gathered t's rows out: 2 (n - 1) doubles of its views, which
// the sort left unwritten, for the caller's work until the views are dropped (null when it did not,
// or n is not its rows).
double *syl_tsmp_out_scratch(SylSampleTask *t, int64_t n);
// Whether syl_tsmp_sort_for_search_into could gather t's rows out: its weights and targets the
// node's, the weights alike, no rows beyond its size, its input its own.
bool syl_tsmp_can_sort_into(SylSampleTask *t);
int syl_tsmp_sort_for_search_into(KelContext *ctx, SylSampleTask *t, double *order, bool levels_as_came,
                                  int64_t *size_before, int64_t *known, int64_t *usable, int32_t *levels,
                                  int32_t *levels2, double *input_to, double *target_to, bool *into);
// The rows of each code of a nominal input's n rows x as they came, counted once for the search's
// pooled levels and the sort's levels: whole when every value is a whole number from +0 up to
// SYL_TSMP_FEW_CODES - 1 (rows[v]: the rows of code v); else the counts mean nothing.
constexpr int SYL_TSMP_FEW_CODES = 64;
struct SylCodeRows {
  const double *x;
  int64_t n;
  bool whole;
  int64_t rows[SYL_TSMP_FEW_CODES];
};
void syl_tsmp_count_codes(const double *x, int64_t n, SylCodeRows *out);
// syl_tsmp_sort_for_search with the codes of the sample's input rows counted already (nullptr, or
// counted on other rows than the ones it would count: it counts them itself).
int syl_tsmp_sort_for_search_counted(KelContext *ctx, SylSampleTask *t, double *order, bool levels_as_came,
                                     const SylCodeRows *counted, int64_t *size_before, int64_t *known,
                                     int64_t *usable, int32_t *levels, int32_t *levels2);
// The rows in use, when the last sort left a nominal input's rows in the order they came and nothing
// was stored or resized since; else -1.  input: the sample's own array (or, for a copy whose rows
// were left behind, the rows it reads in place).
int64_t syl_tsmp_as_came_rows(const SylSampleTask *t, const double *input);
// s[c] += the weight of each of rows 0 .. n - 1 whose class truncated(y[j]) is c, for c in 0 .. k - 1,
// row after row (w nullptr: each row weighs 1); rows of no such class add nothing.
void syl_tsmp_class_weights(const double *w, const double *y, int64_t n, int32_t k, double *s);
// Test hook: not 0, syl_tsmp_class_weights takes the base instruction set's lanes where it would take AVX2's.
extern int syl_tsmp_base_lanes;
// Per-class factors (k entries, in/out) that scale the sample back to the node's class
// distribution, and the sample's total weight (not set when nothing needed scaling).
int syl492(KelContext *ctx, SylSampleTask *t, KelNode *node, int32_t k, double *factors, double *total);
