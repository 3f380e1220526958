// The data-pass loop is built with the pass planner; in its own file so that a test can stand in
// for it.
#define DSUP_MODULE "sylmin"
#include "syl/engine/sylengine.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// unbuilt: syl188
int syl188(KelContext *, int32_t, int32_t, const int32_t *, int64_t *) { return UNBUILT(syl188); }
