// Plain descent tables of finished plants.  A node is described only when kel878 would route
// every row that its table places exactly as the table does: one shown rule (kel157 then marks the
// node's shown options as 1, which it already is), its surrogates in kel157's order, a value that
// no rule places going to the single branch the rule names for it.  Every row the table does not
// route to one leaf goes through kel878 from the root, which also raises its errors.
#define DSUP_MODULE "kelscor"
#include "kel/score/kelflat.h"
#include "kel/score/kelflatstep.h"

#include <immintrin.h>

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
  auto *codes = tables > 0 ? static_cast<int8_t *>(dsup_alloc(int64_t{kTableCodes} * tables + kKelFlatCodesAfter)) : nullptr;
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

// One fixed step of the walks of one row in a few plants, written out as steps_together's.
template <size_t... K>
inline void plants_together(const Step *const *steps, const int8_t *const *code_steps, const int32_t *stops, int32_t *at,
                            const double *row, std::index_sequence<K...>) {
  ((at[K] = step_of(steps[K], code_steps[K], stops[K], at[K], row)), ...);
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

namespace {

// (GCC 12 takes the undefined vectors the intrinsics start from for values used uninitialized.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// One fixed step of 8 walks side by side, as step_of takes it: from each lane's step (its cut and
// its word of kid, column and bits) and the row's value by that column, the node the lane goes to,
// `stop` where the step sends it to the node table.  `codes` gets the lanes whose step reads a
// table of codes: those the caller takes through step_of itself.
__attribute__((target("avx512f,avx512dq"), always_inline)) inline __m512i lanes_step(__m512d cut, __m512i word,
                                                                                    __m512d v, __m512i stop,
                                                                                    __mmask8 *codes) {
  const __m512i one = _mm512_set1_epi64(1), two = _mm512_set1_epi64(2), three = _mm512_set1_epi64(3);
  const __m512i four = _mm512_set1_epi64(4), code_bit = _mm512_set1_epi64(kCodesBit);
  const __m512i missing_top = _mm512_set1_epi64(0xFFFF), low8 = _mm512_set1_epi64(0xFF);
  const __m512i kid = _mm512_srai_epi64(_mm512_slli_epi64(word, 32), 32);
  const __m512i bits = _mm512_and_si512(_mm512_srli_epi64(word, 48), low8);
  const __mmask8 missing = _mm512_cmpeq_epi64_mask(_mm512_srli_epi64(_mm512_castpd_si512(v), 48), missing_top);
  *codes = _mm512_test_epi64_mask(bits, code_bit);
  const __mmask8 first = (_mm512_test_epi64_mask(bits, one) & _mm512_cmp_pd_mask(v, cut, _CMP_LT_OQ)) |
                         (_mm512_test_epi64_mask(bits, two) & _mm512_cmp_pd_mask(v, cut, _CMP_GT_OQ)) |
                         (_mm512_test_epi64_mask(bits, four) & _mm512_cmp_pd_mask(v, cut, _CMP_EQ_OQ));
  __m512i r = _mm512_maskz_mov_epi64(static_cast<__mmask8>(~first), one);
  r = _mm512_mask_mov_epi64(r, missing, _mm512_and_si512(_mm512_srli_epi64(bits, kMissingShift), three));
  const __m512i span = _mm512_and_si512(_mm512_srli_epi64(bits, 3), one);
  const __m512i next = _mm512_add_epi64(kid, _mm512_and_si512(r, span));
  return _mm512_mask_mov_epi64(next, _mm512_cmpeq_epi64_mask(r, two), stop);
}

// The fixed steps of 8 G rows side by side (`width` values a row from `rows`) in plant p, a row a
// lane of G vectors (whose walks go down side by side, so that one vector's reads do not wait on
// another's): each lane's step as step_of takes it, as in plants_wide with the plant fixed and the
// row a lane's own, but a row that step_of would send to the stop node stays at the node it
// reached (the steps before took it where the node table would).  A lane whose step reads a table
// of codes takes step_of itself.  at[k] the node where row k's steps ended.
template <int G>
__attribute__((target("avx512f,avx512dq"))) void rows_wide(const Step *steps, const int8_t *code_steps,
                                                          int32_t stop_node, int32_t root, int32_t depth,
                                                          const double *rows, int64_t width, int32_t *at) {
  static_assert(offsetof(Step, kid) == 8 && offsetof(Step, column) == 12 && offsetof(Step, bits) == 14);
  const __m512i low16 = _mm512_set1_epi64(0xFFFF);
  const __m512i stop = _mm512_set1_epi64(stop_node);
  const __m512i lanes = _mm512_mullo_epi64(_mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7), _mm512_set1_epi64(width));
  const auto *cuts = reinterpret_cast<const double *>(steps);
  const auto *words = reinterpret_cast<const long long *>(steps) + 1;
  __m512i pos[G], first_value[G];
  for (int g = 0; g < G; ++g) {
    pos[g] = _mm512_set1_epi64(root);
    first_value[g] = _mm512_add_epi64(lanes, _mm512_set1_epi64(8 * g * width));
  }
  for (int32_t d = 0; d < depth; ++d) {
    for (int g = 0; g < G; ++g) {
      // A Step is two 8-byte words: the cut, then kid, column and bits.
      const __m512i where = _mm512_slli_epi64(pos[g], 1);
      const __m512d cut = _mm512_i64gather_pd(where, cuts, 8);
      const __m512i word = _mm512_i64gather_epi64(where, words, 8);
      const __m512i column = _mm512_and_si512(_mm512_srli_epi64(word, 32), low16);
      const __m512d v = _mm512_i64gather_pd(_mm512_add_epi64(first_value[g], column), rows, 8);
      __mmask8 codes;
      __m512i next = lanes_step(cut, word, v, stop, &codes);
      if (codes != 0) {
        alignas(64) int64_t was[8], now[8];
        _mm512_store_si512(was, pos[g]);
        _mm512_store_si512(now, next);
        for (uint32_t left = codes; left != 0; left &= left - 1) {
          const int k = __builtin_ctz(left);
          now[k] = step_of(steps, code_steps, stop_node, static_cast<int32_t>(was[k]),
                           rows + (8 * g + k) * width);
        }
        next = _mm512_load_si512(now);
      }
      // A row the steps cannot take on stays where it is: the node table takes it on from there.
      pos[g] = _mm512_mask_mov_epi64(next, _mm512_cmpeq_epi64_mask(next, stop), pos[g]);
    }
  }
  for (int g = 0; g < G; ++g)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(at + 8 * g), _mm512_cvtepi64_epi32(pos[g]));
}

