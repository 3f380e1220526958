// The training data store on 1,000,000 rows of a target and 50 inputs: putting every row into the
// page set and finishing the store, in memory and with the pool capped so that the rows go to a
// utility file; then splitting the root into two children by each regrouping path (in place in
// memory; through a scratch array and through a temporary file with the values on file).
// The loader over a generated table of the same size (an interval target and 50 interval inputs,
// made once as a CSV file in VEK_BENCH_DIR, default /tmp/vek_bench): the counting pass and the
// reading pass into the store, in memory and with the pool capped.
// Counters: rows per second, the pool's peak bytes and the resident size after the step.
#include <benchmark/benchmark.h>
#include <bit>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "dsup/dsup.h"
#include "dsup/vekhost.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "kel/data/keldata.h"
#include "kel/data/keldbud.h"
#include "kel/data/kelsort.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelinda.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int64_t kRows = 1000000;
constexpr int32_t kVars = 51;  // target and 50 inputs
constexpr int64_t kCap = 64 << 20;  // pool cap that sends the rows to the file

struct Store {
  KelTrainingDataSet *ds = nullptr;
  Store() {
    int64_t bytes = 0;
    kel000(&bytes);
    ds = static_cast<KelTrainingDataSet *>(dsup_alloc(bytes));
    kel005(ds, bytes, 1, -1, -1);
  }
  ~Store() {
    kel001(ds);
    dsup_free(ds);
  }
};

// Loads the rows; the cap (0: none) applies while the page set sizes its buffer and spills.
int load(KelTrainingDataSet *ds, int64_t cap) {
  auto *pool = vekhost::proc_pool();
  pool->refuse_after_bytes = cap > 0 ? pool->stats.bytes + cap : -1;
  KelDataPageSet *ps = nullptr;
  int rc = kel008(ds, kVars, kRows, 1, 0, nullptr, &ps);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> row(kVars);
  for (int64_t i = 0; i < kRows && rc == 0; ++i) {
    for (int32_t v = 0; v < kVars; ++v) row[static_cast<size_t>(v)] = u(rng);
    rc = kel009(ps, row.data());
  }
  pool->refuse_after_bytes = -1;
  int64_t n = 0;
  if (rc == 0) rc = kel007(ds, &n);
  return rc;
}

void report(benchmark::State &state, int64_t rows) {
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["pool_peak_MB"] = static_cast<double>(vekhost::proc_pool()->stats.peak_bytes) / (1 << 20);
  state.counters["resident_MB"] = resident_mb();
}

void BM_Load(benchmark::State &state) {
  const int64_t cap = state.range(0) ? kCap : 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Store>();
    vekhost::proc_pool()->stats.peak_bytes = vekhost::proc_pool()->stats.bytes;
    state.ResumeTiming();
    if (load(s->ds, cap) != 0) state.SkipWithError("load failed");
    state.PauseTiming();
    report(state, kRows);
    s.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Load)->Arg(0)->Arg(1)->ArgNames({"file"})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Splits the root by input 2 < 0.5.  path: 0 in place (memory), 1 scratch array, 2 temporary file.
void BM_SplitRoot(benchmark::State &state) {
  const int path = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Store>();
    if (load(s->ds, path == 0 ? 0 : kCap) != 0) state.SkipWithError("load failed");
    int64_t bytes = 0;
    kel097(2, KEL_RULE_INTERVAL, 2, 0, 0, &bytes);
    auto *rule = static_cast<KelRule *>(dsup_alloc(bytes));
    kel107(rule, bytes, KEL_RULE_INTERVAL, 2, 2, 0);
    kel120(rule, 2, "<");
    kel121(rule, 0.5, -1);
    kel122(rule, -1);
    auto *pool = vekhost::proc_pool();
    pool->stats.peak_bytes = pool->stats.bytes;
    if (path == 2) {  // no scratch array
      pool->refuse_request = pool->stats.requests + 1;
      pool->refuse_once = true;
    }
    state.ResumeTiming();
    int rc = kel_dbud_assign(s->ds, rule, nullptr, 0, 0);
    if (rc == 0) rc = kel176(s->ds, 2);
    state.PauseTiming();
    pool->refuse_request = -1;
    pool->refuse_once = false;
    if (rc != 0) state.SkipWithError("split failed");
    report(state, kRows);
    dsup_free(rule);
    s.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SplitRoot)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"path"})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ----- the loader over a table ------------------------------------------------------------------

