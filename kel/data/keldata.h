// The training data store: the page container (items of fixed width in one pool block or in the
// pages of a utility file), the page set that collects the rows while they are loaded, the store
// with its current node, and the node row blocks that keep every node's rows one contiguous range.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

// ----- page container ---------------------------------------------------------------------------
constexpr uint32_t KEL_PAGE_CONTAINER_TAG = 24169;

enum : uint64_t {
  KEL_DXCB_DISK = 1,     // utility-file backend
  KEL_DXCB_RAM = 2,      // one pool block
  KEL_DXCB_OPEN = 4,
  KEL_DXCB_ALIGNED = 8,  // record-aligned pages (an adopted utility file)
};

// Pool flags of the store's requests.
constexpr uint32_t KEL_POOL_RECORD = 8196;
constexpr uint32_t KEL_POOL_BUFFER = 8192;

struct KelPageContainer {
  KelCapsuleHeader header;
  uint64_t flags;
  int64_t items;        // items per record
  int64_t records;
  int64_t page_size;    // 0 while no backend is chosen
  double total_bytes;   // records x items x width, rounded up to 8 when the width is not 8
  int64_t width;
  int64_t held_page;    // 1-based; 0 = none
  int64_t page_count;   // pages of the utility file; 0 for the RAM backend
  void *storage;        // the RAM block or the utility-file handle
  VekPool *pool;
};
static_assert(offsetof(KelPageContainer, flags) == 16 && offsetof(KelPageContainer, total_bytes) == 48);
static_assert(offsetof(KelPageContainer, storage) == 80 && sizeof(KelPageContainer) == 96);

int kel029(int64_t *bytes);
int kel034(KelPageContainer *c, int64_t records, int64_t items, int64_t width, VekPool *pool);
int kel031(KelPageContainer *c, int64_t records, int64_t items, int64_t width, int64_t page_size,
           int64_t page_count, VekUtilFile *file);
int kel032(KelPageContainer *c, int64_t records, int64_t items, int64_t width, void *block, VekPool *pool);
int kel033(KelPageContainer *c, int64_t *page_size);
int kel035(KelPageContainer *c, int64_t *page_size);
int kel036(KelPageContainer *c, int64_t *page_size);
int kel037(KelPageContainer *c, int64_t record, int64_t item, int64_t *page, int64_t *offset, int64_t *count);
int kel038(KelPageContainer *c, int64_t page, int create, void **address);
int kel039(KelPageContainer *c);
int kel030(KelPageContainer *c);
// A utility-file call failed: its status is raised, then -12 with the caller's module and line.
int kel_page_call_failed(int status, const char *module, int line);
#define KEL_PAGE_CALL_FAILED(status) kel_page_call_failed((status), DSUP_MODULE, __LINE__)

// ----- page set ---------------------------------------------------------------------------------
constexpr uint32_t KEL_PAGE_SET_TAG = 19831;
constexpr uint16_t KEL_DKEL_TRACE = 1;
// The page request that the host answers when the page does not exist yet.
constexpr int KEL_XCB_NO_PAGE = static_cast<int>(0x80004204u);
// Values the page set's stage holds (16 KB): rows of up to half as many variables are staged.
constexpr int KEL_DKEL_STAGE_VALUES = 2048;

struct KelDataPageSet {
  KelCapsuleHeader header;
  uint16_t flags;
  char *buffer;            // column v (0-based) at v x stride
  int64_t capacity;        // rows per column of the buffer
  int64_t stride;          // capacity x 8
  int64_t buffer_bytes;    // capacity x variables x 8
  int32_t variables;       // V
  int64_t pages_written;   // L: the last page of the utility file written
  int64_t pending;         // N: rows in the buffer, not on the file
  int64_t rows_on_file;    // D
  int64_t rows_per_page;   // P = page size / 8; 0 before the file exists
  VekUtilFile *file;
  VekPool *pool;           // pool of the buffer
  KelPageContainer *values;
  int64_t touched;         // rows of every column whose pages were made ahead (see kel_dkel_touched_bytes)
  // The last `staged` of the pending rows are still here, row after row (V values each), and not yet
  // in the buffer's columns: rows reach the columns a block at a time, a column at a time.  Whatever
  // reads the buffer (a spill, the finish) moves them first.
  int64_t staged;
  int64_t stage_rows;      // rows the stage takes; 0: every row goes to the columns at once
  double stage[KEL_DKEL_STAGE_VALUES];
};

// A buffer of at least kel_dkel_touched_bytes has its pages made (and zeroed by the system) ahead
// of the rows, kel_dkel_touch_rows rows of every column at a time, on several threads (THREADS and
// CPUCOUNT); the values stored are the same.  Settings for tests; kel_dkel_touch_runs counts the
// times it was done.
extern int64_t kel_dkel_touched_bytes;
extern int64_t kel_dkel_touch_rows;
extern int64_t kel_dkel_touch_runs;
// False: every row goes to the columns as it is put (a setting for tests that compare both ways).
extern bool kel_dkel_staging;
int kel_dkel_bytes_needed(int64_t *bytes);
int kel_dkel_init(KelDataPageSet *ps, int32_t variables, int64_t rows, int64_t pool_bytes, VekPool *pool,
                  KelPageContainer *values);
