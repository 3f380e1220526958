// The split search of one node: for every searched input, its target-by-atom table from the
// node's rows (or the node's within-node sample), the criterion's work block, the exhaustive
// decision, and the merge engine, whose best rule is ranked in the node's rule memory.  All state
// of one search lives in a KelSplitSearchState on kel300's stack (and, when the inputs are searched
// on several threads, one more per worker, from the worker's own pool); every block it takes is
// given back on every exit, and the inputs set aside under USEVARONCE get their own roles back.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelNode;
struct KelRule;
struct KelTgen;

enum : uint32_t {
  KEL_MXY_SAMPLED = 0x1,
  KEL_MXY_SAMPLE_READ = 0x2,
  KEL_MXY_BONF_TO_ENGINE = 0x4,
  KEL_MXY_BONF_DONE = 0x8,
  KEL_MXY_EXHAUSTIVE = 0x10,
  KEL_MXY_EXTRA_ROW = 0x20,
  KEL_MXY_USEVARONCE = 0x100,
  KEL_MXY_NODE_MODEL = 0x200,
  KEL_MXY_TOO_FEW = 0x400,
  KEL_MXY_TOTAL_CHECKED = 0x800,
  KEL_MXY_DROP_MISSING = 0x1000,
  KEL_MXY_DROP_SMALL = 0x2000,
  KEL_MXY_EXCLUDED = 0x4000,
};

// Roles of the variable set that the search reads and gives.
enum : int32_t {
  KEL_ROLE_TARGET = 2,
  KEL_ROLE_FREQUENCY = 4,
  KEL_ROLE_SET_ASIDE = 5,
  KEL_ROLE_WEIGHT = 10,
  KEL_ROLE_SPLIT_MODEL_INPUT = 15,
  KEL_ROLE_SPLIT_INPUT = 16,
};

// An input set aside under USEVARONCE with the role it had.
struct KelMxyExcluded {
  int32_t position;
  int32_t role;
};

struct KelSplitSearchState {
  uint32_t flags;
  int32_t adjust_mask;
  int32_t node_id;
  KelNode *node;
  KelRule *restriction_rule;
  int32_t restriction_branch;
  void *table1;
  int64_t table1_bytes;
  void *table2;
  int64_t table2_bytes;
  int32_t target_position, frequency_position, weight_position;
  int32_t input_position;
  int32_t input_levels;
  int32_t classes;
  int32_t bonf_levels;
  int32_t classes_present;
  int32_t atom_limit;
  int32_t atom_count;
  int32_t min_category_size;
  int32_t branch_limit;
  int32_t leaf_size;
  int32_t split_minimum;
  int32_t rule_tag;
  int32_t input_change_count;
  int32_t input_level_kind;
  void *work_block;
  int64_t work_block_bytes;
  int64_t node_rows;
  int64_t sample_size[2];
  int64_t rows_used[2];
  double node_count;
  double *class_factors;
  const double *decision_matrix;
  // Blocks owned by the search beyond the record's own fields.
  int32_t max_branches;          // of the variant
  int32_t *small_flags;          // atom limit entries each
  int32_t *assignment;
  double *branch_table;          // atom limit x row width
  double *branch_table2;         // max branches x row width, with a second sample
  int64_t branch_table2_bytes;
  double *best_by_branches;      // max branches each
  double *bonferroni;
  double *bonferroni_work;
  double *sample_factors;        // the within-node sample's class factors, first and second
  double *ones;                  // the criterion's factor vector of 1.0
  KelMxyExcluded *excluded;      // USEVARONCE: the inputs set aside, with their roles
  int32_t excluded_count;
  int32_t excluded_capacity;
  const double *adjusted_frequencies;  // the class target's, when the node is not sampled
  int32_t window_on;
  double *scratch;               // atom forming's scratch and atom map, kept from input to input
  int64_t scratch_bytes;
  int64_t *map;
  int64_t map_bytes;
};

int kel300(KelContext *ctx, int32_t node_id, int32_t variant, KelRule *rule, int32_t branch);

// The inputs of a node are searched on several threads (THREADS and CPUCOUNT) when the rows of its
// first sample times the inputs left reach this count; the rules and their ranks are those of one
// thread.  A setting for tests, with two counts they read: the nodes searched on several threads,
// and the inputs of those that were searched again on the step's thread.
extern int64_t kel_mxy_threaded_values;
// The shares of a node's inputs hold blocks that grow with its rows: as many run as fit in a third
// of the training store, or in this many bytes when that is more.  A setting for tests.
extern int64_t kel_mxy_share_floor;
extern int64_t kel_mxy_threaded_nodes;
extern int64_t kel_mxy_searched_again;

// What the search of the node gives the input for the p-value adjustment of its rules: the level
// count of the Bonferroni tables, whether the table holds a row for missing values, and the
// observation count handed on.  0 with them set; 1 when the search would pass the input over at
// this node (too few rows, a single class, no atoms); else a failure.
int kel_mxy_adjust_facts(KelContext *ctx, int32_t node_id, int32_t input, int32_t *levels, int32_t *extra_row,
                         double *node_count);
int kel_mxy_init(KelContext *ctx, int32_t node_id, int32_t variant, KelRule *rule, int32_t branch,
                 KelSplitSearchState *st);
int kel_mxy_init_sample(KelContext *ctx, KelSplitSearchState *st);
int kel_mxy_alloc_dxs(KelContext *ctx, KelSplitSearchState *st);
int kel_mxy_hier_alloc(KelSplitSearchState *st, KelTgen *g, int32_t **small_flags, int32_t **assignment,
                       double **branch_table, double **branch_table2);
int kel_mxy_init_dxs(KelContext *ctx, KelSplitSearchState *st, KelTgen *g, int32_t input);
int kel_mxy_init_data(KelContext *ctx, KelSplitSearchState *st, int32_t sample, double *x, double *y, double *f,
                      double *w);
// The exhaustive decision: *allowed = 1 when the partitions of the input into 2 .. n branches
// (table m, -log10 of each count) number at most `limit` in total.
int kel_mxy_can_exhaust(int32_t n, const double *m, int64_t limit, int32_t *allowed);
// Gives the splitting input of every ancestor of the node role `role`; with role 0, gives every
// input set aside its own role back.
int kel_mxy_usevaronce(KelContext *ctx, KelSplitSearchState *st, int32_t role);
// Gives back every block the search holds (safe to call more than once).
void kel_mxy_free(KelSplitSearchState *st);
