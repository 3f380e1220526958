// The task list of a pass: one record per pass over the training data, holding the tasks started
// for the pass (chained in node order), the table of the nodes whose observations the pass needs and
// their plants.  It lives in the training pool for exactly one pass.
#define DSUP_MODULE "syltask"
#include <cstring>

#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltask.h"
#include "syl/tasks/syltgrp.h"
#include "syl/tasks/syltsmp.h"
#include "syl/engine/syltfreg.h"
#include "syl/engine/syltnod.h"

namespace {

// Kind of node sub-object that syl_task_destruct_list counts, fetches, detaches and removes.
constexpr int32_t kSamplingPolicy = 4;

// Negative codes and 1 to 3 go through DSUP_TRACE; codes of 4 and above are returned as they came.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// On failure two errors are raised: the cause (391 or 396) by syl_task_get_ptr, then 390 here,
// whose result lands in rc. On success rc is left alone.
SylTaskList *checked(void *p, int *rc) {
  SylTaskList *list = syl_task_get_ptr(p);
  if (list == nullptr) *rc = DSUP_RAISE(390);
  return list;
}

// Clears the pointer whether or not a block was given back, so a second call on the same field
// does nothing. With a null pool the block is only forgotten.
template <typename T>
void give(KelContext *pool, T *&block) {
  if (block != nullptr && pool != nullptr) syl_rday_give(pool, block);
  block = nullptr;
}

}  // namespace

SylTaskList *syl_task_get_ptr(void *p) {
  auto *list = static_cast<SylTaskList *>(p);
  if (list == nullptr) {
    dsup_raise(391, DSUP_MODULE, __LINE__);
    return nullptr;
  }
  if (list->header.type_tag != SYL_TASK_LIST_TAG || list->header.zero_word != 0) {
    dsup_raise(396, DSUP_MODULE, __LINE__);
    return nullptr;
  }
  return list;
}

