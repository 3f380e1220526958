// The multi-pass tree procedure's front end: its run extension on the tree context, the run-group
// statement loop with its dispatcher and return codes, and the statement handlers.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "dsup/dsup.h"
#include "dsup/vekparse.h"
#include "kel/kel.h"
#include "kel/tree/kelctx.h"
#include "syl/front/sylgrm.h"

// ----- the run extension (the procedure's capsule on the tree context) --------------------------
constexpr uint16_t SYL_RUN_EXTENSION_TAG = 12704;

struct SylRunExtension {
  KelCapsuleHeader header;         // tag 12704, byte length
  void *optimiser;                 // host object of the GLM optimiser driver, made on first use
  void *output_manager;            // handle the driver obtains through that object
  VekStmtRecord *nloption;         // the last NLOPTION statement, kept for the optimiser
  // Settings of the procedure's statements that the engine reads.
  int32_t training_data_mode;      // 1 KEEPTRAIN, 2 REFRESHTRAIN, 0 neither
  int32_t node_list_count;         // the nodes of the next training step (NODES=, LEAVES=, BRANCH)
  int32_t *node_list;
  int32_t median_search_count;     // MEDIANSEARCH
  int32_t cv_lambda_count;         // the penalty grid of CVLAMBDA: count, log-scale mark, bounds,
  int32_t cv_lambda_log_scale;     //   and the explicit values (null without LIST)
  double cv_lambda_lower;
  double cv_lambda_upper;
  double *cv_lambda_values;
  VekDataSet *outspline_table;     // OUTSPLINE
  int32_t recompute_mode;          // node statistics to recompute: 1 asked for, 2 a saved model was read
  int32_t seqglobal_iterations;    // limits of the global assessment (SEQGLOBAL); 0: the engine's own
  int32_t seqglobal_leaves;
  int32_t grouping_list_count;     // the inputs of the next grouping training (consumed by it)
  int32_t *grouping_list;
  int32_t validated_node_counter;  // the parameter block's node-id counter when the interactive mode
                                   // opened on a validated tree (0: not validated)
  int32_t cv_generation;           // how often a statement changed the cross-validation settings
  int32_t cv_state;                // cross-validation of the tree: 1 under way (or failed), 2 done
};
static_assert(offsetof(SylRunExtension, optimiser) == 16 && offsetof(SylRunExtension, nloption) == 32);

// Attaches a new run extension to the context (0; -318 another capsule is there; -374).
int syl625(KelContext *ctx);
// The context's run extension, made when it has none (0, -318, -374); out may be null.
int syl626(KelContext *ctx, SylRunExtension **out);
// The run extension when there is one (null otherwise, no condition).
SylRunExtension *syl_run_extension(KelContext *ctx);
// A context that lives outside a procedure step (the interactive component's) keeps its extension
// in a slot of its own, bound to it for the calls that may use it; binding gives the binding it
// replaces, to be bound again after.
struct SylExtensionBinding {
  KelContext *ctx;
  SylRunExtension **slot;
};
SylExtensionBinding syl_bind_extension(SylExtensionBinding binding);

// ----- the run-group loop ----------------------------------------------------------------------
// Statement codes of the step (their maximum is the step's code).
constexpr int32_t SYL_CODE_OK = 0, SYL_CODE_WARNING = 4, SYL_CODE_ERROR = 1012, SYL_CODE_NO_MEMORY = 1016,
                  SYL_CODE_STATEMENT_ERROR = 2000, SYL_CODE_STOP = 20000;

// The run-group state: lives in the frame of ziparse for the step; the parse control points to it.
struct SylLoopState {
  int32_t enable;       // 2 statements run; 0 every statement is skipped
  int32_t step_code;    // the largest statement code since the last reset
  void *macro_anchor;   // the host's anchor of macro variables
  int16_t stopped;      // a code above 4 in this run group: skip to RUN
  int16_t run_seen;     // set by the first RUN
  KelContext *ctx;      // the tree context (null when it could not be made)
  SylRunExtension *extension;
  int32_t worst_code;   // the largest statement code of the whole step (its exit status)
  int16_t quit_seen;    // QUIT was read: the parser ends and the step with it
};
// The parse control's word where the procedure links its run-group state.
constexpr size_t SYL_PC_LOOP_STATE = 160;
constexpr int32_t SYL_ENABLE_RUN = 2;

// Runs the host parser over the step's statements and ends the step (does not return).
[[noreturn]] void ziparse(SylStatementGrammar *grammar, int32_t enable, SylLoopState *state);
// Links the run-group state into the parse control (for the handlers and the run extension).
void syl_link_loop_state(SylLoopState *state);
// The parser's callbacks.
int zipok(void *parse_control, int event, void *record);
// One statement (and the statements chained to it) dispatched; its statement code.
int32_t zipstmt(SylLoopState *state, VekStmtRecord *record);
// The mapping of a handler's result to a statement code (prints the traceback or status message,
// clears enable for the results that stop the step, clears the context's warning byte).
int32_t syl_stmt_zip_exit(SylLoopState *state, int result);
// Prints the timing profile when the context asks for it.
void syl_stmt_zip_close(SylLoopState *state);

