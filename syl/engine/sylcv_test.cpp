// Cross-validation of a single tree: the fold record and its stratified assignment, the combination
// of the fold trees' assessments, and the fold trees grown by ASSESS CV.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <string>
#include <vector>

#include "kel/assess/kelseq.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "subs/zsubs.h"
#include "syl/engine/sylcv.h"
#include "syl/engine/sylengine_testutil.h"
#include "syl/front/sylfront_testutil.h"

namespace {

// A record for n observations with the requested stratum count, made in a step frame.
struct Record {
  std::vector<uint64_t> block;
  SylCrossValidation *r = nullptr;
  Record(int64_t n, int32_t strata) {
    int64_t bytes = 0;
    EXPECT_EQ(syl442(n, &bytes), 0);
    block.assign(static_cast<size_t>(bytes / 8), 0);
    r = reinterpret_cast<SylCrossValidation *>(block.data());
    EXPECT_EQ(syl452(r, bytes, n, strata), 0);
  }
  ~Record() {
    if (r->stream != nullptr) zrndfre(r->stream);
  }
  std::vector<int32_t> folds() const {
    std::vector<int32_t> out;
    for (int64_t i = 0; i < r->observation_count; ++i) {
      int32_t f = 0;
      EXPECT_EQ(syl451(r, i, &f), 0);
      out.push_back(f);
    }
    return out;
  }
};

// Fold sizes of the observations whose stratum (class) is c.
std::vector<int> sizes(const std::vector<int32_t> &folds, const std::vector<int> &classes, int c, int k) {
  std::vector<int> n(static_cast<size_t>(k), 0);
  for (size_t i = 0; i < folds.size(); ++i)
    if (classes[i] == c) ++n[static_cast<size_t>(folds[i] - 1)];
  return n;
}

template <typename F>
void in_frame(F body) {
  syltest::Frame f([&](KelContext *ctx) { body(ctx); });
}

TEST(SylCvRecord, LayoutStrataAndRefusals) {
  in_frame([](KelContext *) {
    int64_t bytes = 0;
    ASSERT_EQ(syl442(13, &bytes), 0);
    const int64_t head = (static_cast<int64_t>(sizeof(SylCrossValidation)) + 7) / 8 * 8;
    EXPECT_EQ(bytes, head + 16 + 16);
    struct Case {
      int64_t n;
      int32_t requested, strata;
    } cases[] = {{13, 0, 13}, {50, 0, 20}, {50, 3, 3}, {0, 0, 0}};
    for (const Case &c : cases) {
      Record rec(c.n, c.requested);
      EXPECT_EQ(rec.r->strata, c.strata) << c.n;
      EXPECT_EQ(rec.r->folds_offset - rec.r->strata_offset, (c.n + 7) / 8 * 8);
    }
    std::vector<uint64_t> block(64, 0);
    EXPECT_EQ(syl452(block.data(), bytes - 1, 13, 2), -387);  // too small
    EXPECT_EQ(syl452(block.data(), bytes, 13, 201), -323);
    EXPECT_EQ(syl452(block.data(), bytes, 13, -1), -323);
    EXPECT_EQ(syl452(nullptr, bytes, 13, 2), -390);
    EXPECT_EQ(syl443(block.data(), 3, 0), -390);  // never set up: no stamp
    Record rec(4, 2);
    for (int32_t k : {0, 200}) {
      EXPECT_EQ(syl443(rec.r, k, 0), -323);
      EXPECT_EQ(syl444(rec.r, k), -323);
    }
    ASSERT_EQ(syl444(rec.r, 3), 0);
    EXPECT_EQ(syl455(rec.r, 0), -323);
    EXPECT_EQ(syl455(rec.r, 200), -323);
    ASSERT_EQ(syl443(rec.r, 3, 7), 0);
    EXPECT_EQ(syl440(rec.r), 1);
    EXPECT_EQ(syl456(rec.r, 2), -323);  // a class value beyond the two strata
    EXPECT_EQ(syl456(rec.r, -1), -323);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(syl456(rec.r, i % 2), 0);
    EXPECT_EQ(syl456(rec.r, 0), -387);  // a fifth observation would write past the record
    int32_t fold = 0;
    EXPECT_EQ(syl451(rec.r, 0, &fold), -387);  // no folds assigned yet
    ASSERT_EQ(syl448(nullptr, rec.r), 0);
    EXPECT_EQ(syl451(rec.r, 4, &fold), -323);
    EXPECT_EQ(syl451(rec.r, 3, &fold), 0);
    vekhost::clear_conditions();
  });
}

TEST(SylCvFolds, StratifiedQuotasRotateFromStratumToStratum) {
  // 10 observations of class 0 and 5 of class 1, interleaved, K = 3: class 0 gives folds of 4, 3, 3
  // (the extra one to fold 1), class 1 of 1, 2, 2 (the pointer has moved on to fold 2).
  in_frame([](KelContext *) {
    std::vector<int> classes;
    for (int i = 0; i < 15; ++i) classes.push_back(i % 3 == 2 ? 1 : 0);
    for (uint64_t seed : {1u, 99u, 12345u}) {
      Record rec(15, 2);
      ASSERT_EQ(syl443(rec.r, 3, seed), 0);
      for (int c : classes) ASSERT_EQ(syl456(rec.r, c), 0);
      ASSERT_EQ(syl448(nullptr, rec.r), 0);
      EXPECT_TRUE(rec.r->flags & SYL_CV_ASSIGNED);
      const std::vector<int32_t> folds = rec.folds();
      EXPECT_EQ(sizes(folds, classes, 0, 3), (std::vector<int>{4, 3, 3})) << seed;
      EXPECT_EQ(sizes(folds, classes, 1, 3), (std::vector<int>{1, 2, 2})) << seed;
    }
  });
}

TEST(SylCvFolds, IntervalStrataCycleThroughTwentyPositions) {
  in_frame([](KelContext *) {
    // 45 positions, K = 4: strata 0..4 hold 3 observations, 5..19 hold 2.  The rotating pointer
    // gives the folds 12, 11, 11, 11 observations; within each stratum sizes differ by at most one.
    Record rec(45, 0);
    ASSERT_EQ(syl443(rec.r, 4, 5), 0);
    for (int i = 0; i < 45; ++i) ASSERT_EQ(syl456(rec.r, 1000.0 - i), 0);
    const uint8_t *codes = reinterpret_cast<const uint8_t *>(rec.r) + rec.r->strata_offset;
    for (int i = 0; i < 45; ++i) EXPECT_EQ(codes[i], i % 20) << i;
    ASSERT_EQ(syl448(nullptr, rec.r), 0);
    const std::vector<int32_t> folds = rec.folds();
    std::vector<int> strata(45), total(4, 0);
    for (int i = 0; i < 45; ++i) {
      strata[static_cast<size_t>(i)] = i % 20;
      ++total[static_cast<size_t>(folds[static_cast<size_t>(i)] - 1)];
    }
    EXPECT_EQ(total, (std::vector<int>{12, 11, 11, 11}));
    for (int s = 0; s < 20; ++s)
      for (int n : sizes(folds, strata, s, 4)) EXPECT_LE(n, 1) << s;
    // Fewer than 20 observations: one stratum each, so no draw: folds 1, 2, 3, 1, ...
    Record few(7, 0);
    ASSERT_EQ(syl443(few.r, 3, 5), 0);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(syl456(few.r, 0.5), 0);
    ASSERT_EQ(syl448(nullptr, few.r), 0);
    EXPECT_EQ(few.folds(), (std::vector<int32_t>{1, 2, 3, 1, 2, 3, 1}));
  });
}

TEST(SylCvFolds, OneClassOneFoldAndTheRandomStream) {
  in_frame([](KelContext *ctx) {
    // All observations in one class: 258 and no folds; with a second class empty, also a warning.
    Record one(6, 2);
    ASSERT_EQ(syl443(one.r, 3, 4), 0);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(syl456(one.r, 1), 0);
    EXPECT_EQ(syl448(ctx, one.r), 258);
    int32_t fold = 0;
    EXPECT_EQ(syl451(one.r, 0, &fold), -387);
    vekhost::clear_conditions();
    // Three classes, one of them empty: assigned, with note 600/162 and a warning counted.
    Record gap(6, 3);
    ASSERT_EQ(syl443(gap.r, 2, 4), 0);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(syl456(gap.r, i % 2 == 0 ? 0 : 2), 0);
    const uint8_t warnings = ctx->warning_count;
    vekhost::clear_captured();
    ASSERT_EQ(syl448(ctx, gap.r), 0);
    EXPECT_EQ(ctx->warning_count, warnings + 1);
    EXPECT_NE(vekhost::captured_log().find("Only 2 of the 3 strata"), std::string::npos) << vekhost::captured_log();
    // K = 1: every observation in fold 1 without a draw (the stream is where a new one starts).
    Record single(8, 2);
    ASSERT_EQ(syl443(single.r, 1, 77), 0);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(syl456(single.r, i % 2), 0);
    ASSERT_EQ(syl448(ctx, single.r), 0);
    EXPECT_EQ(single.folds(), std::vector<int32_t>(8, 1));
    ZrandStream *fresh = zrndalo(77);
    EXPECT_EQ(zrndmt(single.r->stream), zrndmt(fresh));
    zrndfre(fresh);
    // Seeds: 0 first starts the default stream; 0 again continues it (other folds); a non-zero seed
    // restarts it (the same folds).
    const auto draw = [](Record &rec, uint64_t seed) {
      EXPECT_EQ(syl443(rec.r, 4, seed), 0);
      for (int i = 0; i < 40; ++i) EXPECT_EQ(syl456(rec.r, i % 2), 0);
      EXPECT_EQ(syl448(nullptr, rec.r), 0);
      return rec.folds();
    };
    Record a(40, 2), b(40, 2);
    const std::vector<int32_t> first = draw(a, 0), named = draw(b, SYL_CV_DEFAULT_SEED);
    EXPECT_EQ(first, named);
    EXPECT_NE(draw(a, 0), first);
    EXPECT_EQ(draw(a, 31), draw(b, 31));
  });
}

// ---- fold trees grown by ASSESS CV ---------------------------------------------------------------

// 48 rows: y a 0/1 target that depends on x1 and x2, k the fold (a, b, c: folds 1, 2, 3, the levels in
// order of appearance; 16 rows each, not in a plain cycle).
std::string fold_table(int left_out) {
  std::string s = "y,x1,x2,k\n";
  for (int r = 0; r < 48; ++r) {
    const int x1 = (r * 7) % 23, x2 = (r * 5 + 3) % 17, k = 1 + (r + r / 6) % 3;
    const int y = (x1 > 11) != (x2 > 12 && r % 4 == 0) ? 1 : 0;
    if (k == left_out) continue;
    s += std::to_string(y) + "," + std::to_string(x1) + "," + std::to_string(x2) + "," + static_cast<char>('a' + k - 1) + "\n";
  }
  return s;
}

const char *const kFoldOptions =
    " data=kit.extra maxbranch=2 leafsize=3 splitsize=6 maxdepth=3;\n target y / level=binary;\n"
    " input x1 x2 / level=interval;\n group k;\n";

// What identifies a node of a grown plant, in walking order (pruned nodes too).
struct NodeView {
  int32_t children, depth;
  double rows, weight;
  uint64_t worth;  // bit for bit (a leaf's is the missing value)
  bool operator==(const NodeView &) const = default;
};

std::vector<NodeView> nodes_of(KelContext *ctx, int32_t plant) {
  std::vector<NodeView> out;
  vekhost::run_in_frame([&] {
    EXPECT_EQ(kel559(ctx, plant), 0);
    int32_t id = 0;
    for (;;) {
      KelNode *node = nullptr;
      EXPECT_EQ(kel540(ctx->tree, id, KEL_WALK_PRE, KEL_WALK_ALL, &id, &node, nullptr), 0);
      if (id == 0) break;
      KelNgen *x = nullptr;
      EXPECT_EQ(kel160(node, &x), 0);
      out.push_back({x->child_count, x->depth, x->train_rows, x->train_weight, std::bit_cast<uint64_t>(x->split_worth)});
    }
    EXPECT_EQ(kel559(ctx, 0), 0);
  });
  return out;
}

TEST(SylCvTrain, EachFoldTreeIsTheTreeGrownOnTheRowsOutsideItsFold) {
  syltest::Step cv(std::string(kFoldOptions) + " interact;\n train;\n assess cv cvvar=k;\n %put a=&syserr;\nquit;\n", "SYLVA",
                   fold_table(0));
  KelContext *ctx = cv.ctx();
  ASSERT_NE(ctx, nullptr);
  ASSERT_TRUE(cv.logged("a=0")) << cv.log;
  ASSERT_EQ(ctx->tgen->plant_count, 4) << cv.log;
  EXPECT_EQ(cv.extension()->cv_state, 2);
  EXPECT_TRUE(ctx->tgen->flag_word2 & SYL_F2_CV_DONE);
  EXPECT_FALSE(ctx->tgen->flag_word2 & 0x20000000u);  // no longer under way
  // The fold trees as grown, each validated on its own fold's 16 rows (read before the next step).
  const std::vector<NodeView> main_tree = nodes_of(ctx, 0);
  std::vector<std::vector<NodeView>> grown;
  for (int fold = 1; fold <= 3; ++fold) {
    grown.push_back(nodes_of(ctx, fold));
    vekhost::run_in_frame([&] {
      ASSERT_EQ(kel559(ctx, fold), 0);
      KelTrov *ov = nullptr;
      ASSERT_EQ(kel198(ctx->tree, &ov), 0);
      EXPECT_EQ(ov->valid_weight, 16) << fold;
      ASSERT_EQ(kel559(ctx, 0), 0);
    });
  }
  for (int fold = 1; fold <= 3; ++fold) {
    syltest::Step alone(std::string(kFoldOptions) + " interact;\n train;\n %put t=&syserr;\nquit;\n", "SYLVA",
                        fold_table(fold));
    ASSERT_TRUE(alone.logged("t=0")) << alone.log;
    const std::vector<NodeView> expected = nodes_of(alone.ctx(), 0);
    ASSERT_GT(expected.size(), 1u) << fold;
    EXPECT_EQ(expected[0].rows, 32);  // the 16 rows of the fold left out
    EXPECT_EQ(grown[static_cast<size_t>(fold - 1)], expected) << "fold " << fold;
  }
  // The main tree is the one grown on every row.
  syltest::Step whole(std::string(kFoldOptions) + " interact;\n train;\nquit;\n", "SYLVA", fold_table(0));
  EXPECT_EQ(main_tree, nodes_of(whole.ctx(), 0));
}

TEST(SylCvTrain, RepetitionsHoldEachFoldOutOfItsTreeEveryTime) {
  // A fold variable of 3 levels and 2 repetitions: 7 trees; the second repetition draws random
  // folds, and each of its trees is grown without its fold (fewer rows than the table's 48).
  syltest::Step cv(std::string(kFoldOptions) + " interact;\n train;\n assess cv cvvar=k cvrepeat=2;\n %put a=&syserr;\nquit;\n",
                   "SYLVA", fold_table(0));
  KelContext *ctx = cv.ctx();
  ASSERT_NE(ctx, nullptr);
  ASSERT_TRUE(cv.logged("a=0")) << cv.log;
  ASSERT_EQ(ctx->tgen->plant_count, 7);
  double held = 0;
  for (int32_t plant = 1; plant <= 6; ++plant) {
    const std::vector<NodeView> v = nodes_of(ctx, plant);
    ASSERT_FALSE(v.empty());
    EXPECT_LT(v[0].rows, 48) << plant;
    if (plant >= 4) held += 48 - v[0].rows;
  }
  EXPECT_EQ(held, 48);  // the second repetition's folds partition the rows
}

TEST(SylCvTrain, CombinedOnceThenDroppedByNocv) {
  syltest::Step cv(std::string(kFoldOptions) +
                       " interact;\n train;\n assess cv cvvar=k;\n %put a=&syserr;\n assess;\n %put b=&syserr;\n"
                       " assess nocv;\n %put c=&syserr;\nquit;\n",
                   "SYLVA", fold_table(0));
  KelContext *ctx = cv.ctx();
  ASSERT_NE(ctx, nullptr);
  EXPECT_TRUE(cv.logged("a=0") && cv.logged("b=0") && cv.logged("c=0")) << cv.log;
  EXPECT_EQ(ctx->tgen->plant_count, 1);
  EXPECT_FALSE(ctx->tgen->flag_word2 & SYL_F2_CV_DONE);
  vekhost::run_in_frame([&] {
    void *seq = nullptr;
    ASSERT_EQ(kel183(ctx->tree, KEL_SLOT_SEQUENCE, &seq), 0);
    int32_t validation = -1;
    ASSERT_EQ(kel587(static_cast<KelSubtreeSequence *>(seq), nullptr, &validation, nullptr, nullptr, nullptr, nullptr,
                     nullptr),
              0);
    EXPECT_EQ(validation, 0);
  });
}

TEST(SylCvCombine, WithoutFoldTreesTheSequenceIsLeftAlone) {
  // A tree without fold trees: nothing to combine, so no division by a total weight of 0 and the
  // sequence is not marked as holding cross-validated results.
  syltest::Step s(std::string(kFoldOptions) + " interact;\n train;\n assess;\nquit;\n", "SYLVA", fold_table(0));
  KelContext *ctx = s.ctx();
  ASSERT_NE(ctx, nullptr);
  vekhost::run_in_frame([&] {
    ASSERT_EQ(ctx->tgen->plant_count, 1);
    EXPECT_EQ(syl454(ctx), 0);
    KelTrov *ov = nullptr;
    ASSERT_EQ(kel198(ctx->tree, &ov), 0);
    EXPECT_FALSE(ov->overview_flags & 0x200);
    void *seq = nullptr;
    ASSERT_EQ(kel183(ctx->tree, KEL_SLOT_SEQUENCE, &seq), 0);
    auto *sequence = static_cast<KelSubtreeSequence *>(seq);
    int32_t validation = -1;
    ASSERT_EQ(kel587(sequence, nullptr, &validation, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(validation, 0);
    SylCvSeqAccum acc{};
    ASSERT_EQ(syl_cv_seq_begin(&acc, sequence), 0);
    EXPECT_EQ(syl_cv_seq_accum(&acc, 0.0, sequence), -388);
    EXPECT_EQ(syl_cv_seq_end(&acc), -388);
    ASSERT_EQ(kel587(sequence, nullptr, &validation, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(validation, 0);
    vekhost::clear_conditions();
  });
}

}  // namespace

namespace {

TEST(SylCvTrain, RecordKeptOnTheTreeAndWhatIsRefused) {
  // The root alone (INTERACT without TRAIN): nothing to cross-validate, 1 and no plant.  The record
  // of slot -8 is made once: a second call gives the same block.  Only single trees drop fold trees.
  syltest::Step s(std::string(kFoldOptions) + " interact;\nquit;\n", "SYLVA", fold_table(0));
  KelContext *ctx = s.ctx();
  ASSERT_NE(ctx, nullptr);
  vekhost::run_in_frame([&] {
    EXPECT_EQ(syl183(ctx), 1);
    EXPECT_EQ(ctx->tgen->plant_count, 1);
    EXPECT_FALSE(ctx->tgen->flag_word2 & 0x20000000u);
    SylCrossValidation *a = nullptr, *b = nullptr;
    ASSERT_EQ(syl420(ctx, &a), 0);
    ASSERT_EQ(syl420(ctx, nullptr), 0);
    ASSERT_EQ(syl420(ctx, &b), 0);
    EXPECT_EQ(a, b);
    void *slot = nullptr;
    ASSERT_EQ(kel183(ctx->tree, KEL_SLOT_CV_RECORD, &slot), 0);
    EXPECT_EQ(slot, a);
    EXPECT_EQ(a->observation_count, 48);
    EXPECT_EQ(a->requested_strata, 2);  // the binary target's classes
    ctx->tgen->model_kind = KEL_KIND_FOREST;
    EXPECT_EQ(syl453(ctx), -318);
    EXPECT_EQ(syl183(ctx), -166);
    ctx->tgen->model_kind = KEL_KIND_TREE;
    vekhost::clear_conditions();
  });
}

}  // namespace

namespace {

TEST(SylCvTrain, RandomFoldsOfClassAndIntervalTargets) {
  // Folds drawn at random (4 folds): within the classes of a binary target, within the 20 position
  // strata of an interval one.  Every row is validated once; the folds differ by at most one row
  // within each stratum, so no fold holds more than 13 of the 48 rows.
  const char *const targets[] = {" target y / level=binary;\n input x1 x2 / level=interval;\n",
                                 " target x2 / level=interval;\n input x1 / level=interval;\n"};
  for (const char *target : targets) {
    syltest::Step cv(std::string(" data=kit.extra maxbranch=2 leafsize=3 splitsize=6 maxdepth=3;\n") + target +
                         " interact;\n train;\n assess cv cvniter=4 cvseed=11;\n %put a=&syserr;\nquit;\n",
                     "SYLVA", fold_table(0));
    KelContext *ctx = cv.ctx();
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(cv.logged("a=0")) << target << cv.log;
    ASSERT_EQ(ctx->tgen->plant_count, 5) << target;
    double total = 0;
    vekhost::run_in_frame([&] {
      for (int32_t p = 1; p <= 4; ++p) {
        ASSERT_EQ(kel559(ctx, p), 0);
        KelTrov *ov = nullptr;
        ASSERT_EQ(kel198(ctx->tree, &ov), 0);
        EXPECT_GE(ov->valid_weight, 11) << target << p;
        EXPECT_LE(ov->valid_weight, 13) << target << p;
        total += ov->valid_weight;
      }
      ASSERT_EQ(kel559(ctx, 0), 0);
      KelTrov *ov = nullptr;
      ASSERT_EQ(kel198(ctx->tree, &ov), 0);
      EXPECT_TRUE(ov->overview_flags & 0x200) << target;  // the sequence holds the combined assessment
    });
    EXPECT_EQ(total, 48) << target;
  }
}

}  // namespace

namespace {

TEST(SylCvTrain, FoldTreesKeepTheirCountsWhereverTheRowsAreKept) {
  // Read again from the table in every pass, the rows' totals go to the main tree alone: each fold
  // tree keeps the count of the 32 rows it was grown on, as when the rows are kept in memory.
  for (const char *place : {"ram", "source"}) {
    syltest::Step cv(std::string(kFoldOptions) + " performance " + place +
                         ";\n interact;\n train;\n assess cv cvvar=k;\n %put a=&syserr;\nquit;\n",
                     "SYLVA", fold_table(0));
    KelContext *ctx = cv.ctx();
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(cv.logged("a=0")) << place << cv.log;
    vekhost::run_in_frame([&] {
      for (int32_t p = 0; p <= 3; ++p) {
        ASSERT_EQ(kel559(ctx, p), 0);
        KelTrov *ov = nullptr;
        ASSERT_EQ(kel198(ctx->tree, &ov), 0);
        EXPECT_EQ(ov->train_count, p == 0 ? 48 : 32) << place << " plant " << p;
        if (p > 0) {
          EXPECT_EQ(ov->valid_weight, 16) << place << " plant " << p;
        }
      }
      ASSERT_EQ(kel559(ctx, 0), 0);
    });
  }
}

}  // namespace
