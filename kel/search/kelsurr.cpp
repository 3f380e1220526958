// Surrogate rules of a split node: for every input tried as a surrogate, at most one rule on that
// input that sends the node's rows to the branches of the primary rule, with its agreement (the
// share of the rows' weight that it sends where the primary rule does).  In: the node's primary
// rule and its rows (or the node sample).  Out: the rules filed in the context's primary rule
// memory, switched to surrogate mode for the node; the memory keeps those that agree enough.
#define DSUP_MODULE "kelsurr"
#include "kel/search/kelsurr.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "kel/data/keldget.h"
#include "kel/data/kelsamp.h"
#include "kel/data/kelsort.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

// Set in search_node when the node's rows come from the node sample; it then decides where
// read_rows reads and which class factors class_weights applies.
constexpr uint32_t SURR_SAMPLE = 0x1;
constexpr uint32_t RULE_MISSING_LOCKED = 0x100;
// An absolute gap of about 1.05e-8, not scaled to the size of the values.
const double MIN_GAP = std::exp2(-26.5);  // values closer than this admit no cut between them

// A cut record with state 0 is an interior cut in use, whether merely proposed by a segment or
// already accepted. The start and end cuts are sentinels that bound the sorted rows.
enum : int32_t { CUT_START = 1, CUT_END = 2, CUT_FREE = 4 };
// A segment marked SEG_NO_SPLIT is final and is passed over when the next split is picked.
// SEG_NO_WEIGHT is set together with it when no branch has positive weight among the rows.
enum : int32_t { SEG_FREE = 1, SEG_EVALUATED = 2, SEG_NO_SPLIT = 4, SEG_NO_WEIGHT = 8 };

// A boundary in the sorted candidate values. The branch, total and agree fields hold what each
// side would get if the cut were accepted, and they seed the two new segments when it is. Segment
// and cut links are record indexes, -1 for none.
struct Cut {
  int32_t state;
  int64_t position;  // last sorted row left of the cut
  int32_t left_segment, right_segment;
  int32_t left_branch, right_branch;
  double left_total, right_total, left_agree, right_agree;
};

// A run of sorted rows between two cuts that goes to one branch. agree is the weight in the run
// whose primary branch equals branch; best_two is the agreeing weight if the run were split at the
// proposed cut, so best_two - agree is the gain of splitting.
struct Segment {
  int32_t state;
  int32_t left_cut, right_cut, proposed;
  int32_t branch;
  double total, agree, best_two;
};

// State of one search. The arrays weight and branch stay in the original row order throughout;
// sorting moves just the candidate values and row, so a sorted position reaches its weight and
// branch through row[].
struct Search {
  uint32_t flags;
  int32_t levels;     // target level count (1 for an interval target)
  int32_t B;          // branches of the primary rule
  int64_t n;
  double *weight;     // n
  // The primary slot doubles as scratch for the weight variable in init_sample, so the row weights
  // have to be formed before primary_branch loads the primary input there.
  double *values;     // 3n: target, primary input, candidate
  int32_t *branch;    // n, 0-based; negative when none
  double *row;        // n, row index carried through sorts
  // Taken from the primary rule by kel104, or 0 when that call gives a positive result; it is
  // handed to the rule memory when surrogate mode starts.
  double share;
  int32_t primary_level, candidate_level;
  KelNodeSample *sample;
  KelTrainingDataSet *store;
  KelNode *node;
  int32_t candidate;
  // Not above 0 when the variable set has no variable in that role; each use tests for > 0.
  int32_t target, frequency, weight_var;
  int32_t primary;
  int32_t node_id;
  // Weight of the rows that have a primary branch, the denominator of every agreement. Rows
  // missing the candidate stay in it, so a candidate with many missing values scores lower.
  double total;
  int32_t categories;  // largest category count of nominal inputs
  int64_t pairs, cut_records, segment_records;
  void *work;
};

// Tests the bit pattern, since a missing value is a NaN whose top 16 bits are all ones and no
// comparison could tell it from another NaN. An ordinary NaN such as 0x7FF8... is not missing
// here.
bool is_missing(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits >> 48) == 0xFFFF;
}

