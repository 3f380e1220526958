// Class-node statistics: sizing, construction, the training and validation accumulators, the error
// sums, the setters and accessors, and the node's posteriors or expected decision values.
#define DSUP_MODULE "kelclan"
#include "kel/grow/kelclan.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace {

// Makes a method return -390 from itself when the block does not pass the tag check, so it can
// stand only in functions that return an int result code, ahead of the first use of the block.
#define CLAN_CHECK(s) \
  if (kel_clan_get_ptr(s) == nullptr) return DSUP_RAISE(390)

// Posteriors are formed only from a total above the double just above 2^-53.
constexpr double kPosteriorFloor = 1.110223024625157e-16;
// A later class takes over as the predicted class only above the best probability by this factor.
constexpr double kPredictedTie = 1.000001;

// An offset of 0 marks an area that was not laid out; it cannot clash with a real one, because the
// structure itself occupies the start of the block. Callers that index the result directly must
// know that the area exists.
double *area(KelClassNodeStats *s, int k) {
  return s->offset[k] == 0 ? nullptr : reinterpret_cast<double *>(reinterpret_cast<char *>(s) + s->offset[k]);
}

// Accepts a null area, so the passes can reset group tables and tallies without testing whether
// this block has them. Zero bytes give +0, which whole_start accepts.
void zero(double *v, int64_t count) {
  if (v != nullptr && count > 0) std::memset(v, 0, 8 * static_cast<size_t>(count));
}

// Widened before multiplying, so the product is not formed in 32 bits.
int64_t group_cells(const KelClassNodeStats *s) { return static_cast<int64_t>(s->groups) * s->classes; }

// The limits of one row: a class in 0..n-1, a group in 0..r-1 when there are groups, and a decision
// index that the tallies will take (checked only when the row updates them).  Nothing is written
// unless every index lies inside its area.
int check_row(const KelClassNodeStats *s, int32_t cls, int32_t group, int32_t decision) {
  if (cls < 0 || cls >= s->classes) return DSUP_RAISE(323);
  // Without groups the argument is not looked at, so callers may pass any value for it.
  if (s->groups > 0 && (group < 0 || group >= s->groups)) return DSUP_RAISE(323);
  // A negative decision means that the row has none and passes. With assessment on, decision 0 is
  // refused when the block has no tally areas; with assessment off, any index passes because the
  // accumulators do not store it.
  if ((s->flags & KEL_CLAN_ASSESS) && decision >= 0 && (!(s->flags & KEL_CLAN_TALLIES) || decision >= s->decisions))
    return DSUP_RAISE(323);
  return 0;
}

// Decision costs of one row, weighted like the row, so that the finish gives weighted means; a
// missing cost is skipped.
void add_costs(KelClassNodeStats *s, double *sums, double weight, const double *costs) {
  if (costs == nullptr) return;
  // The training and the validation costs share this one weight area, so the cost sums of one pass
  // must be finished before the other pass clears it.
  double *dw = area(s, KEL_CLAN_DWEIGHT);
  for (int32_t c = 0; c < s->decisions; ++c) {
    // Skips the weight together with the cost, so a gap does not pull the mean down: rows of
    // weight 2, 1 and 2 with costs 3, missing and 5 give the sum 16 over the weight 4, a mean of
    // 4.
    if (wzmis(costs[c])) continue;
    sums[c] += weight * costs[c];
    dw[c] += weight;
  }
}

// Sums turned into means where their decision weight is not zero.
void cost_means(KelClassNodeStats *s, double *sums) {
  // A decision without any known cost has weight 0, and its sum is left as it is rather than
  // divided by zero.
  const double *dw = area(s, KEL_CLAN_DWEIGHT);
  for (int32_t c = 0; c < s->decisions; ++c)
    if (dw[c] != 0) sums[c] /= dw[c];
}

double sum(const double *v, int32_t n) {
  double t = 0;
  for (int32_t i = 0; i < n; ++i) t += v[i];
  return t;
}

// Adds one row to the error sums. With p = (0.3, 0.7), true class 1 and weight 2, both misses are
// 0.3, so the squared error grows by 2 * 0.18 = 0.36, and the hits grow by 2 because class 1 is
// predicted.
void add_error(double *assessed, double *squared_error, double *hits, int32_t true_class, double weight,
               int32_t count, const double *p) {
  *assessed += weight;
  int32_t predicted = -1;
  double best = -1;
  double se = 0;
  for (int32_t j = 0; j < count; ++j) {
    // Storing the best value slightly enlarged lets the earlier class win ties and near ties: for
    // (0.5, 0.5) the second class is compared with 0.5000005 and class 0 stays predicted.
    if (p[j] > best) {
      predicted = j;
      best = p[j] * kPredictedTie;
    }
    double miss = j == true_class ? 1 - p[j] : p[j];
    se += miss * miss;
  }
  *squared_error += weight * se;
  if (predicted == true_class) *hits += weight;
}

