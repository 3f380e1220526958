// The saved-model reader's loop and its text, policy, id and version steps, on streams typed by
// hand into the row source's arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelmin_testutil.h"
#include "kel/tree/kelctx.h"

namespace {

// Types short row streams by hand, runs the saved-model reader on them and checks the result code,
// the reader state and the run context. Loop tests build a Stream and call read(); text tests take
// the first row with first() and pass it to a text step, as a group reader would. The policy and
// highest-id tests need no source and call their step directly. Malformed rows are expected to
// give -302, and an unusable reader state -390.
const double M = -29999.0;  // a missing X or Y in the arrays

using Typed = kelmintest::Row;

// A row source over rows typed by hand, a fresh reader state and an empty run context.
struct Stream : kelmintest::Source {
  // Another name for the base's pointer, not a copy, so both names show the same reader even if
  // the base sets it again.
  KelDataSetReader *&source = reader;
  KelContext ctx{};
  // The comma expression clears the pending conditions before the base is built from the rows, so
  // a condition left by an earlier test is not taken for one of this stream.
  explicit Stream(const std::vector<Typed> &rows) : Source((vekhost::clear_conditions(), rows)) {
    int64_t state_bytes = 0;
    EXPECT_EQ(kel299(&state_bytes), 0);
    // BadStateAndAccessors sizes its raw block with the same 112, so a change in the state's size
    // has to be made in both places.
    EXPECT_EQ(state_bytes, 112);
    // The context starts zeroed; -1 marks a version that was not stored, which lets VersionRows
    // show that a refused row leaves the context alone.
    ctx.read_model_version = -1;
  }
  int read() { return kel298(&ctx, s, source); }
  // The first row, as a group reader holds it.
  int first(double *row, char *label) { return kel456(source, row, label); }
};

// The module condition a code raised last names.
bool raised(uint32_t code) {
  // Only the low 11 bits of a condition's code are compared; higher bits are ignored. The argument
  // is the positive number, 302 for a result of -302.
  for (const auto &c : vekhost::pending_conditions())
    if ((c.code & 0x7FF) == code) return true;
  return false;
}

TEST(KelMinLoop, VersionRows) {
  // A fraction is cut off, so 10.5 reads as 10, but 0.5 is refused with the values below 1.
  // Version 11 gives a positive 413 and version 1 gives -415. 4294967296 is beyond 32 bits and has
  // to be refused by its value as a double, before it is narrowed. A refused row leaves both
  // stored versions at -1.
  struct Case {
    double x;
    int rc;
    int32_t version;
  } cases[] = {{10, 0, 10}, {10.5, 0, 10}, {9, 0, 9}, {2, 0, 2}, {11, 413, -1}, {1, -415, -1},
               {0, -302, -1}, {0.5, -302, -1}, {-3, -302, -1}, {M, -302, -1}, {4294967296.0, -302, -1}};
  for (const Case &c : cases) {
    Stream st({{-9, c.x, M, "VERSION"}});
    EXPECT_EQ(st.read(), c.rc) << c.x;
    EXPECT_EQ(st.s->version, c.version) << c.x;
    EXPECT_EQ(st.ctx.read_model_version, c.version) << c.x;
    if (c.rc == 0) {
      // Only the version changed: nothing pending was run, no node storage.
      EXPECT_EQ(st.s->high_node_id, -1);
      EXPECT_EQ(st.s->flags, KEL_MIN_INITIALISED);
      EXPECT_EQ(st.s->setup_pending, 1);
      // Masking the flag tests both directions: version 2 must set it, while 9 and 10 must leave
      // it clear.
      EXPECT_EQ(st.ctx.run_flags & KEL_RUN_VERSION2, c.version == 2 ? KEL_RUN_VERSION2 : 0u);
    }
  }
}

TEST(KelMinLoop, NewerFormatNamesBothVersions) {
  Stream st({{-9, 11, M, "VERSION"}, {-5, 3, M, "PARAMETERS"}});
  ASSERT_EQ(st.read(), 413);
  bool found = false;
  for (const auto &c : vekhost::pending_conditions()) {
    if ((c.code & 0x7FF) != 413) continue;
    const auto values = c.values();
    // The values arrive as raw bytes, here two 4-byte integers: first the version found in the row
    // (11), then 10, the highest version that VersionRows sees accepted.
    ASSERT_EQ(values.size(), 2u);
    int32_t a = 0, b = 0;
    std::memcpy(&a, values[0].data(), 4);
    std::memcpy(&b, values[1].data(), 4);
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, 10);
    found = true;
  }
  EXPECT_TRUE(found);
}

