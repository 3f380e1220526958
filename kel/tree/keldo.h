// Tree-edit operation stack: grow, prune and re-split records that can be undone and redone.
#pragma once

#include <cstdint>

#include "kel/kel.h"

constexpr uint32_t KEL_DO_TAG = 53456;

// One recorded operation (a pool block of its own).
struct KelEditOperation {
  KelEditOperation *next_record;  // the next newer record; null for the newest
  int32_t op_kind;                // KelEditKind
  int32_t op_node_id;
  int32_t op_plant;
  int32_t id_count;  // 2 x pairs: node ids first, then the kept-subtree handles
  int32_t *ids;
  int32_t *plants;  // one per pair; null for a single plain tree
  // One per pair while its handle is 0: the saved flag bits of the leaf that the operation grows,
  // given back to the leaf that takes its place when the operation is first undone.
  uint32_t *leaf_flags;
};

enum KelEditKind : int32_t { KEL_EDIT_GROW = 0, KEL_EDIT_PRUNE = 1, KEL_EDIT_RESPLIT = 2 };

struct KelEditOperationStack {
  KelCapsuleHeader header;
  int32_t record_count;
  int32_t done_count;
  uint32_t capacity;
  KelEditOperation *first_record;
  KelEditOperation *last_record;
  int32_t model_kind;
  void *variable_map;  // the tree's slot -12, for every model kind but a single plain tree
};

KelEditOperationStack *kel_do_get_ptr(void *stack);
int kel059(int64_t *bytes);
int kel063(KelContext *ctx, void *block, uint32_t capacity, int64_t bytes);
int kel060(KelEditOperationStack *stack, KelTree *tree);
int kel058(KelContext *ctx, int32_t id, int32_t plant, int32_t key);
int kel065(KelContext *ctx, int32_t n, int32_t *ids, const int32_t *plants, const int32_t *keys, int32_t keep_rules,
           int32_t input_count, const int32_t *inputs, int32_t rule_limit, int32_t *pruned);
int kel064(KelContext *ctx, int32_t id, int32_t plant, int32_t key);
int kel068(KelContext *ctx, int32_t n, int32_t *ids, int32_t plant, int32_t key);
int kel067(KelContext *ctx, int32_t id, int32_t plant, int32_t key);
int kel069(KelContext *ctx, int32_t *id, int32_t *plant, int32_t *kind, int32_t *pairs, int32_t **ids,
           int32_t **plants);
int kel066(KelContext *ctx, int32_t *id, int32_t *plant, int32_t *kind, int32_t *pairs, int32_t **ids,
           int32_t **plants);
int kel_do_undo_maybe(KelContext *ctx, int apply, int32_t *id, int32_t *plant, int32_t *kind, int32_t *pairs,
                      int32_t **ids, int32_t **plants);
int kel061(KelContext *ctx, int32_t *kind, int32_t *pairs, int32_t **ids, int32_t **plants);
int kel062(KelEditOperationStack *stack, int32_t *done, int32_t *redo);
int kel_do_op_push(KelEditOperationStack *stack, KelTree *tree, int32_t kind, int32_t id, int32_t plant,
                   int32_t id_count);
int kel_do_op_alloc(KelEditOperationStack *stack, int32_t kind, int32_t id, int32_t plant, int32_t id_count);
int kel_do_op_swap(KelContext *ctx, int32_t id_count, int32_t *ids, int32_t *plants);
int kel_do_op_unalloc(KelEditOperationStack *stack, KelTree *tree, int32_t index);
int kel_do_is_leaf(KelContext *ctx, int32_t id, int32_t plant, int32_t *leaf);
