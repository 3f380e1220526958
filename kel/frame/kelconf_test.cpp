// Parameter conformance: defaults and checks by model kind, the pseudo variables, the criterion
// against the target kind, the memory budget, the assessment measure, and the stops of the size
// conformance, asserted over the whole parameter block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "kel/frame/kelinit.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr uint32_t kTraceback = 0x4412C00C;
constexpr int32_t kLevelNominal = 0, kLevelOrdinal = 1, kLevelInterval = 2;

bool raised(uint32_t n) {
  for (const auto &c : vekhost::pending_conditions())
    if (c.code == VEK_COND_BASE + n) return true;
  return false;
}
bool traced() {
  for (const auto &c : vekhost::pending_conditions())
    if (c.code == kTraceback) return true;
  return false;
}

// A run of a model kind: target "T" of a measurement level, `inputs` interval inputs, `rows` rows.
struct Conf {
  KelContext *ctx = nullptr;
  KelTgen *g = nullptr;
  Conf(int32_t kind, int32_t level, int32_t inputs = 3, int64_t rows = 1000) {
    vekhost::clear_conditions();
    vekhost::clear_captured();
    EXPECT_EQ(kel740(&ctx), 0);
    ctx->run_flags |= KEL_RUN_BATCH;
    g = ctx->tgen;
    g->model_kind = kind;
    ctx->observation_count = rows;
    EXPECT_EQ(kel759(ctx, inputs + 4), 0);
    add("T", 2, level);
    for (int32_t i = 0; i < inputs; ++i) add("X" + std::to_string(i + 1), 16, kLevelInterval);
    // The criterion a TARGET statement chooses for the target.
    g->criterion = level == kLevelInterval ? 3 /* F */ : 1 /* ENTROPY */;
  }
  ~Conf() {
    EXPECT_EQ(kel741(ctx), 0);
    vekhost::clear_conditions();
  }
  int32_t add(const std::string &name, int32_t role, int32_t level) {
    int32_t v = 0;
    EXPECT_EQ(kel674(ctx->variable_set, static_cast<int32_t>(name.size()), name.c_str(), &v), 0);
    EXPECT_GE(kel687(ctx->variable_set, v, role), 0);
    EXPECT_GE(kel688(ctx->variable_set, v, level), 0);
    return v;
  }
  int32_t find(const char *name) const {
    int32_t v = -1;
    return kel651(ctx->variable_set, static_cast<int32_t>(std::strlen(name)), name, &v) == 0 ? v : -1;
  }
};

// Byte offsets where two blocks differ, as a readable list.
std::string differences(const KelTgen &a, const KelTgen &b) {
  std::string out;
  const auto *x = reinterpret_cast<const unsigned char *>(&a);
  const auto *y = reinterpret_cast<const unsigned char *>(&b);
  for (size_t i = sizeof(KelCapsuleHeader); i < sizeof(KelTgen); ++i)
    if (x[i] != y[i]) out += std::to_string(i) + " ";
  return out;
}

// What conformance itself writes into an untouched block of an interval-target run (criterion F,
// no training table, a 64M budget), before the size and count conformance: the plants and the
// parameters of the model kind, the worth, the adjustment count (the N inputs), the subtree and
// sequence choice, the step, the node model, the exhaustive limit, the data source, the memory
// size, the missing-value policy and the assessment measure.
void write_conformance(KelTgen *e, int32_t kind, int16_t plants, int32_t n) {
  e->requested_plant_count = plants;
  e->plant_count = 0;  // no plant yet: counted from 0, none current
  e->current_plant = -1;
  if (kind == 0 || kind == 8) e->flag_word4 |= KEL_F4_CONFORMED_BAGGING;
  if (kind == 1) e->shrinkage = 0.2;
  if (kind == 2) {
    e->rule_induction_57 = 0.6;
    e->rule_induction_58 = 100.0;
    e->rule_induction_59 = 1.7976931348623157e+308;
  }
  e->worth = 0.0;  // no p-value criterion
  e->worth_limit = 0.0;
  e->adjustment_input_count = n;
  e->flag_word1 &= ~0xFFu;
  e->flag_word1 |= KEL_F1_SUBTREE_ASSESS | KEL_F1_SEQWITHVALID;
  e->step_method = 2;  // method 3 is method 2 without a step
  e->worth_step = 0.0;
  e->worth_step_threshold = 0.0;
  e->node_model_inputs = 0;
  e->exhaustive_limit = 5000;
  e->flag_word3 |= 0x400;  // no training table
  e->memory_size = 64 * 1024;
  e->missing_policy = 2;
  e->validation_flag = 0;
  e->assessment_measure = 5;  // the block's measure 10, interval target, no lift depth
  e->flag_word3 |= 0x100000;
}

}  // namespace

