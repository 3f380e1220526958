// The scoring pass that the four scorers share: the choice of the data and the outputs, reading
// and checking each observation, the prediction of the least-squares or likelihood model, the
// scored row and the fit statistics of the pass; and the dispatch of the SCORE requests.
#define DSUP_MODULE "qjrscor"
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kel/assess/zdec.h"
#include "qjr/control/qjrctx.h"
#include "qjr/control/qjrgrm.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/qjrlik.h"
#include "qjr/estimate/zlevint.h"
#include "qjr/results/qjrscore.h"
#include "qjr/results/qjrscint.h"
#include "subs/zsubs.h"

namespace qjrsc {
constexpr int kSet = 675;
constexpr double kSqrtEps = 1.053671212772351e-08;
constexpr double kEps = 1.110223024625157e-16;
constexpr double kTiny = 1.491668147e-154;

inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }

void raise(QjrContext *ctx, int code) {
  if (code > ctx->worstCode) ctx->worstCode = code;
}

// The status of the last failed read of a data set read across BY groups (0 none).
int readFailure = 0;

int nextAcross(ZlevDesign *d) {
  VekReadRequest *req = &d->source->request;
  req->data_set = d->source->data_set;
  int status = 0;
  if (dsup_read_row(req, &status)) return 1;
  if (status != 0 && status != VEK_DS_END) readFailure = status;
  return 0;
}


ZlevVariable *inputVariable(QjrContext *ctx, int i) {
  const ZlevModel &m = ctx->model;
  if (i < m.class_count) return m.classes[i].var;
  i -= m.class_count;
  if (i < m.interval_count) return m.intervals[i].var;
  i -= m.interval_count;
  if (i < ctx->design.response_count) return ctx->design.responses[i];
  return ctx->design.frequency != nullptr ? *ctx->design.frequency : nullptr;
}

int inputCount(const QjrContext *ctx) {
  return ctx->model.class_count + ctx->model.interval_count + ctx->design.response_count + 1;
}

// Points the design at a separate data set: its own readers, its variable numbers, without the
// target or the frequency when the data set lacks them.  false without memory.
bool swapIn(QjrContext *ctx, Reader &r, QjrDataSource *src, int32_t **offsets, const int32_t *varnums,
            bool targetPresent, bool encoded) {
  ZlevDesign *d = r.d;
  const int n = inputCount(ctx);
  r.savedVarnums = static_cast<int32_t *>(qjr_group_block(ctx, 4LL * (n + 1)));
  if (r.savedVarnums == nullptr) return false;
  const bool rawAgainstEncoded = ctx->encodedData && !encoded && r.m->class_count > 0;
  r.savedClassTypes = rawAgainstEncoded ? static_cast<int32_t *>(qjr_group_block(ctx, 8LL * r.m->class_count)) : nullptr;
  if (rawAgainstEncoded && r.savedClassTypes == nullptr) return false;
  for (int i = 0; i < n; ++i) {
    ZlevVariable *v = inputVariable(ctx, i);
    r.savedVarnums[i] = v != nullptr ? v->varnum : 0;
    if (v != nullptr) v->varnum = varnums[i];
  }
  r.savedSource = d->source;
  r.savedOffsets = d->value_offsets;
  r.savedRewind = d->rewind;
  r.savedNext = d->next;
  r.savedValues = d->values;
  r.savedClassCount = r.m->class_count;
  r.savedResponses = d->response_count;
  r.savedFrequency = d->frequency;
  // The readers of an earlier pass over the same data are used again.
  std::memset(&r.source, 0, sizeof r.source);
  r.source.data_set = src->data_set;
  r.source.get_list = src->get_list;
  r.source.row_buffer = src->row_buffer;
  r.source.pool = src->pool != nullptr ? src->pool : v_global_gcb_anchor->proc_pool;
  r.source.by_group = ctx->byVariableCount > 0 ? 1 : 0;
  r.home = src;
  r.homeOffsets = offsets;
  d->source = &r.source;
  d->value_offsets = r.source.get_list != nullptr ? *offsets : nullptr;
  // An encoded data base to score holds level numbers, read as the encoded training data is.
  d->values = encoded && ctx->encodedData ? r.savedValues : GetVals;
  // Raw data with an encoded training table: the CLASS inputs are read with the type and length
  // they have in the data (their formatted values are matched with the levels' texts).
  if (r.savedClassTypes != nullptr) {
    for (int i = 0; i < r.m->class_count; ++i) {
      ZlevVariable *v = r.m->classes[i].var;
      r.savedClassTypes[2 * i] = v->type;
      r.savedClassTypes[2 * i + 1] = v->length;
      VekVarAttr a;
      std::memset(&a, 0, sizeof a);
      if (v->varnum > 0 && xvname(src->data_set, v->varnum, &a) == 0) {
        v->type = a.type;
        v->length = a.length;
      }
    }
  }
  if (r.source.by_group) {
    r.empty = xbysync(ctx->byDataSet, r.source.data_set) != 0;
    d->rewind = GetInit;
    d->next = GetNext;
  } else {
    d->rewind = GetInitAcrossBy;
    d->next = nextAcross;
  }
  if (!targetPresent) {
    if (ctx->targetIndex >= 0 && ctx->targetIndex == r.m->class_count - 1) --r.m->class_count;
    else if (ctx->targetIndex < 0) d->response_count = 0;
  }
  if (varnums[n - 1] == 0) d->frequency = nullptr;
  r.swapped = true;
  return true;
}

void swapOut(QjrContext *ctx, Reader &r) {
  if (!r.swapped) return;
  ZlevDesign *d = r.d;
  const int n = inputCount(ctx);
  if (d->value_offsets != nullptr && r.source.get_list != nullptr) {
    r.home->get_list = r.source.get_list;
    r.home->row_buffer = r.source.row_buffer;
    *r.homeOffsets = d->value_offsets;
  }
  d->frequency = r.savedFrequency;
  d->response_count = r.savedResponses;
  r.m->class_count = r.savedClassCount;
  for (int i = 0; r.savedClassTypes != nullptr && i < r.savedClassCount; ++i) {
    r.m->classes[i].var->type = r.savedClassTypes[2 * i];
    r.m->classes[i].var->length = r.savedClassTypes[2 * i + 1];
  }
  for (int i = 0; i < n; ++i) {
    ZlevVariable *v = inputVariable(ctx, i);
    if (v != nullptr) v->varnum = r.savedVarnums[i];
  }
  d->source = r.savedSource;
  d->value_offsets = r.savedOffsets;
  d->rewind = r.savedRewind;
  d->next = r.savedNext;
  d->values = r.savedValues;
  r.swapped = false;
}

