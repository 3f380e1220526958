// A step of the multi-pass tree procedure run in the test's process: the statements are given as
// program text (after the procedure name, QUIT included or not), over a library KIT of small
// tables: TRAIN (y a 0/1 target, c character, a and b numeric, f a frequency) and TREAT (with a
// treatment variable t), and the tables a test adds.  The pass planner stands in with fixed
// sizes (sylfront_testutil.cpp).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <cmath>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/hs_data.h"
#include "kel/tree/keltgen.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"

namespace syltest {
namespace fs = std::filesystem;

// What the stand-in planner answers: the minimum and sufficient bytes of a pass.
struct Planner {
  double minimum = 65536;
  double sufficient = 131072;
  double task = 32768;  // task bytes at the minimum
  int fail = 0;         // a non-zero code the planner answers with
  // When set, the procedure pool refuses the request that follows the planner's next answer (that
  // request only): the pool fails in the middle of a statement run as a whole.
  bool refuse_next_request = false;
  int64_t last_block = 0;
  // Run once the step's context is made, before its first statement (a test's set-up: an earlier
  // state, or a pool refusal armed for a later request).
  std::function<void(KelContext *)> prepare;
};
Planner &planner();

// Runs body in a host frame of its own, as a statement's code runs (after a step has ended).
template <typename F>
void in_frame(F body) {
  vekhost::run_in_frame([&] {
    xinit();
    body();
  });
}

inline std::string train_csv() {
  std::string s = "y,c,a,b,f\n";
  for (int i = 0; i < 25; ++i)
    s += std::to_string(i % 2) + "," + (i % 3 == 0 ? "u" : i % 3 == 1 ? "v" : "w") + "," + std::to_string(i) + "." +
         std::to_string(i % 10) + "," + std::to_string(100 - i) + ",1\n";
  return s;
}

struct Step {
  fs::path dir;
  SylLoopState state{};
  vekhost::StepResult ended;
  std::string log;
  explicit Step(const std::string &statements, const std::string &proc = "SYLVA",
                const std::string &extra_table = "", const std::string &extra_schema = "",
                const std::vector<std::pair<std::string, std::string>> &more_tables = {}) {
    vekhost::step_begin();
    dir = fs::temp_directory_path() / ("sylfront_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "train.csv") << train_csv();
    std::ofstream(dir / "treat.csv") << "y,t,a\n1,A,1\n0,B,2\n1,A,3\n0,B,4\n";
    std::ofstream(dir / "extra.csv") << extra_table;
    fs::remove(dir / "extra.schema");
    if (!extra_schema.empty()) std::ofstream(dir / "extra.schema") << extra_schema;
    std::ofstream(dir / "qj.csv") << "x\n1\n";
    for (const auto &[name, rows] : more_tables) std::ofstream(dir / (name + ".csv")) << rows;
    std::ofstream(dir / "qj.schema") << "vek-schema 1\ntable label \"\" type \"QJDB\"\ncolumn \"x\" num 8\n";
    std::string err;
    EXPECT_TRUE(vekhost::assign_library("KIT", dir.string(), &err)) << err;
    vekhost::clear_conditions();
    vekhost::clear_captured();
    vekhost::StepSource &s = vekhost::step_source();
    s.proc = proc;
    s.text = statements;
    s.file = "prog.vek";
    s.line = 1;
    s.column = 1;
    s.proc_line = 1;
    s.proc_column = 1;
    ended = vekhost::run_in_frame([&] {
      xinit();
      syl_link_loop_state(&state);
      KelContext *ctx = nullptr;
      if (kel740(&ctx) == 0) {
        state.ctx = ctx;
        syl625(ctx);
        if (planner().prepare) planner().prepare(ctx);
      }
      ziparse(sylvag(), state.ctx != nullptr ? SYL_ENABLE_RUN : 0, &state);
    });
    log = vekhost::captured_log();
  }
  ~Step() {
    vekhost::clear_conditions();
    vekhost::step_begin();
    fs::remove_all(dir);
  }
  KelContext *ctx() const { return state.ctx; }
  KelTgen *tgen() const { return state.ctx->tgen; }
  SylRunExtension *extension() const { return state.extension; }
  bool logged(const std::string &text) const { return log.find(text) != std::string::npos; }
};

// A whole file as text.
inline std::string slurp(const fs::path &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A step of each model run twice, first with DEBUGSWITCHES naming the general way, then with none:
// every file the model writes must be the same, byte for byte, and not near empty.  The tables are
// the extra tables of each step (name, CSV text).
struct SwitchedStep {
  const char *proc;
  std::string statements;
  std::vector<std::string> files;
};
inline void expect_files_as_the_general_way(const std::vector<SwitchedStep> &models, const char *general,
                                             const std::vector<std::pair<std::string, std::string>> &tables) {
  for (const SwitchedStep &m : models) {
    std::vector<std::string> first;
    for (const char *switches : {general, ""}) {
      vekhost::set_option("DEBUGSWITCHES", switches);
      Step s(m.statements, m.proc, "", "", tables);
      EXPECT_EQ(s.ended.status, 0) << m.proc << " " << switches << s.log;
      if (s.ended.status != 0) break;
      for (size_t f = 0; f < m.files.size(); ++f) {
        const std::string got = slurp(s.dir / m.files[f]);
        EXPECT_GT(got.size(), 100u) << m.proc << " " << m.files[f];
        if (first.size() < m.files.size()) first.push_back(got);
        else EXPECT_EQ(got, first[f]) << m.proc << " " << m.files[f];
      }
    }
  }
}

// A CSV text by column name; cells kept as text, read as numbers on demand (an empty cell is NaN).
struct CsvTable {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
  size_t column(const std::string &name) const {
    return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  }
  double num(size_t row, size_t col) const {
    const std::string &c = rows[row][col];
    return c.empty() ? std::nan("") : std::strtod(c.c_str(), nullptr);
  }
  double num(size_t row, const std::string &name) const { return num(row, column(name)); }
};

inline CsvTable csv_table(const std::string &text) {
  CsvTable t;
  std::stringstream in(text);
  bool header = true;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, ',');) cells.push_back(c);
    if (header) t.names = cells;
    else t.rows.push_back(cells);
    header = false;
  }
  return t;
}

}  // namespace syltest
