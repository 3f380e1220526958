// The code writer: literals, indentation, destinations and what a close puts back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "host/test_util.h"
#include "subs/zcod.h"
#include "subs/zpw.h"

namespace {

// A CODE statement record with the slots the writer reads.
struct Stmt {
  // The record points into this object's own vector and strings, so a plain copy would still refer
  // to the source's storage. The tests build each statement where it is used and keep it alive
  // while the writer works.
  VekStmtRecord rec{};
  std::vector<unsigned char> slots = std::vector<unsigned char>(VEK_SLOT_SIZE * 20, 0);
  // These strings own the text behind the slot pointers. A helper copies its argument here first
  // and takes data() afterwards, so a caller may pass a temporary. Assigning one of them again may
  // move the text and needs the pointer set anew.
  std::string path, fmt, group;
  VekCatalogName cat{};
  Stmt() {
    std::memcpy(rec.keyword, "CODE    ", 8);
    rec.slots = slots.data();
    rec.slot_count = 20;
  }
  VekSlot *slot(int k) { return vek_slot(&rec, k); }
  void file_path(const std::string &p) {
    path = p;
    slot(ZCOD_SLOT_FILE)->kind = VEK_SLOT_TEXT;
    slot(ZCOD_SLOT_FILE)->form = VEK_FORM_PATH;
    slot(ZCOD_SLOT_FILE)->value.length = static_cast<int32_t>(path.size());
    slot(ZCOD_SLOT_FILE)->ptr = path.data();
  }
  // Unlike a path, a plain name travels inside the slot, in the eight bytes of inline8, so no
  // pointer is set and the buffer b may go out of scope.
  void file_name(const char *n8) {
    slot(ZCOD_SLOT_FILE)->kind = VEK_SLOT_NAME;
    slot(ZCOD_SLOT_FILE)->form = VEK_FORM_FILEREF;
    char b[8];
    vzmp(n8, static_cast<int>(std::strlen(n8)), b, 8);
    std::memcpy(slot(ZCOD_SLOT_FILE)->value.inline8, b, 8);
  }
  // The number of name parts goes into value.count, which tells a two-part name from a fuller one.
  // The catalog test below passes {"c", "e"} and finds WORK.c.e.SOURCE in the log, so the library
  // and the entry type are filled in by the writer.
  void catalog(std::vector<std::string> parts) {
    for (size_t i = 0; i < parts.size(); ++i) {
      cat.part[i].length = static_cast<uint16_t>(parts[i].size());
      vzmp(parts[i].data(), static_cast<int>(parts[i].size()), cat.part[i].text, 32);
    }
    slot(ZCOD_SLOT_CATALOG)->kind = VEK_SLOT_CATNAME;
    slot(ZCOD_SLOT_CATALOG)->value.count = static_cast<int32_t>(parts.size());
    slot(ZCOD_SLOT_CATALOG)->ptr = &cat;
  }
  void format(const std::string &f) {
    fmt = f;
    slot(ZCOD_SLOT_FORMAT)->kind = VEK_SLOT_NAME;
    slot(ZCOD_SLOT_FORMAT)->value.length = static_cast<int32_t>(fmt.size());
    slot(ZCOD_SLOT_FORMAT)->ptr = fmt.data();
  }
  void prefix(const std::string &g) {
    group = g;
    slot(ZCOD_SLOT_GROUP)->kind = VEK_SLOT_NAME;
    slot(ZCOD_SLOT_GROUP)->value.length = static_cast<int32_t>(group.size());
    slot(ZCOD_SLOT_GROUP)->ptr = group.data();
  }
  void linesize(int n) {
    slot(ZCOD_SLOT_LINESIZE)->kind = VEK_SLOT_NUMBER;
    slot(ZCOD_SLOT_LINESIZE)->value.number = n;
  }
};

struct OptionGuard {
  std::string name, old;
  // The old value is read in the initialiser list, before the body sets the new one. Restoring in
  // the destructor also covers a test left early by an ASSERT, which returns from the function.
  OptionGuard(const char *n, const char *v) : name(n), old(vekhost::get_option(n)) { vekhost::set_option(n, v); }
  ~OptionGuard() { vekhost::set_option(name, old); }
};

// Opens a writer on the log; what it wrote afterwards is the captured log.
struct LogWriter {
  CodeWriter w{};
  // The first clear drops output of earlier tests, the second drops what the open itself wrote, so
  // close() returns just the code under test. EXPECT is used because a fatal gtest assertion
  // contains a return and cannot stand in a constructor; the same holds for close(), which returns
  // a string.
  explicit LogWriter(int line_size = 30) {
    w.line_size = line_size;
    std::memset(w.prefix, ' ', 16);
    vekhost::clear_captured();
    EXPECT_EQ(zcodopn(&w, nullptr), 0);
    vekhost::clear_captured();
  }
  std::string close() {
    // Closing comes before reading the log, so that a line still pending in the writer is part of
    // the result.
    EXPECT_EQ(zcodcls(&w), 0);
    std::string s = vekhost::captured_log();
    vekhost::clear_captured();
    return s;
  }
};

}  // namespace