// The sums of a pass.
struct Sums {
  double N, W, S, M, correct, S4, S6, Lambda;
  // With decisions, per observed level (one entry for an interval target): the frequency of the
  // decided observations and the sum of their computed consequences.
  double *decided, *profit;
};

// What a pass does and where its statistics go.
struct Pass {
  QjrContext *ctx;
  QjrScoreRequest *sreq;
  QjrScoreModel *model;
  bool training, likelihood, rows, fitRow, stats, asked;
  int block;         // first double of the block in the first half
  int role;          // of the data: 1 training, 2 validation, 3 test, 4 score
  int residualMode;
  int word;
};

bool missingText(const char *text, int width) {
  const int l = wzstrip(text, width);
  int b = 0;
  while (b < l && (text[b] == ' ' || text[b] == '\0')) ++b;
  return b == l || (l - b == 1 && text[b] == '.');
}

// Missing (1) and unknown (2) values among the inputs of the model's effects.
int missingCode(const QjrContext *ctx) {
  const ZlevModel &m = ctx->model;
  const ZlevDesign &d = ctx->design;
  int code = 0;
  const int first = ctx->noIntercept ? 0 : 1;
  for (int e = first; e < m.effect_count; ++e) {
    if (!qjr_effect_in(ctx, e)) continue;  // an effect the selection left out reads no input
    const ZlevEffect &f = m.effects[e];
    for (int k = 0; k < f.class_count; ++k) {
      const int li = d.level_indices[f.class_list[k]];
      if (li == -1) code |= 1;
      else if (li < 0) code |= 2;
    }
  }
  for (int e = first; e < m.effect_count; ++e) {
    if (!qjr_effect_in(ctx, e)) continue;
    const ZlevEffect &f = m.effects[e];
    for (int j = 0; j < f.interval_count; ++j)
      if (wzmis(d.interval_values[f.interval[j]])) return code | 1;
  }
  return code;
}

void levelFields(Pass &p, int observed, int predicted) {
  QjrContext *ctx = p.ctx;
  QjrScoreState &s = ctx->score;
  const ZlevClassInput &tg = ctx->model.classes[ctx->targetIndex];
  const int fw = s.formattedWidth;
  char *F = s.levelText, *I = s.levelText + fw, *U = s.levelText + 2 * fw;
  std::memset(F, ' ', static_cast<size_t>(fw));
  if (p.sreq == nullptr || p.sreq->targetPresent) {
    if (observed >= 0) std::memcpy(F, tg.levels[observed], static_cast<size_t>(fw));
    else if (ctx->design.formatted != nullptr && ctx->design.formatted[ctx->targetIndex] != nullptr) {
      const char *t = ctx->design.formatted[ctx->targetIndex];
      for (int i = 0; i < fw; ++i) F[i] = t[i] == '\0' ? ' ' : t[i];
    }
  }
  std::memcpy(I, tg.levels[predicted], static_cast<size_t>(fw));
  if (ctx->targetRecord.type == VEK_TYPE_CHAR) {
    std::memset(U, ' ', static_cast<size_t>(s.rawLength));
    const ZlevLevelValue &v = tg.values[predicted];
    if (v.bytes != nullptr) std::memcpy(U, v.bytes, static_cast<size_t>(v.length < s.rawLength ? v.length : s.rawLength));
  } else {
    std::memcpy(U, &tg.values[predicted].value, 8);
  }
}

// ----- least squares ------------------------------------------------------------------------------
struct LsModel {
  int P;
  const double *b, *C;
  double s2;  // error variance, missing when not valid
  double sse, dfe;
};

void lsRow(Pass &p, const LsModel &lm, const double *z, bool usable, double y, bool known, double f, bool weightOk,
           double *sv) {
  const double miss = dsup_missing();
  QjrContext *ctx = p.ctx;
  const double t = usable ? zinner(lm.b, z, lm.P) : ctx->responseMean;
  sv[QJR_SV_P] = t;
  for (int k = QJR_SV_E; k <= QJR_SV_RDT; ++k)
    if (k != QJR_SV_P) sv[k] = miss;
  if (!known || p.residualMode <= 1) return;
  const double r = y - t;
  sv[QJR_SV_E] = r * r;
  sv[QJR_SV_R] = r;
  const double u = f;
  if (!weightOk) {
    sv[QJR_SV_RD] = 0;
    if (!p.training && usable && !wzmis(lm.s2)) {
      const double h = qjr_qform(lm.C, z, lm.P);
      if (h > kTiny) {
        sv[QJR_SV_RS] = sv[QJR_SV_RT] = r / std::sqrt(lm.s2 * (1 + h));
        sv[QJR_SV_RDS] = sv[QJR_SV_RDT] = 0;
      }
    }
    return;
  }
  sv[QJR_SV_RD] = r;
  if (p.residualMode != 3 || !usable) return;
  if (p.training) {
    const double h = qjr_qform(lm.C, z, lm.P);
    if (1 - h <= kEps) return;
    const double d = r * r / (1 - h);
    const double sign = r < 0 ? -1.0 : 1.0;
    if (!wzmis(lm.s2)) sv[QJR_SV_RS] = sign * std::sqrt(d / lm.s2);
    if (lm.dfe > 1 && lm.sse - d > 1e-12) sv[QJR_SV_RT] = sign * std::sqrt(d / ((lm.sse - d) / (lm.dfe - 1)));
    if (!wzmis(sv[QJR_SV_RS])) sv[QJR_SV_RDS] = sv[QJR_SV_RS] * u;
    if (!wzmis(sv[QJR_SV_RT])) sv[QJR_SV_RDT] = sv[QJR_SV_RT] * u;
  } else {
    const double h = qjr_qform(lm.C, z, lm.P);
    if (!wzmis(lm.s2) && h > kTiny) {
      sv[QJR_SV_RS] = sv[QJR_SV_RT] = r / std::sqrt(lm.s2 * (1 + h));
      sv[QJR_SV_RDS] = sv[QJR_SV_RDT] = sv[QJR_SV_RS] * u;
    }
  }
}