int kel009(KelDataPageSet *ps, const double *values);
int kel_dkel_ram_to_disk(KelDataPageSet *ps);
int kel_dkel_put_eof(KelDataPageSet *ps, int64_t *rows);
int kel_dkel_get_n_per_page(KelDataPageSet *ps, int64_t *rows_per_page);
// Gives back the buffer and closes the utility file of a page set whose load did not finish.
int kel_dkel_discard(KelDataPageSet *ps);

// ----- node row blocks --------------------------------------------------------------------------
constexpr uint32_t KEL_ROW_BLOCK_TAG = 12531;
constexpr int KEL_ROW_BLOCK_CHAINS = 128;

struct KelRowBlockEntry;
struct KelNodeRowBlock {
  KelCapsuleHeader header;
  KelRowBlockEntry *buckets[KEL_ROW_BLOCK_CHAINS];
  int32_t root;
};

int kel021(int64_t *bytes);
int kel026(KelNodeRowBlock *rb);
int kel027(KelNodeRowBlock *rb, int32_t root, int64_t rows);
int kel020(KelNodeRowBlock *rb, int32_t parent, int32_t children, int32_t first_child, const int64_t *counts);
int kel024(KelNodeRowBlock *rb, int32_t node, int64_t *first_row, int64_t *last_row);
int kel025(KelNodeRowBlock *rb, int32_t node, int32_t *parent, int32_t *first_child, int32_t *children);
int kel028(KelNodeRowBlock *rb, int32_t node);
int kel023(KelNodeRowBlock *rb, int32_t node);
int kel022(KelNodeRowBlock *rb);

// ----- training data store ----------------------------------------------------------------------
constexpr uint32_t KEL_DATA_STORE_TAG = 15493;
constexpr int KEL_BRANCH_COUNTERS = 100;
constexpr uint8_t KEL_NO_BRANCH = 251;
constexpr int64_t KEL_UNSET64 = -(int64_t{1} << 53);
constexpr int32_t KEL_UNSET32 = INT32_MIN;
constexpr int16_t KEL_UNSET16 = -32768;

enum : uint16_t {
  KEL_DSET_LOADED = 0x1,
  KEL_DSET_CODES_OPEN = 0x2,
  KEL_DSET_CODES_SET = 0x4,
  KEL_DSET_ALL_ASSIGNED = 0x8,
  KEL_DSET_COUNTERS = 0x10,
  KEL_DSET_SCAN = 0x20,
  // A regrouping of the current node's rows began and did not finish: the variables no longer
  // line up row for row, so nothing reads the store until it is reset and loaded again.
  KEL_DSET_REGROUPING = 0x40,
};

struct KelTrainingDataSet {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t variables;           // V
  int64_t rows;                // n
  int64_t code_rows;
  int64_t rows_per_page;       // of the value container's utility file; 0 in memory
  int32_t target_position;
  int32_t frequency_position;  // -1 = none
  int32_t weight_position;     // -1 = none
  int64_t first_row;           // of the current node
  int64_t last_row;
  int64_t read_cursor;
  int32_t current_node;
  int16_t children;
  int64_t counters[KEL_BRANCH_COUNTERS];  // counters[k - 1]: rows of branch k
  // The chunk reader of a node's rows.
  int64_t chunk_size;
  int64_t chunk_rows;
  double frequency_total;
  double *fw_buffer;
  double *input_buffer;
  int32_t *branch_buffer;
  int32_t rule_input;
  int32_t input_position;
  int32_t rule_branches;
  int32_t missing_branch;
  // Places of the parts in the block (byte offsets from the header; -1 = invalid).
  int32_t value_place;
  int32_t code_place;
  int32_t row_block_place;
  int32_t page_set_place;
};

// Loaded, and its rows line up across the variables.
inline bool kel_dset_usable(const KelTrainingDataSet *ds) {
  return (ds->flags & (KEL_DSET_LOADED | KEL_DSET_REGROUPING)) == KEL_DSET_LOADED;
}

int KelDsetAlloc(KelContext *ctx);
int kel000(int64_t *bytes);
int KelDsetBytesNeededPool(int64_t rows, int32_t variables, int64_t *value_bytes, int64_t *total_bytes);
int kel005(KelTrainingDataSet *ds, int64_t block_bytes, int32_t target, int32_t frequency, int32_t weight);
int kel008(KelTrainingDataSet *ds, int32_t variables, int64_t rows, int32_t root, int64_t pool_bytes, VekPool *pool,
           KelDataPageSet **page_set);
int kel007(KelTrainingDataSet *ds, int64_t *rows);
int kel004(KelTrainingDataSet *ds, int32_t node, int64_t *rows, int32_t *children);
int kel002(KelTrainingDataSet *ds, int32_t node, int64_t *rows, int32_t *children);
int kel003(KelTrainingDataSet *ds, int32_t *children, int64_t **counters);
int kel006(KelTrainingDataSet *ds, int32_t node);
int kel001(KelTrainingDataSet *ds);

// The parts of a store (null when the place is invalid).
KelPageContainer *kel_dset_values(KelTrainingDataSet *ds);
KelPageContainer *kel_dset_codes(KelTrainingDataSet *ds);
KelNodeRowBlock *kel_dset_row_block(KelTrainingDataSet *ds);
KelDataPageSet *kel_dset_page_set(KelTrainingDataSet *ds);

// ----- loading the training data -------------------------------------------------------------------
int kel896(KelContext *ctx);
int kel897(KelContext *ctx);
int kel898(KelContext *ctx);
