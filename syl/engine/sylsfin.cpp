// The end of the tasks that search splitting rules: a split search on one input turns its table or
// node sample into candidate rules of the node, an input that cannot be searched is recorded (with
// notes at the root), the node's rules are chosen from its candidates, a missing-value rule task
// places the missing values of the node's rule, and the node's open task kinds are checked at the
// end of a pass.  Also the lookup of an identifier in a sorted list.
#define DSUP_MODULE "sylsfin"
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/data/keldneigh.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/search/kelsearch.h"
#include "kel/search/keltdxy.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylsfin.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltfam.h"
#include "syl/engine/syltnod.h"
#include "syl/tasks/sylsrch.h"
#include "syl/tasks/syltsmp.h"

namespace {

constexpr int32_t kRuleMemoryPrimary = 3;
constexpr int32_t kRuleMemoryKind = 0;
constexpr uint16_t kEntryCrossTable = 0x10;

// Negative codes and 1 to 3 go through DSUP_TRACE; 0 and codes above 3 come back as they are. A
// search code such as 53 therefore reaches the caller untraced.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

bool timing(const KelContext *ctx) { return (ctx->run_flags & KEL_RUN_OUTTIME) != 0; }
void time_start(KelContext *ctx, int32_t s) {
  if (timing(ctx)) kel080(&ctx->timing_block, s);
}
void time_stop(KelContext *ctx, int32_t s) {
  if (timing(ctx)) kel077(&ctx->timing_block, s);
}

// A positive return or a null capsule becomes error 387, so after a 0 the callers use *node
// without a null test. On failure *node is not written.
int node_by_id(KelContext *ctx, int32_t id, KelNode **node) {
  void *cap = nullptr;
  const int rc = kel183(ctx->tree, id, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || cap == nullptr) return DSUP_RAISE(387);
  *node = static_cast<KelNode *>(cap);
  return 0;
}

// A node without a task block gives a nonzero return here, so the callers stop.
// syl_task_check_tnod_done reads the block itself because there a missing block means nothing to
// do.
int node_tasks(KelNode *node, SylNodeTasks **out) {
  void *block = nullptr;
  const int rc = kel155(node, KEL_SUB_TASKS, 0, &block);
  if (rc != 0) return traced(rc);
  *out = syl_tnod_get_ptr(block);
  return *out != nullptr ? 0 : DSUP_RAISE(390);
}

// Codes 51 to 60 say that one input cannot be searched. The split search turns them into a record
// on the node instead of ending with an error.
bool is_code(int rc) { return rc >= 51 && rc <= 60; }

// The input of the task's data: the table's or the sample's.
int data_input(void *data, bool table, int32_t *input) {
  *input = -1;
  if (table) {
    const int rc = KelTdxyGetInfo(data, nullptr, nullptr, nullptr, input, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr);
    return rc != 0 ? traced(rc) : 0;
  }
  SylSampleTask *s = syl_tsmp_get_ptr(data);
  if (s == nullptr) return DSUP_RAISE(390);
  const int rc = syl487(s, nullptr, input, nullptr, nullptr, nullptr);
  return rc != 0 ? traced(rc) : 0;
}

// Frees a finished task's record to the pass's pool (a sample is destroyed first).
void release_record(KelContext *ctx, SylTask *entry, bool table) {
  // The pointer is cleared at the end, so a second release of the same entry does nothing.
  if (entry->record == nullptr) return;
  if (!table) {
    // The sample is reached through the record, so syl484 and syl_tsmp_release must both run
    // before the record itself goes back with syl_rday_give.
    if (SylSampleTask *s = syl_tsmp_get_ptr(entry->record)) syl484(s);
    syl_tsmp_release(ctx, entry->record);
  }
  syl_rday_give(ctx, entry->record);
  entry->record = nullptr;
}

}  // namespace

