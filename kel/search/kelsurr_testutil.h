// Test support of the surrogate searches: a batch run whose root holds given rows, with a primary
// rule on its second column, so that the batch procedure's surrogates of a node can be found and
// compared.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/data/keldata.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace kelsurr {

// A run whose root (node 1) holds the rows: column 0 the target y, column 1 the primary input x
// (interval), further columns candidate inputs (role 15) of the given levels; nominal candidates
// get a level table of `levels` levels.
struct SurrRun {
  KelContext *ctx = nullptr;
  KelTrainingDataSet *ds = nullptr;
  std::vector<int32_t> pos;
  std::vector<void *> blocks;
  std::vector<int32_t> tabled;  // variables given a level table of ours
  KelClassTarget *class_target = nullptr;

  SurrRun(const std::vector<std::vector<double>> &rows, const std::vector<int32_t> &levels, int32_t nominal_levels = 0,
          int32_t frequency_column = -1) {
    vekhost::clear_conditions();
    EXPECT_EQ(kel740(&ctx), 0);
    ctx->tgen->model_kind = KEL_KIND_TREE;
    ctx->observation_count = static_cast<int64_t>(rows.size());
    EXPECT_EQ(kel55b(ctx, 1), 0);
    EXPECT_EQ(kel759(ctx, 8), 0);
    KelVariableSet *s = ctx->variable_set;
    for (size_t c = 0; c < levels.size(); ++c) {
      const std::string name = "v" + std::to_string(c);
      int32_t v = -1;
      EXPECT_GE(KelVsetGetIdOrRegister(ctx, static_cast<int32_t>(name.size()), name.c_str(), 0, &v), 0);
      const int32_t role = c == 0 ? 2 : static_cast<int32_t>(c) == frequency_column ? 4 : c == 1 ? 7 : 15;
      kel687(s, v, role);
      kel688(s, v, levels[c]);
      if (levels[c] == 0 && c > 0) {
        int64_t bytes = 0;
        kel600(nominal_levels + 2, 0, 8, &bytes);
        auto *t = static_cast<KelLevelTable *>(dsup_alloc(bytes));
        EXPECT_EQ(kel621(t, bytes, 0, 8), 0);
        for (int k = 0; k < nominal_levels; ++k) {
          const std::string text = "L" + std::to_string(k);
          double code = 0;
          EXPECT_EQ(kel601(t, text.data(), static_cast<int32_t>(text.size()), &code), 0);
        }
        EXPECT_EQ(kel675(s, v, t), 0);
        blocks.push_back(t);
        tabled.push_back(v);
      }
      pos.push_back(v);
    }
    kel641(s);
    s->nominalInputCount = 0;
    s->maxNominalLevels = 0;
    for (size_t c = 1; c < levels.size(); ++c)
      if (levels[c] == 0) {
        ++s->nominalInputCount;
        s->maxNominalLevels = nominal_levels;
      }
    int32_t highest = 0;
    for (int32_t v : pos) highest = v > highest ? v : highest;
    ctx->variable_count = highest;
    int64_t bytes = 0;
    EXPECT_EQ(kel500(2, 0, 0, &bytes), 0);
    auto *ct = static_cast<KelClassTarget *>(dsup_alloc(bytes));
    EXPECT_EQ(kel508(ct, 2, 0, 0, 0, 0, bytes), 0);
    EXPECT_EQ(kel189(ctx->tree, KEL_SLOT_TARGET), 0);
    EXPECT_EQ(kel190(ctx->tree, KEL_SLOT_TARGET, ct), 0);
    class_target = ct;
    kel000(&bytes);
    ds = static_cast<KelTrainingDataSet *>(dsup_alloc(bytes));
    EXPECT_EQ(kel005(ds, bytes, pos[0], frequency_column > 0 ? pos[static_cast<size_t>(frequency_column)] : -1, -1),
              0);
    KelDataPageSet *ps = nullptr;
    EXPECT_EQ(kel008(ds, highest, 0, 1, 0, nullptr, &ps), 0);
    for (const auto &r : rows) {
      std::vector<double> row(static_cast<size_t>(highest), 0.0);
      for (size_t c = 0; c < r.size(); ++c) row[static_cast<size_t>(pos[c] - 1)] = r[c];
      EXPECT_EQ(kel009(ps, row.data()), 0);
    }
    int64_t n = 0;
    EXPECT_EQ(kel007(ds, &n), 0);
    ctx->training_data = ds;
    EXPECT_EQ(kel530(ctx, 1, 0, 0, 1, 1, nullptr), 0);
    ctx->tgen->surrogate_count = 5;
    ctx->tgen->maximum_branches = 3;
    EXPECT_EQ(kel744(ctx, 0, 0, 0, nullptr), 0);
  }
  ~SurrRun() {
    for (int32_t v : tabled) kel675(ctx->variable_set, v, nullptr);
    ctx->training_data = nullptr;
    kel741(ctx);
    kel001(ds);
    dsup_free(ds);
    for (void *b : blocks) dsup_free(b);
  }
  // Gives the target two levels with these adjusted class factors.
  void factors(double f0, double f1) {
    int64_t bytes = 0;
    kel600(4, 0, 8, &bytes);
    auto *t = static_cast<KelLevelTable *>(dsup_alloc(bytes));
    EXPECT_EQ(kel621(t, bytes, 0, 8), 0);
    double code = 0;
    EXPECT_EQ(kel601(t, "N", 1, &code), 0);
    EXPECT_EQ(kel601(t, "Y", 1, &code), 0);
    EXPECT_EQ(kel675(ctx->variable_set, pos[0], t), 0);
    blocks.push_back(t);
    tabled.push_back(pos[0]);
    class_target->flags |= KEL_CLAT_AFACT_VALID;
    auto *p = reinterpret_cast<double *>(reinterpret_cast<char *>(class_target) +
                                         class_target->offset[KEL_CLAT_AFACT]);
    p[0] = f0;
    p[1] = f1;
  }
  // The primary rule on x: cuts with branches 1, 2, ... from the left.
  void primary(const std::vector<double> &cuts) {
    int64_t bytes = 0;
    ASSERT_EQ(kel097(4, KEL_RULE_INTERVAL, 2, 0, 0, &bytes), 0);
    void *b = dsup_alloc(bytes);
    ASSERT_EQ(kel107(b, bytes, KEL_RULE_INTERVAL, 2, 4, 0), 0);
    auto *r = static_cast<KelRule *>(b);
    ASSERT_EQ(kel120(r, pos[1], "<"), 0);
    for (size_t k = 0; k < cuts.size(); ++k) ASSERT_EQ(kel121(r, cuts[k], static_cast<int32_t>(k) + 1), 0);
    ASSERT_EQ(kel122(r, static_cast<int32_t>(cuts.size()) + 1), 0);
    void *cap = nullptr;
    ASSERT_EQ(kel183(ctx->tree, 1, &cap), 0);
    ASSERT_EQ(kel171(static_cast<KelNode *>(cap), KEL_SUB_RULES, r, nullptr), 0);
    dsup_free(b);
  }
  // A nominal primary rule on x: categories 1 and 2 to branches 1 and 2, missing values (and any
  // category it does not list) to branch `missing_branch`.
  void primary_nominal(int32_t missing_branch) {
    int64_t bytes = 0;
    ASSERT_EQ(kel097(8, KEL_RULE_NOMINAL, 2, 4, 0, &bytes), 0);
    void *b = dsup_alloc(bytes);
    ASSERT_EQ(kel107(b, bytes, KEL_RULE_NOMINAL, 2, 8, 0), 0);
    auto *r = static_cast<KelRule *>(b);
    ASSERT_EQ(kel114(r, pos[1], 2), 0);
    ASSERT_EQ(kel115(r, 1, 1), 0);
    ASSERT_EQ(kel115(r, 2, 2), 0);
    ASSERT_EQ(kel123(r, missing_branch), 0);
    ASSERT_EQ(kel116(r), 0);
    void *cap = nullptr;
    ASSERT_EQ(kel183(ctx->tree, 1, &cap), 0);
    ASSERT_EQ(kel171(static_cast<KelNode *>(cap), KEL_SUB_RULES, r, nullptr), 0);
    dsup_free(b);
  }
  // The surrogate kept for input v: its agreement and rule, or null.
  KelRule *kept(int32_t v, double *agreement) {
    KelRule *r = nullptr;
    double worth = 0;
    int32_t rank = -1;
    if (KelMemrGetRulePtrGivenX(ctx->primary_rules, v, &r, &worth, &rank) != 0 || r == nullptr) return nullptr;
    kel102(r, agreement);
    return r;
  }
};

}  // namespace kelsurr
