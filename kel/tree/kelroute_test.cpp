// Routing an observation through a node, the branch-event walk and path intervals, on real rules.
#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/grow/kelgbuf.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelroutew.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltplant_testutil.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

using kelt::Plant;

namespace {

// The host's missing value (read when the tests run: the host is set up by then).
double miss() { return dsup_missing(); }

// A finished interval rule on an input with "<" cuts; the node that gets it owns it.
KelRule *interval(int32_t input, const std::vector<double> &cuts, int32_t policy = KEL_MV_USE_IN_SEARCH,
                  int32_t missing_branch = 0, int32_t kind = KEL_RULE_INTERVAL) {
  int64_t bytes = 0;
  EXPECT_EQ(kel097(8, kind, policy, 0, 0, &bytes), 0);
  void *b = dsup_alloc(bytes);
  EXPECT_EQ(kel107(b, bytes, kind, policy, 8, 0), 0);
  auto *r = static_cast<KelRule *>(b);
  EXPECT_EQ(kel120(r, input, "<"), 0);
  for (double c : cuts) EXPECT_EQ(kel121(r, c, -1), 0);
  if (missing_branch > 0) {
    EXPECT_EQ(kel123(r, missing_branch), 0);
  }
  EXPECT_EQ(kel122(r, -1), 0);
  return r;
}

// A surrogate on an input: values below each cut go to the given branch of the primary rule.
KelRule *surrogate(int32_t input, const std::vector<std::pair<double, int32_t>> &cuts, int32_t last) {
  int64_t bytes = 0;
  EXPECT_EQ(kel097(8, KEL_RULE_INTERVAL, KEL_MV_USE_IN_SEARCH, 0, 1, &bytes), 0);
  void *b = dsup_alloc(bytes);
  EXPECT_EQ(kel107(b, bytes, KEL_RULE_INTERVAL, KEL_MV_USE_IN_SEARCH, 8, 1), 0);
  auto *r = static_cast<KelRule *>(b);
  EXPECT_EQ(kel120(r, input, "<"), 0);
  for (auto [c, branch] : cuts) EXPECT_EQ(kel121(r, c, branch), 0);
  EXPECT_EQ(kel122(r, last), 0);
  return r;
}

struct Routed {
  int rc;
  int32_t children, branch;
  std::vector<double> w;
};

Routed route(KelNode *n, KelContext *ctx, std::vector<double> x, int include_hidden = 0, int32_t f = 5) {
  Routed r{0, -1, -1, std::vector<double>(static_cast<size_t>(f), -9.0)};
  r.rc = kel157(n, ctx, x.data(), include_hidden, f, f > 0 ? r.w.data() : nullptr, &r.children, &r.branch);
  return r;
}

}  // namespace

TEST(KelRoute, PlainNodeSurrogatesAndTheMissingValuePolicy) {
  Plant p({{1, 0, 2, 3}, {2, 1, -1, 0}, {3, 1, -1, 0}, {4, 1, -1, 0}});
  KelNode *n = p.node(1);
  n->node_flags = 0;  // surrogates in use
  ASSERT_EQ(kel170(n, KEL_SUB_RULES, interval(1, {10, 20}), 0, nullptr), 0);
  ASSERT_EQ(kel170(n, KEL_SUB_SURROGATES, surrogate(2, {{10, 3}, {20, 1}}, 2), 0, nullptr), 0);
  struct Case {
    std::vector<double> x;
    int rc;
    int32_t branch;
    std::vector<double> w;
  };
  const Case cases[] = {
      {{15, miss()}, 0, 2, {0, 1, 0}},  // the primary rule places it
      {{miss(), 5}, 0, 3, {0, 0, 1}},   // a missing value placed by the surrogate
      {{miss(), 15}, 0, 1, {1, 0, 0}},
      {{miss(), miss()}, 1, KEL_INT_SENTINEL, {0, 0, 0}},  // no missing-value branch: left unplaced
  };
  for (const Case &c : cases) {
    Routed r = route(n, p.ctx, c.x, 0, 3);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.children, 3);
    EXPECT_EQ(r.branch, c.branch);
    EXPECT_EQ(r.w, c.w);
  }
  // A node routed without surrogates does not ask them.
  n->node_flags = KEL_NODE_NO_SURROGATES;
  EXPECT_EQ(route(n, p.ctx, {miss(), 5}, 0, 3).rc, 1);
  // The same node whose rule sends missing values to branch 3.
  Plant q({{1, 0, 2, 3}, {2, 1, -1, 0}, {3, 1, -1, 0}, {4, 1, -1, 0}});
  ASSERT_EQ(kel170(q.node(1), KEL_SUB_RULES, interval(1, {10, 20}, KEL_MV_BEST_BRANCH, 3), 0, nullptr), 0);
  Routed r = route(q.node(1), q.ctx, {miss()}, 0, 3);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.branch, 3);
  EXPECT_EQ(r.w, (std::vector<double>{0, 0, 1}));
  int32_t b = 0;
  EXPECT_EQ(kel156(q.node(1), std::vector<double>{25}.data(), &b), 0);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(kel156(q.node(1), std::vector<double>{miss()}.data(), &b), 0);
  EXPECT_EQ(b, 3);
}

