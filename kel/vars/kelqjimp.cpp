// Tree import from a QJSPLIT catalog entry: the stored binary tree is rebuilt node by node in the
// tree store, each split with a real two-branch rule, each node with its class counts; the tree
// parameters are set from its shape and every split gets the branch shares that send missing
// values.  In: the run context with a catalog handle loaded for import; out: an ordinary grown
// tree.
#define DSUP_MODULE "kelqjimp"
#include <cfloat>
#include <cstring>
#include <initializer_list>

#include "dsup/dsup.h"
#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclan.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelqjdb.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int32_t kLargestId = 32767;
constexpr int32_t kLeafSizeCap = 8191;
constexpr int32_t kSplitSizeCap = 16383;
constexpr double kNodeSampleAll = 4503599627370496.0;  // 2^52

int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Any nonzero code gives null, and callers turn that into 387.
KelNode *node_of(KelTree *tree, int32_t id) {
  void *cap = nullptr;
  return kel183(tree, id, &cap) == 0 ? static_cast<KelNode *>(cap) : nullptr;
}

// Threads the stored nodes breadth first through their next links; gives the number of levels
// below the root.
int32_t thread_breadth_first(QjNode *root) {
  int32_t depth = 0;
  QjNode *level = root, *tail = root;
  root->next = nullptr;
  while (level != nullptr) {
    QjNode *next_level = nullptr;
    // Children are appended to the same list that is being walked, so the walk must stop at the
    // first node of the next level; otherwise it would run on into it and the depth would come out
    // too small.
    for (QjNode *n = level; n != nullptr && n != next_level; n = n->next) {
      // A negative variable marks a leaf. Any other node must have both children, as they are used
      // without a test.
      if (n->rec.variable < 0) continue;
      for (QjNode *child : {n->first, n->second}) {
        child->next = nullptr;
        tail->next = child;
        tail = child;
        if (next_level == nullptr) next_level = child;
      }
    }
    // Counts levels that have nodes, so a lone root gives 0 and a root with two leaves gives 1.
    if (next_level != nullptr) ++depth;
    level = next_level;
  }
  return depth;
}

int class_counts(KelNode *node, const QjNode *n, int32_t target_levels) {
  void *block = nullptr;
  int rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &block);
  if (rc != 0) return pass(rc < 0 ? rc : -387);
  auto *s = static_cast<KelClassNodeStats *>(block);
  if ((rc = kel48b(s, 0)) != 0) return pass(rc);
  // With one target level the whole count goes in under index 0. Otherwise the events go under 1
  // and the remainder under 0: a count of 100 with 30 events gives 30 and 70.
  if (target_levels == 1) {
    rc = kel48a(s, n->rec.count, n->rec.count, 0, -1, -1, -1, nullptr);
  } else {
    rc = kel48a(s, n->rec.events, n->rec.events, 1, -1, -1, -1, nullptr);
    if (rc == 0) rc = kel48a(s, n->rec.count - n->rec.events, n->rec.count - n->rec.events, 0, -1, -1, -1, nullptr);
  }
  if (rc != 0) return pass(rc);
  return pass(kel490(s));
}

// Trailing blanks off a blank-padded text of `width` bytes, NUL-terminated into `out`.
int32_t trimmed(const char *text, int32_t width, char *out) {
  // The output needs width + 1 bytes, since text without trailing blanks fills the whole width
  // before the NUL.
  const int32_t n = kel_qjdb_text_length(text, width);
  std::memcpy(out, text, static_cast<size_t>(n));
  out[n] = '\0';
  return n;
}

// A split on the target: the import stops with 257, the variable named for the host's message.
int on_target(const char *name32) {
  char name[33];
  const int32_t length = trimmed(name32, 32, name);
  // The message is raised here and 257 returned; pass leaves numbers above 3 alone, so the caller
  // receives 257 itself.
  DSUP_RAISE(257);
  wrmksub(1, name, length + 1);
  return 257;
}

