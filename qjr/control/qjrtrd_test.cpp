// Reading an encoded table on the host's threads in the likelihood pass, run as whole steps: the
// pass must find what reading the rows on one thread finds, the host must really have read blocks on
// several threads, and every refusal must leave a step that reads on one thread with the same results.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/hs_rzkit.h"
#include "host/hs_thread_read.h"
#include "qjr/control/qjrtest_util.h"

namespace fs = std::filesystem;
using qjrtest::StepRun;

namespace {

struct Installed : qjrtest::Installed {
  ~Installed() {
    vekhost::thread_read_hooks() = vekhost::ThreadReadHooks{};
    vekhost::pool_refuse_created_with(-1);
  }
};

// The credit rows in two BY groups of 300 rows, the 13 rows without a job first, with a frequency
// of -1, 0, 1 or 2 (rows of a frequency that is not positive are not used); encoded by PROC QJDB.
struct Folder {
  fs::path path;
  Folder() {
    path = fs::temp_directory_path() / ("qjrtrd_" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path / "util");
    std::ifstream in(std::string(VEK_SOURCE_DIR) + "/examples/data/credit.csv");
    std::string header, line;
    std::getline(in, header);
    std::vector<std::string> noJob, rows;
    while (std::getline(in, line)) (qjrtest::split(line, ',').at(4).empty() ? noJob : rows).push_back(line);
    std::ofstream out(path / "credit3.csv");
    out << "grp,f," << header << "\n";
    int i = 0;
    for (const auto *part : {&noJob, &rows})
      for (const auto &r : *part) {
        out << (i < 300 ? 1 : 2) << "," << i % 4 - 1 << "," << r << "\n";
        ++i;
      }
  }
  ~Folder() { fs::remove_all(path); }
  bool utilEmpty() const { return fs::is_empty(path / "util"); }
};

StepRun run(const Folder &f, const std::string &freq, const std::string &performance) {
  return qjrtest::run(
      "libname t '" + f.path.string() + "';\noptions utilpath='" + (f.path / "util").string() + "';\n" +
      "proc qjdb data=t.credit3 catalog=work.c3cat out=work.enc; class job region bad; var grp f age income debt; "
      "target bad; run;\n"
      "proc qjreg data=work.enc qjdbcat=work.c3cat simple; class job region bad; by grp;" + freq +
      " model bad = age income debt job region / covb; performance cpucount=4 details obscutoff=10 parmscutoff=2" +
      performance + "; run;\n");
}

// The rows of every printing of the named tables: texts equal, numbers equal to `tolerance` relative.
void sameTables(const StepRun &a, const StepRun &b, const std::vector<std::string> &names, double tolerance) {
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    for (int k = 0;; ++k) {
      const qjrtest::Table *x = qjrtest::find(a.tables, name, k), *y = qjrtest::find(b.tables, name, k);
      ASSERT_EQ(x == nullptr, y == nullptr);
      if (x == nullptr) {
        EXPECT_GE(k, 2) << "a table of each BY group";
        break;
      }
      ASSERT_EQ(x->rows.size(), y->rows.size());
      for (size_t r = 0; r < x->rows.size(); ++r)
        for (size_t c = 0; c < x->rows[r].size(); ++c) {
          const std::string &u = x->rows[r][c], &v = y->rows[r].at(c);
          char *end = nullptr;
          const double p = std::strtod(u.c_str(), &end);
          if (tolerance == 0 || u.empty() || *end != '\0') EXPECT_EQ(u, v) << r << "," << c;
          else EXPECT_NEAR(std::stod(v), p, tolerance * std::fabs(p)) << r << "," << c;
        }
    }
  }
}

// "Label:Value" of every row of the settings tables.
std::vector<std::string> settings(const StepRun &r) {
  std::vector<std::string> out;
  for (const auto &[name, t] : r.tables)
    if (name == "PerfSettings")
      for (const auto &row : t.rows) out.push_back(row.at(0) + ":" + row.at(1));
  return out;
}

bool has(const std::vector<std::string> &v, const std::string &item) {
  for (const auto &s : v)
    if (s == item) return true;
  return false;
}

// The notes of rows not used, in order.
std::string skippedNotes(const std::string &log) {
  std::string out;
  for (size_t at = log.find("observations were not used"); at != std::string::npos;
       at = log.find("observations were not used", at + 1))
    out += log.substr(log.rfind('\n', at) + 1, at - log.rfind('\n', at) - 1) + ";";
  return out;
}

// Tables that only the rows and their order make, and tables that the interval statistics enter
// (the standardised estimates).
const std::vector<std::string> kExact = {"CovB", "GlobalTest", "OddsRatios", "TargetProfile", "ClassLevelFreq"};
const std::vector<std::string> kSums = {"ParameterEstimates", "SimpleStatistics"};

