// Host pools: every block is counted; a pool can be told to refuse requests and to move every
// block it resizes, so that the modules' out-of-memory paths and stale pointers show in tests.
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>

#include "host/host.h"

#if defined(VEK_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#define VEK_HIDE_BLOCK(b, n) ASAN_POISON_MEMORY_REGION(b, n)
#define VEK_SHOW_BLOCK(b, n) ASAN_UNPOISON_MEMORY_REGION(b, n)
#else
#define VEK_HIDE_BLOCK(b, n) ((void)(b), (void)(n))
#define VEK_SHOW_BLOCK(b, n) ((void)(b), (void)(n))
#endif

namespace vekhost {
namespace {


bool g_moving = false;

// A block given back is overwritten so that a stale pointer reads rubbish, except a block so large
// that the C library always maps it on its own: freeing it unmaps it, so a stale pointer faults, and
// writing it first would only touch every page of it once more (a probe of several hundred
// megabytes cost seconds that way).  The optimised build writes only the old block of a resize a
// pool was told to move (a test's stale-pointer check): writing every block given back cost a
// boosting run about 2% of its time; the debug and sanitizer builds, where stale reads are looked
// for, write them all.
constexpr int64_t kUnmappedOnFree = int64_t{32} << 20;
#ifdef NDEBUG
constexpr bool kPoisonEveryBlock = false;
#else
constexpr bool kPoisonEveryBlock = true;
#endif
void poison(void *block, int64_t bytes, bool asked = kPoisonEveryBlock) {
  if (asked && bytes < kUnmappedOnFree) std::memset(block, 0xDB, static_cast<size_t>(bytes));
}
// A block that large is mapped on its own and not yet touched: asks for large pages on the part of it
// that whole large pages cover, so that filling it (a training store of hundreds of megabytes) takes
// a page fault per 2 MB rather than per 4 KB.  Only a hint: the contents are the same either way.
void advise_large_pages(void *block, int64_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes < kUnmappedOnFree) return;
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  const auto start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (start + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t end = (start + static_cast<uintptr_t>(bytes)) & ~(kLarge - 1);
  if (end > first) madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
#else
  (void)block;
#endif
}

// Both are shared by every pool: the workers of a module take blocks from pools of their own at once.
std::atomic<int64_t> g_last_refused{0};
// Bytes held in every pool together.  MEMSIZE is the memory the modules are told they may use: a
// large request that would take the pools past it is refused, so that a module that sizes a buffer
// by asking (a training store told to expect 2^31 rows) gets what MEMSIZE leaves, not what the
// system would map.  Small requests are not looked at: they cannot pass it by much.
std::atomic<int64_t> g_held{0};
constexpr int64_t kLargeRequest = int64_t{1} << 20;
std::set<HostPool *> g_pools;
std::set<HostPool *> g_attached;  // pools the modules created in the step
std::set<HostPool *> g_kept;      // of those, the ones an object keeps beyond the step
int64_t g_attached_refusal = -1;    // pool_refuse_in_attached
int64_t g_sized_refusal = -1;       // pool_refuse_sized_above
int64_t g_flag_refusal = -1;        // pool_refuse_created_with

bool refuse(HostPool *p, int64_t bytes) {
  if (p->refuse_size >= 0 && bytes == p->refuse_size) {
    p->refuse_size = -1;
    return true;
  }
  if (p->refuse_request > 0) {
    if (p->refuse_once ? p->stats.requests == p->refuse_request : p->stats.requests >= p->refuse_request)
      return true;
  }
  if (p->refuse_after_bytes >= 0 && p->stats.bytes + bytes > p->refuse_after_bytes) return true;
  // A sized pool had its bytes granted when it was made: it answers to its size alone.
  if (p->size >= 0) return p->stats.bytes + bytes > p->size;
  if (bytes >= kLargeRequest && g_held + bytes > memory_size()) return true;
  return false;
}

bool refuse_noted(HostPool *p, int64_t bytes) {
  if (!refuse(p, bytes)) return false;
  if (!p->quiet) g_last_refused = bytes;
  return true;
}

// A block a caller asked not to have cleared is filled with a pattern in the debug and sanitizer
// builds, so that a caller that reads it before writing it gets rubbish there rather than the zeros
// the system happened to give.
#ifdef NDEBUG
constexpr bool kFillUnzeroed = false;
#else
constexpr bool kFillUnzeroed = true;
#endif
void *fresh_block(int64_t bytes, bool zeroed) {
  const auto n = static_cast<size_t>(bytes == 0 ? 1 : bytes);
  void *b = zeroed ? std::calloc(1, n) : std::malloc(n);
  if (b != nullptr && !zeroed && kFillUnzeroed) std::memset(b, 0xA5, n);
  return b;
}

// A block below kRecycleBelow bytes is made with the bytes of its size class and, given back, kept
// by its pool for the next request of that class (HostPool::recycled): any block up to kRecycledMost
// bytes a pool, and past that the blocks a pass asks for again (HostPool::class_peak).  A kept block
// is hidden from the address sanitizer until it is handed out again, so that a stale pointer to it
// still shows there.
constexpr int64_t kRecycleBelow = int64_t{128} << 10;
constexpr int64_t kRecycledMost = int64_t{8} << 20;

// The class of a request below kRecycleBelow: 64 bytes and less, then four classes between two
// powers of two.
int recycle_class(int64_t bytes) {
  if (bytes <= 64) return 0;
  const int p = static_cast<int>(std::bit_width(static_cast<uint64_t>(bytes - 1)));  // 2^(p-1) < bytes <= 2^p
  const int64_t step = int64_t{1} << (p - 3);
  const int64_t q = (bytes - (int64_t{1} << (p - 1)) + step - 1) / step;  // 1 to 4
  return (p - 7) * 4 + static_cast<int>(q);
}

int64_t class_bytes(int c) {
  if (c == 0) return 64;
  const int p = 7 + (c - 1) / 4;
  return (int64_t{1} << (p - 1)) + ((c - 1) % 4 + 1) * (int64_t{1} << (p - 3));
}

// A small block of class c handed out (+1) or given back (-1).
void count_class(HostPool *p, int c, int64_t step) {
  p->class_live[c] += step;
  if (p->class_live[c] > p->class_peak[c]) p->class_peak[c] = p->class_live[c];
}

// Whether a block of class c given back is kept (the rule at HostPool::recycled).  A sized pool
// keeps no more than its size in the blocks it hands out and keeps together.  (Kept past 8 MiB with
// no bound but the passes' asking, a boosting run of 200,000 rows on one thread rose 7 MB at its
// peak, the blocks of a tree's lower levels lying idle beside the next tree's first.)
bool keeps_class(const HostPool *p, int c) {
  const int64_t bytes = class_bytes(c);
  if (p->recycled_bytes + bytes <= kRecycledMost) return true;
  if (4 * (p->recycled_bytes + bytes) > std::max(p->largest_pass, p->stats.peak_bytes)) return false;
  const int64_t wanted = std::max(p->class_peak[c], p->class_peak_before[c]);
  if (p->class_live[c] + static_cast<int64_t>(p->recycled[c].size()) >= wanted) return false;
  return p->size < 0 || p->stats.bytes + p->kept + p->recycled_bytes + bytes <= p->size;
}

// A block of at least `bytes` for the pool: for a small request one of its class, kept or fresh.
// The bytes of the class past the request stay hidden from the address sanitizer, so that a read
// or write past the request still shows there.
void *made_block(HostPool *p, int64_t bytes, bool zeroed) {
  if (bytes >= kRecycleBelow) return fresh_block(bytes, zeroed);
  const int c = recycle_class(bytes);
  const int64_t asked = bytes == 0 ? 1 : bytes;
  std::vector<void *> &kept = p->recycled[c];
  void *b = nullptr;
  if (kept.empty()) {
    if ((b = fresh_block(class_bytes(c), zeroed)) == nullptr) return nullptr;
  } else {
    b = kept.back();
    kept.pop_back();
    p->recycled_bytes -= class_bytes(c);
    VEK_SHOW_BLOCK(b, class_bytes(c));
    if (zeroed) std::memset(b, 0, static_cast<size_t>(asked));
    else if (kFillUnzeroed) std::memset(b, 0xA5, static_cast<size_t>(asked));
  }
  if (class_bytes(c) > asked) VEK_HIDE_BLOCK(static_cast<char *>(b) + asked, class_bytes(c) - asked);
  count_class(p, c, 1);
  return b;
}

// Frees a block not made as a large block that holds `bytes` now, its class's bytes shown to the
// address sanitizer first.
void free_unmade(void *block, int64_t bytes) {
  if (bytes < kRecycleBelow) VEK_SHOW_BLOCK(block, class_bytes(recycle_class(bytes)));
  std::free(block);
}

// Gives back a block not made as a large block: kept for its class while the pool has room, else
// freed.  `bytes` is what the block holds now (no more than it was made with).
void unmade_block(HostPool *p, void *block, int64_t bytes) {
  if (bytes < kRecycleBelow) {
    const int c = recycle_class(bytes);
    count_class(p, c, -1);
    if (keeps_class(p, c)) {
      p->recycled[c].push_back(block);
      p->recycled_bytes += class_bytes(c);
      VEK_HIDE_BLOCK(block, class_bytes(c));
      return;
    }
  }
  free_unmade(block, bytes);
}

void drop_recycled(HostPool *p) {
  for (int c = 0; c < kRecycleClasses; ++c) {
    for (void *b : p->recycled[c]) {
      VEK_SHOW_BLOCK(b, class_bytes(c));
      std::free(b);
    }
    p->recycled[c].clear();
  }
  p->recycled_bytes = 0;
}

// The kept blocks of class c given back, the last kept first, while the pool keeps more than
// kRecycledMost bytes and more than `keep` blocks of the class.
void drop_kept_past(HostPool *p, int c, int64_t keep) {
  std::vector<void *> &kept = p->recycled[c];
  while (p->recycled_bytes > kRecycledMost && static_cast<int64_t>(kept.size()) > keep) {
    VEK_SHOW_BLOCK(kept.back(), class_bytes(c));
    std::free(kept.back());
    kept.pop_back();
    p->recycled_bytes -= class_bytes(c);
  }
}

void drop_extra_recycled(HostPool *p) {
  for (int c = kRecycleClasses - 1; c >= 0 && p->recycled_bytes > kRecycledMost; --c) drop_kept_past(p, c, 0);
}

void note_live(HostPool *p, void *block, int64_t bytes) { p->live.insert(block, bytes); }

// Blocks of a sized pool from this size up are kept when given back (the C library would map most
// of them on their own and unmap them on free).  A kept block serves a later request of at least two
// thirds of its size.  It keeps no more than kSpareMost bytes: blocks kept beyond the pool's use of
// the moment add to whatever else the step holds then (a forest's searches ahead, its samples'
// copies), and a pass's largest blocks are its first to come fresh anyway.
constexpr int64_t kSpareFrom = int64_t{128} << 10;
constexpr int64_t kSpareMost = int64_t{64} << 20;
bool spares(const HostPool *p, int64_t bytes) { return p->size >= 0 && bytes >= kSpareFrom; }

void drop_spare(HostPool *p, std::multimap<int64_t, void *>::iterator it) {
  p->held -= it->first;
  p->kept -= it->first;
  std::free(it->second);
  p->spare.erase(it);
}

void drop_all_spare(HostPool *p) {
  while (!p->spare.empty()) drop_spare(p, p->spare.begin());
}

// A large block for a sized pool: a kept one that fits, else a new one; what the pool keeps is then
// given back, the largest first, until the pool holds no more than the most it ever handed out.
void *large_block(HostPool *p, int64_t bytes, bool zeroed) {
  auto it = p->spare.lower_bound(bytes);
  if (it != p->spare.end() && it->first <= bytes + bytes / 2) {
    void *b = it->second;
    p->made[b] = it->first;
    p->kept -= it->first;
    p->spare.erase(it);
    if (zeroed) std::memset(b, 0, static_cast<size_t>(bytes));
    else if (kFillUnzeroed) std::memset(b, 0xA5, static_cast<size_t>(bytes));
    return b;
  }
  const int64_t most = std::max(p->stats.peak_bytes, p->stats.bytes + bytes);
  while (!p->spare.empty() && p->held + bytes > most) drop_spare(p, std::prev(p->spare.end()));
  void *b = fresh_block(bytes, zeroed);
  if (b == nullptr) {
    drop_all_spare(p);
    b = fresh_block(bytes, zeroed);
    if (b == nullptr) return nullptr;
  }
  p->made[b] = bytes;
  p->held += bytes;
  return b;
}

// Gives a block of the pool back to the system, or keeps it when it is a large block of a sized pool
// or a small one there is room for.  `bytes`: what the block holds now.
void release_block(HostPool *p, void *block, int64_t bytes) {
  auto made = p->made.find(block);
  if (made == p->made.end()) {
    unmade_block(p, block, bytes);
    return;
  }
  p->spare.emplace(made->second, block);
  p->kept += made->second;
  p->made.erase(made);
  while (p->kept > kSpareMost) drop_spare(p, std::prev(p->spare.end()));
}

void *pool_alloc(VekPool *vp, int64_t bytes, uint32_t flags, void *, uint32_t) {
  auto *p = static_cast<HostPool *>(vp);
  ++p->stats.requests;
  if (bytes < 0 || refuse_noted(p, bytes)) return nullptr;
  const bool zeroed = (flags & VEK_POOL_UNZEROED) == 0;
  void *b = spares(p, bytes) ? large_block(p, bytes, zeroed) : made_block(p, bytes, zeroed);
  if (b == nullptr) return nullptr;
  // A large block's pages are made as it is filled, not at once: a training store filled while the
  // table it is read from gives its rows back never holds both whole (and a probe for the largest
  // block the pool grants, given back at once, costs no pages).
  advise_large_pages(b, bytes);
  note_live(p, b, bytes);
  ++p->stats.blocks;
  p->stats.bytes += bytes;
  g_held += bytes;
  if (p->stats.bytes > p->stats.peak_bytes) p->stats.peak_bytes = p->stats.bytes;
  if (p->stats.bytes > p->pass_peak) p->pass_peak = p->stats.bytes;
  return b;
}

void pool_free(VekPool *vp, void *block, int64_t, uint32_t, uint32_t) {
  auto *p = static_cast<HostPool *>(vp);
  if (block == nullptr) return;
  int64_t *it = p->live.find(block);
  if (it == nullptr) {
    std::fprintf(stderr, "ERROR: A block was given back to the %s pool that it does not own.\n",
                 p->name.c_str());
    std::abort();
  }
  const int64_t bytes = *it;
  poison(block, bytes);
  p->stats.bytes -= bytes;
  g_held -= bytes;
  --p->stats.blocks;
  p->live.erase(it);
  release_block(p, block, bytes);
}

}  // namespace

void LiveBlocks::insert(void *block, int64_t bytes) {
  if (2 * (count_ + 1) > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(64, 2 * old.size()), Slot{});
    mask_ = slots_.size() - 1;
    shift_ = 64 - std::countr_zero(slots_.size());
    count_ = 0;
    for (const Slot &s : old)
      if (s.block != nullptr) insert(s.block, s.bytes);
  }
  size_t i = home(block);
  while (slots_[i].block != nullptr) i = (i + 1) & mask_;
  slots_[i] = Slot{block, bytes};
  ++count_;
}

