// The stand-in pass planner of the front end's and the engine's tests.
#include "syl/front/sylfront_testutil.h"

namespace syltest {
// Holds one planner for the whole process: tests set its fields, syl182 answers from them, and
// settings last across steps until changed.
Planner &planner() {
  static Planner p;
  return p;
}
}  // namespace syltest

int syl182(KelContext *, int64_t block, double *task, double *minimum, double *sufficient) {
  syltest::planner().last_block = block;
  // A failure code leaves the outputs unwritten and a pending refusal still set.
  if (syltest::planner().fail != 0) return syltest::planner().fail;
  if (syltest::planner().refuse_next_request) {
    syltest::planner().refuse_next_request = false;
    vekhost::HostPool *pool = vekhost::proc_pool();
    // With 7 requests counted so far, the eighth is refused.
    pool->refuse_request = pool->stats.requests + 1;
    pool->refuse_once = true;
  }
  if (task != nullptr) *task = syltest::planner().task;
  if (minimum != nullptr) *minimum = syltest::planner().minimum;
  if (sufficient != nullptr) *sufficient = syltest::planner().sufficient;
  return 0;
}
