// Library 02's per-node statistics: for every node of the tree, or the nodes a selection list
// names, one list of named numbers (NODEID, NOBS, then the method's values, and the validation
// figures once validation data were assessed): the assessment value, the interval target's mean and
// variance, a class posterior, the best class, the decision, the splitting variable; and the
// decision of each node of a list.
#define DSUP_MODULE "keluq02"
#include "uq/uq02.h"

#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/kel.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {
constexpr uint64_t kValidated = 0x10000000;       // KelContext::model_flags: validation figures held
constexpr uint64_t kIntervalTarget = 0x1000;      // KelContext::model_flags
constexpr uint32_t kSecondEntries = 0x2000000;    // parameter block option word: the second entries
constexpr int32_t kRoleDecision = 1, kRoleTarget = 2;
constexpr int32_t kVariableCounter = 7;

bool validated(const KelContext *ctx) { return (ctx->model_flags & kValidated) != 0; }
bool positive(double n) { return !wzmis(n) && n > 0; }

// A position map: one entry per level (or variable), -1 until an item of the caller's list names it.
struct PositionMap {
  int32_t *entries = nullptr;
  int32_t size = 0;
  ~PositionMap() {
    if (entries != nullptr) dsup_free(entries);
  }
  int make(int32_t n) {
    const int64_t bytes = (static_cast<int64_t>(n) * 4 + 7) / 8 * 8;
    entries = static_cast<int32_t *>(dsup_alloc(bytes > 0 ? bytes : 8));
    if (entries == nullptr) return DSUP_NOMEM(bytes);
    size = n;
    for (int32_t i = 0; i < n; ++i) entries[i] = -1;
    return 0;
  }
  double at(int32_t i) const { return i >= 0 && i < size ? entries[i] : -1; }
};

// Fills the map from the caller's list of names: find(text, length, &index) gives an entry's index.
template <typename F>
int fill_map(StringList *names, PositionMap *map, bool trim, F find) {
  int items = 0;
  int rc = UQ_HOST(slgetnv(names, &items));
  for (int k = 1; k <= items && rc == 0; ++k) {
    char type = 0;
    const char *name = nullptr, *text = nullptr;
    int namelen = 0;
    int32_t length = 0;
    rc = UQ_HOST(slstrng(names, k, &type, &name, &namelen));
    if (rc == 0 && !uq_type_char(type)) rc = DSUP_RAISE(300);
    if (rc == 0) rc = UQ_HOST(slgnc(names, k, nullptr, 0, &text, &length));
    if (rc != 0) break;
    if (trim) {
      length = wzstrip(text, length);
      if (length == 0) continue;
    }
    int32_t index = -1;
    if ((rc = find(text, length, &index)) != 0) break;
    if (index >= 0 && index < map->size) map->entries[index] = k;
  }
  return rc;
}

// The levels of the variable of a role: its table and count (no such variable, no table or no
// levels: -388).
int role_levels(KelContext *ctx, int32_t role, KelLevelTable **table, int32_t *levels) {
  int32_t v = 0;
  void *t = nullptr;
  auto none = [](int r) { return r > 0 ? DSUP_RAISE(388) : DSUP_TRACE(r); };
  int rc = none(kel653(ctx->variable_set, role, &v));
  if (rc == 0) rc = none(kel647(ctx->variable_set, v, &t));
  if (rc == 0 && t == nullptr) rc = DSUP_RAISE(388);
  if (rc == 0) rc = none(kel619(static_cast<KelLevelTable *>(t), levels, nullptr, nullptr, nullptr));
  if (rc == 0 && *levels < 1) rc = DSUP_RAISE(388);
  if (rc == 0) *table = static_cast<KelLevelTable *>(t);
  return rc;
}

// The level of a text as given; a text that names no level is refused (-323).
int level_index(KelLevelTable *table, const char *text, int32_t length, int32_t *index) {
  double code = -1;
  int rc = kel613(table, text, length, &code);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || code < 0) return DSUP_RAISE(323);
  *index = static_cast<int32_t>(code);
  return 0;
}

