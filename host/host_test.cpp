#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "dsup/vekrz.h"
#include "host/host.h"
#include "host/hs_rzkit.h"
#include "host/program.h"
#include "host/threads.h"

namespace {

using namespace vekhost;

TEST(Deliverable, VekkelRecordsAsTheHostReadsThem) {
  ImageInfo info;
  LoadResult lr = load_deliverable("vekkel", &info);
  ASSERT_EQ(lr.rc, 0) << lr.message;
  const unsigned char *vi = info.image_record.data();
  EXPECT_EQ(std::memcmp(vi, "VEK_Image_Information=\0\0", 24), 0);
  EXPECT_EQ(read_be64(vi + 24), 0xB0BDEBEDull);
  EXPECT_EQ(read_be64(vi + 32), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(vi + 112), 8), std::string("001\0\0\0\0\0", 8));
  const unsigned char *c = info.connection_record.data();
  EXPECT_EQ(read_be64(c), 0xFFFFFFFFFFFF0000ull);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(c + 24), 8), "vekkel  ");
  EXPECT_EQ(read_be64(c + 48), 3u);
  EXPECT_EQ(read_be64(c + 56), 9683u);
  EXPECT_EQ(read_be64(c + 64), 0x4B454C01u);
  EXPECT_EQ(read_be64(c + 72), 15u);
  EXPECT_EQ(read_be64(info.pcns.data() + 8), 0u);
  EXPECT_NE(info.entry, 0u);
}

TEST(Deliverable, MissingAndInvalidNamesAreRefused) {
  ImageInfo info;
  EXPECT_EQ(load_deliverable("veknothere", &info).rc, 2);
  EXPECT_EQ(load_deliverable("../etc", &info).rc, 1);
  // A shared library that is not a module.
  EXPECT_EQ(load_deliverable("vekbxml", &info).rc, 3);
}

// A large block (mapped on its own, its pages made as it is used) comes back zeroed and whole, to
// its last byte.
// The blocks a pool has handed out, beside a map of the same: blocks given and given back in a
// random order (addresses close together, as a heap gives them, and some that share a home place),
// through many growths; after each step every block is found with its size and one given back is
// not found; the table iterates what the map holds.
TEST(Pools, LiveBlocksHoldWhatAMapHolds) {
  vekhost::LiveBlocks live;
  std::map<void *, int64_t> want;
  std::mt19937_64 gen(7);
  std::vector<void *> given;
  auto address = [](uint64_t k) { return reinterpret_cast<void *>(uintptr_t{0x7f0000000000} + 16 * k); };
  int bad = 0;
  for (int step = 0; step < 60000; ++step) {
    const bool give = given.empty() || gen() % 100 < (step < 40000 ? 60 : 35);
    if (give) {
      void *b = address(step < 30000 ? gen() % 200000 : static_cast<uint64_t>(step) * 64);
      if (want.count(b) != 0) continue;
      const int64_t bytes = static_cast<int64_t>(gen() % 5000);
      live.insert(b, bytes);
      want[b] = bytes;
      given.push_back(b);
    } else {
      const size_t at = gen() % given.size();
      void *b = given[at];
      given[at] = given.back();
      given.pop_back();
      int64_t *place = live.find(b);
      ASSERT_NE(place, nullptr);
      live.erase(place);
      want.erase(b);
      bad += live.count(b) != 0;
    }
    if (step % 997 == 0 || step > 59900) {
      ASSERT_EQ(live.size(), want.size());
      for (const auto &[b, bytes] : want) bad += live.count(b) != 1 || live.at(b) != bytes;
      std::map<void *, int64_t> seen;
      live.each([&](void *b, int64_t bytes) { seen[b] = bytes; });
      bad += seen != want;
    }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(live.find(nullptr), nullptr);
  ASSERT_FALSE(want.empty());
  live.clear();
  EXPECT_TRUE(live.empty());
  EXPECT_EQ(live.find(address(3)), nullptr);
  // Cleared while it held blocks, it forgets every one of them and takes new ones.
  void *fresh = address(uint64_t{1} << 32);
  live.insert(fresh, 9);
  for (const auto &[b, bytes] : want) bad += live.count(b);
  int seen = 0;
  live.each([&](void *b, int64_t bytes) { seen += b == fresh && bytes == 9 ? 1 : 100; });
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(live.at(fresh), 9);
  EXPECT_EQ(bad, 0);
}

TEST(Pools, LargeBlockIsZeroAndWhole) {
  step_begin();
  const int64_t bytes = (int64_t{64} << 20) + 4096 * 3 + 5;
  auto *b = static_cast<unsigned char *>(dsup_alloc(bytes));
  ASSERT_NE(b, nullptr);
  int64_t nonzero = 0;
  for (int64_t i = 0; i < bytes; i += 509) nonzero += b[i] != 0;
  nonzero += b[bytes - 1] != 0;
  EXPECT_EQ(nonzero, 0);
  b[bytes - 1] = 1;
  dsup_free(b);
  step_end();
}

// MEMSIZE bounds what the pools hold together: a large request past it is refused, in any pool,
// and a block given back makes room again (a training store told to expect 2^31 rows took what the
// system would map, many gigabytes, for a table of 600 rows).
TEST(Pools, LargeRequestsStayWithinMemsize) {
  step_begin();
  set_option("MEMSIZE", "64M");
  void *a = dsup_alloc(int64_t{40} << 20);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(dsup_alloc(int64_t{30} << 20), nullptr);  // 70 MB together
  HostPool *other = pool_create("other");
  EXPECT_EQ(other->alloc(other, int64_t{30} << 20, 0, nullptr, VEK_POOL_TAG), nullptr);
  void *small = dsup_alloc(4096);  // small requests are not held to it
  EXPECT_NE(small, nullptr);
  dsup_free(a);
  void *b = other->alloc(other, int64_t{30} << 20, 0, nullptr, VEK_POOL_TAG);
  EXPECT_NE(b, nullptr);
  pool_destroy(other, false);  // its blocks no longer count
  void *c = dsup_alloc(int64_t{60} << 20);
  EXPECT_NE(c, nullptr);
  dsup_free(c);
  dsup_free(small);
  set_option("MEMSIZE", "");
  step_end();
}

// A sized pool never holds more than its size, is emptied by a reset and kept, reports its free
// bytes and blocks, and cannot be made larger than MEMSIZE leaves or than the test hook allows.
TEST(Pools, SizedPoolResetAndInfo) {
  step_begin();
  set_option("MEMSIZE", "64M");
  EXPECT_EQ(xmpools(nullptr, 0, int64_t{65} << 20), nullptr);  // more than MEMSIZE
  VekPool *vp = xmpools(nullptr, 0, 1000);
  ASSERT_NE(vp, nullptr);
  void *a = vp->alloc(vp, 600, 0, nullptr, VEK_POOL_TAG);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(vp->alloc(vp, 401, 0, nullptr, VEK_POOL_TAG), nullptr);  // 1001 bytes together
  void *b = vp->alloc(vp, 400, 0, nullptr, VEK_POOL_TAG);             // exactly the size
  ASSERT_NE(b, nullptr);
  int64_t free_bytes = -5;
  int32_t puddles = -5;
  EXPECT_EQ(wmpinfo(vp, 2, &free_bytes, nullptr), 0);
  EXPECT_EQ(free_bytes, 0);
  EXPECT_EQ(wmpinfo(vp, 3, &free_bytes, &puddles), -1);
  EXPECT_EQ(wmpoolr(vp), 0);
  EXPECT_EQ(wmpinfo(vp, 7, &free_bytes, &puddles), 0);
  EXPECT_EQ(free_bytes, 1000);
  EXPECT_EQ(puddles, 0);
  EXPECT_NE(vp->alloc(vp, 1000, 0, nullptr, VEK_POOL_TAG), nullptr);
  EXPECT_EQ(wmpinfo(vp, 7, &free_bytes, &puddles), 0);
  EXPECT_EQ(puddles, 1);
  EXPECT_EQ(xmpoold(vp), 0);
  EXPECT_EQ(wmpoolr(nullptr), -1);
  pool_refuse_sized_above(4096);
  EXPECT_EQ(xmpools(nullptr, 0, 4097), nullptr);
  VekPool *at = xmpools(nullptr, 0, 4096);
  EXPECT_NE(at, nullptr);
  pool_refuse_sized_above(-1);
  pool_refuse_in_attached(2);  // the second request of each new pool is refused
  VekPool *r = xmpools(nullptr, 0, 4096);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->alloc(r, 8, 0, nullptr, VEK_POOL_TAG), nullptr);
  EXPECT_EQ(r->alloc(r, 8, 0, nullptr, VEK_POOL_TAG), nullptr);
  EXPECT_NE(r->alloc(r, 8, 0, nullptr, VEK_POOL_TAG), nullptr);
  pool_refuse_in_attached(-1);
  set_option("MEMSIZE", "");
  step_end();
}

