// The page container: records of fixed-width items held in one pool block (RAM backend) or in the
// pages of a host utility file.  Callers locate an item, fetch its page, change it in place and
// write the page back; one page is held at a time.
#define DSUP_MODULE "keldxcb"
#include <cmath>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "kel/data/keldata.h"
#include "kel/tree/kelpass.h"

namespace {

// Doubles hold every whole number exactly up to 2^53, so a byte total at or beyond that is refused
// with 287 before it is turned into an integer. The tighter 2^52 bound leaves room for the extra
// quarter that kel035 adds.
constexpr double kTwo52 = 4503599627370496.0;
constexpr double kTwo53 = 9007199254740992.0;

#define CHECKED(c)                                                                   \
  do {                                                                               \
    if (kel_capsule_get_ptr((c), KEL_PAGE_CONTAINER_TAG, DSUP_MODULE, __LINE__) == nullptr) \
      return DSUP_RAISE(390);                                                        \
  } while (0)

// Valid only under KEL_DXCB_DISK; in a RAM container the same field points at the pool block.
VekUtilFile *file_of(const KelPageContainer *c) { return static_cast<VekUtilFile *>(c->storage); }

}  // namespace

// The raw host status goes to wradle first, because the 12 raised afterwards no longer carries it.
int kel_page_call_failed(int status, const char *module, int line) {
  wradle(static_cast<uint32_t>(status));
  return dsup_raise(12, module, line);
}

int kel029(int64_t *bytes) {
  *bytes = static_cast<int64_t>(kel731(sizeof(KelPageContainer)));
  return 0;
}

// Leaves flags at 0, meaning no backend chosen yet, which kel035 requires. A null pool falls back
// to the process pool.
int kel034(KelPageContainer *c, int64_t records, int64_t items, int64_t width, VekPool *pool) {
  kel901(c, KEL_PAGE_CONTAINER_TAG);
  c->header.byte_length = sizeof(KelPageContainer);
  c->flags = 0;
  c->items = items;
  c->records = records;
  c->page_size = 0;
  // Multiplied as doubles so that a huge table cannot overflow an integer; the limits are tested
  // later, when a backend is set up.
  double total = static_cast<double>(records) * static_cast<double>(items) * static_cast<double>(width);
  // Rounds the total up to whole doublewords: 3 records of 5 one-byte items make 15 bytes, stored
  // as 16. Width 8 is already a multiple.
  if (width != 8) {
    double q = std::floor(total / 8.0);
    if (total > 8.0 * q) total = 8.0 * (q + 1.0);
  }
  c->total_bytes = total;
  c->width = width;
  c->held_page = 0;
  c->page_count = 0;
  c->storage = nullptr;
  c->pool = pool != nullptr ? pool : v_global_gcb_anchor->proc_pool;
  return 0;
}

// Wraps a file that is already open. The container takes it over: kel030 closes it. Only this path
// sets KEL_DXCB_ALIGNED, which changes the page numbering in kel037.
int kel031(KelPageContainer *c, int64_t records, int64_t items, int64_t width, int64_t page_size,
           int64_t page_count, VekUtilFile *file) {
  kel034(c, records, items, width, nullptr);
  c->page_size = page_size;
  c->page_count = page_count;
  c->storage = file;
  c->flags = KEL_DXCB_DISK | KEL_DXCB_OPEN | KEL_DXCB_ALIGNED;
  return 0;
}

// Wraps a block already filled or allocated by the caller. kel030 later returns it to the pool
// with the rounded total as its length, so block and pool must belong together.
int kel032(KelPageContainer *c, int64_t records, int64_t items, int64_t width, void *block, VekPool *pool) {
  kel034(c, records, items, width, pool);
  c->flags = KEL_DXCB_RAM | KEL_DXCB_OPEN;
  c->page_size = items * width;
  c->page_count = 0;
  c->storage = block;
  return 0;
}

int kel033(KelPageContainer *c, int64_t *page_size) {
  CHECKED(c);
  *page_size = c->page_size;
  // 1 tells the caller that no page size has been settled yet; it is not an error.
  return c->page_size == 0 ? 1 : 0;
}