// The whole block after conformance, for the model kinds of one tree, bagging, boosting, rule
// induction and forests: what conformance itself sets (below, from the rules of each kind), and
// then the size and count conformance over it, asserted byte for byte against a second run.
TEST(KelConform, WholeBlockByModelKind) {
  vekhost::set_option("MEMSIZE", "64M");
  for (int32_t kind : {0, 1, 2, 4, 8}) {
    for (int32_t iterations : {KEL_INT_SENTINEL, 100}) {
      if (iterations == 100 && kind != KEL_KIND_BOOST) continue;
      Conf a(kind, kLevelInterval), b(kind, kLevelInterval);
      a.g->iteration_count = b.g->iteration_count = iterations;
      ASSERT_EQ(kel433(a.ctx), 0) << kind;

      // Conformance proper, written out for the second run.
      KelTgen *e = b.g;
      int16_t plants = kind == 0 || kind == 8 ? 50 : kind == 1 ? (iterations > 0 ? 100 : 50) : kind == 2 ? 5 : 1;
      EXPECT_EQ(a.g->requested_plant_count, plants) << kind;
      ASSERT_LT(e->plant_count, 0);
      write_conformance(e, kind, plants, 3);
      b.ctx->model_flags |= 0x1000 | 0x2000000;
      b.ctx->run_flags |= 0x80;
      ASSERT_EQ(kel399(b.ctx), 0);
      EXPECT_EQ(differences(*a.g, *b.g), "") << "kind " << kind;

      EXPECT_EQ(a.ctx->model_flags, 0x2u | 0x1000u | 0x2000000u) << kind;
      const bool freq = kind == 0 || kind == 8;
      EXPECT_EQ(a.find("0FREQ000") > 0, freq) << kind;
      EXPECT_EQ(a.find("0_PHYLUM_PSEUDO_Y") > 0, kind == 1) << kind;
      int32_t count = 0;
      kel660(a.ctx->variable_set, 7, &count);
      EXPECT_EQ(a.ctx->variable_count, count) << kind;

      // A second call changes nothing.
      const KelTgen conformed = *a.g;
      const uint64_t flags = a.ctx->model_flags;
      ASSERT_EQ(kel433(a.ctx), 0);
      EXPECT_EQ(differences(conformed, *a.g), "");
      EXPECT_EQ(a.ctx->model_flags, flags);
    }
  }
  vekhost::set_option("MEMSIZE", "");
}

