// Services of neighbouring subsystems that the rule memory calls and that are not in this build
// yet.  Each answers "not available" with its traceback entry; the work that builds one removes it
// from here.
#define DSUP_MODULE "kelmemr"
#include "kel/kel.h"

// The condition names the entry itself, so that the log says which one is missing.
#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

int kel401(double, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, double, double, double, double *) { return UNBUILT(kel401); }  // unbuilt: kel401
