// Host formats as PMML expressions: an Apply of "VEK-FORMAT-<suffix>" (or of a user's format) to
// a field, written inside the element that is open, so that a consumer of the document can give a
// value the text the host's format gives it.
#pragma once
#include <cstdint>

#include "dsup/vekds.h"

struct PmmlObject;

enum PmmlFormatKind : int32_t {
  PW_FORMAT_PLAIN = 0, PW_FORMAT_HOUR = 1, PW_FORMAT_QUARTER = 2, PW_FORMAT_WEEKDAY = 3, PW_FORMAT_TIME = 4,
};

struct PmmlFormatEntry {
  const char *name;     // host format name; sorted ascending within a table
  const char *suffix;   // the function is "VEK-FORMAT-" followed by it
  int32_t min_width;
  int32_t default_width;
  PmmlFormatKind kind;
  int32_t normalise;
  const char *const *patterns;  // one per width from the minimum to the default width, or null
};

// Three-way comparison of a counted text with a zero-terminated one (-1, 0, 1).
int zstrdif(const char *text, int length, const char *zero_terminated);
// Binary search of a sorted table by name: the entry, or null.
const PmmlFormatEntry *find_format(const char *name, int length, const PmmlFormatEntry *table, int count);
// The format tables: numeric (type 1) and character (type 2).
const PmmlFormatEntry *pw_format_table(int type, int *count);

// Writes the expression of a variable's format: 0, or 1 when the format cannot be expressed or is
// too narrow (a message has then been written to the log and into the document).  type: 1 numeric,
// 2 character; normalise_width 0 for none.
int zpwfmt(PmmlObject *object, const char *name, int name_length, int type, const char *format, int format_length,
           int width, int decimals, int normalise_width);
// The same from a variable's attribute record; option bit 1 takes the normalisation width from the
// record (the width of its formatted value).
int zpwfmt2(PmmlObject *object, const VekVarAttr *variable, int options);
