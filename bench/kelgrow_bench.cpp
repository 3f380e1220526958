// A whole batch growing run on a generated table of 1,000,000 training rows: a depth-6 Gini tree
// with two-way splits, run in-process through the host's program runner.
//
// The table (made once in VEK_BENCH_DIR, default /tmp/vek_bench; not in the repository):
//   grow.csv        1,000,000 training rows
//   grow_valid.csv    250,000 holdout rows from the same generator
// of the generator in bench/growtable.h, the interval values written with 4 decimals.
//
// The step (program() below): PROC KEL with CRITERION=GINI MAXBRANCH=2 MAXDEPTH=6 NSURRS=0
// LEAFSIZE=5 SPLITSIZE=10, every other option at its default: the split search of a node then reads
// a sample of the node's rows (the default NODESAMPLE) and bins the interval inputs (the default
// bins).  every_row:1 adds NODESAMPLE=1000000, so that every node searches all its rows, as the
// comparison CARTs do.
//
// Counters:
//   load_s       reading the table into the store (the counting pass and the reading pass)
//   grow_s       from the end of the load to the grown tree
//   step_s       the whole step up to the grown tree (statements, variables, load, growing)
//   *_cpu_s      the same three as CPU seconds of the thread (steadier on a shared machine)
//   rows_per_s   training rows per second of step_s
//   peak_mb      largest resident size of the process at the grown tree
//   leaves       leaves of the grown tree
//   train_misc   training misclassification of the tree
//   valid_misc   holdout misclassification of the tree
//   tree_hash    a hash of every node's id, parent, rows, branches and split worth: equal figures
//                from two builds mean the same tree (for checking that a speed-up changed nothing)
// The two rates come from dropping the rows of both files down the grown tree with the tree's own
// routing (kel156) and predicting the majority training class of each leaf, as a CART does; the
// training rows' leaf counts are checked against the grown tree's node counts first.
//
// How to rerun (Release build; keep it out of ctest):
//   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build -j3 kelgrow_bench
//   build/kel/grow/kelgrow_bench --benchmark_filter=every_row:0 --benchmark_repetitions=3
//   build/kel/grow/kelgrow_bench --benchmark_filter=every_row:1
// (the first run writes the two tables, about 400 MB; each run prints the tree hash on stderr)
// then the comparison CARTs on the same files (Debian's python3-sklearn and R's rpart):
//   /usr/bin/python3 bench/cart_compare.py            (sklearn, nominals ordinal- and one-hot-coded)
//   Rscript bench/cart_compare.R                      (rpart)
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "bench/growtable.h"
#include "kel/grow/kelgrow_run.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int64_t kTrainRows = 1000000;
constexpr int64_t kValidRows = 250000;

// ----- the table ------------------------------------------------------------------------------------

// Both files, made once (the holdout continues the training rows' stream).
void make_tables() {
  const std::string dir = bench_dir();
  if (std::filesystem::exists(dir + "/grow.csv") && std::filesystem::exists(dir + "/grow_valid.csv")) return;
  std::filesystem::create_directories(dir);
  growtable::Generator g("%.4f");
  growtable::write_rows(g, dir + "/grow.csv", kTrainRows);
  growtable::write_rows(g, dir + "/grow_valid.csv", kValidRows);
}

// The step; every_row: the split search of each node reads all its rows (NODESAMPLE above the
// table's size) instead of the default sample of each node.
std::string program(bool every_row) { return growtable::program(bench_dir(), "grow", every_row ? 1000000 : 0); }

// ----- dropping rows down the grown tree ------------------------------------------------------------

struct Column {
  int32_t var = -1;                  // variable-set id (the row vector's index + 1), -1 unused
  KelLevelTable *levels = nullptr;   // nominal inputs: their codes
};

struct Drop {
  KelContext *ctx = nullptr;
  int32_t root = 0;
  int32_t width = 0;  // length of the row vector
  std::vector<Column> cols;
  std::map<int32_t, KelNode *> nodes;
  std::map<int32_t, KelNgen *> stats;
  bool ok = true;
  std::string error;

  void fail(const std::string &why) {
    if (ok) error = why;
    ok = false;
  }

