// Node capsules: creation, the nine sub-capsule lists, the rule list, option runs of branches and
// surrogate ranges.
#define DSUP_MODULE "kelnode"
#include "kel/tree/kelnode.h"

#include <cstring>

#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelpass.h"

// Manages a node as one block that owns linked lists of attached blocks, one list per kind. The
// first entry of a list is built into the node and later ones are allocated, so entry_counts, not
// a null pointer, tells whether a list is empty. The leading option_rule_count entries of the rule
// list are the splitting rules; their widths laid end to end number the node's branches from 1.
// Adding, replacing, moving or deleting one of them sets the cached branch totals to -1, and
// kel161 sums them again on demand. Surrogates have their own list and are tied to rules by
// ordinal ranges.
#define NODE_CHECK(n)                                \
  do {                                               \
    if (kel_node_get_ptr(n) == nullptr) return DSUP_RAISE(390); \
  } while (0)

namespace {

// Largest value of the int16_t width and branch fields. A single rule's width is cut to this
// limit, while a node total above it is refused with 387.
constexpr int16_t WIDTH_LIMIT = 32767;

bool kind_valid(int32_t kind) { return kind >= 0 && kind < KEL_NODE_KINDS; }

// The entry of a kind's list with the ordinal, and the entry before it (null for the head).
KelNodeListEntry *find(KelNode *n, int32_t kind, int32_t ordinal, KelNodeListEntry **before = nullptr) {
  if (before != nullptr) *before = nullptr;
  // The count has to be tested first: in a freshly cleared node the built-in head has ordinal 0
  // and would pass for a real entry 0.
  if (n->entry_counts[kind] <= 0) return nullptr;
  KelNodeListEntry *prev = nullptr;
  for (KelNodeListEntry *e = &n->list_heads[kind]; e != nullptr; prev = e, e = e->next_entry) {
    if (e->ordinal == ordinal) {
      if (before != nullptr) *before = prev;
      return e;
    }
  }
  return nullptr;
}

// The rule's number of branches, or the unset marker when it holds none yet.
int rule_width(void *rule, int16_t *width) {
  *width = KEL_NODE_UNSET16;
  if (rule == nullptr) return 0;
  int32_t nb = -1;
  int rc = kel103(static_cast<KelRule *>(rule), nullptr, nullptr, nullptr, &nb, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  // The limit is applied before the narrowing to int16_t; 40000 branches become 32767 instead of
  // wrapping to a negative number.
  if (nb > 0) *width = static_cast<int16_t>(nb > WIDTH_LIMIT ? WIDTH_LIMIT : nb);
  return 0;
}

int rule_input(void *rule, int32_t *input) {
  *input = -1;
  int rc = kel103(static_cast<KelRule *>(rule), nullptr, nullptr, input, nullptr, nullptr, nullptr);
  return rc < 0 ? DSUP_TRACE(rc) : 0;
}

// The first rule of the rule list on the input and its list position: 0 found, 1 none.
int find_input(KelNode *n, int32_t input, KelNodeListEntry **entry, int32_t *position) {
  *entry = nullptr;
  *position = -1;
  if (n->entry_counts[KEL_SUB_RULES] <= 0) return 1;
  int32_t pos = 0;
  for (KelNodeListEntry *e = &n->list_heads[KEL_SUB_RULES]; e != nullptr; e = e->next_entry, ++pos) {
    int32_t v = -1;
    int rc = rule_input(e->attached_block, &v);
    if (rc != 0) return DSUP_TRACE(rc);
    if (v == input) {
      *entry = e;
      *position = pos;
      return 0;
    }
  }
  return 1;
}

// A width that is not positive, such as that of a rule without branches, counts as an empty run,
// so it cannot move the branch positions of later rules backwards.
int32_t width_of(const KelNodeListEntry *e) { return e->run_width > 0 ? e->run_width : 0; }

// The splitting entries: the first option_rule_count entries of the rule list.
template <class F>
void each_split(KelNode *n, F f) {
  // The callback gets the entry and its list position and returns false to end the walk. The walk
  // also ends with the list, so option_rule_count may exceed the number of rules present.
  if (n->entry_counts[KEL_SUB_RULES] <= 0) return;
  int32_t k = 0;
  for (KelNodeListEntry *e = &n->list_heads[KEL_SUB_RULES]; e != nullptr && k < n->option_rule_count;
       e = e->next_entry, ++k)
    if (!f(e, k)) return;
}

// The splitting entry holding branch position p (from 1), with the position within its run.
int locate(KelNode *n, int32_t p, KelNodeListEntry **entry, int32_t *option, int32_t *within) {
  *entry = nullptr;
  if (p >= 1) {
    // rest is the position counted from the start of the current run. With widths 3 and 2,
    // position 4 leaves rest 1 after the first rule, giving option 1 and place 1 within it;
    // position 6 finds no run and raises 387.
    int32_t rest = p;
    each_split(n, [&](KelNodeListEntry *e, int32_t k) {
      if (width_of(e) >= rest) {
        *entry = e;
        *option = k;
        *within = rest;
        return false;
      }
      rest -= width_of(e);
      return true;
    });
  }
  if (*entry == nullptr) return DSUP_RAISE(387);
  return 0;
}

// Frees the blocks of a kind's list and empties it.
void delete_list(KelNode *n, int32_t kind) {
  if (n->entry_counts[kind] <= 0) return;
  KelNodeListEntry *head = &n->list_heads[kind];
  // The head is part of the node, so only its attached block is freed; the later entries are freed
  // along with theirs. The next pointer is read before its entry goes.
  KelNodeListEntry *e = head->next_entry;
  dsup_free(head->attached_block);
  while (e != nullptr) {
    KelNodeListEntry *next = e->next_entry;
    dsup_free(e->attached_block);
    dsup_free(e);
    e = next;
  }
  head->attached_block = nullptr;
  head->next_entry = nullptr;
  head->ordinal = -1;
  n->entry_counts[kind] = 0;
  // The rules' ranges refer to surrogate ordinals that no longer exist, so they are reset to unset
  // together with the surrogate list.
  if (kind == KEL_SUB_SURROGATES) {
    if (n->entry_counts[KEL_SUB_RULES] > 0)
      for (KelNodeListEntry *r = &n->list_heads[KEL_SUB_RULES]; r != nullptr; r = r->next_entry) {
        r->surrogate_first = KEL_NODE_UNSET16;
        r->surrogate_count = KEL_NODE_UNSET16;
      }
  }
}

// The attributes of a rule entry that move with its rule.
struct Carried {
  void *rule;
  int32_t kind;
  uint16_t flags;
  int16_t first, count, width;
};
Carried take(const KelNodeListEntry *e) {
  // The ordinal and the next pointer are left out on purpose: rules move between entries while
  // each entry keeps its place and number in the list.
  return {e->attached_block, e->list_kind, e->entry_flags, e->surrogate_first, e->surrogate_count, e->run_width};
}
void put(KelNodeListEntry *e, const Carried &c) {
  e->attached_block = c.rule;
  e->list_kind = c.kind;
  e->entry_flags = c.flags;
  e->surrogate_first = c.first;
  e->surrogate_count = c.count;
  e->run_width = c.width;
}

// Marks both branch totals as unknown, so that the next kel161 call sums the widths again.
void stale_branches(KelNode *n) {
  n->branch_count = -1;
  n->shown_branch_count = -1;
}

}  // namespace

// Gives null when the capsule check fails; NODE_CHECK then raises 390 and leaves the calling
// function.
KelNode *kel_node_get_ptr(void *pointer) {
  return static_cast<KelNode *>(kel_capsule_get_ptr(pointer, KEL_NODE_TAG, DSUP_MODULE, __LINE__));
}

// ----- creation and lists ------------------------------------------------------------------------

int kel150(int64_t *bytes) {
  if (bytes != nullptr) *bytes = static_cast<int64_t>(kel731(sizeof(KelNode)));
  return 0;
}

int kel166(KelNode *n, int64_t length, int keep_surrogates) {
  int64_t need = 0;
  kel150(&need);
  if (n == nullptr || length < need) return DSUP_RAISE(323);
  std::memset(n, 0, sizeof(KelNode));
  int rc = kel901(n, KEL_NODE_TAG);
  if (rc != 0) return rc > 3 ? rc : DSUP_TRACE(rc);
  n->header.byte_length = static_cast<uint64_t>(length);
  // One splitting rule is the default, so the first rule added to a new node is already its split.
  n->option_rule_count = 1;
  n->shown_option_count = 1;
  n->branch_count = -1;
  n->shown_branch_count = -1;
  if (keep_surrogates == 0) n->node_flags |= KEL_NODE_NO_SURROGATES;
  return 0;
}

int kel_node_new_subcap(KelNode *n, int32_t kind, KelNodeListEntry **entry) {
  NODE_CHECK(n);
  if (!kind_valid(kind)) return DSUP_RAISE(388);
  int32_t count = n->entry_counts[kind];
  KelNodeListEntry *e = &n->list_heads[kind];
  // The first entry of a kind uses the head inside the node and needs no memory. Later entries are
  // allocated before the list is touched, so a refused allocation leaves it unchanged.
  if (count > 0) {
    int64_t bytes = static_cast<int64_t>(kel731(sizeof(KelNodeListEntry)));
    e = static_cast<KelNodeListEntry *>(dsup_alloc(bytes));
    if (e == nullptr) return DSUP_NOMEM(bytes);
  }
  e->attached_block = nullptr;
  e->list_kind = kind;
  // Surrogates count from 1 because ordinal 0 in their list stands for the rule itself, as kel155
  // and kel152 treat it. Other kinds count from 0.
  e->ordinal = kind == KEL_SUB_SURROGATES ? count + 1 : count;
  e->next_entry = nullptr;
  e->entry_flags = 0;
  e->surrogate_first = KEL_NODE_UNSET16;
  e->surrogate_count = KEL_NODE_UNSET16;
  e->run_width = KEL_NODE_UNSET16;
  if (count > 0) {
    KelNodeListEntry *last = &n->list_heads[kind];
    while (last->next_entry != nullptr) last = last->next_entry;
    last->next_entry = e;
  }
  n->entry_counts[kind] = count + 1;
  if (kind == KEL_SUB_RULES && e->ordinal < n->option_rule_count) stale_branches(n);
  if (entry != nullptr) *entry = e;
  return 0;
}

// Attaches the caller's block without copying it. On success the node owns it and later releases
// it with dsup_free, so it must come from that allocator; on failure it stays with the caller. A
// width of 1 or more overrides the branch count read from the rule.
int kel170(KelNode *n, int32_t kind, void *block, int32_t width, int32_t *ordinal) {
  NODE_CHECK(n);
  if (!kind_valid(kind)) return DSUP_RAISE(388);
  int16_t w = KEL_NODE_UNSET16;
  if (kind == KEL_SUB_RULES || kind == KEL_SUB_SURROGATES) {
    if (width >= 1) {
      w = static_cast<int16_t>(width > WIDTH_LIMIT ? WIDTH_LIMIT : width);
    } else {
      int rc = rule_width(block, &w);
      if (rc != 0) return DSUP_TRACE(rc);
    }
  }
  KelNodeListEntry *e = nullptr;
  int rc = kel_node_new_subcap(n, kind, &e);
  if (rc != 0) return DSUP_TRACE(rc);
  e->attached_block = block;
  e->run_width = w;
  if (ordinal != nullptr) *ordinal = e->ordinal;
  return 0;
}

int kel171(KelNode *n, int32_t kind, const void *block, int32_t *ordinal) {
  NODE_CHECK(n);
  if (!kind_valid(kind)) return DSUP_RAISE(388);
  // The copy is made before the entry is appended, so that a failure leaves the list as it was.
  if (block == nullptr) return DSUP_RAISE(388);
  int64_t length = static_cast<int64_t>(static_cast<const KelCapsuleHeader *>(block)->byte_length);
  if (length < 1) return DSUP_RAISE(388);
  int64_t bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(length)));
  void *copy = dsup_alloc(bytes);
  if (copy == nullptr) return DSUP_NOMEM(bytes);
  std::memcpy(copy, block, static_cast<size_t>(length));
  int16_t w = KEL_NODE_UNSET16;
  int rc = 0;
  // The width is read before an entry is appended, so an unreadable rule costs only the copy,
  // which is freed below.
  if (kind == KEL_SUB_RULES || kind == KEL_SUB_SURROGATES) rc = rule_width(copy, &w);
  KelNodeListEntry *e = nullptr;
  if (rc == 0) rc = kel_node_new_subcap(n, kind, &e);
  if (rc != 0) {
    dsup_free(copy);
    return DSUP_TRACE(rc);
  }
  e->attached_block = copy;
  e->run_width = w;
  if (ordinal != nullptr) *ordinal = e->ordinal;
  return 0;
}

