// The optimisation server image through its interface: the stamped option block, the numbered
// routines, NLOPTIONS read by the image into the block, and the images the procedure refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "qjr/control/qjrctx.h"
#include "qjr/estimate/qjrlik.h"
#include "qjr/estimate/qjrnlosrv.h"

namespace {

// f(x) = sum (i + 1) (x_i - c_i)^2 with c = (1.5, -2, 0.25): its minimum is c and f there is 0.
const double kCentre[3] = {1.5, -2.0, 0.25};
struct Calls {
  int function = 0, gradient = 0, hessian = 0, term = 0;
} calls;

double quadratic(const double *x, double *g) {
  double f = 0;
  for (int i = 0; i < 3; ++i) {
    const double d = x[i] - kCentre[i];
    f += (i + 1) * d * d;
    if (g != nullptr) g[i] = 2.0 * (i + 1) * d;
  }
  return f;
}
int function(QjrNloServer *s) {
  ++calls.function;
  s->problem->user->objective = quadratic(s->problem->iteration->x, nullptr);
  return 0;
}
int gradient(QjrNloServer *s) {
  ++calls.gradient;
  s->problem->user->objective = quadratic(s->problem->iteration->x, s->problem->user->gradient);
  return 0;
}
int hessian(QjrNloServer *s) {
  ++calls.hessian;
  s->problem->user->objective = quadratic(s->problem->iteration->x, s->problem->user->gradient);
  if (*s->problem->technique == QJR_TECH_CONGRA) return 0;  // gradient only, as the procedure's callback
  double *H = s->problem->hessian->H;
  std::memset(H, 0, 6 * sizeof(double));
  H[0] = 2, H[2] = 4, H[5] = 6;  // packed diagonal (0,0), (1,1), (2,2)
  return 0;
}
int term(QjrNloServer *) {
  ++calls.term;
  return 0;
}

// Loads the image into a fresh context inside a step frame and runs body on it.
vekhost::StepResult withServer(QjrContext &ctx, const std::function<void(QjrNloServer *)> &body) {
  return vekhost::run_step([&] {
    std::memset(&ctx, 0, sizeof ctx);
    ASSERT_EQ(Get_NlpStr(&ctx), 0);
    ASSERT_NE(ctx.nloServer, nullptr);
    body(ctx.nloServer);
    qjr_nlo_release(&ctx);
  });
}

// An NLOPTIONS record with numbers in the given slots and the given flags.
struct Node {
  VekStmtRecord rec{};
  std::vector<unsigned char> slots = std::vector<unsigned char>(81 * VEK_SLOT_SIZE, 0);
  Node(std::initializer_list<std::pair<int, double>> numbers, std::initializer_list<int> flags) {
    std::memcpy(rec.keyword, "NLOPTION", 8);
    rec.slots = slots.data();
    rec.slot_count = 81;
    for (auto [k, v] : numbers) {
      vek_slot(&rec, k)->kind = VEK_SLOT_NUMBER;
      vek_slot(&rec, k)->value.number = v;
    }
    for (int f : flags) rec.flags[f / 8] |= static_cast<unsigned char>(0x80u >> (f % 8));
  }
};

TEST(QjrNloImage, LoadingStampsTheBlockAndEveryRoutineServesARun) {
  QjrContext ctx;
  const auto r = withServer(ctx, [&](QjrNloServer *s) {
    QjrNloBlock *b = s->options;
    EXPECT_EQ(b->layout, 19840926);
    EXPECT_EQ(b->hessianFlag, 1);
    EXPECT_EQ(b->printWord, 0);
    EXPECT_EQ(s->vector, s->routines);
    for (int slot : {0, 2, 4, 5, 13, 30, 32}) EXPECT_NE(s->vector[slot], nullptr) << slot;
    const QjrNloProblem *p = s->problem;
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->user && p->technique && p->state && p->iteration && p->hessian);
    EXPECT_EQ(qjr_nlo_slot(s, QJR_NLO_OWN_TERM)(s), 0);
    // A problem with no start is refused.
    EXPECT_NE(qjr_nlo_slot(s, QJR_NLO_PREPARE)(s), 0);
    // Two runs with a release of the group between them: Newton reaches the minimum of the
    // quadratic in one step from anywhere.
    for (int round = 0; round < 2; ++round) {
      double x[3] = {10.0, 3.0, -7.0 + round};
      calls = Calls{};
      b->n = 3;
      b->x = x;
      b->technique = QJR_TECH_NRRIDG;
      b->capabilities = QJR_NLO_HAS_FUNCTION | QJR_NLO_HAS_GRADIENT | QJR_NLO_HAS_HESSIAN | QJR_NLO_HAS_TERM;
      qjr_nlo_install(s, QJR_NLO_FUNCTION, function);
      qjr_nlo_install(s, QJR_NLO_GRADIENT, gradient);
      qjr_nlo_install(s, QJR_NLO_HESSIAN, hessian);
      qjr_nlo_install(s, QJR_NLO_TERM, term);
      ASSERT_EQ(qjr_nlo_slot(s, QJR_NLO_PREPARE)(s), 0);
      EXPECT_EQ(*p->technique, QJR_TECH_NRRIDG);
      EXPECT_EQ(p->hessian->length, 6);
      EXPECT_EQ(p->user->n, 3);
      const int rc = qjr_nlo_slot(s, QJR_NLO_RUN)(s);
      EXPECT_EQ(rc, 1);  // converged after one iteration
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], kCentre[i], 1e-12);
      EXPECT_EQ(p->iteration->finalIteration, 1.0);
      EXPECT_EQ(calls.term, 1);
      EXPECT_EQ(calls.hessian, 2);  // the start and the accepted point
      EXPECT_GE(calls.function, 1);
      ASSERT_EQ(qjr_nlo_slot(s, QJR_NLO_REPORT)(s), 0);
      EXPECT_EQ(std::string(p->state->report).rfind("Optimisation by NRRIDG: 1 iterations, ", 0), 0u)
          << p->state->report;
      EXPECT_EQ(qjr_nlo_slot(s, QJR_NLO_RELEASE_RUN)(s), 0);
      EXPECT_EQ(p->hessian->H, nullptr);
      // A run without its storage fails rather than reading freed memory.
      EXPECT_LT(qjr_nlo_slot(s, QJR_NLO_RUN)(s), 0);
      EXPECT_EQ(qjr_nlo_slot(s, QJR_NLO_RELEASE_GROUP)(s), 0);
      EXPECT_EQ(qjr_nlo_slot(s, QJR_NLO_RELEASE_GROUP)(s), 0);
    }
    // CONGRA is given no Hessian (the start's is left zero): it still reaches the minimum.
    double x[3] = {10.0, 3.0, -7.0};
    b->x = x;
    b->technique = QJR_TECH_CONGRA;
    b->absgconv = 1e-10;
    b->gconv = 1e-30;
    ASSERT_EQ(qjr_nlo_slot(s, QJR_NLO_PREPARE)(s), 0);
    EXPECT_GE(qjr_nlo_slot(s, QJR_NLO_RUN)(s), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], kCentre[i], 1e-9);
    qjr_nlo_slot(s, QJR_NLO_RELEASE_RUN)(s);
  });
  EXPECT_FALSE(r.ended);
}

