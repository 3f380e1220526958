// The reader's fuzz harness: rows in a fresh run context, read, completed and saved again; then
// imported by a procedure step that saves and scores.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/host.h"
#include "host/hs_data.h"
#include "host/program.h"
#include "kel/kel.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelmin_fuzz.h"
#include "kel/store/kelstore.h"
#include "kel/tree/kelctx.h"

namespace kelminfuzz {

std::vector<Row> parse(const char *data, size_t size) {
  std::vector<Row> rows;
  std::string text(data, size);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t a = line.find(','), b = a == std::string::npos ? a : line.find(',', a + 1),
                 c = b == std::string::npos ? b : line.find(',', b + 1);
    if (c == std::string::npos) continue;
    auto number = [&](size_t from, size_t to, bool *ok) {
      std::string s = line.substr(from, to - from);
      if (s.empty()) return dsup_missing();
      char *stop = nullptr;
      const double v = std::strtod(s.c_str(), &stop);
      if (stop == nullptr || *stop != '\0') *ok = false;
      return v;
    };
    bool ok = true;
    Row r{number(0, a, &ok), number(a + 1, b, &ok), number(b + 1, c, &ok), line.substr(c + 1)};
    if (!ok) continue;
    if (r.label.size() >= 2 && r.label.front() == '"' && r.label.back() == '"')
      r.label = r.label.substr(1, r.label.size() - 2);
    r.label.resize(16, ' ');
    rows.push_back(r);
  }
  return rows;
}

int read_and_save(const std::vector<Row> &rows) {
  KelContext *ctx = nullptr;
  if (kel740(&ctx) != 0) __builtin_trap();
  ctx->run_flags |= KEL_RUN_BATCH;
  const size_t n = rows.size();
  std::vector<int32_t> ids(n);
  std::vector<double> xs(n), ys(n);
  std::vector<std::string> texts(n);
  std::vector<const char *> labels(n);
  bool representable = true;
  for (size_t i = 0; i < n; ++i) {
    // Memory arrays hold the id as a 32-bit integer and a missing number as -29999.
    const double id = rows[i].id;
    if (wzmis(id) || !(id > -2147483648.0 && id < 2147483648.0)) representable = false;
    ids[i] = representable ? static_cast<int32_t>(id) : 0;
    xs[i] = wzmis(rows[i].x) ? KEL_ARRAY_MISSING : rows[i].x;
    ys[i] = wzmis(rows[i].y) ? KEL_ARRAY_MISSING : rows[i].y;
    texts[i] = rows[i].label;
    labels[i] = texts[i].data();
  }
  int rc = 0;
  if (representable) {
    int64_t bytes = 0;
    kel450(&bytes);
    std::vector<unsigned char> source(static_cast<size_t>(bytes));
    alignas(8) unsigned char state[sizeof(KelModelReadState)];
    if (kel455(source.data(), bytes) != 0 || kel307(nullptr, state, sizeof state) != 0) __builtin_trap();
    auto *reader = reinterpret_cast<KelDataSetReader *>(source.data());
    auto *s = reinterpret_cast<KelModelReadState *>(state);
    rc = kel458(reader, static_cast<int32_t>(n), ids.data(), xs.data(), ys.data(), labels.data());
    if (rc == 0) rc = kel298(ctx, s, reader);
    if (rc == 0) rc = kel_min_whole(ctx, s);
    if (rc == 0) rc = kel303(ctx, s);
    if (rc == 0) {
      // A model that reads saves again.
      alignas(8) unsigned char block[sizeof(KelModelWriter)];
      auto *w = reinterpret_cast<KelModelWriter *>(block);
      const int32_t capacity = static_cast<int32_t>(4 * n + 64);
      std::vector<int32_t> oid(capacity);
      std::vector<double> ox(capacity), oy(capacity);
      std::vector<std::vector<char>> ol(capacity, std::vector<char>(16));
      std::vector<char *> olp;
      for (auto &l : ol) olp.push_back(l.data());
      if (kel942(block, sizeof block) != 0 || kel953(w, capacity, oid.data(), ox.data(), oy.data(), olp.data()) != 0)
        __builtin_trap();
      const int saved = kel954(ctx, w);
      // Codes the save gives for settings it cannot write (-166) or a model it does not hold whole
      // (-316, unconformed) are answers; anything else after a clean read is a fault.
      if (saved != 0 && saved != -166 && saved != -316 && saved != -318 && saved != -323 && saved != -387 &&
          saved != -395 && saved != 1)
        __builtin_trap();
    }
  }
  vekhost::clear_conditions();
  kel741(ctx);
  return rc;
}

