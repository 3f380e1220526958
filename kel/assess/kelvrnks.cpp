// The size and layout of the variable-importance record and its set-up for a variable set (kept
// apart from the computation: the tree store's tests stand in for them).
#define DSUP_MODULE "kelvrnk"
#include <cstring>

#include "kel/assess/kelvrnk.h"
#include "kel/tree/kelpass.h"
#include "kel/vars/kelvars.h"

namespace {

// Works out how large the record is for a number of variables and prepares a caller's block as an
// empty record. kel790 gives the size to allocate, and kel794 lays out the block with the same
// kel_vrnk_compute_offsets, so the two agree as long as the set's variable count does not change
// in between.
constexpr int64_t FIXED_BYTES = static_cast<int64_t>((sizeof(KelVariableImportance) + 7) / 8 * 8);


}  // namespace

int kel_vrnk_compute_offsets(int32_t count, int64_t *offsets, int64_t *bytes) {
  const int64_t ints = static_cast<int64_t>(kel731(4ULL * static_cast<uint64_t>(count > 0 ? count : 0)));
  const int64_t doubles = 8LL * (count > 0 ? count : 0);
  int64_t at = FIXED_BYTES;
  for (int k = 0; k < 8; ++k) {
    if (offsets != nullptr) offsets[k] = at;
    // The first five vectors hold 32-bit integers and the last three doubles. With five variables
    // each of the last three takes 40 bytes.
    at += k < 5 ? ints : doubles;
  }
  if (bytes != nullptr) *bytes = at;
  return 0;
}

int kel790(KelVariableSet *set, int64_t *bytes) {
  int32_t count = 0;
  int rc = kel660(set, 7, &count);
  if (rc != 0) return DSUP_TRACE(rc);
  return kel_vrnk_compute_offsets(count, nullptr, bytes);
}

// The block must have length writable bytes, since it is zeroed before the size is checked.
int kel794(void *block, KelVariableSet *set, int64_t length, int32_t class_target) {
  if (block == nullptr) return DSUP_RAISE(342);
  std::memset(block, 0, static_cast<size_t>(length));
  int32_t count = 0;
  int rc = kel660(set, 7, &count);
  if (rc != 0) return DSUP_TRACE(rc);
  int64_t offsets[8], bytes = 0;
  kel_vrnk_compute_offsets(count, offsets, &bytes);
  if (length < bytes) return DSUP_RAISE(318);
  int32_t ranked = 0;
  for (int32_t v = 1; v <= count; ++v) {
    int32_t role = 0;
    if ((rc = kel667(set, v, &role)) != 0) return DSUP_TRACE(rc);
    if (kel_vrnk_ranked_role(role)) ++ranked;
  }
  if ((rc = kel901(block, KEL_VRNK_TAG)) != 0) return DSUP_TRACE(rc);
  auto *r = static_cast<KelVariableImportance *>(block);
  r->header.byte_length = static_cast<uint64_t>(length);
  r->varcount = count;
  r->rankcount = ranked;
  r->vset = set;
  // The fields must be listed in the order of the offsets; kel_vrnk_compute_plant saves nsplit to
  // valid_importance as one range.
  int64_t *fields[8] = {&r->rank_var,   &r->nsplit,     &r->cv_nsplit,     &r->ncompete,
                        &r->nsurrogate, &r->importance, &r->cv_importance, &r->valid_importance};
  for (int k = 0; k < 8; ++k) *fields[k] = offsets[k];
  auto *rank = reinterpret_cast<int32_t *>(reinterpret_cast<char *>(r) + r->rank_var);
  for (int32_t i = 0; i < count; ++i) rank[i] = i + 1;
  if (class_target != 0) r->flags |= KEL_VRNK_CLASS_TARGET;
  return 0;
}

