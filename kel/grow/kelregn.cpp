// Interval-node statistics: sizing, construction, the training and validation accumulations in plain,
// averaging and node-model modes, the error bound, the accessors and the setters of a restore.
#define DSUP_MODULE "kelregn"
#include "kel/grow/kelregn.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// Returns from the calling function, so it belongs at the top of functions whose result is a
// return code.
#define REGN_CHECK(s) \
  if (kel_regn_get_ptr(s) == nullptr) return DSUP_RAISE(390)

// A spread below this is taken as rounding residue and set to zero, which also removes small
// negative results of the subtraction in model_end and plain_train_end.
constexpr double kTinyVariance = 1e-37;

// Offset 0 is the header itself, so it can stand for an array that was not laid out, as with the
// model weights of a block built without the node-model part.
double *arr(KelIntervalNodeStats *s, int k) {
  return s->pos[k] == 0 ? nullptr : reinterpret_cast<double *>(reinterpret_cast<char *>(s) + s->pos[k]);
}

void zero(KelIntervalNodeStats *s, std::initializer_list<int> arrays) {
  for (int k : arrays) {
    double *a = arr(s, k);
    if (a != nullptr) std::memset(a, 0, 8 * static_cast<size_t>(s->decisions));
  }
}

// One part of the node-model accumulation: the training or the validation arrays and figures.
struct Part {
  // These point into the node's own block, so writing through a Part changes the statistics
  // directly. In the arrays, the last slot is the target's, the one before it the model's, and the
  // first user_decisions slots belong to the user decisions.
  double *means, *spreads, *costs, *model_weights;
  double *weight, *total, *bound;
  bool validation;
};

Part part_of(KelIntervalNodeStats *s, bool validation) {
  if (validation)
    return {arr(s, KEL_REGN_VMEANS), arr(s, KEL_REGN_VSPREADS), arr(s, KEL_REGN_VCOSTS), arr(s, KEL_REGN_VMWEIGHTS),
            &s->valid_weight, &s->valid_total, &s->valid_bound, true};
  return {arr(s, KEL_REGN_MEANS), arr(s, KEL_REGN_SPREADS), arr(s, KEL_REGN_COSTS), arr(s, KEL_REGN_MWEIGHTS),
          &s->train_weight, &s->train_total, &s->train_bound, false};
}

// Node-model mode needs its arrays and the two derived slots (the target and the model's value).
int model_begin(KelIntervalNodeStats *s, bool validation) {
  if (!(s->flags & KEL_REGN_MODEL_PART) || s->decisions < 2) return DSUP_RAISE(388);
  if (validation) {
    // Cost weights are cleared for validation alone, since the training part divides its costs by
    // the model weights instead.
    zero(s, {KEL_REGN_VMEANS, KEL_REGN_VSPREADS, KEL_REGN_VCOSTS, KEL_REGN_CWEIGHTS, KEL_REGN_VMWEIGHTS});
    s->valid_weight = 0;
    s->valid_bound = 0;
    // From here until model_end clears it, KEL_REGN_MODEL_MODE steers kel338 and the two end calls
    // to the node-model steps.
    s->flags |= KEL_REGN_VALID_BEGUN | KEL_REGN_MODEL_MODE;
  } else {
    zero(s, {KEL_REGN_MEANS, KEL_REGN_SPREADS, KEL_REGN_COSTS, KEL_REGN_MWEIGHTS});
    s->train_weight = 0;
    s->train_bound = 0;
    s->flags |= KEL_REGN_TRAIN_BEGUN | KEL_REGN_MODEL_MODE;
  }
  return 0;
}

