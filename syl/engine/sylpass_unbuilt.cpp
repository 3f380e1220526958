// The pass's task list and observation buffer, as far as the task-kind family uses them, until the
// pass is built: each entry answers "not available" with its traceback entry.  The work that builds
// the pass removes this file.
#define DSUP_MODULE "syltask"
#include "dsup/cond.h"
#include "syl/engine/sylpass.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// unbuilt: syl_task_get_ptr
SylTaskList *syl_task_get_ptr(void *) {
  UNBUILT(syl_task_get_ptr);
  return nullptr;
}
// unbuilt: syl_task_node_to_link
int syl_task_node_to_link(SylTaskList *, int32_t, SylTask **) { return UNBUILT(syl_task_node_to_link); }
// unbuilt: syl_task_check_pool
int syl_task_check_pool(SylTaskList *, void *, void *, int64_t, int32_t) { return UNBUILT(syl_task_check_pool); }
// unbuilt: syl265
int syl265(SylTaskList *, int32_t *, int32_t **, int32_t **, int32_t *, int32_t **, int32_t **) {
  return UNBUILT(syl265);
}
// unbuilt: SylDbu1InitObs
int SylDbu1InitObs(SylPassBuffer *, KelContext *, int64_t, int32_t, double *) { return UNBUILT(SylDbu1InitObs); }
// unbuilt: SylDbu1GetNodes
int SylDbu1GetNodes(SylPassBuffer *, KelContext *, double *, int32_t *, int32_t **, double **) {
  return UNBUILT(SylDbu1GetNodes);
}
// unbuilt: SylDbu1FinishObs
int SylDbu1FinishObs(SylPassBuffer *, double *) { return UNBUILT(SylDbu1FinishObs); }