// The cases show three flag bits: 1 cuts trailing blanks, 2 selects double quotes, 8 keeps the
// literal whole. One control character turns the entire text to hexadecimal. With line size 30 a
// first piece holds 28 characters and two quotes; in the case with 27 letters before the quote
// just one column is left, too few for a doubled quote, so the pair moves to the next piece. The
// hexadecimal piece stops at 13 bytes, 26 digits plus 'x and the quotes making 29 columns.
TEST(Zcodqs, Literals) {
  struct Case {
    std::string text;
    int flags;
    std::string expect;
  } cases[] = {
      {"", 0, "' '\n"},
      {"abc  ", 1, "'abc'\n"},
      {"abc  ", 0, "'abc  '\n"},
      {"it's", 0, "'it''s'\n"},
      {"say \"hi\"", 2, "\"say \"\"hi\"\"\"\n"},
      {std::string("a\tb"), 0, "'610962'x\n"},
      {std::string("\x01"), 0, "'01'x\n"},
      // A text longer than the line (30) is cut into pieces joined by "|| ".
      {"abcdefghijklmnopqrstuvwxyz0123456789", 0, "'abcdefghijklmnopqrstuvwxyz01'\n|| '23456789'\n"},
      // Kept whole: never split, even past the line size.
      {"abcdefghijklmnopqrstuvwxyz0123456789", 8, "'abcdefghijklmnopqrstuvwxyz0123456789'\n"},
      // A quote is never split from its double, and no line break falls inside a piece.
      {"abcdefghijklmnopqrstuvwxyz'012", 0, "'abcdefghijklmnopqrstuvwxyz'''\n|| '012'\n"},
      {"abcdefghijklmnopqrstuvwxyzA'012", 0, "'abcdefghijklmnopqrstuvwxyzA'\n|| '''012'\n"},
      // A hexadecimal literal is split into pieces each closed by 'x.
      {std::string("\x01") + "abcdefghijklmn", 0, "'016162636465666768696A6B6C'x\n|| '6D6E'x\n"},
  };
  for (const Case &c : cases) {
    // A new writer for each case starts with an empty line, so an earlier text cannot shift where
    // the next one is cut.
    LogWriter lw;
    zcodqs(&lw.w, c.text.data(), static_cast<int>(c.text.size()), c.flags);
    xpoflsh();
    EXPECT_EQ(lw.close(), c.expect) << c.text;
  }
}

TEST(Zcodqs, EveryPieceFitsTheLine) {
  LogWriter lw(40);
  std::string t(200, 'q');
  // Two neighbouring quotes become four in the output, which checks that the unquoting below
  // consumes them in pairs.
  t[50] = '\'';
  t[51] = '\'';
  zcodqs(&lw.w, t.data(), static_cast<int>(t.size()), 0);
  xpoflsh();
  std::string out = lw.close();
  // Reassembling the pieces gives the text back.
  std::string joined;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    std::string line = out.substr(at, nl - at);
    // The width is checked before the joining mark is taken off, because "|| " counts towards the
    // 40 columns too.
    EXPECT_LE(line.size(), 40u) << line;
    if (line.rfind("|| ", 0) == 0) line = line.substr(3);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    ASSERT_GE(line.size(), 2u);
    ASSERT_EQ(line.front(), '\'');
    ASSERT_EQ(line.back(), '\'');
    std::string body = line.substr(1, line.size() - 2);
    std::string un;
    for (size_t i = 0; i < body.size(); ++i) {
      un += body[i];
      // A quote inside a piece must be followed by its double in that same piece. A pair cut
      // across two lines would leave a single quote at the end of the body and fail the first
      // assertion.
      if (body[i] == '\'') {
        ASSERT_LT(i + 1, body.size());
        ASSERT_EQ(body[i + 1], '\'');
        ++i;
      }
    }
    joined += un;
    at = nl + 1;
  }
  EXPECT_EQ(joined, t);
}

