// The leaf table: one row per leaf of the current subtree with the leaf statistics that the score
// context offers (identifiers, counts, predicted proportions or means, root average squared
// errors), labelled for the table, proportions as percentages.
#define DSUP_MODULE "keloutc"
#include <algorithm>
#include <cstring>

#include "kel/score/kelout.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

// Gives every score value its own numeric column, then walks the tree and writes a row at each
// leaf. kel810 prepares the score context, asks kel871 which kinds it holds and how many values
// each has, and allocates one row buffer. define binds a column to each slot of that buffer;
// leaf_row refills the slots and emits the row. Both loop over kinds and values in the same order,
// so their slot numbers agree; changing one loop alone would put values under the wrong columns.
constexpr uint64_t INTERVAL_TARGET = 0x1000;
constexpr int32_t NAME_ROOM = 32, LABEL_ROOM = 256, LEVEL_ROOM = 16;

// Shared by define and leaf_row. The destructor frees only row; kinds and per_kind come from
// kel871 and are not released here.
struct LeafWork {
  int32_t value_count = 0, kind_count = 0;
  int32_t *kinds = nullptr, *per_kind = nullptr;
  VekDataSet *table = nullptr;
  VekPutList *list = nullptr;
  double *row = nullptr;
  ~LeafWork() {
    if (row != nullptr) dsup_free(row);
  }
};

// The label of (kind, i) in this table, or none to keep the name service's.
bool own_label(KelContext *ctx, KelLevelTable *levels, int32_t kind, int32_t i, char *label, int32_t *length) {
  const bool interval = (ctx->model_flags & INTERVAL_TARGET) != 0;
  const char *text = nullptr;
  switch (kind) {
    case KEL_SK_COUNTS: {
      const char *const n[] = {"N", interval ? "V N" : "N * PRIORS", "V N", "V N * PRIORS"};
      text = i >= 1 && i <= 4 ? n[i - 1] : nullptr;
      break;
    }
    case KEL_SK_PREDICTED: text = i == 1 ? "AVERAGE" : i == 2 ? "V AVERAGE" : nullptr; break;
    case KEL_SK_RASE: text = i == 1 ? "ROOT ASE" : i == 2 ? "V ROOT ASE" : nullptr; break;
    case KEL_SK_POSTERIORS:
    case KEL_SK_VALIDATION: {
      const char *lead = kind == KEL_SK_POSTERIORS ? "% " : "% V ";
      const int32_t n = static_cast<int32_t>(std::strlen(lead));
      std::memcpy(label, lead, static_cast<size_t>(n));
      const char *raw = nullptr;
      int32_t raw_length = 0;
      // i counts from 1, levels from 0. Without level text the label is just the lead; otherwise
      // at most 16 bytes are added, so level YES gives "% YES" with length 5. No terminator is
      // written, so callers must use the length.
      if (levels == nullptr || kel612(levels, i - 1, &raw, &raw_length) != 0 || raw == nullptr) raw_length = 0;
      raw_length = std::min(raw_length, LEVEL_ROOM);
      if (raw_length > 0) std::memcpy(label + n, raw, static_cast<size_t>(raw_length));
      *length = n + raw_length;
      return true;
    }
    default: break;
  }
  // No text means the table has no label of its own here, and label and length are left as they
  // came in.
  if (text == nullptr) return false;
  *length = static_cast<int32_t>(std::strlen(text));
  std::memcpy(label, text, static_cast<size_t>(*length));
  return true;
}

