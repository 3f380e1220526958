// The data sets of the SCORE requests: the variables of every scored data set (OUT=) and
// fit-statistics data set (OUTFIT=), bound to the fields that the scoring pass fills, and the
// readers of the data sets to score.
#define DSUP_MODULE "qjrsout"
#include <cstdio>
#include <cstring>

#include "qjr/control/qjrctx.h"
#include "kel/assess/zdec.h"
#include "qjr/control/qjrgrm.h"
#include "qjr/estimate/zlevint.h"
#include "qjr/results/qjrscore.h"
#include "subs/zpref.h"

namespace {
constexpr int kSet = 675;
constexpr int kName = 33;
constexpr int kLabel = 257;
// Prefix kinds of the score variables.
enum : int {
  kR = 7, kE = 8, kP = 9, kI = 10, kF = 11, kRS = 13, kRT = 14, kRD = 15, kRDS = 16, kRDT = 17, kU = 28,
  kPLC = 37, kPUC = 38,
};

void raise(QjrContext *ctx, int code) {
  if (code > ctx->worstCode) ctx->worstCode = code;
}

// The names defined so far in one data set, to keep each generated name distinct.
struct Names {
  char (*used)[kName];
  int count, capacity, limit;
};

bool taken(const Names &n, const char *name) {
  const int l = static_cast<int>(std::strlen(name));
  for (int i = 0; i < n.count; ++i)
    if (wzstcmn(n.used[i], static_cast<int>(std::strlen(n.used[i])), name, l, 0) == 0) return true;
  return false;
}

// A distinct name within the limit: a taken name gets a number at its end.
void distinct(Names &n, char *name) {
  int len = static_cast<int>(std::strlen(name));
  if (len > n.limit) name[len = n.limit] = '\0';
  char base[kName];
  std::memcpy(base, name, kName);
  for (int k = 2; taken(n, name) && k < 100000; ++k) {
    char digits[12];
    const int d = std::snprintf(digits, sizeof digits, "%d", k);
    const int keepLen = len + d > n.limit ? n.limit - d : len;
    std::snprintf(name, kName, "%.*s%s", keepLen, base, digits);
  }
  if (n.count < n.capacity) std::memcpy(n.used[n.count++], name, kName);
}

struct Definer {
  QjrContext *ctx;
  VekPutList *list;
  Names names;
  int rc;
};

void define(Definer &d, const char *name, const char *label, int type, int length, void *address,
            const ZlevVariable *format = nullptr) {
  if (d.rc != 0) return;
  VekVarDesc v;
  xvnamei(&v);
  v.name = name;
  v.name_length = static_cast<int32_t>(std::strlen(name));
  v.type = type;
  v.length = length;
  v.label = label;
  v.label_length = label != nullptr ? wzstrip(label, static_cast<int>(std::strlen(label))) : 0;
  if (format != nullptr && format->format[0] != '\0') {
    v.format = format->format;
    v.format_length = static_cast<int32_t>(std::strlen(format->format));
    v.format_width = format->format_width;
  }
  xvputd(d.list, &v, 0, address, length);
}

// A generated variable: the prefix of `kind` over the base piece of entry j (0 the target), with
// `extra` more lead characters for the three- and four-character prefixes.
void generated(Definer &d, int kind, int j, int extra, int type, int length, void *address, double confidence = 0,
               const ZlevVariable *format = nullptr) {
  const QjrScoreState &s = d.ctx->score;
  // The server's piece for a prefix of this width, else the two-character piece behind a longer
  // lead.
  const int64_t entries = static_cast<int64_t>(s.kind == 2 ? s.levels : 0) + 1;
  const char *own = extra > 0 && extra <= 2 ? s.baseNames + kName * (entries * extra + j) : nullptr;
  char piece[kName + 4];
  if (own != nullptr && own[0] != '\0')
    std::snprintf(piece, sizeof piece, "%s", own);
  else
    std::snprintf(piece, sizeof piece, "%.*s%s", extra, "__", s.baseNames + static_cast<int64_t>(kName) * j);
  char nameBuf[kName + 4], labelBuf[kLabel];
  VekText base{static_cast<uint16_t>(std::strlen(piece)), static_cast<uint16_t>(std::strlen(piece)), piece};
  const char *bl = s.baseLabels + static_cast<int64_t>(kLabel) * j;
  VekText baseLabel{static_cast<uint16_t>(std::strlen(bl)), static_cast<uint16_t>(std::strlen(bl)), const_cast<char *>(bl)};
  VekText name{kName - 1, 0, nameBuf};
  VekText label{kLabel - 1, 0, labelBuf};
  zprefix(kind, &base, &baseLabel, &name, &label, confidence);
  nameBuf[name.length] = '\0';
  nameBuf[wzstrip(nameBuf, name.length)] = '\0';
  labelBuf[label.length] = '\0';
  distinct(d.names, nameBuf);
  define(d, nameBuf, labelBuf, type, length, address, format);
}

const char *catalogText(int number, char *buf, int size) {
  if (xpmstr(buf, size, kSet, number) < 0) buf[0] = '\0';
  return buf;
}

// Starts the definitions of a data set: its put list, or null after the host's memory message.
VekPutList *start(VekDataSet *ds, int count) {
  VekPutList *list = nullptr;
  const int st = xvputi(ds, count, 0, &list);
  if (st < 0 || list == nullptr) {
    const int64_t bytes = xmemdef();
    if (bytes > 0) xmemmsg(bytes);
    return nullptr;
  }
  return list;
}

// The BY variables of the run, copied from the training data set.
void byVariables(QjrContext *ctx, VekPutList *list) {
  const VekSlot *by = qjr_slot(ctx->procNode, QJR_S_BY);
  if (by == nullptr || by->kind == VEK_SLOT_ABSENT || ctx->byVariableCount <= 0) return;
  int varnums[256];
  int n = 0;
  for (int i = 0; i < by->value.count && n < 256; ++i) {
    const char *t = nullptr;
    int tl = 0;
    if (zgetnmr(by->ptr, i, &t, &tl) != 0) continue;
    int v = 0;
    if (xvfind(ctx->trainingSource.data_set, t, tl, &v) == 0 && v > 0) varnums[n++] = v;
  }
  if (n > 0) xvputcv(list, ctx->trainingSource.data_set, n, varnums);
}

// Fit-statistic variables of one block: name (and the name under a loss table), message (and the
// loss message), double of the block, and when it is present: 0 always, 1 target kinds 0 and 1,
// 2 kinds 1 and 2, 3 with decisions.
struct FitVar {
  const char *name, *lossName;
  int message, lossMessage, slot, presence;
};
const FitVar kTrain[] = {
    {"_AIC_", nullptr, 602, 0, 0, 0},    {"_ASE_", nullptr, 604, 0, 1, 0},    {"_AVERR_", nullptr, 605, 0, 2, 0},
    {"_DFE_", nullptr, 606, 0, 3, 0},    {"_DFM_", nullptr, 607, 0, 4, 0},    {"_DFT_", nullptr, 608, 0, 5, 0},
    {"_DIV_", nullptr, 609, 0, 6, 0},    {"_ERR_", nullptr, 610, 0, 7, 0},    {"_FPE_", nullptr, 612, 0, 8, 0},
    {"_MAX_", nullptr, 614, 0, 9, 0},    {"_MSE_", nullptr, 616, 0, 10, 0},   {"_NOBS_", nullptr, 618, 0, 11, 0},
    {"_NW_", nullptr, 620, 0, 12, 0},    {"_RASE_", nullptr, 622, 0, 13, 0},  {"_RFPE_", nullptr, 624, 0, 14, 0},
    {"_RMSE_", nullptr, 626, 0, 15, 0},  {"_SBC_", nullptr, 628, 0, 16, 0},   {"_SSE_", nullptr, 630, 0, 17, 0},
    {"_SUMW_", nullptr, 631, 0, 18, 0},  {"_MISC_", nullptr, 632, 0, 19, 2},  {"_PROF_", "_LOSS_", 635, 637, 20, 3},
    {"_APROF_", "_ALOSS_", 636, 638, 21, 3},
};
const FitVar kTest[] = {
    {"_TASE_", nullptr, 641, 0, 0, 0},    {"_TASEL_", nullptr, 642, 0, 16, 1}, {"_TASEU_", nullptr, 643, 0, 17, 1},
    {"_TAVERR_", nullptr, 644, 0, 1, 0},  {"_TDIV_", nullptr, 645, 0, 2, 0},   {"_TERR_", nullptr, 646, 0, 3, 0},
    {"_TMAX_", nullptr, 648, 0, 4, 0},    {"_TMSE_", nullptr, 650, 0, 5, 0},   {"_TNOBS_", nullptr, 652, 0, 6, 0},
    {"_TRASE_", nullptr, 654, 0, 7, 0},   {"_TRMSE_", nullptr, 656, 0, 8, 0},  {"_TSSE_", nullptr, 658, 0, 9, 0},
    {"_TSUMW_", nullptr, 660, 0, 10, 0},  {"_TMISC_", nullptr, 661, 0, 11, 2}, {"_TMISL_", nullptr, 662, 0, 14, 2},
    {"_TMISU_", nullptr, 663, 0, 15, 2},  {"_TPROF_", "_TLOSS_", 666, 668, 12, 3},
    {"_TAPROF_", "_TALOSS_", 667, 669, 13, 3},
};
const FitVar kValid[] = {
    {"_VASE_", nullptr, 672, 0, 0, 0},   {"_VAVERR_", nullptr, 674, 0, 1, 0}, {"_VDIV_", nullptr, 675, 0, 2, 0},
    {"_VERR_", nullptr, 676, 0, 3, 0},   {"_VMAX_", nullptr, 678, 0, 4, 0},   {"_VMSE_", nullptr, 680, 0, 5, 0},
    {"_VNOBS_", nullptr, 682, 0, 6, 0},  {"_VRASE_", nullptr, 684, 0, 7, 0},  {"_VRMSE_", nullptr, 686, 0, 8, 0},
    {"_VSSE_", nullptr, 688, 0, 9, 0},   {"_VSUMW_", nullptr, 690, 0, 10, 0}, {"_VMISC_", nullptr, 691, 0, 11, 2},
    {"_VPROF_", "_VLOSS_", 694, 696, 12, 3}, {"_VAPROF_", "_VALOSS_", 695, 697, 13, 3},
};

// The label of a profit or loss statistic names the decision data (its label, else its name).
void decisionName(const DecisionMatrix *dm, char *out, int size) {
  out[0] = '\0';
  if (dm == nullptr || dm->decdata == nullptr) return;
  unsigned char label[2 + 257];
  std::memset(label, 0, sizeof label);
  if (xoinfo(dm->decdata, VEK_INFO_LABEL, label) == 0) {
    uint16_t n = 0;
    std::memcpy(&n, label, 2);
    if (n > 256) n = 256;
    n = static_cast<uint16_t>(wzstrip(reinterpret_cast<char *>(label) + 2, n));
    if (n > 0) {
      std::snprintf(out, static_cast<size_t>(size), "%.*s", n, reinterpret_cast<char *>(label) + 2);
      return;
    }
  }
  unsigned char member[2 + 33];
  std::memset(member, 0, sizeof member);
  if (xoinfo(dm->decdata, VEK_INFO_MEMBER, member) == 0) {
    uint16_t n = 0;
    std::memcpy(&n, member, 2);
    if (n > 32) n = 32;
    std::snprintf(out, static_cast<size_t>(size), "%.*s", n, reinterpret_cast<char *>(member) + 2);
  }
}

void fitBlock(VekPutList *list, const FitVar *vars, int count, double *block, int kind, const DecisionMatrix *dm) {
  Definer d{nullptr, list, {nullptr, 0, 0, 32}, 0};
  const bool loss = dm != nullptr && dm->maximize == 0;  // a table of losses: the loss names
  char data[kLabel];
  decisionName(dm, data, sizeof data);
  for (int i = 0; i < count; ++i) {
    const FitVar &v = vars[i];
    if (v.presence == 1 && kind == 2) continue;
    if (v.presence == 2 && kind == 0) continue;
    if (v.presence == 3 && dm == nullptr) continue;
    const bool asLoss = v.presence == 3 && loss;
    char label[kLabel + 64];
    const int number = asLoss ? v.lossMessage : v.message;
    if ((v.presence == 3 ? xpmstr(label, sizeof label, kSet, number, data) : xpmstr(label, sizeof label, kSet, number)) < 0)
      label[0] = '\0';
    define(d, asLoss ? v.lossName : v.name, label, VEK_TYPE_NUMERIC, 8, block + v.slot);
  }
}
}  // namespace

