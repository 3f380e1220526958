// The next task and the next input of a node: the two choosers of the current kind (syl312 when
// tasks are listed and a node's work is checked, syl313 when a task is sized and started, with the
// rules on which kinds may run together), the need tests that finish kinds found unnecessary, the
// input hand-out by flag mask in variable order or along the price chain, the raising of the price
// threshold and the lookup of the node's regression split variable.
#define DSUP_MODULE "syltnodx"
#include <cstring>
#include <initializer_list>

#include "dsup/dsup.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelwreg.h"
#include "kel/rules/kelmemr.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/syltnod.h"
#include "syl/engine/syltnodi.h"
#include "syl/tasks/sylworth.h"

using namespace syl_tnod_detail;

namespace {

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

constexpr uint32_t kRegressionKinds = 0x200000;  // KelTgen flag word 1: kinds 10 and 13 allowed
constexpr double kPriceTolerance = 0.9999999999995453;  // 1 - 2^-41

#define TNOD_CHECK(t)                                           \
  do {                                                          \
    if (syl_tnod_get_ptr(t) == nullptr) return DSUP_RAISE(390); \
  } while (0)

// The limit is exclusive. A level budget of 0 leaves kinds 1 to 4, whatever the request type;
// request 8 stops after kind 17, and everything else runs through kind 29.
int32_t scan_limit(const SylNodeTasks *t) { return t->level_budget == 0 ? 5 : t->request_type == 8 ? 18 : 30; }

// Leaves *needs_data unwritten for an unknown kind or one with a negative answer, so the caller's
// earlier value remains.
void answer_needs(int32_t kind, int32_t *needs_data) {
  const SylTaskKindInfo *k = syl_task_kind(kind);
  if (needs_data != nullptr && k != nullptr && k->answer >= 0) *needs_data = k->answer;
}

// T1: statistics present finish kind 1; the kind found is then not needed.
int test_stats(SylNodeTasks *t, bool *needed) {
  // Serves both statistics kinds, yet finishes just kind 1. When GATM_STATS is the kind asked
  // about, its own state stays as it was and the scan merely passes it.
  KelNgen *s = nullptr;
  const int rc = node_statistics(t, &s);
  if (rc != 0) return rc;
  *needed = !(s->ngen_flags & KEL_NGEN_STATS_DONE);
  if (!*needed) set_state(t, SYL_KIND_NODE_STATS, SYL_FINISH);
  return 0;
}

// T20: the chosen rule's missing-value branch still open.  Kind 19 must be FINISH (checked by the
// callers).
int test_missing(SylNodeTasks *t, bool *needed) {
  int32_t memories = 0;
  int rc = kel154(t->node, KEL_SUB_RULE_MEMORY, &memories);
  if (rc != 0) return traced(rc);
  KelRule *rule = nullptr;
  // A given-rule memory takes precedence over the node's own rules. In either place the rule at
  // index 0 is the one looked at.
  if (memories > 0) {
    void *block = nullptr;
    if ((rc = kel155(t->node, KEL_SUB_RULE_MEMORY, 0, &block)) != 0) return traced(rc);
    rc = kel977(static_cast<KelMemr *>(block), 0, &rule, nullptr);
  } else {
    void *block = nullptr;
    rc = kel155(t->node, KEL_SUB_RULES, 0, &block);
    rule = static_cast<KelRule *>(block);
  }
  // A positive code means no rule was found and is no failure: it makes the test answer "not
  // needed" and finishes the kind.
  if (rc < 0) return traced(rc);
  // No rule to settle: the kind has nothing to do.
  *needed = rc == 0 && rule != nullptr && kel100(rule, 0, nullptr, nullptr, nullptr) == 1;
  if (!*needed) set_state(t, SYL_KIND_MISSING_BRANCH, SYL_FINISH);
  return 0;
}

// T21: the given rules whose worth is wanted; *count negative on failure.
int test_worth(SylNodeTasks *t, bool *needed, bool *failed) {
  // Codes 1 and -1 from syl380 both mean a count of 0, which finishes the kind. With a result of
  // 0, `failed` can come only from a negative count; the kind then keeps its state and the caller
  // decides what to answer.
  int32_t count = 0;
  const int rc = syl380(t->node, 0, &count);
  *failed = rc < 0 && rc != -1;
  if (rc == 1 || rc == -1) count = 0;
  else if (rc != 0) return traced(rc);
  if (count < 0) *failed = true;
  *needed = count > 0;
  if (count == 0) set_state(t, SYL_KIND_WORTH, SYL_FINISH);
  return 0;
}

// T23: at most one rule at the node: nothing to compare.
int test_agreement(SylNodeTasks *t, bool *needed) {
  int32_t rules = 0;
  const int rc = kel154(t->node, KEL_SUB_RULES, &rules);
  if (rc != 0) return traced(rc);
  *needed = rules > 1;
  if (!*needed) set_state(t, SYL_KIND_SPLIT_AGREEMENT, SYL_FINISH);
  return 0;
}

// T9: treatment statistics at a root with a regression split variable while the derived treatment
// target holds no values yet.
int test_treatment(SylNodeTasks *t, KelVariableSet *set, bool *needed) {
  *needed = false;
  // Unlike the tests above, this one never finishes a kind: one that is not needed keeps its state
  // and is tested again on the next scan.
  if (!(t->flags & SYL_TN_ROOT)) return 0;
  int32_t variable = -1;
  int rc = syl320(t, set, &variable);
  if (rc == 1) return 0;
  if (rc != 0) return traced(rc);
  int32_t derived = -1;
  if ((rc = kel653(set, 17, &derived)) == 1) return 0;
  if (rc != 0) return traced(rc);
  void *table = nullptr;
  // A derived target without a table holds no values either, so the statistics are needed. With a
  // table, the number of filled values decides: 0 means needed, 1 or more means not.
  if ((rc = kel647(set, derived, &table)) == 1) {
    *needed = true;
    return 0;
  }
  if (rc != 0) return traced(rc);
  int64_t filled = 0;
  if ((rc = kelv22(static_cast<KelNewVariableRecord *>(table), nullptr, &filled, nullptr, nullptr, nullptr)) < 0)
    return traced(rc);
  *needed = filled <= 0;
  return 0;
}

// T10: the node regression when the node has no model, its statistics when the model lacks its
// training assessment.
int test_regression(SylNodeTasks *t, int32_t kind, bool *needed) {
  *needed = false;
  // Without regression inputs or the permission flag neither kind is needed. Otherwise the two
  // exclude each other: with no model only the regression can be needed, with a model only its
  // statistics.
  if (t->regression_inputs < 1 || !(t->tgen->flag_word1 & kRegressionKinds)) return 0;
  int32_t models = 0;
  int rc = kel154(t->node, KEL_SUB_MODEL, &models);
  if (rc != 0) return traced(rc);
  if (models < 1) {
    *needed = kind == SYL_KIND_NODE_REGRESSION;
    return 0;
  }
  if (kind == SYL_KIND_NODE_REGRESSION) return 0;
  void *stats = nullptr;
  if ((rc = kel155(t->node, KEL_SUB_TARGET_STATS, 0, &stats)) != 0) return traced(rc);
  // The target kind picks the type the statistics block is cast to, so it must match what the node
  // stores. A result of 1 means the training assessment is absent.
  rc = t->target_kind == 2
           ? kel340(static_cast<KelIntervalNodeStats *>(stats), nullptr, nullptr, nullptr, nullptr)
           : kel492(static_cast<KelClassNodeStats *>(stats), nullptr, nullptr, nullptr, nullptr);
  if (rc < 0) return traced(rc);
  *needed = rc == 1;
  return 0;
}

}  // namespace

