// The split search's data of a node of 1,000,000 rows: the cross tables of 50 inputs (25 with 10
// levels and a missing level, 25 interval inputs in 32 atoms), each filled with every row and
// regrouped into atoms; the within-node sample of the node (three classes, 20,000 rows, then one
// input read for them); and the forest sampler's frequencies of 1,000,000 observations in 100
// trees for one pass.  Counters: rows per second, the pool's peak bytes, the resident size now and
// the largest resident size of the process so far.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/benchutil.h"
#include "host/host.h"
#include "kel/data/keldxs.h"
#include "kel/data/kelsall.h"
#include "kel/data/kelsamp.h"
#include "kel/data/kelsamp_fixture.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/kelvstore.h"

namespace {

constexpr int64_t kRows = 1000000;
constexpr int kInputs = 50;
constexpr int32_t kClasses = 3;
constexpr int32_t kLevels = 10;      // levels 1..10; level 0 is the missing level
constexpr int32_t kIntervalAtoms = 32;
constexpr int64_t kNodeSample = 20000;
constexpr int32_t kTrees = 100;

void reset_peak() {
  auto *pool = vekhost::proc_pool();
  pool->stats.peak_bytes = pool->stats.bytes;
}

void report(benchmark::State &state, double rows) {
  state.counters["rows_per_s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
  state.counters["pool_peak_MB"] = static_cast<double>(vekhost::proc_pool()->stats.peak_bytes) / (1 << 20);
  state.counters["resident_MB"] = resident_mb();
  state.counters["max_resident_MB"] = max_resident_mb();
}

// The node's data: the class of every row, and the inputs' values as the split search reads
// them (an interval input's rows sorted by value, as atom forming leaves them).
struct NodeData {
  std::vector<double> y;
  std::vector<std::vector<double>> x;
  NodeData() {
    std::mt19937_64 rng(2024);
    std::uniform_int_distribution<int> cls(0, kClasses - 1), level(0, kLevels);
    std::uniform_real_distribution<double> u(0.0, 100.0);
    y.resize(kRows);
    for (double &v : y) v = cls(rng);
    x.resize(kInputs, std::vector<double>(kRows));
    for (int i = 0; i < kInputs; ++i) {
      for (double &v : x[static_cast<size_t>(i)]) v = i % 2 == 0 ? level(rng) : u(rng);
      if (i % 2 == 1) std::sort(x[static_cast<size_t>(i)].begin(), x[static_cast<size_t>(i)].end());
    }
  }
};

const NodeData &node_data() {
  static const NodeData d;
  return d;
}

// Fills one input's table with every row and regroups it; 0 on success.
int one_table(const std::vector<double> &x, const std::vector<double> &y, bool levels) {
  const int32_t atoms = levels ? kLevels + 1 : kIntervalAtoms;
  int64_t bytes = 0;
  int rc = kel201(kRows, atoms, levels ? kLevels + 1 : 0, kClasses, &bytes);
  if (rc != 0) return rc;
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return -374;
  rc = kel209(block, kRows, atoms, levels ? 0 : 2, levels ? kLevels + 1 : 0, kClasses, bytes);
  auto *t = static_cast<KelCrossTable *>(block);
  double *cx = nullptr, *cy = nullptr, *cc = nullptr, *cw = nullptr;
  if (rc == 0) rc = kel204(t, nullptr, &cx, &cy, &cc, &cw);
  if (rc == 0) {
    for (int64_t k = 0; k < kRows; ++k) {
      cx[k] = x[static_cast<size_t>(k)];
      cy[k] = y[static_cast<size_t>(k)];
      cw[k] = 1.0 + static_cast<double>(k % 3);
    }
    rc = kel214(t, kRows, -1, -1);
  }
  int64_t ll = 0, dl = 0;
  if (rc == 0 && !levels) rc = kel215(t, 0);
  if (rc == 0) rc = kel212(t, &ll, &dl);
  std::vector<int64_t> longs(static_cast<size_t>(std::max<int64_t>(ll, atoms)));
  std::vector<double> doubles(static_cast<size_t>(std::max<int64_t>(dl, 1)));
  if (levels) {
    longs[0] = kLevels;  // the missing level is an atom of its own
    for (int32_t l = 1; l <= kLevels; ++l) longs[static_cast<size_t>(l)] = l - 1;
  } else {
    for (int32_t j = 0; j < kIntervalAtoms - 1; ++j)
      longs[static_cast<size_t>(j)] = (j + 1) * (kRows / kIntervalAtoms) - 1;
  }
  if (rc == 0) rc = kel202(t, levels ? atoms : kIntervalAtoms - 1, ll, longs.data(), dl, doubles.data());
  dsup_free(block);
  return rc;
}

void BM_CrossTables(benchmark::State &state) {
  const NodeData &d = node_data();
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak();
    state.ResumeTiming();
    int rc = 0;
    for (int i = 0; i < kInputs && rc == 0; ++i) rc = one_table(d.x[static_cast<size_t>(i)], d.y, i % 2 == 0);
    state.PauseTiming();
    if (rc != 0) state.SkipWithError("cross table failed");
    report(state, static_cast<double>(kRows) * kInputs);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CrossTables)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_NodeSample(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<kelsamp_fixture::SampleRun> run;
    {
      const NodeData &d = node_data();
      std::vector<std::vector<double>> rows(kRows);
      for (int64_t k = 0; k < kRows; ++k) rows[static_cast<size_t>(k)] = {d.y[static_cast<size_t>(k)], d.x[1][static_cast<size_t>(k)]};
      run = std::make_unique<kelsamp_fixture::SampleRun>(rows, kClasses);
    }
    KelNodeSample *s = run->sample(kNodeSample);
    std::vector<double> y(kNodeSample), x(kNodeSample), work(3 * 2048);
    reset_peak();
    state.ResumeTiming();
    int rc = run->ok ? kel256(s, run->node, kNodeSample, 0) : -1;
    if (rc == 0) rc = kel254(s, static_cast<int64_t>(work.size()), y.data(), nullptr, nullptr, work.data());
    if (rc == 0) rc = kel253(s, 0, run->x, 0, kNodeSample, x.data());
    state.PauseTiming();
    if (rc != 0) state.SkipWithError("sample failed");
    report(state, static_cast<double>(kRows));
    run.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NodeSample)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ForestSampler(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    KelContext *ctx = nullptr;
    int rc = kel740(&ctx);
    if (rc == 0) rc = kel759(ctx, 2);
    ctx->tgen->model_kind = KEL_KIND_FOREST;
    ctx->tgen->requested_plant_count = kTrees;
    ctx->tgen->trees_per_iteration = 1;
    ctx->observation_count = kRows;
    reset_peak();
    int64_t bytes = 0, sizes[1] = {kRows};
    if (rc == 0) rc = KelSallBytesNeeded(ctx, kRows, KEL_SALL_WITH, 1, &bytes);
    void *block = rc == 0 ? dsup_alloc(bytes) : nullptr;
    if (rc == 0) rc = KelSallInit(block, bytes, ctx, kRows, kRows, KEL_SALL_WITH, 1, sizes, 7);
    auto *s = static_cast<KelForestSampler *>(block);
    int64_t total = 0;
    state.ResumeTiming();
    for (int64_t k = 0; k < kRows && rc == 0; ++k)
      for (int32_t u = 0; u < kTrees && rc == 0; ++u) {
        int32_t v = 0;
        rc = KelSallGetSampleFreq(s, u, k, 0, &v);
        total += v;
      }
    state.PauseTiming();
    if (rc != 0) state.SkipWithError("sampler failed");
    report(state, static_cast<double>(kRows) * kTrees);
    state.counters["mean_frequency"] = static_cast<double>(total) / (static_cast<double>(kRows) * kTrees);
    state.counters["observations_per_s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsRate);
    if (block != nullptr) {
      KelSallDestruct(s);
      dsup_free(block);
    }
    kel741(ctx);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ForestSampler)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char **argv) { return vek_bench_run(argc, argv); }
