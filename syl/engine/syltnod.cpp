// The node task record: its making (syl423, syl318), its initialisation from the tree parameters
// and, for a child, from the parent's record (syl317 with the inheritance of the input flags and the
// random input subset), the table of the task kinds, and the small operations on one record.
#define DSUP_MODULE "syltnod"
#include "syl/engine/syltnod.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "dsup/dsup.h"
#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/rules/kelmemr.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelivec.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"
#include "subs/zsubs.h"
#include "syl/engine/syltnodi.h"
#include "syl/tasks/sylrand.h"

namespace {

constexpr uint64_t kIntervalTarget = 0x1000;  // KelContext::model_flags
constexpr uint64_t kNominalTarget = 0x2000;
// Used when the run's random_seed is 0, so an unset seed still gives a repeatable stream.
constexpr uint64_t kDefaultSeed = 8976153;
constexpr uint32_t kF2DropAllStored = 0x1;  // KelTgen flag word 2
constexpr uint32_t kF3SplitVarOnly = 0x10;  // KelTgen flag word 3

using namespace syl_tnod_detail;

// Indexed directly by kind number, so the order of the rows must match the SYL_KIND values. The
// bare numbers in syl317 are rows of this table: 14 is SEARCHABLE, 17 SPLIT_SEARCH, 29 BRANCH.
const SylTaskKindInfo kKinds[SYL_KIND_SLOTS + 1] = {
    {"", 0, -1, 0, 0},
    {"NODE_STATS", 1, 1, SYL_FROM_NODE, 31153},
    {"GATM_STATS", 1, 1, SYL_FROM_NODE, 31153},
    {"RANDOM_INPUTS_1", 1, 1, SYL_FROM_NODE, 31504},
    {"PLOT", 1, 1, SYL_FROM_NODE | SYL_FROM_QUEUE, 29089},
    {"PLR", 1, -1, SYL_FROM_QUEUE, 0},
    {"RULES", 1, -1, SYL_FROM_QUEUE, 31489},
    {"GLM", 1, -1, SYL_FROM_QUEUE, 0},
    {"GROUPING", 1, -1, SYL_FROM_QUEUE, 0},
    {"TREAT_STATS_1", 1, 1, SYL_FROM_NODE, 30027},
    {"NODE_REGRESSION", 1, 1, SYL_FROM_NODE, 31724},
    {"TREAT_REGRESSION", 1, -1, SYL_FROM_NODE, 30652},
    {"TREAT_STATS_2", 1, 1, SYL_FROM_NODE, 30027},
    {"REGRESSION_STATS", 1, 1, SYL_FROM_NODE, 29116},
    {"SEARCHABLE", 0, 0, SYL_FROM_NODE, 0},
    {"RANDOM_INPUTS_2", 1, 1, SYL_FROM_NODE, 31505},
    {"RULE_WITHOUT_DATA", 0, 0, SYL_FROM_NODE, 0},
    {"SPLIT_SEARCH", 1, 1, SYL_FROM_NODE, 30027},
    {"RESERVED", 1, 1, 0, 0},
    {"SPLIT_CHOOSE", 0, 0, SYL_FROM_NODE, 0},
    {"MISSING_BRANCH", 1, 1, SYL_FROM_NODE, 30027},
    {"WORTH", 1, 1, SYL_FROM_NODE, 29567},
    {"SPLIT_RECHOOSE", 0, 0, SYL_FROM_NODE, 0},
    {"SPLIT_AGREEMENT", 1, 1, SYL_FROM_NODE, 31747},
    {"SURROGATE_CHECK", 0, 0, SYL_FROM_NODE, 0},
    {"SURROGATE_BEGIN", 1, 1, SYL_FROM_NODE, 29955},
    {"SURROGATE_SEARCH", 1, 1, SYL_FROM_NODE, 29959},
    {"SURROGATE_STORE", 0, 0, SYL_FROM_NODE, 0},
    {"SURROGATE_NEXT", 0, 0, SYL_FROM_NODE, 0},
    {"BRANCH", 0, 0, SYL_FROM_NODE, 0},
    {"(none)", 0, -1, 0, 0},
};

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Input positions count from 1, so 0 and the -1 used as a preset are both refused.
bool valid_input(const SylNodeTasks *t, int32_t input) { return input >= 1 && input <= t->position_count; }

// The parent's flag word decides how the child sees an input (see syl_tnod_is_qualified).
void apply_category(SylNodeTasks *t, uint32_t *word, int32_t category, uint32_t reason) {
  // Categories as syl_tnod_is_qualified gives them: 14 may only serve the regression, 15 may serve
  // both the split search and the regression, 16 only the split search, and the default (24)
  // neither.
  switch (category) {
    case 14:
      *word |= SYL_IN_NOT_CANDIDATE;
      // Counts on from the 0 that init_child sets before its loop.
      ++t->regression_inputs;
      break;
    case 15:
      ++t->regression_inputs;
      break;
    case 16:
      *word |= SYL_IN_NOT_REGRESSION;
      break;
    // Only the reason SYL_IN_EXCLUDED keeps its own bit; an input barred for another reason
    // reaches the child as SYL_IN_NOT_CANDIDATE.
    default:
      *word |= (reason == SYL_IN_EXCLUDED ? SYL_IN_EXCLUDED : SYL_IN_NOT_CANDIDATE) | SYL_IN_NOT_REGRESSION;
      break;
  }
  *word |= SYL_IN_NO_PLOT;
}

// Takes the bits in clear off the word of each input with this role. kel652 is asked for entries
// 0, 1, 2 and so on until it returns 1, which ends the list and is no error.
int role_inputs(KelVariableSet *set, int32_t role, SylNodeTasks *t, uint32_t clear, int32_t *count) {
  *count = 0;
  for (int32_t k = 0;; ++k) {
    int32_t v = -1;
    const int rc = kel652(set, role, k, &v);
    if (rc == 1) return 0;
    if (rc != 0) return DSUP_TRACE(rc);
    // Entries outside 1 .. position_count are passed over and not counted.
    if (!valid_input(t, v)) continue;
    *syl_tnod_word(t, v) &= ~clear;
    ++*count;
  }
}

// Bars all inputs first, then opens them by role: 16 for the split search, 15 for both uses, 14
// for the regression. With 5, 3 and 2 inputs in these roles, regression_inputs becomes 5.
// SYL_IN_NO_PLOT stays set on all of them.
int init_root(KelContext *ctx, SylNodeTasks *t) {
  t->flags |= SYL_TN_ROOT;
  for (int32_t p = 1; p <= t->position_count; ++p)
    *syl_tnod_word(t, p) = SYL_IN_NOT_CANDIDATE | SYL_IN_NOT_REGRESSION | SYL_IN_NO_PLOT;
  int32_t n16 = 0, n15 = 0, n14 = 0;
  int rc = role_inputs(ctx->variable_set, 16, t, SYL_IN_NOT_CANDIDATE, &n16);
  if (rc == 0) rc = role_inputs(ctx->variable_set, 15, t, SYL_IN_NOT_CANDIDATE | SYL_IN_NOT_REGRESSION, &n15);
  if (rc == 0) rc = role_inputs(ctx->variable_set, 14, t, SYL_IN_NOT_REGRESSION, &n14);
  if (rc != 0) return rc;
  t->regression_inputs = n15 + n14;
  // With the run's random-input generator the root wants its counting pass, and its tail pass
  // first when the generator needs two.
  if (ctx->random_inputs != nullptr) {
    int32_t passes = 0;
    if ((rc = syl465(static_cast<SylRandomInputs *>(ctx->random_inputs), &passes, nullptr)) != 0) return traced(rc);
    want(t, SYL_KIND_RANDOM_INPUTS_2);
    if (passes == 2) want(t, SYL_KIND_RANDOM_INPUTS_1);
  }
  // syl317 takes one off after this, so with a budget of 6 the root holds 5 and its children 4.
  t->level_budget = t->tgen->level_budget;
  return 0;
}

// Can recurse: syl423 makes a missing parent record through syl317, which comes back here for the
// grandparent. It ends at a node that has a record or at the root.
int init_child(KelContext *ctx, SylNodeTasks *t, int32_t parent_id, int32_t plant) {
  // The parent's record, made first when the parent has none yet.
  SylNodeTasks *parent = nullptr;
  int rc = syl423(ctx, parent_id, plant, nullptr, &parent);
  if (rc != 0) return rc;
  t->regression_inputs = 0;
  for (int32_t p = 1; p <= t->position_count; ++p) {
    int32_t category = 0;
    uint32_t reason = 0;
    if ((rc = syl_tnod_is_qualified(parent, p, &category, &reason)) != 0) return rc;
    apply_category(t, syl_tnod_word(t, p), category, reason);
  }
  t->level_budget = parent->level_budget;
  // Mode 4 means that there are no prices, and the threshold must then keep the missing value set
  // by syl317.
  if (t->price_mode != 4) t->price_threshold = parent->price_threshold;
  return 0;
}

// Marks the inputs named in the node's first rule memory as given and already searched.
// searched_inputs is not moved by this. A node without a rule memory is left as it is.
int given_rules(SylNodeTasks *t) {
  int32_t memories = 0;
  int rc = kel154(t->node, KEL_SUB_RULE_MEMORY, &memories);
  if (rc != 0) return traced(rc);
  if (memories < 1) return 0;
  void *block = nullptr;
  if ((rc = kel155(t->node, KEL_SUB_RULE_MEMORY, 0, &block)) != 0) return traced(rc);
  auto *memory = static_cast<KelMemr *>(block);
  int32_t count = 0;
  if ((rc = kel972(memory, &count, nullptr, nullptr, nullptr, nullptr)) != 0) return traced(rc);
  for (int32_t i = 0; i < count; ++i) {
    int32_t input = -1;
    if ((rc = kel978(memory, i, &input, nullptr, nullptr)) != 0) return traced(rc);
    if (valid_input(t, input)) *syl_tnod_word(t, input) |= SYL_IN_GIVEN_RULE | SYL_IN_SEARCHED;
  }
  return 0;
}

// The stream is made at the first draw and kept on the KelTgen, so later nodes continue the
// sequence instead of repeating it. The numbers a node gets therefore depend on the order in which
// records are made.
int random_stream(KelContext *ctx, ZrandStream **out) {
  KelTgen *g = ctx->tgen;
  if (g->random_stream == nullptr) {
    g->random_stream = zrndalo(g->random_seed != 0 ? g->random_seed : kDefaultSeed);
    if (g->random_stream == nullptr) return DSUP_RAISE(374);
  }
  *out = g->random_stream;
  return 0;
}

bool eligible(uint32_t word) { return (word & SYL_IN_SUBSET_ELIGIBLE_MASK) == 0; }

}  // namespace

