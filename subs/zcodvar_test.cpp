// Score code of one input: the record checks, the choice of the lookup, the lookup code itself
// (chain, bisection, three-way search, sparse tables) and the interval checks, as golden text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "host/test_util.h"
#include "subs/zcodvar.h"
#include "subs/zpw.h"
#include "subs/zpwelem.h"

namespace {

// Collects generated step code as text: the constructor opens a CodeWriter whose output lands in
// the captured log, a test runs an entry point on `w`, and close() returns what was written. The
// capture is shared, and both ends clear it, so a second Writer opened before the first is closed
// would wipe the first one's text.
struct Writer {
  CodeWriter w{};
  Writer() {
    w.line_size = 78;
    // The prefix is a fixed field of 16 characters, blank padded. The default column names in the
    // expected texts, such as _2_0, start with this underscore.
    std::memset(w.prefix, ' ', 16);
    w.prefix[0] = '_';
    vekhost::clear_captured();
    // EXPECT rather than ASSERT, because the ASSERT macros return from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(zcodopn(&w, nullptr), 0);
    // Numbers as short as they go, so that the expected lines stay readable.
    w.width = 1;
    w.precision = 0;
    // Drops whatever opening the writer has logged, so the expected text can start at the first
    // line of the input's own code.
    vekhost::clear_captured();
  }
  // The writer is closed before the capture is read, so that text it writes on closing is part of
  // the result.
  std::string close() {
    EXPECT_EQ(zcodcls(&w), 0);
    std::string s = vekhost::captured_log();
    vekhost::clear_captured();
    return s;
  }
};

// A class variable of the catalog with the given level texts (padded to `width`) and frequencies.
struct Levels {
  // The strings own the characters; `ptr` and the pointers in `cat` lead into these vectors. A
  // copy of a Levels would therefore still point at the vectors of its source.
  std::vector<std::string> text;
  std::vector<const char *> ptr;
  std::vector<double> freq, num;
  ZipCatalog cat{};
  // `name` is kept as a pointer, not copied, so it must outlive the object; the tests pass
  // literals. `missing` is the index of the missing level within `t`.
  Levels(const char *name, std::vector<std::string> t, std::vector<double> f, int width, int missing = ZIP_NO_MISSING_LEVEL)
      : text(std::move(t)), freq(std::move(f)) {
    for (auto &s : text) {
      // Padding comes before c_str(), since resizing may move the characters. With width 3 the
      // text "B" becomes "B" and two blanks; a text longer than `width` would be cut.
      s.resize(static_cast<size_t>(width), ' ');
      ptr.push_back(s.c_str());
      num.push_back(0.0);
    }
    cat.name = name;
    cat.nameLength = static_cast<int>(std::strlen(name));
    cat.type = 2;
    cat.levels = static_cast<int>(text.size());
    // Raw and formatted values share the same strings here, so both lengths equal `width`. A test
    // of a numeric variable has to change the type, the raw length and the display format
    // afterwards.
    cat.rawLength = width;
    cat.formattedLength = width;
    cat.missingIndex = missing;
    cat.formatted = ptr.data();
    cat.raw = ptr.data();
    cat.numeric = num.data();
    cat.freq = freq.data();
  }
};

// A class record with one column per level but the last (reference coding).
struct ClassRecord {
  ZIPVAR zv{};
  std::vector<double> table;
  // Leaves `cats` at -1 so that zipfix takes the number of levels from the catalog. `varnum` ends
  // up in the generated names, as 2 does in _2_0 and _qj2. With `reference` false no table is
  // built, and a caller that wants columns sets `value` and usually `encode` itself.
  explicit ClassRecord(const Levels &lv, int varnum = 0, bool reference = true) {
    zv.name.data = lv.cat.name;
    zv.name.curlen = static_cast<int16_t>(lv.cat.nameLength);
    zv.cats = -1;
    zv.encode = 6;
    zv.varnum = varnum;
    const int n = lv.cat.levels;
    if (!reference) return;
    // One row per level and one column fewer than levels. The cast makes the product a size_t
    // calculation.
    table.assign(static_cast<size_t>(n) * (n - 1), 0.0);
    // Row r gets its 1 in column r and the last row stays zero. For three levels the table has six
    // cells, and the ones are at 0 and 1 * 2 + 1 = 3, giving the rows 1 0, 0 1 and 0 0.
    for (int r = 0; r + 1 < n; ++r) table[static_cast<size_t>(r) * (n - 1) + r] = 1.0;
    zv.value = table.data();
  }
};

// An interval input with plain handling: `miss` 1 omits a case with a missing value, and `std`
// stays 0, so nothing is standardised. No output names are given; tests that expect named columns
// set `namex`.
ZIPVAR intervalRecord(const char *name) {
  ZIPVAR zv{};
  zv.name.data = name;
  zv.name.curlen = static_cast<int16_t>(std::strlen(name));
  zv.encode = 1;
  zv.miss = 1;
  zv.trans = 1;
  return zv;
}

}  // namespace

