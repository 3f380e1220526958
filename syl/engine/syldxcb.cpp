// The utility-file store of observations (data-keeping mode 2): whole rows packed into the pages
// of a host utility file, filled once in order and read again page by page in every pass.  At
// most one page is held at a time.
#define DSUP_MODULE "syldxcb"
#include <algorithm>
#include <cstring>

#include "syl/engine/sylstore.h"

namespace {

// Packs rows of doubles into pages of one size and keeps the current page number, the page held
// and the rows in it in one record, which writing and reading share. After syl147 has opened the
// file, syl145 or syl146 lends room in a page, the caller fills it and syl150 counts the rows.
// syl141 takes back a page left empty, and syl144 writes the last page and fixes the totals. A
// reading pass begins with the rewind syl149 and then takes rows with syl148 or whole pages with
// the syl_dxcb_read_pages functions. syl143 closes the file.
constexpr int64_t kRecordBytes = 112;
constexpr int kPageWrite = 16;  // xcbgetp: a new page to write
constexpr int kPageRead = 0;

// A host status: negative fails (-298 after the host's condition), positive is printed.
int host(int status, bool *failed) {
  *failed = false;
  // Callers test failed rather than the code returned, since a positive status is only a message
  // and the work goes on.
  if (status < 0) {
    *failed = true;
    return DSUP_HOSTFAIL(status);
  }
  if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  return 0;
}

SylUtilityFileStore *checked(SylUtilityFileStore *store) { return syl_dxcb_get_ptr(store); }

// Gives back the page held without writing it.
int release_page(SylUtilityFileStore *s) {
  if (s->held == nullptr) return 0;
  bool failed = false;
  int rc = host(xcbmlok(s->file, s->page), &failed);
  // Cleared even when the host fails, so no later call gives the same page back twice.
  s->held = nullptr;
  return failed ? rc : 0;
}

}  // namespace

SylUtilityFileStore *syl_dxcb_get_ptr(void *store) {
  return static_cast<SylUtilityFileStore *>(kel_capsule_get_ptr(store, SYL_UTILITY_STORE_TAG, DSUP_MODULE, __LINE__));
}

int syl140(int64_t *bytes) {
  static_assert(sizeof(SylUtilityFileStore) <= kRecordBytes);
  *bytes = static_cast<int64_t>(kel731(kRecordBytes));
  return 0;
}

int syl142(int32_t values_per_row, int64_t *page_bytes, int64_t *rows_per_page) {
  *page_bytes = 0;
  *rows_per_page = 0;
  int64_t granularity = 0, largest = 0, smallest = 0, preferred = 0, pages = 0;
  const int st = xcbinfo(&granularity, &largest, &smallest, &preferred, &pages);
  // Any status but 0 ends in -12, a positive one too, because the sizes below depend on this
  // answer.
  if (st != 0) {
    if (st < 0) (void)DSUP_HOSTFAIL(st);
    return -12;
  }
  const int64_t row = 8 * static_cast<int64_t>(values_per_row);
  // A row never spans two pages, so the page must hold at least one. A row of 600 values takes
  // 4800 bytes: with 4096 preferred and 32768 largest, the largest is chosen.
  int64_t size = preferred >= row ? preferred : largest >= row ? largest : 0;
  if (size == 0 || row < 1) return 1;
  bool failed = false;
  int rc = host(xcbpgsz(&size), &failed);
  if (failed) return rc;
  // xcbpgsz receives the size by address and may change it, so the fit is tested again. Only whole
  // rows count: 4096 bytes hold 102 rows of 40 bytes, and 16 bytes stay unused.
  if (size < row) return 1;
  *page_bytes = size;
  *rows_per_page = size / row;
  return 0;
}