namespace {

// The scratch library of the steps: made once, removed at exit.  The host syncs every table it
// writes: a folder in memory, where there is one, keeps that cheap.
const std::filesystem::path &scratch() {
  static const std::filesystem::path dir = [] {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string name = (base / "kelminfuzz.XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) __builtin_trap();
    std::atexit([] { std::error_code ec; std::filesystem::remove_all(scratch(), ec); });
    return std::filesystem::path(name);
  }();
  return dir;
}

void write_file(const std::filesystem::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.good()) __builtin_trap();
}

std::string quoted(const std::string &s) {
  std::string r = "\"";
  for (char c : s) r += c == '"' ? std::string("\"\"") : std::string(1, c);
  return r + "\"";
}

// Four observations over the variables of the iris and credit models, one with missing values.
void write_fixed_table(const std::filesystem::path &dir) {
  write_file(dir / "fixed.schema",
             "vek-schema 1\ntable label \"\" type \"\"\n"
             "column \"sepal_length\" num 8\ncolumn \"sepal_width\" num 8\ncolumn \"petal_length\" num 8\n"
             "column \"petal_width\" num 8\ncolumn \"species\" char 10\ncolumn \"bad\" num 8\n"
             "column \"age\" num 8\ncolumn \"income\" num 8\ncolumn \"debt\" num 8\n"
             "column \"job\" char 8\ncolumn \"region\" char 5\n");
  write_file(dir / "fixed.csv",
             "sepal_length,sepal_width,petal_length,petal_width,species,bad,age,income,debt,job,region\n"
             "5.1,3.5,1.4,0.2,setosa,0,23,60467.5,43189.04,Self,South\n"
             "6.4,3.2,4.5,1.5,versicolor,1,35,33105.01,23153.45,Office,North\n"
             "6.3,3.3,6,2.5,virginica,0,51,25000,1000,Sales,East\n"
             ",,,,,,,,,,\n");
}

size_t lines_of(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

Step import_and_score(const std::vector<Row> &rows) {
  const std::filesystem::path &dir = scratch();
  static const bool fixed = (write_fixed_table(dir), true);
  (void)fixed;
  std::string csv = "ID,X,Y,LABEL\n";
  for (const Row &r : rows)
    csv += vekhost::write_number(r.id) + "," + vekhost::write_number(r.x) + "," + vekhost::write_number(r.y) + "," +
           quoted(r.label) + "\n";
  write_file(dir / "m.csv", csv);
  write_file(dir / "m.schema",
             "vek-schema 1\ntable label \"Data Splits Tree\" type \"DSPLITS\"\n"
             "column \"ID\" num 8\ncolumn \"X\" num 8\ncolumn \"Y\" num 8\ncolumn \"LABEL\" char 16\n");
  std::error_code ec;
  for (const char *f : {"t2.csv", "t2.schema", "s.csv", "s.schema"}) std::filesystem::remove(dir / f, ec);
  vekhost::register_procedure("vekkel", &vekkel);
  vekhost::clear_captured();
  const vekhost::ProgramResult pr = vekhost::run_program(
      "libname fz '" + dir.string() + "';\n"
      "proc kel intree=fz.m outtree=fz.t2;\n"
      "  score data=fz.fixed out=fz.s;\n"
      "run;\n",
      "kelminfuzz.vek");
  Step step;
  step.status = pr.last_status;
  step.log = vekhost::captured_log();
  vekhost::clear_captured();
  vekhost::clear_conditions();
  if (std::filesystem::exists(dir / "s.csv")) {
    step.scored = static_cast<int64_t>(lines_of(dir / "s.csv")) - 1;
    std::ifstream in(dir / "s.csv", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    step.table = text.str();
  }
  step.saved = lines_of(dir / "t2.csv") > 1;
  // A step that ends well saved the model and wrote its scored table; a failed one says why.
  // (An observation that reaches no leaf is left out of the scored table, as the scoring pass
  // does: a model altered so that one does still scores the others.)
  if ((step.status == 0 && (!step.saved || step.scored < 0 || step.scored > kScoredRows)) ||
      (step.status != 0 && step.log.find("ERROR") == std::string::npos)) {
    std::fprintf(stderr, "A step that imports a saved model ended with status %d, %s, %lld rows scored:\n%s\n",
                 step.status, step.saved ? "saved" : "not saved", static_cast<long long>(step.scored),
                 step.log.c_str());
    __builtin_trap();
  }
  return step;
}

}  // namespace kelminfuzz
