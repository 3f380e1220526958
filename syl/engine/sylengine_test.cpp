// The engine's training input: the memory and utility-file stores, the choice of where the rows are
// kept within the memory size, the copy and the reading back in blocks, the rows left out, and the
// gate of the statements (end of initialisation, the derived treatment target).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kel/grow/kelmbud.h"
#include "kel/grow/kelmnod.h"
#include "kel/grow/kelwing.h"
#include "kel/score/keluqds.h"
#include "kel/grow/kelclat.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelvstore.h"
#include "kel/rules/kelnlib.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylinds.h"
#include "syl/engine/sylengine_testutil.h"
#include "host/test_conditions.h"

namespace {
using syltest::Step;

using syltest::Frame;

std::vector<int64_t> read_ram(SylRamStore *s, int64_t maximum) {
  std::vector<int64_t> blocks;
  for (;;) {
    double *rows = nullptr;
    int64_t left = 0;
    if (syl124(s, &rows, &left, nullptr) == 1) break;
    const int64_t n = std::min(left, maximum);
    blocks.push_back(n);
    syl131(s, n);
  }
  return blocks;
}

TEST(SylRamStore, ReadsBackInBlocksAndRewinds) {
  Frame f([](KelContext *ctx) {
    int64_t bytes = 0;
    syl120(0, &bytes);
    std::vector<unsigned char> record(static_cast<size_t>(bytes));
    auto *s = reinterpret_cast<SylRamStore *>(record.data());
    ASSERT_EQ(syl125(ctx, s, bytes, 25, 2, 0), 0);
    double *data = nullptr;
    int64_t capacity = 0;
    int32_t per_row = 0;
    ASSERT_EQ(syl123(s, &data, &capacity, &per_row), 0);
    EXPECT_EQ(capacity, 25);
    EXPECT_EQ(per_row, 2);
    double *rows = nullptr;
    int64_t left = 0;
    EXPECT_EQ(syl124(s, &rows, &left, nullptr), 1) << "nothing committed yet";
    for (int i = 0; i < 50; ++i) data[i] = i;
    ASSERT_EQ(syl130(s, 25), 0);
    EXPECT_EQ(read_ram(s, 10), (std::vector<int64_t>{10, 10, 5}));
    ASSERT_EQ(syl129(s), 0);
    ASSERT_EQ(syl124(s, &rows, &left, nullptr), 0);
    EXPECT_EQ(rows[0], 0);
    EXPECT_EQ(left, 25);
    EXPECT_EQ(syl121(s), 0);
    EXPECT_EQ(syl124(nullptr, &rows, &left, nullptr), -390);
    // A store too large for 2^53 bytes is refused before anything is taken.
    EXPECT_EQ(syl125(ctx, s, bytes, int64_t{1} << 50, 8, 0), -287);
  });
}

// Rows of 52,428 doubles: ten to a page of the host's 4 MiB.
constexpr int32_t kWide = 52428;

// Writes `total` rows of kWide doubles into a store opened for writing, each row's first value its
// number; with `area_after_last`, the next area is fetched after the last row too.
void write_numbered_rows(SylUtilityFileStore *s, int64_t total, bool area_after_last) {
  double *area = nullptr;
  int64_t free_rows = 0, written = 0;
  ASSERT_EQ(syl145(s, &area, &free_rows), 0);
  while (written < total) {
    const int64_t n = std::min(free_rows, total - written);
    for (int64_t r = 0; r < n; ++r) area[r * kWide] = static_cast<double>(written + r);
    ASSERT_EQ(syl150(s, n), 0);
    written += n;
    if (written < total || area_after_last) {
      ASSERT_EQ(syl146(s, &area, &free_rows), 0);
    }
  }
}

TEST(SylUtilityFileStore, PagesOfTenRowsWrittenAndReadBack) {
  for (int64_t total : {25, 20}) {
    Frame f([&](KelContext *) {
      int64_t bytes = 0;
      syl140(&bytes);
      std::vector<unsigned char> record(static_cast<size_t>(bytes));
      auto *s = reinterpret_cast<SylUtilityFileStore *>(record.data());
      int64_t page = 0, per_page = 0;
      ASSERT_EQ(syl147(s, bytes, total, kWide, &page, &per_page), 0);
      ASSERT_EQ(per_page, 10);
      ASSERT_NO_FATAL_FAILURE(write_numbered_rows(s, total, true));
      // The area fetched for rows that never came is given back: the page count stays.
      ASSERT_EQ(syl141(s), 0);
      ASSERT_EQ(syl144(s, total), 0);
      EXPECT_EQ(s->page_count, total == 25 ? 3 : 2);
      ASSERT_EQ(syl149(s), 0);
      std::vector<int64_t> blocks;
      int64_t expect = 0;
      for (;;) {
        double *rows = nullptr;
        int64_t count = 0;
        const int rc = syl148(s, &rows, 10, &count);
        if (rc == 1) break;
        ASSERT_EQ(rc, 0);
        blocks.push_back(count);
        for (int64_t r = 0; r < count; ++r) EXPECT_EQ(rows[r * kWide], static_cast<double>(expect++));
      }
      EXPECT_EQ(blocks, total == 25 ? (std::vector<int64_t>{10, 10, 5}) : (std::vector<int64_t>{10, 10}));
      EXPECT_EQ(syl143(s), 0);
    });
  }
}

// Pages read ahead into one of two blocks while the other is served: 55 rows in six pages read two
// pages a block, in order, the last block short; the end begins nothing; a rewind and a close wait
// for a read still running; a read at once is refused while one runs.
TEST(SylUtilityFileStore, PagesReadAheadIntoTwoBlocks) {
  Frame f([&](KelContext *) {
    constexpr int64_t kTotal = 55;
    int64_t bytes = 0;
    syl140(&bytes);
    std::vector<unsigned char> record(static_cast<size_t>(bytes));
    auto *s = reinterpret_cast<SylUtilityFileStore *>(record.data());
    ASSERT_EQ(syl147(s, bytes, kTotal, kWide, nullptr, nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(write_numbered_rows(s, kTotal, false));
    ASSERT_EQ(syl144(s, kTotal), 0);
    ASSERT_EQ(s->page_count, 6);
    constexpr int64_t kRoom = 20;
    std::vector<double> a(static_cast<size_t>(kRoom * kWide), -1), b(a);
    auto first_of = [](const std::vector<double> &v, int64_t rows) {
      std::vector<double> got;
      for (int64_t r = 0; r < rows; ++r) got.push_back(v[static_cast<size_t>(r * kWide)]);
      return got;
    };
    auto from = [](int64_t first, int64_t rows) {
      std::vector<double> want;
      for (int64_t r = 0; r < rows; ++r) want.push_back(static_cast<double>(first + r));
      return want;
    };
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      ASSERT_EQ(syl149(s), 0);
      int64_t count = 0, ahead = 0;
      ASSERT_EQ(syl_dxcb_read_pages(s, a.data(), kRoom, 2, &count), 0);
      ASSERT_EQ(syl_dxcb_read_pages_ahead(s, b.data(), kRoom, 2, &ahead), 0);
      EXPECT_EQ(syl_dxcb_read_pages(s, a.data(), kRoom, 2, &count), -387) << "a read is running";
      EXPECT_EQ(first_of(a, count), from(0, 20));
      ASSERT_EQ(syl_dxcb_wait_pages(s), 0);
      ASSERT_EQ(ahead, 20);
      EXPECT_EQ(first_of(b, ahead), from(20, 20));
      ASSERT_EQ(syl_dxcb_read_pages_ahead(s, a.data(), kRoom, 2, &ahead), 0);
      ASSERT_EQ(syl_dxcb_wait_pages(s), 0);
      ASSERT_EQ(ahead, 15);
      EXPECT_EQ(first_of(a, ahead), from(40, 15));
      EXPECT_EQ(syl_dxcb_read_pages_ahead(s, b.data(), kRoom, 2, &ahead), 1) << "the end";
      EXPECT_EQ(syl_dxcb_wait_pages(s), 0);
    }
    // A rewind with a read running waits for it and starts again at the first page.
    ASSERT_EQ(syl149(s), 0);
    int64_t count = 0, ahead = 0;
    ASSERT_EQ(syl_dxcb_read_pages(s, a.data(), kRoom, 2, &count), 0);
    ASSERT_EQ(syl_dxcb_read_pages_ahead(s, b.data(), kRoom, 2, &ahead), 0);
    ASSERT_EQ(syl149(s), 0);
    std::fill(b.begin(), b.end(), -1.0);
    ASSERT_EQ(syl_dxcb_read_pages(s, b.data(), kRoom, 2, &count), 0);
    EXPECT_EQ(first_of(b, count), from(0, 20));
    ASSERT_EQ(syl_dxcb_read_pages_ahead(s, a.data(), kRoom, 2, &ahead), 0);
    EXPECT_EQ(syl143(s), 0) << "closed with a read running";
  });
}

TEST(SylUtilityFileStore, RowsLargerThanAPageAndARefusedPage) {
  Frame f([](KelContext *) {
    int64_t page = -1, per_page = -1;
    EXPECT_EQ(syl142(524289, &page, &per_page), 1);
    EXPECT_EQ(page, 0);
    EXPECT_EQ(per_page, 0);
    int64_t bytes = 0;
    syl140(&bytes);
    std::vector<unsigned char> record(static_cast<size_t>(bytes));
    auto *s = reinterpret_cast<SylUtilityFileStore *>(record.data());
    ASSERT_EQ(syl147(s, bytes, 5, 4, nullptr, nullptr), 0);
    vekhost::UtilFileFaults &x = vekhost::util_file_faults();
    x.fail_call = x.page_calls + 1;
    double *area = nullptr;
    int64_t free_rows = 0;
    EXPECT_EQ(syl145(s, &area, &free_rows), -298);
    x.fail_call = -1;
    EXPECT_EQ(syl143(s), 0);
  });
}

// ----- where the rows are kept ---------------------------------------------------------------------

struct Choice {
  int rc = -1;
  int32_t mode = -1;
  int64_t block = 0, reserved_kb = 0, budget_kb = 0;
  int32_t requested_after = -1;
};

// The mode chosen for 204,800 planned rows of 5 variables (8,000 KB of data) with a pass that needs
// 64 KB at the least and 128 KB to do all its work.
Choice choose(int32_t requested, int64_t budget_kb, int32_t kind = KEL_KIND_BOOST) {
  Choice c;
  Frame f([&](KelContext *ctx) {
    KelTgen *g = ctx->tgen;
    g->model_kind = kind;
    g->training_observations = 204800;
    g->memory_size = budget_kb;
    g->kel714_option = requested;
    SylTrainInput in{};
    in.header.type_tag = SYL_TRAIN_INPUT_TAG;
    in.variable_count = 5;
    c.rc = syl_inds_where_to_keep_the_data(ctx, &in);
    c.mode = in.mode;
    c.block = in.block_size;
    c.reserved_kb = g->engine_memory[0];
    c.budget_kb = g->memory_size;
    c.requested_after = g->kel714_option;
    if (c.rc > 165) xprrlog(0, VEK_COND_BASE + static_cast<uint32_t>(c.rc));
  });
  return c;
}

TEST(SylTrainInput, ModeChosenWithinTheMemorySize) {
  const int64_t data_kb = 8000, pass_kb = 64;
  // Automatic: the data and one pass of 10-row blocks fit: memory; a kilobyte less: a utility file.
  Choice c = choose(SYL_KEEP_AUTO, data_kb + pass_kb);
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(c.mode, SYL_KEEP_MEMORY);
  EXPECT_EQ(c.reserved_kb, data_kb + 1);
  c = choose(SYL_KEEP_AUTO, data_kb + pass_kb - 1);
  EXPECT_EQ(c.mode, SYL_KEEP_FILE);
  EXPECT_EQ(c.block, 4194304 / 40) << "rows of a 4 MiB page";
  EXPECT_EQ(c.reserved_kb, 4096 + 1);
  // Memory asked for but too small: the note, and the utility file.
  vekhost::clear_captured();
  c = choose(SYL_KEEP_MEMORY, data_kb + pass_kb - 1);
  EXPECT_EQ(c.mode, SYL_KEEP_FILE);
  EXPECT_NE(vekhost::captured_log().find("needs 8.25754e+06 bytes, more than the memory size of 8.25651e+06 bytes"),
            std::string::npos)
      << vekhost::captured_log();
  EXPECT_EQ(choose(SYL_KEEP_FILE, data_kb + pass_kb).mode, SYL_KEEP_FILE);
  c = choose(SYL_KEEP_REREAD, data_kb + pass_kb);
  EXPECT_EQ(c.mode, SYL_KEEP_REREAD);
  EXPECT_EQ(c.block, 1048576 / 40);
  EXPECT_EQ(c.reserved_kb, (1048576 / 40) * 40 / 1024 + 1);
  // A budget larger than needed is lowered to what the pass and the data take.
  c = choose(SYL_KEEP_AUTO, 1000000);
  EXPECT_EQ(c.mode, SYL_KEEP_MEMORY);
  const double total = 131072.0 + (data_kb + 1) * 1024.0;
  EXPECT_EQ(c.budget_kb, static_cast<int64_t>(std::floor(total / 1024)) + 1);
  // Below one pass: 378 with both numbers.
  vekhost::clear_captured();
  c = choose(SYL_KEEP_AUTO, 32);
  EXPECT_EQ(c.rc, 378);
  EXPECT_NE(vekhost::captured_log().find("65536 bytes needed, 32768 bytes given"), std::string::npos)
      << vekhost::captured_log();
  // The training data store asked for on a tree but too large: the utility file, and the block says so.
  c = choose(SYL_KEEP_STORE, data_kb + pass_kb - 1, KEL_KIND_TREE);
  EXPECT_EQ(c.mode, SYL_KEEP_FILE);
  EXPECT_EQ(c.requested_after, SYL_KEEP_FILE);
}

// ----- the copy and the reading back ----------------------------------------------------------------

// The values of variable a read back block by block (at most 10 rows a block).
std::vector<double> read_back(KelContext *ctx, std::vector<int64_t> *blocks) {
  std::vector<double> values;
  auto *in = static_cast<SylTrainInput *>(ctx->train_input);
  int32_t a = 0;
  EXPECT_EQ(kel651(ctx->variable_set, 1, "a", &a), 0);
  EXPECT_EQ(syl167(ctx, in), 0);
  for (;;) {
    double *block = nullptr;
    int64_t count = 0;
    const int rc = syl165(ctx, in, &block, 10, &count);
    if (rc == 1) break;
    EXPECT_EQ(rc, 0);
    if (rc != 0) break;
    blocks->push_back(count);
    for (int64_t r = 0; r < count; ++r) values.push_back(block[r * in->row_stride + a - 1]);
  }
  return values;
}

TEST(SylTrainInput, RowsReadBackEqualTheTableInEveryMode) {
  std::vector<double> expect;
  for (int i = 0; i < 25; ++i) expect.push_back(i + (i % 10) / 10.0);
  struct Case {
    const char *place;
    int32_t mode;
  };
  for (const Case &c : {Case{"ram", SYL_KEEP_MEMORY}, Case{"disk", SYL_KEEP_FILE}, Case{"source", SYL_KEEP_REREAD}}) {
    Step s(std::string(" data=kit.train;\n target y;\n input a b;\n performance ") + c.place +
               ";\n interact;\n %put i=&syserr;\nquit;\n",
           "TREEBOOST");
    ASSERT_TRUE(s.logged("i=0\n")) << s.log;
    auto *in = static_cast<SylTrainInput *>(s.ctx()->train_input);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->mode, c.mode) << c.place;
    std::vector<int64_t> blocks;
    EXPECT_EQ(read_back(s.ctx(), &blocks), expect) << c.place;
    EXPECT_EQ(blocks, (std::vector<int64_t>{10, 10, 5})) << c.place;
    // A second pass reads the same rows.
    blocks.clear();
    EXPECT_EQ(read_back(s.ctx(), &blocks).size(), 25u) << c.place;
  }
}

TEST(SylTrainInput, RowsWithoutFrequencyAreLeftOut) {
  // Frequencies 0, missing, 1e-9 and the threshold itself leave their rows out.
  const std::string table = "y,a,f\n1,1,1\n0,2,0\n1,3,\n0,4,1e-9\n1,5,2\n0,6,1.053671212772351e-08\n1,7,3\n0,8,1\n";
  Step s(" data=kit.extra;\n target y;\n input a;\n freq f;\n interact;\n %put i=&syserr;\nquit;\n", "TREEBOOST",
         table);
  // Code 4: a root this small cannot be split (a warning of the allocations).
  ASSERT_TRUE(s.logged("i=4\n")) << s.log;
  auto *in = static_cast<SylTrainInput *>(s.ctx()->train_input);
  ASSERT_NE(in, nullptr);
  std::vector<int64_t> blocks;
  EXPECT_EQ(read_back(s.ctx(), &blocks), (std::vector<double>{1, 5, 7, 8}));
  double observations = 0, frequency = 0;
  ASSERT_EQ(syl162(in, &observations, &frequency, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(observations, 4);
  EXPECT_EQ(frequency, 7);
  KelTrov *ov = nullptr;
  ASSERT_EQ(kel198(s.ctx()->tree, &ov), 0);
  EXPECT_EQ(ov->train_count, 4) << "the totals go to the overview at the end of the rows";
  EXPECT_EQ(ov->train_weight, 7);
}

TEST(SylTrainInput, ZeroPriorLevelsAreLeftOut) {
  // The penalised-regression kind keeps the target as it is (boosting trains on a pseudo target).
  Step s(" data=kit.train proc=plr;\n target y;\n input a b;\n performance source;\n interact;\nquit;\n");
  auto *in = static_cast<SylTrainInput *>(s.ctx()->train_input);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(in->mode, SYL_KEEP_REREAD);
  int16_t excluded[2] = {0, 1};  // no row of level 1
  in->excluded_levels = excluded;
  in->excluded_count = 2;
  int32_t y = 0;
  ASSERT_EQ(kel651(s.ctx()->variable_set, 1, "y", &y), 0);
  ASSERT_EQ(y, in->target_position);
  ASSERT_EQ(syl167(s.ctx(), in), 0);
  int64_t taken = 0;
  for (;;) {
    double *block = nullptr;
    int64_t count = 0;
    if (syl165(s.ctx(), in, &block, 100, &count) != 0) break;
    for (int64_t r = 0; r < count; ++r) EXPECT_NE(block[r * in->row_stride + y - 1], 1.0);
    taken += count;
  }
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, 25);
  in->excluded_levels = nullptr;
}

TEST(SylTrainInput, ZeroPriorClassesFromTheDecisionData) {
  Step s(" data=kit.train proc=plr;\n target c;\n input a b;\n"
         " decision decdata=kit.extra decvars=accept priorvar=p;\n performance source;\n interact;\n"
         " %put i=&syserr;\nquit;\n",
         "SYLVA", "c,accept,p\nu,1,1\nv,2,0\nw,3,1\n");
  ASSERT_TRUE(s.logged("i=0\n") || s.logged("i=4\n")) << s.log;
  auto *in = static_cast<SylTrainInput *>(s.ctx()->train_input);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(in->excluded_levels, nullptr) << s.log;
  ASSERT_EQ(in->excluded_count, 3);
  EXPECT_EQ(std::vector<int16_t>(in->excluded_levels, in->excluded_levels + 3), (std::vector<int16_t>{0, 1, 0}));
  std::vector<int64_t> blocks;
  read_back(s.ctx(), &blocks);
  int64_t rows = 0;
  for (int64_t b : blocks) rows += b;
  EXPECT_EQ(rows, 17) << "the 8 rows of level v are left out";
}

TEST(SylTrainInput, BadInput) {
  // An empty table: an error that names it, and nothing kept.
  Step empty(" data=kit.extra;\n target y;\n input a;\n interact;\n %put i=&syserr;\nquit;\n", "TREEBOOST",
             "y,a\n");
  EXPECT_TRUE(empty.logged("): The training data set KIT.EXTRA has no observations.\n")) << empty.log;
  EXPECT_TRUE(empty.logged("i=20000\n")) << empty.log;
  EXPECT_EQ(empty.ctx()->train_input, nullptr);
  // A memory size below one pass.
  Step small(" data=kit.train;\n target y;\n input a;\n performance memsize=1 k;\n interact;\n %put i=&syserr;\nquit;\n",
             "TREEBOOST");
  EXPECT_TRUE(small.logged("65536 bytes needed, 1024 bytes given")) << small.log;
  EXPECT_TRUE(small.logged("i=1012\n"));
  EXPECT_EQ(small.ctx()->train_input, nullptr) << "nothing kept";
  // A page of the utility file refused while the rows are copied: the statement fails and the
  // utility file goes with the record; a later INTERACT starts again and keeps the rows.
  vekhost::UtilFileFaults &x = vekhost::util_file_faults();
  const int64_t open_before = x.open_files;
  x.fail_call = x.page_calls + 2;
  Step refused(" data=kit.train;\n target y;\n input a;\n performance disk;\n interact;\n %put i=&syserr;\n"
               "run;\n interact;\n %put j=&syserr;\nquit;\n",
               "TREEBOOST");
  x.fail_call = -1;
  EXPECT_TRUE(refused.logged("i=1012\n")) << refused.log;
  EXPECT_TRUE(refused.logged("j=0\n")) << refused.log;
  auto *in = static_cast<SylTrainInput *>(refused.ctx()->train_input);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->mode, SYL_KEEP_FILE);
  EXPECT_EQ(x.open_files, open_before + 1) << "only the second statement's file is open";
}

// ----- a table of 200,000 rows ---------------------------------------------------------------------

// A three-class target c (u, v, w in turn), a = the row number, b = row number mod 7 and a
// frequency f that is 0, missing, 1e-9 or 2.5 in rows 1, 2, 3 and 4 of each thousand and 1
// elsewhere.  Class v has prior 0.
struct BigTable {
  static constexpr int kRows = 200000;
  std::string csv = "c,a,b,f\n";
  std::vector<double> kept;  // a of the rows training takes, in order
  double frequency = 0;
  BigTable() {
    csv.reserve(static_cast<size_t>(kRows) * 18);
    for (int i = 0; i < kRows; ++i) {
      const int k = i % 1000;
      const char *f = k == 1 ? "0" : k == 2 ? "" : k == 3 ? "1e-9" : k == 4 ? "2.5" : "1";
      csv += "uvw"[i % 3];
      csv += "," + std::to_string(i) + "," + std::to_string(i % 7) + "," + f + "\n";
      if (i % 3 == 1 || k == 1 || k == 2 || k == 3) continue;
      kept.push_back(i);
      frequency += k == 4 ? 2.5 : 1;
    }
  }
};

const BigTable &big_table() {
  static const BigTable t;
  return t;
}

struct BigCase {
  int32_t requested;
  int64_t budget_kb;
  int32_t mode;
  int64_t budget_kb_after;  // the memory size once the rows are placed
  bool noted;               // note 600/161: memory asked for, too small
  bool copied;              // the rows are copied and read back (else the choice alone)
  bool keep_budget;         // the memory size stays as given (a quarter of it holds both pages)
};

TEST(SylTrainInput, TwoHundredThousandRowsKeptWithinTheMemorySize) {
  const BigTable &t = big_table();
  // Counted apart (Python): 132,933 rows kept, frequency 133,132.5.
  ASSERT_EQ(t.kept.size(), 132933u);
  ASSERT_EQ(t.frequency, 133132.5);
  // The rows planned are those the counting pass takes: 133,066 (the class of prior 0 and the
  // frequencies 0 and missing left out; 1e-9 is left out only when the rows are read).  Five
  // variables (c, a, b, f and the decision variable accept): 5,322,640 bytes of data.  One pass of
  // 10-row blocks takes at least 64 KB and does all its work with 128 KB (the stand-in planner).
  const double data_bytes = 5.0 * 133066 * 8;
  const int64_t pass_kb = 64, sufficient_kb = 128;
  // The smallest budget in kilobytes that holds the data and one pass: 5,388,176 bytes -> 5,262 KB.
  const auto fits_kb = static_cast<int64_t>(std::ceil((data_bytes + pass_kb * 1024) / 1024));
  ASSERT_EQ(fits_kb, 5262);
  // What is kept: in memory floor(data / 1024) + 1 = 5,198 KB, which with the pass's 128 KB is more
  // than that budget (left as it is); in the utility file one 4 MiB page + 1 KB; read again,
  // floor(1048576 / 40) rows of 40 bytes + 1 KB.  A budget above the pass and what is kept drops to
  // floor(total / 1024) + 1 kilobytes.
  const int64_t file_total_kb = sufficient_kb + (4096 + 1) + 1;
  const int64_t reread_total_kb = sufficient_kb + (26214 * 40 / 1024 + 1) + 1;
  // The first case is the step's own; for the others the rows are placed again over the same table
  // and variables, the place chosen anew.
  const BigCase cases[] = {
      {SYL_KEEP_AUTO, fits_kb, SYL_KEEP_MEMORY, fits_kb, false, true, false},
      {SYL_KEEP_AUTO, fits_kb - 1, SYL_KEEP_FILE, file_total_kb, false, true, false},
      {SYL_KEEP_MEMORY, fits_kb - 1, SYL_KEEP_FILE, file_total_kb, true, false, false},
      {SYL_KEEP_REREAD, 102400, SYL_KEEP_REREAD, reread_total_kb, false, true, false},
      // Pages read two at a time into one block: the rows of both, packed, in one block.
      {SYL_KEEP_FILE, 102400, SYL_KEEP_FILE, 102400, false, true, true},
  };
  Step s(" data=kit.big proc=plr;\n target c;\n input a b;\n freq f;\n"
         " decision decdata=kit.dec decvars=accept priorvar=p;\n performance memsize=" +
             std::to_string(fits_kb) + " k;\n interact;\n %put i=&syserr;\nquit;\n",
         "SYLVA", "", "", {{"big", t.csv}, {"dec", "c,accept,p\nu,1,1\nv,2,0\nw,3,1\n"}});
  ASSERT_TRUE(s.logged("i=0\n") || s.logged("i=4\n")) << s.log;
  KelContext *ctx = s.ctx();
  for (const BigCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.requested) + " " + std::to_string(c.budget_kb) + " KB");
    std::string log = s.log;
    if (&c != &cases[0]) {
      vekhost::clear_captured();
      int rc = -1;
      vekhost::run_in_frame([&] {
        // A fresh record with the step's positions and left-out levels; the old one released.
        auto *old = static_cast<SylTrainInput *>(ctx->train_input);
        int64_t bytes = 0;
        syl160(&bytes);
        auto *in = static_cast<SylTrainInput *>(vmalcp_handler(v_global_gcb_anchor->proc_pool, bytes, 8196));
        ASSERT_NE(in, nullptr);
        std::memset(static_cast<void *>(in), 0, static_cast<size_t>(bytes));
        in->header = old->header;
        in->variable_count = old->variable_count;
        in->row_stride = old->row_stride;
        in->target_position = old->target_position;
        in->frequency_position = old->frequency_position;
        in->excluded_levels = old->excluded_levels;
        in->excluded_count = old->excluded_count;
        old->excluded_levels = nullptr;
        ASSERT_EQ(syl161(old), 0);
        vmfree_handler(v_global_gcb_anchor->proc_pool, old, -1, 0);
        ctx->train_input = in;
        s.tgen()->memory_size = c.budget_kb;
        s.tgen()->kel714_option = c.requested;
        if (c.keep_budget) s.tgen()->flag_word2 |= 0x1000000u;
        else s.tgen()->flag_word2 &= ~0x1000000u;
        rc = syl_inds_where_to_keep_the_data(ctx, in);
        if (rc == 0 && c.copied) rc = syl_inds_relocate_data(ctx, in);
      });
      log = vekhost::captured_log();
      ASSERT_EQ(rc, 0) << log;
    }
    auto *in = static_cast<SylTrainInput *>(ctx->train_input);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->variable_count, 5);
    EXPECT_EQ(ctx->observation_count, 133066);
    EXPECT_EQ(in->mode, c.mode);
    EXPECT_EQ(s.tgen()->memory_size, c.budget_kb_after);
    // 5,388,176 bytes needed (64 KB and the data), 5,387,264 given.
    EXPECT_EQ(log.find("needs 5.38818e+06 bytes, more than the memory size of 5.38726e+06 bytes") != std::string::npos,
              c.noted)
        << log;
    if (!c.copied) continue;
    if (c.mode == SYL_KEEP_FILE) {
      ASSERT_NE(in->file, nullptr);
      EXPECT_EQ(in->block_size, 4194304 / 40) << "rows of a 4 MiB page";
      EXPECT_EQ(in->file->page_count, 2) << "104,857 rows in the first page, 28,076 in the second";
      EXPECT_EQ(in->gathered != nullptr, c.keep_budget);
      int64_t served = 0;
      ASSERT_EQ(syl162(in, nullptr, nullptr, nullptr, &served, nullptr), 0);
      EXPECT_EQ(served, (c.keep_budget ? 2 : 1) * (4194304 / 40)) << "the rows of a block at most";
    }
    if (c.mode == SYL_KEEP_REREAD) {
      EXPECT_EQ(in->block_size, 1048576 / 40);
    }
    // The rows of frequency above 1e-9 outside the class of prior 0; the pages are read again.
    for (int pass = 0; pass < (c.mode == SYL_KEEP_FILE ? 2 : 1); ++pass) {
      std::vector<int64_t> blocks;
      EXPECT_TRUE(read_back(ctx, &blocks) == t.kept) << "pass " << pass;
      int64_t short_blocks = 0;
      for (int64_t b : blocks) short_blocks += b < 10 ? 1 : 0;
      // Only the last block is short, and in the file read page by page the last of the first page too.
      EXPECT_EQ(short_blocks, c.mode == SYL_KEEP_FILE && !c.keep_budget ? 2 : 1);
    }
    double observations = 0, frequency = 0;
    ASSERT_EQ(syl162(in, &observations, &frequency, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(observations, static_cast<double>(t.kept.size()));
    EXPECT_EQ(frequency, t.frequency);
    KelTrov *ov = nullptr;
    ASSERT_EQ(kel198(ctx->tree, &ov), 0);
    EXPECT_EQ(ov->train_count, static_cast<double>(t.kept.size()));
    EXPECT_EQ(ov->train_weight, t.frequency);
    ov->train_count = ov->train_weight = 0;  // the next case writes them again
  }
}

