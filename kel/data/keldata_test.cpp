// The page container, the page set, the store and the node row blocks: backend choice and page
// rules, locating items, loads that stay in memory or spill to a utility file read back value for
// value, failures of the utility file, selecting nodes and recording splits.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "dsup/vekds.h"
#include "host/host.h"
#include "kel/data/keldata.h"
#include "kel/tree/kelctx.h"

namespace {

vekhost::HostPool *pool() { return vekhost::proc_pool(); }

bool raised(uint32_t cond) {
  for (const auto &c : vekhost::pending_conditions())
    if (c.code == cond) return true;
  return false;
}

// Caps the procedure pool at `bytes` more than it holds now, for the life of the object.
struct PoolCap {
  explicit PoolCap(int64_t bytes) { pool()->refuse_after_bytes = pool()->stats.bytes + bytes; }
  ~PoolCap() { pool()->refuse_after_bytes = -1; }
};

struct StoreBlock {
  KelTrainingDataSet *ds = nullptr;
  StoreBlock() {
    int64_t bytes = 0;
    kel000(&bytes);
    ds = static_cast<KelTrainingDataSet *>(dsup_alloc(bytes));
    EXPECT_EQ(kel005(ds, bytes, 1, -1, -1), 0);
  }
  ~StoreBlock() {
    kel001(ds);
    dsup_free(ds);
  }
};

double value_of(int64_t row, int32_t v) { return v * 100000.0 + static_cast<double>(row); }

// Loads rows 1..n of V variables announcing `announced` rows.
int load(KelTrainingDataSet *ds, int32_t nv, int64_t n, int64_t announced, KelDataPageSet **out = nullptr) {
  KelDataPageSet *ps = nullptr;
  int rc = kel008(ds, nv, announced, 1, 0, nullptr, &ps);
  if (out) *out = ps;
  if (rc != 0) return rc;
  std::vector<double> row(static_cast<size_t>(nv));
  for (int64_t i = 1; i <= n; ++i) {
    for (int32_t v = 0; v < nv; ++v) row[static_cast<size_t>(v)] = value_of(i, v);
    rc = kel009(ps, row.data());
    if (rc != 0) return rc;
  }
  int64_t rows = 0;
  rc = kel007(ds, &rows);
  EXPECT_TRUE(rc != 0 || rows == n);
  return rc;
}

// Reads every value of every variable page run by page run; counts the mismatches.
int64_t mismatches(KelPageContainer *c, int32_t nv, int64_t n) {
  int64_t bad = 0;
  for (int32_t v = 0; v < nv; ++v) {
    for (int64_t i = 1; i <= n;) {
      int64_t page = 0, offset = 0, count = 0;
      EXPECT_EQ(kel037(c, v + 1, i, &page, &offset, &count), 0);
      void *addr = nullptr;
      EXPECT_EQ(kel038(c, page, 0, &addr), 0);
      for (int64_t k = 0; k < count; ++k) {
        double x;
        std::memcpy(&x, static_cast<char *>(addr) + offset + 8 * k, 8);
        if (x != value_of(i + k, v)) ++bad;
      }
      i += count;
    }
  }
  return bad;
}

}  // namespace

// ----- page container -----------------------------------------------------------------------------

TEST(KelPageContainer, TotalBytesRoundUpForNarrowItemsAndPageSizeAppearsOnOpen) {
  KelPageContainer c{};
  kel034(&c, 1, 13, 1, nullptr);
  EXPECT_EQ(c.total_bytes, 16.0);
  kel034(&c, 3, 13, 8, nullptr);
  EXPECT_EQ(c.total_bytes, 312.0);
  int64_t ps = -5;
  EXPECT_EQ(kel033(&c, &ps), 1);
  EXPECT_EQ(ps, 0);
  EXPECT_EQ(kel036(&c, &ps), 0);
  EXPECT_EQ(ps, 104);  // RAM: one record per page
  EXPECT_EQ(kel033(&c, &ps), 0);
  EXPECT_EQ(kel030(&c), 0);
  EXPECT_EQ(kel030(&c), 0);  // closing twice does nothing
}

