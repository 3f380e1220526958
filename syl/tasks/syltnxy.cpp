// The plot data task: bins of an input, their accumulators per bin, publication into the input's
// category-to-bin table and the plot data set.
//
// A requested bin count of 1 would leave an interval input no bin for its values (the width
// divides by bins - 1): such a request gets 2 bins, the missing values' and one for all values.
#define DSUP_MODULE "syltnxy"
#include "syl/tasks/syltnxy.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "kel/assess/kelevalo.h"
#include "kel/data/kelsort.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvplt.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltq.h"

namespace {

constexpr int32_t kIntervalLevel = 2;
constexpr int32_t kTargetRole = 2;
// Per bin these are the weight, the sum of the shifted target and its sum of squares, which syl724
// turns into weight, mean and squared deviations.
constexpr int32_t kIntervalAccumulators = 3;
// Makes the bins slightly wider than the range divided evenly, so that the maximum falls inside
// the last bin and not on its upper edge.
constexpr double kWidthFactor = 1.0001;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// The codes and the table sit behind the record in the same block, found by offset. Both accessors
// need the offsets that syl_tnxy_init_struct stores.
int32_t *codes(SylPlotTask *t) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(t) + t->codes_offset);
}
double *table(SylPlotTask *t) { return reinterpret_cast<double *>(reinterpret_cast<char *>(t) + t->table_offset); }

// The target's class count; 0 for an interval target.
int class_count(KelContext *ctx, int32_t *count) {
  *count = 0;
  int32_t target = 0, level = kIntervalLevel;
  int rc = kel653(ctx->variable_set, kTargetRole, &target);
  // Code 1 means that no variable has the target role, which gets its own error.
  if (rc != 0) return rc == 1 ? DSUP_RAISE(168) : traced(rc);
  if ((rc = kel668(ctx->variable_set, target, &level)) < 0) return traced(rc);
  if (level == kIntervalLevel) return 0;
  if ((rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, count, nullptr, nullptr)) < 0)
    return traced(rc);
  return 0;
}

// The bin count for the requested count and the input's levels.
int32_t bin_count(int32_t requested, int32_t levels) {
  // A request of 0, a negative one or one above the limit becomes the limit. The raising to 2
  // comes before the cap by levels, so a categorical input never has more bins than levels: 3
  // levels and a request of 4 give 3 bins.
  int32_t bins = requested >= 1 && requested <= SYL_PLOT_MAX_BINS ? requested : SYL_PLOT_MAX_BINS;
  if (bins < 2) bins = 2;
  if (levels > 0 && levels < bins) bins = levels;
  return bins;
}

// A failed lookup falls back to the largest bin count instead of stopping the task.
int32_t requested_bins(KelContext *ctx) {
  KelTgen *g = nullptr;
  if (kel550(ctx->tgen, &g) != 0) return SYL_PLOT_MAX_BINS;
  return g->plot_word;
}

// Rounded sizes are used for each section of the block, so the offsets and the total come from the
// same arithmetic.
int64_t round8(int64_t n) { return static_cast<int64_t>(kel731(static_cast<uint64_t>(n))); }

// The bin of an input value.
int32_t bin_of(SylPlotTask *t, double x) {
  // Zero levels mark an interval input. Bin 0 is kept for missing values, and the others share
  // bins 1 to bins - 1.
  if (t->input_levels == 0) {
    if (wzmis(x)) return 0;
    // For a range of 0 to 10 and 6 bins the width is 2.0002: 0 falls in bin 1, 4 in bin 2 and 10
    // in bin 5.
    const double b = std::floor((x - t->minimum) / t->width) + 1;
    // Written as a negation so that a NaN lands here too, before the cast. Values below the
    // minimum join the first value bin, and the next line puts those above the maximum in the
    // last.
    if (!(b >= 1)) return 1;
    return b >= t->bins - 1 ? t->bins - 1 : static_cast<int32_t>(b);
  }
  const int32_t level = wzmis(x) ? 0 : static_cast<int32_t>(x);
  // With one bin per level the level is the bin, and no search is needed. A level outside the
  // table counts as bin 0.
  if (t->input_levels == t->bins) return level >= 0 && level < t->bins ? level : 0;
  if (level == 0) return 0;
  const int32_t *c = codes(t);
  // Searches only the chosen levels between the two reserved bins. A level not found there,
  // including one unknown to the table, goes to the last bin.
  for (int32_t b = 1; b < t->bins - 1; ++b)
    if (c[b] == level) return b;
  return t->bins - 1;
}