// ----- kinds ---------------------------------------------------------------------------------------

const SylTaskKindInfo *syl_task_kind(int32_t kind) {
  // SYL_KIND_NONE is accepted as well as the real kinds; 0 and numbers out of range give null.
  return kind >= 1 && kind <= SYL_KIND_NONE ? &kKinds[kind] : nullptr;
}

const char *syl_task_state_name(int32_t state) {
  static const char *const names[] = {"ZERO", "WANT", "ACTIVE", "FINISH"};
  return state >= 0 && state <= 3 ? names[state] : "?";
}

namespace syl_tnod_detail {

// Keeps want_count and active_count equal to the number of kinds in those states, on which syl308
// relies to tell that a node is done. Going from WANT to ACTIVE takes one from the first and adds
// one to the second. Setting the present state again changes nothing.
void set_state(SylNodeTasks *t, int32_t kind, uint8_t to) {
  uint8_t &s = t->state[kind];
  if (s == to) return;
  if (s == SYL_WANT) --t->want_count;
  if (s == SYL_ACTIVE) --t->active_count;
  if (to == SYL_WANT) ++t->want_count;
  if (to == SYL_ACTIVE) ++t->active_count;
  s = to;
}

void want(SylNodeTasks *t, int32_t kind) { set_state(t, kind, SYL_WANT); }

// Unlike want, this touches a finished kind only, so an active kind is not thrown back to WANT.
void reopen(SylNodeTasks *t, int32_t kind) {
  if (t->state[kind] == SYL_FINISH) set_state(t, kind, SYL_WANT);
}

// Covers from up to but not including bound, cut off at SYL_KIND_SLOTS. Kinds that were never
// wanted stay as they are.
void finish_open(SylNodeTasks *t, int32_t from, int32_t bound, bool active_too) {
  for (int32_t k = from; k < bound && k < SYL_KIND_SLOTS; ++k)
    if (t->state[k] == SYL_WANT || (active_too && t->state[k] == SYL_ACTIVE)) set_state(t, k, SYL_FINISH);
}

int node_statistics(SylNodeTasks *t, KelNgen **out) {
  const int rc = kel160(t->node, out);
  return rc != 0 ? traced(rc) : 0;
}

}  // namespace syl_tnod_detail

