// Data passes over host tables: mapping data sets onto the variable set and the level-counting
// pass.  Expected counts are worked by hand from the fixture rows (and agree with pandas'
// groupby-sum on the rows that are used).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "kel/frame/kelinit.h"
#include "kel/grow/kelclat.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelctxvb.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelinda.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvbuf.h"

namespace {
namespace fs = std::filesystem;

int32_t count_of_levels(KelLevelTable *t) {
  int32_t n = 0;
  kel619(t, &n, nullptr, nullptr, nullptr);
  return n;
}

bool has_condition(uint32_t code) {
  for (const auto &c : vekhost::pending_conditions())
    if (c.code == code) return true;
  return false;
}

std::string sub_of(uint32_t code) {
  for (const auto &c : vekhost::pending_conditions())
    if (c.code == code && !c.subs.empty()) return std::string(c.subs.back().c_str());
  return "";
}

// A run context over a folder of CSV tables.
struct PassRun {
  fs::path dir;
  KelContext *ctx = nullptr;
  std::vector<VekDataSet *> open;
  explicit PassRun(const std::string &tag) {
    dir = fs::temp_directory_path() / ("kelinda_" + tag + "_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string err;
    EXPECT_TRUE(vekhost::assign_library("KIT", dir.string(), &err)) << err;
    EXPECT_EQ(kel740(&ctx), 0);
    EXPECT_EQ(kel759(ctx, 40), 0);
    vekhost::clear_conditions();
    vekhost::clear_captured();
  }
  ~PassRun() {
    ctx->data_table = nullptr;
    kel741(ctx);
    for (VekDataSet *d : open) vekhost::close_data_set(d);
    fs::remove_all(dir);
  }
  VekDataSet *table(const std::string &member, const std::string &csv) {
    std::string lower = member;
    for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::ofstream(dir / (lower + ".csv")) << csv;
    std::string err;
    VekDataSet *d = vekhost::open_data_set({"KIT", member}, false, &err);
    EXPECT_NE(d, nullptr) << err;
    open.push_back(d);
    return d;
  }
  KelVariableSet *set() { return ctx->variable_set; }
  int32_t var(const std::string &name, int32_t role, int32_t level, int32_t order = -1) {
    int32_t v = -1;
    EXPECT_EQ(kel674(set(), static_cast<int32_t>(name.size()), name.c_str(), &v), 0);
    EXPECT_GE(kel687(set(), v, role), 0);
    EXPECT_GE(kel688(set(), v, level), 0);
    if (order >= 0) {
      EXPECT_EQ(kel676(set(), v, order), 0);
    }
    return v;
  }
  // Counts the roles and gives the tree its (empty) class-target slot.
  void ready() {
    kel641(set());
    ASSERT_EQ(kel189(ctx->tree, KEL_SLOT_TARGET), 0);
  }
  KelLevelTable *levels(int32_t v) {
    void *t = nullptr;
    EXPECT_EQ(kel647(set(), v, &t), 0);
    return static_cast<KelLevelTable *>(t);
  }
  // Frequency and weight of a level found by its text; frequency -1 when the table lacks it.
  std::pair<int64_t, double> count(int32_t v, const char *text) {
    double code = -1;
    int rc = kel613(levels(v), text, static_cast<int32_t>(std::strlen(text)), &code);
    if (rc != 0) return {-1, 0};
    int64_t f = 0;
    double w = 0;
    EXPECT_EQ(kel606(levels(v), code, &f, &w), 0);
    return {f, w};
  }
};

// The fixture of the training table: y target, f frequency, c nominal input, x interval input.
const char *kTraining =
    "y,f,c,x\n"
    "a,1,red,1\n"
    "b,2,\"Red \",2\n"
    "a,0.5,blue,\n"
    "b,0,red,4\n"
    "a,1e-13,green,5\n"
    "b,1.1368683772161603e-13,red,6\n"
    "a,,red,7\n"
    "\" \",1,green,8\n"
    "a,3,\" \",9\n"
    "b,1,blue,10\n";

TEST(KelInda, CountingPassUsesOnlyWholeUsableRows) {
  PassRun r("count");
  r.ctx->data_table = r.table("TRAIN", kTraining);
  int32_t y = r.var("y", 2, 0), f = r.var("f", 4, 2), c = r.var("c", 14, 0), x = r.var("x", 14, 2);
  r.ready();
  ASSERT_EQ(kel895(r.ctx), 0);
  ASSERT_EQ(kel891(r.ctx), 0);  // the slot holds no class target: no priors to derive, not an error
  EXPECT_EQ(r.ctx->observation_count, 5);
  KelTgen *g = nullptr;
  ASSERT_EQ(kel550(r.ctx->tgen, &g), 0);
  EXPECT_DOUBLE_EQ(g->training_observations, 5);
  EXPECT_DOUBLE_EQ(g->data_totals[KEL_TOTAL_FREQUENCY], 7.5);
  EXPECT_NE(vekhost::captured_log().find("5 of the 10 observations"), std::string::npos) << vekhost::captured_log();
  // Rows 1, 2, 3, 9 and 10 are used; "Red " and "red" are one level; the blank category of row 9
  // counts on the missing level with weight 1.0 whatever the row's frequency; the green rows
  // (a tiny frequency and a blank target) count nowhere.
  EXPECT_EQ(r.count(c, "RED"), (std::pair<int64_t, double>{2, 3.0}));
  EXPECT_EQ(r.count(c, "BLUE"), (std::pair<int64_t, double>{2, 1.5}));
  EXPECT_EQ(r.count(c, "GREEN").first, -1);
  int64_t mf = 0;
  double mw = 0;
  ASSERT_EQ(kel606(r.levels(c), 0, &mf, &mw), 0);
  EXPECT_EQ(mf, 1);
  EXPECT_DOUBLE_EQ(mw, 1.0);
  EXPECT_EQ(r.count(y, "A"), (std::pair<int64_t, double>{3, 4.5}));
  EXPECT_EQ(r.count(y, "B"), (std::pair<int64_t, double>{2, 3.0}));
  EXPECT_EQ(r.count(y, " ").first, -1);
  int64_t n = 0;
  double w = 0, mean = 0, lo = 0, hi = 0;
  ASSERT_EQ(KelVsetIntStatGet(r.set(), x, &n, &w, &mean), 0);
  EXPECT_DOUBLE_EQ(mean, 6.0);  // (1*1 + 2*2 + 3*9 + 1*10) / 7
  ASSERT_EQ(kel658(r.set(), x, &lo, &hi), 0);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 10);
  int32_t policy = 0, has_missing = 0;
  ASSERT_GE(kel659(r.set(), c, &policy, &has_missing), 0);
  EXPECT_EQ(has_missing, 1);
  EXPECT_TRUE(r.ctx->model_flags & 0x1000040);  // levels counted
  (void)f;
}

TEST(KelInda, CountingPassGivesTheClassTargetItsDataPriors) {
  PassRun r("priors");
  r.ctx->data_table = r.table("TRAIN", kTraining);
  r.var("y", 2, 0), r.var("f", 4, 2), r.var("c", 14, 0), r.var("x", 14, 2);
  kel641(r.set());
  ASSERT_EQ(KelInitConformY(r.ctx), 0);
  ASSERT_EQ(kel748(r.ctx, 0, 2), 0);  // two classes, no priors yet
  ASSERT_EQ(kel895(r.ctx), 0);
  ASSERT_EQ(kel891(r.ctx), 0);
  void *slot = nullptr;
  ASSERT_EQ(kel183(r.ctx->tree, KEL_SLOT_TARGET, &slot), 0);
  double *priors = nullptr;
  ASSERT_EQ(kel476(static_cast<KelClassTarget *>(slot), nullptr, &priors, nullptr), 0);
  // Used rows weigh 4.5 for "a" (1 + 0.5 + 3) and 3.0 for "b" (2 + 1) of 7.5.
  EXPECT_DOUBLE_EQ(priors[0], 0.6);
  EXPECT_DOUBLE_EQ(priors[1], 0.4);
}

TEST(KelInda, CountingPassResults) {
  struct Case {
    const char *what;
    const char *csv;
    int fail_row;       // injected read failure (0 none)
    bool bad_target;    // the target slot holds a block that is no class target
    bool target_slot;
    int rc;
  };
  const Case cases[] = {
      {"a failed read is an error, not a short table", kTraining, 4, false, true, -298},
      {"rows read and none usable: an error that says why", "y,f,c,x\na,0,red,1\n\" \",1,red,2\n", 0, false, true,
       -472},
      {"a table without rows: an error, not a note", "y,f,c,x\n", 0, false, true, -473},
      {"a failing class-target derivation", kTraining, 0, true, true, -390},
  };
  for (const Case &k : cases) {
    PassRun r("result");
    VekDataSet *d = r.table("TRAIN", k.csv);
    r.ctx->data_table = d;
    r.var("y", 2, 0), r.var("f", 4, 2), r.var("c", 14, 0), r.var("x", 14, 2);
    kel641(r.set());
    if (k.target_slot) {
      ASSERT_EQ(kel189(r.ctx->tree, KEL_SLOT_TARGET), 0);
    }
    ASSERT_EQ(kel895(r.ctx), 0) << k.what;
    if (k.fail_row > 0) {
      ASSERT_TRUE(vekhost::fail_read_at(d, k.fail_row));
    }
    alignas(16) static unsigned char not_a_target[64];
    if (k.bad_target) {
      ASSERT_EQ(kel190(r.ctx->tree, KEL_SLOT_TARGET, not_a_target), 0);
    }
    EXPECT_EQ(kel891(r.ctx), k.rc) << k.what;
    if (k.bad_target) kel190(r.ctx->tree, KEL_SLOT_TARGET, nullptr);
    if (k.rc == -298) {
      EXPECT_TRUE(has_condition(0xC012C12Au)) << k.what;
    }
    if (k.rc == -472) {
      EXPECT_TRUE(has_condition(0xC012C1D8u)) << k.what;
    }
    if (k.rc == -473) {
      EXPECT_TRUE(has_condition(0xC012C1D9u)) << k.what;
    }
  }
}

TEST(KelInda, OrdinalLevelOrders) {
  struct Case {
    int order;
    int code_1, code_2, code_10;
  };
  // ASCENDING, ASCENDING FORMATTED ("1" < "10" < "2"), DESCENDING, DESCENDING FORMATTED, DATA ORDER.
  const Case cases[] = {{0, 1, 2, 3}, {1, 1, 3, 2}, {2, 3, 2, 1}, {3, 3, 1, 2}, {4, 3, 1, 2}};
  for (const Case &k : cases) {
    PassRun r("ord");
    r.ctx->data_table = r.table("TRAIN", "y,o\na,2\nb,10\na,1\nb,\n");
    r.var("y", 2, 0);
    int32_t o = r.var("o", 14, 1, k.order);
    r.ready();
    ASSERT_EQ(kel895(r.ctx), 0);
    ASSERT_EQ(kel891(r.ctx), 0) << k.order;
    KelLevelTable *t = r.levels(o);
    double c1 = -1, c2 = -1, c10 = -1;
    ASSERT_EQ(kel613(t, "1", 1, &c1), 0);
    ASSERT_EQ(kel613(t, "2", 1, &c2), 0);
    ASSERT_EQ(kel613(t, "10", 2, &c10), 0);
    EXPECT_EQ(c1, k.code_1) << k.order;
    EXPECT_EQ(c2, k.code_2) << k.order;
    EXPECT_EQ(c10, k.code_10) << k.order;
    int64_t mf = 0;
    ASSERT_EQ(kel606(t, 0, &mf, nullptr), 0);
    EXPECT_EQ(mf, 1) << "the missing level keeps code 0";
  }
}

TEST(KelInda, MappingNotesAndCodes) {
  const char *train = "y,x,c\na,1,u\nb,2,v\n";
  struct Case {
    const char *what;
    const char *csv;  // the other data set ("" none)
    int kind, coded;
    uint32_t catalog;
    int rc;
    const char *note;
    const char *sub;
  };
  const Case cases[] = {
      {"score variable of another type", "y,x,c\na,p,u\n", 1, 0, 0, 0, "Variable x of the score data", ""},
      {"validation variable of another type", "y,x,c\na,1,7\n", 5, 0, 0, 0, "Variable c of the validation", ""},
      {"validation data without the target", "x,c\n1,u\n", 5, 0, 0, 279, "do not contain the target", "Validation"},
      {"score data without an input", "y,z\na,1\n", 1, 0, 0, 279, "no input variable", "Scoring"},
      {"score data without the target", "x,c\n1,u\n", 1, 0, 0, 0, "", ""},
      {"coded without a catalog", "y,x,c\na,1,u\n", 1, 1, 0, -365, "", ""},
      {"coded validation data", "y,x,c\na,1,u\n", 5, 1, 0x100, -387, "", ""},
      {"an unknown kind", "y,x,c\na,1,u\n", 3, 0, 0, -388, "", ""},
  };
  for (const Case &k : cases) {
    PassRun r("map");
    r.ctx->data_table = r.table("TRAIN", train);
    int32_t y = r.var("y", 2, 0), x = r.var("x", 14, 2), c = r.var("c", 14, 0);
    ASSERT_EQ(kel895(r.ctx), 0);
    VekDataSet *other = r.table("OTHER", k.csv);
    r.ctx->run_flags |= k.catalog;
    vekhost::clear_conditions();
    vekhost::clear_captured();
    VekGetList *list = nullptr;
    KelValueBuffer *buffer = nullptr;
    EXPECT_EQ(kel894(r.ctx, k.kind, k.coded, other, &list, &buffer), k.rc) << k.what;
    if (*k.note) {
      EXPECT_NE(vekhost::captured_log().find(k.note), std::string::npos) << k.what << vekhost::captured_log();
    }
    if (*k.sub) {
      EXPECT_EQ(sub_of(0xC012C000u | 279), k.sub) << k.what;
      vekhost::clear_captured();
      xprrlog(0, 0xC012C000u | 279);
      EXPECT_NE(vekhost::captured_log().find("Module error 279: The data set cannot be used (" + std::string(k.sub) +
                                             ")."),
                std::string::npos)
          << vekhost::captured_log();
    }
    if (k.rc == 0 && std::strstr(k.note, "Variable") != nullptr) {
      EXPECT_EQ(r.ctx->warning_count, 1) << k.what;
    }
    if (k.rc == 0) {
      // A second mapping gives the same slots.
      int32_t p1[3], p2[3];
      int32_t vars[3] = {y, x, c};
      for (int i = 0; i < 3; ++i) kel669(r.set(), vars[i], k.kind, &p1[i]);
      kel755(buffer);
      buffer = nullptr;
      ASSERT_EQ(kel894(r.ctx, k.kind, k.coded, other, &list, &buffer), 0);
      for (int i = 0; i < 3; ++i) kel669(r.set(), vars[i], k.kind, &p2[i]);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(p1[i], p2[i]) << k.what;
      kel755(buffer);
    }
  }
}

TEST(KelInda, TrainingMapping) {
  PassRun r("train");
  r.ctx->data_table = r.table("TRAIN", "y,x,c\na,1,u\nb,2,v\n");
  int32_t y = r.var("y", 2, 0), x = r.var("x", 14, 2), c = r.var("c", 14, 0), z = r.var("z", 14, 2);
  ASSERT_EQ(kel895(r.ctx), 0);
  int32_t p = 0, raw = -1, width = -1;
  EXPECT_EQ(kel669(r.set(), y, 4, &p), 0);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(kel669(r.set(), x, 4, &p), 0);
  EXPECT_EQ(p, 2);
  EXPECT_EQ(kel669(r.set(), z, 4, &p), 1);  // not in the data set: no position, no message
  ASSERT_EQ(kel655(r.set(), c, 4, &raw, &width, nullptr), 0);
  EXPECT_EQ(raw, 1);
  ASSERT_EQ(kel655(r.set(), x, 4, &raw, nullptr, nullptr), 0);
  EXPECT_EQ(raw, 0);
  char text[40];
  int32_t len = 0;
  ASSERT_EQ(kel650(r.set(), x, 40, text, &len), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(len)), "BEST12.");
  // A second mapping rebuilds the slot and the buffer.
  KelValueBuffer *first = r.ctx->training_values;
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(kel895(r.ctx), 0);
  EXPECT_EQ(kel669(r.set(), x, 4, &p), 0);
  EXPECT_EQ(p, 2);
  // A character variable declared interval stops the mapping with its name.
  PassRun bad("train2");
  bad.ctx->data_table = bad.table("TRAIN", "y,x,c\na,1,u\n");
  bad.var("y", 2, 0), bad.var("c", 14, 2);
  EXPECT_EQ(kel895(bad.ctx), 273);
  EXPECT_EQ(sub_of(0xC012C000u | 273), "c");
  EXPECT_EQ(kel_inda_other_ds_vars(bad.ctx, 1, 0, nullptr), -387);
}

}  // namespace

