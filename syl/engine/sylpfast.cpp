// The reading of a pass when every listed task belongs to a node of one plain tree, grown alone or
// as an iteration of a boosted model, and is one of the kinds that growing the tree feeds (node
// statistics, node samples and their searches, surrogates, worth, agreement).  The
// plant's nodes are described once in a table: for a split by one rule, the value it reads, the
// rule in a plain form and the branch of a value it does not place; for a node that needs the
// observations, its first task entry; and which nodes the pass drops.  The observations are then
// read in large blocks; each block is routed by the table (on several threads when it is large:
// the table is only read), and the rows are handed to the tasks in their order, each after the
// same steps the general reading takes for it (a boosting sample's say, the boosting model's
// working target, the node's sampling policy); the working target, which depends on the row
// alone, is read or made on the routing threads when the model can give it there.  A class target
// without frequencies only counts rows per class, added to the statistics at the end of the pass.
// A row the table cannot route alone (a value the rule does not place and the node has
// surrogates, a node that is not a plain one-rule split) goes the general way through the pass
// buffer; the counts so far are added before it and the later rows are fed one by one, so that
// every sum is made in the order of the rows, as the general reading makes it.
#define DSUP_MODULE "sylrday"
#include "syl/engine/sylpfast.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#include "dsup/dsup.h"
#include "dsup/dsupwork.h"
#include "kel/data/kelpar.h"
#include "kel/data/kelsall.h"
#include "kel/boost/kelgbm.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelregt.h"
#include "kel/rules/kelrroute.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylinds.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltfam.h"
#include "syl/engine/syltfsmp.h"
#include "syl/tasks/syltn.h"

namespace {

constexpr int32_t kNoNode = -31597;
constexpr uint8_t kEndsThere = 2;  // a memo's start where a walk ends at once
constexpr uint8_t kEndsAbove = 3;  // a memo's start below a dropping node: the walk ends there at once
constexpr int32_t kMostHops = 64;  // undescribed nodes a remembered row may lie below
constexpr int32_t kMaxThreads = 16;
constexpr int64_t kGroup = 4;   // rows walking down the tree together
constexpr int64_t kAhead = 16;  // rows read ahead
// Node identifiers beyond this: the general way.  A forest's batch of 50 trees of depth 10 takes
// about 90,000 identifiers; a node of the table takes about 200 bytes.
constexpr int32_t kLargestTable = 1 << 18;
constexpr int32_t kLocalBranches = 128;
constexpr int32_t kMostBags = 256;  // trees of a forest's batch routed by the table at most
constexpr int32_t kRowsAtOnce = 256;  // held rows handed to a node's tasks at a time
constexpr int32_t kAdmittedAtOnce = 2048;  // rows a sampled node's policy admitted, handed on at a time

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

enum : int8_t { kUnknown = 0, kFeed, kDrop, kSplit, kGeneral };

// How a split node finds the branch of a value the rule places.
enum : int8_t { kOneCutLt = 0, kOneCutLe, kOneCutGe, kOneCutGt, kCodeTable, kAnyRule };
constexpr int32_t kTableCodes = 64;

// What a row's walk reads of every node it meets (state, marked, sampled) lies together at the start.
struct Node {
  int8_t state;
  int8_t how;           // kSplit
  bool marked;          // the splits above it are marked as routed through
  bool sampled;         // kFeed: the node's sampling policy admits each row first
  int32_t column;       // kSplit: the value the rule reads; kFeed with counts: the target
  int32_t first_child;  // kSplit
  int32_t unplaced;     // kSplit: the branch of a value the rule does not place; 0 the general way
  double cut;           // kOneCut*
  double *counts;       // kFeed with counts: rows of each class, added to the tasks at the end
  int32_t classes;      // kFeed with counts
  int8_t code_branch[kTableCodes];  // kCodeTable: the branch of codes 0 to 63 (0 not placed)
  KelRuleRoute route;   // kSplit: the rule
  KelNode *node;
  int32_t parent;       // 0 for the root
  SylTask *first;       // kFeed: the node's first task entry
  bool holds;           // kFeed: the node's tasks can take the rows held back (syl_task_rows_fit)
  bool apart;           // kFeed, holds: the node's tasks can take them on a thread of their own (fed_apart)
  int32_t held;         // kFeed: rows of the block held back for the node's tasks
  int32_t place;        // kFeed: where the node's held rows go in the block's order by node
  int32_t sort_slot;    // kFeed, kDrop: its place among the ends a block sorted on threads counts
  // kFeed, sampled: its first entry's sampling policy, looked up at the node's first row of a block
  // fed tree by tree, and the row's value the stratum is read from (policy_known: 1 looked up, -1
  // the lookup failed or found none: each row asks as the row-by-row reading asks).
  int8_t policy_known;
  int32_t policy_column;
  void *policy;
};

}  // namespace

int64_t syl_pass_apart_rows = 8192;
int64_t syl_pass_apart_flushes = 0;
int32_t syl_pass_most_held = 1048576;
std::atomic<int64_t> syl_pass_ready_targets{0};
std::atomic<int64_t> syl_pass_deferred_admits{0};
int32_t syl_pass_deferred_nodes = 4;
int32_t syl_pass_failing_nodes = 0;
int64_t syl_pass_route_share_rows = 16384;
std::atomic<int64_t> syl_pass_sorted_blocks{0};
std::atomic<int64_t> syl_pass_sorted_dropped_rows{0};
std::atomic<int64_t> syl_pass_tree_blocks{0};
std::atomic<int64_t> syl_pass_rows_started_apart{0};
int64_t syl_pass_block_rows = 1048576;
int64_t syl_pass_batch_cells = 4194304;
int64_t syl_pass_blocks_drawn_ahead = 0;
int64_t syl_pass_blocks_spanned = 0;

namespace {

struct Table {
  KelContext *ctx;
  SylTaskList *list;
  const int32_t *stops;  // walk numbers of the needed nodes, ascending
  int32_t stop_count;
  int32_t capacity;
  Node *nodes;
  bool counting;         // some node holds counts
  bool bagged;           // rows come with their bag counts: no node holds counts
  int32_t threads = 1;   // threads the held rows of different nodes may be fed on
  VekPool *pools[kMaxThreads] = {};  // the workers' pools, made at the first threaded feed
  int32_t pool_count = 0;
  // A sampled node's policy decides on the node's held rows as they are handed on (on the node's
  // thread), not on each row as it is read.
  bool defer_admits = false;
  // The ends of the plant (kFeed and kDrop nodes) by sort_slot, when blocks of rows can be put in
  // order by node on the routing threads.
  int32_t *sort_ends = nullptr;
  int32_t sort_slots = 0;
  // Values of the block's rows kept apart for the feeds of a block put in order by node.
  const SylBlockColumns *columns = nullptr;
};

// The node's tasks can be fed class counts instead of rows: each is a node-statistics task of a
// class target without frequency, groups, decisions, response weights or boosting, all reading
// the same target, so that every row adds exactly 1 to a count and the order of the rows does
// not matter.
bool counted(SylTask *first, int32_t *column, int32_t *classes) {
  *column = -1;
  *classes = 0;
  for (SylTask *e = first; e != nullptr && e->node_id == first->node_id; e = e->next) {
    if (e->kind != SYL_KIND_NODE_STATS || e->record == nullptr) return false;
    const auto *t = static_cast<const SylNodeStatsTask *>(e->record);
    if (t->header.type_tag != SYL_TN_TAG || t->class_count < 1 || t->freq_position >= 1 ||
        t->treatment_position >= 1 || (t->flags & SYL_TN_CLASS_WEIGHTS) || t->decision_count != 0 ||
        t->loss_kind != SYL_TN_NO_BOOST || t->statistics == nullptr || t->target_column < 0)
      return false;
    const auto *s = static_cast<const KelClassNodeStats *>(t->statistics);
    if (s->classes != t->class_count || s->groups > 0) return false;
    if (*column >= 0 && (t->target_column != *column || t->class_count != *classes)) return false;
    *column = t->target_column;
    *classes = t->class_count;
  }
  return *column >= 0;
}

// The kinds of task the table's reading feeds: those of growing a tree, which read nothing of the
// run but the row and their own record.
bool fed_here(int32_t kind) {
  switch (kind) {
    case SYL_KIND_NODE_STATS: case SYL_KIND_GATM_STATS: case SYL_KIND_SPLIT_SEARCH: case SYL_KIND_MISSING_BRANCH:
    case SYL_KIND_WORTH: case SYL_KIND_SPLIT_AGREEMENT: case SYL_KIND_SURROGATE_BEGIN: case SYL_KIND_SURROGATE_SEARCH:
    case SYL_KIND_RANDOM_INPUTS_1: case SYL_KIND_RANDOM_INPUTS_2:
      return true;
    default:
      return false;
  }
}

// The node's tasks can take its held rows on a thread of their own, beside other nodes' tasks:
// each writes only its own record, the node's statistics and its own share of the node (node
// samples; node statistics without decisions, node models or user decisions of an interval target,
// and without the Huber loss of boosting, whose residuals go through the model's scratch), reads
// the rows and the run's fixed descriptions, takes no memory and prints nothing: what it raises is
// kept and made again on the step's thread.
bool fed_apart(const SylTask *first) {
  for (const SylTask *e = first; e != nullptr && e->node_id == first->node_id; e = e->next) {
    if (e->record == nullptr) return false;
    if (syl_tfam_sample_keeps_rows(e)) continue;
    if (e->kind != SYL_KIND_NODE_STATS) return false;
    const auto *t = static_cast<const SylNodeStatsTask *>(e->record);
    if (t->header.type_tag != SYL_TN_TAG || t->decision_count != 0 || t->statistics == nullptr ||
        t->loss_kind == KEL_GBM_LOSS_HUBER)
      return false;
    if (t->class_count == 0) {
      const auto *s = static_cast<const KelIntervalNodeStats *>(t->statistics);
      if ((s->flags & KEL_REGN_MODEL_MODE) || s->target == nullptr ||
          !(s->target->flags & KEL_REGT_NO_USER_DECISIONS))
        return false;
    }
  }
  return true;
}

// Where the observations that reach node `id` go, as the general descent decides for it.
void describe(Table &t, int32_t id) {
  Node &n = t.nodes[id];
  n.state = kGeneral;
  void *capsule = nullptr;
  if (kel183(t.ctx->tree, id, &capsule) != 0 || capsule == nullptr) return;
  auto *node = static_cast<KelNode *>(capsule);
  n.node = node;
  KelNgen *x = nullptr;
  if (kel160(node, &x) != 0) return;
  const int32_t walk = x->walk_number;
  const int32_t *f = std::lower_bound(t.stops, t.stops + t.stop_count, walk);
  const int32_t listed = f == t.stops + t.stop_count ? -1 : *f;
  bool reached = listed == walk;
  if (!reached && (listed < 0 || listed > std::max(x->walk_last, walk))) {
    n.state = kDrop;
    return;
  }
  if (!reached && (x->child_count <= 0 || (x->ngen_flags & KEL_NGEN_PRUNED))) reached = true;
  if (reached) {
    const int32_t slot = syl_task_find_node(t.list->node_ids, t.list->node_count, id);
    if (slot < 0 || t.list->node_first == nullptr) return;
    SylTask *first = t.list->node_first[slot];
    if (first == nullptr) return;
    n.first = first;
    n.sampled = (first->flags & SYL_TASK_SAMPLED) != 0;
    n.holds = syl_task_rows_fit(first);
    n.apart = n.holds && fed_apart(first);
    int32_t column = -1, classes = 0;
    if (!t.bagged && !n.sampled && counted(first, &column, &classes) && classes <= INT16_MAX) {
      n.counts = static_cast<double *>(dsup_alloc(8 * int64_t{classes}));
      if (n.counts != nullptr) {
        std::fill(n.counts, n.counts + classes, 0.0);
        n.column = column;
        n.classes = classes;
        t.counting = true;
      }
    }
    n.state = kFeed;
    return;
  }
  // A split by one shown rule, read from a value of the row.
  const int32_t rules = std::min<int32_t>(node->option_rule_count, node->entry_counts[KEL_SUB_RULES]);
  const KelNodeListEntry *e = &node->list_heads[KEL_SUB_RULES];
  if (rules != 1 || (e->entry_flags & KEL_ENTRY_HIDDEN) || e->attached_block == nullptr) return;
  const auto *rule = static_cast<const KelRule *>(e->attached_block);
  int32_t input = -1, branches = 0;
  if (kel103(rule, nullptr, nullptr, &input, &branches, nullptr, nullptr) != 0 || input < 1 || branches < 1 ||
      branches > kLocalBranches)
    return;
  if (kel_rule_route_form(rule, &n.route) != 0) return;
  // A value the rule does not place: the surrogates have their say, then the rule's missing-value
  // branch; only a node without surrogates whose rule names one branch is routed here.
  int32_t surrogates = 0;
  if (!(node->node_flags & KEL_NODE_NO_SURROGATES)) {
    if (e->surrogate_first == KEL_NODE_UNSET16 && node->entry_counts[KEL_SUB_SURROGATES] > 0)
      surrogates = node->entry_counts[KEL_SUB_SURROGATES];
    else if (e->surrogate_first != KEL_NODE_UNSET16 && e->surrogate_count != KEL_NODE_UNSET16)
      surrogates = e->surrogate_count;
  }
  n.unplaced = 0;
  if (surrogates == 0 && rule->missing_branch <= branches) {
    double shares[kLocalBranches];
    int32_t b = KEL_INT_SENTINEL;
    if (kel100(rule, branches, shares, nullptr, &b) == 0 && b >= 1 && b <= branches) n.unplaced = b;
  }
  n.how = kAnyRule;
  const KelRuleRoute &r = n.route;
  if ((r.kind == KEL_RULE_INTERVAL || r.kind == KEL_RULE_ORDINAL) && r.cut_count == 1 && r.branch_map == nullptr &&
      r.branches >= 2) {
    // One cut: the branch is 1, or 2 past the cut (an ordinal 0 is not placed: the rule's own way).
    if (r.kind == KEL_RULE_INTERVAL) {
      n.cut = r.cuts[0];
      switch (r.relation) {
        case KEL_REL_LT: n.how = kOneCutLt; break;
        case KEL_REL_LE: n.how = kOneCutLe; break;
        case KEL_REL_GE: n.how = kOneCutGe; break;
        case KEL_REL_GT: n.how = kOneCutGt; break;
        default: break;
      }
    }
  } else if (r.kind == KEL_RULE_NOMINAL && r.branches <= 127) {
    for (int32_t c = 0; c < kTableCodes; ++c)
      n.code_branch[c] = static_cast<int8_t>(kel_rule_route_branch(r, static_cast<double>(c)));
    n.how = kCodeTable;
  }
  n.column = input - 1;
  n.first_child = x->first_child_id;
  n.state = kSplit;
}

// Every node an observation can reach from the root by the table's splits, described.
int describe_plant(Table &t, int32_t root) {
  const int64_t bytes = 4 * int64_t{t.capacity};
  auto *queue = static_cast<int32_t *>(dsup_alloc(bytes));
  if (queue == nullptr) return 1;
  int32_t head = 0, tail = 0;
  queue[tail++] = root;
  t.nodes[root].parent = 0;
  while (head < tail) {
    const int32_t id = queue[head++];
    describe(t, id);
    const Node &n = t.nodes[id];
    if (n.state != kSplit) continue;
    for (int32_t b = 1; b <= n.route.branches; ++b) {
      const int32_t child = n.first_child + b - 1;
      if (child < 1 || child >= t.capacity || t.nodes[child].state != kUnknown || tail >= t.capacity) continue;
      t.nodes[child].state = kGeneral;  // queued: described in its turn
      t.nodes[child].parent = id;
      queue[tail++] = child;
    }
  }
  dsup_free(queue);
  return 0;
}

// ----- where each row's walk ended in the plant's last pass -----
// A single tree's passes remember, for every observation, the node its walk by the table ended at
// (0: none), and each node as the table described it.  The next pass of the same plant starts a
// row's walk there instead of at the root when the walk from the root must pass that node: the
// node is described again (reached from the root by splits) and every split above it is the one
// the row went through, unchanged (the same parent, rule, cut and children).  Rows that cannot
// start there walk from the root.
struct RouteSign {
  int8_t state = kUnknown;
  int8_t how = kAnyRule;
  int32_t column = -1;
  int32_t first_child = 0;
  int32_t unplaced = 0;
  int32_t branches = 0;
  int32_t parent = 0;
  double cut = 0;
  const KelNode *node = nullptr;
  int8_t code_branch[kTableCodes] = {};
};

}  // namespace

