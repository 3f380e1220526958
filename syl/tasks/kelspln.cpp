// The smoothing spline of a binned input.
#define DSUP_MODULE "kelspln"
#include "syl/tasks/kelspln.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "kel/assess/kelevalo.h"
#include "kel/search/keltdxy.h"

namespace {

constexpr int32_t kNameLength = 32;
// Room for OBS, the ten digits of the largest 32-bit number and the terminating zero, 14 bytes in
// all.
constexpr int32_t kObsNameBytes = 16;

// Nonzero codes up to 3, negative ones included, get a traceback entry; larger ones pass through
// unchanged.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// A count of zero still takes one double, so null means only a refused request. That is reported
// here, and callers just return -374.
double *take(int64_t count) {
  const int64_t bytes = 8 * (count > 0 ? count : 1);
  auto *p = static_cast<double *>(dsup_alloc(bytes));
  if (p == nullptr) DSUP_NOMEM(bytes);
  return p;
}

// Each row stores five values, columns row-2 to row+2, with the diagonal at offset 2: row 3,
// column 4 is band[18]. A column further away would land in another row's values.
double &cell(double *band, int32_t row, int32_t column) { return band[5 * row + (column - row + 2)]; }

// Blank padded without a terminating zero, as a fixed-length character column; text may have at
// most kNameLength characters.
void set_text(char *buffer, const char *text) {
  std::memset(buffer, ' ', kNameLength);
  std::memcpy(buffer, text, std::strlen(text));
}

// Defines VARIABLE, LAMBDA and OBS1 .. OBSn bound to the buffers; names holds n names.
int define_columns(int32_t n, VekDataSet *output, char *variable, double *lambda, double *row, char *names,
                   VekPutList **list) {
  int status = xvputi(output, n + 2, 0, list);
  if (status < 0) return DSUP_HOSTFAIL(status);
  if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  int rc = kel_eval_put_column(*list, "VARIABLE", VEK_TYPE_CHAR, kNameLength, nullptr, variable);
  if (rc == 0) rc = kel_eval_put_column(*list, "LAMBDA", VEK_TYPE_NUMERIC, 8, "Lambda", lambda);
  for (int32_t i = 0; rc == 0 && i < n; ++i) {
    char *name = names + static_cast<int64_t>(i) * kObsNameBytes;
    std::snprintf(name, kObsNameBytes, "OBS%i", i + 1);
    rc = kel_eval_put_column(*list, name, VEK_TYPE_NUMERIC, 8, name, &row[i]);
  }
  if (rc != 0) return rc == -298 ? rc : traced(rc);
  status = xvpute(*list);
  if (status < 0) return DSUP_HOSTFAIL(status);
  if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  return 0;
}

}  // namespace

void kel_spln_destruct(KelSpline *s) {
  dsup_free(s->means);
  dsup_free(s->frequencies);
  dsup_free(s->rhs);
  dsup_free(s->band);
  s->means = s->frequencies = s->rhs = s->band = nullptr;
}

int kel_spln_init_struct(KelSpline *s, VekDataSet *output, void *table) {
  // Clears the pointers first, so that a failed allocation below leaves only null or owned
  // pointers for kel_spln_destruct.
  std::memset(s, 0, sizeof *s);
  s->table = table;
  s->output = output;
  int32_t bins = 0;
  double *lower = nullptr, *upper = nullptr, *cells = nullptr;
  int rc = KelTdxyGetResult(table, nullptr, &bins, nullptr, nullptr, nullptr, &lower, &upper, &cells);
  if (rc != 0) return traced(rc);
  // The system has one equation per interior bin, so fewer than three bins leave nothing to solve.
  if (bins <= 2) return DSUP_RAISE(388);
  double totals[6] = {};
  rc = KelTdxyGetIntervalYTotals(table, &totals[0], &totals[1], &totals[2], &totals[3], &totals[4], &totals[5]);
  if (rc != 0) return traced(rc);
  s->n = bins;
  // The bounds are kept as the table gave them and are not released by kel_spln_destruct, so the
  // table must outlive the spline.
  s->lower = lower;
  s->upper = upper;
  s->variance = totals[3] > 0 ? totals[5] / totals[3] : 0.0;
  s->band_size = 5 * (bins - 2);
  s->means = take(bins);
  s->frequencies = take(bins);
  s->rhs = take(bins - 2);
  s->band = take(s->band_size);
  if (s->means == nullptr || s->frequencies == nullptr || s->rhs == nullptr || s->band == nullptr) {
    kel_spln_destruct(s);
    return -374;
  }
  for (int32_t i = 0; i < bins; ++i) {
    // Four values per bin, the frequency at 1 and the target sum at 2: frequency 4 and sum 10 give
    // the mean 2.5. An empty bin gets a missing mean.
    const double f = cells[4 * i + 1];
    s->frequencies[i] = f;
    s->means[i] = f != 0 ? cells[4 * i + 2] / f : dsup_missing();
  }
  return 0;
}

// Second differences of the bin means: 1, 4, 9 give 1 - 8 + 9 = 2. Means on a straight line give
// zeros.
void kel_spln_compute_qty(KelSpline *s) {
  const double *m = s->means;
  for (int32_t i = 0; i + 2 < s->n; ++i) s->rhs[i] = m[i] - 2 * m[i + 1] + m[i + 2];
}