// A dropped variable's status names the variable and why it was dropped.
TEST(KelInda, DroppedVariableSaysWhy) {
  const struct {
    int code;
    const char *line;
  } cases[] = {
      {288, "The variable c cannot be used and is dropped: it has more levels than a level table holds (32767)."},
      {139, "The variable c cannot be used and is dropped: its level table cannot be laid out for the levels it holds."},
  };
  for (const auto &k : cases) {
    PassRun r("drop");
    const int32_t v = r.var("c", 2, 2);
    EXPECT_EQ(kel_inda_msg_remove_var(r.set(), k.code, v), 294);
    xprrlog(0, VEK_COND_BASE + 294);
    EXPECT_NE(vekhost::captured_log().find("ERROR: Module error 294: " + std::string(k.line)), std::string::npos)
        << vekhost::captured_log();
  }
}

// An interval target whose sums, weighted by the frequencies, overflow is an error that names
// them: the split search would find no worth and the tree would silently stay the root.  Large
// values whose sums stay finite are counted as before.
TEST(KelInda, IntervalTargetSumsThatOverflowAreAnError) {
  const struct {
    const char *csv;
    int rc;
  } cases[] = {
      {"y,f,x\n6e100,1,1\n7e100,1,2\n5e100,1,3\n", 0},
      {"y,f,x\n6e154,1,1\n7e154,1,2\n5e154,1,3\n", -440},  // squares beyond 1.8e308
      {"y,f,x\n6e4,1e154,1\n7e4,1e154,2\n5e4,1e154,3\n", -440},  // the weighted sum squared
      {"y,f,x\n6e4,1e300,1\n7e4,1e300,2\n5e4,1e300,3\n", -440},
  };
  for (const auto &k : cases) {
    PassRun r("overflow");
    r.ctx->data_table = r.table("TRAIN", k.csv);
    r.var("y", 2, 2), r.var("f", 4, 2), r.var("x", 14, 2);
    r.ctx->model_flags |= 0x1000;  // an interval target
    kel641(r.set());
    ASSERT_EQ(kel895(r.ctx), 0) << k.csv;
    EXPECT_EQ(kel891(r.ctx), k.rc) << k.csv;
    if (k.rc != 0) {
      xprrlog(0, VEK_COND_TRACE);
      EXPECT_NE(vekhost::captured_log().find("are too large: their sums overflow (frequency total"), std::string::npos)
          << vekhost::captured_log();
    }
  }
}

