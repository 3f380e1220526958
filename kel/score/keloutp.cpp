// The path table: for every leaf of the current plant (or for listed nodes) the conditions on the
// inputs that lead from the root to the node, one block of relation rows per input on the path;
// written to a table or to a caller's arrays, with a query of the widths and the row count.  Also
// the text widths that the rules table shares.
#define DSUP_MODULE "kelout"
#include <algorithm>
#include <climits>
#include <cstring>

#include "kel/rules/kelpath.h"
#include "kel/score/kelout.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int32_t ROLE_WIDTH = 10;       // "COMPETITOR"
constexpr int32_t STATISTIC_WIDTH = 9;   // "AGREEMENT"
// ISNOTMISSING fills these 12 places exactly; put_text would cut a longer relation word.
constexpr int32_t RELATION_WIDTH = 12;   // "ISNOTMISSING"
// Also the length of MISSING VALUES ONLY, the longest fixed text the rules table puts into its
// character value, so that text fits even when the level texts are short.
constexpr int32_t LEVEL_WIDTH_FLOOR = 19;
constexpr int32_t KIND_ORDINAL = 1, KIND_INTERVAL = 2;
constexpr int32_t NO_LEVELS = 1;

enum : uint32_t { COUNT_ONLY = 0x1, NO_TABLE = 0x2 };

// State of one run. The singular fields hold the row being composed; the plural ones are the
// caller's arrays and stay null for a table. The struct owns its four text buffers and the path,
// but not the arrays, the node list or the table.
struct PathWork {
  uint32_t mode = 0;
  VekDataSet *table = nullptr;
  VekPutList *list = nullptr;
  int32_t node_count = 0;
  const int32_t *node_list = nullptr;
  KelPath *path = nullptr;
  int32_t rows = 0;
  int32_t capacity = 0;
  int32_t *nodes = nullptr, *leaves = nullptr;
  char **names = nullptr, **variables = nullptr, **relations = nullptr, **characters = nullptr;
  double *numbers = nullptr;
  double node = 0, leaf = 0;
  char *name = nullptr, *variable = nullptr, *relation = nullptr, *character = nullptr;
  double number = 0;
  int32_t name_width = 0, variable_width = 0, labels = 0, relation_width = 0, character_width = 0;
  int32_t notes = 0;

  ~PathWork() {
    for (char *b : {relation, name, variable, character})
      if (b != nullptr) dsup_free(b);
    if (path != nullptr) {
      kel231(path);
      dsup_free(path);
    }
  }
};

// The buffers hold blank-padded text of a fixed width and are copied by that width, never up to a
// terminator.
char *blank_buffer(int32_t width) {
  const auto bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(width)));
  auto *b = static_cast<char *>(dsup_alloc(bytes));
  if (b != nullptr) std::memset(b, ' ', static_cast<size_t>(bytes));
  return b;
}

void blank(char *b, int32_t width) {
  if (b != nullptr) std::memset(b, ' ', static_cast<size_t>(width));
}

// Pads short words and cuts long ones: at width 12, ISMISSING becomes its 9 letters and 3 blanks.
void put_text(char *b, int32_t width, const char *text) {
  blank(b, width);
  const size_t n = std::min(std::strlen(text), static_cast<size_t>(width));
  std::memcpy(b, text, n);
}

// Must run before path_main, whose columns and rows use these widths and buffers. After a failure
// the destructor of PathWork releases what was already allocated.
int init_work(KelContext *ctx, PathWork *w) {
  int32_t names = 0, labels = 0, levels = 0;
  int rc = kel_out_rules_value_length(ctx, nullptr, nullptr, &names, &labels, &levels);
  if (rc != 0) return DSUP_TRACE(rc);
  w->character_width = levels;
  if (levels > 0 && (w->character = blank_buffer(levels)) == nullptr) return DSUP_NOMEM(kel731(levels));
  if (names < 1) return DSUP_RAISE(388);
  w->name_width = names;
  if ((w->name = blank_buffer(names)) == nullptr) return DSUP_NOMEM(kel731(names));
  w->labels = labels > 0 ? 1 : 0;
  // One label in the model is enough to give the column the label width: a longest label of 40
  // gives 40, and without labels a longest name of 8 gives 8.
  w->variable_width = labels > 0 ? labels : names;
  if ((w->variable = blank_buffer(w->variable_width)) == nullptr) return DSUP_NOMEM(kel731(w->variable_width));
  w->relation_width = RELATION_WIDTH;
  if ((w->relation = blank_buffer(RELATION_WIDTH)) == nullptr) return DSUP_NOMEM(kel731(RELATION_WIDTH));
  return 0;
}

