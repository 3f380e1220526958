// Shared steps of the library-02 methods.
#pragma once

#include <cstdint>

#include "uq/uq.h"

// Open modes of the library's tables.
constexpr uint32_t UQ_OPEN_TRAINING = 0x1800001;  // training and validation data
constexpr uint32_t UQ_OPEN_INPUT = 0x2000001;     // saved models and score data
constexpr uint32_t UQ_OPEN_OUTPUT = 0x2000002;
constexpr int64_t UQ_OPEN_REQUEST_WORD = 8192;

// Splits a table name of one or two levels (one level: the WORK library); -323 when it is none.
int kel02_split_name(const char *name, int32_t length, char libref[8], char member[32], int32_t *member_length);
// The fetch of a method whose only argument is a name (position 3): -343 for an empty one.
int kel02_fetch_name(UqCall *call, UqInstance *inst, const char **name, int32_t *length, KelContext **ctx);
// The fetch of a method whose only argument is the name of an output table, and the table opened.
int kel02_fetch_output(UqCall *call, UqInstance *inst, KelContext **ctx, VekDataSet **table);
// A catalog-entry name of one or two levels as the catalog block takes it: library and entry each
// a 16-bit length and the blank-padded text (34 bytes); -323 for a name that is none.
int kel02_catalog_names(const char *name, int32_t length, char library[34], char entry[34]);
// Opens a table by name: 0 with the handle, -323 for a name that is none, -298 when the open
// failed or gave no handle (a warning of the open is printed and the open goes on).
int kel02_xoopen(const char *name, int32_t length, uint32_t mode, int64_t request_word, VekDataSet **handle);
// Describes one rule of a node as a rule list (kind 3 primary and competing rules, 6 surrogates).
struct KelRule;
int kel02_get_rule(KelContext *ctx, int32_t node, const KelRule *rule, int32_t kind, StringList **out);
// Reads a rule list back.  The discovery checks the list and measures the rule it describes: the
// input's measurement level (0 nominal, 1 ordinal, 2 interval), the missing-value policy rule
// capsules are made with, the number of groups and the number of values in all VALUE lists (each
// output may be null).  The caller makes a rule capsule of that shape, which kel02_set_one_rule
// then fills from the list.
struct UqOwner;
int kel02_set_one_rule_discover(UqOwner *owner, KelContext *ctx, StringList *list, int32_t *level, int32_t *policy,
                                int32_t *groups, int32_t *values);
int kel02_set_one_rule(UqOwner *owner, KelContext *ctx, StringList *list, KelRule *rule, int32_t level,
                       int32_t values, int32_t groups);
// Fit statistics, scoring, tables and score code of library 02.
struct KelFitStatAccumulator;
struct CodeWriter;
// Appends one fit-statistic item (NAME, LABEL, FORMAT, VALUE, DSROLE) per statistic of a data role:
// kind 4 training, 5 validation, 2 test.  0, a callee's code, -351 (no sub-list) or -358.
int kel02_fit_append(KelFitStatAccumulator *fit, int32_t kind, StringList *list);
// The fetch of a method's arguments followed by the instance's context.
int kel02_fetch(UqCall *call, UqInstance *inst, int minimum, int maximum, int *count, UqArgDescriptor *desc,
                KelContext **ctx, int line);
