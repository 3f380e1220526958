// Sweeps against numpy's inverse, the parallel sweep against the sequential one, the pivoting
// sweep's choice, and the thread puddles with the toolkit's failures and the performance settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "dsup/vekparse.h"
#include "host/host.h"
#include "host/hs_rzkit.h"
#include "qjr/estimate/qjrest.h"
#include "subs/zref.h"

namespace {
using Packed = std::vector<double>;

// Builds a packed triangle from the table rows of one kind, each holding kind, row, column and
// value. Entries the table does not list stay zero.
Packed loadKind(const zref::Table &t, int kind, int order) {
  Packed p(static_cast<size_t>(order * (order + 1) / 2), 0.0);
  for (auto &r : t.rows)
    if (r[0] == kind) p[static_cast<size_t>(zisub(static_cast<int64_t>(r[1]), static_cast<int64_t>(r[2])))] = r[3];
  return p;
}

// A positive definite matrix of the given order from random rows (and a few exact zeros).
Packed randomCrossProducts(int order, unsigned seed) {
  // A fixed seed gives the same matrix on each run, so two calls with equal arguments can be
  // compared.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  Packed a(static_cast<size_t>(order) * (order + 1) / 2, 0.0);
  std::vector<double> x(static_cast<size_t>(order));
  // Forty rows more than columns keep the columns independent for practical purposes, which a
  // positive definite matrix needs.
  for (int r = 0; r < order + 40; ++r) {
    // Two draws per entry: the first lies above 1.2 about one time in five and gives a zero,
    // otherwise the second is the value.
    for (auto &v : x) v = u(gen) > 1.2 ? 0.0 : u(gen);
    rzzscp(x.data(), order, 1.0, a.data());
  }
  return a;
}

TEST(QjrSweep, FullSweepGivesNumpyInverseEstimatesAndSse) {
  zref::Table t = zref::loadFrom(QJR_TESTDATA, "qjr_sweep");
  Packed a = loadKind(t, 1, 8), inv = loadKind(t, 2, 7);
  QjrSweepPlan plan;
  // No workers are asked for and nothing is forced, so the plan is sequential whatever the minimum
  // order is.
  ASSERT_EQ(zpsweepi(0, 8, 0, 0, &plan), 0);
  EXPECT_EQ(plan.sequential, 1);
  std::string status(8, '0');
  // Column 7 is the response and stays unswept. Sweeping the seven others leaves their inverse in
  // the leading triangle, the estimates in row 7 and the error sum of squares in the corner.
  for (int k = 0; k < 7; ++k) zpsweep(a.data(), k, status.data(), 1e-10, &plan);
  zpsweept(&plan);
  EXPECT_EQ(status, "11111110");
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(a[static_cast<size_t>(zisub(i, j))], inv[static_cast<size_t>(zisub(i, j))],
                  1e-10 * std::fmax(1.0, std::fabs(inv[static_cast<size_t>(zisub(i, j))])))
          << i << "," << j;
  // Kind 3 rows hold the estimates by column and kind 4 the error sum of squares, which is checked
  // relative to its size.
  for (auto &r : t.rows) {
    if (r[0] == 3) {
      EXPECT_NEAR(a[static_cast<size_t>(zisub(7, static_cast<int>(r[2])))], r[3], 1e-10) << r[2];
    } else if (r[0] == 4) {
      EXPECT_NEAR(a[static_cast<size_t>(zisub(7, 7))], r[3], 1e-9 * r[3]);
    }
  }
}

TEST(QjrSweep, SecondSweepRestoresAndSingularPivotIsLeftAlone) {
  const Packed orig = randomCrossProducts(9, 7);
  Packed a = orig;
  // Column 1 starts out marked as swept, so the sign rule for columns of differing status is
  // exercised as well.
  std::string status = "010000000";
  std::vector<double> work(9);
  zsweep(a.data(), 1, 9, status.data(), work.data(), 1e-12);  // unsweeps a column marked swept
  zsweep(a.data(), 4, 9, status.data(), work.data(), 1e-12);
  EXPECT_EQ(status, "000010000");
  // The pivots are undone in reverse order, and each status returns to its first value.
  zsweep(a.data(), 4, 9, status.data(), work.data(), 1e-12);
  zsweep(a.data(), 1, 9, status.data(), work.data(), 1e-12);
  EXPECT_EQ(status, "010000000");
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], orig[i], 1e-12 * std::fmax(1.0, std::fabs(orig[i]))) << i;
  // A diagonal not above the tolerance, and with a negative tolerance one not above it in size.
  Packed b = orig;
  // The tolerance equals the diagonal exactly. Both d <= tol and, for the negative tolerance, |d|
  // <= -tol hold at equality, so neither call may change a bit.
  const double d = b[static_cast<size_t>(zisub(2, 2))];
  zsweep(b.data(), 2, 9, status.data(), work.data(), d);
  zsweep(b.data(), 2, 9, status.data(), work.data(), -d);
  EXPECT_EQ(b, orig);
  EXPECT_EQ(status, "010000000");
}

