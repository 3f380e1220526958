// The scoring pass on a grown tree in-process: an importance pass over a list of three single
// inputs writes four rows per observation (the whole model, then one per input, named in
// _INPUT1_).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/hs_data.h"
#include "host/test_util.h"
#include "kel/assess/kelvfit.h"
#include "kel/grow/kelgrow_run.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {
// A failed open is recorded with EXPECT and does not end the caller, so ds may come back null.
// Each caller tests it with ASSERT_NE before handing it on.
VekDataSet *open_output(const char *libref, const char *member) {
  VekOpenRequest r = open_request(libref, member, true);
  VekDataSet *ds = nullptr;
  EXPECT_EQ(xoopen(&ds, &r), 0);
  return ds;
}
}  // namespace

TEST(ScoringPassRun, ThreeSingleInputsGiveFourRowsPerObservation) {
  TempDir d;
  // Starts at a value that neither test accepts. An ASSERT inside the callback returns from the
  // lambda alone, so if setup stops before kel861 the 99 survives and the check on rc below fails.
  int rc = 99;
  GrowRun r = kel_grow_run(
      "libname ex 'examples/data';\nlibname sr '" + d.path.string() + "';\n"
      "proc kel data=ex.iris;\n"
      "  target species / level=nominal;\n"
      "  input sepal_length sepal_width petal_length petal_width / level=interval;\n"
      "run;\n",
      [&](KelContext *ctx) {
        KelVariableList *list = nullptr;
        ASSERT_EQ(KelVfitAlloc4List(ctx, 3, 1, &list), 0);
        int32_t capacity = 0, count = 0, *first = nullptr, *second = nullptr;
        ASSERT_EQ(KelVfitGetPtrs(list, &capacity, &count, &first, &second, nullptr, nullptr), 0);
        // Three of the four declared inputs go into the list. petal_width is left out, which is
        // why it is missing from the expected names.
        for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(kel652(ctx->variable_set, 7, i, &first[i]), 0);
        ASSERT_EQ(KelVfitSetListN(list, 3, 1), 0);
        void *held = nullptr;
        // The list is stored only when the slot does not already hold this same pointer.
        if (kel196(ctx->tree, KEL_SLOT_VARIABLE_LIST, &held) != 0 || held != list) {
          ASSERT_EQ(kel_ctx_store_in_slot(ctx, KEL_SLOT_VARIABLE_LIST, list), 0);
        }
        VekDataSet *out = open_output("SR", "IMP");
        ASSERT_NE(out, nullptr);
        VekReadRequest req;
        std::memset(&req, 0, sizeof req);
        req.data_set = ctx->data_table;
        req.code = 1;
        ASSERT_EQ(xopnt(&req), 0);
        ASSERT_EQ(kel642(ctx->variable_set, 1), 0);
        ASSERT_EQ(kel746(ctx), 0);
        rc = kel861(ctx, ctx->data_table, ctx->data_get_list, out, ctx->training_values, 0, nullptr, 4, 0, 1, 1, 0,
                    0, 1);
        // Closed inside the callback, before imp.csv is read back further down.
        EXPECT_EQ(kel_close_table(&out, false), 0);
        // The pair is given back and the groups reset.
        EXPECT_EQ(ctx->restricted_inputs, nullptr);
        EXPECT_EQ(ctx->score_context->pair_count, 0);
      });
  ASSERT_EQ(r.grown, 1) << r.log;
  ASSERT_EQ(rc, 0) << r.log;
  std::istringstream in(d.read("imp.csv"));
  std::string header, line;
  std::getline(in, header);
  // The commas on both sides force a match on the whole column name. They also mean that the
  // column may be neither first nor last.
  ASSERT_NE(header.find(",_INPUT1_,"), std::string::npos) << header;
  // The column of _INPUT1_ by its place in the header.
  int col = 0;
  // The match begins at the comma before the name, which the loop does not count, hence the extra
  // increment. In "A,B,_INPUT1_,C" the match is at 3, one comma precedes it, and col ends as 2,
  // counted from zero.
  for (size_t p = 0; p < header.find(",_INPUT1_,"); ++p) col += header[p] == ',' ? 1 : 0;
  ++col;
  std::vector<std::string> names;
  while (std::getline(in, line)) {
    std::stringstream cells(line);
    std::string cell;
    // Reads col + 1 cells and keeps the last, so the empty body is intended.
    for (int k = 0; k <= col && std::getline(cells, cell, ','); ++k) {
    }
    names.push_back(cell);
  }
  ASSERT_EQ(names.size(), 4u * 150u);
  const char *expect[4] = {"", "sepal_length", "sepal_width", "petal_length"};
  // Row order matters as well as content: i = 6 gives 6 % 4 = 2, the sepal_width row of the second
  // observation.
  for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(names[i], expect[i % 4]) << "row " << i;
}

TEST(ScoringPassRun, AFailedReadIsAnErrorNotTheEndOfTheData) {
  TempDir d;
  int rc = 99;
  GrowRun r = kel_grow_run(
      "libname ex 'examples/data';\nlibname sr '" + d.path.string() +
          "';\n"
          "proc kel data=ex.iris;\n"
          "  target species / level=nominal;\n"
          "  input sepal_length sepal_width petal_length petal_width / level=interval;\n"
          "run;\n",
      [&](KelContext *ctx) {
        VekDataSet *out = open_output("SR", "PART");
        ASSERT_NE(out, nullptr);
        VekReadRequest req;
        std::memset(&req, 0, sizeof req);
        req.data_set = ctx->data_table;
        req.code = 1;
        ASSERT_EQ(xopnt(&req), 0);
        ASSERT_EQ(kel642(ctx->variable_set, 1), 0);
        ASSERT_EQ(kel746(ctx), 0);
        // Read 40 falls well inside the 150 observations, so a pass that took the failure for the
        // end of the data would return success after a partial table.
        ASSERT_TRUE(vekhost::fail_read_at(ctx->data_table, 40));
        rc = kel861(ctx, ctx->data_table, ctx->data_get_list, out, ctx->training_values, 0, nullptr, 4, 0, 1, 1, 0, 0,
                    0);
        // The fault and the conditions it raised are cleared before the close, so that they do not
        // reach the rest of the run. rc already holds the result under test.
        vekhost::fail_read_at(ctx->data_table, 0);
        vekhost::clear_conditions();
        kel_close_table(&out, false);
      });
  ASSERT_EQ(r.grown, 1) << r.log;
  EXPECT_EQ(rc, -298);
}
