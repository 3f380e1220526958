// Design rows and cross-products of the example tables against R's model.matrix and crossprod, the
// design's least-squares service against lm, and the row flags on a small table.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "host/test_util.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/zlev.h"
#include "qjr/estimate/zlev_testutil.h"
#include "qjr/estimate/zlevname.h"
#include "subs/zref.h"

namespace {
using namespace qjrtest;

// Reference values of one fixture, read from rows of (kind, i, j, value). Kind 1 is a design value
// at usable row i and column j, kind 2 a cross-product, kind 3 the estimate of column j, kind 4 a
// sum of squares, kind 5 a test of j columns starting at column i, and kind 6 the number of
// complete rows, held in i. A column without a kind 3 row has no entry in beta, and checkAgainstR
// counts such columns as aliased.
struct Reference {
  std::map<std::pair<int, int>, double> rows, xpx;
  std::map<int, double> beta;
  double sse = 0, sst = 0, test = 0;
  int test_first = 0, test_count = 0, complete = 0;
  explicit Reference(const char *name) {
    zref::Table t = zref::loadFrom(QJR_TESTDATA, name);
    for (auto &r : t.rows) {
      const int k = static_cast<int>(r[0]), i = static_cast<int>(r[1]), j = static_cast<int>(r[2]);
      if (k == 1) rows[{i, j}] = r[3];
      if (k == 2) xpx[{i, j}] = r[3];
      if (k == 3) beta[j] = r[3];
      // The conditional is itself the target of the assignment: i = 0 fills the error sum of
      // squares, another i the total.
      if (k == 4) (i == 0 ? sse : sst) = r[3];
      if (k == 5) {
        test = r[3];
        test_first = i;
        test_count = j;
      }
      if (k == 6) complete = i;
    }
  }
};

// Relative tolerance with a floor: an expected 5000 at rel 1e-12 allows 5e-9, while an expected 0
// or 0.001 still allows 1e-12, so that values near zero are not held to an impossible precision.
double tolerance(double want, double rel) { return rel * std::fmax(1.0, std::fabs(want)); }

// Runs one case through row building, cross-products and the fit. The ASSERT macros return from
// this function alone, so a failure here ends the comparison but not the test that called it.
void checkAgainstR(const CaseSpec &c) {
  SCOPED_TRACE(c.fixture);
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("EX", std::string(VEK_SOURCE_DIR) + "/examples/data", &err)) << err;
  Built b("EX", c);
  ASSERT_EQ(b.rc, 0);
  Reference ref(c.fixture);
  const int K = b.m.total_columns;
  // The fixture's width is its highest stored column plus one. Comparing it with K first keeps the
  // at() lookups below from throwing on a column that the fixture does not hold.
  int maxCol = -1;
  for (auto &kv : ref.rows) maxCol = std::max(maxCol, kv.first.second);
  ASSERT_EQ(K, maxCol + 1);
  // The cross-products are a packed triangle over the K design columns and the response: for K = 3
  // that is 4 * 5 / 2 = 10 values. It starts at zero because the pass below adds one row after
  // another to it.
  std::vector<double> row(static_cast<size_t>(K)), a(static_cast<size_t>((K + 1) * (K + 2) / 2), 0.0);
  int usable = 0;
  b.d.rewind(&b.d);
  while (b.d.next(&b.d) != 0) {
    double y = 0;
    // A row with a nonzero flag is left out before usable is counted, so the index matches the
    // fixture's numbering of complete rows and not the row number in the table.
    if (zlevrgd(&b.d, &y, nullptr, nullptr) != 0) continue;
    zlevrgx(&b.d, nullptr, nullptr, row.data());
    // The fixture stores rows 0, 10, 20 and so on of the usable ones. The cross-products and the
    // row count still cover the rows in between.
    if (usable % 10 == 0)
      for (int j = 0; j < K; ++j) {
        const double want = ref.rows.at({usable, j});
        EXPECT_NEAR(row[static_cast<size_t>(j)], want, tolerance(want, 1e-12)) << "row " << usable << " column " << j;
      }
    ASSERT_EQ(zlevscp(&b.d, a.data(), 1.0, 1, &y), 1);
    ++usable;
  }
  EXPECT_EQ(usable, ref.complete);
  for (auto &[ij, want] : ref.xpx) EXPECT_NEAR(a[static_cast<size_t>(zisub(ij.first, ij.second))], want, tolerance(want, 1e-12)) << ij.first << "," << ij.second;