// Returns 1 with *out unwritten when the kind is unknown or has no answer.
int syl_tnod_get_needs_data(int32_t kind, int32_t *out) {
  const SylTaskKindInfo *k = syl_task_kind(kind);
  if (k == nullptr || k->answer < 0) return 1;
  if (out != nullptr) *out = k->answer;
  return 0;
}

// Reports the lowest kind with work, preferring one that is already running: WANT kinds are
// considered only while nothing is ACTIVE. Passing a null `kind` asks without starting the kind
// found, though the need tests may still finish kinds on the way.
int syl312(SylNodeTasks *t, int32_t *active_count, int32_t *kind, int32_t *needs_data) {
  TNOD_CHECK(t);
  auto none = [&]() {
    if (kind != nullptr) *kind = SYL_KIND_NONE;
    if (active_count != nullptr) *active_count = 0;
    if (needs_data != nullptr) *needs_data = 0;
    return 1;
  };
  uint8_t look = SYL_WANT;
  if (t->want_count > 0) {
    if (t->request_type == 9) return none();
    look = t->active_count > 0 ? SYL_ACTIVE : SYL_WANT;
  } else {
    if (t->active_count == 0 || t->request_type == 9) return none();
    look = SYL_ACTIVE;
  }
  const int32_t limit = scan_limit(t);
  for (int32_t k = 1; k < limit; ++k) {
    if (t->state[k] != look) continue;
    bool needed = true, failed = false;
    int rc = 0;
    switch (k) {
      case SYL_KIND_NODE_STATS:
      case SYL_KIND_GATM_STATS:
        rc = test_stats(t, &needed);
        break;
      case SYL_KIND_MISSING_BRANCH:
        // The missing-value branch belongs to a chosen rule, so it cannot come up before the
        // choice is finished. syl313 answers the same case with "no kind"; here the outputs are
        // left unwritten.
        if (t->state[SYL_KIND_SPLIT_CHOOSE] != SYL_FINISH) return DSUP_TRACE(1);
        rc = test_missing(t, &needed);
        break;
      case SYL_KIND_WORTH:
        if (t->state[SYL_KIND_SPLIT_CHOOSE] != SYL_FINISH) return DSUP_RAISE(387);
        rc = test_worth(t, &needed, &failed);
        if (rc == 0 && failed) return DSUP_RAISE(387);
        break;
      case SYL_KIND_SPLIT_AGREEMENT:
        rc = test_agreement(t, &needed);
        break;
      default:
        break;
    }
    if (rc != 0) return rc;
    // A kind without work does not end the scan; the next one in the looked-for state is tried.
    if (!needed) continue;
    if (kind != nullptr) {
      *kind = k;
      // Starts the kind only if nothing runs, so repeated calls report the running kind without
      // raising the count again. With two kinds wanted and none active, the first is started and
      // *active_count, read afterwards, is 1.
      if (t->active_count == 0) set_state(t, k, SYL_ACTIVE);
    }
    if (active_count != nullptr) *active_count = t->active_count;
    answer_needs(k, needs_data);
    return 0;
  }
  return none();
}

