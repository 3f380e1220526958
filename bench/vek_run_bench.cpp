// A whole growing run as a user makes it: the vek command on a program that grows a depth-6 Gini tree
// from a generated CSV table, timed per phase, with the peak resident memory of the process.
//
// The table (made once in VEK_BENCH_DIR, default /tmp/vek_bench; not in the repository):
//   run.csv   the first 700,000 of 1,000,000 generated rows (the rest are not written)
// of bench/growtable.h, the interval values written to 6 significant digits.  700,000 rows x 50
// inputs are 280 MB as doubles.
//
// The step: PROC KEL CRITERION=GINI MAXBRANCH=2 MAXDEPTH=6 NSURRS=0 LEAFSIZE=5 SPLITSIZE=10, every
// other option at its default (the split search of a node reads a sample of its rows); with
// --every-row also NODESAMPLE=700000, so that every node searches all its rows.
//
// Phases come from the host's timing marks (the environment variable VEK_PHASE_TIMES, see
// host/hs_data.h): reading the CSV, the first and second pass over the rows (the counting pass and
// the reading pass of the tree library's loader; the first counted from the end of the reading, the
// second from the end of the first, so that what runs between them counts too), growing (from the
// end of the second pass to the start of the release; it holds the run's results after the tree,
// which take little beside it), the release of the table, and the whole process by the
// benchmark's own clock, with its CPU seconds (user and system, all threads); the line "cpu" under
// each run gives the processor seconds of each phase (all threads) from the same marks.  Peak memory is the
// process's largest resident size (wait4's ru_maxrss), in MB of 10^6 bytes.
//
// How to rerun (Release build):
//   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build -j3 vek vek_run_bench
//   uptime; build/host/vek_run_bench --runs 3
//   uptime; build/host/vek_run_bench --runs 3 --every-row
// Options: --vek PATH (default: vek beside this program), --runs N (best of N, default 3),
// --every-row.  The first run writes the table (about 380 MB).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/growtable.h"

