// The phase sequence of the batch procedure, run against recording stand-ins of every phase.
// Built into a test program of its own with the frame's kelmain.cpp and nothing else of the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"
#include "kel/kel.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltrov.h"

namespace {

struct World {
  std::vector<std::string> calls;
  std::map<std::string, int> codes;  // phase -> code it answers (default 0)
  int declared = 3;
  double param71 = -1;
  bool context_released = false;
  KelContext ctx{};
  KelTgen tgen{};
  KelTrov trov{};
  int tree_dummy = 0;
};
World *w = nullptr;

#define DSUP_MODULE "kelseq"
int record(const std::string &name) {
  w->calls.push_back(name);
  auto it = w->codes.find(name);
  int code = it == w->codes.end() ? 0 : it->second;
  return code < 0 ? DSUP_RAISE(-code) : code;
}

}  // namespace

int kel740(KelContext **out) {
  int rc = record("kel740");
  if (rc != 0) return rc;
  w->ctx.tgen = &w->tgen;
  w->ctx.tree = reinterpret_cast<KelTree *>(&w->tree_dummy);
  *out = &w->ctx;
  return 0;
}
int kel741(KelContext *) {
  w->context_released = true;
  return record("kel741");
}
int kel717(KelContext *, uint32_t bit) { return record("kel717:" + std::to_string(bit)); }
int kel013(KelContext *, int *declared) {
  *declared = w->declared;
  return record("kel013");
}
int kel786(KelContext *) { return record("kel786"); }
int kel310(KelContext *ctx, VekDataSet *t, int whole) {
  EXPECT_EQ(t, ctx->intree_table);
  return record("kel310:" + std::to_string(whole));
}
int kel716(KelContext *, int id, double v) {
  w->param71 = v;
  if (v < 1) {
    w->calls.push_back("kel716:" + std::to_string(id));
    return DSUP_RAISE(336);
  }
  return record("kel716:" + std::to_string(id));
}
int kel011(KelContext *) { return record("kel011"); }
int kel892(KelContext *, int mode) { return record("kel892:" + std::to_string(mode)); }
int kel012(KelContext *) { return record("kel012"); }
int kel433(KelContext *) { return record("kel433"); }
int kel550(KelTgen *block, KelTgen **out) {
  *out = block;
  return record("kel550");
}
int kel198(KelTree *, KelTrov **out) {
  *out = &w->trov;
  return record("kel198");
}
int kel085(KelContext *) { return record("kel085"); }
int kel954(KelContext *, KelModelWriter *) { return record("kel954"); }
int kel081(KelContext *, int read) { return record("kel081:" + std::to_string(read)); }
int kel895(KelContext *) { return record("kel895"); }
int kel078(KelContext *ctx, void *timing, VekDataSet *t) {
  EXPECT_EQ(timing, &ctx->timing_block);
  EXPECT_EQ(t, ctx->outtime_table);
  return record("kel078");
}
int kel079(KelContext *, void *) { return record("kel079"); }
int kel991(KelContext *) { return record("kel991"); }
int kel_main_result(KelContext *) { return record("result"); }
int kel_main_wrap_prune(KelContext *) { return record("prune"); }
int kel_main_wrap_describe(KelContext *) { return record("describe"); }
int kel_main_wrap_score(KelContext *) { return record("score"); }