// y and x1 .. x50, all numbers; made once.
void make_table(const std::string &path) {
  if (std::filesystem::exists(path)) return;
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::exit(1);
  std::fprintf(f, "y");
  for (int j = 1; j < kVars; ++j) std::fprintf(f, ",x%d", j);
  std::fputc('\n', f);
  std::mt19937_64 rng(4711);
  for (int64_t i = 0; i < kRows; ++i) {
    std::fprintf(f, "%.3f", static_cast<double>(rng() % 100000) / 7.0);
    for (int j = 1; j < kVars; ++j) std::fprintf(f, ",%.3f", static_cast<double>(rng() % 100000) / 7.0);
    std::fputc('\n', f);
  }
  std::fclose(f);
}

struct TableRun {
  KelContext *ctx = nullptr;
  VekDataSet *table = nullptr;
  bool make() {
    std::string err;
    table = vekhost::open_data_set({"BENCH", "LOAD"}, false, &err);
    if (table == nullptr || kel740(&ctx) != 0 || kel759(ctx, kVars + 5) != 0) return false;
    ctx->data_table = table;
    ctx->model_flags |= 0x1000;  // interval target
    for (int j = 0; j < kVars; ++j) {
      std::string name = j == 0 ? "y" : "x" + std::to_string(j);
      int32_t v = 0;
      kel674(ctx->variable_set, static_cast<int32_t>(name.size()), name.c_str(), &v);
      kel687(ctx->variable_set, v, j == 0 ? 2 : 14);
      kel688(ctx->variable_set, v, 2);
    }
    kel641(ctx->variable_set);
    KelTgen *g = nullptr;
    KelTrov *ov = nullptr;
    if (kel895(ctx) != 0 || kel550(ctx->tgen, &g) != 0 || kel753(ctx, &ov) != 0) return false;
    g->flag_word3 |= KEL_F3_DATA_IN_STORE;
    ov->root_id = 1;
    return kel891(ctx) == 0 && KelDsetAlloc(ctx) == 0;
  }
  ~TableRun() {
    if (ctx != nullptr) {
      ctx->data_table = nullptr;
      ctx->data_get_list = nullptr;
      kel741(ctx);
    }
    if (table != nullptr) vekhost::close_data_set(table);
  }
};

// The reading pass of the loader (the whole load also runs the counting pass, measured with the data
// passes, and the allocations of the tree, which are not part of this library).
void BM_LoadTable(benchmark::State &state) {
  const int64_t cap = state.range(0) ? kCap : 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto r = std::make_unique<TableRun>();
    if (!r->make()) {
      state.SkipWithError("set-up failed");
      return;
    }
    auto *pool = vekhost::proc_pool();
    pool->stats.peak_bytes = pool->stats.bytes;
    pool->refuse_after_bytes = cap > 0 ? pool->stats.bytes + cap : -1;
    state.ResumeTiming();
    int rc = kel897(r->ctx);
    state.PauseTiming();
    pool->refuse_after_bytes = -1;
    if (rc != 0 || r->ctx->observation_count != kRows) state.SkipWithError("load failed");
    report(state, kRows);
    r.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadTable)->Arg(0)->Arg(1)->ArgNames({"file"})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The sort of a node sample by one input, as the split search makes it: n standard normal values to
