// Print-layout tables: fixed-width tables whose columns are bound to fields of the caller, laid
// out for the line size and printed to the listing a line at a time.  A table keeps every block it
// hands out in a pool of its own, released with the table.
#pragma once
#include <cstdint>

#include "dsup/dsup.h"

constexpr int32_t VEK_PRL_VERSION = 910404;

// One column: its format code, the catalogue message of its header, its width and decimals and
// the field it shows.
struct VekPrlColumn {
  char format[8];
  int32_t set, message;
  int32_t width, decimals;
  void *address;
};

// A column entry: the type character ('c' text, 'f' fixed, 'p' probability; blank when the column
// was taken out) and its descriptor.
struct VekPrlEntry {
  char type;
  VekPrlColumn column;
};

// A group of columns kept together on a line.
struct VekPrlGroup {
  VekPrlGroup *next;
  int32_t first, last;  // column numbers from 1
};

struct VekPrlTable {
  int32_t version;      // VEK_PRL_VERSION
  int32_t status;       // bit 2: an allocation failed
  void *laidOut;        // the layout of the columns (host's), null until laid out
  int32_t columnCount;  // columns the table was created for
  int32_t defined;      // columns defined so far
  VekPrlEntry *columns; // columnCount entries, column k at k - 1
  VekPrlGroup *groups;  // the group list
  int32_t identity;     // the identity column, 0 none
  int32_t titleSet, titleMessage;
  int32_t headerPrinted;
  VekPool *pool;        // every block of the table
};

// What a column removal keeps to put the columns back: the group entries unlinked and the columns
// cleared.
struct VekPrlUndoGroup {
  VekPrlUndoGroup *next;
  VekPrlGroup *group;
  VekPrlGroup *predecessor;  // null: the group was first
};
struct VekPrlUndoColumn {
  VekPrlUndoColumn *next;
  int32_t column;
  VekPrlColumn copy;
  char type;
};
struct VekPrlUndo {
  VekPrlUndoGroup *groups;
  VekPrlUndoColumn *columns;
};

// A new table of `columns` columns; null without memory.
VekPrlTable *zprli(int columns, int grouping, int spacing);
// Defines the next column (header: catalogue message set/message; type 'c', 'f' or 'p'; field the
// value it shows); its number, or -1 when the table is full or without memory.
int zprldx(VekPrlTable *t, const char *format, int set, int message, char type, void *field, int width, int decimals);
// The column that identifies a line: 0, or -1 for a column not defined.
int zprlid(VekPrlTable *t, int column);
// The title: catalogue message set/message.
int zprltdx(VekPrlTable *t, const char *code, int level, int set, int message, int columns, const char *mark);
// Lays the columns out for the line size: the lines one row needs (1 when it fits on a line), or
// -1 without memory.
int zprle(VekPrlTable *t, const char *style, int flags);
// 0 when `routine` may work on the table, -1 (with a debug line) otherwise.
int zprlzv(VekPrlTable *t, const char *routine);
// A block of the table's memory (zprlzmm clears it); null without room.  zprlzmr releases one.
void *zprlzmg(VekPrlTable *t, int64_t bytes);
void *zprlzmm(VekPrlTable *t, int64_t bytes);
void zprlzmr(VekPrlTable *t, void *block);
// Prints a line of the bound fields (the title and the headers before the first line).
int zprlpr(VekPrlTable *t);
// Releases the table with all its memory.
void zprlt(VekPrlTable *t);
// Removes columns first..last (first > 0), keeping in *undo (when given) what puts them back;
// first = 0 puts back what *undo holds and releases it.  0, or -1.
int zprldel(VekPrlTable *t, int first, int last, VekPrlUndo **undo);
