// Subtree import: a saved tree's splits replayed under a leaf with fresh ids, on rows typed by hand
// in the order the writer puts them (a node's first child before the node).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelmin_testutil.h"
#include "kel/store/kelmini.h"
#include "dsup/dsup.h"

namespace {

using kelmintest::M;
using kelmintest::Row;
using kelmintest::Source;

// A saved tree of 3 nodes: root 1 split on X at 2 into 2 and 3; node 2 comes first.
std::vector<Row> saved_tree(const char *kind_row = nullptr) {
  std::vector<Row> rows = {{-9, 10, M, "VERSION"}, {-5, 3, 2, "PARAMETERS"}};
  if (kind_row != nullptr) rows.push_back({-5, M, M, kind_row});
  const std::vector<Row> rest = {
      {-5, 1, 3, "ROOTID"},       {-5, 5, -1, "MINSIZE"},    {-5, 0, M, "END"},
      {2, 10, 1, "NODE"},         {2, M, 0, "CHILDREN"},     {2, 1, M, "DECISION"},   {2, 0, M, "END"},
      {2, 10, 0, "NOBS"},         {2, 0, M, "END"},
      {1, 20, 0, "NODE"},         {1, 2, 2, "CHILDREN"},     {1, 1, M, "DECISION"},   {1, 4, 1, "RULEID"},
      {1, 0, M, "END"},           {1, 20, 0, "NOBS"},        {1, 0, M, "END"},
      {4, 2, M, "INTERVAL"},      {4, 1.5, 1, "X"},          {4, 0, 1, "MISS USEINSEARCH"},
      {4, 1, 2, "<"},             {4, 0, M, "END"},
      {3, 10, 1, "NODE"},         {3, M, 0, "CHILDREN"},     {3, 2, M, "DECISION"},   {3, 0, M, "END"},
      {3, 10, 0, "NOBS"},         {3, 0, M, "END"},
      {-7, 2, M, "SEQUENCE"},     {-7, 0, M, "END"}};
  rows.insert(rows.end(), rest.begin(), rest.end());
  return rows;
}

// The test tree with leaf 7 and highest id 12: root 1 (2, 3), node 3 (4, 5, 6), node 2 (7, 8).
void tree_with_leaf_7(nlibtest::Grown &t) {
  t.standard();
  t.cuts(2, t.X, {3});
  ASSERT_EQ(kel529(t.ctx, 2, 0), 0);
  t.ctx->tgen->largest_id = 12;
}

TEST(KelMinClade, SavedTreeUnderLeafSeven) {
  nlibtest::Grown t;
  tree_with_leaf_7(t);
  ASSERT_EQ(t.ngen(7)->child_count, 0);
  Source src(saved_tree());
  int32_t splits = -1, nodes = -1;
  ASSERT_EQ(kel_min_clade_main(t.ctx, src.s, src.reader, 0, 7, &splits, &nodes), 0);
  EXPECT_EQ(splits, 1);
  EXPECT_EQ(nodes, 3);
  const KelNgen *x = t.ngen(7);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->child_count, 2);
  EXPECT_EQ(x->first_child_id, 13);  // fresh ids above the highest
  for (int32_t id : {13, 14}) {
    ASSERT_NE(t.ngen(id), nullptr) << id;
    EXPECT_EQ(t.ngen(id)->parent_id, 7);
    const double n = t.ngen(id)->train_count;
    EXPECT_TRUE(wzmis(n) || n == 0) << id << " " << n;  // the saved statistics (10 rows) stay behind
  }
  void *rule = nullptr;
  ASSERT_EQ(kel155(t.node(7), KEL_SUB_RULES, 0, &rule), 0);
  EXPECT_EQ(static_cast<KelRule *>(rule)->input, t.X);
  vekhost::clear_conditions();
}

