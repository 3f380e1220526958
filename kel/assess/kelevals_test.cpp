// The sequence columns of single trees and forests on scripted sequences: which arrays a model
// keeps, the column counts, the pooling and thinning of a forest's values, and the sequence array.
#include <gtest/gtest.h>

#include <vector>

#include "kel/assess/keleval.h"
#include "kel/assess/kelevals.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltplant_testutil.h"
#include "kel/tree/keltree.h"

namespace {

kelt::Sequence scripted(std::vector<double> values, int32_t measure, int32_t validation) {
  kelt::Sequence s;
  for (size_t i = 0; i < values.size(); ++i) s.leaves.push_back(static_cast<int32_t>(i) + 1);
  s.train_values = values;
  for (double v : values) {
    s.train_assess.push_back(v + 100);
    s.valid_values.push_back(v + 10);
    s.valid_assess.push_back(v + 1000);
  }
  s.measure = measure;
  s.validation = validation;
  s.builder = false;
  return s;
}

KelTgen *block(KelContext *ctx) {
  KelTgen *g = nullptr;
  EXPECT_EQ(kel550(ctx->tgen, &g), 0);
  return g;
}

}  // namespace

TEST(KelSeqColumns, SingleTreeArraysAndColumnCounts) {
  // Measure 1 (top proportion) keeps the assessment arrays; measure 5 drops them.  Without
  // validation the validation arrays go.  The cost-complexity flag adds a column.
  struct Case {
    int32_t measure, validation;
    uint32_t flags;
    int32_t columns, array_columns;
    bool assess, valid_seq, valid_assess;
  } cases[] = {
      {5, 0, 0, 1, 2, false, false, false},
      {1, 0, 0, 2, 2, true, false, false},
      {5, 1, 0, 2, 3, false, true, false},
      {1, 1, 0, 4, 3, true, true, true},
      {1, 1, KEL_SEQROW_COST, 5, 3, true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "measure " << c.measure << " validation " << c.validation);
    kelt::Plant tree;
    kelt::store_sequence(tree.ctx, scripted({0.5, 0.3, 0.2}, c.measure, c.validation));
    KelSequenceTableRow r;
    r.column_flags = c.flags;
    int32_t columns = 0;
    ASSERT_EQ(kel_eval_seq_xv_nvars(tree.ctx, &r, &columns), 0);
    EXPECT_EQ(columns, c.columns);
    EXPECT_EQ(r.row_count, 3);
    EXPECT_EQ(r.tree_count, 1);
    EXPECT_EQ(r.assess_values != nullptr, c.assess);
    EXPECT_EQ(r.valid_seq_values != nullptr, c.valid_seq);
    EXPECT_EQ(r.valid_assess_values != nullptr, c.valid_assess);
    EXPECT_TRUE(wzmis(r.row_seq) && wzmis(r.row_valid_assess));
    int32_t rows = 0, array_columns = 0;
    ASSERT_EQ(kel07d(tree.ctx, &rows, &array_columns), 0);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(array_columns, c.array_columns);
    // Row 1: leaves 2, the assessment (else the sequence value), the validation assessment
    // (else the validation sequence value).
    std::vector<double> a(static_cast<size_t>(3 * array_columns));
    ASSERT_EQ(kel07c(tree.ctx, 3, array_columns, 1, a.data()), 0);
    EXPECT_EQ(a[static_cast<size_t>(array_columns)], 2);
    EXPECT_DOUBLE_EQ(a[static_cast<size_t>(array_columns) + 1], c.assess ? 100.3 : 0.3);
    if (array_columns == 3) {
      EXPECT_DOUBLE_EQ(a[5], c.valid_assess ? 1000.3 : 10.3);
    }
    ASSERT_EQ(kel07c(tree.ctx, 3, array_columns, 0, a.data()), 0);
    EXPECT_EQ(a[1], 2);
    EXPECT_DOUBLE_EQ(a[4], c.assess ? 100.3 : 0.3);
    EXPECT_EQ(kel07c(tree.ctx, 2, array_columns, 1, a.data()), -387);
    EXPECT_EQ(kel07c(tree.ctx, 3, array_columns + 1, 1, a.data()), -387);
  }
}