  void bind(const std::string &header) {
    KelTrov *ov = kel_grow_overview(ctx);
    if (ov == nullptr) return fail("no overview");
    root = ov->root_id;
    for (int32_t id = 1; id <= ov->node_count * 4 + 8; ++id) {
      int32_t present = 0;
      if (kel185(ctx->tree, id, -1, &present) != 0 || present == 0) continue;
      KelNode *n = kel_grow_node(ctx, id);
      KelNgen *s = kel_grow_ngen(ctx, id);
      if (n == nullptr || s == nullptr) continue;
      nodes[id] = n;
      stats[id] = s;
    }
    size_t start = 0;
    while (start <= header.size()) {
      size_t end = header.find(',', start);
      if (end == std::string::npos) end = header.size();
      const std::string name = header.substr(start, end - start);
      Column c;
      int32_t v = -1;
      if (kel651(ctx->variable_set, static_cast<int32_t>(name.size()), name.c_str(), &v) == 0 && v > 0) {
        c.var = v;
        void *t = nullptr;
        if (name[0] == 'c' && kel647(ctx->variable_set, v, &t) == 0) c.levels = static_cast<KelLevelTable *>(t);
        if (name[0] == 'c' && c.levels == nullptr) fail("no level table for " + name);
        if (v > width) width = v;
      }
      cols.push_back(c);
      start = end + 1;
    }
  }

  // The leaf of one CSV row (0 on a routing failure).
  int32_t leaf_of(const std::string &line, std::vector<double> &values, double *y) {
    values.assign(static_cast<size_t>(width), dsup_missing());
    size_t start = 0;
    for (size_t j = 0; j < cols.size() && start <= line.size(); ++j) {
      size_t end = line.find(',', start);
      if (end == std::string::npos) end = line.size();
      const char *field = line.c_str() + start;
      const auto len = static_cast<int32_t>(end - start);
      if (j == 0) *y = std::strtod(field, nullptr);
      const Column &c = cols[j];
      if (c.var > 0 && len > 0) {
        double v = 0;
        if (c.levels != nullptr) {
          if (kel613(c.levels, field, len, &v) != 0) v = dsup_missing();  // a level not seen in training
        } else {
          v = std::strtod(field, nullptr);
        }
        values[static_cast<size_t>(c.var - 1)] = v;
      }
      start = end + 1;
    }
    int32_t id = root;
    for (;;) {
      KelNgen *s = stats[id];
      if (s->child_count <= 0) return id;
      int32_t b = 0;
      if (kel156(nodes[id], values.data(), &b) != 0 || b < 1 || b > s->child_count) return 0;
      id = s->first_child_id + b - 1;
      if (stats.find(id) == stats.end()) return 0;
    }
  }
};

// A hash of the grown tree's shape and figures, to tell two trees apart.
double tree_hash(const Drop &d) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](const void *p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char *>(p)[i]) * 1099511628211ull;
  };
  for (const auto &[id, s] : d.stats) {
    mix(&id, sizeof id);
    mix(&s->parent_id, sizeof s->parent_id);
    mix(&s->child_count, sizeof s->child_count);
    mix(&s->train_count, sizeof s->train_count);
    mix(&s->split_worth, sizeof s->split_worth);
  }
  return static_cast<double>(h >> 12);  // exact in a double
}

// Misclassification of the majority-class prediction per leaf; `counts` holds per leaf the rows of
// class 0 and 1 (from the training rows when predicting).
struct Tally {
  std::map<int32_t, std::array<int64_t, 2>> counts;
  int64_t rows = 0, wrong = 0;
};

bool drop_file(Drop &d, const std::string &path, Tally *train, const Tally *predict, Tally *out) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::string line;
  std::vector<double> values;
  char buf[1 << 16];
  bool header = true;
  std::string pending;
  size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0 || !pending.empty()) {
    pending.append(buf, got);
    size_t start = 0, nl = 0;
    while ((nl = pending.find('\n', start)) != std::string::npos) {
      line.assign(pending, start, nl - start);
      start = nl + 1;
      if (header) {
        if (d.cols.empty()) d.bind(line);
        header = false;
        continue;
      }
      double y = 0;
      const int32_t leaf = d.leaf_of(line, values, &y);
      if (leaf == 0) {
        std::fclose(f);
        d.fail("a row could not be routed");
        return false;
      }
      const int cls = y > 0.5 ? 1 : 0;
      if (train != nullptr) ++train->counts[leaf][static_cast<size_t>(cls)];
      if (predict != nullptr) {
        const auto &k = predict->counts.at(leaf);
        const int guess = k[1] > k[0] ? 1 : 0;
        ++out->rows;
        if (guess != cls) ++out->wrong;
      }
    }
    pending.erase(0, start);
    if (got == 0) break;
  }
  std::fclose(f);
  return d.ok;
}

// ----- the benchmark --------------------------------------------------------------------------------

std::chrono::steady_clock::time_point g_load_start, g_load_end;
double g_load_cpu_start = 0, g_load_cpu_end = 0;

// CPU seconds of this thread: steadier than the wall clock on a shared machine.
double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