TEST(KelPageContainer, BackendTakesTheFileUnlessThePoolGivesAQuarterMore) {
  vekhost::clear_conditions();
  const int64_t total = 3 * 1000 * 8;
  struct Case {
    int64_t cap;
    uint64_t backend;
  } cases[] = {{total + total / 4, KEL_DXCB_RAM}, {total + total / 4 - 8, KEL_DXCB_DISK}, {total, KEL_DXCB_DISK}};
  for (const Case &k : cases) {
    KelPageContainer c{};
    kel034(&c, 3, 1000, 8, nullptr);
    int64_t ps = 0;
    {
      PoolCap cap(k.cap);
      ASSERT_EQ(kel035(&c, &ps), 0);
    }
    EXPECT_EQ(c.flags & (KEL_DXCB_RAM | KEL_DXCB_DISK), k.backend) << k.cap;
    EXPECT_EQ(kel035(&c, &ps), -316);
    EXPECT_EQ(kel036(&c, &ps), 0);  // does not choose again
    EXPECT_EQ(c.flags & (KEL_DXCB_RAM | KEL_DXCB_DISK), k.backend);
    EXPECT_EQ(kel030(&c), 0);
  }
}

TEST(KelPageContainer, UtilityFilePageSizeFollowsTheHostsRules) {
  int64_t granularity = 0, largest_slot2 = 0, smallest = 0, largest = 0, pages = 0;
  ASSERT_EQ(xcbinfo(&granularity, &largest_slot2, &smallest, &largest, &pages), 0);
  struct Case {
    int64_t items, width, page;
  } cases[] = {
      {10, 8, smallest},                                         // raised to the smallest page
      {smallest / 8 + 1, 8, smallest + granularity},             // rounded up to the granularity
      {largest / 8 + 100, 8, largest},                           // clamped to the largest page
  };
  for (const Case &k : cases) {
    KelPageContainer c{};
    kel034(&c, 2, k.items, k.width, nullptr);
    int64_t ps = 0;
    PoolCap cap(0);  // no test block: the file
    ASSERT_EQ(kel035(&c, &ps), 0);
    EXPECT_EQ(ps, k.page) << k.items;
  }
}

TEST(KelPageContainer, LocatesItemsAndRefusesPositionsOutsideTheArray) {
  // Record-aligned pages of an adopted file: groups of R pages, record r on page kR + r.
  KelPageContainer c{};
  kel031(&c, 3, 2000, 8, 4096, 12, nullptr);
  int64_t page = 0, offset = -1, count = 0;
  ASSERT_EQ(kel037(&c, 2, 513, &page, &offset, &count), 0);
  EXPECT_EQ(page, 3 + 2);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(count, 512);
  ASSERT_EQ(kel037(&c, 3, 2000, &page, &offset, &count), 0);
  EXPECT_EQ(page, 3 * 3 + 3);
  EXPECT_EQ(offset, (1999 % 512) * 8);
  EXPECT_EQ(count, 1);  // never past the record's end

  // Records end to end on a file of 4096-byte pages; RAM counts run to the record's end.
  kel034(&c, 2, 700, 8, nullptr);
  c.flags = KEL_DXCB_DISK | KEL_DXCB_OPEN;
  c.page_size = 4096;
  ASSERT_EQ(kel037(&c, 2, 1, &page, &offset, &count), 0);
  EXPECT_EQ(page, 2);                 // byte 5600
  EXPECT_EQ(offset, 5600 - 4096);
  EXPECT_EQ(count, (4096 - 1504) / 8);
  kel032(&c, 2, 700, 8, nullptr, nullptr);
  ASSERT_EQ(kel037(&c, 2, 690, &page, &offset, &count), 0);
  EXPECT_EQ(page, 2);
  EXPECT_EQ(offset, 689 * 8);
  EXPECT_EQ(count, 11);

  vekhost::clear_conditions();
  const int64_t bad[][2] = {{0, 1}, {3, 1}, {1, 0}, {1, 701}};
  for (const auto &b : bad) {
    page = offset = count = -7;
    EXPECT_EQ(kel037(&c, b[0], b[1], &page, &offset, &count), -323);
    EXPECT_EQ(page, -7);
    EXPECT_EQ(offset, -7);
    EXPECT_EQ(count, -7);
  }
  EXPECT_TRUE(raised(VEK_COND_BASE + 323));
  vekhost::clear_conditions();
}

