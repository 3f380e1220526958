// Reordering the levels of a variable: in: the variable, its level table and the new position of
// every old level; out: the table's order installed and, for the target, the parameter block's
// per-level arrays and the class-target descriptor's per-class vectors and matrices permuted.
// The target may be reordered only while the tree has no nodes.
#define DSUP_MODULE "keltgen"
#include "kel/tree/keltlev.h"

#include <cstring>

#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "kel/grow/kelclat.h"
#include "kel/vars/kelvneigh.h"

namespace {

// p gives the new position of each old entry: with v = {a, b, c} and p = {2, 0, 1} the result is
// {b, c, a}. work must hold n doubles and must not overlap v.
void permute_doubles(double *v, const int32_t *p, int32_t n, double *work) {
  std::memcpy(work, v, sizeof(double) * static_cast<size_t>(n));
  // Clearing first means a position that no p[i] names ends up missing instead of keeping a stale
  // value.
  for (int32_t i = 0; i < n; ++i) v[i] = dsup_missing();
  for (int32_t i = 0; i < n; ++i) v[p[i]] = work[i];
}

// Same mapping as permute_doubles but without the clearing step, so a position that p does not
// name keeps its old integer.
void permute_ints(int32_t *v, const int32_t *p, int32_t n, int32_t *work) {
  std::memcpy(work, v, sizeof(int32_t) * static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) v[p[i]] = work[i];
}

// Rows first, then columns: entry (u, i) ends at (p[u], p[i]).
void permute_matrix(double *m, const int32_t *p, int32_t n, double *work) {
  // Permuting each row moves the columns; the second loop then moves the rows. One row or column
  // is in flight at a time, so work needs n entries, not n * n.
  for (int32_t r = 0; r < n; ++r) permute_doubles(m + static_cast<size_t>(r) * n, p, n, work);
  for (int32_t c = 0; c < n; ++c) {
    for (int32_t r = 0; r < n; ++r) work[r] = m[static_cast<size_t>(r) * n + c];
    for (int32_t r = 0; r < n; ++r) m[static_cast<size_t>(r) * n + c] = dsup_missing();
    for (int32_t r = 0; r < n; ++r) m[static_cast<size_t>(p[r]) * n + c] = work[r];
  }
}

int permute_target(KelContext *ctx, const int32_t *p, int32_t n, double *work, int32_t *iwork) {
  if (ctx->tgen == nullptr) return DSUP_RAISE(387);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->flag_word3 & 0x20000) return DSUP_RAISE(265);
  KelTrov *ov = nullptr;
  // A tree that already has nodes refuses the new order. This check and the ones around it come
  // before the first array is moved, so a refusal here leaves the block as it was.
  if (ctx->tree != nullptr && kel198(ctx->tree, &ov) == 0 && ov != nullptr && ov->node_count > 0)
    return DSUP_RAISE(395);
  if (n < 1) return DSUP_RAISE(388);
  // The per-level arrays hold one entry per level; a shorter array cannot follow the order.
  if (g->level_value_count > 0) {
    if (g->level_value_count != n) return DSUP_RAISE(387);
    permute_doubles(g->level_values, p, n, work);
  }
  if (g->constant_cost_count >= 1) {
    if (g->constant_cost_count != n) return DSUP_RAISE(387);
    permute_doubles(g->constant_costs, p, n, work);
    // cost_buffer is read as n 32-bit integers parallel to constant_costs, hence the separate
    // integer work array.
    if (g->cost_buffer != nullptr) permute_ints(static_cast<int32_t *>(g->cost_buffer), p, n, iwork);
  }
  void *d = nullptr;
  // Without a class-target descriptor the block's own arrays are all there is to permute, which
  // counts as success.
  if (ctx->tree == nullptr || kel183(ctx->tree, KEL_SLOT_TARGET, &d) != 0 || d == nullptr) return 0;
  auto *ct = static_cast<KelClassTarget *>(d);
  int32_t c = 0;
  double *priors = nullptr, *adjusted = nullptr, *factors = nullptr, *valid_factors = nullptr;
  uint32_t mode = 0;
  rc = kel506(ct, &c, &priors, &adjusted, &factors, &valid_factors, &mode);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0) {
    if (c != n) return DSUP_RAISE(387);
    if (priors) permute_doubles(priors, p, n, work);
    if (factors) permute_doubles(factors, p, n, work);
    if (valid_factors) permute_doubles(valid_factors, p, n, work);
  }
  uint32_t flags = 0;
  rc = kel501(ct, &flags);
  if (rc < 0) return DSUP_TRACE(rc);
  // The adjusted vector follows the order only when the descriptor's 0x8000 flag is set; the other
  // vectors need only be present.
  if ((flags & 0x8000) && adjusted != nullptr) permute_doubles(adjusted, p, n, work);
  double *matrix = nullptr;
  if (kel504(ct, &matrix) == 0 && matrix != nullptr) permute_matrix(matrix, p, n, work);
  double *costs = nullptr;
  int32_t dim = 0;
  if (kel502(ct, &costs, &dim) == 0 && costs != nullptr) {
    if (dim != n) return DSUP_RAISE(387);
    permute_matrix(costs, p, n, work);
  }
  return 0;
}

}  // namespace

// Role 2 is the target and carries its per-level structures along; for roles 14 to 16 only the
// level table is reordered, and other roles give -387.
int kel557(KelContext *ctx, int32_t variable, KelLevelTable *table, int32_t n, const int32_t *p) {
  int32_t role = -1;
  int rc = kel667(ctx->variable_set, variable, &role);
  if (rc != 0) return DSUP_TRACE(rc);
  if (role != 2 && (role < 14 || role > 16)) return DSUP_RAISE(387);
  // For a permutation, ascending means the identity, such as {0, 1, 2}: the table is only finished
  // and no per-level array is touched. With n = 0 the flag is false and kel624 gets the call.
  bool ascending = n >= 1;
  for (int32_t i = 1; i < n && ascending; ++i) ascending = p[i] >= p[i - 1];
  if (ascending) {
    rc = kel625(table);
    return rc != 0 ? DSUP_TRACE(rc) : 0;
  }
  // The table takes the order before the target is checked, so an error from permute_target is
  // returned with the table already reordered.
  rc = kel624(table, n, p);
  if (rc != 0) return DSUP_TRACE(rc);
  if (role != 2) return 0;
  // Sized for at least one entry, so that n = 0 does not ask for zero bytes.
  int64_t bytes = 8LL * (n > 0 ? n : 1);
  auto *work = static_cast<double *>(dsup_alloc(bytes));
  if (work == nullptr) return DSUP_NOMEM(bytes);
  int64_t ibytes = static_cast<int64_t>(kel731(4ull * static_cast<uint64_t>(n > 0 ? n : 1)));
  auto *iwork = static_cast<int32_t *>(dsup_alloc(ibytes));
  if (iwork == nullptr) {
    dsup_free(work);
    return DSUP_NOMEM(ibytes);
  }
  rc = permute_target(ctx, p, n, work, iwork);
  dsup_free(iwork);
  dsup_free(work);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int kel558(KelContext *, int32_t, KelLevelTable *table) {
  int rc = kel625(table);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}