// NLOPTIONS goes to the image with the context's block and the node; what it read arrives in the
// server's block, whose flag at +0x64 is set again; the print templates follow NOPRINT of PROC.
TEST(QjrNloImage, NloptionsAreReadByTheImageIntoTheServersBlock) {
  for (int noPrint : {0, 1}) {
    QjrContext ctx;
    withServer(ctx, [&](QjrNloServer *s) {
      ctx.noPrint = static_cast<uint8_t>(noPrint);
      s->options->hessianFlag = 0;
      Node node({{41, 8}, {31, 7}, {30, 99}, {3, 1e-12}, {20, 1e-30}, {12, 1e-9}, {2, 1e-4}, {70, 3}, {71, 2}, {74, 4}, {76, 5}},
                {8});
      ASSERT_EQ(p_nloptions(&ctx, &node.rec), 0);
      const QjrNloBlock *b = s->options;
      EXPECT_EQ(b->technique, QJR_TECH_LEVMAR);
      EXPECT_EQ(ctx.technique, QJR_TECH_LEVMAR);
      EXPECT_EQ(b->maxIter, 7);
      EXPECT_EQ(b->maxFunc, 99);
      EXPECT_EQ(b->absgconv, 1e-12);
      EXPECT_EQ(b->gconv, 1e-30);
      EXPECT_EQ(b->fconv, 1e-9);
      EXPECT_EQ(b->absfconv, 1e-4);
      EXPECT_EQ(b->absfconvCount, 3);
      EXPECT_EQ(b->absgconvCount, 2);
      EXPECT_EQ(b->fconvCount, 4);
      EXPECT_EQ(b->gconvCount, 5);
      EXPECT_EQ(b->noPrint, 1);
      EXPECT_EQ(b->hessianFlag, 1);
      EXPECT_EQ(b->layout, 19840926);
      EXPECT_NE(b->capabilities & QJR_NLO_HAS_PRINT, 0u);
      EXPECT_NE(s->vector[QJR_NLO_ITERATION], nullptr);
      const QjrNloState *st = s->problem->state;
      EXPECT_EQ(ctx.optimiserEcho, noPrint ? 0 : 1);
      EXPECT_EQ(st->printLevel, noPrint ? 1 : 8);
      EXPECT_EQ(st->suppress, noPrint ? 1 : 0);
      EXPECT_STREQ(st->templates[QJR_NLO_T_ITERSTART], noPrint ? "" : "IterStart");
      EXPECT_STREQ(st->templates[QJR_NLO_T_CONVERGENCE], noPrint ? "" : "ConvergenceStatus");
      EXPECT_STREQ(st->templates[QJR_NLO_T_ESTSTART], "");
      // The iteration title from the server's iteration number.
      s->problem->iteration->iteration = 12;
      s->options->context = &ctx;
      qjr_nlo_slot(s, QJR_NLO_ITERATION)(s);
      EXPECT_STREQ(ctx.iterationTitle, "Iteration 12");
      EXPECT_EQ(ctx.iterationTitleLength, 12);
      ASSERT_EQ(qjr_nlo_slot(s, QJR_NLO_HEADER)(s), 0);
      EXPECT_STREQ(s->problem->state->header, "Optimisation of the likelihood");
      // Options the statement leaves out keep what the block held.
      Node again({{31, 3}}, {});
      ASSERT_EQ(p_nloptions(&ctx, &again.rec), 0);
      EXPECT_EQ(b->technique, QJR_TECH_LEVMAR);
      EXPECT_EQ(b->maxIter, 3);
    });
  }
}

