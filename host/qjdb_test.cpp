// PROC QJDB on the example tables, read back with the catalog reader and compared with the values
// that pandas gives (host/testdata/qjdb_ref.txt, written by tools/refdata/make_qjdb_ref.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/hs_data.h"
#include "host/host.h"
#include "host/program.h"
#include "host/qjdb.h"
#include "host/test_util.h"
#include "kel/vars/kelqjdb.h"

namespace {

struct RefLevel {
  double frequency;
  std::string text;
};
struct RefClass {
  std::string name;
  int kind, levels, missing;
  std::vector<RefLevel> values;
};
struct RefInterval {
  std::string name;
  double min, max, count, sum;
};
struct RefCase {
  std::string name, table, freq;
  double observations = 0;
  std::vector<RefClass> classes;
  std::vector<RefInterval> intervals;
};

std::vector<RefCase> read_ref() {
  std::ifstream in("host/testdata/qjdb_ref.txt");
  std::vector<RefCase> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string tag;
    s >> tag;
    if (tag == "CASE") {
      RefCase c;
      int nc, ni;
      s >> c.name >> c.table >> c.freq >> nc >> ni;
      out.push_back(c);
    } else if (tag == "OBS") {
      s >> out.back().observations;
    } else if (tag == "CLASS") {
      RefClass k;
      s >> k.name >> k.kind >> k.levels >> k.missing;
      out.back().classes.push_back(k);
    } else if (tag == "LEVEL") {
      RefLevel l;
      s >> l.frequency;
      std::getline(s, l.text);
      if (!l.text.empty() && l.text[0] == ' ') l.text.erase(0, 1);
      out.back().classes.back().values.push_back(l);
    } else if (tag == "INTERVAL") {
      RefInterval v;
      s >> v.name >> v.min >> v.max >> v.count >> v.sum;
      out.back().intervals.push_back(v);
    }
  }
  return out;
}

std::string field(const char *p, int n) {
  std::string s(p, static_cast<size_t>(n));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void near(double got, double want, const std::string &what) {
  EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))) << what;
}

struct Installed {
  Installed() { install_qjdb(); }
  ~Installed() { vekhost::register_procedure("vekqjdb", nullptr); }
};

TEST(HostQjdb, CatalogsOfTheExampleTablesReadBackAsPandasCountsThem) {
  Installed proc;
  std::vector<RefCase> cases = read_ref();
  ASSERT_EQ(cases.size(), 4u);
  TempDir dir;
  for (const RefCase &rc : cases) {
    SCOPED_TRACE(rc.name);
    std::string program = "libname ex 'examples/data'; libname qjout '" + dir.path.string() + "';\n";
    program += "proc qjdb data=ex." + rc.table + " catalog=qjout." + rc.name + "db;\n  class";
    for (const RefClass &k : rc.classes) program += " " + k.name;
    program += ";\n  var";
    for (const RefInterval &v : rc.intervals) program += " " + v.name;
    program += ";\n  target " + rc.classes[0].name + ";\n";
    if (rc.freq != "-") program += "  freq " + rc.freq + ";\n";
    program += "run;\n";
    vekhost::ProgramResult pr = vekhost::run_program(program, "qjdb_test.vek");
    ASSERT_EQ(pr.failed_steps, 0);
    ASSERT_EQ(pr.errors, 0);

    const char lib[8] = {'Q', 'J', 'O', 'U', 'T', ' ', ' ', ' '};
    std::string cat = rc.name + "db";
    char catalog[34] = {};
    int16_t len = static_cast<int16_t>(cat.size());
    std::memcpy(catalog, &len, 2);
    std::memset(catalog + 2, ' ', 32);
    for (size_t i = 0; i < cat.size(); ++i) catalog[2 + i] = static_cast<char>(std::toupper(cat[i]));
    CatalogContents *c = nullptr;
    ASSERT_EQ(metain(lib, catalog, &c, 1), 0);
    ASSERT_EQ(metain2(c, 0), 0);
    ASSERT_EQ(metain4(c), 0);
    const QjHeader &h = c->header;
    ASSERT_EQ(h.classCount, static_cast<int32_t>(rc.classes.size()));
    ASSERT_EQ(h.intervalCount, static_cast<int32_t>(rc.intervals.size()));
    ASSERT_EQ(h.targetCount, 1);
    EXPECT_EQ(field(c->targetNames, 32), rc.classes[0].name);
    EXPECT_EQ(h.hasFrequency != 0, rc.freq != "-");
    std::string table = rc.table;
    for (char &ch : table) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(field(h.dataAName, h.dataANameLength), table);
    EXPECT_EQ(field(h.dataALibref, 8), "EX");
    near(h.observations, rc.observations, "observations");
    for (size_t i = 0; i < rc.classes.size(); ++i) {
      const RefClass &want = rc.classes[i];
      const QjClass &k = c->classes[i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(field(k.rec.name, 32), want.name);
      EXPECT_EQ(field(c->classNames + 32 * i, 32), want.name);
      EXPECT_EQ(k.rec.kind, want.kind);
      ASSERT_EQ(k.rec.levels, want.levels);
      EXPECT_EQ(k.rec.missingIndex, want.missing < 0 ? QJ_NO_MISSING_LEVEL : want.missing);
      for (int j = 0; j < want.levels; ++j) {
        const RefLevel &l = want.values[static_cast<size_t>(j)];
        std::string key = field(k.keys + int64_t{j} * k.rec.keyWidth, k.rec.keyWidth);
        std::string formatted = field(k.formatted + int64_t{j} * k.rec.formattedWidth, k.rec.formattedWidth);
        bool missing = j == want.missing;
        EXPECT_EQ(key, missing && want.kind == 1 ? "." : l.text) << j;
        std::string up = formatted;
        for (char &ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(up, key) << j;
        EXPECT_EQ(k.order[j], j);
        near(k.values[j], l.frequency, "frequency of " + l.text);
        if (want.kind == 1) {
          double raw;
          std::memcpy(&raw, k.raw + 8 * j, 8);
          if (missing) EXPECT_TRUE(std::isnan(raw));
          else EXPECT_EQ(raw, std::stod(l.text));
        }
        // The lookups that the regression and the tree library make on the loaded catalog.
        std::string padded = key;
        padded.resize(static_cast<size_t>(k.rec.keyWidth), ' ');
        EXPECT_EQ(clslookup(&k, padded.data(), k.rec.keyWidth), k.codes[j]) << key;
      }
    }
    for (size_t i = 0; i < rc.intervals.size(); ++i) {
      const RefInterval &want = rc.intervals[i];
      const QjIntervalRecord &r = c->intervals[i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(field(r.name, 32), want.name);
      near(r.minimum, want.min, "minimum");
      near(r.maximum, want.max, "maximum");
      near(r.count, want.count, "count");
      EXPECT_NEAR(r.sum, want.sum, 1e-9 * std::fabs(want.sum));
    }
    if (c->library != nullptr) xlclose(c->library, 0);
    kel_qjdb_delete(c);
  }
}

}  // namespace
