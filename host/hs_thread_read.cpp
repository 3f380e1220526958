// The threaded reader of a table: the rows of the current BY group are cut into blocks, every block
// is laid out as rows of the fields asked for, and a module's routine gets each block on one of a
// few threads.  Block b goes to thread b mod threads, so which thread reads which rows does not
// depend on timing; each thread lays out its blocks in its own buffer and reads the table's values
// only.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "dsup/vekds.h"
#include "dsup/vekotr.h"
#include "host/host.h"
#include "host/hs_data_table.h"
#include "host/hs_thread_read.h"
#include "host/threads.h"

namespace vekhost {
ThreadReadHooks &thread_read_hooks() {
  static ThreadReadHooks h;
  return h;
}
ThreadReadStats &thread_read_stats() {
  static ThreadReadStats s;
  return s;
}
}  // namespace vekhost

using namespace vekhost;

namespace {
constexpr int32_t kMostThreads = 64;

int bad(const std::string &what) {
  write_line(Channel::Log, "ERROR: " + what);
  return VEK_DS_BAD_REQUEST;
}

struct Reading {
  Table *table = nullptr;
  int64_t begin = 0, end = 0;
  std::vector<int> columns;  // 0-based, one per field
  int32_t threads = 0;
};

Table *inputTable(VekDataSet *ds) {
  Table *t = table_of(ds);
  return t != nullptr && !t->output ? t : nullptr;
}

int64_t groupBegin(const Table *t) { return t->g_end >= 0 ? t->g_begin : 0; }
int64_t groupEnd(const Table *t) { return t->g_end >= 0 ? t->g_end : t->nrows; }

int32_t granted(const Table *t, int32_t asked) {
  if (t == nullptr || thread_read_hooks().refuse || asked < 1) return 0;
  return std::min(asked, kMostThreads);
}

// The rows [from, from + count) of the reading as rows of its fields.
void layOut(const Reading &r, const VekThreadRead *q, int64_t from, int64_t count, char *out) {
  const Table *t = r.table;
  for (int64_t i = 0; i < count; ++i) {
    char *row = out + i * q->stride;
    const auto at = static_cast<size_t>(r.begin + from + i);
    for (size_t k = 0; k < r.columns.size(); ++k) {
      const TableColumn &c = t->cols[static_cast<size_t>(r.columns[k])];
      char *field = row + q->offsets[k];
      if (c.numeric) {
        const double v = c.num[at];
        std::memcpy(field, &v, 8);
      } else {
        copy_padded(field, static_cast<size_t>(q->lengths[k]), c.chr[at]);
      }
    }
  }
}
}  // namespace

namespace vekhost {
int thread_read_info(const Table *t, int item, char *out) {
  const Table *in = t != nullptr && !t->output ? t : nullptr;
  int32_t v = 0;
  if (item == VEK_INFO_THREADED) {
    v = granted(in, 1) > 0 ? 1 : 0;
  } else {
    std::memcpy(&v, out, 4);
    v = granted(in, v);
  }
  std::memcpy(out, &v, 4);
  return 0;
}
}  // namespace vekhost

