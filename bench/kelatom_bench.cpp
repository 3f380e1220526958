// Atoms of every input of the root of a 1,000,000-row table: 40 interval inputs and 10 nominal
// inputs of 8 levels (plus the missing level), binary target.  Each input's values go straight
// into a cross table's raw rows, then kel221 reduces them to atoms (interval inputs: at most 63
// cuts after thinning, LEAFSIZE 5, INTERVALBINS 100; nominal inputs: at most 64 atoms).
// Beside it: one pass over the same values (filling the tables and reading each column once), and
// the sort alone of one interval input, to show where the time goes.
// Counters: seconds of each part, the pool's peak bytes and the resident size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/benchutil.h"
#include "host/host.h"
#include "kel/data/keldxs.h"
#include "kel/data/kelsort.h"
#include "kel/search/kelsearch.h"

namespace {

constexpr int64_t kRows = 1000000;
constexpr int kInterval = 40, kNominal = 10, kLevels = 9;  // levels 1..8 and the missing level 0

// The binary target and a per-input stream of values that leans on it.
struct Data {
  std::vector<double> y;
  Data() : y(kRows) {
    std::mt19937_64 rng(11);
    for (auto &v : y) v = static_cast<double>(rng() & 1);
  }
  void fill(int input, double *x) const {
    std::mt19937_64 rng(1000 + input);
    std::normal_distribution<double> z(0.0, 1.0);
    for (int64_t i = 0; i < kRows; ++i) {
      const double v = z(rng) + 0.3 * y[i];
      x[i] = input < kInterval ? std::round(v * 1000) / 1000  // some ties, as in real data
                               : static_cast<double>(static_cast<int>(std::fabs(v) * 3) % kLevels);
    }
  }
};

struct Input {
  KelCrossTable *t = nullptr;
  int64_t bytes = 0;
  explicit Input(bool nominal) {
    kel201(kRows, 64, nominal ? kLevels : 0, 2, &bytes);
    t = static_cast<KelCrossTable *>(dsup_alloc(bytes));
    kel209(t, kRows, 64, nominal ? 0 : 2, nominal ? kLevels : 0, 2, bytes);
  }
  ~Input() { dsup_free(t); }
  // Stores the input's values and the target (count and weight 1).
  void store(const Data &d, int input) {
    double *x, *y, *c, *w;
    kel204(t, nullptr, &x, &y, &c, &w);
    d.fill(input, x);
    for (int64_t i = 0; i < kRows; ++i) {
      y[i] = d.y[i];
      c[i] = w[i] = 1.0;
    }
    kel214(t, kRows, -1, 2);
  }
};

int atoms(Input &in, int32_t limit) {
  int32_t capacity = 0;
  int64_t doubles = 0;
  int rc = kel228(in.t, limit - 1, &capacity, &doubles, nullptr, nullptr);
  auto *scratch = static_cast<double *>(dsup_alloc(8 * doubles));
  auto *map = static_cast<int64_t *>(dsup_alloc(8 * static_cast<int64_t>(capacity)));
  const double factors[2] = {1, 1};
  int32_t count = 0;
  if (rc == 0)
    rc = kel221(in.t, doubles, scratch, capacity, limit, map, &count, factors, nullptr, 5, 5, 100, 0, 0, 0,
                KEL_CRIT_CHISQ, 0.5, nullptr);
  dsup_free(map);
  dsup_free(scratch);
  return rc != 0 || count < 1 ? -1 : 0;
}

void BM_AtomsOfTheRoot(benchmark::State &state) {
  const Data d;
  for (auto _ : state) {
    auto *pool = vekhost::proc_pool();
    pool->stats.peak_bytes = pool->stats.bytes;
    double fill_s = 0, pass_s = 0, atoms_s = 0, sum = 0;
    for (int input = 0; input < kInterval + kNominal; ++input) {
      Input in(input >= kInterval);
      auto t0 = std::chrono::steady_clock::now();
      in.store(d, input);
      fill_s += seconds_since(t0);
      t0 = std::chrono::steady_clock::now();
      double *x;
      kel204(in.t, nullptr, &x, nullptr, nullptr, nullptr);
      for (int64_t i = 0; i < kRows; ++i) sum += x[i];
      pass_s += seconds_since(t0);
      t0 = std::chrono::steady_clock::now();
      if (atoms(in, 64) != 0) state.SkipWithError("atoms failed");
      atoms_s += seconds_since(t0);
    }
    benchmark::DoNotOptimize(sum);
    state.counters["fill_s"] = fill_s;
    state.counters["one_pass_s"] = pass_s;
    state.counters["atoms_s"] = atoms_s;
    state.counters["pool_peak_MB"] = static_cast<double>(pool->stats.peak_bytes) / (1 << 20);
    state.counters["resident_MB"] = resident_mb();
  }
}
BENCHMARK(BM_AtomsOfTheRoot)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Where the time of one interval input goes: the sort of its rows alone, and the whole of atom
// forming on the same rows.
void BM_OneIntervalInput(benchmark::State &state) {
  const Data d;
  const bool sort_only = state.range(0) == 0;
  for (auto _ : state) {
    state.PauseTiming();
    Input in(false);
    in.store(d, 0);
    double *x, *y, *c, *w;
    kel204(in.t, nullptr, &x, &y, &c, &w);
    state.ResumeTiming();
    if (sort_only)
      kel805(kRows, x, y, c, w, nullptr);
    else if (atoms(in, 64) != 0)
      state.SkipWithError("atoms failed");
  }
}
BENCHMARK(BM_OneIntervalInput)->Arg(0)->Arg(1)->ArgNames({"atoms"})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();


// The radix sort that keeps ties, on a node's worth of one input: values at 4 decimals of a normal
// (range 0), or the 8 levels of a nominal input (range 1), with the row numbers as companion (as the
// node samples sort them) or the target, count and weight (as atom forming does, range 2 = 1).
// Each iteration copies the unsorted keys and companions back first (about 0.5 ns a value, in the
// figure).  Counter ns_per_value: nanoseconds of one iteration over n.
void BM_SortKeepTies(benchmark::State &state) {
  const int64_t n = state.range(0);
  const bool levels = state.range(1) != 0;
  const bool three = state.range(2) != 0;
  std::mt19937_64 rng(5);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> keys(n), c1(n), c2(n, 1.0), c3(n, 1.0), k(n), a(n), b(n), c(n);
  for (int64_t i = 0; i < n; ++i) {
    const double v = z(rng);
    keys[i] = levels ? static_cast<double>(1 + static_cast<int>(std::fabs(v) * 3) % 8) : std::round(v * 1e4) / 1e4;
    c1[i] = three ? static_cast<double>(rng() & 1) : static_cast<double>(i);
  }
  std::vector<uint64_t> work(static_cast<size_t>(kel_sort_keep_ties_words(n)));
  for (auto _ : state) {
    std::copy(keys.begin(), keys.end(), k.begin());
    std::copy(c1.begin(), c1.end(), a.begin());
    if (three) {
      std::copy(c2.begin(), c2.end(), b.begin());
      std::copy(c3.begin(), c3.end(), c.begin());
    }
    if (kel_sort_keep_ties(n, k.data(), a.data(), three ? b.data() : nullptr, three ? c.data() : nullptr,
                           work.data()) != 0)
      state.SkipWithError("sort refused");
    benchmark::DoNotOptimize(k.data());
  }
  state.counters["ns_per_value"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SortKeepTies)
    ->ArgsProduct({{300, 2000, 10000, 100000, 1000000}, {0, 1}, {0, 1}})
    ->ArgNames({"n", "levels", "three"});

// A nominal input's rows sorted by level as atom forming sorts them (kel805, the three-way
// quicksort, with the target, count and weight): n rows of `levels` levels in a random order.
// Its cost is in the tests of the partition, not in the exchanges (the columns are measured with
// none of the three companions too, range 2 = 0), and kel_atom_level_sort, which leaves the same
// order (range 3 = 1).  Each iteration copies the columns back first.
// Counter ns_per_value: nanoseconds over n.
void BM_SortLevels(benchmark::State &state) {
  const int64_t n = state.range(0);
  const auto levels = static_cast<uint64_t>(state.range(1));
  const bool companions = state.range(2) != 0;
  const bool level_sort = state.range(3) != 0;
  std::mt19937_64 rng(23);
  std::vector<double> keys(n), y0(n), k(n), y(n), c(n), w(n);
  for (int64_t i = 0; i < n; ++i) {
    keys[i] = static_cast<double>(rng() % levels);
    y0[i] = static_cast<double>(i);
  }
  for (auto _ : state) {
    std::copy(keys.begin(), keys.end(), k.begin());
    std::copy(y0.begin(), y0.end(), y.begin());
    std::fill(c.begin(), c.end(), 1.0);
    std::fill(w.begin(), w.end(), 1.0);
    int rc = 0;
    if (level_sort) rc = companions ? kel_atom_level_sort(n, k.data(), y.data(), c.data(), w.data())
                                    : kel_atom_level_sort(n, k.data(), nullptr, nullptr, nullptr);
    else rc = companions ? kel805(n, k.data(), y.data(), c.data(), w.data(), nullptr)
                         : kel805(n, k.data(), nullptr, nullptr, nullptr, nullptr);
    if (rc != 0) state.SkipWithError("sort refused");
    benchmark::DoNotOptimize(k.data());
  }
  state.counters["ns_per_value"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SortLevels)
    ->ArgsProduct({{2000, 10000, 100000}, {3, 9, 60}, {0, 1}, {0, 1}})
    ->ArgNames({"n", "levels", "companions", "level_sort"});

// The same sorts as nominal atoms hand them over in boosting: the target (a residual) and the
// weights (all 1) beside the levels, n rows of `levels` levels, each iteration a new draw of the
// keys among 16 (the quicksort's branches then meet keys they have not met just before, as in a
// run, where no node's rows come twice).  Range 2 = 1: kel_atom_level_sort, 0: kel805.
// Counter ns_per_value: nanoseconds over n.
void BM_SortLevelsAsAtomsDo(benchmark::State &state) {
  const int64_t n = state.range(0);
  const auto levels = static_cast<uint64_t>(state.range(1));
  const bool level_sort = state.range(2) != 0;
  constexpr int kDraws = 16;
  std::mt19937_64 rng(37);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<std::vector<double>> keys(kDraws, std::vector<double>(static_cast<size_t>(n)));
  std::vector<double> y0(static_cast<size_t>(n)), k(y0.size()), y(y0.size()), w(y0.size());
  for (auto &draw : keys)
    for (double &key : draw) key = static_cast<double>(rng() % levels);
  for (double &v : y0) v = std::round(z(rng) * 1e4) / 1e4;
  int draw = 0;
  for (auto _ : state) {
    std::copy(keys[draw].begin(), keys[draw].end(), k.begin());
    draw = (draw + 1) % kDraws;
    std::copy(y0.begin(), y0.end(), y.begin());
    std::fill(w.begin(), w.end(), 1.0);
    const int rc = level_sort ? kel_atom_level_sort(n, k.data(), y.data(), w.data(), nullptr)
                              : kel805(n, k.data(), y.data(), w.data(), nullptr, nullptr);
    if (rc != 0) state.SkipWithError("sort refused");
    benchmark::DoNotOptimize(k.data());
  }
  state.counters["ns_per_value"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SortLevelsAsAtomsDo)
    ->ArgsProduct({{6000, 10000}, {3, 9}, {0, 1}})
    ->ArgNames({"n", "levels", "level_sort"});

// The boundary scan of one interval input without windows: n sorted values at 4 decimals of a
// normal, counts 1, LEAFSIZE 5; an interval target (classes 0: as boosting's trees search their
// residuals) or a two-class target with the Gini criterion (as the forest's trees search), leaning
// on the value, with class factors (range 1 = 1, as the forest gives them) or none.  Counter
// ns_per_value: nanoseconds of one scan over n.
void boundary_scan(benchmark::State &state, int32_t classes, uint64_t seed) {
  const int64_t n = state.range(0);
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> x(n), y(n), c(n, 1.0), scratch(n + 4 * classes);
  const double class_factors[2] = {1.0, 1.0};
  const double *factors = classes > 0 && state.range(1) != 0 ? class_factors : nullptr;
  for (int64_t i = 0; i < n; ++i) x[i] = std::round(z(rng) * 1e4) / 1e4;
  std::sort(x.begin(), x.end());
  for (int64_t i = 0; i < n; ++i) {
    const double lean = 0.5 * x[i] + z(rng);
    y[i] = classes == 0 ? lean : (lean > 0 ? 1 : 0);
  }
  for (auto _ : state) {
    const int rc = classes == 0
                       ? kel_atom_int_int(n, x.data(), y.data(), c.data(), c.data(), 5, 0, 0, 0, nullptr, scratch.data())
                       : kel_atom_int_cat(n + 4 * classes, n, classes, x.data(), y.data(), c.data(), c.data(), factors,
                                          nullptr, 5, 0, 0, 0, KEL_CRIT_GINI, 0.5, nullptr, scratch.data());
    if (rc != 0) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(scratch.data());
  }
  state.counters["ns_per_value"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_IntervalTargetScan(benchmark::State &state) { boundary_scan(state, 0, 9); }
BENCHMARK(BM_IntervalTargetScan)->Arg(2000)->Arg(10000)->Arg(100000)->ArgNames({"n"});

void BM_ClassTargetScan(benchmark::State &state) { boundary_scan(state, 2, 13); }
BENCHMARK(BM_ClassTargetScan)->ArgsProduct({{2000, 10000, 100000}, {0, 1}})->ArgNames({"n", "factors"});

// Atom forming of one interval input of a node as the split search hands it over: n rows sorted by
// value, 2% missing last, binary target (range 1 = 0, Gini) or its residual (range 1 = 1), at most 63
// cuts after thinning (or a single cut, below), LEAFSIZE 5, INTERVALBINS 100.  Each iteration stores the rows again first.
// Counter ns_per_value: nanoseconds of one iteration over n.
void atoms_of_sorted_rows(benchmark::State &state, int32_t limit, bool shared = false) {
  const int64_t n = state.range(0);
  const bool residual = state.range(1) != 0;
  const bool marked = shared || state.range(2) != 0;  // the table says the rows are so arranged
  std::mt19937_64 rng(17);
  std::normal_distribution<double> z(0.0, 1.0);
  const int64_t present = n - n / 50;
  std::vector<double> x(n), y(n);
  // + 0 makes a rounded -0 a +0: the sort below orders -0 and +0 as it finds them, the node
  // sample's sort puts -0 first.
  for (int64_t i = 0; i < present; ++i) x[i] = std::round(z(rng) * 1e4) / 1e4 + 0.0;
  std::sort(x.begin(), x.begin() + present);
  for (int64_t i = present; i < n; ++i) x[i] = dsup_missing();
  for (int64_t i = 0; i < n; ++i) {
    const double lean = (i < present ? 0.5 * x[i] : 0.0) + z(rng);
    y[i] = residual ? lean : (lean > 0 ? 1 : 0);
  }
  const int32_t classes = residual ? 0 : 2;
  int64_t bytes = 0;
  kel201(n, 64, 0, classes, &bytes);
  auto *t = static_cast<KelCrossTable *>(dsup_alloc(bytes));
  int32_t capacity = 0;
  int64_t doubles = 0;
  kel209(t, n, 64, 2, 0, classes, bytes);
  kel214(t, n, -1, classes > 0 ? 2 : -1);
  kel228(t, 63, &capacity, &doubles, nullptr, nullptr);
  std::vector<double> scratch(static_cast<size_t>(doubles));
  std::vector<int64_t> map(static_cast<size_t>(capacity));
  const double factors[2] = {1, 1};
  for (auto _ : state) {
    state.PauseTiming();
    kel209(t, n, 64, 2, 0, classes, bytes);
    double *cx, *cy, *cc, *cw;
    kel204(t, nullptr, &cx, &cy, &cc, &cw);
    std::copy(x.begin(), x.end(), cx);
    std::copy(y.begin(), y.end(), cy);
    kel214(t, n, -1, classes > 0 ? 2 : -1);
    if (marked) kel_dxs_mark_arranged(t);
    if (shared && kel_dxs_count_is_weight(t) != 0) state.SkipWithError("no shared column");
    state.ResumeTiming();
    int32_t count = 0;
    if (kel221(t, doubles, scratch.data(), capacity, limit, map.data(), &count, factors, nullptr, 5, 5, 100, 0, 0, 0,
               KEL_CRIT_GINI, 0.5, nullptr) != 0 ||
        count < 1)
      state.SkipWithError("atoms failed");
  }
  dsup_free(t);
  state.counters["ns_per_value"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_AtomsOfSortedRows(benchmark::State &state) { atoms_of_sorted_rows(state, 64); }
BENCHMARK(BM_AtomsOfSortedRows)->ArgsProduct({{10000, 200000}, {0, 1}, {0}})->ArgNames({"n", "residual", "marked"});

// The same rows reduced to a single cut (atom limit 2, as the ensembles' binary splits search their
// inputs; with the missing rows the cut limit is 1).
void BM_SingleCutOfSortedRows(benchmark::State &state) { atoms_of_sorted_rows(state, 3); }
BENCHMARK(BM_SingleCutOfSortedRows)
    ->ArgsProduct({{10000, 200000}, {0, 1}, {0, 1}})
    ->ArgNames({"n", "residual", "marked"});

// The same single cut of a residual target as the split search hands its rows over: arranged, and
// the count column the weight column.
void BM_SingleCutOfSearchRows(benchmark::State &state) { atoms_of_sorted_rows(state, 3, true); }
BENCHMARK(BM_SingleCutOfSearchRows)->ArgsProduct({{2000, 10000}, {1}, {1}})->ArgNames({"n", "residual", "marked"});

// The split search's work on one interval input of a boosted tree's node: a single cut of n sorted
// rows (2% missing last) of a residual target, as BM_SingleCutOfSortedRows, then the regrouping of
// the rows into the cut's atoms and the table's totals (kel202), as the search does next.  Arg
// ties: the values rounded to 10^-2 (many ties) instead of 10^-4.  Counter ns_per_value:
// nanoseconds of one iteration over n.
void BM_SingleCutAndRegroup(benchmark::State &state) {
  const int64_t n = state.range(0);
  const double grain = state.range(1) != 0 ? 1e2 : 1e4;
  std::mt19937_64 rng(29);
  std::normal_distribution<double> z(0.0, 1.0);
  const int64_t present = n - n / 50;
  std::vector<double> x(n), y(n);
  for (int64_t i = 0; i < present; ++i) x[i] = std::round(z(rng) * grain) / grain + 0.0;
  std::sort(x.begin(), x.begin() + present);
  for (int64_t i = present; i < n; ++i) x[i] = dsup_missing();
  for (int64_t i = 0; i < n; ++i) y[i] = (i < present ? 0.5 * x[i] : 0.0) + z(rng);
  int64_t bytes = 0;
  kel201(n, 64, 0, 0, &bytes);
  auto *t = static_cast<KelCrossTable *>(dsup_alloc(bytes));
  int32_t capacity = 0;
  int64_t doubles = 0;
  kel209(t, n, 64, 2, 0, 0, bytes);
  kel214(t, n, -1, -1);
  kel228(t, 63, &capacity, &doubles, nullptr, nullptr);
  std::vector<double> scratch(static_cast<size_t>(doubles));
  std::vector<int64_t> map(static_cast<size_t>(capacity));
  for (auto _ : state) {
    state.PauseTiming();
    kel209(t, n, 64, 2, 0, 0, bytes);
    double *cx, *cy;
    kel204(t, nullptr, &cx, &cy, nullptr, nullptr);
    std::copy(x.begin(), x.end(), cx);
    std::copy(y.begin(), y.end(), cy);
    kel214(t, n, -1, -1);
    kel_dxs_mark_arranged(t);
    state.ResumeTiming();
    int32_t count = 0;
    if (kel221(t, doubles, scratch.data(), capacity, 3, map.data(), &count, nullptr, nullptr, 5, 5, 100, 0, 0, 0,
               KEL_CRIT_VARIANCE, 0.0, nullptr) != 0 ||
        count != 1 || kel202(t, count, capacity, map.data(), doubles, scratch.data()) != 0)
      state.SkipWithError("atoms failed");
  }
  dsup_free(t);
  state.counters["ns_per_value"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SingleCutAndRegroup)->ArgsProduct({{10000, 200000}, {0, 1}})->ArgNames({"n", "ties"});

// One nominal input of a node as the split search hands it over: n rows in the order they came, 8
// levels and the missing level, an interval target (a residual), in a cross table; its atoms at most
// 2 (LEAFSIZE 5, MINCATSIZE 5).
struct NominalRows {
  std::vector<double> x, y;
  int64_t bytes = 0, doubles = 0;
  int32_t capacity = 0;
  KelCrossTable *t = nullptr;
  std::vector<double> scratch;
  std::vector<int64_t> map;
  explicit NominalRows(int64_t n) : x(n), y(n) {
    std::mt19937_64 rng(23);
    std::normal_distribution<double> z(0.0, 1.0);
    for (int64_t i = 0; i < n; ++i) {
      const double v = z(rng);
      x[i] = static_cast<double>(static_cast<int>(std::fabs(v) * 3) % kLevels);
      y[i] = 0.2 * x[i] + z(rng);
    }
    kel201(n, kLevels, kLevels, 0, &bytes);
    t = static_cast<KelCrossTable *>(dsup_alloc(bytes));
    stored();
    kel228(t, 1, &capacity, &doubles, nullptr, nullptr);
    scratch.resize(static_cast<size_t>(doubles));
    map.resize(static_cast<size_t>(capacity));
  }
  ~NominalRows() { dsup_free(t); }
  NominalRows(const NominalRows &) = delete;
  NominalRows &operator=(const NominalRows &) = delete;
  // The rows stored in the table again, as they came.
  void stored() {
    const int64_t n = static_cast<int64_t>(x.size());
    kel209(t, n, kLevels, 0, kLevels, 0, bytes);
    double *cx, *cy;
    kel204(t, nullptr, &cx, &cy, nullptr, nullptr);
    std::copy(x.begin(), x.end(), cx);
    std::copy(y.begin(), y.end(), cy);
    kel214(t, n, -1, -1);
  }
  // The atoms' count, or 0 when they fail.
  int32_t atoms() {
    int32_t count = 0;
    return kel221(t, doubles, scratch.data(), capacity, 2, map.data(), &count, nullptr, nullptr, 5, 5, 100, 0, 0, 0,
                  KEL_CRIT_VARIANCE, 0.0, nullptr) == 0
               ? count
               : 0;
  }
};

// The atoms of NominalRows.  Each iteration stores the rows again first.  Counter ns_per_value:
// nanoseconds of one iteration over n.
void BM_AtomsOfNominalRows(benchmark::State &state) {
  const int64_t n = state.range(0);
  NominalRows rows(n);
  for (auto _ : state) {
    state.PauseTiming();
    rows.stored();
    state.ResumeTiming();
    if (rows.atoms() < 1) state.SkipWithError("atoms failed");
  }
  state.counters["ns_per_value"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AtomsOfNominalRows)->Arg(2000)->Arg(10000)->ArgNames({"n"});

// The regrouping of NominalRows after its atoms (kel202 after kel221, as the split search takes
// them; only kel202 timed), the first pass of the totals taken by the atoms.  Counter ns_per_value:
// nanoseconds of one regrouping over n.
void BM_RegroupNominalRows(benchmark::State &state) {
  const int64_t n = state.range(0);
  NominalRows rows(n);
  for (auto _ : state) {
    state.PauseTiming();
    rows.stored();
    const int32_t count = rows.atoms();
    if (count < 2) state.SkipWithError("atoms failed");
    state.ResumeTiming();
    if (kel202(rows.t, count, rows.capacity, rows.map.data(), 0, nullptr) != 0) state.SkipWithError("regrouping failed");
  }
  state.counters["ns_per_value"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RegroupNominalRows)->Arg(10000)->Arg(100000)->ArgNames({"n"});

// The regrouping of one interval input's sorted rows into 64 atoms of equal row counts (kel202,
// with the table's totals): a two-class target (range 1 = 0) or an interval one (range 1 = 1).
// Each iteration stores the rows again first.  Counter ns_per_value: nanoseconds of one
// regrouping over n.
void BM_RegroupSortedRows(benchmark::State &state) {
  const int64_t n = state.range(0);
  const int32_t classes = state.range(1) != 0 ? 0 : 2;
  std::mt19937_64 rng(19);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> x(n), y(n);
  for (auto &v : x) v = z(rng);
  std::sort(x.begin(), x.end());
  for (auto &v : y) v = classes > 0 ? (z(rng) > 0 ? 1 : 0) : z(rng);
  std::vector<int64_t> cuts(63);
  for (int64_t j = 0; j < 63; ++j) cuts[static_cast<size_t>(j)] = (j + 1) * (n / 64);
  int64_t bytes = 0;
  kel201(n, 64, 0, classes, &bytes);
  auto *t = static_cast<KelCrossTable *>(dsup_alloc(bytes));
  for (auto _ : state) {
    state.PauseTiming();
    kel209(t, n, 64, 2, 0, classes, bytes);
    double *cx, *cy;
    kel204(t, nullptr, &cx, &cy, nullptr, nullptr);
    std::copy(x.begin(), x.end(), cx);
    std::copy(y.begin(), y.end(), cy);
    kel214(t, n, -1, classes > 0 ? 2 : -1);
    state.ResumeTiming();
    if (kel202(t, 63, 63, cuts.data(), 0, nullptr) != 0) state.SkipWithError("regrouping failed");
  }
  dsup_free(t);
  state.counters["ns_per_value"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RegroupSortedRows)->ArgsProduct({{200000}, {0, 1}})->ArgNames({"n", "interval"});

}  // namespace

int main(int argc, char **argv) { return vek_bench_run(argc, argv); }