// Marks the input in the node's tasks at whatever depth the node lies; the messages that follow
// are extra. Code 0 means that there is no reason to report, and the input is marked without a
// message.
int syl_task_split_search_fail(KelContext *ctx, int32_t code, SylNodeTasks *tasks, int32_t input, KelNode *node) {
  int rc = syl303(tasks, input);
  if (rc < 0) return traced(rc);
  if (code == 0) return 0;
  KelNgen *s = nullptr;
  if ((rc = kel160(node, &s)) != 0) return traced(rc);
  // Nodes below the root stop here, so an input that fails all over the tree does not repeat its
  // messages for each node.
  if (s->parent_id > 0) return 0;
  char name[33];
  // The name is read into a blank-padded field of 32 with one more byte for the terminator, then
  // trimmed from the right. A name of 3 characters moves end from 32 down to 3; an all-blank field
  // ends as an empty string.
  std::memset(name, ' ', 32);
  name[32] = '\0';
  int32_t length = 0;
  rc = kel663(ctx->variable_set, input, 32, &length, name, 0, nullptr, nullptr);
  if (rc < 0) return traced(rc);
  int32_t end = 32;
  while (end > 0 && name[end - 1] == ' ') --end;
  name[end] = '\0';
  xpmlog(600, 52, name);
  xpmlog(600, code);
  // Code 53 needs no more than its own message. The others go on to a note on the category minimum
  // and the missing-value policy.
  if (code == 53) return 0;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return traced(rc);
  int32_t level = 0;
  if ((rc = kel668(ctx->variable_set, input, &level)) != 0) return traced(rc);
  // Here r is the minimum to report, with 0 for none. A minimum of 5 logs note 58 when k is 2 and
  // note 57 otherwise. A minimum of 1 becomes 0, which logs nothing when k is 2 and note 59
  // otherwise.
  int32_t r = g->minimum_category_size;
  if (level == 2 || r < 2) r = 0;
  int32_t k = 0, has_missing = 0;
  rc = kel659(ctx->variable_set, input, &k, &has_missing);
  if (rc < 0) return traced(rc);
  // A return of 1 from kel659 makes the tree-wide policy stand in for the input's own.
  if (rc == 1) k = g->missing_policy;
  if (k == 2) {
    if (r >= 1) xpmlog(600, 58, r);
  } else if (r >= 1) {
    xpmlog(600, 57, r);
  } else {
    xpmlog(600, 59, 0);
  }
  return 0;
}

// Closes the task's table or sample, searches it for candidate rules, records the outcome for the
// input and releases the record. An input that cannot be searched still gives 0, since that is an
// outcome of the search. An error return before the release leaves entry->record set.
int syl_task_split_search_finish(KelContext *ctx, SylTask *entry) {
  const bool table = (entry->flags & kEntryCrossTable) != 0;
  int code = 0;
  bool failed = false;
  int rc = 0;

  time_start(ctx, 31);
  if (table) {
    rc = KelTdxyEnd(entry->record);
    // The code is kept aside and rc set back to 0, or the test after the timer would leave before
    // the failure is recorded on the node.
    if (is_code(rc)) {
      code = rc;
      failed = true;
      rc = 0;
    }
  } else {
    SylSampleTask *s = syl_tsmp_get_ptr(entry->record);
    rc = s == nullptr ? DSUP_RAISE(390) : syl485(s);
  }
  time_stop(ctx, 31);
  if (rc != 0) return traced(rc);

  time_start(ctx, 32);
  KelNode *node = nullptr;
  SylNodeTasks *tasks = nullptr;
  int32_t input = -1;
  rc = node_by_id(ctx, entry->node_id, &node);
  if (rc == 0) rc = node_tasks(node, &tasks);
  // The input number is held by the table or sample itself, so it must be read before the record
  // is released, and also after a failed close, because the failure is recorded under it.
  if (rc == 0) rc = data_input(entry->record, table, &input);
  time_stop(ctx, 32);
  if (rc != 0) return rc;

  if (!failed) {
    time_start(ctx, 33);
    int32_t given = -1;
    rc = syl310(tasks, nullptr, nullptr, nullptr, &given, nullptr);
    if (rc < 0) return traced(rc);
    KelNgen *s = nullptr;
    if ((rc = kel160(node, &s)) != 0) return traced(rc);
    KelMemr *memory = nullptr;
    rc = kel524(ctx, entry->node_id, s->plant, kRuleMemoryKind, kRuleMemoryPrimary, &memory);
    time_stop(ctx, 33);
    // Both 0 and 1 from kel524 leave a usable rule memory; other values are errors.
    if (rc > 1 || rc < 0) return traced(rc);

    time_start(ctx, 34);
    KelTgen *g = nullptr;
    if ((rc = kel550(ctx->tgen, &g)) != 0) return traced(rc);
    // Under the regression criterion syl240 searches the data directly, except for the given
    // input. With given 4, input 7 goes to syl240, while input 4 goes to the other call with a
    // last argument of 1.
    if (input != given && g->criterion == KEL_CRIT_REGRESSION) {
      rc = syl240(ctx, entry->record, memory, node);
    } else {
      rc = syl_task_search_ahead_or_now(ctx, entry, memory, input == given ? 1 : 0);
    }
    time_stop(ctx, 34);
    // Four outcomes: 0 marks the input as done through syl304, 1 is a failure without a message,
    // 51 to 60 is a failure with that code, and the rest are errors. A 57 at the root, for
    // example, is logged after the input's name.
    if (rc == 0) {
      if ((rc = syl304(tasks, input)) < 0) return traced(rc);
    } else if (rc == 1) {
      failed = true;
      code = 0;
    } else if (is_code(rc)) {
      failed = true;
      code = rc;
    } else {
      return traced(rc);
    }
  }
  time_start(ctx, 35);
  if (failed && (rc = syl_task_split_search_fail(ctx, code, tasks, input, node)) != 0) return rc;
  release_record(ctx, entry, table);
  time_stop(ctx, 35);
  return 0;
}

