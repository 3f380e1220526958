// The order in which the three-way quicksort (kel805) leaves a nominal input's rows, found without
// a branch on the keys.  The quicksort's partition of a range around its pivot v is a fixed
// function of the class of each key (below, equal to or above v):
//  - the scan from the left passes the rows below v and those equal to it, and stops at a row
//    above it; the scan from the right passes the rows above and equal, and stops at a row below;
//    the two rows are exchanged.  So the k-th row above v met from the left changes place with the
//    k-th row below it met from the right, and the scans meet where the left one has passed as
//    many rows not equal to v as there are rows below v in the range: it stops at the next such
//    row (or past the range).
//  - a row equal to v that the left scan meets goes to the next place of the left end; the row
//    below v it displaces (the first of the rows below v gathered so far) goes behind the last of
//    them.  The rows below v behave as a queue: each place the scan passes puts one row at its
//    back (the row itself, the row below v exchanged for it, or the queue's own front), and each
//    row equal to v takes one off its front.  The right side is the same turned round.
//  - the equal rows are then moved to the middle and the two sides are pushed as ranges.
// Here each row is a word, its level above its row number, the queues are filled by selects (a
// row exchanged from the other side is held as its number among the exchanges until that side has
// been scanned), the range rewritten from them, and the exchanges that bring the equal rows to the
// middle done as there.  Small ranges take the quicksort's own insertion sort.  The rows (keys and
// companions) are moved once, at the end.
#define DSUP_MODULE "kelatom"
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/data/kelcpu.h"
#include "kel/data/kelsort.h"
#include "kel/search/kelsearch.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int kStackRanges = 41;  // as the quicksort's
constexpr int kRowBits = 24;      // a word: the level (below 128) above 24 bits of row number
constexpr uint32_t kRowMask = (uint32_t{1} << kRowBits) - 1;
constexpr uint32_t kExchanged = uint32_t{1} << 31;  // marks a word that stands for an exchanged row
constexpr int32_t kLevels = KEL_COUNTED_LEVELS;

int32_t med3(int32_t a, int32_t b, int32_t c) {
  if (a < b) return b < c ? b : (c > a ? c : a);
  return b > c ? b : (c < a ? c : a);
}

// Work arrays of n + 9 words each (n + 1 in use, 8 spare for the groups of 8).
struct Work {
  uint32_t *row;  // the word now at each place
  uint32_t *q;    // the left side's Side arrays (its own rows are below v, the other's above)
  uint32_t *el;
  uint32_t *pg;
  uint32_t *r;    // the right side's (its own rows above v, the other's below)
  uint32_t *er;
  uint32_t *pl;
};

// One side's scan: its queue of the rows of its own side, the rows equal to v it met in turn and
// the rows of the other side it met (that side's exchanges take them in turn).  take() passes a
// row, given the all-ones masks of its being the side's own kind or the other's (neither: equal).
struct Side {
  uint32_t *queue, *equal, *other;
  int64_t h = 0, t = 0, ne = 0, k = 0;
  void take(uint32_t self, uint32_t own, uint32_t exchanged) {
    const uint32_t same = ~(own | exchanged), front = queue[h];
    queue[t++] = (self & own) | ((kExchanged | static_cast<uint32_t>(k)) & exchanged) | (front & same);
    other[k] = self;
    k += exchanged & 1;
    equal[ne] = self;
    ne += same & 1;
    h += same & 1;
  }
};

// The word u, or for an exchanged row's mark the row it stands for in `rows`.
inline uint32_t resolved(uint32_t u, const uint32_t *rows) {
  const uint32_t m = 0u - (u >> 31);
  return (rows[u & ~kExchanged & m] & m) | (u & ~m);
}

std::atomic<int32_t> base_words{0};

#if defined(__x86_64__)
// For each 8-bit lane mask m: the places of its set lanes in turn (then 0s), and each lane's count
// of the set lanes before it.
struct LaneTables {
  alignas(32) int32_t packed[256][8];
  alignas(32) int32_t before[256][8];
};
constexpr LaneTables lane_tables() {
  LaneTables t{};
  for (int m = 0; m < 256; ++m) {
    int c = 0;
    for (int j = 0; j < 8; ++j) {
      t.before[m][j] = c;
      if ((m >> j) & 1) t.packed[m][c++] = j;
    }
    for (; c < 8; ++c) t.packed[m][c] = 0;
  }
  return t;
}
constexpr LaneTables kLanes = lane_tables();