// Binds the columns to the addresses of the work fields. kel_out_row later gets just the table and
// the list, so each row has to be composed in these same fields, and the buffers must not be
// replaced once this has run.
int define(PathWork *w) {
  int rc = kel_out_start(w->table, 7, &w->list);
  if (rc != 0) return rc;
  if ((rc = kel_out_define(w->list, "NODE", VEK_TYPE_NUMERIC, 8, "NODE", 4, &w->node)) != 0 ||
      (rc = kel_out_define(w->list, "LEAF", VEK_TYPE_NUMERIC, 8, "LEAF", 4, &w->leaf)) != 0 ||
      (rc = kel_out_define(w->list, "VAR_NAME", VEK_TYPE_CHAR, w->name_width, "VAR NAME", 8, w->name)) != 0 ||
      (rc = kel_out_define(w->list, "VARIABLE", VEK_TYPE_CHAR, w->variable_width, "VARIABLE", 8, w->variable)) !=
          0 ||
      (rc = kel_out_define(w->list, "RELATION", VEK_TYPE_CHAR, w->relation_width, "RELATION", 8, w->relation)) !=
          0 ||
      (rc = kel_out_define(w->list, "CHARACTER_VALUE", VEK_TYPE_CHAR, w->character_width, "CHARACTER VALUE", 15,
                           w->character)) != 0 ||
      (rc = kel_out_define(w->list, "NUMERIC_VALUE", VEK_TYPE_NUMERIC, 8, "NUMERIC VALUE", 13, &w->number)) != 0)
    return rc;
  return kel_out_end(w->list);
}

void copy_out(char **array, int32_t row, const char *text, int32_t width) {
  if (array != nullptr) std::memcpy(array[row], text, static_cast<size_t>(width));
}

// Emits the row held in the work fields. The count goes up before the mode is looked at, so a
// counting run and a writing run over the same nodes reach the same number.
int write_row(PathWork *w) {
  ++w->rows;
  if (w->mode & COUNT_ONLY) return 0;
  if (w->list != nullptr) return kel_out_row(w->table, w->list);
  // Checked before the first store: with a capacity of 5, the sixth row raises 387 and the arrays
  // keep five rows.
  if (w->rows > w->capacity) return DSUP_RAISE(387);
  const int32_t r = w->rows - 1;
  if (w->nodes != nullptr) w->nodes[r] = static_cast<int32_t>(w->node);
  // The integer array has no missing value, so -1 stands for a node without a leaf number.
  if (w->leaves != nullptr) w->leaves[r] = wzmis(w->leaf) ? -1 : static_cast<int32_t>(w->leaf);
  copy_out(w->names, r, w->name, w->name_width);
  copy_out(w->variables, r, w->variable, w->variable_width);
  copy_out(w->relations, r, w->relation, w->relation_width);
  copy_out(w->characters, r, w->character, w->character_width);
  if (w->numbers != nullptr) w->numbers[r] = w->number;
  return 0;
}

// One bound of an interval or ordinal entry: its text and value.
struct Bound {
  char *text = nullptr;
  int32_t length = 0;
  double value = 0;
  ~Bound() {
    if (text != nullptr) dsup_free(text);
  }
};

// A relation row with the bound's text and value (a blank text and a missing value when the bound
// has no text).
int bound_row(PathWork *w, const char *relation, const Bound &b) {
  put_text(w->relation, w->relation_width, relation);
  blank(w->character, w->character_width);
  // The length decides, not the text, because the buffer may still hold the bound of an earlier
  // entry.
  if (b.length > 0) {
    std::memcpy(w->character, b.text, static_cast<size_t>(std::min(b.length, w->character_width)));
    w->number = b.value;
  } else {
    w->number = dsup_missing();
  }
  return write_row(w);
}

