// Inside of the host's data sets (host/hs_data*.cpp only).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/hs_data.h"
#include "host/hs_fd.h"

namespace vekhost {

// Memory for a column's values: a small block from the heap, a large one memory mapped (in huge
// pages, so that a large table costs few page faults).
constexpr size_t kColumnMappedBytes = size_t{1} << 20;  // a block this large is mapped
constexpr size_t kLargePageBytes = size_t{2} << 20;      // a large page; a mapped block this large asks for them
void *column_block(size_t bytes);
void free_column_block(void *p, size_t bytes);

// The numbers of a column.  A number read from text of at most 8 significant digits and a small
// decimal exponent is kept in 4 bytes as its digits and exponent (a "code"), and given back as the
// one double that the digits times the power of ten round to, which is the double the text reads
// as (the digits and the power are both exact doubles, so one multiplication or division rounds
// correctly).  The few values that do not fit are kept beside the codes by row; a column with many
// such values is kept as doubles.
class Numbers {
 public:
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  static constexpr uint32_t kMissingCode = 0xFC000000u;  // the plain missing value
  static constexpr uint32_t kEscapeCode = 0xF8000000u;   // the value is among the others
  Numbers() = default;
  Numbers(const Numbers &) = delete;
  Numbers &operator=(const Numbers &) = delete;
  Numbers(Numbers &&o) noexcept { take(o); }
  Numbers &operator=(Numbers &&o) noexcept;
  ~Numbers() { release(); }

  // A code: bit 31 the sign, bits 26-30 the decimal exponent + 22 (-22 to 7), bits 0-25 the digits.
  static constexpr int kLeastExponent = -22, kMostExponent = 7;
  static constexpr uint64_t kMostDigits = (1u << 26) - 1;

  // Reads a field as read_number does, with its code (kEscapeCode: the value does not pack);
  // false when the text is not a number.
  static bool read(const char *p, size_t n, uint32_t *code, double *v);
  // read() of a field's text without its leading blanks and tabs and its trailing blanks, tabs
  // and carriage return, for the missing value (no text, or ".") and the plain form
  // -ddd[.ddd][e[+-]dd] of at most 15 significant digits whose value is the digits times a power
  // of ten of at most 22; false for any other text, which read() gives to read_number.  *v is set
  // for kEscapeCode only: any other code's value is decode(*code), the same product or quotient
  // of the same digits and power.  Inline: the reading of a table calls it for every number.
  static bool read_trimmed(const char *p, size_t n, uint32_t *code, double *v) {
    if (n == 0 || (n == 1 && p[0] == '.')) {
      *code = kMissingCode;
      return true;
    }
    // The digits, without the zeros before the first that is not 0: at most 15 of them.  Their
    // value is only used when there are no more (more would wrap around, harmlessly).
    const bool negative = p[0] == '-';
    size_t k = negative ? 1 : 0;
    auto digit = [&](size_t i) { return static_cast<unsigned>(p[i] - '0') < 10u; };
    uint64_t digits = 0;
    const size_t whole_from = k;
    while (k < n && p[k] == '0') ++k;
    size_t from = k;
    for (; k < n && digit(k); ++k) digits = digits * 10 + static_cast<uint64_t>(p[k] - '0');
    size_t significant = k - from;
    if (k == whole_from || significant > 15) return false;
    int exponent = 0, fraction = 0;
    if (k < n && p[k] == '.') {
      const size_t fraction_from = ++k;
      if (digits == 0)
        while (k < n && p[k] == '0') ++k;
      from = k;
      for (; k < n && digit(k); ++k) digits = digits * 10 + static_cast<uint64_t>(p[k] - '0');
      significant += k - from;
      fraction = static_cast<int>(k - fraction_from);
      if (fraction == 0 || significant > 15) return false;
    }
    if (k < n && (p[k] == 'e' || p[k] == 'E')) {
      ++k;
      bool minus = k < n && p[k] == '-';
      if (k < n && (p[k] == '-' || p[k] == '+')) ++k;
      int power = 0, places = 0;
      for (; k < n && p[k] >= '0' && p[k] <= '9' && places < 4; ++k, ++places) power = power * 10 + (p[k] - '0');
      if (places == 0) return false;
      exponent = minus ? -power : power;
    }
    exponent -= fraction;
    if (k != n) return false;
    return pack(digits, exponent, negative, code, v);
  }
  // The code of the number of at most 15 significant digits `digits` times ten to `exponent`
  // (its value in *v for kEscapeCode); false when the power is past 22 either way.
  static bool pack(uint64_t digits, int exponent, bool negative, uint32_t *code, double *v) {
    if (digits == 0) exponent = 0;
    while (digits != 0 && digits % 10 == 0) digits /= 10, ++exponent;
    if (exponent < -22 || exponent > 22) return false;
    if (digits <= kMostDigits && exponent >= kLeastExponent && exponent <= kMostExponent) {
      *code = (negative ? 0x80000000u : 0u) | static_cast<uint32_t>(exponent - kLeastExponent) << 26 |
              static_cast<uint32_t>(digits);
    } else {
      *code = kEscapeCode;
      *v = scaled(digits, exponent, negative);
    }
    return true;
  }
  // The digits times ten to the exponent (at most 22 either way), rounded once: exact when both
  // are exact doubles.
  static double scaled(uint64_t digits, int exponent, bool negative) {
    double x = static_cast<double>(digits);
    x = exponent >= 0 ? x * kPowersOfTen[exponent] : x / kPowersOfTen[-exponent];
    return negative ? -x : x;
  }
  static double decode(uint32_t code) {
    if (code == kMissingCode) {
      double m;
      std::memcpy(&m, &VEK_MISSING_BITS, 8);
      return m;
    }
    // bit 31 the sign, bits 26-30 the decimal exponent + 22 (-22 to 7), bits 0-25 the digits
    double x = static_cast<double>(code & ((1u << 26) - 1));
    const int exponent = static_cast<int>((code >> 26) & 31) - 22;
    x = exponent >= 0 ? x * kPowersOfTen[exponent] : x / kPowersOfTen[-exponent];
    return (code >> 31) != 0 ? -x : x;
  }