  // The least-squares service of the design.
  auto *beta = static_cast<double *>(zlevfit(&b.d, ZLEV_FIT_BETA, 0, nullptr));
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(b.d.rows, ref.complete);
  // An estimate that the fixture lacks belongs to an aliased column, for which the design must
  // give exactly the value of a left-out term, 0.
  for (int j = 0; j < K; ++j) {
    auto it = ref.beta.find(j);
    const double want = it == ref.beta.end() ? 0.0 : it->second;
    EXPECT_NEAR(beta[j], want, tolerance(want, 1e-8)) << "estimate " << j;
  }
  EXPECT_NEAR(*static_cast<double *>(zlevfit(&b.d, ZLEV_FIT_SSE, 0, nullptr)), ref.sse, ref.sse * 1e-9);
  EXPECT_NEAR(*static_cast<double *>(zlevfit(&b.d, ZLEV_FIT_SST, 0, nullptr)), ref.sst, ref.sst * 1e-12);
  // The model sum of squares is a difference of two larger numbers, so its tolerance is scaled by
  // the total and not by the difference itself.
  EXPECT_NEAR(*static_cast<double *>(zlevfit(&b.d, ZLEV_FIT_SSM, 0, nullptr)), ref.sst - ref.sse, ref.sst * 1e-9);
  auto *rec = static_cast<ZlevSweepRecord *>(zlevfit(&b.d, ZLEV_FIT_SWEEP_RECORD, 0, nullptr));
  ASSERT_NE(rec, nullptr);
  int aliased = 0;
  // swept[j] is 0 for a column that depends on earlier ones. Their number must equal the columns
  // without an estimate in the fixture: K = 26 with 25 estimates would mean one.
  for (int j = 0; j < K; ++j) aliased += rec->swept[j] == 0;
  EXPECT_EQ(aliased, K - static_cast<int>(ref.beta.size()));
  if (std::string(c.fixture) == "qjr_design_cells") {
    EXPECT_EQ(rec->swept[5], 0);
    const double want[5] = {1, -1, -1, -1, -1};
    // dependency is stored by rows of K values, so row 5 starts at 5 * K and holds the weights of
    // columns 0 to 4.
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(rec->dependency[5 * K + j], want[j], 1e-9) << j;
    // A column that did sweep has 1 on its own diagonal.
    EXPECT_EQ(rec->dependency[4 * K + 4], 1.0);
  }
  if (ref.test_count > 0) {
    std::vector<double> l(static_cast<size_t>(ref.test_count * K), 0.0);
    // Row k of the hypothesis matrix picks the single column test_first + k. With K = 6,
    // test_first = 3 and two rows, the ones stand at places 3 and 10 of the flat array.
    for (int k = 0; k < ref.test_count; ++k) l[static_cast<size_t>(k * K + ref.test_first + k)] = 1.0;
    auto *t = static_cast<ZlevTestResult *>(zlevfit(&b.d, ZLEV_FIT_TEST, 0, l.data(), ref.test_count, "sdev"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rank, ref.test_count);
    EXPECT_EQ(t->count, ref.test_count);
    EXPECT_NEAR(t->ss[0], ref.test, ref.test * 1e-8);
  }
}

enum { kIntercept = 0 };
// The or of two uint8_t values is an int, which is why the cases below cast the combined flags
// back.
const uint8_t kNoNames = ZLEV_NO_NAMES, kRaw = ZLEV_RAW_INTERVALS;

// The three lists of an effect are its intervals, its crossed classes and its nested classes, each
// given as positions in the case's own interval and class lists. With L species levels the columns
// are 1 + (L - 1) + 1 + (L - 1) + 1, so 7 for three levels.
TEST(ZlevRows, IrisReferenceCodingWithAClassByIntervalCrossing) {
  checkAgainstR({"qjr_design_iris", "IRIS", "sepal_length", {{"species", ZLEV_CODE_REFERENCE, ZLEV_REF_FIRST}},
                 {"petal_width", "sepal_width"},
                 {{{}, {0}, {}, "species"}, {{0}, {}, {}, "petal_width"}, {{0}, {0}, {}, "species*petal_width"}, {{1}, {}, {}, "sepal_width"}},
                 0, 1, static_cast<uint8_t>(kNoNames | kRaw)});
}

// Without the raw flag the interval columns hold scaled values, so the crossings with age are
// checked on the scaled scale too. Job has 5 levels and region 4, which gives 1 + 4 + 3 + 1 + 12 +
// 4 + 3 + 1 = 29 columns.
TEST(ZlevRows, CreditEffectCodingBarAtTwoAndStandardisedIntervals) {
  checkAgainstR({"qjr_design_credit", "CREDIT", "income",
                 {{"job", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}, {"region", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}},
                 {"age", "debt"},
                 {{{}, {0}, {}, "job"}, {{}, {1}, {}, "region"}, {{0}, {}, {}, "age"}, {{}, {0, 1}, {}, "job*region"},
                  {{0}, {0}, {}, "job*age"}, {{0}, {1}, {}, "region*age"}, {{1}, {}, {}, "debt"}},
                 0, 1, kNoNames});
}

// The first number after the effects is the no-intercept switch. Without an intercept the first
// class effect takes one column per level instead of one fewer, and bmi nested in sex gets one
// slope per level: two levels make 2 + 1 + 2 = 5 columns.
TEST(ZlevRows, DiabetesNointWithANestedInterval) {
  checkAgainstR({"qjr_design_diabetes", "DIABETES", "progression", {{"sex", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}},
                 {"age", "bmi"},
                 {{{}, {0}, {}, "sex"}, {{0}, {}, {}, "age"}, {{1}, {}, {0}, "bmi(sex)"}},
                 1, 1, static_cast<uint8_t>(kNoNames | kRaw)});
}

// The second switch is 0 here, so a class effect has an indicator column for each observed cell
// whatever coding the case names. Such a design is of less than full rank on purpose and exercises
// the aliasing checks.
TEST(ZlevRows, CreditObservedCellDesign) {
  // The intercept is the sum of the five job columns: the fifth (column 5) does not sweep, and the
  // sweep record holds its dependency on the columns before it (1, -1, -1, -1, -1).
  checkAgainstR({"qjr_design_cells", "CREDIT", "income",
                 {{"job", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}, {"region", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}},
                 {"age"},
                 {{{}, {0}, {}, "job"}, {{}, {0, 1}, {}, "job*region"}, {{0}, {}, {}, "age"}},
                 0, 0, static_cast<uint8_t>(kNoNames | kRaw)});
}

TEST(ZlevRows, RowFlagsOnASmallTable) {
  TempDir dir;
  // y, w, a (class), x (interval).  Row 4 has a level only a later table would have.
  dir.write("small.csv", "y,w,a,x\n1,1,p,0.5\n,2,q,1.5\n3,0,p,2.5\n4,,q,\n5,1,r,3\n6,1,q,1\n");
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("QJS", dir.path.string(), &err)) << err;
  CaseSpec c{"", "SMALL", "y", {{"a", ZLEV_CODE_REFERENCE, ZLEV_REF_LAST}}, {"x"}, {{{}, {0}, {}, "a"}, {{0}, {}, {}, "x"}}, 0, 1, kNoNames};
  Built b("QJS", c, "w");
  ASSERT_EQ(b.rc, 0);
  // The levels p, q and r come from the data, and r occurs in the fifth row alone. Cutting the
  // count to 2 afterwards makes that row's value unknown without touching the rest of the design.
  EXPECT_EQ(b.m.classes[0].level_count, 3);
  // Remove level r from the list, as a score table with a new level would meet it.
  b.m.classes[0].level_count = 2;
  std::vector<int> flags;
  b.d.rewind(&b.d);
  // The flags are bits and can combine, as in the fourth row; 0 marks a usable row. A row without
  // a usable response or weight is still returned by the pass, so the list has six entries.
  while (b.d.next(&b.d) != 0) {
    double y = 0, w = 0;
    flags.push_back(zlevrgd(&b.d, &y, &w, nullptr));
  }
  // Row 2 response missing; row 3 weight 0; row 4 weight and x missing; row 5 a level not in the
  // list.  The interval x is standardised: (x - 1.75) / 1.25.
  EXPECT_EQ(flags, (std::vector<int>{0, ZLEV_ROW_RESPONSE, ZLEV_ROW_WEIGHT, ZLEV_ROW_WEIGHT | ZLEV_ROW_INPUT, ZLEV_ROW_INPUT, 0}));
  // The last row read stays in interval_values after the pass has ended. Its x of 1 becomes -0.6:
  // the smallest x, 0.5, and the greatest, 3, have the midpoint 1.75 and the half range 1.25.
  EXPECT_DOUBLE_EQ(b.d.interval_values[0], (1 - 1.75) / 1.25);
  // The fit's getters: the weight getter accepts a row whose response is missing.
  b.d.rewind(&b.d);
  // Two steps reach the second row, whose weight is 2 and whose response is missing, so the two
  // getters must disagree on it.
  b.d.next(&b.d);
  b.d.next(&b.d);
  double w = 0, y = 0;
  EXPECT_EQ(FitGetW(&b.d, &w), 1);
  EXPECT_EQ(FitGetY(&b.d, &y), 0);
}

