// The regression design on the growing benchmark's table of 1,000,000 rows (bench/kelgrow_bench.cpp
// makes it in VEK_BENCH_DIR, default /tmp/vek_bench; run that benchmark once first): all 50 inputs
// as main effects, the 40 interval inputs as read and the 10 nominal inputs of 8 levels in the
// reference coding, y the response; 111 design columns.
//
// Counters:
//   setup_s   the design's set-up from the raw table (the counting pass, levels, layout)
//   rows_s    one pass that makes the design row of every complete row and adds it to the packed
//             cross-products (zlevrgd, zlevscp)
//   sweep_s   sweeping the 111 design pivots of the cross-products on a parallel plan with the
//             workers of THREADS and CPUCOUNT (one thread when THREADS is off)
//   total_s   the three together
//   rows      complete rows
// The comparison on the same complete rows is R's model.matrix, crossprod and solve:
//   Rscript bench/qjrdesign_compare.R
// How to rerun (Release build; keep it out of ctest):
//   ninja -C build -j3 qjrdesign_bench && build/qjr/estimate/qjrdesign_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "bench/qjrgrow.h"
#include "host/hs_data.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/zlev.h"

namespace {
void BM_DesignRowsAndSweep(benchmark::State &state) {
  const std::string path = bench_dir() + "/grow.csv";
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("grow.csv is missing: run kelgrow_bench first");
    return;
  }
  for (auto _ : state) {
    VekDataSet *ds = open_grow_table(state);
    if (ds == nullptr) return;
    auto t0 = std::chrono::steady_clock::now();
    GrowDesign g;
    if (grow_design_open(&g, ds) != 0) {
      state.SkipWithError("the design could not be set up");
      return;
    }
    ZlevModel &m = g.m;
    ZlevDesign &d = g.d;
    const double setup = seconds_since(t0);

    auto t1 = std::chrono::steady_clock::now();
    const int K = m.total_columns, n = K + 1;
    std::vector<double> a(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
    int64_t rows = 0;
    d.rewind(&d);
    while (d.next(&d) != 0) {
      double yv = 0;
      if (zlevrgd(&d, &yv, nullptr, nullptr) != 0) continue;
      zlevscp(&d, a.data(), 1.0, 1, &yv);
      ++rows;
    }
    const double pass = seconds_since(t1);

    auto t2 = std::chrono::steady_clock::now();
    int threads = 0, cpus = 1;
    zquerythreads(&threads, &cpus);
    QjrSweepPlan plan;
    zpsweepi(threads ? (cpus > 64 ? 64 : cpus) : 0, n, 0, threads && cpus > 1, &plan);
    std::string status(static_cast<size_t>(n), '0');
    for (int k = 0; k < K; ++k) zpsweep(a.data(), k, status.data(), 1e-9 * a[static_cast<size_t>(zisub(k, k))], &plan);
    zpsweept(&plan);
    const double sweep = seconds_since(t2);
    state.SetIterationTime(setup + pass + sweep);
    state.counters["setup_s"] = setup;
    state.counters["rows_s"] = pass;
    state.counters["sweep_s"] = sweep;
    state.counters["total_s"] = setup + pass + sweep;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["columns"] = K;
    std::fprintf(stderr, "SSE %.10g, intercept %.10g\n", a[static_cast<size_t>(zisub(K, K))], a[static_cast<size_t>(zisub(K, 0))]);
    vekhost::close_data_set(ds);
    vekhost::step_end();
  }
}
BENCHMARK(BM_DesignRowsAndSweep)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
}  // namespace

int main(int argc, char **argv) { return vek_bench_run(argc, argv); }
