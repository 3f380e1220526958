// Plain descent tables of the finished plants of a multi-tree model, for the passes that score
// many rows while the model does not change (kelflat.cpp).  Each plant's nodes are described once,
// when the plant is first used in the pass: a split by one rule (and its surrogates) as the column
// it reads, the rule in a plain form, the branch of a value no rule places and where its children
// are.  A row the table routes to one leaf reaches it with its whole weight, exactly as kel878
// routes it; any other row (a node the table does not describe, a value that is spread over
// branches) is routed by kel878 itself.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelFlatSet;

// A set for the model's plants, or *set null when the model's descent cannot be described (a
// rule-induction model, whose rows go on from plant to plant, or the debug switch kelrowwise).
// 0, or an error of the model's description.  The set is valid while the plants it has described
// do not change: open it at the start of a pass and close it at its end, or keep it only for
// plants that are final.
int kel_flat_open(KelContext *ctx, KelFlatSet **set);
void kel_flat_close(KelFlatSet **set);

// A set that also holds the plants the model gained since it was opened (opened when *set is
// null).  A plant's table is described again when its overview (root, node and leaf counts) is
// no longer the one it was made from.
int kel_flat_cover(KelContext *ctx, KelFlatSet **set);

// kel878 without stop list for plant `plant`, which must be the current plant: the leaves the
// observation reaches and their shares.  The table of the plant is made on first use; with a
// null set every row is routed by kel878.
int kel_flat_descend(KelContext *ctx, KelFlatSet *set, int32_t plant, const double *obs, int32_t capacity,
                     int32_t *ids, double *weights, int32_t *reached);

// Makes (or checks against their overviews, as a first use does) the tables of plants 0 .. last
// now, each plant made current in turn (the current plant is kept), for the rows that then read
// them by kel_flat_leaf_value without making the plants current; nothing when it was done for the
// same last plant and key.  The caller promises that these plants do not change until it asks
// again with another key: a pass over a finished model, or the trees already grown while training.
int kel_flat_make_through(KelContext *ctx, KelFlatSet *set, int32_t last, int64_t key);
// kel_flat_make_through for every plant of the set, for a pass over a model that does not change.
int kel_flat_make_all(KelContext *ctx, KelFlatSet *set);

// The leaf the table of plant `plant` routes the observation to, without making the plant
// current, with the leaf's value (gamma) and the plant's weight as they were when the tables were
// made; 0 when the plant is past those made (kel_flat_make_through), has no table or kel878 must
// route the row, or when inputs are restricted or a gene buffer is in use.
int32_t kel_flat_leaf_value(KelContext *ctx, const KelFlatSet *set, int32_t plant, const double *obs, double *value,
                            double *factor);

// kel_flat_leaf_value for a caller that has checked that no inputs are restricted and no gene
// buffer is in use; it reads nothing but the set and the observation (a worker thread may call it).
int32_t kel_flat_table_leaf(const KelFlatSet *set, int32_t plant, const double *obs, double *value);

// kel_flat_table_leaf for plants first, first + step, ... (count of them) on one observation, their
// walks taken together: ids[i] the leaf (0: none), values[i] its value and factors[i] the plant's
// weight, for i below count.  Reads nothing but the set and the observation.
void kel_flat_table_leaves(const KelFlatSet *set, int32_t first, int32_t count, int32_t step, const double *obs,
                           int32_t *ids, double *values, double *factors);

// kel_flat_table_leaf of plant `plant` for `count` observations, their walks taken together: ids[i]
// the leaf of obs[i] (0: none) and values[i] its value, and *factor the plant's weight (set when
// the plant has a table).  Reads nothing but the set and the observations.
void kel_flat_table_rows(const KelFlatSet *set, int32_t plant, const double *const *obs, int32_t count, int32_t *ids,
                         double *values, double *factor);

// kel_flat_table_rows of plant `plant` for `count` observations side by side, `width` values each
// from `rows`: ids[i x stride] the leaf of observation i (0: none).  One plant's table is read for
// the whole block, so that it stays near while the rows walk it.  Reads nothing but the set and the
// observations.
void kel_flat_table_block(const KelFlatSet *set, int32_t plant, const double *rows, int32_t width, int32_t count,
                          int32_t *ids, int64_t stride);

// The leaves of plant `plant`'s table (made by kel_flat_make_through) by node identifier: for each
// leaf whose identifier is below capacity, leaf[id] 1 and values[id] the leaf's value as
// kel_flat_table_rows gives it, and *factor the plant's weight; leaf[] is cleared first.  False,
// with every leaf[] 0, when the plant has no usable table.  Reads nothing but the set.
bool kel_flat_plant_leaves(const KelFlatSet *set, int32_t plant, int32_t capacity, uint8_t *leaf, double *values,
                           double *factor);

// The leaf the table routes the observation to in plant `plant` (made on first use), or 0 when
// kel878 must route it.  For tests and callers that want to know.
int kel_flat_leaf(KelContext *ctx, KelFlatSet *set, int32_t plant, const double *obs, int32_t *leaf);

// The branch (1 or 2) of a value that is not missing by a rule of one cut point `cut` and relation
// `relation` (KEL_REL_LT, _LE, _GE, _GT), as the tables' walks compute it.  For tests.
int32_t kel_flat_cut_branch(int32_t relation, double cut, double v);
