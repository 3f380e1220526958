// Plain descent tables of finished plants.  A node is described only when kel878 would route
// every row that its table places exactly as the table does: one shown rule (kel157 then marks the
// node's shown options as 1, which it already is), its surrogates in kel157's order, a value that
// no rule places going to the single branch the rule names for it.  Every row the table does not
// route to one leaf goes through kel878 from the root, which also raises its errors.
#define DSUP_MODULE "kelscor"
#include "kel/score/kelflat.h"
#include "kel/score/kelflatstep.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "dsup/dsup.h"
#include "kel/data/kelcpu.h"
#include "kel/rules/kelrroute.h"
#include "kel/rules/kelrule.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

constexpr int32_t kMostBranches = 127;
constexpr int32_t kMostSurrogates = 64;
constexpr int32_t kTableCodes = kKelFlatCodes;
constexpr int32_t kMostSteps = 1 << 16;  // a walk longer than this is left to kel878

enum : int8_t { kGeneral = 0, kLeaf, kSplit };
enum : int8_t { kOneCutLt = 0, kOneCutLe, kOneCutGe, kOneCutGt, kCodeTable, kAnyRule };

// One rule of a split: the column it reads and how it places a value.
struct Rule {
  KelRuleRoute route;
  double cut;
  int32_t column;
  int8_t how;
  int8_t code_branch[kTableCodes];  // kCodeTable: the branch of codes 0 to 63 (0 not placed, -1 none)
  void *own;  // the copies of the rule's cut points, branch map and codes that route reads
};

// A split by an interval rule of one cut reads only its node: the cut, the column and the relation
// are copied from the rule.
struct Node {
  double cut;        // kSplit: the rule's; kLeaf: the leaf's value (gamma) when the table was made
  int32_t id;
  int32_t child;     // kSplit: the table index of the node of branch 1 (the others follow)
  int32_t rule;      // kSplit: the index of the rule; its surrogates follow it
  int32_t column;    // kSplit: the rule's
  int16_t branches;  // kSplit
  int16_t unplaced;  // kSplit: the branch of a value no rule places; 0 kel878's way
  int8_t state;
  int8_t how;        // kSplit: the rule's
  int8_t surrogates;
};

using Step = KelFlatStep;  // a node of a plant's fixed-step walk
constexpr uint8_t kSpanBit = kKelFlatSpanBit, kCodesBit = kKelFlatCodesBit, kMaskBit = kKelFlatMaskBit;
constexpr int kMissingShift = kKelFlatMissingShift;

struct Plant {
  bool made = false;
  bool usable = false;
  // The plant as the table was made from it: a plant whose overview differs is described again.
  int32_t plant_root = 0, plant_nodes = 0, plant_leaves = 0;
  double factor = 1.0;  // the plant's weight (its overview's) when the table was made
  int32_t root = 0;  // table index of the root (0)
  Node *nodes = nullptr;
  int32_t node_count = 0;
  Rule *rules = nullptr;
  int32_t rule_count = 0;
  // The walk of `depth` steps (-1 none): a step for each node and the stop node at node_count.
  Step *steps = nullptr;
  int32_t *leaf_ids = nullptr;  // with the steps: per node the id of a leaf, 0 for any other node
  int8_t *code_steps = nullptr;  // 64 r values a table
  int32_t depth = -1;
};

}  // namespace

struct KelFlatSet {
  int32_t plant_count;
  Plant *plants;
  // The plants 0 .. made_last have their tables made (checked against their overviews) for the
  // key made_key (kel_flat_make_through); -1 none.
  int32_t made_last;
  int64_t made_key;
};