void lsFinish(Pass &p, const Sums &s, double *out) {
  const double miss = dsup_missing();
  QjrContext *ctx = p.ctx;
  if (p.training) {
    const double N = s.N, dfm = p.model->modelDf;
    for (int i = 0; i < 22; ++i) out[i] = miss;
    if (N <= 0) return;
    out[11] = out[5] = out[6] = N;      // _NOBS_, _DFT_, _DIV_
    out[18] = s.W;                      // _SUMW_
    out[17] = out[7] = s.S;             // _SSE_, _ERR_
    out[9] = s.M;                       // _MAX_
    out[4] = out[12] = dfm;             // _DFM_, _NW_
    if (ctx->score.kind == 1) out[19] = 1 - s.correct / N;  // _MISC_
    const double dfe = N - dfm;
    out[3] = dfe;                       // _DFE_
    out[1] = out[2] = s.S / N;          // _ASE_, _AVERR_
    out[13] = std::sqrt(out[1]);        // _RASE_
    if (dfe > 0) {
      out[10] = s.S / dfe;                          // _MSE_
      out[15] = std::sqrt(out[10]);                 // _RMSE_
      out[8] = out[10] * (N + dfm) / N;             // _FPE_
      out[14] = std::sqrt(out[8]);                  // _RFPE_
      if (s.S > 0) {
        out[0] = N * std::log(out[1]) + 2 * dfm;              // _AIC_
        out[16] = N * std::log(out[1]) + dfm * std::log(N);   // _SBC_
      }
    }
    return;
  }
  for (int i = 0; i < QJR_FIT_SEPARATE; ++i) out[i] = miss;
  if (s.N <= 0) return;
  const double N = s.N;
  out[6] = out[2] = N;
  out[10] = s.W;
  out[9] = out[3] = s.S;
  out[4] = s.M;
  out[0] = out[5] = out[1] = s.S / N;
  out[7] = out[8] = std::sqrt(s.S / N);
  TaseCL(s.S4 / N, s.S6 / N, s.S / N, N, &out[16], &out[17]);
  const bool classTarget = ctx->score.kind == 1;
  if (classTarget) qjrmisc(N, s.correct, &out[11], &out[14], &out[15]);
  if (p.asked && p.word == 2) ctx->score.validationCriterion = classTarget ? out[11] : out[9];
}

// ----- likelihood models --------------------------------------------------------------------------

bool likModel(QjrContext *ctx, QjrScoreModel *model, QjrScoreRequest *sreq, LikModel &lm) {
  const int K = ctx->score.levels;
  if (K > 1024) return false;
  lm.K = K;
  lm.k = K - 1;
  lm.glogit = ctx->glogit != 0;
  lm.noint = ctx->noIntercept != 0;
  lm.constant = ctx->responseState >= 2 || model->estimates == nullptr;
  lm.s = ctx->fitSlopeCount;
  lm.kept = ctx->keptColumn;
  lm.lead = ctx->fitInterceptCount;
  lm.b = model->estimates;
  lm.C = model->matrix;
  const int64_t expected = lm.glogit ? static_cast<int64_t>(lm.k) * (lm.lead + lm.s) : lm.lead + lm.s;
  lm.limitsOk = lm.C != nullptr && model->parameterCount == expected && ctx->spreadLevels != 2;
  if (lm.glogit) {
    for (int l = 0; l < K; ++l) {
      const int f = ctx->glogitMap != nullptr ? ctx->glogitMap[l] : (l < K - 1 ? l : K - 1);
      if (f >= 0 && f <= lm.k) lm.map[f] = l;
    }
  } else if (!lm.constant) {
    // Without an intercept the one cut point is 0 and the slopes start the estimates.
    for (int j = 0; j < lm.k; ++j) lm.cuts[j] = lm.noint ? 0.0 : lm.b[j];
  }
  lm.dd = ctx->modelCode == QJR_PROBIT ? nm2 : ctx->modelCode == QJR_CLOGLOG ? wb2 : lg2;
  using Weight = int (*)(int, double, double, double, double *);
  lm.weight = lm.glogit || ctx->modelCode == QJR_LOGIT ? static_cast<Weight>(lg)
              : ctx->modelCode == QJR_PROBIT           ? static_cast<Weight>(nm)
                                                       : static_cast<Weight>(wb);
  lm.z = sreq != nullptr && sreq->clp ? zprobit(1 - sreq->alpha / 2) : 0;
  return true;
}

double cdfOf(const QjrContext *ctx, double x) {
  double F = 0;
  if (ctx->modelCode == QJR_PROBIT) nm2(x, &F, nullptr);
  else if (ctx->modelCode == QJR_CLOGLOG) wb2(x, &F, nullptr);
  else lg2(x, &F, nullptr);
  return F;
}
const QjrContext *cdfContext = nullptr;
double contextCdf(double x) { return cdfOf(cdfContext, x); }

// Posteriors and predicted level of one observation; limits when asked and computable.
int likPredict(QjrContext *ctx, const LikModel &lm, const double *z, int code, double *post, double *limits, double *x) {
  const int K = lm.K;
  const double miss = dsup_missing();
  if (lm.constant || code != 0) {
    for (int i = 0; i < K; ++i) post[i] = ctx->levelProportion != nullptr ? ctx->levelProportion[i] : 1.0 / K;
    if (limits != nullptr)
      for (int i = 0; i < 2 * K; ++i) limits[i] = miss;
    int best = 0;
    for (int i = 1; i < K; ++i)
      if (post[i] > post[best]) best = i;
    return best;
  }
  for (int j = 0; j < lm.s; ++j) x[j] = z[lm.kept[j]];
  const bool withLimits = limits != nullptr && lm.limitsOk;
  if (limits != nullptr && !withLimits)
    for (int i = 0; i < 2 * K; ++i) limits[i] = miss;
  if (lm.glogit) {
    const int level = qjrpmlo(lm.noint, lm.k, lm.s, lm.b, x, lm.map, post);
    if (withLimits) OldPostCLNominal(lm.noint, lm.k, lm.s, lm.b, lm.C, x, lm.map, post, lm.z, limits);
    return level;
  }
  const double eta = zinner(lm.b + lm.lead, x, lm.s);
  cdfContext = ctx;
  return Predict2(contextCdf, withLimits ? lm.dd : nullptr, lm.k, lm.cuts, eta, post, withLimits ? limits : nullptr,
                  lm.C, lm.lead, x, lm.s, lm.z);
}

