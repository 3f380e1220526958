// Getters of the coded settings of the tree-generation block.
#define DSUP_MODULE "kelinit"
#include "kel/frame/kelinit.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "kel/frame/kelparm.h"
#include "kel/grow/kelclat.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

// While missing_policy holds this value no policy has been given: kel438 then derives one, and
// kel715 refuses to store it.
constexpr int32_t POLICY_UNSET = 10;
// Alternatives for the source of the subtree sequence: kel717 refuses two of them in one call and
// clears the other two when it sets one.
constexpr uint32_t SEQ_GROUP = KEL_F1_SEQWITHTRAIN | KEL_F1_SEQWITHVALID | KEL_F1_SEQ_THIRD;
constexpr uint32_t TROV_ASSESSMENT = 0x370;  // the overview's assessment bits

// A failure is already traced here, so the callers return the code as it is, without a second
// DSUP_TRACE.
int fetch(KelContext *ctx, KelTgen **g) {
  int rc = kel550(ctx->tgen, g);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// The tree overview's assessment is no longer valid.
int invalidate_assessment(KelContext *ctx) {
  // Settings may be made before a tree exists; there is then no assessment to drop, and that
  // counts as success.
  if (ctx->tree == nullptr) return 0;
  KelTrov *v = nullptr;
  int rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  // The mask includes bit 0x40, which kel704 tests before it reads the subtree sequence. After
  // this call kel704 therefore answers state 1, not 2, until that bit is set again.
  v->overview_flags &= ~TROV_ASSESSMENT;
  return 0;
}

}  // namespace

// Answers 0 for a stored policy and 1 for a derived one. The derived policy is not written back,
// so a later change of the EXCLUDEMISS bit, the front-end mode or the model kind changes the
// answer. The tests run in order of precedence: EXCLUDEMISS gives 4 even for a grouping kind,
// which would otherwise give 8.
int kel438(KelContext *ctx, int32_t *policy) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t v = g->missing_policy;
  int result = 0;
  if (v == POLICY_UNSET) {
    result = 1;
    if (g->flag_word1 & KEL_F1_EXCLUDEMISS) v = 4;
    else if (ctx->front_end_mode == 6) v = 1;
    else if (g->model_kind == KEL_KIND_GROUPING_FOREST || g->model_kind == KEL_KIND_WOE_GROUPING) v = 8;
    else v = 2;
  }
  if (policy != nullptr) *policy = v;
  return result;
}

// Sets bits of flag word 1 together with what depends on them: the other sequence bits, the tree's
// assessment, the reuse limit and the record that growth settings changed. A b of 0 is a
// successful no-op.
int kel717(KelContext *ctx, uint32_t b) {
  if (b == 0) return 0;
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  const uint32_t seq = b & SEQ_GROUP;
  // seq & (seq - 1) removes the lowest set bit, so a remainder means at least two bits of the
  // group were asked for: binary 110 leaves 100 and is refused, 100 leaves 0 and passes.
  if (seq != 0 && (seq & (seq - 1)) != 0) return DSUP_RAISE(166);
  bool changed = false;
  if (seq != 0) {
    const uint32_t others = SEQ_GROUP & ~seq;
    // Only a switch away from another sequence source makes the assessment stale. Setting the bit
    // that is already on, or the first one of the group, keeps it.
    if (g->flag_word1 & others) changed = true;
    g->flag_word1 &= ~others;
  }
  // Turning this bit on affects the assessment only if equal or explicit priors are in force and
  // the bit was off before.
  if ((b & KEL_F1_SEQ_PRIORS) && (g->flag_word3 & (KEL_F3_PRIORS_EQUAL | KEL_F3_PRIORS_EXPLICIT)) &&
      !(g->flag_word1 & KEL_F1_SEQ_PRIORS))
    changed = true;
  if (changed && (rc = invalidate_assessment(ctx)) != 0) return rc;
  // The bit and the limit move together: 0 goes with USEVARONCE, kel718 puts back -1.0 when it
  // clears the bit, and kel71a stores a huge limit for unlimited reuse.
  if (b & KEL_F1_USEVARONCE) g->variable_reuse_limit = 0;
  g->flag_word1 |= b;
  // This compares the whole argument and is no mask test: a call that combines one of these bits
  // with others stores them all but does not count as a growth change. kel43b answers the same
  // question for a caller.
  if (b == KEL_F1_USEVARONCE || b == KEL_F1_GROWTH_OPTION) {
    g->flag_word3 |= KEL_F3_GROWTH_CHANGED;
    if (ctx->run_flags & KEL_RUN_EDIT_HISTORY) ++g->growth_change_count;
  }
  return 0;
}