// The bin map of a categorical input with more levels than bins: the bins - 2 most frequent levels
// (ties in level order), in ascending level order, between level 0 and the bin of all others.
int choose_levels(KelContext *ctx, SylPlotTask *t) {
  int32_t capacity = 0, count = 0;
  int64_t *frequencies = nullptr;
  double *weights = nullptr;
  int rc = kel607(t->levels, &capacity, &count, &frequencies, &weights, nullptr);
  if (rc < 0 || frequencies == nullptr) return DSUP_RAISE(388);
  // Level 0 has its own bin and does not compete, so frequencies are read from index 1 on.
  const int32_t n = t->input_levels - 1;  // levels 1 .. L - 1
  auto *keys = static_cast<double *>(syl_rday_take(ctx, 8 * static_cast<int64_t>(n)));
  auto *order = static_cast<int32_t *>(syl_rday_take(ctx, 4 * static_cast<int64_t>(n)));
  // Either block may have failed alone, so the one that was obtained is returned before the error.
  if (keys == nullptr || order == nullptr) {
    if (keys != nullptr) syl_rday_give(ctx, keys);
    if (order != nullptr) syl_rday_give(ctx, order);
    return DSUP_NOMEM(12 * static_cast<int64_t>(n));
  }
  // Counts 7, 9, 7, 2 for levels 1 to 4 give keys -7, -8.9375, -6.875 and -1.8125, hence the order
  // 2, 1, 3, 4. The tie term stays below 0.25 and so cannot swap levels whose counts differ by 1
  // or more.
  for (int32_t i = 0; i < n; ++i) {
    // The count negated for a descending order; the level breaks ties so that the order is fixed.
    keys[i] = -static_cast<double>(frequencies[i + 1]) + static_cast<double>(i) / (4.0 * n);
    order[i] = i + 1;
  }
  int32_t exchange = 0;
  rc = kel80a(n, keys, sizeof(int32_t), order, &exchange);
  const int32_t chosen = t->bins - 2;
  // Sorting again by level after the cut changes only the order of the chosen levels, not which
  // ones were chosen. With 2 bins nothing is chosen, and just the reserved bins remain.
  if (rc == 0) rc = kel803(chosen, order, nullptr);
  if (rc == 0) {
    int32_t *c = codes(t);
    c[0] = 0;
    for (int32_t b = 1; b <= chosen; ++b) c[b] = order[b - 1];
    // The -1 marks the bin of all other levels. syl732 looks for it to tell this map from one with
    // a bin per level.
    c[t->bins - 1] = -1;
  }
  syl_rday_give(ctx, keys);
  syl_rday_give(ctx, order);
  return rc != 0 ? traced(rc) : 0;
}