void likFinish(Pass &p, const Sums &s, double *out) {
  const double miss = dsup_missing();
  QjrContext *ctx = p.ctx;
  const double K = ctx->score.levels;
  if (p.training) {
    for (int i = 0; i < 22; ++i) out[i] = miss;
    if (s.N <= 0) return;
    const double N = s.N, dfm = p.model->parameterCount, dft = N * (K - 1), dfe = dft - dfm;
    out[11] = N;
    out[4] = dfm;
    out[5] = dft;
    out[3] = dfe;
    out[6] = K * N;
    out[18] = K * s.W;
    out[17] = s.S;
    out[9] = s.M;
    out[1] = s.S / (K * N);
    out[13] = std::sqrt(out[1]);
    if (dfe > 0) {
      out[10] = out[1] * dft / dfe;
      out[15] = std::sqrt(out[10]);
      out[8] = out[10] * (dft + dfm) / dft;
      out[14] = std::sqrt(out[8]);
    }
    out[7] = -2 * s.Lambda;
    out[0] = out[7] + 2 * dfm;
    if (dft > 0) out[16] = out[7] + dfm * std::log(dft);
    out[2] = out[7] / out[6];
    out[19] = 1 - s.correct / N;
    out[12] = ctx->responseState == 0 ? dfm : ctx->responseState == 1 ? ctx->fitParmCount : 0;
    return;
  }
  for (int i = 0; i < QJR_FIT_SEPARATE; ++i) out[i] = miss;
  if (s.N <= 0) return;
  const double N = s.N;
  out[6] = N;
  out[2] = K * N;
  out[10] = K * s.W;
  out[9] = s.S;
  out[4] = s.M;
  out[0] = out[5] = s.S / (K * N);
  out[7] = out[8] = std::sqrt(out[0]);
  out[3] = -2 * s.Lambda;
  out[1] = out[3] / (K * N);
  qjrmisc(N, s.correct, &out[11], &out[14], &out[15]);
  if (p.asked && p.word == 2) ctx->score.validationCriterion = out[11];
}

// ----- decisions ----------------------------------------------------------------------------------
// The decision table's row of every target level (-1 when the table lacks the level): the tables
// compare level texts left-justified and without regard to case.
int32_t *decisionRows(QjrContext *ctx, const DecisionMatrix *dm, int K) {
  auto *rows = static_cast<int32_t *>(qjr_group_block(ctx, 4LL * (K + 1)));
  if (rows == nullptr) return nullptr;
  const ZlevClassInput &tg = ctx->model.classes[ctx->targetIndex];
  for (int i = 0; i < K; ++i) {
    rows[i] = -1;
    const char *a = tg.levels[i];
    int al = wzstrip(a, tg.formatted_length), ab = 0;
    while (ab < al && a[ab] == ' ') ++ab;
    for (int j = 0; j < dm->nlevel && rows[i] < 0; ++j) {
      const char *b = dm->levels + static_cast<int64_t>(j) * dm->level_width;
      const int bl = wzstrip(b, dm->level_width);
      if (bl == al - ab && wzstcmn(a + ab, al - ab, b, bl, 1) == 0) rows[i] = j;
    }
  }
  return rows;
}

// The decision of one observation (`zdeccal`): the posteriors of the K target levels in the
// table's row order, or the predicted value; the observed level or value when the target is
// known.  True when the observation is decided (its computed consequence is not missing).
bool decide(DecisionMatrix *dm, const int32_t *rows, int K, const double *post, double pred, bool known, int observed,
            double y, const double *trainPrior) {
  if (dm->npostvar != 0) {
    for (int j = 0; j < dm->nlevel; ++j) dm->post[j] = 0;
    for (int i = 0; i < K; ++i)
      if (rows[i] >= 0) dm->post[rows[i]] = post[i];
    // Priors without priors of their own for the training data: the posteriors are adjusted from
    // the training data's proportions here (the decision routine normalises them).
    if (dm->prior != nullptr && dm->oldpriorvar == nullptr && trainPrior != nullptr) {
      for (int i = 0; i < K; ++i) {
        if (rows[i] < 0) continue;
        double &q = dm->post[rows[i]];
        const double now = dm->prior[rows[i]];
        q = q <= dm->eps || now <= dm->eps || !(trainPrior[i] > dm->eps) ? 0.0 : q * now / trainPrior[i];
      }
    }
    dm->actual_present = known ? 1 : 0;
    dm->actual_level = known && observed >= 0 ? rows[observed] : -1;
    if (dm->actual_text != nullptr) std::memset(dm->actual_text, ' ', static_cast<size_t>(dm->level_width));
  } else {
    dm->pred[0] = pred;
    dm->actual_present = known ? 1 : 0;
    *dm->actual_value = known ? y : dsup_missing();
  }
  dm->decision = -1;
  dm->conseq = dsup_missing();
  zdeccal(dm);
  return !wzmis(dm->conseq);
}

// The profit or loss of the decided observations and its average, into the block (training: its
// doubles 20 and 21; separate data: 12 and 13); `levels` counts the decision table's rows (one for
// an interval target).  With priors every level's average consequence is weighted by its prior.
void decisionStatistics(const DecisionMatrix *dm, const Sums &s, int levels, bool training, double *out) {
  const double miss = dsup_missing();
  out[training ? 20 : 12] = out[training ? 21 : 13] = miss;
  if (!(s.N > 0)) return;  // a block without observations stays missing
  double total = miss, average = miss;
  if (dm->prior != nullptr && dm->npostvar != 0) {
    double A = 0, T = 0;
    bool missing = false;
    for (int i = 0; i < levels && i < dm->nlevel; ++i) {
      if (s.decided[i] > 0) {
        A += s.profit[i] / s.decided[i] * dm->prior[i];
        T += s.decided[i];
      } else if (dm->prior[i] == 0) {
        missing = true;
      }
    }
    if (!missing) {
      average = A;
      total = A * T;
    }
  } else {
    double P = 0, D = 0;
    for (int i = 0; i < levels; ++i) {
      P += s.profit[i];
      D += s.decided[i];
    }
    // Least squares keeps the total of no decided observation (0); a likelihood model has none.
    if (D > 0 || dm->npostvar == 0) total = P;
    if (D > 0) average = dm->npostvar == 0 && D < kTiny ? miss : P / D;
  }
  out[training ? 20 : 12] = total;
  out[training ? 21 : 13] = average;
}

