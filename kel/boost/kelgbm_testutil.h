// Test support of the boosting module: a run context prepared for boosting (a class or interval
// target y, the pseudo target, an interval input x and optionally a weight w), plants grown by hand
// with cuts on x, and observation rows in the module's value layout.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/host.h"
#include "kel/boost/kelgbm.h"
#include "kel/frame/kelinit.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregt.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace gbmtest {

struct Spec {
  int32_t classes = 0;        // 0: interval target; else the number of levels of y
  int64_t rows = 10;          // training observations
  bool weight = false;        // a weight variable (role 4)
  double huber = -3;          // HUBER=
  int16_t depth = 10;         // MAXDEPTH
  int16_t branches = 2;       // MAXBRANCH
  std::vector<double> proportions = {};  // training class proportions (default: equal)
  int32_t inputs = 1;                    // interval inputs x, x2, x3, ...
  int32_t plants = 40;                   // room in the plant table
};

struct Boosted {
  KelContext *ctx = nullptr;
  KelTgen *g = nullptr;
  int32_t Y = -1, P = -1, X = -1, W = -1;
  std::vector<int32_t> inputs;  // positions of x, x2, ...
  int32_t width = 0;            // values of a row
  explicit Boosted(const Spec &s = Spec()) {
    vekhost::clear_conditions();
    vekhost::clear_captured();
    EXPECT_EQ(kel740(&ctx), 0);
    width = s.inputs + 10;
    EXPECT_EQ(kel759(ctx, width), 0);
    g = ctx->tgen;
    g->model_kind = KEL_KIND_BOOST;
    g->maximum_depth = s.depth;
    g->maximum_branches = s.branches;
    g->shrinkage = 1.0;
    g->huber_quantile = s.huber;
    ctx->observation_count = s.rows;
    EXPECT_EQ(KelTreeAllocPlants(ctx, s.plants, KEL_KIND_BOOST), 0);
    EXPECT_EQ(declare("y", 2, s.classes > 0 ? 0 : 2), 0);
    EXPECT_EQ(declare("0_PHYLUM_PSEUDO_Y", 16, 2), 0);
    for (int32_t j = 1; j <= s.inputs; ++j) {
      const std::string name = j == 1 ? "x" : "x" + std::to_string(j);
      EXPECT_EQ(declare(name.c_str(), 16, 2), 0);
      inputs.push_back(position(name.c_str()));
    }
    if (s.weight) {
      EXPECT_EQ(declare("w", 4, 2), 0);
    }
    Y = position("y");
    P = position("0_PHYLUM_PSEUDO_Y");
    X = position("x");
    W = s.weight ? position("w") : -1;
    if (s.classes > 0) {
      int32_t v = -1;
      EXPECT_EQ(kel756(ctx, 2, -1, 0, s.classes, 8, &v), 0);
      void *t = nullptr;
      EXPECT_EQ(kel647(ctx->variable_set, v, &t), 0);
      for (int32_t k = 0; k < s.classes; ++k) {
        const std::string text(1, static_cast<char>('A' + k));
        double code = -1;
        EXPECT_EQ(kel601(static_cast<KelLevelTable *>(t), text.c_str(), 1, &code), 0);
      }
      int64_t bytes = 0;
      EXPECT_EQ(kel500(s.classes, 0, 0, &bytes), 0);
      auto *ct = static_cast<KelClassTarget *>(dsup_alloc(bytes));
      EXPECT_EQ(kel508(ct, s.classes, 0, 0, 0, 0, bytes), 0);
      auto *tp = reinterpret_cast<double *>(reinterpret_cast<char *>(ct) + ct->offset[KEL_CLAT_TPROP]);
      for (int32_t k = 0; k < s.classes; ++k)
        tp[k] = s.proportions.empty() ? 1.0 / s.classes : s.proportions[static_cast<size_t>(k)];
      EXPECT_EQ(kel475(ct), 0);
      EXPECT_EQ(kel_ctx_store_in_slot(ctx, KEL_SLOT_TARGET, ct), 0);
    } else {
      // As a run describes the target (kel748): decisions for a node model only when the model
      // has one.
      const int node_model = g->node_model_kind != 6 ? 1 : 0;
      int64_t bytes = 0;
      EXPECT_EQ(kel360(0, 0, node_model, &bytes), 0);
      void *it = dsup_alloc(bytes);
      EXPECT_EQ(kel367(static_cast<KelIntervalTarget *>(it), 0, 0, node_model, bytes), 0);
      EXPECT_EQ(kel_ctx_store_in_slot(ctx, KEL_SLOT_TARGET, it), 0);
    }
    ctx->model_flags |= 0x8;
    EXPECT_EQ(KelInitRolePhylum(ctx), 0);
    for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  }
  ~Boosted() {
    vekhost::clear_conditions();
    EXPECT_EQ(kel741(ctx), 0);
  }
  int declare(const char *name, int32_t role, int32_t level) {
    return kel725(ctx, static_cast<int32_t>(std::strlen(name)), name, role, level, 5, nullptr);
  }
  int32_t position(const char *name) const {
    int32_t v = -1;
    kel651(ctx->variable_set, static_cast<int32_t>(std::strlen(name)), name, &v);
    return v;
  }
  KelBoostModel *model() {
    KelBoostModel *m = nullptr;
    EXPECT_EQ(KelGbmAlloc(ctx, &m), 0);
    return m;
  }
  // The root of the current plant; of a new plant when `fresh`.
  int32_t root(bool fresh = false) {
    if (fresh) {
      EXPECT_EQ(kel55a(ctx, nullptr), 0);
    }
    KelTrov *ov = nullptr;
    EXPECT_EQ(kel198(ctx->tree, &ov), 0);
    return ov->root_id;
  }
  // A node of any plant.
  KelNode *node(int32_t id) const {
    void *cap = nullptr;
    for (int32_t p = 0; p < g->plant_count; ++p)
      if (KelTreeGetCapPtr(ctx->tree, id, p, &cap) == 0) return static_cast<KelNode *>(cap);
    return nullptr;
  }
  KelNgen *ngen(int32_t id) const {
    KelNgen *x = nullptr;
    KelNode *n = node(id);
    return n != nullptr && kel160(n, &x) == 0 ? x : nullptr;
  }
  // Splits the node at x < cut (a missing x spread over the branches by their shares); gives the
  // first child's id.
  int32_t split(int32_t id, double cut, int32_t input = -1, int32_t policy = KEL_MV_DISTRIBUTE) {
    int64_t bytes = 0;
    EXPECT_EQ(kel097(2, KEL_RULE_INTERVAL, policy, 0, 0, &bytes), 0);
    void *b = dsup_alloc(bytes);
    EXPECT_EQ(kel107(b, bytes, KEL_RULE_INTERVAL, policy, 2, 0), 0);
    auto *r = static_cast<KelRule *>(b);
    EXPECT_EQ(kel120(r, input > 0 ? input : X, "<"), 0);
    EXPECT_EQ(kel121(r, cut, -1), 0);
    EXPECT_EQ(kel122(r, -1), 0);
    EXPECT_EQ(kel171(node(id), KEL_SUB_RULES, r, nullptr), 0);
    dsup_free(r);
    EXPECT_EQ(kel529(ctx, id, g->current_plant), 0);
    if (count_leaves) {
      int32_t leaves = 0;
      EXPECT_EQ(kel962(ctx, nullptr, &leaves), 0);
    }
    return ngen(id)->first_child_id;
  }
  bool count_leaves = true;  // split() numbers the plant's leaves after each split
  std::vector<double> row(double x, double y, double w = 1) const {
    std::vector<double> r(static_cast<size_t>(width), 0.0);
    r[static_cast<size_t>(X - 1)] = x;
    r[static_cast<size_t>(Y - 1)] = y;
    if (W > 0) r[static_cast<size_t>(W - 1)] = w;
    return r;
  }
};

}  // namespace gbmtest
