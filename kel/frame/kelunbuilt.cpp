// Entries of the batch run whose subsystems are not in this build yet.  Each answers "not
// available" with its traceback entry; the work that builds an entry removes it from here.
#define DSUP_MODULE "kelmain"
#include "kel/kel.h"
#include "kel/vars/kelvneigh.h"
#include "kel/data/keldneigh.h"

// The condition names the entry itself, so that the log says which one is missing.
#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

int kel310(KelContext *, VekDataSet *, int) { return UNBUILT(kel310); }  // unbuilt: kel310
int kel012(KelContext *) { return UNBUILT(kel012); }  // unbuilt: kel012
int kel433(KelContext *) { return UNBUILT(kel433); }  // unbuilt: kel433
int kel954(KelContext *, KelModelWriter *) { return UNBUILT(kel954); }  // unbuilt: kel954
int kel081(KelContext *, int) { return UNBUILT(kel081); }  // unbuilt: kel081
int kel078(KelContext *, void *, VekDataSet *) { return UNBUILT(kel078); }  // unbuilt: kel078
int kel079(KelContext *, void *) { return UNBUILT(kel079); }  // unbuilt: kel079
int kel_main_result(KelContext *) { return UNBUILT(kel_main_result); }  // unbuilt: kel_main_result
int kel_main_wrap_prune(KelContext *) { return UNBUILT(kel_main_wrap_prune); }  // unbuilt: kel_main_wrap_prune
int kel_main_wrap_describe(KelContext *) { return UNBUILT(kel_main_wrap_describe); }  // unbuilt: kel_main_wrap_describe
int kel_main_wrap_score(KelContext *) { return UNBUILT(kel_main_wrap_score); }  // unbuilt: kel_main_wrap_score
int kel396(KelContext *) { return UNBUILT(kel396); }  // unbuilt: kel396
