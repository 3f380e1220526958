// Logistic regression by maximum likelihood on the growing benchmark's table of 1,000,000 rows
// (bench/kelgrow_bench.cpp makes it in VEK_BENCH_DIR, default /tmp/vek_bench): all 50 inputs as
// main effects (111 parameters), no selection, one thread, event = the first level of y (0).
// The complete rows' design rows are cached once, then the optimisation bridge runs its default
// technique for 111 parameters (QUANEW, started from the exact Hessian) on the likelihood
// accumulation, and the covariance comes from the Hessian at the optimum.
//
// Counters:
//   rows_s     reading the table's complete rows into the row cache (zlevrgd, zlevrgx)
//   fit_s      the optimisation (objective, gradient, Hessian passes over the cache)
//   cov_s      the Hessian at the optimum and its inverse
//   total_s    the three together; evaluations, iterations, rows
// The comparison on the same complete rows is R's glm (Debian r-base-core):
//   Rscript bench/qjrlik_compare.R
// How to rerun (Release build; keep it out of ctest):
//   ninja -C build -j2 qjrlik_bench && /usr/bin/time -v build/qjr/estimate/qjrlik_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "bench/qjrgrow.h"
#include "qjr/estimate/qjrlik.h"

namespace {
struct Cache {
  QjrLikModel model{};
  QjrLikRows rows{};
  int64_t parms = 0;
};

int evalCache(void *user, const double *x, double *f, double *g, double *H) {
  auto *c = static_cast<Cache *>(user);
  const int64_t N = c->parms;
  if (g != nullptr) std::fill(g, g + N, 0.0);
  if (H != nullptr) std::fill(H, H + N * (N + 1) / 2, 0.0);
  QjrLikSums s{0, 0};
  qjrlikacc(&c->model, &c->rows, x, H, g, 1, &s, nullptr);
  *f = s.objective;
  return 0;
}

void BM_LogisticFit(benchmark::State &state) {
  const std::string path = bench_dir() + "/grow.csv";
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("grow.csv is missing: run kelgrow_bench first");
    return;
  }
  for (auto _ : state) {
    VekDataSet *ds = open_grow_table(state);
    if (ds == nullptr) return;
    auto t0 = std::chrono::steady_clock::now();
    GrowDesign gd;
    if (grow_design_open(&gd, ds) != 0) {
      state.SkipWithError("the design could not be set up");
      return;
    }
    const int K = gd.m.total_columns;
    std::vector<double> v, w;
    std::vector<int32_t> y;
    std::vector<double> row(static_cast<size_t>(K));
    gd.d.rewind(&gd.d);
    while (gd.d.next(&gd.d) != 0) {
      double yv = 0;
      if (zlevrgd(&gd.d, &yv, nullptr, nullptr) != 0) continue;
      zlevrgx(&gd.d, nullptr, nullptr, row.data());
      v.insert(v.end(), row.begin(), row.end());
      y.push_back(yv == 0.0 ? 0 : 1);
      w.push_back(1.0);
    }
    const double rowsTime = seconds_since(t0);

    auto t1 = std::chrono::steady_clock::now();
    Cache c;
    c.model.kind = QJR_KIND_BINARY_LOGIT;
    c.model.k = 1;
    c.rows = {static_cast<int64_t>(y.size()), K, v.data(), y.data(), w.data()};
    c.parms = K;
    std::vector<double> x(static_cast<size_t>(K), 0.0);
    std::vector<double> work(static_cast<size_t>(qjrnlowork(K)));
    QjrNloOptions opt{0, 0, 0, NAN, NAN, NAN};
    QjrNloResult res{};
    const int rc = qjrnlorun(&opt, K, x.data(), evalCache, nullptr, &c, work.data(), &res);
    const double fitTime = seconds_since(t1);

    auto t2 = std::chrono::steady_clock::now();
    std::vector<double> g(static_cast<size_t>(K)), H(static_cast<size_t>(K) * (K + 1) / 2);
    double f = 0;
    evalCache(&c, x.data(), &f, g.data(), H.data());
    std::vector<char> flags(static_cast<size_t>(K));
    std::vector<double> w2(static_cast<size_t>(2 * K));
    const int rank = qjrnloinv(H.data(), K, 1e-12, flags.data(), w2.data());
    const double covTime = seconds_since(t2);

    state.SetIterationTime(rowsTime + fitTime + covTime);
    state.counters["rows_s"] = rowsTime;
    state.counters["fit_s"] = fitTime;
    state.counters["cov_s"] = covTime;
    state.counters["total_s"] = rowsTime + fitTime + covTime;
    state.counters["rows"] = static_cast<double>(y.size());
    state.counters["evaluations"] = res.evaluations;
    state.counters["iterations"] = res.iterations;
    std::fprintf(stderr, "rc %d technique %d rank %d -2logL %.10f intercept %.10g se %.10g\n", rc, res.technique,
                 rank, 2 * f, x[0], std::sqrt(H[0]));
    vekhost::close_data_set(ds);
    vekhost::step_end();
  }
}
BENCHMARK(BM_LogisticFit)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
}  // namespace

int main(int argc, char **argv) { return vek_bench_run(argc, argv); }
