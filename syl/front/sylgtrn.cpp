// The training options (accepted by PROC, TRAIN, SEARCH and TRAINOPTS) and the statements that
// start training with them: TRAIN, SEARCH, BRANCH and FITGROUP.
#define DSUP_MODULE "sylgrm"
#include <cstring>
#include <initializer_list>

#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"

namespace {

// The S_ numbers are the slots that syl_given, syl_number and vek_slot read from the statement
// record, so they must keep matching the numbering of the parsed options. The gaps are slots that
// syl410 does not read.
enum : int {
  S_ALPHA = 2, S_MAXTREES = 3, S_NTREESATONCE = 4, S_NINPUTS = 6, S_INTERVALDECIMALS = 8, S_INTERVALBINS = 9,
  S_EXHAUSTIVE = 10, S_ITERATIONS = 11, S_TRAINN = 12, S_TRAINPROPORTION = 13, S_GROUPINTERVAL = 14,
  S_GROUPORDINAL = 15, S_LEAFFRACTION = 16, S_LEAVES = 17, S_LEAFSIZE = 20, S_CATBINS = 21, S_MAXBRANCH = 22,
  S_MAXDEPTH = 23, S_MAXNEWDEPTH = 24, S_MINCATSIZE = 25, S_MINWORTH = 26, S_MISSING = 27, S_NODES = 28,
  S_MAXRULES = 30, S_MAXSURRS = 31, S_MAXAGREEMENT = 32, S_MAXRULESBYDEPTH = 34, S_MINWORTHRATIO = 35,
  S_PRICERANGE = 36, S_PRICEPOLICY = 37, S_SEED = 38, S_SPLITSIZE = 39, S_MEDIANSEARCH = 40,
};
// Flags are numbered apart from slots: 2 is WITHOUTREPLACEMENT when passed to syl_flag but ALPHA
// when passed to syl_given. Keep the S_ and F_ names with their own readers.
enum : int {
  F_WITHOUTREP = 2, F_NINPUTS_ALL = 3, F_WITHREP = 4, F_DECIMALS_MAX = 5, F_NORULELIMIT = 6, F_MAXRULES_ALL = 7,
  F_REGRESSION = 8, F_NOREGRESSION = 9, F_USEVARONCE = 11,
};
// BRANCH has its own numbering, in which slot 2 is the node list and not ALPHA. That is why syl401
// reads its record directly and does not pass it to syl410.
enum : int { S_BRANCH_NODES = 2, F_BRANCH_ONE = 1 };

// The limit is exclusive: node_list accepts 32766 and raises 292 for 32767. BRANCH does not use it
// and tests against the int32 range instead.
constexpr int32_t kMaxNodeId = 32767;
// Missing-value policies by the code of MISSING= (1 to 8) and grouping methods by their codes.
constexpr int32_t kPolicyOf[] = {0, 2, 1, 3, 4, 6, 7, 8, 9};
// Turns the one-based option code into the zero-based method that kel71g takes, so code 1 gives 0
// and code 4 gives 3.
int32_t group_method(int code) { return code == 1 ? 0 : code - 1; }

// Only nonzero codes up to 3, negative ones included, go through DSUP_TRACE. Higher ones such as
// 144, 252 or 253 pass through unchanged, so the caller still sees the exact number.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

bool in(int32_t kind, std::initializer_list<int32_t> kinds) {
  for (int32_t k : kinds)
    if (k == kind) return true;
  return false;
}

// ALPHA and MINWORTH use this test in opposite directions: ALPHA warns when it is false, MINWORTH
// when it is true.
int p_value_criterion(const KelTgen *g) { return g->criterion == 8 || g->criterion == 9 || g->criterion == 15; }

// Both methods return 0 for an option that is absent and for one that is only noted as not
// fitting, so syl410 can stop on any nonzero result without mistaking a note for a failure.
struct Options {
  KelContext *ctx;
  VekStmtRecord *r;
  int32_t kind;
  // An option of the listed model kinds set as parameter id; otherwise the note that it does not fit.
  int param(int slot, int id, bool fits, const char *name) {
    // An option that was not given must not reach kel716, so that the parameter keeps the value it
    // already has.
    if (!syl_given(r, slot)) return 0;
    if (!fits) {
      syl_note_option(r, name);
      return 0;
    }
    return traced(kel716(ctx, id, syl_number(r, slot)));
  }
  // The setter is passed in because flag options differ in the call that takes their value. It
  // runs only when the flag is present and the model kind fits.
  int bit(int flag, uint32_t value, bool fits, const char *name, int (*setter)(KelContext *, uint32_t)) {
    if (!syl_flag(r, flag)) return 0;
    if (!fits) {
      syl_note_option(r, name);
      return 0;
    }
    return traced(setter(ctx, value));
  }
};

// The list of nodes of the next training step (NODES= or LEAVES=).
int node_list(KelContext *ctx, VekStmtRecord *r, SylRunExtension *x, int code, bool *ended) {
  // The result lives in the run extension: x owns the array and its count, and each new list
  // replaces the one before. Without either option the earlier list stays as it is.
  const bool nodes = syl_given(r, S_NODES), leaves = syl_given(r, S_LEAVES);
  *ended = false;
  if (!nodes && !leaves) return 0;
  if (nodes && leaves) return 253;
  if (leaves && code == SYL_STMT_PROC) return dsup_named(DSUP_RAISE(166), "LEAVES= on the PROC statement");
  const VekSlot *s = vek_slot(r, nodes ? S_NODES : S_LEAVES);
  VekPool *pool = v_global_gcb_anchor->proc_pool;
  // The old block is released and the pointer cleared before any check on the new list, so an
  // early error return cannot leave x pointing at freed memory.
  if (x->node_list != nullptr) vmfree_handler(pool, x->node_list, -1, 0);
  x->node_list = nullptr;
  x->node_list_count = s->value.count;
  if (s->value.count < 1) return DSUP_RAISE(388);
  const uint64_t bytes = kel731(4 * static_cast<uint64_t>(s->value.count));
  auto *ids = static_cast<int32_t *>(vmalcp_handler(pool, static_cast<int64_t>(bytes), 8196));
  if (ids == nullptr) return DSUP_NOMEM(static_cast<int64_t>(bytes));
  // Ownership passes to x before the values are checked, so the error returns below do not lose
  // the block.
  x->node_list = ids;
  const auto *v = static_cast<const double *>(s->ptr);
  for (int32_t k = 0; k < s->value.count; ++k) {
    // The negated comparison also rejects NaN, which a plain "greater or equal" test would let
    // through. Fractions are cut by the cast, so 12.9 becomes 12.
    if (!(v[k] < kMaxNodeId)) return DSUP_RAISE(292);
    ids[k] = static_cast<int32_t>(v[k]);
  }
  // On PROC the ids are stored as given, with no call to kel398. Setting ended makes syl410 return
  // at once.
  if (code == SYL_STMT_PROC) {
    *ended = true;
    return 0;
  }
  int rc;
  // Leaf numbers are replaced in place by node ids, because kel398 and the later training step
  // work on one list whichever option supplied it.
  if (leaves)
    for (int32_t k = 0; k < x->node_list_count; ++k)
      if ((rc = KEL_TROV_GET_NODE_GIVEN_LEAF(ctx, ids[k], &ids[k], nullptr)) != 0) return traced(rc);
  int32_t kept = 0;
  // kel398 reports how many entries remain, and that number becomes the stored count. If 5 nodes
  // were listed and 2 are kept, the count drops from 5 to 2.
  if ((rc = kel398(ctx, x->node_list_count, ids, &kept)) != 0) return traced(rc);
  x->node_list_count = kept;
  if (kept > 0) return 0;
  // With nothing kept, the block is freed and the pointer cleared while the count is already 0.
  // kel399 is called here because the nonzero 144 makes syl410 return before its own call; the
  // same 144 keeps syl409 and syl406 from starting their step.
  vmfree_handler(pool, ids, -1, 0);
  x->node_list = nullptr;
  if ((rc = kel399(ctx)) != 0) return traced(rc);
  ++ctx->warning_count;
  xpmlog(600, 144);
  return 144;
}

}  // namespace