// ----- the gate -----------------------------------------------------------------------------------

TEST(SylGate, DerivedTreatmentTargetAddedOnce) {
  Step s(" data=kit.treat regression;\n target y;\n treatment t;\n input a;\n interact;\n %put i=&syserr;\nquit;\n",
         "TREEBOOST");
  int32_t v = 0, role = 0, count = 0;
  ASSERT_EQ(kel651(s.ctx()->variable_set, 9, "0_TREAT_Y", &v), 0) << s.log;
  ASSERT_EQ(kel667(s.ctx()->variable_set, v, &role), 0);
  EXPECT_EQ(role, 17);
  ASSERT_EQ(kel660(s.ctx()->variable_set, 7, &count), 0);
  // The shared library does not conform the parameters of a treatment model yet (-387 there): the
  // second pass skips conforming and only looks for the derived target.
  s.ctx()->model_flags |= SYL_MODEL_CONFORMED;
  vekhost::run_in_frame([&] { EXPECT_EQ(syl_min_end_initialization(s.ctx()), 0) << s.log; });
  int32_t again = 0;
  ASSERT_EQ(kel660(s.ctx()->variable_set, 7, &again), 0);
  EXPECT_EQ(again, count);
}

TEST(SylGate, InteractOpensTheNamedTableOrStops) {
  // The training table is named but not open (a run that closed it, a model read back): the
  // interactive statement opens it by library and member, or stops with 261 when it cannot.
  const syltest::fs::path dir = syltest::fs::temp_directory_path() / ("sylgate_" + std::to_string(::getpid()));
  syltest::fs::create_directories(dir);
  std::ofstream(dir / "rows.csv") << "y,a\n1,1\n0,2\n1,3\n";
  struct Case {
    const char *member;
    bool opens;
  };
  for (const Case &c : {Case{"ROWS", true}, Case{"NOSUCH", false}}) {
    Frame f([&](KelContext *ctx) {
      std::string err;
      ASSERT_TRUE(vekhost::assign_library("GATE", dir.string(), &err)) << err;
      std::memcpy(ctx->training_libref, "GATE    ", 8);
      ctx->training_member.length = static_cast<int16_t>(std::strlen(c.member));
      std::memset(ctx->training_member.text, ' ', sizeof ctx->training_member.text);
      std::memcpy(ctx->training_member.text, c.member, std::strlen(c.member));
      ctx->model_flags |= SYL_MODEL_CONFORMED;
      const int rc = kel308(ctx, nullptr, -200);
      if (c.opens) {
        EXPECT_NE(ctx->data_table, nullptr) << c.member << " " << rc << vekhost::captured_log();
        EXPECT_FALSE(has_condition(261));
        if (ctx->data_table != nullptr) xoclose(ctx->data_table, 0);
        ctx->data_table = nullptr;
      } else {
        EXPECT_EQ(rc, -261) << vekhost::captured_log();
        EXPECT_TRUE(has_condition(261));
        EXPECT_EQ(ctx->data_table, nullptr);
        EXPECT_EQ(ctx->model_flags & SYL_INIT_BEGUN, 0ull) << "the interactive mode stays closed";
      }
    });
  }
  syltest::fs::remove_all(dir);
}

