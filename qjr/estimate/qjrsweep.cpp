// Sweep plans: the rows of a packed symmetric matrix split among worker threads in blocks of about
// equal numbers of elements; the single-pivot sweep on such a plan, and the pivoting sweep that
// takes the largest relative diagonal next.  Signs follow the host's zsweep, so a parallel sweep
// gives the same matrix as a sequential one.
#include <cmath>

#include "dsup/dsup.h"
#include "qjr/estimate/qjrest.h"

namespace {
constexpr double kSmallestNormal = 2.2250738585072019e-308;
// Lead in relative diagonal that a later column needs to displace an earlier candidate in zsweepr,
// so rounding noise does not decide between near equals.
constexpr double kTieBand = 1.053671212772351e-08;
constexpr int kOutOfMemory = 1016;

inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }
}  // namespace

// Chooses between a sequential and a threaded plan and allocates its storage. The pointers are
// cleared first so that zpsweept can release a plan that was only partly built.
int zpsweepi(int workers, int order, int min_columns, int force, QjrSweepPlan *plan) {
  plan->pud.extension = nullptr;
  plan->pud.puddle = nullptr;
  plan->order = order;
  plan->elapsed = 0.0;
  plan->blocks = nullptr;
  plan->vectors = nullptr;
  plan->workers = 0;
  const int minimum = min_columns == 0 ? QJR_SWEEP_MIN_COLUMNS : min_columns;
  const int64_t n = order > 0 ? order : 0;
  if (!((workers >= 2 && order >= minimum) || force)) {
    plan->sequential = 1;
    plan->vectors = static_cast<double *>(dsup_alloc(static_cast<int64_t>(sizeof(double)) * (n > 0 ? n : 1)));
    return plan->vectors == nullptr ? kOutOfMemory : 0;
  }
  // A forced plan has at least one worker.
  const int w = workers < 1 ? 1 : workers;
  plan->sequential = 0;
  plan->workers = w;
  plan->blocks = static_cast<QjrSweepBlock *>(dsup_alloc(static_cast<int64_t>(sizeof(QjrSweepBlock)) * w));
  // Two vectors of n in one allocation: u in the first half, e in the second. A sequential plan
  // needs only n, as work space for zsweep.
  plan->vectors = static_cast<double *>(dsup_alloc(static_cast<int64_t>(sizeof(double)) * 2 * (n > 0 ? n : 1)));
  if (plan->blocks == nullptr || plan->vectors == nullptr) {
    zpsweept(plan);
    return kOutOfMemory;
  }
  const double c = std::floor(static_cast<double>(n) * std::sqrt(1.0 / w));
  for (int k = 0; k < w; ++k) {
    QjrSweepBlock &b = plan->blocks[k];
    b.first = static_cast<int32_t>(std::floor(std::sqrt(static_cast<double>(k)) * c));
    // Rows up to r of the triangle hold about r * r / 2 elements, so borders growing with sqrt(k)
    // give equal shares. The last block ends at order itself because the floors can fall short: n
    // = 300 and w = 3 give c = 173 and a last border of 299, which would leave out row 299.
    b.end = k == w - 1 ? order : static_cast<int32_t>(std::floor(std::sqrt(static_cast<double>(k + 1)) * c));
    b.order = order;
    b.pivot = -1;
    b.matrix = nullptr;
    b.u = plan->vectors;
    b.e = plan->vectors + n;
  }
  zpudi(&plan->pud, w, QJR_PUD_END_STEP, sweepcb);
  return 0;
}

// Subtracts e[i] * u[j] from the rows of one block. Blocks cover separate rows and only read u and
// e, so they run at once without locks. The pivot row is skipped because zpsweep has already
// written its final values.
void sweepBlock(QjrSweepBlock *b) {
  const int k = b->pivot;
  const double *e = b->e, *u = b->u;
  for (int64_t i = b->first; i < b->end; ++i) {
    if (i == k) continue;
    const double ei = e[i];
    if (ei == 0.0) continue;
    double *row = b->matrix + tri(i);
    for (int64_t j = 0; j <= i; ++j) row[j] -= ei * u[j];
  }
}

