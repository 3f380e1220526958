// Private pieces of the node-path builders: entries, names and values.
#pragma once

#include <cstdint>

#include "kel/rules/kelpath.h"

struct KelVariableSet;
struct KelLevelTable;

// The longest "%7g" text of a double: sign, six digits, point and a three-digit exponent.
constexpr int32_t KEL_PATH_NUMBER_TEXT = 13;

// Appends a fresh entry; it becomes the current one.
int kel_path_add_entry(KelPath *p, KelPathEntry **out);
// Stores the variable with its name and label.
int kel_path_entry_names(KelPathEntry *e, KelVariableSet *set, int32_t variable);
// The "%7g" text of a number (length 7 to 13).
int kel_path_number_text(double x, char *text, int32_t *length);
// Appends a value: a number with its "%7g" text, or a level code with its key text.
int kel_path_add_number(KelPath *p, KelPathEntry *e, double x);
int kel_path_add_level(KelPath *p, KelPathEntry *e, KelLevelTable *table, double code);

struct KelContext;
struct KelNode;
struct KelNgen;
struct KelRule;

// The level table of a variable and its level count (optional).
int kel_path_level_table(KelContext *ctx, int32_t variable, KelLevelTable **table, int32_t *levels);
// The primary rule of a split node.
int kel_path_primary(KelNode *parent, KelRule **rule);
// The ancestor steps levels above a node, with the child position of the path below it.
int kel_path_ancestor(KelContext *ctx, int32_t id, int32_t plant, int32_t steps, KelNode **node, KelNgen **stats,
                      int32_t *child_position);