int kel718(KelContext *ctx, uint32_t b) {
  if (b == 0) return 0;
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // The limit goes back to -1.0 only if the bit was really on, so a limit set in another way
  // survives the clearing of a bit that was never set.
  if ((b & KEL_F1_USEVARONCE) && (g->flag_word1 & KEL_F1_USEVARONCE)) g->variable_reuse_limit = -1.0;
  // Bits outside the sequence group and SEQ_PRIORS have no bearing on the assessment, so they are
  // cleared without touching the tree overview.
  if (!(b & (SEQ_GROUP | KEL_F1_SEQ_PRIORS))) {
    g->flag_word1 &= ~b;
    return 0;
  }
  // This must look at the word before the bits are cleared; afterwards it could not tell whether
  // anything had changed.
  if ((g->flag_word1 & b) && (rc = invalidate_assessment(ctx)) != 0) return rc;
  g->flag_word1 &= ~b;
  // Clearing one sequence source selects another, so that the group is not left empty: without
  // SEQWITHTRAIN it becomes SEQWITHVALID, and without SEQWITHVALID or the third bit it becomes
  // SEQWITHTRAIN. This happens even if the cleared bit was off before.
  if (b & KEL_F1_SEQWITHTRAIN) g->flag_word1 |= KEL_F1_SEQWITHVALID;
  if (b & (KEL_F1_SEQWITHVALID | KEL_F1_SEQ_THIRD)) g->flag_word1 |= KEL_F1_SEQWITHTRAIN;
  return 0;
}

int kel71a(KelContext *ctx, uint32_t b) {
  if (b == 0) return 0;
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // Bits 0x1 and 0x2 exclude each other: both in one call are refused, and setting one clears the
  // other.
  if ((b & 0x3) == 0x3) return DSUP_RAISE(166);
  if (b & 0x2) g->flag_word5 &= ~0x1u;
  if (b & 0x1) g->flag_word5 &= ~0x2u;
  // 2 to the power 1022 is still a finite double, about 4.5e307, so comparisons with the limit
  // work as usual while no real count of uses comes near it.
  if (b & KEL_F5_UNLIMITED_REUSE) g->variable_reuse_limit = 0x1p1022;
  g->flag_word5 |= b;
  return 0;
}

int kel71b(KelContext *ctx, uint32_t b) {
  if (b == 0) return 0;
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if ((b & KEL_F5_UNLIMITED_REUSE) && (g->flag_word1 & KEL_F1_INPUTS)) g->variable_reuse_limit = -1.0;
  g->flag_word5 &= ~b;
  return 0;
}

// ----- criterion, kind, policy, price ----------------------------------------------------------------

namespace {

// One row per criterion code, the code being the index into kCriteria. kel710 checks the target
// kind against kinds and copies pvalue into flag word 3.
struct CriterionInfo {
  uint32_t kinds;  // target kinds allowed: 0x1000 interval, 0x2000 nominal, 0x4000 ordinal
  bool pvalue;
};
// The rows must stay in the order of kNames in criterion_word. Row 7, VARIANCE, takes interval
// targets only; row 12, REGRESSION, is the one that takes both interval and nominal ones.
constexpr CriterionInfo kCriteria[15] = {
    {0x2000, false}, {0x6000, false}, {0x6000, false}, {0x1000, false}, {0x6000, false},
    {0x6000, false}, {0x6000, false}, {0x1000, false}, {0x2000, true},  {0x1000, true},
    {0x6000, false}, {0x6000, false}, {0x3000, false}, {0x2000, false}, {0x4000, false},
};

// This repeats the pvalue column of kCriteria, where rows 8 and 9 are the true ones; the two must
// be changed together.
bool pvalue_criterion(int32_t c) { return c == 8 || c == 9; }

}  // namespace

namespace {

// The word of splitting criterion c, or null for a code without one.
const char *criterion_word(int32_t c) {
  // Indexed by criterion code like kCriteria. Code 14 is valid but has no word, so callers must be
  // ready for null and print the number instead.
  static constexpr const char *kNames[15] = {"CHISQ",    "ENTROPY",   "ERATIO",     "F",      "GINI",
                                             "GRATIO",   "MISCLASS",  "VARIANCE",   "PROBCHISQ", "PROBF",
                                             "PROFITDIFF", "RAWDIFF", "REGRESSION", "WOE",    nullptr};
  return c >= 0 && c < 15 ? kNames[c] : nullptr;
}

}  // namespace

// Takes a code that has been raised already, attaches the criterion to it and hands back the
// result, so that kel710 can raise, name and return in one statement.
int kel_init_name_criterion(int code, int32_t c) {
  if (const char *w = criterion_word(c)) return dsup_named(code, "CRITERION=%s", w);
  return dsup_named(code, "criterion %d", static_cast<int>(c));
}

// Logs the reason behind the answer 1 of kel721. It returns nothing, and if the block cannot be
// fetched it logs nothing.
void kel_init_log_padjust_refusal(KelContext *ctx) {
  KelTgen *g = nullptr;
  if (fetch(ctx, &g) != 0) return;
  // Declared outside the branch because w may point into it until xpmlog has run. The longest
  // 32-bit number, -2147483648, takes 12 bytes with its zero byte.
  char number[16];
  const char *w = criterion_word(g->criterion);
  if (w == nullptr) {
    std::snprintf(number, sizeof number, "%d", static_cast<int>(g->criterion));
    w = number;
  }
  xpmlog(600, 452, w);
}

