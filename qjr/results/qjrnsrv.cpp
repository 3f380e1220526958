// Base names of the score variables through the name server: the target's name pieces and, for a
// likelihood model, the pieces of every target level, for prefixes of two, three and four
// characters, each with the label that goes with it.
#define DSUP_MODULE "qjrnsrv"
#include <cstring>
#include <initializer_list>

#include "dsup/veknmsrv.h"
#include "qjr/control/qjrctx.h"
#include "qjr/estimate/zlevint.h"
#include "qjr/results/qjrscore.h"

namespace {
constexpr int kName = 33;
constexpr int kLabel = 257;
// Slot groups of the requests.
enum : int { kA = 0, kB = 1, kC = 2, kD = 3, kE = 4, kF = 5 };

void keepText(char *out, int size, const VekText *t) {
  std::memset(out, 0, static_cast<size_t>(size));
  if (t != nullptr && t->text != nullptr) std::memcpy(out, t->text, t->length < size - 1 ? t->length : size - 1);
}

// Loads the server into the state's connection block: 0, or 1 after its log line.
int load(QjrContext *ctx) {
  auto *conn = static_cast<VekNameServer *>(dsup_alloc(static_cast<int64_t>(sizeof(VekNameServer))));
  if (conn == nullptr) return 1;
  std::memset(conn, 0, sizeof *conn);
  conn->state = 1;
  const int rc = vek_nmsrv_open(conn);
  if (rc != 0) {
    // An image that cannot be loaded is reported twice, one that cannot be started once.
    xpslog("%1zCould not load veknmsrv bridge.");
    if (rc == -1) xpslog("%1zCould not load veknmsrv bridge.");
    dsup_free(conn);
    return 1;
  }
  ctx->score.nameServer = conn;
  return 0;
}

// What the requests ask for and what they answered.
struct Naming {
  QjrContext *ctx;
  VekNameServer *conn;
  VekText name;
  const char *levels;  // g texts of `width` characters, or null for the target alone
  int g, width;
  VekText **slots[6];  // the groups the requests fill (null: not asked for)
};

// One request of kind 2, 3 or 4 with the given output groups: 0, or nonzero when it failed or
// left an asked-for name unfilled.
int ask(Naming &n, int kind, bool mark, std::initializer_list<int> groups) {
  VekNameRequest *req = n.conn->request;
  std::memset(req, 0, sizeof *req);
  req->count = 1;
  req->kind = kind;
  req->mark = mark ? 1 : 0;
  req->name_limit = qjr_name_limit();
  req->name = &n.name;
  req->levels = n.levels;
  req->level_count = n.levels != nullptr ? n.g : 0;
  req->level_width = n.width;
  for (int k : groups) req->answers[k] = n.slots[k];
  if (n.conn->name_levels(n.conn) != 0) return 1;
  for (int k : groups) {
    if (n.slots[k] == nullptr) continue;
    const int count = k == kA || k == kF ? 1 : n.g;
    for (int i = 0; i < count; ++i)
      if (n.slots[k][i] == nullptr || n.slots[k][i]->length == 0) return 1;
  }
  return 0;
}

// The slots of the groups that `want` marks (A, F one name each; B to E g names), from one
// block of the run's pool.
bool allocate(Naming &n, const bool want[6]) {
  int64_t total = 0;
  for (int k = 0; k < 6; ++k)
    if (want[k]) total += k == kA || k == kF ? 1 : n.g;
  auto *block = static_cast<VekText **>(zlev_alloc(8 * (total + 1)));
  if (block == nullptr) return false;
  std::memset(block, 0, static_cast<size_t>(8 * (total + 1)));
  for (int k = 0; k < 6; ++k) {
    n.slots[k] = nullptr;
    if (!want[k]) continue;
    n.slots[k] = block;
    block += k == kA || k == kF ? 1 : n.g;
  }
  return true;
}

// Least squares: the target alone.  Groups A (and its label C) always, D with SCORE requests, E
// when one asks for additional residuals.
int OlsNames(Naming &n, bool requests, bool residuals) {
  const int o = !requests ? 0 : residuals ? 2 : 1;
  n.levels = nullptr;
  n.g = 1;
  const bool want[6] = {true, true, true, o >= 1, o >= 2, false};
  if (!allocate(n, want)) return 1;
  if (ask(n, 2, true, {kA, kC}) != 0) return 1;
  if (o >= 1 && ask(n, 3, false, {kD}) != 0) return 1;
  if (o >= 2 && ask(n, 4, false, {kE}) != 0) return 1;
  return 0;
}

// Likelihood model: every target level.  Groups A, B, C always, D with additional residuals, E
// with posterior limits, F with SCORE or CODE requests.
int LogNames(Naming &n, bool requests, bool residuals, bool limits, bool code) {
  const int o = requests ? (residuals && limits ? 4 : limits ? 3 : residuals ? 2 : 1) : code ? 1 : 0;
  const bool want[6] = {true, true, true, o == 2 || o == 4, o == 3 || o == 4, o >= 1};
  if (!allocate(n, want)) return 1;
  if (ask(n, 2, true, {kA, kB, kC, kF}) != 0) return 1;
  if ((o == 2 || o == 4) && ask(n, 3, false, {kD}) != 0) return 1;
  if ((o == 3 || o == 4) && ask(n, 4, false, {kE}) != 0) return 1;
  return 0;
}
}  // namespace

