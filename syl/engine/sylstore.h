// Where the training observations are kept between the passes of the engine: one block of pool
// memory (SylRamStore, data-keeping mode 1) or the pages of a host utility file
// (SylUtilityFileStore, mode 2).  Rows are doubles, one row per observation.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelContext;

// ----- memory store ------------------------------------------------------------------------------
constexpr uint16_t SYL_RAM_STORE_TAG = 57249;
enum : uint16_t {
  SYL_RAM_NODE_LIST = 0x1,   // a node list was set
  SYL_RAM_COMMITTED = 0x2,   // rows committed
  SYL_RAM_WRITING = 0x4,     // the write area was handed out
  SYL_RAM_READING = 0x8,     // rows handed out for reading and not yet consumed
};

struct SylRamStore {
  KelCapsuleHeader header;
  uint16_t flags;
  int64_t capacity_rows;
  int64_t rows;
  int32_t values_per_row;
  int64_t capacity_values;
  int32_t node_count;
  int64_t read_position;
  double *data;
  int32_t *node_ids;       // node_count entries after the record (node-list variant)
  int32_t *node_numbers;   // node_count entries, sorted
};

int syl120(int32_t node_count, int64_t *bytes);
int syl125(KelContext *ctx, SylRamStore *store, int64_t bytes, int64_t rows, int32_t values_per_row,
           int32_t node_count);
int syl123(SylRamStore *store, double **data, int64_t *capacity_rows, int32_t *values_per_row);
int syl130(SylRamStore *store, int64_t rows);
int syl124(SylRamStore *store, double **rows, int64_t *rows_left, int32_t *values_per_row);
int syl131(SylRamStore *store, int64_t rows);
int syl129(SylRamStore *store);
int syl121(SylRamStore *store);
int syl122(SylRamStore *store, int64_t *capacity_rows, int64_t *rows, int32_t *values_per_row);
int syl127(SylRamStore *store, int32_t node_count, const int32_t *node_ids, KelContext *ctx);
int syl126(SylRamStore *store, KelContext *ctx, int64_t count, const double *rows, int64_t *kept);
int syl128(SylRamStore *store, int64_t *rows);
SylRamStore *syl_dram_get_ptr(void *store);

// ----- utility-file store ------------------------------------------------------------------------
constexpr uint16_t SYL_UTILITY_STORE_TAG = 24169;
enum : uint16_t {
  SYL_UF_END = 0x1,          // all rows written, or the end reached while reading
  SYL_UF_WRITING = 0x2,      // writing began
  SYL_UF_TOTAL = 0x4,        // the total was recorded
  SYL_UF_CLOSED = 0x8,       // the file was closed
  SYL_UF_AREA = 0x10,        // a page area is handed out for writing
  SYL_UF_AHEAD = 0x20,       // pages are being read ahead (syl_dxcb_read_pages_ahead)
};

struct SylUtilityFileStore {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t values_per_row;
  int64_t page_bytes;
  int64_t row_bytes;
  int64_t rows_per_page;
  int64_t rows_in_last_page;
  int64_t rows_in_page;       // written so far while writing, available while reading
  int64_t read_position;
  int64_t total_rows;
  int64_t page;               // current page, from 1
  int64_t page_count;
  double *held;               // the page held, or null
  VekUtilFile *file;
};

int syl140(int64_t *bytes);
int syl142(int32_t values_per_row, int64_t *page_bytes, int64_t *rows_per_page);
int syl147(SylUtilityFileStore *store, int64_t bytes, int64_t total_rows, int32_t values_per_row,
           int64_t *page_bytes, int64_t *rows_per_page);
int syl145(SylUtilityFileStore *store, double **area, int64_t *free_rows);
int syl146(SylUtilityFileStore *store, double **area, int64_t *free_rows);
int syl150(SylUtilityFileStore *store, int64_t rows);
int syl141(SylUtilityFileStore *store);
int syl144(SylUtilityFileStore *store, int64_t total);
int syl148(SylUtilityFileStore *store, double **rows, int64_t maximum, int64_t *count);
int syl149(SylUtilityFileStore *store);
// The rows of the next whole pages read into `to`, as many pages as `room` rows hold (at least
// one page's rows), packed row after row, by at most `readers` threads; *count the rows read.
// Read from the start of a page, in place of syl148: 1 at the end, -387 in the middle of a page or
// with room for less than a page.
int syl_dxcb_read_pages(SylUtilityFileStore *store, double *to, int64_t room, int32_t readers, int64_t *count);
// syl_dxcb_read_pages begun on a thread of the host's and left running: the rows are in `to` once
// syl_dxcb_wait_pages returns 0, and `to` is not touched after it returns.  *count the rows the
// read brings; 1 at the end (nothing begun).  The store stands after those pages at once; its rewind
// and close wait for the read.
int syl_dxcb_read_pages_ahead(SylUtilityFileStore *store, double *to, int64_t room, int32_t readers, int64_t *count);
// Waits for the read syl_dxcb_read_pages_ahead began, if any: 0, or the host's failure.
int syl_dxcb_wait_pages(SylUtilityFileStore *store);
int syl143(SylUtilityFileStore *store);
SylUtilityFileStore *syl_dxcb_get_ptr(void *store);