TEST(KelSeqColumns, SingleTreeWithoutSubtrees) {
  kelt::Plant tree;
  KelSequenceTableRow r;
  EXPECT_EQ(kel_eval_seq_xv_nvars(tree.ctx, &r, nullptr), -316);
}

TEST(KelSeqColumns, ForestPoolsAndThinsItsTreesValues) {
  // Negated, sorted -4, -3.999 drops the second (-3.999 x 1.001 < -4); -4, -3.99 keeps both.  A
  // decision measure with profits is not negated: 3.999, 4 ascending, both kept; with losses it
  // is.  Only when every tree has validation values are they pooled.
  struct Case {
    std::vector<double> first, second;
    int32_t second_validation, measure;
    bool losses;
    std::vector<double> rows;
  } cases[] = {
      {{4}, {3.999}, 1, 5, false, {4}},
      {{4}, {3.99}, 1, 5, false, {4, 3.99}},
      {{1, 4}, {3.99, 2}, 0, 5, false, {4, 3.99, 2, 1}},
      {{4}, {3.999}, 1, 2, false, {3.999, 4}},
      {{4}, {3.999}, 1, 2, true, {4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "measure " << c.measure << " first row " << c.rows[0]);
    kelt::Plant tree(kelt::small_tree(), KEL_KIND_FOREST, 2);
    KelTgen *g = block(tree.ctx);
    g->flag_word1 |= 0x100;  // decisions defined
    if (c.losses) g->flag_word3 |= 0x200000;
    else g->flag_word3 &= ~0x200000u;
    int32_t planted = -1;
    ASSERT_EQ(kel_tgen_plant_sub(tree.ctx, 0, 0, &planted), 0);
    ASSERT_EQ(kel559(tree.ctx, 0), 0);
    kelt::store_sequence(tree.ctx, scripted(c.first, c.measure, 1));
    ASSERT_EQ(kel559(tree.ctx, 1), 0);
    kelt::store_sequence(tree.ctx, scripted(c.second, c.measure, c.second_validation));
    ASSERT_EQ(kel559(tree.ctx, 0), 0);
    KelSequenceTableRow r;
    int32_t columns = 0;
    ASSERT_EQ(kel_eval_seq_xv_nvars(tree.ctx, &r, &columns), 0);
    EXPECT_EQ(r.column_flags, KEL_SEQROW_LEAVES);
    EXPECT_EQ(r.tree_count, 2);
    EXPECT_EQ(columns, c.second_validation ? 3 : 2);
    ASSERT_EQ(r.row_count, static_cast<int32_t>(c.rows.size()));
    EXPECT_EQ(r.leaves, nullptr);
    EXPECT_EQ(r.assess_values, nullptr);
    for (size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_DOUBLE_EQ(r.seq_values[i], c.rows[i]);
      if (c.second_validation) {
        EXPECT_DOUBLE_EQ(r.valid_seq_values[i], c.rows[i] + 10);
      }
    }
    if (!c.second_validation) {
      EXPECT_EQ(r.valid_seq_values, nullptr);
    }
    ASSERT_EQ(kel559(tree.ctx, 1), 0);
    // The context's release frees the current plant's sequence only.
    EXPECT_EQ(kel_eval_subcap_free(tree.ctx->tree, KEL_SLOT_SEQUENCE), 0);
  }
}

TEST(KelSeqColumns, ForestErrors) {
  // A decision measure without decisions.
  kelt::Plant tree(kelt::small_tree(), KEL_KIND_FOREST, 1);
  kelt::store_sequence(tree.ctx, scripted({1, 2}, 2, 0));
  block(tree.ctx)->flag_word1 &= ~static_cast<uint32_t>(KEL_F1_DECISION_BITS);
  KelSequenceTableRow r;
  EXPECT_EQ(kel_eval_seq_xv_nvars(tree.ctx, &r, nullptr), -394);
  // A kind without a sequence.
  block(tree.ctx)->model_kind = KEL_KIND_PLR;
  KelSequenceTableRow other;
  EXPECT_EQ(kel_eval_seq_xv_nvars(tree.ctx, &other, nullptr), 1);
}
