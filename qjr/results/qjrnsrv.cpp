// Base names of the score variables through the name server: the target's name piece and, for a
// likelihood model, one piece per target level, each with the label that goes with it.
#define DSUP_MODULE "qjrnsrv"
#include <cstring>

#include "dsup/veknmsrv.h"
#include "qjr/control/qjrctx.h"
#include "qjr/estimate/zlevint.h"
#include "qjr/results/qjrscore.h"

namespace {
constexpr int kName = 33;
constexpr int kLabel = 257;

void keep(char *name, char *label, const VekText *n, const VekText *l) {
  std::memset(name, 0, kName);
  std::memset(label, 0, kLabel);
  if (n != nullptr && n->text != nullptr) std::memcpy(name, n->text, n->length < kName - 1 ? n->length : kName - 1);
  if (l != nullptr && l->text != nullptr) std::memcpy(label, l->text, l->length < kLabel - 1 ? l->length : kLabel - 1);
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
}  // namespace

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
  VekNameServer *conn = s.nameServer;
  VekNameRequest *req = conn->request;
  std::memset(req, 0, sizeof *req);
  const ZlevVariable &tv = ctx->targetRecord;
  VekText name{};
  name.capacity = static_cast<uint16_t>(tv.name_length);
  name.length = static_cast<uint16_t>(tv.name_length);
  name.text = const_cast<char *>(tv.name);
  req->count = 1;
  req->name = &name;
  const int K = s.kind == 2 ? s.levels : 0;
  s.baseNames = static_cast<char *>(zlev_alloc(static_cast<int64_t>(kName) * (K + 1)));
  s.baseLabels = static_cast<char *>(zlev_alloc(static_cast<int64_t>(kLabel) * (K + 1)));
  VekText *answers[6][1024] = {};
  int rc = s.baseNames == nullptr || s.baseLabels == nullptr || K > 1024 ? -1 : 0;
  char *texts = nullptr;
  if (rc == 0 && K > 0) {
    // The level texts, each as wide as the target's formatted width rounded up to 8.
    const ZlevClassInput &tg = ctx->model.classes[ctx->targetIndex];
    const int width = (tg.formatted_length + 7) / 8 * 8;
    texts = static_cast<char *>(dsup_alloc(static_cast<int64_t>(width) * K));
    if (texts == nullptr) rc = -1;
    for (int j = 0; rc == 0 && j < K; ++j) {
      std::memset(texts + static_cast<int64_t>(width) * j, ' ', static_cast<size_t>(width));
      std::memcpy(texts + static_cast<int64_t>(width) * j, tg.levels[j], static_cast<size_t>(tg.formatted_length));
    }
    req->levels = texts;
    req->level_count = K;
    req->level_width = width;
    for (int a = 0; a < 3; ++a) req->answers[a] = answers[a];
    if (rc == 0) rc = conn->name_levels(conn);
    if (rc == 0 && answers[1][0] == nullptr) rc = -1;
    for (int j = 0; rc == 0 && j < K; ++j)
      if (answers[0][j] == nullptr) rc = -1;
  } else if (rc == 0) {
    req->answers[0] = answers[0];
    req->answers[1] = answers[1];
    rc = conn->name_plain(conn);
    if (rc == 0 && answers[0][0] == nullptr) rc = -1;
  }
  if (rc != 0) {
    if (texts != nullptr) dsup_free(texts);
    xpslog("%1zUnable to create variable names for scoring.");
    return 1;
  }
  // The target's piece and its label (the target's label, or its name).
  VekText label{};
  label.text = const_cast<char *>(tv.label_length > 0 ? tv.label : tv.name);
  label.length = static_cast<uint16_t>(tv.label_length > 0 ? tv.label_length : tv.name_length);
  keep(s.baseNames, s.baseLabels, K > 0 ? answers[1][0] : answers[0][0], &label);
  for (int j = 0; j < K; ++j)
    keep(s.baseNames + static_cast<int64_t>(kName) * (j + 1), s.baseLabels + static_cast<int64_t>(kLabel) * (j + 1),
         answers[0][j], answers[2][j]);
  if (texts != nullptr) dsup_free(texts);
  return 0;
}
