// The PROC statement: the procedure's options into the tree context and the parameter block, in
// one fixed order, then the training options (syl410) of the same statement.
#define DSUP_MODULE "sylgrm"
#include <cstring>

#include "dsup/vekds.h"
#include "kel/frame/kelinit.h"
#include "kel/tree/keltgen.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"

namespace {

// Slots and flags of the PROC statement.
enum : int {
  S_CRITERION = 43, S_DATA = 44, S_EPSILON = 46, S_EVENT = 47, S_HUBER = 48, S_INMODEL = 50,
  S_LINEARITER = 51, S_LAMBDA = 52, S_PLRNWAY = 53, S_OUTBAGFREQ = 54, S_OUTSPLINE = 55, S_OUTTIME = 56,
  S_MODEL = 57, S_PRICEDEFAULT = 58, S_PVARS = 59, S_REUSEVAR = 60, S_VERSION = 61, S_WOEADJUST = 62,
  S_NODESAMPLE = 29,
};
enum : int {
  F_DECSEARCH = 12, F_HUBER_NONE = 13, F_INITONLY = 15, F_KEEPTRAIN = 16, F_TREEBOOST_NAME = 18,
  F_FOREST_NAME = 19, F_ONEVARTREE = 21, F_PREBIN_NO = 22, F_PREBIN_YES = 23, F_PRIORSSEARCH = 24,
  F_PVARS_ALL = 25, F_PADJ_DEPTH = 26, F_PADJ_DEVILLE = 27, F_PADJ_AFTER = 28, F_PADJ_BEFORE = 29,
  F_PADJ_NOGABRIEL = 31, F_PADJ_NONE = 32, F_REFRESHTRAIN = 33, F_SPLITATDATUM = 34, F_SPLITBETWEEN = 35,
  F_REUSE_ALWAYS = 36, F_REUSE_NEVER = 37, F_VERSION_LATEST = 38, F_NODESAMPLE_ALL = 10,
};

constexpr int kFlavourPlain = 3, kFlavourBoost = 4, kFlavourForest = 5, kFlavourOther = 7;
// Stands for an option that was not given. Being negative, it fails the > 0 and >= 0 tests that
// guard the calls of set.
constexpr double kAbsent = -32768;
constexpr double kReuseAlways = 8.98846567431158E307;

// Model kinds by the code of PROC= (1 to 11).
constexpr int32_t kKindOf[] = {-1, KEL_KIND_BAGGING, KEL_KIND_GATM, KEL_KIND_BOOST, KEL_KIND_OPTION_VARIANT,
                               KEL_KIND_GROUPING_FOREST, KEL_KIND_RULE_INDUCTION, KEL_KIND_OPTION_TREE,
                               KEL_KIND_PLR, KEL_KIND_FOREST, KEL_KIND_TREE, KEL_KIND_WOE_GROUPING};
// Criterion types by the code of CRITERION= (1 to 15; 5 is no keyword).
constexpr int32_t kCriterionOf[] = {-1, 0, 1, 2, 3, -1, 4, 5, 6, 8, 9, 7, 10, 11, 12, 13};

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Parameters are set by number through kel716. PERFORMANCE and CVLAMBDA write some of the same
// numbers (27 and 97), so a later statement can overwrite what PROC set here.
int set(KelContext *ctx, int id, double value) { return traced(kel716(ctx, id, value)); }

int set_if(KelContext *ctx, const VekStmtRecord *r, int slot, int id) {
  return syl_given(r, slot) ? set(ctx, id, syl_number(r, slot)) : 0;
}

// An option of one model kind: set, or the note that it does not fit.
int kind_option(KelContext *ctx, const VekStmtRecord *r, bool fits, int slot, int id, const char *name) {
  if (!syl_given(r, slot)) return 0;
  if (!fits) {
    syl_note_option(r, name);
    return 0;
  }
  return set(ctx, id, syl_number(r, slot));
}

int training_data(KelContext *ctx, VekStmtRecord *r) {
  // The table stays in the PROC record too: the parser resolves the variables of later statements
  // against it, and the record is kept for the whole step.
  ctx->data_table = syl_table(r, S_DATA);
  if (ctx->data_table == nullptr) return 0;
  char type[8];
  int rc = 0;
  if (DSUP_HOST_FAILED(xoinfo(ctx->data_table, VEK_INFO_TYPE, type), &rc)) return rc;
  // Eight characters, padded with blanks, because the type comes back in a fixed field with no
  // terminator. The check comes before any name is stored.
  if (wzbcup(type, "QJDB    ", 8) == 0) return 364;
  char library[8];
  unsigned char member[2 + 32];  // a 16-bit length and 32 characters
  if (DSUP_HOST_FAILED(xoinfo(ctx->data_table, VEK_INFO_LIBREF, library), &rc)) return rc;
  if (DSUP_HOST_FAILED(xoinfo(ctx->data_table, VEK_INFO_MEMBER, member), &rc)) return rc;
  std::memcpy(ctx->training_libref, library, 8);
  int16_t length = 0;
  std::memcpy(&length, member, 2);
  std::memcpy(ctx->training_member.text, member + 2, 32);
  // The length is held to 0 to 32, the size of the text just copied: 40 becomes 32 and -1 becomes
  // 0.
  ctx->training_member.length = length < 0 ? 0 : length > 32 ? 32 : length;
  return 0;
}

int outputs(KelContext *ctx, VekStmtRecord *r) {
  // Output tables are taken out of the record, unlike DATA=, which is only looked up with
  // syl_table and stays there.
  if (VekDataSet *t = syl_take_table(r, S_OUTBAGFREQ)) ctx->bag_frequency_table = t;
  if (VekDataSet *t = syl_take_table(r, S_OUTSPLINE)) {
    SylRunExtension *x = nullptr;
    int rc = syl626(ctx, &x);
    if (rc != 0) return DSUP_TRACE(rc);
    x->outspline_table = t;
  }
  if (VekDataSet *t = syl_take_table(r, S_OUTTIME)) {
    ctx->outtime_table = t;
    ctx->run_flags |= KEL_RUN_OUTTIME;
    int rc = kel078(ctx, &ctx->timing_block, t);
    if (rc != 0) return traced(rc);
  }
  return 0;
}

int p_adjustment(KelContext *ctx, const VekStmtRecord *r, int32_t kind) {
  // v carries three cases: -1 for all inputs, the number given, or -10000 when PVARS= is absent.
  // Without an adjustment flag, a value below -1 is treated as absent.
  double v = syl_flag(r, F_PVARS_ALL) ? -1 : syl_given(r, S_PVARS) ? syl_number(r, S_PVARS) : -10000;
  int32_t f = 0;
  if (syl_flag(r, F_PADJ_DEPTH)) f |= 0x08;
  if (syl_flag(r, F_PADJ_DEVILLE)) f |= 0x04;
  if (syl_flag(r, F_PADJ_AFTER)) f |= 0x20;
  if (syl_flag(r, F_PADJ_BEFORE)) f |= 0x02;
  if (syl_flag(r, F_PADJ_NOGABRIEL)) f |= 0x40;
  const bool none = syl_flag(r, F_PADJ_NONE);
  int rc = 0;
  if (kind == KEL_KIND_BOOST) {
    // Boosting takes no p-value adjustment here: the options for it give a single note and nothing
    // is set.
    if (v >= -1 || f != 0 || none) syl_note_option(r, "PADJUST");
    return 0;
  }
  if (f == 0) {
    if (v < -1) {
      if (!none) return 0;
      // NONE on its own is passed as 0x80; together with PVARS= or an adjustment flag it is a
      // contradiction and gives 274.
      rc = kel721(ctx, 0x80, -32768);
    } else {
      if (none) return 274;
      rc = kel721(ctx, -1, static_cast<int32_t>(v));
    }
  } else {
    if (none) return 274;
    const int32_t n = static_cast<int32_t>(v);
    // DEPTH and BEFORE with PVARS=5 give 0x08 | 0x02 | 0x10 = 0x1A and n = 5. Without PVARS= the
    // mask is 0x0A and n is -10000, as only a positive n adds 0x10.
    rc = kel721(ctx, f | (n > 0 ? 0x10 : 0), n);
  }
  // Code 1 is a warning: it is counted and logged, and the statement goes on. It has to be caught
  // before traced, which would hand it back as a failure.
  if (rc == 1) {
    ++ctx->warning_count;
    xpmlog(600, 129);
    return 0;
  }
  return traced(rc);
}

// The EVENT text, copied before the old one is given up, so that a failure leaves the old one.
int event_text(KelContext *ctx, const VekStmtRecord *r, KelTgen *g) {
  if (!syl_given(r, S_EVENT)) return 0;
  const VekSlot *s = vek_slot(r, S_EVENT);
  const int32_t length = s->value.length;
  if (length < 1) return DSUP_RAISE(388);
  const uint64_t bytes = kel731(static_cast<uint64_t>(length));
  auto *text = static_cast<char *>(vmalcp_handler(v_global_gcb_anchor->proc_pool, static_cast<int64_t>(bytes), 8196));
  if (text == nullptr) return DSUP_NOMEM(static_cast<int64_t>(bytes));
  // The copy gets no terminator, so the pointer and the length in g have to change together.
  std::memcpy(text, s->ptr, static_cast<size_t>(length));
  if (g->event_text != nullptr) vmfree_handler(v_global_gcb_anchor->proc_pool, g->event_text, -1, 0);
  g->event_text = text;
  g->event_text_length = length;
  (void)ctx;
  return 0;
}

}  // namespace

