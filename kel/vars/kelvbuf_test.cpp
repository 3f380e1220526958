// Value buffer and category-to-bin tables: rows written into the buffer's entries by hand, then
// converted; bins of categories found by binary search.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelctxvb.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvbuf.h"
#include "kel/vars/kelvplt.h"

namespace {

struct BufRun {
  KelContext *ctx = nullptr;
  KelValueBuffer *buf = nullptr;
  BufRun() {
    EXPECT_EQ(kel740(&ctx), 0);
    EXPECT_EQ(kel759(ctx, 20), 0);
  }
  ~BufRun() {
    kel755(buf);
    kel741(ctx);
  }
  KelVariableSet *set() { return ctx->variable_set; }
  // A variable held by the training data at position pos with raw length r and formatted width w.
  int32_t var(const char *name, int32_t role, int32_t level, int32_t pos, int32_t r, int32_t w) {
    int32_t v = -1;
    EXPECT_EQ(kel674(set(), static_cast<int32_t>(std::strlen(name)), name, &v), 0);
    EXPECT_GE(kel687(set(), v, role), 0);
    EXPECT_GE(kel688(set(), v, level), 0);
    if (pos > 0) {
      EXPECT_EQ(kel689(set(), v, 4, pos), 0);
      EXPECT_EQ(kel681(set(), v, 4, r), 0);
      EXPECT_EQ(kel682(set(), v, 4, w), 0);
    }
    return v;
  }
  void levels(int32_t v, std::vector<const char *> texts) {
    int64_t bytes = 0;
    kel600(8, KEL_VCHR_MISSING_LEVEL | KEL_VCHR_NORMALISE, 8, &bytes);
    void *t = dsup_alloc(bytes);
    ASSERT_EQ(kel621(t, bytes, KEL_VCHR_MISSING_LEVEL | KEL_VCHR_NORMALISE, 8), 0);
    for (const char *x : texts) {
      double code;
      ASSERT_EQ(kel601(static_cast<KelLevelTable *>(t), x, static_cast<int32_t>(std::strlen(x)), &code), 0);
    }
    kel675(set(), v, t);
  }
  void make() { ASSERT_EQ(kel754(ctx, 4, 0, &buf), 0); }
  void put_number(int32_t v, double x) {
    int64_t *off = nullptr;
    char *row = nullptr;
    kel633(buf, nullptr, nullptr, &off, &row, nullptr);
    std::memcpy(row + off[2 * (v - 1)], &x, 8);
  }
  void put_text(int32_t v, const std::string &raw, const std::string &formatted) {
    int32_t *len = nullptr;
    int64_t *off = nullptr;
    char *row = nullptr;
    kel633(buf, nullptr, &len, &off, &row, nullptr);
    std::memset(row + off[2 * (v - 1)], ' ', static_cast<size_t>(len[2 * (v - 1)]));
    std::memcpy(row + off[2 * (v - 1)], raw.data(), raw.size());
    std::memset(row + off[2 * v - 1], ' ', static_cast<size_t>(len[2 * v - 1]));
    std::memcpy(row + off[2 * v - 1], formatted.data(), formatted.size());
  }
};

TEST(KelVbuf, GroupedPassDeliversEachGroupWhenTheNextBegins) {
  BufRun r;
  r.ctx->run_flags |= KEL_RUN_KEY_GROUPS;
  int32_t y = r.var("Y", 2, 2, 1, 0, 0), k = r.var("K", 20, 2, 2, 0, 0);
  r.make();
  const double keys[] = {5, 5, 7, 7, 7, 9};
  const int results[] = {0, 2, 0, 2, 2, 0};
  const double delivered_key[] = {-1, 0, 5, 0, 0, 7};  // -1: the start-of-pass vector
  for (int i = 0; i < 6; ++i) {
    r.put_number(k, keys[i]);
    r.put_number(y, 10.0 * (i + 1));
    double *out = nullptr;
    EXPECT_EQ(kel632(r.buf, r.ctx, 0, nullptr, &out), results[i]) << i;
    if (results[i] == 0) {
      ASSERT_NE(out, nullptr);
      if (delivered_key[i] < 0) {
        EXPECT_TRUE(wzmis(out[k - 1])) << i;
      } else {
        EXPECT_EQ(out[k - 1], delivered_key[i]) << i;
        EXPECT_EQ(out[y - 1], 10.0 * i) << "the last row of the group, " << i;
      }
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  r.put_number(k, dsup_missing());
  EXPECT_EQ(kel632(r.buf, r.ctx, 0, nullptr, nullptr), -166);
}

TEST(KelVbuf, ResponseStrictnessDefaultsAndCodes) {
  BufRun r;
  int32_t y = r.var("Y", 2, 0, 1, 8, 8), c = r.var("C", 14, 0, 2, 4, 4), x = r.var("X", 14, 2, 3, 0, 0);
  int32_t f = r.var("F", 4, 2, 0, 0, 0), ten = r.var("T", 10, 2, 0, 0, 0);
  r.levels(y, {"ABC", "DEF"});
  r.levels(c, {"U", "V"});
  r.make();
  // "  abc  " gives the response text "ABC" of length 3.
  r.put_text(y, "  abc  ", "  abc  ");
  r.put_text(c, "v", "v");
  r.put_number(x, 2.5);
  double *out = nullptr;
  ASSERT_EQ(kel632(r.buf, r.ctx, 1, nullptr, &out), 0);
  EXPECT_EQ(out[y - 1], 1);
  EXPECT_EQ(out[c - 1], 2);
  EXPECT_EQ(out[x - 1], 2.5);
  EXPECT_EQ(out[f - 1], 1.0);
  EXPECT_EQ(out[ten - 1], 1.0);
  char text[6];
  ASSERT_EQ(kel634(r.buf, 2, text), 0);
  EXPECT_EQ(std::string(text, 2), "AB");
  ASSERT_EQ(kel634(r.buf, 5, text), 0);
  EXPECT_EQ(std::string(text, 5), "ABC  ");
  // A class input missing or not in its table gets 0; a missing response: strict rejects, lenient
  // stores the missing value.
  struct Case {
    const char *response;
    const char *input;
    int strict;
    int rc;
  };
  const Case cases[] = {{"", "w", 1, 1}, {"", "", 0, 0}, {"XYZ", "u", 1, 1}, {"XYZ", "u", 0, 0}};
  for (const Case &k : cases) {
    r.put_text(y, k.response, k.response);
    r.put_text(c, k.input, k.input);
    out = nullptr;
    EXPECT_EQ(kel632(r.buf, r.ctx, k.strict, nullptr, &out), k.rc) << k.response << k.strict;
    if (k.rc == 0) {
      ASSERT_NE(out, nullptr);
      EXPECT_TRUE(wzmis(out[y - 1]));
      EXPECT_EQ(out[c - 1], *k.input == 'u' ? 1 : 0);
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  // A response text in capitals as the C library's toupper gives them in the "C" locale: letters
  // a to z, and no other byte, whatever its value.
  for (const char *response : {"az`{@[", "AZmq09", "\xe0\xe9\xff\x7f\x01z"}) {
    r.put_text(y, response, response);
    ASSERT_EQ(kel632(r.buf, r.ctx, 0, nullptr, &out), 0);
    char got[6];
    ASSERT_EQ(kel634(r.buf, 6, got), 0);
    std::string want(response);
    for (char &ch : want) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(std::string(got, 6), want) << response;
  }
  r.put_text(y, "", "");
  ASSERT_EQ(kel632(r.buf, r.ctx, 0, nullptr, &out), 0);
  ASSERT_EQ(kel634(r.buf, 5, text), 0);
  EXPECT_EQ(std::string(text, 5), "     ");  // an all-blank response: length 1, a blank
  KelValueBuffer *again = r.buf;
  EXPECT_EQ(kel754(r.ctx, 4, 0, &again), -395);
  EXPECT_EQ(kel754(r.ctx, 4, 0, nullptr), -388);
  KelValueBuffer *none = nullptr;
  EXPECT_EQ(kel754(r.ctx, 3, 0, &none), -387);
}

// With memos lent for a pass, each class value gets the code its table gives (texts met again,
// texts that normalise alike, a text not in the table, a level entered during the pass), and the
// memos go when the pass ends.
TEST(KelVbuf, LookupsThroughMemosGiveTheTablesCodes) {
  BufRun r;
  int32_t y = r.var("Y", 2, 0, 1, 8, 8), c = r.var("C", 14, 0, 2, 4, 4);
  r.levels(y, {"ABC", "DEF"});
  r.levels(c, {"U", "V"});
  r.make();
  kel_vbuf_memos_begin(r.buf);
  ASSERT_NE(r.buf->memos, nullptr);
  void *ct = nullptr;
  ASSERT_EQ(kel647(r.set(), c, &ct), 0);
  auto *table = static_cast<KelLevelTable *>(ct);
  const char *inputs[] = {"v", "u", "v", " V", "w", "u", "W", "v", "w"};
  for (int i = 0; i < 9; ++i) {
    if (i == 6) {  // a level entered mid-pass: the memo of its table starts again
      double code = 0;
      ASSERT_EQ(kel601(table, "W", 1, &code), 0);
      ASSERT_EQ(code, 3);
    }
    r.put_text(y, "def", "def");
    r.put_text(c, inputs[i], inputs[i]);
    double *out = nullptr;
    ASSERT_EQ(kel632(r.buf, r.ctx, 1, nullptr, &out), 0) << i;
    double want = -1;
    std::string text = std::string(inputs[i]) + std::string(4 - std::strlen(inputs[i]), ' ');
    const int found = kel613(table, text.data(), 4, &want);
    EXPECT_EQ(out[c - 1], found == 0 ? want : 0.0) << i;
    EXPECT_EQ(out[c - 1], i == 4 ? 0 : (i >= 6 && inputs[i][0] != 'u' && inputs[i][0] != 'v') ? 3 : inputs[i][0] == 'u' ? 1 : 2)
        << i;
    EXPECT_EQ(out[y - 1], 2) << i;
  }
  kel_vbuf_memos_end(r.buf);
  EXPECT_EQ(r.buf->memos, nullptr);
}

// A planned pass gives every row the vector, the result and the response text that the steps of
// each variable give: runs of plain numbers with missing values among them, split by a class input
// (found, missing and not in its table), an interval response, a variable without a raw entry, rows the response rejects, and
// key groups.
TEST(KelVbuf, APlannedPassGivesTheStepsVectors) {
  for (const bool grouped : {false, true}) {
    BufRun plain, planned;
    std::vector<int32_t> vars;
    int32_t y = 0, c = 0, k = 0;
    for (BufRun *r : {&plain, &planned}) {
      if (grouped) r->ctx->run_flags |= KEL_RUN_KEY_GROUPS;
      vars = {r->var("X1", 14, 2, 1, 0, 0), r->var("X2", 14, 2, 2, 0, 0), r->var("C", 14, 0, 3, 4, 4),
              r->var("X3", 14, 2, 4, 0, 0), r->var("Y", 2, 2, 5, 0, 0),  r->var("U", 14, 2, 0, 0, 0),
              r->var("X4", 14, 2, 6, 0, 0), r->var("K", 20, 2, 7, 0, 0)};
      c = vars[2], y = vars[4], k = vars[7];
      r->levels(c, {"U", "V"});
      r->make();
    }
    kel_vbuf_plan_begin(planned.buf, planned.set());
    ASSERT_NE(planned.buf->plan, nullptr);
    EXPECT_EQ(planned.buf->plan[vars[0] - 1], 2);  // X1 and X2
    EXPECT_EQ(planned.buf->plan[vars[5] - 1], KEL_VBUF_UNBOUND);
    EXPECT_EQ(planned.buf->plan[c - 1], KEL_VBUF_CLASS);
    EXPECT_EQ(planned.buf->plan[vars[6] - 1], grouped ? 1 : 2);  // X4, and K when it is no key
    const double m = dsup_missing();
    const double rows[][6] = {{1, 2, 3, 4, 5, 1},  {m, 2, m, 4, 5, 1}, {1, m, 3, m, 5, 2}, {7, 8, 9, 10, m, 2},
                              {1, 2, 3, 4, 5, 3},  {m, m, m, m, 6, 3}, {2, 3, 4, 5, m, 4}, {9, 9, 9, 9, 9, 5}};
    for (int strict : {1, 0}) {
      for (size_t i = 0; i < std::size(rows); ++i) {
        double *out[2] = {nullptr, nullptr};
        int rc[2];
        BufRun *runs[2] = {&plain, &planned};
        for (int s = 0; s < 2; ++s) {
          BufRun &r = *runs[s];
          r.put_number(vars[0], rows[i][0]);
          r.put_number(vars[1], rows[i][1]);
          const char *text = i % 4 == 0 ? "v" : i % 4 == 1 ? "u" : i % 4 == 2 ? "" : "w";  // w: not in the table
          r.put_text(c, text, text);
          r.put_number(vars[3], rows[i][2]);
          r.put_number(y, rows[i][4]);
          r.put_number(vars[6], rows[i][3]);
          r.put_number(k, rows[i][5]);
          rc[s] = kel632(r.buf, r.ctx, strict, nullptr, &out[s]);
        }
        ASSERT_EQ(rc[0], rc[1]) << grouped << strict << i;
        ASSERT_EQ(out[0] == nullptr, out[1] == nullptr) << grouped << strict << i;
        const int32_t n = plain.buf->variableCount;
        if (out[0] != nullptr) {
          EXPECT_EQ(std::memcmp(out[0], out[1], 8 * static_cast<size_t>(n)), 0) << grouped << strict << i;
        }
        // The buffers' own vectors too: what a rejected row leaves in them is the same.
        auto vec = [](KelValueBuffer *b, uint64_t off) { return reinterpret_cast<const char *>(b) + off; };
        EXPECT_EQ(std::memcmp(vec(plain.buf, plain.buf->vectorOffset), vec(planned.buf, planned.buf->vectorOffset), 8 * static_cast<size_t>(n)), 0)
            << grouped << strict << i;
        if (grouped) {
          EXPECT_EQ(std::memcmp(vec(plain.buf, plain.buf->secondVectorOffset), vec(planned.buf, planned.buf->secondVectorOffset),
                                8 * static_cast<size_t>(n)), 0)
              << strict << i;
        }
      }
    }
    kel_vbuf_plan_end(planned.buf);
    EXPECT_EQ(planned.buf->plan, nullptr);
  }
}

TEST(KelVplt, BinsOfCategories) {
  BufRun r;
  int32_t c = r.var("C", 14, 0, 0, 0, 0), x = r.var("X", 14, 2, 0, 0, 0);
  r.levels(c, {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"});
  int32_t list[] = {c, x, c};
  ASSERT_EQ(kelv90(r.ctx, 3, list), 0);
  ASSERT_EQ(kelv90(r.ctx, 3, list), 0);  // registered once
  int32_t p = 0, count = 0;
  ASSERT_EQ(kel65a(r.set(), c, &p), 0);
  char name[32];
  int32_t len = 0;
  ASSERT_EQ(kel663(r.set(), p, 32, &len, name, 0, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(name, static_cast<size_t>(len)), "0_VPLT_" + std::to_string(c));
  ASSERT_EQ(kel660(r.set(), 7, &count), 0);
  struct Case {
    int entries;
    int bin3, bin9, bin7, unknown, distinct;
  };
  const Case cases[] = {{3, 1, 2, 0, 2, 3}, {4, 1, 2, 0, 3, 3}};
  for (const Case &k : cases) {
    KelCategoryBinTable *t = nullptr;
    const double values[4] = {1, 2, 3, 4};
    ASSERT_GE(kelv89(r.ctx, c, 1, 4, 4, values, &t), 0);
    int32_t *cats = nullptr, entries = 0, distinct = 0;
    EXPECT_EQ(kelv84(t, nullptr, nullptr, &cats), 1);  // not sorted yet
    cats[0] = 7, cats[1] = 3, cats[2] = 9;
    ASSERT_EQ(kelv93(t, k.entries), 0);
    ASSERT_EQ(kelv91(t, 3), 0);
    EXPECT_EQ(kelv84(t, &entries, &distinct, nullptr), 0);
    EXPECT_EQ(distinct, k.distinct);
    int32_t b = -9;
    const int32_t asked[] = {3, 9, 7, 42};
    const int want[] = {k.bin3, k.bin9, k.bin7, k.unknown};
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(KEL_VPLT_GET_BIN_GIVEN_CAT(t, asked[i], &b), 0);
      EXPECT_EQ(b, want[i]) << k.entries << " " << asked[i];
    }
    // Too many values or categories for the table's room are refused.
    EXPECT_EQ(kelv89(r.ctx, c, 1, 4, 5, values, &t), -388);
    EXPECT_EQ(kelv91(t, 5), -388);
    ASSERT_EQ(kelv83(t), 0);
    ASSERT_EQ(KEL_VPLT_GET_BIN_GIVEN_CAT(t, 3, &b), 0);
    EXPECT_EQ(b, -1);  // no entries
  }
  // An interval input: a range with a missing end leaves it unknown; categories are refused.
  KelCategoryBinTable *t = nullptr;
  ASSERT_EQ(kelv81(r.ctx, x, 0, 5, &t), 0);
  double lo = 0, hi = 0;
  EXPECT_EQ(kelv86(t, &lo, &hi), 1);
  EXPECT_EQ(kelv84(t, nullptr, nullptr, nullptr), -395);
  EXPECT_EQ(kelv81(r.ctx, x, 0, 1, &t), -387);
  EXPECT_EQ(kelv81(r.ctx, p, 0, 3, &t), 1);  // a class variable without a level table gets no table
  EXPECT_EQ(t, nullptr);
}

}  // namespace
