// The host's tokenizer and the grammar-driven parser with a grammar of the test's own: statements
// read one at a time, chained statements, RUN and QUIT, options that must come together, model
// effects, name and number lists, and the checks of a grammar.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "dsup/dsup.h"
#include "host/hs_data.h"
#include "host/hs_parse.h"
#include "dsup/vekrulev.h"

namespace {

using vekhost::Token;

// Writes each class number followed by a blank, so the expected strings below end in a blank too.
std::string classes(const std::vector<Token> &t) {
  std::string s;
  for (const Token &k : t) s += std::to_string(k.cls) + " ";
  return s;
}

TEST(Tokenizer, ClassesTextsValuesAndPositions) {
  auto t = vekhost::tokenize("DATA=lib.mem(keep=a) x1-x5 a--b /* c */ 'it''s' \"q\" 'a b'n\n"
                             "  12 1.5e3 .5 10. best12. $char8. comma10.2 . ** <= @ ;\n* a comment; z",
                             7, 3);
  // "a--b" gives two separate "-" tokens, while "**" and "<=" are one token each. "10." is in the
  // class of 1.5e3 and .5 rather than that of 12, although its value is whole.
  ASSERT_EQ(classes(t), "2 20 6 20 2 20 2 20 2 20 2 2 20 20 2 3 3 12 4 5 5 5 7 7 7 11 20 20 20 1 2 99 ");
  EXPECT_EQ(t[0].text, "DATA");
  EXPECT_EQ(t[0].line, 7);
  EXPECT_EQ(t[0].column, 3);
  EXPECT_EQ(t[2].text, "lib.mem");
  EXPECT_EQ(t[2].column, 8);
  EXPECT_EQ(t[15].text, "it's");
  // text has the doubled quote resolved, raw keeps the token as it was written with its quotes.
  EXPECT_EQ(t[15].raw, "'it''s'");
  EXPECT_EQ(t[16].text, "q");
  EXPECT_EQ(t[17].text, "a b");
  EXPECT_EQ(t[18].value, 12);
  EXPECT_EQ(t[18].line, 8);
  EXPECT_EQ(t[18].column, 3);
  // blanks counts what stood before the token; the parser uses it to rebuild the text of macro
  // statements.
  EXPECT_EQ(t[18].blanks, 2);
  EXPECT_EQ(t[19].value, 1500);
  EXPECT_EQ(t[20].value, 0.5);
  EXPECT_EQ(t[21].value, 10);
  EXPECT_EQ(t[21].raw, "10.");
  EXPECT_EQ(t[22].text, "best12.");
  EXPECT_EQ(t[23].text, "$char8.");
  EXPECT_EQ(t[24].text, "comma10.2");
  EXPECT_EQ(t[26].text, "**");
  EXPECT_EQ(t[27].text, "<=");
  EXPECT_EQ(t[30].text, "z");  // the comment statement is dropped
  EXPECT_EQ(t[30].line, 9);
}

// Two-digit years fall in 1920 to 2019: '1jan20'd is 40 years before 1960, 40 * 365 + 10 leap days
// = 14610 days back, while '31dec19'd is the day before 1 January 2020.
TEST(Tokenizer, DateTimeAndDatetimeLiterals) {
  // Days from 1 January 1960, computed independently (Python's datetime.date subtraction).
  const std::pair<const char *, double> dates[] = {{"'01jan1960'd", 0},     {"'01JAN2020'd", 21915},
                                                   {"'29feb2000'D", 14669}, {"'31dec1959'd", -1},
                                                   {"'1jan20'd", -14610},   {"'31dec19'd", 21914}};
  for (auto &d : dates) {
    auto t = vekhost::tokenize(d.first);
    ASSERT_EQ(t[0].cls, VEK_TK_DATE) << d.first;
    EXPECT_EQ(t[0].value, d.second) << d.first;
  }
  // Times are seconds since midnight, 10 * 3600 + 30 * 60 = 37800 for 10:30. Datetimes are seconds
  // since the start of 1960, so 01:00 on the second day is 86400 + 3600 = 90000.
  auto t = vekhost::tokenize("'10:30't '23:59:59.5't '01jan1960:00:00:01'dt '02jan1960:01:00'DT");
  ASSERT_EQ(classes(t), "9 9 10 10 99 ");
  EXPECT_EQ(t[0].value, 37800);
  EXPECT_EQ(t[1].value, 86399.5);
  EXPECT_EQ(t[2].value, 1);
  EXPECT_EQ(t[3].value, 90000);
}

// Each bad piece becomes one error token whose value is the number of the reason, and the names
// between them are still read. The blank after \x01 in the literal is needed: without it the
// following b would be taken as part of the hex escape.
TEST(Tokenizer, ErrorTokensAndTheTokenizerGoesOn) {
  auto t = vekhost::tokenize("'30feb2020'd a \x01 b '10:75't 1e999 $x c 'open");
  ASSERT_EQ(classes(t), "98 2 98 2 98 98 98 2 98 99 ");
  EXPECT_EQ(t[0].value, 3);
  EXPECT_STREQ(vekhost::lex_reason(static_cast<int>(t[2].value)), "The character is not valid here.");
  EXPECT_EQ(t[5].value, 4);
  EXPECT_EQ(t[6].value, 5);
  EXPECT_STREQ(vekhost::lex_reason(static_cast<int>(t[8].value)), "The quoted string is not terminated.");
  // An unclosed comment gives an error token too, followed by the normal end token.
  t = vekhost::tokenize("a /* open");
  EXPECT_EQ(classes(t), "2 98 99 ");
}

// A second argument of 1 looks at the next token without using it up, which is why the first two
// calls both return x. A 0 reads it. Once the end is reached, further reads keep returning the end
// token.
TEST(Tokenizer, TokenServiceReadsAndPeeks) {
  void *a = vekhost::make_token_anchor("x = 5;", "f", 1, 1);
  VekToken tok{};
  EXPECT_EQ(host_xttk(a, 1, &tok), VEK_TK_NAME);
  EXPECT_EQ(host_xttk(a, 0, &tok), VEK_TK_NAME);
  EXPECT_EQ(std::string(tok.text, static_cast<size_t>(tok.length)), "x");
  EXPECT_EQ(host_xttk(a, 0, &tok), VEK_TK_SPECIAL);
  EXPECT_EQ(host_xttk(a, 0, &tok), VEK_TK_INT);
  EXPECT_EQ(tok.value, 5);
  EXPECT_EQ(tok.column, 5);
  EXPECT_EQ(host_xttk(a, 0, &tok), VEK_TK_END);
  EXPECT_EQ(host_xttk(a, 0, &tok), VEK_TK_EOF);
  EXPECT_EQ(host_xttk(a, 0, &tok), VEK_TK_EOF);
}

// A result of 0 means the name was split, 1 that a level is not a valid name, 2 that there are too
// many levels. With a third argument of 3 two levels pass and three do not; with 0 four pass and
// five do not, so the four parts are enough for every accepted name.
TEST(NameSplitting, LevelsAndLimits) {
  VekNamePart parts[4];
  int levels = 0;
  EXPECT_EQ(host_znamdiv("lib.member", 10, 3, parts, &levels), 0);
  EXPECT_EQ(levels, 2);
  EXPECT_EQ(std::string(parts[0].text, parts[0].length), "lib");
  // The part's text is padded with blanks to 32 characters, so the comparison covers the padding
  // as well.
  EXPECT_EQ(std::string(parts[1].text, 32), "member                          ");
  EXPECT_EQ(host_znamdiv("member", 6, 3, parts, &levels), 0);
  EXPECT_EQ(levels, 1);
  EXPECT_EQ(host_znamdiv("a.b.c", 5, 3, parts, &levels), 2);
  EXPECT_EQ(levels, 3);
  EXPECT_EQ(host_znamdiv("a.b.c.d", 7, 0, parts, &levels), 0);
  EXPECT_EQ(host_znamdiv("a.b.c.d.e", 9, 0, parts, &levels), 2);
  EXPECT_EQ(host_znamdiv("libref123.m", 11, 3, parts, &levels), 1);  // a library name has 8 characters
  EXPECT_EQ(host_znamdiv("a..b", 4, 0, parts, &levels), 1);
  EXPECT_EQ(host_znamdiv("1a", 2, 3, parts, &levels), 1);
  EXPECT_EQ(host_znamdiv("a b", 3, 3, parts, &levels), 1);
}

// ----- a grammar of the test's own --------------------------------------------------------------
const VekGrmKeyword kKw[] = {
    {"=", 0, 0, {0, 0, 0}},       // 0
    {"ALL", 0, 9, {0, 0, 0}},     // 1
};
// Options and parts refer to forms by index and count, so alternatives have to be neighbours, as 8
// and 9 are for NINPUTS, and a form inserted in the middle shifts the references of all tables
// that point behind it.
const VekGrmForm kForms[] = {
    // kind, mode, range, -, slot, slot2, slot3, flag, first kw, kw count, max, table, -, low, high
    {VEK_VK_TABLE, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},               // 0 DATA=
    {VEK_VK_INTEGER, 0, VEK_RANGE_BOTH, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 102},  // 1 BINS=
    {VEK_VK_TABLE, 2, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},               // 2 OUT=
    {VEK_VK_NUMLIST, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},             // 3 LIST=
    {VEK_VK_NAMES, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},               // 4 VAR=( )
    {VEK_VK_VAR, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, -2, 0, 0, 0},                // 5 MODEL target
    {VEK_VK_PUNCT, 0, 0, 0, 0, 0, 0, 4, 0, 1, 0, 0, 0, 0, 0},               // 6 "="
    {VEK_VK_EFFECTS, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, -2, 0, 0, 0},            // 7 effects
    {VEK_VK_KEYWORD, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0},             // 8 NINPUTS=ALL
    {VEK_VK_INTEGER, 0, VEK_RANGE_LOW, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},   // 9 NINPUTS=n
    {VEK_VK_NAMES, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},               // 10 UNIVARIATE ( )
    {VEK_VK_TEXT, 0, 0, 0, 5, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0},                // 11 EVENT=
    {VEK_VK_RULEVALUES, 0, 0, 0, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0},          // 12 split values
};
// The seventh field counts from 1, with 0 for "nothing has to follow". That is why BINS has 3 for
// the option at index 2. The two fields before it are the first form and the number of forms.
const VekGrmOption kOpts[] = {
    {"DATA", VEK_EQ_REQUIRED, 0, 0, 0, 1, 0, {0, 0, 0}},   // 0
    {"BINS", VEK_EQ_REQUIRED, 0, 0, 1, 1, 3, {0, 0, 0}},   // 1 must be followed by OUT (index 2)
    {"OUT", VEK_EQ_REQUIRED, 0, 0, 2, 1, 0, {0, 0, 0}},    // 2
    {"LIST", VEK_EQ_REQUIRED, 0, 0, 3, 1, 0, {0, 0, 0}},   // 3
    {"VAR", VEK_EQ_REQUIRED, 0, 0, 4, 1, 0, {0, 0, 0}},    // 4
    {"NOINT", VEK_EQ_NONE, 0, 7, 0, 0, 0, {0, 0, 0}},      // 5 MODEL / NOINT
    {"NINPUTS", VEK_EQ_REQUIRED, 0, 0, 8, 2, 0, {0, 0, 0}},  // 6 FITGROUP
    {"EVENT", VEK_EQ_REQUIRED, 0, 0, 11, 1, 0, {0, 0, 0}},   // 7
};
// A statement takes a run of neighbouring parts, so their order here is the order in the text.
// Part 7 has no options after "/" and is followed by a value part; this is the pair that makes "/"
// end the options of SETRULE.
const VekGrmPart kParts[] = {
    {VEK_PART_OPTIONS, 0, 0, 0, 0, 5, 0, 0, 0},  // 0 head options
    {VEK_PART_VALUE, 0, 5, 1, 0, 0, 0, 0, 0},    // 1 MODEL target
    {VEK_PART_VALUE, 0, 6, 1, 0, 0, 0, 0, 0},    // 2 "="
    {VEK_PART_VALUE, 0, 7, 1, 0, 0, 0, 0, 0},    // 3 effects
    {VEK_PART_OPTIONS, 0, 0, 0, 0, 0, 5, 1, 0},  // 4 "/" NOINT
    {VEK_PART_OPTIONS, 0, 0, 0, 6, 2, 0, 0, 0},  // 5 FITGROUP options
    {VEK_PART_VALUE, 0, 10, 1, 0, 0, 0, 0, 0},   // 6 UNIVARIATE ( names )
    {VEK_PART_OPTIONS, 0, 0, 0, 6, 1, 0, 0, 0},  // 7 SETRULE options
    {VEK_PART_VALUE, 1, 12, 1, 0, 0, 0, 0, 0},   // 8 "/" split values
};
// The slot count has to be greater than the highest slot number the statement fills: MODEL fills
// slot 3 and so has 4. The follows value 3 of UNIVARIATE counts from 1 and means FITGROUP at index
// 2.
const VekGrmStatement kSt[] = {
    // names, properties, slots, kind, first part, part count, end slot, end mode, -, follows
    {"TESTPROC|TP$", VEK_STMT_HEAD, 8, 1, 0, 1, 0, 0, 0, 0, {0, 0, 0}},
    {"MODEL", 0, 4, 0, 1, 4, 0, 0, 0, 0, {0, 0, 0}},
    {"FITGROUP", 0, 6, 28, 5, 1, 0, 0, 0, 0, {0, 0, 0}},
    {"UNIVARIATE", VEK_STMT_CHAINED, 3, 31, 6, 1, 0, 0, 0, 3, {0, 0, 0}},
    {"SETRULE", 0, 6, 19, 7, 2, 0, 0, 0, 0, {0, 0, 0}},
};
// Statements, parts, options, forms and keywords, in this order. The numbers are written by hand
// and have to change along with the tables above.
const VekGrmCounts kCounts = {5, 9, 8, 13, 2, 0};

// Stands in for a data set. The parser gets its address as a VekDataSet pointer, and the table
// services installed in SetUp turn it back.
struct Table {
  std::vector<vekhost::ParseVariable> vars;
  int mode;
  bool open = true;
};
// Owns the tables also after they are closed, so a test can still look at the open mark. Holding
// them by pointer keeps their addresses valid while the vector grows.
std::vector<std::unique_ptr<Table>> g_tables;

struct Event {
  int event;
  std::string keyword;
  // Number of records linked behind the first one at the time of the call.
  int chained;
};
std::vector<Event> g_events;
std::vector<VekStmtRecord *> g_records;
// The semantic routine used by the tests. It notes each call, with the record when there is one;
// RUN and QUIT come with a null record and get an empty keyword. The chain is counted right away,
// which shows that a group was complete when it was handed over.
int collect(void *, int event, void *record) {
  auto *r = static_cast<VekStmtRecord *>(record);
  if (r != nullptr) g_records.push_back(r);
  int chained = 0;
  for (VekStmtRecord *c = r ? r->next : nullptr; c != nullptr; c = c->next) ++chained;
  g_events.push_back({event, r ? std::string(r->keyword, 8) : "", chained});
  return 0;
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    vekhost::step_begin();
    g_tables.clear();
    g_events.clear();
    vekhost::ParseTableOps ops;
    // Any name opens a new table with the same six variables, so these tests need no data on disk.
    ops.open = [](const std::string &, const std::string &, int mode, std::string *) -> VekDataSet * {
      g_tables.push_back(std::make_unique<Table>());
      g_tables.back()->mode = mode;
      g_tables.back()->vars = {{"y", false}, {"a", true}, {"b", true}, {"c", false}, {"x1", true}, {"x2", true}};
      return reinterpret_cast<VekDataSet *>(g_tables.back().get());
    };
    ops.close = [](VekDataSet *t) { reinterpret_cast<Table *>(t)->open = false; };
    ops.variables = [](VekDataSet *t, std::vector<vekhost::ParseVariable> *v, std::string *) {
      *v = reinterpret_cast<Table *>(t)->vars;
      return true;
    };
    ops.default_name = [] { return std::string("WORK.DATA1"); };
    vekhost::set_parse_table_ops(ops);
    // The format number is in the first two bytes and the six table pointers start at offset 8, in
    // the order of the array below.
    std::memset(grammar, 0, sizeof grammar);
    uint16_t format = VEK_GRM_FORMAT;
    std::memcpy(grammar, &format, 2);
    const void *tables[6] = {kSt, kParts, kOpts, kForms, kKw, &kCounts};
    std::memcpy(grammar + 8, tables, sizeof tables);
    std::memset(pc, 0, sizeof pc);
    vekhost::clear_captured();
  }
  void TearDown() override {
    // The table services are shared by the whole process, so they are put back for the tests that
    // follow.
    vekhost::reset_parse_table_ops();
    vekhost::step_begin();
  }
  int run(const std::string &text, bool own_routine = false) {
    void *anchor = vekhost::make_token_anchor(text, "t", 1, 1);
    std::memcpy(grammar + VEK_GRM_ANCHOR, &anchor, sizeof anchor);
    if (own_routine) {
      void *h = host_vir2g(reinterpret_cast<void *>(&collect), nullptr, nullptr);
      // Nothing here takes the routine out again, so it stays in the grammar for later runs of the
      // same test.
      std::memcpy(grammar + VEK_GRM_SEM_ROUTINE, &h, sizeof h);
    }
    int st = host_xsproc(grammar, pc, 0, 0, nullptr, nullptr);
    // The parser leaves the pointer to the first record at the start of the procedure's area.
    std::memcpy(&first, pc, sizeof first);
    return st;
  }
  unsigned char grammar[VEK_GRM_SIZE];
  unsigned char pc[VEK_PC_SIZE];
  VekStmtRecord *first = nullptr;
};

