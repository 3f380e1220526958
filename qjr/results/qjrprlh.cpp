// Print-layout tables: fixed-width tables whose columns show fields of the caller, laid out for
// the line size and printed to the listing a line at a time.  Each table has a pool of its own.
#define DSUP_MODULE "qjrprlh"
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qjr/results/qjrprl.h"

namespace {
// Builds, lays out and prints tables whose columns hold addresses of the caller's fields, read
// only when a line is printed. zprli makes the table inside a pool of its own, zprldx adds columns
// in print order, zprle measures them against the line size, and zprlpr prints. zprlpr needs a
// current layout, so zprle must come after the columns are defined and again after a removal.
// zprlt ends everything at once by deleting the pool.
constexpr int kText = 264;

struct Layout {
  int32_t lines;
  int32_t width;
};

// A request for zero bytes is raised to 8, while a negative size gives null.
void *take(VekPrlTable *t, int64_t bytes, bool clear) {
  if (t == nullptr || bytes < 0) return nullptr;
  void *b = vmalcp_handler(t->pool, bytes > 0 ? bytes : 8, clear ? 0x3006 : 0x3004);
  if (b != nullptr && clear) std::memset(b, 0, static_cast<size_t>(bytes > 0 ? bytes : 8));
  return b;
}

// The header text of a column (its catalogue message; the format code when there is none).
void header(const VekPrlColumn &c, char *out, int size) {
  int length = 0;
  if (wkread(c.set, c.message, out, size, &length) != 0 || length <= 0) length = std::snprintf(out, static_cast<size_t>(size), "%s", c.format);
  // snprintf returns the length the text would have had, so it is cut back before it is used as an
  // index.
  if (length >= size) length = size - 1;
  out[length] = '\0';
}

// zprle and zprlpr both measure with this, so the width laid out matches the one printed. A column
// of width 4 under a 6-character header takes 6.
int columnWidth(const VekPrlEntry &e) {
  char h[kText];
  header(e.column, h, sizeof h);
  const int n = static_cast<int>(std::strlen(h));
  return e.column.width > n ? e.column.width : n;
}

void cell(const VekPrlEntry &e, char *out, int size) {
  const VekPrlColumn &c = e.column;
  out[0] = '\0';
  if (e.type == 'c') {
    if (c.address != nullptr) std::snprintf(out, static_cast<size_t>(size), "%s", static_cast<const char *>(c.address));
    return;
  }
  const double v = c.address == nullptr ? dsup_missing() : *static_cast<const double *>(c.address);
  // Missing values are tested first because the numeric formats below would print them as numbers.
  // A 'p' column ignores its decimals: 0.00002 gives "<.0001" and 0.25 gives "0.2500".
  if (wzmis(v) || std::isnan(v)) std::snprintf(out, static_cast<size_t>(size), ".");
  else if (e.type == 'p' && v < 0.0001) std::snprintf(out, static_cast<size_t>(size), "<.0001");
  else if (e.type == 'p') std::snprintf(out, static_cast<size_t>(size), "%.4f", v);
  else std::snprintf(out, static_cast<size_t>(size), "%.*f", c.decimals, v);
}

// Appends text padded to width (right-aligned unless a text column) with two blanks before it.
int append(char *line, int at, int size, const char *text, int width, bool right) {
  const int n = static_cast<int>(std::strlen(text));
  // Longer text is not cut, it just gets no padding. "bmi" in a text column of 8 is followed by 5
  // blanks, then 2 for the gap, then 3 that right-align "12.3457" in 10.
  const int fill = width > n ? width - n : 0;
  return at + std::snprintf(line + at, static_cast<size_t>(size - at), "%s%*s%s%*s", at > 0 ? "  " : "", right ? fill : 0, "",
                            text, right ? 0 : fill, "");
}

// Blank marks a column taken out by zprldel; zero is an entry that was cleared at creation and not
// defined yet.
bool shown(const VekPrlEntry &e) { return e.type != ' ' && e.type != '\0'; }
}  // namespace

VekPrlTable *zprli(int columns, int grouping, int spacing) {
  (void)grouping;
  (void)spacing;
  if (columns <= 0) return nullptr;
  VekPool *pool = xmpoolc(v_global_gcb_anchor->task_handle, 0);
  if (pool == nullptr) return nullptr;
  auto *t = static_cast<VekPrlTable *>(vmalcp_handler(pool, sizeof(VekPrlTable), 0x3006));
  if (t == nullptr) {
    xmpoold(pool);
    return nullptr;
  }
  std::memset(t, 0, sizeof *t);
  t->pool = pool;
  t->version = VEK_PRL_VERSION;
  t->columnCount = columns;
  t->columns = static_cast<VekPrlEntry *>(take(t, static_cast<int64_t>(sizeof(VekPrlEntry)) * columns, true));
  if (t->columns == nullptr) {
    // The table itself lives in the pool, so this releases it too.
    xmpoold(pool);
    return nullptr;
  }
  return t;
}