TEST(KelMinLoop, RowsThatBreakTheStream) {
  // Each case ends on the row that must be refused; the rows before it are there to get the loop
  // that far. For example, id 13 exceeds the announced 12 and no rule range has been announced to
  // cover it. A multi-pass group has its own code, -387, apart from the -302 of a broken stream.
  struct Case {
    const char *what;
    std::vector<Typed> rows;
    int rc;
  } cases[] = {
      {"node row before a highest id", {{-9, 10, M, "VERSION"}, {1, 0, 0, "NODE"}}, -302},
      {"rule id above the highest id without a range", {{-17, 12, M, "HIGH NODE ID"}, {13, 1, M, "NUMERIC"}}, -302},
      {"highest id missing", {{-17, M, M, "HIGH NODE ID"}}, -302},
      {"highest id too large", {{-17, 2147483647.0, M, "HIGH NODE ID"}}, -302},
      {"graft row", {{-17, 3, M, "HIGH NODE ID"}, {-16, 1, 0, "GRAFT"}}, -302},
      {"id 0", {{-17, 3, M, "HIGH NODE ID"}, {0, 1, 0, "NODE"}}, -302},
      {"code below the groups", {{-17, 3, M, "HIGH NODE ID"}, {-40, 1, 0, "X"}}, -302},
      {"multi-pass group", {{-9, 10, M, "VERSION"}, {-150, 1, 0, "ANY"}}, -387},
  };
  for (const Case &c : cases) {
    Stream st(c.rows);
    EXPECT_EQ(st.read(), c.rc) << c.what;
  }
}

TEST(KelMinLoop, ConformPendingRefusesOtherGroups) {
  // After the target analysis only the parameter, priors and treatment-coefficient groups may
  // come before a tree group: a DECISION group right after it is refused.
  for (int32_t code : {-2, -8, -14, -4, -9, -17}) {
    // X is 1 for each code. For the version row (-9) this shows the order of the checks: version 1
    // alone would give -415, so -302 means the pending conform was tested first.
    Stream st({{code, 1, 1, "DECISION"}});
    st.s->conform_pending = 1;
    EXPECT_EQ(st.read(), -302) << code;
  }
  // Already conformed: the flag is cleared and the row goes on to its group.
  Stream st({{-9, 10, M, "VERSION"}});
  st.s->conform_pending = 1;
  st.ctx.model_flags |= KEL_MODEL_CONFORMED;
  EXPECT_EQ(st.read(), 0);
  EXPECT_EQ(st.s->conform_pending, 0);
}

TEST(KelMinLoop, SecondChunkGoesOnWithTheState) {
  Stream st({{-9, 9, M, "VERSION"}, {-17, 40, M, "HIGH NODE ID"}});
  ASSERT_EQ(st.read(), 0);
  EXPECT_EQ(st.s->high_node_id, 40);
  // The next chunk: a rule id in the primary range announced before; its first value is checked.
  st.s->current_node = 3;
  // First 41 and count 2 cover ids 41 and 42. Id 41 is above the highest node id of 40, so only
  // this range makes it a valid rule id.
  st.s->primary_first = 41;
  st.s->primary_count = 2;
  std::vector<int32_t> ids = {41};
  std::vector<double> xs = {0}, ys = {M};
  std::string label = "NUMERIC         ";
  std::vector<const char *> labels = {label.data()};
  // Only the source gets new rows; the reader state is not initialised again, which is why version
  // 9 and node 3 must still be there after the second read.
  ASSERT_EQ(kel458(st.source, 1, ids.data(), xs.data(), ys.data(), labels.data()), 0);
  EXPECT_EQ(st.read(), -302);  // X = 0 is no first-rule value
  EXPECT_EQ(st.s->version, 9);
  EXPECT_EQ(st.s->current_node, 3);
}

TEST(KelMinLoop, BadStateAndAccessors) {
  // The zeroed block has the right size but has not been through kel307, and the loop must refuse
  // it with -390. After kel307 accepts it, the same block serves for the accessors.
  alignas(8) unsigned char block[112] = {};
  KelContext ctx{};
  EXPECT_EQ(kel298(&ctx, reinterpret_cast<KelModelReadState *>(block), nullptr), -390);
  EXPECT_EQ(kel298(&ctx, nullptr, nullptr), -390);
  // One byte short of the 112 that the state needs.
  EXPECT_EQ(kel307(nullptr, block, 111), -390);
  ASSERT_EQ(kel307(nullptr, block, sizeof block), 0);
  auto *s = reinterpret_cast<KelModelReadState *>(block);
  EXPECT_EQ(KelMinSetVersion(s, 7), 0);
  EXPECT_EQ(s->version, 7);
  int32_t node = -1, plant = -1;
  EXPECT_EQ(kel305(s, &node, &plant), 0);
  EXPECT_EQ(node, 0);
  EXPECT_EQ(plant, 0);
  EXPECT_EQ(kel305(nullptr, &node, nullptr), -390);
}