void syl_note_option(const VekStmtRecord *r, const char *option) {
  char name[33];
  syl_statement_name(r, name);
  xpmlog(600, 30, option, name);
}

void syl_note_statement(const VekStmtRecord *r) {
  char name[33];
  syl_statement_name(r, name);
  xpmlog(600, 29, name);
}

// The options from CRITERION= on are judged against the model kind, so the kind has to be settled
// before them. The first failure returns at once and leaves in place what the earlier steps have
// set.
int syl404(KelContext *ctx, VekStmtRecord *r, int32_t) {
  int rc;
  // A mode already set to anything other than 0 or 7 is kept. With both name flags on, the
  // boosting one wins.
  if (ctx->front_end_mode == 0 || ctx->front_end_mode == kFlavourOther)
    ctx->front_end_mode = syl_flag(r, F_TREEBOOST_NAME) ? kFlavourBoost
                          : syl_flag(r, F_FOREST_NAME)  ? kFlavourForest
                                                        : kFlavourPlain;
  if ((rc = training_data(ctx, r)) != 0) return rc;
  if ((rc = outputs(ctx, r)) != 0) return rc;
  if (VekDataSet *model = syl_table(r, S_INMODEL)) {
    if ((rc = syl584(ctx, model)) != 0) return traced(rc);
    // The table leaves its slot before the close, so that the record is not left holding a closed
    // table.
    syl_take_table(r, S_INMODEL);
    if (DSUP_HOST_FAILED(xoclose(model, 0), &rc)) return rc;
  }
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  if (syl_given(r, S_MODEL)) {
    const int code = static_cast<int>(syl_number(r, S_MODEL));
    // Codes outside 1 to 11 are ignored, which also keeps the table lookup in range; code 10 gives
    // KEL_KIND_TREE.
    if (code >= 1 && code <= 11 && (rc = kel719(ctx, kKindOf[code])) != 0) return traced(rc);
  }
  // The default applies only while no kind is set, so it overrides neither an explicit code nor a
  // kind already in g.
  if (g->model_kind == KEL_KIND_UNSET) {
    const int32_t kind = ctx->front_end_mode == kFlavourBoost    ? KEL_KIND_BOOST
                         : ctx->front_end_mode == kFlavourForest ? KEL_KIND_FOREST
                                                                 : KEL_KIND_TREE;
    if ((rc = kel719(ctx, kind)) != 0) return traced(rc);
  }
  // Read only now, after the last kel719 call, because this copy decides which of the later
  // options fit.
  const int32_t kind = g->model_kind;
  if (syl_given(r, S_CRITERION)) {
    const int code = static_cast<int>(syl_number(r, S_CRITERION));
    // Boosting gets a note instead of a criterion. For the other kinds the table maps code 9 to
    // type 8 and code 11 to type 7; the -1 at code 5 makes that code a silent skip.
    if (kind == KEL_KIND_BOOST) syl_note_option(r, "CRITERION");
    else if (code >= 1 && code <= 15 && kCriterionOf[code] >= 0 && (rc = kel710(ctx, kCriterionOf[code])) != 0)
      return traced(rc);
  }
  if (syl_flag(r, F_DECSEARCH) && (rc = kel717(ctx, 0x10000000)) != 0) return traced(rc);
  if (syl_flag(r, F_ONEVARTREE) && (rc = kel71a(ctx, 16)) != 0) return traced(rc);
  if (syl_flag(r, F_PREBIN_NO) && (rc = kel71d(ctx, 32)) != 0) return traced(rc);
  if (syl_flag(r, F_PREBIN_YES) && (rc = kel71c(ctx, 32)) != 0) return traced(rc);
  if (syl_flag(r, F_PRIORSSEARCH) && (rc = kel717(ctx, 0x20000000)) != 0) return traced(rc);
  if (syl_flag(r, F_NODESAMPLE_ALL)) {
    if ((rc = kel717(ctx, 0x40000000)) != 0) return traced(rc);
  } else if ((rc = set_if(ctx, r, S_NODESAMPLE, 27)) != 0) {
    return rc;
  }
  if ((rc = set_if(ctx, r, S_PRICEDEFAULT, 73)) != 0) return rc;
  if ((rc = p_adjustment(ctx, r, kind)) != 0) return rc;
  // Checked before either flag is passed on, so a contradictory statement sets neither.
  if (syl_flag(r, F_SPLITATDATUM) && syl_flag(r, F_SPLITBETWEEN)) return 250;
  if (syl_flag(r, F_SPLITATDATUM) && (rc = kel71c(ctx, 2)) != 0) return traced(rc);
  if (syl_flag(r, F_SPLITBETWEEN) && (rc = kel71c(ctx, 4)) != 0) return traced(rc);
  if ((rc = kind_option(ctx, r, kind == KEL_KIND_PLR, S_EPSILON, 96, "EPSILON")) != 0) return rc;
  if ((rc = kind_option(ctx, r, kind == KEL_KIND_PLR, S_LINEARITER, 98, "LINEARITERATIONS")) != 0) return rc;
  if ((rc = kind_option(ctx, r, kind == KEL_KIND_PLR, S_LAMBDA, 97, "LAMBDA")) != 0) return rc;
  if ((rc = event_text(ctx, r, g)) != 0) return rc;
  if ((rc = kind_option(ctx, r, kind == KEL_KIND_BOOST, 49, 11, "SHRINKAGE")) != 0) return rc;
  // -3 is the value for NONE. HUBER=0 and other negative numbers fail the test below and are
  // ignored without a note.
  const double huber = syl_flag(r, F_HUBER_NONE) ? -3 : syl_given(r, S_HUBER) ? syl_number(r, S_HUBER) : kAbsent;
  if (huber > 0 || huber == -3) {
    if (kind == KEL_KIND_BOOST) {
      if ((rc = set(ctx, 94, huber)) != 0) return rc;
    } else {
      syl_note_option(r, "HUBER");
    }
  }
  if (syl_flag(r, F_INITONLY)) ctx->run_flags |= SYL_RUN_LOCKED;
  SylRunExtension *x = nullptr;
  if ((rc = syl626(ctx, &x)) != 0) return DSUP_TRACE(rc);
  if (syl_flag(r, F_KEEPTRAIN)) {
    if (syl_flag(r, F_REFRESHTRAIN)) return dsup_named(DSUP_RAISE(166), "KEEPTRAIN and REFRESHTRAIN together");
    x->training_data_mode = 1;
  }
  if ((rc = kind_option(ctx, r, kind == KEL_KIND_PLR, S_PLRNWAY, 100, "PLRNWAY")) != 0) return rc;
  if (syl_flag(r, F_REFRESHTRAIN)) x->training_data_mode = 2;
  // Tried in the order ALWAYS, NEVER, number. NEVER is 0, a real setting, which is why the test
  // below is >= 0 while the one for VERSION= is > 0.
  const double reuse = syl_flag(r, F_REUSE_ALWAYS)  ? kReuseAlways
                       : syl_flag(r, F_REUSE_NEVER) ? 0
                       : syl_given(r, S_REUSEVAR)   ? syl_number(r, S_REUSEVAR)
                                                    : kAbsent;
  if (reuse >= 0 && (rc = set(ctx, 95, reuse)) != 0) return rc;
  const double version = syl_flag(r, F_VERSION_LATEST) ? 10 : syl_given(r, S_VERSION) ? syl_number(r, S_VERSION) : kAbsent;
  if (version > 0 && (rc = set(ctx, 101, version)) != 0) return rc;
  if ((rc = kind_option(ctx, r, kind == KEL_KIND_WOE_GROUPING, S_WOEADJUST, 82, "WOEADJUST")) != 0) return rc;
  // Comes last, when the model kind is settled and the parameters above are in place.
  return syl410(ctx, r);
}