// The margin is the counter held between 0 and half the line size, plus 1, while the counter
// itself runs on without limits. Here it goes -3, 50, 4, -3, and the margin follows with 1, 40, 5,
// 1.
TEST(Zcodind, MarginFollowsTheCounter) {
  LogWriter lw(78);
  zcodind(&lw.w, -3);
  EXPECT_EQ(lw.w.line->margin, 1);
  zcodind(&lw.w, 3 + 50);
  EXPECT_EQ(lw.w.line->margin, 78 / 2 + 1);
  EXPECT_EQ(lw.w.line->continuation, 1);
  zcodind(&lw.w, -46);  // the counter kept 50: 4 now
  EXPECT_EQ(lw.w.line->margin, 5);
  EXPECT_EQ(lw.w.line->continuation, 4);
  zcodind(&lw.w, -7);
  EXPECT_EQ(lw.w.line->margin, 1);
  EXPECT_EQ(lw.w.line->continuation, 8);
  xps("x = 1;");
  xpoflsh();
  // The counter stands at -3, so adding 4 gives 1 and one blank before "y = 2;". A counter that
  // stopped at 0 would give four blanks.
  zcodind(&lw.w, 4);
  xps("y = 2;");
  xpoflsh();
  EXPECT_EQ(lw.close(), "x = 1;\n y = 2;\n");
}

// At margin 5 the long form would need 4 blanks, 12 columns for "label P_a = " and 22 for the
// quoted text, 38 in all on a line of 30. The literal therefore moves to a line of its own at
// column one, where it fits whole. The short label stays on one line and leaves the flush to the
// caller.
TEST(Zcodlab, LongLabelFromColumnOneWhole) {
  LogWriter lw(30);
  zcodind(&lw.w, 4);
  zcodlab(&lw.w, "P_a", 3, "short", 5);
  xpoflsh();
  std::string label(20, 'L');
  zcodlab(&lw.w, "P_a", 3, label.data(), 20);
  EXPECT_EQ(lw.w.line->margin, 5);  // put back; the long form ended its own line
  EXPECT_EQ(lw.close(), "    label P_a = 'short' ;\n    label P_a =\n'" + label + "' ;\n");
}

// With VALIDVARNAME=ANY a name holding a blank or a semicolon is written as a quoted literal with
// the suffix n, and a quote inside it is doubled as in any other literal.
TEST(Zcodasq, NameLiteralsUnderAny) {
  OptionGuard o("VALIDVARNAME", "ANY");
  LogWriter lw(78);
  zcodasq(&lw.w, "a b;c", 5, "v", 1);
  xpoflsh();
  zcodasq(&lw.w, "it's", 4, "v", 1);
  xpoflsh();
  EXPECT_EQ(lw.close(), "'a b;c'n = 'v' ;\n'it''s'n = 'v' ;\n");
}

TEST(Zcodvec, ArraysOfNumbersReadBack) {
  LogWriter lw(78);
  double v[3] = {0.1, 1.0 / 3.0, -2.5e-7};
  zcodvec(&lw.w, "_V_", 3, v, 3);
  double m[4] = {1, 2, 3, 4};
  zcodmat(&lw.w, "_M_", 3, m, 2, 2);
  std::string out = lw.close();
  EXPECT_NE(out.find("array _V_ [3] _temporary_ ("), std::string::npos) << out;
  EXPECT_NE(out.find("array _M_ [2,2] _temporary_ ("), std::string::npos);
  EXPECT_NE(out.find("/* row 2 */"), std::string::npos);
  size_t p = out.find('(') + 1;
  // Each strtod call starts where the last one stopped. It skips white space but not a comma, so
  // the values have to be separated by white space alone. The comparison is exact: 1/3 comes back
  // equal only if enough digits were written.
  for (double x : v) {
    char *end;
    double y = std::strtod(out.c_str() + p, &end);
    EXPECT_EQ(y, x);
    p = static_cast<size_t>(end - out.c_str());
  }
}

