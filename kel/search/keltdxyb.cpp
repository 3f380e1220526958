// The byte budget of target-by-input tables: the bytes of one table and the bytes its split search
// needs once the table is prepared, estimated before any observation is read from the variable
// set, the tree parameters and the node's expected observations.  Every figure is formed in 64-bit
// arithmetic; one that does not fit a pool request gives -287.
#define DSUP_MODULE "keltdxy"
#include "kel/data/keldxs.h"
#include "kel/frame/kelparm.h"
#include "kel/search/kelsearch.h"
#include "kel/search/keltdxy.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

namespace {

// Works out byte figures by adding up terms, with no table built here. The central routine sizes
// the split search from bins, branches and classes; one caller adds a table's own raw and result
// parts to that figure, another passes it on for the whole pool. The remaining entry points call
// kel_tdxy_init_struct with a null table, so that only sizes come back, and the pool variant keeps
// the largest figure among the input kinds present. A figure of exactly 2^53 is still accepted;
// one byte more is refused.
constexpr int64_t BUDGET_LIMIT = int64_t{1} << 53;  // larger figures cannot be planned

// Rounds up to a multiple of 8: 20 becomes 24, and 24 stays 24.
int64_t round8(int64_t n) { return (n + 7) & ~int64_t{7}; }

// A return of 1 counts as success here, so callers can treat a nonzero result as failure.
int tree_criterion(KelContext *ctx, int32_t *out) {
  const int rc = kel_init_default_criterion(ctx, out);
  return rc == 1 ? 0 : rc;
}

}  // namespace

