// Training of the gatm model kind: the start of the model, the one-tree-per-input growth and the
// refits, and the working case of an observation that every pass over a gatm tree sees.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelModelVariableMap;

// Overview flags of a gatm tree: left out of the refits; in training (left out of the model's sum).
constexpr uint32_t SYL_GATM_NO_REFIT = 0x10000;
constexpr uint32_t SYL_GATM_IN_TRAINING = 0x20000;

// Starts the model once: 0 (also when started already), or 115 after note 600/115 when a level of
// the response is too rare.
int syl_rday_gatm_init(KelContext *ctx, KelModelVariableMap *map);
// After a gatm model was read from a saved model: its trees' inputs back in the model variable map,
// the model started, and its average (saved as the GATM setting) in use.
int syl_rday_gatm_read(KelContext *ctx);
// syl_rday_gatm (context) is declared with the engine's entries (sylengine.h).

// The working case of an observation: its target becomes the response's step from the model without
// the trees in training (the model's value by kel86d, with the capacity and the leaf arrays as its
// scratch) and *factor the weight it carries (the binomial variance of a class response, else 1):
// 0, or 1 when the observation cannot be used (a missing response, a probability too near 0 or 1).
int syl_rday_gatm_case(KelContext *ctx, double *values, int32_t target_position, int32_t response_position,
                       int32_t capacity, int32_t *ids, double *weights, double *factor);