  // Makes room for cap codes (pages are used as values arrive); false when the memory cannot be had.
  bool reserve(size_t cap);
  // Appends a value read by read().
  bool push_back(uint32_t code, double v) {
    if (n_ == cap_ && !reserve(cap_ < 16 ? 16 : cap_ * 2)) return false;
    codes_[n_] = code;
    if (code == kEscapeCode) others_.push_back({n_, v});
    ++n_;
    return true;
  }
  // Makes room for exactly n codes and counts them as held, for a reader that fills them in
  // place with set(); the values that do not pack are then given by add_others, in row order.
  bool resize(size_t n) {
    if (!reserve(n)) return false;
    n_ = n;
    return true;
  }
  void set(size_t i, uint32_t code) { codes_[i] = code; }
  uint32_t *codes_to_set() { return codes_; }  // the block set() fills, for a reader's row loop
  void add_others(const std::vector<std::pair<size_t, double>> &rows_values) {
    others_.insert(others_.end(), rows_values.begin(), rows_values.end());
  }
  // Ends the reading: a column with many values that do not pack becomes doubles.  False when the
  // memory cannot be had.
  bool finish();

  // Gives back the memory of the values before row `row` (whole pages of a large column): they
  // must not be read again.
  void give_back_before(size_t row);
  // The code of row i, kEscapeCode for a value kept otherwise (operator[] gives it).
  uint32_t code(size_t i) const { return wide_ != nullptr ? kEscapeCode : codes_[i]; }
  double operator[](size_t i) const {
    if (wide_ != nullptr) return wide_[i];
    const uint32_t c = codes_[i];
    return c < kEscapeCode ? decode(c) : special(i, c);
  }
  // The values of rows from, from + 1, ... from + n - 1 (all held) into out, as operator[] gives
  // them: a pass over the rows reads a block of each column at a time.
  void copy(size_t from, size_t n, double *out) const;
  // Asks the processor to bring the values of rows from ... from + n - 1 near (those held), for a
  // copy() soon after.
  void prefetch(size_t from, size_t n) const {
    const size_t end = std::min(from + n, n_);
    if (wide_ != nullptr)
      for (size_t i = from; i < end; i += 64 / sizeof(double)) __builtin_prefetch(wide_ + i);
    else
      for (size_t i = from; i < end; i += 64 / sizeof(uint32_t)) __builtin_prefetch(codes_ + i);
  }
  // Asks the processor to bring the value of row i near (when held).  The request is written so
  // that the compiler keeps it: GCC 12 drops a __builtin_prefetch that only runs under a condition
  // (prefetch() above compiles to nothing).
  void prefetch_row(size_t i) const {
    const char *p = i >= n_ ? nullptr
                    : wide_ != nullptr ? reinterpret_cast<const char *>(wide_ + i)
                                       : reinterpret_cast<const char *>(codes_ + i);
#if defined(__x86_64__)
    if (p != nullptr) asm volatile("prefetcht0 %0" : : "m"(*p));
#else
    if (p != nullptr) __builtin_prefetch(p);
#endif
  }
  size_t size() const { return n_; }
  const void *block() const { return wide_ != nullptr ? static_cast<const void *>(wide_) : codes_; }  // for tests
  size_t bytes() const { return wide_ != nullptr ? n_ * sizeof(double) : n_ * sizeof(uint32_t); }
  void release();

