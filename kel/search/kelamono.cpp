// The monotone cut tree of one input in one node (KelAtomSet): the best candidate cuts offered by
// the worth scan, kept in a search tree by worth, and the cuts accepted from them, best first, in
// a search tree by row position, as long as the target mean (or event share) stays monotone from
// segment to segment and every segment is large enough.
//
// One block: the header, the candidate records, the cut records.  Records link to each other by
// index (-1 none), so the block can be copied whole.
#define DSUP_MODULE "kelatom"
#include <climits>
#include <cstring>

#include "kel/search/kelsearch.h"

namespace {

// Keeps a bounded pool of the best cuts offered during a scan and then picks cuts from it
// greedily. The block must first be laid out by kel226 and given its totals; the scan then offers
// candidates, pruning walks them from the largest worth down, and populating reads the accepted
// cuts in ascending position. Cuts refer to candidates by index, because the cumulative left sides
// stored there give the weight and sum of each new segment. Links use NONE for no neighbour, while
// an empty tree has INT_MIN as its root.
constexpr int NONE = -1;
constexpr uint32_t COND_NULL = 0x87;
constexpr uint32_t COND_TAG = 0x8C;

int64_t header_bytes() { return static_cast<int64_t>(kel731(sizeof(KelAtomSet))); }

// ----- candidates: a search tree by worth, a larger worth to the right --------------------------
int leftmost_cand(const KelAtomCandidate *c, int i) {
  while (c[i].left != NONE) i = c[i].left;
  return i;
}
int rightmost_cand(const KelAtomCandidate *c, int i) {
  while (c[i].right != NONE) i = c[i].right;
  return i;
}

void link_candidate(KelAtomSet *s, int i) {
  KelAtomCandidate *c = s->candidates;
  c[i].left = c[i].right = NONE;
  if (s->candidate_root == INT_MIN) {
    c[i].parent = NONE;
    s->candidate_root = i;
    return;
  }
  int at = s->candidate_root;
  for (;;) {
    // Equal worths go left, so of two equal candidates the one offered first is visited first and
    // the later one is dropped first. As next is a reference into the parent's record, storing i
    // there hooks the new leaf in.
    int &next = c[i].worth > c[at].worth ? c[at].right : c[at].left;
    if (next == NONE) {
      next = i;
      c[i].parent = at;
      return;
    }
    at = next;
  }
}

// The tree must hold a candidate, since the root is used as an index unchecked; the one caller has
// just linked one.
void find_weakest(KelAtomSet *s) {
  s->weakest = leftmost_cand(s->candidates, s->candidate_root);
  s->least_worth = s->candidates[s->weakest].worth;
}

// ----- cuts: a search tree by position ------------------------------------------------------------
// The accepted cuts just before and after a position (NONE when there is none); -1 in *equal when
// the position is not held, else its index.
void cut_neighbours(const KelAtomSet *s, int64_t p, int *before, int *after, int *equal) {
  *before = *after = *equal = NONE;
  int at = s->cut_root == INT_MIN ? NONE : s->cut_root;
  while (at != NONE) {
    const KelAtomCut &k = s->cuts[at];
    // On a hit, before and after hold only what the descent has passed so far, not certain
    // neighbours; pick_prune raises an error in that case and does not use them.
    if (p == k.position) {
      *equal = at;
      return;
    }
    // A left turn passes a larger position and a right turn a smaller one, so the last of each
    // kind is the nearest. With 20 at the root, 10 and 30 below it and p = 25, before ends at 20
    // and after at 30.
    if (p < k.position) {
      *after = at;
      at = k.left;
    } else {
      *before = at;
      at = k.right;
    }
  }
}

void link_cut(KelAtomSet *s, int i) {
  KelAtomCut *c = s->cuts;
  c[i].left = c[i].right = NONE;
  if (s->cut_root == INT_MIN) {
    c[i].parent = NONE;
    s->cut_root = i;
    return;
  }
  int at = s->cut_root;
  for (;;) {
    int &next = c[i].position < c[at].position ? c[at].left : c[at].right;
    if (next == NONE) {
      next = i;
      c[i].parent = at;
      return;
    }
    at = next;
  }
}

inline double mean(double sum, double weight) { return sum / weight; }

}  // namespace

