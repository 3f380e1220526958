// Helpers shared by the estimators (not part of their interface).
#pragma once
#include <cstdint>

#include "subs/zsdz.h"

namespace zsdzi {
// Blocks of the step's second pool (zero-filled); null when none can be had.
void *alloc(int64_t bytes);
void release(void *block, int64_t bytes);
// Whether observation i has a weight that counts, and that weight.
bool usable(const ZsdzRequest *r, int i, double *w);
// The message of a request without any observation that counts.
void freqMessage(const ZsdzRequest *r);
inline int nameLen(const ZsdzRequest *r) { return r->name.curlen; }
inline const char *nameText(const ZsdzRequest *r) { return r->name.data ? r->name.data : ""; }
}  // namespace zsdzi