int kel710(KelContext *ctx, int32_t c) {
  // The cast turns a negative code into a large one, so a single comparison checks both ends: -1
  // becomes 4294967295 and is refused before it can index the table.
  if (static_cast<uint32_t>(c) > 14) return DSUP_RAISE(323);
  const CriterionInfo &info = kCriteria[c];
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // For these two kinds the criterion is neither checked against the target kind nor used to set
  // it.
  if (g->model_kind != KEL_KIND_BOOST && g->model_kind != KEL_KIND_GATM) {
    const uint32_t t = static_cast<uint32_t>(ctx->model_flags & 0x7000);
    // t is the kind of the target as far as it is known. VARIANCE allows 0x1000 only, so with a
    // nominal target, 0x2000, the answer is error 281 and the block keeps its old criterion.
    if (t != 0 && !(info.kinds & t)) {
      if (t == 0x1000) return kel_init_name_criterion(DSUP_RAISE(283), c);
      if (t == 0x2000) return kel_init_name_criterion(DSUP_RAISE(281), c);
      if (t == 0x4000) return kel_init_name_criterion(DSUP_RAISE(282), c);
    }
    // With no target kind known yet, a criterion that fits a single kind decides it: PROBF sets
    // 0x1000 and PROBCHISQ 0x2000. Criteria that also allow ordinal targets leave it open, and so
    // does 12, because its 0x3000 would set two kinds at once.
    if (t == 0 && !(info.kinds & 0x4000) && c != 12) ctx->model_flags |= info.kinds;
  }
  g->criterion = c;
  // The flag has to follow the criterion both ways, or replacing PROBF by VARIANCE would leave the
  // model marked as using p-values.
  if (info.pvalue) g->flag_word3 |= KEL_F3_PVALUE;
  else g->flag_word3 &= ~KEL_F3_PVALUE;
  return 0;
}

int kel434(KelContext *ctx, int32_t *criterion) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // A stored criterion answers 0. Otherwise the default is computed and the answer is 1, so a
  // caller can tell a choice from a default.
  if (g->criterion != KEL_CRITERION_UNSET) {
    if (criterion != nullptr) *criterion = g->criterion;
    return 0;
  }
  rc = kel_init_default_criterion(ctx, criterion);
  return rc != 0 ? DSUP_TRACE(rc) : 1;
}

int kel719(KelContext *ctx, int32_t kind) {
  if (kind == KEL_KIND_UNSET) return DSUP_RAISE(166);
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // The variant is mapped before the comparison below, so giving it after KEL_KIND_OPTION_TREE
  // counts as a repetition and not as a conflict.
  if (kind == KEL_KIND_OPTION_VARIANT) kind = KEL_KIND_OPTION_TREE;
  // The kind can be set once. Giving the same kind again succeeds; a different one is refused and
  // the first stays.
  if (g->model_kind != KEL_KIND_UNSET && g->model_kind != kind) return DSUP_RAISE(166);
  g->model_kind = kind;
  return 0;
}

int kel700(KelContext *ctx, int32_t *kind) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  const bool unset = g->model_kind == KEL_KIND_UNSET;
  if (kind != nullptr) *kind = unset ? KEL_KIND_TREE : g->model_kind;
  // The answer 1 says that the tree kind was assumed; the block itself stays unset, so kel719 can
  // still set another kind.
  return unset ? 1 : 0;
}

int kel715(KelContext *ctx, int32_t policy) {
  // Neither 0 nor the unset marker can be given as a policy; storing the marker would make kel438
  // derive a policy again.
  if (policy == 0 || policy == POLICY_UNSET) return DSUP_RAISE(166);
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  g->missing_policy = policy;
  // Policy 9 is accepted like the others; the message is only a note and does not change the
  // answer.
  if (policy == 9) xpmlog(600, 39);
  return 0;
}

int kel720(KelContext *ctx, int32_t price) {
  // The value 4 stands for no price option given, which kel701 reports with the answer 1, so it
  // cannot be set on purpose.
  if (price == 0 || price == 4) return DSUP_RAISE(166);
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  g->price_option = price;
  return 0;
}

int kel701(KelContext *ctx, int32_t *price) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (price != nullptr) *price = g->price_option;
  return g->price_option == 4 ? 1 : 0;
}

// ----- p-value adjustment ----------------------------------------------------------------------------

int kel721(KelContext *ctx, int32_t w, int32_t n) {
  // The arguments work independently: a negative w leaves the adjustment bits alone, and an n
  // below -1 leaves the count alone. Both refusals come before the block is fetched, so a refused
  // call changes nothing.
  if (w >= 0) {
    if ((w & 0x20) && (w & 0x6)) return dsup_named(DSUP_RAISE(166), "PADJUST=KASSAFTER with KASSBEFORE or DEVILLE");
    // Bit 0x80 must stand alone in the low byte unless 0x20 is set too: 0x80 passes, while 0x88,
    // which adds the depth bit, is refused.
    if ((w & 0x80) && !(w & 0x20) && (w & 0xff & ~0x80))
      return dsup_named(DSUP_RAISE(166), "PADJUST=NONE with other adjustments");
  }
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // For a model read with version 1 to 9, bit 0x1 is moved to 0x10 before it is stored: a w of
  // 0x09 becomes 0x18.
  if (ctx->read_model_version >= 1 && ctx->read_model_version <= 9 && w >= 0 && (w & 0x1)) w = (w & ~0x1) | 0x10;
  uint32_t f = g->flag_word1;
  // The low byte is replaced as a whole, so adjustments from an earlier call that are not in w are
  // dropped.
  if (w >= 0) f = (f & ~0xffu) | (static_cast<uint32_t>(w) & 0xffu);
  // An explicit count, 0 included, switches off counting the inputs. With -1 the flag is set, and
  // kel703 works the number out from the variable set when it is asked.
  if (n >= 0) {
    g->adjustment_input_count = n;
    f &= ~KEL_F1_ADJ_COUNT_INPUTS;
  } else if (n == -1) {
    g->adjustment_input_count = -1;
    f |= KEL_F1_ADJ_COUNT_INPUTS;
  }
  g->flag_word1 = f;
  // The settings are stored even when the answer is 1, which tells the caller that the criterion
  // gives no p-value. An unset criterion passes, since the default may still turn out to be a
  // p-value one.
  return pvalue_criterion(g->criterion) || g->criterion == KEL_CRITERION_UNSET ? 0 : 1;
}

