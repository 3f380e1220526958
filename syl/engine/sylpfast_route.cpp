// A block's rows routed by the node table: each row's walk down the plant (or down every tree of a
// forest's batch) to the node that needs it or drops it, on several threads for a large block; the
// boosting model's working targets made ready on the routing threads, a block's rows put in order
// by node there, and a forest's rows' starts found there.
#define DSUP_MODULE "sylrday"
#include "syl/engine/sylpfast_int.h"

#include "kel/data/kelcpu.h"

#include <immintrin.h>

namespace syl_pfast {

namespace {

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

// step() by the packed table: the same next node or end.  A split by a rule of codes or of
// several cuts is read from the node table.
inline int32_t hop(const Hop *hops, const Node *nodes, int32_t capacity, int32_t id, const double *row, int16_t *cls) {
  const Hop &h = hops[id];
  switch (h.kind) {
    case kHopGeneral: return 0;
    case kHopEnd: return -(1 + id);
    case kHopCount: {
      const double y = row[h.column];
      *cls = static_cast<int16_t>(y > -1.0 && y < h.first_child ? static_cast<int32_t>(y) : -1);
      return -(1 + id);
    }
    case kHopRule: return step(nodes, capacity, id, row, cls);
    default: break;
  }
  const double v = row[h.column];
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  int32_t b = h.unplaced;
  if (h.kind == kHopCodes) {
    if (!vek_is_missing_bits(bits)) {
      // A code past the table: the rule's own way, as step() takes it.
      if (!(v > -1.0 && v < kTableCodes)) return step(nodes, capacity, id, row, cls);
      b = h.codes[static_cast<int32_t>(v)];
      if (b == 0) b = h.unplaced;
    }
  } else if (!vek_is_missing_bits(bits)) {
    switch (h.kind) {
      case kHopLt: b = 1 + !(v < h.cut); break;
      case kHopLe: b = 1 + !(v <= h.cut); break;
      case kHopGe: b = 1 + !(v >= h.cut); break;
      default: b = 1 + !(v > h.cut); break;
    }
  }
  if (b < 1 || b > h.branches) return 0;
  const int32_t next = h.first_child + b - 1;
  return next >= 1 && next < capacity ? next : 0;
}

// The node where each of `count` rows ends by the table: a node that needs it or drops it, or -1
// when the general way must route it.  Reads the table only: it runs on worker threads.  The
// rows of a run walk down the tree a step of each in turn, so that the reads of one row's values
// do not wait for another's.

// The rows remembered and ended above are added to tally[0] and tally[1], those outside the tree's
// bag (not walked) to tally[2] (the counters are added to once a routing, not by every thread at
// every run of rows).
int64_t route_rows(const Node *nodes, const Hop *hops, int32_t capacity, int32_t root, const double *rows, int64_t count,
                   int32_t values, int32_t *ends, int16_t *classes, const Remembered *memo, int64_t *tally) {
  // The rows whose walk ends at once (where it ended before, or at the node above that drops its
  // rows) are met first, a run of rows at a time; the others then walk from the node they start
  // at, the value that node reads asked for a few walks ahead, and each value further down asked
  // for a round before it is read.
  // Reading ahead whole rows would read far more than a walk reads: the routing's time is that
  // of the memory.
  constexpr int32_t kRun = 256;
  // Two runs' walkers: the next run is met before this one walks, so that the values its first
  // walkers read are asked for while this run's last walkers step.
  int32_t walkers_of[2][kRun], from_of[2][kRun], met[2] = {0, 0};
  int64_t started = 0, general = 0, above = 0, outside = 0;
  auto meet_run = [&](int64_t base, int32_t *walkers, int32_t *from) {
    const int32_t m = static_cast<int32_t>(std::min<int64_t>(kRun, count - base));
    int32_t w = 0;
    if (memo == nullptr) {
      for (int32_t g = 0; g < m; ++g) {
        walkers[w] = g;
        from[w++] = root;
      }
      return w;
    }
    auto meet = [&](int32_t g) {
      const int64_t k = base + g;
      const int32_t was = memo->ends[k];
      const uint8_t start = was >= 1 && was < capacity ? memo->starts[was] : 0;
      if (start == 0) {
        walkers[w] = g;
        from[w++] = root;
        return;
      }
      ++started;
      if (start < kEndsThere) {
        walkers[w] = g;
        from[w++] = was;
        return;
      }
      // The walk ends where it ended before (the node is not read), or at the node above it that
      // drops its rows in this pass; the row stays remembered where it was.
      if (start == kEndsThere) {
        ends[k] = was;
      } else {
        ends[k] = memo->above[was];
        ++above;
      }
    };
    if (memo->bags == nullptr) {
      for (int32_t g = 0; g < m; ++g) meet(g);
    } else {
      // Rows outside the tree's bag end at its root, unwalked (a row's feed in the tree reads
      // nothing more of it); the others are met bit by bit, without a branch on each row's bit.
      std::fill(ends + base, ends + base + m, root);
      int32_t in_bag = 0;
      for (int32_t x = 0; 64 * x < m; ++x) {
        uint64_t bits = bits_from(memo->bags, memo->first + base + 64 * x, m - 64 * x);
        in_bag += __builtin_popcountll(bits);
        for (; bits != 0; bits &= bits - 1) meet(64 * x + __builtin_ctzll(bits));
      }
      outside += m - in_bag;
    }
    return w;
  };
  // The value a walker's first step reads, asked for.
  auto ask = [&](const double *run, int32_t g, int32_t id) {
    const int32_t c = hops[id].column;
    if (c >= 0) __builtin_prefetch(run + int64_t{g} * values + c);
  };
  // Run r is met, then run r - 1 walks.
  for (int64_t next_base = 0, now = 1; next_base < count + kRun; next_base += kRun, now ^= 1) {
    const int32_t *next_walkers = walkers_of[now ^ 1], *next_from = from_of[now ^ 1];
    const int32_t next_w = met[now ^ 1] = next_base < count ? meet_run(next_base, walkers_of[now ^ 1], from_of[now ^ 1]) : 0;
    const double *next_run = next_w > 0 ? rows + next_base * values : rows;
    if (next_base == 0) {
      for (int32_t j = 0; j < next_w && j < kAhead; ++j) ask(rows, next_walkers[j], next_from[j]);
      continue;
    }
    const int64_t base = next_base - kRun;
    int32_t *walkers = walkers_of[now], *from = from_of[now];
    int32_t w = met[now];
    // The walkers take a step each in turn, the value each first reads asked for a few walkers
    // ahead (past this run's last, the next run's first); those that walk on are kept for the next
    // round, the value their next step reads asked for at once, so that it is at hand when the
    // round comes back to them.  A plain end is taken at once (its step only names it), not on the
    // next round; a split whose children are all plain ends is not asked about the child it names.
    const double *run = rows + base * values;
    for (int32_t round = 0; w > 0; ++round) {
      int32_t on = 0;
      for (int32_t j = 0; j < w; ++j) {
        if (round == 0) {
          if (j + kAhead < w) {
            ask(run, walkers[j + kAhead], from[j + kAhead]);
          } else if (j + kAhead - w < next_w) {
            const int32_t q = static_cast<int32_t>(j + kAhead - w);
            ask(next_run, next_walkers[q], next_from[q]);
          }
        }
        const int32_t g = walkers[j], id = from[j];
        const int64_t k = base + g;
        int32_t next = hop(hops, nodes, capacity, id, rows + k * values, classes + k);
        if (next >= 1) {
          if (!hops[id].ends_below && hops[next].kind != kHopEnd) {
            const int32_t c = hops[next].column;
            if (c >= 0) __builtin_prefetch(run + int64_t{g} * values + c);
            walkers[on] = g;
            from[on++] = next;
            continue;
          }
          next = -(1 + next);
        }
        ends[k] = next == 0 ? -1 : -next - 1;
        general += ends[k] < 1;
        if (memo != nullptr) memo->ends[k] = ends[k] >= 1 ? ends[k] : 0;
      }
      w = on;
    }
  }
  tally[0] += started;
  tally[1] += above;
  tally[2] += outside;
  return general;
}

// The rows routed down each tree of a batch (roots[0 .. plants - 1]; the ends and classes of tree
// i at i * stride), a few rows at a time, so that a row's values are at hand for every tree.
int64_t route_trees(const Node *nodes, const Hop *hops, int32_t capacity, const int32_t *roots, int32_t plants, const double *rows,
                    int64_t count, int32_t values, int32_t *ends, int16_t *classes, int64_t stride,
                    const Remembered *memo = nullptr) {
  int64_t general = 0, tally[3] = {0, 0, 0};
  constexpr int64_t kRowsAtATime = 256;
  if (plants == 1) {
    // A batch's one tree remembers its walks at its own slot, as each tree of a larger batch does.
    Remembered tree = memo != nullptr ? *memo : Remembered{};
    if (memo != nullptr && memo->slots != nullptr) tree.ends = memo->ends + memo->slots[0] * memo->stride;
    if (memo != nullptr && memo->bags != nullptr && memo->slots != nullptr) tree.bags = memo->bags + memo->slots[0] * memo->words;
    general = route_rows(nodes, hops, capacity, roots[0], rows, count, values, ends, classes,
                         memo != nullptr ? &tree : nullptr, tally);
  }
  for (int64_t from = 0; plants > 1 && from < count; from += kRowsAtATime) {
    const int64_t n = std::min(kRowsAtATime, count - from);
    for (int32_t i = 0; i < plants; ++i) {
      const Remembered tree{memo != nullptr ? memo->ends + memo->slots[i] * memo->stride + from : nullptr,
                            memo != nullptr ? memo->starts : nullptr, 0, nullptr,
                            memo != nullptr ? memo->above : nullptr,
                            memo != nullptr && memo->bags != nullptr ? memo->bags + memo->slots[i] * memo->words : nullptr,
                            0, memo != nullptr ? memo->first + from : 0};
      general += route_rows(nodes, hops, capacity, roots[i], rows + from * values, n, values, ends + i * stride + from,
                            classes + i * stride + from, memo != nullptr ? &tree : nullptr, tally);
    }
  }
  if (tally[0] != 0) syl_pass_remembered_starts.fetch_add(tally[0], std::memory_order_relaxed);
  if (tally[1] != 0) syl_pass_ended_above.fetch_add(tally[1], std::memory_order_relaxed);
  if (tally[2] != 0) syl_pass_rows_out_of_bag.fetch_add(tally[2], std::memory_order_relaxed);
  return general;
}

// prepare_targets' marks of n rows (a multiple of 16) whose ends are `ends`: ready[k] 1 where the
// row's end feeds it (not counting its class) and the model keeps its target for `plant`; the rows
// whose end feeds them but whose targets are to be made, 16 a word of `fresh`.  An end's byte is
// read as the low byte of the 4 from it (the table leaves room for them past its last end).
__attribute__((target("avx512f,avx512bw,avx512vl"))) void mark_ready_wide(const int32_t *ends, const uint8_t *bytes,
                                                                         const int32_t *plants, int32_t plant,
                                                                         uint8_t *ready, int64_t n, uint16_t *fresh) {
  const __m512i one = _mm512_set1_epi32(1), zero = _mm512_setzero_si512();
  const __m512i feeds = _mm512_set1_epi32(kEndFeed), looked = _mm512_set1_epi32(kEndFeed | kEndCounts);
  const __m512i kept_for = _mm512_set1_epi32(plant);
  for (int64_t g = 0; g < n; g += 16) {
    const __m512i e = _mm512_loadu_si512(ends + g);
    const __mmask16 known = _mm512_cmpge_epi32_mask(e, one);
    const __m512i b = _mm512_mask_i32gather_epi32(zero, known, e, bytes, 1);
    const __mmask16 feed = _mm512_mask_cmpeq_epi32_mask(known, _mm512_and_si512(b, looked), feeds);
    const __mmask16 kept = _mm512_cmpeq_epi32_mask(_mm512_loadu_si512(plants + g), kept_for);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(ready + g), _mm_maskz_set1_epi8(feed & kept, 1));
    fresh[g / 16] = static_cast<uint16_t>(feed & ~kept);
  }
}

// mark_ready_wide in 256-bit vectors: eight rows at a time, two to a word of `fresh`.
__attribute__((target("avx2"))) void mark_ready_avx2(const int32_t *ends, const uint8_t *bytes, const int32_t *plants,
                                                     int32_t plant, uint8_t *ready, int64_t n, uint16_t *fresh) {
  const __m256i zero = _mm256_setzero_si256(), low = _mm256_set1_epi32(0xFF);
  const __m256i feeds = _mm256_set1_epi32(kEndFeed), looked = _mm256_set1_epi32(kEndFeed | kEndCounts);
  const __m256i kept_for = _mm256_set1_epi32(plant);
  for (int64_t g = 0; g < n; g += 8) {
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ends + g));
    const __m256i known = _mm256_cmpgt_epi32(e, zero);
    const __m256i b =
        _mm256_and_si256(_mm256_mask_i32gather_epi32(zero, reinterpret_cast<const int *>(bytes), e, known, 1), low);
    const __m256i feed = _mm256_and_si256(known, _mm256_cmpeq_epi32(_mm256_and_si256(b, looked), feeds));
    const __m256i kept =
        _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(plants + g)), kept_for);
    // The eight marks as bytes of 0 or 1, in the lanes' order.
    const __m256i marks = _mm256_and_si256(_mm256_and_si256(feed, kept), _mm256_set1_epi32(1));
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(marks), _mm256_extracti128_si256(marks, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(ready + g), _mm_packs_epi16(words, words));
    const auto feed_bits = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(feed)));
    const auto kept_bits = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(kept)));
    const auto lanes = static_cast<uint16_t>((feed_bits & ~kept_bits) & 0xFF);
    if ((g & 8) == 0) fresh[g / 16] = lanes;
    else fresh[g / 16] = static_cast<uint16_t>(fresh[g / 16] | (lanes << 8));
  }
}

