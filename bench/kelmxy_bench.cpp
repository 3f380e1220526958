// The split search of the root of a 1,000,000-row table: 40 interval inputs and 10 nominal
// inputs of 8 levels, binary target, MAXBRANCH 2, GINI.  kel300 runs once on the default node
// sample and once on the whole node; beside it, one pass that reads every input's values of the
// node from the store, to show the search's cost as a multiple of reading its data.
// Counters: seconds, the pool's peak bytes above the loaded run, and the resident size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/benchutil.h"
#include "host/host.h"
#include "kel/data/keldget.h"
#include "kel/search/kelmxy_fixture.h"
#include "kel/search/kelsearch.h"

namespace {

constexpr int64_t kRows = 1000000;
constexpr int kInterval = 40, kNominal = 10, kLevels = 8;

std::vector<mxy_fixture::Var> variables() {
  std::vector<std::string> levels;
  for (int k = 1; k <= kLevels; ++k) levels.push_back("L" + std::to_string(k));
  std::vector<mxy_fixture::Var> vars{{"y", 2, 0, {"0", "1"}}};
  for (int j = 0; j < kInterval; ++j) vars.push_back({"x" + std::to_string(j), 16, 2, {}});
  for (int j = 0; j < kNominal; ++j) vars.push_back({"n" + std::to_string(j), 16, 0, levels});
  return vars;
}

// Row i: the target from one stream, each input leaning on it through its own stream.
void make_row(int64_t i, std::vector<double> &r) {
  static std::mt19937_64 rng(11);
  static std::normal_distribution<double> z(0.0, 1.0);
  if (i == 0) rng.seed(11);
  r.resize(1 + kInterval + kNominal);
  const double y = static_cast<double>(rng() & 1);
  r[0] = y;
  for (int j = 0; j < kInterval + kNominal; ++j) {
    const double v = z(rng) + 0.3 * y * (j % 3 == 0 ? 1 : 0);
    r[static_cast<size_t>(1 + j)] = j < kInterval ? std::round(v * 1000) / 1000
                                                  : 1.0 + static_cast<int>(std::fabs(v) * 3) % kLevels;
  }
}

void BM_SplitSearchOfTheRoot(benchmark::State &state) {
  mxy_fixture::SplitRun run(variables(), kRows, make_row, 2);
  if (!run.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  run.g()->criterion = KEL_CRIT_GINI;
  auto *pool = vekhost::proc_pool();
  for (auto _ : state) {
    // One pass over the node's values of every input.
    std::vector<double> buffer(static_cast<size_t>(kRows));
    auto t0 = std::chrono::steady_clock::now();
    double sum = 0;
    for (size_t v = 1; v < run.at.size(); ++v) {
      if (kel004(run.ds, 1, nullptr, nullptr) != 0 ||
          kel325(run.ds, kRows, 0, run.at[v], nullptr, buffer.data()) != 0)
        state.SkipWithError("read failed");
      for (double x : buffer) sum += x;
    }
    const double pass_s = seconds_since(t0);
    benchmark::DoNotOptimize(sum);
    buffer = std::vector<double>();

    double search_s[2] = {0, 0}, peak_mb[2] = {0, 0};
    for (int whole = 0; whole < 2; ++whole) {
      run.g()->node_sample_size = whole ? kRows + 1 : -32768;  // unset: the default sample size
      const int64_t base = pool->stats.bytes;
      pool->stats.peak_bytes = base;
      t0 = std::chrono::steady_clock::now();
      if (kel300(run.ctx, 1, 0, nullptr, 0) != 0) state.SkipWithError("search failed");
      search_s[whole] = seconds_since(t0);
      peak_mb[whole] = static_cast<double>(pool->stats.peak_bytes - base) / (1 << 20);
      if (run.ranked() < 1) state.SkipWithError("no candidate");
    }
    state.counters["one_pass_s"] = pass_s;
    state.counters["sample_search_s"] = search_s[0];
    state.counters["sample_peak_MB"] = peak_mb[0];
    state.counters["whole_search_s"] = search_s[1];
    state.counters["whole_peak_MB"] = peak_mb[1];
    state.counters["whole_over_pass"] = search_s[1] / pass_s;
    state.counters["resident_MB"] = resident_mb();
  }
}
BENCHMARK(BM_SplitSearchOfTheRoot)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char **argv) { return vek_bench_run(argc, argv); }