// The common frame: fetch (an input at position 3 when the method takes one), the result list
// cleared, then one sub-list per selected node, begun with NODEID and NOBS and filled by fill.
struct Frame {
  KelContext *ctx = nullptr;
  StringList *result = nullptr;
  StringList *selection = nullptr;
  StringList *names = nullptr;  // the input list
  const char *text = nullptr;   // the input text
  int32_t text_length = 0;
};

int fetch(UqCall *call, UqInstance *inst, int input, Frame *f) {
  UqArgDescriptor desc[4] = {uq_out()};
  int n = 1;
  if (input == UQ_ARG_LIST) desc[n++] = uq_list(&f->names);
  if (input == UQ_ARG_CHAR) desc[n++] = uq_char(&f->text, &f->text_length);
  desc[n++] = uq_list(&f->result);
  desc[n++] = uq_list(&f->selection);
  int count = 0;
  int rc = UQ_FETCH(call, inst, n - 1, n, &count, desc);
  if (rc == 0) rc = UQ_CONTEXT(inst, &f->ctx);
  if (rc == 0 && f->result == nullptr) rc = UQ_NO_LIST();
  if (rc == 0 && input == UQ_ARG_LIST && f->names == nullptr) rc = UQ_NO_LIST();
  if (rc == 0) rc = UQ_CLEAR(call, f->result);
  return rc;
}

template <typename F>
int walk(Frame *f, F fill) {
  return kel02_each_node(f->ctx, f->result, f->selection, [&](StringList *sub, int32_t, KelNode *node, KelNgen *x) {
    int rc = kel02_put_number(sub, "NOBS", x->train_count);
    return rc != 0 ? rc : fill(sub, node, x);
  });
}

// The class products w(j) c(j) of a node and their total, on training or validation data; false
// when the counts are not there.
struct Products {
  int32_t classes = 0;
  const double *weights = nullptr;        // training factors
  const double *valid_weights = nullptr;  // validation factors
};

int class_products(const Products &p, KelNode *node, bool valid, double *products, double *total, bool *have) {
  *have = false;
  void *cap = nullptr;
  int rc = DSUP_TRACE(kel155(node, KEL_SUB_TARGET_STATS, 0, &cap));
  if (rc != 0) return rc;
  double *counts = nullptr;
  auto *s = static_cast<KelClassNodeStats *>(cap);
  rc = valid ? kel499(s, &counts, nullptr) : kel493(s, &counts, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1 || counts == nullptr) return 0;
  const double *w = valid ? p.valid_weights : p.weights;
  *total = 0;
  for (int32_t j = 0; j < p.classes; ++j) {
    products[j] = w[j] * counts[j];
    *total += products[j];
  }
  *have = true;
  return 0;
}

// The target's levels and the class-target descriptor's class count and weight vectors.
int class_target(KelContext *ctx, Products *p, KelLevelTable **table, int32_t *levels) {
  int rc = role_levels(ctx, kRoleTarget, table, levels);
  void *cap = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel183(ctx->tree, KEL_SLOT_TARGET, &cap));
  auto *ct = static_cast<KelClassTarget *>(cap);
  if (rc == 0) rc = DSUP_TRACE(kel505(ct, &p->classes, nullptr, nullptr));
  double *w = nullptr, *vw = nullptr;
  if (rc == 0) {
    rc = kel506(ct, nullptr, nullptr, nullptr, &w, &vw, nullptr);
    if (rc < 0) rc = DSUP_TRACE(rc);
    else if (rc == 1 && validated(ctx)) rc = DSUP_RAISE(387);
    else rc = 0;
  }
  p->weights = w;
  p->valid_weights = vw;
  return rc;
}

