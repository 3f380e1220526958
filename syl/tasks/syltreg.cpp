// The regression task (kind 10): sizing, init, the variables it reads, accumulation of a row or of
// values given directly, the fit at the end of the pass and its offer to the node.
#define DSUP_MODULE "syltreg"
#include "syl/tasks/syltreg.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelwreg.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"

namespace {

constexpr uint64_t kIntervalTarget = 0x1000;  // the context's model flags
constexpr int32_t kUnset = INT32_MIN;

// Traces negative codes and 1 to 3; zero and anything above 3 pass through untouched. A status of
// 1 would therefore be traced too, so callers for whom 1 is an ordinary answer, such as offer,
// must test for it first.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// NaN and the library's own missing bit patterns both count as missing; the second test looks at
// the representation because a comparison of values can't tell such patterns apart.
bool missing(double x) { return std::isnan(x) || vek_is_missing_bits(std::bit_cast<uint64_t>(x)); }

// With the row layout position 3 is column 2. Without it, or for a position below 1, the column
// stays -1 until syl638 maps it.
int32_t column_of(int32_t position, bool row_layout) { return row_layout && position >= 1 ? position - 1 : -1; }

// The model's training capacity: the observation limit within a 32-bit count.
int32_t capacity_of(int64_t limit) {
  // Clamps because a bare cast would wrap: a limit of 3000000000 becomes 2147483647 here, not
  // -1294967296.
  if (limit > INT32_MAX) return INT32_MAX;
  if (limit < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(limit);
}

// Type 6 becomes least squares for an interval target, else logistic over the target's classes
// (counted by the variable set for sizing, read from the class descriptor at init).
int resolve_type(KelContext *ctx, int32_t type, int32_t *resolved) {
  if (type == SYL_TREG_BY_TARGET) type = (ctx->model_flags & kIntervalTarget) ? SYL_TREG_LEAST_SQUARES : SYL_TREG_LOGISTIC;
  // Any other type is refused before the output is written, so the caller's value survives a
  // failure.
  if (type != SYL_TREG_LEAST_SQUARES && type != SYL_TREG_LOGISTIC) return DSUP_RAISE(388);
  *resolved = type;
  return 0;
}

// Sizes the model and its training area for one regressor. Sizing (syl633) and allocation
// (syl_treg_init_wreg) both come through here, so equal type, class count and limit give equal
// sizes.
int model_bytes(int32_t type, int32_t classes, int64_t limit, int64_t *model, int64_t *area) {
  int rc = kel131(1, classes, type, model);
  if (rc != 0) return traced(rc);
  if ((rc = kel143(1, classes, type, capacity_of(limit), area)) != 0) return traced(rc);
  return 0;
}

// Gives the model and the training area back to the pool.
void release(SylRegressionTask *t) {
  // The flag stands for both blocks together. Clearing it with the pointers makes a second call
  // harmless, so syl634 may follow syl639. The area goes back before the model, the reverse of the
  // order they were taken in.
  if (t->flags & SYL_TREG_MODEL_HELD) {
    syl_rday_give(t->pool, t->training_area);
    syl_rday_give(t->pool, t->model);
  }
  t->training_area = nullptr;
  t->model = nullptr;
  t->flags &= ~SYL_TREG_MODEL_HELD;
}

// Offers one observation to the model: 1 when the model skips it.
int offer(SylRegressionTask *t, KelNode *node, double x, double y, double weight) {
  if (!(t->flags & SYL_TREG_MODEL_HELD)) return DSUP_RAISE(318);
  const int rc = kel141(t->model, node, 1, &x, y, weight, t->training_area);
  // A skipped observation returns before the sum, so weight_sum holds accepted weight only; syl639
  // relies on that to tell whether there is a fit to offer.
  if (rc == 1) return 1;
  if (rc != 0) return traced(rc);
  t->weight_sum += weight;
  return 0;
}

}  // namespace

SylRegressionTask *syl_treg_get_ptr(void *record) {
  return static_cast<SylRegressionTask *>(kel_capsule_get_ptr(record, SYL_TREG_TAG, DSUP_MODULE, __LINE__));
}

// Declares t and returns from the enclosing function on a failed check, so it fits only functions
// that return an int status, ahead of any use of t.
#define TREG_GET(t, record)                           \
  SylRegressionTask *t = syl_treg_get_ptr(record);    \
  if (t == nullptr) return DSUP_TRACE(-390)

int syl633(KelContext *ctx, int32_t type, int64_t limit, int64_t *record_bytes, int64_t *extra_bytes) {
  int32_t resolved = 0, classes = kUnset;
  int rc = resolve_type(ctx, type, &resolved);
  if (rc != 0) return rc;
  // Only the logistic fit needs a class count; for least squares it stays INT32_MIN, the same
  // value init passes on.
  if (resolved == SYL_TREG_LOGISTIC &&
      (rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &classes, nullptr, nullptr)) != 0)
    return traced(rc);
  int64_t model = 0, area = 0;
  if ((rc = model_bytes(resolved, classes, limit, &model, &area)) != 0) return rc;
  if (record_bytes != nullptr) *record_bytes = static_cast<int64_t>(kel731(sizeof(SylRegressionTask)));
  if (extra_bytes != nullptr) *extra_bytes = static_cast<int64_t>(kel731(model) + kel731(area));
  return 0;
}

