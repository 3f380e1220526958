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
int kel147(KelContext *, int32_t) { return UNBUILT(kel147); }  // unbuilt: kel147
int kel149(KelContext *, int32_t) { return UNBUILT(kel149); }  // unbuilt: kel149
int kel135(void *, int32_t *, int32_t *, int32_t **, int32_t **, int32_t **, double **) { return UNBUILT(kel135); }  // unbuilt: kel135
int kel264(void *, int32_t *, int64_t *, int32_t **, int32_t **, double **, double **) { return UNBUILT(kel264); }  // unbuilt: kel264
int kel139(void *, KelNode *, int32_t, const double *, int32_t, double *, int32_t *) { return UNBUILT(kel139); }  // unbuilt: kel139
int kel267(void *, KelNode *, int32_t, const double *, int32_t, double *, int32_t *) { return UNBUILT(kel267); }  // unbuilt: kel267
int kel_mnod_zdeccal(DecisionMatrix *, int32_t, const double *, int32_t, const double *, int32_t *, double *, double *) { return UNBUILT(zdeccal); }  // unbuilt: zdeccal
int kel_good_zdeccal(DecisionMatrix *, int32_t, const double *, const double *, int32_t *, double *) { return UNBUILT(zdeccal); }  // unbuilt: zdeccal
int kel075(KelContext *, int32_t, double, void *, int32_t) { return UNBUILT(kel075); }  // unbuilt: kel075
int kel083(KelContext *) { return UNBUILT(kel083); }  // unbuilt: kel083
