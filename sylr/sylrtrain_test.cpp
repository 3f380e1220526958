// Training and assessment through the component's requests: the trees it grows against the
// procedure's, the decoding and refusals of each request, and the hand-overs that training leaves
// in the result queue.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/hs_data.h"
#include "host/hs_geb.h"
#include "host/program.h"
#include "host/test_util.h"
#include "kel/assess/kelv2p.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvplt.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"
#include "sylr/sylr.h"

namespace {

using vekhost::GebRuntime;

vekhost::ProgramResult run(const std::string &program) {
  vekhost::clear_captured();
  return vekhost::run_program(program, "test.vek");
}

bool logged(const std::string &text) { return vekhost::captured_log().find(text) != std::string::npos; }

// Whether the module condition of code n (0xC012C000 + n) is pending.
bool raised(uint32_t n) {
  for (const vekhost::Condition &c : vekhost::pending_conditions())
    if (c.code == (0xC012C000u | n)) return true;
  return false;
}

// The procedure's untrained model (INITONLY: the statements set the model up and SAVE writes it
// without training) and its trained one (INTERACT, TRAIN), with the same options; the component
// loads the first, starts, trains and assesses it (requests 5, 17, 18) and hands it out whole
// (request 7 until four empty arrays): the rows are the procedure's.  Sent to a new component by
// chunks of rows and handed out again, they are the same once more.
TEST(SylrTrainProgram, SameTreeAsTheProcedure) {
  TempDir dir;
  const std::string lib = "libname ex 'examples/data'; libname o '" + dir.path.string() + "'; ";
  struct Case {
    const char *options;
    const char *statements;
    size_t more_rows_than;
    std::vector<const char *> chunks;
  } cases[] = {
      {"data=ex.iris",
       "target species / level=nominal; input sepal_length sepal_width petal_length petal_width / level=interval;",
       100,
       {" chunk=1", " chunk=100"}},
      {"data=ex.cancer", "target diagnosis / level=binary; input mean_radius mean_texture mean_area / level=interval;",
       100,
       {" chunk=100"}},
      {"data=ex.diabetes", "target progression / level=interval; input age bmi bp s5 / level=interval;", 100,
       {" chunk=100"}},
      // More rows than a chunk holds.
      {"data=ex.credit criterion=gini maxbranch=2 nodesample=1000 maxsurrogates=0 maxdepth=12 leafsize=1 splitsize=2",
       "target bad / level=binary; input age income debt / level=interval; input job region / level=nominal;", 1024,
       {" chunk=100"}},
  };
  int k = 0;
  for (const Case &c : cases) {
    const std::string h = "h" + std::to_string(k), g = "g" + std::to_string(k);
    ++k;
    auto pr = run(lib + "proc sylva " + c.options + " initonly; " + c.statements + " save model=o.u; run; " +
                  "proc sylva " + c.options + "; " + c.statements + " interact; train; save model=o.t; run;");
    ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
    const auto trained = dir.lines("t.csv");
    ASSERT_GT(trained.size(), c.more_rows_than) << c.options;
    ASSERT_LT(dir.lines("u.csv").size(), trained.size()) << "the model loaded is not trained";
    pr = run(lib + "declare sylvarium c; call c.Load('o.u'); call c.InternalRequest(5, (), (), (), (), :s); "
                   "call c.InternalRequest(17, (), (), (), ()); call c.InternalRequest(18, (), (), (), (), :a, :v); "
                   "%put s=&s v=&v; call c.InternalRequest(7) out=o." + h + " untilempty; delete c;");
    ASSERT_EQ(pr.errors, 0) << c.options << "\n" << vekhost::captured_log();
    EXPECT_EQ(vekhost::geb_last_release_blocks(), 0) << "the training input goes with the component";
    // No validation data: the validation totals are 0.
    EXPECT_TRUE(logged("s=(0) v=(0,0)")) << vekhost::captured_log();
    EXPECT_EQ(dir.lines(h + ".csv"), trained) << c.options;
    for (const char *chunk : c.chunks) {
      pr = run(lib + "declare sylvarium d; call d.InternalRequest(6) in=o." + h + chunk +
               "; call d.InternalRequest(7) out=o." + g + " untilempty; delete d;");
      ASSERT_EQ(pr.errors, 0) << chunk << "\n" << vekhost::captured_log();
      EXPECT_EQ(dir.lines(g + ".csv"), trained) << c.options << chunk;
      std::filesystem::remove(dir.path / (g + ".csv"));
    }
    EXPECT_EQ(vekhost::geb_last_release_blocks(), 0) << "nothing of the training is left";
  }
}

// Models whose save carries groups of their own (a boosted model's parameters and iteration fit, a
// penalised regression's store, fold trees kept as plants with their cross-validation group) are
// handed out whole (request 7): the rows are the procedure's SAVE MODEL= rows, in chunks; sent to a
// new component by chunks of rows and handed out again, the regression's and the fold model's are
// the same once more (the boosted one is refused whole).
TEST(SylrTrainProgram, BoostedRegressionAndFoldModelsHandedOverWhole) {
  TempDir dir;
  const std::string lib = "libname ex 'examples/data'; libname t 'tests/data'; libname o '" + dir.path.string() + "'; ";
  const std::string iris = "target species / level=nominal; "
                           "input sepal_length sepal_width petal_length petal_width / level=interval; ";
  struct Case {
    const char *what, *step;
  } cases[] = {
      {"boosted", "proc treeboost data=ex.iris iterations=3 maxdepth=2; "},
      {"plr", "proc sylva data=ex.credit proc=plr; target bad / level=binary; input age income debt / level=interval; "
              "input job region / level=nominal; cvlambda logminmax=-3 1; train; "},
      {"folds", "proc sylva data=t.sylcv_iris criterion=gini nodesample=1000 maxbranch=2 maxsurrogates=0 leafsize=5 "
                "splitsize=10 maxdepth=3; "},
  };
  for (const Case &c : cases) {
    std::string step = c.step;
    if (std::string(c.what) != "plr") step += iris;
    if (std::string(c.what) == "folds") step += "interact; train; assess measure=misc cv cvniter=3 cvrepeat=2 cvseed=11; ";
    auto pr = run(lib + step + "save model=o.t; run; quit;");
    ASSERT_EQ(pr.errors, 0) << c.what << "\n" << vekhost::captured_log();
    const auto saved = dir.lines("t.csv");
    ASSERT_GT(saved.size(), 100u) << c.what;
    pr = run(lib + "declare sylvarium c; call c.Load('o.t'); call c.InternalRequest(7) out=o.h untilempty; delete c;");
    ASSERT_EQ(pr.errors, 0) << c.what << "\n" << vekhost::captured_log();
    EXPECT_EQ(dir.lines("h.csv"), saved) << c.what;
    pr = run(lib + "declare sylvarium d; call d.InternalRequest(6) in=o.h chunk=100; "
                   "call d.InternalRequest(7) out=o.g untilempty; delete d;");
    if (std::string(c.what) == "boosted") {
      // A boosted model's rows sent back by chunks are not read whole (its boosting structure is
      // not rebuilt from them): the hand-over says so and writes nothing, rather than a model cut
      // short.
      EXPECT_EQ(pr.errors, 1) << vekhost::captured_log();
      EXPECT_TRUE(logged("a hand-over of a model without its boosting parameters")) << vekhost::captured_log();
      EXPECT_FALSE(std::filesystem::exists(dir.path / "g.csv"));
    } else {
      ASSERT_EQ(pr.errors, 0) << c.what << "\n" << vekhost::captured_log();
      EXPECT_EQ(dir.lines("g.csv"), saved) << c.what;
    }
    for (const char *f : {"t.csv", "h.csv", "g.csv"}) std::filesystem::remove(dir.path / f);
  }
}

// Assessment on validation data (here the training data again, so that every node's validation
// count is its training count) queues the validation statistics of the nodes above the start node
// (kind 3: hand-over 8).  Two such results of two chunks each: request 10 gives the first chunk of
// the first, request 9 its second, then the two chunks of the second, then four empty arrays.  A
// chunk ends before the node whose rows would take it over 1024, which opens the next chunk.
TEST(SylrTrainProgram, ValidationStatisticsInChunks) {
  TempDir dir;
  const std::string lib = "libname ex 'examples/data'; libname o '" + dir.path.string() + "'; ";
  auto pr = run(lib + "proc kel data=ex.credit validata=ex.credit outtree=o.v maxdepth=12 leafsize=1 splitsize=2 "
                      "padjust=none; target bad / level=binary; input age income debt / level=interval; "
                      "input job region / level=nominal; run;");
  ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
  std::map<int, std::string> trained;  // node: its training count
  for (const std::string &row : dir.lines("v.csv"))
    if (row.ends_with(",NODE")) {
      const size_t a = row.find(','), b = row.find(',', a + 1);
      trained[std::stoi(row)] = row.substr(a + 1, b - a - 1);
    }
  ASSERT_GT(trained.size(), 250u);
  std::string calls = "declare sylvarium c; call c.Load('o.v'); "
                      "call c.InternalRequest(1, (10, 0, -1, -1, 1, 0), (), (), (), :a); "
                      "call c.InternalRequest(1, (10, 0, -1, -1, 1, 100), (), (), (), :b); %put a=&a b=&b; "
                      "call c.InternalRequest(10) out=o.c1; ";
  for (int k = 2; k <= 5; ++k) calls += "call c.InternalRequest(9) out=o.c" + std::to_string(k) + "; ";
  pr = run(lib + calls + "delete c;");
  ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
  const std::string largest = std::to_string(trained.rbegin()->first);
  EXPECT_TRUE(logged("a=(" + largest + ") b=(" + largest + ")")) << vekhost::captured_log();
  // Per hand-over: the nodes whose statistics came, each with its count.
  std::vector<std::map<int, std::string>> sent(2);
  size_t chunks[2] = {0, 0};
  for (int k = 1; k <= 5; ++k) {
    const auto rows = dir.lines("c" + std::to_string(k) + ".csv");
    const size_t n = rows.size() - 1;
    if (k == 5) {
      EXPECT_EQ(n, 0u) << "four empty arrays end it";
      break;
    }
    ASSERT_GT(n, 0u) << k;
    EXPECT_LE(n, 1024u) << k;
    EXPECT_TRUE(rows[1].ends_with(",NODE VALID")) << "a chunk begins with a node: " << rows[1];
    const int h = k <= 2 ? 0 : 1;
    ++chunks[h];
    int node = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
      if (rows[i].ends_with(",NODE VALID")) {
        node = std::stoi(rows[i].substr(rows[i].find(',') + 1));
        EXPECT_EQ(sent[h].count(node), 0u) << "node " << node << " sent once";
      } else if (rows[i].ends_with(",N WITHOUT PROF")) {
        const size_t a = rows[i].find(','), b = rows[i].find(',', a + 1);
        sent[h][node] = rows[i].substr(a + 1, b - a - 1);
      }
    }
    if (k % 2 == 1) {
      EXPECT_GT(n, 1024u - 20) << "the first chunk is filled up to the limit";
    }
  }
  EXPECT_EQ(chunks[0], 2u);
  EXPECT_EQ(chunks[1], 2u);
  EXPECT_EQ(sent[0], trained);
  std::map<int, std::string> above;
  for (const auto &[node, count] : trained)
    if (node > 100) above[node] = count;
  EXPECT_EQ(sent[1], above);
}

