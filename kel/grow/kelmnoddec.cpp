// The decision library on one row of a node model.  A file of its own, so that tests of node-model
// statistics can put a decision rule of their own in its place.
#include "dsup/dsup.h"
#include "kel/assess/zdec.h"
#include "kel/grow/kelmnod.h"

namespace {
constexpr int kNotFullyEvaluated = 4;
constexpr int kWarnPosterior = 2;  // position of the warning code that tells of unusable predictions
}  // namespace

int kel_mnod_zdeccal(DecisionMatrix *m, int32_t classes, const double *prediction, int32_t actual,
                     int32_t *chosen, double *a, double *b) {
  *chosen = -1;
  *a = *b = dsup_missing();
  if (m == nullptr) return -1;
  if (m->npostvar != 0) {
    if (m->post == nullptr || classes > m->nlevel) return -1;
    for (int32_t i = 0; i < m->nlevel; ++i) m->post[i] = i < classes ? prediction[i] : 0.0;
  } else if (m->npredvar != 0) {
    if (m->pred == nullptr) return -1;
    m->pred[0] = prediction[0];
  }
  m->decision = -1;
  // The row's actual class makes the chosen decision's value and the best one comparable.
  const bool known = m->npostvar != 0 && actual >= 0 && actual < m->nlevel;
  m->actual_level = known ? actual : -1;
  m->actual_present = known ? 1 : 0;
  const int status = zdeccal(m);
  // A row whose decision value is missing cannot be judged; its predictions were usable, so it
  // counts without a decision, as rows with missing decision values count everywhere else.
  if (status == kNotFullyEvaluated && m->cost_missing != 0 && m->warn[kWarnPosterior] == ' ') return 0;
  if (status != 0) return status;
  *chosen = static_cast<int32_t>(m->decision);
  *a = m->conseq;
  *b = m->best_conseq;
  return 0;
}