TEST(SylGate, StatesWithoutAModel) {
  Frame f([](KelContext *ctx) {
    EXPECT_EQ(kel308(ctx, nullptr, -299), 0);
    EXPECT_EQ(kel308(ctx, nullptr, -250), 0);
    EXPECT_EQ(kel308(ctx, nullptr, -191), 191) << "training needs the interactive mode";
    EXPECT_EQ(kel308(ctx, nullptr, -200), 198) << "no training data named";
    EXPECT_EQ(kel308(ctx, nullptr, -189), 0) << "CVLAMBDA opens the interactive mode without data";
    EXPECT_EQ(kel308(ctx, nullptr, -250), 188);
    EXPECT_EQ(kel308(ctx, nullptr, -191), 0);
    EXPECT_EQ(ctx->tgen->maximum_new_depth, 50);
    EXPECT_EQ(kel308(ctx, nullptr, -195), 0);
    EXPECT_EQ(ctx->tgen->maximum_new_depth, 1);
    EXPECT_NE(ctx->run_flags & SYL_RUN_EDITING, 0u);
    ctx->run_flags |= SYL_RUN_LOCKED;
    EXPECT_EQ(kel308(ctx, nullptr, -147), 196);
    EXPECT_EQ(kel308(ctx, nullptr, -149), 0);
    EXPECT_EQ(kel309(ctx, nullptr, -149), -387);
  });
}

