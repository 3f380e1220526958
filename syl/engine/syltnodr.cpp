// Re-opening a node's tasks for a training request: what each request type (1 to 10) does to the
// node's task states and input flags (syl325), with the re-check of the splits stored at the node;
// a rule set on the node by the user (syl305); and the rounds of the surrogate search (syl321,
// syl323, syl324).
#define DSUP_MODULE "syltnodr"
#include <initializer_list>

#include "dsup/dsup.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/syltnod.h"
#include "syl/engine/syltnodi.h"

using namespace syl_tnod_detail;

namespace {

// Codes from 1 to 3 and negative ones go through DSUP_TRACE; 0 and anything above 3 come back
// unchanged.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Returns from the enclosing function, so it fits only in functions with an int result; the
// do/while makes it a single statement after an if.
#define TNOD_CHECK(t)                                           \
  do {                                                          \
    if (syl_tnod_get_ptr(t) == nullptr) return DSUP_RAISE(390); \
  } while (0)

// Positions are 1-based: with a position_count of 5, inputs 1 to 5 pass and 0 or 6 fail. The
// input's flag word may be touched only after this test.
bool valid_input(const SylNodeTasks *t, int32_t input) { return input >= 1 && input <= t->position_count; }

// Drop and stale both lead to the deletion of the stored split; the callers here compare with keep
// alone.
enum : int32_t { kVerdictDrop = 1, kVerdictStale = 2, kVerdictKeep = 3 };

// The stored rule of an input: from the node's rules (where 2) or its given-rule memory (where 1).
int stored_rule(SylNodeTasks *t, int32_t where, int32_t index, KelMemr *memory, KelRule **rule) {
  int rc = 0;
  if (where == 2) {
    void *block = nullptr;
    rc = kel155(t->node, KEL_SUB_RULES, index, &block);
    *rule = static_cast<KelRule *>(block);
  } else {
    rc = kel977(memory, index, rule, nullptr);
  }
  return traced(rc);
}

// The drop test comes first, so it holds even without a variable set. With no set there is nothing
// to compare against and the rule is kept. Otherwise age decides: a rule stamped 3 is stale at
// rule_generation 4, one stamped 4 is kept.
int verdict_of(SylNodeTasks *t, KelVariableSet *set, KelRule *rule, int32_t *verdict) {
  int32_t searched = 0;
  if (kel12b(rule, &searched) == 1) {
    *verdict = kVerdictDrop;
    return 0;
  }
  if (set == nullptr) {
    *verdict = kVerdictKeep;
    return 0;
  }
  int32_t stamp = 0, second = 0;
  const int rc = kel12e(rule, &stamp, &second);
  if (rc != 0) return traced(rc);
  // The variable set of this build keeps one change counter per input, not a pair: the
  // generation stamp alone decides whether the split is out of date.
  *verdict = stamp < t->rule_generation ? kVerdictStale : kVerdictKeep;
  return 0;
}

// Removes one stored split and leaves the input's flag word alone, so a caller that wants the
// input searched again must clear the flags itself. `memory` is read only for where 1.
int drop_stored(SylNodeTasks *t, int32_t input, int32_t where, KelMemr *memory) {
  int rc = 0;
  if (where == 1) {
    int32_t index = -1;
    if ((rc = kel975(memory, input, &index)) != 0) return traced(rc);
    rc = kel983(memory, index);
    return rc < 0 ? traced(rc) : 0;
  }
  int32_t ordinal = -1;
  if ((rc = kel165(t->node, input, &ordinal, nullptr)) != 0) return traced(rc);
  // The surrogates go together with the rule at ordinal 0, and before it. Dropping a rule at a
  // later ordinal leaves them in place, which is why recheck_node deletes them on its own.
  if (ordinal == 0 && (rc = kel153(t->node, KEL_SUB_SURROGATES)) != 0) return traced(rc);
  if ((rc = kel152(t->node, KEL_SUB_RULES, ordinal)) != 0) return traced(rc);
  return 0;
}

// Deletes every stored split of the node: its whole given-rule memory, or its whole rule list.
int drop_all_stored(SylNodeTasks *t, int32_t where) {
  const int rc = kel153(t->node, where == 1 ? KEL_SUB_RULE_MEMORY : KEL_SUB_RULES);
  return rc != 0 ? traced(rc) : 0;
}

// No range check here: callers pass an input between 1 and position_count.
void clear_bits(SylNodeTasks *t, int32_t input, uint32_t bits) { *syl_tnod_word(t, input) &= ~bits; }

// Decides whether the input gets its rule without a data pass. Attribute 0 means yes: *done is set
// and search_again stops there. Any other attribute leaves *done false, and the ordinary search
// path goes on.
int grouping_request(SylNodeTasks *t, KelVariableSet *set, int32_t a, int32_t where, bool *done) {
  int32_t attribute = 0;
  int rc = kelv47(set, a, &attribute);
  if (rc < 0) return traced(rc);
  if (rc == 1) {
    int32_t level = 0;
    if ((rc = kel668(set, a, &level)) != 0) return traced(rc);
    // When kelv47 returns 1 the attribute comes from the level instead: level 2 with
    // group_method_interval 0 gives 0, everything else gives 6 and so the ordinary search.
    attribute = level == 2 && t->tgen->group_method_interval == 0 ? 0 : 6;
  }
  if (attribute != 0) {
    if (t->state[SYL_KIND_RULE_WITHOUT_DATA] == SYL_FINISH) set_state(t, SYL_KIND_RULE_WITHOUT_DATA, SYL_ZERO);
    return 0;
  }
  *done = true;
  if (where == 1) return DSUP_TRACE(1);  // held only in the given-rule memory
  if (where == 2 && (rc = drop_stored(t, a, where, nullptr)) != 0) return rc;
  clear_bits(t, a, 0x1f);
  // Closing the wanted kinds must come before the re-opening below: a kind re-opened inside this
  // range would otherwise be finished again at once. ACTIVE kinds are not touched.
  finish_open(t, SYL_KIND_SEARCHABLE, SYL_KIND_BRANCH, false);
  want(t, SYL_KIND_RULE_WITHOUT_DATA);
  for (int32_t k : {SYL_KIND_MISSING_BRANCH, SYL_KIND_WORTH, SYL_KIND_BRANCH}) reopen(t, k);
  return 0;
}

// Re-checks every stored split of the node; the kind from which the search kinds re-open.
int recheck_node(SylNodeTasks *t, KelVariableSet *set, int32_t where, KelMemr *memory, int32_t *start) {
  int32_t dropped = 0, kept = 0;
  for (int32_t p = 1; p <= t->position_count; ++p) {
    uint32_t *w = syl_tnod_word(t, p);
    if (*w & 0x91) continue;
    int32_t at = 0, index = -1;
    KelMemr *m = nullptr;
    // Asked afresh for each position, because a deletion earlier in the loop can shift the index
    // of the splits that remain.
    int rc = syl_tnod_is_split_stored(t, p, &at, &index, &m);
    if (rc != 0) return rc;
    if (at == 0) {
      *w |= SYL_IN_SEARCHED;
      continue;
    }
    *w &= ~SYL_IN_CHOSEN;
    KelRule *rule = nullptr;
    int32_t verdict = 0;
    if ((rc = stored_rule(t, at, index, m, &rule)) != 0 || (rc = verdict_of(t, set, rule, &verdict)) != 0) return rc;
    if (verdict == kVerdictKeep) {
      *w |= SYL_IN_TAKEN_SEARCH | SYL_IN_SEARCHED;
      ++kept;
      continue;
    }
    if ((rc = drop_stored(t, p, at, m)) != 0) return rc;
    *w &= ~(SYL_IN_TAKEN_SEARCH | SYL_IN_SEARCHED | SYL_IN_GIVEN_RULE);
    ++dropped;
  }
  // Matters only for a mixed result. With nothing dropped the stored splits all stand, and with
  // nothing kept the single deletions above have already removed them.
  if ((t->flags & SYL_TN_DROP_ALL_STORED) && dropped > 0 && kept > 0) {
    int rc = drop_all_stored(t, where);
    if (rc != 0) return rc;
    t->searched_inputs -= dropped + kept;
    if (t->searched_inputs < 0) t->searched_inputs = 0;
    *start = SYL_KIND_SEARCHABLE;
    return 0;
  }
  // All stored splits still hold, so no input is searched again; the node only goes back to
  // choosing among them.
  if (dropped == 0) {
    *start = SYL_KIND_SPLIT_CHOOSE;
    return 0;
  }
  // The count never falls below the number of kept splits. With 10 searched, 3 dropped and 2 kept
  // it becomes 7; with 4 searched, 3 dropped and 2 kept the difference is 1, so it becomes 2.
  const int32_t left = t->searched_inputs - dropped;
  t->searched_inputs = left > kept ? left : kept;
  // Any dropped rule costs the node its surrogates, also when the rule was not at ordinal 0, the
  // one case drop_stored covers.
  if (where == 2) {
    const int rc = kel153(t->node, KEL_SUB_SURROGATES);
    if (rc != 0) return traced(rc);
  }
  *start = SYL_KIND_SEARCHABLE;
  (void)memory;
  return 0;
}

// An input of 0 or less stands for the whole node. The function first works out what of the stored
// splits survives, then re-opens the finished kinds from `start` on, so a later `start` means less
// work is repeated.
int search_again(SylNodeTasks *t, KelVariableSet *set, int32_t a, bool generation_changed) {
  int32_t where = 0, index = -1;
  KelMemr *memory = nullptr;
  int rc = syl_tnod_is_split_stored(t, a, &where, &index, &memory);
  if (rc != 0) return rc;
  const int32_t kind = t->tgen->model_kind;
  if ((kind == KEL_KIND_GROUPING_FOREST || kind == KEL_KIND_WOE_GROUPING) && a > 0) {
    bool done = false;
    if ((rc = grouping_request(t, set, a, where, &done)) != 0 || done) return rc;
  }
  // A new rule generation outdates the stored splits as a whole, so they are deleted without a
  // verdict. Setting `where` to 0 then sends control into the branches for a node with nothing
  // stored.
  if (generation_changed && where > 0) {
    if ((rc = drop_all_stored(t, where)) != 0) return rc;
    where = 0;
  }
  int32_t start = SYL_KIND_SEARCHABLE;
  if (where > 0 && a <= 0) {
    if ((rc = recheck_node(t, set, where, memory, &start)) != 0) return rc;
  } else if (where > 0) {
    KelRule *rule = nullptr;
    int32_t verdict = 0;
    if ((rc = stored_rule(t, where, index, memory, &rule)) != 0 || (rc = verdict_of(t, set, rule, &verdict)) != 0)
      return rc;
    if (verdict == kVerdictKeep) {
      // Called only for a kept rule that is not first. Positive results count as success; only a
      // negative one ends the request. As the split stands, search and choice are skipped and work
      // resumes at the missing-value branch.
      if (index > 0 && (rc = kel533(nullptr, t->node_id, t->node, a)) < 0) return traced(rc);
      start = SYL_KIND_MISSING_BRANCH;
    } else {
      clear_bits(t, a, SYL_IN_TAKEN_SEARCH | SYL_IN_SEARCHED | SYL_IN_CHOSEN | SYL_IN_GIVEN_RULE);
      if ((rc = drop_stored(t, a, where, memory)) != 0) return rc;
    }
  } else if (a > 0) {
    // An input beyond position_count is passed over without an error, and the kinds below are
    // re-opened all the same.
    if (valid_input(t, a)) clear_bits(t, a, 0x1f);
  } else {
    t->searched_inputs = 0;
    for (int32_t p = 1; p <= t->position_count; ++p)
      clear_bits(t, p, SYL_IN_TAKEN_SEARCH | SYL_IN_SEARCHED | SYL_IN_CHOSEN | SYL_IN_EXCLUDED);
  }
  // reopen moves FINISH to WANT and nothing else, so a kind that was never asked for stays that
  // way and a running one is not disturbed.
  for (int32_t k = start; k <= SYL_KIND_SPLIT_RECHOOSE; ++k) reopen(t, k);
  if ((t->flags & SYL_TN_SURROGATES) && (rc = kel153(t->node, KEL_SUB_SURROGATES)) != 0) return traced(rc);
  reopen(t, SYL_KIND_BRANCH);
  return 0;
}

// Serves requests 5, 6 and 7, which take the node's split as settled: the open search kinds are
// closed instead of re-opened. Request 5 then asks for the steps that follow a split, while 6 and
// 7 close the open ones among the later kinds.
int settle_split(SylNodeTasks *t, int32_t request, int32_t a) {
  int32_t where = 0;
  int rc = syl_tnod_is_split_stored(t, a, &where, nullptr, nullptr);
  if (rc != 0) return rc;
  if (t->state[SYL_KIND_NODE_STATS] != SYL_FINISH) {
    KelNgen *s = nullptr;
    if ((rc = node_statistics(t, &s)) != 0) return rc;
    // Nothing may be built on a node whose statistics are not done. The check comes before the
    // first state change, so a refusal leaves the kinds as they were.
    if (!(s->ngen_flags & KEL_NGEN_STATS_DONE)) return DSUP_RAISE(320);
    set_state(t, SYL_KIND_NODE_STATS, SYL_FINISH);
  }
  // The bound is exclusive: the split choice stays open here and is finished below only if the
  // given input's rule is in the node's own list, not merely in the given-rule memory.
  finish_open(t, SYL_KIND_GATM_STATS, SYL_KIND_SPLIT_CHOOSE, false);
  if (a > 0 && where == 2 && t->state[SYL_KIND_SPLIT_CHOOSE] == SYL_WANT)
    set_state(t, SYL_KIND_SPLIT_CHOOSE, SYL_FINISH);
  if (request == 5) {
    for (int32_t k : {SYL_KIND_MISSING_BRANCH, SYL_KIND_WORTH, SYL_KIND_SPLIT_RECHOOSE}) want(t, k);
  } else {
    finish_open(t, SYL_KIND_SPLIT_AGREEMENT, SYL_KIND_BRANCH, false);
  }
  reopen(t, SYL_KIND_BRANCH);
  return 0;
}

}  // namespace

