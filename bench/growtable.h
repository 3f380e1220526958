// The generated table of the growing benchmarks: a binary target y, 40 interval inputs x1..x40
// (standard normal) and 10 nominal inputs c1..c10 of 8 levels A..H; every input cell is missing (an
// empty field) with probability 0.02.  The target has real signal: y ~ Bernoulli(logistic(f)), where
// f uses thresholds on x1 and x2, an interaction of x3 and x4, a sine of x5, a linear x6 and
// per-level effects of c1 and c2; the other inputs are noise.  The target is drawn from the complete
// values, then the cells are blanked.  Plain C++ only: the benchmarks that run vek as a command
// include it as well as those built on Google Benchmark.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace growtable {

constexpr int kIntervals = 40;
constexpr int kNominals = 10;
constexpr int kLevels = 8;
constexpr double kMissing = 0.02;

struct Generator {
  const char *number_format;  // printf form of an interval value, "%.4f" or "%.6g"
  std::mt19937_64 rng{20261217};
  std::normal_distribution<double> normal{0.0, 1.0};
  std::uniform_real_distribution<double> unit{0.0, 1.0};
  double effect1[kLevels] = {0.9, -0.7, 0.1, 0.6, -1.0, 0.3, -0.2, 0.8};
  double effect2[kLevels] = {-0.5, 0.4, 0.7, -0.8, 0.2, -0.1, 0.6, -0.4};

  explicit Generator(const char *format) : number_format(format) {}

  // One row as CSV text (no newline).
  void row(std::string &out) {
    double x[kIntervals];
    int c[kNominals];
    for (double &v : x) v = normal(rng);
    for (int &v : c) v = static_cast<int>(rng() % kLevels);
    const double f = 1.2 * (x[0] > 0.5) - 1.0 * (x[1] < -0.3) + 0.8 * x[2] * (x[3] > 0) + 0.6 * std::sin(2 * x[4]) +
                     0.5 * x[5] + effect1[c[0]] + effect2[c[1]] - 0.2;
    const int y = unit(rng) < 1.0 / (1.0 + std::exp(-f)) ? 1 : 0;
    char buf[32];
    out.clear();
    out += y ? '1' : '0';
    for (double v : x) {
      out += ',';
      if (unit(rng) < kMissing) continue;
      std::snprintf(buf, sizeof buf, number_format, v);
      out += buf;
    }
    for (int v : c) {
      out += ',';
      if (unit(rng) < kMissing) continue;
      out += static_cast<char>('A' + v);
    }
  }
};

// The header row (with its newline).
inline std::string header() {
  std::string h = "y";
  for (int j = 1; j <= kIntervals; ++j) h += ",x" + std::to_string(j);
  for (int j = 1; j <= kNominals; ++j) h += ",c" + std::to_string(j);
  return h + "\n";
}

// Writes the header and `rows` rows of the generator to path (through a temporary file renamed at
// the end); the generator then draws `skipped` more rows that are not written, so that a file of
// the first rows of a longer stream leaves the generator where the whole stream would.
inline void write_rows(Generator &g, const std::string &path, long long rows, long long skipped = 0) {
  const std::string tmp = path + ".part";
  std::FILE *f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
    std::exit(1);
  }
  std::fputs(header().c_str(), f);
  std::string line;
  for (long long i = 0; i < rows; ++i) {
    g.row(line);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), f);
  }
  for (long long i = 0; i < skipped; ++i) g.row(line);
  std::fclose(f);
  std::filesystem::rename(tmp, path);
}

// A PROC KEL step on the benchmark's tables in folder: `data` follows "data=b." (the member and
// any more data options, such as VALIDATA=), then the procedure's options; the target and every
// input with its level.
inline std::string kel_step(const std::string &folder, const std::string &data, const std::string &options) {
  std::string p = "libname b '" + folder + "';\n";
  p += "proc kel data=b." + data + " " + options;
  p += ";\n  target y / level=binary;\n  input";
  for (int j = 1; j <= kIntervals; ++j) p += " x" + std::to_string(j);
  p += " / level=interval;\n  input";
  for (int j = 1; j <= kNominals; ++j) p += " c" + std::to_string(j);
  p += " / level=nominal;\nrun;\n";
  return p;
}

// The step that grows the benchmark tree from the table `member` of the folder: PROC KEL with
// CRITERION=GINI MAXBRANCH=2 MAXDEPTH=6 NSURRS=0 LEAFSIZE=5 SPLITSIZE=10, every other option at its
// default; a node sample above 0 is given as NODESAMPLE (at the table's size every node searches all
// its rows).
inline std::string program(const std::string &folder, const std::string &member, long long node_sample) {
  std::string options = "CRITERION=GINI MAXBRANCH=2 MAXDEPTH=6 NSURRS=0 LEAFSIZE=5 SPLITSIZE=10";
  if (node_sample > 0) options += " NODESAMPLE=" + std::to_string(node_sample);
  return kel_step(folder, member, options);
}

}  // namespace growtable
