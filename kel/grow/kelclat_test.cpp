#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <vector>

#include "kel/grow/kelclat.h"
#include "kel/grow/kelgrow_testing.h"

namespace {

using growtest::Block;
using growtest::raised;

// A descriptor in a block of exactly the size it needs.
struct Clat {
  Clat(int32_t n, int32_t d, int costs = 0, int search = 0, int alter = 0) {
    int64_t bytes = 0;
    EXPECT_EQ(kel500(n, d, costs, &bytes), 0);
    block = std::make_unique<Block>(bytes);
    EXPECT_EQ(kel508(ct(), n, d, costs, search, alter, bytes), 0);
  }
  KelClassTarget *ct() { return block->as<KelClassTarget>(); }
  // Writes class weights into the training proportions and normalises them.
  int train(const std::vector<double> &weights) {
    double *p = nullptr;
    kel476(ct(), nullptr, &p, nullptr);
    for (size_t i = 0; i < weights.size(); ++i) p[i] = weights[i];
    return kel475(ct());
  }
  int explicit_priors(const std::vector<double> &priors) {
    double *p = nullptr;
    kel506(ct(), nullptr, &p, nullptr, nullptr, nullptr, nullptr);
    for (size_t i = 0; i < priors.size(); ++i) p[i] = priors[i];
    return kel515(ct(), KEL_CLAT_MODE_EXPLICIT);
  }
  std::vector<double> vec(int area) {
    double *p = reinterpret_cast<double *>(block->data + ct()->offset[area]);
    return {p, p + ct()->classes};
  }
  std::unique_ptr<Block> block;
};

void expect_vec(const std::vector<double> &got, const std::vector<double> &want, const char *what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-15) << what << " [" << i << "]";
}

TEST(ClassTarget, BytesNeededAndTheirLimits) {
  struct Case {
    int32_t n, d;
    int costs;
    int rc;
    int64_t bytes;
  };
  // fixed part 128, six class vectors and n + 2 class weights, the cost matrix, the decision order
  // rounded to 8, the decision matrix.
  const Case cases[] = {
      {2, 0, 0, 0, 128 + 8 * (12 + 4) + 8},
      {5, 0, 1, 0, 128 + 8 * (30 + 7) + 200 + 24},
      {3, 2, 0, 0, 128 + 8 * (18 + 5) + 8 + 48},
      {1, 0, 1, 0, 128 + 8 * (6 + 3) + 8 + 8},
      {0, 0, 0, -323, 0},
      {3, -1, 0, -323, 0},
      {50000, 50000, 0, -287, 0},          // n * d reaches 2^31 - 1
      {40000000, 1, 1, -287, 0},           // the cost matrix alone passes 2^53 bytes
  };
  for (const auto &c : cases) {
    int64_t bytes = -1;
    EXPECT_EQ(kel500(c.n, c.d, c.costs, &bytes), c.rc) << c.n << " " << c.d;
    if (c.rc == 0) {
      EXPECT_EQ(bytes, c.bytes) << c.n << " " << c.d;
    }
  }
}

TEST(ClassTarget, ConstructionWithAndWithoutDecisions) {
  Clat binary(2, 0);
  KelClassTarget *ct = binary.ct();
  EXPECT_EQ(ct->flags, 0x2504u);  // 0x2104, and the implicit identity counts as decision values
  EXPECT_EQ(ct->decisions, 2);
  EXPECT_EQ(ct->decision_cells, 0);
  EXPECT_EQ(ct->weight_length, 4);
  EXPECT_EQ(ct->event_class, -32000);
  EXPECT_TRUE(wzmis(ct->missing));
  double *m = nullptr;
  EXPECT_EQ(kel504(ct, &m), 1);  // implicit identity: no matrix to hand out
  EXPECT_EQ(m, nullptr);
  for (int area : {KEL_CLAT_TPROP, KEL_CLAT_VPROP, KEL_CLAT_PRIORS, KEL_CLAT_PFACT, KEL_CLAT_VPFACT})
    for (double v : binary.vec(area)) EXPECT_EQ(v, -DBL_MAX) << area;
  double *tp = nullptr, *vp = nullptr;
  EXPECT_EQ(kel476(ct, nullptr, &tp, &vp), 1);
  EXPECT_NE(tp, nullptr);

  Clat nominal(5, 3, 1, 1, 1);
  ct = nominal.ct();
  EXPECT_EQ(ct->flags, 0x4u | 0x20000u | 0x10000u);
  EXPECT_EQ(ct->decisions, 3);
  EXPECT_EQ(ct->decision_cells, 15);
  EXPECT_EQ(kel504(ct, &m), 1);  // values not present yet, but the area is there and zero
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(m[i], 0);
  int32_t n = 0, d = 0, len = 0, *order = nullptr;
  double *w = nullptr;
  EXPECT_EQ(kel507(ct, &n, &d, &len, &w, &order), 0);
  EXPECT_EQ(len, 7);
  EXPECT_EQ((std::vector<int32_t>{order, order + 3}), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_NE(ct->offset[KEL_CLAT_COSTS], 0u);

  // A capsule copied whole reads the same through its offsets.
  Block copy(nominal.block->size);
  std::memcpy(copy.data, nominal.block->data, static_cast<size_t>(copy.size));
  int32_t *order2 = nullptr;
  EXPECT_EQ(kel507(copy.as<KelClassTarget>(), nullptr, nullptr, nullptr, nullptr, &order2), 0);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(order2) - copy.data, reinterpret_cast<unsigned char *>(order) - nominal.block->data);

  // Too small a block is refused before anything is written.
  int64_t need = 0;
  kel500(2, 0, 0, &need);
  Block small(need - 8);
  auto before = small.snapshot();
  EXPECT_EQ(kel508(small.as<KelClassTarget>(), 2, 0, 0, 0, 0, small.size), -323);
  EXPECT_EQ(small.snapshot(), before);
  growtest::clear();
}

