// Files mapped for reading that may be cut short while they are read.  A page of a mapped file
// past its end faults (SIGBUS); a fault within a file mapped here maps zeros over the rest of the
// mapping and marks it cut, so that the reader runs on to its end and the table is refused with a
// message, instead of the process ending.  A fault anywhere else goes to the handler there was.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "host/hs_data_table.h"

namespace vekhost {
namespace {

struct Range {
  std::atomic<uintptr_t> begin{0}, end{0};  // end 0: a free slot; 1: one being filled
  std::atomic<bool> cut{false};
};
// Tables are read one or a few at a time; a mapping beyond these is not guarded (it is read as
// before, and a cut ends the process).
constexpr int kRanges = 64;
Range g_ranges[kRanges];
struct sigaction g_previous;
uintptr_t g_page = 4096;  // the page size, read before the handler is installed

void on_fault(int sig, siginfo_t *info, void *context) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Range &r : g_ranges) {
    const uintptr_t b = r.begin.load(std::memory_order_acquire), e = r.end.load(std::memory_order_acquire);
    if (e <= 1 || at < b || at >= e) continue;
    const uintptr_t from = at & ~(g_page - 1);
    const int saved = errno;
    void *p = mmap(reinterpret_cast<void *>(from), e - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    errno = saved;
    if (p == MAP_FAILED) break;
    r.cut.store(true, std::memory_order_release);
    return;
  }
  // Not ours: as the handler before would have done (the default: the fault again, with it).
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(sig, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);
}

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &g_previous);
  });
}

}  // namespace

MappedFile::~MappedFile() { unmap(); }

bool MappedFile::map(int fd, size_t size) {
  unmap();
  if (size == 0) return true;
  install();
  void *p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return false;
  fd_.reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  data_ = static_cast<const char *>(p);
  size_ = size;
  const uintptr_t b = reinterpret_cast<uintptr_t>(p), e = b + ((size + g_page - 1) & ~(g_page - 1));
  for (int i = 0; i < kRanges && slot_ < 0; ++i) {
    Range &r = g_ranges[i];
    // A slot is claimed by its end going from 0 to 1 (a range the handler never matches); the
    // true end is written last, so that the handler sees the slot whole or not at all.
    uintptr_t free_end = 0;
    if (!r.end.compare_exchange_strong(free_end, 1, std::memory_order_acquire)) continue;
    r.cut.store(false, std::memory_order_relaxed);
    r.begin.store(b, std::memory_order_release);
    r.end.store(e, std::memory_order_release);
    slot_ = i;
  }
  return true;
}

bool MappedFile::cut_short() const {
  if (slot_ >= 0 && g_ranges[slot_].cut.load(std::memory_order_acquire)) return true;
  struct stat st;
  return fd_.valid() && fstat(fd_.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) < size_;
}

void MappedFile::unmap() {
  if (data_ == nullptr) return;
  if (slot_ >= 0) {
    g_ranges[slot_].end.store(0, std::memory_order_release);
    slot_ = -1;
  }
  munmap(const_cast<char *>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  fd_.reset();
}

}  // namespace vekhost
