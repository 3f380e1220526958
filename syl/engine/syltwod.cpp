// The tasks without data: a node's kinds that decide and store rather than count (searchable?, a
// rule without data, choosing the split, the surrogate check, store and next round, branching),
// worked one after the other in kind order until the node's current kind needs data or the node
// has nothing left and leaves the node stack.
#define DSUP_MODULE "syltwod"
#include "dsup/dsup.h"
#include "kel/data/keldbud.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelregn.h"
#include "kel/rules/kelnlib.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "syl/engine/syltask.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltfam.h"
#include "syl/engine/syltnod.h"
#include "syl/tasks/sylsmpl.h"

namespace {

constexpr uint64_t kIntervalTarget = 0x1000;  // KelContext::model_flags
constexpr uint32_t kSearchFlags = 0x4 | 0x8;  // node statistics flags cleared by the searchable test

// Zero and codes above 3 pass through untouched; negative codes and 1 to 3 get a traceback entry.
// Callers that accept 1 as a normal answer therefore have to test for it before calling this.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Outcome of one kind's work: the kind is finished as usual, or the loop goes on without a finish.
enum Work { kFinish, kNext };

// Tells whether the node's target no longer varies, from the statistics stored on the node. With
// an interval target the node is pure when the figure from kel339 is missing or not above zero.
// Otherwise the classes with positive weight are counted and fewer than two means pure: weights 5,
// 0, 0 count 1 and are pure, 5, 2, 0 count 2 and are not, and all zeros are pure too.
int pure(KelContext *ctx, KelNode *node, bool *is_pure) {
  void *stats = nullptr;
  int rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats);
  if (rc != 0) return traced(rc);
  if (ctx->model_flags & kIntervalTarget) {
    double second = 0;
    rc = kel339(static_cast<KelIntervalNodeStats *>(stats), nullptr, nullptr, &second, nullptr);
    if (rc != 0) return traced(rc);
    *is_pure = wzmis(second) || !(second > 0);
    return 0;
  }
  auto *s = static_cast<KelClassNodeStats *>(stats);
  int32_t classes = 0;
  double *weights = nullptr;
  if ((rc = kel482(s, &classes, nullptr, nullptr)) != 0 || (rc = kel493(s, &weights, nullptr, nullptr)) != 0)
    return traced(rc);
  int32_t positive = 0;
  for (int32_t i = 0; i < classes; ++i) positive += weights[i] > 0;
  *is_pure = positive < 2;
  return 0;
}

// Hands the node's first rule memory to kel538, where an answer of 1 is accepted like 0, and only
// then calls kel152 on that same entry, so the memory pointer must not be used after that call.
int surrogate_store(KelContext *ctx, SylNodeTasks *t) {
  int32_t memories = 0;
  int rc = kel154(t->node, KEL_SUB_RULE_MEMORY, &memories);
  if (rc != 0) return traced(rc);
  if (memories > 0) {
    void *memory = nullptr;
    if ((rc = kel155(t->node, KEL_SUB_RULE_MEMORY, 0, &memory)) != 0) return traced(rc);
    rc = kel538(ctx, t->node_id, static_cast<KelMemr *>(memory));
    if (rc != 0 && rc != 1) return traced(rc);
    if ((rc = kel152(t->node, KEL_SUB_RULE_MEMORY, 0)) != 0) return traced(rc);
    return 0;
  }
  int32_t surrogates = 0;
  if ((rc = kel154(t->node, KEL_SUB_SURROGATES, &surrogates)) != 0) return traced(rc);
  return surrogates >= 2 ? DSUP_RAISE(387) : 0;
}

