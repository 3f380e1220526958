// The GLM over the leaves of a grouping model (tree slot -14), as the procedure's scoring, its
// score code and the grouping task use it.  Every entry checks its object first (-390).
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct SylGlmLeafModel;
struct SylSampleTask;

// The object of slot -14: 0 and the object, 1 and null when there is none or it is stale.
int syl768(KelContext *ctx, SylGlmLeafModel **out);
// Creates (or reuses) the object over every plant of the model variable map.
int syl764(KelContext *ctx, SylGlmLeafModel **out);
// Builds its leaf positions and model variables (prepared for scoring).
int syl775(SylGlmLeafModel *model);
// *fitted: 1 when the optimiser fitted it; *ready: 1 when prepared as a WOE-group model.
int syl760(SylGlmLeafModel *model, int32_t *fitted);
int syl761(SylGlmLeafModel *model, int32_t *ready);
// The group of a variable: its place in the plant list, its plant, its leaf count, the values of its
// leaves (WOE groups), its summary value and its leaves' rule values; 1 when the variable has no plant.
int syl769(SylGlmLeafModel *model, int32_t variable, int32_t *position, int32_t *plant, int32_t *leaves,
           double **leaf_values, double *summary, double **rule_values);
// The grouping task's services: the score of one row for a group (the residual with that group's
// plant left out), the split search of a group's sample, and the model's columns in the pass rows.
int syl772(SylGlmLeafModel *model, int32_t plant, const double *row, double *score);
int syl773(SylGlmLeafModel *model, SylSampleTask *sample, int32_t plant);
int syl786(SylGlmLeafModel *model, int32_t capacity, const int32_t *column_map);