TEST(KelPageContainer, UtilityFileKeepsWrittenPagesAndCreatesAllPagesAtOpen) {
  auto &faults = vekhost::util_file_faults();
  KelPageContainer c{};
  kel034(&c, 2, 1000, 8, nullptr);
  int64_t ps = 0;
  {
    PoolCap cap(0);
    ASSERT_EQ(kel036(&c, &ps), 0);
  }
  ASSERT_EQ(ps, 8192);          // a record of 8000 bytes rounded up to the granularity
  EXPECT_EQ(c.page_count, 2);  // 16000 bytes
  // Every page exists before the first write: reading one without the create flag works.
  void *addr = nullptr;
  ASSERT_EQ(kel038(&c, 2, 0, &addr), 0);
  for (int64_t i = 1; i <= 1000; ++i) {
    int64_t page = 0, offset = 0;
    ASSERT_EQ(kel037(&c, 2, i, &page, &offset, nullptr), 0);
    ASSERT_EQ(kel038(&c, page, 0, &addr), 0);
    double x = -static_cast<double>(i);
    std::memcpy(static_cast<char *>(addr) + offset, &x, 8);
    ASSERT_EQ(kel039(&c), 0);
    EXPECT_LE(faults.pinned, 1);
  }
  int64_t page = 0, offset = 0;
  ASSERT_EQ(kel037(&c, 2, 777, &page, &offset, nullptr), 0);
  ASSERT_EQ(kel038(&c, page, 0, &addr), 0);
  double x = 0;
  std::memcpy(&x, static_cast<char *>(addr) + offset, 8);
  EXPECT_EQ(x, -777.0);
  // An injected failure of the write-back raises the host's status and keeps the page held.
  vekhost::clear_conditions();
  faults.fail_call = faults.page_calls + 1;
  EXPECT_EQ(kel039(&c), -12);
  EXPECT_TRUE(raised(VEK_CB_FAILED));
  EXPECT_EQ(c.held_page, page);
  vekhost::clear_conditions();
  int64_t files = faults.open_files;
  EXPECT_EQ(kel030(&c), 0);
  EXPECT_EQ(faults.open_files, files - 1);
  EXPECT_EQ(faults.pinned, 0);
}

// ----- page set and store ---------------------------------------------------------------------------