// A sized pool keeps the large blocks given back (one by one or by a reset) and hands them out
// again, cleared unless the caller asked otherwise; a block far larger than the request is not
// taken; what it keeps is not counted against MEMSIZE, and it keeps no more than the most it ever
// handed out.  An uncleared block holds a pattern in the debug builds, never stale zeros.
TEST(Pools, SizedPoolKeepsLargeBlocks) {
  step_begin();
  set_option("MEMSIZE", "64M");
  const int64_t mb = int64_t{1} << 20;
  auto *p = static_cast<HostPool *>(xmpools(nullptr, 0, 16 * mb));
  ASSERT_NE(p, nullptr);
  HostPool *other = pool_create("other");
  int64_t room = 0, room_after = 0;
  ASSERT_EQ(wmpinfo(other, 2, &room, nullptr), 0);
  auto all = [](const void *b, int64_t n, unsigned char v) {
    const auto *c = static_cast<const unsigned char *>(b);
    for (int64_t i = 0; i < n; ++i)
      if (c[i] != v) return false;
    return true;
  };
  void *a = p->alloc(p, mb, 0, nullptr, VEK_POOL_TAG);
  ASSERT_NE(a, nullptr);
  std::memset(a, 0x11, static_cast<size_t>(mb));
  p->free(p, a, 0, 0, VEK_POOL_TAG);
  EXPECT_EQ(p->stats.bytes, 0);
  EXPECT_EQ(p->spare.size(), 1u);
  ASSERT_EQ(wmpinfo(other, 2, &room_after, nullptr), 0);
  EXPECT_EQ(room_after, room);  // kept, not counted
  void *b = p->alloc(p, mb - 100, 0, nullptr, VEK_POOL_TAG);
  EXPECT_EQ(b, a);
  EXPECT_TRUE(all(b, mb - 100, 0));
  EXPECT_EQ(p->stats.bytes, mb - 100);
  std::memset(b, 0x22, static_cast<size_t>(mb - 100));
  EXPECT_EQ(wmpoolr(p), 0);  // a reset keeps it too
  EXPECT_EQ(p->stats.bytes, 0);
  void *u = p->alloc(p, mb, VEK_POOL_UNZEROED, nullptr, VEK_POOL_TAG);
  EXPECT_EQ(u, a);
#ifndef NDEBUG
  EXPECT_TRUE(all(u, mb, 0xA5));
  void *small = p->alloc(p, 64, VEK_POOL_UNZEROED, nullptr, VEK_POOL_TAG);
  EXPECT_TRUE(all(small, 64, 0xA5));
  p->free(p, small, 0, 0, VEK_POOL_TAG);
#endif
  void *z = p->alloc(p, 64, 0, nullptr, VEK_POOL_TAG);
  EXPECT_TRUE(all(z, 64, 0));
  p->free(p, z, 0, 0, VEK_POOL_TAG);
  p->free(p, u, 0, 0, VEK_POOL_TAG);
  // A request of a fifth of the kept block is not given it.
  void *c = p->alloc(p, mb / 5, 0, nullptr, VEK_POOL_TAG);
  EXPECT_EQ(p->made.at(c), mb / 5);  // a block of its own
  EXPECT_TRUE(all(c, mb / 5, 0));
  // It never handed out more than 1 MB at once: holding the kept 1 MB beside it would pass that.
  EXPECT_EQ(p->spare.size(), 0u);
  p->free(p, c, 0, 0, VEK_POOL_TAG);
  EXPECT_EQ(p->spare.size(), 1u);
  // A fresh 3 MB block makes it give back what it kept.
  void *d = p->alloc(p, 3 * mb, 0, nullptr, VEK_POOL_TAG);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(p->spare.empty());
  EXPECT_EQ(p->held, 3 * mb);
  // A resize moves a kept block's contents and keeps the old block.
  void *e = xmrealc(p, d, -1, 4 * mb, 4);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(p->spare.size(), 1u);
  EXPECT_TRUE(all(static_cast<char *>(e) + 3 * mb, mb, 0));
  EXPECT_EQ(p->stats.bytes, 4 * mb);
  EXPECT_EQ(xmpoold(p), 0);  // frees what it kept (the sanitizer build would see a leak)
  ASSERT_EQ(wmpinfo(other, 2, &room_after, nullptr), 0);
  EXPECT_EQ(room_after, room);
  pool_destroy(other, false);
  set_option("MEMSIZE", "");
  step_end();
}

