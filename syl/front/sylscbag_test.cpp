// One observation of a forest scored with the trees' weights and the intercept read in: the sums
// start at the intercept, are not divided, and a two-class result is clamped to [0, 1]; a tree of
// weight 0 is passed over; with no tree used an interval target is predicted by the training mean.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/hs_data.h"
#include "host/host.h"
#include "kel/score/kelflat.h"
#include "kel/score/kelscore.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/front/sylfront_testutil.h"
#include "syl/front/sylscbag.h"
#include "syl/front/sylscore.h"

namespace {

using syltest::in_frame;
using syltest::Step;

std::string two_trees(const char *level) {
  return std::string(" data=kit.train maxtrees=2 seed=3;\n target y / level=") + level +
         ";\n input a b / level=interval;\n score data=kit.train out=kit.s;\n %put s=&syserr;\nquit;\n";
}

// A value vector with a = 12.5 and b = 80, everything else missing.
std::vector<double> row(KelContext *ctx) {
  std::vector<double> v(64, dsup_missing());
  int32_t a = 0, b = 0;
  EXPECT_EQ(kel651(ctx->variable_set, 1, "a", &a), 0);
  EXPECT_EQ(kel651(ctx->variable_set, 1, "b", &b), 0);
  v[a - 1] = 12.5;
  v[b - 1] = 80;
  return v;
}

void set_weights(KelContext *ctx, double intercept, double w1, double w2) {
  KelTgen *g = ctx->tgen;
  g->flag_word4 |= SYL_TGEN_COEFFICIENTS_READ;
  g->initial_value = intercept;
  const double w[2] = {w1, w2};
  for (int32_t p = 0; p < 2; ++p) {
    KelTrov *ov = nullptr;
    ASSERT_EQ(kel559(ctx, p), 0);
    ASSERT_EQ(kel198(ctx->tree, &ov), 0);
    ov->plant_factor = w[p];
  }
  ASSERT_EQ(kel559(ctx, 0), 0);
}

// The event class's posterior of the row: the trees given (1-based, 0 for all).
double event_posterior(KelContext *ctx, const std::vector<double> &v, int32_t tree, int32_t *event) {
  SylScoreContext sc;
  EXPECT_EQ(syl_score_alloc_and_init(ctx, &sc), 0);
  const int32_t list[1] = {tree};
  sc.tree_count = tree > 0 ? 1 : 0;
  sc.tree_list = list;
  EXPECT_EQ(syl_score_bag_do(ctx, &sc, ctx->score_context, v.data()), 0) << vekhost::captured_log();
  *event = sc.event_index;
  const double *post = kel_score_piece<double>(ctx->score_context, KEL_ST_POSTERIORS);
  EXPECT_NEAR(post[0] + post[1], 1.0, 1e-15);
  const double out = sc.event_index >= 0 ? post[sc.event_index] : -1;
  syl_score_destruct(&sc);
  return out;
}

TEST(SylScoreForest, CoefficientsReadIn) {
  Step s(two_trees("binary"), "FOREST");
  ASSERT_TRUE(s.logged("s=0\n")) << s.log;
  KelContext *ctx = s.ctx();
  in_frame([&] {
    const std::vector<double> v = row(ctx);
    int32_t e = -1;
    const double p1 = event_posterior(ctx, v, 1, &e), p2 = event_posterior(ctx, v, 2, &e);
    ASSERT_GE(e, 0);
    // Without coefficients: the mean of the trees.
    EXPECT_DOUBLE_EQ(event_posterior(ctx, v, 0, &e), (p1 + p2) / 2);
    struct Case {
      double intercept, w1, w2, want;
    };
    for (const Case &c : {Case{0.1, 0.3, 0.3, 0.1 + 0.3 * p1 + 0.3 * p2}, Case{0.1, 0.3, 0.0, 0.1 + 0.3 * p1},
                          Case{-3, 0.5, 0.5, 0.0}, Case{3, 0.5, 0.5, 1.0}}) {
      set_weights(ctx, c.intercept, c.w1, c.w2);
      EXPECT_DOUBLE_EQ(event_posterior(ctx, v, 0, &e), c.want) << c.intercept << " " << c.w1 << " " << c.w2;
    }
    vekhost::clear_conditions();
  });
}

TEST(SylScoreForest, NoTreeUsedPredictsTheTrainingMean) {
  // Both trees weigh 0: none is used, and the prediction is the training mean of y (12 ones in 25
  // rows), not the row's own target.
  Step s(two_trees("interval"), "FOREST");
  ASSERT_TRUE(s.logged("s=0\n")) << s.log;
  KelContext *ctx = s.ctx();
  in_frame([&] {
    std::vector<double> v = row(ctx);
    int32_t y = 0;
    ASSERT_EQ(kel651(ctx->variable_set, 1, "y", &y), 0);
    v[y - 1] = 1;
    set_weights(ctx, 0, 0, 0);
    SylScoreContext sc;
    ASSERT_EQ(syl_score_alloc_and_init(ctx, &sc), 0);
    ASSERT_EQ(syl_score_bag_do(ctx, &sc, ctx->score_context, v.data()), 0);
    EXPECT_DOUBLE_EQ(ctx->score_context->values[KEL_SV_PREDICTED], 12.0 / 25);
    syl_score_destruct(&sc);
    vekhost::clear_conditions();
  });
}

// A forest's leaf predictions kept for the scoring pass give what kel863 gives: rows scored one
// after another with one scoring context (leaves met again read back) leave the library's scoring
// context as a fresh context per row does (every leaf through kel863), byte for byte: every value,
// posteriors, raw and validation proportions, votes; class and interval targets.
TEST(SylScoreForest, KeptLeafPredictionsAreTheLibrarys) {
  std::string many = "y,z,a,b\n";
  for (int i = 0; i < 240; ++i) {
    const int a = (i * 7) % 31, b = (i * 13) % 29;
    const char *y = a + b < 20 ? "r" : (a > b ? "s" : "t");
    many += std::string(y) + "," + std::to_string(a * 0.5 + (i % 3)) + "," + std::to_string(a) + "," +
            std::to_string(b) + "\n";
  }
  for (const char *target : {"y / level=nominal", "z / level=interval"}) {
    SCOPED_TRACE(target);
    Step s(std::string(" data=kit.many maxtrees=6 seed=7 leafsize=2 maxdepth=5;\n target ") + target +
               ";\n input a b / level=interval;\n score data=kit.many out=kit.s;\n %put s=&syserr;\nquit;\n",
           "FOREST", "", "", {{"many", many}});
    ASSERT_TRUE(s.logged("s=0\n")) << s.log;
    KelContext *ctx = s.ctx();
    in_frame([&] {
      KelScoreContext *score = ctx->score_context;
      int32_t a = 0, b = 0;
      ASSERT_EQ(kel651(ctx->variable_set, 1, "a", &a), 0);
      ASSERT_EQ(kel651(ctx->variable_set, 1, "b", &b), 0);
      const int32_t L = (score->flags & KEL_SC_ONE_PREDICTION) ? 0 : score->level_count;
      // What a row leaves: every value, then each class piece.
      auto left = [&] {
        std::vector<double> out(score->values, score->values + KEL_SV_COUNT);
        for (int32_t piece : {KEL_ST_POSTERIORS, KEL_ST_RAW_PROPORTIONS, KEL_ST_VALIDATION, KEL_ST_VOTES})
          if (const double *p = kel_score_piece<double>(score, piece); p != nullptr && L > 0)
            out.insert(out.end(), p, p + L);
        return out;
      };
      SylScoreContext kept;
      ASSERT_EQ(syl_score_alloc_and_init(ctx, &kept), 0);
      // A second set of kept values whose rows come with every tree's leaf found beforehand by the
      // tables, as the rows read ahead do.
      SylScoreContext ahead;
      ASSERT_EQ(syl_score_alloc_and_init(ctx, &ahead), 0);
      ASSERT_EQ(kel_flat_open(ctx, &ahead.flat), 0);
      ASSERT_NE(ahead.flat, nullptr);
      ASSERT_EQ(kel_flat_make_all(ctx, ahead.flat), 0);
      std::vector<int32_t> leaves(static_cast<size_t>(ahead.tree_total));
      std::vector<double> v(64, dsup_missing());
      int rows = 0, differ = 0, ahead_differ = 0;
      for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 90; ++i) {
          const int k = pass == 0 ? i : 89 - i;
          v[a - 1] = k % 10 == 9 ? dsup_missing() : (k * 11) % 33 - 1;
          v[b - 1] = (k * 5) % 31 + 0.5;
          ASSERT_EQ(syl_score_bag_do(ctx, &kept, score, v.data()), 0);
          const std::vector<double> from_kept = left();
          // The target descriptor the last tree's prediction left, kept per plant.
          const void *kept_target = score->class_target;
          const int32_t kept_plant = score->descriptor_plant, kept_leaf = kept.leaf_ids[0];
          score->descriptor_plant = -1;  // the library's prediction looks it up again
          score->class_target = nullptr;
          for (int32_t t = 0; t < ahead.tree_total; ++t) {
            double value = 0;
            leaves[static_cast<size_t>(t)] = kel_flat_table_leaf(ahead.flat, t, v.data(), &value);
          }
          ahead.row_leaves = leaves.data();
          ASSERT_EQ(syl_score_bag_do(ctx, &ahead, score, v.data()), 0);
          ahead.row_leaves = nullptr;
          const std::vector<double> from_ahead = left();
          ahead_differ += from_ahead.size() != from_kept.size() ||
                          std::memcmp(from_ahead.data(), from_kept.data(), 8 * from_kept.size()) != 0 ||
                          kept_target != score->class_target || kept_plant != score->descriptor_plant ||
                          kept_leaf != ahead.leaf_ids[0];
          score->descriptor_plant = -1;
          SylScoreContext fresh;
          ASSERT_EQ(syl_score_alloc_and_init(ctx, &fresh), 0);
          ASSERT_EQ(syl_score_bag_do(ctx, &fresh, score, v.data()), 0);
          const std::vector<double> from_library = left();
          syl_score_destruct(&fresh);
          ++rows;
          differ += from_kept.size() != from_library.size() ||
                    std::memcmp(from_kept.data(), from_library.data(), 8 * from_kept.size()) != 0 ||
                    kept_target != score->class_target || kept_plant != score->descriptor_plant;
        }
      EXPECT_NE(kept.leaf_values, nullptr);  // the kept predictions were in use
      EXPECT_EQ(differ, 0) << "of " << rows << " rows";
      EXPECT_EQ(ahead_differ, 0) << "of " << rows << " rows, their leaves found ahead";
      syl_score_destruct(&kept);
      syl_score_destruct(&ahead);
      vekhost::clear_conditions();
    });
  }
}

