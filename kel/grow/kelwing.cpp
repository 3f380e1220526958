// Node models ("wings"): the fit of a node's own model and the node-model split, which cuts an input
// where two branch models, refitted after every move of the cut, leave the least squared residual.
// The working state reads a node's rows in blocks of 128 and trains a model, or a constant
// prediction for a branch that gets no model, in one pass.
#define DSUP_MODULE "kelwing"
#include "kel/grow/kelwing.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/data/keldata.h"
#include "kel/data/keldget.h"
#include "kel/data/kelsamp.h"
#include "kel/data/kelsort.h"
#include "kel/grow/kelmbud.h"
#include "kel/grow/kelwbay.h"
#include "kel/grow/kelwreg.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/search/kelmxy.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

// Serves as the starting threshold and starting best of a cut search, so that in the first round
// any ordinary residual sum lies below it and qualifies.
constexpr double kLargest = 1.7976931348623157e308;
const double kMedianUp = std::bit_cast<double>(uint64_t{0x3FF0000000000200});    // 1 + 2^-43
const double kMedianDown = std::bit_cast<double>(uint64_t{0x3FEFFFFFFFFFFC00});  // 1 - 2^-43
const double kCutTolerance = std::bit_cast<double>(uint64_t{0x3D50000000000002});  // 2^-42
const double kResidualFloor = std::bit_cast<double>(uint64_t{0x3D40000000000002});  // 2^-43
// Each further cut must bring the residual sum below this factor times the last accepted one, so
// changes the size of rounding noise end the refitting.
const double kThresholdFactor = std::bit_cast<double>(uint64_t{0x3FEFFFFFFFFFC000});  // 1 - 2^-39
// Upper bound on the accepted cuts per input; each accepted cut costs a new model search and
// training for both branches.
constexpr int kMaxResplits = 5;
constexpr int64_t kListingLimit = 600;
constexpr int32_t kRuleParameter = 2;  // the candidate rule keeps a missing-value branch of its own
constexpr int32_t kInputRole = 16;     // the ordinary input role of the variable set

bool is_missing(double x) { return wzmis(x) != 0; }
bool debug(const KelNodeModelSearch *ws) { return (ws->flags & KEL_WING_DEBUG) != 0; }
bool regression(const KelNodeModelSearch *ws) { return (ws->flags & KEL_WING_REGRESSION_KINDS) != 0; }
bool table_kind(const KelNodeModelSearch *ws) { return (ws->flags & KEL_WING_TABLE_KINDS) != 0; }

// Codes 1 to 3 and errors gain a trace entry; stop conditions above 3 pass up as they are.
int up(int rc) { return rc > 3 ? rc : DSUP_TRACE(rc); }

// Allocates count elements and hands ownership to the caller, who releases them with give. The old
// pointer in *out is overwritten, not freed, so a buffer already held must be given back first.
// When the allocation fails *out is null, which give accepts.
template <typename T>
int take(int64_t count, T **out) {
  // Zero elements is an error here, not an empty buffer. A node without rows therefore fails in
  // kel_wing_init_struct with 388, and callers that may need no elements ask for at least one.
  if (count < 1) return DSUP_RAISE(388);
  const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
  *out = static_cast<T *>(dsup_alloc(bytes));
  if (*out == nullptr) return DSUP_NOMEM(bytes);
  return 0;
}

// Leaves the pointer null, so releasing the same field twice does no harm and the clean-up
// functions can run on a partly built state.
template <typename T>
void give(T **p) {
  if (*p != nullptr) dsup_free(*p);
  *p = nullptr;
}

// The node of a part: 0 the working state's node, 1 and 2 the children of the candidate.
int32_t part_id(const KelNodeModelSearch *ws, int32_t part) {
  // Relies on the two children having consecutive numbers, as try_input creates them: with
  // first_child 12, part 1 is node 12 and part 2 is node 13.
  return part == 0 ? ws->node_id : ws->first_child + part - 1;
}

// Makes part the current one for searches, passes and training. Without a sample that is just the
// assignment; the row filtering then happens in kel_wing_data_next_obs.
int sample_part(KelContext *ctx, KelNodeModelSearch *ws, int32_t part) {
  ws->part = part;
  if (!(ws->flags & KEL_WING_SAMPLED)) return 0;
  KelNodeSample *s = ctx->node_sample;
  if (s == nullptr) return DSUP_RAISE(316);
  int rc = 0;
  // The candidate rule is handed over again at each change to a branch, because the cut may have
  // moved since the sample last saw it. This comes before the part is selected.
  if (part > 0 && ws->rule != nullptr) rc = kel257(s, ws->rule);
  if (rc == 0) rc = kel258(s, part);
  return rc == 0 ? 0 : up(rc);
}

// The lists depend on the models and on the split input, so they are dropped when either is
// finished with; kel_wing_var_alloc builds them again.
void free_lists(KelNodeModelSearch *ws) {
  give(&ws->left_list);
  give(&ws->right_list);
  give(&ws->column_map);
  ws->left_length = ws->right_length = 0;
  ws->flags &= ~static_cast<uint32_t>(KEL_WING_LISTS);
}

void free_buffers(KelNodeModelSearch *ws) {
  give(&ws->block);
  give(&ws->left_inputs);
  give(&ws->right_inputs);
  // The capacities must go back to 0 together with the buffers. Otherwise kel_wing_data_alloc
  // would take a null buffer for one that is large enough.
  ws->block_capacity = ws->left_capacity = ws->right_capacity = 0;
  ws->flags &= ~static_cast<uint32_t>(KEL_WING_BUFFERS);
}

// The model variables of a model: their count and numbers.
int model_variables(const KelNodeModelSearch *ws, void *model, int32_t *count, int32_t **variables) {
  // The model pointer is untyped, so the kind flags set in kel_wing_init_struct decide the cast.
  // The variable numbers handed back are borrowed from the model: build_list copies them and does
  // not free them.
  int rc = regression(ws) ? kel135(static_cast<KelNodeRegressionModel *>(model), count, nullptr, variables, nullptr,
                                   nullptr, nullptr)
                          : kel264(static_cast<KelNaiveBayesModel *>(model), count, nullptr, variables, nullptr,
                                   nullptr, nullptr);
  return rc == 0 || rc == 1 ? 0 : DSUP_TRACE(rc);  // 1: not trained yet, the list is there
}

// A list: the model variables, the target, the two weight roles when present, the split input.
int build_list(KelNodeModelSearch *ws, void *model, int32_t *length, int32_t **list, int32_t *model_count) {
  int32_t n = 0;
  int32_t *vars = nullptr;
  int rc = model_variables(ws, model, &n, &vars);
  if (rc != 0) return rc;
  // The list is made anew for every model: a refitted branch may hold more variables than before.
  give(list);
  // The four extra places cover the target, both weight roles and the split input, the largest
  // case.
  if ((rc = take(static_cast<int64_t>(n) + 4, list)) != 0) return rc;
  int32_t at = 0;
  // The model variables come first, so entry i of the list is also input i of the model. With 3
  // model variables, a frequency role, no weight role and a split input, length is 6 and
  // model_count is 3.
  for (int32_t i = 0; i < n; ++i) (*list)[at++] = vars[i];
  (*list)[at++] = ws->target_variable;
  // An absent role holds -1 and is passed over here.
  if (ws->freq_variable > 0) (*list)[at++] = ws->freq_variable;
  if (ws->weight_variable > 0) (*list)[at++] = ws->weight_variable;
  if (ws->split_input >= 1) (*list)[at++] = ws->split_input;
  *length = at;
  *model_count = n;
  return 0;
}

