// The node task records and the node statistics are built with the task kinds; in their own file so
// that a test can stand in for them.
#define DSUP_MODULE "sylmin"
#include "syl/engine/sylengine.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// unbuilt: syl423
int syl423(KelContext *, int32_t, int32_t, KelNode *, SylNodeTasks **) { return UNBUILT(syl423); }
// unbuilt: syl325
int syl325(SylNodeTasks *, int32_t, int32_t, KelVariableSet *, int32_t, int32_t) { return UNBUILT(syl325); }
// unbuilt: syl327
int syl327(SylNodeTasks *, int32_t, double) { return UNBUILT(syl327); }
// unbuilt: syl283
int syl283(KelContext *, int32_t) { return UNBUILT(syl283); }
// unbuilt: syl318
int syl318(KelContext *, int32_t) { return UNBUILT(syl318); }
