// The decision values that the node statistics tasks (kinds 1, 2 and 13) read from variables: with
// the parameter block's decision variables, one value (missing until a row is read) and one row
// column per decision, blocks of the training pool.
#pragma once

#include <cstdint>

#include "kel/kel.h"

// Takes the arrays for the parameter block's decisions: -388 without decisions or with fewer than
// `read` (the values the statistics read); -374 when the pool has no room (nothing stays taken).
int syl_task_take_decisions(KelContext *ctx, int32_t read, bool row_layout, int32_t *count,
                            const int32_t **positions, int32_t **columns, double **values);
// Gives the arrays back (either may be null) and clears the count.
void syl_task_give_decisions(KelContext *pool, int32_t *count, int32_t **columns, double **values);
