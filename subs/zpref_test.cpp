// Prefixes and labels of generated variables.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "subs/zpref.h"

namespace {
// Exercises zprefix and zprefno with descriptors over a fixed 300-byte block that starts out
// filled with '#' after the text. The filler makes untouched bytes distinguishable from blanks
// written as padding. used() shows the text by its length, whole() the full capacity, and a
// capacity must stay within 300.
struct Buf {
  char data[300];
  VekText t;
  explicit Buf(int capacity, const std::string &s = "") {
    t.capacity = static_cast<uint16_t>(capacity);
    t.length = static_cast<uint16_t>(s.size());
    t.text = data;
    std::string padded = s;
    padded.resize(sizeof data, '#');
    padded.copy(data, sizeof data);
  }
  std::string used() const { return std::string(t.text, t.length); }
  std::string whole() const { return std::string(t.text, t.capacity); }
};
}  // namespace

TEST(Zprefix, NamesAndLabelsByKind) {
  struct Case {
    int kind;
    const char *name, *label;
  } cases[] = {
      {9, "P_abc", "Predicted: Sepal"}, {7, "R_abc", "Residual: Sepal"},
      {1, "__abc", "Dummy: Sepal"},     {12, "__abc", "Hidden: Sepal"},
      {0, "__abc", "Sepal"},            {41, "GRP_c", "Grouped: Sepal"},
      {36, "ROI_c", "Return on Investment: Sepal"},
  };
  for (const Case &c : cases) {
    Buf bn(32, "__abc"), bl(256, "Sepal"), n(32), l(256);
    ASSERT_EQ(zprefix(c.kind, &bn.t, &bl.t, &n.t, &l.t, 0), 0) << c.kind;
    EXPECT_EQ(n.used(), c.name) << c.kind;
    // The five characters of the name plus 27 blanks fill the capacity of 32, which proves the '#'
    // filler was overwritten.
    EXPECT_EQ(n.whole(), std::string(c.name) + std::string(27, ' ')) << c.kind;
    EXPECT_EQ(l.used(), c.label) << c.kind;
  }
}

TEST(Zprefix, WarnKindAndRefusals) {
  Buf n(32), l(256), bn(32, "__x"), bl(256, "x");
  // Kind 43 is one past the last table entry; the checks that follow show the refusal comes before
  // any output is written.
  EXPECT_EQ(zprefix(43, &bn.t, &bl.t, &n.t, &l.t, 0), 1);
  EXPECT_EQ(n.t.length, 0);
  EXPECT_EQ(n.data[0], '#');  // untouched
  EXPECT_EQ(zprefix(-1, &bn.t, &bl.t, &n.t, &l.t, 0), 1);
  ASSERT_EQ(zprefix(39, nullptr, nullptr, &n.t, &l.t, 0), 0);
  EXPECT_EQ(n.used(), "_WARN_");
  EXPECT_EQ(l.used(), "Warnings");
  Buf n2(32);
  EXPECT_EQ(zprefix(39, nullptr, nullptr, &n2.t, nullptr, 0), 1);
  // The name is already in place when the absent label makes the call return 1.
  EXPECT_EQ(n2.used(), "_WARN_");
  EXPECT_EQ(zprefix(39, nullptr, nullptr, nullptr, &l.t, 0), 1);
  // Absent strings are not built.
  Buf n3(32), l3(256);
  EXPECT_EQ(zprefix(9, nullptr, &bl.t, &n3.t, &l3.t, 0), 0);
  EXPECT_EQ(n3.t.length, 0);
  EXPECT_EQ(l3.used(), "Predicted: x");
}

TEST(Zprefix, ConfidenceLabelsAndCuts) {
  Buf bl(256, "Sepal"), l(256);
  ASSERT_EQ(zprefix(37, nullptr, &bl.t, nullptr, &l.t, 0.95), 0);
  EXPECT_EQ(l.used(), "Predicted (Lower 95% CL): Sepal");
  vekhost::clear_captured();
  // A level outside 0 to 1 is logged, yet the call returns 0 and formats 150%.
  ASSERT_EQ(zprefix(38, nullptr, &bl.t, nullptr, &l.t, 1.5), 0);
  EXPECT_EQ(l.used(), "Predicted (Upper 150% CL): Sepal");
  EXPECT_NE(vekhost::captured_log().find("zprefix: confidence level < 0 or > 1"), std::string::npos);
  // A label out too small keeps the leading part; a name out too small keeps the prefix's part.
  Buf small(14), n(1), bn(32, "__abc");
  // "Predicted: " takes 11 of the 14 bytes, leaving room for "Sep".
  ASSERT_EQ(zprefix(9, &bn.t, &bl.t, &n.t, &small.t, 0), 0);
  EXPECT_EQ(small.used(), "Predicted: Sep");
  EXPECT_EQ(n.used(), "P");
  // The label out may be the base label itself.
  Buf same(256, "Sepal");
  // Works because the base label is saved before the label text overwrites it.
  ASSERT_EQ(zprefix(7, nullptr, &same.t, nullptr, &same.t, 0), 0);
  EXPECT_EQ(same.used(), "Residual: Sepal");
}

TEST(Zprefno, ReservedPrefixes) {
  struct Case {
    const char *name;
    int want;
  } cases[] = {{"p_species", 1}, {"_warn_", 1}, {"Rds_x", 1}, {"WOE_x", 0}, {"species", 0},
               {"GRP_a", 1},     {"PX", 0},     {"P", 1},      {"", 0}};
  // "P" counts as reserved since it is compared over one character; "PX" differs from "P_" at the
  // second.
  for (const Case &c : cases)
    EXPECT_EQ(zprefno(c.name, static_cast<int>(std::string(c.name).size())), c.want) << c.name;
}
