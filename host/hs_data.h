// The host's tables as other host code sees them (the statement parser, the program runner, tests):
// libraries, data sets with their variables and rows, formats, macro variables, file references.
// Modules reach the same things only through the services of dsup/svc_data.def.
//
// On disk, in the folder of a library:
//   member.csv       a data set: a header row of names, then one row per observation; a numeric
//                    missing value is an empty field, a special one .A to .Z or ._
//   member.schema    beside it: "vek-schema 1", then `table label "..." type "..."` and one
//                    `column "name" num|char length [label "..."] [format "..."]` line per
//                    column; without it the types are inferred (numeric when every non-empty
//                    field reads as a number)
//   cat.catalog/     a catalog: one file entry.type per entry, of framed records
// File names are the lower-case member names; writes go to a hidden temporary file in the same
// folder that is renamed when the data set is closed.  WORK is a temporary folder removed at exit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dsup/vekds.h"

namespace vekhost {

// ----- libraries ------------------------------------------------------------------------------
// Assigns a library reference (1 to 8 characters, a letter or _ first, then letters, digits, _)
// to an existing folder.  false with a message on a bad name or a folder that does not exist.
bool assign_library(const std::string &libref, const std::string &folder, std::string *error);
bool library_assigned(const std::string &libref);
std::string library_folder(const std::string &libref);  // "" when not assigned
std::string work_folder();                              // the WORK library's folder
// Removes the WORK folder and the temporary files of the outputs being written on every signal
// that ends the run (SIGHUP, SIGINT, SIGQUIT, SIGTERM and the like) as at a normal exit; then the
// signal ends the process.  Called once, before the host starts other threads.
void remove_work_on_signals();

// Temporary files a signal removes (hs_tempfiles.cpp): an output's file while it is written, until
// it is renamed into place or removed.  The name is marked before the file is made, so that no
// file made can escape the removal; the removal allocates nothing and takes no lock.
class TempFileMark {
 public:
  TempFileMark() = default;
  explicit TempFileMark(const std::string &path) { mark(path); }
  TempFileMark(const TempFileMark &) = delete;
  TempFileMark &operator=(const TempFileMark &) = delete;
  TempFileMark(TempFileMark &&o) noexcept : slot_(o.slot_) { o.slot_ = -1; }
  TempFileMark &operator=(TempFileMark &&o) noexcept;
  ~TempFileMark() { clear(); }
  void mark(const std::string &path);  // the mark of another path (none when there is no room)
  void clear();                        // the file is in place or removed: no longer marked