// What a sized pool keeps is bounded: of two 40 MB blocks given back it keeps one, and the other
// goes back to the system at once.
TEST(Pools, SizedPoolKeepsAtMostSixtyFourMegabytes) {
  step_begin();
  set_option("MEMSIZE", "512M");
  const int64_t mb = int64_t{1} << 20;
  auto *p = static_cast<HostPool *>(xmpools(nullptr, 0, 256 * mb));
  ASSERT_NE(p, nullptr);
  void *a = p->alloc(p, 40 * mb, VEK_POOL_UNZEROED, nullptr, VEK_POOL_TAG);
  void *b = p->alloc(p, 40 * mb, VEK_POOL_UNZEROED, nullptr, VEK_POOL_TAG);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(p->held, 80 * mb);
  p->free(p, a, 0, 0, VEK_POOL_TAG);
  EXPECT_EQ(p->kept, 40 * mb);
  p->free(p, b, 0, 0, VEK_POOL_TAG);
  EXPECT_EQ(p->spare.size(), 1u);
  EXPECT_EQ(p->kept, 40 * mb);
  EXPECT_EQ(p->held, 40 * mb);
  void *c = p->alloc(p, 40 * mb, 0, nullptr, VEK_POOL_TAG);
  EXPECT_TRUE(c == a || c == b);
  EXPECT_EQ(p->kept, 0);
  EXPECT_EQ(xmpoold(p), 0);
  set_option("MEMSIZE", "");
  step_end();
}

// A training pool's reset gives the heap's free pages back after a pass about as large as the
// largest before it (within a sixteenth), from 64 MB up, once a level: not while the passes still
// grow, not after a small pass, not again after a pass no larger than the one that last did.
TEST(Pools, SizedPoolGivesPagesBackOnceThePassesLevelOff) {
  const int64_t mb = int64_t{1} << 20;
  struct Case {
    int64_t peak, largest, given_back_at;
    bool gives;
  } cases[] = {
      {80 * mb, 80 * mb, 0, true},          {85 * mb, 80 * mb, 0, true},   // 85 = 80 * 17/16
      {86 * mb, 80 * mb, 0, false},         {75 * mb, 80 * mb, 0, true},   // 75 = 80 * 15/16
      {74 * mb, 80 * mb, 0, false},         {63 * mb, 63 * mb, 0, false},  // below 64 MB
      {64 * mb, 64 * mb, 0, true},          {80 * mb, 80 * mb, 80 * mb, false},
      {81 * mb, 80 * mb, 80 * mb, true},    {80 * mb, 0, 0, false},        // the first pass
  };
  for (const Case &c : cases)
    EXPECT_EQ(pool_gives_back(c.peak, c.largest, c.given_back_at), c.gives)
        << c.peak / mb << " after " << c.largest / mb << ", last at " << c.given_back_at / mb;

  step_begin();
  set_option("MEMSIZE", "512M");
  auto *p = static_cast<HostPool *>(xmpools(nullptr, 0, 256 * mb));
  ASSERT_NE(p, nullptr);
  // Passes of 4 MB blocks: 40, 80, 84, 84, 88 and 20 MB; the third, fifth (and not the fourth)
  // give the pages back.
  const int passes[] = {10, 20, 21, 21, 22, 5};
  const int64_t gives[] = {0, 0, 1, 1, 2, 2};
  const int64_t before = pool_give_backs();
  for (int k = 0; k < 6; ++k) {
    std::vector<void *> blocks;
    for (int i = 0; i < passes[k]; ++i) blocks.push_back(p->alloc(p, 4 * mb, VEK_POOL_UNZEROED, nullptr, VEK_POOL_TAG));
    for (void *b : blocks) ASSERT_NE(b, nullptr);
    // The first half given back one by one, the rest by the reset: the pass's peak counts.
    for (size_t i = 0; i < blocks.size() / 2; ++i) p->free(p, blocks[i], 0, 0, VEK_POOL_TAG);
    EXPECT_EQ(wmpoolr(p), 0);
    EXPECT_EQ(pool_give_backs() - before, gives[k]) << "pass " << k + 1;
    EXPECT_EQ(p->pass_peak, 0);
  }
  EXPECT_EQ(p->largest_pass, 88 * mb);
  EXPECT_EQ(p->given_back_at, 88 * mb);
  EXPECT_EQ(xmpoold(p), 0);
  set_option("MEMSIZE", "");
  step_end();
}

// A small block given back serves the pool's next request of its size class: handed out again
// zeroed when asked, never smaller than a request of the class (the C library's usable size), a
// resized one by the size it holds now; a reset keeps the blocks too.
TEST(Pools, SmallBlocksGivenBackServeTheirClass) {
  step_begin();
  HostPool *p = pool_create("recycling");
  auto all = [](const void *b, int64_t n, unsigned char v) {
    const auto *c = static_cast<const unsigned char *>(b);
    for (int64_t i = 0; i < n; ++i)
      if (c[i] != v) return false;
    return true;
  };
  void *a = p->alloc(p, 1000, 0, nullptr, VEK_POOL_TAG);
  ASSERT_NE(a, nullptr);
  std::memset(a, 0x33, 1000);
  p->free(p, a, 0, 0, VEK_POOL_TAG);
  EXPECT_EQ(p->recycled_bytes, 1024);  // the class of 897 to 1024 bytes
  EXPECT_EQ(p->stats.bytes, 0);
  void *b = p->alloc(p, 900, 0, nullptr, VEK_POOL_TAG);
  EXPECT_EQ(b, a);
  EXPECT_TRUE(all(b, 900, 0));
  EXPECT_EQ(p->stats.bytes, 900);
  EXPECT_EQ(p->recycled_bytes, 0);
  void *c = p->alloc(p, 1100, 0, nullptr, VEK_POOL_TAG);  // another class
  EXPECT_NE(c, a);
  p->free(p, b, 0, 0, VEK_POOL_TAG);
  p->free(p, c, 0, 0, VEK_POOL_TAG);
  // Every class edge: the block handed out again holds the request.
  for (int64_t power = 64; power <= (int64_t{64} << 10); power *= 2)
    for (int64_t q = 0; q <= 4; ++q)
      for (int64_t d : {int64_t{-1}, int64_t{0}, int64_t{1}, power / 8}) {  // the last: half a class
        const int64_t n = power + q * power / 4 + d;
        if (n < 0 || n >= (int64_t{128} << 10)) continue;
        void *x = p->alloc(p, n, VEK_POOL_UNZEROED, nullptr, VEK_POOL_TAG);
        ASSERT_NE(x, nullptr);
        EXPECT_GE(static_cast<int64_t>(malloc_usable_size(x)), n) << n;
        std::memset(x, 1, static_cast<size_t>(n));
        p->free(p, x, 0, 0, VEK_POOL_TAG);
        void *y = p->alloc(p, n, 0, nullptr, VEK_POOL_TAG);
        EXPECT_EQ(y, x) << n;
        EXPECT_TRUE(all(y, n, 0)) << n;
        p->free(p, y, 0, 0, VEK_POOL_TAG);
      }
  // A block moved by a resize is kept by the size it held; one shrunk in place by its new size.
  void *m = p->alloc(p, 5000, 0, nullptr, VEK_POOL_TAG);
  p->moving_realloc = true;
  void *m2 = xmrealc(p, m, -1, 100, 4);
  ASSERT_NE(m2, nullptr);
  EXPECT_NE(m2, m);
  void *m3 = p->alloc(p, 5000, 0, nullptr, VEK_POOL_TAG);
  EXPECT_EQ(m3, m);
  p->moving_realloc = false;
  void *m4 = xmrealc(p, m3, -1, 3000, 4);
  EXPECT_EQ(m4, m3);
  EXPECT_EQ(p->stats.bytes, 3100);
  p->free(p, m4, 0, 0, VEK_POOL_TAG);
  void *m5 = p->alloc(p, 3000, 0, nullptr, VEK_POOL_TAG);
  EXPECT_EQ(m5, m);
  EXPECT_GE(static_cast<int64_t>(malloc_usable_size(m5)), 3072);
  p->free(p, m5, 0, 0, VEK_POOL_TAG);
  p->free(p, m2, 0, 0, VEK_POOL_TAG);
  pool_destroy(p, false);
  // A sized pool's reset keeps its small blocks for the next pass.
  set_option("MEMSIZE", "64M");
  auto *s = static_cast<HostPool *>(xmpools(nullptr, 0, int64_t{16} << 20));
  ASSERT_NE(s, nullptr);
  void *r = s->alloc(s, 2000, 0, nullptr, VEK_POOL_TAG);
  std::memset(r, 9, 2000);
  EXPECT_EQ(wmpoolr(s), 0);
  EXPECT_EQ(s->stats.bytes, 0);
  void *r2 = s->alloc(s, 2000, 0, nullptr, VEK_POOL_TAG);
  EXPECT_EQ(r2, r);
  EXPECT_TRUE(all(r2, 2000, 0));
  EXPECT_EQ(xmpoold(s), 0);
  set_option("MEMSIZE", "");
  step_end();
}

