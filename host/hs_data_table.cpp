// Data sets: CSV tables with a schema file beside them, opened for input (read and checked whole)
// or output (written to a temporary file that replaces the table when the data set is closed),
// and the data-set services that the modules call.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <map>
#include <set>
#include <string_view>

#include "host/hs_data_table.h"
#include "dsup/vekotr.h"
#include "host/hs_thread_read.h"
#include "host/host.h"
#include "host/threads.h"

namespace fs = std::filesystem;

namespace vekhost {
namespace {

std::set<Table *> &open_tables() {
  static std::set<Table *> s;
  return s;
}
// Bytes held by the values of the open inputs.
int64_t g_held = 0;
int64_t tables_held() { return g_held; }

// A byte-order mark: skipped at the start of a file, never part of a name (a name that began with
// one would not read back the same).
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Handles given out, so that a stale one is recognised without touching freed memory.
std::set<const void *> &live_handles() {
  static std::set<const void *> s;
  return s;
}

std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

void log_error(const std::string &text) { write_line(Channel::Log, "ERROR: " + text); }

std::string ds_text(const Table *t) { return t->name.libref + "." + t->name.member; }

// A column or table name: 1 to 32 bytes, printable, no leading or trailing blank.
bool valid_column_name(const std::string &n) {
  if (n.empty() || n.size() > 32 || n.front() == ' ' || n.back() == ' ') return false;
  if (std::string_view(n).substr(0, 3) == kByteOrderMark) return false;
  for (unsigned char c : n)
    if (c < 32 || c == 127) return false;
  return true;
}

bool set_format(TableColumn *c, std::string *error) {
  if (c->format.empty()) {
    c->fmt = FormatSpec();
    return true;
  }
  FormatSpec f;
  if (!parse_format(c->format, &f, error)) return false;
  if ((f.info->category == 2) != !c->numeric) {
    *error = "The format " + c->format + " does not suit the " + (c->numeric ? "numeric" : "character") +
             " column " + c->name + ".";
    return false;
  }
  c->fmt = f;
  return true;
}

// ----- schema files -------------------------------------------------------------------------
struct Schema {
  bool present = false;
  std::string label, type;
  std::vector<DataSetColumn> cols;
};

// Splits a schema line into words; quoted words keep blanks and "" stands for ".
bool schema_words(const std::string &line, std::vector<std::string> *w) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] == '"') {
      ++i;
      for (;;) {
        if (i >= line.size()) return false;
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            word += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        word += line[i++];
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
    }
    w->push_back(word);
  }
  return true;
}

std::string quoted(const std::string &s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"') r += "\"\"";
    else if (static_cast<unsigned char>(c) < 32) r += ' ';
    else r += c;
  }
  return r + "\"";
}

// Only a missing schema file means "infer the types": one that cannot be read is an error.
bool read_schema(const std::string &folder, const std::string &path, Schema *s, std::string *error) {
  std::string data;
  bool missing = false;
  if (!read_library_file(folder, path, &data, &missing, error)) return missing;
  s->present = true;
  size_t pos = 0;
  int line = 0;
  bool head = false;
  while (pos < data.size()) {
    size_t e = data.find('\n', pos);
    if (e == std::string::npos) e = data.size();
    std::string text = data.substr(pos, e - pos);
    pos = e + 1;
    ++line;
    std::vector<std::string> w;
    std::string where = path + " line " + std::to_string(line);
    if (!schema_words(text, &w)) {
      *error = "Unterminated quoted text in the schema file " + where + ".";
      return false;
    }
    if (w.empty() || w[0][0] == '#') continue;
    if (!head) {
      if (w.size() != 2 || w[0] != "vek-schema" || w[1] != "1") {
        *error = "The schema file " + path + " does not begin with \"vek-schema 1\".";
        return false;
      }
      head = true;
      continue;
    }
    if (w[0] == "table") {
      for (size_t k = 1; k + 1 < w.size(); k += 2) {
        if (w[k] == "label") s->label = w[k + 1];
        else if (w[k] == "type") s->type = w[k + 1];
        else {
          *error = "Unknown table attribute \"" + w[k] + "\" in the schema file " + where + ".";
          return false;
        }
      }
      if (w.size() % 2 == 0) {
        *error = "A table attribute has no value in the schema file " + where + ".";
        return false;
      }
      continue;
    }
    if (w[0] == "column" && w.size() >= 4) {
      DataSetColumn c;
      c.name = w[1];
      if (w[2] != "num" && w[2] != "char") {
        *error = "The type of column " + c.name + " must be num or char in the schema file " + where + ".";
        return false;
      }
      c.numeric = w[2] == "num";
      char *end = nullptr;
      long len = std::strtol(w[3].c_str(), &end, 10);
      if (end == w[3].c_str() || *end != '\0' || len < 1 || len > 32767 || (c.numeric && len > 8)) {
        *error = "The length of column " + c.name + " is not valid in the schema file " + where + ".";
        return false;
      }
      c.length = c.numeric ? 8 : static_cast<int>(len);
      if (w.size() % 2 != 0) {
        *error = "A column attribute has no value in the schema file " + where + ".";
        return false;
      }
      for (size_t k = 4; k + 1 < w.size(); k += 2) {
        if (w[k] == "label") c.label = w[k + 1];
        else if (w[k] == "format") c.format = w[k + 1];
        else {
          *error = "Unknown column attribute \"" + w[k] + "\" in the schema file " + where + ".";
          return false;
        }
      }
      s->cols.push_back(c);
      continue;
    }
    *error = "The schema file " + where + " has a line that is not understood.";
    return false;
  }
  if (!head) {
    *error = "The schema file " + path + " is empty.";
    return false;
  }
  return true;
}

std::string schema_text(const Table *t) {
  std::string s = "vek-schema 1\n";
  s += "table label " + quoted(t->label) + " type " + quoted(t->type) + "\n";
  for (const TableColumn &c : t->cols) {
    s += "column " + quoted(c.name) + (c.numeric ? " num " : " char ") + std::to_string(c.length);
    if (!c.label.empty()) s += " label " + quoted(c.label);
    if (!c.format.empty()) s += " format " + quoted(c.format);
    s += "\n";
  }
  return s;
}

// ----- CSV -----------------------------------------------------------------------------------
struct Field {
  const char *p;
  size_t n;
  long scratch;  // >= 0: the unescaped text is in the scratch buffer at this offset; kQuoted:
                 // quoted, as it stands in the file; kPlain: not quoted
};
constexpr long kPlain = -1, kQuoted = -2;

// A field's number, as Numbers::read gives it; an unquoted NA (R's write.csv writes a missing
// value so) is the missing value too.  False when the text is not a number.
bool read_field_number(const Field &x, uint32_t *code, double *v) {
  if (x.scratch == kPlain) {
    size_t b = 0, e = x.n;
    while (b < e && (x.p[b] == ' ' || x.p[b] == '\t')) ++b;
    while (e > b && (x.p[e - 1] == ' ' || x.p[e - 1] == '\t' || x.p[e - 1] == '\r')) --e;
    if (e - b == 2 && x.p[b] == 'N' && x.p[b + 1] == 'A') {
      *code = Numbers::kMissingCode;
      *v = Numbers::decode(Numbers::kMissingCode);
      return true;
    }
  }
  return Numbers::read(x.p, x.n, code, v);
}

struct CsvReader {
  std::string_view d;
  const std::string &path;
  size_t pos = 0;
  size_t content_end = 0;  // just after the last byte that is not a line end
  int64_t line = 1;  // line of the next record
  std::string scratch;
  std::vector<Field> f;
  CsvReader(std::string_view data, const std::string &p) : d(data), path(p) {
    content_end = d.size();
    while (content_end > 0 && (d[content_end - 1] == '\n' || d[content_end - 1] == '\r')) --content_end;
  }

  bool at_end() const { return pos >= content_end; }