// Reads a name list back through the name service by position, so the tests do not depend on how
// the blocks are laid out.
std::vector<std::string> chain(const VekSlot *s) {
  std::vector<std::string> out;
  for (int i = 0; i < s->value.count; ++i) {
    const char *t;
    int len;
    EXPECT_EQ(zgetnmr(s->ptr, i, &t, &len), 0);
    out.emplace_back(t, static_cast<size_t>(len));
  }
  return out;
}

TEST_F(Engine, SplitValuesAfterTheOptions) {
  // SetUp does not empty this list, and the test below counts records from its beginning.
  g_records.clear();
  // The leading ";" ends a head statement without options. The PROC record is therefore number 0
  // and SETRULE number 1.
  ASSERT_EQ(run(";SETRULE NINPUTS=2 / 3 -1.5 'a b', 'c';RUN;", true), 0) << vekhost::captured_log();
  ASSERT_GE(g_records.size(), 2u);
  const VekStmtRecord *r = g_records[1];
  const VekSlot *numbers = vek_slot(r, 2), *classes = vek_slot(r, 4);
  ASSERT_EQ(numbers->kind, VEK_SLOT_NUMLIST);
  const auto *v = static_cast<const double *>(numbers->ptr);
  EXPECT_EQ(std::vector<double>(v, v + numbers->value.count), (std::vector<double>{3, -1.5}));
  // Slot 3 has all five values as text, the comma included, and slot 4 a class for each of them.
  // Slot 2 has just the two numbers, so its positions do not match those of the other two.
  EXPECT_EQ(chain(vek_slot(r, 3)), (std::vector<std::string>{"3", "-1.5", "a b", ",", "c"}));
  ASSERT_EQ(classes->kind, VEK_SLOT_INTLIST);
  const auto *c = static_cast<const int32_t *>(classes->ptr);
  EXPECT_EQ(std::vector<int32_t>(c, c + classes->value.count),
            (std::vector<int32_t>{VEK_RV_NUMBER, VEK_RV_NUMBER, VEK_RV_TEXT, VEK_RV_COMMA, VEK_RV_TEXT}));
  // The values are optional; without "/" a value is no option.
  EXPECT_EQ(run(";SETRULE NINPUTS=2;RUN;", true), 0) << vekhost::captured_log();
  // The 3 stands where an option name or the end is expected, because only "/" opens the way to
  // the values.
  EXPECT_EQ(run(";SETRULE NINPUTS=2 3;RUN;", true), VEK_PARSE_STATEMENT_ERROR);
}