// Works in two steps: find the first wanted kind that has work, then decide whether it may run
// beside the kinds already ACTIVE. Unlike syl312 it never reports a running kind, and it starts
// the kind found even when `kind` is null.
int syl313(SylNodeTasks *t, KelVariableSet *set, int32_t *kind, int32_t *needs_data) {
  TNOD_CHECK(t);
  auto none = [&]() {
    if (kind != nullptr) *kind = SYL_KIND_NONE;
    if (needs_data != nullptr) *needs_data = 0;
    return 1;
  };
  if ((t->want_count == 0 && t->active_count == 0) || t->request_type == 9) return none();
  const int32_t limit = scan_limit(t);
  int32_t candidate = 0;
  for (int32_t k = 1; k < limit && candidate == 0; ++k) {
    if (t->state[k] != SYL_WANT) continue;
    bool needed = true, failed = false;
    int rc = 0;
    switch (k) {
      case SYL_KIND_NODE_STATS:
      case SYL_KIND_GATM_STATS:
        rc = test_stats(t, &needed);
        break;
      case SYL_KIND_TREAT_STATS_1:
      case SYL_KIND_TREAT_STATS_2:
        rc = test_treatment(t, set, &needed);
        break;
      case SYL_KIND_NODE_REGRESSION:
      case SYL_KIND_REGRESSION_STATS:
        rc = test_regression(t, k, &needed);
        break;
      case SYL_KIND_MISSING_BRANCH:
        // Ends the whole scan, so no later kind can overtake an unfinished split choice.
        if (t->state[SYL_KIND_SPLIT_CHOOSE] != SYL_FINISH) return none();
        rc = test_missing(t, &needed);
        break;
      case SYL_KIND_WORTH:
        if (t->state[SYL_KIND_SPLIT_CHOOSE] != SYL_FINISH) return none();
        rc = test_worth(t, &needed, &failed);
        if (rc == 0 && failed) return none();
        break;
      case SYL_KIND_SPLIT_AGREEMENT:
        rc = test_agreement(t, &needed);
        break;
      default:
        break;
    }
    if (rc != 0) return rc;
    // The tests above can finish kinds and lower the count, so it is checked again: once the last
    // wanted kind is gone there is nothing left to find.
    if (t->want_count == 0) return none();
    if (needed) candidate = k;
  }
  if (candidate == 0) return none();
  // With nothing running the candidate starts at once. Otherwise it must be allowed by name below;
  // kinds without a case wait until the node is idle.
  bool join = t->active_count == 0;
  if (!join) {
    const uint8_t *s = t->state;
    switch (candidate) {
      case SYL_KIND_RANDOM_INPUTS_1:
        join = true;
        break;
      case SYL_KIND_RANDOM_INPUTS_2:
        join = s[SYL_KIND_RANDOM_INPUTS_1] != SYL_ACTIVE;
        break;
      case SYL_KIND_SPLIT_SEARCH:
        // The search may not run beside kinds 1, 2, 3 or 14, but other running kinds, including an
        // earlier split search, do not hold it back.
        join = s[1] != SYL_ACTIVE && s[2] != SYL_ACTIVE && s[3] != SYL_ACTIVE && s[14] != SYL_ACTIVE;
        break;
      case SYL_KIND_WORTH: {
        bool needed = false, failed = false;
        if (s[SYL_KIND_SPLIT_CHOOSE] == SYL_FINISH) {
          const int rc = test_worth(t, &needed, &failed);
          if (rc != 0) return rc;
        }
        join = needed && !failed;
        break;
      }
      case SYL_KIND_SURROGATE_SEARCH:
        // The check must be finished and the begin step at least started; a begin step still in
        // WANT holds the search back.
        join = s[SYL_KIND_SURROGATE_CHECK] == SYL_FINISH && s[SYL_KIND_SURROGATE_BEGIN] != SYL_WANT;
        break;
      case SYL_KIND_MISSING_BRANCH:
        return DSUP_RAISE(387);
      default:
        break;
    }
    // A refused candidate stays in WANT and is found again on a later call. Since the scan stopped
    // at it, later kinds that could have joined are not tried.
    if (!join) return none();
  }
  set_state(t, candidate, SYL_ACTIVE);
  if (kind != nullptr) *kind = candidate;
  answer_needs(candidate, needs_data);
  return 0;
}