// Gives up a task without searching its data. An entry whose record is already gone returns 0 and
// opens nothing, so a finished input is not searched again by this route.
int syl_task_split_search_hand_back(KelContext *ctx, SylTask *entry) {
  if (entry->record == nullptr) return 0;
  const bool table = (entry->flags & kEntryCrossTable) != 0;
  KelNode *node = nullptr;
  SylNodeTasks *tasks = nullptr;
  int32_t input = -1;
  int rc = node_by_id(ctx, entry->node_id, &node);
  if (rc == 0) rc = node_tasks(node, &tasks);
  if (rc == 0) rc = data_input(entry->record, table, &input);
  if (rc != 0) return rc;
  // The input is open again, and the node's next hand-out starts from its first open input.
  if ((rc = syl329(tasks, SYL_KIND_SPLIT_SEARCH, input)) < 0) return traced(rc);
  tasks->current_input = SYL_TN_NO_INPUT;
  release_record(ctx, entry, table);
  return 0;
}

// Returns 0 when the node has a rule and 1 when it has none, with *input left at -1. Candidates in
// a rule memory are ranked into rules first; without a memory, rules already on the node are taken
// as they are.
int syl_task_split_choose(KelContext *ctx, KelNode *node, int32_t *input) {
  if (input != nullptr) *input = -1;
  KelNgen *s = nullptr;
  int rc = kel160(node, &s);
  if (rc != 0) return traced(rc);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return traced(rc);
  int32_t memories = 0;
  if ((rc = kel154(node, KEL_SUB_RULE_MEMORY, &memories)) != 0) return traced(rc);
  if (memories > 0) {
    void *block = nullptr;
    if ((rc = kel155(node, KEL_SUB_RULE_MEMORY, 0, &block)) != 0) return traced(rc);
    auto *memory = static_cast<KelMemr *>(block);
    SylNodeTasks *tasks = nullptr;
    void *tb = nullptr;
    // The task block is optional here. If it cannot be had, the adjustment below is skipped and
    // the choice goes on.
    if (kel155(node, KEL_SUB_TASKS, 0, &tb) == 0 && tb != nullptr) tasks = syl_tnod_get_ptr(tb);
    // The worths are adjusted for the number of inputs the node searched.
    if ((g->flag_word3 & KEL_F3_PVALUE) && (g->flag_word1 & KEL_F1_INPUTS) && tasks != nullptr &&
        tasks->searched_inputs > 0) {
      int32_t searched = 0;
      if ((rc = syl310(tasks, nullptr, nullptr, nullptr, nullptr, &searched)) < 0) return traced(rc);
      // This must come before kel532, which ranks by the worths in the memory; adjusting later
      // would not change the choice.
      if (searched > 0 && (rc = kel985(memory, 1.0, searched)) != 0) return traced(rc);
    }
    const int ranked = kel532(ctx, s->node_id, s->plant, memory, nullptr);
    if (ranked < 0 || ranked > 1) return traced(ranked);
    // Runs for a ranking of 0 and of 1 alike, and nothing below reads memory after it.
    if ((rc = kel152(node, KEL_SUB_RULE_MEMORY, 0)) != 0) return traced(rc);
    if (ranked == 1) return 1;
  } else {
    int32_t rules = 0;
    if ((rc = kel154(node, KEL_SUB_RULES, &rules)) != 0) return traced(rc);
    if (rules == 0) return 1;
  }
  if (g->model_kind == KEL_KIND_OPTION_TREE) {
    const int32_t depth = s->depth;
    // Depths 0 to 5 have their own limit, other depths get 1, and a limit below 1 is raised to 1.
    // At depth 2 with a limit of 4 and 3 rules held, kel168 gets 3; at depth 6 it gets 1.
    int32_t limit = depth >= 0 && depth <= 5 ? g->rule_vector[depth] : 1;
    if (limit < 1) limit = 1;
    int32_t held = 0;
    if ((rc = kel154(node, KEL_SUB_RULES, &held)) != 0) return traced(rc);
    if ((rc = kel168(node, held < limit ? held : limit)) != 0) return traced(rc);
    if ((rc = kel563(ctx->tree, s->node_id, s->plant, nullptr)) < 0) return traced(rc);
  }
  if (input != nullptr) {
    void *rule = nullptr;
    rc = kel155(node, KEL_SUB_RULES, 0, &rule);
    // The paths without a rule have already returned 1, so a missing first rule at this point is
    // an error.
    if (rc != 0 || rule == nullptr) return rc != 0 ? traced(rc) : DSUP_RAISE(387);
    if ((rc = kel103(static_cast<KelRule *>(rule), nullptr, nullptr, input, nullptr, nullptr, nullptr)) != 0)
      return traced(rc);
  }
  return 0;
}

