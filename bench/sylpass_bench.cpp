// The passes of the multi-pass engine over the 1,000,000-row table of the growing benchmark
// (bench/growtable.h, made once in VEK_BENCH_DIR as kelgrow_bench makes it): the node statistics of
// the root (task kind 1) computed by the pass loop, with the training rows kept in pool memory
// (RAM), in a utility file (DISK) or read again from the table each pass (SOURCE).
//
// The step (outside the timing): PROC SYLVA on the table with the target y, the 40 interval and 10
// nominal inputs, PERFORMANCE ram|disk|source; INTERACT.  Then, timed: the root on the node stack
// with a level budget of 1 (its statistics and nothing more), and the pass loop until no work is
// left.
//
// Counters:
//   pass_s       seconds of the pass loop divided by the passes
//   passes       passes the loop made
//   rows_per_s   training rows fed per second
//   root_rows    the rows the root's statistics counted (1,000,000 when every row was read)
//   peak_pool    largest bytes the pass counted in the training pool
//   pool_bytes   size of the training pool
//
// How to rerun (Release build; kept out of ctest):
//   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build -j2 sylpass_bench
//   build/syl/engine/sylpass_bench --benchmark_repetitions=3
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/benchutil.h"
#include "bench/growtable.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltgen.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltnod.h"
#include "syl/front/sylfront.h"

namespace {

constexpr long long kRows = 1000000;
const char *const kModes[] = {"ram", "disk", "source"};

std::string table_path() {
  const std::string dir = bench_dir();
  const std::string path = dir + "/grow.csv";
  if (!std::filesystem::exists(path)) {
    std::filesystem::create_directories(dir);
    growtable::Generator g("%.4f");
    growtable::write_rows(g, path, kRows);
  }
  return path;
}

std::string statements(const char *mode) {
  std::string p = " data=b.grow;\n target y / level=binary;\n input";
  for (int j = 1; j <= growtable::kIntervals; ++j) p += " x" + std::to_string(j);
  p += " / level=interval;\n input";
  for (int j = 1; j <= growtable::kNominals; ++j) p += " c" + std::to_string(j);
  p += " / level=nominal;\n performance " + std::string(mode) + ";\n interact;\nquit;\n";
  return p;
}

// Runs the step in the process; the context it leaves, or null.
KelContext *set_up(SylLoopState *state, const char *mode) {
  vekhost::step_begin();
  std::string err;
  if (!vekhost::assign_library("B", bench_dir(), &err)) return nullptr;
  vekhost::clear_conditions();
  vekhost::StepSource &s = vekhost::step_source();
  s.proc = "SYLVA";
  s.text = statements(mode);
  s.file = "bench.vek";
  s.line = s.column = s.proc_line = s.proc_column = 1;
  vekhost::run_in_frame([&] {
    xinit();
    syl_link_loop_state(state);
    KelContext *ctx = nullptr;
    if (kel740(&ctx) == 0) {
      state->ctx = ctx;
      syl625(ctx);
    }
    ziparse(sylvag(), state->ctx != nullptr ? SYL_ENABLE_RUN : 0, state);
  });
  return state->ctx;
}

void BM_RootStatistics(benchmark::State &st) {
  table_path();
  const char *mode = kModes[st.range(0)];
  double seconds = 0;
  int64_t passes = 0, peak = 0, pool = 0;
  double rows = 0;
  for (auto _ : st) {
    st.PauseTiming();
    SylLoopState state{};
    KelContext *ctx = set_up(&state, mode);
    if (ctx == nullptr || ctx->train_input == nullptr) {
      st.SkipWithError("the step did not set the model up");
      break;
    }
    int rc = 0;
    int64_t counted = 0;
    vekhost::run_in_frame([&] {
      xinit();
      ctx->tgen->level_budget = 1;
      // INTERACT recomputed the tree's statistics already: the root's are asked for again.
      void *capsule = nullptr;
      rc = KelTreeGetCapPtr(ctx->tree, 1, 0, &capsule);
      auto *root_node = static_cast<KelNode *>(capsule);
      int32_t held = 0;
      if (rc == 0) rc = kel154(root_node, 7, &held);
      if (rc == 0 && held > 0) rc = kel152(root_node, 7, 0);
      SylNodeTasks *record = nullptr;
      if (rc == 0) rc = syl423(ctx, 1, 0, nullptr, &record);
      if (rc == 0) rc = syl325(record, 1, 0, nullptr, -1, -1);
      KelNgen *root = nullptr;
      if (rc == 0) rc = syl_node_statistics(ctx, 1, 0, &root);
      if (rc == 0) root->ngen_flags &= ~KEL_NGEN_STATS_DONE;
      if (rc == 0) rc = SylTaskNodeStackAdd(ctx, nullptr, 1, 0, nullptr);
      if (rc != 0) return;
      st.ResumeTiming();
      const auto t0 = std::chrono::steady_clock::now();
      rc = syl188(ctx, 0, 1, nullptr, &counted);
      seconds += seconds_since(t0);
      st.PauseTiming();
    });
    if (rc != 0) {
      st.SkipWithError(("the pass loop answered " + std::to_string(rc)).c_str());
      break;
    }
    passes += counted;
    KelNgen *root = nullptr;
    if (syl_node_statistics(ctx, 1, 0, &root) == 0) rows = root->train_rows;
    if (ctx->pass_pool_peak > peak) peak = ctx->pass_pool_peak;
    pool = ctx->pass_pool_size;
    vekhost::run_in_frame([&] { kel741(ctx); });
    vekhost::step_begin();
    st.ResumeTiming();
  }
  if (passes > 0) {
    st.counters["pass_s"] = seconds / static_cast<double>(passes);
    st.counters["passes"] = static_cast<double>(passes) / static_cast<double>(st.iterations());
    st.counters["rows_per_s"] = static_cast<double>(kRows) * static_cast<double>(passes) / seconds;
  }
  st.counters["root_rows"] = rows;
  st.counters["peak_pool"] = static_cast<double>(peak);
  st.counters["pool_bytes"] = static_cast<double>(pool);
  st.SetLabel(mode);
}
BENCHMARK(BM_RootStatistics)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) { return vek_bench_run(argc, argv); }
