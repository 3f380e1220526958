// Catalog entries as streams of bytes: positions noted and returned to, reads past the end, bad
// requests, and the release at step end.
#include <gtest/gtest.h>

#include <cstring>

#include "dsup/dsup.h"
#include "dsup/vekcat.h"
#include "host/host.h"

namespace {
VekCatEntryRequest utility() {
  VekCatEntryRequest r;
  std::memset(&r, 0, sizeof r);
  std::memset(r.libref, ' ', 8);
  std::memset(r.member, ' ', 32);
  std::memcpy(r.type, "UTILITY ", 8);
  r.mode = VEK_CAT_TEMPORARY;
  return r;
}

TEST(HostCatEntry, WritesReadsAndReturnsToNotedPositions) {
  void *kept = nullptr;
  vekhost::StepResult s = vekhost::run_step([&kept] {
    VekCatEntryRequest r = utility();
    void *e = nullptr;
    ASSERT_EQ(xcopen(&r, &e), 0);
    const double a[3] = {1, 2, 3}, b[2] = {4, 5};
    ASSERT_EQ(xcwrite(e, a, sizeof a), 0);
    int64_t mark = -1;
    ASSERT_EQ(xcnote(e, &mark), 0);
    EXPECT_EQ(mark, 24);
    ASSERT_EQ(xcwrite(e, b, sizeof b), 0);
    double got[5] = {};
    ASSERT_EQ(xcpoint(e, mark), 0);
    ASSERT_EQ(xcread(e, got, 16), 0);
    EXPECT_EQ(got[0], 4);
    EXPECT_EQ(got[1], 5);
    EXPECT_EQ(xcread(e, got, 8), VEK_CAT_END);  // nothing left
    ASSERT_EQ(xcpoint(e, VEK_CAT_START), 0);
    ASSERT_EQ(xcread(e, got, 40), 0);
    EXPECT_EQ(got[2], 3);
    EXPECT_EQ(got[4], 5);
    // Writing again from the start overwrites in place.
    ASSERT_EQ(xcpoint(e, VEK_CAT_START), 0);
    ASSERT_EQ(xcwrite(e, b, 8), 0);
    ASSERT_EQ(xcpoint(e, VEK_CAT_START), 0);
    ASSERT_EQ(xcread(e, got, 8), 0);
    EXPECT_EQ(got[0], 4);
    // Bad requests.
    EXPECT_EQ(xcpoint(e, 41), VEK_CAT_BAD);
    EXPECT_EQ(xcread(e, got, -1), VEK_CAT_BAD);
    r.mode = 1;
    void *other = nullptr;
    EXPECT_EQ(xcopen(&r, &other), VEK_CAT_BAD);
    EXPECT_EQ(other, nullptr);
    kept = e;
  });
  EXPECT_EQ(s.status, 0);
  EXPECT_NE(vekhost::captured_log().find("Only new temporary UTILITY catalog entries"), std::string::npos);
  // The entry ended with its step.
  vekhost::run_step([kept] {
    double x = 0;
    EXPECT_EQ(xcread(kept, &x, 8), VEK_CAT_BAD);
  });
}
}  // namespace
