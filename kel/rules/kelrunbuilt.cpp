// Services of neighbouring subsystems that are not in this build yet.  Each answers "not
// available" with its traceback entry; the work that builds one removes it from here.
#define DSUP_MODULE "kelnlib"
#include "kel/rules/kelrneigh.h"

#include "dsup/cond.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

int kel130(KelMemr *, int32_t, int32_t, int64_t *) { return UNBUILT(kel130); }  // unbuilt: kel130
int kel136(void *, int64_t, KelMemr *, int32_t, int32_t) { return UNBUILT(kel136); }  // unbuilt: kel136
int kel260(KelMemr *, int32_t, int32_t, int64_t *) { return UNBUILT(kel260); }  // unbuilt: kel260
int kel265(void *, int64_t, KelMemr *, int32_t, int32_t) { return UNBUILT(kel265); }  // unbuilt: kel265