// One observation in node-model mode.  The target's moments are shifted by the first target value
// (kept in the model-weight slot of the prediction until the end); a chosen user decision also
// gathers the decision values of the prediction and their squared distance to those of the target.
int model_add(KelIntervalNodeStats *s, bool validation, double w, double y, double p, int32_t k, const double *costs) {
  if (wzmis(y)) return DSUP_RAISE(323);
  // A negative k means that no user decision was chosen for the row; it still counts in the target
  // and model slots.
  bool user = (s->flags & KEL_REGN_USER_DECISIONS) && k >= 0;
  if (user && k >= s->user_decisions) return DSUP_RAISE(323);
  double uy[2] = {0, 0};
  if (user) {
    // Both decision values are fetched before any sum changes, so a failure here leaves the
    // accumulation as it was.
    int rc = kel363(s->target, y, k, &uy[0]);
    if (rc == 0) rc = kel363(s->target, p, k, &uy[1]);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  Part a = part_of(s, validation);
  int32_t t = s->decisions - 1, q = s->decisions - 2;
  // No weight yet means this row supplies the shift. Its own deviation is zero, so there is
  // nothing to add to the target's sums.
  if (a.model_weights[t] == 0) {
    a.model_weights[q] = y;
  } else {
    double dv = y - a.model_weights[q];
    a.means[t] += w * dv;
    a.spreads[t] += w * dv * dv;
  }
  a.model_weights[t] += w;
  // The prediction is shifted by the same first target, but its spread gathers squared errors, not
  // a spread about its mean. With shift 10 and a row y = 12, p = 11, w = 2, the target's sums grow
  // by 4 and 8, the model's by 2 and 2.
  a.means[q] += w * (p - a.model_weights[q]);
  a.spreads[q] += w * (y - p) * (y - p);
  *a.bound = std::fmax(*a.bound, std::fabs(y - p));
  *a.weight += w;
  if (!validation) s->train_rows += 1;
  if (!user) return 0;
  // A missing cost is left out of the sum. Validation records the weight of the rows that did have
  // a cost, which model_end divides by.
  if (costs != nullptr && !wzmis(costs[k])) {
    a.costs[k] += w * costs[k];
    if (validation) arr(s, KEL_REGN_CWEIGHTS)[k] += w;
  }
  // The mean gathers the decision value of the prediction, uy[1]; the target's value, uy[0],
  // enters through the squared distance alone.
  a.means[k] += w * uy[1];
  a.spreads[k] += w * (uy[0] - uy[1]) * (uy[0] - uy[1]);
  a.model_weights[k] += w;
  return 0;
}

void model_end(KelIntervalNodeStats *s, bool validation) {
  Part a = part_of(s, validation);
  s->flags &= static_cast<uint16_t>(~(KEL_REGN_MODEL_MODE | (validation ? KEL_REGN_VALID_BEGUN : KEL_REGN_TRAIN_BEGUN)));
  *a.total = *a.weight;
  // A node without weight leaves before the divisions below and does not get the flag of finished
  // model figures.
  if (*a.total == 0) return;
  s->flags |= validation ? KEL_REGN_VALID_MODEL : KEL_REGN_TRAIN_MODEL;
  int32_t t = s->decisions - 1, q = s->decisions - 2;
  // The shift must be read out first, because the next line puts the real weight in its place.
  double shift = a.model_weights[q], h = a.model_weights[t];
  a.model_weights[q] = h;
  double m = a.means[t] / h;
  // Targets 10, 12, 14 of weight 1 give shift 10, sums 6 and 20, so m = 2 and v = 20 - 3 * 4 = 8:
  // the mean becomes 12 and the variance 8 / 3.
  double v = a.spreads[t] - h * m * m;
  a.spreads[t] = (v > kTinyVariance ? v : 0) / h;
  a.means[t] = m + shift;
  a.means[q] = a.means[q] / h + shift;
  // No correction for the shift is needed, since y - p does not contain it. The result is the mean
  // squared error of the model.
  a.spreads[q] /= h;
  double missing = dsup_missing();
  a.costs[t] = a.costs[q] = missing;
  const double *cw = arr(s, KEL_REGN_CWEIGHTS);
  for (int32_t i = 0; i < s->user_decisions; ++i) {
    double mw = a.model_weights[i];
    // A decision chosen by no weighted row keeps its zero mean and spread, and its cost is marked
    // missing. The negated test also catches a weight that is not a number.
    if (!(mw > 0)) {
      a.costs[i] = missing;
      continue;
    }
    a.means[i] /= mw;
    a.spreads[i] /= mw;
    if (!validation) a.costs[i] /= mw;
    else a.costs[i] = cw[i] != 0 ? a.costs[i] / cw[i] : missing;
  }
}

void plain_train_end(KelIntervalNodeStats *s) {
  s->flags = static_cast<uint16_t>((s->flags & ~KEL_REGN_TRAIN_BEGUN) | KEL_REGN_TRAIN_PLAIN);
  double n = s->train_weight;
  s->train_total = n;
  if (n == 0) return;
  double *means = arr(s, KEL_REGN_MEANS), *spreads = arr(s, KEL_REGN_SPREADS);
  // During plain training the validation means hold the first row's decision values, the shift of
  // the sums. Training must therefore be ended before a plain validation begins, which zeroes this
  // array.
  const double *shift = arr(s, KEL_REGN_VMEANS);
  for (int32_t i = 0; i < s->decisions; ++i) {
    double m = means[i] / n;
    // The mean deviation m is squared and taken off before the shift is added back, so large
    // target values do not swamp a small variance.
    double v = (spreads[i] - n * m * m) / n;
    spreads[i] = v < kTinyVariance ? 0 : v;
    means[i] = m + shift[i];
  }
  double t = means[s->decisions - 1];
  // Targets 1, 8, 9 of equal weight have mean 6: the validation bound becomes 9 - 6 = 3 and the
  // training bound max(3, 5) = 5.
  s->valid_bound = s->target_max - t;
  s->train_bound = std::fmax(s->target_max - t, t - s->target_min);
  double *costs = arr(s, KEL_REGN_COSTS);
  const double *cw = arr(s, KEL_REGN_CWEIGHTS);
  double missing = dsup_missing();
  // Costs are averaged over the weight of the rows that had one; a slot without such weight gets a
  // missing cost, not zero.
  for (int32_t i = 0; i < s->decisions; ++i) costs[i] = cw[i] > 0 ? costs[i] / cw[i] : missing;
}

void plain_valid_end(KelIntervalNodeStats *s) {
  s->flags &= static_cast<uint16_t>(~KEL_REGN_VALID_BEGUN);
  // An averaging pass has gathered slot 0 alone, so the others are left as the begin call zeroed
  // them.
  int32_t count = (s->flags & KEL_REGN_AVERAGING) ? 1 : s->decisions;
  double *vm = arr(s, KEL_REGN_VMEANS), *vs = arr(s, KEL_REGN_VSPREADS), *vc = arr(s, KEL_REGN_VCOSTS);
  const double *means = arr(s, KEL_REGN_MEANS), *cw = arr(s, KEL_REGN_CWEIGHTS);
  double total = s->valid_total;
  for (int32_t i = 0; i < count; ++i) {
    if (total == 0) {
      vm[i] = vs[i] = dsup_missing();
      continue;
    }
    // kel345 gathered deviations from the training mean. Training mean 5 with values 6 and 10 of
    // weight 1 gives (1 + 5) / 2 + 5 = 8.
    vm[i] = vm[i] / total + means[i];
    // This remains the mean square about the training mean, not about the validation mean: in the
    // same example (1 + 25) / 2 = 13.
    vs[i] = vs[i] / total;
    if (cw[i] != 0) vc[i] /= cw[i];
  }
}

// The stored training bound, or one computed from the target range when none was stored.
double error_bound(const KelIntervalNodeStats *s, double mean) {
  double b = s->train_bound;
  // kel334 stores -1 as the mark for no bound, so a negative or missing value falls through to the
  // target range.
  if (!wzmis(b) && b >= 0) return b;
  if (!wzmis(s->target_max) && !wzmis(s->target_min)) return std::fmax(s->target_max - mean, mean - s->target_min);
  return b;
}

void put(double *out, double v) {
  if (out != nullptr) *out = v;
}

}  // namespace