// A request refused from a program: the message says why, the call fails with the runtime's
// status and the step with exit status 1.
TEST(SylrTrainProgram, RefusalsFromAProgram) {
  TempDir dir;
  const std::string lib = "libname ex 'examples/data'; libname o '" + dir.path.string() + "'; ";
  auto pr = run(lib + "proc sylva data=ex.iris initonly; target species / level=nominal; "
                      "input petal_length petal_width / level=interval; save model=o.u; run; quit;");
  ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
  struct Case {
    const char *call;
    const char *message;
  } cases[] = {
      {"call c.InternalRequest(17, (0), (), (), ());", "Module error 292"},
      {"call c.InternalRequest(20, (16, 61), (3), (), ());", "Module error 388"},
      {"call c.InternalRequest(15, (1), (), (), ('nosuch'));", "The variable nosuch is not a variable of the model."},
      {"call c.InternalRequest(21, (), (), (), ('toolonglib', 'x'));", "Module error 388"},
      {"call c.InternalRequest(26, (), (), (), ('petal_length'));", "Module error 387"},
  };
  for (const Case &c : cases) {
    pr = run(lib + "declare sylvarium c; call c.Load('o.u'); call c.InternalRequest(5, (), (), (), ()); " + c.call +
             " delete c;");
    EXPECT_EQ(pr.errors, 1) << c.call << "\n" << vekhost::captured_log();
    EXPECT_TRUE(logged(c.message)) << c.call << "\n" << vekhost::captured_log();
    EXPECT_TRUE(logged("InternalRequest failed (status 0xC012C00C)")) << c.call;
  }
}

// A grouping forest saved untrained (INITONLY) holds a root for every input, each with the training
// data's root statistics, so the saved model reads back.  The component loads it; request 26 grows
// the trees of the named inputs: the whole model handed out then is the procedure's after FITGROUP,
// UNIVARIATE of the same inputs and TRAIN (but for the split-precision rows that the UNIVARIATE
// statement gives its inputs).  Request 2 regrows the age tree below its root on age: the same
// leaves under new node identifiers, handed over as the queued (node, plant) result.
TEST(SylrTrainProgram, GroupingForestSavedUntrainedThenGroupedAndRegrown) {
  TempDir dir;
  const std::string lib = "libname ex 'examples/data'; libname o '" + dir.path.string() + "'; libname vekuser '" +
                          dir.path.string() + "'; ";
  const std::string model = "target bad / level=binary; input age income debt / level=interval; "
                            "input job region / level=nominal;";
  auto pr = run(lib + "proc sylva data=ex.credit proc=grouping initonly; " + model + " save model=o.u; run; " +
                "proc sylva data=ex.credit proc=grouping; " + model +
                " interact; fitgroup; univariate (age debt); train; save model=o.t; run; quit;");
  ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
  const auto untrained = dir.lines("u.csv");
  std::vector<std::string> plants, roots;
  for (const std::string &row : untrained) {
    if (row.rfind("-10,", 0) == 0 && row.find("NOBS TRAIN") != std::string::npos) plants.push_back(row);
    if (row.find(",NOBS") != std::string::npos && row[0] != '-') roots.push_back(row);
  }
  std::vector<std::string> want(6, "-10,600,600,NOBS TRAIN");
  want[0] = "-10,600,600,ALL NOBS TRAIN";
  EXPECT_EQ(plants, want) << "the totals and one row per input";
  EXPECT_EQ(roots.size(), 5u);
  for (const std::string &row : roots) EXPECT_NE(row.find(",600,0,NOBS"), std::string::npos) << row;

  pr = run(lib + "declare sylvarium c; call c.Load('o.u'); call c.InternalRequest(5, (), (), (), ()); "
                 "call c.InternalRequest(26, (), (), (), ('age', 'debt')); "
                 "call c.InternalRequest(7) out=o.g untilempty; "
                 "call c.InternalRequest(10) out=o.q26 untilempty; "
                 "call c.InternalRequest(2, (1), (), (), ('age')); "
                 "call c.InternalRequest(10) out=o.q2 untilempty; delete c;");
  ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
  std::vector<std::string> trained;
  for (const std::string &row : dir.lines("t.csv"))
    if (row.find("SPLITPRECISION") == std::string::npos) trained.push_back(row);
  EXPECT_EQ(dir.lines("g.csv"), trained);
  // The kind-8 result: the two grown trees, each closed by its nodes-end group.
  const auto grouped = dir.lines("q26.csv");
  int32_t ends = 0;
  for (const std::string &row : grouped) ends += row.rfind("-21,", 0) == 0 && row.find("N NODES") != std::string::npos;
  EXPECT_EQ(ends, 2);
  // The age tree's leaves before and after the regrowing: their counts, under new identifiers.
  auto leaves = [](const std::vector<std::string> &rows, int32_t from, int32_t to) {
    std::vector<std::string> out;
    for (const std::string &row : rows) {
      const int32_t id = std::atoi(row.c_str());
      const size_t comma = row.find(',');
      if (id >= from && id <= to && row.find(",NOBS") != std::string::npos) out.push_back(row.substr(comma));
    }
    return out;
  };
  const auto before = leaves(trained, 6, 10), after = leaves(dir.lines("q2.csv"), 17, 21);
  EXPECT_EQ(before.size(), 5u);
  EXPECT_EQ(after, before);
}

