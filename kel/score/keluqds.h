// The node-statistics list (the text box of a node in an organisation chart of the tree) and the
// org-chart data sets: the whole tree or a cut of it, the path to a node, and the filter of a
// written chart.
#pragma once

#include <cstdint>

#include "dsup/vekds.h"
#include "kel/kel.h"

struct KelNode;
struct KelLevelTable;
struct KelClassTarget;
struct KelVariableSet;

// ----- node-statistics list (module keluqpr) ------------------------------------------------------
constexpr uint16_t KEL_UQPR_TAG = 44835;
constexpr int32_t KEL_UQPR_CATEGORIES = 21;

// Statistic categories of the list's items.
enum : int32_t {
  KEL_UQPR_DECISION_ITEM = 0,
  KEL_UQPR_STD_DEV = 1,
  KEL_UQPR_AVERAGE = 2,
  KEL_UQPR_DATA_SET = 3,
  KEL_UQPR_PERCENT_CORRECT = 4,
  KEL_UQPR_COUNT = 5,
  KEL_UQPR_DECISION = 6,
  KEL_UQPR_LABEL = 7,
  KEL_UQPR_N = 8,
  KEL_UQPR_NODE_ID = 9,
  KEL_UQPR_PERCENT = 10,
  KEL_UQPR_PREDICTED = 11,
  KEL_UQPR_PRIORS = 12,
  KEL_UQPR_AVERAGE_PROFIT = 13,
  KEL_UQPR_SEPARATOR = 14,
  KEL_UQPR_DECISIONS_HEADING = 15,
  KEL_UQPR_TARGET_HEADING = 16,
  KEL_UQPR_UNUSED = 17,
  KEL_UQPR_DATA_HEADING = 18,
  KEL_UQPR_STATS_HEADING = 19,
  KEL_UQPR_CLASS_ITEM = 20,
};

// Record flags.
enum : uint32_t {
  KEL_UQPR_HAS_DECISIONS = 0x01,
  KEL_UQPR_LOSSES = 0x02,
  KEL_UQPR_LAID_OUT = 0x04,
  KEL_UQPR_WEIGHTED_CORRECT = 0x10,
};

struct KelUqprStats {
  KelCapsuleHeader header;
  uint32_t flags;
  KelLevelTable *decision_levels;
  KelLevelTable *class_levels;
  KelClassTarget *class_target;
  KelVariableSet *variable_set;
  double *prior_ratios;
  double *valid_ratios;
  int32_t decisions;
  int32_t classes;
  int32_t target_index;
  int32_t decision_index;
  int32_t class_label_width;
  int32_t decision_label_width;
  int32_t item_counts[KEL_UQPR_CATEGORIES];
  int32_t first_items[KEL_UQPR_CATEGORIES];
  int32_t items;
  int64_t format_handles[KEL_UQPR_CATEGORIES];
  int32_t format_decimals[KEL_UQPR_CATEGORIES];
  int32_t format_widths[KEL_UQPR_CATEGORIES];
  int32_t section_kinds[KEL_UQPR_CATEGORIES];
  int32_t section_lines[KEL_UQPR_CATEGORIES];
  int32_t lines;
  int32_t line_width;
  int32_t label_width;
  int32_t first_width;
  int32_t second_width;
  int32_t decision_width;
  int32_t train_digits;
  int32_t valid_digits;
  int64_t percent_handle;
  int64_t selection_offset;
  int64_t kind_offset;
  int64_t format_name_offset;
};

int kel841(KelContext *ctx, int64_t *bytes);
int kel847(KelContext *ctx, void *block);
int kel845(void *record, int32_t *items);
int kel843(void *record, int32_t item, int32_t label_width, char *label, int32_t *label_length, int32_t format_width,
           char *format, int32_t *format_length, int32_t *selection, int32_t *is_default, int32_t *value_kind);
int kel846(void *record, int32_t item);
int kel842(void *record, int32_t item);
int kel849(void *record, int32_t item, int32_t length, const char *text);
int kel844(void *record, int32_t *lines, int32_t *line_width);
int kel848(void *record, KelTgen *parameters, KelNode *node, int32_t line_width, int32_t lines, char *buffer);

// ----- org-chart data sets (module keluqds) ---------------------------------------------------------
// The whole tree (start 0, no list, depth -1) or a chart from a start node, listed nodes drawn
// collapsed, down to a depth; the node list goes back to the caller's array.
int kel853(KelContext *ctx, VekDataSet *table, int32_t start, int32_t count, const int32_t *list, int32_t depth,
           int32_t capacity, int32_t *nodes, int32_t *node_count);
// The path from the root to a node.
int kel852(KelContext *ctx, VekDataSet *table, int32_t node, int32_t capacity, int32_t *nodes, int32_t *node_count);
// The filter of a whole-tree chart written before: the rows below a start node, down to a depth,
// listed nodes collapsed, with the node types and parent links of a chart of its own.
int kel851(KelContext *ctx, VekDataSet *input, VekDataSet *output, int32_t start, int32_t count, const int32_t *list,
           int32_t depth);