// Missing values are placed in the first candidate while the node still has a rule memory, and in
// the node's first rule otherwise. In the first case the choice of rules follows, so the return
// can also be the 1 of syl_task_split_choose.
int syl_task_rule_4_missing_finish(KelContext *ctx, SylTask *entry) {
  SylSampleTask *s = syl_tsmp_get_ptr(entry->record);
  if (s == nullptr) return DSUP_RAISE(390);
  int rc = syl485(s);
  if (rc != 0) return traced(rc);
  KelNode *node = nullptr;
  if ((rc = node_by_id(ctx, entry->node_id, &node)) != 0) return rc;
  int32_t memories = 0;
  if ((rc = kel154(node, KEL_SUB_RULE_MEMORY, &memories)) != 0) return traced(rc);
  KelRule *rule = nullptr;
  if (memories > 0) {
    void *block = nullptr;
    if ((rc = kel155(node, KEL_SUB_RULE_MEMORY, 0, &block)) != 0) return traced(rc);
    rc = kel977(static_cast<KelMemr *>(block), 0, &rule, nullptr);
  } else {
    void *block = nullptr;
    rc = kel155(node, KEL_SUB_RULES, 0, &block);
    rule = static_cast<KelRule *>(block);
  }
  if (rc < 0) return traced(rc);
  // A positive rc or a null rule means there is nothing to place, and the task still ends
  // normally. The sample s belongs to the record, so syl232 has to run before the release; the
  // record is released on failure too.
  if (rc == 0 && rule != nullptr && (rc = syl232(ctx, rule, s)) != 0) {
    release_record(ctx, entry, false);
    return traced(rc);
  }
  release_record(ctx, entry, false);
  if (memories > 0) return syl_task_split_choose(ctx, node, nullptr);
  return 0;
}

