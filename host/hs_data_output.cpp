// Output tables: the rows a module puts written as CSV text to a temporary file that replaces the
// table (and its schema) when the data set is closed; the engine's write routine, the put lists'
// moves, and the services that declare an output table's variables and put its rows.
#include "host/hs_data_table_int.h"
#include "host/hs_data_csv.h"

namespace vekhost {

namespace {

// Writes n bytes of text at p to the table's file: false, with *error the message, when the file
// takes them not.
bool write_text(Table *t, const char *p, size_t n, std::string *error) {
  if (t->out == nullptr || n == 0 || std::fwrite(p, 1, n, t->out) == n) return true;
  *error = "Writing the data set " + ds_text(t) + " to " + t->tmp_csv + " failed: " + std::strerror(errno) + ".";
  return false;
}

// Writes the text held to the file: false, with *error the message, when the file takes it not.
bool write_out(Table *t, std::string *error) {
  const bool ok = write_text(t, t->outbuf.data(), t->outbuf.size(), error);
  t->outbuf.clear();
  return ok;
}

// The message of a table whose rows the memory cannot hold.
std::string short_of_memory_text(const Table *t) {
  return "There is not enough memory to write the data set " + ds_text(t) + ".";
}

void flush_out(Table *t) {
  if (t->out == nullptr || t->failed || t->outbuf.empty()) return;
  std::string error;
  if (!write_out(t, &error)) {
    t->failed = true;
    log_error(error);
  }
}

// A text as a CSV field, written at w (room for 2 n + 2 bytes): quoted, its quotes doubled, when it
// holds a comma, a quote or a line end, or begins with a quote.  The end of it.
char *write_csv_text(char *w, const char *p, size_t n) {
  bool q = n > 0 && p[0] == '"';
  for (size_t i = 0; i < n && !q; ++i) {
    const char c = p[i];
    q = c == ',' || c == '"' || c == '\n' || c == '\r';
  }
  if (!q) {
    std::memcpy(w, p, n);
    return w + n;
  }
  *w++ = '"';
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '"') *w++ = '"';
    *w++ = p[i];
  }
  *w++ = '"';
  return w;
}

void append_csv_text(std::string *out, const char *p, size_t n) {
  const size_t start = out->size();
  out->resize(start + 2 * n + 2);
  out->resize(static_cast<size_t>(write_csv_text(out->data() + start, p, n) - out->data()));
}

// A row's line, written at w (room for row_text_most bytes) from its row image and its columns'
// codes (engine_write's); the end of it.
char *write_row_text(const Table *t, const PutListHost *p, const char *row, const uint32_t *codes, char *w) {
  char *const first = w;
  // The last two finite non-zero numbers of the row written without a code in a long text (more
  // than 16 bytes, a number of 16 or 17 digits, the costly ones to write): the bits of their
  // magnitude and their text without the sign.  A number of the same magnitude (a model's
  // residual beside its posterior) has that text, after a '-' when it is negative.
  constexpr uint64_t kSign = uint64_t{1} << 63, kExponentBits = uint64_t{0x7ff} << 52;
  uint64_t seen_bits[2] = {0, 0};
  const char *seen_text[2] = {nullptr, nullptr};
  size_t seen_length[2] = {0, 0}, next_seen = 0;
  for (size_t j = 0; j < t->cols.size(); ++j) {
    if (j > 0) *w++ = ',';
    const TableColumn &c = t->cols[j];
    const char *cell = row + p->offsets[j];
    if (c.numeric) {
      if (codes[j] < Numbers::kEscapeCode) {
        w = write_code_number_at(w, codes[j]);
      } else {
        uint64_t bits;
        std::memcpy(&bits, cell, 8);
        const uint64_t magnitude = bits & ~kSign;
        const bool finite = magnitude != 0 && (magnitude & kExponentBits) != kExponentBits;
        const size_t k = finite && seen_bits[0] == magnitude ? 0 : finite && seen_bits[1] == magnitude ? 1 : 2;
        if (k < 2) {
          if (bits & kSign) *w++ = '-';
          std::memcpy(w, seen_text[k], seen_length[k]);
          w += seen_length[k];
          continue;
        }
        double v;
        std::memcpy(&v, &bits, 8);
        char *const text = w + ((bits & kSign) != 0 ? 1 : 0);
        w = write_number_at(w, v);
        if (finite && w - text > 16) {
          seen_bits[next_seen] = magnitude;
          seen_text[next_seen] = text;
          seen_length[next_seen] = static_cast<size_t>(w - text);
          next_seen ^= 1;
        }
      }
    } else {
      w = write_csv_text(w, cell, trimmed_length(cell, static_cast<size_t>(c.length)));
    }
  }
  // An empty line would read as no row at the end of the table: a one-column row with a missing
  // or blank value is written as an empty quoted value.
  if (w == first) {
    *w++ = '"';
    *w++ = '"';
  }
  *w++ = '\n';
  return w;
}

