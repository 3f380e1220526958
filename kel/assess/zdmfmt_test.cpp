// Display texts of formats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "host/hs_data.h"
#include "host/test_util.h"
#include "kel/assess/zdmfmt.h"

// Checks the display text, its length and the needs-formatting answer, first from literal
// arguments and then from attribute records. The second test writes a small table to a temporary
// directory, opens it through a library and takes each column's record from xvname, so the
// schema's formats reach zdmfmt by the route a real table uses.
TEST(Zdmfmts, DisplayTextsAndWhetherToFormat) {
  struct Case {
    int type, width, decimals, length;
    const char *name;
    const char *text;
    int needs;
  };
  const Case cases[] = {
      {1, 12, 0, 8, "BEST", "BEST12.", 1},    {1, 10, 2, 8, "COMMA", "COMMA10.2", 1},
      {1, 0, 0, 8, "DATE", "DATE.", 1},       {1, 8, 2, 8, "", "8.2", 1},
      {1, 0, 0, 8, "", "BEST12.", 1},         {2, 0, 0, 6, "", "$6.", 0},
      {2, 0, 0, 6, "$CHAR   ", "$CHAR.", 0}, {2, 0, 0, 6, "$UPCASE", "$UPCASE.", 1},
      {2, 10, 0, 6, "$CHAR", "$CHAR10.", 1},
  };
  for (const Case &k : cases) {
    // The extra byte holds a terminator outside the 40 that zdmfmts fills, so the blank check
    // below can read from the end of the text to byte 40.
    char buffer[41];
    buffer[40] = '\0';
    int32_t len = -1;
    EXPECT_EQ(zdmfmts(buffer, &len, k.type, k.width, k.decimals, k.length, k.name,
                      static_cast<int32_t>(std::strlen(k.name))),
              k.needs)
        << k.text;
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(len)), k.text);
    EXPECT_EQ(std::string(buffer + len), std::string(static_cast<size_t>(40 - len), ' ')) << "blank-filled";
  }
}

// The same texts from the attribute records of a table's columns.
TEST(Zdmfmt, FromTheAttributeRecord) {
  TempDir dir;
  dir.write("t.csv", "a,b,c,d\n1,2,x,y\n");
  dir.write("t.schema",
            "vek-schema 1\ntable label \"\" type \"\"\ncolumn \"a\" num 8 format \"COMMA10.2\"\ncolumn \"b\" num 8\n"
            "column \"c\" char 6\ncolumn \"d\" char 6 format \"$CHAR9.\"\n");
  std::string error;
  ASSERT_TRUE(vekhost::assign_library("FM", dir.path.string(), &error)) << error;
  VekDataSet *ds = vekhost::open_data_set({"FM", "T"}, false, &error);
  ASSERT_NE(ds, nullptr) << error;
  const struct {
    const char *text;
    int needs;
  } expected[] = {{"COMMA10.2", 1}, {"BEST12.", 1}, {"$6.", 0}, {"$CHAR9.", 1}};
  // Variable numbers start at 1, while the expected array starts at 0.
  for (int v = 1; v <= 4; ++v) {
    VekVarAttr attr{};
    ASSERT_EQ(xvname(ds, v, &attr), 0);
    // There is no terminator here, so the text is compared by its returned length.
    char buffer[40];
    int32_t len = -1;
    EXPECT_EQ(zdmfmt(buffer, &len, &attr), expected[v - 1].needs) << v;
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(len)), expected[v - 1].text) << v;
  }
  vekhost::close_data_set(ds);
}
