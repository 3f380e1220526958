#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dsup/dsup.h"
#include "dsup/vekbxml.h"
#include "host/host.h"

namespace {

TEST(DebugSwitches, WordRules) {
  struct Case {
    const char *option;
    const char *name;
    int want;
  } cases[] = {
      {"kelplr kelwing=3", "kelplr", 1},
      {"kelplr kelwing=3", "kelwing", 3},
      {"kelplr kelwing=3", "kelwreg", 0},
      {"KEL*", "kelvset", 1},
      {"KEL*", "KELPLR", 1},
      {"KEL*", "sylfoo", 0},
      {"kelvset2", "kelvset", 0},
      {"kelvset2", "kelvset2", 1},
      {"kelv", "kelvset", 0},
      {"kelplr=0", "kelplr", 0},
      {"kelplr", "- kelplr", 1},
      {"kelplr", "kelplr   ", 1},
      {"KelPlr", "KELPLR", 1},
      {"*", "anything", 1},
      {"kelplr=5 kelplr", "kelplr", 1},    // a later matching word overrides
      {"kelplr=5 other", "kelplr", 5},     // a later word that does not match leaves it
      {"kelvset=2 kelvset=0", "kelvset", 0},
      {"  kelplr  ", "kelplr", 1},
      {"", "kelplr", 0},
      {"kelplr_x", "kelplr", 0},  // "_" continues the word
      {"kelplr-x", "kelplr", 1},
  };
  for (const Case &c : cases) {
    vekhost::set_option("DEBUGSWITCHES", c.option);
    EXPECT_EQ(zbugi(c.name), c.want) << "option \"" << c.option << "\" name \"" << c.name << "\"";
  }
  // A full 1024-byte option text is read without running past the buffer.
  vekhost::set_option("DEBUGSWITCHES", std::string(1023, 'a') + "*");
  EXPECT_EQ(zbugi("aaa"), 0);
  vekhost::set_option("DEBUGSWITCHES", std::string(1100, ' ') + "kelplr");
  EXPECT_EQ(zbugi("kelplr"), 0);  // the word lies beyond what the buffer holds
  vekhost::set_option("DEBUGSWITCHES", "");
}

int64_t pc64(const unsigned char *pc, size_t off) {
  int64_t v;
  std::memcpy(&v, pc + off, 8);
  return v;
}

TEST(StartUp, ParseControlChannelsAndTraceSwitches) {
  vekhost::step_begin();
  vekhost::set_option("LINESIZE", "100");
  vekhost::set_option("PAGESIZE", "55");
  vekhost::set_option("DEBUG", "syn");
  xinit();
  unsigned char *pc = dsup_parse_control();
  ASSERT_NE(pc, nullptr);
  EXPECT_TRUE(vekhost::pool_owns(vekhost::second_pool(), pc));
  EXPECT_EQ(pc64(pc, VEK_PC_LIST_LINESIZE), 100);
  EXPECT_EQ(pc64(pc, VEK_PC_LOG_LINESIZE), 100);
  EXPECT_EQ(pc64(pc, VEK_PC_MSG_LINESIZE), 100);
  EXPECT_EQ(pc64(pc, VEK_PC_PAGE), 55);
  EXPECT_EQ(pc[VEK_PC_SYN], 1);
  EXPECT_EQ(pc[VEK_PC_SEM], 0);

  vekhost::step_begin();
  vekhost::set_option("DEBUG", std::string(250, 'x') + "xSEMx");  // longer than the local buffer
  xinit();
  pc = dsup_parse_control();
  EXPECT_EQ(pc[VEK_PC_SYN], 0);
  EXPECT_EQ(pc[VEK_PC_SEM], 1);
  EXPECT_EQ(vekhost::second_pool()->stats.blocks, 1);  // the copy was given back

  vekhost::step_begin();
  vekhost::set_option("DEBUG", "    ");
  xinit();
  pc = dsup_parse_control();
  EXPECT_EQ(pc[VEK_PC_SYN], 0);
  EXPECT_EQ(pc[VEK_PC_SEM], 0);
  vekhost::set_option("DEBUG", "");
  vekhost::set_option("LINESIZE", "");
  vekhost::set_option("PAGESIZE", "");
  vekhost::step_begin();
}

TEST(StartUp, RefusedParseControlEndsTheStepWith1016) {
  vekhost::step_begin();
  vekhost::second_pool()->refuse_request = 1;
  vekhost::StepResult r = vekhost::run_in_frame([] { xinit(); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.status, 1016);
  vekhost::step_begin();
}

TEST(XmlReader, LoadsImageAndReadsDocument) {
  void *reader = nullptr;
  ASSERT_EQ(bxmlload(nullptr, &reader), 0);
  ASSERT_NE(reader, nullptr);
  auto *r = static_cast<VekXmlReader *>(reader);
  const char doc[] = "<model version=\"10\"><row id=\"-1\">AB</row><empty/></model>";
  ASSERT_EQ(r->open_memory(r, doc, sizeof doc - 1), 0);
  std::string seen;
  int kind, depth;
  const char *name, *value;
  while (r->read(r, &kind, &name, &value, &depth) == 0) {
    if (kind == VEK_XML_START) {
      seen += "<" + std::string(name);
      const char *v = r->attribute(r, "version");
      if (v) seen += " v=" + std::string(v);
      seen += ">";
    } else if (kind == VEK_XML_TEXT) {
      seen += value;
    } else {
      seen += "</" + std::string(name) + ">";
    }
  }
  EXPECT_EQ(seen, "<model v=10><row>AB</row><empty></empty></model>");
  const char bad[] = "<a><b></a>";
  ASSERT_EQ(r->open_memory(r, bad, sizeof bad - 1), 0);
  int rc = 0;
  while ((rc = r->read(r, &kind, &name, &value, &depth)) == 0) {
  }
  EXPECT_LT(rc, 0);
  r->close(r);
}

int g_failing_entry_calls = 0;
int failing_entry(void **, void *, void *) {
  ++g_failing_entry_calls;
  return -77;
}

TEST(XmlReader, FailedCreationUnloadsAndReportsStatus) {
  vekhost::register_image("VEKBXML", &failing_entry);
  void *reader = &reader;
  vekhost::clear_conditions();
  EXPECT_EQ(bxmlload(nullptr, &reader), -77);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(g_failing_entry_calls, 1);
  vekhost::register_image("VEKBXML", nullptr);
}

}  // namespace
