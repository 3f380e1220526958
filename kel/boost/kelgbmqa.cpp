// Accessors of the iteration-quantity store: its validity bits, its arrays and the marking of
// what a sequence pass or a read filled.
#define DSUP_MODULE "kelgbmq"
#include <type_traits>

#include "kel/boost/kelgbm.h"
#include "kel/boost/kelgbmi.h"

namespace {

// The offset counts bytes from the start of the store, hence the step through char; T must be the
// element type kel_gbmq_init sized that array for.
template <typename T>
T *at(KelBoostIterationStore *s, int64_t offset) {
  return reinterpret_cast<T *>(reinterpret_cast<char *>(s) + offset);
}

}  // namespace

KelBoostIterationStore *kel_gbmq_get_ptr(void *store) {
  return static_cast<KelBoostIterationStore *>(kel_capsule_get_ptr(store, KEL_GBMQ_TAG, DSUP_MODULE, __LINE__));
}

// Puts count and measure back to their set-up values; the capacity, offsets and array contents
// stay, so the block can be refilled without another kel382.
int KelGbmqClear(KelBoostIterationStore *store) {
  KelBoostIterationStore *s = kel_gbmq_get_ptr(store);
  if (s == nullptr) return DSUP_RAISE(390);
  s->count = 0;
  s->measure = 10;
  s->flags &= static_cast<uint16_t>(~(KEL_GBMQ_FILLED | KEL_GBMQ_LEAVES));
  return 0;
}

// Returns 1, with no condition raised, while the store is not marked filled; the outputs asked for
// are written even then.
int KelGbmqGetInfo(KelBoostIterationStore *store, int32_t *count, int32_t *valid_errors, int32_t *train_profits,
                   int32_t *measure) {
  KelBoostIterationStore *s = kel_gbmq_get_ptr(store);
  if (s == nullptr) return DSUP_RAISE(390);
  if (count != nullptr) *count = s->count;
  if (valid_errors != nullptr) *valid_errors = (s->flags & KEL_GBMQ_VALID_ERRORS) ? 1 : 0;
  if (train_profits != nullptr) *train_profits = (s->flags & KEL_GBMQ_TRAIN_PROFITS) ? 1 : 0;
  if (measure != nullptr) *measure = s->measure;
  return (s->flags & KEL_GBMQ_FILLED) ? 0 : 1;
}

int kel383(KelBoostIterationStore *store, int32_t *capacity, int32_t *count, int32_t **leaves, double **train_errors,
           double **train_profits, double **valid_errors, double **valid_profits) {
  KelBoostIterationStore *s = kel_gbmq_get_ptr(store);
  if (s == nullptr) return DSUP_RAISE(390);
  if (capacity != nullptr) *capacity = s->capacity;
  if (count != nullptr) *count = s->count;
  bool missing = false;
  // A null out skips its validity bit too, so the result of 1 speaks only for the arrays asked
  // for.
  auto hand = [&](auto **out, int64_t offset, uint16_t bit) {
    if (out == nullptr) return;
    *out = at<std::remove_pointer_t<std::remove_reference_t<decltype(*out)>>>(s, offset);
    // The pointer is handed out even with its bit clear, so an array can be reached before kel384
    // marks it.
    if ((s->flags & bit) == 0) missing = true;
  };
  hand(leaves, s->off_leaves, KEL_GBMQ_LEAVES);
  hand(train_errors, s->off_train_errors, KEL_GBMQ_TRAIN_ERRORS);
  hand(train_profits, s->off_train_profits, KEL_GBMQ_TRAIN_PROFITS);
  hand(valid_errors, s->off_valid_errors, KEL_GBMQ_VALID_ERRORS);
  hand(valid_profits, s->off_valid_profits, KEL_GBMQ_VALID_PROFITS);
  return missing ? 1 : 0;
}

// Bits accumulate over calls while count and measure are those of the latest: (validation 0,
// profits 1) and then (1, 0) leaves everything marked but the validation profits. The count must
// fit 16 bits.
int kel384(KelBoostIterationStore *store, int32_t count, int32_t validation, int32_t profits, int32_t measure) {
  KelBoostIterationStore *s = kel_gbmq_get_ptr(store);
  if (s == nullptr) return DSUP_RAISE(390);
  s->flags |= KEL_GBMQ_FILLED;
  s->count = static_cast<int16_t>(count);
  s->measure = measure;
  if (validation) {
    s->flags |= KEL_GBMQ_VALID_ERRORS;
    if (profits) s->flags |= KEL_GBMQ_VALID_PROFITS;
  } else {
    s->flags |= KEL_GBMQ_TRAIN_ERRORS | KEL_GBMQ_LEAVES;
    if (profits) s->flags |= KEL_GBMQ_TRAIN_PROFITS;
  }
  return 0;
}
