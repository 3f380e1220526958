// Impurity criteria (ENTROPY, ERATIO, GINI, GRATIO, MISCLASS): the work block, the worth of a
// partition with optional validation agreement, the merge cost of two rows and the reassignment of
// one atom.  Rows are read as sums of up to two table rows (a row plus or minus another), so that
// nothing is copied.
#define DSUP_MODULE "kelhc45"
#include <cfloat>
#include <cmath>

#include "kel/search/kelsearch.h"

namespace {

// Gathers typed pointers into one caller-owned memory block, so that every scoring routine works
// without allocating. kel404 gives the size and kel406 must fill the block first, because open
// only turns the offsets stored there into addresses. After that kel407 scores a whole partition,
// kel405 prices the merging of two rows and kel403 looks for a better branch for one atom, each
// through the same row impurity. kel407 also writes to the scratch vectors in the block, so two
// threads must not score with one block at the same time.
struct Block {
  KelImpurityWorkBlock *h;
  int c;
  const double *fac;
  const double *fac2;
  double *work;
  const double *matrix;
};

Block open(void *block) {
  auto *h = static_cast<KelImpurityWorkBlock *>(block);
  auto *base = static_cast<unsigned char *>(block);
  Block b{h, h->classes, reinterpret_cast<const double *>(base + h->factors),
          reinterpret_cast<const double *>(base + h->factors2), reinterpret_cast<double *>(base + h->work),
          h->matrix ? reinterpret_cast<const double *>(base + h->matrix) : nullptr};
  return b;
}

// A row seen as a + sign x b (b may be absent), with class factors.
struct Row {
  const double *a;
  const double *b;
  double sign;
  const double *fac;
  // Class k is read from the second double of its pair, at 2k + 1. Because the sum or difference
  // is formed on each read, the rows behind a and b must stay unchanged while the Row is in use.
  double cls(int k) const { return (a[2 * k + 1] + (b ? sign * b[2 * k + 1] : 0.0)) * fac[k]; }
};

double row_total(const Row &r, int c) {
  double t = 0;
  for (int k = 0; k < c; ++k) t += r.cls(k);
  return t;
}

// Decision of a row whose class k weighs cls(k): the heaviest class, or the least expected cost
// under the matrix; the first wins ties.
template <class Cls>
int decide_by(const Block &b, Cls cls) {
  // The matrix is read with the decision as row and the actual class as column. With class weights
  // 8 and 2 and matrix rows (0, 10) and (1, 0), decision 0 costs 20 and decision 1 costs 8, so
  // class 1 is chosen although class 0 is heavier.
  int d = 0;
  if (b.matrix == nullptr) {
    double best = -DBL_MAX;
    for (int k = 0; k < b.c; ++k) {
      double f = cls(k);
      if (f > best) {
        best = f;
        d = k;
      }
    }
    return d;
  }
  double best = DBL_MAX;
  for (int j = 0; j < b.c; ++j) {
    double cost = 0;
    for (int k = 0; k < b.c; ++k) cost += cls(k) * b.matrix[j * b.c + k];
    if (cost < best) {
      best = cost;
      d = j;
    }
  }
  return d;
}

int decide(const Block &b, const Row &r) {
  return decide_by(b, [&](int k) { return r.cls(k); });
}

double class_term(int criterion, double p, bool decided) {
  if (p <= 0 || p >= 1) return 0;
  switch (criterion) {
    case KEL_CRIT_ENTROPY:
    case KEL_CRIT_ERATIO:
      return p > KEL_EPS ? -p * std::log(p) : 0.0;
    case KEL_CRIT_GINI:
    case KEL_CRIT_GRATIO:
      // Summed over shares that add up to 1, this gives 1 minus the sum of squares: shares 0.75
      // and 0.25 give 0.1875 twice, 0.375 in all.
      return p * (1 - p);
    case KEL_CRIT_MISCLASS:
      return decided ? 0.0 : p;
    default:
      return 0;
  }
}

// Impurity of a row with its decision d (-1 when rows are not given decisions); an empty row is
// pure.
double impurity_with(const Block &b, const Row &r, int d) {
  double total = row_total(r, b.c);
  // Written as a negated comparison so that a NaN total also returns here, before the division.
  if (!(total > 0)) return 0;
  double imp = 0;
  for (int k = 0; k < b.c; ++k) {
    double g = class_term(b.h->criterion, r.cls(k) / total, k == d);
    // With a matrix, each class term is scaled by the cost of deciding d when the class is k,
    // whichever criterion is in use.
    if (b.matrix != nullptr && d >= 0) g *= b.matrix[d * b.c + k];
    imp += g;
  }
  return imp;
}

double impurity(const Block &b, const Row &r) {
  int d = (b.h->flags & KEL_IMP_DECIDES) ? decide(b, r) : -1;
  return impurity_with(b, r, d);
}

double entropy_share(double s) { return (s > KEL_EPS && s < 1) ? -s * std::log(s) : 0.0; }
double gini_share(double s) { return (s > 0 && s < 1) ? s * (1 - s) : 0.0; }

}  // namespace