// A side's scan over 8 places at a time, as Side::take passes them one by one: the places from
// `place` on (offset `offset` from the range's end, ascending from the left end, descending from
// the right; `start` the offset of `place`), while 8 of the `count` places are left and no group of 8 holds the row the scan stops at
// (the left scan: the next row not equal to v once it has passed `allowed` of them) or an equal
// row whose queue front is one of the group's own places (the queue is shorter than the group's
// equal rows).  Returns the places passed; ne and k are the side's counts.  Each group: the rows'
// classes by two unsigned compares, the counts before each lane from a table, the fronts by one
// gather, the queue entries by one store and the equal and other-side rows packed by a permute.
template <bool Left>
__attribute__((target("avx2,popcnt"), noinline)) int64_t scan_groups_avx2(const uint32_t *A, int64_t place,
                                                                         int64_t start, int64_t count, uint32_t vlo,
                                                                         uint32_t vhi,
                                                                         int64_t allowed, uint32_t *queue,
                                                                         uint32_t *equal, uint32_t *other,
                                                                         int64_t *ne_io, int64_t *k_io) {
  const __m256i flip = _mm256_set1_epi32(static_cast<int32_t>(0x80000000u));
  const __m256i lo = _mm256_set1_epi32(static_cast<int32_t>(vlo ^ 0x80000000u));
  const __m256i hi = _mm256_set1_epi32(static_cast<int32_t>((vhi - 1) ^ 0x80000000u));
  const __m256i mark = _mm256_set1_epi32(static_cast<int32_t>(kExchanged));
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  int64_t ne = *ne_io, k = *k_io, done = 0;
  for (; done + 8 <= count; done += 8) {
    __m256i self;
    if (Left) {
      self = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(A + place + done));
    } else {
      self = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(A + place - done - 7));
      self = _mm256_permutevar8x32_epi32(self, reverse);
    }
    const __m256i key = _mm256_xor_si256(self, flip);
    const __m256i below = _mm256_cmpgt_epi32(lo, key);   // self < vlo
    const __m256i above = _mm256_cmpgt_epi32(key, hi);   // self >= vhi
    const __m256i own = Left ? below : above, exchanged = Left ? above : below;
    const int m_exchanged = _mm256_movemask_ps(_mm256_castsi256_ps(exchanged));
    const int m_equal = 0xff & ~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(below, above)));
    const int64_t equals = _mm_popcnt_u32(static_cast<unsigned>(m_equal));
    const int64_t offset = start + done;  // the group's first place from the range's end
    if (Left && 8 - equals > allowed - (offset - ne)) break;  // the scan stops in this group
    if (equals > 0 && ne + equals - 1 >= offset) break;      // a front among the group's places
    const __m256i ne_at = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(ne)),
                                           _mm256_load_si256(reinterpret_cast<const __m256i *>(kLanes.before[m_equal])));
    const __m256i k_at = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(k)),
                                          _mm256_load_si256(reinterpret_cast<const __m256i *>(kLanes.before[m_exchanged])));
    const __m256i same = _mm256_andnot_si256(_mm256_or_si256(below, above), _mm256_set1_epi32(-1));
    const __m256i front = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int *>(queue),
                                                      ne_at, same, 4);
    const __m256i entry = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(self, own),
                                                          _mm256_and_si256(_mm256_or_si256(mark, k_at), exchanged)),
                                          front);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(queue + offset), entry);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(other + k),
                        _mm256_permutevar8x32_epi32(
                            self, _mm256_load_si256(reinterpret_cast<const __m256i *>(kLanes.packed[m_exchanged]))));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(equal + ne),
                        _mm256_permutevar8x32_epi32(
                            self, _mm256_load_si256(reinterpret_cast<const __m256i *>(kLanes.packed[m_equal]))));
    ne += equals;
    k += _mm_popcnt_u32(static_cast<unsigned>(m_exchanged));
  }
  *ne_io = ne;
  *k_io = k;
  return done;
}

