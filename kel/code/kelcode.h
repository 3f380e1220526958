// Score code of trees in the host's data-step language, and plain-language rules: the generation
// state with its line and indentation discipline, the header, node rules, surrogates, leaf
// assignments, closing code, the single-tree walk, the multi-tree leaf paths and the rule descriptions.
#pragma once
#include <cstdint>

#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "subs/zcod.h"

struct KelNode;
struct KelRule;
struct KelLevelTable;

constexpr uint16_t KEL_CODE_TAG = 49374;
constexpr int32_t KEL_CODE_MAX_DEPTH = 20;

// State flags.
enum : uint32_t {
  KEL_CODE_LEAF_IDS = 0x2,
  KEL_CODE_TARGET_VARS = 0x4,
  KEL_CODE_DECISIONS = 0x8,
  KEL_CODE_BRANCH_DROPPED = 0x10,     // " DROP _BRANCH_;" written
  KEL_CODE_PBRANCH_DROPPED = 0x20,    // " DROP _SYL_PBRANCH_;" written
  KEL_CODE_PPATH_DROPPED = 0x40,
  KEL_CODE_I_DROPPED = 0x80,
  KEL_CODE_P_DROPPED = 0x100,
  KEL_CODE_SURR_DROPPED = 0x200,
  KEL_CODE_AVERAGES = 0x400,
  KEL_CODE_F_DROPPED = 0x800,
  KEL_CODE_SPREADS = 0x1000,
  KEL_CODE_GUARD_OPEN = 0x2000,
  KEL_CODE_BADF_DROPPED = 0x4000,
  KEL_CODE_NO_FMT_CACHE = 0x10000,
};

struct KelScoreCodeState {
  KelCapsuleHeader header;
  CodeWriter *writer;
  uint32_t flags;
  int32_t model_kind;
  int32_t kind_count;
  int32_t *kinds;
  int32_t dummy_count;
  int32_t name_width;
  int32_t depth;
  int32_t excess;
  int32_t pending;
  int32_t cache_size;
  int32_t *cache;
  char y_vec[32];
  int32_t y_vec_length;
  char yt_vec[32];
  int32_t yt_vec_length;
  char badf_vec[32];
  int32_t badf_vec_length;
  double shrinkage;
  int32_t trees_per_iteration;
  int32_t boost_value;
};

// ----- state and line discipline (module kelcstat) ------------------------------------------------
int kel79a(KelContext *ctx, CodeWriter *writer, KelScoreCodeState **out);
int kel79i(KelContext *ctx, KelScoreCodeState *s, int32_t selector, void *list, int32_t residual_mode,
           int32_t leaf_ids, int32_t predictions, int32_t decisions);
int kel_code_open(KelScoreCodeState *s, CodeWriter *writer);
// The status of a tree with an option node (a node split by several option rules at once), for
// which no score code is written.
constexpr int KEL_CODE_OPTION_NODE = 402;
int kel_code_check_distribute(KelContext *ctx, int32_t *spreads);
int kel79c(KelContext *ctx);
KelScoreCodeState *kel_code_get_struct_ptr(void *p);
int kel_code_abnormal_if_no_y_obs(KelLevelTable *t, int32_t level);
// The model's target is an interval target.  A boosted model's working target always is (0x1000);
// its own target is marked apart (0x2000000).
bool kel_code_interval_target(const KelContext *ctx);
// Gives the state back (its cache too); the writer is the caller's.
void kel_code_free(KelScoreCodeState *s);
// Ends a request: a failed one (rc not 0) discards the writer's output; the writer is closed (the
// code is complete only when its destination took it all) and the state given back.  The request's
// code, or the close's when the request succeeded.
int kel_code_end(KelScoreCodeState *s, CodeWriter *writer, int rc);
// xpoflsh, then the pending indentation settled.
void kel_code_end_line(KelScoreCodeState *s);
void kel_code_open_level(KelScoreCodeState *s);
void kel_code_close_level(KelScoreCodeState *s);
// A name through "%w%*v%w " padded to width (its own length when width is 0).
void kel_code_name(const char *name, int32_t length, int32_t width);
// The character length of a variable's formatted-value temporary.
int kel_code_get_fmt_length(KelContext *ctx, int32_t v, int32_t *length);

// ----- header and formatted-value temporaries (module kelchead) -------------------------------------
int kel79h(KelContext *ctx, KelScoreCodeState *s, int32_t multi);
int kel_code_initial_array_y(KelContext *ctx, KelScoreCodeState *s, const double *start);
int kel_code_initial_fmt_var_length(KelContext *ctx, KelScoreCodeState *s);
int kel_code_format(KelContext *ctx, KelScoreCodeState *s, const KelRule *rule);
// The format of a variable as the code's PUT writes it (the host default when it has none, or
// none that the code may hold).
int kel_code_format_name(KelContext *ctx, int32_t v, char *buf, int32_t width, int32_t *length);