int qjr_name_limit() {
  int len = 0;
  const char *v = xoptcgt("VALIDVARNAME", &len);
  const int l = v != nullptr ? wzstrip(v, len) : 0;
  return l > 0 && wzstcmn(v, l, "V6", 2, 0) == 0 ? 8 : 32;
}

void qjr_nsrv_release(QjrContext *ctx) {
  VekNameServer *conn = ctx->score.nameServer;
  if (conn == nullptr) return;
  vek_nmsrv_close(conn);
  dsup_free(conn);
  ctx->score.nameServer = nullptr;
}

int qjrnsrv(QjrContext *ctx) {
  QjrScoreState &s = ctx->score;
  if (s.nameServer == nullptr && load(ctx) != 0) return 1;
  const ZlevVariable &tv = ctx->targetRecord;
  Naming n{};
  n.ctx = ctx;
  n.conn = s.nameServer;
  n.name.capacity = static_cast<uint16_t>(tv.name_length);
  n.name.length = static_cast<uint16_t>(tv.name_length);
  n.name.text = const_cast<char *>(tv.name);
  const int K = s.kind == 2 ? s.levels : 0;
  bool requests = false, residuals = false, limits = false;
  for (const QjrScoreRequest *r = s.requests; r != nullptr; r = r->next) {
    requests = true;
    residuals = residuals || r->addResiduals != 0;
    limits = limits || r->clp != 0;
  }
  s.baseNames = static_cast<char *>(zlev_alloc(3LL * kName * (K + 1)));
  s.baseLabels = static_cast<char *>(zlev_alloc(static_cast<int64_t>(kLabel) * (K + 1)));
  char *texts = nullptr;
  int rc = s.baseNames == nullptr || s.baseLabels == nullptr ? 1 : 0;
  if (rc == 0 && K > 0) {
    // The level texts, each as wide as the target's formatted width rounded up to 8.
    const ZlevClassInput &tg = ctx->model.classes[ctx->targetIndex];
    n.width = (tg.formatted_length + 7) / 8 * 8;
    n.g = K;
    texts = static_cast<char *>(dsup_alloc(static_cast<int64_t>(n.width) * K));
    if (texts == nullptr) rc = 1;
    for (int j = 0; rc == 0 && j < K; ++j) {
      std::memset(texts + static_cast<int64_t>(n.width) * j, ' ', static_cast<size_t>(n.width));
      std::memcpy(texts + static_cast<int64_t>(n.width) * j, tg.levels[j], static_cast<size_t>(tg.formatted_length));
    }
    n.levels = texts;
    if (rc == 0) rc = LogNames(n, requests, residuals, limits, false);
  } else if (rc == 0) {
    rc = OlsNames(n, requests, residuals);
  }
  if (texts != nullptr) dsup_free(texts);
  if (rc != 0) {
    xpslog("%1zUnable to create variable names for scoring.");
    return 1;
  }
  // Entry 0 the target, entry j the level j - 1: the pieces for prefixes of two characters, then
  // those of three and of four (empty when not asked for).
  char *names3 = s.baseNames + static_cast<int64_t>(kName) * (K + 1);
  char *names4 = names3 + static_cast<int64_t>(kName) * (K + 1);
  std::memset(s.baseNames, 0, static_cast<size_t>(3LL * kName * (K + 1)));
  keepText(s.baseNames, kName, n.slots[kA][0]);
  // The target's label: its own label, or its name.
  VekText label{};
  label.text = const_cast<char *>(tv.label_length > 0 ? tv.label : tv.name);
  label.length = static_cast<uint16_t>(tv.label_length > 0 ? tv.label_length : tv.name_length);
  keepText(s.baseLabels, kLabel, &label);
  if (K == 0) {
    if (n.slots[kD] != nullptr) keepText(names3, kName, n.slots[kD][0]);
    if (n.slots[kE] != nullptr) keepText(names4, kName, n.slots[kE][0]);
  }
  for (int j = 0; j < K; ++j) {
    const int64_t at = static_cast<int64_t>(kName) * (j + 1);
    keepText(s.baseNames + at, kName, n.slots[kB][j]);
    keepText(s.baseLabels + static_cast<int64_t>(kLabel) * (j + 1), kLabel, n.slots[kC][j]);
    if (n.slots[kD] != nullptr) keepText(names3 + at, kName, n.slots[kD][j]);
    if (n.slots[kE] != nullptr) keepText(names4 + at, kName, n.slots[kE][j]);
  }
  return 0;
}