// The code of a cell whose value is still to be taken from the table it is carried from.
constexpr uint32_t kCarriedCode = 0xFFFFFFFFu;

// The carried values of rows b .. e - 1 of a block (row images `rows`, their codes, their source
// rows `from`) taken from their tables, a row at a time (its codes stay near for its line), as
// put_move once moved them: a number's code is the column's code of the row, and the line is
// written from the code when the number has one (below kEscapeCode), so only a number without one
// (the missing value, one kept beside the codes) has its value put in the cell; a text's cell gets
// the text.
void resolve_carried(const PutListHost *p, char *rows, uint32_t *codes, const int64_t *from, size_t b, size_t e) {
  const size_t width = p->row.size(), cols = p->offsets.size(), sources = p->sources.size();
  for (size_t i = b; i < e; ++i) {
    uint32_t *row_codes = codes + i * cols;
    for (size_t k : p->carried_bindings) {
      const PutBinding &pb = p->bindings[k];
      uint32_t &code = row_codes[static_cast<size_t>(pb.col)];
      if (code != kCarriedCode) continue;
      // The table is looked at only for a value still to be taken: once its values were taken,
      // it may be closed.
      const TableColumn &ic = static_cast<const Table *>(pb.from->host)->cols[static_cast<size_t>(pb.from_var)];
      const size_t row = static_cast<size_t>(from[i * sources + static_cast<size_t>(pb.source)]);
      char *cell = rows + i * width + pb.offset;
      if (pb.numeric) {
        const uint32_t c = ic.num.code(row);
        code = c;
        if (c < Numbers::kEscapeCode) continue;
        const double v = ic.num[row];
        std::memcpy(cell, &v, 8);
      } else {
        copy_padded(cell, pb.length, ic.chr[row]);
        code = Numbers::kEscapeCode;
      }
    }
  }
}

// The carried values of a share are taken this many rows at a time just before their lines are
// made.
constexpr size_t kCarriedRows = 32;

// Rows of a block made into lines on one thread; the lines of a block are made on several when
// it has more than this many rows a thread.
constexpr size_t kRowsAShare = 256;
// A block holds at most this many rows, and row images of at most this many bytes (two blocks, one
// filling and one written, and the text of one are held at a time).
constexpr size_t kBlockRows = 2048;
constexpr size_t kBlockBytes = size_t{2} << 20;

}  // namespace