double column_value(const KelNodeModelSearch *ws, int32_t variable) {
  // Valid just for variables marked by kel_wing_var_alloc: an unmarked one has column -1 and would
  // point in front of the block. Values lie column by column, so column 2 at position 5 is element
  // 2 * 128 + 5 = 261.
  const int32_t c = ws->column_map[variable - 1];
  return ws->block[static_cast<int64_t>(c) * KEL_WING_BLOCK_ROWS + ws->block_position];
}

// Reads the next block of the pass; 1 when the node's rows are used up.
int read_block(KelContext *ctx, KelNodeModelSearch *ws) {
  // A pass over 300 rows delivers blocks of 128, 128 and 44; the next call finds nothing left,
  // clears the pass flag and returns 1.
  const int64_t left = ws->pass_rows - ws->rows_read;
  if (left <= 0) {
    ws->flags &= ~static_cast<uint32_t>(KEL_WING_PASS);
    return 1;
  }
  const int64_t count = left < KEL_WING_BLOCK_ROWS ? left : KEL_WING_BLOCK_ROWS;
  for (int32_t v = 1; v <= ws->variable_count; ++v) {
    const int32_t c = ws->column_map[v - 1];
    // Variables nobody needs in this pass have no column and are not read.
    if (c < 0) continue;
    double *out = ws->block + static_cast<int64_t>(c) * KEL_WING_BLOCK_ROWS;
    int rc = (ws->flags & KEL_WING_SAMPLED) ? kel253(ctx->node_sample, 0, v, ws->rows_read, count, out)
                                            : kel325(ctx->training_data, count, ws->rows_read, v, nullptr, out);
    // A positive code is turned into an error, because a 1 returned from here means the end of the
    // pass and would cut the training short without notice.
    if (rc != 0) return up(rc < 0 ? rc : -388);
  }
  ws->rows_read += count;
  ws->block_rows = count;
  ws->block_position = 0;
  return 0;
}

// Starts a pass over the node's rows (positions the data store on the node).
int start_pass(KelContext *ctx, KelNodeModelSearch *ws) {
  // With position and block length both 0, the first call of kel_wing_data_next_obs sees an
  // exhausted block and reads a new one.
  ws->block_position = ws->rows_read = ws->block_rows = 0;
  // Without a sample a pass covers all rows of the node even for one branch; rows of the other
  // branch are skipped one at a time later.
  ws->pass_rows = ws->node_rows;
  ws->flags |= KEL_WING_PASS;
  if (ws->flags & KEL_WING_SAMPLED) {
    // The sample delivers only the rows of the part's branch: as many as it holds there.
    if (ws->part == 0) return 0;
    if (ws->right_residuals == nullptr) {
      int rc = take(ws->node_rows, &ws->right_residuals);
      if (rc != 0) return rc;
    }
    int64_t in = 0;
    // The right residuals are lent as scratch space here. That is harmless because
    // kel_wing_resplit_accum fills them anew before a cut search uses them, and its own pass runs
    // with part 0, which has already returned above.
    int rc = kel259(ctx->node_sample, 0, ws->node_rows, ws->right_residuals, &in);
    if (rc != 0) return up(rc);
    ws->pass_rows = in;
    return 0;
  }
  if (ctx->training_data == nullptr) return DSUP_RAISE(316);
  int rc = kel004(ctx->training_data, ws->node_id, nullptr, nullptr);
  return rc == 0 ? 0 : up(rc);
}

