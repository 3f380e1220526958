// Reading a node's values (see keldget.h).  Values are read page run by page run: one locate and
// one fetch per run of rows that share a page of the value container.
#define DSUP_MODULE "keldget"
#include "kel/data/keldget.h"

#include <cfloat>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelpass.h"

namespace {

// Validates the handle before anything reads its fields. It returns from the enclosing function,
// so it fits only functions that return an int error code.
#define CHECKED(ds)                                                                        \
  do {                                                                                     \
    if (kel_capsule_get_ptr((ds), KEL_DATA_STORE_TAG, DSUP_MODULE, __LINE__) == nullptr) \
      return DSUP_RAISE(390);                                                              \
  } while (0)

// Adds the usability test, with the caller's own error code. CHECKED has to come first because
// kel_dset_usable is handed the data set itself.
#define LOADED(ds, code)                                     \
  do {                                                       \
    CHECKED(ds);                                             \
    if (!kel_dset_usable(ds)) return DSUP_RAISE(code);        \
  } while (0)

// Both ends are inclusive: rows 11 to 20 give 10. An empty node therefore has last_row one below
// first_row and gives 0.
int64_t node_rows(const KelTrainingDataSet *ds) { return ds->last_row - ds->first_row + 1; }

// A missing value is recognised by its bit pattern, not by a floating-point comparison; memcpy
// takes the bits without breaking the aliasing rules.
bool missing(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  return vek_is_missing_bits(bits);
}

// On failure this sets *rc and gives null; on success *rc is left alone, so callers must enter
// with it at 0. The caller owns the memory and releases it with dsup_free.
template <typename T>
T *pool_array(int64_t n, int *rc) {
  int64_t bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(n) * sizeof(T)));
  auto *p = static_cast<T *>(dsup_alloc(bytes));
  if (p == nullptr) *rc = DSUP_NOMEM(bytes);
  return p;
}

// Copies one chunk's run of a variable into dest; gives the count.
int copy_run(KelTrainingDataSet *ds, int32_t position, int64_t offset, int64_t limit, double *dest, int64_t *count) {
  const double *src = nullptr;
  int rc = kel_dget_run(ds, position, offset, limit, &src, count);
  if (rc != 0) return KEL_PASS(rc);
  std::memcpy(dest, src, static_cast<size_t>(*count) * 8);
  return 0;
}

}  // namespace

int kel_dget_run(KelTrainingDataSet *ds, int32_t position, int64_t offset, int64_t limit, const double **values,
                 int64_t *count) {
  KelPageContainer *c = kel_dset_values(ds);
  int64_t page = 0, byte = 0, on_page = 0;
  // Offsets count from the node's first row, while the container is addressed by stored row. The
  // offset is not compared with the node's end here, so the caller's limit has to keep the run
  // inside the node. With 412 values left on the page and a limit of 1000, the count is 412 and
  // the caller continues at offset + 412.
  int rc = kel037(c, position, ds->first_row + offset, &page, &byte, &on_page);
  if (rc != 0) return KEL_PASS(rc);
  void *addr = nullptr;
  rc = kel038(c, page, 0, &addr);
  if (rc != 0) return KEL_PASS(rc);
  *values = reinterpret_cast<const double *>(static_cast<char *>(addr) + byte);
  *count = on_page < limit ? on_page : limit;
  return 0;
}

int kel_dget_fw_init(KelTrainingDataSet *ds, const KelRule *rule, int32_t input) {
  CHECKED(ds);
  const int64_t rows = node_rows(ds);
  ds->input_position = input;
  // Without a frequency variable the total is simply the row count. With one it starts at 0 and
  // grows as chunks are read, so it is complete only after the last chunk.
  ds->frequency_total = ds->frequency_position > 0 ? 0.0 : static_cast<double>(rows);
  ds->chunk_rows = 0;
  const bool weighted = ds->frequency_position > 0 || ds->weight_position > 0;
  // With no weights, input or rule there is nothing to buffer. Chunk size 0 tells kel324 that the
  // reader sets no bound on its runs.
  if (!weighted && input < 0 && rule == nullptr) {
    ds->chunk_size = 0;
    return 0;
  }
  // A chunk never exceeds the node, KEL_CHUNK_ROWS or one page's rows. For 5000 rows and 512 rows
  // per page, the chunk is 512.
  int64_t chunk = rows < KEL_CHUNK_ROWS ? rows : KEL_CHUNK_ROWS;
  if (ds->rows_per_page > 0 && ds->rows_per_page < chunk) chunk = ds->rows_per_page;
  ds->chunk_size = chunk;
  int rc = 0;
  if (rule != nullptr) {
    int32_t rule_input = -1, branches = -1, mv = -1;
    rc = kel103(rule, nullptr, nullptr, &rule_input, &branches, nullptr, nullptr);
    if (rc < 0) return KEL_PASS(rc);
    if (branches < 2 || rule_input < 1) return DSUP_RAISE(318);
    ds->rule_branches = branches;
    ds->rule_input = rule_input;
    // Fetched once here, so that kel_dget_fw can place rows with a missing rule input without
    // asking the rule again.
    rc = kel101(rule, &mv);
    if (rc != 0) return KEL_PASS(rc);
    ds->missing_branch = mv;
    // An empty node gives chunk 0; it is refused here and below rather than allocating a buffer of
    // no rows.
    if (chunk < 1) return DSUP_RAISE(388);
    ds->branch_buffer = pool_array<int32_t>(chunk, &rc);
    if (rc != 0) return rc;
  }
  if (weighted) {
    if (chunk < 1) return DSUP_RAISE(388);
    ds->fw_buffer = pool_array<double>(chunk, &rc);
    if (rc != 0) return rc;
  }
  if (input > 0) {
    if (chunk < 1) return DSUP_RAISE(388);
    ds->input_buffer = pool_array<double>(chunk, &rc);
    if (rc != 0) return rc;
  }
  return 0;
}

