// The page set: collects the training rows while they are loaded, column by column in a buffer
// sized against the pool, spills full buffers to a utility file in page groups of one page per
// variable, and hands the buffer or the file to the store's value container at the end.
#define DSUP_MODULE "keldset"
#include <cstdint>
#include <cstring>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "kel/data/keldata.h"
#include "kel/data/kelpar.h"
#include "kel/tree/kelpass.h"

int64_t kel_dkel_touched_bytes = int64_t{64} << 20;
int64_t kel_dkel_touch_rows = int64_t{1} << 14;  // 128 KB of every column
int64_t kel_dkel_touch_runs = 0;
bool kel_dkel_staging = true;

namespace {

constexpr double kTwo53 = 9007199254740992.0;
constexpr int64_t kOpenProbeStart = 30000000;
constexpr int64_t kBisectGap = 4096;
constexpr int kBisectTries = 10;

#define CHECKED(ps)                                                                   \
  do {                                                                                \
    if (kel_capsule_get_ptr((ps), KEL_PAGE_SET_TAG, DSUP_MODULE, __LINE__) == nullptr) \
      return DSUP_RAISE(342);                                                         \
  } while (0)

int64_t down8(int64_t n) { return n & ~int64_t{7}; }

// The largest block the pool grants, starting at start and halving, then bisecting towards the
// smallest refused size; 0 when not even 8 bytes can be had.  Every granted block is freed at once.
int64_t probe_pool(VekPool *pool, int64_t start) {
  int64_t refused = 0, granted = 0;
  for (int64_t size = start; size >= 8; size /= 2) {
    void *b = vmalcp_handler(pool, size, KEL_POOL_BUFFER);
    if (b != nullptr) {
      vmfree_handler(pool, b, size, 0);
      granted = size;
      break;
    }
    refused = size;
  }
  if (granted == 0) return 0;
  for (int k = 0; k < kBisectTries && refused != 0 && refused - granted > kBisectGap; ++k) {
    int64_t mid = granted + (refused - granted) / 2;
    void *b = vmalcp_handler(pool, mid, KEL_POOL_BUFFER);
    if (b != nullptr) {
      vmfree_handler(pool, b, mid, 0);
      granted = mid;
    } else {
      refused = mid;
    }
  }
  return granted;
}

// Copies rows [from, from + rows) of every column to the pages of one page group.  top_up: the
// group exists and the rows go after its first `at` rows; otherwise the group is new.
int write_group(KelDataPageSet *ps, int64_t first_page, int64_t from, int64_t rows, int64_t at, bool top_up,
                int64_t group_index, int64_t groups) {
  const bool trace = ps->flags & KEL_DKEL_TRACE;
  for (int32_t v = 0; v < ps->variables; ++v) {
    int64_t page = first_page + v;
    void *addr = nullptr;
    if (top_up) {
      if (trace) xpslog("dset ram to disk getp: var=%i, page=%li", v, static_cast<long>(page));
      int st = xcbgetp(ps->file, page, 0, &addr);
      if (st != 0) return KEL_PAGE_CALL_FAILED(st);
    } else {
      if (trace) xpslog("dset init get: var_0=%i, page_l=%li", v, static_cast<long>(page));
      int st = xcbgetp(ps->file, page, VEK_CB_CREATE, &addr);
      if (st != 0) {
        xpslog(" xcbgetp() returns =%lx%n", static_cast<long>(static_cast<uint32_t>(st)));
        xpslog(" page_l            =%li%n", static_cast<long>(page));
        int second = st;
        if (st == KEL_XCB_NO_PAGE) {
          second = xcbgetp(ps->file, -1, VEK_CB_CREATE, &addr);
          if (second == 0) {
            int64_t given = 0;
            std::memcpy(&given, addr, sizeof given);
            xpslog("new_page = %li. Expected %li%n", static_cast<long>(given), static_cast<long>(page));
            if (given != page) {
              xcbmlok(ps->file, given);
              return DSUP_RAISE(316);
            }
          }
        }
        if (second != 0) {
          xcbclos(ps->file);
          ps->file = nullptr;
          vmfree_handler(ps->pool, ps->buffer, ps->buffer_bytes, 0);
          ps->buffer = nullptr;
          xprrlog(0, static_cast<uint32_t>(second));
          xpslog("dkel: page_loop_i       =%i%n", static_cast<int>(group_index));
          xpslog("dkel: n_pages_to_write_i=%i%n", static_cast<int>(groups));
          xpslog("dkel: s->n_obs_page_l   =%li%n", static_cast<long>(ps->rows_per_page));
          return DSUP_RAISE(374);
        }
      }
    }
    std::memcpy(static_cast<char *>(addr) + 8 * at, ps->buffer + v * ps->stride + 8 * from,
                static_cast<size_t>(8 * rows));
    if (trace) {
      if (top_up)
        xpslog("dset ram to disk wrt: var_0=%i, page_l=%li", v, static_cast<long>(page));
      else
        xpslog("dset init wrt: var_0=%i, page_l=%li", v, static_cast<long>(page));
    }
    int st = xcbwrtp(ps->file, page);
    if (st != 0) return KEL_PAGE_CALL_FAILED(st);
  }
  return 0;
}

// Shrinks the buffer to one page group.
int shrink_to_group(KelDataPageSet *ps) {
  int64_t bytes = ps->rows_per_page * ps->variables * 8;
  void *nb = xmrealc(ps->pool, ps->buffer, ps->buffer_bytes, bytes, 0);
  if (nb == nullptr) return DSUP_NOMEM(bytes);
  ps->buffer = static_cast<char *>(nb);
  ps->capacity = ps->rows_per_page;
  ps->stride = ps->rows_per_page * 8;
  ps->buffer_bytes = bytes;
  return 0;
}

int create_file(KelDataPageSet *ps) {
  int64_t granularity = 0, second = 0, smallest = 0, largest = 0, fifth = 0;
  int st = xcbinfo(&granularity, &second, &smallest, &largest, &fifth);
  if (st != 0) return KEL_PAGE_CALL_FAILED(st);
  int64_t page = smallest;
  VekUtilFile *file = nullptr;
  st = xcbopen(&page, 1, &file);
  if (st != 0) {
    if (file != nullptr) xcbclos(file);
    return KEL_PAGE_CALL_FAILED(st);
  }
  ps->file = file;
  if (zbugi("keldkel")) {
    ps->flags |= KEL_DKEL_TRACE;
    xpslog("dkel init xcb: page size=%lx = %li, max opt=%lx = %li", static_cast<long>(page), static_cast<long>(page),
           static_cast<long>(largest), static_cast<long>(largest));
  }
  ps->rows_per_page = page / 8;
  return 0;
}

// Rows [from, to) of the columns first, first + step, ... of a buffer: a zero written into each of
// their pages makes the page (a whole row's 8 bytes: a page starts at a row, as a column does).  No
// value has reached these rows yet.
struct TouchShare {
  char *buffer;
  int64_t stride, from, to;
  int32_t variables, first, step;
};

void touch_share(void *item) {
  constexpr uintptr_t kPage = 4096;
  const auto *t = static_cast<const TouchShare *>(item);
  for (int32_t v = t->first; v < t->variables; v += t->step) {
    char *column = t->buffer + v * t->stride;
    const auto end = reinterpret_cast<uintptr_t>(column + 8 * t->to);
    for (auto a = reinterpret_cast<uintptr_t>(column + 8 * t->from); a < end; a = (a | (kPage - 1)) + 1)
      *reinterpret_cast<volatile int64_t *>(a) = 0;
  }
}

// A large buffer is filled a row at a time across all its columns: the system would make (and
// zero) its pages one by one on the loading thread.  The next rows of every column have their
// pages made at once on several threads instead, 128 KB of each column ahead of the rows:
// a page made early is memory held while the table read still holds its own rows (and a large page
// is made whole, so the store holds up to 2 MB a column ahead in any case).
// A stretch is at most as many rows as are stored already (at least 4096) and 256 MB in all, so that
// a buffer sized without knowing the rows (the open probe) holds few pages that no row will reach.
void touch_ahead(KelDataPageSet *ps) {
  constexpr int64_t kFirstRows = 4096, kMostBytes = int64_t{256} << 20;
  int64_t rows = kel_dkel_touch_rows > 0 ? kel_dkel_touch_rows : 1;
  const int64_t most = kMostBytes / (8 * int64_t{ps->variables});
  if (rows > most) rows = most > 0 ? most : 1;
  const int64_t grown = ps->pending > kFirstRows ? ps->pending : kFirstRows;
  if (rows > grown) rows = grown;
  const int64_t to = ps->capacity - ps->pending > rows ? ps->pending + rows : ps->capacity;
  const int32_t threads = kel_par_threads(ps->variables < KEL_PAR_MAX ? ps->variables : KEL_PAR_MAX);
  if (threads < 2) {
    ps->touched = ps->capacity;  // on one thread the pages are made as the rows come
    return;
  }
  TouchShare shares[KEL_PAR_MAX];
  void *items[KEL_PAR_MAX];
  for (int32_t k = 0; k < threads; ++k) {
    shares[k] = {ps->buffer, ps->stride, ps->pending, to, ps->variables, k, threads};
    items[k] = &shares[k];
  }
  kel_par_run(threads, touch_share, items);
  ps->touched = to;
  ++kel_dkel_touch_runs;
}

// The staged rows go to their places in the columns, a column at a time: rows pending - staged ..
// pending - 1.
void unstage(KelDataPageSet *ps) {
  const int64_t rows = ps->staged;
  if (rows == 0) return;
  const int32_t nv = ps->variables;
  const int64_t first = ps->pending - rows;
  for (int32_t v = 0; v < nv; ++v) {
    auto *column = reinterpret_cast<double *>(ps->buffer + v * ps->stride) + first;
    const double *from = ps->stage + v;
    for (int64_t i = 0; i < rows; ++i) column[i] = from[i * nv];
  }
  ps->staged = 0;
}

}  // namespace