// The two ids are used just to look up a node that was not passed in. No node, no task block or no
// active task all count as done.
int syl_task_check_tnod_done(KelContext *ctx, int32_t node_id, int32_t plant, KelNode *node) {
  int rc = 0;
  if (node == nullptr) {
    void *cap = nullptr;
    rc = KelTreeGetCapPtr(ctx->tree, node_id, plant, &cap);
    if (rc < 0) return traced(rc);
    node = static_cast<KelNode *>(cap);
    if (node == nullptr) return 0;
  }
  void *block = nullptr;
  rc = kel155(node, KEL_SUB_TASKS, 0, &block);
  if (rc < 0) return traced(rc);
  if (rc != 0 || block == nullptr) return 0;
  SylNodeTasks *t = syl_tnod_get_ptr(block);
  if (t == nullptr) return DSUP_RAISE(390);
  int32_t active = 0, kind = 0;
  if ((rc = syl312(t, &active, nullptr, nullptr)) < 0) return traced(rc);
  if (active <= 0) return 0;
  if ((rc = syl312(t, nullptr, &kind, nullptr)) < 0) return traced(rc);
  if (kind == SYL_KIND_BRANCH) return 0;
  if (kind == SYL_KIND_SPLIT_SEARCH) {
    int32_t input = -1;
    rc = syl316(t, SYL_KIND_SPLIT_SEARCH, ctx->variable_set, &input);
    if (rc < 0) return traced(rc);
    // With no input left to search, the kind itself is closed through syl308, so it does not stay
    // active.
    if (rc == 1 || input < 0) {
      xpslog("TASK SPLIT_SEARCH UNFINISHED BUT NO VARS node %i", t->node_id);
      return syl308(t, SYL_KIND_SPLIT_SEARCH) < 0 ? DSUP_RAISE(390) : 0;
    }
    // Asking syl316 whether an input is left also picks one. It is opened again here, as in the
    // hand-back, so that a later pass can search it.
    rc = syl329(t, SYL_KIND_SPLIT_SEARCH, input);
    return rc < 0 ? traced(rc) : 0;
  }
  xpslog("TASK UNFINISHED %i node %i", kind, t->node_id);
  return 0;
}

// The ids must be in ascending order. Returns 0 with the position, or 1 with *index at INT32_MIN
// when the id is absent, as for a count of 0. If an id is repeated, a short list gives its first
// position and a long one may give another.
int syl270(int32_t count, const int32_t *ids, int32_t id, int32_t *index) {
  *index = INT32_MIN;
  if (ids == nullptr) return DSUP_RAISE(387);
  if (count > 8) {
    int32_t lo = 0, hi = count - 1;
    while (lo <= hi) {
      // Written this way the midpoint cannot overflow. With 9 ids and the wanted one last, mid
      // goes 4, 6, 7, 8.
      const int32_t mid = lo + (hi - lo) / 2;
      if (ids[mid] == id) {
        *index = mid;
        return 0;
      }
      if (ids[mid] < id) lo = mid + 1;
      else hi = mid - 1;
    }
    return 1;
  }
  for (int32_t i = 0; i < count; ++i) {
    // A short list is scanned up to the first id that is not smaller. Looking for 6 in 2, 5, 9
    // passes 2 and 5, stops at 9 and returns 1.
    if (ids[i] < id) continue;
    if (ids[i] == id) {
      *index = i;
      return 0;
    }
    break;
  }
  return 1;
}

// Without a rule memory there is nothing to choose, and more than one surrogate set on the node is
// then an error. Unlike syl_task_split_choose, a 1 from the choosing call is not passed on; the
// result is 0.
int syl_task_surrogate_choose(KelContext *ctx, KelNode *node) {
  KelNgen *s = nullptr;
  int rc = kel160(node, &s);
  if (rc != 0) return traced(rc);
  int32_t memories = 0;
  if ((rc = kel154(node, KEL_SUB_RULE_MEMORY, &memories)) != 0) return traced(rc);
  if (memories == 0) {
    int32_t sets = 0;
    if ((rc = kel154(node, KEL_SUB_SURROGATES, &sets)) != 0) return traced(rc);
    return sets <= 1 ? 0 : DSUP_RAISE(387);
  }
  void *block = nullptr;
  if ((rc = kel155(node, KEL_SUB_RULE_MEMORY, 0, &block)) != 0) return traced(rc);
  rc = kel538(ctx, s->node_id, static_cast<KelMemr *>(block));
  if (rc < 0 || rc > 1) return traced(rc);
  if ((rc = kel152(node, KEL_SUB_RULE_MEMORY, 0)) != 0) return traced(rc);
  return 0;
}

