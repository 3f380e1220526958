// Test support: a single tree of a class target with one interval input X, cross-validated: the
// root of plant 0 (node 1) and, when the fold trees are stored as plants, the roots 2, 3, ... of
// plants 1 to folds x repetitions.
#pragma once

#include <gtest/gtest.h>

#include "host/host.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace cvtest {

struct Plants {
  KelContext *ctx = nullptr;
  KelTgen *g = nullptr;
  Plants(int32_t folds, int32_t repetitions, bool stored) {
    vekhost::clear_conditions();
    EXPECT_EQ(kel740(&ctx), 0);
    g = ctx->tgen;
    g->model_kind = KEL_KIND_TREE;
    g->criterion = 4;  // Gini
    ctx->observation_count = 100;
    const int32_t fold_trees = folds * repetitions;
    nlibtest::root_with_input_x(ctx);
    overview()->train_count = overview()->train_weight = 100;
    if (stored) {
      // The fold trees live in the tree store's cross-validation storage, each plant with its own
      // overview, target descriptor and subtree sequence.
      EXPECT_EQ(KelTreeAllocCV(ctx, fold_trees, 8), 0);
      for (int32_t p = 1; p <= fold_trees; ++p) {
        int32_t planted = -1;
        EXPECT_EQ(kel55a(ctx, &planted), 0) << p;
        EXPECT_EQ(planted, p);
        overview()->train_count = overview()->train_weight = 50;
      }
      EXPECT_EQ(kel559(ctx, 0), 0);
      g->flag_word3 |= 0x40000000;
    }
    g->flag_word5 |= KEL_F5_CV;
    g->cv_folds = folds;
    g->cv_repetitions = repetitions;
    for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  }
  ~Plants() {
    vekhost::clear_conditions();
    EXPECT_EQ(kel741(ctx), 0);
  }
  KelTrov *overview() const {
    KelTrov *v = nullptr;
    EXPECT_EQ(kel198(ctx->tree, &v), 0);
    return v;
  }
};

}  // namespace cvtest
