// The host's threaded reader of a table (hs_thread_read.cpp): test hooks and counts.
#pragma once
#include <cstdint>

namespace vekhost {
struct ThreadReadHooks {
  int64_t block_rows = 8192;  // rows of a block
  bool refuse = false;        // xoinfo 92 says the table cannot be read on threads
  bool init_fails = false;    // xotinit fails
  bool get_fails = false;     // xotget fails before the first block
};
struct ThreadReadStats {
  int64_t inits = 0, gets = 0, terms = 0;
  int64_t blocks = 0;          // blocks delivered by the last xotget
  int64_t rows = 0;            // rows delivered by the last xotget
  int32_t granted = 0;         // threads granted by the last xotinit
  int32_t busy_threads = 0;    // threads that read at least one block in the last xotget
  int32_t system_threads = 0;  // distinct system threads that ran blocks in the last xotget
  int64_t live = 0;            // readings begun and not yet ended
};
struct Table;
// xoinfo items 92 and 93 of a table (dsup/vekds.h).
int thread_read_info(const Table *t, int item, char *out);
// The toolkit extension "rzotrd" (dsup/vekotr.h).
void *thread_read_extension();
ThreadReadHooks &thread_read_hooks();
ThreadReadStats &thread_read_stats();
}  // namespace vekhost
