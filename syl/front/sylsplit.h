// SETRULE and SPLIT: parsing of the statement and building of the user's rule in the node's rule
// memory.
#pragma once

#include <cstdint>

#include "dsup/vekparse.h"
#include "kel/tree/kelctx.h"

// The node addressed, the input of VAR= (-1 without), and the rule memory holding the built rule
// (null when no rule was given).
int syl_grm_setrule_split(KelContext *ctx, VekStmtRecord *r, int32_t *node, int32_t *variable, KelMemr **memr);
// One-tree-per-input models: the root of the input's tree, planted when the input has none.
int syl_grm_setrule_node_given_var(KelContext *ctx, int32_t variable, int32_t *node);
