// Target and decision conformance: the target's kind, whether the decision alternatives are the
// target's levels, the data priors, and the decision matrix with its cost list.  The decision
// library's allocation stands in here by its contract: it carves the arrays the counts call for.
#include <bit>
#include <cmath>
#include <cstdlib>

#include "host/test_conditions.h"
#include "kel/assess/zdec.h"
#include "kel/frame/kelinitt_testutil.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelnode.h"
#include "kel/grow/kelregt.h"

namespace {
int g_alloc_status = 0;
bool g_alloc_no_matrix = false;
std::vector<void *> g_arrays;
template <typename T>
T *carve(int64_t n) {
  void *p = std::calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(T));
  g_arrays.push_back(p);
  return static_cast<T *>(p);
}
}  // namespace

int zdecalo(DecisionMatrix *m) {
  if (g_alloc_status != 0) return g_alloc_status;
  const int64_t rows = m->npostvar > 0 ? m->nlevel : m->nknot;
  if (rows * m->ndec <= 0) return 4;
  m->matrix = g_alloc_no_matrix ? nullptr : carve<double>(rows * m->ndec);
  m->labels = carve<char>(static_cast<int64_t>(m->ndec) * m->label_width);
  if (m->npostvar > 0) m->levels = carve<char>(32 * rows);
  else m->knot = carve<double>(rows);
  return 0;
}

DecisionMatrix *zdecfre(DecisionMatrix *m) {
  for (void *p : g_arrays) std::free(p);
  g_arrays.clear();
  if (m != nullptr) m->matrix = nullptr, m->labels = nullptr, m->levels = nullptr, m->knot = nullptr;
  return m;
}