namespace {

template <typename T>
bool grow(T **array, int32_t used, int32_t *capacity, int32_t need) {
  if (need <= *capacity) return true;
  const int32_t wanted = std::max(need, std::max(*capacity * 2, 16));
  auto *bigger = static_cast<T *>(dsup_alloc(static_cast<int64_t>(sizeof(T)) * wanted));
  if (bigger == nullptr) return false;
  if (used > 0) std::memcpy(static_cast<void *>(bigger), *array, sizeof(T) * static_cast<size_t>(used));
  dsup_free(*array);
  *array = bigger;
  *capacity = wanted;
  return true;
}

// The arrays of a rule's form copied into a block of the table, so that the table does not read
// the rule's value area (a plant kept while its model grows more plants).
bool own_arrays(KelRuleRoute &r, void **own) {
  *own = nullptr;
  const int64_t cuts = std::max(r.cut_count, 0), map = r.branch_map != nullptr ? cuts + 1 : 0;
  const int64_t codes = r.codes != nullptr ? std::max(r.code_count, 0) : 0;
  const int64_t counts = r.counts != nullptr ? std::max(r.branches, 0) : 0;
  auto *block = static_cast<char *>(dsup_alloc(std::max<int64_t>(8 * (cuts + map) + 2 * (codes + counts), 8)));
  if (block == nullptr) return false;
  auto *d = reinterpret_cast<double *>(block);
  if (cuts > 0) std::memcpy(d, r.cuts, 8 * static_cast<size_t>(cuts));
  r.cuts = d;
  if (map > 0) {
    std::memcpy(d + cuts, r.branch_map, 8 * static_cast<size_t>(map));
    r.branch_map = d + cuts;
  }
  auto *h = reinterpret_cast<int16_t *>(d + cuts + map);
  if (codes > 0) {
    std::memcpy(h, r.codes, 2 * static_cast<size_t>(codes));
    r.codes = h;
  }
  if (counts > 0) {
    std::memcpy(h + codes, r.counts, 2 * static_cast<size_t>(counts));
    r.counts = h + codes;
  }
  *own = block;
  return true;
}

// The plain form of a rule that kel099 reads for the value of `input`; false when it has none.
bool plain_rule(const KelRule *rule, Rule *out, int32_t *branches) {
  int32_t input = -1, nb = 0;
  out->own = nullptr;
  if (kel103(rule, nullptr, nullptr, &input, &nb, nullptr, nullptr) != 0 || input < 1) return false;
  if (kel_rule_route_form(rule, &out->route) != 0 || !own_arrays(out->route, &out->own)) return false;
  out->column = input - 1;
  out->how = kAnyRule;
  out->cut = 0;
  const KelRuleRoute &r = out->route;
  if (r.kind == KEL_RULE_INTERVAL && r.cut_count == 1 && r.branch_map == nullptr && r.branches >= 2) {
    out->cut = r.cuts[0];
    switch (r.relation) {
      case KEL_REL_LT: out->how = kOneCutLt; break;
      case KEL_REL_LE: out->how = kOneCutLe; break;
      case KEL_REL_GE: out->how = kOneCutGe; break;
      case KEL_REL_GT: out->how = kOneCutGt; break;
      default: break;
    }
  } else if (r.kind == KEL_RULE_NOMINAL && r.branches <= kMostBranches) {
    for (int32_t c = 0; c < kTableCodes; ++c)
      out->code_branch[c] = static_cast<int8_t>(std::max(-1, kel_rule_route_branch(r, static_cast<double>(c))));
    out->how = kCodeTable;
  }
  if (branches != nullptr) *branches = nb;
  return true;
}

// The branch of the row's value by one rule, as kel099 gives it: 0 not placed, below 0 or past
// the branches the rule's error (kel878's way).
// `rule` is read only for a rule that is not an interval rule of one cut.
inline int32_t place(int8_t how, int32_t column, double cut, const Rule *rule, const double *row) {
  const double v = row[column];
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  if (vek_is_missing_bits(bits)) return 0;
  switch (how) {
    case kOneCutLt: return 1 + !(v < cut);
    case kOneCutLe: return 1 + !(v <= cut);
    case kOneCutGe: return 1 + !(v >= cut);
    case kOneCutGt: return 1 + !(v > cut);
    case kCodeTable:
      return v > -1.0 && v < kTableCodes ? rule->code_branch[static_cast<int32_t>(v)]
                                         : kel_rule_route_branch(rule->route, v);
    default: return kel_rule_route_branch(rule->route, v);
  }
}

inline int32_t place(const Rule &r, const double *row) { return place(r.how, r.column, r.cut, &r, row); }

// Describes node `id` into n; its rules are appended to the plant's.  A node left kGeneral is
// routed by kel878.
void describe(KelContext *ctx, Plant &p, int32_t *rule_room, int32_t id, Node &n) {
  n = Node{};
  n.id = id;
  n.state = kGeneral;
  void *capsule = nullptr;
  if (kel183(ctx->tree, id, &capsule) != 0 || capsule == nullptr) return;
  auto *node = static_cast<KelNode *>(capsule);
  KelNgen *x = nullptr;
  if (kel160(node, &x) != 0 || x == nullptr) return;
  if (x->child_count <= 0 || (x->ngen_flags & KEL_NGEN_PRUNED)) {
    n.state = kLeaf;
    n.cut = x->gamma;
    return;
  }
  // One shown rule, whose routing leaves the node's shown count at 1.
  const int32_t rules = std::min<int32_t>(node->option_rule_count, node->entry_counts[KEL_SUB_RULES]);
  const KelNodeListEntry *e = &node->list_heads[KEL_SUB_RULES];
  if (rules != 1 || (e->entry_flags & KEL_ENTRY_HIDDEN) || e->attached_block == nullptr ||
      node->shown_option_count != 1)
    return;
  const auto *rule = static_cast<const KelRule *>(e->attached_block);
  // The surrogate set, as kel157 takes it for the first option.
  int32_t first = 0, count = 0;
  if (!(node->node_flags & KEL_NODE_NO_SURROGATES)) {
    if (e->surrogate_first == KEL_NODE_UNSET16 && node->entry_counts[KEL_SUB_SURROGATES] > 0) {
      first = 1;
      count = node->entry_counts[KEL_SUB_SURROGATES];
    } else if (e->surrogate_first != KEL_NODE_UNSET16 && e->surrogate_count != KEL_NODE_UNSET16) {
      first = e->surrogate_first;
      count = e->surrogate_count;
    }
  }
  if (count < 0 || count > kMostSurrogates) return;
  if (!grow(&p.rules, p.rule_count, rule_room, p.rule_count + 1 + count)) return;
  Rule *at = p.rules + p.rule_count;
  int32_t kept = 0;  // surrogates described
  // The rules described so far given back: the node goes kel878's way.
  auto refuse = [&](int32_t made) {
    for (int32_t k = 0; k < made; ++k) dsup_free(at[k].own);
  };
  int32_t branches = 0;
  if (!plain_rule(rule, &at[0], &branches)) return;
  if (branches < 1 || branches > kMostBranches || branches > x->child_count) return refuse(1);
  for (int32_t s = first; s < first + count; ++s) {
    void *surrogate = nullptr;
    if (kel155(node, KEL_SUB_SURROGATES, s, &surrogate) < 0) return refuse(1 + kept);
    if (surrogate == nullptr) continue;
    if (!plain_rule(static_cast<const KelRule *>(surrogate), &at[1 + kept], nullptr)) return refuse(1 + kept);
    ++kept;
  }
  // A value no rule places: the rule's one missing-value branch, else kel878's way (a spread, or
  // the row staying at the node).
  n.unplaced = 0;
  if (rule->missing_branch <= branches) {
    double shares[kMostBranches];
    int32_t b = KEL_INT_SENTINEL;
    if (kel100(rule, branches, shares, nullptr, &b) == 0 && b >= 1 && b <= branches)
      n.unplaced = static_cast<int16_t>(b);
  }
  n.rule = p.rule_count;
  n.cut = at[0].cut;
  n.column = at[0].column;
  n.how = at[0].how;
  n.surrogates = static_cast<int8_t>(kept);
  n.branches = static_cast<int16_t>(branches);
  n.child = x->first_child_id;  // an identifier until the children have their places
  p.rule_count += 1 + kept;
  n.state = kSplit;
}

void free_plant(Plant &p) {
  for (int32_t i = 0; i < p.rule_count; ++i) dsup_free(p.rules[i].own);
  dsup_free(p.nodes);
  dsup_free(p.rules);
  dsup_free(p.steps);
  dsup_free(p.code_steps);
  dsup_free(p.leaf_ids);
  p = Plant{};
}

// A Step's relation bits for a rule of one cut.
uint8_t relation_bits(int8_t how) {
  switch (how) {
    case kOneCutLt: return 1;
    case kOneCutLe: return 1 | 4;
    case kOneCutGe: return 2 | 4;
    default: return 2;
  }
}

inline int32_t cut_step(uint8_t relation, double cut, double v) { return kel_flat_cut_step(relation, cut, v); }

constexpr int32_t kMostDepth = 64;  // a deeper plant walks by its node table only

// The fixed-step walk of a plant whose table is made (nodes in breadth-first order, children after
// their parent): each node as a Step; nothing (depth -1) when there is no room or the plant is too
// deep.  A row reaches by it the leaf that walk_to gives, or the stop node when walk_to must take it.
void make_steps(Plant &p) {
  const int32_t n = p.node_count, stop = n;
  int32_t tables = 0;
  for (int32_t i = 0; i < n; ++i) tables += p.nodes[i].state == kSplit && p.nodes[i].how == kCodeTable;
  auto *steps = static_cast<Step *>(dsup_alloc(static_cast<int64_t>(sizeof(Step)) * (n + 1)));
  auto *depths = static_cast<int32_t *>(dsup_alloc(4 * static_cast<int64_t>(n)));
  auto *codes =
      tables > 0 ? static_cast<int8_t *>(dsup_alloc(int64_t{kTableCodes} * tables + kKelFlatCodesAfter)) : nullptr;
  if (codes != nullptr) std::memset(codes + int64_t{kTableCodes} * tables, 0, kKelFlatCodesAfter);
  if (steps == nullptr || depths == nullptr || (tables > 0 && codes == nullptr)) {
    dsup_free(steps);
    dsup_free(depths);
    dsup_free(codes);
    return;
  }
  int32_t depth = 0;
  for (int32_t i = 0; i < n; ++i) depths[i] = 0;
  for (int32_t i = 0, t = 0; i <= n; ++i) {
    Step &s = steps[i];
    s = Step{};
    s.kid = stop;
    s.bits = 2 << kMissingShift;
    if (i == n) break;
    const Node &node = p.nodes[i];
    if (node.state == kLeaf) {
      // Every r but 2 leads to the leaf itself, and a missing value's r is 0.  The cut, which no
      // relation reads, keeps the leaf's value, read from the line the walk ended in.
      s.kid = i;
      s.bits = 0;
      s.cut = node.cut;
      continue;
    }
    if (node.state != kSplit) continue;
    for (int32_t b = 0; b < node.branches; ++b) {
      if (node.child + b < n) depths[node.child + b] = depths[i] + 1;
      depth = std::max(depth, depths[i] + 1);
    }
    // A split of fewer than two branches, or one whose column the step cannot hold: every row
    // walks by the table.
    if (node.branches < 2 || node.column < 0 || node.column > INT16_MAX) continue;
    // A value no rule places: the missing-value branch when no surrogate could place it first.
    int32_t missing = 2;
    if (node.surrogates == 0 && (node.unplaced == 1 || node.unplaced == 2)) missing = node.unplaced - 1;
    switch (node.how) {
      case kOneCutLt: case kOneCutLe: case kOneCutGe: case kOneCutGt:
        s.cut = node.cut;
        s.bits = static_cast<uint8_t>(relation_bits(node.how) | kSpanBit | missing << kMissingShift);
        break;
      case kCodeTable: {
        // The codes' r values as bits of the step when none is 2, else as the node's table.
        const Rule &r = p.rules[node.rule];
        int8_t rs[kTableCodes];
        uint64_t ones = 0;
        bool plain = true;
        for (int32_t c = 0; c < kTableCodes; ++c) {
          const int32_t b = r.code_branch[c];
          rs[c] = static_cast<int8_t>(b == 0 ? missing : b == 1 || b == 2 ? b - 1 : 2);
          plain = plain && rs[c] != 2;
          ones |= static_cast<uint64_t>(rs[c] == 1) << c;
        }
        s.bits = static_cast<uint8_t>(kCodesBit | kSpanBit | missing << kMissingShift);
        if (plain) {
          s.bits |= kMaskBit;
          std::memcpy(&s.cut, &ones, sizeof ones);
        } else {
          s.cut = t;
          std::memcpy(codes + int64_t{kTableCodes} * t, rs, sizeof rs);
          ++t;
        }
        break;
      }
      default:  // a rule of another form: every row walks by the table
        continue;
    }
    s.kid = node.child;
    s.column = static_cast<int16_t>(node.column);
  }
  dsup_free(depths);
  if (depth > kMostDepth) {
    dsup_free(steps);
    dsup_free(codes);
    return;
  }
  // The leaf a walk that ends at a node reaches, read without the node table; none without room.
  if ((p.leaf_ids = static_cast<int32_t *>(dsup_alloc(4 * static_cast<int64_t>(n + 1)))) != nullptr)
    for (int32_t i = 0; i <= n; ++i) p.leaf_ids[i] = i < n && p.nodes[i].state == kLeaf ? p.nodes[i].id : 0;
  p.steps = steps;
  p.code_steps = codes;
  p.depth = depth;
}

// One step of the fixed-step walk (place()'s branch without branching on the value).
inline int32_t step_of(const Step *steps, const int8_t *code_steps, int32_t stop, int32_t at, const double *row) {
  return kel_flat_step(steps, code_steps, stop, at, row);
}

// The table of the current plant: its nodes in breadth-first order from the root, the children
// of a split in consecutive places.
void make_plant(KelContext *ctx, Plant &p, const KelTrov *v) {
  free_plant(p);
  p.made = true;
  p.plant_root = v->root_id;
  p.plant_nodes = v->node_count;
  p.plant_leaves = v->leaf_count;
  p.factor = v->plant_factor;
  if (v->root_id < 1) return;
  int32_t node_room = 0, rule_room = 0;
  if (!grow(&p.nodes, 0, &node_room, 1)) return;
  describe(ctx, p, &rule_room, v->root_id, p.nodes[0]);
  p.node_count = 1;
  for (int32_t i = 0; i < p.node_count; ++i) {
    if (p.nodes[i].state != kSplit) continue;
    const int32_t b = p.nodes[i].branches, first_id = p.nodes[i].child;
    if (!grow(&p.nodes, p.node_count, &node_room, p.node_count + b)) return;
    p.nodes[i].child = p.node_count;
    for (int32_t k = 0; k < b; ++k) describe(ctx, p, &rule_room, first_id + k, p.nodes[p.node_count + k]);
    p.node_count += b;
  }
  p.root = 0;
  p.usable = true;
  make_steps(p);
}

Plant *plant_of(KelContext *ctx, KelFlatSet *set, int32_t plant) {
  if (set == nullptr || plant < 0 || plant >= set->plant_count || ctx->tgen == nullptr ||
      ctx->tgen->current_plant != plant)
    return nullptr;
  if (ctx->restricted_inputs != nullptr || ctx->gene_buffer != nullptr) return nullptr;
  KelTrov *v = nullptr;
  if (kel198(ctx->tree, &v) != 0 || v == nullptr) return nullptr;
  Plant &p = set->plants[plant];
  if (!p.made || p.plant_root != v->root_id || p.plant_nodes != v->node_count || p.plant_leaves != v->leaf_count)
    make_plant(ctx, p, v);
  return p.usable ? &p : nullptr;
}

// The table index of the child the row goes to from split n, or -1 when the table cannot place it.
inline int32_t next_of(const Plant &p, const Node &n, const double *row) {
  const Rule *r = p.rules + n.rule;
  int32_t b = place(n.how, n.column, n.cut, r, row);
  for (int32_t s = 1; b == 0 && s <= n.surrogates; ++s) b = place(r[s], row);
  if (b == 0) b = n.unplaced;
  return b >= 1 && b <= n.branches ? n.child + b - 1 : -1;
}

// The leaf of the row by the node table alone (from node `from`, else the root), or null.
const Node *walk_nodes(const Plant &p, const double *row, int32_t from = -1) {
  int32_t i = from >= 0 ? from : p.root;
  for (int32_t steps = 0; steps < kMostSteps; ++steps) {
    const Node &n = p.nodes[i];
    if (n.state == kLeaf) return &n;
    if (n.state != kSplit || (i = next_of(p, n, row)) < 0) return nullptr;
  }
  return nullptr;
}

// The leaf of the row once its fixed steps (a plant that has them) reached `at`: that node when
// it is a leaf, else (a row the steps stopped, or no steps) the leaf by the node table alone.
const Node *leaf_after_steps(const Plant &p, int32_t at, const double *row) {
  if (p.depth >= 0 && at < p.node_count && p.nodes[at].state == kLeaf) return &p.nodes[at];
  return walk_nodes(p, row);
}

// The leaf of the row by the table (its place in the table), or null.
const Node *walk_to(const Plant &p, const double *row) {
  int32_t at = p.root;
  if (p.depth >= 0)
    for (int32_t d = 0; d < p.depth; ++d) at = step_of(p.steps, p.code_steps, p.node_count, at, row);
  return leaf_after_steps(p, at, row);
}

// The leaf of the row by the table, or 0.
int32_t walk(const Plant &p, const double *row) {
  const Node *n = walk_to(p, row);
  return n != nullptr ? n->id : 0;
}

}  // namespace

