// Entries of the batch run whose subsystems are not in this build yet.  Each answers "not
// available" with its traceback entry; the work that builds an entry removes it from here.
#define DSUP_MODULE "kelmain"
#include "kel/kel.h"

int kel717(KelContext *, uint32_t) { return DSUP_RAISE(387); }  // unbuilt: kel717
int kel013(KelContext *, int *) { return DSUP_RAISE(387); }  // unbuilt: kel013
int kel786(KelContext *) { return DSUP_RAISE(387); }  // unbuilt: kel786
int kel310(KelContext *, VekDataSet *, int) { return DSUP_RAISE(387); }  // unbuilt: kel310
int kel716(KelContext *, int, double) { return DSUP_RAISE(387); }  // unbuilt: kel716
int kel011(KelContext *) { return DSUP_RAISE(387); }  // unbuilt: kel011
int kel892(KelContext *, int) { return DSUP_RAISE(387); }  // unbuilt: kel892
int kel012(KelContext *) { return DSUP_RAISE(387); }  // unbuilt: kel012
int kel433(KelContext *) { return DSUP_RAISE(387); }  // unbuilt: kel433
int kel085(KelContext *) { return DSUP_RAISE(387); }  // unbuilt: kel085
int kel954(KelContext *, KelModelWriter *) { return DSUP_RAISE(387); }  // unbuilt: kel954
int kel081(KelContext *, int) { return DSUP_RAISE(387); }  // unbuilt: kel081
int kel895(KelContext *) { return DSUP_RAISE(387); }  // unbuilt: kel895
int kel078(KelContext *, void *, VekDataSet *) { return DSUP_RAISE(387); }  // unbuilt: kel078
int kel079(KelContext *, void *) { return DSUP_RAISE(387); }  // unbuilt: kel079
int kel991(KelContext *) { return DSUP_RAISE(387); }  // unbuilt: kel991
int kel_main_result(KelContext *) { return DSUP_RAISE(387); }  // unbuilt: kel_main_result
int kel_main_wrap_prune(KelContext *) { return DSUP_RAISE(387); }  // unbuilt: kel_main_wrap_prune
int kel_main_wrap_describe(KelContext *) { return DSUP_RAISE(387); }  // unbuilt: kel_main_wrap_describe
int kel_main_wrap_score(KelContext *) { return DSUP_RAISE(387); }  // unbuilt: kel_main_wrap_score
