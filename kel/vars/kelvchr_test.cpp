// Level tables: sizes and capacity, keys, growth inside the capsule, moves and resizing, counts
// and the weight order, unformatted and translation values, and level orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/vars/kelvars.h"

namespace {

// The prefix followed by the number; built by appending, which the optimiser's overlap check accepts.
std::string numbered(const char *prefix, long i) {
  std::string s(prefix);
  s += std::to_string(i);
  return s;
}

KelLevelTable *make(uint32_t flags, int32_t width, int64_t bytes) {
  void *block = dsup_alloc(bytes);
  EXPECT_EQ(kel621(block, bytes, static_cast<int32_t>(flags), width), 0);
  return static_cast<KelLevelTable *>(block);
}

KelLevelTable *make_for(uint32_t flags, int32_t width, int32_t slots, int64_t extra = 0) {
  int64_t bytes = 0;
  kel600(slots, static_cast<int32_t>(flags), width, &bytes);
  return make(flags, width, bytes + extra);
}

double enter(KelLevelTable *t, const std::string &text, int expect = 0) {
  double code = -9;
  EXPECT_EQ(kel601(t, text.data(), static_cast<int32_t>(text.size()), &code), expect) << text;
  return code;
}

double lookup(KelLevelTable *t, const std::string &text) {
  double code = -9;
  int rc = kel613(t, text.data(), static_cast<int32_t>(text.size()), &code);
  return rc == 0 ? code : -1 - rc;
}

std::string key_of(KelLevelTable *t, double code) {
  const char *p = nullptr;
  int32_t len = 0;
  EXPECT_EQ(kel610(t, code, &p, &len), 0);
  return p ? std::string(p, static_cast<size_t>(len)) : "";
}

int32_t count_of(KelLevelTable *t) {
  int32_t n = 0;
  kel619(t, &n, nullptr, nullptr, nullptr);
  return n;
}

bool has_condition(uint32_t code) {
  for (const auto &c : vekhost::pending_conditions())
    if (c.code == code) return true;
  return false;
}

TEST(KelVchr, BytesNeededAndCapacity) {
  int64_t bytes = 0;
  kel600(10, 0, 8, &bytes);
  EXPECT_EQ(bytes, 696);  // 448 + 4*2 + 10*(4*2 + 8*1) + 10*8
  kel600(10, 0x3DF, 8, &bytes);
  EXPECT_EQ(bytes, 1400);  // c4 = 7, c8 = 7: round8(476 + 10*84 + 80)
  kel600(0, KEL_VCHR_COUNTS, 0, &bytes);
  EXPECT_EQ(bytes, 464);
  const uint32_t flag_sets[] = {0, KEL_VCHR_COUNTS | KEL_VCHR_MISSING_LEVEL | KEL_VCHR_NORMALISE, 0x3DF};
  for (uint32_t f : flag_sets) {
    for (int32_t n : {1, 7, 100}) {
      int64_t b = 0;
      kel600(n, static_cast<int32_t>(f), 5, &b);
      KelLevelTable *t = make(f, 5, b);
      EXPECT_EQ(t->capacity, n) << f;
      dsup_free(t);
      if (n == 1) continue;
      t = make(f, 5, b - 1);  // a byte less holds a slot less
      EXPECT_EQ(t->capacity, n - 1) << f;
      dsup_free(t);
    }
  }
  int64_t one = 0;
  kel600(1, 0, 8, &one);
  void *small = dsup_alloc(one);
  EXPECT_EQ(kel621(small, one - 1, 0, 8), -379);
  dsup_free(small);
  KelLevelTable *big = make_for(0, 1, 40000);
  EXPECT_EQ(big->capacity, 32766);
  dsup_free(big);
}

TEST(KelVchr, KeysPlainAndNormalised) {
  KelLevelTable *t = make_for(0, 8, 20);
  double abc = enter(t, "abc");
  EXPECT_EQ(lookup(t, "  abc "), abc);
  EXPECT_EQ(lookup(t, "ABC"), -2);
  double blank = enter(t, "    ");
  EXPECT_EQ(key_of(t, blank), " ");
  EXPECT_EQ(lookup(t, " "), blank);
  double code = 0;
  EXPECT_EQ(kel601(t, "", 0, &code), -388);
  EXPECT_EQ(count_of(t), 2);
  dsup_free(t);

  KelLevelTable *n = make_for(KEL_VCHR_NORMALISE | KEL_VCHR_VERBATIM, 16, 20);
  double c1 = enter(n, "abc");
  EXPECT_EQ(enter(n, " ABC"), c1);
  EXPECT_EQ(enter(n, "Abc   "), c1);
  EXPECT_EQ(key_of(n, c1), "ABC");
  const char *p = nullptr;
  int32_t len = 0;
  EXPECT_EQ(kel618(n, c1, &p, &len), 0);
  EXPECT_EQ(std::string(p, static_cast<size_t>(len)), "abc");  // the verbatim text of the first entry
  std::string a = "  " + std::string(32, 'x') + "tail one";
  std::string b = std::string(32, 'X') + "tail two";
  double c2 = enter(n, a);
  EXPECT_EQ(enter(n, b), c2);  // equal in their first 32 characters after justification
  EXPECT_EQ(key_of(n, c2), std::string(32, 'X'));
  double c3 = enter(n, "   ");
  EXPECT_EQ(key_of(n, c3), " ");
  dsup_free(n);
}

TEST(KelVchr, ReservedMissingLevelAndTextAccessors) {
  KelLevelTable *t = make_for(KEL_VCHR_MISSING_LEVEL | KEL_VCHR_COUNTS, 8, 10);
  EXPECT_EQ(count_of(t), 1);
  char buf[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  int32_t len = 0;
  EXPECT_EQ(kel609(t, 0, 8, buf, &len), 1);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(buf[0], ' ');
  const char *p = buf;
  EXPECT_EQ(kel610(t, 0, &p, &len), 1);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(enter(t, " "), 1);  // a blank value is an ordinary level
  double c = enter(t, "LONGER KEY");
  EXPECT_EQ(kel609(t, c, 0, nullptr, &len), 0);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(kel609(t, c, 4, buf, &len), 1);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(std::string(buf, 4), "LONG");
  EXPECT_EQ(kel609(t, c, 8, nullptr, &len), -323);
  EXPECT_EQ(kel609(t, 3, 8, buf, &len), -323);
  EXPECT_EQ(kel609(t, -1, 8, buf, &len), -323);
  EXPECT_EQ(kel609(t, dsup_missing(), 8, buf, &len), -323);
  EXPECT_EQ(kel618(t, c, &p, &len), -395);
  int32_t verb = 0;
  EXPECT_EQ(kel619(t, nullptr, nullptr, &verb, nullptr), 1);
  dsup_free(t);
}

TEST(KelVchr, GrowsOneSlotAtATimeAndGivesSlotsToThePool) {
  // Full table with room in the capsule: the capacity grows by exactly one.
  KelLevelTable *t = make_for(KEL_VCHR_COUNTS, 20, 4);  // short keys leave room in the pool
  for (int i = 0; i < 4; ++i) enter(t, numbered("K", i));
  EXPECT_EQ(t->capacity, 4);
  enter(t, "K4");
  EXPECT_EQ(t->capacity, 5);
  int rc = 0;
  int i = 5;
  for (; i < 100; ++i) {
    double code;
    std::string k = numbered("K", i);
    rc = kel601(t, k.data(), static_cast<int32_t>(k.size()), &code);
    if (rc != 0) break;
  }
  EXPECT_EQ(rc, 379);
  EXPECT_EQ(count_of(t), i);
  for (int j = 0; j < i; ++j) EXPECT_EQ(lookup(t, numbered("K", j)), j);
  dsup_free(t);

  // A key that does not fit while two slots are free: one slot goes to the pool.
  KelLevelTable *u = make_for(0, 2, 4);  // 4 slots, 24 bytes of pool
  enter(u, std::string(10, 'A'));
  enter(u, std::string(10, 'B'));
  enter(u, std::string(10, 'C'));
  EXPECT_EQ(u->capacity, 3);
  EXPECT_EQ(count_of(u), 3);
  double code = 0;
  EXPECT_EQ(kel601(u, "DD", 2, &code), 379);
  EXPECT_EQ(count_of(u), 3);
  EXPECT_EQ(lookup(u, std::string(10, 'A')), 0);
  EXPECT_EQ(lookup(u, std::string(10, 'C')), 2);
  dsup_free(u);

  // Only the new level's slot free: nothing is entered.
  KelLevelTable *w = make_for(0, 2, 3);  // 3 slots, 16 bytes of pool
  enter(w, std::string(6, 'A'));
  enter(w, std::string(6, 'B'));
  EXPECT_EQ(kel601(w, std::string(6, 'C').data(), 6, &code), 379);
  EXPECT_EQ(count_of(w), 2);
  EXPECT_EQ(w->capacity, 3);
  dsup_free(w);
}

TEST(KelVchr, LevelLimit) {
  // Room for 32766 levels of 6 bytes and one slot more.
  KelLevelTable *t = make_for(0, 6, 32766, 64);
  EXPECT_EQ(t->capacity, 32766);
  char key[16];
  double code = 0;
  for (int i = 0; i < 32767; ++i) {
    std::snprintf(key, sizeof key, "K%05d", i);
    ASSERT_EQ(kel601(t, key, 6, &code), 0) << i;
    ASSERT_EQ(code, i);
  }
  EXPECT_EQ(t->capacity, 32767);
  vekhost::clear_conditions();
  EXPECT_EQ(kel601(t, "ZZZZZZ", 6, &code), 288);
  EXPECT_EQ(count_of(t), 32767);
  ASSERT_FALSE(vekhost::pending_conditions().empty());
  const auto &c = vekhost::pending_conditions().back();
  EXPECT_EQ(c.code, 0xC012C120u);
  ASSERT_EQ(c.subs.size(), 3u);
  int32_t value = 0;
  std::memcpy(&value, c.subs[2].data(), 4);
  EXPECT_EQ(value, 32766);
  std::snprintf(key, sizeof key, "K%05d", 31000);
  EXPECT_EQ(lookup(t, key), 31000);
  dsup_free(t);
}

TEST(KelVchr, EverythingSurvivesCopiesAndResizes) {
  const uint32_t flags = KEL_VCHR_COUNTS | KEL_VCHR_MISSING_LEVEL | KEL_VCHR_VERBATIM | KEL_VCHR_NORMALISE |
                         KEL_VCHR_UNFORMATTED_TEXT | KEL_VCHR_ORDER;
  KelLevelTable *t = make_for(flags, 24, 60);
  ASSERT_EQ(kel599(t, 60), 0);
  auto level = [](int i) { return numbered(" level ", i * 37) + " "; };
  auto raw = [](int i) { return numbered("raw-", i); };
  for (int i = 0; i < 40; ++i) {
    double c = enter(t, level(i));
    ASSERT_EQ(c, i + 1);
    std::string r = raw(i);
    ASSERT_EQ(kel623(t, c, r.data(), static_cast<int32_t>(r.size())), 0);
    ASSERT_EQ(kel604(t, c, i * 0.5), 0);
  }
  double *tr = nullptr;
  kel616(t, nullptr, &tr);
  tr[55] = 7;
  auto check = [&](KelLevelTable *x) {
    ASSERT_EQ(count_of(x), 41);
    for (int i = 0; i < 40; ++i) {
      std::string up = numbered("LEVEL ", i * 37);
      ASSERT_EQ(lookup(x, level(i)), i + 1);
      EXPECT_EQ(key_of(x, i + 1), up);
      const char *p;
      int32_t len;
      ASSERT_EQ(kel618(x, i + 1, &p, &len), 0);
      EXPECT_EQ(std::string(p, static_cast<size_t>(len)), numbered("level ", i * 37));
      ASSERT_EQ(kel614(x, i + 1, &p, &len), 0);
      EXPECT_EQ(std::string(p, static_cast<size_t>(len)), raw(i));
      double w = -1;
      kel606(x, i + 1, nullptr, &w);
      EXPECT_EQ(w, i * 0.5);
    }
  };
  check(t);
  // A copy of the capsule at another address.
  std::vector<char> copy(t->header.byte_length);
  std::memcpy(copy.data(), t, copy.size());
  check(reinterpret_cast<KelLevelTable *>(copy.data()));
  // Enlarged in a moved block.
  int64_t old = static_cast<int64_t>(t->header.byte_length);
  auto *moved = static_cast<KelLevelTable *>(xmrealc(v_global_gcb_anchor->proc_pool, t, old, old + 3000, VEK_PROC_POOL_FLAGS));
  ASSERT_NE(moved, nullptr);
  ASSERT_EQ(kel628(moved, old + 3000, 0), 0);
  check(moved);
  EXPECT_GT(moved->capacity, 60);
  double v = 0;
  EXPECT_EQ(kel622(moved, 55, &v), 0);
  EXPECT_EQ(v, 7);
  // Trimmed to what it needs.
  int64_t length = 0, needed = 0;
  int32_t width = 0;
  ASSERT_EQ(kel626(moved, &length, &needed, &width, nullptr), 0);
  EXPECT_EQ(length, old + 3000);
  EXPECT_LT(needed, length);
  EXPECT_EQ(kel627(moved, length, 0), -388);
  ASSERT_EQ(kel627(moved, needed, 0), 0);
  check(moved);
  EXPECT_GE(moved->capacity, 41);
  EXPECT_LE(moved->capacity, 42);
  vekhost::clear_conditions();
  EXPECT_EQ(kel627(moved, needed - 200, 0), -410);
  ASSERT_FALSE(vekhost::pending_conditions().empty());
  EXPECT_EQ(vekhost::pending_conditions().back().subs.size(), 4u);
  check(moved);
  EXPECT_EQ(kel628(moved, needed, 0), -388);
  dsup_free(moved);
}

TEST(KelVchr, ResizingWidths) {
  KelLevelTable *t = make_for(KEL_VCHR_MISSING_LEVEL, 8, 10);
  int32_t width = 0;
  double avg = 5;
  EXPECT_EQ(kel904(t, &avg), 1);
  EXPECT_EQ(avg, 0);
  EXPECT_EQ(kel626(t, nullptr, nullptr, &width, nullptr), 0);
  EXPECT_EQ(width, 16);
  enter(t, "ABC");
  enter(t, "ABCDEF");
  EXPECT_EQ(kel904(t, &avg), 0);
  EXPECT_EQ(avg, 4.5);
  kel626(t, nullptr, nullptr, &width, nullptr);
  EXPECT_EQ(width, 5);
  // Enlarging by a few bytes keeps the capacity and gives the pool the bytes.
  int64_t old = static_cast<int64_t>(t->header.byte_length);
  int32_t cap = t->capacity;
  int64_t pool = t->poolSize;
  auto *m = static_cast<KelLevelTable *>(xmrealc(v_global_gcb_anchor->proc_pool, t, old, old + 8, VEK_PROC_POOL_FLAGS));
  EXPECT_EQ(kel628(m, old + 8, 100), 0);  // the width asks for fewer slots than there are levels
  EXPECT_EQ(m->capacity, cap);
  EXPECT_EQ(m->poolSize, pool + 8);
  EXPECT_EQ(lookup(m, "ABCDEF"), 2);
  dsup_free(m);
}

TEST(KelVchr, CountsAndWeightOrder) {
  KelLevelTable *t = make_for(KEL_VCHR_COUNTS | KEL_VCHR_MISSING_LEVEL, 8, 10);
  const double weights[] = {1, 1, 2};  // with the missing level: 1, 1, 1, 2
  for (int i = 0; i < 3; ++i) kel604(t, enter(t, numbered("L", i)), weights[i]);
  double code = -1;
  EXPECT_EQ(kel602(t, 1.0, &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(kel602(t, 0.0, &code), 0);  // nothing counted
  int64_t f = 0;
  double w = 0, total = 0;
  kel606(t, 0, &f, &w);
  EXPECT_EQ(f, 1);
  EXPECT_EQ(w, 1);
  kel619(t, nullptr, &total, nullptr, nullptr);
  EXPECT_EQ(total, 4);  // the missing level's weight is not in the total
  int32_t *order = nullptr;
  int32_t n = 0;
  ASSERT_EQ(kel607(t, nullptr, &n, nullptr, nullptr, &order), 0);
  EXPECT_EQ(std::vector<int32_t>(order, order + n), (std::vector<int32_t>{3, 0, 2, 1}));
  int64_t requests = vekhost::proc_pool()->stats.requests;
  ASSERT_EQ(kel607(t, nullptr, nullptr, nullptr, nullptr, &order), 0);
  EXPECT_EQ(vekhost::proc_pool()->stats.requests, requests);  // up to date: no second sort
  kel604(t, 1, 0.0);
  ASSERT_EQ(kel607(t, nullptr, nullptr, nullptr, nullptr, &order), 0);
  EXPECT_GT(vekhost::proc_pool()->stats.requests, requests);
  kel606(t, 1, &f, &w);
  EXPECT_EQ(f, 2);
  EXPECT_EQ(w, 1);
  int32_t flag = 0;
  EXPECT_EQ(kel608(t, &flag), 1);
  EXPECT_EQ(kel605(t), 0);
  EXPECT_EQ(kel608(t, &flag), 0);
  EXPECT_EQ(flag, 0);
  kel619(t, nullptr, &total, nullptr, nullptr);
  EXPECT_EQ(total, 0);
  dsup_free(t);

  KelLevelTable *u = make_for(KEL_VCHR_COUNTS, 8, 10);
  const double w3[] = {5, 9, 1};
  for (int i = 0; i < 3; ++i) kel604(u, enter(u, numbered("W", i)), w3[i]);
  kel607(u, nullptr, nullptr, nullptr, nullptr, &order);
  EXPECT_EQ(std::vector<int32_t>(order, order + 3), (std::vector<int32_t>{1, 0, 2}));
  dsup_free(u);

  KelLevelTable *plain = make_for(0, 8, 4);
  EXPECT_EQ(kel604(plain, 0, 1), -395);
  EXPECT_EQ(kel608(plain, &flag), 0);
  EXPECT_EQ(kel602(plain, 1, &code), 1);
  dsup_free(plain);
}

TEST(KelVchr, UnformattedAndTranslationValues) {
  KelLevelTable *t = make_for(KEL_VCHR_UNFORMATTED_NUMBER | KEL_VCHR_MISSING_LEVEL | KEL_VCHR_COUNTS, 8, 10, 400);
  double a = enter(t, "A"), b = enter(t, "B");
  double *nums = nullptr;
  ASSERT_EQ(kel617(t, nullptr, &nums), 0);
  EXPECT_TRUE(wzmis(nums[1]));
  nums[1] = 3.5;
  EXPECT_EQ(kel623(t, a, "x", 1), -395);
  ASSERT_EQ(kel903(t, 0, 8, 0), 0);
  int32_t flags = 0;
  kel615(t, &flags);
  EXPECT_TRUE(flags & KEL_VCHR_UNFORMATTED_TEXT);
  EXPECT_FALSE(flags & KEL_VCHR_UNFORMATTED_NUMBER);
  EXPECT_EQ(kel617(t, nullptr, &nums), -395);
  const char *p = "x";
  int32_t len = 0;
  EXPECT_EQ(kel614(t, a, &p, &len), 1);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(len, -1);
  EXPECT_EQ(lookup(t, "A"), a);
  EXPECT_EQ(lookup(t, "B"), b);
  EXPECT_EQ(kel623(t, a, "001", 3), 0);
  EXPECT_EQ(kel623(t, a, "000", 3), 1);
  EXPECT_EQ(kel623(t, a, "0000", 4), -394);
  kel614(t, a, &p, &len);
  EXPECT_EQ(std::string(p, static_cast<size_t>(len)), "000");
  EXPECT_EQ(kel623(t, b, "x", 0), -323);
  EXPECT_EQ(kel614(t, 0, &p, &len), 1);
  EXPECT_EQ(len, 0);
  // Translation values.
  EXPECT_EQ(kel622(t, 0, nullptr), -395);
  ASSERT_EQ(kel599(t, 6), 0);
  int32_t cap = 0;
  double *tr = nullptr;
  kel616(t, &cap, &tr);
  EXPECT_EQ(cap, 6);
  for (int i = 0; i < cap; ++i) EXPECT_TRUE(wzmis(tr[i]));
  double v = 0;
  EXPECT_EQ(kel622(t, 5, &v), 0);  // beyond the level count but below the capacity
  EXPECT_EQ(kel622(t, 6, &v), -323);
  EXPECT_EQ(lookup(t, "B"), b);
  kel614(t, a, &p, &len);
  EXPECT_EQ(std::string(p, static_cast<size_t>(len)), "000");
  EXPECT_EQ(kel903(t, 0, 8, 2), 0);  // already there
  dsup_free(t);
}

TEST(KelVchr, LevelOrders) {
  const uint32_t flags = KEL_VCHR_ORDER | KEL_VCHR_MISSING_LEVEL | KEL_VCHR_COUNTS;
  KelLevelTable *t = make_for(flags, 8, 10);
  double sb = enter(t, "B"), sa = enter(t, "A"), sc = enter(t, "C");
  EXPECT_EQ(sb, 1);
  EXPECT_EQ(sa, 2);
  EXPECT_EQ(sc, 3);
  kel604(t, sa, 5);
  const int32_t codes[] = {0, 2, 1, 3};
  ASSERT_EQ(kel624(t, 4, codes), 0);
  EXPECT_EQ(lookup(t, "A"), 1);
  EXPECT_EQ(lookup(t, "B"), 2);
  EXPECT_EQ(key_of(t, 1), "A");
  int64_t f = 0;
  kel606(t, 1, &f, nullptr);
  EXPECT_EQ(f, 1);
  double code = 0;
  EXPECT_EQ(kel601(t, "D", 1, &code), -395);
  EXPECT_EQ(kel629(t), 0);
  EXPECT_EQ(lookup(t, "A"), 2);
  enter(t, "D");
  ASSERT_EQ(kel625(t), 0);
  EXPECT_EQ(lookup(t, "D"), 4);
  EXPECT_EQ(kel601(t, "E", 1, &code), -395);
  const int32_t bad[] = {0, 1, 1, 3, 4};
  EXPECT_EQ(kel624(t, 5, bad), -323);  // not a permutation
  EXPECT_EQ(lookup(t, "D"), 4);
  dsup_free(t);

  // Rearranging items from code order into slot order, in place.
  KelLevelTable *u = make_for(KEL_VCHR_ORDER, 8, 10);
  enter(u, "P");
  enter(u, "Q");
  enter(u, "R");
  const int32_t c3[] = {1, 2, 0};  // slot of code: 2, 0, 1
  ASSERT_EQ(kel624(u, 3, c3), 0);
  int32_t slot = -1;
  EXPECT_EQ(kel597(u, 0, &slot), 0);
  EXPECT_EQ(slot, 2);
  EXPECT_EQ(kel597(u, 3, &slot), -323);
  double items[3] = {10, 20, 30};  // x, y, z
  ASSERT_EQ(kel598(u, 3, items), 0);
  EXPECT_EQ(items[0], 20);
  EXPECT_EQ(items[1], 30);
  EXPECT_EQ(items[2], 10);
  for (int c = 0; c < 3; ++c) {
    kel597(u, c, &slot);
    EXPECT_EQ(slot, (c + 2) % 3);  // the slot-of-code array reads the same afterwards
  }
  ASSERT_EQ(kel596(u), 0);
  EXPECT_EQ(kel597(u, 0, &slot), 0);
  EXPECT_EQ(slot, 0);
  ASSERT_EQ(kel598(u, 3, items), 0);
  EXPECT_EQ(items[0], 20);
  EXPECT_EQ(key_of(u, 0), "R");  // the accessors still translate
  dsup_free(u);

  KelLevelTable *v = make_for(KEL_VCHR_ORDER, 8, 4);
  enter(v, "X");
  ASSERT_EQ(kel625(v), 0);
  double one[1] = {4};
  EXPECT_EQ(kel598(v, 1, one), 0);
  EXPECT_EQ(one[0], 4);
  kel629(v);
  EXPECT_EQ(kel597(v, -5, &slot), 0);
  EXPECT_EQ(slot, -5);
  dsup_free(v);
  KelLevelTable *w = make_for(0, 8, 4);
  EXPECT_EQ(kel625(w), -395);
  dsup_free(w);
}

TEST(KelVchr, RandomOrdersTranslateEveryAccessor) {
  std::mt19937 rng(5);
  for (int n : {2, 9, 300}) {
    KelLevelTable *t = make_for(KEL_VCHR_ORDER | KEL_VCHR_MISSING_LEVEL | KEL_VCHR_COUNTS, 8, n + 1);
    for (int i = 1; i <= n; ++i) kel604(t, enter(t, numbered("S", i)), i);
    std::vector<int32_t> codes(static_cast<size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) codes[static_cast<size_t>(i)] = i;
    std::shuffle(codes.begin() + 1, codes.end(), rng);
    ASSERT_EQ(kel624(t, n + 1, codes.data()), 0);
    std::vector<double> items(static_cast<size_t>(n) + 1);
    for (int slot = 1; slot <= n; ++slot) {
      int32_t c = codes[static_cast<size_t>(slot)];
      std::string key = numbered("S", slot);
      EXPECT_EQ(lookup(t, key), c);
      EXPECT_EQ(key_of(t, c), key);
      double w = 0;
      kel606(t, c, nullptr, &w);
      EXPECT_EQ(w, slot);
      int32_t back = 0;
      kel597(t, c, &back);
      EXPECT_EQ(back, slot);
      items[static_cast<size_t>(c)] = slot * 10.0;  // in code order
    }
    ASSERT_EQ(kel598(t, n + 1, items.data()), 0);
    for (int slot = 1; slot <= n; ++slot) EXPECT_EQ(items[static_cast<size_t>(slot)], slot * 10.0);
    for (int slot = 1; slot <= n; ++slot) {
      int32_t back = 0;
      kel597(t, codes[static_cast<size_t>(slot)], &back);
      EXPECT_EQ(back, slot);  // the slot-of-code array is whole again
    }
    dsup_free(t);
  }
}

TEST(KelVchr, BadTable) {
  vekhost::clear_conditions();
  double code = 0;
  EXPECT_EQ(kel613(nullptr, "A", 1, &code), -390);
  EXPECT_TRUE(has_condition(0xC012C187u));
  EXPECT_TRUE(has_condition(0xC012C186u));
}

}  // namespace

// The memo of lookups gives what the table gives (result and code), the first time a text is met
// and again from the memo, as the table gains levels, takes an order and gives it up, and when
// the memo moves to another table.
TEST(KelVchr, MemoFindsWhatTheTableFinds) {
  const uint32_t flags = KEL_VCHR_ORDER | KEL_VCHR_MISSING_LEVEL | KEL_VCHR_COUNTS | KEL_VCHR_NORMALISE;
  KelLevelTable *t = make_for(flags, 24, 10);
  KelLevelTable *u = make_for(flags, 24, 10);
  const std::vector<std::string> texts = {"B", "a", "A", " A ", "A   ", "C", "c", "D", "",
                                          "a text of twenty bytes", "a text of twenty bytez", "    "};
  KelLevelMemo memo;
  kel_vchr_memo_clear(&memo);
  auto agree = [&](KelLevelTable *table, const char *when) {
    for (int round = 0; round < 2; ++round)
      for (const std::string &s : texts) {
        double want = -9, got = -9;
        const int32_t n = static_cast<int32_t>(s.size());
        const int rw = kel613(table, s.data(), n, &want);
        const int rg = kel_vchr_memo_find(&memo, table, s.data(), n, &got);
        EXPECT_EQ(rg, rw) << when << " '" << s << "' round " << round;
        EXPECT_EQ(got, want) << when << " '" << s << "' round " << round;
      }
    vekhost::clear_conditions();
  };
  enter(t, "B");
  enter(t, "A");
  enter(t, "a text of twenty bytes");
  agree(t, "entered");
  enter(t, "C");  // "C" was not found before; now it is
  agree(t, "one more level");
  const int32_t order[] = {0, 3, 1, 2, 4};
  ASSERT_EQ(kel624(t, 5, order), 0);
  agree(t, "order in force");
  ASSERT_EQ(kel629(t), 0);  // another order, with the flags as they were
  const int32_t other[] = {0, 2, 4, 3, 1};
  ASSERT_EQ(kel624(t, 5, other), 0);
  agree(t, "another order");
  ASSERT_EQ(kel629(t), 0);
  agree(t, "order given up");
  enter(u, "D");
  enter(u, "C");
  agree(u, "another table");
  agree(t, "back to the first");
  dsup_free(t);
  dsup_free(u);
}

// Texts of every length from 1 to 16 that differ from one another in a single byte, at every
// place, each entered as its own level of a verbatim table: through the memo, first and again,
// each gets its own code, the one the table gives.  With 153 levels in a memo of 64 places the
// memo's two places of a key are taken and retaken.  A key that drops or shifts a byte of the
// text mixes two of them up.
TEST(KelVchr, MemoTellsApartTextsThatDifferInAnyByte) {
  std::vector<std::string> texts;
  for (int len = 1; len <= KEL_VCHR_MEMO_TEXT; ++len) {
    const std::string base(static_cast<size_t>(len), 'q');
    texts.push_back(base);
    for (int i = 0; i < len; ++i) {
      std::string s = base;
      s[static_cast<size_t>(i)] = static_cast<char>('a' + i);
      texts.push_back(s);
    }
  }
  // Raw bytes, a zero among them: "q" and "q\0" are two texts of a table without normalising.
  texts.push_back(std::string("q\0", 2));
  KelLevelTable *t = make_for(KEL_VCHR_COUNTS, KEL_VCHR_MEMO_TEXT, static_cast<int32_t>(texts.size()) + 1, 4096);
  for (const std::string &s : texts) enter(t, s);
  ASSERT_EQ(count_of(t), static_cast<int32_t>(texts.size()));
  KelLevelMemo memo;
  kel_vchr_memo_clear(&memo);
  std::mt19937 rng(7);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> order = texts;
    std::shuffle(order.begin(), order.end(), rng);
    for (const std::string &s : order) {
      double got = -9;
      ASSERT_EQ(kel_vchr_memo_find(&memo, t, s.data(), static_cast<int32_t>(s.size()), &got), 0) << s;
      EXPECT_EQ(got, lookup(t, s)) << "'" << s << "' round " << round;
      EXPECT_EQ(key_of(t, got), s);
    }
  }
  dsup_free(t);
}