// Whether a row of end `end` (0 or below for a row that reached none) feeds its node, not counting
// its class, by the end's flags: the rule the ready marks' vector paths take lane by lane.
inline bool end_feeds(int32_t end, const uint8_t *bytes) {
  return (bytes[end >= 1 ? end : 0] & (kEndFeed | kEndCounts)) == kEndFeed && end >= 1;
}

void prepare_targets(const Node *nodes, const Prep &p, double *rows, int64_t from, int64_t count, int32_t values,
                     const int32_t *ends, uint8_t *ready) {
  const KelGbmKeptTargets &t = p.kept;
  // With the targets kept apart, a kept target goes there alone: the row's place is written only
  // when the row is handed on by itself, and the feeds of held rows read the working target (and,
  // in a sorted block, a stratum in its column) apart.
  const bool apart = p.targets != nullptr;
  const bool stratum_is_target = p.strata != nullptr && p.stratum_column == t.position;
  int64_t made = 0, spared = 0;
  // The rows whose targets are made, a few at a time (their walks of the trees taken together).
  int64_t fresh[KEL_GBM_FRESH_AT_ONCE], js[KEL_GBM_FRESH_AT_ONCE];
  double *fresh_rows[KEL_GBM_FRESH_AT_ONCE];
  int32_t pending = 0;
  // The counters, shared by the routing threads, added to once a call.
  auto add_tallies = [](int64_t ready_rows, int64_t spared_rows) {
    syl_pass_ready_targets.fetch_add(ready_rows, std::memory_order_relaxed);
    if (spared_rows != 0) kel_gbm_known_leaf_rows.fetch_add(spared_rows, std::memory_order_relaxed);
  };
  auto make_fresh = [&]() {
    bool done[KEL_GBM_FRESH_AT_ONCE];
    kel_gbm_fresh_targets(t, fresh_rows, js, pending, done, &spared);
    for (int32_t i = 0; i < pending; ++i) {
      if (!done[i]) continue;
      const int64_t k = fresh[i];
      const double *row = fresh_rows[i];
      ready[k] = 1;
      ++made;
      if (apart) p.targets[from + k] = row[t.position];
      if (p.strata != nullptr) p.strata[from + k] = row[p.stratum_column];
    }
    pending = 0;
  };
  // The common case, kept targets apart and no strata or strata of the target itself: each row's
  // ready mark and kept target (and stratum) written without a branch on its node, as the rows of
  // nodes that feed and nodes that drop come mixed (a row not ready has its target written before
  // it is read, or is never read).
  const uint8_t *bytes = p.end_bytes;
  if (apart && (p.strata == nullptr || stratum_is_target) && bytes != nullptr && p.first_observation + from >= 0 &&
      p.first_observation + from + count <= t.count) {
    const int32_t *plants = t.plants + p.first_observation + from;
    const double *kept_values = t.values + p.first_observation + from;
    double *targets = p.targets + from;
    double *strata = p.strata != nullptr ? p.strata + from : nullptr;
    int64_t k = 0;
    const bool wide = kel_cpu_avx512();
    if (wide || kel_cpu_avx2()) {
      // Sixteen rows at a time, a run of rows after another: the run's kept targets copied and its
      // ready marks written, then the rows whose targets are made taken in their order (each
      // writing its target over the copied one), as the loop below takes them.
      constexpr int64_t kRun = 256;
      uint16_t fresh_lanes[kRun / 16];
      for (; k + kRun <= count; k += kRun) {
        if (targets != kept_values) std::memcpy(targets + k, kept_values + k, 8 * kRun);
        if (strata != nullptr && strata != kept_values) std::memcpy(strata + k, kept_values + k, 8 * kRun);
        if (wide) mark_ready_wide(ends + k, bytes, plants + k, t.plant, ready + k, kRun, fresh_lanes);
        else mark_ready_avx2(ends + k, bytes, plants + k, t.plant, ready + k, kRun, fresh_lanes);
        for (int64_t l = 0; l < kRun / 16; ++l)
          for (uint32_t lanes = fresh_lanes[l]; lanes != 0; lanes &= lanes - 1) {
            const int64_t r = k + 16 * l + __builtin_ctz(lanes);
            fresh[pending] = r;
            js[pending] = p.first_observation + from + r;
            fresh_rows[pending++] = rows + r * values;
            if (pending == KEL_GBM_FRESH_AT_ONCE) make_fresh();
          }
      }
    }
    for (; k < count; ++k) {
      const int32_t end = ends[k];
      const bool feed = end_feeds(end, bytes);
      const bool kept = plants[k] == t.plant;
      ready[k] = static_cast<uint8_t>(feed & kept);
      targets[k] = kept_values[k];
      if (strata != nullptr) strata[k] = kept_values[k];
      if (feed && !kept) {
        fresh[pending] = k;
        js[pending] = p.first_observation + from + k;
        fresh_rows[pending++] = rows + k * values;
        if (pending == KEL_GBM_FRESH_AT_ONCE) make_fresh();
      }
    }
    if (pending > 0) make_fresh();
    add_tallies(made, spared);
    return;
  }
  for (int64_t k = 0; k < count; ++k) {
    ready[k] = 0;
    const int32_t end = ends[k];
    if (end < 1 || nodes[end].state != kFeed || nodes[end].counts != nullptr) continue;
    const int64_t j = p.first_observation + from + k;
    if (j < 0 || j >= t.count) continue;
    double *row = rows + k * values;
    if (t.plants[j] != t.plant) {
      fresh[pending] = k;
      js[pending] = j;
      fresh_rows[pending++] = row;
      if (pending == KEL_GBM_FRESH_AT_ONCE) make_fresh();
      continue;
    }
    const double v = t.values[j];
    ready[k] = 1;
    if (apart) {
      p.targets[from + k] = v;
      if (p.strata != nullptr) p.strata[from + k] = stratum_is_target ? v : row[p.stratum_column];
      continue;
    }
    row[t.position] = v;
    if (p.strata != nullptr) p.strata[from + k] = row[p.stratum_column];
  }
  if (pending > 0) make_fresh();
  add_tallies(made, spared);
}

}  // namespace

