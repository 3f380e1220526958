// The display text of a variable's format, as the host writes formats ("BEST12.", "$CHAR8.",
// "COMMA10.2"), for score code and for the variable set.
#pragma once

#include <cstdint>

// buffer: 40 bytes, blank-filled; type 1 numeric, 2 character; length: the variable's length.
// Returns 1 when the value needs formatting, 0 when a character value is written as it is.
int zdmfmts(char *buffer, int32_t *out_length, int32_t type, int32_t format_width, int32_t format_decimals,
            int32_t length, const char *format_name, int32_t format_name_length);

struct VekVarAttr;
// The same from a variable's attribute record (its format's name, width and decimals, its type and
// length).
int zdmfmt(char *buffer, int32_t *out_length, const VekVarAttr *attr);
