// Subtree import (clade): the splits of a saved tree replayed under a leaf of the current tree,
// with fresh node ids.  Only the primary rules travel; statistics, competing and surrogate rules
// and node models of the saved tree are skipped.
//
// The saved rows are taken into memory first and replayed in passes: the writer puts a node's
// first child before the node itself, so a saved node is met before its parent's split has
// mapped it; each pass replays the nodes whose parents are split, until a pass maps none.
#define DSUP_MODULE "kelminc"
#include <climits>
#include <cmath>
#include <cstring>

#include "kel/rules/kelnlib.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelmini.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

constexpr int32_t kUnmapped = INT32_MIN;
constexpr uint32_t kDerivedFlags = 0x370;
constexpr uint32_t kNgenCleared = 0x4;

bool present(double x) { return !wzmis(x); }

// The saved rows, held in pool memory.
struct Held {
  int32_t count = 0, capacity = 0;
  int32_t *ids = nullptr;
  double *xs = nullptr, *ys = nullptr;
  char *text = nullptr;
  const char **labels = nullptr;
};

void release(Held *h) {
  dsup_free(h->ids);
  dsup_free(h->xs);
  dsup_free(h->ys);
  dsup_free(h->text);
  dsup_free(h->labels);
  *h = Held{};
}

template <typename T>
int grow(T **block, int32_t old_count, int32_t new_count, int32_t width) {
  const int64_t bytes = static_cast<int64_t>(sizeof(T)) * new_count * width;
  auto *moved = static_cast<T *>(dsup_alloc(bytes));
  if (moved == nullptr) return DSUP_NOMEM(bytes);
  if (*block != nullptr) std::memcpy(moved, *block, sizeof(T) * static_cast<size_t>(old_count) * width);
  dsup_free(*block);
  *block = moved;
  return 0;
}

int hold_all(KelDataSetReader *source, Held *h) {
  double row[3];
  char label[16];
  for (;;) {
    int rc = kel456(source, row, label);
    if (rc == 1) break;
    if (rc != 0) return DSUP_TRACE(rc);
    // Ids travel as 32-bit integers in the replay.
    if (wzmis(row[0]) || !(std::fabs(row[0]) < kIdLimit)) return DSUP_RAISE(302);
    if (h->count == h->capacity) {
      const int32_t more = h->capacity < 64 ? 64 : h->capacity;
      if (h->capacity > INT32_MAX / 2) return DSUP_RAISE(302);
      const int32_t n = h->capacity + more;
      if ((rc = grow(&h->ids, h->count, n, 1)) != 0 || (rc = grow(&h->xs, h->count, n, 1)) != 0 ||
          (rc = grow(&h->ys, h->count, n, 1)) != 0 || (rc = grow(&h->text, h->count, n, 16)) != 0)
        return rc;
      h->capacity = n;
    }
    h->ids[h->count] = static_cast<int32_t>(row[0]);
    // The replay's memory source reads -29999 as missing.
    h->xs[h->count] = present(row[1]) ? row[1] : -29999.0;
    h->ys[h->count] = present(row[2]) ? row[2] : -29999.0;
    std::memcpy(h->text + 16 * static_cast<int64_t>(h->count), label, 16);
    ++h->count;
  }
  const int64_t bytes = static_cast<int64_t>(sizeof(const char *)) * (h->count > 0 ? h->count : 1);
  h->labels = static_cast<const char **>(dsup_alloc(bytes));
  if (h->labels == nullptr) return DSUP_NOMEM(bytes);
  for (int32_t i = 0; i < h->count; ++i) h->labels[i] = h->text + 16 * static_cast<int64_t>(i);
  return 0;
}

struct Clade {
  KelContext *ctx;
  KelModelReadState *s;
  int32_t bound, target, parent;
  int32_t from = 0;         // the saved node that takes the target's place; 0 the saved root
  int32_t high = -1;        // saved highest node id; -1 until the parameters are read
  int32_t *map = nullptr;   // saved id -> id in the current tree
  uint8_t *done = nullptr;  // saved nodes replayed
  int32_t splits = 0, nodes = 0;
  bool bound_met = false;
  bool finished = false;    // the import ended early (bound) or grafts nothing
  bool progress = false;
};

int skip_id(KelDataSetReader *source, double *row, char *label, int32_t id, int *end) {
  for (;;) {
    int rc = kel456(source, row, label);
    if (rc == 1) {
      *end = 1;
      return 0;
    }
    if (rc != 0) return DSUP_TRACE(rc);
    if (static_cast<int32_t>(row[0]) != id) return 0;
  }
}

}  // namespace