 private:
  double special(size_t i, uint32_t c) const;
  void take(Numbers &o) noexcept;
  uint32_t *codes_ = nullptr;
  double *wide_ = nullptr;  // the values as doubles (then no codes)
  size_t n_ = 0, cap_ = 0;
  std::vector<std::pair<size_t, double>> others_;  // row and value of each escape code, by row
};

// The text write_number_at writes for Numbers::decode(code), written at p: for a code below
// kEscapeCode it is made from the digits, which are the shortest that read back as the value, since
// the value is what the decimal of at most 8 digits reads as and no other decimal of at most 15
// digits reads as it.
char *write_code_number_at(char *p, uint32_t code);

// The values of a character column, kept without their trailing blanks, so that a column declared
// 32767 bytes long costs no more than its values; a value reads back padded to the column's length.
// A column of few distinct values keeps each once and a 2-byte number per row.
class Texts {
 public:
  static constexpr size_t kMostDistinct = 4096;
  void push_back(const char *p, size_t n) {
    // A value of no byte or one byte met before (a level of a nominal input, mostly) is numbered here.
    if (coded_ && n <= 1) {
      const uint16_t known = short_[n == 0 ? 0 : 1 + static_cast<unsigned char>(p[0])];
      if (known != 0) {
        codes_.push_back(static_cast<uint16_t>(known - 1));
        return;
      }
    }
    push_back_rest(p, n);
  }
  std::string_view operator[](size_t i) const { return coded_ ? value(codes_[i]) : value(i); }
  // The number of row i's value among the distinct values, or -1 when every value is kept in full.
  int code(size_t i) const { return coded_ ? codes_[i] : -1; }
  // Asks the processor to bring the value number of row i near: a pass over the rows reads many
  // columns row by row, a stream per column, more than the processor follows by itself.
  void prefetch(size_t i) const {
    if (coded_ && i < codes_.size()) __builtin_prefetch(codes_.data() + i);
  }
  size_t size() const { return coded_ ? codes_.size() : ends_.size(); }
  // Appends the values of another column part after these.
  void append(const Texts &o);

 private:
  std::string_view value(size_t k) const {
    size_t b = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(bytes_.data() + b, ends_[k] - b);
  }
  void add(const char *p, size_t n) {
    bytes_.append(p, n);
    ends_.push_back(bytes_.size());
  }
  void push_back_rest(const char *p, size_t n);  // push_back of the values it does not number itself
  void spell_out();  // every row's value in full from here on
  // The value number of a known value (coded); -1 for a value not met yet.  A value of no byte or
  // one byte (a level of a nominal input, mostly) is looked up in short_, any other in index_.
  int find(std::string_view v) const {
    if (v.size() <= 1) return static_cast<int>(short_[v.empty() ? 0 : 1 + static_cast<unsigned char>(v[0])]) - 1;
    auto it = index_.find(v);
    return it == index_.end() ? -1 : it->second;
  }
  // Numbers a value not met yet and keeps it; false (nothing kept) when there are kMostDistinct.
  bool number(std::string_view v, uint16_t *code);
  bool coded_ = true;
  std::array<uint16_t, 257> short_ = {};  // coded: 1 + the number of the value of no byte, then of each byte; 0 none
  std::string bytes_;         // the values (coded: the distinct values)
  std::vector<size_t> ends_;  // the end of each value in bytes_
  std::vector<uint16_t> codes_;  // coded: the value of each row
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>()(v); }
  };
  std::unordered_map<std::string, uint16_t, Hash, std::equal_to<>> index_;  // coded: the number of each longer value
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
  // A character column kept as numbered values: an entry per value number, so that no text is
  // hashed; the entry's text is compared still (the numbers may change when the rows are read again).
  std::vector<Entry> by_code;
};

struct GetBinding {
  int var;      // 0-based column
  char *addr;
  int len;
  int kind;
  FormattedCache cache = {};  // formatted bindings only
  int slot = -1;  // a numeric column's place in the get list's block of rows
};

