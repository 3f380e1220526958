// The tree parameters by identifier: storage, unset markers, defaults, accepted ranges and clamps.
#define DSUP_MODULE "kelinit"
#include "kel/frame/kelparm.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>

#include "kel/frame/kelinit.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelvstore.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

namespace {

// A NaN never compares equal to anything, itself included, so code that meets this marker must
// test it with std::isnan. kel716 does that and stores dsup_missing() in its place.
constexpr double MISS = std::numeric_limits<double>::quiet_NaN();
// The smallest int32. It lies below the lower bound of each row that uses it as its marker, so the
// sign tests in kel_parm_get read it as not given.
constexpr double INT_S = -2147483648.0;
// Up to 2^53 a double holds each whole number exactly. Parameter values arrive as double, so this
// bounds the 64-bit rows.
constexpr double TWO53 = 9007199254740992.0;
constexpr double I32MAX = 2147483647.0;

// The offset says where a field starts but not how wide it is. The row's .storage must match the
// declared type of the field, because field() and put() copy exactly that many bytes and a wider
// type would run into the neighbouring field.
#define OFF(field) static_cast<uint32_t>(offsetof(KelTgen, field))

// Rows in identifier order.
const KelParmRow kRows[] = {
    {.id = 2, .option = "BANDRATIO", .storage = KEL_PS_DOUBLE, .offset = OFF(bandwidth), .flag_word = 1,
     .flag_bit = KEL_F1_BANDWIDTH, .unset = MISS, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE, .range_code = -166},
    {.id = 3, .option = "BANDWIDTH", .storage = KEL_PS_DOUBLE, .offset = OFF(bandwidth), .flag_word = 1,
     .flag_bit = KEL_F1_BANDWIDTH, .unset = MISS, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE, .range_code = -166},
    {.id = 6, .option = "DATARAM", .storage = KEL_PS_MEMORY, .offset = OFF(memory_size), .flag_word = 3,
     .flag_bit = KEL_F3_MEMSIZE_GIVEN, .unset = -TWO53, .resettable = true, .lo = 0,
     .lo_bound = KEL_PB_INCLUSIVE, .hi = TWO53, .hi_bound = KEL_PB_EXCLUSIVE, .range_code = -337},
    {.id = 7, .option = "DISCRETE", .storage = KEL_PS_I32, .offset = OFF(interval_bins), .unset = INT_S,
     .resettable = true, .has_reset2 = true, .reset2 = INT_S, .lo = 2, .lo_bound = KEL_PB_INCLUSIVE,
     .range_code = -166, .clamp_above = 10000, .clamp_limit = 10000, .clamp_message = 140,
     .clamp_word = "INTERVALBINS", .growth = true},
    {.id = 9, .option = "EXHAUSTIVE", .storage = KEL_PS_I64, .offset = OFF(exhaustive_limit), .unset = -1,
     .resettable = true, .has_reset2 = true, .reset2 = -1, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE, .hi = TWO53,
     .hi_bound = KEL_PB_EXCLUSIVE, .range_code = -327, .growth = true},
    {.id = 11, .option = "GRADIENT BOOST", .storage = KEL_PS_DOUBLE, .offset = OFF(shrinkage), .unset = MISS,
     .resettable = true, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE, .hi = 1, .hi_bound = KEL_PB_INCLUSIVE,
     .range_code = -323},
    {.id = 16, .option = "LEAFSIZE", .storage = KEL_PS_I32, .offset = OFF(leaf_size), .unset = INT_S,
     .resettable = true, .has_reset2 = true, .reset2 = INT_S, .lo = 1, .lo_bound = KEL_PB_INCLUSIVE,
     .hi = I32MAX, .hi_bound = KEL_PB_INCLUSIVE, .range_code = -327, .growth = true},
    {.id = 18, .option = "LIFTDEPTH", .storage = KEL_PS_DOUBLE, .offset = OFF(lift_depth), .unset = MISS,
     .resettable = true, .lo = 0.00001, .lo_bound = KEL_PB_INCLUSIVE, .hi = 1, .hi_bound = KEL_PB_EXCLUSIVE,
     .range_code = -166},
    {.id = 19, .option = "MAXATOMS", .storage = KEL_PS_I16, .offset = OFF(maximum_atoms), .unset = -1,
     .resettable = true, .has_reset2 = true, .reset2 = -1, .lo = 2, .lo_bound = KEL_PB_INCLUSIVE,
     .range_code = -166, .clamp_above = 10000, .clamp_limit = 10000, .clamp_message = 140,
     .clamp_word = "SEARCHBINS", .growth = true},
    {.id = 20, .option = "MAXBRANCH", .storage = KEL_PS_I16, .offset = OFF(maximum_branches), .unset = -1,
     .resettable = true, .has_reset2 = true, .reset2 = -1, .lo = 2, .lo_bound = KEL_PB_INCLUSIVE,
     .range_code = -324, .clamp_above = 100, .clamp_limit = 100, .clamp_message = 140,
     .clamp_word = "MAXBRANCHES", .growth = true, .per_variable = true},
    {.id = 21, .option = "MAXDEPTH", .storage = KEL_PS_I16, .offset = OFF(maximum_depth), .unset = -32768,
     .resettable = true, .has_reset2 = true, .reset2 = -32768, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE,
     .range_code = -166, .clamp_above = 50, .clamp_limit = 50, .clamp_message = 140, .clamp_word = "MAXDEPTH",
     .growth = true},
    {.id = 23, .option = "MAXTREES", .storage = KEL_PS_I16, .offset = OFF(requested_plant_count), .unset = -1,
     .resettable = true, .has_reset2 = true, .reset2 = -1, .lo = 1, .lo_bound = KEL_PB_INCLUSIVE, .hi = 32767,
     .hi_bound = KEL_PB_EXCLUSIVE, .range_code = -166},
    {.id = 24, .option = "MINCATSIZE", .storage = KEL_PS_I32, .offset = OFF(minimum_category_size), .unset = 5,
     .resettable = true, .lo = 1, .lo_bound = KEL_PB_INCLUSIVE, .hi = I32MAX, .hi_bound = KEL_PB_EXCLUSIVE,
     .range_code = -330, .growth = true, .per_variable = true},
    {.id = 25, .storage = KEL_PS_NONE, .growth = true, .readable = false, .settable = false},
    {.id = 27, .option = "NODESAMPLE", .storage = KEL_PS_I64, .offset = OFF(node_sample_size), .unset = -32768,
     .resettable = true, .has_reset2 = true, .reset2 = -32768, .lo = 2, .lo_bound = KEL_PB_INCLUSIVE, .hi = TWO53,
     .hi_bound = KEL_PB_INCLUSIVE, .range_code = -331},
    {.id = 28, .option = "NODEVMAX", .storage = KEL_PS_I64, .offset = OFF(node_sample_maximum), .unset = -32768,
     .resettable = true, .has_reset2 = true, .reset2 = -32768, .lo = 2, .lo_bound = KEL_PB_INCLUSIVE, .hi = TWO53,
     .hi_bound = KEL_PB_INCLUSIVE, .range_code = -323},
    {.id = 29, .option = "NODEVMIN", .storage = KEL_PS_I64, .offset = OFF(node_sample_minimum), .unset = -32768,
     .resettable = true, .has_reset2 = true, .reset2 = -32768, .lo = 2, .lo_bound = KEL_PB_INCLUSIVE, .hi = TWO53,
     .hi_bound = KEL_PB_INCLUSIVE, .range_code = -323},
    {.id = 30, .option = "NRULES", .storage = KEL_PS_I16, .offset = OFF(rule_count_less_one), .unset = -32768,
     .resettable = true, .has_reset2 = true, .reset2 = -32768, .lo = 1, .lo_bound = KEL_PB_INCLUSIVE, .hi = 32767,
     .hi_bound = KEL_PB_INCLUSIVE, .range_code = 334, .clamp_above = 51, .clamp_limit = 51, .clamp_message = 23,
     .growth = true},
    {.id = 31, .option = "NSURRS", .storage = KEL_PS_I16, .offset = OFF(surrogate_count), .unset = -32768,
     .resettable = true, .has_reset2 = true, .reset2 = -32768, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE, .hi = 32767,
     .hi_bound = KEL_PB_EXCLUSIVE, .range_code = 335, .clamp_above = 50, .clamp_limit = 50, .clamp_message = 24,
     .growth = true},
    {.id = 32, .option = "OPTION TREE", .storage = KEL_PS_DOUBLE, .offset = OFF(option_tree_32), .unset = MISS,
     .resettable = true, .lo = 0, .lo_bound = KEL_PB_EXCLUSIVE, .hi = 2, .hi_bound = KEL_PB_INCLUSIVE,
     .range_code = -323},
    {.id = 34, .option = "OPTION WORTH", .storage = KEL_PS_DOUBLE, .offset = OFF(option_tree_34), .unset = MISS,
     .resettable = true, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE, .hi = 1, .hi_bound = KEL_PB_INCLUSIVE,
     .range_code = -323},
    {.id = 51, .option = "PRICE", .storage = KEL_PS_DOUBLE, .offset = OFF(price_51), .unset = MISS, .lo = 0,
     .lo_bound = KEL_PB_EXCLUSIVE, .range_code = -337},
    {.id = 56, .option = "RAMOBS", .storage = KEL_PS_CTX_ROWS, .unset = 0, .lo = 2, .lo_bound = KEL_PB_INCLUSIVE,
     .hi = TWO53, .hi_bound = KEL_PB_INCLUSIVE, .range_code = -337, .readable = false},
    {.id = 57, .option = "RULE INDUCTION", .storage = KEL_PS_DOUBLE, .offset = OFF(rule_induction_57),
     .unset = MISS, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE, .hi = 1, .hi_bound = KEL_PB_INCLUSIVE,
     .range_code = -323},
    {.id = 58, .option = "RULE INDUCTION", .storage = KEL_PS_DOUBLE, .offset = OFF(rule_induction_58),
     .unset = MISS, .lo = 1, .lo_bound = KEL_PB_INCLUSIVE, .range_code = -323},
    {.id = 59, .option = "RIP NONEVENT", .storage = KEL_PS_DOUBLE, .offset = OFF(rule_induction_59),
     .unset = MISS, .lo = 1, .lo_bound = KEL_PB_INCLUSIVE, .range_code = -323},
    {.id = 61, .option = "SPLITSIZE", .storage = KEL_PS_I32, .offset = OFF(split_size), .flag_word = 4,
     .flag_bit = KEL_F4_SPLITSIZE_GIVEN, .unset = -32768, .resettable = true, .has_reset2 = true,
     .reset2 = -32768, .lo = 2, .lo_bound = KEL_PB_INCLUSIVE, .hi = I32MAX, .hi_bound = KEL_PB_INCLUSIVE,
     .range_code = -338, .growth = true},
    {.id = 62, .storage = KEL_PS_NONE, .growth = true, .readable = false, .settable = false},
    {.id = 69, .option = "WORTH", .storage = KEL_PS_DOUBLE, .offset = OFF(worth), .unset = MISS, .lo = 0,
     .lo_bound = KEL_PB_INCLUSIVE, .range_code = -323, .growth = true},
    {.id = 70, .option = "WORTHSTEP", .storage = KEL_PS_DOUBLE, .offset = OFF(worth_step), .unset = MISS,
     .lo = 0, .lo_bound = KEL_PB_INCLUSIVE, .range_code = -323, .readable = false},
    {.id = 71, .option = "number of variables", .storage = KEL_PS_CTX_VARS, .unset = 0, .lo = 1,
     .lo_bound = KEL_PB_INCLUSIVE, .hi = I32MAX, .hi_bound = KEL_PB_EXCLUSIVE, .range_code = -336},
    {.id = 72, .option = "MAXNEWDEPTH", .storage = KEL_PS_I16, .offset = OFF(maximum_new_depth), .unset = 32767,
     .resettable = true, .has_reset2 = true, .reset2 = 32767, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE,
     .range_code = -166, .clamp_above = 50, .clamp_limit = 50, .clamp_message = 140,
     .clamp_word = "MAXNEWDEPTH"},
    {.id = 73, .option = "PRICE", .storage = KEL_PS_DOUBLE, .offset = OFF(price_73), .unset = MISS, .lo = 0,
     .lo_bound = KEL_PB_EXCLUSIVE, .range_code = -337},
    {.id = 74, .option = "ALPHA", .storage = KEL_PS_DOUBLE, .offset = OFF(alpha), .unset = MISS,
     .resettable = true, .lo = 0, .lo_bound = KEL_PB_EXCLUSIVE, .hi = 1.00001, .hi_bound = KEL_PB_INCLUSIVE,
     .range_code = -340, .growth = true},
    {.id = 75, .option = "ALPHA", .storage = KEL_PS_DOUBLE, .offset = OFF(minimum_worth), .unset = MISS,
     .resettable = true, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE, .range_code = -341},
    {.id = 76, .option = "STOCHASTIC", .storage = KEL_PS_DOUBLE, .offset = OFF(stochastic_fraction),
     .unset = -1.0, .resettable = true, .has_reset2 = true, .reset2 = -1, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE,
     .hi = TWO53, .hi_bound = KEL_PB_INCLUSIVE, .range_code = -323},
    {.id = 77, .option = "plants at once", .storage = KEL_PS_I32, .offset = OFF(plants_at_once), .unset = -1,
     .resettable = true, .has_reset2 = true, .reset2 = -1, .lo = 1, .lo_bound = KEL_PB_INCLUSIVE, .hi = 32767,
     .hi_bound = KEL_PB_EXCLUSIVE, .range_code = -166},
    {.id = 79, .option = "MINCATSIZE", .storage = KEL_PS_DOUBLE, .offset = OFF(leaf_fraction), .unset = MISS,
     .resettable = true, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE, .hi = 1, .hi_bound = KEL_PB_EXCLUSIVE,
     .range_code = -327, .growth = true},
    {.id = 80, .option = "parameter 80", .storage = KEL_PS_I32, .offset = OFF(parameter_80), .unset = 32,
     .lo = 1, .lo_bound = KEL_PB_INCLUSIVE, .hi = I32MAX, .hi_bound = KEL_PB_INCLUSIVE, .range_code = -323,
     .per_variable = true},
    {.id = 81, .option = "SPLITPRECISION", .storage = KEL_PS_I32, .offset = OFF(split_precision), .unset = -1,
     .resettable = true, .has_reset2 = true, .reset2 = -1, .growth = true, .per_variable = true},
    {.id = 82, .option = "WOE ADJ", .storage = KEL_PS_DOUBLE, .offset = OFF(woe_adjustment), .unset = MISS,
     .resettable = true, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE, .range_code = -323},
    {.id = 83, .storage = KEL_PS_NONE, .growth = true, .readable = false, .settable = false},
    {.id = 84, .storage = KEL_PS_NONE, .growth = true, .readable = false, .settable = false},
    {.id = 89, .option = "grouping parameter 89", .storage = KEL_PS_DOUBLE, .offset = OFF(grouping_89),
     .unset = MISS, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE, .range_code = -327, .growth = true},
    {.id = 90, .option = "grouping parameter 90", .storage = KEL_PS_DOUBLE, .offset = OFF(grouping_90),
     .unset = MISS, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE, .hi = 1, .hi_bound = KEL_PB_EXCLUSIVE,
     .range_code = -327, .growth = true},
    {.id = 91, .option = "PLR ITERATIONS", .storage = KEL_PS_I32, .offset = OFF(iteration_count),
     .unset = INT_S, .resettable = true, .has_reset2 = true, .reset2 = INT_S, .lo = 0,
     .lo_bound = KEL_PB_INCLUSIVE, .hi = 10000, .hi_bound = KEL_PB_INCLUSIVE, .range_code = -323},
    {.id = 92, .option = "sampled variables", .storage = KEL_PS_I32, .offset = OFF(sampled_variables),
     .unset = -1, .resettable = true, .has_reset2 = true, .reset2 = -1, .lo = 1, .lo_bound = KEL_PB_INCLUSIVE,
     .hi = I32MAX, .hi_bound = KEL_PB_EXCLUSIVE, .range_code = -166},
    // The seed a user gives as SEED=: a value past 2^53 is out of range, and said so by that name.
    {.id = 93, .option = "SEED", .storage = KEL_PS_U64, .offset = OFF(random_seed), .unset = 0,
     .resettable = true, .has_reset2 = true, .reset2 = 0, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE, .hi = TWO53,
     .hi_bound = KEL_PB_INCLUSIVE, .range_code = -166},
    {.id = 94, .option = "Huber quantile", .storage = KEL_PS_DOUBLE, .offset = OFF(huber_quantile),
     .unset = -3.0, .resettable = true, .has_reset2 = true, .reset2 = -3, .lo = 0, .lo_bound = KEL_PB_EXCLUSIVE,
     .hi = 1, .hi_bound = KEL_PB_INCLUSIVE, .range_code = -323},
    {.id = 95, .option = "REUSEVAR", .storage = KEL_PS_DOUBLE, .offset = OFF(variable_reuse_limit),
     .unset = -1.0, .resettable = true, .has_reset2 = true, .reset2 = -1, .lo = 0,
     .lo_bound = KEL_PB_INCLUSIVE, .range_code = -323},
    {.id = 96, .option = "PLR", .storage = KEL_PS_DOUBLE, .offset = OFF(epsilon), .unset = MISS,
     .resettable = true, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE, .range_code = -323},
    {.id = 97, .option = "PLR", .storage = KEL_PS_DOUBLE, .offset = OFF(lambda), .unset = MISS,
     .resettable = true, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE, .range_code = -323},
    {.id = 98, .option = "PLR ITERATIONS", .storage = KEL_PS_I32, .offset = OFF(linear_iteration_limit),
     .unset = INT_S, .resettable = true, .has_reset2 = true, .reset2 = INT_S, .lo = 0,
     .lo_bound = KEL_PB_EXCLUSIVE, .hi = I32MAX, .hi_bound = KEL_PB_INCLUSIVE, .range_code = -323},
    {.id = 99, .option = "effective leaf size", .storage = KEL_PS_I32, .offset = OFF(effective_leaf_size),
     .unset = INT_S, .settable = false},
    {.id = 100, .option = "PLR NWAY", .storage = KEL_PS_I32, .offset = OFF(interaction_order), .unset = INT_S,
     .resettable = true, .has_reset2 = true, .reset2 = INT_S, .lo = 0, .lo_bound = KEL_PB_INCLUSIVE,
     .hi = I32MAX, .hi_bound = KEL_PB_EXCLUSIVE, .range_code = 323},
    {.id = 101, .option = "saved-model version", .storage = KEL_PS_CTX_VERSION, .unset = 10, .resettable = true,
     .lo = 8, .lo_bound = KEL_PB_INCLUSIVE, .hi = 10, .hi_bound = KEL_PB_INCLUSIVE, .range_code = -166},
};

#undef OFF

// T must be the declared type of the field at this offset. Copying the bytes avoids reading the
// block through a pointer of another type.
template <typename T>
T field(const KelTgen *g, uint32_t offset) {
  T v;
  __builtin_memcpy(&v, reinterpret_cast<const char *>(g) + offset, sizeof v);
  return v;
}

// The stored value of a row as a double (memory sizes in bytes).
double stored(const KelContext *ctx, const KelTgen *g, const KelParmRow *r) {
  // The result is the raw value, with unset markers still in it; kel_parm_get turns those into
  // defaults. 64-bit integers beyond 2^53 may round here. Memory is kept in units of 1024 bytes,
  // so a stored 4 comes back as 4096. Rows with KEL_PS_NONE fall to the default branch and give 0.
  switch (r->storage) {
    case KEL_PS_I16: return field<int16_t>(g, r->offset);
    case KEL_PS_I32: return field<int32_t>(g, r->offset);
    case KEL_PS_I64: return static_cast<double>(field<int64_t>(g, r->offset));
    case KEL_PS_U64: return static_cast<double>(field<uint64_t>(g, r->offset));
    case KEL_PS_DOUBLE: return field<double>(g, r->offset);
    case KEL_PS_MEMORY: return static_cast<double>(field<int64_t>(g, r->offset)) * 1024.0;
    case KEL_PS_CTX_ROWS: return static_cast<double>(ctx->expected_rows);
    case KEL_PS_CTX_VARS: return ctx->variable_count;
    case KEL_PS_CTX_VERSION: return ctx->model_version;
    default: return 0;
  }
}

// These two kinds share their own defaults for leaf size, leaf fraction, branches, depth and
// plants at once. A kind added here changes all of them together.
bool kind_grouping(int32_t k) { return k == KEL_KIND_GROUPING_FOREST || k == KEL_KIND_WOE_GROUPING; }
bool kind_bagging(int32_t k) { return k == KEL_KIND_BAGGING || k == KEL_KIND_FOREST; }

// A failure is traced here, so callers hand the code back as it is.
int fetch(KelContext *ctx, KelTgen **g) {
  int rc = kel550(ctx->tgen, g);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Observation count for the size defaults: the block's training count when positive, else the
// context's count when positive, else 0.
double observations(const KelContext *ctx, const KelTgen *g) {
  if (!wzmis(g->training_observations) && g->training_observations > 0) return g->training_observations;
  if (ctx->observation_count > 0) return static_cast<double>(ctx->observation_count);
  return 0;
}

// Steps 1 to 5 of the default leaf size.
int32_t leafsize_rule(const KelContext *ctx, const KelTgen *g) {
  // A given leaf size wins over the other rules, the forest rule included. The unset marker is
  // negative, so it fails this test.
  if (g->leaf_size > 0) return g->leaf_size;
  if (g->model_kind == KEL_KIND_FOREST) return 1;
  // One observation in a thousand, but not below 20 for the grouping kinds and 5 for the others:
  // 12000 observations give 12 for an ordinary tree and 20 for a grouping one.
  int32_t m = kind_grouping(g->model_kind) ? 20 : 5;
  double n = observations(ctx, g);
  int32_t size;
  // The cap joins the rule without a jump, as 5000000 / 1000 is also 5000. It also keeps the
  // quotient within int32 for the conversion below.
  if (n > 5000000.0) {
    size = 5000;
  } else {
    int32_t k = static_cast<int32_t>(n / 1000.0);
    size = k > m ? k : m;
  }
  int32_t s = g->split_size;
  // A split must leave room for two leaves, so a smaller split size pulls the leaf size down: size
  // 5 with split size 7 gives 7 < 10 and a leaf size of 3. Requiring s > 1 skips the unset marker
  // and keeps the half at 1 or more.
  if (s > 1 && s < 2 * static_cast<int64_t>(size)) size = s / 2;
  return size;
}

// This default also feeds kel_init_default_nodesample, so a change here can move the node sample
// size. The bin defaults do not use it; they read the stored field directly.
int32_t maxbranch_rule(const KelTgen *g) {
  if (g->maximum_branches >= 1) return g->maximum_branches;
  if (kind_grouping(g->model_kind)) return 5;
  if (g->model_kind == KEL_KIND_PLR) return 100;
  return 2;
}

// Largest per-variable maximum-branches value among the inputs (0 when none).
int input_branches(KelContext *ctx, int32_t *c) {
  *c = 0;
  if (ctx->variable_set == nullptr) return 0;
  int32_t v = 0;
  int rc = kelv48(ctx->variable_set, &v);
  // A code of 1 from kelv48 is treated as no value rather than as a failure, and the caller goes
  // on with 0.
  if (rc == 1) return 0;
  if (rc != 0) return DSUP_TRACE(rc);
  *c = v;
  return 0;
}

}  // namespace

// Identifiers have gaps, for example 4 and 5, so the table is searched rather than indexed and
// null is a normal answer. The pointer refers to the static table and is not to be freed.
const KelParmRow *kel_parm_row(int32_t id) {
  for (const KelParmRow &r : kRows)
    if (r.id == id) return &r;
  return nullptr;
}

// The array has no end marker, so a caller that walks it needs the count.
const KelParmRow *kel_parm_rows(int *count) {
  if (count != nullptr) *count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
  return kRows;
}

// ----- default routines -----------------------------------------------------------------------------

int kel_init_default_leafsize(KelContext *ctx, int32_t *out) {
  // This is the rule from the leaf size, the observation count and the split size alone. The leaf
  // fraction plays no part here; kel_init_derive_leafsize is the routine that combines both.
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (out != nullptr) *out = leafsize_rule(ctx, g);
  return 0;
}

int kel_init_default_splitsize(KelContext *ctx, int32_t *out) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  int32_t s;
  // A given split size comes first, then the effective leaf size, then the default leaf rule. The
  // effective size is positive only once kel_init_derive_leafsize has stored one, so the answer
  // can differ before and after that call.
  if (g->split_size > 0) s = g->split_size;
  else if (g->effective_leaf_size > 0) s = kel_init_twice_leaf(g->effective_leaf_size);
  else s = kel_init_twice_leaf(leafsize_rule(ctx, g));
  if (out != nullptr) *out = s;
  return 0;
}

