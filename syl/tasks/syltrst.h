// Treatment statistics of uplift trees: one uplift estimate per observation of a node sample, the
// event rate of the treated observations near it minus that of the control observations near it,
// "near" meaning neighbours in the order of a key.  syl643 (declared with the engine's sample-task
// operations) reads the treated level and the class factors from the tree; syl641 is the window
// routine itself.
#pragma once

#include <cstdint>

#include "kel/kel.h"

// The moving-window estimate.  event: the target class that counts as an event; treated: the
// treatment level of the treated group; factors: per-class factors of a binary target (may be
// null); window: the largest window of each group (its half is the least); ctx: whose training
// pool gives the scratch block.  n observations with weights (null: 1.0 each), outcomes (class
// indexes), treatments (levels) and keys (missing: sorted last; the array is put back in the order
// it came in).  estimates may be the outcome array.  0; 58 when a window cannot be filled (nothing
// estimated); 59 when the observations with a missing key lack treated or control weight (theirs
// are missing, the others valid); -388 for n below 1; -374.
int syl641(int32_t event, int32_t treated, const double *factors, int32_t window, KelContext *ctx, int64_t n,
           const double *weights, const double *outcomes, const double *treatments, double *keys, double *estimates);
