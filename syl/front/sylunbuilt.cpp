// Statement handlers whose statements are not in this build yet.  Each answers "not available"
// with its traceback entry; the work that builds a handler removes it from here.
#define DSUP_MODULE "sylgrm"
#include "syl/front/sylfront.h"
#include "syl/front/sylsplit.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// unbuilt: SylGrmScore
int SylGrmScore(KelContext *, VekStmtRecord *) { return UNBUILT(SylGrmScore); }
// unbuilt: syl_stmt_plot_xy
int syl_stmt_plot_xy(KelContext *, VekStmtRecord *) { return UNBUILT(syl_stmt_plot_xy); }
// unbuilt: syl_stmt_prune_grouping
int syl_stmt_prune_grouping(KelContext *, VekStmtRecord *) { return UNBUILT(syl_stmt_prune_grouping); }
// unbuilt: syl_grm_setrule_node_given_var (SETRULE and SPLIT on one-tree-per-input models)
int syl_grm_setrule_node_given_var(KelContext *, int32_t, int32_t *) {
  return UNBUILT(syl_grm_setrule_node_given_var);
}
// unbuilt: syl_stmt_assess
int syl_stmt_assess(KelContext *, VekStmtRecord *) { return UNBUILT(syl_stmt_assess); }
// unbuilt: SylGrmBasis
int SylGrmBasis(KelContext *, VekStmtRecord *) { return UNBUILT(SylGrmBasis); }
// unbuilt: syl_stmt_code
int syl_stmt_code(KelContext *, VekStmtRecord *) { return UNBUILT(syl_stmt_code); }
// unbuilt: syl_stmt_describe
int syl_stmt_describe(KelContext *, VekStmtRecord *) { return UNBUILT(syl_stmt_describe); }
// unbuilt: syl_stmt_var_group_method
int syl_stmt_var_group_method(KelContext *, VekStmtRecord *, int32_t, int32_t) {
  return UNBUILT(syl_stmt_var_group_method);
}
// unbuilt: SylGrmPartialDep
int SylGrmPartialDep(KelContext *, VekStmtRecord *) { return UNBUILT(SylGrmPartialDep); }
// unbuilt: SylGrmSave
int SylGrmSave(KelContext *, VekStmtRecord *, int32_t) { return UNBUILT(SylGrmSave); }
// unbuilt: SylGrmImportance
int SylGrmImportance(KelContext *, VekStmtRecord *) { return UNBUILT(SylGrmImportance); }
// unbuilt: SylGrmMacro
int SylGrmMacro(KelContext *, VekStmtRecord *) { return UNBUILT(SylGrmMacro); }