// A target whose variance is small beside the search's absolute tolerance (a node's corrected sum
// of squares of at most 1e-12 is no variation) is counted as it is, with a warning that names the
// tolerance; a target of ordinary scale, or a constant one, gets none.
TEST(KelInda, SmallIntervalTargetIsWarnedOf) {
  const struct {
    const char *csv;
    bool warned;
  } cases[] = {
      {"y,f,x\n6e-6,1,1\n7e-6,1,2\n5e-6,1,3\n", true},   // variance 6.7e-13
      {"y,f,x\n6,1,1\n7,1,2\n5,1,3\n", false},
      {"y,f,x\n1e6,1,1\n1e6,1,2\n1e6,1,3\n", false},
      {"y,f,x\n1000006e-3,1,1\n1000007e-3,1,2\n1000005e-3,1,3\n", false},  // a far mean, variance 0.67
  };
  for (const auto &k : cases) {
    PassRun r("small");
    r.ctx->data_table = r.table("TRAIN", k.csv);
    r.var("y", 2, 2), r.var("f", 4, 2), r.var("x", 14, 2);
    r.ctx->model_flags |= 0x1000;  // an interval target
    kel641(r.set());
    ASSERT_EQ(kel895(r.ctx), 0) << k.csv;
    const uint8_t before = r.ctx->warning_count;
    EXPECT_EQ(kel891(r.ctx), 0) << k.csv;
    const bool warned = vekhost::captured_log().find("absolute tolerance 1e-12") != std::string::npos;
    EXPECT_EQ(warned, k.warned) << k.csv << vekhost::captured_log();
    EXPECT_EQ(r.ctx->warning_count - before, k.warned ? 1 : 0) << k.csv;
  }
  // The variance the warning names: (1 + 0 + 1) / 3 x 1e-12 of the first case.
  PassRun r("small2");
  r.ctx->data_table = r.table("TRAIN", cases[0].csv);
  r.var("y", 2, 2), r.var("f", 4, 2), r.var("x", 14, 2);
  r.ctx->model_flags |= 0x1000;
  kel641(r.set());
  ASSERT_EQ(kel895(r.ctx), 0);
  EXPECT_EQ(kel891(r.ctx), 0);
  EXPECT_NE(vekhost::captured_log().find("variance 6.66667e-13 is small"), std::string::npos) << vekhost::captured_log();
}

