// Score code end to end: a tree is grown by a whole run, its CODE output is translated to C by PROC
// MOCODE and compiled with gcc, and the compiled code scores rows (every training row, rows with
// missing values and with levels the training data never had) as the library's own descent and
// leaf predictions do.  The score-variable names and the leaf values of the scoring library are
// stood in for here (simple names, the leaf's training proportions); what is checked is the code's
// routing, its literals and its arithmetic.  The removal of the grown model is wrapped so that the
// test reads the tree as the step leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "host/program.h"
#include "host/test_util.h"
#include "kel/code/kelcode.h"
#include "kel/rules/kelrule.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "kel/code/kelcode_testutil.h"

namespace fs = std::filesystem;
using namespace kelcodetest;


namespace {

// The rows to score: text fields by input name ("" missing).

struct Expect {
  int32_t node = 0, leaf = 0;
  std::vector<double> p;
};

struct Capture {
  std::vector<std::string> inputs;  // as written in the program
  std::vector<Row> rows;
  std::vector<Expect> expect;
  bool seen = false;
  int levels = 0;
  bool interval = false;
  std::vector<std::string> p_names;  // the P_ variables, in level order (one for an interval target)
  std::string r_name;                // the R_ variable of an interval target
  // Multi-tree code: 1 the tree scored as a bagged model, 2 the same with its root's rule spreading
  // missing values over its branches.
  int multi = 0;
  std::string code_path;
  int multi_rc = -1;
  std::vector<std::vector<double>> bag_p;  // the library's averaged posteriors per row
  std::vector<std::string> vote_names, level_texts;
  std::string into_name, voted_name, unnormalized_name;
  int32_t surrogate_at = 0;  // the number of surrogate rules lent to upper nodes
  // Every rule of the tree spreads a row it cannot place over its branches by their shares of the
  // training weight, and so does the model's missing-value setting.
  bool spread = false;
};
Capture g_cap;


// A row as the library reads it: values by variable position, class inputs by their level codes.
std::vector<double> observation(KelVariableSet *set, const Row &row) {
  std::vector<double> obs(256, dsup_missing());
  for (const auto &[name, text] : row) {
    int32_t v = 0;
    if (kel651(set, static_cast<int32_t>(name.size()), name.c_str(), &v) != 0) continue;
    int32_t level = 0;
    kel668(set, v, &level);
    void *table = nullptr;
    kel647(set, v, &table);
    if (level == 2 || table == nullptr) {
      obs[static_cast<size_t>(v - 1)] = text.empty() ? dsup_missing() : std::atof(text.c_str());
      continue;
    }
    double code = 0;
    std::string u = upper_trim(text);
    // A numeric class input is coded by its formatted value (BEST12.).
    int32_t raw = 0;
    kel655(set, v, 4, &raw, nullptr, nullptr);
    if (raw <= 0 && !u.empty()) {
      char f[13];
      xpfmtf(std::atof(text.c_str()), 12, 99, f);
      u = upper_trim(std::string(f, 12));
    }
    if (u.empty() || kel613(static_cast<KelLevelTable *>(table), u.data(), static_cast<int32_t>(u.size()), &code) != 0)
      code = 0;
    obs[static_cast<size_t>(v - 1)] = code;
  }
  return obs;
}

// The library's own descent and leaf values for every row.
void read_model(KelContext *ctx) {
  g_cap.seen = true;
  KelVariableSet *set = ctx->variable_set;
  g_cap.interval = (ctx->model_flags & 0x1000) != 0;
  KelLevelTable *tt = nullptr;
  kel_vars_target_levels(set, &tt);
  int32_t L = 0;
  if (!g_cap.interval && tt != nullptr) kel619(tt, &L, nullptr, nullptr, nullptr);
  g_cap.levels = L;
  for (int32_t j = 0; j < L; ++j) {
    char text[257];
    int32_t tl = 0;
    kel609(tt, j, 256, text, &tl);
    g_cap.level_texts.push_back(upper_trim(std::string(text, static_cast<size_t>(tl))));
  }
  // The names the code gives the predictions.
  for (int32_t j = 1; j <= (L > 0 ? L : 1); ++j) {
    char n[33];
    int32_t nl = 0;
    kel872(ctx, L > 0 ? KEL_SK_POSTERIORS : KEL_SK_PREDICTED, j, 32, n, &nl, 0, nullptr, nullptr);
    g_cap.p_names.push_back(upper_trim(std::string(n, static_cast<size_t>(nl))));
  }
  if (L == 0) {
    char n[33];
    int32_t nl = 0;
    kel872(ctx, KEL_SK_RESIDUAL, 1, 32, n, &nl, 0, nullptr, nullptr);
    g_cap.r_name = upper_trim(std::string(n, static_cast<size_t>(nl)));
  }
  int32_t count = 0;
  kel662(set, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // The grown nodes route with their surrogate rules, so the descent below checks the code's
  // surrogate blocks.
  for (int32_t id = 0;;) {
    KelNode *node = nullptr;
    if (kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr) != 0 || id == 0) break;
    EXPECT_EQ(node->node_flags & KEL_NODE_NO_SURROGATES, 0u) << "node " << id;
  }
  for (const Row &row : g_cap.rows) {
    std::vector<double> obs = observation(set, row);
    int32_t ids[64], n = 0;
    double w[64];
    Expect e;
    // A row reaches one leaf, or several when a rule spreads it over its branches.
    if (kel878(ctx, obs.data(), 0, nullptr, 64, ids, w, &n) != 0 || n < 1 || (n > 1 && !g_cap.spread)) {
      ADD_FAILURE() << "descent";
      g_cap.expect.push_back(e);
      continue;
    }
    e.p.assign(static_cast<size_t>(L > 0 ? L : 1), 0);
    for (int32_t k = 0; k < n; ++k) {
      void *cap = nullptr;
      kel183(ctx->tree, ids[k], &cap);
      KelNgen *x = nullptr;
      kel160(static_cast<KelNode *>(cap), &x);
      if (n == 1) {
        e.node = x->node_id;
        e.leaf = x->leaf_number;
      }
      std::vector<double> p(e.p.size(), 0);
      kel877(ctx->tree, static_cast<KelNode *>(cap), L, nullptr, p.data(), nullptr);
      for (size_t j = 0; j < p.size(); ++j) e.p[j] += w[k] * p[j];
    }
    g_cap.expect.push_back(e);
  }
}

// The tree scored as a bagged model (of this one tree): its multi-tree code is written, and the
// library's averaged posteriors are taken for every row.
void read_multi(KelContext *ctx) {
  g_cap.seen = true;
  KelVariableSet *set = ctx->variable_set;
  for (int32_t id = 0;;) {
    KelNode *node = nullptr;
    if (kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr) != 0 || id == 0) break;
    node->node_flags &= ~static_cast<uint32_t>(KEL_NODE_NO_SURROGATES);
  }
  if (g_cap.multi == 3) {
    // A node split on a class input lends its rule, as the last surrogate, to every node above it
    // split on another input: along a path the input's formatted value is then computed inside an
    // upper node's surrogate block, which a row whose primary input is present there skips, so
    // the node's own test must compute it again rather than take it as done.
    struct Inner {
      int32_t id, parent, input;
      KelNode *node;
      std::vector<unsigned char> nominal;  // a copy of the node's rule when it splits a class input in two
    };
    std::vector<Inner> inner;
    for (int32_t id = 0;;) {
      KelNode *node = nullptr;
      if (kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr) != 0 || id == 0) break;
      KelNgen *x = nullptr;
      ASSERT_EQ(kel160(node, &x), 0);
      if (x->child_count <= 0) continue;
      void *rule = nullptr;
      int32_t kind = 0, input = 0, branches = 0;
      ASSERT_EQ(kel155(node, KEL_SUB_RULES, 0, &rule), 0);
      ASSERT_GE(kel103(static_cast<KelRule *>(rule), &kind, nullptr, &input, &branches, nullptr, nullptr), 0);
      Inner e{id, x->parent_id, input, node, {}};
      if (kind == KEL_RULE_NOMINAL && branches == 2) {
        const auto *b = static_cast<const unsigned char *>(rule);
        e.nominal.assign(b, b + static_cast<const KelRule *>(rule)->header.byte_length);
      }
      inner.push_back(std::move(e));
    }
    auto at = [&](int32_t id) -> const Inner * {
      for (const Inner &e : inner)
        if (e.id == id) return &e;
      return nullptr;
    };
    for (const Inner &d : inner) {
      if (d.nominal.empty()) continue;
      for (const Inner *a = at(d.parent); a != nullptr; a = at(a->parent)) {
        KelNgen *x = nullptr;
        ASSERT_EQ(kel160(a->node, &x), 0);
        if (a->input == d.input || x->child_count != 2) continue;
        ASSERT_EQ(kel171(a->node, KEL_SUB_SURROGATES, d.nominal.data(), nullptr), 0);
        ++g_cap.surrogate_at;
      }
    }
  }
  KelTgen *g = nullptr;
  ASSERT_EQ(kel550(ctx->tgen, &g), 0);
  const int32_t kind = g->model_kind;
  g->model_kind = KEL_KIND_BAGGING;
  KelRule *spread = nullptr;
  int32_t policy = 0;
  if (g_cap.multi == 2) {
    // The root's rule spreads a missing value by its branches' shares of the training weight.
    KelTrov *ov = nullptr;
    void *cap = nullptr, *rule = nullptr;
    ASSERT_EQ(kel198(ctx->tree, &ov), 0);
    ASSERT_EQ(kel183(ctx->tree, ov->root_id, &cap), 0);
    ASSERT_EQ(kel155(static_cast<KelNode *>(cap), KEL_SUB_RULES, 0, &rule), 0);
    spread = static_cast<KelRule *>(rule);
    KelNgen *x = nullptr;
    ASSERT_EQ(kel160(static_cast<KelNode *>(cap), &x), 0);
    for (int32_t b = 0; b < x->child_count; ++b) {
      void *child = nullptr;
      KelNgen *cx = nullptr;
      ASSERT_EQ(kel183(ctx->tree, x->first_child_id + b, &child), 0);
      ASSERT_EQ(kel160(static_cast<KelNode *>(child), &cx), 0);
      ASSERT_EQ(kel124(spread, b + 1, cx->train_weight / x->train_weight), 0);
    }
    policy = spread->policy;
    spread->policy = KEL_MV_DISTRIBUTE;
  }
  KelRule *root_rule = nullptr;
  if (g_cap.multi == 4) {
    // The root's rule has no branch for missing values: score code cannot place such a row.
    KelTrov *ov = nullptr;
    void *cap = nullptr, *rule = nullptr;
    ASSERT_EQ(kel198(ctx->tree, &ov), 0);
    ASSERT_EQ(kel183(ctx->tree, ov->root_id, &cap), 0);
    ASSERT_EQ(kel155(static_cast<KelNode *>(cap), KEL_SUB_RULES, 0, &rule), 0);
    root_rule = static_cast<KelRule *>(rule);
    policy = root_rule->missing_branch;
    root_rule->missing_branch = 0;
  }
  kelcodetest::CodeStatement st(g_cap.code_path);
  CodeWriter w{};
  ASSERT_EQ(zcodpar(&w, &st.rec), 0);
  g_cap.multi_rc = kel79j(ctx, &w, 0, nullptr, 1, 0, 1, 0);
  if (root_rule != nullptr) {
    root_rule->missing_branch = static_cast<int16_t>(policy);
    g->model_kind = kind;
    return;
  }
  KelLevelTable *tt = nullptr;
  kel_vars_target_levels(set, &tt);
  int32_t L = 0;
  kel619(tt, &L, nullptr, nullptr, nullptr);
  g_cap.levels = L;
  auto name = [&](int32_t k, int32_t j) {
    char n[33];
    int32_t nl = 0;
    kel872(ctx, k, j, 32, n, &nl, 0, nullptr, nullptr);
    return upper_trim(std::string(n, static_cast<size_t>(nl)));
  };
  for (int32_t j = 1; j <= L; ++j) {
    g_cap.p_names.push_back(name(KEL_SK_POSTERIORS, j));
    g_cap.vote_names.push_back(name(KEL_SK_VOTES, j));
    char text[257];
    int32_t tl = 0;
    kel609(tt, j - 1, 256, text, &tl);
    g_cap.level_texts.push_back(upper_trim(std::string(text, static_cast<size_t>(tl))));
  }
  g_cap.into_name = name(KEL_SK_INTO, 1);
  g_cap.voted_name = name(KEL_SK_VOTED, 1);
  g_cap.unnormalized_name = name(KEL_SK_UNNORMALIZED, 1);
  for (const Row &row : g_cap.rows) {
    std::vector<double> obs = observation(set, row);
    int32_t ids[64];
    double wt[64];
    double *a = nullptr, *b = nullptr, *c = nullptr;
    EXPECT_EQ(kel86a(ctx, obs.data(), 64, ids, wt, &a, &b, &c), 0);
    g_cap.bag_p.emplace_back(a, a + L);
  }
  if (spread != nullptr) spread->policy = policy;
  g->model_kind = kind;
}

}  // namespace

