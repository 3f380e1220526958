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
#include "qjr/estimate/zlev_testutil.h"

namespace {

// Each test registers the procedure, makes a temporary folder, and runs a program text through the
// host with the folder as its output library. The catalog is then read back with metain, metain2
// and metain4, in that order, and its header, class levels and ranges are compared with expected
// values. These come from a reference file that read_ref parses, from the regression's counting
// pass, or from rows worked out by hand. The remaining tests look at the log text and at the files
// left in the folder, to see how failed steps and comments in the step are handled.
struct RefLevel {
  double frequency;
  std::string text;
};
// The values stand in level order, so values[j] describes level j of the catalog. A kind of 1 is a
// numeric class. missing is the index of the missing level, or negative when the class has none.
struct RefClass {
  std::string name;
  int kind, levels, missing;
  std::vector<RefLevel> values;
};
struct RefInterval {
  std::string name;
  double min, max, count, sum;
};
// A freq of "-" means the case has no FREQ statement. The first class also serves as the target,
// so a case needs at least one.
struct RefCase {
  std::string name, table, freq;
  double observations = 0;
  std::vector<RefClass> classes;
  std::vector<RefInterval> intervals;
};

// The file is read as tagged lines whose nesting comes from their order alone: a CLASS belongs to
// the latest CASE, and a LEVEL to the latest CLASS. A line placed before its parent would call
// back() on an empty vector. Lines with another tag are skipped.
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
      // The level text is the rest of the line, so blanks inside it survive; just the one
      // separating blank is taken off. "LEVEL 50 new car" gives the frequency 50 and the text "new
      // car", and a level with no text gives an empty string.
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

// Turns a fixed-width, blank-padded field without a terminating zero into a string. Trailing
// blanks go and leading ones stay, so callers that compare left-aligned text strip the front
// themselves. A field of blanks gives "".
std::string field(const char *p, int n) {
  std::string s(p, static_cast<size_t>(n));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The tolerance is relative for values above 1 in size and absolute below: 5000 may differ by
// 5e-9, while 0.001 may differ by 1e-12.
void near(double got, double want, const std::string &what) {
  EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))) << what;
}

// Keeps the procedure registered for one test. An ASSERT that fails returns from the test body
// early, and the destructor still clears the registration then.
struct Installed {
  Installed() { install_qjdb(); }
  ~Installed() { vekhost::register_procedure("vekqjdb", nullptr); }
};