int kel155(KelNode *n, int32_t kind, int32_t ordinal, void **block) {
  if (block != nullptr) *block = nullptr;
  NODE_CHECK(n);
  if (!kind_valid(kind)) return DSUP_RAISE(388);
  if (kind == KEL_SUB_SURROGATES && ordinal == 0) kind = KEL_SUB_RULES;
  // An empty list gives 0 with a null block, whereas a filled list without the ordinal gives 1.
  // Callers therefore have to test the block as well as the return code.
  if (n->entry_counts[kind] <= 0) return 0;  // a list never filled: no sub-capsule
  KelNodeListEntry *e = find(n, kind, ordinal);
  if (e == nullptr) return 1;
  if (block != nullptr) *block = e->attached_block;
  return 0;
}

int kel154(KelNode *n, int32_t kind, int32_t *count) {
  if (count != nullptr) *count = 0;
  NODE_CHECK(n);
  int32_t c;
  if (kind == KEL_SUB_ALL) {
    c = 0;
    for (int32_t k : n->entry_counts) c += k;
  } else if (!kind_valid(kind)) {
    return DSUP_RAISE(388);
  } else if (kind == KEL_SUB_SURROGATES && n->entry_counts[KEL_SUB_RULES] > 0) {
    // Counts the rule as ordinal 0 of the surrogates: a node with a rule and two surrogates
    // reports 3, matching ordinals 0 to 2 in kel155. The total over all kinds does not include
    // this extra one.
    c = n->entry_counts[KEL_SUB_SURROGATES] + 1;
  } else {
    c = n->entry_counts[kind];
  }
  if (count != nullptr) *count = c;
  return 0;
}

