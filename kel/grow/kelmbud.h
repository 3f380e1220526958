// Growing driver and training entries.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelRule;

// The tree overview's flag for a built subtree sequence.
constexpr uint32_t KEL_TROV_SEQUENCE_BUILT = 0x40;

int kel092(KelContext *ctx, int32_t start, int32_t levels);
int kel090(KelContext *ctx, int32_t id);
int kel091(KelContext *ctx);
int kel086(KelContext *ctx, int32_t id, int32_t mode, void *first_child);
int kel093();
int kel991(KelContext *ctx);
int kel094(KelContext *ctx);
int kel088(KelContext *ctx);
int kel085(KelContext *ctx);
// The worth of a caller's rule at a node, stored in the rule.
int kel087(KelContext *ctx, int32_t id, KelRule *rule);

// Services of the split search, the node models and the assessment that growing calls.
int kel300(KelContext *ctx, int32_t id, int32_t mode, KelRule *rule, int32_t part);  // node split search
int kel799(KelContext *ctx, int32_t id);                                            // surrogate search
int kel147(KelContext *ctx, int32_t id);  // fits a node's model (kelwing.h)
int kel149(KelContext *ctx, int32_t id);  // node-model split
int kel075(KelContext *ctx, int32_t measure, double proportion, void *unused, int32_t fallback);  // sequence
int kel083(KelContext *ctx);  // variable importance
