// Coded settings and option bits of the tree-generation block: setters and getters.
#pragma once

#include <cstdint>

#include "kel/kel.h"

constexpr int32_t KEL_CRITERION_UNSET = 15;

// The run's missing-value policy: the stored one (result 0), or the default of the run (result 1).
int kel438(KelContext *ctx, int32_t *policy);
// Set and clear option bits of flag word 1 (the sequence-data group keeps exactly one member).
int kel717(KelContext *ctx, uint32_t bits);
int kel718(KelContext *ctx, uint32_t bits);
// Set and clear option bits of flag word 5.
int kel71a(KelContext *ctx, uint32_t bits);
int kel71b(KelContext *ctx, uint32_t bits);
// The splitting criterion (0 .. 14), checked against the target kinds of the context.
int kel710(KelContext *ctx, int32_t criterion);
int kel434(KelContext *ctx, int32_t *criterion);
int kel719(KelContext *ctx, int32_t kind);
int kel700(KelContext *ctx, int32_t *kind);
int kel715(KelContext *ctx, int32_t policy);
int kel720(KelContext *ctx, int32_t price);
int kel701(KelContext *ctx, int32_t *price);
// p-value adjustment bits (negative: keep them) and adjustment input count.
int kel721(KelContext *ctx, int32_t bits, int32_t inputs);
int kel703(KelContext *ctx, int32_t *bits, int32_t *inputs);
int kel72a(KelContext *ctx, int32_t code);
int kel72b(KelContext *ctx, int32_t code);
int kel722(KelContext *ctx, int32_t method);
// Subtree choice: 0x1000 by assessment, 0x2000 largest, 0x4000 with the given number of leaves.
int kel723(KelContext *ctx, int32_t bits, double leaves);
int kel71c(KelContext *ctx, uint32_t bits);
int kel71d(KelContext *ctx, uint32_t bits);
int kel71g(KelContext *ctx, int32_t type, int32_t method);
int kel43g(KelContext *ctx, int32_t level, int32_t *method);
int kel43f(KelContext *ctx, int32_t v, int32_t *method);
int kel714(KelContext *ctx, int32_t value);
int kel436(KelContext *ctx, int32_t *value);
int kel71f(KelContext *ctx, int32_t v, int32_t value);
int kel43c(KelContext *ctx, int32_t *mode);
int kel43b(uint32_t bits, int32_t *flag);
// The event text kept in the block until the target's levels are known.
int kel_init_set_event_tgen(KelContext *ctx, int32_t length, const char *text);
// Leaf size and split size made consistent: the effective leaf size from them, and a split size that
// was not given set to twice it.  0, or the error of the block check or of the derivation.
int KelInitConformLeafSplitSize(KelContext *ctx);

// Target and decision conformance.
// The target's kind in the run's model flags: 0, or 1 when there is no typed target.
int KelInitConformY(KelContext *ctx);
// Whether the decision alternatives are the target's own levels: sign 1 yes (the descriptor's
// level map then leads every target level to its decision), -1 no, 0 not known yet.
int kel_init_check_data_decision(KelContext *ctx, int32_t *sign);
// The data priors of the class target: 0, or 1 when there is nothing to derive them from.
int kel430(KelContext *ctx);
// The run's decision matrix from the target, the decision variable and the decision costs.
int kel431(KelContext *ctx);

// Per-level values of the decision variable: one level by its text, every level, read back.
int kel711(KelContext *ctx, int32_t length, const char *text, double value);
int kel712(KelContext *ctx, double value);
int kel435(KelContext *ctx, int32_t length, const char *text, double *value);
// The target's event level: set by its text (153 for an interval target, 203 for a text that is no
// level) and read back as its formatted text and index.
int kel713(KelContext *ctx, int32_t length, const char *text, int32_t *index);
int kel43e(KelContext *ctx, int32_t n, int32_t *length, char *text, int32_t *index);
// The levels of the user's target as a list for a message ("0, 1"; "..." when they do not fit in
// capacity bytes): 0, or 1 when the target has no level table.
int kel_init_target_level_list(KelContext *ctx, int32_t capacity, char *out);
// Decision information of the class target: class and decision counts, whether the decisions are
// profits, and the decision matrix (decision-major).
int kel437(KelContext *ctx, int32_t *classes, int32_t *decisions, int32_t *flag, double **matrix);
// Prior information: prior mode (1 equal, 2 data, 4 proportional, 8 explicit), class count, priors.
int kel702(KelContext *ctx, int32_t *mode, int32_t *classes, double **priors);
// Subtree choice as read back: bits, leaf count, assessment measure and sequence state.
int kel704(KelContext *ctx, int32_t *bits, int32_t *leaves, int32_t *measure, int32_t *state);

