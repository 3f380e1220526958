// The node table of the table's reading of a pass: which tasks it can feed, how each node of the
// plant is described (a split by one rule, a node that needs the rows or drops them, a node the
// general way must route), the memo of where each row's walk ended in the plant's last pass, the
// splits marked as routed through, and the class counts added to the tasks at the end.
#define DSUP_MODULE "sylrday"
#include "syl/engine/sylpfast_int.h"

namespace syl_pfast {

namespace {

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

}  // namespace

// Every node an observation can reach from the root by the table's splits, described.
int describe_plant(Table &t, int32_t root) {
  const int64_t bytes = 4 * int64_t{t.capacity};
  auto *queue = static_cast<int32_t *>(dsup_alloc_unzeroed(bytes));  // each entry written before read
  if (queue == nullptr) return 1;
  int32_t head = 0, tail = 0;
  queue[tail++] = root;
  t.nodes[root].parent = 0;
  while (head < tail) {
    const int32_t id = queue[head++];
    t.first = std::min(t.first, id);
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

namespace {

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

}  // namespace syl_pfast

std::atomic<int64_t> syl_pass_remembered_starts{0};
std::atomic<int64_t> syl_pass_ended_above{0};
int64_t syl_pass_memo_bytes = int64_t{256} << 20;

namespace syl_pfast {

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

}  // namespace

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
    // The signs below the lowest one set are as made already.
    std::fill(signs_of(m) + std::min(m->signed_from, m->capacity), signs_of(m) + m->capacity, RouteSign{});
    std::fill(m->plants, m->plants + m->trees, -1);
    m->signed_from = INT32_MAX;
  }
  if (m == nullptr) {
    if (rows < 1 || rows > INT32_MAX || trees < 1 || 4 * rows * trees > syl_pass_memo_bytes) return nullptr;
    m = static_cast<SylRouteMemo *>(dsup_alloc(sizeof(SylRouteMemo)));
    if (m == nullptr) return nullptr;
    *m = SylRouteMemo{0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, INT32_MAX};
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
  // Below the lowest identifier described now or signed before, no node is described and no sign
  // set: neither loop below has anything to do there.
  const int32_t from = std::max(1, std::min(t.first, m->signed_from));
  for (int32_t id = from; id < t.capacity; ++id) {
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
  for (int32_t id = from; id < t.capacity; ++id) {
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
  m->signed_from = std::min(m->signed_from, t.first);
  return m;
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
  if (t.ends != nullptr) t.ends[id] |= kEndMarked;
  for (int32_t p = n.parent; p >= 1 && p < t.capacity; p = t.nodes[p].parent) {
    Node &up = t.nodes[p];
    if (up.node != nullptr) up.node->shown_option_count = 1;
    if (up.marked) break;
    up.marked = true;
    if (t.ends != nullptr) t.ends[p] |= kEndMarked;
  }
}

// The described nodes packed for the walks and the feeds (t.hops, t.ends, t.tally); false when
// there is no room for them.
bool pack_table(Table &t) {
  const int64_t n = t.capacity;
  // A split by a table of codes has its branches packed after the nodes' ends.
  int64_t code_tables = 0;
  const int32_t first = std::clamp(t.first, 0, t.capacity);
  for (int32_t id = first; id < t.capacity; ++id)
    code_tables += t.nodes[id].state == kSplit && t.nodes[id].how == kCodeTable;
  // (4 bytes more: an end's byte may be read as the low byte of a word.)
  t.packed = dsup_alloc_unzeroed(n * static_cast<int64_t>(sizeof(Hop) + 8 + 1) + code_tables * kTableCodes + 4);
  if (t.packed == nullptr) return false;
  t.hops = static_cast<Hop *>(t.packed);
  t.tally = reinterpret_cast<int32_t *>(t.hops + n);
  t.ends = reinterpret_cast<uint8_t *>(t.tally + 2 * n);
  auto *codes = reinterpret_cast<int8_t *>(t.ends + n);
  // The nodes below the first described have no state: each is packed as the loop below packs one.
  Hop none{};
  none.column = -1;
  none.kind = kHopGeneral;
  std::fill(t.hops, t.hops + first, none);
  std::fill(t.ends, t.ends + first, uint8_t{0});
  std::fill(t.tally, t.tally + first, 0);
  std::fill(t.tally + n, t.tally + n + first, 0);
  for (int32_t id = first; id < t.capacity; ++id) {
    const Node &x = t.nodes[id];
    Hop h{};
    h.column = -1;
    h.kind = kHopGeneral;
    uint8_t end = x.marked ? kEndMarked : 0;
    if (x.state == kFeed || x.state == kDrop) {
      h.kind = kHopEnd;
      end |= x.state == kFeed ? kEndFeed : kEndDrop;
      if (x.sampled) end |= kEndSampled;
      if (x.holds) end |= kEndHolds;
      if (x.counts != nullptr) {
        h.kind = kHopCount;
        h.column = x.column;
        h.first_child = x.classes;
        end |= kEndCounts;
      }
    } else if (x.state == kSplit) {
      switch (x.how) {
        case kOneCutLt: h.kind = kHopLt; break;
        case kOneCutLe: h.kind = kHopLe; break;
        case kOneCutGe: h.kind = kHopGe; break;
        case kOneCutGt: h.kind = kHopGt; break;
        default: h.kind = kHopRule; break;
      }
      h.cut = x.cut;
      if (x.how == kCodeTable) {
        h.kind = kHopCodes;
        std::memcpy(codes, x.code_branch, kTableCodes);
        h.codes = codes;
        codes += kTableCodes;
      }
      h.column = x.column;
      h.first_child = x.first_child;
      h.branches = static_cast<int16_t>(std::min<int32_t>(x.route.branches, INT16_MAX));
      h.unplaced = static_cast<int16_t>(x.unplaced);
    }
    t.hops[id] = h;
    t.ends[id] = end;
    t.tally[id] = 0;
    t.tally[n + id] = 0;
  }
  // The splits whose children are all plain ends.  A counting end becomes a plain end only later
  // (add_counts), so a split left unmarked for it is only the longer way, never a wrong one; a child
  // outside the table is the general way's, which the step takes before it reads the mark.
  for (int32_t id = first; id < t.capacity; ++id) {
    const Node &x = t.nodes[id];
    Hop &h = t.hops[id];
    if (h.kind < kHopLt || x.route.branches < 1 || x.route.branches > kLocalBranches) continue;
    bool ends = true;
    for (int32_t b = 1; ends && b <= x.route.branches; ++b) {
      const int32_t child = x.first_child + b - 1;
      ends = child < 1 || child >= t.capacity || (child >= first && t.hops[child].kind == kHopEnd);
    }
    h.ends_below = ends;
  }
  return true;
}

// The table and its packed form given back.
void free_table(Table &t) {
  dsup_free(t.packed);
  t.packed = nullptr;
  t.hops = nullptr;
  t.ends = nullptr;
  t.tally = nullptr;
  dsup_free(t.nodes);
  t.nodes = nullptr;
}

// The class counts of the pass added to the tasks of their nodes.
int add_counts(Table &t, int rc) {
  if (!t.counting) return rc;
  t.counting = false;
  for (int32_t id = std::max(t.first, 0); id < t.capacity; ++id) {
    Node &n = t.nodes[id];
    if (n.counts == nullptr) continue;
    for (SylTask *e = n.first; rc == 0 && e != nullptr && e->node_id == n.first->node_id; e = e->next) {
      auto *s = static_cast<KelClassNodeStats *>(static_cast<SylNodeStatsTask *>(e->record)->statistics);
      for (int32_t k = 0; rc == 0 && k < n.classes; ++k)
        if (n.counts[k] > 0) rc = traced(kel_clan_add_unit_rows(s, k, n.counts[k]));
    }
    dsup_free(n.counts);
    n.counts = nullptr;
    // The node's rows now go to its tasks.
    if (t.hops != nullptr) {
      t.hops[id].kind = kHopEnd;
      t.hops[id].column = -1;
      t.ends[id] &= static_cast<uint8_t>(~kEndCounts);
    }
  }
  return rc;
}

}  // namespace syl_pfast
