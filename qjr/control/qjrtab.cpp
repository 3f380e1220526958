// Printing the regression step's tables to the listing.
#define DSUP_MODULE "qjrtab"
#include "qjr/control/qjrtab.h"

#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"

namespace {
// Size of the line buffers on the stack. Since snprintf keeps one byte for the terminator, a table
// or factoid line is cut at 32767 characters.
constexpr int kMaxLine = 32768;

void out(const char *text, int length) { xpsout(text, length); }

// Returns snprintf's count, which is the length the text would need and may exceed the buffer, so
// a caller that uses it as a length passes it through clampLength first.
int fmtCell(const QjrColumn &c, const QjrCell &cell, char *buf, int size) {
  switch (cell.kind) {
    case QJR_CELL_TEXT:
      return std::snprintf(buf, static_cast<size_t>(size), "%s", cell.text);
    case QJR_CELL_NUMBER:
      // The missing value is caught before the numeric formats, so it prints as a dot in integer
      // and decimal columns alike.
      if (wzmis(cell.value)) return std::snprintf(buf, static_cast<size_t>(size), ".");
      if (c.kind == QJR_COL_INTEGER) return std::snprintf(buf, static_cast<size_t>(size), "%.0f", cell.value);
      // An integer column has already returned, so its decimals are ignored. Negative decimals
      // select eight significant digits: 1234.56789012 prints as 1234.5679.
      if (c.decimals >= 0) return std::snprintf(buf, static_cast<size_t>(size), "%.*f", c.decimals, cell.value);
      return std::snprintf(buf, static_cast<size_t>(size), "%.8g", cell.value);
    default:
      buf[0] = '\0';
      return 0;
  }
}

// Turns an snprintf result into the number of characters really stored: an error gives 0, and 300
// for a buffer of 288 gives 287.
int clampLength(int n, int size) { return n < 0 ? 0 : n >= size ? size - 1 : n; }
}  // namespace

// The name and label pointers are kept, not copied, so their strings must live until
// qjr_table_end. After a failed allocation maxColumns is 0, so later column calls add nothing and
// qjr_table_row returns null.
int qjr_table_begin(QjrTable *t, const char *name, const char *label, int capacity, int maxColumns) {
  std::memset(t, 0, sizeof *t);
  t->name = name;
  t->label = label;
  t->capacity = capacity > 0 ? capacity : 1;
  t->maxColumns = maxColumns > 0 ? maxColumns : 1;
  t->column = static_cast<QjrColumn *>(dsup_alloc(static_cast<int64_t>(sizeof(QjrColumn)) * t->maxColumns));
  if (t->column == nullptr) {
    t->maxColumns = 0;
    return 1016;
  }
  return 0;
}

// Declare every column before the first row: the cell block is sized and indexed by the column
// count, and a later column would shift the cells of rows already filled. A column beyond
// maxColumns is dropped silently.
void qjr_table_column(QjrTable *t, const char *name, const char *header, uint8_t kind, int decimals) {
  if (t->columns >= t->maxColumns) return;
  t->column[t->columns++] = QjrColumn{name, header, kind, static_cast<int8_t>(decimals)};
}

// Returns null when there are no columns, memory runs out or the capacity is used up. The cell
// setters write through the pointer unchecked, so test it first.
QjrCell *qjr_table_row(QjrTable *t) {
  if (t->column == nullptr || t->columns == 0) return nullptr;
  if (t->cells == nullptr) {
    // The whole capacity is allocated at once, 10 rows of 4 columns as 40 cells, so the block
    // never moves and earlier row pointers stay valid until qjr_table_end.
    t->cells = static_cast<QjrCell *>(dsup_alloc(static_cast<int64_t>(sizeof(QjrCell)) * t->capacity * t->columns));
    if (t->cells == nullptr) return nullptr;
  }
  if (t->rows >= t->capacity) return nullptr;
  QjrCell *row = t->cells + static_cast<int64_t>(t->rows) * t->columns;
  std::memset(row, 0, sizeof(QjrCell) * static_cast<size_t>(t->columns));
  ++t->rows;
  return row;
}

// A negative length means null-terminated text. Trailing blanks are dropped before the cut to the
// cell's size.
void qjr_cell_text(QjrCell *row, int column, const char *text, int length) {
  QjrCell &c = row[column];
  c.kind = QJR_CELL_TEXT;
  if (length < 0) length = static_cast<int>(std::strlen(text));
  while (length > 0 && text[length - 1] == ' ') --length;
  if (length > static_cast<int>(sizeof c.text) - 1) length = static_cast<int>(sizeof c.text) - 1;
  std::memcpy(c.text, text, static_cast<size_t>(length));
  c.text[length] = '\0';
}

void qjr_cell_number(QjrCell *row, int column, double value) {
  row[column].kind = QJR_CELL_NUMBER;
  row[column].value = value;
}

void qjr_cell_blank(QjrCell *row, int column) { row[column].kind = QJR_CELL_BLANK; }