// The function returns the number of characters, and the test builds its strings from that count
// without relying on a terminator. INT64_MIN has no positive counterpart in 64 bits, so it checks
// that the sign is handled without a plain negation; the result is a sign and 19 digits.
TEST(Zltoa, DigitsAndSign) {
  char b[32];
  EXPECT_EQ(zltoa(0, b), 1);
  EXPECT_EQ(std::string(b, 1), "0");
  EXPECT_EQ(zltoa(-45, b), 3);
  EXPECT_EQ(std::string(b, 3), "-45");
  EXPECT_EQ(zltoa(INT64_MIN, b), 20);
  EXPECT_EQ(std::string(b, 20), "-9223372036854775808");
}

// A named format gives its code in p, while a bare "10.4" gives the decimals there, and both give
// the width in w. An unknown name returns non-zero with p set to 0, yet still delivers the width
// 12, which the writer can report.
TEST(Zldfmt, FormatsAndUnknownNames) {
  int32_t p = -1, w = -1;
  EXPECT_EQ(zldfmt("BEST12.", 7, &p, &w), 0);
  EXPECT_EQ(p, VEK_FMT_BEST);
  EXPECT_EQ(w, 12);
  EXPECT_EQ(zldfmt("10.4", 4, &p, &w), 0);
  EXPECT_EQ(p, 4);
  EXPECT_EQ(w, 10);
  vekhost::clear_captured();
  EXPECT_NE(zldfmt("NOSUCH12.", 9, &p, &w), 0);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(w, 12);
  EXPECT_NE(zldfmt("$CHAR8.", 7, &p, &w), 0);  // a character format is no number format
  vekhost::clear_captured();
}

TEST(Zcodpar, OptionsAndConflict) {
  Stmt s;
  s.linesize(100);
  s.prefix("grp");
  s.format("BEST16.");
  // Flags are numbered from the high bit of each byte. Flag 10, for example, would be byte 1 with
  // the mask 0x20.
  s.rec.flags[ZCOD_FLAG_RESIDUAL / 8] |= static_cast<unsigned char>(0x80u >> (ZCOD_FLAG_RESIDUAL % 8));
  CodeWriter w{};
  // Set before the parse to show that zcodpar fills in the statement's options without resetting
  // fields the caller chose.
  w.dummy = 1;
  EXPECT_EQ(zcodpar(&w, &s.rec), 0);
  EXPECT_EQ(w.kind, 0);
  EXPECT_EQ(w.line_size, 100);
  EXPECT_EQ(std::string(w.prefix, 16), "grp             ");
  EXPECT_EQ(std::string(w.format, w.format_length), "BEST16.");
  EXPECT_EQ(w.residual, 1);
  EXPECT_EQ(w.dummy, 1);

  Stmt both;
  both.file_path("x.txt");
  both.catalog({"c", "e"});
  CodeWriter w2{};
  vekhost::clear_captured();
  EXPECT_EQ(zcodpar(&w2, &both.rec), 2000);
  EXPECT_NE(vekhost::captured_log().find("names both FILE= and CATALOG="), std::string::npos);
  vekhost::clear_captured();
}

// An empty prefix becomes "_" silently, whereas a changed one gives return code 4 and a log
// message. Under V6 the prefix is cut to four characters. The result is read after the close, so
// the corrected prefix has to survive it.
TEST(Zcodopn, PrefixUnderNameRules) {
  struct Case {
    const char *rule, *prefix;
    int rc;
    std::string after;
  } cases[] = {
      {"V7", "", 0, "_"},
      {"V7", "ok_1", 0, "ok_1"},
      {"V7", "9X", 4, "_9X"},
      {"V6", "abcdef", 4, "abcd"},
      // Under ANY a prefix would be written raw into array names: it is made plain too.
      {"ANY", "a;b", 4, "a_b"},
      {"ANY", "x*/y", 4, "x__y"},
      {"ANY", "9X", 4, "_9X"},
  };
  for (const Case &c : cases) {
    OptionGuard o("VALIDVARNAME", c.rule);
    CodeWriter w{};
    vzmp(c.prefix, static_cast<int>(std::strlen(c.prefix)), w.prefix, 16);
    vekhost::clear_captured();
    EXPECT_EQ(zcodopn(&w, nullptr), c.rc) << c.prefix;
    EXPECT_EQ(zcodcls(&w), 0);
    EXPECT_EQ(std::string(w.prefix, static_cast<size_t>(zcod_prefix_length(&w))), c.after) << c.rule << c.prefix;
    if (c.rc == 4) {
      EXPECT_NE(vekhost::captured_log().find("is used for the names"), std::string::npos);
    }
  }
  vekhost::clear_captured();
}