int syl_task_finish_check_tnod(KelContext *ctx, SylTaskList *list) {
  if (list == nullptr || list->first == nullptr) return 0;
  const SylTask *e = list->first;
  if (e->node_id == -1 || e->node == nullptr) return 0;
  // The node is known to be non-null here, so the two INT32_MIN ids are never looked up.
  return syl_task_check_tnod_done(ctx, INT32_MIN, INT32_MIN, e->node);
}

namespace {

// The request queue hangs in the tree under this negative id, where kel183 otherwise gets a node's
// id.
constexpr int32_t kQueueSlot = -13;
constexpr uint16_t kPlotRequest = 417, kRulesRequest = 2817, kPlrRequest = 8688, kGroupingRequest = 31767,
                   kGlmRequest = 49424;

// Relies on each queued request starting with a KelCapsuleHeader; the tag is the sole clue to what
// the pointer is.
uint16_t stamp_of(void *request) { return static_cast<KelCapsuleHeader *>(request)->type_tag; }

}  // namespace

// Returns 0 with a request that the caller now holds, or 1 when the queue is empty, with *request
// null and *kind SYL_KIND_NONE. Requests that yield no kind are freed and the loop takes the next.
int syl_task_tq_pop(void *queue, KelContext *ctx, void **request, int32_t *kind) {
  *request = nullptr;
  *kind = SYL_KIND_NONE;
  for (;;) {
    void *r = nullptr;
    int rc = syl746(queue, &r);
    if (rc == 1 || (rc == 0 && r == nullptr)) return 1;
    if (rc != 0) return traced(rc);
    int32_t k = SYL_KIND_NONE;
    switch (stamp_of(r)) {
      case kPlotRequest:
        rc = syl728(r, ctx);
        if (rc < 0 || rc > 1) {
          // The request is already off the queue and has not been handed out, so it must be freed
          // before the error return.
          dsup_free(r);
          return traced(rc);
        }
        // A 1 from syl728 leaves k at SYL_KIND_NONE, so a plot request served already is freed
        // below like one of an unknown tag.
        if (rc == 0) k = SYL_KIND_PLOT;
        break;
      case kRulesRequest: k = SYL_KIND_RULES; break;
      case kPlrRequest: k = SYL_KIND_PLR; break;
      case kGroupingRequest: k = SYL_KIND_GROUPING; break;
      case kGlmRequest: k = SYL_KIND_GLM; break;
      default: break;
    }
    if (k == SYL_KIND_NONE) {
      dsup_free(r);
      continue;
    }
    *request = r;
    *kind = k;
    return 0;
  }
}

// A tree without a queue simply has no requests: the return is 0 and *have stays 0.
int syl_task_tq_have(KelContext *ctx, int32_t *have) {
  *have = 0;
  void *queue = nullptr;
  int rc = kel183(ctx->tree, kQueueSlot, &queue);
  if (rc < 0) return traced(rc);
  if (rc != 0 || queue == nullptr) return 0;
  for (;;) {
    void *r = nullptr;
    // The head is looked at without being taken off, so a request that sets *have is still there
    // for syl_task_tq_pop.
    rc = syl745(queue, 0, &r);
    if (rc == 1 || (rc == 0 && r == nullptr)) return 0;
    if (rc != 0) return traced(rc);
    const uint16_t stamp = stamp_of(r);
    if (stamp == kRulesRequest || stamp == kPlrRequest || stamp == kGlmRequest) {
      *have = 1;
      return 0;
    }
    if (stamp == kPlotRequest) {
      rc = syl728(r, ctx);
      if (rc == 0) {
        *have = 1;
        return 0;
      }
      // A plot request that gives 1 falls through to the removal. On an error it stays on the
      // queue, so nothing is freed here.
      if (rc != 1) return traced(rc);
    }
    // Served already or of no kind the engine serves: taken off and freed.
    void *taken = nullptr;
    // Taking the head off is what moves the loop on; otherwise the next turn would look at the
    // same request again.
    if ((rc = syl746(queue, &taken)) != 0) return traced(rc);
    dsup_free(taken);
  }
}