// to[j] = resolved(from[j], rows) (Ahead; else to[-j]) for j below count, 8 at a time while 8 are
// left: the words an exchange mark stands for by one gather.  Returns the words done.
template <bool Ahead>
__attribute__((target("avx2"), noinline)) int64_t resolve_groups_avx2(int64_t count, const uint32_t *from,
                                                                      const uint32_t *rows, uint32_t *to) {
  const __m256i index_bits = _mm256_set1_epi32(static_cast<int32_t>(~kExchanged));
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  int64_t j = 0;
  for (; j + 8 <= count; j += 8) {
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + j));
    const __m256i marked = _mm256_srai_epi32(u, 31);
    const __m256i v = _mm256_mask_i32gather_epi32(u, reinterpret_cast<const int *>(rows),
                                                  _mm256_and_si256(u, index_bits), marked, 4);
    if (Ahead) _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + j), v);
    else _mm256_storeu_si256(reinterpret_cast<__m256i *>(to - j - 7), _mm256_permutevar8x32_epi32(v, reverse));
  }
  return j;
}
#endif

// Sorts w.row[0 .. n-1] by level as quick_sort sorts the keys: false when its range stack would
// overflow or the scans do not pair up (the caller then leaves the rows to the quicksort).  rows[l]
// = the rows of levels below l.  Every range the quicksort pushes holds the rows of the levels in
// an interval, and all of them: the rows below v there are counted from `rows`, and a range of one
// level is left as the quicksort leaves it (its scan passes every row and moves none).
bool order(int64_t n, const Work &w, const int64_t *rows, bool wide) {
  uint32_t *A = w.row;
  auto level = [&](int64_t p) { return static_cast<int32_t>(A[p] >> kRowBits); };
  auto swap = [&](int64_t i, int64_t j) {
    const uint32_t t = A[i];
    A[i] = A[j];
    A[j] = t;
  };
  if (n <= 1) return true;
  int64_t stack_lo[kStackRanges];
  int64_t stack_hi[kStackRanges];
  int32_t stack_first[kStackRanges];  // the levels of the range: first .. last
  int32_t stack_last[kStackRanges];
  int top = 0;
  stack_lo[top] = 0;
  stack_hi[top] = n - 1;
  stack_first[top] = 0;
  stack_last[top] = kLevels - 1;
  ++top;
  while (top > 0) {
    --top;
    const int64_t low = stack_lo[top];
    const int64_t high = stack_hi[top];
    const int32_t first = stack_first[top], last = stack_last[top];
    const int64_t m = high - low + 1;
    int32_t l0 = first;  // the range's lowest level
    while (l0 < last && rows[l0 + 1] == rows[l0]) ++l0;
    if (rows[l0 + 1] - rows[l0] == m) continue;  // one level
    if (m <= 10) {
      for (int64_t i = low + 1; i <= high; ++i)
        for (int64_t j = i; j > low && level(j - 1) > level(j); --j) swap(j - 1, j);
      continue;
    }
    int32_t v;
    if (m <= 40) {
      v = med3(level(low), level(low + m / 2), level(high));
    } else {
      const int64_t s = m / 8, q = m / 4, mid = low + m / 2;
      v = med3(med3(level(low), level(low + s), level(low + q)), med3(level(mid - s), level(mid), level(mid + s)),
               med3(level(high - q), level(high - s), level(high)));
    }
    const uint32_t vlo = static_cast<uint32_t>(v) << kRowBits, vhi = static_cast<uint32_t>(v + 1) << kRowBits;
    const int64_t nl = rows[v] - rows[first];
    // The left side: places from low on, until the scan would pass one more row not equal to v than
    // there are rows below v.
    // The scan has passed i - low places, ne of them equal to v (its queue's front is ne: each
    // equal row takes one off it), so i - low - ne rows not equal to v.
    Side left{w.q, w.el, w.pg};
    int64_t i = low;
    {
      uint32_t *const queue = w.q, *const equal = w.el, *const other = w.pg;
      const int64_t stop = low + nl;  // the scan stops at a row not equal to v once i - ne = stop
      int64_t ne = 0, k = 0;
      bool stopped = false;
      // Groups of 8 places where they can be passed at once, and 8 places one by one after each.
      while (!stopped && i <= high) {
#if defined(__x86_64__)
        if (wide) i += scan_groups_avx2<true>(A, i, i - low, high + 1 - i, vlo, vhi, nl, queue, equal, other, &ne, &k);
#endif
        const int64_t end = i + 8 < high + 1 ? i + 8 : high + 1;
        for (; i < end; ++i) {
          const uint32_t self = A[i];
          const uint32_t below = 0u - (self < vlo ? 1u : 0u), above = 0u - (self >= vhi ? 1u : 0u);
          const uint32_t same = ~(below | above);
          if (static_cast<int>(i - ne >= stop) & static_cast<int>(same == 0)) {
            stopped = true;
            break;
          }
          const uint32_t front = queue[ne];
          queue[i - low] = (self & below) | ((kExchanged | static_cast<uint32_t>(k)) & above) | (front & same);
          other[k] = self;
          k += above & 1;
          equal[ne] = self;
          ne += same & 1;
        }
      }
      left.t = i - low;
      left.h = left.ne = ne;
      left.k = k;
    }
    const int64_t b = i;
    // The right side: places high down to b.
    Side right{w.r, w.er, w.pl};
    {
      uint32_t *const queue = w.r, *const equal = w.er, *const other = w.pl;
      int64_t ne = 0, k = 0;
      int64_t j = high;
      while (j >= b) {
#if defined(__x86_64__)
        if (wide) j -= scan_groups_avx2<false>(A, j, high - j, j - b + 1, vlo, vhi, 0, queue, equal, other, &ne, &k);
#endif
        const int64_t end = j - 8 > b - 1 ? j - 8 : b - 1;
        for (; j > end; --j) {
          const uint32_t self = A[j];
          const uint32_t above = 0u - (self >= vhi ? 1u : 0u), below = 0u - (self < vlo ? 1u : 0u);
          const uint32_t same = ~(below | above);
          const uint32_t front = queue[ne];
          queue[high - j] = (self & above) | ((kExchanged | static_cast<uint32_t>(k)) & below) | (front & same);
          other[k] = self;
          k += below & 1;
          equal[ne] = self;
          ne += same & 1;
        }
      }
      right.t = high - b + 1;
      right.h = right.ne = ne;
      right.k = k;
    }
    if (left.k != right.k) return false;
    // The range as the scans leave it: the equal rows of the left scan, its queue; the right
    // queue from its front at d down, then the equal rows of the right scan from high down.
    const int64_t a = low + left.ne, c = b - 1, d = high - right.ne;
    const int64_t below = left.t - left.h, above = right.t - right.h;
    std::memcpy(A + low, w.el, sizeof(uint32_t) * static_cast<size_t>(left.ne));
    int64_t j0 = 0;
#if defined(__x86_64__)
    if (wide) j0 = resolve_groups_avx2<true>(below, w.q + left.h, w.pl, A + a);
#endif
    for (int64_t j = j0; j < below; ++j) A[a + j] = resolved(w.q[left.h + j], w.pl);
    for (int64_t j = 0; j < right.ne; ++j) A[high - j] = w.er[j];
    j0 = 0;
#if defined(__x86_64__)
    if (wide) j0 = resolve_groups_avx2<false>(above, w.r + right.h, w.pg, A + d);
#endif
    for (int64_t j = j0; j < above; ++j) A[d - j] = resolved(w.r[right.h + j], w.pg);
    if (below == 0 && above == 0) continue;
    // Bring the equal keys from both ends into the middle.
    int64_t s = a - low < below ? a - low : below;
    for (int64_t j = 0; j < s; ++j) swap(low + j, b - s + j);
    s = d - c < high - d ? d - c : high - d;
    for (int64_t j = 0; j < s; ++j) swap(b + j, high - s + 1 + j);
    const int64_t lo_first = low, lo_last = low + below - 1;
    const int64_t hi_first = high - above + 1, hi_last = high;
    auto push = [&](int64_t l, int64_t u, int32_t f, int32_t g) -> bool {
      if (top >= kStackRanges) return false;
      stack_lo[top] = l;
      stack_hi[top] = u;
      stack_first[top] = f;
      stack_last[top] = g;
      ++top;
      return true;
    };
    bool ok = true;
    if (below > above) {
      if (below > 0) ok = push(lo_first, lo_last, first, v - 1);
      if (ok && above > 0) ok = push(hi_first, hi_last, v + 1, last);
    } else {
      if (above > 0) ok = push(hi_first, hi_last, v + 1, last);
      if (ok && below > 0) ok = push(lo_first, lo_last, first, v - 1);
    }
    if (!ok) return false;
  }
  return true;
}

