// What a module's worker thread is asked to raise, trace and print, kept so that the step's thread
// can make it afterwards (see dsup_worker_begin in dsup.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What a worker thread was asked to make, kept in order while a list is given to it: conditions
// raised, traceback entries, sites and texts attached, host failures, host statuses printed and
// out-of-memory messages.  `unkept` is set when the thread noted something else (a caller that
// asked dsup_worker_note itself), which cannot be made again from the list.
struct DsupWorkerEvents {
  struct Event {
    int kind;
    int64_t value;
    const char *file;
    int line;
    std::string text;
  };
  std::vector<Event> events;
  bool unkept = false;
};
// The list the calling worker thread keeps what it is asked to make in (nullptr: none).
void dsup_worker_keep_in(DsupWorkerEvents *events);
// Internal to the toolkit: on a worker thread, notes the event (and keeps it when a list is set)
// and gives true; elsewhere false, and the caller makes it.
bool dsup_worker_keep(int kind, int64_t value, const char *file, int line, const char *text = nullptr,
                      int length = 0);
// Makes the kept events on the calling thread, in their order, as the worker would have made them
// there.
void dsup_worker_replay(const DsupWorkerEvents &events);
