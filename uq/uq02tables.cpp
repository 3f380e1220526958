// Library 02's output tables: the node table of the whole tree, the leaf statistics, the
// classification matrix and a filtered copy of a node table, each into a table named by the
// caller; and the org-chart and node-path tables of a window of the tree with their node and
// column lists.  A table that is not written whole is dropped, and every table is closed.
#define DSUP_MODULE "keluq02"
#include "uq/uq02.h"

#include <cstdio>
#include <cstring>

#include "dsup/vekds.h"
#include "kel/kel.h"
#include "kel/score/kelout.h"
#include "kel/score/keluqds.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {
// Upper bound for numbers that end up in an int32_t: it is tested on the double, before the cast,
// so that a larger value is refused instead of overflowing.
constexpr double kIdLimit = 2147483647.0;
// Start value of the missing marks. The methods test a mark against 0, so a position that the
// fetch leaves untouched counts as missing.
constexpr char kAbsent = '1';

// Closes a table the method opened: kept (with its note) when it was written whole, else dropped.
int finish_table(VekDataSet **table, bool written, int rc, bool note = true) {
  if (*table == nullptr) return rc;
  if (!written || rc != 0) {
    xoclose(*table, VEK_CLOSE_DISCARD);
    *table = nullptr;
    // The status that caused the drop goes back unchanged, so the caller of the method sees the
    // first failure.
    return rc;
  }
  return DSUP_TRACE(kel_close_table(table, note));
}

// Closes an input table the method opened.
int finish_input(VekDataSet **table, int rc) {
  if (*table == nullptr) return rc;
  const int closed = DSUP_TRACE(kel_close_table(table, false));
  // An earlier failure outranks that of the close; the close status counts only when all before it
  // went well.
  return rc != 0 ? rc : closed;
}

// Shared frame of the methods whose only result is one table: fetch the context and the opened
// table, run the writer, then close. The written flag is passed as true because the writer's
// status alone decides between keeping and dropping. The close step also runs after a failed
// fetch, where a null table passes straight through.
template <typename Writer>
int one_table(UqCall *call, UqInstance *inst, Writer writer) {
  KelContext *ctx = nullptr;
  VekDataSet *table = nullptr;
  int rc = kel02_fetch_output(call, inst, &ctx, &table);
  if (rc == 0) {
    rc = writer(ctx, table);
    if (rc != 0) rc = DSUP_TRACE(rc);
  }
  return uq_end(call, finish_table(&table, true, rc));
}

// A type-3 list position: the list when the caller gave one (null otherwise); 600/348 when its
// identifier names no list.
int optional_list(UqCall *call, bool given, int64_t id, StringList **list) {
  *list = nullptr;
  // Not given is a success with a null list, so callers go on by testing the list pointer and need
  // not look at the missing mark again.
  if (!given) return 0;
  if (slistp(id, uq_owner(call), list) != 0 || *list == nullptr) return UQ_NO_LIST();
  return 0;
}

// A level count or depth: 0 to 2147483647, truncated.
int count_of(double v, int32_t *out) {
  // The range is tested in negated form so that a NaN, for which both comparisons are false, is
  // refused as well. A fraction passes and is cut: 2.9 gives 2.
  if (!(v >= 0 && v <= kIdLimit)) return DSUP_RAISE(323);
  *out = static_cast<int32_t>(v);
  return 0;
}

// Looks a node up by id and reads its general record. Either output may be null: the walk in the
// org chart asks once for the parent id and once, on the parent, for the pruned mark.
int parent_of(KelContext *ctx, int32_t id, int32_t *parent, bool *pruned) {
  void *node = nullptr;
  int rc = kel183(ctx->tree, id, &node);
  // Code 1 of the lookup becomes 323, the same error as a number out of range; other codes are
  // passed on as they are.
  if (rc == 1) return DSUP_RAISE(323);
  if (rc != 0) return DSUP_TRACE(rc);
  KelNgen *x = nullptr;
  if ((rc = kel160(static_cast<KelNode *>(node), &x)) != 0) return DSUP_TRACE(rc);
  if (parent != nullptr) *parent = x->parent_id;
  if (pruned != nullptr) *pruned = (x->ngen_flags & KEL_NGEN_PRUNED) != 0;
  return 0;
}