// Sets up the model structures by hand, without a data set, so that the column order and the
// coding of single level combinations can be checked apart from the level search and the scaling.
TEST(ZlevRows, CrossedAndNestedColumnsAndKroneckerExpansion) {
  // A of 3 levels, B of 2, reference coding with the last level as reference.
  ZlevVariable va{}, vb{};
  va.has_format = vb.has_format = 1;
  ZlevClassInput k[2]{};
  k[0].var = &va;
  k[1].var = &vb;
  k[0].level_count = 3;
  k[1].level_count = 2;
  k[0].coding = k[1].coding = ZLEV_CODE_REFERENCE;
  k[0].reference = 2;
  k[1].reference = 1;
  // One list serves crossed and nested inputs: the crossed ones come first and nested points just
  // behind them, hence nestedAB + 1 for an effect with one crossed input.
  int32_t classes[4] = {0, 1, 0, 0}, nestedAB[4] = {0, 1, 0, 0};
  ZlevEffect e[2]{};
  e[0].crossed_count = 2;
  e[0].class_count = 2;
  e[0].classes = e[0].class_list = classes;
  // A(B): A crossed, B nested, effect coding of A: two blocks of two.
  e[1].crossed_count = 1;
  e[1].nested_count = 1;
  e[1].class_count = 2;
  e[1].classes = e[1].class_list = nestedAB;
  e[1].nested = nestedAB + 1;
  ZlevEffectValue ev[2] = {{1.0, 0}, {1.0, 0}};
  ZlevModel m{};
  m.flags = ZLEV_PARAMETERISED;
  m.class_count = 2;
  m.classes = k;
  m.effect_count = 2;
  m.effects = e;
  m.effect_values = ev;
  double scratch[3];
  int32_t levels[2];
  ZlevDesign d{};
  d.model = &m;
  d.scratch = scratch;
  d.level_indices = levels;
  struct Case { int a, b; std::vector<double> ab; };
  // B has one dummy, 1 at level 0 and 0 at its reference level 1. At a = 1, b = 0 the dummies of A
  // are (0, 1) and the product is (0, 1); at b = 1 or a = 2 both columns are 0.
  const Case cases[] = {{0, 1, {0, 0}}, {0, 0, {1, 0}}, {1, 0, {0, 1}}, {2, 0, {0, 0}}};
  for (const Case &c : cases) {
    levels[0] = c.a;
    levels[1] = c.b;
    // Filling with 9 shows that zlevpar writes the zeros of a crossed effect itself and does not
    // rely on a cleared buffer.
    std::vector<double> out(2, 9.0);
    EXPECT_EQ(zlevpar(&d, 0, out.data()), 2);
    EXPECT_EQ(out, c.ab) << c.a << "," << c.b;
  }
  k[0].coding = ZLEV_CODE_EFFECT;
  levels[0] = 2;
  levels[1] = 1;
  std::vector<double> nested(4, 0.0);
  // Level 2 is the reference of A and is coded (-1, -1). Level 1 of B selects the second block of
  // two, so places 2 and 3 change. The result 2 counts the columns of that block, not the 4
  // columns of the effect.
  EXPECT_EQ(zlevpar(&d, 1, nested.data()), 2);
  EXPECT_EQ(nested, (std::vector<double>{0, 0, -1, -1}));
  levels[0] = -1;  // no usable level: nothing written
  std::vector<double> none(4, 0.0);
  EXPECT_EQ(zlevpar(&d, 1, none.data()), 0);
  EXPECT_EQ(none, std::vector<double>(4, 0.0));
  // CrossMultiply expands in place, with the first factor slowest: 1 * (3, 4, 5), then 2 * (3, 4,
  // 5). The buffer therefore needs room for the whole product, here 2 * 3 values.
  double v[6] = {1, 2, 0, 0, 0, 0}, other[3] = {3, 4, 5};
  CrossMultiply(v, 2, other, 3);
  EXPECT_EQ(std::vector<double>(v, v + 6), (std::vector<double>{3, 4, 5, 6, 8, 10}));
  // A second factor of one column leaves the width as it is and just scales the values.
  double s[2] = {2, -1}, one = 0.5;
  CrossMultiply(s, 2, &one, 1);
  EXPECT_EQ(s[0], 1.0);
  EXPECT_EQ(s[1], -0.5);
}
}  // namespace

