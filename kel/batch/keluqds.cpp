// Org-chart data sets: a tree, or a cut of it, as rows that a chart viewer draws as an
// organisation chart (a node row per shown node; a split row and one branch row per branch after
// each expanded node; five parent links per row, one per chart style), and the path from the root
// to one node in the same layout.
#define DSUP_MODULE "keluqds"
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/data/keldrow.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/rules/kelrule.h"
#include "kel/score/kelout.h"
#include "kel/score/keluqds.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

// Writes a tree, a cut of it, or the path to one node as chart rows, and filters a chart already
// written. kel853 and kel852 share one Writer: kel_uqds_init sizes it, kel_uqds_xvputd binds its
// fields to output variables, a node list or path is laid down, and kel_uqds_traverse fills the
// fields and writes rows. Collapsed nodes are shown by a temporary mark in the tree's own node
// records, so each route removes the marks it set, after errors too. Positions in the work arrays
// are walk numbers, which is why kel561 runs first at each entry.
constexpr uint32_t W_DECISION = 0x1, W_PREDICTED = 0x2, W_VALID = 0x4, W_CLASSES = 0x8, W_DECISIONS = 0x10,
                   W_TEXT = 0x20, W_MARKED = 0x40, W_COLOUR = 0x80;
constexpr uint64_t INTERVAL_TARGET = 0x1000, VALIDATION_STATS = 0x10000000;
constexpr uint32_t DECISIONS_SET_UP = 0x8f00, CONSTANT_COSTS = 0x1000;
// All three are negative, so a test for zero or more picks out the real node identifiers in a
// list.
constexpr int32_t NOT_LISTED = INT32_MIN, EXCLUDED = -27, PAD = static_cast<int32_t>(0x80000001u);
constexpr double HUGE_NEGATIVE = -1.3407807929943e154;
// The width of LABEL and of each TEXT variable. Their buffers are at least 256 bytes long, so a
// full-width read stays inside them.
constexpr int32_t TEXT_WIDTH = 200;

// Row values bound to the numeric variables, in the order of the table.
enum { ID, P45, P46, P47, P56, P57, NODETYPE, NODEID, NVALUE, DEPTH, COLORID, NUMBERS };

// State of one chart being written. The output variables are bound to the addresses of these
// fields and of the arrays they point to, so after kel_uqds_xvputd neither the struct nor an array
// may move; a row is made by changing the values in place. The flags tell which optional arrays
// exist.
struct Writer {
  uint32_t flags;
  int32_t variables;
  KelLevelTable *decision_levels;
  KelLevelTable *target_levels;
  int32_t decision_length;
  int32_t decisions;
  int32_t classes;
  int32_t label_length;
  int32_t text_lines;
  int32_t text_length;
  char *text;
  int32_t room;
  int32_t listed;
  int32_t *list;   // node identifiers by position, packed at the end of the node list
  int32_t *bases;  // identifier base by position - 1
  int32_t *marks;  // 1 where this call marked the node at that position
  int32_t start;
  int32_t slot;
  double colour_min, colour_factor;
  double train_total, valid_total;
  double v[NUMBERS];
  char *label;
  char *decision;
  double n, score, vn, vscore;
  double *ni, *pi, *vni, *vpi;
  double *ui, *vui;
  VekPutList *put;
  VekDataSet *table;
  KelUqprStats *stats_list;
  KelTgen *g;
  KelClassTarget *class_target;
  double *matrix;
};

double missing() { return dsup_missing(); }

// At least 8 bytes are requested, so a zero size still yields a block and a null pointer means
// only that memory ran out.
int take(Writer *, int64_t bytes, void **block) {
  *block = dsup_alloc(std::max<int64_t>(bytes, 8));
  if (*block == nullptr) return DSUP_NOMEM(bytes);
  return 0;
}

// Works on a half-built Writer, since pointers not yet set are null. The level tables, statistics
// list and matrix are borrowed and not freed here.
void release(Writer *w) {
  void *blocks[] = {w->list, w->bases, w->marks, w->text, w->label, w->decision, w->ni, w->pi, w->vni, w->vpi, w->ui, w->vui};
  for (void *b : blocks)
    if (b != nullptr) dsup_free(b);
}

