// The split search of one input of one node once its data pass has ended: the node's binned
// target-by-input table, or its node sample turned into a cross table with atoms, is searched by the
// library's merge search and the rule found is ranked, checked or stored in the node's rule memory.
// Also here: the branch shares and the missing-value branch of a rule found on the same data, and
// the pool estimate of such a search.
//
// The working record lives on the caller's stack; every block it names comes from the pool account
// it holds (the training pool) and is given back before syl233 returns, on every path.
#pragma once

#include <cstdint>

#include "kel/kel.h"
#include "kel/search/keltdxy.h"

struct KelNode;
struct KelRule;
struct KelMemr;
struct KelTret;
struct VekDataSet;
struct SylSampleTask;

// State flags.
enum : uint32_t {
  SYL_SRCH_EXHAUSTIVE = 0x1,
  SYL_SRCH_BONF_BUILT = 0x2,
  SYL_SRCH_MISSING_BIN = 0x4,
  SYL_SRCH_FEWER_ROWS = 0x100,
  SYL_SRCH_POLICY_NOT_2 = 0x200,
  SYL_SRCH_BONF_KEPT = 0x1000,
  SYL_SRCH_IMPUTED = 0x2000,
  SYL_SRCH_QUANTILE = 0x4000,
  SYL_SRCH_ALL_VS_MISSING = 0x8000,
  SYL_SRCH_ATOM_KIND_5 = 0x10000,
  SYL_SRCH_MEDIAN = 0x20000,
  SYL_SRCH_TABLE = 0x40000,
};

// Missing-value policies of an input and of its rules.
enum : int32_t {
  SYL_MV_DISTRIBUTE = 1,  // spread over the branches by their shares: no branch of its own
  SYL_MV_IN_SEARCH = 2,
  SYL_MV_NEAREST = 3,
  SYL_MV_FIRST = 6,
  SYL_MV_LAST = 7,
  SYL_MV_OWN_BRANCH = 8,
};

struct SylSplitSearchState {
  uint32_t flags;
  int32_t adjust_flags;            // p-value adjustment bits handed to the merge search
  int32_t cut_rounding;            // interval input: rounding flag and decimals of its cuts
  int32_t cut_decimals;
  int32_t node_id;                 // INT32_MIN when unknown
  int32_t plant;
  KelNode *node;                   // sample path only
  int32_t criterion;
  void *data;                      // the table or node sample searched
  void *search_table;              // the table itself, or the cross table built from the sample
  int64_t search_table_bytes;
  void *work_block;
  int64_t work_block_bytes;
  int32_t *small_flags;            // per bin
  int32_t *assignment;             // per bin
  double *branch_table;            // per bin: two doubles per class (four without classes)
  double *best_by_branches;        // per branch, missing branch included
  double *bonferroni;              // per branch count from 2
  int32_t classes;                 // 0 for an interval target
  int32_t levels;                  // nominal input's level count; 0 for an ordered input
  int32_t levels_without_missing;
  int32_t classes_present;
  int32_t distinct;                // distinct input values of the sample
  int32_t bins;
  int32_t bins_in_use;
  int32_t rule_tag;
  int32_t change_count;            // the input's kelv49 value
  int32_t min_category_size;
  int32_t max_branches;
  int32_t branches_with_missing;
  int32_t median_threshold;
  int32_t frequency;               // role 4
  int32_t treatment;               // role 9, -1 none
  int32_t input;                   // role 15 or 16
  int32_t target;                  // role 2 or 19
  int32_t target_level;            // 2 interval; 3 none yet
  int32_t input_level;             // 0 nominal, 1 ordinal, 2 interval
  int32_t missing_policy;
  int32_t min_branch_size;
  int32_t zero;
  int64_t rows_used;
  int64_t rows_known;
  double total;
  double substitute;
  double *class_factors;
  const double *decision_matrix;
  double woe_adjustment;
  int32_t event_index;
  int32_t atom_kind;
  KelTdxyPoolAccount *pool;       // the account of the table's own blocks
  KelContext *context;             // whose training pool gives the search's blocks
  KelTret *treatment_record;
  int32_t treatment_levels;
  int32_t treatment_cells;
  double *cells_left, *cells_right, *cells_missing, *cells_scratch;
  double *sample_weights, *sample_treatment, *sample_input, *sample_target;
  // Blocks of this call beyond the fields above (given back with them).
  bool own_factors;                // the class factors were taken here (sample path)
  int64_t *level_rows;             // nominal sample under policy 2: rows per level code before pooling
  int32_t pool_below;              // levels with fewer rows than this were pooled into the missing level
  double *sample_order;            // sample path: each sorted row's place in the order the rows came in
  // Sample path: the table laid out before the sample's sort (for premade_rows rows, premade_bins
  // atoms, premade_bytes bytes), whose columns the sort may gather the sorted rows into; the search
  // table once taken as it (syl_srch_dxs_populate), given back with the state otherwise.
  void *premade_table;
  int64_t premade_rows, premade_bytes;
  int32_t premade_bins;
};