// The number of text lines of a node box under the node-statistics selection.
int text_lines(KelContext *ctx, int32_t *lines) {
  // This call must succeed before the statistics list of the context is read below.
  int rc = DSUP_TRACE(kel730(ctx));
  if (rc != 0) return rc;
  rc = kel844(ctx->node_stat_list, lines, nullptr);
  // 1 (no text line selected) is reported as a failed service is.
  if (rc > 0) return UQ_HOST(rc);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Replaces the content of the caller's list by the ids, as numbers without names. With n = 0 the
// list is left empty.
int fill_written(UqCall *call, StringList *list, int32_t n, const int32_t *ids) {
  int rc = UQ_CLEAR(call, list);
  for (int32_t i = 0; i < n && rc == 0; ++i) rc = UQ_HOST(slinsd(list, -1, nullptr, 0, ids[i]));
  return rc;
}

// Describes the table's columns to the caller: the item name is the role, the item value the
// column name. Five fixed pairs come first, then one item per text line, all under the same name
// TEXT. Two lines thus give seven items, the last two with the values TEXT1 and TEXT2.
int fill_columns(UqCall *call, StringList *list, int32_t lines) {
  int rc = UQ_CLEAR(call, list);
  const char *const pairs[5][2] = {
      {"CURRENT_NODE", "ID"}, {"PARENT_NODE", "PARENT47"}, {"TYPE", "NODETYPE"}, {"ID", "ID"}, {"NVALUE", "NVALUE"}};
  for (const auto &p : pairs) {
    if (rc == 0)
      rc = UQ_HOST(slinsc(list, -1, p[0], static_cast<int>(std::strlen(p[0])), p[1], static_cast<int>(std::strlen(p[1]))));
  }
  for (int32_t k = 1; k <= lines && rc == 0; ++k) {
    char text[24];
    // The longest result is TEXT with ten digits, 14 characters and the terminator, so the buffer
    // is never cut short and n is the true length.
    const int n = std::snprintf(text, sizeof text, "TEXT%i", k);
    rc = UQ_HOST(slinsc(list, -1, "TEXT", 4, text, n));
  }
  return rc;
}

// The written-node array, sized by the overview's node count.
int written_array(KelContext *ctx, int32_t **ids, int32_t *capacity) {
  KelTrov *v = nullptr;
  int rc = DSUP_TRACE(kel198(ctx->tree, &v));
  // An overview without nodes is refused here, so the allocation below is for at least one id.
  if (rc == 0 && v->node_count < 1) rc = DSUP_RAISE(388);
  if (rc != 0) return rc;
  // The count is widened before the multiplication: 536870912 nodes would already need 2147483648
  // bytes, one more than an int32_t holds.
  const int64_t bytes = 4 * static_cast<int64_t>(v->node_count);
  // The caller owns the array and frees it once the ids are copied to the list.
  if ((*ids = static_cast<int32_t *>(dsup_alloc(bytes))) == nullptr) return DSUP_NOMEM(bytes);
  *capacity = v->node_count;
  return 0;
}

}  // namespace

// Uses the org-chart writer without a window: top node 0, no collapsed nodes, depth -1 for no
// limit, and no array for the written ids.
int kel02_OUTPUT_UQDS_(UqCall *call, UqInstance *inst) {
  return one_table(call, inst, [](KelContext *ctx, VekDataSet *t) {
    return kel853(ctx, t, 0, 0, nullptr, -1, 0, nullptr, nullptr);
  });
}

int kel02_OUTPUT_LEAF_TABLE_(UqCall *call, UqInstance *inst) {
  return one_table(call, inst, [](KelContext *ctx, VekDataSet *t) { return kel810(ctx, t); });
}

int kel02_OUTPUT_MATRIX_(UqCall *call, UqInstance *inst) {
  return one_table(call, inst, [](KelContext *ctx, VekDataSet *t) { return kel816(ctx, t); });
}

// Registered, and not available by design.
int kel02_OUTPUT_NODE_TRAIN_(UqCall *call, UqInstance *) { return uq_end(call, DSUP_RAISE(359)); }