// ----- requests driven one by one -----------------------------------------------------------------

// A component holding the procedure's untrained iris model (its training data named).
struct Trainer : ::testing::Test {
  GebRuntime rt;
  GebCallContext ctx{};
  GebComponentRef *ref = nullptr;
  static TempDir *dir;
  static void SetUpTestSuite() {
    dir = new TempDir;
    auto pr = run("libname ex 'examples/data'; libname sylrt '" + dir->path.string() +
                  "'; proc sylva data=ex.iris initonly; target species / level=nominal; "
                  "input sepal_length sepal_width petal_length petal_width / level=interval; "
                  "save model=sylrt.u; run; "
                  // An interval and a class input, for the plots.
                  "proc sylva data=ex.credit initonly; target bad / level=binary; input age / level=interval; "
                  "input job / level=nominal; save model=sylrt.n; run;");
    ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
    dir->write("bad.csv", "a\n1\n2,3\n");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    vekhost::clear_conditions();
    ASSERT_EQ(rt.load(reinterpret_cast<vekhost::GebClassEntry>(&veksylr)), "");
    ctx = rt.context();
    ASSERT_EQ(rt.create(&ctx, &ref), 0u);
    ASSERT_EQ(sylrV1m0CompLocalStubLoad(ref, &ctx, U"sylrt.u"), 0u) << vekhost::captured_log();
  }
  void TearDown() override {
    rt.release_arrays();
    EXPECT_EQ(rt.destroy(&ctx, ref), 0u);
    rt.unload();
    vekhost::clear_conditions();
  }
  SylrCompState *state() { return static_cast<SylrComponent *>(ref->component)->state; }
  KelContext *context() { return state()->context; }
  KelTgen *tgen() { return context()->tgen; }
  int32_t queued() {
    int32_t n = 0;
    if (state()->queue != nullptr) sylim13(state()->queue, &n);
    return n;
  }
  struct Out {
    uint32_t status = 0;
    GebArray *a[4] = {nullptr, nullptr, nullptr, nullptr};
    std::string text(int k) const { return vekhost::geb_array_text(a[k]); }
  };
  Out request(int16_t what, const std::vector<int32_t> &ids = {}, const std::vector<double> &xs = {},
              const std::vector<std::string> &labels = {}) {
    Out o;
    GebArray *in_id = vekhost::geb_array_ints(&rt, ids), *in_x = vekhost::geb_array_doubles(&rt, xs),
             *in_y = vekhost::geb_array_doubles(&rt, {}), *in_label = vekhost::geb_array_texts(&rt, labels);
    o.status = sylrV1m0CompLocalStubInternalRequest(ref, &ctx, what, in_id, in_x, in_y, in_label, &o.a[0], &o.a[1],
                                                    &o.a[2], &o.a[3]);
    return o;
  }
  // The rows of a request's four out-arrays as "ID,X,Y,LABEL" lines (a missing number, sent as
  // -29999, as nothing).
  static std::vector<std::string> rows(const Out &o) {
    std::vector<std::string> out;
    if (o.status != 0 || o.a[0] == nullptr) return out;
    for (int32_t i = 0; i < o.a[0]->count; ++i) {
      std::string label;
      for (const char32_t *c = static_cast<char32_t **>(o.a[3]->elements)[i]; *c != 0; ++c)
        label.push_back(static_cast<char>(*c));
      while (!label.empty() && label.back() == ' ') label.pop_back();
      auto number = [](double v) { return v == -29999.0 ? std::string() : vekhost::write_number(v); };
      out.push_back(std::to_string(static_cast<int32_t *>(o.a[0]->elements)[i]) + "," +
                    number(static_cast<double *>(o.a[1]->elements)[i]) + "," +
                    number(static_cast<double *>(o.a[2]->elements)[i]) + "," + label);
    }
    return out;
  }
  // Every row of a hand-over: the first chunk's request, then request 9 until four empty arrays.
  std::vector<std::string> all_rows(int16_t what) {
    Out o = request(what);
    EXPECT_EQ(o.status, 0u) << vekhost::captured_log();
    std::vector<std::string> out = rows(o);
    for (int k = 0; k < 20 && o.status == 0 && o.a[0]->count > 0 && state()->pack_state != nullptr; ++k) {
      o = request(9);
      auto more = rows(o);
      if (more.empty()) break;
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }
  // A trained tree: interactive start and training of the whole tree.
  void train() {
    ASSERT_EQ(request(5).status, 0u) << vekhost::captured_log();
    ASSERT_EQ(request(17).status, 0u) << vekhost::captured_log();
    ASSERT_GT(tgen()->largest_id, 1);
  }
};
TempDir *Trainer::dir = nullptr;

// Argument errors of the requests: each fails with status 0xC012C00C (or the stop code's status)
// and makes no out-array; requests that cannot run on the model refuse the same way.
TEST_F(Trainer, RefusedArgumentsMakeNoArray) {
  struct Case {
    int16_t what;
    std::vector<int32_t> ids;
    std::vector<double> xs;
    std::vector<std::string> labels;
    uint32_t status;
    const char *why;
  } cases[] = {
      {1, {}, {}, {}, 0xC012C00Cu, "assessment without a measure"},
      {17, {0}, {}, {}, 0xC012C00Cu, "node 0"},
      {17, {1, 0x7FFFFFFF}, {}, {}, 0xC012C00Cu, "node 0x7FFFFFFF"},
      {15, {-3}, {}, {}, 0xC012C00Cu, "search of node -3"},
      {15, {1}, {}, {"nosuch"}, 0xC012C00Cu, "search on an unknown input"},
      {20, {16, 61}, {3}, {}, 0xC012C00Cu, "fewer values than options"},
      {20, {}, {}, {}, 0xC012C00Cu, "no option"},
      {20, {16}, {5}, {"petal_width", "nosuch"}, 0xC012C00Cu, "an option for an unknown input"},
      {21, {}, {}, {"sylrt"}, 0xC012C00Cu, "one name"},
      {21, {}, {}, {"ninechars", "w"}, 0xC012C00Cu, "a library of 9 characters"},
      {21, {}, {}, {"sylrt", std::string(33, 'm')}, 0xC012C00Cu, "a member of 33 characters"},
      {21, {}, {}, {"", "w"}, 0xC012C00Cu, "an empty library"},
      {26, {}, {}, {"petal_length"}, 0xC012C00Cu, "grouping on a single tree"},
      // The subtree of a missing number of leaves: the subtree setter's own stop (328).
      {16, {}, {}, {}, 0xC012C000u | 328u, "no number of leaves"},
  };
  // The interactive start lets the training steps run.
  ASSERT_EQ(request(5).status, 0u) << vekhost::captured_log();
  for (const Case &c : cases) {
    vekhost::clear_conditions();
    const int32_t largest = tgen()->largest_id;
    Out o = request(c.what, c.ids, c.xs, c.labels);
    EXPECT_EQ(o.status, c.status) << c.why;
    for (GebArray *a : o.a) EXPECT_EQ(a, nullptr) << c.why;
    EXPECT_EQ(tgen()->largest_id, largest) << c.why << ": nothing trained";
    EXPECT_EQ(queued(), 0) << c.why;
  }
}

// Request 3 counts the training data once; the data stay open, so a second count is refused.
// Request 21 answers whether a data set opens: 1, or -1 when it does not (an error or a warning).
TEST_F(Trainer, CountingAndOpeningData) {
  Out o = request(3);
  ASSERT_EQ(o.status, 0u) << vekhost::captured_log();
  EXPECT_EQ(o.text(1), "(150,150)");
  EXPECT_EQ(o.text(0), "()");
  EXPECT_EQ(o.text(3), "()");
  o = request(3);
  EXPECT_EQ(o.status, 0xC012C00Cu);
  EXPECT_TRUE(raised(316));
  struct Case {
    std::vector<std::string> names;
    const char *answer;
  } cases[] = {{{"ex", "iris"}, "(1)"}, {{"sylrt", "nosuch"}, "(-1)"}, {{"nolib", "w"}, "(-1)"},
               {{"sylrt", "bad"}, "(-1)"}};
  for (const Case &c : cases) {
    vekhost::clear_conditions();
    o = request(21, {}, {}, c.names);
    EXPECT_EQ(o.status, 0u) << c.names[1];
    EXPECT_EQ(o.text(0), c.answer) << c.names[1];
  }
}

// Assessment after training (request 18) on validation data with a frequency variable answers the
// validation rows and the sum of their frequencies: iris with the frequencies 1, 2, 3 in turn as
// training and validation data, 150 rows of frequency 50 x (1 + 2 + 3) = 300.
TEST(SylrTrainProgram, AssessmentAnswersTheValidationFrequencies) {
  TempDir dir;
  std::ifstream in("examples/data/iris.csv");
  ASSERT_TRUE(in.good());
  std::string table, line;
  for (int i = -1; std::getline(in, line); ++i) table += line + (i < 0 ? ",f\n" : "," + std::to_string(1 + i % 3) + "\n");
  dir.write("irisf.csv", table);
  const std::string lib = "libname o '" + dir.path.string() + "'; ";
  auto pr = run(lib + "proc kel data=o.irisf validata=o.irisf outtree=o.v; target species / level=nominal; "
                      "input sepal_length sepal_width petal_length petal_width / level=interval; freq f; run;");
  ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
  pr = run(lib + "declare sylvarium c; call c.Load('o.v'); call c.InternalRequest(5, (), (), (), ()); "
                 "call c.InternalRequest(18, (), (), (), (), :a, :v); %put v=&v; delete c;");
  ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
  EXPECT_TRUE(logged("v=(150,300)")) << vekhost::captured_log();
}

// The interactive start needs the training data named: a model without a data name stops with
// code 198 (status 0xC012C0C6).
TEST(SylrTrainProgram, NoTrainingDataStops) {
  TempDir dir;
  auto pr = run("libname ex 'examples/data'; libname o '" + dir.path.string() +
                "'; proc kel data=ex.iris outtree=o.t; target species / level=nominal; "
                "input petal_length petal_width / level=interval; run;");
  ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
  // A saved model of the batch procedure names its training data (group -14): without the name,
  // nothing to train on.
  std::string kept;
  for (const std::string &row : dir.lines("t.csv"))
    if (row.rfind("-14,", 0) != 0) kept += row + "\n";
  dir.write("n.csv", kept);
  pr = run("libname o '" + dir.path.string() + "'; declare sylvarium c; call c.InternalRequest(6) in=o.n; "
           "call c.InternalRequest(5, (), (), (), ()); delete c;");
  EXPECT_EQ(pr.errors, 1);
  EXPECT_TRUE(logged("failed (status 0xC012C0C6)")) << vekhost::captured_log();
}

// Training queues the new rules and subtree of the node it grew (kind 5: hand-over 11) and the
// assessment after it every tree from its root (kind 1: hand-over 2); request 10 hands the first
// out, request 9 runs from its end into the second, then four empty arrays end the drain.  The new
// rules and subtree are the whole model's rows of every node but the root, and the root's rules;
// the trees are request 8's.
TEST_F(Trainer, TrainingQueuesItsHandOvers) {
  train();
  EXPECT_EQ(queued(), 1) << "the root trained";
  Out o = request(18);
  ASSERT_EQ(o.status, 0u) << vekhost::captured_log();
  EXPECT_EQ(o.text(1), "(0,0)") << "no validation data";
  EXPECT_EQ(queued(), 2);
  const auto whole = all_rows(7);
  const auto trees = all_rows(8);
  ASSERT_GT(whole.size(), 50u);
  std::vector<std::string> below;
  for (const std::string &row : whole)
    if (std::stoi(row) > 1) below.push_back(row);
  // Request 10: the subtree grown below the root after its new rules.
  auto grown = rows(request(10));
  EXPECT_EQ(state()->handover_kind, 11);
  ASSERT_GT(grown.size(), 5u);
  // The plants group first, as the whole model has it.
  size_t at = 0;
  std::vector<std::string> plants, whole_plants;
  while (at < grown.size() && grown[at].rfind("-10,", 0) == 0) plants.push_back(grown[at++]);
  for (const std::string &row : whole)
    if (row.rfind("-10,", 0) == 0) whole_plants.push_back(row);
  EXPECT_EQ(plants, whole_plants);
  ASSERT_LT(at + 1, grown.size());
  const std::string high = "-17," + std::to_string(tgen()->largest_id) + ",,HIGH NODE ID";
  EXPECT_EQ(grown[at], high);
  EXPECT_EQ(grown[at + 1], "-15,1,0,NEW RULES");
  // The root's rules (numbered after the largest node, as in the whole model) come first, then
  // the other nodes in the whole model's order.
  std::set<int> head;
  std::vector<std::string> rest;
  for (const std::string &row : grown) {
    const int id = std::stoi(row);
    if (id <= 0) continue;
    if (rest.empty() && id > tgen()->largest_id) head.insert(id);
    else rest.push_back(row);
  }
  EXPECT_FALSE(head.empty()) << "the root's rules";
  std::vector<std::string> expected;
  for (const std::string &row : below)
    if (head.count(std::stoi(row)) == 0) expected.push_back(row);
  EXPECT_EQ(rest, expected);
  EXPECT_EQ(rest.size() + 9 * head.size(), below.size()) << "nine rows a rule of the root";
  EXPECT_EQ(grown.back().substr(grown.back().rfind(',')), ",NODE BRANCH");
  // Request 9: the grown hand-over is over, and the drain goes on with the trees.
  EXPECT_EQ(rows(request(9)), trees);
  EXPECT_EQ(state()->handover_kind, 2);
  o = request(9);
  EXPECT_EQ(o.status, 0u);
  EXPECT_EQ(o.text(0), "()");
  EXPECT_EQ(state()->flags & SYLR_DRAINING, 0u);
  EXPECT_EQ(state()->pack_state, nullptr);
  // Assessment without validation data answers 0 and queues nothing.  With two identifiers the
  // option bits are left as they are; a third above 0 sets them.
  const uint32_t bits = tgen()->flag_word1;
  o = request(1, {10, 0x40000});
  EXPECT_EQ(o.status, 0u) << vekhost::captured_log();
  EXPECT_EQ(tgen()->flag_word1, bits);
  o = request(1, {10, 0, 0x40000}, {0});
  EXPECT_EQ(o.status, 0u) << vekhost::captured_log();
  EXPECT_EQ(o.text(0), "(0)");
  EXPECT_EQ(queued(), 0);
  EXPECT_NE(tgen()->flag_word1 & 0x40000u, 0u) << "option bits above 0 are set";
}

// Training restricted to listed nodes: identifiers that name no node train nothing and queue
// nothing; a leaf trains and queues its own hand-over.  The subtree choice takes its method and
// number of leaves.
TEST_F(Trainer, ListedNodesAndSubtreeChoice) {
  train();
  ASSERT_EQ(request(10).status, 0u);
  while (state()->pack_state != nullptr) request(9);
  const int32_t largest = tgen()->largest_id;
  Out o = request(17, {9999, 8888});
  EXPECT_EQ(o.status, 0u) << vekhost::captured_log();
  EXPECT_EQ(tgen()->largest_id, largest);
  EXPECT_EQ(queued(), 0);
  o = request(16, {0x4000, 2});
  EXPECT_EQ(o.status, 0u) << vekhost::captured_log();
  EXPECT_EQ(tgen()->flag_word1 & 0x7000u, 0x4000u);
  EXPECT_EQ(tgen()->subtree_leaf_count, 2);
  o = request(16, {0x2000, 5});
  EXPECT_EQ(o.status, 0u) << vekhost::captured_log();
  EXPECT_EQ(tgen()->flag_word1 & 0x7000u, 0x2000u);
  // Numeric options: MINCATSIZE (24) for every input, then an interval setting (83) for a nominal
  // target name only, which leaves it as it was.
  o = request(20, {24}, {7});
  EXPECT_EQ(o.status, 0u) << vekhost::captured_log();
  EXPECT_EQ(tgen()->minimum_category_size, 7);
}

// Split search of listed nodes (request 15) queues each node's candidate rules (kind 4: hand-over
// 3): the CANDIDATES group of the node and its rules, ranked; a search on a named input keeps a
// rule on it.
TEST_F(Trainer, SearchQueuesCandidatesAndAssessmentValue) {
  ASSERT_EQ(request(5).status, 0u) << vekhost::captured_log();
  Out o = request(15, {1});
  ASSERT_EQ(o.status, 0u) << vekhost::captured_log();
  EXPECT_EQ(queued(), 1);
  auto candidates = rows(request(10));
  EXPECT_EQ(state()->handover_kind, 3);
  ASSERT_GT(candidates.size(), 3u);
  EXPECT_EQ(candidates[1], "-15,1,0,CANDIDATES");
  std::set<std::string> inputs;
  for (const std::string &row : candidates)
    for (const char *v : {"petal_length", "petal_width", "sepal_length", "sepal_width"})
      if (row.ends_with(std::string(",") + v)) inputs.insert(v);
  EXPECT_GE(inputs.size(), 2u) << ::testing::PrintToString(candidates);
  EXPECT_EQ(request(9).text(0), "()");
  o = request(15, {1}, {}, {"sepal_width"});
  ASSERT_EQ(o.status, 0u) << vekhost::captured_log();
  candidates = rows(request(10));
  inputs.clear();
  for (const std::string &row : candidates)
    for (const char *v : {"petal_length", "petal_width", "sepal_length", "sepal_width"})
      if (row.ends_with(std::string(",") + v)) inputs.insert(v);
  EXPECT_EQ(inputs.count("sepal_width"), 1u) << ::testing::PrintToString(candidates);
  EXPECT_EQ(request(9).text(0), "()");
  // inX[0] above 0 goes to the assessment as its proportion (the setter takes 0.00001 to below 1);
  // 0, a negative value or no element passes the missing value, which changes nothing.
  struct Case {
    std::vector<double> xs;
    uint32_t status;
  } cases[] = {{{0.4}, 0}, {{0}, 0}, {{-1}, 0}, {{}, 0}, {{2}, 0xC012C00Cu}};
  for (const Case &c : cases) {
    vekhost::clear_conditions();
    EXPECT_EQ(request(1, {10}, c.xs).status, c.status) << ::testing::PrintToString(c.xs);
  }
}

// The interactive start answers 1 and queues the recomputed tree (kind 6: node blocks, hand-over
// 14) when the engine recomputed it on the training data.
TEST_F(Trainer, RecomputedTreeQueuedAtTheStart) {
  {
    const SylrExtensionScope scope(state());
    SylRunExtension *x = nullptr;
    ASSERT_EQ(syl626(context(), &x), 0);
    x->recompute_mode = 2;
  }
  Out o = request(5);
  ASSERT_EQ(o.status, 0u) << vekhost::captured_log();
  EXPECT_EQ(o.text(0), "(1)");
  EXPECT_EQ(queued(), 1);
  auto blocks = rows(request(10));
  EXPECT_EQ(state()->handover_kind, 14);
  size_t at = 0;
  while (at < blocks.size() && blocks[at].rfind("-10,", 0) == 0) ++at;  // the plants group
  ASSERT_LT(at + 1, blocks.size());
  EXPECT_EQ(blocks[at].substr(0, 4), "-17,");
  EXPECT_EQ(blocks[at + 1], "1,150,0,REFRESH TRAIN") << "the root (no parent) of 150 rows";
  for (const std::string &row : blocks) EXPECT_NE(row.substr(0, 4), "-21,") << "node blocks only";
  EXPECT_EQ(request(9).text(0), "()");
}

// The variables' values (request 11): the target's three levels; a queued plot of a variable
// without bins is refused (-388).
TEST_F(Trainer, VariableValuesAndBins) {
  train();
  const auto values = all_rows(11);
  int levels = 0;
  for (const char *level : {"setosa", "versicolor", "virginica"})
    for (const std::string &row : values) levels += row.ends_with(std::string(",") + level) ? 1 : 0;
  EXPECT_EQ(levels, 3) << ::testing::PrintToString(values);
  sylim12(state()->queue);
  ASSERT_EQ(sylim23(state()->queue, 3), 0);
  vekhost::clear_conditions();
  Out o = request(10);
  EXPECT_EQ(o.status, 0xC012C00Cu);
  EXPECT_TRUE(raised(388));
  EXPECT_EQ(state()->pack_state, nullptr);
  // Bins of the target's levels (a category-to-bin table of its plot holding its last two levels):
  // the group of the variable's name, its count and the levels of the table's categories.
  KelVariableSet *set = context()->variable_set;
  int32_t v = 0;
  ASSERT_EQ(kel651(set, 7, "species", &v), 0);
  ASSERT_EQ(kelv90(context(), 1, &v), 0);
  KelCategoryBinTable *t = nullptr;
  const double bin_values[2] = {1, 2};
  ASSERT_GE(kelv89(context(), v, 1, 2, 2, bin_values, &t), 0);
  int32_t *cats = nullptr;
  kelv84(t, nullptr, nullptr, &cats);
  ASSERT_NE(cats, nullptr);
  cats[0] = 2;
  cats[1] = 1;
  ASSERT_EQ(kelv93(t, 2), 0);
  ASSERT_EQ(kelv91(t, 2), 0);
  ASSERT_EQ(sylim23(state()->queue, v), 0);
  const auto bins = rows(request(10));
  EXPECT_EQ(state()->handover_kind, 15);
  std::vector<std::string> binned;
  for (const std::string &row : bins)
    if (row.ends_with(",versicolor") || row.ends_with(",virginica") || row.ends_with(",setosa"))
      binned.push_back(row.substr(row.rfind(',') + 1));
  // The levels in the table's order (iris's levels are numbered in sorted order from 0).
  const char *names[] = {"setosa", "versicolor", "virginica"};
  kelv84(t, nullptr, nullptr, &cats);
  EXPECT_EQ(binned, (std::vector<std::string>{names[cats[0]], names[cats[1]]})) << ::testing::PrintToString(bins);
  ASSERT_GE(bins.size(), 2u);
  EXPECT_TRUE(bins[1].rfind("-23,2,", 0) == 0 && bins[1].ends_with(",N VALUES")) << "two levels: " << bins[1];
  EXPECT_EQ(request(9).text(0), "()");
}

// Requests 3 and 18 whose answer array the host cannot make fail (-374, status 0xC012C00C)
// instead of telling the client of an answer that is not there.
GebArrayServices g_real{};
int refuse_doubles(GebCallContext *ctx, int zero, int type, int zero2, int32_t count, GebArray **holder) {
  if (type == GEB_ARRAY_DOUBLE && count > 0) return static_cast<int>(0x80000803u);
  return g_real.new_array(ctx, zero, type, zero2, count, holder);
}

TEST_F(Trainer, AnswerArrayRefusedFailsTheRequest) {
  g_real = *ctx.arrays;
  const GebArrayServices refusing{refuse_doubles, g_real.new_string};
  const GebArrayServices *kept = ctx.arrays;
  for (int16_t what : {int16_t{3}, int16_t{18}}) {
    if (what == 18) train();
    ctx.arrays = &refusing;
    vekhost::clear_conditions();
    Out o = request(what);
    ctx.arrays = kept;
    EXPECT_EQ(o.status, 0xC012C00Cu) << what;
    EXPECT_TRUE(raised(374)) << what;
    for (GebArray *a : o.a) EXPECT_EQ(a, nullptr) << what;
    if (what == 3) {
      // Nothing was opened: the count runs when the array can be made.
      EXPECT_EQ(context()->data_table, nullptr);
      EXPECT_EQ(request(3).text(1), "(150,150)");
    }
  }
}

// Trees marked as pending in the variable map (kind 8 of the queue: hand-over 16) go to the
// client, each from its root's new rules to its nodes-end group, and to the mirror data set
// VEKUSER.SYLVAGEB, where each counting pass is framed by MUTE ON and MUTE OFF.  The marks are
// taken off: the next such hand-over has nothing to give.
TEST_F(Trainer, PendingTreesMirrored) {
  train();
  ASSERT_EQ(request(10).status, 0u);
  while (state()->pack_state != nullptr) request(9);
  auto pr = run("libname vekuser '" + dir->path.string() + "';");
  ASSERT_EQ(pr.errors, 0);
  KelModelVariableMap *map = nullptr;
  ASSERT_EQ(KelV2pAllocAndInit(context(), &map), 0);
  ASSERT_EQ(kelv13(map, 3, 0), 0);
  ASSERT_EQ(kelv10(map, 3, 2), 0);
  ASSERT_EQ(sylim17(state()->queue), 0);
  auto sent = rows(request(10));
  EXPECT_EQ(state()->handover_kind, 16);
  ASSERT_GT(sent.size(), 5u);
  EXPECT_EQ(sent[1], "-15,1,0,NEW RULES");
  EXPECT_EQ(sent.back().substr(sent.back().rfind(',')), ",NODE BRANCH");
  EXPECT_EQ(sent[sent.size() - 3].substr(0, 6), "-21,1,") << "the root's nodes-end group";
  EXPECT_EQ(request(9).text(0), "()");
  EXPECT_EQ(state()->pack_state, nullptr) << "the mirror is closed with the hand-over";
  const auto mirror = dir->lines("sylvageb.csv");
  ASSERT_GT(mirror.size(), 2 * sent.size());
  EXPECT_TRUE(mirror[1].ends_with(",MUTE ON")) << mirror[1];
  // The counted rows between the marks (as many as were sent), then the rows sent.
  EXPECT_TRUE(mirror[2 + sent.size()].ends_with(",MUTE OFF")) << mirror[2 + sent.size()];
  std::vector<std::string> filled(mirror.begin() + 3 + static_cast<long>(sent.size()),
                                  mirror.begin() + 3 + 2 * static_cast<long>(sent.size()));
  EXPECT_EQ(filled, sent);
  ASSERT_EQ(sylim17(state()->queue), 0);
  EXPECT_EQ(request(10).text(0), "()") << "no tree is pending any more";
}

// ----- tree-editing requests ---------------------------------------------------------------------

// Argument errors of the editing requests: each fails with status 0xC012C00C, makes no out-array
// and leaves the tree as it was; undo and redo with no edit made are success.
TEST_F(Trainer, EditRefusalsLeaveTheTree) {
  ASSERT_EQ(request(5).status, 0u) << vekhost::captured_log();
  const int32_t root = tgen()->largest_id;
  EXPECT_EQ(request(19).status, 0u) << "undo with nothing done";
  EXPECT_EQ(request(13).status, 0u) << "redo with nothing undone";
  EXPECT_EQ(tgen()->largest_id, root);
  ASSERT_EQ(request(17).status, 0u) << vekhost::captured_log();
  const auto tree = all_rows(7);
  const int32_t waiting = queued();
  struct Case {
    int16_t what;
    std::vector<int32_t> ids;
    std::vector<std::string> labels;
    uint32_t status;
    const char *why;
  } cases[] = {
      {2, {2, 3}, {}, 0xC012C00Cu, "regrow of two nodes"},
      {2, {}, {}, 0xC012C00Cu, "regrow of no node"},
      {2, {2}, {"nosuch"}, 0xC012C00Cu, "regrow on an unknown input"},
      {12, std::vector<int32_t>(32767, 2), {}, 0xC012C00Cu, "prune of 32767 nodes"},
      {12, {}, {}, 0xC012C00Cu, "prune of no node"},
      {12, {3, 0}, {}, 0xC012C00Cu, "prune of node 0"},
      {12, {0x7FFFFFFF}, {}, 0xC012C00Cu, "prune of node 0x7FFFFFFF"},
      {24, {}, {}, 0xC012C00Cu, "cut below no node"},
      {29, {1}, {}, 0xC012C00Cu, "clade with one node"},
      {29, {0, 0}, {}, 0xC012C00Cu, "paste below node 0"},
      {29, {1, 0, -1}, {}, 0xC012C00Cu, "copy flag -1"},
      {29, {0x7FFFFFFF, 2}, {}, 0xC012C00Cu, "source 0x7FFFFFFF"},
      {29, {0, 2}, {"ninechars", "m"}, 0xC012C00Cu, "a library of 9 characters"},
      {29, {0, 2}, {"work", std::string(33, 'm')}, 0xC012C00Cu, "a member of 33 characters"},
      {29, {0, 2}, {"nosuchmember"}, 0xC012C00Cu, "import of a data set that does not exist"},
  };
  for (const Case &c : cases) {
    vekhost::clear_conditions();
    Out o = request(c.what, c.ids, {}, c.labels);
    EXPECT_EQ(o.status, c.status) << c.why << "\n" << vekhost::captured_log();
    if (c.status != 0) {
      for (GebArray *a : o.a) EXPECT_EQ(a, nullptr) << c.why;
    }
    EXPECT_EQ(queued(), waiting) << c.why;
    const auto now = all_rows(7);
    EXPECT_EQ(now.size(), tree.size()) << c.why;
    EXPECT_EQ(now, tree) << c.why;
  }
  // Node ids that the ranges above refuse, with their messages.
  vekhost::clear_conditions();
  request(12, {3, 0});
  EXPECT_TRUE(raised(292));
  vekhost::clear_conditions();
  request(24);
  EXPECT_TRUE(raised(388));
  vekhost::clear_conditions();
  request(29, {0, 0});
  EXPECT_TRUE(raised(166));
  vekhost::clear_conditions();
  request(2, {2, 3});
  EXPECT_TRUE(raised(387));
  // A clade is copied from a single tree being edited only; the message says which is missing.
  const int32_t kind = tgen()->model_kind;
  tgen()->model_kind = KEL_KIND_FOREST;
  auto pending = [](const std::string &text) {
    for (const vekhost::Condition &c : vekhost::pending_conditions())
      if (vekhost::condition_text(c).find(text) != std::string::npos) return true;
    return false;
  };
  vekhost::clear_conditions();
  EXPECT_EQ(request(29, {1, 0}).status, 0xC012C00Cu);
  EXPECT_TRUE(pending("a clade is copied from a single tree only, not from a model of kind 8"));
  tgen()->model_kind = kind;
  KelContext *ctx = state()->context;
  const uint32_t flags = ctx->run_flags;
  ctx->run_flags &= ~static_cast<uint32_t>(SYL_RUN_EDITING);
  vekhost::clear_conditions();
  EXPECT_EQ(request(29, {1, 0}).status, 0xC012C00Cu);
  EXPECT_TRUE(pending("a clade is copied only while the tree is being edited"));
  ctx->run_flags = flags;
  EXPECT_EQ(all_rows(7), tree);
}

// A clade copied from the root (count 0, nothing queued) and pasted below leaf 2: the count is the
// number of nodes added, and the node is queued for the client (kind 5).  Undo takes the paste
// back, redo brings it again; a cut below the root (request 24) leaves the root alone, and undo
// brings the tree back.  (Undo keeps the identifiers handed out since, as the procedure's UNDO
// does, so the rows are compared by count here; the program test compares them whole.)
TEST_F(Trainer, CladeCutUndoAndRedo) {
  train();
  ASSERT_EQ(request(10).status, 0u);
  while (state()->pack_state != nullptr) request(9);
  ASSERT_EQ(queued(), 0) << "what training queued is fetched";
  // The tree as the client sees it after an edit: assessed, then handed out; then the
  // interactive mode again for the next edit.
  auto settled = [&]() {
    EXPECT_EQ(request(18).status, 0u) << vekhost::captured_log();
    auto rows = all_rows(7);
    EXPECT_EQ(request(5).status, 0u) << vekhost::captured_log();
    while (queued() > 0 && request(10).status == 0)
      while (state()->pack_state != nullptr) request(9);
    return rows;
  };
  const auto tree = settled();
  ASSERT_GT(tree.size(), 10u);
  Out o = request(29, {1, 0});
  ASSERT_EQ(o.status, 0u) << vekhost::captured_log();
  EXPECT_EQ(o.text(0), "(0)");
  EXPECT_EQ(queued(), 0);
  const int32_t before = tgen()->largest_id;
  o = request(29, {0, 2});
  ASSERT_EQ(o.status, 0u) << vekhost::captured_log();
  const int32_t added = tgen()->largest_id - before;
  ASSERT_GT(added, 0) << "leaf 2 gets the root's clade";
  EXPECT_EQ(o.text(0), "(" + std::to_string(added) + ")");
  ASSERT_EQ(queued(), 1);
  SylrQueueEntry e{};
  ASSERT_EQ(sylim15(state()->queue, &e), 0);
  EXPECT_EQ(e.node, 2);
  EXPECT_EQ(e.value, 0);
  const auto pasted = settled();
  EXPECT_GT(pasted.size(), tree.size());
  ASSERT_EQ(request(19).status, 0u) << vekhost::captured_log();
  EXPECT_EQ(settled().size(), tree.size()) << "undo of the paste";
  ASSERT_EQ(request(13).status, 0u) << vekhost::captured_log();
  EXPECT_EQ(settled().size(), pasted.size()) << "redo of the paste";
  ASSERT_EQ(request(19).status, 0u);
  ASSERT_EQ(request(24, {1}).status, 0u) << vekhost::captured_log();
  EXPECT_EQ(queued(), 0) << "a cut queues nothing";
  EXPECT_LT(settled().size(), tree.size()) << "the root's subtree is cut";
  ASSERT_EQ(request(19).status, 0u);
  EXPECT_EQ(settled().size(), tree.size()) << "undo of the cut";
}

// Prune, undo and redo through the component give the trees of the procedure's PRUNE, UNDO and
// REDO on the same trained model; regrowing the pruned node (request 2) gives the tree of its SPLIT.
TEST(SylrTrainProgram, EditsGiveTheProceduresTrees) {
  TempDir dir;
  const std::string lib = "libname ex 'examples/data'; libname o '" + dir.path.string() + "'; ";
  const std::string model = "target species / level=nominal; "
                            "input sepal_length sepal_width petal_length petal_width / level=interval; ";
  // The procedure leaves the interactive mode with each SAVE, the component with each assessment
  // (request 18, which SAVE does too): each edit starts it again.
  auto pr = run(lib + "proc sylva data=ex.iris initonly; " + model + "save model=o.u; run; " +
                "proc sylva data=ex.iris; " + model + "interact; train; save model=o.t; run; " +
                "interact; prune nodes=3; save model=o.p; run; interact; undo; save model=o.n; run; " +
                "interact; redo; save model=o.r; run; interact; split node=3; save model=o.s; run; quit;");
  ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
  ASSERT_NE(dir.lines("t.csv"), dir.lines("p.csv")) << "node 3 has a subtree to prune";
  std::string program = lib + "declare sylvarium c; call c.Load('o.u'); ";
  for (const char *edit : {"17, ()", "12, (3)", "19, ()", "13, ()", "2, (3)"})
    program += std::string("call c.InternalRequest(5, (), (), (), ()); call c.InternalRequest(") + edit +
               ", (), (), ()); call c.InternalRequest(18, (), (), (), ()); call c.InternalRequest(7) out=o.c" +
               (edit[0] == '1' && edit[1] == '7' ? "t" : edit[0] == '2' ? "s" : edit[1] == '2' ? "p" : edit[1] == '9' ? "n" : "r") +
               " untilempty; ";
  pr = run(program + "delete c;");
  ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
  EXPECT_EQ(dir.lines("ct.csv"), dir.lines("t.csv")) << "train";
  EXPECT_EQ(dir.lines("cp.csv"), dir.lines("p.csv")) << "prune";
  EXPECT_EQ(dir.lines("cn.csv"), dir.lines("n.csv")) << "undo";
  EXPECT_EQ(dir.lines("cr.csv"), dir.lines("r.csv")) << "redo";
  EXPECT_EQ(dir.lines("cs.csv"), dir.lines("s.csv")) << "regrow";
}

}  // namespace