// The test (or validation) data of the step read without a request: its source, the readers' row
// layout kept between passes and the variable numbers of the design's inputs.  false when there is
// no such data or it lacks an input.
bool separateSource(QjrContext *ctx, bool test, QjrDataSource **src, int32_t ***offsets, const int32_t **varnums,
                    bool *targetPresent) {
  QjrScoreState &st = ctx->score;
  *src = test ? &ctx->testSource : &ctx->validationSource;
  *offsets = test ? &st.testOffsets : &st.validationOffsets;
  if ((*src)->data_set == nullptr) return false;
  int32_t *&v = test ? st.testVarnums : st.validationVarnums;
  uint8_t &present = test ? st.testTargetPresent : st.validationTargetPresent;
  if (v == nullptr && qjr_score_locate(ctx, nullptr, (*src)->data_set, &v, &present) != 0) return false;
  *varnums = v;
  *targetPresent = present != 0;
  return true;
}

// Costs: the constants stored once into the matrix; per decision whose cost is a variable of the
// data its number (0 when the data lack it: a missing cost), -1 for a constant.  Null without costs.
int32_t *costVariables(QjrContext *ctx, DecisionMatrix *dm, ZlevDesign *d) {
  if (dm->nocost != 0 || dm->cost == nullptr || dm->cost_spec == nullptr) return nullptr;
  const int n = zdec_cost_count(dm->cost_spec) < dm->ncost ? zdec_cost_count(dm->cost_spec) : dm->ncost;
  auto *costVars = static_cast<int32_t *>(qjr_group_block(ctx, 4LL * (n + 1)));
  const unsigned char *flags = zdec_cost_flags(dm->cost_spec);
  int32_t variable = 0, constant = 0;
  for (int k = 0; costVars != nullptr && k < n; ++k) {
    costVars[k] = -1;
    if (flags[k] == 0) {
      dm->cost[k] = zdec_cost_constant(dm->cost_spec, constant++);
      continue;
    }
    int32_t length = 0;
    const char *name = zdec_cost_name(dm->cost_spec, variable++, &length);
    int varnum = 0;
    if (d->source == nullptr || xvfind(d->source->data_set, name, wzstrip(name, length), &varnum) != 0) varnum = 0;
    costVars[k] = varnum;
  }
  return costVars;
}

// The cost variables of the current row into the matrix's cost array.
void readCosts(DecisionMatrix *dm, ZlevDesign *d, const int32_t *costVars) {
  for (int k = 0; k < dm->ncost; ++k)
    if (costVars[k] >= 0 && (costVars[k] == 0 || xvget1f(d->source->data_set, costVars[k], &dm->cost[k]) != 0))
      dm->cost[k] = dsup_missing();
}

// Whether an input of the current row (the target t aside) is missing or not a level; a CLASS
// input's level index becomes -1 for a missing value and -2 for a value that is not a level.
bool inputsBad(QjrContext *ctx, int t) {
  const ZlevModel &m = ctx->model;
  ZlevDesign *d = &ctx->design;
  bool inputBad = false;
  for (int i = 0; i < m.class_count; ++i) {
    if (i == t) continue;
    int &li = d->level_indices[i];
    if (li < 0) {
      li = missingText(d->formatted[i], m.classes[i].formatted_length) ? -1 : -2;
      inputBad = true;
    }
  }
  for (int i = 0; i < m.interval_count; ++i) inputBad = inputBad || wzmis(d->interval_values[i]);
  if (!(m.flags & ZLEV_PARAMETERISED))
    for (int e = 0; e < m.effect_count; ++e)
      if (m.effects[e].class_count > 0 && m.effect_values[e].cell >= m.effects[e].cell_count) inputBad = true;
  return inputBad;
}

