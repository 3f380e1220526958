// The design built from the encoded data base catalog against the design of the counting pass
// over the raw table: the same levels in the same order, references, codings, columns and names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host.h"
#include "host/program.h"
#include "host/qjdb.h"
#include "qjr/control/qjrctx.h"
#include "qjr/estimate/zlev_testutil.h"

namespace {
using qjrtest::Built;
using qjrtest::CaseSpec;

struct Road {
  // The third text only labels the failure messages; the table and the catalog are found by the
  // first two.
  const char *table, *catalog, *qjdb;
  CaseSpec spec;
  // Applied to every CLASS input of the road, in both designs.
  int descending;
};

// A failed ASSERT leaves only this function, so the calling test goes on to the next road. The
// counts are asserted before the loops because they bound the indexes into both models.
void expectSame(const ZlevModel &raw, const ZlevModel &cat, const std::string &what) {
  ASSERT_EQ(raw.class_count, cat.class_count) << what;
  ASSERT_EQ(raw.total_columns, cat.total_columns) << what;
  for (int i = 0; i < raw.class_count; ++i) {
    const ZlevClassInput &a = raw.classes[i], &b = cat.classes[i];
    ASSERT_EQ(a.level_count, b.level_count) << what << " " << a.var->name;
    EXPECT_EQ(a.reference, b.reference) << what << " " << a.var->name;
    EXPECT_EQ(a.coding, b.coding) << what;
    for (int l = 0; l < a.level_count; ++l) {
      // The level texts are blank-padded to the formatted width and carry no terminator, hence the
      // explicit lengths. The comparison therefore also fails when the two widths differ.
      EXPECT_EQ(std::string(a.levels[l], static_cast<size_t>(a.formatted_length)),
                std::string(b.levels[l], static_cast<size_t>(b.formatted_length)))
          << what << " " << a.var->name << " level " << l;
      double ra[64], rb[64];
      // A class of L levels is coded in L - 1 columns, so three levels give rows of two values.
      // Rows too long for the buffers are passed over; the texts of their levels have been
      // compared by then.
      const int cols = a.level_count - 1;
      if (cols > 64) continue;
      zlevflr(&a, ra, l, cols, 1.0);
      zlevflr(&b, rb, l, cols, 1.0);
      for (int c = 0; c < cols; ++c) EXPECT_NEAR(ra[c], rb[c], 1e-14) << what << " level " << l << " column " << c;
    }
  }
  for (int e = 0; e < raw.effect_count; ++e) {
    EXPECT_EQ(raw.effects[e].first_column, cat.effects[e].first_column) << what;
    EXPECT_EQ(raw.effects[e].column_count, cat.effects[e].column_count) << what;
  }
  for (int j = 0; j < raw.total_columns; ++j) {
    ASSERT_TRUE(raw.names != nullptr && cat.names != nullptr) << what;
    EXPECT_STREQ(raw.names[j], cat.names[j]) << what << " column " << j;
  }
}

// For each road two designs start from one specification. The first takes its levels from the raw
// table through zlevrgi, the second goes through logidta, which takes levels and ranges from the
// catalog before it lays out the columns.
TEST(QjrDesign, TheCatalogRoadGivesTheDesignOfTheCountingPass) {
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("EX", std::string(VEK_SOURCE_DIR) + "/examples/data", &err)) << err;
  install_qjdb();
  // The catalogs hold more variables than the designs use, such as bad and debt in CREDCAT, so the
  // inputs have to be found by name and not by position.
  vekhost::ProgramResult pr = vekhost::run_program(
      "libname ex '" + std::string(VEK_SOURCE_DIR) +
          "/examples/data';\n"
          "proc qjdb data=ex.credit catalog=work.credcat; class job region bad; var age income debt; target income; run;\n"
          "proc qjdb data=ex.iris catalog=work.iriscat; class species; var sepal_length petal_length; target sepal_length; run;\n"
          "proc qjdb data=ex.diabetes catalog=work.diabcat; class sex; var age bmi progression; target progression; run;\n",
      "qjrdta_test.vek");
  ASSERT_EQ(pr.failed_steps, 0);
  const Road roads[] = {
      {"CREDIT", "CREDCAT", "credit",
       CaseSpec{"", "CREDIT", "income", {{"job", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}, {"region", ZLEV_CODE_REFERENCE, ZLEV_REF_FIRST}},
                {"age"}, {{{}, {0}, {}, "job"}, {{}, {1}, {}, "region"}, {{}, {0, 1}, {}, "job*region"}, {{0}, {}, {}, "age"}},
                0, 1, 0},
       0},
      {"CREDIT", "CREDCAT", "credit descending",
       CaseSpec{"", "CREDIT", "income", {{"job", ZLEV_CODE_OEFFECT, ZLEV_REF_LAST}, {"region", ZLEV_CODE_OREFERENCE, ZLEV_REF_LAST}},
                {}, {{{}, {0}, {}, "job"}, {{}, {1}, {}, "region"}}, 0, 1, 0},
       1},
      {"IRIS", "IRISCAT", "iris",
       CaseSpec{"", "IRIS", "sepal_length", {{"species", ZLEV_CODE_REFERENCE, ZLEV_REF_LAST}}, {"petal_length"},
                {{{}, {0}, {}, "species"}, {{0}, {0}, {}, "species*petal_length"}}, 0, 1, 0},
       0},
      {"DIABETES", "DIABCAT", "diabetes numeric class",
       CaseSpec{"", "DIABETES", "progression", {{"sex", ZLEV_CODE_EFFECT, ZLEV_REF_LAST}}, {"age", "bmi"},
                {{{}, {0}, {}, "sex"}, {{0}, {}, {}, "age"}, {{1}, {0}, {}, "bmi(sex)"}}, 0, 1, 0},
       0},
  };
  // Names are made while the designs are built, so the rule has to be set before either of them.
  for (const char *rule : {"ANY", "V6"}) {
    vekhost::set_option("VALIDVARNAME", rule);
    for (const Road &r : roads) {
      const std::string what = std::string(r.qjdb) + " " + rule;
      Built raw("EX", r.spec, nullptr, nullptr, false);
      Built cat("EX", r.spec, nullptr, nullptr, false);
      // The direction decides the order of the levels and with it the reference and the columns,
      // so it must be set before zlevrgi and logidta run.
      for (int i = 0; i < raw.m.class_count; ++i) raw.m.classes[i].descending = cat.m.classes[i].descending = r.descending;
      raw.rc = zlevrgi(&raw.d);
      ASSERT_EQ(raw.rc, 0) << what;
      QjrContext ctx{};
      char lib[8] = {'W', 'O', 'R', 'K', ' ', ' ', ' ', ' '};
      char catalog[34];
      // The member name is passed as a two-byte length followed by the text in a blank-padded
      // field: for CREDCAT the length is 7 and the text starts at byte 2. The library name is
      // eight blank-padded characters without a length.
      std::memset(catalog, ' ', sizeof catalog);
      const int16_t cl = static_cast<int16_t>(std::strlen(r.catalog));
      std::memcpy(catalog, &cl, 2);
      std::memcpy(catalog + 2, r.catalog, static_cast<size_t>(cl));
      ASSERT_EQ(metain(lib, catalog, &ctx.catalog, 1), 0) << what;
      ASSERT_EQ(metain2(ctx.catalog, 0), 0);
      ASSERT_EQ(metain4(ctx.catalog), 0);
      // These are copies of the structures, and the arrays behind their pointers stay shared with
      // cat, which has to outlive the context.
      ctx.model = cat.m;
      ctx.trainingSource = cat.src;
      ctx.design = cat.d;
      // The copied design must be pointed at the context's own model and source. Otherwise logidta
      // would put the levels into ctx.model while zlevrgi laid out the columns of another model.
      ctx.design.model = &ctx.model;
      ctx.design.source = &ctx.trainingSource;
      ctx.targetRecord = cat.y;
      ctx.effectCount = ctx.model.effect_count - 1;
      // The least squares road makes logidta build the parameter names checked below, and passes
      // over the optimiser's settings and the check of leave-one-out criteria.
      ctx.leastSquares = 1;
      ASSERT_EQ(logidta(&ctx), 0) << what;
      expectSame(raw.m, ctx.model, what);
      ASSERT_GE(ctx.parameterCount, 1);
      EXPECT_STREQ(ctx.parameterNames[0], std::string(rule) == "V6" ? "INTERCEP" : "Intercept");
      kel_qjdb_delete(ctx.catalog);
    }
  }
  // The loop ends with V6 in force, so the option is set again before other tests run.
  vekhost::set_option("VALIDVARNAME", "");
  vekhost::register_procedure("vekqjdb", nullptr);
}

