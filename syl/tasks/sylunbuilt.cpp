// Task-kind entries whose work is not in this build yet.  Each answers "not available" with its
// traceback entry; the work that builds an entry removes it from here.
#define DSUP_MODULE "syltasks"
#include "dsup/cond.h"
#include "syl/tasks/sylsmpl.h"
#include "syl/tasks/sylworth.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// unbuilt: syl231
int syl231(KelContext *, int32_t, int32_t, int32_t) { return UNBUILT(syl231); }
// unbuilt: syl750 (appending to the task queue)
int syl750(void *, void *) { return UNBUILT(syl750); }