void LiveBlocks::erase(int64_t *place) {
  size_t i = static_cast<size_t>(reinterpret_cast<Slot *>(reinterpret_cast<char *>(place) - offsetof(Slot, bytes)) -
                                 slots_.data());
  // The entries after it that would not be found past the hole move back into it.
  for (size_t j = (i + 1) & mask_; slots_[j].block != nullptr; j = (j + 1) & mask_) {
    const size_t h = home(slots_[j].block);
    // slots_[j] may fill the hole at i when its home is not in (i, j] (cyclically).
    if (((j - h) & mask_) >= ((j - i) & mask_)) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = Slot{};
  --count_;
}

HostPool *pool_create(const std::string &name) {
  auto *p = new HostPool();
  p->alloc = &pool_alloc;
  p->free = &pool_free;
  p->name = name;
  p->moving_realloc = g_moving;
  g_pools.insert(p);
  return p;
}

void pool_destroy(HostPool *p, bool note) {
  if (p == nullptr) return;
  if (note && !p->live.empty()) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "NOTE: The step left %lld blocks (%lld bytes) in the %s pool; they are released.",
                  static_cast<long long>(p->stats.blocks), static_cast<long long>(p->stats.bytes), p->name.c_str());
    write_line(Channel::Log, buf);
  }
  p->live.each([](void *block, int64_t bytes) {
    free_unmade(block, bytes);  // a large block's class bytes lie within it too
    g_held -= bytes;
  });
  for (auto &kv : p->spare) std::free(kv.second);
  drop_recycled(p);
  g_pools.erase(p);
  delete p;
}

