// Private helpers of the rule modules: checked access, the value area, the missing-value branch
// steps, the policy application and the nominal lookup.
#pragma once

#include <cstdint>

#include "kel/rules/kelrule.h"

namespace kelrule_detail {

// The rule when the pointer carries the rule tag; otherwise raises the capsule condition and the
// invalid-structure condition at the caller's site and gives null.
KelRule *get_ptr(const void *p, const char *module, int line);

inline double *values(KelRule *r) {
  return reinterpret_cast<double *>(reinterpret_cast<char *>(r) + r->value_area_offset);
}
inline const double *values(const KelRule *r) {
  return reinterpret_cast<const double *>(reinterpret_cast<const char *>(r) + r->value_area_offset);
}
inline int16_t *ints(KelRule *r) {
  return reinterpret_cast<int16_t *>(reinterpret_cast<char *>(r) + r->value_area_offset);
}
inline const int16_t *ints(const KelRule *r) {
  return reinterpret_cast<const int16_t *>(reinterpret_cast<const char *>(r) + r->value_area_offset);
}
inline double *proportions(KelRule *r) {
  return reinterpret_cast<double *>(reinterpret_cast<char *>(r) + r->proportions_offset);
}
inline const double *proportions(const KelRule *r) {
  return reinterpret_cast<const double *>(reinterpret_cast<const char *>(r) + r->proportions_offset);
}
// Doubles and 16-bit integers the value area holds.
inline int64_t double_room(const KelRule *r) { return static_cast<int64_t>((r->value_area_size + 1) / 8); }
inline int64_t int_room(const KelRule *r) { return static_cast<int64_t>((r->value_area_size + 1) / 2); }

// Sets the missing-value branch by the steps of kel123 (the codes raised at the caller's site).
int set_missing_branch(KelRule *r, int32_t b, const char *module, int line);
// The policy application that every finish runs.
int finish_mv(KelRule *r, const char *module, int line);
// Position of a category code among the listed codes (first occurrence), or -1.  A value outside
// the 16-bit range of the lists is never listed.
int32_t nominal_find(const KelRule *r, double x);
// The branch of list position j.
int32_t nominal_branch_of(const KelRule *r, int32_t j);

}  // namespace kelrule_detail

#define KELRULE_GET(r, p)                                                        \
  KelRule *r = kelrule_detail::get_ptr((p), DSUP_MODULE, __LINE__);             \
  if (r == nullptr) return -390
