// A run context with named variables and level tables, for the tests of the target set-up and
// the target and decision conformance.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "kel/frame/kelinit.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

struct TargetRun {
  KelContext *ctx = nullptr;
  KelTgen *g = nullptr;
  TargetRun() {
    vekhost::clear_conditions();
    EXPECT_EQ(kel740(&ctx), 0);
    EXPECT_EQ(kel759(ctx, 40), 0);
    EXPECT_EQ(kel550(ctx->tgen, &g), 0);
    g->model_kind = KEL_KIND_TREE;
  }
  ~TargetRun() {
    ctx->model_flags &= ~uint64_t{0x1};  // the decision matrix's arrays are the test's own
    kel741(ctx);
  }
  KelVariableSet *set() { return ctx->variable_set; }
  int32_t var(const std::string &name, int32_t role, int32_t level) {
    int32_t v = -1;
    EXPECT_EQ(kel674(set(), static_cast<int32_t>(name.size()), name.c_str(), &v), 0);
    EXPECT_GE(kel687(set(), v, role), 0);
    EXPECT_GE(kel688(set(), v, level), 0);
    kel641(set());
    return v;
  }
  // A new level table for the variable at `v` holding the texts in order.
  KelLevelTable *levels(int32_t v, const std::vector<std::string> &texts, int32_t width = 8) {
    EXPECT_GE(kel756(ctx, 0, v, 0, static_cast<int32_t>(texts.size()) + 1, width, nullptr), 0);
    KelLevelTable *t = table(v);
    for (const std::string &s : texts) {
      double code = -1;
      EXPECT_EQ(kel601(t, s.c_str(), static_cast<int32_t>(s.size()), &code), 0) << s;
    }
    return t;
  }
  KelLevelTable *table(int32_t v) {
    void *t = nullptr;
    EXPECT_EQ(kel647(set(), v, &t), 0);
    return static_cast<KelLevelTable *>(t);
  }
  std::string text(KelLevelTable *t, int32_t k) {
    char buf[64];
    int32_t len = 0;
    EXPECT_EQ(kel609(t, k, sizeof buf, buf, &len), 0);
    return std::string(buf, static_cast<size_t>(len));
  }
  int32_t count(KelLevelTable *t) {
    int32_t n = -1;
    EXPECT_EQ(kel619(t, &n, nullptr, nullptr, nullptr), 0);
    return n;
  }
  void *slot(int32_t id) {
    void *cap = nullptr;
    return kel183(ctx->tree, id, &cap) == 0 ? cap : nullptr;
  }
};