// ----- stored splits -------------------------------------------------------------------------------

int syl_tnod_is_split_stored(SylNodeTasks *t, int32_t input, int32_t *where, int32_t *index, KelMemr **memory) {
  // Looks in the node's own rules first and in the given-rule memory second, so where 2 wins if
  // both hold the input. Finding nothing is no error: the result is 0 with *where 0. *memory is
  // written only for where 1, so callers set it to null beforehand.
  TNOD_CHECK(t);
  int32_t w = 0, i = -1;
  int32_t rules = 0, memories = 0;
  int rc = kel154(t->node, KEL_SUB_RULES, &rules);
  if (rc == 0) rc = kel154(t->node, KEL_SUB_RULE_MEMORY, &memories);
  if (rc != 0) return traced(rc);
  KelMemr *given = nullptr;
  if (memories > 0) {
    void *block = nullptr;
    if ((rc = kel155(t->node, KEL_SUB_RULE_MEMORY, 0, &block)) != 0) return traced(rc);
    given = static_cast<KelMemr *>(block);
  }
  // For the whole node the question is just whether anything is stored. No single rule is meant,
  // so the index is a marker and not a position: INT32_MIN for the rule list, -1 for the memory.
  if (input <= 0) {
    if (rules > 0) {
      w = 2;
      i = INT32_MIN;
    } else if (given != nullptr) {
      w = 1;
      if (memory != nullptr) *memory = given;
    }
  } else {
    int32_t ordinal = -1;
    // An empty rule list is treated like "not found" (1), which leads on to the given-rule memory.
    // Any other code ends the lookup as a failure.
    rc = rules > 0 ? kel165(t->node, input, &ordinal, nullptr) : 1;
    if (rc == 0) {
      w = 2;
      i = ordinal;
    } else if (rc != 1) {
      return traced(rc);
    } else if (given != nullptr) {
      int32_t rank = -1;
      rc = kel975(given, input, &rank);
      if (rc == 0) {
        w = 1;
        i = rank;
        if (memory != nullptr) *memory = given;
      } else if (rc != 1) {
        return traced(rc);
      }
    }
  }
  if (where != nullptr) *where = w;
  if (index != nullptr) *index = i;
  return 0;
}