namespace data_table {

namespace {

// Makes `count` row images (with their codes and source rows) into lines after the text held, in
// their order, the shares of a large block on a few threads, the text written to the file as it
// grows: false, with *error the message, when the memory or the file fails.  Reads nothing of the
// table but its columns and put list, which do not change once rows are put, and its text and
// file; and of the tables carried from, the values of the rows carried (settle_carried_from
// waits for it before they change).
bool write_block(Table *t, std::vector<char> &rows, std::vector<uint32_t> &codes, const std::vector<int64_t> &from,
                 size_t count, std::string *error) {
  if (count == 0) return true;
  const PutListHost *p = t->put;
  const size_t width = p->row.size(), cols = t->cols.size();
  const size_t parts = std::clamp<size_t>(count / kRowsAShare, 1, work_threads());
  // The texts of the shares keep their room (and their size) from block to block, so that no
  // block fills the room again before its lines are written in it; used[k] is share k's length.
  std::vector<std::string> &texts = t->block_texts;
  std::vector<size_t> used;
  try {
    if (texts.size() < parts) texts.resize(parts);
    used.assign(parts, 0);
  } catch (const std::bad_alloc &) {
    *error = short_of_memory_text(t);
    return false;
  }
  std::vector<char> short_of_memory(parts, 0);
  auto share = [&](size_t k) {
    const size_t b = count * k / parts, e = count * (k + 1) / parts;
    try {
      std::string &o = texts[k];
      if (o.size() < (e - b) * p->row_text_most) o.resize((e - b) * p->row_text_most);
      char *w = o.data();
      for (size_t r = b; r < e; r += kCarriedRows) {
        const size_t re = std::min(e, r + kCarriedRows);
        if (!p->carried_bindings.empty()) resolve_carried(p, rows.data(), codes.data(), from.data(), r, re);
        for (size_t i = r; i < re; ++i)
          w = write_row_text(t, p, rows.data() + i * width, codes.data() + i * cols, w);
      }
      used[k] = static_cast<size_t>(w - o.data());
    } catch (const std::bad_alloc &) {
      short_of_memory[k] = 1;
    }
  };
  if (parts > 1) {
    WorkTeam::shared().run(parts, share);
  } else {
    share(0);
  }
  for (size_t k = 0; k < parts; ++k) {
    if (short_of_memory[k]) {
      *error = short_of_memory_text(t);
      return false;
    }
    // A share that would fill the text held to 1 MB is written after it straight from its room.
    if (t->outbuf.size() + used[k] < (1u << 20)) {
      try {
        t->outbuf.append(texts[k].data(), used[k]);
      } catch (const std::bad_alloc &) {
        *error = short_of_memory_text(t);
        return false;
      }
      continue;
    }
    if (!write_out(t, error) || !write_text(t, texts[k].data(), used[k], error)) return false;
  }
  return true;
}

}  // namespace

// Waits for the block being written on its own thread; what went wrong there fails the table.
void join_writer(Table *t) {
  if (!t->writer.joinable()) return;
  t->writer.join();
  if (t->writer_error.empty()) return;
  if (!t->failed) log_error(t->writer_error);
  t->failed = true;
  t->writer_error.clear();
}

// The rows put since the last block, as lines of the file in their order, after the block
// written on its own thread: on this thread, or (`behind`) on a thread of its own.
void write_pending(Table *t, bool behind) {
  join_writer(t);
  const size_t n = t->pending_count;
  t->pending_count = 0;
  if (n == 0 || t->failed) return;
  if (behind) {
    std::swap(t->pending_rows, t->writing_rows);
    std::swap(t->pending_codes, t->writing_codes);
    std::swap(t->pending_from, t->writing_from);
    try {
      t->writer = std::thread(
          [t, n] { write_block(t, t->writing_rows, t->writing_codes, t->writing_from, n, &t->writer_error); });
      return;
    } catch (const std::system_error &) {
      // No thread: the block is written here.
      std::swap(t->pending_rows, t->writing_rows);
      std::swap(t->pending_codes, t->writing_codes);
      std::swap(t->pending_from, t->writing_from);
    }
  }
  std::string error;
  if (!write_block(t, t->pending_rows, t->pending_codes, t->pending_from, n, &error)) {
    t->failed = true;
    log_error(error);
  }
}

void settle_carried_from(const Table *in) {
  for (Table *t : open_tables()) {
    const PutListHost *p = t->put;
    if (!t->output || p == nullptr || std::find(p->sources.begin(), p->sources.end(), &in->ds) == p->sources.end())
      continue;
    join_writer(t);
    if (t->pending_count > 0)
      resolve_carried(p, t->pending_rows.data(), t->pending_codes.data(), t->pending_from.data(), 0, t->pending_count);
  }
}

void remove_temp(Table *t) {
  join_writer(t);
  t->pending_count = 0;
  if (t->out != nullptr) {
    std::fclose(t->out);
    t->out = nullptr;
  }
  if (!t->tmp_csv.empty()) {
    std::error_code ec;
    fs::remove(t->tmp_csv, ec);
    t->tmp_csv.clear();
  }
  t->tmp_mark.clear();
}

// Commits an output table: the temporary file becomes the table, with its schema.
int commit_table(Table *t) {
  if (t->put == nullptr || !t->put->committed) {
    log_error("The data set " + ds_text(t) + " was given no variables; it was not written.");
    remove_temp(t);
    return VEK_DS_WRITE_FAILED;
  }
  write_pending(t, false);
  flush_out(t);
  if (!t->failed && (std::fflush(t->out) != 0 || std::ferror(t->out) != 0 || fsync(fileno(t->out)) != 0)) {
    t->failed = true;
    log_error("Writing the data set " + ds_text(t) + " to " + t->tmp_csv + " failed: " + std::strerror(errno) + ".");
  }
  if (t->failed) {
    remove_temp(t);
    log_error("The data set " + ds_text(t) + " was not written because of the errors above.");
    return VEK_DS_WRITE_FAILED;
  }
  if (std::fclose(t->out) != 0) {
    t->out = nullptr;
    log_error("Closing " + t->tmp_csv + " failed: " + std::strerror(errno) + ".");
    remove_temp(t);
    return VEK_DS_WRITE_FAILED;
  }
  t->out = nullptr;
  std::string tmp_schema, why;
  std::error_code ec;
  TempFileMark schema_mark, kept_mark;
  if (!write_new_file(t->tmp_csv + ".schema", schema_text(t), &tmp_schema, &why, &schema_mark)) {
    log_error("Writing the schema of the data set " + ds_text(t) + " failed: " + why + ".");
    remove_temp(t);
    return VEK_DS_WRITE_FAILED;
  }
  // A table written under another case of its file name is replaced as well.
  std::string old_csv = table_file(t->folder, t->name.member, ".csv");
  std::string old_schema = table_file(t->folder, t->name.member, ".schema");
  // The schema in place is kept aside until the table is in place too, so that a table that
  // cannot be put in place leaves the earlier one as it was.
  std::string kept;
  std::error_code ek;
  if (fs::exists(t->schema_path, ek)) {
    kept = t->tmp_csv + ".old";
    kept_mark.mark(kept);
    fs::create_hard_link(t->schema_path, kept, ek);
    if (ek) {
      ek.clear();
      fs::copy_file(t->schema_path, kept, ek);
    }
    if (ek) kept.clear();
  }
  fs::rename(tmp_schema, t->schema_path, ec);
  bool schema_moved = !ec;
  if (!ec) fs::rename(t->tmp_csv, t->csv_path, ec);
  if (ec) {
    log_error("The data set " + ds_text(t) + " could not be put in place in " + t->folder + ": " + ec.message() + ".");
    std::error_code ec2;
    if (schema_moved) {
      if (!kept.empty()) fs::rename(kept, t->schema_path, ec2);
      else fs::remove(t->schema_path, ec2);
    }
    if (!kept.empty()) fs::remove(kept, ec2);
    fs::remove(tmp_schema, ec2);
    remove_temp(t);
    return VEK_DS_WRITE_FAILED;
  }
  if (!kept.empty()) fs::remove(kept, ek);
  if (old_csv != t->csv_path) fs::remove(old_csv, ec);
  if (old_schema != t->schema_path) fs::remove(old_schema, ec);
  t->tmp_csv.clear();
  t->tmp_mark.clear();
  return 0;
}

// Injected write failures of fail_write_at: table name -> the row whose write fails.
std::map<std::string, int64_t> &write_failures() {
  static std::map<std::string, int64_t> m;
  return m;
}

int engine_write(VekReadRequest *req) {
  if (req == nullptr || !valid_table(req->data_set)) return VEK_ENGINE_ERROR;
  Table *t = static_cast<Table *>(req->data_set->host);
  if (!t->output || t->put == nullptr || !t->put->committed) {
    t->pending = bad("No row can be written to the data set " + ds_text(t) + (t->output ? " before its variables are defined." : ": it is open for input."));
    return VEK_ENGINE_ERROR;
  }
  if (t->failed) {
    t->pending = VEK_DS_WRITE_FAILED;
    return VEK_ENGINE_ERROR;
  }
  if (!write_failures().empty()) {
    auto it = write_failures().find(upper(ds_text(t)));
    if (it != write_failures().end() && it->second == t->nrows + 1) {
      write_failures().erase(it);
      t->pending = bad("Row " + std::to_string(t->nrows + 1) + " of the data set " + ds_text(t) +
                       " could not be written (a failure made for a test).");
      return VEK_ENGINE_ERROR;
    }
  }
  PutListHost *p = t->put;
  // The row is kept as it stands, with the rows of the tables its carried numbers are still to be
  // taken from; its line is made with its block's.
  const size_t width = p->row.size(), cols = t->cols.size(), sources = p->sources.size();
  // The room of a block is made once (the blocks' vectors are swapped, each keeping its room).
  const size_t need = t->pending_count + 1;
  try {
    if (t->pending_codes.size() < need * cols) {
      const size_t block =
          std::max(need, std::min(kBlockRows, std::max<size_t>(kBlockBytes / std::max<size_t>(width, 1), 1)));
      t->pending_rows.resize(block * width);
      t->pending_codes.resize(block * cols);
      t->pending_from.resize(block * sources);
    }
  } catch (const std::bad_alloc &) {
    t->failed = true;
    t->pending = bad(short_of_memory_text(t));
    return VEK_ENGINE_ERROR;
  }
  std::memcpy(t->pending_rows.data() + t->pending_count * width, p->row.data(), width);
  uint32_t *codes = t->pending_codes.data() + t->pending_count * cols;
  std::memcpy(codes, p->row_codes.data(), 4 * cols);
  if (sources > 0)
    std::memcpy(t->pending_from.data() + t->pending_count * sources, p->source_rows.data(), 8 * sources);
  ++t->pending_count;
  ++t->nrows;
  t->ds.rows = t->nrows;
  if (t->pending_count >= kBlockRows || t->pending_count * width >= kBlockBytes) write_pending(t, true);
  if (t->failed) {
    t->pending = VEK_DS_WRITE_FAILED;
    return VEK_ENGINE_ERROR;
  }
  return 0;
}

int put_move(PutListHost *p) {
  Table *t = static_cast<Table *>(p->pl.data_set->host);
  // Each data set carried from, looked at once: its current row, -1 for none.
  for (size_t k = 0; k < p->sources.size(); ++k) {
    if (!valid_table(p->sources[k])) return bad("The data set whose variables are carried to " + ds_text(t) + " is closed.");
    Table *in = static_cast<Table *>(p->sources[k]->host);
    const int64_t row = static_cast<int64_t>(in->ds.current_row) - 1;
    const bool held = row >= 0 && row < in->nrows;
    if (held && !rows_ready(in, row)) return VEK_DS_OPEN_FAILED;
    p->source_rows[k] = held ? row : -1;
  }
  char *const row_buffer = p->row.data();
  for (size_t k : p->moved_bindings) {
    const PutBinding &b = p->bindings[k];
    char *cell = row_buffer + b.offset;
    if (b.numeric) {
      std::memcpy(cell, b.addr, 8);
    } else {
      size_t n = std::min(static_cast<size_t>(b.len), b.length);
      std::memcpy(cell, b.addr, n);
      if (n < b.length) std::memset(cell + n, ' ', b.length - n);
    }
  }
  // A carried value is taken from its table with the rows of its block (resolve_carried); one
  // whose data set has no current row is missing (blank).  The codes stay as they are while every
  // data set has a current row as it had and no value was written over a carried one.
  bool same = !p->carried_stale;
  for (size_t k = 0; k < p->sources.size(); ++k) {
    const uint8_t held = p->source_rows[k] >= 0 ? 1 : 0;
    same = same && p->source_held[k] == held;
    p->source_held[k] = held;
  }
  if (same) return 0;
  p->carried_stale = false;
  for (size_t k : p->carried_bindings) {
    const PutBinding &b = p->bindings[k];
    uint32_t &code = p->row_codes[static_cast<size_t>(b.col)];
    if (p->source_rows[static_cast<size_t>(b.source)] >= 0) {
      code = kCarriedCode;
    } else {
      if (b.numeric) std::memcpy(row_buffer + b.offset, &gcb()->missing, 8);
      else std::memset(row_buffer + b.offset, ' ', b.length);
      code = Numbers::kEscapeCode;
    }
  }
  return 0;
}

int put_direct(VekRoutineRecord *rr) {
  PutListHost *p = static_cast<PutListHost *>(rr->list);
  int rc = put_move(p);
  p->pl.status = rc;
  return rc;
}

}  // namespace data_table

}  // namespace vekhost