// The search of one input's data: mode 0 ranks the rule found in the memory, 1 checks it, 2 stores
// it at its rank.  *slot (optional) is -1 first, then the index the mode gave.  0 candidates left;
// 1 no rule; 53 Bonferroni counts overflowed under the adjustment; 55 too few rows or no atom; 56 a
// single level; 51 to 60 as the sample sort gave; negative errors.
int syl233(KelContext *ctx, void *data, KelMemr *memory, int32_t mode, int32_t *slot);
int syl_srch_init_struct(SylSplitSearchState *st, KelContext *ctx, void *data);
// The search of syl233 split for a worker thread: syl_srch_build searches a node sample (the worker's
// own copy) into `block` (laid out for a slot of `memory`, which is only read) and keeps what the
// ranking needs; syl_srch_rank_built then, on the step's thread and in the order of one thread,
// reserves the memory's slot, copies the rule there and ranks it as syl233 does, with the same
// result.  The caller adds the training pool bytes the search took at most (peak, counted as
// syl_rday_take counts them).  A search that needs its data again to rank (the nearest-branch
// policy) or that would have raised, traced or printed is left to syl233.
struct SylSrchBuilt {
  int32_t rc;  // what the search gave before ranking: 0 a rule, else as syl233
  bool laid_out;  // a rule was laid out (one thread reserves the memory's slot then)
  bool missing_bin;
  int32_t kind, policy, categories;
  int32_t classes, levels_without_missing;
  double total;
  int64_t peak;
  int64_t uncounted;  // pool bytes the search took beyond its peak, uncounted (a shared sample's views)
};
int syl_srch_build(KelContext *ctx, void *data, const KelMemr *memory, KelRule *block, int64_t capacity,
                   SylSrchBuilt *out);
int syl_srch_rank_built(KelContext *ctx, KelMemr *memory, int32_t mode, const KelRule *built, const SylSrchBuilt *b,
                        int32_t *slot);
// The minimum branch size for a node sample: leaf, or, when the sampling policy drew the sample from
// a larger node, leaf / syl_tsmp_node_scale rounded up, at least 1.
int syl_srch_sample_branch_size(KelContext *ctx, SylSampleTask *sample, int32_t leaf, int32_t *out);
// Gives back every block the state holds (safe to call twice).
void syl_srch_free(KelContext *ctx, SylSplitSearchState *st);