// ----- library entries this deliverable does not carry --------------------------------------------

TEST(SylNoLibrary, EntriesAnswerWithoutOutputOrAsNotAvailable) {
  Frame f([](KelContext *ctx) {
    int32_t count = 7, total = 9;
    EXPECT_EQ(kel852(ctx, nullptr, 1, 4, nullptr, &count), 0);
    EXPECT_EQ(count, 0);
    count = 7;
    EXPECT_EQ(kel853(ctx, nullptr, 0, 0, nullptr, -1, 0, nullptr, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(kel085(ctx), 0);
    EXPECT_EQ(kel086(ctx, 1, 1, nullptr), 0);
    EXPECT_EQ(kel088(ctx), 0);
    EXPECT_EQ(kel749(ctx), 0);
    // The callers of these two use what they hand back: nothing is handed back.
    KelRule *rule = reinterpret_cast<KelRule *>(&count);
    EXPECT_EQ(kel565(ctx->tree, 1, 2, 2, 2, 0, 3, &rule), -387);
    EXPECT_EQ(rule, nullptr);
    count = 7;
    EXPECT_EQ(kel148(nullptr, nullptr, 0, &count, &total, 0, nullptr, nullptr, nullptr), -387);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(total, 0);
  });
}

}  // namespace

// The training pool: sized from the memory budget, the data kept and the derived variables, made
// once, and never below 1.001 times what a pass needs at least.
namespace pool {
struct Sizing {
  int64_t memory_kb;
  int64_t derived;
  int64_t refuse_above;  // sized pools larger than this cannot be made (-1: any)
  int rc;
  int64_t size;
};
std::string needed_given;  // the text of the last run's status 378

Sizing run(const Sizing &in) {
  Sizing out = in;
  Frame f([&](KelContext *ctx) {
    KelTgen *g = nullptr;
    ASSERT_EQ(kel550(ctx->tgen, &g), 0);
    g->memory_size = in.memory_kb;
    g->engine_memory[0] = KEL_MEM_UNSET;
    g->engine_memory[1] = in.derived;
    syltest::planner().minimum = 1000000;
    syltest::planner().task = 400000;
    vekhost::pool_refuse_sized_above(in.refuse_above);
    double pool_bytes = -1, task_bytes = -1;
    out.rc = syl_rday_make_pool(ctx, &pool_bytes, &task_bytes);
    for (const vekhost::Condition &k : vekhost::pending_conditions())
      if (k.code == VEK_COND_BASE + 378) needed_given = vekhost::condition_text(k);
    vekhost::pool_refuse_sized_above(-1);
    out.size = ctx->pass_pool_size;
    if (out.rc == 0) {
      EXPECT_EQ(pool_bytes, static_cast<double>(ctx->pass_pool_size));
      EXPECT_EQ(task_bytes, pool_bytes - 600000);
    }
    kel741(ctx);
  });
  syltest::planner() = syltest::Planner{};
  return out;
}
}  // namespace pool

TEST(SylTrainingPool, SizedFromTheBudgetAndStepsDown) {
  // The request is 1.001 x the minimum of 1,000,000 truncated: 1,000,999 (1.001 is not exact in
  // binary).  Available = memory KiB x 1024 - derived bytes.
  const pool::Sizing cases[] = {
      {1000, 23001, -1, 0, 1000999},    // available equal to the request: made at the request
      {1000, 23002, -1, 378, 0},        // one byte less: below a pass, the host not asked
      {1500, 0, -1, 0, 1000999},        // 1,536,000 available, within a MiB of the request: the request
      {10743, 0, -1, 0, 11000832},      // made at all that is available
      {10743, 0, 5500000, 0, 5000934},  // 11,000,832, 9,000,866, 7,000,900, 5,000,934: steps of 1,999,966
      {10743, 0, 1500000, 0, 1000999},  // ... 3,000,968, then within a MiB: the request itself
      {10743, 0, 1000998, 377, 0},      // not even the request: the last try
  };
  for (const pool::Sizing &c : cases) {
    vekhost::clear_conditions();
    vekhost::clear_captured();
    pool::needed_given.clear();
    const pool::Sizing r = pool::run(c);
    EXPECT_EQ(r.rc, c.rc) << c.memory_kb << " " << c.derived << " " << c.refuse_above;
    // A memory size too small for the request: the bytes needed (the request, the derived bytes) and
    // given go with the status, and nothing says that memory ran out.
    if (c.rc == 378) {
      EXPECT_NE(pool::needed_given.find("1.024e+06 bytes needed, 1.024e+06 bytes given"), std::string::npos)
          << pool::needed_given;
      EXPECT_EQ(vekhost::captured_log().find("Out of memory"), std::string::npos) << vekhost::captured_log();
    }
    if (c.rc == 0) {
      EXPECT_EQ(r.size, c.size) << c.memory_kb << " " << c.derived << " " << c.refuse_above;
    }
  }
}

TEST(SylTrainingPool, NotesKeepsResetsAndCountsBlocks) {
  Frame f([](KelContext *ctx) {
    KelTgen *g = nullptr;
    ASSERT_EQ(kel550(ctx->tgen, &g), 0);
    g->memory_size = 4000;
    g->engine_memory[0] = 100;  // KiB of data kept in memory
    g->engine_memory[1] = 0;
    syltest::planner().minimum = 1000000;
    syltest::planner().task = 400000;
    vekhost::clear_captured();
    int64_t budget = 0;
    ASSERT_EQ(syl_rday_task_budget(ctx, &budget), 0);
    EXPECT_EQ(ctx->pass_pool_size, 3900 * 1024);
    EXPECT_EQ(budget, 3900 * 1024 - 600000);
    EXPECT_NE(vekhost::captured_log().find("The training pool holds 3993600 bytes."), std::string::npos)
        << vekhost::captured_log();
    // Kept for the run: a second call neither makes a pool nor notes one.
    VekPool *made = ctx->pass_pool;
    vekhost::clear_captured();
    ASSERT_EQ(syl_rday_task_budget(ctx, &budget), 0);
    EXPECT_EQ(ctx->pass_pool, made);
    EXPECT_EQ(vekhost::captured_log().find("training pool"), std::string::npos);
    // Blocks are counted 264 bytes above their content; a reset empties the pool and the count.
    void *a = syl_rday_take(ctx, 100);
    void *b = syl_rday_take(ctx, 1000);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(ctx->pass_pool_in_use, 364 + 1264);
    syl_rday_give(ctx, a);
    EXPECT_EQ(ctx->pass_pool_in_use, 1264);
    EXPECT_EQ(ctx->pass_pool_peak, 364 + 1264);
    // The measured peak: what the host holds (1000 + 8 bytes), raised only.
    ASSERT_EQ(syl193(ctx), 0);
    EXPECT_EQ(ctx->pass_pool_measured_peak, 1008);
    ASSERT_EQ(syl_rday_reset_pool(ctx), 0);
    ASSERT_EQ(syl193(ctx), 0);
    EXPECT_EQ(ctx->pass_pool_measured_peak, 1008);
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
    EXPECT_EQ(static_cast<vekhost::HostPool *>(ctx->pass_pool)->stats.bytes, 0);
    // A block larger than the pool: the out-of-memory message and -374.
    vekhost::clear_captured();
    EXPECT_EQ(syl_rday_take(ctx, 3900 * 1024), nullptr);
    ASSERT_FALSE(vekhost::pending_conditions().empty());
    EXPECT_EQ(vekhost::pending_conditions().back().code, VEK_COND_BASE + 374);
    vekhost::clear_conditions();
    // The structures of a pass outgrow the pool made: -379; task bytes beyond 2^53: -287.
    syltest::planner().minimum = 5000000;
    syltest::planner().task = 1000;
    EXPECT_EQ(syl_rday_task_budget(ctx, &budget), -379);
    vekhost::clear_conditions();
    syltest::planner().minimum = 1000000;
    ctx->pass_pool_size = int64_t{1} << 60;
    EXPECT_EQ(syl_rday_task_budget(ctx, &budget), -287);
    vekhost::clear_conditions();
    ctx->pass_pool_size = 3900 * 1024;
    // The planner's failure is passed up with the pool untouched.
    syltest::planner().fail = -387;
    EXPECT_EQ(syl_rday_task_budget(ctx, &budget), -387);
    EXPECT_EQ(ctx->pass_pool, made);
    vekhost::clear_conditions();
    EXPECT_EQ(kel741(ctx), 0);
  });
  syltest::planner() = syltest::Planner{};
}

TEST(SylTrainingPool, GenericKeepsQuietAndRefusedRequestsFailCleanly) {
  Frame f([](KelContext *ctx) {
    KelTgen *g = nullptr;
    ASSERT_EQ(kel550(ctx->tgen, &g), 0);
    g->memory_size = 1000;
    g->engine_memory[0] = KEL_MEM_UNSET;
    g->engine_memory[1] = 23002;
    syltest::planner().minimum = 1000000;
    ctx->run_flags |= KEL_RUN_GENERIC;
    vekhost::clear_captured();
    EXPECT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 378);
    EXPECT_EQ(vekhost::captured_log().find("Out of memory"), std::string::npos) << vekhost::captured_log();
    vekhost::clear_conditions();
    // Room for the request that the host cannot give: 377, quietly under GENERIC.
    g->engine_memory[1] = 0;
    vekhost::pool_refuse_sized_above(1000998);
    EXPECT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 377);
    vekhost::pool_refuse_sized_above(-1);
    EXPECT_EQ(vekhost::captured_log().find("Out of memory"), std::string::npos) << vekhost::captured_log();
    // No pool the host knows of: its status and -298.
    EXPECT_EQ(syl193(ctx), -298);
    vekhost::clear_conditions();
    g->engine_memory[1] = 0;
    // Each request of the pool refused in turn: the taker answers null with -374, nothing leaks.
    vekhost::pool_refuse_in_attached(2);
    ASSERT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 0);
    vekhost::pool_refuse_in_attached(-1);
    EXPECT_NE(syl_rday_take(ctx, 10), nullptr);
    EXPECT_EQ(syl_rday_take(ctx, 10), nullptr);
    EXPECT_EQ(vekhost::pending_conditions().back().code, VEK_COND_BASE + 374);
    vekhost::clear_conditions();
    EXPECT_NE(syl_rday_take(ctx, 10), nullptr);
    EXPECT_EQ(ctx->pass_pool_in_use, 2 * 274);
    EXPECT_EQ(kel741(ctx), 0);
  });
  syltest::planner() = syltest::Planner{};
}

