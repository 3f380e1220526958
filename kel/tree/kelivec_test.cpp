// Integer vectors: numbering, refused lengths and numbers, release and reuse, pool refusal and
// the tag check.
#include <gtest/gtest.h>

#include "host/host.h"
#include "host/test_conditions.h"
#include "kel/tree/kelivec.h"

// Exercises the integer-vector capsule from creation through filling, refusal and release,
// checking return codes, conditions and the number of pool blocks in use. The block count taken
// before a step is the baseline for the checks after it, so a block left behind shows up as a
// shifted count. Refusals are provoked by bad lengths and numbers, by making the pool turn down
// one chosen request, and by passing a null or foreign capsule.
TEST(KelIvec, VectorsAreNumberedInOrderAndHeldApart) {
  vekhost::clear_conditions();
  int64_t b0 = blocks();
  KelIvec *v = nullptr;
  ASSERT_EQ(KelIvecAllocAndInit(&v), 0);
  EXPECT_EQ(v->header.type_tag, KEL_IVEC_TAG);
  EXPECT_EQ(v->header.byte_length, 32u);
  int32_t count = -1;
  EXPECT_EQ(KelIvecGetInfo(v, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(KelIvecGetVector(v, 1, nullptr, nullptr), -388);

  const int32_t lengths[] = {3, 1, 5};
  for (int k = 0; k < 3; ++k) {
    int32_t number = 0;
    ASSERT_EQ(KelIvecAllocVector(v, lengths[k], &number), 0);
    EXPECT_EQ(number, k + 1);
    int32_t n = 0;
    int32_t *values = nullptr;
    ASSERT_EQ(KelIvecGetVector(v, number, &n, &values), 0);
    // Writing through the returned pointer lets the second loop show that it leads to the stored
    // vector and that the vectors do not overlap: vector 2 holds 200, vector 3 holds 300 to 304.
    for (int32_t j = 0; j < n; ++j) values[j] = 100 * (k + 1) + j;
  }
  for (int k = 0; k < 3; ++k) {
    int32_t n = 0;
    int32_t *values = nullptr;
    ASSERT_EQ(KelIvecGetVector(v, k + 1, &n, &values), 0);
    EXPECT_EQ(n, lengths[k]);
    for (int32_t j = 0; j < n; ++j) EXPECT_EQ(values[j], 100 * (k + 1) + j);
  }
  EXPECT_EQ(blocks(), b0 + 1 + 2 * 3);  // the capsule, an entry and a storage block per vector

  // Refused lengths and numbers change nothing and take nothing from the pool.
  vekhost::clear_conditions();
  for (int32_t bad : {0, -4}) EXPECT_EQ(KelIvecAllocVector(v, bad, nullptr), -388) << bad;
  EXPECT_TRUE(has_condition(388));
  for (int32_t bad : {0, 4, -1}) EXPECT_EQ(KelIvecGetVector(v, bad, nullptr, nullptr), -388) << bad;
  KelIvecGetInfo(v, &count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(blocks(), b0 + 7);

  // Release keeps the capsule usable; numbering starts again at 1.
  EXPECT_EQ(KelIvecDestruct(v), 0);
  EXPECT_EQ(blocks(), b0 + 1);
  KelIvecGetInfo(v, &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(v->first_entry, nullptr);
  EXPECT_EQ(KelIvecDestruct(v), 0);  // empty: nothing to do
  int32_t number = 0;
  ASSERT_EQ(KelIvecAllocVector(v, 2, &number), 0);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(KelIvecDestruct(v), 0);
  // KelIvecDestruct leaves the capsule's own block allocated, so it takes this separate release to
  // get back to b0.
  dsup_free(v);
  EXPECT_EQ(blocks(), b0);
}

TEST(KelIvec, PoolRefusalLeavesTheChainAsItWas) {
  auto *pool = vekhost::proc_pool();
  KelIvec *v = nullptr;
  ASSERT_EQ(KelIvecAllocAndInit(&v), 0);
  ASSERT_EQ(KelIvecAllocVector(v, 2, nullptr), 0);
  int64_t b0 = blocks();
  for (int k = 1; k <= 2; ++k) {  // the entry, then the storage
    vekhost::clear_conditions();
    // With k = 1 the entry is refused; with k = 2 the entry is granted and its storage refused, so
    // the entry has to be given back for the block count to return to b0.
    pool->refuse_request = pool->stats.requests + k;
    pool->refuse_once = true;
    int32_t number = -7;
    EXPECT_EQ(KelIvecAllocVector(v, 4, &number), -374) << k;
    pool->refuse_request = -1;
    pool->refuse_once = false;
    EXPECT_TRUE(has_condition(374)) << k;
    // The preset -7 shows that a failed call does not write the number.
    EXPECT_EQ(number, -7);
    EXPECT_EQ(v->vector_count, 1);
    EXPECT_EQ(v->first_entry->next_entry, nullptr);
    EXPECT_EQ(blocks(), b0) << k;
  }
  KelIvecDestruct(v);
  dsup_free(v);

  vekhost::clear_conditions();
  pool->refuse_request = pool->stats.requests + 1;
  pool->refuse_once = true;
  KelIvec *none = nullptr;
  EXPECT_EQ(KelIvecAllocAndInit(&none), -374);
  pool->refuse_request = -1;
  pool->refuse_once = false;
  EXPECT_EQ(none, nullptr);
}

TEST(KelIvec, EveryEntryChecksTheCapsule) {
  alignas(8) unsigned char other[32] = {};
  kel901(other, 31719);
  for (void *p : {static_cast<void *>(nullptr), static_cast<void *>(other)}) {
    vekhost::clear_conditions();
    auto *v = static_cast<KelIvec *>(p);
    int32_t n = 0;
    EXPECT_EQ(KelIvecAllocVector(v, 1, &n), -390);
    EXPECT_EQ(KelIvecGetInfo(v, &n), -390);
    EXPECT_EQ(KelIvecGetVector(v, 1, &n, nullptr), -390);
    EXPECT_EQ(KelIvecDestruct(v), -390);
    EXPECT_TRUE(has_condition(390));
    // Condition 390 comes with a second one that tells the cause: 391 for the null pointer, 396
    // for the wrong tag.
    EXPECT_TRUE(has_condition(p == nullptr ? 391 : 396));
  }
}