using namespace vekhost;

int host_xvputi(VekDataSet *ds, int count, int, VekPutList **list) {
  Table *t = table_of(ds);
  if (t == nullptr || list == nullptr) return bad("xvputi was given a data set that is not open.");
  if (!t->output) return bad("The data set " + ds_text(t) + " is open for input: it has no put list.");
  if (t->put != nullptr) return bad("The data set " + ds_text(t) + " has a put list already.");
  if (count < 0) return bad("xvputi was asked for a negative count.");
  PutListHost *p = new PutListHost();
  std::memcpy(p->pl.eyecatcher, "VEKPUTL ", 8);
  p->pl.data_set = ds;
  p->pl.engine = &p->engine;
  p->pl.host = p;
  p->pl.routine = &p->routine;
  p->routine.routine = put_direct;
  p->routine.list = p;
  p->declared = count;
  t->put = p;
  live_handles().insert(&p->pl);
  *list = &p->pl;
  return 0;
}

int host_xvnamei(VekVarDesc *desc) {
  if (desc == nullptr) return VEK_DS_BAD_REQUEST;
  std::memset(desc, 0, sizeof *desc);
  return 0;
}

namespace {

int add_output_column(Table *t, PutListHost *p, TableColumn c) {
  if (p->committed) return bad("The variables of " + ds_text(t) + " are complete already.");
  if (static_cast<int>(t->cols.size()) >= p->declared + 100000) return bad("Too many variables for " + ds_text(t) + ".");
  if (!valid_column_name(c.name))
    return bad("\"" + c.name + "\" is not a valid variable name for " + ds_text(t) + ".");
  for (const TableColumn &o : t->cols)
    if (upper(o.name) == upper(c.name)) return VEK_DS_DUPLICATE_NAME;
  std::string error;
  if (!set_format(&c, &error)) return bad(error);
  t->cols.push_back(std::move(c));
  return 0;
}

}  // namespace

