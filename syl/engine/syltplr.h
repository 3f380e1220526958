// Task kind 5, the penalised-regression fit of a queued candidate model: the operations the task
// family calls for it (bytes, init, accumulation, end).
#pragma once

#include "kel/kel.h"

struct SylTaskSetup;
struct SylTask;

// The bytes of the candidate's work arrays for the pass (no record bytes: the record is the
// request's capsule).
int syl_tplr_bytes(KelContext *ctx, SylTaskSetup *setup);
// Sets the capsule up for the pass; the setup's record becomes the capsule and its request is
// cleared (the task owns it now).
int syl_tplr_init(KelContext *ctx, SylTaskSetup *setup);
// One observation; an observation the model cannot code is left out.
int syl_tplr_accum(KelContext *ctx, SylTask *entry, const double *row);
// Fits the capsule and gives its arrays back; the entry forgets the capsule.
int syl_tplr_finish(KelContext *ctx, SylTask *entry);
