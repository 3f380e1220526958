// Data sets: CSV tables with a schema file beside them, opened for input (read and checked whole)
// or output (written to a temporary file that replaces the table when the data set is closed),
// and the data-set services that the modules call.

// The table's steps are in the files beside this one: schema files (hs_data_schema.cpp), CSV
// parsing (hs_data_csv.h), reading a table whole and in parts on several threads (hs_data_read.cpp),
// column values (hs_data_columns.cpp), the engine routines and row images (hs_data_rows.cpp),
// output tables (hs_data_output.cpp), the data-set services the modules call
// (hs_data_services.cpp).

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <map>
#include <set>
#include <string_view>

#include "host/hs_data_table.h"
#include "dsup/vekotr.h"
#include "host/hs_thread_read.h"
#include "host/host.h"
#include "host/threads.h"

#include "host/hs_data_table_int.h"

namespace vekhost {

namespace data_table {

// Opens, describes, reads and closes CSV-backed data sets behind opaque handles. open_data_set
// checks the name, finds the library's folder and then either loads the whole table or creates a
// temporary output file; only after that does the table enter the two registries, open_tables and
// live_handles. Later calls turn a handle back into its table through table_of and answer with a
// neutral value or a failure when it is not open. An output is saved by close_data_set alone,
// while abandon_data_set and the step-end sweep drop its temporary file. All these paths end in
// free_table, which undoes the registration and the count of held bytes.
std::set<Table *> &open_tables() {
  static std::set<Table *> s;
  return s;
}

}  // namespace data_table

namespace {

// Bytes held by the values of the open inputs.
int64_t g_held = 0;

}  // namespace

namespace data_table {

// The sum of held over the registered inputs: open_data_set adds a table's share after a
// successful load and free_table takes it off again.
int64_t tables_held() { return g_held; }

// Handles given out, so that a stale one is recognised without touching freed memory.
std::set<const void *> &live_handles() {
  static std::set<const void *> s;
  return s;
}

// Changes the ASCII letters only, whatever the locale, so the bytes of a UTF-8 name pass through
// unaltered.
std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Zero bytes are stripped as well as blanks, so a fixed-length field filled with either gives the
// same name.
std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

void log_error(const std::string &text) { write_line(Channel::Log, "ERROR: " + text); }

std::string ds_text(const Table *t) { return t->name.libref + "." + t->name.member; }

// A column or table name: 1 to 32 bytes, printable, no leading or trailing blank.
bool valid_column_name(const std::string &n) {
  // The length is counted in bytes, not characters: a name of 17 two-byte UTF-8 letters is 34
  // bytes and is refused.
  if (n.empty() || n.size() > 32 || n.front() == ' ' || n.back() == ' ') return false;
  if (std::string_view(n).substr(0, 3) == kByteOrderMark) return false;
  // The bytes are taken as unsigned so that those above 127, the parts of UTF-8 letters, are not
  // mistaken for control characters.
  for (unsigned char c : n)
    if (c < 32 || c == 127) return false;
  return true;
}

// Turns the column's format text into the parsed form that the formatting uses. An empty text is
// valid and means no format; on failure c->fmt keeps what it had.
bool set_format(TableColumn *c, std::string *error) {
  if (c->format.empty()) {
    c->fmt = FormatSpec();
    return true;
  }
  FormatSpec f;
  if (!parse_format(c->format, &f, error)) return false;
  // Category 2 goes with character columns and every other category with numeric ones; the test is
  // true when the format and the column disagree.
  if ((f.info->category == 2) != !c->numeric) {
    *error = "The format " + c->format + " does not suit the " + (c->numeric ? "numeric" : "character") +
             " column " + c->name + ".";
    return false;
  }
  c->fmt = f;
  return true;
}

// ----- file names -----------------------------------------------------------------------------
// The table's file in its folder: the lower-case member name, or a file of another case.
std::string table_file(const std::string &folder, const std::string &member, const std::string &ext) {
  // The exact lower-case name is tried first, as it needs no pass over the folder. Otherwise the
  // first entry that matches without regard to case is taken: for CLASS, a file Class.csv is found
  // when class.csv does not exist. With no match the lower-case path is returned all the same, so
  // the caller has a path to open or to name in a message.
  std::string want = lower(member) + ext;
  fs::path p = fs::path(folder) / want;
  std::error_code ec;
  if (fs::exists(p, ec)) return p.string();
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string f = it->path().filename().string();
    if (lower(f) == want) return it->path().string();
  }
  return p.string();
}

// Makes the table but registers it nowhere, so until open_data_set inserts it a plain delete is
// enough to drop it; afterwards it must go through free_table.
Table *new_table(const DataSetName &name, bool output) {
  Table *t = new Table();
  // Exactly 8 bytes, with no terminating zero; free_table clears the same 8.
  std::memcpy(t->ds.eyecatcher, "VEKDSET ", 8);
  t->ds.host = t;
  t->ds.mode = output ? 2 : 1;
  t->engine[VEK_ENGINE_READ] = engine_read;
  t->engine[VEK_ENGINE_WRITE] = engine_write;
  t->ds.engine = t->engine;
  t->name = name;
  t->output = output;
  return t;
}

void free_table(Table *t) {
  // The writer thread works on this table's blocks, so it must be finished before anything it uses
  // is released.
  join_writer(t);
  // Rows put to an output may still refer to this input for their carried values, which are
  // fetched only when the lines are made; that has to be settled while the input's values exist.
  if (!t->output) settle_carried_from(t);
  const bool timed = !t->output;
  if (timed) phase_mark("release-start", ds_text(t));
  g_held -= t->held;
  open_tables().erase(t);
  // The handle lies inside the table, so its address is taken out of the live set before the
  // memory goes; the get and put lists below follow the same order.
  live_handles().erase(&t->ds);
  for (GetListHost *g : t->gets) {
    live_handles().erase(&g->gl);
    delete g;
  }
  if (t->put != nullptr) live_handles().erase(&t->put->pl);
  delete t->put;
  std::memset(t->ds.eyecatcher, 0, 8);
  // The name is copied out because the last timing mark is written after the table is deleted.
  const std::string name = timed ? ds_text(t) : std::string();
  delete t;
  if (timed) phase_mark("release-end", name);
}

}  // namespace data_table

