// The regression step: its set-up, one data pass and fit per BY group, and its end with the worst
// return code.
#define DSUP_MODULE "qjrmain"
#include <cmath>
#include <cstring>

#include "dsup/vekcat.h"

#include "qjr/control/qjrctx.h"
#include "qjr/control/qjrgrm.h"
#include "qjr/results/qjrcode.h"
#include "qjr/estimate/qjrnlosrv.h"

namespace {
void raise(QjrContext *ctx, int code) {
  if (code > ctx->worstCode) ctx->worstCode = code;
}

[[noreturn]] void unavailable(QjrContext *ctx, int rc);

// The statements after the PROC statement that have their own handlers, by their first eight
// characters.
void otherStatements(QjrContext *ctx) {
  for (VekStmtRecord *r = ctx->procNode->next; r != nullptr; r = r->next) {
    int rc = 0;
    if (std::memcmp(r->keyword, "NLOPTION", 8) == 0) {
      p_nloptions(ctx, r);  // 1: ignored with its message
      continue;
    }
    if (std::memcmp(r->keyword, "CODE    ", 8) == 0) {
      // A CODE statement that cannot be run ends the step with its status (its message printed).
      if ((rc = p_code(ctx, r)) != 0) qjrexit(ctx, rc);
      continue;
    }
    else if (std::memcmp(r->keyword, "SCORE   ", 8) == 0) rc = p_score(ctx, r);
    else if (std::memcmp(r->keyword, "DECISION", 8) == 0) {
      // A decision table that cannot be used ends the step with its status (its message printed).
      if ((rc = p_decision(ctx, r)) != 0) qjrexit(ctx, rc);
    } else if (std::memcmp(r->keyword, "REMOTE  ", 8) == 0) {
      // A REMOTE statement is kept for a server that runs elsewhere, in its remote record; the
      // server loaded here runs in this process and has none, so the statement has no effect.
      if (ctx->nloServer != nullptr && ctx->nloServer->remote != nullptr)
        static_cast<QjrNloRemote *>(ctx->nloServer->remote)->statement = r;
    }
    if (rc != 0) unavailable(ctx, rc);
  }
}

[[noreturn]] void finish(QjrContext *ctx) {
  xexit(ctx->worstCode, ctx->byGroupNumber);
  __builtin_trap();
}

// A failed step of an unbuilt part: its traceback, and the step ends with 1012.
[[noreturn]] void unavailable(QjrContext *ctx, int rc) {
  xprrlog(0, VEK_COND_TRACE);
  (void)rc;
  raise(ctx, QJR_EXIT_SETUP);
  qjrexit(ctx, ctx->worstCode);
}
}  // namespace

void qjrexit(QjrContext *ctx, int code) {
  // A step that ends early keeps no half-written output data set.
  if (ctx != nullptr) {
    if (code > 4)
      for (QjrScoreRequest *r = ctx->score.requests; r != nullptr; r = r->next) r->failed = 1;
    qjr_score_close(ctx);
    qjr_outputs_end(ctx, false);
    qjr_nlo_release(ctx);
    qjr_threads_release(ctx);
  }
  if (ctx != nullptr) qjr_step_lines_end(ctx);
  if (ctx != nullptr && ctx->catalog != nullptr) {
    kel_qjdb_delete(ctx->catalog);
    ctx->catalog = nullptr;
  }
  xexit(code, 0);
  __builtin_trap();
}

int logiini(QjrContext *ctx) {
  std::memset(ctx, 0, sizeof *ctx);
  KelStatementGrammar *g = qjregg();
  const int st = xsparse(g, 0);
  if (st != 0) qjrexit(ctx, st == VEK_PARSE_NO_MEMORY ? QJR_EXIT_MEMORY : QJR_EXIT_STATEMENT);
  VekStmtRecord *proc = kel_grm_proc_record();
  if (proc == nullptr) qjrexit(ctx, 0);
  ctx->procNode = proc;
  if (p_proc(ctx, proc) != 0) return 1;
  otherStatements(ctx);
  p_perform(ctx);
  if (const int rc = decmisc(ctx); rc != 0) qjrexit(ctx, rc);
  if (ctx->chooseCriterion == 12) ctx->chooseCriterion = 0;
  // The temporary entry that keeps each group's cross-products for the fits of its steps.
  if (qjr_temporary_entry(&ctx->crossProductFile) != 0) qjrexit(ctx, QJR_EXIT_SETUP);
  const int rc = logidta(ctx);
  if (rc < 0) unavailable(ctx, rc);
  if (rc != 0) return 1;
  // The step lines of a selection that prints.
  if (ctx->selectionInUse && !ctx->noPrint && logipr3(ctx) != 0) qjrexit(ctx, QJR_EXIT_MEMORY);
  // The SCORE requests' readers and data sets, once the design is known.
  if (qjr_score_outputs(ctx) != 0) return 1;
  return 0;
}