namespace {

VekDataSet *table(int n) { return reinterpret_cast<VekDataSet *>(static_cast<uintptr_t>(0x1000 * n)); }

struct RunSetup {
  int32_t kind = KEL_KIND_TREE;
  bool data = true, valid = false, intree = false, outtime = false, initonly = false, catalog = false;
  int32_t nodes = 5, leaves = 3;
};

vekhost::StepResult run(World &world, const RunSetup &s) {
  w = &world;
  world.tgen.model_kind = s.kind;
  world.tgen.plant_count = 1;
  world.trov.node_count = s.nodes;
  world.trov.leaf_count = s.leaves;
  // Statement handling is where the run flags and tables come from.
  world.codes.emplace("kel013", s.intree ? 1 : 0);
  auto handled = [&world, s] {
    KelContext &c = world.ctx;
    c.data_table = s.data ? table(1) : nullptr;
    c.validation_table = s.valid ? table(2) : nullptr;
    c.intree_table = s.intree ? table(3) : nullptr;
    c.outtime_table = s.outtime ? table(4) : nullptr;
    if (s.outtime) c.run_flags |= KEL_RUN_OUTTIME;
    if (s.initonly) c.run_flags |= KEL_RUN_INITONLY;
    if (s.catalog) c.run_flags |= KEL_RUN_CATALOG_IMPORT;
  };
  handled();
  vekhost::clear_conditions();
  vekhost::clear_captured();
  vekhost::StepResult r = vekhost::run_step([] { vekkel(); });
  if (world.ctx.tgen != nullptr) {
    EXPECT_TRUE(world.ctx.run_flags & KEL_RUN_BATCH);
  }
  return r;
}

using Calls = std::vector<std::string>;
const Calls kHead = {"kel740", "kel717:33554432", "kel013"};
Calls join(std::initializer_list<Calls> parts) {
  Calls out;
  for (const Calls &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(PhaseSequence, GrowRoadWithValidationAndTimers) {
  World world;
  RunSetup s;
  s.valid = s.outtime = true;
  vekhost::StepResult r = run(world, s);
  EXPECT_EQ(world.calls, join({kHead, {"kel716:71", "kel011", "kel892:1", "kel012", "kel433", "kel550", "kel198",
                                       "kel895", "kel078", "kel991", "kel081:1", "result", "kel079", "kel198", "kel741"}}));
  EXPECT_EQ(world.param71, 3.0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.count, 3);
  EXPECT_TRUE(vekhost::captured_log().find("ERROR") == std::string::npos);
}

TEST(PhaseSequence, InitOnlySavesTheModelBeforeAnyData) {
  World world;
  RunSetup s;
  s.initonly = true;
  s.leaves = 0;
  vekhost::StepResult r = run(world, s);
  EXPECT_EQ(world.calls, join({kHead, {"kel716:71", "kel011", "kel892:1", "kel012", "kel433", "kel550", "kel198",
                                       "kel954", "kel198", "kel741"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.count, 0);
}

TEST(PhaseSequence, ImportedTreeWithoutDataGoesToResults) {
  World world;
  RunSetup s;
  s.intree = true;
  s.data = false;
  s.leaves = 4;
  vekhost::StepResult r = run(world, s);
  EXPECT_EQ(world.calls, join({kHead, {"kel310:1", "prune", "kel011", "kel892:1", "kel012", "kel433", "kel550",
                                       "kel198", "kel085", "result", "kel198", "kel741"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.count, 4);
}

TEST(PhaseSequence, CatalogImportSkipsTheTableMetadataAndSingleNodeSkipsAssessment) {
  World world;
  RunSetup s;
  s.intree = s.catalog = s.valid = true;
  s.data = false;
  s.nodes = 1;
  s.leaves = 1;
  vekhost::StepResult r = run(world, s);
  EXPECT_EQ(world.calls, join({kHead, {"kel786", "prune", "kel011", "kel012", "kel433", "kel550", "kel198",
                                       "kel081:1", "result", "kel198", "kel741"}}));
  EXPECT_EQ(r.status, 0);
}

TEST(PhaseSequence, ModelKindsAfterTraining) {
  struct Case {
    int32_t kind;
    Calls tail;
  } cases[] = {
      {KEL_KIND_BAGGING, {}},
      {KEL_KIND_BOOST, {"kel954"}},
      {KEL_KIND_RULE_INDUCTION, {"kel954", "describe", "score"}},
  };
  for (const Case &c : cases) {
    World world;
    RunSetup s;
    s.kind = c.kind;
    s.valid = true;  // never reached for these kinds
    vekhost::StepResult r = run(world, s);
    Calls want = join({kHead, {"kel716:71", "kel011", "kel892:1", "kel012", "kel433", "kel550", "kel198", "kel895",
                               "kel991"},
                       c.tail, {"kel198", "kel741"}});
    EXPECT_EQ(world.calls, want) << "kind " << c.kind;
    EXPECT_EQ(r.status, 0);
  }
}

TEST(PhaseSequence, FailuresEndTheStepWithTheMappedStatus) {
  {  // the context cannot be made: nothing to release, count 0
    World world;
    world.codes["kel740"] = -374;
    vekhost::StepResult r = run(world, RunSetup{});
    EXPECT_EQ(world.calls, Calls{"kel740"});
    EXPECT_FALSE(world.context_released);
    EXPECT_EQ(r.status, 1016);
    EXPECT_EQ(r.count, 0);
  }
  {  // a statement error ends the run at statement handling
    World world;
    world.codes["kel013"] = -304;
    vekhost::StepResult r = run(world, RunSetup{});
    EXPECT_EQ(world.calls, join({kHead, {"kel198", "kel741"}}));
    EXPECT_EQ(r.status, 1012);
    std::string log = vekhost::captured_log();
    EXPECT_NE(log.find("ERROR: Module error 304 (kelseq line "), std::string::npos) << log;
    EXPECT_NE(log.find("Traceback: kelmain line "), std::string::npos) << log;
  }
  {  // no variables declared on the grow road
    World world;
    world.declared = 0;
    vekhost::StepResult r = run(world, RunSetup{});
    EXPECT_EQ(world.calls, join({kHead, {"kel716:71", "kel198", "kel741"}}));
    EXPECT_EQ(r.status, 1012);
  }
  {  // a failed results phase does not finish the timing table
    World world;
    world.codes["result"] = -390;
    RunSetup s;
    s.outtime = true;
    vekhost::StepResult r = run(world, s);
    EXPECT_EQ(world.calls.back(), "kel741");
    EXPECT_EQ(std::count(world.calls.begin(), world.calls.end(), "kel079"), 0);
    EXPECT_EQ(r.status, 1012);
  }
  {  // a stop condition passes silently and maps like any code
    World world;
    world.codes["kel433"] = 120;
    vekhost::StepResult r = run(world, RunSetup{});
    EXPECT_EQ(world.calls.back(), "kel741");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(vekhost::captured_log().empty()) << vekhost::captured_log();
  }
  {  // a failed release is not reported as a success
    World world;
    world.codes["kel741"] = -390;
    vekhost::StepResult r = run(world, RunSetup{});
    EXPECT_EQ(r.status, 1012);
  }
}

}  // namespace
