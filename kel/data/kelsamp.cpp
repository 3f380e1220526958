// The within-node sample (see kelsamp.h): sizes for a node, per-class quotas, the systematic
// selection of the rows with the interleaving of the two samples, the class factors, and the
// marks of branch mode.
#define DSUP_MODULE "kelsamp"
#include "kel/data/kelsamp.h"

#include <cfloat>
#include <climits>
#include <cstring>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "kel/data/keldata.h"
#include "kel/data/keldget.h"
#include "kel/data/keldstat.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

// Above 2^53 a double no longer holds every whole number, so stratum_sizes refuses class counts
// from here up before it turns them into int64.
constexpr double kTwo53 = 9007199254740992.0;
// kel252 gives a class factor 0 when the class's sampled weight is not above this bound, which
// keeps it from dividing by zero or by a negative sum.
constexpr double kSmallestWeight = 1.053671212772351e-08;
constexpr int32_t kNoNode = INT32_MAX;
constexpr int32_t kNoBranch = INT32_MIN;
// Being negative, an unset size makes the loops over a row list run zero times, so clear_marks can
// be called on a block that has no sample yet.
constexpr int64_t kUnset64 = -(int64_t{1} << 53);
constexpr int32_t kParmNodeSample = 27;
// Row position 0 has no negative: it is marked by the missing value's bit pattern.
constexpr int64_t kMarkedZero = static_cast<int64_t>(VEK_MISSING_BITS);

// Expands to a return from the enclosing function, so it fits only functions that return an int
// status. It comes first in them because the fields of s mean nothing until the tag has been
// checked.
#define CHECKED(s)                                                                         \
  do {                                                                                     \
    if (kel_capsule_get_ptr((s), KEL_NODE_SAMPLE_TAG, DSUP_MODULE, __LINE__) == nullptr) \
      return DSUP_RAISE(390);                                                              \
  } while (0)

// Keeps every array on an 8-byte boundary: three int32 entries take 12 bytes but reserve 16, so
// the doubles laid out after them stay aligned.
int64_t round8(int64_t n) { return (n + 7) & ~int64_t{7}; }

template <typename T>
T *at(KelNodeSample *s, int64_t offset) {
  // An absent array comes back as null, and callers rely on that to tell whether the layout has
  // the array.
  return offset == KEL_SAMP_NO_ARRAY ? nullptr : reinterpret_cast<T *>(reinterpret_cast<char *>(s) + offset);
}

// An interval target has strata 0 but still uses one slot, so the selection loops serve both kinds
// of target with stratum index 0.
int32_t stratum_slots(const KelNodeSample *s) { return s->strata > 1 ? s->strata : 1; }
uint32_t marks_flag(int32_t which) { return which == 0 ? KEL_SAMP_MARKED_FIRST : KEL_SAMP_MARKED_SECOND; }

// Lays out the arrays after the header; gives the total bytes.
int64_t lay_out(KelNodeSample *s, int32_t strata, int64_t capacity1, int64_t capacity2) {
  const int64_t n = strata > 1 ? strata : 1;
  int64_t at_byte = round8(static_cast<int64_t>(sizeof(KelNodeSample)));
  auto take = [&](int64_t bytes) {
    const int64_t here = at_byte;
    at_byte += round8(bytes);
    return here;
  };
  // Without room for a second sample, its row list, its weight sums and all the run arrays are
  // left out. set_runs and next_sample may therefore run only when KEL_SAMP_TWO is set, which
  // kel256 allows only within capacity.
  const bool second = capacity2 >= 1;
  s->off_rows[0] = take(8 * capacity1);
  s->off_rows[1] = second ? take(8 * capacity2) : KEL_SAMP_NO_ARRAY;
  s->off_stratum_size = take(8 * n);
  s->off_taken = take(8 * n);
  s->off_seen = take(8 * n);
  s->off_quota = take(8 * n);
  int64_t *ints[] = {&s->off_current,       &s->off_run_counter,     &s->off_run_length[0],
                     &s->off_run_length[1], &s->off_run_remainder[0], &s->off_run_remainder[1]};
  for (int64_t *o : ints) *o = second ? take(4 * n) : KEL_SAMP_NO_ARRAY;
  const bool classes = strata > 1;
  s->off_factor = classes ? take(8 * n) : KEL_SAMP_NO_ARRAY;
  s->off_class_count = classes ? take(8 * n) : KEL_SAMP_NO_ARRAY;
  s->off_weight_sum[0] = classes ? take(8 * n) : KEL_SAMP_NO_ARRAY;
  s->off_weight_sum[1] = classes && second ? take(8 * n) : KEL_SAMP_NO_ARRAY;
  return at_byte;
}

bool missing(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  return vek_is_missing_bits(bits);
}

