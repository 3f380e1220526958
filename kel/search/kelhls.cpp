// Least-squares criteria (F, VARIANCE, PF): Ward's cost of joining two rows, the reassignment of
// one atom, the F statistic or variance reduction of a partition, and -log10 of the upper-tail F
// probability.
//
// The within-branch sum of squares of the training rows is taken as the node's corrected sum of
// squares less the between-branch sum.  Forming it from each branch's raw sums, q - v m^2, loses
// every digit when the target sits far from 0 (a target of 1e9 plus a spread of a few units leaves
// rounding noise of about 100 where the answer is 2); the node's corrected sum comes from the
// table's totals and the between sum needs only means.
#define DSUP_MODULE "kelhls"
#include <cfloat>
#include <cmath>

#include "kel/data/keldxs.h"
#include "kel/search/kelsearch.h"
#include "subs/zsubs.h"

namespace {

constexpr double SS_FLOOR = 1.1368683772161608e-13;  // 1024 x 2^-53

// Ward cost of two rows given as weight and weighted sum.
double ward(double va, double sa, double vb, double sb) {
  if (!(va > 0) || !(vb > 0)) return 0;  // a row without weight changes nothing
  double d = sa / va - sb / vb;
  return va * vb / (va + vb) * d * d;
}

}  // namespace

int kel422(int64_t *bytes) {
  *bytes = 64;
  return 0;
}

int kel424(void *block, int64_t bytes, int32_t criterion, double count, double weight, double mean, double ss,
           double ss2) {
  if (block == nullptr || bytes < static_cast<int64_t>(sizeof(KelLeastSquaresWorkBlock))) return DSUP_RAISE(389);
  int rc = kel901(block, KEL_TAG_LSQ);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *h = static_cast<KelLeastSquaresWorkBlock *>(block);
  h->header.byte_length = static_cast<uint64_t>(bytes);
  h->criterion = criterion;
  h->node_mean = mean;
  h->node_count = count;
  h->node_weight = weight;
  h->node_ss = ss;
  h->node_ss2 = ss2;
  return 0;
}

int kel423(void *, int32_t w, const double *table, int32_t a, int32_t b, double *cost) {
  const double *ra = table + static_cast<int64_t>(a) * w, *rb = table + static_cast<int64_t>(b) * w;
  *cost = ward(ra[1], ra[2], rb[1], rb[2]);
  return 0;
}

int kel421(void *, int32_t w, int32_t atom, const double *atoms, int32_t first, int32_t last,
           const double *branches, int32_t *branch) {
  const double *ar = atoms + static_cast<int64_t>(atom) * w;
  const int f = *branch;
  const double *fr = branches + static_cast<int64_t>(f) * w;
  if (ar[0] == fr[0]) return 0;
  double best = ward(ar[1], ar[2], fr[1] - ar[1], fr[2] - ar[2]);
  if (best == 0) return 0;
  int to = f;
  for (int l = first; l <= last; ++l) {
    if (l == f) continue;
    const double *lr = branches + static_cast<int64_t>(l) * w;
    double c = ward(ar[1], ar[2], lr[1], lr[2]);
    if (c < best) {
      best = c;
      to = l;
    }
  }
  *branch = to;
  return 0;
}

int kel428(void *block, int32_t w, int32_t branch_count, const double *branches, const double *validation,
           double *worth) {
  const auto *h = static_cast<const KelLeastSquaresWorkBlock *>(block);
  *worth = 0;
  const double SS = h->node_ss;
  if (SS < SS_FLOOR) return 0;
  double between = 0, within = 0;
  for (int b = 0; b < branch_count; ++b) {
    const double *t = branches + static_cast<int64_t>(b) * w;
    const double *v = validation ? validation + static_cast<int64_t>(b) * w : nullptr;
    double vb = v ? v[1] : t[1];
    if (vb <= 2.225073858507202e-308) continue;
    double m = t[2] / t[1];
    double d = m - h->node_mean;
    between += vb * d * d;
    if (v != nullptr) {
      // Squared error of the validation rows around the training mean, centred on it: the branch's
      // own spread plus its weight times the distance of its mean (raw sums lose both far from 0).
      double ds = 0, e = 0;
      kel_dxs_centred(v[1], v[2], v[3], m, &ds, &e);
      if (e <= std::fabs(m) * SS_FLOOR) e = 0;
      within += e;
    }
  }
  if (validation == nullptr) {
    within = SS - between;
    if (within <= SS * 4096 * KEL_EPS) within = 0;  // rounding of a partition with constant branches
  }
  if (SS <= 1.000001 * within) return 0;
  const double g = std::fabs(h->node_mean) * 1024 * KEL_EPS;
  if (between <= g) return 0;
  if (h->criterion == KEL_CRIT_VARIANCE) {
    double r = ((validation ? h->node_ss2 : SS) - within) / h->node_weight;
    *worth = r <= g ? 0.0 : r;
    return 0;
  }
  if (within <= g) {
    *worth = DBL_MAX;
    return 0;
  }
  *worth = between * (h->node_count - branch_count) / (within * (branch_count - 1));
  return 0;
}

int kel426(int32_t branches, double count, double stat, double *out) {
  if (stat > KEL_CAP) {
    *out = -DBL_MAX;
    return 1;
  }
  *out = 0;
  if (stat <= KEL_EPS) return 0;
  if (count <= KEL_EPS) return DSUP_RAISE(341);
  // No denominator degrees of freedom: the test says nothing, so the partition earns no logworth
  // (rather than the largest one).
  if (count - branches <= KEL_EPS) return 0;
  ZdistF req{};
  req.x = stat;
  req.df1 = branches - 1.0;
  req.df2 = count - branches;
  req.ncp = 0;
  req.flags = 1;
  if (zlogfnc(&req) != 0) return 0;
  *out = -req.logSdf / std::log(10.0);
  return 0;
}