// Bins or branches below 1 ask for defaults, and a negative class count is replaced by the target
// count from the variable set. Selector 15 means the tree's own criterion; another value is used
// as the criterion itself. The output is written only on success.
int kel_tdxy_syl_srch_bytes_sub(KelContext *ctx, int32_t bins, int32_t max_branches, int32_t selector,
                                int32_t classes, int64_t *bytes) {
  KelTgen *g = ctx->tgen;
  int32_t tree = 0;
  int rc = tree_criterion(ctx, &tree);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t criterion = selector == 15 ? tree : selector;
  int32_t nominal = 0, max_nominal = 0, max_ordinal = 0, targets = 0;
  rc = kel661(ctx->variable_set, &nominal, nullptr, &max_nominal, &max_ordinal, &targets, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  const int32_t lmax = max_nominal > max_ordinal ? max_nominal : max_ordinal;
  int64_t c = classes;
  // Tested before a negative class count is resolved, so only a caller's explicit 0 switches to
  // VARIANCE, not a 0 that comes from the variable set.
  if (c == 0 && targets > 0 && selector == 15) criterion = KEL_CRIT_VARIANCE;
  if (c < 0) c = targets;
  int64_t sample = 0;
  rc = kel_init_default_nodesample(ctx, &sample);
  if (rc < 0) return DSUP_TRACE(rc);
  const int64_t rows = ctx->observation_count;
  const int64_t v = sample > 0 && sample < rows ? sample : rows;
  int64_t B = max_branches, m = bins;
  // With v = 50 the default is 49 branches, with v = 2 it is 2, and from 100 rows on it stays at
  // 100. The bins below follow the same pattern with a ceiling of 10000.
  if (B < 1) B = v >= 100 ? 100 : (v - 1 > 2 ? v - 1 : 2);
  if (m < 1) m = v >= 10000 ? 10000 : (v - 1 > 2 ? v - 1 : 2);
  int64_t G = 0;
  // Looks at the tree's criterion, not the selected one, so a fixed selector does not avoid this
  // branch. With 2 classes, 3 treatment levels and v = 1000 it gives 192 + 16000 = 16192 bytes.
  if (tree == KEL_CRIT_PROFITDIFF || tree == KEL_CRIT_RAWDIFF) {
    int32_t treatment = 0;
    rc = kel653(ctx->variable_set, 9, &treatment);
    if (rc != 0) return DSUP_TRACE(rc);
    void *lt = nullptr;
    rc = kel647(ctx->variable_set, treatment, &lt);
    if (rc != 0) return DSUP_TRACE(rc);
    int32_t levels = 0;
    rc = kel619(static_cast<KelLevelTable *>(lt), &levels, nullptr, nullptr, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    G = 32 * c * levels + (c >= 1 ? 16 * v : 0);
  } else {
    int64_t H = (g->flag_word4 & 0x1) ? 8 * B : 0;
    int64_t tables = 0;
    // A wide search skips the cross and atom tables, which leaves the table figure at 0 for the
    // default case further down.
    const bool wide = g->flag_word2 & KEL_F2_SEARCH_WIDE;
    if (!wide) {
      int64_t cross = 0, all = 0, atoms = 0;
      const int64_t atom_cap = m < v ? m : v;
      if (atom_cap > INT32_MAX || c > INT32_MAX) return DSUP_RAISE(287);
      rc = kel201(v, static_cast<int32_t>(atom_cap), lmax, static_cast<int32_t>(c), &cross);
      if (rc != 0) return DSUP_TRACE(rc);
      rc = kel211(ctx, &all);
      if (rc != 0) return DSUP_TRACE(rc);
      rc = kel227(ctx, &atoms);
      if (rc != 0) return DSUP_TRACE(rc);
      // The larger of the two figures is counted, not their sum.
      tables = all > atoms ? all : atoms;
      H += cross + tables;
    }
    // Doubles per bin: four without classes or with one, otherwise two per class. Three classes
    // give 6, so 48 bytes for each bin.
    int64_t K = 4;
    if (c > 1) {
      K = 2 * c;
      H += 8 * c;
    }
    int64_t W = 0;
    switch (criterion) {
      case KEL_CRIT_CHISQ:
      case KEL_CRIT_PCHISQ:
        if (B > INT32_MAX || c > INT32_MAX) return DSUP_RAISE(287);
        rc = kel412(static_cast<int32_t>(B), static_cast<int32_t>(c), &W);
        break;
      case KEL_CRIT_ENTROPY:
      case KEL_CRIT_ERATIO:
      case KEL_CRIT_GINI:
      case KEL_CRIT_GRATIO:
      case KEL_CRIT_MISCLASS:
        rc = kel404(static_cast<int32_t>(c), 1, &W);
        break;
      case KEL_CRIT_F:
      case KEL_CRIT_VARIANCE:
      case KEL_CRIT_PF:
        rc = kel422(&W);
        break;
      case KEL_CRIT_WOE:
        rc = kel291(&W);
        break;
      default:
        W = tables;  // no work block of its own: the larger table figure once more (0 when not formed)
    }
    if (rc != 0) return DSUP_TRACE(rc);
    G = H + 8 * K * m + 8 * m + 8 * B + W;
  }
  if (c > 1) G += 16 * c;
  // Room for one row more than there are branches. With B = 4, three classes take 8 * 3 * 5 = 120
  // bytes, and a class count of 0 takes 16 * 5 = 80.
  G += c != 0 ? 8 * c * (B + 1) : 16 * (B + 1);
  if (!(g->flag_word2 & KEL_F2_SEARCH_WIDE) && nominal > 0) {
    double mincat = 0;
    rc = kel439(ctx, 24, &mincat);
    if (rc < 0) return DSUP_TRACE(rc);
    // At least 20 entries are planned; a NaN also fails the comparison and gives 20.
    const int64_t Q = mincat > 20 ? static_cast<int64_t>(mincat) : 20;
    int64_t k = 1;
    int32_t pos = 0;
    // A nonzero return only means no extra column here, not an error. The multiplier k therefore
    // runs from 1 to 4.
    if (kel653(ctx->variable_set, 4, &pos) == 0) ++k;
    if (kel653(ctx->variable_set, 9, &pos) == 0) ++k;
    int32_t fourth = 0, fifth = 0;
    rc = kel662(ctx->variable_set, nullptr, nullptr, nullptr, &fourth, &fifth, nullptr, nullptr, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (fourth + fifth > 0) ++k;
    G += 8 * Q * k;
  }
  if (G < 0 || G > BUDGET_LIMIT) return DSUP_RAISE(287);
  *bytes = G;
  return 0;
}

// A target level of 2 forces the class count to 0, which gives four doubles per result row instead
// of two per class. With m = 5, three classes and a raw part at 4 bytes a row, the parts are 24
// and 240 bytes before the search figure is added.
int kel_tdxy_bytes_once(KelContext *ctx, const KelTargetByInputTable *t, int32_t m, int32_t classes,
                        int64_t *search_bytes) {
  const bool raw = t->flags & KEL_TDXY_RAW;
  const int64_t mm = m, c = t->targetLevel == 2 ? 0 : classes;
  const int64_t raw_part = !raw ? 0 : t->inputLevel == 2 ? 16 * mm : round8(4 * mm);
  const int64_t result_part = t->targetLevel == 2 ? 32 * mm : 16 * mm * c;
  double b = 0;
  // A positive input number reads the parameter for that input, otherwise the general one is read.
  // If b stays 0, the search routine picks its own default branch count.
  int rc = t->input > 0 ? kel43d(ctx, 20, &b, t->input) : kel439(ctx, 20, &b);
  if (rc < 0) return DSUP_TRACE(rc);
  int64_t work = 0;
  rc = kel_tdxy_syl_srch_bytes_sub(ctx, m, static_cast<int32_t>(b), (t->flags & KEL_TDXY_INT_Y) ? 7 : 15,
                                   static_cast<int32_t>(c), &work);
  if (rc != 0) return DSUP_TRACE(rc);
  *search_bytes = raw_part + result_part + work;
  return 0;
}

int KelTdxyBytesNeeded(KelContext *ctx, int32_t node, int32_t plant, int32_t frequency, int32_t input,
                       int32_t target, KelRule *rule, int64_t *bytes, int64_t *search_bytes) {
  const int rc = kel_tdxy_init_struct(ctx, nullptr, node, plant, frequency, input, target, 3, rule, bytes,
                                      search_bytes);
  // Codes above 3 go back untouched so that callers can tell them apart; negative codes and 1 to 3
  // pass through the trace.
  return rc > 3 || rc == 0 ? rc : DSUP_TRACE(rc);
}

int KelTdxyBytesNeededIntY(KelContext *ctx, int32_t node, int32_t plant, int32_t frequency, int32_t input,
                           int32_t target, int64_t *bytes, int64_t *search_bytes) {
  const int rc = kel_tdxy_init_struct(ctx, nullptr, node, plant, frequency, input, target, 2, nullptr, bytes,
                                      search_bytes);
  return rc > 3 || rc == 0 ? rc : DSUP_TRACE(rc);
}

int KelTdxyBytesInPool(KelContext *ctx, int64_t *bytes) {
  int32_t target = 0;
  int rc = kel653(ctx->variable_set, 2, &target);
  if (rc != 0) return DSUP_RAISE(387);
  int32_t frequency = -1;
  // A missing frequency variable is allowed and travels on as -1, unlike a missing target, which
  // ends the call.
  if (kel653(ctx->variable_set, 4, &frequency) != 0) frequency = -1;
  int32_t inputs = 0, nominal = 0, ordinal = 0;
  rc = kel662(ctx->variable_set, &inputs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  rc = kel661(ctx->variable_set, &nominal, &ordinal, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc != 0) return DSUP_RAISE(387);
  const int32_t interval = inputs - nominal - ordinal;
  const int32_t kinds[3] = {-2, 0, -1};
  const int32_t present[3] = {interval, nominal, ordinal};
  int64_t best = 0;
  int32_t best_kind = KEL_TDXY_UNSET;
  for (int i = 0; i < 3; ++i) {
    if (present[i] <= 0) continue;
    int64_t b = 0, s = 0;
    rc = kel_tdxy_init_struct(ctx, nullptr, INT32_MIN, INT32_MIN, frequency, kinds[i], target, 3, nullptr, &b, &s);
    // These codes drop the kind from the comparison without failing the call. If no kind yields a
    // figure, the result is 0 bytes.
    if (rc == 1 || (rc >= 51 && rc <= 60)) continue;
    if (rc > 60) return rc;
    if (rc != 0) return DSUP_TRACE(rc);
    // On a tie the later kind wins, and even a figure of 0 sets best_kind, which the surrogate
    // step depends on.
    if (b + s >= best) {
      best = b + s;
      best_kind = kinds[i];
    }
  }
  double surrogates = 0;
  rc = kel439(ctx, 31, &surrogates);
  if (rc < 0) return DSUP_TRACE(rc);
  // Only the winning kind is sized again, with -3 as the target. The figure can raise the maximum
  // but not lower it, and a positive return code leaves it as it was.
  if (surrogates > 0 && best_kind != KEL_TDXY_UNSET) {
    int64_t b = 0, s = 0;
    rc = kel_tdxy_init_struct(ctx, nullptr, INT32_MIN, INT32_MIN, frequency, best_kind, -3, 0, nullptr, &b, &s);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0 && b + s > best) best = b + s;
  }
  *bytes = best;
  return 0;
}

int KelTdxySylSrchBytesInPool(KelContext *ctx, int32_t bins, int32_t max_branches, int64_t *bytes) {
  const int rc = kel_tdxy_syl_srch_bytes_sub(ctx, bins, max_branches, 15, -1, bytes);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}
