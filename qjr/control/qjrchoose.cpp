// The choice of the final model of a selection by CHOOSE=: the step whose criterion is smallest,
// fitted, printed, scored and written out again as the model of the BY group.
#define DSUP_MODULE "qjrchoose"
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsup/cond.h"
#include "qjr/control/qjrctx.h"
#include "qjr/control/qjroest.h"
#include "qjr/control/qjrtab.h"
#include "qjr/results/qjrcode.h"

namespace {
constexpr double kLargest = 1.7976931348623157e+308;
constexpr double kEqual = 1.110223024625157e-13;

// The criterion of a step that a CHOOSE= code ranks by.
double criterionOf(const QjrStepModel *r, int criterion) {
  switch (criterion) {
    case 1: return r->criteria.aic;
    case 2: return r->criteria.sbc;
    case 5: case 6: case 10: return r->criteria.validation;
    case 7: case 8: case 9: case 11: return r->criteria.crossValidation;
    default: return dsup_missing();
  }
}

// A missing value, or one that is not a number at all, cannot rank a step.
bool usable(double v) { return !wzmis(v) && std::isfinite(v); }
}  // namespace

const char *qjr_choose_name(int criterion) {
  static const char *const names[] = {"NONE", "AIC", "SBC", "NONE", "NONE", "VERROR",
                                      "VMISC", "XERROR", "XMISC", "TDECDATA", "VDECDATA", "XDECDATA"};
  return criterion >= 0 && criterion <= 11 ? names[criterion] : "NONE";
}

const QjrStepModel *qjr_choose_step(const QjrStepModel *head, int criterion) {
  if (head == nullptr) return nullptr;
  if (criterion == 0) {
    const QjrStepModel *last = head;
    while (last->next != nullptr) last = last->next;
    return last;
  }
  double best = kLargest;
  const QjrStepModel *chosen = nullptr;
  int chosenParameters = 0;
  for (const QjrStepModel *r = head; r != nullptr; r = r->next) {
    const double v = criterionOf(r, criterion);
    if (!usable(v)) continue;
    if (std::fabs(best - v) <= kEqual * std::fmax(std::fabs(best), std::fabs(v))) {
      if (chosen == nullptr || r->parameters < chosenParameters) {
        chosen = r;
        chosenParameters = r->parameters;
      }
    } else if (v < best) {
      best = v;
      chosen = r;
      chosenParameters = r->parameters;
    }
  }
  // No step with a usable value: the starting model.
  return chosen != nullptr ? chosen : head;
}

int Select_Model(QjrContext *ctx) {
  const int c = ctx->chooseCriterion;
  const QjrStepModel *chosen = qjr_choose_step(ctx->stepChainHead, c);
  if (chosen == nullptr) return 0;
  ctx->chosenStep = chosen->step;
  if (!ctx->noPrint) {
    char format[256], text[400];
    int length = 0;
    if (wkread(675, 52, format, sizeof format, &length) != 0 || length <= 0)
      std::snprintf(format, sizeof format, "%s", "CHOOSE=%s: the model of step %d.");
    else
      format[length < static_cast<int>(sizeof format) ? length : static_cast<int>(sizeof format) - 1] = '\0';
    std::snprintf(text, sizeof text, format, qjr_choose_name(c), chosen->step);
    qjr_note(text);
  }
  // The chosen model's rows: OUTEST= marks them with the criterion, the scored rows carry minus
  // the step (mode 2, or 1 for CHOOSE=NONE).
  qjr_fill(ctx->outputs.chosen, 8, qjr_choose_name(c));
  ctx->reprint = c == 0 ? 1 : 2;
  const int rc = qjr_selection_refit(ctx, chosen);
  ctx->reprint = 0;
  std::memset(ctx->outputs.chosen, ' ', sizeof ctx->outputs.chosen);
  if (rc > 0) return rc;
  FlushOutterms(ctx);
  // Every CODE statement writes the chosen model's code; a code that failed fails the step.
  const int code = qjr_code_all(ctx);
  if (code > ctx->worstCode) ctx->worstCode = code;
  return 0;
}
