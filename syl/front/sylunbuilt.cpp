// Statement handlers whose statements are not in this build yet.  Each answers "not available"
// with its traceback entry; the work that builds a handler removes it from here.
#define DSUP_MODULE "sylgrm"
#include "syl/front/sylfront.h"
#include "syl/front/sylscore.h"
#include "syl/front/sylsplit.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// unbuilt: syl_score_own_pass (leaf-model kinds not scored by the forests' pass)
int syl_score_own_pass_leaf_models(KelContext *, VekDataSet *, VekGetList *, VekDataSet *, int32_t, KelValueBuffer *,
                                   int32_t, const int32_t *, int32_t, int, int, int, int, int32_t) {
  return UNBUILT(syl_score_own_pass);
}
