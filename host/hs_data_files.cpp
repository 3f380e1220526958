// Utility page files (temporary files of fixed-size pages in the WORK folder) and library members
// (catalog entries kept as files of framed records in a folder of the library).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "host/hs_data_table.h"
#include "host/host.h"
#include "host/threads.h"

namespace fs = std::filesystem;

struct VekUtilFile {
  int fd = -1;
  std::string path;
  int64_t page_size = 0;
  int64_t pages = 0;        // pages that exist
  int64_t pinned = 0;       // the pinned page, 0 none
  std::vector<char> buffer;  // the pinned page's bytes
  std::thread ahead;         // a read xcbgeta began, until it is waited for
  int ahead_error = 0;       // its failure: an errno, -1 a short read
  std::vector<char> spare;   // the bytes of the page written last, while they go out
  std::thread behind;        // the write of that page, until the next call on the file
  int behind_error = 0;      // its failure: an errno, -1 a short write
};

struct VekLibrary {
  std::string library;  // the library's folder
  std::string folder;   // the catalog's folder
  std::string name;    // LIBREF.CATALOG
  int mode = 0;
  int open_members = 0;
};

struct VekMember {
  VekLibrary *lib = nullptr;
  std::string library;  // the library's folder
  std::string path, tmp, name;
  bool write = false;
  std::string data;  // read: the whole file; write: the records so far
  size_t pos = 0;
  bool failed = false;
};

namespace vekhost {
namespace {

constexpr int64_t kGranularity = 4096;
constexpr int64_t kSmallest = 4096;
constexpr int64_t kLargest = 4 << 20;
constexpr int64_t kMaxPages = 1ll << 31;
const char kMemberMagic[8] = {'V', 'E', 'K', 'M', 'E', 'M', '1', '\n'};

std::set<VekUtilFile *> &util_files() {
  static std::set<VekUtilFile *> s;
  return s;
}
std::set<VekLibrary *> &libs() {
  static std::set<VekLibrary *> s;
  return s;
}
std::set<VekMember *> &members() {
  static std::set<VekMember *> s;
  return s;
}

void log_error(const std::string &t) { write_line(Channel::Log, "ERROR: " + t); }

int64_t adjust_page(int64_t s) {
  if (s < kSmallest) s = kSmallest;
  s = (s + kGranularity - 1) / kGranularity * kGranularity;
  if (s > kLargest) s = kLargest;
  return s;
}

// Waits for a read and a write the file has running; the read's failure stays for xcbwait.
void settle(VekUtilFile *f) {
  if (f->ahead.joinable()) f->ahead.join();
  if (f->behind.joinable()) f->behind.join();
}

// Writes a page's bytes; 0, an errno, or -1 for a short write.
int write_page(const VekUtilFile *f, const char *bytes, int64_t page) {
  const off_t offset = static_cast<off_t>((page - 1) * f->page_size);
  for (int64_t done = 0; done < f->page_size;) {
    const ssize_t put = pwrite(f->fd, bytes + done, static_cast<size_t>(f->page_size - done),
                               offset + static_cast<off_t>(done));
    if (put <= 0) return put < 0 ? errno : -1;
    done += put;
  }
  return 0;
}

int write_failed(int e) {
  log_error(std::string("A utility file page could not be written: ") + (e > 0 ? std::strerror(e) : "short write") + ".");
  return VEK_CB_FAILED;
}

// Settles the file; VEK_CB_FAILED when the page written last did not reach it (the call that finds
// it fails), else 0.
int written(VekUtilFile *f) {
  settle(f);
  const int e = f->behind_error;
  f->behind_error = 0;
  return e != 0 ? write_failed(e) : 0;
}

void drop_util(VekUtilFile *f) {
  settle(f);
  util_files().erase(f);
  if (f->pinned != 0) --util_file_faults().pinned;
  --util_file_faults().open_files;
  if (f->fd >= 0) ::close(f->fd);
  std::error_code ec;
  if (!f->path.empty()) fs::remove(f->path, ec);
  delete f;
}

void drop_member(VekMember *m) {
  members().erase(m);
  if (!m->tmp.empty()) {
    std::error_code ec;
    fs::remove(m->tmp, ec);
  }
  if (m->lib != nullptr && libs().count(m->lib)) m->lib->open_members--;
  delete m;
}

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}
std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool valid_util(VekUtilFile *f) { return f != nullptr && util_files().count(f) != 0; }

// Counts a page call; gives the injected status when this call is to fail, else 0.
int injected_page_failure() {
  UtilFileFaults &x = util_file_faults();
  if (++x.page_calls != x.fail_call) return 0;
  return x.fail_status != 0 ? x.fail_status : VEK_CB_FAILED;
}

void count_pin(int delta) {
  UtilFileFaults &x = util_file_faults();
  x.pinned += delta;
  if (x.pinned > x.peak_pinned) x.peak_pinned = x.pinned;
}

}  // namespace