TEST_F(Engine, ModelEffectsAfterTargetAndEquals) {
  ASSERT_EQ(run("DATA=d;\nMODEL y = a b a*b c(a) x1-x2 a|b|c@2 / NOINT;"), 0) << vekhost::captured_log();
  VekStmtRecord *m = first->next;
  ASSERT_NE(m, nullptr);
  // The target is stored as its position in the table, counted from 1; y is the first variable.
  EXPECT_EQ(*static_cast<int32_t *>(vek_slot(m, 2)->ptr), 1);
  EXPECT_EQ(vek_slot(m, 3)->kind, VEK_SLOT_EFFECTS);
  // x1-x2 is spelled out. a|b|c@2 gives the effects of up to two variables, so a*b*c is missing,
  // and a and b appear again although they were given before.
  EXPECT_EQ(chain(vek_slot(m, 3)), (std::vector<std::string>{"a", "b", "a*b", "c(a)", "x1", "x2", "a", "b", "a*b",
                                                             "c", "a*c", "b*c"}));
  EXPECT_TRUE(vek_flag(m, 4));  // the "=" was read
  EXPECT_TRUE(vek_flag(m, 7));  // NOINT
  // The "=" is a part of its own and not optional, so the name a is rejected in its place.
  EXPECT_EQ(run("DATA=d; MODEL y a;"), VEK_PARSE_STATEMENT_ERROR);
  EXPECT_NE(vekhost::captured_log().find("found \"a\" where \"=\" was expected"), std::string::npos);
  EXPECT_EQ(run("DATA=d; MODEL y = a*q;"), VEK_PARSE_STATEMENT_ERROR);
  EXPECT_NE(vekhost::captured_log().find("Variable q at line 1, column 21"), std::string::npos)
      << vekhost::captured_log();
}