// six significant digits (as the growing benchmark's CSV holds them; levels 1: a nominal input's
// eight levels instead) with their row numbers, sorted keeping ties in order.  Counter: keys per
// second.
void BM_SortKeepTies(benchmark::State &state) {
  const int64_t n = state.range(0);
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal;
  std::vector<double> keys(static_cast<size_t>(n)), k(keys.size()), rows(keys.size());
  char text[32];
  for (double &v : keys) {
    std::snprintf(text, sizeof text, "%.6g", normal(rng));
    v = state.range(1) != 0 ? static_cast<double>(1 + rng() % 8) : std::strtod(text, nullptr);
  }
  std::vector<uint64_t> work(static_cast<size_t>(kel_sort_keep_ties_words(n)));
  for (auto _ : state) {
    state.PauseTiming();
    k = keys;
    for (int64_t i = 0; i < n; ++i) rows[i] = static_cast<double>(i);
    state.ResumeTiming();
    if (kel_sort_keep_ties(n, k.data(), rows.data(), nullptr, nullptr, work.data()) != 0) state.SkipWithError("sort");
    benchmark::DoNotOptimize(k.data());
  }
  state.counters["keys/s"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SortKeepTies)->ArgsProduct({{2000, 10000, 40000}, {0, 1}})->ArgNames({"n", "levels"});

// The order of a node sample by one input alone, as the sample's sort finds it before it gathers
// its arrays: n normal values to six significant digits with 2% missing (levels 1: a nominal
// input's eight levels), the missing rows put behind, by the scalar passes (path 1) or the wide
// vectors (path 2, where the processor has them; 3 with their sort of the packed words at every
// size).  No pause in the loop: the keys are not moved.
// Counter: keys per second.
void BM_SortRowsOfSample(benchmark::State &state) {
  const int64_t n = state.range(0);
  if (state.range(2) >= 2 && !kel_sort_wide_available()) {
    state.SkipWithError("no wide vectors");
    return;
  }
  const int was = kel_sort_wide(static_cast<int>(state.range(2)));
  std::mt19937_64 rng(13);
  std::normal_distribution<double> normal;
  std::vector<double> keys(static_cast<size_t>(n));
  char text[32];
  for (double &v : keys) {
    std::snprintf(text, sizeof text, "%.6g", normal(rng));
    v = rng() % 50 == 0 ? dsup_missing() : state.range(1) != 0 ? static_cast<double>(1 + rng() % 8)
                                                                : std::strtod(text, nullptr);
  }
  std::vector<uint64_t> work(static_cast<size_t>(kel_sort_keep_ties_words(n)));
  auto *rows = reinterpret_cast<uint32_t *>(work.data() + 2 * n);
  for (auto _ : state) {
    int64_t missing = 0;
    if (kel_sort_rows_keep_ties(n, keys.data(), true, rows, work.data(), &missing) != 0) state.SkipWithError("sort");
    benchmark::DoNotOptimize(rows);
  }
  kel_sort_wide(was);
  state.counters["keys/s"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SortRowsOfSample)
    ->ArgsProduct({{500, 1000, 2000, 3000, 4000, 6000, 10000, 16384}, {0, 1}, {1, 2, 3}})
    ->ArgNames({"n", "levels", "path"});

// The sort of a node sample as the split search asks for it: the input (n normal values to six
// significant digits, 2% missing), the target and the weights, sorted by the input with the missing
// rows behind and every row's place in arrival order given.  Arg 0 sorts the input with the row
// numbers and then gathers the target and weights by them; arg 1 finds the rows' order first and
// gathers every array once.  Counter: rows per second.
void BM_SortNodeSample(benchmark::State &state) {
  const int64_t n = state.range(0);
  const bool by_rows = state.range(1) != 0;
  std::mt19937_64 rng(11);
  std::normal_distribution<double> normal;
  std::vector<double> x0(static_cast<size_t>(n)), y0(x0.size()), w0(x0.size());
  char text[32];
  for (int64_t i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "%.6g", normal(rng));
    x0[i] = rng() % 50 == 0 ? dsup_missing() : std::strtod(text, nullptr);
    y0[i] = normal(rng);
    w0[i] = static_cast<double>(1 + rng() % 3);
  }
  std::vector<double> x(x0.size()), y(x0.size()), w(x0.size()), order(x0.size()), held(x0.size());
  std::vector<uint64_t> work(static_cast<size_t>(kel_sort_keep_ties_words(n)));
  auto *rows = reinterpret_cast<uint32_t *>(work.data() + 2 * n);  // the last third, as the sample's sort
  for (auto _ : state) {
    state.PauseTiming();
    x = x0;
    y = y0;
    w = w0;
    state.ResumeTiming();
    if (by_rows) {
      int64_t missing = 0;
      if (kel_sort_rows_keep_ties(n, x.data(), true, rows, work.data(), &missing) != 0) state.SkipWithError("sort");
      for (int64_t i = 0; i < n; ++i) order[i] = static_cast<double>(rows[i]);
      for (double *a : {x.data(), y.data(), w.data()}) {
        for (int64_t i = 0; i < n; ++i) held[i] = a[rows[i]];
        std::memcpy(a, held.data(), static_cast<size_t>(n) * 8);
      }
    } else {
      int64_t k = 0, m = 0;
      for (int64_t i = 0; i < n; ++i) {
        if (std::bit_cast<uint64_t>(x[i]) == VEK_MISSING_BITS) {
          held[m++] = static_cast<double>(i);
        } else {
          x[k] = x[i];
          order[k++] = static_cast<double>(i);
        }
      }
      std::memcpy(order.data() + k, held.data(), static_cast<size_t>(m) * 8);
      for (int64_t i = k; i < n; ++i) x[i] = dsup_missing();
      if (kel_sort_keep_ties(k, x.data(), order.data(), nullptr, nullptr, work.data()) != 0) state.SkipWithError("sort");
      for (double *a : {y.data(), w.data()}) {
        for (int64_t i = 0; i < n; ++i) held[i] = a[static_cast<int64_t>(order[i])];
        std::memcpy(a, held.data(), static_cast<size_t>(n) * 8);
      }
    }
    benchmark::DoNotOptimize(x.data());
    benchmark::DoNotOptimize(y.data());
    benchmark::DoNotOptimize(w.data());
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SortNodeSample)->ArgsProduct({{2000, 10000}, {0, 1}})->ArgNames({"n", "by_rows"});

// One input's node samples of a pass made sorted, the two ways open to the reading: the rows of a
// 200,000-row table (normal values to six significant digits, 2% missing) that fall in the samples
// of 32 nodes (a share of the rows, given in percent), each node's rows in the table's order.  Arg
// 0 sorts each node's sample as its search does (its order found, its values gathered by it); arg 1
// walks the column's rows once in their sorted order, kept from before, putting each row's value
// and its place in its node's sample behind those before it: the same values and order.  Counter:
// sample rows per second.
void BM_SamplesSortedOrWalked(benchmark::State &state) {
  const int64_t rows_in_table = 200000;
  constexpr int32_t kNodes = 32;
  const double share = static_cast<double>(state.range(0)) / 100.0;
  const bool walk = state.range(1) != 0;
  std::mt19937_64 rng(17);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> table(static_cast<size_t>(rows_in_table));
  char text[32];
  for (double &v : table) {
    std::snprintf(text, sizeof text, "%.6g", normal(rng));
    v = rng() % 50 == 0 ? dsup_missing() : std::strtod(text, nullptr);
  }
  // The column's rows in sorted order (missing ones behind), with their values; and each row's
  // node and place in the node's sample (-1: in none).
  std::vector<uint64_t> work(static_cast<size_t>(kel_sort_keep_ties_words(rows_in_table)));
  std::vector<uint32_t> sorted_rows(table.size());
  int64_t missing = 0;
  if (kel_sort_rows_keep_ties(rows_in_table, table.data(), true, sorted_rows.data(), work.data(), &missing) != 0) {
    state.SkipWithError("presort");
    return;
  }
  std::vector<double> sorted_values(table.size());
  for (int64_t i = 0; i < rows_in_table; ++i) sorted_values[i] = table[sorted_rows[i]];
  std::vector<int32_t> slot(table.size(), -1);
  std::vector<std::vector<double>> x(kNodes), order(kNodes);
  std::vector<std::vector<int64_t>> members(kNodes);
  for (int64_t r = 0; r < rows_in_table; ++r) {
    if (unit(rng) >= share) continue;
    const auto node = static_cast<int32_t>(rng() % kNodes);
    slot[r] = (node << 20) | static_cast<int32_t>(members[node].size());
    members[node].push_back(r);
  }
  int64_t sampled = 0;
  for (int32_t k = 0; k < kNodes; ++k) {
    x[k].resize(members[k].size());
    order[k].resize(members[k].size());
    sampled += static_cast<int64_t>(members[k].size());
  }
  std::vector<double *> to_x(kNodes), to_order(kNodes);
  std::vector<int64_t> filled(kNodes);
  auto fill = [&](bool walk) {
    if (walk) {
      for (int32_t k = 0; k < kNodes; ++k) {
        to_x[k] = x[k].data();
        to_order[k] = order[k].data();
        filled[k] = 0;
      }
      for (int64_t e = 0; e < rows_in_table; ++e) {
        const int32_t s = slot[sorted_rows[e]];
        if (s < 0) continue;
        const int32_t k = s >> 20;
        const int64_t f = filled[k]++;
        to_x[k][f] = sorted_values[e];
        to_order[k][f] = static_cast<double>(s & 0xfffff);
      }
    } else {
      for (int32_t k = 0; k < kNodes; ++k) {
        const auto n = static_cast<int64_t>(members[k].size());
        if (n == 0) continue;
        for (int64_t i = 0; i < n; ++i) order[k][i] = table[members[k][i]];  // the values as they came
        auto *rows = reinterpret_cast<uint32_t *>(work.data() + 2 * n);
        const int rc = kel_sort_rows_keep_ties(n, order[k].data(), true, rows, work.data(), &missing);
        if (rc == 1) state.SkipWithError("sort");
        for (int64_t i = 0; i < n; ++i) {
          const uint32_t r = rc == 2 ? static_cast<uint32_t>(i) : rows[i];
          x[k][i] = order[k][r];
        }
        for (int64_t i = 0; i < n; ++i) order[k][i] = rc == 2 ? static_cast<double>(i) : static_cast<double>(rows[i]);
      }
    }
  };
  // Both ways give every sample the same values (to the bit) and order.
  fill(false);
  const auto sorted_x = x;
  const auto sorted_order = order;
  fill(true);
  for (int32_t k = 0; k < kNodes; ++k)
    if (std::memcmp(x[k].data(), sorted_x[k].data(), 8 * x[k].size()) != 0 || order[k] != sorted_order[k]) {
      state.SkipWithError("the walk and the sort differ");
      return;
    }
  for (auto _ : state) {
    fill(walk);
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(sampled) * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SamplesSortedOrWalked)
    ->ArgsProduct({{5, 20, 50, 100}, {0, 1}})
    ->ArgNames({"percent", "walk"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  vekhost::set_capture(true);
  vekhost::init();
  v_global_gcb_anchor = vekhost::gcb();
  v_global_pidb_anchor = vekhost::pidb();
  Exported_RZHandle = vekhost::gcb()->rz_handle;
  std::filesystem::create_directories(bench_dir());
  make_table(bench_dir() + "/load.csv");
  std::string err;
  if (!vekhost::assign_library("BENCH", bench_dir(), &err)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vekhost::shutdown();
  return 0;
}