// Runs the sizing function twice: first with no record to learn the bytes needed, then to fill in
// the fields. The clearing lies between the two, since it would wipe what the second call stores.
int init_record(void *record, int32_t input, KelContext *ctx, int64_t bytes, int32_t freq_variable,
                int32_t target_variable, int32_t direct) {
  int64_t needed = 0;
  int rc = syl_tnxy_init_struct(ctx, nullptr, input, &needed);
  if (rc != 0) return rc;
  if (bytes < needed) return DSUP_RAISE(387);
  std::memset(record, 0, static_cast<size_t>(bytes));
  if ((rc = kel901(record, SYL_PLOT_TASK_TAG)) != 0) return DSUP_TRACE(rc);
  auto *t = static_cast<SylPlotTask *>(record);
  t->header.byte_length = static_cast<uint64_t>(bytes);
  if ((rc = syl_tnxy_init_struct(ctx, t, input, &needed)) != 0) return rc;
  if (direct != 0) t->flags |= SYL_PLOT_DIRECT;
  t->freq_variable = freq_variable > 0 ? freq_variable : 0;
  t->target_variable = target_variable;
  // With direct rows, variable 5 is read from position 4. Otherwise the positions are placeholders
  // until syl731 maps them, and no row may be added before that.
  const auto position = [&](int32_t v) { return direct != 0 && v > 0 ? v - 1 : INT32_MIN; };
  t->freq_position = position(t->freq_variable);
  t->target_position = position(t->target_variable);
  t->input_position = position(t->input_variable);
  std::memset(table(t), 0, sizeof(double) * static_cast<size_t>(t->table_size));
  if (t->input_levels == 0) {
    if ((rc = kel658(ctx->variable_set, input, &t->minimum, &t->maximum)) < 0) return traced(rc);
    // A range of zero length would make the width 0, and bin_of divides by it.
    if (wzmis(t->minimum) || wzmis(t->maximum) || t->maximum <= t->minimum) return DSUP_RAISE(387);
    // Divides by bins - 1 because bin 0 takes no values of the range.
    t->width = (t->maximum - t->minimum) * kWidthFactor / (t->bins - 1);
    return 0;
  }
  if (t->input_levels == t->bins) {
    // The identity map makes the codes usable as category numbers when the bins are published.
    for (int32_t i = 0; i < t->bins; ++i) codes(t)[i] = i;
    return 0;
  }
  return choose_levels(ctx, t);
}

}  // namespace

SylPlotTask *syl_tnxy_get_struct_ptr(void *record) {
  return static_cast<SylPlotTask *>(kel_capsule_get_ptr(record, SYL_PLOT_TASK_TAG, DSUP_MODULE, __LINE__));
}

// Returns 0 levels for an interval input, which the rest of the task uses as its test for that
// kind. The table pointer belongs to the variable set and is only borrowed.
int syl_tnxy_get_x_n(KelContext *ctx, int32_t input, int32_t *levels, KelLevelTable **out) {
  *levels = 0;
  if (out != nullptr) *out = nullptr;
  int32_t level = kIntervalLevel;
  int rc = kel668(ctx->variable_set, input, &level);
  if (rc < 0) return traced(rc);
  if (level == kIntervalLevel) return 0;
  void *t = nullptr;
  if ((rc = kel647(ctx->variable_set, input, &t)) != 0 || t == nullptr) return DSUP_RAISE(388);
  double weight = 0;
  int32_t a = 0, b = 0;
  if ((rc = kel619(static_cast<KelLevelTable *>(t), levels, &weight, &a, &b)) < 0) return DSUP_RAISE(388);
  if (out != nullptr) *out = static_cast<KelLevelTable *>(t);
  return 0;
}

// With a null record it only computes the size, which keeps the sizing and the layout in step. The
// block holds the record, one code per bin, then the table. An interval target with 5 bins needs 5
// * 3 = 15 table values, or 120 bytes.
int syl_tnxy_init_struct(KelContext *ctx, SylPlotTask *t, int32_t input, int64_t *bytes) {
  int32_t classes = 0, levels = 0;
  KelLevelTable *level_table = nullptr;
  int rc = class_count(ctx, &classes);
  if (rc != 0) return rc;
  if ((rc = syl_tnxy_get_x_n(ctx, input, &levels, &level_table)) != 0) return rc;
  const int32_t accumulators = classes > 0 ? classes : kIntervalAccumulators;
  const int32_t requested = requested_bins(ctx);
  const int32_t bins = bin_count(requested, levels);
  const int64_t header = round8(sizeof(SylPlotTask));
  const int64_t code_bytes = round8(4 * static_cast<int64_t>(bins));
  const int64_t table_bytes = round8(8 * static_cast<int64_t>(bins) * accumulators);
  *bytes = header + code_bytes + table_bytes;
  if (t == nullptr) return 0;
  t->input_variable = input;
  t->class_count = classes;
  t->accumulators = accumulators;
  t->input_levels = levels;
  t->levels = level_table;
  t->bins = bins;
  t->requested_bins = requested;
  t->code_count = bins;
  // The table is stored accumulator by accumulator: accumulator k of bin b is at b + k * bins.
  t->table_size = bins * accumulators;
  t->codes_offset = header;
  t->table_offset = header + code_bytes;
  return 0;
}