// The training, test and validation blocks of the fit statistics as variables of a data set.
void TrainFit(double *block, VekPutList *list, int kind, const DecisionMatrix *dm) {
  fitBlock(list, kTrain, static_cast<int>(sizeof kTrain / sizeof kTrain[0]), block, kind, dm);
}
void TestFit(double *block, VekPutList *list, int kind, const DecisionMatrix *dm) {
  fitBlock(list, kTest, static_cast<int>(sizeof kTest / sizeof kTest[0]), block, kind, dm);
}
void ValiFit(double *block, VekPutList *list, int kind, const DecisionMatrix *dm) {
  fitBlock(list, kValid, static_cast<int>(sizeof kValid / sizeof kValid[0]), block, kind, dm);
}

namespace {
// The variables of a scored data set, in their order.
int ScoreOut(QjrContext *ctx, QjrScoreRequest *sreq) {
  QjrScoreState &s = ctx->score;
  const int kind = s.kind, K = s.levels;
  int n = 0;
  xoinfo(sreq->source.data_set, VEK_INFO_VARCOUNT, &n);
  const int planned = 22 + 5 * (K + 1) + n;
  VekPutList *list = start(sreq->out, planned);
  if (list == nullptr) return 1;
  sreq->outList = list;
  Definer d{ctx, list, {static_cast<char (*)[kName]>(zlev_alloc(static_cast<int64_t>(kName) * planned)), 0, planned,
                        qjr_name_limit()},
            0};
  if (d.names.used == nullptr) return 1;
  char label[kLabel];
  const bool scoreRole = sreq->roleGiven == 4;
  const bool present = sreq->targetPresent && !scoreRole;
  double *sv = s.scoreValues;
  if (ctx->selectionInUse) {
    char step[kName] = "_STEP_";
    define(d, step, catalogText(591, label, sizeof label), VEK_TYPE_NUMERIC, 8, sv + QJR_SV_STEP);
    distinct(d.names, step);
  }
  define(d, "_WARN_", catalogText(596, label, sizeof label), VEK_TYPE_CHAR, 4, s.warn);
  {
    char w[kName] = "_WARN_";
    distinct(d.names, w);
  }
  const int fw = s.formattedWidth;
  if (kind != 2) generated(d, kP, 0, 0, VEK_TYPE_NUMERIC, 8, sv + QJR_SV_P);
  if (kind != 0 && present) {
    generated(d, kF, 0, 0, VEK_TYPE_CHAR, fw, s.levelText);
    generated(d, kI, 0, 0, VEK_TYPE_CHAR, fw, s.levelText + fw);
  }
  if (kind != 0)
    generated(d, kU, 0, 0, ctx->targetRecord.type, s.rawLength, s.levelText + 2 * fw, 0, &ctx->targetRecord);
  if (!scoreRole) generated(d, kE, 0, 0, VEK_TYPE_NUMERIC, 8, sv + QJR_SV_E);
  if (kind != 2 && !scoreRole) {
    generated(d, kR, 0, 0, VEK_TYPE_NUMERIC, 8, sv + QJR_SV_R);
    if (sreq->addResiduals) {
      generated(d, kRS, 0, 1, VEK_TYPE_NUMERIC, 8, sv + QJR_SV_RS);
      generated(d, kRT, 0, 1, VEK_TYPE_NUMERIC, 8, sv + QJR_SV_RT);
    }
    generated(d, kRD, 0, 1, VEK_TYPE_NUMERIC, 8, sv + QJR_SV_RD);
    if (sreq->addResiduals) {
      generated(d, kRDS, 0, 2, VEK_TYPE_NUMERIC, 8, sv + QJR_SV_RDS);
      generated(d, kRDT, 0, 2, VEK_TYPE_NUMERIC, 8, sv + QJR_SV_RDT);
    }
  }
  if (kind == 2) {
    for (int j = 0; j < K; ++j) generated(d, kP, j + 1, 0, VEK_TYPE_NUMERIC, 8, sv + 2 + j);
    if (sreq->clp) {
      for (int j = 0; j < K; ++j)
        generated(d, kPLC, j + 1, 2, VEK_TYPE_NUMERIC, 8, sreq->limits + j, 1 - sreq->alpha);
      for (int j = 0; j < K; ++j)
        generated(d, kPUC, j + 1, 2, VEK_TYPE_NUMERIC, 8, sreq->limits + K + j, 1 - sreq->alpha);
    }
    if (!scoreRole) {
      for (int j = 0; j < K; ++j) generated(d, kR, j + 1, 0, VEK_TYPE_NUMERIC, 8, sv + K + 2 + j);
      if (sreq->addResiduals)
        for (int j = 0; j < K; ++j) generated(d, kRS, j + 1, 1, VEK_TYPE_NUMERIC, 8, sv + 2 * K + 2 + j);
    }
  }
  // The decision variables: the decision, the expected, best and computed consequence, and with
  // costs of a revenue table the investment cost and the return on investment.
  if (DecisionMatrix *dm = ctx->decision; dm != nullptr && dm->ndec > 0) {
    const bool costs = dm->revenue != 0 && dm->nocost == 0;
    const struct {
      int slot;
      bool present;
      int type, length;
      void *address;
    } vars[] = {
        {2, true, VEK_TYPE_CHAR, dm->label_width > 0 ? dm->label_width : 1, dm->chosen_label},
        {3, true, VEK_TYPE_NUMERIC, 8, &dm->chosen_expval},
        {1, !scoreRole, VEK_TYPE_NUMERIC, 8, &dm->best_conseq},
        {0, !scoreRole, VEK_TYPE_NUMERIC, 8, &dm->conseq},
        {4, costs, VEK_TYPE_NUMERIC, 8, &dm->chosen_cost},
        {5, costs && !scoreRole, VEK_TYPE_NUMERIC, 8, &dm->roi},
    };
    dm->chosen_cost = dm->roi = dsup_missing();
    for (const auto &v : vars) {
      const DecisionNameEntry &n = dm->code_name[v.slot], &l = dm->code_label[v.slot];
      if (!v.present || n.text == nullptr) continue;
      char name[kName], text[kLabel];
      std::snprintf(name, sizeof name, "%.*s", n.length < 32 ? n.length : 32, n.text);
      std::snprintf(text, sizeof text, "%.*s", l.text != nullptr ? l.length : 0, l.text != nullptr ? l.text : "");
      distinct(d.names, name);
      define(d, name, text, v.type, v.length, v.address);
    }
  }
  // Every variable of the data set to score, last.
  if (n > 0) {
    auto *all = static_cast<int *>(zlev_alloc(4LL * n));
    if (all == nullptr) return 1;
    for (int i = 0; i < n; ++i) all[i] = i + 1;
    if (xvputcv(list, sreq->source.data_set, n, all) == VEK_DS_DUPLICATE_NAME) {
      xpmlog(kSet, 746);
      raise(ctx, 4);
    }
  }
  return xvpute(list) < 0 ? 1 : 0;
}

// A fit-statistics data set: the BY variables, _STEP_, then the block of the request's role.
void FitOut(QjrContext *ctx, QjrScoreRequest *sreq) {
  QjrScoreState &s = ctx->score;
  VekPutList *list = start(sreq->outfit, 48 + ctx->byVariableCount);
  if (list == nullptr) {
    xoclose(sreq->outfit, VEK_CLOSE_DISCARD);
    sreq->outfit = nullptr;
    return;
  }
  sreq->fitList = list;
  byVariables(ctx, list);
  char label[kLabel];
  Definer d{ctx, list, {nullptr, 0, 0, 32}, 0};
  if (ctx->selectionInUse) define(d, "_STEP_", catalogText(591, label, sizeof label), VEK_TYPE_NUMERIC, 8, s.fit);
  if (sreq->role == 1) TrainFit(s.fit + QJR_FIT_TRAIN, list, s.kind, ctx->decision);
  else if (sreq->role == 3) TestFit(s.fit + QJR_FIT_TEST, list, s.kind, ctx->decision);
  else if (sreq->role == 2) ValiFit(s.fit + QJR_FIT_VALID, list, s.kind, ctx->decision);
  xvpute(list);
}

// One variable of the design in a data set to score: its number, 0 when it may be absent, or -1
// after the message of a miss.  `anyType`: a CLASS input of an encoded training table, whose
// values the raw data to score hold as text or number of their own.
int locate(VekDataSet *ds, const ZlevVariable *v, bool mayBeAbsent, const char *dsName, bool anyType = false) {
  int varnum = 0;
  if (xvfind(ds, v->name, v->name_length, &varnum) != 0 || varnum <= 0) {
    if (mayBeAbsent) return 0;
    xpmlog(kSet, 817, v->name, dsName);
    return -1;
  }
  VekVarAttr a;
  std::memset(&a, 0, sizeof a);
  if (xvname(ds, varnum, &a) != 0 || (a.type != v->type && !anyType)) {
    xpmlog(kSet, 818, v->name, dsName);
    return -1;
  }
  return varnum;
}

}  // namespace

