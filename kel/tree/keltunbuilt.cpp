// Services of neighbouring subsystems that are not in this build yet.  Each answers "not
// available" with its traceback entry; the work that builds one removes it from here.  They are
// weak definitions, so that a test may stand in for one with a definition of its own.
#define DSUP_MODULE "kelmain"
#include "kel/assess/zdec.h"
#include "kel/tree/kelneigh.h"
#include "kel/vars/kelvneigh.h"
#include "kel/grow/kelrmix.h"

// The condition names the entry itself, so that the log says which one is missing.
#define UNBUILT(name) dsup_raise(387, #name, __LINE__)
#define STANDIN __attribute__((weak))

STANDIN int KelGbmAlloc(KelContext *, KelBoostModel **) { return UNBUILT(KelGbmAlloc); }  // unbuilt: KelGbmAlloc
STANDIN int KelGbmGetInfo(KelBoostModel *, int32_t *, double *, int32_t *) { return UNBUILT(KelGbmGetInfo); }  // unbuilt: KelGbmGetInfo
STANDIN int KelGbmSeqGetBest(KelContext *, int32_t, int32_t, int32_t *) { return UNBUILT(KelGbmSeqGetBest); }  // unbuilt: KelGbmSeqGetBest
STANDIN int kel841(KelContext *, int64_t *) { return UNBUILT(kel841); }  // unbuilt: kel841
STANDIN int kel847(KelContext *, void *) { return UNBUILT(kel847); }  // unbuilt: kel847
STANDIN int kel926(int64_t *) { return UNBUILT(kel926); }  // unbuilt: kel926
STANDIN int kel941(void *, int64_t, VekDataSet *, int32_t) { return UNBUILT(kel941); }  // unbuilt: kel941
STANDIN int kel381(int32_t, int64_t *) { return UNBUILT(kel381); }  // unbuilt: kel381
STANDIN int kel382(void *, int64_t, int32_t) { return UNBUILT(kel382); }  // unbuilt: kel382
