// Finishing a model (validation, the subtree sequence, the size notes), the interactive start on a
// grown tree, and training by model kind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>

#include "kel/assess/keleval.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltrov.h"
#include "syl/engine/sylengine_testutil.h"

namespace {
using syltest::Frame;
namespace fs = std::filesystem;

// Captured output is cleared first, so the text returned holds what f logged and nothing from the
// set-up.
std::string log_after(const std::function<void()> &f) {
  vekhost::clear_captured();
  f();
  return vekhost::captured_log();
}

TEST(SylFinish, SizeNotesByModelKind) {
  // In the boosted rows selected is the last iteration counted from 0: 10 trees at 2 per iteration
  // make 5 boxes, so 4. In the bagging row (2 + 9) / 2 is cut to 5 leaves and 5 / 2 to 2 per tree.
  struct Case {
    int32_t kind, plants, branches, largest_id, per_iteration, selected;
    uint32_t run_flags;
    const char *note;  // nullptr: nothing noted
  } cases[] = {
      // The small tree: 6 nodes, 4 leaves.
      {KEL_KIND_TREE, 1, 3, 6, 0, -1, 0, "NOTE: The tree has 6 nodes and 4 leaves."},
      {KEL_KIND_OPTION_TREE, 1, 3, 6, 0, -1, 0, "NOTE: The tree has 6 nodes and 4 leaves."},
      {KEL_KIND_TREE, 1, 3, 6, 0, -1, KEL_RUN_GENERIC, nullptr},
      // Binary trees: the node-id counter and (trees + nodes) / 2 leaves.
      {KEL_KIND_FOREST, 3, 2, 7, 0, -1, 0, "NOTE: The model has 3 trees, 7 nodes and 5 leaves, 1 leaves per tree."},
      {KEL_KIND_BAGGING, 2, 2, 9, 0, -1, 0, "NOTE: The model has 2 trees, 9 nodes and 5 leaves, 2 leaves per tree."},
      // Wider trees: each plant's overview summed (one plant here).
      {KEL_KIND_FOREST, 1, 3, 6, 0, -1, 0, "NOTE: The model has 1 trees, 6 nodes and 4 leaves, 4 leaves per tree."},
      {KEL_KIND_BOOST, 10, 2, 0, 1, 9, 0, "NOTE: The model has 10 trees."},
      {KEL_KIND_BOOST, 10, 2, 0, 2, 4, 0, "NOTE: The model has 5 boxes of 10 trees."},
      {KEL_KIND_GROUPING_FOREST, 1, 2, 6, 0, -1, 0, nullptr},
  };
  for (const Case &c : cases) {
    Frame f([&](KelContext *ctx) {
      syltest::build_small_tree(ctx);
      KelTrov *ov = nullptr;
      ASSERT_EQ(kel198(ctx->tree, &ov), 0);
      int32_t n = 0, l = 0;
      ASSERT_EQ(kel962(ctx, &n, &l), 0);
      KelTgen *g = ctx->tgen;
      // The tree is built as a plain tree first and its fields overwritten afterwards; the binary
      // and boosted rows thus test the arithmetic on the stated numbers, not on the 6 nodes really
      // present.
      g->model_kind = c.kind;
      g->plant_count = static_cast<int16_t>(c.plants);
      g->maximum_branches = static_cast<int16_t>(c.branches);
      g->largest_id = c.largest_id;
      g->trees_per_iteration = static_cast<int16_t>(c.per_iteration);
      g->selected_iteration = static_cast<int16_t>(c.selected);
      ctx->run_flags |= c.run_flags;
      const std::string log = log_after([&] { EXPECT_EQ(syl583(ctx), 0); });
      // The search is for the common start of the size notes, so a note of the wrong kind fails
      // too.
      if (c.note == nullptr) EXPECT_EQ(log.find("NOTE: The "), std::string::npos) << log;
      else EXPECT_NE(log.find(c.note), std::string::npos) << c.kind << ": " << log;
    });
  }
}

// A saved iris tree (grown by the batch procedure) read with INMODEL=, with the iris table beside it.
struct SavedIris {
  // The process id in the folder name keeps test processes running side by side apart, and matches
  // the folder put_saved_iris uses.
  fs::path dir = fs::temp_directory_path() / ("sylfront_" + std::to_string(::getpid()));
  // Held by pointer because the step may be created only once its input files are in place.
  std::unique_ptr<syltest::Step> step;
  explicit SavedIris(const std::string &statements) {
    fs::create_directories(dir);
    const std::string src = VEK_SOURCE_DIR;
    fs::copy_file(src + "/kel/store/testdata/iris.csv", dir / "model.csv", fs::copy_options::overwrite_existing);
    fs::copy_file(src + "/kel/store/testdata/iris.schema", dir / "model.schema", fs::copy_options::overwrite_existing);
    fs::copy_file(src + "/examples/data/iris.csv", dir / "iris.csv", fs::copy_options::overwrite_existing);
    // The step reads kit.model as soon as it runs, so the copies come first; the extra statements
    // run between loading the model and quit.
    step = std::make_unique<syltest::Step>(" inmodel=kit.model;\n" + statements + "quit;\n");
  }
  KelContext *ctx() const { return step->ctx(); }
};

// Fills the field with blanks before copying, as validate passes on all 32 characters of the
// member whatever its length. The text must fit the field, since nothing cuts it.
void name(KelName32 *n, const char *text) {
  std::memset(n->text, ' ', sizeof n->text);
  n->length = static_cast<int16_t>(std::strlen(text));
  std::memcpy(n->text, text, static_cast<size_t>(n->length));
}

TEST(SylFinish, ValidationThatCannotBeOpenedWarnsAndStillRebuilds) {
  SavedIris s(" %put r=&syserr;\n");
  ASSERT_TRUE(s.step->logged("r=0\n")) << s.step->log;
  KelContext *ctx = s.ctx();
  KelTrov *ov = nullptr;
  ASSERT_EQ(kel198(ctx->tree, &ov), 0);
  ASSERT_TRUE(ov->overview_flags & KEL_TROV_SEQUENCE_DONE);
  struct Case {
    const char *libref, *member;
    bool warning_out;
    int32_t warning;
    const char *printed;
  } cases[] = {
      {"NOLIB", "IRIS", true, SYL_WARN_NO_LIBRARY, nullptr},
      {"NOLIB", "IRIS", false, 0, "WARNING: The validation library NOLIB is not assigned; the model is not validated.\n"},
      {"KIT", "NOSUCH", true, SYL_WARN_NO_MEMBER, nullptr},
      {"KIT", "NOSUCH", false, 0, "WARNING: The validation data set KIT.NOSUCH does not exist; the model is not validated.\n"},
  };
  for (const Case &c : cases) {
    vekhost::run_in_frame([&] {
      name(&ctx->validation_libref, c.libref);
      name(&ctx->validation_member, c.member);
      // Every case clears the sequence mark and sets the validated one, because syl580 must
      // reverse both; leftovers of the case before would hide a failure.
      ov->overview_flags &= ~KEL_TROV_SEQUENCE_DONE;
      ctx->model_flags |= SYL_MODEL_VALIDATED;
      int32_t warning = -1;
      const std::string log = log_after([&] {
        // Measure 10, a missing value and the three -1 leave the settings alone, so the cases
        // differ just by the data set and the way of warning.
        EXPECT_EQ(syl580(ctx, 10, dsup_missing(), -1, -1, -1, c.warning_out ? &warning : nullptr), 0);
      });
      if (c.warning_out) EXPECT_EQ(warning, c.warning) << c.member;
      else EXPECT_NE(log.find(c.printed), std::string::npos) << log;
      EXPECT_EQ(ctx->validation_libref.length, 0);
      EXPECT_EQ(ctx->validation_member.length, 0);
      EXPECT_TRUE(wzmis(ov->valid_count));
      EXPECT_FALSE(ctx->model_flags & SYL_MODEL_VALIDATED);
      EXPECT_EQ(ctx->validation_table, nullptr);
      // The sequence is rebuilt all the same, and the size noted.
      EXPECT_TRUE(ov->overview_flags & KEL_TROV_SEQUENCE_DONE);
      EXPECT_NE(log.find("NOTE: The subtree sequence has "), std::string::npos) << log;
      EXPECT_NE(log.find("NOTE: The tree has "), std::string::npos) << log;
      EXPECT_TRUE(vekhost::pending_conditions().empty()) << "no warning left for a later traceback";
    });
  }
}

TEST(SylFinish, OutOfBagAssessmentReadsNoValidationData) {
  SavedIris s("");
  KelContext *ctx = s.ctx();
  vekhost::run_in_frame([&] {
    // NOLIB is not assigned, so opening the data set would store a warning code and blank the
    // names; neither happening shows that validate was not entered.
    name(&ctx->validation_libref, "NOLIB");
    name(&ctx->validation_member, "IRIS");
    int32_t warning = -1;
    // The out-of-bag assessment of forests is not built yet: its answer, and the validation data
    // set named was not looked at (no warning, the names kept).
    EXPECT_EQ(syl580(ctx, 10, dsup_missing(), static_cast<int32_t>(KEL_F1_SEQ_THIRD), -1, -1, &warning), -387);
    // The -1 has become 0 because syl580 resets the warning before it chooses between out-of-bag
    // assessment and validation.
    EXPECT_EQ(warning, 0);
    EXPECT_EQ(ctx->validation_libref.length, 5);
    // The flag was set ahead of the assessment and is not taken back when that fails.
    EXPECT_TRUE(ctx->tgen->flag_word1 & KEL_F1_SEQ_THIRD);
    // Clears what the expected failure left pending, so it does not carry over into later tests.
    vekhost::clear_conditions();
  });
}

TEST(SylFinish, ValidatesWhenTheTreeGrewSinceTheLastInteractiveStart) {
  SavedIris s("");
  KelContext *ctx = s.ctx();
  KelTrov *ov = nullptr;
  ASSERT_EQ(kel198(ctx->tree, &ov), 0);
  SylRunExtension *x = syl_run_extension(ctx);
  ASSERT_NE(x, nullptr);
  vekhost::run_in_frame([&] {
    // Validated already at the present node-id counter: nothing opened (the library does not even
    // exist), no warning.
    name(&ctx->validation_libref, "NOLIB");
    name(&ctx->validation_member, "IRIS");
    x->validated_node_counter = ctx->tgen->largest_id;
    int32_t warning = -1;
    ASSERT_EQ(syl580(ctx, 10, dsup_missing(), -1, -1, -1, &warning), 0);
    EXPECT_EQ(warning, 0);
    EXPECT_EQ(ctx->validation_libref.length, 5);
    // The tree grew since: validated on the named table, which is closed afterwards.
    name(&ctx->validation_libref, "KIT");
    // One less than largest_id is enough to make validation due. The member is still IRIS from the
    // first call, which kept both names.
    x->validated_node_counter = ctx->tgen->largest_id - 1;
    ASSERT_EQ(syl580(ctx, 10, dsup_missing(), -1, -1, -1, &warning), 0) << vekhost::captured_log();
    EXPECT_EQ(warning, 0);
    EXPECT_EQ(ctx->validation_table, nullptr);
    EXPECT_TRUE(ov->overview_flags & KEL_TROV_VALID_COUNTS);
    EXPECT_EQ(ov->valid_count, 150);
  });
}

TEST(SylFinish, InteractiveStartPicksTheSubtreeOfTheMethod) {
  SavedIris s("");
  KelContext *ctx = s.ctx();
  vekhost::run_in_frame([&] {
    int32_t nodes = 0, leaves = 0, whole = 0;
    ASSERT_EQ(kel962(ctx, &nodes, &whole), 0);
    // With two leaves the tree would already be the subtree asked for, and the pruning below would
    // prove nothing.
    ASSERT_GT(whole, 2);
    ASSERT_EQ(syl581(ctx, SYL_SUBTREE_LEAVES, 2), 0) << vekhost::captured_log();
    EXPECT_TRUE(ctx->run_flags & SYL_RUN_EDITING);
    EXPECT_NE(ctx->edit_stack, nullptr);
    ASSERT_EQ(kel962(ctx, &nodes, &leaves), 0);
    EXPECT_EQ(leaves, 2) << "pruned to the two-leaf subtree";
    // Two leaves under the root make 3 nodes, which is also why the next call answers 197: an
    // unknown method is refused once the tree has more than its root.
    EXPECT_EQ(nodes, 3);
    EXPECT_EQ(syl581(ctx, 12345, 0), 197);
    vekhost::clear_conditions();
  });
}

TEST(SylTrain, DispatchByModelKind) {
  struct Case {
    int32_t kind, request;
    int rc;
    bool noted;  // note 600/18
  } cases[] = {
      {KEL_KIND_OPTION_VARIANT, 10, 0, true},  // nothing to train, noted all the same
      {KEL_KIND_UNSET, 10, 0, true},
      {KEL_KIND_RULE_INDUCTION, 10, -387, false},
      {KEL_KIND_FOREST, 10, -292, false},       // no number of trees set: out of range
      {KEL_KIND_BOOST, 10, -387, false},        // the trainers not built yet answer for themselves
      {KEL_KIND_GATM, 10, 1, false},  // no response variable: nothing to train
      {KEL_KIND_PLR, 10, -169, false},          // the small tree's variables hold no input to select
  };
  for (const Case &c : cases) {
    Frame f([&](KelContext *ctx) {
      syltest::build_small_tree(ctx);
      // syl626 has to come before syl_run_extension, whose result is written to below without a
      // test for null.
      ASSERT_EQ(syl626(ctx, nullptr), 0);
      SylRunExtension *x = syl_run_extension(ctx);
      x->grouping_list_count = 2;
      // The 8 bytes hold the two entries. The list comes from the procedure pool since syl191
      // consumes it; the checks after the call expect a null pointer and a count of 0.
      x->grouping_list = static_cast<int32_t *>(vmalcp_handler(v_global_gcb_anchor->proc_pool, 8, 8196));
      x->grouping_list[0] = 3;
      x->grouping_list[1] = 0;
      ctx->tgen->model_kind = c.kind;
      // An arbitrary peak that can be recognised in the note. It is reset to 0 when the note is
      // printed and kept when training ends with an error or with 1.
      ctx->pass_pool_peak = 4321;
      const std::string log = log_after([&] { EXPECT_EQ(syl191(ctx, c.request, -1), c.rc) << c.kind; });
      vekhost::clear_conditions();
      const bool noted = log.find("NOTE: The training used at most 4321 bytes of the training pool.") != std::string::npos;
      EXPECT_EQ(noted, c.noted) << c.kind << ": " << log;
      EXPECT_EQ(ctx->pass_pool_peak, c.noted ? 0 : 4321);
      EXPECT_EQ(x->grouping_list, nullptr) << "consumed on every return";
      EXPECT_EQ(x->grouping_list_count, 0);
    });
  }
}

TEST(SylTrain, BindingWithNothingConcernedConsumesTheNodeList) {
  Frame f([](KelContext *ctx) {
    syltest::build_small_tree(ctx);
    ASSERT_EQ(syl626(ctx, nullptr), 0);
    SylRunExtension *x = syl_run_extension(ctx);
    // Requests 6 and 7 act on leaves holding rules: none here.
    for (int32_t request : {6, 7}) {
      x->node_list_count = 1;
      x->node_list = static_cast<int32_t *>(vmalcp_handler(v_global_gcb_anchor->proc_pool, 8, 8196));
      x->node_list[0] = 2;
      // The answer 1 says there was nothing to train, and it is no error; the list must be gone on
      // this path too.
      EXPECT_EQ(syl_rday_train_bind(ctx, request, -1), 1);
      EXPECT_EQ(x->node_list, nullptr);
      EXPECT_EQ(x->node_list_count, 0);
    }
    // A single tree with nothing to bind trains nothing: 1, and no note.
    x->node_list_count = 1;
    x->node_list = static_cast<int32_t *>(vmalcp_handler(v_global_gcb_anchor->proc_pool, 8, 8196));
    // Node 3 is a leaf of the small tree without a rule, so request 6 finds nothing; syl191 hands
    // the 1 on and skips the note, unlike the kinds that return 0 with nothing to train.
    x->node_list[0] = 3;
    const std::string log = log_after([&] { EXPECT_EQ(syl191(ctx, 6, -1), 1); });
    EXPECT_EQ(log.find("NOTE: The training"), std::string::npos) << log;
  });
}

}  // namespace
