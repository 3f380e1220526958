// Reading a node's values and the node statistic accumulators: chunking in memory and through a
// utility file, frequency-weight products, rule branches, ranges, means, row lists, branch scans,
// and the class, interval and plot families on their vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dsup/vekds.h"
#include "host/host.h"
#include "kel/data/keldata.h"
#include "kel/data/keldbud.h"
#include "kel/data/keldget.h"
#include "kel/data/keldstat.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregt.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"

namespace {

double mv() { return dsup_missing(); }

// A loaded store of the given rows (row-major, V values each); positions of the target, the
// frequency and the weight variable as given.  rows_in_buffer > 0 forces the utility file.
struct Store {
  KelTrainingDataSet *ds = nullptr;
  std::vector<void *> blocks;
  Store(const std::vector<std::vector<double>> &rows, int32_t target = 1, int32_t freq = -1, int32_t weight = -1,
        int64_t rows_in_buffer = 0) {
    int64_t bytes = 0;
    kel000(&bytes);
    ds = static_cast<KelTrainingDataSet *>(dsup_alloc(bytes));
    EXPECT_EQ(kel005(ds, bytes, target, freq, weight), 0);
    const auto nv = static_cast<int32_t>(rows.empty() ? 1 : rows[0].size());
    KelDataPageSet *ps = nullptr;
    EXPECT_EQ(kel008(ds, nv, rows_in_buffer > 0 ? -rows_in_buffer : 0, 1, 0, nullptr, &ps), 0);
    for (const auto &r : rows) EXPECT_EQ(kel009(ps, r.data()), 0);
    int64_t n = 0;
    EXPECT_EQ(kel007(ds, &n), 0);
  }
  ~Store() {
    kel001(ds);
    dsup_free(ds);
    for (void *b : blocks) dsup_free(b);
  }
  // An interval rule on `input`: x < cut goes to branch 1, else 2; missing values to `missing`.
  KelRule *rule(int32_t input, double cut, int32_t missing) {
    int64_t bytes = 0;
    EXPECT_EQ(kel097(4, KEL_RULE_INTERVAL, 2, 0, 0, &bytes), 0);
    void *b = dsup_alloc(bytes);
    blocks.push_back(b);
    EXPECT_EQ(kel107(b, bytes, KEL_RULE_INTERVAL, 2, 4, 0), 0);
    auto *r = static_cast<KelRule *>(b);
    EXPECT_EQ(kel120(r, input, "<"), 0);
    EXPECT_EQ(kel121(r, cut, -1), 0);
    EXPECT_EQ(kel122(r, -1), 0);
    if (missing > 0) {
      EXPECT_EQ(kel123(r, missing), 0);
    }
    return r;
  }
};

std::vector<std::vector<double>> column(const std::vector<double> &y) {
  std::vector<std::vector<double>> rows;
  for (double v : y) rows.push_back({v});
  return rows;
}

// The chunk sizes of a walk over the current node.
std::vector<int64_t> chunks(KelTrainingDataSet *ds, int32_t input) {
  std::vector<int64_t> out;
  EXPECT_EQ(kel_dget_fw_init(ds, nullptr, input), 0);
  int64_t rows = ds->last_row - ds->first_row + 1;
  for (int64_t off = 0; off < rows;) {
    EXPECT_EQ(kel_dget_fw(ds, off, nullptr), 0);
    out.push_back(ds->chunk_rows);
    for (int64_t i = 0; i < ds->chunk_rows; ++i) EXPECT_EQ(ds->input_buffer[i], static_cast<double>(ds->first_row - 1 + off + i));
    off += ds->chunk_rows;
  }
  kel_dget_fw_finish(ds);
  return out;
}

}  // namespace

TEST(KelNodeValues, ChunksAreAtMost2048RowsOrOnePage) {
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 5000; ++i) rows.push_back({1.0, static_cast<double>(i)});
  Store ram(rows);
  EXPECT_EQ(chunks(ram.ds, 2), (std::vector<int64_t>{2048, 2048, 904}));
  Store file(rows, 1, -1, -1, 300);  // spills: 512 rows on a page
  ASSERT_EQ(file.ds->rows_per_page, 512);
  std::vector<int64_t> expect(9, 512);
  expect.push_back(5000 - 9 * 512);
  EXPECT_EQ(chunks(file.ds, 2), expect);
  // A node that starts inside a page: its first chunk ends at the page's end.
  const int64_t counts[] = {700, 4300};
  ASSERT_EQ(kel020(kel_dset_row_block(file.ds), 1, 2, 2, counts), 0);
  ASSERT_EQ(kel004(file.ds, 3, nullptr, nullptr), 0);
  EXPECT_EQ(chunks(file.ds, 2).front(), 1024 - 700);
}