TEST(ClassTarget, ProportionsPriorsAndFactors) {
  // Five classes, class 2 without weight, class weights of rows with frequencies and weights.
  Clat c(5, 0);
  ASSERT_EQ(c.train({4.0, 2.0, 0.0, 5.0, 0.25}), 0);
  expect_vec(c.vec(KEL_CLAT_TPROP), {0.35555555555555557, 0.17777777777777778, 0, 0.44444444444444442, 0.022222222222222223}, "proportions");
  EXPECT_EQ(c.ct()->flags & 0x4010u, 0x4010u);
  expect_vec(c.vec(KEL_CLAT_PFACT), {1, 1, 1, 1, 1}, "proportional factors");
  int32_t event = 0;
  EXPECT_EQ(kel503(c.ct(), &event), 0);
  EXPECT_EQ(event, 4);  // the smallest non-zero proportion

  // Priors that do not sum to 1 are normalised; factors are prior / proportion, 0 for a class
  // the training data never saw.
  ASSERT_EQ(c.explicit_priors({1, 2, 3, 2, 2}), 0);
  expect_vec(c.vec(KEL_CLAT_PRIORS), {0.1, 0.2, 0.3, 0.2, 0.2}, "priors");
  expect_vec(c.vec(KEL_CLAT_PFACT), {0.28125, 1.125, 0, 0.45, 9}, "prior factors");
  uint32_t mf = 0;
  double *pr = nullptr, *pf = nullptr;
  EXPECT_EQ(kel506(c.ct(), nullptr, &pr, nullptr, &pf, nullptr, &mf), 0);
  EXPECT_EQ(mf, 0x38u);
  EXPECT_EQ(kel503(c.ct(), &event), 0);
  EXPECT_EQ(event, 0);

  // Equal priors.
  ASSERT_EQ(kel515(c.ct(), KEL_CLAT_MODE_EQUAL), 0);
  expect_vec(c.vec(KEL_CLAT_PFACT), {0.5625, 1.125, 0, 0.45, 9}, "equal-prior factors");
  EXPECT_EQ(kel503(c.ct(), &event), 0);
  EXPECT_EQ(event, 0);

  // The worked figures: priors (0.5, 0.5) over proportions (0.8, 0.2).
  Clat b(2, 0);
  ASSERT_EQ(b.train({8, 2}), 0);
  ASSERT_EQ(b.explicit_priors({0.5, 0.5}), 0);
  expect_vec(b.vec(KEL_CLAT_PFACT), {0.625, 2.5}, "worked example");
  // The proportional mode reports priors and factors as unusable.
  ASSERT_EQ(kel515(b.ct(), KEL_CLAT_MODE_DATA), 0);
  EXPECT_EQ(kel506(b.ct(), nullptr, &pr, nullptr, &pf, nullptr, nullptr), 1);
  growtest::clear();
}