// With g_kind set (0 or more), the model is taken as of that kind while the results phase writes
// its code (from its first CODE statement on), and given its own kind back before it is removed.
namespace {
int32_t g_kind = -1, g_own_kind = -1;
KelContext *g_ctx = nullptr;
}  // namespace

extern "C" int __real__Z7zcodparP10CodeWriterPK13VekStmtRecord(CodeWriter *w, const VekStmtRecord *r);
extern "C" int __wrap__Z7zcodparP10CodeWriterPK13VekStmtRecord(CodeWriter *w, const VekStmtRecord *r) {
  KelTgen *g = nullptr;
  if (g_kind >= 0 && g_own_kind < 0 && g_ctx != nullptr && kel550(g_ctx->tgen, &g) == 0) {
    g_own_kind = g->model_kind;
    g->model_kind = g_kind;
  }
  return __real__Z7zcodparP10CodeWriterPK13VekStmtRecord(w, r);
}

extern "C" int __real__Z6kel562P10KelContexti(KelContext *ctx, int32_t remove_target);
extern "C" int __wrap__Z6kel562P10KelContexti(KelContext *ctx, int32_t remove_target) {
  if (!g_cap.seen) (g_cap.multi ? read_multi : read_model)(ctx);
  KelTgen *g = nullptr;
  if (g_own_kind >= 0 && kel550(ctx->tgen, &g) == 0) g->model_kind = g_own_kind;
  g_own_kind = -1;
  g_ctx = nullptr;
  return __real__Z6kel562P10KelContexti(ctx, remove_target);
}

