// Formats as PMML expressions: the Apply elements of each kind of format, the table search.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host.h"
#include "subs/zpw.h"
#include "subs/zpwfmt.h"

namespace {

// An element and what is below it in a compact form: Apply(function)[...], Constant(value),
// FieldRef(field).
std::string render(const PmmlElement *e) {
  // An element's name is an index into the vocabulary, not a row number in pw_elements: 362 gives
  // Apply and 110 gives FieldRef.
  std::string s = PW_dispStrs[e->name];
  // 65 is Extension. Returning here keeps message wording out of the expected strings.
  if (e->name == 65) return s;
  // The first attribute is enough here, because Apply and FieldRef each have a single one in
  // pw_elements, the function and the field.
  if (e->first_attribute != nullptr && e->first_attribute->type == PW_VALUE_TEXT)
    s += "(" + std::string(e->first_attribute->text, static_cast<size_t>(e->first_attribute->length)) + ")";
  // Integer and text constants are rendered differently, so Constant(12) and Constant("12") cannot
  // be confused in a comparison.
  if (const PmmlArrayContent *c = e->content) {
    if (c->type == PW_VALUE_INT) s += "(" + std::to_string(*static_cast<const int32_t *>(c->values)) + ")";
    // The text is counted, so its length comes from the width and no terminating zero is relied
    // on.
    if (c->type == PW_VALUE_TEXT)
      s += "(\"" + std::string(static_cast<const char *>(c->values), static_cast<size_t>(c->width)) + "\")";
  }
  if (e->first_child != nullptr) {
    s += "[";
    // Siblings are followed through next and children by recursion, which keeps the order of
    // function arguments visible.
    for (const PmmlElement *k = e->first_child; k != nullptr; k = k->next)
      s += render(k) + (k->next ? " " : "");
    s += "]";
  }
  return s;
}

struct Case {
  const char *format;
  int type, width, decimals, normalise;
  int result;
  const char *expected;  // the DerivedField's children
};

TEST(PmmlFormat, EachKindOfFormatGivesItsExpression) {
  // Registered before the loop so that the MYFMT case finds it, while NOSUCH stays unknown.
  vekhost::define_user_format("MYFMT", 8);
  // Width 0 takes the default: DATE with 0 gives the same %Y pattern as 9, while 7 gives %y. An
  // empty numeric format falls back to BEST.
  const Case cases[] = {
      {"DATE", 1, 9, 0, 0, 0, "Apply(VEK-FORMAT-DATEp)[Constant(\"%d%b%Y\") FieldRef(x)]"},
      {"DATE", 1, 7, 0, 0, 0, "Apply(VEK-FORMAT-DATEp)[Constant(\"%d%b%y\") FieldRef(x)]"},
      {"date", 1, 0, 0, 0, 0, "Apply(VEK-FORMAT-DATEp)[Constant(\"%d%b%Y\") FieldRef(x)]"},
      {"DATETIME", 1, 20, 0, 0, 0,
       "Apply(VEK-FORMAT-DATETIMEp)[Constant(\"%d%b%y:%H:%M:%S\") FieldRef(x)]"},
      {"TIME", 1, 4, 0, 0, 1, "Apply(VEK-FORMAT-TIMEp)[Extension FieldRef(x)]"},
      {"TIME", 1, 8, 0, 0, 0, "Apply(VEK-FORMAT-TIMEp)[Constant(\"%k:%M:%S\") FieldRef(x)]"},
      {"BEST", 1, 12, 0, 0, 0, "Apply(VEK-FORMAT-BESTw)[Constant(12) FieldRef(x)]"},
      {"", 1, 10, 2, 0, 0, "Apply(VEK-FORMAT-BESTw)[Constant(10) Constant(2) FieldRef(x)]"},
      {"HOUR", 1, 2, 1, 0, 0, "Apply(VEK-FORMAT-HOURp)[Constant(\"%.1f\") FieldRef(x)]"},
      {"QTR", 1, 0, 0, 0, 0, "Apply(VEK-FORMAT-QTR)[FieldRef(x)]"},
      {"$CHAR", 2, 10, 0, 0, 0, "Apply(VEK-FORMAT-$CHARw)[Constant(10) FieldRef(x)]"},
      {"$CHAR", 2, 10, 0, 12, 0,
       "Apply(VEK-QX-String-Normalize)[Constant(12) Apply(VEK-FORMAT-$CHARw)[Constant(10) FieldRef(x)]]"},
      {"MYFMT", 2, 8, 0, 0, 0, "Apply(VEK-FORMAT-$CHARw)[Constant(8) Apply(MYFMT)[FieldRef(x)]]"},
      {"NOSUCH", 1, 8, 0, 0, 1, "Extension"},
      {"COMMA", 1, 8, 0, 0, 1, "Extension"},  // a host format that PMML cannot express
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.format) + std::to_string(c.width));
    // Without this, the log search at the end of the loop could match a message from an earlier
    // case.
    vekhost::clear_captured();
    PmmlObject *o = zpwGetPmmlObj(284, nullptr);
    // The DerivedField stays open because zpwfmt writes into the innermost open element. ASSERT
    // stops the test before a missing element is dereferenced.
    ASSERT_EQ(PW_openDerivedFieldElem(o, "x+", 2, nullptr, 0, 6, 10), PW_OK);
    EXPECT_EQ(zpwfmt(o, "x", 1, c.type, c.format, static_cast<int>(std::strlen(c.format)), c.width, c.decimals,
                     c.normalise),
              c.result);
    PmmlElement *field = zpwPeekElem(o);
    std::string got;
    for (const PmmlElement *k = field->first_child; k != nullptr; k = k->next) got += (got.empty() ? "" : " ") + render(k);
    EXPECT_EQ(got, c.expected);
    // Only the DerivedField may still be open, so each Apply has been closed, even after a
    // failure.
    EXPECT_EQ(o->open_count, 1);
    // The comment is the last message: the format's own, or the error.
    const std::string comment(field->comment, static_cast<size_t>(field->comment_length));
    // (A too narrow format has its message inside the Apply it still writes.)
    if (c.result == 0 || std::strcmp(c.format, "TIME") == 0) {
      // rfind with position 0 is a prefix test.
      EXPECT_EQ(comment.rfind("VEK Format: ", 0), 0u) << comment;
    } else {
      EXPECT_EQ(comment.rfind("ERROR: The f", 0), 0u) << comment;
    }
    if (c.result != 0) {
      EXPECT_NE(vekhost::captured_log().find("(PMML error) The f"), std::string::npos);
    }
  }
}

