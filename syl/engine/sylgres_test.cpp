// Result statements on a tree read back with its training rows, given records made by hand: the
// cross-validation settings of ASSESS (the fold variable of CVVAR= must be a cross-validation
// variable of the training data with 2 to 200 levels, and a changed setting asks for the folds to
// be drawn again); SCORE without an output of either kind (the parser always gives it OUT=).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine_testutil.h"

namespace {
namespace fs = std::filesystem;

// A statement record with the slots and flags a test sets (ASSESS unless named otherwise).
struct Statement {
  VekStmtRecord rec{};
  std::vector<unsigned char> slots = std::vector<unsigned char>(VEK_SLOT_SIZE * 12, 0);
  std::string var;
  explicit Statement(const char *keyword = "ASSESS  ") {
    std::memcpy(rec.keyword, keyword, 8);
    rec.slot_count = 12;
  }
  // The record, its slots where this copy keeps them.
  VekStmtRecord *record() {
    rec.slots = slots.data();
    return &rec;
  }
  Statement &cvvar(const std::string &name) {
    var = name;
    vek_slot(record(), 5)->kind = VEK_SLOT_NAME;
    vek_slot(record(), 5)->value.length = static_cast<int32_t>(var.size());
    return *this;
  }
  Statement &folds(double n) {
    vek_slot(record(), 2)->kind = VEK_SLOT_NUMBER;
    vek_slot(record(), 2)->value.number = n;
    return *this;
  }
  VekStmtRecord *with_name() {
    vek_slot(record(), 5)->ptr = var.data();
    return &rec;
  }
  Statement &flag(int k) {
    rec.flags[k / 8] |= static_cast<unsigned char>(0x80u >> (k % 8));
    return *this;
  }
};

constexpr int kNoCvVar = 3;
constexpr uint32_t kCvRedo = 0x2000000;

// The saved iris tree (grown by the batch procedure) read with the iris table.
std::unique_ptr<syltest::Step> saved_iris() {
  const fs::path dir = fs::temp_directory_path() / ("sylfront_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string src = VEK_SOURCE_DIR;
  fs::copy_file(src + "/kel/store/testdata/iris.csv", dir / "model.csv", fs::copy_options::overwrite_existing);
  fs::copy_file(src + "/kel/store/testdata/iris.schema", dir / "model.schema", fs::copy_options::overwrite_existing);
  fs::copy_file(src + "/examples/data/iris.csv", dir / "iris.csv", fs::copy_options::overwrite_existing);
  return std::make_unique<syltest::Step>(" inmodel=kit.model data=kit.iris;\nquit;\n");
}

TEST(SylScoreFiles, NeitherOutNorOutfitIsRefused) {
  auto step = saved_iris();
  KelContext *ctx = step->ctx();
  vekhost::run_in_frame([&] {
    Statement score("SCORE   ");
    vekhost::clear_conditions();
    EXPECT_EQ(SylGrmScore(ctx, score.record()), -406);
    vekhost::clear_conditions();
  });
}

TEST(SylAssessCross, FoldVariableAndChangedSettings) {
  auto step = saved_iris();
  KelContext *ctx = step->ctx();
  vekhost::run_in_frame([&] {
    int32_t sepal = 0;
    ASSERT_EQ(kel651(ctx->variable_set, 12, "sepal_length", &sepal), 0);
    struct Case {
      const char *what;
      Statement statement;
      int32_t role;  // of sepal_length
      int result;
    } cases[] = {
        {"not a cross-validation variable", Statement().cvvar("sepal_length"), 16, 237},
        {"not in the training data", Statement().cvvar("petal_area"), 12, 237},
        {"without levels", Statement().cvvar("sepal_length"), 12, 238},
        {"with NOCVVAR", Statement().cvvar("sepal_length").flag(kNoCvVar), 12, 236},
    };
    for (Case &c : cases) {
      ASSERT_GE(kel687(ctx->variable_set, sepal, c.role), 0);
      vekhost::clear_conditions();
      EXPECT_EQ(syl_stmt_cross(ctx, c.statement.with_name()), c.result) << c.what;
    }
    vekhost::clear_conditions();
    // A changed number of folds: the folds are drawn again, once per change.
    SylRunExtension *x = syl_run_extension(ctx);
    ASSERT_NE(x, nullptr);
    const int32_t before = x->cv_generation;
    ctx->tgen->flag_word2 &= ~kCvRedo;
    Statement five;
    five.folds(5);
    ASSERT_EQ(syl_stmt_cross(ctx, five.record()), 0);
    EXPECT_EQ(ctx->tgen->cv_folds, 5);
    EXPECT_EQ(x->cv_generation, before + 1);
    EXPECT_TRUE(ctx->tgen->flag_word2 & kCvRedo);
    // Nothing given: nothing changes.
    ctx->tgen->flag_word2 &= ~kCvRedo;
    Statement none;
    ASSERT_EQ(syl_stmt_cross(ctx, none.record()), 0);
    EXPECT_EQ(x->cv_generation, before + 1);
    EXPECT_FALSE(ctx->tgen->flag_word2 & kCvRedo);
  });
}

}  // namespace
