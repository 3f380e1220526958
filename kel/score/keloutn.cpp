// The node table: one row per node with its place in the tree, what an org-chart drawing needs (link
// width and colour, a statistics text, the texts above and below the link) and its score values;
// and its two reduced layouts, the links (node, leaf, parent, branch, branches) and the statistics
// (node, statistic code, value), to a table or a caller's array, with their count queries.
#define DSUP_MODULE "kelout"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kel/assess/kelv2p.h"
#include "kel/rules/kelpath.h"
#include "kel/rules/kelrule.h"
#include "kel/score/kelout.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

// These bits make up NodeWork::mode. The entry functions set the layout (FULL, LINKS or
// STATISTICS) with ARRAY, COUNT_ONLY and ROW_MAJOR. nodes_main and init_struct add the rest from
// the model, so code that tests the added bits must run after they are set.
enum : uint32_t {
  TREE_COLUMN = 0x1, VARIABLE_COLUMN = 0x2, ARRAY = 0x4, LINKS = 0x8, STATISTICS = 0x10, FULL = 0x20,
  ROW_MAJOR = 0x40, COUNT_ONLY = 0x80, LOSSES = 0x100, INTERVAL = 0x400, FOREST = 0x800, BOOSTED = 0x1000,
  BOOSTED_VALID = 0x2000,
};
// This pair is tested on ctx->model_flags; of the next three, CV_TREES is tested on flag_word3 and
// the other two on flag_word1 of the tree's general record. Equal numbers in NodeWork::mode, such
// as BOOSTED and INTERVAL_TARGET, have nothing to do with each other.
constexpr uint64_t INTERVAL_TARGET = 0x1000, VALIDATION_STATS = 0x10000000;
constexpr uint32_t CV_TREES = 0x40000000, DECISION_VALUES = 0x8d00, LOSS_BIT = 0x100;
constexpr double LINK_COLOR = 8421504;
// Width of the fixed text fields. They are padded with blanks and carry no terminating zero, so
// they must not be passed to string functions.
constexpr int32_t TEXT = 32;

// State of one call, and also its row buffer: define hands the addresses of these fields to the
// put list, and node_row then fills the fields before each row is written. The object must
// therefore stay in place, and values and texts must not be reallocated once define has run.
struct NodeWork {
  uint32_t mode = 0;
  VekDataSet *table = nullptr;
  VekPutList *list = nullptr;
  int32_t node_count = 0;
  const int32_t *node_list = nullptr;
  int32_t plant_count = 0;
  const int32_t *plant_list = nullptr;
  int32_t variable_count = 0, value_total = 0, kind_count = 0;
  // kinds is indexed by position, 0 to kind_count - 1, but per_kind is indexed by the kind code
  // itself, as in per_kind[kinds[k]].
  int32_t *kinds = nullptr, *per_kind = nullptr;
  int32_t text_kinds = 0;
  // One entry per text kind, in the order those kinds have in kinds, so it needs its own counter
  // and not the index into kinds.
  int32_t *text_widths = nullptr;
  int32_t text_total = 0;
  double *array = nullptr;
  int64_t capacity = 0;
  int32_t leading = 0, columns = 0;
  int32_t rows = 0;
  double stat_node = 0, stat = 0, value = 0;
  char variable[TEXT] = {};
  double tree = 0, node = 0, parent = 0, leaf = 0, branch = 0, depth = 0, branches = 0, traversal = 0, gamma = 0,
         n = 0, vn = 0, link_width = 0, link_color = 0;
  char node_text[TEXT] = {}, above[TEXT] = {}, below[TEXT] = {};
  double *values = nullptr;
  char *texts = nullptr;
  // Added to the zero-based plant number to get the TREE value; nodes_main sets it to 0 for
  // cross-validation trees when plants are requested, so that plant 0 is shown as 0.
  double tree_base = 1;
  int32_t notes = 0;
  ~NodeWork() {
    for (void *b : {static_cast<void *>(texts), static_cast<void *>(text_widths), static_cast<void *>(values)})
      if (b != nullptr) dsup_free(b);
  }
};

void blank(char *field) { std::memset(field, ' ', TEXT); }

// Copies a text into a field from a position, cut to the room; the position after it.
int32_t put_at(char *field, int32_t at, const char *text, int32_t length, int32_t room) {
  // The upper bound needs at to lie within 0 to TEXT. A negative length or room copies nothing.
  // With at = 31 and a text of 3 characters, one character is copied and 32 is returned, after
  // which further calls add nothing.
  const int32_t n = std::clamp(std::min(length, room), 0, TEXT - at);
  if (n > 0) std::memcpy(field + at, text, static_cast<size_t>(n));
  return at + n;
}