// Declares a variable with its role, measurement level (0 nominal, 1 ordinal, 2 interval, 3
// undetermined) and level order (5: none given); a target declaration also records the target kind
// and chooses or checks the splitting criterion.  170 when the name is declared already.
int kel725(KelContext *ctx, int32_t length, const char *name, int32_t role, int32_t level, int32_t order,
           int32_t *position);
// Gives a variable found by name role 3: 0, or 1 when there is no such variable.
int kel727(KelContext *ctx, int32_t length, const char *name);
// Undetermined levels from the training table: character variables nominal, numeric ones interval.
int KelInitVsetDefaultType(KelContext *ctx);
// Boosted and GATM models: the target gives way to the interval pseudo target.
int KelInitRolePhylum(KelContext *ctx);
// Application mode (2 refused), assessment measure, node-model settings by item.
int kel70b(KelContext *ctx, int32_t value);
int kel707(KelContext *ctx, int32_t measure);
int kel726(KelContext *ctx, int32_t item, int32_t value);

// Parameter conformance: the assessment measure resolved (10: the block's own) with 150 for a
// decision measure without decision data and 205 for the lift measure of an interval target; the
// PRIORSPLIT and COSTSPLIT bits as 0 or 1.
int kel397(KelContext *ctx, int32_t measure, int32_t *resolved);
int kel432(KelContext *ctx, int32_t *prior_split, int32_t *cost_split);
// The allocations that need the data, after the counting pass: 0, or the stops 120 (no target
// level), 267 (ordinal classes and decisions differ) and 314 (WOE grouping without two levels).
int kel396(KelContext *ctx);
// Caps maximum branches, atoms and interval bins at the training row count when it is known.
void kel_init_cap_by_rows(KelContext *ctx, KelTgen *g);

// Priors and decision costs.  Prior modes: 1 equal, 2 or 4 proportional, 8 explicit (for n levels).
int kel706(KelContext *ctx, int32_t mode, int32_t levels);
// A constant cost, or a cost variable, for decision d (below 0: the decision whose level text is
// given).  An unknown text gives -325.
int kel708(KelContext *ctx, int32_t d, int32_t length, const char *text, double value);
int kel709(KelContext *ctx, int32_t name_length, const char *name, int32_t d, int32_t length, const char *text,
           int32_t *position);
// Makes the level table of variable v hold the n texts of width w stored one after the other.
int kel_grm_utility_vchr(KelContext *ctx, int32_t v, int32_t n, int32_t width, const char *texts);
// The PRIORS statement: equal, proportional, or level = probability pairs.
int kel_grm_priors(KelContext *ctx);
// Prior-adjustment factors from the root's validation counts (1: nothing to do), and every node's
// adjusted share of the validation weight.
int kel729(KelContext *ctx);
int kel728(KelContext *ctx);

// Size and count conformance of the parameter block to the data: 0; 171 (node-sample minimum above
// its maximum) and 316 (COSTSPLIT with an interval target) stop without a traceback entry.
int kel399(KelContext *ctx);
// Requested node ids: keeps, in place, the ids of live nodes of plant 0 and reports the others.
int kel398(KelContext *ctx, int32_t count, int32_t *ids, int32_t *kept);
// Variable positions: keeps, in place, each input variable once.
int kel39a(KelContext *ctx, int32_t count, int32_t *positions, int32_t *kept);