void qjr_table_end(QjrTable *t) {
  char line[kMaxLine];
  char buf[288];
  auto *width = static_cast<int *>(dsup_alloc(4LL * (t->columns + 1)));
  // Cells are still null when no row was added, so an empty table prints neither title nor header.
  if (width == nullptr || t->cells == nullptr) {
    dsup_free(width);
    dsup_free(t->cells);
    dsup_free(t->column);
    t->cells = nullptr;
    t->column = nullptr;
    return;
  }
  // Each column is as wide as its header or its longest formatted cell: header DF with cells 1 and
  // 230 gives width 3.
  for (int j = 0; j < t->columns; ++j) width[j] = static_cast<int>(std::strlen(t->column[j].header));
  for (int r = 0; r < t->rows; ++r)
    for (int j = 0; j < t->columns; ++j) {
      const int n = clampLength(fmtCell(t->column[j], t->cells[r * t->columns + j], buf, sizeof buf), sizeof buf);
      if (n > width[j]) width[j] = n;
    }
  out("", 0);
  int n = std::snprintf(line, sizeof line, "%s", t->label);
  out(line, clampLength(n, sizeof line));
  out("", 0);
  int at = 0;
  for (int j = 0; j < t->columns && at < kMaxLine - 1; ++j) {
    const bool left = t->column[j].kind == QJR_COL_TEXT;
    n = std::snprintf(line + at, sizeof line - static_cast<size_t>(at), left ? "%s%-*s" : "%s%*s", j ? "  " : "",
                      width[j], t->column[j].header);
    // The clamp keeps at no higher than kMaxLine - 1, so the size given to the next snprintf is at
    // least 1.
    at += clampLength(n, kMaxLine - at);
  }
  out(line, at);
  for (int r = 0; r < t->rows; ++r) {
    at = 0;
    for (int j = 0; j < t->columns && at < kMaxLine - 1; ++j) {
      fmtCell(t->column[j], t->cells[r * t->columns + j], buf, sizeof buf);
      const bool left = t->column[j].kind == QJR_COL_TEXT;
      n = std::snprintf(line + at, sizeof line - static_cast<size_t>(at), left ? "%s%-*s" : "%s%*s", j ? "  " : "",
                        width[j], buf);
      at += clampLength(n, kMaxLine - at);
    }
    out(line, at);
  }
  if (zbugi("qjrtables")) {
    at = std::snprintf(line, sizeof line, "#qjr table %s", t->name);
    for (int j = 0; j < t->columns; ++j)
      at += clampLength(std::snprintf(line + at, sizeof line - static_cast<size_t>(at), "%c%s", j ? ',' : ' ',
                                      t->column[j].name), kMaxLine - at);
    out(line, clampLength(at, kMaxLine));
    for (int r = 0; r < t->rows; ++r) {
      at = std::snprintf(line, sizeof line, "#qjr row ");
      for (int j = 0; j < t->columns && at < kMaxLine - 1; ++j) {
        // Values go out with 17 significant digits, enough to read the same double back. A blank
        // cell leaves just its separator: debt, blank, missing and 0.1 give
        // debt,,.,0.10000000000000001.
        const QjrCell &c = t->cells[r * t->columns + j];
        const char *sep = j ? "," : "";
        if (c.kind == QJR_CELL_TEXT) n = std::snprintf(line + at, sizeof line - static_cast<size_t>(at), "%s%s", sep, c.text);
        else if (c.kind == QJR_CELL_NUMBER && !wzmis(c.value))
          n = std::snprintf(line + at, sizeof line - static_cast<size_t>(at), "%s%.17g", sep, c.value);
        else if (c.kind == QJR_CELL_NUMBER) n = std::snprintf(line + at, sizeof line - static_cast<size_t>(at), "%s.", sep);
        else n = std::snprintf(line + at, sizeof line - static_cast<size_t>(at), "%s", sep);
        at += clampLength(n, kMaxLine - at);
      }
      out(line, clampLength(at, kMaxLine));
    }
  }
  dsup_free(width);
  dsup_free(t->cells);
  dsup_free(t->column);
  // With the pointers cleared, qjr_table_row returns null and a repeated qjr_table_end prints
  // nothing.
  t->cells = nullptr;
  t->column = nullptr;
}

// Both arrays must hold as many strings as lines says. Values align two blanks after the longest
// label: beside Target, Rows is padded to six characters.
void qjr_factoid(const char *name, const char *label, int lines, const char *const *labels, const char *const *values) {
  char line[kMaxLine];
  int w = 0;
  for (int i = 0; i < lines; ++i) {
    const int l = static_cast<int>(std::strlen(labels[i]));
    if (l > w) w = l;
  }
  out("", 0);
  int n = std::snprintf(line, sizeof line, "%s", label);
  out(line, clampLength(n, kMaxLine));
  out("", 0);
  for (int i = 0; i < lines; ++i) {
    n = std::snprintf(line, sizeof line, "%-*s  %s", w, labels[i], values[i]);
    out(line, clampLength(n, kMaxLine));
  }
  if (zbugi("qjrtables")) {
    n = std::snprintf(line, sizeof line, "#qjr table %s Label,Value", name);
    out(line, clampLength(n, kMaxLine));
    for (int i = 0; i < lines; ++i) {
      n = std::snprintf(line, sizeof line, "#qjr row %s,%s", labels[i], values[i]);
      out(line, clampLength(n, kMaxLine));
    }
  }
}

// The text goes out directly without a line buffer, so the kMaxLine cut does not apply here.
void qjr_note(const char *text) {
  out("", 0);
  out(text, static_cast<int>(std::strlen(text)));
}
