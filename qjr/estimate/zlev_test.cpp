// Coding matrices against R's contrasts, the orthogonal codings' properties, and the counting pass
// with level orders, references, frequencies and raw values on a small table.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "host/test_util.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/zlev.h"
#include "subs/zref.h"
#include "subs/ztree.h"

namespace {
// One class input of L levels with the given raw scores, coding and reference, ordered and coded
// as the design does it (formatted order kept: the input carries a format).
struct OneInput {
  ZlevVariable var{};
  ZlevClassInput k{};
  ZlevModel m{};
  std::vector<std::string> texts;
  std::vector<char *> levels;
  std::vector<ZlevLevelValue> values;
  OneInput(int L, const double *scores, int coding, int reference, bool character = false) {
    var.type = character ? VEK_TYPE_CHAR : VEK_TYPE_NUMERIC;
    var.length = 8;
    var.has_format = 1;
    std::strcpy(var.name, "A");
    k.var = &var;
    k.level_count = L;
    k.formatted_length = 4;
    for (int o = 0; o < L; ++o) texts.push_back(std::string(1, static_cast<char>('a' + o)) + "   ");
    for (int o = 0; o < L; ++o) levels.push_back(texts[static_cast<size_t>(o)].data());
    values.resize(static_cast<size_t>(L));
    for (int o = 0; o < L; ++o) values[static_cast<size_t>(o)].value = scores != nullptr ? scores[o] : o + 1.0;
    k.levels = levels.data();
    k.values = values.data();
    k.coding = coding;
    k.reference = reference;
    k.order = 'M';
    m.class_count = 1;
    m.classes = &k;
    m.default_order = 'M';
  }
  std::vector<double> row(int o) {
    std::vector<double> out(static_cast<size_t>(k.level_count - 1));
    zlevflr(&k, out.data(), o, k.level_count - 1, 1.0);
    return out;
  }
};

TEST(ZlevCoding, MatricesEqualRContrasts) {
  zref::Table t = zref::loadFrom(QJR_TESTDATA, "qjr_coding");
  ASSERT_EQ(t.rows.size(), 210u);
  std::map<std::tuple<int, int, int>, std::vector<std::vector<double>>> want;
  for (auto &r : t.rows) {
    auto &m = want[{static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[2])}];
    const int L = static_cast<int>(r[1]);
    m.resize(static_cast<size_t>(L), std::vector<double>(static_cast<size_t>(L - 1)));
    m[static_cast<size_t>(r[3])][static_cast<size_t>(r[4])] = r[5];
  }
  const double scores[6] = {1, 2, 4, 7, 11, 16};
  for (auto &[key, matrix] : want) {
    const auto [coding, L, ref] = key;
    OneInput in(L, scores, coding, ref);
    ASSERT_EQ(zlevror(v_global_gcb_anchor->proc_pool, nullptr, &in.m, 0, nullptr, 'L'), L);
    EXPECT_EQ(in.k.reference, ref);
    for (int o = 0; o < L; ++o) {
      std::vector<double> got = in.row(o);
      for (int j = 0; j < L - 1; ++j)
        EXPECT_NEAR(got[static_cast<size_t>(j)], matrix[static_cast<size_t>(o)][static_cast<size_t>(j)], 1e-12)
            << "coding " << coding << " L " << L << " row " << o << " column " << j;
    }
  }
}