TEST_F(Engine, OptionsThatMustComeTogetherAndListsAndAlternatives) {
  // Names in the parentheses may be separated by commas or by blanks; both are used here.
  ASSERT_EQ(run("BINS=5 OUT=o LIST=1 2.5 -3 VAR=(a, b c);"), 0) << vekhost::captured_log();
  const VekSlot *l = vek_slot(first, 5);
  ASSERT_EQ(l->kind, VEK_SLOT_NUMLIST);
  const auto *v = static_cast<const double *>(l->ptr);
  EXPECT_EQ(std::vector<double>(v, v + l->value.count), (std::vector<double>{1, 2.5, -3}));
  EXPECT_EQ(chain(vek_slot(first, 6)), (std::vector<std::string>{"a", "b", "c"}));
  // Tables from this index on belong to the runs after the first one.
  size_t kept = g_tables.size();
  // LIST is a valid option, but BINS has to be followed directly by OUT, so the message names the
  // option that was due.
  EXPECT_EQ(run("BINS=5 LIST=1;"), VEK_PARSE_STATEMENT_ERROR);
  EXPECT_NE(vekhost::captured_log().find("found \"LIST\" where the option OUT was expected"), std::string::npos)
      << vekhost::captured_log();
  // The same rule at the end of the statement: there is no wrong token, and the message comes from
  // the check for the end.
  EXPECT_EQ(run("BINS=5;"), VEK_PARSE_STATEMENT_ERROR);
  EXPECT_NE(vekhost::captured_log().find("needs the option OUT at this place"), std::string::npos);
  // The failures of later runs must not close a table that the first, successful run handed over.
  EXPECT_TRUE(g_tables[0]->open);
  for (size_t k = kept; k < g_tables.size(); ++k) EXPECT_FALSE(g_tables[k]->open);
}

