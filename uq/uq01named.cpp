// Library 01's named tree options: the splitting criterion, the p-value adjustments, the subtree
// method, the assessment measure, the one-way search switches, the interactive mode, and the end of
// the option phase.  Names are matched case-blind over their exact length.
#define DSUP_MODULE "keluq01"
#include "uq/uq.h"

#include <cstring>
#include <iterator>

#include "kel/assess/keleval.h"
#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/kel.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

// Indexed directly by criterion code, so the order is fixed: code 4 must stay "GINI". The codes in
// kCriterionSetter have to agree with these positions, otherwise a criterion that was set reads
// back under another name.
constexpr const char *kCriterionNames[10] = {"CHISQ", "ENTROPY", "ERATIO", "F", "GINI",
                                              "GRATIO", "MISCLASS", "VARIANCE", "PCHISQ", "PF"};
// Names the setter takes, with their codes ("CHAID" and "FTEST" name the p-value criteria).
struct NamedCode {
  const char *name;
  int32_t code;
};
// Two codes have two spellings here. "CHAID" and "PCHISQ" both give 8, and "FTEST" and "PF" both
// give 9, so a criterion set as "CHAID" reads back from code 8 as "PCHISQ".
constexpr NamedCode kCriterionSetter[] = {{"F", 3},       {"PF", 9},       {"GINI", 4},     {"CHISQ", 0},
                                          {"CHAID", 8},   {"FTEST", 9},    {"PCHISQ", 8},   {"ERATIO", 2},
                                          {"GRATIO", 5},  {"ENTROPY", 1},  {"VARIANCE", 7}, {"MISCLASS", 6}};

// kNoMeasure is the lower bound of the codes that GET_MODEL_ASSESSMENT refuses, not a measure that
// can be named. The setter hands on only 1, 2, 3, 5 and 6; codes 0 and 4 are still given names on
// reading.
enum : int32_t { kLift = 1, kProfit = 2, kTithe = 3, kStatistic4 = 4, kImpurity = 5, kStatistic = 6, kNoMeasure = 10 };
constexpr uint64_t kIntervalTarget = 0x1000;   // context target flags
constexpr uint64_t kSearchMatrixTarget = 0x4000;
constexpr int32_t kAssessmentDepth = 18;       // tree parameter of the assessment depth
constexpr int kLabelWidth = 40;
constexpr uint32_t kSequenceExists = 0x40;     // tree overview

// Returns the code of the first entry whose name matches, or -1 for none. The table's codes must
// therefore stay at 0 or above, since the caller takes a negative result as an unknown name.
int32_t match(const NamedCode *table, size_t n, const char *text, int32_t length) {
  for (size_t i = 0; i < n; ++i)
    if (uq_is(text, length, table[i].name)) return table[i].code;
  return -1;
}

// The fetch of a method with one text at position 3 (in or out) and nothing else.
int fetch_one(UqCall *call, UqInstance *inst, UqArgDescriptor third, KelContext **ctx, int line) {
  // Descriptor 0 stands for position 2 and descriptor 1 for position 3, which is why the results
  // below are written with position numbers one or two above the array index.
  UqArgDescriptor desc[2] = {uq_out(), third};
  int count = 0;
  int rc = uq_fetch(call, inst, 2, 2, &count, desc, DSUP_MODULE, line);
  // The context is looked up only after a successful fetch; on failure *ctx keeps the caller's
  // nullptr, so callers must test rc before using it. The line passed in is the calling method's
  // own, so a message points there and not at this helper.
  if (rc == 0) rc = uq_context(inst, ctx, DSUP_MODULE, line);
  return rc;
}

// For methods without arguments of their own: the single descriptor is the output slot at position
// 2.
int fetch_none(UqCall *call, UqInstance *inst, KelContext **ctx, int line) {
  UqArgDescriptor desc[1] = {uq_out()};
  int count = 0;
  int rc = uq_fetch(call, inst, 1, 1, &count, desc, DSUP_MODULE, line);
  if (rc == 0) rc = uq_context(inst, ctx, DSUP_MODULE, line);
  return rc;
}

int tgen(KelContext *ctx, KelTgen **g) { return DSUP_TRACE(kel550(ctx->tgen, g)); }