namespace {

// The most shares of a boosting block a thread: a few, so that the last ones fill the time of a
// thread held up; each share's counts by end are summed up after (Sorting).
constexpr int32_t kSharesPerThread = 8;

// The shares' counts lie side by side (a plant of few ends puts several shares' in one cache
// line): a share counts in an array of its own on its stack and writes the counts out at the end.
constexpr int32_t kOwnSlots = 512;

// A node's code for count_rows: its sort slot, with kNeedsReady when the row must have its
// working target ready (a node that feeds); kOdd for a node whose rows cannot go sorted.
constexpr int32_t kNeedsReady = int32_t{1} << 30, kOdd = -1;
// The most node identifiers whose codes a share looks up in an array of its own.
constexpr int32_t kOwnCodes = 4096;

int32_t sort_code(const Table &t, const Node &n) {
  // A row its node drops needs no working target.
  if (n.state == kDrop) return n.sort_slot;
  if (n.state != kFeed || n.counts != nullptr || !n.holds || (n.sampled && !t.defer_admits)) return kOdd;
  return n.sort_slot | kNeedsReady;
}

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
  bool odd = false;
  const int32_t *const ends = s.ends;
  const uint8_t *const ready = s.ready;
  int32_t *const slots = s.slots;
  // The ends' codes by node identifier at hand, from the plant's lowest node (when its tree's
  // identifiers are not too many): each row reads one word, not its node.  An identifier that is no
  // numbered end is odd, as its node is; those below the lowest node have no state.
  const int32_t low = std::clamp(t.first, 1, t.capacity);
  const bool at_hand = t.capacity - low <= kOwnCodes;
  int32_t codes[kOwnCodes];
  if (at_hand) {
    std::fill(codes, codes + (t.capacity - low), kOdd);
    for (int32_t slot = 0; slot < t.sort_slots; ++slot) {
      const int32_t id = t.sort_ends[slot];
      if (id >= low && id < t.capacity && t.nodes[id].sort_slot == slot) codes[id - low] = sort_code(t, t.nodes[id]);
    }
  }
  for (int32_t k = from; k < to; ++k) {
    const int32_t end = ends[k];
    int32_t code = kOdd;
    if (!at_hand) code = end >= 1 ? sort_code(t, t.nodes[end]) : kOdd;
    else if (end >= low && end < t.capacity) code = codes[end - low];
    if (code < 0 || ((code & kNeedsReady) != 0 && ready[k] == 0)) {
      odd = true;
      break;
    }
    const int32_t slot = code & ~kNeedsReady;
    slots[k] = slot;
    if (counts[slot]++ == 0) firsts[slot] = k;
  }
  s.odd[index] = odd;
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
  const int32_t *const slots = s.slots;
  int32_t *const order = s.order;
  if (own) {
    // Whether each end feeds its rows, at hand.
    bool feeds[kOwnSlots];
    for (int32_t slot = 0; slot < t.sort_slots; ++slot) feeds[slot] = t.nodes[t.sort_ends[slot]].state == kFeed;
    for (int32_t k = from; k < to; ++k) {
      const int32_t slot = slots[k];
      if (feeds[slot]) order[next[slot]++] = k;
    }
    std::copy(own_next, own_next + t.sort_slots, shared_next);
    return;
  }
  for (int32_t k = from; k < to; ++k) {
    const int32_t slot = slots[k];
    if (t.nodes[t.sort_ends[slot]].state == kFeed) order[next[slot]++] = k;
  }
}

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