TEST_F(Engine, StatementsOneAtATimeWithChainsRunAndQuit) {
  // Seven statements after the empty head give four more events, because the two UNIVARIATE
  // statements arrive linked to their FITGROUP in one call.
  ASSERT_EQ(run(";FITGROUP NINPUTS=ALL;UNIVARIATE (a b);UNIVARIATE (c);RUN;FITGROUP NINPUTS=3;QUIT;", true), 0)
      << vekhost::captured_log();
  ASSERT_EQ(g_events.size(), 5u);
  EXPECT_EQ(g_events[0].keyword, "PROC    ");
  EXPECT_EQ(g_events[1].keyword, "FITGROUP");
  EXPECT_EQ(g_events[1].chained, 2);
  EXPECT_EQ(g_events[2].event, VEK_SEM_RUN);
  EXPECT_EQ(g_events[3].keyword, "FITGROUP");
  EXPECT_EQ(g_events[3].chained, 0);
  EXPECT_EQ(g_events[4].event, VEK_SEM_QUIT);
  // A statement in error is reported as an event; the records handed over stay the routine's.
  g_events.clear();
  // NINPUTS=0 is below the lower limit of 1. The error takes the place of that statement's event,
  // and the next FITGROUP is parsed and delivered as usual.
  EXPECT_EQ(run(";FITGROUP NINPUTS=0;FITGROUP NINPUTS=2;RUN;", true), VEK_PARSE_STATEMENT_ERROR);
  ASSERT_EQ(g_events.size(), 4u);
  EXPECT_EQ(g_events[1].event, VEK_SEM_ERROR);
  EXPECT_EQ(g_events[2].keyword, "FITGROUP");
  EXPECT_EQ(g_events[3].event, VEK_SEM_RUN);
  ASSERT_NE(g_records.size(), 0u);
  EXPECT_EQ(std::string(g_records.back()->keyword, 8), "FITGROUP");
  EXPECT_EQ(vek_slot(g_records.back(), 4)->value.number, 2);
  // A chained statement is out of place anywhere else.
  EXPECT_EQ(run(";UNIVARIATE (a);"), VEK_PARSE_STATEMENT_ERROR);
  EXPECT_NE(vekhost::captured_log().find("Statement \"UNIVARIATE\" at line 1, column 2 is not valid or is used out"),
            std::string::npos);
}