// Checks names, node, node list and depth before either table is opened, so a bad argument leaves
// the output table untouched. After the fetch there is no early return: each step is skipped once
// rc is set, and control still reaches the closes and the free at the end.
int kel02_FILTER_UQDS_(UqCall *call, UqInstance *inst) {
  const char *in_name = nullptr, *out_name = nullptr;
  int32_t in_length = 0, out_length = 0;
  double node = 0, depth_value = 0;
  char node_missing = kAbsent, depth_missing = kAbsent;
  StringList *listed = nullptr;
  UqArgDescriptor desc[6] = {uq_out(), uq_char(&in_name, &in_length), uq_char(&out_name, &out_length),
                             uq_num(&node, &node_missing), uq_list(&listed), uq_num(&depth_value, &depth_missing)};
  int count = 0;
  KelContext *ctx = nullptr;
  int rc = KEL02_FETCH(call, inst, 4, 6, &count, desc, &ctx);
  if (rc == 0 && (in_length == 0 || out_length == 0)) rc = DSUP_RAISE(343);
  // Unlike the depth, the node is required. Node 0 is accepted, and the bound makes the later cast
  // to int32_t valid.
  if (rc == 0 && (node_missing != 0 || !(node >= 0 && node <= kIdLimit))) rc = DSUP_RAISE(323);
  int32_t n = 0, *ids = nullptr;
  // A node list position without a list is refused, not read.
  if (rc == 0 && count >= 5 && listed == nullptr) rc = UQ_NO_LIST();
  if (rc == 0 && count >= 5) rc = kel02_node_ids(listed, &n, &ids);
  // Stays -1 when the depth is omitted or missing. A given depth cannot be negative, so the two
  // cases do not mix.
  int32_t depth = -1;
  if (rc == 0 && count >= 6 && depth_missing == 0) rc = count_of(depth_value, &depth);
  VekDataSet *input = nullptr, *output = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel02_xoopen(in_name, in_length, UQ_OPEN_INPUT, UQ_OPEN_REQUEST_WORD, &input));
  if (rc == 0) rc = DSUP_TRACE(kel02_xoopen(out_name, out_length, UQ_OPEN_OUTPUT, UQ_OPEN_REQUEST_WORD, &output));
  if (rc == 0) {
    rc = kel851(ctx, input, output, static_cast<int32_t>(node), n, ids, depth);
    if (rc != 0) rc = DSUP_TRACE(rc);
  }
  rc = finish_table(&output, true, rc, false);  // the filter gives the table's note itself
  // The output is settled before this close, so whether it is kept depends on the filter's status
  // and not on the input table.
  rc = finish_input(&input, rc);
  dsup_free(ids);
  return uq_end(call, rc);
}

