// Statement handlers whose statements are not in this build yet.  Each answers "not available"
// with its traceback entry; the work that builds a handler removes it from here.
#define DSUP_MODULE "sylgrm"
#include "syl/front/sylfront.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// unbuilt: SylGrmScore
int SylGrmScore(KelContext *, VekStmtRecord *) { return UNBUILT(SylGrmScore); }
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
// unbuilt: SylGrmSave
int SylGrmSave(KelContext *, VekStmtRecord *, int32_t) { return UNBUILT(SylGrmSave); }
// unbuilt: syl_history_record
int syl_history_record(KelContext *, int32_t) { return UNBUILT(syl_history_record); }
