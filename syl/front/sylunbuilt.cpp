// Statement handlers whose statements are not in this build yet.  Each answers "not available"
// with its traceback entry; the work that builds a handler removes it from here.
#define DSUP_MODULE "sylgrm"
#include "syl/front/sylfront.h"
#include "syl/front/sylscore.h"
#include "syl/front/sylsplit.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// unbuilt: syl_stmt_plot_xy
int syl_stmt_plot_xy(KelContext *, VekStmtRecord *) { return UNBUILT(syl_stmt_plot_xy); }
// unbuilt: syl_stmt_prune_grouping
int syl_stmt_prune_grouping(KelContext *, VekStmtRecord *) { return UNBUILT(syl_stmt_prune_grouping); }
// unbuilt: syl_grm_setrule_node_given_var (SETRULE and SPLIT on one-tree-per-input models)
int syl_grm_setrule_node_given_var(KelContext *, int32_t, int32_t *) {
  return UNBUILT(syl_grm_setrule_node_given_var);
}
// unbuilt: syl_stmt_var_group_method
int syl_stmt_var_group_method(KelContext *, VekStmtRecord *, int32_t, int32_t) {
  return UNBUILT(syl_stmt_var_group_method);
}
// unbuilt: sylc01
int sylc01(KelContext *, CodeWriter *, int32_t) { return UNBUILT(sylc01); }
// unbuilt: syl_score_own_pass (grouping forests and WOE groups: syl_score_grouping_do,
// syl_score_woegroup_do)
int syl_score_own_pass_leaf_models(KelContext *, VekDataSet *, VekGetList *, VekDataSet *, int32_t, KelValueBuffer *,
                                   int32_t, const int32_t *, int32_t, int, int, int, int, int32_t) {
  return UNBUILT(syl_score_own_pass);
}