int kel_flat_open(KelContext *ctx, KelFlatSet **set) {
  *set = nullptr;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t branches = g->largest_rule_branches > 0 ? g->largest_rule_branches : g->maximum_branches;
  if (g->model_kind == KEL_KIND_RULE_INDUCTION || branches <= 0 || g->plant_count < 1) return 0;
  if (zbugi("kelrowwise")) return 0;  // debug switch: every row descends by kel878
  auto *s = static_cast<KelFlatSet *>(dsup_alloc(sizeof(KelFlatSet)));
  if (s == nullptr) return 0;  // no room: kel878 routes every row
  s->plant_count = g->plant_count;
  s->plants = static_cast<Plant *>(dsup_alloc(static_cast<int64_t>(sizeof(Plant)) * s->plant_count));
  if (s->plants == nullptr) {
    dsup_free(s);
    return 0;
  }
  std::fill(s->plants, s->plants + s->plant_count, Plant{});
  s->made_last = -1;
  s->made_key = 0;
  *set = s;
  return 0;
}

void kel_flat_close(KelFlatSet **set) {
  KelFlatSet *s = *set;
  if (s == nullptr) return;
  for (int32_t i = 0; i < s->plant_count; ++i) free_plant(s->plants[i]);
  dsup_free(s->plants);
  dsup_free(s);
  *set = nullptr;
}