// The whole block after conformance, written out by hand from an untouched block for the cases of
// each model kind: the caps by rows (20 rows cap 50 branches, the atoms and the bins) and by inputs
// (80 inputs cap rules and surrogates at 50, 30 inputs at 29), one rule per input (-3 with 12
// inputs gives 11), the plants of boosting (100 iterations give 100 plants, none 50), and the
// frequency variable of bagging and forests.  Interval target (criterion F), no training table,
// a 64M memory budget; a second call changes nothing.
TEST(KelConform, WholeBlockWrittenOut) {
  vekhost::set_option("MEMSIZE", "64M");
  struct Case {
    const char *what;
    int32_t kind;
    int64_t rows;
    int32_t inputs;
    int16_t branches_in, rules_in, surrogates_in;
    int32_t iterations;
    bool freq;
    // Expected.
    int16_t plants, depth, branches, atoms;
    int32_t bins, leaf, split;
    int16_t rules, surrogates;
    int32_t at_once;
  } cases[] = {
      // Atoms 15 x 50 and bins 10 x 50 capped by the rows too; leaf 5, split 2 x 5.
      {"20 rows", 4, 20, 3, 50, -32768, -32768, KEL_INT_SENTINEL, false, 1, 6, 20, 20, 20, 5, 10, 2, 0, -1},
      // Atoms 15 x 2, bins 10 x 10.
      {"80 inputs", 4, 1000, 80, -1, 70, 60, KEL_INT_SENTINEL, false, 1, 6, 2, 30, 100, 5, 10, 50, 50, -1},
      {"30 inputs", 2, 1000, 30, -1, 40, 40, KEL_INT_SENTINEL, false, 5, 6, 2, 30, 100, 5, 10, 29, 29, -1},
      {"one rule per input", 0, 1000, 12, -1, -3, -32768, KEL_INT_SENTINEL, false, 50, 6, 2, 30, 100, 5, 10, 11, 0, 50},
      // A forest's leaf size is 1: split size 2.
      {"forest with FREQ", 8, 1000, 12, -1, -32768, 3, KEL_INT_SENTINEL, true, 50, 100, 2, 30, 100, 1, 2, 0, 3, 50},
      {"boosting, 100 iterations", 1, 1000, 3, -1, -32768, -32768, 100, false, 100, 2, 2, 30, 100, 5, 10, 0, 0, 1},
      {"boosting", 1, 1000, 3, -1, -32768, -32768, KEL_INT_SENTINEL, false, 50, 2, 2, 30, 100, 5, 10, 0, 0, 1},
  };
  for (const Case &k : cases) {
    Conf a(k.kind, kLevelInterval, k.inputs, k.rows), b(k.kind, kLevelInterval, k.inputs, k.rows);
    for (KelTgen *g : {a.g, b.g}) {
      g->maximum_branches = k.branches_in;
      g->rule_count_less_one = k.rules_in;
      g->surrogate_count = k.surrogates_in;
      g->iteration_count = k.iterations;
    }
    if (k.freq) a.add("F", 4, kLevelInterval);
    ASSERT_EQ(kel433(a.ctx), 0) << k.what;

    KelTgen *e = b.g;  // the untouched block, with every change written out
    write_conformance(e, k.kind, k.plants, k.inputs);
    // ...and the size and count conformance: no adjustment by inputs when the count is not below N.
    e->adjustment_input_count = -1;
    e->flag_word1 |= KEL_F1_BANDWIDTH;
    e->bandwidth = 0.0;
    e->maximum_branches = k.branches;
    e->maximum_atoms = k.atoms;
    e->interval_bins = k.bins;
    e->maximum_depth = k.depth;
    e->effective_leaf_size = k.leaf;
    e->split_size = k.split;
    e->rule_count_less_one = k.rules;
    e->surrogate_count = k.surrogates;
    e->plants_at_once = k.at_once;
    EXPECT_EQ(differences(*a.g, *e), "") << k.what;

    EXPECT_EQ(a.ctx->model_flags, 0x2u | 0x1000u | 0x2000000u) << k.what;
    EXPECT_EQ(a.find("0FREQ000") > 0, (k.kind == 0 || k.kind == 8) && !k.freq) << k.what;
    EXPECT_EQ(a.find("0_PHYLUM_PSEUDO_Y") > 0, k.kind == 1) << k.what;

    const KelTgen conformed = *a.g;
    ASSERT_EQ(kel433(a.ctx), 0);
    EXPECT_EQ(differences(conformed, *a.g), "") << k.what;
  }
  vekhost::set_option("MEMSIZE", "");
}