TEST(KelDataStore, LoadsReadBackValueForValueInMemoryAndThroughTheFile) {
  const int32_t nv = 7;
  const int64_t n = 10000;
  auto &faults = vekhost::util_file_faults();
  struct Case {
    const char *name;
    int64_t cap;         // pool cap while loading; -1 none
    int64_t announced;
    bool file;
    int64_t min_capacity, max_capacity;  // of the page set's buffer
  } cases[] = {
      {"unlimited, announced", -1, n, false, n, n},
      {"unlimited, open probe", -1, 0, false, n + 1, INT64_MAX},
      {"buffer below a page", 22400, n, true, 1, 511},
      {"buffer above a page", 100000, n, true, 513, 9999},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    StoreBlock s;
    int64_t files = faults.open_files;
    faults.peak_pinned = faults.pinned;
    KelDataPageSet *ps = nullptr;
    {
      std::unique_ptr<PoolCap> cap;
      if (k.cap >= 0) cap = std::make_unique<PoolCap>(k.cap);
      KelDataPageSet *probe = nullptr;
      ASSERT_EQ(kel008(s.ds, nv, k.announced, 1, 0, nullptr, &probe), 0);
      EXPECT_GE(probe->capacity, k.min_capacity);
      EXPECT_LE(probe->capacity, k.max_capacity);
      kel001(s.ds);
      ASSERT_EQ(load(s.ds, nv, n, k.announced, &ps), 0);
    }
    KelPageContainer *values = kel_dset_values(s.ds);
    EXPECT_EQ(mismatches(values, nv, n), 0);
    EXPECT_LE(faults.peak_pinned, 1);
    EXPECT_EQ(s.ds->rows, n);
    EXPECT_EQ(s.ds->first_row, 1);
    EXPECT_EQ(s.ds->last_row, n);
    if (!k.file) {
      EXPECT_EQ(values->flags & (KEL_DXCB_RAM | KEL_DXCB_DISK), KEL_DXCB_RAM);
      EXPECT_EQ(pool()->live.at(values->storage), n * nv * 8);  // one packed block
      EXPECT_EQ(s.ds->rows_per_page, 0);
      EXPECT_EQ(faults.open_files, files + 0);
    } else {
      ASSERT_EQ(values->flags & (KEL_DXCB_DISK | KEL_DXCB_ALIGNED), KEL_DXCB_DISK | KEL_DXCB_ALIGNED);
      const int64_t p = 512;  // rows on a page of the smallest size
      EXPECT_EQ(s.ds->rows_per_page, p);
      const int64_t last = (n + p - 1) / p * nv;
      EXPECT_EQ(values->page_count, last);
      for (int32_t v = 0; v < nv; ++v) {
        int64_t page = 0;
        ASSERT_EQ(kel037(values, v + 1, n, &page, nullptr, nullptr), 0);
        EXPECT_EQ(page, last - nv + 1 + v);
      }
    }
  }
}