TEST(Zcodmisc, IntervalInputs) {
  {  // The regression's check of an interval input.
    Writer w;
    ZIPVAR zv = intervalRecord("X");
    // WARN adds the line that marks _warn_ and BAD the line that sets _QJ_BAD. The literal 3 in
    // other tests is the same pair. The input is used as it is, so no assignment to an output
    // column is expected.
    EXPECT_EQ(zcodvar(&w.w, &zv, nullptr, ZCOD_M_WARN | ZCOD_M_BAD), 0);
    EXPECT_EQ(w.close(),
              "*** Check X for missing values ;\n"
              "if missing( X ) then do;\n"
              "   substr(_warn_,1,1) = 'M';\n"
              "   _QJ_BAD = 1;\n"
              "end;\n");
  }
  {  // No output column: the entry writes nothing, the interval writer only its comment.
    Writer w;
    ZIPVAR zv = intervalRecord("AGE");
    zv.off = 1;
    EXPECT_EQ(zcodvar(&w.w, &zv, nullptr, 3), 0);
    EXPECT_EQ(zcodmisc(&w.w, &zv, nullptr, 3), 0);
    EXPECT_EQ(w.close(), "*** The variable AGE is omitted from scoring ;\n");
  }
  {  // Mean replacement, standardisation and a missingness indicator named by the record.
    Writer w;
    w.w.width = 1;
    // Two decimals, because the 0.25 and 40.5 below would not survive the Writer's precision of 0.
    w.w.precision = 2;
    ZIPVAR zv = intervalRecord("AGE");
    zv.miss = 4;
    zv.std = 1;
    zv.miv = 1;
    // The replacement is written exactly as given, on the scale of the output column. A missing
    // AGE yields S_AGE = 40.50, not the standardised (40.5 - 40.5) * 0.25 = 0, while an AGE of
    // 44.5 yields 4 * 0.25 = 1.
    double missv[2] = {40.5, 0}, loc[1] = {40.5}, sc[1] = {0.25};
    zv.missv = missv;
    zv.location = loc;
    zv.stdize = sc;
    // Names go by output column: the value first, then the missingness indicator that `miv` asks
    // for. The 5 is the length of the name.
    ZipDesc names[2] = {{0, 5, "S_AGE"}, {0, 5, "M_AGE"}};
    zv.namex = names;
    EXPECT_EQ(zcodvar(&w.w, &zv, nullptr, 0), 0);
    EXPECT_EQ(w.close(),
              "*** Replace missing values and standardize AGE ;\n"
              "drop S_AGE M_AGE ;\n"
              "if missing( AGE ) then do;\n"
              "   S_AGE = 40.50;\n"
              "   M_AGE = 1;\n"
              "end;\n"
              "else do;\n"
              "   S_AGE = (AGE - 40.50) * 0.25;\n"
              "   M_AGE = 0;\n"
              "end;\n");
  }
}

TEST(Zipfix, RefusalsWriteTheAbortLine) {
  struct Case {
    const char *what;
    bool cls;
    // Level 1 is nominal, 2 ordinal and 3 interval. The last two rows use 3 so that `miss` alone
    // causes the refusal.
    int level, miss;
  } cases[] = {
      {"a number for the missing values of a class input", true, 1, 9},
      {"an interval input declared nominal", false, 1, 1},
      {"an interval input declared ordinal", false, 2, 1},
      {"MISSING=CATEGORY on an interval input", false, 3, 3},
      {"MISSING=MODE on an interval input", false, 3, 6},
  };
  Levels lv("C", {"A", "B"}, {1, 1}, 1);
  for (const Case &c : cases) {
    Writer w;
    ZIPVAR zv = c.cls ? ClassRecord(lv).zv : intervalRecord("X");
    zv.level = c.level;
    zv.miss = c.miss;
    // The 2000 from the record check has to come back through zcodvar unchanged, not just show up
    // in the text.
    EXPECT_EQ(zcodvar(&w.w, &zv, c.cls ? &lv.cat : nullptr, 3), 2000) << c.what;
    const std::string out = w.close();
    // Searched for instead of compared whole, since messages may stand in the same log as the
    // abort line.
    EXPECT_NE(out.find("ABORT; ***************************************;\n"), std::string::npos) << c.what << out;
  }
}

