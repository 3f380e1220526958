// Private helpers shared by the node library's modules.
#pragma once

#include <cstdint>

#include "kel/kel.h"

// 0 when count more ids fit above the highest one; otherwise raises the stop condition with its
// four values and gives 289.
int kel_nlib_id_range(KelContext *ctx, KelTgen *g, int32_t count);

struct KelNode;
struct KelNgen;
struct KelTrov;

// Second flag word of the context: the target is an interval target.
constexpr uint64_t KEL_NLIB_INTERVAL_TARGET = 0x1000;
// Overview flags set after every change of the visible tree.
constexpr uint32_t KEL_NLIB_TROV_CHANGED = 0xC0000;

// The node of an id in a plant (-1 the current one) and its general statistics.
int kel_nlib_node(KelContext *ctx, int32_t id, int32_t plant, KelNode **node, KelNgen **stats);
// Registers an id in the current plant (growing the store once when it is full) and stores the capsule.
int kel_nlib_register(KelContext *ctx, int32_t id, void *capsule);
// Marks a change of the visible tree on the overview and the context.
int kel_nlib_visible_changed(KelContext *ctx, KelTrov *v);
// A new node capsule with fresh general and target statistics (flag 0x04, no parent links set),
// not yet in the store.
int kel_nlib_make(KelContext *ctx, int32_t id, int32_t parent, KelNode **node, KelNgen **stats);
// Frees a node capsule that is not in the store.
void kel_nlib_drop(KelNode *node);
// Depth and depth factor of a node below p (null: a root); the parent's branch count used.
void kel_nlib_set_depth(KelNgen *x, const KelNgen *p, int32_t parent_branches, int16_t *parent_children);
