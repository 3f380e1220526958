// A node of a plant: a small fixed record with the counters of its split and nine lists of
// sub-capsules, one per kind.  The first entry of each list lives in the node record; further
// entries are separate pool blocks chained behind it.  The node owns every attached block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelNgen;
struct KelRule;

constexpr uint32_t KEL_NODE_TAG = 22247;
constexpr int KEL_NODE_KINDS = 9;
constexpr int16_t KEL_NODE_UNSET16 = -32768;

// Sub-capsule kinds.
enum : int32_t {
  KEL_SUB_RULE_MEMORY = 0,
  KEL_SUB_MODEL = 1,
  KEL_SUB_NGEN = 2,
  KEL_SUB_RULES = 3,
  KEL_SUB_SAMPLE_POLICY = 4,
  KEL_SUB_TARGET_STATS = 5,
  KEL_SUB_SURROGATES = 6,
  KEL_SUB_TASKS = 7,
  KEL_SUB_MODEL_RULES = 8,
  KEL_SUB_ALL = 9,
};

enum : uint16_t {
  KEL_NODE_NO_SURROGATES = 0x1,  // node_flags
  KEL_ENTRY_HIDDEN = 0x1,        // entry_flags
};

struct KelNodeListEntry {
  void *attached_block;
  int32_t list_kind;
  int32_t ordinal;
  KelNodeListEntry *next_entry;
  uint16_t entry_flags;
  int16_t surrogate_first;
  int16_t surrogate_count;
  int16_t run_width;
};
static_assert(sizeof(KelNodeListEntry) == 32);

struct KelNode {
  KelCapsuleHeader header;
  uint16_t node_flags;
  int16_t option_rule_count;
  int16_t shown_option_count;
  int16_t branch_count;
  int16_t shown_branch_count;
  int32_t entry_counts[KEL_NODE_KINDS];
  KelNodeListEntry list_heads[KEL_NODE_KINDS];
};
static_assert(offsetof(KelNode, node_flags) == 16);
static_assert(offsetof(KelNode, entry_counts) == 28);

KelNode *kel_node_get_ptr(void *pointer);

// Creation and lists.
int kel150(int64_t *bytes);
int kel166(KelNode *block, int64_t length, int keep_surrogates);
int kel_node_new_subcap(KelNode *node, int32_t kind, KelNodeListEntry **entry);
int kel170(KelNode *node, int32_t kind, void *block, int32_t width, int32_t *ordinal);
int kel171(KelNode *node, int32_t kind, const void *block, int32_t *ordinal);
int kel155(KelNode *node, int32_t kind, int32_t ordinal, void **block);
int kel154(KelNode *node, int32_t kind, int32_t *count);
int kel167(KelNode *node, int32_t kind, void *block, int32_t ordinal, void **old_block);
int kel152(KelNode *node, int32_t kind, int32_t ordinal);
int kel153(KelNode *node, int32_t kind);
int kel151(KelNode *node);
int kel160(KelNode *node, KelNgen **statistics);

// The rule list.
int kel165(KelNode *node, int32_t input, int32_t *ordinal, KelRule **rule);
int kel158(KelNode *node, int32_t n, const int32_t *inputs, int32_t *positions, int32_t *count);
int kel172(KelNode *node, KelRule *rule);
int kel173(KelNode *node, int32_t input, int32_t position);

// Option rules, branch runs and surrogate ranges.
int kel168(KelNode *node, int32_t n);
int kel159(KelNode *node, int32_t *options, int32_t *shown_options);
int kel161(KelNode *node, int32_t *branches, int32_t *shown_branches);
int kel_node_sum_branches(KelNode *node);
int kel177(KelNode *node, int32_t position, int32_t *option, int32_t *within, int32_t *width);
int kel174(KelNode *node, int32_t option, int32_t *first, int32_t *width);
int kel284(KelNode *node, int32_t position);
int kel285(KelNode *node);
int kel286(KelNode *node, int32_t position);
int kel287(KelNode *node, int32_t position);
int kel289(KelNode *node);
int kel288(KelNode *node, int32_t position, int32_t *branch, int32_t *option);
int kel169(KelNode *node, int32_t ordinal, int32_t first, int32_t count);
int kel162(KelNode *node, int32_t ordinal, int32_t *first, int32_t *count);
// Model-variable rules: the index-th (from 0) kind-8 rule, and the level (from 1) of a value under it.
int kel163(KelNode *node, int32_t index, int32_t zero1, int32_t zero2, KelRule **rule);
int kel164(KelNode *node, int32_t index, double x, int32_t *level);

// Routing an observation through a node.
int kel157(KelNode *node, KelContext *ctx, const double *values, int include_hidden, int32_t f, double *weights,
           int32_t *children, int32_t *branch);
int kel156(KelNode *node, const double *values, int32_t *branch);
