// Lists that callers hand in, cleaned before use: requested node ids (kept when the node exists in
// plant 0 and is not a ghost kept for undo, the rejected ones reported) and variable positions (kept
// when the variable is an input, each once).  Both compact the caller's array in place and give the
// number kept.
#define DSUP_MODULE "kelinit"
#include <cstring>

#include "kel/frame/kelinit.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int32_t kListedRejects = 5;  // rejected ids named in the log
constexpr int32_t kRoleInputFirst = 14, kRoleInputLast = 16;

// Whether id is a live node of plant 0: 1 yes, 0 no, or an error of the tree store.
int live_node(KelContext *ctx, int32_t id) {
  if (id <= 0) return 0;
  int32_t held = 0;
  int rc = kel185(ctx->tree, id, 0, &held);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || held == 0) return 0;
  void *cap = nullptr;
  rc = KelTreeGetCapPtr(ctx->tree, id, 0, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || cap == nullptr) return 0;
  KelNgen *x = nullptr;
  if ((rc = kel160(static_cast<KelNode *>(cap), &x)) != 0) return DSUP_TRACE(rc);
  return (x->ngen_flags & KEL_NGEN_GHOST) != 0 ? 0 : 1;
}

}  // namespace

int kel398(KelContext *ctx, int32_t count, int32_t *ids, int32_t *kept) {
  if (kept != nullptr) *kept = 0;
  if (count <= 0) return 0;
  if (ids == nullptr) return DSUP_RAISE(388);
  KelTgen *g = nullptr;
  int rc = kel550(ctx != nullptr ? ctx->tgen : nullptr, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t rejected[kListedRejects] = {};
  int32_t nkept = 0, nrejected = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t id = ids[i];
    rc = live_node(ctx, id);
    if (rc < 0) {
      if (kept != nullptr) *kept = nkept;
      return DSUP_TRACE(rc);
    }
    if (rc == 1) {
      ids[nkept++] = id;
      continue;
    }
    if (nrejected < kListedRejects) rejected[nrejected] = id;
    ++nrejected;
  }
  if (kept != nullptr) *kept = nkept;
  if (nrejected == 0) return 0;
  if (nkept == 0) {
    xpmlog(600, 142);
    ++ctx->warning_count;
  } else {
    xpmlog(600, 41, nrejected, count);
  }
  if (nrejected == 1) {
    xpmlog(600, 40, rejected[0]);
    return 0;
  }
  if (nrejected <= kListedRejects)
    xpmlog(600, 42);
  else
    xpmlog(600, 43, kListedRejects);
  for (int32_t i = 0; i < nrejected && i < kListedRejects; ++i) xpmlog(600, 33, rejected[i]);
  return 0;
}

int kel39a(KelContext *ctx, int32_t count, int32_t *positions, int32_t *kept) {
  if (kept != nullptr) *kept = 0;
  if (count <= 0) return 0;
  if (positions == nullptr || ctx == nullptr) return DSUP_RAISE(388);
  int32_t variables = 0;
  int rc = kel660(ctx->variable_set, 7, &variables);
  if (rc != 0) return DSUP_TRACE(rc);
  if (variables <= 0) return DSUP_RAISE(388);
  const int64_t bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(variables)));
  auto *seen = static_cast<unsigned char *>(dsup_alloc(bytes));
  if (seen == nullptr) return DSUP_NOMEM(bytes);
  std::memset(seen, 0, static_cast<size_t>(bytes));
  int32_t nkept = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t v = positions[i];
    int32_t role = 0;
    if ((rc = kel667(ctx->variable_set, v, &role)) != 0) break;
    if (role < kRoleInputFirst || role > kRoleInputLast || v < 1 || v > variables || seen[v - 1]) continue;
    seen[v - 1] = 1;
    positions[nkept++] = v;
  }
  dsup_free(seen);
  if (kept != nullptr) *kept = nkept;
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}
