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

// Entry flags of the input roles: 0x10 for role 14, 0x30 for role 15, 0x20 for role 16; none for
// every other role.
inline uint32_t input_role_flags(int32_t role) {
  switch (role) {
    case 14: return KEL_VAR_SPLIT_INPUT;
    case 15: return KEL_VAR_INPUT;
    case 16: return KEL_VAR_MODEL_INPUT;
    default: return 0;
  }
}

// Adds step (+1 or -1) to the header counts that an input role belongs to.
inline void step_input_counts(KelVariableSet *s, int32_t role, int32_t step) {
  uint32_t f = input_role_flags(role);
  if (f == 0) return;
  s->inputCount += step;
  if (f & KEL_VAR_SPLIT_INPUT) s->splitInputCount += step;
  if (f & KEL_VAR_MODEL_INPUT) s->modelInputCount += step;
}

// Gives an entry an input role's flags and counts, or takes them away.
inline void apply_input_role(KelVariableSet *s, KelVariableEntry *e, int32_t role, bool on) {
  uint32_t f = input_role_flags(role);
  if (f == 0) return;
  if (on) e->flags |= f;
  else e->flags &= ~f;
  step_input_counts(s, role, on ? 1 : -1);
}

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
