// The multi-pass training engine: the entries that the front end and the tree library call.
#pragma once

#include <cstdint>

#include "kel/kel.h"
#include "kel/tree/kelctx.h"
#include "syl/engine/sylinds.h"

// Bits of the context's 64-bit flag word that the engine keeps: initialisation of a training run
// has begun with the interactive mode open, or has ended (both: begun).
constexpr uint64_t SYL_INIT_INTERACTIVE = 0x100000;
constexpr uint64_t SYL_INIT_ENDED = 0x200000;
constexpr uint64_t SYL_INIT_BEGUN = SYL_INIT_INTERACTIVE | SYL_INIT_ENDED;
constexpr uint64_t SYL_MODEL_CONFORMED = 0x2;  // the parameters are conformed already
constexpr uint64_t SYL_MODEL_READ = 0x40000;   // the model was read from a saved model
// Bits of the context's 32-bit flag word: only SAVE may run (INITONLY), editing statements run.
constexpr uint32_t SYL_RUN_LOCKED = 0x20000;
constexpr uint32_t SYL_RUN_EDITING = 0x80000;
// The treatment model option of the parameter block's option word.
constexpr uint32_t SYL_TGEN_TREATMENT = 0x200000;

// Engine states of the statements (the ids of their history records).
enum : int32_t {
  SYL_STATE_DECLARE = -250, SYL_STATE_DECLARE_LAST = -201, SYL_STATE_INTERACT = -200, SYL_STATE_TRAIN = -191,
  SYL_STATE_CVLAMBDA = -189, SYL_STATE_ASSESS = -150, SYL_STATE_SAVE = -149, SYL_STATE_RESULT = -147,
  SYL_STATE_MACRO = -144,
};

// kel308 (context, rows, state) is the gate of every statement (kel/kel.h); kel309 the second
// reader hook, not available here.
int syl_min_end_initialization(KelContext *ctx);
// 1 in *out when a treatment variable exists and the parameter block asks for a treatment model.
int syl642(KelContext *ctx, int32_t *out);

// Engine entries built with training (each answers -387 until then).
int syl191(KelContext *ctx, int32_t mode, int32_t node);
int syl318(KelContext *ctx, int32_t node);
int syl580(KelContext *ctx, int32_t measure, double proportion, int32_t prune_data, int32_t priors, int32_t a,
           void *b);
int syl581(KelContext *ctx, int32_t mode, int32_t size);
int syl582(KelContext *ctx);
int syl583(KelContext *ctx);
int syl584(KelContext *ctx, VekDataSet *table);
int syl610(KelContext *ctx);
int syl787(KelContext *ctx);
int SylPlrCVLambda(KelContext *ctx, double *best);
int SylPlrWrap(KelContext *ctx, int32_t mode, void *unused);
int syl_min_recompute_train_grping(KelContext *ctx);
int syl_min_recompute_train_tree(KelContext *ctx);
