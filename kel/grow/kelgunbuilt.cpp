// Services of later subsystems that growing calls and that are not in this build yet.  Each answers
// "not available" with its traceback entry; the work that builds one removes it from here.
#define DSUP_MODULE "kelregt"
#include "kel/grow/kelregt.h"
#include "kel/data/keldneigh.h"
#include "kel/assess/kelgood.h"
#include "kel/grow/kelmbud.h"
#include "kel/grow/kelmnod.h"

// The condition names the entry itself, so that the log says which one is missing.
#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// The decision library keeps the layout of its matrix; evaluating a target value on it is its work.
int kel_regt_zdeccal(DecisionMatrix *, double, int32_t, int32_t, double *) { return UNBUILT(zdeccal); }  // unbuilt: zdeccal
int kel_good_zdeccal(DecisionMatrix *, int32_t, const double *, const double *, int32_t *, double *) { return UNBUILT(zdeccal); }  // unbuilt: zdeccal
int kel083(KelContext *) { return UNBUILT(kel083); }  // unbuilt: kel083