// The short form keeps to eight characters by giving up letters to the number: 12 leaves INTERC12
// and 1000 leaves INTE1000. A single intercept gets no number. In the long form the level's text
// joins the name only when there are several intercepts, with its blank turned into an underscore,
// while the label shows the level as it is even for one.
TEST(QjrDesign, InterceptNamesByTheirRules) {
  // Room for a name of 32 and a label of 256 characters, each with its terminator.
  char name[33], label[257];
  vekhost::set_option("VALIDVARNAME", "V7");
  struct Case {
    int k, count;
    bool v6;
    const char *level, *name, *label;
  } cases[] = {
      {1, 1, true, nullptr, "INTERCEP", "Intercept"},
      {2, 3, true, nullptr, "INTERCE2", "Intercept 2"},
      {12, 12, true, nullptr, "INTERC12", "Intercept 12"},
      {100, 100, true, nullptr, "INTER100", "Intercept 100"},
      {1000, 1000, true, nullptr, "INTE1000", "Intercept 1000"},
      {1, 1, false, nullptr, "Intercept", "Intercept"},
      {1, 1, false, "1", "Intercept", "Intercept:bad=1"},
      {2, 3, false, "a b", "Intercept_a_b", "Intercept:bad=a b"},
  };
  for (const Case &c : cases) {
    qjr_intercept_name(c.k, c.count, c.v6, "bad", c.level, name, label);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(label, c.label);
  }
  vekhost::set_option("VALIDVARNAME", "");
}

}  // namespace