// ----- input hand-out ------------------------------------------------------------------------------

namespace {

// An input is open for a kind when none of the `mask` bits is set in its flag word; `mark` is the
// bit syl316 sets when it hands the input out.
struct Mask {
  uint32_t mask, mark;
};

Mask kind_mask(int32_t kind) {
  switch (kind) {
    case SYL_KIND_PLOT:
      return {0xd0000, SYL_IN_TAKEN_PLOT};
    case SYL_KIND_NODE_REGRESSION:
      return {0x7600, SYL_IN_TAKEN_REGRESSION};
    case SYL_KIND_SEARCHABLE:
    // SEARCHABLE and SPLIT_SEARCH share a mask, so the question whether an input is left and the
    // actual hand-out see the same open inputs.
    case SYL_KIND_SPLIT_SEARCH:
      return {0x1f, SYL_IN_TAKEN_SEARCH};
    default:
      return {0x69, SYL_IN_TAKEN_OTHER};
  }
}

// The next input in variable order from the current input's own position (or the first).
int32_t next_in_order(SylNodeTasks *t, uint32_t mask) {
  // Begins at the current input itself, not after it, and relies on its flags to pass it. With 5
  // positions and input 3 closed by the mask, 4 is tried next; past 5 the answer is -1. The
  // current input is reset first, and syl316 sets it again when one is found.
  int32_t p = t->current_input >= 1 ? t->current_input : 1;
  t->current_input = SYL_TN_NO_INPUT;
  for (; p <= t->position_count; ++p)
    if (!(*syl_tnod_word(t, p) & mask)) return p;
  return -1;
}

// Walks a chain entry from member v (v itself first) to the first open input within the price
// limit.  Each step moves to the following member, so a member that is not open is passed.
int walk_chain(SylNodeTasks *t, KelVariableSet *set, int32_t v, uint32_t mask, double limit, int32_t *found) {
  *found = -1;
  int rc = kel664(set, v, &v);
  if (rc != 0) return traced(rc);
  while (v >= 1) {
    // The range test comes first because a chain may contain members beyond position_count, which
    // are passed without touching a flag word.
    if (v <= t->position_count && !(*syl_tnod_word(t, v) & mask)) {
      double price = 0;
      rc = kel665(set, v, &price, nullptr);
      // Code 1 is accepted as well; the price is then 0 unless the call wrote one. An open member
      // above the limit does not end the walk, so a cheaper one further on can still be found.
      if (rc < 0 || rc > 1) return traced(rc);
      if (price <= limit) {
        *found = v;
        return 0;
      }
    }
    if ((rc = kel_vset_chain_next(set, v, &v)) != 0) return traced(rc);
  }
  return 0;
}

// The cursor names the chain entry and current_input the member in it, so both together resume a
// walk. A negative current input starts over: the cursor goes to -1 and the increment below makes
// entry 0 the first.
int next_on_chain(SylNodeTasks *t, KelVariableSet *set, uint32_t mask, int32_t *found) {
  const int32_t c = t->current_input;
  t->current_input = SYL_TN_NO_INPUT;
  *found = -1;
  if (c < 0) t->chain_cursor = -1;
  // Inputs somewhat above the threshold are let in too: a threshold of 2 and a step of 0.5 admit
  // prices up to and including 2.5.
  const double limit = t->price_threshold + t->price_step;
  // A resumed walk goes on from the current input in the cursor's entry.
  if (c >= 1) {
    const int rc = walk_chain(t, set, c, mask, limit, found);
    if (rc != 0 || *found >= 1) return rc;
  }
  while (*found < 1) {
    // Running out of entries is no error: the result is 0 with *found still -1, which syl316 turns
    // into "no input".
    if (++t->chain_cursor >= t->chain_length) return 0;
    int32_t first = -1;
    int rc = kel648(set, t->chain_cursor, t->price_threshold, &first);
    // Code -1 is not a failure; an entry that yields no member leaves `first` below 1 and is
    // skipped.
    if (rc != 0 && rc != -1) return traced(rc);
    if (first < 1) continue;
    if ((rc = walk_chain(t, set, first, mask, limit, found)) != 0) return rc;
  }
  return 0;
}

}  // namespace

