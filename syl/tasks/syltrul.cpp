// The rules task (task kind 6) and its queued requests: a binned target-by-input table of one input
// against the interval target, counted in one data pass and searched at its end into the rule memory
// that the request named.
#define DSUP_MODULE "syltrul"
#include "syl/tasks/syltrul.h"

#include <climits>
#include <cstring>

#include "kel/search/keltdxy.h"
#include "syl/engine/syltq.h"
#include "syl/tasks/sylsrch.h"

namespace {

constexpr int32_t kUnset = INT32_MIN;
constexpr int32_t kStoreMode = 2;  // the search stores each rule at its rank

// Codes of the table and the search: 51 to 60 (an input that cannot be counted or searched) and
// codes above them pass up as they are; 1 to 3 and errors with a traceback entry.
int passed(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int64_t head_bytes() { return static_cast<int64_t>((sizeof(SylRuleTask) + 7) / 8 * 8); }

// A checked task for the operations that answer -342 (the accumulate answers -390).
SylRuleTask *task_of(void *record, int *rc, int code) {
  SylRuleTask *t = syl_trul_get_struct_ptr(record);
  if (t == nullptr) *rc = DSUP_RAISE(code);
  return t;
}

SylRuleRequest *request_of(void *request) {
  return static_cast<SylRuleRequest *>(kel_capsule_get_ptr(request, SYL_RULE_REQUEST_TAG, DSUP_MODULE, __LINE__));
}

}  // namespace

SylRuleTask *syl_trul_get_struct_ptr(void *record) {
  return static_cast<SylRuleTask *>(kel_capsule_get_ptr(record, SYL_RULE_TASK_TAG, DSUP_MODULE, __LINE__));
}

int SylTrulQueue(int32_t input, KelMemr *memory, void *queue) {
  auto *r = static_cast<SylRuleRequest *>(dsup_alloc(sizeof(SylRuleRequest)));
  if (r == nullptr) return DSUP_NOMEM(sizeof(SylRuleRequest));
  std::memset(r, 0, sizeof *r);
  int rc = kel901(r, SYL_RULE_REQUEST_TAG);
  r->header.byte_length = sizeof *r;
  r->input = input;
  r->memory = memory;
  if (rc == 0) rc = syl749(queue, r);
  if (rc != 0) {
    dsup_free(r);
    return passed(rc);
  }
  return 0;
}

int SylTrulTaskBytesNeededIntY(KelContext *ctx, int32_t input, int32_t frequency, int32_t target, int64_t *bytes,
                               int64_t *scratch) {
  int64_t table = 0;
  const int rc = KelTdxyBytesNeededIntY(ctx, kUnset, kUnset, frequency, input, target, &table, scratch);
  if (rc != 0) return passed(rc);
  *bytes = head_bytes() + table;
  return 0;
}

int SylTrulTaskBytesNeededFromQrul(KelContext *ctx, void *request, int32_t frequency, int32_t target, int64_t *bytes,
                                   int64_t *scratch) {
  SylRuleRequest *r = request_of(request);
  if (r == nullptr) return DSUP_RAISE(342);
  return SylTrulTaskBytesNeededIntY(ctx, r->input, frequency, target, bytes, scratch);
}

int SylTrulTaskInitIntY(KelContext *ctx, void *record, int32_t input, KelMemr *memory, int64_t bytes,
                        int32_t frequency, int32_t target) {
  if (record == nullptr || bytes < head_bytes()) return DSUP_RAISE(342);
  std::memset(record, 0, static_cast<size_t>(bytes));
  auto *t = static_cast<SylRuleTask *>(record);
  int rc = kel901(t, SYL_RULE_TASK_TAG);
  if (rc != 0) return passed(rc);
  t->header.byte_length = static_cast<uint64_t>(head_bytes());
  t->input = input;
  t->memory = memory;
  void *table = static_cast<char *>(record) + head_bytes();
  rc = KelTdxyInitIntY(ctx, table, bytes - head_bytes(), kUnset, kUnset, frequency, input, target);
  if (rc != 0) return passed(rc);
  t->table = table;
  return 0;
}

int SylTrulTaskInitFromQrul(KelContext *ctx, void *record, void *request, int64_t bytes, int32_t frequency,
                            int32_t target) {
  SylRuleRequest *r = request_of(request);
  if (r == nullptr) return DSUP_RAISE(342);
  return SylTrulTaskInitIntY(ctx, record, r->input, r->memory, bytes, frequency, target);
}

int SylTrulTaskAccum(void *record, int32_t observation, const double *row, double weight) {
  int rc = 0;
  SylRuleTask *t = task_of(record, &rc, 390);
  if (t == nullptr) return rc;
  return passed(KelTdxyAccum(t->table, observation, row, weight));
}

int SylTrulTaskEnd(KelContext *ctx, void *record) {
  int rc = 0;
  SylRuleTask *t = task_of(record, &rc, 342);
  if (t == nullptr) return rc;
  // A table that cannot be searched leaves the rule memory as it is.
  if ((rc = KelTdxyEnd(t->table)) != 0) return passed(rc);
  return passed(syl233(ctx, t->table, t->memory, kStoreMode, nullptr));
}

int SylTrulTaskDestruct(void *record) {
  int rc = 0;
  SylRuleTask *t = task_of(record, &rc, 342);
  if (t == nullptr) return rc;
  if (t->table == nullptr) return 0;
  rc = KelTdxyDestruct(t->table);
  t->table = nullptr;
  return passed(rc);
}