TEST(KelNodeValues, FrequencyWeightProductsTotalsAndRuleBranches) {
  // Columns: target, frequency, weight, input.
  Store s({{0, 3, 0.5, 1.0}, {1, 2, 2.0, mv()}, {1, 1, 1.0, 9.0}}, 1, 2, 3);
  KelRule *r = s.rule(4, 5.0, 2);
  ASSERT_EQ(kel_dget_fw_init(s.ds, r, 4), 0);
  EXPECT_EQ(s.ds->frequency_total, 0.0);
  ASSERT_EQ(kel_dget_fw(s.ds, 0, r), 0);
  EXPECT_EQ(s.ds->chunk_rows, 3);
  EXPECT_EQ(s.ds->fw_buffer[0], 1.5);
  EXPECT_EQ(s.ds->fw_buffer[1], 4.0);
  EXPECT_EQ(s.ds->frequency_total, 6.0);
  EXPECT_EQ(s.ds->branch_buffer[0], 1);
  EXPECT_EQ(s.ds->branch_buffer[1], 2);  // missing input: the missing-value branch
  EXPECT_EQ(s.ds->branch_buffer[2], 2);
  EXPECT_TRUE(wzmis(s.ds->input_buffer[1]));
  kel_dget_fw_finish(s.ds);
  EXPECT_EQ(s.ds->rule_input, -1);
  EXPECT_EQ(s.ds->input_position, -1);

  vekhost::clear_conditions();
  KelRule *no_missing = s.rule(4, 5.0, 0);
  EXPECT_EQ(kel_dget_fw_init(s.ds, no_missing, -1), 1);
  kel_dget_fw_finish(s.ds);
  vekhost::clear_conditions();

  // Without frequency and weight: the total is the row count before any chunk, no product buffer.
  Store plain(column(std::vector<double>(37, 1.0)));
  ASSERT_EQ(kel_dget_fw_init(plain.ds, nullptr, 1), 0);
  EXPECT_EQ(plain.ds->frequency_total, 37.0);
  EXPECT_EQ(plain.ds->fw_buffer, nullptr);
  kel_dget_fw_finish(plain.ds);
}

