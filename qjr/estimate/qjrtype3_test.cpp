// Type 3 F tests of every effect against R's drop1 with sum-to-zero contrasts, the threaded
// orthogonalisation against the sequential one, and the Wald chi-squares against numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "host/hs_rzkit.h"
#include "host/test_util.h"
#include "qjr/estimate/qjrtype3.h"
#include "qjr/estimate/zlev_testutil.h"
#include "subs/zref.h"

namespace {
using namespace qjrtest;

// The least-squares pieces a data pass leaves: cross-products with the response, the swept copy,
// the statistics, the estimates and the column status.
struct Fitted {
  // xpx and swept are packed with order P + 1, the response being the last row. swept is the same
  // matrix after sweeping the P model columns, so its leading part serves as the inverse.
  std::vector<double> xpx, swept, estimates;
  // One flag per column as set by zsweep, passed on later as the context's column_status.
  std::string status;
  QjrOlsStats ols{};
};

// Accumulates the cross-products in one pass over the data, then sweeps the model columns in
// order. Columns that depend on earlier ones stay unswept and do not count in the rank.
Fitted fit(Built &b) {
  const int P = b.m.total_columns, n = P + 1;
  Fitted f;
  f.xpx.assign(static_cast<size_t>(n * (n + 1) / 2), 0.0);
  double count = 0, sum = 0;
  b.d.rewind(&b.d);
  while (b.d.next(&b.d) != 0) {
    double y = 0;
    // Rows that cannot be used are left out of count and sum too, so the degrees of freedom match
    // the accumulated cross-products.
    if (zlevrgd(&b.d, &y, nullptr, nullptr) != 0) continue;
    zlevscp(&b.d, f.xpx.data(), 1.0, 1, &y);
    ++count;
    sum += y;
  }
  f.swept = f.xpx;
  f.status.assign(static_cast<size_t>(n), '0');
  std::vector<double> work(static_cast<size_t>(n)), tol(static_cast<size_t>(P));
  // Taken from the unswept matrix, so the tolerance stays relative to the original column sizes.
  for (int k = 0; k < P; ++k) tol[static_cast<size_t>(k)] = 1e-9 * f.xpx[static_cast<size_t>(zisub(k, k))];
  int rank = 0;
  for (int k = 0; k < P; ++k) {
    zsweep(f.swept.data(), k, n, f.status.data(), work.data(), tol[static_cast<size_t>(k)]);
    rank += f.status[static_cast<size_t>(k)] == '1';
  }
  // After the sweep the response row holds the estimates and its corner the residual sum of
  // squares.
  for (int k = 0; k < P; ++k) f.estimates.push_back(f.swept[static_cast<size_t>(zisub(P, k))]);
  f.ols.rank = rank;
  f.ols.total_df = count - 1;
  f.ols.error_df = f.ols.full_error_df = count - rank;
  f.ols.sse = f.ols.full_sse = f.swept[static_cast<size_t>(zisub(P, P))];
  // Corrects y'y for the mean. For y = 1, 2, 3 this is 14 - 36/3 = 2.
  f.ols.total_ss = f.xpx[static_cast<size_t>(zisub(P, P))] - sum * sum / count;
  return f;
}

// Runs the two calls in the order they need: logit3m builds the basis, logity3 tests the effects.
// The entries start at -1, so one that was not written, such as the intercept's, can be told from
// a result.
std::vector<QjrEffectTest> type3(Built &b, Fitted &f) {
  std::vector<QjrEffectTest> tests(static_cast<size_t>(b.m.effect_count), QjrEffectTest{-1, -1, -1});
  std::string effectStatus(static_cast<size_t>(b.m.effect_count), '1');
  QjrTestContext ctx{};
  ctx.model = &b.m;
  ctx.ols = &f.ols;
  ctx.effect_status = effectStatus.c_str();
  ctx.column_status = f.status.c_str();
  ctx.tests = tests.data();
  ctx.functions = 1;
  EXPECT_EQ(logit3m(&ctx, f.xpx.data()), 0);
  // kept and kept_count stay zero because a non-null ols makes logity3 use the model's own
  // columns.
  EXPECT_EQ(logity3(&ctx, f.estimates.data(), f.swept.data()), 0);
  return tests;
}

// Fixture rows hold the effect number, its degrees of freedom and the F value. A failed assertion
// here leaves only this helper, not the calling test.
void checkDrop1(const char *fixture, const char *lib, const CaseSpec &c) {
  SCOPED_TRACE(fixture);
  Built b(lib, c);
  ASSERT_EQ(b.rc, 0);
  Fitted f = fit(b);
  std::vector<QjrEffectTest> tests = type3(b, f);
  zref::Table t = zref::loadFrom(QJR_TESTDATA, fixture);
  ASSERT_EQ(t.rows.size(), 4u);
  for (auto &r : t.rows) {
    const QjrEffectTest &e = tests[static_cast<size_t>(r[0])];
    EXPECT_EQ(e.df, r[1]) << "effect " << r[0];
    EXPECT_NEAR(e.statistic, r[2], 1e-9 * r[2]) << "effect " << r[0];
    // The expected p-value is computed from the fixture's F with this fit's error degrees of
    // freedom, so the check also depends on error_df being right.
    EXPECT_NEAR(e.p, zprbf(r[2], r[1], f.ols.error_df), 1e-9) << "effect " << r[0];
  }
}

// The four effects listed follow the intercept as effects 1 to 4. job and region are both
// contained in job*region, so their tests go through the orthogonalisation, while age shares no
// containment with the others.
TEST(QjrType3, CreditEffectsEqualRDrop1) {
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("EX", std::string(VEK_SOURCE_DIR) + "/examples/data", &err)) << err;
  checkDrop1("qjr_type3_credit", "EX",
             {"", "CREDIT", "income", {{"job", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}, {"region", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}},
              {"age"}, {{{}, {0}, {}, "job"}, {{}, {1}, {}, "region"}, {{}, {0, 1}, {}, "job*region"}, {{0}, {}, {}, "age"}},
              0, 0, static_cast<uint8_t>(ZLEV_NO_NAMES | ZLEV_RAW_INTERVALS)});
}