TEST(ZlevCoding, OrthogonalCodingsAreCentredOrthogonalWithColumnSquaresL) {
  for (int coding : {ZLEV_CODE_OEFFECT, ZLEV_CODE_OREFERENCE, ZLEV_CODE_OPOLY, ZLEV_CODE_OTHERMO, ZLEV_CODE_OBATH})
    for (int L = 2; L <= 6; ++L) {
      OneInput in(L, nullptr, coding, 0, coding == ZLEV_CODE_OPOLY);
      ASSERT_EQ(zlevror(v_global_gcb_anchor->proc_pool, nullptr, &in.m, 0, nullptr, 'L'), L);
      ASSERT_NE(in.k.matrix, nullptr);
      for (int a = 0; a < L - 1; ++a)
        for (int b = a; b < L - 1; ++b) {
          double sum = 0, prod = 0;
          for (int o = 0; o < L; ++o) {
            sum += in.row(o)[static_cast<size_t>(a)];
            prod += in.row(o)[static_cast<size_t>(a)] * in.row(o)[static_cast<size_t>(b)];
          }
          EXPECT_NEAR(sum, 0.0, 1e-12) << coding << " " << L;
          EXPECT_NEAR(prod, a == b ? L : 0.0, 1e-12) << coding << " " << L << " " << a << "," << b;
        }
    }
  // Worked values: a character input of 3 levels under coding 5, and coding 1 with the last
  // level as reference.
  const double r15 = std::sqrt(1.5), r05 = std::sqrt(0.5);
  OneInput poly(3, nullptr, ZLEV_CODE_OPOLY, 2, true);
  zlevror(v_global_gcb_anchor->proc_pool, nullptr, &poly.m, 0, nullptr, 'L');
  OneInput oeff(3, nullptr, ZLEV_CODE_OEFFECT, ZLEV_REF_LAST);
  zlevror(v_global_gcb_anchor->proc_pool, nullptr, &oeff.m, 0, nullptr, 'L');
  const double wantPoly[3][2] = {{-r15, r05}, {0, -2 * r05}, {r15, r05}};
  const double wantOeff[3][2] = {{r15, -r05}, {0, 2 * r05}, {-r15, -r05}};
  for (int o = 0; o < 3; ++o)
    for (int j = 0; j < 2; ++j) {
      EXPECT_NEAR(poly.row(o)[static_cast<size_t>(j)], wantPoly[o][j], 1e-12);
      EXPECT_NEAR(oeff.row(o)[static_cast<size_t>(j)], wantOeff[o][j], 1e-12);
    }
}

TEST(ZlevCoding, PlainCodingsOfOneLevel) {
  const double scores[4] = {2, 0, -1, 3};
  struct Case { int coding, ref, level; std::vector<double> want; };
  const double w = std::sqrt(1.5 * 4 / 15.0);
  const Case cases[] = {{ZLEV_CODE_EFFECT, 1, 1, {-1, -1, -1}}, {ZLEV_CODE_EFFECT, 1, 2, {0, 1, 0}},
                        {ZLEV_CODE_REFERENCE, 1, 1, {0, 0, 0}}, {ZLEV_CODE_REFERENCE, 1, 0, {1, 0, 0}},
                        {ZLEV_CODE_POLY, 0, 0, {2, 4, 8}},      {ZLEV_CODE_POLY, 0, 1, {0, 0, 0}},
                        {ZLEV_CODE_POLY, 0, 2, {-1, 1, -1}},    {ZLEV_CODE_THERMO, 0, 2, {1, 1, 0}},
                        {ZLEV_CODE_BATH, 0, 1, {w, -w, -w}}};
  for (const Case &c : cases) {
    OneInput in(4, scores, c.coding, c.ref);
    zlevror(v_global_gcb_anchor->proc_pool, nullptr, &in.m, 0, nullptr, 'L');
    std::vector<double> got(3);
    zlevflr(&in.k, got.data(), c.level, 3, 2.0);
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(got[static_cast<size_t>(j)], 2.0 * c.want[static_cast<size_t>(j)]) << c.coding << " " << c.level;
  }
}