// Whether every one of the n entries has the bits of the first: each has the bits of the one after
// it (the library's compare reads wide lines and stops at the first that differs).
bool all_alike(int64_t n, const double *a) {
  return n <= 1 || std::memcmp(a, a + 1, sizeof(double) * static_cast<size_t>(n - 1)) == 0;
}

// a[i] = a[row of word i] for every i (8-byte entries), through the buffer.
void gather(int64_t n, void *entries, const uint32_t *words, uint64_t *buffer) {
  if (entries == nullptr) return;
  auto *a = static_cast<uint64_t *>(entries);
  for (int64_t i = 0; i < n; ++i) buffer[i] = a[words[i] & kRowMask];
  std::memcpy(a, buffer, sizeof(uint64_t) * static_cast<size_t>(n));
}

// y[i] = y[row of word i] for every i (through the buffer), with the sums of KelLevelSums over the
// rows so ordered: rows[l] .. rows[l + 1] - 1 are level l's; wt holds the ordered weights.
void level_sums(int64_t n, double *y, const double *wt, const uint32_t *words, const int64_t *rows,
                uint64_t *buffer, KelLevelSums *sums) {
  auto *out = reinterpret_cast<double *>(buffer);
  const double centre = (y[words[0] & kRowMask] + y[words[n - 1] & kRowMask]) / 2;
  double total_weight = 0, total_centred = 0;
  for (int32_t l = 0; l < kLevels; ++l) {
    const int64_t first = rows[l], last = rows[l + 1];
    if (first == last) continue;
    const double h = y[words[first] & kRowMask];
    double W = 0, s1 = 0, s2 = 0;
    for (int64_t i = first; i < last; ++i) {
      const double yi = y[words[i] & kRowMask], wi = wt[i];
      out[i] = yi;
      const double d = yi - h;
      W += wi;
      s1 += wi * d;
      s2 += wi * d * d;
      total_weight += wi;
      total_centred += wi * (yi - centre);
    }
    sums->first[l] = h;
    sums->weight[l] = W;
    sums->centred[l] = s1;
    sums->squares[l] = s2;
  }
  sums->total_weight = total_weight;
  sums->total_centred = total_centred;
  std::memcpy(y, out, sizeof(double) * static_cast<size_t>(n));
}