// ----- the record ----------------------------------------------------------------------------------

SylNodeTasks *syl_tnod_get_ptr(void *record) {
  return static_cast<SylNodeTasks *>(kel_capsule_get_ptr(record, SYL_TNOD_TAG, DSUP_MODULE, __LINE__));
}

// The flag words, 4 bytes per position, lie behind the fixed part of the record. With t null only
// the size is worked out, which is how syl300 uses it; both callers must therefore pass the same
// count.
int syl_tnod_init_offsets(SylNodeTasks *t, int32_t count, int64_t *bytes) {
  const uint64_t offset = kel731(sizeof(SylNodeTasks));
  if (t != nullptr) t->flag_offset = offset;
  if (bytes != nullptr) *bytes = static_cast<int64_t>(offset + kel731(4ull * static_cast<uint64_t>(count > 0 ? count : 0)));
  return 0;
}

int syl300(KelContext *ctx, int64_t *bytes) {
  int32_t count = 0;
  const int rc = kel660(ctx->variable_set, 7, &count);
  if (rc != 0) return traced(rc);
  return syl_tnod_init_offsets(nullptr, count, bytes);
}

// Tells how a child may use an input, judged from the parent's flags and word. reason 0 means open
// to the split search; category combines that with the regression: 15 both, 16 search only, 14
// regression only, 24 neither.
int syl_tnod_is_qualified(SylNodeTasks *parent, int32_t input, int32_t *category, uint32_t *reason) {
  if (syl_tnod_get_ptr(parent) == nullptr) return DSUP_RAISE(390);
  if (!valid_input(parent, input)) return DSUP_RAISE(388);
  const uint16_t f = parent->flags;
  const uint32_t w = *syl_tnod_word(parent, input);
  uint32_t t = 0;
  bool step2 = false;
  // When variables may be used once, a chosen input is barred below this node. When only split
  // variables may go on, an input not chosen is barred. With both flags set, no input remains for
  // the search.
  if (f & SYL_TN_SPLIT_VAR_ONCE) {
    if (w & SYL_IN_CHOSEN) t = SYL_IN_CHOSEN;
    else if (f & SYL_TN_SPLIT_VAR_ONLY) t = 0x200000;
    else step2 = true;
  } else if (!(f & SYL_TN_SPLIT_VAR_ONLY) || (w & SYL_IN_CHOSEN)) {
    step2 = true;
  } else {
    t = 0x200000;
  }
  // For an input with SYL_IN_OUTSIDE_SUBSET neither bar below is read, so neither is handed down
  // to the child.
  if (step2 && !(w & SYL_IN_OUTSIDE_SUBSET)) {
    if (w & SYL_IN_NOT_CANDIDATE) t = SYL_IN_NOT_CANDIDATE;
    else if (w & SYL_IN_EXCLUDED) t = SYL_IN_EXCLUDED;
  }
  const bool no_regression =
      parent->regression_inputs < 1 || (w & (SYL_IN_NOT_REGRESSION | SYL_IN_REG_OUT_4000)) != 0;
  if (category != nullptr) *category = t != 0 ? (no_regression ? 24 : 14) : (no_regression ? 16 : 15);
  if (reason != nullptr) *reason = t;
  return 0;
}