bool plain_name(const std::string &n, size_t max) {
  if (n.empty() || n.size() > max) return false;
  if (!(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

UtilFileFaults &util_file_faults() {
  static UtilFileFaults faults;
  return faults;
}

void close_all_files(bool note) {
  std::vector<VekMember *> ms(members().begin(), members().end());
  for (VekMember *m : ms) {
    if (m->write) write_line(Channel::Log, "WARNING: The catalog entry " + m->name + " was left open by the step and was not saved.");
    drop_member(m);
  }
  std::vector<VekLibrary *> ls(libs().begin(), libs().end());
  for (VekLibrary *l : ls) {
    libs().erase(l);
    delete l;
  }
  std::vector<VekUtilFile *> us(util_files().begin(), util_files().end());
  for (VekUtilFile *f : us) {
    if (note) write_line(Channel::Log, "NOTE: A utility file left open by the step was removed.");
    drop_util(f);
  }
}

}  // namespace vekhost

using namespace vekhost;

// ----- utility files --------------------------------------------------------------------------
int host_xcbinfo(int64_t *granularity, int64_t *largest, int64_t *smallest, int64_t *preferred, int64_t *max_pages) {
  if (granularity) *granularity = kGranularity;
  if (largest) *largest = kLargest;
  if (smallest) *smallest = kSmallest;
  if (preferred) *preferred = kLargest;
  if (max_pages) *max_pages = kMaxPages;
  return 0;
}

int host_xcbpgsz(int64_t *page_size) {
  if (page_size == nullptr) return VEK_CB_FAILED;
  *page_size = adjust_page(*page_size);
  return 0;
}

int host_xcbopen(int64_t *page_size, int, VekUtilFile **file) {
  if (page_size == nullptr || file == nullptr) return VEK_CB_FAILED;
  *file = nullptr;
  std::string work = work_folder();
  if (work.empty()) {
    log_error("There is no WORK folder for a utility file.");
    return VEK_CB_FAILED;
  }
  std::string templ = work + "/util_XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) {
    log_error("A utility file could not be made in " + work + ": " + std::strerror(errno) + ".");
    return VEK_CB_FAILED;
  }
  VekUtilFile *f = new VekUtilFile();
  f->fd = fd;
  f->path = buf.data();
  f->page_size = adjust_page(*page_size);
  *page_size = f->page_size;
  util_files().insert(f);
  ++util_file_faults().open_files;
  *file = f;
  return 0;
}

int host_xcbgetp(VekUtilFile *f, int64_t page, int flags, void **address) {
  if (!valid_util(f) || address == nullptr) return VEK_CB_FAILED;
  *address = nullptr;
  if (int st = written(f)) return st;
  if (int injected = injected_page_failure()) return injected;
  if (f->pinned != 0) {
    log_error("A utility file's page " + std::to_string(f->pinned) + " is still pinned when page " +
              std::to_string(page) + " is asked for.");
    return VEK_CB_FAILED;
  }
  bool append = page == -1;
  if (append) page = f->pages + 1;
  if (page < 1 || page > kMaxPages) return VEK_CB_FAILED;
  const bool fresh = page > f->pages;
  if (fresh) {
    if (!append && !(flags & VEK_CB_CREATE)) return VEK_CB_NO_PAGE;
    if (ftruncate(f->fd, static_cast<off_t>(page * f->page_size)) != 0) {
      log_error(std::string("A utility file could not grow: ") + std::strerror(errno) + ".");
      return VEK_CB_FAILED;
    }
    f->pages = page;
  }
  f->buffer.resize(static_cast<size_t>(f->page_size));
  if (fresh) {
    // A page the file has just grown by holds zeros: cleared here, not read from the file (the
    // system would clear its own pages and copy them, several times as slow).
    std::memset(f->buffer.data(), 0, static_cast<size_t>(f->page_size));
  } else {
    // The read fills the whole page (the file holds every page in full): the buffer need not be
    // cleared first.
    ssize_t got = pread(f->fd, f->buffer.data(), static_cast<size_t>(f->page_size), static_cast<off_t>((page - 1) * f->page_size));
    if (got != static_cast<ssize_t>(f->page_size)) {
      log_error(std::string("A utility file page could not be read: ") + (got < 0 ? std::strerror(errno) : "short read") + ".");
      return VEK_CB_FAILED;
    }
  }
  if (append) std::memcpy(f->buffer.data(), &page, sizeof page);
  f->pinned = page;
  count_pin(1);
  *address = f->buffer.data();
  return 0;
}

namespace {

// The checks of a read of several pages; 0 when it may go ahead.
int check_pages(VekUtilFile *f, int64_t first, int64_t count, int64_t keep, void *to) {
  if (!valid_util(f) || to == nullptr || count < 1 || keep < 1 || keep > f->page_size) return VEK_CB_FAILED;
  if (int st = written(f)) return st;
  if (int injected = injected_page_failure()) return injected;
  if (f->pinned != 0) {
    log_error("A utility file's page " + std::to_string(f->pinned) + " is still pinned when pages " +
              std::to_string(first) + " to " + std::to_string(first + count - 1) + " are asked for.");
    return VEK_CB_FAILED;
  }
  if (first < 1 || first > f->pages || count > f->pages - first + 1) return VEK_CB_FAILED;
  return 0;
}

// Reads the pages (see xcbgetn); 0, an errno, or -1 for a short read.  Touches nothing of the file's
// but its descriptor and page size.
int read_pages(const VekUtilFile *f, int64_t first, int64_t count, int64_t keep, void *to, int readers) {
  // The pages are shared among the readers the caller allows (each read is the system's copy of a
  // page from the file's cache, which one thread alone makes slowly); a share is at least 4 MB.
  const int64_t per_share = std::max<int64_t>(1, (int64_t{4} << 20) / keep);
  const auto shares = static_cast<size_t>(std::clamp<int64_t>(
      std::min<int64_t>({static_cast<int64_t>(work_threads()), readers, (count + per_share - 1) / per_share}), 1, 16));
  const int64_t each = (count + static_cast<int64_t>(shares) - 1) / static_cast<int64_t>(shares);
  std::vector<int> errors(shares, 0);
  run_shares(shares, [&](size_t share) {
    const int64_t from = static_cast<int64_t>(share) * each, end = std::min(count, from + each);
    for (int64_t k = from; k < end && errors[share] == 0; ++k) {
      char *at = static_cast<char *>(to) + k * keep;
      const off_t offset = static_cast<off_t>((first + k - 1) * f->page_size);
      for (int64_t done = 0; done < keep;) {
        const ssize_t got = pread(f->fd, at + done, static_cast<size_t>(keep - done), offset + static_cast<off_t>(done));
        if (got <= 0) {
          errors[share] = got < 0 ? errno : -1;
          break;
        }
        done += got;
      }
    }
  });
  for (int e : errors)
    if (e != 0) return e;
  return 0;
}

int read_failed(int e) {
  log_error(std::string("A utility file page could not be read: ") + (e > 0 ? std::strerror(e) : "short read") + ".");
  return VEK_CB_FAILED;
}

}  // namespace

int host_xcbgetn(VekUtilFile *f, int64_t first, int64_t count, int64_t keep, void *to, int readers) {
  if (int st = check_pages(f, first, count, keep, to)) return st;
  if (int e = read_pages(f, first, count, keep, to, readers)) return read_failed(e);
  return 0;
}

int host_xcbgeta(VekUtilFile *f, int64_t first, int64_t count, int64_t keep, void *to, int readers) {
  if (int st = check_pages(f, first, count, keep, to)) return st;
  f->ahead_error = 0;
  try {
    f->ahead = std::thread([f, first, count, keep, to, readers] {
      f->ahead_error = read_pages(f, first, count, keep, to, readers);
    });
  } catch (const std::exception &) {
    // No thread to read on: the read is made here.
    f->ahead_error = read_pages(f, first, count, keep, to, readers);
  }
  return 0;
}

int host_xcbwait(VekUtilFile *f) {
  if (!valid_util(f)) return VEK_CB_FAILED;
  if (int st = written(f)) return st;
  const int e = f->ahead_error;
  f->ahead_error = 0;
  return e != 0 ? read_failed(e) : 0;
}

int host_xcbwrtp(VekUtilFile *f, int64_t page) {
  if (!valid_util(f) || f->pinned == 0 || page != f->pinned) return VEK_CB_FAILED;
  if (int st = written(f)) return st;
  if (int injected = injected_page_failure()) return injected;
  // The page goes out on a thread of its own while the caller makes the next one in the other
  // buffer (the system's copy into the file's cache, and the clearing of the cache's new pages, cost
  // about as much as making the page).  Its failure fails the next call on the file.
  // With THREADS=NO, or without a thread to start, the page is written here (and no second buffer
  // is made).
  double threads = 0;
  bool started = false;
  if (host_xyrngef("THREADS", 7, &threads) == 0 && threads != 0) {
    try {
      f->spare.swap(f->buffer);
      f->behind = std::thread([f, page] { f->behind_error = write_page(f, f->spare.data(), page); });
      started = true;
    } catch (const std::exception &) {
      f->spare.swap(f->buffer);
    }
  }
  if (!started) {
    if (int e = write_page(f, f->buffer.data(), page)) return write_failed(e);  // the page stays pinned
  }
  f->pinned = 0;
  count_pin(-1);
  return 0;
}

int host_xcbmlok(VekUtilFile *f, int64_t page) {
  if (!valid_util(f) || f->pinned == 0 || page != f->pinned) return VEK_CB_FAILED;
  if (int st = written(f)) return st;
  if (int injected = injected_page_failure()) return injected;
  f->pinned = 0;
  count_pin(-1);
  return 0;
}

int host_xcbclos(VekUtilFile *f) {
  if (!valid_util(f)) return VEK_CB_FAILED;
  const int st = written(f);
  drop_util(f);
  return st;
}

// ----- libraries and members ------------------------------------------------------------------
int host_xlopen(const VekLibRequest *req, VekLibrary **library) {
  if (req == nullptr || library == nullptr) return VEK_LM_FAILED;
  *library = nullptr;
  std::string ref = rtrim(std::string(req->libref, 8));
  if (req->catalog_length > 32) return VEK_LM_FAILED;
  std::string cat = rtrim(std::string(req->catalog, req->catalog_length));
  std::string folder = library_folder(ref);
  if (folder.empty()) {
    log_error("The library " + ref + " is not assigned.");
    return VEK_DS_LIBRARY_MISSING;
  }
  if (!plain_name(cat, 32)) {
    log_error("\"" + cat + "\" is not a valid catalog name (1 to 32 letters, digits or _).");
    return VEK_LM_FAILED;
  }
  fs::path dir = fs::path(folder) / (lower(cat) + ".catalog");
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    if (req->mode == 1) {
      log_error("The catalog " + ref + "." + cat + " does not exist (no folder " + dir.string() + ").");
      return VEK_LM_FAILED;
    }
    if (!fs::create_directory(dir, ec)) {
      log_error("The catalog " + ref + "." + cat + " cannot be made in " + folder + ": " + ec.message() + ".");
      return VEK_LM_FAILED;
    }
  }
  VekLibrary *l = new VekLibrary();
  l->library = folder;
  l->folder = dir.string();
  std::string up = ref + "." + cat;
  for (char &c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  l->name = up;
  l->mode = req->mode;
  libs().insert(l);
  *library = l;
  return 0;
}

int host_xlclose(VekLibrary *library, int) {
  if (library == nullptr || libs().count(library) == 0) return VEK_LM_FAILED;
  std::vector<VekMember *> ms(members().begin(), members().end());
  for (VekMember *m : ms)
    if (m->lib == library) m->lib = nullptr;  // members stay usable until their own close
  libs().erase(library);
  delete library;
  return 0;
}

int host_xlmopen(const VekMemberRequest *req, VekMember **member) {
  if (req == nullptr || member == nullptr) return VEK_LM_FAILED;
  *member = nullptr;
  VekLibrary *l = req->library;
  if (l == nullptr || libs().count(l) == 0) {
    log_error("A catalog entry was opened in a library that is not open.");
    return VEK_LM_FAILED;
  }
  if (req->name_length > 32 || req->description_length > 256) return VEK_LM_FAILED;
  std::string name = rtrim(std::string(req->name, req->name_length));
  std::string type = rtrim(std::string(req->type, 8));
  if (!plain_name(name, 32) || !plain_name(type, 8)) {
    log_error("\"" + name + "." + type + "\" is not a valid catalog entry name and type.");
    return VEK_LM_FAILED;
  }
  VekMember *m = new VekMember();
  m->lib = l;
  m->library = l->library;
  m->name = l->name + "." + name + "." + type;
  for (char &c : m->name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  m->path = (fs::path(l->folder) / (lower(name) + "." + lower(type))).string();
  if (req->mode == 2) {
    if (l->mode == 1) {
      log_error("The catalog " + l->name + " is open for reading only.");
      delete m;
      return VEK_LM_FAILED;
    }
    m->write = true;
    m->data.assign(kMemberMagic, 8);
    uint16_t dl = req->description_length;
    m->data.append(reinterpret_cast<const char *>(&dl), 2);
    m->data.append(req->description, dl);
  } else if (req->mode == 1) {
    bool missing = false;
    std::string why;
    if (!read_library_file(l->library, m->path, &m->data, &missing, &why)) {
      if (missing) {
        log_error("The catalog entry " + m->name + " does not exist (" + m->path + ").");
      } else {
        log_error("The catalog entry " + m->name + " cannot be read: " + why);
      }
      delete m;
      return missing ? VEK_DS_MEMBER_MISSING : VEK_LM_FAILED;
    }
    uint16_t dl = 0;
    if (m->data.size() >= 10) std::memcpy(&dl, m->data.data() + 8, 2);
    if (m->data.size() < 10 || std::memcmp(m->data.data(), kMemberMagic, 8) != 0 || m->data.size() < 10u + dl) {
      log_error("The catalog entry " + m->name + " (" + m->path + ") is not a valid entry file.");
      delete m;
      return VEK_LM_FAILED;
    }
    m->pos = 10u + dl;
  } else {
    delete m;
    return VEK_LM_FAILED;
  }
  l->open_members++;
  members().insert(m);
  *member = m;
  return 0;
}

int host_xlmread(VekMember *m, VekRecordRequest *req) {
  if (m == nullptr || members().count(m) == 0 || m->write || req == nullptr || req->data == nullptr) return VEK_LM_FAILED;
  if (m->pos >= m->data.size()) return VEK_LM_END;
  if (m->data.size() - m->pos < 10) {
    log_error("The catalog entry " + m->name + " ends inside a record header.");
    return VEK_LM_FAILED;
  }
  uint16_t type;
  int64_t len;
  std::memcpy(&type, m->data.data() + m->pos, 2);
  std::memcpy(&len, m->data.data() + m->pos + 2, 8);
  if (len < 0 || static_cast<uint64_t>(len) > m->data.size() - m->pos - 10) {
    log_error("The catalog entry " + m->name + " has a damaged record.");
    return VEK_LM_FAILED;
  }
  if (req->capacity > 0 && len > req->capacity) {
    log_error("A record of " + std::to_string(len) + " bytes of the catalog entry " + m->name +
              " does not fit the reader's " + std::to_string(req->capacity) + " bytes.");
    return VEK_LM_FAILED;
  }
  std::memcpy(req->data, m->data.data() + m->pos + 10, static_cast<size_t>(len));
  req->length = len;
  req->type = type;
  m->pos += 10 + static_cast<size_t>(len);
  return 0;
}

int host_xlmwrit(VekMember *m, const VekRecordRequest *req) {
  if (m == nullptr || members().count(m) == 0 || !m->write || req == nullptr || req->length < 0 ||
      (req->length > 0 && req->data == nullptr))
    return VEK_LM_FAILED;
  uint16_t type = req->type;
  int64_t len = req->length;
  m->data.append(reinterpret_cast<const char *>(&type), 2);
  m->data.append(reinterpret_cast<const char *>(&len), 8);
  m->data.append(static_cast<const char *>(req->data), static_cast<size_t>(len));
  return 0;
}

int host_xlmclos(VekMember *m, int flags) {
  if (m == nullptr || members().count(m) == 0) return VEK_LM_FAILED;
  int rc = 0;
  // Flag 4 discards what was written: the entry stays as it was.
  if (m->write && (flags & 4) == 0) {
    std::string why;
    TempFileMark mark;
    bool ok = write_new_file(m->path + ".tmp" + std::to_string(getpid()), m->data, &m->tmp, &why, &mark);
    std::error_code ec;
    if (ok) fs::rename(m->tmp, m->path, ec);
    if (!ok || ec) {
      log_error("The catalog entry " + m->name + " could not be written to " + m->path + ": " +
                (ok ? ec.message() : why) + ".");
      rc = VEK_LM_FAILED;
    } else {
      m->tmp.clear();
    }
  }
  drop_member(m);
  return rc;
}