// Macro-variable setters: 0, or 1012 when the host refuses the value (1020 for zipmacds when an
// item of the data set cannot be read).
int32_t zipmaci(SylLoopState *state, const char *name, int32_t name_length, int64_t value);
int32_t zipmacs(SylLoopState *state, const char *name, int32_t name_length, const char *text, int32_t length);
int32_t zipmacb(SylLoopState *state, const char *name, int32_t name_length);
int32_t zipmacds(SylLoopState *state, const char *name, int32_t name_length, VekDataSet *table);
// The three-way comparison zstrdif of the PMML format table is the code writers' (subs/zpwfmt.h).

// ----- statement handlers -------------------------------------------------------------------------
int syl404(KelContext *ctx, VekStmtRecord *r, int32_t unused);                 // PROC
int syl410(KelContext *ctx, VekStmtRecord *r);                                 // training options
int syl409(KelContext *ctx, VekStmtRecord *r);                                 // TRAIN
int syl406(KelContext *ctx, VekStmtRecord *r);                                 // SEARCH
int syl401(KelContext *ctx, VekStmtRecord *r);                                 // BRANCH
int syl403();                                                                  // FITGROUP
int syl402(KelContext *ctx, VekStmtRecord *r);                                 // DECISION
int syl_grm_treatment(KelContext *ctx, VekStmtRecord *r);                      // treatment decision data
int syl_stmt_set_variable(KelContext *ctx, VekStmtRecord *r, int32_t code, int32_t data_slot);
int SylGrmPerformance(KelContext *ctx, VekStmtRecord *r);
int SylGrmCVLambda(KelContext *ctx, VekStmtRecord *r);
int syl_stmt_iactive(KelContext *ctx, VekStmtRecord *r);                       // INTERACT
int syl_stmt_subtree(KelContext *ctx, VekStmtRecord *r);                       // SUBTREE
int syl_stmt_seqglobal(KelContext *ctx, VekStmtRecord *r);                     // SEQGLOBAL
int syl_stmt_trainglm(KelContext *ctx);                                        // TRAINGLM
int syl_stmt_undo(KelContext *ctx);                                            // UNDO
int syl_stmt_redo(KelContext *ctx);                                            // REDO

// Handlers whose statements are built elsewhere.
int SylGrmScore(KelContext *ctx, VekStmtRecord *r);
int SylGrmCladeCopyStmt(KelContext *ctx, VekStmtRecord *r);
int SylGrmCladeImportStmt(KelContext *ctx, VekStmtRecord *r);
int SylGrmCladePasteStmt(KelContext *ctx, VekStmtRecord *r);
int syl_stmt_plot_xy(KelContext *ctx, VekStmtRecord *r);
// The position in the variable set of a variable named in a statement, through the training data's own
// spelling of the name: 207 (named) when the data or the model does not hold it, or, with inputs_only,
// when it is not an input of the model.
int syl_var_position(KelContext *ctx, const char *name, int32_t length, bool inputs_only, int32_t *position);
int syl_stmt_prune(KelContext *ctx, VekStmtRecord *r);
int syl_stmt_prune_grouping(KelContext *ctx, VekStmtRecord *r);  // PRUNE of grouping forests
int syl407(KelContext *ctx, VekStmtRecord *r);
int syl408(KelContext *ctx, VekStmtRecord *r);
int syl_stmt_assess(KelContext *ctx, VekStmtRecord *r);
int SylGrmBasis(KelContext *ctx, VekStmtRecord *r);
int syl_stmt_code(KelContext *ctx, VekStmtRecord *r);
int syl_stmt_describe(KelContext *ctx, VekStmtRecord *r);
// The cross-validation settings of an ASSESS statement (called by its handler).
int syl_stmt_cross(KelContext *ctx, VekStmtRecord *r);
int syl_stmt_var_group_method(KelContext *ctx, VekStmtRecord *r, int32_t a, int32_t b);
int SylGrmPartialDep(KelContext *ctx, VekStmtRecord *r);
int SylGrmSave(KelContext *ctx, VekStmtRecord *r, int32_t unused);
int SylGrmImportance(KelContext *ctx, VekStmtRecord *r);
int SylGrmMacro(KelContext *ctx, VekStmtRecord *r);

// The score code of grouping models (mode 7: GLM groups).
struct CodeWriter;
int sylc01(KelContext *ctx, CodeWriter *writer, int32_t mode);


// Appends a history record (its id) to the context's history writer.
int syl_history_record(KelContext *ctx, int32_t id);

// The note that an option does not apply to the model kind (600/30) and that a statement does not
// (600/29), with the statement's name.
void syl_note_option(const VekStmtRecord *r, const char *option);
// The statement's keyword as the user wrote it, whole (the record keeps its first 8 characters),
// zero-ended; its length.
int syl_statement_name(const VekStmtRecord *r, char (&name)[33]);
void syl_note_statement(const VekStmtRecord *r);
// The node or tree numbers of a list slot as a new array from the procedure pool (the caller frees
// it): a missing value gives 2147483647; one at or above it fails with -292, and with positive set
// one not above 0 too (missing included); an empty list fails with -388.
int syl_number_list(const VekStmtRecord *r, int k, bool positive, int32_t **out, int32_t *count);
// The node and tree lists of a statement, given back to the pool with it.
struct SylNumberLists {
  int32_t *nodes = nullptr, *trees = nullptr;
  int32_t node_count = 0, tree_count = 0;
  ~SylNumberLists() {
    dsup_free(nodes);
    dsup_free(trees);
  }
};
// Is the model kind k one of kinds?
inline bool syl_kind_in(int32_t k, std::initializer_list<int32_t> kinds) {
  for (int32_t x : kinds)
    if (k == x) return true;
  return false;
}