TEST(Zipfix, CompletesClassRecords) {
  // Levels: A, missing (index 1), B, C; encode 9 gives one column per counted level.
  Levels lv("C", {"A", " ", "B", "C"}, {2, 1, 3, 4}, 1, 1);
  ZIPVAR zv{};
  // Apart from `cats` and `level` the record is all zeros, so the values checked below were filled
  // in by zipfix, the name included.
  zv.cats = -1;
  zv.level = 1;
  EXPECT_EQ(zipfix(&zv, &lv.cat), 0);
  EXPECT_EQ(zv.cats, 4);
  EXPECT_EQ(zv.levmiss, 1);
  EXPECT_EQ(zv.encode, 9);
  // Four levels less the missing one, which `levmiss` keeps out of the coding.
  EXPECT_EQ(zv.dums, 3);
  EXPECT_EQ(zv.dim, 3);
  EXPECT_EQ(zv.miss, 1);
  EXPECT_EQ(std::string(zv.name.data, static_cast<size_t>(zv.name.curlen)), "C");
  // MISSING=CATEGORY: the missing level becomes an ordinary one.
  ZIPVAR cat{};
  cat.cats = -1;
  cat.miss = 3;
  cat.encode = 6;
  EXPECT_EQ(zipfix(&cat, &lv.cat), 0);
  // -1 says that no level is set apart as missing any more, although the catalog still has one at
  // index 1.
  EXPECT_EQ(cat.levmiss, -1);
  // Now all four levels count and encode 6 drops one for the reference, 4 - 1 = 3. That is the
  // same number as above, reached another way.
  EXPECT_EQ(cat.dums, 3);
  // Without a missing level it falls back to omitting the case, with a warning.
  Levels plain("D", {"A", "B"}, {1, 1}, 1);
  ZIPVAR nomiss{};
  nomiss.cats = -1;
  nomiss.miss = 3;
  // The fallback is reported by the return value 4 and also rewrites `miss`, so later steps see
  // the treatment really used.
  EXPECT_EQ(zipfix(&nomiss, &plain.cat), 4);
  EXPECT_EQ(nomiss.miss, 1);
}

