// Services of neighbouring subsystems that the data passes of the variables call.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelGeneBuffer;

// Frame: derives the class information of the class-target descriptor from the counted target
// levels; 0 done, 1 nothing to derive, another code a failure.
int kel430(KelContext *ctx);

// Genotype buffer: a pass begins, a row is added to the current subject, the subject is complete,
// both subject buffers are emptied.
int KelGbufAccumBegin(KelGeneBuffer *buffer);
int KelGbufAccum(KelGeneBuffer *buffer, double *values);
int KelGbufSetComplete(KelGeneBuffer *buffer);
int KelGbufClear(KelGeneBuffer *buffer);

// Tree sequence: 1 when an earlier tree claims the row (its target is then set missing), 0 when not.
int kel283(KelContext *ctx, double *values);