// The temporary bytes cover the keys and the order array of choose_levels. They are counted on all
// levels, one more than it sorts, and reported even when every level gets its own bin.
int syl722(KelContext *ctx, int32_t input, int64_t *bytes, int64_t *temporary_bytes) {
  int rc = syl_tnxy_init_struct(ctx, nullptr, input, bytes);
  if (rc != 0) return rc;
  int32_t levels = 0;
  if ((rc = syl_tnxy_get_x_n(ctx, input, &levels, nullptr)) != 0) return rc;
  if (temporary_bytes != nullptr)
    *temporary_bytes = levels > 0 ? round8(4 * static_cast<int64_t>(levels)) + round8(8 * static_cast<int64_t>(levels)) : 0;
  return 0;
}

int syl721(KelContext *ctx, int64_t *bytes) {
  *bytes = round8(sizeof(SylPlotTask)) + round8(4 * SYL_PLOT_MAX_BINS) + round8(8 * SYL_PLOT_MAX_BINS);
  (void)ctx;
  return 0;
}

int syl723(KelContext *ctx, void *request, int64_t *bytes, int64_t *temporary_bytes) {
  const auto *r = static_cast<const SylPlotRequest *>(request);
  // The request arrives untyped, so its tag is checked before the input is read from it.
  if (r == nullptr || r->header.type_tag != SYL_PLOT_REQUEST_TAG) return DSUP_RAISE(390);
  return syl722(ctx, r->input, bytes, temporary_bytes);
}

// Differs from syl726 only in taking the input from a queued request; both build the record in
// init_record.
int syl727(void *record, void *request, KelContext *ctx, int64_t bytes, int32_t freq_variable, int32_t target_variable,
           int32_t direct) {
  const auto *r = static_cast<const SylPlotRequest *>(request);
  if (r == nullptr || r->header.type_tag != SYL_PLOT_REQUEST_TAG) return DSUP_RAISE(390);
  return init_record(record, r->input, ctx, bytes, freq_variable, target_variable, direct);
}

int syl726(void *record, int32_t input, KelContext *ctx, int64_t bytes, int32_t freq_variable,
           int32_t target_variable, int32_t direct) {
  return init_record(record, input, ctx, bytes, freq_variable, target_variable, direct);
}

// With wanted at 0 or a null list it only counts, so a caller can size its list first; three
// entries are enough. Variables that are not set are skipped and leave no gap.
int syl725(void *record, int32_t wanted, int32_t *list, int32_t *count) {
  SylPlotTask *t = syl_tnxy_get_struct_ptr(record);
  if (t == nullptr) return DSUP_RAISE(390);
  int32_t n = 0;
  for (int32_t v : {t->freq_variable, t->target_variable, t->input_variable}) {
    if (v <= 0) continue;
    if (wanted > 0 && list != nullptr) list[n] = v;
    ++n;
  }
  *count = n;
  return 0;
}

// Replaces row positions with those of the actual row, looked up by variable number. The frequency
// and target entries are read only when those variables exist, but the input's entry always is.
int syl731(void *record, int32_t, const int32_t *slot_map) {
  SylPlotTask *t = syl_tnxy_get_struct_ptr(record);
  if (t == nullptr) return DSUP_RAISE(390);
  if (t->freq_variable > 0) t->freq_position = slot_map[t->freq_variable];
  if (t->target_variable > 0) t->target_position = slot_map[t->target_variable];
  t->input_position = slot_map[t->input_variable];
  return 0;
}