  // Parses the next record; false with a message on bad quoting.
  bool next(std::string *error) {
    f.clear();
    scratch.clear();
    const size_t n = d.size();
    const char *base = d.data();
    for (;;) {
      if (pos < n && d[pos] == '"') {
        size_t i = pos + 1;
        size_t start = i;
        bool escaped = false;
        int64_t first_line = line;
        for (;;) {
          const char *q = static_cast<const char *>(std::memchr(base + i, '"', n - i));
          if (q == nullptr) {
            *error = "A quoted value that begins at line " + std::to_string(first_line) + " of " + path +
                     " is not closed.";
            return false;
          }
          size_t qi = static_cast<size_t>(q - base);
          for (size_t k = i; k < qi; ++k)
            if (d[k] == '\n') ++line;
          if (qi + 1 < n && d[qi + 1] == '"') {
            escaped = true;
            i = qi + 2;
            continue;
          }
          i = qi + 1;
          break;
        }
        size_t end = i - 1;  // closing quote
        if (escaped) {
          long off = static_cast<long>(scratch.size());
          for (size_t k = start; k < end; ++k) {
            scratch += d[k];
            if (d[k] == '"') ++k;
          }
          f.push_back({nullptr, scratch.size() - static_cast<size_t>(off), off});
        } else {
          f.push_back({base + start, end - start, kQuoted});
        }
        pos = i;
        if (pos < n && d[pos] == '\r' && pos + 1 < n && d[pos + 1] == '\n') ++pos;
        if (pos >= n || d[pos] == '\n') {
          if (pos < n) ++pos;
          ++line;
          break;
        }
        if (d[pos] != ',') {
          *error = "Text follows a closing quote at line " + std::to_string(line) + " of " + path + ".";
          return false;
        }
        ++pos;
        continue;
      }
      size_t i = pos;
      while (i < n && d[i] != ',' && d[i] != '\n') ++i;
      size_t e = i;
      if (e > pos && d[e - 1] == '\r' && (i >= n || d[i] == '\n')) --e;
      f.push_back({base + pos, e - pos, kPlain});
      if (i >= n || d[i] == '\n') {
        pos = i < n ? i + 1 : n;
        ++line;
        break;
      }
      pos = i + 1;
    }
    for (Field &x : f)
      if (x.scratch >= 0) x.p = scratch.data() + x.scratch;
    return true;
  }
};

// The pages of the mapped file that hold [from, to) are given back as they are read, so that a large
// table's text does not stay resident beside its values (read again, they come back from the file;
// a page that a neighbouring part still reads comes back the same way).
constexpr size_t kDropBytes = 8u << 20;
size_t drop_read_pages(std::string_view data, size_t from, size_t to) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t b = (reinterpret_cast<uintptr_t>(data.data()) + from) & ~(page - 1);
  const uintptr_t e = (reinterpret_cast<uintptr_t>(data.data()) + to) & ~(page - 1);
  if (e > b) madvise(reinterpret_cast<void *>(b), e - b, MADV_DONTNEED);
  return to;
}