// One output vector of kel481: class weights times factors, normalised, or the expected value of
// every decision less its mean cost.
void node_values(const KelClassNodeStats *s, const double *weights, const double *factors, const double *matrix,
                 const double *costs, double *out) {
  // Null factors count as 1 for every class. Weights (30, 10) with factors (1, 3) total 60 and
  // give the posteriors (0.5, 0.5).
  int32_t n = s->classes;
  double total = 0;
  for (int32_t h = 0; h < n; ++h) total += weights[h] * (factors ? factors[h] : 1.0);
  if (matrix == nullptr) {
    for (int32_t i = 0; i < n; ++i) out[i] = total > kPosteriorFloor ? weights[i] * (factors ? factors[i] : 1.0) / total : 0;
    return;
  }
  // The matrix holds one run of n class values per decision. With weights (30, 10), no factors,
  // the run (2, -4) and a mean cost of 0.1, the result is (60 - 40) / 40 - 0.1 = 0.4.
  for (int32_t c = 0; c < s->decisions; ++c) {
    // Written as a negated comparison so that a total that is not a number also yields 0. An empty
    // node gets 0 here without its cost being subtracted.
    if (!(total > kPosteriorFloor)) {
      out[c] = 0;
      continue;
    }
    double v = 0;
    for (int32_t h = 0; h < n; ++h) v += matrix[h + static_cast<int64_t>(c) * n] * weights[h] * (factors ? factors[h] : 1.0);
    out[c] = v / total - costs[c];
  }
}

}  // namespace

// Passes this module's tag to the common capsule check; the setters, accessors and accumulators go
// through it by way of CLAN_CHECK.
KelClassNodeStats *kel_clan_get_ptr(const void *statistics) {
  return static_cast<KelClassNodeStats *>(kel_capsule_get_ptr(statistics, KEL_CLAN_TAG, DSUP_MODULE, __LINE__));
}

// ----- sizing and construction ----------------------------------------------------------------------