// Picks one of the run's input lists at random and closes the other eligible inputs. A return of 1
// means that this method does not apply, and syl317 then tries syl_tnod_init_random_variables; 0
// means settled, also when there are no lists.
int syl_tnod_init_random_var_set(KelContext *ctx, SylNodeTasks *t) {
  KelTgen *g = t->tgen;
  if ((g->model_kind != KEL_KIND_BAGGING && g->model_kind != KEL_KIND_FOREST) || ctx->variable_set_lists == nullptr)
    return 1;
  int32_t n = 0;
  int rc = KelIvecGetInfo(ctx->variable_set_lists, &n);
  if (rc != 0) return traced(rc);
  if (n < 1) return 0;
  ZrandStream *stream = nullptr;
  if ((rc = random_stream(ctx, &stream)) != 0) return rc;
  const double x = zrndmt(stream) * n;
  // Ceiling: round to nearest through 2^52, and one more when that fell below.
  double r = (x + 4503599627370496.0) - 4503599627370496.0;
  // For x = 2.3 the rounding gives 2, which is below x, so r becomes 3; for 2.7 it gives 3 at
  // once. An x of 0 stays 0 and is raised to 1 below, as lists are numbered from 1.
  if (r < x) r += 1.0;
  int32_t k = static_cast<int32_t>(r);
  if (k < 1) k = 1;
  if (k > n) k = n;
  int32_t length = 0;
  int32_t *positions = nullptr;
  if ((rc = KelIvecGetVector(ctx->variable_set_lists, k, &length, &positions)) != 0) return traced(rc);
  for (int32_t i = 0; i < length; ++i) {
    if (!valid_input(t, positions[i])) return DSUP_RAISE(387);
    uint32_t *w = syl_tnod_word(t, positions[i]);
    // Here the bit is a passing mark for "on the list". The loop below turns it round: listed
    // inputs lose it and the others get SYL_IN_OUTSIDE_MARK. The eligibility mask must not contain
    // this bit, or the listed inputs would be skipped there.
    if (eligible(*w)) *w |= SYL_IN_OUTSIDE_SUBSET;
  }
  for (int32_t p = 1; p <= t->position_count; ++p) {
    uint32_t *w = syl_tnod_word(t, p);
    if (!eligible(*w)) continue;
    if (*w & SYL_IN_OUTSIDE_SUBSET) *w &= ~SYL_IN_OUTSIDE_SUBSET;
    else *w |= SYL_IN_OUTSIDE_MARK;
  }
  return 0;
}

