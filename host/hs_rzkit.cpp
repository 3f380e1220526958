// The run-time toolkit behind Exported_RZHandle: the kernel record, the puddle extension "rzepdl"
// (worker threads, kept from one puddle to the next, that run a routine on queued items), the
// "host.cpucount" setting, host events and notifiers, the interrupt poll and the debug channel.
// Tests can make any toolkit operation fail and can set the CPU count the toolkit reports.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "dsup/vekrz.h"
#include "host/host.h"
#include "host/hs_rzkit.h"
#include "host/hs_thread_read.h"
#include "host/threads.h"

namespace {

struct Event {
  std::mutex m;
  std::condition_variable cv;
  bool posted = false;
  void post() {
    std::lock_guard<std::mutex> g(m);
    posted = true;
    cv.notify_all();
  }
};

}  // namespace

struct RzNotifier {
  Event *event;
};

namespace {

// A thread about to wait for work first looks for it for a short while (the work of a pass comes
// in many short puddles, one after the other): a wait that ends this way costs no sleep and no
// wake-up call, which on a virtual machine can take a tenth of a millisecond.  It then sleeps,
// saying so, and only a sleeping thread is woken.  The look is about as long as a wake-up: the gaps
// between one step's puddles are mostly shorter, and a longer look spends CPU time that the other
// threads (and, on a shared machine, its other tenants) could use.  Nothing on the way of an item,
// from its queueing to its end, takes a lock that another thread may hold: a thread that finds a
// lock held sleeps.
// A worker wakes once a puddle at most: one given to a puddle while it sleeps is woken when an item
// is queued for it, and one that finds no item in its look leaves the puddle (an item queued later
// asks a worker back) instead of sleeping in it.
constexpr std::chrono::microseconds kLookFor{100};
constexpr std::chrono::microseconds kLookForBusily{20};  // then it lets other threads run between looks

template <typename Ready>
bool looked_for(Ready ready) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1;; ++i) {
    if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (i % 64 == 0) {
      const auto spent = std::chrono::steady_clock::now() - start;
      if (spent >= kLookFor) return false;
      if (spent >= kLookForBusily) std::this_thread::yield();
    }
  }
}

// A puddle's queue: items in blocks that are never moved, so that a worker reads an item while
// another is queued; each item is taken once, by the worker that moves the head past it.
constexpr int64_t kItemsPerBlock = 1024;
constexpr int64_t kItemBlocks = 4096;  // items a puddle queues at most: 4,194,304

struct Worker;

}  // namespace

struct RzPuddle {
  RzPuddleRoutine routine = nullptr;
  std::mutex m;                    // the notifier, the queueing, the workers given and leaving
  std::condition_variable left;    // the last worker left
  std::atomic<void **> blocks[kItemBlocks] = {};
  std::atomic<int64_t> queued{0};  // items queued
  std::atomic<int64_t> taken{0};   // items taken
  std::atomic<int64_t> pending{0}; // queued or running items
  std::atomic<bool> stopping{false};
  std::atomic<int64_t> serving{0};   // workers given to the puddle and not yet left
  std::atomic<bool> all_left{false};
  int64_t wanted = 0;                // the workers asked for
  bool stopper_sleeps = false;       // under m
  RzNotifier *notifier = nullptr;    // under m: posted when pending reaches 0
  std::vector<Worker *> given;       // the workers given (under m once the puddle is made)
  std::vector<Worker *> asleep;      // under m: given while asleep, not woken yet

  ~RzPuddle() {
    for (auto &b : blocks) delete[] b.load(std::memory_order_relaxed);
  }

  bool has_work() const {
    return taken.load(std::memory_order_seq_cst) < queued.load(std::memory_order_seq_cst) ||
           stopping.load(std::memory_order_seq_cst);
  }

  bool has_items() const { return taken.load(std::memory_order_seq_cst) < queued.load(std::memory_order_seq_cst); }

  // The next item, or false when none is queued.
  bool take(void **item) {
    int64_t at = taken.load(std::memory_order_relaxed);
    while (at < queued.load(std::memory_order_acquire)) {
      if (taken.compare_exchange_weak(at, at + 1, std::memory_order_acq_rel)) {
        *item = blocks[at / kItemsPerBlock].load(std::memory_order_acquire)[at % kItemsPerBlock];
        return true;
      }
    }
    return false;
  }