// A saved tree of 5 nodes: root 1 split at 1.5 into 2 and 3, node 3 split at 2.5 into 4 and 5.
std::vector<Row> saved_five() {
  return {{-9, 10, M, "VERSION"},    {-5, 5, 2, "PARAMETERS"},  {-5, 1, 5, "ROOTID"},      {-5, 0, M, "END"},
          {1, 20, 0, "NODE"},        {1, 2, 2, "CHILDREN"},     {1, 6, 1, "RULEID"},       {1, 0, M, "END"},
          {6, 2, M, "INTERVAL"},     {6, 1.5, 1, "X"},          {6, 0, 1, "MISS USEINSEARCH"},
          {6, 1, 1.5, "<"},            {6, 0, M, "END"},
          {2, 10, 1, "NODE"},        {2, M, 0, "CHILDREN"},     {2, 0, M, "END"},
          {3, 10, 1, "NODE"},        {3, 4, 2, "CHILDREN"},     {3, 7, 1, "RULEID"},       {3, 0, M, "END"},
          {7, 2, M, "INTERVAL"},     {7, 1.5, 1, "X"},          {7, 0, 1, "MISS USEINSEARCH"},
          {7, 1, 2.5, "<"},            {7, 0, M, "END"},
          {4, 5, 3, "NODE"},         {4, M, 0, "CHILDREN"},     {4, 0, M, "END"},
          {5, 5, 3, "NODE"},         {5, M, 0, "CHILDREN"},     {5, 0, M, "END"}};
}

// From a saved node other than the root: its subtree alone takes the leaf's place.
TEST(KelMinClade, SubtreeOfASavedNode) {
  struct Case {
    int32_t from;
    int rc;
    int32_t splits, nodes;
    double cut;  // the leaf's rule (0: none)
  } cases[] = {
      {0, 0, 2, 5, 1.5},  // the whole saved tree
      {3, 0, 1, 3, 2.5},  // node 3's split alone
      {2, 0, 0, 1, 0},    // a saved leaf: nothing to graft
      {6, -292, 0, 0, 0},  // a rule id, no node
      {9, -292, 0, 0, 0},  // above the saved ids
  };
  for (const Case &c : cases) {
    nlibtest::Grown t;
    tree_with_leaf_7(t);
    Source src(saved_five());
    int32_t splits = -1, nodes = -1;
    EXPECT_EQ(kel_min_clade_main(t.ctx, src.s, src.reader, 0, 7, &splits, &nodes, c.from), c.rc) << c.from;
    vekhost::clear_conditions();
    if (c.rc != 0) continue;
    EXPECT_EQ(splits, c.splits) << c.from;
    EXPECT_EQ(nodes, c.nodes) << c.from;
    EXPECT_EQ(t.ngen(7)->child_count, c.splits > 0 ? 2 : 0) << c.from;
    if (c.cut == 0) continue;
    void *rule = nullptr;
    ASSERT_EQ(kel155(t.node(7), KEL_SUB_RULES, 0, &rule), 0);
    int32_t n = 0;
    const double *cuts = nullptr;
    ASSERT_EQ(kel118(static_cast<KelRule *>(rule), &n, &cuts, nullptr), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(cuts[0], c.cut) << c.from;
  }
}

TEST(KelMinClade, RefusedKindsAndTargets) {
  {
    nlibtest::Grown t;
    tree_with_leaf_7(t);
    Source src(saved_tree("FOREST"));
    int32_t splits = -1, nodes = -1;
    EXPECT_EQ(kel_min_clade_main(t.ctx, src.s, src.reader, 0, 7, &splits, &nodes), 307);
    bool named = false;
    for (const auto &c : vekhost::pending_conditions())
      if (vekhost::condition_text(c).find("FOREST") != std::string::npos) named = true;
    EXPECT_TRUE(named);
    EXPECT_EQ(t.ngen(7)->child_count, 0);
    vekhost::clear_conditions();
  }
  {
    // A split target: refused, and the tree as it was.
    nlibtest::Grown t;
    tree_with_leaf_7(t);
    Source src(saved_tree());
    EXPECT_EQ(kel_min_clade_main(t.ctx, src.s, src.reader, 0, 2, nullptr, nullptr), -387);
    EXPECT_EQ(t.ngen(2)->child_count, 2);
    EXPECT_EQ(t.node(2)->entry_counts[KEL_SUB_RULES], 1);
    vekhost::clear_conditions();
  }
  {
    // Saved children past the saved highest id: the map has no entries for them.
    nlibtest::Grown t;
    tree_with_leaf_7(t);
    auto rows = saved_tree();
    for (Row &r : rows)
      if (r.id == 1 && r.label == "CHILDREN") r.x = 3;  // children 3 and 4 of highest id 3
    Source src(rows);
    EXPECT_EQ(kel_min_clade_main(t.ctx, src.s, src.reader, 0, 7, nullptr, nullptr), -302);
    vekhost::clear_conditions();
  }
  {
    // A target that is not there.
    nlibtest::Grown t;
    tree_with_leaf_7(t);
    Source unknown(saved_tree());
    EXPECT_EQ(kel_min_clade_main(t.ctx, unknown.s, unknown.reader, 0, 99, nullptr, nullptr), -302);
    vekhost::clear_conditions();
  }
}

}  // namespace

