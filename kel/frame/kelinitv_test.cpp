// Variable declarations, the pseudo target of boosted models, and the setters and getters of
// per-level values, the event level and the class target's decision and prior information.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host.h"
#include "kel/frame/kelinit.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregt.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

// An interval-target descriptor without decisions in slot -3.
static int interval_descriptor(KelContext *ctx) {
  int64_t bytes = 0;
  // The size is computed with the same counts that kel367 receives below; the two calls must agree
  // or the block would not fit the descriptor.
  int rc = kel360(0, 0, 1, &bytes);
  if (rc != 0) return rc;
  void *it = dsup_alloc(bytes);
  if ((rc = kel367(static_cast<KelIntervalTarget *>(it), 0, 0, 1, bytes)) != 0) return rc;
  ctx->model_flags |= 0x8;
  return kel_ctx_store_in_slot(ctx, KEL_SLOT_TARGET, it);
}

namespace {

// A fresh context for each test block, with the model kind set before the first declaration
// because kel725 reads it to accept or refuse a target. The destructor also checks that the
// context closes without error.
struct Decl {
  KelContext *ctx = nullptr;
  KelTgen *g = nullptr;
  explicit Decl(int32_t kind = KEL_KIND_UNSET) {
    vekhost::clear_conditions();
    vekhost::clear_captured();
    EXPECT_EQ(kel740(&ctx), 0);
    EXPECT_EQ(kel759(ctx, 20), 0);
    g = ctx->tgen;
    g->model_kind = kind;
  }
  ~Decl() {
    EXPECT_EQ(kel741(ctx), 0);
    // Conditions raised on purpose by one test would otherwise still be pending after it.
    vekhost::clear_conditions();
  }
  // The default order 5 means not given.
  int declare(const char *name, int32_t role, int32_t level, int32_t order = 5) {
    return kel725(ctx, static_cast<int32_t>(std::strlen(name)), name, role, level, order, nullptr);
  }
  // A level table of the variable of the role with the given level texts.
  void levels(int32_t role, std::initializer_list<const char *> texts) {
    int32_t v = -1;
    // The variable is looked up by role, with -1 as position, and its position comes back in v.
    // The table has room for exactly the given texts. A failed ASSERT leaves this helper, not the
    // calling test.
    ASSERT_EQ(kel756(ctx, role, -1, 0, static_cast<int32_t>(texts.size()), 8, &v), 0);
    void *t = nullptr;
    ASSERT_EQ(kel647(ctx->variable_set, v, &t), 0);
    // The order of insertion matters: the event-level test expects index 1 for the second text.
    for (const char *x : texts) {
      double code = -1;
      ASSERT_EQ(kel601(static_cast<KelLevelTable *>(t), x, static_cast<int32_t>(std::strlen(x)), &code), 0);
    }
  }
  int32_t position(const char *name) const {
    int32_t v = -1;
    // The status is ignored on purpose: for an unknown name v keeps its -1, which the tests
    // compare against.
    kel651(ctx->variable_set, static_cast<int32_t>(std::strlen(name)), name, &v);
    return v;
  }
};

TEST(KelDeclare, RolesLevelsAndRefusals) {
  Decl r;
  EXPECT_EQ(r.declare("x", 0, 2), -388);
  EXPECT_EQ(r.declare("x", 24, 2), -388);
  EXPECT_EQ(r.declare("t", 2, 3), -388);  // an undetermined target outside the WOE grouping
  EXPECT_EQ(r.position("t"), -1);        // ... is not registered
  vekhost::clear_conditions();
  // Role 7 is stored as 16, and level 3 is accepted for an input although it was refused for the
  // target above.
  ASSERT_EQ(r.declare("x", 7, 3), 0);
  int32_t role = 0, level = 0;
  kel667(r.ctx->variable_set, r.position("x"), &role);
  EXPECT_EQ(role, 16);
  EXPECT_EQ(kel668(r.ctx->variable_set, r.position("x"), &level), 1);  // still undetermined
  // The different level does not matter; the name alone makes it a duplicate.
  EXPECT_EQ(r.declare("x", 7, 2), 170);
  // A stop code without traceback entry; its condition names the variable.
  ASSERT_EQ(vekhost::pending_conditions().size(), 1u);
  EXPECT_EQ(vekhost::pending_conditions()[0].code, VEK_COND_BASE + 170);
  ASSERT_EQ(vekhost::pending_conditions()[0].values().size(), 1u);
  // Two characters, the x and its closing zero byte: the captured value includes the terminator.
  EXPECT_EQ(vekhost::pending_conditions()[0].values()[0], std::string("x", 2));
  vekhost::clear_conditions();
  EXPECT_EQ(kel727(r.ctx, 1, "x"), 0);
  kel667(r.ctx->variable_set, r.position("x"), &role);
  EXPECT_EQ(role, 3);
  EXPECT_EQ(kel727(r.ctx, 3, "zzz"), 1);
}

TEST(KelDeclare, TreatmentAndBoosting) {
  {
    Decl r;
    ASSERT_EQ(r.declare("y", 2, 0), 0);
    // The default for a nominal target of a model of unset kind; the treatment variable then
    // replaces it with 10.
    EXPECT_EQ(r.g->criterion, 8);
    ASSERT_EQ(r.declare("tr", 9, 0), 0);
    EXPECT_EQ(r.g->criterion, 10);
    EXPECT_EQ(r.g->flag_word3 & KEL_F3_PVALUE, 0u);
  }
  {
    Decl r;
    ASSERT_EQ(r.declare("y", 2, 2), 0);
    // The target came first here, so the refusal comes from the treatment's declaration and not
    // from the target's criterion check.
    EXPECT_EQ(r.declare("tr", 9, 0), -283);
  }
  {
    Decl r(KEL_KIND_BOOST);
    // Boosting refuses an ordinal target before a criterion is chosen.
    EXPECT_EQ(r.declare("y", 2, 1), -224);
  }
  {
    Decl r(KEL_KIND_WOE_GROUPING);
    ASSERT_EQ(r.declare("y", 2, 3), 0);  // taken as nominal
    EXPECT_EQ(r.ctx->model_flags & 0x7000, 0x2000u);
    // The criterion was chosen for the nominal level although the declaration said undetermined.
    EXPECT_EQ(r.g->criterion, 1);
  }
}

// A boosted model with a nominal target of c levels grows c trees per iteration on an interval
// pseudo target; the class-target descriptor keeps the former target in slot -11.
TEST(KelPhylum, NominalTargetBecomesThePseudoTarget) {
  struct Case {
    std::initializer_list<const char *> levels;
    int32_t iterations;
    int16_t requested;
    int rc;
    int32_t loss;
    int16_t per_iteration;
    int16_t plants;
  } cases[] = {
      {{"A", "B", "C"}, 10, -1, 0, 1, 3, 30},
      {{"A", "B"}, KEL_INT_SENTINEL, 7, 0, 0, 1, 7},
      {{"A", "B", "C"}, KEL_INT_SENTINEL, 8, 0, 1, 3, 6},
      {{"A", "B", "C", "D"}, KEL_INT_SENTINEL, 3, -166, 1, 4, 0},
      {{"A", "B", "C"}, 11000, -1, -323, 1, 3, -1},
  };
  // The cases cover iterations times levels (10 * 3 = 30), two levels with one tree each
  // iteration, rounding down (8 to 6), a request below one iteration (3 of 4), and a product too
  // large for the count (33000).
  for (const Case &c : cases) {
    Decl r(KEL_KIND_BOOST);
    r.ctx->observation_count = 1000;  // the store of the first plant is sized by it
    ASSERT_EQ(r.declare("y", 2, 0), 0);
    // The pseudo target must be declared beforehand as an input; the conversion looks it up by
    // name and does not create it.
    ASSERT_EQ(r.declare("0_PHYLUM_PSEUDO_Y", 16, 2), 0);
    r.levels(2, c.levels);
    r.g->iteration_count = c.iterations;
    r.g->requested_plant_count = c.requested;
    const int32_t n = static_cast<int32_t>(c.levels.size());
    int64_t bytes = 0;
    // A class descriptor for n levels is built by hand, sized first and then initialised in place,
    // so that there is something in slot -3 to move.
    ASSERT_EQ(kel500(n, 0, 0, &bytes), 0);
    void *ct = dsup_alloc(bytes);
    ASSERT_EQ(kel508(static_cast<KelClassTarget *>(ct), n, 0, 0, 0, 0, bytes), 0);
    ASSERT_EQ(kel_ctx_store_in_slot(r.ctx, KEL_SLOT_TARGET, ct), 0);
    r.ctx->model_flags |= 0x8;
    // The expectations from here to the check of c.rc hold for the refused cases too: loss, trees
    // per iteration, roles and descriptors change before the tree count is tested.
    EXPECT_EQ(KelInitRolePhylum(r.ctx), c.rc) << n;
    EXPECT_EQ(r.g->boost_loss, c.loss) << n;
    EXPECT_EQ(r.g->trees_per_iteration, c.per_iteration) << n;
    // A product that is too large leaves the request at -1, while a request rounded down to
    // nothing has already been stored as 0.
    EXPECT_EQ(r.g->requested_plant_count, c.plants) << n;
    void *moved = nullptr;
    EXPECT_EQ(kel196(r.ctx->tree, KEL_SLOT_REAL_TARGET, &moved), 0);
    // The same pointer, so the descriptor was moved and not rebuilt.
    EXPECT_EQ(moved, ct);
    if (c.rc == 0) {
      EXPECT_EQ(kel196(r.ctx->tree, KEL_SLOT_TARGET, &moved), 0);  // the pseudo target's
    }
    void *pseudo = nullptr;  // the interval descriptor of the pseudo target
    EXPECT_EQ(kel196(r.ctx->tree, KEL_SLOT_TARGET, &pseudo), 0) << n;
    EXPECT_NE(kel_regt_get_ptr(pseudo), nullptr) << n;
    EXPECT_EQ(r.ctx->model_flags & 0x7000, 0x1000u);
    int32_t role = 0;
    kel667(r.ctx->variable_set, r.position("y"), &role);
    EXPECT_EQ(role, 6);
    kel667(r.ctx->variable_set, r.position("0_PHYLUM_PSEUDO_Y"), &role);
    EXPECT_EQ(role, 2);
    // A refused conversion returns before the criterion, the p-value flag and the converted bit
    // are written.
    if (c.rc != 0) continue;
    EXPECT_EQ(r.g->criterion, 7);
    EXPECT_EQ(r.g->flag_word3 & KEL_F3_PVALUE, 0u);
    EXPECT_EQ(r.g->flag_word1 & 0xff, 0u);
    EXPECT_NE(r.ctx->model_flags & 0x10000, 0u);
    EXPECT_EQ(KelInitRolePhylum(r.ctx), 0);  // converted once only
    EXPECT_EQ(kel196(r.ctx->tree, KEL_SLOT_TARGET, &moved), 0);
    // A second conversion would have replaced the descriptor in slot -3; the unchanged pointer
    // shows that the call returned early.
    EXPECT_EQ(moved, pseudo);
    EXPECT_GE(r.g->current_plant, 0);  // a plant to grow
  }
}

TEST(KelPhylum, IntervalTargetAndHuberLoss) {
  struct Case {
    double quantile;
    int32_t loss;
  } cases[] = {{-3.0, 2}, {0.9, 3}, {0.0005, 2}, {0.9995, 2}};
  // With N = 1000 the bounds are 0.001 and 0.999. The negative quantile stands for none given, and
  // the last two values fall just outside either end, so all three keep loss 2.
  for (const Case &c : cases) {
    Decl r(KEL_KIND_BOOST);
    r.ctx->observation_count = 1000;  // the quantile must lie in [1/N, (N-1)/N]
    ASSERT_EQ(r.declare("y", 2, 2), 0);
    ASSERT_EQ(r.declare("0_PHYLUM_PSEUDO_Y", 16, 2), 0);
    r.g->huber_quantile = c.quantile;
    ASSERT_EQ(interval_descriptor(r.ctx), 0);
    ASSERT_EQ(KelInitRolePhylum(r.ctx), 0);
    EXPECT_EQ(r.g->boost_loss, c.loss) << c.quantile;
    EXPECT_NE(r.ctx->model_flags & 0x2000000, 0u);
  }
  Decl plain(KEL_KIND_TREE);
  ASSERT_EQ(plain.declare("y", 2, 2), 0);
  EXPECT_EQ(KelInitRolePhylum(plain.ctx), 0);  // nothing to do for a plain tree
  // Still the default of an interval target; a conversion would have written 7.
  EXPECT_EQ(plain.g->criterion, 9);
}

TEST(KelLevelValues, PerLevelValuesOfTheDecisionVariable) {
  Decl r;
  double v = 0;
  // Reading works without a variable set and gives a missing value with status 1, while setting a
  // value in the same state is an error.
  EXPECT_EQ(kel435(r.ctx, 1, "A", &v), 1);  // none yet: missing
  EXPECT_TRUE(wzmis(v));
  EXPECT_EQ(kel711(r.ctx, 1, "A", 2.0), -320);
  ASSERT_EQ(r.declare("d", 1, 0), 0);
  r.levels(1, {"A", "B", "C"});
  // Filling with missing creates the three entries but leaves the flag clear, since the flag tells
  // whether some level has a value.
  ASSERT_EQ(kel712(r.ctx, dsup_missing()), 0);
  EXPECT_EQ(r.g->level_value_count, 3);
  EXPECT_EQ(r.g->flag_word3 & KEL_F3_LEVEL_VALUES, 0u);
  ASSERT_EQ(kel711(r.ctx, 1, "B", 2.5), 0);
  EXPECT_NE(r.g->flag_word3 & KEL_F3_LEVEL_VALUES, 0u);
  EXPECT_EQ(kel435(r.ctx, 1, "B", &v), 0);
  EXPECT_EQ(v, 2.5);
  // A text that is not in the level table is refused and does not add a level.
  EXPECT_EQ(kel711(r.ctx, 1, "Q", 1.0), -325);
  ASSERT_EQ(kel711(r.ctx, 1, "B", dsup_missing()), 0);  // the last set value cleared
  EXPECT_EQ(r.g->flag_word3 & KEL_F3_LEVEL_VALUES, 0u);
  ASSERT_EQ(kel712(r.ctx, 4.0), 0);
  // C was not set by itself, so its value shows that kel712 fills the levels together.
  EXPECT_EQ(kel435(r.ctx, 1, "C", &v), 0);
  EXPECT_EQ(v, 4.0);
}

TEST(KelEventLevel, KeptAsTextUntilTheTargetHasLevels) {
  Decl r;
  int32_t index = 0;
  ASSERT_EQ(r.declare("y", 2, 0), 0);
  ASSERT_EQ(kel713(r.ctx, 3, "YES", &index), 0);  // no level table yet: the text is kept
  // The index cannot be known without a level table, so the sentinel comes back with a success
  // status.
  EXPECT_EQ(index, KEL_INT_SENTINEL);
  char buf[8] = {};
  int32_t len = 0;
  // A width of 2 cuts the kept text, and the length reported is that of the cut text. Width 0 with
  // no buffer, further down, asks for the full length of 3.
  ASSERT_EQ(kel43e(r.ctx, 2, &len, buf, &index), 0);
  EXPECT_EQ(std::string(buf, 2), "YE");
  EXPECT_EQ(len, 2);
  EXPECT_EQ(index, -1);
  ASSERT_EQ(kel43e(r.ctx, 0, &len, nullptr, nullptr), 0);
  EXPECT_EQ(len, 3);
  // A refused text leaves no length that a reader would take for a text.
  EXPECT_EQ(kel_init_set_event_tgen(r.ctx, 0, "X"), -388);
  ASSERT_EQ(kel43e(r.ctx, 8, &len, buf, nullptr), 0);
  EXPECT_EQ(len, 0);
  vekhost::clear_conditions();
  r.levels(2, {"NO", "YES"});
  // With a table present the text must be one of its levels; an unknown one gives the positive
  // status 203.
  EXPECT_EQ(kel713(r.ctx, 5, "MAYBE", &index), 203);
  ASSERT_EQ(kel713(r.ctx, 3, "YES", &index), 0);
  // Level indices count from 0, so the second text has index 1.
  EXPECT_EQ(index, 1);
}

TEST(KelEventLevel, IntervalTargetsAndTheClassTargetsInformation) {
  Decl r;
  ASSERT_EQ(r.declare("y", 2, 2), 0);
  // The outputs start at 9 so that a value written by the call can be told from one left alone.
  int32_t index = 0, classes = 9, decisions = 9, flag = 9, mode = 0;
  EXPECT_EQ(kel713(r.ctx, 1, "A", &index), 153);
  EXPECT_EQ(kel43e(r.ctx, 1, nullptr, nullptr, nullptr), 153);
  double *m = nullptr;
  // Status 316 is positive, yet the class count and the pointer are still reset, so a caller does
  // not read old values.
  EXPECT_EQ(kel437(r.ctx, &classes, &decisions, &flag, &m), 316);
  EXPECT_EQ(classes, 0);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(kel702(r.ctx, &mode, &classes, nullptr), -177);
  vekhost::clear_conditions();
  Decl n;
  ASSERT_EQ(n.declare("y", 2, 0), 0);
  n.g->flag_word3 |= KEL_F3_PRIORS_PROPORTIONAL;
  // Points at a real field first, so the null pointer expected below must come from the call.
  double *priors = &n.g->alpha;
  EXPECT_EQ(kel702(n.ctx, &mode, &classes, &priors), 1);  // no descriptor yet: the block's mode
  EXPECT_EQ(mode, 4);
  EXPECT_EQ(classes, -1);
  EXPECT_EQ(priors, nullptr);
}

TEST(KelSubtree, ChoiceReadBack) {
  Decl r;
  int32_t bits = 0, leaves = -1, measure = 0, state = -1;
  // With the choice bits cleared the reader returns 1 and reports 0x1000 with 0 leaves in their
  // place.
  r.g->flag_word1 &= ~0x7000u;
  r.g->assessment_measure = 2;
  EXPECT_EQ(kel704(r.ctx, &bits, &leaves, &measure, &state), 1);
  EXPECT_EQ(bits, 0x1000);
  EXPECT_EQ(leaves, 0);
  EXPECT_EQ(measure, 2);
  EXPECT_EQ(state, 0);
  ASSERT_EQ(kel723(r.ctx, 0x4000, 12), 0);
  ASSERT_EQ(kel717(r.ctx, KEL_F1_SEQWITHVALID), 0);
  EXPECT_EQ(kel704(r.ctx, &bits, &leaves, &measure, &state), 0);
  EXPECT_EQ(bits, 0x4000);
  EXPECT_EQ(leaves, 12);
  EXPECT_EQ(state, 1);  // no assessed sequence
  // The measure changes from 2 to 10, and the reader that returned 0 just before now returns 1.
  ASSERT_EQ(kel707(r.ctx, 10), 0);
  EXPECT_EQ(kel704(r.ctx, &bits, &leaves, &measure, &state), 1);
}

TEST(KelSmallSetters, ApplicationModeAndNodeModel) {
  Decl r;
  EXPECT_EQ(kel70b(r.ctx, 2), -166);
  ASSERT_EQ(kel70b(r.ctx, 1), 0);
  EXPECT_EQ(r.g->application_mode, 1);
  // Both ends of the ranges are tried, and 40000 is a leaf size beyond 16 bits. Kind code 99 and
  // item 7 are unknown but return 0.
  struct Case {
    int32_t item, value;
    int rc;
  } cases[] = {{2, 1, -166}, {2, 101, -166}, {2, 100, 0}, {3, 0, -166}, {3, 40000, -166}, {5, 51, -166},
               {5, 50, 0},   {6, 0, -166},   {6, 9, 0},    {4, 43, 0},   {4, 99, 0},       {7, 1, 0}};
  for (const Case &c : cases) EXPECT_EQ(kel726(r.ctx, c.item, c.value), c.rc) << c.item << " " << c.value;
  // The refused 1 and 101 came before the accepted 100, and for the inputs the refused 51 came
  // before 50.
  EXPECT_EQ(r.g->node_model_branches, 100);
  EXPECT_EQ(r.g->node_model_inputs, 50);
  EXPECT_EQ(r.g->node_model_parameter_size, 9);
  EXPECT_EQ(r.g->node_model_kind, 4);  // 99 leaves the kind as it was
}

}  // namespace
