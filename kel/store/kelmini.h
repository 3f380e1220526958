// Readers of single record groups of a saved model, called by the reader's loop with the group's
// first row already read (row: id, x, y; label: 16 bytes); each reads to the group's last row.
#pragma once

#include "kel/data/kelin.h"
#include "kel/kel.h"

int kel_min_data_name(KelContext *ctx, KelDataSetReader *source, double *row, char *label);