// Turns the caller's window, given around a current node, into what the writer takes: a top node
// and a depth below it. The distance from top to current node links the two. Lists are resolved
// before the table is opened and filled after it is closed.
int kel02_OUTPUT_ORGCHART_(UqCall *call, UqInstance *inst) {
  KelContext *ctx = nullptr;
  int rc = UQ_CONTEXT(inst, &ctx);
  KelTgen *g = nullptr;
  KelTrov *v = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel550(ctx->tgen, &g));
  if (rc == 0) rc = DSUP_TRACE(kel198(ctx->tree, &v));
  // Leaving here on failure guarantees that g and v are set; the largest id is read below even
  // when the argument fetch has failed.
  if (rc != 0) return uq_end(call, rc);
  const char *name = nullptr;
  int32_t length = 0;
  double current_value = 0, below_value = 0, above_value = 0, top_value = 0;
  char current_missing = kAbsent, below_missing = kAbsent, above_missing = kAbsent, top_missing = kAbsent;
  char collapsed_missing = kAbsent, written_missing = kAbsent, columns_missing = kAbsent;
  // These three positions are fetched as raw identifiers and resolved later by optional_list,
  // which lets an omitted list pass but refuses an identifier that names no list.
  int64_t collapsed_id = 0, written_id = 0, columns_id = 0;
  UqArgDescriptor desc[9] = {uq_out(),
                             uq_char(&name, &length),
                             uq_num(&current_value, &current_missing),
                             UqArgDescriptor{UQ_ARG_LIST_ID, &collapsed_id, &collapsed_missing},
                             uq_num(&below_value, &below_missing),
                             UqArgDescriptor{UQ_ARG_LIST_ID, &written_id, &written_missing},
                             UqArgDescriptor{UQ_ARG_LIST_ID, &columns_id, &columns_missing},
                             uq_num(&above_value, &above_missing),
                             uq_num(&top_value, &top_missing)};
  int count = 0;
  rc = UQ_FETCH(call, inst, 2, 9, &count, desc);
  if (rc == 0 && length == 0) rc = DSUP_RAISE(343);
  const double highest = g->largest_id;
  const bool current_given = count >= 3 && current_missing == 0;
  const bool top_given = count >= 9 && top_missing == 0;
  if (rc == 0 && current_given && !(current_value >= 0 && current_value <= highest)) rc = DSUP_RAISE(323);
  if (rc == 0 && top_given && !(top_value >= 0 && top_value <= highest)) rc = DSUP_RAISE(323);
  // The cast is made only on a value that passed the check; after a failure the number may not fit
  // an int32_t, so 0 stands in.
  const int32_t current = rc == 0 && current_given ? static_cast<int32_t>(current_value) : 0;
  const int32_t top_node = rc == 0 && top_given ? static_cast<int32_t>(top_value) : 0;
  // The top node and its distance above the current node.
  int32_t top = current, distance = 0;
  // With no current node the top node itself is the reference, and the distance stays 0.
  if (rc == 0 && top_given && !current_given) top = top_node;
  // Climbs from the current node until the top node is met. On a path 1, 3, 7 with current 7 and
  // top 1, the parents 3 and 1 are visited and the distance is 2. If the root is passed without a
  // match, a nonzero top node is no ancestor: the chart then starts at the current node with
  // distance 0.
  if (rc == 0 && top_given && current_given && top_node != current) {
    const bool selected = (v->overview_flags & KEL_TROV_SUBTREE_SELECTED) != 0;
    // A current node of 0 stands for the root and is replaced by its id, since the loop needs a
    // node it can look up.
    int32_t id = current == 0 ? v->root_id : current, steps = 0;
    while (rc == 0 && id > 0) {
      int32_t parent = 0;
      rc = parent_of(ctx, id, &parent, nullptr);
      // Top node 0 names the root itself: its distance is the root's, not one step more.
      if (rc == 0 && parent <= 0) {
        if (top_node == 0) {
          top = 0;
          distance = steps;
        }
        break;
      }
      ++steps;
      bool pruned = false;
      // Under a selected subtree each ancestor is tested before it is compared with the top node,
      // so a pruned top node is refused too.
      if (rc == 0 && selected) rc = parent_of(ctx, parent, nullptr, &pruned);
      if (rc == 0 && pruned) rc = DSUP_RAISE(323);
      if (rc == 0 && parent == top_node) {
        top = top_node;
        distance = steps;
        break;
      }
      id = parent;
    }
  }
  // -1 means no limit; count_of refuses negative numbers, so a caller cannot pass it by accident.
  int32_t below = -1;
  if (rc == 0 && count >= 5 && below_missing == 0) rc = count_of(below_value, &below);
  if (rc == 0 && count >= 8 && above_missing == 0 && top != 0) {
    // Levels above are counted from the current node, so those already climbed to a given top node
    // are taken off. With above 3 and distance 2 the top moves up one more level; with above 2 it
    // stays.
    int32_t above = 0;
    rc = count_of(above_value, &above);
    // The levels above stop at the root: stepping on to its parent id 0 would count one level more
    // than the root lies above.
    for (int32_t k = above - distance; rc == 0 && k >= 1 && top != 0; --k) {
      int32_t parent = 0;
      rc = parent_of(ctx, top, &parent, nullptr);
      if (rc != 0 || parent <= 0) break;
      top = parent;
      // Kept in step with top, because the depth handed to the writer is corrected by it.
      ++distance;
    }
  }
  StringList *collapsed_list = nullptr, *written_list = nullptr, *columns_list = nullptr;
  int32_t collapsed = 0, *collapsed_ids = nullptr, capacity = 0, *written_ids = nullptr, written = 0, lines = 0;
  if (rc == 0) rc = optional_list(call, count >= 4 && collapsed_missing == 0, collapsed_id, &collapsed_list);
  // The id array belongs to this method from here on and is freed at its end.
  if (rc == 0 && collapsed_list != nullptr) rc = kel02_node_ids(collapsed_list, &collapsed, &collapsed_ids);
  if (rc == 0) rc = optional_list(call, count >= 6 && written_missing == 0, written_id, &written_list);
  if (rc == 0 && written_list != nullptr) rc = written_array(ctx, &written_ids, &capacity);
  // The column list is checked before anything is written.
  if (rc == 0) rc = optional_list(call, count >= 7 && columns_missing == 0, columns_id, &columns_list);
  if (rc == 0 && columns_list != nullptr) rc = text_lines(ctx, &lines);
  VekDataSet *table = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel02_xoopen(name, length, UQ_OPEN_OUTPUT, UQ_OPEN_REQUEST_WORD, &table));
  if (rc == 0) {
    // The caller counts the levels below from the current node, the writer from the top: below 1
    // with distance 2 becomes 3. An open depth must stay -1 and is not shifted.
    rc = kel853(ctx, table, top, collapsed, collapsed_ids, below >= 0 ? below + distance : -1, capacity, written_ids,
                &written);
    if (rc != 0) rc = DSUP_TRACE(rc);
  }
  // The table is closed before the lists are filled, so the caller's written and column lists
  // change only when the table has been kept.
  rc = finish_table(&table, true, rc);
  if (rc == 0 && written_list != nullptr) rc = fill_written(call, written_list, written, written_ids);
  if (rc == 0 && columns_list != nullptr) rc = fill_columns(call, columns_list, lines);
  dsup_free(collapsed_ids);
  dsup_free(written_ids);
  return uq_end(call, rc);
}