int kel703(KelContext *ctx, int32_t *bits, int32_t *inputs) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (bits != nullptr) *bits = static_cast<int32_t>(g->flag_word1 & 0xff);
  int32_t n = g->adjustment_input_count;
  // The count is taken from the variable set at each call, so it follows variables declared later.
  // Without a variable set, or with a sum of 0, the answer stays -1, meaning not known yet.
  if (n == -1) {
    int32_t a = 0, b = 0;
    if (ctx->variable_set != nullptr) {
      rc = kel662(ctx->variable_set, &a, nullptr, nullptr, nullptr, &b, nullptr, nullptr, nullptr);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    n = a + b > 0 ? a + b : -1;
  } else if (n < 1) {
    // A stored count of 0 or below -1 is no usable number of inputs and is reported as -32768,
    // which keeps it apart from the -1 above.
    n = -32768;
  }
  if (inputs != nullptr) *inputs = n;
  // Unlike kel721, an unset criterion answers 1 here.
  return pvalue_criterion(g->criterion) ? 0 : 1;
}

namespace {

// Turns one adjustment on or off by its option code, for kel72a and kel72b. The range check up
// front lets the default branch stand for code 88 alone.
int adjust_code(KelContext *ctx, int32_t code, bool on) {
  if (code < 85 || code > 88) return DSUP_RAISE(323);
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  uint32_t &f = g->flag_word1;
  switch (code) {
    // KASSAFTER and KASS exclude each other, so turning one on clears the other; turning one off
    // leaves the other as it is.
    case 85: f = on ? (f | KEL_F1_KASSAFTER) & ~KEL_F1_KASS : f & ~KEL_F1_KASSAFTER; break;
    case 86: f = on ? (f | KEL_F1_KASS) & ~KEL_F1_KASSAFTER : f & ~KEL_F1_KASS; break;
    case 87: f = on ? f | KEL_F1_DEPTH : f & ~KEL_F1_DEPTH; break;
    // The stored bit is a negative one, so the sense is reversed: on clears NOGABRIEL and off sets
    // it.
    default: f = on ? f & ~KEL_F1_NOGABRIEL : f | KEL_F1_NOGABRIEL; break;
  }
  // The bit has been changed by now in either case; 1 only says that the criterion is not a
  // p-value one.
  return pvalue_criterion(g->criterion) ? 0 : 1;
}

}  // namespace

int kel72a(KelContext *ctx, int32_t code) { return adjust_code(ctx, code, true); }
int kel72b(KelContext *ctx, int32_t code) { return adjust_code(ctx, code, false); }

int kel722(KelContext *ctx, int32_t method) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  g->step_method = method;
  return 0;
}

// ----- subtree choice --------------------------------------------------------------------------------

int kel723(KelContext *ctx, int32_t s, double x) {
  if (s == 0) return 0;
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  uint32_t choice = static_cast<uint32_t>(s) & 0x7000;
  if (s & KEL_F1_SUBTREE_NLEAVES) {
    // A leaf count that does not fit below the largest 32-bit integer is no real limit, so the
    // choice becomes the largest subtree, with a message, and the stored leaf count is left alone.
    if (x >= 2147483647.0) {
      xpmlog(600, 21, x);
      choice = KEL_F1_SUBTREE_LARGEST;
    } else if (!(x >= 1)) {
      // The negated test above also catches NaN. Converting NaN or a number beyond the integer
      // range would be undefined, so those show as the sentinel in the message, while 0.5 shows as
      // 0. The return comes before any store, so the earlier choice stays.
      int32_t arg = x <= -2147483648.0 || std::isnan(x) ? KEL_INT_SENTINEL : static_cast<int32_t>(x);
      const int code = DSUP_STATUS(328);
      wrmksub(1, &arg, 4);
      return code;
    } else {
      // The fraction is cut off: 7.9 gives 7 leaves.
      g->subtree_leaf_count = static_cast<int32_t>(x);
    }
  }
  // All three choice bits are cleared first, so an earlier choice cannot remain beside the new
  // one.
  g->flag_word1 = (g->flag_word1 & ~0x7000u) | choice;
  return 0;
}

// ----- search option bits of flag word 2 -------------------------------------------------------------

int kel71c(KelContext *ctx, uint32_t b) {
  if (b == 0) return 0;
  // Bits 0x2 and 0x4 are alternatives: both at once are refused, and setting either clears the
  // other below.
  if ((b & 0x6) == 0x6) return DSUP_RAISE(166);
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (b & 0x2) g->flag_word2 &= ~0x4u;
  if (b & 0x4) g->flag_word2 &= ~0x2u;
  // The GIVEN bit records that the wide search was decided by a call. kel71d sets it too when it
  // turns the search off, so an explicit off differs from never having been set.
  if (b & KEL_F2_SEARCH_WIDE) b |= KEL_F2_SEARCH_WIDE_GIVEN;
  g->flag_word2 |= b;
  return 0;
}

