// Plot data of one splitting rule: the distribution of the target in each branch (univariate) or
// the target against the rule's input (bivariate).  The plot block carries the layout and the
// values that the training data's distribution gathering leaves in it; the writers turn them into
// rows in the shape of the plot kind.
#define DSUP_MODULE "kelplot"
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kel/data/keldstat.h"
#include "kel/rules/kelrule.h"
#include "kel/score/kelout.h"
#include "kel/tree/kelctx.h"
#include "kel/vars/kelvars.h"

namespace {

// Bits for the columns of a plot table. define counts the set bits to size the put list, so a new
// bit needs a place in that count and its own kel_out_define call.
enum : uint16_t { V_BRANCH = 0x01, V_XGROUP = 0x02, V_YGROUP = 0x04, V_X = 0x08, V_Y = 0x10, V_N = 0x40, V_ORDER = 0x80 };
enum : int32_t { DENSITY = 0, MEAN = 1, HISTOGRAM = 2, SHARES = 3, INPUT_DENSITY = 4, CROSS = 5 };
constexpr uint64_t INTERVAL_TARGET = 0x1000;
constexpr int32_t GRID = 128, BINS = 15;
// Floors at which a total is too small to divide by: curves and shares then keep their raw values,
// and write_means drops the point.
constexpr double CURVE_FLOOR = 0.0001, WEIGHT_FLOOR = 1.1368683772161608e-13, SHARE_FLOOR = 0.001;
constexpr int32_t NO_RULE_KIND = 3;

}  // namespace

// One block holds this header, the optional input and target text fields and the array of doubles,
// in that order. The put list is given addresses inside it, so the block must stay in place until
// the last row is written.
struct KelPlotData {
  KelCapsuleHeader header;
  uint16_t variables;
  int32_t plot_kind;
  int32_t statistic_kind;
  int32_t input_width;
  int32_t target_width;
  int32_t input_position;
  int32_t input_levels;
  int32_t target_levels;
  int32_t branches;
  int64_t values;
  VekDataSet *table;
  VekPutList *list;
  double branch;
  char *input_text;
  char *target_text;
  double x, y, n, order;
  uint64_t input_offset, target_offset, data_offset;
};