TEST(KelNodeValues, RangesMeansRowListsScansAndDirectPointers) {
  // Columns: target, frequency, value.
  Store s({{0, 1, mv()}, {1, 0, 4.0}, {1, 2, 1.0}, {0, 1, mv()}, {1, 1, 7.0}}, 1, 2, -1);
  double lo = 0, hi = 0;
  int32_t flag = -1;
  ASSERT_EQ(kel320(s.ds, 3, &lo, &hi, &flag), 0);
  EXPECT_EQ(lo, 1.0);
  EXPECT_EQ(hi, 7.0);
  EXPECT_EQ(flag, 0);
  double mean = 0;
  ASSERT_EQ(kel324(s.ds, 3, &mean), 0);
  EXPECT_DOUBLE_EQ(mean, (0 * 4.0 + 2 * 1.0 + 1 * 7.0) / 3.0);
  EXPECT_EQ(s.ds->fw_buffer, nullptr);

  Store empty_weight({{0, 0, 3.0}, {0, 1, mv()}}, 1, 2, -1);
  ASSERT_EQ(kel324(empty_weight.ds, 3, &mean), 0);
  EXPECT_TRUE(wzmis(mean));
  Store all_missing(column({mv(), mv()}));
  ASSERT_EQ(kel320(all_missing.ds, 1, &lo, &hi, nullptr), 0);
  EXPECT_EQ(lo, DBL_MAX);
  EXPECT_EQ(hi, -DBL_MAX);

  double out[3] = {0, 0, 0};
  const int64_t list[] = {-1, -3, 1, 4, 2};
  ASSERT_EQ(kel325(s.ds, 2, 0, 3, list, out), 0);
  EXPECT_EQ(out[0], 4.0);
  EXPECT_EQ(out[1], 7.0);
  ASSERT_EQ(kel325(s.ds, 3, 2, 2, nullptr, out), 0);
  EXPECT_EQ(out[0], 2.0);
  EXPECT_EQ(out[2], 1.0);
  vekhost::clear_conditions();
  EXPECT_EQ(kel325(s.ds, 0, 0, 3, nullptr, out), -323);
  EXPECT_EQ(kel325(s.ds, 4, 2, 3, nullptr, out), -323);
  const int32_t positions[] = {3, 1};
  ASSERT_EQ(kel323(s.ds, 5, 2, positions, out), 0);
  EXPECT_EQ(out[0], 7.0);
  EXPECT_EQ(out[1], 1.0);
  EXPECT_EQ(kel323(s.ds, 6, 2, positions, out), -323);

  // Branch scan of the values whose value is >= 2 (branch 2), missing values going to branch 1.
  KelRule *r = s.rule(3, 2.0, 1);
  double got[5];
  int64_t delivered = 0;
  ASSERT_EQ(kel326(s.ds, 5, 1, r, 2, &delivered, got), 1);
  EXPECT_EQ(delivered, 2);  // targets of the rows with 4 and 7
  EXPECT_EQ(got[0], 1.0);
  EXPECT_EQ(got[1], 1.0);
  EXPECT_EQ(kel327(s.ds, 5, 1, r, 2, &delivered, got), -395);
  ASSERT_EQ(kel326(s.ds, 1, 3, r, 1, &delivered, got), 0);  // more rows remain
  EXPECT_TRUE(wzmis(got[0]));
  ASSERT_EQ(kel327(s.ds, 5, 3, r, 1, &delivered, got), 1);
  EXPECT_EQ(delivered, 2);
  EXPECT_EQ(got[0], 1.0);
  EXPECT_TRUE(wzmis(got[1]));
  ASSERT_EQ(kel326(s.ds, 5, 3, r, 1, &delivered, got), 1);
  EXPECT_EQ(kel326(s.ds, 5, 3, r, 3, &delivered, got), -387);

  int64_t count = 0;
  double *p = nullptr;
  ASSERT_EQ(KelDgetVarVector(s.ds, 4, &count, 3, &p), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(*p, 7.0);
  EXPECT_EQ(KelDgetVarVector(s.ds, 5, &count, 3, &p), 1);
  vekhost::clear_conditions();
}

TEST(KelNodeStatistics, ClassCountsWeightedAndUnweighted) {
  int64_t bytes = 0;
  ASSERT_EQ(kel500(2, 0, 0, &bytes), 0);
  auto *ct = static_cast<KelClassTarget *>(dsup_alloc(bytes));
  ASSERT_EQ(kel508(ct, 2, 0, 0, 0, 0, bytes), 0);
  int32_t classes = 0, n = 0;
  double *vec = nullptr;
  kel507(ct, &classes, nullptr, &n, &vec, nullptr);
  ASSERT_EQ(n, 4);

  Store plain(column({0, 1, 1}));
  ASSERT_EQ(kel322(plain.ds, KEL_STAT_CLASS, ct, nullptr, -1), 0);
  EXPECT_EQ(std::vector<double>(vec, vec + 4), (std::vector<double>{1, 2, 3, 3}));

  // Columns: target, frequency.
  Store freq({{0, 5}, {1, 2}, {1, 0.5}}, 1, 2, -1);
  ASSERT_EQ(kel322(freq.ds, KEL_STAT_CLASS, ct, nullptr, -1), 0);
  EXPECT_EQ(std::vector<double>(vec, vec + 4), (std::vector<double>{5, 2.5, 7.5, 7.5}));
  ASSERT_EQ(kel322(freq.ds, KEL_STAT_CLASS_UNWEIGHTED, ct, nullptr, -1), 0);
  EXPECT_EQ(std::vector<double>(vec, vec + 4), (std::vector<double>{1, 2, 3, 3}));
  EXPECT_EQ(freq.ds->frequency_position, 2);
  EXPECT_EQ(freq.ds->weight_position, -1);

  // A stored class outside the vector adds to the total only.
  Store odd(column({0, 7, mv()}));
  ASSERT_EQ(kel322(odd.ds, KEL_STAT_CLASS, ct, nullptr, -1), 0);
  EXPECT_EQ(std::vector<double>(vec, vec + 4), (std::vector<double>{1, 0, 3, 3}));
  EXPECT_EQ(kel322(odd.ds, 7, ct, nullptr, -1), 7);
  dsup_free(ct);
}

TEST(KelNodeStatistics, AnovaMomentsAboutTheFirstRow) {
  int64_t bytes = 0;
  ASSERT_EQ(kel360(0, 0, 0, &bytes), 0);
  auto *it = static_cast<KelIntervalTarget *>(dsup_alloc(bytes));
  ASSERT_EQ(kel367(it, 0, 0, 0, bytes), 0);
  vekhost::clear_conditions();
  Store s(column({1e9 + 1, 1e9 + 2, 1e9 + 3}));
  const uint32_t flags = it->flags;
  it->flags &= ~static_cast<uint32_t>(KEL_REGT_FINISHED);
  EXPECT_EQ(kel322(s.ds, KEL_STAT_ANOVA, it, nullptr, -1), 1);  // descriptor not finished
  it->flags = flags | KEL_REGT_FINISHED;
  ASSERT_EQ(kel322(s.ds, KEL_STAT_ANOVA, it, nullptr, -1), 0);
  int32_t d = 0, l = 0;
  double *vec = nullptr;
  kel365(it, &d, nullptr, &l, &vec);
  ASSERT_GE(d, 1);
  for (int32_t k = 0; k < d; ++k) {
    EXPECT_EQ(vec[k], 1e9 + 2) << k;
    EXPECT_DOUBLE_EQ(vec[d + k], 2.0 / 3.0) << k;
  }
  EXPECT_EQ(vec[l - 4], 3.0);
  EXPECT_EQ(vec[l - 3], 3.0);
  EXPECT_EQ(vec[l - 2], 1e9 + 1);
  EXPECT_EQ(vec[l - 1], 1e9 + 3);

  // Equal values: variance 0.  Zero total weight: means and variances missing, trailer kept.
  Store equal(column({4, 4, 4}));
  ASSERT_EQ(kel322(equal.ds, KEL_STAT_ANOVA, it, nullptr, -1), 0);
  EXPECT_EQ(vec[0], 4.0);
  EXPECT_EQ(vec[d], 0.0);
  Store zero({{4, 0}, {6, 0}}, 1, 2, -1);
  ASSERT_EQ(kel322(zero.ds, KEL_STAT_ANOVA, it, nullptr, -1), 0);
  EXPECT_TRUE(wzmis(vec[0]));
  EXPECT_TRUE(wzmis(vec[d]));
  EXPECT_EQ(vec[l - 3], 0.0);
  EXPECT_EQ(vec[l - 2], 4.0);
  EXPECT_EQ(vec[l - 1], 6.0);
  dsup_free(it);
  vekhost::clear_conditions();
}

TEST(KelNodeStatistics, PlotFamiliesBinLinearlyOnTheirGrids) {
  // Linear split, the top end, and values off the grid.
  double grid[128] = {};
  kel_dget_stat_bin(grid, 128, 0, 127, 1, 10.25, 2.0);
  EXPECT_EQ(grid[10], 1.5);
  EXPECT_EQ(grid[11], 0.5);
  kel_dget_stat_bin(grid, 128, 0, 127, 1, 127, 3.0);
  EXPECT_EQ(grid[127], 3.0);
  kel_dget_stat_bin(grid, 128, 0, 127, 1, 127.5, 3.0);
  kel_dget_stat_bin(grid, 128, 0, 127, 1, -0.5, 3.0);
  double sum = 0;
  for (double g : grid) sum += g;
  EXPECT_EQ(sum, 5.0);

  // dens over values that are all 5: the range widens to 1.5 .. 8.5.
  const int64_t dn = 128 + 5;
  std::vector<double> dens(dn);
  ASSERT_EQ(kel_dget_stat_dens_init(dens.data(), dn, 1, 5, 5), 0);
  EXPECT_EQ(dens[dn - 3], 1.5);
  EXPECT_EQ(dens[dn - 2], 8.5);
  EXPECT_EQ(dens[dn - 1], 7.0 / 127);
  EXPECT_EQ(kel_dget_stat_dens_init(dens.data(), dn, 1, DBL_MAX, -DBL_MAX), -316);
  vekhost::clear_conditions();

  // hist with a rule of 3 branches and 2 classes: a class-1 row of branch 3 lands at [1 + 2 x 2].
  const int64_t hn = 2 * 3 + 2;
  std::vector<double> hist(hn);
  kel_dget_stat_hist_init(hist.data(), hn);
  const double y[] = {1, 0};
  const double w[] = {2, 1};
  const int32_t br[] = {3, 1};
  kel_dget_stat_hist_accum(hist.data(), hn, 2, KelStatChunk{2, y, w, nullptr, br});
  kel_dget_stat_hist_finish(hist.data(), hn, 3);
  EXPECT_EQ(hist, (std::vector<double>{1, 0, 0, 0, 0, 2, 3, 3}));

  // ey1x with a single-valued input: the input grid is widened, so the rows land on a point.
  const int64_t en = 3 * 128 + 6;
  std::vector<double> ey(en);
  kel_dget_stat_ey1x_init(ey.data(), en, 1, 3, 2, 2);
  EXPECT_EQ(ey[en - 3], 0.0);
  EXPECT_EQ(ey[en - 2], 4.0);
  const double ty[] = {1, 3, 2};
  const double tx[] = {2, 2, mv()};
  kel_dget_stat_ey1x_accum(ey.data(), en, KelStatChunk{3, ty, nullptr, tx, nullptr});
  double sy = 0, sw = 0, sm = 0;
  for (int p = 0; p < 128; ++p) {
    sy += ey[p];
    sw += ey[128 + p];
    sm += ey[256 + p];
    EXPECT_TRUE(std::isfinite(ey[p]));
  }
  EXPECT_DOUBLE_EQ(sy, 4.0);
  EXPECT_DOUBLE_EQ(sw, 2.0);
  EXPECT_DOUBLE_EQ(ey[256 + 63] + ey[256 + 64], 1.0);  // y = 2 at the target grid's middle
  EXPECT_DOUBLE_EQ(sm, 1.0);

  // box: one grid of 15 points per input level; levels outside the grid are skipped.
  const int64_t bn = 2 * 15 + 5;
  std::vector<double> box(bn);
  kel_dget_stat_box_init(box.data(), bn, 2, 0, 14);
  const double by[] = {14, 0.5, 3};
  const double bx[] = {1, 0, 2};
  kel_dget_stat_box_accum(box.data(), bn, KelStatChunk{3, by, nullptr, bx, nullptr});
  EXPECT_EQ(box[15 + 14], 1.0);
  EXPECT_EQ(box[0], 0.5);
  EXPECT_EQ(box[1], 0.5);
  EXPECT_EQ(box[bn - 1], 1.0);

  // The plot families reach their array through the plot block: none is refused.
  Store s(column({1, 2}));
  EXPECT_EQ(kel322(s.ds, KEL_STAT_HIST, nullptr, nullptr, -1), -342);
  vekhost::clear_conditions();
}

// ----- moving rows -------------------------------------------------------------------------------------

namespace {

// Values of one variable over the current node, in store order.
std::vector<double> node_values(KelTrainingDataSet *ds, int32_t position) {
  std::vector<double> out(static_cast<size_t>(ds->last_row - ds->first_row + 1));
  EXPECT_EQ(kel325(ds, static_cast<int64_t>(out.size()), 0, position, nullptr, out.data()), 0);
  return out;
}

}  // namespace

TEST(KelMoveRows, EveryPathGroupsTheSameRowsPerChild) {
  // Columns: target (= 10 x id), x, id; x < 5 sends a row to child 1.  The 10-row node splits 4 / 6;
  // the temporary-file case uses a node of 1500 rows so that its children fill whole file pages.
  const double xs[] = {7, 1, 8, 2, 9, 3, 5, 6, 6, 0};
  // InPlaceNoRoom: the in-place regrouping without room for its row numbers deals each column into
  // its scratch column.  Every path keeps each child's rows in the node's order, so that the rows
  // end in the same places whatever memory the store had.
  enum Path { InPlace, InPlaceNoRoom, Scratch, TempFile };
  std::vector<double> in_place_order;
  for (Path path : {InPlace, InPlaceNoRoom, Scratch, TempFile}) {
    const bool in_place = path == InPlace || path == InPlaceNoRoom;
    SCOPED_TRACE(path);
    const int64_t before = in_place ? 0 : 507;  // a node across a page boundary of the file
    const int64_t size = path == TempFile ? 1500 : 10;
    std::vector<std::vector<double>> rows;
    std::vector<double> want1, want2;
    for (int64_t i = 0; i < before + size + 5; ++i) {
      const bool in = i >= before && i < before + size;
      double x = in ? xs[(i - before) % 10] : 100.0;
      if (in) (x < 5 ? want1 : want2).push_back(static_cast<double>(i));
      rows.push_back({10.0 * static_cast<double>(i), x, static_cast<double>(i)});
    }
    Store s(rows, 1, -1, -1, in_place ? 0 : 300);
    EXPECT_EQ(s.ds->rows_per_page, in_place ? 0 : 512);
    const int64_t counts[] = {before, size, 5};
    ASSERT_EQ(kel020(kel_dset_row_block(s.ds), 1, 3, 2, counts), 0);
    ASSERT_EQ(kel004(s.ds, 3, nullptr, nullptr), 0);
    KelRule *r = s.rule(2, 5.0, 0);
    ASSERT_EQ(kel_dbud_assign(s.ds, r, nullptr, 0, 0), 0);
    const auto n1 = static_cast<int64_t>(want1.size());
    EXPECT_EQ(s.ds->counters[0], n1);
    EXPECT_EQ(s.ds->counters[1], size - n1);
    int64_t by_code[3];
    ASSERT_EQ(kel_dbud_child_n(s.ds, 3, by_code), 0);
    EXPECT_EQ(by_code[1], n1);
    if (path == TempFile || path == InPlaceNoRoom) {
      vekhost::proc_pool()->refuse_request = vekhost::proc_pool()->stats.requests + 1;  // the scratch array
      vekhost::proc_pool()->refuse_once = true;
    }
    auto &faults = vekhost::util_file_faults();
    const int64_t files = faults.open_files, calls = faults.page_calls;
    ASSERT_EQ(kel176(s.ds, 10), 0);
    vekhost::proc_pool()->refuse_request = -1;
    vekhost::proc_pool()->refuse_once = false;
    EXPECT_EQ(faults.open_files, files);
    if (in_place) {
      EXPECT_EQ(faults.page_calls, calls);
    } else if (path == TempFile) {
      EXPECT_GT(faults.page_calls - calls, 3 * 2 * 2 * (1500 / 512));
    }

    std::vector<double> ids = node_values(s.ds, 3);
    if (path == InPlace) in_place_order = ids;
    if (path == InPlaceNoRoom) {
      EXPECT_EQ(ids, in_place_order);
    }
    std::vector<double> child1(ids.begin(), ids.begin() + n1), child2(ids.begin() + n1, ids.end());
    EXPECT_EQ(child1, want1);
    EXPECT_EQ(child2, want2);
    std::vector<double> ys = node_values(s.ds, 1), x = node_values(s.ds, 2);
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(ys[i], 10 * ids[i]);  // every variable moved alike
      EXPECT_EQ(x[i] < 5, static_cast<int64_t>(i) < n1);
    }
    int64_t lo = 0, hi = 0;
    ASSERT_EQ(kel024(kel_dset_row_block(s.ds), 10, &lo, &hi), 0);
    EXPECT_EQ(lo, before + 1);
    EXPECT_EQ(hi, before + n1);
    ASSERT_EQ(kel024(kel_dset_row_block(s.ds), 11, &lo, &hi), 0);
    EXPECT_EQ(lo, before + n1 + 1);
    EXPECT_EQ(hi, before + size);
    // Rows outside the node did not move.
    ASSERT_EQ(kel004(s.ds, 1, nullptr, nullptr), 0);
    std::vector<double> all = node_values(s.ds, 3);
    for (int64_t i = 0; i < before; ++i) EXPECT_EQ(all[static_cast<size_t>(i)], static_cast<double>(i));
    EXPECT_EQ(all.back(), static_cast<double>(all.size() - 1));
  }
}

