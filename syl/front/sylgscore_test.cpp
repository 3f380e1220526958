// The table a SCORE statement names, while the model it scores is trained: a large one gives its
// values back for the training and is read again for the scoring pass, which scores every row as
// with the values held all along; once the model is trained, the table is read once.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "host/hs_data_table.h"
#include "syl/front/sylfront_testutil.h"

namespace {

std::string rows(int n) {
  std::ostringstream out;
  out << "a,b,c,y\n";
  for (int i = 0; i < n; ++i) {
    const int a = (i * 37) % 101, b = (i * 7919) % 89;
    out << a / 10.0 << "," << b << "," << static_cast<char>('A' + i % 3) << "," << ((a + 2 * b + 7 * (i % 3)) % 5 > 2)
        << "\n";
  }
  return out.str();
}

// Mappings of each table's file (its reads) while a step runs.
std::map<std::string, int> &reads() {
  static std::map<std::string, int> m;
  return m;
}

struct Reads {
  int64_t release = vekhost::idle_release_bytes;
  explicit Reads(int64_t bytes) {
    vekhost::idle_release_bytes = bytes;
    reads().clear();
    vekhost::table_mapped_hook = [](const std::string &path) {
      ++reads()[std::filesystem::path(path).filename().string()];
    };
  }
  ~Reads() {
    vekhost::table_mapped_hook = nullptr;
    vekhost::idle_release_bytes = release;
  }
};

TEST(SylGrmScore, NamedTableIdleWhileTheModelIsTrained) {
  const std::string statements =
      " data=kit.rows maxtrees=3 maxdepth=3 seed=7;\n target y / level=binary;\n input a b / level=interval;\n"
      " input c / level=nominal;\n score data=kit.other out=kit.first;\n score data=kit.again out=kit.second;\n"
      "run;\nquit;\n";
  const std::vector<std::pair<std::string, std::string>> tables = {
      {"rows", rows(600)}, {"other", rows(300)}, {"again", rows(200)}};
  std::string held[2];
  for (const int64_t release : {int64_t{1} << 40, int64_t{0}}) {
    Reads r(release);
    syltest::Step s(statements, "FOREST", "", "", tables);
    ASSERT_EQ(s.ended.status, 0) << s.log;
    const bool gives_back = release == 0;
    // The first SCORE's table is read at the statement and, given back for the training, again for
    // its pass; the second's comes after the training and is read once.
    EXPECT_EQ(reads()["other.csv"], gives_back ? 2 : 1) << release;
    EXPECT_EQ(reads()["again.csv"], 1) << release;
    const std::string first = syltest::slurp(s.dir / "first.csv"), second = syltest::slurp(s.dir / "second.csv");
    EXPECT_GT(first.size(), 300u * 4);
    EXPECT_GT(second.size(), 200u * 4);
    if (!gives_back) {
      held[0] = first;
      held[1] = second;
    } else {
      EXPECT_EQ(first, held[0]);
      EXPECT_EQ(second, held[1]);
    }
  }
}

}  // namespace
