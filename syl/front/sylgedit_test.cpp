// The tree-editing statements on the root of a tree opened for editing over the KIT tables:
// SETRULE builds the user's rule in the root's rule memory (branches, cuts, the missing-value
// branch) or refuses it with its status; PRUNE of the leaves of a single-node tree does nothing
// and writes no history; the clade statements on a leaf copy nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "kel/store/kelstore.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltree.h"
#include "syl/front/sylfront_testutil.h"
#include "syl/front/sylrlib.h"

namespace {

using syltest::Step;

const char *kHead = " data=kit.train;\n target y / level=binary;\n input a b / level=interval;\n"
                    " input c / level=nominal;\n interact;\n";

// The first rule of the root's rule memory: its branches, its cuts and its missing-value branch;
// null when the root has none.
struct Built {
  bool present = false;
  int32_t kind = -1, branches = 0, missing_branch = 0;
  std::vector<double> cuts;
};

Built root_rule(KelContext *ctx) {
  Built b;
  void *cap = nullptr;
  EXPECT_EQ(KelTreeGetCapPtr(ctx->tree, 1, -1, &cap), 0);
  void *memory = nullptr;
  if (kel155(static_cast<KelNode *>(cap), KEL_SUB_RULE_MEMORY, 0, &memory) != 0 || memory == nullptr) return b;
  int32_t ranked = 0;
  EXPECT_EQ(kel972(static_cast<KelMemr *>(memory), &ranked, nullptr, nullptr, nullptr, nullptr), 0);
  if (ranked < 1) return b;
  KelRule *rule = nullptr;
  EXPECT_EQ(kel977(static_cast<KelMemr *>(memory), 0, &rule, nullptr), 0);
  b.present = true;
  EXPECT_EQ(kel103(rule, &b.kind, nullptr, nullptr, &b.branches, nullptr, nullptr), 0);
  EXPECT_GE(kel101(rule, &b.missing_branch), 0);
  if (b.kind == KEL_RULE_INTERVAL) {
    int32_t n = 0;
    const double *cuts = nullptr;
    EXPECT_EQ(kel118(rule, &n, &cuts, nullptr), 0);
    for (int32_t i = 0; i < n; ++i) b.cuts.push_back(cuts[i]);
  }
  return b;
}

TEST(SylSetrule, RulesOfTheSplitValues) {
  struct Case {
    const char *statement;
    int32_t code;         // SYSERR after it
    const char *logged;   // a text of the log, or ""
    int32_t branches;     // of the rule built (0: none)
    int32_t missing_branch;
  };
  const Case cases[] = {
      {"setrule node=1 var=a / 3 5;", 0, "", 3, -1},
      {"setrule node=1 var=a missonly / 3 5;", 0, "", 4, 4},
      {"setrule node=1 var=a missfirst / 3 5;", 0, "", 3, 1},
      {"setrule node=1 var=a missbranch=2 / 3 5;", 0, "", 3, 2},
      {"setrule node=1 var=a missbranch=5 / 1 2 3;", 4, "WARNING: MISSBRANCH=5 is above the 4 branches", 5, 5},
      {"setrule node=1 var=a / 5 3;", 2000, "increasing order", 0, 0},
      {"setrule node=1 var=a / 'u' 'v';", 2000, "The INTERVAL input a takes numbers", 0, 0},
      {"setrule node=1 var=c / 'u', 'v' 'w';", 0, "", 2, -1},
      {"setrule node=1 var=c missonly / 'u', 'v';", 0, "", 3, 3},
      {"setrule node=1 var=c / 'u' 'zz', 'v';", 4, "WARNING: The split value zz is not a level", 2, -1},
      {"setrule node=1 var=c / 'u', , 'v';", 2000, "Branch 2 of the split values is empty", 0, 0},
      {"setrule node=1 var=c / 'u', 'v',;", 2000, "The split values end with a comma", 0, 0},
      {"setrule node=1 var=c / 'u' 'v';", 2000, "a single branch", 0, 0},
      {"setrule node=1 var=a missfirst misslast / 1;", 2000, "MISSFIRST and MISSLAST", 0, 0},
      {"setrule node=1 var=a missonly missbranch=2 / 1;", 2000, "MISSONLY cannot be used together with MISSBRANCH", 0, 0},
      {"setrule node=1 var=a missonly missdist / 1;", 2000, "MISSONLY cannot be used together with MISSDIST", 0, 0},
      {"setrule node=1 var=a missdist missbranch=1 / 1;", 2000, "MISSDISTRIBUTE cannot", 0, 0},
      {"setrule node=1 / 1;", 2000, "needs the input to split on", 0, 0},
      {"setrule node=9 var=a / 1;", 2000, "Node 9 is not in the tree", 0, 0},
      {"setrule var=a / 1;", 2000, "needs NODE=", 0, 0},
      {"setrule node=1 var=zz / 1;", 2000, "The variable zz is not a variable of the model", 0, 0},
      {"setrule node=1 var=y / 1;", 2000, "The variable y is not an input", 0, 0},
      {"setrule leaf=1 node=1 var=a / 1;", 2000, "LEAF= and NODE= together", 0, 0},
      {"setrule node=1 var=a newnode=20 / 4;", 0, "", 2, -1},
      {"setrule node=1 var=a missfirst;", 2000, "WARNING: MISSFIRST, MISSLAST and MISSBRANCH= have no effect", 0, 0},
      {"setrule node=1 var=a;", 2000, "The node has no candidate rule on that input", 0, 0},
  };
  for (const Case &c : cases) {
    Step s(std::string(kHead) + " " + c.statement + "\n %put code=&syserr;\nquit;\n");
    EXPECT_TRUE(s.logged("code=" + std::to_string(c.code) + "\n")) << c.statement << "\n" << s.log;
    if (*c.logged) {
      EXPECT_TRUE(s.logged(c.logged)) << c.statement << "\n" << s.log;
    }
    const Built b = root_rule(s.ctx());
    EXPECT_EQ(b.present ? b.branches : 0, c.branches) << c.statement;
    if (b.present) {
      EXPECT_EQ(b.missing_branch, c.missing_branch) << c.statement;
    }
  }
}

TEST(SylSetrule, CutsInTheOrderGivenAndChildIdsOfNewnode) {
  Step s(std::string(kHead) + " setrule node=1 var=a newnode=20 / 3 5.5;\n"
                              " setrule node=1 var=b newnode=1 / 7;\n %put n=&syserr;\nquit;\n");
  const Built b = root_rule(s.ctx());
  ASSERT_TRUE(b.present);
  EXPECT_EQ(b.cuts, (std::vector<double>{3, 5.5}));
  // The second NEWNODE= asks for ids 1 and 2, of which 1 is the root's: its rule is not kept.
  EXPECT_TRUE(s.logged("The node numbers 1 to 2 are in use.")) << s.log;
  EXPECT_TRUE(s.logged("n=2000")) << s.log;
}

TEST(SylPrune, LeavesOfASingleNodeAndBadIds) {
  // A history writer in memory records what the statements append.
  static int32_t ids[64];
  static double xs[64], ys[64];
  static char buffers[64][16];
  static char *labels[64];
  alignas(8) static unsigned char block[sizeof(KelModelWriter)];
  for (int i = 0; i < 64; ++i) labels[i] = buffers[i];
  syltest::planner().prepare = [](KelContext *ctx) {
    ASSERT_EQ(kel942(block, sizeof block), 0);
    auto *w = reinterpret_cast<KelModelWriter *>(block);
    ASSERT_EQ(kel953(w, 64, ids, xs, ys, labels), 0);
    ctx->second_model_writer = w;
  };
  Step s(std::string(kHead) + " prune nodes=leaves;\n %put l=&syserr;\n prune nodes=0;\n %put z=&syserr;\nrun;\n"
                              " prune;\n %put n=&syserr;\nquit;\n");
  syltest::planner().prepare = nullptr;
  EXPECT_TRUE(s.logged("l=0\n")) << s.log;
  EXPECT_TRUE(s.logged("z=1012\n")) << s.log;
  EXPECT_TRUE(s.logged("A value is out of its allowed range")) << s.log;
  EXPECT_TRUE(s.logged("n=2000\n")) << s.log;
  EXPECT_EQ(reinterpret_cast<KelModelWriter *>(block)->next_index, 0);  // nothing pruned: no record
  s.ctx()->second_model_writer = nullptr;
}

TEST(SylClade, StatementsOnALeafAndTheirChecks) {
  struct Case {
    const char *statements;
    const char *logged;
  };
  const Case cases[] = {
      {" cladecopy node=1 maxdepth=0;\n cladepaste node=1;\n", "NOTE: 0 nodes were added below node 1."},
      {" cladecopy node=1;\n", "NOTE: 0 nodes were copied from node 1."},
      {" cladecopy node=2;\n", "Node 2 is not in the tree."},
      {" cladepaste node=3;\n", "Node 3 is not in the tree."},
      {" cladeimport node=1;\n", "CLADEIMPORT needs INMODEL=."},
  };
  for (const Case &c : cases) {
    Step s(std::string(kHead) + c.statements + "quit;\n");
    EXPECT_TRUE(s.logged(c.logged)) << c.statements << "\n" << s.log;
  }
  // Before the interactive mode the statements only note that they need it.
  Step early(" data=kit.train;\n target y / level=binary;\n input a;\n cladecopy node=1;\n %put c=&syserr;\nquit;\n");
  EXPECT_TRUE(early.logged("c=")) << early.log;
}

}  // namespace
