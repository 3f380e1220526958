// Reading a large numeric CSV table through a get list, the way the modules read a training table:
// open (the table is read and checked whole), position, then the engine read and the get list's
// direct routine for every row.  The table (1,000,000 rows, 20 numeric columns) is made once in
// the folder given by VEK_BENCH_DIR (default /tmp/vek_bench); bench/pandas_read.py times pandas
// on the same file.  BM_WriteNumbers times the writer's text of a number (append_number) on the
// numbers a scored table holds, beside std::to_chars on the same numbers.  BM_ReadEnsembleTable
// times opening (reading whole) the ensembles' generated tables (bench/growtable.h: 200,000
// training and 250,000 scoring rows of 40 interval and 10 nominal inputs), in bytes of text a
// second; bound to one processor (taskset -c N) the table is read on one thread.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/growtable.h"
#include "dsup/vekds.h"
#include "host/hs_data.h"
#include "host/host.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kCols = 20;

std::string bench_dir() {
  const char *d = std::getenv("VEK_BENCH_DIR");
  return d && *d ? d : "/tmp/vek_bench";
}

void make_table(const std::string &path) {
  if (std::filesystem::exists(path)) return;
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  for (int j = 0; j < kCols; ++j) std::fprintf(f, "%sx%d", j ? "," : "", j + 1);
  std::fputc('\n', f);
  std::mt19937_64 rng(12345);
  std::normal_distribution<double> nd(0.0, 100.0);
  for (int i = 0; i < kRows; ++i) {
    for (int j = 0; j < kCols; ++j) std::fprintf(f, "%s%.6f", j ? "," : "", nd(rng));
    std::fputc('\n', f);
  }
  std::fclose(f);
}

void BM_ReadCsvThroughGetList(benchmark::State &state) {
  std::string err;
  double sum = 0;
  for (auto _ : state) {
    VekOpenRequest req;
    std::memset(&req, 0, sizeof req);
    std::memcpy(req.libref, "BENCH   ", 8);
    std::memset(req.member, ' ', 32);
    std::memcpy(req.member, "WIDE", 4);
    req.member_length = 4;
    req.mode = VEK_OPEN_INPUT;
    VekDataSet *ds = nullptr;
    if (xoopen(&ds, &req) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    double row[kCols];
    VekGetList *gl = nullptr;
    xvgeti(ds, kCols, &gl);
    for (int j = 0; j < kCols; ++j) xvgetd(gl, j + 1, 0, &row[j], 8, VEK_GET_NUMERIC);
    xvgete(gl);
    VekReadRequest rr;
    std::memset(&rr, 0, sizeof rr);
    rr.data_set = ds;
    rr.code = VEK_REQ_POINT;
    xopnt(&rr);
    int64_t n = 0;
    for (;;) {
      rr.code = VEK_REQ_NEXT;
      rr.flags |= VEK_REQ_COUNT;
      int r = ds->engine[VEK_ENGINE_READ](&rr);
      if (r != 0 || (ds->flags & VEK_DS_NO_ROW)) break;
      ds->current_row = rr.row;
      gl->status = 0;
      gl->routine_copy = gl->engine->direct;
      gl->routine->routine(gl->routine);
      sum += row[0] + row[kCols - 1];
      ++n;
    }
    xoclose(ds, 0);
    if (n != kRows) state.SkipWithError("short read");
  }
  benchmark::DoNotOptimize(sum);
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_ReadCsvThroughGetList)->Unit(benchmark::kMillisecond)->Iterations(3);

// The ensembles' tables: train_200000.csv and valid_250000.csv as growtable_write makes them.
void make_ensemble_tables() {
  const std::string train = bench_dir() + "/train_200000.csv", valid = bench_dir() + "/valid_250000.csv";
  if (std::filesystem::exists(train) && std::filesystem::exists(valid)) return;
  growtable::Generator g("%.6g");
  growtable::write_rows(g, train, 200000, 1000000 - 200000);
  growtable::write_rows(g, valid, 250000);
}

void BM_ReadEnsembleTable(benchmark::State &state) {
  const char *member = state.range(0) == 0 ? "TRAIN_200000" : "VALID_250000";
  const std::string path = bench_dir() + (state.range(0) == 0 ? "/train_200000.csv" : "/valid_250000.csv");
  const int64_t bytes = static_cast<int64_t>(std::filesystem::file_size(path));
  for (auto _ : state) {
    VekOpenRequest req;
    std::memset(&req, 0, sizeof req);
    std::memcpy(req.libref, "BENCH   ", 8);
    std::memset(req.member, ' ', 32);
    std::memcpy(req.member, member, std::strlen(member));
    req.member_length = static_cast<uint16_t>(std::strlen(member));
    req.mode = VEK_OPEN_INPUT;
    VekDataSet *ds = nullptr;
    if (xoopen(&ds, &req) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    if (ds->rows != (state.range(0) == 0 ? 200000 : 250000)) state.SkipWithError("wrong row count");
    xoclose(ds, 0);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_ReadEnsembleTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Numbers as a scored table holds them: inputs of six significant digits (as the generated tables
// write them), posteriors and residuals of 16 or 17; state.range(0) is the share in % of the short ones.
std::vector<double> table_numbers(int short_share) {
  std::mt19937_64 rng(777);
  std::normal_distribution<double> nd(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> v(1 << 16);
  for (double &x : v) {
    if (static_cast<int>(rng() % 100) < short_share) {
      char text[32];
      std::snprintf(text, sizeof text, "%g", nd(rng));
      x = std::strtod(text, nullptr);
    } else {
      x = u(rng);
    }
  }
  return v;
}

// Writes the numbers, each followed by a comma, as many times as the benchmark asks.
template <typename Write>
void write_numbers(benchmark::State &state, Write write) {
  const std::vector<double> v = table_numbers(static_cast<int>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (double x : v) {
      write(&out, x);
      out += ',';
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(v.size()));
}

void BM_WriteNumbers(benchmark::State &state) { write_numbers(state, vekhost::append_number); }
BENCHMARK(BM_WriteNumbers)->Arg(90)->Arg(0);

void BM_ToCharsNumbers(benchmark::State &state) {
  write_numbers(state, [](std::string *out, double x) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    out->append(buf, r.ptr);
  });
}
BENCHMARK(BM_ToCharsNumbers)->Arg(90)->Arg(0);

}  // namespace

int main(int argc, char **argv) {
  vekhost::set_capture(true);
  vekhost::init();
  v_global_gcb_anchor = vekhost::gcb();
  v_global_pidb_anchor = vekhost::pidb();
  std::filesystem::create_directories(bench_dir());
  make_table(bench_dir() + "/wide.csv");
  make_ensemble_tables();
  std::string err;
  if (!vekhost::assign_library("BENCH", bench_dir(), &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vekhost::shutdown();
  return 0;
}