// The share's rows at .. at + n - 1 routed, and their starts made when the share makes them.
int64_t route_piece(const Share *s, int64_t at, int64_t n) {
  Remembered memo = s->memo;
  if (memo.ends != nullptr) memo.ends += at;
  memo.first += at;
  const double *rows = s->rows + at * s->values;
  const int64_t general = route_trees(s->nodes, s->hops, s->capacity, s->roots, s->plants, rows, n, s->values, s->ends + at,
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

}  // namespace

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
int64_t route_block(const Node *nodes, const Hop *hops, int32_t capacity, const int32_t *roots, int32_t plants, double *block,
                    int64_t count, int32_t values, int32_t threads, int32_t *ends, int16_t *classes, int64_t stride,
                    const Prep *prep, uint8_t *ready, Sorting *sorting,
                    const Remembered *memo, const RowStarts *starts) {
  // A forest's block goes a piece at a time, so that a share that is held up (a thread taken
  // from the step for a while) leaves its rows to the others; a boosting block's shares sort
  // their own rows, and are several a thread, each taken by the next thread free.
  const bool pieced = prep == nullptr && sorting == nullptr;
  // Rows walked down every tree of the batch: least rows' walks a share at least (a boosting
  // block's share a quarter of that, so that a block of a few hundred thousand rows still makes
  // several shares a thread).
  const int64_t least = std::max<int64_t>(pieced ? syl_pass_route_share_rows : syl_pass_route_share_rows / 4, 1),
                walks = count * std::max(plants, 1);
  const int64_t most = pieced ? threads : std::min<int64_t>(kMaxShares, int64_t{threads} * kSharesPerThread);
  const int32_t shares = walks >= least * 2 ? static_cast<int32_t>(std::min<int64_t>(most, walks / least)) : 1;
  if (shares <= 1 || threads <= 1) {
    if (sorting != nullptr) sorting->shares = 0;
    const int64_t general = route_trees(nodes, hops, capacity, roots, plants, block, count, values, ends, classes, stride, memo);
    if (prep != nullptr) prepare_targets(nodes, *prep, block, 0, count, values, ends, ready);
    if (starts != nullptr) start_rows(*starts, block, 0, count, values);
    return general;
  }
  Share share[kMaxShares];
  void *items[kMaxShares];
  Pieces pieces;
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
    share[i] = Share{nodes, hops, capacity, roots, plants, values, block + from * values, std::min(each, count - from),
                     ends + from, classes + from, stride, prep, from, ready != nullptr ? ready + from : nullptr,
                     sorting, i, Remembered{memo != nullptr ? memo->ends + from : nullptr,
                                            memo != nullptr ? memo->starts : nullptr,
                                            memo != nullptr ? memo->stride : 0, memo != nullptr ? memo->slots : nullptr,
                                            memo != nullptr ? memo->above : nullptr,
                                            memo != nullptr ? memo->bags : nullptr, memo != nullptr ? memo->words : 0,
                                            memo != nullptr ? memo->first + from : 0},
                     0, starts, pieced ? &pieces : nullptr};
    items[i] = &share[i];
  }
  kel_par_run_on(threads, shares, route_share, items);
  int64_t general = 0;
  for (int32_t i = 0; i < shares; ++i) general += share[i].general;
  if (sorting == nullptr) return general;
  for (int32_t i = 0; i < shares; ++i)
    if (sorting->odd[i]) sorting->shares = 0;
  return general;
}

}  // namespace syl_pfast

int syl_pass_mark_ready(int path, const int32_t *ends, const uint8_t *bytes, const int32_t *plants, int32_t plant,
                        uint8_t *ready, int64_t n, uint16_t *fresh) {
  using namespace syl_pfast;
  if (n < 0 || n % 16 != 0) return -1;
  switch (path) {
    case 0:
      for (int64_t k = 0; k < n; ++k) {
        const int32_t end = ends[k];
        const bool feed = end_feeds(end, bytes);
        const bool kept = plants[k] == plant;
        ready[k] = static_cast<uint8_t>(feed & kept);
        if (k % 16 == 0) fresh[k / 16] = 0;
        if (feed && !kept) fresh[k / 16] = static_cast<uint16_t>(fresh[k / 16] | (1u << (k % 16)));
      }
      return 0;
    case 1:
      if (!kel_cpu_avx2()) return -1;
      mark_ready_avx2(ends, bytes, plants, plant, ready, n, fresh);
      return 0;
    case 2:
      if (!kel_cpu_avx512()) return -1;
      mark_ready_wide(ends, bytes, plants, plant, ready, n, fresh);
      return 0;
    default:
      return -1;
  }
}