namespace {
int readInit(VekThreadRead *q, int flags) {
  (void)flags;
  if (q == nullptr) return bad("xotinit was given no request.");
  Table *t = inputTable(q->data_set);
  if (t == nullptr) return bad("xotinit was given a data set that is not open for input.");
  if (q->host != nullptr) return bad("xotinit was given a request whose reading has begun.");
  if (q->field_count < 1 || q->variables == nullptr || q->offsets == nullptr || q->lengths == nullptr)
    return bad("xotinit was given a request without fields.");
  if (thread_read_hooks().init_fails) return VEK_DS_BAD_REQUEST;
  const int32_t threads = granted(t, q->threads);
  if (threads < 1) return VEK_DS_BAD_REQUEST;
  auto *r = new (std::nothrow) Reading;
  if (r == nullptr) return VEK_DS_BAD_REQUEST;
  int64_t at = 0;
  try {
    for (int32_t k = 0; k < q->field_count; ++k) {
      const int v = q->variables[k];
      if (v < 1 || v > static_cast<int>(t->cols.size())) {
        delete r;
        return bad("xotinit was given the variable number " + std::to_string(v) + ", which the data set " +
                   t->name.libref + "." + t->name.member + " does not have.");
      }
      const TableColumn &c = t->cols[static_cast<size_t>(v - 1)];
      r->columns.push_back(v - 1);
      q->offsets[k] = static_cast<int32_t>(at);
      q->lengths[k] = c.numeric ? 8 : c.length;
      at += q->lengths[k];
    }
  } catch (const std::bad_alloc &) {
    delete r;
    return VEK_DS_BAD_REQUEST;
  }
  if (!rows_ready(t, groupBegin(t))) {
    delete r;
    return VEK_DS_OPEN_FAILED;
  }
  r->table = t;
  r->begin = groupBegin(t);
  r->end = std::max(r->begin, groupEnd(t));
  r->threads = threads;
  q->stride = (at + 7) / 8 * 8;
  q->rows = r->end - r->begin;
  q->threads = threads;
  q->host = r;
  ThreadReadStats &s = thread_read_stats();
  ++s.inits;
  ++s.live;
  s.granted = threads;
  return 0;
}

int readGet(VekThreadRead *q) {
  if (q == nullptr || q->host == nullptr) return bad("xotget was given a request that xotinit did not prepare.");
  if (q->routine == nullptr || q->descriptors == nullptr) return bad("xotget was given no block routine or descriptors.");
  ThreadReadStats &s = thread_read_stats();
  ++s.gets;
  s.blocks = s.rows = 0;
  s.busy_threads = s.system_threads = 0;
  if (thread_read_hooks().get_fails) return VEK_DS_BAD_REQUEST;
  const Reading &r = *static_cast<const Reading *>(q->host);
  if (!rows_ready(r.table, r.begin)) return VEK_DS_OPEN_FAILED;
  const int64_t B = std::max<int64_t>(1, thread_read_hooks().block_rows);
  const int64_t rows = r.end - r.begin;
  const int64_t blocks = (rows + B - 1) / B;
  const auto T = static_cast<size_t>(r.threads);
  std::atomic<int> status{0};
  std::vector<int64_t> done(T, 0);
  std::vector<std::thread::id> who(T);
  run_shares(T, [&](size_t i) {
    std::vector<char> buffer;
    try {
      buffer.resize(static_cast<size_t>(std::min(B, rows) * q->stride + 8));
    } catch (const std::bad_alloc &) {
      status = VEK_DS_BAD_REQUEST;
      return;
    }
    for (int64_t b = static_cast<int64_t>(i); b < blocks && status == 0; b += static_cast<int64_t>(T)) {
      const int64_t from = b * B, count = std::min(B, rows - from);
      layOut(r, q, from, count, buffer.data());
      const VekRowBlock block{buffer.data(), count, q->stride, from};
      if (q->routine(q->descriptors[i], &block) != 0) status = VEK_DS_BAD_REQUEST;
      ++done[i];
      who[i] = std::this_thread::get_id();
    }
  });
  std::vector<std::thread::id> ids;
  for (size_t i = 0; i < T; ++i) {
    s.blocks += done[i];
    if (done[i] == 0) continue;
    ++s.busy_threads;
    if (std::find(ids.begin(), ids.end(), who[i]) == ids.end()) ids.push_back(who[i]);
  }
  s.system_threads = static_cast<int32_t>(ids.size());
  s.rows = status == 0 ? rows : 0;
  return status;
}

int readTerm(VekThreadRead *q) {
  if (q == nullptr) return 0;
  if (q->host != nullptr) {
    delete static_cast<Reading *>(q->host);
    q->host = nullptr;
    ++thread_read_stats().terms;
    --thread_read_stats().live;
  }
  return 0;
}

RzThreadReadExtension g_reader = {readInit, readGet, readTerm};
}  // namespace

namespace vekhost {
void *thread_read_extension() { return &g_reader; }
}  // namespace vekhost