// ----- the counting pass ---------------------------------------------------------------------------
// G: A 5 times, B 9, C 5, first seen C, A, B.  N: without a format.  R: 3.2, 3.4 under
// the format 3. (both "3"), and 5.  N: -1 and 2 (formatted, right-aligned, 2 sorts first).  H: a character input with blanks.  F: the frequency.
std::string levelTable() {
  const char *g = "CABBABBCABCBABCABCB";
  std::string csv = "G,N,R,H,F,X\n";
  for (int i = 0; g[i] != '\0'; ++i) {
    const double f = i == 0 ? 0.5 : i == 1 ? -1 : 1;  // row 0 and 1 add nothing to their level's frequency
    csv += std::string(1, g[i]) + "," + (i % 2 ? "2" : "-1") + "," + (i % 3 == 0 ? "3.4" : i % 3 == 1 ? "3.2" : "5") + "," +
           (i % 4 == 3 ? "" : i % 4 == 0 ? "p" : "q") + "," + (i == 2 ? "" : std::to_string(f)) + "," +
           std::to_string(i * 0.5 - 2) + "\n";
  }
  return csv;
}

struct Counted {
  TempDir dir;
  VekDataSet *ds = nullptr;
  ZlevModel m{};
  ZlevVariable *freq = nullptr;
  ZlevCounter *c = nullptr;
  Counted() {
    dir.write("lev.csv", levelTable());
    dir.write("lev.schema",
              "vek-schema 1\ntable label \"\" type \"\"\ncolumn \"G\" char 1\ncolumn \"N\" num 8\n"
              "column \"R\" num 8 format \"3.\"\ncolumn \"H\" char 1\ncolumn \"F\" num 8\ncolumn \"X\" num 8\n");
    std::string err;
    EXPECT_TRUE(vekhost::assign_library("QJT", dir.path.string(), &err)) << err;
    ds = vekhost::open_data_set({"QJT", "LEV"}, false, &err);
    EXPECT_NE(ds, nullptr) << err;
    int32_t intervals[1] = {6}, classes[4] = {1, 2, 3, 4};
    ZefTable t{};
    t.row[1] = {1, intervals};
    t.row[2] = {4, classes};
    t.row[5] = {-1, nullptr};
    m.formatted_option = -1;
    EXPECT_EQ(zlevmod(&m, ds, 1, 2, &t, 5, 0, 1), 0);
    freq = static_cast<ZlevVariable *>(dsup_alloc(sizeof(ZlevVariable)));
    freq->varnum = 5;
    m.frequency = &freq;
  }
  ~Counted() {
    if (c != nullptr) zlevdel(c);
    if (ds != nullptr) vekhost::close_data_set(ds);
  }
  void count() {
    c = zlevini(ds, &m);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(zlevadd(ds, c, &m), ds);
  }
  std::string levels(int cls) {
    std::string s;
    for (int i = 0; i < m.classes[cls].level_count; ++i)
      s += std::string(m.classes[cls].levels[i], static_cast<size_t>(wzstrip(m.classes[cls].levels[i], m.classes[cls].formatted_length))) + "|";
    return s;
  }
};

TEST(ZlevCount, FrequenciesRawValuesAndRanges) {
  Counted t;
  t.count();
  // Rows with a blank H are not counted: A 4 rows, B 7, C 4; the frequencies 0.5 (row 0, C), -1
  // (row 1, A) and missing (row 2, B) add nothing, yet their levels exist.
  std::map<std::string, int64_t> freq;
  for (void *n = ztreord(t.c->trees[0]); n != nullptr; n = ztreord(t.c->trees[0]))
    freq[std::string(static_cast<ZlevLevelNode *>(n)->key, 1)] = static_cast<ZlevLevelNode *>(n)->frequency;
  EXPECT_EQ(freq, (std::map<std::string, int64_t>{{"A", 3}, {"B", 6}, {"C", 3}}));
  EXPECT_EQ(t.c->level_counts[3], 2);  // p and q; the blank is no level
  double pair[2] = {0, 0};
  EXPECT_EQ(zlevllm(t.ds, t.c, &t.m, 0, pair), 2);
  const char *g = "CABBABBCABCBABCABCB";
  double lo = 1e9, hi = -1e9;
  for (int i = 0; g[i] != '\0'; ++i)
    if (i % 4 != 3) {
      lo = std::fmin(lo, i * 0.5 - 2);
      hi = std::fmax(hi, i * 0.5 - 2);
    }
  EXPECT_DOUBLE_EQ(pair[0], (hi + lo) / 2);
  EXPECT_DOUBLE_EQ(pair[1], (hi - lo) / 2);
  // R: 3.2 and 3.4 both format as "3": the level keeps the smaller raw value.
  ASSERT_GE(zlevlls(v_global_gcb_anchor->proc_pool, t.c, &t.m, 2, nullptr), 1);
  EXPECT_EQ(t.levels(2), "3|5|");
  EXPECT_DOUBLE_EQ(t.m.classes[2].values[0].value, 3.2);
}