size_t trimmed_length(const char *p, size_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

// Reading a table's rows in parts on several threads.  The parts end at line ends; a part's rows
// are counted first, so that each part writes its numbers straight into the columns at its own
// rows.  Only a file without quotes is read this way (a line end there always ends a row).
class ParallelRead {
 public:
  ParallelRead(std::string_view data, const std::string &path, size_t begin, size_t end, size_t ncols)
      : data_(data), path_(path), begin_(begin), end_(end), ncols_(ncols) {}

  // Splits the rows into parts and counts each part's rows; false when the file is to be read on
  // one thread.
  bool plan() {
    if (end_ <= begin_ || end_ - begin_ < parallel_read_min_bytes || ncols_ == 0) return false;
    const size_t threads = work_threads();
    if (threads < 2) return false;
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
        if (std::memchr(b, '"', static_cast<size_t>(e - b)) != nullptr) quoted[k] = 1;
        n += std::count(b, e, '\n');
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
  bool read(Table *t, bool schema, int64_t room, int64_t *rows, int64_t *used, std::vector<size_t> *maxlen,
            std::vector<bool> *inferred_char, std::vector<int64_t> *inferred_bytes) {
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
      std::string error;
      int64_t row = p.first_row;
      size_t dropped = p.begin;
      while (!r.at_end()) {
        if (row >= p.first_row + p.rows) return fail(p);  // more rows than counted: never past the columns
        if (!r.next(&error) || r.f.size() != ncols_) return fail(p);
        if (r.pos - dropped >= kDropBytes) dropped = drop_read_pages(data_, dropped, r.pos);
        for (size_t j = 0; j < ncols_; ++j) {
          TableColumn &c = t->cols[j];
          const Field &x = r.f[j];
          size_t tl = trimmed_length(x.p, x.n);
          if (c.numeric && !p.inferred[j]) {
            double v;
            uint32_t code;
            if (read_field_number(x, &code, &v)) {
              c.num.set(static_cast<size_t>(row), code);
              if (code == Numbers::kEscapeCode) p.others[j].push_back({static_cast<size_t>(row), v});
            } else if (schema) {
              return fail(p);
            } else {
              // A column of text: its values are kept from this row on; the part's rows before it
              // are read again if the whole column turns out to be text.
              p.inferred[j] = 1;
              p.inferred_at[j] = row - p.first_row;
            }
          }
          if (p.inferred[j]) p.texts[j].push_back(x.p, tl);
          if (tl > p.maxlen[j]) p.maxlen[j] = tl;
          if (schema && !c.numeric) {
            if (tl > static_cast<size_t>(c.length)) return fail(p);
            p.texts[j].push_back(x.p, tl);
            p.used += static_cast<int64_t>(tl);
          } else if (!schema) {
            p.inferred_bytes[j] += static_cast<int64_t>(tl);
          }
        }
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

  // The values of the columns found to hold text: each part keeps them from the row where it found
  // text in the column on; its rows before that are read again.  False when the memory for them
  // cannot be had.
  bool read_texts(Table *t, const std::vector<bool> &inferred_char) {
    for (Chunk &p : parts_) {
      p.head.clear();
      p.head.resize(ncols_);
      for (size_t j = 0; j < ncols_; ++j)
        if (inferred_char[j] && !p.inferred[j]) {
          p.inferred_at[j] = p.rows;  // text elsewhere: every row of this part is read again
          p.texts[j] = Texts();
        }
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
          if (inferred_char[j] && row < p.inferred_at[j])
            p.head[j].push_back(r.f[j].p, trimmed_length(r.f[j].p, r.f[j].n));
      }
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
    std::vector<std::vector<std::pair<size_t, double>>> others;  // numbers that do not pack: row, value
  };
  static void fail(Chunk &p) { p.failed = true; }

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
        for (Chunk &p : parts_) {
          if (heads) all.append(p.head[j]);
          all.append(p.texts[j]);
          if (heads) p.head[j] = Texts();
          p.texts[j] = Texts();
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
  ParallelRead par(data, t->csv_path, data_start, r.content_end, ncols);
  const bool in_parts = par.plan() && par.read(t, schema.present, room, &rows, &used, &maxlen, &inferred_char,
                                               &inferred_bytes);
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
          double v;
          uint32_t code;
          if (read_field_number(x, &code, &v)) {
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

// Reads a whole table (read_table); a file cut short while it was read is refused.
bool load_table(Table *t, std::string *error, int *status, const Table *again = nullptr) {
  MappedFile mapped;
  const bool ok = read_table(t, error, status, again, &mapped);
  if (!mapped.cut_short()) return ok;
  *error = "The file " + t->csv_path + " of the data set " + ds_text(t) +
           " was cut short while it was read; the data set is not read.";
  *status = VEK_DS_OPEN_FAILED;
  return false;
}

// ----- file names -----------------------------------------------------------------------------
// The table's file in its folder: the lower-case member name, or a file of another case.
std::string table_file(const std::string &folder, const std::string &member, const std::string &ext) {
  std::string want = lower(member) + ext;
  fs::path p = fs::path(folder) / want;
  std::error_code ec;
  if (fs::exists(p, ec)) return p.string();
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string f = it->path().filename().string();
    if (lower(f) == want) return it->path().string();
  }
  return p.string();
}

// ----- engine routines ------------------------------------------------------------------------
int engine_read(VekReadRequest *req);
int engine_write(VekReadRequest *req);

Table *new_table(const DataSetName &name, bool output) {
  Table *t = new Table();
  std::memcpy(t->ds.eyecatcher, "VEKDSET ", 8);
  t->ds.host = t;
  t->ds.mode = output ? 2 : 1;
  t->engine[VEK_ENGINE_READ] = engine_read;
  t->engine[VEK_ENGINE_WRITE] = engine_write;
  t->ds.engine = t->engine;
  t->name = name;
  t->output = output;
  return t;
}

void free_table(Table *t) {
  const bool timed = !t->output;
  if (timed) phase_mark("release-start", ds_text(t));
  g_held -= t->held;
  open_tables().erase(t);
  live_handles().erase(&t->ds);
  for (GetListHost *g : t->gets) {
    live_handles().erase(&g->gl);
    delete g;
  }
  if (t->put != nullptr) live_handles().erase(&t->put->pl);
  delete t->put;
  std::memset(t->ds.eyecatcher, 0, 8);
  const std::string name = timed ? ds_text(t) : std::string();
  delete t;
  if (timed) phase_mark("release-end", name);
}

void flush_out(Table *t) {
  if (t->out == nullptr || t->failed || t->outbuf.empty()) return;
  if (std::fwrite(t->outbuf.data(), 1, t->outbuf.size(), t->out) != t->outbuf.size()) {
    t->failed = true;
    log_error("Writing the data set " + ds_text(t) + " to " + t->tmp_csv + " failed: " + std::strerror(errno) + ".");
  }
  t->outbuf.clear();
}

void append_csv_text(std::string *out, const char *p, size_t n) {
  bool q = false;
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (c == ',' || c == '"' || c == '\n' || c == '\r') {
      q = true;
      break;
    }
  }
  if (n > 0 && p[0] == '"') q = true;
  if (!q) {
    out->append(p, n);
    return;
  }
  *out += '"';
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '"') *out += '"';
    *out += p[i];
  }
  *out += '"';
}

void remove_temp(Table *t) {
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

bool valid_table(const VekDataSet *ds) {
  return ds != nullptr && live_handles().count(ds) != 0;
}

int bad(const std::string &what) {
  log_error(what);
  return VEK_DS_BAD_REQUEST;
}

// Row limit for reading: the end of the current BY group, else the table.
int64_t read_end(const Table *t) { return t->g_end >= 0 ? t->g_end : t->nrows; }
int64_t read_begin(const Table *t) { return t->g_end >= 0 ? t->g_begin : 0; }

// An input table that gives its values back when idle: a large one, with its file kept open.
bool gives_back(const Table *t) { return !t->output && t->fd.valid() && t->held >= idle_release_bytes; }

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

void go_idle(Table *t) {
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

bool named_read_failure(const Table *t, int64_t row) {
  const auto it = read_failures().find(upper(ds_text(t)));
  return it != read_failures().end() && it->second == row;
}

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

int put_move(PutListHost *p);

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
  std::string &o = t->outbuf;
  const size_t start = o.size();
  for (size_t j = 0; j < t->cols.size(); ++j) {
    if (j > 0) o += ',';
    const TableColumn &c = t->cols[j];
    const char *cell = p->row.data() + p->offsets[j];
    if (c.numeric) {
      double v;
      std::memcpy(&v, cell, 8);
      append_number(&o, v);
    } else {
      append_csv_text(&o, cell, trimmed_length(cell, static_cast<size_t>(c.length)));
    }
  }
  // An empty line would read as no row at the end of the table: a one-column row with a missing
  // or blank value is written as an empty quoted value.
  if (o.size() == start) o += "\"\"";
  o += '\n';
  ++t->nrows;
  t->ds.rows = t->nrows;
  if (o.size() >= (1u << 20)) flush_out(t);
  if (t->failed) {
    t->pending = VEK_DS_WRITE_FAILED;
    return VEK_ENGINE_ERROR;
  }
  return 0;
}

int get_direct(VekRoutineRecord *rr);
int put_direct(VekRoutineRecord *rr);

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

// Makes the image of rows first .. first + count - 1: each stretch of rows on a thread of its own
// (a block of few values on this thread alone), a binding at a time.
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
      for (size_t i = 0; i < g->bindings.size(); ++i) {
        const GetBinding &b = g->bindings[i];
        char *dst = k.image.data() + from * k.stride + k.places[i];
        const TableColumn &c = t->cols[static_cast<size_t>(b.var)];
        if (b.kind == VEK_GET_NUMERIC) {
          numbers.resize(static_cast<size_t>(to - from));
          c.num.copy(static_cast<size_t>(first + from), static_cast<size_t>(to - from), numbers.data());
          for (int64_t r = 0; r < to - from; ++r, dst += k.stride) std::memcpy(dst, &numbers[static_cast<size_t>(r)], 8);
        } else if (!c.numeric && c.chr.code(static_cast<size_t>(first + from)) >= 0) {
          // A column of numbered values: each number's bytes are made once for the image.
          RowBlock::CodeBytes &known = k.by_code[s][i];
          const size_t len = static_cast<size_t>(b.len);
          for (int64_t r = first + from; r < first + to; ++r, dst += k.stride) {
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
            std::memcpy(dst, bytes, len);
          }
        } else {
          for (int64_t r = first + from; r < first + to; ++r, dst += k.stride)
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

int put_move(PutListHost *p) {
  Table *t = static_cast<Table *>(p->pl.data_set->host);
  // The data set the last carried variable came from, looked at once for the bindings after it that
  // carry from it too.
  const VekDataSet *checked = nullptr;
  for (const PutBinding &b : p->bindings) {
    const TableColumn &c = t->cols[static_cast<size_t>(b.col)];
    char *cell = p->row.data() + p->offsets[static_cast<size_t>(b.col)];
    if (b.from != nullptr) {
      if (b.from != checked && !valid_table(b.from))
        return bad("The data set whose variables are carried to " + ds_text(t) + " is closed.");
      Table *in = static_cast<Table *>(b.from->host);
      int64_t row = static_cast<int64_t>(in->ds.current_row) - 1;
      if (b.from != checked && row >= 0 && row < in->nrows && !rows_ready(in, row)) return VEK_DS_OPEN_FAILED;
      checked = b.from;
      const TableColumn &ic = in->cols[static_cast<size_t>(b.from_var)];
      if (row < 0 || row >= in->nrows) {
        if (c.numeric) std::memcpy(cell, &gcb()->missing, 8);
        else std::memset(cell, ' ', static_cast<size_t>(c.length));
      } else if (c.numeric) {
        const double v = ic.num[static_cast<size_t>(row)];
        std::memcpy(cell, &v, 8);
      } else {
        copy_padded(cell, static_cast<size_t>(c.length), ic.chr[static_cast<size_t>(row)]);
      }
      continue;
    }
    if (c.numeric) {
      std::memcpy(cell, b.addr, 8);
    } else {
      size_t n = std::min(static_cast<size_t>(b.len), static_cast<size_t>(c.length));
      std::memcpy(cell, b.addr, n);
      if (n < static_cast<size_t>(c.length)) std::memset(cell + n, ' ', static_cast<size_t>(c.length) - n);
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

bool valid_get(const VekGetList *gl) { return gl != nullptr && live_handles().count(gl) != 0; }

bool valid_put(const VekPutList *pl) { return pl != nullptr && live_handles().count(pl) != 0; }

// BY-group key comparison of two rows: negative, 0 or positive.
int compare_missing_aware(double a, double b) {
  uint64_t ba, bb;
  std::memcpy(&ba, &a, 8);
  std::memcpy(&bb, &b, 8);
  char ma = vek_missing_letter(ba), mb = vek_missing_letter(bb);
  auto rank = [](char m) { return m == '_' ? 0 : m == '.' ? 1 : 2 + (m - 'A'); };
  if (ma && mb) return rank(ma) - rank(mb);
  if (ma) return -1;
  if (mb) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Compares two values as if both were padded with blanks to one length.
int compare_padded(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  int cmp = std::memcmp(a.data(), b.data(), n);
  if (cmp != 0) return cmp;
  std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
  for (unsigned char ch : rest)
    if (ch != ' ') return (ch < ' ') == (a.size() > n) ? -1 : 1;
  return 0;
}

int compare_by(const Table *t, int64_t r1, int64_t r2, bool *equal) {
  *equal = true;
  for (size_t k = 0; k < t->by.size(); ++k) {
    const TableColumn &c = t->cols[static_cast<size_t>(t->by[k])];
    int cmp;
    if (c.numeric) {
      cmp = compare_missing_aware(c.num[static_cast<size_t>(r1)], c.num[static_cast<size_t>(r2)]);
    } else {
      cmp = compare_padded(c.chr[static_cast<size_t>(r1)], c.chr[static_cast<size_t>(r2)]);
    }
    if (cmp != 0) {
      *equal = false;
      return t->by_desc[k] ? -cmp : cmp;
    }
  }
  return 0;
}

}  // namespace

// ----- column values --------------------------------------------------------------------------
void *column_block(size_t bytes) {
  // Small columns share the heap's pages: a table of many columns takes few page faults.
  if (bytes < kColumnMappedBytes) return std::malloc(bytes == 0 ? 1 : bytes);
  void *m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  if (bytes >= kLargePageBytes) madvise(m, bytes, MADV_HUGEPAGE);
  return m;
}

void free_column_block(void *p, size_t bytes) {
  if (p == nullptr) return;
  if (bytes < kColumnMappedBytes) std::free(p);
  else munmap(p, bytes);
}

namespace {
// A code: bit 31 the sign, bits 26-30 the decimal exponent + 22 (-22 to 7), bits 0-25 the digits.
constexpr int kLeastExponent = -22, kMostExponent = 7;
constexpr uint64_t kMostDigits = (1u << 26) - 1;

// The digits times ten to the exponent, rounded once: exact when both are exact doubles.
double scaled(uint64_t digits, int exponent, bool negative) {
  double x = static_cast<double>(digits);
  x = exponent >= 0 ? x * Numbers::kPowersOfTen[exponent] : x / Numbers::kPowersOfTen[-exponent];
  return negative ? -x : x;
}
}  // namespace

bool Numbers::read(const char *p, size_t n, uint32_t *code, double *v) {
  // The plain form -ddd[.ddd][e[+-]dd] of at most 15 significant digits is read here; any other
  // text is read by read_number.
  size_t b = 0, e = n;
  while (b < e && (p[b] == ' ' || p[b] == '\t')) ++b;
  while (e > b && (p[e - 1] == ' ' || p[e - 1] == '\t' || p[e - 1] == '\r')) --e;
  if (b == e || (e - b == 1 && p[b] == '.')) {
    *code = kMissingCode;
    *v = decode(kMissingCode);
    return true;
  }
  size_t k = b;
  const bool negative = p[k] == '-';
  if (negative) ++k;
  uint64_t digits = 0;
  int significant = 0, exponent = 0, whole = 0, fraction = 0;
  for (; k < e && p[k] >= '0' && p[k] <= '9'; ++k, ++whole) {
    if (digits != 0 || p[k] != '0') ++significant;
    digits = digits * 10 + static_cast<uint64_t>(p[k] - '0');
    if (significant > 15) break;
  }
  bool plain = whole > 0 && significant <= 15;
  if (plain && k < e && p[k] == '.') {
    ++k;
    for (; k < e && p[k] >= '0' && p[k] <= '9'; ++k, ++fraction) {
      if (digits != 0 || p[k] != '0') ++significant;
      digits = digits * 10 + static_cast<uint64_t>(p[k] - '0');
      if (significant > 15) break;
    }
    plain = fraction > 0 && significant <= 15;
  }
  if (plain && k < e && (p[k] == 'e' || p[k] == 'E')) {
    ++k;
    bool minus = k < e && p[k] == '-';
    if (k < e && (p[k] == '-' || p[k] == '+')) ++k;
    int power = 0, places = 0;
    for (; k < e && p[k] >= '0' && p[k] <= '9' && places < 4; ++k, ++places) power = power * 10 + (p[k] - '0');
    plain = places > 0;
    exponent = minus ? -power : power;
  }
  exponent -= fraction;
  if (plain && k == e) {
    if (digits == 0) exponent = 0;
    while (digits != 0 && digits % 10 == 0) digits /= 10, ++exponent;
    if (exponent >= -22 && exponent <= 22) {
      *v = scaled(digits, exponent, negative);
      if (digits <= kMostDigits && exponent >= kLeastExponent && exponent <= kMostExponent)
        *code = (negative ? 0x80000000u : 0u) | static_cast<uint32_t>(exponent - kLeastExponent) << 26 |
                static_cast<uint32_t>(digits);
      else
        *code = kEscapeCode;
      return true;
    }
  }
  if (!read_number(p, n, v)) return false;
  uint64_t bits;
  std::memcpy(&bits, v, 8);
  *code = bits == VEK_MISSING_BITS ? kMissingCode : kEscapeCode;
  return true;
}

namespace {
// decode() of n codes, escape codes among them decoded as if they were numbers.
void decode_codes_plain(const uint32_t *codes, size_t n, double *out) {
  for (size_t k = 0; k < n; ++k) {
    const uint32_t c = codes[k];
    out[k] = scaled(c & kMostDigits, static_cast<int>((c >> 26) & 31) + kLeastExponent, (c >> 31) != 0);
  }
}

#if defined(__x86_64__)
// The same four codes at a time: the same conversions, products and quotients (each correctly
// rounded, in a vector as alone), so the same doubles.
__attribute__((target("avx2"))) void decode_codes_avx2(const uint32_t *codes, size_t n, double *out) {
  const __m128i digits = _mm_set1_epi32(static_cast<int>(kMostDigits)), five_bits = _mm_set1_epi32(31),
                least = _mm_set1_epi32(-kLeastExponent), minus_one = _mm_set1_epi32(-1);
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(codes + k));
    const __m256d x = _mm256_cvtepi32_pd(_mm_and_si128(c, digits));
    const __m128i e = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(c, 26), five_bits), least);
    const __m256d p = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), Numbers::kPowersOfTen, _mm_abs_epi32(e), all, 8);
    const __m256d up = _mm256_mul_pd(x, p), down = _mm256_div_pd(x, p);
    const __m256d whole = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpgt_epi32(e, minus_one)));
    const __m256d y = _mm256_blendv_pd(down, up, whole);
    const __m256i sign = _mm256_slli_epi64(_mm256_cvtepu32_epi64(_mm_srli_epi32(c, 31)), 63);
    _mm256_storeu_pd(out + k, _mm256_xor_pd(y, _mm256_castsi256_pd(sign)));
  }
  decode_codes_plain(codes + k, n - k, out + k);
}
#endif

void decode_codes(const uint32_t *codes, size_t n, double *out) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return decode_codes_avx2(codes, n, out);
#endif
  decode_codes_plain(codes, n, out);
}
}  // namespace