TEST(KelRoute, LeavesAndPrunedNodes) {
  Plant p({{1, 0, 2, 2}, {2, 1, -1, 0}, {3, 1, -1, 0}});
  ASSERT_EQ(kel170(p.node(1), KEL_SUB_RULES, interval(1, {10}), 0, nullptr), 0);
  Routed r = route(p.node(2), p.ctx, {5});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.children, 0);
  EXPECT_EQ(r.branch, 0);
  EXPECT_EQ(r.w, std::vector<double>(5, -9.0));  // untouched
  p.ngen(1)->ngen_flags |= KEL_NGEN_PRUNED;
  EXPECT_EQ(route(p.node(1), p.ctx, {5}).rc, 1);
  r = route(p.node(1), p.ctx, {5}, 1, 2);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.branch, 1);
  // An inner node without a rule cannot route.
  vekhost::clear_conditions();
  EXPECT_EQ(route(p.node(1), p.ctx, {5}, 1, 2).rc, 0);
  KelNode *bare = p.add({9, 0, 10, 2});
  EXPECT_EQ(route(bare, p.ctx, {5}).rc, -387);
  vekhost::clear_conditions();
}

TEST(KelRoute, OptionNodesAverageTheirRuns) {
  // Options of widths 2 (input 1) and 3 (input 2): children 2 3 | 4 5 6.
  Plant p({{1, 0, 2, 5}, {2, 1, -1, 0}, {3, 1, -1, 0}, {4, 1, -1, 0}, {5, 1, -1, 0}, {6, 1, -1, 0}},
          KEL_KIND_OPTION_TREE);
  KelNode *n = p.node(1);
  ASSERT_EQ(kel170(n, KEL_SUB_RULES, interval(1, {10}), 0, nullptr), 0);
  ASSERT_EQ(kel170(n, KEL_SUB_RULES, interval(2, {1, 2}), 0, nullptr), 0);
  ASSERT_EQ(kel168(n, 2), 0);
  Routed r = route(n, p.ctx, {5, 2.5});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.branch, KEL_INT_SENTINEL);  // two options: no single branch
  EXPECT_EQ(r.w, (std::vector<double>{0.5, 0, 0, 0, 0.5}));
  EXPECT_EQ(n->shown_option_count, 2);
  // A training pass gives every option's branch the whole weight.
  p.ctx->run_flags |= KEL_RUN_OPTION_WHOLE;
  EXPECT_EQ(route(n, p.ctx, {5, 2.5}).w, (std::vector<double>{1, 0, 0, 0, 1}));
  p.ctx->run_flags &= ~KEL_RUN_OPTION_WHOLE;
  int32_t b = 0;
  EXPECT_EQ(kel156(n, std::vector<double>{5, 2.5}.data(), &b), 0);
  EXPECT_EQ(b, KEL_INT_SENTINEL);
  // One option left unplaced: no averaging, result 1.
  r = route(n, p.ctx, {miss(), 0.5});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.w, (std::vector<double>{0, 0, 1, 0, 0}));
  // Option 0 hidden: option 1 keeps its segment; one option counted, no averaging.
  ASSERT_EQ(kel286(n, 1), 0);
  r = route(n, p.ctx, {5, 2.5});
  EXPECT_EQ(r.w, (std::vector<double>{0, 0, 0, 0, 1}));
  EXPECT_EQ(r.branch, KEL_INT_SENTINEL);
  EXPECT_EQ(n->shown_option_count, 1);
  // With hidden runs routed too, the node's count of shown runs is left as it is.
  r = route(n, p.ctx, {5, 2.5}, 1);
  EXPECT_EQ(r.w, (std::vector<double>{0.5, 0, 0, 0, 0.5}));
  EXPECT_EQ(n->shown_option_count, 1);
  ASSERT_EQ(kel286(n, 3), 0);
  vekhost::clear_conditions();
  EXPECT_EQ(route(n, p.ctx, {5, 2.5}).rc, -387);  // every option hidden
  vekhost::clear_conditions();
}

