// Loading the training data: the counting pass, the allocations that need the data, and one read
// of the training table into the store.  In: the mapped training table with its get list and value
// buffer, the variable set, the parameter block and the tree.  Out: every usable row's value vector
// in the store (finished when the data stay in the store), the row count, the observation count and
// total weight in the parameter block and the tree overview, and, on request, the target's mean and
// variance.
//
// A row is skipped before it is stored when its conversion rejects it, when its frequency or weight
// is missing or not above 1.053671212772351e-08, or when its class has a prior of exactly 0.  Only
// the end of the table ends the reading: a failed read fails the load.
#define DSUP_MODULE "kelinds"
#include <cstring>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "kel/data/keldata.h"
#include "kel/data/keldrow.h"
#include "kel/data/keldneigh.h"
#include "kel/frame/kelinit.h"
#include "kel/grow/kelclat.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelinda.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvbuf.h"
#include "kel/vars/kelvneigh.h"

namespace {

enum : int32_t { kRoleTarget = 2, kRoleFrequency = 4, kRoleWeight = 10 };
constexpr uint32_t kRunSkipCounting = 0x100;     // run_flags
constexpr uint64_t kNoPriorFilter = 0x1000;      // model_flags
constexpr uint64_t kTargetMoments = 0x2000000;
constexpr uint32_t kPriorsInUse = 0x8;           // class-target descriptor flags
constexpr int32_t kReadingSection = 1;
constexpr double kSmallestFrequency = 1.053671212772351e-08;
constexpr double kTinySpread = 1e-37;
constexpr uint32_t kNoUsableRow = 0x4012C072u;   // warning-level condition of magnitude 114

bool missing(double x) {
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits >> 48) == 0xFFFFu;
}

// A frequency or weight that takes the row out.
bool drops(double x) { return missing(x) || !(x > kSmallestFrequency); }

// The priors of the class target when they filter rows: in use, at least one class, one of them 0.
int prior_filter(KelContext *ctx, const double **priors, int32_t *classes) {
  *priors = nullptr;
  *classes = 0;
  if ((ctx->model_flags & kNoPriorFilter) || ctx->tree == nullptr) return 0;
  int32_t present = 0;
  int rc = kel185(ctx->tree, KEL_SLOT_TARGET, -1, &present);
  if (rc < 0) return KEL_PASS(rc);
  if (rc != 0 || present == 0) return 0;
  void *d = nullptr;
  rc = kel183(ctx->tree, KEL_SLOT_TARGET, &d);
  if (rc < 0) return KEL_PASS(rc);
  if (rc != 0 || d == nullptr) return 0;
  int32_t n = 0;
  double *p = nullptr;
  uint32_t flags = 0;
  rc = kel506(static_cast<KelClassTarget *>(d), &n, &p, nullptr, nullptr, nullptr, &flags);
  if (rc < 0) return KEL_PASS(rc);
  if (rc != 0 || !(flags & kPriorsInUse) || n < 1 || p == nullptr) return 0;
  for (int32_t c = 0; c < n; ++c) {
    if (p[c] == 0.0) {
      *priors = p;
      *classes = n;
      return 0;
    }
  }
  return 0;
}

// The target's level table when the pass refills it: it may be refilled and holds no counts yet.
int refilled_table(KelContext *ctx, int32_t target, KelLevelTable **out) {
  *out = nullptr;
  void *t = nullptr;
  int rc = kel647(ctx->variable_set, target, &t);
  if (rc < 0) return KEL_PASS(rc);
  if (rc != 0 || t == nullptr) return 0;
  auto *table = static_cast<KelLevelTable *>(t);
  int32_t flags = 0;
  rc = kel615(table, &flags);
  if (rc != 0) return KEL_PASS(rc);
  if (!(flags & KEL_VCHR_COUNTS)) return 0;
  double total = 0;
  rc = kel619(table, nullptr, &total, nullptr, nullptr);
  if (rc < 0) return KEL_PASS(rc);
  if (total != 0) return 0;
  rc = kel605(table);
  if (rc != 0) return KEL_PASS(rc);
  *out = table;
  return 0;
}

// The running sums of the reading pass.
struct Totals {
  int64_t stored = 0;  // n
  int64_t read = 0;
  double weight = 0;   // W
  double shift = 0;    // c: the first stored target value
  double sum = 0;      // R: sum of w (y - c)
  double squares = 0;  // S: sum of w (y - c)^2
  bool refilled = false;  // the target's level table was refilled from the rows
};