void Numbers::copy(size_t from, size_t n, double *out) const {
  if (wide_ != nullptr) {
    std::memcpy(out, wide_ + from, n * sizeof(double));
    return;
  }
  decode_codes(codes_ + from, n, out);
  for (size_t k = 0; k < n; ++k) {
    const uint32_t c = codes_[from + k];
    if (c >= kEscapeCode) out[k] = special(from + k, c);  // the missing value or one kept beside
  }
}

double Numbers::special(size_t i, uint32_t c) const {
  if (c != kEscapeCode) return decode(c);
  auto it = std::lower_bound(others_.begin(), others_.end(), i,
                             [](const std::pair<size_t, double> &o, size_t row) { return o.first < row; });
  return it->second;
}

void Numbers::take(Numbers &o) noexcept {
  codes_ = o.codes_;
  wide_ = o.wide_;
  n_ = o.n_;
  cap_ = o.cap_;
  others_ = std::move(o.others_);
  o.codes_ = nullptr;
  o.wide_ = nullptr;
  o.n_ = o.cap_ = 0;
  o.others_.clear();
}

Numbers &Numbers::operator=(Numbers &&o) noexcept {
  if (this != &o) {
    release();
    take(o);
  }
  return *this;
}

bool Numbers::reserve(size_t cap) {
  if (cap <= cap_) return true;
  if (cap > (SIZE_MAX >> 4) || wide_ != nullptr) return false;
  void *m = column_block(cap * sizeof(uint32_t));
  if (m == nullptr) return false;
  if (n_ > 0) std::memcpy(m, codes_, n_ * sizeof(uint32_t));
  free_column_block(codes_, cap_ * sizeof(uint32_t));
  codes_ = static_cast<uint32_t *>(m);
  cap_ = cap;
  return true;
}