// Code 5 is the one that depends on the target: with an interval target it reads "STATISTIC",
// otherwise "IMPURITY". This mirrors SET_MODEL_ASSESSMENT, which stores "STATISTIC" as 5 for an
// interval target and as 6 for others. Unlisted codes give an empty name.
const char *measure_name(KelContext *ctx, int32_t code) {
  switch (code) {
    case 0: return "IMPURITY";
    case kLift: return "LIFT";
    case kProfit: return "PROFIT";
    case kTithe: return "TITHE";
    case kStatistic4: return "STATISTIC";
    case kImpurity: return (ctx->model_flags & kIntervalTarget) ? "STATISTIC" : "IMPURITY";
    case kStatistic: return "STATISTIC";
    default: return "";
  }
}

// The length is passed separately from the text, so the 3 and the 2 must follow the words if these
// are ever changed.
int yes_no(UqCall *call, bool yes) { return UQ_HOST(posretc(call, 3, yes ? "YES" : "NO", yes ? 3 : 2)); }

// Common body of the three SPLIT_ methods, which differ only in the bit handed to kel717. The bit
// must be the one that the matching DOES_SEARCH_USE_ method tests in flag_word1.
int search_switch(UqCall *call, UqInstance *inst, uint32_t bit) {
  KelContext *ctx = nullptr;
  int rc = fetch_none(call, inst, &ctx, __LINE__);
  if (rc == 0) rc = DSUP_TRACE(kel717(ctx, bit));
  return uq_end(call, rc);
}

// Answers YES when the state found equals when_set. The state counts as set if either the search
// bit or the context flag is on; a context_flag of 0 switches the second test off. With when_set
// false the answer is inverted: an exclusion bit that is on gives set = true, which differs from
// false, so the reply is NO.
int search_uses(UqCall *call, UqInstance *inst, uint32_t bit, bool when_set, uint64_t context_flag) {
  KelContext *ctx = nullptr;
  int rc = fetch_one(call, inst, uq_out_char(), &ctx, __LINE__);
  KelTgen *g = nullptr;
  if (rc == 0) rc = tgen(ctx, &g);
  if (rc == 0) {
    bool set = (g->flag_word1 & bit) != 0 || (ctx->model_flags & context_flag) != 0;
    rc = yes_no(call, set == when_set);
  }
  return uq_end(call, rc);
}

}  // namespace

int kel01_GET_CRITERION_(UqCall *call, UqInstance *inst) {
  KelContext *ctx = nullptr;
  int rc = fetch_one(call, inst, uq_out_char(), &ctx, __LINE__);
  int32_t code = 0;
  if (rc == 0) {
    // Not traced at once, because 1 is an ordinary answer here, meaning no criterion to name; it
    // is returned as a blank. Other nonzero values are traced as failures.
    rc = kel434(ctx, &code);
    if (rc == 1) {
      rc = UQ_HOST(posretc(call, 3, " ", 1));
    } else if (rc != 0) {
      rc = DSUP_TRACE(rc);
    } else {
      // Codes above 9 serve special targets and have no name here: a blank, as for no criterion.
      const char *name = code >= 0 && code <= 9 ? kCriterionNames[code] : " ";
      rc = UQ_HOST(posretc(call, 3, name, static_cast<int>(std::strlen(name))));
    }
  }
  // Reached on success and failure alike: the steps above are skipped once rc is nonzero, but the
  // call still has to be ended with that rc.
  return uq_end(call, rc);
}

int kel01_SET_CRITERION_(UqCall *call, UqInstance *inst) {
  const char *text = nullptr;
  int32_t length = 0;
  KelContext *ctx = nullptr;
  int rc = fetch_one(call, inst, uq_char(&text, &length), &ctx, __LINE__);
  // An empty name gets its own message, 343, before the lookup could report it as an unknown name
  // with 323.
  if (rc == 0 && length == 0) rc = DSUP_RAISE(343);
  int32_t code = -1;
  if (rc == 0) {
    code = match(kCriterionSetter, std::size(kCriterionSetter), text, length);
    if (code < 0) rc = DSUP_RAISE(323);
  }
  if (rc == 0) rc = DSUP_TRACE(kel710(ctx, code));
  return uq_end(call, rc);
}

