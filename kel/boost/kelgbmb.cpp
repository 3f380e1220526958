// The best iteration of a trained boosted model: the iteration at which the statistic of an
// assessment measure is best in the validation (or training) statistics table.
#define DSUP_MODULE "kelgbmb"
#include <cmath>

#include "kel/assess/kelfit.h"
#include "kel/boost/kelgbm.h"
#include "kel/boost/kelgbmi.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"

int KelGbmSeqGetBest(KelContext *ctx, int32_t measure, int32_t prefer_validation, int32_t *best) {
  if (best != nullptr) *best = INT32_MIN;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelBoostModel *m = nullptr;
  if ((rc = kel_gbm_find(ctx, &m)) != 0) return KEL_GBM_PASS(rc);
  if ((m->flags & KEL_GBM_TRAINED) == 0) return DSUP_RAISE(316);
  if (measure == 10) {
    if (g->flag_word1 & KEL_F1_DECISION_BITS) measure = 2;
    else measure = (ctx->model_flags & KEL_GBM_CTX_INTERVAL) ? 5 : 6;
  }
  const bool priors = (g->flag_word3 & 0x90) && (g->flag_word1 & KEL_F1_SEQ_PRIORS);
  int32_t code = 0;
  bool larger = false;
  switch (measure) {
    case 2:
      code = KEL_FIT_APROF;
      larger = (g->flag_word3 & 0x200000) == 0;
      break;
    case 5:
      code = priors ? KEL_FIT_PASE : KEL_FIT_ASE;
      break;
    case 6:
      code = priors ? KEL_FIT_PMISC : KEL_FIT_MISC;
      break;
    default:
      return 1;
  }
  const bool valid = prefer_validation && (m->flags & KEL_GBM_VALIDATION) && m->valid_table != nullptr;
  const int32_t count = valid ? m->valid_count : m->train_count;
  const int32_t *codes = valid ? m->valid_codes : m->train_codes;
  const double *table = valid ? m->valid_table : m->train_table;
  int32_t column = -1;
  for (int32_t c = 0; c < count && column < 0; ++c)
    if (codes[c] == code) column = c;
  if (column < 0 || table == nullptr || m->iteration_count < 1) return 1;
  int32_t chosen = 0;
  double v = table[column];
  // The tolerance is a size: an iteration must beat the best by more than it, whatever the sign of
  // the measure.
  const double t = std::fabs(v) * 4096 * 1.110223024625157e-16;
  for (int32_t i = 1; i < m->iteration_count; ++i) {
    const double x = table[column + static_cast<int64_t>(i) * count];
    if ((larger && x > v + t) || (!larger && x < v - t)) {
      chosen = i;
      v = x;
    }
  }
  if (best != nullptr) *best = chosen;
  return 0;
}