TEST(ZlevCount, OrdersAndReferences) {
  struct Case { int order, descending, reference; const char *want; int ref_index; };
  // Counted over the rows with H not blank: G is C A B B A B C A B B A B C B B (rows i % 4 != 3).
  const Case cases[] = {{'F', 0, ZLEV_REF_LAST, "B|A|C|", 2}, {'F', 1, ZLEV_REF_LAST, "A|C|B|", 2},
                        {'D', 0, ZLEV_REF_FIRST, "C|A|B|", 0}, {'D', 1, ZLEV_REF_LAST, "B|A|C|", 2},
                        {'I', 1, ZLEV_REF_LAST, "C|B|A|", 2}, {'M', 0, ZLEV_REF_TEXT, "A|B|C|", 2},
                        {'M', 1, 1, "C|B|A|", 1},             {'U', 0, ZLEV_REF_LAST, "A|B|C|", 2}};
  for (const Case &c : cases) {
    Counted t;
    t.m.classes[0].order = c.order;
    t.m.classes[0].descending = c.descending;
    t.m.classes[0].reference = c.reference;
    char text[ZLEV_REF_TEXT_LENGTH + 1] = "C                ";
    t.m.classes[0].reference_text = text;
    t.count();
    ASSERT_EQ(zlevlls(v_global_gcb_anchor->proc_pool, t.c, &t.m, 0, nullptr), 3);
    EXPECT_EQ(t.levels(0), c.want) << static_cast<char>(c.order) << c.descending;
    EXPECT_EQ(t.m.classes[0].reference, c.ref_index) << static_cast<char>(c.order) << c.descending;
  }
}

