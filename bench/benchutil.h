// What the benchmarks share: the process's memory figures, a stopwatch, the folder of the generated
// tables, and a main that sets up the host around the benchmark run.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host.h"

// Resident size now, in MB.
inline double resident_mb() {
  long pages = 0, resident = 0;
  std::FILE *f = std::fopen("/proc/self/statm", "r");
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * 4096.0 / (1 << 20);
}

// Largest resident size so far, in MB.
inline double max_resident_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Folder of the generated benchmark tables: VEK_BENCH_DIR, default /tmp/vek_bench.
inline std::string bench_dir() {
  const char *d = std::getenv("VEK_BENCH_DIR");
  return d && *d ? d : "/tmp/vek_bench";
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Starts the host, runs the benchmarks the command line selects, shuts the host down.
inline int vek_bench_run(int argc, char **argv) {
  vekhost::set_capture(true);
  vekhost::init();
  v_global_gcb_anchor = vekhost::gcb();
  v_global_pidb_anchor = vekhost::pidb();
  Exported_RZHandle = vekhost::gcb()->rz_handle;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vekhost::shutdown();
  return 0;
}
