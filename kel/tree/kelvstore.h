// The run context's storage of the variable set and of the level tables (or new-variable records)
// that hang from its variables.
#pragma once

#include <cstdint>

#include "kel/tree/kelctx.h"
#include "kel/vars/kelvars.h"

int kel759(KelContext *ctx, int32_t n);
int kel760(KelContext *ctx, int32_t extra);
int KelMemVsetAllocWithoutNvars(KelContext *ctx);
int kel761(KelContext *ctx, int32_t *position);
int kel756(KelContext *ctx, int32_t role, int32_t position, int32_t flags, int32_t levels, int32_t width,
           int32_t *out_position);
int kel758(KelContext *ctx, int32_t position, int32_t *levels);
int kel75a(KelContext *ctx, int32_t position, int32_t count, KelLevelTable **out);
int kel75b(KelContext *ctx, int64_t n, int32_t position, KelNewVariableRecord **out);
// The position (-1 when none) and level table of the variable holding a role: 0, or 1 when no
// variable holds the role or it has no level table.  A null table asks for the position only.
int kel_vstore_role_table(KelContext *ctx, int32_t role, int32_t *position, KelLevelTable **table);