int kel_flat_cover(KelContext *ctx, KelFlatSet **set) {
  KelFlatSet *s = *set;
  if (s == nullptr) return kel_flat_open(ctx, set);
  const int32_t plants = ctx->tgen != nullptr ? ctx->tgen->plant_count : 0;
  if (plants <= s->plant_count) return 0;
  auto *more = static_cast<Plant *>(dsup_alloc(static_cast<int64_t>(sizeof(Plant)) * plants));
  if (more == nullptr) return 0;  // no room: the plants past the set go through kel878
  std::copy(s->plants, s->plants + s->plant_count, more);
  std::fill(more + s->plant_count, more + plants, Plant{});
  dsup_free(s->plants);
  s->plants = more;
  s->plant_count = plants;
  return 0;
}

int kel_flat_make_through(KelContext *ctx, KelFlatSet *set, int32_t last, int64_t key) {
  if (set == nullptr) return 0;
  last = std::min(last, set->plant_count - 1);
  if (set->made_last == last && set->made_key == key) return 0;
  set->made_last = -1;
  int rc = kel55c(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t p = 0; p <= last && rc == 0; ++p) {
    if ((rc = kel559(ctx, p)) != 0) break;
    Plant *made = plant_of(ctx, set, p);
    KelTrov *v = nullptr;
    // The plant's weight as it is now, whether or not the table was made again.
    if (made != nullptr && kel198(ctx->tree, &v) == 0 && v != nullptr) made->factor = v->plant_factor;
  }
  const int back = kel55d(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  if (back != 0) return DSUP_TRACE(back);
  set->made_last = last;
  set->made_key = key;
  return 0;
}

int kel_flat_make_all(KelContext *ctx, KelFlatSet *set) {
  return set == nullptr ? 0 : kel_flat_make_through(ctx, set, set->plant_count - 1, -1);
}

int32_t kel_flat_table_leaf(const KelFlatSet *set, int32_t plant, const double *obs, double *value) {
  if (set == nullptr || plant < 0 || plant > set->made_last) return 0;
  const Plant &p = set->plants[plant];
  if (!p.usable) return 0;
  const Node *n = walk_to(p, obs);
  if (n == nullptr) return 0;
  *value = n->cut;
  return n->id;
}

namespace {

// One fixed step of each of a few walks of plant p, written out walk by walk so that the walks'
// places stay in registers and no walk's step waits on another's.
template <size_t... K>
inline void steps_together(const Plant &p, int32_t *at, const double *const *rows, std::index_sequence<K...>) {
  ((at[K] = step_of(p.steps, p.code_steps, p.node_count, at[K], rows[K])), ...);
}

// The leaves of `count` rows in plant p (which has a table): the rows' fixed-step walks go down
// together, a step of each in turn, as in kel_flat_table_leaves; a row they stop walks by the
// table as walk_to does.  row_of(k) gives row k's values; finish(k, at, row) is given the node
// where row k's fixed steps ended.
template <typename RowOf, typename Finish>
void walk_rows(const Plant &p, int32_t count, RowOf row_of, Finish finish) {
  constexpr int32_t kTogether = 8;
  for (int32_t from = 0; from < count; from += kTogether) {
    const int32_t n = std::min(kTogether, count - from);
    int32_t at[kTogether];
    for (int32_t k = 0; k < n; ++k) at[k] = p.root;
    if (p.depth >= 0) {
      if (n == kTogether) {
        const double *rows[kTogether];
        for (int32_t k = 0; k < kTogether; ++k) rows[k] = row_of(from + k);
        for (int32_t d = 0; d < p.depth; ++d) steps_together(p, at, rows, std::make_index_sequence<kTogether>{});
      } else {
        for (int32_t d = 0; d < p.depth; ++d)
          for (int32_t k = 0; k < n; ++k) at[k] = step_of(p.steps, p.code_steps, p.node_count, at[k], row_of(from + k));
      }
    }
    for (int32_t k = 0; k < n; ++k) finish(from + k, at[k], row_of(from + k));
  }
}

}  // namespace

void kel_flat_table_rows(const KelFlatSet *set, int32_t plant, const double *const *obs, int32_t count, int32_t *ids,
                         double *values, double *factor) {
  std::fill(ids, ids + count, 0);
  if (set == nullptr || plant < 0 || plant > set->made_last) return;
  const Plant &p = set->plants[plant];
  if (!p.usable) return;
  *factor = p.factor;
  walk_rows(
      p, count, [obs](int32_t k) { return obs[k]; },
      [&p, ids, values](int32_t k, int32_t at, const double *row) {
        const Node *leaf = leaf_after_steps(p, at, row);
        if (leaf == nullptr) return;
        ids[k] = leaf->id;
        values[k] = leaf->cut;
      });
}


void kel_flat_table_block(const KelFlatSet *set, int32_t plant, const double *rows, int32_t width, int32_t count,
                          int32_t *ids, int64_t stride) {
  for (int32_t k = 0; k < count; ++k) ids[k * stride] = 0;
  if (set == nullptr || plant < 0 || plant > set->made_last) return;
  const Plant &p = set->plants[plant];
  if (!p.usable) return;
  if (p.depth >= 0 && kel_flat_rows_in_lanes()) {
    // The rows in the vectors' lanes, a block at a time; a row the steps stopped walks on by the
    // node table from where they left it.
    constexpr int32_t kBlock = 32;
    int32_t at[kBlock];
    for (int32_t from = 0; from < count; from += kBlock) {
      const double *first = rows + static_cast<int64_t>(from) * width;
      const int32_t n = std::min(kBlock, count - from);
      kel_flat_walk_rows(p.steps, p.code_steps, p.node_count, p.root, p.depth, first, width, n, at);
      for (int32_t k = 0; k < n; ++k) {
        int32_t id = p.leaf_ids != nullptr ? p.leaf_ids[at[k]] : 0;
        if (id == 0) {
          const Node *leaf = p.nodes[at[k]].state == kLeaf ? &p.nodes[at[k]]
                                                            : walk_nodes(p, first + static_cast<int64_t>(k) * width, at[k]);
          id = leaf != nullptr ? leaf->id : 0;
        }
        ids[(from + k) * stride] = id;
      }
    }
    return;
  }
  walk_rows(
      p, count, [rows, width](int32_t k) { return rows + static_cast<int64_t>(k) * width; },
      [&p, ids, stride](int32_t k, int32_t at, const double *row) {
        int32_t id = p.leaf_ids != nullptr ? p.leaf_ids[at] : 0;
        if (id == 0) {
          const Node *leaf = leaf_after_steps(p, at, row);
          id = leaf != nullptr ? leaf->id : 0;
        }
        ids[k * stride] = id;
      });
}

bool kel_flat_plant_leaves(const KelFlatSet *set, int32_t plant, int32_t capacity, uint8_t *leaf, double *values,
                           double *factor) {
  std::fill(leaf, leaf + std::max(capacity, 0), uint8_t{0});
  if (set == nullptr || plant < 0 || plant > set->made_last) return false;
  const Plant &p = set->plants[plant];
  if (!p.usable) return false;
  *factor = p.factor;
  for (int32_t i = 0; i < p.node_count; ++i) {
    const Node &n = p.nodes[i];
    if (n.state != kLeaf || n.id < 1 || n.id >= capacity) continue;
    leaf[n.id] = 1;
    values[n.id] = n.cut;
  }
  return true;
}


void kel_flat_table_leaves(const KelFlatSet *set, int32_t first, int32_t count, int32_t step, const double *obs,
                           int32_t *ids, double *values, double *factors) {
  // The fixed-step walks of a few plants go down together, a step of each in turn, so that one
  // walk's reads do not wait on another's (kel_flat_walk_plants, in the vectors' lanes where there
  // are); a plant without them, or a row they stop, walks by the table as walk_to does.
  constexpr int32_t kTogether = 8, kGroup = kKelFlatMostPlants;
  for (int32_t from = 0, n = 0; from < count; from += n) {
    // Groups of 16, but a last group of at least 8: 20 plants walk as 12 and 8, not 16 and 4 (a
    // single vector's walks wait on their reads).
    n = count - from <= kGroup ? count - from : count - from < kGroup + kTogether ? count - from - kTogether : kGroup;
    const Plant *plants[kGroup];
    int32_t at[kGroup];
    int32_t depth = 0;
    const Step *steps[kGroup];
    const int8_t *code_steps[kGroup];
    int32_t stops[kGroup];
    bool every = true;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t p = first + (from + k) * step;
      ids[from + k] = 0;
      plants[k] = nullptr;
      at[k] = 0;
      if (set != nullptr && p >= 0 && p <= set->made_last && set->plants[p].usable) {
        plants[k] = &set->plants[p];
        factors[from + k] = plants[k]->factor;
        at[k] = plants[k]->root;
        depth = std::max(depth, plants[k]->depth);
      }
      every = every && plants[k] != nullptr && plants[k]->depth >= 0;
      steps[k] = plants[k] != nullptr ? plants[k]->steps : nullptr;
      code_steps[k] = plants[k] != nullptr ? plants[k]->code_steps : nullptr;
      stops[k] = plants[k] != nullptr ? plants[k]->node_count : 0;
    }
    if (every) {
      kel_flat_walk_plants_in(steps, code_steps, stops, at, obs, depth, n);
    } else {
      for (int32_t part = 0; part < n; part += kTogether) {
        const int32_t m = std::min(kTogether, n - part);
        bool all = true;
        for (int32_t k = part; k < part + m; ++k) all = all && plants[k] != nullptr && plants[k]->depth >= 0;
        if (all) {
          kel_flat_walk_plants(steps + part, code_steps + part, stops + part, at + part, obs, depth, m);
        } else {
          for (int32_t d = 0; d < depth; ++d)
            for (int32_t k = part; k < part + m; ++k)
              if (steps[k] != nullptr) at[k] = step_of(steps[k], code_steps[k], stops[k], at[k], obs);
        }
      }
    }
    for (int32_t k = 0; k < n; ++k) {
      const Plant *p = plants[k];
      if (p == nullptr) continue;
      // A leaf the fixed steps reached: its id, and its value from its step.
      if (const int32_t id = p->depth >= 0 && p->leaf_ids != nullptr ? p->leaf_ids[at[k]] : 0; id != 0) {
        ids[from + k] = id;
        values[from + k] = p->steps[at[k]].cut;
        continue;
      }
      // A row the fixed steps stopped walks by the node table (walk_to's own steps would stop it
      // again).
      const Node *leaf = leaf_after_steps(*p, at[k], obs);
      if (leaf == nullptr) continue;
      ids[from + k] = leaf->id;
      values[from + k] = leaf->cut;
    }
  }
}