// Adds one row to its bin, with weight 1 when there is no frequency variable. Positions must be
// valid by now, from direct rows or from syl731.
int syl720(void *record, int32_t, const double *row) {
  SylPlotTask *t = syl_tnxy_get_struct_ptr(record);
  if (t == nullptr) return DSUP_RAISE(390);
  const int32_t b = bin_of(t, row[t->input_position]);
  const double w = t->freq_variable > 0 ? row[t->freq_position] : 1.0;
  const double y = row[t->target_position];
  double *a = table(t);
  if (t->class_count > 0) {
    // A missing class becomes -1 and fails the range test, so it adds to no bin. The row still
    // counts in observations and total_weight below.
    const int32_t k = wzmis(y) ? -1 : static_cast<int32_t>(y);
    if (k >= 0 && k < t->class_count) a[b + k * t->bins] += w;
  } else if (!wzmis(y)) {
    // The first target value that is not missing becomes the origin for the rest of the pass.
    // Summing differences keeps precision when values are large but close: 1000001 and 1000003
    // enter as 0 and 2.
    if (!(t->flags & SYL_PLOT_SHIFTED)) {
      t->shift = y;
      t->flags |= SYL_PLOT_SHIFTED;
    }
    const double d = y - t->shift;
    a[b] += w;
    a[b + t->bins] += w * d;
    a[b + 2 * t->bins] += w * d * d;
  }
  ++t->observations;
  t->total_weight += w;
  return 0;
}

// Must run once, after the last row, because it overwrites the sums with results. Class tables
// already hold final weights and get only the flag.
int syl724(void *record) {
  SylPlotTask *t = syl_tnxy_get_struct_ptr(record);
  if (t == nullptr) return DSUP_RAISE(390);
  if (t->class_count == 0) {
    double *a = table(t);
    for (int32_t b = 0; b < t->bins; ++b) {
      const double w = a[b];
      // An empty bin keeps its zeros, which avoids dividing by 0 and leaves the shift out of it.
      if (!(w > 0)) continue;
      const double mean = a[b + t->bins] / w;
      // Uses the mean of the shifted values, so it has to come before the shift is added back.
      // Targets 10 and 12 of weight 1 give sums 2 and 4 around 10: the shifted mean is 1, the
      // squared deviations 4 - 2 = 2, and the stored mean 11.
      a[b + 2 * t->bins] -= w * mean * mean;
      a[b + t->bins] = mean + t->shift;
    }
  }
  t->flags |= SYL_PLOT_ENDED;
  return 0;
}

// Publishes the table under the input. Run it after syl724, since the table is passed on as it
// stands. An interval input needs only its limits with it, a categorical one the level of each
// bin.
int syl732(void *record, KelContext *ctx) {
  SylPlotTask *t = syl_tnxy_get_struct_ptr(record);
  if (t == nullptr) return DSUP_RAISE(390);
  KelCategoryBinTable *bins = nullptr;
  // One value per accumulator and bin: the table holds every accumulator of every bin.
  int rc = kelv89(ctx, t->input_variable, t->accumulators, t->bins, t->table_size, table(t), &bins);
  // A positive code also counts as a failure here and is turned into an error code.
  if (rc != 0) return traced(rc < 0 ? rc : -387);
  if ((rc = kelv94(bins, t->requested_bins)) != 0) return traced(rc);
  if (t->input_levels == 0) return traced(kelv92(bins, t->minimum, t->maximum));
  int32_t *categories = nullptr;
  rc = kelv84(bins, nullptr, nullptr, &categories);
  if (rc < 0) return traced(rc);
  // The bin of all others stands for no single category, so its -1 is not copied. Codes 0, 2, 5,
  // -1 give 3 categories for 4 bins.
  const int32_t n = codes(t)[t->bins - 1] == -1 ? t->bins - 1 : t->bins;
  std::memcpy(categories, codes(t), sizeof(int32_t) * static_cast<size_t>(n));
  return traced(kelv91(bins, n));
}