TEST(KelRoute, RestrictedInputsUseStoredShares) {
  Plant p({{1, 0, 2, 3}, {2, 1, -1, 0}, {3, 1, -1, 0}, {4, 1, -1, 0}});
  KelNode *n = p.node(1);
  n->node_flags = 0;
  KelRule *rule = interval(1, {10, 20});
  ASSERT_EQ(kel124(rule, 1, 0.2), 0);
  ASSERT_EQ(kel124(rule, 2, 0.5), 0);
  ASSERT_EQ(kel124(rule, 3, 0.3), 0);
  ASSERT_EQ(kel170(n, KEL_SUB_RULES, rule, 0, nullptr), 0);
  ASSERT_EQ(kel170(n, KEL_SUB_SURROGATES, surrogate(2, {{10, 3}, {20, 1}}, 2), 0, nullptr), 0);
  int32_t pair[2] = {1, KEL_INT_SENTINEL};
  p.ctx->restricted_inputs = pair;
  struct Case {
    int32_t first;
    uint32_t only;
    std::vector<double> w;
    int32_t branch;
  };
  const Case cases[] = {
      {1, 0, {0.2, 0.5, 0.3}, KEL_INT_SENTINEL},                   // the rule's input is left out
      {2, 0, {0, 1, 0}, 2},                                          // another input is left out
      {2, KEL_RUN_RESTRICT_ONLY, {0.2, 0.5, 0.3}, KEL_INT_SENTINEL},  // only input 2 may be used
      {1, KEL_RUN_RESTRICT_ONLY, {0, 1, 0}, 2},
  };
  for (const Case &c : cases) {
    pair[0] = c.first;
    p.ctx->run_flags = (p.ctx->run_flags & ~KEL_RUN_RESTRICT_ONLY) | c.only;
    Routed r = route(n, p.ctx, {15, 5}, 0, 3);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.w, c.w) << c.first << " " << c.only;
    EXPECT_EQ(r.branch, c.branch);
  }
  p.ctx->restricted_inputs = nullptr;
}

TEST(KelWalk, BranchEventsVisitTheMissingValueBranchLast) {
  Plant p({{1, 0, 2, 2}, {2, 1, -1, 0}, {3, 1, -1, 0}});
  ASSERT_EQ(kel170(p.node(1), KEL_SUB_RULES, interval(1, {10}, KEL_MV_BEST_BRANCH, 1), 0, nullptr), 0);
  struct Event {
    int32_t event, node, branch;
    bool operator==(const Event &o) const { return event == o.event && node == o.node && branch == o.branch; }
  };
  std::vector<Event> seen;
  int32_t id = 0;
  for (int guard = 0; guard < 20; ++guard) {
    Event e{};
    int rc = kel547(p.ctx->tree, id, 0, &e.event, &e.node, &e.branch);
    seen.push_back(e);
    if (rc == 1) break;
    ASSERT_EQ(rc, 0);
    id = e.node;
  }
  EXPECT_EQ(seen, (std::vector<Event>{{3, 1, 2}, {4, 3, 0}, {0, 1, 1}, {4, 2, 0}, {2, 1, 0}, {5, 0, 0}}));
  for (int32_t n : {1, 2, 3}) EXPECT_EQ(p.ngen(n)->walk_cursor, KEL_WALK_IDLE);
}