int kel01_GET_PVALUE_ADJUSTMENT_(UqCall *call, UqInstance *inst) {
  StringList *list = nullptr;
  KelContext *ctx = nullptr;
  int rc = fetch_one(call, inst, uq_list(&list), &ctx, __LINE__);
  if (rc == 0 && list == nullptr) rc = UQ_NO_LIST();
  // The caller's own list is filled in place, so it is cleared first; otherwise entries from an
  // earlier call would stay beside the new ones.
  if (rc == 0) rc = UQ_CLEAR(call, list);
  int32_t bits = 0, inputs = 0;
  if (rc == 0) rc = DSUP_TRACE(kel703(ctx, &bits, &inputs));
  if (rc == 0) {
    // BEFORE wins if both KASS bits are on.
    const char *kass = (bits & KEL_F1_KASS) ? "BEFORE" : (bits & KEL_F1_KASSAFTER) ? "AFTER" : "NO";
    const char *deville = (bits & KEL_F1_DEVILLE) ? "YES" : "NO";
    const char *depth = (bits & KEL_F1_DEPTH) ? "YES" : "NO";
    const char *names[3] = {"KASS", "DEVILLE", "DEPTH"};
    const char *values[3] = {kass, deville, depth};
    for (int i = 0; i < 3 && rc == 0; ++i)
      rc = UQ_HOST(slinsc(list, -1, names[i], static_cast<int>(std::strlen(names[i])), values[i],
                          static_cast<int>(std::strlen(values[i]))));
    // NVARS is added only for a count of at least 1, so a reader of the list must allow for its
    // absence.
    if (rc == 0 && inputs >= 1) rc = UQ_HOST(slinsd(list, -1, "NVARS", 5, inputs));
  }
  return uq_end(call, rc);
}

int kel01_SET_PVALUE_ADJUSTMENT_(UqCall *call, UqInstance *inst) {
  StringList *list = nullptr;
  KelContext *ctx = nullptr;
  int rc = fetch_one(call, inst, uq_list(&list), &ctx, __LINE__);
  if (rc == 0 && list == nullptr) rc = UQ_NO_LIST();
  int count = 0;
  if (rc == 0) rc = UQ_HOST(slgetnv(list, &count));
  // These starting values mean "not given" and reach kel721 unchanged if no item replaces them. An
  // empty list passes -1 and -32768; a list with only NVARS = 5 passes -1 and 5.
  int32_t bits = -1, inputs = -32768;
  // List items are numbered from 1, hence the inclusive bound. The first bad item ends the loop
  // with rc set, and since kel721 is called only after the loop, a list with an error changes
  // nothing in the context.
  for (int i = 1; i <= count && rc == 0; ++i) {
    char type = 0;
    const char *name = nullptr;
    int namelen = 0;
    rc = UQ_HOST(slstrng(list, i, &type, &name, &namelen));
    if (rc != 0) break;
    int32_t key = 0;
    bool nvars = false;
    if (uq_is(name, namelen, "KASS")) key = 0x7FFFFFFF;
    else if (uq_is(name, namelen, "DEPTH")) key = KEL_F1_DEPTH;
    else if (uq_is(name, namelen, "NVARS")) nvars = true;
    else if (uq_is(name, namelen, "INPUTS")) key = KEL_F1_INPUTS;
    else if (uq_is(name, namelen, "DEVILLE")) key = KEL_F1_DEVILLE;
    else {
      rc = DSUP_RAISE(323);
      break;
    }
    // NVARS is the one numeric item; it is handled apart and skips the text handling below, so it
    // never touches bits.
    if (nvars) {
      if (type != UQ_ITEM_NUM) {
        rc = DSUP_RAISE(300);
        break;
      }
      double v = 0;
      rc = UQ_HOST(slgnd(list, i, nullptr, 0, &v));
      // The range test comes before the cast because converting a double outside the int32_t range
      // is undefined. A fraction is cut off, so 3.7 becomes 3; a negative or too large value
      // leaves inputs as it was, without an error.
      if (rc == 0 && v >= 0 && v < 2147483647.0) inputs = static_cast<int32_t>(v);
      continue;
    }
    if (!uq_type_char(type)) {
      rc = DSUP_RAISE(300);
      break;
    }
    const char *text = nullptr;
    int32_t length = 0;
    rc = UQ_HOST(slgnc(list, i, nullptr, 0, &text, &length));
    if (rc != 0) break;
    int32_t add = 0;
    if (uq_is(text, length, "NO")) add = 0;
    else if (uq_is(text, length, "YES")) add = key;
    else if (uq_is(text, length, "AFTER")) add = KEL_F1_KASSAFTER;
    else if (uq_is(text, length, "BEFORE")) add = KEL_F1_KASS;
    else {
      rc = DSUP_RAISE(323);
      break;
    }
    // The first text item turns the -1 into 0 before its bits are added. Without that step the OR
    // would keep all bits on. It also makes a lone "NO" count as given: DEPTH = NO passes 0, not
    // -1.
    bits = (bits < 0 ? 0 : bits) | add;
  }
  if (rc == 0) rc = DSUP_TRACE(kel721(ctx, bits, inputs));
  return uq_end(call, rc);
}