int kel_dkel_bytes_needed(int64_t *bytes) {
  *bytes = static_cast<int64_t>(kel731(sizeof(KelDataPageSet)));
  return 0;
}

int kel_dkel_init(KelDataPageSet *ps, int32_t variables, int64_t rows, int64_t pool_bytes, VekPool *pool,
                  KelPageContainer *values) {
  std::memset(ps, 0, sizeof *ps);
  kel901(ps, KEL_PAGE_SET_TAG);
  ps->header.byte_length = sizeof *ps;
  ps->variables = variables;
  ps->values = values;
  VekPool *proc = v_global_gcb_anchor->proc_pool;
  ps->pool = proc;
  if (variables < 1) return DSUP_RAISE(323);
  const int64_t row_bytes = int64_t{variables} * 8;

  VekPool *chosen = proc;
  int64_t size = -1;
  int64_t probe_start = kOpenProbeStart;
  bool capped = false;
  if (rows > 0) {
    uint64_t a = static_cast<uint64_t>(rows) * static_cast<uint64_t>(row_bytes);
    uint64_t t = a + 64 * static_cast<uint64_t>(rows);
    if (static_cast<double>(a) < kTwo53 && static_cast<double>(t) < kTwo53) {
      if (pool_bytes > 0 && pool_bytes >= static_cast<int64_t>(t)) {
        size = static_cast<int64_t>(a);
        if (pool != nullptr) chosen = pool;
      } else {
        probe_start = static_cast<int64_t>(t);
        capped = true;
      }
    }
  } else if (rows < 0) {
    int64_t want = -rows;
    if (want <= INT64_MAX / row_bytes) {
      size = want * row_bytes;
      if (pool != nullptr && size <= pool_bytes) chosen = pool;
    }
  }
  if (size < 0) {
    int64_t x = down8(probe_pool(proc, probe_start));
    if (x == 0) return 374;
    if (capped && x == probe_start)
      size = static_cast<int64_t>(static_cast<uint64_t>(rows) * static_cast<uint64_t>(row_bytes));
    else
      size = down8(3 * (x / 4));
  }
  ps->pool = chosen;
  ps->capacity = size / row_bytes;
  if (ps->capacity == 0) return DSUP_RAISE(374);
  ps->stride = ps->capacity * 8;
  ps->buffer_bytes = ps->capacity * row_bytes;
  ps->buffer = static_cast<char *>(vmalcp_handler(chosen, ps->buffer_bytes, KEL_POOL_BUFFER));
  if (ps->buffer == nullptr) return DSUP_RAISE(318);
  // A row is one store into the stage; the columns are written a block of rows at a time.
  const int32_t stage_rows = KEL_DKEL_STAGE_VALUES / variables;
  ps->stage_rows = kel_dkel_staging && stage_rows >= 2 ? stage_rows : 0;
  return 0;
}

