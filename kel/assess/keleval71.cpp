// The top-proportion assessment of the subtrees (LIFT and TITHE): the leaves of each subtree are
// ranked by their score, and the value is the weighted mean score of the leaves that make up the
// first proportion p of the weight; on validation data the leaves keep the training ranking.
#define DSUP_MODULE "keleval"
#include "kel/assess/keleval.h"
#include "kel/assess/kelseq.h"
#include "kel/assess/kelwork.h"
#include "kel/data/kelsort.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

// Fills one training value per subtree, and one validation value when the overview reports
// validation counts, straight into the arrays of the sequence. Nothing is recomputed when the
// sequence already holds values for the same proportion and priors option. Otherwise the leaf set
// of each subtree is edited into that of the next through the builder's cladogram, with leaf
// scores cached by node id. Each set is sorted and cut at the proportion. Proportion and option
// are recorded last, so a run that fails earlier never records them.
constexpr uint64_t INTERVAL_TARGET = 0x1000;  // KelContext::model_flags
constexpr uint32_t F3_LOSSES = 0x200000;
constexpr double TINY_WEIGHT = 4.547473508864641e-13;  // 2^-41

double stat_at(const double *a, int32_t count, int32_t slot) {
  return a != nullptr && slot >= 0 && slot < count ? a[slot] : dsup_missing();
}

// Parallel arrays over the current leaf set. The four double arrays go through the sort together,
// while ids stays out of it and keeps its own order.
struct Leaves {
  KelWork<int32_t> ids;
  KelWork<double> w, s, v, u;
};