int kel_init_default_nodesample(KelContext *ctx, int64_t *out) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // The count comes from the context alone, whereas leafsize_rule prefers the training count in
  // the block. It is 0 when the context has no positive count.
  int64_t all = ctx->observation_count > 0 ? ctx->observation_count : 0;
  int64_t result;
  // A grouping kind samples all observations once either grouping parameter is in effect: 89 above
  // 0, or 90 below 1. Missing values are excluded first, so an unset pair leaves the normal rule
  // in place.
  bool grouping_all = kind_grouping(g->model_kind) &&
                      ((!wzmis(g->grouping_89) && g->grouping_89 > 0) || (!wzmis(g->grouping_90) && g->grouping_90 < 1));
  if ((g->flag_word1 & KEL_F1_NODESAMPLE_ALL) || grouping_all) {
    result = all;
  } else if (g->node_sample_size > 0) {
    // A given sample size is returned as it stands; the floor and cap further down apply to the
    // computed size.
    result = g->node_sample_size;
  } else {
    int64_t gsize = leafsize_rule(ctx, g);
    int64_t b = maxbranch_rule(g);
    // The fraction can only raise the leaf size. Take 8000 observations, a rule size of 8 and two
    // branches: a fraction of 0.25 raises the size to 2000 and the sample to 50000, while without
    // a fraction 25 * 8 = 200 is lifted to 10000.
    double f = g->leaf_fraction;
    if (!wzmis(f) && f > 0 && ctx->observation_count > 0) {
      double nf = static_cast<double>(ctx->observation_count) * f;
      // Leaving here keeps a large product out of the arithmetic below. The final cap has the same
      // value, so the two must change together.
      if (nf > 536870911.0) {
        if (out != nullptr) *out = 536870911;
        return 0;
      }
      if (static_cast<int64_t>(nf) > gsize) gsize = static_cast<int64_t>(nf);
    }
    result = std::max<int64_t>(25 * gsize, 10 * b);
    if (result < 10000) result = 10000;
    if (result > 536870911) result = 536870911;
  }
  if (out != nullptr) *out = result;
  return 0;
}