int64_t kel_atom_mono_bytes_needed(int32_t candidate_slots, int32_t cut_limit) {
  return header_bytes() + static_cast<int64_t>(candidate_slots) * static_cast<int64_t>(kel731(sizeof(KelAtomCandidate))) +
         static_cast<int64_t>(cut_limit) * static_cast<int64_t>(kel731(sizeof(KelAtomCut)));
}

int kel226(void *block, int64_t bytes, int32_t candidate_slots, int32_t cut_limit, int32_t input_level,
           int32_t event_class, int32_t flags) {
  if (block == nullptr || candidate_slots < 1 || cut_limit < 0 ||
      bytes < kel_atom_mono_bytes_needed(candidate_slots, cut_limit))
    return DSUP_RAISE(389);
  std::memset(block, 0, static_cast<size_t>(bytes));
  int rc = kel901(block, KEL_TAG_ATOM_SET);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *s = static_cast<KelAtomSet *>(block);
  s->header.byte_length = static_cast<uint64_t>(bytes);
  s->input_level = input_level;
  s->event_class = event_class;
  s->flags = flags;
  s->missing = dsup_missing();
  s->direction = 0;
  s->candidate_slots = s->candidate_slots2 = candidate_slots;
  s->candidate_count = 0;
  // This value is not compared with any worth: free slots are filled first, and each insertion
  // sets the true least worth.
  s->least_worth = KEL_NOT_SET;
  s->weakest = INT_MIN;
  // The cleared block would otherwise name record 0 as the root of an empty tree.
  s->candidate_root = INT_MIN;
  s->candidates = reinterpret_cast<KelAtomCandidate *>(static_cast<unsigned char *>(block) + header_bytes());
  s->cut_limit = cut_limit;
  s->cut_count = 0;
  s->cut_root = INT_MIN;
  // Pruning may change cut_limit from call to call, so the room really laid out is kept apart as
  // the bound.
  s->cut_capacity = cut_limit;
  s->cuts = reinterpret_cast<KelAtomCut *>(s->candidates + candidate_slots);
  return 0;
}

KelAtomSet *kel_atom_mono_get_struct_ptr(void *block) {
  if (block == nullptr) {
    dsup_raise(COND_NULL, DSUP_MODULE, __LINE__);
    return nullptr;
  }
  if (static_cast<KelCapsuleHeader *>(block)->type_tag != KEL_TAG_ATOM_SET) {
    dsup_raise(COND_TAG, DSUP_MODULE, __LINE__);
    return nullptr;
  }
  return static_cast<KelAtomSet *>(block);
}

// The totals close the last segment in pick_prune, so they must cover the same rows and the same
// kind of sum as the left sides offered.
int kel_atom_mono_init_n(KelAtomSet *set, double total_weight, double total_sum) {
  set->total_weight = total_weight;
  set->total_sum = total_sum;
  return 0;
}

int kel_atom_mono_accum(KelAtomSet *s, int64_t position, double worth, double left_weight, double left_sum) {
  KelAtomCandidate *c = s->candidates;
  int i;
  if (s->candidate_count < s->candidate_slots) {
    i = s->candidate_count++;
  } else {
    // Once the pool is full a worth must beat the weakest; a tie or a NaN is refused. With three
    // slots holding 9, 5 and 2, another 2 changes nothing, while a 4 takes over the record of the
    // 2 and becomes the least.
    if (!(worth > s->least_worth)) return 0;
    // The weakest leaves the tree: it has no left child, and is a left child or the root.
    i = s->weakest;
    int parent = c[i].parent, child = c[i].right;
    if (parent == NONE) {
      if (s->candidate_root != i) return DSUP_RAISE(387);
      s->candidate_root = child == NONE ? INT_MIN : child;
    } else {
      if (c[parent].left != i) return DSUP_RAISE(387);
      c[parent].left = child;
    }
    if (child != NONE) c[child].parent = parent;
  }
  c[i].worth = worth;
  c[i].left_weight = left_weight;
  c[i].left_sum = left_sum;
  c[i].position = position;
  link_candidate(s, i);
  find_weakest(s);
  return 0;
}