TEST(ClassTarget, FailedNormalisationLeavesNothingValid) {
  struct Case {
    std::vector<double> weights;
    int rc;
  };
  const Case cases[] = {{{3, -1, 2}, -316}, {{0, 0, 0}, 1}, {{5e-7, 0, 0}, 1}};
  for (const auto &k : cases) {
    Clat c(3, 0);
    ASSERT_EQ(c.explicit_priors({1, 1, 2}), 0);
    EXPECT_EQ(c.train(k.weights), k.rc);
    double *tp = nullptr;
    EXPECT_EQ(kel476(c.ct(), nullptr, &tp, nullptr), 1) << k.rc;
    EXPECT_EQ(c.ct()->flags & (KEL_CLAT_TPROP_VALID | KEL_CLAT_PFACT_VALID), 0u) << k.rc;
    // Setting the priors again derives no factors from the failed vector.
    ASSERT_EQ(c.explicit_priors({1, 1, 2}), 0);
    double *pf = nullptr;
    EXPECT_EQ(kel506(c.ct(), nullptr, nullptr, nullptr, &pf, nullptr, nullptr), 1) << k.rc;
    // The validation proportions behave the same.
    double *vp = nullptr;
    kel476(c.ct(), nullptr, nullptr, &vp);
    for (size_t i = 0; i < 3; ++i) vp[i] = k.weights[i];
    EXPECT_EQ(KelClatHaveSetValidProp(c.ct()), k.rc);
    EXPECT_EQ(kel476(c.ct(), nullptr, nullptr, &vp), 1);
  }
  growtest::clear();
}

TEST(ClassTarget, EventClass) {
  struct Case {
    std::vector<double> weights;
    int32_t event;
  };
  const Case cases[] = {{{0.5, 0.2, 0.2, 0.1}, 3}, {{0.4, 0.2, 0.2, 0.2}, 1}, {{0, 0, 7, 0}, 2}, {{0, 3, 0, 1}, 3}};
  for (const auto &k : cases) {
    Clat c(4, 0);
    int32_t event = 0;
    EXPECT_EQ(kel513(c.ct()), 1);  // no basis yet
    ASSERT_EQ(c.train(k.weights), 0);
    EXPECT_EQ(kel503(c.ct(), &event), 0);
    EXPECT_EQ(event, k.event);
  }
  // Explicit priors with one positive value: a warning, the priors still used.
  growtest::clear();
  Clat c(3, 0);
  ASSERT_EQ(c.explicit_priors({0, 0, 5}), 0);
  EXPECT_NE(vekhost::captured_log().find("Only one of the 3 classes"), std::string::npos);
  expect_vec(c.vec(KEL_CLAT_PRIORS), {0, 0, 1}, "single prior");
  int32_t event = 0;
  kel503(c.ct(), &event);
  EXPECT_EQ(event, 2);
  // An explicit event class survives every recomputation.
  ASSERT_EQ(kel512(c.ct(), 1), 0);
  ASSERT_EQ(c.train({1, 1, 1}), 0);
  ASSERT_EQ(kel515(c.ct(), KEL_CLAT_MODE_EQUAL), 0);
  ASSERT_EQ(kel516(c.ct(), 0x30), 0);
  kel503(c.ct(), &event);
  EXPECT_EQ(event, 1);
  EXPECT_EQ(kel512(c.ct(), 3), -388);
  EXPECT_EQ(kel512(c.ct(), -1), -388);
  // Bad explicit priors.
  EXPECT_EQ(c.explicit_priors({0.5, -0.2, 0.7}), -166);
  EXPECT_EQ(c.explicit_priors({0, 0, 0}), -166);
  growtest::clear();
}

