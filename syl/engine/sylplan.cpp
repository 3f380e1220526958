// The memory plan of a pass: the bytes one pass of the engine needs at least, and the bytes that
// would be enough, estimated from the tree settings and the variable set without looking at the
// data.  The settings that bound the work of a task are raised to a worst case while the plan is
// made and put back on every path.
#define DSUP_MODULE "sylplan"
#include <algorithm>
#include <cmath>

#include "kel/frame/kelparm.h"
#include "kel/search/keltdxy.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylinds.h"
#include "syl/engine/syltask.h"

namespace {

constexpr uint32_t kTableSearch = 0x20;  // first option word: the library's cross-table search
constexpr int32_t kPlannedLeaves = 150;
constexpr int64_t kLeafExtra = 36;

// Codes from 1 to 3 and negative ones get a traceback entry on their way up; 0 and codes above 3
// pass through unchanged.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }
// Rounds a non-negative size up to the next multiple of 8: 36 becomes 40, and 40 stays 40.
int64_t round8(int64_t n) { return (n + 7) & ~int64_t{7}; }

// The older per-leaf buffer's record; only its size is used.
struct SylLeafBuffer {
  // Every field counts through sizeof, padding included, so adding, dropping or reordering one can
  // change the sizes syl100 returns.
  KelCapsuleHeader header;
  uint16_t flags;
  int64_t slots;
  int32_t values, needed, positions, nodes, second_nodes, further;
  int64_t first_used, last_used, write_position;
  void *accounting;
  int32_t frequency_position, role6_position, target_position, role17_position, weight_position,
      frequency_row_position;
  void *folds, *random_inputs, *boost_model;
  int32_t max_leaves;
  int32_t *leaf_ids;
  double *leaf_weights;
  double *responses;
  int64_t offsets[10];
};

// A planner of a kind whose module this build does not carry answers "not available": no task of
// that kind can be placed, so it is planned at no bytes.  Its conditions are held back; a planner
// that fails otherwise is asked again so that its conditions are raised.
template <typename F>
int plan_kind(F planner, int64_t *bytes) {
  *bytes = 0;
  const int hold = wrholds(1);
  int rc = planner(bytes);
  wrholds(hold);
  // The count is cleared again because the planner may have written to it before giving up. The
  // hold is already undone here, so no return leaves conditions held.
  if (rc == -387) {
    *bytes = 0;
    return 0;
  }
  // The second answer replaces the first, so a planner passed in here must bear being called twice
  // in a row.
  if (rc != 0) rc = planner(bytes);
  return traced(rc);
}

// Filled by position from the tree settings, so the order of the fields must match the initializer
// in syl_rday_bytes_without_data.
struct Saved {
  int32_t interval_bins;
  int16_t category_bins, rules, branches, depth;
};

}  // namespace

int syl100(int64_t slots, int32_t values, int32_t positions, int32_t nodes, int32_t further, int64_t *bytes) {
  // The first four sizes must be positive; further may be zero or negative and then adds nothing.
  if (slots <= 0 || values <= 0 || positions <= 0 || nodes <= 0) return DSUP_RAISE(323);
  // Widened to 64 bits first, so that products such as 8 * s * v are not computed in 32 bits.
  const int64_t s = slots, v = values, p = positions, n = nodes, f = further > 0 ? further : 0;
  int64_t total = round8(sizeof(SylLeafBuffer));
  total += round8(4 * p) + round8(4 * n);
  // The arrays that grow with the slots. For 100 slots and 5 values: 4000 + 200 + 4000 + 800 =
  // 9000 bytes.
  total += round8(40 * s) + round8(2 * s) + round8(8 * s * v) + round8(8 * s);
  total += round8(4 * f) + 2 * round8(8 * n);
  // This part is not rounded: 150 nodes add 151 * 36 = 5436 bytes, so the total need not be a
  // multiple of 8.
  total += (n + 1) * kLeafExtra;
  if (bytes != nullptr) *bytes = total;
  return 0;
}

int syl261(int64_t *bytes) {
  if (bytes != nullptr) *bytes = round8(sizeof(SylTaskList));
  return 0;
}