// Follows the order of the org chart, with one required node in place of the window: resolve the
// lists, write, close, then fill the lists.
int kel02_OUTPUT_ORGPATH_(UqCall *call, UqInstance *inst) {
  KelContext *ctx = nullptr;
  int rc = UQ_CONTEXT(inst, &ctx);
  KelTgen *g = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel550(ctx->tgen, &g));
  if (rc != 0) return uq_end(call, rc);
  const char *name = nullptr;
  int32_t length = 0;
  double node_value = 0;
  char node_missing = kAbsent, written_missing = kAbsent, columns_missing = kAbsent;
  int64_t written_id = 0, columns_id = 0;
  UqArgDescriptor desc[5] = {uq_out(), uq_char(&name, &length), uq_num(&node_value, &node_missing),
                             UqArgDescriptor{UQ_ARG_LIST_ID, &written_id, &written_missing},
                             UqArgDescriptor{UQ_ARG_LIST_ID, &columns_id, &columns_missing}};
  int count = 0;
  rc = UQ_FETCH(call, inst, 3, 5, &count, desc);
  if (rc == 0 && (length == 0 || node_missing != 0)) rc = DSUP_RAISE(343);
  // Node 0 is refused here, whereas the org chart accepts it as the root. The negated range also
  // refuses a NaN.
  if (rc == 0 && !(node_value >= 1 && node_value <= g->largest_id)) rc = DSUP_RAISE(323);
  StringList *written_list = nullptr, *columns_list = nullptr;
  int32_t capacity = 0, *written_ids = nullptr, written = 0, lines = 0;
  if (rc == 0) rc = optional_list(call, count >= 4 && written_missing == 0, written_id, &written_list);
  // The array is made only when the caller wants the ids; otherwise the writer gets capacity 0 and
  // a null array.
  if (rc == 0 && written_list != nullptr) rc = written_array(ctx, &written_ids, &capacity);
  if (rc == 0) rc = optional_list(call, count >= 5 && columns_missing == 0, columns_id, &columns_list);
  if (rc == 0 && columns_list != nullptr) rc = text_lines(ctx, &lines);
  VekDataSet *table = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel02_xoopen(name, length, UQ_OPEN_OUTPUT, UQ_OPEN_REQUEST_WORD, &table));
  if (rc == 0) {
    rc = kel852(ctx, table, static_cast<int32_t>(node_value), capacity, written_ids,
                &written);
    if (rc != 0) rc = DSUP_TRACE(rc);
  }
  rc = finish_table(&table, true, rc);
  if (rc == 0 && written_list != nullptr) rc = fill_written(call, written_list, written, written_ids);
  if (rc == 0 && columns_list != nullptr) rc = fill_columns(call, columns_list, lines);
  // Reached on failure as well, since nothing returns between the allocation and this point.
  dsup_free(written_ids);
  return uq_end(call, rc);
}