// ----- closing code (module kelcclos) ----------------------------------------------------------------
int kel79g(KelContext *ctx, KelScoreCodeState *s);
int kel79d(KelContext *ctx, CodeWriter *writer, DecisionMatrix **out);
int kel79e(KelContext *ctx, DecisionMatrix *block);

// ----- leaf assignments (module kelcleaf) ----------------------------------------------------------
int kel_code_score(KelContext *ctx, KelScoreCodeState *s, KelNode *node, int32_t single);

// ----- node rules and surrogates (module kelcrule) -------------------------------------------------
int kel_code_rule(KelContext *ctx, KelScoreCodeState *s, const KelRule *rule, int32_t branch);
int kel_code_rule_other_cat(KelContext *ctx, KelScoreCodeState *s, const KelRule *rule, int32_t branch);
int kel_code_ord_low_high_code(const KelRule *rule, int32_t branch, KelLevelTable *t, int32_t *first, int32_t *last,
                               int32_t *position);
int kel_code_surrogate(KelContext *ctx, KelScoreCodeState *s, int32_t rules, KelNode *node, const KelRule *primary,
                       int32_t branch);
int kel_code_badf_ifnot(KelContext *ctx, KelScoreCodeState *s, int32_t plant, KelNode *node);

// ----- single-tree code and rule descriptions (modules kelctree, kelcdesc) -------------------------
int kel797(KelContext *ctx, CodeWriter *writer, int32_t selector, void *list, int32_t residual_mode, int32_t leaf_ids,
           int32_t predictions, int32_t decisions);
int kel79f(KelContext *ctx, CodeWriter *source, int32_t count, const int32_t *ids);

// ----- multi-tree code (modules kelcmult, kelcfin) --------------------------------------------------
int kel79j(KelContext *ctx, CodeWriter *writer, int32_t selector, void *list, int32_t residual_mode, int32_t leaf_ids,
           int32_t predictions, int32_t decisions);
int kel79b(KelContext *ctx, KelScoreCodeState *s, int32_t node, int32_t branch, int32_t *weighted);
// One step of a leaf's path: the test of the node for the branch towards the leaf, opening its block.
// A test that spreads an observation multiplies _SYL_PPATH_ by its share (*spreads counts such tests);
// *opened counts the blocks opened.  Returns kel79b's code untraced, for the caller to trace.
int kel_code_path_step(KelContext *ctx, KelScoreCodeState *s, int32_t node, int32_t branch, int32_t *spreads,
                       int32_t *opened);
int kel_code_score_accum(KelContext *ctx, KelScoreCodeState *s, KelNode *node, int32_t weighted);
int kel_code_score_gbm(KelContext *ctx, KelScoreCodeState *s, KelNode *node, int32_t weighted);
int kel_code_vote_tree(KelContext *ctx, KelScoreCodeState *s);
int kel79k(KelContext *ctx, KelScoreCodeState *s, int32_t kind);
int kel_code_finish_bag(KelContext *ctx, KelScoreCodeState *s, int32_t trees);
int kel_code_finish_gbm(KelContext *ctx, KelScoreCodeState *s);
int kel_code_finish_gbm_prior(KelContext *ctx, KelScoreCodeState *s);

// ----- the tree as a PMML TreeModel document (module kelcpmml) -------------------------------------
struct SylPmmlState;
struct KelNgen;
// Writes the current tree's document to the writer's destination and closes the writer: 0, or a
// code (the destination's file or entry is then not kept).
int syl621(KelContext *ctx, CodeWriter *writer);
int syl_pmml_struct_init(KelContext *ctx, CodeWriter *writer, SylPmmlState *s);
void syl_pmml_struct_free(SylPmmlState *s);
int syl_pmml_miningschema(KelContext *ctx, SylPmmlState *s);
int syl_pmml_output(KelContext *ctx, SylPmmlState *s);
int syl_pmml_target(KelContext *ctx, SylPmmlState *s);
int syl_pmml_derive_categorical(KelContext *ctx, SylPmmlState *s);
int syl_pmml_rule(KelContext *ctx, SylPmmlState *s, KelNode *node, KelNgen *x);

// ----- services of the scoring library that this code uses (kelcneigh) ------------------------------
// Node statistics as text lines: the number of lines, a node's statistics, one line (1 when empty).
int kel813(KelContext *ctx, int32_t *lines, int32_t *variables);
int kel815(KelContext *ctx, int32_t id, int32_t capacity, int32_t *count, double *stats);
int kel812(KelContext *ctx, int32_t line, const double *stats, int32_t length, char *destination, int32_t *written);
// Decision score code through a writer.
int zdeccod(DecisionMatrix *block, CodeWriter *writer, int32_t flag);
// A number in the writer's number format (width and precision), without its leading blanks.
void kel_code_number(CodeWriter *w, double x);