// The scores of one leaf: training weight w and score s, validation weight v and score u.
int leaf_scores(KelContext *ctx, int32_t id, bool tithe, bool interval, bool priors, bool valid, int32_t event,
                const double *a, const double *b, double *w, double *s, double *v, double *u) {
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  int rc = kel_tgen_node(ctx->tree, id, -1, &node, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  *w = x->train_weight;
  *v = valid ? x->valid_weight : 0;
  *u = 0;
  // Measures 2 and 3 read a ready statistic from slot 2, so they need neither the target
  // statistics nor the event level.
  if (tithe) {
    *s = stat_at(x->train_stats, x->stat_slot_count, 2);
    if (valid) *u = stat_at(x->valid_stats, x->stat_slot_count, 2);
    return 0;
  }
  void *stats = nullptr;
  rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats);
  // A positive code means the node has no such record; a leaf cannot be scored without it, so this
  // becomes an error.
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(387);
  if (interval) {
    auto *r = static_cast<KelIntervalNodeStats *>(stats);
    if ((rc = kel339(r, nullptr, s, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    if (valid && (rc = kel346(r, nullptr, u, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    return 0;
  }
  auto *c = static_cast<KelClassNodeStats *>(stats);
  double *n = nullptr;
  if ((rc = kel493(c, &n, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  double nn = 0, mm = 0;
  if ((rc = kel483(c, &nn, nullptr, nullptr, &mm, nullptr)) != 0) return DSUP_TRACE(rc);
  // Without priors the score is the event's share: n[event] = 30 of nn = 120 gives 0.25. With
  // priors, a[event] = 2 and a leaf weight of 150 give 2 * 30 / 150 = 0.4. A leaf without weight
  // scores 0 instead of dividing by zero.
  if (priors) *s = *w > 0 ? a[event] * n[event] / *w : 0;
  else *s = nn > 0 ? n[event] / nn : 0;
  if (valid) {
    double *m = nullptr;
    if ((rc = kel499(c, &m, nullptr)) != 0) return DSUP_TRACE(rc);
    if (priors) *u = b != nullptr && *v > TINY_WEIGHT ? b[event] * m[event] / *v : 0;
    else *u = mm > TINY_WEIGHT ? m[event] / mm : 0;
  }
  return 0;
}

// The weighted mean score of the best proportion of the weight; 0 when the subtree has no weight.
double top_mean(int32_t count, const double *weights, const double *scores, double proportion, double total,
                bool skip_light) {
  // The weight to cover. With weights 10, 20, 30, scores 0.9, 0.5, 0.1 and proportion 0.25, d is
  // 15: the first leaf gives 9, the second only its missing 5 units, 2.5, and the result is 11.5 /
  // 15, about 0.767.
  const double d = proportion * total;
  if (!(d > 0)) return 0;
  double c = 0, sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    const double w = weights[i];
    if (skip_light && !(w > TINY_WEIGHT)) continue;
    if (c + w > d) {
      sum += scores[i] * (d - c);
      break;
    }
    sum += scores[i] * w;
    c += w;
    // Stops once the remainder is only rounding noise, so that the next leaf does not add a
    // sliver.
    if (d - c < TINY_WEIGHT) break;
  }
  return sum / d;
}

}  // namespace

int kel071(KelContext *ctx, int32_t with_priors) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTree *t = ctx->tree;
  KelTrov *v = nullptr;
  if ((rc = kel198(t, &v)) != 0) return DSUP_TRACE(rc);
  void *cap = nullptr;
  rc = kel183(t, KEL_SLOT_SEQUENCE, &cap);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(387);
  auto *seq = static_cast<KelSubtreeSequence *>(cap);
  const double p = g->lift_depth;
  int32_t measure = 10, option = 0;
  double stored = dsup_missing();
  if ((rc = kel587(seq, nullptr, nullptr, &measure, nullptr, nullptr, &stored, &option)) != 0) return DSUP_TRACE(rc);
  // The priors option is compared as well as the proportion, because the same proportion gives
  // other values with priors than without.
  if (!wzmis(stored) && stored == p && option == (with_priors != 0 ? 1 : 0)) return 0;
  const bool valid = (v->overview_flags & KEL_TROV_VALID_COUNTS) != 0;
  const bool interval = (ctx->model_flags & INTERVAL_TARGET) != 0;
  const bool tithe = measure == 2 || measure == 3;
  int32_t rows = 0, *leaves = nullptr;
  double *train = nullptr, *validation = nullptr;
  KelSubtreeSequenceBuilder *builder = nullptr;
  if ((rc = kel588(seq, &rows, &leaves, nullptr, &train, nullptr, &validation, &builder)) != 0)
    return DSUP_TRACE(rc);
  int32_t subtrees = 0;
  if ((rc = kel587(seq, &subtrees, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  const double *a = nullptr, *b = nullptr;
  int32_t event = 0;
  bool priors = with_priors != 0;
  if (!interval && !tithe) {
    if ((rc = kel183(t, KEL_SLOT_TARGET, &cap)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(387);
    auto *ct = static_cast<KelClassTarget *>(cap);
    if (priors) {
      double *pf = nullptr, *vf = nullptr;
      rc = kel506(ct, nullptr, nullptr, nullptr, &pf, nullptr, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 1) return DSUP_RAISE(387);
      a = pf;
      if (valid) {
        rc = kel506(ct, nullptr, nullptr, nullptr, nullptr, &vf, nullptr);
        if (rc < 0) return DSUP_TRACE(rc);
        if (rc == 1) return DSUP_RAISE(387);
        b = vf;
      }
    }
    if ((rc = kel503(ct, &event)) != 0) return DSUP_TRACE(rc);
    if (event < 0) return DSUP_RAISE(320);
  }
  if (v->leaf_count <= 0) return DSUP_RAISE(388);
  Leaves l;
  const int32_t size = v->leaf_count;
  if ((rc = KEL_WORK_TAKE(l.ids, size)) != 0 || (rc = KEL_WORK_TAKE(l.w, size)) != 0 ||
      (rc = KEL_WORK_TAKE(l.s, size)) != 0 || (rc = KEL_WORK_TAKE(l.v, size)) != 0 ||
      (rc = KEL_WORK_TAKE(l.u, size)) != 0)
    return rc;
  // The leaves of each subtree come from walking the cladogram from the subtree before it; each
  // leaf's scores are read once and kept by node id.
  int32_t top = 0;
  // The cladogram ends at a zero entry, and a negative entry names a node to remove. The largest
  // id found sizes the arrays that are indexed by node id; the separator is no node and must not
  // count.
  for (int64_t k = 0; builder->cladogram[k] != 0; ++k) {
    const int32_t e = builder->cladogram[k] < 0 ? -builder->cladogram[k] : builder->cladogram[k];
    if (e != KEL_CLADO_SEPARATOR && e > top) top = e;
  }
  KelWork<int32_t> where;
  KelWork<uint8_t> known;
  KelWork<double> cw, cs, cv, cu;
  if ((rc = KEL_WORK_TAKE(where, top + 1)) != 0 || (rc = KEL_WORK_TAKE(known, top + 1)) != 0 ||
      (rc = KEL_WORK_TAKE(cw, top + 1)) != 0 || (rc = KEL_WORK_TAKE(cs, top + 1)) != 0 ||
      (rc = KEL_WORK_TAKE(cv, top + 1)) != 0 || (rc = KEL_WORK_TAKE(cu, top + 1)) != 0)
    return rc;
  for (int32_t i = 0; i <= top; ++i) {
    where[i] = -1;
    known[i] = 0;
  }
  int32_t got = 0;
  auto add = [&](int32_t id) -> int {
    // Refuses an id out of range, a leaf already in the set, and growth beyond leaf_count, even
    // for a moment in the middle of an edit.
    if (id < 1 || id > top || where[id] >= 0 || got >= size) return DSUP_RAISE(387);
    where[id] = got;
    l.ids[got++] = id;
    return 0;
  };
  auto remove = [&](int32_t id) -> int {
    if (id < 1 || id > top || where[id] < 0) return DSUP_RAISE(387);
    // The last leaf fills the gap, so removing 5 from 5, 8, 9 leaves 9, 8. The entry of id is
    // cleared after that of last is set, because the two are the same when the last leaf itself
    // goes.
    const int32_t at = where[id], last = l.ids[got - 1];
    l.ids[at] = last;
    where[last] = at;
    where[id] = -1;
    --got;
    return 0;
  };
  // A negated score turns the highest score into the smallest sort key. For measures 2 and 3 with
  // the F3_LOSSES flag the scores keep their sign, so the low ones rank first.
  const bool negate = !(tithe && (g->flag_word3 & F3_LOSSES));
  for (int32_t k = 0; k < subtrees; ++k) {
    if (k == 0) {
      // The first subtree is the single node at the head of the cladogram, so leaves[0] has to be
      // 1 to pass the count check below.
      if ((rc = add(builder->cladogram[0])) != 0) return rc;
    } else {
      int32_t e = 0;
      // Steps through the edits that lead from the previous leaf count to this one; a positive
      // code ends the list, a negative one is an error.
      rc = kel882(builder, leaves[k - 1], leaves[k], &e);
      while (rc == 0) {
        if (e > 0) rc = add(e);
        else if (e < 0) rc = remove(-e);
        if (rc == 0) rc = kel883(builder, &e);
      }
      if (rc < 0) return DSUP_TRACE(rc);
    }
    // A mismatch means that cladogram and leaf counts disagree, and later subtrees would build on
    // a wrong set.
    if (got != leaves[k]) return DSUP_RAISE(387);
    double total = 0, vtotal = 0;
    for (int32_t i = 0; i < got; ++i) {
      const int32_t id = l.ids[i];
      if (!known[id]) {
        rc = leaf_scores(ctx, id, tithe, interval, priors, valid, event, a, b, &cw[id], &cs[id], &cv[id], &cu[id]);
        if (rc != 0) return rc;
        known[id] = 1;
      }
      // Refilled from the cache for each subtree, since the sort below leaves these arrays out of
      // step with l.ids.
      l.w[i] = cw[id];
      l.s[i] = negate ? -cs[id] : cs[id];
      l.v[i] = cv[id];
      l.u[i] = cu[id];
      total += l.w[i];
      vtotal += l.v[i];
    }
    // Only the training score is the key. The validation scores go along unnegated, which is why
    // the validation value needs no change of sign afterwards.
    if ((rc = kel805(got, l.s.at, l.w.at, l.u.at, l.v.at, nullptr)) != 0) return DSUP_TRACE(rc);
    double value = top_mean(got, l.w.at, l.s.at, p, total, false);
    train[k] = negate ? -value : value;
    if (valid) validation[k] = top_mean(got, l.v.at, l.u.at, p, vtotal, true);
  }
  return KEL_PASS(kel585(seq, p, with_priors));
}