// The codes of a node of 100,000 rows, found on one thread and in shares on several: the same
// counters and rows left without a branch (the missing values), and once those go to the
// missing-value branch, the same rows in each child in the node's order.
TEST(KelMoveRows, CodesFoundOnThreadsAreThoseOfOneThread) {
  const std::string threads = vekhost::get_option("THREADS"), cpus = vekhost::get_option("CPUCOUNT");
  const int64_t size = 100000;
  for (int32_t missing : {2, 0}) {
    SCOPED_TRACE(missing);
    std::vector<double> ids[2];
    int64_t counters[2][2] = {}, left[2] = {};
    for (int way = 0; way < 2; ++way) {
      vekhost::set_option("THREADS", way == 0 ? "NO" : "YES");
      vekhost::set_option("CPUCOUNT", "4");
      std::vector<std::vector<double>> rows;
      uint64_t state = 99;
      for (int64_t i = 0; i < size; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double x = (state >> 40) % 13 == 0 ? mv() : static_cast<double>((state >> 20) % 1000) / 100;
        rows.push_back({static_cast<double>(i % 2), x, static_cast<double>(i)});
      }
      Store s(rows);
      const int64_t counts[] = {size};
      ASSERT_EQ(kel020(kel_dset_row_block(s.ds), 1, 1, 1, counts), 0);
      ASSERT_EQ(kel004(s.ds, 1, nullptr, nullptr), 0);
      ASSERT_EQ(kel175(s.ds, s.rule(2, 4.5, missing), 0, &left[way]), 0);
      counters[way][0] = s.ds->counters[0];
      counters[way][1] = s.ds->counters[1];
      if (missing > 0) {
        // The rows left (the missing values) to the missing-value branch, then the rows moved.
        int64_t still = -1;
        ASSERT_EQ(kel175(s.ds, s.rule(2, 4.5, missing), 2, &still), 0);
        EXPECT_EQ(still, 0);
        ASSERT_EQ(kel176(s.ds, 10), 0);
        ids[way] = node_values(s.ds, 3);
      }
    }
    EXPECT_EQ(counters[1][0], counters[0][0]);
    EXPECT_EQ(counters[1][1], counters[0][1]);
    EXPECT_EQ(left[1], left[0]);
    EXPECT_GT(left[0], 5000);  // about 1 in 13 missing
    EXPECT_EQ(counters[0][0] + counters[0][1] + left[0], size);
    EXPECT_TRUE(ids[1] == ids[0]);
    EXPECT_EQ(ids[0].size(), missing == 0 ? 0u : static_cast<size_t>(size));
  }
  vekhost::set_option("THREADS", threads);
  vekhost::set_option("CPUCOUNT", cpus);
}

