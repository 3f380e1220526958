// The marks of the temporary files of outputs being written, kept in fixed slots so that a
// signal's clean-up reads them without allocating or locking while the program goes on.
#include <limits.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "host/hs_data.h"

namespace vekhost {
namespace {

// A slot goes free -> filling -> marked -> free when its owner clears it, or marked -> removing ->
// removed when a signal's clean-up takes it, and then back to free only by its owner: a slot is
// never written while the clean-up reads it, and a mark never clears another's.
enum : int { kFree, kFilling, kMarked, kRemoving, kRemoved };

struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};

// Outputs written at once are few (a step's tables and files); a file beyond these is not marked.
constexpr int kSlots = 256;
Slot g_slots[kSlots];

}  // namespace

TempFileMark &TempFileMark::operator=(TempFileMark &&o) noexcept {
  if (this != &o) {
    clear();
    slot_ = o.slot_;
    o.slot_ = -1;
  }
  return *this;
}

void TempFileMark::mark(const std::string &path) {
  clear();
  if (path.empty() || path.size() >= PATH_MAX) return;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (g_slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
      std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
      g_slots[i].state.store(kMarked, std::memory_order_release);
      slot_ = i;
      return;
    }
  }
}

void TempFileMark::clear() {
  if (slot_ < 0) return;
  std::atomic<int> &state = g_slots[slot_].state;
  for (;;) {
    int s = kMarked;
    if (state.compare_exchange_weak(s, kFree, std::memory_order_acq_rel)) break;
    if (s == kRemoved) {
      state.store(kFree, std::memory_order_release);
      break;
    }
    if (s == kRemoving) sched_yield();
  }
  slot_ = -1;
}

int remove_marked_temp_files() {
  int removed = 0;
  for (Slot &s : g_slots) {
    int expected = kMarked;
    if (!s.state.compare_exchange_strong(expected, kRemoving, std::memory_order_acquire)) continue;
    if (::unlink(s.path) == 0) ++removed;
    s.state.store(kRemoved, std::memory_order_release);
  }
  return removed;
}

}  // namespace vekhost
