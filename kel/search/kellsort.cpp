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
#include <atomic>
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/data/kelcpu.h"
#include "kel/data/kelsort.h"
#include "kel/search/kelsearch.h"

namespace {

constexpr int kStackRanges = 41;  // as the quicksort's
constexpr int kRowBits = 24;      // a word: the level (below 128) above 24 bits of row number
constexpr uint32_t kRowMask = (uint32_t{1} << kRowBits) - 1;
constexpr uint32_t kExchanged = uint32_t{1} << 31;  // marks a word that stands for an exchanged row
constexpr int32_t kLevels = 128;

int32_t med3(int32_t a, int32_t b, int32_t c) {
  if (a < b) return b < c ? b : (c > a ? c : a);
  return b > c ? b : (c < a ? c : a);
}

// Work arrays of n + 1 words each.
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

// Sorts w.row[0 .. n-1] by level as quick_sort sorts the keys: false when its range stack would
// overflow or the scans do not pair up (the caller then leaves the rows to the quicksort).  rows[l]
// = the rows of levels below l.  Every range the quicksort pushes holds the rows of the levels in
// an interval, and all of them: the rows below v there are counted from `rows`, and a range of one
// level is left as the quicksort leaves it (its scan passes every row and moves none).
bool order(int64_t n, const Work &w, const int64_t *rows) {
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
      for (; i <= high; ++i) {
        const uint32_t self = A[i];
        const uint32_t below = 0u - (self < vlo ? 1u : 0u), above = 0u - (self >= vhi ? 1u : 0u);
        const uint32_t same = ~(below | above);
        if (static_cast<int>(i - ne >= stop) & static_cast<int>(same == 0)) break;
        const uint32_t front = queue[ne];
        queue[i - low] = (self & below) | ((kExchanged | static_cast<uint32_t>(k)) & above) | (front & same);
        other[k] = self;
        k += above & 1;
        equal[ne] = self;
        ne += same & 1;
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
      for (int64_t j = high; j >= b; --j) {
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
    for (int64_t j = 0; j < below; ++j) A[a + j] = resolved(w.q[left.h + j], w.pl);
    for (int64_t j = 0; j < right.ne; ++j) A[high - j] = w.er[j];
    for (int64_t j = 0; j < above; ++j) A[d - j] = resolved(w.r[right.h + j], w.pg);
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

std::atomic<int32_t> base_words{0};

#if defined(__x86_64__)
// On a 64-byte boundary, the first code of this file: the level sort after it keeps its place
// (48 bytes past a boundary) whatever the size of the code before it in the library; at a
// boundary it took about a tenth more time.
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
  if (n <= 10 || n > static_cast<int64_t>(kRowMask)) return kel805(n, keys, c1, c2, c3, nullptr);
  const int64_t words = (7 * (n + 1) + 1) & ~int64_t{1};  // even: the buffer after them is aligned
  const int64_t bytes = 4 * words + 8 * n;
  auto *block = static_cast<unsigned char *>(dsup_alloc_unzeroed(bytes));
  if (block == nullptr) return DSUP_NOMEM(bytes);
  auto *ints = reinterpret_cast<uint32_t *>(block);
  Work w{};
  uint32_t **parts[7] = {&w.row, &w.q, &w.el, &w.pg, &w.r, &w.er, &w.pl};
  for (int p = 0; p < 7; ++p) *parts[p] = ints + p * (n + 1);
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
  if (levels && order(n, w, rows)) {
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
    for (int j = 0; j < given_count; ++j) {
      if (constant[j]) continue;
      if (copy[j]) std::memcpy(given[j], given[j - 1], sizeof(double) * static_cast<size_t>(n));
      else gather(n, given[j], w.row, buffer);
    }
  } else {
    rc = kel805(n, keys, c1, c2, c3, nullptr);
  }
  dsup_free(block);
  return rc;
}

int32_t kel_atom_level_base_lanes(int32_t on) { return base_words.exchange(on != 0 ? 1 : 0); }