TEST(ZlevCount, NumericInputWithoutFormatAndBadReference) {
  Counted t;
  t.count();
  vekhost::clear_captured();
  ASSERT_EQ(zlevlls(v_global_gcb_anchor->proc_pool, t.c, &t.m, 1, nullptr), 2);
  EXPECT_EQ(t.levels(1), "-1|2|");  // formatted order: "           2" before "          -1"
  EXPECT_NE(vekhost::captured_log().find("numeric order"), std::string::npos) << vekhost::captured_log();
  // The note once per input.
  t.m.classes[1].level_count = 2;
  std::swap(t.m.classes[1].levels[0], t.m.classes[1].levels[1]);
  vekhost::clear_captured();
  zlevror(v_global_gcb_anchor->proc_pool, t.c, &t.m, 1, nullptr, 'L');
  EXPECT_EQ(vekhost::captured_log().find("numeric order"), std::string::npos);

  Counted u;
  char text[ZLEV_REF_TEXT_LENGTH + 1] = "Z                ";
  u.m.classes[0].reference = ZLEV_REF_TEXT;
  u.m.classes[0].reference_text = text;
  u.count();
  vekhost::clear_captured();
  vekhost::StepResult r = vekhost::run_in_frame([&] { zlevlls(v_global_gcb_anchor->proc_pool, u.c, &u.m, 0, nullptr); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.status, 3000);
  EXPECT_NE(vekhost::captured_log().find("is not one of its levels"), std::string::npos);
}

TEST(ZlevCount, MissingAsLevelAndModelEffects) {
  Counted t;
  t.m.classes[3].missing_level = 1;
  t.count();
  EXPECT_EQ(t.c->level_counts[3], 3);  // the blank is a level of its own
  EXPECT_EQ(t.c->level_counts[0], 3);

  // Effects: the intercept first unless NOINT, a lower-case intercept name, a negative row.
  int32_t xs[1] = {6}, ks[1] = {1}, crossed[1] = {0};
  ZefEffect a{};
  a.crossed_count = 1;
  a.crossed = crossed;
  a.name_length = 1;
  a.name = "G";
  ZefEffect ic{};
  ic.name_length = 9;
  ic.name = "intercept";
  a.next = &ic;
  ZefTable tab{};
  tab.row[1] = {1, xs};
  tab.row[2] = {1, ks};
  tab.row[5] = {2, &a};
  for (int noint : {0, 1}) {
    ZlevModel m{};
    ASSERT_EQ(zlevmod(&m, t.ds, 1, 2, &tab, 5, noint, 1), 0);
    ASSERT_EQ(m.effect_count, noint ? 2 : 3);
    EXPECT_STREQ(m.effects[noint ? 1 : 2].name, "Intercept");
    EXPECT_STREQ(m.effects[0].name, noint ? "G" : "Intercept");
    m.classes[0].level_count = 3;
    EXPECT_EQ(zlevedf(&m, noint ? 0 : 1), noint ? 3 : 2);
    EXPECT_EQ(m.flags & ZLEV_NOINT, noint ? ZLEV_NOINT : 0);
  }
  ZlevModel none{};
  none.flags = ZLEV_RAW_INTERVALS;
  ASSERT_EQ(zlevmod(&none, t.ds, 1, 2, &tab, -1, 1, 1), 0);
  EXPECT_EQ(none.effect_count, 0);
  EXPECT_EQ(none.flags, ZLEV_RAW_INTERVALS);
  // One level only: note 172/398.
  none.classes[0].level_count = 1;
  char one[2] = "A";
  char *lv[1] = {one};
  none.classes[0].levels = lv;
  none.classes[0].formatted_length = 1;
  vekhost::clear_captured();
  zlevchk(&none);
  EXPECT_NE(vekhost::captured_log().find("has one level only, A"), std::string::npos) << vekhost::captured_log();
}
}  // namespace

namespace {
TEST(ZlevSort, ShellSortLeavesTiesWhereTheProcedureDoes) {
  // Frequencies 1, 2, 2, 1, 2 in formatted order, most frequent first: the tied levels end as
  // 2, 1, 4 and 3, 0 (a stable sort would give 1, 2, 4 and 0, 3).
  int64_t keys[5] = {1, 2, 2, 1, 2}, perm[5] = {0, 1, 2, 3, 4};
  ShellSort(keys, 5, perm, "-L", 8);
  EXPECT_EQ(std::vector<int64_t>(perm, perm + 5), (std::vector<int64_t>{2, 1, 4, 3, 0}));
  EXPECT_EQ(std::vector<int64_t>(keys, keys + 5), (std::vector<int64_t>{2, 2, 2, 1, 1}));
  // Doubles with a missing value (lowest) and byte keys.
  double d[4] = {3.5, dsup_missing(), -1.0, 2.0};
  ShellSort(d, 4, nullptr, "D", 8);
  EXPECT_TRUE(wzmis(d[0]));
  EXPECT_EQ(d[1], -1.0);
  EXPECT_EQ(d[3], 3.5);
  char s[9] = "dbcaxyzw";
  ShellSort(s, 4, nullptr, "-S", 2);
  EXPECT_EQ(std::string(s, 8), "zwxydbca");
  EXPECT_EQ(wzbcoff("\x01\xff", "\x01\x02", 2, 0), 1);  // unsigned bytes
  const int32_t a = -3, b = 2;
  EXPECT_EQ(wzbcoff(&a, &b, 0, 0), -1);
}
}  // namespace