// Returns 1 when the input has no stored split, and *verdict is then left unwritten.
int syl_tnod_is_split_stored_srch(SylNodeTasks *t, KelVariableSet *set, int32_t input, int32_t *verdict) {
  TNOD_CHECK(t);
  int32_t where = 0, index = -1;
  KelMemr *memory = nullptr;
  int rc = syl_tnod_is_split_stored(t, input, &where, &index, &memory);
  if (rc != 0) return rc;
  if (where == 0) return 1;
  KelRule *rule = nullptr;
  if ((rc = stored_rule(t, where, index, memory, &rule)) != 0) return rc;
  return verdict_of(t, set, rule, verdict);
}

// Returns 1 when there was nothing to delete. Flags and searched_inputs stay as they are.
int syl_tnod_is_split_stored_delete(SylNodeTasks *t, int32_t input) {
  TNOD_CHECK(t);
  int32_t where = 0;
  KelMemr *memory = nullptr;
  const int rc = syl_tnod_is_split_stored(t, input, &where, nullptr, &memory);
  if (rc != 0) return rc;
  return where == 0 ? 1 : drop_stored(t, input, where, memory);
}

int syl325(SylNodeTasks *t, int32_t request, int32_t level_budget, KelVariableSet *set, int32_t input,
           int32_t rule_generation) {
  TNOD_CHECK(t);
  // A plot request is handled before the fields below are written, so it does not disturb the
  // training request, its given input or its level budget.
  if (request == 3) {
    if (!valid_input(t, input)) return DSUP_RAISE(388);
    want_plot(t, input);
    want(t, SYL_KIND_PLOT);
    return 0;
  }
  t->request_type = request;
  // A negative budget keeps the former one. The cap protects the 16-bit field: 40000 is stored as
  // 32767, where a plain cast would give -25536.
  if (level_budget >= 0) t->level_budget = static_cast<int16_t>(level_budget > 32767 ? 32767 : level_budget);
  t->given_input = input;
  bool changed = false;
  if (rule_generation >= 0) {
    // The comparison has to come before the assignment, or a change would never be seen. A
    // negative generation means no news: the old value stays and nothing counts as changed.
    changed = rule_generation != t->rule_generation;
    t->rule_generation = rule_generation;
  }
  switch (request) {
    case 2:
      if (t->state[SYL_KIND_GATM_STATS] != SYL_WANT && t->state[SYL_KIND_GATM_STATS] != SYL_ACTIVE)
        want(t, SYL_KIND_GATM_STATS);
      if (t->state[SYL_KIND_NODE_STATS] == SYL_WANT) set_state(t, SYL_KIND_NODE_STATS, SYL_FINISH);
      return 0;
    case 1:
      reopen(t, SYL_KIND_NODE_STATS);
      if (t->state[SYL_KIND_GATM_STATS] == SYL_WANT) set_state(t, SYL_KIND_GATM_STATS, SYL_FINISH);
      return 0;
    case 5:
    case 6:
    case 7:
      return settle_split(t, request, input);
    case 4:
      for (int32_t k = SYL_KIND_TREAT_STATS_1; k <= SYL_KIND_REGRESSION_STATS; ++k) reopen(t, k);
      return search_again(t, set, input, changed);
    case 8:
    case 10:
      return search_again(t, set, input, changed);
    // Other types, 9 among them, only record the fields above. With type 9 recorded, syl312 and
    // syl313 then report no kind for the node.
    default:
      return 0;
  }
}

