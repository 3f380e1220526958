// A table read whole: its file mapped, its records parsed (hs_data_csv.h) into packed columns, on
// several threads for a large file (each part of the file parsed apart, the parts joined in their
// order), the pages of the text given back as they are read; checked against its schema.
#include "host/hs_data_table_int.h"
#include "host/hs_data_csv.h"

namespace vekhost {

namespace {

// The pages of the mapped file that hold [from, to) are given back as they are read, so that a large
// table's text does not stay resident beside its values (read again, they come back from the file;
// a page that a neighbouring part still reads comes back the same way).
constexpr size_t kDropBytes = 1u << 20;
size_t drop_read_pages(std::string_view data, size_t from, size_t to) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t b = (reinterpret_cast<uintptr_t>(data.data()) + from) & ~(page - 1);
  const uintptr_t e = (reinterpret_cast<uintptr_t>(data.data()) + to) & ~(page - 1);
  if (e > b) madvise(reinterpret_cast<void *>(b), e - b, MADV_DONTNEED);
  return to;
}

// The line ends in [b, e), and whether a quote is among the bytes (*quoted set, never cleared), in
// one pass over them: 64 bytes at a time, the line ends counted in bytes (at most 4 a round) and summed every 63 rounds.
int64_t count_line_ends(const char *b, const char *e, char *quoted) {
  int64_t n = 0;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n'), quote = _mm_set1_epi8('"'), zero = _mm_setzero_si128();
  __m128i quotes = zero;
  while (e - b >= 64) {
    __m128i counts = zero;
    for (int round = 0; round < 63 && e - b >= 64; ++round, b += 64) {
      for (int k = 0; k < 4; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16 * k));
        counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(x, nl));
        quotes = _mm_or_si128(quotes, _mm_cmpeq_epi8(x, quote));
      }
    }
    const __m128i sums = _mm_sad_epu8(counts, zero);
    n += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
  }
  if (_mm_movemask_epi8(quotes) != 0) *quoted = 1;
#endif
  for (; b < e; ++b) {
    n += *b == '\n';
    if (*b == '"') *quoted = 1;
  }
  return n;
}

// Reading a table's rows in parts on several threads.  The parts end at line ends; a part's rows
// are counted first, so that each part writes its numbers straight into the columns at its own
// rows.  Only a file without quotes is read this way (a line end there always ends a row).
class ParallelRead {
 public:
  ParallelRead(std::string_view data, const std::string &path, size_t begin, size_t end, size_t ncols)
      : data_(data), path_(path), begin_(begin), end_(end), ncols_(ncols) {}

  // Splits the rows into parts and counts each part's rows; false when the file is to be read row
  // by row.
  bool plan() {
    if (end_ <= begin_ || end_ - begin_ < parallel_read_min_bytes || ncols_ == 0) return false;
    // On one processor the file is one part: read so, its records are not kept field by field.
    const size_t threads = work_threads();
    const size_t bytes = end_ - begin_;
    const char *base = data_.data();
    size_t at = begin_;
    for (size_t k = 1; k <= threads && at < end_; ++k) {
      size_t stop = end_;
      if (k < threads) {
        const size_t target = begin_ + bytes / threads * k;
        if (target > at) {
          const void *nl = std::memchr(base + target, '\n', end_ - target);
          if (nl != nullptr) stop = static_cast<size_t>(static_cast<const char *>(nl) - base) + 1;
        } else {
          continue;
        }
      }
      if (stop >= end_) stop = end_;
      Chunk part;
      part.begin = at;
      part.end = stop;
      parts_.push_back(std::move(part));
      at = stop;
    }
    // Count the rows and look for quotes, in parallel.
    std::vector<char> quoted(parts_.size(), 0);
    run([&](size_t k) {
      Chunk &p = parts_[k];
      int64_t n = 0;
      for (size_t at = p.begin; at < p.end;) {
        const size_t stop = std::min(p.end, at + kDropBytes);
        const char *b = base + at, *e = base + stop;
        n += count_line_ends(b, e, &quoted[k]);
        at = drop_read_pages(data_, at, stop);
      }
      if (p.end == end_ && p.end > p.begin) ++n;  // the last row has no line end within the data
      p.rows = n;
    });
    for (char q : quoted)
      if (q) return false;
    int64_t first = 0;
    for (Chunk &p : parts_) {
      p.first_row = first;
      first += p.rows;
    }
    rows_ = first;
    return true;
  }