// Adds one task list, a share for each node and four bytes for each input and position plus one.
// If the sample planner is not available, 150 nodes still take 150 * 98 = 14700 bytes. The fixed
// amount in second is not part of bytes; the caller adds it itself.
int syl260(KelContext *ctx, int32_t nodes, int64_t *bytes, int64_t *second) {
  int64_t record = 0, sample = 0;
  syl261(&record);
  int rc = plan_kind([&](int64_t *b) { return syl201(ctx, b); }, &sample);
  if (rc != 0) return rc;
  int32_t inputs = 0, positions = 0;
  if ((rc = kel662(ctx->variable_set, &inputs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0)
    return traced(rc);
  if ((rc = kel660(ctx->variable_set, 7, &positions)) != 0) return traced(rc);
  if (bytes != nullptr) *bytes = record + int64_t{nodes} * (sample + 98) + 4 * (int64_t{inputs} + positions + 1);
  if (second != nullptr) *second = 2048;
  return 0;
}

int syl_rday_bytes_without_data(KelContext *ctx, int64_t block, double *task_out, double *minimum_out,
                                double *sufficient_out) {
  const bool debug = zbugi("sylbyte") != 0;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (debug) xpslog("entering SYL_RDAY_BYTES_WITHOUT_DATA");
  // The model's own settings, read before they are raised.
  double own_branches = 0, trees_at_once = 0, surrogates = 0;
  // Only a negative code is a failure in these three reads; a positive one lets the plan go on.
  if ((rc = kel439(ctx, 20, &own_branches)) < 0) return DSUP_TRACE(rc);
  if ((rc = kel439(ctx, 77, &trees_at_once)) < 0) return DSUP_TRACE(rc);
  if ((rc = kel439(ctx, 31, &surrogates)) < 0) return DSUP_TRACE(rc);
  int32_t inputs = 0, second = 0, targets = 0, positions = 0;
  if ((rc = kel662(ctx->variable_set, &inputs, &second, &targets, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0)
    return traced(rc);
  if ((rc = kel660(ctx->variable_set, 7, &positions)) != 0) return traced(rc);
  const int64_t n = ctx->observation_count;
  // Tests the model's own branch count, since maximum_branches is about to be raised and would no
  // longer tell a two-way split.
  const bool table = own_branches == 2 && (g->flag_word1 & kTableSearch) && n >= 1;
  // With 25 observations the limits 10000 and 100 both become 25; with a count below 1 they stay
  // as they are.
  const auto capped = [n](int64_t v) { return n >= 1 ? std::min(v, n) : v; };

  const Saved saved{g->interval_bins, g->maximum_atoms, g->rule_count_less_one, g->maximum_branches,
                    g->maximum_depth};
  g->interval_bins = static_cast<int32_t>(capped(10000));
  g->maximum_atoms = static_cast<int16_t>(capped(10000));
  g->rule_count_less_one = 51;
  // 10 inputs and 2 of the second count give 12; from a sum of 51 on, the 51 set above stands.
  if (inputs > 0 && inputs + second < 51) g->rule_count_less_one = static_cast<int16_t>(inputs + second);
  g->maximum_branches = static_cast<int16_t>(capped(100));
  g->maximum_depth = 50;

  const int32_t values = inputs + targets + 2;
  double task = 0, minimum = 0, sufficient = 0;
  // The steps run in a lambda so that each early return inside it still reaches the lines that put
  // the settings back. A return from the function itself must not be added between the raise and
  // those lines.
  rc = [&]() -> int {
    int64_t b0 = 0, b1 = 0, extra = 0;
    const int32_t at_once = static_cast<int32_t>(trees_at_once);
    int r = syl100(block, values, positions, kPlannedLeaves, at_once, &b0);
    if (r != 0) return traced(r);
    if (debug) xpslog("total bytes=%g from SYL_DBUF n_vset %i, max_leaves %i", static_cast<double>(b0), values,
                      kPlannedLeaves);
    if ((r = syl260(ctx, kPlannedLeaves, &b1, &extra)) != 0) return traced(r);
    const double base = static_cast<double>(b0 + b1);
    if (debug) xpslog("total bytes=%g, %li (%li extra) from SYL_TASK_BYTES_IN_POOL", base, static_cast<long>(b1),
                      static_cast<long>(extra));
    int64_t nodes = 0, p = 0, q = 0, c = 0;
    if ((r = syl281(ctx, &nodes)) != 0) return traced(r);
    if (debug) xpslog("max_accum=%li,     from SYL_TN_BYTES_IN_POOL", static_cast<long>(nodes));
    // A table search without surrogates skips this sample, so p stays 0 and adds nothing to the
    // search below.
    if (!(table && surrogates <= 0)) {
      if ((r = plan_kind([&](int64_t *out) { return syl482(ctx, out); }, &p)) != 0) return r;
      if (debug) xpslog("%li from SYL_TSMP_BYTES_IN_POOL", static_cast<long>(p));
      if (surrogates > 0) {
        int64_t begin = 0, sample = 0;
        if ((r = plan_kind([&](int64_t *out) { return syl341(ctx, out); }, &begin)) != 0) return r;
        if (begin > 0 && (r = plan_kind([&](int64_t *out) { return syl361(ctx, out); }, &sample)) != 0) return r;
        // From here nodes is a running maximum over alternative kinds of work, not a sum; only the
        // pieces of one kind are added together.
        nodes = std::max(nodes, p + begin + sample);
        if (debug) xpslog("max_accum=%li, %li from SYL_TSUR + TSUX_BYTES_IN_POOL", static_cast<long>(nodes),
                          static_cast<long>(begin + sample));
      }
    }
    r = table ? KelTdxyBytesInPool(ctx, &q) : KelTdxySylSrchBytesInPool(ctx, 0, 0, &q);
    if (r != 0) return traced(r);
    nodes = std::max(nodes, p + q);
    if (debug) xpslog("max bytes=%li, %li from SYL_SRCH_BYTES_IN_POOL", static_cast<long>(nodes),
                      static_cast<long>(q));
    if ((r = plan_kind([&](int64_t *out) { return syl521(ctx, out); }, &c)) != 0) return r;
    nodes = std::max(nodes, c);
    if (debug) xpslog("max_accum=%li, %li from SYL_TCOR_BYTES_IN_POOL", static_cast<long>(nodes),
                      static_cast<long>(c));
    // task leaves base out, so that syl181 can get base back as minimum - task.
    const double x = static_cast<double>(extra), big_n = static_cast<double>(nodes);
    task = big_n + x;
    minimum = task + base;
    // Room for many tasks at once: 10 inputs and 1 target make 13 values, hence 130 times the
    // largest task. The next line sets a floor under small models.
    sufficient = big_n * values * (values < 100 ? 10 : 1) + base + x;
    sufficient = std::max(sufficient, table ? 25000000.0 : 5000000.0);
    if (debug) {
      xpslog("min bytes required = %g", minimum);
      xpslog("sufficient bytes = %g", sufficient);
    }
    return 0;
  }();
  // Put back before rc is looked at, so a failed plan restores them too; the outputs are then left
  // unwritten.
  g->interval_bins = saved.interval_bins;
  g->maximum_atoms = saved.category_bins;
  g->rule_count_less_one = saved.rules;
  g->maximum_branches = saved.branches;
  g->maximum_depth = saved.depth;
  if (rc != 0) return rc;
  if (task_out != nullptr) *task_out = task;
  if (minimum_out != nullptr) *minimum_out = minimum;
  if (sufficient_out != nullptr) *sufficient_out = sufficient;
  if (debug) xpslog("exiting SYL_RDAY_BYTES_WITHOUT_DATA");
  return 0;
}

int syl181(KelContext *ctx, int64_t block, double data_bytes, double *minimum_out, double *sufficient_out) {
  int32_t inputs = 0;
  int rc = kel662(ctx->variable_set, &inputs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc != 0) return traced(rc);
  double task = 0, minimum = 0;
  if ((rc = syl182(ctx, block, &task, &minimum, nullptr)) != 0) return traced(rc);
  const double base = minimum - task;
  const bool debug = zbugi("sylbyte") != 0;
  if (debug) xpslog("SYL_RDAY_BYTES_IF_DATA_IN_RAM");
  // A tenth of the tasks that would fit in the data's bytes: 45000 bytes of data and tasks of 1000
  // give 4.5, cut to 4 below.
  double k = task > 0 ? data_bytes / task / 10 : 0;
  // From this size on a double has no fraction left, so there is nothing to cut.
  if (std::fabs(k) < 4503599627370496.0) k = std::floor(k);
  if (debug) xpslog("tasks_in_data_bytes_d=%g", k);
  // At least one task, but the input count has the last word: the 4 above becomes 3 with 3 inputs,
  // and 0 with none.
  k = std::min(static_cast<double>(inputs), std::max(1.0, k));
  if (debug) xpslog("tasks_in_data_bytes_d=%g", k);
  const double minimum_bytes = base + task * k + data_bytes;
  // One task for each input; as k never exceeds inputs, this is not below the minimum while task
  // is not negative.
  const double sufficient = base + task * inputs + data_bytes;
  if (debug) {
    xpslog("min_bytes_pd=%g", minimum_bytes);
    xpslog("sufficient=%g", sufficient);
    xpslog("exiting SYL_RDAY_BYTES_IF_DATA_IN_RAM");
  }
  if (minimum_out != nullptr) *minimum_out = minimum_bytes;
  if (sufficient_out != nullptr) *sufficient_out = sufficient;
  return 0;
}