int kel167(KelNode *n, int32_t kind, void *block, int32_t ordinal, void **old_block) {
  if (old_block != nullptr) *old_block = nullptr;
  NODE_CHECK(n);
  if (!kind_valid(kind)) return DSUP_RAISE(388);
  bool rules = kind == KEL_SUB_RULES || kind == KEL_SUB_SURROGATES;
  // An empty list holds no entry to exchange: the block would have no owner.
  if (n->entry_counts[kind] <= 0) return 1;
  // Only rules and surrogates are looked up by ordinal; for the other kinds the ordinal is ignored
  // and the head entry is exchanged.
  KelNodeListEntry *e = rules ? find(n, kind, ordinal) : &n->list_heads[kind];
  if (e == nullptr) return 1;
  if (rules) {
    int16_t w = KEL_NODE_UNSET16;
    // Reading the new width first means that a failure leaves the old block attached.
    int rc = rule_width(block, &w);
    if (rc != 0) return DSUP_TRACE(rc);
    e->run_width = w;
    if (kind == KEL_SUB_RULES && e->ordinal < n->option_rule_count) stale_branches(n);
  }
  // The previous block is handed back and not freed, so from here on it belongs to the caller.
  if (old_block != nullptr) *old_block = e->attached_block;
  e->attached_block = block;
  return 0;
}

