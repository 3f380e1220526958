// Tests of the host's tables and programs against hostile or careless input: links and special
// files in a library, memory the values may take, inputs whose cost must grow linearly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "host/hs_data.h"
#include "host/hs_data_table.h"
#include "host/host.h"
#include "host/program.h"
#include "host/test_util.h"

namespace fs = std::filesystem;
using namespace vekhost;

namespace {

std::string assign(const TempDir &d, const std::string &ref) {
  std::string err;
  EXPECT_TRUE(assign_library(ref, d.path.string(), &err)) << err;
  return err;
}

// Opens ref.member for input: the data set, or null with the message in *error.
VekDataSet *open_input(const std::string &ref, const std::string &member, std::string *error, int *status = nullptr) {
  return open_data_set({ref, member}, false, error, status);
}

// Writes a one-column table a = 1 through the services, then closes it; the close status.
int write_small_table(const std::string &ref, const std::string &member, const std::function<void()> &before_close) {
  std::string err;
  VekDataSet *out = open_data_set({ref, member}, true, &err);
  EXPECT_NE(out, nullptr) << err;
  if (out == nullptr) return -1;
  VekPutList *pl = nullptr;
  EXPECT_EQ(xvputi(out, 1, 0, &pl), 0);
  double a = 1;
  VekVarDesc d;
  xvnamei(&d);
  d.name = "a";
  d.name_length = 1;
  d.type = VEK_TYPE_NUMERIC;
  d.length = 8;
  EXPECT_EQ(xvputd(pl, &d, 0, &a, 8), 0);
  EXPECT_EQ(xvpute(pl), 0);
  VekReadRequest req;
  std::memset(&req, 0, sizeof req);
  req.data_set = out;
  EXPECT_EQ(xyvput(pl, 0), 0);
  EXPECT_EQ(out->engine[VEK_ENGINE_WRITE](&req), 0);
  before_close();
  return close_data_set(out);
}

// The time a linear pass over the long inputs below may take: a quadratic one takes minutes.  The
// sanitizers slow every step several times over, and a loaded machine more.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kLinearLimit = 40.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr double kLinearLimit = 40.0;
#else
constexpr double kLinearLimit = 10.0;
#endif
#else
constexpr double kLinearLimit = 10.0;
#endif

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Sets MEMSIZE for one test.
struct MemorySize {
  explicit MemorySize(const std::string &v) { set_option("MEMSIZE", v); }
  ~MemorySize() { set_option("MEMSIZE", ""); }
};

}  // namespace

TEST(HostLibraryFiles, TemporaryFilesNeverWriteThroughLinks) {
  TempDir d, outside;
  assign(d, "TL");
  std::string victim = outside.write("victim.txt", "keep me");
  // The schema's temporary name follows the table's: a link planted under it must not be used.
  ASSERT_EQ(write_small_table("TL", "T", [&] {
              for (auto &e : fs::directory_iterator(d.path)) {
                std::string n = e.path().filename().string();
                if (n.rfind(".t.csv.tmp", 0) == 0) fs::create_symlink(victim, d.path / (n + ".schema"));
              }
            }), 0);
  EXPECT_EQ(outside.read("victim.txt"), "keep me");
  std::string err;
  VekDataSet *ds = open_input("TL", "T", &err);
  ASSERT_NE(ds, nullptr) << err;
  EXPECT_EQ(row_count(ds), 1);
  abandon_data_set(ds);

  // A catalog entry's temporary file likewise.
  fs::create_directory(d.path / "cat.catalog");
  fs::create_symlink(victim, d.path / "cat.catalog" / ("e.kind.tmp" + std::to_string(getpid())));
  VekLibRequest lr = catalog_request("TL", "CAT", 2);
  VekLibrary *lib = nullptr;
  ASSERT_EQ(xlopen(&lr, &lib), 0);
  VekMemberRequest mr = entry_request(lib, "E", "KIND", 2);
  VekMember *m = nullptr;
  ASSERT_EQ(xlmopen(&mr, &m), 0);
  int32_t v = 42;
  VekRecordRequest rr;
  std::memset(&rr, 0, sizeof rr);
  rr.data = &v;
  rr.length = 4;
  rr.type = 1;
  ASSERT_EQ(xlmwrit(m, &rr), 0);
  EXPECT_EQ(xlmclos(m, 0), 0);
  EXPECT_EQ(outside.read("victim.txt"), "keep me");
  mr.mode = 1;
  ASSERT_EQ(xlmopen(&mr, &m), 0);
  int32_t back = 0;
  rr.data = &back;
  rr.capacity = 4;
  EXPECT_EQ(xlmread(m, &rr), 0);
  EXPECT_EQ(back, 42);
  EXPECT_EQ(xlmclos(m, 0), 0);
  EXPECT_EQ(xlclose(lib, 0), 0);
}

