// Reading a BY group row by row (rewind and next within the group) and single values of the
// current row of an input table.
#include <algorithm>
#include <cstring>

#include "host/host.h"
#include "host/hs_data_table.h"

using namespace vekhost;

namespace {
Table *inputTable(VekDataSet *ds) {
  Table *t = table_of(ds);
  return t != nullptr && !t->output ? t : nullptr;
}
int64_t groupBegin(const Table *t) { return t->g_end >= 0 ? t->g_begin : 0; }
int64_t groupEnd(const Table *t) { return t->g_end >= 0 ? t->g_end : t->nrows; }

// The 0-based current row and column of a value request; false when there is none.
bool currentCell(VekDataSet *ds, int varnum, Table **t, int64_t *row) {
  *t = inputTable(ds);
  if (*t == nullptr || varnum < 1 || varnum > static_cast<int>((*t)->cols.size())) return false;
  *row = static_cast<int64_t>((*t)->ds.current_row) - 1;
  return *row >= 0 && *row < (*t)->nrows && rows_ready(*t, *row);
}
}  // namespace

int host_xbyrwnd(VekDataSet *ds, int request) {
  Table *t = inputTable(ds);
  if (t == nullptr || request != 66) return VEK_DS_BAD_REQUEST;
  t->ds.current_row = static_cast<uint64_t>(groupBegin(t));
  t->ds.flags &= ~VEK_DS_NO_ROW;
  t->ds.status = 0;
  return 0;
}

int host_xybyget(VekDataSet *ds) {
  Table *t = inputTable(ds);
  if (t == nullptr) return 0;
  const int64_t next = std::max(static_cast<int64_t>(t->ds.current_row), groupBegin(t)) + 1;
  if (next > groupEnd(t)) {
    t->ds.flags |= VEK_DS_NO_ROW;
    return 0;
  }
  t->ds.current_row = static_cast<uint64_t>(next);
  t->ds.flags &= ~VEK_DS_NO_ROW;
  ++t->ds.read_count;
  return 1;
}

namespace vekhost {
bool injected_failure(const char *service);
}

int host_xvget1f(VekDataSet *ds, int varnum, double *value) {
  if (injected_failure("xvget1f")) return VEK_DS_BAD_REQUEST;
  Table *t;
  int64_t row;
  if (!currentCell(ds, varnum, &t, &row) || !t->cols[static_cast<size_t>(varnum - 1)].numeric) return VEK_DS_BAD_REQUEST;
  *value = t->cols[static_cast<size_t>(varnum - 1)].num[static_cast<size_t>(row)];
  return 0;
}

int host_xvget1v(VekDataSet *ds, int varnum, char *buffer, int width) {
  Table *t;
  int64_t row;
  if (!currentCell(ds, varnum, &t, &row) || width < 0) return VEK_DS_BAD_REQUEST;
  // As a get list gives it (xvgetd kind 4): in the column's formatted width, numbers to the right.
  const std::string v = cell_formatted(t, row, varnum - 1, width);
  const size_t n = std::min(v.size(), static_cast<size_t>(width));
  std::memcpy(buffer, v.data(), n);
  std::memset(buffer + n, ' ', static_cast<size_t>(width) - n);
  return 0;
}

int host_xvget1c(VekDataSet *ds, int varnum, char *buffer, int length) {
  Table *t;
  int64_t row;
  if (!currentCell(ds, varnum, &t, &row) || t->cols[static_cast<size_t>(varnum - 1)].numeric || length < 0)
    return VEK_DS_BAD_REQUEST;
  const std::string s = t->cols[static_cast<size_t>(varnum - 1)].padded(row);
  const size_t n = std::min(s.size(), static_cast<size_t>(length));
  std::memcpy(buffer, s.data(), n);
  std::memset(buffer + n, ' ', static_cast<size_t>(length) - n);
  return 0;
}