namespace {

// A class target Y with levels A, B, C and a decision variable; the descriptor made for D
// decisions (0: identity decisions); the decision variable given the target's levels.
struct ClassRun : TargetRun {
  int32_t y = 0, d = 0;
  explicit ClassRun(int32_t decisions = 0) {
    y = var("Y", 2, 0);
    d = var("DEC", 1, 0);
    levels(y, {"A", "B", "C"});
    EXPECT_EQ(KelInitConformY(ctx), 0);
    EXPECT_EQ(kel748(ctx, decisions, -1), 0);
    EXPECT_EQ(kel757(ctx, nullptr), 0);
  }
  ~ClassRun() { zdecfre(ctx->decision_matrix); }
  KelClassTarget *target() { return static_cast<KelClassTarget *>(slot(KEL_SLOT_TARGET)); }
  DecisionMatrix *m() { return ctx->decision_matrix; }
  std::string row_text(const char *block, int32_t k, int32_t width) {
    return std::string(block + static_cast<int64_t>(k) * width, static_cast<size_t>(width));
  }
};

TEST(KelTargetConformance, TargetKindFlags) {
  struct Case {
    int32_t level;
    int rc;
    uint64_t flags;
  };
  const Case cases[] = {{0, 0, 0x4002000}, {1, 0, 0x8004000}, {2, 0, 0x2001000}, {3, 1, 0xE000000}};
  for (const Case &k : cases) {
    TargetRun r;
    r.var("Y", 2, k.level);
    r.ctx->model_flags = 0xE000000;  // stale companions go
    EXPECT_EQ(KelInitConformY(r.ctx), k.rc) << k.level;
    EXPECT_EQ(r.ctx->model_flags, k.flags) << k.level;
  }
  TargetRun none;
  EXPECT_EQ(KelInitConformY(none.ctx), 1);  // no target at all
  none.ctx->model_flags = 0x1000;           // a kind already recorded is kept
  none.var("Y", 2, 0);
  EXPECT_EQ(KelInitConformY(none.ctx), 0);
  EXPECT_EQ(none.ctx->model_flags, 0x1000u);
}

TEST(KelTargetConformance, DecisionTextsAgainstTheTargetLevels) {
  struct Case {
    std::vector<std::string> decisions;
    int32_t sign;
  };
  const Case cases[] = {{{"C", "A", "B"}, 1}, {{"C", "A", "Z"}, -1}, {{"A", "B"}, -1}};
  for (const Case &k : cases) {
    TargetRun r;
    int32_t y = r.var("Y", 2, 0), d = r.var("DEC", 1, 0);
    r.levels(y, {"A", "B", "C"});
    ASSERT_EQ(KelInitConformY(r.ctx), 0);
    ASSERT_EQ(kel748(r.ctx, 3, -1), 0);
    r.levels(d, k.decisions);
    int32_t sign = 7;
    ASSERT_EQ(kel_init_check_data_decision(r.ctx, &sign), 0);
    EXPECT_EQ(sign, k.sign) << k.decisions.size();
    if (k.sign == 1) {
      int32_t *map = nullptr;
      kel507(static_cast<KelClassTarget *>(r.slot(KEL_SLOT_TARGET)), nullptr, nullptr, nullptr, nullptr, &map);
      ASSERT_NE(map, nullptr);
      // Target A is decision 1, B decision 2, C decision 0.
      EXPECT_EQ(map[0], 1);
      EXPECT_EQ(map[1], 2);
      EXPECT_EQ(map[2], 0);
    }
  }
  TargetRun given;
  given.var("Y", 2, 0);
  given.g->flag_word3 |= KEL_F3_ALTERNATIVES_GIVEN;
  int32_t sign = 0;
  ASSERT_EQ(kel_init_check_data_decision(given.ctx, &sign), 0);
  EXPECT_EQ(sign, 1);
  EXPECT_TRUE(given.g->flag_word3 & 0x10000);
  given.ctx->model_flags = 0x2001000;
  EXPECT_EQ(kel_init_check_data_decision(given.ctx, &sign), -395);
  EXPECT_EQ(sign, 0);
}

TEST(KelTargetConformance, DataPriorsFromTheTargetLevelWeights) {
  ClassRun r(3);
  KelLevelTable *t = r.table(r.y);
  // Weights 1, 3 and 4 for A, B and C.
  ASSERT_EQ(kel604(t, 0, 1.0), 0);
  ASSERT_EQ(kel604(t, 1, 3.0), 0);
  ASSERT_EQ(kel604(t, 2, 4.0), 0);
  ASSERT_EQ(kel430(r.ctx), 0);
  double *priors = nullptr;
  ASSERT_EQ(kel476(r.target(), nullptr, &priors, nullptr), 0);
  EXPECT_DOUBLE_EQ(priors[0], 0.125);
  EXPECT_DOUBLE_EQ(priors[1], 0.375);
  EXPECT_DOUBLE_EQ(priors[2], 0.5);
  ASSERT_EQ(kel604(t, 0, 8.0), 0);
  EXPECT_EQ(kel430(r.ctx), 0);  // set once: the later weight does not count
  ASSERT_EQ(kel476(r.target(), nullptr, &priors, nullptr), 0);
  EXPECT_DOUBLE_EQ(priors[0], 0.125);

  ClassRun bare(3);  // no weights and no root node: nothing to derive
  EXPECT_EQ(kel430(bare.ctx), 1);
  // Without level weights the root node's class weights give the priors.
  bare.ctx->observation_count = 100;
  ASSERT_EQ(kel55b(bare.ctx, 1), 0);
  ASSERT_EQ(kel530(bare.ctx, 1, 0, 0, 1, 1, nullptr), 0);
  void *cap = bare.slot(1), *block = nullptr;
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(kel430(bare.ctx), 1);  // the root's statistics are not set yet
  ASSERT_EQ(kel155(static_cast<KelNode *>(cap), KEL_SUB_TARGET_STATS, 0, &block), 0);
  double *weights = nullptr;
  kel493(static_cast<KelClassNodeStats *>(block), &weights, nullptr, nullptr);
  weights[0] = 2, weights[1] = 6, weights[2] = 2;
  ASSERT_EQ(kel430(bare.ctx), 0);
  ASSERT_EQ(kel476(bare.target(), nullptr, &priors, nullptr), 0);
  EXPECT_EQ(std::vector<double>(priors, priors + 3), (std::vector<double>{0.2, 0.6, 0.2}));
  TargetRun none;  // no class-target descriptor
  EXPECT_EQ(kel430(none.ctx), 1);
}

TEST(KelTargetConformance, IdentityDecisionsFillTheDiagonal) {
  ClassRun r(0);  // no decision values: the descriptor's decisions are the classes themselves
  ASSERT_EQ(r.g->decision_alternatives, 3);
  ASSERT_EQ(kel431(r.ctx), 0);
  DecisionMatrix *m = r.m();
  EXPECT_EQ(m->ndec, 3);
  EXPECT_EQ(m->nlevel, 3);
  EXPECT_EQ(m->npostvar, 3);
  EXPECT_EQ(m->ncost, 0);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m->matrix[j * 3 + i], i == j ? 1.0 : 0.0) << j << i;
  EXPECT_EQ(std::bit_cast<uint64_t>(m->tol), 0x3D60000000000002u);
  EXPECT_EQ(std::bit_cast<uint64_t>(m->eps), 0x3D60000000000002u);
  EXPECT_EQ(m->usecost, 0);
  EXPECT_EQ(m->nocost, 1);
  EXPECT_EQ(m->maximize, 1);
  EXPECT_EQ(m->level_width, 32);
  EXPECT_EQ(r.row_text(m->levels, 1, 32), "B" + std::string(31, ' '));
  EXPECT_EQ(r.row_text(m->labels, 2, m->label_width), "C" + std::string(m->label_width - 1, ' '));
  EXPECT_TRUE(r.ctx->model_flags & 0x1);
  m->ndec = 99;
  EXPECT_EQ(kel431(r.ctx), 0);  // filled already: nothing is done again
  EXPECT_EQ(m->ndec, 99);
}

