// Statement handlers whose statements are not in this build yet.  Each answers "not available"
// with its traceback entry; the work that builds a handler removes it from here.
#define DSUP_MODULE "sylgrm"
#include "syl/front/sylfront.h"
#include "syl/front/sylscore.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// unbuilt: SylGrmCladeCopyStmt
int SylGrmCladeCopyStmt(KelContext *, VekStmtRecord *) { return UNBUILT(SylGrmCladeCopyStmt); }
// unbuilt: SylGrmCladeImportStmt
int SylGrmCladeImportStmt(KelContext *, VekStmtRecord *) { return UNBUILT(SylGrmCladeImportStmt); }
// unbuilt: SylGrmCladePasteStmt
int SylGrmCladePasteStmt(KelContext *, VekStmtRecord *) { return UNBUILT(SylGrmCladePasteStmt); }
// unbuilt: syl_stmt_plot_xy
int syl_stmt_plot_xy(KelContext *, VekStmtRecord *) { return UNBUILT(syl_stmt_plot_xy); }
// unbuilt: syl_stmt_prune
int syl_stmt_prune(KelContext *, VekStmtRecord *) { return UNBUILT(syl_stmt_prune); }
// unbuilt: syl407
int syl407(KelContext *, VekStmtRecord *) { return UNBUILT(syl407); }
// unbuilt: syl408
int syl408(KelContext *, VekStmtRecord *) { return UNBUILT(syl408); }
// unbuilt: SylGrmBasis
int SylGrmBasis(KelContext *, VekStmtRecord *) { return UNBUILT(SylGrmBasis); }
// unbuilt: syl_stmt_var_group_method
int syl_stmt_var_group_method(KelContext *, VekStmtRecord *, int32_t, int32_t) {
  return UNBUILT(syl_stmt_var_group_method);
}
// unbuilt: SylGrmPartialDep
int SylGrmPartialDep(KelContext *, VekStmtRecord *) { return UNBUILT(SylGrmPartialDep); }
// unbuilt: SylGrmImportance
int SylGrmImportance(KelContext *, VekStmtRecord *) { return UNBUILT(SylGrmImportance); }
// unbuilt: syl555
int syl555(KelModelWriter *, int32_t, int32_t, double, int32_t) { return UNBUILT(syl555); }
// unbuilt: syl561
int syl561(KelModelWriter *, const char *, const char *, int32_t) { return UNBUILT(syl561); }
// unbuilt: syl551
int syl551(KelModelWriter *, int32_t, const char *, const char *, int32_t) { return UNBUILT(syl551); }
// unbuilt: KelVcor
int KelVcor(KelContext *, VekDataSet *, int32_t, int32_t, int32_t, int64_t, VekPool *) { return UNBUILT(KelVcor); }
// unbuilt: sylc01
int sylc01(KelContext *, CodeWriter *, int32_t) { return UNBUILT(sylc01); }
// unbuilt: syl_score_own_pass
int syl_score_own_pass(KelContext *, VekDataSet *, VekGetList *, VekDataSet *, int32_t, KelValueBuffer *, int32_t,
                       const int32_t *, int32_t, int, int, int, int, int32_t) {
  return UNBUILT(syl_score_own_pass);
}
// unbuilt: syl_history_record
int syl_history_record(KelContext *, int32_t) { return UNBUILT(syl_history_record); }