int host_xvputd(VekPutList *pl, const VekVarDesc *d, int, void *address, int length) {
  if (!valid_put(pl) || d == nullptr) return bad("xvputd was given a put list that is not open.");
  PutListHost *p = static_cast<PutListHost *>(pl->host);
  Table *t = static_cast<Table *>(pl->data_set->host);
  if (static_cast<int>(t->cols.size()) >= p->declared)
    return bad("xvputd: the put list of " + ds_text(t) + " was started for " + std::to_string(p->declared) + " variables.");
  if (d->name == nullptr || d->name_length < 1) return bad("xvputd was given a variable without a name.");
  if (d->type != VEK_TYPE_NUMERIC && d->type != VEK_TYPE_CHAR) return bad("xvputd was given an unknown type.");
  TableColumn c;
  c.name = rtrim(std::string(d->name, static_cast<size_t>(d->name_length)));
  c.numeric = d->type == VEK_TYPE_NUMERIC;
  int len = d->length > 0 ? d->length : length;
  if (c.numeric) {
    if (length != 8) return bad("The numeric variable " + c.name + " must be bound to 8 bytes.");
    len = 8;
  }
  if (len < 1 || len > 32767) return bad("The variable " + c.name + " has a bad length " + std::to_string(len) + ".");
  if (address == nullptr || length < 1) return bad("The variable " + c.name + " is bound to no storage.");
  c.length = len;
  if (d->label != nullptr && d->label_length > 0)
    c.label = rtrim(std::string(d->label, static_cast<size_t>(std::min(d->label_length, 256))));
  if (d->format != nullptr && d->format_length > 0) {
    std::string f = rtrim(std::string(d->format, static_cast<size_t>(d->format_length)));
    if (f.find('.') == std::string::npos) {
      if (d->format_width > 0) f += std::to_string(d->format_width);
      f += ".";
      if (d->format_decimals > 0) f += std::to_string(d->format_decimals);
    }
    c.format = f;
  } else if (d->format_width > 0) {
    c.format = std::to_string(d->format_width) + "." + (d->format_decimals > 0 ? std::to_string(d->format_decimals) : "");
  }
  int rc = add_output_column(t, p, std::move(c));
  if (rc != 0) return rc;  // VEK_DS_DUPLICATE_NAME: the caller names the variable anew or reports it
  PutBinding b;
  b.col = static_cast<int>(t->cols.size()) - 1;
  b.addr = static_cast<const char *>(address);
  b.len = length;
  p->bindings.push_back(b);
  return 0;
}

