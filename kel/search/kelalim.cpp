// Atom limits and scratch sizes: the largest atom count of an input, the node scratch of a whole
// node search and the scratch of one input by the layout of its table.
#define DSUP_MODULE "kelatom"
#include <algorithm>

#include "kel/data/keldxs.h"
#include "kel/search/kelsearch.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

// Works out limits and sizes for an atom search from the tree's settings, the counts of the
// variable set and the shape of a cross table. The sizing rule by table layout counts doubles; the
// whole-node estimate takes the largest need and turns it into bytes, while the per-input one
// hands the doubles on. Results go out through pointers, and a failing lookup is traced and
// returned before they are written.
int kel224(KelContext *ctx, int32_t requested, int32_t target_classes, int32_t flag, int32_t variable,
           int32_t *out) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t n = 0;
  if (variable > 0) {
    rc = kelv42(ctx->variable_set, variable, &n);
    if (rc < 0 || rc > 1) return DSUP_TRACE(rc);
    if (rc == 1) n = 0;  // the variable sets no limit of its own
  }
  // The variable's own number can only raise m: with 2 branches in the tree and 4 for the variable
  // m is 4, and the cap of three no longer applies.
  const int32_t m = std::max<int32_t>(g->maximum_branches, n);
  // Binary splits of a binary target need no more than three atoms.
  const int32_t cap = (flag == 0 && target_classes <= 2 && m == 2) ? 3 : g->maximum_atoms;
  *out = std::min(requested, cap);
  return 0;
}

int64_t kel_atom_scratch_sub(int32_t kind, int64_t rows, int32_t levels, int32_t classes, int32_t distinct) {
  const int64_t L = levels, K = classes;
  switch (kind) {
    case 0:
      // With 10 levels and 2 classes this gives 42 doubles when distinct is 2 or less, and 12
      // otherwise.
      return distinct <= 2 ? 4 * L + K : L + K;
    case 1:
      // One worth per row and four arrays of K class weights, the least that kel_atom_int_cat
      // accepts.
      return rows + 4 * K;
    case 2:
      return 5 * L;
    default:
      return rows;
  }
}

int kel227(KelContext *ctx, int64_t *bytes) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int64_t r = ctx->observation_count;
  if (g->node_sample_size > 0 && g->node_sample_size < r) r = g->node_sample_size;
  int32_t lmax = 0, K = 0;
  rc = kel661(ctx->variable_set, nullptr, nullptr, &lmax, nullptr, &K, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  lmax = std::max(lmax, 0);
  K = std::max(K, 0);
  int64_t d;
  if (K >= 2) {
    int64_t nominal = lmax <= 1 ? 0 : kel_atom_scratch_sub(0, 0, lmax, K, K == 2 ? 2 : 3);
    d = std::max(r + 4 * static_cast<int64_t>(K), nominal);
  } else {
    d = std::max<int64_t>(r, lmax <= 1 ? 0 : kel_atom_scratch_sub(2, 0, lmax, 0, 0));
  }
  *bytes = 8 * d + 400;
  return 0;
}

int kel228(KelCrossTable *table, int32_t cut_limit, int32_t *map_capacity, int64_t *scratch_doubles,
           int32_t *candidate_slots, int64_t *atom_set_bytes) {
  int32_t kind = 0, input_kind = 0;
  int rc = kel208(table, &kind, &input_kind);
  if (rc != 0) return DSUP_TRACE(rc);
  int64_t rows = 0;
  int32_t L = 0, K = 0, F = 0;
  rc = kel205(table, &rows, nullptr, &L, &K, nullptr, &F);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rows < 1) rows = table->row_capacity;
  if (L == 0) L = 1;
  if (K == 0) K = 1;
  const bool with_set = atom_set_bytes != nullptr;
  if (map_capacity != nullptr) *map_capacity = std::max(L, with_set ? cut_limit : 3 * cut_limit);
  if (scratch_doubles != nullptr) *scratch_doubles = kel_atom_scratch_sub(kind, rows, L, K, F);
  if (with_set) {
    // kel226 refuses a block without candidate slots, so a cut limit of 0 still gets 3; a limit of
    // 5 gets 20.
    const int32_t slots = std::max(3, 4 * cut_limit);
    if (candidate_slots != nullptr) *candidate_slots = slots;
    *atom_set_bytes = kel_atom_mono_bytes_needed(slots, cut_limit);
  }
  return 0;
}