int interval_split(KelContext *ctx, const CatalogContents *c, const QjNode *n, int32_t target) {
  // For this kind of split rec.variable indexes the interval array; class_split uses the same
  // field as an index into the classes.
  const QjIntervalRecord &r = c->intervals[n->rec.variable];
  int32_t v = -1;
  int rc = kel651(ctx->variable_set, 32, r.name, &v);
  if (rc != 0) return pass(rc < 0 ? rc : -387);
  // Tested before kel565, so no rule is made for a split on the target.
  if (v == target) return on_target(r.name);
  KelRule *rule = nullptr;
  if ((rc = kel565(ctx->tree, n->rec.id, 2, 2, 2, 0, KEL_SUB_RULES, &rule)) != 0) return pass(rc);
  if ((rc = kel120(rule, v, "<")) != 0) return pass(rc);
  if ((rc = kel121(rule, n->rec.value, -1)) != 0) return pass(rc);
  // Missing values go to branch 2 if the catalog sends them right, otherwise to branch 1.
  if ((rc = kel123(rule, n->rec.missingRight ? 2 : 1)) != 0) return pass(rc);
  return pass(kel122(rule, -1));
}

// The levels of the variable that can reach the node: those its nearest ancestor with a rule on
// the same variable sends down the branch towards it; all when there is none.
int reaching_levels(KelContext *ctx, int32_t parent, int32_t child, int32_t v, uint8_t *allowed, int32_t capacity) {
  int rc;
  // Climbs from the parent until an id of 0 ends the path above the root. The variable below keeps
  // the child the climb came from, which is needed to tell which branch was taken.
  for (int32_t id = parent, below = child; id > 0;) {
    KelNode *node = node_of(ctx->tree, id);
    if (node == nullptr) return DSUP_RAISE(387);
    KelNgen *g = nullptr;
    if ((rc = kel160(node, &g)) != 0) return pass(rc);
    void *block = nullptr;
    int32_t input = -1;
    if (kel155(node, KEL_SUB_RULES, 0, &block) == 0 && block != nullptr) {
      if ((rc = kel103(static_cast<KelRule *>(block), nullptr, nullptr, &input, nullptr, nullptr, nullptr)) != 0)
        return pass(rc);
    }
    // The nearest such ancestor is enough: class_split put into its rule only levels that could
    // reach it, so limits from further up are already in it. This needs ancestors to be split
    // before their descendants.
    if (input == v) {
      int32_t branches = 0;
      const int16_t *counts = nullptr, *codes = nullptr;
      if ((rc = kel112(static_cast<KelRule *>(block), &branches, nullptr, &counts, &codes)) != 0) return pass(rc);
      // Children have consecutive ids, so the distance from the first child is the zero-based
      // branch.
      int32_t b = below - g->first_child_id;
      if (b < 0 || b >= branches) return DSUP_RAISE(387);
      int32_t start = 0;
      // The codes lie branch after branch. With counts {2, 3} and b = 1 the run starts at 2 and
      // covers codes[2] to codes[4].
      for (int32_t i = 0; i < b; ++i) start += counts[i];
      for (int32_t i = 0; i < capacity; ++i) allowed[i] = 0;
      for (int32_t i = start; i < start + counts[b]; ++i)
        if (codes[i] >= 0 && codes[i] < capacity) allowed[codes[i]] = 1;
      return 0;
    }
    below = id;
    id = g->parent_id;
  }
  for (int32_t i = 0; i < capacity; ++i) allowed[i] = 1;
  return 0;
}

// A class split whose catalog level j has no place in the variable's level table: the import
// stops with 256, the level and the variable named for the host's message.
int level_outside(const QjClass &k, int32_t j) {
  char name[33], level[257];
  const int32_t name_length = trimmed(k.rec.name, 32, name);
  // The width is held to 256 to fit the buffer, while the position of level j still uses the
  // stored width.
  const int32_t width = k.rec.formattedWidth < 0 ? 0 : k.rec.formattedWidth > 256 ? 256 : k.rec.formattedWidth;
  const int32_t level_length =
      k.formatted != nullptr ? trimmed(k.formatted + int64_t{j} * k.rec.formattedWidth, width, level) : 0;
  if (k.formatted == nullptr) level[0] = '\0';
  DSUP_RAISE(256);
  wrmksub(2, level, level_length + 1, name, name_length + 1);
  return 256;
}