int host_xvputcv(VekPutList *pl, VekDataSet *input, int count, const int *varnums) {
  if (!valid_put(pl)) return bad("xvputcv was given a put list that is not open.");
  Table *in = table_of(input);
  if (in == nullptr || in->output) return bad("xvputcv was given no data set open for input.");
  if (count < 0 || (count > 0 && varnums == nullptr)) return bad("xvputcv was given a bad variable list.");
  PutListHost *p = static_cast<PutListHost *>(pl->host);
  Table *t = static_cast<Table *>(pl->data_set->host);
  int result = 0;
  for (int k = 0; k < count; ++k) {
    int v = varnums[k];
    if (v < 1 || v > static_cast<int>(in->cols.size()))
      return bad("The data set " + ds_text(in) + " has no variable number " + std::to_string(v) + ".");
    TableColumn c;
    static_cast<DataSetColumn &>(c) = in->cols[static_cast<size_t>(v - 1)];
    int rc = add_output_column(t, p, std::move(c));
    if (rc == VEK_DS_DUPLICATE_NAME) {
      result = VEK_DS_DUPLICATE_NAME;  // the name is kept from its first definition
      continue;
    }
    if (rc != 0) return rc;
    p->declared++;
    PutBinding b;
    b.col = static_cast<int>(t->cols.size()) - 1;
    b.addr = nullptr;
    b.len = c.length;
    b.from = input;
    b.from_var = v - 1;
    p->bindings.push_back(b);
  }
  return result;
}

