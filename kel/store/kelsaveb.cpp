// The boosting groups of a boosted model: its parameters (-24) and the fit statistics of every
// iteration on the training and validation data (-25), and the iteration quantities (-11).
#define DSUP_MODULE "kelsaveb"
#include <cstring>

#include "kel/boost/kelgbm.h"
#include "kel/store/kelsavei.h"
#include "kel/store/kelstore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"

namespace {

// A null return marks a code without a name. Since fit_table rejects such codes up front, it can
// later take the length of the name without another check.
const char *statistic_name(int32_t code) {
  switch (code) {
    case 2: return "APROF";
    case 3: return "ASE";
    case 6: return "AVERR";
    case 7: return "DFT";
    case 8: return "DIV";
    case 9: return "ERR";
    case 14: return "MAX";
    case 15: return "MISC";
    case 18: return "NOBS";
    case 19: return "NW";
    case 20: return "PMISC";
    case 21: return "PROF";
    case 22: return "RASE";
    case 23: return "SSE";
    case 24: return "SUMW";
    case 25: return "PASE";
    default: return nullptr;
  }
}

// Writes one complete group: header, a name row per statistic, the cells of each iteration two to
// a row, and END. With 3 iterations and 9 statistics that is 1 + 9 + 3 * 5 + 1 = 26 rows.
int fit_table(KelModelWriter *w, KelBoostModel *model, int32_t iterations, int32_t n, const int32_t *codes,
              bool valid) {
  const char *label = valid ? "GBM FIT VALID" : "GBM FIT TRAIN";
  const double missing = dsup_missing();
  // Every statistic needs a name the reader knows: checked before the group's first row.
  for (int32_t j = 0; j < n; ++j)
    if (statistic_name(codes[j]) == nullptr) return dsup_named(DSUP_RAISE(318), "fit statistic %d", codes[j]);
  int rc = kel_save_row(w, -25, iterations, n, label);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t j = 0; j < n; ++j) {
    const char *name = statistic_name(codes[j]);
    if ((rc = kel_save_text(w, -25, missing, static_cast<int32_t>(std::strlen(name)), name)) != 0) return rc;
  }
  for (int32_t i = 0; i < iterations; ++i) {
    for (int32_t j = 0; j < n; j += 2) {
      // Both cells start as missing for every row, so with an odd count the last row of an
      // iteration has no Y. For 9 statistics that is the row where j is 8.
      double x = missing, y = missing;
      // The lookup takes the position j, not the statistic's code, so the cells come in the same
      // order as the name rows. Reordering one without the other would put values under the wrong
      // names.
      rc = valid ? KelGbmGetSeqFitValidStat(model, i, j, &x) : KelGbmGetSeqFitTrainStat(model, i, j, &x);
      if (rc == 0 && j + 1 < n)
        rc = valid ? KelGbmGetSeqFitValidStat(model, i, j + 1, &y) : KelGbmGetSeqFitTrainStat(model, i, j + 1, &y);
      if (rc != 0) return DSUP_TRACE(rc);
      if ((rc = kel_save_row(w, -25, x, y, label)) != 0) return DSUP_TRACE(rc);
    }
  }
  return DSUP_TRACE(kel_save_row(w, -25, 0, missing, "END"));
}

}  // namespace

// Below version 10 this succeeds without writing a row. The model kind is not tested here, unlike
// in KelSaveGbmFit, so that choice rests with the caller.
int KelSaveParamBoost(KelContext *ctx, KelModelWriter *writer) {
  KelModelWriter *w = kel_save_get_ptr(writer);
  if (w == nullptr) return DSUP_RAISE(323);
  if (kel_save_version(ctx) < 10) return 0;
  KelBoostModel *model = nullptr;
  int rc = KelGbmAlloc(ctx, &model);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t classes = 0, iterations = 0;
  double huber = dsup_missing();
  if ((rc = KelGbmGetInfo(model, &classes, &huber, &iterations)) != 0) return DSUP_TRACE(rc);
  double f0 = dsup_missing();
  // The row has room for a single starting value, so it is looked up only for models of at most
  // two classes and otherwise stays missing. A positive result also leaves it missing; only a
  // negative one is an error.
  if (classes <= 2) {
    double values[2] = {0, 0};
    rc = KelGbmGetInitialF(model, 0, values);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0) f0 = values[0];
  }
  if ((rc = kel_save_row(w, -24, f0, huber, "PARAM BOOST")) != 0) return DSUP_TRACE(rc);
  return DSUP_TRACE(kel_save_row(w, -24, 0, dsup_missing(), "END"));
}