int kel152(KelNode *n, int32_t kind, int32_t ordinal) {
  NODE_CHECK(n);
  if (!kind_valid(kind)) return DSUP_RAISE(388);
  if (kind == KEL_SUB_SURROGATES && ordinal == 0) kind = KEL_SUB_RULES;
  if (n->entry_counts[kind] <= 0) return 0;
  KelNodeListEntry *head = &n->list_heads[kind];
  KelNodeListEntry *e = head, *before = nullptr;
  if (kind == KEL_SUB_RULES || kind == KEL_SUB_SURROGATES) {
    e = find(n, kind, ordinal, &before);
    if (e == nullptr) return 1;
    // Closes the gap in the numbering: after deleting rule 1 of 0 to 3, the former 2 and 3 become
    // 1 and 2. This runs before the unlinking, so a second entry copied into the head already
    // carries its new number.
    for (KelNodeListEntry *after = e->next_entry; after != nullptr; after = after->next_entry) --after->ordinal;
    if (kind == KEL_SUB_RULES && ordinal < n->option_rule_count) stale_branches(n);
  }
  dsup_free(e->attached_block);
  e->attached_block = nullptr;
  if (n->entry_counts[kind] > 1) {
    // The head cannot be freed because it lies inside the node. The second entry is copied over
    // it, and the second entry's own block is released instead.
    if (e == head) {
      KelNodeListEntry *second = head->next_entry;
      *head = *second;
      dsup_free(second);
    } else {
      before->next_entry = e->next_entry;
      dsup_free(e);
    }
  }
  --n->entry_counts[kind];
  return 0;
}