// The node stack on the small tree.
namespace stack {
void build_tree(KelContext *ctx) { syltest::build_small_tree(ctx); }

KelNgen *stats(KelContext *ctx, int32_t node) {
  KelNgen *s = nullptr;
  EXPECT_EQ(syl_node_statistics(ctx, node, 0, &s), 0);
  return s;
}

// The identifiers from the head, checking both links and the flags on the way.
std::vector<int32_t> listed(KelContext *ctx) {
  std::vector<int32_t> ids;
  const KelTgen *g = ctx->tgen;
  const KelNgen *previous = nullptr;
  for (const KelNgen *s = g->task_stack_head; s != nullptr; s = s->stack_next) {
    EXPECT_EQ(s->stack_previous, previous);
    EXPECT_TRUE(s->ngen_flags & KEL_NGEN_ON_STACK);
    ids.push_back(s->node_id);
    previous = s;
  }
  EXPECT_EQ(static_cast<size_t>(g->task_stack_count), ids.size());
  return ids;
}

using Ids = std::vector<int32_t>;
}  // namespace stack

TEST(SylNodeStack, AddDeleteAndBranch) {
  Frame f([](KelContext *ctx) {
    stack::build_tree(ctx);
    for (int32_t id : {3, 4, 5, 6}) ASSERT_EQ(SylTaskNodeStackAdd(ctx, nullptr, id, 0, nullptr), 0);
    ASSERT_EQ(SylTaskNodeStackAdd(ctx, nullptr, 4, 0, stack::stats(ctx, 4)), 0);  // twice: stays where it is
    EXPECT_EQ(stack::listed(ctx), (stack::Ids{6, 5, 4, 3}));
    struct Case {
      int32_t node;
      stack::Ids after;
    } cases[] = {{6, {5, 4, 3}}, {3, {5, 4}}, {2, {5, 4}}, {5, {4}}, {4, {}}, {4, {}}};  // head, tail, absent ...
    ASSERT_EQ(SylTaskNodeStackAdd(ctx, nullptr, 6, 0, nullptr), 0);
    for (const Case &c : cases) {
      ASSERT_EQ(SylTaskNodeStackDelete(ctx, nullptr, c.node, 0, nullptr), 0);
      EXPECT_EQ(stack::listed(ctx), c.after) << c.node;
      const KelNgen *s = stack::stats(ctx, c.node);
      EXPECT_FALSE(s->ngen_flags & KEL_NGEN_ON_STACK);
      EXPECT_EQ(s->stack_previous, nullptr);
      EXPECT_EQ(s->stack_next, nullptr);
    }
    // A middle node.
    for (int32_t id : {3, 4, 5}) ASSERT_EQ(SylTaskNodeStackAdd(ctx, nullptr, id, 0, nullptr), 0);
    ASSERT_EQ(SylTaskNodeStackDelete(ctx, nullptr, 4, 0, nullptr), 0);
    EXPECT_EQ(stack::listed(ctx), (stack::Ids{5, 3}));
    // Branching the root into 3: the children in its place, the last at the head; a child already
    // on the stack stays where it is.
    ASSERT_EQ(SylTaskNodeStackAdd(ctx, nullptr, 1, 0, nullptr), 0);
    ASSERT_EQ(SylTaskNodeStackBranch(ctx, nullptr, 1, 0, nullptr), 0);
    EXPECT_EQ(stack::listed(ctx), (stack::Ids{4, 2, 5, 3}));
    EXPECT_FALSE(stack::stats(ctx, 1)->ngen_flags & KEL_NGEN_ON_STACK);
    // A node that is not in the tree: the lookup's 1, the stack unchanged.
    EXPECT_EQ(SylTaskNodeStackAdd(ctx, nullptr, 40, 0, nullptr), 1);
    vekhost::clear_conditions();
    EXPECT_EQ(stack::listed(ctx), (stack::Ids{4, 2, 5, 3}));
    // Copying one node's statistics onto another keeps the stack: each keeps its own place.
    ASSERT_EQ(kel312(stack::stats(ctx, 6), stack::stats(ctx, 2)), 0);  // 6 is not stacked, 2 is
    ASSERT_EQ(kel312(stack::stats(ctx, 5), stack::stats(ctx, 1)), 0);  // 5 is stacked, 1 is not
    EXPECT_EQ(stack::stats(ctx, 1)->stack_next, nullptr);
    EXPECT_FALSE(stack::stats(ctx, 1)->ngen_flags & KEL_NGEN_ON_STACK);
    EXPECT_EQ(stack::listed(ctx), (stack::Ids{4, 6, 5, 3}));  // node 2's record now says 6
  });
}

