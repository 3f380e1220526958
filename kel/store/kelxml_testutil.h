// Test helpers of the XML form of saved models: an XML writer on a file, the layout's own reader
// (tools/refdata/xml_rows.py) and the check that a model's XML text holds its table's rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/hs_data.h"
#include "host/test_util.h"
#include "kel/store/kelstore.h"
#include "subs/zcod.h"

namespace kelxmltest {

// A code writer on a file path.
struct XmlFile {
  CodeWriter cw{};
  alignas(8) unsigned char block[sizeof(KelModelWriter)];
  KelModelWriter *w = reinterpret_cast<KelModelWriter *>(block);
  explicit XmlFile(const std::string &path) {
    cw.kind = 3;
    cw.dest_length = cw.dest_capacity = static_cast<int16_t>(path.size());
    std::memcpy(cw.dest, path.data(), path.size());
    cw.line_size = 78;
    std::memset(cw.prefix, ' ', 16);
    EXPECT_EQ(kel94a(block, sizeof block, &cw), 0);
  }
};

inline int run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

inline std::string python_reader() {
  return std::string(KEL_PYTHON " ") + KEL_SOURCE_ROOT + "/tools/refdata/xml_rows.py ";
}

// Saves the model of a context as a table and twice as XML text: the XML is well-formed, its
// rows are the table's, and the second text has the bytes of the first.
inline void expect_xml_like_table(KelContext *ctx, const std::string &what) {
  ctx->model_flags |= 0x2;  // conformed
  TempDir dir;
  std::string error;
  ASSERT_TRUE(vekhost::assign_library("SAVED", dir.path.string(), &error)) << error;
  VekDataSet *ds = vekhost::open_data_set({"SAVED", "MODEL"}, true, &error);
  ASSERT_NE(ds, nullptr) << error;
  alignas(8) unsigned char table_block[sizeof(KelModelWriter)];
  ASSERT_EQ(kel941(table_block, sizeof table_block, ds, 0), 0);
  auto *table = reinterpret_cast<KelModelWriter *>(table_block);
  const int saved = kel954(ctx, table);
  for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  ASSERT_EQ(saved, 0) << what;
  ASSERT_EQ(kel930(nullptr, table), 0);
  ASSERT_EQ(vekhost::close_data_set(ds), 0);
  for (const char *name : {"model.xml", "again.xml"}) {
    XmlFile xml((dir.path / name).string());
    ASSERT_EQ(kel954(ctx, xml.w), 0) << what;
    ASSERT_EQ(kel930(nullptr, xml.w), 0);
  }
  const std::string path = (dir.path / "model.xml").string();
  EXPECT_EQ(run("xmllint --noout " + path), 0) << what;
  EXPECT_EQ(run(python_reader() + path + " " + (dir.path / "model.csv").string()), 0) << what << "\n"
                                                                                        << dir.read("model.xml");
  EXPECT_EQ(dir.read("model.xml"), dir.read("again.xml")) << what;
}

}  // namespace kelxmltest