 private:
  int slot_ = -1;
};
// Removes every marked file (on a signal); returns how many were removed.
int remove_marked_temp_files();

// A data-set name as written in a program: "ref.member" or "member" (library WORK).
struct DataSetName {
  std::string libref;  // upper case
  std::string member;  // upper case
};
// Splits and checks a name; false with a message (a member name must be 1 to 32 letters, digits
// and _, not beginning with a digit, so it can never leave its library's folder).
bool parse_data_set_name(const std::string &text, DataSetName *out, std::string *error);

// ----- data sets ------------------------------------------------------------------------------
struct DataSetColumn {
  std::string name;     // as written in the table
  bool numeric = true;
  int length = 8;       // 8 for numeric; byte length of a character column
  std::string label;    // "" none
  std::string format;   // format text as written, e.g. "BEST12.", "$CHAR20.", "DATE9."; "" none
};

// Opens a data set for input (the whole table is read and checked at once) or for output (rows
// go to a temporary file that becomes the table when the data set is closed).  null with a
// message (naming the file and line for bad table contents); *status gets the host status.
VekDataSet *open_data_set(const DataSetName &name, bool output, std::string *error, int *status = nullptr);
// Closes: an output is committed (the table replaces any earlier one); 0 or a negative status
// with the message written to the log.
int close_data_set(VekDataSet *ds);
// Drops an output without committing it (nothing is left behind); closes an input.
void abandon_data_set(VekDataSet *ds);

// Facts of an open data set.  Variable numbers are 1-based.
DataSetName data_set_name(const VekDataSet *ds);
int variable_count(const VekDataSet *ds);
const DataSetColumn *variable(const VekDataSet *ds, int varnum);  // null when out of range
int find_variable(const VekDataSet *ds, const std::string &name);  // case-blind; 0 when absent
int64_t row_count(const VekDataSet *ds);  // rows of an input; rows written so far of an output
std::string data_set_label(const VekDataSet *ds);
std::string data_set_type(const VekDataSet *ds);  // member type, "" none

// Values of an input data set (row 0-based).
double numeric_value(const VekDataSet *ds, int64_t row, int varnum);  // missing for a char column
std::string char_value(const VekDataSet *ds, int64_t row, int varnum);  // blank padded to length
std::string formatted_value(const VekDataSet *ds, int64_t row, int varnum);  // by the column's format

// Tests: the engine read of an input data set fails, with an error message and a failing status,
// when it would deliver row `row` (1-based); 0 removes the failure.  false when ds is not open.
bool fail_read_at(VekDataSet *ds, int64_t row);
// Tests: every read of row `row` (1-based) of an input named `name` ("LIB.MEMBER", case-blind)
// fails as fail_read_at has it, until 0 removes the failure.
void fail_reads_of(const std::string &name, int64_t row);
// Tests: the engine write of row `row` (1-based) of the next output opened as `name` ("LIB.MEMBER",
// case-blind) fails with an error message and a failing status; 0 removes the failure.
void fail_write_at(const std::string &name, int64_t row);
// Tests: the call-th call from now (1-based) of a service named here (xvputt, xvput1, xvget1f,
// xfxpn, xcwrite) fails with the host's error status and a message; 0 removes the failure.  false for
// another name.
bool fail_service_call(const std::string &service, int64_t call);
// Tests: xoinfo tells this row count of an input (negative: unknown; fewer than it has) from now on.
bool misreport_rows(VekDataSet *ds, int64_t rows);

// BY groups: the BY statement names the variables (descending flags beside them); xbynext then
// steps through the groups.  false with a message when a variable is not in the data set.
bool set_by_variables(VekDataSet *ds, const std::vector<std::string> &names,
                      const std::vector<bool> &descending, bool notsorted, std::string *error);

// ----- formats --------------------------------------------------------------------------------
// A parsed format text: name (upper case, "$" kept, "" for w.d), width (0 none), decimals.
struct FormatSpec {
  const VekFormatInfo *info = nullptr;
  int width = 0;
  int decimals = 0;
};
// Parses "BEST12.", "8.2", "$CHAR10.", "date9." ...; false with a message.
bool parse_format(const std::string &text, FormatSpec *out, std::string *error);
const VekFormatInfo *find_format(const std::string &name);  // null when unknown
// Formats a number or a character value; the result has exactly the width (the format's width,
// else its default; for character formats without width the value's length).
std::string format_number(double value, const FormatSpec &f);
std::string format_text(const std::string &value, const FormatSpec &f);
std::string format_best(double value, int width);

// A name of 1 to max letters, digits and underscores that does not begin with a digit.
bool plain_name(const std::string &n, size_t max);

// Reads a number as written in a table: "" and "." are the standard missing value, ".A" .. ".Z"
// and "._" the special ones.  false when the text is not a number.
bool read_number(const char *text, size_t len, double *out);
// Writes a number so that read_number gives back the same bits.
std::string write_number(double value);
// write_number's text appended to *out.
void append_number(std::string *out, double value);
// The most bytes of write_number's text (the shortest text of a double has at most 24).
constexpr size_t kNumberTextMost = 32;
// write_number's text written at p (room for kNumberTextMost bytes); the end of it.
char *write_number_at(char *p, double value);

// ----- macro variables and file references ----------------------------------------------------
void set_macro(const std::string &name, const std::string &value);
std::string get_macro(const std::string &name, bool *found = nullptr);
// The longest value a macro variable holds.
constexpr size_t kMaxMacroLength = 65534;
// Resolves &name references in text (%LET, %PUT); unknown names stay as written.  false when the
// result would be longer than kMaxMacroLength (or than the text itself, when that is longer).
bool resolve_macros(const std::string &text, std::string *out);
bool assign_fileref(const std::string &ref, const std::string &path, std::string *error);
std::string fileref_path(const std::string &ref);  // "" when not assigned
// Open files of file references (hs_fileref.cpp).  An output file is written beside its target
// and renamed over it when closed with keep; closed without keep, or left open at step end, it is
// removed and the target is left as it was.
std::string fileref_temp_path(const std::string &path);
VekFile *fileref_file_opened(FILE *f, const std::string &path, const std::string &temp, TempFileMark mark = {});
// Creates the new file that an output of `path` is written to (named in *opened, and marked in
// *mark): null with the reason when the target is not a regular file or no new file can be made.
FILE *fileref_open_output(const std::string &path, std::string *opened, std::string *error, TempFileMark *mark);
int fileref_file_close(VekFile *file, bool keep);

// The data sets open now, and keeping one open beyond the step (an object's table between its
// calls: the step end leaves it; closing it is its owner's).
std::vector<VekDataSet *> open_data_sets();
void keep_data_set(VekDataSet *ds);
// Closes every data set, utility file and member still open (the step-end hook does this).
void close_all_open_data(bool note);

// Timing marks for the benchmarks: when the environment variable VEK_PHASE_TIMES names a file, each
// mark appends a line "WHAT DETAIL SECONDS CPU" to it, SECONDS counted from the process's first mark,
// CPU the process's processor seconds so far (user and system, every thread).
// The marks: a table's reading from its file (read-start, read-end), each pass over its rows
// (pass-start at the first row read after an open or a repositioning, pass-end at the read that
// finds no more rows), its release (release-start, release-end), an output table's commit when it
// is closed complete (write-end), print output routed to a file or entry and back (route-start,
// route-end) and each step's end (step-end).
void phase_mark(const char *what, const std::string &detail);

}  // namespace vekhost