TEST(SylScoreForest, ANodeListDoesNotFitAForest) {
  Step s(two_trees("binary"), "FOREST");
  ASSERT_TRUE(s.logged("s=0\n")) << s.log;
  KelContext *ctx = s.ctx();
  in_frame([&] {
    const int32_t nodes[1] = {1};
    EXPECT_EQ(sylsc1(ctx, nullptr, nullptr, nullptr, 0, nullptr, 1, nodes, 0, nullptr, 2, 0, 1, 0, 0, 0), -166);
    vekhost::clear_conditions();
  });
}

}  // namespace

namespace {

// Rows with an identifier the scored data carries, two interval inputs (x1 missing in every 11th
// row), a nominal one (missing in every 17th row) and a binary target.
std::string ahead_rows(int rows) {
  std::ostringstream out;
  out << "id,x1,x2,c,y\n";
  for (int i = 0; i < rows; ++i) {
    const int a = (i * 37) % 100, b = (i * 7919) % 97, k = (i * 11) % 5;
    const unsigned h = static_cast<unsigned>(i) * 2654435761u;
    const int y = (a + 3 * b + 40 * (k == 2) + static_cast<int>(h >> 26)) % 200 > 110 ? 1 : 0;
    out << "r" << i << ",";
    if (i % 11 != 4) out << a / 10.0;
    out << "," << b << ",";
    if (i % 17 != 3) out << static_cast<char>('A' + k);
    out << "," << y << "\n";
  }
  return out.str();
}

struct AheadOptions {
  std::string threads = vekhost::get_option("THREADS"), cpus = vekhost::get_option("CPUCOUNT");
  int64_t rows = syl_score_ahead_rows, boost_rows = kel_score_ahead_rows;
  syltest::Planner planner = syltest::planner();
  AheadOptions() {
    syltest::planner().minimum = 8e6;
    syltest::planner().sufficient = 16e6;
    syltest::planner().task = 4e6;
  }
  ~AheadOptions() {
    syltest::planner() = planner;
    vekhost::set_option("THREADS", threads);
    vekhost::set_option("CPUCOUNT", cpus);
    syl_score_ahead_rows = rows;
    kel_score_ahead_rows = boost_rows;
  }
};

struct Scored {
  int status = -1;
  std::string log;
  std::vector<std::string> files;
};

Scored score_run(const std::string &proc, const std::string &statements, const std::vector<std::string> &files,
                 const std::string &rows, const char *threads, int64_t block, const char *broken = "") {
  vekhost::set_option("THREADS", threads);
  vekhost::set_option("CPUCOUNT", "4");
  syl_score_ahead_rows = kel_score_ahead_rows = block;
  const std::string failing = broken;
  if (failing == "write") vekhost::fail_write_at("KIT.SCORED", 150);
  if (failing == "read") vekhost::fail_reads_of("KIT.VALID", 150);
  syltest::Step s(statements, proc, "", "", {{"rows", rows}, {"valid", rows}});
  vekhost::fail_write_at("KIT.SCORED", 0);
  vekhost::fail_reads_of("KIT.VALID", 0);
  Scored r;
  r.status = s.ended.status;
  r.log = s.log;
  for (const std::string &f : files) r.files.push_back(std::filesystem::exists(s.dir / f) ? syltest::slurp(s.dir / f) : "none");
  return r;
}

}  // namespace