namespace {

std::vector<Row> read_csv(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> head;
  std::stringstream hs(line);
  for (std::string f; std::getline(hs, f, ',');) head.push_back(f);
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    Row r;
    std::stringstream ls(line);
    size_t k = 0;
    for (std::string f; k < head.size(); ++k) {
      if (!std::getline(ls, f, ',')) f.clear();
      r[head[k]] = f;
    }
    rows.push_back(r);
  }
  return rows;
}

struct Case {
  const char *name;
  const char *data;      // member of examples/data
  const char *statements;
  std::vector<std::string> inputs;
  std::vector<Row> extra;  // rows with missing values and unseen levels
  const char *interval_target = nullptr;  // with RESIDUAL: P_ and R_ of this target
  bool interval_inputs_only = false;       // the rule descriptions are read back and checked
  // Without surrogate rules: rows with missing values meet their own leaf's conditions only too.
  bool rules_with_missing = false;
  std::map<std::string, std::string> labels = {};  // the inputs' labels, as the rules name them
};

void check_case(const Case &c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  g_cap = Capture{};
  g_cap.inputs = c.inputs;
  g_cap.rows = read_csv(std::string(VEK_SOURCE_DIR) + "/examples/data/" + c.data + ".csv");
  for (const Row &r : c.extra) g_cap.rows.push_back(r);
  const std::string p = "libname ex '" + std::string(VEK_SOURCE_DIR) + "/examples/data';\nproc kel data=ex." + c.data +
                        " " + c.statements + "\n code file='" + (dir.path / "s.txt").string() + "'" +
                        (c.interval_target ? " residual" : "") + ";\n describe file='" +
                        (dir.path / "r.txt").string() + "';\nrun;\n";
  RunResult r = run(p);
  ASSERT_EQ(r.status, 0) << r.log;
  ASSERT_TRUE(g_cap.seen);
  const std::string code = dir.read("s.txt");
  ASSERT_NE(code.find("END OF DECISION TREE SCORING CODE"), std::string::npos) << code;
  for (size_t i = 0; i < code.size(); ++i) ASSERT_TRUE(code[i] == '\n' || (code[i] >= 32 && code[i] < 127)) << i;
  std::string why;
  auto got = compiled_scores(dir.path, c.inputs, g_cap.rows, &why);
  ASSERT_EQ(got.size(), g_cap.rows.size()) << why << "\n" << code.substr(0, 6000);
  int bad = 0;
  for (size_t i = 0; i < got.size() && bad < 5; ++i) {
    const Expect &e = g_cap.expect[i];
    auto &m = got[i];
    if (m["_NODE_"] != std::to_string(e.node) || m["_LEAF_"] != std::to_string(e.leaf)) {
      ADD_FAILURE() << "row " << i << ": node " << m["_NODE_"] << " leaf " << m["_LEAF_"] << " against " << e.node
                    << " " << e.leaf;
      ++bad;
      continue;
    }
    if (c.interval_target != nullptr) {
      const std::string pn = g_cap.p_names.at(0), rn = g_cap.r_name;
      const double p = std::atof(m[pn].c_str());
      if (std::fabs(p - e.p[0]) > 1e-12 * std::fmax(1.0, std::fabs(e.p[0]))) {
        ADD_FAILURE() << "row " << i << " " << pn << " " << m[pn] << " against " << e.p[0];
        ++bad;
      }
      const std::string y = g_cap.rows[i].at(c.interval_target);
      const std::string want = y.empty() ? "." : "";
      if (y.empty() ? m[rn] != "." : std::fabs(std::atof(m[rn].c_str()) - (std::atof(y.c_str()) - p)) > 1e-9) {
        ADD_FAILURE() << "row " << i << " " << rn << " " << m[rn] << " for " << y << want;
        ++bad;
      }
      continue;
    }
    for (size_t j = 0; j < e.p.size(); ++j) {
      const std::string key = g_cap.p_names.at(j);
      const double v = std::atof(m[key].c_str());
      if (std::fabs(v - e.p[j]) > 1e-12) {
        ADD_FAILURE() << "row " << i << " " << key << " " << m[key] << " against " << e.p[j];
        ++bad;
      }
    }
  }
  if (bad > 0 || std::getenv("KELCODE_SHOW")) ADD_FAILURE() << code;
  // The rules: a block per leaf.
  const std::string rules = dir.read("r.txt");
  if (c.interval_inputs_only) {
    // Each block's conditions read back as bounds; a row without missing values meets the
    // conditions of its own leaf's block only.
    struct Cond {
      std::string var;
      double lo = -INFINITY, hi = INFINITY;
      bool missing = false;  // a missing value meets it
    };
    struct Block {
      std::vector<Cond> conds;
      int32_t node = 0;
    };
    // A bound as the rules print it: formatted (commas, a currency sign) or plain.
    auto number = [](std::string t) {
      std::string d;
      for (char ch : t)
        if (ch != ',' && ch != '$' && ch != ' ') d += ch;
      return std::atof(d.c_str());
    };
    auto ends = [](const std::string &t, const std::string &e) {
      return t.size() >= e.size() && t.compare(t.size() - e.size(), e.size(), e) == 0;
    };
    // The input a condition names: its label or its name.
    auto input_of = [&](std::string t) {
      t = upper_trim(t);
      for (const auto &[name, label] : c.labels)
        if (upper_trim(label) == t) return upper_trim(name);
      return t;
    };
    std::vector<Block> blocks_read;
    std::stringstream rs(rules);
    Block cur;
    for (std::string l; std::getline(rs, l);) {
      std::string t = upper_trim(l);
      if (t.rfind("IF ", 0) == 0 || t.rfind("AND ", 0) == 0) {
        t = upper_trim(t.substr(t.find(' ')));
        Cond k;
        if (ends(t, " OR MISSING")) {
          k.missing = true;
          t = upper_trim(t.substr(0, t.size() - 11));
        }
        if (ends(t, " IS NOT MISSING")) {
          k.var = input_of(t.substr(0, t.size() - 15));
        } else if (ends(t, " IS MISSING")) {
          k.var = input_of(t.substr(0, t.size() - 11));
          k.lo = INFINITY;
          k.hi = -INFINITY;
          k.missing = true;
        } else {
          const size_t le = t.find(" <= ");
          std::string rest = t;
          if (le != std::string::npos) {
            k.lo = number(t.substr(0, le));
            rest = t.substr(le + 4);
          }
          const size_t lt = rest.find(" < ");
          if (lt != std::string::npos) {
            k.hi = number(rest.substr(lt + 3));
            rest = rest.substr(0, lt);
          }
          k.var = input_of(rest);
        }
        cur.conds.push_back(k);
      } else if (t.rfind("NODE ", 0) == 0 && t.find(':') != std::string::npos) {
        cur.node = std::atoi(t.c_str() + t.find(':') + 1);
        blocks_read.push_back(cur);
        cur = Block{};
      }
    }
    EXPECT_EQ(static_cast<int32_t>(blocks_read.size()), [&] {
      int32_t n = 0;
      for (const Expect &e : g_cap.expect) n = std::max(n, e.leaf);
      return n;
    }());
    for (size_t i = 0; i < g_cap.rows.size(); ++i) {
      const Row &row = g_cap.rows[i];
      bool complete = true;
      for (const std::string &n : c.inputs) complete = complete && !row.at(n).empty();
      if (!complete && !c.rules_with_missing) continue;
      int met = 0, node = 0;
      for (const Block &b : blocks_read) {
        bool all = true;
        for (const Cond &k : b.conds) {
          std::string v;
          bool named = false;
          for (const auto &[name, text] : row)
            if (upper_trim(name) == k.var) v = text, named = true;
          EXPECT_TRUE(named) << k.var;
          const double x = std::atof(v.c_str());
          all = all && (v.empty() ? k.missing : k.lo <= x && x < k.hi);
        }
        if (all) {
          ++met;
          node = b.node;
        }
      }
      EXPECT_EQ(met, 1) << "row " << i;
      EXPECT_EQ(node, g_cap.expect[i].node) << "row " << i;
    }
  }
  size_t blocks = 0;
  for (size_t at = rules.find("THEN"); at != std::string::npos; at = rules.find("THEN", at + 1)) ++blocks;
  int32_t leaves = 0;
  for (const Expect &e : g_cap.expect) leaves = std::max(leaves, e.leaf);
  EXPECT_GE(blocks, static_cast<size_t>(leaves)) << rules;
}

}  // namespace

