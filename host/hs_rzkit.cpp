// The run-time toolkit behind Exported_RZHandle: the kernel record, the puddle extension "rzepdl"
// (worker threads, kept from one puddle to the next, that run a routine on queued items), the
// "host.cpucount" setting, host events and notifiers, the interrupt poll and the debug channel.
// Tests can make any toolkit operation fail and can set the CPU count the toolkit reports.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "dsup/vekrz.h"
#include "host/host.h"
#include "host/hs_rzkit.h"
#include "host/hs_thread_read.h"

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

struct RzPuddle {
  RzPuddleRoutine routine = nullptr;
  std::mutex m;
  std::condition_variable work;
  std::condition_variable left;    // a worker left the puddle
  std::deque<void *> queue;
  int64_t pending = 0;             // queued or running items
  RzNotifier *notifier = nullptr;  // posted when pending reaches 0
  bool stopping = false;
  int64_t workers = 0;             // workers serving the puddle

  // A worker's service: the queued items until the puddle stops and its queue is empty.
  void run() {
    for (;;) {
      void *item;
      {
        std::unique_lock<std::mutex> g(m);
        work.wait(g, [&] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        item = queue.front();
        queue.pop_front();
      }
      routine(this, item);
      std::lock_guard<std::mutex> g(m);
      if (--pending == 0 && notifier != nullptr) {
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
  RzPuddle *next = nullptr;
};

struct Kept {
  std::mutex m;
  std::vector<Worker *> idle;
};

Kept &kept() {
  static Kept *k = new Kept();
  return *k;
}

void serve(Worker *w) {
  std::unique_lock<std::mutex> g(w->m);
  for (;;) {
    w->wake.wait(g, [&] { return w->next != nullptr; });
    RzPuddle *p = w->next;
    w->next = nullptr;
    g.unlock();
    p->run();
    // Kept before leaving, so that a puddle made as soon as this one has ended finds it.
    {
      std::lock_guard<std::mutex> k(kept().m);
      kept().idle.push_back(w);
    }
    {
      std::lock_guard<std::mutex> l(p->m);
      if (--p->workers == 0) p->left.notify_all();
    }  // p may be gone from here on
    g.lock();
  }
}

// A worker for puddle p: a kept one, else a new thread; false when no thread can be started.
bool give_worker(RzPuddle *p) {
  Worker *w = nullptr;
  {
    std::lock_guard<std::mutex> k(kept().m);
    if (!kept().idle.empty()) {
      w = kept().idle.back();
      kept().idle.pop_back();
    }
  }
  {
    std::lock_guard<std::mutex> l(p->m);
    ++p->workers;
  }
  if (w != nullptr) {
    {
      std::lock_guard<std::mutex> g(w->m);
      w->next = p;
    }
    w->wake.notify_one();
    return true;
  }
  w = new Worker();
  w->next = p;
  try {
    std::thread(serve, w).detach();
  } catch (const std::exception &) {
    delete w;
    std::lock_guard<std::mutex> l(p->m);
    --p->workers;
    return false;
  }
  return true;
}

}  // namespace

namespace {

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
  for (int64_t i = 0; i < req->workers; ++i)
    if (!give_worker(p)) break;  // fewer workers: the queued items wait for those there are
  if (p->workers == 0) {
    delete p;
    return 1;
  }
  *out = p;
  return 0;
}

int puddleEnqueue(RzPuddle *p, void *item) {
  if (failing(g_fail.enqueue) || p == nullptr) return 1;
  {
    std::lock_guard<std::mutex> g(p->m);
    if (p->stopping) return 1;
    p->queue.push_back(item);
    ++p->pending;
  }
  p->work.notify_one();
  return 0;
}

int puddleNotify(RzPuddle *p, RzNotifier *n) {
  if (failing(g_fail.notify) || p == nullptr || n == nullptr) return 1;
  std::lock_guard<std::mutex> g(p->m);
  if (p->pending == 0)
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
    std::lock_guard<std::mutex> g(p->m);
    p->stopping = true;
  }
  p->work.notify_all();
  // Every queued item is done and every worker has left when the last one leaves.
  std::unique_lock<std::mutex> g(p->m);
  p->left.wait(g, [&] { return p->workers == 0; });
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
  *value = g_cpu_override >= 0 ? g_cpu_override : static_cast<int64_t>(std::thread::hardware_concurrency());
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