// A regrouping that fails partway leaves some variables moved and others not: the store then refuses
// every read until it is reset, rather than serve rows that no longer line up.
TEST(KelMoveRows, AnInterruptedRegroupingStopsTheReaders) {
  std::vector<std::vector<double>> rows;
  for (int64_t i = 0; i < 1400; ++i) rows.push_back({10.0 * static_cast<double>(i), static_cast<double>((i * 7) % 10), static_cast<double>(i)});
  Store s(rows, 1, -1, -1, 300);  // the values on a utility file of 512 rows a page
  const int64_t counts[] = {500, 900};
  ASSERT_EQ(kel020(kel_dset_row_block(s.ds), 1, 2, 2, counts), 0);
  ASSERT_EQ(kel004(s.ds, 3, nullptr, nullptr), 0);
  ASSERT_EQ(kel_dbud_assign(s.ds, s.rule(2, 5.0, 0), nullptr, 0, 0), 0);
  auto &faults = vekhost::util_file_faults();
  const int64_t files = faults.open_files;
  // The scratch path: fail a page call once the first variable has been written back.
  faults.fail_call = faults.page_calls + 12;
  faults.fail_status = VEK_CB_FAILED;
  EXPECT_EQ(kel176(s.ds, 10), -12);
  faults.fail_call = -1;
  faults.fail_status = 0;
  EXPECT_EQ(faults.open_files, files);
  EXPECT_EQ(kel004(s.ds, 3, nullptr, nullptr), -316);
  EXPECT_EQ(kel004(s.ds, 1, nullptr, nullptr), -316);
  EXPECT_EQ(kel_dbud_assign(s.ds, s.rule(2, 5.0, 0), nullptr, 0, 0), -316);
  // The reset gives the store back for a new load.
  EXPECT_EQ(kel001(s.ds), 0);
  KelDataPageSet *ps = nullptr;
  ASSERT_EQ(kel008(s.ds, 3, 0, 1, 0, nullptr, &ps), 0);
  for (const auto &r : rows) ASSERT_EQ(kel009(ps, r.data()), 0);
  ASSERT_EQ(kel007(s.ds, nullptr), 0);
  EXPECT_EQ(node_values(s.ds, 3)[1399], 1399.0);
  vekhost::clear_conditions();
}

