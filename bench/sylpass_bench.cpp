// The passes of the multi-pass engine over the 1,000,000-row table of the growing benchmark
// (bench/growtable.h, made once in VEK_BENCH_DIR as kelgrow_bench makes it): the statistics of every
// node of a depth-6 tree recomputed from the data, with the training rows kept in pool memory (RAM),
// in a utility file (DISK) or read again from the table each pass (SOURCE).
//
// The tree (made once, outside the timing): the growing benchmark's step (PROC KEL, CRITERION=GINI
// MAXBRANCH=2 MAXDEPTH=6 NSURRS=0 LEAFSIZE=5 SPLITSIZE=10) run by the vek command with
// OUTTREE=b.sylpass_tree.  The step (outside the timing): PROC SYLVA INMODEL=b.sylpass_tree
// DATA=b.grow; PERFORMANCE ram|disk|source; INTERACT.  Then, timed as a recomputation of a tree
// brought in does it: every leaf gets its node-statistics request on the node stack, the pass loop
// runs until no work is left (pass_s), and the statistics of the inner nodes are rebuilt from their
// leaves (rollup_s).
//
// Counters:
//   pass_s       seconds of the pass loop divided by the passes
//   passes       passes the loop made
//   rows_per_s   training rows fed per second of the pass loop
//   rollup_s     seconds of rebuilding the inner nodes from the leaves
//   leaves       leaves given statistics (their counts add up to root_rows)
//   root_rows    the rows the root's statistics counted (1,000,000 when every row was read)
//   peak_pool    largest bytes the pass counted in the training pool
//   pool_bytes   size of the training pool
//   peak_mb      largest resident size of the process so far
//   stream_s     (RAM) seconds to read every value of the memory store once: the streaming limit
//   stream_x     (RAM) pass_s / stream_s
//   cpu_s        CPU seconds of the thread in the pass loop divided by the passes
//
// The RAM run also writes, for the pandas side (bench/sylpass_compare.py), the leaf of every row as
// int32 (sylpass_leaf.i32, from the tree's own routing) and every leaf's statistics
// (sylpass_leaf_stats.csv: leaf, N, W, weight of class 0 and 1); the script checks them and times
// groupby(leaf).sum() on the same columns.
//
// How to rerun (Release build; kept out of ctest):
//   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build -j2 sylpass_bench vek
//   build/syl/engine/sylpass_bench --benchmark_repetitions=3
//   /usr/bin/python3 bench/sylpass_compare.py
// SYLPASS_ROWWISE=1 in the environment times the general reading, one observation at a time;
// SYLPASS_CPUCOUNT=n sets the system option CPUCOUNT (the threads a RAM pass routes its rows on;
// 1 for one thread).
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "bench/growtable.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "kel/grow/kelclan.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/assess/kelgood.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylinds.h"
#include "syl/engine/sylstore.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltnod.h"
#include "syl/front/sylfront.h"
#include "syl/tasks/syltn.h"
#include "syl/tasks/syltsmp.h"