TEST(QjrSweep, ParallelPlanEqualsSequentialSweep) {
  QjrSweepPlan par;
  ASSERT_EQ(zpsweepi(4, 300, 0, 0, &par), 0);
  ASSERT_EQ(par.sequential, 0);
  ASSERT_EQ(par.workers, 4);
  // Worked from the plan: c = floor(300 * sqrt(1 / 4)) = 150, then 150 * sqrt(2) = 212.1 and 150 *
  // sqrt(3) = 259.8, cut to whole rows. The blocks hold 11325, 11253, 11092 and 11480 elements.
  const int starts[4] = {0, 150, 212, 259};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(par.blocks[k].first, starts[k]);
  EXPECT_EQ(par.blocks[3].end, 300);
  Packed a = randomCrossProducts(300, 11), b = a;
  std::string sa(300, '0'), sb(300, '0');
  QjrSweepPlan seq;
  ASSERT_EQ(zpsweepi(4, 300, 400, 0, &seq), 0);  // below its own minimum order: sequential
  ASSERT_EQ(seq.sequential, 1);
  // The pivots include the first and last rows of the matrix and rows at block borders (150, 212,
  // 258, 259). The second 5 undoes the first, so the reverse sweep runs in parallel too.
  for (int k : {0, 5, 299, 150, 5, 212, 17, 258, 259, 100}) {
    zpsweep(a.data(), k, sa.data(), 1e-9, &par);
    zpsweep(b.data(), k, sb.data(), 1e-9, &seq);
  }
  EXPECT_EQ(sa, sb);
  EXPECT_EQ(a, b);  // the same arithmetic in the same order: equal to the last bit
  EXPECT_GE(par.elapsed, 0.0);
  zpsweept(&par);
  zpsweept(&seq);
  // A forced plan on a small order, even with no workers named, runs one worker.
  QjrSweepPlan forced;
  ASSERT_EQ(zpsweepi(0, 12, 0, 1, &forced), 0);
  EXPECT_EQ(forced.sequential, 0);
  EXPECT_EQ(forced.workers, 1);
  Packed c = randomCrossProducts(12, 3), d = c;
  std::string sc(12, '0'), sd(12, '0');
  std::vector<double> work(12);
  // Compared with zsweep itself rather than a sequential plan, so the threaded path is held to the
  // host routine directly.
  for (int k = 0; k < 12; ++k) {
    zpsweep(c.data(), k, sc.data(), 1e-9, &forced);
    zsweep(d.data(), k, 12, sd.data(), work.data(), 1e-9);
  }
  EXPECT_EQ(c, d);
  zpsweept(&forced);
}

