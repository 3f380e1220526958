// The end of a surrogate search on one input (kind 26): the input's cross table or sample is
// searched for surrogate rules of the node's primary rule, which go to the node's surrogate
// candidate memory; the input is then marked surrogate-searched whether or not a rule was found.
#define DSUP_MODULE "sylsfin"
#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/search/keltdxy.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltree.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylsfin.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltnod.h"
#include "syl/tasks/sylsur.h"

namespace {

constexpr int32_t kMemoryType = 0;
constexpr int32_t kMemorySurrogates = 6;
// Same bit as SYL_TASK_TABLE in syltask.h. It decides whether the entry's record is read as a
// cross table or as a SylSurrogateSampleTask; the by-variable plan sets it on every entry it
// starts.
constexpr uint16_t kEntryCrossTable = 0x10;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Codes that mean the table cannot be searched, not that the task failed: the search is skipped,
// but the input is still marked and the record given back. For example, 55 from KelTdxyEnd ends
// the search quietly, while 61 or -374 is returned to the caller.
bool table_code(int rc) { return rc >= 51 && rc <= 60; }

// The share of the primary rule's largest branch, which a new surrogate memory is seeded with.
int primary_share(void *data, bool table, double *share) {
  *share = 0;
  if (table) {
    KelRule *rule = nullptr;
    int rc = KelTdxyGetInfoRule(data, &rule, nullptr);
    if (rc != 0) return traced(rc);
    if (rule == nullptr) return DSUP_RAISE(387);
    // A negative code is a failure; a positive one only means there is no share to use, so it is
    // reset to 0 and the seeding goes on.
    rc = kel104(rule, nullptr, share);
    if (rc < 0) return traced(rc);
    if (rc != 0) *share = 0;
    return 0;
  }
  SylSurrogateBeginTask *begin = nullptr;
  // A sample carries no rule of its own here: the share is read from the begin task it is tied to.
  int rc = syl367(static_cast<SylSurrogateSampleTask *>(data), &begin);
  if (rc != 0) return traced(rc);
  rc = syl346(begin, nullptr, nullptr, nullptr, nullptr, share, nullptr);
  return rc != 0 ? traced(rc) : 0;
}

int entry_node(KelContext *ctx, SylTask *entry, KelNode **node) {
  *node = entry->node;
  // Entries may come without a node pointer; the node is then looked up in the tree by its id, and
  // an absent node is an error.
  if (*node != nullptr) return 0;
  void *cap = nullptr;
  const int rc = kel183(ctx->tree, entry->node_id, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || cap == nullptr) return DSUP_RAISE(387);
  *node = static_cast<KelNode *>(cap);
  return 0;
}

}  // namespace

int syl_task_surrogate_finish(KelContext *ctx, SylTask *entry, int32_t begin_flag) {
  const bool table = (entry->flags & kEntryCrossTable) != 0;
  void *data = entry->record;
  if (data == nullptr) return DSUP_RAISE(388);
  // Shared by the table's preparation and the search that follows, so both work on the same
  // account of the pass pool.
  KelTdxyPoolAccount account{ctx->pass_pool, 0, 0};
  bool search = true;
  int rc = 0;
  if (table) {
    rc = KelTdxyEnd(data);
    if (table_code(rc)) search = false;
    else if (rc != 0) return traced(rc);
    if (search) {
      rc = KelTdxyPrepSplitSearch(data, &account, nullptr, nullptr, nullptr);
      if (table_code(rc)) search = false;
      else if (rc != 0) return traced(rc);
    }
  } else if (begin_flag == 1) {
    // The sample is not ended with syl364 here, yet syl363 further down still runs on it.
    search = false;
  } else if ((rc = syl364(static_cast<SylSurrogateSampleTask *>(data))) != 0) {
    return traced(rc);
  }

  if (search) {
    KelNgen *s = nullptr;
    KelNode *node = nullptr;
    if ((rc = entry_node(ctx, entry, &node)) != 0) return rc;
    if ((rc = kel160(node, &s)) != 0) return traced(rc);
    KelMemr *memory = nullptr;
    rc = kel524(ctx, entry->node_id, s->plant, kMemoryType, kMemorySurrogates, &memory);
    if (rc < 0 || rc > 1) return traced(rc);
    if (memory == nullptr) return DSUP_RAISE(388);
    // Code 1 marks a memory just created, which needs the primary rule's share before any
    // candidate is added. Later inputs of the node get 0 and add to the memory as it stands.
    if (rc == 1) {
      double share = 0;
      if ((rc = primary_share(data, table, &share)) != 0) return rc;
      if ((rc = kel982(memory, ctx, share, entry->node_id, s->plant)) != 0) return traced(rc);
    }
    rc = table ? SylSurBinGivenTdxy(ctx, data, memory, &account, entry->flags)
               : syl251(ctx, static_cast<SylSurrogateSampleTask *>(data), memory, &account, entry->flags);
    // Code 1 is an accepted outcome of the search, so the input is still marked below.
    if (rc < 0 || rc > 1) return traced(rc);
  }

  // The input number lives in the record, so it must be read before syl363 and before the record
  // goes back to the pool.
  int32_t input = -1;
  if (table) {
    rc = KelTdxyGetInfo(data, nullptr, nullptr, nullptr, &input, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rc != 0) return traced(rc);
  } else {
    auto *sample = static_cast<SylSurrogateSampleTask *>(data);
    if ((rc = syl366(sample, nullptr, &input, nullptr)) != 0) return traced(rc);
    if ((rc = syl363(sample)) != 0) return traced(rc);
  }
  KelNode *node = nullptr;
  // Looked up again because the block above is passed over when there was no search.
  if ((rc = entry_node(ctx, entry, &node)) != 0) return rc;
  void *block = nullptr;
  if ((rc = kel155(node, KEL_SUB_TASKS, 0, &block)) != 0) return traced(rc);
  SylNodeTasks *tasks = syl_tnod_get_ptr(block);
  if (tasks == nullptr) return DSUP_RAISE(390);
  if ((rc = syl307(tasks, input)) < 0) return traced(rc);
  syl_rday_give(ctx, entry->record);
  // Cleared so that the entry no longer points at returned memory; finishing it again would stop
  // with 388.
  entry->record = nullptr;
  return 0;
}