// The split choice is not re-opened, since the user has made it; only the steps after it run
// again, and only if they had finished.
int syl305(SylNodeTasks *t, int32_t input) {
  TNOD_CHECK(t);
  if (!valid_input(t, input)) return DSUP_RAISE(388);
  *syl_tnod_word(t, input) |= SYL_IN_GIVEN_RULE | SYL_IN_SEARCHED;
  reopen(t, SYL_KIND_MISSING_BRANCH);
  reopen(t, SYL_KIND_SPLIT_RECHOOSE);
  return 0;
}

int syl321(SylNodeTasks *t, KelVariableSet *) {
  TNOD_CHECK(t);
  // The caller ends its ACTIVE surrogate kind with this call; the counts follow each kind's move.
  for (int32_t k = SYL_KIND_SURROGATE_BEGIN; k <= SYL_KIND_SURROGATE_NEXT; ++k) set_state(t, k, SYL_WANT);
  // Takes back the marks of the previous round; TAKEN_OTHER is what syl316 sets on inputs handed
  // out for kinds without a mask of their own.
  for (int32_t p = 1; p <= t->position_count; ++p) clear_bits(t, p, SYL_IN_TAKEN_OTHER | SYL_IN_SURROGATE_DONE);
  ++t->surrogate_rounds;
  return 0;
}

int syl323(SylNodeTasks *t) {
  TNOD_CHECK(t);
  bool active = false;
  // Must be read before finish_open, which moves the ACTIVE kinds to FINISH. The kinds are
  // finished even if none was active and the call then raises 387.
  for (int32_t k = SYL_KIND_SURROGATE_CHECK; k <= SYL_KIND_SURROGATE_STORE; ++k) active |= t->state[k] == SYL_ACTIVE;
  finish_open(t, SYL_KIND_SURROGATE_CHECK, SYL_KIND_SURROGATE_NEXT, true);
  return active ? 0 : DSUP_RAISE(387);
}

int syl324(SylNodeTasks *t, int32_t) {
  TNOD_CHECK(t);
  for (int32_t k : {SYL_KIND_SURROGATE_BEGIN, SYL_KIND_SURROGATE_SEARCH})
    if (t->state[k] == SYL_ACTIVE || t->state[k] == SYL_FINISH) set_state(t, k, SYL_WANT);
  return 0;
}
