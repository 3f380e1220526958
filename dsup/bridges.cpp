// Bridge entries: each looks up its slot in the host's service vector and calls through it.
#include <cstdio>
#include <cstdlib>

#include "dsup/vekhost.h"

// Defines the bridge functions by expanding vekservices.def through two macros, one for plain and
// one for variadic services; while this anchor is null, every lookup fails and a bridge call
// aborts.
GlobalControlBlock *v_global_gcb_anchor = nullptr;
ProcedureInterfaceBlock *v_global_pidb_anchor = nullptr;
uint64_t Exported_RZHandle = 0;

// Must not return: the bridges call through their pointer straight afterwards without testing it
// again.
void dsup_missing_service(const char *name) {
  std::fprintf(stderr, "ERROR: The host does not provide the service %s.\n", name);
  std::abort();
}

namespace {
// Vector numbers start at VEK_VECTOR_BASE, which maps to index 0; an out-of-range number, an
// absent vector and an empty slot all give null.
inline void *slot_of(int vec, int slot) {
  GlobalControlBlock *g = v_global_gcb_anchor;
  if (g == nullptr || vec < VEK_VECTOR_BASE || vec >= VEK_VECTOR_BASE + VEK_VECTOR_COUNT ||
      slot < 0 || slot >= VEK_VECTOR_SLOTS)
    return nullptr;
  void **v = g->vectors[vec - VEK_VECTOR_BASE];
  return v == nullptr ? nullptr : v[slot];
}
}  // namespace

// The cast takes its type from the entry's own ret and params, so the compiler cannot check it
// against the host's function. Each call looks the slot up afresh.
#define VEK_SVC(vec, slot, ret, name, params, args)                           \
  ret name params {                                                           \
    using fn_t = ret(*) params;                                               \
    auto fn = reinterpret_cast<fn_t>(slot_of(vec, slot));                     \
    if (fn == nullptr) dsup_missing_service(#name);                           \
    return fn args;                                                           \
  }
// The result is held in r so that va_end can run after the call, hence ret cannot be void; last
// must name the final fixed parameter.
#define VEK_SVCV(vec, slot, ret, name, params, args, last)                    \
  ret name(VEK_UNPAREN params, ...) {                                         \
    using fn_t = ret (*)(VEK_UNPAREN params, va_list);                        \
    auto fn = reinterpret_cast<fn_t>(slot_of(vec, slot));                     \
    if (fn == nullptr) dsup_missing_service(#name);                           \
    va_list ap;                                                               \
    va_start(ap, last);                                                       \
    ret r = fn(VEK_UNPAREN args, ap);                                         \
    va_end(ap);                                                               \
    return r;                                                                 \
  }
#include "dsup/vekservices.def"
#undef VEK_SVC
#undef VEK_SVCV