// A block of doubles for the class products, released with the call.
struct Doubles {
  double *v = nullptr;
  ~Doubles() {
    if (v != nullptr) dsup_free(v);
  }
  int make(int32_t n) {
    const int64_t bytes = static_cast<int64_t>(n > 0 ? n : 1) * 8;
    v = static_cast<double *>(dsup_alloc(bytes));
    return v == nullptr ? DSUP_NOMEM(bytes) : 0;
  }
};

}  // namespace

int kel02_GET_NODE_ASSESSMENT_(UqCall *call, UqInstance *inst) {
  Frame f;
  int rc = fetch(call, inst, 0, &f);
  KelTgen *g = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel550(f.ctx->tgen, &g));
  int entry = -1;
  if (rc == 0) {
    const bool second = (g->flag_word1 & kSecondEntries) != 0;
    switch (g->assessment_measure) {
      case 1: case 5: entry = second ? 8 : 1; break;
      case 2: case 3: entry = 2; break;
      case 6: entry = second ? 9 : 3; break;
      // Other measures keep no value of their own in the node: VALUE and VALID are missing.
      default: entry = -1; break;
    }
  }
  const bool valid = rc == 0 && validated(f.ctx);
  if (rc == 0) {
    rc = walk(&f, [&](StringList *sub, KelNode *, KelNgen *x) {
      auto value = [&](const double *stats) {
        return entry >= 0 && entry < x->stat_slot_count && stats != nullptr ? stats[entry] : dsup_missing();
      };
      int r = kel02_put_number(sub, "VALUE", value(x->train_stats));
      if (r == 0 && valid) r = kel02_put_number(sub, "VNOBS", x->valid_count);
      if (r == 0 && valid) r = kel02_put_number(sub, "VALID", value(x->valid_stats));
      return r;
    });
  }
  return uq_end(call, rc);
}

int kel02_GET_NODE_TARGET_INTERVAL_(UqCall *call, UqInstance *inst) {
  Frame f;
  int rc = fetch(call, inst, 0, &f);
  const bool valid = rc == 0 && validated(f.ctx);
  if (rc == 0) {
    rc = walk(&f, [&](StringList *sub, KelNode *node, KelNgen *) {
      // A class target keeps no interval statistics.
      if (!(f.ctx->model_flags & kIntervalTarget)) return DSUP_RAISE(390);
      void *cap = nullptr;
      int r = DSUP_TRACE(kel155(node, KEL_SUB_TARGET_STATS, 0, &cap));
      auto *s = static_cast<KelIntervalNodeStats *>(cap);
      double mean = 0, variance = 0;
      if (r == 0 && (r = kel339(s, nullptr, &mean, &variance, nullptr)) > 0) r = 0;
      if (r < 0) return DSUP_TRACE(r);
      if (r == 0) r = kel02_put_number(sub, "VALUE", mean);
      if (r == 0) r = kel02_put_number(sub, "VALUE_Z", variance);
      if (r == 0 && valid) {
        double vmean = 0, vvariance = 0;
        if ((r = kel346(s, nullptr, &vmean, &vvariance, nullptr)) > 0) r = 0;
        if (r < 0) return DSUP_TRACE(r);
        KelNgen *x = nullptr;
        r = DSUP_TRACE(kel160(node, &x));
        if (r == 0) r = kel02_put_number(sub, "VNOBS", x->valid_count);
        if (r == 0) r = kel02_put_number(sub, "VALID", vmean);
        if (r == 0) r = kel02_put_number(sub, "VALID_Z", vvariance);
      }
      return r;
    });
  }
  return uq_end(call, rc);
}