TEST(QjrSweep, PivotingSweepPrefersTheLowerColumnWithinTheTieBand) {
  // Columns 0 and 1 nearly collinear: once one is swept the other's diagonal is below the
  // threshold, so the status shows which one the sweep chose.
  struct Case { double d1; int chosen; };  // diagonal of column 1 (column 0 has 1)
  // The band is about 1.05e-8: a lead of 5e-9 stays with column 0, while 2e-8 moves to column 1.
  // In the third case sweeping column 0 leaves 0.5 - 1 = -0.5, which a positive tolerance does not
  // accept as a pivot, so the count is still 1.
  const Case cases[] = {{1.0 + 5e-9, 0}, {1.0 + 2e-8, 1}, {0.5, 0}};
  for (const Case &c : cases) {
    Packed a = {1.0, 1.0, c.d1};
    std::string status = "00";
    std::vector<double> work(2);
    double scale[2] = {1.0, 1.0};
    EXPECT_EQ(zsweepr(a.data(), 0, 1, 2, status.data(), scale, work.data(), 1e-6, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(status[static_cast<size_t>(c.chosen)], '1') << c.d1;
  }
}

TEST(QjrSweep, PivotingSweepFindsTheRankOfAPlan) {
  // Two equal columns and one of their own: rank 2 with the parallel plan forced.
  const double x[3][3] = {{1, 1, 0}, {2, 2, 1}, {0, 0, 3}};
  // The packed matrix becomes 5; 5, 5; 2, 2, 10. All relative diagonals start at 1, so column 0
  // goes first. Column 1 then drops to 0 and column 2 to 9.2, a ratio of 0.92, so column 2 is
  // swept and column 1 never is.
  Packed a(6, 0.0);
  for (auto &row : x) rzzscp(row, 3, 1.0, a.data());
  QjrSweepPlan plan;
  ASSERT_EQ(zpsweepi(2, 3, 0, 1, &plan), 0);
  std::string status = "000";
  // Positions 0, 2 and 5 are the diagonals of a packed matrix of order 3. They are copied because
  // the sweeps change them.
  double scale[3] = {a[0], a[2], a[5]};
  // No work space is passed, since with a plan the sweep uses the plan's own vectors.
  EXPECT_EQ(zsweepr(a.data(), 0, 2, 3, status.data(), scale, nullptr, 1e-8, nullptr, nullptr, &plan, 2), 2);
  EXPECT_EQ(status, "101");
  zpsweept(&plan);
}

// ----- puddles -----------------------------------------------------------------------------------
struct Item {
  int value;
  int result;
};
// Runs on the worker threads. Each call writes only to its own item, so no lock is needed.
void twice(RzPuddle *, void *p) {
  auto *i = static_cast<Item *>(p);
  i->result = 2 * i->value;
}

// Clears the injected failures and the CPU count setting on leaving the test, also when an ASSERT
// returns early, so that later tests do not inherit them.
struct FailureGuard {
  ~FailureGuard() {
    vekhost::rz_failures() = vekhost::RzFailures{};
    vekhost::rz_set_cpu_count(-1);
  }
};

TEST(QjrPuddle, RunsQueuedItemsAndWaitsForAll) {
  QjrPuddle pud;
  ASSERT_EQ(zpudi(&pud, 3, QJR_PUD_RETURN, twice), 0);
  std::vector<Item> items(50);
  // Several rounds on one puddle check that the reset in zpudwt leaves it usable.
  for (int round = 0; round < 3; ++round) {
    // The result starts at -1, which no doubled value here can equal, so an item that was not run
    // shows up.
    for (int i = 0; i < 50; ++i) items[static_cast<size_t>(i)] = {i + round, -1};
    for (auto &it : items) zpudenq(&pud, &it);
    zpudwt(&pud);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(items[static_cast<size_t>(i)].result, 2 * (i + round));
  }
  zpudwt(&pud);  // nothing pending: returns at once
  zpudt(&pud);
  EXPECT_EQ(pud.puddle, nullptr);
  EXPECT_EQ(pud.extension, nullptr);
}

TEST(QjrPuddle, ToolkitFailuresReturnOrEndTheStep) {
  FailureGuard guard;
  QjrPuddle pud;
  // In return mode the two failures are told apart by their codes, and a failed creation must also
  // have given the extension back.
  vekhost::rz_failures().load = true;
  EXPECT_EQ(zpudi(&pud, 2, QJR_PUD_RETURN, twice), 1);
  vekhost::rz_failures() = {};
  vekhost::rz_failures().create = true;
  EXPECT_EQ(zpudi(&pud, 2, QJR_PUD_RETURN, twice), 2);
  EXPECT_EQ(pud.extension, nullptr);
  struct Case {
    void (*arm)();
    const char *text;
  };
  // Each entry makes a different call of the sequence end the step. The last two share a text
  // because zpudwt reports all its failures alike.
  const Case cases[] = {
      {[] { vekhost::rz_failures().load = true; }, "rzExtensionLoad failed in zpudi"},
      {[] { vekhost::rz_failures().create = true; }, "tpdlCreate failed in zpudi"},
      {[] { vekhost::rz_failures().enqueue = true; }, "puddleEnque failed"},
      {[] { vekhost::rz_failures().notify = true; }, "zpudlwt failed"},
      {[] { vekhost::rz_failures().event = true; }, "zpudlwt failed"},
  };
  for (const Case &c : cases) {
    vekhost::rz_failures() = {};
    vekhost::clear_captured();
    c.arm();
    QjrPuddle p{};
    // Declared outside the frame so that the item is still alive when zpudt stops the workers; a
    // step ended in zpudwt may leave it queued.
    Item item{4, 0};
    vekhost::StepResult r = vekhost::run_in_frame([&] {
      zpudi(&p, 2, QJR_PUD_END_STEP, twice);
      zpudenq(&p, &item);
      zpudwt(&p);
    });
    EXPECT_TRUE(r.ended) << c.text;
    EXPECT_EQ(r.status, 1012) << c.text;
    EXPECT_NE(vekhost::captured_log().find(c.text), std::string::npos) << vekhost::captured_log();
    // Failures are cleared before the clean-up. When the step ended after zpudi, the puddle still
    // exists and zpudt has to release it here.
    vekhost::rz_failures() = {};
    zpudt(&p);
  }
}

// A statement record with the given keyword, flags and CPU-count slot.
struct Statement {
  VekStmtRecord rec{};
  std::vector<unsigned char> slots = std::vector<unsigned char>(VEK_SLOT_SIZE * 4, 0);
  Statement(const char *keyword, std::initializer_list<int> flags, double cpus = -1) {
    // Keywords are eight characters padded with blanks, without a terminating zero.
    std::memset(rec.keyword, ' ', 8);
    std::memcpy(rec.keyword, keyword, std::min<size_t>(8, std::strlen(keyword)));
    // Flags count from the high bit of each byte: flag 10 is byte 1, mask 0x20.
    for (int f : flags) rec.flags[f / 8] |= static_cast<unsigned char>(0x80u >> (f % 8));
    // The record points into this object's own vector, so a Statement is used in place and not
    // copied.
    rec.slots = slots.data();
    rec.slot_count = 4;
    // The default of -1 leaves the slot zeroed, as in a statement without a CPU count.
    if (cpus >= 0) {
      VekSlot *s = vek_slot(&rec, QJR_PERF_CPU_SLOT);
      s->kind = VEK_SLOT_NUMBER;
      s->value.number = cpus;
    }
  }
};

TEST(QjrPerformance, StatementAndOptionsDecideThreadsAndCount) {
  FailureGuard guard;
  vekhost::set_option("THREADS", "YES");
  vekhost::set_option("CPUCOUNT", "6");
  vekhost::rz_set_cpu_count(0);  // a toolkit that reports no CPUs: one
  QjrPerform perf;
  zperform(nullptr, &perf);
  EXPECT_EQ(perf.threads, 1);
  EXPECT_EQ(perf.cpu_count, 6);
  EXPECT_EQ(perf.host_cpu_count, 1);
  EXPECT_EQ(perf.statement, nullptr);

  vekhost::rz_set_cpu_count(8);
  Statement model("MODEL", {});
  Statement first("PERFORMA", {QJR_PERF_NOTHREADS}, 3);
  Statement second("PERFORMA", {QJR_PERF_DETAILS, QJR_PERF_FORCE, QJR_PERF_UTILITY}, 5);
  // An unrelated statement leads the chain, so the search has to pass over it and then prefer the
  // second PERFORMANCE statement to the first.
  model.rec.next = &first.rec;
  first.rec.next = &second.rec;
  vekhost::clear_captured();
  zperform(&model.rec, &perf);
  const std::string log = vekhost::captured_log();
  EXPECT_NE(log.find("All but the last performance statements are ignored"), std::string::npos);
  // First and last position agree only when the note was written once.
  EXPECT_EQ(log.find("ignored"), log.rfind("ignored"));
  EXPECT_EQ(perf.statement, &second.rec);
  // The option gives 1 here; a 0 would mean that NOTHREADS of the ignored statement had leaked in.
  EXPECT_EQ(perf.threads, 1);
  EXPECT_EQ(perf.cpu_count, 5);
  EXPECT_EQ(perf.host_cpu_count, 8);
  // DETAILS accounts for two of the four, since it turns timing on as well.
  EXPECT_EQ(perf.details + perf.timing + perf.force + perf.utility_details, 4);

  struct Case { int flags[3]; int threads, count, timing; };
  // Each case sets flags that compete. NOTHREADS beats THREADS, the maximum beats the actual
  // count, and NOTIMING beats DETAILS. The slot's 3 must not appear, because any CPU flag comes
  // before the number.
  const Case cases[] = {{{QJR_PERF_THREADS, QJR_PERF_NOTHREADS, QJR_PERF_CPU_ONE}, 0, 1, 0},
                        {{QJR_PERF_CPU_MAX, QJR_PERF_CPU_ACTUAL, QJR_PERF_UTILITY}, 1, 1024, 0},
                        {{QJR_PERF_CPU_ACTUAL, QJR_PERF_DETAILS, QJR_PERF_NOTIMING}, 1, 8, 0}};
  for (const Case &c : cases) {
    Statement s("PERFORMA", {c.flags[0], c.flags[1], c.flags[2]}, 3);
    zperform(&s.rec, &perf);
    EXPECT_EQ(perf.threads, c.threads);
    EXPECT_EQ(perf.cpu_count, c.count);
    EXPECT_EQ(perf.timing, c.timing);
  }

  // Starting from -1 shows that both results are really written.
  int threads = -1, count = -1;
  vekhost::set_option("THREADS", "0");
  // A lone period is the missing value, which has to come back as QJR_CPU_MISSING and not as a
  // count of 0.
  vekhost::set_option("CPUCOUNT", ".");
  zquerythreads(&threads, &count);
  EXPECT_EQ(threads, 0);
  EXPECT_EQ(count, QJR_CPU_MISSING);
  vekhost::set_option("THREADS", "NO");
  vekhost::set_option("CPUCOUNT", "ACTUAL");
  zquerythreads(&threads, &count);
  EXPECT_EQ(threads, 0);
  EXPECT_GE(count, 1);
  std::string error;
  EXPECT_FALSE(vekhost::check_option("THREADS", "MAYBE", &error));
  EXPECT_FALSE(vekhost::check_option("CPUCOUNT", "0", &error));
  EXPECT_TRUE(vekhost::check_option("CPUCOUNT", "actual", &error));
  // The options are global and outlast the test, so they are not left at the values tried above.
  vekhost::set_option("THREADS", "YES");
  vekhost::set_option("CPUCOUNT", "ACTUAL");
}
}  // namespace
