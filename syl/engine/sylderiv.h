// The values of the derived treatment target of an uplift tree ("0_TREAT_Y", role 17): one slot per
// training observation, in the order of the rows of a pass, filled once by the treatment statistics
// of the root and put into every row of the later passes by the pass buffer, so that the node
// regressions and the searches by the REGRESSION criterion read the row's own value.
#pragma once

#include <cstdint>

#include "kel/kel.h"

// The filled values of the derived variable at 1-based position `position`: 0 with their count and
// slots, 1 when the variable is absent or its values are not filled yet (outputs 0 and null), or an
// error of the variable set.
int syl_deriv_values(KelContext *ctx, int32_t position, int64_t *count, double **values);
// Whether the derived variable holds its values (errors count as no).
bool syl_tfam_derived_filled(KelContext *ctx, int32_t position);