  // Reads every row into the table's columns.  False when some row needs the reading row by row
  // (a ragged row, a bad number, a value too long, too little memory); the caller then starts over.
  // Without a schema, `known_text` (when not null) names the columns of text a reading of the same
  // file found before: they are taken as text from the first row on.  The lengths of the values
  // read as numbers, which only a column found to hold text needs, are not counted here
  // (count_head_lengths counts them for such a column).
  bool read(Table *t, bool schema, int64_t room, int64_t *rows, int64_t *used, std::vector<size_t> *maxlen,
            std::vector<bool> *inferred_char, std::vector<int64_t> *inferred_bytes,
            const std::vector<char> *known_text) {
    for (TableColumn &c : t->cols)
      if (c.numeric && !c.num.resize(static_cast<size_t>(rows_))) return false;
    for (Chunk &p : parts_) {
      p.maxlen.assign(ncols_, 0);
      p.inferred.assign(ncols_, 0);
      p.inferred_bytes.assign(ncols_, 0);
      p.inferred_at.assign(ncols_, 0);
      p.texts.resize(ncols_);
      p.others.resize(ncols_);
    }
    run([&](size_t k) {
      Chunk &p = parts_[k];
      CsvReader r(data_, path_);
      r.pos = p.begin;
      r.content_end = p.end;
      // What the row loop needs of each column, side by side (a column of the table is far
      // larger): how its values are taken, and a numeric one's codes.
      enum : uint8_t { kNumber, kText, kSchemaText, kLengthOnly };
      std::vector<uint8_t> kind(ncols_);
      std::vector<uint32_t *> codes(ncols_, nullptr);
      std::vector<size_t> length(ncols_, 0);
      for (size_t j = 0; j < ncols_; ++j) {
        TableColumn &c = t->cols[j];
        kind[j] = c.numeric ? kNumber : schema ? kSchemaText : kLengthOnly;
        if (!schema && known_text != nullptr && (*known_text)[j] && c.numeric) {
          p.inferred[j] = 1;  // as if the part's first row held text
          kind[j] = kText;
        }
        if (c.numeric) codes[j] = c.num.codes_to_set();
        length[j] = static_cast<size_t>(std::max(c.length, 0));
      }
      const char *readable_begin = data_.data(), *readable_end = data_.data() + data_.size();
      int64_t row = p.first_row;
      size_t dropped = p.begin;
      bool bad = false;
      size_t j = 0;
      auto take = [&](const char *fp, size_t fn) {
        if (j >= ncols_) return;  // a ragged row: refused below
        switch (kind[j]) {
          case kNumber: {
            double v = 0;
            uint32_t code;
            if (read_field_number(Field{fp, fn, kPlain}, readable_begin, readable_end, &code, &v)) {
              codes[j][row] = code;
              if (code == Numbers::kEscapeCode) p.others[j].push_back({static_cast<size_t>(row), v});
              break;
            }
            if (schema) {
              bad = true;
              break;
            }
            // A column of text: its values are kept from this row on; the part's rows before it
            // are read again if the whole column turns out to be text.
            p.inferred[j] = 1;
            p.inferred_at[j] = row - p.first_row;
            kind[j] = kText;
            [[fallthrough]];
          }
          case kText: {
            const size_t tl = trimmed_length(fp, fn);
            p.texts[j].push_back(fp, tl);
            if (tl > p.maxlen[j]) p.maxlen[j] = tl;
            p.inferred_bytes[j] += static_cast<int64_t>(tl);
            break;
          }
          case kSchemaText: {
            const size_t tl = trimmed_length(fp, fn);
            if (tl > p.maxlen[j]) p.maxlen[j] = tl;
            if (tl > length[j]) {
              bad = true;
              break;
            }
            p.texts[j].push_back(fp, tl);
            p.used += static_cast<int64_t>(tl);
            break;
          }
          default: {
            const size_t tl = trimmed_length(fp, fn);
            if (tl > p.maxlen[j]) p.maxlen[j] = tl;
            p.inferred_bytes[j] += static_cast<int64_t>(tl);
          }
        }
        ++j;
      };
      while (!r.at_end()) {
        if (row >= p.first_row + p.rows) return fail(p);  // more rows than counted: never past the columns
        j = 0;
        // The file holds no quote (plan() saw to it): its records are read without keeping fields.
        if (r.next_plain(take) != ncols_ || bad) return fail(p);
        if (r.pos - dropped >= kDropBytes) dropped = drop_read_pages(data_, dropped, r.pos);
        p.used += static_cast<int64_t>(ncols_ * sizeof(double));
        ++row;
      }
      if (row != p.first_row + p.rows) return fail(p);
    });
    int64_t total = 0;
    for (const Chunk &p : parts_) {
      if (p.failed) return false;
      total += p.used;
      for (size_t j = 0; j < ncols_; ++j) {
        (*maxlen)[j] = std::max((*maxlen)[j], p.maxlen[j]);
        if (p.inferred[j]) (*inferred_char)[j] = true;
        (*inferred_bytes)[j] += p.inferred_bytes[j];
      }
    }
    if (total > room) return false;
    for (size_t j = 0; j < ncols_; ++j) {
      Numbers &num = t->cols[j].num;
      if ((*inferred_char)[j]) {
        num.release();
      } else if (t->cols[j].numeric) {
        for (Chunk &p : parts_) {
          num.add_others(p.others[j]);
          p.others[j] = {};
        }
        if (!num.finish()) return false;
      }
    }
    if (schema && !join_texts(t, [&](size_t j) { return !t->cols[j].numeric; }, false)) return false;
    *rows = rows_;
    *used = total;
    return true;
  }

