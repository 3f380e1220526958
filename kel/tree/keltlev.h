// The final order of a class variable's levels, carried to every structure with one entry per
// level: the level table, and for the target the parameter block's per-level arrays and the
// class-target descriptor.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelLevelTable;

int kel557(KelContext *ctx, int32_t variable, KelLevelTable *table, int32_t n, const int32_t *permutation);
int kel558(KelContext *ctx, int32_t variable, KelLevelTable *table);