int class_split(KelContext *ctx, const CatalogContents *c, const QjNode *n, int32_t target) {
  const QjClass &k = c->classes[n->rec.variable];
  int32_t v = -1;
  int rc = kel651(ctx->variable_set, 32, k.rec.name, &v);
  if (rc != 0) return pass(rc < 0 ? rc : -387);
  if (v == target) return on_target(k.rec.name);
  void *block = nullptr;
  rc = kel647(ctx->variable_set, v, &block);
  if (rc != 0 || block == nullptr) return pass(rc < 0 ? rc : -387);
  int32_t levels = 0;
  if ((rc = kel619(static_cast<KelLevelTable *>(block), &levels, nullptr, nullptr, nullptr)) != 0) return pass(rc);
  // At least one byte is requested, so an empty level table does not lead to an allocation of 0
  // bytes.
  int64_t bytes = levels > 0 ? levels : 1;
  auto *allowed = static_cast<uint8_t *>(dsup_alloc(bytes));
  if (allowed == nullptr) return DSUP_NOMEM(bytes);
  rc = reaching_levels(ctx, n->rec.parent, n->rec.id, v, allowed, levels);
  KelRule *rule = nullptr;
  if (rc == 0) rc = kel565(ctx->tree, n->rec.id, 2, 0, 2, levels, KEL_SUB_RULES, &rule);
  if (rc == 0) rc = kel114(rule, v, 2);
  bool missing_seen = false;
  for (int32_t j = 0; rc == 0 && j < k.rec.levels; ++j) {
    // The catalog numbers the branches from 0, the rule from 1.
    int32_t branch = n->levels[j] + 1;
    // The missing level gets no table index; its branch becomes the branch for missing values.
    if (j == k.rec.missingIndex) {
      missing_seen = true;
      rc = kel123(rule, branch);
      continue;
    }
    // Table index 0 is left for missing values, so levels before the missing one move up by one
    // and later ones keep their number. With missing level 2, levels 0, 1 and 3 get 1, 2 and 3.
    int32_t index = missing_seen ? j : j + 1;
    if (index >= levels) {
      rc = level_outside(k, j);
      break;
    }
    // A level that cannot reach this node is left out of the rule without an error.
    if (allowed[index]) rc = kel115(rule, branch, index);
  }
  // Freed before rc is examined, so the failure paths of the loop release it too.
  dsup_free(allowed);
  if (rc != 0) return pass(rc);
  // If the catalog has no missing level, missing values go to branch 1.
  if (!missing_seen && (rc = kel123(rule, 1)) != 0) return pass(rc);
  return pass(kel116(rule));
}

}  // namespace

