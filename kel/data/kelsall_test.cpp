#include "kel/data/kelsall.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "dsup/dsup.h"
#include "host/hs_data.h"
#include "host/host.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/kelvstore.h"

namespace {

struct SallRun {
  KelContext *ctx = nullptr;
  SallRun(int32_t kind, int64_t n, int16_t trees = 1) {
    vekhost::clear_conditions();
    EXPECT_EQ(kel740(&ctx), 0);
    EXPECT_EQ(kel759(ctx, 2), 0);
    ctx->tgen->model_kind = kind;
    ctx->tgen->requested_plant_count = trees;
    ctx->tgen->trees_per_iteration = 1;
    ctx->observation_count = n;
  }
  ~SallRun() { kel741(ctx); }
};

// The sample size the sampler settles on for a rate, or -1 when it makes none.
int64_t sample_size(int32_t kind, int64_t n, double rate, int *rc = nullptr) {
  SallRun run(kind, n);
  run.ctx->tgen->stochastic_fraction = rate;
  KelForestSampler *s = nullptr;
  int r = KelSallAllocAndInitIfNeeded(run.ctx, &s);
  if (rc != nullptr) *rc = r;
  if (r != 0) return -1;
  return s->sample_size;
}

struct Sampler {
  std::vector<double> mem;
  KelForestSampler *s() { return reinterpret_cast<KelForestSampler *>(mem.data()); }
  Sampler(SallRun &run, int64_t n, int64_t q, int32_t scheme, std::vector<int64_t> sizes, uint64_t seed = 11) {
    int64_t bytes = 0;
    const auto strata = static_cast<int32_t>(sizes.size());
    EXPECT_EQ(KelSallBytesNeeded(run.ctx, n, scheme, strata, &bytes), 0);
    mem.assign(static_cast<size_t>(bytes / 8 + 1), 0.0);
    EXPECT_EQ(KelSallInit(mem.data(), bytes, run.ctx, n, q, scheme, strata, sizes.data(), seed), 0);
  }
  ~Sampler() { KelSallDestruct(s()); }
};

TEST(KelSampler, SampleSizeFromTheRate) {
  struct Case {
    int32_t kind;
    int64_t n;
    double rate;
    int64_t q;
  } cases[] = {
      {KEL_KIND_FOREST, 100, 0.375, 37}, {KEL_KIND_FOREST, 100, 0.625, 62}, {KEL_KIND_FOREST, 100, 0.376, 38},
      {KEL_KIND_FOREST, 1000, 0.5, 500}, {KEL_KIND_FOREST, 1000, 600, 600},  {KEL_KIND_FOREST, 1000, 1.5, 1000},
      {KEL_KIND_FOREST, 1000, 1.0, 1000}, {KEL_KIND_BOOST, 1000, 0.5, 500},
  };
  for (const Case &c : cases) EXPECT_EQ(sample_size(c.kind, c.n, c.rate), c.q) << c.rate;
  int rc = 0;
  EXPECT_EQ(sample_size(KEL_KIND_FOREST, 10, 0.25, &rc), -1);
  EXPECT_EQ(rc, -323);  // q = 2 is refused
  EXPECT_EQ(sample_size(KEL_KIND_BOOST, 1000, 1.0, &rc), -1);
  EXPECT_EQ(rc, 1);  // boosting on every observation needs no sampler
  vekhost::clear_conditions();
}

TEST(KelSampler, RateNotBelowTheRowsIsNoted) {
  const size_t before = vekhost::captured_log().size();
  EXPECT_EQ(sample_size(KEL_KIND_FOREST, 100, 100, nullptr), 100);
  const std::string log = vekhost::captured_log().substr(before);
  EXPECT_NE(log.find("sampling rate 100 is not below the number of observations (100)"), std::string::npos) << log;
  EXPECT_NE(log.find("bootstrap sample of the full size"), std::string::npos);
}

TEST(KelSampler, QuotasSeedAndLargestFrequency) {
  SallRun run(KEL_KIND_FOREST, 10, 2);
  Sampler a(run, 10, 5, KEL_SALL_WITHOUT, {3, 7}, 0);
  EXPECT_EQ(a.s()->seed, 8976153u);
  EXPECT_EQ(kel_sall_strata(a.s(), 0)[0].quota, 2);
  EXPECT_EQ(kel_sall_strata(a.s(), 0)[1].quota, 3);
  EXPECT_EQ(kel_sall_strata(a.s(), 1)[1].quota, 3);  // every tree has its own records
  SallRun r50(KEL_KIND_FOREST, 50), r200(KEL_KIND_FOREST, 200);
  Sampler b(r50, 50, 50, KEL_SALL_WITH, {50}), c(r200, 200, 200, KEL_SALL_WITH, {200});
  EXPECT_EQ(b.s()->maximum_frequency, 6);
  EXPECT_EQ(c.s()->maximum_frequency, 7);
  std::vector<double> mem(4096);
  int64_t sizes[1] = {10};
  EXPECT_EQ(KelSallInit(mem.data(), 8 * 4096, run.ctx, 10, 11, KEL_SALL_WITHOUT, 1, sizes, 1), -323);
  EXPECT_EQ(KelSallInit(mem.data(), 8 * 4096, run.ctx, 10, 2, KEL_SALL_WITHOUT, 1, sizes, 1), -323);
}

// Frequencies of every observation and tree in one pass; stratum of observation k: k % 2 == 0
// for the first stratum of size 80, the rest in the second.
std::vector<std::vector<int>> one_pass(KelForestSampler *s, int64_t n, int trees) {
  std::vector<std::vector<int>> f(static_cast<size_t>(n), std::vector<int>(static_cast<size_t>(trees)));
  for (int64_t k = 0; k < n; ++k)
    for (int u = trees - 1; u >= 0; --u) {  // several trees per observation, any order
      int32_t v = -1;
      EXPECT_EQ(KelSallGetSampleFreq(s, u, k, k < 160 && k % 2 == 0 ? 0 : 1, &v), 0);
      f[static_cast<size_t>(k)][static_cast<size_t>(u)] = v;
    }
  return f;
}

TEST(KelSampler, BootstrapUrnsAreEmptiedExactlyAndPassesReplay) {
  const int trees = 3;
  SallRun run(KEL_KIND_FOREST, 200, trees);
  Sampler sm(run, 200, 200, KEL_SALL_WITH, {80, 120});
  KelForestSampler *s = sm.s();
  int32_t first = 0;
  ASSERT_EQ(KelSallGetSampleFreq(s, 0, 0, 0, &first), 0);
  // The urns as drawn for this pass: the counts left plus observation 0's draws.
  std::vector<std::vector<std::vector<int>>> urn(trees, std::vector<std::vector<int>>(2, std::vector<int>(8)));
  for (int u = 0; u < trees; ++u)
    for (int st = 0; st < 2; ++st)
      for (int j = 0; j < 8; ++j) urn[u][st][j] = kel_sall_counts(s, u, st)[j];
  for (int u = 0; u < trees; ++u) {
    int32_t v = 0;
    KelSallGetSampleFreq(s, u, 0, 0, &v);
    urn[u][0][v] += 1;
  }
  for (int u = 0; u < trees; ++u)
    for (int st = 0; st < 2; ++st) {
      int total = 0;
      for (int j = 0; j < 8; ++j) {
        EXPECT_GE(urn[u][st][j], 0);
        total += urn[u][st][j];
      }
      EXPECT_EQ(total, st == 0 ? 80 : 120);  // one ball per observation of the stratum
    }
  auto f1 = one_pass(s, 200, trees);
  std::vector<std::vector<std::vector<int>>> seen(trees, std::vector<std::vector<int>>(2, std::vector<int>(8)));
  for (int64_t k = 0; k < 200; ++k)
    for (int u = 0; u < trees; ++u) seen[u][k < 160 && k % 2 == 0 ? 0 : 1][f1[k][u]] += 1;
  EXPECT_EQ(seen, urn);
  EXPECT_EQ(one_pass(s, 200, trees), f1);  // observation 0 again: the same draws
  EXPECT_EQ(s->pass, 2);
}

// A sampler that keeps trees' frequencies answers as one that draws them in every pass: both get
// the same requests, pass after pass: every tree; the kept trees only; the kept trees and now and
// then another (the stream brought along); strata that part from the kept sequence; observations
// skipped; the kept trees let go in the middle of a pass; a wider range; a range inside it.
TEST(KelSampler, KeptFrequenciesAreTheDrawnOnes) {
  struct Case {
    int32_t scheme;
    int64_t q;
    std::vector<int64_t> sizes;
  };
  const int trees = 7;
  const int64_t n = 300;
  for (const Case &c : {Case{KEL_SALL_WITH, n, {n}}, Case{KEL_SALL_WITH, n, {120, 180}},
                        Case{KEL_SALL_WITHOUT, 100, {n}}, Case{KEL_SALL_WITHOUT, 100, {120, 180}}}) {
    SCOPED_TRACE(::testing::Message() << "scheme " << c.scheme << ", strata " << c.sizes.size());
    SallRun run(KEL_KIND_FOREST, n, trees);
    Sampler keeping(run, n, c.q, c.scheme, c.sizes), drawing(run, n, c.q, c.scheme, c.sizes);
    // A third one keeping the same trees asked for an observation's trees all at once.
    Sampler together(run, n, c.q, c.scheme, c.sizes), in_runs(run, n, c.q, c.scheme, c.sizes);
    KelForestSampler *k = keeping.s(), *d = drawing.s(), *t = together.s(), *r = in_runs.s();
    int runs = 0, read_back = 0;
    std::mt19937 gen(5);
    int differ = 0, asked = 0, apart = 0;
    std::vector<int32_t> trees_asked;
    auto ask = [&](int32_t u, int64_t obs, double stratum) {
      int32_t a = -1, b = -2;
      EXPECT_EQ(KelSallGetSampleFreq(k, u, obs, stratum, &a), 0);
      EXPECT_EQ(KelSallGetSampleFreq(d, u, obs, stratum, &b), 0);
      differ += a != b;
      ++asked;
      trees_asked.push_back(u);
      trees_asked.push_back(b);
    };
    // The trees asked for an observation, asked together of the third sampler (stride 2).
    auto ask_together = [&](int64_t obs, double stratum) {
      const auto count = static_cast<int32_t>(trees_asked.size() / 2);
      if (count == 0) return;
      std::vector<int32_t> us;
      std::vector<uint8_t> got(2 * static_cast<size_t>(count), 99);
      for (int32_t i = 0; i < count; ++i) us.push_back(trees_asked[2 * i]);
      EXPECT_EQ(KelSallGetSampleFreqs(t, us.data(), count, obs, stratum, got.data(), 2), 0);
      for (int32_t i = 0; i < count; ++i) apart += got[2 * i] != trees_asked[2 * i + 1] || got[2 * i + 1] != 99;
      // A run of trees (ascending, one after another) asked as a run of a fourth sampler.
      bool run_of_trees = true;
      for (int32_t i = 1; i < count; ++i) run_of_trees = run_of_trees && us[i] == us[0] + i;
      std::vector<uint8_t> in_run(static_cast<size_t>(count) + 1, 99);
      if (run_of_trees) {
        // Read back from the kept draws when they hold the run, else asked.
        const uint8_t *kept = nullptr;
        int32_t nibble = -1;
        EXPECT_EQ(KelSallKeptDraws(r, us[0], count, obs, stratum, &kept, &nibble), 0);
        if (kept != nullptr) {
          for (int32_t i = 0; i < count; ++i) {
            const int32_t x = nibble + i;
            in_run[i] = static_cast<uint8_t>((x & 1) ? kept[x / 2] >> 4 : kept[x / 2] & 0xf);
          }
          ++read_back;
        } else {
          EXPECT_EQ(KelSallGetSampleFreqRun(r, us[0], count, obs, stratum, in_run.data()), 0);
        }
        ++runs;
      } else {
        EXPECT_EQ(KelSallGetSampleFreqs(r, us.data(), count, obs, stratum, in_run.data(), 1), 0);
      }
      for (int32_t i = 0; i < count; ++i) apart += in_run[i] != trees_asked[2 * i + 1];
      apart += in_run[count] != 99;
      trees_asked.clear();
    };
    auto keep = [&](int32_t first, int32_t count) {
      EXPECT_EQ(KelSallKeepTrees(k, first, count), 0);
      EXPECT_EQ(KelSallKeepTrees(t, first, count), 0);
      EXPECT_EQ(KelSallKeepTrees(r, first, count), 0);
    };
    // Passes 8 and 9 read every tree back from the draws kept since pass 6, as runs from tree 0 and
    // from tree 1.
    for (int pass = 0; pass < 10; ++pass) {
      if (pass == 0) keep(2, 3);
      if (pass == 6) keep(0, trees);
      if (pass == 7) keep(1, 2);  // inside the kept range: kept as they are
      int64_t kept_places = 0;
      for (int64_t obs = 0; obs < n; ++obs) {
        if (pass == 4 && obs > 0 && gen() % 4 == 0) continue;  // observations not asked for
        if (pass == 5 && obs == n / 2) keep(0, 0);
        double stratum = obs % 5 < 2 ? 0 : 1;
        if (pass == 3 && obs % 37 == 5) stratum = 1 - stratum;
        switch (pass) {
          case 1:
          case 3:
            for (int32_t u = 4; u >= 2; --u) ask(u, obs, stratum);
            break;
          case 9:
            for (int32_t u = 1; u < trees - 1; ++u) ask(u, obs, stratum);
            break;
          case 2:
          case 7:
            ask(3, obs, stratum);
            if (gen() % 9 == 0) ask(static_cast<int32_t>(gen() % trees), obs, stratum);
            break;
          default:
            for (int32_t u = 0; u < trees; ++u) ask(u, obs, stratum);
        }
        ask_together(obs, stratum);
        kept_places += k->from_kept != 0;
      }
      if (pass == 1) {
        EXPECT_EQ(kept_places, n);  // every observation read back, nothing drawn
        EXPECT_EQ(k->drawn, -1);
      }
      const bool parted = pass == 3 && c.sizes.size() > 1;  // at place 5
      if (parted || pass == 7) {
        EXPECT_EQ(kept_places < n / 2, parted) << "pass " << pass;
      }
    }
    EXPECT_EQ(differ, 0) << "of " << asked;
    EXPECT_EQ(apart, 0) << "of " << asked;
    EXPECT_GT(runs, 3 * n) << "runs";
    EXPECT_GT(read_back, 2 * n) << "read back";
    EXPECT_EQ(k->pass, d->pass);
    EXPECT_EQ(t->pass, d->pass);
    const int32_t bad[] = {0, trees};
    int32_t none = 0;
    EXPECT_EQ(KelSallGetSampleFreqs(t, bad, 2, 0, 0, reinterpret_cast<uint8_t *>(&none), 1), -323);
    EXPECT_EQ(KelSallGetSampleFreqRun(r, trees - 1, 2, 0, 0, reinterpret_cast<uint8_t *>(&none)), -323);
  }
}

TEST(KelSampler, WithoutReplacementTakesEachQuota) {
  const int trees = 4;
  SallRun run(KEL_KIND_FOREST, 200, trees);
  Sampler sm(run, 200, 70, KEL_SALL_WITHOUT, {80, 120});
  auto f = one_pass(sm.s(), 200, trees);
  for (int u = 0; u < trees; ++u) {
    int taken[2] = {0, 0};
    for (int64_t k = 0; k < 200; ++k) {
      EXPECT_LE(f[k][u], 1);
      taken[k < 160 && k % 2 == 0 ? 0 : 1] += f[k][u];
    }
    EXPECT_EQ(taken[0], 28);  // 70 x 80 / 200
    EXPECT_EQ(taken[1], 42);
  }
  EXPECT_NE(f, one_pass(Sampler(run, 200, 70, KEL_SALL_WITHOUT, {80, 120}, 12).s(), 200, trees));
}

TEST(KelSampler, BoostingSharesOneSubsamplePerIteration) {
  SallRun run(KEL_KIND_BOOST, 100);
  run.ctx->tgen->trees_per_iteration = 2;
  Sampler sm(run, 100, 30, KEL_SALL_WITHOUT, {100});
  KelForestSampler *s = sm.s();
  auto draw = [&](int32_t tree) {
    EXPECT_EQ(KelSallInitSampleGbm(s, tree), 0);
    std::vector<int> f(100);
    for (int64_t k = 0; k < 100; ++k) {
      int32_t v = 0;
      EXPECT_EQ(KelSallGetSampleFreq(s, tree, k, 0, &v), 0);
      f[k] = v;
    }
    return f;
  };
  auto t0 = draw(0), t1 = draw(1), t2 = draw(2);
  EXPECT_EQ(t0, t1);
  EXPECT_NE(t0, t2);
  int sum = 0;
  for (int v : t2) sum += v;
  EXPECT_EQ(sum, 30);
  int32_t current = 0, trees = 0;
  KelSallGetInfo(s, &current, &trees);
  EXPECT_EQ(current, 2);
  EXPECT_EQ(trees, 1);
}

TEST(KelSampler, BagFrequencyTableHasAColumnPerTree) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("kelsall_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  vekhost::step_begin();
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("KSB", dir.string(), &err)) << err;
  const int trees = 3;
  std::vector<std::vector<int>> f;
  {
    SallRun run(KEL_KIND_FOREST, 20, trees);
    run.ctx->bag_frequency_table = vekhost::open_data_set({"KSB", "BAGS"}, true, &err);
    ASSERT_NE(run.ctx->bag_frequency_table, nullptr) << err;
    Sampler sm(run, 20, 20, KEL_SALL_WITH, {20});
    EXPECT_EQ(run.ctx->bag_frequency_table, nullptr);  // the sampler owns it
    f = one_pass(sm.s(), 20, trees);
    int32_t v = 0;
    EXPECT_EQ(KelSallGetSampleFreq(sm.s(), 0, 0, 0, &v), 0);  // the second pass closes the table
    EXPECT_FALSE(sm.s()->flags & KEL_SALL_BAG_OPEN);
  }
  vekhost::step_end();
  vekhost::step_begin();  // the tests that follow in this process need a step and its pool
  std::ifstream csv(dir / "bags.csv");
  std::string line;
  ASSERT_TRUE(std::getline(csv, line));
  EXPECT_EQ(line, "TREE1,TREE2,TREE3");
  for (int k = 0; k < 20; ++k) {
    ASSERT_TRUE(std::getline(csv, line)) << k;
    EXPECT_EQ(line, std::to_string(f[k][0]) + "," + std::to_string(f[k][1]) + "," + std::to_string(f[k][2]));
  }
  EXPECT_FALSE(std::getline(csv, line));
  std::ifstream schema(dir / "bags.schema");
  std::stringstream ss;
  ss << schema.rdbuf();
  EXPECT_NE(ss.str().find("\"TREE 3\""), std::string::npos) << ss.str();
  EXPECT_TRUE(vekhost::pending_conditions().empty());
  fs::remove_all(dir);
}

}  // namespace