int zprldx(VekPrlTable *t, const char *format, int set, int message, char type, void *field, int width, int decimals) {
  if (t == nullptr || t->defined >= t->columnCount) return -1;
  // The group is allocated before the entry is touched, so a failure leaves the column undefined
  // and its number free.
  auto *g = static_cast<VekPrlGroup *>(take(t, sizeof(VekPrlGroup), true));
  if (g == nullptr) {
    t->status |= 4;
    return -1;
  }
  VekPrlEntry &e = t->columns[t->defined];
  e.type = type;
  std::snprintf(e.column.format, sizeof e.column.format, "%s", format != nullptr ? format : "");
  e.column.set = set;
  e.column.message = message;
  e.column.width = width;
  e.column.decimals = decimals;
  e.column.address = field;
  ++t->defined;
  // Every column is a group of its own, at the end of the list.
  g->first = g->last = t->defined;
  // Appending keeps the list in column order, which is the order in which zprle and zprlpr walk
  // it.
  VekPrlGroup **at = &t->groups;
  while (*at != nullptr) at = &(*at)->next;
  *at = g;
  return t->defined;
}

int zprlid(VekPrlTable *t, int column) {
  // The column must already be defined, so this comes after its zprldx call.
  if (t == nullptr || column < 1 || column > t->defined) return -1;
  t->identity = column;
  return 0;
}

int zprltdx(VekPrlTable *t, const char *code, int level, int set, int message, int columns, const char *mark) {
  (void)code;
  (void)level;
  (void)columns;
  (void)mark;
  if (t == nullptr) return -1;
  t->titleSet = set;
  t->titleMessage = message;
  return 0;
}

int zprle(VekPrlTable *t, const char *style, int flags) {
  (void)style;
  (void)flags;
  if (t == nullptr) return -1;
  if (t->laidOut != nullptr) zprlzmr(t, t->laidOut);
  auto *layout = static_cast<Layout *>(take(t, sizeof(Layout), true));
  t->laidOut = layout;
  if (layout == nullptr) {
    t->status |= 4;
    return -1;
  }
  int64_t linesize = 132;
  // A line size that cannot be read or is not positive falls back to 132.
  if (xpoutl(nullptr, &linesize) != 0 || linesize <= 0) linesize = 132;
  int width = 0;
  for (const VekPrlGroup *g = t->groups; g != nullptr; g = g->next)
    for (int k = g->first; k <= g->last; ++k)
      if (shown(t->columns[k - 1])) width += (width > 0 ? 2 : 0) + columnWidth(t->columns[k - 1]);
  layout->width = width;
  // Rounds up: at line size 132 a width of 132 needs one line and 133 needs two. A table with no
  // column shown has width 0 and would give 0, hence the minimum of 1 below.
  layout->lines = static_cast<int32_t>((width + linesize - 1) / linesize);
  if (layout->lines < 1) layout->lines = 1;
  // A new layout can change the columns, so the title and headers are printed again before the
  // next line.
  t->headerPrinted = 0;
  return layout->lines;
}

// Checks only that the table has its pool and columns; zprldel compares the version itself.
int zprlzv(VekPrlTable *t, const char *routine) {
  if (t != nullptr && t->pool != nullptr && t->columns != nullptr) return 0;
  xebug("%s: not a print-layout table", routine != nullptr ? routine : "?");
  return -1;
}

void *zprlzmg(VekPrlTable *t, int64_t bytes) { return take(t, bytes, false); }

void *zprlzmm(VekPrlTable *t, int64_t bytes) { return take(t, bytes, true); }

void zprlzmr(VekPrlTable *t, void *block) {
  if (t != nullptr && block != nullptr) vmfree_handler(t->pool, block, 0, 4);
}

int zprlpr(VekPrlTable *t) {
  if (t == nullptr || t->laidOut == nullptr) return -1;
  char head[1024], line[1024], text[kText];
  int hat = 0, lat = 0;
  head[0] = line[0] = '\0';
  for (const VekPrlGroup *g = t->groups; g != nullptr; g = g->next)
    for (int k = g->first; k <= g->last; ++k) {
      const VekPrlEntry &e = t->columns[k - 1];
      if (!shown(e)) continue;
      const int w = columnWidth(e);
      const bool right = e.type != 'c';
      // The 3 covers the two-blank gap and the terminator. A column without room is left out, and
      // narrower ones after it may still be placed.
      if (hat < static_cast<int>(sizeof head) - w - 3) {
        header(e.column, text, sizeof text);
        hat = append(head, hat, sizeof head, text, w, right);
      }
      if (lat < static_cast<int>(sizeof line) - w - 3) {
        cell(e, text, sizeof text);
        lat = append(line, lat, sizeof line, text, w, right);
      }
    }
  if (!t->headerPrinted) {
    char title[kText];
    int length = 0;
    xpsout("", 0);
    // A title that cannot be read or is empty is skipped, and the headers still follow.
    if (wkread(t->titleSet, t->titleMessage, title, sizeof title, &length) == 0 && length > 0) xpsout(title, length);
    xpsout(head, hat);
    t->headerPrinted = 1;
  }
  xpsout(line, lat);
  return 0;
}

void zprlt(VekPrlTable *t) {
  // Layout, groups and undo records go with the pool, so no pointer to them or to the table may be
  // used afterwards.
  if (t != nullptr) xmpoold(t->pool);
}