// Chooses the backend once; a second call is refused with 316. Nothing is allocated for keeps
// here, kel036 does that.
int kel035(KelPageContainer *c, int64_t *page_size) {
  CHECKED(c);
  if (c->flags & (KEL_DXCB_RAM | KEL_DXCB_DISK)) return DSUP_RAISE(316);
  if (c->total_bytes < kTwo52) {
    int64_t n = static_cast<int64_t>(c->total_bytes);
    // Memory is chosen only if a quarter more than needed can be had: for 1000 bytes the probe
    // asks for 1250. The probe is freed at once, so the allocation in kel036 can still fail.
    int64_t test = n + n / 4;
    void *probe = vmalcp_handler(c->pool, test, KEL_POOL_BUFFER);
    if (probe != nullptr) {
      vmfree_handler(c->pool, probe, test, 0);
      c->flags |= KEL_DXCB_RAM;
      c->page_size = c->items * c->width;
      if (page_size) *page_size = c->page_size;
      return 0;
    }
  }
  c->flags |= KEL_DXCB_DISK;
  int64_t granularity = 0, second = 0, smallest = 0, largest = 0, fifth = 0;
  int st = xcbinfo(&granularity, &second, &smallest, &largest, &fifth);
  if (st != 0) return KEL_PAGE_CALL_FAILED(st);
  int64_t r = c->items * c->width;
  if (static_cast<double>(c->items) * static_cast<double>(c->width) >= kTwo53) return DSUP_RAISE(287);
  // A record larger than the largest page is spread over several pages. Otherwise the page is the
  // record rounded up to the granularity, so 5000 bytes at a granularity of 4096 give 8192.
  if (r > largest) {
    c->page_size = largest;
  } else {
    int64_t g = granularity > 0 ? granularity : 1;
    int64_t p = (r + g - 1) / g * g;
    c->page_size = p < smallest ? smallest : p;
  }
  if (page_size) *page_size = c->page_size;
  return 0;
}

int kel036(KelPageContainer *c, int64_t *page_size) {
  CHECKED(c);
  if (!(c->flags & (KEL_DXCB_RAM | KEL_DXCB_DISK))) {
    int rc = kel035(c, nullptr);
    if (rc != 0) return KEL_PASS(rc);
  }
  c->page_count = 0;
  if (c->flags & KEL_DXCB_RAM) {
    if (c->total_bytes >= kTwo53) return DSUP_RAISE(287);
    int64_t bytes = static_cast<int64_t>(c->total_bytes);
    void *block = vmalcp_handler(c->pool, bytes, KEL_POOL_BUFFER);
    if (block == nullptr) return DSUP_RAISE(374);
    c->storage = block;
  } else {
    int64_t ps = c->page_size;
    VekUtilFile *file = nullptr;
    int st = xcbopen(&ps, 1, &file);
    if (st < 0) return DSUP_HOSTFAIL(st);
    if (st > 0) xprrlog(0, static_cast<uint32_t>(st));
    // Stored before the pages are created, so that kel030 can still close the file if a later step
    // fails.
    c->storage = file;
    // xcbopen receives the size by address and may change it, so the page count below is worked
    // out from the value it hands back.
    c->page_size = ps;
    bool trace = zbugi("keldxcb") != 0;
    if (trace) xpslog("keldxcb: page size= %lx", static_cast<long>(ps));
    double count = std::ceil(c->total_bytes / static_cast<double>(ps));
    if (count >= kTwo53) return DSUP_RAISE(287);
    int64_t pages = static_cast<int64_t>(count);
    // Every page is created up front, so later fetches need no create flag. page_count advances
    // with each success and stays right if the loop stops early.
    for (int64_t p = 1; p <= pages; ++p) {
      if (trace) xpslog("dxcb open disk getp: page=%li", static_cast<long>(p));
      void *addr = nullptr;
      st = xcbgetp(file, p, VEK_CB_CREATE, &addr);
      if (st != 0) return KEL_PAGE_CALL_FAILED(st);
      st = xcbmlok(file, p);
      if (st != 0) return KEL_PAGE_CALL_FAILED(st);
      c->page_count = p;
    }
  }
  c->flags |= KEL_DXCB_OPEN;
  if (page_size) *page_size = c->page_size;
  return 0;
}