namespace {
// Copies the column names, or the labels, so that they can be compared as a list. The model must
// have been built with names, and labels may be asked for only where m.labels is set.
std::vector<std::string> names(const ZlevModel &m, bool labels = false) {
  std::vector<std::string> out;
  for (int j = 0; j < m.total_columns; ++j) out.emplace_back(labels ? m.labels[j] : m.names[j]);
  return out;
}

// Puts VALIDVARNAME back to V7, not to the value it had before, when the scope ends. This also
// happens when an ASSERT leaves the test early, so later tests start from V7.
struct OptionGuard {
  explicit OptionGuard(const char *v) { vekhost::set_option("VALIDVARNAME", v); }
  ~OptionGuard() { vekhost::set_option("VALIDVARNAME", "V7"); }
};

TEST(ZlevNames, PrefixesSuffixesAndLabelsUnderValidvarname) {
  TempDir dir;
  dir.write("nm.csv",
            "y,REGION,X,C,P,A,B\n1,East,-1.5,E5,1,a,u\n2,West,2,F,2,b,v\n3,East,2,F,3,c,u\n4,West,-1.5,E5,4,a,v\n");
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("QJN", dir.path.string(), &err)) << err;
  struct Case {
    const char *validvarname;
    std::vector<ClassSpec> classes;
    std::vector<EffectSpec> effects;
    int noint;
    std::vector<std::string> names, labels;
  };
  // Under V7 a level's minus sign becomes N and its decimal point D, so X at -1.5 gives XN1D5,
  // while ANY keeps X-1.5; labels show the level unchanged in both. Four levels of P make three
  // polynomial columns. In a crossing the class parts come first and the interval's name last, as
  // in Buy.
  const Case cases[] = {
      {"V7", {{"REGION", ZLEV_CODE_REFERENCE, ZLEV_REF_LAST}}, {{{}, {0}, {}, "REGION"}}, 0,
       {"Intercept", "REGIONEast"}, {"Intercept", "REGION East"}},
      {"V7", {{"X", ZLEV_CODE_REFERENCE, ZLEV_REF_LAST}, {"C", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}}, {{{}, {0}, {}, "X"}, {{}, {1}, {}, "C"}}, 0,
       {"Intercept", "XN1D5", "CE5"}, {"Intercept", "X -1.5", "C E5"}},
      {"ANY", {{"X", ZLEV_CODE_REFERENCE, ZLEV_REF_LAST}}, {{{}, {0}, {}, "X"}}, 0, {"Intercept", "X-1.5"}, {"Intercept", "X -1.5"}},
      {"V7", {{"P", ZLEV_CODE_OPOLY, ZLEV_REF_LAST}}, {{{}, {0}, {}, "P"}}, 0,
       {"Intercept", "POPOLY1", "POPOLY2", "POPOLY3"}, {"Intercept", "P OPOLY 1", "P OPOLY 2", "P OPOLY 3"}},
      {"V7", {{"A", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}, {"B", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}}, {{{}, {0, 1}, {}, "A*B"}}, 0,
       {"Intercept", "AaBu", "AbBu"}, {"Intercept", "A a * B u", "A b * B u"}},
      {"V7", {{"A", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}}, {{{}, {0}, {}, "A"}}, 1, {"Aa", "Ab", "Ac"}, {"A a", "A b", "A c"}},
      {"V7", {{"B", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}}, {{{0}, {}, {0}, "y(B)"}}, 0, {"Intercept", "Buy", "Bvy"}, {"Intercept", "B u * y", "B v * y"}},
  };
  for (const Case &c : cases) {
    // The option must be set before the design is built, since the names are formed during the
    // build.
    OptionGuard guard(c.validvarname);
    CaseSpec spec{"", "NM", "y", c.classes, {"y"}, c.effects, c.noint, 1, 0};
    Built b("QJN", spec);
    ASSERT_EQ(b.rc, 0);
    EXPECT_EQ(names(b.m), c.names);
    EXPECT_EQ(names(b.m, true), c.labels);
  }
  // V6: names of 8 characters; the default prefix is 6.
  OptionGuard v6("V6");
  CaseSpec spec{"", "NM", "y", {{"REGION", ZLEV_CODE_REFERENCE, ZLEV_REF_LAST}}, {}, {{{}, {0}, {}, "REGION"}}, 0, 1, 0};
  Built b("QJN", spec);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(names(b.m), (std::vector<std::string>{"Intercept", "REGIONEast"}));
}