TEST(KelMoveRows, SurrogatesAndTheMissingValueBranchPlaceOnlyRowsLeftOver) {
  // Columns: target, x (primary), z (surrogate).
  Store s({{0, 1, 9}, {0, mv(), -1}, {0, mv(), 5}, {0, mv(), mv()}, {0, 8, -5}});
  KelRule *primary = s.rule(2, 5.0, 0);  // no missing-value branch: branch 1 becomes it
  KelRule *surrogate = s.rule(3, 0.0, 0);
  ASSERT_EQ(kel_dbud_assign(s.ds, primary, &surrogate, 1, 0), 0);
  int32_t mvb = 0;
  ASSERT_EQ(kel101(primary, &mvb), 0);
  EXPECT_EQ(mvb, 1);
  EXPECT_EQ(s.ds->counters[0], 3);
  EXPECT_EQ(s.ds->counters[1], 2);
  EXPECT_TRUE(s.ds->flags & KEL_DSET_COUNTERS);
  KelPageContainer *codes = kel_dset_codes(s.ds);
  void *addr = nullptr;
  ASSERT_EQ(kel038(codes, 1, 0, &addr), 0);
  const auto *code = static_cast<const uint8_t *>(addr);
  EXPECT_EQ(std::vector<int>(code, code + 5), (std::vector<int>{1, 1, 2, 1, 2}));

  // A rule that sends every row to one branch: -387 unless empty children are allowed.
  vekhost::clear_conditions();
  KelRule *all_low = s.rule(2, 50.0, 1);
  EXPECT_EQ(kel_dbud_assign(s.ds, all_low, nullptr, 0, 0), -387);
  ASSERT_EQ(kel_dbud_assign(s.ds, all_low, nullptr, 0, 1), 0);
  ASSERT_EQ(kel176(s.ds, 2), 0);
  int64_t lo = 0, hi = 0;
  ASSERT_EQ(kel024(kel_dset_row_block(s.ds), 3, &lo, &hi), 0);
  EXPECT_EQ(hi, lo - 1);  // an empty range
  vekhost::clear_conditions();
}

