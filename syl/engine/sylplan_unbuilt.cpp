// The planners of the task kinds whose modules are not in this build yet.  Each answers "not
// available" with its traceback entry; the pass planner counts such a kind at no bytes, since no
// task of it can be placed while its module is missing.  The work that builds a module removes its
// planner from here.
#define DSUP_MODULE "sylplan"
#include "syl/engine/syltask.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// unbuilt: syl482
int syl482(KelContext *, int64_t *) { return UNBUILT(syl482); }
// unbuilt: syl341
int syl341(KelContext *, int64_t *) { return UNBUILT(syl341); }
// unbuilt: syl361
int syl361(KelContext *, int64_t *) { return UNBUILT(syl361); }
// unbuilt: syl521
int syl521(KelContext *, int64_t *) { return UNBUILT(syl521); }
// unbuilt: syl201
int syl201(KelContext *, int64_t *) { return UNBUILT(syl201); }
// unbuilt: syl451 (the fold of an observation in cross-validation)
int syl451(void *, int64_t, int32_t *) { return UNBUILT(syl451); }
// unbuilt: syl202 (the within-node sampling policy)
int syl202(int64_t *) { return UNBUILT(syl202); }
// unbuilt: syl203
int syl203(void *) { return UNBUILT(syl203); }
// unbuilt: syl204
int syl204(void *, int64_t, KelContext *, KelNode *) { return UNBUILT(syl204); }
// unbuilt: syl205
int syl205(KelContext *, KelNode *, double *, int64_t *, int64_t *, int32_t *) { return UNBUILT(syl205); }
// unbuilt: SylTasvAlloc (the by-variable pass plan)
int SylTasvAlloc(KelContext *, KelContext *, void **) { return UNBUILT(SylTasvAlloc); }
// unbuilt: SylTasvNext
int SylTasvNext(void *, KelContext *) { return UNBUILT(SylTasvNext); }
// unbuilt: SylTasvGetVarList
int SylTasvGetVarList(void *, int32_t *, int32_t, int32_t *, int32_t **) { return UNBUILT(SylTasvGetVarList); }
// unbuilt: SylTasvAccumVec
int SylTasvAccumVec(void *, KelContext *, int64_t, double **) { return UNBUILT(SylTasvAccumVec); }
// unbuilt: SylTasvFinish
int SylTasvFinish(void *, KelContext *) { return UNBUILT(SylTasvFinish); }
// unbuilt: SylTasvDestruct
int SylTasvDestruct(void *) { return UNBUILT(SylTasvDestruct); }
