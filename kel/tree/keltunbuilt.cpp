// Services of neighbouring subsystems that are not in this build yet.  Each answers "not
// available" with its traceback entry; the work that builds one removes it from here.
#define DSUP_MODULE "kelmain"
#include "kel/tree/kelneigh.h"

// The condition names the entry itself, so that the log says which one is missing.
#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

int kel530(KelContext *, int32_t, int32_t, int32_t, int32_t, int32_t, void *) { return UNBUILT(kel530); }  // unbuilt: kel530
int kel160(KelNode *, KelNgen **) { return UNBUILT(kel160); }  // unbuilt: kel160
int kel562(KelContext *, int32_t) { return UNBUILT(kel562); }  // unbuilt: kel562
int kel060(KelEditOperationStack *, KelTree *) { return UNBUILT(kel060); }  // unbuilt: kel060
int kel779(KelCatalogHandle *) { return UNBUILT(kel779); }  // unbuilt: kel779