// The variable numbers of the design's inputs in a data set to score (class inputs, interval
// inputs, the responses, the frequency): 0 when every input is there, 1 after the message of the
// first miss.  The target and the frequency may be absent.
int qjr_score_locate(QjrContext *ctx, QjrScoreRequest *sreq, VekDataSet *ds, int32_t **out, uint8_t *targetPresent) {
  const ZlevModel &m = ctx->model;
  const ZlevDesign &dz = ctx->design;
  const int count = m.class_count + m.interval_count + dz.response_count + 1;
  auto *v = static_cast<int32_t *>(zlev_alloc(4LL * (count + 1)));
  if (v == nullptr) return 1;
  char name[48];
  qjr_dataset_name(ds, name, sizeof name);
  *targetPresent = 1;
  int at = 0;
  // Raw data scored with an encoded training table: the CLASS inputs are read as formatted text.
  char type[9];
  std::memset(type, ' ', sizeof type);
  xoinfo(ds, VEK_INFO_TYPE, type);
  const bool rawAgainstEncoded = ctx->encodedData && std::memcmp(type, "QJDB", 4) != 0;
  for (int i = 0; i < m.class_count; ++i) {
    const bool target = i == ctx->targetIndex;
    const int r = locate(ds, m.classes[i].var, target, name, rawAgainstEncoded);
    if (r < 0) return 1;
    if (target && r == 0) *targetPresent = 0;
    v[at++] = r;
  }
  for (int i = 0; i < m.interval_count; ++i) {
    const int r = locate(ds, m.intervals[i].var, false, name);
    if (r < 0) return 1;
    v[at++] = r;
  }
  for (int r = 0; r < dz.response_count; ++r) {
    const int k = locate(ds, dz.responses[r], r == 0, name);
    if (k < 0) return 1;
    if (r == 0 && k == 0) *targetPresent = 0;
    v[at++] = k;
  }
  // The frequency: the request's own FREQ=, else the procedure's.
  int freq = 0;
  const int role = sreq != nullptr ? sreq->role : 3;
  const bool own = sreq != nullptr && sreq->freqNameLength > 0 &&
                   !(ctx->freqInUse && sreq->freqNameLength == ctx->freqNameLength &&
                     wzstcmn(sreq->freqName, sreq->freqNameLength, ctx->freqName, ctx->freqNameLength, 1) == 0);
  const char *fn = own ? sreq->freqName : ctx->freqName;
  const int fl = own ? sreq->freqNameLength : ctx->freqNameLength;
  if (own || ctx->freqInUse) {
    if (xvfind(ds, fn, fl, &freq) != 0 || freq <= 0) {
      freq = 0;
      if (own) {
        xpmlog(kSet, 809, fl, fn, name);
        return 1;
      }
      if (role != 4) xpmlog(kSet, 807, fl, fn, name);
    } else {
      VekVarAttr a;
      std::memset(&a, 0, sizeof a);
      if (xvname(ds, freq, &a) != 0 || a.type != VEK_TYPE_NUMERIC) {
        xpmlog(kSet, 808, fl, fn);
        raise(ctx, 4);
        freq = 0;
      }
    }
  }
  v[at++] = freq;
  *out = v;
  return 0;
}

