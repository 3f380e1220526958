// Section timers: start and stop pairs, the checks of the section number, and the profile that
// goes to the log without an OUTTIME table.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "kel/data/keldneigh.h"
#include "kel/tree/kelctx.h"

TEST(KelTime, PairsCountAndAddTheirDurations) {
  KelTimingBlock t;
  ASSERT_EQ(kel078(nullptr, &t, nullptr), 0);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(kel080(&t, 7), 0);
    EXPECT_GT(t.starts[7], 0);
    ASSERT_EQ(kel077(&t, 7), 0);
    EXPECT_EQ(t.starts[7], 0);
  }
  EXPECT_EQ(t.hits[7], 3);
  EXPECT_GE(t.totals[7], 0);
  // A start without a stop counts nothing; a stop without a start adds nothing.
  ASSERT_EQ(kel080(&t, 9), 0);
  EXPECT_EQ(t.hits[9], 0);
  ASSERT_EQ(kel077(&t, 11), 0);
  EXPECT_EQ(t.hits[11], 0);
  EXPECT_EQ(t.totals[11], 0);
  // Sections outside 0 .. 99 are refused, and nothing is written.
  for (int32_t bad : {-1, 100, 1 << 20}) {
    EXPECT_EQ(kel080(&t, bad), -323) << bad;
    EXPECT_EQ(kel077(&t, bad), -323) << bad;
  }
  // A reset forgets everything.
  ASSERT_EQ(kel078(nullptr, &t, nullptr), 0);
  EXPECT_EQ(t.hits[7], 0);
  EXPECT_EQ(t.totals[7], 0);
}

TEST(KelTime, ProfileInTheLogListsPassedSectionsInOrder) {
  KelTimingBlock t;
  ASSERT_EQ(kel078(nullptr, &t, nullptr), 0);
  t.hits[42] = 4;
  t.totals[42] = 10;
  t.hits[3] = 1;
  t.totals[3] = 7;
  vekhost::set_capture(true);
  vekhost::clear_captured();
  ASSERT_EQ(kel079(nullptr, &t), 0);
  const std::string log = vekhost::captured_log();
  vekhost::clear_captured();
  EXPECT_EQ(log, "LOCATION.......HITS...AVERAGE DURATION\n"
                 "       3         1                7\n"
                 "      42         4              2.5\n");
}