// The word of each of the n keys (its level above its row number; level 0 for a key that is no
// whole level 0 .. 127), whether every key is such a level and whether a key has its sign bit set.
// L keys at a time (V: L doubles, I: L 32-bit integers, M: L 64-bit masks), the last ones alone;
// each key is tested as the key alone is.
#define KEL_WORDS_INLINE inline __attribute__((always_inline))

KEL_WORDS_INLINE void word_of_level(double v, uint32_t i, uint32_t *row, uint32_t &all, uint32_t &sign) {
  const bool in = (v >= 0) & (v < kLevels);
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const uint64_t keep = 0 - static_cast<uint64_t>(in);
  const uint64_t kept = bits & keep;  // v where it is a level, +0 elsewhere
  double vv;
  std::memcpy(&vv, &kept, sizeof vv);
  const int32_t l = static_cast<int32_t>(vv);
  all &= static_cast<uint32_t>(in) & static_cast<uint32_t>(static_cast<double>(l) == v);
  sign |= static_cast<uint32_t>(bits >> 63);
  *row = (static_cast<uint32_t>(l) << kRowBits) | i;
}

template <class V, class I, class M, int L>
KEL_WORDS_INLINE void words_in_lanes(int64_t n, const double *keys, uint32_t *row, uint32_t &all, uint32_t &sign) {
  M ok = M{} - 1, neg = M{};
  I index;
  for (int k = 0; k < L; ++k) index[k] = k;
  int64_t i = 0;
  for (; i + L <= n; i += L) {
    V v;
    std::memcpy(&v, keys + i, sizeof v);
    const M in = (v >= V{}) & (v < V{} + kLevels);
    M bits;
    std::memcpy(&bits, &v, sizeof bits);
    const M kept = bits & in;
    V vv;
    std::memcpy(&vv, &kept, sizeof vv);
    const I l = __builtin_convertvector(vv, I);
    ok &= in & (__builtin_convertvector(l, V) == v);
    neg |= bits;
    const I w = (l << kRowBits) | (index + static_cast<int32_t>(i));  // l below 128, i below 2^24
    std::memcpy(row + i, &w, sizeof w);
  }
  for (int k = 0; k < L; ++k) {
    all &= static_cast<uint32_t>(ok[k] != 0);
    sign |= static_cast<uint32_t>(static_cast<uint64_t>(neg[k]) >> 63);
  }
  for (; i < n; ++i) word_of_level(keys[i], static_cast<uint32_t>(i), row + i, all, sign);
}

