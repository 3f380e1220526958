// The parsed MODEL statement as the host's effect parser (zeffect) leaves it: a table of rows of a
// count and a list.  Row 1: the continuous inputs, row 2 the class inputs (variable numbers, in the
// order they first appear); row 5 the chain of effects (count, -1 for none, and the first effect).
// The lists of an effect index the continuous and class lists.
#pragma once
#include <cstdint>

struct ZefEffect {
  ZefEffect *next;
  int16_t interval_count;
  int32_t *interval;
  int16_t crossed_count;
  int32_t *crossed;
  int16_t nested_count;
  int32_t *nested;
  int32_t name_length;  // -1 when none
  const char *name;
};
struct ZefRow {
  int32_t count;
  void *list;  // int32 variable numbers, or the first ZefEffect
};
constexpr int ZEF_ROWS = 8;
constexpr int ZEF_CONTINUOUS = 1, ZEF_CLASS = 2, ZEF_EFFECTS = 5;
struct ZefTable {
  ZefRow row[ZEF_ROWS];
};

// The effect-parse state of a statement (zefprsi): the most variables one effect may hold, a
// second setting, and two list heads.
struct ZefState {
  int16_t limit;
  int16_t setting;
  void *heads[2];
};