// ----- the pass -----------------------------------------------------------------------------------
int runPass(QjrContext *ctx, QjrScoreRequest *sreq, int *word, QjrScoreModel *model, int mode, bool training,
            bool likelihood) {
  QjrScoreState &st = ctx->score;
  Pass p{};
  p.ctx = ctx;
  p.sreq = sreq;
  p.model = model;
  p.training = training;
  p.likelihood = likelihood;
  p.word = word != nullptr ? *word : 0;
  // 1. Outputs.
  p.rows = sreq != nullptr && sreq->out != nullptr && !sreq->failed && st.scoreValues != nullptr &&
           !(ctx->selectionInUse && sreq->everyStep == mode);
  p.fitRow = sreq != nullptr && sreq->outfit != nullptr && sreq->fitList != nullptr && mode == 0 && st.fit != nullptr;
  // 2. The data.
  QjrDataSource *src = nullptr;
  int32_t **offsets = nullptr;
  const int32_t *varnums = nullptr;
  bool targetPresent = true;
  // The training scorer reads the training data, unless the request names the data set from
  // which the encoded training data was made: that one is read through its own readers.
  const bool own = !training || (sreq != nullptr && sreq->sourceMark && !sreq->trainingData);
  if (training && !own) {
    p.role = 1;
  } else if (sreq != nullptr) {
    src = &sreq->source;
    offsets = &sreq->valueOffsets;
    varnums = sreq->varnums;
    targetPresent = sreq->targetPresent != 0;
    p.role = training ? 1 : sreq->role;
  } else if (p.word == 1 || p.word == 2) {
    p.role = p.word == 1 ? 3 : 2;
    if (!separateSource(ctx, p.word == 1, &src, &offsets, &varnums, &targetPresent)) return 1;
  } else {
    return 1;
  }
  if (own && varnums == nullptr) return 1;
  // 3. Statistics.
  if (training) {
    p.asked = p.word == 1;
    p.stats = p.fitRow || p.asked || (mode == 0 && qjr_has(ctx->procNode, QJR_S_OUTEST));
    p.block = QJR_FIT_TRAIN;
  } else {
    p.asked = sreq == nullptr || (p.word == 2 && sreq->role == 2);
    p.stats = p.fitRow || p.asked;
    p.block = p.role == 2 ? QJR_FIT_VALID : QJR_FIT_TEST;
  }
  if (st.fit == nullptr) p.stats = p.fitRow = false;
  if (!p.rows && !p.fitRow && !p.stats) return 1;
  const int K = st.levels;
  if (!p.rows) p.residualMode = 0;
  else if ((likelihood ? p.role : sreq->roleGiven) == 4) p.residualMode = 1;
  else if (sreq->addResiduals && (!likelihood || K == 2)) p.residualMode = 3;
  else p.residualMode = 2;
  // 6-7. The design on the data.
  Reader r{};
  r.d = &ctx->design;
  r.m = &ctx->model;
  readFailure = 0;
  if (own && !swapIn(ctx, r, src, offsets, varnums, targetPresent, sreq != nullptr && sreq->encoded)) return 1;
  const ZlevModel &m = ctx->model;
  ZlevDesign *d = &ctx->design;
  const int P = ctx->p + 1;
  auto *row = static_cast<double *>(qjr_group_block(ctx, 8LL * (m.total_columns + P + 2)));
  auto *z = static_cast<double *>(qjr_group_block(ctx, 8LL * (P + 1)));
  auto *x = static_cast<double *>(qjr_group_block(ctx, 8LL * (P + 1)));
  auto *post = static_cast<double *>(qjr_group_block(ctx, 8LL * (2 * K + 12)));
  auto *lim = static_cast<double *>(qjr_group_block(ctx, 16LL * (K + 1)));
  LsModel ls{};
  LikModel *lk = likelihood ? static_cast<LikModel *>(qjr_group_block(ctx, static_cast<int64_t>(sizeof(LikModel)))) : nullptr;
  if (row == nullptr || z == nullptr || x == nullptr || post == nullptr || lim == nullptr || (likelihood && lk == nullptr)) {
    swapOut(ctx, r);
    return 1;
  }
  if (likelihood) {
    std::memset(lk, 0, sizeof *lk);
    if (!likModel(ctx, model, sreq, *lk)) {
      swapOut(ctx, r);
      return 1;
    }
  } else {
    ls.P = P;
    ls.b = model->estimates;
    ls.C = model->matrix;
    ls.sse = model->sse;
    ls.dfe = model->dfe;
    const double floor = training ? kSqrtEps : kTiny;
    ls.s2 = model->dfe > 0 && model->sse > floor ? model->sse / model->dfe : dsup_missing();
  }
  const bool freq = d->frequency != nullptr && *d->frequency != nullptr;
  // A frequency of the request's own that the design has no slot for is read by its number.
  const int ownFreq = own && !freq && varnums != nullptr ? varnums[inputCount(ctx) - 1] : 0;
  const bool withLimits = p.rows && likelihood && sreq->clp && sreq->limits != nullptr;
  double *sv = st.scoreValues;
  Sums s{};
  const int t = ctx->targetIndex;
  bool writeFailed = false;
  // Decisions: every observation is decided; the statistics add up the decided ones.
  DecisionMatrix *dm = ctx->decision != nullptr && ctx->decision->ndec > 0 ? ctx->decision : nullptr;
  const int32_t *decisionRow = nullptr;
  int decisionLevels = 1;
  if (dm != nullptr) {
    decisionLevels = dm->npostvar != 0 ? dm->nlevel : 1;
    s.decided = static_cast<double *>(qjr_group_block(ctx, 16LL * (decisionLevels + 1)));
    if (dm->npostvar != 0) decisionRow = decisionRows(ctx, dm, K);
    if (s.decided == nullptr || (dm->npostvar != 0 && decisionRow == nullptr)) dm = nullptr;
    else s.profit = s.decided + decisionLevels + 1;
    for (int i = 0; dm != nullptr && i <= decisionLevels; ++i) s.decided[i] = s.profit[i] = 0;
  }
  // Priors of a class target: room for the unadjusted posteriors, then in target-level order the
  // new priors and the priors of the training data (the table's old priors, else the training
  // proportions).
  double *priors = nullptr;
  if (dm != nullptr && likelihood && dm->prior != nullptr && dm->npostvar != 0) {
    priors = static_cast<double *>(qjr_group_block(ctx, 24LL * (K + 1)));
    for (int i = 0; priors != nullptr && i < K; ++i) {
      const int row = decisionRow[i];
      priors[K + i] = row >= 0 ? dm->prior[row] : 0.0;
      priors[2 * K + i] = dm->oldpriorvar != nullptr && dm->oldprior != nullptr ? (row >= 0 ? dm->oldprior[row] : 0.0)
                          : ctx->levelProportion != nullptr                   ? ctx->levelProportion[i]
                                                                              : 0.0;
    }
  }
  int32_t *costVars = dm != nullptr ? costVariables(ctx, dm, d) : nullptr;
  if (!r.empty) {
    d->rewind(d);
    while (d->next(d) != 0) {
      double y[2] = {0, 0}, f = 1.0;
      int flags = zlevrgd(d, y, nullptr, freq ? &f : nullptr);
      if (!freq) f = 1.0;
      if (costVars != nullptr) readCosts(dm, d, costVars);
      if (ownFreq > 0 && (xvget1f(d->source->data_set, ownFreq, &f) != 0 || wzmis(f) || !(f > 0))) flags |= ZLEV_ROW_WEIGHT;
      bool inputBad = inputsBad(ctx, t);
      int observed = -1;
      bool known;
      if (likelihood || st.kind == 1) {
        // A class target: its level index (least squares takes it as the response).
        observed = t >= 0 && t < m.class_count ? d->level_indices[t] : -1;
        known = observed >= 0;
        if (!likelihood && known) y[0] = observed;
      } else {
        known = d->response_count > 0 && !(flags & ZLEV_ROW_RESPONSE) && !wzmis(y[0]);
      }
      const bool weightOk = !(flags & ZLEV_ROW_WEIGHT);
      // Levels without training observations.
      if (p.rows && ctx->levelFreq != nullptr && ctx->levelFreqStart != nullptr) {
        for (int i = 0; i < m.class_count; ++i) {
          if (i == t) continue;
          const int li = d->level_indices[i];
          if (li >= 0 && ctx->levelFreq[ctx->levelFreqStart[i] + li] == 0) {
            d->level_indices[i] = -2;
            inputBad = true;
          }
        }
      }
      int code = 0;
      if (inputBad && !(likelihood && lk->constant)) code = missingCode(ctx);
      const bool usable = !inputBad || code == 0;
      if (usable) {
        zlevrgx(d, nullptr, nullptr, row);
        if (ctx->noIntercept) {
          z[0] = 0.0;
          std::memcpy(z + 1, row, 8 * static_cast<size_t>(m.total_columns));
        } else {
          std::memcpy(z, row, 8 * static_cast<size_t>(m.total_columns));
        }
      }
      int predicted = 0;
      double err = dsup_missing();
      if (!likelihood) {
        lsRow(p, ls, z, usable, y[0], known, f, weightOk, p.rows ? sv : post);
        const double pred = p.rows ? sv[QJR_SV_P] : post[QJR_SV_P];
        if (st.kind != 0) predicted = qjr_ls_level(pred, K);
        if (dm != nullptr && decide(dm, nullptr, 0, nullptr, pred, known, -1, y[0], nullptr) && known && weightOk) {
          s.decided[0] += f;
          s.profit[0] += f * dm->conseq;
        }
        if (known && weightOk) {
          const double res = y[0] - pred;
          s.N += f;
          s.W += f;
          if (st.kind == 1 && observed == predicted) s.correct += f;
          s.S += f * res * res;
          if (std::fabs(res) > s.M) s.M = std::fabs(res);
          const double r2 = res * res;
          s.S4 += f * r2 * r2;
          s.S6 += f * r2 * r2 * r2;
        }
      } else {
        predicted = likPredict(ctx, *lk, z, usable ? 0 : code, post, withLimits ? lim : nullptr, x);
        if (dm != nullptr) {
          if (priors != nullptr) std::memcpy(priors, post, 8 * static_cast<size_t>(K));
          const bool decided = decide(dm, decisionRow, K, post, 0, known, observed, 0, priors != nullptr ? priors + 2 * K : nullptr);
          if (dm->prior != nullptr) {
            // The posteriors adjusted to the decisions' priors are the scored ones.
            for (int i = 0; i < K; ++i)
              if (decisionRow[i] >= 0) post[i] = dm->post[decisionRow[i]];
            predicted = 0;
            for (int i = 1; i < K; ++i)
              if (post[i] > post[predicted]) predicted = i;
            // Their limits, from the gradients of the unadjusted posteriors.
            if (withLimits && priors != nullptr && usable && !lk->constant && lk->limitsOk) {
              const double *raw = priors, *trainPrior = priors + 2 * K;
              double *newPrior = priors + K;
              if (lk->glogit)
                PostCLNominal(lk->noint, lk->k, lk->s, lk->C, x, lk->map, raw, post, newPrior, trainPrior, lk->z, lim);
              else
                PosteriorCL(lk->dd, lk->k, lk->cuts, zinner(lk->b + lk->lead, x, lk->s), x, lk->s, lk->lead, lk->C, lk->z,
                            raw, post, newPrior, trainPrior, lim);
            }
          }
          if (decided && known && weightOk && decisionRow[observed] >= 0) {
            s.decided[decisionRow[observed]] += f;
            s.profit[decisionRow[observed]] += f * dm->conseq;
          }
        }
        if (known) {
          err = qjr_error_value(post[observed]);
          if (weightOk) {
            s.N += f;
            s.W += f;
            double sq = 0;
            for (int i = 0; i < K; ++i) {
              const double ri = (i == observed ? 1.0 : 0.0) - post[i];
              sq += ri * ri;
              if (std::fabs(ri) > s.M) s.M = std::fabs(ri);
            }
            s.S += f * sq;
            if (observed == predicted) s.correct += f;
            s.Lambda += f * -err;
          }
        }
        if (p.rows) {
          const double miss = dsup_missing();
          for (int i = 0; i < K; ++i) {
            sv[2 + i] = post[i];
            sv[K + 2 + i] = known && p.residualMode >= 2 ? (i == observed ? 1.0 : 0.0) - post[i] : miss;
            sv[2 * K + 2 + i] = miss;
          }
          sv[QJR_SV_E] = known && p.residualMode >= 2 ? err : miss;
          if (known && p.residualMode == 3 && usable && !lk->constant && lk->limitsOk) {
            // Standardised residuals of a binary target.
            double w = 0;
            const double eta0 = (lk->glogit ? 0.0 : lk->cuts[0]) + (lk->glogit ? 0.0 : zinner(lk->b + lk->lead, x, lk->s));
            if (lk->glogit) {
              double e = lk->noint ? 0.0 : lk->b[0];
              for (int j = 0; j < lk->s; ++j) e += lk->b[(lk->lead + j) * lk->k] * x[j];
              lk->weight(observed, e, post[lk->map[0]], post[lk->map[1]], &w);
            } else {
              lk->weight(observed, eta0, post[0], post[1], &w);
            }
            double g[1025];
            const int n = lk->lead + lk->s;
            if (n <= 1024) {
              for (int j = 0; j < lk->lead; ++j) g[j] = 1.0;
              for (int j = 0; j < lk->s; ++j) g[lk->lead + j] = x[j];
              const double h = qjr_qform(lk->C, g, n);
              const double denom = training ? 1 - w * h : 1 + w * h;
              if (denom > kEps)
                for (int i = 0; i < K; ++i) sv[2 * K + 2 + i] = sv[K + 2 + i] / std::sqrt(denom);
            }
          }
          if (withLimits) std::memcpy(sreq->limits, lim, 16 * static_cast<size_t>(K));
        }
      }
      if (!p.rows) continue;
      if (st.kind != 0) levelFields(p, observed, predicted);
      std::memcpy(st.warn, dm != nullptr ? dm->warn : "    ", 4);
      if (code == 1 || code == 3) st.warn[0] = 'M';
      if (code == 2 || code == 3) st.warn[1] = 'U';
      if (qjr_write_row(sreq->out, sreq->outList) != 0) {
        // A row that cannot be written ends the pass; the data set is not kept.
        writeFailed = true;
        break;
      }
    }
  }
  swapOut(ctx, r);
  if (writeFailed || readFailure != 0) {
    if (sreq != nullptr) sreq->failed = 1;
    xpmlog(kSet, 840, writeFailed ? "write a scored row" : "read the data to score");
    raise(ctx, QJR_EXIT_DATA);
    return 0;
  }
  if (!p.stats) return 0;
  double *first = st.fit;
  first[0] = 0;
  double *blk = first + p.block;
  if (likelihood) likFinish(p, s, blk);
  else lsFinish(p, s, blk);
  if (dm != nullptr) decisionStatistics(dm, s, decisionLevels, training, blk);
  if (p.fitRow && qjr_write_row(sreq->outfit, sreq->fitList) != 0) {
    sreq->failed = 1;
    raise(ctx, QJR_EXIT_DATA);
  }
  if (p.asked || (training && mode == 0 && qjr_has(ctx->procNode, QJR_S_OUTEST))) {
    double *saved = st.fit + QJR_FIT_HALF;
    if (training) {
      std::memcpy(saved, first, 8 * 23);
    } else {
      const int n = p.word == 2 && !likelihood ? 14 : QJR_FIT_SEPARATE;
      std::memcpy(saved + p.block, blk, 8 * static_cast<size_t>(n));
    }
    if (word != nullptr && p.asked) *word = 0;
  }
  return 0;
}
}  // namespace qjrsc
using namespace qjrsc;

