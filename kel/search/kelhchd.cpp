// Chi-square criteria (CHISQ, PCHISQ): Pearson's statistic of a branches-by-classes table as the
// worth, the statistic of two rows as the merge cost, the reassignment of one atom, and -log10 of
// the upper-tail probability of a statistic.
#define DSUP_MODULE "kelhchd"
#include <cfloat>
#include <cmath>

#include "kel/search/kelsearch.h"
#include "subs/zsubs.h"

namespace {

// Keeps the class totals, factors and row shares for Pearson's statistic in one caller-owned
// block. kel412 gives its size and kel414 must lay it out before any other routine opens it.
// kel418 then scores a whole table, while kel413 and kel411 compare two rows at a time through
// pearson2. All three write to the same class vector, so its contents last only until the next of
// these calls. kel416 stands apart and needs no block.
struct Block {
  KelChiSquareWorkBlock *h;
  int c;
  double *cls;
  const double *fac;
  const double *fac2;
  double *rows;
  int64_t row_capacity;
};

Block open(void *block) {
  auto *h = static_cast<KelChiSquareWorkBlock *>(block);
  auto *base = static_cast<unsigned char *>(block);
  // Row work takes whatever is left at the end of the block, so its capacity follows from the byte
  // length stored by kel414.
  int64_t cap = (static_cast<int64_t>(h->header.byte_length) - h->row_work) / 8;
  return Block{h,
               h->classes,
               reinterpret_cast<double *>(base + h->class_work),
               reinterpret_cast<const double *>(base + h->factors),
               reinterpret_cast<const double *>(base + h->factors2),
               reinterpret_cast<double *>(base + h->row_work),
               cap};
}

// Weighted class frequency k of row a + sign x row b (b may be absent).
inline double cell(const double *a, const double *b, double sign, const double *fac, int k) {
  return (a[2 * k + 1] + (b ? sign * b[2 * k + 1] : 0.0)) * fac[k];
}

// Pearson statistic of the 2 x c table (row x, row y), y = y1 + sign y2.  Cells whose class or row
// share is 0 are skipped.
double pearson2(const Block &b, const double *x, const double *y1, const double *y2, double sign) {
  double rx = 0, ry = 0;
  for (int k = 0; k < b.c; ++k) {
    double u = cell(x, nullptr, 0, b.fac, k), v = cell(y1, y2, sign, b.fac, k);
    // The class totals go into the block's shared scratch vector, replacing what kel418 may have
    // left there.
    b.cls[k] = u + v;
    rx += u;
    ry += v;
  }
  double N = rx + ry;
  if (!(N > 0)) return 0;
  rx /= N;
  ry /= N;
  double sum = 0;
  for (int k = 0; k < b.c; ++k) {
    // Works on shares and multiplies by N at the end. Rows (6, 2) and (2, 6) have four cells that
    // differ by 0.125 from an expected share of 0.25; each adds 0.0625, and 16 x 0.25 gives 4.
    double S = b.cls[k] / N;
    if (S == 0) continue;
    if (rx != 0) {
      double d = cell(x, nullptr, 0, b.fac, k) / N - rx * S;
      sum += d * d / (rx * S);
    }
    if (ry != 0) {
      double d = cell(y1, y2, sign, b.fac, k) / N - ry * S;
      sum += d * d / (ry * S);
    }
  }
  return N * sum;
}

double row_weight(const Block &b, const double *a, const double *m, double sign) {
  double t = 0;
  for (int k = 0; k < b.c; ++k) t += cell(a, m, sign, b.fac, k);
  return t;
}

}  // namespace

int kel412(int32_t largest_rows, int32_t classes, int64_t *bytes) {
  // Three vectors of doubles per class and one double per row follow the 56 header bytes: 2
  // classes and 10 rows need 56 + 48 + 80 = 184.
  double total = 56.0 + 24.0 * classes + 8.0 * largest_rows;
  if (total >= 9007199254740992.0) return DSUP_RAISE(287);
  *bytes = 56 + 24 * static_cast<int64_t>(classes) + 8 * static_cast<int64_t>(largest_rows);
  return 0;
}

int kel414(void *block, int64_t bytes, int32_t, int32_t classes, const double *factors, const double *factors2) {
  // The minimum leaves out row work, as the two-row comparisons do not use it; kel418 checks the
  // row capacity itself.
  if (block == nullptr || classes < 1 || bytes < 56 + 24 * static_cast<int64_t>(classes)) return DSUP_RAISE(389);
  int rc = kel901(block, KEL_TAG_CHISQ);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *h = static_cast<KelChiSquareWorkBlock *>(block);
  h->header.byte_length = static_cast<uint64_t>(bytes);
  h->classes = classes;
  int64_t c = classes;
  h->class_work = sizeof(KelChiSquareWorkBlock);
  h->factors = h->class_work + 8 * c;
  h->factors2 = h->factors + 8 * c;
  h->row_work = h->factors2 + 8 * c;
  auto *base = static_cast<unsigned char *>(block);
  auto *fac = reinterpret_cast<double *>(base + h->factors);
  auto *fac2 = reinterpret_cast<double *>(base + h->factors2);
  for (int k = 0; k < classes; ++k) {
    fac[k] = factors[k];
    // Only a placeholder, so kel418 may be asked for the second factors only if they were given
    // here.
    fac2[k] = factors2 ? factors2[k] : -DBL_MAX;
  }
  return 0;
}