// Draws m of the e eligible inputs without repeats and closes the rest. An m of 0 or less, or one
// not below e, leaves all eligible inputs open.
int syl_tnod_init_random_variables(KelContext *ctx, SylNodeTasks *t) {
  double m_value = 0;
  int rc = kel439(ctx, 92, &m_value);
  if (rc < 0) return traced(rc);
  const int32_t m = static_cast<int32_t>(m_value);
  if (m <= 0) return 0;
  int32_t e = 0;
  for (int32_t p = 1; p <= t->position_count; ++p)
    if (eligible(*syl_tnod_word(t, p))) ++e;
  if (e <= m) return 0;
  // Draws the smaller side, so n is never above half of e and free places remain. With e = 10, m =
  // 7 draws the 3 to leave out, while m = 3 draws the 3 to keep.
  const bool left_out = e / 2 < m;  // the drawn positions are the ones left out
  const int32_t n = left_out ? e - m : m;
  ZrandStream *stream = nullptr;
  if ((rc = random_stream(ctx, &stream)) != 0) return rc;
  // Scratch marks in the flag words of positions 1 .. e (draw p marks the word of position p + 1).
  auto marked = [&](int32_t p) { return (*syl_tnod_word(t, p + 1) & SYL_IN_OUTSIDE_SUBSET) != 0; };
  auto mark = [&](int32_t p) { *syl_tnod_word(t, p + 1) |= SYL_IN_OUTSIDE_SUBSET; };
  for (int32_t drawn = 0; drawn < n;) {
    int32_t p = static_cast<int32_t>(std::floor(zrndmt(stream) * e));
    // Guards the index in case the product reaches e.
    if (p >= e) p = e - 1;
    if (!marked(p)) {
      mark(p);
      ++drawn;
      continue;
    }
    // A taken place gives way to a neighbour, left first when drawn is even and right first when
    // odd. With 2 drawn and place 4 taken, 3 is tried, then 5. If both are taken or out of range,
    // a new number is drawn.
    const int32_t step = drawn % 2 == 0 ? -1 : 1;
    for (int32_t q : {p + step, p - step}) {
      if (q >= 0 && q < e && !marked(q)) {
        mark(q);
        ++drawn;
        break;
      }
    }
  }
  int32_t k = 0;
  // Must run downwards. The k-th eligible input from the top reads the scratch word at e - k + 1,
  // which never lies above it, so the final marks overwrite no scratch word still to be read. With
  // inputs 1, 3, 5 eligible, 5 reads word 3, 3 reads word 2 and 1 reads word 1.
  for (int32_t p = t->position_count; p >= 1; --p) {
    uint32_t *w = syl_tnod_word(t, p);
    if (!eligible(*w)) continue;
    ++k;
    uint32_t *scratch = syl_tnod_word(t, e - k + 1);
    // Read before the clearing, and both before the final mark, because scratch and w can be the
    // same word.
    const bool was_marked = (*scratch & SYL_IN_OUTSIDE_SUBSET) != 0;
    *scratch &= ~SYL_IN_OUTSIDE_SUBSET;
    // If the drawn places are the ones left out, marked inputs are closed; if they are the ones
    // kept, unmarked inputs are.
    if (was_marked == left_out) *w |= SYL_IN_OUTSIDE_MARK;
  }
  return 0;
}