int kel02_GET_NODE_POSTERIOR_(UqCall *call, UqInstance *inst) {
  Frame f;
  int rc = fetch(call, inst, UQ_ARG_CHAR, &f);
  Products p;
  int32_t levels = 0;
  KelLevelTable *table = nullptr;
  if (rc == 0) rc = class_target(f.ctx, &p, &table, &levels);
  // The level is looked up as given, once.
  int32_t g = -1;
  if (rc == 0) rc = level_index(table, f.text, f.text_length, &g);
  if (rc == 0 && (g < 0 || g >= p.classes)) rc = DSUP_RAISE(388);
  Doubles products;
  if (rc == 0) rc = products.make(p.classes);
  const bool valid = rc == 0 && validated(f.ctx);
  if (rc == 0) {
    rc = walk(&f, [&](StringList *sub, KelNode *node, KelNgen *x) {
      double value = dsup_missing(), total = 0;
      bool have = false;
      int r = 0;
      if (positive(x->train_count)) {
        r = class_products(p, node, false, products.v, &total, &have);
        if (r == 0 && have && total != 0) value = products.v[g] / total;
      }
      if (r == 0) r = kel02_put_number(sub, "VALUE", value);
      if (r == 0 && valid) {
        double v = dsup_missing();
        if (positive(x->valid_count)) {
          r = class_products(p, node, true, products.v, &total, &have);
          if (r == 0 && have) v = total > 0 ? products.v[g] / total : products.v[g];
        }
        if (r == 0) r = kel02_put_number(sub, "VNOBS", x->valid_count);
        if (r == 0) r = kel02_put_number(sub, "VALID", v);
      }
      return r;
    });
  }
  return uq_end(call, rc);
}

int kel02_GET_NODE_TARGET_NOMINAL_(UqCall *call, UqInstance *inst) {
  Frame f;
  int rc = fetch(call, inst, UQ_ARG_LIST, &f);
  Products p;
  int32_t levels = 0;
  KelLevelTable *table = nullptr;
  if (rc == 0) rc = class_target(f.ctx, &p, &table, &levels);
  PositionMap map;
  if (rc == 0) rc = map.make(levels > p.classes ? levels : p.classes);
  // Trailing blanks are trimmed; an item of blanks only is skipped.
  if (rc == 0)
    rc = fill_map(f.names, &map, true, [&](const char *text, int32_t length, int32_t *index) {
      return level_index(table, text, length, index);
    });
  Doubles products;
  if (rc == 0) rc = products.make(p.classes);
  const bool valid = rc == 0 && validated(f.ctx);
  // The best class: the largest product, the first on ties; none while every product is 0.
  auto best = [&](double n, KelNode *node, bool on_valid, double *value, double *share) {
    *value = *share = dsup_missing();
    if (!positive(n)) return 0;
    double total = 0;
    bool have = false;
    int r = class_products(p, node, on_valid, products.v, &total, &have);
    if (r != 0 || !have || total == 0) return r;
    int32_t b = -1;
    double top = 0;
    for (int32_t j = 0; j < p.classes; ++j)
      if (products.v[j] > top) top = products.v[j], b = j;
    if (b >= 0) {
      *value = map.at(b);
      *share = products.v[b] / total;
    }
    return 0;
  };
  if (rc == 0) {
    rc = walk(&f, [&](StringList *sub, KelNode *node, KelNgen *x) {
      double value = 0, share = 0;
      int r = best(x->train_count, node, false, &value, &share);
      if (r == 0) r = kel02_put_number(sub, "VALUE", value);
      if (r == 0) r = kel02_put_number(sub, "VALUE_Z", share);
      if (r == 0 && valid) {
        r = best(x->valid_count, node, true, &value, &share);
        if (r == 0) r = kel02_put_number(sub, "VNOBS", x->valid_count);
        if (r == 0) r = kel02_put_number(sub, "VALID", value);
        if (r == 0) r = kel02_put_number(sub, "VALID_Z", share);
      }
      return r;
    });
  }
  return uq_end(call, rc);
}