// Hands out one input per call: returns 0 with the input, or 1 when none is left. The source is
// the request's given input if the kind uses it, otherwise variable order or the price chain,
// depending on price_mode.
int syl316(SylNodeTasks *t, int32_t kind, KelVariableSet *set, int32_t *input) {
  TNOD_CHECK(t);
  // Needs no flags: the given input is returned as it stands, unmarked, so asking again gives the
  // same answer.
  if (kind == SYL_KIND_RULE_WITHOUT_DATA) {
    if (input != nullptr) *input = t->given_input;
    return 0;
  }
  const Mask m = kind_mask(kind);
  const bool uses_given = kind == SYL_KIND_SPLIT_SEARCH || kind == SYL_KIND_NODE_REGRESSION ||
                          kind == SYL_KIND_PLOT || kind == SYL_KIND_SEARCHABLE;
  auto none = [&]() {
    t->current_input = SYL_TN_NO_INPUT;
    if (input != nullptr) *input = -1;
    return 1;
  };
  for (;;) {
    int32_t v = -1;
    const int32_t g = t->given_input;
    if (uses_given && g > 0) {
      if (g > t->position_count) return none();
      // A given input is accepted even if flagged as not a candidate or not to be plotted; the
      // remaining mask bits still refuse it, so it is not handed out twice.
      if (*syl_tnod_word(t, g) & (m.mask & ~(SYL_IN_NOT_CANDIDATE | SYL_IN_NO_PLOT))) return none();
      v = g;
      t->current_input = g;
    } else if (t->price_mode == 3 || t->price_mode == 4) {
      v = next_in_order(t, m.mask);
      if (v < 1) return none();
      t->current_input = v;
    } else {
      const int rc = next_on_chain(t, set, m.mask, &v);
      if (rc != 0) return rc;
      if (v < 1) return none();
      t->current_input = v;
    }
    if (kind == SYL_KIND_SEARCHABLE || kind == SYL_KIND_SPLIT_SEARCH) {
      int32_t where = 0;
      const int rc = syl_tnod_is_split_stored(t, v, &where, nullptr, nullptr);
      if (rc != 0) return rc;
      if (where > 0) {
        // A stored split: the input counts as searched and the hand-out goes on.
        *syl_tnod_word(t, v) |= m.mark;
        mark_searched(t, v);
        continue;
      }
      // This kind only asks whether an input is left to search. It answers 0 with *input -1 and
      // sets no mark, so the input stays open, and as current_input it is where the next hand-out
      // begins.
      if (kind == SYL_KIND_SEARCHABLE) {
        if (input != nullptr) *input = -1;
        return 0;
      }
    }
    *syl_tnod_word(t, v) |= m.mark;
    if (t->flags & SYL_TN_LOG_INPUTS) xpslog("tnod get var: node=%5i  var=%4i", t->node_id, v);
    if (input != nullptr) *input = v;
    return 0;
  }
}