// Fills whichever buffers kel_dget_fw_init allocated, for the rows starting at offset. Callers
// advance by the rows they consumed and should visit each row once, since the frequency total
// accumulates across calls.
int kel_dget_fw(KelTrainingDataSet *ds, int64_t offset, const KelRule *rule) {
  CHECKED(ds);
  const int64_t left = node_rows(ds) - offset;
  const int64_t limit = left < ds->chunk_size ? left : ds->chunk_size;
  // Stays -1 when no variable is read for this chunk; kel324 tests for at least 1 before using it
  // as a bound.
  ds->chunk_rows = -1;
  int64_t count = 0;
  if (ds->fw_buffer != nullptr) {
    if (ds->frequency_position <= 0) {
      for (int64_t i = 0; i < limit; ++i) ds->fw_buffer[i] = 1.0;
    } else {
      int rc = copy_run(ds, ds->frequency_position, offset, limit, ds->fw_buffer, &count);
      if (rc != 0) return KEL_PASS(rc);
      ds->chunk_rows = count;
      // Summed before the weights are multiplied in, so the total counts frequencies only. A row
      // with frequency 3 and weight 0.5 adds 3 here and ends in the buffer as 1.5.
      for (int64_t i = 0; i < count; ++i) ds->frequency_total += ds->fw_buffer[i];
    }
    if (ds->weight_position > 0) {
      const double *w = nullptr;
      int rc = kel_dget_run(ds, ds->weight_position, offset, limit, &w, &count);
      if (rc != 0) return KEL_PASS(rc);
      ds->chunk_rows = count;
      for (int64_t i = 0; i < count; ++i) ds->fw_buffer[i] *= w[i];
    }
  }
  if (ds->input_buffer != nullptr) {
    int rc = copy_run(ds, ds->input_position, offset, limit, ds->input_buffer, &count);
    if (rc != 0) return KEL_PASS(rc);
    ds->chunk_rows = count;
  }
  if (ds->branch_buffer != nullptr) {
    const double *x = nullptr;
    int rc = kel_dget_run(ds, ds->rule_input, offset, limit, &x, &count);
    if (rc != 0) return KEL_PASS(rc);
    ds->chunk_rows = count;
    for (int64_t i = 0; i < count; ++i) {
      int32_t b = -1;
      rc = kel099(rule, x[i], &b);
      // Code 1 is not an error: the row goes to the missing-value branch read at the start.
      if (rc == 1)
        b = ds->missing_branch;
      else if (rc != 0)
        return KEL_PASS(rc);
      ds->branch_buffer[i] = b;
    }
  }
  return 0;
}

// Each pointer is cleared after its release, so a second call, or a call after an init that
// allocated nothing, does no harm. frequency_total is left untouched and can still be read
// afterwards.
int kel_dget_fw_finish(KelTrainingDataSet *ds) {
  if (ds->fw_buffer != nullptr) dsup_free(ds->fw_buffer);
  ds->fw_buffer = nullptr;
  if (ds->input_buffer != nullptr) {
    dsup_free(ds->input_buffer);
    ds->input_position = -1;
  }
  ds->input_buffer = nullptr;
  if (ds->branch_buffer != nullptr) {
    dsup_free(ds->branch_buffer);
    ds->rule_input = -1;
    ds->rule_branches = -1;
    ds->missing_branch = -1;
  }
  ds->branch_buffer = nullptr;
  ds->chunk_size = 0;
  ds->chunk_rows = 0;
  return 0;
}