int qjrost(QjrContext *ctx, QjrScoreRequest *sreq, int *word, QjrScoreModel *model, int mode) {
  return runPass(ctx, sreq, word, model, mode, true, false);
}
int qjrosd(QjrContext *ctx, QjrScoreRequest *sreq, int *word, QjrScoreModel *model, int mode) {
  return runPass(ctx, sreq, word, model, mode, false, false);
}
int qjrlst(QjrContext *ctx, QjrScoreRequest *sreq, int *word, QjrScoreModel *model, int mode) {
  return runPass(ctx, sreq, word, model, mode, true, true);
}
int qjrlsd(QjrContext *ctx, QjrScoreRequest *sreq, int *word, QjrScoreModel *model, int mode) {
  return runPass(ctx, sreq, word, model, mode, false, true);
}

int qjrscor(QjrContext *ctx, int *trainingWord, int *separateWord, QjrScoreModel *model, int mode) {
  for (QjrScoreRequest *r = ctx->score.requests; r != nullptr; r = r->next) {
    const bool trainingScorer = r->role == 1 || (r->role == 4 && r->trainingData);
    if (ctx->leastSquares) {
      if (trainingScorer) qjrost(ctx, r, trainingWord, model, mode);
      else qjrosd(ctx, r, separateWord, model, mode);
    } else {
      if (trainingScorer) qjrlst(ctx, r, trainingWord, model, mode);
      else qjrlsd(ctx, r, separateWord, model, mode);
    }
  }
  return 0;
}