// Past 8 MiB a pool keeps the small blocks a pass asks for again: every block of a class it had
// out at once in this pass or the one before, while what it keeps stays within a quarter of the
// most it handed out, and a sized pool's blocks out and kept within its size; a reset gives back
// what neither pass asked for, and so does the step moving on (a data set opened), down to 8 MiB.
TEST(Pools, SmallBlocksKeptForThePassesThatAskAgain) {
  step_begin();
  constexpr int64_t kClass = 114688;  // the class of a 100,000-byte request
  constexpr int64_t kEight = int64_t{8} << 20;
  auto take = [](HostPool *p, int n) {
    std::vector<void *> out;
    for (int i = 0; i < n; ++i) out.push_back(p->alloc(p, 100000, VEK_POOL_UNZEROED, nullptr, VEK_POOL_TAG));
    return out;
  };
  auto give = [](HostPool *p, const std::vector<void *> &blocks) {
    for (void *x : blocks) p->free(p, x, 0, 0, VEK_POOL_TAG);
  };
  auto large = [](HostPool *p, int64_t bytes) {  // raises the most the pool handed out
    void *b = p->alloc(p, bytes, VEK_POOL_UNZEROED, nullptr, VEK_POOL_TAG);
    EXPECT_NE(b, nullptr);
    return b;
  };
  // A pool that never handed out more than the blocks themselves keeps 8 MiB of them (73).
  HostPool *p = pool_create("recycling");
  give(p, take(p, 80));
  EXPECT_EQ(p->recycled_bytes, 73 * kClass);
  pool_destroy(p, false);
  // One that handed out 48 MB: 80 out at once, all 80 kept; asked for again, the same blocks.
  p = pool_create("recycling");
  p->free(p, large(p, 48000000), 0, 0, VEK_POOL_TAG);
  std::vector<void *> first = take(p, 80);
  give(p, first);
  EXPECT_EQ(p->recycled_bytes, 80 * kClass);
  std::vector<void *> again = take(p, 80);
  EXPECT_EQ(std::set<void *>(again.begin(), again.end()), std::set<void *>(first.begin(), first.end()));
  EXPECT_EQ(p->recycled_bytes, 0);
  give(p, again);
  pool_destroy(p, false);

  set_option("MEMSIZE", "256M");
  auto *s = static_cast<HostPool *>(xmpools(nullptr, 0, int64_t{64} << 20));
  ASSERT_NE(s, nullptr);
  s->free(s, large(s, 48000000), 0, 0, VEK_POOL_TAG);
  give(s, take(s, 80));
  EXPECT_EQ(s->recycled_bytes, 80 * kClass);
  EXPECT_EQ(wmpoolr(s), 0);  // this pass asked for 80
  EXPECT_EQ(s->recycled_bytes, 80 * kClass);
  EXPECT_EQ(wmpoolr(s), 0);  // the pass before did
  EXPECT_EQ(s->recycled_bytes, 80 * kClass);
  EXPECT_EQ(wmpoolr(s), 0);  // neither: back to 8 MiB
  EXPECT_EQ(s->recycled_bytes, 73 * kClass);
  // A pass that asks for 100 keeps 100; a data set opened leaves 8 MiB.
  give(s, take(s, 100));
  EXPECT_EQ(s->recycled_bytes, 100 * kClass);
  pools_drop_extra_recycled();
  EXPECT_EQ(s->recycled_bytes, 73 * kClass);
  EXPECT_EQ(xmpoold(s), 0);

  // A sized pool of 40 MiB holding a large block that leaves room for 80 small ones: it keeps
  // more than 8 MiB of them, but not all 80 (their classes' bytes would pass its size).
  const int64_t size = int64_t{40} << 20;
  auto *z = static_cast<HostPool *>(xmpools(nullptr, 0, size));
  ASSERT_NE(z, nullptr);
  void *held = large(z, size - 8500000);
  std::vector<void *> most = take(z, 80);
  ASSERT_EQ(std::count(most.begin(), most.end(), nullptr), 0);
  for (void *x : most) {
    z->free(z, x, 0, 0, VEK_POOL_TAG);
    EXPECT_TRUE(z->recycled_bytes <= kEight || z->stats.bytes + z->recycled_bytes <= z->size)
        << z->stats.bytes << " out, " << z->recycled_bytes << " kept";
  }
  EXPECT_GT(z->recycled_bytes, 73 * kClass);
  EXPECT_LT(z->recycled_bytes, 80 * kClass);
  z->free(z, held, 0, 0, VEK_POOL_TAG);
  EXPECT_EQ(xmpoold(z), 0);

  // A block resized in place is counted by the class it holds: a pool that shrinks and gives back
  // block after block ends with none of any class out.
  HostPool *r = pool_create("recycling");
  r->moving_realloc = false;
  for (int i = 0; i < 200; ++i) {
    void *x = r->alloc(r, i % 2 == 0 ? 100000 : 120000, VEK_POOL_UNZEROED, nullptr, VEK_POOL_TAG);
    void *y = xmrealc(r, x, -1, 100 + i % 7, 4);
    ASSERT_EQ(y, x);
    r->free(r, y, 0, 0, VEK_POOL_TAG);
  }
  for (int c = 0; c < kRecycleClasses; ++c) EXPECT_EQ(r->class_live[c], 0) << c;
  pool_destroy(r, false);
  set_option("MEMSIZE", "");
  step_end();
}

