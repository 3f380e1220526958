// Record-group writers of the saved model that are not in this build yet.  Each answers "not
// available" with its traceback entry, before writing any row of its group; the work that builds
// one removes it from here.
#define DSUP_MODULE "kelsave"
#include "kel/store/kelstore.h"

// The condition names the entry itself, so that the log says which one is missing.
#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

int kel_save_plr_store(KelContext *, KelModelWriter *) { return UNBUILT(kel_save_plr_store); }  // unbuilt: kel_save_plr_store
int KelSaveParamBoost(KelContext *, KelModelWriter *) { return UNBUILT(KelSaveParamBoost); }  // unbuilt: KelSaveParamBoost
int KelSaveGbmFit(KelContext *, KelModelWriter *) { return UNBUILT(KelSaveGbmFit); }  // unbuilt: KelSaveGbmFit