int kel404(int32_t classes, int32_t has_matrix, int64_t *bytes) {
  // Five vectors of c doubles follow the 72 header bytes: two of factors and three of scratch. A
  // matrix adds c x c more, so 3 classes need 192 bytes, or 264 with a matrix.
  int64_t c = classes;
  *bytes = has_matrix ? 72 + 8 * c * (5 + c) : 72 + 40 * c;
  return 0;
}

int kel406(void *block, int32_t criterion, int64_t bytes, int32_t classes, int32_t rows, const double *table,
           const double *factors, const double *factors2, const double *matrix) {
  int64_t need = 0;
  kel404(classes, matrix != nullptr, &need);
  if (block == nullptr || bytes < need || classes < 1) return DSUP_RAISE(389);
  int rc = kel901(block, KEL_TAG_IMPURITY);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *h = static_cast<KelImpurityWorkBlock *>(block);
  h->header.byte_length = static_cast<uint64_t>(bytes);
  h->criterion = criterion;
  h->classes = classes;
  h->flags = KEL_IMP_ALWAYS;
  if (criterion == KEL_CRIT_MISCLASS || matrix != nullptr) h->flags |= KEL_IMP_DECIDES;
  if (matrix != nullptr) h->flags |= KEL_IMP_MATRIX;
  int64_t c = classes;
  // The order and lengths of these parts must stay in step with the size computed by kel404. A
  // matrix offset of 0 means no matrix, which open turns into a null pointer.
  h->factors = sizeof(KelImpurityWorkBlock);
  h->factors2 = h->factors + 8 * c;
  h->work = h->factors2 + 8 * c;
  h->matrix = matrix ? h->work + 24 * c : 0;
  auto *base = static_cast<unsigned char *>(block);
  auto *fac = reinterpret_cast<double *>(base + h->factors);
  auto *fac2 = reinterpret_cast<double *>(base + h->factors2);
  auto *work = reinterpret_cast<double *>(base + h->work);
  h->node_total = 0;
  for (int k = 0; k < classes; ++k) {
    fac[k] = factors[k];
    // The filler is no usable factor. kel407 reads the second factors whenever it gets a
    // validation table, so that call needs a block set up with factors2.
    fac2[k] = factors2 ? factors2[k] : -DBL_MAX;
    double s = 0;
    // Rows are stepped by exactly 2c doubles here, while the other routines take their row width
    // as an argument.
    for (int i = 0; i < rows; ++i) s += table[static_cast<int64_t>(i) * 2 * c + 2 * k + 1];
    h->node_total += fac[k] * s;
  }
  for (int64_t i = 0; i < 2 * c; ++i) work[i] = -DBL_MAX;
  if (matrix != nullptr) {
    auto *m = reinterpret_cast<double *>(base + h->matrix);
    for (int64_t i = 0; i < c * c; ++i) m[i] = matrix[i];
  }
  return 0;
}