namespace {

constexpr long long kRows = 1000000;
const char *const kModes[] = {"ram", "disk", "source"};

double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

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

// The depth-6 tree of the growing benchmark saved as b.sylpass_tree (once: a stamp file marks it).
bool saved_tree() {
  const std::string dir = bench_dir();
  const std::string stamp = dir + "/sylpass_tree.done";
  if (std::filesystem::exists(stamp)) return true;
  const std::string program = dir + "/sylpass_tree.vek";
  {
    std::ofstream f(program);
    f << growtable::kel_step(dir, "grow",
                             "CRITERION=GINI MAXBRANCH=2 MAXDEPTH=6 NSURRS=0 LEAFSIZE=5 SPLITSIZE=10 "
                             "OUTTREE=b.sylpass_tree");
  }
  const std::string command = std::string(VEK_BINARY) + " " + program + " > " + dir + "/sylpass_tree.out 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  std::ofstream(stamp) << "grown\n";
  return true;
}

std::string statements(const char *mode) {
  return " inmodel=b.sylpass_tree data=b.grow;\n performance " + std::string(mode) + ";\n interact;\nquit;\n";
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

struct Leaf {
  double n = 0, w = 0, c0 = 0, c1 = 0;
};

// Every leaf's statistics, by node identifier.
std::map<int32_t, Leaf> leaves_of(KelContext *ctx) {
  std::map<int32_t, Leaf> out;
  for (int32_t at = 0;;) {
    KelNode *node = nullptr;
    if (kel540(ctx->tree, at, KEL_WALK_PRE, KEL_WALK_ALL, &at, &node, nullptr) != 0 || at == 0) break;
    KelNgen *x = nullptr;
    if (kel160(node, &x) != 0 || x->child_count > 0) continue;
    void *block = nullptr;
    if (kel155(node, KEL_SUB_TARGET_STATS, 0, &block) != 0 || block == nullptr) continue;
    auto *s = static_cast<KelClassNodeStats *>(block);
    double *weights = nullptr, *counts = nullptr, *costs = nullptr;
    if (kel493(s, &weights, &counts, &costs) != 0 || s->classes != 2) continue;
    out[at] = Leaf{x->train_count, x->train_weight, weights[0], weights[1]};
  }
  return out;
}

// Seconds to read every value of the memory store once (the best of three).
double stream_seconds(KelContext *ctx) {
  SylTrainInput *in = ctx->train_input != nullptr ? syl_inds_get_ptr(ctx->train_input) : nullptr;
  if (in == nullptr || in->ram == nullptr) return 0;
  const double *data = in->ram->data;
  const int64_t values = in->ram->rows * in->ram->values_per_row;
  double best = 1e30, sum = 0;
  for (int r = 0; r < 3; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    double a = 0, b = 0, c = 0, d = 0;
    int64_t i = 0;
    for (; i + 4 <= values; i += 4) {
      a += data[i];
      b += data[i + 1];
      c += data[i + 2];
      d += data[i + 3];
    }
    for (; i < values; ++i) a += data[i];
    sum += a + b + c + d;
    best = std::min(best, seconds_since(t0));
  }
  benchmark::DoNotOptimize(sum);
  return best;
}

// The pandas side's inputs: the leaf of every row of the memory store, and each leaf's statistics.
bool write_pandas_inputs(KelContext *ctx, const std::map<int32_t, Leaf> &leaves) {
  SylTrainInput *in = ctx->train_input != nullptr ? syl_inds_get_ptr(ctx->train_input) : nullptr;
  if (in == nullptr || in->ram == nullptr) return false;
  const std::string dir = bench_dir();
  std::vector<int32_t> leaf(static_cast<size_t>(in->ram->rows));
  bool ok = true;
  vekhost::run_in_frame([&] {
    xinit();
    KelTgen *g = nullptr;
    if (kel550(ctx->tgen, &g) != 0 || kel559(ctx, g->current_plant) != 0) {
      ok = false;
      return;
    }
    int32_t cap = 0;
    if (KelTgenGetMaxLeaves(ctx, g->current_plant, 1, nullptr, &cap, nullptr) != 0 || cap < 1) cap = 64;
    std::vector<int32_t> ids(static_cast<size_t>(cap));
    std::vector<double> weights(static_cast<size_t>(cap));
    for (int64_t r = 0; r < in->ram->rows && ok; ++r) {
      int32_t reached = 0;
      const double *row = in->ram->data + r * in->ram->values_per_row;
      if (kel878(ctx, row, 0, nullptr, cap, ids.data(), weights.data(), &reached) != 0 || reached != 1 ||
          weights[0] != 1.0)
        ok = false;
      leaf[static_cast<size_t>(r)] = ids[0];
    }
  });
  if (!ok) return false;
  std::FILE *f = std::fopen((dir + "/sylpass_leaf.i32").c_str(), "wb");
  if (f == nullptr) return false;
  std::fwrite(leaf.data(), sizeof(int32_t), leaf.size(), f);
  std::fclose(f);
  std::ofstream s(dir + "/sylpass_leaf_stats.csv");
  s << "leaf,n,w,c0,c1\n";
  char line[160];
  for (const auto &[id, l] : leaves) {
    std::snprintf(line, sizeof line, "%d,%.17g,%.17g,%.17g,%.17g\n", id, l.n, l.w, l.c0, l.c1);
    s << line;
  }
  return true;
}

std::map<int32_t, Leaf> g_reference;  // the first mode's leaves: every mode must give the same

void BM_RecomputeDepth6(benchmark::State &st) {
  table_path();
  if (!saved_tree()) {
    st.SkipWithError("growing and saving the tree failed (see sylpass_tree.out in the bench folder)");
    return;
  }
  const char *mode = kModes[st.range(0)];
  double seconds = 0, cpu = 0, rollup = 0, stream = 0;
  int64_t passes = 0, peak = 0, pool = 0;
  double rows = 0, leaf_count = 0;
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
      KelTgen *g = nullptr;
      if ((rc = kel550(ctx->tgen, &g)) != 0) return;
      if ((rc = syl318(ctx, INT32_MIN)) != 0) return;
      if ((rc = SylMinPrepLeafStats(ctx, 0)) != 0) return;
      st.ResumeTiming();
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = thread_cpu_s();
      rc = syl188(ctx, g->current_plant, 1, nullptr, &counted);
      cpu += thread_cpu_s() - c0;
      seconds += seconds_since(t0);
      if (rc != 0) return;
      const auto t1 = std::chrono::steady_clock::now();
      rc = syl283(ctx, -1);
      if (rc == 0) rc = kel276(ctx, INT32_MIN);
      rollup += seconds_since(t1);
      st.PauseTiming();
    });
    if (rc != 0) {
      st.SkipWithError(("the recomputation answered " + std::to_string(rc)).c_str());
      break;
    }
    passes += counted;
    KelNgen *root = nullptr;
    if (syl_node_statistics(ctx, 1, 0, &root) == 0) rows = root->train_rows;
    if (ctx->pass_pool_peak > peak) peak = ctx->pass_pool_peak;
    pool = ctx->pass_pool_size;
    const std::map<int32_t, Leaf> leaves = leaves_of(ctx);
    leaf_count = static_cast<double>(leaves.size());
    bool same = true;
    if (g_reference.empty()) g_reference = leaves;
    else same = leaves.size() == g_reference.size();
    for (const auto &[id, l] : leaves) {
      const auto r = g_reference.find(id);
      if (r == g_reference.end() || r->second.n != l.n || r->second.c0 != l.c0 || r->second.c1 != l.c1) same = false;
    }
    if (!same) {
      st.SkipWithError("the leaves' statistics differ from the first mode's");
      break;
    }
    if (std::string(mode) == "ram") {
      stream = stream_seconds(ctx);
      if (!write_pandas_inputs(ctx, leaves)) std::fprintf(stderr, "could not write the pandas side's inputs\n");
    }
    vekhost::run_in_frame([&] { kel741(ctx); });
    vekhost::step_begin();
    st.ResumeTiming();
  }
  if (passes > 0) {
    st.counters["pass_s"] = seconds / static_cast<double>(passes);
    st.counters["cpu_s"] = cpu / static_cast<double>(passes);
    st.counters["passes"] = static_cast<double>(passes) / static_cast<double>(st.iterations());
    st.counters["rows_per_s"] = static_cast<double>(kRows) * static_cast<double>(passes) / seconds;
    st.counters["rollup_s"] = rollup / static_cast<double>(st.iterations());
    if (stream > 0) {
      st.counters["stream_s"] = stream;
      st.counters["stream_x"] = seconds / static_cast<double>(passes) / stream;
    }
  }
  st.counters["root_rows"] = rows;
  st.counters["leaves"] = leaf_count;
  st.counters["peak_pool"] = static_cast<double>(peak);
  st.counters["pool_bytes"] = static_cast<double>(pool);
  st.counters["peak_mb"] = max_resident_mb();
  st.SetLabel(mode);
}
BENCHMARK(BM_RecomputeDepth6)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();