int syl632(KelContext *ctx, int32_t type, int64_t *bytes) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return traced(rc);
  int64_t limit = g->node_sample_size;
  if (ctx->observation_count < limit) limit = ctx->observation_count;
  int64_t record = 0, extra = 0;
  if ((rc = syl633(ctx, type, limit, &record, &extra)) != 0) return rc;
  if (bytes != nullptr) *bytes = record + extra;
  return 0;
}

int syl637(SylRegressionTask *t, int64_t bytes, KelContext *ctx, int32_t type, int32_t freq_position,
           int32_t target_position, int64_t limit, int32_t row_layout, int32_t input_position) {
  if (t == nullptr || bytes < static_cast<int64_t>(sizeof(SylRegressionTask))) return DSUP_RAISE(388);
  // Clearing leaves the flags without MODEL_HELD and the sums at zero, so releasing a record whose
  // model was never built does nothing. The tag has to be written after this, or it would be
  // wiped.
  std::memset(t, 0, static_cast<size_t>(bytes));
  int rc = kel901(t, SYL_TREG_TAG);
  if (rc != 0) return traced(rc);
  t->header.byte_length = static_cast<uint64_t>(bytes);
  const bool layout = row_layout != 0;
  t->flags = SYL_TREG_STARTED | (layout ? SYL_TREG_ROW_LAYOUT : 0u);
  t->freq_position = freq_position;
  t->target_position = target_position;
  t->input_position = input_position;
  t->freq_column = column_of(freq_position, layout);
  t->target_column = column_of(target_position, layout);
  t->input_column = column_of(input_position, layout);
  t->observation_limit = limit;
  // The blocks are taken from and given back through this context, so it must outlive them.
  t->pool = ctx;
  t->variable_set = ctx->variable_set;
  if ((rc = resolve_type(ctx, type, &t->type)) != 0) return rc;
  t->class_count = kUnset;
  if (t->type == SYL_TREG_LOGISTIC) {
    void *descriptor = nullptr;
    rc = kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor);
    // A tree without a target descriptor ends in the same 387 condition as a descriptor for which
    // kel506 answers 1.
    if (rc == 1 || (rc == 0 && descriptor == nullptr)) return DSUP_RAISE(387);
    if (rc != 0) return traced(rc);
    double *adjusted = nullptr;
    rc = kel506(static_cast<KelClassTarget *>(descriptor), &t->class_count, nullptr, &adjusted, nullptr, nullptr,
                nullptr);
    if (rc != 0) return traced(rc == 1 ? -387 : rc);
    // Points into the class target's own array, which the task neither copies nor frees; the
    // descriptor must stay in place while rows are accumulated.
    t->class_factors = adjusted;
  }
  return 0;
}