  // Adds to *maxlen and *inferred_bytes the lengths of the values read() took as numbers in the
  // columns found to hold text (read() counts only those it took as text), for a reading without a
  // schema or columns known to be text: the rows read_texts reads again.  False when a part fails.
  bool count_head_lengths(const std::vector<bool> &inferred_char, std::vector<size_t> *maxlen,
                          std::vector<int64_t> *inferred_bytes) {
    for (Chunk &p : parts_) {
      p.head_maxlen.assign(ncols_, 0);
      p.head_bytes.assign(ncols_, 0);
    }
    for_head_rows(inferred_char, [](Chunk &p, size_t j, const char *fp, size_t fn) {
      const size_t tl = trimmed_length(fp, fn);
      if (tl > p.head_maxlen[j]) p.head_maxlen[j] = tl;
      p.head_bytes[j] += static_cast<int64_t>(tl);
    });
    for (const Chunk &p : parts_) {
      if (p.failed) return false;
      for (size_t j = 0; j < ncols_; ++j) {
        (*maxlen)[j] = std::max((*maxlen)[j], p.head_maxlen[j]);
        (*inferred_bytes)[j] += p.head_bytes[j];
      }
    }
    return true;
  }

  // The values of the columns found to hold text: each part keeps them from the row where it found
  // text in the column on; its rows before that are read again.  False when the memory for them
  // cannot be had.
  bool read_texts(Table *t, const std::vector<bool> &inferred_char) {
    for (Chunk &p : parts_) {
      p.head.clear();
      p.head.resize(ncols_);
    }
    for_head_rows(inferred_char, [](Chunk &p, size_t j, const char *fp, size_t fn) {
      p.head[j].push_back(fp, trimmed_length(fp, fn));
    });
    for (const Chunk &p : parts_)
      if (p.failed) return false;
    return join_texts(t, [&](size_t j) { return inferred_char[j]; }, true);
  }