// Steps to the next smaller worth without a stack: a negative index starts at the largest, and 1
// is returned at the end. The index comes by value, so the caller may pass the same variable as
// out.
int kel_atom_mono_traverse_accum(const KelAtomSet *s, int32_t index, int32_t *out) {
  const KelAtomCandidate *c = s->candidates;
  *out = INT_MIN;
  if (s->candidate_root == INT_MIN) return 1;
  if (index < 0) {
    *out = rightmost_cand(c, s->candidate_root);
    return 0;
  }
  if (c[index].left != NONE) {
    *out = rightmost_cand(c, c[index].left);
    return 0;
  }
  int at = index, up = c[index].parent;
  // Climbing out of left children skips ancestors already visited; the first one reached from its
  // right child is next.
  while (up != NONE && c[up].left == at) {
    at = up;
    up = c[up].parent;
  }
  if (up == NONE) return 1;
  *out = up;
  return 0;
}

int kel_atom_mono_traverse_cut(const KelAtomSet *s, int32_t index, int32_t *out) {
  const KelAtomCut *c = s->cuts;
  *out = INT_MIN;
  if (s->cut_root == INT_MIN) return 1;
  int at;
  if (index < 0) {
    at = s->cut_root;
    while (c[at].left != NONE) at = c[at].left;
    *out = at;
    return 0;
  }
  if (c[index].right != NONE) {
    at = c[index].right;
    while (c[at].left != NONE) at = c[at].left;
    *out = at;
    return 0;
  }
  at = index;
  int up = c[index].parent;
  // The mirror of the candidate walk: ancestors reached from a right child have smaller positions
  // and are already done.
  while (up != NONE && c[up].right == at) {
    at = up;
    up = c[up].parent;
  }
  if (up == NONE) return 1;
  *out = up;
  return 0;
}