// `depth` fixed steps of one row's walks in 8 G plants, a plant a lane of G vectors (whose walks go
// down side by side, so that one vector's reads do not wait on another's): each lane's step as
// step_of takes it (the step's cut and its word of kid, column and bits read from the step, the
// row's value by the column).  A lane whose step reads a table of codes takes step_of itself.
template <int G>
__attribute__((target("avx512f,avx512dq"))) void plants_wide(const Step *const *steps, const int8_t *const *code_steps,
                                                            const int32_t *stops, int32_t *at, const double *row,
                                                            int32_t depth) {
  static_assert(sizeof(const Step *) == 8 && offsetof(Step, kid) == 8 && offsetof(Step, column) == 12 &&
                offsetof(Step, bits) == 14);
  const __m512i eight = _mm512_set1_epi64(8), low16 = _mm512_set1_epi64(0xFFFF);
  __m512i bases[G], stop[G], pos[G];
  for (int g = 0; g < G; ++g) {
    bases[g] = _mm512_loadu_si512(steps + 8 * g);
    stop[g] = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(stops + 8 * g)));
    pos[g] = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 8 * g)));
  }
  for (int32_t d = 0; d < depth; ++d) {
    for (int g = 0; g < G; ++g) {
      const __m512i where = _mm512_add_epi64(bases[g], _mm512_slli_epi64(pos[g], 4));
      const __m512d cut = _mm512_i64gather_pd(where, nullptr, 1);
      const __m512i word = _mm512_i64gather_epi64(_mm512_add_epi64(where, eight), nullptr, 1);
      const __m512i column = _mm512_and_si512(_mm512_srli_epi64(word, 32), low16);
      const __m512d v = _mm512_i64gather_pd(column, row, 8);
      __mmask8 codes;
      __m512i next = lanes_step(cut, word, v, stop[g], &codes);
      if (codes != 0) {
        alignas(64) int64_t was[8], now[8];
        _mm512_store_si512(was, pos[g]);
        _mm512_store_si512(now, next);
        for (uint32_t lanes = codes; lanes != 0; lanes &= lanes - 1) {
          const int k = 8 * g + __builtin_ctz(lanes);
          now[k - 8 * g] = step_of(steps[k], code_steps[k], stops[k], static_cast<int32_t>(was[k - 8 * g]), row);
        }
        next = _mm512_load_si512(now);
      }
      pos[g] = next;
    }
  }
  for (int g = 0; g < G; ++g)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(at + 8 * g), _mm512_cvtepi64_epi32(pos[g]));
}