// Does one kind's work and tells the loop through next how to go on. kFinish leaves it to the loop
// to finish the kind with syl308. kNext is set where a syl32x call here has already moved the
// node's tasks on, so finishing the old kind as well would be a second step.
int work(KelContext *ctx, SylNodeTasks *t, int32_t kind, int32_t plant, Work *next) {
  *next = kFinish;
  int rc = 0;
  switch (kind) {
    case SYL_KIND_SEARCHABLE: {
      int32_t answer = 0;
      if ((rc = syl_task_is_searchable(ctx, t->node_id, &answer)) != 0) return rc;
      // Answer 2 keeps the usual finish. Answer 0 sends the node to no kind at all, and 1 goes
      // directly to choosing the split.
      if (answer == 2) return 0;
      *next = kNext;
      return syl322(t, answer == 0 ? SYL_KIND_NONE : SYL_KIND_SPLIT_CHOOSE);
    }
    case SYL_KIND_RULE_WITHOUT_DATA: {
      int32_t input = -1;
      if ((rc = syl316(t, kind, ctx->variable_set, &input)) != 0) return rc;
      // An input whose range is unknown or empty gives no rule: the kind is done all the same.
      rc = syl231(ctx, input, plant, nullptr, t->node_id);
      if (rc == 1) return 0;
      return rc != 0 ? traced(rc) : 0;
    }
    case SYL_KIND_SPLIT_CHOOSE: {
      int32_t input = -1;
      rc = syl_task_split_choose(ctx, t->node, &input);
      // A 1 means no split was chosen, which is not an error: the node is left without a further
      // kind.
      if (rc == 1) {
        *next = kNext;
        return syl322(t, SYL_KIND_NONE);
      }
      if (rc != 0) return traced(rc);
      return syl306(t, ctx->variable_set, input);
    }
    case SYL_KIND_SPLIT_RECHOOSE: {
      int32_t memories = 0;
      if ((rc = kel154(t->node, KEL_SUB_RULE_MEMORY, &memories)) != 0) return traced(rc);
      // Without a rule memory there is nothing to choose again, and the kind counts as done.
      if (memories == 0) return 0;
      rc = syl_task_split_choose(ctx, t->node, nullptr);
      return rc == 0 || rc == 1 ? 0 : traced(rc);
    }
    case SYL_KIND_SURROGATE_CHECK: {
      int32_t rounds = 0, answer = 0;
      if ((rc = syl315(t, &rounds)) != 0) return rc;
      if ((rc = syl349(ctx, plant, t->node_id, rounds, &answer)) != 0) return traced(rc);
      if (answer != 0) return 0;
      *next = kNext;
      return syl323(t);
    }
    case SYL_KIND_SURROGATE_STORE:
      return surrogate_store(ctx, t);
    case SYL_KIND_SURROGATE_NEXT: {
      int32_t branches = 0, rounds = 0;
      if ((rc = kel159(t->node, &branches, nullptr)) != 0) return traced(rc);
      if ((rc = syl315(t, &rounds)) != 0) return rc;
      // The rounds stop one short of the branch count. With 3 branches, rounds 0 and 1 each start
      // another round, and at round 2 the test 3 >= 3 finishes the kind.
      if (rounds + 1 >= branches) return 0;
      *next = kNext;
      return syl321(t, ctx->variable_set);
    }
    case SYL_KIND_BRANCH:
      if ((rc = kel529(ctx, t->node_id, plant)) != 0) return traced(rc);
      // This step runs only while training data is attached, and after kel529 has branched the
      // node. An answer of 1 is accepted, so it does not keep the node from reaching the stack
      // call below.
      if (ctx->training_data != nullptr) {
        rc = KelDbudWrap(ctx, t->node_id, 0, nullptr);
        if (rc != 0 && rc != 1) return traced(rc);
      }
      return SylTaskNodeStackBranch(ctx, nullptr, t->node_id, plant, nullptr);
    default:
      return 0;
  }
}

}  // namespace