 private:
  struct Chunk {
    size_t begin = 0, end = 0;
    int64_t rows = 0, first_row = 0, used = 0;
    bool failed = false;
    std::vector<size_t> maxlen;
    std::vector<char> inferred;
    std::vector<int64_t> inferred_bytes;
    std::vector<int64_t> inferred_at;  // the part's row at which a column was found to hold text
    std::vector<Texts> texts;          // values of character columns, and of text columns from inferred_at
    std::vector<Texts> head;           // values of text columns before inferred_at
    std::vector<size_t> head_maxlen;   // their longest and their bytes (count_head_lengths)
    std::vector<int64_t> head_bytes;
    std::vector<std::vector<std::pair<size_t, double>>> others;  // numbers that do not pack: row, value
  };
  static void fail(Chunk &p) { p.failed = true; }

  // Gives take(part, j, p, n) the values, in their order, that read() took as numbers in each
  // column j found to hold text (`inferred_char`): a part's rows before the row where it found
  // text in the column, or all its rows when it found none there, read again.
  template <class Take>
  void for_head_rows(const std::vector<bool> &inferred_char, const Take &take) {
    for (Chunk &p : parts_)
      for (size_t j = 0; j < ncols_; ++j)
        if (inferred_char[j] && !p.inferred[j]) {
          p.inferred_at[j] = p.rows;  // text elsewhere: every row of this part is read again
          p.texts[j] = Texts();
        }
    run([&](size_t k) {
      Chunk &p = parts_[k];
      int64_t again = 0;
      for (size_t j = 0; j < ncols_; ++j)
        if (inferred_char[j]) again = std::max(again, p.inferred_at[j]);
      CsvReader r(data_, path_);
      r.pos = p.begin;
      r.content_end = p.end;
      std::string error;
      size_t dropped = p.begin;
      for (int64_t row = 0; row < again && !r.at_end(); ++row) {
        if (!r.next(&error)) return fail(p);
        if (r.pos - dropped >= kDropBytes) dropped = drop_read_pages(data_, dropped, r.pos);
        for (size_t j = 0; j < ncols_; ++j)
          if (inferred_char[j] && row < p.inferred_at[j]) take(p, j, r.f[j].p, r.f[j].n);
      }
    });
  }

  // Puts together the text values of the columns `chosen` picks, the parts' values in the order of
  // the parts (with the values read again first when `heads`), a column per task.  False when the
  // memory for them cannot be had.
  template <class Chosen>
  bool join_texts(Table *t, const Chosen &chosen, bool heads) {
    std::vector<char> failed(ncols_, 0);
    tasks(ncols_, [&](size_t j) {
      if (!chosen(j)) return;
      try {
        Texts &all = t->cols[j].chr;
        // The first values are taken as they stand (numbered in the order they came, as append
        // would number them again), the others appended.
        auto take = [&](Texts &part) {
          if (all.size() == 0) all = std::move(part);
          else all.append(part);
          part = Texts();
        };
        for (Chunk &p : parts_) {
          if (heads) take(p.head[j]);
          take(p.texts[j]);
        }
      } catch (const std::bad_alloc &) {
        failed[j] = 1;
      }
    });
    for (char f : failed)
      if (f) return false;
    return true;
  }

  // Runs body(k) for every part, part 0 on this thread; a part whose memory runs out fails.
  template <class Body>
  void run(const Body &body) {
    tasks(parts_.size(), [&](size_t k) {
      try {
        body(k);
      } catch (const std::bad_alloc &) {
        parts_[k].failed = true;
      }
    });
  }

  // Runs task(k) for k below count on as many threads as there are parts (this one among them),
  // thread i taking the tasks i, i + threads, ...; task must not throw.
  template <class Task>
  void tasks(size_t count, const Task &task) {
    const size_t threads = std::max<size_t>(1, std::min(count, parts_.size()));
    auto share = [&](size_t i) {
      for (size_t k = i; k < count; k += threads) task(k);
    };
    run_shares(threads, share);
  }