// Reads every row of the table into the page set.  0, or the code that ended the pass.
int read_rows(KelContext *ctx, KelDataPageSet *ps, int32_t target, int32_t frequency, int32_t weight,
              Totals *t) {
  const double *priors = nullptr;
  int32_t classes = 0;
  int rc = prior_filter(ctx, &priors, &classes);
  if (rc != 0) return rc;
  KelLevelTable *levels = nullptr;
  rc = refilled_table(ctx, target, &levels);
  if (rc != 0) return rc;
  t->refilled = levels != nullptr;
  rc = kel636(ctx, ctx->training_values, 7, 0);
  if (rc != 0) return KEL_PASS(rc);
  if (ctx->data_table == nullptr) return DSUP_RAISE(387);
  VekReadRequest req;
  // The rows go to the store: this is the table's last pass for a while.
  rc = kel_drow_point(&req, ctx->data_table, VEK_REQ_POINT_LAST);
  if (rc != 0) return KEL_PASS(rc);
  int more = kel_drow_next(&req);
  if (more == 1) return DSUP_RAISE(387);
  const bool moments = (ctx->model_flags & kTargetMoments) != 0;
  for (; more == 0; more = kel_drow_next(&req)) {
    ++t->read;
    rc = kel_drow_move(ctx->data_get_list);
    if (rc != 0) return KEL_PASS(rc);
    double *v = nullptr;
    rc = kel632(ctx->training_values, ctx, target, nullptr, &v);
    if (rc < 0) return KEL_PASS(rc);
    if (rc != 0 || v == nullptr) continue;
    if (frequency >= 0 && drops(v[frequency])) continue;
    if (weight >= 0 && drops(v[weight])) continue;
    const double y = v[target - 1];
    if (priors != nullptr) {
      if (missing(y)) continue;
      const auto c = static_cast<int64_t>(y);
      if (c >= 0 && c < classes && priors[c] == 0.0) continue;
    }
    const double w = (frequency >= 0 ? v[frequency] : 1.0) * (weight >= 0 ? v[weight] : 1.0);
    t->weight += w;
    if (levels != nullptr) {
      rc = kel604(levels, y, w);
      if (rc != 0) return KEL_PASS(rc);
    }
    ++t->stored;
    if (moments) {
      if (t->stored == 1) {
        t->shift = y;
      } else {
        const double d = y - t->shift;
        t->sum += w * d;
        t->squares += w * d * d;
      }
    }
    rc = kel009(ps, v);
    if (rc != 0) {
      xpslog("Unable to store obs %li. Read %li%n", static_cast<long>(t->stored), static_cast<long>(t->read));
      return rc < 0 ? KEL_PASS(rc) : rc;
    }
  }
  if (more < 0) {
    // A failed read is an error, not the end of the table.
    return KEL_PASS(more);
  }
  return 0;
}

}  // namespace