void Numbers::give_back_before(size_t row) {
  const size_t width = wide_ != nullptr ? sizeof(double) : sizeof(uint32_t);
  char *base = wide_ != nullptr ? reinterpret_cast<char *>(wide_) : reinterpret_cast<char *>(codes_);
  if (base == nullptr || cap_ * width < kColumnMappedBytes || row > n_) return;  // a heap block is kept
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t b = (reinterpret_cast<uintptr_t>(base) + page - 1) & ~(page - 1);
  uintptr_t e = reinterpret_cast<uintptr_t>(base + row * width) & ~(page - 1);
  // A block in large pages goes back in whole large pages: giving back a part of one splits it,
  // and the rest of it (rows of this column still to be read, or of the neighbouring block) then
  // reads several times slower.  Up to a large page a column is held a little longer.
  if (cap_ * width >= kLargePageBytes) e &= ~(kLargePageBytes - 1);
  if (e > b) madvise(reinterpret_cast<void *>(b), e - b, MADV_DONTNEED);
}

bool Numbers::finish() {
  if (wide_ != nullptr || others_.size() <= n_ / 16) return true;
  double *w = static_cast<double *>(column_block(n_ * sizeof(double)));
  if (w == nullptr) return false;
  for (size_t i = 0; i < n_; ++i) w[i] = (*this)[i];
  free_column_block(codes_, cap_ * sizeof(uint32_t));
  codes_ = nullptr;
  wide_ = w;
  cap_ = n_;
  others_ = {};
  return true;
}

void Numbers::release() {
  if (wide_ != nullptr) free_column_block(wide_, cap_ * sizeof(double));
  else free_column_block(codes_, cap_ * sizeof(uint32_t));
  codes_ = nullptr;
  wide_ = nullptr;
  n_ = cap_ = 0;
  others_ = {};
}

void Texts::push_back(const char *p, size_t n) {
  if (!coded_) {
    add(p, n);
    return;
  }
  auto it = index_.find(std::string_view(p, n));
  if (it == index_.end()) {
    if (ends_.size() == kMostDistinct) {
      spell_out();
      add(p, n);
      return;
    }
    it = index_.emplace(std::string(p, n), static_cast<uint16_t>(ends_.size())).first;
    add(p, n);
  }
  codes_.push_back(it->second);
}

void Texts::spell_out() {
  std::string bytes;
  std::vector<size_t> ends;
  ends.reserve(codes_.size());
  for (uint16_t c : codes_) {
    std::string_view v = value(c);
    bytes.append(v.data(), v.size());
    ends.push_back(bytes.size());
  }
  bytes_ = std::move(bytes);
  ends_ = std::move(ends);
  codes_ = {};
  index_ = {};
  coded_ = false;
}

void Texts::append(const Texts &o) {
  const size_t n = o.size();
  if (coded_ && o.coded_) {
    // Each distinct value of the other part is numbered here once.
    std::vector<uint16_t> renumber(o.ends_.size());
    for (size_t k = 0; k < o.ends_.size() && coded_; ++k) {
      std::string_view v = o.value(k);
      auto it = index_.find(v);
      if (it == index_.end()) {
        if (ends_.size() == kMostDistinct) {
          spell_out();
          break;
        }
        it = index_.emplace(std::string(v), static_cast<uint16_t>(ends_.size())).first;
        add(v.data(), v.size());
      }
      renumber[k] = it->second;
    }
    if (coded_) {
      codes_.reserve(codes_.size() + n);
      for (uint16_t c : o.codes_) codes_.push_back(renumber[c]);
      return;
    }
  }
  if (coded_) spell_out();
  ends_.reserve(ends_.size() + n);
  for (size_t i = 0; i < n; ++i) {
    std::string_view v = o[i];
    add(v.data(), v.size());
  }
}

void copy_padded(char *dst, size_t n, std::string_view v) {
  size_t k = std::min(n, v.size());
  std::memcpy(dst, v.data(), k);
  if (k < n) std::memset(dst + k, ' ', n - k);
}

std::string TableColumn::padded(int64_t row) const {
  std::string s(static_cast<size_t>(length), ' ');
  copy_padded(s.data(), s.size(), chr[static_cast<size_t>(row)]);
  return s;
}

int open_column_kind(const std::string &name) {
  const std::string want = lower(name);
  for (const Table *t : open_tables())
    for (const TableColumn &c : t->cols)
      if (lower(c.name) == want) return c.numeric ? 1 : 2;
  return 0;
}

// ----- host interface -------------------------------------------------------------------------
Table *table_of(const VekDataSet *ds) { return valid_table(ds) ? static_cast<Table *>(ds->host) : nullptr; }

int64_t idle_release_bytes = int64_t{16} << 20;
size_t parallel_read_min_bytes = size_t{4} << 20;
void (*table_mapped_hook)(const std::string &path) = nullptr;