int kel_init_default_intbins(KelContext *ctx, int32_t *out) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (g->interval_bins > 0) {
    if (out != nullptr) *out = g->interval_bins;
    return 0;
  }
  int32_t c = 0;
  rc = input_branches(ctx, &c);
  if (rc != 0) return rc;
  // An unset tree value is -1 and a missing per-variable one is 0. Both vanish under the floor of
  // 10 in the next step, so 2 branches give 100 bins and 25 give 250.
  int32_t b = std::max<int32_t>(g->maximum_branches, c);
  if (out != nullptr) *out = 10 * std::max(10, b);
  return 0;
}

int kel_init_default_catbins(KelContext *ctx, int32_t *out) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (g->maximum_atoms > 0) {
    if (out != nullptr) *out = g->maximum_atoms;
    return 0;
  }
  int32_t c = 0;
  rc = input_branches(ctx, &c);
  if (rc != 0) return rc;
  // Fifteen bins per branch: 4 branches give 60, which the wide search flag lifts to 100. c is at
  // least 0 when nothing is given, so the unset marker -1 cannot make the product negative. With
  // neither value given it is 0 before the flag is looked at.
  int32_t v = 15 * std::max<int32_t>(g->maximum_branches, c);
  if ((g->flag_word2 & KEL_F2_SEARCH_WIDE) && v < 100) v = 100;
  if (out != nullptr) *out = v;
  return 0;
}