int qjr_score_model(QjrContext *ctx, QjrScoreModel *model) {
  std::memset(model, 0, sizeof *model);
  if (!ctx->leastSquares) {
    model->parameterCount = ctx->fitParmCount;
    model->modelDf = ctx->fitParmCount;
    model->estimates = ctx->estimates;
    model->matrix = ctx->covariance;
    return 0;
  }
  const int P = ctx->p + 1;
  model->parameterCount = P;
  model->modelDf = ctx->ols.rank;
  model->sse = ctx->ols.sse;
  model->dfe = ctx->ols.error_df;
  model->estimates = static_cast<double *>(qjr_group_block(ctx, 8LL * P));
  model->matrix = static_cast<double *>(qjr_group_block(ctx, 8 * tri(P)));
  if (model->estimates == nullptr || model->matrix == nullptr || ctx->work == nullptr) return 1;
  for (int i = 0; i < P; ++i) {
    const bool si = ctx->pivotFlags[i] == '1';
    model->estimates[i] = si ? ctx->work[zisub(P, i)] : 0.0;
    for (int j = 0; j <= i; ++j)
      model->matrix[tri(i) + j] = si && ctx->pivotFlags[j] == '1' ? ctx->work[zisub(i, j)] : 0.0;
  }
  return 0;
}

void qjr_score_group(QjrContext *ctx) {
  const bool outest = qjr_has(ctx->procNode, QJR_S_OUTEST) && ctx->score.fit != nullptr;
  if (ctx->score.requests == nullptr && !outest) return;
  QjrScoreModel model;
  if (qjr_score_model(ctx, &model) != 0) return;
  int trainingWord = outest ? 1 : 0, validationWord = outest && ctx->validationSource.data_set != nullptr ? 2 : 0;
  // The chosen model of a selection scores with mode 1 (CHOOSE=NONE) or 2, its rows carrying
  // minus its step.
  const int step = ctx->reprint != 0 ? ctx->chosenStep : ctx->stepChainTail != nullptr ? ctx->stepChainTail->step : 0;
  if (ctx->selectionInUse && ctx->score.scoreValues != nullptr)
    ctx->score.scoreValues[QJR_SV_STEP] = ctx->reprint != 0 ? -step : step;
  qjrscor(ctx, &trainingWord, &validationWord, &model, ctx->reprint);
  if (!outest) return;
  int testWord = ctx->testSource.data_set != nullptr ? 1 : 0;
  const bool ls = ctx->leastSquares != 0;
  if (trainingWord != 0) (ls ? qjrost : qjrlst)(ctx, nullptr, &trainingWord, &model, 0);
  if (validationWord != 0) (ls ? qjrosd : qjrlsd)(ctx, nullptr, &validationWord, &model, 0);
  if (testWord != 0) (ls ? qjrosd : qjrlsd)(ctx, nullptr, &testWord, &model, 0);
  // The rows of OUTEST= carry the step of their model.
  if (ctx->selectionInUse) ctx->score.fit[QJR_FIT_HALF] = step;
}

int qjr_score_close(QjrContext *ctx) {
  int rc = 0;
  for (QjrScoreRequest *r = ctx->score.requests; r != nullptr; r = r->next) {
    if (r->out != nullptr) {
      if (r->failed) {
        xoclose(r->out, VEK_CLOSE_DISCARD);
        rc = 1;
      } else if (xoclose(r->out, 0) < 0) {
        rc = 1;
      }
      r->out = nullptr;
    }
    if (r->outfit != nullptr) {
      xoclose(r->outfit, r->failed ? VEK_CLOSE_DISCARD : 0);
      r->outfit = nullptr;
    }
  }
  qjr_nsrv_release(ctx);
  return rc;
}
