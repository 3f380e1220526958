// Grown trees against independent references: two-way trees on public tables, grown with no
// surrogates and a search over every distinct value, agree with rpart and scikit-learn grown under
// the same criterion, leaf size, split size and depth: split by split on the first levels, and in
// the leaf count of the whole tree.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kel/grow/kelgrow_run.h"
#include "kel/grow/testdata/kelgrow_split_ref.h"
#include "kel/rules/kelrule.h"
#include "kel/vars/kelvars.h"

namespace {

using growsplitref::Case;
using growsplitref::Split;

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool listed(const std::string &list, const std::string &name) {
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, '|');)
    if (item == name) return true;
  return false;
}

// Whole growing program of a case: every column but the target and the unused ones as an input,
// the nominal ones as such, and an unbinned search (as many interval bins and search atoms as are allowed).
std::string program(const Case &c, const std::string &inputs) {
  std::ostringstream p;
  p << "libname ex 'examples/data';\n"
    << "proc kel data=ex." << c.table << " criterion=" << c.criterion << " maxbranch=2 nsurrs=0 leafsize=" << c.leaf
    << " splitsize=" << c.split << " maxdepth=" << c.depth << " discrete=10000 maxatoms=10000;\n"
    << "  target " << c.target << " / level=" << c.level << ";\n";
  if (!inputs.empty()) p << "  input " << inputs << " / level=interval;\n";
  if (*c.nominal != '\0') p << "  input " << c.nominal << " / level=nominal;\n";
  p << "run;\n";
  return p.str();
}

std::string input_name(KelContext *ctx, const KelRule *rule) {
  char name[64];
  int32_t len = 0, lablen = 0;
  if (kel663(ctx->variable_set, rule->input, 32, &len, name, 0, &lablen, nullptr) != 0) return "?";
  return lower(std::string(name, static_cast<size_t>(len)));
}

const KelRule *primary_rule(KelContext *ctx, int32_t id) {
  void *r = nullptr;
  KelNode *n = kel_grow_node(ctx, id);
  return n != nullptr && kel155(n, KEL_SUB_RULES, 0, &r) == 0 ? static_cast<const KelRule *>(r) : nullptr;
}

// Walks the reference splits of case ci in node order; `ids` maps rpart's node numbers to ours.
void compare(KelContext *ctx, int ci) {
  KelTrov *v = kel_grow_overview(ctx);
  ASSERT_NE(v, nullptr);
  std::map<int, int32_t> ids{{1, v->root_id}};
  std::set<int> unmatched;  // reference nodes below a split that is not compared row by row
  int compared = 0;
  for (const Split &s : growsplitref::kSplits) {
    if (s.c != ci) continue;
    if (ids.count(s.node) == 0) {
      EXPECT_TRUE(unmatched.count(s.node / 2)) << "reference node " << s.node << " not reached";
      unmatched.insert(s.node);
      continue;
    }
    ++compared;
    SCOPED_TRACE(testing::Message() << "reference node " << s.node << " (ours " << ids[s.node] << ")");
    const int32_t id = ids[s.node];
    KelNgen *g = kel_grow_ngen(ctx, id);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->train_count, s.n);
    ASSERT_EQ(g->child_count, 2);
    const KelRule *rule = primary_rule(ctx, id);
    ASSERT_NE(rule, nullptr);
    const std::string in = input_name(ctx, rule);
    if (in != s.input) {
      // An exact tie between inputs: the references may break it apart from us; the rows of the
      // branches then differ, so the subtree is not compared.
      EXPECT_TRUE(listed(s.tied, in)) << "split on " << in << ", the references on " << s.input;
      unmatched.insert(s.node);
      continue;
    }
    KelNgen *c0 = kel_grow_ngen(ctx, g->first_child_id);
    KelNgen *c1 = kel_grow_ngen(ctx, g->first_child_id + 1);
    ASSERT_TRUE(c0 != nullptr && c1 != nullptr);
    const int high_node = 4 * s.node + 1 - s.low_node;
    if (std::isnan(s.low_max)) {
      // Nominal input: the branches are told apart by their rows where they differ.
      EXPECT_EQ(std::min(c0->train_count, c1->train_count), std::min(s.low, s.high));
      EXPECT_EQ(std::max(c0->train_count, c1->train_count), std::max(s.low, s.high));
      if (s.low != s.high) {
        const bool first_low = c0->train_count == s.low;
        ids[s.low_node] = first_low ? c0->node_id : c1->node_id;
        ids[high_node] = first_low ? c1->node_id : c0->node_id;
      } else {
        unmatched.insert(s.node);
      }
      continue;
    }
    // Interval input: the largest value below the references' cut and the smallest above it fall
    // in two branches, so both trees send the same rows each way.
    int32_t blo = -1, bhi = -1;
    ASSERT_EQ(kel099(rule, s.low_max, &blo), 0);
    ASSERT_EQ(kel099(rule, s.high_min, &bhi), 0);
    ASSERT_NE(blo, bhi);
    const int32_t lo = g->first_child_id + blo - 1, hi = g->first_child_id + bhi - 1;
    EXPECT_EQ(kel_grow_ngen(ctx, lo)->train_count, s.low);
    EXPECT_EQ(kel_grow_ngen(ctx, hi)->train_count, s.high);
    // The cut is the midpoint of the two values, as rpart places it.
    int32_t cuts = 0;
    const double *cut = nullptr;
    ASSERT_EQ(kel118(rule, &cuts, &cut, nullptr), 0);
    ASSERT_GE(cuts, 1);
    EXPECT_DOUBLE_EQ(cut[0], s.cut_r);
    ids[s.low_node] = lo;
    ids[high_node] = hi;
  }
  EXPECT_GE(compared, 1);
}