TEST(HostLibraryFiles, ReadsStayInsideTheLibraryAndOnRegularFiles) {
  TempDir d, outside;
  assign(d, "TR");
  std::string secret = outside.write("secret.csv", "a\n1\n");
  std::string secret_schema = outside.write("secret.schema", "vek-schema 1\ncolumn \"a\" num 8\n");
  fs::create_symlink(secret, d.path / "out.csv");
  d.write("real.csv", "a\n1\n");
  fs::create_symlink(d.path / "real.csv", d.path / "within.csv");  // a link inside the folder is fine
  d.write("sch.csv", "a\n1\n");
  fs::create_symlink(secret_schema, d.path / "sch.schema");
  ASSERT_EQ(mkfifo((d.path / "fifo.csv").c_str(), 0600), 0);
  d.write("fsch.csv", "a\n1\n");
  ASSERT_EQ(mkfifo((d.path / "fsch.schema").c_str(), 0600), 0);
  fs::create_directory(d.path / "dir.csv");
  struct Case {
    const char *member;
    const char *why;  // "" when the table reads
  } cases[] = {
      {"OUT", "leads outside the library"}, {"WITHIN", ""},
      {"SCH", "leads outside the library"}, {"FIFO", "not a regular file"},
      {"FSCH", "not a regular file"},       {"DIR", "not a regular file"},
  };
  for (const Case &c : cases) {
    std::string err;
    int status = 0;
    VekDataSet *ds = open_input("TR", c.member, &err, &status);
    if (*c.why == '\0') {
      ASSERT_NE(ds, nullptr) << c.member << ": " << err;
      EXPECT_EQ(row_count(ds), 1);
      abandon_data_set(ds);
    } else {
      EXPECT_EQ(ds, nullptr) << c.member;
      EXPECT_EQ(status, VEK_DS_OPEN_FAILED) << c.member;
      EXPECT_NE(err.find(c.why), std::string::npos) << c.member << ": " << err;
    }
  }
  // A catalog entry that leads outside is not read either.
  fs::create_directory(d.path / "cat.catalog");
  fs::create_symlink(secret, d.path / "cat.catalog" / "e.kind");
  VekLibRequest lr = catalog_request("TR", "CAT", 1);
  VekLibrary *lib = nullptr;
  ASSERT_EQ(xlopen(&lr, &lib), 0);
  VekMemberRequest mr = entry_request(lib, "E", "KIND", 1);
  VekMember *m = nullptr;
  clear_captured();
  EXPECT_EQ(xlmopen(&mr, &m), VEK_LM_FAILED);
  EXPECT_NE(captured_log().find("leads outside the library"), std::string::npos) << captured_log();
  EXPECT_EQ(xlclose(lib, 0), 0);
}

// Only a missing schema means "infer the types": with an unreadable one, 007 would be read as 7.
TEST(HostLibraryFiles, UnreadableSchemaIsAnError) {
  TempDir d;
  assign(d, "TU");
  d.write("loop.csv", "code\n007\n");
  fs::create_symlink(d.path / "loop.schema", d.path / "loop.schema");
  d.write("locked.csv", "code\n007\n");
  d.write("locked.schema", "vek-schema 1\ncolumn \"code\" char 3\n");
  fs::permissions(d.path / "locked.schema", fs::perms::none);
  std::vector<std::string> members{"LOOP"};
  if (geteuid() != 0) members.push_back("LOCKED");  // the super-user reads it all the same
  for (const std::string &member : members) {
    std::string err;
    int status = 0;
    EXPECT_EQ(open_input("TU", member, &err, &status), nullptr) << member;
    EXPECT_EQ(status, VEK_DS_OPEN_FAILED) << member;
    EXPECT_NE(err.find(".schema cannot be read"), std::string::npos) << member << ": " << err;
  }
  d.write("none.csv", "code\n007\n");  // no schema at all: inferred
  std::string err;
  VekDataSet *ds = open_input("TU", "NONE", &err);
  ASSERT_NE(ds, nullptr) << err;
  EXPECT_EQ(numeric_value(ds, 0, 1), 7.0);
  abandon_data_set(ds);
}

