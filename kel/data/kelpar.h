// Work of the decision library on several threads: the host's worker puddles (the run-time
// toolkit's extension "rzepdl") and the system options THREADS and CPUCOUNT.  The work is split so
// that its result is the one of a single thread; a worker reaches the host only through its own
// pool (see dsup_worker_begin).
#pragma once

#include <cstdint>

// Items of one kel_par_run that get threads of their own.
constexpr int32_t KEL_PAR_MAX = 64;

// The threads the library may work on: 1 when THREADS=NO (or 0), else CPUCOUNT (the host's CPU
// count when it is missing), at most `limit`.
int32_t kel_par_threads(int32_t limit);

// Runs routine(items[k]) for every k below count and returns when all have ended: items[0] on the
// calling thread, the others on worker threads of the host; an item the host gives no thread
// (no puddle, a refused queueing, an item past KEL_PAR_MAX) runs on the calling thread after items[0].
void kel_par_run(int32_t count, void (*routine)(void *item), void **items);

// kel_par_run on `threads` threads at most (the calling one among them) for `count` items: each
// thread takes the next item not yet taken when it is free, so that a thread held up (by the system,
// or by a larger item) leaves the items after it to the others.  Which thread runs an item must not
// change its result.
void kel_par_run_on(int32_t threads, int32_t count, void (*routine)(void *item), void **items);
