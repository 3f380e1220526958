// Record-group writers of the saved model that are not in this build yet.  Each answers "not
// available" with its traceback entry, before writing any row of its group; the work that builds
// one removes it from here.
#define DSUP_MODULE "kelsave"
#include "kel/store/kelstore.h"

struct KelBoostModel;

// The condition names the entry itself, so that the log says which one is missing.
#define UNBUILT(name) dsup_raise(387, #name, __LINE__)
// The boosting model's own accessors are weak here, so that the boosting library's definitions
// take their place.
#define STANDIN __attribute__((weak))

STANDIN int KelGbmGetInitialF(KelBoostModel *, int32_t, double *) { return UNBUILT(KelGbmGetInitialF); }  // unbuilt: KelGbmGetInitialF
STANDIN int KelGbmGetSeqFitInfo(KelBoostModel *, int32_t *, int32_t *, int32_t **, int32_t *, int32_t **, int32_t *) { return UNBUILT(KelGbmGetSeqFitInfo); }  // unbuilt: KelGbmGetSeqFitInfo
STANDIN int KelGbmGetSeqFitTrainStat(KelBoostModel *, int32_t, int32_t, double *) { return UNBUILT(KelGbmGetSeqFitTrainStat); }  // unbuilt: KelGbmGetSeqFitTrainStat
STANDIN int KelGbmGetSeqFitValidStat(KelBoostModel *, int32_t, int32_t, double *) { return UNBUILT(KelGbmGetSeqFitValidStat); }  // unbuilt: KelGbmGetSeqFitValidStat

