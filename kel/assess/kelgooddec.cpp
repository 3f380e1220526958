// The decision library on one node or observation of the assessment: the posteriors and costs go
// into the run's decision block, the best decision is chosen anew and given with its value.
#include <cstring>

#include "kel/assess/kelgood.h"
#include "kel/assess/zdec.h"

int kel_good_zdeccal(DecisionMatrix *m, int32_t n, const double *posteriors, const double *costs, int32_t *decision,
                     double *value) {
  if (m == nullptr || m->post == nullptr || n > m->nlevel) return -1;
  for (int32_t i = 0; i < m->nlevel; ++i) m->post[i] = i < n ? posteriors[i] : 0.0;
  if (costs != nullptr && m->nocost == 0 && m->cost != nullptr)
    std::memcpy(m->cost, costs, sizeof(double) * static_cast<size_t>(m->ncost < m->ndec ? m->ncost : m->ndec));
  m->decision = -1;
  m->actual_level = -1;
  m->actual_present = 0;
  if (zdeccal(m) >= 1000) return -1;
  *decision = static_cast<int32_t>(m->decision);
  *value = m->chosen_expval;
  return 0;
}

int kel_good_zdec_consequence(DecisionMatrix *m, int32_t n, const double *posteriors, int32_t decision,
                              int32_t actual, double *consequence) {
  if (m == nullptr || m->post == nullptr || n > m->nlevel || actual < 0 || actual >= m->nlevel) return -1;
  for (int32_t i = 0; i < m->nlevel; ++i) m->post[i] = i < n ? posteriors[i] : 0.0;
  m->decision = decision;
  m->actual_level = actual;
  m->actual_present = 1;
  const int status = zdeccal(m);
  m->actual_present = 0;
  if (status >= 1000) return -1;
  *consequence = m->conseq;
  return 0;
}