TEST(KelTargetConformance, DescriptorDecisionValuesAreTransposed) {
  ClassRun r(3);
  double *dm = nullptr;
  kel504(r.target(), &dm);
  ASSERT_NE(dm, nullptr);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) dm[i * 3 + j] = 10 * i + j;  // decision i, class j
  ASSERT_EQ(kel431(r.ctx), 0);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.m()->matrix[j * 3 + i], 10 * i + j);
}

TEST(KelTargetConformance, CostListLayout) {
  ClassRun r(3);
  int32_t costb = r.var("COSTB", 0, 2);
  ASSERT_EQ(kel733(r.ctx, 3), 0);
  r.g->constant_costs[0] = 2.5;  // decision 2 on COSTB, decision 3 missing
  static_cast<int32_t *>(r.g->cost_buffer)[1] = costb;
  r.g->flag_word3 |= 0x4000;
  r.g->flag_word1 |= 0x200;  // profit decisions become cost decisions
  ASSERT_EQ(kel431(r.ctx), 0);
  DecisionMatrix *m = r.m();
  EXPECT_EQ(m->ncost, 3);
  EXPECT_EQ(m->usecost, 1);
  EXPECT_EQ(m->nocost, 0);
  EXPECT_EQ(m->revenue, 1);
  EXPECT_EQ(r.g->flag_word1 & 0x8F00, 0x800u);
  const auto *b = static_cast<const unsigned char *>(m->cost_spec);
  ASSERT_NE(b, nullptr);
  int32_t count = 0;
  int16_t length = 0;
  double c1 = -1, c2 = -1;
  std::memcpy(&count, b, 4);
  std::memcpy(&length, b + 7, 2);
  std::memcpy(&c1, b + 41, 8);
  std::memcpy(&c2, b + 49, 8);  // the last field ends at byte 57
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::vector<int>(b + 4, b + 7), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(length, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + 9), 32), "COSTB" + std::string(27, ' '));
  EXPECT_EQ(c1, 2.5);
  EXPECT_EQ(c2, 0.0);

  ClassRun loss(3);  // minimised measures refuse costs
  ASSERT_EQ(kel733(loss.ctx, 3), 0);
  loss.g->constant_costs[0] = 1.0;
  loss.g->flag_word3 |= 0x4000 | 0x200000;
  EXPECT_EQ(kel431(loss.ctx), -420);
  EXPECT_FALSE(loss.ctx->model_flags & 0x1);
}