// Only a byte-order mark at the very start is skipped; one in a name would not read back the same.
TEST(HostLibraryFiles, ByteOrderMarkOnlyAtTheStart) {
  TempDir d;
  assign(d, "TB");
  d.write("one.csv", "\xEF\xBB\xBF" "a,b\n1,2\n");
  d.write("two.csv", "\xEF\xBB\xBF\xEF\xBB\xBF" "a,b\n1,2\n");
  d.write("blank.csv", " \xEF\xBB\xBF" "a,b\n1,2\n");
  std::string err;
  VekDataSet *ds = open_input("TB", "ONE", &err);
  ASSERT_NE(ds, nullptr) << err;
  EXPECT_EQ(variable(ds, 1)->name, "a");
  abandon_data_set(ds);
  for (const char *m : {"TWO", "BLANK"}) {
    EXPECT_EQ(open_input("TB", m, &err), nullptr) << m;
    EXPECT_NE(err.find("Column 1 of the header"), std::string::npos) << err;
  }
}

// Character values cost what they hold, not their declared length; the values together stay
// within MEMSIZE, with an error that names the table.
TEST(HostLibraryFiles, TableCutShortWhileItIsReadIsRefused) {
  TempDir d;
  assign(d, "CUT");
  // A table of some 600 pages: read row by row, and (with the threshold lowered) in parts on
  // several threads.  Once mapped, the file is cut to its header and first rows.
  std::string text = "a,b,c\n";
  for (int i = 0; text.size() < (size_t{2} << 20); ++i)
    text += std::to_string(i) + "," + std::to_string(i % 7) + ".25,x" + std::to_string(i % 13) + "\n";
  d.write("big.csv", text);
  static std::string cut_path;
  static off_t cut_at;
  cut_path = (d.path / "big.csv").string();
  cut_at = static_cast<off_t>(text.find('\n', 5000) + 1);
  const size_t min_bytes = parallel_read_min_bytes;
  for (size_t parts_from : {min_bytes, size_t{1} << 16}) {
    d.write("big.csv", text);
    parallel_read_min_bytes = parts_from;
    table_mapped_hook = [](const std::string &path) {
      if (path == cut_path) {
        EXPECT_EQ(truncate(path.c_str(), cut_at), 0);
      }
    };
    std::string err;
    int status = 0;
    VekDataSet *ds = open_input("CUT", "BIG", &err, &status);
    table_mapped_hook = nullptr;
    parallel_read_min_bytes = min_bytes;
    EXPECT_EQ(ds, nullptr) << parts_from;
    EXPECT_EQ(status, VEK_DS_OPEN_FAILED);
    EXPECT_EQ(err, "The file " + cut_path + " of the data set CUT.BIG was cut short while it was read; the data "
                   "set is not read.") << parts_from;
    if (ds != nullptr) close_data_set(ds);
  }
  // A small table cut within its one page (no fault: the bytes past the end read as zeros).
  d.write("small.csv", "a,b\n1,2\n3,4\n5,6\n");
  cut_path = (d.path / "small.csv").string();
  cut_at = 8;
  table_mapped_hook = [](const std::string &path) {
    if (path == cut_path) {
      EXPECT_EQ(truncate(path.c_str(), cut_at), 0);
    }
  };
  std::string small_err;
  EXPECT_EQ(open_input("CUT", "SMALL", &small_err), nullptr);
  table_mapped_hook = nullptr;
  EXPECT_NE(small_err.find("of the data set CUT.SMALL was cut short while it was read"), std::string::npos) << small_err;
  // The file as it is now reads, and a table whose file stays whole is not taken for one cut.
  std::string err;
  VekDataSet *ds = open_input("CUT", "BIG", &err);
  ASSERT_NE(ds, nullptr) << err;
  EXPECT_GT(ds->rows, 100);
  close_data_set(ds);
}