int syl147(SylUtilityFileStore *store, int64_t bytes, int64_t total_rows, int32_t values_per_row,
           int64_t *page_bytes, int64_t *rows_per_page) {
  if (store == nullptr) return DSUP_RAISE(390);
  std::memset(store, 0, sizeof *store);
  store->header.type_tag = SYL_UTILITY_STORE_TAG;
  store->header.byte_length = static_cast<uint64_t>(bytes);
  store->values_per_row = values_per_row;
  store->row_bytes = 8 * static_cast<int64_t>(values_per_row);
  int64_t size = 0, per_page = 0;
  int rc = syl142(values_per_row, &size, &per_page);
  if (rc != 0) return DSUP_TRACE(rc);
  store->page_bytes = size;
  store->rows_per_page = per_page;
  // An estimate that counts a partial page as one: 1000 rows at 300 per page give 4. syl144
  // replaces it with the number of pages written.
  store->page_count = total_rows / per_page + (total_rows % per_page != 0 ? 1 : 0);
  if (page_bytes != nullptr) *page_bytes = size;
  if (rows_per_page != nullptr) *rows_per_page = per_page;
  int64_t asked = size;
  bool failed = false;
  rc = host(xcbopen(&asked, 1, &store->file), &failed);
  if (failed) return rc;
  // rows_per_page was worked out from size, so a file opened with another page size would not
  // match it.
  if (asked != size) return DSUP_RAISE(387);
  return 0;
}

int syl145(SylUtilityFileStore *store, double **area, int64_t *free_rows) {
  SylUtilityFileStore *s = checked(store);
  if (s == nullptr) return DSUP_RAISE(390);
  s->flags |= SYL_UF_WRITING | SYL_UF_AREA;
  void *page = nullptr;
  bool failed = false;
  int rc = host(xcbgetp(s->file, 1, kPageWrite, &page), &failed);
  if (failed) return rc;
  // Pages are numbered from 1; page 0 means standing before the first.
  s->page = 1;
  s->held = static_cast<double *>(page);
  s->rows_in_page = 0;
  *area = s->held;
  *free_rows = s->rows_per_page;
  return 0;
}

int syl146(SylUtilityFileStore *store, double **area, int64_t *free_rows) {
  SylUtilityFileStore *s = checked(store);
  if (s == nullptr) return DSUP_RAISE(390);
  // A page still held is continued behind its rows: with 30 of 102 rows filled, the area starts at
  // row 30 and 72 are free. A new page is taken only after syl150 has written the full one.
  if (s->held == nullptr) {
    ++s->page;
    void *page = nullptr;
    bool failed = false;
    int rc = host(xcbgetp(s->file, s->page, kPageWrite, &page), &failed);
    if (failed) return rc;
    s->held = static_cast<double *>(page);
    s->rows_in_page = 0;
  }
  *area = s->held + s->rows_in_page * s->values_per_row;
  *free_rows = s->rows_per_page - s->rows_in_page;
  s->flags |= SYL_UF_AREA;
  return 0;
}

int syl150(SylUtilityFileStore *store, int64_t rows) {
  SylUtilityFileStore *s = checked(store);
  if (s == nullptr) return DSUP_RAISE(390);
  s->flags = static_cast<uint16_t>(s->flags & ~SYL_UF_AREA);
  s->rows_in_page += rows;
  // A partly filled page stays held for the next syl146, or for syl144 to write. Writing ends the
  // hold, so held is cleared without release_page.
  if (s->rows_in_page >= s->rows_per_page && s->held != nullptr) {
    bool failed = false;
    int rc = host(xcbwrtp(s->file, s->page), &failed);
    if (failed) return rc;
    s->held = nullptr;
    s->rows_in_page = 0;
  }
  return 0;
}

int syl141(SylUtilityFileStore *store) {
  SylUtilityFileStore *s = checked(store);
  if (s == nullptr) return DSUP_RAISE(390);
  s->flags = static_cast<uint16_t>(s->flags & ~SYL_UF_AREA);
  // An empty page is released unwritten and its number taken back; otherwise syl144 would count it
  // and work out the rows of the last page wrongly.
  if (s->rows_in_page == 0 && s->held != nullptr) {
    int rc = release_page(s);
    if (rc != 0) return rc;
    --s->page;
  }
  return 0;
}

