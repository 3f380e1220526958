// The random-input tasks: the run's generator made once on the context; the root then wants the
// tail pass (kind 3) and the counting pass (kind 15), its children neither; each kind hands its
// pass to the generator and refuses the other kind's record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "syl/engine/sylengine.h"
#include "syl/engine/syltnod.h"
#include "syl/engine/syltree_testutil.h"
#include "syl/tasks/sylrand.h"
#include "syl/tasks/syltrn.h"

namespace {

using syltree::Vars;
using syltree::with_tree;

TEST(SylRandomInputTask, RootWantsBothPassesAndEachKindFeedsItsPass) {
  with_tree(Vars{1, {11}, false}, 0, [](KelContext *ctx) {
    int32_t y = -1;
    ASSERT_EQ(kel651(ctx->variable_set, 1, "Y", &y), 0);
    ASSERT_EQ(kel683(ctx->variable_set, y, 1, 3), 0);
    SylNodeTasks *root = nullptr;
    ASSERT_EQ(syl421(ctx), 0);
    void *generator = ctx->random_inputs;
    ASSERT_NE(generator, nullptr);
    ASSERT_EQ(syl421(ctx), 0);
    EXPECT_EQ(ctx->random_inputs, generator);  // made once
    ASSERT_EQ(syl423(ctx, 1, 0, nullptr, &root), 0);
    EXPECT_EQ(root->state[SYL_KIND_RANDOM_INPUTS_1], SYL_WANT);
    EXPECT_EQ(root->state[SYL_KIND_RANDOM_INPUTS_2], SYL_WANT);
    SylNodeTasks *child = nullptr;
    ASSERT_EQ(syl423(ctx, 2, 0, nullptr, &child), 0);
    EXPECT_EQ(child->state[SYL_KIND_RANDOM_INPUTS_1], SYL_ZERO);
    EXPECT_EQ(child->state[SYL_KIND_RANDOM_INPUTS_2], SYL_ZERO);

    int64_t bytes[2] = {};
    ASSERT_EQ(syl502(&bytes[0]), 0);
    ASSERT_EQ(syl512(&bytes[1]), 0);
    EXPECT_EQ(bytes[0], 24);
    EXPECT_EQ(bytes[1], 24);
    SylRandomInputTask first{}, second{};
    ASSERT_EQ(syl505(&first, bytes[0], ctx), 0);
    ASSERT_EQ(syl515(&second, bytes[1], ctx), 0);
    EXPECT_EQ(first.header.type_tag, SYL_TRN0_TAG);
    EXPECT_EQ(second.header.type_tag, SYL_TRN1_TAG);
    int32_t positions[3] = {}, count = 0;
    ASSERT_EQ(syl504(&first, 3, positions, &count), 0);
    EXPECT_EQ(count, 2);  // source and uniform number, no companion
    EXPECT_EQ(positions[0], y);
    // Source values 1, 2, 2, 3 in column y - 1.
    std::vector<double> row(8, 0.0);
    const double kValues[] = {1, 2, 2, 3};
    for (double x : kValues) {
      row[static_cast<size_t>(y - 1)] = x;
      ASSERT_EQ(syl501(&first, 8, row.data()), 0);
    }
    ASSERT_EQ(syl503(&first), 0);
    for (double x : kValues) {
      row[static_cast<size_t>(y - 1)] = x;
      ASSERT_EQ(syl511(&second, 8, row.data()), 0);
    }
    ASSERT_EQ(syl513(&second), 0);
    auto *r = static_cast<SylRandomInputs *>(generator);
    EXPECT_EQ(r->flags & (SYL_RAND_PASS1 | SYL_RAND_PASS2 | SYL_RAND_DISTINCT),
              SYL_RAND_PASS1 | SYL_RAND_PASS2 | SYL_RAND_DISTINCT);
    EXPECT_EQ(syl_rand_counts(r)[0], 1);
    EXPECT_EQ(syl_rand_counts(r)[1], 3);
    EXPECT_EQ(syl_rand_counts(r)[2], 4);
    // A record of one kind is refused by the other.
    EXPECT_EQ(syl511(&first, 8, row.data()), -390);
    EXPECT_EQ(syl503(&second), -390);
    EXPECT_EQ(syl501(nullptr, 8, row.data()), -390);
    vekhost::clear_conditions();
  });
}

}  // namespace