int KelSaveGbmFit(KelContext *ctx, KelModelWriter *writer) {
  KelModelWriter *w = kel_save_get_ptr(writer);
  if (w == nullptr) return DSUP_RAISE(323);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (kel_save_version(ctx) < 10 || g->model_kind != KEL_KIND_BOOST) return 0;
  KelBoostModel *model = nullptr;
  if ((rc = KelGbmAlloc(ctx, &model)) != 0) return DSUP_TRACE(rc);
  int32_t iterations = 0, train_count = 0, valid_count = 0, measure = 0;
  int32_t *train_codes = nullptr, *valid_codes = nullptr;
  rc = KelGbmGetSeqFitInfo(model, &iterations, &train_count, &train_codes, &valid_count, &valid_codes, &measure);
  if (rc < 0) return DSUP_TRACE(rc);
  // Having no training statistics is not an error, but it ends the save here, so a validation
  // table is never written without a training table before it.
  if (rc == 1 || train_count < 1) return 0;
  if ((rc = fit_table(w, model, iterations, train_count, train_codes, false)) != 0) return rc;
  if (valid_count >= 1 && (rc = fit_table(w, model, iterations, valid_count, valid_codes, true)) != 0) return rc;
  return 0;
}

// Unlike the two groups above, this one does not depend on the model version. Nothing is written,
// and 0 is returned, when the flag is off or the tree's slot -5 reports 1.
int kel936(KelContext *ctx, KelModelWriter *writer) {
  KelModelWriter *w = kel_save_get_ptr(writer);
  if (w == nullptr) return DSUP_RAISE(323);
  constexpr uint64_t kModelBoostStore = 0x20000;  // the iteration store was made
  if (!(ctx->model_flags & kModelBoostStore)) return 0;
  void *block = nullptr;
  int rc = kel_save_slot(ctx->tree, -5, &block);
  if (rc != 0) return rc == 1 ? 0 : rc;
  auto *store = static_cast<KelBoostIterationStore *>(block);
  int32_t n = 0, has_valid = 0, has_profits = 0;
  double *train_errors = nullptr, *train_profits = nullptr, *valid_errors = nullptr, *valid_profits = nullptr;
  rc = kel383(store, nullptr, &n, nullptr, &train_errors, &train_profits, &valid_errors, &valid_profits);
  if (rc < 0) return DSUP_TRACE(rc);  // 1, some array not filled, is taken
  if ((rc = KelGbmqGetInfo(store, nullptr, &has_valid, &has_profits, nullptr)) < 0) return DSUP_TRACE(rc);
  // KelGbmqGetInfo gives one profit indicator, which does not say whether validation profits are
  // present, so that is read from the store's own flags.
  const bool has_valid_profits = (kel_gbmq_get_ptr(store)->flags & KEL_GBMQ_VALID_PROFITS) != 0;
  const double missing = dsup_missing();
  // Training profits beside validation errors go out only with validation profits as well: the
  // reader takes a profit row's Y as the validation profit whenever validation errors are there.
  if (has_profits && has_valid && !has_valid_profits) has_profits = 0;
  // Y packs both indicators into one number: 0 for training errors alone, 1 with profits, 2 with
  // validation errors, 3 with both. Profits dropped just above are no longer counted, so a store
  // with validation errors but only training profits is announced as 2.
  if ((rc = kel_save_row(w, -11, n, 2 * has_valid + has_profits, "GBM SEQUENCE")) != 0) return DSUP_TRACE(rc);
  for (int32_t i = 0; i < n; ++i)
    if ((rc = kel_save_row(w, -11, train_errors[i], has_valid ? valid_errors[i] : missing, "GBM SCORE")) != 0)
      return DSUP_TRACE(rc);
  // The profit rows follow all the error rows instead of alternating with them. The indicator is
  // part of the loop condition, so without profits the loop never touches the arrays; with 3
  // iterations the group then has 1 + 3 + 1 = 5 rows, and with profits 8.
  for (int32_t i = 0; has_profits && i < n; ++i)
    if ((rc = kel_save_row(w, -11, train_profits[i], has_valid ? valid_profits[i] : missing, "GBM PROFIT")) != 0)
      return DSUP_TRACE(rc);
  return DSUP_TRACE(kel_save_row(w, -11, 0, missing, "END"));
}