// A generated table of 4000 rows: a frequency with missing and zero values (rows not used), a
// nominal input of about 300 levels written in either case and sometimes blank, and an interval
// input with missing values.  Every level's frequency and weight, the missing level's, and the
// interval statistics equal the sums formed here over the used rows in row order.  The level
// memo of the pass holds far fewer places than levels, so codes found in it and in the table
// both count.
namespace {

// The counting pass over generated rows against the counts and sums formed row by row here.
void count_generated_rows() {
  std::mt19937 rng(31);
  std::string csv = "y,f,c,x\n";
  struct Level {
    int64_t n = 0;
    double w = 0;
  };
  std::map<std::string, Level> levels;
  Level missing;
  int64_t used = 0, xn = 0;
  double total = 0, xw = 0, xs = 0, lo = 0, hi = 0;
  for (int i = 0; i < 40000; ++i) {
    const char *y = rng() % 2 ? "a" : "b";
    std::string f = std::to_string(1 + rng() % 400);
    f.insert(f.size() > 2 ? f.size() - 2 : 0, f.size() > 2 ? "." : "0.");
    if (rng() % 50 == 0) f = "";
    else if (rng() % 60 == 0) f = "0";
    const int k = static_cast<int>(rng() % 300);
    std::string c = (rng() % 3 ? "L" : "l") + std::to_string(k);
    if (rng() % 40 == 0) c = "";
    std::string x = std::to_string(static_cast<int>(rng() % 200000) - 100000);
    x.insert(x.size() - (x.size() > 4 ? 3 : 0), x.size() > 4 ? "." : "");
    if (rng() % 25 == 0) x = "";
    csv += std::string(y) + "," + f + "," + c + "," + x + "\n";
    const double w = f.empty() ? 0 : std::strtod(f.c_str(), nullptr);
    if (f.empty() || !(w > 1.1368683772161603e-13)) continue;
    ++used;
    total += w;
    if (c.empty()) {
      ++missing.n;
      missing.w += 1.0;
    } else {
      std::string key = c;
      key[0] = 'L';
      ++levels[key].n;
      levels[key].w += w;
    }
    if (!x.empty()) {
      const double v = std::strtod(x.c_str(), nullptr);
      lo = xn == 0 ? v : std::min(lo, v);
      hi = xn == 0 ? v : std::max(hi, v);
      ++xn;
      xw += w;
      xs += w * v;
    }
  }
  PassRun r("generated");
  r.ctx->data_table = r.table("TRAIN", csv);
  r.var("y", 2, 0), r.var("f", 4, 2);
  const int32_t c = r.var("c", 14, 0), x = r.var("x", 14, 2);
  r.ready();
  ASSERT_EQ(kel895(r.ctx), 0);
  ASSERT_EQ(kel891(r.ctx), 0);
  EXPECT_EQ(r.ctx->observation_count, used);
  KelTgen *g = nullptr;
  ASSERT_EQ(kel550(r.ctx->tgen, &g), 0);
  EXPECT_EQ(g->data_totals[KEL_TOTAL_FREQUENCY], total);
  EXPECT_EQ(count_of_levels(r.levels(c)), static_cast<int32_t>(levels.size()) + 1);
  for (const auto &[key, l] : levels) EXPECT_EQ(r.count(c, key.c_str()), (std::pair<int64_t, double>{l.n, l.w})) << key;
  int64_t mf = 0;
  double mw = 0;
  ASSERT_EQ(kel606(r.levels(c), 0, &mf, &mw), 0);
  EXPECT_EQ(mf, missing.n);
  EXPECT_EQ(mw, missing.w);
  int64_t n = 0;
  double w = 0, mean = 0, min = 0, max = 0;
  ASSERT_EQ(KelVsetIntStatGet(r.set(), x, &n, &w, &mean), 0);
  EXPECT_EQ(n, xn);
  EXPECT_EQ(w, xw);
  EXPECT_EQ(mean, xs / xw);
  ASSERT_EQ(kel658(r.set(), x, &min, &max), 0);
  EXPECT_EQ(min, lo);
  EXPECT_EQ(max, hi);
  int32_t policy = 0, has_missing = 0;
  ASSERT_GE(kel659(r.set(), x, &policy, &has_missing), 0);
  EXPECT_EQ(has_missing, 1);
}

}  // namespace