TEST(ScoreCodeRun, CompiledCodeRoutesAsTheLibrary) {
  const Case cases[] = {
      {"credit", "credit", "nsurrs=2;\n target bad / level=nominal;\n input age income debt;\n input job region / level=nominal;",
       {"age", "income", "debt", "job", "region"},
       {{{"age", ""}, {"income", ""}, {"debt", ""}, {"job", ""}, {"region", ""}},
        {{"age", "40"}, {"income", ""}, {"debt", "1000"}, {"job", "Astronaut"}, {"region", "Mars"}},
        {{"age", ""}, {"income", "50000"}, {"debt", ""}, {"job", "office"}, {"region", " north"}}}},
      {"iris", "iris", "maxdepth=25 leafsize=1 splitsize=2;\n target species / level=nominal;\n"
                       " input sepal_length sepal_width petal_length petal_width;",
       {"sepal_length", "sepal_width", "petal_length", "petal_width"},
       {{{"sepal_length", ""}, {"sepal_width", "3"}, {"petal_length", ""}, {"petal_width", ""}}},
       nullptr,
       true},
      {"rules with missing values", "credit", "nsurrs=0;\n target bad / level=nominal;\n input age income debt;",
       {"age", "income", "debt"},
       {{{"age", ""}, {"income", ""}, {"debt", ""}}, {{"age", "70"}, {"income", ""}, {"debt", "40000"}},
        {{"age", "30"}, {"income", "95000"}, {"debt", ""}}},
       nullptr,
       true,
       true,
       {{"age", "Age in years"}, {"income", "Yearly income"}, {"debt", "Debt outstanding"}}},
      {"interval target", "credit", "nsurrs=1;\n target income / level=interval;\n input age debt;\n input job region / level=nominal;",
       {"age", "debt", "job", "region", "income"},
       {{{"age", "30"}, {"debt", ""}, {"job", "Nurse"}, {"region", ""}, {"income", ""}}},
       "income"},
      {"ordinal in formatted order", "iris", "leafsize=1 splitsize=2;\n target species / level=nominal;\n"
                       " input sepal_length petal_length / level=ordinal order=ascformatted;\n input petal_width / level=ordinal order=desformatted;",
       {"sepal_length", "petal_length", "petal_width"},
       {{{"sepal_length", "9.9"}, {"petal_length", ""}, {"petal_width", ""}}}},
      {"ordinal in data order", "credit", "maxdepth=8;\n target bad / level=nominal;\n input age;\n input region job / level=ordinal order=data;",
       {"age", "region", "job"},
       {{{"age", "30"}, {"region", ""}, {"job", ""}}}},
  };
  for (const Case &c : cases) check_case(c);
}