HostPool *proc_pool() { return static_cast<HostPool *>(gcb()->proc_pool); }
HostPool *second_pool() { return static_cast<HostPool *>(gcb()->second_pool); }

void pool_set_moving(bool on) {
  g_moving = on;
  for (HostPool *p : g_pools) p->moving_realloc = on;
}

void pool_refuse_in_attached(int64_t request) { g_attached_refusal = request; }
void pool_refuse_sized_above(int64_t bytes) { g_sized_refusal = bytes; }
void pool_refuse_created_with(int64_t flags) { g_flag_refusal = flags; }

void release_attached_pools(bool note) {
  for (auto it = g_attached.begin(); it != g_attached.end();) {
    if (g_kept.count(*it) != 0) {
      ++it;
      continue;
    }
    pool_destroy(*it, note);
    it = g_attached.erase(it);
  }
}

std::vector<HostPool *> attached_pools() { return std::vector<HostPool *>(g_attached.begin(), g_attached.end()); }
void keep_attached_pool(HostPool *pool) { g_kept.insert(pool); }
void release_kept_pool(HostPool *pool) {
  if (g_kept.erase(pool) == 0) return;
  if (g_attached.erase(pool) != 0) pool_destroy(pool, false);
}

namespace {
constexpr int64_t kGiveBackFrom = int64_t{64} << 20;
std::atomic<int64_t> g_give_backs{0};
}  // namespace