TEST(KelMinText, Forms) {
  // Y of the first row gives the form. A length from 0 up is the whole text, 16 bytes to a row: 20
  // takes two rows, 16 + 4. A negative length starts pieces: -3 then 2 gives 3 + 2 = 5 bytes, and
  // a row with length 0 closes them. A piece cannot exceed the 16 bytes of a label, and the sum
  // must fit the buffer: 16 + 16 + 16 = 48 is over 40.
  struct Case {
    const char *what;
    std::vector<Typed> rows;
    int32_t buffer;
    int rc;
    std::string text;
  } cases[] = {
      {"short", {{-14, M, 5, "train"}}, 32, 0, "train"},
      {"empty", {{-14, M, 0, ""}}, 4, 0, ""},
      {"long", {{-14, M, 20, "abcdefghijklmnop"}, {-14, M, 0, "qrst"}}, 32, 0, "abcdefghijklmnopqrst"},
      {"pieces", {{-14, M, -3, "abc"}, {-14, M, 2, "de"}, {-14, M, 0, ""}}, 32, 0, "abcde"},
      {"piece of 17", {{-14, M, -3, "abc"}, {-14, M, 17, "d"}, {-14, M, 0, ""}}, 32, -302, ""},
      {"first piece of 17", {{-14, M, -17, "abc"}, {-14, M, 0, ""}}, 32, -302, ""},
      {"over the buffer", {{-14, M, 33, "abc"}}, 32, -302, ""},
      {"pieces over the buffer", {{-14, M, -16, "abcdefghijklmnop"}, {-14, M, 16, "abcdefghijklmnop"}, {-14, M, 16, "x"}}, 40, -302, ""},
      {"cut inside", {{-14, M, 20, "abcdefghijklmnop"}}, 32, -302, ""},
      {"cut before the closing row", {{-14, M, -3, "abc"}}, 32, -302, ""},
      {"missing length", {{-14, M, M, "abc"}}, 32, -302, ""},
  };
  for (const Case &c : cases) {
    Stream st(c.rows);
    double row[3];
    char label[16];
    ASSERT_EQ(st.first(row, label), 0);
    std::vector<char> buffer(static_cast<size_t>(c.buffer), '#');
    int32_t length = -1;
    EXPECT_EQ(kel302(st.source, row, label, c.buffer, buffer.data(), &length), c.rc) << c.what;
    if (c.rc == 0) {
      // The text is built from the returned length, so the check does not depend on a terminating
      // zero.
      EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(length)), c.text) << c.what;
      // The source stands on the text's last row.
      EXPECT_EQ(kel456(st.source, row, label), 1) << c.what;
    }
  }
}

TEST(KelMinText, LevelTextLimit) {
  for (int32_t n : {256, 257}) {
    std::vector<Typed> rows = {{-18, M, static_cast<double>(n), std::string(16, 'a')}};
    // Adds as many rows as the length needs, 16 in all for 256 bytes and 17 for 257, so the longer
    // text is refused for its length and not because its rows run out.
    for (int32_t done = 16; done < n; done += 16) rows.push_back({-18, M, 0, std::string(16, 'a')});
    Stream st(rows);
    double row[3];
    char label[16];
    ASSERT_EQ(st.first(row, label), 0);
    int32_t level = -1;
    // 257 bytes fail before the table is looked at; 256 reach it (none here: -390).
    EXPECT_EQ(kel_min_char_value(st.source, row, label, &st.ctx, 0, nullptr, &level), n == 256 ? -390 : -302);
  }
  // A level without text is level 0, whatever the table.
  Stream st({{-18, M, 0, "."}});
  double row[3];
  char label[16];
  ASSERT_EQ(st.first(row, label), 0);
  int32_t level = -1;
  EXPECT_EQ(kel_min_char_value(st.source, row, label, &st.ctx, 0, nullptr, &level), 0);
  EXPECT_EQ(level, 0);
}

TEST(KelMinText, MissingValuePolicies) {
  // The result, not the code, tells whether the label is a policy: NODE gives 1 yet still sets
  // code 10, the same code as MISSING and MISS DEFAULT. Two labels can share a code, as
  // USEINSEARCH and OK VALUE do with 2.
  struct Case {
    const char *label;
    int rc;
    int32_t code;
  } cases[] = {{"MISS USEINSEARCH", 0, 2}, {"MISS BEST BRANCH", 0, 3}, {"MISS DISTRIBUTE ", 0, 1},
               {"MISS BIG BRANCH ", 0, 4}, {"MISS NO BRANCH  ", 0, 5}, {"MISS OK VALUE   ", 0, 2},
               {"MISS SEPARATEXYZ", 0, 8}, {"MISS SEPIFANY   ", 0, 9}, {"MISS FIRSTBRANCH", 0, 6},
               {"MISS LAST BRANCH", 0, 7}, {"MISSING         ", 0, 10}, {"MISS DEFAULT    ", 0, 10},
               {"NODE            ", 1, 10}};
  for (const Case &c : cases) {
    int32_t code = -1;
    EXPECT_EQ(kel_min_miss(c.label, &code), c.rc) << c.label;
    EXPECT_EQ(code, c.code) << c.label;
  }
}