// The parse takes the format text as it stands and returns 0. The name is resolved at the open,
// which gives 4 and leaves precision 99 and width 20 in force.
TEST(Zcodopn, UnknownFormatWarnsAndKeepsDefault) {
  Stmt s;
  s.format("NOSUCH12.");
  CodeWriter w{};
  ASSERT_EQ(zcodpar(&w, &s.rec), 0);
  vekhost::clear_captured();
  EXPECT_EQ(zcodopn(&w, nullptr), 4);
  EXPECT_EQ(w.precision, 99);
  EXPECT_EQ(w.width, 20);
  EXPECT_EQ(zcodcls(&w), 0);
  std::string log = vekhost::captured_log();
  EXPECT_NE(log.find("NOSUCH12. (width 12)"), std::string::npos) << log;
  vekhost::clear_captured();
}

TEST(Zcodopn, DestinationsAndWhatCloseRestores) {
  TempDir dir;
  std::filesystem::path old = std::filesystem::current_path();
  // The plain file name "s" below resolves to s.txt in the current directory, so the test works
  // inside its temporary directory.
  std::filesystem::current_path(dir.path);
  // The writer sets MISSING to "." while it is open. A starting value of "*" makes a forgotten
  // restore visible.
  OptionGuard miss("MISSING", "*");
  // The print output's line size as a step that takes its line record finds it.
  auto print_line_size = [] {
    xpselec(nullptr, -2);
    VekLineRecord *l = xplrec(-2);
    const int32_t size = l != nullptr ? l->size : -1;
    xpselec(nullptr, 0);
    return size;
  };
  const int32_t line_size = print_line_size();
  ASSERT_GT(line_size, 0);
  // The requests below ask for 100 columns. If the print output already had that size, the later
  // comparison could not show that it was put back.
  ASSERT_NE(line_size, 100);
  // A path, a file named by a plain name (with .txt), an assigned file reference, a catalog entry.
  {
    Stmt s;
    s.file_path((dir.path / "p.sas").string());
    s.linesize(100);
    CodeWriter w{};
    ASSERT_EQ(zcodpar(&w, &s.rec), 0);
    ASSERT_EQ(zcodopn(&w, nullptr), 0);
    EXPECT_EQ(vekhost::get_option("MISSING"), ".");
    xps("x = 1;");
    xpoflsh();
    char ref[8];
    // The reference is copied while the writer is still open, because the check after the close
    // needs the name it used.
    std::memcpy(ref, w.temp_ref, 8);
    EXPECT_EQ(zcodcls(&w), 0);
    EXPECT_EQ(vekhost::get_option("MISSING"), "*");
    EXPECT_EQ(dir.read("p.sas"), "x = 1;\n");
    EXPECT_NE(xxrexsl(ref), 0);  // the temporary file reference is gone
    EXPECT_EQ(print_line_size(), line_size);
  }
  {
    Stmt s;
    s.file_name("s");
    CodeWriter w{};
    ASSERT_EQ(zcodpar(&w, &s.rec), 0);
    ASSERT_EQ(zcodopn(&w, nullptr), 0);
    xps("y = 2;");
    char ref[8];
    std::memcpy(ref, w.temp_ref, 8);
    EXPECT_EQ(zcodcls(&w), 0);
    EXPECT_EQ(dir.read("s.txt"), "y = 2;\n");
    EXPECT_NE(xxrexsl(ref), 0);  // the temporary file reference is gone
  }
  {
    char ref[8];
    vzmp("OUTREF", 6, ref, 8);
    std::string p = (dir.path / "viaref.txt").string();
    ASSERT_EQ(xxrasgn(ref, nullptr, "        ", p.data(), static_cast<int>(p.size()), 0), 0);
    Stmt s;
    // The reference was assigned as OUTREF and is asked for in lower case, so the lookup has to
    // ignore case.
    s.file_name("outref");
    CodeWriter w{};
    ASSERT_EQ(zcodpar(&w, &s.rec), 0);
    ASSERT_EQ(zcodopn(&w, nullptr), 0);
    xps("z = 3;");
    EXPECT_EQ(zcodcls(&w), 0);
    EXPECT_EQ(dir.read("viaref.txt"), "z = 3;\n");
    EXPECT_EQ(xxrexsl(ref), 0);  // the user's reference stays
    xxrdasg(ref);
  }
  {
    Stmt s;
    s.catalog({"c", "e"});
    CodeWriter w{};
    ASSERT_EQ(zcodpar(&w, &s.rec), 0);
    // The literal is split because a hexadecimal escape takes every hexadecimal digit that
    // follows, and the "de" of "desc" would be read as part of it.
    const char desc[] = "\x04\x00" "desc";
    vekhost::clear_captured();
    ASSERT_EQ(zcodopn(&w, desc), 0);
    xps("w = 4;");
    EXPECT_EQ(zcodcls(&w), 0);
    EXPECT_NE(vekhost::captured_log().find("catalog entry WORK.c.e.SOURCE"), std::string::npos)
        << vekhost::captured_log();
    // The entry holds the line as one record.
    std::string entry;
    std::ifstream in(std::filesystem::path(xoptcgt("WORK", nullptr)) / "c.catalog" / "e.source", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    entry = ss.str();
    EXPECT_NE(entry.find("w = 4;"), std::string::npos);
  }
  // Nothing is left routed: the listing gets the print output again.
  char name[134];
  int mode = 0;
  EXPECT_EQ(xnquery(1, name, 134, &mode), 1);
  // A file that cannot be written: 1020, 678/1, and the close still restores everything.
  {
    Stmt s;
    s.file_path((dir.path / "no" / "such" / "dir.txt").string());
    CodeWriter w{};
    ASSERT_EQ(zcodpar(&w, &s.rec), 0);
    vekhost::clear_captured();
    EXPECT_EQ(zcodopn(&w, nullptr), 1020);
    EXPECT_NE(vekhost::captured_log().find("could not open its output"), std::string::npos);
    // A close is needed even after a failed open, since the open may already have changed options
    // and routing by then.
    EXPECT_EQ(zcodcls(&w), 0);
    EXPECT_EQ(vekhost::get_option("MISSING"), "*");
    EXPECT_EQ(xnquery(1, name, 134, &mode), 1);
    EXPECT_EQ(print_line_size(), line_size);
  }
  // A failed generation discards what it wrote.
  {
    Stmt s;
    s.file_path((dir.path / "gone.txt").string());
    CodeWriter w{};
    ASSERT_EQ(zcodpar(&w, &s.rec), 0);
    ASSERT_EQ(zcodopn(&w, nullptr), 0);
    xps("partial");
    xpoflsh();
    // The text is flushed first, so discarding has to deal with output that has already left the
    // line buffer.
    w.discard = 1;
    vekhost::clear_captured();
    EXPECT_EQ(zcodcls(&w), 0);
    EXPECT_FALSE(dir.has("gone.txt"));
    // The open noted the file: the close says that it is not written after all.
    EXPECT_NE(vekhost::captured_log().find("WARNING: The request stopped before its code was complete: the file named above is not written."),
              std::string::npos)
        << vekhost::captured_log();
    EXPECT_EQ(vekhost::get_option("MISSING"), "*");
    EXPECT_EQ(xnquery(1, name, 134, &mode), 1);
  }
  // The log's line size, after a request that wrote to the log with its own.
  {
    xpselec(nullptr, -1);
    // The size is read with the log selected and the selection is then put back, so that taking
    // the measurement does not alter what the writer finds.
    const int32_t log_size = xplrec(-1)->size;
    xpselec(nullptr, 0);
    Stmt s;
    s.file_name("log");
    s.linesize(120);
    CodeWriter w{};
    ASSERT_EQ(zcodpar(&w, &s.rec), 0);
    ASSERT_EQ(zcodopn(&w, nullptr), 0);
    EXPECT_EQ(w.line->size, 120);
    EXPECT_EQ(zcodcls(&w), 0);
    xpselec(nullptr, -1);
    EXPECT_EQ(xplrec(-1)->size, log_size);
    xpselec(nullptr, 0);
    EXPECT_EQ(vekhost::get_option("MISSING"), "*");
  }
  vekhost::clear_captured();
  std::filesystem::current_path(old);
}

TEST(Zcodopn, LogAndListingNamesAnyCase) {
  for (const char *n : {"log", "LoG", "print", "PRINT"}) {
    Stmt s;
    s.file_name(n);
    CodeWriter w{};
    ASSERT_EQ(zcodpar(&w, &s.rec), 0);
    vekhost::clear_captured();
    ASSERT_EQ(zcodopn(&w, nullptr), 0);
    xps("q = 1;");
    EXPECT_EQ(zcodcls(&w), 0);
    // Exactly one of the two captures may hold the code: the log for names beginning with l, the
    // listing for the others.
    const bool log = n[0] == 'l' || n[0] == 'L';
    EXPECT_EQ(vekhost::captured_log().find("q = 1;") != std::string::npos, log) << n;
    EXPECT_EQ(vekhost::captured_listing().find("q = 1;") != std::string::npos, !log) << n;
    EXPECT_EQ(vekhost::captured_listing().find('\f'), std::string::npos);  // no page break
  }
  vekhost::clear_captured();
}

TEST(Xpfmtf, WideBestReadsBack) {
  // Every double whose 17 significant digits fit the 20 columns.
  for (double x : {0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0 * 1e-7, 123456.789012345678, -9.87654321098765e20, 0.5, 42.0}) {
    char b[21];
    ASSERT_EQ(xpfmtf(x, 20, 99, b), 0);
    // The string is built from exactly 20 characters, which gives strtod its terminator and keeps
    // it inside the field.
    EXPECT_EQ(std::strtod(std::string(b, 20).c_str(), nullptr), x) << std::string(b, 20);
  }
  char b[21];
  ASSERT_EQ(xpfmtf(0.5, 20, 99, b), 0);
  // The result is right-aligned: 17 blanks and three characters fill the 20 columns.
  EXPECT_EQ(std::string(b, 20), "                 0.5");
}

// A PMML document is written by the host's output-delivery manager where the writer routes the
// print output; a failed write leaves no file when the writer discards it.
TEST(Zcodopn, PmmlDocumentGoesWhereTheWriterRoutes) {
  TempDir dir;
  // The good run comes first. The failing run uses another file name, so a file left by the first
  // cannot be mistaken for its output.
  for (int fail : {0, 3}) {
    SCOPED_TRACE(fail);
    Stmt s;
    const std::string path = (dir.path / (fail ? "bad.xml" : "t.xml")).string();
    s.file_path(path);
    CodeWriter w{};
    ASSERT_EQ(zcodpar(&w, &s.rec), 0);
    w.pmml = 1;
    ASSERT_EQ(zcodopn(&w, nullptr), 0);
    PmmlObject *o = zpwGetPmmlObj(284, nullptr);
    w.pmml_document = o;
    // The markup characters in the score must come out escaped in the expected document.
    const std::string name = "a&b<c>";
    ASSERT_EQ(PW_openTreeModelElem(o, nullptr, 0, 3, nullptr, 0, 0, 0, 289, pw_absent()), 0);
    ASSERT_EQ(PW_openNodeElem(o, "1", 1, name.data(), static_cast<int32_t>(name.size()), 10.0), 0);
    ASSERT_EQ(PW_addTrueElem(o), 0);
    ASSERT_EQ(PW_closeNodeElem(o), 0);
    ASSERT_EQ(PW_closeTreeModelElem(o), 0);
    // The failure is armed after the tree is complete, so the flush is the step that meets it. The
    // caller then has to set discard itself, as the close acts on that flag.
    vekhost::vtx_fail(fail);
    const int st = zpwFlushPmmlObj(o);
    EXPECT_EQ(st != 0, fail != 0);
    if (st != 0) w.discard = 1;
    EXPECT_EQ(zcodcls(&w), 0);
    if (fail != 0) {
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    // A model element is written as a whole document (its schema names no field here).
    EXPECT_EQ(dir.read("t.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<PMML version=\"4.4\" xmlns=\"http://www.dmg.org/PMML-4_4\">\n"
              "  <Header description=\"Written by vek\">\n"
              "    <Application name=\"vek\"/>\n"
              "  </Header>\n"
              "  <DataDictionary numberOfFields=\"0\"/>\n"
              "  <TreeModel functionName=\"classification\" splitCharacteristic=\"binarySplit\">\n"
              "    <Node id=\"1\" score=\"a&amp;b&lt;c&gt;\" recordCount=\"10\">\n"
              "      <True/>\n"
              "    </Node>\n"
              "  </TreeModel>\n"
              "</PMML>\n");
    // This needs xmllint on the search path; without it the shell returns a non-zero status and
    // the test fails.
    EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
  }
}
