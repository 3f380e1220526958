// Services of neighbouring subsystems that are not in this build yet.  Each answers "not
// available" with its traceback entry; the work that builds one removes it from here.
#define DSUP_MODULE "kelmain"
#include "kel/tree/kelneigh.h"

int kel530(KelContext *, int32_t, int32_t, int32_t, int32_t, int32_t, void *) { return DSUP_RAISE(387); }  // unbuilt: kel530
int kel160(KelNode *, KelNgen **) { return DSUP_RAISE(387); }  // unbuilt: kel160
int kel474(void *) { return DSUP_RAISE(387); }  // unbuilt: kel474
int kel562(KelContext *, int32_t) { return DSUP_RAISE(387); }  // unbuilt: kel562
int kel060(KelEditOperationStack *, KelTree *) { return DSUP_RAISE(387); }  // unbuilt: kel060
int kel779(KelCatalogHandle *) { return DSUP_RAISE(387); }  // unbuilt: kel779