int kel418(void *block, int32_t w, int32_t branch_count, const double *branches, int32_t second_factors,
           double *worth) {
  Block b = open(block);
  const double *fac = second_factors ? b.fac2 : b.fac;
  *worth = 0;
  if (branch_count <= 0) return 0;
  if (branch_count > b.row_capacity) return DSUP_RAISE(389);
  const int c = b.c;
  double N = 0;
  for (int k = 0; k < c; ++k) b.cls[k] = 0;
  for (int j = 0; j < branch_count; ++j) {
    const double *row = branches + static_cast<int64_t>(j) * w;
    double r = 0;
    for (int k = 0; k < c; ++k) {
      double x = row[2 * k + 1] * fac[k];
      r += x;
      b.cls[k] += x;
    }
    // Row totals are kept because the expected shares need the grand total, which is known only
    // after this pass.
    b.rows[j] = r;
    N += r;
  }
  if (!(N > 0)) return 0;
  for (int k = 0; k < c; ++k) b.cls[k] /= N;
  for (int j = 0; j < branch_count; ++j) b.rows[j] /= N;
  double sum = 0;
  for (int j = 0; j < branch_count; ++j) {
    const double R = b.rows[j];
    if (R == 0) continue;
    const double *row = branches + static_cast<int64_t>(j) * w;
    for (int k = 0; k < c; ++k) {
      const double S = b.cls[k];
      if (S == 0) continue;
      double o = row[2 * k + 1] * fac[k] / N;
      double d = o - R * S;
      // Skips deviations within rounding error of the observed share. For an empty cell the limit
      // is 0, so its full expected share still counts.
      if (std::fabs(d) <= o * 128 * KEL_EPS) continue;
      sum += d * d / (R * S);
    }
  }
  *worth = N * sum;
  return 0;
}

int kel413(void *block, int32_t w, const double *table, int32_t a, int32_t b2, double *cost) {
  Block b = open(block);
  *cost = pearson2(b, table + static_cast<int64_t>(a) * w, table + static_cast<int64_t>(b2) * w, nullptr, 0);
  return 0;
}

int kel411(void *block, int32_t w, int32_t atom, const double *atoms, int32_t first, int32_t last,
           const double *branches, int32_t *branch) {
  Block b = open(block);
  const int f = *branch;
  if (f < 0 || f > last) return DSUP_RAISE(323);
  const double *ar = atoms + static_cast<int64_t>(atom) * w;
  const double *fr = branches + static_cast<int64_t>(f) * w;
  // The atom makes up its whole branch, and taking it out would leave nothing to compare it with.
  if (row_weight(b, ar, nullptr, 0) == row_weight(b, fr, nullptr, 0)) return 0;
  // Compares the atom with its own branch after taking it out, since leaving it in would make the
  // current branch look closer than it is.
  double best = pearson2(b, ar, fr, ar, -1.0);
  // The statistic cannot go below 0, so no other branch could be strictly better.
  if (best == 0) return 0;
  int to = f;
  for (int l = first; l <= last; ++l) {
    if (l == f) continue;
    double t = pearson2(b, ar, branches + static_cast<int64_t>(l) * w, nullptr, 0);
    if (t < best) {
      best = t;
      to = l;
    }
  }
  *branch = to;
  return 0;
}

int kel416(int32_t rows, int32_t columns, double stat, double *out) {
  // Above the cap no probability is computed: the result is -DBL_MAX and the return value 1, which
  // callers must tell apart from the normal 0.
  if (stat > KEL_CAP) {
    *out = -DBL_MAX;
    return 1;
  }
  int64_t df = (static_cast<int64_t>(rows) - 1) * (static_cast<int64_t>(columns) - 1);
  *out = 0;
  // A zero, negative or NaN statistic, or a table with a single row or column, gives 0, which
  // corresponds to a probability of 1.
  if (!(stat > 0) || df < 1) return 0;
  ZdistChi req{};
  req.x = stat;
  req.df = static_cast<double>(df);
  req.ncp = 0;
  req.flags = 1;
  // The tail comes back as a natural log, so a very small probability does not underflow. Dividing
  // by ln 10 and changing the sign turns ln 0.001, about -6.908, into 3.
  if (zlogcnc(&req) != 0) return 0;
  *out = -req.logSdf / std::log(10.0);
  return 0;
}

int kel_hchd_unpack_capsule(void *block, int32_t second, double **class_work, double **row_work,
                            double **factors) {
  Block b = open(block);
  // Null outputs are skipped. The pointers lead into the block itself, so they are valid only as
  // long as it is, later scoring calls overwrite the work vectors, and writing to the factors
  // changes later results.
  if (class_work) *class_work = b.cls;
  if (row_work) *row_work = b.rows;
  if (factors) *factors = const_cast<double *>(second ? b.fac2 : b.fac);
  return 0;
}
