// Private to the host's tables (hs_data_table.cpp and the files beside it that hold one concern of
// it each: hs_data_schema.cpp, hs_data_read.cpp, hs_data_columns.cpp, hs_data_rows.cpp,
// hs_data_output.cpp, hs_data_services.cpp; not for the other hs_data*.cpp): the helpers they share
// and the steps one of them takes for another, each described where it is defined.
#pragma once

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

namespace fs = std::filesystem;

namespace vekhost {

namespace data_table {

// The open tables, the bytes their values hold, the handles given out (hs_data_table.cpp).

std::set<Table *> &open_tables();
int64_t tables_held();
// A byte-order mark: skipped at the start of a file, never part of a name (a name that began with
// one would not read back the same).
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
std::set<const void *> &live_handles();

// Names, messages and formats (hs_data_table.cpp).
std::string lower(std::string s);
std::string rtrim(std::string s);
void log_error(const std::string &text);
std::string ds_text(const Table *t);
bool valid_column_name(const std::string &n);
bool set_format(TableColumn *c, std::string *error);

// ----- schema files -------------------------------------------------------------------------
struct Schema {
  bool present = false;
  std::string label, type;
  std::vector<DataSetColumn> cols;
};

// Schema files (hs_data_schema.cpp).
std::string quoted(const std::string &s);
bool read_schema(const std::string &folder, const std::string &path, Schema *s, std::string *error);
std::string schema_text(const Table *t);

// Reading a table whole (hs_data_read.cpp), its file (hs_data_table.cpp).
bool load_table(Table *t, std::string *error, int *status, const Table *again = nullptr);
std::string table_file(const std::string &folder, const std::string &member, const std::string &ext);
Table *new_table(const DataSetName &name, bool output);
void free_table(Table *t);

// The engine routines and the row images of get lists (hs_data_rows.cpp).
bool valid_table(const VekDataSet *ds);
int bad(const std::string &what);
void go_idle(Table *t);
std::map<std::string, int64_t> &read_failures();
int engine_read(VekReadRequest *req);
int move_row(GetListHost *g);
int get_direct(VekRoutineRecord *rr);

// Row limit for reading: the end of the current BY group, else the table.
inline int64_t read_end(const Table *t) { return t->g_end >= 0 ? t->g_end : t->nrows; }
inline int64_t read_begin(const Table *t) { return t->g_end >= 0 ? t->g_begin : 0; }

// An input table that gives its values back when idle: a large one, with its file kept open.
inline bool gives_back(const Table *t) { return !t->output && t->fd.valid() && t->held >= idle_release_bytes; }

inline bool valid_get(const VekGetList *gl) { return gl != nullptr && live_handles().count(gl) != 0; }

inline bool valid_put(const VekPutList *pl) { return pl != nullptr && live_handles().count(pl) != 0; }

// Output tables (hs_data_output.cpp).
void remove_temp(Table *t);
// Waits for an output table's block written on a thread of its own (hs_data_output.cpp).
void join_writer(Table *t);
// Takes the numbers that the rows put and not yet written carry from the input table `in` out of
// it now, before its values change or go (hs_data_output.cpp).
void settle_carried_from(const Table *in);
int commit_table(Table *t);
std::map<std::string, int64_t> &write_failures();
int engine_write(VekReadRequest *req);
int put_move(PutListHost *p);
int put_direct(VekRoutineRecord *rr);

// BY groups (hs_data_table.cpp).
int compare_by(const Table *t, int64_t r1, int64_t r2, bool *equal);

}  // namespace data_table

// Failures made for tests (hs_data_services.cpp).
bool injected_failure(const char *service);

using namespace data_table;

}  // namespace vekhost