// Record and item count from 1. The count is how many items from this one on lie contiguously on
// the page; a caller wanting more must locate again at item + count.
int kel037(KelPageContainer *c, int64_t record, int64_t item, int64_t *page, int64_t *offset, int64_t *count) {
  CHECKED(c);
  if (record < 1 || record > c->records || item < 1 || item > c->items) return DSUP_RAISE(323);
  const int64_t p = c->page_size, w = c->width;
  int64_t pg, off;
  // Aligned files store the first page of every record, then the second of every record, and so
  // on. With 4096-byte pages, width 8 and 10 records, item 513 of record 3 starts at byte 4096 of
  // its record, hence page 1 * 10 + 3 = 13, offset 0.
  if (c->flags & KEL_DXCB_ALIGNED) {
    int64_t o = (item - 1) * w;
    off = (p & (p - 1)) == 0 ? (o & (p - 1)) : o % p;
    pg = (o / p) * c->records + record;
  } else {
    // Records are packed end to end. With 1000 items of width 8 on 8192-byte pages, record 2
    // starts at byte 8000: page 1, offset 8000, with room for 24 items. In RAM a page is one
    // record, so the page number equals the record number.
    int64_t t = w * ((record - 1) * c->items + item - 1);
    int64_t q = t / p;
    pg = q + 1;
    off = t - q * p;
  }
  if (page) *page = pg;
  if (offset) *offset = off;
  if (count) {
    int64_t rest = c->items - item + 1;
    if (c->flags & KEL_DXCB_DISK) {
      int64_t on_page = (p - off) / w;
      *count = on_page < rest ? on_page : rest;
    } else {
      *count = rest;
    }
  }
  return 0;
}

int kel038(KelPageContainer *c, int64_t page, int create, void **address) {
  CHECKED(c);
  if (c->flags & KEL_DXCB_DISK) {
    VekUtilFile *file = file_of(c);
    // The previous page is given up first, which ends the use of its address. Changes to it must
    // go through kel039 before this call, since that writes only the page held now.
    if (c->held_page != 0) {
      int st = xcbmlok(file, c->held_page);
      if (st != 0) return KEL_PAGE_CALL_FAILED(st);
      c->held_page = 0;
    }
    if (zbugi("keldxcb")) xpslog("dxcb read disk getp: page=%li", static_cast<long>(page));
    int st = xcbgetp(file, page, create ? VEK_CB_CREATE : 0, address);
    if (st != 0) return KEL_PAGE_CALL_FAILED(st);
    c->held_page = page;
  } else {
    // Nothing is held in memory: workers of one search read the container at once.
    *address = static_cast<char *>(c->storage) + c->page_size * (page - 1);
  }
  return 0;
}

// Ends the hold on success, so the page must be fetched again before further changes. After a
// failed write it stays held, and kel030 can still release it.
int kel039(KelPageContainer *c) {
  CHECKED(c);
  if ((c->flags & KEL_DXCB_DISK) && c->held_page != 0) {
    if (zbugi("keldxcb")) xpslog("dxcb write disk wrt: page=%li", static_cast<long>(c->held_page));
    int st = xcbwrtp(file_of(c), c->held_page);
    if (st != 0) return KEL_PAGE_CALL_FAILED(st);
  }
  c->held_page = 0;
  return 0;
}

int kel030(KelPageContainer *c) {
  CHECKED(c);
  if (c->flags & KEL_DXCB_DISK) {
    if (c->storage != nullptr) {
      if (c->held_page != 0) {
        int st = xcbmlok(file_of(c), c->held_page);
        // Cleared before the status is tested, so a repeated call skips the release and goes on to
        // close the file.
        c->held_page = 0;
        if (st != 0) return KEL_PAGE_CALL_FAILED(st);
      }
      int st = xcbclos(file_of(c));
      // Forgotten even when closing fails, so that a second call cannot close the same file twice.
      c->storage = nullptr;
      if (st != 0) return KEL_PAGE_CALL_FAILED(st);
    }
  } else if (c->storage != nullptr) {
    vmfree_handler(c->pool, c->storage, static_cast<int64_t>(c->total_bytes), 0);
    c->storage = nullptr;
  }
  c->held_page = 0;
  // The backend flag and page size remain, so kel036 can open the container again without a new
  // choice.
  c->flags &= ~static_cast<uint64_t>(KEL_DXCB_OPEN);
  return 0;
}
