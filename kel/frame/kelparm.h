// The tree parameters by identifier: where each is stored, when it counts as unset, its default by
// model kind and data size, the values a set accepts and the clamps.
#pragma once

#include <cstdint>

#include "kel/kel.h"

enum KelParmStorage : uint8_t {
  KEL_PS_NONE,       // no storage: both directions refuse the identifier
  KEL_PS_I16,        // 16-bit field of the parameter block
  KEL_PS_I32,        // 32-bit field of the parameter block
  KEL_PS_I64,        // 64-bit field of the parameter block
  KEL_PS_U64,        // unsigned 64-bit field of the parameter block
  KEL_PS_DOUBLE,     // double field of the parameter block
  KEL_PS_MEMORY,     // 64-bit field in units of 1024 bytes
  KEL_PS_CTX_ROWS,   // the context's expected_rows
  KEL_PS_CTX_VARS,   // the context's variable_count and variable set
  KEL_PS_CTX_VERSION // the context's model_version
};

// Range bounds: how a value compares with a bound to be accepted.
enum KelParmBound : uint8_t {
  KEL_PB_NONE,       // no bound
  KEL_PB_INCLUSIVE,  // value >= lo (value <= hi)
  KEL_PB_EXCLUSIVE,  // value > lo (value < hi)
};

struct KelParmRow {
  int32_t id = 0;
  const char *option = nullptr;  // PROC option or saved-model label
  KelParmStorage storage = KEL_PS_NONE;
  uint32_t offset = 0;     // field offset in the parameter block
  uint8_t flag_word = 0;   // companion flag word (0: none) and bit, set by a successful set
  uint32_t flag_bit = 0;
  double unset = 0;        // value at creation and after a reset (NaN: the host missing value)
  bool resettable = false; // -123 resets
  bool has_reset2 = false; // a second value that resets too
  double reset2 = 0;
  double lo = 0;           // accepted range
  KelParmBound lo_bound = KEL_PB_NONE;
  double hi = 0;
  KelParmBound hi_bound = KEL_PB_NONE;
  int32_t range_code = 0;  // result for a value outside the range
  double clamp_above = 0;  // a value above this is clamped (when clamp_message is not 0)
  double clamp_limit = 0;  // ...to this
  int32_t clamp_message = 0;  // 140, 23 or 24 of message set 600 (0: no clamp)
  const char *clamp_word = nullptr;  // the option word that message 600/140 shows
  bool growth = false;     // G: a growth parameter
  bool per_variable = false;  // V: has a per-variable override
  bool readable = true;    // the getter answers it
  bool settable = true;    // the setter accepts it
};

// The row of an identifier, or null when it has none.
const KelParmRow *kel_parm_row(int32_t id);
// All rows, in identifier order.
const KelParmRow *kel_parm_rows(int *count);

// Reads parameter id as a double: 0 the stored value (or a parameter without default), 1 unset
// and the default delivered; -323 for an identifier the getter does not answer; errors of the
// parameter block check and of the default routines.
int kel_parm_get(KelContext *ctx, int32_t id, double *value);

// The option-tree rule vector: 0 set, 1 unset (10, 10, 1, 1, ... delivered).
int kel_parm_rule_vector(KelContext *ctx, int32_t n, double *out);

// Defaults that depend on the data and on other parameters.
int kel_init_default_leafsize(KelContext *ctx, int32_t *out);
// Twice a leaf size, the split size it implies: at most 2147483647 (a split size is 32-bit).
inline int32_t kel_init_twice_leaf(int32_t leaf) {
  const int64_t twice = 2 * static_cast<int64_t>(leaf);
  return twice > INT32_MAX ? INT32_MAX : static_cast<int32_t>(twice);
}
int kel_init_default_splitsize(KelContext *ctx, int32_t *out);
int kel_init_default_nodesample(KelContext *ctx, int64_t *out);
int kel_init_default_intbins(KelContext *ctx, int32_t *out);
int kel_init_default_catbins(KelContext *ctx, int32_t *out);
int kel_init_default_nrules(KelContext *ctx, int32_t *out);
int kel_init_default_bag_n_vars(KelContext *ctx, int32_t *out);

// Reads parameter id as kel_parm_get does, passing errors up with a traceback entry.
int kel439(KelContext *ctx, int32_t id, double *value);
// Two option bits of the tree-generation block (the first: per-class factor weighting in boosting).
int kel432(KelContext *ctx, int32_t *first, int32_t *second);
// Sets parameter id from a double: 0 stored; 323, 334, 335 out of range (no traceback); the
// negative codes of the identifier's row.  -123 (and a row's second reset value) resets.
int kel716(KelContext *ctx, int id, double value);
// Flag 1 for a growth parameter; identifiers outside 2 .. 102 give -387.
int kel43a(int32_t id, int32_t *flag);
// Per-variable forms: a variable position above 0 reads or writes that variable's own value.
int kel43d(KelContext *ctx, int32_t id, double *value, int32_t v);
int kel71e(KelContext *ctx, int32_t id, double value, int32_t v);
// The option-tree rule vector (the identifier is not used).
int KelInitGetNumericVector(KelContext *ctx, int32_t id, int32_t n, double *out);
int KelInitSetNumericVector(KelContext *ctx, int32_t id, int32_t n, const double *values);
// The effective leaf size from leaf size, leaf fraction and observation count: 0, or 1 when no
// observation count is known (nothing stored).
int kel_init_derive_leafsize(KelContext *ctx, int32_t *out);
// The worth limit: -log10(alpha) under a p-value criterion, else the minimum worth.
int kel_init_worth_limit(KelContext *ctx);

int kel_init_default_alpha(KelContext *ctx, double *out);
int kel_init_default_criterion(KelContext *ctx, int32_t *out);
// The default criterion for a target of measurement level (0 nominal, 1 ordinal, 2 interval) under
// the block's model kind: 0 and the criterion, 1 for any other level (nothing delivered).
int kel_init_criterion_for_level(const KelTgen *g, int32_t level, int32_t *out);
// Names splitting criterion c ("CRITERION=GINI") on the condition raised last; yields code.
int kel_init_name_criterion(int code, int32_t c);
// Logs that PADJUST= and PVARS= were refused because the block's criterion has no p-value.
void kel_init_log_padjust_refusal(KelContext *ctx);
int kel_init_default_epsilon(KelContext *ctx, double *out);
int kel_init_default_exhaustive(KelContext *ctx, int64_t *out);
int kel_init_default_lambda(KelContext *ctx, double *out);
int kel_init_default_leaffraction(KelContext *ctx, double *out);
int kel_init_default_lift_depth(KelContext *ctx, double *out);
int kel_init_default_lineariter(KelContext *ctx, int32_t *out);
int kel_init_default_maxbranches(KelContext *ctx, int32_t *out);
int kel_init_default_maxdepth(KelContext *ctx, int32_t *out);
int kel_init_default_mincatsize(KelContext *ctx, int32_t *out);
int kel_init_default_minworth(KelContext *ctx, double *out);
int kel_init_default_nsurrs(KelContext *ctx, int32_t *out);
int kel_init_default_nway(KelContext *ctx, int32_t *out);
int kel_init_default_plants_at_once(KelContext *ctx, int32_t *out);
int kel_init_default_splitprecision(KelContext *ctx, int32_t *out);
int kel_init_default_stochastic(KelContext *ctx, double *out);
int kel_init_default_woe_adj_if_0(KelContext *ctx, double *out);
