// The engine routines of an input table and the row images of get lists: a request's rows made
// ready (an idle table's values read again), each row's values moved into the module's image of
// it, a block of rows at a time; the rows of the table the modules may read.
#include "host/hs_data_table_int.h"

namespace vekhost {

namespace data_table {

bool valid_table(const VekDataSet *ds) {
  return ds != nullptr && live_handles().count(ds) != 0;
}

int bad(const std::string &what) {
  log_error(what);
  return VEK_DS_BAD_REQUEST;
}

}  // namespace data_table

namespace {

// Gives every value of the table back; the next read reads them again.
// Gives back what a get list's row images hold (their layout stays): the next reading in order
// makes them again.
void release_images(RowBlock &k) {
  if (k.stride == 0) return;
  k.count = 0;
  k.next_image = 0;
  std::vector<char>().swap(k.image);
  k.caches.clear();
  k.by_code.clear();
  k.numbers.clear();
}

}  // namespace

namespace data_table {

void go_idle(Table *t) {
  settle_carried_from(t);
  if (!t->idle) phase_mark("idle-start", ds_text(t));
  for (TableColumn &c : t->cols) {
    c.num.release();
    c.chr = Texts();
  }
  for (GetListHost *g : t->gets) release_images(g->block);
  t->idle = true;
  t->last_pass = false;
  t->given_back = 0;
}
constexpr int64_t kGiveBackRows = 65536;  // rows read in a last pass between two give-backs

// Injected read failures of fail_reads_of: table name -> the row whose read fails.
std::map<std::string, int64_t> &read_failures() {
  static std::map<std::string, int64_t> m;
  return m;
}

}  // namespace data_table

namespace {

bool named_read_failure(const Table *t, int64_t row) {
  const auto it = read_failures().find(upper(ds_text(t)));
  return it != read_failures().end() && it->second == row;
}

}  // namespace

namespace data_table {

int engine_read(VekReadRequest *req) {
  if (req == nullptr || !valid_table(req->data_set)) return VEK_ENGINE_ERROR;
  Table *t = static_cast<Table *>(req->data_set->host);
  if (t->output) {
    t->pending = bad("The data set " + ds_text(t) + " is open for output and cannot be read.");
    return VEK_ENGINE_ERROR;
  }
  int64_t next = static_cast<int64_t>(req->row) + 1;
  if (next <= read_begin(t)) next = read_begin(t) + 1;
  if (next > read_end(t)) {
    t->ds.flags |= VEK_DS_NO_ROW;
    if (t->in_pass) phase_mark("pass-end", ds_text(t));
    t->in_pass = false;
    if (t->last_pass) go_idle(t);  // read once more, as told: idle now
    return VEK_ENGINE_END;
  }
  if (!rows_ready(t, next - 1)) {
    t->ds.flags |= VEK_DS_NO_ROW;
    t->pending = VEK_DS_OPEN_FAILED;
    return VEK_ENGINE_ERROR;
  }
  if (t->last_pass && next - 1 - t->given_back >= kGiveBackRows) {
    // The rows before this one are not read again: their memory goes back as the pass moves on.
    settle_carried_from(t);
    for (TableColumn &c : t->cols) c.num.give_back_before(static_cast<size_t>(next - 1));
    t->given_back = next - 1;
  }
  if (!t->in_pass) {
    t->in_pass = true;
    phase_mark("pass-start", ds_text(t));
  }
  if ((t->fail_row > 0 && next == t->fail_row) || (!read_failures().empty() && named_read_failure(t, next))) {
    t->ds.flags |= VEK_DS_NO_ROW;
    log_error("Row " + std::to_string(next) + " of the data set " + ds_text(t) + " could not be read.");
    t->pending = VEK_DS_OPEN_FAILED;
    return VEK_ENGINE_ERROR;
  }
  req->row = static_cast<uint64_t>(next);
  t->ds.current_row = static_cast<uint64_t>(next);
  t->ds.flags &= ~VEK_DS_NO_ROW;
  return 0;
}

}  // namespace data_table

namespace {

constexpr size_t kPrefetchRows = 64;  // how far ahead move_row asks for a character column's values

// Moves one binding's value of a row into dst (the binding's place, or its place in a row image):
// from the block of numbers (block != nullptr, the row's place in it) or from the column; a
// formatted value through cache.
void move_binding(const Table *t, const GetBinding &b, int64_t row, const double *block, int64_t rows, char *dst,
                  FormattedCache &cache) {
  const TableColumn &c = t->cols[static_cast<size_t>(b.var)];
  switch (b.kind) {
    case VEK_GET_NUMERIC:
      {
        const double v = block != nullptr ? block[b.slot * rows] : c.num[static_cast<size_t>(row)];
        std::memcpy(dst, &v, 8);
      }
      break;
    case VEK_GET_CHAR:
      copy_padded(dst, std::min(static_cast<size_t>(b.len), static_cast<size_t>(c.length)),
                  c.chr[static_cast<size_t>(row)]);
      if (b.len > c.length) std::memset(dst + c.length, ' ', static_cast<size_t>(b.len - c.length));
      break;
    default: {
      // A value's formatted text depends on the value, the column's format and the width only.
      if (cache.entries.empty()) cache.entries.resize(FormattedCache::kEntries);
      FormattedCache::Entry *e;
      uint64_t bits = 0;
      std::string_view text;
      if (c.numeric) {
        const double v = block != nullptr ? block[b.slot * rows] : c.num[static_cast<size_t>(row)];
        std::memcpy(&bits, &v, 8);
        e = &cache.entries[(bits * 0x9E3779B97F4A7C15ull) >> 60];
        if (e->used && e->bits == bits) {
          std::memcpy(dst, e->out.data(), static_cast<size_t>(b.len));
          break;
        }
      } else {
        text = c.chr[static_cast<size_t>(row)];
        const int k = c.chr.code(static_cast<size_t>(row));
        if (k >= 0) {
          if (cache.by_code.size() <= static_cast<size_t>(k)) cache.by_code.resize(static_cast<size_t>(k) + 1);
          e = &cache.by_code[static_cast<size_t>(k)];
        } else {
          e = &cache.entries[std::hash<std::string_view>()(text) % FormattedCache::kEntries];
        }
        if (e->used && e->text == text) {
          std::memcpy(dst, e->out.data(), static_cast<size_t>(b.len));
          break;
        }
      }
      std::string s = cell_formatted(t, row, b.var, b.len);
      std::memcpy(dst, s.data(), static_cast<size_t>(b.len));
      e->used = true;
      e->bits = bits;
      e->text.assign(text);
      e->out.assign(dst, static_cast<size_t>(b.len));
    }
  }
}

// Lays out the row image of a get list whose bindings share no bytes (see RowBlock): the bindings
// in the order of their places, each run of them that lie side by side moved by one copy.
void plan_image(GetListHost *g) {
  RowBlock &k = g->block;
  std::vector<uint32_t> order(g->bindings.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return g->bindings[a].addr < g->bindings[b].addr; });
  for (size_t i = 1; i < order.size(); ++i) {
    const GetBinding &a = g->bindings[order[i - 1]], &b = g->bindings[order[i]];
    if (b.addr < a.addr + a.len) return;  // bytes shared: no image
  }
  int64_t stride = 0;
  for (const GetBinding &b : g->bindings) stride += b.len;
  if (order.empty() || stride > (int64_t{1} << 20)) return;
  k.places.assign(order.size(), 0);
  uint32_t at = 0;
  for (uint32_t i : order) {
    const GetBinding &b = g->bindings[i];
    k.places[i] = at;
    if (!k.runs.empty() && k.runs.back().addr + k.runs.back().length == b.addr) k.runs.back().length += static_cast<uint32_t>(b.len);
    else k.runs.push_back({b.addr, at, static_cast<uint32_t>(b.len)});
    at += static_cast<uint32_t>(b.len);
  }
  k.stride = (stride + 7) / 8 * 8;
  k.rows = std::clamp(RowBlock::kMostBytes / k.stride, RowBlock::kLeastRows, RowBlock::kImageRows);
}

// Copies a run of bound bytes: the short ones (a text of a few bytes, a number) inline, each as two
// copies of a fixed size that overlap where the run is shorter than both.
inline void copy_run(char *to, const char *from, uint32_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else if (n < 4) {
    for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
}

// The rows of an image made a binding at a time before the next rows (make_image).
constexpr int64_t kTileRows = 128;

// Makes the image of rows first .. first + count - 1: each stretch of rows on a thread of its own
// (a block of few values on this thread alone), a tile of rows at a time, a binding at a time.
void make_image(const Table *t, GetListHost *g, int64_t first, int64_t count) {
  RowBlock &k = g->block;
  if (static_cast<int64_t>(k.image.size()) < count * k.stride) k.image.resize(static_cast<size_t>(k.rows * k.stride));
  constexpr int64_t kStretchValues = 16384;  // the least values a stretch of its own is worth
  WorkTeam *team = nullptr;
  int64_t stretches = 1;
  const int64_t values = count * static_cast<int64_t>(g->bindings.size());
  if (values >= 2 * kStretchValues && work_threads() > 1) {
    team = &WorkTeam::shared();
    stretches = std::min<int64_t>(static_cast<int64_t>(team->size()), values / kStretchValues);
  }
  if (static_cast<int64_t>(k.caches.size()) < stretches) {
    k.caches.resize(static_cast<size_t>(stretches));
    k.by_code.resize(static_cast<size_t>(stretches));
    k.numbers.resize(static_cast<size_t>(stretches));
  }
  for (int64_t s = 0; s < stretches; ++s) {
    if (k.caches[static_cast<size_t>(s)].size() < g->bindings.size()) k.caches[static_cast<size_t>(s)].resize(g->bindings.size());
    if (k.by_code[static_cast<size_t>(s)].size() < g->bindings.size()) k.by_code[static_cast<size_t>(s)].resize(g->bindings.size());
  }
  const uint64_t made = ++k.made;
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto stretch = [&](size_t s) {
    // Whole cache lines of image rows to each stretch, so that no two threads write one line.
    const int64_t per = ((count + stretches - 1) / stretches + 63) / 64 * 64;
    const int64_t from = std::min<int64_t>(count, per * static_cast<int64_t>(s));
    const int64_t to = std::min<int64_t>(count, from + per);
    if (from >= to) return;
    try {
      std::vector<double> &numbers = k.numbers[s];
      std::vector<FormattedCache> &caches = k.caches[s];
      // Which text bindings are of a column of numbered values, as its stretch's first row has it.
      std::vector<char> numbered(g->bindings.size(), 0);
      for (size_t i = 0; i < g->bindings.size(); ++i) {
        const TableColumn &c = t->cols[static_cast<size_t>(g->bindings[i].var)];
        numbered[i] = g->bindings[i].kind != VEK_GET_NUMERIC && !c.numeric &&
                      c.chr.code(static_cast<size_t>(first + from)) >= 0;
      }
      // The stretch's rows a tile at a time, every binding of a tile before the next, so that the
      // tile's image lines are written while they are in the cache (a binding at a time over the
      // whole image would bring every line in once per binding).
      for (int64_t tile = from; tile < to; tile += kTileRows)
      for (size_t i = 0; i < g->bindings.size(); ++i) {
        const int64_t tile_end = std::min(to, tile + kTileRows);
        const GetBinding &b = g->bindings[i];
        char *dst = k.image.data() + tile * k.stride + k.places[i];
        const TableColumn &c = t->cols[static_cast<size_t>(b.var)];
        if (b.kind == VEK_GET_NUMERIC) {
          numbers.resize(static_cast<size_t>(tile_end - tile));
          c.num.copy(static_cast<size_t>(first + tile), static_cast<size_t>(tile_end - tile), numbers.data());
          // The column's next tile is asked for now: read a tile at a time among many columns, a
          // column's values are no stream the processor would fetch ahead by itself.
          c.num.prefetch(static_cast<size_t>(first + tile_end), static_cast<size_t>(kTileRows));
          const double *from_numbers = numbers.data();
          const int64_t stride = k.stride;
          for (int64_t r = 0; r < tile_end - tile; ++r, dst += stride) std::memcpy(dst, from_numbers + r, 8);
        } else if (numbered[i]) {
          // A column of numbered values: each number's bytes are made once for the image.
          RowBlock::CodeBytes &known = k.by_code[s][i];
          const size_t len = static_cast<size_t>(b.len);
          for (int64_t r = tile_end; r < tile_end + kTileRows; r += 32) c.chr.prefetch(static_cast<size_t>(first + r));
          for (int64_t r = first + tile; r < first + tile_end; ++r, dst += k.stride) {
            const auto code = static_cast<size_t>(c.chr.code(static_cast<size_t>(r)));
            if (code >= known.made.size()) {
              known.made.resize(code + 1, 0);
              known.bytes.resize((code + 1) * len);
            }
            char *bytes = known.bytes.data() + code * len;
            if (known.made[code] != made) {
              move_binding(t, b, r, nullptr, 0, bytes, caches[i]);
              known.made[code] = made;
            }
            copy_run(dst, bytes, static_cast<uint32_t>(len));
          }
        } else {
          for (int64_t r = first + tile; r < first + tile_end; ++r, dst += k.stride)
            move_binding(t, b, r, nullptr, 0, dst, caches[i]);
        }
      }
    } catch (...) {
      std::lock_guard<std::mutex> l(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };
  if (team != nullptr && stretches > 1) team->run(static_cast<size_t>(stretches), stretch);
  else stretch(0);
  if (failure) std::rethrow_exception(failure);
}

// Makes the get list's block hold the rows from `row` on, when the rows are read in order: true when
// the block holds `row` then.
bool staged(Table *t, GetListHost *g, int64_t row) {
  RowBlock &k = g->block;
  if (k.slots < 0) {
    k.slots = 0;
    for (GetBinding &b : g->bindings)
      if (t->cols[static_cast<size_t>(b.var)].numeric) b.slot = k.slots++;
    plan_image(g);
    if (k.stride == 0) {
      const int64_t per_row = 8 * std::max(k.slots, 1);
      k.rows = std::clamp(RowBlock::kMostBytes / per_row, RowBlock::kLeastRows, RowBlock::kMostRows);
      k.values.assign(static_cast<size_t>(k.slots * k.rows), 0.0);
    }
  }
  const int64_t previous = k.last;
  k.last = row;
  if (k.slots == 0 && k.stride == 0) return false;
  if (row >= k.first && row < k.first + k.count) return true;
  if (row != previous + 1) {
    k.count = 0;  // read out of order: one value at a time
    k.next_image = 0;
    return false;
  }
  k.first = row;
  k.count = std::min<int64_t>(k.rows, t->nrows - row);
  if (k.stride > 0) {
    // The first image of a reading in order is of a few rows, each next one twice as many up to a
    // block: a list that reads a few rows makes no more than a few.
    k.next_image = std::clamp<int64_t>(2 * k.next_image, RowBlock::kFirstImageRows, k.rows);
    k.count = 0;  // until the image is made
    const int64_t count = std::min<int64_t>(k.next_image, t->nrows - row);
    make_image(t, g, row, count);
    k.count = count;
    return true;
  }
  for (const GetBinding &b : g->bindings) {
    if (b.slot < 0) continue;
    const Numbers &n = t->cols[static_cast<size_t>(b.var)].num;
    n.copy(static_cast<size_t>(row), static_cast<size_t>(k.count), k.values.data() + b.slot * k.rows);
    // The next block's values are on their way while this one is delivered.
    n.prefetch(static_cast<size_t>(row + k.count), static_cast<size_t>(k.rows));
  }
  return true;
}

}  // namespace

namespace data_table {

int move_row(GetListHost *g) {
  Table *t = static_cast<Table *>(g->gl.data_set->host);
  int64_t row = static_cast<int64_t>(t->ds.current_row) - 1;
  if (row < 0 || row >= t->nrows)
    return bad("The data set " + ds_text(t) + " has no current row to get values from.");
  if (!rows_ready(t, row)) return VEK_DS_OPEN_FAILED;
  const bool in_block = staged(t, g, row);
  const RowBlock &k = g->block;
  if (in_block && k.stride > 0) {
    const char *image = k.image.data() + (row - k.first) * k.stride;
    for (const RowBlock::Run &r : k.runs) copy_run(r.addr, image + r.from, r.length);
    return 0;
  }
  const double *block = in_block ? k.values.data() + (row - k.first) : nullptr;
  for (GetBinding &b : g->bindings) {
    // A character column's value numbers a few rows on are asked for now, once per cache line.
    const TableColumn &c = t->cols[static_cast<size_t>(b.var)];
    if (!c.numeric && (row & 7) == 0) c.chr.prefetch(static_cast<size_t>(row) + kPrefetchRows);
    move_binding(t, b, row, block, k.rows, b.addr, b.cache);
  }
  return 0;
}

int get_direct(VekRoutineRecord *rr) {
  GetListHost *g = static_cast<GetListHost *>(rr->list);
  int rc = move_row(g);
  g->gl.status = rc;
  return rc;
}

}  // namespace data_table

bool rows_ready(Table *t, int64_t row) {
  if (!t->idle && row >= t->given_back) return true;
  if (!t->idle) go_idle(t);  // a row given back is wanted after all: every row is read again
  // What the step freed while the table was idle (a model's training, most often) goes back before
  // the rows come again: the heap keeps what is freed for reuse (vek_main's allocator settings),
  // and the new copy and the reading's buffers would otherwise come on top of it.
  pools_drop_extra_recycled();
  malloc_trim(0);
  Table *again = new_table(t->name, false);
  again->folder = t->folder;
  again->csv_path = t->csv_path;
  again->schema_path = t->schema_path;
  std::string error;
  int status = 0;
  bool ok = false;
  try {
    ok = load_table(again, &error, &status, t);
  } catch (const std::bad_alloc &) {
    error = "There is not enough memory to read the rows of the data set " + ds_text(t) + " again.";
  }
  if (ok && (again->nrows != t->nrows || again->cols.size() != t->cols.size())) ok = false;
  for (size_t j = 0; ok && j < t->cols.size(); ++j)
    ok = again->cols[j].numeric == t->cols[j].numeric && again->cols[j].length == t->cols[j].length;
  if (!ok) {
    if (error.empty()) error = "The rows of the data set " + ds_text(t) + " read again are not the rows it had.";
    log_error(error);
  } else {
    for (size_t j = 0; j < t->cols.size(); ++j) {
      t->cols[j].num = std::move(again->cols[j].num);
      t->cols[j].chr = std::move(again->cols[j].chr);
    }
    t->idle = false;
    phase_mark("idle-end", ds_text(t));
  }
  delete again;
  return ok;
}

}  // namespace vekhost
