// Binary likelihood fits on worker threads over per-thread row files, run as whole steps: the
// threaded fit must give what the fit on one thread gives, pages must really be dealt over the
// threads, and every failure must end the step with no row file left behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/hs_rzkit.h"
#include "host/program.h"
#include "host/qjdb.h"
#include "qjr/control/qjrctx.h"
#include "qjr/control/qjrtest_proc.h"

namespace fs = std::filesystem;

namespace {

// The procedures, and the toolkit's and the pools' failure hooks cleared at the end.
struct Installed : QjrInstalled {
  ~Installed() {
    vekhost::rz_failures() = vekhost::RzFailures{};
    vekhost::pool_refuse_created_with(-1);
  }
};

// A folder of its own for the test's tables and for UTILPATH.
struct Folder {
  fs::path path;
  Folder() {
    path = fs::temp_directory_path() / ("qjrthr_" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path / "util");
    // The credit rows in two BY groups (the first 300 rows and the rest), with a frequency of 0, 1
    // or 2.
    std::ifstream in(std::string(VEK_SOURCE_DIR) + "/examples/data/credit.csv");
    std::ofstream out(path / "credit2.csv");
    std::string line;
    std::getline(in, line);
    out << "grp,f," << line << "\n";
    for (int i = 0; std::getline(in, line); ++i) out << (i < 300 ? 1 : 2) << "," << i % 3 << "," << line << "\n";
  }
  ~Folder() { fs::remove_all(path); }
  bool utilEmpty() const { return fs::is_empty(path / "util"); }
};

struct StepRun {
  vekhost::ProgramResult result;
  std::string log, listing;
  // "#qjr row" values of every table of that name, in the order printed.
  std::vector<std::vector<std::string>> rows(const std::string &table) const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(listing);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
      if (line.rfind("#qjr table ", 0) == 0) inside = line.compare(11, table.size() + 1, table + " ") == 0;
      else if (inside && line.rfind("#qjr row ", 0) == 0) {
        std::vector<std::string> cells;
        std::stringstream s(line.substr(9));
        std::string c;
        while (std::getline(s, c, ',')) cells.push_back(c);
        out.push_back(cells);
      }
    }
    return out;
  }
};

StepRun run(const Folder &f, const std::string &statements, const std::string &performance) {
  vekhost::clear_captured();
  const std::string program =
      "libname ex '" + std::string(VEK_SOURCE_DIR) + "/examples/data';\nlibname t '" + f.path.string() +
      "';\noptions debugswitches='qjrtables' utilpath='" + (f.path / "util").string() + "';\n" +
      "proc qjdb data=t.credit2 catalog=work.c2cat; class job region bad; var grp f age income debt; target bad; run;\n" +
      statements + performance + " run;\n";
  StepRun r;
  r.result = vekhost::run_program(program, "qjrthr_test.vek");
  r.log = vekhost::captured_log();
  r.listing = vekhost::captured_listing();
  return r;
}

// Every number of the tables named agrees to 1e-12 relative (texts exactly).
void sameTables(const StepRun &one, const StepRun &threaded, const std::string &what) {
  ASSERT_FALSE(one.rows("ParameterEstimates").empty()) << what;
  for (const char *table : {"ParameterEstimates", "CovB", "GlobalTest", "Type3Analysis", "OddsRatios"}) {
    const auto a = one.rows(table), b = threaded.rows(table);
    ASSERT_EQ(a.size(), b.size()) << what << " " << table;
    for (size_t r = 0; r < a.size(); ++r) {
      ASSERT_EQ(a[r].size(), b[r].size()) << what << " " << table;
      for (size_t c = 0; c < a[r].size(); ++c) {
        char *end = nullptr;
        const double x = std::strtod(a[r][c].c_str(), &end);
        if (a[r][c].empty() || *end != '\0') {
          EXPECT_EQ(a[r][c], b[r][c]) << what << " " << table << " " << r << "," << c;
          continue;
        }
        const double y = std::stod(b[r][c]);
        // A covariance is compared at the scale of its row's and column's variances.
        double scale = std::fabs(x);
        if (std::string(table) == "CovB" && c >= 1) {
          // The rows of every BY group's matrix follow one another.
          const size_t n = a[r].size() - 1, first = r - r % n;
          scale = std::sqrt(std::fabs(std::stod(a[r][r - first + 1]) * std::stod(a[first + c - 1][c])));
        }
        EXPECT_NEAR(y, x, 1e-12 * std::max(scale, 1e-300)) << what << " " << table << " " << r << "," << c;
      }
    }
  }
}

const char *kCredit = "proc qjreg data=t.credit2 qjdbcat=work.c2cat; class job region bad; by grp;";
const char *kModel = " model bad = age income debt job region / covb";
const char *kThreads = " performance threads cpucount=4 details obscutoff=10 parmscutoff=2";