int host_xvpute(VekPutList *pl) {
  if (!valid_put(pl)) return bad("xvpute was given a put list that is not open.");
  PutListHost *p = static_cast<PutListHost *>(pl->host);
  Table *t = static_cast<Table *>(pl->data_set->host);
  if (p->committed) return 0;
  if (t->cols.empty()) return bad("The data set " + ds_text(t) + " was given no variables.");
  size_t off = 0;
  for (const TableColumn &c : t->cols) {
    p->offsets.push_back(off);
    off += static_cast<size_t>(c.length);
  }
  for (PutBinding &b : p->bindings) {
    const TableColumn &c = t->cols[static_cast<size_t>(b.col)];
    b.offset = p->offsets[static_cast<size_t>(b.col)];
    b.length = static_cast<size_t>(c.length);
    b.numeric = c.numeric;
  }
  p->row.assign(off, ' ');
  p->row_codes.assign(t->cols.size(), Numbers::kEscapeCode);
  for (size_t k = 0; k < p->bindings.size(); ++k) {
    PutBinding &b = p->bindings[k];
    if (b.from == nullptr) continue;
    auto it = std::find(p->sources.begin(), p->sources.end(), b.from);
    b.source = static_cast<int>(it - p->sources.begin());
    if (it == p->sources.end()) p->sources.push_back(b.from);
    p->carried_bindings.push_back(k);
  }
  for (size_t k = 0; k < p->bindings.size(); ++k)
    if (p->bindings[k].from == nullptr) p->moved_bindings.push_back(k);
  p->source_rows.assign(p->sources.size(), 0);
  p->source_held.assign(p->sources.size(), 0);
  // a separator or the line end a column, the empty quoted value, and each value at its longest
  p->row_text_most = t->cols.size() + 2;
  for (const TableColumn &c : t->cols)
    p->row_text_most += c.numeric ? kNumberTextMost : 2 * static_cast<size_t>(c.length) + 2;
  for (size_t j = 0; j < t->cols.size(); ++j)
    if (t->cols[j].numeric) std::memcpy(p->row.data() + p->offsets[j], &gcb()->missing, 8);
  pl->buffer = p->row.data();
  p->committed = true;
  p->engine.direct = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&put_direct));
  pl->flags |= VEK_PL_DIRECT;
  for (size_t j = 0; j < t->cols.size(); ++j) {
    if (j > 0) t->outbuf += ',';
    append_csv_text(&t->outbuf, t->cols[j].name.data(), t->cols[j].name.size());
  }
  t->outbuf += '\n';
  return 0;
}