int32_t kel_flat_leaf_value(KelContext *ctx, const KelFlatSet *set, int32_t plant, const double *obs, double *value,
                            double *factor) {
  if (set == nullptr || plant < 0 || plant > set->made_last || ctx->restricted_inputs != nullptr ||
      ctx->gene_buffer != nullptr)
    return 0;
  const Plant &p = set->plants[plant];
  if (!p.usable) return 0;
  const Node *n = walk_to(p, obs);
  if (n == nullptr) return 0;
  *value = n->cut;
  if (factor != nullptr) *factor = p.factor;
  return n->id;
}

int kel_flat_leaf(KelContext *ctx, KelFlatSet *set, int32_t plant, const double *obs, int32_t *leaf) {
  const Plant *p = plant_of(ctx, set, plant);
  *leaf = p != nullptr ? walk(*p, obs) : 0;
  return 0;
}

int kel_flat_descend(KelContext *ctx, KelFlatSet *set, int32_t plant, const double *obs, int32_t capacity,
                     int32_t *ids, double *weights, int32_t *reached) {
  const Plant *p = capacity >= 1 ? plant_of(ctx, set, plant) : nullptr;
  const int32_t leaf = p != nullptr ? walk(*p, obs) : 0;
  if (leaf >= 1) {
    ids[0] = leaf;
    weights[0] = 1.0;
    if (reached != nullptr) *reached = 1;
    return 0;
  }
  return kel878(ctx, obs, 0, nullptr, capacity, ids, weights, reached);
}

int32_t kel_flat_cut_branch(int32_t relation, double cut, double v) {
  int8_t how = kOneCutLt;
  switch (relation) {
    case KEL_REL_LE: how = kOneCutLe; break;
    case KEL_REL_GE: how = kOneCutGe; break;
    case KEL_REL_GT: how = kOneCutGt; break;
    default: break;
  }
  return 1 + cut_step(relation_bits(how), cut, v);
}