int kel009(KelDataPageSet *ps, const double *values) {
  CHECKED(ps);
  if (ps->buffer == nullptr) return DSUP_RAISE(316);
  if (ps->pending == ps->capacity) {
    if (ps->file == nullptr) {
      int rc = create_file(ps);
      if (rc != 0) return KEL_PASS(rc);
    }
    int rc = kel_dkel_ram_to_disk(ps);
    if (rc != 0) return KEL_PASS(rc);
  }
  if (ps->pending >= ps->touched && ps->file == nullptr && ps->buffer_bytes >= kel_dkel_touched_bytes)
    touch_ahead(ps);
  if (ps->stage_rows > 0) {
    std::memcpy(ps->stage + ps->staged * ps->variables, values, 8 * static_cast<size_t>(ps->variables));
    ++ps->staged;
    ++ps->pending;
    if (ps->staged == ps->stage_rows) unstage(ps);
    return 0;
  }
  for (int32_t v = 0; v < ps->variables; ++v)
    std::memcpy(ps->buffer + v * ps->stride + 8 * ps->pending, &values[v], 8);
  ++ps->pending;
  return 0;
}

int kel_dkel_ram_to_disk(KelDataPageSet *ps) {
  CHECKED(ps);
  unstage(ps);
  const int64_t p = ps->rows_per_page;
  const int32_t nv = ps->variables;
  int64_t r = ps->rows_on_file % p;
  int64_t room = r > 0 ? p - r : 0;
  int64_t k = 0;
  if (room > 0) {
    k = room < ps->pending ? room : ps->pending;
    int rc = write_group(ps, ps->pages_written - nv + 1, 0, k, r, true, 0, 1);
    if (rc != 0) return KEL_PASS(rc);
    ps->pending -= k;
    ps->rows_on_file += k;
    if (ps->pending == 0) return 0;
  }
  const int64_t m = ps->pending;
  if (m <= p) {
    int rc = write_group(ps, ps->pages_written + 1, k, m, 0, false, 0, 1);
    if (rc != 0) return KEL_PASS(rc);
    ps->pending = 0;
    ps->rows_on_file += m;
    ps->pages_written += nv;
    return 0;
  }
  const int64_t groups = m / p;
  if (groups > INT32_MAX) return DSUP_RAISE(319);
  for (int64_t g = 0; g < groups; ++g) {
    int rc = write_group(ps, ps->pages_written + 1, k + g * p, p, 0, false, g, groups);
    if (rc != 0) return KEL_PASS(rc);
    ps->pages_written += nv;
    ps->rows_on_file += p;
    ps->pending -= p;
  }
  if (ps->pending > 0) {
    const int64_t from = k + groups * p;
    for (int32_t v = 0; v < nv; ++v)
      std::memmove(ps->buffer + v * p * 8, ps->buffer + v * ps->stride + 8 * from,
                   static_cast<size_t>(8 * ps->pending));
  }
  if (ps->pending > 0 || groups >= 2) {
    int rc = shrink_to_group(ps);
    if (rc != 0) return KEL_PASS(rc);
  }
  return 0;
}