// One fixed step of 4 walks side by side, as step_of takes it, codes too: from each lane's step
// (its cut and its word of kid, column and bits), the row's value by that column and the lane's
// tables of codes (their address), the node the lane goes to, `stop` where the step sends it to
// the node table.
__attribute__((target("avx2"), always_inline)) inline __m256i lanes_step4(__m256d cut, __m256i word, __m256d v,
                                                                         __m256i stop, __m256i codes) {
  const __m256i one = _mm256_set1_epi64x(1), two = _mm256_set1_epi64x(2), three = _mm256_set1_epi64x(3);
  const __m256i code_bit = _mm256_set1_epi64x(kCodesBit), mask_bit = _mm256_set1_epi64x(kMaskBit);
  const __m256i low8 = _mm256_set1_epi64x(0xFF), low32 = _mm256_set1_epi64x(0xFFFFFFFF);
  const __m256i missing_top = _mm256_set1_epi64x(0xFFFF);
  const __m256i kid = _mm256_and_si256(word, low32);  // a node's index is never below 0
  const __m256i bits = _mm256_and_si256(_mm256_srli_epi64(word, 48), low8);
  const __m256i missing = _mm256_cmpeq_epi64(_mm256_srli_epi64(_mm256_castpd_si256(v), 48), missing_top);
  // Relation bit k of each lane moved to its top bit, against the comparison it asks for.
  const __m256i lt = _mm256_castpd_si256(_mm256_cmp_pd(v, cut, _CMP_LT_OQ));
  const __m256i gt = _mm256_castpd_si256(_mm256_cmp_pd(v, cut, _CMP_GT_OQ));
  const __m256i eq = _mm256_castpd_si256(_mm256_cmp_pd(v, cut, _CMP_EQ_OQ));
  const __m256i first = _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi64(bits, 63), lt), _mm256_and_si256(_mm256_slli_epi64(bits, 62), gt)),
      _mm256_and_si256(_mm256_slli_epi64(bits, 61), eq));
  __m256i r = _mm256_srli_epi64(_mm256_xor_si256(first, _mm256_set1_epi64x(-1)), 63);
  // Codes: a code below 64 takes its r from the step's bits of codes (or the node's table), any
  // other value r 2.  Out of range, the conversion gives garbage that no lane takes.
  const __m256i coded = _mm256_cmpeq_epi64(_mm256_and_si256(bits, code_bit), code_bit);
  const __m256i inside = _mm256_castpd_si256(_mm256_and_pd(_mm256_cmp_pd(v, _mm256_set1_pd(-1.0), _CMP_GT_OQ),
                                                           _mm256_cmp_pd(v, _mm256_set1_pd(kTableCodes), _CMP_LT_OQ)));
  const __m128i code32 = _mm256_cvttpd_epi32(v);
  const __m256i code = _mm256_cvtepi32_epi64(code32);
  __m256i code_r =
      _mm256_blendv_epi8(two, _mm256_and_si256(_mm256_srlv_epi64(_mm256_castpd_si256(cut), code), one), inside);
  const __m256i table = _mm256_andnot_si256(_mm256_cmpeq_epi64(_mm256_and_si256(bits, mask_bit), mask_bit),
                                            _mm256_and_si256(coded, inside));
  if (!_mm256_testz_si256(table, table)) {
    // The lanes whose node keeps a table read it (4 bytes: the tables have room after them).
    const __m128i index = _mm_add_epi32(_mm_slli_epi32(_mm256_cvttpd_epi32(cut), 6), code32);
    const __m256i where = _mm256_add_epi64(codes, _mm256_cvtepi32_epi64(index));
    const __m128i table32 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(table, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    const __m128i read =
        _mm256_mask_i64gather_epi32(_mm_setzero_si128(), static_cast<const int *>(nullptr), where, table32, 1);
    code_r = _mm256_blendv_epi8(code_r, _mm256_cvtepu32_epi64(_mm_and_si128(read, _mm_set1_epi32(0xFF))), table);
  }
  r = _mm256_blendv_epi8(r, code_r, coded);
  r = _mm256_blendv_epi8(r, _mm256_and_si256(_mm256_srli_epi64(bits, kMissingShift), three), missing);
  const __m256i span = _mm256_and_si256(_mm256_srli_epi64(bits, 3), one);
  const __m256i next = _mm256_add_epi64(kid, _mm256_and_si256(r, span));
  return _mm256_blendv_epi8(next, stop, _mm256_cmpeq_epi64(r, two));
}

