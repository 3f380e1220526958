// Engine entries whose work is not in this build yet.  Each answers "not available" with its
// traceback entry; the work that builds an entry removes it from here.
#define DSUP_MODULE "sylmin"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltfam.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// unbuilt: syl191
int syl191(KelContext *, int32_t, int32_t) { return UNBUILT(syl191); }
// unbuilt: syl580
int syl580(KelContext *, int32_t, double, int32_t, int32_t, int32_t, void *) { return UNBUILT(syl580); }
// unbuilt: syl581
int syl581(KelContext *, int32_t, int32_t) { return UNBUILT(syl581); }
// unbuilt: syl582
int syl582(KelContext *) { return UNBUILT(syl582); }
// unbuilt: syl583
int syl583(KelContext *) { return UNBUILT(syl583); }
// unbuilt: syl584
int syl584(KelContext *, VekDataSet *) { return UNBUILT(syl584); }
// unbuilt: syl610
int syl610(KelContext *) { return UNBUILT(syl610); }
// unbuilt: syl787
int syl787(KelContext *) { return UNBUILT(syl787); }
// unbuilt: SylPlrCVLambda
int SylPlrCVLambda(KelContext *, double *) { return UNBUILT(SylPlrCVLambda); }
// unbuilt: SylPlrWrap
int SylPlrWrap(KelContext *, int32_t, void *) { return UNBUILT(SylPlrWrap); }
// unbuilt: syl_min_recompute_train_grping
int syl_min_recompute_train_grping(KelContext *) { return UNBUILT(syl_min_recompute_train_grping); }
// unbuilt: syl_min_recompute_train_tree
int syl_min_recompute_train_tree(KelContext *) { return UNBUILT(syl_min_recompute_train_tree); }
// unbuilt: kel991 (training one tree: the batch procedure's driver is not in this deliverable)
int kel991(KelContext *) { return UNBUILT(kel991); }
// unbuilt: syl_task_split_choose
int syl_task_split_choose(KelContext *, KelNode *, int32_t *) { return UNBUILT(syl_task_split_choose); }
