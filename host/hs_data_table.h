// Inside of the host's data sets (host/hs_data*.cpp only).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/hs_data.h"

namespace vekhost {

// The numbers of a column: one block of memory mapped for them (large blocks in huge pages, so
// that a large table costs few page faults), growing by doubling.
class Numbers {
 public:
  Numbers() = default;
  Numbers(const Numbers &) = delete;
  Numbers &operator=(const Numbers &) = delete;
  Numbers(Numbers &&o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_) { o.p_ = nullptr, o.n_ = o.cap_ = 0; }
  Numbers &operator=(Numbers &&o) noexcept;
  ~Numbers() { release(); }
  bool reserve(size_t cap);  // false when the memory cannot be had
  bool push_back(double v) {
    if (n_ == cap_ && !reserve(cap_ < 1024 ? 1024 : cap_ * 2)) return false;
    p_[n_++] = v;
    return true;
  }
  double &operator[](size_t i) { return p_[i]; }
  const double &operator[](size_t i) const { return p_[i]; }
  size_t size() const { return n_; }
  void release();

 private:
  double *p_ = nullptr;
  size_t n_ = 0, cap_ = 0;
};

struct TableColumn : DataSetColumn {
  FormatSpec fmt;             // the column's format (info null: none)
  Numbers num;                // numeric values of an input
  std::string chr;            // character values of an input, length bytes per row
};

struct GetBinding {
  int var;      // 0-based column
  char *addr;
  int len;
  int kind;
};

struct GetListHost {
  VekGetList gl;
  VekEngineRecord engine;
  VekRoutineRecord routine;
  std::vector<GetBinding> bindings;
  int declared = 0;
  bool committed = false;
};

struct PutBinding {
  int col;           // 0-based output column
  const char *addr;  // bound storage
  int len;
  VekDataSet *from = nullptr;  // a carried-over input variable: its data set and column
  int from_var = -1;
};

struct PutListHost {
  VekPutList pl;
  VekEngineRecord engine;
  VekRoutineRecord routine;
  std::vector<PutBinding> bindings;
  std::vector<size_t> offsets;  // offset of each column in the row buffer
  std::vector<char> row;        // the output row buffer
  int declared = 0;
  bool committed = false;
};

struct Table {
  VekDataSet ds;                 // the handle the modules see (first member)
  VekEngineRoutine engine[2];
  DataSetName name;
  std::string folder, csv_path, schema_path;
  std::string label, type;
  std::vector<TableColumn> cols;
  int64_t nrows = 0;
  bool output = false;
  // output
  std::string tmp_csv;
  FILE *out = nullptr;
  std::string outbuf;
  bool failed = false;
  int pending = 0;  // status of the last failed engine call
  PutListHost *put = nullptr;
  // input
  std::vector<GetListHost *> gets;
  // BY groups
  std::vector<int> by;
  std::vector<bool> by_desc;
  bool by_notsorted = false;
  bool by_started = false;
  int64_t g_begin = 0, g_end = -1;  // g_end -1: the whole table
  int64_t fail_row = 0;  // tests: the read that would deliver this row (1-based) fails; 0 none
};

Table *table_of(const VekDataSet *ds);  // null when ds is not an open data set
// Formats an input cell by the column's format into width w (0: the column's formatted width).
std::string cell_formatted(const Table *t, int64_t row, int col, int w);
int formatted_width(const TableColumn &c);
// Closers run at step end: outputs left open are dropped, inputs closed.
void close_all_data_sets(bool note);
void close_all_files(bool note);  // utility files, libraries and members (hs_data_files.cpp)
const VekFormatInfo *format_by_id(int id);

}  // namespace vekhost