namespace stack {
struct Sweep {
  std::vector<int32_t> visited;
  int32_t branch = -1;   // this node is branched when visited
  int32_t finish = -1;   // this node leaves the stack when visited
  int32_t missing = -1;  // this node answers 1
};
int step(KelContext *ctx, int32_t node, int32_t plant, void *arg) {
  auto *s = static_cast<Sweep *>(arg);
  s->visited.push_back(node);
  if (node == s->missing) return 1;
  if (node == s->branch) return SylTaskNodeStackBranch(ctx, nullptr, node, plant, nullptr);
  if (node == s->finish) return SylTaskNodeStackDelete(ctx, nullptr, node, plant, nullptr);
  return 0;
}
}  // namespace stack

TEST(SylNodeStack, SweepsUntilNothingNewAtTheHead) {
  struct Case {
    stack::Ids pushed;  // in push order
    int32_t branch, finish, missing;
    stack::Ids visited, left;
    int rc;
  } cases[] = {
      {{3, 4, 5}, -1, -1, -1, {5, 4, 3}, {5, 4, 3}, 0},       // nothing changes: each once
      {{5, 1}, 1, -1, -1, {1, 5, 4, 3, 2}, {4, 3, 2, 5}, 0},  // the children in the next sweep, 5 not again
      {{3, 1}, 1, -1, -1, {1, 3, 4, 2}, {4, 2, 3}, 0},        // child 3 already there: stays, not again
      {{3, 4}, -1, 4, -1, {4, 3}, {3}, 0},                    // the head finishes
      {{3, 4}, -1, -1, 3, {4, 3}, {4, 3}, -387},              // no statistics
      {{}, -1, -1, -1, {}, {}, 0},                            // an empty stack
  };
  for (const Case &c : cases) {
    Frame f([&](KelContext *ctx) {
      stack::build_tree(ctx);
      for (int32_t id : c.pushed) ASSERT_EQ(SylTaskNodeStackAdd(ctx, nullptr, id, 0, nullptr), 0);
      stack::Sweep s;
      s.branch = c.branch;
      s.finish = c.finish;
      s.missing = c.missing;
      EXPECT_EQ(syl_task_node_stack_sweep(ctx, &stack::step, &s), c.rc);
      vekhost::clear_conditions();
      EXPECT_EQ(s.visited, c.visited);
      EXPECT_EQ(stack::listed(ctx), c.left);
    });
  }
}
