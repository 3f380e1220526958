// Weight-of-evidence criterion (WOE) of a binary class target: the information value of a
// partition, the value lost by joining two rows and the reassignment of one atom.
#define DSUP_MODULE "kelhwoe"
#include <cmath>
#include <cstring>

#include "kel/search/kelsearch.h"

namespace {

// Shares at or below this count as absent. It also stands in for the absent share in the
// logarithm, which keeps a one-class row's term finite.
constexpr double FLOOR = 1e-12;

// The block when it carries the criterion's tag; otherwise condition 390 is raised.
KelWoeWorkBlock *checked(void *block, int line) {
  // The null test must come first, since the tag is read through the pointer. The line is the
  // caller's, so the condition is raised with the place of the failed call.
  if (block == nullptr || static_cast<KelCapsuleHeader *>(block)->type_tag != KEL_TAG_WOE) {
    dsup_raise(390, DSUP_MODULE, line);
    return nullptr;
  }
  return static_cast<KelWoeWorkBlock *>(block);
}

// Term of a row with class weights x0 and x1 (factors applied).
double term(const KelWoeWorkBlock *h, double x0, double x1) {
  // A class with almost no weight brings the adjustment to both classes, but the totals stay as
  // they are: 0 and 8 with an adjustment of 0.5 become 0.5 and 8.5.
  if (x0 <= KEL_EPS || x1 <= KEL_EPS) {
    x0 += h->adjustment;
    x1 += h->adjustment;
  }
  double d0 = h->total0 > 0 ? x0 / h->total0 : 0.0;
  double d1 = h->total1 > 0 ? x1 / h->total1 : 0.0;
  // Both factors have the same sign, so the term is never negative: shares 0.5 and 0.25 give 0.25
  // * ln 2, about 0.173.
  if (d0 > FLOOR && d1 > FLOOR) return (d0 - d1) * std::log(d0 / d1);
  if (d0 > FLOOR) return d0 * std::log(d0 / FLOOR);
  if (d1 > FLOOR) return d1 * std::log(d1 / FLOOR);
  return 0;
}

inline double c0(const KelWoeWorkBlock *h, const double *r) { return r[1] * h->factor0; }
inline double c1(const KelWoeWorkBlock *h, const double *r) { return r[3] * h->factor1; }

}  // namespace

int kel291(int64_t *bytes) {
  *bytes = 64;
  return 0;
}

int kel293(void *block, int64_t bytes, int32_t, int32_t rows, const double *table, const double *factors,
           double adjustment) {
  if (block == nullptr || bytes < static_cast<int64_t>(sizeof(KelWoeWorkBlock))) return DSUP_RAISE(389);
  // Clearing comes before kel901 tags the block, and it gives the totals summed below their zero
  // start.
  std::memset(block, 0, static_cast<size_t>(bytes));
  int rc = kel901(block, KEL_TAG_WOE);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *h = static_cast<KelWoeWorkBlock *>(block);
  h->header.byte_length = static_cast<uint64_t>(bytes);
  h->adjustment = adjustment;
  // The factors must be stored before the loop, because c0 and c1 read them from the block.
  h->factor0 = factors[0];
  h->factor1 = factors[1];
  for (int i = 0; i < rows; ++i) {
    h->total0 += c0(h, table + 4 * static_cast<int64_t>(i));
    h->total1 += c1(h, table + 4 * static_cast<int64_t>(i));
  }
  return 0;
}

int kel294(void *block, int32_t branch_count, const double *branches, double *worth) {
  KelWoeWorkBlock *h = checked(block, __LINE__);
  if (h == nullptr) return -390;
  double s = 0;
  for (int b = 0; b < branch_count; ++b) {
    const double *r = branches + 4 * static_cast<int64_t>(b);
    // Shares are taken against the totals kel293 stored, not against the sum of these branches.
    s += term(h, c0(h, r), c1(h, r));
  }
  *worth = s;
  return 0;
}

int kel292(void *block, const double *table, int32_t a, int32_t b, double *cost) {
  KelWoeWorkBlock *h = checked(block, __LINE__);
  if (h == nullptr) return -390;
  // With totals of 10 and 10 and factors of 1, joining (4, 1) and (1, 4) costs 2 * 0.3 * ln 4,
  // about 0.83, as the joined row's term is 0.
  const double *ra = table + 4 * static_cast<int64_t>(a), *rb = table + 4 * static_cast<int64_t>(b);
  *cost = term(h, c0(h, ra), c1(h, ra)) + term(h, c0(h, rb), c1(h, rb)) -
          term(h, c0(h, ra) + c0(h, rb), c1(h, ra) + c1(h, rb));
  return 0;
}

int kel290(void *block, int32_t atom, const double *atoms, int32_t first, int32_t last, const double *branches,
           int32_t *branch) {
  KelWoeWorkBlock *h = checked(block, __LINE__);
  if (h == nullptr) return -390;
  const double *ar = atoms + 4 * static_cast<int64_t>(atom);
  const int f = *branch;
  const double *fr = branches + 4 * static_cast<int64_t>(f);
  const double a0 = c0(h, ar), a1 = c1(h, ar), f0 = c0(h, fr), f1 = c1(h, fr);
  // An atom holding the branch's whole weight stays, since moving it would leave the branch empty.
  if (a0 + a1 == f0 + f1) return 0;
  const double tf = term(h, f0, f1), tr = term(h, f0 - a0, f1 - a1);
  double best = 0;
  int to = f;
  for (int l = first; l <= last; ++l) {
    if (l == f) continue;
    const double *lr = branches + 4 * static_cast<int64_t>(l);
    const double l0 = c0(h, lr), l1 = c1(h, lr);
    // Only the source and target terms change in a move, so their difference is the whole
    // partition's gain. The strict test below keeps the atom in place on a tie with 0, and the
    // first of equal targets wins.
    double gain = term(h, l0 + a0, l1 + a1) + tr - term(h, l0, l1) - tf;
    if (gain > best) {
      best = gain;
      to = l;
    }
  }
  *branch = to;
  return 0;
}