int kel02_GET_NODE_DECISION_(UqCall *call, UqInstance *inst) {
  Frame f;
  int rc = fetch(call, inst, UQ_ARG_LIST, &f);
  KelLevelTable *table = nullptr;
  int32_t levels = 0;
  if (rc == 0) rc = role_levels(f.ctx, kRoleDecision, &table, &levels);
  PositionMap map;
  if (rc == 0) rc = map.make(levels);
  // Names are looked up as given.
  if (rc == 0)
    rc = fill_map(f.names, &map, false, [&](const char *text, int32_t length, int32_t *index) {
      return level_index(table, text, length, index);
    });
  if (rc == 0) {
    rc = walk(&f, [&](StringList *sub, KelNode *, KelNgen *x) {
      return kel02_put_number(sub, "VALUE", x->train_decision >= 0 ? map.at(x->train_decision) : dsup_missing());
    });
  }
  return uq_end(call, rc);
}

int kel02_GET_NODE_VARIABLE_(UqCall *call, UqInstance *inst) {
  Frame f;
  int rc = fetch(call, inst, UQ_ARG_LIST, &f);
  int32_t variables = 0;
  if (rc == 0) rc = DSUP_TRACE(kel660(f.ctx->variable_set, kVariableCounter, &variables));
  if (rc == 0 && variables < 1) rc = DSUP_RAISE(388);
  // Variables are numbered from 1: the map keeps a place for each number.
  PositionMap map;
  if (rc == 0) rc = map.make(variables + 1);
  if (rc == 0)
    rc = fill_map(f.names, &map, false, [&](const char *text, int32_t length, int32_t *index) {
      // A name that names no variable is refused (-323).
      int r = kel651(f.ctx->variable_set, length, text, index);
      return r < 0 ? DSUP_TRACE(r) : r > 0 ? DSUP_RAISE(323) : 0;
    });
  if (rc == 0) {
    rc = walk(&f, [&](StringList *sub, KelNode *node, KelNgen *) {
      double value = dsup_missing(), worth = dsup_missing();
      int32_t rules = 0;
      int r = DSUP_TRACE(kel154(node, KEL_SUB_RULES, &rules));
      if (r == 0 && rules > 0) {
        void *rule = nullptr;
        int32_t v = 0;
        r = DSUP_TRACE(kel155(node, KEL_SUB_RULES, 0, &rule));
        if (r == 0) r = DSUP_TRACE(kel103(static_cast<KelRule *>(rule), nullptr, nullptr, &v, nullptr, nullptr, nullptr));
        if (r == 0 && (v < 1 || v > variables)) r = DSUP_RAISE(318);
        if (r == 0 && map.at(v) >= 0) {
          value = map.at(v);
          double w = 0;
          const int got = kel106(static_cast<KelRule *>(rule), &w, 0);
          if (got < 0) r = DSUP_TRACE(got);
          else if (got == 0) worth = w;
        }
      }
      if (r == 0) r = kel02_put_number(sub, "VALUE", value);
      if (r == 0) r = kel02_put_number(sub, "VALUE_Z", worth);
      return r;
    });
  }
  return uq_end(call, rc);
}

int kel02_GET_DECISIONS_(UqCall *call, UqInstance *inst) {
  StringList *nodes = nullptr, *result = nullptr;
  UqArgDescriptor desc[3] = {uq_out(), uq_list(&nodes), uq_list(&result)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 3, 3, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  if (rc == 0 && (result == nullptr || nodes == nullptr)) rc = UQ_NO_LIST();
  if (rc == 0) rc = UQ_CLEAR(call, result);
  int items = 0;
  if (rc == 0) rc = UQ_HOST(slgetnv(nodes, &items));
  for (int k = 1; k <= items && rc == 0; ++k) {
    // Ids lie strictly between 0 and 2147483647 here.
    int32_t id = 0;
    rc = kel02_list_node_id(nodes, k, 2147483646.0, -323, &id);
    void *capsule = nullptr;
    if (rc == 0) rc = DSUP_TRACE(kel183(ctx->tree, id, &capsule));
    KelNgen *x = nullptr;
    if (rc == 0) rc = DSUP_TRACE(kel160(static_cast<KelNode *>(capsule), &x));
    if (rc == 0) rc = kel02_put_number(result, nullptr, x->train_decision >= 0 ? x->train_decision + 2 : 1);
  }
  return uq_end(call, rc);
}
