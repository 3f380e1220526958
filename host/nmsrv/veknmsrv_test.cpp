// The name server image: loading by name, pieces of a target with levels, without levels and of
// group variables, distinct and cut names, refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dsup/vekhost.h"
#include "dsup/veknmsrv.h"
#include "host/host.h"

namespace {
std::string text(const VekText *t) { return t ? std::string(t->text, t->length) : "(null)"; }

// Loads the image through the host as a module does and starts a connection.
struct Connection {
  VekNameServer conn{};
  void *image = nullptr;
  int rc = 0;
  Connection() {
    conn.state = 1;
    rc = wiloadv("VEKNMSRV", 3, 1, 0, nullptr, &image);
    void *entry = nullptr;
    if (rc == 0) rc = viidb2g(image, &entry);
    if (rc == 0) {
      void *block = &conn;
      rc = reinterpret_cast<vekhost::ImageEntry>(entry)(&block, nullptr, image);
    }
  }
  ~Connection() {
    if (conn.end) conn.end(&conn);
    if (image) widelet(image);
  }
};
}  // namespace

TEST(NameServer, TargetLevelsGiveDistinctNamePieces) {
  Connection c;
  ASSERT_EQ(c.rc, 0);
  ASSERT_NE(c.conn.request, nullptr);
  ASSERT_NE(c.conn.status_word, nullptr);
  EXPECT_EQ(*c.conn.status_word, 0);
  VekNameRequest &r = *c.conn.request;
  std::memset(&r, 0, sizeof r);
  char nm[] = "species";
  VekText name{32, 7, nm};
  const int L = 5, w = 16;
  std::string levels;
  for (const char *lv : {"setosa", "  versicolor", "a-b c", "a_b_c", "A-B.C"}) {
    std::string s = lv;
    s.resize(w, ' ');
    levels += s;
  }
  std::vector<VekText *> answers(5 * L + 1, nullptr);
  r.count = 1;
  r.name = &name;
  r.levels = levels.data();
  r.level_count = L;
  r.level_width = w;
  r.answers[0] = &answers[0];
  r.answers[1] = &answers[L];
  r.answers[2] = &answers[L + 1];
  ASSERT_EQ(c.conn.name_levels(&c.conn), 0);
  EXPECT_EQ(text(answers[L]), "__species");
  std::vector<std::string> want = {"__speciessetosa", "__speciesversicolor", "__speciesa_b_c",
                                   "__speciesa_b_c2", "__speciesA_B_C3"};
  std::vector<std::string> labels = {"species=setosa", "species=versicolor", "species=a-b c",
                                     "species=a_b_c", "species=A-B.C"};
  for (int i = 0; i < L; ++i) {
    EXPECT_EQ(text(answers[i]), want[i]) << i;
    EXPECT_EQ(text(answers[L + 1 + i]), labels[i]) << i;
  }
  // The pieces stay valid over a second request on the same connection.
  std::memset(&r, 0, sizeof r);
  char gn[] = "region";
  VekText gname{32, 6, gn};
  VekText *pair[2] = {nullptr, nullptr};
  r.count = 1;
  r.name = &gname;
  r.code = 3;
  r.answers[0] = &pair[0];
  r.answers[1] = &pair[1];
  ASSERT_EQ(c.conn.name_plain(&c.conn), 0);
  EXPECT_EQ(text(pair[0]), "____region");
  EXPECT_EQ(text(pair[1]), "region");
  EXPECT_EQ(text(answers[0]), "__speciessetosa");
}

TEST(NameServer, LongNamesAreCutTo32AndKeptDistinct) {
  Connection c;
  ASSERT_EQ(c.rc, 0);
  VekNameRequest &r = *c.conn.request;
  std::string var(30, 'v');
  VekText name{32, 30, var.data()};
  std::string levels = "first-level-textfirst-level-more";  // two levels of width 16
  std::vector<VekText *> answers(11, nullptr);
  r.count = 1;
  r.name = &name;
  r.levels = levels.data();
  r.level_count = 2;
  r.level_width = 16;
  r.answers[0] = &answers[0];
  r.answers[1] = &answers[2];
  r.answers[2] = &answers[3];
  ASSERT_EQ(c.conn.name_levels(&c.conn), 0);
  EXPECT_EQ(text(answers[2]), "__" + var);  // the whole-target piece comes first
  EXPECT_EQ(text(answers[0]), "__" + var.substr(0, 29) + "2");
  EXPECT_EQ(text(answers[1]), "__" + var.substr(0, 29) + "3");
  // An interval target: the whole-target piece and its label piece.
  std::memset(&r, 0, sizeof r);
  char y[] = "y";
  VekText yname{32, 1, y};
  VekText *two[2] = {nullptr, nullptr};
  r.count = 1;
  r.name = &yname;
  r.answers[0] = &two[0];
  r.answers[1] = &two[1];
  ASSERT_EQ(c.conn.name_plain(&c.conn), 0);
  EXPECT_EQ(text(two[0]), "__y");
  EXPECT_EQ(text(two[1]), "y");
}

TEST(NameServer, BadRequestsAreRefused) {
  Connection c;
  ASSERT_EQ(c.rc, 0);
  VekNameRequest &r = *c.conn.request;
  char nm[] = "species";
  VekText name{32, 7, nm};
  VekText *slots[4] = {};
  std::string lv(8, 'a');
  auto reset = [&] {
    std::memset(&r, 0, sizeof r);
    r.count = 1;
    r.name = &name;
    r.levels = lv.data();
    r.level_count = 1;
    r.level_width = 8;
    r.answers[0] = &slots[0];
    r.answers[1] = &slots[1];
    r.answers[2] = &slots[2];
  };
  reset();
  EXPECT_EQ(c.conn.name_levels(&c.conn), 0);
  reset();
  r.count = 2;
  EXPECT_NE(c.conn.name_levels(&c.conn), 0);
  reset();
  r.level_count = 0;
  EXPECT_NE(c.conn.name_levels(&c.conn), 0);
  reset();
  r.answers[2] = nullptr;
  EXPECT_NE(c.conn.name_levels(&c.conn), 0);
  reset();
  r.name = nullptr;
  EXPECT_NE(c.conn.name_plain(&c.conn), 0);
  reset();
  r.code = 5;
  EXPECT_NE(c.conn.name_plain(&c.conn), 0);
  // A block that is not set up to start is refused.
  VekNameServer other{};
  void *block = &other;
  void *entry = nullptr;
  ASSERT_EQ(viidb2g(c.image, &entry), 0);
  EXPECT_NE(reinterpret_cast<vekhost::ImageEntry>(entry)(&block, nullptr, c.image), 0);
}

TEST(NameServer, MissingImageFailsToLoad) {
  std::string dir = vekhost::module_dir();
  vekhost::set_module_dir("/nonexistent-module-folder");
  void *image = nullptr;
  EXPECT_NE(wiloadv("VEKNMSRV", 3, 1, 0, nullptr, &image), 0);
  vekhost::set_module_dir(dir);
}
