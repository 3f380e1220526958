// The toolkit's paged files ("rziop") and its utility extension ("rzeutil"): files of numbered
// fixed-size pages in the folder of the option UTILPATH or in WORK, written by one thread and
// read by one, removed when released and, for any a step left behind, at its end.  Tests can make
// every operation fail and read how many files are alive and how many pages were written.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dsup/vekrziop.h"
#include "host/hs_data.h"
#include "host/hs_rzkit.h"
#include "host/host.h"

namespace {

// Pages move between one buffer per file and a temporary file on disk. Callers go through
// g_routines: they set page size and mode, open, then either fill the buffer from getPage and pass
// it to writePage, or call readPage and use the address it returns. Closing keeps the path, so a
// later open in mode 1 reads what was written; release unlinks it. g_files, guarded by g_mutex,
// holds the files not yet released, and releaseAll empties it at step end and shutdown.
struct File : RzPagedFile {
  std::string folder;
  std::string path;  // set by the first open
  int fd = -1;
  vekhost::TempFileMark mark;  // removed on a signal (a file outside WORK is not removed with it)
  int64_t page_size = 0;
  int mode = 0;      // 2 write, 1 read
  int64_t pages = 0;
  std::vector<char> buffer;
};

std::mutex g_mutex;
std::set<File *> g_files;
vekhost::RzIopStats g_stats;
bool g_hooked = false;
constexpr int64_t kDefaultPage = 65536;

vekhost::RzFailures &fail() { return vekhost::rz_failures(); }

// A null pointer stays null through the cast, so routines may test the result instead of the
// argument.
File *asFile(RzPagedFile *f) { return static_cast<File *>(f); }

int setDirectory(RzPagedFile *f, const char *folder, int length) {
  if (f == nullptr || folder == nullptr || length <= 0) return 1;
  asFile(f)->folder.assign(folder, static_cast<size_t>(length));
  return 0;
}

int defaultDirectory(RzPagedFile *f) {
  if (f == nullptr) return 1;
  asFile(f)->folder = vekhost::work_folder();
  return asFile(f)->folder.empty() ? 1 : 0;
}

int info(RzPagedFile *f, RzPagedInfo *out) {
  if (f == nullptr || out == nullptr || fail().iop_info) return 1;
  out->page_size = asFile(f)->page_size;
  out->default_page_size = kDefaultPage;
  out->pages = asFile(f)->pages;
  return 0;
}

// Takes 16 bytes to 1 GiB, both included; openFile refuses a file whose size is still 0.
int setPageSize(RzPagedFile *f, int64_t bytes) {
  if (f == nullptr || bytes < 16 || bytes > (int64_t{1} << 30) || fail().iop_page_size) return 1;
  asFile(f)->page_size = bytes;
  return 0;
}

int setMode(RzPagedFile *f, int mode, int, int) {
  if (f == nullptr || (mode != 1 && mode != 2)) return 1;
  asFile(f)->mode = mode;
  return 0;
}

// The count is checked but not kept: a file works with its single buffer whatever is asked.
int setBuffers(RzPagedFile *f, int64_t count) { return f == nullptr || count < 1 ? 1 : 0; }

int openFile(RzPagedFile *pf) {
  File *f = asFile(pf);
  if (f == nullptr || f->page_size <= 0 || f->mode == 0 || fail().iop_open) return 1;
  // A second open would overwrite the descriptor and leak the first.
  if (f->fd >= 0) return 1;  // open already
  if (f->path.empty()) {
    if (f->folder.empty() && defaultDirectory(f) != 0) return 1;
    std::string name = f->folder + "/rziopXXXXXX";
    // mkostemp replaces the X's in place, so it needs a writable, terminated copy.
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return 1;
    f->path = tmpl.data();
    f->mark.mark(f->path);
    f->fd = fd;
  } else {
    // Writing again starts from an empty file, in step with the page count reset below; a symbolic
    // link put in the file's place makes the open fail.
    f->fd = ::open(f->path.c_str(), (f->mode == 2 ? O_RDWR | O_TRUNC : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (f->fd < 0) return 1;
  }
  // An open for reading keeps the count, so info still tells how many pages were written.
  if (f->mode == 2) f->pages = 0;
  f->buffer.assign(static_cast<size_t>(f->page_size), 0);
  std::lock_guard<std::mutex> g(g_mutex);
  ++g_stats.opens;
  return 0;
}

int closeFile(RzPagedFile *pf) {
  File *f = asFile(pf);
  if (f == nullptr) return 1;
  if (f->fd >= 0) ::close(f->fd);
  f->fd = -1;
  // The forced failure is reported only after the descriptor is closed, so a test of it leaks
  // nothing.
  return fail().iop_close ? 1 : 0;
}

// Moves a page between the file's buffer and its place in the file: 0, RZ_IOP_NO_SPACE (a write
// that found the device full) or 1.
uint32_t transfer(File *f, int64_t page, bool write) {
  // Pages count from 1: with 4096-byte pages, page 3 starts at byte 8192.
  const off_t at = static_cast<off_t>((page - 1) * f->page_size);
  const size_t n = static_cast<size_t>(f->page_size);
  size_t done = 0;
  // A short transfer goes on where it stopped: if 40960 of 65536 bytes were moved, the next round
  // asks for 24576 at that offset.
  while (done < n) {
    // A return of 0 does not set errno, and a stale ENOSPC would then pass for a full device.
    errno = 0;
    char *b = f->buffer.data() + done;
    const off_t to = at + static_cast<off_t>(done);
    const ssize_t k = write ? ::pwrite(f->fd, b, n - done, to) : ::pread(f->fd, b, n - done, to);
    if (k < 0 && errno == EINTR) continue;
    // End of file counts as a failure too, so a page past the end or cut short is never handed out
    // as read.
    if (k <= 0) return write && errno == ENOSPC ? RZ_IOP_NO_SPACE : 1;
    done += static_cast<size_t>(k);
  }
  return 0;
}

int getPage(RzPagedFile *pf, RzPageRequest *r, int) {
  File *f = asFile(pf);
  if (f == nullptr || r == nullptr || f->fd < 0 || f->mode != 2 || r->page < 1) return 1;
  // Bytes the caller leaves unset reach the disk as zeros, not as remains of the previous page.
  std::memset(f->buffer.data(), 0, f->buffer.size());
  r->address = f->buffer.data();
  return 0;
}

uint32_t writePage(RzPagedFile *pf, RzPageRequest *r, int) {
  File *f = asFile(pf);
  if (f == nullptr || r == nullptr || f->fd < 0 || f->mode != 2 || r->page < 1) return 1;
  {
    // The lock covers the counts and the capture, not the disk write that follows.
    std::lock_guard<std::mutex> g(g_mutex);
    ++g_stats.writes;
    // A forced failure returns before the capture, which then waits for the next write; status 0
    // becomes 1, since 0 would mean success.
    if (fail().iop_write_call > 0 && g_stats.writes == fail().iop_write_call)
      return fail().iop_write_status != 0 ? fail().iop_write_status : 1;
    if (g_stats.capture) {
      g_stats.captured = f->buffer;
      g_stats.capture = false;
    }
  }
  const uint32_t status = transfer(f, r->page, true);
  // The highest page number counts, not the number of writes: pages 1, 4, 2 give 4.
  if (status == 0 && r->page > f->pages) f->pages = r->page;
  return status;
}

int readPage(RzPagedFile *pf, RzPageRequest *r, int) {
  File *f = asFile(pf);
  if (f == nullptr || r == nullptr || f->fd < 0 || f->mode != 1 || r->page < 1) return 1;
  if (transfer(f, r->page, false) != 0) return 1;
  // The next readPage overwrites this same buffer.
  r->address = f->buffer.data();
  return 0;
}

int releasePage(RzPagedFile *pf, void *address, int) {
  File *f = asFile(pf);
  return f != nullptr && address == f->buffer.data() ? 0 : 1;
}

void destroy(File *f) {
  if (f->fd >= 0) ::close(f->fd);
  if (!f->path.empty()) ::unlink(f->path.c_str());
  delete f;
}

int release(RzPagedFile *pf) {
  File *f = asFile(pf);
  if (f == nullptr) return 1;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    // Whoever takes the file out of the set destroys it, so one already released or swept up is
    // refused, not deleted twice.
    if (g_files.erase(f) == 0) return 1;
  }
  destroy(f);
  return 0;
}

const RzPagedFileRoutines g_routines = {setDirectory, defaultDirectory, info,     setPageSize, setMode,
                                        setBuffers,   openFile,         closeFile, getPage,    writePage,
                                        readPage,     releasePage,      release};

// Files a step left behind go with it.
void releaseAll() {
  std::set<File *> left;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    // Taking the whole set under the lock lets the closing and unlinking run without it.
    left.swap(g_files);
  }
  for (File *f : left) destroy(f);
}

int fileNew(RzIopExtension *, RzPagedFile **out) {
  *out = nullptr;
  if (fail().iop_file) return 1;
  auto *f = new File();
  f->routines = &g_routines;
  std::lock_guard<std::mutex> g(g_mutex);
  // Registered once, with the first file; g_mutex guards the flag.
  if (!g_hooked) {
    g_hooked = true;
    vekhost::add_step_end_hook(releaseAll);
    vekhost::add_shutdown_hook(releaseAll);
  }
  g_files.insert(f);
  *out = f;
  return 0;
}

int option(RzEutilExtension *, const char *name, char *value, int size) {
  if (name == nullptr || value == nullptr || size < 1) return 1;
  bool found = false;
  const std::string v = vekhost::trim(vekhost::get_option(name, &found));
  if (!found || v.empty()) return 1;
  // Longer values are cut to leave room for the terminator: size 9 keeps 8 characters.
  const size_t n = std::min(v.size(), static_cast<size_t>(size - 1));
  std::memcpy(value, v.data(), n);
  value[n] = '\0';
  return 0;
}

RzIopExtension g_iop = {fileNew};
RzEutilExtension g_eutil = {option};

}  // namespace

namespace vekhost {
void *rziop_extension() { return &g_iop; }
void *rzeutil_extension() { return &g_eutil; }
RzIopStats &rziop_stats() { return g_stats; }
int rziop_live_files() {
  std::lock_guard<std::mutex> g(g_mutex);
  return static_cast<int>(g_files.size());
}
}  // namespace vekhost