// Refusals, each on an otherwise sound run: the code, and whether it carries a traceback entry.
TEST(KelConform, RefusalsByKindCriterionAndTarget) {
  struct Case {
    const char *what;
    int32_t kind, level, criterion;
    void (*setup)(Conf &);
    int want;
  } cases[] = {
      {"CHISQ, ordinal target", 4, kLevelOrdinal, 0, nullptr, -282},
      {"PCHISQ, ordinal target", 4, kLevelOrdinal, 8, nullptr, -282},
      {"KS, nominal target", 4, kLevelNominal, 14, nullptr, -282},
      {"F, class target", 4, kLevelNominal, 3, nullptr, -392},
      {"GINI, interval target", 4, kLevelInterval, 4, nullptr, -392},
      {"shrinkage, single tree", 4, kLevelInterval, 3, [](Conf &c) { c.g->shrinkage = 0.1; }, -166},
      {"shrinkage, kind unset", 11, kLevelInterval, 3, [](Conf &c) { c.g->shrinkage = 0.1; }, -166},
      {"rule induction, forest", 8, kLevelInterval, 3, [](Conf &c) { c.g->rule_induction_57 = 0.5; }, -166},
      {"MAXTREES=2, single tree", 4, kLevelInterval, 3, [](Conf &c) { c.g->requested_plant_count = 2; }, -166},
      {"both sequence data", 4, kLevelInterval, 3,
       [](Conf &c) { c.g->flag_word1 |= KEL_F1_SEQWITHTRAIN | KEL_F1_SEQWITHVALID; }, -166},
      {"policy 8, single tree", 4, kLevelInterval, 3, [](Conf &c) { c.g->missing_policy = 8; }, -166},
      {"worth step below 0", 4, kLevelInterval, 3,
       [](Conf &c) {
         c.g->step_method = 2;
         c.g->worth_step = -0.5;
       },
       -166},
      {"no worth step for method 1", 4, kLevelInterval, 3, [](Conf &c) { c.g->step_method = 1; }, -166},
      {"BAYES, interval target", 4, kLevelInterval, 3, [](Conf &c) { c.g->node_model_kind = 0; }, -166},
      {"treatment, interval target", 4, kLevelInterval, 3, [](Conf &c) { c.add("TR", 9, kLevelNominal); }, -387},
      {"no target", 4, kLevelInterval, 3,
       [](Conf &c) { kel687(c.ctx->variable_set, c.find("T"), 0); }, -168},
      {"no input", 4, kLevelInterval, 3,
       [](Conf &c) {
         for (const char *x : {"X1", "X2", "X3"}) kel687(c.ctx->variable_set, c.find(x), 0);
       },
       -169},
      {"COSTSPLIT with constant costs", 4, kLevelInterval, 3,
       [](Conf &c) {
         c.g->flag_word1 |= KEL_F1_COSTSPLIT;
         c.g->flag_word3 |= 0x2000;
       },
       -270},
      {"node sample minimum above maximum", 4, kLevelInterval, 3,
       [](Conf &c) {
         c.g->node_sample_minimum = 3000;
         c.g->node_sample_maximum = 1000;
       },
       171},

      // Met again on a second call, after the pseudo variables were added by the first.
      {"node sample stop, boosting", 1, kLevelInterval, 3,
       [](Conf &c) {
         c.g->node_sample_minimum = 3000;
         c.g->node_sample_maximum = 1000;
       },
       171},
      {"node sample stop, bagging", 0, kLevelInterval, 3,
       [](Conf &c) {
         c.g->node_sample_minimum = 3000;
         c.g->node_sample_maximum = 1000;
       },
       171},
  };
  for (const Case &k : cases) {
    Conf c(k.kind, k.level);
    c.g->criterion = k.criterion;
    if (k.setup != nullptr) k.setup(c);
    EXPECT_EQ(kel433(c.ctx), k.want) << k.what;
    // Errors raise their condition; the stop status passes without any entry.
    if (k.want < 0) EXPECT_TRUE(raised(static_cast<uint32_t>(-k.want))) << k.what;
    else EXPECT_TRUE(vekhost::pending_conditions().empty() || !traced()) << k.what;
    EXPECT_FALSE(c.ctx->model_flags & 0x2) << k.what << ": not conformed";
    // Nothing is marked conformed, so that a second call meets the refusal again.
    vekhost::clear_conditions();
    EXPECT_EQ(kel433(c.ctx), k.want) << k.what;
  }
  // With a nominal target CHISQ is accepted: the target kind is recorded.
  Conf c(4, kLevelNominal);
  c.g->criterion = 0;
  EXPECT_NE(kel433(c.ctx), -282);
  EXPECT_EQ(c.ctx->model_flags & 0xE007000u, 0x2000u | 0x4000000u);
  // No variable set at all.
  Conf d(4, kLevelInterval);
  KelVariableSet *set = d.ctx->variable_set;
  d.ctx->variable_set = nullptr;
  EXPECT_EQ(kel433(d.ctx), -167);
  d.ctx->variable_set = set;
}