typedef double LevelPair __attribute__((vector_size(16)));
typedef int64_t LevelPairMask __attribute__((vector_size(16)));
typedef int32_t LevelPairWords __attribute__((vector_size(8)));
typedef double LevelQuad __attribute__((vector_size(32)));
typedef int64_t LevelQuadMask __attribute__((vector_size(32)));
typedef int32_t LevelQuadWords __attribute__((vector_size(16)));

#if defined(__x86_64__)
// On a 64-byte boundary: the level sort after it keeps its place (48 bytes past a boundary)
// whatever the size of the code before it in the library; at a boundary it took about a tenth
// more time.
__attribute__((target("avx2"), noinline, aligned(64))) void words_avx2(int64_t n, const double *keys, uint32_t *row,
                                                          uint32_t &all, uint32_t &sign) {
  words_in_lanes<LevelQuad, LevelQuadWords, LevelQuadMask, 4>(n, keys, row, all, sign);
}
#endif

void words_of_levels(int64_t n, const double *keys, uint32_t *row, bool *levels, bool *negative_zero) {
  uint32_t all = 1, sign = 0;
#if defined(__x86_64__)
  if (kel_cpu_avx2() && base_words.load(std::memory_order_relaxed) == 0)
    words_avx2(n, keys, row, all, sign);
  else
#endif
    words_in_lanes<LevelPair, LevelPairWords, LevelPairMask, 2>(n, keys, row, all, sign);
  *levels = all != 0;
  *negative_zero = sign != 0;
}

}  // namespace

int kel_atom_level_sort(int64_t n, double *keys, double *c1, double *c2, double *c3) {
  int64_t rows[kLevels];
  bool counted = false;
  return kel_atom_level_sort_counted(n, keys, c1, c2, c3, rows, &counted);
}