int kel_init_default_nrules(KelContext *ctx, int32_t *out) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // The field and the result both hold the number of rules less one. kel_parm_get adds the one
  // back, so other callers must do the same.
  int32_t v = g->rule_count_less_one;
  if (v >= 0) {
    if (out != nullptr) *out = v;
    return 0;
  }
  // The value -3 asks for one rule per input, so 12 inputs give 11 here. Without a variable set or
  // any inputs, it falls through to the default by kind below.
  if (v == -3 && ctx->variable_set != nullptr) {
    int32_t inputs = 0;
    rc = kel662(ctx->variable_set, &inputs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (inputs > 0) {
      if (out != nullptr) *out = inputs - 1;
      return 0;
    }
  }
  if (out != nullptr) *out = g->model_kind == KEL_KIND_TREE ? 2 : 0;
  return 0;
}

int kel_init_default_bag_n_vars(KelContext *ctx, int32_t *out) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  int32_t v;
  // The value -3 is a choice in its own right and is passed through, not replaced. Otherwise the
  // kind decides. A forest takes the rounded square root, so a variable count of 30 gives 5 and 31
  // gives 6.
  if (g->sampled_variables > 0 || g->sampled_variables == -3) v = g->sampled_variables;
  else if (g->model_kind == KEL_KIND_PLR) v = 5;
  else if (ctx->variable_count <= 0) v = 0;
  else if (g->model_kind == KEL_KIND_FOREST) v = static_cast<int32_t>(std::sqrt(static_cast<double>(ctx->variable_count)) + 0.5);
  else v = ctx->variable_count;
  if (out != nullptr) *out = v;
  return 0;
}

// ----- reading ---------------------------------------------------------------------------------------

int kel_parm_rule_vector(KelContext *ctx, int32_t n, double *out) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // Accepted elements are at least 1, so a 0 in the first place can only mean that no vector was
  // set. The return value tells the caller which case it is: 1 for defaults, 0 for stored values.
  // An unset vector read with n = 4 gives 10, 10, 1, 1.
  bool unset = g->rule_vector[0] == 0;
  for (int32_t i = 0; i < n && out != nullptr; ++i) {
    if (unset) out[i] = i < 2 ? 10.0 : 1.0;
    else out[i] = i < 6 ? static_cast<double>(g->rule_vector[i]) : 1.0;
  }
  return unset ? 1 : 0;
}