int define(KelContext *ctx, LeafWork *w) {
  KelScoreContext *s = ctx->score_context;
  KelLevelTable *levels = nullptr;
  int rc = 0;
  if (!(ctx->model_flags & INTERVAL_TARGET)) {
    int32_t target = 0;
    void *t = nullptr;
    if ((rc = kel653(ctx->variable_set, 2, &target)) < 0) return DSUP_TRACE(rc);
    // A positive code is not an error: levels stays null and the percentage labels go without
    // level text.
    if (rc == 0 && (rc = kel647(ctx->variable_set, target, &t)) < 0) return DSUP_TRACE(rc);
    if (rc == 0) levels = static_cast<KelLevelTable *>(t);
  }
  if ((rc = kel_out_start(w->table, w->value_count, &w->list)) != 0) return rc;
  KelFormatDescriptor percent{};
  if ((rc = kel693(3, "6.2", &percent)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(388);
  int32_t slot = 0;
  for (int32_t k = 0; k < w->kind_count; ++k) {
    const int32_t kind = w->kinds[k];
    int32_t width = 0;
    if ((rc = kel870(s, kind, nullptr, &width, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    if (width != 0) return DSUP_RAISE(387);
    // per_kind is indexed by the kind itself, not by its position k in kinds.
    for (int32_t i = 1; i <= w->per_kind[kind]; ++i, ++slot) {
      char name[NAME_ROOM + 1] = {}, label[LABEL_ROOM];
      int32_t name_length = 0, label_length = 0;
      rc = kel872(ctx, kind, i, NAME_ROOM, name, &name_length, LABEL_ROOM, label, &label_length);
      if (rc < 0) return DSUP_TRACE(rc);
      // The result can be ignored: on false the label from kel872 is still in place.
      own_label(ctx, levels, kind, i, label, &label_length);
      const bool pct = kind == KEL_SK_POSTERIORS || kind == KEL_SK_VALIDATION;
      name[name_length] = '\0';
      if ((rc = kel_out_define(w->list, name, VEK_TYPE_NUMERIC, 8, label, label_length, &w->row[slot],
                               pct ? &percent : nullptr)) != 0)
        return rc;
    }
  }
  return kel_out_end(w->list);
}

int leaf_row(KelContext *ctx, KelNode *node, void *work) {
  auto *w = static_cast<LeafWork *>(work);
  KelNgen *x = nullptr;
  int rc = kel160(node, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *v = nullptr;
  if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
  // A node with children also counts as a leaf when a subtree is selected and the node is marked
  // pruned.
  const bool leaf =
      x->child_count <= 0 || ((v->overview_flags & KEL_TROV_SUBTREE_SELECTED) && (x->ngen_flags & KEL_NGEN_PRUNED));
  if (!leaf) return 0;
  // kel873 below is given no node, only the score context, so this call has to come first for the
  // values to belong to this leaf.
  if ((rc = kel86c(ctx, node, nullptr, nullptr, 1)) != 0) return DSUP_TRACE(rc);
  int32_t slot = 0;
  for (int32_t k = 0; k < w->kind_count; ++k) {
    const int32_t kind = w->kinds[k];
    for (int32_t i = 1; i <= w->per_kind[kind]; ++i, ++slot) {
      double value = 0;
      if ((rc = kel873(ctx->score_context, kind, i, &value)) != 0) return DSUP_TRACE(rc);
      // Proportions become percentages, 0.375 giving 37.5; a missing value is left alone so that
      // it stays missing.
      if ((kind == KEL_SK_POSTERIORS || kind == KEL_SK_VALIDATION) && !wzmis(value)) value *= 100;
      w->row[slot] = value;
    }
  }
  return kel_out_row(w->table, w->list);
}

}  // namespace

int kel810(KelContext *ctx, VekDataSet *table) {
  LeafWork w;
  w.table = table;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((rc = kel746(ctx)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel875(ctx, 0, nullptr, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel871(ctx->score_context, &w.kind_count, &w.value_count, &w.kinds, &w.per_kind)) != 0)
    return DSUP_TRACE(rc);
  if (w.value_count < 1) return DSUP_RAISE(388);
  const auto bytes = static_cast<int64_t>(kel731(8ULL * static_cast<uint64_t>(w.value_count)));
  if ((w.row = static_cast<double *>(dsup_alloc(bytes))) == nullptr) return DSUP_NOMEM(bytes);
  // The row buffer must exist before define, which binds the addresses of its slots, and must stay
  // in place throughout the walk.
  if ((rc = define(ctx, &w)) != 0) return rc;
  rc = kel_out_walk(ctx, leaf_row, &w);
  return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
}
