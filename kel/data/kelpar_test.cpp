#include "kel/data/kelpar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

// One item: which thread ran it, how often, and after how many items of all it began.
struct Item {
  std::atomic<int32_t> *begun;
  int32_t hold_ms = 0;  // the item keeps its thread this long
  int32_t runs = 0;
  int32_t order = -1;
  std::thread::id thread;
};

void run_item(void *p) {
  auto *it = static_cast<Item *>(p);
  it->order = it->begun->fetch_add(1);
  it->thread = std::this_thread::get_id();
  ++it->runs;
  if (it->hold_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(it->hold_ms));
}

struct ItemRun {
  std::atomic<int32_t> begun{0};
  std::vector<Item> items;
  std::vector<void *> pointers;
  explicit ItemRun(int32_t count) : items(static_cast<size_t>(count)) {
    for (Item &it : items) {
      it.begun = &begun;
      pointers.push_back(&it);
    }
  }
  std::set<std::thread::id> threads() const {
    std::set<std::thread::id> s;
    for (const Item &it : items) s.insert(it.thread);
    return s;
  }
};

}  // namespace

// Every item runs once, items[0] on the calling thread, on no more threads than asked for (and on
// the calling thread alone for one thread, in their order), whatever the items are beside them.
TEST(KelParRunOn, EachItemOnceOnAtMostTheThreadsAsked) {
  struct Case {
    int32_t threads, count;
  } cases[] = {{1, 9}, {2, 2}, {3, 40}, {4, 3}, {8, 16}, {0, 5}};
  for (const Case &c : cases) {
    ItemRun r(c.count);
    kel_par_run_on(c.threads, c.count, run_item, r.pointers.data());
    for (const Item &it : r.items) EXPECT_EQ(it.runs, 1) << c.threads << " threads, " << c.count << " items";
    EXPECT_EQ(r.items[0].thread, std::this_thread::get_id());
    const auto used = static_cast<int32_t>(r.threads().size());
    EXPECT_LE(used, std::max(c.threads, 1)) << c.threads << " threads, " << c.count << " items";
    if (c.threads <= 1) {
      for (int32_t i = 0; i < c.count; ++i) EXPECT_EQ(r.items[static_cast<size_t>(i)].order, i);
    }
  }
}

// A thread held up by a long item leaves the items after it to the others: with two threads and
// an item that keeps its thread for a while, the thread that ran it runs none of the short items
// queued after it, which the other thread takes meanwhile.
TEST(KelParRunOn, ItemsAfterAHeldThreadGoToTheOthers) {
  ItemRun r(12);
  r.items[0].hold_ms = 300;
  kel_par_run_on(2, 12, run_item, r.pointers.data());
  int32_t with_first = 0;
  for (size_t i = 1; i < r.items.size(); ++i) {
    EXPECT_EQ(r.items[i].runs, 1);
    if (r.items[i].thread == r.items[0].thread) ++with_first;
  }
  EXPECT_EQ(r.threads().size(), 2u);
  EXPECT_EQ(with_first, 0);
}

// kel_par_run gives every item a thread of its own when the host has them.
TEST(KelParRunOn, RunGivesEachItemAThread) {
  ItemRun r(4);
  for (Item &it : r.items) it.hold_ms = 100;
  kel_par_run(4, run_item, r.pointers.data());
  for (const Item &it : r.items) EXPECT_EQ(it.runs, 1);
  EXPECT_EQ(r.threads().size(), 4u);
}
