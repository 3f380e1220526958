// The iteration-quantity store of a boosted model (slot -5): per iteration the cumulative leaf
// count, the training and validation errors and profits, with the bits that say which are valid.
// Its sizing and set-up; the accessors are in kelgbmqa.
#define DSUP_MODULE "kelgbmq"
#include <cstring>

#include "kel/boost/kelgbm.h"
#include "kel/boost/kelgbmi.h"

namespace {

constexpr int32_t kMaxCapacity = 32767;

}  // namespace

int kel_gbmq_init(KelBoostIterationStore *store, int32_t capacity, int64_t *bytes) {
  if (capacity < 0) return DSUP_RAISE(323);
  if (capacity > kMaxCapacity) return DSUP_RAISE(166);
  KelBoostIterationStore scratch{};
  KelBoostIterationStore *s = store != nullptr ? store : &scratch;
  s->capacity = static_cast<int16_t>(capacity);
  s->measure = 10;
  int64_t size = static_cast<int64_t>(kel731(sizeof(KelBoostIterationStore)));
  s->off_leaves = size;
  size += static_cast<int64_t>(kel731(4 * static_cast<uint64_t>(capacity)));
  int64_t *offsets[] = {&s->off_train_errors, &s->off_train_profits, &s->off_valid_errors, &s->off_valid_profits};
  for (int64_t *o : offsets) {
    *o = size;
    size += 8 * static_cast<int64_t>(capacity);
  }
  if (bytes != nullptr) *bytes = size;
  return 0;
}

int kel381(int32_t capacity, int64_t *bytes) { return KEL_GBM_PASS(kel_gbmq_init(nullptr, capacity, bytes)); }

int kel382(void *block, int64_t bytes, int32_t capacity) {
  int64_t needed = 0;
  int rc = kel_gbmq_init(nullptr, capacity, &needed);
  if (rc != 0) return KEL_GBM_PASS(rc);
  if (block == nullptr || bytes < needed) return DSUP_RAISE(387);
  std::memset(block, 0, static_cast<size_t>(bytes));
  if ((rc = kel901(block, KEL_GBMQ_TAG)) != 0) return KEL_GBM_PASS(rc);
  auto *s = static_cast<KelBoostIterationStore *>(block);
  s->header.byte_length = static_cast<uint64_t>(bytes);
  return KEL_GBM_PASS(kel_gbmq_init(s, capacity, nullptr));
}