TEST(ClassTarget, AdjustedFactors) {
  // Neither priors nor costs in the search: all 1.
  Clat plain(2, 0);
  double *af = nullptr;
  EXPECT_EQ(kel506(plain.ct(), nullptr, nullptr, &af, nullptr, nullptr, nullptr), -316);  // not computed yet
  ASSERT_EQ(plain.train({8, 2}), 0);
  ASSERT_EQ(plain.explicit_priors({0.5, 0.5}), 0);
  expect_vec(plain.vec(KEL_CLAT_AFACT), {1, 1}, "no priors in search");

  // Priors in the search without costs: the prior factors.
  Clat search(2, 0, 0, 1, 0);
  ASSERT_EQ(search.train({8, 2}), 0);
  ASSERT_EQ(search.explicit_priors({0.5, 0.5}), 0);
  EXPECT_EQ(kel506(search.ct(), nullptr, nullptr, &af, nullptr, nullptr, nullptr), 0);
  expect_vec(search.vec(KEL_CLAT_AFACT), {0.625, 2.5}, "priors in search");

  // Costs alter the priors: D(., 0) = (1, 0), D(., 1) = (0, 3), so S = (1, 3).
  Clat cost(2, 2, 0, 1, 1);
  double *dm = nullptr;
  kel504(cost.ct(), &dm);
  dm[0] = 1, dm[1] = 0, dm[2] = 0, dm[3] = 3;
  ASSERT_EQ(kel514(cost.ct()), 0);
  ASSERT_EQ(cost.train({8, 2}), 0);
  // Base: the training proportions (0.8, 0.2); a = (0.8, 0.6), A = 1.4.
  expect_vec(cost.vec(KEL_CLAT_AFACT), {1 / 1.4, 3 / 1.4}, "altered training proportions");
  // Base: the priors (0.5, 0.5); a = (0.5, 1.5), A = 2, altered priors (0.25, 0.75) / (0.8, 0.2).
  ASSERT_EQ(cost.explicit_priors({0.5, 0.5}), 0);
  expect_vec(cost.vec(KEL_CLAT_AFACT), {0.3125, 3.75}, "altered priors");
  // A class with prior factor 0 is left out of the total and gets 0.
  ASSERT_EQ(cost.explicit_priors({1, 0}), 0);
  expect_vec(cost.vec(KEL_CLAT_AFACT), {1.25, 0}, "zero prior");
  // All decision values 0: nothing to alter with; the factors and their validity stay.
  dm[0] = dm[3] = 0;
  ASSERT_EQ(kel514(cost.ct()), -387);
  EXPECT_TRUE(cost.ct()->flags & KEL_CLAT_AFACT_VALID);
  expect_vec(cost.vec(KEL_CLAT_AFACT), {1.25, 0}, "after failure");
  growtest::clear();
}

TEST(ClassTarget, DefaultDecisionAndCostMatrices) {
  Clat c(3, 3, 1);
  ASSERT_EQ(kel509(c.ct()), 0);
  double *dm = nullptr;
  EXPECT_EQ(kel504(c.ct(), &dm), 0);
  // Column by column: 3 2 1 / 2 3 2 / 1 2 3.
  EXPECT_EQ((std::vector<double>{dm, dm + 9}), (std::vector<double>{3, 2, 1, 2, 3, 2, 1, 2, 3}));
  EXPECT_EQ(c.ct()->flags & 0x700u, 0x700u);
  EXPECT_EQ(kel509(c.ct()), 1);  // values present: unchanged

  struct Case {
    std::vector<double> matrix;  // column by column
    int profits;
    std::vector<double> costs;  // row j: decision j, by true class
    bool warned;
  };
  const Case cases[] = {
      {{0, 1, 2, 1, 0, 1, 2, 1, 0}, 0, {1, 2, 3, 2, 1, 2, 3, 2, 1}, false},  // loss with minimum 0: +1
      {{5, 1, 0, 2, 5, 1, 0, 2, 5}, 1, {1, 5, 6, 4, 1, 5, 6, 4, 1}, false},  // profit maximum 5: 6 - value
      {{4, 4, 4, 4, 4, 4, 4, 4, 4}, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}, true},   // all equal
      {{4, 4, 4, 4, 4, 4, 4, 4, 4}, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1}, true},
  };
  for (const auto &k : cases) {
    growtest::clear();
    for (int i = 0; i < 9; ++i) dm[i] = k.matrix[static_cast<size_t>(i)];
    ASSERT_EQ(kel511(c.ct(), k.profits), 0);
    double *cm = nullptr;
    int32_t n = 0;
    EXPECT_EQ(kel502(c.ct(), &cm, &n), 0);
    ASSERT_NE(cm, nullptr);
    EXPECT_EQ((std::vector<double>{cm, cm + 9}), k.costs);
    EXPECT_EQ(vekhost::captured_log().find("decision values are equal") != std::string::npos, k.warned);
  }

  // Without decisions: 1 on the diagonal, 2 elsewhere; a single class gives the single entry 1.
  Clat none(3, 0, 1);
  ASSERT_EQ(kel511(none.ct(), 0), 0);
  double *cm = nullptr;
  kel502(none.ct(), &cm, nullptr);
  EXPECT_EQ((std::vector<double>{cm, cm + 9}), (std::vector<double>{1, 2, 2, 2, 1, 2, 2, 2, 1}));
  Clat one(1, 0, 1);
  ASSERT_EQ(kel511(one.ct(), 1), 0);
  kel502(one.ct(), &cm, nullptr);
  EXPECT_EQ(cm[0], 1);

  // Refusals.
  EXPECT_EQ(kel509(none.ct()), -395);
  Clat wide(2, 3, 1);
  EXPECT_EQ(kel509(wide.ct()), -388);  // the square default does not fit 2 x 3
  EXPECT_EQ(kel511(wide.ct(), 0), -388);
  Clat absent(3, 3, 1);
  EXPECT_EQ(kel511(absent.ct(), 0), -320);
  Clat nocosts(3, 0);
  EXPECT_EQ(kel511(nocosts.ct(), 0), -388);  // built without a cost matrix
  Clat altered(3, 3, 1, 0, 1);
  kel509(altered.ct());
  ASSERT_EQ(kel511(altered.ct(), 1), 0);
  EXPECT_EQ(kel502(altered.ct(), &cm, nullptr), 1);  // costs alter the priors instead
  EXPECT_EQ(cm, nullptr);
  growtest::clear();
}