int kel479(KelClassTarget *ct, int32_t groups, int with_tallies, int64_t *bytes) {
  int32_t n = 0, d = 0;
  int rc = kel505(ct, &n, &d, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  if (groups < 0) return DSUP_RAISE(388);
  // Three areas per class (training weights, training counts, validation weights) and three per
  // decision (both cost areas and their shared weights). Group tables and tallies come in training
  // and validation pairs, hence 16 bytes a cell. Three classes, two decisions, four groups and
  // tallies need 120 + 192 + 32 = 344 bytes after the structure. The areas placed in kel484 must
  // add up to this same size.
  int64_t need = static_cast<int64_t>(kel731(sizeof(KelClassNodeStats))) + 8 * (3 * static_cast<int64_t>(n) + 3 * d);
  if (groups >= 1) need += 16 * static_cast<int64_t>(groups) * n;
  if (with_tallies) need += 16 * static_cast<int64_t>(d);
  if (bytes != nullptr) *bytes = need;
  return 0;
}

// Builds the statistics in memory that the caller supplies and sized with kel479. A larger block
// is accepted and its full length recorded, but only the needed part is cleared.
int kel484(KelClassNodeStats *s, KelClassTarget *ct, int32_t groups, int with_tallies, int64_t bytes) {
  int64_t need = 0;
  int rc = kel479(ct, groups, with_tallies, &need);
  if (rc != 0) return DSUP_TRACE(rc);
  if (s == nullptr || bytes < need) return DSUP_RAISE(323);
  std::memset(s, 0, static_cast<size_t>(need));
  // The tag is set after the clearing, which would otherwise wipe it out.
  rc = kel901(s, KEL_CLAN_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  s->header.byte_length = static_cast<uint64_t>(bytes);
  kel505(ct, &s->classes, &s->decisions, nullptr);
  s->groups = groups;
  double missing = dsup_missing();
  // Hits start as missing, not 0, so a node that was never assessed can be told from one that had
  // no hits.
  s->train_hits = missing;
  s->valid_hits = missing;
  uint64_t n = static_cast<uint64_t>(s->classes), d = static_cast<uint64_t>(s->decisions);
  uint64_t cells = static_cast<uint64_t>(groups) * n;
  uint64_t pos = kel731(sizeof(KelClassNodeStats));
  // Hands out areas back to back, counted in doubles. Optional areas that are skipped keep the
  // offset 0 from the clearing, which area() reads as absent.
  auto place = [&](int k, uint64_t count) {
    s->offset[k] = pos;
    pos += 8 * count;
  };
  place(KEL_CLAN_TWEIGHT, n);
  place(KEL_CLAN_TCOUNT, n);
  place(KEL_CLAN_TCOST, d);
  if (groups > 0) place(KEL_CLAN_TGROUP, cells);
  place(KEL_CLAN_VWEIGHT, n);
  place(KEL_CLAN_VCOST, d);
  place(KEL_CLAN_DWEIGHT, d);
  if (groups > 0) place(KEL_CLAN_VGROUP, cells);
  if (with_tallies) {
    place(KEL_CLAN_TTALLY, d);
    place(KEL_CLAN_VTALLY, d);
    s->flags |= KEL_CLAN_TALLIES;
  }
  return 0;
}

// ----- training pass --------------------------------------------------------------------------------

int kel48b(KelClassNodeStats *s, int assess) {
  // Opens a training pass: kel48b, then the rows, then kel490. It clears whatever an earlier pass
  // accumulated, so the same block can be used again.
  CLAN_CHECK(s);
  double missing = dsup_missing();
  s->train_frequency = 0;
  // The totals stay missing while rows are being added; kel490 derives them from the class areas.
  s->train_weight = missing;
  s->train_count = missing;
  s->flags &= static_cast<uint16_t>(~(KEL_CLAN_TRAIN_ASSESSED | KEL_CLAN_TRAIN_FINISHED | KEL_CLAN_VALID_FINISHED));
  zero(area(s, KEL_CLAN_TWEIGHT), s->classes);
  zero(area(s, KEL_CLAN_TCOUNT), s->classes);
  zero(area(s, KEL_CLAN_TCOST), s->decisions);
  zero(area(s, KEL_CLAN_TGROUP), group_cells(s));
  // Also the divisor of the validation costs, so validation sums that are not yet finished lose
  // their weights here.
  zero(area(s, KEL_CLAN_DWEIGHT), s->decisions);
  zero(area(s, KEL_CLAN_TTALLY), s->decisions);
  if (s->flags & KEL_CLAN_TALLIES) s->train_hits = 0;
  // The assessment flag decides whether the rows that follow update tallies and hits, and kel490
  // later records it as the state of the finished pass.
  if (assess) s->flags |= KEL_CLAN_ASSESS | KEL_CLAN_TRAIN_OPEN;
  else s->flags = static_cast<uint16_t>((s->flags & ~KEL_CLAN_ASSESS) | KEL_CLAN_TRAIN_OPEN);
  return 0;
}

// Adds one training row. The checks come before the first addition, so a refused row leaves the
// statistics unchanged.
int kel48a(KelClassNodeStats *s, double frequency, double weight, int32_t cls, int32_t group, int hit,
           int32_t decision, const double *costs) {
  CLAN_CHECK(s);
  int rc = check_row(s, cls, group, decision);
  if (rc != 0) return DSUP_TRACE(rc);
  s->train_frequency += frequency;
  area(s, KEL_CLAN_TWEIGHT)[cls] += weight;
  area(s, KEL_CLAN_TCOUNT)[cls] += 1;
  // The class index runs fastest: with three classes, class 1 of group 2 is cell 1 + 2 * 3 = 7.
  // kel480 relies on the same layout.
  if (s->groups > 0) area(s, KEL_CLAN_TGROUP)[cls + static_cast<int64_t>(group) * s->classes] += weight;
  add_costs(s, area(s, KEL_CLAN_TCOST), weight, costs);
  // The tally area needs no null test, because check_row has refused a decision when the block has
  // no tallies. A row with a negative decision still counts in the class sums.
  if ((s->flags & KEL_CLAN_ASSESS) && decision >= 0) {
    area(s, KEL_CLAN_TTALLY)[decision] += weight;
    if (hit > 0) s->train_hits += weight;
  }
  return 0;
}

// Adds many rows of one class at once, each with frequency 1 and weight 1, which is why the same
// number goes into all three sums. Costs and tallies are not updated.
int kel_clan_add_unit_rows(KelClassNodeStats *s, int32_t cls, double rows) {
  CLAN_CHECK(s);
  // Statistics with groups need each row's group.
  if (s->groups > 0) return DSUP_RAISE(323);
  // The group is ignored because there are none, and decision -1 keeps the tally check out of the
  // way.
  int rc = check_row(s, cls, INT32_MIN, -1);
  if (rc != 0) return DSUP_TRACE(rc);
  s->train_frequency += rows;
  area(s, KEL_CLAN_TWEIGHT)[cls] += rows;
  area(s, KEL_CLAN_TCOUNT)[cls] += rows;
  return 0;
}

namespace {

// A sum the whole-number path may take over: a whole number in [+0, 2^52] (not -0, which an
// addition of +0 would turn into +0).
bool whole_start(double v) { return v >= 0 && v <= 0x1p52 && !std::signbit(v) && std::floor(v) == v; }

// The rows of kel_clan_add_rows for two classes added two rows at a time in lanes, when the
// frequency, the class weights and counts are whole numbers in [+0, 2^52] and every row's weight a
// whole number in [0, 2^20] (or -0): with at most 2^31 rows every partial sum is then a whole number
// below 2^53, exact, so any order of the additions reaches the sums the rows one by one reach.
// false, nothing written, otherwise.
bool add_whole_rows_of_two(KelClassNodeStats *s, int32_t n, const double *w, const int32_t *cls) {
#if defined(__x86_64__)
  // The two areas are only read until all rows have passed, so that the caller can fall back to
  // adding row by row from unchanged sums.
  double *weights = area(s, KEL_CLAN_TWEIGHT), *counts = area(s, KEL_CLAN_TCOUNT);
  if (s->classes != 2 || !whole_start(s->train_frequency))
    return false;
  for (int c = 0; c < 2; ++c)
    if (!whole_start(weights[c]) || !whole_start(counts[c])) return false;
  const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), top = _mm_set1_pd(0x1p20),
                big = _mm_set1_pd(0x1p52);
  // Comparing zero with itself sets every bit, the neutral start for the conditions that are
  // combined with it below.
  __m128d f = zero, w0 = zero, w1 = zero, n0 = zero, n1 = zero, whole = _mm_cmpeq_pd(zero, zero);
  int32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128d v = _mm_loadu_pd(w + i);
    // (v + 2^52) - 2^52 rounds v to a whole number for v in [0, 2^20].
    whole = _mm_and_pd(whole, _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(v, zero), _mm_cmple_pd(v, top)),
                                         _mm_cmpeq_pd(_mm_sub_pd(_mm_add_pd(v, big), big), v)));
    // The first argument goes to the upper lane, so row i ends up in the lower one, matching the
    // order in which the weights were loaded.
    const __m128d c = _mm_set_pd(static_cast<double>(cls[i + 1]), static_cast<double>(cls[i]));
    const __m128d is0 = _mm_cmpeq_pd(c, zero), is1 = _mm_cmpeq_pd(c, one);
    f = _mm_add_pd(f, v);
    // The comparison masks keep a row's weight in the lane of its own class and turn it into +0
    // for the other, which avoids a branch per row.
    w0 = _mm_add_pd(w0, _mm_and_pd(v, is0));
    w1 = _mm_add_pd(w1, _mm_and_pd(v, is1));
    n0 = _mm_add_pd(n0, _mm_and_pd(one, is0));
    n1 = _mm_add_pd(n1, _mm_and_pd(one, is1));
  }
  double tf = 0, tw[2] = {0, 0}, tn[2] = {0, 0};
  if (i < n) {
    const double v = w[i];
    // An odd last row gets the same test as the lanes. A weight of 2.5 fails it: 2^52 + 2.5 is
    // rounded to a whole number, so subtracting 2^52 does not return 2.5. A value that is not a
    // number fails the comparisons.
    if (!(v >= 0 && v <= 0x1p20 && (v + 0x1p52) - 0x1p52 == v)) return false;
    tf = v;
    tw[cls[i]] = v;
    tn[cls[i]] = 1;
  }
  // Both lanes must have passed for every pair; one fractional, negative or too large weight
  // rejects the whole batch before anything is stored.
  if (_mm_movemask_pd(whole) != 3) return false;
  double a[2];
  auto total = [&a](__m128d x) {
    _mm_storeu_pd(a, x);
    return a[0] + a[1];
  };
  s->train_frequency += total(f) + tf;
  weights[0] += total(w0) + tw[0];
  weights[1] += total(w1) + tw[1];
  counts[0] += total(n0) + tn[0];
  counts[1] += total(n1) + tn[1];
  return true;