int kel153(KelNode *n, int32_t kind) {
  NODE_CHECK(n);
  if (!kind_valid(kind)) return DSUP_RAISE(388);
  // Has to come before delete_list, which sets the count tested here to zero.
  if (kind == KEL_SUB_RULES && n->entry_counts[kind] > 0) stale_branches(n);
  delete_list(n, kind);
  return 0;
}

// Empties every list but does not free the node block itself, which stays usable and can be filled
// again.
int kel151(KelNode *n) {
  NODE_CHECK(n);
  for (int32_t kind = 0; kind < KEL_NODE_KINDS; ++kind) {
    if (kind == KEL_SUB_RULES && n->entry_counts[kind] > 0) stale_branches(n);
    delete_list(n, kind);
  }
  return 0;
}

int kel160(KelNode *n, KelNgen **statistics) {
  if (statistics != nullptr) *statistics = nullptr;
  NODE_CHECK(n);
  // With no statistics attached, the null block goes to kel313, which raises 323, so a missing
  // record is an error here and not an empty result.
  void *block = n->entry_counts[KEL_SUB_NGEN] > 0 ? n->list_heads[KEL_SUB_NGEN].attached_block : nullptr;
  return KEL_PASS(kel313(block, statistics));
}

// ----- the rule list -------------------------------------------------------------------------------

int kel165(KelNode *n, int32_t input, int32_t *ordinal, KelRule **rule) {
  if (ordinal != nullptr) *ordinal = -1;
  if (rule != nullptr) *rule = nullptr;
  NODE_CHECK(n);
  KelNodeListEntry *e = nullptr;
  int32_t pos = -1;
  int rc = find_input(n, input, &e, &pos);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : 1;
  if (ordinal != nullptr) *ordinal = e->ordinal;
  if (rule != nullptr) *rule = static_cast<KelRule *>(e->attached_block);
  return 0;
}

int kel158(KelNode *n, int32_t count, const int32_t *inputs, int32_t *positions, int32_t *matches) {
  if (matches != nullptr) *matches = 0;
  NODE_CHECK(n);
  if (positions != nullptr)
    for (int32_t j = 0; j < count; ++j) positions[j] = -1;
  if (n->entry_counts[KEL_SUB_RULES] <= 0 || count <= 0) return 0;
  int32_t found = 0, pos = 0;
  for (KelNodeListEntry *e = &n->list_heads[KEL_SUB_RULES]; e != nullptr && found < count;
       e = e->next_entry, ++pos) {
    int32_t v = -1;
    int rc = rule_input(e->attached_block, &v);
    if (rc != 0) return DSUP_TRACE(rc);
    // A rule fills at most one slot, the first that asks for its input. For inputs 7 and 7 and a
    // single rule on 7 at the front, the positions are 0 and -1.
    for (int32_t j = 0; j < count; ++j) {
      if (inputs[j] != v) continue;
      if (positions != nullptr) positions[j] = pos;
      ++found;
      break;
    }
  }
  if (matches != nullptr) *matches = found;
  return 0;
}