// Same layout of effects as the credit case on other data: two crossed class variables and one
// interval input.
TEST(QjrType3, DiabetesEffectsEqualRDrop1) {
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("QJTD", QJR_TESTDATA, &err)) << err;
  checkDrop1("qjr_type3_diabetes", "QJTD",
             {"", "DIAB3", "progression", {{"sex", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}, {"agegrp", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}},
              {"bmi"}, {{{}, {0}, {}, "sex"}, {{}, {1}, {}, "agegrp"}, {{}, {0, 1}, {}, "sex*agegrp"}, {{0}, {}, {}, "bmi"}},
              0, 0, static_cast<uint8_t>(ZLEV_NO_NAMES | ZLEV_RAW_INTERVALS)});
}

// Puts the options and the simulated failures back when the test ends, also after a failed
// assertion returns early. The values restored are fixed ones, not those found at the start.
struct OptionReset {
  ~OptionReset() {
    vekhost::set_option("THREADS", "YES");
    vekhost::set_option("CPUCOUNT", "ACTUAL");
    vekhost::rz_failures() = vekhost::RzFailures{};
  }
};

TEST(QjrType3, ThreadedOrthogonalisationEqualsSequential) {
  // A of 20 levels crossed with B of 16, every cell twice: 357 columns with the intercept.
  TempDir dir;
  // A fixed seed gives the three runs below, and repeated runs of the test, the same data.
  std::mt19937 gen(7);
  std::normal_distribution<double> noise(0, 1);
  std::string csv = "y,a,b\n";
  // Two observations per cell give 640 rows for 320 cells, which leaves 320 error degrees of
  // freedom. With one per cell there would be none, and logity3 would take its exact-fit path.
  for (int rep = 0; rep < 2; ++rep)
    for (int i = 0; i < 20; ++i)
      for (int j = 0; j < 16; ++j)
        csv += std::to_string(i * 0.1 + (j % 3) + noise(gen)) + ",a" + std::to_string(i + 10) + ",b" + std::to_string(j + 10) + "\n";
  dir.write("big.csv", csv);
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("QJB", dir.path.string(), &err)) << err;
  OptionReset reset;
  const CaseSpec c{"", "BIG", "y", {{"a", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}, {"b", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}}, {},
                   {{{}, {0}, {}, "a"}, {{}, {1}, {}, "b"}, {{}, {0, 1}, {}, "a*b"}}, 0, 0, ZLEV_NO_NAMES};
  Built b("QJB", c);
  ASSERT_EQ(b.rc, 0);
  // 1 + 20 + 16 + 320 columns, above the threshold of 300 that the threaded path requires.
  ASSERT_EQ(b.m.total_columns, 357);
  Fitted f = fit(b);
  vekhost::set_option("THREADS", "NO");
  const std::vector<QjrEffectTest> sequential = type3(b, f);
  EXPECT_EQ(sequential[1].df, 19);
  EXPECT_EQ(sequential[2].df, 15);
  // The three effects and the intercept together account for 19 + 15 + 285 + 1 = 320, the number
  // of cells.
  EXPECT_EQ(sequential[3].df, 19 * 15);
  vekhost::set_option("THREADS", "YES");
  vekhost::set_option("CPUCOUNT", "4");
  const std::vector<QjrEffectTest> threaded = type3(b, f);
  for (size_t e = 1; e < 4; ++e) {
    // Exact equality is intended. Within one step a row depends only on itself and the pivot row,
    // so the way rows are divided among workers must not change a single bit.
    EXPECT_EQ(threaded[e].statistic, sequential[e].statistic) << e;
    EXPECT_EQ(threaded[e].df, sequential[e].df) << e;
  }
  // A puddle that cannot be made: a note, and the same result on one thread.
  vekhost::rz_failures().create = true;
  // Cleared first, so the note found below can only come from this run.
  vekhost::clear_captured();
  const std::vector<QjrEffectTest> fallback = type3(b, f);
  EXPECT_NE(vekhost::captured_log().find("orthogonalised on one thread"), std::string::npos);
  for (size_t e = 1; e < 4; ++e) EXPECT_EQ(fallback[e].statistic, sequential[e].statistic) << e;
}

