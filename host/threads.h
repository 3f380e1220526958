// Running work on a few threads of the host (host code only).
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vekhost {

// The machine's processors as this process sees them: those it may run on (its CPU affinity, as
// taskset or a container's CPU set leaves it), else the processors online.  Read each time, so a
// change of affinity counts from then on.
inline size_t machine_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The threads the host uses for work that splits: the machine's processors, at most 16.
inline size_t work_threads() { return std::min<size_t>(machine_processors(), 16); }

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

// Threads kept for work that comes in many short rounds (a block of rows at a time), so that a
// round does not start threads of its own.  run(count, task) runs task(i) for every i below count,
// the calling thread taking its share, and returns when all have ended; task must not throw.  One
// round at a time: a round asked for during another runs on its caller's thread alone.  The host's
// team (shared()) lives as long as the process: its threads wait between rounds and are never
// ended, so that an exit in the middle of anything cannot wait for them.
class WorkTeam {
 public:
  explicit WorkTeam(size_t helpers) {
    for (size_t i = 0; i < helpers; ++i) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::exception &) {
        break;  // fewer helpers: the caller takes the rest
      }
    }
  }
  // Ends the helpers (a team of one's own; the host's is never ended).
  ~WorkTeam() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : threads_) t.join();
  }
  WorkTeam(const WorkTeam &) = delete;
  WorkTeam &operator=(const WorkTeam &) = delete;
  // The threads of a round, the caller's included.
  size_t size() const { return threads_.size() + 1; }
  void run(size_t count, const std::function<void(size_t)> &task) {
    // A round asked for while another goes on (another thread's, or one of its tasks') runs here.
    std::unique_lock<std::mutex> round(round_lock_, std::try_to_lock);
    if (!round.owns_lock()) {
      for (size_t i = 0; i < count; ++i) task(i);
      return;
    }
    {
      std::lock_guard<std::mutex> g(m_);
      task_ = &task;
      count_ = count;
      next_.store(0, std::memory_order_relaxed);
      open_ = true;
      ++round_;
    }
    wake_.notify_all();
    take(task, count);
    std::unique_lock<std::mutex> g(m_);
    open_ = false;  // no helper joins the round now ...
    done_.wait(g, [&] { return active_ == 0; });  // ... and those that joined have ended
    task_ = nullptr;
  }
  // The host's team: the machine's work threads, made at the first use.
  static WorkTeam &shared() {
    static WorkTeam *team = new WorkTeam(work_threads() - 1);
    return *team;
  }

 private:
  void take(const std::function<void(size_t)> &task, size_t count) {
    for (size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next_.fetch_add(1, std::memory_order_relaxed))
      task(i);
  }
  void serve() {
    uint64_t seen = 0;
    for (;;) {
      const std::function<void(size_t)> *task;
      size_t count;
      {
        std::unique_lock<std::mutex> g(m_);
        wake_.wait(g, [&] { return round_ != seen || stop_; });
        if (stop_) return;
        seen = round_;
        if (!open_) continue;
        ++active_;
        task = task_;
        count = count_;
      }
      take(*task, count);
      std::lock_guard<std::mutex> g(m_);
      if (--active_ == 0) done_.notify_one();
    }
  }
  std::mutex round_lock_;  // held for a round
  std::mutex m_;
  std::condition_variable wake_, done_;
  const std::function<void(size_t)> *task_ = nullptr;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
  size_t active_ = 0;
  uint64_t round_ = 0;
  bool open_ = false;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vekhost