bool rows_ready(Table *t, int64_t row) {
  if (!t->idle && row >= t->given_back) return true;
  if (!t->idle) go_idle(t);  // a row given back is wanted after all: every row is read again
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

bool fail_read_at(VekDataSet *ds, int64_t row) {
  Table *t = table_of(ds);
  if (t == nullptr || t->output) return false;
  t->fail_row = row > 0 ? row : 0;
  return true;
}

void fail_reads_of(const std::string &name, int64_t row) {
  if (row > 0) read_failures()[upper(name)] = row;
  else read_failures().erase(upper(name));
}

void fail_write_at(const std::string &name, int64_t row) {
  if (row > 0) write_failures()[upper(name)] = row;
  else write_failures().erase(upper(name));
}

bool misreport_rows(VekDataSet *ds, int64_t rows) {
  Table *t = table_of(ds);
  if (t == nullptr || t->output) return false;
  t->misreport = true;
  t->reported_rows = rows;
  return true;
}

int formatted_width(const TableColumn &c) {
  if (c.fmt.info != nullptr) return c.fmt.width > 0 ? c.fmt.width : (c.numeric ? c.fmt.info->default_width : c.length);
  return c.numeric ? 12 : c.length;
}

std::string cell_formatted(const Table *t, int64_t row, int col, int w) {
  const TableColumn &c = t->cols[static_cast<size_t>(col)];
  FormatSpec f = c.fmt;
  int width = w > 0 ? w : formatted_width(c);
  if (c.numeric) {
    if (f.info == nullptr) f.info = find_format("BEST");
    // a width the format cannot take falls back to BEST in that width
    if (width < f.info->min_width || width > f.info->max_width) f = FormatSpec{find_format("BEST"), 0, 0};
    f.width = std::min(width, 32);
    std::string s = format_number(c.num[static_cast<size_t>(row)], f);
    if (static_cast<int>(s.size()) < width) s = std::string(static_cast<size_t>(width) - s.size(), ' ') + s;
    return s;
  }
  f.width = width;
  return format_text(c.padded(row), f);
}

bool parse_data_set_name(const std::string &text0, DataSetName *out, std::string *error) {
  std::string text = text0;
  size_t b = text.find_first_not_of(" \t");
  text = b == std::string::npos ? "" : rtrim(text.substr(b));
  std::string lib = "WORK", mem = text;
  size_t dot = text.find('.');
  if (dot != std::string::npos) {
    lib = text.substr(0, dot);
    mem = text.substr(dot + 1);
  }
  auto ok_name = [](const std::string &n, size_t max) {
    if (n.empty() || n.size() > max) return false;
    if (!(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
    for (char c : n)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
  };
  if (!ok_name(lib, 8)) {
    *error = "\"" + text + "\" does not name a data set: the library reference must be 1 to 8 letters, digits or _, beginning with a letter or _.";
    return false;
  }
  if (!ok_name(mem, 32)) {
    *error = "\"" + text + "\" does not name a data set: the member name must be 1 to 32 letters, digits or _, beginning with a letter or _.";
    return false;
  }
  out->libref = upper(lib);
  out->member = upper(mem);
  return true;
}

void phase_mark(const char *what, const std::string &detail) {
  static const char *path = std::getenv("VEK_PHASE_TIMES");
  if (path == nullptr || *path == '\0') return;
  static const auto t0 = std::chrono::steady_clock::now();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  std::FILE *f = std::fopen(path, "a");
  if (f == nullptr) return;
  std::fprintf(f, "%s %s %.6f %.6f\n", what, detail.empty() ? "-" : detail.c_str(), s,
               static_cast<double>(cpu.tv_sec) + 1e-9 * static_cast<double>(cpu.tv_nsec));
  std::fclose(f);
}

VekDataSet *open_data_set(const DataSetName &name0, bool output, std::string *error, int *status) {
  int dummy;
  if (status == nullptr) status = &dummy;
  DataSetName name;
  if (!parse_data_set_name(name0.libref + "." + name0.member, &name, error)) {
    *status = VEK_DS_OPEN_FAILED;
    return nullptr;
  }
  std::string folder = library_folder(name.libref);
  if (folder.empty()) {
    *error = "The library " + name.libref + " is not assigned (data set " + name.libref + "." + name.member + ").";
    *status = VEK_DS_LIBRARY_MISSING;
    return nullptr;
  }
  Table *t = new_table(name, output);
  t->folder = folder;
  t->csv_path = (fs::path(folder) / (lower(name.member) + ".csv")).string();
  t->schema_path = (fs::path(folder) / (lower(name.member) + ".schema")).string();
  if (!output) {
    t->csv_path = table_file(folder, name.member, ".csv");
    t->schema_path = table_file(folder, name.member, ".schema");
    bool loaded = false;
    phase_mark("read-start", ds_text(t));
    try {
      loaded = load_table(t, error, status);
    } catch (const std::bad_alloc &) {
      *error = "There is not enough memory to read the data set " + ds_text(t) + " (" + t->csv_path + ").";
      *status = VEK_DS_OPEN_FAILED;
    }
    if (!loaded) {
      delete t;
      return nullptr;
    }
    t->ds.rows = t->nrows;
    g_held += t->held;
    phase_mark("read-end", ds_text(t));
  } else {
    static int counter = 0;
    for (int attempt = 0; attempt < 100 && t->out == nullptr; ++attempt) {
      t->tmp_csv = (fs::path(folder) / ("." + lower(name.member) + ".csv.tmp" + std::to_string(getpid()) + "-" +
                                        std::to_string(++counter)))
                       .string();
      t->tmp_mark.mark(t->tmp_csv);
      int fd = ::open(t->tmp_csv.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        *error = "The data set " + name.libref + "." + name.member + " cannot be written in the folder " + folder +
                 ": " + std::strerror(errno) + ".";
        *status = VEK_DS_OPEN_FAILED;
        t->tmp_csv.clear();
        delete t;
        return nullptr;
      }
      t->out = fdopen(fd, "wb");
      if (t->out == nullptr) ::close(fd);
    }
    if (t->out == nullptr) {
      *error = "No temporary file could be made for the data set " + name.libref + "." + name.member + " in " + folder + ".";
      *status = VEK_DS_OPEN_FAILED;
      t->tmp_csv.clear();
      delete t;
      return nullptr;
    }
  }
  open_tables().insert(t);
  live_handles().insert(&t->ds);
  *status = 0;
  return &t->ds;
}

int close_data_set(VekDataSet *ds) {
  Table *t = table_of(ds);
  if (t == nullptr) return VEK_DS_BAD_REQUEST;
  int rc = 0;
  if (t->output) {
    rc = commit_table(t);
    if (rc == 0) phase_mark("write-end", ds_text(t));
  }
  free_table(t);
  return rc;
}

void abandon_data_set(VekDataSet *ds) {
  Table *t = table_of(ds);
  if (t == nullptr) return;
  if (t->output) remove_temp(t);
  free_table(t);
}

std::vector<VekDataSet *> open_data_sets() {
  std::vector<VekDataSet *> all;
  for (Table *t : open_tables()) all.push_back(&t->ds);
  return all;
}

void keep_data_set(VekDataSet *ds) {
  if (Table *t = table_of(ds)) t->kept = true;
}

void close_all_data_sets(bool note) {
  std::vector<Table *> all(open_tables().begin(), open_tables().end());
  for (Table *t : all) {
    if (t->kept) continue;
    if (t->output) {
      write_line(Channel::Log, "WARNING: The data set " + ds_text(t) +
                                   " was left open by the step and was not saved.");
      remove_temp(t);
    } else if (note) {
      write_line(Channel::Log, "NOTE: The data set " + ds_text(t) + " left open by the step was closed.");
    }
    free_table(t);
  }
}

DataSetName data_set_name(const VekDataSet *ds) {
  Table *t = table_of(ds);
  return t ? t->name : DataSetName();
}
int variable_count(const VekDataSet *ds) {
  Table *t = table_of(ds);
  return t ? static_cast<int>(t->cols.size()) : 0;
}
const DataSetColumn *variable(const VekDataSet *ds, int varnum) {
  Table *t = table_of(ds);
  if (t == nullptr || varnum < 1 || varnum > static_cast<int>(t->cols.size())) return nullptr;
  return &t->cols[static_cast<size_t>(varnum - 1)];
}
int find_variable(const VekDataSet *ds, const std::string &name) {
  Table *t = table_of(ds);
  if (t == nullptr) return 0;
  std::string n = upper(rtrim(name));
  for (size_t j = 0; j < t->cols.size(); ++j)
    if (upper(t->cols[j].name) == n) return static_cast<int>(j) + 1;
  return 0;
}
int64_t row_count(const VekDataSet *ds) {
  Table *t = table_of(ds);
  return t ? t->nrows : 0;
}
std::string data_set_label(const VekDataSet *ds) {
  Table *t = table_of(ds);
  return t ? t->label : "";
}
std::string data_set_type(const VekDataSet *ds) {
  Table *t = table_of(ds);
  return t ? t->type : "";
}
double numeric_value(const VekDataSet *ds, int64_t row, int varnum) {
  Table *t = table_of(ds);
  if (t == nullptr || t->output || row < 0 || row >= t->nrows || varnum < 1 ||
      varnum > static_cast<int>(t->cols.size()) || !t->cols[static_cast<size_t>(varnum - 1)].numeric ||
      !rows_ready(t, row))
    return gcb()->missing;
  return t->cols[static_cast<size_t>(varnum - 1)].num[static_cast<size_t>(row)];
}
std::string char_value(const VekDataSet *ds, int64_t row, int varnum) {
  Table *t = table_of(ds);
  if (t == nullptr || t->output || row < 0 || row >= t->nrows || varnum < 1 ||
      varnum > static_cast<int>(t->cols.size()) || t->cols[static_cast<size_t>(varnum - 1)].numeric ||
      !rows_ready(t, row))
    return "";
  return t->cols[static_cast<size_t>(varnum - 1)].padded(row);
}
std::string formatted_value(const VekDataSet *ds, int64_t row, int varnum) {
  Table *t = table_of(ds);
  if (t == nullptr || t->output || row < 0 || row >= t->nrows || varnum < 1 || varnum > static_cast<int>(t->cols.size()) ||
      !rows_ready(t, row))
    return "";
  return cell_formatted(t, row, varnum - 1, 0);
}

bool set_by_variables(VekDataSet *ds, const std::vector<std::string> &names, const std::vector<bool> &descending,
                      bool notsorted, std::string *error) {
  Table *t = table_of(ds);
  if (t == nullptr || t->output) {
    *error = "BY groups need a data set open for input.";
    return false;
  }
  std::vector<int> by;
  for (const std::string &n : names) {
    int v = find_variable(ds, n);
    if (v == 0) {
      *error = "The BY variable " + n + " is not in the data set " + ds_text(t) + ".";
      return false;
    }
    by.push_back(v - 1);
  }
  t->by = by;
  t->by_desc = descending;
  t->by_desc.resize(by.size(), false);
  t->by_notsorted = notsorted;
  t->by_started = false;
  t->g_begin = 0;
  t->g_end = -1;
  return true;
}

}  // namespace vekhost

// ----- services -------------------------------------------------------------------------------
using namespace vekhost;

int host_xoopen(VekDataSet **handle, const VekOpenRequest *req) {
  if (handle == nullptr || req == nullptr) return VEK_DS_BAD_REQUEST;
  *handle = nullptr;
  int kind = static_cast<int>(req->mode & 0xFF);
  if (kind != 1 && kind != 2) return bad("The open request has an unknown mode " + std::to_string(req->mode) + ".");
  if (req->member_length > 32) return bad("The open request's member name is longer than 32 characters.");
  DataSetName n;
  n.libref = rtrim(std::string(req->libref, 8));
  n.member = rtrim(std::string(req->member, req->member_length));
  std::string error;
  int status = 0;
  DataSetName checked;
  if (!parse_data_set_name(n.libref + "." + n.member, &checked, &error)) {
    log_error(error);
    return VEK_DS_OPEN_FAILED;
  }
  VekDataSet *ds = open_data_set(checked, kind == 2, &error, &status);
  if (ds == nullptr) {
    log_error(error);
    return status;
  }
  *handle = ds;
  return 0;
}

int host_xoclose(VekDataSet *ds, int flags) {
  if (table_of(ds) == nullptr) return bad("xoclose was given a data set that is not open.");
  if (flags & VEK_CLOSE_DISCARD) {
    abandon_data_set(ds);
    return 0;
  }
  return close_data_set(ds);
}

int host_xoinfo(VekDataSet *ds, int item, void *value) {
  Table *t = table_of(ds);
  if (t == nullptr) return bad("xoinfo was given a data set that is not open.");
  if (value == nullptr) return bad("xoinfo was given no place for item " + std::to_string(item) + ".");
  char *out = static_cast<char *>(value);
  switch (item) {
    case VEK_INFO_ROWS:
    case VEK_INFO_ROWS2: {
      int64_t n = t->misreport ? t->reported_rows : t->nrows;
      std::memcpy(out, &n, 8);
      return 0;
    }
    case VEK_INFO_LIBREF: {
      std::string s = t->name.libref;
      s.resize(8, ' ');
      std::memcpy(out, s.data(), 8);
      return 0;
    }
    case VEK_INFO_MEMBER: {
      uint16_t len = static_cast<uint16_t>(t->name.member.size());
      std::memcpy(out, &len, 2);
      std::string s = t->name.member;
      s.resize(32, ' ');
      std::memcpy(out + 2, s.data(), 32);
      return 0;
    }
    case VEK_INFO_TYPE: {
      std::string s = t->type;
      s.resize(8, ' ');
      std::memcpy(out, s.data(), 8);
      return 0;
    }
    case VEK_INFO_LABEL: {
      uint16_t len = static_cast<uint16_t>(std::min<size_t>(t->label.size(), 256));
      std::memcpy(out, &len, 2);
      std::string s = t->label.substr(0, 256);
      s.resize(256, ' ');
      std::memcpy(out + 2, s.data(), 256);
      return 0;
    }
    case VEK_INFO_VARCOUNT: {
      int32_t n = static_cast<int32_t>(t->cols.size());
      std::memcpy(out, &n, 4);
      return 0;
    }
    case VEK_INFO_THREADED:
    case VEK_INFO_THREADS:
      return thread_read_info(t, item, out);
    case VEK_INFO_SET_TYPE:
    case VEK_INFO_SET_LABEL: {
      if (!t->output) return bad("The member type or label of the input data set " + ds_text(t) + " cannot be set.");
      if (item == VEK_INFO_SET_TYPE) {
        t->type = rtrim(std::string(out, 8));
      } else {
        uint16_t len;
        std::memcpy(&len, out, 2);
        if (len > 256) return bad("A data-set label is longer than 256 characters.");
        t->label = rtrim(std::string(out + 2, len));
      }
      return 0;
    }
    default:
      return bad("xoinfo does not know item " + std::to_string(item) + ".");
  }
}

int host_xopnt(VekReadRequest *req) {
  if (req == nullptr) return VEK_DS_BAD_REQUEST;
  Table *t = table_of(req->data_set);
  if (t == nullptr) return bad("xopnt was given a request without an open data set.");
  if (req->code != VEK_REQ_POINT && req->code != VEK_REQ_POINT_IDLE && req->code != VEK_REQ_POINT_LAST &&
      req->code != VEK_REQ_NEXT && req->code != 0)
    return bad("xopnt does not know the request code " + std::to_string(req->code) + ".");
  if (t->output) return bad("The data set " + ds_text(t) + " is open for output and cannot be positioned.");
  req->row = static_cast<uint64_t>(read_begin(t));
  if (t->in_pass) phase_mark("pass-end", ds_text(t));
  t->in_pass = false;
  t->ds.current_row = 0;
  t->ds.flags &= ~VEK_DS_NO_ROW;
  t->ds.status = 0;
  t->pending = 0;
  // An idle table's values go back until a row is read again (from its own file, which is kept
  // open): a step that holds its rows elsewhere does not keep two copies.  Told that the rows are
  // read once more, the table gives each row's values back once it is read, and is idle after.
  // Rows partly given back are all read again.
  if (t->given_back > 0 || (req->code == VEK_REQ_POINT_IDLE && gives_back(t))) go_idle(t);
  t->last_pass = req->code == VEK_REQ_POINT_LAST && gives_back(t) && t->g_end < 0;
  // The heap keeps what is freed for reuse (vek_main's allocator settings): what the reading so far
  // has freed (the reading threads' buffers, the first pass's work) goes back before the pass that
  // fills the step's own copy of the rows, the largest memory of such a step.
  if (t->last_pass) malloc_trim(0);
  return 0;
}

int host_xofprc(VekReadRequest *req, int code, int) {
  if (req == nullptr) return VEK_DS_BAD_REQUEST;
  Table *t = table_of(req->data_set);
  if (t == nullptr) return VEK_DS_BAD_REQUEST;
  if (code == 0 && !(t->ds.flags & VEK_DS_NO_ROW)) return 0;
  if (code == VEK_ENGINE_END || code == 0) return VEK_DS_END;
  return t->pending < 0 ? t->pending : VEK_DS_BAD_REQUEST;
}

int host_xomsg(VekDataSet *ds) {
  Table *t = table_of(ds);
  if (t == nullptr) return bad("xomsg was given a data set that is not open.");
  write_line(Channel::Log, "NOTE: The data set " + ds_text(t) + " has " + std::to_string(t->nrows) +
                               (t->nrows == 1 ? " observation and " : " observations and ") +
                               std::to_string(t->cols.size()) + (t->cols.size() == 1 ? " variable." : " variables."));
  return 0;
}

int host_xvfind(VekDataSet *ds, const char *name, int namelen, int *varnum) {
  if (table_of(ds) == nullptr || varnum == nullptr || name == nullptr || namelen < 0)
    return bad("xvfind was given a bad data set or name.");
  std::string n(name, static_cast<size_t>(namelen));
  size_t nul = n.find('\0');
  if (nul != std::string::npos) n.resize(nul);
  int v = find_variable(ds, n);
  *varnum = v;
  return v == 0 ? VEK_DS_VAR_NOT_FOUND : 0;
}

int host_xvname(VekDataSet *ds, int varnum, VekVarAttr *a) {
  Table *t = table_of(ds);
  if (t == nullptr || a == nullptr) return bad("xvname was given a bad data set.");
  if (varnum < 1 || varnum > static_cast<int>(t->cols.size()))
    return bad("The data set " + ds_text(t) + " has no variable number " + std::to_string(varnum) + ".");
  const TableColumn &c = t->cols[static_cast<size_t>(varnum - 1)];
  std::memset(a, 0, sizeof *a);
  a->name = c.name.c_str();
  a->name_length = static_cast<uint16_t>(c.name.size());
  a->number = varnum;
  a->type = c.numeric ? VEK_TYPE_NUMERIC : VEK_TYPE_CHAR;
  a->length = c.length;
  a->label = c.label.c_str();
  a->label_length = static_cast<uint16_t>(c.label.size());
  a->formatted_width = static_cast<uint16_t>(formatted_width(c));
  if (c.fmt.info != nullptr) {
    a->format_width = static_cast<uint16_t>(c.fmt.width);
    a->format_decimals = static_cast<uint16_t>(c.fmt.decimals);
    a->format_handle = static_cast<int64_t>(reinterpret_cast<uintptr_t>(c.fmt.info));
    a->format_name = c.fmt.info->name;
    a->format_name_length = static_cast<uint16_t>(std::strlen(c.fmt.info->name));
  } else {
    a->format_name = "";
  }
  return 0;
}

int host_xffile(VekDataSet *ds, int request, int varnum, int) {
  Table *t = table_of(ds);
  if (t == nullptr || request != VEK_FMT_REQUEST) return bad("xffile was given a bad data set or request.");
  if (varnum < 1 || varnum > static_cast<int>(t->cols.size()))
    return bad("The data set " + ds_text(t) + " has no variable number " + std::to_string(varnum) + ".");
  return 0;  // formats are resolved when the table is opened
}

int host_xvallvr(VekDataSet *ds, int *count) {
  Table *t = table_of(ds);
  if (t == nullptr) return bad("xvallvr was given a data set that is not open.");
  if (count != nullptr) *count = static_cast<int>(t->cols.size());
  return 0;
}

int host_xvsele(VekDataSet *ds) { return table_of(ds) ? 0 : bad("xvsele was given a data set that is not open."); }
int host_xvnamfr(VekDataSet *ds, int) { return table_of(ds) ? 0 : bad("xvnamfr was given a data set that is not open."); }

int host_xvgeti(VekDataSet *ds, int count, VekGetList **list) {
  Table *t = table_of(ds);
  if (t == nullptr || list == nullptr) return bad("xvgeti was given a data set that is not open.");
  if (t->output) return bad("The data set " + ds_text(t) + " is open for output: it has no get list.");
  if (count < 0) return bad("xvgeti was asked for a negative count.");
  GetListHost *g = new GetListHost();
  std::memcpy(g->gl.eyecatcher, "VEKGETL ", 8);
  g->gl.data_set = ds;
  g->gl.engine = &g->engine;
  g->gl.host = g;
  g->gl.routine = &g->routine;
  g->routine.routine = get_direct;
  g->routine.list = g;
  g->declared = count;
  t->gets.push_back(g);
  live_handles().insert(&g->gl);
  *list = &g->gl;
  return 0;
}

int host_xvgetd(VekGetList *gl, int varnum, int, void *address, int length, int kind) {
  if (!valid_get(gl)) return bad("xvgetd was given a get list that is not open.");
  GetListHost *g = static_cast<GetListHost *>(gl->host);
  Table *t = static_cast<Table *>(gl->data_set->host);
  if (g->committed) return bad("xvgetd: the get list of " + ds_text(t) + " is complete already.");
  if (static_cast<int>(g->bindings.size()) >= g->declared)
    return bad("xvgetd: the get list of " + ds_text(t) + " was started for " + std::to_string(g->declared) + " values.");
  if (varnum < 1 || varnum > static_cast<int>(t->cols.size()))
    return bad("The data set " + ds_text(t) + " has no variable number " + std::to_string(varnum) + ".");
  if (address == nullptr || length < 1) return bad("xvgetd was given no place for a value.");
  const TableColumn &c = t->cols[static_cast<size_t>(varnum - 1)];
  if ((kind == VEK_GET_NUMERIC && (!c.numeric || length != 8)) || (kind == VEK_GET_CHAR && c.numeric)) {
    log_error("The variable " + c.name + " of " + ds_text(t) + " is " + (c.numeric ? "numeric" : "character") +
              " and cannot be got as " + (kind == VEK_GET_NUMERIC ? "a number of 8 bytes." : "characters."));
    return VEK_DS_TYPE_MISMATCH;
  }
  if (kind != VEK_GET_NUMERIC && kind != VEK_GET_CHAR && kind != VEK_GET_FORMATTED)
    return bad("xvgetd does not know the kind " + std::to_string(kind) + ".");
  g->bindings.push_back({varnum - 1, static_cast<char *>(address), length, kind, {}});
  return 0;
}

int host_xvgete(VekGetList *gl) {
  if (!valid_get(gl)) return bad("xvgete was given a get list that is not open.");
  GetListHost *g = static_cast<GetListHost *>(gl->host);
  g->committed = true;
  g->engine.direct = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&get_direct));
  gl->flags |= VEK_GL_DIRECT;
  return 0;
}

