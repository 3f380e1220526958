// Clade copy, paste and import: the work functions behind CLADECOPY, CLADEPASTE and CLADEIMPORT,
// also called by the interactive component's clade request.
#pragma once

#include <cstdint>

#include "kel/tree/kelctx.h"

struct KelRuleLibrary;

// Copies the clade below node (negative depth limit: no limit) into the context's rule library.
int SylGrmCladeCopy(KelContext *ctx, int32_t node, int32_t depth_limit, int32_t *rules_held, int32_t *slots_used);
// Grows the library's clade under the leaf node and computes the new nodes' statistics.
int SylGrmCladePaste(KelContext *ctx, int32_t node, int32_t *rules_held, int32_t *slots_used);
// Grafts the subtree of a saved model on the leaf node; count gets the nodes read.
int SylGrmCladeImport(KelContext *ctx, VekDataSet *table, int32_t source, int32_t node, int32_t unused,
                      int32_t depth, int32_t *count);
int syl_grm_clade_stats(KelContext *ctx, int32_t node);
int syl_grm_clade_copy_rlib(KelContext *ctx, int32_t node, int32_t depth_limit, int32_t *count,
                            int32_t *largest_branches, KelRuleLibrary *library);
int syl_grm_clade_paste_rlib(KelContext *ctx, KelRuleLibrary *library, int32_t node);