TEST(KelConform, PseudoVariablesOnlyWhereMissing) {
  Conf c(KEL_KIND_BAGGING, kLevelInterval);
  const int32_t f = c.add("F", 4, kLevelInterval);
  ASSERT_EQ(kel433(c.ctx), 0);
  EXPECT_EQ(c.find("0FREQ000"), -1);
  int32_t freq = -1;
  kel653(c.ctx->variable_set, 4, &freq);
  EXPECT_EQ(freq, f);
  // A full set grows to take the pseudo variables.
  Conf g(KEL_KIND_GATM, kLevelInterval, 1);
  int64_t capacity = 0, free_entries = 0;
  kel690(g.ctx->variable_set, &capacity, nullptr, &free_entries);
  for (int64_t i = 0; i < free_entries; ++i) g.add("P" + std::to_string(i), 0, kLevelInterval);
  EXPECT_NE(kel433(g.ctx), -374);
  EXPECT_GT(g.find("0FREQ000"), 0);
  EXPECT_GT(g.find("0_PHYLUM_PSEUDO_Y"), 0);
}

// The memory size against the host's budget (the field counts 1024 bytes): notes 600/14 with the
// budget and 600/15 with a larger request, which is cut to the budget; GENERIC prints neither.
TEST(KelConform, MemorySizeWithinTheBudget) {
  vekhost::set_option("MEMSIZE", "64M");
  for (bool generic : {false, true}) {
    Conf c(4, kLevelInterval);
    if (generic) c.ctx->run_flags |= KEL_RUN_GENERIC;
    c.g->memory_size = 128 * 1024;
    ASSERT_EQ(kel433(c.ctx), 0);
    EXPECT_EQ(c.g->memory_size, 64 * 1024);
    const std::string log = vekhost::captured_log();
    EXPECT_EQ(log.find("67108864") != std::string::npos, !generic) << log;
    EXPECT_EQ(log.find("134217728") != std::string::npos, !generic) << log;
  }
  Conf small(4, kLevelInterval);
  small.g->memory_size = 1024;
  ASSERT_EQ(kel433(small.ctx), 0);
  EXPECT_EQ(small.g->memory_size, 1024);
  EXPECT_EQ(vekhost::captured_log().find("134217728"), std::string::npos);
  vekhost::set_option("MEMSIZE", "");
}