// Returns 0 when the node's current kind needs data, leaving the node on the stack for the caller,
// and 1 once the node has nothing left and was deleted from the stack. Other values are errors.
int syl_task_without_data(KelContext *ctx, int32_t node, int32_t plant) {
  void *capsule = nullptr, *block = nullptr;
  int rc = KelTreeGetCapPtr(ctx->tree, node, plant, &capsule);
  if (rc == 0) rc = kel155(static_cast<KelNode *>(capsule), KEL_SUB_TASKS, 0, &block);
  if (rc != 0) return traced(rc);
  SylNodeTasks *t = syl_tnod_get_ptr(block);
  if (t == nullptr) return DSUP_RAISE(390);
  int32_t kind = SYL_KIND_NONE, data = 0;
  rc = syl312(t, nullptr, &kind, &data);
  // A node already waiting for data returns before its plant is selected or any work is done.
  if (rc == 0 && data != 0) return 0;
  if (rc == 0) {
    KelNgen *s = nullptr;
    if ((rc = kel160(static_cast<KelNode *>(capsule), &s)) != 0 || (rc = kel559(ctx, s->plant)) != 0)
      return traced(rc);
    // Each turn works the current kind, finishes it unless work asked not to, then asks syl312 for
    // the kind that is now current. The loop is left for the stack deletion below when either
    // syl308 or syl312 answers 1.
    for (;;) {
      Work next = kFinish;
      if ((rc = work(ctx, t, kind, plant, &next)) != 0) return rc;
      if (next == kFinish) {
        rc = syl308(t, kind);
        if (rc < 0) return rc;
        if (rc == 1) break;
      }
      data = 0;
      rc = syl312(t, nullptr, &kind, &data);
      if (rc != 0) break;
      if (data != 0) return 0;
    }
  }
  if (rc < 0 || rc > 1) return rc;
  rc = SylTaskNodeStackDelete(ctx, nullptr, node, plant, nullptr);
  return rc != 0 ? rc : 1;
}

// Answers 0 when the node is not to be searched (depth limit, a -1 code from syl205, or a pure
// target), 1 when syl316 has no input to give, and 2 when it has one. The cheap tests come first,
// and the answer is set only on a zero return.
int syl_task_is_searchable(KelContext *ctx, int32_t node, int32_t *answer) {
  void *capsule = nullptr;
  int rc = kel183(ctx->tree, node, &capsule);
  if (rc != 0) return traced(rc);
  auto *n = static_cast<KelNode *>(capsule);
  KelNgen *s = nullptr;
  if ((rc = kel160(n, &s)) != 0) return traced(rc);
  // Only a leaf may be asked about; a node that already has children raises 316.
  if (s->child_count > 0) return DSUP_RAISE(316);
  // Cleared before the statistics are worked out, so both bits are dropped even when the answer
  // turns out to be 0. Flags of 0xD become 0x1.
  s->ngen_flags &= ~kSearchFlags;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return traced(rc);
  int32_t code = 0;
  double weight = 0;
  int64_t sample = 0, validation = 0;
  rc = syl205(ctx, n, &weight, &sample, &validation, &code);
  if (rc != 0) return traced(rc);
  // The depth limit counts only when maximum_new_depth is above 1. With a maximum depth of 6, a
  // node at depth 6 is refused and one at depth 5 goes on.
  if ((g->maximum_new_depth > 1 && s->depth >= g->maximum_depth) || code == -1) {
    *answer = 0;
    return 0;
  }
  bool is_pure = false;
  if ((rc = pure(ctx, n, &is_pure)) != 0) return rc;
  if (is_pure) {
    *answer = 0;
    return 0;
  }
  void *block = nullptr;
  if ((rc = kel155(n, KEL_SUB_TASKS, 0, &block)) != 0) return traced(rc);
  SylNodeTasks *t = syl_tnod_get_ptr(block);
  if (t == nullptr) return DSUP_RAISE(390);
  int32_t input = -1;
  rc = syl316(t, SYL_KIND_SEARCHABLE, ctx->variable_set, &input);
  if (rc == 1) {
    *answer = 1;
    return 0;
  }
  if (rc != 0) return rc;
  *answer = 2;
  return 0;
}