int kel71d(KelContext *ctx, uint32_t b) {
  if (b == 0) return 0;
  if ((b & 0x6) == 0x6) return DSUP_RAISE(166);
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  g->flag_word2 &= ~b;
  if (b & KEL_F2_SEARCH_WIDE) g->flag_word2 |= KEL_F2_SEARCH_WIDE_GIVEN;
  return 0;
}

// ----- grouping methods and small settings -----------------------------------------------------------

int kel71g(KelContext *ctx, int32_t type, int32_t method) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // Type 2 goes to the interval method and type 1 to the ordinal one; other types store nothing
  // and still answer 0.
  if (type == 2) g->group_method_interval = method;
  else if (type == 1) g->group_method_ordinal = method;
  return 0;
}

int kel43g(KelContext *ctx, int32_t level, int32_t *method) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // Levels other than 1 and 2 have no setting in the block and use method 3. A stored 6 means not
  // set: it is reported as 3 as well, but with the answer 1.
  int32_t m = level == 2 ? g->group_method_interval : level == 1 ? g->group_method_ordinal : 3;
  int result = 0;
  if (m == 6) {
    m = 3;
    result = 1;
  }
  if (method != nullptr) *method = m;
  return result;
}

int kel43f(KelContext *ctx, int32_t v, int32_t *method) {
  if (ctx->variable_set == nullptr) return DSUP_RAISE(323);
  int32_t own = 0;
  // The variable's own method comes first; the answer 1 means it has none, and the method for its
  // measurement level is used.
  int rc = kelv47(ctx->variable_set, v, &own);
  if (rc == 0) {
    if (method != nullptr) *method = own;
    return 0;
  }
  if (rc != 1) return DSUP_TRACE(rc);
  int32_t level = 0;
  rc = kel668(ctx->variable_set, v, &level);
  if (rc < 0) return DSUP_TRACE(rc);
  rc = kel43g(ctx, level, method);
  // The answer is 1 even if the method for the level was set explicitly, because it says that the
  // variable has no method of its own.
  return rc < 0 ? DSUP_TRACE(rc) : 1;
}

int kel714(KelContext *ctx, int32_t value) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  g->kel714_option = value;
  return 0;
}

int kel436(KelContext *ctx, int32_t *value) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (value != nullptr) *value = g->kel714_option;
  return 0;
}

int kel71f(KelContext *ctx, int32_t v, int32_t value) {
  if (ctx->variable_set == nullptr) return DSUP_RAISE(323);
  int rc = kelv57(ctx->variable_set, v, value);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int kel43c(KelContext *ctx, int32_t *mode) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // The value 2 marks an unset mode, which is reported as mode 0 with the answer 1.
  const bool unset = g->application_mode == 2;
  if (mode != nullptr) *mode = unset ? 0 : g->application_mode;
  return unset ? 1 : 0;
}

int kel43b(uint32_t bits, int32_t *flag) {
  if (flag != nullptr) *flag = bits == KEL_F1_USEVARONCE || bits == KEL_F1_GROWTH_OPTION ? 1 : 0;
  return 0;
}

// ----- event text ------------------------------------------------------------------------------------

int kel_init_set_event_tgen(KelContext *ctx, int32_t length, const char *text) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // The old text goes before the arguments are checked, so a call that fails leaves no event text
  // at all. For the same reason text must not point at the text kept in the block.
  if (g->event_text != nullptr) dsup_free(g->event_text);
  g->event_text = nullptr;
  // Without a text the length is 0 as well, so that no reader takes the null text for one.
  g->event_text_length = 0;
  if (length < 1 || text == nullptr) return DSUP_RAISE(388);
  // The size is rounded up to a multiple of 8, 13 bytes giving 16, and computed in 64 bits so that
  // adding 7 to a length near the integer limit cannot overflow.
  const int64_t bytes = (static_cast<int64_t>(length) + 7) / 8 * 8;
  auto *copy = static_cast<char *>(dsup_alloc(bytes));
  if (copy == nullptr) return DSUP_NOMEM(bytes);
  // Exactly length bytes are copied and no zero byte is added, so readers must go by
  // event_text_length.
  __builtin_memcpy(copy, text, static_cast<size_t>(length));
  // Pointer and length are set only once the copy exists; after a failed allocation the block
  // consistently shows no text.
  g->event_text = copy;
  g->event_text_length = length;
  return 0;
}

// ----- per-level values of the decision variable -----------------------------------------------------

