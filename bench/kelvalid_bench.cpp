// The validation pass of a depth-6 tree: the growing benchmark's table of 1,000,000 training rows
// and its 250,000 holdout rows (bench/kelgrow_bench.cpp, made in VEK_BENCH_DIR, default
// /tmp/vek_bench), grown with CRITERION=GINI MAXBRANCH=2 MAXDEPTH=6 NSURRS=0 LEAFSIZE=25 and
// VALIDATA= the holdout; then the training goodness, and the validation pass timed alone: the
// holdout read once through the tree into every node's validation statistics (kel272) and the
// nodes' validation goodness and residuals (kel278).
//
// Counters:
//   valid_s       the validation pass; rows_per_s the holdout rows over it
//   pool_peak_mb  largest procedure-pool size during the pass, over the size before it, in MB
//   peak_mb       largest resident size of the process
//   nodes         nodes of the grown tree
//
// How to rerun (Release build; keep it out of ctest):
//   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build -j3 kelvalid_bench
//   build/kel/assess/kelvalid_bench
// (the first run of kelgrow_bench or of this one writes the tables, about 400 MB)
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/benchutil.h"
#include "bench/growtable.h"
#include "kel/assess/kelgood.h"
#include "kel/grow/kelgrow_run.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltrov.h"

namespace {

const char *const kOptions = "CRITERION=GINI MAXBRANCH=2 MAXDEPTH=6 NSURRS=0 LEAFSIZE=25";

std::string program() { return growtable::kel_step(bench_dir(), "grow validata=b.grow_valid", kOptions); }

void BM_ValidationPass(benchmark::State &state) {
  if (!std::filesystem::exists(bench_dir() + "/grow_valid.csv")) {
    state.SkipWithError("no table: run kelgrow_bench first");
    return;
  }
  const std::string p = program();
  for (auto _ : state) {
    double valid_s = 0, pool_peak = 0, nodes = 0, rows = 0;
    int rc = -1;
    GrowRun r = kel_grow_run(p, [&](KelContext *ctx) {
      if ((rc = kel276(ctx, -1)) != 0) return;
      vekhost::HostPool *hp = vekhost::proc_pool();
      const int64_t before = hp->stats.bytes;
      hp->stats.peak_bytes = before;
      const auto t0 = std::chrono::steady_clock::now();
      rc = kel272(ctx);
      if (rc == 0) rc = kel278(ctx);
      valid_s = seconds_since(t0);
      pool_peak = static_cast<double>(hp->stats.peak_bytes - before) / (1 << 20);
      KelTrov *v = kel_grow_overview(ctx);
      nodes = v != nullptr ? v->node_count : -1;
      KelTgen *g = nullptr;
      if (kel550(ctx->tgen, &g) == 0) rows = g->valid_rows;
    });
    if (r.grown != 1 || rc != 0) {
      state.SkipWithError(("the validation pass failed (" + std::to_string(rc) + ")").c_str());
      std::fputs(r.log.c_str(), stderr);
      return;
    }
    state.SetIterationTime(valid_s);
    state.counters["valid_s"] = valid_s;
    state.counters["rows"] = rows;
    state.counters["rows_per_s"] = rows / valid_s;
    state.counters["pool_peak_mb"] = pool_peak;
    state.counters["peak_mb"] = max_resident_mb();
    state.counters["nodes"] = nodes;
  }
  state.SetLabel(kOptions);
}
BENCHMARK(BM_ValidationPass)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char **argv) { return vek_bench_run(argc, argv); }
