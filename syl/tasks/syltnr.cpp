// Node statistics outside a data pass: the refresh of the class priors and their factors from a
// node's class frequencies (syl_tn_priors), and the rebuild of every node above the leaves from its
// children after a subtree was imported, pasted or regrown (syl283).
#define DSUP_MODULE "syltn"
#include <cmath>

#include "dsup/dsup.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "syl/tasks/syltn.h"

namespace {

// Decides which statistics type the untyped pointers are cast to, so it has to agree with the
// statistics the nodes really carry.
constexpr uint64_t kIntervalTarget = 0x1000;  // KelContext::model_flags
// It is compared with a class frequency in syl_tn_priors, where an absent class gets factor 0 and
// is never used as a divisor.
constexpr double kPresent = 1.053671212772351e-08;  // below: the class is absent
constexpr double kTiny = 1e-12;                     // a child with no more weight is left out
constexpr double kEpsilon = 1.110223024625157e-16;  // summed weights above it divide
// Above 2^53 a double no longer holds every whole number, so a row count beyond it could not be
// trusted to the unit.
constexpr double kTwo53 = 9007199254740992.0;

// Traces codes up to 3, negative ones included; 0 and codes above 3 pass through unchanged.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Fetches what a rebuild needs from a node: its figures in KelNgen and its target statistics. The
// statistics come back untyped, and any nonzero code, even 1, counts as a failure for the callers
// here.
int node_parts(KelNode *node, KelNgen **ngen, void **stats) {
  int rc = kel160(node, ngen);
  if (rc == 0) rc = kel155(node, KEL_SUB_TARGET_STATS, 0, stats);
  return traced(rc);
}

// The observation count of a node's statistics.
int observation_count(void *stats, bool interval, double *count) {
  const int rc = interval ? kel333(static_cast<KelIntervalNodeStats *>(stats), nullptr, nullptr, count, nullptr,
                                   nullptr)
                          : kel483(static_cast<KelClassNodeStats *>(stats), nullptr, nullptr, count, nullptr, nullptr);
  return traced(rc);
}

// Sums of one internal node over its counted children.
struct Sums {
  // These run across the children and reach the node only at the end. value_weight and
  // third_weight are kept apart from weighted because a child may lack some values, and an average
  // may divide only by the weight that went into it.
  double share = 0, first = 0, weighted = 0, count = 0;
  double value_weight = 0, third_weight = 0;
  bool range_set = false;
  double high = 0, low = 0;
};

// Class frequencies and counts are plain sums, whereas decision values are summed times the
// child's weight and become averages in store_sums. The child must have at least as many classes
// and decisions as the node, since the node's sizes drive both loops.
int add_class_child(KelClassNodeStats *node, KelClassNodeStats *child, double w, Sums *sum) {
  double *nf = nullptr, *nc = nullptr, *nd = nullptr, *cf = nullptr, *cc = nullptr, *cd = nullptr;
  int rc = kel493(node, &nf, &nc, &nd);
  if (rc == 0) rc = kel493(child, &cf, &cc, &cd);
  if (rc != 0) return traced(rc);
  for (int32_t i = 0; i < node->classes; ++i) {
    nf[i] += cf[i];
    nc[i] += cc[i];
  }
  // A missing first decision value marks the child's whole array as unusable. With weights 3 and
  // 1, and values 2 and missing, the sum is 6 over a value_weight of 3, so the average stays 2
  // instead of falling to 1.5.
  if (node->decisions > 0 && nd != nullptr && cd != nullptr && !wzmis(cd[0])) {
    for (int32_t d = 0; d < node->decisions; ++d) nd[d] += w * cd[d];
    sum->value_weight += w;
  }
  return 0;
}

// Adds a child's range, means and variances. A mean goes in times the weight and a variance as a
// raw second moment, because variances around different means cannot be averaged directly;
// store_sums turns both back.
int add_interval_child(KelIntervalNodeStats *node, KelIntervalNodeStats *child, double w, Sums *sum) {
  double high = 0, low = 0;
  int rc = kel33a(child, &high, &low);
  if (rc != 0) return traced(rc);
  // The first counted child sets the range outright. Comparing it with the initial zeros would
  // stretch a range of 5 to 9 down to 0.
  if (!sum->range_set) {
    sum->high = high;
    sum->low = low;
    sum->range_set = true;
  } else {
    sum->high = std::fmax(sum->high, high);
    sum->low = std::fmin(sum->low, low);
  }
  int32_t n = 0;
  double *nm = nullptr, *nv = nullptr, *nt = nullptr, *cm = nullptr, *cv = nullptr, *ct = nullptr;
  rc = kel343(node, &n, &nm, &nv, &nt, nullptr);
  if (rc == 0) rc = kel343(child, nullptr, &cm, &cv, &ct, nullptr);
  if (rc != 0) return traced(rc);
  for (int32_t i = 0; i < n; ++i) {
    nm[i] += w * cm[i];
    // Weight times (variance + mean squared) is the child's raw second moment. Two children of
    // weight 2 with means 1 and 3 and no variance give 2 + 18 = 20 here and 8 in nm.
    nv[i] += w * cv[i] + w * cm[i] * cm[i];
  }
  sum->value_weight += w;
  // The third array is optional and has its own weight, so a child without it does not dilute the
  // average of the others.
  if (n > 0 && nt != nullptr && ct != nullptr && !wzmis(ct[0])) {
    for (int32_t i = 0; i < n; ++i) nt[i] += w * ct[i];
    sum->third_weight += w;
  }
  return 0;
}

// The add functions accumulate straight into the node's own arrays, so what an earlier pass or
// rebuild left there has to go first.
void clear_class(KelClassNodeStats *s) {
  double *f = nullptr, *c = nullptr, *d = nullptr;
  if (kel493(s, &f, &c, &d) != 0) return;
  for (int32_t i = 0; i < s->classes; ++i) f[i] = c[i] = 0;
  for (int32_t i = 0; d != nullptr && i < s->decisions; ++i) d[i] = 0;
}

void clear_interval(KelIntervalNodeStats *s) {
  int32_t n = 0;
  double *m = nullptr, *v = nullptr, *t = nullptr;
  if (kel343(s, &n, &m, &v, &t, nullptr) != 0) return;
  for (int32_t i = 0; i < n; ++i) {
    m[i] = v[i] = 0;
    if (t != nullptr) t[i] = 0;
  }
}

// Writes the totals to the node's statistics and turns the weighted sums in its arrays into
// averages. It must run once per accumulation, since a second run would divide again.
int store_sums(void *stats, bool interval, const Sums &sum) {
  int rc = 0;
  if (interval) {
    auto *s = static_cast<KelIntervalNodeStats *>(stats);
    if ((rc = kel33b(s, sum.high, sum.low)) != 0 ||
        (rc = kel336(s, sum.first, sum.weighted, sum.count, dsup_missing())) != 0)
      return traced(rc);
    int32_t n = 0;
    double *m = nullptr, *v = nullptr, *t = nullptr;
    if ((rc = kel343(s, &n, &m, &v, &t, nullptr)) != 0) return traced(rc);
    // Without weight behind the sums they are left as they are, which avoids a division by zero.
    if (sum.value_weight > kEpsilon) {
      for (int32_t i = 0; i < n; ++i) {
        // The mean has to be finished first because the variance on the next line subtracts its
        // square. With sums 8 and 20 over weight 4, the mean is 2 and the variance 20 / 4 - 4 = 1.
        m[i] /= sum.value_weight;
        v[i] = v[i] / sum.value_weight - m[i] * m[i];
      }
    }
    if (sum.third_weight > kEpsilon && t != nullptr)
      for (int32_t i = 0; i < n; ++i) t[i] /= sum.third_weight;
    return 0;
  }
  auto *s = static_cast<KelClassNodeStats *>(stats);
  if ((rc = kel486(s, sum.first, sum.weighted, sum.count)) != 0) return traced(rc);
  double *d = nullptr;
  if ((rc = kel493(s, nullptr, nullptr, &d)) != 0) return traced(rc);
  if (sum.value_weight > kEpsilon && d != nullptr)
    for (int32_t i = 0; i < s->decisions; ++i) d[i] /= sum.value_weight;
  return 0;
}

// Recomputes one node from its direct children only, so those must already be up to date; the
// post-order walk in syl283 sees to that. A leaf is the source of the figures and gets nothing but
// its row count refreshed.
int rebuild(KelContext *ctx, KelNode *node, bool interval) {
  KelNgen *x = nullptr;
  void *stats = nullptr;
  int rc = node_parts(node, &x, &stats);
  if (rc != 0) return rc;
  double count = 0;
  if (x->child_count <= 0) {
    if ((rc = observation_count(stats, interval, &count)) != 0) return rc;
    x->train_rows = std::floor(count);
    return 0;
  }
  Sums sum;
  if (interval) clear_interval(static_cast<KelIntervalNodeStats *>(stats));
  else clear_class(static_cast<KelClassNodeStats *>(stats));
  // Children have consecutive ids from first_child_id, so no child list is needed.
  for (int32_t c = 0; c < x->child_count; ++c) {
    void *capsule = nullptr;
    if ((rc = KelTreeGetCapPtr(ctx->tree, x->first_child_id + c, x->plant, &capsule)) != 0) return traced(rc);
    KelNgen *y = nullptr;
    void *child = nullptr;
    if ((rc = node_parts(static_cast<KelNode *>(capsule), &y, &child)) != 0) return rc;
    // The test comes before any sum, so a child left out adds neither share, weight nor
    // observations.
    if (y->train_count <= kTiny) continue;
    sum.share += y->node_share;
    sum.first += y->train_count;
    sum.weighted += y->train_weight;
    // The child's weight, not its count, is the factor for averages, matching the total kept in
    // sum.weighted.
    rc = interval ? add_interval_child(static_cast<KelIntervalNodeStats *>(stats),
                                       static_cast<KelIntervalNodeStats *>(child), y->train_weight, &sum)
                  : add_class_child(static_cast<KelClassNodeStats *>(stats), static_cast<KelClassNodeStats *>(child),
                                    y->train_weight, &sum);
    if (rc != 0) return rc;
    if ((rc = observation_count(child, interval, &count)) != 0) return rc;
    sum.count += count;
  }
  if (sum.count > kTwo53) return DSUP_RAISE(387);
  x->node_share = sum.share;
  x->train_count = sum.first;
  x->train_weight = sum.weighted;
  // The training total the leaf tables count by, as the node statistics give it.
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return traced(rc);
  // For a class target the total is the node's share of the tree's training weight: a share of
  // 0.25 of 400 gives 100. An interval target takes the summed child weights directly.
  x->train_total = interval ? sum.weighted : sum.share * ov->train_weight;
  x->train_rows = std::floor(sum.count);
  x->ngen_flags |= KEL_NGEN_STATS_DONE;
  return sum.count > kTiny ? store_sums(stats, interval, sum) : 0;
}

}  // namespace