namespace {

// A node 9 of two children (ids 10, 11) whose primary rule is rule 21, and a surrogate 22; the
// rule rows are the case's.
std::vector<Row> node_with_rules(const std::vector<Row> &primary, const std::vector<Row> &surrogate) {
  std::vector<Row> rows = {{-17, 20, M, "HIGH NODE ID"}, {9, 10, 0, "NODE"},     {9, 10, 2, "CHILDREN"},
                           {9, 1, M, "DECISION"},        {9, 21, 1, "RULEID"},   {9, 22, 1, "SURRID"},
                           {9, 0, M, "END"},             {9, 10, 0, "NOBS"},     {9, 10, 0, "SUMW"},
                           {9, 6, 0, "COUNT"},           {9, 4, 0, "COUNT"},     {9, 0, M, "END"}};
  rows.insert(rows.end(), primary.begin(), primary.end());
  rows.insert(rows.end(), surrogate.begin(), surrogate.end());
  return rows;
}

const std::vector<Row> kPrimary = {{21, 2, M, "INTERVAL"}, {21, 1.5, 1, "X"}, {21, 0, 1, "MISS USEINSEARCH"},
                                   {21, 1, 2, "<"},        {21, 0, M, "END"}};
const std::vector<Row> kSurrogate = {{22, 2, M, "INTERVAL"}, {22, 1.5, 1, "X"}, {22, 0.8, M, "CONCORDANCE"},
                                     {22, 0, M, "MISS NO BRANCH"}, {22, 2, 3, "<"}, {22, 1, M, ""},
                                     {22, 0, M, "END"}};

std::vector<Row> with(std::vector<Row> rows, size_t at, Row r) {
  rows[at] = r;
  return rows;
}

}  // namespace

// Rules that would send rows where the tree has no node, or that name what no rule holds, are
// refused: the rule's branches against the node's children, a surrogate's branches against the
// primary's, the largest branch, an unknown missing-value label, a cut out of order.
TEST(KelMinRule, RowsThatBreakARule) {
  struct Case {
    const char *what;
    std::vector<Row> primary, surrogate;
    int rc;
  } cases[] = {
      {"a node and its rules", kPrimary, kSurrogate, 0},
      {"three branches for two children", with(kPrimary, 0, {21, 3, M, "INTERVAL"}), kSurrogate, -302},
      {"largest branch 1e300", [] {
         auto p = kPrimary;
         p.insert(p.begin() + 2, {21, 1e300, 0.5, "MAX BRANCH"});
         return p;
       }(), kSurrogate, -302},
      {"unknown missing-value label", with(kPrimary, 2, {21, 0, 1, "MISS WHEREVER"}), kSurrogate, -302},
      {"missing-value branch 3 of 2", with(kPrimary, 2, {21, 0, 3, "MISS USEINSEARCH"}), kSurrogate, -302},
      {"cut numbered 2 first", with(kPrimary, 3, {21, 2, 2, "<"}), kSurrogate, -302},
      {"surrogate interval to branch 3 of 2", kPrimary, with(kSurrogate, 4, {22, 3, 3, "<"}), -302},
      {"surrogate last interval to branch 3", kPrimary, with(kSurrogate, 5, {22, 3, M, ""}), -302},
      {"surrogate without agreement", kPrimary, with(kSurrogate, 2, {22, M, M, "CONCORDANCE"}), -302},
      {"children past the highest id", with(with(kPrimary, 0, kPrimary[0]), 0, kPrimary[0]), kSurrogate, 0},
  };
  for (const Case &c : cases) {
    nlibtest::Grown t;
    auto rows = node_with_rules(c.primary, c.surrogate);
    if (std::string(c.what) == "children past the highest id") {
      rows[2] = {9, 20, 2, "CHILDREN"};  // children 20 and 21: 21 is a rule id
      Source src(rows);
      EXPECT_EQ(kel298(t.ctx, src.s, src.reader), -302) << c.what;
      vekhost::clear_conditions();
      continue;
    }
    Source src(rows);
    EXPECT_EQ(kel298(t.ctx, src.s, src.reader), c.rc) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(t.node(9)->entry_counts[KEL_SUB_RULES], 1);
      EXPECT_EQ(t.node(9)->entry_counts[KEL_SUB_SURROGATES], 1);
    }
    vekhost::clear_conditions();
  }
}