// Expects an unmarked position: applied to one that is already marked it would turn it back into a
// plain one. That is why old marks are cleared before a list is marked again.
int64_t mark(int64_t p) { return p == 0 ? kMarkedZero : -p; }
// Harmless on an unmarked position. The missing pattern has to be tested before the sign, since
// negating it would not give back row 0.
int64_t unmark(int64_t p) { return p == kMarkedZero ? 0 : p < 0 ? -p : p; }

// Makes every position of sample `which` non-negative again.
void unmark_list(KelNodeSample *s, int32_t which) {
  int64_t *rows = kel_samp_rows(s, which);
  if (rows == nullptr) return;
  for (int64_t k = 0; k < s->size[which]; ++k) rows[k] = unmark(rows[k]);
}

// Negates the marked entries and un-negates the others: the rows of the other branch of a
// two-branch rule.
void invert_list(KelNodeSample *s, int32_t which) {
  int64_t *rows = kel_samp_rows(s, which);
  if (rows == nullptr) return;
  for (int64_t k = 0; k < s->size[which]; ++k) rows[k] = rows[k] < 0 ? unmark(rows[k]) : mark(rows[k]);
}

// Clears every mark of both lists and the marks flags.
void clear_marks(KelNodeSample *s) {
  unmark_list(s, 0);
  unmark_list(s, 1);
  s->flags &= ~(KEL_SAMP_MARKED_FIRST | KEL_SAMP_MARKED_SECOND);
  s->in_branch[0] = s->in_branch[1] = kUnset64;
}