#else
  (void)s;
  (void)n;
  (void)w;
  (void)cls;
  return false;
#endif
}

}  // namespace

// Adds a batch of training rows whose weight also serves as their frequency. The count in added is
// either 0 or n, never a part of the batch.
int kel_clan_add_rows(KelClassNodeStats *s, int32_t n, const double *w, const int32_t *cls, int32_t *added) {
  *added = 0;
  CLAN_CHECK(s);
  if (s->groups > 0) return DSUP_RAISE(323);
  // All classes are checked before any row is added, so a bad class late in the batch leaves the
  // sums unchanged. The fast path also depends on this, as it indexes its two-element arrays by
  // class.
  for (int32_t i = 0; i < n; ++i)
    if (cls[i] < 0 || cls[i] >= s->classes) return DSUP_RAISE(323);
  if (add_whole_rows_of_two(s, n, w, cls)) {
    *added = n;
    return 0;
  }
  double *weights = area(s, KEL_CLAN_TWEIGHT), *counts = area(s, KEL_CLAN_TCOUNT);
  double frequency = s->train_frequency;
  // Adds strictly in row order, because with fractional weights the rounding of the sums depends
  // on the order.
  for (int32_t i = 0; i < n; ++i) {
    frequency += w[i];
    weights[cls[i]] += w[i];
    counts[cls[i]] += 1;
  }
  s->train_frequency = frequency;
  *added = n;
  return 0;
}