// The numeric values of the rows a get list delivers next, decoded a column at a time when the
// rows are read in order, so that a row is not gathered from as many places in memory as it has
// columns: the values of binding slot s and row r at values[s * rows + r - first].  A block holds
// kMostRows rows, fewer for a list of many numbers, so that it stays within kMostBytes.
struct RowBlock {
  static constexpr int64_t kMostRows = 256, kLeastRows = 16;
  static constexpr int64_t kMostBytes = int64_t{1} << 20;
  std::vector<double> values;
  int slots = -1;       // numeric bindings (-1: not counted yet)
  int64_t rows = 0;     // the rows a block holds at most
  int64_t first = 0, count = 0;  // the rows held
  int64_t last = -1;    // the row delivered last
  // The row image: when no two bindings share bytes, a block's rows are made ahead with every
  // binding's value side by side (binding i at places[i] of a row of stride bytes), a binding at a
  // time over a stretch of rows, the stretches on several threads for a large block; a row is
  // then moved by one copy per run of bindings that lie side by side in the caller's memory.
  // stride 0: no image (the block of numbers above serves).
  static constexpr int64_t kImageRows = 4096, kFirstImageRows = 64;
  int64_t next_image = 0;  // the rows of the image made last in this reading in order (0: none yet)
  struct Run {
    char *addr;
    uint32_t from, length;
  };
  std::vector<Run> runs;
  std::vector<uint32_t> places;
  std::vector<char> image;
  int64_t stride = 0;
  // The formatted texts met by each stretch's thread, per binding (a cache only: every thread
  // gives the texts that the formatting gives).
  std::vector<std::vector<FormattedCache>> caches;
  // The bytes of a character binding (plain or formatted) for each value number of its column, made
  // by a stretch's thread when the number is first met in an image (made: the image they serve;
  // the numbers may change when the rows are read again).
  struct CodeBytes {
    std::vector<char> bytes;
    std::vector<uint64_t> made;
  };
  std::vector<std::vector<CodeBytes>> by_code;
  std::vector<std::vector<double>> numbers;  // each stretch's decoded numbers of a binding
  uint64_t made = 0;  // images made
};

struct GetListHost {
  VekGetList gl;
  VekEngineRecord engine;
  VekRoutineRecord routine;
  std::vector<GetBinding> bindings;
  RowBlock block;
  int declared = 0;
  bool committed = false;
};

struct PutBinding {
  int col;           // 0-based output column
  const char *addr;  // bound storage
  int len;
  VekDataSet *from = nullptr;  // a carried-over input variable: its data set and column
  int from_var = -1;
  int source = -1;  // carried: the place of its data set in the put list's sources
  // Of the output column, set when the variables are complete (xvpute), for put_move to read
  // without the column: its place in the row buffer, its length and whether it is numeric.
  size_t offset = 0;
  size_t length = 0;
  bool numeric = false;
};

