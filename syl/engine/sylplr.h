// Selection of the penalised-regression model (model kind 10): the selection state, the candidate
// entries of a bake-off round, the CVLAMBDA grid and the steps of the selection (the entries
// SylPlrWrap and SylPlrCVLambda are declared in sylengine.h).
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelMemr;
struct KelPlrCapsule;
struct KelPlrStore;
struct SylTaskQueue;

// Flags of an input variable in the selection state.
enum : uint8_t {
  SYL_PLR_INPUT = 0x1,
  SYL_PLR_MAIN_EFFECT = 0x2,
  SYL_PLR_MANY_LEVELS = 0x4,  // more categories than the maximum number of branches: a grouping rule
};
enum : uint32_t { SYL_PLR_INTERACTIONS = 0x1 };  // two-way interactions allowed (PLRNWAY above 1)

// One candidate of a round: its fitted capsule and the one or two variables of the term it adds
// (forward) or leaves out (backward).
struct SylPlrCandidate {
  KelPlrCapsule *capsule;
  int32_t variable_count;
  int32_t variables[3];
  int32_t queued;  // handed to the engine's queue
  int32_t fitted;  // the data passes that serve the queue have run
  SylPlrCandidate *previous;
  SylPlrCandidate *next;
};

struct SylPlrSelection {
  uint32_t flags;
  SylPlrCandidate *first, *last;  // the round's candidates in queue order
  KelPlrCapsule *model;           // the accepted model; none before the first forward round
  SylTaskQueue *task_queue;
  KelMemr *grouping_rules;        // a grouping rule per many-level input, or none
  KelPlrStore *store;             // the final model's store (when storing)
  int32_t input_count;
  int32_t slot_count;             // variables + 1 (variables are numbered from 1)
  uint8_t *variable_flags;        // [slot count]
  int32_t maximum_branches;
  int32_t many_level_count;
  int32_t largest_nominal, largest_ordinal;
  int32_t maximum_terms;
  int32_t main_count;
  int32_t *main_effects;          // [maximum terms]
  int32_t interaction_count;
  int32_t *interaction_starts;    // [maximum terms + 1]; interaction k: members start[k] .. start[k+1]-1
  int32_t member_count;
  int32_t member_capacity;
  int32_t *interaction_members;   // [2 x maximum terms]
};

struct SylPlrLambdaGrid {
  uint32_t flags;  // 0x1: the values are powers of ten
  const double *values;
  double upper;
  double lower;
  int32_t count;
  double step;
};

int syl_plr_wrap_init_struct(KelContext *ctx, SylPlrSelection *s);
int syl_plr_wrap_forward(KelContext *ctx, SylPlrSelection *s);
int syl_plr_wrap_backward(KelContext *ctx, SylPlrSelection *s);
// The best candidate of the round: direction above 0 takes the smallest criterion, else the
// largest; ties keep the earlier candidate.  Every other capsule and every entry is released.
int syl_plr_wrap_fit_list_bakeoff(KelContext *ctx, SylPlrSelection *s, int32_t direction, KelPlrCapsule **out,
                                  int32_t *count, int32_t *variables, double *best);
int syl_plr_wrap_remove_one(KelContext *ctx, SylPlrSelection *s);
// Files the selection's model in a new store (tree slot -18) with its one-term-removed models and
// ranks the inputs; the model belongs to the store afterwards.
int syl_plr_wrap_store(KelContext *ctx, SylPlrSelection *s);
int syl_plr_wrap_vrnk(KelContext *ctx, KelPlrStore *store);
// The CVLAMBDA grid from the tree-generation block, checked (-166).
int syl_plr_cv_init_struct(KelContext *ctx, SylPlrLambdaGrid *grid);