int syl144(SylUtilityFileStore *store, int64_t total) {
  SylUtilityFileStore *s = checked(store);
  if (s == nullptr) return DSUP_RAISE(390);
  s->flags |= SYL_UF_TOTAL;
  if (s->held != nullptr) {
    bool failed = false;
    int rc = host(xcbwrtp(s->file, s->page), &failed);
    if (failed) return rc;
    s->held = nullptr;
  }
  s->total_rows = total;
  s->page_count = s->page;
  // With 1000 rows in 4 pages of 300, the last page holds 1000 - 900 = 100. The total must
  // therefore equal the rows reported to syl150.
  if (s->page_count >= 1) s->rows_in_last_page = total - (s->page_count - 1) * s->rows_per_page;
  // The page number still stands at the last page, so without a rewind by syl149 the first syl148
  // would report the end at once.
  s->rows_in_page = 0;
  s->flags |= SYL_UF_END;
  return 0;
}

int syl148(SylUtilityFileStore *store, double **rows, int64_t maximum, int64_t *count) {
  SylUtilityFileStore *s = checked(store);
  if (s == nullptr) return DSUP_RAISE(390);
  // Equal values mean that the page is used up or, after a rewind, that none is loaded yet (0 and
  // 0).
  if (s->read_position == s->rows_in_page) {
    int rc = release_page(s);
    if (rc != 0) return rc;
    if (s->page == s->page_count) {
      s->flags |= SYL_UF_END;
      *rows = nullptr;
      *count = 0;
      // Both are set to 0 so that a further call comes through here again and answers 1 again.
      s->rows_in_page = 0;
      s->read_position = 0;
      return 1;
    }
    ++s->page;
    void *page = nullptr;
    bool failed = false;
    rc = host(xcbgetp(s->file, s->page, kPageRead, &page), &failed);
    if (failed) return rc;
    s->held = static_cast<double *>(page);
    s->read_position = 0;
    // The last page may be short; taking it as full would serve slots behind the last row.
    s->rows_in_page = s->page == s->page_count ? s->rows_in_last_page : s->rows_per_page;
  } else if (s->read_position < 1 || s->read_position > s->rows_in_page || s->held == nullptr) {
    // The maximum must be at least 1: with 0 a fresh page would stay at position 0, and the next
    // call would end here.
    return DSUP_RAISE(387);
  }
  *rows = s->held + s->read_position * s->values_per_row;
  *count = std::min(maximum, s->rows_in_page - s->read_position);
  // The rows handed out lie in the held page, so they must be used before the call that moves to
  // the next page.
  s->read_position += *count;
  return 0;
}