TEST_F(Engine, KeywordOrIntegerAndTextLimits) {
  ASSERT_EQ(run(";FITGROUP NINPUTS=ALL;"), 0);
  // ALL sets its keyword's flag 9 and leaves slot 4 absent, while a number fills the slot and
  // leaves the flag off. A routine has to look at both to know what was given.
  EXPECT_TRUE(vek_flag(first->next, 9));
  EXPECT_EQ(vek_slot(first->next, 4)->kind, VEK_SLOT_ABSENT);
  ASSERT_EQ(run(";FITGROUP NINPUTS=4;"), 0);
  EXPECT_FALSE(vek_flag(first->next, 9));
  EXPECT_EQ(vek_slot(first->next, 4)->value.number, 4);
  // SOME is a name and the first form is a keyword, so the message lists the choices instead of
  // reporting a syntax error.
  EXPECT_EQ(run(";FITGROUP NINPUTS=SOME;"), VEK_PARSE_STATEMENT_ERROR);
  EXPECT_NE(vekhost::captured_log().find("not valid for NINPUTS: expecting one of ALL or an integer"),
            std::string::npos)
      << vekhost::captured_log();
  EXPECT_EQ(run(";FITGROUP EVENT='abcde';"), VEK_PARSE_STATEMENT_ERROR);
  EXPECT_NE(vekhost::captured_log().find("longer than 4 characters"), std::string::npos);
}