// ----- plots, score code and scoring -----------------------------------------------------------------

// The score code of request 23 (switch r and leaf identifiers on) and the table of request 28 (the
// default switches) are the procedure's CODE FILE= RESIDUAL and SCORE OUT= for the same tree, whole.
TEST(SylrTrainProgram, CodeAndScoreAsTheProcedure) {
  TempDir dir;
  const std::string lib = "libname ex 'examples/data'; libname o '" + dir.path.string() + "'; ";
  const std::string statements =
      "target species / level=nominal; input sepal_length sepal_width petal_length petal_width / level=interval;";
  const std::string theirs = (dir.path / "p.txt").string(), ours = (dir.path / "c.txt").string(),
                    grouped = (dir.path / "pg.txt").string(), ours_grouped = (dir.path / "cg.txt").string();
  auto pr = run(lib + "proc sylva data=ex.iris initonly; " + statements + " save model=o.u; run; " +
                "proc sylva data=ex.iris; " + statements + " interact; train; code file='" + theirs +
                "' residual; code file='" + grouped + "' residual group=pfx; score out=o.s; run;");
  ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
  pr = run(lib + "declare sylvarium c; call c.Load('o.u'); call c.InternalRequest(5, (), (), (), ()); "
                 "call c.InternalRequest(17, (), (), (), ()); call c.InternalRequest(23, (1, 0, 0, 1, 1, 0), (), (), ('" +
           ours + "')); call c.InternalRequest(23, (1, 1, 0, 1, 1, 0), (), (), ('" + ours_grouped +
           "', 'pfx')); call c.InternalRequest(28, (), (), (), ('o', 'c')); delete c;");
  ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
  // The code writer's variable importance lives in the tree and goes with the component.
  EXPECT_EQ(vekhost::geb_last_release_blocks(), 0) << "pool blocks left after delete";
  const auto code = dir.lines("c.txt");
  ASSERT_GT(code.size(), 20u);
  EXPECT_EQ(code, dir.lines("p.txt"));
  // With a prefix given as the second text.
  const auto prefixed = dir.lines("cg.txt");
  ASSERT_GT(prefixed.size(), 20u);
  EXPECT_EQ(prefixed, dir.lines("pg.txt"));
  const auto scored = dir.lines("s.csv");
  ASSERT_EQ(scored.size(), 151u);
  EXPECT_EQ(dir.lines("c.csv"), scored);
}

