// Whole regression steps run in the test host and their tables read back from the listing
// ("#qjr" lines of the debug switch qjrtables).
#pragma once
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/program.h"
#include "host/qjdb.h"
#include "qjr/control/qjrctx.h"

namespace qjrtest {

struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  int column(const std::string &name) const {
    for (size_t j = 0; j < columns.size(); ++j)
      if (columns[j] == name) return static_cast<int>(j);
    return -1;
  }
};
// The tables of one run, in the order printed; a table printed again (a BY group) is a new entry.
using Tables = std::vector<std::pair<std::string, Table>>;

inline std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// A CSV file as rows of texts (the header first), and the position of a header's column (-1: none).
using Csv = std::vector<std::vector<std::string>>;
inline Csv csvRows(const std::string &path) {
  std::ifstream in(path);
  Csv out;
  for (std::string l; std::getline(in, l);) out.push_back(split(l, ','));
  return out;
}
inline int columnOf(const Csv &c, const std::string &name) {
  for (size_t j = 0; j < c.at(0).size(); ++j)
    if (c[0][j] == name) return static_cast<int>(j);
  return -1;
}

inline Tables tablesOf(const std::string &listing) {
  Tables out;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#qjr table ", 0) == 0) {
      std::string rest = line.substr(11);
      const size_t sp = rest.find(' ');
      Table t;
      t.columns = split(rest.substr(sp + 1), ',');
      out.emplace_back(rest.substr(0, sp), t);
    } else if (line.rfind("#qjr row ", 0) == 0 && !out.empty()) {
      out.back().second.rows.push_back(split(line.substr(9), ','));
    }
  }
  return out;
}

struct Installed {
  Installed() {
    vekhost::register_procedure("vekqjreg", &vekqjreg);
    install_qjdb();
  }
  ~Installed() {
    vekhost::register_procedure("vekqjreg", nullptr);
    vekhost::register_procedure("vekqjdb", nullptr);
  }
};

struct StepRun {
  vekhost::ProgramResult result;
  Tables tables;
  std::string log, listing;
};

inline StepRun run(const std::string &body) {
  vekhost::clear_captured();
  std::string program = "libname ex '" + std::string(VEK_SOURCE_DIR) + "/examples/data';\nlibname td '" +
                        std::string(VEK_SOURCE_DIR) + "/tests/data';\noptions debugswitches='qjrtables';\n" + body;
  StepRun r;
  r.result = vekhost::run_program(program, "qjreg_test.vek");
  r.listing = vekhost::captured_listing();
  r.tables = tablesOf(r.listing);
  r.log = vekhost::captured_log();
  return r;
}

// A reference file of cases: "case NAME", then one line per step, its first word skipped and the
// rest read by `read` (istream&) -> Row.
template <class Row, class Read>
std::map<std::string, std::vector<Row>> referenceCases(const std::string &path, Read read) {
  std::ifstream in(path);
  std::map<std::string, std::vector<Row>> out;
  std::string word, name;
  while (in >> word) {
    if (word == "case") in >> name;
    else out[name].push_back(read(in));
  }
  return out;
}

inline const Table *find(const Tables &t, const std::string &name, int occurrence) {
  for (const auto &p : t)
    if (p.first == name && occurrence-- == 0) return &p.second;
  return nullptr;
}
}  // namespace qjrtest