// Fills a raw block into a complete record but does not attach it to the node. plant must already
// be known; syl423 resolves a negative one before calling. On error the block stays the caller's
// to free.
int syl317(void *block, int64_t bytes, KelContext *ctx, int32_t node, int32_t plant) {
  if (block == nullptr || bytes < static_cast<int64_t>(sizeof(SylNodeTasks))) return DSUP_RAISE(388);
  std::memset(block, 0, static_cast<size_t>(bytes));
  int rc = kel901(block, SYL_TNOD_TAG);
  if (rc != 0) return traced(rc);
  auto *t = static_cast<SylNodeTasks *>(block);
  t->header.byte_length = static_cast<uint64_t>(bytes);
  t->request_type = 10;
  t->regression_split = -1;
  t->given_input = -1;
  t->node_id = node;
  KelVariableSet *set = ctx->variable_set;
  if ((rc = kel660(set, 7, &t->position_count)) != 0) return traced(rc);
  int64_t need = 0;
  // Sets flag_offset, without which the flag words of the inputs cannot be reached, so it comes
  // before any use of them.
  syl_tnod_init_offsets(t, t->position_count, &need);
  if (need > bytes) return DSUP_RAISE(387);
  t->current_input = SYL_TN_NO_INPUT;
  t->searched_inputs = 0;
  if ((rc = kel550(ctx->tgen, &t->tgen)) != 0) return traced(rc);
  KelTgen *g = t->tgen;
  void *capsule = nullptr;
  if ((rc = KelTreeGetCapPtr(ctx->tree, node, plant, &capsule)) != 0) return traced(rc);
  t->node = static_cast<KelNode *>(capsule);
  KelNgen *s = nullptr;
  if ((rc = node_statistics(t, &s)) != 0) return rc;

  if (g->flag_word1 & KEL_F1_USEVARONCE) t->flags |= SYL_TN_SPLIT_VAR_ONCE;
  if (g->flag_word3 & kF3SplitVarOnly) t->flags |= SYL_TN_SPLIT_VAR_ONLY;
  double surrogates = 0;
  if ((rc = kel439(ctx, 31, &surrogates)) < 0) return traced(rc);
  if (surrogates >= 1) t->flags |= SYL_TN_SURROGATES;
  if (g->flag_word2 & kF2DropAllStored) {
    int32_t bits = 0, inputs = 0;
    if ((rc = kel703(ctx, &bits, &inputs)) < 0) return traced(rc);
    if (inputs >= 1 && inputs != KEL_INT_SENTINEL) t->flags |= SYL_TN_DROP_ALL_STORED;
  }
  t->target_kind = (ctx->model_flags & kIntervalTarget) ? 2 : (ctx->model_flags & kNominalTarget) ? 0 : 1;
  if (zbugi("syltnod")) t->flags |= SYL_TN_LOG_INPUTS;

  int32_t groups = 0;
  // A return of 1 means that the set has no prices. Mode 4 then marks the record, and threshold
  // and step are missing.
  rc = kel666(set, &groups, nullptr, nullptr, nullptr);
  if (rc < 0) return traced(rc);
  if (rc == 1) {
    t->price_mode = 4;
    t->price_threshold = t->price_step = dsup_missing();
    t->chain_length = SYL_TN_NO_CHAIN;
  } else {
    // The set reports its highest chain entry (entries 0 .. groups).
    t->price_threshold = 0;
    // The highest entry is an index from 0, so groups = 3 makes a chain of 4.
    t->chain_length = static_cast<int16_t>(groups + 1);
    t->price_step = g->price_51;
    // Option 4 is stored as 3, since 4 in the record stands for no prices.
    t->price_mode = g->price_option == 4 ? 3 : g->price_option;
  }

  if (s->ngen_flags & KEL_NGEN_STATS_DONE) {
    // Written directly, not through set_state, which is correct because neither the cleared state
    // nor FINISH is counted.
    t->state[SYL_KIND_NODE_STATS] = t->state[SYL_KIND_GATM_STATS] = SYL_FINISH;
  } else {
    want(t, SYL_KIND_NODE_STATS);
  }
  for (int32_t k : {14, 17, 19, 20, 21, 22, 29}) want(t, k);
  if (t->flags & SYL_TN_SURROGATES)
    for (int32_t k : {24, 25, 26, 27}) want(t, k);
  // The depth indexes a vector of six entries, so deeper nodes must not reach it. The extra kinds
  // are wanted only if the entry for this depth asks for at least 2.
  if (g->model_kind == KEL_KIND_OPTION_TREE && s->depth < 6) {
    double rules[6] = {};
    if ((rc = kel_parm_rule_vector(ctx, 6, rules)) < 0) return traced(rc);
    if (rules[s->depth] >= 2) {
      double agreement = 0;
      if ((rc = kel439(ctx, 32, &agreement)) < 0) return traced(rc);
      if (agreement < 1.0) want(t, SYL_KIND_SPLIT_AGREEMENT);
      if (t->flags & SYL_TN_SURROGATES) want(t, SYL_KIND_SURROGATE_NEXT);
    }
  }
  // Writes the base flag words. given_rules adds bits to them and the regression kinds depend on
  // the count made here, so both must follow.
  rc = s->parent_id <= 0 ? init_root(ctx, t) : init_child(ctx, t, s->parent_id, plant);
  if (rc != 0) return rc;
  // A budget that has come down to 0 stays there, and a negative one is not changed.
  if (t->level_budget > 0) --t->level_budget;
  if ((rc = given_rules(t)) != 0) return rc;
  if (t->regression_inputs > 0) {
    want(t, SYL_KIND_NODE_REGRESSION);
    want(t, SYL_KIND_REGRESSION_STATS);
  }
  if (t->flags & SYL_TN_ROOT) {
    int32_t treatment = -1;
    // A return of 1, no input in role 9, is no error; the treatment kinds are just not wanted.
    if ((rc = kel653(set, 9, &treatment)) < 0) return traced(rc);
    if (rc == 0) {
      want(t, SYL_KIND_TREAT_STATS_1);
      want(t, SYL_KIND_TREAT_STATS_2);
      t->flags |= SYL_TN_TREATMENT;
    }
  }
  // Comes last because eligibility is read from the words that the steps above have filled.
  rc = syl_tnod_init_random_var_set(ctx, t);
  if (rc == 1) rc = syl_tnod_init_random_variables(ctx, t);
  return rc;
}

