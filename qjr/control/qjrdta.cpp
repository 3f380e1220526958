// The design of the regression step from the encoded data base catalog: the levels of every CLASS
// input in the catalog's storage, ordered and coded as the design asks; the range of every interval
// input; then the column layout and the readers of the design.
#define DSUP_MODULE "qjrdta"
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qjr/control/qjrctx.h"
#include "qjr/estimate/qjrlik.h"
#include "qjr/estimate/qjrnlosrv.h"
#include "qjr/estimate/zlevint.h"

namespace {
constexpr int kSet = 675;

[[noreturn]] void leave(int code) {
  xexit(code, 0);
  __builtin_trap();
}

bool nameIs(const char *stored32, const char *name, int length) {
  const int sl = wzstrip(stored32, 32);
  if (sl != length) return false;
  for (int i = 0; i < length; ++i) {
    char a = stored32[i], b = name[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

QjClass *catalogClass(CatalogContents *c, const ZlevVariable *v) {
  for (int i = 0; i < c->header.classCount; ++i)
    if (nameIs(c->classes[i].rec.name, v->name, v->name_length)) return &c->classes[i];
  return nullptr;
}

QjIntervalRecord *catalogInterval(CatalogContents *c, const ZlevVariable *v) {
  for (int i = 0; i < c->header.intervalCount; ++i)
    if (nameIs(c->intervals[i].name, v->name, v->name_length)) return &c->intervals[i];
  return nullptr;
}

// The levels of CLASS input i from its catalog record, in ascending order of their formatted
// texts (as the counting pass lists them), then ordered, referenced and coded by the design.
int classLevels(QjrContext *ctx, int i, const QjClass *q) {
  ZlevModel &m = ctx->model;
  ZlevClassInput &k = m.classes[i];
  VekPool *pool = ctx->trainingSource.pool;
  const int stored = q->rec.levels;
  const int fw = q->rec.formattedWidth > 0 ? q->rec.formattedWidth : 1;
  const int width = k.formatted_length;
  int L = 0;
  for (int j = 0; j < stored; ++j)
    if (j != q->rec.missingIndex) ++L;
  k.level_count = L;
  if (L == 0) return 0;
  k.levels = static_cast<char **>(zlev_pool_alloc(pool, 8LL * L));
  k.values = static_cast<ZlevLevelValue *>(zlev_pool_alloc(pool, static_cast<int64_t>(sizeof(ZlevLevelValue)) * L));
  const int nodeSize = (ZLEV_KEY_OFFSET + width + 8 + 7) / 8 * 8;
  auto *nodes = static_cast<char *>(zlev_pool_alloc(pool, static_cast<int64_t>(nodeSize) * L));
  auto *storedIndex = static_cast<int32_t *>(zlev_pool_alloc(pool, 4LL * L));
  if (k.levels == nullptr || k.values == nullptr || nodes == nullptr || storedIndex == nullptr) return -1;
  int n = 0;
  for (int j = 0; j < stored; ++j) {
    if (j == q->rec.missingIndex) continue;
    char *text = static_cast<char *>(zlev_pool_alloc(pool, width));
    if (text == nullptr) return -1;
    std::memset(text, ' ', static_cast<size_t>(width));
    const char *f = q->formatted + static_cast<int64_t>(j) * fw;
    const int tl = wzstrip(f, fw) < width ? wzstrip(f, fw) : width;
    std::memcpy(text, f, static_cast<size_t>(tl));
    int len = 0, pos = 0;
    wzstjls(text, width, 'L', &len, &pos);
    // Insertion by key, the order of the catalog's levels.
    char *key = static_cast<char *>(zlev_pool_alloc(pool, width));
    if (key == nullptr) return -1;
    std::memcpy(key, text, static_cast<size_t>(width));
    zlevkey(key, width);
    int at = n;
    while (at > 0 && zlevkeycmp(k.levels[at - 1], key, width) > 0) {
      k.levels[at] = k.levels[at - 1];
      storedIndex[at] = storedIndex[at - 1];
      --at;
    }
    k.levels[at] = text;
    storedIndex[at] = j;
    ++n;
  }
  const int rw = q->rec.rawWidth > 0 ? q->rec.rawWidth : 8;
  ZlevLevelNode *first = nullptr;
  for (int a = L - 1; a >= 0; --a) {
    const int j = storedIndex[a];
    auto *node = reinterpret_cast<ZlevLevelNode *>(nodes + static_cast<int64_t>(a) * nodeSize);
    std::memset(node, 0, static_cast<size_t>(nodeSize));
    std::memcpy(node->key, k.levels[a], static_cast<size_t>(width));
    node->frequency = q->values != nullptr ? static_cast<int64_t>(q->values[j]) : 0;
    node->appearance = a;
    if (k.var->type == VEK_TYPE_CHAR) {
      char *bytes = static_cast<char *>(zlev_pool_alloc(pool, rw));
      if (bytes == nullptr) return -1;
      std::memcpy(bytes, q->raw + static_cast<int64_t>(j) * rw, static_cast<size_t>(rw));
      k.values[a].bytes = bytes;
      k.values[a].length = rw;
      node->raw.bytes = bytes;
      node->raw_length = rw;
    } else {
      double v;
      std::memcpy(&v, q->raw + static_cast<int64_t>(j) * rw, sizeof v);
      k.values[a].value = v;
      node->raw.value = v;
      node->raw_length = 8;
    }
    node->left = first;
    first = node;
  }
  char **textOf = static_cast<char **>(zlev_pool_alloc(pool, 8LL * stored));
  if (textOf == nullptr) return -1;
  for (int j = 0; j < stored; ++j) textOf[j] = nullptr;
  for (int a = 0; a < L; ++a) textOf[storedIndex[a]] = k.levels[a];
  // A named reference level must be one of the levels.
  if (k.reference == ZLEV_REF_TEXT && zlevref(&k, L) < 0) {
    xpmlog(kSet, 864, k.var->name);
    leave(QJR_EXIT_STATEMENT);
  }
  const int rc = zlevror(pool, nullptr, &m, i, first, 'L');
  if (rc >= 0 && i == ctx->targetIndex) {
    // The target's frequencies as the catalog keeps them, by design level (matched by text, so
    // that no stored level beyond the record's count is read).
    ctx->catalogFreq = static_cast<double *>(zlev_pool_alloc(pool, 8LL * (L + 1)));
    if (ctx->catalogFreq == nullptr) return -1;
    for (int a = 0; a < L; ++a) {
      ctx->catalogFreq[a] = 0;
      for (int j = 0; j < stored; ++j)
        if (textOf[j] != nullptr && textOf[j] == k.levels[a] && q->values != nullptr) ctx->catalogFreq[a] = q->values[j];
    }
  }
  if (rc < 0 || ctx->storedToLevel == nullptr) return rc;
  // The design level of every stored level, for the reader of the encoded table.
  int32_t *map = static_cast<int32_t *>(zlev_pool_alloc(pool, 4LL * stored));
  if (map == nullptr) return -1;
  for (int j = 0; j < stored; ++j) {
    map[j] = -1;
    for (int a = 0; a < L && textOf[j] != nullptr; ++a)
      if (k.levels[a] == textOf[j]) map[j] = a;
  }
  ctx->storedToLevel[i] = map;
  ctx->storedCount[i] = stored;
  return rc;
}

// The values of a row of the encoded table: as the design's reader gives them, with the level place
// of every CLASS input replaced by the text of its level.
int EncodedVals(ZlevDesign *d, const char *letters, ...) {
  void *p[8] = {};
  int n = 0;
  va_list ap;
  va_start(ap, letters);
  for (const char *l = letters; *l != '\0' && n < 8; ++l) p[n++] = va_arg(ap, void *);
  va_end(ap);
  int r = 0;
  switch (n) {
    case 1: r = GetVals(d, letters, p[0]); break;
    case 2: r = GetVals(d, letters, p[0], p[1]); break;
    case 3: r = GetVals(d, letters, p[0], p[1], p[2]); break;
    case 4: r = GetVals(d, letters, p[0], p[1], p[2], p[3]); break;
    case 5: r = GetVals(d, letters, p[0], p[1], p[2], p[3], p[4]); break;
    case 6: r = GetVals(d, letters, p[0], p[1], p[2], p[3], p[4], p[5]); break;
    default: r = GetVals(d, letters, p[0], p[1], p[2], p[3], p[4], p[5], p[6]); break;
  }
  if (r == 0) return 0;
  const auto *ctx = static_cast<const QjrContext *>(d->owner);
  const ZlevModel &m = *d->model;
  for (int li = 0; li < n; ++li) {
    if (letters[li] != 'c' || p[li] == nullptr) continue;
    auto **texts = static_cast<char **>(p[li]);
    for (int i = 0; i < m.class_count; ++i) {
      const ZlevClassInput &k = m.classes[i];
      char code[40];
      const int w = k.formatted_length < 39 ? k.formatted_length : 39;
      std::memcpy(code, texts[i], static_cast<size_t>(w));
      code[w] = '\0';
      char *end = nullptr;
      const long j = std::strtol(code, &end, 10);
      while (end != nullptr && *end == ' ') ++end;
      int level = -1;
      if (end != code && end != nullptr && *end == '\0' && j >= 0 && j < ctx->storedCount[i]) level = ctx->storedToLevel[i][j];
      if (level >= 0) std::memcpy(texts[i], k.levels[level], static_cast<size_t>(k.formatted_length));
      else std::memset(texts[i], 0, static_cast<size_t>(k.formatted_length));  // matches no level
    }
  }
  return r;
}

// The encoded table holds level places in numbers: the design keeps the catalog's texts, as wide as
// the catalog's formatted width, and the catalog's kind decides the order of the levels.
void encodedInputs(QjrContext *ctx) {
  ZlevModel &m = ctx->model;
  int total = 0, longest = 0;
  for (int i = 0; i < m.class_count; ++i) {
    ZlevClassInput &k = m.classes[i];
    const QjClass *q = catalogClass(ctx->catalog, k.var);
    if (q != nullptr) {
      if (q->rec.formattedWidth > k.formatted_length) k.formatted_length = q->rec.formattedWidth;
      // A character variable of the catalog orders by its texts.
      if (q->rec.kind != 1) k.var->has_format = 1;
    }
    k.offset = total;
    total += k.formatted_length;
    if (k.formatted_length > longest) longest = k.formatted_length;
  }
  m.total_formatted = total;
  m.longest_formatted = longest;
}


// One variable of the design in a test or validation data set: 0 found with its type, 1 a miss.
int locate(VekDataSet *ds, const ZlevVariable *v, int missing, int wrongType, const char *dsName) {
  int varnum = 0;
  if (xvfind(ds, v->name, v->name_length, &varnum) != 0 || varnum <= 0) {
    xpmlog(kSet, missing, v->name, dsName);
    return 1;
  }
  VekVarAttr a;
  std::memset(&a, 0, sizeof a);
  if (xvname(ds, varnum, &a) != 0 || a.type != v->type) {
    xpmlog(kSet, wrongType, v->name, dsName);
    return 1;
  }
  return 0;
}

// The variables of the design in a test or validation data set (the first miss ends the search).
int LocateVar(QjrContext *ctx, VekDataSet *ds, int kind) {
  const ZlevModel &m = ctx->model;
  char name[48];
  qjr_dataset_name(ds, name, sizeof name);
  const int missing = kind == 1 ? 813 : 815, wrong = kind == 1 ? 814 : 816;
  for (int i = 0; i < m.class_count; ++i)
    if (locate(ds, m.classes[i].var, missing, wrong, name) != 0) return 1;
  for (int i = 0; i < m.interval_count; ++i)
    if (locate(ds, m.intervals[i].var, missing, wrong, name) != 0) return 1;
  return locate(ds, &ctx->targetRecord, missing, wrong, name);
}
}  // namespace

// The name "LIB.MEMBER" of a data set.
void qjr_dataset_name(VekDataSet *ds, char *out, int size) {
  char lib[9];
  unsigned char member[34];
  std::memset(lib, 0, sizeof lib);
  std::memset(member, 0, sizeof member);
  xoinfo(ds, VEK_INFO_LIBREF, lib);
  lib[wzstrip(lib, 8)] = '\0';
  xoinfo(ds, VEK_INFO_MEMBER, member);
  int16_t ml = 0;
  std::memcpy(&ml, member, 2);
  if (ml < 0 || ml > 32) ml = 0;
  std::snprintf(out, static_cast<size_t>(size), "%s.%.*s", lib, ml, reinterpret_cast<const char *>(member + 2));
}

int qjr_hessian_fits(int64_t m) {
  const double bytes = static_cast<double>(m) * 0.5 * static_cast<double>(m + 1) * 8.0;
  return bytes < 9007199254740992.0 ? 1 : 0;
}

namespace {

// The design's initialisation from the catalog: the levels of every CLASS variable, the range of
// every interval input, then the design itself.  0, or 1 after its message.
int qjrrgi(QjrContext *ctx) {
  ZlevModel &m = ctx->model;
  CatalogContents *c = ctx->catalog;
  if (ctx->encodedData) {
    encodedInputs(ctx);
    ctx->storedToLevel = static_cast<int32_t **>(zlev_alloc(8LL * (m.class_count + 1)));
    ctx->storedCount = static_cast<int32_t *>(zlev_alloc(4LL * (m.class_count + 1)));
    if (ctx->storedToLevel == nullptr || ctx->storedCount == nullptr) leave(QJR_EXIT_MEMORY);
    for (int i = 0; i < m.class_count; ++i) ctx->storedToLevel[i] = nullptr, ctx->storedCount[i] = 0;
    ctx->design.owner = ctx;
    ctx->design.values = EncodedVals;
  }
  for (int i = 0; i < m.class_count; ++i) {
    const ZlevVariable *v = m.classes[i].var;
    const QjClass *q = catalogClass(c, v);
    if (q == nullptr) {
      xpmlog(kSet, 862, v->name);
      leave(QJR_EXIT_OPTIONS);
    }
    const int L = classLevels(ctx, i, q);
    if (L < 0) leave(QJR_EXIT_MEMORY);
    if (L == 0) {
      xpmlog(kSet, 863, ": the CLASS variable has no usable level: ", v->name);
      return 1;
    }
  }
  for (int i = 0; i < m.interval_count; ++i) {
    ZlevIntervalInput &in = m.intervals[i];
    const QjIntervalRecord *r = catalogInterval(c, in.var);
    if (r == nullptr) {
      xpmlog(kSet, 861, in.var->name);
      return 1;
    }
    if (r->count > 0 && !wzmis(r->minimum) && !wzmis(r->maximum)) {
      in.location = (r->maximum + r->minimum) / 2.0;
      in.scale = (r->maximum - r->minimum) / 2.0;
      in.range_status = in.scale > 0 ? 2 : 1;
    } else {
      in.location = 0;
      in.scale = 0;
      in.range_status = 1;
    }
  }
  // Both passes read the interval inputs as they are; the likelihood fit scales its own columns.
  m.flags |= ZLEV_RAW_INTERVALS;
  // Without an intercept the first class effect keeps every level, which the effect codings do
  // not expect: a warning.
  if (ctx->noIntercept && ctx->coding == 0) {
    bool classEffect = false;
    for (int e = 0; e < m.effect_count; ++e) classEffect = classEffect || m.effects[e].class_count > 0;
    if (classEffect) {
      xpmlog(kSet, 400);
      if (ctx->worstCode < 4) ctx->worstCode = 4;
    }
  }
  zlevchk(&m);
  const int rc = zlevrgi(&ctx->design);
  if (rc == ZLEV_OUT_OF_MEMORY) leave(QJR_EXIT_MEMORY);
  if (rc != 0) {
    xpmlog(kSet, 863, "", "");
    return 1;
  }
  return 0;
}

}  // namespace

int logidta(QjrContext *ctx) {
  ZlevModel &m = ctx->model;
  if (qjrrgi(ctx) != 0) return 1;
  // Leave-one-out criteria of a likelihood model need a target of two levels.
  const int choose = ctx->chooseCriterion;
  if (!ctx->leastSquares && (choose == 7 || choose == 8 || choose == 11) && ctx->targetIndex >= 0 &&
      m.classes[ctx->targetIndex].level_count > 2) {
    xpmlog(kSet, ctx->glogit ? 398 : 399, choose == 7 ? "XERROR" : choose == 8 ? "XMISC" : "XDECDATA");
    leave(QJR_EXIT_STATEMENT);
  }
  // The size of the parameters' packed triangle.
  const int64_t params = static_cast<int64_t>(m.total_columns) + (ctx->noIntercept ? 1 : 0);
  if (!qjr_hessian_fits(params + 1)) {
    xpslog("%1z%s%s", "Memory required by the hessian matrix ", "exceeds the largest long integer.");
    qjrexit(ctx, QJR_EXIT_MEMORY);
  }
  // Parameter names; INEST= must carry the type of its rows and every parameter.
  if (ctx->leastSquares) {
    if (logimn(ctx) != 0) leave(QJR_EXIT_MEMORY);
    if (ctx->inestDataSet != nullptr) {
      int varnum = 0;
      if (xvfind(ctx->inestDataSet, "_TYPE_", 6, &varnum) != 0 || varnum <= 0) {
        xpmlog(kSet, 410, "_TYPE_");
        qjrexit(ctx, QJR_EXIT_SETUP);
      }
      for (int j = 0; j < ctx->parameterCount; ++j) {
        const char *n = ctx->parameterNames[j];
        if (n == nullptr) continue;
        const int nl = wzstrip(n, static_cast<int>(std::strlen(n)));
        if (xvfind(ctx->inestDataSet, n, nl, &varnum) != 0 || varnum <= 0) {
          xpmlog(kSet, 410, n);
          qjrexit(ctx, QJR_EXIT_SETUP);
        }
      }
    }
  }
  int result = 0;
  if (ctx->testSource.data_set != nullptr && LocateVar(ctx, ctx->testSource.data_set, 1) != 0) result = 1;
  if (ctx->validationSource.data_set != nullptr && LocateVar(ctx, ctx->validationSource.data_set, 2) != 0) result = 1;
  if (HierarchyViolation(ctx) != 0) return 1;
  // The optimiser's settings of a likelihood model: whether V was given, and CONGRA under MINIMAL=2.
  if (!ctx->leastSquares && ctx->nloServer != nullptr) {
    QjrNloBlock *b = ctx->nloServer->options;
    ctx->serverValueGiven = !std::isnan(b->value);
    if (ctx->minimal == 2 && b->technique != QJR_TECH_CONGRA) {
      b->technique = QJR_TECH_CONGRA;
      xpmlog(kSet, 844);
    }
    ctx->technique = b->technique;
  }
  return result;
}
