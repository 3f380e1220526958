// Starting statuses of the effects, effect containment and the hierarchy check of the forced and
// starting effects of a selection.
#define DSUP_MODULE "qjrhier"
#include <climits>
#include <cstring>

#include "qjr/control/qjrctx.h"

// 0 same set, -1 a properly inside b, 1 b properly inside a, 999 neither.  Each entry of b matches
// one entry of a at most (b is marked while it is compared and restored afterwards).
int cont_lstcmp(const int32_t *a, int na, int32_t *b, int nb) {
  int matched = 0;
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j)
      if (b[j] == a[i]) {
        b[j] = b[j] == 0 ? INT_MAX : -b[j];
        ++matched;
        break;
      }
  int unmatchedB = 0;
  for (int j = 0; j < nb; ++j) {
    const bool marked = b[j] < 0 || b[j] == INT_MAX;
    if (!marked) ++unmatchedB;
    else b[j] = b[j] == INT_MAX ? 0 : -b[j];
  }
  if (matched == na) return unmatchedB > 0 ? -1 : 0;
  return unmatchedB > 0 ? 999 : 1;
}

namespace {
int combine(int cont, int cls) {
  if (cont == 999 || cls == 999) return 999;
  if (cont == 0) return cls;
  if (cont == -1) return cls == 1 ? 999 : -1;
  return cls == -1 ? 999 : 1;
}
}  // namespace

// 0 the same effect, 1 a contains b, -1 a is contained in b, 999 unrelated.
int levefc_all(const ZlevEffect *a, const ZlevEffect *b) {
  if (a == b) return 0;
  // Variable indices from 1, so that index 0 does not meet the zero marker of cont_lstcmp.
  const int mi = a->interval_count, ni = b->interval_count, mc = a->class_count, nc = b->class_count;
  auto *lists = static_cast<int32_t *>(dsup_alloc(4LL * (mi + ni + mc + nc + 1)));
  if (lists == nullptr) return 999;
  int32_t *ia = lists, *ib = ia + mi, *ca = ib + ni, *cb = ca + mc;
  for (int i = 0; i < mi; ++i) ia[i] = a->interval[i] + 1;
  for (int i = 0; i < ni; ++i) ib[i] = b->interval[i] + 1;
  for (int i = 0; i < mc; ++i) ca[i] = a->class_list[i] + 1;
  for (int i = 0; i < nc; ++i) cb[i] = b->class_list[i] + 1;
  const int cont = cont_lstcmp(ia, mi, ib, ni);
  const int cls = cont_lstcmp(ca, mc, cb, nc);
  dsup_free(lists);
  return combine(cont, cls);
}

int levefc_class(const ZlevEffect *a, const ZlevEffect *b) {
  if (a == b) return 0;
  if (a->class_count == 0 && b->class_count == 0) return 999;
  return levefc_all(a, b);
}

// The starting statuses of the effects (after the intercept): '0' forced, '1' in, '2' out.
void qjrmbc(QjrContext *ctx, char *status) {
  const int n = ctx->effectCount;
  if (!ctx->selectionInUse) {
    std::memset(status, '0', static_cast<size_t>(n));
    return;
  }
  std::memset(status, '2', static_cast<size_t>(n));
  for (int e = 0; e < ctx->includeCount && e < n; ++e) status[e] = '0';
  for (int e = ctx->includeCount; e < ctx->startCount && e < n; ++e) status[e] = '1';
}

// 0, or 1 after message 675/565 or 675/564: a forced or starting effect contains an effect that
// starts out of the model.
int HierarchyViolation(QjrContext *ctx) {
  if (!ctx->selectionInUse || ctx->entryRule == 0 || (ctx->includeCount == 0 && ctx->startCount == 0)) return 0;
  const ZlevModel &m = ctx->model;
  const int first = ctx->noIntercept ? 0 : 1;
  const int n = ctx->effectCount;
  auto *status = static_cast<char *>(dsup_alloc(n + 1));
  if (status == nullptr) return 1;
  qjrmbc(ctx, status);
  auto contains = [&](int e, int f) {
    const ZlevEffect *a = &m.effects[first + e], *b = &m.effects[first + f];
    return (ctx->hierarchyRule == 1 ? levefc_class(a, b) : levefc_all(a, b)) == 1;
  };
  const int limits[2] = {ctx->includeCount, ctx->startCount};
  const int messages[2] = {565, 564};
  for (int pass = 0; pass < 2; ++pass)
    for (int e = 0; e < limits[pass] && e < n; ++e)
      for (int f = 0; f < n; ++f)
        if (f != e && status[f] == '2' && contains(e, f)) {
          xpmlog(675, messages[pass], limits[pass]);
          if (ctx->worstCode < 112) ctx->worstCode = 112;
          dsup_free(status);
          return 1;
        }
  dsup_free(status);
  return 0;
}