int kel_dkel_put_eof(KelDataPageSet *ps, int64_t *rows) {
  CHECKED(ps);
  KelPageContainer *values = ps->values;
  unstage(ps);
  if (ps->file != nullptr) {
    if (ps->pending > 0) {
      int rc = kel_dkel_ram_to_disk(ps);
      if (rc != 0) return KEL_PASS(rc);
    }
    vmfree_handler(ps->pool, ps->buffer, ps->buffer_bytes, 0);
    ps->buffer = nullptr;
    kel031(values, ps->variables, ps->rows_on_file, 8, ps->rows_per_page * 8, ps->pages_written, ps->file);
    ps->file = nullptr;
    *rows = ps->rows_on_file;
    return 0;
  }
  const int64_t n = ps->pending;
  if (n < ps->capacity) {
    for (int32_t v = 1; v < ps->variables; ++v)
      std::memmove(ps->buffer + v * n * 8, ps->buffer + v * ps->stride, static_cast<size_t>(8 * n));
    int64_t bytes = n * ps->variables * 8;
    void *nb = xmrealc(ps->pool, ps->buffer, ps->buffer_bytes, bytes, 0);
    if (nb == nullptr) return DSUP_NOMEM(bytes);
    ps->buffer = static_cast<char *>(nb);
    ps->capacity = n;
    ps->stride = n * 8;
    ps->buffer_bytes = bytes;
  }
  kel032(values, ps->variables, n, 8, ps->buffer, ps->pool);
  ps->buffer = nullptr;
  *rows = n;
  return 0;
}

int kel_dkel_get_n_per_page(KelDataPageSet *ps, int64_t *rows_per_page) {
  CHECKED(ps);
  *rows_per_page = ps->rows_per_page;
  return 0;
}

int kel_dkel_discard(KelDataPageSet *ps) {
  CHECKED(ps);
  if (ps->buffer != nullptr) vmfree_handler(ps->pool, ps->buffer, ps->buffer_bytes, 0);
  ps->buffer = nullptr;
  int st = 0;
  if (ps->file != nullptr) st = xcbclos(ps->file);
  ps->file = nullptr;
  ps->pending = 0;
  ps->staged = 0;
  if (st != 0) return KEL_PAGE_CALL_FAILED(st);
  return 0;
}
