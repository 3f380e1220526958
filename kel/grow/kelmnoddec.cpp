// The decision library on one row of a node model.  A file of its own, so that tests of node-model
// statistics can put a decision rule of their own in its place.
#include <algorithm>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/assess/zdec.h"
#include "kel/grow/kelmnod.h"

int kel_mnod_zdeccal(DecisionMatrix *m, int32_t classes, const double *prediction, int32_t decisions,
                     const double *decision_values, int32_t actual, int32_t *chosen, double *a, double *b) {
  *chosen = -1;
  *a = *b = dsup_missing();
  // A run without decision data has nothing to choose between.
  if (m == nullptr || (m->npostvar == 0 && m->npredvar == 0)) return 0;
  if (m->npostvar != 0) {
    if (m->post == nullptr || classes > m->nlevel) return -1;
    for (int32_t i = 0; i < m->nlevel; ++i) m->post[i] = i < classes ? prediction[i] : 0.0;
  } else {
    if (m->pred == nullptr) return -1;
    m->pred[0] = prediction[0];
  }
  // The row's decision values are its costs when costs take part.
  if (m->nocost == 0 && m->cost != nullptr)
    std::memcpy(m->cost, decision_values, sizeof(double) * static_cast<size_t>(std::min(decisions, m->ncost)));
  m->decision = -1;
  // The row's actual class makes the chosen decision's value and the best one comparable.
  const bool known = m->npostvar != 0 && actual >= 0 && actual < m->nlevel;
  m->actual_level = known ? actual : -1;
  m->actual_present = known ? 1 : 0;
  if (zdeccal(m) == 2000) return -1;
  *chosen = static_cast<int32_t>(m->decision);
  *a = m->conseq;
  *b = m->best_conseq;
  return 0;
}
