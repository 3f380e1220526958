// The operations of the node regression kinds (10, the fit of the node's regression on its
// regression input; 13, the node's statistics under that fit) as the operation family calls them.
#define DSUP_MODULE "syltfam"
#include "syl/engine/syltfreg.h"

#include "dsup/dsup.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltfam.h"
#include "syl/engine/syltfsmp.h"
#include "syl/engine/syltnod.h"
#include "syl/tasks/syltnrg.h"
#include "syl/tasks/syltreg.h"

namespace {

constexpr uint64_t kIntervalTarget = 0x1000;  // the context's model flags
constexpr int64_t kNoLimit = -9007199254740992;  // -2^53: least squares keeps no observations

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

bool interval_target(const KelContext *ctx) { return (ctx->model_flags & kIntervalTarget) != 0; }

// The variable the node regressions fit.  An uplift tree grows on its derived interval target
// (role 17, the per-observation uplift estimate), not on the binary response: its regressions are
// least squares of that target.  Else the run's target.
bool uplift(KelContext *ctx) {
  int32_t treated = 0;
  return syl642(ctx, &treated) > 0 && treated == 1;
}

bool interval(KelContext *ctx) { return interval_target(ctx) || uplift(ctx); }

int regression_target(KelContext *ctx, SylTaskSetup *setup) {
  if (!uplift(ctx)) return 0;
  int32_t position = -1;
  const int rc = kel653(ctx->variable_set, 17, &position);
  if (rc != 0) return rc == 1 ? DSUP_RAISE(387) : traced(rc);
  setup->target_position = position;
  return 0;
}

int node_tasks(SylTaskSetup *setup) {
  return setup->tasks != nullptr ? 0 : syl_tfam_node_tasks(setup->node, &setup->tasks);
}

// A task with nothing to work on: its record goes back and the node's kind is done.
int drop(KelContext *ctx, SylTaskSetup *setup) {
  syl_rday_give(ctx, setup->record);
  setup->record = nullptr;
  const int32_t kind = setup->kind;
  setup->kind = SYL_KIND_NONE;
  setup->next_kind = SYL_KIND_NONE;
  const int rc = syl308(setup->tasks, kind);
  return rc < 0 ? traced(rc) : 0;
}

// The observations a logistic fit keeps: the node's sample size, else the parameters' one.
int64_t observation_limit(KelContext *ctx, const SylTaskSetup *setup) {
  if (interval(ctx)) return kNoLimit;
  if (setup->sample_size > 0) return setup->sample_size;
  KelTgen *g = nullptr;
  return kel550(ctx->tgen, &g) == 0 && g->node_sample_size > 0 ? g->node_sample_size : 1;
}

int regression_init(KelContext *ctx, SylTaskSetup *setup) {
  int rc = node_tasks(setup);
  if (rc != 0) return rc;
  // The regressor is the node's next regression input (the input a request names, else the next
  // one by the node's hand-out); without one the node has nothing to fit.
  int32_t input = -1;
  rc = syl316(setup->tasks, SYL_KIND_NODE_REGRESSION, ctx->variable_set, &input);
  if (rc == 1) return drop(ctx, setup);
  if (rc != 0) return traced(rc);
  setup->input = input;
  if ((rc = regression_target(ctx, setup)) != 0) return rc;
  auto *t = static_cast<SylRegressionTask *>(setup->record);
  const int32_t type = interval(ctx) ? SYL_TREG_LEAST_SQUARES : SYL_TREG_BY_TARGET;
  rc = syl637(t, setup->record_bytes, ctx, type, setup->freq_position, setup->target_position,
              observation_limit(ctx, setup), setup->list_mode, input);
  if (rc == 0) rc = syl_treg_init_wreg(t);
  return traced(rc);
}

int regression_stats_init(KelContext *ctx, SylTaskSetup *setup) {
  int rc = node_tasks(setup);
  if (rc != 0) return rc;
  // An uplift tree's node statistics are the class counts of the binary response by treatment: a
  // least-squares model of the derived target has no class probabilities to score them with, so
  // its nodes have nothing for this kind.
  if (uplift(ctx) && !interval_target(ctx)) return drop(ctx, setup);
  // The regressor of the node's model: its regression split variable.
  int32_t input = -1;
  rc = syl320(setup->tasks, ctx->variable_set, &input);
  if (rc == 1) return drop(ctx, setup);
  if (rc != 0) return traced(rc);
  if ((rc = regression_target(ctx, setup)) != 0) return rc;
  const int32_t classes = interval(ctx) ? 0 : setup->class_count;
  rc = syl656(static_cast<SylNodeRegressionTask *>(setup->record), setup->record_bytes, ctx, setup->node, classes,
              setup->freq_position, setup->target_position, input, setup->list_mode);
  if (rc == 1) return drop(ctx, setup);  // the node has no model to score with
  return traced(rc);
}

}  // namespace

int syl_tfam_regression_bytes(KelContext *ctx, SylTaskSetup *setup, SylTaskList *list) {
  int rc = 0;
  if (setup->kind == SYL_KIND_NODE_REGRESSION) {
    syl_tfam_content_flags(setup, list);
    rc = syl633(ctx, interval(ctx) ? SYL_TREG_LEAST_SQUARES : SYL_TREG_BY_TARGET, observation_limit(ctx, setup),
                &setup->record_bytes, &setup->extra_bytes);
  } else {
    rc = syl652(ctx, &setup->record_bytes, &setup->extra_bytes);
  }
  if (rc != 0) return traced(rc);
  setup->total_bytes += setup->extra_bytes;
  return 0;
}

int syl_tfam_regression_init(KelContext *ctx, SylTaskSetup *setup) {
  return setup->kind == SYL_KIND_NODE_REGRESSION ? regression_init(ctx, setup) : regression_stats_init(ctx, setup);
}

int syl_tfam_regression_accum(SylTask *entry, double weight, double *row) {
  const int rc = entry->kind == SYL_KIND_NODE_REGRESSION
                     ? syl630(static_cast<SylRegressionTask *>(entry->record), entry->node, row, weight)
                     : syl650(static_cast<SylNodeRegressionTask *>(entry->record), entry->node, row, weight);
  return traced(rc);
}

int syl_tfam_regression_finish(KelContext *ctx, SylTask *entry) {
  if (entry->kind == SYL_KIND_REGRESSION_STATS)
    return traced(syl654(ctx, static_cast<SylNodeRegressionTask *>(entry->record)));
  auto *t = static_cast<SylRegressionTask *>(entry->record);
  int rc = syl635(t);
  if (rc == 0) rc = syl639(t, entry->node);
  return rc == 0 || rc == 1 ? 0 : traced(rc);
}

int syl_tfam_regression_release(SylTask *entry) {
  if (entry->record == nullptr) return 0;
  if (entry->kind == SYL_KIND_NODE_REGRESSION) return traced(syl634(static_cast<SylRegressionTask *>(entry->record)));
  if (entry->kind == SYL_KIND_REGRESSION_STATS)
    return traced(syl653(static_cast<SylNodeRegressionTask *>(entry->record)));
  return 0;
}
