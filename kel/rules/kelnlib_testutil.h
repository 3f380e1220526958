// Test support of the node library: a run context with a class target, a variable set and a plant
// whose tree the tests grow by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "kel/grow/kelclat.h"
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

namespace nlibtest {


// A class-target descriptor of two levels in the tree's target slot, and rows of 8 values.
inline void two_level_target(KelContext *ctx) {
  int64_t bytes = 0;
  EXPECT_EQ(kel500(2, 2, 0, &bytes), 0);
  auto *ct = static_cast<KelClassTarget *>(dsup_alloc(bytes));
  EXPECT_EQ(kel508(ct, 2, 2, 0, 0, 0, bytes), 0);
  EXPECT_EQ(kel189(ctx->tree, KEL_SLOT_TARGET), 0);
  EXPECT_EQ(kel190(ctx->tree, KEL_SLOT_TARGET, ct), 0);
  EXPECT_EQ(kel759(ctx, 8), 0);
}

// Plant 0 of ctx planted with root 1, the two-level class target and the interval input X: X's
// number.
inline int32_t root_with_input_x(KelContext *ctx) {
  EXPECT_EQ(kel55b(ctx, 1), 0);
  two_level_target(ctx);
  int32_t x = -1;
  EXPECT_GE(KelVsetGetIdOrRegister(ctx, 1, "X", 0, &x), 0);
  EXPECT_GE(kel688(ctx->variable_set, x, 2), 0);
  EXPECT_EQ(kel530(ctx, 1, 0, 0, 1, 1, nullptr), 0);
  return x;
}

// A context with a class target, a variable set (X interval, C nominal with levels A..E after the
// missing level, O ordinal with levels L1..L5) and plant 0 holding root 1.
struct Grown {
  KelContext *ctx = nullptr;
  int32_t X = 0, C = 0, O = 0;
  Grown() {
    vekhost::clear_conditions();
    EXPECT_EQ(kel740(&ctx), 0);
    ctx->tgen->model_kind = KEL_KIND_TREE;
    ctx->observation_count = 100;
    EXPECT_EQ(kel55b(ctx, 1), 0);
    two_level_target(ctx);
    X = variable("X", 2, 0);
    C = variable("C", 0, 5);
    O = variable("O", 1, 5);
    EXPECT_EQ(kel530(ctx, 1, 0, 0, 1, 1, nullptr), 0);
    for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  }
  ~Grown() { EXPECT_EQ(kel741(ctx), 0); }
  int32_t variable(const std::string &name, int32_t level, int levels) {
    int32_t v = -1;
    EXPECT_GE(KelVsetGetIdOrRegister(ctx, static_cast<int32_t>(name.size()), name.c_str(), 0, &v), 0);
    EXPECT_GE(kel688(ctx->variable_set, v, level), 0);
    if (levels > 0) {
      int64_t bytes = 0;
      const int32_t flags = KEL_VCHR_COUNTS | KEL_VCHR_MISSING_LEVEL;
      kel600(levels + 2, flags, 8, &bytes);
      auto *t = static_cast<KelLevelTable *>(dsup_alloc(bytes));
      EXPECT_EQ(kel621(t, bytes, flags, 8), 0);
      for (int i = 0; i < levels; ++i) {
        std::string k = level == 1 ? "L" + std::to_string(i + 1) : std::string(1, static_cast<char>('A' + i));
        double code = 0;
        EXPECT_EQ(kel601(t, k.c_str(), static_cast<int32_t>(k.size()), &code), 0);
      }
      EXPECT_EQ(kel675(ctx->variable_set, v, t), 0);
    }
    return v;
  }
  KelNode *node(int32_t id) const {
    void *cap = nullptr;
    return kel183(ctx->tree, id, &cap) == 0 ? static_cast<KelNode *>(cap) : nullptr;
  }
  KelNgen *ngen(int32_t id) const {
    KelNgen *x = nullptr;
    KelNode *n = node(id);
    return n != nullptr && kel160(n, &x) == 0 ? x : nullptr;
  }
  KelTrov *overview() const {
    KelTrov *v = nullptr;
    kel198(ctx->tree, &v);
    return v;
  }
  KelRule *make(int32_t kind, int32_t policy, int32_t B, int32_t N = 0) {
    int64_t bytes = 0;
    EXPECT_EQ(kel097(B, kind, policy, N, 0, &bytes), 0);
    void *b = dsup_alloc(bytes);
    EXPECT_EQ(kel107(b, bytes, kind, policy, B, 0), 0);
    return static_cast<KelRule *>(b);
  }
  // Gives the node a copy of the rule as its primary rule and frees the original.
  void install(int32_t id, KelRule *r) {
    ASSERT_EQ(kel171(node(id), KEL_SUB_RULES, r, nullptr), 0);
    dsup_free(r);
  }
  void cuts(int32_t id, int32_t input, std::vector<double> c, const char *rel = "<", int32_t policy = 1) {
    KelRule *r = make(input == O ? KEL_RULE_ORDINAL : KEL_RULE_INTERVAL, policy, 8);
    ASSERT_EQ(kel120(r, input, rel), 0);
    for (double x : c) ASSERT_EQ(kel121(r, x, -1), 0);
    ASSERT_EQ(kel122(r, -1), 0);
    install(id, r);
  }
  void lists(int32_t id, int32_t input, int32_t B, std::vector<std::pair<int, int>> adds, int32_t policy = 1,
             int32_t missing_branch = 0) {
    KelRule *r = make(KEL_RULE_NOMINAL, policy, B, 8);
    ASSERT_EQ(kel114(r, input, B), 0);
    for (auto [b, code] : adds) ASSERT_EQ(kel115(r, b, code), 0);
    if (missing_branch > 0) {
      ASSERT_EQ(kel123(r, missing_branch), 0);
    }
    ASSERT_EQ(kel116(r), 0);
    install(id, r);
  }
  // Root 1 split at X 5 (children 2, 3); node 3 split three ways on C (children 4, 5, 6).
  void standard() {
    cuts(1, X, {5});
    ASSERT_EQ(kel529(ctx, 1, 0), 0);
    lists(3, C, 3, {{1, 1}, {1, 2}, {2, 3}, {3, 4}, {3, 5}});
    ASSERT_EQ(kel529(ctx, 3, 0), 0);
  }
};

// A class target T with levels A and B for a score context, and the test tree's inputs X, C and O
// made inputs (role 15).
inline void class_target(Grown &t) {
  const int32_t T = t.variable("T", 0, 0);
  EXPECT_EQ(kel687(t.ctx->variable_set, T, 2), 0);
  EXPECT_EQ(kel682(t.ctx->variable_set, T, 0, 8), 0);
  int64_t bytes = 0;
  kel600(2, KEL_VCHR_COUNTS, 8, &bytes);
  auto *levels = static_cast<KelLevelTable *>(dsup_alloc(bytes));
  EXPECT_EQ(kel621(levels, bytes, KEL_VCHR_COUNTS, 8), 0);
  double code = 0;
  EXPECT_EQ(kel601(levels, "A", 1, &code), 0);
  EXPECT_EQ(kel601(levels, "B", 1, &code), 0);
  EXPECT_EQ(kel675(t.ctx->variable_set, T, levels), 0);
  for (int32_t v : {t.X, t.C, t.O}) EXPECT_EQ(kel687(t.ctx->variable_set, v, 15), 0);
}

}  // namespace nlibtest