// Applies the options one at a time in a fixed order and returns at the first failure, so settings
// made before that point stay in effect. Options that do not fit the model kind are noted and
// skipped. The code of the statement decides a few cases, such as MAXNEWDEPTH, MISSING and the
// node list.
int syl410(KelContext *ctx, VekStmtRecord *r) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  SylRunExtension *x = nullptr;
  if ((rc = syl626(ctx, &x)) != 0) return DSUP_TRACE(rc);
  const int code = syl_code(r);
  const int32_t k = g->model_kind;
  Options o{ctx, r, k};
  // These are the recurring groups of model kinds. An option whose own group differs spells out
  // its list at the call, so a new kind has to be considered in both places.
  const bool ensemble = in(k, {0, 8}), trees = in(k, {3, 4, 5, 7}), opt = in(k, {3, 9});
  if (syl_given(r, S_ALPHA)) {
    if ((rc = o.param(S_ALPHA, 74, true, "ALPHA")) != 0) return rc;
    // The parameter has been set by now for every kind; only the message differs. Boosting gets
    // the note, and other kinds get warning 146 when their criterion is not one of the p-value
    // ones.
    if (k == KEL_KIND_BOOST) {
      syl_note_option(r, "ALPHA");
    } else if (!p_value_criterion(g)) {
      ++ctx->warning_count;
      xpmlog(600, 146);
    }
  }
  if ((rc = o.param(S_MAXTREES, 23, ensemble, "MAXTREES")) != 0) return rc;
  if ((rc = o.bit(F_WITHOUTREP, 2, ensemble, "WITHOUTREPLACEMENT", kel71a)) != 0) return rc;
  if ((rc = o.param(S_NTREESATONCE, 77, in(k, {0, 5, 7, 8}), "NTREESATONCE")) != 0) return rc;
  // If both the flag and the number are present the flag wins, and -3 is sent in place of a count.
  // INTERVALDECIMALS and MAXRULES follow the same pattern.
  if (syl_flag(r, F_NINPUTS_ALL) || syl_given(r, S_NINPUTS)) {
    if (!in(k, {0, 1, 3, 8, 10})) syl_note_option(r, "NINPUTS");
    else if ((rc = traced(kel716(ctx, 92, syl_flag(r, F_NINPUTS_ALL) ? -3 : syl_number(r, S_NINPUTS)))) != 0)
      return rc;
  }
  if ((rc = o.bit(F_WITHREP, 1, ensemble, "WITHREPLACEMENT", kel71a)) != 0) return rc;
  if (syl_flag(r, F_DECIMALS_MAX) || syl_given(r, S_INTERVALDECIMALS))
    if ((rc = traced(kel716(ctx, 81, syl_flag(r, F_DECIMALS_MAX) ? -3 : syl_number(r, S_INTERVALDECIMALS)))) != 0)
      return rc;
  if ((rc = o.param(S_INTERVALBINS, 7, true, "INTERVALBINS")) != 0) return rc;
  if ((rc = o.param(S_EXHAUSTIVE, 9, true, "EXHAUSTIVE")) != 0) return rc;
  if ((rc = o.param(S_ITERATIONS, 91, in(k, {1, 10}), "ITERATIONS")) != 0) return rc;
  // Both options write parameter 76, so the second would silently overwrite the first. The test
  // comes before the model-kind checks and therefore applies to every kind.
  if (syl_given(r, S_TRAINN) && syl_given(r, S_TRAINPROPORTION)) return 252;
  if ((rc = o.param(S_TRAINN, 76, in(k, {0, 1, 3, 8}), "TRAINN")) != 0) return rc;
  if ((rc = o.param(S_TRAINPROPORTION, 76, in(k, {0, 1, 3, 8}), "TRAINPROPORTION")) != 0) return rc;
  // One loop serves both options, with 2 selecting interval and 1 ordinal grouping in kel71g.
  // GROUPORDINAL with code 3 thus calls kel71g with 1 and method 2.
  for (int slot : {S_GROUPINTERVAL, S_GROUPORDINAL}) {
    if (!syl_given(r, slot)) continue;
    if (!in(k, {5, 7})) syl_note_option(r, slot == S_GROUPINTERVAL ? "GROUPINTERVAL" : "GROUPORDINAL");
    else if ((rc = traced(kel71g(ctx, slot == S_GROUPINTERVAL ? 2 : 1,
                                 group_method(static_cast<int>(syl_number(r, slot)))))) != 0)
      return rc;
  }
  // The two flags set and clear the same bit, 0x200000, so the conflict is rejected before either
  // call changes it.
  if (syl_flag(r, F_REGRESSION) && syl_flag(r, F_NOREGRESSION))
    return dsup_named(DSUP_RAISE(166), "REGRESSION and NOREGRESSION together");
  if (syl_flag(r, F_REGRESSION) && (rc = traced(kel717(ctx, 0x200000))) != 0) return rc;
  if (syl_flag(r, F_NOREGRESSION) && (rc = traced(kel718(ctx, 0x200000))) != 0) return rc;
  if ((rc = o.param(S_LEAFFRACTION, 79, true, "LEAFFRACTION")) != 0) return rc;
  if ((rc = o.param(S_LEAFSIZE, 16, true, "LEAFSIZE")) != 0) return rc;
  if ((rc = o.param(S_CATBINS, 19, true, "CATEGORICALBINS")) != 0) return rc;
  if ((rc = o.param(S_MAXBRANCH, 20, true, "MAXBRANCHES")) != 0) return rc;
  if ((rc = o.param(S_MAXDEPTH, 21, !in(k, {5, 7}), "MAXDEPTH")) != 0) return rc;
  // Only TRAIN passes this limit on. On the other statements the value is dropped with warning 148
  // and processing continues.
  if (syl_given(r, S_MAXNEWDEPTH)) {
    if (code == SYL_STMT_TRAIN) {
      if ((rc = traced(kel716(ctx, 72, syl_number(r, S_MAXNEWDEPTH)))) != 0) return rc;
    } else {
      ++ctx->warning_count;
      xpmlog(600, 148);
    }
  }
  // This value is kept in the run extension and not among the parameters set through kel716. A
  // fraction is cut off.
  if (syl_given(r, S_MEDIANSEARCH)) x->median_search_count = static_cast<int32_t>(syl_number(r, S_MEDIANSEARCH));
  if ((rc = o.param(S_MINCATSIZE, 24, true, "MINCATSIZE")) != 0) return rc;
  if (syl_given(r, S_MINWORTH)) {
    if ((rc = o.param(S_MINWORTH, 75, true, "MINWORTH")) != 0) return rc;
    if (k != KEL_KIND_BOOST && p_value_criterion(g)) {
      ++ctx->warning_count;
      xpmlog(600, 147);
    }
  }
  if (syl_given(r, S_MISSING)) {
    const int m = static_cast<int>(syl_number(r, S_MISSING));
    // Code 8 is refused on TRAIN before the table is consulted. Elsewhere codes 1 to 8 are mapped,
    // for example 1 to 2 and 5 to 6, and a code outside that range leaves the policy unchanged.
    if (m == 8 && code == SYL_STMT_TRAIN) return 233;
    if (m >= 1 && m <= 8 && (rc = traced(kel715(ctx, kPolicyOf[m]))) != 0) return rc;
  }
  if (syl_flag(r, F_NORULELIMIT) && (rc = traced(kel71a(ctx, 32))) != 0) return rc;
  if (syl_flag(r, F_MAXRULES_ALL) || syl_given(r, S_MAXRULES))
    if ((rc = traced(kel716(ctx, 30, syl_flag(r, F_MAXRULES_ALL) ? -3 : syl_number(r, S_MAXRULES)))) != 0) return rc;
  if ((rc = o.param(S_MAXSURRS, 31, true, "MAXSURROGATES")) != 0) return rc;
  if ((rc = o.param(S_MAXAGREEMENT, 32, opt, "MAXAGREEMENT")) != 0) return rc;
  if (syl_given(r, S_MAXRULESBYDEPTH)) {
    const VekSlot *s = vek_slot(r, S_MAXRULESBYDEPTH);
    if (!opt) syl_note_option(r, "MAXRULESBYDEPTH");
    else if ((rc = traced(KelInitSetNumericVector(ctx, 401, s->value.count, static_cast<const double *>(s->ptr)))) != 0)
      return rc;
  }
  if ((rc = o.param(S_MINWORTHRATIO, 34, opt, "MINWORTHRATIO")) != 0) return rc;
  if ((rc = o.param(S_PRICERANGE, 36, true, "PRICERANGE")) != 0) return rc;
  if ((rc = o.param(S_SEED, 93, in(k, {0, 1, 8}), "SEED")) != 0) return rc;
  if ((rc = o.param(S_SPLITSIZE, 61, true, "SPLITSIZE")) != 0) return rc;
  if (syl_flag(r, F_USEVARONCE) && (rc = traced(kel717(ctx, 0x1000000))) != 0) return rc;
  if (syl_given(r, S_PRICEPOLICY)) {
    const int p = static_cast<int>(syl_number(r, S_PRICEPOLICY));
    // Any code other than 2 or 3 ends up as 3, the ignore policy, which also suppresses the
    // warning below.
    const int32_t policy = p == 3 ? 1 : p == 2 ? 2 : 3;  // CHEAPEST 1, HANDICAP 2, IGNORE 3
    if ((rc = traced(kel720(ctx, policy))) != 0) return rc;
    if (policy != 3 && code != SYL_STMT_PROC && ctx->variable_set != nullptr &&
        kel666(ctx->variable_set, nullptr, nullptr, nullptr, nullptr) == 1) {
      ++ctx->warning_count;
      xpmlog(600, 159);
    }
  }
  // The node list comes last, so the other options are already in force when it is handled. An
  // error, the PROC case or an empty result returns from here without reaching the final kel399.
  if (syl_given(r, S_NODES) || syl_given(r, S_LEAVES)) {
    if (!trees) {
      syl_note_option(r, "NODES, LEAVES");
    } else {
      bool ended = false;
      if ((rc = node_list(ctx, r, x, code, &ended)) != 0 || ended) return rc;
    }
  }
  // Statements other than PROC finish with kel399 once all their options are set; PROC only stores
  // its settings.
  if (code == SYL_STMT_PROC) return 0;
  return traced(kel399(ctx));
}