// The low 32 bits of each of 4 64-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m128i low_words4(__m256i x) {
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// 4 steps (16 bytes each, at the addresses in `where`) as two vectors: their cuts and their words
// of kid, column and bits; and the row values by their columns (each step's 16-bit word 6), row
// k's from rows[k].  Loaded one by one: the processor's gathers are slower.
__attribute__((target("avx2"), always_inline)) inline void load_steps4(__m256i where, const double *const *rows,
                                                                      __m256d *cut, __m256i *word, __m256d *v) {
  alignas(32) const __m128i *at[4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(at), where);
  const __m128i s0 = _mm_loadu_si128(at[0]), s1 = _mm_loadu_si128(at[1]);
  const __m128i s2 = _mm_loadu_si128(at[2]), s3 = _mm_loadu_si128(at[3]);
  *cut = _mm256_castsi256_pd(_mm256_set_m128i(_mm_unpacklo_epi64(s2, s3), _mm_unpacklo_epi64(s0, s1)));
  *word = _mm256_set_m128i(_mm_unpackhi_epi64(s2, s3), _mm_unpackhi_epi64(s0, s1));
  *v = _mm256_set_m128d(_mm_loadh_pd(_mm_load_sd(rows[2] + _mm_extract_epi16(s2, 6)), rows[3] + _mm_extract_epi16(s3, 6)),
                        _mm_loadh_pd(_mm_load_sd(rows[0] + _mm_extract_epi16(s0, 6)), rows[1] + _mm_extract_epi16(s1, 6)));
}

// plants_wide in the lanes of G vectors of 4 (AVX2), codes taken in the lanes too.
template <int G>
__attribute__((target("avx2"))) void plants_avx2(const Step *const *steps, const int8_t *const *code_steps,
                                                 const int32_t *stops, int32_t *at, const double *row, int32_t depth) {
  static_assert(sizeof(const Step *) == 8 && sizeof(const int8_t *) == 8 && offsetof(Step, kid) == 8 &&
                offsetof(Step, column) == 12 && offsetof(Step, bits) == 14);
  const double *const rows[4] = {row, row, row, row};
  __m256i bases[G], codes[G], stop[G], pos[G];
  for (int g = 0; g < G; ++g) {
    bases[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(steps + 4 * g));
    codes[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(code_steps + 4 * g));
    stop[g] = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(stops + 4 * g)));
    pos[g] = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 4 * g)));
  }
  for (int32_t d = 0; d < depth; ++d) {
    for (int g = 0; g < G; ++g) {
      __m256d cut, v;
      __m256i word;
      load_steps4(_mm256_add_epi64(bases[g], _mm256_slli_epi64(pos[g], 4)), rows, &cut, &word, &v);
      pos[g] = lanes_step4(cut, word, v, stop[g], codes[g]);
    }
  }
  for (int g = 0; g < G; ++g) _mm_storeu_si128(reinterpret_cast<__m128i *>(at + 4 * g), low_words4(pos[g]));
}

