// Scoring one observation with a WOE-group model: its GLM over the leaves gives every group the
// weight of evidence of the branch the observation reaches and the leaf's number.
#pragma once

#include "kel/kel.h"

struct SylScoreContext;
struct KelScoreContext;

int syl_score_woegroup_do(KelContext *ctx, SylScoreContext *sc, KelScoreContext *s, const double *values);