// The pages of a large buffer made ahead of its rows on several threads: every value reads back as
// stored, in memory and through the file, with a stretch that ends inside the buffer and one cut
// at its end; a stretch is no longer than the rows stored (at least 4096); on one thread nothing is
// made ahead.
TEST(KelDataStore, PagesMadeAheadOnThreadsKeepEveryValue) {
  const int32_t nv = 5;
  const int64_t bytes = kel_dkel_touched_bytes, rows = kel_dkel_touch_rows;
  kel_dkel_touched_bytes = 0;
  struct Case {
    const char *name, *threads;
    int64_t n, touch_rows, cap, announced;
    int64_t runs;  // touch runs expected; -1: some
  } cases[] = {
      // 3000 rows by 700: stretches at 0, 700, ..., 2800 (the last one cut short).
      {"in memory", "YES", 3000, 700, -1, 3000, 5},
      {"in memory, open probe", "YES", 3000, 700, -1, 0, 5},
      // Stretches of 4096, 4096 and 8192 rows: at 0, 4096 and 8192.
      {"open probe, stretches grow with the rows", "YES", 10000, int64_t{1} << 20, -1, 0, 3},
      {"through the file", "YES", 3000, 700, 100000, 3000, -1},  // some, before the first spill
      {"one thread", "NO", 3000, 700, -1, 3000, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    vekhost::set_option("THREADS", k.threads);
    vekhost::set_option("CPUCOUNT", "3");
    kel_dkel_touch_rows = k.touch_rows;
    StoreBlock s;
    const int64_t before = kel_dkel_touch_runs;
    {
      std::unique_ptr<PoolCap> cap;
      if (k.cap >= 0) cap = std::make_unique<PoolCap>(k.cap);
      ASSERT_EQ(load(s.ds, nv, k.n, k.announced), 0);
    }
    EXPECT_EQ(mismatches(kel_dset_values(s.ds), nv, k.n), 0);
    if (k.runs >= 0) EXPECT_EQ(kel_dkel_touch_runs - before, k.runs);
    else EXPECT_GT(kel_dkel_touch_runs - before, 0);
  }
  kel_dkel_touched_bytes = bytes;
  kel_dkel_touch_rows = rows;
  vekhost::set_option("THREADS", "YES");
  vekhost::set_option("CPUCOUNT", "ACTUAL");
}

TEST(KelDataStore, PageSetSizesItsBufferFromTheRowsAndThePool) {
  vekhost::clear_conditions();
  StoreBlock s;
  KelDataPageSet *ps = nullptr;
  ASSERT_EQ(kel008(s.ds, 3, -37, 5, 0, nullptr, &ps), 0);  // exactly 37 rows
  EXPECT_EQ(ps->capacity, 37);
  EXPECT_EQ(ps->buffer_bytes, 37 * 3 * 8);
  EXPECT_EQ(s.ds->current_node, 5);
  kel001(s.ds);
  {
    PoolCap cap(7);
    EXPECT_EQ(kel008(s.ds, 3, 100, 5, 0, nullptr, &ps), 374);  // not even 8 bytes
  }
  {
    PoolCap cap(40);  // 3 x (40 / 4) = 30 bytes: no row of 24 bytes fits twice... one does
    ASSERT_EQ(kel008(s.ds, 3, 100, 5, 0, nullptr, &ps), 0);
    EXPECT_EQ(ps->capacity, 1);
  }
  kel001(s.ds);
  {
    PoolCap cap(16);  // 3 x (16 / 4) = 12 bytes: no row
    EXPECT_EQ(kel008(s.ds, 3, 100, 5, 0, nullptr, &ps), -374);
  }
  EXPECT_EQ(kel008(s.ds, 3, 100, 0, 0, nullptr, &ps), -323);
  vekhost::clear_conditions();
}

TEST(KelDataStore, FailingPageCallsOfASpill) {
  const int32_t nv = 3;
  const int64_t n = 2000;
  auto &faults = vekhost::util_file_faults();
  // 1: the host has no such page and appends one with the expected number: the load goes on.
  // 2: any other failure of a new page: the file is closed and the buffer freed, -374.
  // 3: a failing write-back: -12 with the host's status; the reset gives back buffer and file.
  struct Case {
    int fail_status;
    int64_t call;  // page call of the first spill that fails
    int rc;
  } cases[] = {{KEL_XCB_NO_PAGE, 1, 0}, {VEK_CB_FAILED, 3, -374}, {VEK_CB_FAILED, 2, -12}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.call);
    vekhost::clear_conditions();
    int64_t bytes0 = pool()->stats.bytes;
    int64_t files = faults.open_files;
    {
      StoreBlock s;
      KelDataPageSet *ps = nullptr;
      ASSERT_EQ(kel008(s.ds, nv, -300, 1, 0, nullptr, &ps), 0);
      std::vector<double> row(nv);
      int rc = 0;
      for (int64_t i = 1; i <= n && rc == 0; ++i) {
        for (int32_t v = 0; v < nv; ++v) row[static_cast<size_t>(v)] = value_of(i, v);
        if (i == 301) {
          faults.fail_call = faults.page_calls + k.call;
          faults.fail_status = k.fail_status;
        }
        rc = kel009(ps, row.data());
      }
      faults.fail_call = -1;
      faults.fail_status = 0;
      EXPECT_EQ(rc, k.rc);
      if (rc == 0) {
        int64_t rows = 0;
        ASSERT_EQ(kel007(s.ds, &rows), 0);
        EXPECT_EQ(mismatches(kel_dset_values(s.ds), nv, n), 0);
      } else if (rc == -374) {
        EXPECT_EQ(ps->buffer, nullptr);
        EXPECT_EQ(ps->file, nullptr);
        EXPECT_EQ(faults.open_files, files);
      } else {
        EXPECT_TRUE(raised(VEK_CB_FAILED));
        EXPECT_EQ(faults.open_files, files + 1);
        EXPECT_EQ(kel001(s.ds), 0);  // gives back the failed load's buffer and file
        EXPECT_EQ(faults.open_files, files);
        EXPECT_EQ(pool()->stats.bytes, bytes0 + static_cast<int64_t>(s.ds->header.byte_length));
        EXPECT_EQ(load(s.ds, nv, 10, 10), 0);  // and the store loads again
      }
    }
    EXPECT_EQ(pool()->stats.bytes, bytes0);
    EXPECT_EQ(faults.open_files, files);
  }
  vekhost::clear_conditions();
}