TEST(QjrThreads, ThreadedFitsEqualTheFitOnOneThread) {
  Installed proc;
  Folder folder;
  struct Case {
    const char *freq, *link, *performance;
    int64_t opensPerGroup;  // paged-file opens of a group's one fit: T for writing, the files with pages for reading
  } cases[] = {
      {"", "", " rzioppagesize=1", 8},                          // 1 KB pages: every thread has pages
      {"", "", "", 5},                                           // one page of 64 KB: one file is read
      {"", "", " representation=sparse rzioppagesize=1", 8},    // rows stored sparse
      {" freq f;", "", " rzioppagesize=1", 8},                   // rows of frequency 0 left out, 2 counted twice
      {" freq f;", "", " representation=sparse rzioppagesize=1", 8},
      {"", " link=probit", " rzioppagesize=1", 8},
      {"", " noint", " representation=sparse rzioppagesize=1", 8},  // no intercept column
      {"", " link=cloglog", " representation=sparse", 5},
  };
  for (const Case &c : cases) {
    const std::string model = std::string(kCredit) + c.freq + kModel + c.link + ";";
    SCOPED_TRACE(model + c.performance);
    const StepRun one = run(folder, model, "");
    ASSERT_LE(one.result.last_status, 4) << one.log;  // NOINT warns of its coding
    EXPECT_TRUE(one.rows("PerfSettings").empty());
    const int64_t opens = vekhost::rziop_stats().opens;
    const StepRun many = run(folder, model, std::string(kThreads) + c.performance + ";");
    ASSERT_EQ(many.result.last_status, one.result.last_status) << many.log;
    sameTables(one, many, c.performance);
    EXPECT_EQ(vekhost::rziop_stats().opens - opens, 2 * c.opensPerGroup);
    // What ran: four threads over utility files, in both groups.
    const auto settings = many.rows("PerfSettings");
    ASSERT_FALSE(settings.empty());
    const auto timing = many.rows("ScalableTiming");
    ASSERT_EQ(timing.size(), 4u);  // two groups: the threaded passes, then the rest
    EXPECT_EQ(timing[0][0], "Threaded likelihood passes");
    EXPECT_EQ(timing[0][1], "4");
    EXPECT_EQ(timing[1][0], "Everything else");
    EXPECT_EQ(vekhost::rziop_live_files(), 0);
    EXPECT_TRUE(folder.utilEmpty());
  }
}

TEST(QjrThreads, SettingsTableShowsWhatRan) {
  Installed proc;
  Folder folder;
  const StepRun r = run(folder, std::string(kCredit) + kModel + ";",
                    std::string(kThreads) + " representation=sparse rzioppagesize=2 rziopnumbuffers=3;");
  ASSERT_EQ(r.result.failed_steps, 0) << r.log;
  const auto s = r.rows("PerfSettings");
  std::vector<std::string> want = {"Threads:On",         "Number of Threads:4",  "Threaded Reading:No",
                                   "Row Storage:Sparse", "Page Size (KB):2",     "Page Buffers:3",
                                   "Observation Cut-off:10", "Parameter Cut-off:2"};
  ASSERT_EQ(s.size(), 2 * want.size());  // once per group's fit
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(s[i][0] + ":" + s[i][1], want[i]);
}

// The first page of the first thread's file, as written: the row count at byte 0; dense rows from
// byte 8 of m values (the intercept 1 first), the target's level and the frequency (and two work
// slots); sparse rows with the count and positions of their nonzero values from byte 4 and the
// values from byte 3 S / 8.  The first rows of the table in order, and as many dense rows as fit.
TEST(QjrThreads, PageLayoutAsWritten) {
  Installed proc;
  Folder folder;
  const int bad[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};  // the first rows of credit.csv
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    vekhost::rziop_stats().capture = true;
    const StepRun r = run(folder, std::string(kCredit) + kModel + ";",
                          std::string(kThreads) + (sparse ? " representation=sparse" : "") + " rzioppagesize=1;");
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    const std::vector<char> page = vekhost::rziop_stats().captured;
    ASSERT_EQ(page.size(), 1024u);
    // m: the parameters of the first group's fit.
    const auto est = r.rows("ParameterEstimates");
    size_t m = 1;
    while (m < est.size() && est[m][0] != est[0][0]) ++m;
    int32_t rows = 0;
    std::memcpy(&rows, page.data(), 4);
    auto at = [&](size_t byte) {
      double v;
      std::memcpy(&v, page.data() + byte, 8);
      return v;
    };
    std::vector<double> y;
    if (!sparse) {
      EXPECT_EQ(rows, static_cast<int32_t>((1024 - 8) / (8 * (m + 4))));
      for (int32_t i = 0; i < rows; ++i) {
        const size_t row = 8 + static_cast<size_t>(i) * 8 * (m + 4);
        EXPECT_EQ(at(row), 1.0);
        y.push_back(at(row + 8 * m));
        EXPECT_EQ(at(row + 8 * (m + 1)), 1.0);
      }
    } else {
      size_t ints = 4, doubles = 3 * (1024 / 8);
      for (int32_t i = 0; i < rows; ++i) {
        int32_t k = 0, first = -1;
        std::memcpy(&k, page.data() + ints, 4);
        std::memcpy(&first, page.data() + ints + 4, 4);
        ASSERT_TRUE(k >= 1 && static_cast<size_t>(k) <= m);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(at(doubles), 1.0);
        y.push_back(at(doubles + 8 * static_cast<size_t>(k)));
        EXPECT_EQ(at(doubles + 8 * (static_cast<size_t>(k) + 1)), 1.0);
        ints += 4 * (static_cast<size_t>(k) + 1);
        doubles += 8 * (static_cast<size_t>(k) + 4);
      }
      EXPECT_LE(ints, 3 * (1024 / 8));
      EXPECT_LE(doubles, 1024u);
    }
    ASSERT_GE(y.size(), 2u);
    // The level of bad = 1 is the same on every row that has it.
    const double one = bad[0] == 1 ? y[0] : 1.0 - y[0];
    for (size_t i = 0; i < y.size() && i < 9; ++i) EXPECT_EQ(y[i], bad[i] == 1 ? one : 1.0 - one) << i;
  }
}