TEST(KelPath, IntervalsOfTheVariablesOnAPath) {
  // 1: x < 5 -> 2 | 3;  2: x < 2 -> 4 | 5;  3: nominal-free ordinal z (input 2) < 4 -> 6 | 7;
  // 7: x with a missing-values-only branch -> 8 | 9 | 10.
  Plant p({{1, 0, 2, 2}, {2, 1, 4, 2}, {3, 1, 6, 2}, {4, 2, -1, 0}, {5, 2, -1, 0}, {6, 3, -1, 0},
           {7, 3, 8, 3}, {8, 7, -1, 0}, {9, 7, -1, 0}, {10, 7, -1, 0}});
  ASSERT_EQ(kel170(p.node(1), KEL_SUB_RULES, interval(1, {5}, KEL_MV_FIRST_BRANCH), 0, nullptr), 0);
  ASSERT_EQ(kel170(p.node(2), KEL_SUB_RULES, interval(1, {2}, KEL_MV_FIRST_BRANCH), 0, nullptr), 0);
  ASSERT_EQ(kel170(p.node(3), KEL_SUB_RULES, interval(2, {4}, KEL_MV_LAST_BRANCH, 0, KEL_RULE_ORDINAL), 0,
                   nullptr),
            0);
  ASSERT_EQ(kel170(p.node(7), KEL_SUB_RULES, interval(1, {10, miss()}, KEL_MV_BEST_BRANCH), 0, nullptr), 0);
  int32_t count = -1, vars[4], kinds[4], policies[4], reach[4], branches[4];
  double lo[4], hi[4];
  KelRule *rules[4];
  ASSERT_EQ(kel544(p.ctx, p.node(5), 4, &count, vars, kinds, policies, reach, lo, hi, branches, rules), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(vars[0], 1);
  EXPECT_EQ(kinds[0], KEL_RULE_INTERVAL);
  EXPECT_EQ(lo[0], 2.0);
  EXPECT_EQ(hi[0], 5.0);
  EXPECT_EQ(reach[0], 0);  // node 5 is not the missing-value branch of the nearest rule
  EXPECT_EQ(rules[0], static_cast<KelRule *>(p.node(2)->list_heads[KEL_SUB_RULES].attached_block));
  // The missing-values-only branch: no value reaches the node; the rule above leaves it so.
  ASSERT_EQ(kel544(p.ctx, p.node(10), 4, &count, vars, kinds, policies, reach, lo, hi, branches, rules), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(vars[0], 1);
  EXPECT_EQ(lo[0], DBL_MAX);
  EXPECT_EQ(hi[0], -DBL_MAX);
  EXPECT_EQ(reach[0], 1);
  EXPECT_EQ(vars[1], 2);
  EXPECT_EQ(kinds[1], KEL_RULE_ORDINAL);
  EXPECT_EQ(lo[1], 4.0);
  EXPECT_TRUE(wzmis(hi[1]));
  // One variable: an ordinal upper cut of 4 reads 3; the root describes nothing.
  double a = 0, b = 0;
  ASSERT_EQ(kel545(p.ctx, p.node(6), 2, &a, &b), 0);
  EXPECT_TRUE(wzmis(a));
  EXPECT_EQ(b, 3.0);
  ASSERT_EQ(kel544(p.ctx, p.node(1), 4, &count, vars, kinds, policies, reach, lo, hi, branches, rules), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(kinds[0], 3);
  EXPECT_EQ(policies[0], 10);
  EXPECT_EQ(branches[0], KEL_INT_SENTINEL);
}

namespace {

// The genotype buffer of the run: the alleles of the current subject.
std::vector<double> alleles, allele_weights;

KelRule *nominal(int32_t input, const std::vector<std::pair<int32_t, int32_t>> &codes) {
  int64_t bytes = 0;
  EXPECT_EQ(kel097(2, KEL_RULE_NOMINAL, KEL_MV_BEST_BRANCH, 8, 0, &bytes), 0);
  void *b = dsup_alloc(bytes);
  EXPECT_EQ(kel107(b, bytes, KEL_RULE_NOMINAL, KEL_MV_BEST_BRANCH, 2, 0), 0);
  auto *r = static_cast<KelRule *>(b);
  EXPECT_EQ(kel114(r, input, 2), 0);
  for (auto [branch, code] : codes) EXPECT_EQ(kel115(r, branch, code), 0);
  EXPECT_EQ(kel116(r), 0);
  return r;
}

int32_t input_of(KelNode *n, int32_t ordinal) {
  void *rule = nullptr;
  EXPECT_EQ(kel155(n, KEL_SUB_RULES, ordinal, &rule), 0);
  int32_t v = -1;
  EXPECT_EQ(kel103(static_cast<KelRule *>(rule), nullptr, nullptr, &v, nullptr, nullptr, nullptr), 0);
  return v;
}

std::vector<int32_t> inputs(KelNode *n) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < n->entry_counts[KEL_SUB_RULES]; ++i) v.push_back(input_of(n, i));
  return v;
}

}  // namespace

TEST(KelRoute, GenotypesSpreadTheirAlleles) {
  Plant p({{1, 0, 2, 2}, {2, 1, -1, 0}, {3, 1, -1, 0}});
  ASSERT_EQ(kel170(p.node(1), KEL_SUB_RULES, nominal(1, {{1, 5}, {2, 7}}), 0, nullptr), 0);
  // Input 1 is the gene input of gene 1; the current subject holds one record of it.
  int64_t bytes = 0;
  ASSERT_EQ(kel640(4, &bytes), 0);
  void *set = dsup_alloc(bytes);
  ASSERT_EQ(kel670(set, bytes), 0);
  p.ctx->variable_set = static_cast<KelVariableSet *>(set);
  ASSERT_EQ(KelVsetRegisterPseudoAllele(p.ctx->variable_set, 2, "G1", 1), 0);
  alleles = {5, 7};
  allele_weights = {1, 1};
  int32_t start = 0, length = 2;
  KelGeneBuffer gene_buffer{};
  gene_buffer.header.type_tag = KEL_GBUF_TAG;
  gene_buffer.genes = 1;
  gene_buffer.capacity = 2;
  gene_buffer.buffer_a = KelGeneSubject{7, 1, 0, 2, &start, &length, alleles.data(), allele_weights.data()};
  gene_buffer.current = &gene_buffer.buffer_a;
  p.ctx->gene_buffer = &gene_buffer;
  Routed r = route(p.node(1), p.ctx, {miss()}, 0, 2);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.w, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(r.branch, KEL_INT_SENTINEL);
  alleles[0] = 7;
  r = route(p.node(1), p.ctx, {miss()}, 0, 0);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.branch, 2);
  p.ctx->gene_buffer = nullptr;
}