// Each case spoils one field in a copy of the statements and checks the exact text. The copy is
// restored in between, so that the fault found is the one just made.
TEST_F(Engine, GrammarFaultsAreFound) {
  EXPECT_EQ(vekhost::check_grammar(grammar), "");
  // The size has to equal the number of statements in kSt and in kCounts, since the whole table is
  // copied.
  VekGrmStatement st[5];
  std::memcpy(st, kSt, sizeof st);
  const void *p = st;
  // The statement table is the first of the six pointers, hence offset 8.
  std::memcpy(grammar + 8, &p, sizeof p);
  st[1].slots = 3;  // MODEL fills slot 3
  EXPECT_EQ(vekhost::check_grammar(grammar), "statement MODEL: a slot outside the record");
  std::memcpy(st, kSt, sizeof st);
  st[2].first_part = 8;  // parts 8 and 9: the grammar has 9
  st[2].part_count = 2;
  EXPECT_EQ(vekhost::check_grammar(grammar), "statement FITGROUP has bad parts");
  std::memcpy(st, kSt, sizeof st);
  // The grammar has five statements, so 9 refers to none of them.
  st[3].follows = 9;
  EXPECT_EQ(vekhost::check_grammar(grammar), "statement UNIVARIATE follows no statement");
  uint16_t bad = 7;
  std::memcpy(grammar, &bad, 2);
  EXPECT_EQ(vekhost::check_grammar(grammar), "the grammar format is not known");
  // The parser makes the same check itself and stops with this code before it reads any text.
  EXPECT_EQ(host_xsproc(grammar, pc, 0, 0, nullptr, nullptr), 1012);
}