int kel897(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return KEL_PASS(rc);
  KelTrov *ov = nullptr;
  rc = kel198(ctx->tree, &ov);
  if (rc != 0) return KEL_PASS(rc);
  KelTrainingDataSet *ds = ctx->training_data;
  if (ds == nullptr) return DSUP_RAISE(316);
  if (ctx->variable_count < 1) return DSUP_RAISE(388);
  const int64_t expected = ctx->expected_rows > 0 ? ctx->expected_rows
                           : ctx->observation_count > 0 ? ctx->observation_count
                                                        : 0;
  KelDataPageSet *ps = nullptr;
  rc = kel008(ds, ctx->variable_count, expected, ov->root_id, 0, nullptr, &ps);
  if (rc != 0) return rc < 0 ? KEL_PASS(rc) : rc;

  int32_t target = -1, frequency = -1, weight = -1;
  rc = kel653(ctx->variable_set, kRoleTarget, &target);
  if (rc < 0) return KEL_PASS(rc);
  if (rc != 0) return DSUP_RAISE(388);
  rc = kel653(ctx->variable_set, kRoleFrequency, &frequency);
  if (rc < 0) return KEL_PASS(rc);
  frequency = rc == 0 ? frequency - 1 : -1;
  rc = kel653(ctx->variable_set, kRoleWeight, &weight);
  if (rc < 0) return KEL_PASS(rc);
  weight = rc == 0 ? weight - 1 : -1;

  const bool timed = (ctx->run_flags & KEL_RUN_OUTTIME) != 0;
  if (timed) {
    rc = kel080(&ctx->timing_block, kReadingSection);
    if (rc != 0) return KEL_PASS(rc);
  }
  Totals t;
  // No level table is freed while the rows are read: their lookups go through memos, once per
  // distinct text of a variable.
  // Nor does a variable get or lose a table: each one's part is planned once.
  kel_vbuf_memos_begin(ctx->training_values);
  kel_vbuf_plan_begin(ctx->training_values, ctx->variable_set);
  rc = read_rows(ctx, ps, target, frequency, weight, &t);
  kel_vbuf_pass_end(ctx->training_values);
  if (timed) {
    int stop = kel077(&ctx->timing_block, kReadingSection);
    if (rc == 0 && stop != 0) rc = KEL_PASS(stop);
  }
  if (rc != 0) return rc;
  // Every row is in the store now: the table is idle until the results read it again.
  VekReadRequest idle;
  if ((rc = kel_drow_point(&idle, ctx->data_table, VEK_REQ_POINT_IDLE)) != 0) return rc;

  int result = 0;
  if (t.stored == 0) {
    if (!(ctx->run_flags & KEL_RUN_EMPTY_LOAD_OK)) {
      wradle(kNoUsableRow);
      dsup_attach_site(DSUP_MODULE, __LINE__);
      return -114;
    }
    xpmlog(600, 8, static_cast<long long>(t.read));
    result = 1;
  }
  ctx->observation_count = t.stored;
  g->training_observations = static_cast<double>(t.stored);
  g->data_totals[KEL_TOTAL_FREQUENCY] = t.weight;
  if (g->flag_word1 & KEL_F1_NODESAMPLE_ALL) g->node_sample_size = t.stored;
  kel_trov_take_data_totals(ov, g->model_kind, static_cast<double>(t.stored), t.weight);
  if ((ctx->model_flags & kTargetMoments) && t.weight > 0) {
    const double m = t.sum / t.weight;
    double spread = t.squares - t.weight * m * m;
    if (spread < kTinySpread) spread = 0;
    g->data_totals[KEL_TOTAL_TARGET_MEAN] = t.shift + m;
    g->data_totals[KEL_TOTAL_TARGET_VARIANCE] = spread / t.weight;
  }
  if (g->flag_word3 & KEL_F3_DATA_IN_STORE) {
    rc = kel007(ds, nullptr);
    if (rc != 0) return KEL_PASS(rc);
  }
  if (result != 1 && ctx->tree != nullptr) {
    // A refilled target table gives the class target its level information.
    int32_t present = 0;
    rc = kel185(ctx->tree, KEL_SLOT_TARGET, -1, &present);
    if (rc < 0) return KEL_PASS(rc);
    void *d = nullptr;
    if (rc == 0 && present != 0) rc = kel183(ctx->tree, KEL_SLOT_TARGET, &d);
    if (rc < 0) return KEL_PASS(rc);
    if (d != nullptr && t.refilled) {
      rc = kel430(ctx);
      if (rc != 0 && rc != 1) return KEL_PASS(rc);
    }
  }
  rc = KelInitConformLeafSplitSize(ctx);
  if (rc != 0) return KEL_PASS(rc);
  // A load without rows has said so already; the size test is for a table that has some.
  if (result != 1 && (t.stored < g->split_size || t.stored < 2 * static_cast<int64_t>(g->effective_leaf_size))) {
    if (!ctx->root_only_warned) {
      ctx->root_only_warned = true;
      ++ctx->warning_count;
      xpmlog(600, 118);
      ++ctx->warning_count;
      xpmlog(600, 120);
    }
    return 120;
  }
  return result;
}

int kel896(KelContext *ctx) {
  int rc = KelDsetAlloc(ctx);
  if (rc != 0) return KEL_PASS(rc);
  if (!(ctx->run_flags & kRunSkipCounting)) {
    rc = kel891(ctx);
    if (rc == 1) return 1;
    if (rc != 0) return KEL_PASS(rc);
  }
  rc = kel396(ctx);
  if (rc != 0) return KEL_PASS(rc);
  const int loaded = kel897(ctx);
  if (loaded != 0 && loaded != 1 && loaded != 120) return KEL_PASS(loaded);
  // Without a usable row there is nothing to place or to describe.
  if (loaded == 1) return 1;
  rc = kel088(ctx);
  if (rc != 0) return KEL_PASS(rc);
  return loaded;
}

int kel898(KelContext *ctx) {
  int rc = kel001(ctx->training_data);
  if (rc != 0) return KEL_PASS(rc);
  rc = kel55a(ctx, nullptr);
  if (rc != 0) return KEL_PASS(rc);
  return KEL_PASS(kel897(ctx));
}
