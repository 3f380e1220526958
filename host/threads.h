// Running work on a few threads of the host (host code only).
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace vekhost {

// The threads the host uses for work that splits: the machine's cores, at most 8.
inline size_t work_threads() { return std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 8); }

// Runs share(i) for every i below threads: share 0 on this thread, the others on threads of their
// own; a share whose thread cannot be started runs here.  Returns when every share has ended.
// share must not throw.
template <class Share>
void run_shares(size_t threads, const Share &share) {
  std::vector<std::thread> team;
  size_t started = 1;
  try {
    team.reserve(threads);
    for (; started < threads; ++started) team.emplace_back(share, started);
  } catch (const std::exception &) {
    // No more threads: the shares not started run here.
  }
  if (threads > 0) share(0);
  for (size_t i = started; i < threads; ++i) share(i);
  for (std::thread &t : team) t.join();
}

}  // namespace vekhost