  // A worker's service: the queued items until the queue stays empty for a look, or the puddle
  // stops and its queue is empty.
  void run() {
    for (;;) {
      // The stop is read before the queue: the items queued before it are all there to take.
      const bool stopped = stopping.load(std::memory_order_seq_cst);
      void *item = nullptr;
      if (take(&item)) {
        finish(item);
        continue;
      }
      if (stopped || !looked_for([&] { return has_work(); })) return;
    }
  }

  // The routine on a taken item, and the notifier posted when it was the last pending one.
  void finish(void *item) {
    routine(this, item);
    if (pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> g(m);
      if (notifier != nullptr && pending.load(std::memory_order_acquire) == 0) {
        notifier->event->post();
        notifier = nullptr;
      }
    }
  }
};

namespace {

// The puddles' worker threads, kept when a puddle ends and given to the next puddle, so that the
// many short puddles of a run (one for each block of rows a pass spreads over threads) do not each
// start and end threads.  A kept worker waits for its next puddle; the threads live as long as the
// process (they are never joined, so that an exit cannot wait for them).
struct Worker {
  std::mutex m;
  std::condition_variable wake;
  std::atomic<RzPuddle *> next{nullptr};
  std::atomic<bool> sleeping{false};
  std::atomic<bool> idle{false};
  int32_t number = 0;  // its place in g_workers
};

constexpr int32_t kMostWorkers = 4096;
std::atomic<Worker *> g_workers[kMostWorkers];
std::atomic<int32_t> g_worker_count{0};
std::mutex g_starting;  // a new worker is added to g_workers

void ask_worker(RzPuddle *p);
vekhost::RzHooks g_hooks;
bool worker_given(int32_t worker);

void serve(Worker *w) {
  for (;;) {
    if (!looked_for([&] { return w->next.load(std::memory_order_seq_cst) != nullptr; })) {
      std::unique_lock<std::mutex> g(w->m);
      w->sleeping.store(true, std::memory_order_seq_cst);
      if (auto *hook = g_hooks.worker_sleeps.load(std::memory_order_acquire)) hook(w->number, worker_given);
      w->wake.wait(g, [&] { return w->next.load(std::memory_order_seq_cst) != nullptr; });
      w->sleeping.store(false, std::memory_order_relaxed);
    }
    RzPuddle *p = w->next.exchange(nullptr, std::memory_order_acq_rel);
    if (p == nullptr) continue;  // taken back by the puddle's stop before it began
    p->run();
    // Kept before leaving, so that a puddle made as soon as this one has ended finds it.
    w->idle.store(true, std::memory_order_release);
    {
      // Under the queueing lock: an item queued as the worker leaves finds it gone and asks again.
      std::lock_guard<std::mutex> l(p->m);
      // A worker given asleep may have run without its wake (it saw the puddle before it slept):
      // once it has left, a wake for a queued item must go to one still given, or the item waits
      // for no one.
      p->asleep.erase(std::remove(p->asleep.begin(), p->asleep.end(), w), p->asleep.end());
      if (p->serving.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        p->all_left.store(true, std::memory_order_release);
        if (p->stopper_sleeps) p->left.notify_all();
      }
      const bool more = p->has_items() && !p->stopping.load(std::memory_order_seq_cst);
      if (more) ask_worker(p);
    }  // p may be gone from here on
  }
}

void wake(Worker *w) {
  std::lock_guard<std::mutex> g(w->m);
  w->wake.notify_one();
}

// A worker for puddle p: a kept one, else a new thread; false when no thread can be started.  A
// kept worker found asleep is woken at once, or with `later` when an item is queued for it.
bool give_worker(RzPuddle *p, bool later) {
  const int32_t count = g_worker_count.load(std::memory_order_acquire);
  for (int32_t i = 0; i < count; ++i) {
    Worker *w = g_workers[i].load(std::memory_order_acquire);
    bool idle = true;
    if (w == nullptr || !w->idle.compare_exchange_strong(idle, false, std::memory_order_acq_rel)) continue;
    p->serving.fetch_add(1, std::memory_order_acq_rel);
    p->all_left.store(false, std::memory_order_release);
    if (std::find(p->given.begin(), p->given.end(), w) == p->given.end()) p->given.push_back(w);  // asked back
    w->next.store(p, std::memory_order_seq_cst);
    if (w->sleeping.load(std::memory_order_seq_cst)) {
      if (later) p->asleep.push_back(w);
      else wake(w);
    }
    return true;
  }
  std::lock_guard<std::mutex> g(g_starting);
  const int32_t at = g_worker_count.load(std::memory_order_relaxed);
  if (at >= kMostWorkers) return false;
  auto *w = new Worker();
  w->number = at;
  p->serving.fetch_add(1, std::memory_order_acq_rel);
  p->all_left.store(false, std::memory_order_release);
  w->next.store(p, std::memory_order_seq_cst);
  try {
    std::thread(serve, w).detach();
  } catch (const std::exception &) {
    delete w;
    p->serving.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  g_workers[at].store(w, std::memory_order_release);
  g_worker_count.store(at + 1, std::memory_order_release);
  p->given.push_back(w);
  return true;
}

// Under p->m, for a queued item: a worker given asleep is woken, or one more is given while the
// puddle has fewer than it asked for.
void ask_worker(RzPuddle *p) {
  if (!p->asleep.empty()) {
    Worker *w = p->asleep.back();
    p->asleep.pop_back();
    wake(w);
  } else if (p->serving.load(std::memory_order_acquire) < p->wanted) {
    give_worker(p, false);
  }
}

bool worker_given(int32_t worker) {
  const Worker *w = g_workers[worker].load(std::memory_order_acquire);
  return w != nullptr && w->next.load(std::memory_order_seq_cst) != nullptr;
}

vekhost::RzFailures g_fail;
int64_t g_cpu_override = -1;

bool failing(bool &flag) { return flag; }

const char32_t kPuddleName[] = U"rzepdl";
const char32_t kCpuKey[] = U"host.cpucount";
const char32_t kPagedName[] = U"rziop";
const char32_t kUtilName[] = U"rzeutil";
const char32_t kReaderName[] = U"rzotrd";

bool sameKey(const char32_t *a, int la, const char32_t *b, size_t lb) {
  return la >= 0 && static_cast<size_t>(la) == lb && std::memcmp(a, b, lb * sizeof(char32_t)) == 0;
}

int puddleCreate(RzPuddleExtension *, const RzPuddleCreate *req, RzPuddle **out) {
  *out = nullptr;
  if (failing(g_fail.create) || req->workers < 1 || req->routine == nullptr) return 1;
  auto *p = new RzPuddle();
  p->routine = req->routine;
  p->wanted = req->workers;
  int64_t given = 0;
  {
    std::lock_guard<std::mutex> g(p->m);  // the workers given leave under it
    for (int64_t i = 0; i < req->workers; ++i) {
      if (!give_worker(p, true)) break;  // fewer workers: the queued items wait for those there are
      ++given;
    }
  }
  if (given == 0) {
    delete p;
    return 1;
  }
  *out = p;
  return 0;
}

int puddleEnqueue(RzPuddle *p, void *item) {
  if (failing(g_fail.enqueue) || p == nullptr) return 1;
  {
    std::lock_guard<std::mutex> g(p->m);  // taken by queueing threads and leaving workers only
    if (p->stopping.load(std::memory_order_relaxed)) return 1;
    const int64_t at = p->queued.load(std::memory_order_relaxed);
    if (at >= kItemsPerBlock * kItemBlocks) return 1;
    std::atomic<void **> &block = p->blocks[at / kItemsPerBlock];
    void **items = block.load(std::memory_order_relaxed);
    if (items == nullptr) {
      items = new (std::nothrow) void *[kItemsPerBlock];
      if (items == nullptr) return 1;
      block.store(items, std::memory_order_release);
    }
    items[at % kItemsPerBlock] = item;
    p->pending.fetch_add(1, std::memory_order_acq_rel);
    p->queued.store(at + 1, std::memory_order_seq_cst);
    ask_worker(p);
  }
  return 0;
}

int puddleNotify(RzPuddle *p, RzNotifier *n) {
  if (failing(g_fail.notify) || p == nullptr || n == nullptr) return 1;
  std::lock_guard<std::mutex> g(p->m);
  if (p->pending.load(std::memory_order_acquire) == 0)
    n->event->post();
  else
    p->notifier = n;
  return 0;
}

int puddleReset(RzPuddle *p) {
  if (p == nullptr) return 1;
  std::lock_guard<std::mutex> g(p->m);
  p->notifier = nullptr;
  return 0;
}

int puddleStop(RzPuddle *p) {
  if (p == nullptr) return 1;
  {
    // Under the queueing lock: an item is queued wholly before the stop, or refused.
    std::lock_guard<std::mutex> g(p->m);
    p->stopping.store(true, std::memory_order_seq_cst);
  }
  // The items no worker has taken yet are run here: a worker the system has not let run yet does
  // not hold the others up.  A worker that has not begun on the puddle is then taken back; the
  // others leave as they find the queue empty.
  for (void *item = nullptr; p->take(&item);) p->finish(item);
  for (Worker *w : p->given) {
    RzPuddle *expected = p;
    if (!w->next.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) continue;
    w->idle.store(true, std::memory_order_release);
    if (p->serving.fetch_sub(1, std::memory_order_acq_rel) == 1) p->all_left.store(true, std::memory_order_release);
  }
  // Every queued item is done and every worker has left when the last one leaves.
  if (!looked_for([&] { return p->all_left.load(std::memory_order_acquire); })) {
    std::unique_lock<std::mutex> g(p->m);
    p->stopper_sleeps = true;
    p->left.wait(g, [&] { return p->all_left.load(std::memory_order_acquire); });
    p->stopper_sleeps = false;
  }
  std::lock_guard<std::mutex> g(p->m);  // the last worker is done with the puddle
  return 0;
}

int puddleDestroy(RzPuddle *p) {
  if (p == nullptr) return 1;
  puddleStop(p);
  delete p;
  return 0;
}

RzPuddleExtension g_puddles = {puddleCreate, puddleEnqueue, puddleNotify,
                               puddleReset,  puddleStop,    puddleDestroy};

int extensionLoad(RzKernel *, const char32_t *name, int length, void **ext) {
  *ext = nullptr;
  if (sameKey(name, length, kPagedName, 5)) {
    if (failing(g_fail.iop_load)) return 1;
    *ext = vekhost::rziop_extension();
    return 0;
  }
  if (sameKey(name, length, kUtilName, 7)) {
    if (failing(g_fail.eutil_load)) return 1;
    *ext = vekhost::rzeutil_extension();
    return 0;
  }
  if (sameKey(name, length, kReaderName, 6)) {
    *ext = vekhost::thread_read_extension();
    return 0;
  }
  if (failing(g_fail.load) || !sameKey(name, length, kPuddleName, 6)) return 1;
  *ext = &g_puddles;
  return 0;
}

int extensionRelease(RzKernel *, void *ext) {
  return ext == &g_puddles || ext == vekhost::rziop_extension() || ext == vekhost::rzeutil_extension() ||
                 ext == vekhost::thread_read_extension()
             ? 0
             : 1;
}

int setting(RzKernel *, const char32_t *key, int length, int64_t *value) {
  if (!sameKey(key, length, kCpuKey, 13) || failing(g_fail.setting)) return 1;
  *value = g_cpu_override >= 0 ? g_cpu_override : static_cast<int64_t>(vekhost::machine_processors());
  return 0;
}

int notifierGet(RzKernel *, void *event, RzNotifier **out) {
  *out = nullptr;
  if (failing(g_fail.notifier) || event == nullptr) return 1;
  *out = new RzNotifier{static_cast<Event *>(event)};
  return 0;
}

int notifierRelease(RzKernel *, RzNotifier *n) {
  delete n;
  return 0;
}

RzKernel g_kernel = {{'R', 'Z', 'K', 'E', 'R', 'N', 'E', 'L'}, extensionLoad, extensionRelease, setting,
                     notifierGet, notifierRelease};

}  // namespace

namespace vekhost {
uint64_t rz_kernel_handle() { return reinterpret_cast<uint64_t>(&g_kernel); }
RzFailures &rz_failures() { return g_fail; }
RzHooks &rz_hooks() { return g_hooks; }
int32_t rz_kept_workers() { return g_worker_count.load(std::memory_order_acquire); }
std::vector<int32_t> rz_asleep_workers(RzPuddle *p) {
  std::lock_guard<std::mutex> g(p->m);
  std::vector<int32_t> numbers;
  for (const Worker *w : p->asleep) numbers.push_back(w->number);
  return numbers;
}
void rz_set_cpu_count(int64_t count) { g_cpu_override = count; }
}  // namespace vekhost

int host_wtforev(void **event) {
  *event = nullptr;
  if (failing(g_fail.event)) return 1;
  *event = new Event();
  return 0;
}

int host_wtgwait(void *event) {
  auto *e = static_cast<Event *>(event);
  if (e == nullptr) return 1;
  std::unique_lock<std::mutex> g(e->m);
  e->cv.wait(g, [&] { return e->posted; });
  return 0;
}

int host_wtfrev(void *event) {
  delete static_cast<Event *>(event);
  return 0;
}

int host_wtpoll() { return 0; }

int host_xebug(const char *format, va_list ap) {
  vekhost::write_line(vekhost::Channel::Log, "DEBUG: " + vekhost::format_directives(format, ap));
  return 0;
}