// The node samples of one node taking their rows as a pass hands them over: 10,000 rows of a
// block of 160,000 (every sixteenth, 52 values a row: the block far out of the caches), 256 rows at
// a time, each of the node's 50 samples gathering its input from them in turn.  Counter: rows and
// inputs gathered per second.  Argument: 0, each sample gathering in turn; g > 0, the samples'
// inputs gathered g at a time in one walk over the rows.
void BM_NodeSamplesGatherTheirInputs(benchmark::State &st) {
  constexpr int32_t kValues = 52, kInputs = 50, kStep = 16, kAtOnce = 256;
  constexpr int64_t kRows = 10000, kBlockRows = kRows * kStep;
  std::vector<double> block(static_cast<size_t>(kBlockRows * kValues));
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<double>(i % 977) * 0.5;
  int64_t bytes = 0;
  if (syl483(kRows, SYL_TSMP_TARGET | SYL_TSMP_INPUT, &bytes) != 0) {
    st.SkipWithError("layout");
    return;
  }
  std::vector<std::vector<double>> samples(kInputs, std::vector<double>(static_cast<size_t>(bytes / 8 + 1)));
  std::vector<int32_t> picked(static_cast<size_t>(kRows));
  for (int64_t i = 0; i < kRows; ++i) picked[i] = static_cast<int32_t>(i * kStep);
  std::vector<SylSampleTask *> all(static_cast<size_t>(kInputs));
  for (int32_t k = 0; k < kInputs; ++k) all[k] = reinterpret_cast<SylSampleTask *>(samples[k].data());
  const auto group = static_cast<int32_t>(st.range(0));
  const int32_t saved = syl_tsmp_fill_group;
  if (group > 0) syl_tsmp_fill_group = group;
  for (auto _ : st) {
    for (int32_t k = 0; k < kInputs; ++k)
      if (syl490(samples[k].data(), bytes, 1, SYL_TSMP_TARGET | SYL_TSMP_INPUT, kRows, -1, -1, 2 + k, 1, -1, 1) != 0)
        st.SkipWithError("init");
    for (int64_t from = 0; from < kRows; from += kAtOnce) {
      const auto count = static_cast<int32_t>(std::min<int64_t>(kAtOnce, kRows - from));
      if (group == 0) {
        for (int32_t k = 0; k < kInputs; ++k) {
          auto *t = reinterpret_cast<SylSampleTask *>(samples[k].data());
          if (syl_tsmp_accumulate_rows(t, block.data(), kValues, picked.data() + from, count, 1.0, nullptr) != 0)
            st.SkipWithError("accumulate");
        }
      } else if (syl_tsmp_accumulate_inputs(all.data(), kInputs, block.data(), kValues, picked.data() + from, count,
                                            1.0, nullptr) != 0) {
        st.SkipWithError("accumulate");
      }
    }
    benchmark::DoNotOptimize(samples.data());
    // The next round reads the block from memory again, as the next level's pass does.
    st.PauseTiming();
    for (size_t i = 0; i < block.size(); i += 8) __builtin_ia32_clflush(&block[i]);
    st.ResumeTiming();
  }
  syl_tsmp_fill_group = saved;
  st.counters["rows*inputs/s"] = benchmark::Counter(static_cast<double>(kRows) * kInputs *
                                                        static_cast<double>(st.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NodeSamplesGatherTheirInputs)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// SYLPASS_ROWWISE=1 reads every observation the general way (one at a time through the pass
// buffer), for comparing the two readings; SYLPASS_CPUCOUNT=n sets CPUCOUNT.
int main(int argc, char **argv) {
  const char *rowwise = std::getenv("SYLPASS_ROWWISE");
  if (rowwise != nullptr && std::string(rowwise) == "1") vekhost::set_option("DEBUGSWITCHES", "sylrowwise");
  const char *cpus = std::getenv("SYLPASS_CPUCOUNT");
  if (cpus != nullptr && *cpus != '\0') vekhost::set_option("CPUCOUNT", cpus);
  return vek_bench_run(argc, argv);
}