int kel_atom_mono_pick_prune(KelAtomSet *s, int32_t cut_limit, int64_t n, const double *x, int32_t leaf_size,
                             int32_t interval_bins, int32_t) {
  if (cut_limit > s->cut_capacity) return DSUP_RAISE(387);
  s->cut_limit = cut_limit;
  // Only the cuts are reset; the candidates stay, so the same pool can be pruned again with
  // another limit.
  s->direction = 0;
  s->cut_count = 0;
  s->cut_root = INT_MIN;
  if (cut_limit <= 0 || n < 2) return 0;
  const bool has_width = s->input_level == 2 && interval_bins < n;
  // For values from 0 to 100 and 19 bins the least width between cuts is 100 / 20 = 5.
  const double width = has_width ? (x[n - 1] - x[0]) / (interval_bins + 1.0) : 0.0;
  const double T = mean(s->total_sum, s->total_weight);
  const KelAtomCandidate *cand = s->candidates;
  int32_t ci = -1;
  while (s->cut_count < cut_limit && kel_atom_mono_traverse_accum(s, ci, &ci) == 0) {
    const KelAtomCandidate &k = cand[ci];
    const double u = mean(k.left_sum, k.left_weight);
    const int sign = T > u ? 1 : (T < u ? -1 : 0);
    if (sign == 0) continue;
    // The best candidate whose left mean differs from the total mean fixes the direction, even if
    // the size or width test below then rejects it. With a total mean of 0.3, a left mean of 0.2
    // gives +1, and a later candidate with 0.4 is skipped.
    if (s->direction == 0) s->direction = static_cast<int8_t>(sign);
    if (sign != s->direction) continue;
    const int64_t p = k.position;
    int before, after, equal;
    cut_neighbours(s, p, &before, &after, &equal);
    if (equal != NONE) return DSUP_RAISE(387);
    const int64_t a = before == NONE ? 0 : s->cuts[before].position;
    const int64_t b = after == NONE ? n - 1 : s->cuts[after].position;
    if (leaf_size >= 1 && (p - a < leaf_size || b - p < leaf_size)) continue;
    if (has_width && (x[p] - x[a] < width || x[b] - x[p] < width)) continue;
    // Segments (a, p] and (p, b], from the cumulative left sides of the neighbouring cuts.
    const double wa = before == NONE ? 0.0 : cand[s->cuts[before].candidate].left_weight;
    const double sa = before == NONE ? 0.0 : cand[s->cuts[before].candidate].left_sum;
    const double wb = after == NONE ? s->total_weight : cand[s->cuts[after].candidate].left_weight;
    const double sb = after == NONE ? s->total_sum : cand[s->cuts[after].candidate].left_sum;
    // With cumulative left weights of 30 at the cut before, 50 here and 100 at the end, the new
    // segments weigh 20 and 50.
    const double w1 = k.left_weight - wa, s1 = k.left_sum - sa, w2 = wb - k.left_weight, s2 = sb - k.left_sum;
    if (before != NONE) {
      const KelAtomCut &ca = s->cuts[before];
      double m0 = mean(ca.left_sum, ca.left_weight), m1 = mean(s1, w1);
      // Equal means pass; only a step against the direction rejects the candidate, and a rejected
      // one is not tried again in this call.
      if (s->direction > 0 ? m0 > m1 : m0 < m1) continue;
    }
    if (after != NONE) {
      const KelAtomCut &cb = s->cuts[after];
      double m2 = mean(s2, w2), m3 = mean(cb.right_sum, cb.right_weight);
      if (s->direction > 0 ? m2 > m3 : m2 < m3) continue;
    }
    const int i = s->cut_count++;
    KelAtomCut &c = s->cuts[i];
    c.position = p;
    c.candidate = ci;
    c.left_weight = w1;
    c.left_sum = s1;
    c.right_weight = w2;
    c.right_sum = s2;
    link_cut(s, i);
    // The neighbours now border on the new, shorter segments. Later candidates read their means
    // from these records, so stale sums would compare against a segment that no longer exists.
    if (before != NONE) {
      s->cuts[before].right_weight = w1;
      s->cuts[before].right_sum = s1;
    }
    if (after != NONE) {
      s->cuts[after].left_weight = w2;
      s->cuts[after].left_sum = s2;
    }
  }
  return 0;
}

// The caller's array needs room for cut_count entries, which is at most the cut limit of the last
// pruning; with no cuts it is left untouched and the count is 0.
int kel_atom_mono_pick_populate(KelAtomSet *s, int64_t *positions, int32_t *count) {
  int32_t n = 0, i = -1;
  while (kel_atom_mono_traverse_cut(s, i, &i) == 0) positions[n++] = s->cuts[i].position;
  *count = n;
  return 0;
}

int kel_atom_mono_pick(void *block, int32_t cut_limit, int64_t n, const double *x, int32_t leaf_size,
                       int32_t interval_bins, int32_t split_precision, int64_t *positions, int32_t *count) {
  KelAtomSet *s = kel_atom_mono_get_struct_ptr(block);
  if (s == nullptr) return DSUP_TRACE(-390);
  int rc = kel_atom_mono_pick_prune(s, cut_limit, n, x, leaf_size, interval_bins, split_precision);
  if (rc != 0) return DSUP_TRACE(rc);
  return kel_atom_mono_pick_populate(s, positions, count);
}
