// A run for the within-node sample's tests and benchmark: a context whose root (node 1) holds
// the given rows in a loaded store, with the variable set, the class target of tree slot -3 and
// the node's class statistics that the sample reads.
#pragma once

#include <cstdint>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/data/keldata.h"
#include "kel/data/kelsamp.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace kelsamp_fixture {

// A run whose root (node 1) holds the given rows: columns y, x, then the frequency and the weight
// when asked.  `classes` 0 makes an interval target; otherwise the class target of tree slot -3
// has the given adjusted factors (1 when none) and the node the given weighted class counts.
struct SampleRun {
  KelContext *ctx = nullptr;
  KelTrainingDataSet *ds = nullptr;
  KelClassTarget *ct = nullptr;
  KelNode *node = nullptr;
  std::vector<void *> blocks;
  int32_t y = -1, x = -1, f = -1, w = -1;  // positions of the variables
  bool ok = true;  // every step of the set-up succeeded
  void check(bool good) { ok = ok && good; }

  SampleRun(const std::vector<std::vector<double>> &rows, int32_t classes, bool freq = false, bool weight = false) {
    vekhost::clear_conditions();
    check(kel740(&ctx) == 0);
    check(kel759(ctx, 8) == 0);
    const char *names[] = {"y", "x", "f", "w"};
    const int32_t roles[] = {2, 15, 4, 10};
    const int32_t columns = 2 + (freq ? 1 : 0) + (weight ? 1 : 0);
    std::vector<int32_t> at;  // the variable of each column of `rows`
    for (int k = 0; k < 4; ++k) {
      if ((k == 2 && !freq) || (k == 3 && !weight)) continue;
      int32_t v = -1;
      check(kel674(ctx->variable_set, 1, names[k], &v) == 0);
      check(kel687(ctx->variable_set, v, roles[k]) >= 0);
      check(kel688(ctx->variable_set, v, k == 0 && classes > 0 ? 0 : 2) >= 0);
      at.push_back(v);
      if (k == 1) x = v;
      if (k == 2) f = v;
      if (k == 3) w = v;
    }
    y = at[0];
    kel641(ctx->variable_set);
    ctx->variable_set->targetLevelCount = classes;
    if (classes == 0) ctx->model_flags |= 0x1000;

    // The store keeps the variables at their positions in the variable set.
    int32_t stored = 0;
    for (int32_t v : at) stored = v > stored ? v : stored;
    int64_t bytes = 0;
    kel000(&bytes);
    ds = static_cast<KelTrainingDataSet *>(dsup_alloc(bytes));
    check(kel005(ds, bytes, y, f, w) == 0);
    KelDataPageSet *ps = nullptr;
    check(kel008(ds, stored, 0, 1, 0, nullptr, &ps) == 0);
    for (const auto &r : rows) {
      std::vector<double> row(static_cast<size_t>(stored), 0.0);
      for (int32_t c = 0; c < columns; ++c) row[static_cast<size_t>(at[static_cast<size_t>(c)] - 1)] = r[static_cast<size_t>(c)];
      check(kel009(ps, row.data()) == 0);
    }
    int64_t n = 0;
    check(kel007(ds, &n) == 0);
    ctx->training_data = ds;

    if (classes > 0) {
      check(kel500(classes, 0, 0, &bytes) == 0);
      ct = static_cast<KelClassTarget *>(dsup_alloc(bytes));
      check(kel508(ct, classes, 0, 0, 0, 0, bytes) == 0);
      check(kel189(ctx->tree, KEL_SLOT_TARGET) == 0);
      check(kel190(ctx->tree, KEL_SLOT_TARGET, ct) == 0);
      set_factors(std::vector<double>(static_cast<size_t>(classes), 1.0));
    }
    kel150(&bytes);
    node = static_cast<KelNode *>(dsup_alloc(bytes));
    check(kel166(node, bytes, 1) == 0);
    check(kel311(ctx, &bytes) == 0);
    auto *gen = static_cast<KelNgen *>(dsup_alloc(bytes));
    check(kel316(gen, ctx, bytes) == 0);
    gen->node_id = 1;
    check(kel170(node, KEL_SUB_NGEN, gen, 0, nullptr) == 0);
    if (ct != nullptr) {
      check(kel479(ct, 0, 0, &bytes) == 0);
      void *stats = dsup_alloc(bytes);
      check(kel484(static_cast<KelClassNodeStats *>(stats), ct, 0, 0, bytes) == 0);
      check(kel170(node, KEL_SUB_TARGET_STATS, stats, 0, nullptr) == 0);
      // The weighted class counts of the node, as the node statistics would leave them.
      std::vector<double> counts(static_cast<size_t>(classes), 0.0);
      for (const auto &r : rows) {
        double w = (freq ? r[2] : 1.0) * (weight ? r[static_cast<size_t>(columns - 1)] : 1.0);
        counts[static_cast<size_t>(r[0])] += w;
      }
      set_counts(counts);
    }
  }
  ~SampleRun() {
    kel151(node);
    dsup_free(node);
    if (ct != nullptr) {
      kel190(ctx->tree, KEL_SLOT_TARGET, nullptr);
      dsup_free(ct);
    }
    ctx->training_data = nullptr;
    kel741(ctx);
    kel001(ds);
    dsup_free(ds);
    for (void *b : blocks) dsup_free(b);
  }
  void set_factors(const std::vector<double> &a) {
    ct->flags |= KEL_CLAT_AFACT_VALID;
    auto *p = reinterpret_cast<double *>(reinterpret_cast<char *>(ct) + ct->offset[KEL_CLAT_AFACT]);
    for (size_t i = 0; i < a.size(); ++i) p[i] = a[i];
  }
  void set_counts(const std::vector<double> &c) {
    void *stats = nullptr;
    check(kel155(node, KEL_SUB_TARGET_STATS, 0, &stats) == 0);
    double *counts = nullptr;
    kel493(static_cast<KelClassNodeStats *>(stats), &counts, nullptr, nullptr);
    for (size_t i = 0; i < c.size(); ++i) counts[i] = c[i];
  }
  KelTgen *tgen() { return ctx->tgen; }
  // The run's sample block, made with capacities from the parameters.
  KelNodeSample *sample(int64_t size, int64_t second_maximum = -32768) {
    tgen()->node_sample_size = size;
    tgen()->node_sample_maximum = second_maximum;
    check(kel747(ctx) == 0);
    return ctx->node_sample;
  }
  // An interval rule on x: below `cut` branch 1, else branch 2.
  KelRule *rule(double cut) {
    int64_t bytes = 0;
    check(kel097(4, KEL_RULE_INTERVAL, 2, 0, 0, &bytes) == 0);
    void *b = dsup_alloc(bytes);
    blocks.push_back(b);
    check(kel107(b, bytes, KEL_RULE_INTERVAL, 2, 4, 0) == 0);
    auto *r = static_cast<KelRule *>(b);
    check(kel120(r, x, "<") == 0);
    check(kel121(r, cut, -1) == 0);
    check(kel122(r, -1) == 0);
    return r;
  }
};

// Rows of classes y with x = the row's position.
std::vector<std::vector<double>> class_rows(const std::vector<int> &y) {
  std::vector<std::vector<double>> rows;
  for (size_t k = 0; k < y.size(); ++k) rows.push_back({static_cast<double>(y[k]), static_cast<double>(k)});
  return rows;
}

}  // namespace kelsamp_fixture