// A forest's, a bagging model's and a boosted model's (two classes, three, an interval target)
// scoring pass reads blocks of rows ahead and finds every tree's leaf beforehand (a forest's on one
// thread too, a boosted model's on several): the scored rows (the carried identifier among them),
// the fit statistics of a validation pass and of the training data's TRAIN and OOB groups, and the
// log are those of the rows scored one at a time on one thread, byte for byte, for blocks of one
// row, of an odd size and of more rows than the table has; a row whose output fails to be
// written, or that fails to be read, ends the pass as on one thread.
TEST(SylScoreForest, RowsReadAheadScoreAsOneThreadDoes) {
  AheadOptions options;
  const std::string rows = ahead_rows(700);
  const std::string inputs = " input x1 x2 / level=interval;\n input c / level=nominal;\n";
  const std::string scores = " score data=kit.valid out=kit.scored outfit=kit.vfit;\n score out=kit.oob outfit=kit.ofit;\n";
  const std::vector<std::string> files = {"scored.csv", "vfit.csv", "oob.csv", "ofit.csv"};
  struct Model {
    const char *proc;
    std::string statements;
    const int64_t &found;  // the rows scored with leaves found ahead
    bool one_thread_ahead;  // whether one thread reads rows ahead too
  };
  const std::string boost = " data=kit.rows iterations=6 maxdepth=3 shrinkage=0.3 leafsize=3;\n";
  const Model models[] = {
      {"FOREST",
       " data=kit.rows maxtrees=7 maxdepth=4 ninputs=2 leafsize=3 seed=5;\n target y / level=binary;\n" + inputs +
           scores + "run;\nquit;\n",
       syl_score_rows_found_ahead, true},
      {"SYLVA",
       " data=kit.rows proc=bagging maxtrees=5 maxdepth=3 seed=3;\n target y / level=binary;\n" + inputs + scores +
           "run;\nquit;\n",
       syl_score_rows_found_ahead, true},
      {"TREEBOOST", boost + " target y / level=binary;\n" + inputs + scores + "run;\nquit;\n",
       kel_score_rows_found_ahead, false},
      {"TREEBOOST",
       boost + " target c / level=nominal;\n input x1 x2 y / level=interval;\n" + scores + "run;\nquit;\n",
       kel_score_rows_found_ahead, false},
      {"TREEBOOST",
       boost + " target x1 / level=interval;\n input x2 y / level=interval;\n input c / level=nominal;\n" + scores +
           "run;\nquit;\n",
       kel_score_rows_found_ahead, false},
  };
  for (const Model &m : models) {
    SCOPED_TRACE(m.proc + m.statements);
    const int64_t before = m.found;
    // Blocks of no rows: every row scored as it is read.
    const Scored one = score_run(m.proc, m.statements, files, rows, "NO", 0);
    ASSERT_EQ(one.status, 0) << one.log;
    EXPECT_EQ(m.found, before) << "no row read ahead";
    for (const std::string &f : one.files) EXPECT_GT(f.size(), 100u) << f;
    EXPECT_NE(one.files[0].find(",r699,"), std::string::npos) << one.files[0].substr(0, 300);
    for (const char *threads : {"NO", "YES"})
      for (int64_t block : {1, 37, 8192}) {
        SCOPED_TRACE(std::string(threads) + " " + std::to_string(block));
        const int64_t at = m.found;
        const Scored ahead = score_run(m.proc, m.statements, files, rows, threads, block);
        EXPECT_EQ(ahead.status, one.status);
        EXPECT_EQ(ahead.log, one.log);
        for (size_t f = 0; f < files.size(); ++f) EXPECT_EQ(ahead.files[f], one.files[f]) << files[f];
        // Both passes: the validation rows, and the training rows (scored for TRAIN, then OOB).
        const bool read_ahead = threads[0] == 'Y' || m.one_thread_ahead;
        EXPECT_EQ(m.found - at, read_ahead ? 2 * 700 : 0);
      }
    for (const char *broken : {"write", "read"}) {
      SCOPED_TRACE(broken);
      const Scored broken_one = score_run(m.proc, m.statements, files, rows, "NO", 0, broken);
      EXPECT_NE(broken_one.status, 0);
      EXPECT_NE(broken_one.log.find(std::string("could not be ") + (broken[0] == 'w' ? "written" : "read")),
                std::string::npos)
          << broken_one.log;
      for (const char *threads : {"NO", "YES"}) {
        const Scored broken_ahead = score_run(m.proc, m.statements, files, rows, threads, 37, broken);
        EXPECT_EQ(broken_ahead.status, broken_one.status) << threads;
        EXPECT_EQ(broken_ahead.log, broken_one.log) << threads;
      }
    }
  }
}