int syl_treg_init_wreg(SylRegressionTask *record) {
  TREG_GET(t, record);
  // A repeated call keeps the model already held, along with what it has accumulated.
  if (t->flags & SYL_TREG_MODEL_HELD) return 0;
  const int32_t classes = t->type == SYL_TREG_LOGISTIC ? t->class_count : kUnset;
  int64_t model = 0, area = 0;
  int rc = model_bytes(t->type, classes, t->observation_limit, &model, &area);
  if (rc != 0) return rc;
  if (area < 1) return DSUP_RAISE(388);
  void *block = syl_rday_take(t->pool, model);
  if (block == nullptr) return -374;
  // The model is given the variable's position, not its row column, so the fit kept by the node
  // names its input independently of the row layout.
  const int32_t variable = t->input_position;
  // Until MODEL_HELD is set release() would do nothing, so the failures here and below give the
  // block back by hand.
  if ((rc = kel137(block, t->type, 1, classes, &variable, model)) != 0) {
    syl_rday_give(t->pool, block);
    return traced(rc);
  }
  area = static_cast<int64_t>(kel731(static_cast<uint64_t>(area)));
  auto *work = static_cast<double *>(syl_rday_take(t->pool, area));
  if (work == nullptr) {
    syl_rday_give(t->pool, block);
    return -374;
  }
  t->model = static_cast<KelNodeRegressionModel *>(block);
  t->training_area = work;
  t->training_bytes = area;
  // Set before kel145 so that release() can return both blocks if that call fails.
  t->flags |= SYL_TREG_MODEL_HELD;
  if ((rc = kel145(t->model, area, work)) != 0) {
    release(t);
    return traced(rc);
  }
  return 0;
}

// Returns the full count even when the output is too small: positions {4, 1, 0} with capacity 1
// and listed 0 store 4 and return 2. A nonzero listed continues a list already begun.
int32_t syl_treg_list_positions(int32_t n, const int32_t *positions, int32_t capacity, int32_t *out, int32_t listed) {
  for (int32_t i = 0; i < n; ++i) {
    if (positions[i] < 1) continue;
    if (capacity > 0 && out != nullptr && listed < capacity) out[listed] = positions[i];
    ++listed;
  }
  return listed;
}

// The map is read at the position itself, so it needs an entry up to the highest position used.
void syl_treg_map_columns(int32_t n, const int32_t *positions, int32_t *const *columns, const int32_t *map) {
  for (int32_t i = 0; i < n; ++i)
    if (positions[i] >= 1) *columns[i] = map[positions[i]];
}

int syl636(SylRegressionTask *record, int32_t capacity, int32_t *positions, int32_t *count) {
  TREG_GET(t, record);
  const int32_t read[] = {t->input_position, t->target_position, t->freq_position};
  const int32_t n = syl_treg_list_positions(3, read, capacity, positions, 0);
  if (count != nullptr) *count = n;
  return 0;
}

int syl638(SylRegressionTask *record, int32_t, const int32_t *map) {
  TREG_GET(t, record);
  if (map == nullptr) return DSUP_RAISE(388);
  const int32_t read[] = {t->freq_position, t->target_position, t->input_position};
  int32_t *const columns[] = {&t->freq_column, &t->target_column, &t->input_column};
  syl_treg_map_columns(3, read, columns, map);
  t->flags |= SYL_TREG_COLUMNS_SET;
  return syl_treg_init_wreg(t);
}

