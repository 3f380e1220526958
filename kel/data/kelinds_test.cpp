// Loading the training table into the store: the row filters and weights, the target moments, the
// notes of a table too small to split, empty tables, failed reads and the reset of a failed load.
// Expected values are worked by hand from the fixture rows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "kel/data/keldata.h"
#include "kel/data/keldget.h"
#include "kel/grow/kelregt.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelinda.h"
#include "kel/vars/kelvars.h"

namespace {
namespace fs = std::filesystem;

constexpr uint64_t kIntervalTarget = 0x1000;
constexpr uint64_t kTargetMoments = 0x2000000;

bool has_condition(uint32_t code) {
  for (const auto &c : vekhost::pending_conditions())
    if (c.code == code) return true;
  return false;
}

// A run over one CSV training table with an interval target y and the variables named in the
// header: "f" is the frequency, "w" the weight, a name that begins with "c" a nominal input, every
// other column an interval input.
struct Load {
  fs::path dir;
  KelContext *ctx = nullptr;
  VekDataSet *table = nullptr;
  KelTgen *g = nullptr;
  KelTrov *ov = nullptr;
  int64_t blocks0 = 0;
  std::map<std::string, int32_t> position;  // of each variable in the set
  explicit Load(const std::string &csv, uint64_t model_flags = 0) {
    vekhost::clear_conditions();
    vekhost::clear_captured();
    blocks0 = vekhost::proc_pool()->stats.blocks;
    dir = fs::temp_directory_path() / ("kelinds_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "train.csv") << csv;
    std::string err;
    EXPECT_TRUE(vekhost::assign_library("KIT", dir.string(), &err)) << err;
    table = vekhost::open_data_set({"KIT", "TRAIN"}, false, &err);
    EXPECT_NE(table, nullptr) << err;
    EXPECT_EQ(kel740(&ctx), 0);
    EXPECT_EQ(kel759(ctx, 10), 0);
    ctx->data_table = table;
    ctx->model_flags |= kIntervalTarget | model_flags;
    std::string header = csv.substr(0, csv.find('\n'));
    for (size_t at = 0; at <= header.size();) {
      size_t comma = header.find(',', at);
      if (comma == std::string::npos) comma = header.size();
      std::string name = header.substr(at, comma - at);
      int32_t v = -1;
      EXPECT_EQ(kel674(ctx->variable_set, static_cast<int32_t>(name.size()), name.c_str(), &v), 0);
      const int32_t role = name == "y" ? 2 : name == "f" ? 4 : name == "w" ? 10 : 14;
      EXPECT_GE(kel687(ctx->variable_set, v, role), 0);
      EXPECT_GE(kel688(ctx->variable_set, v, name[0] == 'c' ? 0 : 2), 0);
      position[name] = v;
      at = comma + 1;
    }
    kel641(ctx->variable_set);
    EXPECT_EQ(kel895(ctx), 0);
    EXPECT_EQ(kel550(ctx->tgen, &g), 0);
    g->flag_word3 |= KEL_F3_DATA_IN_STORE;
    g->split_size = 2;
    g->flag_word4 |= KEL_F4_SPLITSIZE_GIVEN;
    EXPECT_EQ(kel753(ctx, &ov), 0);
    ov->root_id = 1;
  }
  ~Load() {
    ctx->data_table = nullptr;
    ctx->data_get_list = nullptr;
    EXPECT_EQ(kel741(ctx), 0);
    vekhost::close_data_set(table);
    EXPECT_EQ(vekhost::proc_pool()->stats.blocks, blocks0) << "every block of the run is given back";
    EXPECT_EQ(vekhost::util_file_faults().open_files, 0);
    fs::remove_all(dir);
    vekhost::clear_conditions();
  }
  // The counting pass, the store, and the reading pass.
  int run() {
    int rc = kel891(ctx);
    if (rc != 0) return rc;
    rc = KelDsetAlloc(ctx);
    if (rc != 0) return rc;
    return kel897(ctx);
  }
  // The stored values of a variable in the root.
  std::vector<double> column(const std::string &name) {
    const int32_t v = position.at(name);
    std::vector<double> out;
    int64_t rows = 0;
    EXPECT_EQ(kel004(ctx->training_data, 1, &rows, nullptr), 0);
    for (int64_t off = 0; off < rows;) {
      const double *x = nullptr;
      int64_t n = 0;
      EXPECT_EQ(kel_dget_run(ctx->training_data, v, off, rows - off, &x, &n), 0);
      out.insert(out.end(), x, x + n);
      off += n;
    }
    return out;
  }
};

}  // namespace

TEST(KelLoad, FiltersRowsByFrequencyAndWeightAndWeighsTheRest) {
  // Row 1: frequency 1e-9 drops it; row 2: 1.1e-8 keeps it with weight 1.1e-8; row 3: frequency 2 and
  // weight 3 give 6; rows 4 and 5: a missing or zero weight drops them; row 6: a missing frequency.
  Load l("y,f,w,x\n1,1e-9,1,10\n2,1.1e-8,1,20\n3,2,3,30\n4,1,,40\n5,1,0,50\n6,,1,60\n");
  ASSERT_EQ(l.run(), 0);
  EXPECT_EQ(l.ctx->observation_count, 2);
  EXPECT_EQ(l.g->training_observations, 2.0);
  EXPECT_EQ(l.g->data_totals[KEL_TOTAL_FREQUENCY], 6.0 + 1.1e-8);
  EXPECT_EQ(l.ov->train_count, 2.0);
  EXPECT_EQ(l.ov->train_weight, 6.0 + 1.1e-8);
  // The value vector holds every stored variable in the set's order.
  EXPECT_EQ(l.column("y"), (std::vector<double>{2, 3}));
  EXPECT_EQ(l.column("f"), (std::vector<double>{1.1e-8, 2}));
  EXPECT_EQ(l.column("w"), (std::vector<double>{1, 3}));
  EXPECT_EQ(l.column("x"), (std::vector<double>{20, 30}));
  // The count of the rows used is the counting pass's note; the load adds no line of its own.
  EXPECT_EQ(vekhost::captured_log().find("Using "), std::string::npos) << vekhost::captured_log();
}

TEST(KelLoad, TargetMomentsDivideByTheTotalWeight) {
  struct Case {
    const char *csv;
    double mean, variance;
  };
  const Case cases[] = {
      {"y,x\n10,1\n12,2\n", 11.0, 1.0},
      // A large common offset: the shift by the first value keeps the spread exact.
      {"y,x\n1000000001,1\n1000000002,2\n1000000003,3\n", 1000000002.0, 2.0 / 3.0},
      // Weights 1 and 3 on 0 and 4: mean 3, variance (1*9 + 3*1) / 4 = 3.
      {"y,f,x\n0,1,1\n4,3,2\n", 3.0, 3.0},
      // All equal: no spread, not a rounding residue.
      {"y,x\n5,1\n5,2\n5,3\n", 5.0, 0.0},
  };
  for (const Case &k : cases) {
    Load l(k.csv, kTargetMoments);
    ASSERT_EQ(l.run(), 0) << k.csv;
    EXPECT_DOUBLE_EQ(l.g->data_totals[KEL_TOTAL_TARGET_MEAN], k.mean) << k.csv;
    EXPECT_DOUBLE_EQ(l.g->data_totals[KEL_TOTAL_TARGET_VARIANCE], k.variance) << k.csv;
  }
}

TEST(KelLoad, TooFewRowsToSplitEndWithTheTwoNotes) {
  std::string csv = "y,x\n";
  for (int i = 1; i <= 20; ++i) csv += std::to_string(i) + "," + std::to_string(i % 3) + "\n";
  struct Case {
    int32_t split;  // given split size
    int rc;
  };
  for (const Case &k : {Case{50, 120}, Case{20, 0}, Case{21, 120}}) {
    Load l(csv);
    l.g->split_size = k.split;
    EXPECT_EQ(l.run(), k.rc) << k.split;
    const std::string log = vekhost::captured_log();
    const size_t few = log.find("too few observations"), root = log.find("root node only");
    if (k.rc == 120) {
      ASSERT_NE(few, std::string::npos) << log;
      ASSERT_NE(root, std::string::npos) << log;
      EXPECT_LT(few, root) << "600/118 comes before 600/120";
      EXPECT_EQ(l.ctx->warning_count, 2);
    } else {
      EXPECT_EQ(few, std::string::npos) << log;
      EXPECT_EQ(l.ctx->warning_count, 0);
    }
    // The rows are stored either way.
    EXPECT_EQ(l.ctx->observation_count, 20);
    EXPECT_EQ(l.g->effective_leaf_size, k.split / 2);
  }
}

TEST(KelLoad, TablesWithoutUsableRowsAndFailedReads) {
  struct Case {
    const char *what;
    const char *csv;
    uint32_t run_flags;
    bool skip_counting;  // the counting pass would end the load first
    int fail_row;        // injected read failure (0 none)
    int rc;
    uint32_t condition;  // raised (0 none)
    const char *note;    // in the log ("" none)
  };
  const Case cases[] = {
      {"a table without rows", "y,x\n", 0, true, 0, -387, 0xC012C183u, ""},
      {"every frequency 0", "y,f,x\n1,0,1\n2,0,2\n3,0,3\n", 0, true, 0, -114, 0x4012C072u, ""},
      {"every frequency 0, allowed", "y,f,x\n1,0,1\n2,0,2\n3,0,3\n", KEL_RUN_EMPTY_LOAD_OK, true, 0, 1, 0,
       "None of the 3 observations read"},
      {"a failed read is not the end of the table", "y,x\n1,1\n2,2\n3,3\n4,4\n", 0, false, 3, -298, 0xC012C12Au, ""},
      {"a failed first read", "y,x\n1,1\n2,2\n", 0, false, 1, -298, 0xC012C12Au, ""},
  };
  for (const Case &k : cases) {
    Load l(k.csv);
    l.ctx->run_flags |= k.run_flags;
    if (k.skip_counting) {
      ASSERT_EQ(kel660(l.ctx->variable_set, 7, &l.ctx->variable_count), 0);
    } else {
      ASSERT_EQ(kel891(l.ctx), 0) << k.what;
    }
    ASSERT_EQ(KelDsetAlloc(l.ctx), 0);
    if (k.fail_row > 0) {
      ASSERT_TRUE(vekhost::fail_read_at(l.table, k.fail_row));
    }
    vekhost::clear_conditions();
    EXPECT_EQ(kel897(l.ctx), k.rc) << k.what;
    if (k.condition != 0) {
      EXPECT_TRUE(has_condition(k.condition)) << k.what;
    }
    if (*k.note) {
      EXPECT_NE(vekhost::captured_log().find(k.note), std::string::npos) << k.what << vekhost::captured_log();
    }
    if (k.rc == 1) {
      EXPECT_EQ(l.ctx->observation_count, 0) << k.what;
    }
    if (k.rc < 0) {
      // The failed load keeps its page set; the reset gives its buffer back and lets a load start again.
      EXPECT_FALSE(l.ctx->training_data->flags & KEL_DSET_LOADED) << k.what;
      EXPECT_EQ(kel001(l.ctx->training_data), 0) << k.what;
    }
    vekhost::fail_read_at(l.table, 0);
  }
}

TEST(KelLoad, ReadingAgainResetsTheStoreAndPlantsANewTree) {
  Load l("y,x\n1,5\n2,6\n3,7\n");
  // The new plant's root takes its target block from the interval-target descriptor.
  int64_t bytes = 0;
  ASSERT_EQ(kel360(0, 0, 0, &bytes), 0);
  void *it = dsup_alloc(bytes);
  ASSERT_EQ(kel367(static_cast<KelIntervalTarget *>(it), 0, 0, 0, bytes), 0);
  ASSERT_EQ(kel189(l.ctx->tree, KEL_SLOT_TARGET), 0);
  ASSERT_EQ(kel190(l.ctx->tree, KEL_SLOT_TARGET, it), 0);
  ASSERT_EQ(l.run(), 0);
  EXPECT_EQ(l.column("x"), (std::vector<double>{5, 6, 7}));
  const int32_t plant = l.g->current_plant;
  ASSERT_EQ(kel898(l.ctx), 0);
  EXPECT_NE(l.g->current_plant, plant);
  KelTrov *ov = nullptr;
  ASSERT_EQ(kel198(l.ctx->tree, &ov), 0);
  EXPECT_GT(ov->root_id, 0);
  EXPECT_EQ(l.ctx->training_data->current_node, ov->root_id);
  EXPECT_EQ(l.ctx->observation_count, 3);
  EXPECT_EQ(l.column("x"), (std::vector<double>{5, 6, 7}));
}

TEST(KelLoad, TheWholeLoadCountsFirstAndWaitsForTheAllocations) {
  // A table without rows: an error, there too (the run names no table here, so neither does it).
  {
    Load l("y,f,x\n");
    EXPECT_EQ(kel896(l.ctx), -473);
    EXPECT_NE(l.ctx->training_data, nullptr) << "the store is made first";
    xprrlog(0, VEK_COND_TRACE);
    EXPECT_NE(vekhost::captured_log().find("): The training data set has no observations."), std::string::npos)
        << vekhost::captured_log();
  }
  // Rows read and none usable: an error that says why, there too.
  {
    Load l("y,f,x\n1,0,1\n2,,2\n");
    EXPECT_EQ(kel896(l.ctx), -472);
    EXPECT_NE(l.ctx->training_data, nullptr) << "the store is made first";
  }
  // Rows to count: the allocations that need the data come next (module kelinit); an error there
  // stops the load with its traceback.
  {
    Load l("y,x\n1,1\n2,2\n");
    const int rc = kel896(l.ctx);
    EXPECT_EQ(l.ctx->observation_count, 2);
    bool named = false;
    for (const auto &c : vekhost::pending_conditions()) named = named || c.file() == "kelinit";
    if (rc != 0) {
      EXPECT_LT(rc, 0);
      EXPECT_TRUE(named);
    }
  }
}

// Rows reach the store's columns a block at a time: what the store holds after the reading pass is
// what it holds when every row is written to the columns as it comes, bit for bit, with missing
// numbers, character inputs (their level codes; a blank one is missing), skipped rows, and stores
// in memory and through the utility file (512 rows a page: page ends fall inside staged blocks,
// and so does the end of a buffer smaller than the table).
TEST(KelLoad, RowsStagedForTheColumnsReadBackAsRowsWrittenOneByOne) {
  std::string csv = "y,x1,ca,x2,cb,f\n";
  const int rows = 3001;
  for (int i = 1; i <= rows; ++i) {
    csv += std::to_string(i % 97 == 0 ? -1 : i % 13) + ",";             // y
    csv += (i % 7 == 0 ? std::string() : std::to_string(i * 0.25)) + ",";  // x1, missing now and then
    csv += (i % 11 == 0 ? std::string() : "L" + std::to_string(i % 5)) + ",";
    csv += std::to_string(-i) + ".5,";
    csv += (i % 17 == 0 ? std::string() : "level " + std::to_string(i % 23)) + ",";
    csv += (i % 29 == 0 ? "0" : "1") + std::string("\n");               // f: 0 skips the row
  }
  const char *names[] = {"y", "x1", "ca", "x2", "cb", "f"};
  struct Case {
    const char *name;
    int64_t cap;  // bytes the procedure pool may still give during the reading pass; -1 no cap
  } cases[] = {{"in memory", -1}, {"through the file, buffer above a page", 60000}, {"buffer below a page", 26000}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    std::map<std::string, std::vector<uint64_t>> stored[2];
    for (int staged = 0; staged < 2; ++staged) {
      kel_dkel_staging = staged == 1;
      Load l(csv);
      ASSERT_EQ(kel891(l.ctx), 0);
      ASSERT_EQ(KelDsetAlloc(l.ctx), 0);
      auto *pool = vekhost::proc_pool();
      if (k.cap >= 0) pool->refuse_after_bytes = pool->stats.bytes + k.cap;
      const int rc = kel897(l.ctx);
      pool->refuse_after_bytes = -1;
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(l.ctx->training_data->rows_per_page, k.cap < 0 ? 0 : 512);
      EXPECT_EQ(l.ctx->observation_count, rows - rows / 29);
      for (const char *n : names) {
        const std::vector<double> c = l.column(n);
        ASSERT_EQ(static_cast<int64_t>(c.size()), l.ctx->observation_count) << n;
        std::vector<uint64_t> bits(c.size());
        std::memcpy(bits.data(), c.data(), 8 * c.size());
        stored[staged][n] = bits;
      }
    }
    for (const char *n : names) EXPECT_EQ(stored[1][n], stored[0][n]) << n;
    // A few values by hand: row 1 (first kept row), row 7 (x1 missing), row 11 (ca blank).
    const auto x1 = stored[1]["x1"];
    double first = 0;
    std::memcpy(&first, &x1[0], 8);
    EXPECT_EQ(first, 0.25);
    double seventh = 0;
    std::memcpy(&seventh, &x1[6], 8);
    EXPECT_TRUE(wzmis(seventh));
    EXPECT_EQ(stored[1]["ca"][10], 0u);  // a blank class value is the missing level 0
  }
  kel_dkel_staging = true;
}