namespace {

constexpr uint64_t MODEL_INTERVAL_TARGET = 0x1000;
constexpr int32_t ROLE_DECISION = 1;
constexpr int32_t ROLE_TARGET = 2;

// The index of the level that text names in the level table of the variable of the role: 0 and
// the index (-1 when the text is not a level); 1 when there is no such variable or it has no level
// table yet; an error.
int level_index(KelContext *ctx, int32_t role, int32_t length, const char *text, int32_t *index,
                KelLevelTable **table) {
  *index = -1;
  if (table != nullptr) *table = nullptr;
  if (ctx->variable_set == nullptr) return 1;
  int32_t v = -1;
  int rc = kel653(ctx->variable_set, role, &v);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : 1;
  void *t = nullptr;
  rc = kel647(ctx->variable_set, v, &t);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : 1;
  double code = -1;
  rc = kel613(static_cast<KelLevelTable *>(t), text, length, &code);
  if (rc < 0) return DSUP_TRACE(rc);
  // The answer 0 with index -1 means that the table exists but the text is not in it. Callers must
  // check the index as well, as kel713 does when it answers 203.
  if (rc == 0) *index = static_cast<int32_t>(code);
  if (table != nullptr) *table = static_cast<KelLevelTable *>(t);
  return 0;
}

// The per-level value index of a level text: -325 for a text that is no level of the decision
// variable or lies outside the values.
int level_value_slot(KelContext *ctx, const KelTgen *g, int32_t length, const char *text, int32_t *index) {
  int rc = level_index(ctx, ROLE_DECISION, length, text, index, nullptr);
  if (rc < 0) return rc;
  // The level table and the value array are separate, so a valid level index is still checked
  // against the length of the array before it is used.
  if (rc == 1 || *index < 0 || *index >= g->level_value_count) return DSUP_RAISE(325);
  return 0;
}

// Flag-word-3 bit 0x8 follows whether any per-level value is set.
void mark_level_values(KelTgen *g) {
  bool any = false;
  // The scan stops at the first value that is not missing. It is needed because kel711 may store a
  // missing value over the last real one, and then the bit must go off.
  for (int32_t i = 0; i < g->level_value_count && !any; ++i) any = !wzmis(g->level_values[i]);
  if (any) g->flag_word3 |= KEL_F3_LEVEL_VALUES;
  else g->flag_word3 &= ~KEL_F3_LEVEL_VALUES;
}

// A boosted model of a class target grows its trees on an interval working target (role 2): the
// context then marks an interval target with the nominal companion bit, the user's class target
// holds role 6 and its descriptor tree slot -11.  The event level is a level of the user's target.
constexpr uint64_t MODEL_NOMINAL_COMPANION = 0x4000000;
constexpr int32_t ROLE_USER_TARGET = 6;
bool pseudo_class_target(const KelContext *ctx) {
  const uint64_t both = MODEL_INTERVAL_TARGET | MODEL_NOMINAL_COMPANION;
  return (ctx->model_flags & both) == both;
}
// True only if the user's own target is interval. Testing the model flag alone would also turn
// away boosted class targets, which do have an event level.
bool interval_target(const KelContext *ctx) {
  return (ctx->model_flags & MODEL_INTERVAL_TARGET) != 0 && !pseudo_class_target(ctx);
}
// Role and slot must be chosen by the same test: the role leads to the level table that gives the
// index, and the slot to the descriptor that index is used with.
int32_t user_target_role(const KelContext *ctx) { return pseudo_class_target(ctx) ? ROLE_USER_TARGET : ROLE_TARGET; }
int32_t user_target_slot(const KelContext *ctx) {
  return pseudo_class_target(ctx) ? KEL_SLOT_REAL_TARGET : KEL_SLOT_TARGET;
}

// The target descriptor of tree slot -3, when it holds one: 0 and the capsule, 1 when absent.
int target_descriptor(KelContext *ctx, int32_t slot, void **capsule) {
  *capsule = nullptr;
  if (ctx->tree == nullptr) return 1;
  int32_t present = 0;
  // The probe looks at KEL_SLOT_TARGET whichever slot is asked for. If nothing is there, the
  // answer is 1 and the requested slot is not read.
  int rc = kel185(ctx->tree, KEL_SLOT_TARGET, -1, &present);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || present == 0) return 1;
  rc = kel183(ctx->tree, slot, capsule);
  return rc < 0 ? DSUP_TRACE(rc) : rc;
}

}  // namespace

int kel711(KelContext *ctx, int32_t length, const char *text, double value) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // One value can be set only in an array that exists already; kel712 is the call that can have it
  // created.
  if (g->level_values == nullptr || g->level_value_count < 1) return DSUP_RAISE(320);
  int32_t i = -1;
  if ((rc = level_value_slot(ctx, g, length, text, &i)) != 0) return rc;
  g->level_values[i] = value;
  mark_level_values(g);
  return 0;
}

int kel712(KelContext *ctx, double value) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (g->level_values == nullptr) {
    // kel734 may succeed without making an array, hence the second test below.
    if ((rc = kel734(ctx, 0)) != 0) return DSUP_TRACE(rc);
    // Without a decision variable there is nothing to give the value to.
    if (g->level_values == nullptr) return DSUP_RAISE(320);
  }
  for (int32_t i = 0; i < g->level_value_count; ++i) g->level_values[i] = value;
  // All values are equal now, so the flag follows from the one value without the scan of
  // mark_level_values.
  if (wzmis(value)) g->flag_word3 &= ~KEL_F3_LEVEL_VALUES;
  else g->flag_word3 |= KEL_F3_LEVEL_VALUES;
  return 0;
}

int kel435(KelContext *ctx, int32_t length, const char *text, double *value) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (g->level_values == nullptr || g->level_value_count < 1) {
    // Without an array, each text reads as missing with the answer 1, and the text is not checked
    // against the levels.
    if (value != nullptr) *value = dsup_missing();
    return 1;
  }
  int32_t i = -1;
  if ((rc = level_value_slot(ctx, g, length, text, &i)) != 0) return rc;
  if (value != nullptr) *value = g->level_values[i];
  return 0;
}

// ----- event level of the target ---------------------------------------------------------------------