// Several blocks of rows: on several threads the rows are read ahead while the blocks before are
// counted; the counts and sums are those of one thread and of the rows taken one by one.
TEST(KelInda, CountingPassMatchesSumsFormedRowByRow) {
  const std::string threads_before = vekhost::get_option("THREADS");
  for (const char *threads : {"NO", "YES"}) {
    SCOPED_TRACE(std::string("THREADS=") + threads);
    vekhost::set_option("THREADS", threads);
    count_generated_rows();
  }
  vekhost::set_option("THREADS", threads_before);
}

// A read that fails in a later block fails the counting pass with the host's status, on one thread
// and on several (where the block is read on another thread and its failure made on the step's).
TEST(KelInda, FailedReadInALaterBlockFailsTheCount) {
  std::string csv = "y,x\n";
  for (int i = 0; i < 40000; ++i) csv += std::string(i % 3 ? "a" : "b") + "," + std::to_string(i % 17) + "\n";
  const std::string threads_before = vekhost::get_option("THREADS");
  for (const char *threads : {"NO", "YES"}) {
    SCOPED_TRACE(std::string("THREADS=") + threads);
    vekhost::set_option("THREADS", threads);
    PassRun r("failed");
    r.ctx->data_table = r.table("TRAIN", csv);
    r.var("y", 2, 0), r.var("x", 14, 2);
    r.ready();
    ASSERT_EQ(kel895(r.ctx), 0);
    ASSERT_TRUE(vekhost::fail_read_at(r.ctx->data_table, 20000));
    vekhost::clear_conditions();
    EXPECT_EQ(kel891(r.ctx), -298);
    EXPECT_TRUE(has_condition(0xC012C12Au));
    vekhost::fail_read_at(r.ctx->data_table, 0);
  }
  vekhost::set_option("THREADS", threads_before);
}
