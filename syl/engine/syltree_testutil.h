// Test support of the engine's node records and task kinds: a run context in a step frame with a
// variable set (a target Y and inputs X1 ..), a class target of some classes in slot -3 and a small
// hand-made plant: 1 -> (2, 3), 2 -> (4, 5).  classes 0: an interval target instead.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregt.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace syltree {

// The variables of a run: the target first, then the inputs with their roles.
struct Vars {
  int32_t inputs = 4;
  std::vector<int32_t> roles;  // per input (default 16: split input)
  bool treatment = false;      // a role-9 variable after the inputs
};

// Runs body(ctx) in a step frame on a fresh context with the variables and the plant; the context
// is released afterwards.  Positions: Y is 1, input i (from 1) is i + 1.
template <typename F>
void with_tree(const Vars &vars, int32_t classes, F body) {
  vekhost::step_begin();
  vekhost::clear_captured();
  vekhost::run_in_frame([&] {
    xinit();
    KelContext *ctx = nullptr;
    ASSERT_EQ(kel740(&ctx), 0);
    ctx->tgen->model_kind = KEL_KIND_TREE;
    ctx->observation_count = 20;
    ASSERT_EQ(kel759(ctx, vars.inputs + 4), 0);
    auto add = [&](const std::string &name, int32_t role, int32_t level) {
      int32_t v = 0;
      EXPECT_EQ(kel674(ctx->variable_set, static_cast<int32_t>(name.size()), name.c_str(), &v), 0);
      EXPECT_GE(kel687(ctx->variable_set, v, role), 0);
      EXPECT_GE(kel688(ctx->variable_set, v, level), 0);
    };
    add("Y", 2, classes == 0 ? 2 : 0);
    for (int32_t i = 0; i < vars.inputs; ++i)
      add("X" + std::to_string(i + 1), i < static_cast<int32_t>(vars.roles.size()) ? vars.roles[i] : 16, 2);
    if (vars.treatment) add("T", 9, 0);
    ASSERT_EQ(kel55b(ctx, 1), 0);
    int64_t bytes = 0;
    void *target = nullptr;
    if (classes == 0) {
      ctx->model_flags |= 0x1000;
      ASSERT_EQ(kel360(0, 0, 0, &bytes), 0);
      target = dsup_alloc(bytes);
      ASSERT_EQ(kel367(static_cast<KelIntervalTarget *>(target), 0, 0, 0, bytes), 0);
    } else {
      ASSERT_EQ(kel500(classes, 0, 0, &bytes), 0);
      target = dsup_alloc(bytes);
      ASSERT_EQ(kel508(static_cast<KelClassTarget *>(target), classes, 0, 0, 0, 0, bytes), 0);
    }
    ASSERT_EQ(kel189(ctx->tree, KEL_SLOT_TARGET), 0);
    ASSERT_EQ(kel190(ctx->tree, KEL_SLOT_TARGET, target), 0);
    ASSERT_EQ(kel530(ctx, 1, 0, 0, 1, 1, nullptr), 0);
    for (int32_t c = 0; c < 2; ++c) ASSERT_EQ(kel530(ctx, 2 + c, 1, 0, 2, c, nullptr), 0);
    for (int32_t c = 0; c < 2; ++c) ASSERT_EQ(kel530(ctx, 4 + c, 2, 0, 2, c, nullptr), 0);
    body(ctx);
    EXPECT_EQ(kel741(ctx), 0);
  });
  vekhost::clear_conditions();
  vekhost::step_begin();
}

inline KelNode *node(KelContext *ctx, int32_t id) {
  void *capsule = nullptr;
  EXPECT_EQ(KelTreeGetCapPtr(ctx->tree, id, 0, &capsule), 0);
  return static_cast<KelNode *>(capsule);
}

inline KelNgen *ngen(KelContext *ctx, int32_t id) {
  KelNgen *x = nullptr;
  EXPECT_EQ(kel160(node(ctx, id), &x), 0);
  return x;
}

// An interval rule (or surrogate rule) on an input with one cut at 5.
inline KelRule *interval_rule(int32_t input, int32_t surrogate) {
  int64_t bytes = 0;
  EXPECT_EQ(kel097(2, KEL_RULE_INTERVAL, KEL_MV_USE_IN_SEARCH, 0, surrogate, &bytes), 0);
  auto *r = static_cast<KelRule *>(dsup_alloc(bytes));
  EXPECT_EQ(kel107(r, bytes, KEL_RULE_INTERVAL, KEL_MV_USE_IN_SEARCH, 2, surrogate), 0);
  EXPECT_EQ(kel120(r, input, "<"), 0);
  EXPECT_EQ(kel121(r, 5.0, -1), 0);
  return r;
}

// A searched interval rule on an input with one cut, stamped with a rule generation, given to a node.
inline void store_split(KelContext *ctx, int32_t id, int32_t input, int32_t generation) {
  KelRule *r = interval_rule(input, 0);
  ASSERT_EQ(kel122(r, -1), 0);
  ASSERT_EQ(kel12a(r), 0);
  ASSERT_EQ(kel12g(r, generation), 0);
  ASSERT_EQ(kel172(node(ctx, id), r), 0);
}

}  // namespace syltree
