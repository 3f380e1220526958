// The tree's request queue: arrival order with requests put back at the head, removal from the
// head, by identifier from the middle and the tail, and refusal of a foreign record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "syl/engine/syltq.h"
#include "syl/engine/syltree_testutil.h"

namespace {

using syltree::Vars;
using syltree::with_tree;

// A request record: a capsule header stamped with a tag.
void *request(uint16_t stamp) {
  auto *r = static_cast<KelCapsuleHeader *>(dsup_alloc(sizeof(KelCapsuleHeader)));
  std::memset(r, 0, sizeof(KelCapsuleHeader));
  r->type_tag = stamp;
  return r;
}

// The requests from the head, read without removing them.
std::vector<void *> contents(SylTaskQueue *q) {
  std::vector<void *> out;
  for (int32_t i = 0;; ++i) {
    void *r = nullptr;
    const int rc = syl745(q, i, &r);
    if (rc == 1) {
      EXPECT_EQ(r, nullptr);
      break;
    }
    EXPECT_EQ(rc, 0);
    out.push_back(r);
  }
  return out;
}

TEST(SylTaskQueue, OrderAppendPrependPopAndRemoval) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    SylTaskQueue *q = nullptr, *again = nullptr;
    ASSERT_EQ(syl424(ctx, &q), 0);
    ASSERT_EQ(syl424(ctx, &again), 0);
    EXPECT_EQ(q, again);  // one queue per tree, kept in its slot
    void *a = request(417), *b = request(2817), *c = request(8688);
    ASSERT_EQ(syl749(q, a), 0);
    ASSERT_EQ(syl749(q, b), 0);
    ASSERT_EQ(syl748(q, c), 0);
    EXPECT_EQ(contents(q), (std::vector<void *>{c, a, b}));
    void *r = nullptr;
    EXPECT_EQ(syl745(q, 3, &r), 1);

    // Popping hands out the head; the request is the caller's afterwards.
    struct Step { void *expect; int32_t count; bool tail_null; };
    const Step pops[] = {{c, 2, false}, {a, 1, false}, {b, 0, true}};
    for (const Step &s : pops) {
      ASSERT_EQ(syl746(q, &r), 0);
      EXPECT_EQ(r, s.expect);
      EXPECT_EQ(q->count, s.count);
      EXPECT_EQ(q->tail == nullptr, s.tail_null);
      EXPECT_EQ(q->head == nullptr, s.tail_null);
    }
    EXPECT_EQ(syl746(q, &r), 1);
    EXPECT_EQ(r, nullptr);

    // Identified links: popped or removed, the identified count follows.
    ASSERT_EQ(syl750(q, 5, a), 0);
    int32_t n = 0, ids = 0;
    ASSERT_EQ(syl744(q, &n, &ids), 0);
    EXPECT_EQ(ids, 1);
    ASSERT_EQ(syl746(q, &r), 0);
    ASSERT_EQ(syl744(q, &n, &ids), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ids, 0);

    ASSERT_EQ(syl750(q, 1, a), 0);
    ASSERT_EQ(syl750(q, 2, b), 0);
    ASSERT_EQ(syl750(q, 3, c), 0);
    int32_t found = -1;
    EXPECT_EQ(syl740(q, 2, &found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(syl740(q, 9, &found), 1);
    EXPECT_EQ(found, 0);
    ASSERT_EQ(syl747(q, 2, &r), 0);  // the middle link
    EXPECT_EQ(r, b);
    EXPECT_EQ(contents(q), (std::vector<void *>{a, c}));
    ASSERT_EQ(syl747(q, 3, &r), 0);  // the tail: its predecessor becomes the tail
    EXPECT_EQ(r, c);
    EXPECT_EQ(q->tail, q->head);
    ASSERT_EQ(syl749(q, b), 0);
    EXPECT_EQ(contents(q), (std::vector<void *>{a, b}));
    EXPECT_EQ(syl747(q, 7, &r), 1);
    ASSERT_EQ(syl744(q, &n, &ids), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(ids, 1);

    // Emptying frees the pending requests with their links.
    ASSERT_EQ(syl742(q), 0);
    EXPECT_EQ(q->count, 0);
    EXPECT_EQ(q->head, nullptr);
    EXPECT_EQ(q->tail, nullptr);
    dsup_free(c);
  });
}

TEST(SylTaskQueue, ForeignOrNullRecordIsRefused) {
  with_tree(Vars{}, 2, [](KelContext *) {
    void *r = nullptr;
    void *foreign = request(417);
    EXPECT_EQ(syl749(nullptr, foreign), -342);
    EXPECT_EQ(syl749(foreign, foreign), -342);
    EXPECT_EQ(syl746(foreign, &r), -342);
    EXPECT_EQ(syl745(nullptr, 0, &r), -342);
    dsup_free(foreign);
  });
}

}  // namespace