int node_of(KelContext *ctx, int32_t id, KelNode **node, KelNgen **x) {
  void *cap = nullptr;
  int rc = KelTreeGetCapPtr(ctx->tree, id, -1, &cap);
  if (rc != 0) return DSUP_TRACE(rc);
  *node = static_cast<KelNode *>(cap);
  if ((rc = kel160(*node, x)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// Decides which optional columns the chart has and allocates their values. The count kept in
// variables has to agree with the definitions made later in kel_uqds_xvputd, so a new column needs
// a change in both places.
int kel_uqds_init(KelContext *ctx, Writer *w, VekDataSet *table) {
  // This has to come first: the callers run unmark and release after any failure in here, and both
  // rely on null pointers and zero flags.
  std::memset(w, 0, sizeof *w);
  w->table = table;
  // Ten numeric columns, LABEL, COLORID, N and SCORE. With validation data, three target classes
  // and a decision column but no per-decision values, the total becomes 14 + 2 + 12 + 1 = 29.
  w->variables = 14;
  w->colour_min = w->colour_factor = missing();
  int rc = kel550(ctx->tgen, &w->g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTgen *g = w->g;
  KelTrov *t = nullptr;
  if ((rc = kel198(ctx->tree, &t)) != 0) return DSUP_TRACE(rc);
  if (ctx->model_flags & VALIDATION_STATS) {
    w->flags |= W_VALID;
    w->variables += 2;
  }
  w->train_total = t->train_weight;
  w->valid_total = t->valid_weight;
  if ((rc = kel314(g, &w->slot)) != 0) return DSUP_TRACE(rc);
  // One entry per node, indexed by walk number less 1.
  w->room = t->node_count;
  if (w->room < 1) return DSUP_RAISE(388);
  void *b = nullptr;
  if ((rc = take(w, 4LL * w->room, &b)) != 0) return rc;
  w->list = static_cast<int32_t *>(b);
  if ((rc = take(w, 4LL * w->room, &b)) != 0) return rc;
  w->bases = static_cast<int32_t *>(b);
  if ((rc = take(w, 4LL * w->room, &b)) != 0) return rc;
  w->marks = static_cast<int32_t *>(b);
  // Zero means no mark was recorded at that position, which unmark depends on.
  std::memset(w->marks, 0, 4 * static_cast<size_t>(w->room));
  void *cap = nullptr;
  if ((rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap)) != 0) return DSUP_TRACE(rc);
  const bool decisions_set_up = (g->flag_word1 & DECISIONS_SET_UP) != 0;
  if (ctx->model_flags & INTERVAL_TARGET) {
    if (decisions_set_up) w->flags |= W_DECISIONS | W_DECISION;
    if (g->decision_alternatives > 1) w->flags |= W_DECISION;
  } else {
    w->class_target = static_cast<KelClassTarget *>(cap);
    int32_t v = 0;
    if ((rc = kel653(ctx->variable_set, 2, &v)) != 0) return DSUP_TRACE(rc);
    void *lt = nullptr;
    if ((rc = kel647(ctx->variable_set, v, &lt)) != 0) return DSUP_TRACE(rc);
    w->target_levels = static_cast<KelLevelTable *>(lt);
    w->flags |= W_CLASSES;
    uint32_t cflags = 0;
    if ((rc = kel505(w->class_target, &w->classes, nullptr, &cflags)) != 0) return DSUP_TRACE(rc);
    if (w->classes < 1) return DSUP_RAISE(388);
    w->variables += (w->flags & W_VALID ? 4 : 2) * w->classes;
    // This flag only changes the heading of the DECISION column.
    if (cflags & 0x100) w->flags |= W_PREDICTED;
    w->flags |= W_DECISION;
    // Per-decision values need the matrix; without it the chart shows the decision but no U
    // columns.
    if (kel504(w->class_target, &w->matrix) == 0 && w->matrix != nullptr) w->flags |= W_DECISIONS;
    else w->matrix = nullptr;
  }
  int32_t dv = 0;
  rc = kel653(ctx->variable_set, 1, &dv);
  if (rc < 0) return DSUP_TRACE(rc);
  // A positive code here or below leaves the decision levels null, and the decision columns are
  // then dropped.
  if (rc == 0) {
    void *lt = nullptr;
    if ((rc = kel647(ctx->variable_set, dv, &lt)) < 0) return DSUP_TRACE(rc);
    if (rc == 0) {
      w->decision_levels = static_cast<KelLevelTable *>(lt);
      if ((rc = kel619(w->decision_levels, &w->decisions, nullptr, nullptr, &w->decision_length)) < 0)
        return DSUP_TRACE(rc);
    }
  }
  if (w->decision_levels == nullptr) w->flags &= ~(W_DECISION | W_DECISIONS);  // nothing to show
  if (w->flags & W_DECISION) {
    if (w->decision_length < 1) return DSUP_RAISE(388);
    ++w->variables;
    if ((rc = take(w, w->decision_length, &b)) != 0) return rc;
    w->decision = static_cast<char *>(b);
  }
  if (w->flags & W_DECISIONS) {
    if (w->decisions < 1) return DSUP_RAISE(388);
    if ((rc = take(w, 8LL * w->decisions, &b)) != 0) return rc;
    w->ui = static_cast<double *>(b);
    w->variables += w->decisions;
    if (w->flags & W_VALID) {
      if ((rc = take(w, 8LL * w->decisions, &b)) != 0) return rc;
      w->vui = static_cast<double *>(b);
      w->variables += w->decisions;
    }
  }
  if (w->flags & W_CLASSES) {
    // The training arrays come first, so stopping after two leaves the validation pair null.
    double **arrays[] = {&w->ni, &w->pi, &w->vni, &w->vpi};
    for (int k = 0; k < ((w->flags & W_VALID) ? 4 : 2); ++k) {
      if ((rc = take(w, 8LL * w->classes, &b)) != 0) return rc;
      *arrays[k] = static_cast<double *>(b);
    }
  }
  int32_t raw = 0, longest0 = 0, longest4 = 0;
  if ((rc = kel657(ctx->variable_set, 7, 0, &raw, &longest0)) < 0) return DSUP_TRACE(rc);
  if ((rc = kel657(ctx->variable_set, 7, 4, &raw, &longest4)) < 0) return DSUP_TRACE(rc);
  // Room for the longest text of an input and 4 characters more, but at least 256: a longest text
  // of 300 gives 304.
  w->label_length = std::max(256, std::max(longest0, longest4) + 4);
  if ((rc = take(w, w->label_length, &b)) != 0) return rc;
  w->label = static_cast<char *>(b);
  // Without training rows there are no TEXT columns, and split and branch texts go to LABEL
  // instead.
  if (!wzmis(t->train_count) && t->train_count > 0) {
    if ((rc = kel730(ctx)) != 0) return DSUP_TRACE(rc);
    w->stats_list = static_cast<KelUqprStats *>(ctx->node_stat_list);
    int32_t lines = 0, length = 0;
    rc = kel844(w->stats_list, &lines, &length);
    if (rc != 0) return DSUP_TRACE(rc);
    w->text_lines = lines;
    // A text line is at least as long as the label, so it can hold the same split text; six lines
    // of 256 take 1536 bytes and the 8 spare ones.
    w->text_length = std::max(length, w->label_length);
    const int64_t bytes = static_cast<int64_t>(lines) * w->text_length + 8;
    if ((rc = take(w, bytes, &b)) != 0) return rc;
    w->text = static_cast<char *>(b);
    std::memset(w->text, ' ', static_cast<size_t>(bytes));
    w->flags |= W_TEXT;
  }
  return 0;
}

// A node without the statistics array, or with fewer slots than the index needs, gives a missing
// value instead of a read outside the array.
double node_value(const KelNgen *x, bool validation, int32_t slot) {
  const double *a = validation ? x->valid_stats : x->train_stats;
  return a != nullptr && slot >= 0 && slot < x->stat_slot_count ? a[slot] : missing();
}

// Keeps missing values, NaN and extreme negatives out of the colour range, where one of them would
// distort the scale.
bool usable(double v) { return !wzmis(v) && !std::isnan(v) && !(v < HUGE_NEGATIVE); }

// Finds the range of the training assessment over all nodes except ghosts. If all values are equal
// the colour flag stays off, which also avoids a division by zero, and COLORID then comes from the
// decision.
int kel_uqds_init_color(KelContext *ctx, Writer *w) {
  double lo = DBL_MAX, hi = -DBL_MAX;
  int32_t id = 0;
  for (;;) {
    KelNode *node = nullptr;
    int rc = kel548(ctx->tree, id, &id, &node);
    if (rc == 1) break;
    if (rc != 0) return DSUP_TRACE(rc);
    KelNgen *x = nullptr;
    if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
    if (x->ngen_flags & KEL_NGEN_GHOST) continue;
    const double v = node_value(x, false, w->slot);
    if (!usable(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (lo != hi) {
    w->colour_min = lo;
    // Spreads the range over the colours 1 to 18. From 0.2 to 0.7 the factor is 34.2, so 0.2 gives
    // 1, 0.45 gives 1 + floor(8.55) = 9 and 0.7 gives 18. The extra 0.1 keeps rounding from
    // pushing the top value down to 17.
    w->colour_factor = 17.1 / (hi - lo);
    w->flags |= W_COLOUR;
  }
  return 0;
}

// Labels of the numbered variables: a prefix and a level, at most 255 characters.
int level_label(KelLevelTable *t, int32_t level, const char *prefix, char *out, int32_t *length, bool strict) {
  // The level text gets what the prefix leaves of 255 characters: after "Proportion " that is 244.
  const int32_t p = static_cast<int32_t>(std::strlen(prefix));
  std::memcpy(out, prefix, static_cast<size_t>(p));
  int32_t n = 0;
  int rc = kel611(t, level, 255 - p, out + p, &n);
  if (rc < 0) return DSUP_TRACE(rc);
  // A level without text is an error for the training class columns and is accepted for the
  // others.
  if (rc == 1 && strict) return DSUP_TRACE(1);
  *length = p + std::min(n, 255 - p);
  return 0;
}

// Defines the columns in their final order and binds each to a Writer field. The conditions repeat
// those under which kel_uqds_init counted and allocated, so no column is bound to a null array.
int kel_uqds_xvputd(Writer *w) {
  int rc = kel_out_start(w->table, w->variables + w->text_lines, &w->put);
  if (rc != 0) return rc;
  // In the order of the enum that indexes v, because name k is bound to v[k]. COLORID is also in v
  // but is defined after LABEL.
  static const char *names[] = {"ID", "PARENT45", "PARENT46", "PARENT47", "PARENT56", "PARENT57", "NODETYPE", "NODEID",
                                "NVALUE", "DEPTH"};
  for (int k = 0; k < 10; ++k)
    if ((rc = kel_out_define(w->put, names[k], VEK_TYPE_NUMERIC, 8, nullptr, 0, &w->v[k])) != 0) return rc;
  if ((rc = kel_out_define(w->put, "LABEL", VEK_TYPE_CHAR, TEXT_WIDTH, nullptr, 0, w->label)) != 0) return rc;
  if ((rc = kel_out_define(w->put, "COLORID", VEK_TYPE_NUMERIC, 8, nullptr, 0, &w->v[COLORID])) != 0) return rc;
  if (w->flags & W_DECISION) {
    const char *l = (w->flags & W_PREDICTED) ? "Predicted Target Value" : "Decision";
    if ((rc = kel_out_define(w->put, "DECISION", VEK_TYPE_CHAR, w->decision_length, l,
                             static_cast<int32_t>(std::strlen(l)), w->decision)) != 0)
      return rc;
  }
  if ((rc = kel_out_define(w->put, "N", VEK_TYPE_NUMERIC, 8, "N Observations", 14, &w->n)) != 0) return rc;
  if ((rc = kel_out_define(w->put, "SCORE", VEK_TYPE_NUMERIC, 8, "Assessment", 10, &w->score)) != 0) return rc;
  char name[16], label[300];
  int32_t length = 0;
  auto numbered = [&](const char *stem, const char *prefix, KelLevelTable *t, int32_t count, double *values,
                      bool strict) {
    for (int32_t i = 0; i < count; ++i) {
      std::snprintf(name, sizeof name, "%s%i", stem, i + 1);
      // Cuts the name to 8 characters.
      name[8] = '\0';
      int e = level_label(t, i, prefix, label, &length, strict);
      if (e != 0) return e;
      if ((e = kel_out_define(w->put, name, VEK_TYPE_NUMERIC, 8, label, length, &values[i])) != 0) return e;
    }
    return 0;
  };
  if (w->flags & W_CLASSES) {
    if ((rc = numbered("N", "N ", w->target_levels, w->classes, w->ni, true)) != 0) return rc;
    if ((rc = numbered("P", "Proportion ", w->target_levels, w->classes, w->pi, true)) != 0) return rc;
  }
  if (w->flags & W_DECISIONS)
    if ((rc = numbered("U", "Assess Decision: ", w->decision_levels, w->decisions, w->ui, false)) != 0) return rc;
  if (w->flags & W_VALID) {
    if ((rc = kel_out_define(w->put, "VN", VEK_TYPE_NUMERIC, 8, "N Validation Observations", 25, &w->vn)) != 0)
      return rc;
    if ((rc = kel_out_define(w->put, "VSCORE", VEK_TYPE_NUMERIC, 8, "Validation Assessment", 21, &w->vscore)) != 0)
      return rc;
    if (w->flags & W_CLASSES) {
      if ((rc = numbered("VN", "Validation N ", w->target_levels, w->classes, w->vni, false)) != 0) return rc;
      if ((rc = numbered("VP", "Validation Prop. ", w->target_levels, w->classes, w->vpi, false)) != 0) return rc;
    }
    if (w->flags & W_DECISIONS)
      if ((rc = numbered("VU", "Valid. Assess. Decision: ", w->decision_levels, w->decisions, w->vui, false)) != 0)
        return rc;
  }
  for (int32_t i = 0; i < w->text_lines; ++i) {
    std::snprintf(name, sizeof name, "TEXT%i", i + 1);
    name[8] = '\0';
    const int n = std::snprintf(label, 41, "Text Line %i", i + 1);
    // Each TEXT column shows the first 200 bytes of its own line in the shared text block.
    if ((rc = kel_out_define(w->put, name, VEK_TYPE_CHAR, TEXT_WIDTH, label, n,
                             w->text + static_cast<int64_t>(i) * w->text_length)) != 0)
      return rc;
  }
  return kel_out_end(w->put);
}

// Records only nodes that were not marked before, so a mark set by someone else survives unmark.
// The record is kept by walk number, and a node listed twice is recorded once.
void mark(KelNgen *x, Writer *w) {
  if (!(x->ngen_flags & KEL_NGEN_MARKED)) {
    x->ngen_flags |= KEL_NGEN_MARKED;
    if (x->walk_number >= 1 && x->walk_number <= w->room) w->marks[x->walk_number - 1] = x->node_id;
  }
  w->flags |= W_MARKED;
}

// Removes the marks that this call set (on every way out, so that no node stays collapsed).
void unmark(KelContext *ctx, Writer *w) {
  // marks can still be null when kel_uqds_init stopped early.
  if (!(w->flags & W_MARKED) || w->marks == nullptr) return;
  for (int32_t p = 0; p < w->room; ++p) {
    if (w->marks[p] == 0) continue;
    KelNode *node = nullptr;
    KelNgen *x = nullptr;
    if (node_of(ctx, w->marks[p], &node, &x) == 0) x->ngen_flags &= ~KEL_NGEN_MARKED;
    // Zeroed so that the second call, made by the entry point after kel_uqds_node_return, finds
    // nothing left to do.
    w->marks[p] = 0;
  }
}

// Chooses the nodes to show: those under start, not deeper than depth levels below it, and not
// below a node in listed. Afterwards list holds their identifiers packed in walk order, while
// bases stays indexed by walk number and gives each shown node its block of row identifiers.
int kel_uqds_node_list(KelContext *ctx, Writer *w, int32_t start, int32_t count, const int32_t *listed, int32_t depth) {
  for (int32_t p = 0; p < w->room; ++p) {
    w->list[p] = NOT_LISTED;
    w->bases[p] = 0;
  }
  const int32_t limit = depth < 0 ? 0x3FFFFFFF : depth;
  int32_t start_pos = 0, start_last = 0, start_depth = 0;
  int rc = 0;
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  if (start < 1) {
    KelTrov *t = nullptr;
    if ((rc = kel198(ctx->tree, &t)) != 0) return DSUP_TRACE(rc);
    w->start = t->root_id;
  } else {
    if ((rc = node_of(ctx, start, &node, &x)) != 0) return rc;
    w->start = start;
    start_pos = x->walk_number;
    start_last = x->walk_last;
    start_depth = x->depth;
    // A start with no last walk number is a leaf and needs neither cut nor exclusion. Its base
    // still goes to its walk position, where kel_uqds_traverse looks for it.
    if (start_last == 0) {  // a leaf: just this node
      w->list[0] = start;
      w->listed = 1;
      w->bases[start_pos - 1] = w->g->largest_id + 1;
      for (int32_t p = 1; p < w->room; ++p) w->list[p] = PAD;
      return 0;
    }
    // Positions outside the start's own range are closed off: with a range of 4 to 9, positions 1
    // to 3 and 10 onwards.
    for (int32_t p = 1; p < start_pos; ++p) w->list[p - 1] = EXCLUDED;
    for (int32_t p = start_last + 1; p <= w->room; ++p) w->list[p - 1] = EXCLUDED;
  }
  const int32_t deepest = start_depth + limit;
  for (int32_t k = 0; k < count; ++k) {
    if ((rc = node_of(ctx, listed[k], &node, &x)) != 0) return rc;
    // A collapsed node above the start would hide the start itself. The call then writes a message
    // and yields an empty chart, not an error.
    if (start >= 1 && x->walk_number < start_pos && start_pos <= x->walk_last) {
      xpmlog(600, 132, w->start, listed[k]);
      for (int32_t p = 0; p < w->room; ++p) w->list[p] = PAD;
      w->listed = 0;
      return 0;
    }
    // A listed node below the depth cut is not shown, so collapsing it would have no effect.
    if (x->depth > deepest) continue;
    mark(x, w);
    // The listed node stays and its descendants go: a node at 3 whose last is 7 excludes positions
    // 4 to 7.
    for (int32_t p = x->walk_number + 1; p <= x->walk_last && p <= w->room; ++p) w->list[p - 1] = EXCLUDED;
  }
  int32_t id = 0, n = 0;
  for (;;) {
    rc = kel548(ctx->tree, id, &id, &node);
    if (rc == 1) break;
    if (rc != 0) return DSUP_TRACE(rc);
    if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
    const int32_t p = x->walk_number;
    if (x->ngen_flags & KEL_NGEN_GHOST) continue;
    if (p < 1 || p > w->room || w->list[p - 1] == EXCLUDED || x->depth > deepest) continue;
    w->list[p - 1] = x->node_id;
    // One identifier for the split row and one per branch. The amount is held here until the pass
    // below turns it into a base.
    w->bases[p - 1] = std::max<int32_t>(x->child_count, 0) + 1;
    ++n;
    // Marks nodes on the last level shown, so that they are drawn without split and branch rows
    // even when they have children.
    if (x->depth == deepest) mark(x, w);
  }
  w->listed = n;
  // Row identifiers start above every node identifier, so the two cannot collide. With largest_id
  // 7 and a two-way root, the root gets base 8 for its split row, 9 and 10 for its branches, and
  // the next shown node starts at 11.
  int32_t running = w->g->largest_id + 1, packed = 0;
  for (int32_t p = 0; p < w->room; ++p) {
    if (w->bases[p] > 0) {
      const int32_t reserve = w->bases[p];
      w->bases[p] = running;
      running += reserve;
    }
    // Packing in place is possible because packed does not run ahead of p.
    if (w->list[p] >= 0) w->list[packed++] = w->list[p];
  }
  for (int32_t p = packed; p < w->room; ++p) w->list[p] = PAD;
  return 0;
}

// ----- split and branch texts -----------------------------------------------------------------------

struct Fmt {
  int32_t width, decimals;
  bool own;  // the input has a format whose decimals are shown (a plain w.d, or one with decimals)
};

// The fewest decimals (up to 7) that show a value as it is: a cut of an input without a format.
int32_t exact_decimals(double v) {
  // Tries 0 decimals first, so 3 needs none, 2.5 one and 0.125 three. The tolerance grows with the
  // value, so binary rounding does not add decimals.
  for (int32_t d = 0; d < 7; ++d) {
    const double s = std::pow(10.0, d);
    if (std::fabs(std::round(v * s) / s - v) <= 1e-9 * std::max(1.0, std::fabs(v))) return d;
  }
  return 7;
}

// Writes a cut value left-justified and clipped to width. A cut of 2.5 for an input without a
// format is written with width 12 and one decimal, and the leading blanks are then removed.
int kel_uqds_fmt_interval(double value, const Fmt &f, int32_t width, char *buffer, int32_t *length) {
  char text[64];
  int32_t fw = f.width, fd = f.decimals;
  if (!f.own) {  // no format, or one without fixed decimals (BEST): as many as the cut needs
    fd = exact_decimals(value);
    fw = std::max(fw, 12);
  }
  int32_t span = fw;
  // A width outside 1 to 32, or a failed conversion, falls back to two decimals.
  if (fw < 1 || fw > 32 || xfxpn(value, fw, fd, text) != 0) {
    span = std::min(width, static_cast<int32_t>(std::snprintf(text, sizeof text, "%6.2f", value)));
    // snprintf returns the length it wanted, which can exceed the buffer, so the span is limited
    // before text is read.
    span = std::max(0, std::min(span, static_cast<int32_t>(sizeof text)));
  }
  int content = 0, pos = 0;
  wzstjls(text, span, 'l', &content, &pos);
  const int32_t n = std::min(content, width);
  std::memcpy(buffer, text, static_cast<size_t>(std::max(n, 0)));
  *length = std::max(n, 0);
  return 0;
}

// Appends at position at and moves it on by what was copied. Text beyond the width is dropped, so
// callers can append without checking.
void put(char *target, int32_t width, int32_t *at, const char *text, int32_t n) {
  const int32_t k = std::max(0, std::min(n, width - *at));
  std::memcpy(target + *at, text, static_cast<size_t>(k));
  *at += k;
}
void put(char *target, int32_t width, int32_t *at, const char *text) {
  put(target, width, at, text, static_cast<int32_t>(std::strlen(text)));
}

int split_text(KelContext *ctx, int32_t input, char *target, int32_t width) {
  std::memset(target, ' ', static_cast<size_t>(width));
  int32_t n = 0;
  int rc = kel663(ctx->variable_set, input, 0, nullptr, nullptr, width, &n, target);
  if (rc < 0) return DSUP_TRACE(rc);
  // When the first text is empty or blank, the input's other text from kel663 is used, so the
  // split row still names its input.
  if (n == 0 || vzatl(' ', target, width)) {
    std::memset(target, ' ', static_cast<size_t>(width));
    if ((rc = kel663(ctx->variable_set, input, width, &n, target, 0, nullptr, nullptr)) < 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// What the branch texts need from a node's first rule. Kind 0 fills counts and codes, the other
// kinds fill cuts, and kind 2 has a number format where the others have a level table. The
// pointers refer to data owned elsewhere.
struct Rule {
  const KelRule *rule;
  int32_t kind, input, branches;
  const double *cuts;
  int32_t cut_count;
  const int16_t *counts, *codes;
  KelLevelTable *levels;
  int32_t level_count;
  double lo, hi;
  Fmt fmt;
};

int rule_facts(KelContext *ctx, KelNode *node, Rule *r) {
  std::memset(r, 0, sizeof *r);
  void *rule = nullptr;
  int rc = kel155(node, KEL_SUB_RULES, 0, &rule);
  if (rc != 0) return DSUP_TRACE(rc);
  r->rule = static_cast<const KelRule *>(rule);
  if ((rc = kel103(r->rule, &r->kind, nullptr, &r->input, &r->branches, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  if (r->kind == 0) {
    int32_t branches = 0, categories = 0;
    if ((rc = kel112(r->rule, &branches, &categories, &r->counts, &r->codes)) != 0) return DSUP_TRACE(rc);
  } else {
    const double *map = nullptr;
    if ((rc = kel118(r->rule, &r->cut_count, &r->cuts, &map)) != 0) return DSUP_TRACE(rc);
  }
  if (r->kind == 2) {
    // Used when the input has no format. Since own is false, the cut itself then decides the
    // decimals.
    r->fmt = {6, 0, false};
    char text[64];
    int32_t length = 0;
    rc = kel650(ctx->variable_set, r->input, static_cast<int32_t>(sizeof text), text, &length);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0) {
      KelFormatDescriptor f;
      rc = kel693(wzstrip(text, length), text, &f);
      if (rc < 0) return DSUP_TRACE(rc);
      // 8.2 and COMMA10.2 are taken as they are. BEST12. has a name and no decimals, so it does
      // not count as own and a cut of 2.5 keeps its decimal.
      if (rc == 0) r->fmt = {f.width, f.decimals, f.nameLength == 0 || f.decimals > 0};
    }
    return 0;
  }
  void *lt = nullptr;
  if ((rc = kel647(ctx->variable_set, r->input, &lt)) != 0) return DSUP_TRACE(rc);
  r->levels = static_cast<KelLevelTable *>(lt);
  if ((rc = kel619(r->levels, &r->level_count, nullptr, nullptr, nullptr)) < 0) return DSUP_TRACE(rc);
  if (r->kind != 0) {
    if ((rc = kel545(ctx, node, r->input, &r->lo, &r->hi)) != 0) return DSUP_TRACE(rc);
    // A missing or out-of-range bound is replaced by a default, so that branch_text can compare
    // with it.
    if (wzmis(r->lo) || r->lo > r->level_count) r->lo = 1;
    if (wzmis(r->hi) || r->hi < 0) r->hi = r->level_count - 1;
  }
  return 0;
}

int level_into(const Rule &r, double level, char *target, int32_t width, int32_t *at) {
  int32_t n = 0;
  // A full target is not an error; the level is just left out.
  if (*at >= width) return 0;
  int rc = kel611(r.levels, level, width - *at, target + *at, &n);
  if (rc < 0) return DSUP_TRACE(rc);
  // A level that the rule refers to but the table lacks stops the chart.
  if (rc == 1) return DSUP_TRACE(1);
  *at += std::min(n, width - *at);
  return 0;
}

// The text of branch k (1-based) of n; *mark carries over the branches of one node.
int branch_text(const Rule &r, int32_t k, int32_t offset, bool *mark, char *target, int32_t width) {
  std::memset(target, ' ', static_cast<size_t>(width));
  const int32_t n = r.branches;
  int32_t at = 0;
  // Cuts are numbered from 1, and a number outside the list reads as missing, like a cut that is
  // itself missing.
  auto cut = [&](int32_t j) { return j >= 1 && j <= r.cut_count ? r.cuts[j - 1] : missing(); };
  if (r.kind == 0) {
    // A branch without codes takes the missing values. Otherwise the first code is shown, with
    // dots when there are more and they fit.
    const int32_t m = r.counts[k - 1];
    if (m == 0) {
      put(target, width, &at, "MISSING");
      return 0;
    }
    int rc = level_into(r, r.codes[offset], target, width, &at);
    if (rc != 0) return rc;
    if (m > 1 && at + 4 < width) put(target, width, &at, " ...");
    return 0;
  }
  if (r.kind == 2) {
    char text[64];
    int32_t len = 0;
    // Cuts 10 and 20 with three branches give "< 10", "< 20" and ">= 20". If the second cut is
    // missing, the texts are "< 10", ">= 10" and "MISSING": a missing cut ends the ranges, and
    // mark tells the last branch that only missing values are left.
    if (k < n && !wzmis(cut(k))) {
      put(target, width, &at, "< ");
      kel_uqds_fmt_interval(cut(k), r.fmt, std::max(width - 2, 0), text, &len);
      put(target, width, &at, text, len);
    } else if (k < n) {
      *mark = true;
      if (k == 1) {
        put(target, width, &at, "ANY VALUE");
      } else {
        put(target, width, &at, ">= ");
        kel_uqds_fmt_interval(cut(k - 1), r.fmt, std::max(width - 3, 0), text, &len);
        put(target, width, &at, text, len);
      }
    } else if (*mark) {
      put(target, width, &at, "MISSING");
    } else {
      put(target, width, &at, ">= ");
      kel_uqds_fmt_interval(cut(n - 1), r.fmt, std::max(width - 3, 0), text, &len);
      put(target, width, &at, text, len);
    }
    return 0;
  }
  // Ordinal: level positions.
  if (k < n && !wzmis(cut(k))) {
    // A branch is named by its highest level, the one just below its cut, with dots in front when
    // it spans several. After a cut at 4, a cut at 5 shows level 4 alone, and a cut at 7 shows
    // dots and level 6.
    const bool several = k == 1 ? cut(1) > r.lo + 1 : cut(k) - cut(k - 1) > 1;
    if (several) put(target, width, &at, "... ");
    return level_into(r, cut(k) - 1, target, width, &at);
  }
  if (k < n) {
    *mark = true;
    if (k == 1) {
      put(target, width, &at, "ANY VALUE");
      return 0;
    }
    // The last range runs up to the node's highest level; dots appear when that level lies beyond
    // the one at the cut.
    if (r.hi > cut(k - 1)) put(target, width, &at, "... ");
    return level_into(r, r.hi, target, width, &at);
  }
  if (*mark) {
    put(target, width, &at, "MISSING");
    return 0;
  }
  if (r.hi > cut(n - 1)) put(target, width, &at, "... ");
  return level_into(r, r.hi, target, width, &at);
}

// ----- rows ------------------------------------------------------------------------------------------

int write_row(Writer *w) {
  int rc = kel_out_row(w->table, w->put);
  // Blanked after each row, because split and branch rows fill only the first line and would
  // otherwise repeat the node's text below it.
  if (w->text != nullptr)
    std::memset(w->text, ' ', static_cast<size_t>(static_cast<int64_t>(w->text_lines) * w->text_length));
  return rc;
}

// Sets the class and decision values to missing, so that split and branch rows do not repeat the
// numbers of the node before them. Optional arrays may be null.
void clear_statistics(Writer *w) {
  for (int32_t i = 0; i < w->classes; ++i) {
    if (w->ni) w->ni[i] = missing();
    if (w->pi) w->pi[i] = missing();
    if (w->vni) w->vni[i] = missing();
    if (w->vpi) w->vpi[i] = missing();
  }
  for (int32_t d = 0; d < w->decisions; ++d) {
    if (w->ui) w->ui[d] = missing();
    if (w->vui) w->vui[d] = missing();
  }
}

// The node's own cost comes first, then the constant cost of the decision, then 0.
double cost_of(const Writer *w, const double *costs, int32_t d) {
  if (costs != nullptr && !wzmis(costs[d])) return costs[d];
  const KelTgen *g = w->g;
  if ((g->flag_word3 & CONSTANT_COSTS) && g->constant_costs != nullptr && d < g->constant_cost_count &&
      !wzmis(g->constant_costs[d]))
    return g->constant_costs[d];
  return 0;
}

// Fills the class and decision columns of a node row. They are cleared first, so a node without
// training rows, or with parts not available, shows missing values.
int node_statistics(Writer *w, KelNode *node, const KelNgen *x) {
  clear_statistics(w);
  if (wzmis(x->train_count) || x->train_count == 0) return 0;
  void *stats = nullptr;
  int rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats);
  if (rc != 0) return DSUP_TRACE(rc);
  if (w->flags & W_CLASSES) {
    auto *s = static_cast<KelClassNodeStats *>(stats);
    double *counts = nullptr, *costs = nullptr;
    if ((rc = kel493(s, &counts, nullptr, &costs)) != 0) return DSUP_TRACE(rc);
    // Counts that are absent or start with a negative number count as not computed, and the chart
    // stops.
    if (counts == nullptr || counts[0] < 0) return DSUP_TRACE(1);
    double sum = 0;
    for (int32_t i = 0; i < w->classes; ++i) sum += counts[i];
    for (int32_t i = 0; i < w->classes; ++i) {
      w->ni[i] = counts[i];
      // Counts of 30 and 10 give proportions 0.75 and 0.25; an empty sum gives missing, not a
      // division by zero.
      w->pi[i] = sum > 0 ? counts[i] / sum : missing();
    }
    const int32_t nd = (w->flags & W_DECISIONS) ? w->decisions : 0;
    for (int32_t d = 0; d < nd; ++d) {
      double e = 0;
      // The matrix holds one row per decision. Values 10 and -2 with counts 30 and 10 give (300 -
      // 20) / 40 = 7, less a cost of 1.5 is 5.5.
      for (int32_t i = 0; i < w->classes; ++i) e += w->matrix[d * w->classes + i] * counts[i];
      w->ui[d] = sum > 0 ? e / sum - cost_of(w, costs, d) : missing();
    }
    if (w->flags & W_VALID) {
      double *vc = nullptr, *vcosts = nullptr;
      if ((rc = kel499(s, &vc, &vcosts)) != 0) return DSUP_TRACE(rc);
      if (vc == nullptr || vc[0] < 0) return DSUP_TRACE(1);
      double vs = 0;
      for (int32_t i = 0; i < w->classes; ++i) vs += vc[i];
      for (int32_t i = 0; i < w->classes; ++i) {
        w->vni[i] = vc[i];
        w->vpi[i] = vs > 0 ? vc[i] / vs : missing();
      }
      for (int32_t d = 0; d < nd; ++d) {
        double e = 0;
        for (int32_t i = 0; i < w->classes; ++i) e += w->matrix[d * w->classes + i] * vc[i];
        // cost_of returns 0 both for a zero cost and for no cost, so this finds out which. A node
        // without validation weight shows the negated cost if one is set, and missing if not.
        const bool has_cost = (vcosts != nullptr && !wzmis(vcosts[d])) ||
                              ((w->g->flag_word3 & CONSTANT_COSTS) && w->g->constant_costs != nullptr &&
                               d < w->g->constant_cost_count && !wzmis(w->g->constant_costs[d]));
        if (vs > 0) w->vui[d] = e / vs - cost_of(w, vcosts, d);
        else w->vui[d] = has_cost ? -cost_of(w, vcosts, d) : missing();
      }
    }
    return 0;
  }
  if (!(w->flags & W_DECISIONS)) return 0;
  auto *s = static_cast<KelIntervalNodeStats *>(stats);
  int32_t nd = 0;
  double *values = nullptr, *costs = nullptr;
  if ((rc = kel343(s, &nd, &values, nullptr, &costs, nullptr)) < 0) return DSUP_TRACE(rc);
  // Limited by both counts, since the node's statistics may hold another number of decisions than
  // the level table. A positive code leaves the columns missing.
  for (int32_t d = 0; rc == 0 && values != nullptr && d < std::min(nd, w->decisions); ++d)
    w->ui[d] = wzmis(values[d]) ? missing() : values[d] - cost_of(w, costs, d);
  if (w->flags & W_VALID) {
    values = costs = nullptr;
    if ((rc = kel349(s, &nd, &values, nullptr, &costs, nullptr)) < 0) return DSUP_TRACE(rc);
    for (int32_t d = 0; rc == 0 && values != nullptr && d < std::min(nd, w->decisions); ++d)
      w->vui[d] = wzmis(values[d]) ? missing() : values[d] - cost_of(w, costs, d);
  }
  return 0;
}

// The node's place in the tree's numbering, 1 to the node room (0 when the numbering lacks it).
int32_t position_of(const KelNgen *x, const Writer *w) {
  return x->walk_number >= 1 && x->walk_number <= w->room ? x->walk_number : 0;
}

// Writes one row per listed node and, for an expanded one, a split row and a row per branch. The
// rows share the bound fields, so each one has to reset what the row before it set.
int kel_uqds_traverse(KelContext *ctx, Writer *w) {
  // Split and branch texts go to the first text line if there are TEXT columns, otherwise to
  // LABEL.
  char *target = (w->flags & W_TEXT) ? w->text : w->label;
  const int32_t target_width = (w->flags & W_TEXT) ? w->text_length : w->label_length;
  for (int32_t e = 0; e < w->listed; ++e) {
    const int32_t id = w->list[e];
    KelNode *node = nullptr;
    KelNgen *x = nullptr;
    int rc = node_of(ctx, id, &node, &x);
    if (rc != 0) return rc;
    const bool marked = (x->ngen_flags & KEL_NGEN_MARKED) != 0;
    // A marked node is drawn like a leaf, which is how the depth cut and the listed nodes take
    // effect.
    const bool expanded = x->child_count > 0 && !marked;
    if (position_of(x, w) == 0) return DSUP_RAISE(388);
    const int32_t base = w->bases[position_of(x, w) - 1];
    double *v = w->v;
    v[P45] = v[P46] = v[P47] = missing();
    // The top of the chart has no parent links, even if it has a parent in the tree.
    if (id != w->start) {
      KelNode *pn = nullptr;
      KelNgen *px = nullptr;
      if ((rc = node_of(ctx, x->parent_id, &pn, &px)) != 0) return rc;
      if (position_of(px, w) == 0) return DSUP_RAISE(388);
      const int32_t pbase = w->bases[position_of(px, w) - 1];
      // The node links to its parent node, to the parent's split row and to the parent's branch
      // row. With parent base 8 and first child 2, node 3 gets 8 + (3 - 2 + 1) = 10, the row of
      // the second branch.
      v[P45] = x->parent_id;
      v[P46] = pbase;
      v[P47] = static_cast<double>(pbase) + (id - px->first_child_id + 1);
    }
    // Node types are 4 for an expanded node, 5 for one without rows below it, 6 for a split and 7
    // for a branch.
    v[NODETYPE] = expanded ? 4 : 5;
    // In these two styles split rows stand for expanded nodes, so only an unexpanded node links
    // upwards here.
    v[P56] = expanded ? missing() : v[P46];
    v[P57] = expanded ? missing() : v[P47];
    v[ID] = v[NODEID] = v[NVALUE] = id;
    v[DEPTH] = x->depth;
    const double score = node_value(x, false, w->slot);
    if (w->flags & W_COLOUR) {
      v[COLORID] = usable(score) ? 1 + std::floor((score - w->colour_min) * w->colour_factor) : missing();
    } else {
      // Without a colour scale, decision 0 gives 2, decision 1 gives 3, and no decision gives 1.
      v[COLORID] = x->train_decision >= 0 ? x->train_decision + 2 : 1;
    }
    if (w->flags & W_DECISION) {
      std::memset(w->decision, ' ', static_cast<size_t>(w->decision_length));
      if (x->train_decision < 0) {
        w->decision[0] = '-';
      } else {
        int32_t n = 0;
        rc = kel611(w->decision_levels, x->train_decision, w->decision_length, w->decision, &n);
        if (rc != 0) return DSUP_TRACE(rc);
      }
    }
    // N is a share of the tree's total weight. A missing or tiny share counts as 0.001, so with a
    // total of 5000 a node shows at least 5.
    const double share = wzmis(x->node_share) ? 0.001 : std::max(x->node_share, 0.001);
    w->n = share * w->train_total;
    w->score = score;
    w->vn = (w->flags & W_VALID) ? share * w->valid_total : missing();
    w->vscore = node_value(x, true, w->slot);
    std::memset(w->label, ' ', static_cast<size_t>(w->label_length));
    if (wzmis(score)) w->label[0] = '.';
    else {
      char t[64];
      const int n = std::snprintf(t, sizeof t, "%-8g", score);
      std::memcpy(w->label, t, static_cast<size_t>(std::min(n, w->label_length)));
    }
    if ((rc = node_statistics(w, node, x)) != 0) return rc;
    if (w->flags & W_TEXT) {
      if ((rc = kel848(w->stats_list, w->g, node, w->text_length, w->text_lines, w->text)) != 0) return DSUP_TRACE(rc);
    }
    if ((rc = write_row(w)) != 0) return rc;
    if (!expanded) continue;
    Rule r;
    if ((rc = rule_facts(ctx, node, &r)) != 0) return rc;
    // Saved because the split row overwrites both links and needs them for its own place under the
    // parent.
    const double node_p46 = v[P46], node_p47 = v[P47];
    clear_statistics(w);
    if (w->flags & W_DECISION) std::memset(w->decision, ' ', static_cast<size_t>(w->decision_length));
    w->n = w->vn = w->vscore = missing();
    v[COLORID] = 1;
    // Puts split and branch rows halfway between the node's level and its children's: below depth
    // 2 they have 2.5. NODEID is left at the expanded node's identifier on all these rows, and
    // kel851 relies on that.
    v[DEPTH] = x->depth + 0.5;
    // The split row.
    v[ID] = base;
    v[P45] = missing();
    // The split hangs from its node in these styles. In the two below, it takes the node's place
    // and hangs from the split or branch above.
    v[P46] = v[P47] = id;
    v[P56] = node_p46;
    v[P57] = node_p47;
    v[NODETYPE] = 6;
    double worth = 0;
    // SCORE holds the rule's worth on a split row and the branch number on a branch row.
    w->score = kel102(r.rule, &worth) == 0 ? worth : missing();
    if ((rc = split_text(ctx, r.input, target, target_width)) != 0) return rc;
    if ((rc = write_row(w)) != 0) return rc;
    bool mark_missing = false;
    // The codes of all branches lie in one list, so offset is the sum of the counts before this
    // branch: with counts 2 and 3, the third branch starts at 5. It is advanced after the text is
    // made.
    int32_t offset = 0;
    for (int32_t k = 1; k <= x->child_count; ++k) {
      v[ID] = static_cast<double>(base) + k;
      v[P45] = v[P46] = v[P56] = missing();
      v[P47] = v[P57] = base;
      v[NODETYPE] = 7;
      // NVALUE points to the child that the branch leads to, while NODEID still gives the split
      // node.
      v[NVALUE] = x->first_child_id + k - 1;
      w->score = k;
      if ((rc = branch_text(r, k, offset, &mark_missing, target, target_width)) != 0) return rc;
      if (r.kind == 0 && r.counts != nullptr) offset += r.counts[k - 1];
      if ((rc = write_row(w)) != 0) return rc;
    }
  }
  return 0;
}

int kel_uqds_node_return(KelContext *ctx, Writer *w, int32_t capacity, int32_t *nodes, int32_t *count) {
  if (nodes != nullptr) {
    // Checked before anything is copied, so a list that is too short is refused, not cut off.
    // Unused entries are filled with the pad value.
    if (capacity < w->listed) return DSUP_RAISE(374);
    for (int32_t k = 0; k < capacity; ++k) nodes[k] = k < w->listed ? w->list[k] : PAD;
  }
  // Done after the rows are written, because kel_uqds_traverse needs the marks.
  unmark(ctx, w);
  if (count != nullptr) *count = w->listed;
  return 0;
}

// Climbs from the node to the root by parent identifiers. Each node is stored at the index of its
// depth, so the list comes out root first although it is found in reverse.
int kel_uqds_node_path(KelContext *ctx, Writer *w, int32_t node_id) {
  for (int32_t p = 0; p < w->room; ++p) {
    w->bases[p] = NOT_LISTED;
    w->list[p] = PAD;
  }
  int32_t id = node_id, length = 0, largest = 0, root = 0;
  while (id >= 1) {
    KelNode *node = nullptr;
    KelNgen *x = nullptr;
    int rc = node_of(ctx, id, &node, &x);
    if (rc != 0) return rc;
    // Depth and walk number index the arrays below, so both are checked first.
    if (x->depth < 0 || x->depth >= w->room || x->walk_number < 1 || x->walk_number > w->room) return DSUP_RAISE(388);
    w->list[x->depth] = id;
    w->bases[x->walk_number - 1] = std::max<int32_t>(x->child_count, 0) + 1;
    // The node at the end of the path is drawn collapsed; the nodes above it stay expanded and
    // show their splits.
    if (id == node_id && x->child_count > 0) mark(x, w);
    ++length;
    largest = std::max(largest, id);
    root = id;
    id = x->parent_id;
  }
  w->start = root;
  w->listed = length;
  // Starting above the largest identifier on the path is enough, since only nodes on the path get
  // rows of their own.
  int32_t running = largest + 1;
  for (int32_t p = 0; p < w->room; ++p) {
    if (w->bases[p] >= 0) {
      const int32_t reserve = w->bases[p];
      w->bases[p] = running;
      running += reserve;
    }
  }
  return 0;
}

int finish(Writer *w) {
  return DSUP_HOSTCHECK(xvputt(w->put));
}

}  // namespace

int kel853(KelContext *ctx, VekDataSet *table, int32_t start, int32_t count, const int32_t *list, int32_t depth,
           int32_t capacity, int32_t *nodes, int32_t *node_count) {
  Writer w;
  int rc = kel561(ctx->tree);
  // w is not set up yet, so this way out skips unmark and release.
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel_uqds_init(ctx, &w, table);
  // A colour scale is made only for the whole tree; a chart with a start or a depth limit takes
  // its colours from the decisions.
  if (rc == 0 && start == 0 && depth < 0) rc = kel_uqds_init_color(ctx, &w);
  if (rc == 0) rc = kel_uqds_xvputd(&w);
  if (rc == 0) rc = kel_uqds_node_list(ctx, &w, start, count, list, depth);
  if (rc == 0) rc = kel_uqds_traverse(ctx, &w);
  if (rc == 0) rc = kel_uqds_node_return(ctx, &w, capacity, nodes, node_count);
  if (rc == 0) rc = finish(&w);
  // Run after success and failure alike. After success the marks are gone already and this does
  // nothing.
  unmark(ctx, &w);
  release(&w);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// The same steps as kel853 with a path in place of the node list, and without a colour scale.
int kel852(KelContext *ctx, VekDataSet *table, int32_t node, int32_t capacity, int32_t *nodes, int32_t *node_count) {
  Writer w;
  int rc = kel561(ctx->tree);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel_uqds_init(ctx, &w, table);
  if (rc == 0) rc = kel_uqds_xvputd(&w);
  if (rc == 0) rc = kel_uqds_node_path(ctx, &w, node);
  if (rc == 0) rc = kel_uqds_traverse(ctx, &w);
  if (rc == 0) rc = kel_uqds_node_return(ctx, &w, capacity, nodes, node_count);
  if (rc == 0) rc = finish(&w);
  unmark(ctx, &w);
  release(&w);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// ----- the filter of a written chart ---------------------------------------------------------------

namespace {

// In the same order as the names looked up in kel_uqds_filter_xv.
enum { F_NODEID, F_NODETYPE, F_P45, F_P46, F_P47, F_P56, F_P57, F_VARIABLES };

struct KelUqdsFilterState {
  int32_t var[F_VARIABLES];
  VekDataSet *input, *output;
  VekPutList *put;
};

// Prepares the output to take every variable of the input in the input's order. One variable
// number therefore serves both for reading a value and for replacing it in the output row.
int kel_uqds_filter_xv(KelUqdsFilterState *s, VekDataSet *input, VekDataSet *output) {
  s->input = input;
  s->output = output;
  int32_t n = 0;
  int rc = DSUP_HOSTCHECK(xvallvr(input, &n));
  if (rc != 0) return rc;
  if (n < 1) return DSUP_RAISE(347);
  if ((rc = DSUP_HOSTCHECK(xvputi(output, n, 0, &s->put))) != 0) return rc;
  auto *numbers = static_cast<int *>(dsup_alloc(4LL * n));
  if (numbers == nullptr) return DSUP_NOMEM(4LL * n);
  // Variable numbers start at 1.
  for (int32_t k = 0; k < n; ++k) numbers[k] = k + 1;
  rc = DSUP_HOSTCHECK(xvputcv(s->put, input, n, numbers));
  dsup_free(numbers);
  if (rc != 0) return rc;
  if ((rc = DSUP_HOSTCHECK(xvpute(s->put))) != 0) return rc;
  static const char *names[F_VARIABLES] = {"NODEID", "NODETYPE", "PARENT45", "PARENT46", "PARENT47", "PARENT56",
                                           "PARENT57"};
  for (int k = 0; k < F_VARIABLES; ++k) {
    int v = 0;
    const int status = xvfind(input, names[k], static_cast<int>(std::strlen(names[k])), &v);
    // The input was not written as an org chart, so it is refused with a message of its own.
    if (status == VEK_DS_VAR_NOT_FOUND) return DSUP_RAISE(296);
    if ((rc = DSUP_HOSTCHECK(status)) != 0) return rc;
    s->var[k] = v;
  }
  return 0;
}

int get(const KelUqdsFilterState *s, int k, double *value) { return DSUP_HOSTCHECK(xvget1f(s->input, s->var[k], value)); }
int set(const KelUqdsFilterState *s, int k, double value) {
  return DSUP_HOSTCHECK(xvput1(s->put, s->var[k], &value, 8));
}

// Copies the rows of the input that the chart from the start keeps.
int filter_rows(KelContext *ctx, KelUqdsFilterState *s, int32_t start, int32_t start_depth, int32_t depth) {
  VekReadRequest req;
  std::memset(&req, 0, sizeof req);
  req.data_set = s->input;
  int rc = 0;
  for (;;) {
    rc = kel_drow_next(&req);
    if (rc == 1) return 0;
    if (rc != 0) return DSUP_TRACE(rc);
    double v = 0;
    if ((rc = get(s, F_NODEID, &v)) != 0) return rc;
    // Checked before the conversion to an integer, which is undefined for a value out of range.
    if (wzmis(v) || !(v > 0 && v < 2147483647.0)) return DSUP_RAISE(292);
    const auto id = static_cast<int32_t>(v);
    KelNode *node = nullptr;
    KelNgen *x = nullptr;
    if ((rc = node_of(ctx, id, &node, &x)) != 0) return rc;
    // A cheap test on depth alone, before the walk up the tree.
    if (x->depth < start_depth || (depth >= 0 && x->depth > start_depth + depth)) continue;
    // Walk up to the start: the distance, unless a marked node above or the root comes first.
    int32_t distance = 0, at = id;
    bool keep = true;
    KelNgen *y = x;
    // Each row carries the identifier of its node, so split and branch rows take the same walk as
    // the node row. A row of the start itself skips the loop with distance 0. A marked node on the
    // way, the start included, hides everything below it.
    while (at != start) {
      if (depth >= 0 && distance >= depth) {
        keep = false;
        break;
      }
      if (y->parent_id < 1) {
        keep = false;
        break;
      }
      at = y->parent_id;
      KelNode *pn = nullptr;
      if ((rc = node_of(ctx, at, &pn, &y)) != 0) return rc;
      ++distance;
      if (y->ngen_flags & KEL_NGEN_MARKED) {
        keep = false;
        break;
      }
    }
    if (!keep) continue;
    // The node itself is shown, but nothing under it. A negative depth cannot equal a distance, so
    // then only a mark closes a node.
    const bool closed = distance == depth || (x->ngen_flags & KEL_NGEN_MARKED);
    double type = missing();
    if (closed || id == start) {
      if ((rc = get(s, F_NODETYPE, &type)) != 0) return rc;
      // Rows that belong to a split disappear once their node is closed.
      if (closed && (type == 6 || type == 7)) continue;
    }
    int status = 0;
    VekPutList *pl = s->put;
    // Copies the input row to the output row, directly when the put list offers a routine for it.
    // The changes below have to follow, or the copy would overwrite them.
    if ((pl->flags & VEK_PL_DIRECT) && pl->engine != nullptr && pl->engine->direct != 0 && pl->buffer != nullptr) {
      pl->status = 0;
      pl->routine_copy = pl->engine->direct;
      status = pl->routine->routine(pl->routine);
    } else {
      status = xyvput(pl, 0);
    }
    if ((rc = DSUP_HOSTCHECK(status)) != 0) return rc;
    // An expanded node that is now closed becomes type 5 and gets the links kel_uqds_traverse
    // gives an unexpanded node: PARENT56 from PARENT46 and PARENT57 from PARENT47.
    if (closed && type == 4) {
      double p46 = 0, p47 = 0;
      if ((rc = get(s, F_P46, &p46)) != 0 || (rc = get(s, F_P47, &p47)) != 0) return rc;
      if ((rc = set(s, F_NODETYPE, 5)) != 0 || (rc = set(s, F_P56, p46)) != 0 || (rc = set(s, F_P57, p47)) != 0)
        return rc;
      type = 5;
    }
    // Links that lead above the start are removed, as those rows are not in the output. Split and
    // branch rows keep the links that point to the start's own rows. This comes after the change
    // to type 5, which may have just filled PARENT56 and PARENT57.
    if (id == start) {
      if ((rc = set(s, F_P45, missing())) != 0 || (rc = set(s, F_P56, missing())) != 0) return rc;
      if (type <= 5 || closed)
        if ((rc = set(s, F_P46, missing())) != 0 || (rc = set(s, F_P47, missing())) != 0) return rc;
      if (type < 7 || closed)
        if ((rc = set(s, F_P57, missing())) != 0) return rc;
    }
    VekReadRequest write;
    std::memset(&write, 0, sizeof write);
    write.data_set = s->output;
    const int code = s->output->engine[VEK_ENGINE_WRITE](&write);
    if (code != 0) {
      // A nonzero code is first interpreted by the host; only a negative status is a failure.
      status = xofprc(&write, code, 4);
      if (status < 0) return DSUP_HOSTFAIL(status);
    }
  }
}

}  // namespace

// Copies a written chart and cuts it to a start node, a depth and a list of collapsed nodes. The
// tree must still hold the nodes that the chart names, because each row is judged by looking its
// node up.
int kel851(KelContext *ctx, VekDataSet *input, VekDataSet *output, int32_t start, int32_t count, const int32_t *list,
           int32_t depth) {
  int rc = kel561(ctx->tree);
  if (rc != 0) return DSUP_TRACE(rc);
  // These stay 0 when the root is the start, so the ancestor test below does not match.
  int32_t start_pos = 0, start_depth = 0;
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  if (start >= 1) {
    if ((rc = node_of(ctx, start, &node, &x)) != 0) return rc;
    start_pos = x->walk_number;
    start_depth = x->depth;
  } else {
    KelTrov *t = nullptr;
    if ((rc = kel198(ctx->tree, &t)) != 0) return DSUP_TRACE(rc);
    start = t->root_id;
  }
  KelUqdsFilterState s;
  std::memset(&s, 0, sizeof s);
  if ((rc = kel_uqds_filter_xv(&s, input, output)) != 0) return rc;
  // The marks this call sets, to be removed on every way out.
  int32_t *marked = count > 0 ? static_cast<int32_t *>(dsup_alloc(4LL * count)) : nullptr;
  if (count > 0 && marked == nullptr) return DSUP_NOMEM(4LL * count);
  int32_t n_marked = 0;
  bool ancestor = false;
  for (int32_t k = 0; k < count && rc == 0; ++k) {
    if ((rc = node_of(ctx, list[k], &node, &x)) != 0) break;
    if (x->walk_number < start_pos && start_pos <= x->walk_last) {
      xpmlog(600, 132, start, list[k]);
      ancestor = true;
      break;
    }
    // Only marks set here are recorded, and a node listed twice is recorded once, so the array of
    // count entries is large enough.
    if (!(x->ngen_flags & KEL_NGEN_MARKED)) {
      x->ngen_flags |= KEL_NGEN_MARKED;
      marked[n_marked++] = list[k];
    }
  }
  // When a listed node lies above the start, no rows are copied, but the output is still
  // completed.
  if (rc == 0 && !ancestor) rc = filter_rows(ctx, &s, start, start_depth, depth);
  if (rc == 0) rc = DSUP_HOSTCHECK(xomsg(output));
  for (int32_t k = 0; k < n_marked; ++k)
    if (node_of(ctx, marked[k], &node, &x) == 0) x->ngen_flags &= ~KEL_NGEN_MARKED;
  if (marked != nullptr) dsup_free(marked);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}
