// Evaluation of a decision matrix for one observation: checks the posteriors (class target) or the
// predicted value (interval target) and the costs, adjusts the posteriors to the new priors,
// computes every decision's expected consequence, chooses the best decision and, when the actual
// target is known, the consequence of the chosen decision, the best possible one, the cost and the
// return on investment.  Every problem gives missing outputs, a warning letter and a status; each
// kind of problem is printed once per matrix.
#include <algorithm>
#include <bit>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/assess/zdec.h"

namespace {

constexpr int kWarning = 4;
constexpr int kUnusable = 108;
constexpr int kError = 1012;
constexpr int kStatement = 2000;
constexpr int kMessageSet = 676;
constexpr int kFirstMessage = 60;
constexpr int64_t kChosenLabelBytes = 256;
// The smallest sum of posteriors that can be normalised: the smallest positive normal double
// plus one unit in the last place.
constexpr double kSmallestSum = 2.2250738585072019e-308;

// Warning positions (0-based) of the four-character code.
constexpr int kWarnPosterior = 2;
constexpr int kWarnCost = 3;

// Catalogue messages of the evaluation.
enum : int {
  kMsgPostMissing = 60,
  kMsgCostMissing = 61,
  kMsgNegative = 62,
  kMsgNoPositive = 63,
  kMsgAboveOne = 64,
  kMsgPredMissing = 65,
  kMsgZeroOldPrior = 66,
  kMsgNoneAdjusted = 67,
  kMsgNotLevel = 68,
  kMsgZeroSum = 69,
};

void say_once(DecisionMatrix *m, int number) {
  int16_t &latch = m->once[number - kFirstMessage];
  if (latch != 0) return;
  latch = 1;
  xpmlog(kMessageSet, number);
}

// The host's special missing value of a letter: the control block's missing value with the
// letter's code in its low byte.
double special_missing(char letter) {
  const uint64_t bits = std::bit_cast<uint64_t>(dsup_missing());
  return std::bit_cast<double>((bits & ~uint64_t{0xFF}) | static_cast<uint8_t>(letter));
}

bool costs_in_force(const DecisionMatrix *m) { return m->nocost == 0 && m->cost != nullptr; }

// The chosen label's field: class targets at most the buffer's capacity, interval targets the
// label width; never more than the buffer.
int64_t label_bytes(const DecisionMatrix *m, bool cls) {
  int64_t cap = kChosenLabelBytes;
  if (cls && m->label_cap > 0) cap = m->label_cap;
  return std::clamp<int64_t>(m->label_width, 0, cap);
}

// Consequence of every decision at the interval value y: linear interpolation between the two
// knots around y, the end segments extended outside them; at a repeated knot the right-hand row.
// y and the knots are compared within the knots' own tolerance.
void interpolate(const DecisionMatrix *m, double y, double *out) {
  const int64_t n = m->nknot, nd = m->ndec;
  const double *k = m->knot, tol = zdec_knot_tol(m);
  if (n < 2) {
    for (int64_t d = 0; d < nd; ++d) out[d] = n == 1 ? m->matrix[d] : dsup_missing();
    return;
  }
  int64_t j;
  if (y <= k[0] + tol) {
    j = 1;
  } else if (y >= k[n - 1] - tol) {
    j = n - 1;
  } else {
    j = 1;
    while (j < n - 1 && !(y < k[j] - tol)) ++j;
  }
  const double *lo = m->matrix + (j - 1) * nd, *hi = m->matrix + j * nd;
  const double span = k[j] - k[j - 1];
  const double t = span != 0 ? (y - k[j - 1]) / span : 1.0;
  for (int64_t d = 0; d < nd; ++d) out[d] = lo[d] + (hi[d] - lo[d]) * t;
}

void subtract_costs(const DecisionMatrix *m, double *values) {
  if (!costs_in_force(m)) return;
  for (int32_t d = 0; d < m->ndec; ++d) values[d] -= m->cost[d];
}

// The consequence outputs when the actual target is not known or not usable: missing, apart from
// the chosen decision's cost when costs take part.
void consequences_missing(DecisionMatrix *m) {
  const double miss = dsup_missing();
  m->conseq = m->best_conseq = m->roi = miss;
  m->chosen_cost = costs_in_force(m) && m->decision >= 0 && m->decision < m->ndec ? m->cost[m->decision] : miss;
}

// Posteriors replaced by the priors (the posteriors could not be used as they are).
void prior_fallback(DecisionMatrix *m, int *status) {
  m->warn[kWarnPosterior] = 'P';
  *status = std::max(*status, kWarning);
  if (m->prior == nullptr) return;  // no priors: the posteriors stay as they are
  std::memcpy(m->post, m->prior, sizeof(double) * static_cast<size_t>(m->nlevel));
}

// Adjustment of the posteriors to the new priors and normalisation; false when it failed.
bool adjust_posteriors(DecisionMatrix *m) {
  const double eps = m->eps;
  double *post = m->post;
  double sum = 0;
  bool failed = false;
  if (m->oldpriorvar != nullptr && m->priorvar != nullptr && m->oldprior != nullptr && m->prior != nullptr) {
    int32_t adjusted = 0;
    for (int32_t i = 0; i < m->nlevel; ++i) {
      const double old = m->oldprior[i], p = post[i];
      if (old > -eps && old < eps && p > eps) {
        say_once(m, kMsgZeroOldPrior);
        failed = true;
      } else if (p <= eps || m->prior[i] <= eps) {
        post[i] = 0;
      } else {
        post[i] = p * (m->prior[i] / old);
        sum += post[i];
        ++adjusted;
      }
    }
    if (adjusted == 0) {
      say_once(m, kMsgNoneAdjusted);
      failed = true;
    }
  } else {
    for (int32_t i = 0; i < m->nlevel; ++i) sum += post[i];
  }
  if (failed) return false;
  if (!(sum > kSmallestSum)) {
    say_once(m, kMsgZeroSum);
    return false;
  }
  const double scale = 1.0 / sum;
  for (int32_t i = 0; i < m->nlevel; ++i) post[i] *= scale;
  return true;
}

void most_probable(DecisionMatrix *m) {
  int64_t best = 0;
  for (int32_t i = 1; i < m->nlevel; ++i)
    if (m->post[i] > m->post[best] + m->eps) best = i;
  m->most_probable = best;
  if (m->most_probable_text == nullptr || m->levels == nullptr || m->into_len <= 0) return;
  const char *level = m->levels + best * m->level_width;
  const int32_t n = std::min(m->level_width, m->into_len);
  std::memset(m->most_probable_text, ' ', static_cast<size_t>(m->into_len));
  if (n > 0) std::memcpy(m->most_probable_text, level, static_cast<size_t>(n));
}

// The end for an observation that cannot be evaluated.
int unusable(DecisionMatrix *m, int status, bool bad_posteriors, bool cls) {
  const double miss = dsup_missing();
  if (bad_posteriors) {
    status = std::max(status, kUnusable);
    for (int32_t i = 0; i < m->nlevel; ++i) m->post[i] = miss;
  }
  if (m->expval != nullptr)
    for (int32_t d = 0; d < m->ndec; ++d) m->expval[d] = miss;
  m->conseq = m->best_conseq = m->chosen_cost = m->roi = m->chosen_expval = miss;
  if (m->chosen_label != nullptr)
    std::memset(m->chosen_label, ' ', static_cast<size_t>(label_bytes(m, cls)));
  return status;
}

}  // namespace