void sweepcb(RzPuddle *, void *block) { sweepBlock(static_cast<QjrSweepBlock *>(block)); }

void zpsweep(double *a, int k, char *status, double tol, QjrSweepPlan *plan) {
  const int n = plan->order;
  if (plan->sequential) {
    zsweep(a, k, n, status, plan->vectors, tol);
    wtpoll();
    return;
  }
  if (k < 0 || k >= n) {
    xebug("sweep: invalid k: %i", k);
    return;
  }
  const double d = a[tri(k) + k];
  // A refused pivot leaves matrix and status untouched. A negative tol tests the size of the
  // diagonal, so negative pivots can be swept too.
  if (tol >= 0 ? d <= tol : std::fabs(d) <= -tol) return;
  const double start = wzdttme();
  double *u = plan->vectors, *e = plan->vectors + n;
  const double c = 1.0 / d;
  a[tri(k) + k] = c;
  // s keeps the state before the flip; the signs below depend on whether each column's status
  // equals it.
  const bool s = status[k] == '1';
  status[k] = s ? '0' : '1';
  // The old pivot row and column are copied to u and e before being overwritten, since the blocks
  // need the old values. With diagonals 4 and 3, off-diagonal 2 and k = 0: the pivot becomes 0.25,
  // u[1] = 2, e[1] = 0.5, and the last diagonal becomes 3 - 0.5 * 2 = 2.
  for (int j = 0; j < k; ++j) {
    const double v = a[tri(k) + j];
    u[j] = v;
    e[j] = ((status[j] == '1') == s) ? v * c : -v * c;
    a[tri(k) + j] = -v * c;
  }
  for (int i = k + 1; i < n; ++i) {
    const double v = a[tri(i) + k];
    u[i] = ((status[i] == '1') == s) ? v : -v;
    e[i] = v * c;
    a[tri(i) + k] = v * c;
  }
  // A zero u[k] keeps the finished column k unchanged in the rows below the pivot.
  u[k] = 0.0;
  e[k] = 0.0;
  for (int w = 0; w < plan->workers; ++w) {
    plan->blocks[w].pivot = k;
    plan->blocks[w].matrix = a;
    zpudenq(&plan->pud, &plan->blocks[w]);
  }
  zpudwt(&plan->pud);
  plan->elapsed += wzdttme() - start;
  wtpoll();
}

void zpsweept(QjrSweepPlan *plan) {
  // The workers are stopped before the blocks and vectors they read are freed.
  if (!plan->sequential) zpudt(&plan->pud);
  if (plan->blocks != nullptr) dsup_free(plan->blocks);
  if (plan->vectors != nullptr) dsup_free(plan->vectors);
  plan->blocks = nullptr;
  plan->vectors = nullptr;
}

int zsweepr(double *a, int first, int last, int order, char *status, const double *scale, double *work,
            double tol, double *, const void *, QjrSweepPlan *plan, int) {
  // The relative test below decides which pivots are fit, so the sweep gets a tiny absolute
  // tolerance. With tol itself, a diagonal of 1e-12 with scale 1e-12 would pass at ratio 1 and
  // then be refused.
  const double effective = tol >= 0 ? std::fmin(kSmallestNormal, tol) : -kSmallestNormal;
  const double threshold = std::fabs(tol);
  int swept = 0;
  for (int round = 0; round <= last - first; ++round) {
    int candidate = -1;
    double bound = threshold;
    for (int k = first; k <= last; ++k) {
      // Swept columns are passed over, so no column is swept twice and undone.
      if (status[k] != '0') continue;
      const double sk = scale != nullptr ? std::fabs(scale[k]) : 1.0;
      if (sk == 0.0) continue;
      double r = a[tri(k) + k] / sk;
      if (tol < 0) r = std::fabs(r);
      if (r > bound) {
        candidate = k;
        // Raising the bound by the band makes a later column win only by a clear lead.
        bound = r + kTieBand;
      }
    }
    if (candidate < 0) break;
    if (plan != nullptr)
      zpsweep(a, candidate, status, effective, plan);
    else
      zsweep(a, candidate, order, status, work, effective);
    ++swept;
  }
  return swept;
}
