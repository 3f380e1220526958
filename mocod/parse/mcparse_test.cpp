#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "mocod/parse/mcgram.h"

namespace {

struct Pool {
  VekPool *p = xmpoolc(v_global_gcb_anchor->task_handle, 0x4002);
  ~Pool() { xmpoold(p); }
};

std::string text(const MocodeToken &t) { return std::string(t.text, static_cast<size_t>(t.length)); }

TEST(MocodeTokens, KindsValuesAndPlaces) {
  Pool pool;
  const char *src =
      "LAB1: x = 'it''s'  || \"q\";\n"
      "  d = '01jan1960'd + '02MAR2020'd + '10:30't + '1jan1960:0:1:5'dt + 'ff00'x + 1.5e2 + . ;\n";
  MocodeTokens toks;
  ASSERT_EQ(mocode_tokenize(pool.p, src, static_cast<int64_t>(std::strlen(src)), 1, 1, &toks), 0);
  struct Want {
    int kind;
    const char *text;
    int line, column;
  };
  const Want want[] = {{MT_NAME, "LAB1", 1, 1},          {MT_SPECIAL, ":", 1, 5},   {MT_NAME, "X", 1, 7},
                       {MT_SPECIAL, "=", 1, 9},           {MT_QS, "'it''s'", 1, 11}, {MT_SPECIAL, "||", 1, 20},
                       {MT_QS, "\"q\"", 1, 23},           {MT_END, ";", 1, 26},      {MT_NAME, "D", 2, 3},
                       {MT_SPECIAL, "=", 2, 5},           {MT_DATE, nullptr, 2, 7}};
  for (size_t k = 0; k < sizeof want / sizeof want[0]; ++k) {
    const MocodeToken &t = toks.tok[k];
    EXPECT_EQ(t.kind, want[k].kind) << k;
    if (want[k].text != nullptr) { EXPECT_EQ(text(t), want[k].text) << k; }
    EXPECT_EQ(t.line, want[k].line) << k;
    EXPECT_EQ(t.column, want[k].column) << k;
  }
  EXPECT_EQ(toks.tok[4].blanks, 1);
  EXPECT_EQ(toks.tok[5].blanks, 2);
  // Dates count days from 1 January 1960 (2 March 2020: 60 years with 15 leap days, plus 61 days);
  // times count seconds.
  const double values[] = {0, 60 * 365 + 15 + 31 + 29 + 1, 10 * 3600 + 30 * 60, 65};
  int seen = 0;
  for (int64_t k = 0; k < toks.count; ++k) {
    const MocodeToken &t = toks.tok[k];
    if (t.kind == MT_DATE || t.kind == MT_TIME || t.kind == MT_DATETIME) {
      ASSERT_LT(seen, 4);
      EXPECT_EQ(t.value, values[seen++]) << k;
    }
    if (t.kind == MT_QS && t.hex) { EXPECT_EQ(text(t), "'ff00'x"); }
    if (t.kind == MT_NBR) { EXPECT_EQ(t.value, 150.0); }
  }
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(toks.tok[toks.count - 2].kind, MT_END);
  EXPECT_EQ(toks.tok[toks.count - 3].kind, MT_MISSING);
  EXPECT_EQ(toks.tok[toks.count - 1].kind, MT_EOF);
}

// Special missing values are missing values: ".I" is one token; ".IX" is a point and a name.
TEST(MocodeTokens, SpecialMissingValues) {
  Pool pool;
  const char *src = "r = .I; r = .m; r = ._; r = .IX;\n";
  MocodeTokens toks;
  ASSERT_EQ(mocode_tokenize(pool.p, src, static_cast<int64_t>(std::strlen(src)), 1, 1, &toks), 0);
  const int kinds[] = {MT_NAME, MT_SPECIAL, MT_MISSING, MT_END, MT_NAME, MT_SPECIAL, MT_MISSING, MT_END,
                       MT_NAME, MT_SPECIAL, MT_MISSING, MT_END, MT_NAME, MT_SPECIAL, MT_MISSING, MT_NAME, MT_END};
  ASSERT_GE(toks.count, 17);
  for (int k = 0; k < 17; ++k) EXPECT_EQ(toks.tok[k].kind, kinds[k]) << k;
  EXPECT_EQ(text(toks.tok[2]), ".I");
  EXPECT_EQ(text(toks.tok[14]), ".");
}

TEST(MocodeTokens, CommentPieces) {
  Pool pool;
  const char *src = "* TARGET: BAD */ x;\n/* two\n   lines */ y = 1;\n";
  MocodeTokens toks;
  ASSERT_EQ(mocode_tokenize(pool.p, src, static_cast<int64_t>(std::strlen(src)), 1, 1, &toks), 0);
  std::vector<std::string> pieces;
  std::vector<int> lines;
  int statement_pieces = 0, last = 0;
  for (int64_t k = 0; k < toks.count && toks.tok[k].kind == MT_COMMENT; ++k) {
    pieces.push_back(text(toks.tok[k]));
    lines.push_back(toks.tok[k].line);
    statement_pieces += toks.tok[k].statement_comment;
    last += toks.tok[k].last_piece;
  }
  // A comment statement runs to its semicolon whatever it holds; ":" is a piece of its own.
  EXPECT_EQ(pieces, (std::vector<std::string>{"*", "TARGET", ":", "BAD", "*/", "x;", "/*", "two", "lines", "*/"}));
  EXPECT_EQ(lines, (std::vector<int>{1, 1, 1, 1, 1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(statement_pieces, 6);
  EXPECT_EQ(last, 2);
  EXPECT_EQ(text(toks.tok[10]), "Y");
  EXPECT_EQ(toks.tok[10].line, 3);
}

TEST(MocodeTokens, FaultsBecomeErrorTokens) {
  Pool pool;
  const char *cases[] = {"x = 'abc;", "x = 'abc'x;", "x = '31feb2020'd;", "x = 1 /* open", "x = 2y;", "x = 1 @ 2;",
                         "x = 1;\n* no semicolon"};
  for (const char *src : cases) {
    MocodeTokens toks;
    ASSERT_EQ(mocode_tokenize(pool.p, src, static_cast<int64_t>(std::strlen(src)), 1, 1, &toks), 0);
    bool error = false;
    for (int64_t k = 0; k < toks.count; ++k) error |= toks.tok[k].kind == MT_ERROR;
    EXPECT_TRUE(error) << src;
    EXPECT_EQ(toks.tok[toks.count - 1].kind, MT_EOF) << src;
  }
}

// A vertical tab or another control byte ends a comment piece or sits between tokens; a name is
// at most 32 characters; a date's year has two or four digits, however many are written.
TEST(MocodeTokens, ControlBytesLongNamesAndYears) {
  Pool pool;
  struct Case {
    std::string src;
    std::vector<std::string> texts;  // of the tokens before MT_EOF; "!" for an error token
  };
  const std::string n32(32, 'N'), n33(33, 'N');
  const Case cases[] = {
      {"/*a\vb*/x=1;", {"/*a", "b*/", "X", "=", "1", ";"}},
      {"* c\v*\v/ d;\vy\f=\r2;", {"*", "c", "*", "/", "d;", "Y", "=", "2", ";"}},
      {"x = 1 \x01 2;", {"X", "=", "1", "!", "2", ";"}},
      {n32 + " = 1;", {n32, "=", "1", ";"}},
      {n33 + " = 1;", {"!", "=", "1", ";"}},
      {"x = '01jan2020'd;", {"X", "=", "'01jan2020'd", ";"}},
      {"x = '01jan99999999999999999'd;", {"X", "=", "!", ";"}},
  };
  for (const Case &c : cases) {
    MocodeTokens toks;
    ASSERT_EQ(mocode_tokenize(pool.p, c.src.data(), static_cast<int64_t>(c.src.size()), 1, 1, &toks), 0) << c.src;
    std::vector<std::string> got;
    for (int64_t k = 0; k + 1 < toks.count; ++k) got.push_back(toks.tok[k].kind == MT_ERROR ? "!" : text(toks.tok[k]));
    EXPECT_EQ(got, c.texts) << c.src;
    for (int64_t k = 0; k < toks.count; ++k) EXPECT_GE(toks.tok[k].column, 1) << c.src;
  }
  MocodeTokens toks;
  std::string src = n33 + " = 1;";
  ASSERT_EQ(mocode_tokenize(pool.p, src.data(), static_cast<int64_t>(src.size()), 1, 1, &toks), 0);
  EXPECT_EQ(text(toks.tok[0]), "a name is longer than 32 characters");
}

// A back end that records the actions, with the token each one precedes.
struct Recorder {
  std::vector<std::string> seen;
  static int action(void *self, int n, int a, const MocodeToken *t) {
    auto *r = static_cast<Recorder *>(self);
    if (n == 1 && a < 500) return 0;
    r->seen.push_back(std::to_string(n) + ":" + std::to_string(a) + "@" + std::string(t->text, static_cast<size_t>(t->length)));
    return 0;
  }
};

// The tokens live in `toks` (the caller's when it keeps the parser).
std::vector<std::string> parse(VekPool *pool, const char *src, int *status, MocodeParser *out = nullptr,
                               MocodeTokens *kept = nullptr) {
  MocodeTokens local;
  MocodeTokens &toks = kept != nullptr ? *kept : local;
  EXPECT_EQ(mocode_tokenize(pool, src, static_cast<int64_t>(std::strlen(src)), 1, 1, &toks), 0);
  Recorder r;
  MocodeBackEnd be{&r, Recorder::action, nullptr};
  MocodeParser p;
  mocode_parser_init(&p, &toks, &be);
  *status = 0;
  while (mocode_peek_raw(&p)->kind != MT_EOF && *status == 0) *status = mocode_parse_statement(&p);
  if (out != nullptr) *out = p;
  return r.seen;
}

TEST(MocodeParser, ActionsOfStatements) {
  Pool pool;
  int st;
  // An assignment: target, "=", then the quotient inside its term and expression marks.
  auto a = parse(pool.p, "y = a / b;", &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(a, (std::vector<std::string>{"14:0@Y", "23:0@Y", "4:0@Y", "2:0@=", "1:510@A", "1:504@A", "5:0@A", "6:0@/",
                                         "50:0@A", "1:505@/", "3:0@/", "5:0@B", "6:0@;", "50:0@B", "1:506@;", "1:507@;",
                                         "1:511@;", "1:524@;", "10:0@;"}));
  // A condition: the comparison's marks surround its operator and right operand.
  auto c = parse(pool.p, "if x < 1 then z = 2;", &st);
  EXPECT_EQ(st, 0);
  auto at = [&](const char *w) {
    for (size_t k = 0; k < c.size(); ++k)
      if (c[k] == w) return static_cast<int>(k);
    return -1;
  };
  ASSERT_GE(at("1:502@<"), 0);
  EXPECT_LT(at("1:502@<"), at("3:0@<"));
  EXPECT_LT(at("3:0@<"), at("2:0@1"));
  EXPECT_LT(at("2:0@1"), at("1:503@THEN"));
  EXPECT_LT(at("13:28@IF"), at("1:510@X"));
  // SELECT blocks, DO loops and arrays parse as one statement each.
  parse(pool.p, "select(c); when('A') x=1; otherwise x=2; end; do i = 1 to 3; end; array t{2} $ 4 ('a' 'b');", &st);
  EXPECT_EQ(st, 0);
}

// The mark after an assigned value tells its form; parentheses do not change it, and any operator
// at its top (a sign, NOT, "**", arithmetic, a comparison, AND) makes it an operation.
TEST(MocodeParser, FormOfTheAssignedValue) {
  Pool pool;
  const struct {
    const char *code;
    int shape;
  } cases[] = {
      {"y = x;", MS_NAME},           {"y = (x);", MS_NAME},         {"y = a{1, 2};", MS_NAME},
      {"y = f(x, 1 + 2);", MS_CALL}, {"y = ((f(x)));", MS_CALL},    {"y = 'a' || 'b';", MS_STRING},
      {"y = 5;", MS_CONSTANT},       {"y = .;", MS_CONSTANT},       {"y = -x;", MS_OPERATION},
      {"y = ^x;", MS_OPERATION},     {"y = x ** 2;", MS_OPERATION}, {"y = x / 2;", MS_OPERATION},
      {"y = x - 1;", MS_OPERATION},  {"y = x = 1;", MS_OPERATION},  {"y = x in (1 2);", MS_OPERATION},
      {"y = (x and z);", MS_OPERATION}, {"y + x;", MS_OPERATION},
  };
  for (const auto &c : cases) {
    int st;
    auto seen = parse(pool.p, c.code, &st);
    EXPECT_EQ(st, 0) << c.code;
    std::string want = "1:" + std::to_string(MM_VALUE + c.shape) + "@;";
    ASSERT_GE(seen.size(), 2u) << c.code;
    EXPECT_EQ(seen[seen.size() - 2], want) << c.code;
  }
}

// Names used as numbers (operands of arithmetic, signs, conditions, AND and OR, subscripts, loop
// variables), compared with each other, or given as arguments are told to the back end, with the
// name as the current token.  Comparisons bind closer than AND and OR.
TEST(MocodeParser, OperandsThatNeedATypeAreTold) {
  Pool pool;
  const struct {
    const char *code;
    std::vector<std::string> told;
  } cases[] = {
      {"y = a + b * c ** 2;", {"50:0@A", "50:0@B", "50:0@C"}},
      {"y = (s);", {}},
      {"y = -s;", {"50:0@S"}},
      {"if s then y = 1;", {"50:0@S"}},
      {"if s = t then y = 1;", {"51:0@S", "51:1@T"}},
      {"if s = 1 then y = 1;", {"50:0@S"}},
      {"if 1 < s then y = 1;", {"50:0@S"}},
      {"if s = 'a' and t = 'b' then y = 1;", {}},
      {"if s and t = u or v then y = 1;", {"50:0@S", "51:0@T", "51:1@U", "50:0@V"}},
      {"if x in (1, 2) and s then y = 1;", {"50:0@S"}},
      {"if x = 1 = s then y = 1;", {"50:0@X", "50:0@S"}},
      {"y = f(s, t + 1, (u));", {"52:0@S", "50:0@T", "52:12@,", "52:16@U"}},
      {"y = a{i, j};", {"50:0@I", "50:0@J"}},
      {"do i = 1 to 2; end;", {"50:0@I"}},
      {"do while (s); end;", {"50:0@S"}},
      {"substr(s, i, 2) = t;", {"50:0@I", "53:0@T"}},
      {"substr(s, 1) = 'ab';", {"53:2@;"}},
  };
  for (const auto &c : cases) {
    int st;
    std::vector<std::string> told;
    for (const std::string &a : parse(pool.p, c.code, &st))
      if (a.rfind("50:", 0) == 0 || a.rfind("51:", 0) == 0 || a.rfind("52:", 0) == 0 || a.rfind("53:", 0) == 0)
        told.push_back(a);
    EXPECT_EQ(st, 0) << c.code;
    EXPECT_EQ(told, c.told) << c.code;
  }
}

// Nesting deeper than the parser follows is a syntax error, not a stack overflow; the nesting of
// sound code parses.
TEST(MocodeParser, NestingIsBounded) {
  Pool pool;
  auto repeat = [](const std::string &s, int n) {
    std::string r;
    for (int k = 0; k < n; ++k) r += s;
    return r;
  };
  const int deep = 50000;  // far past the limit, and past the stack without it
  const std::string cases[] = {
      "y = " + repeat("(", deep) + "x" + repeat(")", deep) + ";",
      "y = " + repeat("ABS(", deep) + "x" + repeat(")", deep) + ";",
      "y = " + repeat("A[", deep) + "1" + repeat("]", deep) + ";",
      repeat("IF x THEN ", deep) + "y = 1;",
      repeat("DO; ", deep) + repeat("END; ", deep),
      "y = " + repeat("-(", deep) + "x" + repeat(")", deep) + ";",
  };
  for (const std::string &src : cases) {
    int st;
    MocodeParser p;
    MocodeTokens toks;
    parse(pool.p, src.c_str(), &st, &p, &toks);
    EXPECT_EQ(st, MOCODE_SYNTAX) << src.substr(0, 20);
    ASSERT_NE(p.error_reason, nullptr);
    EXPECT_STREQ(p.error_reason, "the code is nested too deeply") << src.substr(0, 20);
  }
  int st;
  parse(pool.p, ("y = " + repeat("(", 60) + "x" + repeat(")", 60) + "; " + repeat("IF x THEN ", 60) + "y = 1;").c_str(), &st);
  EXPECT_EQ(st, 0);
}

// Blocks and branches pair as C and Java need them: ELSE follows IF ... THEN (or the END of its
// DO), END ends an open DO or SELECT, WHEN and OTHERWISE stand in a SELECT block, and no block is
// left open at the end.
TEST(MocodeParser, BlocksAndBranchesPair) {
  Pool pool;
  const char *good[] = {
      "if x then y = 1; else y = 2;",
      "if x then y = 1; else if z then y = 2; else y = 3;",
      "if x then do; y = 1; end; else do; y = 2; end;",
      "if x then /* c */ y = 1; * note; else y = 2;",
      "do i = 1 to 3; if x then do; y = i; end; end;",
      "select(c); when(1) y = 1; when(2) do; y = 2; end; otherwise y = 3; end;",
      "if x then if z then y = 1; else y = 2;",
  };
  for (const char *src : good) {
    MocodeParser p;
    MocodeTokens toks;
    int st;
    parse(pool.p, src, &st, &p, &toks);
    EXPECT_EQ(st, 0) << src;
    EXPECT_EQ(mocode_parse_end(&p), 0) << src;
  }
  struct Bad {
    const char *src;
    const char *reason;
  };
  const Bad bad[] = {
      {"y = 1; else y = 2;", "ELSE must follow IF ... THEN"},
      {"if x then y = 1; z = 1; else y = 2;", "ELSE must follow IF ... THEN"},
      {"if x then y = 1; else y = 2; else y = 3;", "ELSE must follow IF ... THEN"},
      {"if x then else y = 2;", "ELSE must follow IF ... THEN"},
      {"do; y = 1; end; else y = 2;", "ELSE must follow IF ... THEN"},
      {"end;", "END has no DO or SELECT to end"},
      {"if x then end;", "END has no DO or SELECT to end"},
      {"when(1) y = 1;", "WHEN and OTHERWISE belong in a SELECT block"},
      {"select(c); do; otherwise y = 1;", "WHEN and OTHERWISE belong in a SELECT block"},
      {"otherwise;", "WHEN and OTHERWISE belong in a SELECT block"},
  };
  for (const Bad &b : bad) {
    MocodeParser p;
    MocodeTokens toks;
    int st;
    parse(pool.p, b.src, &st, &p, &toks);
    EXPECT_EQ(st, MOCODE_SYNTAX) << b.src;
    ASSERT_NE(p.error_reason, nullptr) << b.src;
    EXPECT_STREQ(p.error_reason, b.reason) << b.src;
  }
  for (const char *src : {"do; y = 1;", "if x then do; y = 1;", "select(c); when(1) y = 1;"}) {
    MocodeParser p;
    MocodeTokens toks;
    int st;
    parse(pool.p, src, &st, &p, &toks);
    EXPECT_EQ(st, 0) << src;
    EXPECT_EQ(mocode_parse_end(&p), MOCODE_SYNTAX) << src;
    EXPECT_STREQ(p.error_reason, "a DO or SELECT block is not closed by END") << src;
  }
}

// An array dimension is a whole number from 1 to 2^31 - 1.
TEST(MocodeParser, ArrayDimensions) {
  Pool pool;
  for (const char *src : {"array a{-5};", "array a{0};", "array a[2.5];", "array a{x};", "array a{2, 0};",
                          "array a{3000000000};"}) {
    int st;
    MocodeParser p;
    MocodeTokens toks;
    parse(pool.p, src, &st, &p, &toks);
    EXPECT_EQ(st, MOCODE_SYNTAX) << src;
    ASSERT_NE(p.error_reason, nullptr) << src;
    EXPECT_NE(std::string(p.error_reason).find("array dimension"), std::string::npos) << src;
  }
  for (const char *src : {"array a{3};", "array b[2, 4] $ 8;", "array c{2147483647} _temporary_;"}) {
    int st;
    parse(pool.p, src, &st);
    EXPECT_EQ(st, 0) << src;
  }
}

TEST(MocodeParser, SyntaxErrorKeepsLineAndColumn) {
  Pool pool;
  int st;
  MocodeParser p;
  MocodeTokens toks;
  parse(pool.p, "x = 1;\ny = (2 +\n   * 3);\nz = 4;", &st, &p, &toks);
  EXPECT_EQ(st, MOCODE_SYNTAX);
  EXPECT_EQ(p.error_line, 3);
  EXPECT_EQ(p.error_column, 4);
  ASSERT_NE(p.error_reason, nullptr);
  // The parser skips to the end of the statement in error.
  EXPECT_EQ(std::string(mocode_peek_raw(&p)->text, 1), "Z");
}

}  // namespace