// Threads are not used below the cut-offs, with NOUTILFILES or NOTHREADS, or when the memory
// of the threads' work is refused (then with a note; the fit is the same).
TEST(QjrThreads, FitsOnOneThreadWhenThreadsAreOffOrRefused) {
  Installed proc;
  Folder folder;
  const std::string model = std::string(kCredit) + kModel + ";";
  const StepRun one = run(folder, model, "");
  struct Case {
    const char *performance;
    bool refuse;
    const char *note;
  } cases[] = {
      {" performance threads cpucount=4 obscutoff=301 parmscutoff=2;", false, nullptr},
      {" performance threads cpucount=4 obscutoff=10 parmscutoff=50;", false, nullptr},
      {" performance threads cpucount=4 obscutoff=10 parmscutoff=2 noutilfiles;", false, nullptr},
      {" performance nothreads cpucount=4 obscutoff=10 parmscutoff=2;", false, nullptr},
      {" performance threads cpucount=4 obscutoff=10 parmscutoff=2;", true,
       "NOTE: The memory for the work of 4 threads could not be had; the fit runs on one thread."},
      {" performance threads cpucount=1 obscutoff=10 parmscutoff=2;", true,
       "NOTE: The memory for the threads' work could not be had; the fit runs on one thread."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.performance);
    vekhost::pool_refuse_created_with(c.refuse ? 4 : -1);
    const int64_t opens = vekhost::rziop_stats().opens;
    const StepRun r = run(folder, model, c.performance);
    vekhost::pool_refuse_created_with(-1);
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    EXPECT_EQ(vekhost::rziop_stats().opens, opens);
    sameTables(one, r, c.performance);
    if (c.note != nullptr) {
      const size_t at = r.log.find(c.note);
      EXPECT_NE(at, std::string::npos) << r.log;
      EXPECT_EQ(r.log.find(c.note, at + 1), std::string::npos) << "once for the step";
    }
  }
}

// Failures of the row files and of the workers end the step (1012) with their message or debug
// line, and leave no row file behind.
TEST(QjrThreads, FailuresEndTheStepAndLeaveNoFile) {
  Installed proc;
  Folder folder;
  struct Case {
    void (*inject)();
    const char *text;
  } cases[] = {
      {[] {
         vekhost::rz_failures().iop_write_call = vekhost::rziop_stats().writes + 3;
         vekhost::rz_failures().iop_write_status = 0x803fc80fu;
       },
       "ERROR: A page of a thread's row file could not be written: no space is left on its device."},
      {[] { vekhost::rz_failures().iop_write_call = vekhost::rziop_stats().writes + 5; },
       "ERROR: A page of a thread's row file could not be written."},
      {[] { vekhost::rz_failures().iop_load = true; }, "DEBUG: rzExtensionLoad failed"},
      {[] { vekhost::rz_failures().eutil_load = true; }, "DEBUG: rzExtensionLoad failed for rzeutil"},
      {[] { vekhost::rz_failures().iop_file = true; }, "DEBUG: rzPGetMemHandle failed"},
      {[] { vekhost::rz_failures().iop_info = true; }, "DEBUG: rzPInfo failed"},
      {[] { vekhost::rz_failures().iop_page_size = true; }, "DEBUG: rzPPSize failed"},
      {[] { vekhost::rz_failures().iop_open = true; }, "DEBUG: rzPOpen failed"},
      {[] { vekhost::rz_failures().iop_close = true; }, "DEBUG: rzPClose failed"},
      {[] { vekhost::rz_failures().create = true; }, "DEBUG: tpdlCreate failed in zpudi"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    vekhost::rz_failures() = vekhost::RzFailures{};
    c.inject();
    const StepRun r = run(folder, std::string(kCredit) + kModel + ";", std::string(kThreads) + " rzioppagesize=1;");
    vekhost::rz_failures() = vekhost::RzFailures{};
    EXPECT_EQ(r.result.failed_steps, 1);
    EXPECT_EQ(r.result.last_status, 1012);
    EXPECT_NE(r.log.find(c.text), std::string::npos) << r.log;
    EXPECT_TRUE(r.rows("ParameterEstimates").empty());
    EXPECT_EQ(vekhost::rziop_live_files(), 0);
    EXPECT_TRUE(folder.utilEmpty());
  }
}

}  // namespace