int kel320(KelTrainingDataSet *ds, int32_t position, double *minimum, double *maximum, int32_t *flag) {
  LOADED(ds, 316);
  // If the node is empty or every value is missing, these starting values are returned as they
  // are: minimum DBL_MAX and maximum -DBL_MAX, so minimum > maximum marks that case.
  double lo = DBL_MAX, hi = -DBL_MAX;
  const int64_t rows = node_rows(ds);
  for (int64_t off = 0; off < rows;) {
    const double *x = nullptr;
    int64_t count = 0;
    int rc = kel_dget_run(ds, position, off, rows - off, &x, &count);
    if (rc != 0) return KEL_PASS(rc);
    for (int64_t i = 0; i < count; ++i) {
      if (missing(x[i])) continue;
      if (x[i] < lo) lo = x[i];
      if (x[i] > hi) hi = x[i];
    }
    off += count;
  }
  if (minimum) *minimum = lo;
  if (maximum) *maximum = hi;
  if (flag) *flag = 0;
  return 0;
}

int kel321(KelTrainingDataSet *ds, int32_t *node, int64_t *rows, int64_t *stored) {
  CHECKED(ds);
  if (node) *node = ds->current_node;
  if (rows) *rows = node_rows(ds);
  if (stored) *stored = ds->rows;
  return 0;
}

int kel323(KelTrainingDataSet *ds, int64_t row, int32_t n, const int32_t *positions, double *values) {
  LOADED(ds, 316);
  // Rows are 1-based in this function, unlike the offsets elsewhere, hence row - 1 in the read
  // below.
  if (row < 1 || row > node_rows(ds)) return DSUP_RAISE(323);
  for (int32_t k = 0; k < n; ++k) {
    const double *x = nullptr;
    int64_t count = 0;
    int rc = kel_dget_run(ds, positions[k], row - 1, 1, &x, &count);
    if (rc != 0) return KEL_PASS(rc);
    values[k] = x[0];
  }
  return 0;
}

// Weighted mean over the non-missing values. Values 2, missing and 5 with weights 1, 4 and 3 give
// (2 + 15) / 4 = 4.25. It uses the data set's single chunk reader, so the caller must not have one
// open.
int kel324(KelTrainingDataSet *ds, int32_t position, double *mean) {
  LOADED(ds, 316);
  int rc = kel_dget_fw_init(ds, nullptr, -1);
  if (rc != 0) return KEL_PASS(rc);
  const int64_t rows = node_rows(ds);
  double sum = 0, total = 0;
  for (int64_t off = 0; off < rows;) {
    rc = kel_dget_fw(ds, off, nullptr);
    if (rc != 0) return KEL_PASS(rc);
    int64_t limit = rows - off;
    // The values must not run past the rows whose weights are in fw_buffer, because both are
    // indexed by the same i.
    if (ds->chunk_rows >= 1 && ds->chunk_rows < limit) limit = ds->chunk_rows;
    if (ds->chunk_size > 0 && ds->chunk_size < limit) limit = ds->chunk_size;
    const double *x = nullptr;
    int64_t count = 0;
    rc = kel_dget_run(ds, position, off, limit, &x, &count);
    if (rc != 0) return KEL_PASS(rc);
    for (int64_t i = 0; i < count; ++i) {
      // A missing value adds neither to the sum nor to the weight total; if nothing remains, the
      // mean itself is missing.
      if (missing(x[i])) continue;
      double w = ds->fw_buffer != nullptr ? ds->fw_buffer[i] : 1.0;
      sum += w * x[i];
      total += w;
    }
    off += count;
  }
  kel_dget_fw_finish(ds);
  *mean = total > 0 ? sum / total : dsup_missing();
  return 0;
}