// A zeroed block of the state's pool account (0, -388 for no bytes, -374) and its release.
int syl_srch_take(SylSplitSearchState *st, int64_t bytes, void **out);
// A block whose bytes the caller writes before it reads them: not cleared.
int syl_srch_take_unzeroed(SylSplitSearchState *st, int64_t bytes, void **out);
void syl_srch_give(SylSplitSearchState *st, void *block);
// A block of syl_srch_take_unzeroed counted in the account only once syl_srch_count_taken counts it
// (bytes: as taken), as if taken then; syl_srch_give gives it back either way.  In a pass, as
// syl_rday_take_uncounted gives it: *out null, 0, when not given (reserve: the bytes the pool must
// keep free beside it).
int syl_srch_take_uncounted(SylSplitSearchState *st, int64_t bytes, int64_t reserve, void **out);
void syl_srch_count_taken(SylSplitSearchState *st, void *block, int64_t bytes);

// Preparation of the merge search.
int syl_srch_dxs_populate(KelContext *ctx, SylSplitSearchState *st, KelTgen *g);
// The table syl_srch_dxs_populate would lay out for n rows of an interval input, laid out before
// the sample's sort (st->premade_table): *x and *y its input and target columns.  *x null when no
// such table is made (the populate then lays its own out, or raises).
int syl_srch_dxs_premake(KelContext *ctx, SylSplitSearchState *st, int64_t n, double **x, double **y);
// Test hook (on in the debug builds): rows the node sample's sort left as atom forming takes them
// are read as any others as well, and the populate raises when the two differ.
extern bool syl_srch_check_sorted;
int syl_srch_dxs_ready(KelContext *ctx, SylSplitSearchState *st, KelTgen *g);
int syl_srch_hier_ready(KelContext *ctx, SylSplitSearchState *st, KelTgen *g);
int syl_srch_bonferroni(SylSplitSearchState *st, KelTgen *g);
// Pool bytes of one node's search with the given row and bin limits.
int syl230(KelContext *ctx, int64_t row_limit, int32_t bin_limit, int64_t *bytes);

// Searches that replace the general one (built with their own tasks).
int syl_srch_treatment(KelContext *ctx, SylSplitSearchState *st, KelRule *rule);
// Its parts: the nominal and ordered searches (0, 1 no split, or an error) and the worth of a split
// whose groups stand in the state's left, right and missing cells (branch: where the missing rows go,
// 0 without any; may be null when m is 0).
int syl_srch_treat_nom(KelContext *ctx, SylSplitSearchState *st, KelRule *rule);
int syl_srch_treat_ord(SylSplitSearchState *st, KelRule *rule);
int syl_srch_treat_compare(SylSplitSearchState *st, double l, double r, double m, double *worth, int32_t *branch);
int syl_srch_all_vs_miss(KelContext *ctx, SylSplitSearchState *st, KelRule *rule);
int syl_srch_quantile(KelContext *ctx, SylSplitSearchState *st, KelRule *rule);
int syl_srch_median(KelContext *ctx, SylSplitSearchState *st, KelRule *rule);

// The smoothing spline of a binned input written to an open output (built with the spline).
int KelSplnWrap(VekDataSet *output, void *table);

// Nominal sample under the missing-in-search policy: the rows per level code counted before the
// sample pools its small levels (0 or -374), and the pooled codes listed in the branch of the
// pooled atom of the rule found (0 or an error).  codes (or nullptr): the rows' codes counted on the
// way, for the sample's sort to take (its x is nullptr when they were not counted).
struct SylCodeRows;
int syl_srch_count_levels(SylSplitSearchState *st, const double *x, int64_t n, int32_t min_category,
                          SylCodeRows *codes);
int syl_srch_list_pooled(SylSplitSearchState *st, KelRule *rule);

// Branch shares, largest branch and missing-value branch of a rule from the table or sample it was
// found on: 0, 1 (the table holds nothing to search) or an error.
int syl232(KelContext *ctx, KelRule *rule, void *data);
int syl_srch_missing_tdxy(KelContext *ctx, int32_t classes, KelRule *rule, void *table, void *unused, double *sums,
                          double *weights);
int syl_srch_missing_tsmp(int32_t classes, KelRule *rule, void *sample, void *unused, double *sums, double *weights);
