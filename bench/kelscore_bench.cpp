// Scoring a depth-6 tree: the growing benchmark's table of 1,000,000 training rows and its 250,000
// holdout rows (bench/kelgrow_bench.cpp, made in VEK_BENCH_DIR, default /tmp/vek_bench), grown with
// CRITERION=GINI MAXBRANCH=2 MAXDEPTH=6 NSURRS=0 LEAFSIZE=25; then the holdout scored two ways:
//   BM_ScoringPass     the scoring pass over the holdout table (kel861: read, convert, descend,
//                      predict, category, residuals, fit statistics; no OUT table);
//   BM_DescentInMemory the holdout's value vectors read into memory first, then only the descent
//                      and the leaf predictions of each (kel878, kel863).
//   BM_TableWalks/0, /1 a depth-10 tree (MAXDEPTH=10 LEAFSIZE=5) grown on train_200000 (bench/
//                      growtable_write, in VEK_BENCH_DIR), its 250,000 holdout rows valid_250000 in
//                      memory, each walked 20 times through the tree's plain table (as a forest's
//                      row walks its trees): /0 a row at a time (kel_flat_table_leaf), /1 a block
//                      of 256 rows side by side (kel_flat_table_block), /2 the same rows given by
//                      pointers (kel_flat_table_rows, whose walks take no vector lanes).  rows
//                      counts the walks.
// bench/score_compare.py times scikit-learn's predict_proba of a depth-6 tree on the same rows.
//
// Counters: score_s the timed part (thread_cpu_s its thread's processor time, of the walks); rows_per_s the holdout rows over it; pool_peak_mb largest
// procedure-pool size during it over the size before, in MB; peak_mb largest resident size.
//
// How to rerun (Release build; keep it out of ctest):
//   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build -j3 kelscore_bench
//   build/kel/score/kelscore_bench
// (the first run of kelgrow_bench writes the tables, about 400 MB)
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "bench/growtable.h"
#include "kel/data/keldrow.h"
#include "kel/grow/kelgrow_run.h"
#include "kel/score/kelflat.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelctxvb.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelinda.h"
#include "kel/vars/kelvbuf.h"
#include "kel/vars/kelvars.h"

namespace {

const char *const kOptions = "CRITERION=GINI MAXBRANCH=2 MAXDEPTH=6 NSURRS=0 LEAFSIZE=25";

std::string program() { return growtable::kel_step(bench_dir(), "grow validata=b.grow_valid", kOptions); }

struct Timed {
  double seconds = 0, rows = 0, pool_peak = 0, thread_cpu = 0;
  int rc = -1;
};

template <class Fn>
void run(benchmark::State &state, Fn fn, const std::string &p = program(), const char *needed = "grow_valid.csv",
         const char *label = kOptions) {
  if (!std::filesystem::exists(bench_dir() + "/" + needed)) {
    state.SkipWithError("no table: run kelgrow_bench (or growtable_write) first");
    return;
  }
  for (auto _ : state) {
    Timed t;
    GrowRun r = kel_grow_run(p, [&](KelContext *ctx) {
      if ((t.rc = kel746(ctx)) != 0) return;
      VekGetList *gl = nullptr;
      KelValueBuffer *vb = nullptr;
      if ((t.rc = kel894(ctx, 5, 0, ctx->validation_table, &gl, &vb)) != 0) return;
      vekhost::HostPool *hp = vekhost::proc_pool();
      t.rc = fn(ctx, gl, vb, t, hp);
      kel755(vb);
    });
    if (r.grown != 1 || t.rc != 0) {
      state.SkipWithError(("the scoring failed (" + std::to_string(t.rc) + ")").c_str());
      std::fputs(r.log.c_str(), stderr);
      return;
    }
    state.SetIterationTime(t.seconds);
    state.counters["score_s"] = t.seconds;
    if (t.thread_cpu > 0) state.counters["thread_cpu_s"] = t.thread_cpu;
    state.counters["rows"] = t.rows;
    state.counters["rows_per_s"] = t.rows / t.seconds;
    state.counters["pool_peak_mb"] = t.pool_peak;
    state.counters["peak_mb"] = max_resident_mb();
  }
  state.SetLabel(label);
}

// The holdout's value vectors, `width` values each, as the scoring pass makes them.
int holdout_rows(KelContext *ctx, VekGetList *gl, KelValueBuffer *vb, std::vector<double> *rows, size_t *width) {
  int32_t variables = 0;
  int rc = kel660(ctx->variable_set, 7, &variables);
  if (rc != 0) return rc;
  *width = static_cast<size_t>(variables) + 1;
  VekReadRequest req;
  if ((rc = kel_drow_point(&req, ctx->validation_table)) != 0) return rc;
  if ((rc = kel636(ctx, vb, 7, 0)) != 0) return rc;
  int more = 0;
  while ((more = kel_drow_next(&req)) == 0) {
    if ((rc = kel_drow_move(gl)) != 0) return rc;
    double *v = nullptr;
    rc = kel632(vb, ctx, 0, nullptr, &v);
    if (rc == 2) continue;
    if (rc != 0) return rc;
    rows->insert(rows->end(), v, v + *width);
  }
  return more < 0 ? more : 0;
}

void BM_ScoringPass(benchmark::State &state) {
  run(state, [](KelContext *ctx, VekGetList *gl, KelValueBuffer *vb, Timed &t, vekhost::HostPool *hp) {
    int rc = kel738(ctx);  // fit statistics, so that the pass runs without an OUT table
    if (rc != 0) return rc;
    const int64_t before = hp->stats.bytes;
    hp->stats.peak_bytes = before;
    const auto t0 = std::chrono::steady_clock::now();
    rc = kel861(ctx, ctx->validation_table, gl, nullptr, vb, 0, nullptr, 5, 0, 1, 1, 0, 0, 0);
    t.seconds = seconds_since(t0);
    t.pool_peak = static_cast<double>(hp->stats.peak_bytes - before) / (1 << 20);
    t.rows = static_cast<double>(ctx->validation_table->read_count);
    return rc;
  });
}
BENCHMARK(BM_ScoringPass)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

void BM_DescentInMemory(benchmark::State &state) {
  run(state, [](KelContext *ctx, VekGetList *gl, KelValueBuffer *vb, Timed &t, vekhost::HostPool *hp) {
    std::vector<double> rows;
    size_t width = 0;
    int rc = holdout_rows(ctx, gl, vb, &rows, &width);
    if (rc != 0) return rc;
    KelTrov *ov = nullptr;
    if ((rc = kel198(ctx->tree, &ov)) != 0) return rc;
    const int32_t cap = ov->leaf_count + 2;
    std::vector<int32_t> ids(static_cast<size_t>(cap));
    std::vector<double> w(static_cast<size_t>(cap));
    if ((rc = kel875(ctx, 0, nullptr, 5, 1, 1, 0, 0, 0, 1, 0, 0, 0)) != 0) return rc;
    const size_t n = rows.size() / width;
    const int64_t before = hp->stats.bytes;
    hp->stats.peak_bytes = before;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < n && rc == 0; ++i) {
      const double *v = rows.data() + i * width;
      int32_t reached = 0;
      rc = kel878(ctx, v, 0, nullptr, cap, ids.data(), w.data(), &reached);
      if (rc == 0 && reached > 0) rc = kel863(ctx, v, reached, ids.data(), w.data());
    }
    t.seconds = seconds_since(t0);
    t.pool_peak = static_cast<double>(hp->stats.peak_bytes - before) / (1 << 20);
    t.rows = static_cast<double>(n);
    return rc;
  });
}
BENCHMARK(BM_DescentInMemory)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