int kel_min_clade_param(KelContext *, KelDataSetReader *source, double *row, char *label, int32_t, int32_t *root,
                        int32_t *high) {
  *root = INT32_MIN;
  *high = 0;
  if (!present(row[1]) || !(row[1] >= 0 && row[1] < kIdLimit)) return DSUP_RAISE(316);
  if (row[1] <= 1) return 1;
  int rc = kel_min_next(source, row, label);
  if (rc != 0) return DSUP_TRACE(rc);
  static const char *const kRefused[] = {"BAGGING", "FOREST", "GROUPING", "GATM", "GRADIENT BOOST",
                                         "PLR",     "RULE INDUCTION", "WOE", "OPTION"};
  for (const char *word : kRefused) {
    if (!kel_min_label_is(label, word)) continue;
    const int code = DSUP_STATUS(307);
    const size_t n = std::strlen(word);
    char z[16];
    std::memcpy(z, word, n + 1);
    wrmksub(1, z, static_cast<int32_t>(n + 1));
    return code;
  }
  if (kel_min_label_is(label, "STOCHASTIC") && (rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  if (kel_min_label_is(label, "MORE FLAGS") && (rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  if (!kel_min_label_is(label, "ROOTID")) return DSUP_RAISE(302);
  if (!present(row[1]) || !(row[1] > 0 && row[1] < kIdLimit) || !present(row[2]) || !(row[2] > 0 && row[2] < kIdLimit))
    return DSUP_RAISE(302);
  *root = static_cast<int32_t>(row[1]);
  *high = static_cast<int32_t>(row[2]);
  return 0;
}

int kel_min_clade_node(KelContext *, KelDataSetReader *source, double *row, char *label, int32_t id,
                       int32_t *first_child, int32_t *children, int32_t *first_rule, KelModelReadState *s) {
  *first_child = kUnmapped;
  *children = 0;
  *first_rule = 0;
  if (!kel_min_label_is(label, "NODE") || !present(row[1]) || !present(row[2]) || row[1] < 0 || row[2] < 0 ||
      !(row[2] < kIdLimit) || s->current_node < 1)
    return DSUP_RAISE(302);
  int rc = kel_min_next(source, row, label);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!kel_min_label_is(label, "CHILDREN")) return DSUP_RAISE(302);
  if (present(row[1])) {
    if (!(row[1] > 0 && row[1] < kIdLimit) || !present(row[2]) || !(row[2] > 0 && row[2] < 32767))
      return DSUP_RAISE(302);
    *first_child = static_cast<int32_t>(row[1]);
    *children = static_cast<int32_t>(row[2]);
  }
  s->current_plant = 0;
  if (*children < 1) return 0;
  for (;;) {
    if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
    if (static_cast<int32_t>(row[0]) != id) return DSUP_RAISE(302);
    if (kel_min_label_is(label, "RULEID")) break;
  }
  if (!present(row[1]) || !(row[1] > 0 && row[1] < kIdLimit) || !present(row[2]) || !(row[2] > 0 && row[2] < kIdLimit))
    return DSUP_RAISE(302);
  *first_rule = static_cast<int32_t>(row[1]);
  rc = kel_min_next(source, row, label);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

namespace {

// One saved node whose parent's split has mapped it: its split replayed under its new id.
int replay_node(Clade &c, KelDataSetReader *source, double *row, char *label, int32_t id, int *end) {
  const int32_t m = c.map[id];
  c.s->current_node = m;
  int32_t first_child = 0, children = 0, first_rule = 0;
  int rc = kel_min_clade_node(c.ctx, source, row, label, id, &first_child, &children, &first_rule, c.s);
  if (rc != 0) return rc;
  c.done[id] = 1;
  c.progress = true;
  if (static_cast<int32_t>(row[0]) == id && (rc = skip_id(source, row, label, id, end)) != 0) return rc;
  if (children < 1) return 0;
  if (*end) return DSUP_RAISE(302);
  // The saved children must be node ids of the saved tree.
  if (first_child < 1 || static_cast<double>(first_child) + children - 1 > c.high) return DSUP_RAISE(302);
  if (static_cast<int32_t>(row[0]) != first_rule || !present(row[1]) || !(row[1] > 1 && row[1] < kIdLimit) ||
      row[1] != children)
    return DSUP_RAISE(302);
  c.s->rule_context = 0;
  if ((rc = kel_min_rule(c.ctx, source, row, label, m, 0, KEL_SUB_RULES, children, c.s)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel529(c.ctx, m, 0)) != 0) return rc <= 3 ? DSUP_TRACE(rc) : rc;
  ++c.splits;
  void *cap = nullptr;
  if (KelTreeGetCapPtr(c.ctx->tree, m, 0, &cap) != 0 || cap == nullptr) return DSUP_RAISE(302);
  KelNgen *x = nullptr;
  if ((rc = kel160(static_cast<KelNode *>(cap), &x)) != 0) return DSUP_TRACE(rc);
  x->ngen_flags &= ~kNgenCleared;
  for (int32_t j = 0; j < children; ++j) c.map[first_child + j] = x->first_child_id + j;
  c.nodes += children;
  // The rule rows that follow the split (ids above the saved nodes') are skipped.
  for (;;) {
    if ((rc = kel456(source, row, label)) == 1) {
      *end = 1;
      return 0;
    }
    if (rc != 0) return DSUP_TRACE(rc);
    if (static_cast<int32_t>(row[0]) <= c.high) return 0;
  }
}

// One pass over the held rows.
int pass_rows(Clade &c, KelDataSetReader *source, bool first_pass) {
  double row[3];
  char label[16];
  int end = 0;
  int rc = kel456(source, row, label);
  if (rc == 1) return 0;
  if (rc != 0) return DSUP_TRACE(rc);
  while (!end && !c.finished) {
    const int32_t id = static_cast<int32_t>(row[0]);
    if (id == -5) {
      if (!first_pass) {
        if ((rc = skip_id(source, row, label, id, &end)) != 0) return rc;
        continue;
      }
      if (c.map != nullptr) return DSUP_RAISE(387);
      int32_t root = 0, high = 0;
      rc = kel_min_clade_param(c.ctx, source, row, label, c.s->version, &root, &high);
      if (rc == 1) {
        c.finished = true;
        return 0;
      }
      if (rc != 0) return rc <= 3 ? DSUP_TRACE(rc) : rc;
      if (high < 1) return DSUP_RAISE(302);
      if (c.bound > high) return DSUP_RAISE(323);
      if (c.from > high) return dsup_named(DSUP_RAISE(292), "node %d is not in the saved tree", c.from);
      // A node id the tree cannot hold is no id: the map is not sized for it.
      if (high > KEL_NLIB_MAX_ID || root > high) return DSUP_RAISE(302);
      c.high = high;
      c.nodes = 1;
      const int64_t entries = static_cast<int64_t>(high) + 1;
      const int64_t bytes = ((4 * entries + 7) / 8) * 8;
      c.map = static_cast<int32_t *>(dsup_alloc(bytes));
      if (c.map == nullptr) return DSUP_NOMEM(bytes);
      c.done = static_cast<uint8_t *>(dsup_alloc(entries));
      if (c.done == nullptr) return DSUP_NOMEM(entries);
      for (int64_t i = 0; i < entries; ++i) {
        c.map[i] = kUnmapped;
        c.done[i] = 0;
      }
      c.map[0] = c.parent;
      c.map[c.from > 0 ? c.from : root] = c.target;
      if ((rc = skip_id(source, row, label, id, &end)) != 0) return rc;
      continue;
    }
    if (id == -9) {
      if (first_pass) {
        int32_t version = 0;
        if ((rc = kel_min_version(c.ctx, nullptr, row, &version)) != 0) return rc <= 3 ? DSUP_TRACE(rc) : rc;
        c.s->version = version;
      }
      if ((rc = kel456(source, row, label)) == 1) break;
      if (rc != 0) return DSUP_TRACE(rc);
      continue;
    }
    if (id < 0) {
      if ((rc = skip_id(source, row, label, id, &end)) != 0) return rc;
      continue;
    }
    if (c.high < 0 || id > c.high) return DSUP_RAISE(302);
    const bool mapped = c.map[id] != kUnmapped;
    if (c.bound > 0 && id == c.bound) {
      c.bound_met = true;
      if (!mapped) return DSUP_RAISE(387);
    }
    if (!mapped || c.done[id]) {
      if (c.bound > 0 && c.bound_met && !mapped) {
        c.finished = true;
        return 0;
      }
      // A node not reached yet (its parent comes later) or replayed already: its rows and its
      // rule rows are passed over.
      if ((rc = skip_id(source, row, label, id, &end)) != 0) return rc;
      while (!end && static_cast<int32_t>(row[0]) > c.high)
        if ((rc = skip_id(source, row, label, static_cast<int32_t>(row[0]), &end)) != 0) return rc;
      continue;
    }
    if ((rc = replay_node(c, source, row, label, id, &end)) != 0) return rc;
  }
  return 0;
}

}  // namespace

int kel_min_clade_main(KelContext *ctx, KelModelReadState *s, KelDataSetReader *source, int32_t bound, int32_t target,
                       int32_t *out_splits, int32_t *out_nodes, int32_t from) {
  if (kel_min_get_ptr(s) == nullptr) return -390;
  if (out_splits != nullptr) *out_splits = 0;
  if (out_nodes != nullptr) *out_nodes = 0;
  int rc = kel179(ctx->tree, 0);
  if (rc != 0) return DSUP_TRACE(rc);
  void *cap = nullptr;
  if (KelTreeGetCapPtr(ctx->tree, target, 0, &cap) != 0 || cap == nullptr) return DSUP_RAISE(302);
  auto *leaf = static_cast<KelNode *>(cap);
  KelNgen *x = nullptr;
  if ((rc = kel160(leaf, &x)) != 0) return DSUP_TRACE(rc);
  if (x->child_count > 0) return DSUP_RAISE(387);
  Clade c{ctx, s, bound, target, x->parent_id};
  c.from = from;
  if ((rc = kel153(leaf, KEL_SUB_RULE_MEMORY)) != 0 || (rc = kel522(leaf, 3)) != 0) return DSUP_TRACE(rc);
  Held h;
  rc = hold_all(source, &h);
  int64_t bytes = 0;
  kel450(&bytes);
  void *block = rc == 0 ? dsup_alloc(bytes) : nullptr;
  if (rc == 0 && block == nullptr) rc = DSUP_NOMEM(bytes);
  for (bool first = true; rc == 0 && !c.finished; first = false) {
    auto *replay = static_cast<KelDataSetReader *>(block);
    if ((rc = kel455(block, bytes)) != 0 ||
        (rc = kel458(replay, h.count, h.ids, h.xs, h.ys, h.labels)) != 0) {
      rc = DSUP_TRACE(rc);
      break;
    }
    c.progress = false;
    rc = pass_rows(c, replay, first);
    if (rc != 0 || c.map == nullptr || !c.progress) break;
  }
  // The node taken from must be one of the saved tree's (its NODE row was read).
  if (rc == 0 && !c.finished && c.map != nullptr && c.from > 0 && !c.done[c.from])
    rc = dsup_named(DSUP_RAISE(292), "node %d is not in the saved tree", c.from);
  // Saved nodes left that no split reached: without a bound every node must hang from the root
  // (from another node, the nodes outside its subtree stay behind).
  if (rc == 0 && !c.finished && c.map != nullptr && c.bound <= 0 && c.from <= 0) {
    for (int32_t i = 0; i < h.count && rc == 0; ++i) {
      const int32_t id = h.ids[i];
      if (id >= 1 && id <= c.high && !c.done[id] && kel_min_label_is(h.labels[i], "NODE")) rc = DSUP_RAISE(387);
    }
  }
  if (rc == 0 && c.nodes > 0) {
    KelTrov *overview = nullptr;
    if ((rc = kel198(ctx->tree, &overview)) == 0) overview->overview_flags &= ~kDerivedFlags;
    else rc = DSUP_TRACE(rc);
  }
  if (out_splits != nullptr) *out_splits = c.splits;
  if (out_nodes != nullptr) *out_nodes = c.nodes;
  dsup_free(block);
  dsup_free(c.map);
  dsup_free(c.done);
  release(&h);
  return rc;
}

int KelMinClade(KelContext *ctx, VekDataSet *table, int32_t bound, int32_t target, int32_t *splits, int32_t *nodes) {
  if (target < 1) return DSUP_RAISE(302);
  const int rc = kel_min_wrap_sub(ctx, table, 1, bound, target, splits, nodes);
  return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
}

int KelMinCladeFrom(KelContext *ctx, VekDataSet *table, int32_t from, int32_t target, int32_t *splits, int32_t *nodes) {
  if (target < 1) return DSUP_RAISE(302);
  const int rc = kel_min_wrap_sub(ctx, table, 1, 0, target, splits, nodes, from > 0 ? from : 0);
  return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
}