// Measures: a profit measure without decision data warns with "ASSESS" and takes the lift or the
// misclassification measure; the lift measure of an interval target stops with 205.
TEST(KelConform, AssessmentMeasures) {
  struct Case {
    int32_t measure, level;
    bool lift_depth, decisions;
    int32_t want_rc, want_measure;
  } cases[] = {
      {2, kLevelNominal, false, false, 150, 6}, {3, kLevelNominal, true, false, 150, 1},
      {2, kLevelInterval, false, false, 150, 5}, {3, kLevelInterval, true, false, 150, 3},
      {2, kLevelNominal, false, true, 0, 2},     {6, kLevelInterval, false, false, 205, 5},
      {6, kLevelNominal, false, false, 0, 6},    {0, kLevelNominal, false, false, 0, 5},
      {4, kLevelNominal, false, false, 0, 6},    {4, kLevelInterval, false, false, 0, 5},
      {10, kLevelNominal, false, false, 0, 6},   {10, kLevelNominal, true, false, 0, 1},
      {10, kLevelNominal, false, true, 0, 2},    {10, kLevelInterval, true, false, 0, 3},
      {1, kLevelInterval, false, false, 0, 1},
  };
  for (const Case &k : cases) {
    Conf c(4, k.level);
    c.ctx->model_flags |= k.level == kLevelInterval ? 0x1000 | 0x2000000 : 0x2000 | 0x4000000;
    if (k.lift_depth) c.g->lift_depth = 0.1;
    if (k.decisions) c.g->flag_word1 |= 0x400;
    c.g->assessment_measure = k.measure;
    int32_t m = -1;
    EXPECT_EQ(kel397(c.ctx, 10, &m), k.want_rc) << k.measure;
    EXPECT_EQ(m, k.want_measure) << k.measure;
  }
  // In conformance: warning 600/150 "ASSESS", counted.
  Conf c(4, kLevelInterval);
  c.g->assessment_measure = 2;
  ASSERT_EQ(kel433(c.ctx), 0);
  EXPECT_EQ(c.g->assessment_measure, 5);
  EXPECT_NE(vekhost::captured_log().find("ASSESS"), std::string::npos);
  EXPECT_EQ(c.ctx->warning_count, 1);
  // ...and the interval target's lift measure stops, without a traceback entry.
  Conf d(4, kLevelInterval);
  d.g->assessment_measure = 6;
  EXPECT_EQ(kel433(d.ctx), 205);
  EXPECT_FALSE(traced());
}

TEST(KelConform, SplitBitsReadBack) {
  Conf c(4, kLevelNominal);
  int32_t prior = -1, cost = -1;
  ASSERT_EQ(kel432(c.ctx, &prior, &cost), 0);
  EXPECT_EQ(prior, 0);
  EXPECT_EQ(cost, 0);
  c.g->flag_word1 |= KEL_F1_PRIORSPLIT;
  c.ctx->model_flags |= 0x4000;  // an ordinal target always splits by cost
  ASSERT_EQ(kel432(c.ctx, &prior, nullptr), 0);
  ASSERT_EQ(kel432(c.ctx, nullptr, &cost), 0);
  EXPECT_EQ(prior, 1);
  EXPECT_EQ(cost, 1);
}

// p-value criteria: the worth limit is -log10 of the worth (0.2 when unset), the worth-step
// threshold -ln of the step, and the adjustment by inputs keeps its input fraction.
TEST(KelConform, PValueWorthAndAdjustment) {
  Conf c(4, kLevelInterval, 8);
  c.g->criterion = 9;  // PF
  c.g->flag_word3 |= KEL_F3_PVALUE;
  c.g->step_method = 0;
  c.g->worth_step = 0.05;
  c.g->adjustment_input_count = 2;
  c.g->flag_word1 |= KEL_F1_INPUTS;
  ASSERT_EQ(kel433(c.ctx), 0);
  EXPECT_EQ(c.g->worth, 0.2);
  EXPECT_DOUBLE_EQ(c.g->worth_limit, 0.69897000433601886);  // -log10(0.2)
  EXPECT_DOUBLE_EQ(c.g->worth_step_threshold, 2.9957322735539909);  // -ln(0.05)
  EXPECT_EQ(c.g->input_fraction, 0.25);
  EXPECT_TRUE(c.g->flag_word1 & KEL_F1_INPUTS);
  for (double step : {1.0, 1e-9}) {
    Conf d(4, kLevelInterval);
    d.g->criterion = 9;
    d.g->flag_word3 |= KEL_F3_PVALUE;
    d.g->step_method = 1;
    d.g->worth_step = step;
    EXPECT_EQ(kel433(d.ctx), -166) << step;
  }
}