#define KEL02_FETCH(call, inst, lo, hi, count, desc, ctx) kel02_fetch((call), (inst), (lo), (hi), (count), (desc), (ctx), __LINE__)
// The fetch of a method whose only argument is a result list (position 3), cleared.
int kel02_fetch_result_list(UqCall *call, UqInstance *inst, StringList **list, KelContext **ctx);
// A numeric switch of a position (count: the positions supplied): on when it holds a non-zero
// value; absent or missing takes the default.
int kel02_switch(int count, int needed, double value, char missing, int fallback);
// A new unnamed sub-list appended to a result list: 0, -351 when none was made, or -358.
int kel02_new_item(StringList *list, StringList **item);
// The node ids of a list argument: numeric items (other kinds -300), each a value strictly
// between 0 and 2147483647 (else -292).  The array comes from the procedure pool (none for an
// empty list); the caller releases it.
int kel02_node_ids(StringList *list, int32_t *count, int32_t **ids);
// After an edit of the tree: the subtree sequence and the importance of the tree as it was are
// dropped, and the tree is assessed again as after its growth.
int kel02_reassess(KelContext *ctx);
// The code writer's setter: one-letter codes, each followed by its arguments (a text argument is a
// pointer and an int length, a number an int); returns the worst severity (0, 4 or 3000).
int zcoduq(CodeWriter *w, const char *codes, ...);

// The node walk that the per-node queries share: every node of the tree (ghost-pruned nodes
// skipped), or the nodes a selection list names, in its order.  Start with a zeroed walk; each call
// gives 0 with the next node (its id, capsule and, when asked, its general statistics), 1 when the
// walk is over (the id is then 0), or an error code.  A listed id that names no node ends the walk.
struct KelNode;
struct KelNgen;
struct KelNodeWalk {
  StringList *selection;  // null: every node
  int index;              // the selection item given last (from 1)
  int32_t id;             // the node given last (0: none yet)
};
int kel02_node_next(KelContext *ctx, KelNodeWalk *walk, int32_t *id, KelNode **node, KelNgen **stats);
// A node id read from item index (from 1) of a list: numeric items only (else -300); a missing
// value, or one outside 1 to the largest id given, raises bad (with traceback) and yields it.
int kel02_list_node_id(StringList *list, int index, double largest, int bad, int32_t *id);
// Named and unnamed items appended to a list made by the library (messages on failure).
int kel02_put_number(StringList *list, const char *name, double value);
int kel02_put_text(StringList *list, const char *name, const char *text, int32_t length);
int kel02_put_list(StringList *list, StringList *item);
// A new list for the library to fill: -351 when the host gives none.
int kel02_new_list(StringList **list);
// A rule capsule made from a rule list: measured, allocated from the procedure pool, initialised and
// filled.  The caller owns the block (released with dsup_free), also when a later step failed.
int kel02_build_rule(UqOwner *owner, KelContext *ctx, StringList *list, KelRule **rule);
// A node argument: present and inside lowest .. 2147483647, else -323; truncated.
int kel02_node_argument(double value, char missing, double lowest, int32_t *id);
// The fetch of a method whose position 3 is a node (1 to 2147483647) and whose further positions
// (up to 5) are results; the instance's context.
int kel02_fetch_node(UqCall *call, UqInstance *inst, int minimum, int maximum, int *count, KelContext **ctx,
                     int32_t *id);
// The same with a list at position 4 (required: 600/348) and results at positions 5 and 6; the
// node may be 0 when lowest is 0.
int kel02_fetch_node_list(UqCall *call, UqInstance *inst, int minimum, int maximum, double lowest, int *count,
                          KelContext **ctx, int32_t *id, StringList **list);
// One list per node of the walk, appended unnamed to the result and begun with NODEID; fill (list,
// id, node, general statistics) adds the rest.  0 at the walk's end, or the first failing code.
template <typename F>
int kel02_each_node(KelContext *ctx, StringList *result, StringList *selection, F fill) {
  KelNodeWalk w{selection, 0, 0};
  for (;;) {
    int32_t id = 0;
    KelNode *node = nullptr;
    KelNgen *x = nullptr;
    int rc = kel02_node_next(ctx, &w, &id, &node, &x);
    if (rc == 1) return 0;
    StringList *sub = nullptr;
    if (rc == 0) rc = kel02_new_list(&sub);
    if (rc == 0) rc = kel02_put_list(result, sub);
    if (rc == 0) rc = kel02_put_number(sub, "NODEID", id);
    if (rc == 0) rc = fill(sub, id, node, x);
    if (rc != 0) return rc;
  }
}