namespace {

KelPlotData *plot_get_ptr(void *block) {
  return static_cast<KelPlotData *>(kel_capsule_get_ptr(block, KEL_PLOT_TAG, DSUP_MODULE, __LINE__));
}

#define PLOT_GET(p, b)                   \
  KelPlotData *p = plot_get_ptr((b));   \
  if (p == nullptr) return DSUP_RAISE(342)

double *data_of(KelPlotData *p) { return reinterpret_cast<double *>(reinterpret_cast<char *>(p) + p->data_offset); }
// Counts back from the end of the data, where the grid's start and step lie whatever the number of
// curves. With 262 values, k = 3 reads index 259 (start) and k = 1 reads index 261 (step).
double tail(KelPlotData *p, int32_t k) { return data_of(p)[p->values - k]; }

struct Layout {
  uint16_t variables = 0;
  int32_t plot_kind = 0, statistic_kind = 0, input_width = 0, target_width = 0, input_position = -1;
  int32_t input_levels = 1, target_levels = 1, branches = -1;
  int64_t values = 0, bytes = 0;
};

int width_of(KelContext *ctx, int32_t v, int32_t *width) {
  int rc = kel655(ctx->variable_set, v, 4, nullptr, width, nullptr);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Works out columns, plot kind and size from mode, target and rule. Mode 0 is the target's
// distribution per branch and also works without a rule; another mode sets the target against the
// rule's input and fails with 316 if there is no rule. kel461 and kel_plot_init both call it, so
// the size asked for and the size used agree.
int compute_layout(KelContext *ctx, const KelRule *rule, int32_t mode, Layout *l) {
  int32_t kind = NO_RULE_KIND;
  int rc = 0;
  if (rule != nullptr) {
    if ((rc = kel103(rule, &kind, nullptr, &l->input_position, &l->branches, nullptr, nullptr)) != 0)
      return DSUP_TRACE(rc);
    if (kind < KEL_RULE_INTERVAL) {
      void *table = nullptr;
      if ((rc = kel647(ctx->variable_set, l->input_position, &table)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(388);
      if ((rc = kel619(static_cast<KelLevelTable *>(table), &l->input_levels, nullptr, nullptr, nullptr)) < 0)
        return DSUP_TRACE(rc);
      if ((rc = width_of(ctx, l->input_position, &l->input_width)) != 0) return rc;
    }
  } else if (mode != 0) {
    return DSUP_RAISE(316);
  }
  const bool interval = (ctx->model_flags & INTERVAL_TARGET) != 0;
  if (!interval) {
    if ((rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &l->target_levels, nullptr, nullptr)) != 0)
      return DSUP_TRACE(rc);
    int32_t target = 0;
    if ((rc = kel653(ctx->variable_set, 2, &target)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(388);
    if ((rc = width_of(ctx, target, &l->target_width)) != 0) return rc;
  }
  const int64_t F = std::max(l->branches, 1), J = l->target_levels, K = l->input_levels;
  const uint16_t B = l->branches > 1 ? V_BRANCH : 0, O = kind == KEL_RULE_ORDINAL ? V_ORDER : 0;
  if (mode == 0) {
    l->plot_kind = interval ? DENSITY : SHARES;
    l->statistic_kind = interval ? KEL_STAT_DENS : KEL_STAT_HIST;
    l->variables = interval ? (B | V_Y | V_N) : (B | V_YGROUP | V_N);
    // The groups come first, then the scalars read through tail. For 2 branches an interval target
    // needs 128 * 2 + 6 = 262 values, and a target of 3 levels needs 3 * 2 + 2 = 8.
    l->values = interval ? GRID * F + 6 : J * F + 2;
  } else if (interval) {
    const bool by_level = kind != KEL_RULE_INTERVAL;
    l->plot_kind = by_level ? HISTOGRAM : MEAN;
    l->statistic_kind = by_level ? KEL_STAT_BOX : KEL_STAT_EY1X;
    l->variables = B | O | V_Y | V_N | (by_level ? V_XGROUP : V_X);
    // 390 is three runs of 128, which write_means reads as sums, weights and the values for a
    // missing X, plus 6 trailing values.
    l->values = by_level ? BINS * K + 5 : 390;
  } else {
    const bool by_level = kind != KEL_RULE_INTERVAL;
    l->plot_kind = by_level ? CROSS : INPUT_DENSITY;
    l->statistic_kind = by_level ? KEL_STAT_HIST : KEL_STAT_DENS;
    l->variables = B | O | V_YGROUP | V_N | (by_level ? V_XGROUP : V_X);
    // Each target level takes a curve of 128 points and one value for its row with X missing; all
    // curves come first, then those J values. J = 2 gives 129 * 2 + 133 = 391.
    l->values = by_level ? J * K + 2 : (GRID + 1) * J + 133;
  }
  if (!(l->variables & V_XGROUP)) l->input_width = 0;
  if (!(l->variables & V_YGROUP)) l->target_width = 0;
  l->bytes = static_cast<int64_t>(kel731(sizeof(KelPlotData)) + kel731(l->input_width) + kel731(l->target_width)) +
             8 * l->values;
  return 0;
}

int name_of(KelContext *ctx, int32_t v, char *name, int32_t *length) {
  int rc = kel663(ctx->variable_set, v, 32, length, name, 0, nullptr, nullptr);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Ties each column to the field of the block that the writers fill, so write needs only the table
// and the list. The count given to kel_out_start must match the definitions that follow.
int define(KelPlotData *p, KelContext *ctx) {
  int32_t count = 0;
  for (uint16_t bit : {V_BRANCH, V_XGROUP, V_YGROUP, V_X, V_Y, V_N, V_ORDER}) count += (p->variables & bit) ? 1 : 0;
  int rc = kel_out_start(p->table, count, &p->list);
  if (rc != 0) return rc;
  char input[32] = {}, target[32] = {};
  int32_t input_length = 0, target_length = 0, target_position = 0;
  if (p->input_position >= 1 && (rc = name_of(ctx, p->input_position, input, &input_length)) != 0) return rc;
  if ((rc = kel653(ctx->variable_set, 2, &target_position)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(388);
  if ((rc = name_of(ctx, target_position, target, &target_length)) != 0) return rc;
  if ((p->variables & V_BRANCH) &&
      (rc = kel_out_define(p->list, "BRANCH", VEK_TYPE_NUMERIC, 8, "Branch", 6, &p->branch)) != 0)
    return rc;
  if ((p->variables & V_XGROUP) &&
      (rc = kel_out_define(p->list, "XGROUP", VEK_TYPE_CHAR, p->input_width, input, input_length, p->input_text)) != 0)
    return rc;
  if ((p->variables & V_YGROUP) && (rc = kel_out_define(p->list, "YGROUP", VEK_TYPE_CHAR, p->target_width, target,
                                                        target_length, p->target_text)) != 0)
    return rc;
  if (p->variables & V_X) {
    char text[16];
    int32_t length = 0;
    KelFormatDescriptor fmt{};
    const KelFormatDescriptor *use = nullptr;
    // A positive return from kel650 or kel693 leaves X without a format; only a negative one fails
    // the plot.
    rc = kel650(ctx->variable_set, p->input_position, 16, text, &length);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0) {
      rc = kel693(length, text, &fmt);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 0) use = &fmt;
    }
    if ((rc = kel_out_define(p->list, "X", VEK_TYPE_NUMERIC, 8, input, input_length, &p->x, use)) != 0) return rc;
  }
  if ((p->variables & V_Y) && (rc = kel_out_define(p->list, "Y", VEK_TYPE_NUMERIC, 8, target, target_length, &p->y)) != 0)
    return rc;
  // The longest lead has 20 characters and a name is asked for with a limit of 32, so 52 of the 64
  // are enough. No terminator is added, as the length is passed along.
  char label[64];
  const char *lead = p->plot_kind == INPUT_DENSITY ? "Density by value of " : "N of ";
  const int32_t lead_length = static_cast<int32_t>(std::strlen(lead));
  std::memcpy(label, lead, static_cast<size_t>(lead_length));
  std::memcpy(label + lead_length, target, static_cast<size_t>(target_length));
  if ((rc = kel_out_define(p->list, "N", VEK_TYPE_NUMERIC, 8, label, lead_length + target_length, &p->n)) != 0)
    return rc;
  if ((p->variables & V_ORDER) &&
      (rc = kel_out_define(p->list, "ORDER", VEK_TYPE_NUMERIC, 8, "Order of value", 14, &p->order)) != 0)
    return rc;
  return kel_out_end(p->list);
}

int write(KelPlotData *p) { return kel_out_row(p->table, p->list); }

int level_text(KelContext *ctx, int32_t v, int32_t code, int32_t width, char *field) {
  std::memset(field, ' ', static_cast<size_t>(width));
  void *table = nullptr;
  int rc = kel647(ctx->variable_set, v, &table);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(388);
  int32_t length = 0;
  rc = kel611(static_cast<KelLevelTable *>(table), code, width, field, &length);
  return rc < 0 ? DSUP_TRACE(rc) : 0;
}

int target_text(KelContext *ctx, KelPlotData *p, int32_t k) {
  int32_t target = 0;
  int rc = kel653(ctx->variable_set, 2, &target);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(388);
  return level_text(ctx, target, k, p->target_width, p->target_text);
}

// A branch number below 1 from kel099 is stored as missing, so BRANCH shows either 1 and up or no
// value.
int branch_of(const KelRule *rule, double x, double *branch) {
  int32_t b = 0;
  int rc = kel099(rule, x, &b);
  if (rc < 0) return DSUP_TRACE(rc);
  *branch = b >= 1 ? b : dsup_missing();
  return 0;
}

// DENSITY has one curve per branch, INPUT_DENSITY one per target level. In the second case the
// branch belongs to the point and not to the curve, so it is looked up for each grid value.
int write_curves(KelPlotData *p, KelContext *ctx, const KelRule *rule) {
  const double *v = data_of(p);
  const bool by_target = p->plot_kind == INPUT_DENSITY;
  const int32_t groups = by_target ? p->target_levels : std::max(p->branches, 1);
  const double start = tail(p, 3), step = tail(p, 1);
  int rc = 0;
  for (int32_t g = 0; g < groups; ++g) {
    const double *curve = v + static_cast<int64_t>(g) * GRID;
    double sum = 0;
    for (int32_t j = 0; j < GRID; ++j) sum += curve[j];
    if (!by_target && (p->variables & V_BRANCH)) p->branch = g + 1;
    if (by_target && (rc = target_text(ctx, p, g)) != 0) return rc;
    for (int32_t j = 0; j < GRID; ++j) {
      // Only one of X and Y is a column in these two plot kinds, so both can take the grid value.
      p->x = p->y = start + j * step;
      if (by_target && (p->variables & V_BRANCH) && (rc = branch_of(rule, p->x, &p->branch)) != 0) return rc;
      // Scales the curve so that its 128 points sum to 1; with a sum of 0.0001 or less the raw
      // values go out.
      p->n = sum > CURVE_FLOOR ? curve[j] / sum : curve[j];
      if ((rc = write(p)) != 0) return rc;
    }
  }
  if (!by_target) return 0;
  p->x = dsup_missing();
  for (int32_t k = 0; k < p->target_levels; ++k) {
    if ((rc = target_text(ctx, p, k)) != 0) return rc;
    p->n = v[static_cast<int64_t>(p->target_levels) * GRID + k];
    if ((rc = write(p)) != 0) return rc;
  }
  return 0;
}

int write_means(KelPlotData *p, const KelRule *rule) {
  const double *v = data_of(p);
  const double ystart = tail(p, 6), ystep = tail(p, 4), xstart = tail(p, 3), xstep = tail(p, 1);
  int rc = 0;
  for (int32_t i = 0; i < GRID; ++i) {
    p->x = xstart + i * xstep;
    const double weight = v[GRID + i];
    // Points of almost no weight are left out, since the division below would give a meaningless
    // mean. Otherwise a sum of 12 with a weight of 4 gives Y = 3.
    if (!(weight > WEIGHT_FLOOR)) continue;
    p->n = weight;
    p->y = v[i] / weight;
    if ((p->variables & V_BRANCH) && (rc = branch_of(rule, p->x, &p->branch)) != 0) return rc;
    if ((rc = write(p)) != 0) return rc;
  }
  // The third run has its own Y grid, with its start and step at tail positions 6 and 4, and gives
  // rows with X missing. These rows are not filtered by weight.
  p->x = dsup_missing();
  p->branch = p->branches;
  for (int32_t j = 0; j < GRID; ++j) {
    p->y = ystart + j * ystep;
    p->n = v[2 * GRID + j];
    if ((rc = write(p)) != 0) return rc;
  }
  return 0;
}

// BRANCH, XGROUP and ORDER of input level g.
int input_level(KelPlotData *p, KelContext *ctx, const KelRule *rule, int32_t g) {
  int rc = 0;
  if ((p->variables & V_BRANCH) && (rc = branch_of(rule, g, &p->branch)) != 0) return rc;
  // Level 0 gets blank text and a missing ORDER; the levels from 1 up use their code as the order.
  if (g == 0) {
    std::memset(p->input_text, ' ', static_cast<size_t>(p->input_width));
    p->order = dsup_missing();
    return 0;
  }
  p->order = g;
  return level_text(ctx, p->input_position, g, p->input_width, p->input_text);
}

// The data holds 15 values per input level, level after level, so level 2, bin 3 is at index 33.
// The levels share one Y grid.
int write_histograms(KelPlotData *p, KelContext *ctx, const KelRule *rule) {
  const double *v = data_of(p);
  const double start = tail(p, 3), step = tail(p, 1);
  int rc = 0;
  for (int32_t g = 0; g < p->input_levels; ++g) {
    if ((rc = input_level(p, ctx, rule, g)) != 0) return rc;
    for (int32_t j = 0; j < BINS; ++j) {
      p->y = start + j * step;
      p->n = v[static_cast<int64_t>(g) * BINS + j];
      if ((rc = write(p)) != 0) return rc;
    }
  }
  return 0;
}

int write_shares(KelPlotData *p, KelContext *ctx) {
  const double *v = data_of(p);
  const int32_t J = p->target_levels;
  int rc = 0;
  for (int32_t b = 1; b <= std::max(p->branches, 1); ++b) {
    if (p->variables & V_BRANCH) p->branch = b;
    const double *counts = v + static_cast<int64_t>(b - 1) * J;
    double t = 0;
    for (int32_t k = 0; k < J; ++k) t += counts[k];
    for (int32_t k = 0; k < J; ++k) {
      if ((rc = target_text(ctx, p, k)) != 0) return rc;
      // Percentages of the branch total: counts of 30 and 10 give 75 and 25. With a total of 0.1
      // or less the counts are written as they are, which also avoids dividing by zero.
      p->n = t / 100 > SHARE_FLOOR ? 100 * counts[k] / t : counts[k];
      if ((rc = write(p)) != 0) return rc;
    }
  }
  return 0;
}

int write_cross(KelPlotData *p, KelContext *ctx, const KelRule *rule) {
  const double *v = data_of(p);
  const int32_t J = p->target_levels;
  int rc = 0;
  for (int32_t g = 0; g < p->input_levels; ++g) {
    if ((rc = input_level(p, ctx, rule, g)) != 0) return rc;
    for (int32_t k = 0; k < J; ++k) {
      if ((rc = target_text(ctx, p, k)) != 0) return rc;
      // The target level varies fastest: with 3 target levels, input level 2 and target level 1
      // are at index 7. The values go out unscaled, unlike those of write_shares.
      p->n = v[static_cast<int64_t>(g) * J + k];
      if ((rc = write(p)) != 0) return rc;
    }
  }
  return 0;
}

}  // namespace

int kel461(KelContext *ctx, const KelRule *rule, int32_t mode, int64_t *bytes) {
  Layout l;
  int rc = compute_layout(ctx, rule, mode, &l);
  if (rc != 0) return rc;
  *bytes = l.bytes;
  return 0;
}

// Expects at least the bytes that kel461 reports for the same context, rule and mode; a smaller or
// null block fails with 374 before it is touched.
int kel_plot_init(void *block, KelContext *ctx, const KelRule *rule, int32_t mode, int64_t size, VekDataSet *table) {
  Layout l;
  int rc = compute_layout(ctx, rule, mode, &l);
  if (rc != 0) return rc;
  if (block == nullptr || size < l.bytes) return DSUP_RAISE(374);
  auto *p = static_cast<KelPlotData *>(block);
  // The whole block is cleared, so no row carries what the block held before (ORDER included).
  std::memset(p, 0, static_cast<size_t>(l.bytes));
  // The tag goes in after the clearing, which would wipe it; plot_get_ptr asks for it whenever the
  // block is used later.
  kel901(p, KEL_PLOT_TAG);
  p->header.byte_length = static_cast<uint64_t>(size);
  p->variables = l.variables;
  p->plot_kind = l.plot_kind;
  p->statistic_kind = l.statistic_kind;
  p->input_width = l.input_width;
  p->target_width = l.target_width;
  p->input_position = l.input_position;
  p->input_levels = l.input_levels;
  p->target_levels = l.target_levels;
  p->branches = l.branches;
  p->values = l.values;
  p->table = table;
  char *base = static_cast<char *>(block);
  uint64_t at = kel731(sizeof(KelPlotData));
  if (l.input_width > 0) {
    p->input_offset = at;
    p->input_text = base + at;
    std::memset(p->input_text, ' ', static_cast<size_t>(l.input_width));
    at += kel731(l.input_width);
  }
  if (l.target_width > 0) {
    p->target_offset = at;
    p->target_text = base + at;
    std::memset(p->target_text, ' ', static_cast<size_t>(l.target_width));
    at += kel731(l.target_width);
  }
  p->data_offset = at;
  // Zero from the clearing would pass for a real value, so columns not yet set start as missing.
  p->branch = p->x = p->y = p->n = p->order = dsup_missing();
  return 0;
}

// Each output is optional. DENSITY and SHARES report 0 input levels, as their data is not split by
// input level. data points into the block itself, so it lives only as long as the block.
int kel462(void *block, int32_t *input_levels, int32_t *target_levels, int32_t *branches, int64_t *values,
           double **data) {
  PLOT_GET(p, block);
  if (input_levels != nullptr)
    *input_levels = p->plot_kind == DENSITY || p->plot_kind == SHARES ? 0 : p->input_levels;
  if (target_levels != nullptr) *target_levels = p->target_levels;
  if (branches != nullptr) *branches = p->branches;
  if (values != nullptr) *values = p->values;
  if (data != nullptr) *data = data_of(p);
  return 0;
}

// The steps depend on each other: the block must be laid out before define takes addresses in it,
// and kel322 must run before a writer reads the data.
int kel463(void *block, KelContext *ctx, const KelRule *rule, int32_t mode, int64_t size, VekDataSet *table) {
  int rc = kel_plot_init(block, ctx, rule, mode, size, table);
  if (rc != 0) return rc;
  PLOT_GET(p, block);
  if ((rc = define(p, ctx)) != 0) return rc;
  // The gathering is given the rule in mode 0 and the input's position otherwise; the argument
  // that does not apply is null or -1.
  rc = kel322(ctx->training_data, p->statistic_kind, p, mode == 0 ? rule : nullptr,
              mode == 0 ? -1 : p->input_position);
  if (rc != 0) return rc <= 3 ? DSUP_TRACE(rc) : rc;
  switch (p->plot_kind) {
    case DENSITY:
    case INPUT_DENSITY: rc = write_curves(p, ctx, rule); break;
    case MEAN: rc = write_means(p, rule); break;
    case HISTOGRAM: rc = write_histograms(p, ctx, rule); break;
    case SHARES: rc = write_shares(p, ctx); break;
    default: rc = write_cross(p, ctx, rule); break;
  }
  return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
}

// Builds biweight weights, (1 - u * u) squared, that sum to 1 over an odd number of points centred
// on 0. Step 1 and bandwidth 5 give n = 6, cut to 5, with u from -0.4 to 0.4 and a middle weight
// of 1 / 4.2544, about 0.235. A bandwidth below one step gives a single weight of 1.
int kel_plot_kernel(double step, double bandwidth, int32_t *points, double *weights) {
  if (!(step > 0) || !(bandwidth > 0)) return DSUP_RAISE(388);
  const double ratio = std::floor(bandwidth / step);
  // The weights fill an array of 45 entries: a bandwidth of more points does not fit.
  if (!(ratio <= KEL_PLOT_KERNEL_POINTS)) return DSUP_RAISE(379);
  int32_t n = static_cast<int32_t>(ratio) + 1;
  if (n % 2 == 0) --n;
  if (n > KEL_PLOT_KERNEL_POINTS) return DSUP_RAISE(379);
  const int32_t m = n / 2;
  double sum = 0;
  for (int32_t k = -m; k <= m; ++k) {
    const double u = k * step / bandwidth;
    weights[k + m] = (1 - u * u) * (1 - u * u);
    sum += weights[k + m];
  }
  for (int32_t i = 0; i < n; ++i) weights[i] /= sum;
  // The entries past n get the lowest double, so weights must have room for KEL_PLOT_KERNEL_POINTS
  // entries however few points are used.
  for (int32_t i = n; i < KEL_PLOT_KERNEL_POINTS; ++i) weights[i] = -1.7976931348623157e+308;
  *points = n;
  return 0;
}
