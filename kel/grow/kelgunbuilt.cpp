// Services of later subsystems that growing calls and that are not in this build yet.  Each answers
// "not available" with its traceback entry; the work that builds one removes it from here.
#define DSUP_MODULE "kelregt"
#include "kel/grow/kelregt.h"
#include "kel/data/keldneigh.h"

// The condition names the entry itself, so that the log says which one is missing.
#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// The decision library keeps the layout of its matrix; evaluating a target value on it is its work.
int kel_regt_zdeccal(DecisionMatrix *, double, int32_t, int32_t, double *) { return UNBUILT(zdeccal); }  // unbuilt: zdeccal
int kel088(KelContext *) { return UNBUILT(kel088); }  // unbuilt: kel088
