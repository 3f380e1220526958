// The run-time toolkit of the host (hs_rzkit.cpp): the kernel handle of the control block and the
// test hooks that make toolkit operations fail or set the CPU count it reports.
#pragma once
#include <cstdint>

namespace vekhost {
struct RzFailures {
  bool load = false;      // loading the extension "rzepdl"
  bool create = false;    // creating a puddle
  bool enqueue = false;   // queueing an item
  bool notify = false;    // asking for the all-done notice
  bool notifier = false;  // binding a notifier to an event
  bool event = false;     // making a host event (wtforev)
  bool setting = false;   // reading "host.cpucount"
};
uint64_t rz_kernel_handle();
RzFailures &rz_failures();
// The value of "host.cpucount"; a negative count restores the machine's own.
void rz_set_cpu_count(int64_t count);
}  // namespace vekhost