TEST(KelDataStore, SizesSelectionCountersAndReset) {
  int64_t value = -1, total = -1;
  EXPECT_EQ(KelDsetBytesNeededPool(1000, 10, &value, &total), 0);
  EXPECT_EQ(value, 80000);
  EXPECT_EQ(total, 144000);
  EXPECT_EQ(KelDsetBytesNeededPool(int64_t{1} << 40, 1024, &value, &total), 1);  // 2^53 value bytes
  EXPECT_EQ(value, 0);
  EXPECT_EQ(total, 0);

  vekhost::clear_conditions();
  StoreBlock s;
  EXPECT_EQ(kel004(s.ds, 1, nullptr, nullptr), -316);  // not loaded
  ASSERT_EQ(load(s.ds, 2, 12, 12), 0);
  int64_t rows = 0;
  int32_t children = -1;
  ASSERT_EQ(kel004(s.ds, 1, &rows, &children), 0);
  EXPECT_EQ(rows, 12);
  EXPECT_EQ(children, 0);
  EXPECT_EQ(kel004(s.ds, 0, &rows, &children), -323);
  EXPECT_EQ(kel002(s.ds, 9, &rows, &children), 1);
  EXPECT_EQ(rows, -1);
  EXPECT_EQ(children, -1);
  int64_t *counters = nullptr;
  EXPECT_EQ(kel003(s.ds, &children, &counters), -316);
  EXPECT_EQ(kel_dset_codes(s.ds)->items, 12);
  EXPECT_EQ(s.ds->flags & (KEL_DSET_LOADED | KEL_DSET_CODES_OPEN), KEL_DSET_LOADED | KEL_DSET_CODES_OPEN);

  // A split recorded in the row block is seen when its children are selected.
  const int64_t counts[] = {5, 7};
  ASSERT_EQ(kel020(kel_dset_row_block(s.ds), 1, 2, 2, counts), 0);
  ASSERT_EQ(kel004(s.ds, 3, &rows, &children), 0);
  EXPECT_EQ(rows, 7);
  EXPECT_EQ(s.ds->first_row, 6);
  EXPECT_EQ(kel006(s.ds, 1), 0);  // pruned
  EXPECT_EQ(kel002(s.ds, 2, &rows, &children), 1);

  EXPECT_EQ(kel001(s.ds), 0);
  EXPECT_EQ(kel004(s.ds, 1, &rows, &children), -316);
  EXPECT_EQ(s.ds->page_set_place, s.ds->code_place);
  EXPECT_EQ(load(s.ds, 2, 3, 3), 0);
  EXPECT_EQ(mismatches(kel_dset_values(s.ds), 2, 3), 0);
  vekhost::clear_conditions();
}

// ----- node row blocks --------------------------------------------------------------------------------