// The rows read on threads give what the rows read on one thread give: the fits and the pass's
// totals exactly (the rows reach the fits in the table's order), the interval statistics up to the
// order of the additions.  Blocks of 13 rows make a first block of rows without a job only; one
// block of every row leaves three of the four threads without a block.
TEST(QjrThreadedReading, GivesTheSequentialSums) {
  Installed proc;
  Folder folder;
  struct Case {
    const char *freq, *performance;
    int64_t blockRows;
    int32_t busy;  // threads that read blocks in each group
  } cases[] = {
      {"", " threads", 13, 4},
      {" freq f;", " threads representation=sparse", 50, 4},
      {" freq f;", " threads rzioppagesize=1", 1000, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.freq) + c.performance + " " + std::to_string(c.blockRows));
    const StepRun line = run(folder, c.freq, std::string(c.performance) + " iomode=line");
    ASSERT_EQ(line.result.failed_steps, 0) << line.log;
    EXPECT_TRUE(has(settings(line), "Threaded Reading:No"));
    const int64_t gets = vekhost::thread_read_stats().gets;
    vekhost::thread_read_hooks().block_rows = c.blockRows;
    const StepRun threaded = run(folder, c.freq, c.performance);
    ASSERT_EQ(threaded.result.failed_steps, 0) << threaded.log;
    // Both groups were read on the host's threads, the last one as the case asks.
    const auto &stats = vekhost::thread_read_stats();
    EXPECT_EQ(stats.gets - gets, 2);
    EXPECT_EQ(stats.rows, 300);
    EXPECT_EQ(stats.granted, 4);
    EXPECT_EQ(stats.busy_threads, c.busy);
    if (c.busy > 1) {
      EXPECT_GT(stats.system_threads, 1);
    }
    EXPECT_EQ(stats.live, 0);
    sameTables(line, threaded, kExact, 0.0);
    sameTables(line, threaded, kSums, 1e-12);
    EXPECT_EQ(skippedNotes(threaded.log), skippedNotes(line.log));
    EXPECT_NE(skippedNotes(threaded.log), "") << "rows without a job or of frequency 0 are left out";
    // The tables show what ran: the reading on four threads, then the fit's threads.
    const auto s = settings(threaded);
    EXPECT_TRUE(has(s, "Threaded Reading:Yes"));
    EXPECT_TRUE(has(s, "Reading Threads:4"));
    const qjrtest::Table *timing = qjrtest::find(threaded.tables, "ScalableTiming", 1);
    ASSERT_NE(timing, nullptr);
    ASSERT_EQ(timing->rows.size(), 3u);
    EXPECT_EQ(timing->rows[0][0], "Threaded reading");
    EXPECT_EQ(timing->rows[0][1], "4");
    EXPECT_EQ(timing->rows[1][0], "Threaded likelihood passes");
    EXPECT_EQ(vekhost::rziop_live_files(), 0);
    EXPECT_TRUE(folder.utilEmpty());
  }
}

// A reading the host refuses or cannot finish, or per-thread memory that is refused, leaves the rows
// to be read on one thread, with the results of that reading.
TEST(QjrThreadedReading, RefusalsReadOnOneThreadWithTheSameResults) {
  Installed proc;
  Folder folder;
  const StepRun line = run(folder, " freq f;", " threads iomode=line");
  const StepRun one = run(folder, " freq f;", " nothreads");
  ASSERT_EQ(line.result.failed_steps, 0) << line.log;
  ASSERT_EQ(one.result.failed_steps, 0) << one.log;
  struct Case {
    void (*inject)();
    const char *performance;
    const StepRun *same;
    const char *text;  // in the log (null: none)
    bool tried;        // the host's reading was begun
  } cases[] = {
      {[] { vekhost::thread_read_hooks().refuse = true; }, " threads", &line, nullptr, false},
      {[] { vekhost::thread_read_hooks().init_fails = true; }, " threads", &line, nullptr, false},
      {[] { vekhost::thread_read_hooks().get_fails = true; }, " threads", &line, "DEBUG: xotget failed", true},
      {[] {}, " threads obscutoff=601", &one, nullptr, false},
      {[] { vekhost::pool_refuse_created_with(4); }, " threads", &one,
       "NOTE: The memory for the work of 4 threads could not be had; the fit runs on one thread.", false},
      {[] { vekhost::pool_refuse_created_with(4); }, " threads cpucount=1", &one,
       "NOTE: The memory for the threads' work could not be had; the fit runs on one thread.", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.performance + std::string(c.text != nullptr ? c.text : ""));
    vekhost::thread_read_hooks() = vekhost::ThreadReadHooks{};
    vekhost::thread_read_hooks().block_rows = 50;
    c.inject();
    const int64_t gets = vekhost::thread_read_stats().gets;
    const StepRun r = run(folder, " freq f;", c.performance);
    vekhost::pool_refuse_created_with(-1);
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    EXPECT_EQ(vekhost::thread_read_stats().gets - gets, c.tried ? 2 : 0);
    EXPECT_EQ(vekhost::thread_read_stats().live, 0);
    sameTables(*c.same, r, kExact, 0.0);
    sameTables(*c.same, r, kSums, 0.0);
    EXPECT_EQ(skippedNotes(r.log), skippedNotes(c.same->log));
    EXPECT_FALSE(has(settings(r), "Threaded Reading:Yes"));
    if (c.text != nullptr) {
      EXPECT_NE(r.log.find(c.text), std::string::npos) << r.log;
    }
    EXPECT_TRUE(folder.utilEmpty());
  }
}

}  // namespace