// With g_spread set, the root's rule is made to spread missing values over its branches before the
// results phase writes the code.
namespace {
bool g_spread = false;
// Every rule of the current plant spreads a missing value by its branches' shares of the training
// weight; so does the model's setting.
void spread_every_rule(KelContext *ctx) {
  KelTgen *g = nullptr;
  if (kel550(ctx->tgen, &g) != 0) return;
  g->missing_policy = KEL_MV_DISTRIBUTE;
  for (int32_t id = 0;;) {
    KelNode *node = nullptr;
    if (kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr) != 0 || id == 0) break;
    KelNgen *x = nullptr;
    void *rule = nullptr;
    if (kel160(node, &x) != 0 || x->child_count <= 0) continue;
    ASSERT_EQ(kel155(node, KEL_SUB_RULES, 0, &rule), 0);
    for (int32_t b = 0; b < x->child_count; ++b) {
      void *child = nullptr;
      KelNgen *cx = nullptr;
      ASSERT_EQ(kel183(ctx->tree, x->first_child_id + b, &child), 0);
      ASSERT_EQ(kel160(static_cast<KelNode *>(child), &cx), 0);
      ASSERT_EQ(kel124(static_cast<KelRule *>(rule), b + 1, cx->train_weight / x->train_weight), 0);
    }
    static_cast<KelRule *>(rule)->policy = KEL_MV_DISTRIBUTE;
  }
}
}  // namespace
extern "C" int __real__Z6kel075P10KelContextidPvi(KelContext *ctx, int m, double v, void *p, int k);
extern "C" int __wrap__Z6kel075P10KelContextidPvi(KelContext *ctx, int m, double v, void *p, int k) {
  if (g_cap.spread) spread_every_rule(ctx);
  if (g_spread) {
    void *cap = nullptr;
    KelTrov *ov = nullptr;
    if (kel198(ctx->tree, &ov) == 0 && kel183(ctx->tree, ov->root_id, &cap) == 0) {
      void *rule = nullptr;
      if (kel155(static_cast<KelNode *>(cap), KEL_SUB_RULES, 0, &rule) == 0 && rule != nullptr)
        static_cast<KelRule *>(rule)->policy = KEL_MV_DISTRIBUTE;
    }
  }
  g_ctx = ctx;
  return __real__Z6kel075P10KelContextidPvi(ctx, m, v, p, k);
}