TEST(ZlevNames, DuplicatesGetNumericSuffixes) {
  // The second X1 turns into X12, which collides with the X12 that was built as such, so that one
  // has to move on as well, to X123. The last two names have 31 characters, which leaves room for
  // exactly one digit within 32.
  const char *built[] = {"X1", "X1", "X1", "X12", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE"};
  std::vector<std::string> store(std::begin(built), std::end(built));
  std::vector<char *> ptrs;
  // The pointers lead into store, which must not grow while the model uses them: a short string
  // may keep its characters inside the string object, and these would move with it.
  for (auto &s : store) ptrs.push_back(s.data());
  ZlevModel m{};
  m.total_columns = static_cast<int32_t>(ptrs.size());
  m.names = ptrs.data();
  ASSERT_EQ(UniqDups(&m), 0);
  EXPECT_EQ(names(m), (std::vector<std::string>{"X1", "X12", "X13", "X123", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE",
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE2"}));
  EXPECT_EQ(m.name_flags & 0x80, 0x80);
}

TEST(ZlevNames, NameHelpers) {
  char dest[8];
  // Both joins pad the target with blanks to its 8 characters and add no terminator, so the result
  // is read by length. zmncomp also drops the blanks inside its texts; the texts given to zmnconc
  // have trailing blanks alone.
  zmncomp(dest, "a b ", "c d", 8, 4, 3);
  EXPECT_EQ(std::string(dest, 8), "abcd    ");
  zmnconc(dest, "ab  ", "cd  ", 8, 4, 4);
  EXPECT_EQ(std::string(dest, 8), "abcd    ");
  char field[32];
  // The text is moved to the left and ends at the null byte; the zzz behind it must not show up in
  // the result.
  zmnjust("   xy\0zzz                       ", field);
  EXPECT_EQ(std::string(field, 3), "xy ");
  // The result is the place, counted from 0, of the first character that is not in the set, or -1
  // when the whole text consists of characters from the set.
  EXPECT_EQ(wzstver("aab", 3, "a", 1), 2);
  EXPECT_EQ(wzstver("aa", 2, "a", 1), -1);
  // A leading digit gets an underscore in front, which shifts the rest to the right, and the
  // hyphen becomes an underscore. The field needs a spare blank for the shift.
  char name[6] = {'2', 'a', '-', ' ', ' ', ' '};
  zmzname(0, name, 6, 1);
  EXPECT_EQ(std::string(name, 6), "_2a_  ");
}
}  // namespace

namespace {
// A chained name list of one block, as the statement parser leaves it.
std::vector<unsigned char> nameChain(const std::vector<std::string> &names) {
  // The 20-byte header holds the index of the last name, as 16 bits in the machine's byte order,
  // at offset 18. The list must not be empty, since size() - 1 would wrap round to 65535.
  std::vector<unsigned char> b(20, 0);
  const uint16_t last = static_cast<uint16_t>(names.size() - 1);
  std::memcpy(b.data() + 18, &last, 2);
  for (auto &n : names) {
    // A name is one length byte and its characters, without a terminator, so it can have at most
    // 255. For job and region the block takes 20 + 4 + 7 = 31 bytes.
    b.push_back(static_cast<unsigned char>(n.size()));
    b.insert(b.end(), n.begin(), n.end());
  }
  return b;
}

TEST(ZlevEffects, ParserRowsDesignAndBadInput) {
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("EX", std::string(VEK_SOURCE_DIR) + "/examples/data", &err)) << err;
  VekDataSet *ds = vekhost::open_data_set({"EX", "CREDIT"}, false, &err);
  ASSERT_NE(ds, nullptr) << err;
  ZefState *state = zefprsi(20, 1);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->limit, 20);
  std::vector<unsigned char> classes = nameChain({"job", "region"});
  std::vector<unsigned char> effects = nameChain({"job", "region", "job*region", "age", "debt(job)"});
  // zeffect sorts the variables of the effects into the table's rows: those named as classes go to
  // the class row, while age and debt, which are not, go to the continuous row in the order in
  // which they appear.
  ZefTable t{};
  ASSERT_EQ(zeffect(state, effects.data(), 5, classes.data(), 2, ds, &t), 0);
  ASSERT_EQ(t.row[ZEF_CLASS].count, 2);
  ASSERT_EQ(t.row[ZEF_CONTINUOUS].count, 2);
  EXPECT_EQ(static_cast<int32_t *>(t.row[ZEF_CLASS].list)[0], varnum(ds, "job"));
  EXPECT_EQ(static_cast<int32_t *>(t.row[ZEF_CONTINUOUS].list)[1], varnum(ds, "debt"));
  ASSERT_EQ(t.row[ZEF_EFFECTS].count, 5);
  const ZefEffect *e = static_cast<ZefEffect *>(t.row[ZEF_EFFECTS].list);
  // Effects form a linked list in statement order, so two steps lead to job*region. Their crossed,
  // nested and interval entries are positions in the table's rows: 1 is region among the classes
  // and, further down, debt among the continuous variables.
  e = e->next->next;
  EXPECT_EQ(e->crossed_count, 2);
  EXPECT_EQ(e->crossed[1], 1);
  e = e->next->next;
  EXPECT_EQ(e->interval_count, 1);
  EXPECT_EQ(e->interval[0], 1);
  EXPECT_EQ(e->nested_count, 1);
  EXPECT_EQ(e->nested[0], 0);
  EXPECT_EQ(std::string(e->name, static_cast<size_t>(e->name_length)), "debt(job)");
  // The rows build a design: 1 + 4 + 3 + 12 + 1 + 5 columns.
  ZlevModel m{};
  m.formatted_option = -1;
  ASSERT_EQ(zlevmod(&m, ds, ZEF_CONTINUOUS, ZEF_CLASS, &t, ZEF_EFFECTS, 0, 1), 0);
  // Set after zlevmod and with an or, so that the flags zlevmod put into the model are kept.
  m.flags |= ZLEV_NO_NAMES;
  QjrDataSource src{};
  src.data_set = ds;
  src.pool = v_global_gcb_anchor->proc_pool;
  src.by_group = 1;
  ZlevDesign d{};
  d.source = &src;
  d.model = &m;
  ASSERT_EQ(zlevrgi(&d), 0);
  EXPECT_EQ(m.total_columns, 26);
  // The intercept is effect 0, which makes debt(job) effect 5. It starts behind the 1 + 4 + 3 + 12
  // + 1 = 21 columns of the effects before it.
  EXPECT_EQ(m.effects[5].first_column, 21);

  struct Bad { std::vector<std::string> effects, classes; int limit; const char *text; };
  const Bad bad[] = {{{"salary"}, {"job"}, 20, "salary in the MODEL statement is not in the data set"},
                     {{"region(age)"}, {"region"}, 20, "age nests another and must be a CLASS variable"},
                     {{"job"}, {"region"}, 20, "character variable job must be a CLASS variable"},
                     {{"job*region*age"}, {"job", "region"}, 2, "has more than 2 variables"}};
  for (const Bad &b : bad) {
    std::vector<unsigned char> ec = nameChain(b.effects), cc = nameChain(b.classes);
    ZefTable bt{};
    ZefState *s = zefprsi(b.limit, 1);
    // The captured log is emptied for each case, so the text found afterwards must come from this
    // case and not from an earlier one.
    vekhost::clear_captured();
    EXPECT_NE(zeffect(s, ec.data(), static_cast<int>(b.effects.size()), cc.data(), static_cast<int>(b.classes.size()), ds, &bt), 0);
    EXPECT_NE(vekhost::captured_log().find(b.text), std::string::npos) << vekhost::captured_log();
  }
  vekhost::close_data_set(ds);
}

TEST(ZlevEffects, NothingToFitAndABadReferenceText) {
  TempDir dir;
  dir.write("nolev.csv", "y,a,b\n1,,p\n2,,q\n");
  // Column a has no value from which a type could be told, so the schema states that it is
  // character.
  dir.write("nolev.schema", "vek-schema 1\ntable label \"\" type \"\"\ncolumn \"y\" num 8\ncolumn \"a\" char 4\ncolumn \"b\" char 4\n");
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("QJL", dir.path.string(), &err)) << err;
  // A class input without levels: nothing to fit.
  CaseSpec c{"", "NOLEV", "y", {{"a", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}}, {}, {{{}, {0}, {}, "a"}}, 0, 1, ZLEV_NO_NAMES};
  Built none("QJL", c);
  EXPECT_EQ(none.rc, 1);
  // A reference text that is no level ends the step with 3000 after note 172/394.
  CaseSpec r{"", "NOLEV", "y", {{"b", ZLEV_CODE_REFERENCE, ZLEV_REF_TEXT}}, {}, {{{}, {0}, {}, "b"}}, 0, 1, ZLEV_NO_NAMES};
  vekhost::clear_captured();
  char text[ZLEV_REF_TEXT_LENGTH + 1] = "z                ";
  Built bad("QJL", r, nullptr, text, false);
  // Built was told not to initialise the design. The call is made here instead, inside a frame
  // that turns the end of the step into a result with a status, so that the test itself goes on.
  vekhost::StepResult res = vekhost::run_in_frame([&] { bad.rc = zlevrgi(&bad.d); });
  EXPECT_TRUE(res.ended);
  EXPECT_EQ(res.status, 3000);
  EXPECT_NE(vekhost::captured_log().find("b is not one of its levels"), std::string::npos) << vekhost::captured_log();
}
}  // namespace
