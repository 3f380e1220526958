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
// Loads the name server image by name through the host, starts it on a connection block and checks
// the name pieces it hands back. Each test but the last builds a Connection, fills the shared
// request block, calls name_levels or name_plain, and reads the VekText pointers that the server
// stored in the caller's arrays. The request block belongs to the connection and keeps its
// contents between calls, so tests clear or refill it before reusing it. The last test checks that
// loading fails when the module folder does not exist.
std::string text(const VekText *t) { return t ? std::string(t->text, t->length) : "(null)"; }

// Loads the image through the host as a module does and starts a connection.
struct Connection {
  VekNameServer conn{};
  void *image = nullptr;
  int rc = 0;
  // Each step runs only if the one before it returned 0, so rc holds the first failure. Tests
  // assert rc before they touch conn.request, which is null until the start has succeeded.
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
    // The end routine goes first because its code lives in the image that the next line unloads.
    // Both checks let a connection that failed halfway be destroyed.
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
  // Levels are fixed-width texts laid end to end without separators, hence the padding to w. The
  // last three differ only in case and punctuation, so that their names collide.
  for (const char *lv : {"setosa", "  versicolor", "a-b c", "a_b_c", "A-B.C"}) {
    std::string s = lv;
    s.resize(w, ' ');
    levels += s;
  }
  // Only the first 2 * L + 1 entries are used: L level names, the whole-target name at index L,
  // then L labels.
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
  // Leading blanks are dropped and characters such as '-', ' ' and '.' become '_'. The fourth name
  // repeats the third and gets a 2; the fifth matches them but for case and gets a 3, so names are
  // compared without regard to case.
  std::vector<std::string> want = {"__speciessetosa", "__speciesversicolor", "__speciesa_b_c",
                                   "__speciesa_b_c2", "__speciesA_B_C3"};
  // Labels keep the level's own punctuation and need no number, since they are not names.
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
  // With this code the name takes four underscores instead of the two it gets when the code is 0,
  // and the label is the bare variable name.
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
  // The prefix and the 30 characters of the variable already fill 32, so no level text survives
  // the cut and both level names start out equal to the whole-target name.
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
  // The number replaces the last character rather than being appended: 2 + 29 + 1 is still 32.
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
  // Every case starts from this complete request, which the first call shows to be accepted, so a
  // refusal can only come from the one field changed after it.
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

// The score variables of a regression: each kind fills its slots, cut to the name limit and
// distinct within a slot; the slots that were not given are left alone.
TEST(NameServer, ScoreVariableKindsFillTheirSlots) {
  Connection c;
  ASSERT_EQ(c.rc, 0);
  VekNameRequest &r = *c.conn.request;
  struct Case {
    const char *var;
    std::vector<std::string> levels;  // none: the target alone
    int limit, kind;
    int slot;                         // the per-level slot checked (B, D or E)
    std::vector<std::string> want;
  };
  const std::vector<std::string> iris = {"setosa", "versicolor", "virginica"};
  // At limit 8 the prefix is kept whole and variable and level share the rest: kind 3 leaves 5
  // characters, "spe" and "se"; kind 4 leaves 4, "sp" and "se". A short level gives its room to
  // the variable, as in "____lonx". "abc1" and "abc2" are both cut to "ab", so the second becomes
  // "a2".
  const Case cases[] = {
      {"species", iris, 32, 2, 1, {"__speciessetosa", "__speciesversicolor", "__speciesvirginica"}},
      {"species", iris, 32, 3, 3, {"___speciessetosa", "___speciesversicolor", "___speciesvirginica"}},
      {"species", iris, 32, 4, 4, {"____speciessetosa", "____speciesversicolor", "____speciesvirginica"}},
      {"species", iris, 8, 2, 1, {"__speset", "__spever", "__spevir"}},
      {"species", iris, 8, 3, 3, {"___spese", "___speve", "___spevi"}},
      {"species", iris, 8, 4, 4, {"____spse", "____spve", "____spvi"}},
      {"longname", {"abc1", "abc2", "x"}, 8, 4, 4, {"____loab", "____loa2", "____lonx"}},
      {"progression", {}, 8, 3, 3, {"___progr"}},
      {"progression", {}, 8, 4, 4, {"____prog"}},
      {"y", {}, 32, 3, 3, {"___y"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.var) + " kind " + std::to_string(k.kind) + " limit " + std::to_string(k.limit));
    std::string var = k.var, texts;
    // A level text may have at most 16 characters; a longer one would wrap the unsigned padding
    // count.
    for (const std::string &l : k.levels) texts += l + std::string(16 - l.size(), ' ');
    VekText name{32, static_cast<uint16_t>(var.size()), var.data()};
    // A target without levels still gets one entry in each slot, although the request gives
    // level_count as 0.
    const int g = k.levels.empty() ? 1 : static_cast<int>(k.levels.size());
    std::vector<std::vector<VekText *>> slots(6, std::vector<VekText *>(static_cast<size_t>(g), nullptr));
    std::memset(&r, 0, sizeof r);
    r.count = 1;
    r.kind = k.kind;
    r.mark = k.kind == 2 ? 1 : 0;
    r.name_limit = k.limit;
    r.name = &name;
    r.levels = k.levels.empty() ? nullptr : texts.data();
    r.level_count = k.levels.empty() ? 0 : g;
    r.level_width = 16;
    // All six arrays are passed whatever the kind, so an entry that is still null afterwards shows
    // that the server left that slot alone.
    for (int a = 0; a < 6; ++a) r.answers[a] = slots[static_cast<size_t>(a)].data();
    ASSERT_EQ(c.conn.name_levels(&c.conn), 0);
    for (int i = 0; i < g; ++i) EXPECT_EQ(text(slots[static_cast<size_t>(k.slot)][static_cast<size_t>(i)]), k.want[static_cast<size_t>(i)]) << i;
    for (int a = 0; a < 6; ++a) {
      // Kind 2 fills slots 0, 1, 2 and 5; kinds 3 and 4 fill only the slot of their own number.
      const bool asked = k.kind == 2 ? (a <= 2 || a == 5) : a == k.slot;
      const bool perLevel = a >= 1 && a <= 4;
      if (!asked || (a == 1 && k.levels.empty())) {
        EXPECT_EQ(slots[static_cast<size_t>(a)][0], nullptr) << "slot " << a;
        continue;
      }
      for (int i = 0; i < (perLevel ? g : 1); ++i) {
        const VekText *t = slots[static_cast<size_t>(a)][static_cast<size_t>(i)];
        ASSERT_NE(t, nullptr) << "slot " << a << " entry " << i;
        // Slots 2 and 5 hold labels, which the name limit does not cut: "species=versicolor" comes
        // back whole at limit 8.
        if (a != 2 && a != 5) {
          EXPECT_LE(t->length, k.limit);
        }
      }
    }
    if (k.kind == 2) {
      EXPECT_EQ(text(slots[0][0]), k.limit == 8 ? "__specie" : "__species");
      EXPECT_EQ(text(slots[2][1]), "species=versicolor");
      EXPECT_EQ(text(slots[5][0]), "species");
    }
  }
  // A kind the server does not know, and a limit too short for a prefix and a character.
  char nm[] = "y";
  VekText name{32, 1, nm};
  VekText *one[1] = {nullptr};
  for (const auto &[kind, limit] : {std::pair{5, 32}, std::pair{1, 32}, std::pair{3, 4}}) {
    std::memset(&r, 0, sizeof r);
    r.count = 1;
    r.kind = kind;
    r.name_limit = limit;
    r.name = &name;
    // Both slots point at the same entry, so a write through either one before the refusal would
    // show.
    r.answers[3] = r.answers[4] = &one[0];
    EXPECT_NE(c.conn.name_levels(&c.conn), 0) << kind << " " << limit;
    EXPECT_EQ(one[0], nullptr);
  }
}

TEST(NameServer, MissingImageFailsToLoad) {
  std::string dir = vekhost::module_dir();
  vekhost::set_module_dir("/nonexistent-module-folder");
  void *image = nullptr;
  // EXPECT rather than ASSERT, so that the module folder, which outlives this test, is put back
  // even when the check fails.
  EXPECT_NE(wiloadv("VEKNMSRV", 3, 1, 0, nullptr, &image), 0);
  vekhost::set_module_dir(dir);
}