bool pool_gives_back(int64_t pass_peak, int64_t largest_before, int64_t given_back_at) {
  if (pass_peak < kGiveBackFrom || pass_peak <= given_back_at) return false;
  return 16 * pass_peak <= 17 * largest_before && 16 * pass_peak >= 15 * largest_before;
}

int64_t pool_give_backs() { return g_give_backs.load(); }

void pools_drop_extra_recycled() {
  for (HostPool *p : g_pools)
    if (p->size >= 0) drop_extra_recycled(p);
}

bool pool_owns(HostPool *pool, const void *block) {
  return pool->live.count(const_cast<void *>(block)) != 0;
}

}  // namespace vekhost

using namespace vekhost;

void *host_xmrealc(VekPool *vp, void *block, int64_t, int64_t bytes, uint32_t flags) {
  auto *p = static_cast<HostPool *>(vp);
  if (block == nullptr) return p->alloc(p, bytes, flags, nullptr, VEK_POOL_TAG);
  int64_t *it = p->live.find(block);
  if (it == nullptr) {
    std::fprintf(stderr, "ERROR: A block was resized in the %s pool that it does not own.\n", p->name.c_str());
    std::abort();
  }
  int64_t old = *it;
  ++p->stats.requests;
  if (bytes < 0 || refuse_noted(p, bytes - old)) return nullptr;
  if (!p->moving_realloc && bytes <= old) {
    // Keep the block where it is when it fits, as an ordinary resize may.  A block not made as a
    // large block is counted in the class of the bytes it holds, which it is given back by.
    if ((old < kRecycleBelow || bytes < kRecycleBelow) && (p->size < 0 || p->made.count(block) == 0)) {
      if (old < kRecycleBelow) count_class(p, recycle_class(old), -1);
      if (bytes < kRecycleBelow) count_class(p, recycle_class(bytes), 1);
    }
    p->stats.bytes -= old - bytes;
    g_held -= old - bytes;
    *it = bytes;
    return block;
  }
  void *nb = made_block(p, bytes, false);
  if (nb == nullptr) return nullptr;
  advise_large_pages(nb, bytes);
  std::memcpy(nb, block, static_cast<size_t>(old < bytes ? old : bytes));
  if (bytes > old) std::memset(static_cast<char *>(nb) + old, 0, static_cast<size_t>(bytes - old));
  poison(block, old, kPoisonEveryBlock || p->moving_realloc);
  p->live.erase(it);
  release_block(p, block, old);
  note_live(p, nb, bytes);
  p->stats.bytes += bytes - old;
  g_held += bytes - old;
  if (p->stats.bytes > p->stats.peak_bytes) p->stats.peak_bytes = p->stats.bytes;
  if (p->stats.bytes > p->pass_peak) p->pass_peak = p->stats.bytes;
  return nb;
}