int qjr_score_outputs(QjrContext *ctx) {
  QjrScoreState &s = ctx->score;
  const ZlevModel &m = ctx->model;
  s.kind = ctx->targetClassIndex < 0 || ctx->targetIndex < 0 ? 0 : ctx->leastSquares ? 1 : 2;
  s.levels = s.kind != 0 ? m.classes[ctx->targetIndex].level_count : 1;
  std::memcpy(s.warn, "    ", 4);
  int result = 0;
  s.anyFit = s.anyOut = 0;
  bool limits = false;
  for (QjrScoreRequest *r = s.requests; r != nullptr; r = r->next) {
    if (r->trainingData && (r->role == 1 || r->role == 4)) {
      // Scored by the training scorer through the training data's own readers.
      r->targetPresent = 1;
    } else if (qjr_score_locate(ctx, r, r->source.data_set, &r->varnums, &r->targetPresent) != 0) {
      result = 1;
    }
    if (r->outfit != nullptr) s.anyFit = 1;
    if (r->out != nullptr) s.anyOut = 1;
    if (r->out != nullptr && r->clp && s.kind == 2) limits = true;
  }
  if (result != 0) return 1;
  const int K = s.levels;
  if (s.anyFit || qjr_has(ctx->procNode, QJR_S_OUTEST)) {
    s.fit = static_cast<double *>(zlev_alloc(8LL * 2 * QJR_FIT_HALF));
    if (s.fit == nullptr) return 1;
    for (int i = 0; i < 2 * QJR_FIT_HALF; ++i) s.fit[i] = dsup_missing();
  }
  if (!s.anyOut && !s.anyFit) return 0;
  if (s.anyOut) {
    const int count = s.kind == 2 ? 3 * K + 2 : 9;
    s.scoreValues = static_cast<double *>(zlev_alloc(8LL * count));
    if (s.scoreValues == nullptr) return 1;
    for (int i = 0; i < count; ++i) s.scoreValues[i] = dsup_missing();
    s.scoreValues[QJR_SV_STEP] = 0;
    if (s.kind != 0) {
      s.formattedWidth = m.classes[ctx->targetIndex].formatted_length;
      s.rawLength = ctx->targetRecord.type == VEK_TYPE_CHAR ? ctx->targetRecord.length : 8;
      s.levelText = static_cast<char *>(zlev_alloc(2LL * s.formattedWidth + s.rawLength + 8));
      if (s.levelText == nullptr) return 1;
      std::memset(s.levelText, ' ', static_cast<size_t>(2 * s.formattedWidth + s.rawLength));
    }
    for (QjrScoreRequest *r = s.requests; r != nullptr && limits; r = r->next) {
      if (r->out == nullptr || !r->clp || s.kind != 2) continue;
      r->limits = static_cast<double *>(zlev_alloc(16LL * K));
      if (r->limits == nullptr) return 1;
      for (int i = 0; i < 2 * K; ++i) r->limits[i] = dsup_missing();
      s.limits = r->limits;
    }
    if (qjrnsrv(ctx) != 0) return 1;
  }
  for (QjrScoreRequest *r = s.requests; r != nullptr; r = r->next) {
    if (r->out != nullptr && ScoreOut(ctx, r) != 0) {
      xoclose(r->out, VEK_CLOSE_DISCARD);
      r->out = nullptr;
      result = 1;
    }
    if (r->outfit != nullptr) FitOut(ctx, r);
  }
  return result;
}