// Closes the training pass. Call it once per pass: the cost sums become means in place, and a
// second call would divide them again.
int kel490(KelClassNodeStats *s) {
  CLAN_CHECK(s);
  s->train_weight = sum(area(s, KEL_CLAN_TWEIGHT), s->classes);
  s->train_count = sum(area(s, KEL_CLAN_TCOUNT), s->classes);
  cost_means(s, area(s, KEL_CLAN_TCOST));
  s->flags = static_cast<uint16_t>((s->flags | KEL_CLAN_TRAIN_FINISHED) & ~KEL_CLAN_TRAIN_OPEN);
  // Records whether this pass was assessed; kel495 compares its own setting with this flag.
  if (s->flags & KEL_CLAN_ASSESS) s->flags |= KEL_CLAN_TRAIN_ASSESSED;
  else s->flags &= static_cast<uint16_t>(~KEL_CLAN_TRAIN_ASSESSED);
  return 0;
}

// ----- validation pass ------------------------------------------------------------------------------

int kel495(KelClassNodeStats *s, int assess) {
  // Opens a validation pass: kel495, then kel494 for the rows, then kel496. The validation sums
  // are already cleared when a mismatch with the training pass is raised below.
  CLAN_CHECK(s);
  s->valid_frequency = 0;
  s->valid_weight = dsup_missing();
  zero(area(s, KEL_CLAN_VWEIGHT), s->classes);
  zero(area(s, KEL_CLAN_VCOST), s->decisions);
  // Training has to be finished by now, since kel490 needs these weights to turn the training cost
  // sums into means.
  zero(area(s, KEL_CLAN_DWEIGHT), s->decisions);
  zero(area(s, KEL_CLAN_VGROUP), group_cells(s));
  if (s->flags & KEL_CLAN_TALLIES) {
    zero(area(s, KEL_CLAN_VTALLY), s->decisions);
    s->valid_hits = 0;
  }
  // The validation pass must use the assessment setting of the training pass.
  if (assess) {
    // Refuses only a training pass that finished without assessment; one that has not finished
    // does not trip this test.
    if ((s->flags & (KEL_CLAN_TRAIN_FINISHED | KEL_CLAN_TRAIN_ASSESSED)) == KEL_CLAN_TRAIN_FINISHED)
      return DSUP_RAISE(316);
    s->flags |= KEL_CLAN_ASSESS;
    return 0;
  }
  s->flags &= static_cast<uint16_t>(~KEL_CLAN_ASSESS);
  if (s->flags & KEL_CLAN_TRAIN_ASSESSED) return DSUP_RAISE(316);
  return 0;
}