TEST(ScoreCodeRun, BadRequestsWriteNothing) {
  struct Case {
    const char *name;
    std::string code;  // the CODE statement's options
    bool spread;
    int status;
    const char *message;
    bool file;  // s.txt is written
    const char *also = nullptr;  // a second message
  } cases[] = {
      // The step status of a code above 165: 1012.
      {"file and catalog", "file='@/s.txt' catalog=c.e", false, 1012, "names both FILE= and CATALOG=", false},
      {"unwritable file", "file='@/no/such/dir/s.txt'", false, 1012, "could not open its output", false},
      {"group not a name", "file='@/s.txt' group='9X'n", false, 0, "The prefix _9X is used", true,
       "WARNING: The GROUP= prefix is not a valid name under the VALIDVARNAME option."},
      {"unknown format", "file='@/s.txt' format=nosuch12.", false, 0, "nosuch12. (width 12)", true},
      {"residual without predictions", "file='@/s.txt' residual nopred", false, 0, "NOPRED leaves out", false},
      {"spreading rule", "file='@/s.txt'", true, 1012, "down several branches", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string code = c.code;
    for (size_t at = code.find('@'); at != std::string::npos; at = code.find('@')) code.replace(at, 1, dir.path.string());
    g_cap = Capture{};
    g_spread = c.spread;
    const std::string p = "libname ex '" + std::string(VEK_SOURCE_DIR) +
                          "/examples/data';\nproc kel data=ex.iris;\n target species / level=nominal;\n"
                          " input petal_length petal_width;\n code " +
                          code + ";\nrun;\n";
    const std::string missing_before = vekhost::get_option("MISSING");
    vekhost::set_option("MISSING", "X");
    RunResult r = run(p);
    g_spread = false;
    EXPECT_EQ(vekhost::get_option("MISSING"), "X");
    vekhost::set_option("MISSING", missing_before);
    EXPECT_EQ(r.status, c.status) << r.log;
    EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    if (c.also != nullptr) {
      EXPECT_NE(r.log.find(c.also), std::string::npos) << r.log;
    }
    EXPECT_EQ(dir.has("s.txt"), c.file);
    if (c.file) {
      EXPECT_NE(dir.read("s.txt").find("END OF DECISION TREE SCORING CODE"), std::string::npos);
    }
    // Nothing is left routed or changed.
    char name[134];
    int mode = 0;
    EXPECT_EQ(xnquery(1, name, 134, &mode), 1);
  }
}

// Names, levels and a prefix that hold quotes, semicolons, comment ends and control characters
// (VALIDVARNAME=ANY): the code holds them only inside literals, and every literal ends on its line.
TEST(ScoreCodeRun, HostileNamesStayInsideLiterals) {
  TempDir dir;
  std::string csv = "\"y;Y9Y\",\"a b;A9A\",\"c*/C9C\"\n";
  const char *levels[] = {"it's", "Q9Q;R9R", "*/ Z9Z", "plain", "tab\tT9T", "end'"};
  for (int i = 0; i < 240; ++i) {
    const double a = (i * 37 % 100) / 10.0;
    const char *c = levels[i % 6];
    const bool yes = (a > 5) != (i % 6 == 1 || i % 6 == 3);
    csv += std::string(yes ? "\"yes\"" : "\"no'\"") + "," + std::to_string(a) + ",\"" + c + "\"\n";
  }
  dir.write("h.csv", csv);
  // Labels that hold the same, one ending in a quote, and formats (the host refuses a format name
  // that is not one of its formats, so those are plain).
  dir.write("h.schema", "vek-schema 1\ntable label \"\" type \"\"\n"
                        "column \"y;Y9Y\" char 8 label \"t'l;L9L */ K9K\x01\" format \"$CHAR8.\"\n"
                        "column \"a b;A9A\" num 8 label \"a*/M9M;'\" format \"COMMA8.2\"\n"
                        "column \"c*/C9C\" char 8 label \"\"\"q;N9N\"\"\" format \"$8.\"\n");
  const std::string p = "options validvarname=any;\nlibname h '" + dir.path.string() +
                        "';\nproc kel data=h.h;\n target 'y;Y9Y'n / level=nominal;\n input 'a b;A9A'n;\n"
                        " input 'c*/C9C'n / level=nominal;\n code file='" +
                        (dir.path / "s.txt").string() + "' group='g\"q;Q9Q'n residual linesize=64;\nrun;\n";
  g_cap = Capture{};
  RunResult r = run(p);
  ASSERT_EQ(r.status, 0) << r.log;
  const std::string code = dir.read("s.txt");
  ASSERT_NE(code.find("END OF DECISION TREE SCORING CODE"), std::string::npos) << code;
  // Strip literals ('..', "..", with n or x after them) and comments; what is left is code.
  std::string left;
  for (size_t i = 0; i < code.size(); ++i) {
    const char ch = code[i];
    if (ch == '\'' || ch == '"') {
      size_t j = i + 1;
      for (;; ++j) {
        ASSERT_LT(j, code.size());
        ASSERT_NE(code[j], '\n') << "a literal runs past its line at " << i << ":\n" << code.substr(i > 80 ? i - 80 : 0, 200);
        if (code[j] == ch) {
          if (j + 1 < code.size() && code[j + 1] == ch) {
            ++j;
            continue;
          }
          break;
        }
      }
      i = j;
      if (i + 1 < code.size() && (code[i + 1] == 'n' || code[i + 1] == 'x')) ++i;
      left += " L ";
      continue;
    }
    if (ch == '/' && i + 1 < code.size() && code[i + 1] == '*') {
      const size_t e = code.find("*/", i + 2);
      ASSERT_NE(e, std::string::npos);
      i = e + 1;
      continue;
    }
    left += ch;
  }
  // Generated names are made plain by the name server (y_Y9Y); the raw texts never stand in code.
  for (const char *marker : {";Y9Y", ";A9A", "*/C9C", "Q9Q;", "R9R", "Z9Z", "T9T", "\t", "g\"q", "L9L", "K9K", "M9M",
                             "N9N", "\x01"})
    EXPECT_EQ(left.find(marker), std::string::npos) << marker << " outside a literal:\n" << left;
  // The data-step statements: each line of code ends a statement or continues one; comment
  // banners start with "*".
  std::stringstream ls(left);
  for (std::string line; std::getline(ls, line);) {
    size_t b = line.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    if (line[b] == '*') {
      EXPECT_EQ(line.back(), ';') << line;
    }
  }
}

// A grown tree scored as a bagged model: its multi-tree code, compiled, gives the library's
// averaged posteriors, the tree's vote and the majority and into variables, on every row and on
// rows with missing values and unseen levels; with surrogates, with the root's rule spreading
// missing values over its branches, and with a class input's rule lent as a surrogate to the nodes
// above the node it splits (its formatted value is computed in a block that many rows skip).
TEST(ScoreCodeRun, BaggedModelCodeScoresAsTheLibrary) {
  for (int multi : {1, 2, 3}) {
    SCOPED_TRACE(multi == 1 ? "bagging" : multi == 2 ? "bagging, a spreading rule" : "bagging, a late surrogate");
    TempDir dir;
    g_cap = Capture{};
    g_cap.multi = multi;
    g_cap.code_path = (dir.path / "s.txt").string();
    std::vector<std::string> inputs = {"age", "income", "debt", "job", "region"};
    std::string p;
    if (multi < 3) {
      g_cap.rows = read_csv(std::string(VEK_SOURCE_DIR) + "/examples/data/credit.csv");
      g_cap.rows.push_back({{"age", ""}, {"income", ""}, {"debt", ""}, {"job", ""}, {"region", ""}});
      g_cap.rows.push_back({{"age", "40"}, {"income", ""}, {"debt", "1000"}, {"job", "Astronaut"}, {"region", "Mars"}});
      g_cap.rows.push_back({{"age", ""}, {"income", "50000"}, {"debt", ""}, {"job", "office"}, {"region", " north"}});
      p = "libname ex '" + std::string(VEK_SOURCE_DIR) +
          "/examples/data';\nproc kel data=ex.credit nsurrs=2;\n target bad / level=nominal;\n"
          " input age income debt;\n input job region / level=nominal;\nrun;\n";
    } else {
      // The class follows x and, below it, the class input c.
      inputs = {"x", "c"};
      std::string csv = "y,x,c\n";
      for (int i = 0; i < 300; ++i) {
        const double x = (i * 37 % 100) / 10.0;
        const std::string c(1, "ABCD"[i * 7 % 4]);
        const bool yes = (x > 3 && c != "D") != (i % 11 == 0);
        Row row{{"x", i % 13 == 0 ? "" : std::to_string(x)}, {"c", i % 17 == 0 ? "" : c}};
        csv += std::string(yes ? "1" : "0") + "," + row["x"] + "," + row["c"] + "\n";
        g_cap.rows.push_back(row);
      }
      g_cap.rows.push_back({{"x", ""}, {"c", ""}});
      g_cap.rows.push_back({{"x", "2"}, {"c", "Z"}});
      g_cap.rows.push_back({{"x", ""}, {"c", "b"}});
      dir.write("g.csv", csv);
      p = "libname g '" + dir.path.string() + "';\nproc kel data=g.g nsurrs=1;\n target y / level=nominal;\n"
          " input x;\n input c / level=nominal;\nrun;\n";
    }
    RunResult r = run(p);
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_TRUE(g_cap.seen);
    ASSERT_EQ(g_cap.multi_rc, 0);
    const std::string code = dir.read("s.txt");
    ASSERT_NE(code.find("END OF DECISION TREE SCORING CODE"), std::string::npos) << code;
    EXPECT_EQ(code.find("_SYL_PBRANCH_ = ") != std::string::npos, multi == 2) << code;
    if (multi == 3) {
      EXPECT_GE(g_cap.surrogate_at, 1);
    }
    std::string why;
    auto got = compiled_scores(dir.path, inputs, g_cap.rows, &why);
    ASSERT_EQ(got.size(), g_cap.rows.size()) << why << "\n" << code.substr(0, 6000);
    const size_t L = static_cast<size_t>(g_cap.levels);
    ASSERT_GE(L, 2u);
    ASSERT_FALSE(g_cap.unnormalized_name.empty());
    ASSERT_NE(g_cap.unnormalized_name, g_cap.into_name);
    int bad = 0;
    for (size_t i = 0; i < got.size() && bad < 5; ++i) {
      auto &m = got[i];
      const std::vector<double> &e = g_cap.bag_p[i];
      // The tree's vote: the first level whose posterior passes the best by more than 1/32768.
      double best = -1;
      size_t vote = 0;
      for (size_t j = 0; j < L; ++j)
        if (best + 1.0 / 32768.0 < e[j]) best = e[j], vote = j;
      for (size_t j = 0; j < L; ++j) {
        const double v = std::atof(m[g_cap.p_names[j]].c_str());
        const double share = std::atof(m[g_cap.vote_names[j]].c_str());
        if (std::fabs(v - e[j]) > 1e-12 || share != (j == vote ? 1.0 : 0.0)) {
          ADD_FAILURE() << "row " << i << " " << g_cap.p_names[j] << " " << m[g_cap.p_names[j]] << " against " << e[j]
                        << ", vote share " << m[g_cap.vote_names[j]];
          ++bad;
        }
      }
      auto tied = [&](const std::string &text) {
        for (size_t j = 0; j < L; ++j)
          if (g_cap.level_texts[j] == upper_trim(text)) return std::fabs(e[j] - e[vote]) <= 1.0 / 32768.0;
        return false;
      };
      // The target is unformatted: the unnormalized into variable holds the level's text too.
      for (const std::string &k : {g_cap.into_name, g_cap.voted_name, g_cap.unnormalized_name})
        if (upper_trim(m[k]) != g_cap.level_texts[vote] && !tied(m[k])) {
          ADD_FAILURE() << "row " << i << " " << k << " " << m[k] << " against " << g_cap.level_texts[vote];
          ++bad;
        }
    }
    if (bad > 0 || std::getenv("KELCODE_SHOW")) ADD_FAILURE() << code;
  }
}

// CODE FILE= PMML on a tree: the document, and its failures.  A write that fails at the manager
// (the document half written) and a destination that cannot be opened leave no file, give the
// step an error status, release the writer and the manager, and put the routing back.
TEST(ScoreCodeRun, PmmlDocumentFailuresLeaveNothing) {
  struct Case {
    const char *name;
    const char *file;  // @ is the folder
    int fail;          // vtx_fail stage
    int status;
    const char *message;
    bool written;
  } cases[] = {
      {"written", "@/t.xml", 0, 0, "", true},
      {"the write fails", "@/t.xml", 3, 1012, "VTX returned error while generating PMML", false},
      {"the manager fails", "@/t.xml", 2, 1012, "PMML file may be incomplete.", false},
      {"unwritable file", "@/no/such/dir/t.xml", 0, 1012, "could not open its output", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string file = c.file;
    file.replace(file.find('@'), 1, dir.path.string());
    g_cap = Capture{};
    g_cap.seen = true;  // the model is not read
    const std::string missing_before = vekhost::get_option("MISSING");
    vekhost::set_option("MISSING", "X");
    const std::string p = "libname ex '" + std::string(VEK_SOURCE_DIR) +
                          "/examples/data';\nproc kel data=ex.iris;\n target species / level=nominal;\n"
                          " input petal_length petal_width;\n code file='" + file + "' pmml;\nrun;\n";
    vekhost::vtx_fail(c.fail);
    RunResult r = run(p);
    vekhost::vtx_fail(0);
    EXPECT_EQ(vekhost::get_option("MISSING"), "X");
    vekhost::set_option("MISSING", missing_before);
    EXPECT_EQ(r.status, c.status) << r.log;
    if (*c.message) {
      EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
    EXPECT_EQ(fs::exists(file), c.written);
    EXPECT_EQ(vekhost::vtx_live_managers(), 0);
    char name[134];
    int mode = 0;
    EXPECT_EQ(xnquery(1, name, 134, &mode), 1);
    if (c.written) {
      const std::string doc = slurp(file);
      EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PMML version=\"4.4\"", 0), 0u) << doc;
      EXPECT_NE(doc.find("\n  <TreeModel functionName=\"classification\" splitCharacteristic=\"binarySplit\">\n"),
                std::string::npos)
          << doc;
      EXPECT_EQ(doc.find("<!--"), doc.find("<!-- VEK Format")) << "no data-step code in the document:\n" << doc;
      EXPECT_EQ(doc.find("DECISION TREE SCORING CODE"), std::string::npos);
      EXPECT_EQ(std::system(("xmllint --noout '" + file + "'").c_str()), 0);
    }
  }
}

// CODE ... PMML on a model that is not a single tree (the grown tree taken as a model of each other
// kind): a note says PMML is not written for it, and the request writes score code (with its own
// comments, not XML's).  A tree taken as a boosted model has none of the boosting data: its code
// fails, and the step ends with an error, not 0, with no file left.
TEST(ScoreCodeRun, PmmlOnAnotherModelWritesScoreCode) {
  struct Case {
    int32_t kind;
    bool written;
  } cases[] = {{KEL_KIND_BAGGING, true},     {KEL_KIND_RULE_INDUCTION, true}, {KEL_KIND_OPTION_TREE, true},
               {KEL_KIND_FOREST, true},      {KEL_KIND_BOOST, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    g_cap = Capture{};
    g_cap.seen = true;
    g_kind = c.kind;
    const std::string p = "libname ex '" + std::string(VEK_SOURCE_DIR) +
                          "/examples/data';\nproc kel data=ex.iris;\n target species / level=nominal;\n"
                          " input petal_length petal_width;\n code file='" + (dir.path / "s.xml").string() +
                          "' pmml;\nrun;\n";
    RunResult r = run(p);
    g_kind = -1;
    EXPECT_EQ(r.status == 0, c.written) << r.log;
    EXPECT_NE(r.log.find("The PMML option does not fit this model on the CODE statement and is ignored."),
              std::string::npos)
        << r.log;
    EXPECT_EQ(dir.has("s.xml"), c.written);
    if (!c.written) continue;
    const std::string code = dir.read("s.xml");
    EXPECT_NE(code.find("END OF DECISION TREE SCORING CODE"), std::string::npos) << code;
    EXPECT_EQ(code.find("<!--"), std::string::npos) << code;
    EXPECT_EQ(code.find("<TreeModel"), std::string::npos) << code;
  }
}

// A tree whose rules spread a row they cannot place (a missing value that no surrogate places, a
// level never seen) over their branches: the document asks for weighted confidences, and the
// independent evaluator gives the library's posteriors, weighted over the leaves the row reaches,
// on every row; a row that reaches one leaf reaches its node.
TEST(ScoreCodeRun, PmmlSpreadingRulesGiveWeightedConfidences) {
  for (const char *nsurrs : {"0", "1"}) {
    SCOPED_TRACE(std::string("nsurrs=") + nsurrs);
    TempDir dir;
    g_cap = Capture{};
    g_cap.spread = true;
    const std::vector<std::string> inputs = {"age", "income", "debt", "job", "region"};
    g_cap.rows = read_csv(std::string(VEK_SOURCE_DIR) + "/examples/data/credit.csv");
    g_cap.rows.push_back({{"age", ""}, {"income", ""}, {"debt", ""}, {"job", ""}, {"region", ""}});
    g_cap.rows.push_back({{"age", "40"}, {"income", ""}, {"debt", "1000"}, {"job", "Astronaut"}, {"region", "Mars"}});
    g_cap.rows.push_back({{"age", ""}, {"income", "50000"}, {"debt", ""}, {"job", "office"}, {"region", " north"}});
    const std::string doc_path = (dir.path / "t.xml").string();
    const std::string p = "libname ex '" + std::string(VEK_SOURCE_DIR) + "/examples/data';\nproc kel data=ex.credit nsurrs=" +
                          nsurrs + ";\n target bad / level=nominal;\n input age income debt;\n"
                          " input job region / level=nominal;\n code file='" + doc_path + "' pmml;\nrun;\n";
    RunResult r = run(p);
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_TRUE(g_cap.seen);
    const std::string doc = dir.read("t.xml");
    EXPECT_NE(doc.find("missingValueStrategy=\"weightedConfidence\""), std::string::npos) << doc.substr(0, 400);
    std::string why;
    auto got = pmml_scores(doc_path, inputs, g_cap.rows, &why);
    ASSERT_EQ(got.size(), g_cap.rows.size()) << why;
    int bad = 0, spread = 0;
    for (size_t i = 0; i < got.size() && bad < 5; ++i) {
      const Expect &e = g_cap.expect[i];
      spread += e.node == 0;
      if (e.node != 0 && got[i].node != std::to_string(e.node)) {
        ADD_FAILURE() << "row " << i << ": node " << got[i].node << " against " << e.node;
        ++bad;
      }
      for (size_t j = 0; j < e.p.size(); ++j) {
        auto at = got[i].confidence.find(g_cap.level_texts.at(j));
        if (at == got[i].confidence.end() || std::fabs(at->second - e.p[j]) > 1e-12) {
          ADD_FAILURE() << "row " << i << " level " << g_cap.level_texts[j] << ": "
                        << (at == got[i].confidence.end() ? -1 : at->second) << " against " << e.p[j];
          ++bad;
        }
      }
    }
    // The row missing every input is spread (and more rows when no surrogate places them).
    EXPECT_GE(spread, nsurrs[0] == '0' ? 2 : 1);
    if (bad > 0 || std::getenv("KELCODE_SHOW")) ADD_FAILURE() << doc;
  }
}

// A character target of length 32767: the LENGTH statements of its character score variables give
// the length whole (five columns), never a field of stars.
TEST(ScoreCodeRun, LongTargetLengthIsWrittenWhole) {
  TempDir dir;
  std::string csv = "t,x\n";
  for (int i = 0; i < 40; ++i) csv += std::string(i % 2 ? "yes" : "no") + "," + std::to_string(i % 2 * 10 + i % 7) + "\n";
  dir.write("l.csv", csv);
  dir.write("l.schema", "vek-schema 1\ntable label \"\" type \"\"\ncolumn \"t\" char 32767\ncolumn \"x\" num 8\n");
  g_cap = Capture{};
  g_cap.seen = true;
  const std::string p = "libname l '" + dir.path.string() + "';\nproc kel data=l.l;\n target t / level=nominal;\n"
                        " input x;\n code file='" + (dir.path / "s.txt").string() + "';\nrun;\n";
  RunResult r = run(p);
  ASSERT_EQ(r.status, 0) << r.log;
  const std::string code = dir.read("s.txt");
  for (const char *v : {"LENGTH I_t     $ 32767;", "LENGTH U_t     $ 32767;"})
    EXPECT_NE(code.find(v), std::string::npos) << v << "\n" << code.substr(0, 1500);
  EXPECT_EQ(code.find("$ ****"), std::string::npos);
}

// The multi-tree code of a tree with a rule that has no branch for missing values: 401 after the
// writer is open; nothing is left: no file, the print output and MISSING as they were.
TEST(ScoreCodeRun, MultiTreeCodeWithoutMissingBranchLeavesNothing) {
  TempDir dir;
  g_cap = Capture{};
  g_cap.multi = 4;
  g_cap.code_path = (dir.path / "s.txt").string();
  const std::string missing_before = vekhost::get_option("MISSING");
  vekhost::set_option("MISSING", "X");
  RunResult r = run("libname ex '" + std::string(VEK_SOURCE_DIR) +
                    "/examples/data';\nproc kel data=ex.iris;\n target species / level=nominal;\n"
                    " input petal_length petal_width;\nrun;\n");
  EXPECT_EQ(vekhost::get_option("MISSING"), "X");
  vekhost::set_option("MISSING", missing_before);
  ASSERT_EQ(r.status, 0) << r.log;
  ASSERT_TRUE(g_cap.seen);
  EXPECT_EQ(g_cap.multi_rc, 401);
  EXPECT_FALSE(dir.has("s.txt"));
  char name[134];
  int mode = 0;
  EXPECT_EQ(xnquery(1, name, 134, &mode), 1);
}
