// Names and labels of the model's parameters: the intercepts by their fixed rules, then the design
// columns as the design's name generator made them.
#define DSUP_MODULE "qjrnames"
#include <cstdio>
#include <cstring>

#include "qjr/control/qjrctx.h"
#include "qjr/estimate/zlevint.h"

// Name and label of intercept k (1 to count) into 33- and 257-byte fields.  Under names of eight
// characters (VALIDVARNAME's second character '6') the names are cut so that the number fits;
// otherwise a model with several intercepts names each by its target level.
void qjr_intercept_name(int k, int count, bool v6, const char *target, const char *level, char *name, char *label) {
  if (v6) {
    if (count == 1) {
      std::snprintf(name, 33, "INTERCEP");
      std::snprintf(label, 257, "Intercept");
      return;
    }
    const int w = count <= 9 ? 7 : count <= 99 ? 6 : count <= 999 ? 5 : 4;
    std::snprintf(name, 33, "%.*s%d", w, "INTERCEPT", k);
    std::snprintf(label, 257, "Intercept %d", k);
    return;
  }
  if (count == 1) {
    std::snprintf(name, 33, "Intercept");
    if (level == nullptr) std::snprintf(label, 257, "Intercept");
    else std::snprintf(label, 257, "Intercept:%s=%s", target, level);
    return;
  }
  std::snprintf(name, 33, "Intercept_%s", level != nullptr ? level : "");
  zname(0, name, static_cast<int>(std::strlen(name)));
  std::snprintf(label, 257, "Intercept:%s=%s", target, level != nullptr ? level : "");
}

int logimn(QjrContext *ctx) {
  const ZlevModel &m = ctx->model;
  int len = 0;
  const char *rule = xoptcgt("VALIDVARNAME", &len);
  const bool v6 = rule != nullptr && len >= 2 && rule[1] == '6';
  const int first = ctx->noIntercept ? 0 : 1;
  const int slopes = m.total_columns - first;
  ctx->parameterCount = 1 + slopes;
  ctx->parameterNames = static_cast<char **>(zlev_alloc(8LL * ctx->parameterCount));
  if (ctx->parameterNames == nullptr) return QJR_EXIT_MEMORY;
  char *name = static_cast<char *>(zlev_alloc(33));
  char label[257];
  if (name == nullptr) return QJR_EXIT_MEMORY;
  qjr_intercept_name(1, 1, v6, ctx->targetRecord.name, nullptr, name, label);
  ctx->parameterNames[0] = name;
  for (int j = 0; j < slopes; ++j)
    ctx->parameterNames[1 + j] = m.names != nullptr ? m.names[first + j] : nullptr;
  return 0;
}

namespace {
// The text of the target level of response function r: the levels other than the reference of
// the generalised logit, every level of a cumulative model.
void functionLevel(const QjrContext *ctx, int r, char *text, int size) {
  const ZlevClassInput &tg = ctx->model.classes[ctx->targetIndex];
  for (int l = 0, f = 0; l < tg.level_count; ++l) {
    if (ctx->glogit && l == ctx->glogitRef) continue;
    if (f++ == r) {
      qjr_level_text(tg, l, text, size);
      return;
    }
  }
  text[0] = '\0';
}
}  // namespace

void qjr_parameter_name(const QjrContext *ctx, int64_t i, bool v6, char *name, char *label) {
  const ZlevModel &m = ctx->model;
  const int k = ctx->targetLevels - 1;
  const int first = ctx->noIntercept ? 0 : 1;
  int column = 0, r = static_cast<int>(i);
  if (ctx->glogit) {
    column = static_cast<int>(i / k);
    r = static_cast<int>(i % k);
  } else if (i >= k) {
    column = static_cast<int>(i - k + 1);
  }
  char level[72];
  if (column == 0) {
    functionLevel(ctx, r, level, sizeof level);
    qjr_intercept_name(r + 1, k, v6, ctx->targetRecord.name, level, name, label);
    if (ctx->glogit) {
      char full[96];
      std::snprintf(full, sizeof full, "Intercept_%s", level);
      zname(0, full, static_cast<int>(std::strlen(full)));
      std::snprintf(name, 33, "%.32s", full);
    }
    return;
  }
  const char *cn = m.names != nullptr ? m.names[first + column - 1] : nullptr;
  const char *cl = m.labels != nullptr ? m.labels[first + column - 1] : nullptr;
  if (cn == nullptr) cn = "";
  if (cl == nullptr || wzstrip(cl, static_cast<int>(std::strlen(cl))) == 0) cl = cn;
  const int nl = wzstrip(cn, static_cast<int>(std::strlen(cn)));
  const int ll = wzstrip(cl, static_cast<int>(std::strlen(cl)));
  if (!ctx->glogit) {
    std::snprintf(name, 33, "%.*s", nl, cn);
    std::snprintf(label, 257, "%.*s", ll, cl);
    return;
  }
  functionLevel(ctx, r, level, sizeof level);
  char full[160];
  std::snprintf(full, sizeof full, "%.*s_%s", nl, cn, level);
  zname(0, full, static_cast<int>(std::strlen(full)));
  std::snprintf(name, 33, "%.32s", full);
  name[wzstrip(name, static_cast<int>(std::strlen(name)))] = '\0';
  std::snprintf(label, 257, "%.*s: %s=%s", ll, cl, ctx->targetRecord.name, level);
}