int host_xyvput(VekPutList *pl, int) {
  if (!valid_put(pl)) return bad("xyvput was given a put list that is not open.");
  PutListHost *p = static_cast<PutListHost *>(pl->host);
  if (!p->committed) return bad("xyvput: the put list is not complete (xvpute).");
  if (p->ended) return bad("xyvput: the put list is ended (xvputt).");
  int rc = put_move(p);
  pl->status = rc;
  return rc;
}

int host_xvputt(VekPutList *pl) {
  if (injected_failure("xvputt")) return VEK_DS_BAD_REQUEST;
  if (!valid_put(pl)) return bad("xvputt was given a put list that is not open.");
  PutListHost *p = static_cast<PutListHost *>(pl->host);
  if (!p->committed) return bad("xvputt: the put list is not complete (xvpute).");
  p->ended = true;
  return 0;
}

int host_xvput1(VekPutList *pl, int varnum, const void *value, int length) {
  if (injected_failure("xvput1")) return VEK_DS_BAD_REQUEST;
  if (!valid_put(pl)) return bad("xvput1 was given a put list that is not open.");
  PutListHost *p = static_cast<PutListHost *>(pl->host);
  Table *t = static_cast<Table *>(pl->data_set->host);
  if (!p->committed || p->ended) return bad("xvput1: the put list of " + ds_text(t) + " is not ready for rows.");
  if (varnum < 1 || varnum > static_cast<int>(t->cols.size()))
    return bad("The data set " + ds_text(t) + " has no variable number " + std::to_string(varnum) + ".");
  const TableColumn &c = t->cols[static_cast<size_t>(varnum - 1)];
  if (value == nullptr || length < 1 || (c.numeric && length != 8))
    return bad("xvput1 was given no value of the right length for " + c.name + ".");
  char *cell = p->row.data() + p->offsets[static_cast<size_t>(varnum - 1)];
  p->row_codes[static_cast<size_t>(varnum - 1)] = Numbers::kEscapeCode;  // the line has the value written
  p->carried_stale = true;
  if (c.numeric) {
    std::memcpy(cell, value, 8);
  } else {
    const size_t n = std::min(static_cast<size_t>(length), static_cast<size_t>(c.length));
    std::memcpy(cell, value, n);
    if (n < static_cast<size_t>(c.length)) std::memset(cell + n, ' ', static_cast<size_t>(c.length) - n);
  }
  return 0;
}
