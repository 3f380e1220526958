// The evaluation of the subtree sequence: building the sequence of the current plant (or of every
// plant), the measure it is evaluated by with its proportion and label, the top-proportion
// assessment, the split values of the split-order construction, the variable importance once per
// model, and the release of what the evaluation keeps in the tree: the sequence of a plant with
// its builder (slot -1) and the variable-importance capsule (slot -2).
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelName256;
struct KelNode;
struct KelNgen;

// Overview bits of the derived states that a new sequence invalidates.
constexpr uint32_t KEL_TROV_DERIVED_MASK = 0x370;
constexpr uint32_t KEL_TROV_IMPORTANCE_DONE = 0x10;
constexpr uint32_t KEL_TROV_SEQUENCE_DONE = 0x40;

int kel_eval_subcap_free(KelTree *tree, int32_t slot);
int kel072(KelContext *ctx);
int kel082(KelTree *tree);

// The sequence step: kel075 (measure 0 .. 9, 10 the parameter block's own; proportion or the
// missing value; fallback base measure for an id above 9) rebuilds, evaluates and chooses; its
// work is kel_eval_sequence, which kel075 calls.
int kel075(KelContext *ctx, int32_t measure, double proportion, void *unused, int32_t fallback);
int kel_eval_sequence(KelContext *ctx, int32_t measure, double proportion, int32_t fallback);
int kel076(KelContext *ctx);
int kel_eval_seq_forest(KelContext *ctx);
int kel070(KelContext *ctx);
int kel074(KelContext *ctx, int32_t measure, double proportion, int32_t maximum, KelName256 *label);
int kel071(KelContext *ctx, int32_t with_priors);
int kel_eval_ngen_split(KelContext *ctx, KelNode *node, KelTgen *g, int32_t size, int32_t *indexes, double *scores,
                        double *weights);
// Variable importance of the model, computed at most once: 0, or 1 when none can be computed.
int kel083(KelContext *ctx);

// The boosting model's validation pass: reads the validation table and stores the validation fit
// statistics of every iteration.
int kel379(KelContext *ctx);