struct PutListHost {
  VekPutList pl;
  VekEngineRecord engine;
  VekRoutineRecord routine;
  std::vector<PutBinding> bindings;
  std::vector<size_t> offsets;  // offset of each column in the row buffer
  std::vector<char> row;        // the output row buffer
  // A value carried from a table is not moved into the row buffer: its row of the table is kept
  // with the row put, and the value (a number with its code) is taken from the table when the
  // row's line is made, a column of a block of rows at a time (resolve_carried).  The data sets
  // carried from, the row of each that put_move took last (0-based, -1 none), the bindings of
  // carried values and of the others, and per column the code a row put is written with: the
  // code of a value still to be taken so, else Numbers::kEscapeCode (the cell's value, as xvput1
  // writes).
  std::vector<VekDataSet *> sources;
  std::vector<int64_t> source_rows;
  std::vector<size_t> carried_bindings, moved_bindings;
  std::vector<uint32_t> row_codes;
  // The row_codes of carried values as put_move set them last: whether each data set had a
  // current row then, and whether a value was written over a carried one since (or none set yet).
  std::vector<uint8_t> source_held;
  bool carried_stale = true;
  size_t row_text_most = 0;  // the most bytes a row's line takes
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
  TempFileMark tmp_mark;  // tmp_csv, removed on a signal
  FILE *out = nullptr;
  std::string outbuf;
  // Rows put and not yet written as text, a block of them made into lines at once: their row
  // images and, per numeric column, the code its number is written from (Numbers::kEscapeCode:
  // from the cell's bits; per column, the mark of a carried value still to be taken).
  std::vector<char> pending_rows;
  std::vector<uint32_t> pending_codes;
  std::vector<int64_t> pending_from;  // per row, the put list's source_rows
  size_t pending_count = 0;
  // The full block before it, made into lines and written on a thread of its own while the next
  // one fills; the table's text and file are touched again only once it is joined, and what went
  // wrong there (a message) is logged then.
  std::thread writer;
  std::vector<char> writing_rows;
  std::vector<uint32_t> writing_codes;
  std::vector<int64_t> writing_from;
  std::vector<std::string> block_texts;  // the lines of a block's shares as they are made
  std::string writer_error;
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
  int64_t sync_begin = -1;          // the rows of the last xbysync
  bool in_pass = false;  // a pass over the rows has begun and not yet found the end (timing marks)
  // An input's file stays open, so that rows given back while the table is idle (xopnt with
  // VEK_REQ_POINT_IDLE) are read again from the very file they came from.
  UniqueFd fd;
  int64_t file_size = 0, file_mtime_ns = 0;
  bool had_schema = false;  // the types came from a schema file
  bool idle = false;  // the values are given back; the next read reads them again
  bool last_pass = false;     // the rows are read once more, in order (VEK_REQ_POINT_LAST) ...
  int64_t given_back = 0;     // ... and the values of the rows before this one are given back
  int64_t fail_row = 0;  // tests: the read that would deliver this row (1-based) fails; 0 none
  bool kept = false;         // an object's table, left open across steps (keep_data_set)
  bool misreport = false;    // tests: the row count that xoinfo tells is ...
  int64_t reported_rows = 0;  // ... this one (negative: unknown)
};

Table *table_of(const VekDataSet *ds);  // null when ds is not an open data set
// An input table holding at least this many bytes of values gives them back when told it is idle.
extern int64_t idle_release_bytes;
// A file of at least this many bytes of rows (and without quotes) is read in parts on several threads.
extern size_t parallel_read_min_bytes;
// Tests: called with the path of a table's file once it is mapped, before its rows are read.
extern void (*table_mapped_hook)(const std::string &path);
// The table's values, read again when those of `row` (0-based) were given back; false (with the
// error logged) when the file cannot be read again or is no longer the file the table was read from.
bool rows_ready(Table *t, int64_t row = 0);
// Formats an input cell by the column's format into width w (0: the column's formatted width).
std::string cell_formatted(const Table *t, int64_t row, int col, int w);
int formatted_width(const TableColumn &c);
// Closers run at step end: outputs left open are dropped, inputs closed.
void close_all_data_sets(bool note);
void close_all_files(bool note);  // utility files, libraries and members (hs_data_files.cpp)
const VekFormatInfo *format_by_id(int id);

// A file mapped for reading (hs_mapped.cpp).  Should the file be cut short while it is read, its
// pages past the new end read as zeros instead of ending the process, and cut_short() tells it
// (so it does of a file now shorter than it was mapped, cut within its last page).
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;
  ~MappedFile();
  bool map(int fd, size_t size);  // false (errno set) when the file cannot be mapped
  void unmap();
  std::string_view data() const { return {data_, size_}; }
  bool cut_short() const;

 private:
  const char *data_ = nullptr;
  size_t size_ = 0;
  int slot_ = -1;
  UniqueFd fd_;  // the file's own descriptor, to see its size now
};

// Files of a library's folder (hs_data_io.cpp).  A file read must be a regular file inside the
// folder (a link may not lead out of it): the open file, or -1 with *missing set when there is no
// such file, else with a message.
int open_library_file(const std::string &folder, const std::string &path, bool *missing, std::string *error);
bool read_library_file(const std::string &folder, const std::string &path, std::string *data, bool *missing,
                       std::string *error);
// Creates a new file named stem (stem-1, stem-2 ... when taken) with O_EXCL and O_NOFOLLOW, so
// that a link planted under the name is never written through: the open file and its path, or -1
// with a message.  With a mark, the file is marked for removal on a signal (TempFileMark) from
// before it exists until the mark is cleared.
int create_new_file(const std::string &stem, std::string *path, std::string *error, TempFileMark *mark = nullptr);
// The same, written whole and synced; false (and nothing left behind) with a message.
bool write_new_file(const std::string &stem, const std::string &data, std::string *path, std::string *error,
                    TempFileMark *mark = nullptr);

}  // namespace vekhost