TEST(KelNodeRowBlock, SplitsGiveAdjacentRangesAndPruningDropsTheBlocksBelow) {
  vekhost::clear_conditions();
  int64_t b0 = pool()->stats.blocks;
  KelNodeRowBlock rb{};
  kel026(&rb);
  ASSERT_EQ(kel027(&rb, 1, 12), 0);
  int32_t parent = -1, first = -1, children = -1;
  ASSERT_EQ(kel025(&rb, 1, &parent, &first, &children), 0);
  EXPECT_EQ(parent, 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(children, 0);
  const int64_t c1[] = {5, 0, 7};
  ASSERT_EQ(kel020(&rb, 1, 3, 2, c1), 0);
  const int64_t c4[] = {3, 4};
  ASSERT_EQ(kel020(&rb, 4, 2, 5, c4), 0);
  const int64_t ranges[][3] = {{1, 1, 12}, {2, 1, 5}, {3, 6, 5}, {4, 6, 12}, {5, 6, 8}, {6, 9, 12}};
  for (const auto &r : ranges) {
    int64_t lo = 0, hi = 0;
    ASSERT_EQ(kel024(&rb, static_cast<int32_t>(r[0]), &lo, &hi), 0) << r[0];
    EXPECT_EQ(lo, r[1]) << r[0];
    EXPECT_EQ(hi, r[2]) << r[0];
  }
  ASSERT_EQ(kel025(&rb, 1, &parent, &first, &children), 0);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(children, 3);
  ASSERT_EQ(kel025(&rb, 6, &parent, nullptr, nullptr), 0);
  EXPECT_EQ(parent, 4);
  // Node 129 shares node 1's chain.
  const int64_t c6[] = {2, 2};
  ASSERT_EQ(kel020(&rb, 6, 2, 129, c6), 0);
  int64_t lo = 0, hi = 0;
  ASSERT_EQ(kel024(&rb, 130, &lo, &hi), 0);
  EXPECT_EQ(lo, 11);
  EXPECT_EQ(hi, 12);
  ASSERT_EQ(kel024(&rb, 1, &lo, &hi), 0);
  EXPECT_EQ(hi, 12);

  ASSERT_EQ(kel023(&rb, 1), 0);
  ASSERT_EQ(kel025(&rb, 1, nullptr, &first, &children), 0);
  EXPECT_EQ(children, 0);
  for (int32_t node : {2, 3, 4, 5, 6, 129, 130}) EXPECT_EQ(kel028(&rb, node), 1) << node;
  vekhost::clear_conditions();
  EXPECT_EQ(kel024(&rb, 4, &lo, &hi), 1);
  EXPECT_TRUE(raised(VEK_COND_TRACE));
  EXPECT_EQ(kel020(&rb, 4, 2, 5, c4), -317);
  EXPECT_EQ(kel023(&rb, 1), 0);  // a leaf already
  EXPECT_EQ(kel022(&rb), 0);
  EXPECT_EQ(rb.root, 0);
  EXPECT_EQ(pool()->stats.blocks, b0);
  EXPECT_EQ(kel022(&rb), 1);
  vekhost::clear_conditions();
}

TEST(KelDataStore, ReleasingTheContextResetsItsStore) {
  // A store whose values and codes are in utility files: the release closes them and frees all.
  vekhost::clear_conditions();
  auto &faults = vekhost::util_file_faults();
  const int64_t blocks0 = pool()->stats.blocks, files0 = faults.open_files;
  KelContext *ctx = nullptr;
  ASSERT_EQ(kel740(&ctx), 0);
  int64_t bytes = 0;
  kel000(&bytes);
  auto *ds = static_cast<KelTrainingDataSet *>(dsup_alloc(bytes));
  ASSERT_EQ(kel005(ds, bytes, 1, -1, -1), 0);
  ctx->training_data = ds;
  KelDataPageSet *ps = nullptr;
  ASSERT_EQ(kel008(ds, 2, -100, 1, 0, nullptr, &ps), 0);
  const double row[2] = {1, 2};
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(kel009(ps, row), 0);
  pool()->refuse_request = pool()->stats.requests + 1;  // no test block: the codes go to a file too
  pool()->refuse_once = true;
  ASSERT_EQ(kel007(ds, nullptr), 0);
  pool()->refuse_request = -1;
  pool()->refuse_once = false;
  EXPECT_EQ(faults.open_files, files0 + 2);
  EXPECT_EQ(kel741(ctx), 0);
  EXPECT_EQ(faults.open_files, files0);
  EXPECT_EQ(pool()->stats.blocks, blocks0);
  vekhost::clear_conditions();
}