TEST(KelMoveRows, SplittingANodeOfTheTreeMovesItsRowsOnce) {
  // Columns: target, x; x < 5 takes rows 2, 4 and 5 to the first child.
  Store s({{0, 7}, {1, 1}, {0, 8}, {1, 2}, {1, 3}});
  KelContext *ctx = nullptr;
  ASSERT_EQ(kel740(&ctx), 0);
  ctx->training_data = s.ds;
  int64_t bytes = 0;
  kel150(&bytes);
  auto *node = static_cast<KelNode *>(dsup_alloc(bytes));
  ASSERT_EQ(kel166(node, bytes, 1), 0);
  KelRule *r = s.rule(2, 5.0, 0);
  ASSERT_EQ(kel127(r, 2.5, KEL_RULE_STAT_WORTH), 0);
  ASSERT_EQ(kel171(node, KEL_SUB_RULES, r, nullptr), 0);
  KelTgen *tg = nullptr;
  ASSERT_EQ(kel550(ctx->tgen, &tg), 0);
  tg->model_kind = KEL_KIND_TREE;
  ctx->observation_count = 5;
  ASSERT_EQ(KelTreeAllocNodes(ctx), 0);
  ASSERT_EQ(kel189(ctx->tree, 1), 0);
  ASSERT_EQ(kel190(ctx->tree, 1, node), 0);
  int64_t gbytes = 0;
  ASSERT_EQ(kel311(ctx, &gbytes), 0);
  auto *gen = static_cast<KelNgen *>(dsup_alloc(gbytes));
  ASSERT_EQ(kel316(gen, ctx, gbytes), 0);
  ASSERT_EQ(kel170(node, KEL_SUB_NGEN, gen, 0, nullptr), 0);  // the node owns it from here
  KelNgen *g = nullptr;
  ASSERT_EQ(kel160(node, &g), 0);
  EXPECT_EQ(g->first_child_id, -1);

  // The node was put in the store by hand, not through the node library: its children's
  // identifiers are given here.
  g->first_child_id = 2;
  int32_t first = 0;
  ASSERT_EQ(KelDbudWrap(ctx, 1, 0, &first), 0);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(g->split_worth, 2.5);
  int64_t rows = 0;
  ASSERT_EQ(kel004(s.ds, 2, &rows, nullptr), 0);
  EXPECT_EQ(rows, 3);
  std::vector<double> y = node_values(s.ds, 1);
  EXPECT_EQ(y, (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(KelDbudWrap(ctx, 1, 0, &first), 1);  // already split
  ASSERT_EQ(kel004(s.ds, 3, &rows, nullptr), 0);
  EXPECT_EQ(node_values(s.ds, 1), (std::vector<double>{0, 0}));

  kel190(ctx->tree, 1, nullptr);
  kel151(node);
  dsup_free(node);
  ctx->training_data = nullptr;
  kel741(ctx);  // parts of the release wait for the node library
  vekhost::clear_conditions();
}
