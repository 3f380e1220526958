/*
 * Runs the capsule header functions on small aligned stack blocks viewed through KelCapsuleHeader.
 * Failures are checked both by the negative return code and by the conditions left pending in the
 * host, which codes() lists in order. That pending list is shared state, so the tests clear it
 * before a case that compares it and again once they have raised something. The copy test also
 * relies on the process pool, its counters and its refusal setting.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "host/host.h"
#include "kel/kel.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

std::vector<uint32_t> codes() {
  std::vector<uint32_t> out;
  for (const auto &c : vekhost::pending_conditions()) out.push_back(c.code);
  return out;
}

TEST(Capsule, Rounding) {
  EXPECT_EQ(kel731(0), 0u);
  EXPECT_EQ(kel731(1), 8u);
  EXPECT_EQ(kel731(8), 8u);
  EXPECT_EQ(kel731(9), 16u);
  // A value wider than 32 bits shows that the mask does not cut off the upper half.
  EXPECT_EQ(kel731(0xFFFFFFFFFull), 0x1000000000ull);
  EXPECT_EQ(kel732(15), 8u);
  EXPECT_EQ(kel732(16), 16u);
  EXPECT_EQ(kel732(7), 0u);
}

TEST(Capsule, StampAndCheckCompareSixteenBits) {
  alignas(8) unsigned char block[32];
  std::memset(block, 0xAB, sizeof block);
  EXPECT_EQ(kel901(block, 0x12345), 0);  // only the low 16 bits are kept
  auto *h = reinterpret_cast<KelCapsuleHeader *>(block);
  EXPECT_EQ(h->type_tag, 0x2345);
  EXPECT_EQ(h->zero_word, 0);
  EXPECT_EQ(h->byte_length, 0u);
  // Byte 16 is the first one behind the header, so the 0xAB fill must survive there.
  EXPECT_EQ(block[16], 0xAB);  // the rest of the block is left as it was
  vekhost::clear_conditions();
  for (uint32_t tag : {44835u, 53456u, 6124u}) {
    kel901(block, tag);
    EXPECT_EQ(kel902(block, tag), 0) << tag;
    EXPECT_NE(kel_capsule_get_ptr(block, tag, "t", 1), nullptr) << tag;
  }
  EXPECT_TRUE(vekhost::pending_conditions().empty());
  h->zero_word = 7;  // only the tag is compared
  EXPECT_EQ(kel902(block, 6124), 0);
  EXPECT_EQ(kel902(block, 6125), -317);
  // One condition for the two calls before it: the matching tag raised nothing.
  ASSERT_EQ(codes(), (std::vector<uint32_t>{VEK_COND_BASE + 317}));
  EXPECT_EQ(vekhost::pending_conditions()[0].file(), "kelgov");
  vekhost::clear_conditions();
}

TEST(Capsule, CheckedAccessOfAPublicOperation) {
  // Null pointer: 391 from the getter, then 390 and -390.
  vekhost::clear_conditions();
  KelTrov *trov = nullptr;
  EXPECT_EQ(kel198(nullptr, &trov), -390);
  EXPECT_EQ(codes(), (std::vector<uint32_t>{VEK_COND_BASE + 391, VEK_COND_BASE + 390}));
  // Wrong tag: 396, then 390.
  vekhost::clear_conditions();
  alignas(8) unsigned char block[64] = {};
  kel901(block, KEL_TROV_TAG);
  // The cast is harmless here because the tag check stops the call before the block is used as a
  // tree.
  EXPECT_EQ(kel198(reinterpret_cast<KelTree *>(block), &trov), -390);
  EXPECT_EQ(codes(), (std::vector<uint32_t>{VEK_COND_BASE + 396, VEK_COND_BASE + 390}));
  vekhost::clear_conditions();
}

TEST(Capsule, WholeCopy) {
  vekhost::step_begin();
  alignas(8) unsigned char block[40];
  for (int i = 0; i < 40; ++i) block[i] = static_cast<unsigned char>(i);
  kel901(block, 31719);
  // The length has to follow the stamp, which resets it to 0; the copy would otherwise cover no
  // bytes.
  reinterpret_cast<KelCapsuleHeader *>(block)->byte_length = 40;
  void *copy = nullptr;
  ASSERT_EQ(KelMemCopyCapsule(block, &copy), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, block, 40), 0);
  EXPECT_TRUE(vekhost::pool_owns(vekhost::proc_pool(), copy));
  int64_t before = vekhost::proc_pool()->stats.blocks;
  EXPECT_EQ(KelMemCopyCapsule(block, nullptr), 0);  // still allocates and copies
  EXPECT_EQ(vekhost::proc_pool()->stats.blocks, before + 1);
  // Refused: the memory message, condition 374, -374, and the out pointer untouched.
  vekhost::proc_pool()->refuse_request = vekhost::proc_pool()->stats.requests + 1;
  vekhost::clear_conditions();
  vekhost::clear_captured();
  // The address of a local serves as a marker that no allocation can return, so any write to the
  // out pointer would show.
  void *untouched = &before;
  EXPECT_EQ(KelMemCopyCapsule(block, &untouched), -374);
  EXPECT_EQ(untouched, &before);
  EXPECT_EQ(codes(), (std::vector<uint32_t>{VEK_COND_NOMEM}));
  EXPECT_NE(vekhost::captured_log().find("40 bytes"), std::string::npos);
  vekhost::clear_conditions();
  vekhost::clear_captured();
  vekhost::step_begin();
}

}  // namespace
