// The numeric subroutines' few contacts with the host.
#include <cstring>

#include "dsup/vekhost.h"
#include "subs/zint.h"

double zsub::missing() {
  if (v_global_gcb_anchor) return v_global_gcb_anchor->missing;
  // No host: the standard missing pattern (top 16 bits set).
  const uint64_t bits = 0xFFFFFE0000000000ull;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