// Adds one validation row. Unlike kel48a, which is told whether the row is a hit, it finds out by
// comparing the row's decision with the decision of the node.
int kel494(KelClassNodeStats *s, double frequency, double weight, int32_t cls, int32_t group, int32_t node_decision,
           int32_t decision, const double *costs) {
  CLAN_CHECK(s);
  int rc = check_row(s, cls, group, decision);
  if (rc != 0) return DSUP_TRACE(rc);
  s->valid_frequency += frequency;
  area(s, KEL_CLAN_VWEIGHT)[cls] += weight;
  if (s->groups > 0) area(s, KEL_CLAN_VGROUP)[cls + static_cast<int64_t>(group) * s->classes] += weight;
  add_costs(s, area(s, KEL_CLAN_VCOST), weight, costs);
  if ((s->flags & KEL_CLAN_ASSESS) && decision >= 0) {
    area(s, KEL_CLAN_VTALLY)[decision] += weight;
    if (decision == node_decision) s->valid_hits += weight;
  }
  return 0;
}

// Closes the validation pass. As in kel490, the cost sums are divided in place, so it must run
// once per pass.
int kel496(KelClassNodeStats *s) {
  CLAN_CHECK(s);
  s->valid_weight = sum(area(s, KEL_CLAN_VWEIGHT), s->classes);
  cost_means(s, area(s, KEL_CLAN_VCOST));
  s->flags |= KEL_CLAN_VALID_FINISHED;
  if (s->flags & KEL_CLAN_ASSESS) s->flags |= KEL_CLAN_VALID_ASSESSED;
  else s->flags &= static_cast<uint16_t>(~KEL_CLAN_VALID_ASSESSED);
  return 0;
}

// ----- error sums -----------------------------------------------------------------------------------

int kel49b(KelClassNodeStats *s) {
  // Opens the training error sums: kel49b, then kel49a for each row, then kel491. Hits counted
  // from decisions during the training pass are discarded, and the assessment flag is set because
  // kel491 insists on it.
  CLAN_CHECK(s);
  s->train_hits = s->train_squared_error = s->train_assessed = 0;
  s->flags |= KEL_CLAN_TRAIN_ERRORS | KEL_CLAN_ASSESS;
  return 0;
}

// The caller must supply count probabilities, indexed by class in the same way as true_class;
// neither is compared with the class count of the block.
int kel49a(KelClassNodeStats *s, int32_t true_class, double weight, int32_t count, const double *probabilities) {
  CLAN_CHECK(s);
  add_error(&s->train_assessed, &s->train_squared_error, &s->train_hits, true_class, weight, count, probabilities);
  return 0;
}

// Opens the validation error sums, followed by kel49c for the rows and kel497. It does not set the
// assessment flag, so that must already be on, for example from kel49b, or kel497 raises 316.
int kel49d(KelClassNodeStats *s) {
  CLAN_CHECK(s);
  s->valid_hits = s->valid_squared_error = s->valid_assessed = 0;
  s->flags |= KEL_CLAN_VALID_ERRORS;
  return 0;
}

int kel49c(KelClassNodeStats *s, int32_t true_class, double weight, int32_t count, const double *probabilities) {
  CLAN_CHECK(s);
  add_error(&s->valid_assessed, &s->valid_squared_error, &s->valid_hits, true_class, weight, count, probabilities);
  return 0;
}

// Marks the training errors as complete, after which kel492 returns 0 instead of 1. The sums
// themselves need no finishing step.
int kel491(KelClassNodeStats *s) {
  CLAN_CHECK(s);
  if (!(s->flags & KEL_CLAN_ASSESS)) return DSUP_RAISE(316);
  s->flags |= KEL_CLAN_TRAIN_ASSESSED;
  return 0;
}

int kel497(KelClassNodeStats *s) {
  CLAN_CHECK(s);
  if (!(s->flags & KEL_CLAN_ASSESS)) return DSUP_RAISE(316);
  s->flags |= KEL_CLAN_VALID_ASSESSED;
  return 0;
}

// Rebuilds the class weights from the group tables, for training and validation alike. With two
// classes, the groups (3, 1) and (2, 4) give the weights (5, 5). The stored totals are not
// recomputed.
int kel480(KelClassNodeStats *s) {
  CLAN_CHECK(s);
  int32_t n = s->classes;
  const int kinds[2][2] = {{KEL_CLAN_TWEIGHT, KEL_CLAN_TGROUP}, {KEL_CLAN_VWEIGHT, KEL_CLAN_VGROUP}};
  for (const auto &k : kinds) {
    double *w = area(s, k[0]);
    // Cleared before the table is looked up, so statistics without groups end with class weights
    // of 0.
    zero(w, n);
    const double *table = area(s, k[1]);
    if (table == nullptr) continue;
    for (int32_t g = 0; g < s->groups; ++g)
      for (int32_t c = 0; c < n; ++c) w[c] += table[c + static_cast<int64_t>(g) * n];
  }
  return 0;
}