// The return code carries the origin of the value: 0 for the stored one, 1 for a default, anything
// else for an error, in which case *value is not written. Callers must not take 1 for a failure.
int kel_parm_get(KelContext *ctx, int32_t id, double *value) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  const KelParmRow *r = kel_parm_row(id);
  if (r == nullptr || !r->readable) return DSUP_RAISE(323);
  const double s = stored(ctx, g, r);
  // Only double rows can hold a missing value; integer rows mark unset with an out-of-the-way
  // number and are tested by comparison in the cases below.
  const bool miss = r->storage == KEL_PS_DOUBLE && wzmis(s);
  const int32_t kind = g->model_kind;
  double v = s;
  int result = 0;
  auto dflt = [&](double d) {
    v = d;
    result = 1;
  };
  switch (id) {
    case 2: case 3:
      // Both identifiers share one field, and the flag bit decides whether it counts. Without the
      // bit the answer is a missing value, yet the return code stays 0.
      if (!(g->flag_word1 & KEL_F1_BANDWIDTH)) v = dsup_missing();
      break;
    case 6:
      // The unset marker is negative and reads as 0 bytes, with return code 0.
      v = s > 0 ? s : 0;
      break;
    case 7:
      if (s <= 0) {
        int32_t d = 0;
        if ((rc = kel_init_default_intbins(ctx, &d)) != 0) return DSUP_TRACE(rc);
        dflt(d);
      }
      break;
    case 9:
      // The range check lets 0 in, but it reads back as the default. kel_init_default_exhaustive
      // holds the same 5000.
      if (s <= 0) dflt(5000);
      break;
    case 16:
      if (s <= 0) dflt(leafsize_rule(ctx, g));
      break;
    case 18:
      if (miss) dflt(0.25);
      break;
    case 19:
      if (s <= 0) {
        int32_t d = 0;
        if ((rc = kel_init_default_catbins(ctx, &d)) != 0) return DSUP_TRACE(rc);
        dflt(d);
      }
      break;
    case 20:
      if (s <= 0) dflt(maxbranch_rule(g));
      break;
    case 21:
      // A depth of 0 is a real setting, hence the test for below 0 rather than for 0 or below.
      if (s < 0) {
        if (kind_grouping(kind)) dflt(1);
        else if (kind == KEL_KIND_BOOST) dflt(2);
        else if (kind == KEL_KIND_FOREST) dflt(100);
        else dflt(6);
      }
      break;
    case 23:
      if (s <= 0) dflt(1);
      break;
    case 24:
      if (s <= 0) dflt(5);
      break;
    case 27:
      if (s <= 0) {
        int64_t d = 0;
        if ((rc = kel_init_default_nodesample(ctx, &d)) != 0) return DSUP_TRACE(rc);
        dflt(static_cast<double>(d));
      }
      break;
    case 30:
      // Storage holds the count less one, so a stored 4 reads as 5 rules.
      if (s >= 0) {
        v = s + 1;
      } else {
        int32_t d = 0;
        if ((rc = kel_init_default_nrules(ctx, &d)) != 0) return DSUP_TRACE(rc);
        v = d + 1;
        // One rule per input is the user's choice, so -3 is reported as a stored value even though
        // the number is worked out. With 12 inputs it gives 12 and code 0; an unset count for a
        // plain tree gives 3 and code 1.
        result = s == -3 ? 0 : 1;
      }
      break;
    case 31:
      if (s < 0) dflt(kind == KEL_KIND_PLR ? 0 : ctx->front_end_mode == 6 ? 10 : 0);
      break;
    case 61:
      if (s <= 0) {
        int32_t d = 0;
        if ((rc = kel_init_default_splitsize(ctx, &d)) != 0) return DSUP_TRACE(rc);
        dflt(d);
      }
      break;
    case 69:
      // Nothing is substituted here: the missing or negative value goes out unchanged and only the
      // return code says that it is not a given one.
      if (miss || s < 0) result = 1;
      break;
    case 71:
      if (ctx->variable_set == nullptr) {
        dflt(0);
      } else {
        int32_t n = 0;
        // The answer is taken from the variable set, not from ctx->variable_count, which store()
        // keeps with 2 added.
        if ((rc = kel660(ctx->variable_set, 7, &n)) != 0) return DSUP_TRACE(rc);
        v = n - 1;
      }
      break;
    case 74:
      if (miss || s < 0) dflt(0.2);
      break;
    case 75:
      if (miss || s < 0) dflt(0);
      break;
    case 76:
      if (s < 0) dflt(kind == KEL_KIND_BOOST ? 0.6 : 0);
      break;
    case 77:
      if (s <= 0) dflt(kind_bagging(kind) ? 50 : kind_grouping(kind) ? 200 : 1);
      break;
    case 79:
      if (miss || s < 0) dflt(kind_grouping(kind) ? 0.02 : 0.001);
      break;
    case 81:
      // The default is itself -3, so the return code tells a stored -3 (code 0) from an unset
      // value (code 1).
      if (!(s >= 0 || s == -3)) dflt(-3);
      break;
    case 82:
      if (miss) dflt(0);
      break;
    case 89: case 90:
      if (miss || s < 0) dflt(0);
      break;
    case 91:
      if (s <= 0) dflt(kind == KEL_KIND_BOOST ? 50 : kind == KEL_KIND_PLR ? 5 : 1);
      break;
    case 92:
      if (!(s > 0 || s == -3)) {
        int32_t d = 0;
        if ((rc = kel_init_default_bag_n_vars(ctx, &d)) != 0) return DSUP_TRACE(rc);
        dflt(d);
      }
      break;
    case 95:
      // An unset limit reads as -123, the general reset value of kel716, so writing the answer
      // back leaves the limit unset.
      if (s < 0) v = -123;
      break;
    case 96:
      if (miss || s < 0) dflt(0.000001);
      break;
    case 97:
      if (miss || s < 0) dflt(0.05);
      break;
    case 98:
      if (s <= 0) dflt(5);
      break;
    case 99:
      if (s < 1) result = 1;
      break;
    case 100:
      // Both a stored 0 and an unset value give code 1, but the value differs: 0 stays 0 and the
      // negative marker becomes 2.
      if (s <= 0) dflt(s >= 0 ? s : 2);
      break;
    default:
      break;  // raw: the stored value, result 0
  }
  if (value != nullptr) *value = v;
  return result;
}

int kel439(KelContext *ctx, int32_t id, double *value) {
  // Code 1 means a default was used, so it goes back without a trace, as 0 does.
  int rc = kel_parm_get(ctx, id, value);
  return rc == 0 || rc == 1 ? rc : DSUP_TRACE(rc);
}

// ----- setting ---------------------------------------------------------------------------------------

