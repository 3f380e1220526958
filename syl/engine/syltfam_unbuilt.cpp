// The task-kind family and the tasks without data are built with the task kinds; until then the pass
// loop reaches these, which answer "not available".
#define DSUP_MODULE "sylmin"
#include "syl/engine/syltfam.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// The reset of a node's end state, as the family will do it (it returns nothing to refuse with).
void syl_task_end_state_reset(SylNodeEndState *end) {
  end->surrogate_begin = INT32_MIN;
  end->node_done = 0;
  end->search_bits = 0;
}
// unbuilt: syl_task_any_bytes
int syl_task_any_bytes(KelContext *, SylTaskSetup *, SylTaskList *) { return UNBUILT(syl_task_any_bytes); }
// unbuilt: syl_task_any_init
int syl_task_any_init(KelContext *, SylTaskSetup *, SylTaskList *) { return UNBUILT(syl_task_any_init); }
// unbuilt: SylTaskInputVbuf
int SylTaskInputVbuf(SylTaskList *, KelContext *, int64_t, int32_t, double *, SylPassBuffer *) {
  return UNBUILT(SylTaskInputVbuf);
}
// unbuilt: syl_task_any_finish
int syl_task_any_finish(KelContext *, SylTask *, SylNodeEndState *, SylTaskList *) { return UNBUILT(syl_task_any_finish); }
// unbuilt: syl_task_without_data
int syl_task_without_data(KelContext *, int32_t, int32_t) { return UNBUILT(syl_task_without_data); }