namespace {

constexpr int64_t kRows = 1000000;
constexpr int64_t kTrainRows = 700000;

std::string bench_dir() {
  const char *d = std::getenv("VEK_BENCH_DIR");
  return d && *d ? d : "/tmp/vek_bench";
}

std::string make_table() {
  const std::string dir = bench_dir();
  const std::string path = dir + "/run.csv";
  if (std::filesystem::exists(path)) return path;
  std::filesystem::create_directories(dir);
  growtable::Generator g("%.6g");
  growtable::write_rows(g, path, kTrainRows, kRows - kTrainRows);  // the rest of the million is not written
  return path;
}

struct Run {
  double total = 0, cpu = 0, csv = 0, pass1 = 0, pass2 = 0, grow = 0, release = 0, peak_mb = 0;
  double csv_cpu = 0, pass1_cpu = 0, pass2_cpu = 0, grow_cpu = 0, release_cpu = 0;  // processor seconds
  std::string summary;  // the step's end note
  bool ok = false;
};

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Run run_once(const std::string &vek, const std::string &prog_path) {
  Run r;
  const std::string dir = bench_dir();
  const std::string marks = dir + "/run.marks", log = dir + "/run.log";
  std::filesystem::remove(marks);
  const auto t0 = std::chrono::steady_clock::now();
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("VEK_PHASE_TIMES", marks.c_str(), 1);
    std::FILE *l = std::freopen(log.c_str(), "w", stderr);
    std::FILE *o = std::freopen("/dev/null", "w", stdout);
    if (l == nullptr || o == nullptr) _exit(127);
    execl(vek.c_str(), vek.c_str(), prog_path.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage u{};
  if (pid < 0 || wait4(pid, &status, 0, &u) != pid) return r;
  r.total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peak_mb = static_cast<double>(u.ru_maxrss) * 1024.0 / 1e6;  // MB of 10^6 bytes
  r.cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  // Each mark: what, detail, seconds since the first mark, processor seconds of the process so far.
  struct Mark {
    std::string what;
    double s = 0, cpu = 0;
  };
  std::vector<Mark> marks_read;
  {
    std::istringstream in(slurp(marks));
    for (std::string line; std::getline(in, line);) {
      std::istringstream f(line);
      Mark m;
      std::string detail;
      if (f >> m.what >> detail >> m.s >> m.cpu) marks_read.push_back(m);
    }
  }
  const Mark *read_start = nullptr, *read_end = nullptr, *release_start = nullptr, *release_end = nullptr,
             *step_end = nullptr;
  std::vector<const Mark *> pass_ends;
  int pass_starts = 0;
  for (const Mark &m : marks_read) {
    if (m.what == "read-start" && read_start == nullptr) read_start = &m;
    else if (m.what == "read-end" && read_end == nullptr) read_end = &m;
    else if (m.what == "pass-start") ++pass_starts;
    else if (m.what == "pass-end") pass_ends.push_back(&m);
    else if (m.what == "release-start") release_start = &m;
    else if (m.what == "release-end") release_end = &m;
    else if (m.what == "step-end") step_end = &m;
  }
  auto span = [](const Mark *a, const Mark *b, double *wall, double *cpu) {
    if (a == nullptr || b == nullptr) return;
    *wall = b->s - a->s;
    *cpu = b->cpu - a->cpu;
  };
  span(read_start, read_end, &r.csv, &r.csv_cpu);
  span(release_start, release_end, &r.release, &r.release_cpu);
  // The passes run on: the first from the end of the reading of the CSV, the second from the end
  // of the first (the allocations between the two count with the second).
  if (pass_ends.size() >= 1) span(read_end, pass_ends[0], &r.pass1, &r.pass1_cpu);
  if (pass_ends.size() >= 2) span(pass_ends[0], pass_ends[1], &r.pass2, &r.pass2_cpu);
  if (!pass_ends.empty()) span(pass_ends.back(), release_start != nullptr ? release_start : step_end, &r.grow, &r.grow_cpu);
  std::istringstream lg(slurp(log));
  for (std::string line; std::getline(lg, line);)
    if (line.find("step ended with status") != std::string::npos) r.summary = line;
  // The run grows its tree and either ends (status 0) or stops where assessment is not built
  // (status 1012).
  r.ok = pass_starts == 2 && pass_ends.size() == 2 && (r.summary.find("status 0 ") != std::string::npos ||
                                r.summary.find("status 1012") != std::string::npos);
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  std::string vek = (std::filesystem::path(argv[0]).parent_path() / "vek").string();
  int runs = 3;
  bool every_row = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--vek" && i + 1 < argc) vek = argv[++i];
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--every-row") every_row = true;
    else {
      std::fprintf(stderr, "usage: %s [--vek PATH] [--runs N] [--every-row]\n", argv[0]);
      return 2;
    }
  }
  make_table();
  const std::string prog_path = bench_dir() + (every_row ? "/run_every_row.vek" : "/run.vek");
  {
    std::ofstream p(prog_path);
    p << growtable::program(bench_dir(), "run", every_row ? kTrainRows : 0);
  }
  std::printf("%-5s %8s %8s %8s %8s %8s %8s %9s %9s %10s\n", "run", "total_s", "csv_s", "pass1_s", "pass2_s", "grow_s",
              "release_s", "cpu_s", "peak_MB", "rows/s");
  Run best;
  best.total = std::numeric_limits<double>::infinity();
  for (int i = 1; i <= runs; ++i) {
    Run r = run_once(vek, prog_path);
    if (!r.ok) {
      std::fprintf(stderr, "run %d failed; see %s/run.log\n", i, bench_dir().c_str());
      return 1;
    }
    std::printf("%-5d %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %9.2f %9.0f %10.0f\n", i, r.total, r.csv, r.pass1, r.pass2,
                r.grow, r.release, r.cpu, r.peak_mb, static_cast<double>(kTrainRows) / r.total);
    std::printf("  cpu %8s %8.2f %8.2f %8.2f %8.2f %8.2f\n", "", r.csv_cpu, r.pass1_cpu, r.pass2_cpu, r.grow_cpu,
                r.release_cpu);
    std::fflush(stdout);
    if (r.total < best.total) best = r;
  }
  std::printf("best  %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %9.2f %9.0f %10.0f\n", best.total, best.csv, best.pass1,
              best.pass2, best.grow, best.release, best.cpu, best.peak_mb, static_cast<double>(kTrainRows) / best.total);
  std::printf("  cpu %8s %8.2f %8.2f %8.2f %8.2f %8.2f\n", "", best.csv_cpu, best.pass1_cpu, best.pass2_cpu,
              best.grow_cpu, best.release_cpu);
  std::printf("table in doubles %.0f MB; peak / table %.2f\n%s\n", kTrainRows * 50 * 8 / 1e6,
              best.peak_mb / (kTrainRows * 50 * 8 / 1e6), best.summary.c_str());
  return 0;
}
