// Test support: reads the committed reference tables of subs/testdata and tracks the worst error.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zref {

struct Table {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
  int col(const std::string &n) const {
    for (size_t i = 0; i < names.size(); i++)
      if (names[i] == n) return static_cast<int>(i);
    return -1;
  }
};

inline std::string dataDir() {
  const char *s = std::getenv("VEK_SOURCE_DIR");
  if (s && *s) return std::string(s) + "/subs/testdata";
#ifdef SUBS_TESTDATA
  return SUBS_TESTDATA;
#else
  return "subs/testdata";
#endif
}

// A table of a folder of its own (another library's testdata).
inline Table loadFrom(const std::string &dir, const std::string &name) {
  Table t;
  std::ifstream in(dir + "/" + name + ".csv");
  std::string line;
  if (!std::getline(in, line)) return t;
  std::stringstream hs(line);
  std::string cell;
  while (std::getline(hs, cell, ',')) t.names.push_back(cell);
  while (std::getline(in, line)) {
    std::stringstream ls(line);
    std::vector<double> r;
    while (std::getline(ls, cell, ',')) r.push_back(std::strtod(cell.c_str(), nullptr));
    if (r.size() == t.names.size()) t.rows.push_back(r);
  }
  return t;
}

inline Table load(const std::string &name) { return loadFrom(dataDir(), name); }

// Worst error of one routine over a table.
struct Worst {
  std::string routine;
  double err = 0;
  std::string where;
  int count = 0;
  explicit Worst(std::string r) : routine(std::move(r)) {}
  // Relative error, measured against max(|expected|, floor).
  void rel(double got, double exp, double floor, const std::string &at) {
    double e = std::fabs(got - exp) / std::fmax(std::fabs(exp), floor);
    if (!(got == got)) e = INFINITY;
    note(e, at);
  }
  // Log-scale values: the absolute difference (the relative error of the probability), or the
  // relative error of the log where it exceeds 1 in magnitude (double cannot do better there).
  void logp(double got, double exp, const std::string &at) {
    double e = std::fabs(got - exp) / std::fmax(1.0, std::fabs(exp));
    if (!(got == got)) e = INFINITY;
    note(e, at);
  }
  void note(double e, const std::string &at) {
    count++;
    if (e > err || !(e == e)) {
      err = e;
      where = at;
    }
  }
  ~Worst() {
    std::printf("[worst] %-10s %-28s %.3g over %d at %s\n", routine.c_str(), "", err, count,
                where.c_str());
  }
};

inline std::string at(std::initializer_list<double> v) {
  std::string s;
  char buf[40];
  for (double d : v) {
    std::snprintf(buf, sizeof buf, "%s%.17g", s.empty() ? "" : " ", d);
    s += buf;
  }
  return s;
}

}  // namespace zref