namespace {

// The counterpart of field(): T must be the declared type of the field, or the copy writes over
// its neighbours.
template <typename T>
void put(KelTgen *g, uint32_t offset, T v) {
  __builtin_memcpy(reinterpret_cast<char *>(g) + offset, &v, sizeof v);
}

// Truncation toward zero, saturated at the limits of the field (a value without range check, such
// as the split precision, must not overflow the conversion).
template <typename T>
T truncated(double v) {
  // For 64-bit types the largest value rounds up to the next power of two as a double. Testing
  // with >= therefore catches that power itself, which would not fit, while the next double below
  // it does. Negative values saturate to 0 for an unsigned T.
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (v <= lo) return std::numeric_limits<T>::min();
  if (v >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// A bound that is neither inclusive nor exclusive is not checked, so SPLITPRECISION, which names
// none, accepts any number. The comparisons are written negated so that a NaN fails whichever
// bound is checked.
bool in_range(const KelParmRow *r, double v) {
  if (r->lo_bound == KEL_PB_INCLUSIVE && !(v >= r->lo)) return false;
  if (r->lo_bound == KEL_PB_EXCLUSIVE && !(v > r->lo)) return false;
  if (r->hi_bound == KEL_PB_INCLUSIVE && !(v <= r->hi)) return false;
  if (r->hi_bound == KEL_PB_EXCLUSIVE && !(v < r->hi)) return false;
  return true;
}

// A refused value: negative codes raise their condition, the stop codes pass without a traceback
// (their condition is raised all the same, to carry the names).  The message names the option
// (or saved-model label) and the value, as "MAXTREES=40000".
int refuse(const KelParmRow *r, int id, int32_t code, double value) {
  // The sign of the row's range code picks the path: -166 raises condition 166, while 334 and 335
  // go through DSUP_STATUS unchanged.
  const int rc = code < 0 ? DSUP_RAISE(-code) : DSUP_STATUS(code);
  char number[32];
  if (wzmis(value) || std::isnan(value)) {
    std::snprintf(number, sizeof number, "(missing)");
  } else {
    std::snprintf(number, sizeof number, "%.15g", value);
  }
  // The row may be null for an unknown identifier; the message then falls back to the number, as
  // in "parameter 4=7".
  if (r != nullptr && r->option != nullptr) return dsup_named(rc, "%s=%s", r->option, number);
  return dsup_named(rc, "parameter %d=%s", id, number);
}

// The table names words 1, 3 and 4. Any other number gives null and kel716 then skips the flag
// without an error, so a row that uses a new word needs a case here.
uint32_t *flag_word(KelTgen *g, uint8_t n) {
  switch (n) {
    case 1: return &g->flag_word1;
    case 3: return &g->flag_word3;
    case 4: return &g->flag_word4;
    default: return nullptr;
  }
}

// Writes v (already checked) into the row's storage, integers truncated toward zero.
int store(KelContext *ctx, KelTgen *g, const KelParmRow *r, double v) {
  // The caller must have done the range check, the clamping and the unit change. For memory, v is
  // already in units of 1024 bytes, although stored() returns bytes; the two are not mirror
  // images.
  switch (r->storage) {
    case KEL_PS_I16: put<int16_t>(g, r->offset, truncated<int16_t>(v)); break;
    case KEL_PS_I32: put<int32_t>(g, r->offset, truncated<int32_t>(v)); break;
    case KEL_PS_I64: put<int64_t>(g, r->offset, truncated<int64_t>(v)); break;
    case KEL_PS_U64: put<uint64_t>(g, r->offset, truncated<uint64_t>(v)); break;
    case KEL_PS_DOUBLE: put<double>(g, r->offset, v); break;
    case KEL_PS_MEMORY: put<int64_t>(g, r->offset, truncated<int64_t>(v)); break;
    case KEL_PS_CTX_ROWS: ctx->expected_rows = truncated<int64_t>(v); break;
    case KEL_PS_CTX_VERSION: ctx->model_version = truncated<int32_t>(v); break;
    case KEL_PS_CTX_VARS: {
      int32_t n = static_cast<int32_t>(v) + 2;
      // The count on the context changes only after kel759 has succeeded, so a failure leaves the
      // old one. A value of 10 is kept as 12.
      int rc = kel759(ctx, n);
      if (rc != 0) return DSUP_TRACE(rc);
      ctx->variable_count = n;
      break;
    }
    default: return DSUP_RAISE(323);
  }
  return 0;
}

// A changed lift depth makes the tree overview's assessment stale.
int lift_depth_changed(KelContext *ctx) {
  if (ctx->tree == nullptr) return 0;
  int32_t present = 0;
  // The slot is asked for first, so that kel198 is called only for a tree that already has an
  // overview. With no tree or no overview there is nothing stale to mark.
  int rc = kel185(ctx->tree, KEL_SLOT_OVERVIEW, -1, &present);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || present == 0) return 0;
  KelTrov *v = nullptr;
  if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
  v->overview_flags &= ~0x40u;
  return 0;
}

// The variable reuse limit follows the stored value: 0 means each variable once.
int reuse_follow_up(KelContext *ctx, KelTgen *g, double v) {
  // This call has to come before the limit is written, because it can change the same field. A
  // reset arrives here as -1 and takes the kel718 branch.
  int rc = v == 0 ? kel717(ctx, KEL_F1_USEVARONCE) : kel718(ctx, KEL_F1_USEVARONCE);
  if (rc != 0) return DSUP_TRACE(rc);
  // Clearing the once-only bit resets the limit; the value just given stays.
  g->variable_reuse_limit = v;
  // A limit below this threshold is a real one and drops the unlimited flag; at or above it the
  // flag is set instead. With the KEL_F1_INPUTS bit on, a real limit is put back to its unset
  // marker.
  if (v < 1.3407807929942597e+154) {
    if (g->flag_word1 & KEL_F1_INPUTS) g->variable_reuse_limit = -1.0;
    g->flag_word5 &= ~KEL_F5_UNLIMITED_REUSE;
    return 0;
  }
  rc = kel71a(ctx, KEL_F5_UNLIMITED_REUSE);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// v is the value as stored, after clamping, unit change or reset, and the block already holds it.
// before is what stood there earlier.
int follow_up(KelContext *ctx, KelTgen *g, int32_t id, double v, bool was_set, double before) {
  int rc = 0;
  switch (id) {
    case 16: case 79:
      rc = kel_init_derive_leafsize(ctx, nullptr);
      // Code 1 means there is no observation count yet. The effective size then stays as it was
      // and setting the parameter still succeeds.
      if (rc == 1) return 0;
      return rc > 3 ? rc : rc != 0 ? DSUP_TRACE(rc) : 0;
    case 18:
      // A first setting does not clear the assessment; replacing a present value by another one
      // does, and so does resetting it to missing.
      if (was_set && !(before == v)) return lift_depth_changed(ctx);
      return 0;
    case 74: case 75:
      // kel_init_worth_limit also writes defaults into the block. With this bit set, resetting
      // parameter 74 therefore ends with a stored 0.2 instead of a missing value.
      if (ctx->model_flags & 0x2) rc = kel_init_worth_limit(ctx);
      return rc != 0 ? DSUP_TRACE(rc) : 0;
    case 95:
      return reuse_follow_up(ctx, g, v);
    default:
      return 0;
  }
}

}  // namespace

// An identifier within 2 to 102 but without a row is no error and gives 0. The rows with
// KEL_PS_NONE can be neither read nor set, but their growth mark is still answered here.
int kel43a(int32_t id, int32_t *flag) {
  if (id < 2 || id > 102) return DSUP_RAISE(387);
  const KelParmRow *r = kel_parm_row(id);
  if (flag != nullptr) *flag = r != nullptr && r->growth ? 1 : 0;
  return 0;
}

int kel716(KelContext *ctx, int id, double value) {
  const KelParmRow *r = kel_parm_row(id);
  // A missing value is refused even where unset is stored as missing. To reset a parameter the
  // caller passes -123 or the row's second reset value.
  if (wzmis(value) || std::isnan(value)) return refuse(r, id, -323, value);
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (r == nullptr || !r->settable) return refuse(r, id, -323, value);
  // This must be read before any store, since follow_up compares it with the new value.
  const double before = stored(ctx, g, r);
  const bool was_set = !(r->storage == KEL_PS_DOUBLE && wzmis(before));
  double v = value;
  uint32_t *fw = flag_word(g, r->flag_word);
  // Resets are recognised before the range check, because their values can lie outside the range
  // or above the clamp. MAXNEWDEPTH=32767 means unset here and is not cut to 50, and SEED=0 is a
  // reset although 0 is in range.
  if (r->resettable && (value == -123 || (r->has_reset2 && value == r->reset2))) {
    v = std::isnan(r->unset) ? dsup_missing() : r->unset;
    if ((rc = store(ctx, g, r, v)) != 0) return rc;
    if (fw != nullptr) *fw &= ~r->flag_bit;
  } else if ((id == 30 || id == 92 || id == 101) && value == -3) {
    // One rule per input, one sampled variable set per input, the oldest saved-model layout.
    if ((rc = store(ctx, g, r, value)) != 0) return rc;
  } else {
    // The memory bounds apply to units of 1024 bytes, but a refusal names the value as the caller
    // gave it. 1536 bytes become 1.5, are stored as 1 and read back as 1024.
    double checked = id == 6 ? value / 1024.0 : value;
    if (!in_range(r, checked)) return refuse(r, id, r->range_code, value);
    // Parameter 69 has conditions beyond its row: it is accepted in a batch run only, and with the
    // p-value flag on it must lie above 0 and not above 1.00001.
    if (id == 69) {
      if (!(ctx->run_flags & KEL_RUN_BATCH)) return refuse(r, id, -316, value);
      if ((g->flag_word3 & KEL_F3_PVALUE) && !(value > 0 && value <= 1.00001)) return refuse(r, id, -341, value);
    }
    // Values that are in range but too large are cut with a message instead of refused:
    // MAXDEPTH=80 becomes 50. Message 140 also names the option and counts as a warning; the
    // messages for rules and surrogates do neither. The rule count escapes the cut when its
    // uncapped flag is on.
    if (r->clamp_message != 0 && v > r->clamp_above &&
        !(id == 30 && (g->flag_word5 & KEL_F5_NRULES_UNCAPPED))) {
      v = r->clamp_limit;
      if (r->clamp_message == 140) {
        xpmlog(600, 140, r->clamp_word, static_cast<int>(r->clamp_limit));
        ++ctx->warning_count;
      } else {
        xpmlog(600, r->clamp_message, static_cast<int>(r->clamp_limit));
      }
    }
    if (id == 6) v = std::floor(checked);
    // This has to follow the clamp, whose limit is a full count: 60 rules are cut to 51, stored as
    // 50 and read back as 51.
    if (id == 30) v = std::trunc(v) - 1;  // the rule count is kept less one
    if ((rc = store(ctx, g, r, v)) != 0) return rc;
    // The given bit is set only once the store has succeeded, and the reset branch clears it.
    if (fw != nullptr) *fw |= r->flag_bit;
  }
  // This runs after a reset too, so derived values follow the parameter back to its default.
  if ((rc = follow_up(ctx, g, id, v, was_set, before)) != 0) return rc;
  int32_t growth = 0;
  if ((rc = kel43a(id, &growth)) != 0) return DSUP_TRACE(rc);
  if (growth != 0) {
    // The mark is set by each successful call for a growth parameter, even when the new value
    // equals the old one.
    g->flag_word3 |= KEL_F3_GROWTH_CHANGED;
    if (ctx->run_flags & KEL_RUN_EDIT_HISTORY) ++g->growth_change_count;
  }
  return 0;
}

// ----- per-variable values ---------------------------------------------------------------------------

int kel43d(KelContext *ctx, int32_t id, double *value, int32_t v) {
  // Leaf size and leaf fraction have no per-variable form, so they are read for the whole tree
  // even when a variable is named. Other identifiers without a reader are refused.
  if (v > 0 && id != 16 && id != 79) {
    int (*read)(KelVariableSet *, int32_t, int32_t *) = id == 20 ? kelv42 : id == 24 ? kelv43
                                                       : id == 80 ? kelv46 : id == 81 ? kelv41 : nullptr;
    if (read == nullptr) return DSUP_RAISE(323);
    if (ctx->variable_set != nullptr) {
      int32_t own = 0;
      int rc = read(ctx->variable_set, v, &own);
      // Code 1 means the variable has no value of its own, and the tree-wide value below stands in
      // for it, as it does when there is no variable set.
      if (rc != 1) {
        if (value != nullptr) *value = own;
        return rc == 0 ? 0 : DSUP_TRACE(rc);
      }
    }
  }
  return kel439(ctx, id, value);
}

int kel71e(KelContext *ctx, int32_t id, double value, int32_t v) {
  if (v <= 0) return kel716(ctx, id, value);
  int (*write)(KelVariableSet *, int32_t, int32_t) = id == 20 ? kelv52 : id == 24 ? kelv53
                                                    : id == 80 ? kelv56 : id == 81 ? kelv51 : nullptr;
  // Setting is stricter than reading in kel43d. Identifiers 16 and 79 are refused for a single
  // variable, and a null variable set is an error because there is nowhere to keep the value.
  if (write == nullptr) return DSUP_RAISE(323);
  if (ctx->variable_set == nullptr) return DSUP_RAISE(323);
  int rc = write(ctx->variable_set, v, truncated<int32_t>(value));
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// ----- the option-tree rule vector -------------------------------------------------------------------

int KelInitGetNumericVector(KelContext *ctx, int32_t, int32_t n, double *out) {
  // The identifier argument is ignored, as there is just one vector. Code 1 means the defaults
  // were delivered.
  return kel_parm_rule_vector(ctx, n, out);
}

int KelInitSetNumericVector(KelContext *ctx, int32_t, int32_t n, const double *values) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // Elements beyond the sixth are dropped and absent ones become 1, so the input 5, 3 is stored as
  // 5, 3, 1, 1, 1, 1. Even n = 0 counts as set afterwards, since the first element is then 1.
  if (n > 6) n = 6;
  for (int32_t i = 0; i < 6; ++i) {
    if (i >= n) {
      g->rule_vector[i] = 1;
      continue;
    }
    double v = values[i];
    // The lower limit of 1 keeps 0 free as the unset mark that kel_parm_rule_vector looks for. The
    // negated form also turns a NaN away before the conversion.
    if (!(v >= 1 && v <= I32MAX)) return DSUP_RAISE(323);
    g->rule_vector[i] = static_cast<int32_t>(v);
  }
  return 0;
}

// ----- derived values ----------------------------------------------------------------------------------

int kel_init_derive_leafsize(KelContext *ctx, int32_t *out) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  const int32_t L = g->leaf_size;
  const double F = g->leaf_fraction;
  const bool f_given = !wzmis(F) && F >= 0;
  // Mode 1 is a given size alone, 2 a fraction alone, 3 both and 0 neither. A size of 0 would
  // count as given here, unlike in leafsize_rule.
  const int mode = L >= 0 ? (f_given ? 3 : 1) : (f_given ? 2 : 0);
  int32_t size;
  if (mode == 1) {
    size = L;
  } else {
    double f = mode != 0 ? F : !wzmis(F) ? F : kind_grouping(g->model_kind) ? 0.02 : 0.001;
    if (f > 1e-12) {
      double n = observations(ctx, g);
      // A fraction means nothing without a count. The routine returns 1 and leaves
      // effective_leaf_size untouched, so it has to be called again once observations are known.
      if (!(n > 0)) {
        if (out != nullptr) *out = KEL_INT_SENTINEL;
        return 1;
      }
      // Clamping comes before the conversion so that a large product cannot overflow and a tiny
      // one still gives 1: 500 observations at 0.001 make 0.5 and thus a leaf of 1.
      size = static_cast<int32_t>(std::clamp(n * f, 1.0, I32MAX));
    } else {
      size = KEL_INT_SENTINEL;
    }
    if (mode == 3) {
      // With both given, the larger demand wins: 0.25 of 1000 observations is 250, which beats a
      // leaf size of 30.
      size = std::max(size, L);
    } else if (mode == 2) {
      size = std::max(size, 0);
    } else {
      // leafsize_rule has already allowed for the split size, but the fraction can lift the result
      // again, so the halving is repeated below. A grouping kind with 100000 observations and
      // split size 50 gets 25 from the rule, 2000 from the fraction, and ends at 25.
      size = std::max(size, leafsize_rule(ctx, g));
      const int32_t s = g->split_size;
      // Here the split size counts only if it was given explicitly. The product is widened to 64
      // bits because size can be close to the int32 maximum.
      if ((g->flag_word4 & KEL_F4_SPLITSIZE_GIVEN) && s > 1 && s < 2 * static_cast<int64_t>(size))
        size = std::max(1, s / 2);
    }
  }
  g->effective_leaf_size = size;
  if (out != nullptr) *out = size;
  return 0;
}

int kel_init_worth_limit(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // The defaults are written into the block itself, so later reads find them as stored values and
  // kel_parm_get returns code 0 for them.
  if (wzmis(g->alpha) || g->alpha < 0) g->alpha = 0.2;
  if (wzmis(g->minimum_worth) || g->minimum_worth < 0) g->minimum_worth = 0;
  // With p-values the limit is on the scale of -log10, where a smaller alpha gives a higher limit:
  // 0.01 gives 2 and 0.2 about 0.7.
  g->worth_limit = (g->flag_word3 & KEL_F3_PVALUE) ? -std::log10(g->alpha) : g->minimum_worth;
  return 0;
}

// ----- simple default routines -----------------------------------------------------------------------

namespace {

// Fetches the block, computes the default from it and delivers it.
template <typename T, typename F>
int default_of(KelContext *ctx, T *out, F rule) {
  // The rule sees only the block. A default that also needs the context, such as the surrogate
  // count, has to fetch the block on its own. The rule's result is converted to the type of *out.
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  T v = rule(g);
  if (out != nullptr) *out = v;
  return 0;
}

// The two helpers differ in whether a stored 0 counts as given: it does here and does not in
// set_and_above.
bool set_and_at_least(double v, double lo) { return !wzmis(v) && v >= lo; }
bool set_and_above(double v, double lo) { return !wzmis(v) && v > lo; }

}  // namespace

// The same 0.2 stands in kel_parm_get and kel_init_worth_limit, and the three must agree.
int kel_init_default_alpha(KelContext *ctx, double *out) {
  return default_of(ctx, out, [](const KelTgen *g) { return set_and_at_least(g->alpha, 0) ? g->alpha : 0.2; });
}
// A stored 0 is replaced by the default here, while kel_parm_get returns it as it is. The same
// holds for lambda.
int kel_init_default_epsilon(KelContext *ctx, double *out) {
  return default_of(ctx, out, [](const KelTgen *g) { return set_and_above(g->epsilon, 0) ? g->epsilon : 0.000001; });
}
int kel_init_default_exhaustive(KelContext *ctx, int64_t *out) {
  return default_of(ctx, out, [](const KelTgen *g) {
    return g->exhaustive_limit >= 1 ? g->exhaustive_limit : static_cast<int64_t>(5000);
  });
}
int kel_init_default_lambda(KelContext *ctx, double *out) {
  return default_of(ctx, out, [](const KelTgen *g) { return set_and_above(g->lambda, 0) ? g->lambda : 0.05; });
}
// Only a missing fraction gets the default by kind; any other stored value is returned unchanged.
int kel_init_default_leaffraction(KelContext *ctx, double *out) {
  return default_of(ctx, out, [](const KelTgen *g) {
    return !wzmis(g->leaf_fraction) ? g->leaf_fraction : kind_grouping(g->model_kind) ? 0.02 : 0.001;
  });
}
int kel_init_default_lift_depth(KelContext *ctx, double *out) {
  return default_of(ctx, out, [](const KelTgen *g) { return set_and_above(g->lift_depth, 0) ? g->lift_depth : 0.25; });
}
int kel_init_default_lineariter(KelContext *ctx, int32_t *out) {
  return default_of(ctx, out, [](const KelTgen *g) {
    return g->linear_iteration_limit >= 1 ? g->linear_iteration_limit : 5;
  });
}
int kel_init_default_maxbranches(KelContext *ctx, int32_t *out) {
  return default_of(ctx, out, [](const KelTgen *g) { return maxbranch_rule(g); });
}
// The model kind is looked at first, so for boost, grouping and forest kinds a stored depth is not
// consulted. kel_parm_get does it the other way round and prefers the stored depth.
int kel_init_default_maxdepth(KelContext *ctx, int32_t *out) {
  return default_of(ctx, out, [](const KelTgen *g) -> int32_t {
    if (g->model_kind == KEL_KIND_BOOST) return 2;
    if (kind_grouping(g->model_kind)) return 1;
    if (g->model_kind == KEL_KIND_FOREST) return 100;
    return g->maximum_depth >= 0 ? g->maximum_depth : 6;
  });
}
int kel_init_default_mincatsize(KelContext *ctx, int32_t *out) {
  return default_of(ctx, out, [](const KelTgen *g) {
    return g->minimum_category_size >= 1 ? g->minimum_category_size : 5;
  });
}
int kel_init_default_minworth(KelContext *ctx, double *out) {
  return default_of(ctx, out, [](const KelTgen *g) {
    return set_and_at_least(g->minimum_worth, 0) ? g->minimum_worth : 0.0;
  });
}
// A stored 0 is a valid choice of no surrogates, so only negative values lead to the default.
int kel_init_default_nsurrs(KelContext *ctx, int32_t *out) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  int32_t v = g->surrogate_count >= 0               ? g->surrogate_count
              : g->model_kind == KEL_KIND_PLR      ? 0
              : ctx->front_end_mode == 6           ? 10
                                                   : 0;
  if (out != nullptr) *out = v;
  return 0;
}
int kel_init_default_nway(KelContext *ctx, int32_t *out) {
  return default_of(ctx, out, [](const KelTgen *g) {
    return g->interaction_order >= 0 ? g->interaction_order : 2;
  });
}
int kel_init_default_plants_at_once(KelContext *ctx, int32_t *out) {
  return default_of(ctx, out, [](const KelTgen *g) {
    return g->plants_at_once >= 1 ? g->plants_at_once : kind_bagging(g->model_kind) ? 50
                                                      : kind_grouping(g->model_kind) ? 200 : 1;
  });
}
// An unset value and a stored -3 both give -3, so the caller cannot tell them apart here;
// kel_parm_get does so by its return code.
int kel_init_default_splitprecision(KelContext *ctx, int32_t *out) {
  return default_of(ctx, out, [](const KelTgen *g) { return g->split_precision >= 0 ? g->split_precision : -3; });
}
// For a boost kind a stored 0 gives 0.6 here, whereas kel_parm_get replaces negative values only.
int kel_init_default_stochastic(KelContext *ctx, double *out) {
  return default_of(ctx, out, [](const KelTgen *g) {
    return g->stochastic_fraction > 0 ? g->stochastic_fraction : g->model_kind == KEL_KIND_BOOST ? 0.6 : 0.0;
  });
}
int kel_init_default_woe_adj_if_0(KelContext *ctx, double *out) {
  return default_of(ctx, out, [](const KelTgen *g) { return !wzmis(g->woe_adjustment) ? g->woe_adjustment : 0.0; });
}