namespace {

// The pages the next read of whole pages into room for `room` rows takes (*pages), the store standing
// after them; 1 at the end, -387 in the middle of a page or with room for less than a page.
int next_pages(SylUtilityFileStore *s, double *to, int64_t room, int64_t *pages, int64_t *count) {
  *count = 0;
  *pages = 0;
  if (s->read_position != s->rows_in_page || room < s->rows_per_page || to == nullptr) return DSUP_RAISE(387);
  int rc = release_page(s);
  if (rc != 0) return rc;
  if (s->page >= s->page_count) {
    s->flags |= SYL_UF_END;
    s->rows_in_page = 0;
    s->read_position = 0;
    return 1;
  }
  *pages = std::min(s->page_count - s->page, room / s->rows_per_page);
  return 0;
}

// The store after the pages read: the last page read is served whole, the next read starts at the
// page after it.
void past_pages(SylUtilityFileStore *s, int64_t pages, int64_t *count) {
  // With 4 pages of 300 rows, the last holding 100, reading 3 pages from page 1 ends at page 4 and
  // counts 2 * 300 + 100 = 700 rows.
  s->page += pages;
  s->rows_in_page = s->page == s->page_count ? s->rows_in_last_page : s->rows_per_page;
  s->read_position = s->rows_in_page;
  *count = (pages - 1) * s->rows_per_page + s->rows_in_page;
}

// The next pages read into `to` at once, or (`ahead`) begun on a host thread and left running.
int read_next_pages(SylUtilityFileStore *store, double *to, int64_t room, int32_t readers, bool ahead, int64_t *count) {
  SylUtilityFileStore *s = checked(store);
  if (s == nullptr) return DSUP_RAISE(390);
  // One read ahead at a time: syl_dxcb_wait_pages must end it before another read of whole pages.
  if ((s->flags & SYL_UF_AHEAD) != 0) return DSUP_RAISE(387);
  int64_t pages = 0;
  int rc = next_pages(s, to, room, &pages, count);
  if (rc != 0) return rc;
  bool failed = false;
  // The bytes of a page that hold rows, without its unused tail: 102 rows of 40 bytes make 4080 of
  // 4096.
  const int64_t keep = s->rows_per_page * s->row_bytes;
  rc = ahead ? host(xcbgeta(s->file, s->page + 1, pages, keep, to, readers), &failed)
             : host(xcbgetn(s->file, s->page + 1, pages, keep, to, readers), &failed);
  if (failed) return rc;
  // The store moves past the pages at once, but the rows in the caller's buffer count as read only
  // after syl_dxcb_wait_pages has returned 0.
  if (ahead) s->flags |= SYL_UF_AHEAD;
  past_pages(s, pages, count);
  return 0;
}

}  // namespace

int syl_dxcb_read_pages(SylUtilityFileStore *store, double *to, int64_t room, int32_t readers, int64_t *count) {
  return read_next_pages(store, to, room, readers, false, count);
}

int syl_dxcb_read_pages_ahead(SylUtilityFileStore *store, double *to, int64_t room, int32_t readers, int64_t *count) {
  return read_next_pages(store, to, room, readers, true, count);
}

int syl_dxcb_wait_pages(SylUtilityFileStore *store) {
  SylUtilityFileStore *s = checked(store);
  if (s == nullptr) return DSUP_RAISE(390);
  if ((s->flags & SYL_UF_AHEAD) == 0) return 0;
  // Cleared before the wait, so a failed read is reported once and does not block the next one.
  s->flags = static_cast<uint16_t>(s->flags & ~SYL_UF_AHEAD);
  bool failed = false;
  const int rc = host(xcbwait(s->file), &failed);
  return failed ? rc : 0;
}

// A rewind also gives back a page still held by a pass that stopped before the end.
int syl149(SylUtilityFileStore *store) {
  SylUtilityFileStore *s = checked(store);
  if (s == nullptr) return DSUP_RAISE(390);
  // The wait comes first, since a running read still uses the file and its failure must reach the
  // caller.
  int rc = syl_dxcb_wait_pages(s);
  if (rc != 0) return rc;
  rc = release_page(s);
  if (rc != 0) return rc;
  // The next read adds 1 before it fetches, and so starts at page 1.
  s->page = 0;
  s->rows_in_page = 0;
  s->read_position = 0;
  s->flags = static_cast<uint16_t>(s->flags & ~SYL_UF_END);
  return 0;
}

int syl143(SylUtilityFileStore *store) {
  SylUtilityFileStore *s = checked(store);
  if (s == nullptr) return DSUP_RAISE(390);
  // A read still running is waited for (its failure no longer matters: nothing reads its rows).
  (void)syl_dxcb_wait_pages(s);
  int rc = release_page(s);
  if (rc != 0) return rc;
  bool failed = false;
  rc = host(xcbclos(s->file), &failed);
  if (failed) return rc;
  s->flags |= SYL_UF_CLOSED;
  return 0;
}