TEST(KelMinText, HighIdFromARow) {
  struct Case {
    double x;
    int rc;
    int32_t id;
  } cases[] = {{7, 0, 7}, {7.9, 0, 7}, {2147483646, 0, 2147483646}, {2147483647, -302, -1},
               {0, -302, -1}, {NAN, -302, -1}, {1e300, -302, -1}};
  for (const Case &c : cases) {
    // This row bypasses the arrays, so a missing X must be the host's own missing value and not
    // -29999; NAN in the table only marks that case.
    double row[3] = {-17, std::isnan(c.x) ? dsup_missing() : c.x, 0};
    int32_t id = -1;
    EXPECT_EQ(kel_min_high_id(nullptr, nullptr, row, &id), c.rc) << c.x;
    EXPECT_EQ(id, c.id) << c.x;
  }
  EXPECT_TRUE(raised(302));
}

TEST(KelMinGroups, DataNames) {
  // The training form (X 4 or missing) and the validation form; the group goes to its END row and
  // the loop reads on.
  {
    // Each name is a text of its own, so the validation member of 20 bytes takes two rows. The
    // VERSION row at the end proves that the loop went on after both END rows.
    Stream st({{-14, 4, 8, "ex"}, {-14, M, 7, "credits"}, {-14, 0, M, "END"},
               {-14, 5, 3, "lib"}, {-14, M, 20, "a_validation_tab"}, {-14, M, 0, "le"}, {-14, 0, M, "END"},
               {-9, 10, M, "VERSION"}});
    ASSERT_EQ(st.read(), 0);
    EXPECT_EQ(std::string(st.ctx.training_libref, 8), "ex      ");
    EXPECT_EQ(std::string(st.ctx.training_member.text, 7), "credits");
    EXPECT_EQ(st.ctx.training_member.length, 7);
    EXPECT_EQ(std::string(st.ctx.validation_libref.text, 3), "lib");
    EXPECT_EQ(st.ctx.validation_libref.length, 3);
    // The 20 bytes are the 18 letters of the name and 2 blanks from the second label; the field is
    // blank-filled to 32, hence 18 + 14. The length stays 20, as the row declared it.
    EXPECT_EQ(std::string(st.ctx.validation_member.text, 32), "a_validation_table" + std::string(14, ' '));
    EXPECT_EQ(st.ctx.validation_member.length, 20);
    EXPECT_EQ(st.s->version, 10);
  }
  {
    // A missing X on the first row also selects the training form.
    Stream st({{-14, M, 2, "ab"}, {-14, M, 1, "m"}, {-14, 0, M, "END"}});
    ASSERT_EQ(st.read(), 0);
    EXPECT_EQ(std::string(st.ctx.training_libref, 2), "ab");
  }
  // A reference holds at most 8 bytes and a member 32. The member of 33 has all three rows it
  // needs (16 + 16 + 1), so its length is what gets refused. The last two cases run out of rows
  // inside the group, which is an error and not a normal end.
  struct Case {
    const char *what;
    std::vector<Typed> rows;
  } bad[] = {
      {"form 6", {{-14, 6, 2, "ab"}, {-14, M, 1, "m"}, {-14, 0, M, "END"}}},
      {"form 7", {{-14, 7, 2, "ab"}, {-14, M, 1, "m"}, {-14, 0, M, "END"}}},
      {"reference of 9", {{-14, 4, 9, "abcdefghi"}, {-14, M, 1, "m"}, {-14, 0, M, "END"}}},
      {"member of 33", {{-14, 4, 2, "ab"}, {-14, M, 33, "m"}, {-14, M, 0, "m"}, {-14, M, 0, "m"}, {-14, 0, M, "END"}}},
      {"no END", {{-14, 4, 2, "ab"}, {-14, M, 1, "m"}, {-14, 0, M, "ENX"}}},
      {"cut before END", {{-14, 4, 2, "ab"}, {-14, M, 1, "m"}}},
      {"cut after the reference", {{-14, 4, 2, "ab"}}},
  };
  for (const Case &c : bad) {
    Stream st(c.rows);
    EXPECT_EQ(st.read(), -302) << c.what;
  }
}

}  // namespace