// ----- setters --------------------------------------------------------------------------------------

int kel486(KelClassNodeStats *s, double frequency, double weight, double count) {
  // Overwrites only the totals; the class areas and flags keep their state, so the caller must
  // keep them consistent.
  CLAN_CHECK(s);
  s->train_frequency = frequency;
  s->train_weight = weight;
  s->train_count = count;
  return 0;
}

int kel487(KelClassNodeStats *s, double frequency, double weight) {
  CLAN_CHECK(s);
  s->valid_frequency = frequency;
  s->valid_weight = weight;
  return 0;
}

int kel485(KelClassNodeStats *s, double train_hits, double valid_hits) {
  CLAN_CHECK(s);
  s->train_hits = train_hits;
  s->valid_hits = valid_hits;
  return 0;
}

int kel48c(KelClassNodeStats *s, double train_assessed, double valid_assessed, double train_squared_error,
           double valid_squared_error) {
  CLAN_CHECK(s);
  // Tested before the first assignment, so a refused call changes nothing.
  if (wzmis(train_assessed)) return DSUP_RAISE(388);
  s->train_assessed = train_assessed;
  s->valid_assessed = valid_assessed;
  s->train_squared_error = train_squared_error;
  s->valid_squared_error = valid_squared_error;
  s->flags |= KEL_CLAN_TRAIN_ASSESSED;
  // Validation counts as assessed only with a positive weight behind it. An earlier flag is not
  // cleared when the weight is missing or 0.
  if (!wzmis(valid_assessed) && valid_assessed > 0) s->flags |= KEL_CLAN_VALID_ASSESSED;
  return 0;
}

// ----- accessors ------------------------------------------------------------------------------------

int kel482(KelClassNodeStats *s, int32_t *n, int32_t *groups, int32_t *state) {
  CLAN_CHECK(s);
  if (n != nullptr) *n = s->classes;
  if (groups != nullptr) *groups = s->groups;
  if (state != nullptr) {
    // State 0 means that neither pass was assessed, 1 that one was and the block has tallies, 2
    // that one was and it has none.
    if (!(s->flags & (KEL_CLAN_TRAIN_ASSESSED | KEL_CLAN_VALID_ASSESSED))) *state = 0;
    else *state = (s->flags & KEL_CLAN_TALLIES) ? 1 : 2;
  }
  return 0;
}

int kel483(KelClassNodeStats *s, double *train_frequency, double *train_weight, double *train_count,
           double *valid_frequency, double *valid_weight) {
  CLAN_CHECK(s);
  if (train_frequency != nullptr) *train_frequency = s->train_frequency;
  if (train_weight != nullptr) *train_weight = s->train_weight;
  if (train_count != nullptr) *train_count = s->train_count;
  if (valid_frequency != nullptr) *valid_frequency = s->valid_frequency;
  if (valid_weight != nullptr) *valid_weight = s->valid_weight;
  return 0;
}

// Hands out pointers into the block itself, so writing through them changes the statistics. A
// result of 1 reports a negative first weight or count, the mark for sums that were never
// accumulated; the pointers are set all the same, and only the areas asked for are tested.
int kel493(KelClassNodeStats *s, double **weights, double **counts, double **costs) {
  CLAN_CHECK(s);
  int result = 0;
  if (weights != nullptr) {
    *weights = area(s, KEL_CLAN_TWEIGHT);
    if (s->classes > 0 && (*weights)[0] < 0) result = 1;
  }
  if (counts != nullptr) {
    *counts = area(s, KEL_CLAN_TCOUNT);
    if (s->classes > 0 && (*counts)[0] < 0) result = 1;
  }
  if (costs != nullptr) *costs = area(s, KEL_CLAN_TCOST);
  return result;
}

int kel499(KelClassNodeStats *s, double **weights, double **costs) {
  CLAN_CHECK(s);
  double *w = area(s, KEL_CLAN_VWEIGHT);
  if (weights != nullptr) *weights = w;
  if (costs != nullptr) *costs = area(s, KEL_CLAN_VCOST);
  // The mark is tested even when the caller did not ask for the weights.
  return s->classes > 0 && w[0] < 0 ? 1 : 0;
}