std::string interval_inputs(const Case &c) {
  // The header row of the table, less the target, the nominal inputs and the columns not used.
  std::string path = std::string("examples/data/") + c.table + ".csv";
  FILE *f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return "";
  char line[4096] = {0};
  if (std::fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
  std::fclose(f);
  std::stringstream head(line);
  std::string out;
  for (std::string col; std::getline(head, col, ',');) {
    while (!col.empty() && std::isspace(static_cast<unsigned char>(col.back()))) col.pop_back();
    auto among = [&](const char *list) { return (" " + std::string(list) + " ").find(" " + col + " ") != std::string::npos; };
    if (col == c.target || among(c.nominal) || among(c.unused)) continue;
    out += (out.empty() ? "" : " ") + col;
  }
  return out;
}

class GrowRef : public testing::TestWithParam<int> {};

TEST_P(GrowRef, FirstLevelsAgreeWithRpartAndScikitLearn) {
  const int ci = GetParam();
  const Case &c = growsplitref::kCases[ci];
  const std::string inputs = interval_inputs(c);
  GrowRun r = kel_grow_run(program(c, inputs), [&](KelContext *ctx) { compare(ctx, ci); });
  EXPECT_EQ(r.grown, 1) << r.log;
  EXPECT_EQ(r.status, 1012) << r.log;
  if (c.leaves >= 0) {
    EXPECT_EQ(r.count, c.leaves) << "leaf count of the whole tree";
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, GrowRef,
                         testing::Range(0, static_cast<int>(std::size(growsplitref::kCases))),
                         [](const testing::TestParamInfo<int> &i) { return std::string(growsplitref::kCases[i.param].name); });

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Bad tables: each run ends with a clear note or code and leaves no half-grown tree.
TEST(KelGrowBadInput, ClearNotesAndCodes) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kelgrow_bad_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto write = [&](const std::string &name, const std::function<void(std::ofstream &)> &rows) {
    std::ofstream f(dir / (name + ".csv"));
    f << "y,x,c\n";
    rows(f);
  };
  write("one_level", [](std::ofstream &f) {
    for (int i = 0; i < 12; ++i) f << "1," << i + 0.5 << "," << (i % 2 ? "a" : "b") << "\n";
  });
  write("empty", [](std::ofstream &) {});
  write("inputs_missing", [](std::ofstream &f) {
    for (int i = 0; i < 40; ++i) f << i % 2 << ",,\n";
  });
  // More levels than a level table holds (32,766, and the last growth step of 50 levels).
  write("many_levels", [](std::ofstream &f) {
    for (int i = 0; i < 33000; ++i) f << i % 2 << "," << i % 7 << ",L" << i << "\n";
  });
  struct Case {
    const char *table;
    std::vector<const char *> notes;
    int grown;      // 1: growing ended with the root alone
    int64_t count;  // the leaf count of the closing note
  };
  const Case cases[] = {
      {"one_level", {"WARNING: The target has only one level.", "WARNING: The tree consists of its root node only."}, 1, 1},
      {"empty",
       {"ERROR: Module error 473 (kelinda line ", "): The training data set B.EMPTY has no observations."},
       0,
       0},
      {"inputs_missing", {"WARNING: The tree consists of its root node only."}, 1, 1},
      {"many_levels", {"ERROR: Module error 294: The variable c cannot be used and is dropped: it has more levels than a level table holds (32767)."}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.table);
    // The level table grows 50 levels at a time, so filling it copies about a gigabyte: a second
    // in an optimised build, half a minute under the sanitizers.
    if (kSanitized && std::string(c.table) == "many_levels") continue;
    int32_t nodes = -1;
    GrowRun r = kel_grow_run("libname b '" + dir.string() + "';\nproc kel data=b." + c.table +
                                 ";\n  target y / level=binary;\n  input x / level=interval;\n"
                                 "  input c / level=nominal;\nrun;\n",
                             [&](KelContext *ctx) { nodes = kel_grow_overview(ctx)->node_count; });
    for (const char *note : c.notes) EXPECT_NE(r.log.find(note), std::string::npos) << note << "\n" << r.log;
    EXPECT_EQ(r.grown, c.grown) << r.log;
    if (c.grown) {
      EXPECT_EQ(nodes, 1);
    }
    EXPECT_EQ(r.status, 1012);
    EXPECT_EQ(r.count, c.count);
  }
  fs::remove_all(dir);
}