int vekqjreg() {
  QjrContext ctx;
  xinit();
  if (logiini(&ctx) != 0) qjrexit(&ctx, QJR_EXIT_SETUP);
  ctx.firstGroup = 1;
  ctx.byGroupNumber = 0;
  ctx.startTime = wzdttme();
  while (xbynext(ctx.byDataSet) != 0) {
    ++ctx.byGroupNumber;
    const int r = logidat(&ctx);
    if (r != 0) {
      raise(&ctx, r);
      qjrexit(&ctx, ctx.worstCode);
    }
    // OUTMAP holds for every group: written once the design of the first exists.
    // A map that could not be written fails the step, though the fits go on.
    if (ctx.firstGroup && qjr_has(ctx.procNode, QJR_S_OUTMAP) && Outmap(&ctx) != 0) raise(&ctx, QJR_EXIT_SETUP);
    // So are OUTEST= and OUTTERMS=; one that cannot be written fails the step too.
    if (ctx.firstGroup && logiout(&ctx) != 0) raise(&ctx, QJR_EXIT_SETUP);
    ctx.firstGroup = 0;
    switch (ctx.selectionMethod) {
      case 0: {
        bool reported = true;
        if (ctx.leastSquares) {
          if (qjrools(&ctx) != 0) unavailable(&ctx, 0);
        } else if (logiitr(&ctx) <= 0) {
          logiprt(&ctx);
        } else {
          reported = false;
        }
        // Without selection the fitted model is the chosen one.
        if (reported) FlushOutterms(&ctx);
        // Every CODE statement writes the fitted model's code; a code that failed fails the step.
        if (reported) raise(&ctx, qjr_code_all(&ctx));
        break;
      }
      case 1:
        forward(&ctx);
        modelsummary(&ctx);
        break;
      case 2:
        backward(&ctx);
        modelsummary(&ctx);
        break;
      case 3:
        stepwise(&ctx);
        modelsummary(&ctx);
        break;
      default:
        break;
    }
    if (ctx.selectionInUse && Select_Model(&ctx) != 0) unavailable(&ctx, 0);
    qjr_threads_group_end(&ctx);
    // The group's use of the optimiser ends; the next group runs it again.
    if (QjrNloRoutine release = qjr_nlo_slot(ctx.nloServer, QJR_NLO_RELEASE_GROUP)) release(ctx.nloServer);
  }
  if (xbyerr(ctx.byDataSet) != 0) {
    raise(&ctx, QJR_EXIT_DATA);
    qjrexit(&ctx, ctx.worstCode);
  }
  // A DATA= data set without a row has no group to fit: the step fails and names it.
  if (ctx.byGroupNumber == 0) {
    char name[48];
    qjr_dataset_name(ctx.byDataSet, name, sizeof name);
    xpmlog(675, 522, name);
    raise(&ctx, QJR_EXIT_SETUP);
  }
  if (qjr_outputs_end(&ctx, true) != 0) raise(&ctx, QJR_EXIT_SETUP);
  // A scored data set whose rows could not all be written is not kept.
  if (qjr_score_close(&ctx) != 0) raise(&ctx, QJR_EXIT_DATA);
  if (ctx.groupPool != nullptr) xmpoold(ctx.groupPool);
  if (ctx.catalog != nullptr) kel_qjdb_delete(ctx.catalog);
  qjr_nlo_release(&ctx);
  qjr_threads_release(&ctx);
  qjr_step_lines_end(&ctx);
  finish(&ctx);
}
