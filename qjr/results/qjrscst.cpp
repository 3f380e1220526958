// The SCORE statement: one request to score a data set with the fitted model, its role, its
// output data sets and its options.
#define DSUP_MODULE "qjrscst"
#include <cstdio>
#include <cstring>

#include "qjr/control/qjrctx.h"
#include "qjr/control/qjrgrm.h"
#include "qjr/estimate/zlevint.h"
#include "qjr/results/qjrscore.h"

namespace {
constexpr int kSet = 675;
// Slots and flags of the SCORE record.
enum : int { kData = 1, kOut = 2, kOutfit = 3, kRole = 4, kFreq = 5, kAlpha = 6 };
enum : int { kOutstep = 1, kQjdb = 2, kNoQjdb = 3, kAddres = 4, kClp = 5 };

void raise(QjrContext *ctx, int code) {
  if (code > ctx->worstCode) ctx->worstCode = code;
}

// The library and member of a data set, blank padded (8 and 32).
void names(VekDataSet *ds, char lib[8], char member[32], int *memberLength) {
  std::memset(lib, ' ', 8);
  std::memset(member, ' ', 32);
  xoinfo(ds, VEK_INFO_LIBREF, lib);
  unsigned char m[34];
  std::memset(m, 0, sizeof m);
  xoinfo(ds, VEK_INFO_MEMBER, m);
  int16_t ml = 0;
  std::memcpy(&ml, m, 2);
  if (ml < 0 || ml > 32) ml = 0;
  std::memcpy(member, m + 2, static_cast<size_t>(ml));
  *memberLength = wzstrip(member, ml);
}

// Two data sets are the same when their libraries and their members (without trailing blanks)
// are equal.
bool same(VekDataSet *a, VekDataSet *b) {
  if (a == nullptr || b == nullptr) return false;
  if (a == b) return true;
  char la[8], lb[8], ma[32], mb[32];
  int na = 0, nb = 0;
  names(a, la, ma, &na);
  names(b, lb, mb, &nb);
  return std::memcmp(la, lb, 8) == 0 && na == nb && std::memcmp(ma, mb, static_cast<size_t>(na)) == 0;
}

bool encodedEngine(VekDataSet *ds) {
  char type[9];
  std::memset(type, ' ', sizeof type);
  xoinfo(ds, VEK_INFO_TYPE, type);
  return std::memcmp(type, "QJDB", 4) == 0;
}

bool upperEqual(const char *a, const char *b, int n) {
  for (int i = 0; i < n; ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    const char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// True when the encoded data base catalog names the data set as the one it was made from.
bool isCatalogSource(const QjrContext *ctx, VekDataSet *ds) {
  if (ds == nullptr || ctx->catalog == nullptr) return false;
  const QjHeader &h = ctx->catalog->header;
  char lib[8], member[32];
  int ml = 0;
  names(ds, lib, member, &ml);
  const int sl = h.dataANameLength < 0 ? 0 : h.dataANameLength > 32 ? 32 : h.dataANameLength;
  const int stored = wzstrip(h.dataAName, sl);
  return stored > 0 && stored == ml && upperEqual(member, h.dataAName, ml) && upperEqual(lib, h.dataALibref, 8);
}

bool sameName(const char *a, int al, const char *b, int bl) {
  al = wzstrip(a, al);
  bl = wzstrip(b, bl);
  return al == bl && upperEqual(a, b, al);
}

const char *slotText(const VekStmtRecord *r, int k) {
  const VekSlot *s = qjr_slot(r, k);
  return s != nullptr && s->kind == VEK_SLOT_NAME ? static_cast<const char *>(s->ptr) : nullptr;
}
}  // namespace

int p_score(QjrContext *ctx, VekStmtRecord *node) {
  auto *sreq = static_cast<QjrScoreRequest *>(zlev_alloc(static_cast<int64_t>(sizeof(QjrScoreRequest))));
  if (sreq == nullptr) {
    xmemmsg(static_cast<int64_t>(sizeof(QjrScoreRequest)));
    qjrexit(ctx, QJR_EXIT_MEMORY);
  }
  std::memset(sreq, 0, sizeof *sreq);
  // 1. OUTFIT= and ROLE=.
  const bool outfit = qjr_has(node, kOutfit);
  sreq->roleGiven = qjr_has(node, kRole) ? static_cast<int32_t>(qjr_number(node, kRole, 0)) : 0;
  if (outfit && sreq->roleGiven == 4) {
    xpmlog(kSet, 837);
    raise(ctx, 112);
    return 0;
  }
  // 2. An encoded data base to score needs encoded training data.
  const VekSlot *data = qjr_slot(node, kData);
  VekDataSet *ds = data != nullptr && data->kind == VEK_SLOT_TABLE ? data->value.table : nullptr;
  if (ds != nullptr && !ctx->encodedData && encodedEngine(ds)) {
    char lib[8], member[32];
    int ml = 0;
    names(ds, lib, member, &ml);
    char text[48];
    std::snprintf(text, sizeof text, "%.*s.%.*s", wzstrip(lib, 8), lib, ml, member);
    xpmlog(kSet, 838, text);
    raise(ctx, 112);
    return 0;
  }
  // 3. The options.
  if (const VekSlot *f = qjr_slot(node, kFreq); f != nullptr && f->kind != VEK_SLOT_ABSENT && f->ptr != nullptr) {
    const int n = f->value.length > 32 ? 32 : f->value.length;
    std::memcpy(sreq->freqName, f->ptr, static_cast<size_t>(n));
    sreq->freqNameLength = static_cast<int16_t>(wzstrip(sreq->freqName, n));
    sreq->freqName[sreq->freqNameLength] = '\0';
  }
  sreq->everyStep = vek_flag(node, kOutstep) ? 1 : 0;
  if (vek_flag(node, kQjdb) || vek_flag(node, kNoQjdb)) xpmlog(kSet, 835);
  sreq->addResiduals = vek_flag(node, kAddres) ? 1 : 0;
  sreq->alpha = 0.05;
  if (vek_flag(node, kClp) && !ctx->leastSquares) {
    if (ctx->minimal != 0) {
      xpslog("%3zThe CLP option is ignored since the MINIMAL option is specified.");
    } else {
      sreq->clp = 1;
      double a = qjr_number(node, kAlpha, 0.05);
      if (a < 0.0001) a = 0.0001;
      if (a > 0.9999) a = 0.9999;
      sreq->alpha = a;
    }
  }
  // 4. Which data set: training (1), validation (2), test (3) or another (0).
  int J = 0;
  if (ds == nullptr) {
    xpmlog(kSet, 851);
    J = 1;
  } else if (same(ds, ctx->trainingSource.data_set)) {
    J = 1;
  } else {
    if (same(ds, ctx->testSource.data_set)) J = 3;
    if (same(ds, ctx->validationSource.data_set)) J = 2;
  }
  // 5. How it is read, and the BY variables of another data set.  Without DATA= the training
  // data is read as it is.
  sreq->encoded = ds != nullptr ? (encodedEngine(ds) ? 1 : 0) : ctx->encodedData;
  sreq->raw = sreq->encoded ? 0 : 1;
  if (J == 0 && ctx->byVariableCount > 0) {
    sreq->byCheck = static_cast<uint8_t>(xbylist(ctx->byDataSet, ds));
    if (sreq->byCheck == 1) qjrexit(ctx, QJR_EXIT_SETUP);
    if (sreq->byCheck == 2) {
      char lib[8], member[32];
      int ml = 0;
      names(ds, lib, member, &ml);
      xpmlog(kSet, 849, wzstrip(lib, 8), lib, ml, member);
    }
  }
  // The data set from which the encoded data base was made scores as the training data.
  if (isCatalogSource(ctx, ds != nullptr ? ds : ctx->trainingSource.data_set)) {
    J = 1;
    sreq->sourceMark = 1;
  }
  // 6. The role.
  if (sreq->roleGiven == 1 && J != 1) {
    xpmlog(kSet, 854);
    qjrexit(ctx, QJR_EXIT_SETUP);
  }
  sreq->role = static_cast<uint8_t>(sreq->roleGiven != 0 ? sreq->roleGiven : J != 0 ? J : 3);
  // 7. The training data itself is read through the encoded data base; its source, the test and
  // the validation data are read raw.
  if (ctx->catalog == nullptr) {
    if (sreq->encoded) {
      xpmlog(kSet, 848);
      qjrexit(ctx, QJR_EXIT_STATEMENT);
    }
  } else if (sreq->sourceMark) {
    if (sreq->encoded) {
      xpmlog(kSet, 382);
      raise(ctx, 4);
    }
  } else if (J == 1) {
    if (!sreq->encoded) {
      xpmlog(kSet, 381);
      raise(ctx, 4);
    }
  } else if (J == 3 && sreq->encoded) {
    xpmlog(kSet, 406);
    raise(ctx, 4);
  } else if (J == 2 && sreq->encoded) {
    xpmlog(kSet, 155);
    raise(ctx, 4);
  }
  // 8. FREQ= of the training data is the procedure's.
  if (sreq->freqNameLength > 0 && sreq->role == 1 &&
      (!ctx->freqInUse || !sameName(sreq->freqName, sreq->freqNameLength, ctx->freqName, ctx->freqNameLength))) {
    xpmlog(kSet, 855);
    qjrexit(ctx, QJR_EXIT_SETUP);
  }
  // 9. The data set to score.
  sreq->trainingData = J == 1 && (ds == nullptr || same(ds, ctx->trainingSource.data_set)) ? 1 : 0;
  // The training data set itself is read through the training data's own handle.
  sreq->source.data_set = J == 1 && (sreq->role == 1 || sreq->role == 4) && (!sreq->sourceMark || sreq->trainingData)
                              ? ctx->trainingSource.data_set
                              : ds;
  if (sreq->source.data_set == nullptr) sreq->source.data_set = ctx->trainingSource.data_set;
  sreq->source.pool = v_global_gcb_anchor->proc_pool;
  sreq->source.by_group = sreq->trainingData || ctx->byVariableCount > 0 ? 1 : 0;
  if (sreq->addResiduals && ctx->minimal == 2) {
    xpmlog(kSet, 845);
    sreq->addResiduals = 0;
  }
  // The output data sets, opened once every check has passed: a data set that cannot be written
  // drops the request and leaves nothing behind.
  if (qjr_has(node, kOut) && qjr_open_output(node, kOut, &sreq->out) != 0) {
    const char *t = slotText(node, kOut);
    xpmlog(kSet, 839, t != nullptr ? static_cast<int>(std::strlen(t)) : 0, t != nullptr ? t : "");
    raise(ctx, QJR_EXIT_SETUP);
    return 0;
  }
  if (outfit && sreq->role == 4) {
    xpmlog(kSet, 850);
    raise(ctx, 4);
  } else if (outfit && qjr_open_output(node, kOutfit, &sreq->outfit) != 0) {
    const char *t = slotText(node, kOutfit);
    xpmlog(kSet, 839, t != nullptr ? static_cast<int>(std::strlen(t)) : 0, t != nullptr ? t : "");
    if (sreq->out != nullptr) xoclose(sreq->out, VEK_CLOSE_DISCARD);
    raise(ctx, QJR_EXIT_SETUP);
    return 0;
  }
  QjrScoreRequest **tail = &ctx->score.requests;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = sreq;
  return 0;
}