namespace {

TEST(KelSampler, ReleaseClosesABagTableLeftOpen) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("kelsall_open_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  vekhost::step_begin();
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("KSO", dir.string(), &err)) << err;
  {
    SallRun run(KEL_KIND_FOREST, 50, 2);
    run.ctx->tgen->stochastic_fraction = 1.0;
    run.ctx->bag_frequency_table = vekhost::open_data_set({"KSO", "BAGS"}, true, &err);
    KelForestSampler *s = nullptr;
    ASSERT_EQ(KelSallAllocAndInitIfNeeded(run.ctx, &s), 0);
    int32_t v = 0;
    for (int64_t k = 0; k < 50; ++k) ASSERT_EQ(KelSallGetSampleFreq(s, 1, k, 0, &v), 0);
  }  // one pass only: the context's release must close the table
  vekhost::step_end();
  vekhost::step_begin();  // the tests that follow in this process need a step and its pool
  std::ifstream csv(dir / "bags.csv");
  int lines = 0;
  for (std::string line; std::getline(csv, line);) ++lines;
  EXPECT_EQ(lines, 51);
  fs::remove_all(dir);
}

}  // namespace

// Places drawn ahead on several threads are the draws that meeting them one by one makes: read back
// as kept (the kept trees starting at an odd tree), every tree at the last place drawn ahead, the
// places met one by one after them (the stream and the urns left as one-by-one meetings leave
// them), and the next pass.  Refused, with nothing changed: not the places right after the one met
// last, more places than kept room, an urn with fewer balls than places of its stratum, drawing
// without replacement.
TEST(KelSampler, DrawnAheadAreTheDrawsMetOneByOne) {
  const int32_t trees = 9, first = 3, kept = 5;
  const int64_t n = 12000, ahead = 9000;  // places 1 .. 9000 drawn ahead, in three parts
  const int64_t cells = kel_sall_ahead_cells;
  kel_sall_ahead_cells = 3500 * trees;
  for (const std::vector<int64_t> &sizes : {std::vector<int64_t>{n}, std::vector<int64_t>{4700, 7300}}) {
    SCOPED_TRACE(sizes.size());
    SallRun run(KEL_KIND_FOREST, n, trees);
    Sampler a(run, n, n, KEL_SALL_WITH, sizes), o(run, n, n, KEL_SALL_WITH, sizes);
    KelForestSampler *s = a.s(), *t = o.s();
    ASSERT_EQ(KelSallKeepTrees(s, first, kept), 0);
    ASSERT_EQ(KelSallKeepTrees(t, first, kept), 0);
    // Two strata by the rows' pattern, a value out of range (no stratum) now and then.
    std::vector<double> values(n);
    for (int64_t k = 0; k < n; ++k) values[k] = k % 97 == 13 && sizes.size() > 1 ? 7 : (k * 7) % 19 < 7 ? 0 : 1;
    int differ = 0, compared = 0;
    auto same_run = [&](int64_t k) {
      uint8_t x[trees], y[trees];
      EXPECT_EQ(KelSallGetSampleFreqRun(s, 0, trees, k, values[k], x), 0);
      EXPECT_EQ(KelSallGetSampleFreqRun(t, 0, trees, k, values[k], y), 0);
      differ += std::memcmp(x, y, trees) != 0;
      ++compared;
    };
    same_run(0);
    bool drawn = true;
    EXPECT_EQ(KelSallDrawAhead(s, 2, 10, values.data() + 2, 1, 4, &drawn), 0);
    EXPECT_FALSE(drawn) << "not the place after the one met last";
    EXPECT_EQ(KelSallDrawAhead(s, 1, n, values.data() + 1, 1, 4, &drawn), 0);
    EXPECT_FALSE(drawn) << "more places than kept room";
    if (sizes.size() > 1) {
      const std::vector<double> zeros(5000, 0.0);
      EXPECT_EQ(KelSallDrawAhead(s, 1, 5000, zeros.data(), 1, 4, &drawn), 0);
      EXPECT_FALSE(drawn) << "stratum 0 has 4,700 balls";
    }
    EXPECT_EQ(s->drawn, 1);
    EXPECT_EQ(s->kept_places, 1);
    EXPECT_EQ(KelSallDrawAhead(s, 1, ahead, values.data() + 1, 1, 4, &drawn), 0);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(s->kept_places, ahead + 1);
    for (int64_t k = 1; k <= ahead; ++k) {
      const uint8_t *back = nullptr;
      int32_t nibble = -1;
      ASSERT_EQ(KelSallKeptDraws(s, first, kept, k, values[k], &back, &nibble), 0);
      ASSERT_NE(back, nullptr) << k;
      uint8_t y[trees];
      EXPECT_EQ(KelSallGetSampleFreqRun(t, 0, trees, k, values[k], y), 0);
      for (int32_t i = 0; i < kept; ++i) {
        const int32_t x = nibble + i;
        differ += ((x & 1) ? back[x / 2] >> 4 : back[x / 2] & 0xf) != y[first + i];
      }
      ++compared;
      if (k == ahead) {
        // Every tree at the last place: those outside the kept ones as the stream drew them.
        uint8_t x[trees];
        EXPECT_EQ(KelSallGetSampleFreqRun(s, 0, trees, k, values[k], x), 0);
        differ += std::memcmp(x, y, trees) != 0;
      }
    }
    for (int64_t k = ahead + 1; k < n; ++k) same_run(k);
    for (int64_t k = 0; k < n; ++k) same_run(k);  // the next pass
    EXPECT_EQ(differ, 0) << "of " << compared;
    EXPECT_EQ(compared, 2 * n);
  }
  SallRun run(KEL_KIND_FOREST, 300, 4);
  Sampler w(run, 300, 100, KEL_SALL_WITHOUT, {300});
  ASSERT_EQ(KelSallKeepTrees(w.s(), 0, 4), 0);
  uint8_t f[4];
  ASSERT_EQ(KelSallGetSampleFreqRun(w.s(), 0, 4, 0, 0, f), 0);
  const std::vector<double> zeros(100, 0.0);
  bool drawn = true;
  EXPECT_EQ(KelSallDrawAhead(w.s(), 1, 100, zeros.data(), 1, 4, &drawn), 0);
  EXPECT_FALSE(drawn) << "without replacement";
  kel_sall_ahead_cells = cells;
  vekhost::clear_conditions();
}
