// Task-kind entries whose work is not in this build yet.  Each answers "not available" with its
// traceback entry; the work that builds an entry removes it from here.
#define DSUP_MODULE "syltasks"
#include "dsup/cond.h"
#include "syl/tasks/sylsmpl.h"
#include "syl/tasks/sylsrch.h"
#include "syl/tasks/sylworth.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// unbuilt: syl380
int syl380(KelNode *, int32_t, int32_t *) { return UNBUILT(syl380); }
// unbuilt: syl231
int syl231(KelContext *, int32_t, int32_t, int32_t) { return UNBUILT(syl231); }
// unbuilt: syl349
int syl349(KelContext *, int32_t, int32_t, int32_t, int32_t *) { return UNBUILT(syl349); }
// unbuilt: syl_srch_treatment
int syl_srch_treatment(KelContext *, SylSplitSearchState *, KelRule *) { return UNBUILT(syl_srch_treatment); }
// unbuilt: syl_srch_all_vs_miss
int syl_srch_all_vs_miss(KelContext *, SylSplitSearchState *, KelRule *) { return UNBUILT(syl_srch_all_vs_miss); }
// unbuilt: syl_srch_quantile
int syl_srch_quantile(KelContext *, SylSplitSearchState *, KelRule *) { return UNBUILT(syl_srch_quantile); }
// unbuilt: syl_srch_median
int syl_srch_median(KelContext *, SylSplitSearchState *, KelRule *) { return UNBUILT(syl_srch_median); }
// unbuilt: KelSplnWrap
int KelSplnWrap(VekDataSet *, void *) { return UNBUILT(KelSplnWrap); }
