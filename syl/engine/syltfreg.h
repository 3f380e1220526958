// The task-kind operations of the node regression kinds (10 and 13) as the operation family calls
// them: bytes, init (a node with nothing to fit or score drops its task and finishes the kind),
// one observation, the end of the pass, and the release of an abandoned task's blocks.
#pragma once

#include "kel/kel.h"

struct SylTask;
struct SylTaskList;
struct SylTaskSetup;

int syl_tfam_regression_bytes(KelContext *ctx, SylTaskSetup *setup, SylTaskList *list);
int syl_tfam_regression_init(KelContext *ctx, SylTaskSetup *setup);
int syl_tfam_regression_accum(SylTask *entry, double weight, double *row);
int syl_tfam_regression_finish(KelContext *ctx, SylTask *entry);
int syl_tfam_regression_release(SylTask *entry);