int kel325(KelTrainingDataSet *ds, int64_t count, int64_t start, int32_t position, const int64_t *list,
           double *values) {
  LOADED(ds, 316);
  const int64_t rows = node_rows(ds);
  // With 10 rows and start 7, at most 3 values may be asked for.
  if (count < 1 || count > rows - start) return DSUP_RAISE(323);
  int64_t delivered = 0;
  if (list == nullptr) {
    for (int64_t off = start; delivered < count;) {
      const double *x = nullptr;
      int64_t n = 0;
      int rc = kel_dget_run(ds, position, off, count - delivered, &x, &n);
      if (rc != 0) return KEL_PASS(rc);
      std::memcpy(values + delivered, x, static_cast<size_t>(n) * 8);
      delivered += n;
      off += n;
    }
  } else {
    const double *run = nullptr;
    int64_t run_start = -1, run_count = 0;
    // Negative entries are skipped without counting, and the loop ends only on delivered values,
    // so the list must hold at least count non-negative offsets. With count 2, the list -1, 4, 6
    // delivers rows 4 and 6.
    for (int64_t k = 0; delivered < count; ++k) {
      int64_t off = list[k];
      if (off < 0) continue;
      // The held run is reused while offsets stay inside it, so an ascending list costs about one
      // fetch per page; stepping back before the run's start fetches again.
      if (run_start < 0 || off - run_start >= run_count || off < run_start) {
        int rc = kel_dget_run(ds, position, off, rows - off, &run, &run_count);
        if (rc != 0) return KEL_PASS(rc);
        run_start = off;
      }
      values[delivered++] = run[off - run_start];
    }
  }
  if (delivered < count) return DSUP_RAISE(318);
  return 0;
}

int kel326(KelTrainingDataSet *ds, int64_t count, int32_t position, const KelRule *rule, int32_t branch,
           int64_t *delivered, double *values) {
  // Starts a branch scan: cursor to the node's first row and the scan flag set, which kel327
  // demands. Later batches come from calling kel327 directly.
  CHECKED(ds);
  ds->read_cursor = 0;
  ds->flags |= KEL_DSET_SCAN;
  // 1 (the scan passed the node's last row) is the normal end of a branch scan, not a failure:
  // it leaves no traceback entry behind.
  const int rc = kel327(ds, count, position, rule, branch, delivered, values);
  return rc == 1 ? rc : KEL_PASS(rc);
}

int kel327(KelTrainingDataSet *ds, int64_t count, int32_t position, const KelRule *rule, int32_t branch,
           int64_t *delivered, double *values) {
  CHECKED(ds);
  if (!kel_dset_usable(ds) || !(ds->flags & KEL_DSET_SCAN)) return DSUP_RAISE(395);
  int32_t input = -1, branches = -1;
  int rc = kel103(rule, nullptr, nullptr, &input, &branches, nullptr, nullptr);
  if (rc < 0) return KEL_PASS(rc);
  if (branch > branches) return DSUP_RAISE(387);
  const int64_t rows = node_rows(ds);
  // Each row yields at most one value, so no more than the unread rows can be delivered.
  if (count > rows - ds->read_cursor) count = rows - ds->read_cursor;
  int64_t got = 0;
  int64_t off = ds->read_cursor;
  // The rule input's values of a run are copied first: the value container holds one page at a time.
  double keys[512];
  while (got < count && off < rows) {
    const double *x = nullptr;
    int64_t n = 0;
    rc = kel_dget_run(ds, input, off, rows - off < 512 ? rows - off : 512, &x, &n);
    if (rc != 0) return KEL_PASS(rc);
    std::memcpy(keys, x, static_cast<size_t>(n) * 8);
    const double *v = keys;
    // When the wanted variable is the rule input itself, the copied keys serve as values.
    // Otherwise this read may shorten n, and only rows covered by both runs are examined.
    if (input != position) {
      rc = kel_dget_run(ds, position, off, n, &v, &n);
      if (rc != 0) return KEL_PASS(rc);
    }
    int64_t i = 0;
    for (; i < n && got < count; ++i) {
      int32_t b = -1;
      rc = kel099(rule, keys[i], &b);
      if (rc != 0 && rc != 1) return KEL_PASS(rc);
      if (b == branch) values[got++] = v[i];
    }
    // Advances by the rows examined, not by the run length. If the batch fills at index 40 of a
    // run, i is 41 and the next call resumes right after that row.
    off += i;
  }
  ds->read_cursor = off;
  if (delivered) *delivered = got;
  if (off < rows) return 0;
  // The scan is over: clearing the flag makes another kel327 call fail with 395 until kel326
  // restarts it. The final call can also deliver values, so callers must use *delivered when 1 is
  // returned.
  ds->read_cursor = KEL_UNSET64;
  ds->flags &= static_cast<uint16_t>(~KEL_DSET_SCAN);
  return 1;
}

int KelDgetVarVector(KelTrainingDataSet *ds, int64_t offset, int64_t *count, int32_t position, double **pointer) {
  LOADED(ds, 316);
  const int64_t left = node_rows(ds) - offset;
  // Result 1 signals the end of the node, so a caller can loop, adding *count to offset each time,
  // until it appears.
  if (left <= 0) return 1;
  const double *x = nullptr;
  int rc = kel_dget_run(ds, position, offset, left, &x, count);
  if (rc != 0) return KEL_PASS(rc);
  *pointer = const_cast<double *>(x);
  return 0;
}