int kel_atom_level_sort_counted(int64_t n, double *keys, double *c1, double *c2, double *c3, int64_t *level_rows,
                                bool *counted, KelLevelSums *sums) {
  *counted = false;
  if (sums != nullptr && (c1 == nullptr || c2 == nullptr || c3 != nullptr)) return DSUP_RAISE(323);
  if (n <= 10 || n > static_cast<int64_t>(kRowMask)) return kel805(n, keys, c1, c2, c3, nullptr);
  // Each array has 8 words to spare: the scans' groups store 8 words at a time.
  const int64_t words = (7 * (n + 9) + 1) & ~int64_t{1};  // even: the buffer after them is aligned
  const int64_t bytes = 4 * words + 8 * n;
  auto *block = static_cast<unsigned char *>(dsup_alloc_unzeroed(bytes));
  if (block == nullptr) return DSUP_NOMEM(bytes);
  auto *ints = reinterpret_cast<uint32_t *>(block);
  Work w{};
  uint32_t **parts[7] = {&w.row, &w.q, &w.el, &w.pg, &w.r, &w.er, &w.pl};
  for (int p = 0; p < 7; ++p) *parts[p] = ints + p * (n + 9);
  // Each queue's front is read before the scan knows whether it takes it: every place is set.
  std::memset(w.q, 0, sizeof(uint32_t) * static_cast<size_t>(n + 1));
  std::memset(w.r, 0, sizeof(uint32_t) * static_cast<size_t>(n + 1));
  w.pg[0] = w.pl[0] = 0;
  auto *buffer = reinterpret_cast<uint64_t *>(block + 4 * words);
  // Only whole levels 0 .. 127 (-0 among them, equal to 0 as the quicksort finds it) are words.
  bool levels = true, negative_zero = false;
  words_of_levels(n, keys, w.row, &levels, &negative_zero);
  // The rows of each level, counted in four tables so that rows of one level in a row do not wait
  // on each other's counts.
  int64_t rows[kLevels + 1] = {0};
  {
    int64_t part[4][kLevels] = {};
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
      ++part[0][w.row[i] >> kRowBits];
      ++part[1][w.row[i + 1] >> kRowBits];
      ++part[2][w.row[i + 2] >> kRowBits];
      ++part[3][w.row[i + 3] >> kRowBits];
    }
    for (; i < n; ++i) ++part[0][w.row[i] >> kRowBits];
    for (int32_t l = 0; l < kLevels; ++l) rows[l + 1] = rows[l] + part[0][l] + part[1][l] + part[2][l] + part[3][l];
  }
  int rc = 0;
  bool wide = false;
#if defined(__x86_64__)
  static const bool counts_bits = __builtin_cpu_supports("popcnt");  // the groups count lanes by it
  wide = kel_cpu_avx2() && counts_bits && base_words.load(std::memory_order_relaxed) == 0;
#endif
  if (levels && order(n, w, rows, wide)) {
    // Each key is its word's level, unless a key is -0 (which sorts as 0 and stays -0).
    if (negative_zero) gather(n, keys, w.row, buffer);
    else
      for (int64_t i = 0; i < n; ++i) keys[i] = static_cast<double>(w.row[i] >> kRowBits);
    // The companions from the first on, up to one not given, as kel805 takes them.  A companion
    // whose every entry has the bits of its first is left as it stands (any order of it is
    // itself); one that is a copy of the one before it (the count and the weight often are) is
    // that one's ordered entries again.  Both are told before any companion moves.
    double *given[3] = {c1, c2, c3};
    bool constant[3] = {false, false, false}, copy[3] = {false, false, false};
    int given_count = 0;
    while (given_count < 3 && given[given_count] != nullptr) ++given_count;
    for (int j = 0; j < given_count; ++j) {
      constant[j] = all_alike(n, given[j]);
      copy[j] = j > 0 && std::memcmp(given[j], given[j - 1], sizeof(double) * static_cast<size_t>(n)) == 0;
    }
    if (sums != nullptr && !negative_zero) {
      // The weights first (each gathered, a copy of the target too), then the target, its sums
      // taken as each row's target comes.
      if (!constant[1]) gather(n, c2, w.row, buffer);
      level_sums(n, c1, c2, w.row, rows, buffer, sums);
    } else {
      for (int j = 0; j < given_count; ++j) {
        if (constant[j]) continue;
        if (copy[j]) std::memcpy(given[j], given[j - 1], sizeof(double) * static_cast<size_t>(n));
        else gather(n, given[j], w.row, buffer);
      }
    }
    if (!negative_zero) {
      for (int32_t l = 0; l < kLevels; ++l) level_rows[l] = rows[l + 1] - rows[l];
      *counted = true;
    }
  } else {
    rc = kel805(n, keys, c1, c2, c3, nullptr);
  }
  dsup_free(block);
  return rc;
}

int32_t kel_atom_level_base_lanes(int32_t on) { return base_words.exchange(on != 0 ? 1 : 0); }