// rows_wide in the lanes of G vectors of 4 (AVX2), codes taken in the lanes too: 4 G rows side by
// side, a row that a step sends to the stop node staying where it is.
template <int G>
__attribute__((target("avx2"))) void rows_avx2(const Step *steps, const int8_t *code_steps, int32_t stop_node,
                                               int32_t root, int32_t depth, const double *rows, int64_t width,
                                               int32_t *at) {
  const __m256i stop = _mm256_set1_epi64x(stop_node);
  const __m256i codes = _mm256_set1_epi64x(reinterpret_cast<long long>(code_steps));
  const __m256i base = _mm256_set1_epi64x(reinterpret_cast<long long>(steps));
  __m256i pos[G];
  const double *row[G][4];
  for (int g = 0; g < G; ++g) {
    pos[g] = _mm256_set1_epi64x(root);
    for (int k = 0; k < 4; ++k) row[g][k] = rows + (4 * g + k) * width;
  }
  for (int32_t d = 0; d < depth; ++d) {
    for (int g = 0; g < G; ++g) {
      __m256d cut, v;
      __m256i word;
      load_steps4(_mm256_add_epi64(base, _mm256_slli_epi64(pos[g], 4)), row[g], &cut, &word, &v);
      const __m256i next = lanes_step4(cut, word, v, stop, codes);
      // A row the steps cannot take on stays where it is: the node table takes it on from there.
      pos[g] = _mm256_blendv_epi8(next, pos[g], _mm256_cmpeq_epi64(next, stop));
    }
  }
  for (int g = 0; g < G; ++g) _mm_storeu_si128(reinterpret_cast<__m128i *>(at + 4 * g), low_words4(pos[g]));
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

namespace {

int lanes_choice = 0;  // kel_flat_lanes

bool lanes_512() { return lanes_choice == 0 && kel_cpu_avx512(); }
bool lanes_256() { return lanes_choice != 1 && kel_cpu_avx2(); }

}  // namespace

int kel_flat_lanes(int choice) {
  const int was = lanes_choice;
  if (choice >= 0 && choice <= 2) lanes_choice = choice;
  return was;
}

namespace {

// kel_flat_walk_plants in the vectors' lanes, the arrays' room (kKelFlatMostPlants) past `count`
// filled with the first plant's walk, which the last lanes walk again; false, with nothing done,
// where there are no vectors or so few plants that they walk faster one by one.
bool plants_in_lanes(const Step **steps, const int8_t **code_steps, int32_t *stops, int32_t *at, const double *row,
                     int32_t depth, int32_t count) {
  constexpr int32_t kTogether = 8, kWide = kKelFlatMostPlants;
  const bool wide = lanes_512();
  const int32_t lanes = wide ? (count > kTogether / 2 ? (count > kTogether ? kWide : kTogether) : 0)
                             : (lanes_256() && count >= 3 ? (count + 3) / 4 * 4 : 0);
  if (lanes == 0) return false;
  for (int32_t k = count; k < lanes; ++k) {
    steps[k] = steps[0];
    code_steps[k] = code_steps[0];
    stops[k] = stops[0];
    at[k] = at[0];
  }
  switch (wide ? lanes / 8 + 4 : lanes / 4) {
    case 1: plants_avx2<1>(steps, code_steps, stops, at, row, depth); break;
    case 2: plants_avx2<2>(steps, code_steps, stops, at, row, depth); break;
    case 3: plants_avx2<3>(steps, code_steps, stops, at, row, depth); break;
    case 4:  // two vectors' walks at a time go as fast as four (fewer registers spilled)
      plants_avx2<2>(steps, code_steps, stops, at, row, depth);
      plants_avx2<2>(steps + 8, code_steps + 8, stops + 8, at + 8, row, depth);
      break;
    case 5: plants_wide<1>(steps, code_steps, stops, at, row, depth); break;
    default: plants_wide<2>(steps, code_steps, stops, at, row, depth); break;
  }
  return true;
}

// kel_flat_walk_plants written out side by side, eight plants at a time.
void plants_one_by_one(const Step *const *steps, const int8_t *const *code_steps, const int32_t *stops, int32_t *at,
                       const double *row, int32_t depth, int32_t count) {
  constexpr int32_t kTogether = 8;
  for (int32_t part = 0; part < count; part += kTogether) {
    const int32_t m = std::min(kTogether, count - part);
    if (m == kTogether) {
      for (int32_t d = 0; d < depth; ++d)
        plants_together(steps + part, code_steps + part, stops + part, at + part, row,
                        std::make_index_sequence<kTogether>{});
    } else {
      for (int32_t d = 0; d < depth; ++d)
        for (int32_t k = part; k < part + m; ++k) at[k] = step_of(steps[k], code_steps[k], stops[k], at[k], row);
    }
  }
}

}  // namespace

void kel_flat_walk_plants(const KelFlatStep *const *steps, const int8_t *const *code_steps, const int32_t *stops,
                          int32_t *at, const double *row, int32_t depth, int32_t count) {
  constexpr int32_t kWide = kKelFlatMostPlants;
  count = std::min(count, kWide);
  if (count <= 0 || depth <= 0) return;
  const Step *s[kWide];
  const int8_t *c[kWide];
  int32_t stop[kWide], a[kWide];
  std::copy(steps, steps + count, s);
  std::copy(code_steps, code_steps + count, c);
  std::copy(stops, stops + count, stop);
  std::copy(at, at + count, a);
  if (plants_in_lanes(s, c, stop, a, row, depth, count)) std::copy(a, a + count, at);
  else plants_one_by_one(steps, code_steps, stops, at, row, depth, count);
}

void kel_flat_walk_rows(const KelFlatStep *steps, const int8_t *code_steps, int32_t stop, int32_t root, int32_t depth,
                        const double *rows, int64_t width, int32_t count, int32_t *at) {
  int32_t from = 0;
  // Rows 32 or 8 at a time in the lanes of 512-bit vectors, or 16 or 4 in those of 256-bit ones;
  // the rest one by one.
  if (lanes_512()) {
    for (; count - from >= 8; from += count - from >= 32 ? 32 : 8) {
      const double *first = rows + static_cast<int64_t>(from) * width;
      if (count - from >= 32) rows_wide<4>(steps, code_steps, stop, root, depth, first, width, at + from);
      else rows_wide<1>(steps, code_steps, stop, root, depth, first, width, at + from);
    }
  } else if (lanes_256()) {
    for (; count - from >= 4; from += count - from >= 16 ? 16 : 4) {
      const double *first = rows + static_cast<int64_t>(from) * width;
      if (count - from >= 16) rows_avx2<4>(steps, code_steps, stop, root, depth, first, width, at + from);
      else rows_avx2<1>(steps, code_steps, stop, root, depth, first, width, at + from);
    }
  }
  for (int32_t k = from; k < count; ++k) {
    const double *row = rows + static_cast<int64_t>(k) * width;
    int32_t a = root;
    for (int32_t d = 0; d < depth; ++d) {
      const int32_t next = step_of(steps, code_steps, stop, a, row);
      if (next == stop) break;  // it would stay where it is
      a = next;
    }
    at[k] = a;
  }
}

void kel_flat_table_block(const KelFlatSet *set, int32_t plant, const double *rows, int32_t width, int32_t count,
                          int32_t *ids, int64_t stride) {
  for (int32_t k = 0; k < count; ++k) ids[k * stride] = 0;
  if (set == nullptr || plant < 0 || plant > set->made_last) return;
  const Plant &p = set->plants[plant];
  if (!p.usable) return;
  if (p.depth >= 0 && (lanes_512() || lanes_256())) {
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
  for (int32_t from = 0; from < count; from += kGroup) {
    const int32_t n = std::min(kGroup, count - from);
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
      if (depth > 0 && !plants_in_lanes(steps, code_steps, stops, at, obs, depth, n))
        plants_one_by_one(steps, code_steps, stops, at, obs, depth, n);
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