  std::string_view data_;
  const std::string &path_;
  size_t begin_, end_, ncols_;
  int64_t rows_ = 0;
  std::vector<Chunk> parts_;
};

// Reads a whole table from the file mapped in *mapped; false with a message that names the file and
// line.  With `again`, the values of that table given back while it was idle are read from its own
// open file, which must be as it was, with its columns as they were.
bool read_table(Table *t, std::string *error, int *status, const Table *again, MappedFile *mapped) {
  *status = VEK_DS_OPEN_FAILED;
  // The file is mapped, not copied: a large table is read once, from the page cache.
  bool missing = false;
  UniqueFd opened(again != nullptr ? -1 : open_library_file(t->folder, t->csv_path, &missing, error));
  const int fd = again != nullptr ? again->fd.get() : opened.get();
  if (fd < 0) {
    if (missing) {
      *error = "The data set " + ds_text(t) + " does not exist (no file " + t->csv_path + ").";
      *status = VEK_DS_MEMBER_MISSING;
    } else if (again != nullptr) {
      *error = "The rows of the data set " + ds_text(t) + " cannot be read again.";
    }
    return false;
  }
  Schema schema;
  if (again != nullptr) {
    schema.present = again->had_schema;
    for (const TableColumn &c : again->cols) schema.cols.push_back(c);
  } else if (!read_schema(t->folder, t->schema_path, &schema, error)) {
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = "The file " + t->csv_path + " cannot be read: " + std::strerror(errno) + ".";
    return false;
  }
  const int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (again != nullptr && (st.st_size != again->file_size || mtime_ns != again->file_mtime_ns)) {
    *error = "The file " + t->csv_path + " of the data set " + ds_text(t) +
             " was changed while the data set was open; its rows cannot be read again.";
    return false;
  }
  if (!mapped->map(fd, static_cast<size_t>(st.st_size))) {
    *error = "The file " + t->csv_path + " could not be read: " + std::strerror(errno) + ".";
    *status = VEK_DS_OPEN_FAILED;
    return false;
  }
  if (again == nullptr) {
    // Kept for reading the rows again (closed with the table, whether or not it is read).
    t->fd = std::move(opened);
    t->file_size = static_cast<int64_t>(st.st_size);
    t->file_mtime_ns = mtime_ns;
    t->had_schema = schema.present;
  }
  if (table_mapped_hook != nullptr) table_mapped_hook(t->csv_path);
  const std::string_view data = mapped->data();
  *status = VEK_DS_OPEN_FAILED;
  t->label = schema.label;
  t->type = schema.type;
  CsvReader r(data, t->csv_path);
  if (data.substr(0, 3) == kByteOrderMark) r.pos = 3;
  if (r.at_end()) {
    *error = "The file " + t->csv_path + " is empty: a table needs a header row of names.";
    return false;
  }
  if (!r.next(error)) return false;
  size_t ncols = r.f.size();
  t->cols.reserve(ncols);
  std::set<std::string> names;
  for (size_t j = 0; j < ncols; ++j) {
    std::string name(r.f[j].p, r.f[j].n);
    size_t b = name.find_first_not_of(' ');
    name = b == std::string::npos ? "" : name.substr(b);
    name = rtrim(name);
    if (!valid_column_name(name)) {
      *error = "Column " + std::to_string(j + 1) + " of the header at line 1 of " + t->csv_path +
               " has no valid name (1 to 32 printable characters, no byte-order mark).";
      // A table written with another separator reads as one column holding the whole header.
      const char *other = ncols != 1 ? nullptr : name.find(';') != std::string::npos ? "\";\""
                                                 : name.find('\t') != std::string::npos ? "a tab" : nullptr;
      if (other != nullptr)
        *error += std::string(" The header reads as a single column: the file's separator may be ") + other +
                  ", where a table's fields are separated by commas.";
      return false;
    }
    if (!names.insert(upper(name)).second) {
      *error = "The column name " + name + " occurs twice in the header of " + t->csv_path + ".";
      return false;
    }
    TableColumn c;
    c.name = name;
    t->cols.push_back(std::move(c));
  }
  if (schema.present) {
    if (schema.cols.size() != ncols) {
      *error = "The header of " + t->csv_path + " names " + std::to_string(ncols) + " columns; its schema " +
               t->schema_path + " describes " + std::to_string(schema.cols.size()) + ".";
      return false;
    }
    for (size_t j = 0; j < ncols; ++j) {
      if (upper(schema.cols[j].name) != upper(t->cols[j].name)) {
        *error = "Column " + std::to_string(j + 1) + " of " + t->csv_path + " is " + t->cols[j].name +
                 "; its schema " + t->schema_path + " names " + schema.cols[j].name + ".";
        return false;
      }
      std::string name = t->cols[j].name;
      static_cast<DataSetColumn &>(t->cols[j]) = schema.cols[j];
      t->cols[j].name = name;
      if (!set_format(&t->cols[j], error)) {
        *error += " (schema " + t->schema_path + ")";
        return false;
      }
    }
  }
  std::vector<size_t> maxlen(ncols, 0);
  std::vector<bool> inferred_char(ncols, false);
  const size_t data_start = r.pos;
  const int64_t data_line = r.line;
  int64_t rows = 0;
  // What the values hold, counted as they are read against what the memory size leaves.
  const int64_t room = memory_size() - tables_held() + (again != nullptr ? again->held : 0);
  int64_t used = 0;
  std::vector<int64_t> inferred_bytes(ncols, 0);
  auto too_much = [&]() {
    *error = "The data set " + ds_text(t) + " (" + t->csv_path + ") needs more memory than the memory size MEMSIZE=" +
             std::to_string(memory_size()) + " leaves (" + std::to_string(std::max<int64_t>(room, 0)) + " bytes).";
    return false;
  };
  // A large file without quotes is read in parts on several threads; any row a part cannot take as
  // it stands (and a file with quotes) makes the whole file read again row by row, which gives the
  // messages of the rows in their order.
  // Read again without a schema, the columns of text are the ones found before (the file is as it was).
  std::vector<char> known_text;
  if (again != nullptr && !schema.present && again->cols.size() == ncols)
    for (const TableColumn &c : again->cols) known_text.push_back(c.numeric ? 0 : 1);
  ParallelRead par(data, t->csv_path, data_start, r.content_end, ncols);
  const bool in_parts = par.plan() && par.read(t, schema.present, room, &rows, &used, &maxlen, &inferred_char,
                                               &inferred_bytes, known_text.empty() ? nullptr : &known_text);
  if (!in_parts) {
    for (TableColumn &c : t->cols) {
      c.num.release();
      c.chr = Texts();
    }
    std::fill(maxlen.begin(), maxlen.end(), 0);
    std::fill(inferred_char.begin(), inferred_char.end(), false);
    std::fill(inferred_bytes.begin(), inferred_bytes.end(), 0);
    rows = 0;
    used = 0;
    // A row takes at least one byte per column, so this many rows is the most there can be; the
    // numbers' memory is only reserved, and pages are used as rows arrive.
    size_t lines = (data.size() - r.pos) / std::max<size_t>(ncols, 1) + 1;
    for (TableColumn &c : t->cols) {
      if (c.numeric) {
        if (!c.num.reserve(lines + 1)) {
          *error = "There is not enough memory to read " + t->csv_path + ".";
          return false;
        }
      }
    }
    size_t dropped = r.pos;
    while (!r.at_end()) {
      int64_t line = r.line;
      if (!r.next(error)) return false;
      if (r.pos - dropped >= kDropBytes) dropped = drop_read_pages(data, dropped, r.pos);
      if (r.f.size() != ncols) {
        *error = "The row at line " + std::to_string(line) + " of " + t->csv_path + " has " +
                 std::to_string(r.f.size()) + (r.f.size() == 1 ? " value" : " values") + "; the header names " +
                 std::to_string(ncols) + " columns.";
        return false;
      }
      for (size_t j = 0; j < ncols; ++j) {
        TableColumn &c = t->cols[j];
        const Field &x = r.f[j];
        if (c.numeric && !inferred_char[j]) {
          double v = 0;
          uint32_t code;
          if (r.number(j, &code, &v)) {
            if (!c.num.push_back(code, v)) {
              *error = "There is not enough memory to read " + t->csv_path + ".";
              return false;
            }
          } else if (schema.present) {
            std::string shown(x.p, std::min<size_t>(x.n, 40));
            *error = "The value \"" + shown + "\" of the numeric column " + c.name + " at line " +
                     std::to_string(line) + " of " + t->csv_path + " is not a number.";
            return false;
          } else {
            inferred_char[j] = true;
            c.num.release();
          }
        }
        size_t tl = trimmed_length(x.p, x.n);
        if (tl > maxlen[j]) maxlen[j] = tl;
        if (schema.present && !c.numeric) {
          if (tl > static_cast<size_t>(c.length)) {
            *error = "The value at line " + std::to_string(line) + " of " + t->csv_path + " is " +
                     std::to_string(tl) + " bytes long; column " + c.name + " holds " + std::to_string(c.length) + ".";
            return false;
          }
          c.chr.push_back(x.p, tl);
          used += static_cast<int64_t>(tl);
        } else if (!schema.present) {
          inferred_bytes[j] += static_cast<int64_t>(tl);
        }
      }
      used += static_cast<int64_t>(ncols * sizeof(double));
      if (used > room) return too_much();
      ++rows;
    }
    for (size_t j = 0; j < ncols; ++j)
      if (t->cols[j].numeric && !inferred_char[j] && !t->cols[j].num.finish()) {
        *error = "There is not enough memory to read " + t->csv_path + ".";
        return false;
      }
  }
  // The lengths of a text column's values that the reading in parts took as numbers.
  if (in_parts && !schema.present && known_text.empty() &&
      std::find(inferred_char.begin(), inferred_char.end(), true) != inferred_char.end() &&
      !par.count_head_lengths(inferred_char, &maxlen, &inferred_bytes)) {
    *error = "There is not enough memory to read " + t->csv_path + ".";
    return false;
  }
  t->nrows = rows;
  bool second_pass = false;
  for (size_t j = 0; j < ncols; ++j) {
    if (!schema.present) {
      TableColumn &c = t->cols[j];
      c.numeric = !inferred_char[j];
      if (!c.numeric) {
        if (maxlen[j] > 32767) {
          *error = "Column " + c.name + " of " + t->csv_path + " has values longer than 32767 bytes.";
          return false;
        }
        c.length = static_cast<int>(std::max<size_t>(1, maxlen[j]));
        used += inferred_bytes[j];
        if (used > room) return too_much();
        second_pass = true;
      }
    }
  }
  if (second_pass && in_parts) {
    if (!par.read_texts(t, inferred_char)) {
      *error = "There is not enough memory to read " + t->csv_path + ".";
      return false;
    }
  } else if (second_pass) {
    r.pos = data_start;
    r.line = data_line;
    while (!r.at_end()) {
      if (!r.next(error)) return false;
      for (size_t j = 0; j < ncols; ++j) {
        if (!inferred_char[j]) continue;
        TableColumn &c = t->cols[j];
        c.chr.push_back(r.f[j].p, trimmed_length(r.f[j].p, r.f[j].n));
      }
    }
  }
  t->held = used;
  *status = 0;
  return true;
}

}  // namespace

namespace data_table {

// Reads a whole table (read_table); a file cut short while it was read is refused.
bool load_table(Table *t, std::string *error, int *status, const Table *again) {
  MappedFile mapped;
  const bool ok = read_table(t, error, status, again, &mapped);
  if (!mapped.cut_short()) return ok;
  *error = "The file " + t->csv_path + " of the data set " + ds_text(t) +
           " was cut short while it was read; the data set is not read.";
  *status = VEK_DS_OPEN_FAILED;
  return false;
}

}  // namespace data_table

}  // namespace vekhost