int kel407(void *block, int32_t w, int32_t branch_count, const double *branches, const double *validation,
           double *worth) {
  Block b = open(block);
  const int c = b.c;
  const bool decides = (b.h->flags & KEL_IMP_DECIDES) != 0;
  const double *eval = validation ? validation : branches;
  const double *efac = validation ? b.fac2 : b.fac;
  // Three scratch vectors of c doubles each; whatever an earlier call left in them is overwritten.
  double *ratio = b.work, *train = b.work + c, *node = b.work + 2 * c;
  // Class totals of the evaluated table (node) and of the training table (train).
  for (int k = 0; k < c; ++k) {
    node[k] = 0;
    train[k] = 0;
    for (int i = 0; i < branch_count; ++i) {
      node[k] += eval[static_cast<int64_t>(i) * w + 2 * k + 1] * efac[k];
      train[k] += branches[static_cast<int64_t>(i) * w + 2 * k + 1] * b.fac[k];
    }
  }
  // The node's decision from the training class totals.
  int node_decision = decides ? decide_by(b, [&](int k) { return train[k]; }) : -1;
  double W = 0, T = 0;
  for (int k = 0; k < c; ++k) {
    W += node[k];
    T += train[k];
  }
  if (!(W > 0)) {
    *worth = 0;
    return 0;
  }
  double I0 = 0;
  for (int k = 0; k < c; ++k) {
    node[k] /= W;
    train[k] = T > 0 ? train[k] / T : 0.0;
    double g = class_term(b.h->criterion, node[k], k == node_decision);
    if (b.matrix != nullptr && node_decision >= 0) g *= b.matrix[node_decision * c + k];
    I0 += g;
  }
  // Agreement is weighed only where rows carry no decisions; otherwise the training decision
  // already links the two tables.
  const bool agree = validation != nullptr && !decides;
  if (agree)
    for (int k = 0; k < c; ++k) ratio[k] = train[k] > 0 ? node[k] / train[k] : 0.0;
  double sum = 0, measure = 0;
  for (int i = 0; i < branch_count; ++i) {
    Row er{eval + static_cast<int64_t>(i) * w, nullptr, 0, efac};
    Row tr{branches + static_cast<int64_t>(i) * w, nullptr, 0, b.fac};
    double Wb = row_total(er, c);
    // A branch without evaluated weight adds nothing, and skipping it keeps Wb out of the
    // divisions below.
    if (!(Wb > KEL_EPS)) continue;
    double s = Wb / W;
    if (b.h->criterion == KEL_CRIT_ERATIO) measure += entropy_share(s);
    if (b.h->criterion == KEL_CRIT_GRATIO) measure += gini_share(s);
    int d = decides ? decide(b, tr) : -1;
    double Ib = impurity_with(b, er, d);
    double a = 1;
    if (agree) {
      double Tb = row_total(tr, c);
      double pq = 0, pp = 0, qq = 0;
      for (int k = 0; k < c; ++k) {
        // dp is how far the branch moves a class share away from the node in validation, dq the
        // same move in training, rescaled to the validation shares. Their cosine is the agreement:
        // 1 when both move alike, negative when they move in opposite directions.
        double dp = er.cls(k) / Wb - node[k];
        double dq = ((Tb > 0 ? tr.cls(k) / Tb : 0.0) - train[k]) * ratio[k];
        pq += dp * dq;
        pp += dp * dp;
        qq += dq * dq;
      }
      double den = std::sqrt(pp * qq);
      a = den > 0 ? pq / den : 0.0;  // no movement on either side: no agreement to credit
    }
    // Gini with branches (6, 2) and (2, 6), unit factors and no validation: I0 is 0.5, each branch
    // has 0.375 and half the weight, so the sum is 0.125. For GRATIO the measure is 0.25 + 0.25,
    // and the worth becomes 0.25.
    sum += s * (I0 - Ib) * a;
  }
  if (agree && sum < 0) sum = 0;
  // Drops gains that are only rounding noise relative to the node's impurity, and negative sums
  // with them.
  if (sum < I0 * 1024 * KEL_EPS) sum = 0;
  switch (b.h->criterion) {
    case KEL_CRIT_ENTROPY:
      // Converts natural logs to bits. The entropy ratio needs no such step, as the base cancels
      // between gain and measure.
      sum /= std::log(2.0);
      break;
    case KEL_CRIT_ERATIO:
    case KEL_CRIT_GRATIO:
      // One branch holding all the weight has no split measure: that partition is worth nothing.
      sum = measure > 0 ? sum / measure : 0.0;
      break;
    default:
      break;
  }
  *worth = sum;
  return 0;
}

