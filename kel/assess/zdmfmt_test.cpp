// Display texts of formats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kel/assess/zdmfmt.h"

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