int syl630(SylRegressionTask *record, KelNode *node, const double *row, double multiplier) {
  TREG_GET(t, record);
  if (row == nullptr || t->target_column < 0) return DSUP_RAISE(388);
  // Without a regressor column the accumulate would read a column of another variable.
  if (t->input_column < 0) return DSUP_RAISE(388);
  // Counts rows offered, including those later skipped for a missing class or regressor.
  ++t->observations;
  double w = t->freq_position > 0 && t->freq_column >= 0 ? row[t->freq_column] : 1.0;
  const double y = row[t->target_column];
  if (t->class_factors != nullptr) {
    // The class indexes the factors: an observation without a class has nothing to add, and a class
    // outside the target's levels is a broken row.
    if (missing(y)) return 0;
    if (!(y >= 0 && y < static_cast<double>(t->class_count))) return DSUP_RAISE(388);
    // For example, frequency 2, class 1 with factor 1.25 and multiplier 1 give a weight of 2.5.
    w *= t->class_factors[static_cast<int32_t>(y)];
  }
  const int rc = offer(t, node, row[t->input_column], y, w * multiplier);
  return rc == 1 ? 0 : rc;
}

// Needs no columns and applies no class factors itself; the caller passes any adjustment as
// factor.
int syl631(SylRegressionTask *record, double weight, double response, double regressor, double factor) {
  TREG_GET(t, record);
  ++t->observations;
  const int rc = offer(t, nullptr, regressor, response, weight * factor);
  return rc == 1 ? 0 : rc;
}

int syl635(SylRegressionTask *record) {
  TREG_GET(t, record);
  if (!(t->flags & SYL_TREG_MODEL_HELD)) return DSUP_RAISE(318);
  const int rc = kel144(t->model, t->training_area);
  if (rc != 0) return traced(rc);
  t->flags |= SYL_TREG_SOLVED;
  return 0;
}

int syl639(SylRegressionTask *record, KelNode *node) {
  TREG_GET(t, record);
  if (!(t->flags & SYL_TREG_SOLVED) || !(t->flags & SYL_TREG_MODEL_HELD)) return DSUP_RAISE(318);
  int result = 1;
  int rc = 0;
  // A fit that accepted no weight has no error to compare; the node keeps what it has.
  if (t->weight_sum > 0) {
    int32_t models = 0;
    if ((rc = kel154(node, KEL_SUB_MODEL, &models)) != 0) return traced(rc);
    bool replace = true;
    if (models > 0) {
      void *old = nullptr;
      if ((rc = kel155(node, KEL_SUB_MODEL, 0, &old)) != 0) return traced(rc);
      double old_error = 0, new_error = 0;
      rc = kel134(static_cast<KelNodeRegressionModel *>(old), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, &old_error);
      if (rc == 0)
        rc = kel134(t->model, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    &new_error);
      if (rc != 0) return traced(rc);
      // An equal error keeps the node's model. An old error of 2.85 gives way to 0.029, not the
      // reverse.
      replace = !(new_error >= old_error);  // an unordered comparison replaces
      // The old model is removed before the new one is attached, so the node ends with one.
      if (replace && (rc = kel152(node, KEL_SUB_MODEL, 0)) != 0) return traced(rc);
    }
    if (replace) {
      int32_t ordinal = 0;
      if ((rc = kel171(node, KEL_SUB_MODEL, t->model, &ordinal)) != 0) return traced(rc);
      result = 0;
    }
  }
  t->flags |= SYL_TREG_FINISHED;
  // Released whether or not the node took the fit, so a second call stops at the flag check with
  // 318. The error returns above leave the blocks held for syl634.
  release(t);
  return result;
}

int syl634(SylRegressionTask *record) {
  TREG_GET(t, record);
  release(t);
  return 0;
}

// Eight bytes per count, so 1000 gives 8000; the first argument plays no part.
int syl640(int32_t, int64_t count, int64_t *bytes) {
  if (bytes != nullptr) *bytes = 8 * count;
  return 0;
}