TEST(KelNode, InstallingAndMovingRules) {
  Plant p({{1, 0, 2, 2}, {2, 1, -1, 0}, {3, 1, -1, 0}});
  KelNode *n = p.node(1);
  for (int32_t v : {1, 2, 3}) ASSERT_EQ(kel170(n, KEL_SUB_RULES, interval(v, {10}), 0, nullptr), 0);
  EXPECT_EQ(n->list_heads[KEL_SUB_RULES].run_width, 2);  // taken from the rule
  ASSERT_EQ(kel170(n, KEL_SUB_SURROGATES, interval(5, {10}), 0, nullptr), 0);
  ASSERT_EQ(kel172(n, interval(4, {10, 20})), 0);  // a new input: the list grows by one
  EXPECT_EQ(inputs(n), (std::vector<int32_t>{4, 1, 2, 3}));
  EXPECT_EQ(n->list_heads[KEL_SUB_RULES].run_width, 3);
  EXPECT_EQ(n->entry_counts[KEL_SUB_SURROGATES], 0);
  ASSERT_EQ(kel172(n, interval(2, {30})), 0);  // an input in the list: its old rule is replaced
  EXPECT_EQ(inputs(n), (std::vector<int32_t>{2, 4, 1, 3}));
  ASSERT_EQ(kel173(n, 3, 1), 0);
  EXPECT_EQ(inputs(n), (std::vector<int32_t>{2, 3, 4, 1}));
  EXPECT_EQ(kel173(n, 2, 0), 0);
  vekhost::clear_conditions();
  EXPECT_EQ(kel173(n, 4, 3), -388);
  EXPECT_EQ(kel173(n, 9, 0), -316);
  vekhost::clear_conditions();
  int32_t ord = -1;
  KelRule *rule = nullptr;
  EXPECT_EQ(kel165(n, 4, &ord, &rule), 0);
  EXPECT_EQ(ord, 2);
  EXPECT_EQ(kel165(n, 9, &ord, &rule), 1);
  EXPECT_EQ(ord, -1);
  const int32_t wanted[] = {1, 3, 7};
  int32_t positions[3], count = 0;
  EXPECT_EQ(kel158(n, 3, wanted, positions, &count), 0);
  EXPECT_EQ(std::vector<int32_t>(positions, positions + 3), (std::vector<int32_t>{3, 1, -1}));
  EXPECT_EQ(count, 2);
  // A rule copied into the list keeps its width.
  KelRule *source = interval(6, {1, 2, 3});
  ASSERT_EQ(kel171(n, KEL_SUB_RULES, source, &ord), 0);
  dsup_free(source);
  EXPECT_EQ(input_of(n, ord), 6);
}
