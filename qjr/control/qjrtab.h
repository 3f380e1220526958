// The printed tables of the regression step: a table is defined with its columns, filled row by
// row and printed to the listing with aligned columns.  With the debug switch "qjrtables" every
// table is also written to the listing as lines of comma-separated values at full precision
// ("#qjr" lines), so that tests can read the values back.
#pragma once
#include <cstdint>

enum : uint8_t { QJR_COL_TEXT = 1, QJR_COL_NUMBER = 2, QJR_COL_INTEGER = 3 };
enum : uint8_t { QJR_CELL_EMPTY = 0, QJR_CELL_TEXT = 1, QJR_CELL_NUMBER = 2, QJR_CELL_BLANK = 3 };

struct QjrColumn {
  const char *name;
  const char *header;
  uint8_t kind;
  int8_t decimals;  // numbers: digits after the point; -1 shortest form of 8 significant digits
};

struct QjrCell {
  uint8_t kind;
  double value;
  char text[264];  // names of effects (up to 200 characters) and level texts
};

struct QjrTable {
  const char *name;
  const char *label;
  int32_t columns, maxColumns;
  QjrColumn *column;  // maxColumns, from the procedure pool
  int32_t rows, capacity;
  QjrCell *cells;  // capacity x columns, from the procedure pool
};

// A table of at most `capacity` rows and `maxColumns` columns; 0, or 1016 without memory.
int qjr_table_begin(QjrTable *t, const char *name, const char *label, int capacity, int maxColumns = 16);
void qjr_table_column(QjrTable *t, const char *name, const char *header, uint8_t kind, int decimals);
// A new row (cells empty); null when the table is full.
QjrCell *qjr_table_row(QjrTable *t);
void qjr_cell_text(QjrCell *row, int column, const char *text, int length);
void qjr_cell_number(QjrCell *row, int column, double value);  // a missing value prints "."
void qjr_cell_blank(QjrCell *row, int column);
// Prints the table and releases its cells.
void qjr_table_end(QjrTable *t);
// A label and value table of one row per line ("factoid").
void qjr_factoid(const char *name, const char *label, int lines, const char *const *labels, const char *const *values);
// A centred or left text line of the listing.
void qjr_note(const char *text);