// Calls zlevss directly to look at the rows themselves, which the F tests would show only
// indirectly.
TEST(QjrType3, ContainedEffectRowsAreOrthogonalToTheContainingEffect) {
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("QJTD", QJR_TESTDATA, &err)) << err;
  const CaseSpec c{"", "DIAB3", "progression", {{"sex", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}, {"agegrp", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}},
                   {}, {{{}, {0}, {}, "sex"}, {{}, {1}, {}, "agegrp"}, {{}, {0, 1}, {}, "sex*agegrp"}}, 0, 0, ZLEV_NO_NAMES};
  Built b("QJTD", c);
  ASSERT_EQ(b.rc, 0);
  Fitted f = fit(b);
  QjrTestContext ctx{};
  ctx.model = &b.m;
  ASSERT_EQ(logit3m(&ctx, f.xpx.data()), 0);
  const int P = b.m.total_columns;
  // Repeats the preparation logity3 makes before each effect: working rows, marks and tolerance.
  // The second call overwrites the working rows, but the first result stays valid because zlevss
  // copies its rows into the pool.
  auto hyp = [&](int e) {
    std::memcpy(ctx.basis->rows, ctx.basis->rows + P * P, 8 * static_cast<size_t>(P) * P);
    std::memcpy(ctx.basis->marks, ctx.basis->marks + P, 2 * static_cast<size_t>(P));
    ctx.basis->tolerance = 1e-8;
    return zlevss(3, e, ctx.basis, v_global_gcb_anchor->proc_pool);
  };
  QjrHypothesis *sex = hyp(1), *inter = hyp(3);
  ASSERT_EQ(sex->rows, 1);
  ASSERT_EQ(inter->rows, 2);
  for (int i = 0; i < inter->rows; ++i) EXPECT_NEAR(rzzinner(sex->l, inter->l + i * P, P), 0.0, 1e-10);
  // The sex row has no coefficient on agegrp's own columns and a nonzero one on the interaction.
  const ZlevEffect &ag = b.m.effects[2], &sa = b.m.effects[3];
  // agegrp does not contain sex, so its columns were eliminated; the interaction does contain sex,
  // so its coefficients remain.
  for (int j = ag.first_column; j < ag.first_column + ag.column_count; ++j) EXPECT_NEAR(sex->l[j], 0.0, 1e-10);
  double onInteraction = 0;
  for (int j = sa.first_column; j < sa.first_column + sa.column_count; ++j) onInteraction += std::fabs(sex->l[j]);
  EXPECT_GT(onInteraction, 0.1);
}

