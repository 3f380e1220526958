// The node library: node identifiers, child nodes, the rules a node keeps, pruning and the ghost
// subtrees of undo and redo.  A node is a KelNode capsule with its general statistics (kind 2) and
// its target statistics (kind 5), stored in the tree under its identifier in the current plant.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelNode;
struct KelMemr;
struct KelRule;

// Node identifiers run from 1 to this; a range must end below it.
constexpr int32_t KEL_NLIB_MAX_ID = 2147483646;
// Stop condition of an exhausted identifier range (passed up silently, with four values).
constexpr int KEL_NLIB_IDS_EXHAUSTED = 289;
// A keep count of kel523 at or above this removes nothing further.
constexpr int32_t KEL_NLIB_KEEP_ALL = 51;

// ----- identifiers and child nodes -------------------------------------------------------------------
// Reserves count new ids: first = highest + 1; the highest id is raised by count.
int kel531(KelContext *ctx, int32_t count, int32_t *first);
// Claims the ids first .. first+count-1 given from outside: 1 when one of them is in use.
int kel52c(KelContext *ctx, int32_t first, int32_t count);
// Creates one node under id (parent 0: a root).  A negative branch index makes a replacement node
// that changes no counts.
int kel530(KelContext *ctx, int32_t id, int32_t parent, int32_t plant, int32_t parent_branches, int32_t branch,
           KelNode **out);
// Splits a leaf into the children its primary rule gives.
int kel529(KelContext *ctx, int32_t id, int32_t plant);
// Copies the general and target statistics of source into target, keeping target's identity.
int kel52b(KelNode *source, KelNode *target);
// Per-branch class counts (matrix[i + j * B], B branches by C classes).
int kel534(KelContext *ctx, int32_t id, int32_t plant, int validation, int fill, double *matrix, int32_t *size);

// ----- rules of a node -------------------------------------------------------------------------------
int kel532(KelContext *ctx, int32_t id, int32_t plant, KelMemr *rules, KelMemr *model_rules);
int kel538(KelContext *ctx, int32_t id, KelMemr *surrogates);
int kel524(KelContext *ctx, int32_t id, int32_t second, int32_t type, int32_t kind, KelMemr **out);
int kel52a(KelContext *ctx, int32_t id, int32_t second, int32_t branches, KelMemr **out);
int kel_nlib_get_memr_copy_rule(KelMemr *memr, const KelRule *rule);
int kel533(KelContext *ctx, int32_t id, KelNode *node, int32_t input);
int kel520(KelContext *ctx, int32_t source, int32_t target);
int kel537(KelContext *ctx);
// which 3: the primary and competing rules as well as the surrogates.
int kel522(KelNode *node, int32_t which);
int kel523(KelContext *ctx, int32_t id, int32_t n, const int32_t *inputs, int32_t keep);

// ----- pruning, ghosts and removal -------------------------------------------------------------------
int kel535(KelContext *ctx, int32_t id, int32_t plant);
int kel536(KelContext *ctx);
int kel525(KelTree *tree, int32_t id);
int kel526(KelContext *ctx, int32_t id, int32_t *ghost);
int kel527(KelContext *ctx, int32_t id, int32_t ghost);
int kel528(KelContext *ctx, int32_t id, int32_t ghost);
int kel521(KelContext *ctx, int32_t first_plant);

// ----- the rule of the categories that reach a node ---------------------------------------------------
int kelr01(KelContext *ctx, KelRule *rule, int32_t input, int32_t id);