// Returns the node's record, making it if there is none. A null capsule is looked up, and a
// negative plant is taken from the node's statistics. out may be null when the caller just wants
// the record to exist.
int syl423(KelContext *ctx, int32_t node, int32_t plant, KelNode *capsule, SylNodeTasks **out) {
  int rc = 0;
  if (capsule == nullptr) {
    void *found = nullptr;
    rc = plant < 0 ? kel183(ctx->tree, node, &found) : KelTreeGetCapPtr(ctx->tree, node, plant, &found);
    if (rc != 0) return traced(rc);
    capsule = static_cast<KelNode *>(found);
  }
  if (plant < 0) {
    KelNgen *s = nullptr;
    if ((rc = kel160(capsule, &s)) != 0) return traced(rc);
    plant = s->plant;
  }
  int32_t count = 0;
  if ((rc = kel154(capsule, KEL_SUB_TASKS, &count)) != 0) return traced(rc);
  if (count > 0) {
    if (out == nullptr) return 0;
    void *block = nullptr;
    if ((rc = kel155(capsule, KEL_SUB_TASKS, 0, &block)) != 0) return traced(rc);
    *out = syl_tnod_get_ptr(block);
    return *out != nullptr ? 0 : DSUP_RAISE(390);
  }
  int64_t bytes = 0;
  if ((rc = syl300(ctx, &bytes)) != 0) return rc;
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  // The record is attached only once it is complete, so a failure leaves no half-filled record on
  // the node and the block can be freed here.
  if ((rc = syl317(block, bytes, ctx, node, plant)) == 0) rc = kel170(capsule, KEL_SUB_TASKS, block, -1, nullptr);
  if (rc != 0) {
    dsup_free(block);
    return traced(rc);
  }
  if (out != nullptr) *out = static_cast<SylNodeTasks *>(block);
  return 0;
}

// Gives records to the nodes that lack one and leaves existing ones alone, so repeating the call
// adds nothing. A node below 1 starts the walk at 0; otherwise one more step is taken before the
// loop.
int syl318(KelContext *ctx, int32_t node) {
  int32_t next = node < 1 ? 0 : node;
  KelNode *capsule = nullptr;
  int rc = kel540(ctx->tree, next, KEL_WALK_PRE, 0, &next, &capsule, nullptr);
  if (rc == 0 && node >= 1) rc = kel540(ctx->tree, next, KEL_WALK_PRE, 0, &next, &capsule, nullptr);
  for (; rc == 0 && next > 0; rc = kel540(ctx->tree, next, KEL_WALK_PRE, 0, &next, &capsule, nullptr)) {
    int32_t count = 0;
    if ((rc = kel154(capsule, KEL_SUB_TASKS, &count)) != 0) return traced(rc);
    if (count == 0 && (rc = syl423(ctx, next, -1, capsule, nullptr)) != 0) return rc;
  }
  // 1 is the normal end of the walk.
  return rc == 1 ? 0 : traced(rc);
}

// ----- small operations ----------------------------------------------------------------------------

#define TNOD_CHECK(t)                                  \
  do {                                                 \
    if (syl_tnod_get_ptr(t) == nullptr) return DSUP_RAISE(390); \
  } while (0)

namespace {
int set_bits(SylNodeTasks *t, int32_t input, uint32_t bits) {
  TNOD_CHECK(t);
  if (!valid_input(t, input)) return DSUP_RAISE(388);
  *syl_tnod_word(t, input) |= bits;
  return 0;
}
}  // namespace

int syl301(SylNodeTasks *t, int32_t input) { return set_bits(t, input, SYL_IN_REG_OUT_4000); }
int syl302(SylNodeTasks *t, int32_t input) { return set_bits(t, input, SYL_IN_REG_OUT_1000); }
int syl303(SylNodeTasks *t, int32_t input) { return set_bits(t, input, SYL_IN_EXCLUDED); }
int syl307(SylNodeTasks *t, int32_t input) { return set_bits(t, input, SYL_IN_SURROGATE_DONE); }
int syl309(SylNodeTasks *t, int32_t input) { return set_bits(t, input, SYL_IN_NOT_CANDIDATE | SYL_IN_EXCLUDED); }

int syl304(SylNodeTasks *t, int32_t input) {
  TNOD_CHECK(t);
  if (!valid_input(t, input)) return DSUP_RAISE(388);
  mark_searched(t, input);
  return 0;
}

int syl306(SylNodeTasks *t, KelVariableSet *set, int32_t input) {
  TNOD_CHECK(t);
  if (!valid_input(t, input)) return DSUP_RAISE(388);
  uint32_t *w = syl_tnod_word(t, input);
  // Counts an input that was taken for the search but not yet marked as searched; a second call
  // finds SYL_IN_SEARCHED set and does not count it again.
  if ((*w & (SYL_IN_TAKEN_SEARCH | SYL_IN_SEARCHED)) == SYL_IN_TAKEN_SEARCH) ++t->searched_inputs;
  *w |= SYL_IN_SEARCHED | SYL_IN_CHOSEN;
  // In mode 3 the price of the chosen input becomes the threshold, which init_child hands on to
  // the children.
  if (t->price_mode == 3) {
    double price = 0;
    const int rc = kel665(set, input, &price, nullptr);
    if (rc > 1 || rc < 0) return traced(rc);
    t->price_threshold = price;
  }
  return 0;
}