const char *const kDeepOptions = "CRITERION=GINI MAXBRANCH=2 MAXDEPTH=10 NSURRS=0 LEAFSIZE=5";

void BM_TableWalks(benchmark::State &state) {
  const bool blocks = state.range(0) != 0, pointers = state.range(0) == 2;
  run(
      state,
      [blocks, pointers](KelContext *ctx, VekGetList *gl, KelValueBuffer *vb, Timed &t, vekhost::HostPool *) {
        std::vector<double> rows;
        size_t width = 0;
        int rc = holdout_rows(ctx, gl, vb, &rows, &width);
        if (rc != 0) return rc;
        KelFlatSet *set = nullptr;
        if ((rc = kel_flat_open(ctx, &set)) != 0 || (rc = kel_flat_make_all(ctx, set)) != 0) return rc;
        if (set == nullptr) return -1;
        const int32_t n = static_cast<int32_t>(rows.size() / width), plant = ctx->tgen->current_plant;
        constexpr int32_t kBlock = 256;
        std::vector<int32_t> ids(static_cast<size_t>(n));  // a block's leaves
        int64_t sum = 0;
        timespec c0{}, c1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
        const auto t0 = std::chrono::steady_clock::now();
        // Each row walks the tree kWalks times, as a forest's row walks its trees.
        constexpr int kWalks = 20;
        if (pointers) {
          std::vector<double> values(kBlock);
          std::vector<const double *> obs(kBlock);
          double factor = 0;
          for (int32_t i = 0; i < n; i += kBlock) {
            const int32_t m = std::min(kBlock, n - i);
            for (int32_t j = 0; j < m; ++j) obs[static_cast<size_t>(j)] = rows.data() + static_cast<size_t>(i + j) * width;
            for (int k = 0; k < kWalks; ++k) {
              kel_flat_table_rows(set, plant, obs.data(), m, ids.data() + i, values.data(), &factor);
              for (int32_t j = i; j < i + m; ++j) sum += ids[static_cast<size_t>(j)];
            }
          }
        } else if (blocks) {
          for (int32_t i = 0; i < n; i += kBlock)
            for (int k = 0; k < kWalks; ++k) {
              kel_flat_table_block(set, plant, rows.data() + static_cast<size_t>(i) * width, static_cast<int32_t>(width),
                                   std::min(kBlock, n - i), ids.data() + i, 1);
              for (int32_t j = i; j < std::min(n, i + kBlock); ++j) sum += ids[static_cast<size_t>(j)];
            }
        } else {
          for (int32_t i = 0; i < n; ++i)
            for (int k = 0; k < kWalks; ++k) {
              double value = 0;
              sum += kel_flat_table_leaf(set, plant, rows.data() + static_cast<size_t>(i) * width, &value);
            }
        }
        t.seconds = seconds_since(t0);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
        t.thread_cpu = static_cast<double>(c1.tv_sec - c0.tv_sec) + 1e-9 * static_cast<double>(c1.tv_nsec - c0.tv_nsec);
        t.rows = static_cast<double>(kWalks) * n;
        benchmark::DoNotOptimize(sum);
        kel_flat_close(&set);
        return 0;
      },
      growtable::kel_step(bench_dir(), "train_200000 validata=b.valid_250000", kDeepOptions), "valid_250000.csv",
      kDeepOptions);
}
BENCHMARK(BM_TableWalks)->Arg(0)->Arg(1)->Arg(2)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char **argv) { return vek_bench_run(argc, argv); }