// A server block reporting mode 2 ends the step with 675/836 and status 3000; without a server
// (a least-squares model) the statement is ignored with 675/843.
TEST(QjrNloImage, AModeConflictEndsTheStepAndLeastSquaresIgnoresTheStatement) {
  QjrContext ctx;
  vekhost::clear_captured();
  Node node({{41, 4}}, {});  // outside the frame that the exit leaves
  const auto r = withServer(ctx, [&](QjrNloServer *s) {
    s->options->mode = 2;
    p_nloptions(&ctx, &node.rec);
    ADD_FAILURE() << "the step went on";
  });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.status, 3000);
  EXPECT_NE(vekhost::captured_log().find("ERROR: The NLOPTIONS statement asks for a mode the optimiser cannot run."),
            std::string::npos)
      << vekhost::captured_log();
  vekhost::clear_captured();
  const auto ls = vekhost::run_step([&] {
    std::memset(&ctx, 0, sizeof ctx);
    ctx.leastSquares = 1;
    EXPECT_EQ(p_nloptions(&ctx, &node.rec), 1);
  });
  EXPECT_FALSE(ls.ended);
  EXPECT_NE(vekhost::captured_log().find("NLOPTIONS has no effect on a least-squares model"), std::string::npos);
}

// An image whose block lacks this layout's stamp is refused and released.
TEST(QjrNloImage, AnImageOfAnotherLayoutIsRefused) {
  const std::string keep = vekhost::module_dir();
  vekhost::set_module_dir(QJR_STALE_IMAGE_DIR);
  vekhost::clear_captured();
  QjrContext ctx;
  const auto r = vekhost::run_step([&] {
    std::memset(&ctx, 0, sizeof ctx);
    EXPECT_EQ(Get_NlpStr(&ctx), 1);
    EXPECT_EQ(ctx.nloServer, nullptr);
  });
  vekhost::set_module_dir(keep);
  EXPECT_FALSE(r.ended);
  EXPECT_NE(vekhost::captured_log().find("could not load veknlobr bridge: Bye."), std::string::npos)
      << vekhost::captured_log();
}

}  // namespace