#if defined(VEK_ADDRESS_SANITIZER)
// A kept block is hidden from the address sanitizer, and so are the bytes of a block's class past
// its request: a stale pointer to it, or a read past the request, still shows.
TEST(PoolsDeathTest, ReadsOfAKeptBlockOrPastARequestShow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        HostPool *p = pool_create("stale");
        auto *b = static_cast<volatile char *>(p->alloc(p, 200, 0, nullptr, VEK_POOL_TAG));
        p->free(p, const_cast<char *>(b), 0, 0, VEK_POOL_TAG);
        std::printf("%d", b[10]);
      },
      "use-after-poison");
  // A read past the request, within the bytes of its class, shows as well.
  EXPECT_DEATH(
      {
        HostPool *p = pool_create("past");
        auto *b = static_cast<volatile char *>(p->alloc(p, 100, 0, nullptr, VEK_POOL_TAG));
        std::printf("%d", b[100]);
      },
      "use-after-poison");
}
#endif

TEST(Pools, CountRefuseMoveAndRelease) {
  step_begin();
  HostPool *p = proc_pool();
  void *a = dsup_alloc(24);
  void *b = dsup_alloc(40);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(p->stats.blocks, 2);
  EXPECT_EQ(p->stats.bytes, 64);
  std::memset(a, 7, 24);
  void *a2 = xmrealc(p, a, -1, 48, 4);
  ASSERT_NE(a2, nullptr);
  EXPECT_NE(a2, a);  // tests run with moving resizes
  EXPECT_EQ(static_cast<unsigned char *>(a2)[23], 7);
  EXPECT_EQ(static_cast<unsigned char *>(a2)[24], 0);
  EXPECT_EQ(p->stats.bytes, 88);
  dsup_free(b);
  EXPECT_EQ(p->stats.blocks, 1);
  // Refuse the next request only.
  p->refuse_request = p->stats.requests + 1;
  p->refuse_once = true;
  EXPECT_EQ(dsup_alloc(8), nullptr);
  void *c = dsup_alloc(8);
  EXPECT_NE(c, nullptr);
  // Refuse the next request of one size only: other sizes pass, and so does the size after it.
  p->refuse_size = 40;
  void *d = dsup_alloc(16);
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(dsup_alloc(40), nullptr);
  EXPECT_EQ(p->refuse_size, -1);
  void *e = dsup_alloc(40);
  EXPECT_NE(e, nullptr);
  dsup_free(d);
  dsup_free(e);
  // Refuse beyond a byte budget.
  p->refuse_request = -1;
  p->refuse_after_bytes = p->stats.bytes + 16;
  EXPECT_EQ(dsup_alloc(32), nullptr);
  EXPECT_EQ(xmrealc(p, c, -1, 64, 4), nullptr);
  EXPECT_EQ(xmemdef(), 56);  // the refused growth
  p->refuse_after_bytes = -1;
  // What the step leaves behind is released at its end (leak checkers see nothing).
  set_option("DEBUGSWITCHES", "x");
  clear_captured();
  step_end();
  EXPECT_NE(captured_log().find("The step left 2 blocks (56 bytes) in the procedure pool"), std::string::npos)
      << captured_log();
  set_option("DEBUGSWITCHES", "");
  step_begin();
  EXPECT_EQ(proc_pool()->stats.blocks, 0);
}

#define DSUP_MODULE "hosttest"
int level3() { return DSUP_RAISE(390); }
int level2() { return DSUP_TRACE(level3()); }
int level1() { return DSUP_TRACE(level2()); }
int soft() { return DSUP_TRACE(DSUP_TRACE(2)); }
int stop() { return DSUP_TRACE(DSUP_TRACE(5)); }

// The puddles' workers: every queued item runs before stop returns, and a later puddle is served
// by the threads an ended one kept, not by new ones.
struct PuddleLog {
  std::atomic<int> done{0};
  std::mutex m;
  std::set<long> threads;  // kernel thread numbers, which are not given again soon
};
PuddleLog *g_puddle_log = nullptr;

// A puddle of `workers` workers running `routine`; null when it cannot be made.
RzPuddle *made_puddle(RzPuddleExtension *puddles, int64_t workers, RzPuddleRoutine routine) {
  RzPuddleCreate request{};
  request.workers = request.max_workers = workers;
  request.one = 1;
  request.routine = routine;
  request.flags = RZ_PUDDLE_FLAGS;
  RzPuddle *p = nullptr;
  return puddles->create(puddles, &request, &p) == 0 ? p : nullptr;
}

// The puddle extension, loaded for a test and released after it.
struct PuddleExtension {
  RzKernel *k = rz_kernel(Exported_RZHandle);
  void *ext = nullptr;
  RzPuddleExtension *puddles = nullptr;
  PuddleExtension() {
    if (k != nullptr && k->extension_load(k, U"rzepdl", 6, &ext) == 0) puddles = static_cast<RzPuddleExtension *>(ext);
  }
  // A puddle of `workers` workers running `routine`; null when it cannot be made.
  RzPuddle *made(int64_t workers, RzPuddleRoutine routine) const {
    return puddles != nullptr ? made_puddle(puddles, workers, routine) : nullptr;
  }
  ~PuddleExtension() {
    if (ext != nullptr) {
      EXPECT_EQ(k->extension_release(k, ext), 0);
    }
  }
};

void puddle_item(RzPuddle *, void *item) {
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  {
    std::lock_guard<std::mutex> g(g_puddle_log->m);
    g_puddle_log->threads.insert(static_cast<long>(syscall(SYS_gettid)));
  }
  g_puddle_log->done += *static_cast<int *>(item);
}