void host_xmemmsg(int64_t bytes) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "ERROR: Out of memory: a request for %lld bytes could not be met.",
                static_cast<long long>(bytes));
  write_line(Channel::Log, buf);
}

int64_t host_xmemdef(void) {
  // The size of the last request that a pool refused since the host was last asked (0: none), so
  // that a procedure asking after each statement learns of the requests refused in that statement.
  return g_last_refused.exchange(0);
}

VekPool *host_xmpoolc(void *, uint32_t flags) {
  HostPool *p = pool_create("attached");
  if (g_attached_refusal > 0) {
    p->refuse_request = g_attached_refusal;
    p->refuse_once = true;
  }
  if (g_flag_refusal >= 0 && flags == static_cast<uint64_t>(g_flag_refusal)) p->refuse_request = 1;
  p->quiet = (flags & VEK_POOL_QUIET) != 0;
  g_attached.insert(p);
  return p;
}

VekPool *host_xmpools(void *task, uint32_t flags, int64_t size) {
  if (size < 0 || size > memory_size() - g_held) return nullptr;
  if (g_sized_refusal >= 0 && size > g_sized_refusal) return nullptr;
  auto *p = static_cast<HostPool *>(host_xmpoolc(task, flags));
  p->size = size;
  return p;
}

int host_wmpoolr(VekPool *pool) {
  auto *p = static_cast<HostPool *>(pool);
  if (p == nullptr || g_pools.count(p) == 0) return -1;
  std::vector<std::pair<void *, int64_t>> blocks;
  blocks.reserve(p->live.size());
  p->live.each([&](void *block, int64_t bytes) { blocks.emplace_back(block, bytes); });
  p->live.clear();
  for (const auto &[block, bytes] : blocks) {
    poison(block, bytes);
    g_held -= bytes;
    release_block(p, block, bytes);
  }
  p->stats.blocks = 0;
  p->stats.bytes = 0;
  if (p->size >= 0) {
    if (pool_gives_back(p->pass_peak, p->largest_pass, p->given_back_at)) {
      malloc_trim(0);
      p->given_back_at = p->pass_peak;
      ++g_give_backs;
    }
    p->largest_pass = std::max(p->largest_pass, p->pass_peak);
    p->pass_peak = 0;
    // What neither this pass nor the one before asked for goes back, past kRecycledMost bytes.
    for (int c = kRecycleClasses - 1; c >= 0; --c) {
      const int64_t wanted = std::max(p->class_peak[c], p->class_peak_before[c]);
      drop_kept_past(p, c, wanted - p->class_live[c]);
      p->class_peak_before[c] = p->class_peak[c];
      p->class_peak[c] = p->class_live[c];
    }
  }
  return 0;
}

int host_wmpinfo(VekPool *pool, int item, int64_t *value, int32_t *count) {
  auto *p = static_cast<HostPool *>(pool);
  if (p == nullptr || g_pools.count(p) == 0 || (item != 2 && item != 7)) return -1;
  const int64_t free_bytes = p->size >= 0 ? p->size - p->stats.bytes : memory_size() - g_held;
  if (value != nullptr) *value = free_bytes;
  if (item == 7 && count != nullptr) *count = static_cast<int32_t>(p->stats.blocks);
  return 0;
}

int host_xmpoold(VekPool *pool) {
  auto *p = static_cast<HostPool *>(pool);
  if (g_attached.erase(p) == 0) return -1;
  g_kept.erase(p);
  pool_destroy(p, false);
  return 0;
}

int64_t host_wmrlmem(void) { return memory_size(); }
