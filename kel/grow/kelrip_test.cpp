// Tree-sequence coverage over a model of three plants: the leaves of the sequence, the claiming
// plant of a row, and the exclusion of rows claimed by another plant.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/grow/kelgrow_testing.h"
#include "kel/grow/kelrip.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltplant_testutil.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {


// Variables y (target) and x; plants on x:
//   plant 0: 1 -> (2: x < 10, 3: flag 0x10)
//   plant 1: 4 (flag 0x400) -> (5: x < 20, 6: flag 0x10)
//   plant 2: 7 -> (8: x < 30, flag 0x40, -> (10, 11)), 9: flag 0x10)
struct Sequence {
  kelt::Plant p{{{1, 0, 2, 2}, {2, 1, -1, 0}, {3, 1, -1, 0}}, KEL_KIND_RULE_INDUCTION, 3};
  Sequence() {
    int64_t bytes = 0;
    EXPECT_EQ(kel640(4, &bytes), 0);
    void *set = dsup_alloc(bytes);
    EXPECT_EQ(kel670(set, bytes), 0);
    p.ctx->variable_set = static_cast<KelVariableSet *>(set);
    int32_t v = 0;
    EXPECT_EQ(kel674(p.ctx->variable_set, 1, "y", &v), 0);
    EXPECT_GE(kel687(p.ctx->variable_set, v, 2), 0);
    EXPECT_EQ(kel674(p.ctx->variable_set, 1, "x", &v), 0);
    split(1, 10);
    p.ngen(3)->ngen_flags |= 0x10;
    EXPECT_EQ(kel55b(p.ctx, 4), 0);
    for (const kelt::NodeSpec &s : {kelt::NodeSpec{4, 0, 5, 2}, {5, 4, -1, 0}, {6, 4, -1, 0}}) p.add(s);
    p.overview()->leaf_count = 2;
    split(4, 20);
    p.ngen(4)->ngen_flags |= 0x400;
    p.ngen(6)->ngen_flags |= 0x10;
    EXPECT_EQ(kel55b(p.ctx, 7), 0);
    for (const kelt::NodeSpec &s :
         {kelt::NodeSpec{7, 0, 8, 2}, {8, 7, 10, 2}, {9, 7, -1, 0}, {10, 8, -1, 0}, {11, 8, -1, 0}})
      p.add(s);
    p.overview()->leaf_count = 2;  // node 8 ends the descent: 8 and 9
    split(7, 30);
    split(8, 1);
    p.ngen(8)->ngen_flags |= 0x40;
    p.ngen(9)->ngen_flags |= 0x10;
  }
  void split(int32_t id, double cut) { EXPECT_EQ(kel170(p.node(id), KEL_SUB_RULES, growtest::cut_rule(2, cut), 2, nullptr), 0); }
};

TEST(KelRip, LeavesOfTheSequence) {
  Sequence s;
  ASSERT_EQ(s.p.ctx->tgen->plant_count, 3);
  ASSERT_EQ(s.p.ctx->tgen->current_plant, 2);
  int32_t entries = 0;
  std::vector<int32_t> out(8, -1);
  ASSERT_EQ(kel281(s.p.ctx, 0, out.data(), &entries), 0);  // a count only
  EXPECT_EQ(entries, 4);
  EXPECT_EQ(out[0], -1);
  EXPECT_EQ(kel281(s.p.ctx, 3, out.data(), &entries), -379);
  ASSERT_EQ(kel281(s.p.ctx, 8, out.data(), &entries), 0);
  EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + 4), (std::vector<int32_t>{2, 6, 8, 9}));
  EXPECT_EQ(s.p.ctx->tgen->current_plant, 2);
  // The last plant has more ending nodes than its leaf count allows.
  s.p.overview()->leaf_count = 1;
  EXPECT_EQ(kel281(s.p.ctx, 8, out.data(), &entries), -395);
  vekhost::clear_conditions();
}

TEST(KelRip, ClaimingPlantAndExclusion) {
  Sequence s;
  const double miss = dsup_missing();
  struct Case {
    double x;
    int rc;
    int32_t plant, node;
    int excluded;
  };
  const Case cases[] = {
      {5, 0, 0, 2, 1},     // plant 0 claims it; plant 2 is current: its target goes
      {miss, 0, 0, 1, 1},  // no branch at the root: the root claims it
      {15, 0, 1, 5, 1},    // passes node 3 (no claim), claimed by plant 1
      {25, 0, 2, 8, 0},    // node 8 ends the descent in the current plant
      {35, 1, INT32_MIN + 1, INT32_MIN + 1, 0},  // nobody claims it
  };
  for (const Case &c : cases) {
    double row[2] = {1.0, c.x};
    int32_t plant = 0, node = 0;
    EXPECT_EQ(kel282(s.p.ctx, row, &plant, &node), c.rc) << c.x;
    EXPECT_EQ(plant, c.plant) << c.x;
    EXPECT_EQ(node, c.node) << c.x;
    EXPECT_EQ(s.p.ctx->tgen->current_plant, 2);
    EXPECT_EQ(kel283(s.p.ctx, row), c.excluded) << c.x;
    EXPECT_EQ(wzmis(row[0]), c.excluded) << c.x;
    EXPECT_EQ(s.p.ctx->tgen->current_plant, 2);
  }
}

TEST(KelRip, OnePlantListsItsLeaves) {
  kelt::Plant p;  // 1 -> (2, 3), 2 -> (4, 5)
  p.overview()->leaf_count = 3;
  int32_t entries = 0;
  std::vector<int32_t> out(3);
  ASSERT_EQ(kel281(p.ctx, 3, out.data(), &entries), 0);
  EXPECT_EQ(entries, 3);
  EXPECT_EQ(out, (std::vector<int32_t>{4, 5, 3}));
}

}  // namespace
