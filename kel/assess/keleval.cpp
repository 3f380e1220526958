// The subtree-sequence evaluation: building the sequence of the current plant or of every plant,
// the measure it is evaluated by (kel_eval_sequence, the work of kel075), the entry for the
// parameter block's own proportion measure, the label of a measure, and the freeing of the
// capsules of the special slots that the evaluation fills.
#define DSUP_MODULE "keleval"
#include "kel/assess/keleval.h"

#include <cmath>
#include <cstring>

#include "kel/assess/kelseq.h"

#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

// Frees what the slot holds for the current plant, and gives up the slot itself through kel181
// unless a later plant is current. An empty slot is a success. The result of kel181 is passed on,
// and the callers here accept 1 as well as 0.
int kel_eval_subcap_free(KelTree *t, int32_t slot) {
  void *cap = nullptr;
  int rc = kel196(t, slot, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return 0;  // nothing held for the current plant
  // A sequence refers to a second block, its builder. It is fetched and released first, because it
  // can no longer be reached once the sequence is freed.
  if (slot == KEL_SLOT_SEQUENCE) {
    KelSubtreeSequenceBuilder *builder = nullptr;
    rc = kel588(static_cast<KelSubtreeSequence *>(cap), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                &builder);
    if (rc != 0) return DSUP_TRACE(rc);
    if (builder != nullptr) {
      rc = kel884(builder);
      if (rc != 0) return DSUP_TRACE(rc);
      dsup_free(builder);
    }
  }
  // The slot is set to null before the block is freed, so the tree never holds a pointer to freed
  // memory.
  rc = kel190(t, slot, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  dsup_free(cap);
  void *block = nullptr;
  rc = kel183(t, KEL_SLOT_TGEN, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  KelTgen *g = nullptr;
  rc = kel550(static_cast<KelTgen *>(block), &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // With current_plant at 2, for example, only that plant's capsule goes and the slot stays; the
  // slot is given up when current_plant is 0.
  if (g->current_plant > 0) return 0;
  return KEL_PASS(kel181(t, slot));
}

// Drops the current plant's sequence and then clears the derived bits of the overview flags,
// leaving the other bits as they were. A result of 1 from the freeing is not an error.
int kel072(KelContext *ctx) {
  int rc = kel_eval_subcap_free(ctx->tree, KEL_SLOT_SEQUENCE);
  if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  KelTrov *v = nullptr;
  rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  v->overview_flags &= ~KEL_TROV_DERIVED_MASK;
  return 0;
}

int kel082(KelTree *t) {
  int rc = kel_eval_subcap_free(t, KEL_SLOT_IMPORTANCE);
  if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  return 0;
}

// ----- building the sequence ------------------------------------------------------------------------

namespace {

constexpr uint64_t INTERVAL_TARGET = 0x1000;    // KelContext::model_flags
constexpr uint64_t PROFIT_LABEL_BIT = 0x4000;   // KelContext::model_flags
constexpr uint32_t F1_PROFIT_LABEL = 0x200;     // flag word 1
constexpr uint32_t F3_LOSSES = 0x200000;        // flag word 3: decisions are losses
constexpr uint32_t F5_NO_TOP_PROPORTION = 0x8;  // flag word 5
// The smallest proportion that kel070 accepts; a smaller one raises 320.
constexpr double MIN_PROPORTION = 4.547473508864641e-13;  // 2^-41

// For any other kind, kel076 and kel_eval_sequence do nothing and return 1.
bool handled_kind(int32_t kind) {
  return kind == KEL_KIND_BAGGING || kind == KEL_KIND_OPTION_TREE || kind == KEL_KIND_TREE ||
         kind == KEL_KIND_FOREST;
}
bool forest_kind(int32_t kind) { return kind == KEL_KIND_BAGGING || kind == KEL_KIND_FOREST; }

// A slot with nothing in it is no error: the result is 0 with *seq null, so callers that need a
// sequence must test the pointer. Errors are already traced here, which is why callers return rc
// as it is.
int stored_sequence(KelTree *t, KelSubtreeSequence **seq) {
  void *cap = nullptr;
  int rc = kel183(t, KEL_SLOT_SEQUENCE, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  *seq = rc == 0 ? static_cast<KelSubtreeSequence *>(cap) : nullptr;
  return 0;
}

// The keep tests of a stored sequence: false when it must be rebuilt.
bool keep_sequence(const KelTgen *g, int32_t validation, int32_t option_a, int32_t option_b) {
  if (option_b != ((g->flag_word1 & KEL_F1_SEQ_PRIORS) ? 1 : 0)) return false;
  // The training and validation flags matter only for a sequence whose validation value is 1; any
  // other is kept once the priors setting agrees.
  if (validation != 1) return true;
  const bool with_train = (g->flag_word1 & KEL_F1_SEQWITHTRAIN) != 0;
  const bool with_valid = (g->flag_word1 & KEL_F1_SEQWITHVALID) != 0;
  // With SEQWITHTRAIN set, a stored option_a of 1 forces a rebuild, and so does SEQWITHVALID
  // beside it. With SEQWITHVALID alone, an option_a of 0 does. With neither flag the sequence is
  // kept.
  if (with_train && (option_a != 0 || with_valid)) return false;
  if (!with_train && with_valid && option_a == 0) return false;
  return true;
}

// Validation values of the current plant's sequence when its nodes carry validation statistics.
int validation_values(KelContext *ctx) {
  KelTrov *v = nullptr;
  int rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!(v->overview_flags & KEL_TROV_VALID_COUNTS)) return 0;
  return KEL_PASS(kel889(ctx->tree));
}

// Builds the sequence of every plant in turn, stopping at the first failure. kel55c and kel55d
// enclose the loop: once kel55c has succeeded, kel55d must run whatever happens, so the loop
// breaks instead of returning.
int each_plant(KelContext *ctx, KelTgen *g, bool validation) {
  int rc = kel55c(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t p = 0; p < g->plant_count && rc == 0; ++p) {
    // kel076 works on the current plant, so kel559 has to come first in each pass.
    if ((rc = kel559(ctx, p)) != 0) break;
    if ((rc = kel076(ctx)) != 0) break;
    if (validation) rc = validation_values(ctx);
  }
  int popped = kel55d(ctx);
  // A failure in the loop takes precedence over the result of kel55d.
  if (rc != 0) return DSUP_TRACE(rc);
  return KEL_PASS(popped);
}

}  // namespace

// Replaces the current plant's sequence. The builder is filled first because its count n gives the
// size of the sequence block; then the two are joined and stored in the slot, and the done flag is
// set last. Returns 1 without touching anything when the model kind has no sequence.
int kel076(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!handled_kind(g->model_kind)) return 1;
  KelTree *t = ctx->tree;
  rc = kel_eval_subcap_free(t, KEL_SLOT_SEQUENCE);
  if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  int64_t bytes = 0;
  kel880(ctx, &bytes);
  auto *builder = static_cast<KelSubtreeSequenceBuilder *>(dsup_alloc(bytes));
  if (builder == nullptr) return DSUP_NOMEM(bytes);
  KelSubtreeSequence *seq = nullptr;
  int32_t n = 0;
  // Nothing is kept in the tree until both blocks exist and the sequence is complete.
  auto fail = [&](int code) {
    // seq is captured by reference, so this works both before and after its allocation. It may be
    // used only until kel190 has stored seq; later it would free blocks that the slot still points
    // to.
    if (seq != nullptr) dsup_free(seq);
    kel884(builder);
    dsup_free(builder);
    return code;
  };
  rc = kel886(builder, bytes);
  if (rc == 0) rc = kel881(builder, ctx, nullptr, &n);
  if (rc != 0) return fail(DSUP_TRACE(rc));
  if ((rc = kel581(n, &bytes)) != 0) return fail(DSUP_TRACE(rc));
  seq = static_cast<KelSubtreeSequence *>(dsup_alloc(bytes));
  if (seq == nullptr) return fail(DSUP_NOMEM(bytes));
  if ((rc = kel589(seq, bytes, nullptr)) != 0) return fail(DSUP_TRACE(rc));
  rc = kel189(t, KEL_SLOT_SEQUENCE);
  // On -374 kel750 is called and the slot is asked for once more. kel750 is given ctx and can
  // change its tree, so ctx->tree is read again for the second try and t is refreshed below.
  if (rc == -374) {
    if ((rc = kel750(ctx, 0, 50)) != 0) return fail(DSUP_TRACE(rc));
    rc = kel189(ctx->tree, KEL_SLOT_SEQUENCE);
  }
  t = ctx->tree;
  if (rc != 0 && rc != 1) return fail(DSUP_TRACE(rc));
  // Ties the builder to the sequence before the slot takes it, so that kel_eval_subcap_free can
  // later find and free both from the one pointer.
  kel592(seq, builder);
  if ((rc = kel190(t, KEL_SLOT_SEQUENCE, seq)) != 0) return fail(DSUP_TRACE(rc));
  // From here the slot owns both blocks.
  if ((rc = kel888(t)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel591(seq)) != 0) return DSUP_TRACE(rc);
  KelTrov *v = nullptr;
  if ((rc = kel198(t, &v)) != 0) return DSUP_TRACE(rc);
  // Set only when every step above has succeeded: the functions below look for a stored sequence
  // only when this flag is on.
  v->overview_flags |= KEL_TROV_SEQUENCE_DONE;
  if (g->model_kind == KEL_KIND_OPTION_TREE || g->model_kind == KEL_KIND_TREE) return KEL_PASS(kel554(ctx));
  return 0;
}

int kel_eval_seq_forest(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  return each_plant(ctx, g, true);
}

// Evaluates by measure r, where 10 means the measure already in the parameter block. It does the
// least work that serves: a stored sequence with the same base measure is kept and only its
// top-proportion part is redone, otherwise it is rebuilt. fallback is the base for a measure above
// 9.
int kel_eval_sequence(KelContext *ctx, int32_t r, double proportion, int32_t fallback) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!handled_kind(g->model_kind)) return 1;
  KelTree *t = ctx->tree;
  KelTrov *v = nullptr;
  if ((rc = kel198(t, &v)) != 0) return DSUP_TRACE(rc);
  const bool interval = (ctx->model_flags & INTERVAL_TARGET) != 0;
  const bool given = !wzmis(proportion);
  // The effective measure l and the base measure m the sequence is built with.
  if (r == 10) r = g->assessment_measure;
  // l is what is asked for, m what the sequence must be built with. Request 1 gives l=1, m=5;
  // request 3 gives l=3, m=2; request 4 gives 5 for both with an interval target, else 6; 5 to 9
  // stay as they are.
  int32_t l = r, m = r;
  switch (r) {
    case 0:
      if (given) return DSUP_RAISE(323);
      l = m = 5;
      break;
    case 1: m = 5; break;
    case 2: case 3: m = 2; break;
    case 4: l = m = interval ? 5 : 6; break;
    default:
      if (r > 9) m = fallback;
      break;
  }
  const bool top = l == 1 || l == 3;
  double p = dsup_missing();
  if (given) {
    // A proportion must lie strictly between 0 and 1 and belongs only to measures 1 and 3; with
    // any other measure it is refused, not ignored.
    if (!(proportion > 0 && proportion < 1.0) || !top) return DSUP_RAISE(323);
    p = proportion;
  } else if (top) {
    p = g->lift_depth;
  }
  KelSubtreeSequence *seq = nullptr;
  // 10 stands for no usable stored measure. It differs from the bases 2, 5 and 6, so those
  // requests then lead to a build.
  int32_t stored = 10;
  double stored_p = dsup_missing();
  if (v->overview_flags & KEL_TROV_SEQUENCE_DONE) {
    if ((rc = stored_sequence(t, &seq)) != 0) return rc;
    int32_t validation = 0, option_a = 0, option_b = 0, measure = 10;
    double sp = dsup_missing();
    if (seq == nullptr) {
      v->overview_flags &= ~KEL_TROV_SEQUENCE_DONE;
    } else {
      if ((rc = kel587(seq, nullptr, &validation, &measure, &option_a, &option_b, &sp, nullptr)) != 0)
        return DSUP_TRACE(rc);
      if (!keep_sequence(g, validation, option_a, option_b)) v->overview_flags &= ~KEL_TROV_SEQUENCE_DONE;
      else {
        stored = measure;
        stored_p = sp;
      }
    }
  }
  // Undoes the mapping above: a sequence stored under measure 1 has base 5, so it serves a request
  // for 1 or for 5 without a rebuild.
  const int32_t base = stored == 1 ? 5 : stored == 3 ? 2 : stored;
  // Written before any build, so that code reached through ctx finds the new measure.
  g->assessment_measure = l;
  // Bagging and forest models leave here with every plant rebuilt; the reuse of a stored sequence,
  // the new lift_depth and the calls below apply to the other kinds only.
  if (forest_kind(g->model_kind)) return each_plant(ctx, g, true);
  if (m != base) {
    if ((rc = kel076(ctx)) != 0) return DSUP_TRACE(rc);
    // kel076 freed the old sequence and can have changed ctx->tree, so seq and v must be fetched
    // again before use.
    if ((rc = stored_sequence(ctx->tree, &seq)) != 0) return rc;
    int32_t n = 0;
    if ((rc = kel587(seq, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
    xpmlog(600, 61, n, v->node_count, v->leaf_count);
    if ((rc = validation_values(ctx)) != 0) return rc;
    // The new sequence has no top-proportion part yet; resetting both values makes the test below
    // call kel071 for measures 1 and 3.
    stored = 10;
    stored_p = dsup_missing();
  }
  g->lift_depth = p;
  if ((g->flag_word5 & F5_NO_TOP_PROPORTION) || !top) {
    // The base is right but the sequence is still marked with its top measure, as when 1 was
    // stored and 5 is wanted; kel584 is then given the plain measure.
    if ((stored == 1 && l == 5) || (stored == 3 && l == 2)) {
      if ((rc = kel584(seq, l)) != 0) return DSUP_TRACE(rc);
    }
  } else if (stored != l || !(stored_p == p)) {
    // Reached with another measure or another proportion: stored 1 at 0.1 and asked for 1 at 0.2
    // keeps the sequence and redoes only this part. The negated comparison also holds for a NaN.
    if ((rc = kel071(ctx, (g->flag_word1 & KEL_F1_SEQ_PRIORS) ? 1 : 0)) != 0) return DSUP_TRACE(rc);
  }
  if ((rc = kel552(ctx)) != 0) return DSUP_TRACE(rc);
  rc = kel083(ctx);
  return rc == 1 ? 0 : KEL_PASS(rc);
}

// Evaluates measure 1 or 3 at the proportion already in lift_depth. Unlike kel_eval_sequence it
// takes no measure from the caller and calls kel071 on every run, even when the stored measure is
// the same.
int kel070(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t l = g->assessment_measure;
  const bool decisions = (g->flag_word1 & KEL_F1_DECISION_BITS) != 0;
  if (l != 1 && l != 3) return DSUP_RAISE(395);
  if (l == 3 && !(ctx->model_flags & INTERVAL_TARGET) && !decisions) return DSUP_RAISE(395);
  // The accepted range is from 2^-41 up to, but not including, 1.
  if (wzmis(g->lift_depth) || g->lift_depth < MIN_PROPORTION || !(g->lift_depth < 1.0)) return DSUP_RAISE(320);
  KelTree *t = ctx->tree;
  KelTrov *v = nullptr;
  if ((rc = kel198(t, &v)) != 0) return DSUP_TRACE(rc);
  KelSubtreeSequence *seq = nullptr;
  if (v->overview_flags & KEL_TROV_SEQUENCE_DONE) {
    if ((rc = stored_sequence(t, &seq)) != 0) return rc;
    int32_t validation = 0, option_a = 0, option_b = 0, measure = 10;
    if (seq != nullptr &&
        (rc = kel587(seq, nullptr, &validation, &measure, &option_a, &option_b, nullptr, nullptr)) != 0)
      return DSUP_TRACE(rc);
    // Measure 1 can use a sequence stored under 5 or 1, and measure 3 one stored under 2 or 3. A
    // mismatch forces a rebuild only when decisions are in use.
    bool same_family = (l == 1 && measure == 5) || (l == 3 && measure == 2) || l == measure;
    if (seq == nullptr || !keep_sequence(g, validation, option_a, option_b) || (decisions && !same_family))
      v->overview_flags &= ~KEL_TROV_SEQUENCE_DONE;
  }
  if (!(v->overview_flags & KEL_TROV_SEQUENCE_DONE)) {
    if ((rc = kel076(ctx)) != 0) return DSUP_TRACE(rc);
    if ((rc = stored_sequence(ctx->tree, &seq)) != 0) return rc;
    if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
  }
  int32_t picks = 0;
  if ((rc = kel587(seq, nullptr, &picks, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  // The nodes have validation counts but the sequence has no validation values yet, so they are
  // filled in before kel071 runs.
  if ((v->overview_flags & KEL_TROV_VALID_COUNTS) && picks == 0) {
    if ((rc = kel889(ctx->tree)) != 0) return DSUP_TRACE(rc);
  }
  v->overview_flags |= KEL_TROV_SEQUENCE_DONE;
  if ((rc = kel071(ctx, (g->flag_word1 & KEL_F1_SEQ_PRIORS) ? 1 : 0)) != 0) return DSUP_TRACE(rc);
  return KEL_PASS(kel552(ctx));
}

// Writes the label of a measure, padded with blanks. Measure 10 means the stored one, taken from
// the sequence when there is one, else from the parameter block. Returns 1 when the label was cut,
// 0 when it fitted.
int kel074(KelContext *ctx, int32_t measure, double proportion, int32_t maximum, KelName256 *label) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *v = nullptr;
  KelSubtreeSequence *seq = nullptr;
  // A missing tree or a failing kel198 is no error here: the label is then made from the parameter
  // block's values.
  if (ctx->tree != nullptr && kel198(ctx->tree, &v) == 0 && (v->overview_flags & KEL_TROV_SEQUENCE_DONE)) {
    if ((rc = stored_sequence(ctx->tree, &seq)) != 0) return rc;
  }
  double stored_p = g->lift_depth;
  int32_t stored_m = g->assessment_measure;
  if (seq != nullptr && (rc = kel587(seq, nullptr, nullptr, &stored_m, nullptr, nullptr, &stored_p, nullptr)) != 0)
    return DSUP_TRACE(rc);
  if (measure == 10) {
    measure = stored_m;
    if (seq == nullptr) stored_p = g->lift_depth;
    if (measure == 10) return DSUP_RAISE(323);
  }
  const bool interval = (ctx->model_flags & INTERVAL_TARGET) != 0;
  const bool decisions = (g->flag_word1 & KEL_F1_DECISION_BITS) != 0;
  const bool losses = (g->flag_word3 & F3_LOSSES) != 0;
  // The caller's proportion comes first, then the stored one; with both missing there is no
  // percentage to show and 323 is raised.
  if ((measure == 1 || measure == 3) && wzmis(proportion)) proportion = stored_p;
  if ((measure == 1 || measure == 3) && wzmis(proportion)) return DSUP_RAISE(323);
  int32_t limit = maximum < 256 ? maximum : 256;
  if (limit < 0) limit = 0;
  char text[256];
  int32_t length = 0;
  if (measure == 1 || measure == 3) {
    int32_t number;
    // The order of the tests decides: for measure 3, losses win over decisions, and decisions over
    // an interval target.
    if (measure == 1) number = interval ? 91 : 94;
    else if (losses) number = 92;
    else if (decisions) number = 93;
    else if (interval) number = 91;
    else return DSUP_RAISE(318);
    double pct = proportion * 100.0;
    // The fraction is cut off, not rounded: 0.125 gives 12.5 and prints 12. A NaN is caught first
    // because converting it to int is undefined.
    int percent = std::isnan(pct) ? 0x7fffffff : static_cast<int>(pct);
    char area[41];
    int n = xpmstr(area, sizeof area, 600, number, percent);
    if (n < 0) return DSUP_HOSTFAIL(n);
    length = n;
    std::memcpy(text, area, static_cast<size_t>(n));
  } else {
    int32_t number;
    switch (measure) {
      case 0: case 5: number = interval ? 97 : 98; break;
      case 2:
        number = ((ctx->model_flags & PROFIT_LABEL_BIT) && (g->flag_word1 & F1_PROFIT_LABEL)) ? 100 : losses ? 101 : 102;
        break;
      case 4: number = interval ? 97 : 99; break;
      case 6: number = 96; break;
      case 7: number = interval ? 104 : 103; break;
      case 8: number = 105; break;
      default: number = 95; break;
    }
    int n = 0;
    rc = wkread(600, number, text, sizeof text, &n);
    if (rc < 0) return DSUP_HOSTFAIL(rc);
    length = n;
    // A positive code does not stop the label: 1 passes silently, others are logged, and the text
    // read is still used.
    if (rc > 0 && rc != 1) xprrlog(0, static_cast<uint32_t>(rc));
  }
  std::memset(label->text, ' ', sizeof label->text);
  // A text of 30 characters with a maximum of 20 keeps 20, stores length 20 and returns 1. limit
  // lies between 0 and 256, so a negative maximum gives an empty label and the length fits in 16
  // bits.
  int32_t kept = length < limit ? length : limit;
  std::memcpy(label->text, text, static_cast<size_t>(kept));
  label->length = static_cast<int16_t>(kept);
  return kept < length ? 1 : 0;
}