TEST(Puddles, StopFinishesTheItemsAndLaterPuddlesReuseTheWorkers) {
  PuddleExtension e;
  RzPuddleExtension *puddles = e.puddles;
  ASSERT_NE(puddles, nullptr);
  int one = 1;
  std::set<long> all;
  for (int round = 0; round < 20; ++round) {
    PuddleLog log;
    g_puddle_log = &log;
    RzPuddle *p = made_puddle(puddles, 3, puddle_item);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(puddles->enqueue(p, &one), 0);
    ASSERT_EQ(puddles->stop(p), 0);
    EXPECT_EQ(log.done.load(), 40) << "round " << round;
    EXPECT_NE(puddles->enqueue(p, &one), 0);  // a stopped puddle takes no more items
    ASSERT_EQ(puddles->destroy(p), 0);
    all.insert(log.threads.begin(), log.threads.end());
    g_puddle_log = nullptr;
  }
  all.erase(static_cast<long>(syscall(SYS_gettid)));  // the stopping thread runs items no worker took yet
  EXPECT_GE(all.size(), 1u);
  EXPECT_LE(all.size(), 3u);  // twenty puddles of three workers served by three threads
}

// Items queued far apart (each after the workers have run out of items and left the puddle): a
// worker comes back for each, so that none waits for the stop, and every item runs.
TEST(Puddles, ItemsQueuedLaterAskTheWorkersBack) {
  PuddleLog log;
  g_puddle_log = &log;
  PuddleExtension e;
  RzPuddle *p = e.made(2, puddle_item);
  ASSERT_NE(p, nullptr);
  RzPuddleExtension *puddles = e.puddles;
  int one = 1;
  for (int i = 0; i < 12; ++i) {
    // Queued long after the workers' look for items ended, and run by a worker (two seconds at
    // most) before the next is queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(puddles->enqueue(p, &one), 0);
    for (int wait = 0; wait < 2000 && log.done.load() < i + 1; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(log.done.load(), i + 1) << "item " << i;
  }
  ASSERT_EQ(puddles->stop(p), 0);
  EXPECT_EQ(log.done.load(), 12);
  EXPECT_EQ(log.threads.count(static_cast<long>(syscall(SYS_gettid))), 0u);
  ASSERT_EQ(puddles->destroy(p), 0);
  g_puddle_log = nullptr;
}

namespace {

// The first worker to go to sleep once armed is held there, marked sleeping, until it has been
// given a puddle (five seconds at most): it then serves that puddle without being woken.
struct SleepHold {
  std::atomic<bool> armed{false};
  std::atomic<int32_t> held{-1};
};
SleepHold *g_sleep_hold = nullptr;

void hold_sleeper(int32_t worker, bool (*given)(int32_t)) {
  bool armed = true;
  if (g_sleep_hold == nullptr || !g_sleep_hold->armed.compare_exchange_strong(armed, false)) return;
  g_sleep_hold->held = worker;
  for (int i = 0; i < 50000 && !given(worker); ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

template <typename Done>
bool within_two_seconds(Done done) {
  for (int wait = 0; wait < 2000 && !done(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

}  // namespace

// A worker given to a puddle just as it goes to sleep serves the puddle without its wake; once it
// has run out of items and left, a later item's wake must go to a worker still given (one sent to
// the worker that left is lost, and the item waits for the stop, or for ever where the stop waits
// for that item).
TEST(Puddles, AWorkerThatLeftIsNotWokenForALaterItem) {
  PuddleLog log;
  g_puddle_log = &log;
  SleepHold hold;
  g_sleep_hold = &hold;
  rz_hooks().worker_sleeps = hold_sleeper;
  PuddleExtension e;
  RzPuddleExtension *puddles = e.puddles;
  ASSERT_NE(puddles, nullptr);
  int one = 1;
  // A worker on its way to sleep after serving a puddle.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));  // earlier tests' workers asleep
  hold.armed = true;
  RzPuddle *first = e.made(1, puddle_item);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(puddles->enqueue(first, &one), 0);
  ASSERT_TRUE(within_two_seconds([&] { return log.done.load() == 1; }));
  ASSERT_EQ(puddles->destroy(first), 0);
  ASSERT_TRUE(within_two_seconds([&] { return hold.held.load() >= 0; }));
  const int32_t held = hold.held;
  // Every kept worker given to the next puddle: the held one is marked asleep there, then served it
  // unwoken and left, finding no item.
  RzPuddle *p = e.made(rz_kept_workers(), puddle_item);
  ASSERT_NE(p, nullptr);
  auto still_asleep = [&] {
    const std::vector<int32_t> asleep = rz_asleep_workers(p);
    return std::find(asleep.begin(), asleep.end(), held) != asleep.end();
  };
  EXPECT_TRUE(within_two_seconds([&] { return !still_asleep(); })) << "worker " << held;
  // Items queued far apart, each run by a worker before the next.
  const int items = static_cast<int>(rz_asleep_workers(p).size()) + 1;
  for (int i = 0; i < items; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(puddles->enqueue(p, &one), 0);
    EXPECT_TRUE(within_two_seconds([&] { return log.done.load() >= i + 2; })) << "item " << i;
  }
  ASSERT_EQ(puddles->stop(p), 0);
  EXPECT_EQ(log.done.load(), items + 1);
  EXPECT_EQ(log.threads.count(static_cast<long>(syscall(SYS_gettid))), 0u);
  ASSERT_EQ(puddles->destroy(p), 0);
  rz_hooks().worker_sleeps = nullptr;
  g_sleep_hold = nullptr;
  g_puddle_log = nullptr;
}

namespace {

// The first item holds its worker until the last of the others has run (five seconds at most).
struct Held {
  std::atomic<bool> first_begun{false}, release{false};
  std::atomic<int> others{0};
  std::mutex m;
  std::set<long> threads;  // of the other items
};
Held *g_held = nullptr;

void held_item(RzPuddle *, void *item) {
  if (*static_cast<int *>(item) == 0) {
    g_held->first_begun = true;
    // Five seconds at most: a stop that left the others to the worker fails below, not by hanging.
    for (int i = 0; i < 50000 && !g_held->release; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    return;
  }
  {
    std::lock_guard<std::mutex> g(g_held->m);
    g_held->threads.insert(static_cast<long>(syscall(SYS_gettid)));
  }
  if (++g_held->others == 5) g_held->release = true;
}

}  // namespace

// Stop runs the queued items that no worker has taken on the stopping thread: a puddle whose only
// worker is held by its first item ends all the same.
TEST(Puddles, StopRunsTheItemsNoWorkerTook) {
  Held held;
  g_held = &held;
  int first = 0, other = 1;
  PuddleExtension e;
  RzPuddle *p = e.made(1, held_item);
  ASSERT_NE(p, nullptr);
  RzPuddleExtension *puddles = e.puddles;
  ASSERT_EQ(puddles->enqueue(p, &first), 0);
  while (!held.first_begun) std::this_thread::sleep_for(std::chrono::microseconds(100));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(puddles->enqueue(p, &other), 0);
  ASSERT_EQ(puddles->stop(p), 0);
  EXPECT_EQ(held.others.load(), 5);
  EXPECT_EQ(held.threads, std::set<long>{static_cast<long>(syscall(SYS_gettid))});
  ASSERT_EQ(puddles->destroy(p), 0);
  g_held = nullptr;
}

// A process bound to fewer processors than the machine has (taskset, a container's CPU set) counts
// those it may run on: the host's own work threads, the toolkit's CPU count and CPUCOUNT=ACTUAL.
TEST(Processors, TheProcessorsAProcessMayRunOnAreCounted) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one processor only: a binding to one changes nothing";
  EXPECT_EQ(machine_processors(), static_cast<size_t>(CPU_COUNT(&allowed)));
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const size_t processors = machine_processors(), threads = work_threads();
  RzKernel *k = rz_kernel(Exported_RZHandle);
  int64_t cpus = 0;
  const int rc = k->setting(k, U"host.cpucount", 13, &cpus);
  double actual = 0;
  const bool known = thread_option_value("CPUCOUNT", false, "", &actual);
  ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);
  EXPECT_EQ(processors, 1u);
  EXPECT_EQ(threads, 1u);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(cpus, 1);
  EXPECT_TRUE(known);
  EXPECT_EQ(actual, 1.0);
}

TEST(Conditions, RaiseAndTracebackEntries) {
  clear_conditions();
  EXPECT_EQ(level1(), -390);
  const auto &c = pending_conditions();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].code, VEK_COND_BASE + 390);
  EXPECT_EQ(c[1].code, VEK_COND_TRACE);
  EXPECT_EQ(c[2].code, VEK_COND_TRACE);
  EXPECT_EQ(c[0].file(), "hosttest");
  EXPECT_EQ(c[0].subs[1].size(), std::strlen("hosttest") + 1);  // the length counts the NUL
  EXPECT_LT(c[0].line(), c[1].line());
  clear_conditions();
  EXPECT_EQ(soft(), 2);
  EXPECT_EQ(pending_conditions().size(), 2u);
  clear_conditions();
  EXPECT_EQ(stop(), 5);
  EXPECT_TRUE(pending_conditions().empty());
  // Held conditions are not kept.
  int prev = wrholds(1);
  level1();
  wrholds(prev);
  EXPECT_TRUE(pending_conditions().empty());
  // Printing the traceback empties it.
  level1();
  clear_captured();
  xprrlog(0, VEK_COND_TRACE);
  std::string log = captured_log();
  EXPECT_NE(log.find("ERROR: Module error 390 (hosttest line "), std::string::npos) << log;
  EXPECT_NE(log.find("Traceback: hosttest line "), std::string::npos);
  EXPECT_TRUE(pending_conditions().empty());
  // A message names what its condition names: the condition's own text and the message of a
  // status code printed after it.
  wradle(VEK_COND_BASE + 288);
  wrmksub(1, "age", 4);  // as long as a line number: still a name
  clear_captured();
  xprrlog(0, VEK_COND_BASE + 294);
  EXPECT_NE(captured_log().find("Module error 294: The variable age cannot be used and is dropped."),
            std::string::npos)
      << captured_log();
  xprrlog(0, VEK_COND_TRACE);
  EXPECT_NE(captured_log().find("Module error 288: A variable, age, has more levels"), std::string::npos)
      << captured_log();
  // A status the module only reports prints as a note of its text.
  clear_captured();
  xprrlog(3, VEK_COND_BASE + 138);
  EXPECT_EQ(captured_log().find("ERROR"), std::string::npos) << captured_log();
  EXPECT_NE(captured_log().find("NOTE: The RESIDUAL option needs the predicted values"), std::string::npos)
      << captured_log();
  // A raise's place comes first, then the values its message names: texts, 4- and 8-byte integers,
  // doubles.  A %[ .. %] part is left out when a value it names is absent or of another kind.
  struct Case {
    int code;
    std::vector<std::string> values;
    const char *line;
  };
  auto bytes = [](const auto &v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); };
  const int32_t at_line = 4, at_column = 9, three = 3;
  const int64_t lo = 3000, hi = 1000;
  const int32_t limit = 32766;
  const Case cases[] = {
      {170, {std::string("age\0", 4), std::string("INPUT\0", 6), bytes(at_line), bytes(at_column)},
       "ERROR: Module error 170 (hosttest line 77): A variable is named in more than one variable statement: "
       "age, again in the INPUT statement at line 4, column 9."},
      {170, {std::string("age\0", 4)},
       "ERROR: Module error 170 (hosttest line 77): A variable is named in more than one variable statement: age."},
      {170, {}, "ERROR: Module error 170 (hosttest line 77): A variable is named in more than one variable statement."},
      {171, {bytes(lo), bytes(hi)},
       "ERROR: Module error 171 (hosttest line 77): The minimum number of rows of a node sample is above the "
       "maximum: 3000 above 1000."},
      {314, {bytes(three)}, "two levels; the target has 3."},
      // A number is not a name, nor a name a number.
      {288, {bytes(limit)}, "Module error 288 (hosttest line 77): A variable has more levels than a level table "
                            "can hold (at most 32766)."},
      {288, {std::string("age\0", 4)}, "A variable, age, has more levels than a level table can hold."},
      {314, {std::string("age\0", 4)}, "exactly two levels."},
  };
  for (const Case &k : cases) {
    clear_conditions();
    wradle(VEK_COND_BASE + static_cast<uint32_t>(k.code));
    dsup_attach_site("hosttest", 77);
    for (const std::string &v : k.values) wrmksub(1, v.data(), static_cast<int>(v.size()));
    EXPECT_EQ(pending_conditions()[0].line(), 77);
    EXPECT_EQ(pending_conditions()[0].values(), k.values);
    clear_captured();
    xprrlog(0, VEK_COND_TRACE);
    EXPECT_NE(captured_log().find(k.line), std::string::npos) << captured_log();
  }
  // The place of an entry not built yet is its name.
  clear_conditions();
  wradle(VEK_COND_BASE + 387);
  dsup_attach_site("KelGbmAlloc", 11);
  clear_captured();
  xprrlog(0, VEK_COND_TRACE);
  EXPECT_EQ(captured_log(), "ERROR: Module error 387 (KelGbmAlloc line 11): This function is not available.\n");
  // A status's message takes the values of the last condition of its own code (without its
  // place), before those of a later condition raised only to name something.
  clear_conditions();
  // A short name and a keyword as its first values are not read as a place there.
  wradle(VEK_COND_BASE + 170);
  dsup_attach_site("hosttest", 12);
  wrmksub(3, "age", 4, "INPUT", 6, &at_line, 4);
  wrmksub(1, &at_column, 4);
  wradle(VEK_COND_BASE + 288);
  wrmksub(1, "job", 4);
  clear_captured();
  xprrlog(0, VEK_COND_BASE + 170);
  EXPECT_EQ(captured_log(),
            "ERROR: Module error 170: A variable is named in more than one variable statement: age, again in the "
            "INPUT statement at line 4, column 9.\n");
  clear_conditions();
  // A failed host service passes its own status on, then 298.
  EXPECT_EQ(DSUP_HOSTFAIL(-5), -298);
  ASSERT_EQ(pending_conditions().size(), 2u);
  EXPECT_EQ(pending_conditions()[0].code, static_cast<uint32_t>(-5));
  EXPECT_EQ(pending_conditions()[1].code, VEK_COND_HOSTFAIL);
  clear_conditions();
  clear_captured();
  EXPECT_EQ(DSUP_NOMEM(1234), -374);
  EXPECT_NE(captured_log().find("1234 bytes"), std::string::npos);
  EXPECT_EQ(pending_conditions()[0].code, VEK_COND_NOMEM);
  clear_conditions();
}

std::string fmt(const char *f, ...) {
  va_list ap;
  va_start(ap, f);
  std::string s = format_directives(f, ap);
  va_end(ap);
  return s;
}

TEST(Printing, Directives) {
  EXPECT_EQ(fmt("%1zbad%n"), "ERROR: bad\n");
  EXPECT_EQ(fmt("%2zw"), "WARNING: w");
  EXPECT_EQ(fmt("%3zn"), "NOTE: n");
  EXPECT_EQ(fmt("[%*v]", 3, "ABCDEF"), "[ABC]");
  EXPECT_EQ(fmt("[%*s]", 2, "XYZ"), "[XY]");
  EXPECT_EQ(fmt("%w%*v%w = 1;", 3, "AGE"), "AGE = 1;");
  EXPECT_EQ(fmt("%w%*v%w = .;", 5, "my va"), "'my va'n = .;");
  EXPECT_EQ(fmt("%w%*v%w", 4, "it's"), "'it''s'n");
  EXPECT_EQ(fmt("%5i|%-4i|%li", 42, 7, 1234567890123L), "   42|7   |1234567890123");
  EXPECT_EQ(fmt("%-*.*f|", 8, 3, 2.5), "2.500   |");
  EXPECT_EQ(fmt("%g %c %s %%", 0.25, 'x', "t"), "0.25 x t %");
  EXPECT_EQ(fmt("tree offset node %5i not in plant %4i", 17, 2), "tree offset node    17 not in plant    2");
}

TEST(Printing, CatalogueMessagesAndStatuses) {
  clear_captured();
  xpmlog(1, 390);
  EXPECT_NE(captured_log().find("A structure or structure pointer is not valid."), std::string::npos);
  clear_captured();
  xpmlog(99999, 1);
  EXPECT_NE(captured_log().find("Message 99999/1."), std::string::npos);
  clear_captured();
  xprrlog(0, VEK_COND_BASE | 374);
  EXPECT_NE(captured_log().find("ERROR: Module error 374: Out of memory."), std::string::npos) << captured_log();
  clear_captured();
  xprrlog(0, 12);
  EXPECT_NE(captured_log().find("WARNING: Host status 12"), std::string::npos);
  clear_captured();
}

TEST(Frames, ExitReturnsToTheStepFrame) {
  StepResult r = run_in_frame([] {
    xexit(1012, 7);
    ADD_FAILURE() << "xexit came back";
  });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.status, 1012);
  EXPECT_EQ(r.count, 7);
  StepResult r2 = run_in_frame([] {});
  EXPECT_FALSE(r2.ended);
}

TEST(Options, NamedNumberedAndNumeric) {
  set_option("debugswitches", "kelplr");
  char buf[16];
  char *bp = buf;
  int len = 16;
  EXPECT_EQ(xyrcgef(0, VEK_OPT_DEBUG_SWITCHES, 0, 0, 0, &bp, &len, 0, nullptr), 0);
  EXPECT_EQ(std::string(buf, len), "kelplr");
  len = 3;
  EXPECT_EQ(xyrcgef(0, VEK_OPT_DEBUG_SWITCHES, 0, 0, 0, &bp, &len, 0, nullptr), 0);
  EXPECT_EQ(len, 3);
  EXPECT_NE(xyrcgef(0, 1, 0, 0, 0, &bp, &len, 0, nullptr), 0);
  set_option("DEBUGSWITCHES", "");
  double v = -1;
  EXPECT_EQ(xyrngef("GENERIC", 7, &v), 0);
  EXPECT_EQ(v, 0.0);
  set_option("GENERIC", "1");
  EXPECT_EQ(xyrngef("GENERIC", 7, &v), 0);
  EXPECT_EQ(v, 1.0);
  set_option("GENERIC", "maybe");
  EXPECT_GT(xyrngef("GENERIC", 7, &v), 0);
  set_option("GENERIC", "");
  int n = 0;
  const char *t = xoptcgt("NOSUCH", &n);
  EXPECT_EQ(n, 0);
  EXPECT_STREQ(t, "");
  int64_t val = 0;
  int used = 0;
  EXPECT_EQ(wzrlchr("-12x", 4, &val, &used), 0);
  EXPECT_EQ(val, -12);
  EXPECT_EQ(used, 3);
  EXPECT_NE(wzrlchr("x", 1, &val, &used), 0);
}

TEST(Program, SplitsStatementsWithQuotesAndComments) {
  std::vector<ProgramStatement> sts;
  std::string err;
  ASSERT_TRUE(split_statements("options a='x;y'; /* c; */ proc kel data=d;\n* note; run;", &sts, &err)) << err;
  ASSERT_EQ(sts.size(), 3u);
  EXPECT_EQ(sts[0].keyword, "OPTIONS");
  EXPECT_EQ(sts[1].keyword, "PROC");
  EXPECT_EQ(sts[1].column, 27);
  EXPECT_EQ(sts[2].keyword, "RUN");
  EXPECT_EQ(sts[2].line, 2);
  EXPECT_FALSE(split_statements("options a='x;", &sts, &err));
  EXPECT_NE(err.find("Unterminated quoted text at line 1, column 11"), std::string::npos) << err;
  EXPECT_FALSE(split_statements("proc kel", &sts, &err));
  EXPECT_NE(err.find("no terminating semicolon"), std::string::npos);
  std::vector<std::pair<std::string, std::string>> w;
  ASSERT_TRUE(parse_option_words("linesize=80 debug='a b' nogeneric threads", &w, &err));
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0], (std::pair<std::string, std::string>{"LINESIZE", "80"}));
  EXPECT_EQ(w[1], (std::pair<std::string, std::string>{"DEBUG", "a b"}));
  EXPECT_EQ(w[2], (std::pair<std::string, std::string>{"GENERIC", "0"}));
  EXPECT_EQ(w[3], (std::pair<std::string, std::string>{"THREADS", "1"}));
}

}  // namespace