// Sets the threshold to the lowest price among the first open inputs of the chain entries. If
// those cost 3, 2 and 5, it becomes 2. Returns 1, with the threshold unchanged, when prices are
// not in use or no open input is found.
int syl319(SylNodeTasks *t, KelVariableSet *set) {
  TNOD_CHECK(t);
  if (t->price_mode == 3 || t->price_mode == 4 || t->chain_length <= 0) return 1;
  double best = 0;
  const uint64_t large = 0x5ff0000000000087ull;
  // The start value is given as a bit pattern; memcpy carries it over because reading an integer
  // through a double pointer would break the aliasing rules.
  std::memcpy(&best, &large, sizeof best);
  bool found = false;
  for (int32_t entry = 0; entry < t->chain_length; ++entry) {
    int32_t v = -1;
    int rc = kel648(set, entry, t->price_threshold, &v);
    if (rc != 0 && rc != -1) return traced(rc);
    if (v < 1) continue;
    if ((rc = kel664(set, v, &v)) != 0) return traced(rc);
    // Passes members closed to the split search, by the same bits as its hand-out mask. A member
    // beyond position_count also stops the walk, and the entry is then left out.
    while (v >= 1 && v <= t->position_count && (*syl_tnod_word(t, v) & 0x1f))
      if ((rc = kel_vset_chain_next(set, v, &v)) != 0) return traced(rc);
    if (v < 1 || v > t->position_count) continue;
    double price = 0;
    rc = kel665(set, v, &price, nullptr);
    if (rc < 0 || rc > 1) return traced(rc);
    // A new price must be lower by more than the tolerance, so two prices that differ by rounding
    // alone do not replace each other and the earlier entry stands.
    if (price < best * kPriceTolerance) {
      best = price;
      found = true;
    }
  }
  if (!found) return 1;
  t->price_threshold = best;
  return 0;
}

// The answer is kept at the node: a variable found goes into regression_split, and "none" becomes
// a flag, so later calls return before any lookup. The node's model is asked first, the variable
// roles only if it gives no answer.
int syl320(SylNodeTasks *t, KelVariableSet *set, int32_t *variable) {
  TNOD_CHECK(t);
  if (t->regression_split > 0) {
    if (variable != nullptr) *variable = t->regression_split;
    return 0;
  }
  if (t->flags & SYL_TN_NO_REG_SPLIT) return 1;
  int32_t models = 0;
  int rc = kel154(t->node, KEL_SUB_MODEL, &models);
  if (rc != 0) return traced(rc);
  if (models > 0) {
    void *model = nullptr;
    if ((rc = kel155(t->node, KEL_SUB_MODEL, 0, &model)) != 0) return traced(rc);
    // The tag must be checked before the cast, since the block is reached through an untyped
    // pointer.
    if (static_cast<KelCapsuleHeader *>(model)->type_tag != KEL_WREG_TAG) return DSUP_RAISE(387);
    int32_t count = 0;
    int32_t *variables = nullptr;
    rc = kel135(static_cast<KelNodeRegressionModel *>(model), &count, nullptr, &variables, nullptr, nullptr, nullptr);
    if (rc < 0) return traced(rc);
    if (rc == 0) {
      // The node can split on a single regression variable, so a model with any other count is
      // refused with 387.
      if (count != 1) return DSUP_RAISE(387);
      t->regression_split = variables[0];
      if (variable != nullptr) *variable = t->regression_split;
      return 0;
    }
  }
  int32_t a = 0, b = 0;
  // Counts the variables of roles 14 and 15, each list ending at code 1. Together they may hold
  // one variable: two, even one of each role, raise 387, and none sets the flag.
  for (int32_t role : {14, 15}) {
    for (int32_t k = 0;; ++k) {
      rc = kel652(set, role, k, nullptr);
      if (rc == 1) break;
      if (rc != 0) return traced(rc);
      ++(role == 14 ? a : b);
    }
  }
  if (a + b > 1) return DSUP_RAISE(387);
  if (a + b == 0) {
    t->flags |= SYL_TN_NO_REG_SPLIT;
    return 1;
  }
  if ((rc = kel652(set, a == 0 ? 15 : 14, 0, &t->regression_split)) != 0) return traced(rc);
  if (variable != nullptr) *variable = t->regression_split;
  return 0;
}