// Reads variable v for the rows into out.
int read_rows(Search *s, int32_t v, double *out) {
  int rc = (s->flags & SURR_SAMPLE) ? kel253(s->sample, 0, v, 0, s->n, out)
                                    : kel325(s->store, s->n, 0, v, nullptr, out);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Makes the sample current for this node where one is used, then forms each row's weight as
// frequency times weight, with 1 for a variable that is absent. The target is read too for a class
// target, because class_weights needs it.
int init_sample(KelContext *ctx, Search *s) {
  if (s->n <= 0) return DSUP_RAISE(388);
  double *f = s->row, *w = s->values + s->n;  // scratch until the values are read
  const bool want_target = s->levels >= 2;
  int rc = 0;
  if (s->flags & SURR_SAMPLE) {
    if (ctx->node_sample == nullptr && (rc = kel747(ctx)) != 0) return DSUP_TRACE(rc);
    s->sample = ctx->node_sample;
    int64_t size1 = 0;
    int32_t node = 0, read = 0;
    rc = kel251(s->sample, nullptr, nullptr, nullptr, &size1, nullptr, &node, &read, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    bool fresh = false;
    // The context may still hold a sample of another node or size; it is then drawn again for this
    // node, and its rows have to be read afresh below.
    if (size1 != s->n || node != s->node_id) {
      rc = kel256(s->sample, s->node, s->n, 0);
      if (rc != 0) return DSUP_TRACE(rc);
      fresh = true;
    }
    if (fresh || !read) {
      // The sample's reader works through the primary and candidate slots of the values.
      rc = kel254(s->sample, s->n, s->values, f, w, s->values + s->n);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    // These reads come after kel254, which was given the same arrays to work in and could
    // overwrite anything read earlier.
    if (s->frequency > 0 && (rc = read_rows(s, s->frequency, f)) != 0) return rc;
    if (s->weight_var > 0 && (rc = read_rows(s, s->weight_var, w)) != 0) return rc;
    if (want_target && (rc = read_rows(s, s->target, s->values)) != 0) return rc;
  } else {
    if (s->frequency > 0 && (rc = read_rows(s, s->frequency, f)) != 0) return rc;
    if (s->weight_var > 0 && (rc = read_rows(s, s->weight_var, w)) != 0) return rc;
    if (want_target && (rc = read_rows(s, s->target, s->values)) != 0) return rc;
  }
  for (int64_t i = 0; i < s->n; ++i)
    s->weight[i] = 1.0 * (s->frequency > 0 ? f[i] : 1.0) * (s->weight_var > 0 ? w[i] : 1.0);
  return 0;
}

// Multiplies each row's weight by the factor of its target class: the sample's own factors when a
// sample is used, otherwise the adjusted factors held by the tree's class target. Targets with one
// level or none need no factor.
int class_weights(KelContext *ctx, Search *s) {
  if (s->levels <= 1) return 0;
  const double *factors = nullptr;
  double *sample_factors = nullptr;
  int rc;
  if (s->flags & SURR_SAMPLE) {
    // This array is owned here and freed on every path after it is filled; the adjusted factors of
    // the other path belong to the class target and are not freed.
    sample_factors = static_cast<double *>(dsup_alloc(8 * int64_t{s->levels}));
    if (sample_factors == nullptr) return DSUP_NOMEM(8 * int64_t{s->levels});
    rc = kel252(s->sample, s->levels, sample_factors, nullptr);
    if (rc != 0) {
      dsup_free(sample_factors);
      return DSUP_TRACE(rc);
    }
    factors = sample_factors;
  } else {
    void *ct = nullptr;
    rc = kel183(ctx->tree, KEL_SLOT_TARGET, &ct);
    if (rc != 0) return DSUP_TRACE(rc);
    double *adjusted = nullptr;
    int32_t n = 0;
    rc = kel506(static_cast<KelClassTarget *>(ct), &n, nullptr, &adjusted, nullptr, nullptr, nullptr);
    if (rc == 1) return DSUP_RAISE(316);  // adjusted factors not computed
    if (rc != 0) return DSUP_TRACE(rc);
    if (n < s->levels || adjusted == nullptr) return DSUP_RAISE(388);
    factors = adjusted;
  }
  for (int64_t i = 0; i < s->n; ++i) {
    const double y = s->values[i];
    // A row whose target is NaN or outside 0 .. levels-1 keeps its weight unfactored. The range
    // test also has to come before the cast to an index.
    if (y >= 0 && y < s->levels) s->weight[i] *= factors[static_cast<int32_t>(y)];
  }
  dsup_free(sample_factors);
  return 0;
}

// Finds the node's primary rule and records for each row the 0-based branch it is sent to, or -1.
// Returns 1, which ends the search without surrogates, when the rule has its missing-locked flag
// set.
int primary_branch(Search *s, KelRule **primary) {
  void *block = nullptr;
  int rc = kel155(s->node, KEL_SUB_RULES, 0, &block);
  if (rc != 0) return DSUP_TRACE(rc);
  if (block == nullptr) return DSUP_RAISE(388);
  auto *rule = static_cast<KelRule *>(block);
  *primary = rule;
  if (rule->flags & RULE_MISSING_LOCKED) return 1;
  int32_t kind = 0, input = 0, B = 0;
  rc = kel103(rule, &kind, nullptr, &input, &B, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  s->primary = input;
  s->primary_level = kind;
  s->B = B;
  double share = 0;
  rc = kel104(rule, nullptr, &share);
  if (rc < 0) return DSUP_TRACE(rc);
  s->share = rc == 0 ? share : 0;
  double *x = s->values + s->n;
  if ((rc = read_rows(s, input, x)) != 0) return rc;
  for (int64_t i = 0; i < s->n; ++i) {
    // Interval inputs mark a missing value with the special NaN; for the other levels the value 0
    // stands for missing. The same convention is used for the candidates.
    const bool miss = kind == KEL_RULE_INTERVAL ? is_missing(x[i]) : x[i] == 0;
    s->branch[i] = -1;
    if (miss) continue;
    // A present value that the rule does not place (a category it does not list) takes the rule's
    // answer, its missing-value branch (result 1); a rule without one leaves the row without a branch.
    int32_t b = 0;
    rc = kel099(rule, x[i], &b);
    if (rc < 0) return DSUP_TRACE(rc);
    if (b >= 1) s->branch[i] = b - 1;
  }
  s->total = 0;
  for (int64_t i = 0; i < s->n; ++i)
    if (s->branch[i] >= 0) s->total += s->weight[i];
  return 0;
}

// ----- nominal surrogate ------------------------------------------------------------------------------
int nominal(Search *s, KelRule *rule) {
  // Nominal surrogate: after sorting, each category forms one run of equal values and is sent to
  // the primary branch that holds most of its weight. Returns 1 when no useful rule comes out.
  double *x = s->values + 2 * s->n;
  int rc = kel805(s->n, x, s->row, nullptr, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  int64_t i = 0;
  while (i < s->n && x[i] == 0) ++i;
  if (i >= s->n) return 1;
  auto *sums = static_cast<double *>(s->work);
  // The work block is carved as B branch sums, then C category values, then C category branches,
  // matching the 8 (B + 2C) bytes sized in search_node.
  double *cat_value = sums + s->B;
  double *cat_branch = cat_value + s->categories;
  int32_t recorded = 0;
  double agree = 0;
  while (i < s->n) {
    const double v = x[i];
    int64_t j = i;
    for (int32_t b = 0; b < s->B; ++b) sums[b] = 0;
    for (; j < s->n && x[j] == v; ++j) {
      const int64_t r = static_cast<int64_t>(s->row[j]);
      if (s->branch[r] >= 0) sums[s->branch[r]] += s->weight[r];
    }
    i = j;
    if (std::isnan(v)) continue;
    // The strict comparison keeps the lowest branch on a tie: sums of 2, 5 and 5 give index 1, and
    // 5 is added to the agreement.
    int32_t best = -1;
    for (int32_t b = 0; b < s->B; ++b)
      if (sums[b] > 0 && (best < 0 || sums[b] > sums[best])) best = b;
    // A category without positive weight in any branch is left out of the rule.
    if (best < 0 || recorded >= s->categories) continue;
    cat_value[recorded] = v;
    cat_branch[recorded] = best;
    ++recorded;
    agree += sums[best];
  }
  if (recorded < 2) return 1;
  bool one_branch = true;
  for (int32_t k = 1; k < recorded; ++k) one_branch = one_branch && cat_branch[k] == cat_branch[0];
  // A rule that sends every category to the same branch would not split the rows, so it is
  // dropped.
  if (one_branch) return 1;
  rc = kel114(rule, s->candidate, s->B);
  for (int32_t k = 0; rc == 0 && k < recorded; ++k)
    rc = kel115(rule, static_cast<int32_t>(cat_branch[k]) + 1, static_cast<int32_t>(cat_value[k]));
  if (rc == 0) rc = kel116(rule);
  // The sums behind agree and total are added in different orders, so rounding could lift the
  // ratio slightly above 1; it is capped.
  if (rc == 0) rc = kel125(rule, s->total > 0 ? std::fmin(1.0, agree / s->total) : 0);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// ----- ordered surrogate ------------------------------------------------------------------------------
// Drops the rows without a primary branch or without a value and sorts the rest; the rows kept.
int ordinal_sort(Search *s, int64_t *kept) {
  double *x = s->values + 2 * s->n;
  int64_t k = 0;
  for (int64_t i = 0; i < s->n; ++i) {
    const int64_t r = static_cast<int64_t>(s->row[i]);
    const bool miss = s->candidate_level == KEL_RULE_INTERVAL ? is_missing(x[i]) : x[i] == 0;
    if (s->branch[r] < 0 || miss || std::isnan(x[i])) continue;
    // Compacting in place is sound because k never passes i. The row index moves with its value,
    // or the later lookups of weight and branch would hit the wrong rows.
    x[k] = x[i];
    s->row[k] = s->row[i];
    ++k;
  }
  *kept = k;
  if (k == 0) return 1;
  const int rc = kel805(k, x, s->row, nullptr, nullptr, nullptr);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

struct Tables {
  Cut *cuts;
  Segment *segs;
  double *sums;   // B
  double *pairs;  // B (B - 1)
};

// Index of the ordered pair (a, b), a to the left and b to the right, in a table without its
// diagonal. For B = 3 the pairs (0,1), (0,2), (1,0), (1,2), (2,0), (2,1) take 0 to 5.
int32_t pair_index(int32_t B, int32_t a, int32_t b) { return a * (B - 1) + b - (a < b ? 1 : 0); }

// Evaluates the rows between the segment's cuts; 0 when a useful two-way split was found.
int ordinal_candidate(Search *s, Tables &t, int32_t seg_index) {
  // Tries every cut inside the segment with every ordered pair of branches and keeps the one with
  // the largest agreeing weight. A positive return means the segment stays whole; on 0 a free cut
  // record holds the proposal and seg.proposed names it.
  Segment &seg = t.segs[seg_index];
  const double *x = s->values + 2 * s->n;
  // The cut position is the last row on its left, so the segment starts one row after its left cut
  // and includes the row at its right cut.
  const int64_t first = t.cuts[seg.left_cut].position + 1, last = t.cuts[seg.right_cut].position;
  const int32_t B = s->B;
  for (int32_t b = 0; b < B; ++b) t.sums[b] = 0;
  for (int64_t i = first; i <= last; ++i) {
    const int64_t r = static_cast<int64_t>(s->row[i]);
    t.sums[s->branch[r]] += s->weight[r];
  }
  double total = 0;
  int32_t h = -1;
  for (int32_t b = 0; b < B; ++b) {
    total += t.sums[b];
    if (t.sums[b] > 0 && (h < 0 || t.sums[b] > t.sums[h])) h = b;
  }
  seg.total = total;
  seg.state |= SEG_EVALUATED;
  if (h < 0) {
    // An empty-weight segment keeps the branch it was seeded with by its cut; for the first
    // segment ordinal gives up instead.
    seg.state |= SEG_NO_WEIGHT | SEG_NO_SPLIT;
    return 1;
  }
  // pairs[(a, b)] is the agreeing weight if rows left of the cut go to a and the rest to b. With
  // no row on the left yet it equals the whole weight of b. Pairs with a weightless branch stay at
  // -DBL_MAX and are skipped.
  for (int64_t p = 0; p < s->pairs; ++p) t.pairs[p] = -DBL_MAX;
  for (int32_t a = 0; a < B; ++a)
    for (int32_t b = 0; b < B; ++b)
      if (a != b && t.sums[a] > 0 && t.sums[b] > 0) t.pairs[pair_index(B, a, b)] = t.sums[b];
  double best = 0, left_total = 0, best_left_total = 0;
  int64_t best_pos = -1;
  int32_t best_pair = -1;
  for (int64_t i = first; i < last; ++i) {
    const int64_t r = static_cast<int64_t>(s->row[i]);
    const int32_t v = s->branch[r];
    const double w = s->weight[r];
    left_total += w;
    for (int32_t u = 0; u < B; ++u) {
      if (u == v || t.sums[u] <= 0 || t.sums[v] <= 0) continue;
      // Moving a row of branch v to the left gains w for pairs with v on the left and loses w for
      // pairs with v on the right. Unit rows of branches 0, 0, 1 start at (0,1) = 1 and (1,0) = 2;
      // after two rows (0,1) = 3, which beats the majority weight 2.
      t.pairs[pair_index(B, v, u)] += w;
      t.pairs[pair_index(B, u, v)] -= w;
    }
    // Equal or nearly equal values must stay on one side, so the pair sums are updated but no cut
    // is considered here.
    if (!(x[i + 1] - x[i] >= MIN_GAP)) continue;
    for (int32_t u = 0; u < B; ++u) {
      if (u == v || t.sums[u] <= 0 || t.sums[v] <= 0) continue;
      const double vu = t.pairs[pair_index(B, v, u)], uv = t.pairs[pair_index(B, u, v)];
      // Both orders of the pair are weighed and the larger taken, v on the left if they tie.
      // Strict comparison with best keeps the earliest cut among equals.
      if (vu > best && !(uv > vu)) {
        best = vu;
        best_pair = pair_index(B, v, u);
      } else if (uv > best) {
        best = uv;
        best_pair = pair_index(B, u, v);
      } else {
        continue;
      }
      best_pos = i;
      best_left_total = left_total;
    }
  }
  seg.best_two = best;
  // A segment that no split improves keeps the branch and agreeing weight of the cut that made it
  // (the first segment has none: its majority branch); one with a useful split takes its majority.
  if (best_pair < 0 || t.sums[h] >= best) {
    seg.state |= SEG_NO_SPLIT;
    if (seg.branch < 0) {
      seg.branch = h;
      seg.agree = t.sums[h];
    }
    return 1;
  }
  // With a useful split the majority weight becomes the baseline, so the gain computed in ordinal
  // is positive.
  seg.branch = h;
  seg.agree = t.sums[h];
  int32_t c = -1;
  // The 2B + 2 records suffice: two sentinels plus at most one proposal for each of the 2B - 1
  // segments evaluated when growing to B segments.
  for (int32_t k = 0; k < s->cut_records; ++k)
    if (t.cuts[k].state & CUT_FREE) {
      c = k;
      break;
    }
  if (c < 0) return DSUP_RAISE(388);
  Cut &cut = t.cuts[c];
  cut.state = 0;
  cut.position = best_pos;
  // Reverses pair_index. For B = 3, index 3 gives left 3 / 2 = 1 and remainder 1; as 1 >= 1 the
  // skipped diagonal is added back and right is 2.
  cut.left_branch = best_pair / (B - 1);
  const int32_t right = best_pair % (B - 1);
  cut.right_branch = right >= cut.left_branch ? right + 1 : right;
  cut.left_total = best_left_total;
  cut.left_agree = 0;
  for (int64_t i = first; i <= best_pos; ++i) {
    const int64_t r = static_cast<int64_t>(s->row[i]);
    if (s->branch[r] == cut.left_branch) cut.left_agree += s->weight[r];
  }
  cut.right_total = total - best_left_total;
  // best is the agreeing weight of both sides together, so the right side's share follows by
  // subtraction.
  cut.right_agree = best - cut.left_agree;
  seg.proposed = c;
  return 0;
}

// Hands out the lowest free record, reset and no longer marked free, or -1 when all are taken. Two
// successive calls therefore give different records.
int take_segment(Search *s, Tables &t) {
  for (int32_t k = 0; k < s->segment_records; ++k)
    if (t.segs[k].state & SEG_FREE) {
      t.segs[k] = Segment{0, -1, -1, -1, -1, 0, 0, 0};
      return k;
    }
  return -1;
}

// Ordered surrogate, grown greedily: it starts from one segment over all kept rows and repeatedly
// splits the segment with the largest gain, until there are B segments or no split gains. Returns
// 1 when no rule results.
int ordinal(Search *s, KelRule *rule) {
  int64_t kept = 0;
  int rc = ordinal_sort(s, &kept);
  if (rc != 0) return rc;
  if (kept <= 1) return 1;
  const int32_t B = s->B;
  // One branch leaves nothing to separate, and B - 1 is a divisor when a pair is decoded.
  if (B <= 1) return 1;
  Tables t;
  t.cuts = static_cast<Cut *>(s->work);
  t.segs = reinterpret_cast<Segment *>(t.cuts + s->cut_records);
  t.sums = reinterpret_cast<double *>(t.segs + s->segment_records);
  t.pairs = t.sums + B;
  for (int32_t k = 0; k < s->cut_records; ++k) t.cuts[k] = Cut{CUT_FREE, 0, -1, -1, -1, -1, 0, 0, 0, 0};
  for (int32_t k = 0; k < s->segment_records; ++k) t.segs[k] = Segment{SEG_FREE, -1, -1, -1, -1, 0, 0, 0};
  // Position -1 makes the first segment start at row 0, and the end cut at kept - 1 makes it
  // include the last row.
  t.cuts[0] = Cut{CUT_START, -1, -1, 0, -1, -1, 0, 0, 0, 0};
  t.cuts[1] = Cut{CUT_END, kept - 1, 0, -1, -1, -1, 0, 0, 0, 0};
  t.segs[0] = Segment{0, 0, 1, -1, -1, 0, 0, 0};
  rc = ordinal_candidate(s, t, 0);
  if (rc < 0) return rc;
  if (rc == 1) return 1;
  int32_t segments = 1;
  bool split = false;
  while (segments < B) {
    int32_t pick = -1;
    double gain = 0;
    for (int32_t k = 0; k < s->segment_records; ++k) {
      const Segment &g = t.segs[k];
      if ((g.state & (SEG_FREE | SEG_NO_SPLIT)) || !(g.state & SEG_EVALUATED)) continue;
      const double d = g.best_two - g.agree;
      // On equal gains the lowest record index wins, so the order in which records are freed and
      // reused affects the result.
      if (d > gain) {
        gain = d;
        pick = k;
      }
    }
    if (pick < 0) break;
    Segment old = t.segs[pick];
    Cut &cut = t.cuts[old.proposed];
    // The two new segments take free records while the split one still holds its own: it is freed
    // after them, so that segments of equal gain are picked in the same order as the sample search's.
    const int32_t l = take_segment(s, t), r = l >= 0 ? take_segment(s, t) : -1;
    if (l < 0 || r < 0) return DSUP_RAISE(388);
    t.segs[pick].state = SEG_FREE;
    t.segs[l].left_cut = old.left_cut;
    t.segs[l].right_cut = old.proposed;
    t.segs[r].left_cut = old.proposed;
    t.segs[r].right_cut = old.right_cut;
    cut.left_segment = l;
    cut.right_segment = r;
    // The neighbouring cuts must point to the new segments, because the rule is written by walking
    // from cut to right segment to right cut.
    t.cuts[old.left_cut].right_segment = l;
    t.cuts[old.right_cut].left_segment = r;
    // Seeding from the cut matters: if the new segment has no useful split, ordinal_candidate
    // leaves this branch and agreement in place.
    t.segs[l].branch = cut.left_branch;
    t.segs[l].total = cut.left_total;
    t.segs[l].agree = cut.left_agree;
    t.segs[r].branch = cut.right_branch;
    t.segs[r].total = cut.right_total;
    t.segs[r].agree = cut.right_agree;
    for (int32_t k : {l, r}) {
      rc = ordinal_candidate(s, t, k);
      if (rc < 0) return rc;
    }
    ++segments;
    split = true;
  }
  if (!split) return 1;
  double agree = 0;
  for (int32_t k = 0; k < s->segment_records; ++k)
    if (!(t.segs[k].state & SEG_FREE)) agree += t.segs[k].agree;
  const double *x = s->values + 2 * s->n;
  rc = kel120(rule, s->candidate, "<");
  int32_t seg = t.cuts[0].right_segment;
  while (rc == 0) {
    const int32_t c = t.segs[seg].right_cut;
    if (t.cuts[c].state & CUT_END) break;
    const int64_t p = t.cuts[c].position;
    // Rules test value < cut. An interval cut lies midway, so 2 and 3 give 2.5; for other levels
    // it is one above the last left value, so 4 followed by 7 gives 5 and 4 still falls to the
    // left.
    const double value = s->candidate_level == KEL_RULE_INTERVAL ? 0.5 * (x[p] + x[p + 1]) : x[p] + 1;
    rc = kel121(rule, value, t.segs[seg].branch + 1);
    seg = t.cuts[c].right_segment;
  }
  // The last segment has no upper cut, so its branch is given without a value.
  if (rc == 0) rc = kel122(rule, t.segs[seg].branch + 1);
  if (rc == 0) rc = kel125(rule, s->total > 0 ? std::fmin(1.0, agree / s->total) : 0);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Called once search_node has returned, whatever its result; arrays not reached by an early exit
// are still null from the zeroed Search.
void free_search(Search *s) {
  dsup_free(s->weight);
  dsup_free(s->values);
  dsup_free(s->branch);
  dsup_free(s->row);
  dsup_free(s->work);
}

int alloc_array(void **out, int64_t bytes) {
  *out = dsup_alloc(bytes);
  return *out == nullptr ? DSUP_NOMEM(bytes) : 0;
}

// Prepares the rows, weights and primary branches once, then tries each input variable against
// them. It returns from many points without freeing, since kel799 releases the arrays.
int search_node(KelContext *ctx, Search *s) {
  KelVariableSet *set = ctx->variable_set;
  const int32_t roles[3] = {2, 4, 10};
  int32_t *positions[3] = {&s->target, &s->frequency, &s->weight_var};
  for (int k = 0; k < 3; ++k) {
    const int rc = kel653(set, roles[k], positions[k]);
    if (rc == 1) *positions[k] = -1;
    else if (rc != 0) return DSUP_TRACE(rc);
  }
  void *cap = nullptr;
  int rc = KelTreeGetCapPtr(ctx->tree, s->node_id, -1, &cap);
  if (rc != 0) return DSUP_TRACE(rc);
  s->node = static_cast<KelNode *>(cap);
  // One level is the default for an interval target or none; a level table on the target replaces
  // it with the class count.
  s->levels = 1;
  if (s->target > 0) {
    void *lt = nullptr;
    rc = kel647(set, s->target, &lt);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0 && lt != nullptr) {
      rc = kel619(static_cast<KelLevelTable *>(lt), &s->levels, nullptr, nullptr, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
    }
  }
  int64_t rows = 0, size1 = 0;
  int32_t sampled = 0;
  rc = kel250(ctx, s->node_id, &rows, &size1, nullptr, &sampled);
  if (rc != 0) return DSUP_TRACE(rc);
  s->store = ctx->training_data;
  s->n = size1;
  if (sampled) s->flags |= SURR_SAMPLE;
  if (s->n <= 0) return DSUP_RAISE(388);
  const int64_t n = s->n;
  if ((rc = alloc_array(reinterpret_cast<void **>(&s->weight), 8 * n)) != 0) return rc;
  if ((rc = alloc_array(reinterpret_cast<void **>(&s->values), 24 * n)) != 0) return rc;
  if ((rc = alloc_array(reinterpret_cast<void **>(&s->branch), 4 * n)) != 0) return rc;
  if ((rc = alloc_array(reinterpret_cast<void **>(&s->row), 8 * n)) != 0) return rc;
  if ((rc = init_sample(ctx, s)) != 0) return rc;
  if (s->levels <= 0) return DSUP_RAISE(388);
  if ((rc = class_weights(ctx, s)) != 0) return rc;
  KelRule *primary = nullptr;
  rc = primary_branch(s, &primary);
  if (rc != 0) return rc == 1 ? 1 : rc;
  // The work block, for the larger of the two searches.
  int32_t nominal_inputs = 0, largest = 0;
  rc = kel661(set, &nominal_inputs, nullptr, &largest, nullptr, nullptr, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  s->categories = largest > 0 ? largest : 0;
  s->pairs = int64_t{s->B} * (s->B - 1);
  s->cut_records = 2 * int64_t{s->B} + 2;
  s->segment_records = int64_t{s->B} + 2;
  // ordinal lays out cuts, segments, branch sums and pairs in this order, so the sizes must change
  // together. With 64-byte cuts and 48-byte segments, B = 3 needs 512 + 240 + 72 = 824 bytes.
  const int64_t ordered = s->cut_records * static_cast<int64_t>(sizeof(Cut)) +
                          s->segment_records * static_cast<int64_t>(sizeof(Segment)) + 8 * (s->B + s->pairs);
  const int64_t nom = nominal_inputs > 0 ? 8 * (s->B + 2 * int64_t{s->categories}) : 0;
  const int64_t bytes = ordered > nom ? ordered : nom;
  if (s->B < 1 || bytes <= 0) return DSUP_RAISE(388);
  if ((rc = alloc_array(&s->work, bytes)) != 0) return rc;
  KelMemr *memr = ctx->primary_rules;
  rc = kel982(memr, ctx, s->share, s->node_id, 0);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t v = 1; v <= ctx->variable_count; ++v) {
    if (v == s->primary) continue;
    int32_t role = 0;
    rc = kel667(set, v, &role);
    if (rc != 0) return DSUP_TRACE(rc);
    if (role != 15 && role != 16) continue;
    s->candidate = v;
    if ((rc = read_rows(s, v, s->values + 2 * n)) != 0) return rc;
    // Each candidate starts again from the identity order, because the previous one left row
    // sorted and perhaps shortened. The index is held as a double so that kel805 can carry it
    // along as a companion array.
    for (int64_t i = 0; i < n; ++i) s->row[i] = static_cast<double>(i);
    rc = kel668(set, v, &s->candidate_level);
    if (rc == 1) return 1;
    if (rc != 0) return DSUP_TRACE(rc);
    int32_t categories = 0;
    if (s->candidate_level == KEL_RULE_NOMINAL) {
      void *lt = nullptr;
      rc = kel647(set, v, &lt);
      if (rc != 0) return DSUP_TRACE(rc);
      rc = kel619(static_cast<KelLevelTable *>(lt), &categories, nullptr, nullptr, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
      if (categories > s->categories) return DSUP_RAISE(388);  // the work block holds C categories
    }
    KelRule *rule = nullptr;
    rc = kel981(memr, s->candidate_level, 5, categories, &rule);
    if (rc != 0) return DSUP_TRACE(rc);
    rc = s->candidate_level == KEL_RULE_NOMINAL ? nominal(s, rule) : ordinal(s, rule);
    if (rc == 0) rc = kel123(rule, 1);
    if (rc < 0) {
      kel984(memr);
      return DSUP_TRACE(rc);
    }
    // Reached with a finished rule and also after a result of 1, when the candidate gave none; a
    // positive answer here does not stop the loop over the inputs.
    rc = kel986(ctx, memr, 0, 0, 0, 0, 0, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
  }
  return 0;
}

}  // namespace

// Entry point for one node. Returns 0 after a full search and 1 when there is nothing to do, such
// as surrogates switched off or a locked primary rule; other results are errors.
int kel799(KelContext *ctx, int32_t node_id) {
  if (ctx == nullptr) return DSUP_RAISE(388);
  if (ctx->run_flags & KEL_SURR_OFF) return 1;
  Search s{};
  s.node_id = node_id;
  const int rc = search_node(ctx, &s);
  free_search(&s);
  if (rc > 3) return rc;
  return rc == 0 || rc == 1 ? rc : DSUP_TRACE(rc);
}