int host_xyvget(VekGetList *gl, int) {
  if (!valid_get(gl)) return bad("xyvget was given a get list that is not open.");
  GetListHost *g = static_cast<GetListHost *>(gl->host);
  if (!g->committed) return bad("xyvget: the get list is not complete (xvgete).");
  int rc = move_row(g);
  gl->status = rc;
  return rc;
}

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
  p->row.assign(off, ' ');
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

namespace vekhost {
namespace {
// Injected failures of fail_service_call: the calls still to pass before the failing one.
std::map<std::string, int64_t> &service_failures() {
  static std::map<std::string, int64_t> m;
  return m;
}
}  // namespace

bool fail_service_call(const std::string &service, int64_t call) {
  if (service != "xvputt" && service != "xvput1" && service != "xvget1f" && service != "xfxpn" && service != "xcwrite")
    return false;
  if (call > 0) service_failures()[service] = call;
  else service_failures().erase(service);
  return true;
}

bool injected_failure(const char *service) {
  auto it = service_failures().find(service);
  if (it == service_failures().end()) return false;
  if (--it->second > 0) return false;
  service_failures().erase(it);
  log_error(std::string(service) + " failed (a failure made for a test).");
  return true;
}
}  // namespace vekhost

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
  if (c.numeric) {
    std::memcpy(cell, value, 8);
  } else {
    const size_t n = std::min(static_cast<size_t>(length), static_cast<size_t>(c.length));
    std::memcpy(cell, value, n);
    if (n < static_cast<size_t>(c.length)) std::memset(cell + n, ' ', static_cast<size_t>(c.length) - n);
  }
  return 0;
}