// The load entry, wrapped at link time (-Wl,--wrap) so that the step's load is timed apart.
extern "C" int __real__Z6kel896P10KelContext(KelContext *ctx);
extern "C" int __wrap__Z6kel896P10KelContext(KelContext *ctx) {
  g_load_start = std::chrono::steady_clock::now();
  g_load_cpu_start = thread_cpu_s();
  const int rc = __real__Z6kel896P10KelContext(ctx);
  g_load_cpu_end = thread_cpu_s();
  g_load_end = std::chrono::steady_clock::now();
  return rc;
}

namespace {

void BM_GrowDepth6(benchmark::State &state) {
  make_tables();
  const bool every_row = state.range(0) != 0;
  const std::string p = program(every_row);
  for (auto _ : state) {
    double load_cpu = 0, grow_cpu = 0, step_cpu = 0;
    double load_s = 0, grow_s = 0, step_s = 0, peak = 0, leaves = 0, train_misc = -1, valid_misc = -1, hash = 0;
    std::string failure;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = thread_cpu_s();
    GrowRun r = kel_grow_run(p, [&](KelContext *ctx) {
      const auto t1 = std::chrono::steady_clock::now();
      const double c1 = thread_cpu_s();
      load_cpu = g_load_cpu_end - g_load_cpu_start;
      grow_cpu = c1 - g_load_cpu_end;
      step_cpu = c1 - c0;
      step_s = std::chrono::duration<double>(t1 - t0).count();
      load_s = std::chrono::duration<double>(g_load_end - g_load_start).count();
      grow_s = std::chrono::duration<double>(t1 - g_load_end).count();
      peak = max_resident_mb();
      state.PauseTiming();
      KelTrov *ov = kel_grow_overview(ctx);
      leaves = ov != nullptr ? ov->leaf_count : -1;
      Drop d;
      d.ctx = ctx;
      Tally train, scored_train, scored_valid;
      if (!drop_file(d, bench_dir() + "/grow.csv", &train, nullptr, nullptr)) {
        failure = "training rows: " + d.error;
        state.ResumeTiming();
        return;
      }
      hash = tree_hash(d);
      std::fprintf(stderr, "tree hash %.0f\n", hash);
      // Each leaf's rows from our routing must be the rows the growing put there.
      for (const auto &[id, s] : d.stats) {
        if (s->child_count > 0) continue;
        const auto it = train.counts.find(id);
        const int64_t n = it == train.counts.end() ? 0 : it->second[0] + it->second[1];
        if (static_cast<double>(n) != s->train_count) {
          failure = "leaf " + std::to_string(id) + ": routed " + std::to_string(n) + " rows, grown with " +
                    std::to_string(s->train_count);
          state.ResumeTiming();
          return;
        }
      }
      Drop dv;
      dv.ctx = ctx;
      if (!drop_file(dv, bench_dir() + "/grow.csv", nullptr, &train, &scored_train) ||
          !drop_file(dv, bench_dir() + "/grow_valid.csv", nullptr, &train, &scored_valid)) {
        failure = "scoring: " + dv.error;
      } else {
        train_misc = static_cast<double>(scored_train.wrong) / static_cast<double>(scored_train.rows);
        valid_misc = static_cast<double>(scored_valid.wrong) / static_cast<double>(scored_valid.rows);
      }
      state.ResumeTiming();
    });
    if (r.grown != 1) {
      state.SkipWithError(("the tree was not grown (status " + std::to_string(r.status) + ")").c_str());
      std::fputs(r.log.c_str(), stderr);
      return;
    }
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    state.SetIterationTime(step_s);
    state.counters["load_s"] = load_s;
    state.counters["grow_s"] = grow_s;
    state.counters["step_s"] = step_s;
    state.counters["load_cpu_s"] = load_cpu;
    state.counters["grow_cpu_s"] = grow_cpu;
    state.counters["step_cpu_s"] = step_cpu;
    state.counters["rows_per_s"] = static_cast<double>(kTrainRows) / step_s;
    state.counters["peak_mb"] = peak;
    state.counters["leaves"] = leaves;
    state.counters["train_misc"] = train_misc;
    state.counters["valid_misc"] = valid_misc;
    state.counters["tree_hash"] = hash;
  }
  state.SetLabel(std::string("CRITERION=GINI MAXBRANCH=2 MAXDEPTH=6 NSURRS=0 LEAFSIZE=5 SPLITSIZE=10") +
                 (every_row ? " NODESAMPLE=1000000" : ""));
}
BENCHMARK(BM_GrowDepth6)->Arg(0)->Arg(1)->ArgNames({"every_row"})->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char **argv) { return vek_bench_run(argc, argv); }
