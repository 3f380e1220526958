// Work on several threads (see kelpar.h).
#include "kel/data/kelpar.h"

#include "dsup/dsup.h"
#include "dsup/vekrz.h"

namespace {

const char32_t kPuddles[] = U"rzepdl";
const char32_t kCpus[] = U"host.cpucount";

// A puddle item: the routine and its argument.
struct ParItem {
  void (*routine)(void *);
  void *item;
};

void run_item(RzPuddle *, void *item) {
  auto *p = static_cast<ParItem *>(item);
  p->routine(p->item);
}

}  // namespace

int32_t kel_par_threads(int32_t limit) {
  double threads = 0, cpus = 0;
  // An option that can't be read, or a missing value, also means one thread.
  if (xyrngef("THREADS", 7, &threads) != 0 || threads == 0 || wzmis(threads)) return 1;
  if (xyrngef("CPUCOUNT", 8, &cpus) != 0) return 1;
  if (wzmis(cpus)) {
    RzKernel *k = rz_kernel(Exported_RZHandle);
    int64_t n = 0;
    if (k == nullptr || k->setting(k, kCpus, 13, &n) != 0) return 1;
    cpus = static_cast<double>(n);
  }
  // A count of 0 or below also ends here. Past this line, 8 CPUs with a limit of 4 give 4, and 3
  // CPUs give 3.
  if (!(cpus >= 2)) return 1;
  return cpus < limit ? static_cast<int32_t>(cpus) : limit;
}

void kel_par_run(int32_t count, void (*routine)(void *item), void **items) { kel_par_run_on(count, count, routine, items); }

void kel_par_run_on(int32_t threads, int32_t count, void (*routine)(void *item), void **items) {
  if (count < 1) return;
  if (threads > count) threads = count;
  RzKernel *k = rz_kernel(Exported_RZHandle);
  void *extension = nullptr;
  RzPuddle *puddle = nullptr;
  RzPuddleExtension *puddles = nullptr;
  if (threads > 1 && k != nullptr && k->extension_load(k, kPuddles, 6, &extension) == 0) {
    puddles = static_cast<RzPuddleExtension *>(extension);
    RzPuddleCreate request{};
    // The calling thread is one of the threads: 4 threads for 3 items are cut to 3 above, which
    // makes 2 workers.
    request.workers = request.max_workers = threads - 1;
    request.one = 1;
    request.routine = run_item;
    request.flags = RZ_PUDDLE_FLAGS;
    if (puddles->create(puddles, &request, &puddle) != 0) puddle = nullptr;
  }
  // The queue holds pointers into this array, so it must outlive the puddle's stop below. Slot 0
  // stays unused.
  ParItem work[KEL_PAR_MAX];
  bool queued[KEL_PAR_MAX] = {};
  for (int32_t i = 1; i < count; ++i) {
    if (i >= KEL_PAR_MAX) break;
    work[i] = {routine, items[i]};
    queued[i] = puddle != nullptr && puddles->enqueue(puddle, &work[i]) == 0;
  }
  // Runs only after the queueing, so the workers are busy meanwhile.
  routine(items[0]);
  // Without a puddle no item is queued, and this loop runs them all in order.
  for (int32_t i = 1; i < count; ++i)
    if (i >= KEL_PAR_MAX || !queued[i]) routine(items[i]);
  // Stopping finishes every queued item and joins the workers.
  if (puddle != nullptr) {
    puddles->stop(puddle);
    puddles->destroy(puddle);
  }
  // Released last, because puddles points into the extension. A non-null extension implies that k
  // is non-null.
  if (extension != nullptr) k->extension_release(k, extension);
}