int host_zarsort(void *records, int64_t reclen, int64_t count, int64_t keylen, int, int) {
  if (count <= 1) return 0;
  if (records == nullptr || reclen < 1 || keylen < 0 || keylen > reclen || count < 0) return VEK_DS_BAD_REQUEST;
  char *base = static_cast<char *>(records);
  std::vector<int64_t> idx(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) idx[static_cast<size_t>(i)] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](int64_t a, int64_t b) {
    return std::memcmp(base + a * reclen, base + b * reclen, static_cast<size_t>(keylen)) < 0;
  });
  std::vector<char> copy(base, base + count * reclen);
  for (int64_t i = 0; i < count; ++i)
    std::memcpy(base + i * reclen, copy.data() + idx[static_cast<size_t>(i)] * reclen, static_cast<size_t>(reclen));
  return 0;
}

int host_xbynext(VekDataSet *ds) {
  Table *t = table_of(ds);
  if (t == nullptr || t->output) {
    bad("xbynext was given no data set open for input.");
    return 0;
  }
  if (!rows_ready(t)) {
    t->pending = VEK_DS_OPEN_FAILED;
    t->g_begin = t->g_end = t->nrows;
    return 0;
  }
  int64_t begin = t->by_started ? (t->g_end >= 0 ? t->g_end : t->nrows) : 0;
  t->by_started = true;
  if (begin >= t->nrows) {
    t->g_begin = t->g_end = t->nrows;
    return 0;
  }
  int64_t end = t->nrows;
  if (!t->by.empty()) {
    end = begin + 1;
    bool equal = true;
    while (end < t->nrows) {
      int cmp = compare_by(t, begin, end, &equal);
      if (!equal) {
        if (!t->by_notsorted && cmp > 0) {
          std::string names;
          for (int v : t->by) names += (names.empty() ? "" : " ") + t->cols[static_cast<size_t>(v)].name;
          log_error("The data set " + ds_text(t) + " is not sorted by " + names + ": row " + std::to_string(end + 1) +
                    " comes after a larger group.");
          t->pending = VEK_DS_NOT_SORTED;
          t->g_begin = t->g_end = t->nrows;
          return 0;
        }
        break;
      }
      ++end;
    }
  }
  t->g_begin = begin;
  t->g_end = end;
  t->ds.current_row = 0;
  t->ds.flags &= ~VEK_DS_NO_ROW;
  return 1;
}