// ----- the need tests as functions -----------------------------------------------------------------

namespace {
// *out is written only on success; on a failure the caller's value remains.
int answer(int rc, bool needed, int32_t *out) {
  if (rc == 0 && out != nullptr) *out = needed ? 1 : 0;
  return rc;
}
}  // namespace

// Not a pure question: if the statistics are already done, the call finishes kind 1.
int syl_tnod_is_compute_stats_needed(SylNodeTasks *t, int32_t *out) {
  TNOD_CHECK(t);
  bool needed = false;
  const int rc = test_stats(t, &needed);
  return answer(rc, needed, out);
}

// Leaves the task states alone, but on a root node the lookup through syl320 may store the
// regression split variable or the flag that there is none.
int syl_tnod_is_fit_prelim_needed(SylNodeTasks *t, KelVariableSet *set, int32_t *out) {
  TNOD_CHECK(t);
  bool needed = false;
  const int rc = test_treatment(t, set, &needed);
  return answer(rc, needed, out);
}

// `kind` must say which of the two regression kinds is meant, because the same node gives them
// different answers; no state changes.
int syl_tnod_is_fit_needed(SylNodeTasks *t, int32_t kind, int32_t *out) {
  TNOD_CHECK(t);
  bool needed = false;
  const int rc = test_regression(t, kind, &needed);
  return answer(rc, needed, out);
}

int syl_tnod_is_rule_4_miss_needed(SylNodeTasks *t, int32_t *out) {
  TNOD_CHECK(t);
  // Asking before the split choice is finished is an error here, where syl313 would simply report
  // no kind.
  if (t->state[SYL_KIND_SPLIT_CHOOSE] != SYL_FINISH) return DSUP_RAISE(387);
  bool needed = false;
  const int rc = test_missing(t, &needed);
  return answer(rc, needed, out);
}

int syl_tnod_is_split_worth_needed(SylNodeTasks *t, int32_t *out) {
  TNOD_CHECK(t);
  if (t->state[SYL_KIND_SPLIT_CHOOSE] != SYL_FINISH) return DSUP_RAISE(387);
  bool needed = false, failed = false;
  const int rc = test_worth(t, &needed, &failed);
  // A negative count is no usable answer, so it is raised instead of being reported as "not
  // needed".
  if (rc == 0 && failed) return DSUP_RAISE(387);
  return answer(rc, needed, out);
}

// With no or one rule the answer is 0 and the agreement kind is finished; from two rules on it is
// 1 and the state stays.
int syl_tnod_is_option_corr_needed(SylNodeTasks *t, int32_t *out) {
  TNOD_CHECK(t);
  bool needed = false;
  const int rc = test_agreement(t, &needed);
  return answer(rc, needed, out);
}
