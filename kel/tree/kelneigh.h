// Services of neighbouring subsystems that the run context, the tree store and the planting call.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelEditOperationStack;
struct KelNode;
struct KelNgen;

// Node library: creates count node capsules under consecutive ids in a plant and registers them.
int kel530(KelContext *ctx, int32_t first_id, int32_t parent, int32_t plant, int32_t count, int32_t option,
           void *out);
// Node capsule: its general statistics.
int kel160(KelNode *node, KelNgen **statistics);
// Class-target descriptor: marks its per-class statistics unset.
int kel474(void *descriptor);
// Removes the grown model (flag: also the target descriptor of slot -3).
int kel562(KelContext *ctx, int32_t flag);
// Edit-operation stack: drops every record (no tree: no subtree is touched).
int kel060(KelEditOperationStack *stack, KelTree *tree);
// Metadata catalog: closes the handle's library member and deletes its private pool.
int kel779(KelCatalogHandle *handle);
// Name-server image of generated variable names: releases it and the position list.
int kel86f(KelContext *ctx);