TEST_F(Engine, UnknownProcedureAndEmptyText) {
  void *anchor = vekhost::make_token_anchor("", "t", 1, 1);
  std::memcpy(grammar + VEK_GRM_ANCHOR, &anchor, sizeof anchor);
  // The fourth argument is passed through to the first word of the head record, where the 5 is
  // read back below.
  ASSERT_EQ(host_xsproc(grammar, pc, 0, 5, nullptr, nullptr), 0);
  std::memcpy(&first, pc, sizeof first);
  ASSERT_NE(first, nullptr);  // an empty step still has its procedure statement
  int32_t word;
  std::memcpy(&word, first->slots, 4);
  EXPECT_EQ(word, 5);
  vekhost::step_source().proc = "OTHER";
  vekhost::step_source().text = "DATA=x;";
  // With the anchor cleared, the parser takes the procedure name and the text from the step source
  // instead.
  std::memset(grammar + VEK_GRM_ANCHOR, 0, 8);
  EXPECT_EQ(host_xsproc(grammar, pc, 0, 0, nullptr, nullptr), VEK_PARSE_STATEMENT_ERROR);
  EXPECT_NE(vekhost::captured_log().find("Procedure OTHER is not known"), std::string::npos);
  // TP is the second name of the head statement, so the name check has to accept it as well as
  // TESTPROC. The text of the step is still the one set above.
  vekhost::step_source().proc = "TP";
  std::memset(grammar + VEK_GRM_ANCHOR, 0, 8);
  EXPECT_EQ(host_xsproc(grammar, pc, 0, 0, nullptr, nullptr), 0);
}

// The parser on the host's own tables: the variables of a real table, its spelling of the names.
TEST_F(Engine, HostTablesThroughTheDataSetServices) {
  vekhost::reset_parse_table_ops();
  // The compiler's path of this file may be relative to the build folder: the source folder comes
  // from the build.
  const char *src = std::getenv("VEK_SOURCE_DIR");
  // The environment variable is preferred; the value built in is used when it is not set.
  std::string dir = src ? std::string(src) : std::string(VEK_SOURCE_DIR);
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("EX", dir + "/examples/data", &err)) << err;
  ASSERT_EQ(run("DATA=ex.credit;\nMODEL bad = AGE income*job region--region;"), 0) << vekhost::captured_log();
  VekDataSet *ds = vek_slot(first, 2)->value.table;
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(vekhost::data_set_name(ds).member, "CREDIT");
  VekStmtRecord *m = first->next;
  EXPECT_EQ(*static_cast<int32_t *>(vek_slot(m, 2)->ptr), 1);
  // AGE comes back as "age", the table's own spelling, whatever case the user wrote. A range from
  // a variable to itself gives that variable once.
  EXPECT_EQ(chain(vek_slot(m, 3)), (std::vector<std::string>{"age", "income*job", "region"}));
  EXPECT_EQ(run("DATA=ex.nosuch;"), VEK_PARSE_STATEMENT_ERROR);
  // Column 6 is where the table name starts, directly after "DATA=".
  EXPECT_NE(vekhost::captured_log().find("The table ex.nosuch at line 1, column 6 cannot be opened: "), std::string::npos)
      << vekhost::captured_log();
  EXPECT_EQ(run("DATA=ex.credit(keep=age);"), VEK_PARSE_STATEMENT_ERROR);
  EXPECT_NE(vekhost::captured_log().find("table options in parentheses are not supported"), std::string::npos);
}

}  // namespace