TEST(HostQjdb, CatalogsOfTheExampleTablesReadBackAsPandasCountsThem) {
  Installed proc;
  std::vector<RefCase> cases = read_ref();
  // Without this check an unreadable reference file would give no cases, and the loop below would
  // pass without testing anything.
  ASSERT_EQ(cases.size(), 4u);
  TempDir dir;
  for (const RefCase &rc : cases) {
    SCOPED_TRACE(rc.name);
    // The OUT= table and the catalog get names built from the case name and the suffixes "enc" and
    // "db", so the cases can share one folder.
    std::string program = "libname ex 'examples/data'; libname qjout '" + dir.path.string() + "';\n";
    program += "proc qjdb data=ex." + rc.table + " catalog=qjout." + rc.name + "db out=qjout." + rc.name +
               "enc;\n  class";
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
    // The reader takes the catalog name as a 2-byte length followed by 32 bytes padded with
    // blanks. For a case named "iris" the length is 6 and the text is "IRISDB" with 26 blanks
    // after it.
    char catalog[34] = {};
    int16_t len = static_cast<int16_t>(cat.size());
    std::memcpy(catalog, &len, 2);
    std::memset(catalog + 2, ' ', 32);
    for (size_t i = 0; i < cat.size(); ++i) catalog[2 + i] = static_cast<char>(std::toupper(cat[i]));
    CatalogContents *c = nullptr;
    // These three calls fill c step by step, so their order matters. They are ASSERTs because
    // everything below reads through c.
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
      // The two sides mark the absence of a missing level differently: a negative index in the
      // reference, QJ_NO_MISSING_LEVEL in the catalog.
      EXPECT_EQ(k.rec.missingIndex, want.missing < 0 ? QJ_NO_MISSING_LEVEL : want.missing);
      for (int j = 0; j < want.levels; ++j) {
        const RefLevel &l = want.values[static_cast<size_t>(j)];
        // The keys of a class lie end to end in one block, each keyWidth bytes long, so key j
        // starts at j * keyWidth. With a width of 12, level 3 starts at byte 36. The formatted
        // texts are laid out the same way with their own width.
        std::string key = field(k.keys + int64_t{j} * k.rec.keyWidth, k.rec.keyWidth);
        std::string formatted = field(k.formatted + int64_t{j} * k.rec.formattedWidth, k.rec.formattedWidth);
        bool missing = j == want.missing;
        // The missing level of a numeric class has the key ".", whatever text the reference gives
        // it. A character class keeps the reference text.
        EXPECT_EQ(key, missing && want.kind == 1 ? "." : l.text) << j;
        std::string up = formatted;
        for (char &ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // A key is the formatted text in upper case, which is why levels that differ only in case
        // fall together.
        EXPECT_EQ(up, key) << j;
        // The levels are stored in their final order already, so the order array has to be the
        // identity.
        EXPECT_EQ(k.order[j], j);
        near(k.values[j], l.frequency, "frequency of " + l.text);
        if (want.kind == 1) {
          double raw;
          // The raw values are 8-byte doubles in a byte block; copying the bytes out makes no
          // demand on alignment.
          std::memcpy(&raw, k.raw + 8 * j, 8);
          if (missing) EXPECT_TRUE(std::isnan(raw));
          else EXPECT_EQ(raw, std::stod(l.text));
          // Looking a level up by its raw number has to lead to the same code as looking it up by
          // key. This covers the missing level too, where raw is NaN.
          EXPECT_EQ(rclslookup(&k, &raw), k.codes[j]) << l.text;
        }
        // The lookups that the regression and the tree library make on the loaded catalog.
        std::string padded = key;
        // field() cut the trailing blanks, but the lookup is told the key is keyWidth bytes long,
        // so the padding has to be put back before the buffer is passed.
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
      // A sum over many rows gathers rounding that depends on the order of addition, so it gets a
      // wider tolerance than the other statistics. It is purely relative: an expected sum of 0
      // must be met exactly.
      EXPECT_NEAR(r.sum, want.sum, 1e-9 * std::fabs(want.sum));
    }

    // The encoded table: each class value is the place of its level, whose key is the row's value.
    std::string why;
    VekDataSet *in = vekhost::open_data_set({"EX", table}, false, &why);
    VekDataSet *enc = vekhost::open_data_set({"QJOUT", table + "ENC"}, false, &why);
    ASSERT_NE(in, nullptr) << why;
    ASSERT_NE(enc, nullptr) << why;
    EXPECT_EQ(vekhost::data_set_type(enc), "QJDB");
    const int64_t rows = vekhost::row_count(in);
    // kept is the row in the encoded table that belongs to row r of the input. The checks after
    // the loop require that no row was dropped or added.
    int64_t kept = 0;
    for (int64_t r = 0; r < rows; ++r) {
      for (size_t i = 0; i < rc.classes.size(); ++i) {
        const QjClass &k = c->classes[i];
        double place = vekhost::numeric_value(enc, kept, vekhost::find_variable(enc, rc.classes[i].name));
        // A NaN place fails both comparisons, so this also rejects a missing code before it is
        // cast to int and used as an index.
        ASSERT_TRUE(place >= 0 && place < k.rec.levels) << r;
        int v = vekhost::find_variable(in, rc.classes[i].name);
        // Rebuilds the expected key from the input row: "." for a missing number, otherwise the
        // formatted value without blanks at either end and in upper case. A number formatted as "
        // 10" becomes "10", and the text "setosa" becomes "SETOSA".
        std::string value = vekhost::variable(in, v)->numeric && std::isnan(vekhost::numeric_value(in, r, v))
                                ? "."
                                : vekhost::formatted_value(in, r, v);
        size_t b = value.find_first_not_of(' ');
        value = b == std::string::npos ? "" : value.substr(b);
        for (char &ch : value) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        while (!value.empty() && value.back() == ' ') value.pop_back();
        int j = static_cast<int>(place);
        EXPECT_EQ(field(k.keys + int64_t{j} * k.rec.keyWidth, k.rec.keyWidth), value) << r;
      }
      for (const RefInterval &v : rc.intervals) {
        double a = vekhost::numeric_value(in, r, vekhost::find_variable(in, v.name));
        double b = vekhost::numeric_value(enc, kept, vekhost::find_variable(enc, v.name));
        // NaN never equals itself, so missing values need a test of their own. Other values must
        // match exactly, since the step passes interval variables through unchanged.
        if (std::isnan(a)) EXPECT_TRUE(std::isnan(b)) << r;
        else EXPECT_EQ(a, b) << r;
      }
      ++kept;
    }
    EXPECT_EQ(vekhost::row_count(enc), kept);
    EXPECT_EQ(kept, rows);
    vekhost::close_data_set(in);
    vekhost::close_data_set(enc);
    EXPECT_EQ(field(h.dataBName, h.dataBNameLength), table + "ENC");
    // The library handle is reached through c, so it is closed before c is deleted.
    if (c->library != nullptr) xlclose(c->library, 0);
    kel_qjdb_delete(c);
  }
}

// The regression's counting pass over the same tables (complete rows only: iris, cancer,
// diabetes) finds the levels, their order and raw values, and the ranges the catalog holds.
TEST(HostQjdb, CatalogLevelsAndRangesAreThoseOfTheCountingPass) {
  Installed proc;
  TempDir dir;
  for (const RefCase &rc : read_ref()) {
    if (rc.table == "credit") continue;  // rows with missing values: the counting pass leaves them out
    SCOPED_TRACE(rc.name);
    std::string program = "libname ex 'examples/data'; libname qjout '" + dir.path.string() + "';\n";
    // Every case writes to the same catalog name, so each run after the first also replaces an
    // existing catalog with one of other classes and variables.
    program += "proc qjdb data=ex." + rc.table + " catalog=qjout.cat; class";
    for (const RefClass &k : rc.classes) program += " " + k.name;
    program += "; var";
    for (const RefInterval &v : rc.intervals) program += " " + v.name;
    program += "; run;\n";
    ASSERT_EQ(vekhost::run_program(program, "qjdb_test.vek").failed_steps, 0);
    const char lib[8] = {'Q', 'J', 'O', 'U', 'T', ' ', ' ', ' '};
    char catalog[34];
    std::memset(catalog, ' ', sizeof catalog);
    // The first two bytes are the name's length, 3, with the low byte first; the blanks set above
    // pad the rest.
    catalog[0] = 3, catalog[1] = 0, catalog[2] = 'C', catalog[3] = 'A', catalog[4] = 'T';
    CatalogContents *c = nullptr;
    ASSERT_EQ(metain(lib, catalog, &c, 1), 0);
    ASSERT_EQ(metain2(c, 0), 0);
    ASSERT_EQ(metain4(c), 0);

    qjrtest::CaseSpec spec{"", "", "", {}, {}, {}, 0, 1, static_cast<uint8_t>(ZLEV_NO_NAMES | ZLEV_RAW_INTERVALS)};
    std::string table = rc.table;
    for (char &ch : table) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    spec.table = table.c_str();
    // The first interval variable becomes the response and the others become model intervals.
    // Interval i of the catalog is therefore interval i - 1 of the counting pass, here and in the
    // comparison below.
    spec.response = rc.intervals[0].name.c_str();
    for (size_t i = 0; i < rc.classes.size(); ++i) {
      spec.classes.push_back({rc.classes[i].name.c_str(), ZLEV_CODE_REFERENCE, ZLEV_REF_LAST});
      // An effect names its variables by position: interval indexes in the first list, class
      // indexes in the second. Each variable is given an effect of its own.
      spec.effects.push_back({{}, {static_cast<int32_t>(i)}, {}, rc.classes[i].name.c_str()});
    }
    for (size_t i = 1; i < rc.intervals.size(); ++i) {
      spec.intervals.push_back(rc.intervals[i].name.c_str());
      spec.effects.push_back({{static_cast<int32_t>(i - 1)}, {}, {}, rc.intervals[i].name.c_str()});
    }
    qjrtest::Built b("EX", spec);
    ASSERT_EQ(b.rc, 0);
    for (size_t i = 0; i < rc.classes.size(); ++i) {
      const ZlevClassInput &z = b.m.classes[i];
      const QjClass &k = c->classes[i];
      ASSERT_EQ(z.level_count, k.rec.levels);
      // With a single level the comparison of the order below would say nothing.
      EXPECT_GT(z.level_count, 1);
      for (int j = 0; j < z.level_count; ++j) {
        // The counting pass may hold a level's text with leading blanks while the catalog holds it
        // left-aligned, so they are stripped before comparing.
        std::string want = field(z.levels[j], z.formatted_length);
        size_t lead = want.find_first_not_of(' ');
        want = lead == std::string::npos ? "" : want.substr(lead);
        EXPECT_EQ(field(k.formatted + int64_t{j} * k.rec.formattedWidth, k.rec.formattedWidth), want) << j;
        if (k.rec.kind == 1) {
          double raw;
          std::memcpy(&raw, k.raw + 8 * j, 8);
          EXPECT_EQ(raw, z.values[j].value) << j;
        }
      }
    }
    for (size_t i = 1; i < rc.intervals.size(); ++i) {
      const ZlevIntervalInput &z = b.m.intervals[i - 1];
      const QjIntervalRecord &r = c->intervals[i];
      // The counting pass holds the middle of the range and half its width. A range from 2 to 10
      // gives the location 6 and the scale 4, so both ends of the catalog's range are tested by
      // the two lines together.
      EXPECT_NEAR(z.location, (r.maximum + r.minimum) / 2, 1e-12 * std::fabs(z.location)) << rc.intervals[i].name;
      EXPECT_NEAR(z.scale, (r.maximum - r.minimum) / 2, 1e-12 * std::fabs(z.scale)) << rc.intervals[i].name;
    }
    if (c->library != nullptr) xlclose(c->library, 0);
    kel_qjdb_delete(c);
  }
}

// Frequency counts as the counting pass takes them: truncated, 0 for a missing value, one below 1
// or above 2147483647, yet such a row makes its levels and widens the ranges.  A numeric class
// with a missing value has it as level 0; a blank character value is a level of its own.
TEST(HostQjdb, FrequencyCountsAndMissingLevelsByHand) {
  Installed proc;
  TempDir dir;
  // The file goes into the folder that QJOUT names, which is how the step finds it as the table
  // qjout.t.
  dir.write("t.csv",
            "g,n,x,f\n"
            "b,10,1.5,2.9\n"   // count 2
            "a,9,,0.5\n"       // count 0, x missing
            ",,4,-1\n"         // count 0, blank g, missing n
            "B,9,-2,\n"        // count 0 (missing)
            "a,10,3,3e9\n"     // count 0 (too large)
            "a,9,2,1\n");      // count 1
  std::string program = "libname qjout '" + dir.path.string() +
                        "'; proc qjdb data=qjout.t catalog=qjout.cat out=qjout.enc; class g n; var x; freq f; run;";
  vekhost::ProgramResult pr = vekhost::run_program(program, "qjdb_test.vek");
  ASSERT_EQ(pr.failed_steps, 0);
  const char lib[8] = {'Q', 'J', 'O', 'U', 'T', ' ', ' ', ' '};
  const char catalog[34] = {3, 0, 'C', 'A', 'T', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                            ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  CatalogContents *c = nullptr;
  ASSERT_EQ(metain(lib, catalog, &c, 1), 0);
  ASSERT_EQ(metain2(c, 0), 0);
  ASSERT_EQ(metain4(c), 0);
  // Observations counts rows, not frequencies: the four rows whose count is 0 are included.
  EXPECT_EQ(c->header.observations, 6);
  EXPECT_NE(c->header.hasFrequency, 0);
  EXPECT_EQ(field(c->header.frequencyName, 32), "F");
  // G: blank (missing), A (a, a, a), B (b, B): keys upper-cased, in byte order.
  const QjClass &g = c->classes[0];
  ASSERT_EQ(g.rec.levels, 3);
  EXPECT_EQ(g.rec.missingIndex, 0);
  const char *keys[] = {"", "A", "B"};
  // The blank level has just row 3, with count 0. A has rows 2, 5 and 6, giving 0 + 0 + 1 = 1. B
  // has rows 1 and 4, giving 2 + 0 = 2.
  const double gf[] = {0, 1, 2};
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(field(g.keys + j * g.rec.keyWidth, g.rec.keyWidth), keys[j]);
    EXPECT_EQ(g.values[j], gf[j]) << j;
  }
  // N: missing, 9, 10 by value; frequencies 0, 1, 2.
  const QjClass &n = c->classes[1];
  ASSERT_EQ(n.rec.levels, 3);
  EXPECT_EQ(n.rec.kind, 1);
  EXPECT_EQ(n.rec.missingIndex, 0);
  const double *raw = reinterpret_cast<const double *>(n.raw);
  EXPECT_TRUE(std::isnan(raw[0]));
  EXPECT_EQ(raw[1], 9);
  EXPECT_EQ(raw[2], 10);
  // Missing comes from row 3 alone, with count 0. The value 9 is in rows 2, 4 and 6, giving 0 + 0
  // + 1, and 10 is in rows 1 and 5, giving 2 + 0.
  EXPECT_EQ(n.values[0], 0);
  EXPECT_EQ(n.values[1], 1);
  EXPECT_EQ(n.values[2], 2);
  // X: range over every non-missing value; count 2 + 1, sum 2 x 1.5 + 1 x 2.
  const QjIntervalRecord &x = c->intervals[0];
  // Both ends come from rows with count 0: -2 from row 4 and 4 from row 3. If such rows were left
  // out, the range would be 1.5 to 2.
  EXPECT_EQ(x.minimum, -2);
  EXPECT_EQ(x.maximum, 4);
  EXPECT_EQ(x.count, 3);
  EXPECT_EQ(x.sum, 5);
  if (c->library != nullptr) xlclose(c->library, 0);
  kel_qjdb_delete(c);
  // The encoded table: every row, class values as level places.
  std::string why;
  VekDataSet *enc = vekhost::open_data_set({"QJOUT", "ENC"}, false, &why);
  ASSERT_NE(enc, nullptr) << why;
  ASSERT_EQ(vekhost::row_count(enc), 6);
  // Each pair holds the places of G and N for one row. Row 4 is "B,9": B is level 2 of G and 9 is
  // level 1 of N, so the pair is 2, 1. Row 3 lacks both values and gets 0, 0.
  const double want[6][2] = {{2, 2}, {1, 1}, {0, 0}, {2, 1}, {1, 2}, {1, 1}};
  for (int r = 0; r < 6; ++r) {
    EXPECT_EQ(vekhost::numeric_value(enc, r, vekhost::find_variable(enc, "G")), want[r][0]) << r;
    EXPECT_EQ(vekhost::numeric_value(enc, r, vekhost::find_variable(enc, "N")), want[r][1]) << r;
  }
  vekhost::close_data_set(enc);
}

// A step that fails leaves neither a catalog nor an encoded table; the messages say what is wrong.
TEST(HostQjdb, BadRequestsFailWithTheirTextsAndWriteNothing) {
  Installed proc;
  TempDir dir;
  const std::string head = "libname ex 'examples/data'; libname qjout '" + dir.path.string() + "';\n";
  // text is searched for anywhere in the captured log, so it needs to be only the telling part of
  // the message.
  struct Case {
    std::string step, text;
  } cases[] = {
      {"proc qjdb data=ex.nosuch catalog=qjout.cat out=qjout.enc; class a; run;", "EX.NOSUCH does not exist"},
      {"proc qjdb data=ex.iris catalog=qjout.cat out=qjout.enc; class species nope; run;",
       "the CLASS variable NOPE is not in EX.IRIS"},
      {"proc qjdb data=ex.iris catalog=qjout.cat out=qjout.enc; var sepal_length species; run;",
       "the VAR variable SPECIES is character"},
      {"proc qjdb data=ex.iris catalog=qjout.cat; class species; var species; run;",
       "SPECIES is named in both CLASS and VAR"},
      {"proc qjdb data=ex.iris catalog=qjout.cat; class species; freq species; run;",
       "the FREQ variable SPECIES is also named in CLASS"},
      {"proc qjdb data=ex.iris catalog=qjout.cat; var sepal_length; freq species; run;",
       "the FREQ variable SPECIES is character"},
      {"proc qjdb data=ex.iris catalog=qjout.cat; target nope; run;", "the TARGET variable NOPE is not in EX.IRIS"},
      {"proc qjdb data=ex.iris; class species; run;", "DATA= and CATALOG= are both required"},
      {"proc qjdb data=ex.iris catalog=nolib.cat; class species; run;", "the library NOLIB is not assigned"},
      {"proc qjdb data=ex.iris catalog=qjout.cat outt=qjout.enc; class species; run;", "unknown option OUTT"},
      {"proc qjdb data=ex.iris catalog=qjout.cat; model species; run;", "statement MODEL is not known"},
      {"proc qjdb data=ex.iris catalog=qjout.cat out=ex.iris; class species; run;", "OUT= names the DATA= table"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.step);
    vekhost::set_capture(true);
    // The log is emptied for each step, so that a text left by an earlier one cannot satisfy the
    // search.
    vekhost::clear_captured();
    vekhost::ProgramResult pr = vekhost::run_program(head + k.step, "qjdb_test.vek");
    EXPECT_EQ(pr.failed_steps, 1);
    EXPECT_NE(vekhost::captured_log().find(k.text), std::string::npos) << vekhost::captured_log();
    // The folder is shared by all the steps, so a file left by one of them would make the later
    // checks fail as well.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  }
}

}  // namespace

namespace {
// Reads the file in binary so that the comparison is byte for byte. A file that cannot be opened
// gives an empty string.
std::string bytesOf(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

// A step that fails after it began to write the catalog (here its last entry cannot be put in
// place) leaves every entry as it was: no catalog of half the new description and half the old.
TEST(HostQjdb, AFailedWriteLeavesTheCatalogAsItWas) {
  Installed proc;
  TempDir dir;
  const std::string lib = "libname ex 'examples/data'; libname q '" + dir.path.string() + "';\n";
  vekhost::ProgramResult first = vekhost::run_program(
      lib + "proc qjdb data=ex.iris catalog=q.cat; class species; var sepal_length; target species; run;\n",
      "qjdb_test.vek");
  ASSERT_EQ(first.failed_steps, 0);
  // The catalog q.cat is a folder on disk, with one file per entry named after the entry and its
  // type.
  const std::filesystem::path folder = dir.path / "cat.catalog";
  const char *names[] = {"info.qj_info", "target.qj_info", "classes.qj_class"};
  std::vector<std::string> before;
  for (const char *n : names) before.push_back(bytesOf(folder / n));
  // Two unreadable files would both give "" and compare as equal, so this makes sure that there
  // was content to preserve.
  ASSERT_FALSE(before[0].empty());
  // The last entry's place is taken by a folder that holds a file: renaming over it fails.
  std::filesystem::remove(folder / "levels.qj_level");
  std::filesystem::create_directory(folder / "levels.qj_level");
  std::ofstream(folder / "levels.qj_level" / "x") << "x";
  vekhost::clear_captured();
  // The second step describes another table with other classes, so an entry that it did manage to
  // replace would show up as different bytes.
  vekhost::ProgramResult second = vekhost::run_program(
      lib + "proc qjdb data=ex.credit catalog=q.cat; class job region bad; var age income debt; target bad; run;\n",
      "qjdb_test.vek");
  EXPECT_EQ(second.failed_steps, 1);
  EXPECT_NE(vekhost::captured_log().find("could not be written; it is left as it was"), std::string::npos)
      << vekhost::captured_log();
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(bytesOf(folder / names[i]), before[i]) << names[i];
}

// Comments in the step ("/* */" anywhere, "*...;" statements) are left out; one that does not end is
// an error, and nothing is written.
TEST(HostQjdb, CommentsAreLeftOut) {
  Installed proc;
  TempDir dir;
  const std::string lib = "libname ex 'examples/data'; libname q '" + dir.path.string() + "';\n";
  vekhost::ProgramResult plain = vekhost::run_program(
      lib + "proc qjdb data=ex.iris catalog=q.a; class species; var sepal_length; target species; run;\n", "qjdb_test.vek");
  // The step has a comment between options, a "*" statement that ends at its semicolon, and a
  // block comment holding a semicolon. That last semicolon must not end the CLASS statement before
  // species is read.
  vekhost::ProgramResult commented = vekhost::run_program(
      lib + "proc qjdb data=ex.iris /* the table */ catalog=q.b; * the levels of;\n class /* ; */ species;"
            " var sepal_length; /* a last one */ target species; run;\n",
      "qjdb_test.vek");
  ASSERT_EQ(plain.failed_steps, 0);
  ASSERT_EQ(commented.failed_steps, 0) << vekhost::captured_log();
  // The entries of both catalogs must agree byte for byte, which shows that no word of a comment
  // reached the class, level or target descriptions.
  for (const char *e : {"classes.qj_class", "levels.qj_level", "target.qj_info"})
    EXPECT_EQ(bytesOf(dir.path / "a.catalog" / e), bytesOf(dir.path / "b.catalog" / e)) << e;
  vekhost::clear_captured();
  // The open comment swallows the RUN statement too, so the step has to be refused for the comment
  // itself.
  vekhost::run_program(lib + "proc qjdb data=ex.iris catalog=q.c; class species; /* no end; run;\n", "qjdb_test.vek");
  EXPECT_NE(vekhost::captured_log().find("comment"), std::string::npos) << vekhost::captured_log();
  EXPECT_FALSE(std::filesystem::exists(dir.path / "c.catalog"));
}