// An option tree loaded into the component has no score code: request 23 answers the status
// that says why, and writes no file (the leaf-path code would follow the first option only).
TEST(SylrTrainProgram, OptionTreeHasNoCode) {
  TempDir dir;
  const std::string lib = "libname ex 'examples/data'; libname o '" + dir.path.string() + "'; ";
  auto pr = run(lib + "proc sylva data=ex.iris proc=option maxdepth=2; target species / level=nominal; "
                      "input sepal_length sepal_width petal_length petal_width / level=interval; save model=o.m; "
                      "run; quit;");
  ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
  vekhost::clear_captured();
  const std::string file = (dir.path / "c.txt").string();
  pr = run(lib + "declare sylvarium c; call c.Load('o.m'); call c.InternalRequest(23, (1, 0, 0, 1, 1, 0), (), (), ('" +
           file + "')); delete c;");
  EXPECT_NE(vekhost::captured_log().find("The option tree sends each observation down every option of a node and "
                                         "averages them, which score code cannot express; no score code is written."),
            std::string::npos)
      << vekhost::captured_log();
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Argument errors of requests 22, 23, 25 and 28: status 0xC012C00C with the request's code, no
// out-array, nothing queued, no table or file made.
TEST_F(Trainer, OutputRefusals) {
  train();
  while (queued() > 0) all_rows(10);
  const std::string file = (dir->path / "code.txt").string();
  struct Case {
    int16_t what;
    std::vector<int32_t> ids;
    std::vector<std::string> labels;
    uint32_t code;
    const char *why;
  } cases[] = {
      {22, {}, {}, 166, "a plot of no input"},
      {22, {-2}, {"petal_length"}, 323, "a plot below node -2"},
      {22, {}, {"nosuch"}, 207, "a plot of an unknown input"},
      {25, {}, {}, 166, "bins of no input"},
      {23, {0, 0, 0, 0, 0, 0}, {file}, 166, "code without a file"},
      {23, {1, 0, 0}, {file}, 388, "three switches of six"},
      {23, {1, 1, 0, 0, 0, 0}, {file}, 388, "a prefix announced and not given"},
      {23, {1, 0, 0, 0, 0, 0}, {}, 388, "a file announced and not given"},
      {28, {}, {"sylrt"}, 166, "a score table of one name"},
      {28, {}, {"ninechars", "sc"}, 388, "a library of 9 characters"},
      {28, {}, {"sylrt", std::string(33, 'm')}, 388, "a member of 33 characters"},
      {28, {}, {"sylrt", ""}, 388, "an empty member"},
      {28, {3, 999}, {"sylrt", "sc"}, 387, "score switch 999"},
      {28, std::vector<int32_t>(0x7FFF, 3), {"sylrt", "sc"}, 292, "32767 score switches"},
  };
  for (const Case &c : cases) {
    vekhost::clear_conditions();
    Out o = request(c.what, c.ids, {}, c.labels);
    EXPECT_EQ(o.status, 0xC012C00Cu) << c.why;
    if (c.code != 207) {
      EXPECT_TRUE(raised(c.code)) << c.why;
    }
    for (GebArray *a : o.a) EXPECT_EQ(a, nullptr) << c.why;
    EXPECT_EQ(queued(), 0) << c.why;
  }
  EXPECT_FALSE(std::filesystem::exists(dir->path / "sc.csv"));
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Request 28 without training data named stops with 198; a pass that fails part-way (the host
// refuses a row of the output) leaves no scored table; the request again writes every row.
TEST_F(Trainer, ScoringTheTrainingData) {
  train();
  KelContext *c = context();
  const KelName32 member = c->training_member;
  if (c->data_table != nullptr) {
    xoclose(c->data_table, 0);
    c->data_table = nullptr;
  }
  c->training_member.length = 0;
  Out o = request(28, {}, {}, {"sylrt", "nd"});
  EXPECT_EQ(o.status, 0xC012C0C6u);
  EXPECT_FALSE(std::filesystem::exists(dir->path / "nd.csv"));
  c->training_member = member;
  vekhost::fail_write_at("SYLRT.PARTIAL", 50);
  o = request(28, {}, {}, {"sylrt", "partial"});
  vekhost::fail_write_at("SYLRT.PARTIAL", 0);
  EXPECT_NE(o.status, 0u) << vekhost::captured_log();
  EXPECT_FALSE(std::filesystem::exists(dir->path / "partial.csv")) << "a failed pass keeps no table";
  o = request(28, {26, 3, 27, 4}, {}, {"sylrt", "partial"});
  EXPECT_EQ(o.status, 0u) << vekhost::captured_log();
  const auto scored = dir->lines("partial.csv");
  ASSERT_EQ(scored.size(), 151u);
  EXPECT_NE(scored[0].find("_NODE_"), std::string::npos) << scored[0];
  EXPECT_NE(c->run_flags & 0x800u, 0u) << "the training data marked as scored";
  EXPECT_NE(c->data_table, nullptr) << "the training data stay open";
}

// Request 22 bins the named inputs in one pass; request 25 gives an interval input's bins and
// their range (4 bins: 6 values), and a class input's bins alone with its values queued (kind 7).
// An input never plotted has no bins: four empty arrays.
TEST_F(Trainer, PlotBinsOfInputs) {
  ASSERT_EQ(sylrV1m0CompLocalStubLoad(ref, &ctx, U"sylrt.n"), 0u) << vekhost::captured_log();
  ASSERT_EQ(request(5).status, 0u) << vekhost::captured_log();
  while (queued() > 0) all_rows(10);
  Out o = request(25, {}, {}, {"age"});
  EXPECT_EQ(o.status, 0u);
  for (GebArray *a : o.a) EXPECT_EQ(a == nullptr ? -1 : a->count, 0) << "no bins yet";
  tgen()->plot_word = 4;
  o = request(22, {1}, {}, {"age", "job"});
  ASSERT_EQ(o.status, 0u) << vekhost::captured_log();
  EXPECT_EQ(queued(), 0);
  o = request(25, {}, {}, {"age"});
  ASSERT_EQ(o.status, 0u) << vekhost::captured_log();
  ASSERT_EQ(o.a[1]->count, 6);
  ASSERT_EQ(o.a[0]->count, 3);
  EXPECT_EQ(static_cast<int32_t *>(o.a[0]->elements)[0], 2);
  // The event counts of credit's 600 rows (computed apart): no missing age, then 94, 73 and 60
  // over three equal widths of 19 to 75; the range last.
  EXPECT_EQ(o.text(1), "(0,94,73,60,19,75)");
  EXPECT_EQ(queued(), 0) << "an interval input queues nothing";
  o = request(25, {}, {}, {"job"});
  ASSERT_EQ(o.status, 0u) << vekhost::captured_log();
  ASSERT_EQ(o.a[0]->count, 3);
  EXPECT_NE(static_cast<int32_t *>(o.a[0]->elements)[0], 2);
  ASSERT_EQ(o.a[1]->count, 4) << "the bins alone";
  // 4 rows without a job have the event; the 227 events in all are spread over the bins.
  const double *x = static_cast<double *>(o.a[1]->elements);
  EXPECT_EQ(x[0], 4);
  EXPECT_EQ(x[0] + x[1] + x[2] + x[3], 227);
  EXPECT_EQ(queued(), 1) << "a class input's values are queued";
  const auto rows = all_rows(10);
  EXPECT_FALSE(rows.empty());
}