// The prediction of a branch for the current observation: 0, or 1 when its model cannot score it.
int predict(KelNodeModelSearch *ws, int32_t branch, const double **out) {
  // A branch without a model falls back on its constant, which can be computed for any
  // observation. Both branches share one prediction buffer, so a caller must finish with the
  // values of one branch before asking for the other.
  const bool has = (ws->flags & (branch == 1 ? KEL_WING_LEFT_MODEL : KEL_WING_RIGHT_MODEL)) != 0;
  if (!has) {
    *out = branch == 1 ? ws->left_constant : ws->right_constant;
    return 0;
  }
  void *model = branch == 1 ? ws->left_model : ws->right_model;
  KelNode *node = branch == 1 ? ws->left_node : ws->right_node;
  const int32_t n = branch == 1 ? ws->left_model_variables : ws->right_model_variables;
  const double *x = branch == 1 ? ws->left_inputs : ws->right_inputs;
  int rc = regression(ws) ? kel139(static_cast<KelNodeRegressionModel *>(model), node, n, x, ws->target_levels,
                                   ws->prediction, nullptr)
                          : kel267(static_cast<KelNaiveBayesModel *>(model), node, n, x, ws->target_levels,
                                   ws->prediction, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  // The table kinds deliver their fallback (priors, the node's mean) with 1; a regression model
  // delivers nothing for an observation it cannot code.
  if (rc == 1 && regression(ws)) return 1;
  *out = ws->prediction;
  return 0;
}

void log_rule(KelContext *ctx, const KelRule *rule) { kel109(rule, ctx->variable_set); }

// Removes the children of the candidate and forgets them.
int drop_children(KelContext *ctx, KelNodeModelSearch *ws) {
  // The node and model pointers refer to the children being removed, so they are cleared even when
  // the removal reports an error. The cleared flags let the next input start with no branch model.
  int rc = kel535(ctx, ws->node_id, -1);
  ws->left_node = ws->right_node = nullptr;
  ws->left_model = ws->right_model = nullptr;
  ws->flags &= ~static_cast<uint32_t>(KEL_WING_LEFT_MODEL | KEL_WING_LEFT_NONE | KEL_WING_RIGHT_MODEL |
                                      KEL_WING_RIGHT_NONE);
  return rc == 0 ? 0 : up(rc);
}

// Model search of one part, recording its outcome in the part's two flags.
int search_part(KelContext *ctx, KelNodeModelSearch *ws, int32_t part) {
  const uint32_t has = part == 1 ? KEL_WING_LEFT_MODEL : KEL_WING_RIGHT_MODEL;
  const uint32_t none = part == 1 ? KEL_WING_LEFT_NONE : KEL_WING_RIGHT_NONE;
  // Both flags are cleared first, so that after success exactly one is set and after an error
  // neither. Finding no model is not an error: callers learn of it from the flags, not from the
  // return code.
  ws->flags &= ~(has | none);
  int rc = sample_part(ctx, ws, part);
  if (rc != 0) return rc;
  rc = kel_wing_search(ctx, ws);
  if (rc == 1) ws->flags |= none;
  else if (rc == 0) ws->flags |= has;
  else return rc;
  return 0;
}

// Trains branch 1 and then branch 2 of the candidate.
int train_parts(KelContext *ctx, KelNodeModelSearch *ws) {
  // Lists come before buffers, since the buffer sizes follow from the variable counts found there,
  // and both come before training, which reads through them. One column map covers both branches,
  // so a single call serves the two passes.
  int rc = kel_wing_var_alloc(ctx, ws);
  if (rc == 0) rc = kel_wing_data_alloc(ctx, ws);
  for (int32_t part = 1; rc == 0 && part <= 2; ++part) {
    rc = sample_part(ctx, ws, part);
    if (rc == 0) rc = kel_wing_fit_reg(ctx, ws);
  }
  return rc;
}

// Strips a child kept without a model of anything a model search left on it.
int strip_child(KelNode *child) {
  // Removes the model rules and the model, then sets the rule count in the child's general record
  // to 0 so that it agrees with what is left.
  int rc = kel153(child, KEL_SUB_MODEL_RULES);
  if (rc == 0) rc = kel153(child, KEL_SUB_MODEL);
  if (rc != 0) return DSUP_TRACE(rc);
  void *block = nullptr;
  rc = kel155(child, KEL_SUB_NGEN, 0, &block);
  KelNgen *x = nullptr;
  if (rc == 0) rc = kel313(block, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  x->model_rule_count = 0;
  return 0;
}

}  // namespace

// ----- the working state --------------------------------------------------------------------------------

int kel_wing_init_struct(KelContext *ctx, KelNodeModelSearch *ws, int32_t id) {
  // Zeroing everything makes all pointers null, so kel_wing_return_free may be called even when
  // this function stops halfway; both entry points depend on that.
  std::memset(ws, 0, sizeof *ws);
  if (zbugi("kelwing")) ws->flags |= KEL_WING_DEBUG;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  ws->node_id = id;
  int64_t size1 = 0, size2 = 0;
  int32_t sampled = 0;
  rc = kel250(ctx, id, &ws->node_rows, &size1, &size2, &sampled);
  if (rc != 0) return up(rc);
  // From here on node_rows is the size of the sample, and all row buffers below are sized by it.
  if (sampled) {
    ws->flags |= KEL_WING_SAMPLED;
    ws->node_rows = size1;
    if ((rc = kel747(ctx)) != 0) return up(rc);
    void *capsule = nullptr;
    if ((rc = kel183(ctx->tree, id, &capsule)) != 0) return up(rc);
    if ((rc = kel256(ctx->node_sample, static_cast<KelNode *>(capsule), size1, size2)) != 0) return up(rc);
  }
  // Later code narrows row counts and the cut index to 32 bits, so larger nodes are refused at the
  // start.
  if (ws->node_rows > 2147483647) return DSUP_RAISE(387);
  void *capsule = nullptr;
  rc = kel183(ctx->tree, id, &capsule);
  if (rc != 0) return up(rc);
  ws->node = static_cast<KelNode *>(capsule);
  KelVariableSet *vs = ctx->variable_set;
  rc = kel653(vs, 2, &ws->target_variable);
  if (rc != 0) return up(rc);
  // A role that is not filled becomes -1. Everything that uses it tests for a positive number, and
  // a missing weight role then counts as weight 1.
  ws->freq_variable = kel653(vs, 4, &ws->freq_variable) == 0 ? ws->freq_variable : -1;
  ws->weight_variable = kel653(vs, 10, &ws->weight_variable) == 0 ? ws->weight_variable : -1;
  int32_t classes = 0;
  rc = kel661(vs, nullptr, nullptr, nullptr, nullptr, &classes, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  // An interval target is treated as one level throughout: its prediction and constant have a
  // single element, the mean. A class target has one element per class.
  ws->target_levels = classes > 1 ? classes : 1;
  ws->split_input = -1;
  ws->split_level = 3;
  ws->threshold_factor = kThresholdFactor;
  ws->variable_count = vs->variableCount;
  if ((rc = take(ws->target_levels, &ws->prediction)) != 0) return rc;
  if ((rc = take(ws->target_levels, &ws->left_constant)) != 0) return rc;
  if ((rc = take(ws->target_levels, &ws->right_constant)) != 0) return rc;
  // The row buffers are made once at full node size and reused for each input and each round, so
  // the searches do not need to grow them.
  if ((rc = take(ws->node_rows, &ws->values)) != 0) return rc;
  if ((rc = take(ws->node_rows, &ws->weights)) != 0) return rc;
  if ((rc = take(ws->node_rows, &ws->left_residuals)) != 0) return rc;
  if (sampled) {
    // The sample's rows are chosen once for the node: every search and pass of the call reads them.
    if ((rc = take(ws->node_rows, &ws->right_residuals)) != 0) return rc;
    // The four row arrays hold nothing yet and are lent to the sampling call as work space.
    rc = kel254(ctx->node_sample, ws->node_rows, ws->values, ws->weights, ws->left_residuals, ws->right_residuals);
    if (rc != 0) return up(rc);
  }
  ws->minimum_branch_weight = g->leaf_size;
  ws->wing_size = g->node_model_leaf_size;
  ws->rows_per_parameter = g->node_model_parameter_size;
  ws->model_type = g->node_model_kind;
  if (ws->model_type == KEL_WING_BAYES || ws->model_type == KEL_WING_WTAVE) ws->flags |= KEL_WING_TABLE_KINDS;
  if (ws->model_type == KEL_WING_LOGIT || ws->model_type == KEL_WING_REGRESS) ws->flags |= KEL_WING_REGRESSION_KINDS;
  return 0;
}

// Releases what the working state owns. Nodes, models and the rule are just referred to here; they
// belong to the tree and to the rule memory.
void kel_wing_return_free(KelNodeModelSearch *ws) {
  free_buffers(ws);
  free_lists(ws);
  give(&ws->weights);
  give(&ws->left_constant);
  give(&ws->right_constant);
  give(&ws->left_residuals);
  give(&ws->right_residuals);
  give(&ws->prediction);
  give(&ws->values);
}

// Finds model rules for the current part and puts them, with a model, on its node. Returns 0 when
// the node now carries a model, 1 when none could be made, and other codes for errors. The model
// is not trained yet: that is the task of kel_wing_fit_reg.
int kel_wing_search(KelContext *ctx, KelNodeModelSearch *ws) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t type = ws->model_type;
  int32_t m = 0;
  // The fewest variables a model may have: one for a regression, two for the table kinds.
  if (type == KEL_WING_LOGIT || type == KEL_WING_REGRESS) m = 1;
  else if (type >= 0 && type <= 4) m = 2;
  const int32_t h = g->node_model_inputs;
  if (h < 1) return 1;
  // Rows asked for per model parameter. A class target needs a set of parameters for all but one
  // class: with 5 rows per parameter and 3 classes this becomes 5 * 2 = 10.
  int64_t o = ws->rows_per_parameter;
  if (ws->target_levels > 1) o *= ws->target_levels - 1;
  if (o < 1) o = 1;
  int64_t w = h, v = 0;
  // Limits the model by the rows at hand. With h = 10 and o = 5, a node of 60 rows lies below 2 *
  // 10 * 5 = 100 and gets 60 / 10 = 6 inputs with 2 branches each; 400 rows keep all 10 inputs and
  // allow 400 / 50 = 8 branches, capped by the setting.
  if (ws->node_rows < 2 * h * o) {
    w = ws->node_rows / (2 * o);
    v = 2;
  } else {
    v = ws->node_rows / (h * o);
    if (g->node_model_branches < v) v = g->node_model_branches;
  }
  // Returned before anything is touched, so a model the node may already carry stays.
  if (w < m) return 1;

  const int32_t id = part_id(ws, ws->part);
  void *capsule = nullptr;
  if ((rc = kel183(ctx->tree, id, &capsule)) != 0) return up(rc);
  auto *node = static_cast<KelNode *>(capsule);
  int32_t held = 0;
  if ((rc = kel154(node, KEL_SUB_MODEL_RULES, &held)) != 0) return DSUP_TRACE(rc);
  KelVariableSet *vs = ctx->variable_set;
  // Roles are changed between kel644 and kel646, so each way out after the first call has to pass
  // through the second, as the failure branch below does.
  if (held > 0) {
    // The variables of the model the node carries are inputs again for the new search.
    if ((rc = kel644(vs)) != 0) return DSUP_TRACE(rc);
    for (int32_t i = 0; i < held && rc == 0; ++i) {
      KelRule *r = nullptr;
      int32_t input = -1;
      rc = kel163(node, i, 0, 0, &r);
      if (rc == 0) rc = kel103(r, nullptr, nullptr, &input, nullptr, nullptr, nullptr);
      if (rc == 0 && input > 0 && kel687(vs, input, kInputRole) < 0) rc = -388;
    }
    if (rc != 0) {
      kel646(vs);
      return DSUP_TRACE(rc);
    }
  }
  // The search reads its limits from the shared settings, so they are replaced for the one call
  // and put back before its result is looked at. The narrowing is lossless: w is at most h, and v
  // is 2 or at most the configured number of branches.
  const int16_t keep_inputs = g->node_model_inputs, keep_branches = g->node_model_branches;
  g->node_model_inputs = static_cast<int16_t>(w);
  g->node_model_branches = static_cast<int16_t>(v);
  rc = kel300(ctx, ws->node_id, 1, ws->part > 0 ? ws->rule : nullptr, ws->part);
  g->node_model_inputs = keep_inputs;
  g->node_model_branches = keep_branches;
  if (held > 0) {
    // The roles are restored whatever the search returned, but the old rules and model are removed
    // only after it succeeded. If too few new rules are found further down, the node ends up
    // without a model.
    int back = kel646(vs);
    if (rc == 0) rc = back;
    if (rc == 0) rc = kel153(node, KEL_SUB_MODEL_RULES);
    if (rc == 0) rc = kel153(node, KEL_SUB_MODEL);
  }
  if (rc != 0) return up(rc);
  int32_t rules = 0;
  if ((rc = kel972(ctx->model_rules, &rules, nullptr, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  if (rules < m) return 1;
  if ((rc = kel532(ctx, id, -1, nullptr, ctx->model_rules)) != 0) return up(rc);
  // The node is looked up again after its rules were attached, and the pointers stored below come
  // from this second look-up.
  if ((rc = kel183(ctx->tree, id, &capsule)) != 0) return up(rc);
  node = static_cast<KelNode *>(capsule);
  void *model = nullptr;
  if ((rc = kel155(node, KEL_SUB_MODEL, 0, &model)) != 0) return up(rc);
  int32_t count = 0;
  if ((rc = kel154(node, KEL_SUB_MODEL_RULES, &count)) != 0) return DSUP_TRACE(rc);
  if (ws->part == 0) {
    ws->node = node;
    ws->node_model = model;
    ws->node_model_variables = count;
  } else if (ws->part == 1) {
    ws->left_node = node;
    ws->left_model = model;
    ws->left_model_variables = count;
  } else {
    ws->right_node = node;
    ws->right_model = model;
    ws->right_model_variables = count;
  }
  if (debug(ws)) {
    static const char *const kCreated[] = {"wing: %3i created for parent %i", "wing: %3i created for %i, left branch",
                                           "wing: %3i created for %i, right branch"};
    xpslog(kCreated[ws->part], count, ws->node_id);
    for (int32_t i = 0; i < count; ++i) {
      KelRule *r = nullptr;
      if ((rc = kel163(node, i, 0, 0, &r)) != 0) return DSUP_TRACE(rc);
      log_rule(ctx, r);
    }
  }
  return 0;
}

// Builds the variable lists of the branches that have a model, and the map from variable number to
// block column. Has to be called again after each change of a model or of the split input.
int kel_wing_var_alloc(KelContext *, KelNodeModelSearch *ws) {
  int rc = 0;
  if (ws->flags & KEL_WING_LEFT_MODEL) {
    if (ws->left_model == nullptr && (rc = kel155(ws->left_node, KEL_SUB_MODEL, 0, &ws->left_model)) != 0)
      return up(rc);
    if ((rc = build_list(ws, ws->left_model, &ws->left_length, &ws->left_list, &ws->left_model_variables)) != 0)
      return rc;
  }
  if (ws->flags & KEL_WING_RIGHT_MODEL) {
    if (ws->right_model == nullptr && (rc = kel155(ws->right_node, KEL_SUB_MODEL, 0, &ws->right_model)) != 0)
      return up(rc);
    if ((rc = build_list(ws, ws->right_model, &ws->right_length, &ws->right_list, &ws->right_model_variables)) != 0)
      return rc;
  }
  const int32_t n = ws->variable_count;
  if (ws->column_map == nullptr && (rc = take(n, &ws->column_map)) != 0) return rc;
  // Works in two steps: needed variables go from -1 to 0, then the zeros are numbered in ascending
  // order. Marking 2, 5 and 9 gives them columns 0, 1 and 2; a variable named in several lists
  // still gets one column.
  for (int32_t v = 0; v < n; ++v) ws->column_map[v] = -1;
  auto mark = [&](int32_t v) {
    // The range test drops the -1 of an absent role or of a split input that is not set.
    if (v >= 1 && v <= n) ws->column_map[v - 1] = 0;
  };
  mark(ws->target_variable);
  mark(ws->freq_variable);
  mark(ws->weight_variable);
  mark(ws->split_input);
  if (ws->flags & KEL_WING_LEFT_MODEL)
    for (int32_t i = 0; i < ws->left_length; ++i) mark(ws->left_list[i]);
  if (ws->flags & KEL_WING_RIGHT_MODEL)
    for (int32_t i = 0; i < ws->right_length; ++i) mark(ws->right_list[i]);
  ws->columns = 0;
  for (int32_t v = 0; v < n; ++v)
    if (ws->column_map[v] == 0) ws->column_map[v] = ws->columns++;
  ws->flags |= KEL_WING_LISTS;
  return 0;
}

int kel_wing_data_alloc(KelContext *, KelNodeModelSearch *ws) {
  int rc = 0;
  // The block has room for all variables rather than just the marked ones, so a refit that picks
  // other variables never outgrows it.
  const int32_t need = ws->variable_count > 0 ? ws->variable_count : 1;
  if (ws->block_capacity < need) {
    give(&ws->block);
    if ((rc = take(static_cast<int64_t>(need) * KEL_WING_BLOCK_ROWS, &ws->block)) != 0) return rc;
    ws->block_capacity = need;
  }
  // A branch without model variables still gets one element, because take refuses a count of 0.
  const int32_t left = ws->left_model_variables > 0 ? ws->left_model_variables : 1;
  if (ws->left_capacity < left) {
    give(&ws->left_inputs);
    if ((rc = take(left, &ws->left_inputs)) != 0) return rc;
    ws->left_capacity = left;
  }
  const int32_t right = ws->right_model_variables > 0 ? ws->right_model_variables : 1;
  if (ws->right_capacity < right) {
    give(&ws->right_inputs);
    if ((rc = take(right, &ws->right_inputs)) != 0) return rc;
    ws->right_capacity = right;
  }
  ws->flags |= KEL_WING_BUFFERS;
  return 0;
}

// Delivers one observation into the working state: split value, target, weight and the model
// inputs. Returns 0 with an observation, 1 at the end of the pass, other codes for errors. Needs
// the lists, the buffers and a started pass.
int kel_wing_data_next_obs(KelContext *ctx, KelNodeModelSearch *ws) {
  int rc = 0;
  for (;;) {
    if (ws->block_position >= ws->block_rows && (rc = read_block(ctx, ws)) != 0) return rc;
    // With no split input, as when a node's own model is fitted, no row is filtered out.
    if (ws->split_input < 1) break;
    ws->split_value = column_value(ws, ws->split_input);
    // A sample already delivers just the rows of the selected branch, and part 0 wants both sides;
    // otherwise the candidate rule decides below which rows belong to the part.
    if ((ws->flags & KEL_WING_SAMPLED) || ws->part == 0) break;
    int32_t branch = -1;
    rc = kel099(ws->rule, ws->split_value, &branch);
    if (rc < 0) return DSUP_TRACE(rc);
    if (branch == ws->part) break;
    ++ws->block_position;
  }
  ws->target_value = column_value(ws, ws->target_variable);
  // The two roles multiply: a frequency of 3 and a weight of 0.5 give 1.5.
  ws->weight = 1;
  if (ws->freq_variable > 0) ws->weight *= column_value(ws, ws->freq_variable);
  if (ws->weight_variable > 0) ws->weight *= column_value(ws, ws->weight_variable);
  // Part 0 fills the inputs of both branches, so that both models can score the same row; a single
  // branch fills just its own.
  if (ws->part != 2 && (ws->flags & KEL_WING_LEFT_MODEL))
    for (int32_t i = 0; i < ws->left_model_variables; ++i) ws->left_inputs[i] = column_value(ws, ws->left_list[i]);
  if (ws->part != 1 && (ws->flags & KEL_WING_RIGHT_MODEL))
    for (int32_t i = 0; i < ws->right_model_variables; ++i)
      ws->right_inputs[i] = column_value(ws, ws->right_list[i]);
  // Advanced last, since column_value reads at the current position.
  ++ws->block_position;
  return 0;
}

// Trains the current part in one pass: its model if it has one, otherwise its constant. Part 0
// uses the left slot, which is how kel147 trains a node's own model.
int kel_wing_fit_reg(KelContext *ctx, KelNodeModelSearch *ws) {
  const bool right = ws->part == 2;
  const bool has = (ws->flags & (right ? KEL_WING_RIGHT_MODEL : KEL_WING_LEFT_MODEL)) != 0 && (regression(ws) || table_kind(ws));
  void *model = right ? ws->right_model : ws->left_model;
  KelNode *node = right ? ws->right_node : ws->left_node;
  const int32_t n = right ? ws->right_model_variables : ws->left_model_variables;
  const double *x = right ? ws->right_inputs : ws->left_inputs;
  double *constant = right ? ws->right_constant : ws->left_constant;
  int rc = start_pass(ctx, ws);
  if (rc != 0) return rc;
  if (!has) {
    const int32_t K = ws->target_levels;
    for (int32_t k = 0; k < K; ++k) constant[k] = 0;
    double total = 0;
    while ((rc = kel_wing_data_next_obs(ctx, ws)) == 0) {
      // The weight is added before the class is checked, so rows whose target lies outside the
      // classes still count in the total and the class shares can then add up to less than 1.
      total += ws->weight;
      if (K == 1) {
        constant[0] += ws->weight * ws->target_value;
      } else if (ws->target_value >= 0 && ws->target_value < K) {
        constant[static_cast<int32_t>(ws->target_value)] += ws->weight;
      }
    }
    if (rc != 1) return rc;
    // Rows without weight leave the constant at 0 rather than 0 / 0.
    if (total != 0)
      for (int32_t k = 0; k < K; ++k) constant[k] /= total;
    return 0;
  }
  if (regression(ws)) {
    auto *reg = static_cast<KelNodeRegressionModel *>(model);
    int64_t bytes = 0;
    rc = kel142(reg, &bytes, n, static_cast<int32_t>(ws->node_rows), nullptr, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (bytes < 1) return DSUP_RAISE(388);
    double *work = nullptr;
    // The size comes in bytes and is rounded up to whole doubles: 20 bytes need 3.
    if ((rc = take((bytes + 7) / 8, &work)) != 0) return rc;
    rc = kel145(reg, bytes, work);
    // Here 1 from the reader means that all rows were seen, which is why a 1 from the accumulation
    // call is reset to 0. The closing call below runs only after such a complete pass, and the
    // work space is released in either case.
    while (rc == 0 && (rc = kel_wing_data_next_obs(ctx, ws)) == 0) {
      rc = kel141(reg, node, n, x, ws->target_value, ws->weight, work);
      if (rc == 1) rc = 0;  // an observation with nothing to add
    }
    if (rc == 1) rc = kel144(reg, work);
    give(&work);
    return rc == 0 ? 0 : up(rc);
  }
  auto *bay = static_cast<KelNaiveBayesModel *>(model);
  rc = kel146(bay);
  while (rc == 0 && (rc = kel_wing_data_next_obs(ctx, ws)) == 0) {
    rc = kel268(bay, node, n, x, ws->target_value, ws->weight);
    if (rc == 1) rc = 0;
  }
  if (rc == 1) rc = kel269(bay);
  return rc == 0 ? 0 : up(rc);
}

// The squared, weighted error of one branch's prediction for the current observation. Returns 1
// and leaves the result unset when the model cannot score it.
int kel_wing_residual(KelNodeModelSearch *ws, int32_t branch, double *squared) {
  const double *p = nullptr;
  int rc = predict(ws, branch, &p);
  if (rc != 0) return rc;
  double r = 0;
  if (ws->target_levels == 1) {
    r = ws->target_value - p[0];
  } else {
    const double y = ws->target_value;
    // For classes the error is 1 minus the probability given to the observed class: probability
    // 0.7 with weight 2 yields (2 * 0.3)^2 = 0.36. A target outside the classes counts as a
    // complete miss.
    r = y >= 0 && y < ws->target_levels ? 1 - p[static_cast<int32_t>(y)] : 1;
    // Probabilities that round to slightly more than 1 would give a negative difference; these and
    // tiny positive ones count as an exact fit.
    if (r < kResidualFloor) r = 0;
  }
  *squared = (ws->weight * r) * (ws->weight * r);
  return 0;
}

// ----- the cut search -------------------------------------------------------------------------------------

namespace {

bool split_missing(const KelNodeModelSearch *ws, double x) {
  // For split levels other than 2 the value 0 counts as missing as well, so it never takes part in
  // the ordering or in the category lists.
  return ws->split_level == 2 ? is_missing(x) : (x == 0 || is_missing(x));
}

// The ordered rule of the cut after index i (ordinal: the value after it; interval: the midpoint).
int write_ordered(KelNodeModelSearch *ws, int64_t i) {
  // The values must be sorted and i + 1 must exist. For neighbours 4 and 6 the interval cut is 5
  // and the ordinal cut is 6; under the "<" rule both keep index i on the left and i + 1 on the
  // right.
  const double cut = ws->split_level == 1 ? ws->values[i + 1] : (ws->values[i] + ws->values[i + 1]) * 0.5;
  int rc = kel120(ws->rule, ws->split_input, "<");
  if (rc == 0) rc = kel121(ws->rule, cut, -1);
  if (rc == 0) rc = kel122(ws->rule, -1);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

}  // namespace

// Writes a first candidate rule from the distribution of the split input alone, so that there are
// two branches to fit models on. Returns 1, before a rule is created, when the input offers no
// cut.
int kel_wing_split(KelContext *ctx, KelNodeModelSearch *ws) {
  int rc = kel_wing_var_alloc(ctx, ws);
  if (rc == 0) rc = sample_part(ctx, ws, 0);
  if (rc == 0) rc = kel_wing_data_alloc(ctx, ws);
  if (rc == 0) rc = start_pass(ctx, ws);
  if (rc != 0) return rc;
  double present = 0, absent = 0;
  int64_t n = 0;
  for (int64_t r = 0; r < ws->pass_rows; ++r) {
    // Part 0 skips no rows, so the pass must deliver exactly pass_rows observations; an early end
    // is an error.
    if ((rc = kel_wing_data_next_obs(ctx, ws)) != 0) return rc == 1 ? DSUP_RAISE(388) : rc;
    if (split_missing(ws, ws->split_value)) {
      absent += ws->weight;
      continue;
    }
    ws->values[n] = ws->split_value;
    ws->weights[n++] = ws->weight;
    present += ws->weight;
  }
  ws->present_weight = present;
  ws->missing_weight = absent;
  ws->present_count = n;
  if (n < 2) return 1;
  // Sorts the values and moves the weights along with them, which the run detection and the median
  // search below depend on.
  if ((rc = kel805(n, ws->values, ws->weights, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);

  KelMemr *memr = ctx->primary_rules;
  int32_t missing_branch = 0;
  int64_t cut = -1, distinct = 0;
  double winner = 0;
  if (ws->split_level == 0) {
    // Runs of equal categories, compacted in place; the heaviest (the lowest on a tie) goes left.
    double best = -1;
    for (int64_t i = 0; i < n;) {
      int64_t j = i;
      double sum = 0;
      while (j < n && ws->values[j] == ws->values[i]) sum += ws->weights[j++];
      ws->values[distinct] = ws->values[i];
      ws->weights[distinct] = sum;
      if (sum > best) {
        best = sum;
        winner = ws->values[i];
      }
      ++distinct;
      i = j;
    }
    if (distinct < 2) return 1;
    missing_branch = 2;
    rc = kel981(memr, 0, kRuleParameter, static_cast<int32_t>(distinct) + 1, &ws->rule);
  } else {
    // Looks outward from the middle for the nearest change of value, trying the lower side first.
    // For 1 2 3 4 the middle value is 3, the cut falls after index 1 at 2.5 and missing values go
    // left; for 1 2 2 3 it falls after index 2, also at 2.5, and they go right. Missing values
    // thus join the branch with no more rows than the other.
    const int64_t C = n / 2;
    const double m = ws->values[C];
    for (int64_t k = 1;; ++k) {
      if (ws->values[C - k] < m * kMedianDown) {
        cut = C - k;
        missing_branch = 1;
        break;
      }
      if (k == C) break;
      if (ws->values[C + k] > m * kMedianUp) {
        cut = C + k - 1;
        missing_branch = 2;
        break;
      }
    }
    if (cut < 0) {
      // With an odd count the last value is not reached by the loop. In 1 1 1 1 2 the middle is
      // index 2 and the loop ends at index 3, so the cut after index 3 is found here.
      if (n % 2 == 1 && ws->values[2 * C - 1] < ws->values[n - 1]) {
        cut = 2 * C - 1;
        missing_branch = 2;
      } else {
        return 1;
      }
    }
    rc = kel981(memr, ws->split_level, kRuleParameter, 0, &ws->rule);
  }
  if (rc != 0) return up(rc);
  rc = kel123(ws->rule, missing_branch);
  if (rc != 0) return DSUP_TRACE(rc);
  if (ws->split_level == 0) {
    rc = kel114(ws->rule, ws->split_input, 2);
    if (rc == 0) rc = kel115(ws->rule, 1, winner);
    for (int64_t i = 0; rc == 0 && i < distinct; ++i)
      if (ws->values[i] != winner) rc = kel115(ws->rule, 2, ws->values[i]);
    if (rc == 0) rc = kel116(ws->rule);
    if (rc != 0) return DSUP_TRACE(rc);
  } else if ((rc = write_ordered(ws, cut)) != 0) {
    return rc;
  }
  if (debug(ws)) {
    xpslog("Initial node %i split....", ws->node_id);
    log_rule(ctx, ws->rule);
  }
  // These lists were made without any branch model and are of no use to the training that follows.
  free_buffers(ws);
  free_lists(ws);
  return 0;
}

// Scores each row with both branch models, whichever side it is on now. The cut search can then
// move the cut freely by adding up stored residuals, without scoring again. Needs part 0, trained
// branches and allocated right residuals.
int kel_wing_resplit_accum(KelContext *ctx, KelNodeModelSearch *ws) {
  ws->present_weight = ws->missing_weight = ws->left_missing = ws->right_missing = ws->right_total = 0;
  int64_t n = 0;
  int rc = start_pass(ctx, ws);
  if (rc != 0) return rc;
  while ((rc = kel_wing_data_next_obs(ctx, ws)) == 0) {
    double l = 0, r = 0;
    rc = kel_wing_residual(ws, 1, &l);
    if (rc == 0) rc = kel_wing_residual(ws, 2, &r);
    if (rc == 1) continue;  // a model that cannot score the observation leaves it out
    if (rc != 0) return rc;
    // Missing rows are kept out of the arrays; their two residual sums later decide which branch
    // takes them.
    if (split_missing(ws, ws->split_value)) {
      ws->left_missing += l;
      ws->right_missing += r;
      ws->missing_weight += ws->weight;
      continue;
    }
    ws->values[n] = ws->split_value;
    ws->weights[n] = ws->weight;
    ws->left_residuals[n] = l;
    ws->right_residuals[n] = r;
    ws->right_total += r;
    ws->present_weight += ws->weight;
    ++n;
  }
  // Code 1 is the regular end of the pass here.
  if (rc != 1) return rc;
  ws->present_count = n;
  return 0;
}

// Finds the cut with the least residual sum from the arrays filled by kel_wing_resplit_accum and
// rewrites the candidate rule. Returns 1, with the rule unchanged, when no cut gets below the
// threshold.
int kel_wing_split_search(KelContext *ctx, KelNodeModelSearch *ws) {
  int64_t n = ws->present_count;
  double *v = ws->values, *w = ws->weights, *L = ws->left_residuals, *R = ws->right_residuals;
  // The residuals and weights must move with their values, since the arrays are read by common
  // index from here on.
  int rc = kel805(n, v, L, R, w, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  if (ws->split_level == 0) {
    if (n < 2) return 1;
    int64_t k = 0;
    // Equal categories are merged in place, summing weight and both residuals, so that a category
    // is moved to a branch as a whole. Writing at k is harmless because k never passes the run
    // being read.
    for (int64_t i = 0; i < n;) {
      int64_t j = i;
      double sw = 0, sl = 0, sr = 0;
      for (; j < n && v[j] == v[i]; ++j) {
        sw += w[j];
        sl += L[j];
        sr += R[j];
      }
      v[k] = v[i];
      w[k] = sw;
      L[k] = sl;
      R[k] = sr;
      ++k;
      i = j;
    }
    if (k < 2) return 1;
    n = ws->present_count = k;
    // Categories that branch 1's model fits best relative to branch 2's come first.
    for (int64_t i = 1; i < n; ++i) {
      const double key = R[i] - L[i];
      const double tv = v[i], tw = w[i], tl = L[i], tr = R[i];
      int64_t j = i;
      for (; j > 0 && R[j - 1] - L[j - 1] > key; --j) {
        v[j] = v[j - 1];
        w[j] = w[j - 1];
        L[j] = L[j - 1];
        R[j] = R[j - 1];
      }
      v[j] = tv;
      w[j] = tw;
      L[j] = tl;
      R[j] = tr;
    }
  }
  if (debug(ws)) {
    if (n <= kListingLimit) {
      xpselec(nullptr, -1);
      xps(" RESIDUAL: X   LEFT    RIGHT");
      xpoflsh();
      for (int64_t i = 0; i < n; ++i) {
        xps(" %3i: ", static_cast<int>(i));
        xps(" %8g %8g", v[i], L[i]);
        xps(" %8g", R[i]);
        xpoflsh();
      }
      xpselec(nullptr, 0);
    }
    xpslog("worth threshold = %g", ws->threshold);
  }
  // Missing values go where their residual sum is smaller, to branch 1 on a tie. The choice is
  // made before the scan, so it is the same for each cut; their residuals are not part of the sums
  // compared below.
  const int32_t missing_branch = ws->left_missing > ws->right_missing ? 2 : 1;
  ws->best = kLargest;
  int64_t cut = -1;
  // Starts with all rows on the right and moves them left one by one. With L = 1 1 9 and R = 8 8 1
  // the sums run from 1 + 9 = 10 after the first row to 2 + 1 = 3 after the second, so the cut
  // falls after the second.
  double sl = 0, sr = ws->right_total, wl = 0, wr = ws->present_weight;
  const double least = ws->minimum_branch_weight;
  for (int64_t i = 0; i + 1 < n; ++i) {
    wl += w[i];
    wr -= w[i];
    const double b1 = wl + (missing_branch == 1 ? ws->missing_weight : 0);
    const double b2 = wr + (missing_branch == 2 ? ws->missing_weight : 0);
    if (b1 < least) {
      // A left branch that is still too light allows no cut, but the row has moved all the same
      // and its residuals must be carried over.
      sl += L[i];
      sr -= R[i];
      continue;
    }
    // The right side only gets lighter as long as weights are not negative, so no later cut can
    // satisfy the minimum again.
    if (b2 < least) break;
    sl += L[i];
    sr -= R[i];
    // Practically equal neighbours cannot be told apart by a rule, so no cut is placed between
    // them.
    if (!(std::fabs(v[i] - v[i + 1]) > std::fabs(v[i]) * kCutTolerance)) continue;
    // Where both models fit the row about equally well, moving it changes nothing worth a cut.
    if (!(std::fabs(L[i] - R[i]) > std::fabs(L[i]) * kCutTolerance)) continue;
    const double e = sl + sr;
    if (debug(ws)) xpslog(" %3li: %g %g %g", static_cast<long>(i), sl, sr, e);
    // The comparison is strict, so the first of several equally good cuts is kept.
    if (e < ws->threshold && e < ws->best) {
      ws->best = e;
      cut = i;
    }
  }
  if (cut < 0) return 1;
  ws->cut = static_cast<int32_t>(cut);
  rc = kel108(ws->rule);  // the candidate is written anew
  if (rc == 0) rc = kel123(ws->rule, missing_branch);
  if (rc != 0) return DSUP_TRACE(rc);
  if (ws->split_level == 0) {
    rc = kel114(ws->rule, ws->split_input, 2);
    for (int64_t i = 0; rc == 0 && i < n; ++i) rc = kel115(ws->rule, i <= cut ? 1 : 2, v[i]);
    if (rc == 0) rc = kel116(ws->rule);
    if (rc != 0) return DSUP_TRACE(rc);
  } else if ((rc = write_ordered(ws, cut)) != 0) {
    return rc;
  }
  if (debug(ws)) log_rule(ctx, ws->rule);
  return 0;
}

// ----- the entry points -----------------------------------------------------------------------------------

int kel147(KelContext *ctx, int32_t id) {
  // Fits a node's own model: searches for it, then trains it on all rows of the node. Returns 1
  // when no model could be made. The working state is released on each path.
  KelNodeModelSearch ws;
  int rc = kel_wing_init_struct(ctx, &ws, id);
  if (rc == 0 && !(ws.flags & KEL_WING_SAMPLED) && (rc = kel004(ctx->training_data, id, nullptr, nullptr)) != 0)
    rc = up(rc);
  if (rc == 0) {
    ws.part = 0;
    rc = kel_wing_search(ctx, &ws);
  }
  if (rc == 0) {
    // The node's own model is placed in the left slot, so the lists, inputs and training of a
    // branch serve it unchanged.
    ws.left_node = ws.node;
    ws.left_model = ws.node_model;
    ws.left_model_variables = ws.node_model_variables;
    ws.flags |= KEL_WING_LEFT_MODEL;
    rc = kel_wing_var_alloc(ctx, &ws);
    if (rc == 0) rc = kel_wing_data_alloc(ctx, &ws);
    if (rc == 0) rc = sample_part(ctx, &ws, 0);
    if (rc == 0) rc = kel_wing_fit_reg(ctx, &ws);
  }
  kel_wing_return_free(&ws);
  return rc;
}

namespace {

// One input of the node-model split: 0 with the candidate kept (or rejected), other codes errors.
int try_input(KelContext *ctx, KelNodeModelSearch *ws, int32_t *kept) {
  // Runs one input through the whole cycle: initial cut, two children, branch models, then
  // repeated cutting and refitting, and last the comparison with the best rule so far. An input
  // without a cut counts as handled; in that case no rule or child exists yet.
  int rc = kel_wing_split(ctx, ws);
  if (rc != 0) {
    free_buffers(ws);
    free_lists(ws);
    return rc == 1 ? 0 : rc;
  }
  KelMemr *memr = ctx->primary_rules;
  int32_t first = 0;
  if ((rc = kel531(ctx, 2, &first)) != 0) return up(rc);
  ws->first_child = first;
  KelNode *child = nullptr;
  if ((rc = kel530(ctx, first, ws->node_id, -1, 2, 0, &child)) != 0) return up(rc);
  ws->left_node = child;
  if ((rc = kel530(ctx, first + 1, ws->node_id, -1, 2, 1, &child)) != 0) return up(rc);
  ws->right_node = child;
  if ((rc = search_part(ctx, ws, 1)) != 0 || (rc = search_part(ctx, ws, 2)) != 0) return rc;
  // One branch with a model is enough to go on, as the other predicts its constant. With none on
  // either side the input is given up.
  if ((ws->flags & KEL_WING_LEFT_NONE) && (ws->flags & KEL_WING_RIGHT_NONE)) {
    kel984(memr);
    // Cleared at once, so that the caller's clean-up does not discard a rule a second time if
    // removing the children fails.
    ws->rule = nullptr;
    return drop_children(ctx, ws);
  }
  if ((rc = train_parts(ctx, ws)) != 0) return rc;

  ws->threshold = ws->reference = kLargest;
  int successes = 0;
  while (successes < kMaxResplits) {
    // Back to part 0: the residuals of both models are needed on all rows of the node, not just on
    // those of the branch trained last.
    if ((rc = sample_part(ctx, ws, 0)) != 0) return rc;
    // For a node that is not sampled this buffer has not been made during initialisation; it is
    // made at the first round and kept.
    if (ws->right_residuals == nullptr && (rc = take(ws->node_rows, &ws->right_residuals)) != 0) return rc;
    if ((rc = kel_wing_resplit_accum(ctx, ws)) != 0) return rc;
    if (debug(ws)) xpslog("resplitting node %i", ws->node_id);
    rc = kel_wing_split_search(ctx, ws);
    // No further improvement: the rule still holds the last accepted cut, and the branch models
    // were fitted to exactly that cut.
    if (rc == 1) break;
    if (rc != 0) return rc;
    ws->reference = ws->best;
    ws->threshold = ws->threshold_factor * ws->best;
    for (int32_t part = 1; part <= 2; ++part) {
      if ((rc = search_part(ctx, ws, part)) != 0) return rc;
      const uint32_t has = part == 1 ? KEL_WING_LEFT_MODEL : KEL_WING_RIGHT_MODEL;
      // A branch left without a model must not keep the one of the previous cut.
      if (!(ws->flags & has)) {
        if (part == 1) ws->left_model = nullptr, ws->left_model_variables = 0;
        else ws->right_model = nullptr, ws->right_model_variables = 0;
      }
      // The lists are rebuilt for each part before it is trained, because the new model may use
      // other variables than the one it replaces.
      if ((rc = kel_wing_var_alloc(ctx, ws)) != 0 || (rc = kel_wing_data_alloc(ctx, ws)) != 0) return rc;
      if ((rc = sample_part(ctx, ws, part)) != 0 || (rc = kel_wing_fit_reg(ctx, ws)) != 0) return rc;
    }
    ++successes;
  }
  free_buffers(ws);
  free_lists(ws);

  if (successes == 0) {
    // No cut improved on the initial one: the candidate is rejected and the best one kept so far stays.
    kel984(memr);
    ws->rule = nullptr;
    return drop_children(ctx, ws);
  }
  // Turns a residual sum into a worth where larger is better: a sum of 0 gives 1, a sum of 3 gives
  // 0.25.
  const double worth = 1 / (1 + ws->reference);
  int32_t rank = -1;
  rc = kel127(ws->rule, worth, KEL_RULE_STAT_WORTH);
  if (rc == 0) rc = kel986(ctx, memr, 0, 0, 0, 0.0, 1.0, &rank);
  if (rc != 0) {
    kel984(memr);
    return up(rc);
  }
  // The memory has now judged the rule, so it is no longer this candidate's to discard.
  ws->rule = nullptr;
  if (rank < 0) {
    if (debug(ws)) xpslog(" wing: rule worth= %g is not best.", worth);
    return drop_children(ctx, ws);
  }
  if (debug(ws)) xpslog(" wing: new best rule worth= %g.", worth);
  // A branch that predicts a constant must not keep model parts from the search of an earlier cut.
  if (!(ws->flags & KEL_WING_LEFT_MODEL) && (rc = strip_child(ws->left_node)) != 0) return rc;
  if (!(ws->flags & KEL_WING_RIGHT_MODEL) && (rc = strip_child(ws->right_node)) != 0) return rc;
  // The earlier winner is removed before the new one is stored, and kept is reset straight away so
  // that a failure in between cannot lead the caller to restore a node that is gone.
  if (*kept > 0 && (rc = kel525(ctx->tree, *kept)) != 0) return up(rc);
  *kept = -1;
  if ((rc = kel532(ctx, ws->node_id, -1, memr, nullptr)) != 0) return up(rc);
  int32_t ghost = 0;
  if ((rc = kel526(ctx, ws->node_id, &ghost)) != 0) return up(rc);
  *kept = ghost;
  void *capsule = nullptr;
  if ((rc = kel183(ctx->tree, ws->node_id, &capsule)) != 0) return up(rc);
  ws->node = static_cast<KelNode *>(capsule);
  // The children now belong to the stored candidate. Forgetting them here keeps the clean-up for a
  // later input from removing them.
  ws->left_node = ws->right_node = nullptr;
  ws->left_model = ws->right_model = nullptr;
  ws->flags &= ~static_cast<uint32_t>(KEL_WING_LEFT_MODEL | KEL_WING_LEFT_NONE | KEL_WING_RIGHT_MODEL |
                                      KEL_WING_RIGHT_NONE);
  return 0;
}

// The competing-rule memory of the node-model split keeps one rule.  The worth of a candidate,
// 1 / (1 + its residual sum), is no p-value: the memory neither adjusts it nor holds it to the
// split search's worth limit, only to a worth above 0 (the threshold 1.0 kept as its -log10).
int begin_memory(KelContext *ctx, int32_t id) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // The settings are shared, so both are saved and put back right after the one call that reads
  // them, whether or not it succeeded.
  const uint32_t word = g->flag_word3;
  const double limit = g->worth_limit;
  g->flag_word3 &= ~static_cast<uint32_t>(KEL_F3_PVALUE);
  g->worth_limit = -std::log10(1.0);
  rc = kel980(ctx->primary_rules, ctx, 1, 1.0, id, 0);
  g->flag_word3 = word;
  g->worth_limit = limit;
  return rc == 0 ? 0 : up(rc);
}

}  // namespace

// Tries each usable input in turn and leaves the best split in the tree. Returns 0 when a split
// was put in place, 1 when no input gave one, other codes for errors.
int kel149(KelContext *ctx, int32_t id) {
  KelNodeModelSearch ws;
  int32_t kept = -1;
  int rc = kel_wing_init_struct(ctx, &ws, id);
  if (rc == 0) rc = begin_memory(ctx, id);
  for (int32_t v = 1; rc == 0 && v <= ws.variable_count; ++v) {
    int32_t role = 0;
    if ((rc = kel667(ctx->variable_set, v, &role)) != 0) {
      rc = DSUP_TRACE(rc);
      break;
    }
    if (role != 14 && role != 15 && role != 16) continue;  // inputs only
    // The level found here decides how the input is cut: 0 by category, 1 at a value, 2 at a
    // midpoint with 0 as an ordinary value.
    rc = kel668(ctx->variable_set, v, &ws.split_level);
    if (rc == 1) {  // a kind of variable no rule can cut
      rc = 0;
      continue;
    }
    if (rc != 0) {
      rc = DSUP_TRACE(rc);
      break;
    }
    ws.split_input = v;
    rc = try_input(ctx, &ws, &kept);
    if (rc != 0) {
      // Nothing of a candidate that failed stays in the tree or the memory.
      if (ws.rule != nullptr) kel984(ctx->primary_rules);
      if (ws.left_node != nullptr || ws.right_node != nullptr) drop_children(ctx, &ws);
    }
  }
  // On a failure the candidate kept so far goes back in place all the same.
  if (rc != 0 && kept > 0) kel527(ctx, id, kept);
  if (rc == 0) {
    // No candidate was ever stored, which tells the caller that the node stays unsplit.
    if (kept <= 0) rc = 1;
    else if ((rc = kel527(ctx, id, kept)) != 0) rc = up(rc);
  }
  kel_wing_return_free(&ws);
  return rc;
}