int zdecfuz(const double *values, int64_t n, int maximize, double tolerance, double *best_value, int64_t *best_index) {
  if (n <= 0) return 0;
  int64_t best = 0;
  for (int64_t d = 1; d < n; ++d) {
    const bool better = maximize != 0 ? values[d] > values[best] + tolerance : values[d] < values[best] - tolerance;
    if (better) best = d;
  }
  *best_index = best;
  *best_value = values[best];
  return 1;
}

int zdeccal(DecisionMatrix *m) {
  const double miss = dsup_missing();
  const bool cls = m->npostvar != 0;
  const bool interval = !cls && m->npredvar != 0;
  std::memcpy(m->warn, "    ", 4);
  int status = 0;

  // 1. Costs.
  m->cost_missing = 0;
  if (m->nocost == 0 && m->cost != nullptr)
    for (int32_t d = 0; d < m->ncost && d < m->ndec; ++d)
      if (wzmis(m->cost[d])) m->cost_missing = 1;
  const bool cost_missing = m->cost_missing != 0;
  if (cost_missing) {
    say_once(m, kMsgCostMissing);
    m->warn[kWarnCost] = 'C';
    status = kWarning;
  }

  // 2.-4. Posteriors.
  bool bad_posteriors = false;
  if (cls) {
    m->post_missing = wzmisn(m->post, m->nlevel) != 0 ? 1 : 0;
    m->n_negative = m->n_positive = m->n_above_one = 0;
    bool empty = false;
    if (m->post_missing) {
      say_once(m, kMsgPostMissing);
      bad_posteriors = true;
    } else {
      for (int32_t i = 0; i < m->nlevel; ++i) {
        const double p = m->post[i];
        if (p < -m->eps) ++m->n_negative;
        if (p > m->eps) ++m->n_positive;
        if (p > 1 + m->eps) ++m->n_above_one;
      }
      if (m->n_negative > 0) {
        say_once(m, kMsgNegative);
        bad_posteriors = true;
      } else if (m->n_positive == 0) {
        say_once(m, kMsgNoPositive);
        empty = true;
      }
      if (m->n_above_one > 0) {
        say_once(m, kMsgAboveOne);
        m->warn[kWarnPosterior] = 'P';
        status = std::max(status, kWarning);
      }
    }
    if (bad_posteriors) {
      m->warn[kWarnPosterior] = 'P';
      status = std::max(status, kWarning);
      return unusable(m, status, true, cls);
    }
    if (empty) {
      prior_fallback(m, &status);
    } else if (m->decision == -1 && !adjust_posteriors(m)) {
      prior_fallback(m, &status);
    }
    most_probable(m);
    // Posteriors that were empty count as unusable when the observation cannot be evaluated.
    bad_posteriors = empty;
  }

  // 5. The predicted value.
  if (interval) {
    m->pred_missing = wzmis(m->pred[0]) ? 1 : 0;
    if (m->pred_missing) {
      say_once(m, kMsgPredMissing);
      m->warn[kWarnPosterior] = 'P';
      status = std::max(status, kWarning);
      return unusable(m, status, false, cls);
    }
    if (cost_missing) return unusable(m, status, false, cls);
  } else if (!cls) {
    xpslog(
        "%1zzdeccal: Either the POSTERIORS or the PREDICTED statement must be specified, i.e. either npostvar or "
        "npredvar must be non-zero");
    return unusable(m, kStatement, false, cls);
  }

  // 6. Choosing.
  if (m->ndec <= 0) {
    if (interval) {
      m->conseq = m->best_conseq = m->chosen_cost = m->roi = miss;
    }
    return status;
  }
  if (cost_missing) return unusable(m, status, bad_posteriors, cls);
  if (m->decision == -1) {
    const int64_t nd = m->ndec;
    if (cls) {
      for (int64_t d = 0; d < nd; ++d) m->expval[d] = 0;
      for (int32_t i = 0; i < m->nlevel; ++i) {
        const double p = m->post[i];
        const double *row = m->matrix + i * nd;
        for (int64_t d = 0; d < nd; ++d) m->expval[d] += p * row[d];
      }
    } else {
      interpolate(m, m->pred[0], m->expval);
    }
    subtract_costs(m, m->expval);
    int64_t chosen = 0;
    double value = 0;
    zdecfuz(m->expval, nd, m->maximize, m->tol, &value, &chosen);
    m->decision = chosen;
    m->chosen_expval = value;
    if (m->chosen_label != nullptr) {
      const int64_t n = label_bytes(m, cls);
      if (m->labels != nullptr && n > 0)
        std::memcpy(m->chosen_label, m->labels + chosen * m->label_width, static_cast<size_t>(n));
      if (cls) m->chosen_label_len = static_cast<uint16_t>(n);
    }
  } else if (m->decision < 0 || m->decision >= m->ndec) {
    // A decision fixed by the caller that the matrix does not have: nothing can be evaluated.
    return unusable(m, std::max(status, kError), false, cls);
  }

  // 7. Consequences for the actual target.
  if (m->actual_present == 0) {
    if (cls) m->actual_found = -1;
    consequences_missing(m);
    return status;
  }
  double *conseqs;
  if (cls) {
    int32_t level = m->actual_level;
    if (level < 0 || level >= m->nlevel) {
      level = m->nlevel;
      if (m->actual_text != nullptr && m->levels != nullptr && m->level_width > 0)
        for (int32_t i = 0; i < m->nlevel; ++i)
          if (std::memcmp(m->levels + static_cast<int64_t>(i) * m->level_width, m->actual_text,
                          static_cast<size_t>(m->level_width)) == 0) {
            level = i;
            break;
          }
    }
    m->actual_found = level;
    if (level == m->nlevel) {
      say_once(m, kMsgNotLevel);
      consequences_missing(m);
      return status;
    }
    conseqs = m->class_conseq;
    std::memcpy(conseqs, m->matrix + static_cast<int64_t>(level) * m->ndec, sizeof(double) * static_cast<size_t>(m->ndec));
  } else {
    const double y = *m->actual_value;
    if (wzmis(y)) {
      consequences_missing(m);
      return status;
    }
    conseqs = m->interval_conseq;
    interpolate(m, y, conseqs);
  }
  subtract_costs(m, conseqs);

  // 9. The consequence of the decision in force, the best one, the cost and the return.
  m->conseq = conseqs[m->decision];
  zdecfuz(conseqs, m->ndec, m->maximize, m->tol, &m->best_conseq, &m->best_decision);
  m->chosen_cost = m->roi = miss;
  if (costs_in_force(m)) {
    m->chosen_cost = m->cost[m->decision];
    if (wzmis(m->chosen_cost)) return status;
  } else {
    return status;
  }
  if (m->chosen_cost > m->tol) {
    m->roi = m->conseq / m->chosen_cost;
  } else if (m->conseq > m->tol) {
    m->roi = special_missing('I');
  } else if (m->conseq < -m->tol) {
    m->roi = special_missing('M');
  }
  return status;
}