// The option rows of an option-tree node: two options, the first owning surrogates 1 and 2, the
// second surrogate 3, written with the node and read back onto it.
TEST(KelMinNode, OptionRowsWrittenAndReadBack) {
  nlibtest::Grown t;
  t.standard();
  t.cuts(1, t.X, {7});  // a second option of node 1
  KelNode *node = t.node(1);
  for (double cut : {4.0, 5.0, 6.0}) {
    int64_t bytes = 0;
    ASSERT_EQ(kel097(2, KEL_RULE_INTERVAL, 5, 0, 1, &bytes), 0);
    void *b = dsup_alloc(bytes);
    ASSERT_EQ(kel107(b, bytes, KEL_RULE_INTERVAL, 5, 2, 1), 0);
    auto *r = static_cast<KelRule *>(b);
    ASSERT_EQ(kel120(r, t.X, "<"), 0);
    ASSERT_EQ(kel121(r, cut, 1), 0);
    ASSERT_EQ(kel122(r, 2), 0);
    ASSERT_EQ(kel125(r, 0.8), 0);
    ASSERT_EQ(kel171(node, KEL_SUB_SURROGATES, r, nullptr), 0);
    dsup_free(b);
  }
  ASSERT_EQ(kel168(node, 2), 0);
  ASSERT_EQ(kel169(node, 0, 1, 2), 0);
  ASSERT_EQ(kel169(node, 1, 3, 1), 0);
  t.ctx->tgen->model_kind = KEL_KIND_OPTION_TREE;
  kelmintest::Sink sink(400);
  int32_t next = 50;
  ASSERT_EQ(kel945(t.ctx, sink.w, 1, node, 3, &next), 0);
  std::vector<Row> options;
  for (const Row &r : sink.rows())
    if (r.id == 1 && (r.label == "OPTION RULES" || !options.empty())) options.push_back(r);
  ASSERT_EQ(options.size(), 4u);  // OPTION RULES, two OPTION SURRS, END
  EXPECT_EQ(options[0].x, 2);
  EXPECT_EQ(options[1].label, "OPTION SURRS");
  EXPECT_EQ(options[1].x, 1);
  EXPECT_EQ(options[1].y, 2);
  EXPECT_EQ(options[2].x, 2);
  EXPECT_EQ(options[2].y, 1);
  EXPECT_EQ(options[3].label, "END");
  // Read onto the node with its options cleared.  The two options' runs of two branches lead to four
  // children (the fixture grew the first option's two).
  KelNgen *x = nullptr;
  ASSERT_EQ(kel160(node, &x), 0);
  ASSERT_EQ(x->child_count, 2);
  x->child_count = 4;
  ASSERT_EQ(kel168(node, 1), 0);
  ASSERT_EQ(kel169(node, 0, -1, 0), 0);
  ASSERT_EQ(kel169(node, 1, -1, 0), 0);
  Source src(options);
  src.s->current_node = 1;
  double row[3];
  char label[16];
  ASSERT_EQ(kel456(src.reader, row, label), 0);
  ASSERT_EQ(kel_min_node(t.ctx, src.reader, row, label, src.s), 0);
  int32_t count = 0, first = 0;
  ASSERT_EQ(kel159(node, &count, nullptr), 0);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(kel162(node, 0, &first, &count), 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(kel162(node, 1, &first, &count), 0);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(count, 1);
  // An option beyond the node's options, and more surrogates than the node holds, are refused.
  for (const Row &bad : {Row{1, 3, 1, "OPTION SURRS"}, Row{1, 1, 4, "OPTION SURRS"}}) {
    Source again({options[0], bad, options[3]});
    again.s->current_node = 1;
    ASSERT_EQ(kel456(again.reader, row, label), 0);
    EXPECT_EQ(kel_min_node(t.ctx, again.reader, row, label, again.s), -302) << bad.x << " " << bad.y;
  }
  // Options whose runs do not lead to the node's children (two children, or three options of a node
  // holding two rules) are refused: a row would be routed past them.
  for (const double count : {2.0, 3.0}) {
    x->child_count = count == 2 ? 2 : 4;
    Source again({Row{1, count, options[0].y, "OPTION RULES"}, options[3]});
    again.s->current_node = 1;
    ASSERT_EQ(kel456(again.reader, row, label), 0);
    EXPECT_EQ(kel_min_node(t.ctx, again.reader, row, label, again.s), -302) << count;
  }
  vekhost::clear_conditions();
}

// Branch shares of a split rule read without them: the children's training counts, 30 and 10,
// give 0.75 and 0.25 and the largest branch 1; a rule with shares is left alone.
TEST(KelMinRule, DistributeSharesFromTheChildren) {
  nlibtest::Grown t;
  t.cuts(1, t.X, {5}, "<", 2);  // a rule without shares
  ASSERT_EQ(kel529(t.ctx, 1, 0), 0);
  t.ngen(2)->train_count = 30;
  t.ngen(3)->train_count = 10;
  t.ctx->tgen->largest_id = 3;
  ASSERT_EQ(KelMinRuleDistribute(t.ctx), 0);
  void *block = nullptr;
  ASSERT_EQ(kel155(t.node(1), KEL_SUB_RULES, 0, &block), 0);
  auto *rule = static_cast<KelRule *>(block);
  double share = 0;
  ASSERT_EQ(kel09b(rule, 1, 1, &share), 0);
  EXPECT_DOUBLE_EQ(share, 0.75);
  ASSERT_EQ(kel09b(rule, 2, 1, &share), 0);
  EXPECT_DOUBLE_EQ(share, 0.25);
  int32_t largest = 0;
  double largest_share = 0;
  ASSERT_EQ(kel104(rule, &largest, &largest_share), 0);
  EXPECT_EQ(largest, 1);
  EXPECT_DOUBLE_EQ(largest_share, 0.75);
  // Shares already there stay.
  t.ngen(2)->train_count = 10;
  ASSERT_EQ(KelMinRuleDistribute(t.ctx), 0);
  ASSERT_EQ(kel09b(rule, 1, 1, &share), 0);
  EXPECT_DOUBLE_EQ(share, 0.75);
  vekhost::clear_conditions();
}

// A graft group gives a leaf its children and rule ranges; a split node is refused with -316.
TEST(KelMinNode, GraftGroup) {
  nlibtest::Grown t;
  const std::vector<Row> rows = {{-16, 1, M, "GRAFT"},  {-16, 2, 2, "CHILDREN"}, {-16, 10, 1, "RULEID"},
                                 {-16, 11, 2, "SURRID"}, {-16, 0, M, "END"}};
  int32_t r = 0, rn = 0, sf = 0, sn = 0, wf = 0, wn = 0;
  {
    Source src(rows);
    double row[3];
    char label[16];
    ASSERT_EQ(kel456(src.reader, row, label), 0);
    ASSERT_EQ(kel_min_graft(t.ctx, src.reader, row, label, nullptr, &r, &rn, &sf, &sn, &wf, &wn), 0);
    EXPECT_EQ(r, 10);
    EXPECT_EQ(rn, 1);
    EXPECT_EQ(sf, 11);
    EXPECT_EQ(sn, 2);
    EXPECT_EQ(wn, 0);
    EXPECT_EQ(t.ngen(1)->child_count, 2);
    EXPECT_EQ(t.ngen(1)->first_child_id, 2);
  }
  Source again(rows);
  double row[3];
  char label[16];
  ASSERT_EQ(kel456(again.reader, row, label), 0);
  EXPECT_EQ(kel_min_graft(t.ctx, again.reader, row, label, nullptr, &r, &rn, &sf, &sn, &wf, &wn), -316);
  vekhost::clear_conditions();
}