// Puts the store on the sample's node when it is on another one.
int select_node(KelTrainingDataSet *store, int32_t node_id, int64_t *rows) {
  // Callers pass this function's code on with a plain return because the error has already been
  // raised or traced here.
  if (store == nullptr) return DSUP_RAISE(316);
  int32_t current = 0;
  int rc = kel321(store, &current, rows, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  if (current == node_id) return 0;
  if ((rc = kel004(store, node_id, rows, nullptr)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// The stratum sizes of a class target: the node's class counts, or, when rows carry a frequency
// or a weight, the plain row counts of a pass over the node.
int stratum_sizes(KelNodeSample *s, KelNode *node) {
  void *stats = nullptr;
  int rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats);
  if (rc != 0) return DSUP_TRACE(rc);
  double *counts = nullptr;
  rc = kel493(static_cast<KelClassNodeStats *>(stats), &counts, nullptr, nullptr);
  if (rc == 1) return DSUP_RAISE(316);  // the node's statistics are not computed yet
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t n = s->strata;
  double *class_count = at<double>(s, s->off_class_count);
  std::memcpy(class_count, counts, 8 * static_cast<size_t>(n));
  const double *sizes = counts;
  // The selection compares the stratum size with the number of rows seen, so it needs plain row
  // counts. Weighted counts would give the wrong step between taken rows; they stay in
  // class_count, where kel252 uses them.
  if (s->flags & KEL_SAMP_WEIGHTED) {
    if ((rc = kel322(s->store, KEL_STAT_CLASS_UNWEIGHTED, s->class_target, nullptr, -1)) != 0) return DSUP_TRACE(rc);
    double *vec = nullptr;
    if ((rc = kel507(s->class_target, nullptr, nullptr, nullptr, &vec, nullptr)) != 0) return DSUP_TRACE(rc);
    sizes = vec;
  }
  int64_t *size = at<int64_t>(s, s->off_stratum_size);
  for (int32_t i = 0; i < n; ++i) {
    // Written as a negated comparison so that a NaN count is refused too. A negative count passes
    // and becomes size 0 on the next line.
    if (!(sizes[i] < kTwo53)) return DSUP_RAISE(287);
    size[i] = sizes[i] > 0 ? static_cast<int64_t>(sizes[i]) : 0;
  }
  return 0;
}

// Equal allocation of `total` rows over the strata, capped by their sizes; what is left after the
// equal shares goes one row each to the first strata that have room.
void allocate(const int64_t *size, int64_t *quota, int32_t n, int64_t total) {
  // -1 stands for a stratum not settled yet, because 0 is a valid quota for an empty class.
  for (int32_t i = 0; i < n; ++i) quota[i] = -1;
  int32_t unset = n;
  int64_t share = 0;
  // Each pass settles the strata that fit wholly within the equal share and spreads what they
  // leave over the rest. Sizes 2, 10, 10 with total 15: the share 5 settles the first at 2, then
  // 13 / 2 gives share 6, which settles none, and the loop ends.
  for (;;) {
    share = total / unset;
    int32_t settled = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (quota[i] >= 0 || size[i] > share) continue;
      quota[i] = size[i];
      total -= size[i];
      ++settled;
    }
    unset -= settled;
    // Leaving when unset reaches 0 also prevents a division by zero in the next pass.
    if (settled == 0 || unset == 0) break;
  }
  // Now total is only the remainder of the last division. In the example 13 - 6 * 2 = 1, so the
  // quotas become 2, 7 and 6. If all strata were settled, what is left finds no room and is
  // dropped.
  total -= share * unset;
  for (int32_t i = 0; i < n; ++i) {
    if (quota[i] < 0) quota[i] = share;
    if (total > 0 && quota[i] < size[i]) {
      ++quota[i];
      --total;
    }
  }
}

// Splits each stratum's quota into its first and second share and sets the runs that interleave
// them.  Every share is at least 0 and the two add up to the quota.
void set_runs(KelNodeSample *s) {
  const int32_t n = stratum_slots(s);
  const int64_t *quota = at<int64_t>(s, s->off_quota);
  int32_t *current = at<int32_t>(s, s->off_current);
  int32_t *counter = at<int32_t>(s, s->off_run_counter);
  int32_t *len[2] = {at<int32_t>(s, s->off_run_length[0]), at<int32_t>(s, s->off_run_length[1])};
  int32_t *rem[2] = {at<int32_t>(s, s->off_run_remainder[0]), at<int32_t>(s, s->off_run_remainder[1])};
  // The second sample's part of all the rows asked for. With sizes 60 and 40 and quotas 30 and 70,
  // h is 0.4: the first stratum gives 12 rows to the second sample and 18 to the first, and the
  // last one gives 28 and 42.
  const double h = static_cast<double>(s->size[1]) / static_cast<double>(s->size[0] + s->size[1]);
  int32_t last = -1;
  for (int32_t i = 0; i < n; ++i)
    if (quota[i] != 0) last = i;
  // first[i], second[i]: the shares, kept in the run arrays until the runs are set.
  int64_t sum_first = 0;
  for (int32_t i = 0; i < n; ++i) {
    int64_t f = static_cast<int64_t>(h * static_cast<double>(quota[i]));
    int64_t g = quota[i] - f;
    // Rounding f down leaves the first sample too many rows in the earlier strata, so the last
    // stratum with a quota takes exactly what is still needed to reach size[0].
    if (i == last) {
      g = s->size[0] - sum_first;
      // A last stratum whose first share would fall below 0 (or above its quota) takes what it
      // can; the earlier strata give first-sample rows to the second sample to make up.
      if (g > quota[i]) g = quota[i];
      // Sizes 1 and 9 with quotas 3, 3, 4: the first two strata each keep one first-sample row,
      // which leaves g = 1 - 2 = -1 here. The second stratum hands its row over, and the totals
      // come out at 1 and 9.
      for (int32_t j = i - 1; g < 0 && j >= 0; --j) {
        while (g < 0 && len[0][j] > 0) {
          --len[0][j];
          ++len[1][j];
          ++g;
        }
      }
      if (g < 0) g = 0;
      f = quota[i] - g;
    }
    len[0][i] = static_cast<int32_t>(g);
    len[1][i] = static_cast<int32_t>(f);
    sum_first += g;
  }
  for (int32_t i = 0; i < n; ++i) {
    const int32_t g = len[0][i], f = len[1][i];
    counter[i] = 0;
    rem[0][i] = rem[1][i] = 0;
    // From here the shares held in len are replaced by run lengths, which is why g and f were
    // copied out first.
    if (g == 0 || f == 0) {  // every row of the stratum to the one sample with a share
      current[i] = g == 0 ? 1 : 0;
      len[0][i] = g == 0 ? 0 : 1;
      len[1][i] = g == 0 ? 1 : 0;
    } else if (f > g) {
      // The larger share is cut into as many runs as the smaller has rows. With g = 2 and f = 5
      // the runs of the second sample are 5 / 2 = 2 long with remainder 1, giving the order 0 111
      // 0 11. current names the larger side because next_sample switches sides on its first call.
      current[i] = 1;
      len[0][i] = 1;
      len[1][i] = f / g;
      rem[1][i] = f % g;
    } else {
      current[i] = 0;
      len[0][i] = g / f;
      rem[0][i] = g % f;
      len[1][i] = 1;
    }
  }
}

// The sample of the next row of stratum i under the runs.
int32_t next_sample(KelNodeSample *s, int32_t i) {
  // Consumes the run state: counter holds the rows still to come in the present run, and rem the
  // number of runs that get one extra row. set_runs must therefore be called again before each new
  // pass over the node.
  int32_t *current = at<int32_t>(s, s->off_current);
  int32_t *counter = at<int32_t>(s, s->off_run_counter);
  if (counter[i] > 0) {
    --counter[i];
    return current[i];
  }
  const int32_t other = 1 - current[i];
  int32_t *len = at<int32_t>(s, s->off_run_length[other]);
  int32_t *rem = at<int32_t>(s, s->off_run_remainder[other]);
  if (len[i] == 0) return current[i];  // the other sample has no share here
  current[i] = other;
  // The row being placed now is the first of the new run, hence the - 1.
  counter[i] = len[i] - 1;
  if (rem[i] > 0) {
    ++counter[i];
    --rem[i];
  }
  return other;
}

}  // namespace

KelNodeSample *kel_samp_get_ptr(void *block) {
  return static_cast<KelNodeSample *>(kel_capsule_get_ptr(block, KEL_NODE_SAMPLE_TAG, DSUP_MODULE, __LINE__));
}

int64_t *kel_samp_rows(KelNodeSample *s, int32_t which) {
  return which == 0 || which == 1 ? at<int64_t>(s, s->off_rows[which]) : nullptr;
}

int64_t *kel_samp_quotas(KelNodeSample *s) { return at<int64_t>(s, s->off_quota); }

// Runs the same lay_out as kel255 on a throwaway header, so the size a caller allocates and the
// offsets used later cannot drift apart. A negative capacity2 counts as no second sample.
int kel248(int32_t strata, int64_t capacity1, int64_t capacity2, int64_t *bytes) {
  if (strata < 0 || capacity1 < 0 || bytes == nullptr) return DSUP_RAISE(323);
  KelNodeSample probe{};
  *bytes = lay_out(&probe, strata, capacity1, capacity2 < 0 ? 0 : capacity2);
  return 0;
}

// Writes only the array offsets into s. Tag, flags, sizes and capacities are left as they are, so
// this does not replace kel255.
int kel_samp_init_offset(KelNodeSample *s, int32_t strata, int64_t capacity1, int64_t capacity2, int64_t *bytes) {
  if (s == nullptr || strata < 0 || capacity1 < 0) return DSUP_RAISE(323);
  const int64_t need = lay_out(s, strata, capacity1, capacity2 < 0 ? 0 : capacity2);
  if (bytes != nullptr) *bytes = need;
  return 0;
}

// Turns a raw block of at least kel248's size into a sample without rows. It takes the store, the
// class target and the variable positions from ctx, so those must be in place beforehand; the
// block keeps plain pointers to the store and the target.
int kel255(void *block, int32_t strata, int64_t capacity1, int64_t capacity2, KelContext *ctx, int64_t bytes) {
  if (block == nullptr || ctx == nullptr) return DSUP_RAISE(323);
  if (capacity2 < 0) capacity2 = 0;
  int64_t need = 0;
  int rc = kel248(strata, capacity1, capacity2, &need);
  if (rc != 0) return DSUP_TRACE(rc);
  if (bytes < need) return DSUP_RAISE(323);  // the block cannot hold the arrays
  auto *s = static_cast<KelNodeSample *>(block);
  // Clears the header struct only, and has to come before the byte length and the offsets are
  // written. The arrays behind it are filled later by kel256 and kel254.
  std::memset(s, 0, sizeof *s);
  kel901(s, KEL_NODE_SAMPLE_TAG);
  s->header.byte_length = static_cast<uint64_t>(bytes);
  lay_out(s, strata, capacity1, capacity2);
  s->strata = strata;
  s->capacity[0] = capacity1;
  s->capacity[1] = capacity2;
  s->store = ctx->training_data;
  s->size[0] = s->size[1] = s->node_rows = kUnset64;
  s->in_branch[0] = s->in_branch[1] = kUnset64;
  s->node_id = kNoNode;
  s->branch = s->branch_variable = kNoBranch;
  if (strata > 0) {
    void *descriptor = nullptr;
    rc = kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor);
    if (rc == 1) return DSUP_RAISE(316);  // a class target needs its descriptor
    if (rc != 0) return DSUP_TRACE(rc);
    s->class_target = static_cast<KelClassTarget *>(descriptor);
    double *adjusted = nullptr;
    rc = kel506(s->class_target, nullptr, nullptr, &adjusted, nullptr, nullptr, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (strata > 1) {
      double *count = at<double>(s, s->off_class_count), *w1 = at<double>(s, s->off_weight_sum[0]);
      // -DBL_MAX lies below kSmallestWeight, so kel252 yields first-sample factors of 0 rather
      // than nonsense while no sample has been drawn.
      for (int32_t i = 0; i < strata; ++i) count[i] = w1[i] = -DBL_MAX;
      // The factors are copied here once, so a later change to the class target's factors does not
      // reach this block.
      std::memcpy(at<double>(s, s->off_factor), adjusted, 8 * static_cast<size_t>(strata));
    }
  }
  int32_t *positions[] = {&s->target_variable, &s->frequency_variable, &s->weight_variable};
  const int32_t roles[] = {2, 4, 10};
  for (int k = 0; k < 3; ++k) {
    rc = kel653(ctx->variable_set, roles[k], positions[k]);
    // A return of 1 means that no variable has the role, which is no error. The later tests for >
    // 0 then leave that variable out.
    if (rc == 1) *positions[k] = -1;
    else if (rc != 0) return DSUP_TRACE(rc);
  }
  if (s->frequency_variable > 0 || s->weight_variable > 0) s->flags |= KEL_SAMP_WEIGHTED;
  return 0;
}

// Decides the sizes without touching the sample block, though it does move the store to the node.
// Rows 1000, sample size 300, minimum 100 and maximum 500 give size1 = 300 and size2 = min(500,
// 700) = 500. A node that is not larger than the sample size gives size1 = all its rows, size2 = 0
// and sampled = 0.
int kel250(KelContext *ctx, int32_t node_id, int64_t *node_rows, int64_t *size1, int64_t *size2, int32_t *sampled) {
  if (ctx == nullptr) return DSUP_RAISE(323);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int64_t n = 0;
  if ((rc = select_node(ctx->training_data, node_id, &n)) != 0) return rc;
  double p1d = 0;
  if ((rc = kel439(ctx, kParmNodeSample, &p1d)) < 0) return DSUP_TRACE(rc);
  const int64_t p1 = static_cast<int64_t>(p1d), p2 = g->node_sample_minimum;
  // The second sample never outgrows the room its list was given: the maximum of the second
  // sample, none when that is unset.
  const int64_t p3 = g->node_sample_maximum > 0 ? g->node_sample_maximum : 0;
  int64_t s1 = n, s2 = 0;
  int32_t flag = 0;
  if (p1 > 0 && p1 < n) {
    s1 = p1;
    flag = 1;
    // The second sample is drawn only when the rows left over by the first reach the minimum; a
    // minimum below 1 turns it off.
    if (p2 >= 1 && n - p1 >= p2) s2 = p3 < n - p1 ? p3 : n - p1;
  }
  if (node_rows != nullptr) *node_rows = n;
  if (size1 != nullptr) *size1 = s1;
  if (size2 != nullptr) *size2 = s2;
  if (sampled != nullptr) *sampled = flag;
  return 0;
}

// First half of a draw: sets the quotas, after which kel254 must select the rows. Returns 1 when
// the kept sample already answers the request, so the caller can skip kel254. The test uses the
// sizes as kel254 left them, so a sample that came out short does not match its original request.
int kel256(KelNodeSample *s, KelNode *node, int64_t size1, int64_t size2) {
  CHECKED(s);
  KelNgen *ngen = nullptr;
  int rc = kel160(node, &ngen);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t id = ngen->node_id;
  if ((s->flags & (KEL_SAMP_QUOTAS | KEL_SAMP_READ)) == (KEL_SAMP_QUOTAS | KEL_SAMP_READ) && s->node_id == id &&
      s->size[0] == size1 && s->size[1] == size2)
    return 1;
  // The lists hold capacity positions: a larger sample is refused before anything changes.
  if (size1 < 0 || size2 < 0 || size1 > s->capacity[0] || size2 > s->capacity[1] || (size1 < 1 && size2 > 0))
    return DSUP_RAISE(323);
  int64_t n = 0;
  if ((rc = select_node(s->store, id, &n)) != 0) return rc;
  // The old state is dropped before anything that can fail, so an error in stratum_sizes leaves a
  // block that claims no node. Branch mode stays on; old marks in the lists need no undoing, as
  // kel254 writes fresh non-negative positions.
  s->flags &= ~(KEL_SAMP_QUOTAS | KEL_SAMP_READ | KEL_SAMP_TWO | KEL_SAMP_MARKED_FIRST | KEL_SAMP_MARKED_SECOND);
  s->node_id = kNoNode;
  if (size1 > 0 && size2 > 0) s->flags |= KEL_SAMP_TWO;
  int64_t *size = at<int64_t>(s, s->off_stratum_size);
  int64_t *quota = at<int64_t>(s, s->off_quota);
  if (s->strata < 1) {
    size[0] = n;
    quota[0] = size1 + size2;
  } else {
    if ((rc = stratum_sizes(s, node)) != 0) return rc;
    allocate(size, quota, s->strata, size1 + size2);
  }
  s->node_id = id;
  s->size[0] = size1;
  s->size[1] = size2;
  s->node_rows = n;
  s->in_branch[0] = s->in_branch[1] = kUnset64;
  s->flags |= KEL_SAMP_QUOTAS;
  return 0;
}

// Second half of a draw: one pass over the node in row order picks the rows of both samples.
// targets, and frequencies and weights when given, receive first-sample values only and need room
// for size[0] entries; second-sample values are fetched later through kel253.
int kel254(KelNodeSample *s, int64_t buffer_length, double *targets, double *frequencies, double *weights,
           double *work) {
  CHECKED(s);
  if (!(s->flags & KEL_SAMP_QUOTAS)) return DSUP_RAISE(316);
  if (s->size[0] < 1 && s->size[1] < 1) {
    s->flags |= KEL_SAMP_READ;
    return 0;
  }
  const bool freq = s->frequency_variable > 0, wgt = s->weight_variable > 0;
  // The work buffer is shared evenly by the columns read. With length 3000 and both a frequency
  // and a weight, each block has 1000 rows: targets start at 0, frequencies at 1000 and weights at
  // 2000.
  const int64_t part = buffer_length / (1 + (freq ? 1 : 0) + (wgt ? 1 : 0));
  if (targets == nullptr || work == nullptr || part < 1) return DSUP_RAISE(316);
  int64_t rows = 0;
  int rc = select_node(s->store, s->node_id, &rows);
  if (rc != 0) return rc;
  const int32_t n = stratum_slots(s);
  int64_t *size = at<int64_t>(s, s->off_stratum_size), *quota = at<int64_t>(s, s->off_quota);
  int64_t *taken = at<int64_t>(s, s->off_taken), *seen = at<int64_t>(s, s->off_seen);
  double *wsum[2] = {at<double>(s, s->off_weight_sum[0]), at<double>(s, s->off_weight_sum[1])};
  for (int32_t i = 0; i < n; ++i) {
    taken[i] = seen[i] = 0;
    for (double *w : wsum)
      if (w != nullptr) w[i] = 0;
  }
  const bool two = (s->flags & KEL_SAMP_TWO) != 0;
  // Has to run while size still holds the requested sizes, since the split between the samples is
  // computed from them; they are cut to the filled counts at the end.
  if (two) set_runs(s);
  double *y = work, *f = freq ? work + part : nullptr, *w = wgt ? work + part * (freq ? 2 : 1) : nullptr;
  int64_t *list[2] = {kel_samp_rows(s, 0), kel_samp_rows(s, 1)};
  int64_t filled[2] = {0, 0};
  for (int64_t off = 0; off < rows && (filled[0] < s->size[0] || filled[1] < s->size[1]); off += part) {
    const int64_t count = rows - off < part ? rows - off : part;
    if ((rc = kel325(s->store, count, off, s->target_variable, nullptr, y)) != 0) return DSUP_TRACE(rc);
    if (freq && (rc = kel325(s->store, count, off, s->frequency_variable, nullptr, f)) != 0) return DSUP_TRACE(rc);
    if (wgt && (rc = kel325(s->store, count, off, s->weight_variable, nullptr, w)) != 0) return DSUP_TRACE(rc);
    for (int64_t k = 0; k < count; ++k) {
      int32_t i = 0;
      if (s->strata > 0) {
        // A row whose target names no class belongs to no stratum and is never taken.
        if (missing(y[k]) || !(y[k] >= 0) || !(y[k] < n)) continue;
        i = static_cast<int32_t>(y[k]);
      }
      ++seen[i];
      // Takes a row once the stratum has advanced far enough for its next pick. Size 10 and quota
      // 4 give a step of 2.5, so the 1st, 3rd, 5th and 8th rows of the stratum are taken. The
      // quota test comes first, which also keeps a quota of 0 out of the division.
      if (taken[i] >= quota[i] ||
          static_cast<double>(size[i]) / static_cast<double>(quota[i]) * static_cast<double>(taken[i]) >
              static_cast<double>(seen[i]))
        continue;
      ++taken[i];
      const double weight = 1.0 * (freq ? f[k] : 1.0) * (wgt ? w[k] : 1.0);
      int32_t which = two ? next_sample(s, i) : 0;
      if (filled[which] >= s->size[which]) which = 1 - which;  // never past a list's size
      if (filled[which] >= s->size[which]) continue;
      const int64_t index = filled[which]++;
      // Positions count from 0 within the node, not within the block just read, and rise along
      // each list because the scan only moves forward.
      list[which][index] = off + k;
      if (which == 0) {
        targets[index] = y[k];
        if (freq && frequencies != nullptr) frequencies[index] = f[k];
        if (wgt && weights != nullptr) weights[index] = w[k];
      }
      if (wsum[which] != nullptr) wsum[which][i] += weight;
      if (filled[0] >= s->size[0] && filled[1] >= s->size[1]) break;
    }
  }
  // A node whose classes hold fewer rows than asked fills its lists only that far.
  s->size[0] = filled[0];
  s->size[1] = filled[1];
  // Without any second-sample row the flag must go, since it promises that both sizes are
  // positive.
  if (s->size[1] == 0) s->flags &= ~KEL_SAMP_TWO;
  s->flags &= ~(KEL_SAMP_MARKED_FIRST | KEL_SAMP_MARKED_SECOND);
  s->in_branch[0] = s->in_branch[1] = kUnset64;
  s->flags |= KEL_SAMP_READ;
  return 0;
}

// Reads count values of the variable at position for the sample's rows. first is an index into the
// list, marked entries included, while count covers unmarked ones only: with entries 5, marked 12,
// 20 and first 0, a count of 2 is served and 3 is refused.
int kel253(KelNodeSample *s, int32_t which, int32_t position, int64_t first, int64_t count, double *values) {
  CHECKED(s);
  if (which != 0 && which != 1) return DSUP_RAISE(323);
  if (!(s->flags & KEL_SAMP_READ)) return DSUP_RAISE(316);
  int rc;
  if ((s->flags & KEL_SAMP_BRANCH_MODE) && !(s->flags & marks_flag(which))) {
    int64_t in = 0;
    // values serves as scratch space for evaluating the rule here and is overwritten with the real
    // result below.
    if ((rc = kel259(s, which, count, values, &in)) != 0) return DSUP_TRACE(rc);
  }
  const int64_t *rows = kel_samp_rows(s, which);
  if (rows == nullptr || first < 0 || count < 1 || first >= s->size[which]) return DSUP_RAISE(323);
  int64_t available = 0;  // unmarked entries from `first` on: the reader must not run past the list
  for (int64_t k = first; k < s->size[which] && available < count; ++k)
    if (rows[k] >= 0) ++available;
  if (available < count) return DSUP_RAISE(323);
  if ((rc = select_node(s->store, s->node_id, nullptr)) != 0) return rc;
  if ((rc = kel325(s->store, count, 0, position, rows + first, values)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// Factors that bring the sampled class weights back to the node's class proportions, times the
// adjusted factors. Counts 900 and 100 with sampled weights 50 and 50 and adjusted factors 1 give
// 100 / 1000 * 900 / 50 = 1.8 and 0.2, so the total sampled weight stays 100. Needs the sums left
// by kel254.
int kel252(KelNodeSample *s, int32_t classes, double *first_factors, double *second_factors) {
  CHECKED(s);
  if (classes <= 0) return 0;
  // This check and the next one ensure that the weight-sum arrays used below exist in the layout.
  if (second_factors != nullptr && s->size[1] < 1) return DSUP_RAISE(394);
  if (s->strata < 2 || classes > s->strata) return DSUP_RAISE(323);
  const double *count = at<double>(s, s->off_class_count), *factor = at<double>(s, s->off_factor);
  double total = 0;
  // The totals run over all strata even when fewer classes are asked for, so the factors do not
  // depend on the length of the request.
  for (int32_t i = 0; i < s->strata; ++i) total += count[i];
  double *out[2] = {first_factors, second_factors};
  for (int which = 0; which < 2; ++which) {
    if (out[which] == nullptr) continue;
    const double *w = at<double>(s, s->off_weight_sum[which]);
    double sum = 0;
    for (int32_t i = 0; i < s->strata; ++i) sum += w[i];
    for (int32_t i = 0; i < classes; ++i)
      out[which][i] = w[i] > kSmallestWeight && total > 0 ? sum / total * factor[i] * count[i] / w[i] : 0.0;
  }
  return 0;
}

// Any output pointer may be null. Returns 1 when no quotas are set; the outputs are filled even
// then, with node_id -1 and with sizes that may still be the negative unset value.
int kel251(KelNodeSample *s, int64_t *node_rows, int64_t *capacity1, int64_t *capacity2, int64_t *size1,
           int64_t *size2, int32_t *node_id, int32_t *rows_read, int32_t *branch) {
  CHECKED(s);
  if (node_rows != nullptr) *node_rows = s->node_rows;
  if (capacity1 != nullptr) *capacity1 = s->capacity[0];
  if (capacity2 != nullptr) *capacity2 = s->capacity[1];
  if (size1 != nullptr) *size1 = s->size[0];
  if (size2 != nullptr) *size2 = s->size[1];
  if (rows_read != nullptr) *rows_read = (s->flags & KEL_SAMP_READ) ? 1 : 0;
  if (branch != nullptr) *branch = (s->flags & KEL_SAMP_BRANCH_MODE) ? s->branch : -1;
  const bool set = (s->flags & KEL_SAMP_QUOTAS) != 0;
  if (node_id != nullptr) *node_id = set ? s->node_id : -1;
  return set ? 0 : 1;
}

// Attaches a rule whose input variable decides which sample rows count as inside a branch. Only
// the pointer is kept, so the rule must outlive its use here, until kel249 or another kel257 call
// replaces it.
int kel257(KelNodeSample *s, KelRule *rule) {
  CHECKED(s);
  int32_t input = -1;
  int rc = kel103(rule, nullptr, nullptr, &input, nullptr, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  if (input < 1) return DSUP_RAISE(323);
  // Marks of an earlier rule would take the wrong rows out of the new rule's branches.
  clear_marks(s);
  s->flags |= KEL_SAMP_BRANCH_MODE;
  s->rule = rule;
  s->branch_variable = input;
  s->branch = 0;
  return 0;
}

// Changes the selected branch, reusing the present marks where they allow it and otherwise
// dropping the flags so that kel259 marks the lists at the next read.
int kel258(KelNodeSample *s, int32_t branch) {
  CHECKED(s);
  if (branch < 0) return DSUP_RAISE(323);
  if (!(s->flags & KEL_SAMP_BRANCH_MODE)) return branch == 0 ? 0 : DSUP_RAISE(316);
  if (branch == s->branch) return 0;
  const int32_t old = s->branch;
  s->branch = branch;
  // The lists carry no marks to undo when coming from branch 0, so clearing the flags is enough to
  // make kel259 evaluate the rule.
  if (old == 0) {
    s->flags &= ~(KEL_SAMP_MARKED_FIRST | KEL_SAMP_MARKED_SECOND);
    return 0;
  }
  if (branch == 0) {
    clear_marks(s);
    // The flags are set on lists without marks so that kel259 answers with the full sizes and does
    // not evaluate the rule.
    s->flags |= KEL_SAMP_MARKED_FIRST;
    if (s->size[1] > 0) s->flags |= KEL_SAMP_MARKED_SECOND;
    s->in_branch[0] = s->size[0];
    s->in_branch[1] = s->size[1];
    return 0;
  }
  int32_t branches = -1;
  int rc = kel103(s->rule, nullptr, nullptr, nullptr, &branches, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  if (branches != 2) {  // the marks of one branch tell nothing of a third: mark again at the next read
    clear_marks(s);
    return 0;
  }
  for (int32_t which = 0; which < 2; ++which) {
    // A list that was not marked yet is left alone; kel259 will mark it for the new branch. For a
    // marked one the count flips with the marks: 4 of 10 rows inside becomes 6.
    if (!(s->flags & marks_flag(which))) continue;
    invert_list(s, which);
    s->in_branch[which] = s->size[which] - s->in_branch[which];
  }
  return 0;
}

// Marks the rows of one list that fall outside the selected branch and counts those inside. The
// result is kept with the flag, so later calls return the count without reading and then need no
// buffer.
int kel259(KelNodeSample *s, int32_t which, int64_t buffer_length, double *buffer, int64_t *count) {
  CHECKED(s);
  if (which != 0 && which != 1) return DSUP_RAISE(323);
  if (s->flags & marks_flag(which)) {
    if (count != nullptr) *count = s->in_branch[which];
    return 0;
  }
  if (buffer == nullptr || buffer_length < 1) return DSUP_RAISE(316);
  if (!(s->flags & KEL_SAMP_BRANCH_MODE) || !(s->flags & KEL_SAMP_READ)) return DSUP_RAISE(316);
  int64_t *rows = kel_samp_rows(s, which);
  const int64_t size = rows != nullptr && s->size[which] > 0 ? s->size[which] : 0;
  int rc = 0;
  if (size > 0 && (rc = select_node(s->store, s->node_id, nullptr)) != 0) return rc;
  int64_t in = 0;
  // The list is handled in pieces of the buffer's length, so any length from 1 up works. Each
  // piece is read before its entries are marked, because the reader skips marked entries and would
  // return fewer than n values.
  for (int64_t start = 0; start < size; start += buffer_length) {
    const int64_t n = size - start < buffer_length ? size - start : buffer_length;
    if ((rc = kel325(s->store, n, 0, s->branch_variable, rows + start, buffer)) != 0) return DSUP_TRACE(rc);
    for (int64_t k = 0; k < n; ++k) {
      int32_t b = -1;
      rc = kel099(s->rule, buffer[k], &b);
      if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
      if (b == s->branch)
        ++in;
      else
        rows[start + k] = mark(rows[start + k]);
    }
  }
  s->in_branch[which] = in;
  // Set only after the whole list has been handled, since the flag tells every later call that
  // marks and count can be used as they stand.
  s->flags |= marks_flag(which);
  if (count != nullptr) *count = in;
  return 0;
}

// Detaches the rule and leaves branch mode. The quota and read flags stay, so the sample remains
// on its node and kel256 can still report it as reusable.
int kel249(KelNodeSample *s) {
  CHECKED(s);
  if ((s->flags & KEL_SAMP_BRANCH_MODE) && s->branch != 0) {
    unmark_list(s, 0);
    unmark_list(s, 1);
  }
  s->rule = nullptr;
  s->in_branch[0] = s->in_branch[1] = kUnset64;
  s->branch = s->branch_variable = kNoBranch;
  s->flags &= ~(KEL_SAMP_BRANCH_MODE | KEL_SAMP_MARKED_FIRST | KEL_SAMP_MARKED_SECOND);
  return 0;
}

int kel_samp_forget(KelNodeSample *s) {
  CHECKED(s);
  int rc = kel249(s);
  if (rc != 0) return rc;
  // With these flags gone kel256 cannot answer 1, and kel254 and kel253 refuse to work until a new
  // sample is set up. Capacities, store and variable positions stay, so the block needs no new
  // kel255.
  s->flags &= ~(KEL_SAMP_QUOTAS | KEL_SAMP_READ | KEL_SAMP_TWO);
  s->node_id = kNoNode;
  return 0;
}