TEST(Zcodlook, AutomaticMethod) {
  // Each row from the third on has five levels, so a short list cannot be what selects the chain.
  // Equal weights on digit texts give the chain at four levels and bisection at ten. A level
  // dominates only above half of the total: 6 of 10 does, 4 of 8 does not. The other rows vary the
  // characters, where mixing digits with letters, or a character such as the slash, leads to the
  // chain.
  struct Case {
    const char *what;
    std::vector<std::string> text;
    std::vector<double> freq;
    int method;
  } cases[] = {
      {"four digit levels", {"1", "2", "3", "4"}, {1, 1, 1, 1}, 3},
      {"ten digit levels", {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10"}, std::vector<double>(10, 1.0), 4},
      {"a dominant level", {"1", "2", "3", "4", "5"}, {6, 1, 1, 1, 1}, 3},
      {"half is not dominant", {"1", "2", "3", "4", "5"}, {4, 1, 1, 1, 1}, 4},
      {"digits and letters in one text", {"A-1", "B", "C", "D", "E"}, {1, 1, 1, 1, 1}, 3},
      {"digits and letters across texts", {"A", "7", "C", "D", "E"}, {1, 1, 1, 1, 1}, 3},
      {"letters, blanks, dots and dashes", {"A B", "C.D", "E-F", "G", "H"}, {1, 1, 1, 1, 1}, 4},
      {"another character", {"A", "B", "C", "D", "E/F"}, {1, 1, 1, 1, 1}, 3},
  };
  for (const Case &c : cases) {
    Levels lv("V", c.text, c.freq, 3);
    ClassRecord r(lv);
    // The lookup choice is asked of a completed record; before this call `cats` is still -1.
    // ASSERT ends the whole test here, because a choice made from an unfinished record would mean
    // nothing.
    ASSERT_EQ(zipfix(&r.zv, &lv.cat), 0);
    EXPECT_EQ(zcod_lookup_method(&r.zv, &lv.cat), c.method) << c.what;
  }
}

TEST(Zcodlook, FrequencyChain) {
  // Three levels, the reference (last) one coded by zeros; the most frequent level first, and
  // the table holds more zeros than not, so it starts from zero.
  Levels lv("C", {"A", "B", "C"}, {1, 5, 3}, 1);
  // The table has four zeros and two ones, which brings the sparse start. Frequencies 1, 5, 3
  // order the chain B, C, A. C is the reference, so its branch is empty, yet it must be there:
  // without it a C would fall into the last ELSE and be marked unrecognised.
  ClassRecord r(lv, 2);
  Writer w;
  EXPECT_EQ(zcodvar(&w.w, &r.zv, &lv.cat, 3), 0);
  EXPECT_EQ(w.close(),
            "*** Generate dummy variables for C ;\n"
            "drop _2_0 _2_1 ;\n"
            "*** encoding is sparse, initialize to zero;\n"
            "_2_0 = 0;\n"
            "_2_1 = 0;\n"
            "if missing( C ) then do;\n"
            "   _2_0 = .;\n"
            "   _2_1 = .;\n"
            "   substr(_warn_,1,1) = 'M';\n"
            "   _QJ_BAD = 1;\n"
            "end;\n"
            "else do;\n"
            "   length _qj2 $ 1; drop _qj2 ;\n"
            "   %QJNORMCP( C , _qj2 );\n"
            "   if _qj2 = 'B' then do;\n"
            "      _2_1 = 1;\n"
            "   end;\n"
            "   else if _qj2 = 'C' then do;\n"
            "   end;\n"
            "   else if _qj2 = 'A' then do;\n"
            "      _2_0 = 1;\n"
            "   end;\n"
            "   else do;\n"
            "      _2_0 = .;\n"
            "      _2_1 = .;\n"
            "      substr(_warn_,2,1) = 'U';\n"
            "      _QJ_BAD = 1;\n"
            "   end;\n"
            "end;\n");
}

TEST(Zcodlook, BisectionOverTenLevels) {
  std::vector<std::string> t;
  // Leading zeros make text order agree with number order, which the <= tests of the search rely
  // on. Without them "10" would sort before "2".
  for (int i = 1; i <= 10; ++i) t.push_back((i < 10 ? "0" : "") + std::to_string(i));
  Levels lv("N", t, std::vector<double>(10, 1.0), 2);
  // For a numeric variable the code first writes the value through its display format into _qjt0
  // and normalises that text. The unformatted values can stay 0 here, since the lookup compares
  // formatted texts only.
  lv.cat.type = 1;
  lv.cat.rawLength = 8;
  lv.cat.displayFormat = "Z2.";
  lv.cat.displayFormatLength = 3;
  ClassRecord r(lv, 0);
  // One column, the level number: no sparse start.
  std::vector<double> col(10);
  for (int i = 0; i < 10; ++i) col[static_cast<size_t>(i)] = i + 1;
  // `encode` and `value` change together: encoding 4 has a single value per level, so the ten
  // numbers of `col` replace the reference table of ten rows by nine columns.
  r.zv.encode = 4;
  r.zv.value = col.data();
  ZipDesc nm{0, 2, "NZ"};
  r.zv.namex = &nm;
  Writer w;
  EXPECT_EQ(zcodvar(&w.w, &r.zv, &lv.cat, 3), 0);
  const std::string out = w.close();
  // The lines of the search: every test on the middle text of its range, each level once.
  const std::string expect =
      "*** Generate dummy variables for N ;\n"
      "drop NZ ;\n"
      "if missing( N ) then do;\n"
      "   NZ = .;\n"
      "   substr(_warn_,1,1) = 'M';\n"
      "   _QJ_BAD = 1;\n"
      "end;\n"
      "else do;\n"
      "   length _qj0 $ 2; drop _qj0 ;\n"
      "   length _qjt0 $ 8; drop _qjt0;\n"
      "   _qjt0 = put( N , Z2. );\n"
      "   %QJNORMCP( _qjt0, _qj0 );\n"
      "   _qj_find = 0; drop _qj_find;\n"
      "   if _qj0 <= '05' then do;\n"
      "      if _qj0 <= '03' then do;\n"
      "         if _qj0 <= '02' then do;\n"
      "            if _qj0 = '01' then do;\n"
      "               NZ = 1;\n"
      "               _qj_find = 1;\n"
      "            end;\n"
      "            else do;\n"
      "               if _qj0 = '02' then do;\n"
      "                  NZ = 2;\n"
      "                  _qj_find = 1;\n"
      "               end;\n"
      "            end;\n"
      "         end;\n"
      "         else do;\n"
      "            if _qj0 = '03' then do;\n"
      "               NZ = 3;\n"
      "               _qj_find = 1;\n"
      "            end;\n"
      "         end;\n"
      "      end;\n"
      "      else do;\n"
      "         if _qj0 = '04' then do;\n"
      "            NZ = 4;\n"
      "            _qj_find = 1;\n"
      "         end;\n"
      "         else do;\n"
      "            if _qj0 = '05' then do;\n"
      "               NZ = 5;\n"
      "               _qj_find = 1;\n"
      "            end;\n"
      "         end;\n"
      "      end;\n"
      "   end;\n"
      "   else do;\n"
      "      if _qj0 <= '08' then do;\n"
      "         if _qj0 <= '07' then do;\n"
      "            if _qj0 = '06' then do;\n"
      "               NZ = 6;\n"
      "               _qj_find = 1;\n"
      "            end;\n"
      "            else do;\n"
      "               if _qj0 = '07' then do;\n"
      "                  NZ = 7;\n"
      "                  _qj_find = 1;\n"
      "               end;\n"
      "            end;\n"
      "         end;\n"
      "         else do;\n"
      "            if _qj0 = '08' then do;\n"
      "               NZ = 8;\n"
      "               _qj_find = 1;\n"
      "            end;\n"
      "         end;\n"
      "      end;\n"
      "      else do;\n"
      "         if _qj0 = '09' then do;\n"
      "            NZ = 9;\n"
      "            _qj_find = 1;\n"
      "         end;\n"
      "         else do;\n"
      "            if _qj0 = '10' then do;\n"
      "               NZ = 10;\n"
      "               _qj_find = 1;\n"
      "            end;\n"
      "         end;\n"
      "      end;\n"
      "   end;\n"
      "   if not _qj_find then do;\n"
      "      NZ = .;\n"
      "      substr(_warn_,2,1) = 'U';\n"
      "      _QJ_BAD = 1;\n"
      "   end;\n"
      "end;\n";
  // The lower part takes the extra level at each split: 10 splits after '05', 5 after '03', 3
  // after '02'. A remaining pair is settled by two equality tests. A text such as '11' goes past
  // '05' and '08', matches neither '09' nor '10', and leaves _qj_find at 0. That flag is why one
  // test at the end can handle a miss from whichever branch it came.
  EXPECT_EQ(out, expect);
}

TEST(Zcodlook, SelectAndThreeWaySearch) {
  Levels lv("S", {"A", "B", "C", "D", "E"}, {1, 1, 1, 1, 1}, 1);
  std::vector<double> col = {1, 2, 3, 4, 5};
  ZipDesc nm{0, 2, "SV"};
  {  // Method 1: a select on the key, the unrecognised case under OTHERWISE; missing values deleted.
    ClassRecord r(lv, 1);
    r.zv.encode = 4;
    r.zv.value = col.data();
    r.zv.namex = &nm;
    Writer w;
    // A nonzero `lookup` in the writer overrides the automatic choice, which for five letter
    // levels of equal frequency would be bisection.
    w.w.lookup = 1;
    // Both modes apply to missing and to unrecognised values, so the same two statements are
    // looked for in the missing branch and under OTHERWISE.
    EXPECT_EQ(zcodvar(&w.w, &r.zv, &lv.cat, ZCOD_M_DELETE | ZCOD_M_COUNT), 0);
    const std::string out = w.close();
    EXPECT_NE(out.find("if missing( S ) then do;\n   delete;\n   _qj_miss + 1;\nend;\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   select( _qj1 );\n      when ('A' ) do;\n         SV = 1;\n      end;\n"), std::string::npos) << out;
    EXPECT_NE(out.find("      otherwise do;\n         delete;\n         _qj_miss + 1;\n      end;\n   end;\nend;\n"),
              std::string::npos)
        << out;
  }
  {  // Method 5 with a find flag of the variable: the middle level first, then the lower and upper parts.
    ClassRecord r(lv, 1);
    r.zv.encode = 4;
    r.zv.value = col.data();
    r.zv.namex = &nm;
    Writer w;
    w.w.lookup = 5;
    // FIND gives the input a flag of its own, named with its number (_qj_find1), in place of the
    // common _qj_find seen in the bisection test.
    EXPECT_EQ(zcodvar(&w.w, &r.zv, &lv.cat, ZCOD_M_FIND), 0);
    const std::string out = w.close();
    // Unlike bisection, which tests for equality only at the ends, each step here tries the middle
    // level first, so 'C' is found at once. 'B' takes the path: not 'C', below 'C', not 'A', above
    // 'A', equal to 'B'. A text below 'A' meets no further branch and leaves the flag at 0.
    const std::string body =
        "   _qj_find1 = 0;\n"
        "   if _qj1 = 'C' then do;\n"
        "      SV = 3;\n"
        "      _qj_find1 = 1;\n"
        "   end;\n"
        "   else if _qj1 < 'C' then do;\n"
        "      if _qj1 = 'A' then do;\n"
        "         SV = 1;\n"
        "         _qj_find1 = 1;\n"
        "      end;\n"
        "      else if _qj1 > 'A' then do;\n"
        "         if _qj1 = 'B' then do;\n"
        "            SV = 2;\n"
        "            _qj_find1 = 1;\n"
        "         end;\n"
        "      end;\n"
        "   end;\n"
        "   else do;\n"
        "      if _qj1 = 'D' then do;\n"
        "         SV = 4;\n"
        "         _qj_find1 = 1;\n"
        "      end;\n"
        "      else if _qj1 > 'D' then do;\n"
        "         if _qj1 = 'E' then do;\n"
        "            SV = 5;\n"
        "            _qj_find1 = 1;\n"
        "         end;\n"
        "      end;\n"
        "   end;\n"
        "   if not _qj_find1 then do;\n"
        "      do;\n"
        "         SV = .;\n"
        "         _qj_find1 = 0;\n"
        "      end;\n"
        "   end;\n"
        "end;\n";
    EXPECT_NE(out.find("drop _qj_find1;\n"), std::string::npos) << out;
    EXPECT_NE(out.find(body), std::string::npos) << out;
  }
}

TEST(Zcodlook, BisectionCodesEveryLevelPast16384) {
  // Just past 16,384 levels: every level gets its case, none is left to the unrecognised branch.
  const int n = 16400;
  std::vector<std::string> t;
  for (int i = 0; i < n; ++i) {
    char b[8];
    // Five digits with leading zeros keep text order equal to index order, and with the end mark
    // they fit the 8 characters.
    std::snprintf(b, sizeof b, "%05d", i);
    t.push_back(b);
  }
  Levels lv("K", t, std::vector<double>(static_cast<size_t>(n), 1.0), 5);
  // No reference table is built: 16,400 rows by 16,399 columns of doubles would take about 2.15
  // GB. The single column below replaces it.
  ClassRecord r(lv, 0, false);
  std::vector<double> col(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) col[static_cast<size_t>(i)] = i + 1;
  r.zv.encode = 4;
  r.zv.value = col.data();
  ZipDesc nm{0, 1, "V"};
  r.zv.namex = &nm;
  Writer w;
  EXPECT_EQ(zcodvar(&w.w, &r.zv, &lv.cat, 0), 0);
  const std::string out = w.close();
  // Each level's case sets the flag once, and the initial "_qj_find = 0;" does not match, so the
  // hits count the levels coded. Moving `at` on by one keeps the search from finding the same hit
  // again.
  size_t found = 0, at = 0;
  while ((at = out.find("_qj_find = 1;", at)) != std::string::npos) ++found, ++at;
  EXPECT_EQ(found, static_cast<size_t>(n));
  // The first and last levels, the two on either side of 16,384, and one at the end of the first
  // 8,192.
  for (int i : {0, 8191, 16383, 16384, n - 1})
    EXPECT_NE(out.find("_qj0 = '" + t[static_cast<size_t>(i)] + "' then do;"), std::string::npos) << i;
}

namespace {
// A PMML document on the listing: the writer's fields go inside one element of the given kind.
struct PmmlWriter {
  CodeWriter w{};
  PmmlObject *o = nullptr;
  int root;  // 0 LocalTransformations, 1 MiningSchema, 2 NeuralInputs, 3 NeuralOutputs
  explicit PmmlWriter(int kind = 0) : root(kind) {
    w.line_size = 78;
    // Set before the writer is opened; with it the same entry points produce PMML elements in
    // place of step code.
    w.pmml = 1;
    std::memset(w.prefix, ' ', 16);
    w.prefix[0] = '_';
    vekhost::clear_captured();
    EXPECT_EQ(zcodopn(&w, nullptr), 0);
    o = zpwGetPmmlObj(56, nullptr);
    // The writer and the element calls of this struct share one document, so fields written
    // through `w` land inside the element opened next.
    w.pmml_document = o;
    EXPECT_EQ(root == 1 ? PW_openMiningSchemaElem(o) : root == 2 ? PW_openNeuralInputsElem(o, 2)
              : root == 3 ? PW_openNeuralOutputsElem(o, 2) : PW_openLocalTransformationsElem(o), 0);
    // The element just opened is not lost by this: the document holds its text until close()
    // flushes it, and the expected texts do begin with the opening tag.
    vekhost::clear_captured();
  }
  // The order matters: the element opened for `root` is closed, the document is flushed to the
  // listing, and only then is the capture read. Log text comes first in the result, so messages
  // and document can be checked in one string.
  std::string close() {
    EXPECT_EQ(root == 1 ? PW_closeMiningSchemaElem(o) : root == 2 ? PW_closeNeuralInputsElem(o)
              : root == 3 ? PW_closeNeuralOutputsElem(o) : PW_closeLocalTransformationsElem(o), 0);
    EXPECT_EQ(zpwFlushPmmlObj(o), 0);
    EXPECT_EQ(zcodcls(&w), 0);
    std::string s = vekhost::captured_log() + vekhost::captured_listing();
    vekhost::clear_captured();
    return s;
  }
};
}  // namespace

TEST(Zcodvar, PmmlFields) {
  {  // A class input: the formatting field, then each column mapped from the formatted values;
     // the unrecognised row is the default (a level of the same value gets no row).  Without a
     // missing level in the catalog the mean replacement falls back to omitting the case, so
     // nothing maps a missing value.
    Levels lv("C", {"A", "B", "C"}, {1, 5, 3}, 1);
    ClassRecord r(lv, 2);
    // Zero for unrecognised values becomes defaultValue="0" in both columns. For _2_0 the levels
    // map to 1, 0, 0, so only A needs a row. The 0.5 replacements must not show up in the
    // document.
    double unrec[2] = {0, 0}, missv[2] = {0.5, 0.5};
    r.zv.unrec = 3;
    r.zv.unrecv = unrec;
    r.zv.miss = 4;
    r.zv.missv = missv;
    PmmlWriter p;
    // This fallback returns 0, whereas the one from MISSING=CATEGORY in the record test returns 4.
    EXPECT_EQ(zcodvar(&p.w, &r.zv, &lv.cat, 0), 0);
    EXPECT_EQ(p.close(),
              "<LocalTransformations>\n"
              "  <DerivedField name=\"C+\" optype=\"categorical\" dataType=\"string\">\n"
              "    <FieldRef field=\"C\"/>\n"
              "  </DerivedField>\n"
              "  <DerivedField name=\"_2_0\" optype=\"continuous\" dataType=\"double\">\n"
              "    <MapValues outputColumn=\"To\" defaultValue=\"0\">\n"
              "      <FieldColumnPair field=\"C+\" column=\"From\"/>\n"
              "      <InlineTable>\n"
              "        <row>\n"
              "          <From>A</From>\n"
              "          <To>1</To>\n"
              "        </row>\n"
              "      </InlineTable>\n"
              "    </MapValues>\n"
              "  </DerivedField>\n"
              "  <DerivedField name=\"_2_1\" optype=\"continuous\" dataType=\"double\">\n"
              "    <MapValues outputColumn=\"To\" defaultValue=\"0\">\n"
              "      <FieldColumnPair field=\"C+\" column=\"From\"/>\n"
              "      <InlineTable>\n"
              "        <row>\n"
              "          <From>B</From>\n"
              "          <To>1</To>\n"
              "        </row>\n"
              "      </InlineTable>\n"
              "    </MapValues>\n"
              "  </DerivedField>\n"
              "</LocalTransformations>\n");
  }
  {  // An interval input: standardised by two points, its mining field with the raw replacement.
    ZIPVAR zv = intervalRecord("AGE");
    zv.miss = 4;
    zv.std = 1;
    // The line is given by the points at the location and one above it: 40 maps to 0 and 41 to (41
    // - 40) * 0.25 = 0.25. The replacement 0 is on the standardised scale, so the mining field has
    // to turn it back: 0 / 0.25 + 40 = 40.
    double missv[1] = {0}, loc[1] = {40}, sc[1] = {0.25};
    zv.missv = missv;
    zv.location = loc;
    zv.stdize = sc;
    ZipDesc nm{0, 5, "S_AGE"};
    zv.namex = &nm;
    PmmlWriter p;
    EXPECT_EQ(zcodvar(&p.w, &zv, nullptr, 0), 0);
    EXPECT_EQ(p.close(),
              "<LocalTransformations>\n"
              "  <DerivedField name=\"S_AGE\" optype=\"continuous\" dataType=\"double\">\n"
              "    <NormContinuous field=\"AGE\">\n"
              "      <LinearNorm orig=\"40\" norm=\"0\"/>\n"
              "      <LinearNorm orig=\"41\" norm=\"0.25\"/>\n"
              "    </NormContinuous>\n"
              "  </DerivedField>\n"
              "</LocalTransformations>\n");
    PmmlWriter m(1);
    // The record was already completed by the zcodvar call above, so the interval writer can be
    // called directly.
    EXPECT_EQ(zcodmisc(&m.w, &zv, nullptr, ZCOD_M_MINING), 0);
    zv.miss = 3;  // no treatment: a message instead
    // The direct call also gets past the record check, which refuses MISSING=CATEGORY on an
    // interval input. The message does not change the return value, which stays 0.
    EXPECT_EQ(zcodmisc(&m.w, &zv, nullptr, ZCOD_M_MINING), 0);
    const std::string out = m.close();
    EXPECT_NE(out.find("<MiningField name=\"AGE\" usageType=\"active\" optype=\"continuous\" "
                       "missingValueReplacement=\"40\" missingValueTreatment=\"asMean\"/>\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Cannot generate PMML for the variable, AGE, because the PMML standards do not support "
                       "MISSING=Category."),
              std::string::npos)
        << out;
  }
}

TEST(Zcodvar, PmmlNeuralModes) {
  Levels lv("C", {"A", "B"}, {1, 1}, 1);
  ZipDesc names[2] = {{0, 2, "CA"}, {0, 2, "CB"}};
  std::vector<double> table = {1, 0, 0, 1};
  // Returns the record by value while the ClassRecord that made it goes away. That works because
  // `reference` is false and every pointer in the record leads to `lv`, `table` or `names`, which
  // last for the whole test.
  auto record = [&]() {
    ClassRecord r(lv, 0, false);
    r.zv.encode = 9;  // one indicator per level
    r.zv.value = table.data();
    r.zv.namex = names;
    return r.zv;
  };
  {  // As network outputs: each level an indicator of its formatted value.
    ZIPVAR zv = record();
    PmmlWriter p(3);
    EXPECT_EQ(zcodvar(&p.w, &zv, &lv.cat, ZCOD_M_NOUT), 0);
    const std::string out = p.close();
    // An output maps back to the input variable, so the field is C itself and the level is given
    // by its formatted text, not by a number from the table.
    EXPECT_NE(out.find("<NeuralOutput outputNeuron=\"CB\">\n    <DerivedField optype=\"categorical\" dataType=\"string\">\n"
                       "      <NormDiscrete field=\"C\" method=\"indicator\" value=\"B\"/>"),
              std::string::npos)
        << out;
  }
  {  // As network inputs: no formatting field, each column inside its input.
    ZIPVAR zv = record();
    PmmlWriter p(2);
    EXPECT_EQ(zcodvar(&p.w, &zv, &lv.cat, ZCOD_M_NIN), 0);
    const std::string out = p.close();
    // PMML allows only NeuralInput entries in this element, each with its own derived field, so a
    // separate formatting field has no place here.
    EXPECT_EQ(out.find("name=\"C+\""), std::string::npos) << out;
    EXPECT_NE(out.find("<NeuralInput id=\"CA\">\n    <DerivedField name=\"CA\" optype=\"continuous\" dataType=\"double\">"),
              std::string::npos)
        << out;
  }
  {  // MISSING=CATEGORY (the catalog has a missing level) has no PMML form: a message and nothing else.
    // The blank level at index 2 is marked as the missing one. Without it the record check would
    // change the treatment to omitting the case and the message would not be reached.
    Levels withMissing("C", {"A", "B", " "}, {1, 1, 1}, 1, 2);
    ClassRecord r(withMissing, 0, false);
    r.zv.miss = 3;
    PmmlWriter p;
    EXPECT_EQ(zcodvar(&p.w, &r.zv, &withMissing.cat, 0), 0);
    const std::string out = p.close();
    EXPECT_NE(out.find("Cannot generate PMML for the variable C because PMML does not support the MISSING=CATEGORY option."),
              std::string::npos)
        << out;
    // The return value is 0 here too, so the message and the absence of any derived field are what
    // show that the input was left out.
    EXPECT_EQ(out.find("DerivedField"), std::string::npos) << out;
  }
}
