// The decision library's values of user decisions at one target value.  A file of its own, so that
// tests of interval decisions can put a decision rule of their own in its place.
#include <cstring>

#include "kel/assess/zdec.h"
#include "kel/grow/kelregt.h"

int kel_regt_zdeccal(DecisionMatrix *m, double target, int32_t first, int32_t count, double *values) {
  if (m == nullptr || m->pred == nullptr || m->expval == nullptr || first < 0 || count < 0 ||
      first + count > m->ndec)
    return -1;
  const int16_t nocost = m->nocost;
  m->nocost = 1;
  m->pred[0] = target;
  m->decision = -1;
  m->actual_present = 0;
  const int status = zdeccal(m);
  m->nocost = nocost;
  if (status >= 1000) return -1;
  std::memcpy(values, m->expval + first, sizeof(double) * static_cast<size_t>(count));
  return 0;
}
