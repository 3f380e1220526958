// The data passes of a training table: the level-counting pass, and a conversion pass through the
// value buffer (engine read, get list, row conversion), over 1,000,000 rows of a class target and
// 50 inputs (25 class inputs of up to 50 levels, 25 interval inputs).  The table is made once in
// the folder given by VEK_BENCH_DIR (default /tmp/vek_bench).  Counters: rows per second, the
// procedure pool's peak and the peak resident size of the process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelinda.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvbuf.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kClass = 25, kInterval = 25;

// A variable that is set but empty counts as unset, so the table never lands in the root folder.
std::string bench_dir() {
  const char *d = std::getenv("VEK_BENCH_DIR");
  return d && *d ? d : "/tmp/vek_bench";
}

// An existing file is kept without looking inside it, so a change to the row count, the columns or
// the value formulas takes effect only after the old table is deleted.
void make_table(const std::string &path) {
  if (std::filesystem::exists(path)) return;
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::exit(1);
  std::fprintf(f, "y");
  for (int j = 0; j < kClass; ++j) std::fprintf(f, ",c%d", j + 1);
  for (int j = 0; j < kInterval; ++j) std::fprintf(f, ",x%d", j + 1);
  std::fputc('\n', f);
  // The fixed seed and plain remainders, rather than library distributions, give the same table on
  // every platform.
  std::mt19937_64 rng(4711);
  for (int i = 0; i < kRows; ++i) {
    std::fprintf(f, "%c", "ABC"[rng() % 3]);
    // The level count grows with the column: j = 0 draws from L0 and L1, j = 24 from 2 + 48 = 50
    // levels, L0 to L49.
    for (int j = 0; j < kClass; ++j) std::fprintf(f, ",L%d", static_cast<int>(rng() % (2 + 2 * j)));
    for (int j = 0; j < kInterval; ++j) std::fprintf(f, ",%.3f", static_cast<double>(rng() % 100000) / 7.0);
    std::fputc('\n', f);
  }
  std::fclose(f);
}

// Reads the kernel's high-water mark, in kB, from the process status; the number is parsed right
// after the six characters of the prefix. Returns 0 when there is no such line.
int64_t peak_rss_kb() {
  std::ifstream s("/proc/self/status");
  std::string line;
  while (std::getline(s, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  return 0;
}

// Owns the context and the open data set of one run. make() may stop half way, so the destructor
// tests each pointer before releasing it.
struct Setup {
  KelContext *ctx = nullptr;
  VekDataSet *ds = nullptr;
  bool make() {
    std::string err;
    ds = vekhost::open_data_set({"BENCH", "PASS"}, false, &err);
    if (ds == nullptr || kel740(&ctx) != 0 || kel759(ctx, 60) != 0) return false;
    ctx->data_table = ds;
    // Names, roles and levels must match the header written by make_table, since the variables are
    // declared by name: y, c1 to c25, x1 to x25.
    auto add = [&](const std::string &name, int role, int level) {
      int32_t v = 0;
      kel674(ctx->variable_set, static_cast<int32_t>(name.size()), name.c_str(), &v);
      kel687(ctx->variable_set, v, role);
      kel688(ctx->variable_set, v, level);
    };
    add("y", 2, 0);
    for (int j = 0; j < kClass; ++j) add("c" + std::to_string(j + 1), 14, 0);
    for (int j = 0; j < kInterval; ++j) add("x" + std::to_string(j + 1), 14, 2);
    kel641(ctx->variable_set);
    return kel895(ctx) == 0;
  }
  ~Setup() {
    if (ctx) {
      // The data set is closed below by this struct, so the context gives up its pointer before it
      // is destroyed.
      ctx->data_table = nullptr;
      kel741(ctx);
    }
    if (ds) vekhost::close_data_set(ds);
  }
};

void report(benchmark::State &state) {
  // The rate divides by the timed seconds of all iterations together: two iterations count
  // 2,000,000 rows. The two peaks are not reset in this file, so they also cover set-up and
  // whatever ran earlier in the process.
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
  state.counters["pool_peak_MB"] = vekhost::proc_pool()->stats.peak_bytes / 1048576.0;
  state.counters["peak_rss_MB"] = peak_rss_kb() / 1024.0;
}

void BM_CountingPass(benchmark::State &state) {
  for (auto _ : state) {
    // Every iteration counts on a fresh context; building it stays outside the timing.
    state.PauseTiming();
    Setup s;
    if (!s.make()) {
      state.SkipWithError("set-up failed");
      return;
    }
    state.ResumeTiming();
    if (kel891(s.ctx) != 0 || s.ctx->observation_count != kRows) {
      state.SkipWithError("counting pass failed");
      return;
    }
  }
  report(state);
}
BENCHMARK(BM_CountingPass)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ConversionPass(benchmark::State &state) {
  Setup s;
  // The counting pass must have run before rows are converted; it is done once here, untimed, and
  // both iterations share its result.
  if (!s.make() || kel891(s.ctx) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  double sum = 0;
  for (auto _ : state) {
    VekReadRequest rr;
    std::memset(&rr, 0, sizeof rr);
    rr.data_set = s.ds;
    rr.code = VEK_REQ_POINT;
    xopnt(&rr);
    kel636(s.ctx, s.ctx->training_values, 7, 1);
    VekGetList *gl = s.ctx->data_get_list;
    int64_t n = 0;
    // End of data and a read error both leave this loop; the row count checked after it tells a
    // full pass from a short one.
    for (;;) {
      rr.code = VEK_REQ_NEXT;
      rr.flags |= VEK_REQ_COUNT;
      int r = s.ds->engine[VEK_ENGINE_READ](&rr);
      if (r != 0 || (s.ds->flags & VEK_DS_NO_ROW)) break;
      // The order matters: the engine reads the row, the get list then fetches its variables, and
      // only then does the conversion take the current row, which it is not passed as an argument.
      s.ds->current_row = rr.row;
      gl->status = 0;
      gl->routine_copy = gl->engine->direct;
      gl->routine->routine(gl->routine);
      double *v = nullptr;
      if (kel632(s.ctx->training_values, s.ctx, 1, nullptr, &v) == 0) sum += v[1] + v[30];
      ++n;
    }
    if (n != kRows) state.SkipWithError("short read");
  }
  benchmark::DoNotOptimize(sum);
  report(state);
}
BENCHMARK(BM_ConversionPass)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char **argv) {
  vekhost::set_capture(true);
  // The host has to be up before its anchors are copied, and the library assigned before a
  // benchmark opens BENCH.PASS, which is the pass.csv made here.
  vekhost::init();
  v_global_gcb_anchor = vekhost::gcb();
  v_global_pidb_anchor = vekhost::pidb();
  std::filesystem::create_directories(bench_dir());
  make_table(bench_dir() + "/pass.csv");
  std::string err;
  if (!vekhost::assign_library("BENCH", bench_dir(), &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  vekhost::step_begin();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vekhost::step_end();
  vekhost::shutdown();
  return 0;
}