// Writes the rows of the entry that kel237 has selected; name and variable must already be filled.
// An interval from 20 to 35 becomes >= 20 and < 35, while an ordinal upper bound is written with
// <=. An entry of another kind gives one = row per value. If the entry also admits missing values,
// an ISMISSING row follows.
int entry_rows(PathWork *w, Bound *lower, Bound *upper) {
  int32_t kind = 0, values = 0, missing = 0, relation = 0;
  int rc = kel233(w->path, nullptr, nullptr, nullptr, &kind, &values, &missing, &relation, nullptr, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  blank(w->character, w->character_width);
  blank(w->relation, w->relation_width);
  if (kind == KIND_ORDINAL || kind == KIND_INTERVAL) {
    // node_rows lends the same two bounds to every entry of a path, so the values of the former
    // entry have to go.
    lower->length = upper->length = 0;
    lower->value = upper->value = dsup_missing();
    const int32_t cap = w->character_width;
    // A return of 1 is no failure: the bound is then absent and will appear as a blank text with a
    // missing value.
    auto read = [&](Bound *b, bool first) {
      const int r = first ? kel232(w->path, cap, b->text, &b->length, &b->value)
                          : kel234(w->path, cap, b->text, &b->length, &b->value);
      if (r == 1) {
        b->length = 0;
        b->value = dsup_missing();
      }
      return r < 0 ? DSUP_TRACE(r) : 0;
    };
    // kel232 fetches the first value and kel234 the next, so a range has to read its lower bound
    // before its upper one. A one-sided relation leaves the other bound absent.
    switch (relation) {
      case KEL_PATH_REL_UPTO_LEVEL:
      case KEL_PATH_REL_BELOW: rc = read(upper, true); break;
      case KEL_PATH_REL_FROM: rc = read(lower, true); break;
      case KEL_PATH_REL_RANGE:
        rc = read(lower, true);
        if (rc == 0) rc = read(upper, false);
        break;
      default: break;
    }
    if (rc != 0) return rc;
    // Both bound rows are written even if one side is open: below 35 gives >= with no value, then
    // < 35.
    if (values >= 1) {
      if ((rc = bound_row(w, ">=", *lower)) != 0) return rc;
      // The input is named on the first row alone; the rows after it continue the same condition.
      blank(w->name, w->name_width);
      blank(w->variable, w->variable_width);
      if ((rc = bound_row(w, kind == KIND_ORDINAL ? "<=" : "<", *upper)) != 0) return rc;
      if (missing) {
        put_text(w->relation, w->relation_width, "ISMISSING");
        blank(w->character, w->character_width);
        w->number = dsup_missing();
        if ((rc = write_row(w)) != 0) return rc;
      }
      return 0;
    }
    w->number = dsup_missing();
    put_text(w->relation, w->relation_width, relation == KEL_PATH_REL_MISSING_ONLY ? "ISMISSING" : "ISNOTMISSING");
    return write_row(w);
  }
  w->number = dsup_missing();
  if (relation == KEL_PATH_REL_MISSING_ONLY || relation == KEL_PATH_REL_ANY) {
    put_text(w->relation, w->relation_width, relation == KEL_PATH_REL_ANY ? "ISNOTMISSING" : "ISMISSING");
    return write_row(w);
  }
  put_text(w->relation, w->relation_width, "=");
  int32_t length = 0;
  rc = kel232(w->path, w->character_width, w->character, &length, nullptr);
  // A return of 1 ends the values. A failure of write_row leaves at once, so its code can't be
  // taken for that end. Values A and B with missing give = A, = B and ISMISSING.
  while (rc == 0) {
    if ((rc = write_row(w)) != 0) return rc;
    // Keeps the tail of a longer value from showing behind a shorter one.
    blank(w->character, w->character_width);
    rc = kel234(w->path, w->character_width, w->character, &length, nullptr);
  }
  if (rc < 0) return DSUP_TRACE(rc);
  if (missing) {
    put_text(w->relation, w->relation_width, "ISMISSING");
    blank(w->character, w->character_width);
    return write_row(w);
  }
  return 0;
}

// Works for inner nodes as well as leaves. A path without entries gives no rows.
int node_rows(KelContext *ctx, KelNode *node, PathWork *w) {
  if (w->character_width < 1) return DSUP_RAISE(388);
  Bound lower, upper;
  if ((lower.text = blank_buffer(w->character_width)) == nullptr) return DSUP_NOMEM(kel731(w->character_width));
  if ((upper.text = blank_buffer(w->character_width)) == nullptr) return DSUP_NOMEM(kel731(w->character_width));
  KelNgen *x = nullptr;
  int rc = kel160(node, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  w->node = x->node_id;
  w->leaf = x->leaf_number >= 1 ? x->leaf_number : dsup_missing();
  // The path is allocated for the first node and reused after kel231 for later ones. It is stored
  // in w only once kel238 has succeeded, so the destructor never runs kel231 on a path that was
  // not set up.
  if (w->path == nullptr) {
    int64_t bytes = 0;
    kel230(&bytes);
    auto *p = static_cast<KelPath *>(dsup_alloc(static_cast<int64_t>(kel731(static_cast<uint64_t>(bytes)))));
    if (p == nullptr) return DSUP_NOMEM(kel731(static_cast<uint64_t>(bytes)));
    if ((rc = kel238(p, bytes)) != 0) {
      dsup_free(p);
      return DSUP_TRACE(rc);
    }
    w->path = p;
  } else if ((rc = kel231(w->path)) != 0) {
    return DSUP_TRACE(rc);
  }
  if ((rc = kel240(w->path, ctx, x->node_id)) != 0) return DSUP_TRACE(rc);
  int32_t entries = 0;
  if ((rc = kel233(w->path, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   &entries)) != 0)
    return DSUP_TRACE(rc);
  // kel233, kel235 and kel236 take no index but read the current entry, so kel237 has to come
  // first in each round.
  for (int32_t i = 0; i < entries; ++i) {
    if ((rc = kel237(w->path, i)) != 0) return DSUP_TRACE(rc);
    blank(w->name, w->name_width);
    int32_t length = 0;
    rc = kel236(w->path, w->name_width, w->name, &length);
    if (rc < 0) return DSUP_TRACE(rc);
    blank(w->variable, w->variable_width);
    rc = kel235(w->path, w->variable_width, w->variable, &length);
    if (rc < 0) return DSUP_TRACE(rc);
    // When kel235 returns 1 the name takes the place of the label. The two buffers can differ in
    // width, hence the smaller one limits the copy.
    if (rc == 1) std::memcpy(w->variable, w->name, static_cast<size_t>(std::min(w->name_width, w->variable_width)));
    if ((rc = entry_rows(w, &lower, &upper)) != 0) return rc;
  }
  return 0;
}

// The rows of a leaf of the walk; other nodes are passed over.
int leaf_rows(KelContext *ctx, KelNode *node, void *work) {
  KelNgen *x = nullptr;
  int rc = kel160(node, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  // A pruned node ends its branch even if it still counts children, so it is treated as a leaf.
  if (x->child_count > 0 && !(x->ngen_flags & KEL_NGEN_PRUNED)) return 0;
  return node_rows(ctx, node, static_cast<PathWork *>(work));
}

// The columns must exist before the walk, which writes rows as it goes. Listed nodes go straight
// to node_rows, so inner nodes can be asked for; otherwise leaf_rows filters the walk. The list
// pointer makes the choice, not the count.
int path_main(KelContext *ctx, PathWork *w) {
  int rc = 0;
  if (!(w->mode & NO_TABLE) && (rc = define(w)) != 0) return rc;
  if (w->node_list != nullptr) {
    return kel_out_walk_listed(ctx, w->node_list, w->node_count, &w->notes,
                               [](KelContext *c, KelNode *n, void *p) { return node_rows(c, n, static_cast<PathWork *>(p)); }, w);
  }
  return kel_out_walk(ctx, leaf_rows, w);
}

}  // namespace

// Each output may be null. If only the two fixed widths are wanted, it returns without using the
// context; the other widths are stored only after every input has been read.
int kel_out_rules_value_length(KelContext *ctx, int32_t *role_width, int32_t *statistic_width, int32_t *name_width,
                               int32_t *label_width, int32_t *level_width) {
  if (role_width != nullptr) *role_width = ROLE_WIDTH;
  if (statistic_width != nullptr) *statistic_width = STATISTIC_WIDTH;
  if (name_width == nullptr && label_width == nullptr && level_width == nullptr) return 0;
  int32_t n = 0;
  int rc = kel662(ctx->variable_set, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t names = 0, labels = 0, levels = n == 0 ? LEVEL_WIDTH_FLOOR : 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t v = 0;
    if ((rc = kel652(ctx->variable_set, 7, i, &v)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(388);
    int32_t nl = 0, ll = 0;
    if ((rc = kel663(ctx->variable_set, v, 0, &nl, nullptr, 0, &ll, nullptr)) != 0) return DSUP_TRACE(rc);
    names = std::max(names, nl);
    labels = std::max(labels, ll);
    if (level_width == nullptr) continue;
    void *table = nullptr;
    rc = kel647(ctx->variable_set, v, &table);
    if (rc == NO_LEVELS) continue;
    if (rc != 0) return DSUP_TRACE(rc);
    int32_t count = 0, key = 0;
    double total = 0;
    if ((rc = kel619(static_cast<KelLevelTable *>(table), &count, &total, nullptr, &key)) != 0)
      return DSUP_TRACE(rc);
    levels = std::max(levels, key);
  }
  // A longest level text of 12 gives 19, one of 40 stays 40.
  if (levels < LEVEL_WIDTH_FLOOR) levels = LEVEL_WIDTH_FLOOR;
  if (name_width != nullptr) *name_width = names;
  if (label_width != nullptr) *label_width = labels;
  if (level_width != nullptr) *level_width = levels;
  return 0;
}

// Codes up to 3, negative ones included, pass through DSUP_TRACE at the end; higher ones are
// returned as they are. The two functions below do the same.
int kel466(KelContext *ctx, VekDataSet *table, int32_t node_count, const int32_t *node_list) {
  PathWork w;
  w.table = table;
  w.node_count = node_count;
  w.node_list = node_list;
  int rc = init_work(ctx, &w);
  if (rc == 0) rc = path_main(ctx, &w);
  return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
}

// The text arrays hold one pointer per row, each to a buffer of at least the stated width.
// KelOutPathVectorRows, called with the same nodes, supplies the widths and the capacity.
int KelOutPathVector(KelContext *ctx, int32_t node_count, const int32_t *node_list, int32_t name_width,
                     int32_t variable_width, int32_t relation_width, int32_t character_width, int32_t capacity,
                     int32_t *nodes, int32_t *leaves, char **names, char **variables, char **relations,
                     double *numbers, char **characters) {
  PathWork w;
  w.mode = NO_TABLE;
  w.node_count = node_count;
  w.node_list = node_list;
  int rc = init_work(ctx, &w);
  // Each row copies the model's full width, however short the text, so a narrower buffer would be
  // overrun. In a wider one the excess is left untouched.
  if (rc == 0 && (name_width < w.name_width || variable_width < w.variable_width ||
                  relation_width < w.relation_width || character_width < w.character_width))
    rc = DSUP_RAISE(323);
  if (rc == 0) {
    w.capacity = capacity;
    w.nodes = nodes;
    w.leaves = leaves;
    w.names = names;
    w.variables = variables;
    w.relations = relations;
    w.numbers = numbers;
    w.characters = characters;
    rc = path_main(ctx, &w);
  }
  return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
}

// Makes the same walk without storing anything. The outputs may be null and are set only on
// success.
int KelOutPathVectorRows(KelContext *ctx, int32_t node_count, const int32_t *node_list, int32_t *name_width,
                         int32_t *variable_width, int32_t *relation_width, int32_t *character_width, int32_t *rows) {
  PathWork w;
  w.mode = NO_TABLE | COUNT_ONLY;
  w.node_count = node_count;
  w.node_list = node_list;
  int rc = init_work(ctx, &w);
  if (rc == 0) rc = path_main(ctx, &w);
  if (rc == 0) {
    if (name_width != nullptr) *name_width = w.name_width;
    if (variable_width != nullptr) *variable_width = w.variable_width;
    if (relation_width != nullptr) *relation_width = w.relation_width;
    if (character_width != nullptr) *character_width = w.character_width;
    if (rows != nullptr) *rows = w.rows;
  }
  return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
}