// Works out the column count and, for layouts with score values, gets the kinds and allocates the
// buffers. It reads the mode bits for the tree and variable columns, so nodes_main must have
// settled them before. Whatever was allocated before a failure is freed by the NodeWork
// destructor.
int init_struct(KelContext *ctx, NodeWork *w) {
  if (ctx->model_flags & INTERVAL_TARGET) w->mode |= INTERVAL;
  const int32_t extra = ((w->mode & TREE_COLUMN) ? 1 : 0) + ((w->mode & VARIABLE_COLUMN) ? 1 : 0);
  // The 10 already includes TREE, which nodes_main turns on for every boosted model: TREE, five
  // link columns, DEPTH, TRAVERSAL, GAMMA and N. VN is the eleventh, present with validation
  // statistics. For links, TREE is counted through extra instead.
  if (w->mode & BOOSTED) {
    // A boosted model's nodes have no score values: its statistics layout has the columns and no rows.
    w->variable_count = (w->mode & LINKS)        ? 5 + extra
                        : (w->mode & STATISTICS) ? 3
                                                 : 10 + ((w->mode & BOOSTED_VALID) ? 1 : 0);
    return 0;
  }
  if (w->mode & LINKS) {
    w->variable_count = 5 + extra;
    return 0;
  }
  int rc = kel871(ctx->score_context, &w->kind_count, &w->value_total, &w->kinds, &w->per_kind);
  if (rc != 0) return DSUP_TRACE(rc);
  // The 12 are the five link columns, DEPTH, TRAVERSAL, two link drawing columns and three texts.
  // With 8 score values and a TREE column the count is 8 + 12 + 1 = 21. A column added in define
  // must be added here too.
  if (w->mode & FULL) w->variable_count = w->value_total + 12 + extra;
  else if (w->mode & STATISTICS) w->variable_count = 3;
  else return DSUP_RAISE(387);
  if (w->value_total > 0) {
    const auto bytes = static_cast<int64_t>(kel731(8ULL * static_cast<uint64_t>(w->value_total)));
    if ((w->values = static_cast<double *>(dsup_alloc(bytes))) == nullptr) return DSUP_NOMEM(bytes);
  }
  // The first pass over the kinds counts those with a text width and sums the widths to size the
  // two buffers; the second pass, after the allocations, stores the widths. A kind with width 0 is
  // numeric.
  for (int32_t k = 0; k < w->kind_count; ++k) {
    int32_t width = 0;
    if ((rc = kel870(ctx->score_context, w->kinds[k], nullptr, &width, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    if (width > 0) {
      ++w->text_kinds;
      w->text_total += width;
    }
  }
  if (w->text_kinds == 0) return 0;
  auto bytes = static_cast<int64_t>(kel731(4ULL * static_cast<uint64_t>(w->text_kinds)));
  if ((w->text_widths = static_cast<int32_t *>(dsup_alloc(bytes))) == nullptr) return DSUP_NOMEM(bytes);
  if (w->text_total <= 0) return DSUP_RAISE(388);
  bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(w->text_total)));
  if ((w->texts = static_cast<char *>(dsup_alloc(bytes))) == nullptr) return DSUP_NOMEM(bytes);
  std::memset(w->texts, ' ', static_cast<size_t>(bytes));
  int32_t t = 0;
  for (int32_t k = 0; k < w->kind_count; ++k) {
    int32_t width = 0;
    if ((rc = kel870(ctx->score_context, w->kinds[k], nullptr, &width, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    if (width > 0) w->text_widths[t++] = width;
  }
  return 0;
}

// Defines a numeric column bound to the double at the given address; the value is not read from an
// argument per row, so the address must stay valid until the last row is out.
int def(NodeWork *w, const char *name, const char *label, double *at) {
  return kel_out_define(w->list, name, VEK_TYPE_NUMERIC, 8, label, static_cast<int32_t>(std::strlen(label)), at);
}
int def_text(NodeWork *w, const char *name, const char *label, char *at) {
  return kel_out_define(w->list, name, VEK_TYPE_CHAR, TEXT, label, static_cast<int32_t>(std::strlen(label)), at);
}

// Defines the columns in the order they appear in the table. The number of definitions on each
// path has to agree with variable_count from init_struct, because kel_out_start receives that
// count first.
int define(KelContext *ctx, NodeWork *w) {
  int rc = kel_out_start(w->table, w->variable_count, &w->list);
  if (rc != 0) return rc;
  // The statistics layout returns before the VARIABLE and TREE definitions, so its table has three
  // columns even when the rows come from several trees.
  if (w->mode & STATISTICS) {
    if ((rc = def(w, "NODE", "Node", &w->stat_node)) != 0 || (rc = def(w, "STAT", "Statistic", &w->stat)) != 0 ||
        (rc = def(w, "VALUE", "Value", &w->value)) != 0)
      return rc;
    return kel_out_end(w->list);
  }
  if ((w->mode & VARIABLE_COLUMN) && (rc = def_text(w, "VARIABLE", "Variable", w->variable)) != 0) return rc;
  if ((w->mode & TREE_COLUMN) && (rc = def(w, "TREE", "Tree", &w->tree)) != 0) return rc;
  if ((rc = def(w, "NODE", "Node", &w->node)) != 0 || (rc = def(w, "LEAF", "Leaf", &w->leaf)) != 0 ||
      (rc = def(w, "PARENT", "Parent", &w->parent)) != 0 ||
      (rc = def(w, "BRANCH", "Branch from parent node", &w->branch)) != 0 ||
      (rc = def(w, "NBRANCHES", "Number of Branches", &w->branches)) != 0)
    return rc;
  if (w->mode & LINKS) return kel_out_end(w->list);
  if ((rc = def(w, "DEPTH", "Node depth", &w->depth)) != 0 ||
      (rc = def(w, "TRAVERSAL", "Order in node traversal", &w->traversal)) != 0)
    return rc;
  if (w->mode & BOOSTED) {
    if ((rc = def(w, "GAMMA", "Gamma", &w->gamma)) != 0 || (rc = def(w, "N", "N Training ", &w->n)) != 0 ||
        ((w->mode & BOOSTED_VALID) && (rc = def(w, "VN", "N Validation", &w->vn)) != 0))
      return rc;
    return kel_out_end(w->list);
  }
  if ((rc = def(w, "LINKWIDTH", "Width of link to parent", &w->link_width)) != 0 ||
      (rc = def(w, "LINKCOLOR", "Color of link to parent", &w->link_color)) != 0 ||
      (rc = def_text(w, "NODETEXT", "Node statistics", w->node_text)) != 0 ||
      (rc = def_text(w, "ABOVETEXT", "Text on link above node", w->above)) != 0 ||
      (rc = def_text(w, "BELOWTEXT", "Text on link below node", w->below)) != 0)
    return rc;
  // slot and text_at give each score column its place in values and texts. node_row fills both
  // buffers by walking the kinds in the same order with the same steps; changing one walk without
  // the other would put values under the wrong columns.
  int32_t slot = 0, text_at = 0;
  for (int32_t k = 0; k < w->kind_count; ++k) {
    const int32_t kind = w->kinds[k];
    int32_t width = 0;
    if ((rc = kel870(ctx->score_context, kind, nullptr, &width, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    KelFormatDescriptor fmt{};
    const KelFormatDescriptor *use = nullptr;
    char text[21];
    int32_t length = 0;
    // These two kinds have a fixed format text; for the others kel869 supplies it, and an empty or
    // blank text leaves the column without a format.
    if (kind == KEL_SK_POSTERIORS || kind == KEL_SK_VALIDATION) {
      std::memcpy(text, "6.2", 3);
      length = 3;
    } else if ((rc = kel869(ctx, kind, 20, text, &length)) != 0) {
      return DSUP_TRACE(rc);
    }
    if (width <= 0 && length > 0 && text[0] != ' ') {
      // A negative result is a failure, 0 means the descriptor can be used, and a positive result
      // is accepted but leaves the column without a format.
      rc = kel693(length, text, &fmt);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 0) use = &fmt;
    }
    for (int32_t i = 1; i <= w->per_kind[kind]; ++i) {
      // The name buffer has one byte more than TEXT so that the terminating zero still fits behind
      // a name of 32 characters. The label needs none, as it is passed with its length.
      char name[TEXT + 1] = {}, label[256];
      int32_t name_length = 0, label_length = 0;
      rc = kel872(ctx, kind, i, TEXT, name, &name_length, 256, label, &label_length);
      if (rc < 0) return DSUP_TRACE(rc);
      name[name_length] = '\0';
      if (width > 0) {
        // The columns of one text kind share one stretch of texts, since text_at moves on once per
        // kind and node_row fetches one text per kind.
        rc = kel_out_define(w->list, name, VEK_TYPE_CHAR, width, label, label_length, w->texts + text_at);
      } else {
        rc = kel_out_define(w->list, name, VEK_TYPE_NUMERIC, 8, label, label_length, &w->values[slot++], use);
      }
      if (rc != 0) return rc;
    }
    if (width > 0) text_at += width;
  }
  return kel_out_end(w->list);
}

// Sends the current row to one of three places: a counter, the caller's array, or the table. rows
// goes up after the whole row has succeeded, so in array mode it is also the index of the row
// being written.
int write_row(NodeWork *w) {
  if (w->mode & COUNT_ONLY) {
    ++w->rows;
    return 0;
  }
  if (w->mode & ARRAY) {
    double cells[5];
    int32_t count = 3;
    if (w->mode & STATISTICS) {
      cells[0] = w->stat_node, cells[1] = w->stat, cells[2] = w->value;
    } else {
      // The array order differs from the table: here the leaf number comes fourth, after parent
      // and branch, while the table has LEAF right after NODE.
      cells[0] = w->node, cells[1] = w->parent, cells[2] = w->branch, cells[3] = w->leaf, cells[4] = w->branches;
      count = 5;
    }
    const int64_t r = w->rows;
    for (int32_t c = 0; c < count; ++c) {
      // For row 2, cell 3: with 5 columns in row-major order the index is 2 * 5 + 3 = 13; in
      // column-major order with a leading dimension of 100 it is 2 + 3 * 100 = 302. The arithmetic
      // is done in 64 bits so that large arrays do not overflow.
      const int64_t at = (w->mode & ROW_MAJOR) ? r * w->columns + c : r + static_cast<int64_t>(c) * w->leading;
      // Without this check a cell outside its row or column could still fall within the capacity
      // and overwrite another cell. Cells are checked one at a time, so the earlier cells of a
      // failing row have already been written.
      if ((w->mode & ROW_MAJOR) ? c >= w->columns : r >= w->leading) return DSUP_RAISE(379);
      if (at < 0 || at >= w->capacity) return DSUP_RAISE(379);
      w->array[at] = cells[c];
    }
    ++w->rows;
    return 0;
  }
  int rc = kel_out_row(w->table, w->list);
  if (rc == 0) ++w->rows;
  return rc;
}

// Maps a kind and the one-based position of a value within it to the code in the STAT column. For
// counts, positions 1, 2, 3 and 4 give 4, 5, 13 and 14; with an interval target, position 1 gives
// 4 and the others 13.
int statistic_code(NodeWork *w, int32_t kind, int32_t i, double previous) {
  const bool loss = (w->mode & LOSSES) != 0;
  switch (kind) {
    case KEL_SK_DCODE: return 1;
    case KEL_SK_EXPECTED_LOSS: return 2;
    case KEL_SK_DECISION_VALUES: return loss ? 3 : 9;
    case KEL_SK_COUNTS:
      if (i == 1) return 4;
      if (w->mode & INTERVAL) return 13;
      return i == 2 ? 5 : i == 3 ? 13 : 14;
    case KEL_SK_ICODE:
    case KEL_SK_PREDICTED: return 6;
    case KEL_SK_POSTERIORS: return 7;
    case KEL_SK_EXPECTED_PROFIT: return 8;
    case KEL_SK_RASE: return i == 1 ? 10 : 18;
    case KEL_SK_VALID_DECISION_VALUES: return loss ? 12 : 17;
    case KEL_SK_VALIDATION: return 16;
    // A kind without a code of its own repeats the code of the value before it, or 0 if it comes
    // first in the node. This is why statistics_rows passes the last code back in.
    default: return static_cast<int32_t>(previous);
  }
}

// Turns the score values of one node into rows, one per value. When counting, it adds the number
// of values per kind and touches neither values nor the node, which node_row has not read in that
// mode.
int statistics_rows(NodeWork *w) {
  if (!(w->mode & COUNT_ONLY)) w->stat_node = w->node;
  int32_t slot = 0;
  double code = 0;
  for (int32_t k = 0; k < w->kind_count; ++k) {
    const int32_t kind = w->kinds[k], n = w->per_kind[kind];
    if (w->mode & COUNT_ONLY) {
      w->rows += n;
      continue;
    }
    for (int32_t i = 1; i <= n; ++i) {
      code = statistic_code(w, kind, i, code);
      w->stat = code;
      // These two kinds are raised by one here, so a stored 0 is given out as 1. The full table
      // writes the same values without this step.
      w->value = w->values[slot++] + ((kind == KEL_SK_DCODE || kind == KEL_SK_ICODE) ? 1 : 0);
      int rc = write_row(w);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// The texts above a node's link: its condition on the parent's split.
int above_text(KelPath *path, NodeWork *w, int32_t relation, int32_t values, int32_t kind) {
  // Blanking first matters because the field is reused for every row and put_at does not pad: a
  // shorter text would otherwise keep the tail of the previous node's text.
  blank(w->above);
  // Value texts without the blanks that lead a number's text; each copy is cut to its room.
  char first[64], second[64];
  int32_t a = 0, b = 0;
  auto trim = [](char *text, int32_t *length) {
    int32_t lead = 0;
    while (lead < *length && text[lead] == ' ') ++lead;
    std::memmove(text, text + lead, static_cast<size_t>(*length - lead));
    *length -= lead;
  };
  // Result 1 from the path counts as an empty text and a negative result as a failure. The length
  // is cut to the room after trimming, so leading blanks do not use up space.
  auto read_first = [&](char *text, int32_t room, int32_t *length) {
    const int rc = kel232(path, 64, text, length, nullptr);
    if (rc == 1) *length = 0;
    trim(text, length);
    *length = std::min(*length, std::max(room, 0));
    return rc < 0 ? DSUP_TRACE(rc) : 0;
  };
  // Takes the value that follows on the same path, so read_first has to be called before it.
  auto read_next = [&](char *text, int32_t room, int32_t *length) {
    const int rc = kel234(path, 64, text, length, nullptr);
    if (rc == 1) *length = 0;
    trim(text, length);
    *length = std::min(*length, std::max(room, 0));
    return rc < 0 ? DSUP_TRACE(rc) : 0;
  };
  int rc = 0;
  switch (relation) {
    case KEL_PATH_REL_UPTO_LEVEL:
    case KEL_PATH_REL_BELOW:
    case KEL_PATH_REL_FROM: {
      // The operator takes 2 or 3 characters, which leaves 30 or 29 for the value.
      const char *lead = relation == KEL_PATH_REL_BELOW ? "< " : relation == KEL_PATH_REL_FROM ? ">= " : "<= ";
      const int32_t at = put_at(w->above, 0, lead, static_cast<int32_t>(std::strlen(lead)), TEXT);
      if ((rc = read_first(first, TEXT - at, &a)) != 0) return rc;
      put_at(w->above, at, first, a, TEXT - at);
      return 0;
    }
    case KEL_PATH_REL_ANY: put_at(w->above, 0, "Nonmissing Values", 17, TEXT); return 0;
    case KEL_PATH_REL_MISSING_ONLY: put_at(w->above, 0, "Missing Values", 14, TEXT); return 0;
    // With the texts 10 and 20 the position moves 1, 3, 4, 6 and the result is [10,20) or, for
    // kind 1, [10,20]. The first text may take up to 31 characters and the second what is left of
    // 30, so long values can fill the field, and then the closing bracket is left out.
    case KEL_PATH_REL_RANGE: {
      if ((rc = read_first(first, 31, &a)) != 0 || (rc = read_next(second, std::max(30 - a, 0), &b)) != 0) return rc;
      int32_t at = put_at(w->above, 0, "[", 1, TEXT);
      at = put_at(w->above, at, first, a, 31);
      at = put_at(w->above, at, ",", 1, TEXT);
      at = put_at(w->above, at, second, b, 30 - a);
      if (at < TEXT) put_at(w->above, at, kind == 1 ? "]" : ")", 1, TEXT);
      return 0;
    }
    case KEL_PATH_REL_LIST: {
      if ((rc = read_first(first, TEXT, &a)) != 0) return rc;
      int32_t at = put_at(w->above, 0, first, a, TEXT);
      if (values < 2) return 0;
      bool dots = values >= 3;
      // The second value is tried if the first leaves room for the separator and, with three or
      // more values, for the dots: the first may have up to 29 characters for two values and up to
      // 26 for more. Otherwise dots stand in for the second value as well.
      if (a + 2 + (values >= 3 ? 3 : 0) < TEXT) {
        if ((rc = read_next(second, std::max(30 - a, 0), &b)) != 0) return rc;
        at = put_at(w->above, at, ", ", 2, TEXT);
        at = put_at(w->above, at, second, b, 30 - a);
      } else {
        dots = true;
      }
      // The dots follow the text if it ends at position 28 or earlier; a longer text is
      // overwritten from position 28 so that they always show.
      if (dots) put_at(w->above, at + 3 <= 31 ? at : 28, "...", 3, TEXT);
      return 0;
    }
    default: return DSUP_RAISE(387);
  }
}

// Releases the path on every return from node_row: kel231 first, for what the path holds, then the
// block itself.
struct PathHolder {
  KelPath *p = nullptr;
  ~PathHolder() {
    if (p != nullptr) {
      kel231(p);
      dsup_free(p);
    }
  }
};

// Callback of both tree walks; work is the NodeWork. It fills the row fields from the node, then
// writes one row, or one per score value in the statistics layout. Fields a node does not have are
// reset here each time, since they still hold the previous node's data.
int node_row(KelContext *ctx, KelNode *node, void *work) {
  auto *w = static_cast<NodeWork *>(work);
  if ((w->mode & BOOSTED) && (w->mode & STATISTICS)) return 0;
  // Counting leaves before any node data is read, so it needs neither the buffers nor a score
  // computation for the node.
  if (w->mode & COUNT_ONLY) {
    if (w->mode & STATISTICS) return statistics_rows(w);
    return write_row(w);
  }
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *v = nullptr;
  if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
  KelNgen *x = nullptr;
  if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
  // A pruned node can still have children in the tree, so the flag is tested as well as the child
  // count.
  const bool leaf = x->child_count <= 0 || (x->ngen_flags & KEL_NGEN_PRUNED);
  w->node = x->node_id;
  w->leaf = x->leaf_number >= 1 ? x->leaf_number : dsup_missing();
  w->parent = x->parent_id >= 1 ? x->parent_id : dsup_missing();
  w->depth = x->depth;
  w->traversal = x->sequence_number;
  w->gamma = x->gamma;
  // The root keeps these defaults: a missing branch, as it has no parent, and the full link width
  // of 10.
  w->branch = dsup_missing();
  w->branches = 0;
  w->link_color = LINK_COLOR;
  w->link_width = 10;
  if (x->parent_id >= 1) {
    void *cap = nullptr;
    if ((rc = KelTreeGetCapPtr(ctx->tree, x->parent_id, x->plant, &cap)) != 0) return DSUP_TRACE(rc);
    KelNgen *px = nullptr;
    if ((rc = kel160(static_cast<KelNode *>(cap), &px)) != 0) return DSUP_TRACE(rc);
    // The width is the node's share of the tree's training count on a scale of 10: 250 of 1000
    // gives 2.5. A missing count gives 1.
    w->link_width = wzmis(x->train_count) ? 1 : 10 * x->train_count / v->train_count;
  }
  w->n = wzmis(x->train_count) ? 0 : x->train_count;
  w->vn = wzmis(x->valid_count) ? 0 : x->valid_count;
  // Adding 0.4 before cutting off the fraction rounds up later than usual: 7.5 becomes 7 and 7.7
  // becomes 8. The N and VN columns keep the unrounded counts.
  const long rounded = wzmis(x->train_count) ? 0 : static_cast<long>(x->train_count + 0.4);
  const long rounded_valid = wzmis(x->valid_count) ? 0 : static_cast<long>(x->valid_count + 0.4);
  blank(w->node_text);
  char text[64];
  // The first part is 12 characters long for counts of up to 8 digits, and the validation part
  // adds 10, so the 22 characters fit the field.
  int length = std::snprintf(text, sizeof text, "N:\t %8li", rounded);
  if (v->overview_flags & KEL_TROV_VALID_COUNTS)
    length += std::snprintf(text + length, sizeof text - static_cast<size_t>(length), "\t %8li", rounded_valid);
  put_at(w->node_text, 0, text, length, TEXT);
  blank(w->below);
  if (!leaf) {
    int32_t active = 0;
    if ((rc = kel159(node, nullptr, &active)) != 0) return DSUP_TRACE(rc);
    // With a number of active rules other than one there is no single split to name, so a fixed
    // text is shown and the branch count comes from kel161 instead of the rule.
    if (active != 1) {
      put_at(w->below, 0, "(option rules)", 14, TEXT);
      int32_t shown = 0;
      if ((rc = kel161(node, nullptr, &shown)) != 0) return DSUP_TRACE(rc);
      w->branches = shown;
    } else {
      int32_t index = 0;
      if ((rc = kel288(node, 0, nullptr, &index)) != 0) return DSUP_TRACE(rc);
      void *rule = nullptr;
      if ((rc = kel155(node, KEL_SUB_RULES, index, &rule)) != 0) return DSUP_TRACE(rc);
      int32_t input = 0, branches = 0;
      if ((rc = kel103(static_cast<KelRule *>(rule), nullptr, nullptr, &input, &branches, nullptr, nullptr)) != 0)
        return DSUP_TRACE(rc);
      w->branches = branches;
      char name[TEXT], label[TEXT];
      int32_t name_length = 0, label_length = 0;
      if ((rc = kel663(ctx->variable_set, input, TEXT, &name_length, name, TEXT, &label_length, label)) != 0)
        return DSUP_TRACE(rc);
      // The label of the split variable is preferred; its name is used if the label is empty.
      if (label_length > 0) put_at(w->below, 0, label, label_length, TEXT);
      else put_at(w->below, 0, name, name_length, TEXT);
    }
  }
  PathHolder path;
  int32_t relation = 0, values = 0, kind = 0;
  // The path yields the branch number and, for the full layout, the condition above the link. The
  // root has no parent split, and the statistics layout shows neither, so both skip this work.
  if (x->parent_id >= 1 && (w->mode & (FULL | BOOSTED | LINKS))) {
    int64_t bytes = 0;
    kel230(&bytes);
    const auto size = static_cast<int64_t>(kel731(static_cast<uint64_t>(bytes)));
    if ((path.p = static_cast<KelPath *>(dsup_alloc(size))) == nullptr) return DSUP_NOMEM(size);
    if ((rc = kel238(path.p, bytes)) != 0) {
      // The path was not set up, so the block is freed directly and the pointer cleared; otherwise
      // the holder would run kel231 on it and free it a second time.
      dsup_free(path.p);
      path.p = nullptr;
      return DSUP_TRACE(rc);
    }
    if ((rc = kel239(path.p, ctx, x->node_id, 0, 2)) != 0) return DSUP_TRACE(rc);
    int32_t position = 0;
    if ((rc = kel233(path.p, nullptr, &position, nullptr, &kind, &values, nullptr, &relation, nullptr, nullptr,
                     nullptr)) != 0)
      return DSUP_TRACE(rc);
    w->branch = position;
  }
  // These layouts must leave before the score calls, because nodes_main does not prepare the score
  // context for them.
  if (w->mode & (BOOSTED | LINKS)) return write_row(w);
  blank(w->above);
  if ((w->mode & FULL) && path.p != nullptr && (rc = above_text(path.p, w, relation, values, kind)) != 0) return rc;
  const int by_plant = g->model_kind == KEL_KIND_BAGGING || g->model_kind == KEL_KIND_FOREST ? 0 : 1;
  // Computes the node's scores into the score context, from which the loop below reads them; it
  // has to run for each node before that loop.
  if ((rc = kel86c(ctx, node, nullptr, nullptr, by_plant)) != 0) return DSUP_TRACE(rc);
  int32_t slot = 0, text_at = 0, t = 0;
  for (int32_t k = 0; k < w->kind_count; ++k) {
    const int32_t kind_k = w->kinds[k];
    int32_t width = 0;
    if ((rc = kel870(ctx->score_context, kind_k, nullptr, &width, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    if (width > 0) {
      int32_t got = 0;
      if ((rc = kel868(ctx->score_context, kind_k, 1, w->text_widths[t], w->texts + text_at, &got)) != 0)
        return DSUP_TRACE(rc);
      text_at += w->text_widths[t++];
      continue;
    }
    for (int32_t i = 1; i <= w->per_kind[kind_k]; ++i)
      if ((rc = kel873(ctx->score_context, kind_k, i, &w->values[slot++])) != 0) return DSUP_TRACE(rc);
  }
  if (w->mode & STATISTICS) return statistics_rows(w);
  return write_row(w);
}

// Calls kel55d on every way out of nodes_main as the counterpart of kel55c. It is created after
// kel55c has succeeded, so a failed kel55c is not undone.
struct PlantStack {
  KelContext *ctx = nullptr;
  ~PlantStack() {
    if (ctx != nullptr) kel55d(ctx);
  }
};

// A positive result from kel183, which is not a failure by itself, is raised as error 387 here,
// because the callers cannot go on without a sequence.
int sequence_of(KelContext *ctx, KelSubtreeSequence **seq) {
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_SEQUENCE, &cap);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(387);
  *seq = static_cast<KelSubtreeSequence *>(cap);
  return 0;
}

// Makes plant p the current tree and sets the TREE value: plant 0 is shown as 1, or as 0 when
// tree_base is 0.
int select_plant(KelContext *ctx, NodeWork *w, int32_t p) {
  w->tree = p + w->tree_base;
  int rc = kel559(ctx, p);
  if (rc == 0) rc = kel561(ctx->tree);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Settles the mode bits, prepares scoring, sets up the columns and then walks the nodes in one of
// four ways: listed nodes, one tree per variable, the current tree, or several trees. The order
// matters, since each of these steps reads bits set by the ones before.
int nodes_main(KelContext *ctx, NodeWork *w) {
  int rc = kel55c(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  PlantStack stack{ctx};
  if ((rc = kel561(ctx->tree)) != 0) return DSUP_TRACE(rc);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  if (g->model_kind == KEL_KIND_BOOST) {
    w->mode |= BOOSTED;
    if (ctx->model_flags & VALIDATION_STATS) w->mode |= BOOSTED_VALID;
  }
  if (!(w->mode & (BOOSTED | LINKS)) && (rc = kel746(ctx)) != 0) return DSUP_TRACE(rc);
  const int32_t plants = g->plant_count;
  bool matching = false;
  int32_t reference = 0;
  KelSubtreeSequence *main_sequence = nullptr;
  w->tree_base = 1;
  // When a valid plant other than 0 is requested, the leaf count of plant 0 is used to look up a
  // reference row in its subtree sequence. The tree loop uses that row to choose the corresponding
  // subtree in the other plants. This is needed once, hence the break at the first such plant.
  if ((g->flag_word3 & CV_TREES) && w->plant_count > 0) {
    w->tree_base = 0;
    for (int32_t i = 0; i < w->plant_count && w->plant_list != nullptr; ++i) {
      const int32_t p = w->plant_list[i];
      if (p < 1 || p >= plants) continue;
      if ((rc = kel559(ctx, 0)) != 0) return DSUP_TRACE(rc);
      int32_t leaves = 0;
      if ((rc = kel962(ctx, nullptr, &leaves)) != 0) return DSUP_TRACE(rc);
      if ((rc = sequence_of(ctx, &main_sequence)) != 0) return rc;
      if ((rc = kel590(main_sequence, leaves, &reference)) != 0) return DSUP_TRACE(rc);
      matching = true;
      break;
    }
  }
  if (!(w->mode & (BOOSTED | LINKS))) {
    const int decisions = (g->flag_word1 & DECISION_VALUES) ? 1 : 0;
    if ((rc = kel875(ctx, 0, nullptr, 1, 0, 1, 1, 0, decisions, 0, matching ? 1 : 0, (w->mode & STATISTICS) ? 1 : 0,
                     0)) != 0)
      return DSUP_TRACE(rc);
  }
  const int32_t kind = g->model_kind;
  if (w->plant_count > 0 || kind == KEL_KIND_BAGGING || kind == KEL_KIND_BOOST || kind == KEL_KIND_FOREST)
    w->mode |= TREE_COLUMN;
  if (kind == KEL_KIND_BAGGING || kind == KEL_KIND_FOREST) w->mode |= FOREST;
  if (kind == KEL_KIND_GROUPING_FOREST || kind == KEL_KIND_WOE_GROUPING) w->mode |= VARIABLE_COLUMN;
  if (g->flag_word1 & LOSS_BIT) w->mode |= LOSSES;
  // Comes after the last change to the tree, variable and loss bits, because the column count
  // depends on them; define in turn needs the count and the buffers from here.
  if ((rc = init_struct(ctx, w)) != 0) return rc;
  if (!(w->mode & ARRAY) && (rc = define(ctx, w)) != 0) return rc;
  // A node list applies to the current tree; the plant list does not select trees on this path.
  if (w->node_list != nullptr) {
    if ((rc = kel962(ctx, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    KelTrov *v = nullptr;
    if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
    w->tree = v->overview_plant + w->tree_base;
    return kel_out_walk_listed(ctx, w->node_list, w->node_count, &w->notes, node_row, w);
  }
  if (w->mode & VARIABLE_COLUMN) {
    int32_t present = 0;
    rc = kel185(ctx->tree, KEL_SLOT_VARIABLE_MAP, -1, &present);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 1 || present == 0) return DSUP_RAISE(316);
    void *cap = nullptr;
    if ((rc = kel183(ctx->tree, KEL_SLOT_VARIABLE_MAP, &cap)) != 0) return DSUP_TRACE(rc);
    int32_t i = 0, plant = 0;
    uint8_t flags = 0;
    // kelv07 moves i on to the next entry itself. The loop ends on any nonzero result: a positive
    // one is the normal end, a negative one a failure, told apart after the loop.
    while ((rc = kelv07(static_cast<KelModelVariableMap *>(cap), i, &i, &plant, &flags)) == 0) {
      if (!(flags & 0x1)) continue;
      if ((rc = kel559(ctx, plant)) != 0) return DSUP_TRACE(rc);
      if (!(w->mode & COUNT_ONLY)) {
        KelTrov *v = nullptr;
        if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
        int32_t length = 0;
        // Blanked for each tree so that a tree without a variable does not show the name from the
        // tree before.
        blank(w->variable);
        if (v->plant_variable > 0 &&
            (rc = kel663(ctx->variable_set, v->plant_variable, TEXT, &length, w->variable, 0, nullptr, nullptr)) != 0)
          return DSUP_TRACE(rc);
        if ((rc = kel962(ctx, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
      }
      w->tree = plant + w->tree_base;
      if ((rc = kel_out_walk(ctx, node_row, w)) != 0) return rc;
    }
    return rc < 0 ? DSUP_TRACE(rc) : 0;
  }
  if (!(w->mode & TREE_COLUMN)) {
    if ((rc = kel962(ctx, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    return kel_out_walk(ctx, node_row, w);
  }
  int32_t last = 0;
  if (w->plant_list == nullptr || w->plant_count <= 0) {
    // The trees of the model (of its completed or selected iterations when boosted); a model
    // without any (1) has no rows.
    int32_t trees = 0;
    rc = KelTgenGetNPlantsAndBoxes(ctx, &trees, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    last = trees - 1;
  }
  // Goes through the caller's list in its own order, where a repeated plant gives its rows twice,
  // or without a list through plants 0 to last.
  for (int32_t t = 0;; ++t) {
    int32_t p = t;
    if (w->plant_list != nullptr && w->plant_count > 0) {
      if (t >= w->plant_count) break;
      p = w->plant_list[t];
      // Plants outside the range are skipped, but a list without a single valid plant is error
      // 323. With 3 plants, the list 5, 1 writes plant 1, while 5, 7 fails. The whole list is
      // checked at the first entry, since a valid first entry already settles the question.
      if (p < 0 || p >= plants) {
        if (t == 0) {
          bool any = false;
          for (int32_t u = 0; u < w->plant_count; ++u) any = any || (w->plant_list[u] >= 0 && w->plant_list[u] < plants);
          if (!any) return DSUP_RAISE(323);
        }
        continue;
      }
    } else if (p > last) {
      break;
    }
    if ((rc = select_plant(ctx, w, p)) != 0) return rc;
    // Finds the row of this plant's sequence that corresponds to the reference row of plant 0 and
    // selects it. It must follow select_plant, as sequence_of reads from the current tree, and
    // come before the walk.
    if (matching && p > 0) {
      KelSubtreeSequence *seq = nullptr;
      int32_t row = 0;
      if ((rc = sequence_of(ctx, &seq)) != 0) return rc;
      if ((rc = kel58c(main_sequence, reference, -1.0, seq, nullptr, &row)) != 0) return DSUP_TRACE(rc);
      if ((rc = kel553(ctx, row)) != 0) return DSUP_TRACE(rc);
    }
    if ((rc = kel962(ctx, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel_out_walk(ctx, node_row, w)) != 0) return rc;
  }
  return 0;
}

int run(KelContext *ctx, NodeWork *w) {
  const int rc = nodes_main(ctx, w);
  // Nonzero codes up to 3, negative ones included, go through DSUP_TRACE; higher codes are
  // returned unchanged.
  return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
}

// The lists arrive untyped and are read as 32-bit integers. A null node list means whole trees are
// walked.
int table_entry(KelContext *ctx, VekDataSet *table, int32_t node_count, void *node_list, int32_t plant_count,
                void *plant_list, uint32_t mode) {
  NodeWork w;
  w.mode = mode;
  w.table = table;
  w.node_count = node_count;
  w.node_list = static_cast<const int32_t *>(node_list);
  w.plant_count = plant_count;
  w.plant_list = static_cast<const int32_t *>(plant_list);
  return run(ctx, &w);
}

int array_entry(KelContext *ctx, int32_t node_count, const int32_t *node_list, int32_t plant_count,
                const int32_t *plant_list, int32_t leading, int32_t columns, int32_t row_major, int64_t capacity,
                double *array, uint32_t mode) {
  NodeWork w;
  w.mode = mode | (row_major != 0 ? uint32_t{ROW_MAJOR} : 0u);
  w.node_count = node_count;
  w.node_list = node_list;
  w.plant_count = plant_count;
  w.plant_list = plant_list;
  w.leading = leading;
  w.columns = columns;
  // A null array gets capacity 0, so the first cell fails the bounds check with error 379 instead
  // of being written.
  w.capacity = array != nullptr ? capacity : 0;
  w.array = array;
  return run(ctx, &w);
}

// Runs the same selection of trees and nodes as the writing calls, so the row count matches theirs
// for the same arguments. Either output may be null, and neither is changed on failure.
int count_entry(KelContext *ctx, int32_t node_count, const int32_t *node_list, int32_t plant_count,
                const int32_t *plant_list, int32_t *rows, int32_t *columns, uint32_t mode, int32_t column_count) {
  NodeWork w;
  w.mode = mode;
  w.node_count = node_count;
  w.node_list = node_list;
  w.plant_count = plant_count;
  w.plant_list = plant_list;
  const int rc = run(ctx, &w);
  if (rc != 0) return rc;
  if (rows != nullptr) *rows = w.rows;
  if (columns != nullptr) *columns = column_count;
  return 0;
}

}  // namespace

int kel465(KelContext *ctx, VekDataSet *table, int32_t node_count, void *node_list, int32_t plant_count,
           void *plant_list) {
  return table_entry(ctx, table, node_count, node_list, plant_count, plant_list, FULL);
}
int kel46e(KelContext *ctx, VekDataSet *table, int32_t node_count, void *node_list, int32_t plant_count,
           void *plant_list) {
  return table_entry(ctx, table, node_count, node_list, plant_count, plant_list, STATISTICS);
}
int kel46f(KelContext *ctx, VekDataSet *table, int32_t node_count, void *node_list, int32_t plant_count,
           void *plant_list) {
  return table_entry(ctx, table, node_count, node_list, plant_count, plant_list, LINKS);
}
// Each row takes three cells: node, statistic code, value. In column-major order leading must be
// at least the number of rows, which kel46b gives; in row-major order columns must be at least 3.
int kel46a(KelContext *ctx, int32_t node_count, const int32_t *node_list, int32_t plant_count,
           const int32_t *plant_list, int32_t leading, int32_t columns, int32_t row_major, int64_t capacity,
           double *array) {
  return array_entry(ctx, node_count, node_list, plant_count, plant_list, leading, columns, row_major, capacity, array,
                     STATISTICS | ARRAY);
}
// Each row takes five cells: node, parent, branch, leaf, number of branches. The tree number is
// not among them, so rows of several trees follow one another without a mark.
int kel46c(KelContext *ctx, int32_t node_count, const int32_t *node_list, int32_t plant_count,
           const int32_t *plant_list, int32_t leading, int32_t columns, int32_t row_major, int64_t capacity,
           double *array) {
  return array_entry(ctx, node_count, node_list, plant_count, plant_list, leading, columns, row_major, capacity, array,
                     LINKS | ARRAY);
}
// ARRAY is set along with COUNT_ONLY so that nodes_main skips define, as there is no table here. A
// boosted model gives 0 rows and 3 columns.
int kel46b(KelContext *ctx, int32_t node_count, const int32_t *node_list, int32_t plant_count,
           const int32_t *plant_list, int32_t *rows, int32_t *columns) {
  return count_entry(ctx, node_count, node_list, plant_count, plant_list, rows, columns, STATISTICS | ARRAY | COUNT_ONLY,
                     3);
}
int kel46d(KelContext *ctx, int32_t node_count, const int32_t *node_list, int32_t plant_count,
           const int32_t *plant_list, int32_t *rows, int32_t *columns) {
  return count_entry(ctx, node_count, node_list, plant_count, plant_list, rows, columns, LINKS | ARRAY | COUNT_ONLY, 5);
}