std::atomic<int64_t> syl_pass_remembered_starts{0};
std::atomic<int64_t> syl_pass_ended_above{0};
int64_t syl_pass_memo_bytes = int64_t{256} << 20;

namespace {

RouteSign *signs_of(SylRouteMemo *m) { return static_cast<RouteSign *>(m->signs); }

bool same_split(const RouteSign &a, const Node &b) {
  if (a.state != kSplit || b.state != kSplit || a.node != b.node || a.how != b.how || a.column != b.column ||
      a.first_child != b.first_child || a.unplaced != b.unplaced || a.branches != b.route.branches)
    return false;
  switch (a.how) {
    case kOneCutLt: case kOneCutLe: case kOneCutGe: case kOneCutGt:
      return std::memcmp(&a.cut, &b.cut, sizeof a.cut) == 0;
    case kCodeTable:
      return std::memcmp(a.code_branch, b.code_branch, sizeof a.code_branch) == 0;
    default:
      return false;  // a rule the table routes by its general form: not compared
  }
}

// The memo of the input for this pass of the trees plants[i] (roots[i], `trees` of them: a forest's
// batch, or the plant of a boosting iteration; `rows` observations): which remembered nodes rows
// may start at (memo->starts), the table's nodes then remembered for the next pass, and slots[i]
// the slot of plants[i].  A pass whose trees were all remembered (a tree of the batch may have no
// work left) reads their slots; any other starts anew.  Null when there is no room for one (the
// walks of the trees take more than syl_pass_memo_bytes): every row walks from the root.
SylRouteMemo *remember_routes(SylTrainInput *input, const Table &t, const int32_t *plants, const int32_t *roots,
                              int32_t trees, int64_t rows, int32_t *slots) {
  SylRouteMemo *&m = input->route_memo;
  if (m != nullptr && (m->rows != rows || m->capacity > t.capacity)) syl_pass_forget_routes(&m);
  bool found = m != nullptr;
  for (int32_t i = 0; found && i < trees; ++i) {
    slots[i] = -1;
    for (int32_t s = 0; s < m->trees && slots[i] < 0; ++s)
      if (m->plants[s] == plants[i] && m->roots[s] == roots[i]) slots[i] = s;
    found = slots[i] >= 0;
  }
  if (m != nullptr && !found && m->trees < trees) syl_pass_forget_routes(&m);
  if (m != nullptr && !found) {
    // Other trees (the next iteration's, the next batch): nothing of the last ones holds; the room
    // stays.
    std::fill(m->ends, m->ends + m->rows * m->trees, 0);
    std::fill(signs_of(m), signs_of(m) + m->capacity, RouteSign{});
    std::fill(m->plants, m->plants + m->trees, -1);
  }
  if (m == nullptr) {
    if (rows < 1 || rows > INT32_MAX || trees < 1 || 4 * rows * trees > syl_pass_memo_bytes) return nullptr;
    m = static_cast<SylRouteMemo *>(dsup_alloc(sizeof(SylRouteMemo)));
    if (m == nullptr) return nullptr;
    *m = SylRouteMemo{0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr};
    m->ends = static_cast<int32_t *>(dsup_alloc(4 * rows * trees));  // cleared: no row remembered
    m->plants = static_cast<int32_t *>(dsup_alloc(8 * int64_t{trees}));
    if (m->ends == nullptr || m->plants == nullptr) {
      syl_pass_forget_routes(&m);
      return nullptr;
    }
    m->roots = m->plants + trees;
    m->rows = rows;
    m->trees = trees;
  }
  if (!found)
    for (int32_t i = 0; i < trees; ++i) {
      m->plants[i] = plants[i];
      m->roots[i] = roots[i];
      slots[i] = i;
    }
  if (m->capacity < t.capacity) {
    auto *signs = static_cast<RouteSign *>(dsup_alloc(static_cast<int64_t>(sizeof(RouteSign)) * t.capacity));
    auto *starts = static_cast<uint8_t *>(dsup_alloc(t.capacity));
    auto *above = static_cast<int32_t *>(dsup_alloc(4 * int64_t{t.capacity}));
    if (signs == nullptr || starts == nullptr || above == nullptr) {
      dsup_free(signs);
      dsup_free(starts);
      dsup_free(above);
      syl_pass_forget_routes(&m);
      return nullptr;
    }
    std::fill(signs, signs + t.capacity, RouteSign{});
    if (m->signs != nullptr) std::copy(signs_of(m), signs_of(m) + m->capacity, signs);
    dsup_free(m->signs);
    dsup_free(m->starts);
    dsup_free(m->above);
    m->signs = signs;
    m->starts = starts;
    m->above = above;
    m->capacity = t.capacity;
  }
  // Parents come before their children in the table's description (breadth first from the root),
  // but not in identifier order: each node asks its parent, the root first.
  std::fill(m->starts, m->starts + m->capacity, uint8_t{0});
  std::vector<int32_t> queue;
  queue.reserve(64);
  for (int32_t i = 0; i < trees; ++i)
    if (t.nodes[roots[i]].state != kUnknown && signs_of(m)[roots[i]].state != kUnknown && m->starts[roots[i]] == 0) {
      m->starts[roots[i]] = 1;
      queue.push_back(roots[i]);
    }
  for (size_t head = 0; head < queue.size(); ++head) {
    const int32_t id = queue[head];
    const Node &n = t.nodes[id];
    if (n.state != kSplit || !same_split(signs_of(m)[id], n)) continue;
    for (int32_t b = 1; b <= n.route.branches; ++b) {
      const int32_t child = n.first_child + b - 1;
      if (child < 1 || child >= t.capacity || t.nodes[child].state == kUnknown || t.nodes[child].parent != id ||
          signs_of(m)[child].state == kUnknown || signs_of(m)[child].parent != id)
        continue;
      m->starts[child] = 1;
      queue.push_back(child);
    }
  }
  // A start that needs the row or drops it, without counting its class, ends the walk there.
  for (int32_t id : queue) {
    const Node &n = t.nodes[id];
    if ((n.state == kFeed || n.state == kDrop) && n.counts == nullptr) m->starts[id] = kEndsThere;
  }
  // A node this pass does not describe lies below a node that drops its rows (nothing below it is
  // needed): a row remembered there ends its walk at that node and stays remembered where it was,
  // by the splits between them as earlier passes described them (a split stays as it was made).
  for (int32_t id = 1; id < t.capacity; ++id) {
    if (t.nodes[id].state != kUnknown || signs_of(m)[id].state == kUnknown) continue;
    int32_t below = id, end = 0;
    for (int32_t hops = 0; hops < kMostHops; ++hops) {
      const int32_t parent = signs_of(m)[below].parent;
      if (parent < 1 || parent >= t.capacity) break;
      const RouteSign &up = signs_of(m)[parent];
      if (up.state != kSplit || below < up.first_child || below >= up.first_child + up.branches) break;
      if (t.nodes[parent].state != kUnknown) {
        if (t.nodes[parent].state == kDrop && m->starts[parent] == kEndsThere) end = parent;
        break;
      }
      below = parent;
    }
    if (end == 0) continue;
    m->starts[id] = kEndsAbove;
    m->above[id] = end;
  }
  // This pass's description, for the next.  A node it does not describe, or that drops its rows
  // above a split an earlier pass described, keeps what that pass saw.
  for (int32_t id = 1; id < t.capacity; ++id) {
    const Node &n = t.nodes[id];
    RouteSign &s = signs_of(m)[id];
    if ((n.state == kUnknown && s.state != kUnknown) || (n.state == kDrop && s.state == kSplit)) continue;
    s = RouteSign{};
    s.state = n.state;
    s.parent = n.parent;
    if (n.state != kSplit) continue;
    s.how = n.how;
    s.column = n.column;
    s.first_child = n.first_child;
    s.unplaced = n.unplaced;
    s.branches = n.route.branches;
    s.cut = n.cut;
    s.node = n.node;
    std::memcpy(s.code_branch, n.code_branch, sizeof s.code_branch);
  }
  return m;
}

// The value a row's walk reads first at a node: its split's, or the class a count needs; -1 none.
inline int32_t first_column(const Node &n) { return n.state == kSplit || n.counts != nullptr ? n.column : -1; }

// One step of a row's walk: the next node (1 and up) by the split at `id`, or the end of the walk
// as -(1 + end), end being the node (needs the row or drops it) or -1 (the general way).
inline int32_t step(const Node *nodes, int32_t capacity, int32_t id, const double *row, int16_t *cls) {
  const Node &n = nodes[id];
  if (n.state == kFeed || n.state == kDrop) {
    if (n.counts != nullptr) {
      // The class the row counts for; -1 sends the row the general way.
      const double y = row[n.column];
      *cls = static_cast<int16_t>(y > -1.0 && y < n.classes ? static_cast<int32_t>(y) : -1);
    }
    return -(1 + id);
  }
  if (n.state != kSplit) return 0;
  const double v = row[n.column];
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  int32_t b;
  if (vek_is_missing_bits(bits)) {
    b = n.unplaced;
  } else {
    switch (n.how) {
      case kOneCutLt: b = 1 + !(v < n.cut); break;
      case kOneCutLe: b = 1 + !(v <= n.cut); break;
      case kOneCutGe: b = 1 + !(v >= n.cut); break;
      case kOneCutGt: b = 1 + !(v > n.cut); break;
      case kCodeTable:
        b = v > -1.0 && v < kTableCodes ? n.code_branch[static_cast<int32_t>(v)] : kel_rule_route_branch(n.route, v);
        break;
      default: b = kel_rule_route_branch(n.route, v); break;
    }
    if (b == 0) b = n.unplaced;
  }
  if (b < 1 || b > n.route.branches) return 0;
  const int32_t next = n.first_child + b - 1;
  return next >= 1 && next < capacity ? next : 0;
}

// The node where each of `count` rows ends by the table: a node that needs it or drops it, or -1
// when the general way must route it.  Reads the table only: it runs on worker threads.  The
// rows walk down the tree a group at a time, a step of each in turn, so that the reads of one
// row's values do not wait for another's.
// With a memo (remembered: the block's rows' entries, starts: the nodes a row may start at), a row
// starts its walk at the node remembered for it when it may, and the node its walk ends at is
// remembered for the next pass.
struct Remembered {
  int32_t *ends;          // the block's first row's entry
  const uint8_t *starts;  // by node identifier, capacity of them
  int64_t stride = 0;     // the trees of a batch: tree i's entries at ends + slots[i] * stride
  const int32_t *slots = nullptr;
  const int32_t *above = nullptr;  // by node identifier: the dropping node of a kEndsAbove start
};

// The rows remembered and ended above are added to tally[0] and tally[1] (the counters are added to
// once a routing, not by every thread at every run of rows).
int64_t route_rows(const Node *nodes, int32_t capacity, int32_t root, const double *rows, int64_t count,
                   int32_t values, int32_t *ends, int16_t *classes, const Remembered *memo, int64_t *tally) {
  // The rows whose walk ends at once (where it ended before, or at the node above that drops its
  // rows) are met first, a run of rows at a time; the others then walk a group at a time from the
  // node they start at, the value that node reads asked for a few walks ahead; the values further
  // down are read as the walk reaches them.
  // Reading ahead whole rows would read far more than a walk reads: the routing's time is that
  // of the memory.
  constexpr int32_t kRun = 256;
  int32_t walkers[kRun], from[kRun];
  int64_t started = 0, general = 0, above = 0;
  for (int64_t base = 0; base < count; base += kRun) {
    const int32_t m = static_cast<int32_t>(std::min<int64_t>(kRun, count - base));
    int32_t w = 0;
    if (memo == nullptr) {
      for (int32_t g = 0; g < m; ++g) {
        walkers[w] = g;
        from[w++] = root;
      }
    } else {
      for (int32_t g = 0; g < m; ++g) {
        const int64_t k = base + g;
        const int32_t was = memo->ends[k];
        const uint8_t start = was >= 1 && was < capacity ? memo->starts[was] : 0;
        if (start == 0) {
          walkers[w] = g;
          from[w++] = root;
          continue;
        }
        ++started;
        if (start < kEndsThere) {
          walkers[w] = g;
          from[w++] = was;
          continue;
        }
        // The walk ends where it ended before (the node is not read), or at the node above it that
        // drops its rows in this pass; the row stays remembered where it was.
        if (start == kEndsThere) {
          ends[k] = was;
        } else {
          ends[k] = memo->above[was];
          ++above;
        }
      }
    }
    const double *run = rows + base * values;
    for (int32_t i = 0; i < w; i += kGroup) {
      const int32_t n = std::min<int32_t>(kGroup, w - i);
      if (i + kAhead + kGroup <= w)
        for (int32_t g = 0; g < kGroup; ++g) {
          const int32_t c = first_column(nodes[from[i + kAhead + g]]);
          if (c >= 0) __builtin_prefetch(run + int64_t{walkers[i + kAhead + g]} * values + c);
        }
      int32_t at[kGroup];
      int32_t walking = n;
      for (int32_t g = 0; g < n; ++g) at[g] = from[i + g];
      while (walking > 0) {
        for (int32_t g = 0; g < n; ++g) {
          if (at[g] <= 0) continue;
          const int64_t k = base + walkers[i + g];
          const int32_t next = step(nodes, capacity, at[g], rows + k * values, classes + k);
          if (next >= 1) {
            at[g] = next;
            continue;
          }
          ends[k] = next == 0 ? -1 : -next - 1;
          general += ends[k] < 1;
          if (memo != nullptr) memo->ends[k] = ends[k] >= 1 ? ends[k] : 0;
          at[g] = 0;
          --walking;
        }
      }
    }
  }
  tally[0] += started;
  tally[1] += above;
  return general;
}

// The rows routed down each tree of a batch (roots[0 .. plants - 1]; the ends and classes of tree
// i at i * stride), a few rows at a time, so that a row's values are at hand for every tree.
int64_t route_trees(const Node *nodes, int32_t capacity, const int32_t *roots, int32_t plants, const double *rows,
                    int64_t count, int32_t values, int32_t *ends, int16_t *classes, int64_t stride,
                    const Remembered *memo = nullptr) {
  int64_t general = 0, tally[2] = {0, 0};
  constexpr int64_t kRowsAtATime = 256;
  if (plants == 1) general = route_rows(nodes, capacity, roots[0], rows, count, values, ends, classes, memo, tally);
  for (int64_t from = 0; plants > 1 && from < count; from += kRowsAtATime) {
    const int64_t n = std::min(kRowsAtATime, count - from);
    for (int32_t i = 0; i < plants; ++i) {
      const Remembered tree{memo != nullptr ? memo->ends + memo->slots[i] * memo->stride + from : nullptr,
                            memo != nullptr ? memo->starts : nullptr, 0, nullptr,
                            memo != nullptr ? memo->above : nullptr};
      general += route_rows(nodes, capacity, roots[i], rows + from * values, n, values, ends + i * stride + from,
                            classes + i * stride + from, memo != nullptr ? &tree : nullptr, tally);
    }
  }
  if (tally[0] != 0) syl_pass_remembered_starts.fetch_add(tally[0], std::memory_order_relaxed);
  if (tally[1] != 0) syl_pass_ended_above.fetch_add(tally[1], std::memory_order_relaxed);
  return general;
}

// The working targets of the boosting model, made ready for the routed rows on the routing
// threads: a row that reaches a node that needs it gets the target the model keeps for it, or one
// made as the model makes it (kel_gbm_fresh_target), written and marked ready, so that the row's
// feed does not ask the model for it.  A row whose target cannot be made here is not marked.
struct Prep {
  KelGbmKeptTargets kept;
  int64_t first_observation;  // of the block's first row
  // By the block's row: the working target of a row marked ready and, when stratum_column is 0 or
  // more, the row's value there (null: not kept apart).
  double *targets = nullptr;
  double *strata = nullptr;
  int32_t stratum_column = -1;
};

void prepare_targets(const Node *nodes, const Prep &p, double *rows, int64_t from, int64_t count, int32_t values,
                     const int32_t *ends, uint8_t *ready) {
  const KelGbmKeptTargets &t = p.kept;
  // With the targets kept apart, a kept target goes there alone: the row's place is written only
  // when the block is not fed in order by node after all (write_back_targets), and the feeds of a
  // sorted block read the working target, and a stratum in its column, apart.
  const bool apart = p.targets != nullptr;
  const bool stratum_is_target = p.strata != nullptr && p.stratum_column == t.position;
  int64_t made = 0;
  for (int64_t k = 0; k < count; ++k) {
    ready[k] = 0;
    const int32_t end = ends[k];
    if (end < 1 || nodes[end].state != kFeed || nodes[end].counts != nullptr) continue;
    const int64_t j = p.first_observation + from + k;
    if (j < 0 || j >= t.count) continue;
    double *row = rows + k * values;
    if (t.plants[j] == t.plant) {
      const double v = t.values[j];
      ready[k] = 1;
      if (apart) {
        p.targets[from + k] = v;
        if (p.strata != nullptr) p.strata[from + k] = stratum_is_target ? v : row[p.stratum_column];
        continue;
      }
      row[t.position] = v;
    } else if (kel_gbm_fresh_target(t, row, j)) {
      ready[k] = 1;
      ++made;
    } else {
      continue;
    }
    if (apart) p.targets[from + k] = row[t.position];
    if (p.strata != nullptr) p.strata[from + k] = row[p.stratum_column];
  }
  syl_pass_ready_targets.fetch_add(made, std::memory_order_relaxed);
}

// The working targets of a block whose rows were made ready with the targets kept apart, written
// into the rows that are ready, for a block whose rows are then fed one by one.
void write_back_targets(const Prep &p, double *rows, int64_t count, int32_t values, const uint8_t *ready) {
  if (p.targets == nullptr) return;
  for (int64_t k = 0; k < count; ++k)
    if (ready[k] != 0) rows[k * values + p.kept.position] = p.targets[k];
}

// ----- a block's rows put in order by node on several threads -----
// A block's routed rows are put in order by node as feed_held puts the held rows, on the routing
// threads: each share of the block counts its rows per end of the plant and notes its first row
// of each as it is routed; the places of each share's rows of a node follow from the counts (the
// nodes in the order of their first rows, as feed_held finds them); each share then writes its
// rows into their places.  A block goes this way only when every row in it reaches an end of the
// plant with its working target ready and a start that only notes the observation, and every node
// it feeds holds its rows (a sampled node's policy deciding on them as they are handed on).
struct Sorting {
  const Table *t = nullptr;
  const int32_t *ends = nullptr;
  const uint8_t *ready = nullptr;
  int32_t count = 0;            // rows in the block
  int32_t shares = 0;           // the routing's shares; 0: the block is not sorted
  int32_t each = 0;             // rows of a share (the last may have fewer)
  int32_t *counts = nullptr;    // shares x sort_slots: rows of each end; then the share's next place
  int32_t *firsts = nullptr;    // shares x sort_slots: the share's first row of each end, INT32_MAX none
  int32_t *slots = nullptr;     // the sort_slot of each row
  int32_t *order = nullptr;     // the rows' places by node
  bool odd[kMaxThreads] = {};   // the share has a row that cannot go this way
};

// The shares' counts lie side by side (a plant of few ends puts several shares' in one cache
// line): a share counts in an array of its own on its stack and writes the counts out at the end.
constexpr int32_t kOwnSlots = 512;

// The rows of share `index` counted by end.
void count_rows(Sorting &s, int32_t index) {
  const Table &t = *s.t;
  const int32_t from = index * s.each, to = std::min(s.count, from + s.each);
  int32_t *shared_counts = s.counts + int64_t{index} * t.sort_slots;
  int32_t *shared_firsts = s.firsts + int64_t{index} * t.sort_slots;
  int32_t own_counts[kOwnSlots], own_firsts[kOwnSlots];
  const bool own = t.sort_slots <= kOwnSlots;
  int32_t *counts = own ? own_counts : shared_counts, *firsts = own ? own_firsts : shared_firsts;
  std::fill(counts, counts + t.sort_slots, 0);
  std::fill(firsts, firsts + t.sort_slots, INT32_MAX);
  s.odd[index] = false;
  for (int32_t k = from; k < to; ++k) {
    const int32_t end = s.ends[k];
    if (end < 1) {
      s.odd[index] = true;
      break;
    }
    // A row its node drops needs no working target.
    const Node &n = t.nodes[end];
    if (n.state != kDrop && (n.state != kFeed || s.ready[k] == 0 || n.counts != nullptr || !n.holds ||
                             (n.sampled && !t.defer_admits))) {
      s.odd[index] = true;
      break;
    }
    const int32_t slot = n.sort_slot;
    s.slots[k] = slot;
    if (counts[slot]++ == 0) firsts[slot] = k;
  }
  if (own) {
    std::copy(own_counts, own_counts + t.sort_slots, shared_counts);
    std::copy(own_firsts, own_firsts + t.sort_slots, shared_firsts);
  }
}

// The rows of share `index` written into their places.
void place_rows(Sorting &s, int32_t index) {
  const Table &t = *s.t;
  const int32_t from = index * s.each, to = std::min(s.count, from + s.each);
  int32_t *shared_next = s.counts + int64_t{index} * t.sort_slots;
  int32_t own_next[kOwnSlots];
  const bool own = t.sort_slots <= kOwnSlots;
  if (own) std::copy(shared_next, shared_next + t.sort_slots, own_next);
  int32_t *next = own ? own_next : shared_next;
  for (int32_t k = from; k < to; ++k) {
    const int32_t slot = s.slots[k];
    if (t.nodes[t.sort_ends[slot]].state == kFeed) s.order[next[slot]++] = k;
  }
  if (own) std::copy(own_next, own_next + t.sort_slots, shared_next);
}

// The starts of a forest's block made on the routing threads, for a pass whose rows' starts only
// note the observation and its own frequency and whose sampler keeps the batch's bag counts from
// pass to pass: each row's kept draws, looked up at the place it will take (null: not kept so; the
// row starts on the step's thread, as do those after it), and its own frequency.  The sampler is
// only read; the step's thread then meets the rows found kept at once (start_bag_rows).
struct RowStarts {
  const KelForestSampler *sampler;
  int32_t first, count;        // the plants from the batch's first tree to its last
  int64_t place;               // the place of the block's first row
  int32_t target, frequency;   // 0-based, -1 none
  bool unit;                   // every row's frequency is 1
  const uint8_t **kept_rows;   // by the block's row
  double *own;                 // by the block's row (with a frequency only)
  double *targets;             // by the block's row, its target (null: not kept)
};

void start_rows(const RowStarts &r, const double *rows, int64_t from, int64_t count, int32_t values) {
  for (int64_t k = 0; k < count; ++k) {
    const double *row = rows + k * values;
    int32_t nibble = 0;
    r.kept_rows[from + k] =
        KelSallKeptAt(r.sampler, r.first, r.count, r.place + from + k, r.target >= 0 ? row[r.target] : 0, &nibble);
    if (r.own != nullptr) r.own[from + k] = r.unit ? 1.0 : row[r.frequency];
    if (r.targets != nullptr) r.targets[from + k] = row[r.target];
  }
}

// One share of a block's rows routed on a thread of its own.
struct Share {
  const Node *nodes;
  int32_t capacity;
  const int32_t *roots;
  int32_t plants, values;
  const double *rows;
  int64_t count;
  int32_t *ends;
  int16_t *classes;
  int64_t stride;
  const Prep *prep;  // a single tree's rows: their working targets made ready after the routing
  int64_t from;      // the share's first row in the block
  uint8_t *ready;
  Sorting *sorting;  // a single tree's rows: counted by end after their targets are made ready
  int32_t index;     // the share's place among the block's shares
  Remembered memo;   // a single tree's rows: where their walks ended in the last pass (ends null: none)
  int64_t general;   // the share's rows (in any tree) that go the general way
  const RowStarts *starts;  // a forest's rows: their starts made too (null: not here)
  // The block's rows taken a piece at a time by whichever share is free (the share then holds the
  // whole block, from its first row); null: the share's own rows.
  struct Pieces *pieces;
};

struct Pieces {
  std::atomic<int64_t> next{0};
  int64_t size = 0;
};

// The share's rows at .. at + n - 1 routed, and their starts made when the share makes them.
int64_t route_piece(const Share *s, int64_t at, int64_t n) {
  Remembered memo = s->memo;
  if (memo.ends != nullptr) memo.ends += at;
  const double *rows = s->rows + at * s->values;
  const int64_t general = route_trees(s->nodes, s->capacity, s->roots, s->plants, rows, n, s->values, s->ends + at,
                                      s->classes + at, s->stride, memo.ends != nullptr ? &memo : nullptr);
  if (s->starts != nullptr) start_rows(*s->starts, rows, s->from + at, n, s->values);
  return general;
}

void route_share(void *item) {
  auto *s = static_cast<Share *>(item);
  if (s->pieces == nullptr) {
    s->general = route_piece(s, 0, s->count);
    if (s->prep != nullptr)
      prepare_targets(s->nodes, *s->prep, const_cast<double *>(s->rows), s->from, s->count, s->values, s->ends,
                      s->ready);
    if (s->sorting != nullptr) count_rows(*s->sorting, s->index);
    return;
  }
  s->general = 0;
  for (;;) {
    const int64_t at = s->pieces->next.fetch_add(s->pieces->size, std::memory_order_relaxed);
    if (at >= s->count) break;
    s->general += route_piece(s, at, std::min(s->pieces->size, s->count - at));
  }
}

void place_share(void *item) {
  const auto *s = static_cast<const Share *>(item);
  place_rows(*s->sorting, s->index);
}

// Where the rows of a block end in the trees below `roots` (the ends and classes of tree i at
// i * stride), on several threads for a large block: the table is only read.  With prep (a single
// tree), the routed rows' working targets are made ready too, each such row marked in ready.  With
// sorting (a single tree's block of at most INT32_MAX rows, routed on several threads), the rows
// are then put in order by node on the same threads, unless a share finds a row that cannot go
// so (sorting->shares is then 0, and so when the block is routed on one thread).
// The block's rows routed (on several threads when they are many): how many of them go the general
// way in some tree.
int64_t route_block(const Node *nodes, int32_t capacity, const int32_t *roots, int32_t plants, double *block,
                    int64_t count, int32_t values, int32_t threads, int32_t *ends, int16_t *classes, int64_t stride,
                    const Prep *prep = nullptr, uint8_t *ready = nullptr, Sorting *sorting = nullptr,
                    const Remembered *memo = nullptr, const RowStarts *starts = nullptr) {
  // Rows walked down every tree of the batch: least rows' walks a share at least.
  const int64_t least = std::max<int64_t>(syl_pass_route_share_rows, 1), walks = count * std::max(plants, 1);
  const int32_t shares = walks >= least * 2 ? static_cast<int32_t>(std::min<int64_t>(threads, walks / least)) : 1;
  if (shares <= 1) {
    if (sorting != nullptr) sorting->shares = 0;
    const int64_t general = route_trees(nodes, capacity, roots, plants, block, count, values, ends, classes, stride, memo);
    if (prep != nullptr) prepare_targets(nodes, *prep, block, 0, count, values, ends, ready);
    if (starts != nullptr) start_rows(*starts, block, 0, count, values);
    return general;
  }
  Share share[kMaxThreads];
  void *items[kMaxThreads];
  // A forest's block goes a piece at a time, so that a share that is held up (a thread taken
  // from the step for a while) leaves its rows to the others; a boosting block's shares sort
  // their own rows.
  Pieces pieces;
  const bool pieced = prep == nullptr && sorting == nullptr;
  if (pieced) pieces.size = std::max<int64_t>(256, (count / (int64_t{shares} * 8) + 255) / 256 * 256);
  const int64_t each = pieced ? count : (count + shares - 1) / shares;
  if (sorting != nullptr) {
    sorting->ends = ends;
    sorting->ready = ready;
    sorting->count = static_cast<int32_t>(count);
    sorting->shares = shares;
    sorting->each = static_cast<int32_t>(each);
  }
  for (int32_t i = 0; i < shares; ++i) {
    const int64_t from = pieced ? 0 : std::min<int64_t>(count, i * each);
    share[i] = Share{nodes, capacity, roots, plants, values, block + from * values, std::min(each, count - from),
                     ends + from, classes + from, stride, prep, from, ready != nullptr ? ready + from : nullptr,
                     sorting, i, Remembered{memo != nullptr ? memo->ends + from : nullptr,
                                            memo != nullptr ? memo->starts : nullptr,
                                            memo != nullptr ? memo->stride : 0, memo != nullptr ? memo->slots : nullptr,
                                            memo != nullptr ? memo->above : nullptr},
                     0, starts, pieced ? &pieces : nullptr};
    items[i] = &share[i];
  }
  kel_par_run(shares, route_share, items);
  int64_t general = 0;
  for (int32_t i = 0; i < shares; ++i) general += share[i].general;
  if (sorting == nullptr) return general;
  for (int32_t i = 0; i < shares; ++i)
    if (sorting->odd[i]) sorting->shares = 0;
  return general;
}

// The next block of the pass's rows (at most `chunk`); *count 0 after the last.
int next_block(KelContext *ctx, SylTrainInput *input, int64_t chunk, double **block, int64_t *count) {
  *count = 0;
  const int rc = syl165(ctx, input, block, chunk, count);
  if (rc == 1) {
    *count = 0;
    return 0;
  }
  return rc != 0 ? traced(rc) : 0;
}

// The observation's start in the pass buffer; *kept false when a boosting sample leaves it out.
int begin_row(SylPassBuffer *buffer, KelContext *ctx, int64_t observation, int32_t values, double *row, bool *kept) {
  const int rc = SylDbu1InitObs(buffer, ctx, observation, values, row);
  *kept = rc == 0;
  return rc == 1 ? 0 : traced(rc);
}

// Whether the table can describe the pass's tasks: every task of a kind it feeds, on a tree node,
// and node identifiers that the table holds.
int table_fits(KelContext *ctx, const SylTaskList *list, KelTgen **g, bool *fits) {
  *fits = false;
  for (const SylTask *e = list->first; e != nullptr; e = e->next)
    if (!fed_here(e->kind) || e->node_id == kNoNode) return 0;
  const int rc = kel550(ctx->tgen, g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t branches = (*g)->largest_rule_branches > 0 ? (*g)->largest_rule_branches : (*g)->maximum_branches;
  *fits = branches > 0 && (*g)->largest_id >= 1 && (*g)->largest_id < kLargestTable;
  return 0;
}

// The splits above a node that observations reached, marked as the general routing marks a
// node it routes through.
void mark_path(Table &t, int32_t id) {
  Node &n = t.nodes[id];
  if (n.marked) return;
  n.marked = true;
  for (int32_t p = n.parent; p >= 1 && p < t.capacity; p = t.nodes[p].parent) {
    Node &up = t.nodes[p];
    if (up.node != nullptr) up.node->shown_option_count = 1;
    if (up.marked) break;
    up.marked = true;
  }
}

// The class counts of the pass added to the tasks of their nodes.
int add_counts(Table &t, int rc) {
  if (!t.counting) return rc;
  t.counting = false;
  for (int32_t id = 0; id < t.capacity; ++id) {
    Node &n = t.nodes[id];
    if (n.counts == nullptr) continue;
    for (SylTask *e = n.first; rc == 0 && e != nullptr && e->node_id == n.first->node_id; e = e->next) {
      auto *s = static_cast<KelClassNodeStats *>(static_cast<SylNodeStatsTask *>(e->record)->statistics);
      for (int32_t k = 0; rc == 0 && k < n.classes; ++k)
        if (n.counts[k] > 0) rc = traced(kel_clan_add_unit_rows(s, k, n.counts[k]));
    }
    dsup_free(n.counts);
    n.counts = nullptr;
  }
  return rc;
}

// The workers' pools of the threaded feeds given back.
void release_pools(Table &t) {
  for (int32_t i = 0; i < t.pool_count; ++i) xmpoold(t.pools[i]);
  t.pool_count = 0;
}

// The rows of a block held back for the tasks of their nodes, in their order: the row's place in
// the block, its node and, in a forest's batch, its weight and the frequency the tree gave it; and
// the room to put them in order by node.
struct Held {
  int32_t *rows = nullptr;
  int32_t *nodes = nullptr;
  double *weights = nullptr;  // null: every row weighs 1
  double *frequencies = nullptr;
  int32_t frequency_column = -1;  // the column the frequencies go back to; -1 none
  int32_t *order = nullptr;
  double *order_weights = nullptr;
  double *order_frequencies = nullptr;
  int32_t *reached = nullptr;
  int32_t count = 0;
  int32_t most = 0;
  void *block = nullptr;
};

// Room for `most` held rows (none when most is 0), with their weights and, when frequency_column
// is 0 or more, their frequencies; false when it cannot be had.
bool hold_room(Held &h, int64_t most, bool weighted, int32_t frequency_column) {
  if (most <= 0) return true;
  const bool frequencies = weighted && frequency_column >= 0;
  const int64_t each = 16 + (weighted ? 16 : 0) + (frequencies ? 16 : 0);
  h.block = dsup_alloc_unzeroed(each * most);
  if (h.block == nullptr) return false;
  auto *d = static_cast<double *>(h.block);
  if (weighted) {
    h.weights = d;
    h.order_weights = d + most;
    d += 2 * most;
  }
  if (frequencies) {
    h.frequencies = d;
    h.order_frequencies = d + most;
    h.frequency_column = frequency_column;
    d += 2 * most;
  }
  auto *i = reinterpret_cast<int32_t *>(d);
  h.rows = i;
  h.nodes = i + most;
  h.order = i + 2 * most;
  h.reached = i + 3 * most;
  h.most = static_cast<int32_t>(most);
  return true;
}

// The held rows of node `n` handed to its tasks, a few at a time, in their order.  With deferred
// decisions, a sampled node's policy first decides on each row, in that order (it counts the rows
// it sees: the same decisions as when each row is asked about as it is read).  With frequencies,
// each row carries the one its tree gave it while the node's tasks read it, and its own again
// afterwards; or, with `frequencies` (room for one value of each row of the block), the tasks read
// them there and the rows are left alone.
int feed_node(const Table &t, const Held &h, int32_t id, int64_t first_observation, int32_t values, double *block,
              double *frequencies = nullptr) {
  const Node &n = t.nodes[id];
  // Test hook: the feed of nodes from this identifier on fails, naming the node.
  if (syl_pass_failing_nodes >= 1 && id >= syl_pass_failing_nodes) return dsup_named(DSUP_RAISE(387), "NODE=%d", id);
  int rc = 0;
  const int32_t start = n.place - n.held;
  if (t.defer_admits && n.sampled) {
    // Deferred only for a single tree: no weights or frequencies go with the rows.  The policy
    // decides on a few hundred rows at a time; the rows it admits (few of a large node's) go on to
    // the tasks a few thousand at a time, each task taking them in their order.
    int32_t admitted[kAdmittedAtOnce];
    int32_t m = 0;
    for (int32_t from = start; rc == 0 && from < n.place; from += kRowsAtOnce) {
      const int32_t size = std::min(kRowsAtOnce, n.place - from);
      int32_t kept = 0;
      rc = syl_tfam_sample_admit_rows(t.list, n.first, block, values, h.order + from, size, admitted + m, &kept,
                                      t.columns);
      if (rc != 0) return rc;
      syl_pass_deferred_admits.fetch_add(size, std::memory_order_relaxed);
      m += kept;
      if (m > 0 && (m > kAdmittedAtOnce - kRowsAtOnce || from + size >= n.place)) {
        rc = syl_task_input_rows(t.ctx, n.first, 1.0, nullptr, first_observation, values, block, admitted, m, t.columns);
        m = 0;
      }
    }
    return rc;
  }
  for (int32_t from = start; rc == 0 && from < n.place; from += kRowsAtOnce) {
    const int32_t size = std::min(kRowsAtOnce, n.place - from);
    const int32_t *picked = h.order + from;
    double own[kRowsAtOnce];
    const int32_t f = h.frequency_column;
    const bool apart = f >= 0 && frequencies != nullptr;
    SylBlockColumns kept;
    if (apart) {
      for (int32_t i = 0; i < size; ++i) frequencies[h.order[from + i]] = h.order_frequencies[from + i];
      if (t.columns != nullptr) kept = *t.columns;
      kept.frequency_column = f;
      kept.frequencies = frequencies;
    } else if (f >= 0) {
      for (int32_t i = 0; i < size; ++i) {
        double &cell = block[int64_t{h.order[from + i]} * values + f];
        own[i] = cell;
        cell = h.order_frequencies[from + i];
      }
    }
    rc = syl_task_input_rows(t.ctx, n.first, 1.0, h.weights != nullptr ? h.order_weights + from : nullptr,
                             first_observation, values, block, picked, size, apart ? &kept : t.columns);
    if (f >= 0 && !apart)
      for (int32_t i = 0; i < size; ++i) block[int64_t{h.order[from + i]} * values + f] = own[i];
  }
  return rc;
}

// The nodes of a flush fed on several threads: each node's tasks take the node's rows in their
// order on one thread, so that every sum is the one of one thread.  What a node's tasks raise is
// kept (dsup_worker_keep_in) and made again on the step's thread, node after node in the order
// one thread feeds them, up to the first node that failed, whose code is the flush's.
struct Apart {
  const Table *t;
  const Held *h;
  int64_t first_observation;
  int32_t values;
  double *block;
  const int32_t *largest_first;  // places in h.reached, the node with the most rows first
  int32_t count;
  std::atomic<int32_t> next{0};
  int *codes;                    // by place in h.reached
  DsupWorkerEvents *events;      // by place in h.reached
};

struct ApartShare {
  Apart *a;
  VekPool *pool;
};

void feed_apart_share(void *item) {
  const auto *w = static_cast<const ApartShare *>(item);
  Apart *a = w->a;
  dsup_worker_begin(w->pool);
  for (;;) {
    const int32_t k = a->next.fetch_add(1);
    if (k >= a->count) break;
    const int32_t place = a->largest_first[k];
    dsup_worker_keep_in(&a->events[place]);
    a->codes[place] = feed_node(*a->t, *a->h, a->h->reached[place], a->first_observation, a->values, a->block);
    dsup_worker_keep_in(nullptr);
    dsup_worker_take_note();
  }
  dsup_worker_end();
}

// Workers' pools for `threads` threads, made as they are first wanted: how many there are.
int32_t worker_pools(Table &t, int32_t threads) {
  threads = std::min(threads, kMaxThreads);
  while (t.pool_count < threads) {
    VekPool *pool = xmpoolc(v_global_gcb_anchor->task_handle, VEK_PROC_POOL_FLAGS | VEK_POOL_QUIET);
    if (pool == nullptr) break;
    t.pools[t.pool_count++] = pool;
  }
  return std::min(threads, t.pool_count);
}

// The held rows of `touched` nodes (h.reached) fed on several threads when that pays and every
// node's tasks can take them apart; *fed false (nothing fed) otherwise.
int feed_apart(Table &t, const Held &h, int32_t touched, int32_t count, int64_t first_observation, int32_t values,
               double *block, bool *fed) {
  *fed = false;
  if (t.threads < 2 || touched < 2 || count < syl_pass_apart_rows || h.frequency_column >= 0) return 0;
  for (int32_t i = 0; i < touched; ++i)
    if (!t.nodes[h.reached[i]].apart) return 0;
  const int32_t shares = worker_pools(t, std::min(t.threads, touched));
  if (shares < 2) return 0;
  std::vector<int32_t> largest_first(static_cast<size_t>(touched));
  for (int32_t i = 0; i < touched; ++i) largest_first[i] = i;
  std::stable_sort(largest_first.begin(), largest_first.end(), [&](int32_t a, int32_t b) {
    return t.nodes[h.reached[a]].held > t.nodes[h.reached[b]].held;
  });
  std::vector<int> codes(static_cast<size_t>(touched), 0);
  std::vector<DsupWorkerEvents> events(static_cast<size_t>(touched));
  Apart a{&t, &h, first_observation, values, block, largest_first.data(), touched, {0}, codes.data(), events.data()};
  ApartShare share[kMaxThreads];
  void *items[kMaxThreads];
  for (int32_t i = 0; i < shares; ++i) {
    share[i] = ApartShare{&a, t.pools[i]};
    items[i] = &share[i];
  }
  kel_par_run(shares, feed_apart_share, items);
  ++syl_pass_apart_flushes;
  *fed = true;
  for (int32_t i = 0; i < touched; ++i) {
    dsup_worker_replay(events[i]);
    if (codes[i] != 0) return codes[i];
  }
  return 0;
}

// The held rows of the `touched` nodes of h.reached, in order by node in h.order, handed to the
// nodes' tasks: on several threads when they can, else node after node.
int feed_arranged(Table &t, const Held &h, int32_t touched, int32_t count, int64_t first_observation, int32_t values,
                  double *block) {
  bool fed = false;
  int rc = feed_apart(t, h, touched, count, first_observation, values, block, &fed);
  for (int32_t i = 0; i < touched; ++i) {
    Node &n = t.nodes[h.reached[i]];
    if (!fed && rc == 0) rc = feed_node(t, h, h.reached[i], first_observation, values, block);
    n.held = 0;
  }
  return rc;
}

// The held rows put in order by node (h.order, the nodes in h.reached in the order their first rows
// came): how many nodes they reached; the rows are let go (h.count 0).
int32_t arrange_held(Table &t, Held &h) {
  const int32_t count = h.count;
  h.count = 0;
  int32_t touched = 0;
  for (int32_t i = 0; i < count; ++i) {
    Node &n = t.nodes[h.nodes[i]];
    if (n.held++ == 0) h.reached[touched++] = h.nodes[i];
  }
  int32_t at = 0;
  for (int32_t i = 0; i < touched; ++i) {
    Node &n = t.nodes[h.reached[i]];
    n.place = at;
    at += n.held;
  }
  for (int32_t i = 0; i < count; ++i) {
    const int32_t to = t.nodes[h.nodes[i]].place++;
    h.order[to] = h.rows[i];
    if (h.weights != nullptr) h.order_weights[to] = h.weights[i];
    if (h.frequencies != nullptr) h.order_frequencies[to] = h.frequencies[i];
  }
  return touched;
}

// The held rows handed to each node's tasks together: the rows of a node in their order, so that
// each task sees them as the row-by-row feed gives them (the tasks of different nodes share
// nothing).  A node's rows go a few at a time; the nodes on several threads when they can.
int feed_held(Table &t, Held &h, int64_t first_observation, int32_t values, double *block) {
  const int32_t count = h.count;
  const int32_t touched = arrange_held(t, h);
  return feed_arranged(t, h, touched, count, first_observation, values, block);
}

// The plant's ends (kFeed and kDrop nodes) numbered for sorting blocks by node: t.sort_slots and
// t.sort_ends, in a block that also holds the shares' counts and first rows (Sorting); null, with
// t.sort_slots 0, when there is no room for it.
int32_t *number_ends(Table &t) {
  t.sort_slots = 0;
  for (int32_t id = 1; id < t.capacity; ++id)
    if (t.nodes[id].state == kFeed || t.nodes[id].state == kDrop) ++t.sort_slots;
  auto *scratch = static_cast<int32_t *>(dsup_alloc(4 * (int64_t{t.sort_slots} * (2 * kMaxThreads + 1))));
  if (scratch == nullptr) {
    t.sort_slots = 0;
    return nullptr;
  }
  t.sort_ends = scratch + int64_t{t.sort_slots} * 2 * kMaxThreads;
  int32_t slot = 0;
  for (int32_t id = 1; id < t.capacity; ++id)
    if (t.nodes[id].state == kFeed || t.nodes[id].state == kDrop) {
      t.nodes[id].sort_slot = slot;
      t.sort_ends[slot++] = id;
    }
  return scratch;
}

// The block's rows, counted by end on the routing threads (sorting), put in order by node into
// h.order (their nodes' held rows and places set, the nodes in h.reached, the splits above them
// marked) and handed to the nodes' tasks.
int feed_sorted(Table &t, Held &h, int64_t first_observation, int32_t values, double *block, Sorting &s,
                const SylBlockColumns *columns) {
  const int32_t shares = s.shares;
  // The ends reached, the nodes to feed in the order of their first rows.
  int32_t touched = 0;
  for (int32_t slot = 0; slot < t.sort_slots; ++slot) {
    int32_t rows = 0, first = INT32_MAX;
    for (int32_t i = 0; i < shares; ++i) {
      rows += s.counts[int64_t{i} * t.sort_slots + slot];
      first = std::min(first, s.firsts[int64_t{i} * t.sort_slots + slot]);
    }
    if (rows == 0) continue;
    const int32_t id = t.sort_ends[slot];
    Node &n = t.nodes[id];
    if (!n.marked) mark_path(t, id);
    if (n.state != kFeed) {
      syl_pass_sorted_dropped_rows.fetch_add(rows, std::memory_order_relaxed);
      continue;
    }
    n.held = rows;
    n.place = first;  // for the order of the nodes; the end of the node's rows below
    h.reached[touched++] = id;
  }
  std::sort(h.reached, h.reached + touched, [&](int32_t a, int32_t b) { return t.nodes[a].place < t.nodes[b].place; });
  int32_t at = 0;
  for (int32_t i = 0; i < touched; ++i) {
    Node &n = t.nodes[h.reached[i]];
    const int32_t slot = n.sort_slot;
    for (int32_t j = 0; j < shares; ++j) {
      int32_t &c = s.counts[int64_t{j} * t.sort_slots + slot];
      const int32_t rows = c;
      c = at;
      at += rows;
    }
    n.place = at;  // the end of the node's rows, as feed_held leaves it
  }
  Share share[kMaxThreads];
  void *items[kMaxThreads];
  for (int32_t i = 0; i < shares; ++i) {
    share[i] = Share{};
    share[i].sorting = &s;
    share[i].index = i;
    items[i] = &share[i];
  }
  kel_par_run(shares, place_share, items);
  syl_pass_sorted_blocks.fetch_add(1, std::memory_order_relaxed);
  t.columns = columns;
  const int rc = feed_arranged(t, h, touched, at, first_observation, values, block);
  t.columns = nullptr;
  return rc;
}

// ----- the trees of a forest's batch on threads of their own -----
// A block whose rows all reach, in every tree, a node the table feeds, when every such node's tasks
// can take their rows apart, goes tree by tree on several threads: one thread walks a tree's rows
// in their order (the node's sampling policy, the rows held back) and hands them to the tree's
// nodes, so that every task sees the rows as the row-by-row reading gives them.  The trees share
// the rows: the frequency a tree gives a row is kept apart for its tasks.  The rows' starts and
// their counts in each tree's bag, which the sampler draws row after row, are taken first, on the
// step's thread, in the order of the row-by-row reading.  A row keeps its own frequency (that
// reading leaves the last tree's in it, which nothing reads before it is written again).

// One thread's room: the rows held back for a tree's nodes, and the frequencies the tree gave the
// block's rows (with a frequency variable).
struct BagRoom {
  Held held;
  double *frequencies = nullptr;
};

struct BagTrees {
  Table *t;
  const int32_t *ends;  // tree i's end of row k at ends[i * stride + k]
  const uint8_t *bags;  // row k's count in tree i's bag at bags[k * trees + i] (0: not in it)
  // Or, where kept_rows[k] is not null, in the sampler's kept draws: nibble nibble + offsets[i]
  // there (tree i's plant less the first tree's).
  const uint8_t *const *kept_rows;
  int32_t nibble;
  const int32_t *offsets;
  const double *own;    // by row: its own frequency (null: no frequency variable)
  const double *targets;   // by row: its value in target_column, read on the routing threads (null: none)
  int32_t target_column;
  // By node identifier: 1 for a node that drops its rows and whose path is marked (its rows need
  // nothing more in the pass), kept by the tree's thread (null: none kept).
  uint8_t *quiet;
  int64_t stride;
  int64_t count;
  int64_t first_observation;
  int32_t values;
  double *block;
  int32_t trees;
  std::atomic<int32_t> next{0};
  int *codes;                // by tree
  int64_t *failed_at;        // by tree: where the failure comes in the row-by-row reading
  DsupWorkerEvents *events;  // by tree
  const int32_t *order;      // the trees in the order the threads take them
  int64_t *fed;              // by tree: the rows handed to its nodes' tasks
};

struct BagShare {
  BagTrees *b;
  BagRoom *room;
  VekPool *pool;
};

// Tree i's held rows handed to its nodes' tasks, node after node.  A failure comes after every
// row's walk of the block, at the failing node's first row.
int feed_tree(BagTrees &b, BagRoom &r, int32_t i, int64_t *failed_at) {
  Table &t = *b.t;
  Held &h = r.held;
  b.fed[i] += h.count;
  const int32_t touched = arrange_held(t, h);
  int rc = 0;
  for (int32_t x = 0; x < touched; ++x) {
    Node &n = t.nodes[h.reached[x]];
    if (rc == 0 && (rc = feed_node(t, h, h.reached[x], b.first_observation, b.values, b.block, r.frequencies)) != 0)
      *failed_at = b.count * b.trees + int64_t{h.order[n.place - n.held]} * b.trees + i;
    n.held = 0;
  }
  return rc;
}

// Tree i's rows of the block: each row in its bag walked to its node, admitted by a sampled node's
// policy and held back, with the weight and frequency the row-by-row reading gives it.
int walk_tree(BagTrees &b, BagRoom &r, int32_t i, int64_t *failed_at) {
  Table &t = *b.t;
  Held &h = r.held;
  h.count = 0;
  const int32_t *ends = b.ends + i * b.stride;
  const uint8_t *bags = b.bags + i;
  const int32_t x = b.nibble + b.offsets[i], byte = x >> 1, shift = (x & 1) * 4;
  for (int64_t k = 0; k < b.count; ++k) {
    const int32_t end = ends[k];
    if (b.quiet != nullptr && b.quiet[end] != 0) continue;
    const uint8_t *kept = b.kept_rows[k];
    const int32_t bag = kept != nullptr ? (kept[byte] >> shift) & 0xf : bags[k * b.trees];
    if (bag == 0) continue;
    Node &n = t.nodes[end];
    if (!n.marked) mark_path(t, end);
    if (n.state == kDrop) {
      if (b.quiet != nullptr) b.quiet[end] = 1;
      continue;
    }
    if (n.sampled) {
      bool admit = true;
      if (n.policy_known == 0) {
        void *policy = nullptr;
        const int found = syl_tfam_sample_policy(t.list, n.first, &policy, &n.policy_column);
        n.policy_known = found == 0 && policy != nullptr ? 1 : -1;
        n.policy = policy;
      }
      int rc = 0;
      if (n.policy_known < 0) {
        rc = syl_tfam_sample_admits(t.list, n.first, b.block + k * b.values, &admit);
      } else {
        // The stratum (the target) as the routing threads read it: the block's rows lie far apart.
        const int32_t c = n.policy_column;
        const double stratum = c < 0                                           ? 0.0
                               : c == b.target_column && b.targets != nullptr ? b.targets[k]
                                                                              : b.block[k * b.values + c];
        rc = syl_tfam_sample_admits_stratum(n.policy, stratum, &admit);
      }
      if (rc != 0) {
        *failed_at = k * b.trees + i;
        return rc;
      }
      if (!admit) continue;
    }
    // Without a frequency variable a row drawn more than once into the bag counts that often.
    if (h.frequencies != nullptr) h.frequencies[h.count] = b.own[k] * bag;
    h.rows[h.count] = static_cast<int32_t>(k);
    h.nodes[h.count] = end;
    if (h.weights != nullptr) h.weights[h.count] = bag != 1 && b.own == nullptr ? 1.0 * bag : 1.0;
    ++h.count;
    if (h.count == h.most) {
      const int rc = feed_tree(b, r, i, failed_at);
      if (rc != 0) return rc;
    }
  }
  return h.count > 0 ? feed_tree(b, r, i, failed_at) : 0;
}

void bag_share(void *item) {
  const auto *w = static_cast<const BagShare *>(item);
  BagTrees *b = w->b;
  dsup_worker_begin(w->pool);
  for (;;) {
    const int32_t x = b->next.fetch_add(1);
    if (x >= b->trees) break;
    const int32_t i = b->order[x];
    dsup_worker_keep_in(&b->events[i]);
    b->codes[i] = walk_tree(*b, *w->room, i, &b->failed_at[i]);
    dsup_worker_keep_in(nullptr);
    dsup_worker_take_note();
  }
  dsup_worker_end();
}

// The workers' rooms for a batch's trees fed tree by tree: how many threads have one (0: the
// rows go row by row).
int32_t bag_rooms(Table &t, BagRoom *rooms, int32_t trees, int64_t chunk, int32_t frequency) {
  const int32_t shares = worker_pools(t, std::min(t.threads, trees));
  if (shares < 2) return 0;
  const int64_t most = std::min<int64_t>(chunk, std::max(syl_pass_most_held, 1));
  for (int32_t w = 0; w < shares; ++w) {
    if (!hold_room(rooms[w].held, most, true, frequency - 1)) return w;
    // With a frequency variable the bag count goes with the row's frequency: every row weighs 1.
    if (frequency > 0) rooms[w].held.weights = rooms[w].held.order_weights = nullptr;
    if (frequency > 0 && (rooms[w].frequencies = static_cast<double *>(dsup_alloc_unzeroed(8 * chunk))) == nullptr) {
      dsup_free(rooms[w].held.block);
      rooms[w].held = Held{};
      return w;
    }
  }
  return shares;
}

void free_bag_rooms(BagRoom *rooms, int32_t count) {
  for (int32_t w = 0; w < count; ++w) {
    dsup_free(rooms[w].held.block);
    dsup_free(rooms[w].frequencies);
    rooms[w] = BagRoom{};
  }
}

// Whether the batch's trees are plants one after another (their bag counts a run of the sampler's).
bool one_after_another(const SylTaskList *list) {
  for (int32_t i = 1; i < list->plant_count; ++i)
    if (list->plants[i] != list->plants[0] + i) return false;
  return true;
}

// Whether the batch's trees are plants in ascending order (their bag counts lie within the
// sampler's run from the first to the last, tree i's at its plant less the first's), and how many
// plants that run holds.
bool ascending(const SylTaskList *list) {
  for (int32_t i = 1; i < list->plant_count; ++i)
    if (list->plants[i] <= list->plants[i - 1]) return false;
  return list->plant_count > 0;
}

int32_t plant_span(const SylTaskList *list) { return list->plants[list->plant_count - 1] - list->plants[0] + 1; }

// The rows of a block started as the row-by-row reading starts them, and their counts in the bag
// of each tree drawn in its order (row k's in tree i at bags[k * trees + i], or kept_rows[k] the
// sampler's kept draws of the row, tree i's at nibble *nibble + its plant less the first tree's);
// own[k] each row's own frequency, which the row keeps (no tree's frequency is written into it: the
// trees' tasks read theirs apart).  *kept_some whether some row was kept.  The first `ready` rows' kept draws and own
// frequencies were found on the routing threads (RowStarts): they are met at once, the buffer
// left as the last one's start leaves it (a start only notes its row then).
int start_bag_rows(KelContext *ctx, SylTaskList *list, SylPassBuffer *buffer, int64_t first_observation,
                   int32_t values, double *block, int64_t count, uint8_t *bags, const uint8_t **kept_rows,
                   int32_t *nibble, double *own, bool *kept_some, int64_t ready) {
  *kept_some = false;
  *nibble = -1;
  auto *sampler = static_cast<KelForestSampler *>(buffer->sampler);
  const int32_t plants = list->plant_count;
  const int32_t target = buffer->target_position;
  const bool run = one_after_another(list);
  // The kept draws of the run from the first tree to the last hold every tree's count.
  const bool spanned = ascending(list);
  const int32_t span = spanned ? plant_span(list) : 0;
  // The values a row's start and its bag counts read (its frequency, its target), asked for a few
  // rows ahead: the block's rows are far apart.
  constexpr int64_t kRowsAhead = 8;
  const int32_t frequency = buffer->frequency_position;
  int64_t k = 0;
  // The row that begins the pass begins it the usual way.
  const int64_t usual = ready > 0 && first_observation == 0 ? 1 : 0;
  for (; k < count; ++k) {
    if (k == usual && ready > usual) {
      // The ready rows met at once; the last one's start made again leaves the buffer as theirs do.
      const int64_t last = ready - 1;
      double *row = block + last * values;
      const double y = target > 0 ? row[target - 1] : 0;
      int32_t at = 0;
      const int64_t place = KelSallNextPlace(sampler, first_observation + k);
      if (place < 0 || !spanned || KelSallKeptAt(sampler, list->plants[0], span, place + last - k, y, &at) != kept_rows[last] ||
          (*nibble >= 0 && *nibble != at))
        return DSUP_RAISE(388);
      bool kept = false;
      int rc = KelSallMeetKept(sampler, first_observation + k, ready - k, y);
      if (rc == 0) rc = begin_row(buffer, ctx, first_observation + last, values, row, &kept);
      if (rc == 0 && !kept) rc = DSUP_RAISE(388);
      if (rc == 0) rc = SylDbu1FinishObs(buffer, row);
      if (rc != 0) return traced(rc);
      *nibble = at;
      *kept_some = true;
      syl_pass_rows_started_apart.fetch_add(ready - k, std::memory_order_relaxed);
      k = last;
      continue;
    }
    const int64_t j = first_observation + k;
    double *row = block + k * values;
    if (k + kRowsAhead < count) {
      const double *ahead = row + kRowsAhead * values;
      if (frequency > 0) __builtin_prefetch(ahead + frequency - 1);
      if (target > 0) __builtin_prefetch(ahead + target - 1);
    }
    bool kept = false;
    int rc = begin_row(buffer, ctx, j, values, row, &kept);
    if (rc != 0) return rc;
    uint8_t *row_bags = bags + k * plants;
    kept_rows[k] = nullptr;
    if (!kept) {
      std::fill(row_bags, row_bags + plants, uint8_t{0});
      continue;
    }
    *kept_some = true;
    if (own != nullptr) own[k] = buffer->own_frequency;
    if (sampler == nullptr) {
      std::fill(row_bags, row_bags + plants, uint8_t{1});
    } else {
      const double y = target > 0 ? row[target - 1] : 0;
      // A run of trees whose draws the sampler kept: the threads read them there.
      const uint8_t *draws = nullptr;
      int32_t at = 0;
      if (spanned && (rc = KelSallKeptDraws(sampler, list->plants[0], span, j, y, &draws, &at)) != 0) return traced(rc);
      if (draws != nullptr && (*nibble < 0 || *nibble == at)) {
        *nibble = at;
        kept_rows[k] = draws;
      } else {
        rc = run ? KelSallGetSampleFreqRun(sampler, list->plants[0], plants, j, y, row_bags)
                 : KelSallGetSampleFreqs(sampler, list->plants, plants, j, y, row_bags, 1);
        if (rc != 0) return traced(rc);
      }
    }
    if ((rc = SylDbu1FinishObs(buffer, row)) != 0) return traced(rc);
  }
  return 0;
}

// A block of a forest's batch tree by tree on `shares` threads (rooms[w] each), after the rows'
// starts.  What the trees' tasks raise is made again on the step's thread, tree after tree; when
// several fail, the code and traceback are those of the failure the row-by-row reading meets first.
// The threads take the trees that fed the most rows in the block before first (order, kept from
// block to block), so that no long tree is left for the end of the block.
int feed_bag_trees(Table &t, SylPassBuffer *buffer, const int32_t *ends, const uint8_t *bags,
                   const uint8_t *const *kept_rows, int32_t nibble, const double *own, const double *targets,
                   uint8_t *quiet, int64_t stride, int64_t count,
                   int64_t first_observation, int32_t values, double *block, BagRoom *rooms, int32_t shares,
                   int32_t *order) {
  const int32_t trees = t.list->plant_count;
  std::vector<int32_t> offsets(static_cast<size_t>(trees));
  for (int32_t i = 0; i < trees; ++i) offsets[static_cast<size_t>(i)] = t.list->plants[i] - t.list->plants[0];
  std::vector<int> codes(static_cast<size_t>(trees), 0);
  std::vector<int64_t> failed_at(static_cast<size_t>(trees), 0);
  std::vector<DsupWorkerEvents> events(static_cast<size_t>(trees));
  std::vector<int64_t> fed(static_cast<size_t>(trees), 0);
  BagTrees b{&t,     ends,  bags,  kept_rows, nibble, offsets.data(), buffer->frequency_position > 0 ? own : nullptr,
             targets, buffer->target_position - 1, quiet, stride, count,
             first_observation, values, block, trees, {0}, codes.data(), failed_at.data(), events.data(), order, fed.data()};
  BagShare share[kMaxThreads];
  void *items[kMaxThreads];
  for (int32_t w = 0; w < shares; ++w) {
    share[w] = BagShare{&b, &rooms[w], t.pools[w]};
    items[w] = &share[w];
  }
  // The nodes' tasks read the rows' targets from those the routing threads kept: a node's rows lie
  // far apart in the block.
  SylBlockColumns columns;
  columns.target_column = buffer->target_position - 1;
  columns.targets = targets;
  columns.targets_in_rows = true;
  t.columns = targets != nullptr ? &columns : nullptr;
  kel_par_run(shares, bag_share, items);
  t.columns = nullptr;
  int32_t first = -1;
  for (int32_t i = 0; i < trees; ++i)
    if (codes[i] != 0 && (first < 0 || failed_at[i] < failed_at[first])) first = i;
  for (int32_t i = 0; i < trees; ++i)
    if (codes[i] == 0 || i == first) dsup_worker_replay(events[i]);
  std::sort(order, order + trees, [&fed](int32_t a, int32_t c) { return fed[a] != fed[c] ? fed[a] > fed[c] : a < c; });
  ++syl_pass_tree_blocks;
  return first >= 0 ? codes[first] : 0;
}

// A pass of a forest's or bagging's batch: every tree of the batch is described in one table (node
// identifiers are unique across the plants), each row is routed down every tree, and for each tree
// in the order of the list the row takes the same steps as in the general reading: its count in
// the tree's bag (none: the tree does not see it), the frequency it carries there, the node's
// sampling policy, the tasks of the node with the bag count as weight.  A row a tree's table
// cannot route goes the general way in that tree alone.
// Blocks whose rows every tree's table routes go tree by tree on several threads (above).
int feed_bags(KelContext *ctx, SylTrainInput *input, SylTaskList *list, SylPassBuffer *buffer, int32_t values,
              bool *done) {
  const int32_t plants = list->plant_count;
  if (plants < 1 || plants > kMostBags || list->plants == nullptr || buffer->plant_count != plants) return 0;
  for (int32_t i = 0; i < plants; ++i)
    if (list->plants[i] == kNoNode || buffer->plant_numbers[i] != list->plants[i]) return 0;
  KelTgen *g = nullptr;
  bool fits = false;
  int rc = table_fits(ctx, list, &g, &fits);
  if (rc != 0 || !fits) return rc;
  Table t{ctx, list, nullptr, 0, g->largest_id + 1, nullptr, false, true};
  t.nodes = static_cast<Node *>(dsup_alloc(static_cast<int64_t>(sizeof(Node)) * t.capacity));
  if (t.nodes == nullptr) return 0;  // no room for the table: the general way
  std::fill(t.nodes, t.nodes + t.capacity, Node{});
  int32_t roots[kMostBags];
  int32_t at = 0;
  for (int32_t i = 0; i < plants; ++i) {
    KelTrov *overview = nullptr;
    if ((rc = kel559(ctx, list->plants[i])) != 0 || (rc = kel198(ctx->tree, &overview)) != 0) {
      dsup_free(t.nodes);
      return traced(rc);
    }
    roots[i] = overview->root_id;
    t.stops = buffer->node_numbers + at;
    t.stop_count = buffer->plant_nodes[i];
    at += buffer->plant_nodes[i];
    if (roots[i] < 1 || roots[i] > g->largest_id || t.nodes[roots[i]].state != kUnknown || describe_plant(t, roots[i]) != 0) {
      dsup_free(t.nodes);
      return 0;
    }
  }
  int64_t chunk = 0;
  if ((rc = syl162(input, nullptr, nullptr, nullptr, &chunk, nullptr)) != 0) {
    dsup_free(t.nodes);
    return traced(rc);
  }
  chunk = std::clamp<int64_t>(chunk, 1, std::max<int64_t>(std::max<int64_t>(syl_pass_batch_cells, 1) / plants, 1));
  // Where the rows' walks ended in each tree in the batch's last pass.
  double observations = 0;
  SylRouteMemo *memo = nullptr;
  int32_t slots[kMostBags];
  if (syl162(input, &observations, nullptr, nullptr, nullptr, nullptr) == 0 && observations >= 1)
    memo = remember_routes(input, t, list->plants, roots, plants, static_cast<int64_t>(observations), slots);
  const int32_t frequency = buffer->frequency_position, target = buffer->target_position;
  const int32_t threads = kel_par_threads(kMaxThreads);
  t.threads = threads;
  // Blocks go tree by tree on several threads when every node fed can take its rows apart.
  bool by_tree = threads >= 2 && plants >= 2;
  for (int32_t id = 1; by_tree && id < t.capacity; ++id)
    if (t.nodes[id].state == kFeed && !t.nodes[id].apart) by_tree = false;
  auto *ends = static_cast<int32_t *>(dsup_alloc_unzeroed(6 * chunk * plants));
  // By tree, the rows' counts in its bag; by row, its own frequency.
  auto *bags = by_tree ? static_cast<uint8_t *>(dsup_alloc_unzeroed(chunk * plants)) : nullptr;
  auto *own = by_tree && frequency > 0 ? static_cast<double *>(dsup_alloc_unzeroed(8 * chunk)) : nullptr;
  // By row: the sampler's kept draws of its bag counts, when the threads read them there.
  auto *kept_rows = by_tree ? static_cast<const uint8_t **>(dsup_alloc_unzeroed(8 * chunk)) : nullptr;
  if (by_tree && (bags == nullptr || kept_rows == nullptr || (frequency > 0 && own == nullptr))) {
    dsup_free(bags);
    dsup_free(own);
    dsup_free(kept_rows);
    bags = nullptr;
    own = nullptr;
    kept_rows = nullptr;
    by_tree = false;
  }
  // The rows held back when they go row by row: room made for them at the first such block.
  Held held;
  const int64_t most_held = std::min<int64_t>(chunk * plants, std::max(syl_pass_most_held, 1));
  if (ends == nullptr || (!by_tree && !hold_room(held, most_held, true, frequency - 1))) {
    dsup_free(ends);
    dsup_free(bags);
    dsup_free(own);
    dsup_free(kept_rows);
    dsup_free(t.nodes);
    return 0;
  }
  bool held_room = !by_tree;
  // By row: its target, read on the routing threads for the sampled nodes' policies (none: read in
  // the block).
  auto *targets = by_tree && target > 0 ? static_cast<double *>(dsup_alloc_unzeroed(8 * chunk)) : nullptr;
  // By node: whether the rows reaching it need nothing more in the pass (none kept: each row asks).
  auto *quiet = by_tree ? static_cast<uint8_t *>(dsup_alloc(t.capacity)) : nullptr;
  auto *classes = reinterpret_cast<int16_t *>(ends + chunk * plants);
  BagRoom rooms[kMaxThreads];
  int32_t room_count = 0;
  std::vector<int32_t> tree_order(static_cast<size_t>(plants));
  for (int32_t i = 0; i < plants; ++i) tree_order[static_cast<size_t>(i)] = i;
  auto *sampler = static_cast<KelForestSampler *>(buffer->sampler);
  // The rows' starts made on the routing threads when a start only notes the row and its own
  // frequency and the bag counts of the batch's trees (one after another) may be kept draws.
  const bool starts_apart = by_tree && sampler != nullptr && ascending(list) && buffer->derived == nullptr &&
                            (buffer->model_kind == KEL_KIND_FOREST || buffer->model_kind == KEL_KIND_BAGGING);
  *done = true;
  int32_t wanted = g->current_plant;  // the tree the row-by-row reading would have made current
  auto make_current = [&]() { return g->current_plant != wanted ? traced(kel559(ctx, wanted)) : 0; };
  if ((rc = syl167(ctx, input)) != 0) rc = traced(rc);
  for (int64_t j = 0; rc == 0;) {
    double *block = nullptr;
    int64_t count = 0;
    if ((rc = next_block(ctx, input, chunk, &block, &count)) != 0 || count == 0) break;
    const Remembered remembered{memo != nullptr && j + count <= memo->rows ? memo->ends + j : nullptr,
                                memo != nullptr ? memo->starts : nullptr, memo != nullptr ? memo->rows : 0, slots,
                                memo != nullptr ? memo->above : nullptr};
    // The first pass's bag counts of the block drawn ahead on several threads and kept, so that
    // the routing threads find them kept, as in the passes after it (the row that begins the pass
    // begins it the usual way).
    if (starts_apart && j > 0) {
      const int64_t next = KelSallNextPlace(sampler, j);
      static const double kNoTarget = 0;
      bool drawn = false;
      if (next > 0 && (rc = KelSallDrawAhead(sampler, next, count, target > 0 ? block + (target - 1) : &kNoTarget,
                                             target > 0 ? values : 0, threads, &drawn)) != 0) {
        rc = traced(rc);
        break;
      }
      if (drawn) ++syl_pass_blocks_drawn_ahead;
    }
    const int64_t place = starts_apart ? KelSallNextPlace(sampler, j) : -1;
    const RowStarts starts{sampler, list->plants[0], plant_span(list), place, target - 1, frequency - 1,
                           (buffer->flags & SYL_PB_UNIT_FREQUENCY) != 0, kept_rows, own, targets};
    const int64_t general = route_block(t.nodes, t.capacity, roots, plants, block, count, values, threads, ends,
                                        classes, chunk, nullptr, nullptr, nullptr,
                                        remembered.ends != nullptr ? &remembered : nullptr,
                                        place >= 0 ? &starts : nullptr);
    const int64_t block_start = j;
    bool tree_by_tree = by_tree && general == 0;
    if (tree_by_tree && room_count == 0 && (room_count = bag_rooms(t, rooms, plants, chunk, frequency)) < 2) {
      free_bag_rooms(rooms, room_count);
      room_count = 0;
      by_tree = tree_by_tree = false;
    }
    if (tree_by_tree) {
      bool kept_some = false;
      int32_t nibble = -1;
      int64_t ready = 0;
      while (place >= 0 && ready < count && kept_rows[ready] != nullptr) ++ready;
      if ((rc = start_bag_rows(ctx, list, buffer, j, values, block, count, bags, kept_rows, &nibble, own,
                               &kept_some, ready)) != 0)
        break;
      if (kept_some) wanted = list->plants[plants - 1];
      if (ready > 0 && !one_after_another(list)) ++syl_pass_blocks_spanned;
      rc = feed_bag_trees(t, buffer, ends, bags, kept_rows, nibble, own, place >= 0 ? targets : nullptr, quiet, chunk,
                          count, j, values, block, rooms, room_count, tree_order.data());
      if (rc == 0) rc = make_current();
      j += count;
      continue;
    }
    if (!held_room) {
      held_room = true;
      hold_room(held, most_held, true, frequency - 1);  // no room: each row is handed on at once
    }
    // The rows handed to the tasks of their nodes, tree after tree, in their order; held back as in
    // a single tree's pass and handed on node by node.
    for (int64_t k = 0; k < count && rc == 0; ++k, ++j) {
      double *row = block + k * values;
      bool kept = false;
      if ((rc = begin_row(buffer, ctx, j, values, row, &kept)) != 0) break;
      if (!kept) continue;
      for (int32_t i = 0; i < plants && rc == 0; ++i) {
        const int32_t plant = list->plants[i];
        const int32_t end = ends[i * chunk + k];
        // The row's tree is made current only where something reads the current tree: the general
        // way, a node's tasks fed the row at once, and the feeds of held rows.
        wanted = plant;
        if (end < 1) {
          // The general way in this tree (its bag count is asked again: the sampler keeps the row's),
          // after the rows held back.
          if ((rc = make_current()) != 0) break;
          if (held.count > 0 && (rc = feed_held(t, held, block_start, values, block)) != 0) break;
          int32_t reached = 0, *nodes = nullptr;
          double *weights = nullptr;
          rc = SylDbu1GetNodes(buffer, ctx, row, &reached, &nodes, &weights);
          if (rc == 1) {
            rc = 0;
            continue;
          }
          if (rc != 0) {
            rc = traced(rc);
            break;
          }
          for (int32_t x = 0; x < reached && rc == 0; ++x)
            rc = syl_task_input_node(list, ctx, nodes[x], weights[x], j, values, row);
          continue;
        }
        int32_t bag = 1;
        if (sampler != nullptr) {
          const double y = target > 0 ? row[target - 1] : 0;
          if ((rc = KelSallGetSampleFreq(sampler, plant, j, y, &bag)) != 0) {
            rc = traced(rc);
            break;
          }
          if (bag == 0) continue;
          if (frequency > 0) row[frequency - 1] = buffer->own_frequency * bag;
        }
        Node &n = t.nodes[end];
        if (!n.marked) mark_path(t, end);
        if (n.state == kDrop) continue;
        // Without a frequency variable a row drawn more than once into the bag counts that often.
        double weight = 1.0;
        if (bag != 1 && frequency <= 0) weight *= bag;
        if (n.sampled) {
          bool admit = true;
          if ((rc = syl_tfam_sample_admits(list, n.first, row, &admit)) != 0) break;
          if (!admit) continue;
        }
        if (!n.holds || held.most == 0) {
          if ((rc = make_current()) == 0) rc = syl_task_input_entries(ctx, n.first, weight, j, values, row);
          continue;
        }
        // A frequency variable holds the row's frequency in this tree, kept with the row.
        if (held.frequencies != nullptr) held.frequencies[held.count] = row[frequency - 1];
        held.rows[held.count] = static_cast<int32_t>(k);
        held.nodes[held.count] = end;
        held.weights[held.count++] = weight;
        if (held.count == held.most && (rc = make_current()) == 0) rc = feed_held(t, held, block_start, values, block);
      }
      if (rc == 0 && (rc = SylDbu1FinishObs(buffer, row)) != 0) rc = traced(rc);
    }
    if (rc == 0) rc = make_current();
    if (rc == 0 && held.count > 0) rc = feed_held(t, held, block_start, values, block);
  }
  free_bag_rooms(rooms, room_count);
  dsup_free(bags);
  dsup_free(own);
  dsup_free(kept_rows);
  dsup_free(targets);
  dsup_free(quiet);
  dsup_free(held.block);
  dsup_free(ends);
  release_pools(t);
  dsup_free(t.nodes);
  return rc;
}

}  // namespace

int syl_pass_fast_feed(KelContext *ctx, SylTrainInput *input, SylTaskList *list, SylPassBuffer *buffer,
                       int32_t values, bool *done) {
  *done = false;
  if (ctx->run_flags & 0x40000) return 0;  // each observation's feed is timed: the general way
  if (zbugi("sylrowwise")) return 0;       // debug switch: every observation the general way
  if (ctx->restricted_inputs != nullptr || ctx->gene_buffer != nullptr) return 0;
  if (buffer->flags & SYL_PB_FOLDS) return 0;
  switch (buffer->model_kind) {
    case KEL_KIND_TREE: case KEL_KIND_OPTION_TREE: case KEL_KIND_OPTION_VARIANT: case KEL_KIND_BOOST: break;
    case KEL_KIND_BAGGING: case KEL_KIND_FOREST: return feed_bags(ctx, input, list, buffer, values, done);
    default: return 0;
  }
  const bool boost = buffer->model_kind == KEL_KIND_BOOST;
  if (list->plant_count != 1 || list->plants == nullptr || list->plants[0] == kNoNode || buffer->plant_count != 1 ||
      buffer->plant_numbers[0] != list->plants[0])
    return 0;
  KelTgen *g = nullptr;
  bool fits = false;
  int rc = table_fits(ctx, list, &g, &fits);
  if (rc != 0 || !fits) return rc;
  if ((rc = kel559(ctx, list->plants[0])) != 0) return traced(rc);
  KelTrov *overview = nullptr;
  if ((rc = kel198(ctx->tree, &overview)) != 0) return traced(rc);
  const int32_t root = overview->root_id;
  if (root < 1 || root > g->largest_id) return 0;
  Table t{ctx, list, buffer->node_numbers, buffer->plant_nodes[0], g->largest_id + 1, nullptr, false, false};
  const int64_t bytes = static_cast<int64_t>(sizeof(Node)) * t.capacity;
  t.nodes = static_cast<Node *>(dsup_alloc(bytes));
  if (t.nodes == nullptr) return 0;  // no room for the table: the general way
  std::fill(t.nodes, t.nodes + t.capacity, Node{});
  if (describe_plant(t, root) != 0) {
    dsup_free(t.nodes);
    return 0;
  }
  // The rows of a block of the input, at most syl_pass_block_rows, are routed at a time.
  int64_t chunk = 0;
  if ((rc = syl162(input, nullptr, nullptr, nullptr, &chunk, nullptr)) != 0) {
    add_counts(t, 0);
    dsup_free(t.nodes);
    return traced(rc);
  }
  chunk = std::clamp<int64_t>(chunk, 1, std::max<int64_t>(syl_pass_block_rows, 1));
  // Where the rows' walks ended in this plant's last pass (a boosting iteration's tree, whose
  // passes feed the table's nodes alone).
  double observations = 0;
  SylRouteMemo *memo = nullptr;
  int32_t slot = 0;
  if (boost && syl162(input, &observations, nullptr, nullptr, nullptr, nullptr) == 0 && observations >= 1)
    memo = remember_routes(input, t, list->plants, &root, 1, static_cast<int64_t>(observations), &slot);
  auto *ends = static_cast<int32_t *>(dsup_alloc_unzeroed(7 * chunk));
  Held held;
  if (ends == nullptr || !hold_room(held, std::min<int64_t>(chunk, std::max(syl_pass_most_held, 1)), false, -1)) {
    dsup_free(ends);
    add_counts(t, 0);
    dsup_free(t.nodes);
    return 0;
  }
  auto *classes = reinterpret_cast<int16_t *>(ends + chunk);
  auto *ready = reinterpret_cast<uint8_t *>(classes + chunk);
  // A boosting row whose working target is ready skips its start too when the start only notes
  // the observation (no sample, derived target or folds): it is always kept.
  const bool plain_start = boost && buffer->sampler == nullptr && buffer->derived == nullptr &&
                           (buffer->flags & SYL_PB_FOLDS) == 0;
  *done = true;
  const int32_t threads = kel_par_threads(kMaxThreads);
  t.threads = threads;
  // The policies decide on the held rows when enough sampled nodes can be fed apart, on threads.
  if (threads >= 2 && list->mode != 0 && list->target_position >= 1 && list->target_position <= values) {
    int32_t sampled = 0;
    for (int32_t id = 1; id < t.capacity; ++id)
      if (t.nodes[id].state == kFeed && t.nodes[id].sampled && t.nodes[id].apart) ++sampled;
    t.defer_admits = sampled >= std::max(syl_pass_deferred_nodes, 1);
  }
  // A boosting pass whose rows start by noting the observation alone puts the rows of a block in
  // order by node on the routing threads; the sampled nodes' policies then decide on the rows as
  // they are handed on.
  int32_t *sort_scratch = nullptr;
  if (plain_start && threads >= 2 && !t.counting && held.most > 0 && (sort_scratch = number_ends(t)) != nullptr &&
      list->mode != 0)
    t.defer_admits = true;
  // The working targets and strata of a sorted block kept apart as they are made ready: a node's
  // feed reads that one value of each of its rows, which lie far apart in the block.
  const int32_t stratum_column =
      list->mode != 0 && list->target_position >= 1 && list->target_position <= values ? list->target_position - 1 : -1;
  double *apart = sort_scratch != nullptr ? static_cast<double *>(dsup_alloc_unzeroed(16 * chunk)) : nullptr;
  if ((rc = syl167(ctx, input)) != 0) rc = traced(rc);
  for (int64_t j = 0; rc == 0;) {
    double *block = nullptr;
    int64_t count = 0;
    if ((rc = next_block(ctx, input, chunk, &block, &count)) != 0 || count == 0) break;
    Prep prep{KelGbmKeptTargets{}, j};
    SylBlockColumns columns;
    if (apart != nullptr) {
      prep.targets = apart;
      if (stratum_column >= 0) prep.strata = apart + chunk;
      prep.stratum_column = stratum_column;
    }
    if (boost && buffer->boost_model != nullptr &&
        (rc = kel_gbm_kept_targets(ctx, static_cast<KelBoostModel *>(buffer->boost_model), &prep.kept)) != 0) {
      rc = traced(rc);
      break;
    }
    const bool prepared = prep.kept.plants != nullptr;
    // Put in order by node on the routing threads when every row can go so.
    Sorting sorting;
    const bool sorts = prepared && t.sort_slots > 0 && count <= held.most;
    if (sorts) {
      sorting.t = &t;
      sorting.counts = sort_scratch;
      sorting.firsts = sort_scratch + int64_t{kMaxThreads} * t.sort_slots;
      sorting.slots = held.nodes;
      sorting.order = held.order;
    }
    const Remembered remembered{memo != nullptr && j + count <= memo->rows ? memo->ends + slot * memo->rows + j : nullptr,
                                memo != nullptr ? memo->starts : nullptr, 0, nullptr,
                                memo != nullptr ? memo->above : nullptr};
    route_block(t.nodes, t.capacity, &root, 1, block, count, values, threads, ends, classes, 0,
                prepared ? &prep : nullptr, prepared ? ready : nullptr, sorts ? &sorting : nullptr,
                remembered.ends != nullptr ? &remembered : nullptr);
    if (sorts && sorting.shares >= 2) {
      if (apart != nullptr) {
        columns.target_column = prep.kept.position;
        columns.targets = prep.targets;
        columns.stratum_column = prep.strata != nullptr ? stratum_column : -1;
        columns.strata = prep.strata;
      }
      if ((rc = feed_sorted(t, held, j, values, block, sorting, &columns)) != 0) break;
      j += count;
      continue;
    }
    if (prepared) write_back_targets(prep, block, count, values, ready);
    // The rows handed to their nodes' tasks in their order.  Each row takes its first steps (its
    // start, the working target, the node's sampling policy) in turn; the rows for the tasks are
    // then held back and handed to the tasks node by node at the end of the block, or before a
    // row that goes the general way.
    const int64_t block_start = j;
    for (int64_t k = 0; k < count && rc == 0; ++k, ++j) {
      double *row = block + k * values;
      const int32_t end = ends[k];
      if (end >= 1) {
        // The row starts as in the general reading (an uplift tree's derived target written into
        // it); a boosting sample that leaves the row out: the general reading does not route it.
        const bool target_ready = prepared && ready[k] != 0;
        if (!target_ready || !plain_start) {
          bool kept = false;
          if ((rc = begin_row(buffer, ctx, j, values, row, &kept)) != 0) break;
          if (!kept) continue;
        }
        Node &n = t.nodes[end];
        if (!n.marked) mark_path(t, end);
        if (n.state == kDrop) continue;
        if (n.counts == nullptr) {
          if (boost && !target_ready && (rc = syl_dbu1_working_target(buffer, ctx, row)) != 0) break;
          const bool holding = n.holds && held.most > 0;
          if (n.sampled && !(t.defer_admits && holding)) {
            bool admit = true;
            if ((rc = syl_tfam_sample_admits(list, n.first, row, &admit)) != 0) break;
            if (!admit) continue;
          }
          if (!holding) {
            rc = syl_task_input_entries(ctx, n.first, 1.0, j, values, row);
          } else {
            held.rows[held.count] = static_cast<int32_t>(k);
            held.nodes[held.count++] = end;
            if (held.count == held.most) rc = feed_held(t, held, block_start, values, block);
          }
          continue;
        }
        if (classes[k] >= 0) {
          n.counts[classes[k]] += 1;
          continue;
        }
      }
      // Not routed here alone: the general way, from the start.  It may hand the row on with a
      // share of its weight: the counts so far are added first, and the rows after it are fed one
      // by one, so that every sum is made in the order of the rows.  The rows held back go first.
      if (held.count > 0 && (rc = feed_held(t, held, block_start, values, block)) != 0) break;
      if ((rc = add_counts(t, rc)) != 0) break;
      rc = SylTaskInputVbuf(list, ctx, j, values, row, buffer);
    }
    if (rc == 0 && held.count > 0) rc = feed_held(t, held, block_start, values, block);
  }
  dsup_free(apart);
  dsup_free(sort_scratch);
  dsup_free(held.block);
  dsup_free(ends);
  rc = add_counts(t, rc);
  release_pools(t);
  dsup_free(t.nodes);
  return rc;
}