int kel405(void *block, int32_t w, const double *table, int32_t a, int32_t b2, double *cost) {
  Block b = open(block);
  Row ra{table + static_cast<int64_t>(a) * w, nullptr, 0, b.fac};
  Row rb{table + static_cast<int64_t>(b2) * w, nullptr, 0, b.fac};
  Row rab{ra.a, rb.a, 1.0, b.fac};
  double Wa = row_total(ra, b.c), Wb = row_total(rb, b.c), Wab = Wa + Wb;
  if (!(Wab > 0)) {
    *cost = 0;
    return 0;
  }
  double sa = Wa / Wab, sb = Wb / Wab;
  // The impurity gained by pooling the two rows, so rows with equal class shares cost about 0.
  // Entropy stays in natural logs here, unlike the worth from kel407.
  double d = impurity(b, rab) - sa * impurity(b, ra) - sb * impurity(b, rb);
  double den;
  switch (b.h->criterion) {
    case KEL_CRIT_ERATIO:
      den = entropy_share(sa) + entropy_share(sb);
      break;
    case KEL_CRIT_GRATIO:
      den = gini_share(sa) + gini_share(sb);
      break;
    default:
      *cost = b.h->node_total > 0 ? d * Wab / b.h->node_total : 0.0;
      return 0;
  }
  // A row without weight changes nothing when merged.
  *cost = den > 0 ? d / den : 0.0;
  return 0;
}

int kel403(void *block, int32_t w, int32_t atom, const double *atoms, int32_t first, int32_t last,
           const double *branches, int32_t *branch) {
  Block b = open(block);
  const double *ar = atoms + static_cast<int64_t>(atom) * w;
  const int f = *branch;
  const double *fr = branches + static_cast<int64_t>(f) * w;
  Row ra{ar, nullptr, 0, b.fac}, rf{fr, nullptr, 0, b.fac}, rr{fr, ar, -1.0, b.fac};
  double Wa = row_total(ra, b.c), Wf = row_total(rf, b.c);
  // The atom holds all the weight of its branch, so moving it would leave that branch empty; the
  // branch number stays as it is.
  if (Wa == Wf) return 0;
  double If = impurity(b, rf), Ir = impurity(b, rr), Wr = Wf - Wa;
  double best = 0;
  int to = f;
  for (int l = first; l <= last; ++l) {
    if (l == f) continue;
    const double *lr = branches + static_cast<int64_t>(l) * w;
    Row rl{lr, nullptr, 0, b.fac}, rla{lr, ar, 1.0, b.fac};
    double Wl = row_total(rl, b.c);
    // Weighted impurity of both branches before the move minus that after it. Under Gini, moving
    // atom (2, 0) from (2, 4) to (4, 0) leaves (0, 4) and (6, 0), both pure, so the gain is 6 x
    // 4/9, about 2.67.
    double gain = Wf * If + Wl * impurity(b, rl) - Wr * Ir - (Wl + Wa) * impurity(b, rla);
    // Starting from 0 with a strict comparison keeps the atom in place unless a move really gains,
    // and gives ties to the lowest branch. The branch table itself is not updated.
    if (gain > best) {
      best = gain;
      to = l;
    }
  }
  *branch = to;
  return 0;
}
