// The connector compiled as a deliverable of its own, so that its globals and records can be read.
#define VEK_DELIVERABLE vektest
// Builds the connector into this test under its own macro values, which must stand before the
// include because the entry, the kind and the pcn_ array's name are taken from them. One call of
// mcn_main fills the records, and the test follows their big-endian addresses from vi_mcn through
// mcn_pcns to pcn_VEKTEST and the entry. The global anchors are shared with the host, so they are
// put back.
#define VEK_DELIVERABLE_UPPER VEKTEST
#define VEK_DELIVERABLE_KIND 4
#define VEK_DELIVERABLE_VALUE 0x12345678
#define VEK_RELEASE "T1M0"
#define VEK_LABEL "TEST LABEL"
#include "dsup/mcn.cpp"

#include <gtest/gtest.h>

#include <string>

#include "host/host.h"

// Takes no arguments despite kind 4, since VEK_DELIVERABLE_LIBRARY is not defined and the
// connector then declares a plain entry.
int vektest() { return 42; }

namespace {

uint64_t be(const unsigned char *p) { return vekhost::read_be64(p); }

TEST(Connector, StoresAnchorsAndAnswersWithRecords) {
  GlobalControlBlock gcb = *vekhost::gcb();
  gcb.rz_handle = 0x0102030405060708ull;
  ProcedureInterfaceBlock pidb{};
  GlobalControlBlock *saved_g = v_global_gcb_anchor;
  ProcedureInterfaceBlock *saved_p = v_global_pidb_anchor;
  uint64_t saved_rz = Exported_RZHandle;

  unsigned char *vi = mcn_main(&gcb, &pidb);
  EXPECT_EQ(v_global_gcb_anchor, &gcb);
  EXPECT_EQ(v_global_pidb_anchor, &pidb);
  EXPECT_EQ(Exported_RZHandle, 0x0102030405060708ull);
  // Restored before the ASSERT below, which leaves the test on failure and would otherwise leave
  // the anchors pointing at dead locals.
  v_global_gcb_anchor = saved_g;
  v_global_pidb_anchor = saved_p;
  Exported_RZHandle = saved_rz;

  ASSERT_EQ(vi, vi_mcn);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(vi), 24), std::string("VEK_Image_Information=\0\0", 24));
  const unsigned char stamp[8] = {0, 0, 0, 0, 0xB0, 0xBD, 0xEB, 0xED};
  EXPECT_EQ(std::memcmp(vi + 24, stamp, 8), 0);
  EXPECT_EQ(be(vi + 32), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(vi + 40), 6), std::string("T1M0\0\0", 6));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(vi + 46), 16), "TEST LABEL      ");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(vi + 62), 4), std::string(4, '\0'));
  std::string date(reinterpret_cast<char *>(vi + 66), 30);
  // The date fills 11 of the 30 bytes from 66; the other 19, up to the address at 96, stay zero.
  EXPECT_EQ(date.substr(11), std::string(19, '\0'));
  EXPECT_EQ(date[3], ' ');
  // __DATE__ pads a day below 10 with a blank, which build_records turns into '0': "Jan  5"
  // becomes "Jan 05".
  EXPECT_TRUE(date[4] >= '0' && date[4] <= '3');  // two-digit day
  EXPECT_EQ(date[6], ' ');
  EXPECT_EQ(be(vi + 96), reinterpret_cast<uintptr_t>(mcn_pcns));
  EXPECT_NE(be(vi + 104), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(vi + 112), 8), std::string("001\0\0\0\0\0", 8));

  EXPECT_EQ(be(mcn_pcns), reinterpret_cast<uintptr_t>(pcn_VEKTEST));
  EXPECT_EQ(be(mcn_pcns + 8), 0u);
  const unsigned char *c = pcn_VEKTEST;
  const unsigned char head[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(std::memcmp(c, head, 8), 0);
  EXPECT_EQ(be(c + 8), 1024u);
  EXPECT_EQ(be(c + 16), 1024u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(c + 24), 8), "vektest ");
  EXPECT_EQ(be(c + 32), 0u);
  auto entry = reinterpret_cast<int (*)()>(static_cast<uintptr_t>(be(c + 40)));
  EXPECT_EQ(entry(), 42);
  EXPECT_EQ(be(c + 48), 4u);
  EXPECT_EQ(be(c + 56), 9683u);
  EXPECT_EQ(be(c + 64), 0x12345678u);
  EXPECT_EQ(be(c + 72), 15u);
  EXPECT_EQ(himodcn(&gcb), &gcb);
}

}  // namespace
