// A run for the node split-search tests and benchmark: a context with a variable set, plant 0
// holding root 1 whose rows are in a loaded store, the class target of tree slot -3 with the
// root's class counts, and the context's rule memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/data/keldata.h"
#include "kel/data/keldbud.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregt.h"
#include "kel/kel.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/search/kelmxy.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace mxy_fixture {

struct Var {
  std::string name;
  int32_t role;    // 2 target, 4 frequency, 10 weight, 15/16 inputs
  int32_t level;   // 0 nominal, 1 ordinal, 2 interval
  std::vector<std::string> levels;  // nominal and ordinal inputs: their levels after the missing one
};

// Columns of `rows` follow `vars`; a nominal value is its level index (0 missing).  The target is
// the first variable; `classes` 0 makes an interval target.
struct SplitRun {
  KelContext *ctx = nullptr;
  KelTrainingDataSet *ds = nullptr;
  KelClassTarget *ct = nullptr;
  void *target = nullptr;  // the target descriptor of tree slot -3
  std::vector<int32_t> at;  // the position of each variable
  bool ok = true;
  int failed_at = 0;  // the source line of the first step that failed
  void check(bool good, int line = __builtin_LINE()) {
    if (ok && !good) failed_at = line;
    ok = ok && good;
  }

  // node_model 1 gives an interval target room for node-model statistics.
  SplitRun(const std::vector<Var> &vars, const std::vector<std::vector<double>> &rows, int32_t classes,
           int node_model = 0)
      : SplitRun(vars, static_cast<int64_t>(rows.size()),
                 [&rows](int64_t i, std::vector<double> &r) { r = rows[static_cast<size_t>(i)]; }, classes,
                 node_model) {}
  // The same with rows made one at a time: row(i, r) fills r (one value per variable).
  SplitRun(const std::vector<Var> &vars, int64_t row_count,
           const std::function<void(int64_t, std::vector<double> &)> &row, int32_t classes, int node_model = 0) {
    vekhost::clear_conditions();
    check(kel740(&ctx) == 0);
    KelTgen *g = ctx->tgen;
    g->model_kind = KEL_KIND_TREE;
    ctx->observation_count = row_count;
    check(kel55b(ctx, 1) == 0);
    check(kel759(ctx, static_cast<int32_t>(vars.size()) + 1) == 0);
    int32_t f = -1, w = -1;
    for (const Var &v : vars) {
      int32_t p = -1;
      check(KelVsetGetIdOrRegister(ctx, static_cast<int32_t>(v.name.size()), v.name.c_str(), 0, &p) >= 0);
      check(kel687(ctx->variable_set, p, v.role) >= 0);
      check(kel688(ctx->variable_set, p, v.level) >= 0);
      if (!v.levels.empty()) {
        int64_t bytes = 0;
        const int32_t flags = KEL_VCHR_COUNTS | KEL_VCHR_MISSING_LEVEL;
        kel600(static_cast<int32_t>(v.levels.size()) + 2, flags, 16, &bytes);
        auto *t = static_cast<KelLevelTable *>(dsup_alloc(bytes));
        check(kel621(t, bytes, flags, 16) == 0);
        for (const std::string &k : v.levels) {
          double code = 0;
          check(kel601(t, k.c_str(), static_cast<int32_t>(k.size()), &code) == 0);
        }
        check(kel675(ctx->variable_set, p, t) == 0);
      }
      if (v.role == 4) f = p;
      if (v.role == 10) w = p;
      at.push_back(p);
    }
    kel641(ctx->variable_set);
    ctx->variable_set->targetLevelCount = classes;
    if (classes == 0) ctx->model_flags |= 0x1000;

    int32_t stored = 0;
    for (int32_t p : at) stored = p > stored ? p : stored;
    int64_t bytes = 0;
    kel000(&bytes);
    ds = static_cast<KelTrainingDataSet *>(dsup_alloc(bytes));
    check(kel005(ds, bytes, at[0], f, w) == 0);
    KelDataPageSet *ps = nullptr;
    check(kel008(ds, stored, 0, 1, 0, nullptr, &ps) == 0);
    std::vector<double> counts(static_cast<size_t>(classes > 0 ? classes : 1), 0.0);
    std::vector<double> r, stored_row(static_cast<size_t>(stored), 0.0);
    for (int64_t i = 0; i < row_count; ++i) {
      row(i, r);
      for (size_t c = 0; c < at.size(); ++c) stored_row[static_cast<size_t>(at[c] - 1)] = r[c];
      if (classes > 0) counts[static_cast<size_t>(r[0])] += 1;
      check(kel009(ps, stored_row.data()) == 0);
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
      ct->flags |= KEL_CLAT_AFACT_VALID;
      auto *p = reinterpret_cast<double *>(reinterpret_cast<char *>(ct) + ct->offset[KEL_CLAT_AFACT]);
      for (int32_t k = 0; k < classes; ++k) p[k] = 1.0;
      target = ct;
    } else {
      check(kel360(0, 0, node_model, &bytes) == 0);
      target = dsup_alloc(bytes);
      check(kel367(static_cast<KelIntervalTarget *>(target), 0, 0, node_model, bytes) == 0);
      check(kel189(ctx->tree, KEL_SLOT_TARGET) == 0);
      check(kel190(ctx->tree, KEL_SLOT_TARGET, target) == 0);
    }
    check(kel530(ctx, 1, 0, 0, 1, 1, nullptr) == 0);
    if (classes > 0) {
      void *stats = nullptr;
      if (kel155(root(), KEL_SUB_TARGET_STATS, 0, &stats) != 0 || stats == nullptr) {
        check(kel479(ct, 0, 0, &bytes) == 0);
        stats = dsup_alloc(bytes);
        check(kel484(static_cast<KelClassNodeStats *>(stats), ct, 0, 0, bytes) == 0);
        check(kel170(root(), KEL_SUB_TARGET_STATS, stats, 0, nullptr) == 0);
        dsup_free(stats);
        check(kel155(root(), KEL_SUB_TARGET_STATS, 0, &stats) == 0);
      }
      double *node_counts = nullptr;
      kel493(static_cast<KelClassNodeStats *>(stats), &node_counts, nullptr, nullptr);
      for (int32_t k = 0; k < classes; ++k) node_counts[k] = counts[static_cast<size_t>(k)];
    }
    // Parameters of a plain binary search over every row.
    g->maximum_branches = 2;
    g->rule_count_less_one = static_cast<int16_t>(vars.size());
    g->effective_leaf_size = g->leaf_size = 1;
    g->split_size = 2;
    g->maximum_atoms = 64;
    g->exhaustive_limit = 5000;
    g->minimum_category_size = 1;
    g->node_sample_size = row_count + 1;
    g->node_sample_minimum = g->node_sample_maximum = -32768;
    g->split_precision = -1;
    g->step_method = 2;  // as the parameters' conformance leaves an unset step method
    g->worth_step = g->worth_step_threshold = 0.0;
    g->interval_bins = 1 << 30;
    g->flag_word1 = 0;
    g->flag_word3 &= ~KEL_F3_PVALUE;
    check(kel744(ctx, 0, 1, 0, nullptr) == 0);
  }
  ~SplitRun() {
    if (target != nullptr) {
      kel190(ctx->tree, KEL_SLOT_TARGET, nullptr);
      dsup_free(target);
    }
    ctx->training_data = nullptr;
    kel741(ctx);
    kel001(ds);
    dsup_free(ds);
  }
  KelTgen *g() { return ctx->tgen; }
  KelNode *root() {
    void *cap = nullptr;
    return kel183(ctx->tree, 1, &cap) == 0 ? static_cast<KelNode *>(cap) : nullptr;
  }
  // The n-th ranked candidate (0 the best): its input, worth and rule; input -1 when none.
  struct Candidate {
    int32_t input = -1;
    double worth = 0;
    KelRule *rule = nullptr;
  };
  Candidate candidate(int32_t n) {
    Candidate c;
    double ranking = 0;
    if (kel978(ctx->primary_rules, n, &c.input, &c.worth, &ranking) != 0) return Candidate();
    double w = 0;
    if (kel977(ctx->primary_rules, n, &c.rule, &w) != 0) return Candidate();
    return c;
  }
  // Splits the root on an interval input at `cut` (below: node 2, else node 3), moves its rows to
  // the children and gives each child its class counts.
  void split_root(int32_t input, double cut, const std::vector<std::vector<double>> &rows, size_t column,
                  int32_t classes) {
    int64_t bytes = 0;
    check(kel097(2, KEL_RULE_INTERVAL, KEL_MV_USE_IN_SEARCH, 0, 0, &bytes) == 0);
    void *b = dsup_alloc(bytes);
    check(kel107(b, bytes, KEL_RULE_INTERVAL, KEL_MV_USE_IN_SEARCH, 2, 0) == 0);
    auto *r = static_cast<KelRule *>(b);
    check(kel120(r, input, "<") == 0);
    check(kel121(r, cut, -1) == 0);
    check(kel122(r, -1) == 0);
    check(kel171(root(), KEL_SUB_RULES, r, nullptr) == 0);
    dsup_free(b);
    check(kel529(ctx, 1, 0) == 0);
    int32_t first = 0;
    check(KelDbudWrap(ctx, 1, 1, &first) == 0);
    for (int32_t child = 2; child <= 3 && classes > 0; ++child) {
      void *cap = nullptr, *stats = nullptr;
      check(kel183(ctx->tree, child, &cap) == 0);
      check(kel155(static_cast<KelNode *>(cap), KEL_SUB_TARGET_STATS, 0, &stats) == 0);
      double *counts = nullptr;
      kel493(static_cast<KelClassNodeStats *>(stats), &counts, nullptr, nullptr);
      for (int32_t k = 0; k < classes; ++k) counts[k] = 0;
      for (const auto &row : rows)
        if ((row[column] < cut) == (child == 2)) counts[static_cast<size_t>(row[0])] += 1;
    }
  }
  int32_t ranked() {
    int32_t r = 0;
    kel972(ctx->primary_rules, &r, nullptr, nullptr, nullptr, nullptr);
    return r;
  }
};

}  // namespace mxy_fixture