void kel_spln_compute_leftmtx(KelSpline *s, double lambda) {
  const int32_t rows = s->n - 2;
  const double k = 6 * lambda * s->variance;
  const double *f = s->frequencies;
  double *a = s->band;
  std::memset(a, 0, sizeof(double) * static_cast<size_t>(s->band_size));
  for (int32_t i = 0; i < rows; ++i) {
    double *r = a + 5 * i;
    r[2] = k * (f[i] + 4 * f[i + 1] + f[i + 2]);
    r[3] = k * -2 * (f[i + 1] + f[i + 2]) + 1;
    r[4] = k * f[i + 2];
    // 1 on the diagonal of the end rows (once for a single row), 4 on the others.
    r[2] += i == 0 || i == rows - 1 ? 1 : 4;
    // The matrix is symmetric: the lower diagonals are copied from the upper ones of the two rows
    // before, so rows must be filled in ascending order.
    if (i >= 1) r[1] = a[5 * (i - 1) + 3];
    if (i >= 2) r[0] = a[5 * (i - 2) + 4];
  }
}

// Gaussian elimination without row exchanges, which keeps the fill within the five diagonals. Both
// arrays are overwritten, and rhs ends as the solution. A zero or non-finite pivot, or a
// non-finite result, returns 1 with the arrays half worked.
int kel_spln_sweep(int32_t rows, double *band, double *rhs) {
  for (int32_t k = 0; k < rows; ++k) {
    const double pivot = cell(band, k, k);
    if (pivot == 0 || !std::isfinite(pivot)) return 1;
    for (int32_t i = k + 1; i < rows && i <= k + 2; ++i) {
      const double factor = cell(band, i, k) / pivot;
      if (factor == 0) continue;
      for (int32_t c = k; c < rows && c <= k + 2; ++c) cell(band, i, c) -= factor * cell(band, k, c);
      rhs[i] -= factor * rhs[k];
    }
  }
  // Back substitution runs from the last row up, as each row needs the two solved values after it.
  for (int32_t k = rows - 1; k >= 0; --k) {
    double v = rhs[k];
    for (int32_t c = k + 1; c < rows && c <= k + 2; ++c) v -= cell(band, k, c) * rhs[c];
    rhs[k] = v / cell(band, k, k);
    if (!std::isfinite(rhs[k])) return 1;
  }
  return 0;
}

int kel_spln_compute_spline(KelSpline *s, double lambda, double *fitted) {
  const int32_t n = s->n;
  bool usable = true;
  for (int32_t i = 0; i < n; ++i) usable = usable && s->frequencies[i] != 0 && std::isfinite(s->means[i]);
  if (usable) {
    // Both are rebuilt on every call because the sweep destroys them; this lets one structure
    // serve several lambdas.
    kel_spln_compute_qty(s);
    kel_spln_compute_leftmtx(s, lambda);
    usable = kel_spln_sweep(n - 2, s->band, s->rhs) == 0;
  }
  if (!usable) {
    // One empty bin is enough to make the whole curve missing, not just its own value.
    for (int32_t i = 0; i < n; ++i) fitted[i] = dsup_missing();
    return 1;
  }
  const double *g = s->rhs;
  fitted[0] = s->means[0];
  fitted[n - 1] = s->means[n - 1];
  for (int32_t j = 1; j <= n - 2; ++j) {
    double d = 2 * g[j - 1];
    // Bins next to an end lack one neighbour in g, and its term is left out; with n = 3 only 2 *
    // g[0] remains.
    if (j >= 2) d -= g[j - 2];
    if (j <= n - 3) d -= g[j];
    fitted[j] = s->means[j] + d * 2 * lambda / s->frequencies[j];
  }
  return 0;
}

int KelSplnWrap(VekDataSet *output, void *table) {
  KelSpline s;
  int rc = kel_spln_init_struct(&s, output, table);
  if (rc != 0) return rc;
  const int32_t n = s.n;
  double *row = take(n);
  auto *names = static_cast<char *>(dsup_alloc(static_cast<int64_t>(n) * kObsNameBytes));
  if (row == nullptr || names == nullptr) {
    // A refused row buffer was already reported by take.
    if (names == nullptr) DSUP_NOMEM(static_cast<int64_t>(n) * kObsNameBytes);
    dsup_free(row);
    dsup_free(names);
    kel_spln_destruct(&s);
    return -374;
  }
  char variable[kNameLength];
  // Stays missing for the FREQUENCY and X rows, which belong to no lambda.
  double lambda = dsup_missing();
  VekPutList *list = nullptr;
  rc = define_columns(n, output, variable, &lambda, row, names, &list);
  if (rc == 0) {
    set_text(variable, "FREQUENCY");
    for (int32_t i = 0; i < n; ++i) row[i] = s.frequencies[i];
    rc = kel_eval_put_row(output, list);
  }
  if (rc == 0) {
    set_text(variable, "X");
    for (int32_t i = 0; i < n; ++i) row[i] = (s.lower[i] + s.upper[i]) * 0.5;
    rc = kel_eval_put_row(output, list);
  }
  int32_t k = 1;
  // Lambda runs through 1, 0.2, 0.04, 0.008 and 0.0016, giving YHAT1 to YHAT5; the next value,
  // 0.00032, is under the limit tested after the row is written.
  for (double l = 1; rc == 0; l /= 5, ++k) {
    char text[16];
    std::snprintf(text, sizeof text, "YHAT%i", k);
    set_text(variable, text);
    lambda = l;
    // The result is not tested: a curve that cannot be computed is written as a row of missing
    // values.
    kel_spln_compute_spline(&s, l, row);
    rc = kel_eval_put_row(output, list);
    if (l / 5 <= 0.001) break;
  }
  if (rc == 0) rc = DSUP_HOSTCHECK(xomsg(output));
  dsup_free(row);
  dsup_free(names);
  kel_spln_destruct(&s);
  return rc;
}