// Valid for class targets only, since both the statistics and the target descriptor are cast
// without a check. The factors rescale the node's class frequencies so that their proportions
// match the priors; the results go into the descriptor shared by the tree, not into the node.
int syl_tn_priors(KelContext *ctx, int32_t node) {
  void *capsule = nullptr, *stats = nullptr, *descriptor = nullptr;
  int rc = kel183(ctx->tree, node, &capsule);
  if (rc == 0) rc = kel155(static_cast<KelNode *>(capsule), KEL_SUB_TARGET_STATS, 0, &stats);
  if (rc == 0) rc = kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor);
  if (rc != 0) return traced(rc);
  auto *s = static_cast<KelClassNodeStats *>(stats);
  auto *ct = static_cast<KelClassTarget *>(descriptor);
  double total = 0, *f = nullptr;
  if ((rc = kel483(s, nullptr, &total, nullptr, nullptr, nullptr)) != 0 ||
      (rc = kel493(s, &f, nullptr, nullptr)) != 0)
    return traced(rc);
  int32_t k = 0;
  double *priors = nullptr, *factors = nullptr;
  uint32_t flags = 0;
  rc = kel506(ct, &k, &priors, nullptr, &factors, nullptr, &flags);
  if (rc < 0 || rc > 1) return traced(rc);
  // The descriptor's own proportions are filled only while they are not marked valid. The raw
  // frequencies go in and kel475 then works on them, so the node passed on that first call
  // determines them.
  if (!(ct->flags & KEL_CLAT_TPROP_VALID)) {
    double *actual = nullptr;
    kel476(ct, nullptr, &actual, nullptr);
    for (int32_t i = 0; i < k; ++i) actual[i] = f[i];
    if ((rc = kel475(ct)) != 0) return traced(rc);
  }
  // The mode decides whether priors are an output, as in training mode, or an input that must
  // already be filled in. Any other mode is refused before something is written to priors or
  // factors.
  const uint32_t mode = flags & KEL_CLAT_MODE_MASK;
  if (mode != KEL_CLAT_MODE_TRAINING && mode != KEL_CLAT_MODE_EQUAL && mode != KEL_CLAT_MODE_EXPLICIT)
    return DSUP_RAISE(320);
  double present = 0;
  for (int32_t i = 0; i < k; ++i) {
    const bool absent = f[i] < kPresent;
    if (mode == KEL_CLAT_MODE_TRAINING) {
      priors[i] = absent ? 0 : f[i] / total;
      factors[i] = absent ? 0 : 1.0;
    } else {
      // With frequencies 80 and 20, total 100 and priors of 0.5, the factors are 0.625 and 2.5,
      // which bring both classes to 50.
      factors[i] = absent ? 0 : total * priors[i] / f[i];
    }
    if (!absent) present += priors[i];
  }
  // Scaling up by the priors of the classes present; none present leaves every factor 0.
  if (present < 1.0 && present > 0)
    for (int32_t i = 0; i < k; ++i) factors[i] /= present;
  // The flags are handed over last, so an error return above never announces factors that were not
  // computed.
  rc = kel516(ct, KEL_CLAT_PFACT_VALID | KEL_CLAT_PRIORS_IN_FORCE);
  return rc != 0 ? traced(rc) : 0;
}

// Walks the subtree children first, so that rebuild finds finished children at every internal
// node. A node below 1 starts the walk from 0. The first failing rebuild ends it, with the nodes
// visited before already changed.
int syl283(KelContext *ctx, int32_t node) {
  const bool interval = (ctx->model_flags & kIntervalTarget) != 0;
  int32_t next = node < 1 ? 0 : node;
  KelNode *capsule = nullptr;
  int rc = kel540(ctx->tree, next, KEL_WALK_POST, 0, &next, &capsule, nullptr);
  for (; rc == 0 && next > 0; rc = kel540(ctx->tree, next, KEL_WALK_POST, 0, &next, &capsule, nullptr))
    if ((rc = rebuild(ctx, capsule, interval)) != 0) return rc;
  // Code 1 is the normal end of the walk, not an error.
  if (rc != 0 && rc != 1) return traced(rc);
  if (interval) return 0;
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return traced(rc);
  // Priors belong to the whole tree, so they are taken from the root even when only a lower node
  // was passed in. This has to follow the walk, which may have changed the root's frequencies.
  // Interval targets have no classes and returned earlier.
  return syl_tn_priors(ctx, ov->root_id);
}
