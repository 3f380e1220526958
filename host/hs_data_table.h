// Inside of the host's data sets (host/hs_data*.cpp only).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/hs_data.h"

namespace vekhost {

// The numbers of a column: one block, growing by doubling; a large block is memory mapped (in huge
// pages, so that a large table costs few page faults), a small one comes from the heap.
class Numbers {
 public:
  Numbers() = default;
  Numbers(const Numbers &) = delete;
  Numbers &operator=(const Numbers &) = delete;
  Numbers(Numbers &&o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_) { o.p_ = nullptr, o.n_ = o.cap_ = 0; }
  Numbers &operator=(Numbers &&o) noexcept;
  ~Numbers() { release(); }
  bool reserve(size_t cap);  // false when the memory cannot be had
  static constexpr size_t kMappedBytes = 1 << 20;
  bool push_back(double v) {
    if (n_ == cap_ && !reserve(cap_ < 16 ? 16 : cap_ * 2)) return false;
    p_[n_++] = v;
    return true;
  }
  double &operator[](size_t i) { return p_[i]; }
  const double &operator[](size_t i) const { return p_[i]; }
  size_t size() const { return n_; }
  double *data() { return p_; }
  // Makes room for exactly n values and counts them as held, for a reader that fills them in place.
  bool resize(size_t n) {
    if (!reserve(n)) return false;
    n_ = n;
    return true;
  }
  void release();

 private:
  double *p_ = nullptr;
  size_t n_ = 0, cap_ = 0;
};

// The values of a character column, kept without their trailing blanks, so that a column declared
// 32767 bytes long costs no more than its values; a value reads back padded to the column's length.
class Texts {
 public:
  void push_back(const char *p, size_t n) {
    bytes_.append(p, n);
    ends_.push_back(bytes_.size());
  }
  std::string_view operator[](size_t i) const {
    size_t b = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_.data() + b, ends_[i] - b);
  }
  size_t size() const { return ends_.size(); }
  size_t bytes() const { return bytes_.size(); }
  // Appends the values of another column part after these.
  void append(const Texts &o) {
    const size_t base = bytes_.size();
    bytes_.append(o.bytes_);
    ends_.reserve(ends_.size() + o.ends_.size());
    for (size_t e : o.ends_) ends_.push_back(base + e);
  }
  void reserve(size_t rows, size_t bytes) {
    ends_.reserve(rows);
    bytes_.reserve(bytes);
  }

 private:
  std::string bytes_;
  std::vector<size_t> ends_;
};
// Copies a value into n bytes: blank padded, or cut at n.
void copy_padded(char *dst, size_t n, std::string_view v);

struct TableColumn : DataSetColumn {
  FormatSpec fmt;             // the column's format (info null: none)
  Numbers num;                // numeric values of an input
  Texts chr;                  // character values of an input
  std::string padded(int64_t row) const;  // a character value padded to the length
};

// The formatted texts of the values a formatted binding delivered last, so that a value met again
// is not formatted again: a few entries, each chosen by the value (its bits, or its text).
struct FormattedCache {
  static constexpr size_t kEntries = 16;
  struct Entry {
    bool used = false;
    uint64_t bits = 0;   // numeric column: the value
    std::string text;    // character column: the value without trailing blanks
    std::string out;     // the formatted text, as long as the binding
  };
  std::vector<Entry> entries;
};

struct GetBinding {
  int var;      // 0-based column
  char *addr;
  int len;
  int kind;
  FormattedCache cache = {};  // formatted bindings only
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
  bool ended = false;  // xvputt
};

struct Table {
  VekDataSet ds;                 // the handle the modules see (first member)
  VekEngineRoutine engine[2];
  DataSetName name;
  std::string folder, csv_path, schema_path;
  std::string label, type;
  std::vector<TableColumn> cols;
  int64_t nrows = 0;
  int64_t held = 0;  // bytes of memory the values of an input hold (counted against MEMSIZE)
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
  bool in_pass = false;  // a pass over the rows has begun and not yet found the end (timing marks)
  int64_t fail_row = 0;  // tests: the read that would deliver this row (1-based) fails; 0 none
  bool kept = false;         // an object's table, left open across steps (keep_data_set)
  bool misreport = false;    // tests: the row count that xoinfo tells is ...
  int64_t reported_rows = 0;  // ... this one (negative: unknown)
};

Table *table_of(const VekDataSet *ds);  // null when ds is not an open data set
// Formats an input cell by the column's format into width w (0: the column's formatted width).
std::string cell_formatted(const Table *t, int64_t row, int col, int w);
int formatted_width(const TableColumn &c);
// Closers run at step end: outputs left open are dropped, inputs closed.
void close_all_data_sets(bool note);
void close_all_files(bool note);  // utility files, libraries and members (hs_data_files.cpp)
const VekFormatInfo *format_by_id(int id);

// Files of a library's folder (hs_data_io.cpp).  A file read must be a regular file inside the
// folder (a link may not lead out of it): the open file, or -1 with *missing set when there is no
// such file, else with a message.
int open_library_file(const std::string &folder, const std::string &path, bool *missing, std::string *error);
bool read_library_file(const std::string &folder, const std::string &path, std::string *data, bool *missing,
                       std::string *error);
// Creates a new file named stem (stem-1, stem-2 ... when taken) with O_EXCL and O_NOFOLLOW, so
// that a link planted under the name is never written through: the open file and its path, or -1
// with a message.
int create_new_file(const std::string &stem, std::string *path, std::string *error);
// The same, written whole and synced; false (and nothing left behind) with a message.
bool write_new_file(const std::string &stem, const std::string &data, std::string *path, std::string *error);

}  // namespace vekhost