int kel_init_default_criterion(KelContext *ctx, int32_t *out) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (g->criterion != KEL_CRITERION_UNSET) {
    if (out != nullptr) *out = g->criterion;
    return 0;
  }
  KelVariableSet *set = ctx->variable_set;
  // Success does not imply an answer: without a variable set, or when neither lookup below finds a
  // variable, *out is left as the caller had it. A caller should give it a value beforehand.
  if (set == nullptr) return 0;
  int32_t v = -1;
  rc = kel653(set, 9, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0) {
    if (out != nullptr) *out = 10;
    return 0;
  }
  rc = kel653(set, 2, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return 0;
  // Level 3 has no branch in kel_init_criterion_for_level, so if kel668 writes no level, *out
  // stays untouched.
  int32_t level = 3;
  rc = kel668(set, v, &level);
  if (rc < 0) return DSUP_TRACE(rc);
  // The return code is dropped on purpose of the result: an unknown level leaves *out alone and
  // the routine still returns 0.
  kel_init_criterion_for_level(g, level, out);
  return 0;
}

// Levels 0, 1 and 2 are covered: level 2 splits by bagging kinds, level 0 by the model kind and
// level 1 by the wide search flag. Any other level returns 1 before *out is written.
int kel_init_criterion_for_level(const KelTgen *g, int32_t level, int32_t *out) {
  const int32_t k = g->model_kind;
  int32_t c;
  if (level == 2) c = kind_bagging(k) ? 7 : 9;
  else if (level == 0) c = k == 0 || k == 5 || k == 8 ? 4 : k == 7 || k == 10 ? 1 : 8;
  else if (level == 1) c = (g->flag_word2 & KEL_F2_SEARCH_WIDE) ? 14 : 1;
  else return 1;
  if (out != nullptr) *out = c;
  return 0;
}