namespace {

// BY-group key comparison of two rows: negative, 0 or positive.
int compare_missing_aware(double a, double b) {
  uint64_t ba, bb;
  std::memcpy(&ba, &a, 8);
  std::memcpy(&bb, &b, 8);
  char ma = vek_missing_letter(ba), mb = vek_missing_letter(bb);
  // Missing values sort before every number, and among themselves as _ (0), then . (1), then A to
  // Z (2 to 27). So .B against .A gives 3 - 2 = 1, and any missing value against -5 gives -1.
  auto rank = [](char m) { return m == '_' ? 0 : m == '.' ? 1 : 2 + (m - 'A'); };
  if (ma && mb) return rank(ma) - rank(mb);
  if (ma) return -1;
  if (mb) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Compares two values as if both were padded with blanks to one length.
int compare_padded(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  int cmp = std::memcmp(a.data(), b.data(), n);
  if (cmp != 0) return cmp;
  // The common part is equal, so only the longer value's tail can decide, each byte against a
  // blank. "AB" and "AB  " are equal; "AB" against "ABC" gives -1, as C is above a blank; "AB"
  // followed by a tab against "AB" also gives -1, as a tab is below one.
  std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
  for (unsigned char ch : rest)
    if (ch != ' ') return (ch < ' ') == (a.size() > n) ? -1 : 1;
  return 0;
}

}  // namespace

namespace data_table {

// Compares two 0-based rows by the BY variables in order and stops at the first that differs. A
// descending variable turns the sign round: 3 against 5 gives 1 instead of -1. The caller must
// have made sure that the rows' values are in memory, as nothing is checked or read again here.
int compare_by(const Table *t, int64_t r1, int64_t r2, bool *equal) {
  *equal = true;
  for (size_t k = 0; k < t->by.size(); ++k) {
    const TableColumn &c = t->cols[static_cast<size_t>(t->by[k])];
    int cmp;
    if (c.numeric) {
      cmp = compare_missing_aware(c.num[static_cast<size_t>(r1)], c.num[static_cast<size_t>(r2)]);
    } else {
      cmp = compare_padded(c.chr[static_cast<size_t>(r1)], c.chr[static_cast<size_t>(r2)]);
    }
    if (cmp != 0) {
      *equal = false;
      return t->by_desc[k] ? -cmp : cmp;
    }
  }
  return 0;
}

}  // namespace data_table

// ----- host interface -------------------------------------------------------------------------
Table *table_of(const VekDataSet *ds) { return valid_table(ds) ? static_cast<Table *>(ds->host) : nullptr; }

int64_t idle_release_bytes = int64_t{16} << 20;
size_t parallel_read_min_bytes = size_t{4} << 20;
void (*table_mapped_hook)(const std::string &path) = nullptr;

// For tests: makes the read of one 1-based row of an open input fail; 0 or a negative row takes
// the failure away again.
bool fail_read_at(VekDataSet *ds, int64_t row) {
  Table *t = table_of(ds);
  if (t == nullptr || t->output) return false;
  t->fail_row = row > 0 ? row : 0;
  return true;
}

// The failure is recorded under the upper-case name and not on a handle, so it can be set while no
// such table is open.
void fail_reads_of(const std::string &name, int64_t row) {
  if (row > 0) read_failures()[upper(name)] = row;
  else read_failures().erase(upper(name));
}

void fail_write_at(const std::string &name, int64_t row) {
  if (row > 0) write_failures()[upper(name)] = row;
  else write_failures().erase(upper(name));
}

// Changes only the count that is reported; nrows, and with it row_count and the range checks,
// stays true.
bool misreport_rows(VekDataSet *ds, int64_t rows) {
  Table *t = table_of(ds);
  if (t == nullptr || t->output) return false;
  t->misreport = true;
  t->reported_rows = rows;
  return true;
}

// A width written in the format wins, then a numeric format's default width; a character column
// falls back to its own length, and a number without a format to 12.
int formatted_width(const TableColumn &c) {
  if (c.fmt.info != nullptr) return c.fmt.width > 0 ? c.fmt.width : (c.numeric ? c.fmt.info->default_width : c.length);
  return c.numeric ? 12 : c.length;
}

std::string cell_formatted(const Table *t, int64_t row, int col, int w) {
  const TableColumn &c = t->cols[static_cast<size_t>(col)];
  FormatSpec f = c.fmt;
  int width = w > 0 ? w : formatted_width(c);
  if (c.numeric) {
    if (f.info == nullptr) f.info = find_format("BEST");
    // a width the format cannot take falls back to BEST in that width
    if (width < f.info->min_width || width > f.info->max_width) f = FormatSpec{find_format("BEST"), 0, 0};
    // The number is formatted in at most 32 bytes and then right aligned in the full width: a
    // width of 40 gives at least 8 leading blanks.
    f.width = std::min(width, 32);
    std::string s = format_number(c.num[static_cast<size_t>(row)], f);
    if (static_cast<int>(s.size()) < width) s = std::string(static_cast<size_t>(width) - s.size(), ' ') + s;
    return s;
  }
  f.width = width;
  return format_text(c.padded(row), f);
}

// Accepts member or libref.member in any case, with WORK as the default library: " class " becomes
// WORK.CLASS. The text is split at the first dot, so in a.b.c the member would be b.c, which the
// name check refuses. *out is set only on success.
bool parse_data_set_name(const std::string &text0, DataSetName *out, std::string *error) {
  std::string text = text0;
  size_t b = text.find_first_not_of(" \t");
  text = b == std::string::npos ? "" : rtrim(text.substr(b));
  std::string lib = "WORK", mem = text;
  size_t dot = text.find('.');
  if (dot != std::string::npos) {
    lib = text.substr(0, dot);
    mem = text.substr(dot + 1);
  }
  auto ok_name = [](const std::string &n, size_t max) {
    if (n.empty() || n.size() > max) return false;
    if (!(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
    for (char c : n)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
  };
  if (!ok_name(lib, 8)) {
    *error = "\"" + text + "\" does not name a data set: the library reference must be 1 to 8 letters, digits or _, beginning with a letter or _.";
    return false;
  }
  if (!ok_name(mem, 32)) {
    *error = "\"" + text + "\" does not name a data set: the member name must be 1 to 32 letters, digits or _, beginning with a letter or _.";
    return false;
  }
  out->libref = upper(lib);
  out->member = upper(mem);
  return true;
}

// Appends a line with the mark, its detail or "-", the seconds since the first mark and the
// process's CPU seconds, but only when VEK_PHASE_TIMES names a file. The variable is read once, so
// a later change has no effect. The file is closed after each mark, so the lines already written
// outlast a process that ends early.
void phase_mark(const char *what, const std::string &detail) {
  static const char *path = std::getenv("VEK_PHASE_TIMES");
  if (path == nullptr || *path == '\0') return;
  static const auto t0 = std::chrono::steady_clock::now();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  std::FILE *f = std::fopen(path, "a");
  if (f == nullptr) return;
  std::fprintf(f, "%s %s %.6f %.6f\n", what, detail.empty() ? "-" : detail.c_str(), s,
               static_cast<double>(cpu.tv_sec) + 1e-9 * static_cast<double>(cpu.tv_nsec));
  std::fclose(f);
}

VekDataSet *open_data_set(const DataSetName &name0, bool output, std::string *error, int *status) {
  int dummy;
  if (status == nullptr) status = &dummy;
  DataSetName name;
  // The name is joined and parsed again even though it comes in parts, so that a caller's
  // unchecked name cannot bring a path separator into the file names below, and the parts are in
  // upper case from here on.
  if (!parse_data_set_name(name0.libref + "." + name0.member, &name, error)) {
    *status = VEK_DS_OPEN_FAILED;
    return nullptr;
  }
  std::string folder = library_folder(name.libref);
  if (folder.empty()) {
    *error = "The library " + name.libref + " is not assigned (data set " + name.libref + "." + name.member + ").";
    *status = VEK_DS_LIBRARY_MISSING;
    return nullptr;
  }
  Table *t = new_table(name, output);
  t->folder = folder;
  t->csv_path = (fs::path(folder) / (lower(name.member) + ".csv")).string();
  t->schema_path = (fs::path(folder) / (lower(name.member) + ".schema")).string();
  if (!output) {
    // An input may exist under another case, so its two files are looked up separately.
    t->csv_path = table_file(folder, name.member, ".csv");
    t->schema_path = table_file(folder, name.member, ".schema");
    bool loaded = false;
    phase_mark("read-start", ds_text(t));
    // The whole table is read into memory here, so running out of it is reported as a failed open
    // instead of ending the process.
    try {
      loaded = load_table(t, error, status);
    } catch (const std::bad_alloc &) {
      *error = "There is not enough memory to read the data set " + ds_text(t) + " (" + t->csv_path + ").";
      *status = VEK_DS_OPEN_FAILED;
    }
    if (!loaded) {
      delete t;
      return nullptr;
    }
    t->ds.rows = t->nrows;
    g_held += t->held;
    phase_mark("read-end", ds_text(t));
  } else {
    static int counter = 0;
    // Each attempt takes a new counter value, so a name already in use (EEXIST) just leads to the
    // next one; any other error ends the open at once, since another name would not help.
    for (int attempt = 0; attempt < 100 && t->out == nullptr; ++attempt) {
      t->tmp_csv = (fs::path(folder) / ("." + lower(name.member) + ".csv.tmp" + std::to_string(getpid()) + "-" +
                                        std::to_string(++counter)))
                       .string();
      // Marked before the file is created, so that a signal arriving between the two steps leaves
      // no file behind.
      t->tmp_mark.mark(t->tmp_csv);
      // O_EXCL and O_NOFOLLOW make sure that a new file is written, never an existing one or the
      // target of a link.
      int fd = ::open(t->tmp_csv.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        *error = "The data set " + name.libref + "." + name.member + " cannot be written in the folder " + folder +
                 ": " + std::strerror(errno) + ".";
        *status = VEK_DS_OPEN_FAILED;
        t->tmp_csv.clear();
        delete t;
        return nullptr;
      }
      t->out = fdopen(fd, "wb");
      if (t->out == nullptr) ::close(fd);
    }
    if (t->out == nullptr) {
      *error = "No temporary file could be made for the data set " + name.libref + "." + name.member + " in " + folder + ".";
      *status = VEK_DS_OPEN_FAILED;
      t->tmp_csv.clear();
      delete t;
      return nullptr;
    }
  }
  open_tables().insert(t);
  live_handles().insert(&t->ds);
  *status = 0;
  return &t->ds;
}

// The handle is dead afterwards whatever the result: a failed commit is reported in the return
// code, but the table is freed all the same and the close cannot be tried again.
int close_data_set(VekDataSet *ds) {
  Table *t = table_of(ds);
  if (t == nullptr) return VEK_DS_BAD_REQUEST;
  int rc = 0;
  if (t->output) {
    rc = commit_table(t);
    if (rc == 0) phase_mark("write-end", ds_text(t));
  }
  free_table(t);
  return rc;
}

void abandon_data_set(VekDataSet *ds) {
  Table *t = table_of(ds);
  if (t == nullptr) return;
  if (t->output) remove_temp(t);
  free_table(t);
}

std::vector<VekDataSet *> open_data_sets() {
  std::vector<VekDataSet *> all;
  for (Table *t : open_tables()) all.push_back(&t->ds);
  return all;
}

void keep_data_set(VekDataSet *ds) {
  if (Table *t = table_of(ds)) t->kept = true;
}

void close_all_data_sets(bool note) {
  // A copy, because free_table erases from the set that would otherwise be walked.
  std::vector<Table *> all(open_tables().begin(), open_tables().end());
  for (Table *t : all) {
    if (t->kept) continue;
    // A dropped output is always logged, since its rows are lost; note governs only the message
    // for inputs.
    if (t->output) {
      write_line(Channel::Log, "WARNING: The data set " + ds_text(t) +
                                   " was left open by the step and was not saved.");
      remove_temp(t);
    } else if (note) {
      write_line(Channel::Log, "NOTE: The data set " + ds_text(t) + " left open by the step was closed.");
    }
    free_table(t);
  }
}

DataSetName data_set_name(const VekDataSet *ds) {
  Table *t = table_of(ds);
  return t ? t->name : DataSetName();
}
int variable_count(const VekDataSet *ds) {
  Table *t = table_of(ds);
  return t ? static_cast<int>(t->cols.size()) : 0;
}
// Variable numbers start at 1. The pointer leads into the table's own column and is valid only
// while the data set is open.
const DataSetColumn *variable(const VekDataSet *ds, int varnum) {
  Table *t = table_of(ds);
  if (t == nullptr || varnum < 1 || varnum > static_cast<int>(t->cols.size())) return nullptr;
  return &t->cols[static_cast<size_t>(varnum - 1)];
}
// Returns the 1-based number, or 0 when there is none; case and trailing blanks do not matter.
int find_variable(const VekDataSet *ds, const std::string &name) {
  Table *t = table_of(ds);
  if (t == nullptr) return 0;
  std::string n = upper(rtrim(name));
  for (size_t j = 0; j < t->cols.size(); ++j)
    if (upper(t->cols[j].name) == n) return static_cast<int>(j) + 1;
  return 0;
}
int64_t row_count(const VekDataSet *ds) {
  Table *t = table_of(ds);
  return t ? t->nrows : 0;
}
std::string data_set_label(const VekDataSet *ds) {
  Table *t = table_of(ds);
  return t ? t->label : "";
}
std::string data_set_type(const VekDataSet *ds) {
  Table *t = table_of(ds);
  return t ? t->type : "";
}
// Rows count from 0 but variables from 1. A bad handle, an output, a position out of range or a
// character column gives the missing value, which a caller cannot tell from a missing cell.
// rows_ready comes last in the test because it may have to read the file again.
double numeric_value(const VekDataSet *ds, int64_t row, int varnum) {
  Table *t = table_of(ds);
  if (t == nullptr || t->output || row < 0 || row >= t->nrows || varnum < 1 ||
      varnum > static_cast<int>(t->cols.size()) || !t->cols[static_cast<size_t>(varnum - 1)].numeric ||
      !rows_ready(t, row))
    return gcb()->missing;
  return t->cols[static_cast<size_t>(varnum - 1)].num[static_cast<size_t>(row)];
}
// The value comes back with blanks up to the column's length, so an empty cell of a column of
// length 8 gives 8 blanks, while an invalid request gives an empty string.
std::string char_value(const VekDataSet *ds, int64_t row, int varnum) {
  Table *t = table_of(ds);
  if (t == nullptr || t->output || row < 0 || row >= t->nrows || varnum < 1 ||
      varnum > static_cast<int>(t->cols.size()) || t->cols[static_cast<size_t>(varnum - 1)].numeric ||
      !rows_ready(t, row))
    return "";
  return t->cols[static_cast<size_t>(varnum - 1)].padded(row);
}
std::string formatted_value(const VekDataSet *ds, int64_t row, int varnum) {
  Table *t = table_of(ds);
  if (t == nullptr || t->output || row < 0 || row >= t->nrows || varnum < 1 || varnum > static_cast<int>(t->cols.size()) ||
      !rows_ready(t, row))
    return "";
  return cell_formatted(t, row, varnum - 1, 0);
}

bool set_by_variables(VekDataSet *ds, const std::vector<std::string> &names, const std::vector<bool> &descending,
                      bool notsorted, std::string *error) {
  Table *t = table_of(ds);
  if (t == nullptr || t->output) {
    *error = "BY groups need a data set open for input.";
    return false;
  }
  // The names are resolved into a local list first, so an unknown one leaves the BY variables set
  // earlier as they were.
  std::vector<int> by;
  for (const std::string &n : names) {
    int v = find_variable(ds, n);
    if (v == 0) {
      *error = "The BY variable " + n + " is not in the data set " + ds_text(t) + ".";
      return false;
    }
    by.push_back(v - 1);
  }
  t->by = by;
  t->by_desc = descending;
  // A short list of flags is filled up with ascending: names A and B with the single flag true
  // sort A descending and B ascending.
  t->by_desc.resize(by.size(), false);
  t->by_notsorted = notsorted;
  // The group state is reset along with the variables, since the old bounds belong to the old
  // grouping; g_end of -1 stands for the whole table.
  t->by_started = false;
  t->g_begin = 0;
  t->g_end = -1;
  return true;
}

}  // namespace vekhost