// Makes the rule the first of the list. A rule already on the same input is freed and its entry
// reused; otherwise an entry is appended. The rules in front of that entry then move back by one.
// With rules on inputs A, B, C and a new rule on B, the result is new B, A, C.
int kel172(KelNode *n, KelRule *rule) {
  NODE_CHECK(n);
  int32_t input = -1;
  int16_t width = KEL_NODE_UNSET16;
  if (rule != nullptr) {
    int rc = rule_input(rule, &input);
    if (rc == 0) rc = rule_width(rule, &width);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  // Find the position k of a rule on the same input before anything changes.
  KelNodeListEntry *at = nullptr;
  int32_t k = -1;
  if (rule != nullptr) {
    int rc = find_input(n, input, &at, &k);
    if (rc < 0) return DSUP_TRACE(rc);
  }
  if (at == nullptr) {
    k = n->entry_counts[KEL_SUB_RULES];
    int rc = kel_node_new_subcap(n, KEL_SUB_RULES, &at);
    if (rc != 0) return DSUP_TRACE(rc);
  } else {
    dsup_free(at->attached_block);
    at->attached_block = nullptr;
  }
  // The surrogates go before take() copies the entry, so the carried range is already reset and no
  // stale surrogate ordinals move along with the rule.
  if (n->entry_counts[KEL_SUB_SURROGATES] > 0) delete_list(n, KEL_SUB_SURROGATES);
  Carried carry = take(at);
  carry.rule = rule;
  carry.width = width;
  KelNodeListEntry *e = &n->list_heads[KEL_SUB_RULES];
  // Each step stores the carried rule and picks up the one it displaces. At position k the rule
  // picked up is the emptied entry's old content, which is dropped.
  for (int32_t pos = 0; pos <= k && e != nullptr; ++pos, e = e->next_entry) {
    Carried previous = take(e);
    put(e, carry);
    carry = previous;
  }
  stale_branches(n);
  return 0;
}

// Moves a rule towards the front only; a target behind its present place raises 388 and an input
// without a rule raises 316. Moving the last of A, B, C, D to position 1 gives A, D, B, C.
int kel173(KelNode *n, int32_t input, int32_t position) {
  NODE_CHECK(n);
  if (position < 0) return DSUP_RAISE(388);
  KelNodeListEntry *found = nullptr;
  int32_t g = -1;
  int rc = find_input(n, input, &found, &g);
  if (rc < 0) return DSUP_TRACE(rc);
  if (g < 0) return DSUP_RAISE(316);
  if (g < position) return DSUP_RAISE(388);
  // A rule already in place returns before the surrogates are deleted, so an unneeded move does
  // not cost them.
  if (g == position) return 0;
  if (n->entry_counts[KEL_SUB_SURROGATES] > 0) delete_list(n, KEL_SUB_SURROGATES);
  KelNodeListEntry *e = &n->list_heads[KEL_SUB_RULES];
  for (int32_t i = 0; i < position; ++i) e = e->next_entry;
  Carried carry = take(found);
  for (int32_t i = position; i <= g; ++i, e = e->next_entry) {
    Carried previous = take(e);
    put(e, carry);
    carry = previous;
  }
  stale_branches(n);
  return 0;
}

// ----- option rules, branch runs, surrogate ranges --------------------------------------------------

int kel168(KelNode *n, int32_t count) {
  NODE_CHECK(n);
  if (count == n->option_rule_count) return 0;
  n->option_rule_count = static_cast<int16_t>(count);
  // Every option is taken as shown for now; the next summing replaces this with a count that
  // respects the hidden flags.
  n->shown_option_count = static_cast<int16_t>(count);
  stale_branches(n);
  return 0;
}

int kel159(KelNode *n, int32_t *options, int32_t *shown_options) {
  NODE_CHECK(n);
  if (options != nullptr) *options = n->option_rule_count;
  if (shown_options != nullptr) *shown_options = n->shown_option_count;
  return 0;
}

int kel_node_sum_branches(KelNode *n) {
  NODE_CHECK(n);
  n->shown_option_count = 0;
  if (n->entry_counts[KEL_SUB_RULES] <= 0 || n->option_rule_count <= 0) {
    n->branch_count = 0;
    n->shown_branch_count = 0;
    return 0;
  }
  int32_t total = 0, shown = 0, shown_options = 0;
  // Widths 3, 2 and 4 with the second rule hidden give 9 branches in total, 7 shown, and 2 shown
  // options.
  each_split(n, [&](KelNodeListEntry *e, int32_t) {
    total += width_of(e);
    if (!(e->entry_flags & KEL_ENTRY_HIDDEN)) {
      ++shown_options;
      shown += width_of(e);
    }
    return true;
  });
  n->shown_option_count = static_cast<int16_t>(shown_options);
  // Tested before the narrowing to int16_t. The shown total is never larger than the full one, so
  // this single test covers both.
  if (total > WIDTH_LIMIT) return DSUP_RAISE(387);
  n->branch_count = static_cast<int16_t>(total);
  n->shown_branch_count = static_cast<int16_t>(shown);
  return 0;
}

int kel161(KelNode *n, int32_t *branches, int32_t *shown_branches) {
  NODE_CHECK(n);
  if (n->branch_count < 0 || n->shown_branch_count < 0) {
    int rc = kel_node_sum_branches(n);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  if (branches != nullptr) *branches = n->branch_count;
  if (shown_branches != nullptr) *shown_branches = n->shown_branch_count;
  return 0;
}

int kel177(KelNode *n, int32_t position, int32_t *option, int32_t *within, int32_t *width) {
  NODE_CHECK(n);
  if (n->branch_count < 0) {
    int rc = kel_node_sum_branches(n);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  KelNodeListEntry *e = nullptr;
  int32_t k = -1, rest = 0;
  int rc = locate(n, position, &e, &k, &rest);
  if (rc != 0) return DSUP_TRACE(rc);
  if (option != nullptr) *option = k;
  if (within != nullptr) *within = rest;
  if (width != nullptr) *width = width_of(e);
  return 0;
}

int kel174(KelNode *n, int32_t option, int32_t *first, int32_t *width) {
  NODE_CHECK(n);
  KelNodeListEntry *found = nullptr;
  // The reverse of kel177: the first branch is 1 plus the widths of the options before it. With
  // widths 3 and 2, option 1 starts at branch 4 and is 2 wide.
  int32_t start = 1;
  if (option >= 0) {
    each_split(n, [&](KelNodeListEntry *e, int32_t k) {
      if (k == option) {
        found = e;
        return false;
      }
      start += width_of(e);
      return true;
    });
  }
  if (found == nullptr) return DSUP_RAISE(387);
  if (first != nullptr) *first = start;
  if (width != nullptr) *width = width_of(found);
  return 0;
}

// Gives 1 for a hidden branch and 0 for a shown one; a position outside all runs gives a negative
// code, so the result must not be used as a plain truth value.
int kel284(KelNode *n, int32_t position) {
  NODE_CHECK(n);
  KelNodeListEntry *e = nullptr;
  int32_t k = 0, rest = 0;
  int rc = locate(n, position, &e, &k, &rest);
  if (rc != 0) return DSUP_TRACE(rc);
  return (e->entry_flags & KEL_ENTRY_HIDDEN) ? 1 : 0;
}

int kel285(KelNode *n) {
  NODE_CHECK(n);
  each_split(n, [](KelNodeListEntry *e, int32_t) {
    e->entry_flags |= KEL_ENTRY_HIDDEN;
    return true;
  });
  // Both shown counts are known to be zero and need no summing. The full branch count stays as it
  // is, since hiding does not renumber branches.
  n->shown_option_count = 0;
  n->shown_branch_count = 0;
  return 0;
}

namespace {

int set_hidden(KelNode *n, int32_t position, bool hide) {
  KelNodeListEntry *e = nullptr;
  int32_t k = 0, rest = 0;
  int rc = locate(n, position, &e, &k, &rest);
  if (rc != 0) return DSUP_TRACE(rc);
  bool hidden = (e->entry_flags & KEL_ENTRY_HIDDEN) != 0;
  // A rule already in the wanted state returns here, so hiding it twice does not subtract its
  // width twice.
  if (hidden == hide) return 0;
  int32_t sign = hide ? -1 : 1;
  if (hide) e->entry_flags |= KEL_ENTRY_HIDDEN;
  else e->entry_flags &= static_cast<uint16_t>(~KEL_ENTRY_HIDDEN);
  n->shown_option_count = static_cast<int16_t>(n->shown_option_count + sign);
  // A negative count is waiting to be summed and must not be adjusted; the later sum sees the new
  // flag anyway. Otherwise, hiding a rule of width 3 takes 7 shown branches to 4.
  if (n->shown_branch_count >= 0)
    n->shown_branch_count = static_cast<int16_t>(n->shown_branch_count + sign * width_of(e));
  return 0;
}

}  // namespace

int kel286(KelNode *n, int32_t position) {
  NODE_CHECK(n);
  return KEL_PASS(set_hidden(n, position, true));
}

int kel287(KelNode *n, int32_t position) {
  NODE_CHECK(n);
  return KEL_PASS(set_hidden(n, position, false));
}

int kel289(KelNode *n) {
  NODE_CHECK(n);
  each_split(n, [](KelNodeListEntry *e, int32_t) {
    e->entry_flags &= static_cast<uint16_t>(~KEL_ENTRY_HIDDEN);
    return true;
  });
  int rc = kel_node_sum_branches(n);
  if (rc != 0) return DSUP_TRACE(rc);
  // Replaces the count from the summing, which covers only rules present in the list. With one
  // option set and no rule attached, the sum gives 0 and this line gives 1.
  n->shown_option_count = n->option_rule_count;
  return 0;
}

int kel288(KelNode *n, int32_t position, int32_t *branch, int32_t *option) {
  NODE_CHECK(n);
  int32_t s = 0, found_branch = -1, found_option = -1;
  // Finds the first shown branch after position, so feeding the result back in walks the shown
  // branches from 0. With widths 3, 2, 4 and the second rule hidden, position 1 gives 2 and
  // position 3 skips to 6. Position 9 finds nothing and gives branch 10, option -1 and return
  // value 1.
  each_split(n, [&](KelNodeListEntry *e, int32_t k) {
    int32_t q = position - s;
    if (!(e->entry_flags & KEL_ENTRY_HIDDEN) && q < width_of(e)) {
      found_branch = q <= 0 ? s + 1 : s + q + 1;
      found_option = k;
      return false;
    }
    s += width_of(e);
    return true;
  });
  int result = 0;
  if (found_option < 0) {
    found_branch = s + 1;
    result = 1;
  }
  if (branch != nullptr) *branch = found_branch;
  if (option != nullptr) *option = found_option;
  return result;
}

int kel169(KelNode *n, int32_t ordinal, int32_t first, int32_t count) {
  NODE_CHECK(n);
  KelNodeListEntry *r = find(n, KEL_SUB_RULES, ordinal);
  if (r == nullptr) return 1;
  r->surrogate_first = static_cast<int16_t>(first);
  r->surrogate_count = static_cast<int16_t>(count);
  if (n->entry_counts[KEL_SUB_SURROGATES] <= 0) return 0;
  for (KelNodeListEntry *e = &n->list_heads[KEL_SUB_SURROGATES]; e != nullptr; e = e->next_entry) {
    // In a surrogate's entry surrogate_first holds the ordinal of the rule it serves, not the
    // start of a range. First 3 and count 2 mark surrogates 3 and 4.
    if (e->ordinal >= first && e->ordinal <= first + count - 1) e->surrogate_first = static_cast<int16_t>(ordinal);
    if (e->ordinal == first + count - 1) break;
  }
  return 0;
}

int kel162(KelNode *n, int32_t ordinal, int32_t *first, int32_t *count) {
  NODE_CHECK(n);
  int32_t surrogates = n->entry_counts[KEL_SUB_SURROGATES];
  // With a single splitting rule, all surrogates belong to rule 0, so the answer is the whole list
  // even if kel169 never stored a range.
  if (ordinal == 0 && n->option_rule_count == 1 && surrogates > 0) {
    if (first != nullptr) *first = 1;
    if (count != nullptr) *count = surrogates;
    return 0;
  }
  KelNodeListEntry *r = find(n, KEL_SUB_RULES, ordinal);
  int32_t f = r != nullptr ? r->surrogate_first : KEL_NODE_UNSET16;
  int32_t c = r != nullptr ? r->surrogate_count : KEL_NODE_UNSET16;
  if (first != nullptr) *first = f;
  if (count != nullptr) *count = c;
  return f < 0 ? 1 : 0;
}

// A node model's variable rules are the node's kind-8 sub-capsules, in model-variable order.
int kel163(KelNode *n, int32_t index, int32_t, int32_t, KelRule **rule) {
  if (rule != nullptr) *rule = nullptr;
  NODE_CHECK(n);
  if (index < 0 || index >= n->entry_counts[KEL_SUB_MODEL_RULES]) return DSUP_RAISE(388);
  KelNodeListEntry *e = find(n, KEL_SUB_MODEL_RULES, index);
  // An entry can exist with a null block, since kel170 accepts one; that is refused just like an
  // index out of range.
  if (e == nullptr || e->attached_block == nullptr) return DSUP_RAISE(388);
  if (rule != nullptr) *rule = static_cast<KelRule *>(e->attached_block);
  return 0;
}

// The level of a model variable's value is its branch (from 1) under the variable's rule; a value
// that the rule places nowhere (no missing-value branch, a category it does not list) gives 1.
int kel164(KelNode *n, int32_t index, double x, int32_t *level) {
  if (level != nullptr) *level = -1;
  KelRule *rule = nullptr;
  int rc = kel163(n, index, 0, 0, &rule);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t branch = -1;
  rc = kel099(rule, x, &branch);
  if (rc < 0) return DSUP_TRACE(rc);
  // The level keeps its preset -1 in this case, so callers can tell a value without a branch from
  // a real level, which starts at 1.
  if (branch < 1) return 1;
  if (level != nullptr) *level = branch;
  return 0;
}