// Answers whether the input already has a published table: 1 if one with entries exists, 0 if not,
// another code on failure.
int syl728(void *request, KelContext *ctx) {
  const auto *r = static_cast<const SylPlotRequest *>(request);
  if (r == nullptr || r->header.type_tag != SYL_PLOT_REQUEST_TAG) return DSUP_RAISE(390);
  int32_t pseudo = 0;
  int rc = kel65a(ctx->variable_set, r->input, &pseudo);
  if (rc < 0) return traced(rc);
  // Code 1 means that no table variable belongs to the input yet, which is an ordinary answer
  // here, while syl729 treats it as an error.
  if (rc == 1) return 0;
  void *block = nullptr;
  rc = kel647(ctx->variable_set, pseudo, &block);
  if (rc < 0) return traced(rc);
  if (rc != 0 || block == nullptr) return 0;
  int32_t entries = 0;
  if ((rc = kelv85(static_cast<KelCategoryBinTable *>(block), nullptr, nullptr, nullptr, &entries, nullptr, nullptr)) != 0)
    return traced(rc);
  return entries > 0 ? 1 : 0;
}

int syl730(int32_t input, void *queue) {
  auto *r = static_cast<SylPlotRequest *>(dsup_alloc(sizeof(SylPlotRequest)));
  if (r == nullptr) return DSUP_NOMEM(sizeof(SylPlotRequest));
  std::memset(r, 0, sizeof *r);
  int rc = kel901(r, SYL_PLOT_REQUEST_TAG);
  r->header.byte_length = sizeof *r;
  r->input = input;
  // Once the queue accepts the request, this function no longer frees it. On a failure of either
  // step the request is released here.
  if (rc == 0) rc = syl749(queue, r);
  if (rc != 0) {
    dsup_free(r);
    return traced(rc);
  }
  return 0;
}

// Writes one row per bin with columns V1 to Vn, n being the class count or 3 for an interval
// target. The table must have been published first.
int syl729(KelContext *ctx, VekDataSet *out, int32_t input) {
  int32_t classes = 0;
  int rc = class_count(ctx, &classes);
  if (rc != 0) return rc;
  const int32_t n = classes > 0 ? classes : kIntervalAccumulators;
  int32_t pseudo = 0;
  if ((rc = kel65a(ctx->variable_set, input, &pseudo)) != 0) return rc < 0 ? traced(rc) : DSUP_RAISE(388);
  void *block = nullptr;
  if ((rc = kel647(ctx->variable_set, pseudo, &block)) != 0 || block == nullptr) return DSUP_RAISE(388);
  auto *bins_table = static_cast<KelCategoryBinTable *>(block);
  double *values = nullptr;
  int32_t bins = 0;
  if ((rc = kelv87(bins_table, nullptr, nullptr, &values)) != 0) return traced(rc < 0 ? rc : -388);
  if ((rc = kelv85(bins_table, nullptr, nullptr, nullptr, &bins, nullptr, nullptr)) != 0) return traced(rc);
  const int64_t row_bytes = 8 * static_cast<int64_t>(n);
  auto *row = static_cast<double *>(dsup_alloc(row_bytes));
  if (row == nullptr) return DSUP_NOMEM(row_bytes);
  VekPutList *list = nullptr;
  int status = xvputi(out, n, 0, &list);
  // Negative statuses stop the output, while positive ones are logged and the work goes on.
  if (status < 0) rc = DSUP_HOSTFAIL(status);
  else if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  for (int32_t k = 0; rc == 0 && k < n; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "V%d", k + 1);
    // The column is bound to the address of row[k], so the buffer has to stay in place until the
    // last row is out.
    rc = kel_eval_put_column(list, name, VEK_TYPE_NUMERIC, 8, nullptr, &row[k]);
  }
  if (rc == 0) {
    // The list is completed after its last column and before the first row is written.
    status = xvpute(list);
    if (status < 0) rc = DSUP_HOSTFAIL(status);
    else if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  }
  for (int32_t b = 0; rc == 0 && b < bins; ++b) {
    // Gathers a bin's values from the accumulator-by-accumulator layout: with 5 bins, V2 of bin 1
    // is values[6]. Refilling the same buffer is enough, because the columns point into it.
    for (int32_t k = 0; k < n; ++k) row[k] = values[b + k * bins];
    rc = kel_eval_put_row(out, list);
  }
  // Errors after the allocation are carried in rc, not returned at once, so the buffer is freed on
  // each of those paths.
  dsup_free(row);
  return rc;
}