int kel01_GET_SUBTREE_(UqCall *call, UqInstance *inst) {
  UqArgDescriptor desc[3] = {uq_out(), uq_out_char(), uq_out()};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 3, 3, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  KelTgen *g = nullptr;
  if (rc == 0) rc = tgen(ctx, &g);
  if (rc == 0) {
    const double missing = dsup_missing();
    const char *name = "";
    double leaves = missing;
    // The bits are tested in a fixed order and the first one found names the method. With none on,
    // the name is empty. The leaf count is returned for LEAVES only and is a missing value
    // otherwise.
    if (g->flag_word1 & KEL_F1_SUBTREE_ASSESS) name = "ASSESSMENT";
    else if (g->flag_word1 & KEL_F1_SUBTREE_LARGEST) name = "LARGEST";
    else if (g->flag_word1 & KEL_F1_SUBTREE_NLEAVES) name = "LEAVES", leaves = g->subtree_leaf_count;
    rc = UQ_HOST(posretc(call, 3, name, static_cast<int>(std::strlen(name))));
    if (rc == 0) rc = UQ_HOST(posretd(call, 4, leaves, 0));
  }
  return uq_end(call, rc);
}

int kel01_SET_SUBTREE_(UqCall *call, UqInstance *inst) {
  const char *text = nullptr;
  int32_t length = 0;
  double leaves = 0;
  char missing = 1;
  UqArgDescriptor desc[3] = {uq_out(), uq_char(&text, &length), uq_num(&leaves, &missing)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 3, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  if (rc == 0 && length == 0) rc = DSUP_RAISE(343);
  // Both tests are needed: the number may be left out of the call, or be passed as a missing
  // value.
  const bool given = count >= 3 && missing == 0;
  int32_t bits = 0;
  if (rc == 0) {
    if (length == 6 && uq_is(text, length, "LEAVES")) {
      bits = KEL_F1_SUBTREE_NLEAVES;
      // Only LEAVES requires the number; the other two methods are accepted without it, and kel723
      // then receives 0.0.
      if (!given) rc = DSUP_RAISE(343);
    } else if (uq_is(text, length, "LARGEST")) {
      bits = KEL_F1_SUBTREE_LARGEST;
    } else if (uq_is(text, length, "ASSESSMENT")) {
      bits = KEL_F1_SUBTREE_ASSESS;
    } else {
      rc = DSUP_RAISE(323);
    }
  }
  if (rc == 0) rc = DSUP_TRACE(kel723(ctx, bits, given ? leaves : 0.0));
  return uq_end(call, rc);
}

int kel01_GET_MODEL_ASSESSMENT_(UqCall *call, UqInstance *inst) {
  UqArgDescriptor desc[4] = {uq_out(), uq_out_char(), uq_out(), uq_out_char()};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 4, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  KelTgen *g = nullptr;
  if (rc == 0) rc = tgen(ctx, &g);
  int32_t measure = 0;
  double depth = 0;
  if (rc == 0) {
    // The tree generator's settings are the starting point. If the tree's overview says a subtree
    // sequence exists, the measure and depth recorded there replace them, so the answer describes
    // the sequence that was built.
    measure = g->assessment_measure;
    depth = g->lift_depth;
    KelTrov *v = nullptr;
    int got = kel198(ctx->tree, &v);
    // Only a negative result is an error. A positive one leaves rc at 0, and the generator's
    // settings are then reported.
    if (got < 0) {
      rc = DSUP_TRACE(got);
    } else if (got == 0 && (v->overview_flags & kSequenceExists)) {
      void *seq = nullptr;
      rc = DSUP_TRACE(kel183(ctx->tree, KEL_SLOT_SEQUENCE, &seq));
      if (rc == 0)
        rc = DSUP_TRACE(kel587(static_cast<KelSubtreeSequence *>(seq), nullptr, nullptr, &measure, nullptr,
                               nullptr, &depth, nullptr));
    }
  }
  if (rc == 0 && measure >= kNoMeasure) rc = DSUP_RAISE(316);
  if (rc == 0) {
    const char *name = measure_name(ctx, measure);
    rc = UQ_HOST(posretc(call, 3, name, static_cast<int>(std::strlen(name))));
  }
  // The depth and the label are optional arguments, written only if the caller passed them. Depth
  // has a meaning for LIFT and TITHE alone; for other measures a missing value is returned.
  if (rc == 0 && count >= 3)
    rc = UQ_HOST(posretd(call, 4, measure == kLift || measure == kTithe ? depth : dsup_missing(), 0));
  if (rc == 0 && count >= 4) {
    KelName256 label{};
    rc = DSUP_TRACE(kel074(ctx, measure, depth, kLabelWidth, &label));
    if (rc == 0) rc = UQ_HOST(posretc(call, 5, label.text, label.length));
  }
  return uq_end(call, rc);
}

int kel01_SET_MODEL_ASSESSMENT_(UqCall *call, UqInstance *inst) {
  const char *text = nullptr;
  int32_t length = 0;
  double depth = -1;
  char missing = 1;
  UqArgDescriptor desc[3] = {uq_out(), uq_char(&text, &length), uq_num(&depth, &missing)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 3, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  const bool given = count >= 3 && missing == 0;
  if (!given) depth = -1;
  // The depth is a fraction strictly between 0 and 1: 0.25 passes, while 0 and 1 are refused.
  // Written as a negated range, the test also refuses a NaN.
  if (rc == 0 && given && !(depth > 0 && depth < 1)) rc = DSUP_RAISE(323);
  if (rc == 0 && length == 0) rc = DSUP_RAISE(343);
  int32_t code = -1;
  if (rc == 0) {
    if (uq_is(text, length, "LIFT")) code = kLift;
    else if (uq_is(text, length, "TITHE")) code = kTithe;
    else if (uq_is(text, length, "PROFIT")) code = kProfit;
    else if (uq_is(text, length, "IMPURITY")) code = kImpurity;
    else if (uq_is(text, length, "STATISTIC")) code = (ctx->model_flags & kIntervalTarget) ? kImpurity : kStatistic;
    else rc = DSUP_RAISE(323);
  }
  // A depth given with PROFIT, IMPURITY or STATISTIC is refused here, before anything is stored,
  // and not silently dropped.
  if (rc == 0 && given && code != kLift && code != kTithe) rc = DSUP_RAISE(323);
  if (rc == 0) rc = DSUP_TRACE(kel707(ctx, code));
  // Without a depth this step is skipped, so the tree parameter is not written and the -1
  // placeholder never leaves this method.
  if (rc == 0 && given) rc = DSUP_TRACE(kel716(ctx, kAssessmentDepth, depth));
  return uq_end(call, rc);
}

int kel01_DOES_SEARCH_USE_MATRIX_(UqCall *call, UqInstance *inst) {
  return search_uses(call, inst, KEL_F1_COSTSPLIT, true, kSearchMatrixTarget);
}
// The bit records exclusion while the question asks about use, hence when_set is false: bit on
// gives NO, bit off gives YES.
int kel01_DOES_SEARCH_USE_MISSING_(UqCall *call, UqInstance *inst) {
  return search_uses(call, inst, KEL_F1_EXCLUDEMISS, false, 0);
}
int kel01_DOES_SEARCH_USE_PRIORS_(UqCall *call, UqInstance *inst) {
  return search_uses(call, inst, KEL_F1_PRIORSPLIT, true, 0);
}
int kel01_SPLIT_WITH_PRIORS_(UqCall *call, UqInstance *inst) { return search_switch(call, inst, KEL_F1_PRIORSPLIT); }
int kel01_SPLIT_WITH_MATRIX_(UqCall *call, UqInstance *inst) { return search_switch(call, inst, KEL_F1_COSTSPLIT); }
int kel01_SPLIT_WITHOUT_MISSING_(UqCall *call, UqInstance *inst) {
  return search_switch(call, inst, KEL_F1_EXCLUDEMISS);
}

int kel01_INTERACTIVE_(UqCall *call, UqInstance *inst) {
  KelContext *ctx = nullptr;
  int rc = fetch_none(call, inst, &ctx, __LINE__);
  // Added with OR so that bits already in run_flags, such as the one INIT sets, are kept.
  if (rc == 0) ctx->run_flags |= KEL_RUN_EDIT_HISTORY;
  return uq_end(call, rc);
}

// Ends the option phase; a failure shows at position 2 only.
int kel01_END_OF_INITIALIZATION_(UqCall *call, UqInstance *inst) {
  KelContext *ctx = nullptr;
  // No arguments are fetched here; the context is looked up directly, and kel433 runs only if that
  // succeeds.
  int rc = UQ_CONTEXT(inst, &ctx);
  if (rc == 0) rc = DSUP_TRACE(kel433(ctx));
  return uq_end_quiet(call, rc);
}
