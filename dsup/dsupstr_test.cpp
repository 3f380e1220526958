#define DSUP_MODULE "dsupwkt"
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "dsup/dsupwork.h"
#include "host/host.h"

namespace {

std::string S(const char *p, int n) { return std::string(p, static_cast<size_t>(n)); }

TEST(BlankPadded, MovesPadAndCut) {
  char f[8];
  vzmp("AB", 2, f, 5);
  EXPECT_EQ(S(f, 5), "AB   ");
  vzmp("ABCDEF", 6, f, 4);
  EXPECT_EQ(S(f, 4), "ABCD");
  vzmp("XYZ", 0, f, 3);
  EXPECT_EQ(S(f, 3), "   ");
  // A forward overlap (source before the field, reaching into it) is copied safely.
  char buf[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  vzmp(buf, 4, buf + 2, 6);
  EXPECT_EQ(S(buf, 8), "ababcd  ");
}

TEST(BlankPadded, MoveTerminatedAndNull) {
  char f[16];
  std::memset(f, 'x', sizeof f);
  EXPECT_EQ(wzstmov("ABC", 3, f, -9), 3);
  EXPECT_STREQ(f, "ABC");
  EXPECT_EQ(f[4], 'x');  // nothing blank-filled in terminated mode
  EXPECT_EQ(wzstmov(nullptr, 5, f, 4), 0);
  EXPECT_EQ(S(f, 4), "    ");
  EXPECT_EQ(wzstmov(nullptr, 5, f, -5), 0);
  EXPECT_STREQ(f, "");
  EXPECT_EQ(wzstmov("ABCDEFGHIJ", 10, f, -5), 4);  // room for 4 and the NUL
  EXPECT_STREQ(f, "ABCD");
  // Backward overlap: source after the field.
  char b[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  EXPECT_EQ(wzstmov(b + 2, 6, b, 6), 6);
  EXPECT_EQ(S(b, 8), "cdefghgh");
}

TEST(BlankPadded, Concatenate) {
  char f[16];
  EXPECT_EQ(wzstcat(f, 6, '.', 2, "AB", 2, "CDE", 3), 6);
  EXPECT_EQ(S(f, 6), "AB.CDE");
  EXPECT_EQ(wzstcat(f, 4, '.', 2, "AB", 2, "CDE", 3), 4);
  EXPECT_EQ(S(f, 4), "AB.C");
  EXPECT_EQ(wzstcat(f, 8, -1, 2, "AB", 2, "CD", 2), 4);
  EXPECT_EQ(S(f, 8), "ABCD    ");
  EXPECT_EQ(wzstcat(f, -8, ',', 3, "A", 1, "B", 1, "C", 1), 5);
  EXPECT_STREQ(f, "A,B,C");
  // The field is full after the first text: no separator, nothing more.
  EXPECT_EQ(wzstcat(f, 2, '.', 2, "AB", 2, "CD", 2), 2);
  EXPECT_EQ(S(f, 2), "AB");
}

TEST(BlankPadded, Compare) {
  struct Case {
    const char *a;
    int la;
    const char *b;
    int lb;
    int want;
  } cases[] = {
      {"AB", 2, "AB  ", 4, 0},   {"AB", 2, "ABC", 3, -3}, {"ABD", 3, "ABC", 3, 3},
      {nullptr, 0, "  ", 2, 0},  {"A", 1, "", 0, 1},      {"\xff", 1, "A", 1, 1},  // unsigned bytes
      {"AB!", 3, "AB", 2, 3},    // beyond the shorter field a byte is compared with a blank
      {"AB\t", 3, "AB", 2, -3},
  };
  for (const Case &c : cases) EXPECT_EQ(wzstcom(c.a, c.la, c.b, c.lb), c.want) << c.a << " vs " << c.b;
  EXPECT_EQ(wzstcmn("abc", 3, "ABC ", 4, 0), 0);
  EXPECT_EQ(wzstcmn("abc", 3, "ABD", 3, 0), -3);
  EXPECT_EQ(wzbcup("hello", "HELLO", 5), 0);
  EXPECT_EQ(wzbcup("abc", "ABD", 3), 'C' - 'D');
  EXPECT_EQ(wzbcup("x", "y", 0), 0);
}

TEST(BlankPadded, IndexStripAndAll) {
  EXPECT_EQ(wzstndx("ABCABC", 6, "CA", 2), 2);
  EXPECT_EQ(wzstndx("ABC", 3, "X", 1), -1);
  EXPECT_EQ(wzstndx("", 0, "X", 1), -1);
  EXPECT_EQ(wzstndx("ABC", 3, "", 0), 0);
  EXPECT_EQ(wzstndx("ABC", 3, "BC", -1), 1);
  EXPECT_EQ(wzstndx("ABC", 3, nullptr, -1), 0);
  EXPECT_EQ(wzstrip("AB  ", 4), 2);
  EXPECT_EQ(wzstrip("    ", 4), 0);
  EXPECT_EQ(wzstlen(nullptr), 0);
  EXPECT_EQ(wzstlen("abc"), 3);
  EXPECT_EQ(vzatl(' ', "   ", 3), 1);
  EXPECT_EQ(vzatl(' ', " x ", 3), 0);
  EXPECT_EQ(vzatl(' ', "x", 0), 1);
}

TEST(BlankPadded, Justify) {
  char f[9] = "  AB    ";
  int len = -1, pos = -1;
  wzstjls(f, 8, 'C', &len, &pos);
  EXPECT_EQ(S(f, 8), "   AB   ");
  EXPECT_EQ(len, 2);
  EXPECT_EQ(pos, 3);
  wzstjls(f, 8, 'r', &len, &pos);
  EXPECT_EQ(S(f, 8), "      AB");
  EXPECT_EQ(pos, 6);
  wzstjls(f, 8, 'L', nullptr, nullptr);
  EXPECT_EQ(S(f, 8), "AB      ");
  wzstjls(f, 8, 'N', &len, &pos);
  EXPECT_EQ(S(f, 8), "AB      ");
  EXPECT_EQ(pos, 0);
  char e[5] = "    ";
  wzstjls(e, 4, 'C', &len, &pos);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(pos, 0);
  char odd[8] = "ABC    ";
  wzstjls(odd, 7, 'c', &len, &pos);  // (7 - 3) / 2 = 2
  EXPECT_EQ(S(odd, 7), "  ABC  ");
}

TEST(BlankPadded, Squeeze) {
  char t[9] = "A  B   C";
  EXPECT_EQ(wzstsqz(t, 8, ' '), 8);
  EXPECT_EQ(S(t, 8), "A B C   ");
  char u[12] = "xx--y---z";
  EXPECT_EQ(wzstsqz(u, -10, 'x'), 8);  // 9 bytes of text: xx--y---z
  EXPECT_STREQ(u, "x--y---z");
  EXPECT_EQ(wzstsqz(u, -9, '-'), 5);
  EXPECT_STREQ(u, "x-y-z");
  EXPECT_EQ(wzstsqz(u, 0, '-'), 0);
}

TEST(BlankPadded, TranslateAndNumbers) {
  char out[8];
  EXPECT_EQ(wztxxlt(2, "ab1Z", out, 4), 0);
  EXPECT_EQ(S(out, 4), "AB1Z");
  EXPECT_EQ(wztxxlt(5, "ab", out, 2), VEK_STATUS_MBCS_TABLE);
  char f[8];
  EXPECT_EQ(wzclchr(-42, f, 4), 0);
  EXPECT_EQ(S(f, 4), " -42");
  EXPECT_EQ(wzclchr(12345, f, 4), VEK_STATUS_NUM_OVERFLOW);
  EXPECT_EQ(S(f, 4), "****");
  EXPECT_EQ(wzclchr(7, f, 1), 0);
  EXPECT_EQ(S(f, 1), "7");
  EXPECT_EQ(wzclchr(-5, f, 1), VEK_STATUS_NUM_OVERFLOW);  // the sign needs room too
  EXPECT_EQ(wzclchr(INT64_MIN, f, 8), VEK_STATUS_NUM_OVERFLOW);
}

TEST(Missing, TopBitsAndComparisons) {
  double m = dsup_missing();
  EXPECT_EQ(wzmis(m), 1);
  uint64_t special = 0xFFFF1B0000000000ull;
  double s;
  std::memcpy(&s, &special, 8);
  EXPECT_EQ(wzmis(s), 1);
  EXPECT_EQ(wzmis(0.0), 0);
  EXPECT_EQ(wzmis(-1e300), 0);
  double v[3] = {1, 2, m};
  EXPECT_EQ(wzmisn(v, 2), 0);
  EXPECT_EQ(wzmisn(v, 3), 1);
  EXPECT_EQ(wzmisn(v, 0), 0);
  EXPECT_TRUE(wzmis(vek::fmax(3, m)));
  EXPECT_EQ(vek::fmax(m, 3), 3);
  EXPECT_TRUE(wzmis(vek::fmin(3, m)));
  EXPECT_EQ(vek::fmin(m, 3), 3);
  EXPECT_EQ(vek::fmax(2, 5), 5);
  EXPECT_EQ(vek::fmin(2, 5), 2);
  EXPECT_EQ(vek::max(-3, 4), 4);
  EXPECT_EQ(vek::min(-3, 4), -3);
}

// A name list chain: next block at byte 8, the 16-bit last index at byte 18, names from byte 20.
struct NameBlock {
  unsigned char bytes[64];
};
void make_block(NameBlock &b, const NameBlock *next, uint16_t last, std::initializer_list<const char *> names) {
  std::memset(b.bytes, 0, sizeof b.bytes);
  std::memcpy(b.bytes + 8, &next, sizeof next);
  std::memcpy(b.bytes + 18, &last, 2);
  unsigned char *p = b.bytes + 20;
  for (const char *n : names) {
    *p = static_cast<unsigned char>(std::strlen(n));
    std::memcpy(p + 1, n, std::strlen(n));
    p += 1 + std::strlen(n);
  }
}

TEST(NameList, FindsAcrossBlocks) {
  NameBlock b1, b0;
  make_block(b1, nullptr, 3, {"GAMMA", "D"});
  make_block(b0, &b1, 1, {"ALPHA", "BE"});
  const char *t = nullptr;
  int len = 0;
  ASSERT_EQ(zgetnmr(&b0, 1, &t, &len), 0);
  EXPECT_EQ(S(t, len), "BE");
  ASSERT_EQ(zgetnmr(&b0, 2, &t, &len), 0);
  EXPECT_EQ(S(t, len), "GAMMA");
  ASSERT_EQ(zgetnmr(&b0, 3, &t, &len), 0);
  EXPECT_EQ(S(t, len), "D");
  EXPECT_EQ(zgetnmr(&b0, 4, &t, &len), 1);
  EXPECT_EQ(zgetnmr(nullptr, 0, &t, &len), 1);
}

// Host object layouts for method calls.
int g_seen_value = 0;
int method_routine(void *obj, const void *data, uint32_t value, int argc, void *args) {
  g_seen_value = static_cast<int>(value);
  return static_cast<int>(reinterpret_cast<uintptr_t>(data)) + argc + *static_cast<int *>(args) +
         (obj ? 1000 : 0);
}

struct FakeClass {
  unsigned char bytes[136];
};

TEST(HostObject, MethodFoundInParentClass) {
  // Method record: routine at 0, value at 16.
  unsigned char record[24] = {};
  auto fn = &method_routine;
  std::memcpy(record, &fn, sizeof fn);
  uint32_t value = 77;
  std::memcpy(record + 16, &value, 4);
  // Bucket entry: next at 0, data at 8, record at 16, id at 24.
  unsigned char entry[32] = {};
  void *data = reinterpret_cast<void *>(static_cast<uintptr_t>(5));
  void *rec = record;
  std::memcpy(entry + 8, &data, sizeof data);
  std::memcpy(entry + 16, &rec, sizeof rec);
  uint32_t id = 0x106;  // bucket 0x106 & 3 = 2
  std::memcpy(entry + 24, &id, 4);
  void *buckets[4] = {nullptr, nullptr, entry, nullptr};
  FakeClass parent{}, child{};
  void *bp = buckets;
  std::memcpy(parent.bytes + 16, &bp, sizeof bp);
  uint32_t mask = 3;
  std::memcpy(parent.bytes + 128, &mask, 4);
  void *pp = &parent;
  std::memcpy(child.bytes + 8, &pp, sizeof pp);
  std::memcpy(child.bytes + 128, &mask, 4);
  void *object[1] = {&child};
  int arg = 10;
  EXPECT_EQ(wobmth(object, nullptr, 0x106, 2, &arg), 1000 + 5 + 2 + 10);
  EXPECT_EQ(g_seen_value, 77);
  EXPECT_EQ(wobmth(object, nullptr, 0x107, 0, &arg), VEK_STATUS_NO_METHOD);
  EXPECT_EQ(wobmth(object, &child, 0x102, 0, &arg), VEK_STATUS_NO_METHOD);  // same bucket, other id
}

}  // namespace

namespace {

TEST(MultiByte, MovesWholeCharactersAndTranslatesSingleBytes) {
  GlobalControlBlock *g = v_global_gcb_anchor;
  uint32_t saved = g->locale->flags;
  g->locale->flags |= VEK_LOCALE_MBCS;
  char f[4];
  const char text[] = "a\xc3\xa9z";  // a, e-acute (two bytes), z
  EXPECT_EQ(zkmove(text, 4, f, 2), text);
  EXPECT_EQ(S(f, 2), "a ");  // the two-byte character does not fit in the one byte left
  zkmove(text, 4, f, 3);
  EXPECT_EQ(S(f, 3), "a\xc3\xa9");
  zkmove(text, 4, f, 4);
  EXPECT_EQ(S(f, 4), "a\xc3\xa9z");
  char out[4];
  EXPECT_EQ(wztxxlt(2, text, out, 4), 0);
  EXPECT_EQ(S(out, 4), "A\xc3\xa9Z");
  EXPECT_EQ(wzstcmn("abc", 3, "ABD", 3, 0), -3);
  g->locale->flags = saved;
  // Without the multi-byte flag the move cuts at the byte.
  zkmove(text, 4, f, 2);
  EXPECT_EQ(S(f, 2), "a\xc3");
}

}  // namespace

// What a worker thread is asked to raise, trace, attach and print is kept in order and made again
// on the step's thread exactly as the same calls make it there: the same conditions with their
// places and values, the same lines in the log, the same results.  Nothing reaches the host from
// the worker itself.
namespace {

std::vector<int> fail_as_a_task() {
  std::vector<int> codes;
  codes.push_back(DSUP_RAISE(323));
  codes.push_back(DSUP_TRACE(2));
  codes.push_back(DSUP_TRACE(-388));
  codes.push_back(DSUP_TRACE(5));  // above 3: no traceback entry
  codes.push_back(dsup_named(DSUP_RAISE(166), "MAXTREES=%d", 7));
  codes.push_back(DSUP_NOMEM(4096));
  codes.push_back(DSUP_HOSTCHECK(0x80001234 & 0x7fffffff));
  codes.push_back(DSUP_HOSTFAIL(-5));
  return codes;
}

struct Made {
  std::vector<int> codes;
  std::vector<std::string> conditions;
  std::string log;
};

Made made_here(const std::vector<int> &codes) {
  Made m;
  m.codes = codes;
  for (const vekhost::Condition &c : vekhost::pending_conditions()) m.conditions.push_back(vekhost::condition_text(c));
  m.log = vekhost::captured_log();
  vekhost::clear_conditions();
  vekhost::clear_captured();
  return m;
}

}  // namespace

TEST(WorkerEvents, MadeAgainOnTheStepsThreadAsThere) {
  vekhost::set_capture(true);
  vekhost::clear_conditions();
  vekhost::clear_captured();
  const Made here = made_here(fail_as_a_task());
  ASSERT_GE(here.conditions.size(), 6u);
  EXPECT_NE(here.log.find("4096"), std::string::npos) << here.log;

  DsupWorkerEvents events;
  std::vector<int> codes;
  bool noted = false;
  std::thread worker([&] {
    dsup_worker_begin(v_global_gcb_anchor->proc_pool);
    dsup_worker_keep_in(&events);
    codes = fail_as_a_task();
    noted = dsup_worker_take_note();
    dsup_worker_end();
  });
  worker.join();
  EXPECT_TRUE(noted);
  EXPECT_FALSE(events.unkept);
  EXPECT_TRUE(vekhost::pending_conditions().empty());
  EXPECT_EQ(vekhost::captured_log(), "");
  dsup_worker_replay(events);
  const Made again = made_here(codes);
  EXPECT_EQ(again.codes, here.codes);
  EXPECT_EQ(again.conditions, here.conditions);
  EXPECT_EQ(again.log, here.log);

  // A worker that notes something no list can keep says so; without a list nothing is kept.
  DsupWorkerEvents other;
  std::thread second([&] {
    dsup_worker_begin(v_global_gcb_anchor->proc_pool);
    dsup_worker_keep_in(&other);
    dsup_worker_note();
    dsup_worker_keep_in(nullptr);
    DSUP_RAISE(323);
    dsup_worker_end();
  });
  second.join();
  EXPECT_TRUE(other.unkept);
  EXPECT_TRUE(other.events.empty());
  EXPECT_TRUE(vekhost::pending_conditions().empty());
  vekhost::set_capture(false);
}