int kel713(KelContext *ctx, int32_t length, const char *text, int32_t *index) {
  // 153 and the 203 below are returned plainly, without being raised, so the caller decides what
  // to report.
  if (interval_target(ctx)) return 153;
  if (index != nullptr) *index = KEL_INT_SENTINEL;
  int32_t i = -1;
  int rc = level_index(ctx, user_target_role(ctx), length, text, &i, nullptr);
  if (rc < 0) return rc;
  // The levels are not known yet, so the text is kept in the block and the index stays at the
  // sentinel.
  if (rc == 1) return DSUP_TRACE(kel_init_set_event_tgen(ctx, length, text));
  if (i < 0) return 203;
  if (index != nullptr) *index = i;
  void *descriptor = nullptr;
  rc = target_descriptor(ctx, user_target_slot(ctx), &descriptor);
  if (rc < 0) return rc;
  // Here the level was found and its index has been handed out, but there is no descriptor to hold
  // it, so the text is kept in the block as well.
  if (rc == 1) return DSUP_TRACE(kel_init_set_event_tgen(ctx, length, text));
  rc = kel512(static_cast<KelClassTarget *>(descriptor), i);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int kel_init_target_level_list(KelContext *ctx, int32_t capacity, char *out) {
  // Four bytes are the least that can hold the "..." and its zero byte.
  if (capacity < 4) return DSUP_RAISE(389);
  out[0] = '\0';
  KelLevelTable *table = nullptr;
  int32_t v = -1, count = 0;
  void *t = nullptr;
  int rc = ctx->variable_set == nullptr ? 1 : kel653(ctx->variable_set, user_target_role(ctx), &v);
  if (rc == 0) rc = kel647(ctx->variable_set, v, &t);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : 1;
  table = static_cast<KelLevelTable *>(t);
  if ((rc = kel619(table, &count, nullptr, nullptr, nullptr)) != 0) return rc < 0 ? DSUP_TRACE(rc) : 1;
  size_t used = 0;
  // With capacity 12 the room is 8: "low" takes 3 and ", mid" brings it to 8; ", high" would need
  // 6 more, so the result is "low, mid...", 11 characters and the zero byte.
  const size_t room = static_cast<size_t>(capacity) - 4;  // "..." and the zero byte stay free
  for (int32_t i = 0; i < count; ++i) {
    const char *p = nullptr;
    int32_t len = 0;
    if ((rc = kel618(table, i, &p, &len)) < 0) return DSUP_TRACE(rc);
    while (len > 0 && p[len - 1] == ' ') --len;
    const size_t need = static_cast<size_t>(len) + (i > 0 ? 2 : 0);
    // A level whose text cannot be had ends the list with "..." just like a full buffer, and the
    // answer is still 0.
    if (rc != 0 || used + need > room) {
      // Copies the zero byte too, over the one left by the previous level.
      std::memcpy(out + used, "...", 4);
      return 0;
    }
    if (i > 0) out[used++] = ',', out[used++] = ' ';
    std::memcpy(out + used, p, static_cast<size_t>(len));
    used += static_cast<size_t>(len);
    out[used] = '\0';
  }
  // A table without levels answers 1 and leaves an empty string.
  return count > 0 ? 0 : 1;
}

int kel43e(KelContext *ctx, int32_t n, int32_t *length, char *text, int32_t *index) {
  if (interval_target(ctx)) return 153;
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (index != nullptr) *index = -1;
  void *descriptor = nullptr;
  rc = target_descriptor(ctx, user_target_slot(ctx), &descriptor);
  if (rc < 0) return rc;
  int32_t event = -1;
  if (rc == 0) {
    // An event held by the descriptor takes precedence over the text in the block; with no
    // descriptor, or none set in it, the kept text is used.
    rc = kel503(static_cast<KelClassTarget *>(descriptor), &event);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0) event = -1;
  }
  if (event >= 0) {
    if (index != nullptr) *index = event;
    KelLevelTable *table = nullptr;
    int32_t v = -1;
    void *t = nullptr;
    if ((rc = kel653(ctx->variable_set, user_target_role(ctx), &v)) != 0)
      return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(388);
    // An event index without a level table cannot be turned into text, so here a missing variable
    // or table is an error, unlike in level_index.
    if ((rc = kel647(ctx->variable_set, v, &t)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(388);
    table = static_cast<KelLevelTable *>(t);
    int32_t len = 0;
    // With n of 0 only the length is looked up and text is not written, so a caller can size its
    // buffer first.
    if (n != 0) {
      rc = kel611(table, event, n, text, &len);
    } else {
      const char *p = nullptr;
      rc = kel612(table, event, &p, &len);
    }
    if (rc < 0) return DSUP_TRACE(rc);
    if (length != nullptr) *length = len;
    return 0;
  }
  // The text kept in the block; without one its length is 0.
  const int32_t stored = g->event_text != nullptr ? g->event_text_length : 0;
  // At most n bytes are copied, without a zero byte, and length gives the number copied: 12 stored
  // bytes with an n of 8 give 8. With n of 0 it gives the full 12.
  if (n > 0) {
    const int32_t count = stored < n ? stored : n;
    if (count > 0 && text != nullptr) __builtin_memcpy(text, g->event_text, static_cast<size_t>(count));
    if (length != nullptr) *length = count;
  } else if (length != nullptr) {
    *length = stored;
  }
  return 0;
}

// ----- decision and prior information of the class target --------------------------------------------

int kel437(KelContext *ctx, int32_t *classes, int32_t *decisions, int32_t *flag, double **matrix) {
  // The results are cleared first, so they are defined on the early returns as well.
  if (classes != nullptr) *classes = 0;
  if (decisions != nullptr) *decisions = 0;
  if (flag != nullptr) *flag = 0;
  if (matrix != nullptr) *matrix = nullptr;
  // This tests the plain model flag, so a boosted class target, which works on an interval target,
  // also gets 316.
  if (ctx->model_flags & MODEL_INTERVAL_TARGET) return 316;
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  void *descriptor = nullptr;
  if (ctx->tree == nullptr) return DSUP_RAISE(391);
  rc = kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return DSUP_RAISE(391);
  auto *ct = static_cast<KelClassTarget *>(descriptor);
  uint32_t flags = 0;
  if ((rc = kel505(ct, classes, decisions, &flags)) != 0) return DSUP_TRACE(rc);
  // Bit 0x400 must be set and 0x2000 clear: 0x400 goes on, while 0 and 0x2400 answer 1. The class
  // and decision counts are filled in by then, but the matrix stays null.
  if ((flags & 0x2400) != 0x400) return 1;
  double *m = nullptr;
  rc = kel504(ct, &m);
  if (rc < 0) return DSUP_TRACE(rc);
  if (matrix != nullptr) *matrix = m;
  // The flag is the reverse of bit 0x100: 1 as long as that bit is off.
  if (flag != nullptr) *flag = (g->flag_word1 & 0x100) ? 0 : 1;
  return 0;
}

int kel702(KelContext *ctx, int32_t *mode, int32_t *classes, double **priors) {
  if (priors != nullptr) *priors = nullptr;
  if (ctx->model_flags & MODEL_INTERVAL_TARGET) return DSUP_RAISE(177);
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  void *descriptor = nullptr;
  rc = target_descriptor(ctx, KEL_SLOT_REAL_TARGET, &descriptor);
  if (rc < 0) return rc;
  if (rc == 0) {
    auto *ct = static_cast<KelClassTarget *>(descriptor);
    uint32_t flags = 0;
    if ((rc = kel505(ct, classes, nullptr, &flags)) != 0) return DSUP_TRACE(rc);
    if (mode != nullptr) *mode = static_cast<int32_t>(flags & 0xf);
    // Without bit 0x20 there are no priors to hand out; mode and classes are already filled in,
    // and priors stays null.
    if (!(flags & 0x20)) return 1;
    double *p = nullptr;
    rc = kel506(ct, nullptr, &p, nullptr, nullptr, nullptr, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (priors != nullptr) *priors = p;
    return 0;
  }
  // Before a descriptor exists the mode is taken from the block's flags: 1 for equal, 4 for
  // proportional, 8 for explicit and 2 for none of them, tested in that order. The class count is
  // unknown and given as -1.
  const uint32_t f3 = g->flag_word3;
  if (mode != nullptr)
    *mode = (f3 & KEL_F3_PRIORS_EQUAL) ? 1 : (f3 & KEL_F3_PRIORS_PROPORTIONAL) ? 4 : (f3 & KEL_F3_PRIORS_EXPLICIT) ? 8 : 2;
  if (classes != nullptr) *classes = -1;
  return 1;
}

// ----- subtree choice, as read back --------------------------------------------------------------------

int kel704(KelContext *ctx, int32_t *bits, int32_t *leaves, int32_t *measure, int32_t *state) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  int result = 0;
  int32_t b = static_cast<int32_t>(g->flag_word1 & 0x7000);
  // No choice bit means the subtree is chosen by assessment; the answer 1 marks it as a default,
  // and the block is not changed.
  if (b == 0) {
    b = KEL_F1_SUBTREE_ASSESS;
    result = 1;
  }
  if (bits != nullptr) *bits = b;
  // The stored leaf count may remain from an earlier choice, so it is reported only while the
  // leaf-count choice is in force.
  if (leaves != nullptr) *leaves = (g->flag_word1 & KEL_F1_SUBTREE_NLEAVES) ? g->subtree_leaf_count : 0;
  if (measure != nullptr) *measure = g->assessment_measure;
  // A measure of 10 also turns the answer to 1, even if the subtree choice was explicit.
  if (g->assessment_measure == 10) result = 1;
  int32_t s = 0;
  // State 0 means validation data was not asked for, 1 that it was asked for but no valid sequence
  // shows its use, and 2 that the sequence in the tree reports validation.
  if (g->flag_word1 & KEL_F1_SEQWITHVALID) {
    s = 1;
    KelTrov *v = nullptr;
    void *seq = nullptr;
    // Having no tree is treated like an absent overview, so the state stays 1 and no error is
    // raised.
    rc = ctx->tree != nullptr ? kel198(ctx->tree, &v) : 1;
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0 && (v->overview_flags & 0x40)) {
      rc = kel183(ctx->tree, KEL_SLOT_SEQUENCE, &seq);
      if (rc < 0) return DSUP_TRACE(rc);
      int32_t validation = 0;
      if (rc == 0) {
        rc = kel587(static_cast<KelSubtreeSequence *>(seq), nullptr, &validation, nullptr, nullptr, nullptr, nullptr,
                    nullptr);
        if (rc != 0) return DSUP_TRACE(rc);
        if (validation != 0) s = 2;
      }
    }
  }
  if (state != nullptr) *state = s;
  return result;
}
