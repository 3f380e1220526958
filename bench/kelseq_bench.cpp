// The subtree sequence of a deep tree: the growing benchmark's table of 1,000,000 training rows
// (bench/kelgrow_bench.cpp, made in VEK_BENCH_DIR, default /tmp/vek_bench) grown with
// CRITERION=GINI MAXBRANCH=2 MAXDEPTH=50 NSURRS=0 LEAFSIZE=25, then the sequence step timed alone:
// the cladogram of the blended construction, the table with its assessments, the choice of the
// subtree and the variable importance (kel_eval_sequence, the work of kel075).
//
// Counters:
//   grow_s       the step up to the grown tree (statements, variables, load, growing)
//   seq_s        the sequence step; seq_cpu_s the same as CPU seconds of the thread
//   seq_mb       procedure-pool bytes the step leaves held (sequence table and cladogram), in MB
//   pool_peak_mb largest procedure-pool size during the step, over the size before it, in MB
//   peak_mb      largest resident size of the process
//   leaves       leaves of the grown tree; subtrees the rows of its sequence; chosen the leaves of
//                the subtree chosen by assessment
//
// How to rerun (Release build; keep it out of ctest):
//   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build -j3 kelseq_bench
//   build/kel/assess/kelseq_bench                           (both assessments)
//   build/kel/assess/kelseq_bench --benchmark_filter=lift:0  (the default assessment only)
// (the first run of kelgrow_bench or of this one writes the table, about 400 MB)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "bench/benchutil.h"
#include "bench/growtable.h"
#include "kel/assess/keleval.h"
#include "kel/assess/kelseq.h"
#include "kel/grow/kelgrow_run.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

const char *const kOptions = "CRITERION=GINI MAXBRANCH=2 MAXDEPTH=50 NSURRS=0 LEAFSIZE=25";

// lift: the subtrees are assessed by the event rate of their best tenth (ASSESS=LIFT LIFTDEPTH=0.1)
// instead of the default misclassification rate.
std::string program(bool lift) {
  return growtable::kel_step(bench_dir(), "grow", std::string(kOptions) + (lift ? " ASSESS=LIFT LIFTDEPTH=0.1" : ""));
}

double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_SequenceOfADeepTree(benchmark::State &state) {
  if (!std::filesystem::exists(bench_dir() + "/grow.csv")) {
    state.SkipWithError("no table: run kelgrow_bench first");
    return;
  }
  const bool lift = state.range(0) != 0;
  const std::string p = program(lift);
  for (auto _ : state) {
    double grow_s = 0, seq_s = 0, seq_cpu = 0, seq_mb = 0, pool_peak = 0, leaves = 0, subtrees = 0, chosen = 0;
    int rc = -1;
    const auto t0 = std::chrono::steady_clock::now();
    GrowRun r = kel_grow_run(p, [&](KelContext *ctx) {
      grow_s = seconds_since(t0);
      vekhost::HostPool *hp = vekhost::proc_pool();
      const int64_t before = hp->stats.bytes;
      hp->stats.peak_bytes = before;
      const double c0 = thread_cpu_s();
      const auto t1 = std::chrono::steady_clock::now();
      rc = kel_eval_sequence(ctx, 10, dsup_missing(), 0);
      seq_s = seconds_since(t1);
      seq_cpu = thread_cpu_s() - c0;
      seq_mb = static_cast<double>(hp->stats.bytes - before) / (1 << 20);
      pool_peak = static_cast<double>(hp->stats.peak_bytes - before) / (1 << 20);
      KelTrov *v = kel_grow_overview(ctx);
      leaves = v != nullptr ? v->leaf_count : -1;
      chosen = v != nullptr ? v->selected_leaves : -1;
      void *cap = nullptr;
      int32_t n = 0;
      if (kel183(ctx->tree, KEL_SLOT_SEQUENCE, &cap) == 0 &&
          kel587(static_cast<KelSubtreeSequence *>(cap), &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0)
        subtrees = n;
    });
    if (r.grown != 1 || rc != 0) {
      state.SkipWithError(("the sequence step failed (" + std::to_string(rc) + ")").c_str());
      std::fputs(r.log.c_str(), stderr);
      return;
    }
    state.SetIterationTime(seq_s);
    state.counters["grow_s"] = grow_s;
    state.counters["seq_s"] = seq_s;
    state.counters["seq_cpu_s"] = seq_cpu;
    state.counters["seq_mb"] = seq_mb;
    state.counters["pool_peak_mb"] = pool_peak;
    state.counters["peak_mb"] = max_resident_mb();
    state.counters["leaves"] = leaves;
    state.counters["subtrees"] = subtrees;
    state.counters["chosen"] = chosen;
  }
  state.SetLabel(std::string(kOptions) + (lift ? " ASSESS=LIFT LIFTDEPTH=0.1" : ""));
}
BENCHMARK(BM_SequenceOfADeepTree)->Arg(0)->Arg(1)->ArgNames({"lift"})->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char **argv) { return vek_bench_run(argc, argv); }