KelIntervalNodeStats *kel_regn_get_ptr(const void *statistics) {
  return static_cast<KelIntervalNodeStats *>(kel_capsule_get_ptr(statistics, KEL_REGN_TAG, DSUP_MODULE, __LINE__));
}

// The count is of arrays: nine with a node model, seven without the two model-weight arrays, each
// one double per decision. Three decisions take 216 or 168 bytes beyond the header. It must agree
// with the layout made in kel334.
int kel330(KelIntervalTarget *it, int node_model, int64_t *bytes) {
  int32_t decisions = 0;
  int rc = kel365(it, &decisions, nullptr, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  if (bytes != nullptr)
    *bytes = static_cast<int64_t>(kel731(sizeof(KelIntervalNodeStats))) + 8 * (node_model ? 9 : 7) * static_cast<int64_t>(decisions);
  return 0;
}

// Builds the statistics in memory the caller provides, after working out the needed size anew. The
// target description is kept by pointer, so it must outlive the node's statistics.
int kel334(KelIntervalNodeStats *s, KelIntervalTarget *it, int32_t treatment_levels, int node_model, int64_t bytes) {
  int64_t need = 0;
  int rc = kel330(it, node_model, &need);
  if (rc != 0) return DSUP_TRACE(rc);
  if (s == nullptr || bytes < need) return DSUP_RAISE(323);
  std::memset(s, 0, static_cast<size_t>(need));
  rc = kel901(s, KEL_REGN_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  s->header.byte_length = static_cast<uint64_t>(bytes);
  kel365(it, &s->decisions, &s->user_decisions, nullptr, nullptr);
  s->treatment_levels = treatment_levels;
  s->flags = static_cast<uint16_t>((node_model ? KEL_REGN_MODEL_PART : 0) |
                                   (s->user_decisions > 0 ? KEL_REGN_USER_DECISIONS : 0));
  s->train_bound = -1;
  s->valid_bound = -1;
  double missing = dsup_missing();
  s->target_max = s->target_min = missing;
  s->target = it;
  uint64_t pos = kel731(sizeof(KelIntervalNodeStats));
  int last = -1;
  for (int k = 0; k < KEL_REGN_ARRAYS; ++k) {
    // A skipped array keeps the offset 0 left by the memset, which arr turns into a null pointer.
    if (!node_model && (k == KEL_REGN_MWEIGHTS || k == KEL_REGN_VMWEIGHTS)) continue;
    s->pos[k] = pos;
    pos += 8 * static_cast<uint64_t>(s->decisions);
    last = k;
  }
  for (int k = 0; k < KEL_REGN_ARRAYS; ++k) {
    double *a = arr(s, k);
    if (a == nullptr || k == last) continue;  // the last array in memory starts at zero
    for (int32_t i = 0; i < s->decisions; ++i) a[i] = missing;
  }
  return 0;
}

// Must precede the rows of a training pass. The plain branch also drops the flags of finished
// validation figures, because those were measured against the training means about to be replaced.
int kel341(KelIntervalNodeStats *s, int model) {
  REGN_CHECK(s);
  if (model) {
    int rc = model_begin(s, false);
    return rc == 0 ? 0 : DSUP_TRACE(rc);
  }
  s->flags &= static_cast<uint16_t>(~(KEL_REGN_TRAIN_MODEL | KEL_REGN_TRAIN_PLAIN | KEL_REGN_VALID_MODEL |
                                      KEL_REGN_VALID_PLAIN | KEL_REGN_MODEL_MODE));
  zero(s, {KEL_REGN_MEANS, KEL_REGN_SPREADS, KEL_REGN_COSTS, KEL_REGN_CWEIGHTS});
  s->train_weight = 0;
  s->train_rows = 0;
  s->train_bound = DBL_MAX;
  s->valid_bound = -DBL_MAX;
  // The limits start reversed, so a node that receives no row is left with a minimum above its
  // maximum.
  s->target_min = DBL_MAX;
  s->target_max = -DBL_MAX;
  s->flags |= KEL_REGN_TRAIN_BEGUN;
  return 0;
}

namespace {

// A training row of plain mode: the target's decision values (kel364 into the observation's own
// array) and the sums of the row's weight, spreads and bounds; costs as kel338 takes them.
int plain_add(KelIntervalNodeStats *s, double weight, double target, const double *costs) {
  // The validation arrays serve as working space here: the spreads hold this row's decision
  // values, the means those of the first row.
  double *current = arr(s, KEL_REGN_VSPREADS), *shift = arr(s, KEL_REGN_VMEANS);
  // The decision values are computed before any sum changes, so a failure adds nothing of the row.
  int rc = kel364(s->target, target, 1, current);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t n = s->decisions;
  // The first row becomes the shift and adds nothing to the sums. As the test is on weight, rows
  // of weight zero at the start are replaced as shift by the next row.
  if (s->train_weight == 0) {
    std::memcpy(shift, current, 8 * static_cast<size_t>(n));
    s->target_max = s->target_min = target;
  } else {
    double *means = arr(s, KEL_REGN_MEANS), *spreads = arr(s, KEL_REGN_SPREADS);
    for (int32_t i = 0; i < n; ++i) {
      double dv = current[i] - shift[i];
      means[i] += weight * dv;
      spreads[i] += weight * dv * dv;
    }
    s->target_max = std::fmax(s->target_max, target);
    s->target_min = std::fmin(s->target_min, target);
  }
  s->train_weight += weight;
  s->train_rows += 1;
  if (costs != nullptr) {
    double *c = arr(s, KEL_REGN_COSTS), *cw = arr(s, KEL_REGN_CWEIGHTS);
    // Costs are read for the user decisions alone, so the caller's array needs no more than
    // user_decisions entries.
    for (int32_t i = 0; i < s->user_decisions; ++i) {
      if (wzmis(costs[i])) continue;
      c[i] += weight * costs[i];
      cw[i] += weight;
    }
  }
  return 0;
}

}  // namespace

// Adds one training row in the mode chosen by kel341. In plain mode the prediction and the
// decision are ignored.
int kel338(KelIntervalNodeStats *s, double weight, double target, double prediction, int32_t decision,
           const double *costs) {
  REGN_CHECK(s);
  if (s->flags & KEL_REGN_MODEL_MODE) {
    int rc = model_add(s, false, weight, target, prediction, decision, costs);
    return rc == 0 ? 0 : DSUP_TRACE(rc);
  }
  // A row without a target value has no statistics to give; its NaN would spoil every sum.
  if (wzmis(target)) return DSUP_RAISE(323);
  return plain_add(s, weight, target, costs);
}

namespace {

// Rows i, i + 1, ... of targets (each of weight w > 0) added to the run as kel_regn_run_row adds
// them; the run stops at a target of zero: the row it stops at, or n.  Apart from the caller's
// loop, so that the sums stay in registers, away from its calls.
__attribute__((noinline)) int32_t run_of_rows(KelRegnRun &r, const double *targets, int32_t i, int32_t n, double w) {
  // The work is done on a local copy and written back once at the end, so r is out of date while
  // the loop runs.
  KelRegnRun h = r;
  for (; i < n; ++i) {
    const double y = targets[i];
    // A zero is left to the caller's loop, where fmax and fmin settle equal values, such as zeros
    // of opposite sign.
    if (y == 0) break;
    kel_regn_run_row(h, y, w);
  }
  r = h;
  return i;
}

}  // namespace

bool kel_regn_rows_plain(KelIntervalNodeStats *s) {
  // The pointer check must come first, since the flags are read from the block it accepts.
  return kel_regn_get_ptr(s) != nullptr && !(s->flags & KEL_REGN_MODEL_MODE) && s->target != nullptr &&
         (s->target->flags & KEL_REGT_NO_USER_DECISIONS);
}

// Gives the result of adding the rows one by one without costs. A return of 1 means that nothing
// was added and the caller has to feed the rows through kel338; 0 means all were taken.
int kel_regn_add_rows(KelIntervalNodeStats *s, int32_t n, const double *weights, double weight,
                      const double *targets) {
  REGN_CHECK(s);
  if (!kel_regn_rows_plain(s)) return 1;
  // All targets are looked at before the first is added, so refusing a missing one leaves the
  // statistics unchanged.
  for (int32_t i = 0; i < n; ++i)
    if (wzmis(targets[i])) return 1;
  KelRegnRun r;
  // An answer of 2 means the sums cannot be held in r, so the rows go through plain_add. If one
  // fails there, those before it stay added.
  if (kel_regn_run_begin(s, &r) == 2) {
    for (int32_t i = 0; i < n; ++i) {
      const int rc = plain_add(s, weights != nullptr ? weights[i] : weight, targets[i], nullptr);
      if (rc != 0) return rc;
    }
    return 0;
  }
  // The target alone, its one decision value: plain_add's steps with the sums held at hand.
  // Every row weighing the same positive weight, once the node's weight is above 0: a run of rows in
  // plain_add's steps without a branch or a call (see run_of_rows); the row it stops at takes the
  // steps below.
  const bool runs = weights == nullptr && weight > 0;
  for (int32_t i = 0; i < n; ++i) {
    // The comparisons of high and low with themselves are false for a value that is not a number;
    // such limits need the fmax and fmin steps below.
    if (runs && r.total > 0 && r.high == r.high && r.low == r.low) {
      // The index returned is that of a row not yet added. Falling through to the steps below
      // handles it, which also keeps the loop moving forward.
      i = run_of_rows(r, targets, i, n, weight);
      if (i == n) break;
    }
    const double w = weights != nullptr ? weights[i] : weight, y = targets[i];
    // As in plain_add, a node without weight takes this row as shift and as both limits.
    if (r.total == 0) {
      r.first = y;
      r.high = r.low = y;
    } else {
      const double dv = y - r.first;
      r.mean += w * dv;
      r.spread += w * dv * dv;
      // fmax and fmin, asked only where the two are equal or one is not a number.
      r.high = y > r.high ? y : y < r.high ? r.high : std::fmax(r.high, y);
      r.low = y < r.low ? y : y > r.low ? r.low : std::fmin(r.low, y);
    }
    r.total += w;
    r.rows += 1;
  }
  // plain_add would leave the last row's decision value in the working array, so the same is done
  // here; with no rows the earlier value is put back.
  kel_regn_run_end(s, r, n > 0 ? targets[n - 1] : r.last);
  return 0;
}

// Copies the sums out of the block. Returns 0 when rows can go straight to kel_regn_run_row, 1
// when the first weight is still to come or a limit is not a number, and 2, with r untouched, when
// the node does not qualify.
int kel_regn_run_begin(KelIntervalNodeStats *s, KelRegnRun *r) {
  if (!kel_regn_rows_plain(s) || s->decisions != 1 || (s->target->flags & KEL_REGT_NODE_MODEL) ||
      kel_regt_get_ptr(s->target) == nullptr)
    return 2;
  *r = KelRegnRun{arr(s, KEL_REGN_MEANS)[0], arr(s, KEL_REGN_SPREADS)[0], s->train_weight, s->train_rows,
                  s->target_max, s->target_min, arr(s, KEL_REGN_VMEANS)[0], arr(s, KEL_REGN_VSPREADS)[0]};
  return r->total > 0 && r->high == r->high && r->low == r->low ? 0 : 1;
}

// The block's own figures are stale from kel_regn_run_begin until this call writes them back, so
// nothing else should read or add to the node in between.
void kel_regn_run_end(KelIntervalNodeStats *s, const KelRegnRun &r, double last) {
  arr(s, KEL_REGN_VSPREADS)[0] = last;
  arr(s, KEL_REGN_VMEANS)[0] = r.first;
  arr(s, KEL_REGN_MEANS)[0] = r.mean;
  arr(s, KEL_REGN_SPREADS)[0] = r.spread;
  s->train_weight = r.total;
  s->train_rows = r.rows;
  s->target_max = r.high;
  s->target_min = r.low;
}

// Turns the sums of the pass into means and variances, so it is called once per pass, after the
// last row. The mode flag still set from kel341 picks the right steps.
int kel342(KelIntervalNodeStats *s) {
  REGN_CHECK(s);
  if (s->flags & KEL_REGN_MODEL_MODE) model_end(s, false);
  else plain_train_end(s);
  return 0;
}

namespace {
int plain_valid_begin(KelIntervalNodeStats *s, bool averaging) {
  REGN_CHECK(s);
  s->valid_weight = s->valid_total = 0;
  s->valid_bound = -1;
  s->flags &= static_cast<uint16_t>(~(KEL_REGN_AVERAGING | KEL_REGN_MODEL_MODE));
  if (averaging) s->flags |= KEL_REGN_AVERAGING;
  // The training means and spreads stay as they are, since kel345 measures against those means.
  // The cost weights are shared with training, whose costs must already be divided by them.
  zero(s, {KEL_REGN_VMEANS, KEL_REGN_VSPREADS, KEL_REGN_VCOSTS, KEL_REGN_CWEIGHTS});
  s->flags |= KEL_REGN_VALID_BEGUN;
  return 0;
}
}  // namespace

// Follows the end of training: the plain pass measures each value against finished training means.
int kel348(KelIntervalNodeStats *s, int model) {
  REGN_CHECK(s);
  int rc = model ? model_begin(s, true) : plain_valid_begin(s, false);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Begins a plain pass in which kel345 reads a single value per row and plain_valid_end finishes
// slot 0 alone.
int KelRegnValidBeginAve(KelIntervalNodeStats *s) {
  int rc = plain_valid_begin(s, true);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// The two weights go to different places: weight multiplies the sums and builds valid_total, the
// divisor used at the end, while first_weight is just added up in valid_weight.
int kel345(KelIntervalNodeStats *s, double first_weight, double weight, const double *values, const double *costs) {
  REGN_CHECK(s);
  if (values == nullptr) return DSUP_RAISE(388);
  int32_t count = (s->flags & KEL_REGN_AVERAGING) ? 1 : s->decisions;
  // Just the last value in use is tested for missing; in an averaging pass that is the single
  // value.
  if (wzmis(values[count - 1])) return DSUP_RAISE(323);
  double *vm = arr(s, KEL_REGN_VMEANS), *vs = arr(s, KEL_REGN_VSPREADS);
  double *vc = arr(s, KEL_REGN_VCOSTS), *cw = arr(s, KEL_REGN_CWEIGHTS);
  const double *means = arr(s, KEL_REGN_MEANS);
  for (int32_t i = 0; i < count; ++i) {
    double dv = values[i] - means[i];
    vm[i] += weight * dv;
    vs[i] += weight * dv * dv;
    if (costs != nullptr && i < s->user_decisions && !wzmis(costs[i])) {
      vc[i] += weight * costs[i];
      cw[i] += weight;
    }
  }
  s->valid_weight += first_weight;
  s->valid_total += weight;
  // In a plain pass this is the largest absolute distance of the last slot's value from its
  // training mean; the -1 set at the start gives way to the first row.
  s->valid_bound = std::fmax(s->valid_bound, std::fabs(values[count - 1] - means[count - 1]));
  return 0;
}

int kel344(KelIntervalNodeStats *s, double weight, double target, double prediction, int32_t decision,
           const double *costs) {
  REGN_CHECK(s);
  // Both flags must be set: the arrays have to exist and a node-model pass must have been begun.
  if ((s->flags & (KEL_REGN_MODEL_PART | KEL_REGN_MODEL_MODE)) != (KEL_REGN_MODEL_PART | KEL_REGN_MODEL_MODE))
    return DSUP_RAISE(316);
  int rc = model_add(s, true, weight, target, prediction, decision, costs);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Ends the validation pass begun by kel348 or KelRegnValidBeginAve, in the mode the flags still
// show.
int kel350(KelIntervalNodeStats *s) {
  REGN_CHECK(s);
  if (s->flags & KEL_REGN_MODEL_MODE) model_end(s, true);
  else plain_valid_end(s);
  return 0;
}

// ----- accessors ------------------------------------------------------------------------------------

int kel332(KelIntervalNodeStats *s, int *present) {
  REGN_CHECK(s);
  // Set by a finished pass of either kind with weight in it, or by kel335, not by a pass still
  // under way.
  if (present != nullptr) *present = (s->flags & (KEL_REGN_TRAIN_MODEL | KEL_REGN_VALID_MODEL)) ? 1 : 0;
  return 0;
}

int kel333(KelIntervalNodeStats *s, double *train_weight, double *train_total, double *train_rows,
           double *valid_weight, double *valid_total) {
  REGN_CHECK(s);
  put(train_weight, s->train_weight);
  put(train_total, s->train_total);
  put(train_rows, s->train_rows);
  put(valid_weight, s->valid_weight);
  put(valid_total, s->valid_total);
  return 0;
}

int kel339(KelIntervalNodeStats *s, double *total, double *mean, double *variance, double *bound) {
  REGN_CHECK(s);
  int32_t t = s->decisions - 1;
  double m = arr(s, KEL_REGN_MEANS)[t];
  put(total, s->train_total);
  put(mean, m);
  put(variance, arr(s, KEL_REGN_SPREADS)[t]);
  put(bound, error_bound(s, m));
  // Here 1 is not an error: it tells the caller that the figures come from a node-model pass, so
  // kel340 has separate ones for the model.
  return (s->flags & KEL_REGN_TRAIN_MODEL) ? 1 : 0;
}

int kel340(KelIntervalNodeStats *s, double *total, double *prediction, double *second_moment, double *bound) {
  REGN_CHECK(s);
  // Without finished model figures the target's own mean and variance stand in for the prediction
  // and its squared error, and 1 says so.
  if (!(s->flags & KEL_REGN_TRAIN_MODEL)) {
    int rc = kel339(s, total, prediction, second_moment, bound);
    return rc < 0 ? DSUP_TRACE(rc) : 1;
  }
  int32_t q = s->decisions - 2;
  put(total, s->train_total);
  put(prediction, arr(s, KEL_REGN_MEANS)[q]);
  put(second_moment, arr(s, KEL_REGN_SPREADS)[q]);
  put(bound, s->train_bound);
  return 0;
}

namespace {
void valid_figures(KelIntervalNodeStats *s, int32_t slot, double *total, double *mean, double *mean_square,
                   double *bound) {
  put(total, s->valid_total);
  put(mean, arr(s, KEL_REGN_VMEANS)[slot]);
  put(mean_square, arr(s, KEL_REGN_VSPREADS)[slot]);
  put(bound, s->valid_bound);
}
}  // namespace

int kel346(KelIntervalNodeStats *s, double *total, double *mean, double *mean_square, double *bound) {
  REGN_CHECK(s);
  valid_figures(s, s->decisions - 1, total, mean, mean_square, bound);
  // In a node-model pass the bound is the largest |y - p|, not a distance from the mean, and 1
  // warns a caller who asked for it.
  return bound != nullptr && (s->flags & KEL_REGN_VALID_MODEL) ? 1 : 0;
}

int kel347(KelIntervalNodeStats *s, double *total, double *mean, double *mean_square, double *bound) {
  REGN_CHECK(s);
  bool model = (s->flags & KEL_REGN_TRAIN_MODEL) != 0;
  // With a model its own slot is read, otherwise the target's: of five slots, index 3 or 4. The
  // return is the reverse of kel339's, with 0 for the model.
  valid_figures(s, s->decisions - (model ? 2 : 1), total, mean, mean_square, bound);
  return model ? 0 : 1;
}

int kel343(KelIntervalNodeStats *s, int32_t *decisions, double **means, double **spreads, double **costs,
           double **model_weights) {
  REGN_CHECK(s);
  if (decisions != nullptr) *decisions = s->decisions;
  // These are pointers into the block, so writing through them changes the statistics, as when a
  // node is filled again from saved values. They end with the block.
  if (means != nullptr) *means = arr(s, KEL_REGN_MEANS);
  if (spreads != nullptr) *spreads = arr(s, KEL_REGN_SPREADS);
  if (costs != nullptr) *costs = arr(s, KEL_REGN_COSTS);
  if (model_weights != nullptr) *model_weights = arr(s, KEL_REGN_MWEIGHTS);
  return 0;
}

int kel349(KelIntervalNodeStats *s, int32_t *decisions, double **means, double **spreads, double **costs,
           double **model_weights) {
  REGN_CHECK(s);
  if (decisions != nullptr) *decisions = s->decisions;
  if (means != nullptr) *means = arr(s, KEL_REGN_VMEANS);
  if (spreads != nullptr) *spreads = arr(s, KEL_REGN_VSPREADS);
  if (costs != nullptr) *costs = arr(s, KEL_REGN_VCOSTS);
  if (model_weights != nullptr) *model_weights = arr(s, KEL_REGN_VMWEIGHTS);
  return 0;
}

int kel33a(KelIntervalNodeStats *s, double *target_max, double *target_min) {
  REGN_CHECK(s);
  put(target_max, s->target_max);
  put(target_min, s->target_min);
  return 0;
}

int kel33b(KelIntervalNodeStats *s, double target_max, double target_min) {
  REGN_CHECK(s);
  s->target_max = target_max;
  s->target_min = target_min;
  return 0;
}

int kel336(KelIntervalNodeStats *s, double train_weight, double train_total, double train_rows, double train_bound) {
  REGN_CHECK(s);
  s->train_weight = train_weight;
  s->train_total = train_total;
  s->train_rows = train_rows;
  // A negative or missing bound makes error_bound work from the target range, so the limits given
  // to kel33b then matter.
  s->train_bound = train_bound;
  return 0;
}

int kel337(KelIntervalNodeStats *s, double valid_weight, double valid_total, double valid_bound) {
  REGN_CHECK(s);
  s->valid_weight = valid_weight;
  s->valid_total = valid_total;
  s->valid_bound = valid_bound;
  return 0;
}

// Sets the flags that a finished pass would have left. Call it after the arrays are filled,
// because a last validation mean that is not missing is taken as the sign that validation figures
// exist.
int kel335(KelIntervalNodeStats *s, int model) {
  REGN_CHECK(s);
  s->flags &= static_cast<uint16_t>(~(KEL_REGN_TRAIN_MODEL | KEL_REGN_TRAIN_PLAIN | KEL_REGN_VALID_MODEL |
                                      KEL_REGN_VALID_PLAIN));
  s->flags |= model ? KEL_REGN_TRAIN_MODEL : KEL_REGN_TRAIN_PLAIN;
  if (!wzmis(arr(s, KEL_REGN_VMEANS)[s->decisions - 1]))
    s->flags |= model ? KEL_REGN_VALID_MODEL : KEL_REGN_VALID_PLAIN;
  return 0;
}
