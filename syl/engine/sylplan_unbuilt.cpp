// The pass planner (the minimum and sufficient bytes of a pass) is built with training; in its own
// file so that a test can stand in for it.
#define DSUP_MODULE "sylmin"
#include "syl/engine/sylinds.h"

// unbuilt: syl182
int syl182(KelContext *, int64_t, double *, double *, double *) { return dsup_raise(387, "syl182", __LINE__); }
