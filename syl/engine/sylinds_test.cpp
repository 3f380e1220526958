// The memory store filled a part at a time, with other threads making the next part's pages: the
// model, its counts and the log are those of one copy of all the rows, whatever the part's size,
// with rows left out by their frequency and with the last part as large as the others or not.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "syl/engine/sylinds.h"
#include "syl/front/sylfront_testutil.h"

namespace {

// Two interval inputs and a nominal one; the frequency is 0 or missing in some rows, which the
// training input leaves out.
std::string table(int rows) {
  std::ostringstream out;
  out << "x1,x2,c,f,y\n";
  for (int i = 0; i < rows; ++i) {
    const int a = (i * 37) % 1000, b = (i * 7919) % 997, k = (i * 11) % 5;
    const int y = (a + 3 * b + 400 * (k == 2)) % 2000 > 1100 ? 1 : 0;
    out << a / 10.0 << "," << b << "," << static_cast<char>('A' + k) << ",";
    if (i % 13 == 5) out << 0;
    else if (i % 29 != 7) out << 1 + i % 3;
    out << "," << y << "\n";
  }
  return out.str();
}

struct Outcome {
  int status = -1;
  std::string log;
  std::vector<std::string> files;
};

Outcome grow(const std::string &rows) {
  syltest::Step s(" data=kit.rows criterion=gini maxdepth=4 leafsize=5 nodesample=2000;\n"
                  " target y / level=binary;\n input x1 x2 / level=interval;\n input c / level=nominal;\n"
                  " freq f;\n performance ram;\n interact;\n train;\n"
                  " save model=kit.model nodestats=kit.ns;\nrun;\nquit;\n",
                  "SYLVA", "", "", {{"rows", rows}});
  Outcome r;
  r.status = s.ended.status;
  r.log = s.log;
  for (const char *f : {"model.csv", "ns.csv"}) r.files.push_back(syltest::slurp(s.dir / f));
  return r;
}

struct Settings {
  std::string threads = vekhost::get_option("THREADS"), cpus = vekhost::get_option("CPUCOUNT");
  int64_t part = syl_inds_store_part_bytes;
  syltest::Planner planner = syltest::planner();
  Settings() {
    syltest::planner().minimum = 8e6;
    syltest::planner().sufficient = 16e6;
    syltest::planner().task = 4e6;
    vekhost::set_option("THREADS", "YES");
    vekhost::set_option("CPUCOUNT", "4");
  }
  ~Settings() {
    vekhost::set_option("THREADS", threads);
    vekhost::set_option("CPUCOUNT", cpus);
    syl_inds_store_part_bytes = part;
    syltest::planner() = planner;
  }
};

}  // namespace

TEST(SylMemoryStore, FilledInPartsAsInOneCopy) {
  Settings settings;
  const std::string rows = table(2900);
  const int64_t before = syl_inds_store_parts;
  const Outcome one = grow(rows);
  ASSERT_EQ(one.status, 0) << one.log;
  EXPECT_EQ(syl_inds_store_parts, before) << "a store of 2,900 rows is filled in one copy";
  EXPECT_NE(one.log.find("2585 of the 2900 observations"), std::string::npos) << one.log;
  for (const std::string &f : one.files) EXPECT_GT(f.size(), 100u);
  // A row of the store holds 6 values (48 bytes), and the store is sized for the 2,585 rows the
  // counting found: 517 rows a part fill it in exactly five parts, 600 rows in four parts and one
  // of 185 rows, 1 row a part in a round a row.
  struct Case {
    int64_t rows_a_part, rounds;
  };
  for (const Case c : {Case{517, 5}, Case{600, 5}, Case{1, 2585}}) {
    syl_inds_store_part_bytes = 48 * c.rows_a_part;
    const int64_t parts = syl_inds_store_parts;
    const Outcome got = grow(rows);
    EXPECT_EQ(syl_inds_store_parts - parts, c.rounds) << c.rows_a_part;
    EXPECT_EQ(got.status, one.status) << c.rows_a_part << got.log;
    EXPECT_EQ(got.log, one.log) << c.rows_a_part;
    for (size_t f = 0; f < one.files.size(); ++f)
      EXPECT_EQ(got.files[f], one.files[f]) << c.rows_a_part << " file " << f;
  }
}