int kel_qjdb_in_qjsplit_tree(KelContext *ctx, CatalogContents *c, int32_t target_levels) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return pass(rc);
  KelTrov *overview = nullptr;
  if ((rc = kel198(ctx->tree, &overview)) != 0) return pass(rc);
  int32_t target = -1;
  if ((rc = kel653(ctx->variable_set, 2, &target)) != 0) return pass(rc);
  if (c->root == nullptr) return DSUP_RAISE(388);
  // The loop below follows the next links set here. Breadth-first order puts each parent, with its
  // rule, before its children, as kel530 and reaching_levels need.
  int32_t depth = thread_breadth_first(c->root);
  if ((rc = kel556(ctx, c->root->rec.id)) != 0) return pass(rc);
  double smallest_leaf = DBL_MAX;
  // A tree without splits keeps this start value, and the split size then ends at the cap of
  // 16383.
  double smallest_split = 32767;
  int32_t largest = 0;
  for (QjNode *n = c->root; n != nullptr; n = n->next) {
    KelNode *node = nullptr;
    // Parent 0 marks the root, which kel556 was called for above; it is only looked up, and its
    // count becomes the training totals of the tree.
    if (n->rec.parent == 0) {
      overview->train_count = n->rec.count;
      overview->train_weight = n->rec.count;
      if ((node = node_of(ctx->tree, n->rec.id)) == nullptr) return DSUP_RAISE(387);
    } else {
      rc = kel530(ctx, n->rec.id, n->rec.parent, 0, 2, n->rec.branch != 0 ? 1 : 0, &node);
      if (rc != 0) return pass(rc);
    }
    if ((rc = class_counts(node, n, target_levels)) != 0) return rc;
    if (n->rec.variable < 0) {
      if (n->rec.count < smallest_leaf) smallest_leaf = n->rec.count;
    } else {
      if (n->rec.count < smallest_split) smallest_split = n->rec.count;
      rc = n->rec.kind == 'V' ? interval_split(ctx, c, n, target) : class_split(ctx, c, n, target);
      if (rc != 0) return rc;
    }
    if (n->rec.id > largest) largest = n->rec.id;
  }
  // The largest id is known only after the walk, so the nodes are already in the tree when 287 is
  // raised.
  if (largest > kLargestId) return DSUP_RAISE(287);
  g->largest_id = largest;
  g->maximum_depth = static_cast<int16_t>(depth);
  g->deepest_depth = static_cast<int16_t>(depth);
  // The smallest leaf sets the leaf size, cut to a whole number between 0 and 8191: 12.5 gives 12
  // and 20000 gives 8191.
  double leaf = smallest_leaf < kLeafSizeCap ? smallest_leaf : kLeafSizeCap;
  g->leaf_size = g->effective_leaf_size = static_cast<int32_t>(leaf < 0 ? 0 : leaf);
  double split = smallest_split < kSplitSizeCap ? smallest_split : kSplitSizeCap;
  g->split_size = static_cast<int32_t>(split < 0 ? 0 : split);
  // Only a sample size below 2 is replaced. A result of 1 from kel439 is accepted like 0, and size
  // starts at 0 in case it is not filled.
  if (g->node_sample_size < 2) {
    double size = 0;
    rc = kel439(ctx, 27, &size);
    if (rc != 0 && rc != 1) return pass(rc);
    if (size > kNodeSampleAll) g->flag_word1 |= KEL_F1_NODESAMPLE_ALL;
    else g->node_sample_size = static_cast<int64_t>(size);
  }
  return 0;
}

int kel_qjdb_in_qjsplit_proportion(KelContext *ctx) {
  int rc;
  for (int32_t id = 0;;) {
    int32_t next = 0;
    KelNode *node = nullptr;
    rc = kel540(ctx->tree, id, 1, 0, &next, &node, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0 || next == 0 || node == nullptr) break;
    // Moved on before the test for children, because the continue for leaves would otherwise ask
    // for the same node again without end.
    id = next;
    KelNgen *g = nullptr;
    if ((rc = kel160(node, &g)) != 0) return pass(rc);
    if (g->child_count <= 0) continue;
    void *a = nullptr, *b = nullptr;
    KelNgen *ga = nullptr, *gb = nullptr;
    // The second child is looked up as the first child's id plus one, so the two must have
    // adjacent ids.
    if (g->child_count != 2 || KelTreeGetCapPtr(ctx->tree, g->first_child_id, -1, &a) != 0 ||
        KelTreeGetCapPtr(ctx->tree, g->first_child_id + 1, -1, &b) != 0)
      return DSUP_RAISE(387);  // an imported split has exactly two children
    if ((rc = kel160(static_cast<KelNode *>(a), &ga)) != 0) return pass(rc);
    if ((rc = kel160(static_cast<KelNode *>(b), &gb)) != 0) return pass(rc);
    void *block = nullptr;
    if ((rc = kel155(node, KEL_SUB_RULES, 0, &block)) != 0) return pass(rc < 0 ? rc : -387);
    auto *rule = static_cast<KelRule *>(block);
    // The shares come from the children's training counts, so the whole tree must be built before
    // this runs.
    double na = ga->train_count, nb = gb->train_count;
    // Without observations in either child the shares are even: branch 1 takes missing values.
    double pa = na + nb > 0 ? na / (na + nb) : 0.5;
    double pb = na + nb > 0 ? nb / (na + nb) : 0.5;
    if ((rc = kel124(rule, 1, pa)) != 0) return pass(rc);
    if ((rc = kel124(rule, 2, pb)) != 0) return pass(rc);
    // The larger branch is passed on with its share, and a tie goes to branch 1. Counts of 30 and
    // 10 give shares of 0.75 and 0.25, so branch 1 is chosen.
    if ((rc = pa >= pb ? kel126(rule, 1, pa) : kel126(rule, 2, pb)) != 0) return pass(rc);
  }
  return 0;
}
