// Helpers shared by the source files of the variable set.
#pragma once

#include <cstring>

#include "kel/vars/kelvars.h"

namespace kelvset_detail {

inline KelVariableEntry *entry(KelVariableSet *s, int32_t v) {
  return reinterpret_cast<KelVariableEntry *>(reinterpret_cast<char *>(s) + s->entryAreaOffset +
                                              s->entrySize * static_cast<uint64_t>(v - 1));
}

inline bool valid_var(const KelVariableSet *s, int32_t v) { return v >= 1 && v <= s->variableCount; }
inline bool valid_slot(int32_t slot) { return slot >= 0 && slot < KEL_VSET_SLOTS; }
inline bool is_input(const KelVariableEntry *e) { return (e->flags & KEL_VAR_INPUT) != 0; }

inline double from_bits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace kelvset_detail

// The checked set and variable of an operation: -390 for a bad set, -317 for a number outside it.
#define KELVSET_SET(s, p)                      \
  KelVariableSet *s = kel_vset_get_ptr(p);     \
  if (s == nullptr) return DSUP_RAISE(390)
#define KELVSET_VAR(e, s, v)                                  \
  if (!kelvset_detail::valid_var(s, v)) return DSUP_RAISE(317); \
  KelVariableEntry *e = kelvset_detail::entry(s, v)
