// Gradient boosting on the growing benchmark's table: 100 iterations of depth-6 trees (shrinkage
// 0.1, at least 5 rows a leaf and 10 a split node) trained by the test trainer
// (kel/boost/kelgbm_drive_testutil.h) on the 1,000,000 training rows of bench/kelgrow_bench.cpp,
// with the 250,000 holdout rows as validation data; the holdout posteriors of the event level are
// written beside the tables (gbm_valid_p1.csv) for bench/kelgbm_compare.py, which computes their
// AUC and trains scikit-learn's HistGradientBoostingClassifier with the same settings.  The
// nominal inputs c1..c10 enter both as their level's place (A = 0 ... H = 7), missing values as
// missing.
//
// Counters:
//   load_s      reading the two CSV tables
//   grow_s      the iterations: working targets, node values and the split search of every level
//   train_s     the training pass of the iteration sequence
//   valid_s     the validation pass (and the choice of the best iteration)
//   boost_s     grow_s + train_s + valid_s
//   auc         holdout AUC of the exported posteriors (all 100 iterations)
//   best        the best iteration (1-based) on the validation misclassification rate
//   pool_peak_mb, peak_mb   procedure-pool peak and largest resident size
//
// How to rerun (Release build; keep it out of ctest; the tables come from kelgrow_bench):
//   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build -j2 kelgbm_bench
//   build/kel/boost/kelgbm_bench && OMP_NUM_THREADS=2 /usr/bin/python3 bench/kelgbm_compare.py
// (VEK_GBM_ROWS=n trains on the first n rows only.)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "kel/boost/kelgbm_drive_testutil.h"

namespace {

constexpr int32_t kInputs = 50;

// y, x1..x40, c1..c10 per line; an empty field is missing, a letter its place from A.  At most
// `limit` rows (all when 0).
bool load(const std::string &path, gbmdrive::Table *t, int64_t limit = 0) {
  std::FILE *f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  std::vector<char> line(1 << 16);
  if (std::fgets(line.data(), static_cast<int>(line.size()), f) == nullptr) return false;
  t->inputs = kInputs;
  const double missing = dsup_missing();
  while ((limit <= 0 || t->rows < limit) && std::fgets(line.data(), static_cast<int>(line.size()), f) != nullptr) {
    char *p = line.data();
    for (int32_t c = 0; c <= kInputs; ++c) {
      double v = missing;
      if (*p >= 'A' && *p <= 'Z') {
        v = *p - 'A';
        ++p;
      } else if (*p != ',' && *p != '\n' && *p != '\0') {
        v = std::strtod(p, &p);
      }
      if (c == 0) t->y.push_back(v);
      else t->x.push_back(v);
      if (*p == ',') ++p;
    }
    ++t->rows;
  }
  std::fclose(f);
  return true;
}

// The area under the ROC curve of the scores for the events (ties count half).
double auc(const std::vector<double> &score, const std::vector<double> &y) {
  std::vector<size_t> idx(score.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return score[a] < score[b]; });
  double rank_sum = 0, events = 0;
  for (size_t i = 0; i < idx.size();) {
    size_t j = i;
    while (j < idx.size() && score[idx[j]] == score[idx[i]]) ++j;
    const double rank = (static_cast<double>(i) + 1 + static_cast<double>(j)) / 2;
    for (size_t k = i; k < j; ++k)
      if (y[idx[k]] == 1) rank_sum += rank, events += 1;
    i = j;
  }
  const double others = static_cast<double>(y.size()) - events;
  return (rank_sum - events * (events + 1) / 2) / (events * others);
}

void BM_Boosting(benchmark::State &state) {
  const std::string dir = bench_dir();
  if (!std::filesystem::exists(dir + "/grow_valid.csv")) {
    state.SkipWithError("no table: run kelgrow_bench first");
    return;
  }
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    gbmdrive::Table train, valid;
    const char *rows = std::getenv("VEK_GBM_ROWS");  // fewer training rows, for a quick look
    if (!load(dir + "/grow.csv", &train, rows != nullptr ? std::atoll(rows) : 0) ||
        !load(dir + "/grow_valid.csv", &valid)) {
      state.SkipWithError("cannot read the tables");
      return;
    }
    const double load_s = seconds_since(t0);
    gbmdrive::Options o{.classes = 2, .iterations = 100, .shrinkage = 0.1, .depth = 6, .leaf = 5, .split = 10};
    vekhost::HostPool *hp = vekhost::proc_pool();
    const int64_t before = hp->stats.bytes;
    hp->stats.peak_bytes = before;
    gbmdrive::Driver d(train, o);
    std::vector<double>().swap(train.x);  // the trainer holds its own rows
    t0 = std::chrono::steady_clock::now();
    int rc = d.grow_all();
    const double grow_s = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    if (rc == 0) rc = d.train_pass();
    const double train_s = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    if (rc == 0) rc = d.validate(valid);
    const double valid_s = seconds_since(t0);
    if (rc != 0) {
      state.SkipWithError(("boosting failed (" + std::to_string(rc) + ")").c_str());
      return;
    }
    const int32_t best = d.run.g->selected_iteration;
    d.run.g->selected_iteration = static_cast<int16_t>(d.iterations_run - 1);
    const std::vector<double> p = d.predict(valid, 2);
    std::vector<double> p1(static_cast<size_t>(valid.rows));
    std::ofstream out(dir + "/gbm_valid_p1.csv");
    out << "p1\n";
    out.precision(17);
    for (int64_t i = 0; i < valid.rows; ++i) {
      p1[static_cast<size_t>(i)] = p[static_cast<size_t>(2 * i + 1)];
      out << p1[static_cast<size_t>(i)] << '\n';
    }
    state.SetIterationTime(grow_s + train_s + valid_s);
    state.counters["load_s"] = load_s;
    state.counters["grow_s"] = grow_s;
    state.counters["train_s"] = train_s;
    state.counters["valid_s"] = valid_s;
    state.counters["boost_s"] = grow_s + train_s + valid_s;
    state.counters["iterations"] = d.iterations_run;
    state.counters["best"] = best + 1;
    state.counters["auc"] = auc(p1, valid.y);
    state.counters["pool_peak_mb"] = static_cast<double>(hp->stats.peak_bytes - before) / (1 << 20);
    state.counters["peak_mb"] = max_resident_mb();
  }
  state.SetLabel("100 iterations, MAXDEPTH=6, shrinkage 0.1, leaf 5, split 10");
}
BENCHMARK(BM_Boosting)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char **argv) { return vek_bench_run(argc, argv); }
