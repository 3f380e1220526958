// The run-time toolkit of the host (hs_rzkit.cpp): the kernel handle of the control block and the
// test hooks that make toolkit operations fail or set the CPU count it reports.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

namespace vekhost {
struct RzFailures {
  bool load = false;      // loading the extension "rzepdl"
  bool create = false;    // creating a puddle
  bool enqueue = false;   // queueing an item
  bool notify = false;    // asking for the all-done notice
  bool notifier = false;  // binding a notifier to an event
  bool event = false;     // making a host event (wtforev)
  bool setting = false;   // reading "host.cpucount"
  // The paged files and the utility extension (hs_rziop.cpp).
  bool iop_load = false;        // loading "rziop"
  bool eutil_load = false;      // loading "rzeutil"
  bool iop_file = false;        // making a paged file
  bool iop_info = false;
  bool iop_page_size = false;
  bool iop_open = false;
  bool iop_close = false;
  int64_t iop_write_call = -1;  // this page write (1-based, over all files) fails ...
  uint32_t iop_write_status = 0;  // ... with this status (0: an ordinary failure)
};
// Counts of the paged files since the process began.
struct RzIopStats {
  int64_t opens = 0;   // opens for writing or reading
  int64_t writes = 0;  // page writes asked for
  bool capture = false;            // keep the next page written, then clear the mark
  std::vector<char> captured;      // that page
};
// A test's hold on the puddles' workers: called by a worker that has marked itself sleeping, before
// it waits for its wake, with the worker's number (0 and up, in the order they were started) and a
// test of whether it has been given a puddle since.
struct RzHooks {
  std::atomic<void (*)(int32_t worker, bool (*given)(int32_t worker))> worker_sleeps{nullptr};
};
uint64_t rz_kernel_handle();
RzFailures &rz_failures();
RzHooks &rz_hooks();
int32_t rz_kept_workers();  // the worker threads started so far
}  // namespace vekhost
struct RzPuddle;
namespace vekhost {
// The workers (by number) a puddle holds as given while asleep, to be woken for a queued item.
std::vector<int32_t> rz_asleep_workers(RzPuddle *p);
// The value of "host.cpucount"; a negative count restores the machine's own.
void rz_set_cpu_count(int64_t count);
void *rziop_extension();
void *rzeutil_extension();
RzIopStats &rziop_stats();
int rziop_live_files();  // paged files made and not yet released
}  // namespace vekhost