TEST(ClassTarget, DecisionLayoutAndByteLengths) {
  Clat c(3, 3, 0);
  int64_t length = 0, need = 0;
  ASSERT_EQ(kel517(c.ct(), &length, &need), 0);
  EXPECT_EQ(length, c.block->size);
  EXPECT_EQ(need, length);
  EXPECT_EQ(kel510(c.ct(), 1), 0);  // one decision column fits the room of three
  EXPECT_EQ(c.ct()->flags & KEL_CLAT_NO_DECISIONS, 0u);
  EXPECT_EQ(c.ct()->decision_cells, 3);
  EXPECT_EQ(kel510(c.ct(), 4), -389);  // 3 x 4 values do not
  EXPECT_EQ(kel510(c.ct(), -2), -323);
  ASSERT_EQ(kel510(c.ct(), 0), 0);
  EXPECT_EQ(c.ct()->flags & 0x2400u, 0x2400u);
  EXPECT_EQ(c.ct()->decisions, 3);
  kel517(c.ct(), &length, &need);
  EXPECT_EQ(kel518(c.ct(), length), -316);
  EXPECT_EQ(kel518(c.ct(), need - 8), -374);
  EXPECT_EQ(kel519(c.ct(), length), -316);
  EXPECT_EQ(kel519(c.ct(), length + 64), 0);
  EXPECT_EQ(kel518(c.ct(), length), 0);
  // Reset: unset vectors, explicit priors kept.
  ASSERT_EQ(c.train({1, 2, 1}), 0);
  ASSERT_EQ(c.explicit_priors({1, 1, 1}), 0);
  ASSERT_EQ(kel474(c.ct()), 0);
  EXPECT_EQ(c.ct()->flags & (KEL_CLAT_TPROP_VALID | KEL_CLAT_PFACT_VALID | KEL_CLAT_AFACT_VALID), 0u);
  EXPECT_TRUE(c.ct()->flags & KEL_CLAT_PRIORS_IN_FORCE);
  expect_vec(c.vec(KEL_CLAT_PRIORS), {1.0 / 3, 1.0 / 3, 1.0 / 3}, "kept priors");
  EXPECT_EQ(c.vec(KEL_CLAT_TPROP)[0], -DBL_MAX);
  // Proportional priors on demand only when nothing is set.
  EXPECT_EQ(kel51a(c.ct()), 0);
  EXPECT_EQ(c.ct()->flags & KEL_CLAT_MODE_MASK, 8u);
  growtest::clear();
}

TEST(ClassTarget, BadDescriptors) {
  alignas(8) unsigned char other[256] = {};
  kel901(other, 8367);
  struct Case {
    const char *what;
    int rc;
  };
  for (void *p : {static_cast<void *>(nullptr), static_cast<void *>(other)}) {
    auto *ct = static_cast<KelClassTarget *>(p);
    growtest::clear();
    const Case cases[] = {{"kel474", kel474(p)},     {"kel475", kel475(ct)},        {"kel506", kel506(ct, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)},
                          {"kel515", kel515(ct, 1)}, {"kel511", kel511(ct, 1)},     {"kel510", kel510(ct, 0)},
                          {"kel505", kel505(ct, nullptr, nullptr, nullptr)}, {"kel516", kel516(ct, 0)}};
    for (const auto &k : cases) EXPECT_EQ(k.rc, -390) << k.what;
    EXPECT_TRUE(raised(p ? 396 : 391));
    EXPECT_TRUE(raised(390));
  }
  for (size_t i = 16; i < sizeof other; ++i) EXPECT_EQ(other[i], 0);
  growtest::clear();
}

}  // namespace