TEST(PmmlFormat, CountedTextComparison) {
  EXPECT_EQ(zstrdif("DATE", 4, "DATE"), 0);
  EXPECT_EQ(zstrdif("DATE", 4, "DATETIME"), -1);
  EXPECT_EQ(zstrdif("DATETIME", 8, "DATE"), 1);
  EXPECT_EQ(zstrdif("BEST", 4, "DATE"), -1);
  EXPECT_EQ(zstrdif("", 0, ""), 0);
  // 0xE9 is 233 unsigned and sorts after 'a' (97); as a signed char it would be -23 and sort
  // before it.
  EXPECT_EQ(zstrdif("\xe9", 1, "a"), 1);  // bytes compare unsigned
  int n = 0;
  const PmmlFormatEntry *t = pw_format_table(1, &n);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(find_format(t[i].name, static_cast<int>(std::strlen(t[i].name)), t, n), &t[i]);
    // Strict ascent also rules out duplicate names, which the binary search could not tell apart.
    if (i > 0) {
      EXPECT_LT(std::strcmp(t[i - 1].name, t[i].name), 0);
    }
  }
  EXPECT_EQ(find_format("MON", 3, t, n), nullptr);
}

// Name and format are blank-padded, and the counted lengths include the blanks, yet the output
// must show dt and find DATE.
TEST(PmmlFormat, VariableRecordGivesNameFormatAndNormalisationWidth) {
  VekVarAttr v{};
  v.name = "dt  ";
  v.name_length = 4;
  v.type = 1;
  v.format_name = "DATE    ";
  v.format_name_length = 8;
  v.format_width = 7;
  v.formatted_width = 7;
  // With option 1 the formatted width, 7, becomes the constant of the outer normalising Apply.
  for (int options : {0, 1}) {
    PmmlObject *o = zpwGetPmmlObj(284, nullptr);
    ASSERT_EQ(PW_openDerivedFieldElem(o, "dt+", 3, nullptr, 0, 6, 10), PW_OK);
    EXPECT_EQ(zpwfmt2(o, &v, options), 0);
    EXPECT_EQ(render(zpwPeekElem(o)->first_child),
              options ? "Apply(VEK-QX-String-Normalize)[Constant(7) Apply(VEK-FORMAT-DATEp)[Constant(\"%d%b%y\") "
                        "FieldRef(dt)]]"
                      : "Apply(VEK-FORMAT-DATEp)[Constant(\"%d%b%y\") FieldRef(dt)]");
  }
}

}  // namespace