// The first fixture column says what a row holds: 1 a covariance by row and column, 2 an estimate,
// 3 an expected chi-square.
TEST(QjrWald, EffectAndGroupChiSquaresEqualNumpy) {
  zref::Table t = zref::loadFrom(QJR_TESTDATA, "qjr_wald");
  std::vector<double> v(21, 0.0), b(5), want(3);
  for (auto &r : t.rows) {
    if (r[0] == 1) v[static_cast<size_t>(zisub(static_cast<int>(r[1]), static_cast<int>(r[2])))] = r[3];
    if (r[0] == 2) b[static_cast<size_t>(r[2])] = r[3];
    if (r[0] == 3) want[static_cast<size_t>(r[1])] = r[3];
  }
  // A model of the intercept and two effects of two columns each.
  ZlevEffect effects[3]{};
  effects[0].column_count = 1;
  effects[1].column_count = 2;
  effects[2].column_count = 2;
  ZlevModel m{};
  m.effect_count = 3;
  m.effects = effects;
  std::vector<double> cov(v), matrix(28), scale(6), work(6);
  // Order 5 needs 15 entries, and logiwld adds a border row at 15 to 20. It works on this copy, so
  // v is still intact for the group test.
  cov.resize(28);
  std::vector<QjrEffectTest> tests(3, QjrEffectTest{-1, -1, -1});
  QjrTestContext ctx{};
  ctx.model = &m;
  ctx.effect_status = "111";
  ctx.column_status = "11111";
  ctx.tests = tests.data();
  ctx.functions = 1;
  ctx.kept_count = 5;
  // Makes the first effect start at parameter 1, so the two effects cover parameters 1, 2 and 3,
  // 4.
  ctx.intercepts = 1;
  ctx.singularity = 1e-12;
  ctx.work_matrix = matrix.data();
  ctx.scale = scale.data();
  ctx.work = work.data();
  ASSERT_EQ(logiwld(&ctx, b.data(), cov.data()), 0);
  for (int e = 1; e < 3; ++e) {
    EXPECT_NEAR(tests[static_cast<size_t>(e)].statistic, want[static_cast<size_t>(e - 1)], 1e-12 * want[static_cast<size_t>(e - 1)]);
    EXPECT_EQ(tests[static_cast<size_t>(e)].df, 2);
    EXPECT_NEAR(tests[static_cast<size_t>(e)].p, zpgx2(want[static_cast<size_t>(e - 1)], 2), 1e-12);
  }
  // Packed diagonal positions j(j + 1)/2 + j for j = 0 to 4.
  const double diag[5] = {v[0], v[2], v[5], v[9], v[14]};
  std::vector<double> wm(28);
  QjrGroupRequest g{1, v.data(), b.data(), "11111", diag, work.data(), wm.data(), 5};
  // Selects parameters 1, 3 and 4, hence three degrees of freedom; the gap checks that pivots need
  // not be adjacent.
  const int16_t marks[5] = {0, 1, 0, 1, 1};
  double out[3];
  ASSERT_EQ(logibvb(&ctx, &g, marks, out), 0);
  EXPECT_NEAR(out[0], want[2], 1e-12 * want[2]);
  EXPECT_EQ(out[2], 3);
  EXPECT_NEAR(out[1], zpgx2(want[2], 3), 1e-12);
}
}  // namespace