// For tree kinds the options must be applied before syl582 runs, and any nonzero result from them
// stops the step. The PLR kind goes straight to its wrapper without reading the options here, and
// other kinds get a note and succeed.
int syl409(KelContext *ctx, VekStmtRecord *r) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (in(g->model_kind, {3, 4, 5, 7})) {
    if ((rc = syl410(ctx, r)) != 0) return traced(rc);
    return traced(syl582(ctx));
  }
  if (g->model_kind == KEL_KIND_PLR) return traced(SylPlrWrap(ctx, 1, nullptr));
  syl_note_statement(r);
  return 0;
}

int syl406(KelContext *ctx, VekStmtRecord *r) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!in(g->model_kind, {3, 4, 5, 7})) {
    syl_note_statement(r);
    return 0;
  }
  if ((rc = syl410(ctx, r)) != 0) return traced(rc);
  rc = syl191(ctx, 8, -1);
  // A result of 1 from syl191 counts as success here, whereas syl401 turns the same result into
  // 124.
  return rc == 1 ? 0 : traced(rc);
}

int syl401(KelContext *ctx, VekStmtRecord *r) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!in(g->model_kind, {3, 4, 5, 7})) {
    syl_note_statement(r);
    return 0;
  }
  SylRunExtension *x = nullptr;
  if ((rc = syl626(ctx, &x)) != 0) return DSUP_TRACE(rc);
  // An option with no values is treated like an absent one, so a node list left by an earlier
  // statement stays in place.
  if (syl_given(r, S_BRANCH_NODES) && vek_slot(r, S_BRANCH_NODES)->value.count > 0) {
    const VekSlot *s = vek_slot(r, S_BRANCH_NODES);
    const auto *v = static_cast<const double *>(s->ptr);
    // The whole list is checked before anything is allocated or replaced. Zero, negative numbers
    // and NaN fail the negated test and raise 292.
    for (int32_t k = 0; k < s->value.count; ++k)
      if (!(v[k] > 0 && v[k] < 2147483647.0)) return DSUP_RAISE(292);
    const uint64_t bytes = kel731(4 * static_cast<uint64_t>(s->value.count));
    VekPool *pool = v_global_gcb_anchor->proc_pool;
    auto *ids = static_cast<int32_t *>(vmalcp_handler(pool, static_cast<int64_t>(bytes), 8196));
    if (ids == nullptr) return DSUP_NOMEM(static_cast<int64_t>(bytes));
    for (int32_t k = 0; k < s->value.count; ++k) ids[k] = static_cast<int32_t>(v[k]);
    // The old list is freed only once the new one is filled, so a failed check or allocation
    // leaves the previous list usable.
    if (x->node_list != nullptr) vmfree_handler(pool, x->node_list, -1, 0);
    x->node_list = ids;
    x->node_list_count = s->value.count;
  }
  rc = syl191(ctx, syl_flag(r, F_BRANCH_ONE) ? 7 : 6, -1);
  return rc == 1 ? 124 : traced(rc);
}

int syl403() { return 0; }