TEST(HostLimits, TableMemoryIsBoundedByMemorySize) {
  TempDir d;
  assign(d, "TM");
  const int rows = 200000;
  std::string wide = "s\n", inferred = "s\n" + std::string(32767, 'x') + "\n", numbers = "a\n";
  for (int i = 0; i < rows; ++i) {
    wide += "y\n";
    inferred += "z\n";
    numbers += "1\n";
  }
  d.write("wide.csv", wide);
  d.write("wide.schema", "vek-schema 1\ncolumn \"s\" char 32767\n");
  d.write("inferred.csv", inferred);
  d.write("numbers.csv", numbers);
  MemorySize limit("64M");  // padded, the first two would take 6.5 GB
  std::string err;
  for (const char *m : {"WIDE", "INFERRED"}) {
    VekDataSet *ds = open_input("TM", m, &err);
    ASSERT_NE(ds, nullptr) << m << ": " << err;
    EXPECT_EQ(row_count(ds), m[0] == 'W' ? rows : rows + 1);
    EXPECT_EQ(variable(ds, 1)->length, 32767);
    std::string last = char_value(ds, row_count(ds) - 1, 1);
    EXPECT_EQ(last.size(), 32767u);
    EXPECT_EQ(last.substr(0, 2), m[0] == 'W' ? "y " : "z ");
    abandon_data_set(ds);
  }
  // 200,000 numbers take 1.6 MB: more than a memory size of 1 MB, and more than 3 MB leaves
  // beside another such table held open.
  {
    MemorySize small("1M");
    int status = 0;
    EXPECT_EQ(open_input("TM", "NUMBERS", &err, &status), nullptr);
    EXPECT_EQ(status, VEK_DS_OPEN_FAILED);
    EXPECT_NE(err.find("TM.NUMBERS"), std::string::npos) << err;
    EXPECT_NE(err.find("MEMSIZE=1048576"), std::string::npos) << err;
  }
  MemorySize three("3M");
  VekDataSet *first = open_input("TM", "NUMBERS", &err);
  ASSERT_NE(first, nullptr) << err;
  EXPECT_EQ(open_input("TM", "NUMBERS", &err), nullptr);
  abandon_data_set(first);
  VekDataSet *again = open_input("TM", "NUMBERS", &err);
  EXPECT_NE(again, nullptr) << err;
  abandon_data_set(again);
}

TEST(HostLimits, MacroValuesAndPathsAreChecked) {
  std::string prog = "%let a = ab;\n";
  for (int i = 0; i < 32; ++i) prog += "%let a = &a&a;\n";
  prog += "%put &a&a;\n";
  clear_captured();
  ProgramResult pr = run_program(prog, "double.vek");
  // 2 bytes doubled 15 times is 65,536: the 15th doubling is the first refused, and every later one.
  EXPECT_EQ(pr.errors, 32 - 14 + 1);
  EXPECT_EQ(get_macro("A").size(), 32768u);
  std::string log = captured_log();
  EXPECT_NE(log.find("ERROR: The value of the macro variable A would be longer than 65534 bytes (line 16, column 1)."),
            std::string::npos)
      << log.substr(0, 400);
  EXPECT_NE(log.find("ERROR: The text of %PUT would be longer than 65534 bytes (line 34"), std::string::npos);

  std::string err;
  EXPECT_FALSE(assign_library("NUL", std::string("/tmp\0/etc", 9), &err));
  EXPECT_NE(err.find("NUL byte"), std::string::npos) << err;
  EXPECT_FALSE(assign_fileref("NUL", std::string("/tmp/a\0b", 8), &err));
  clear_captured();
  pr = run_program(std::string("libname nul '/tmp\0/etc';\n", 25), "nul.vek");
  EXPECT_EQ(pr.errors, 1);
  EXPECT_FALSE(library_assigned("NUL"));
}

TEST(HostLimits, LongInputsTakeLinearTime) {
  // 100,000 statements (1.2 MB).
  std::string prog;
  for (int i = 0; i < 100000; ++i) prog += "%let a = 1;\n";
  auto t0 = std::chrono::steady_clock::now();
  ProgramResult pr = run_program(prog, "long.vek");
  EXPECT_EQ(pr.errors, 0);
  EXPECT_LT(seconds_since(t0), kLinearLimit);

  TempDir d;
  assign(d, "TT");
  // 400,000 rows of one blank value before a last row, and a header of 70,000 columns.
  d.write("blank.csv", "a\n" + std::string(400000, '\n') + "1\n");
  std::string header;
  for (int i = 0; i < 70000; ++i) header += (i ? ",c" : "c") + std::to_string(i);
  d.write("wide.csv", header + "\n" + std::string(69999, ',') + "5\n");
  std::string err;
  t0 = std::chrono::steady_clock::now();
  VekDataSet *ds = open_input("TT", "BLANK", &err);
  ASSERT_NE(ds, nullptr) << err;
  EXPECT_EQ(row_count(ds), 400001);
  EXPECT_EQ(numeric_value(ds, 400000, 1), 1.0);
  abandon_data_set(ds);
  ds = open_input("TT", "WIDE", &err);
  ASSERT_NE(ds, nullptr) << err;
  EXPECT_EQ(variable_count(ds), 70000);
  EXPECT_EQ(numeric_value(ds, 0, 70000), 5.0);
  abandon_data_set(ds);
  EXPECT_LT(seconds_since(t0), kLinearLimit);
}