TEST(KelTargetConformance, AllocationFailures) {
  struct Case {
    int status;
    bool no_matrix;
    int rc;
    const char *log;
  };
  // A success without the matrix is a failure too: nothing is written through a null array.
  const Case cases[] = {{1016, false, 374, "npostvar=3, ntarglev=3, ndecvars=3"},
                        {116, false, 374, "npredvar=0, nknots=0"},
                        {3000, false, 166, "ndecvars=3"},
                        {4, false, 318, "ndecvars=3"},
                        {0, true, 318, "ERROR: ZDECALO() RETURNS DECMAT==NULL."}};
  for (const Case &k : cases) {
    ClassRun r(3);
    vekhost::clear_captured();
    g_alloc_status = k.status;
    g_alloc_no_matrix = k.no_matrix;
    EXPECT_EQ(kel431(r.ctx), k.rc) << k.status;
    g_alloc_status = 0;
    g_alloc_no_matrix = false;
    EXPECT_NE(vekhost::captured_log().find(k.log), std::string::npos) << vekhost::captured_log();
    EXPECT_FALSE(r.ctx->model_flags & 0x1);
  }
}

// An interval target with two user decisions of the given points (values: ten times the point
// for decision 0, the point plus one for decision 1).
struct IntervalRun : TargetRun {
  KelIntervalTarget *it = nullptr;
  IntervalRun(const std::vector<double> &first, const std::vector<double> &second) {
    int32_t d = var("DEC", 1, 0);
    var("Y", 2, 2);
    levels(d, {"LOW", "HIGH"});
    EXPECT_EQ(KelInitConformY(ctx), 0);
    g->decision_alternatives = 2;
    EXPECT_EQ(kel748(ctx, 2, 12), 0);  // room for the points of both decisions
    it = static_cast<KelIntervalTarget *>(slot(KEL_SLOT_TARGET));
    for (double p : first) EXPECT_EQ(kel361(it, 0, p, 10 * p), 0);
    for (double p : second) EXPECT_EQ(kel361(it, 1, p, p + 1), 0);
  }
  ~IntervalRun() { zdecfre(ctx->decision_matrix); }
};

TEST(KelTargetConformance, IntervalTargetKnotsAndValues) {
  IntervalRun r({1, 2, 3}, {1, 2 + 1e-13, 3});  // within 4096 units of the first decision's point
  ASSERT_EQ(kel431(r.ctx), 0);
  DecisionMatrix *m = r.ctx->decision_matrix;
  EXPECT_EQ(m->npredvar, 1);
  EXPECT_EQ(m->nknot, 3);
  EXPECT_EQ(std::vector<double>(m->knot, m->knot + 3), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(std::vector<double>(m->matrix, m->matrix + 6), (std::vector<double>{10, 2, 20, 3 + 1e-13, 30, 4}));
  EXPECT_TRUE(wzmis(m->chosen_cost));
  EXPECT_EQ(r.it->matrix, m);
  EXPECT_EQ(std::string(m->labels, 4), "LOW ");

  IntervalRun five({1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(kel431(five.ctx), -421);
  EXPECT_FALSE(five.ctx->model_flags & 0x1);
  IntervalRun apart({1, 2, 3}, {1, 2 + 1e-11, 3});
  EXPECT_EQ(kel431(apart.ctx), -421);
}

}  // namespace
