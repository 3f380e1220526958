// The saved-model row source: rows from arrays and from a data set of four variables.
#include "kel/data/kelin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "dsup/dsup.h"
#include "host/hs_data.h"
#include "host/host.h"
#include "kel/tree/kelctx.h"

namespace {

namespace fs = std::filesystem;

// Runs the row source end to end, in array mode on literal values and in data-set mode on small
// CSV tables opened through the host library. Reader supplies the block the calls work on,
// ModelTables the temporary library and the run context; a test opens the reader, pulls rows with
// kel456 and compares values, labels and return codes. Host conditions outlast the call that
// raised them, so tests that provoke errors clear them before ending.
bool is_missing(double v) { return wzmis(v) != 0; }

struct Reader {
  std::vector<double> mem;
  KelDataSetReader *r() { return reinterpret_cast<KelDataSetReader *>(mem.data()); }
  Reader() {
    int64_t bytes = 0;
    EXPECT_EQ(kel450(&bytes), 0);
    EXPECT_EQ(bytes % 8, 0);
    // Storing doubles gives the block their alignment. The multiple-of-8 check above matters
    // because bytes / 8 would otherwise round down and leave the block short.
    mem.assign(static_cast<size_t>(bytes / 8), 0.0);
  }
  int64_t bytes() const { return static_cast<int64_t>(mem.size() * 8); }
};

TEST(KelModelRows, ArraysGiveTheirRowsThenTheEnd) {
  Reader rd;
  ASSERT_EQ(kel455(rd.mem.data(), rd.bytes()), 0);
  double v[3] = {1, 1, 1};
  char label[16];
  // Filler that proves the end really zeroes all 16 label bytes.
  std::memset(label, 'x', 16);
  EXPECT_EQ(kel456(rd.r(), v, label), 1);  // no arrays yet: the end at once
  EXPECT_EQ(v[0], -9999.0);
  EXPECT_EQ(v[1], -9999.0);
  EXPECT_EQ(v[2], -9999.0);
  EXPECT_EQ(std::string(label, 16), std::string(16, '\0'));

  const int32_t ids[] = {7, -29999, 3};
  // -29998.0 lies one off the missing marker and must come back as an ordinary number.
  const double xs[] = {-29999.0, 2.5, -29998.0};
  const double ys[] = {0.0, -29999.0, 1e300};
  const char *labels[] = {"NODE            ", "RULE            ", "END             "};
  ASSERT_EQ(kel458(rd.r(), 3, ids, xs, ys, labels), 0);
  EXPECT_EQ(kel456(rd.r(), v, label), 0);
  EXPECT_EQ(v[0], 7);
  EXPECT_TRUE(is_missing(v[1]));
  EXPECT_EQ(v[2], 0.0);
  EXPECT_EQ(std::string(label, 16), "NODE            ");
  EXPECT_EQ(kel456(rd.r(), v, label), 0);
  EXPECT_TRUE(is_missing(v[0]));
  EXPECT_EQ(v[1], 2.5);
  EXPECT_TRUE(is_missing(v[2]));
  // New arrays start again at their first row.
  ASSERT_EQ(kel458(rd.r(), 3, ids, xs, ys, labels), 0);
  EXPECT_EQ(kel456(rd.r(), v, label), 0);
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(kel456(rd.r(), v, label), 0);
  EXPECT_EQ(kel456(rd.r(), v, label), 0);
  EXPECT_EQ(v[1], -29998.0);
  EXPECT_EQ(v[2], 1e300);
  EXPECT_EQ(kel456(rd.r(), v, label), 1);
  EXPECT_EQ(v[0], -9999.0);
  ASSERT_EQ(kel459(rd.r()), 0);
  EXPECT_EQ(kel456(rd.r(), v, label), 1);
  ASSERT_EQ(kel451(rd.r()), 0);
  EXPECT_EQ(kel456(rd.r(), v, label), 1);  // closed

  // Eight zeroed doubles carry no reader tag, so the calls refuse them before using any other
  // field.
  std::vector<double> other(8, 0.0);
  EXPECT_EQ(kel456(nullptr, v, label), -323);
  EXPECT_EQ(kel451(reinterpret_cast<KelDataSetReader *>(other.data())), -323);
  EXPECT_EQ(kel458(nullptr, 0, nullptr, nullptr, nullptr, nullptr), -342);
  EXPECT_EQ(kel459(reinterpret_cast<KelDataSetReader *>(other.data())), -342);
  vekhost::clear_conditions();
}

// A library folder with saved-model tables.
struct ModelTables {
  fs::path dir;
  KelContext *ctx = nullptr;
  std::vector<VekDataSet *> open;
  ModelTables() {
    // The process id keeps concurrent test runs out of each other's folder.
    dir = fs::temp_directory_path() / ("kelin_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string err;
    EXPECT_TRUE(vekhost::assign_library("KIN", dir.string(), &err)) << err;
    EXPECT_EQ(kel740(&ctx), 0);
    // Conditions left by the set-up are dropped so that a test sees only its own.
    vekhost::clear_conditions();
  }
  ~ModelTables() {
    kel741(ctx);
    // The tables are closed before the folder that holds their files is removed.
    for (VekDataSet *d : open) vekhost::close_data_set(d);
    fs::remove_all(dir);
  }
  VekDataSet *table(const std::string &member, const std::string &schema, const std::string &csv) {
    // With an empty schema only the CSV is written, and the host opens the table without one.
    if (!schema.empty()) std::ofstream(dir / (member + ".schema")) << schema;
    std::ofstream(dir / (member + ".csv")) << csv;
    std::string err;
    VekDataSet *d = vekhost::open_data_set({"KIN", member}, false, &err);
    EXPECT_NE(d, nullptr) << err;
    open.push_back(d);
    return d;
  }
};

const char kSchema[] =
    "vek-schema 1\ntable label \"Data Splits Tree\" type \"DSPLITS\"\n"
    "column \"ID\" num 8\ncolumn \"X\" num 8\ncolumn \"Y\" num 8\ncolumn \"LABEL\" char 16\n";

TEST(KelModelRows, DataSetRowsAndItsTypeAndLabel) {
  ModelTables t;
  VekDataSet *d = t.table("tree", kSchema, "ID,X,Y,LABEL\n1,2,3,ROOT\n4,,6,LEAF\n");
  Reader rd;
  ASSERT_EQ(kel453(t.ctx, rd.mem.data(), rd.bytes(), d, 77), 0);
  EXPECT_EQ(std::string(t.ctx->model_table_type, 8), "DSPLITS ");
  // The eighth byte is a blank: left out of the length but kept in the type.
  EXPECT_EQ(t.ctx->model_table_type_length, 7);
  EXPECT_EQ(std::string(t.ctx->model_table_label.text, static_cast<size_t>(t.ctx->model_table_label.length)),
            "Data Splits Tree");
  EXPECT_EQ(rd.r()->caller_value, 77);
  double v[3];
  char label[16];
  ASSERT_EQ(kel456(rd.r(), v, label), 0);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(std::string(label, 16), "ROOT            ");
  ASSERT_EQ(kel456(rd.r(), v, label), 0);
  EXPECT_EQ(v[0], 4);
  // The empty X field in "4,,6,LEAF" arrives as missing.
  EXPECT_TRUE(is_missing(v[1]));
  EXPECT_EQ(std::string(label, 16), "LEAF            ");
  EXPECT_EQ(kel456(rd.r(), v, label), 1);
  ASSERT_EQ(kel451(rd.r()), 0);
  EXPECT_EQ(kel456(rd.r(), v, label), 1);
  EXPECT_TRUE(vekhost::pending_conditions().empty());
}

TEST(KelModelRows, FiveVariablesAndFailedReadsAreErrors) {
  ModelTables t;
  VekDataSet *five = t.table("five", "", "ID,X,Y,LABEL,EXTRA\n1,2,3,ROOT,9\n");
  Reader rd;
  // EXTRA makes the count five, so binding stops with 302 and the reader's mode is never set.
  EXPECT_EQ(kel453(t.ctx, rd.mem.data(), rd.bytes(), five, 0), -302);
  double v[3];
  char label[16];
  EXPECT_EQ(five->read_count, 0);  // refused before any row
  // The failed open left the mode closed, so asking for a row reports the end, not an error.
  EXPECT_EQ(kel456(rd.r(), v, label), 1);
  EXPECT_EQ(five->read_count, 0);
  vekhost::clear_conditions();

  // A read that fails is not the end of the model: the rows would be silently cut short.
  VekDataSet *d = t.table("broken", kSchema, "ID,X,Y,LABEL\n1,2,3,ROOT\n4,5,6,LEAF\n7,8,9,LEAF\n");
  Reader rd2;
  ASSERT_EQ(kel453(t.ctx, rd2.mem.data(), rd2.bytes(), d, 0), 0);
  // Makes the second read fail: the first row arrives, the next call gives -298, and the third row
  // is never asked for.
  ASSERT_TRUE(vekhost::fail_read_at(d, 2));
  EXPECT_EQ(kel456(rd2.r(), v, label), 0);
  EXPECT_EQ(kel456(rd2.r(), v, label), -298);
  bool raised = false;
  // The return code alone is not enough: the failure must also be pending as a host condition.
  for (const auto &c : vekhost::pending_conditions())
    if (c.code == VEK_COND_BASE + 298) raised = true;
  EXPECT_TRUE(raised);
  vekhost::clear_conditions();
}

}  // namespace