// The ids must be in ascending order, since both searches rely on it. Returns the slot or -1: with
// ids 2, 5, 9, node 5 gives 1, while node 6 stops at 9 and gives -1.
int32_t syl_task_find_node(const int32_t *ids, int32_t count, int32_t node) {
  if (count < 9) {
    for (int32_t i = 0; i < count; ++i) {
      if (ids[i] >= node) return ids[i] == node ? i : -1;
    }
    return -1;
  }
  int32_t lo = 0, hi = count - 1;
  while (lo <= hi) {
    // Adding half the distance to lo keeps the sum from overflowing int32_t.
    const int32_t mid = lo + (hi - lo) / 2;
    if (ids[mid] == node) return mid;
    if (ids[mid] < node) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

int syl267(SylTaskList *list, int64_t bytes, KelVariableSet *set, KelContext *pool, int32_t mode,
           int64_t task_budget) {
  int64_t record = 0;
  syl261(&record);
  if (list == nullptr || bytes < record) return DSUP_RAISE(342);
  // The teardown relies on this clearing: give skips null pointers, so a list that never got its
  // arrays can still pass through syl263.
  std::memset(list, 0, static_cast<size_t>(bytes));
  list->header.type_tag = SYL_TASK_LIST_TAG;
  list->header.byte_length = static_cast<uint64_t>(bytes);
  list->mode = mode;
  list->task_budget = task_budget;
  list->pool = pool;
  list->target_position = INT32_MIN;
  list->role17_position = -1;
  if (zbugi("syltask")) list->flags |= SYL_TL_DEBUG;
  int32_t inputs = 0, targets = 0, positions = 0, levels = 0, role = -1;
  int rc = kel662(set, &inputs, nullptr, &targets, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc != 0) return traced(rc);
  if ((rc = kel660(set, 7, &positions)) != 0) return traced(rc);
  if ((rc = kel653(set, 2, &list->target_position)) != 0) return traced(rc);
  // Inputs, targets and one more, then one each for role 17 and role 4 when the set has them: 10
  // inputs, 1 target and role 17 alone make 13.
  int32_t value_count = inputs + targets + 1;
  // A return of 1 means that the set has no such role, which is accepted here and for role 4. For
  // role 2 above it ends the set-up.
  if ((rc = kel653(set, 17, &role)) == 0) {
    list->role17_position = role;
    ++value_count;
  } else if (rc != 1) {
    return traced(rc);
  }
  if ((rc = kel653(set, 4, &role)) == 0) ++value_count;
  else if (rc != 1) return traced(rc);
  if ((rc = kel661(set, nullptr, nullptr, nullptr, nullptr, &levels, nullptr, nullptr)) != 0) return traced(rc);
  list->value_count = value_count;
  list->position_count = positions;
  list->class_count = levels;
  return 0;
}

// Hands out the list's own arrays, not copies. The list keeps ownership and syl263 gives them
// back, so a caller must neither free them nor hold them past that call.
int syl265(SylTaskList *p, int32_t *node_count, int32_t **node_ids, int32_t **node_plants, int32_t *plant_count,
           int32_t **plants, int32_t **node_values) {
  int rc = 0;
  SylTaskList *list = checked(p, &rc);
  if (list == nullptr) return rc;
  if (node_count != nullptr) *node_count = list->node_count;
  if (node_ids != nullptr) *node_ids = list->node_ids;
  if (node_plants != nullptr) *node_plants = list->node_plants;
  if (plant_count != nullptr) *plant_count = list->plant_count;
  if (plants != nullptr) *plants = list->plants;
  if (node_values != nullptr) *node_values = list->node_values;
  return 0;
}

int syl_task_node_to_link(SylTaskList *p, int32_t node, SylTask **entry) {
  int rc = 0;
  SylTaskList *list = checked(p, &rc);
  if (list == nullptr) return rc;
  // 387 means that the node table has not been built, 318 below that the node is not in it.
  if (list->node_ids == nullptr || list->node_first == nullptr) return DSUP_RAISE(387);
  const int32_t slot = syl_task_find_node(list->node_ids, list->node_count, node);
  if (slot < 0) return DSUP_RAISE(318);
  if (entry != nullptr) *entry = list->node_first[slot];
  return 0;
}

// Returns 1 when the pool is too short. With 1000 bytes free, a request of 600, a reserve of 100
// and an allowance of 50, kept = 5 needs exactly 1000 and passes; kept = 6 needs 1050 and does
// not.
int syl_task_check_pool(SylTaskList *list, void *, void *, int64_t request, int32_t kept) {
  list->free_bytes = list->pool->pass_pool_size - list->pool->pass_pool_in_use;
  return list->free_bytes < request + list->reserve + list->node_allowance * (int64_t{kept} + 1) ? 1 : 0;
}

int SYL_TASK_GET_INFO(SylTaskList *p, int32_t *packed_count) {
  int rc = 0;
  SylTaskList *list = checked(p, &rc);
  if (list == nullptr) return rc;
  if (packed_count != nullptr) *packed_count = list->packed_count;
  return 0;
}

int syl266(SylTaskList *p, int32_t *positions, int32_t **slot_map) {
  int rc = 0;
  SylTaskList *list = checked(p, &rc);
  if (list == nullptr) return rc;
  if (positions != nullptr) *positions = list->position_count + 1;
  if (slot_map != nullptr) *slot_map = list->slot_map;
  return 0;
}

// Takes entries off the head one at a time, so an early error return leaves the rest still chained
// to the list.
int syl_task_destruct_list(SylTaskList *p) {
  int rc = 0;
  SylTaskList *list = checked(p, &rc);
  if (list == nullptr) return rc;
  int32_t previous = INT32_MIN;
  bool first = true;
  while (list->first != nullptr) {
    SylTask *entry = list->first;
    if (entry->record != nullptr) {
      // These two kinds have their record detached only; it is not freed here.
      if (entry->kind == SYL_KIND_PLR || entry->kind == SYL_KIND_GLM) {
        entry->record = nullptr;
      } else if (entry->kind == SYL_KIND_GROUPING) {
        // A grouping request not finished: its sample goes back and the request with it.
        (void)syl801(entry->record);
        dsup_free(entry->record);
        entry->record = nullptr;
      } else {
        // Only the regression kinds hold blocks besides their record's.
        if ((rc = syl_tfam_regression_release(entry)) != 0) return rc;
        syl_tsmp_release(list->pool, entry->record);
        give(list->pool, entry->record);
      }
    }
    // Entries of one node are neighbours in the chain, so the policy is handled once per node: for
    // nodes 3, 3, 5 at the first 3 and at 5.
    if ((first || entry->node_id != previous) && entry->node != nullptr) {
      int32_t policies = 0;
      if ((rc = kel154(entry->node, kSamplingPolicy, &policies)) != 0) return traced(rc);
      if (policies > 0) {
        void *policy = nullptr;
        if ((rc = kel155(entry->node, kSamplingPolicy, 0, &policy)) != 0) return traced(rc);
        if ((rc = syl203(policy)) != 0) return traced(rc);
        // The policy is a block of the training pool: detach it before the node forgets the entry
        // (which would free the block as its own), then give it back.
        if ((rc = kel167(entry->node, kSamplingPolicy, nullptr, 0, nullptr)) != 0) return traced(rc);
        if ((rc = kel152(entry->node, kSamplingPolicy, 0)) != 0) return traced(rc);
        give(list->pool, policy);
      }
    }
    first = false;
    previous = entry->node_id;
    // The head must move on before the entry is given back, because next is read from the entry.
    list->first = entry->next;
    give(list->pool, entry);
  }
  give(list->pool, list->slot_map);
  give(list->pool, list->packed_values);
  give(list->pool, list->node_first);
  return 0;
}

// Empties the list but does not free the list block itself. The node arrays can go first because
// the chain walk reads node ids from the entries.
int syl263(SylTaskList *p) {
  int rc = 0;
  SylTaskList *list = checked(p, &rc);
  if (list == nullptr) return rc;
  give(list->pool, list->node_frequencies);
  give(list->pool, list->sample_sizes);
  give(list->pool, list->validation_sizes);
  give(list->pool, list->listed_sizes);
  give(list->pool, list->listed_ids);
  give(list->pool, list->listed_plants);
  give(list->pool, list->plants);
  give(list->pool, list->node_values);
  give(list->pool, list->node_plants);
  give(list->pool, list->node_ids);
  give(list->pool, list->sampling_modes);
  if ((rc = syl_task_destruct_list(list)) != 0) return rc;
  list->flags = 0;
  list->listing_size = 0;
  list->node_count = 0;
  list->plant_count = 0;
  list->packed_count = 0;
  return 0;
}