int kel492(KelClassNodeStats *s, double *assessed, double *hits, double *squared_error, double **tallies) {
  CLAN_CHECK(s);
  if (assessed != nullptr) *assessed = s->train_assessed;
  if (hits != nullptr) *hits = s->train_hits;
  if (squared_error != nullptr) *squared_error = s->train_squared_error;
  if (tallies != nullptr) {
    *tallies = area(s, KEL_CLAN_TTALLY);
    // A plain positive status, not a raised condition: the block has no tallies, but the other
    // outputs have been filled in. It takes precedence over the 0 or 1 that tells whether the
    // assessment is complete.
    if (*tallies == nullptr) return 316;
  }
  return (s->flags & KEL_CLAN_TRAIN_ASSESSED) ? 0 : 1;
}

int kel498(KelClassNodeStats *s, double *assessed, double *hits, double *squared_error, double **tallies) {
  CLAN_CHECK(s);
  bool complete = (s->flags & KEL_CLAN_VALID_ASSESSED) != 0;
  if (assessed != nullptr) *assessed = s->valid_assessed;
  if (hits != nullptr) *hits = s->valid_hits;
  if (squared_error != nullptr) *squared_error = s->valid_squared_error;
  if (tallies != nullptr) {
    *tallies = complete ? area(s, KEL_CLAN_VTALLY) : nullptr;
    if (!(s->flags & KEL_CLAN_TALLIES)) return 316;
  }
  return complete ? 0 : 1;
}

// Without groups the result is 1, with 0 cells and a null table.
int kel478(KelClassNodeStats *s, int32_t *cells, double **table) {
  CLAN_CHECK(s);
  if (cells != nullptr) *cells = static_cast<int32_t>(group_cells(s));
  if (table != nullptr) *table = area(s, KEL_CLAN_TGROUP);
  return s->groups == 0 ? 1 : 0;
}

int kel477(KelClassNodeStats *s, int32_t *cells, double **table) {
  CLAN_CHECK(s);
  if (cells != nullptr) *cells = static_cast<int32_t>(group_cells(s));
  if (table != nullptr) *table = area(s, KEL_CLAN_VGROUP);
  return s->groups == 0 ? 1 : 0;
}

// ----- derived values -------------------------------------------------------------------------------

int kel481(KelClassNodeStats *s, KelClassTarget *ct, int32_t capacity, double *train_out, double *valid_out) {
  CLAN_CHECK(s);
  // Required even when posteriors are wanted, so an output must have room for the larger of the
  // two counts in that case.
  if (capacity < s->decisions) return DSUP_RAISE(388);
  int32_t n = 0, d = 0;
  double *pf = nullptr, *vpf = nullptr, *matrix = nullptr;
  uint32_t mode_flags = 0;
  int rc = kel506(ct, &n, nullptr, nullptr, &pf, &vpf, &mode_flags);
  if (rc < 0) return DSUP_TRACE(rc);
  if (n != s->classes) return DSUP_RAISE(388);
  bool data_mode = (mode_flags & KEL_CLAT_MODE_MASK) == KEL_CLAT_MODE_DATA;
  // Factors are used only when marked as valid, and not at all when the priors come from the data.
  // A null pointer then makes node_values use the plain class weights.
  if (!(mode_flags & KEL_CLAT_PFACT_VALID) || data_mode) pf = nullptr;
  if (!(mode_flags & KEL_CLAT_VPFACT_VALID) || data_mode) vpf = nullptr;
  rc = kel504(ct, &matrix);
  if (rc < 0) return DSUP_TRACE(rc);
  // A positive result is not an error here: there is no decision matrix to use, and the outputs
  // become class posteriors.
  if (rc != 0) {
    matrix = nullptr;
    // Posteriors: one per class, which may be more than the decisions.
    if (capacity < n) return DSUP_RAISE(388);
  } else {
    kel505(ct, nullptr, &d, nullptr);
    // node_values walks the matrix by the decision count of the block, so a target with a
    // different count would be read with the wrong extent.
    if (d != s->decisions) return DSUP_RAISE(388);
  }
  if (train_out != nullptr)
    node_values(s, area(s, KEL_CLAN_TWEIGHT), pf, matrix, area(s, KEL_CLAN_TCOST), train_out);
  if (valid_out != nullptr)
    node_values(s, area(s, KEL_CLAN_VWEIGHT), vpf, matrix, area(s, KEL_CLAN_VCOST), valid_out);
  return 0;
}