// Returns 1, which is not an error, when no kind is wanted or active any more. With one kind still
// wanted, finishing the last active one returns 0.
int syl308(SylNodeTasks *t, int32_t kind) {
  TNOD_CHECK(t);
  if (kind < 1 || kind >= SYL_KIND_SLOTS) return DSUP_RAISE(388);
  // The kind leaves ACTIVE (or WANT) for FINISH; the counts follow the state it leaves.
  set_state(t, kind, SYL_FINISH);
  t->current_input = SYL_TN_NO_INPUT;
  return t->want_count == 0 && t->active_count == 0 ? 1 : 0;
}

int syl310(SylNodeTasks *t, double *threshold, int16_t *level_budget, int32_t *request_type, int32_t *given_input,
           int32_t *searched) {
  TNOD_CHECK(t);
  if (threshold != nullptr) *threshold = t->price_threshold;
  if (level_budget != nullptr) *level_budget = t->level_budget;
  if (request_type != nullptr) *request_type = t->request_type;
  if (given_input != nullptr) *given_input = t->given_input;
  if (searched != nullptr) *searched = t->searched_inputs;
  return 0;
}

// n counts the active kinds from 0 in kind order: with 1, 17 and 20 active, n = 1 gives 17. If
// there are not more than n of them, 387 is raised.
int syl311(SylNodeTasks *t, int32_t n, int32_t *kind, int32_t *needs_data) {
  TNOD_CHECK(t);
  int32_t seen = 0;
  for (int32_t k = 1; k < SYL_KIND_SLOTS; ++k) {
    if (t->state[k] != SYL_ACTIVE || seen++ != n) continue;
    if (kind != nullptr) *kind = k;
    if (needs_data != nullptr) syl_tnod_get_needs_data(k, needs_data);
    return 0;
  }
  return DSUP_RAISE(387);
}

int syl314(SylNodeTasks *t, int32_t kind, int32_t *state) {
  TNOD_CHECK(t);
  if (kind < 1 || kind >= SYL_KIND_SLOTS) return DSUP_RAISE(388);
  if (t->state[kind] > SYL_FINISH) return DSUP_RAISE(387);
  if (state != nullptr) *state = t->state[kind];
  return 0;
}

int syl315(SylNodeTasks *t, int32_t *rounds) {
  TNOD_CHECK(t);
  if (rounds != nullptr) *rounds = t->surrogate_rounds;
  return 0;
}

// Closes the open kinds from SEARCHABLE up to but not including bound, running ones too: bound 20
// covers 14 to 19.
int syl322(SylNodeTasks *t, int32_t bound) {
  TNOD_CHECK(t);
  finish_open(t, SYL_KIND_SEARCHABLE, bound, true);
  return 0;
}

int syl326(SylNodeTasks *t, int32_t count, const int32_t *inputs) {
  TNOD_CHECK(t);
  // Checks the whole list first, so a bad position leaves the record unchanged.
  for (int32_t i = 0; i < count; ++i)
    if (!valid_input(t, inputs[i])) return DSUP_RAISE(388);
  want(t, SYL_KIND_PLOT);
  for (int32_t i = 0; i < count; ++i) want_plot(t, inputs[i]);
  return 0;
}

// A mode of 4 and a missing step both mean "keep the present value", so either can be set alone.
int syl327(SylNodeTasks *t, int32_t price_mode, double price_step) {
  TNOD_CHECK(t);
  if (price_mode != 4) t->price_mode = price_mode;
  if (!wzmis(price_step)) t->price_step = price_step;
  return 0;
}

int syl328(SylNodeTasks *t, int32_t variable) {
  TNOD_CHECK(t);
  t->regression_split = variable;
  return 0;
}

// Puts an input back by clearing its taken bit for the kind. A plot input also gets SYL_IN_PLOT
// again. Kinds not named here share SYL_IN_TAKEN_OTHER.
int syl329(SylNodeTasks *t, int32_t kind, int32_t input) {
  TNOD_CHECK(t);
  if (!valid_input(t, input)) return DSUP_RAISE(388);
  uint32_t *w = syl_tnod_word(t, input);
  switch (kind) {
    case SYL_KIND_NODE_REGRESSION:
      *w &= ~SYL_IN_TAKEN_REGRESSION;
      break;
    case SYL_KIND_PLOT:
      *w = (*w & ~SYL_IN_TAKEN_PLOT) | SYL_IN_PLOT;
      break;
    case SYL_KIND_SPLIT_SEARCH:
      *w &= ~SYL_IN_TAKEN_SEARCH;
      break;
    default:
      *w &= ~SYL_IN_TAKEN_OTHER;
      break;
  }
  t->current_input = input;
  return 0;
}
