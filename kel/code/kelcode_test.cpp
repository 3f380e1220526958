// The line discipline of the score-code state: levels past 20 are counted, not indented, and
// closing every level brings the margin back exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host.h"
#include "kel/code/kelcode.h"

TEST(ScoreCodeState, NestingPastTwentyLevels) {
  CodeWriter w{};
  w.line_size = 100;
  std::memset(w.prefix, ' ', 16);
  KelScoreCodeState s{};
  ASSERT_EQ(kel_code_open(&s, &w), 0);
  vekhost::clear_captured();
  for (int i = 0; i < 25; ++i) {
    xps("IF x%i THEN DO;", i);
    s.pending = 1;
    kel_code_end_line(&s);
  }
  EXPECT_EQ(s.depth, 20);
  EXPECT_EQ(s.excess, 5);
  xps("y = 1;");
  kel_code_end_line(&s);
  for (int i = 0; i < 25; ++i) {
    xps("END;");
    kel_code_end_line(&s);
    kel_code_close_level(&s);
  }
  EXPECT_EQ(s.depth, 0);
  EXPECT_EQ(s.excess, 0);
  xps("z = 2;");
  kel_code_end_line(&s);
  ASSERT_EQ(zcodcls(&w), 0);
  const std::string log = vekhost::captured_log();
  vekhost::clear_captured();
  // The 21st IF and those after it, and the innermost statement, stand at 40 columns.
  EXPECT_NE(log.find("\n" + std::string(38, ' ') + "IF x19 THEN DO;\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\n" + std::string(40, ' ') + "IF x20 THEN DO;\n"), std::string::npos);
  EXPECT_NE(log.find("\n" + std::string(40, ' ') + "IF x24 THEN DO;\n"), std::string::npos);
  EXPECT_NE(log.find("\n" + std::string(40, ' ') + "y = 1;\n"), std::string::npos);
  // "END;" at the depth of its block: the innermost ones at 40, the outermost at 2 columns.
  EXPECT_NE(log.find("\n  END;\nz = 2;\n"), std::string::npos) << log;
}
