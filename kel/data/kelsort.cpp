// Sort routines: Shell sorts with halving gaps, an iterative three-way quicksort, a radix sort that
// keeps ties in order and the partition of flagged keys.
#define DSUP_MODULE "kelsort"
#include "kel/data/kelsort.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "dsup/cond.h"
#include "dsup/vekhost.h"
#include "kel/data/kelcpu.h"

namespace {

// A companion array: its base and the bytes of one entry.
struct Companion {
  unsigned char *base;
  size_t size;
};

struct CompanionList {
  Companion c[5];
  int count = 0;
  void add(void *base, size_t size) {
    if (base != nullptr) c[count++] = Companion{static_cast<unsigned char *>(base), size};
  }
};

// Number of passes of the Shell sort: floor(log2 n) through the constant 1.442695022.
int64_t shell_passes(int64_t n) {
  return static_cast<int64_t>(std::log(static_cast<double>(n)) * 1.442695022 + 0.00001);
}

template <class K>
void shell_sort(int64_t n, K *keys, const CompanionList &comp) {
  if (n <= 1) return;
  int64_t passes = shell_passes(n);
  int64_t gap = n;
  unsigned char held[5][8];
  for (int64_t p = 1; p <= passes; ++p) {
    gap /= 2;
    for (int64_t j = gap; j < n; ++j) {
      K x = keys[j];
      for (int i = 0; i < comp.count; ++i) std::memcpy(held[i], comp.c[i].base + j * comp.c[i].size, comp.c[i].size);
      int64_t k = j - gap;
      while (k >= 0 && keys[k] > x) {
        keys[k + gap] = keys[k];
        for (int i = 0; i < comp.count; ++i) {
          size_t s = comp.c[i].size;
          std::memcpy(comp.c[i].base + (k + gap) * s, comp.c[i].base + k * s, s);
        }
        k -= gap;
      }
      keys[k + gap] = x;
      for (int i = 0; i < comp.count; ++i) std::memcpy(comp.c[i].base + (k + gap) * comp.c[i].size, held[i], comp.c[i].size);
    }
  }
}

// Exchanges entries i and j of the keys and of every companion.
struct Exchanger {
  double *keys;
  CompanionList comp;
  unsigned char *buffer = nullptr;  // records of kel80a go through the caller's buffer
  void operator()(int64_t i, int64_t j) const {
    double t = keys[i];
    keys[i] = keys[j];
    keys[j] = t;
    for (int k = 0; k < comp.count; ++k) {
      size_t s = comp.c[k].size;
      unsigned char *a = comp.c[k].base + i * static_cast<int64_t>(s);
      unsigned char *b = comp.c[k].base + j * static_cast<int64_t>(s);
      if (buffer != nullptr) {
        std::memcpy(buffer, a, s);
        std::memcpy(a, b, s);
        std::memcpy(b, buffer, s);
      } else {
        unsigned char tmp[8];
        std::memcpy(tmp, a, s);
        std::memcpy(a, b, s);
        std::memcpy(b, tmp, s);
      }
    }
  }
};

// Exchanges entries i and j of the keys and of a fixed number of 8-byte companions: the exchanges of
// kel805, with the companion loop unrolled and no library copy per entry.
template <int C>
struct WordExchanger {
  double *keys;
  uint64_t *comp[C > 0 ? C : 1];
  void operator()(int64_t i, int64_t j) const {
    double t = keys[i];
    keys[i] = keys[j];
    keys[j] = t;
    for (int k = 0; k < C; ++k) {
      uint64_t u = comp[k][i];
      comp[k][i] = comp[k][j];
      comp[k][j] = u;
    }
  }
};

double med3(double a, double b, double c) {
  if (a < b) return b < c ? b : (c > a ? c : a);
  return b > c ? b : (c < a ? c : a);
}

constexpr int kStackRanges = 41;

template <class Swap>
int quick_sort(int64_t n, const Swap &swap) {
  if (n <= 1) return 0;
  double *key = swap.keys;
  int64_t stack_lo[kStackRanges];
  int64_t stack_hi[kStackRanges];
  int top = 0;
  stack_lo[top] = 0;
  stack_hi[top] = n - 1;
  ++top;
  while (top > 0) {
    --top;
    int64_t low = stack_lo[top];
    int64_t high = stack_hi[top];
    int64_t m = high - low + 1;
    if (m <= 10) {
      for (int64_t i = low + 1; i <= high; ++i)
        for (int64_t j = i; j > low && key[j - 1] > key[j]; --j) swap(j - 1, j);
      continue;
    }
    double v;
    if (m <= 40) {
      v = med3(key[low], key[low + m / 2], key[high]);
    } else {
      int64_t s = m / 8, q = m / 4, mid = low + m / 2;
      v = med3(med3(key[low], key[low + s], key[low + q]), med3(key[mid - s], key[mid], key[mid + s]),
               med3(key[high - q], key[high - s], key[high]));
    }
    int64_t a = low, b = low, c = high, d = high;
    for (;;) {
      while (b <= c && key[b] <= v) {
        if (key[b] == v) swap(a++, b);
        ++b;
      }
      while (c >= b && key[c] >= v) {
        if (key[c] == v) swap(c, d--);
        --c;
      }
      if (b >= c) break;
      swap(b++, c--);
    }
    int64_t below = b - a;  // keys below v
    int64_t above = d - c;  // keys above v
    if (below == 0 && above == 0) continue;
    // Bring the equal keys from both ends into the middle.
    int64_t s = a - low < below ? a - low : below;
    for (int64_t k = 0; k < s; ++k) swap(low + k, b - s + k);
    s = d - c < high - d ? d - c : high - d;
    for (int64_t k = 0; k < s; ++k) swap(b + k, high - s + 1 + k);
    int64_t lo_first = low, lo_last = low + below - 1;
    int64_t hi_first = high - above + 1, hi_last = high;
    auto push = [&](int64_t lo, int64_t hi) -> bool {
      if (top >= kStackRanges) return false;
      stack_lo[top] = lo;
      stack_hi[top] = hi;
      ++top;
      return true;
    };
    bool ok = true;
    if (below > above) {
      if (below > 0) ok = push(lo_first, lo_last);
      if (ok && above > 0) ok = push(hi_first, hi_last);
    } else {
      if (above > 0) ok = push(hi_first, hi_last);
      if (ok && below > 0) ok = push(lo_first, lo_last);
    }
    if (!ok) return DSUP_RAISE(287);
  }
  return 0;
}

}  // namespace

int kel800(int64_t n, int mode, double *keys, void *c1, void *c2, void *c3, void *c4, int64_t *flagged) {
  if (n <= 0) {
    if (flagged != nullptr) *flagged = 0;
    return 0;
  }
  Exchanger swap{keys, {}};
  swap.comp.add(c1, 8);
  swap.comp.add(c2, 8);
  swap.comp.add(c3, 8);
  swap.comp.add(c4, 8);
  int64_t m = n;
  while (m > 0 && kel800_flagged(mode, keys[m - 1])) --m;
  for (int64_t i = 0; i < m; ++i) {
    if (kel800_flagged(mode, keys[i])) {
      --m;
      swap(i, m);
      while (m > i && kel800_flagged(mode, keys[m - 1])) --m;
    }
  }
  if (flagged != nullptr) *flagged = n - m;
  return 0;
}

int kel801(int32_t n, double *keys, double *d1, double *d2, int32_t *i1) {
  CompanionList c;
  c.add(d1, 8);
  c.add(d2, 8);
  c.add(i1, 4);
  shell_sort<double>(n, keys, c);
  return 0;
}

int kel802(int32_t n, double *keys, double *d1, int32_t *i1, int32_t *i2, int32_t *i3, int32_t *i4) {
  CompanionList c;
  c.add(d1, 8);
  c.add(i1, 4);
  c.add(i2, 4);
  c.add(i3, 4);
  c.add(i4, 4);
  shell_sort<double>(n, keys, c);
  return 0;
}

int kel80b(int32_t n, double *keys, int32_t *i1, void **p1, void **p2) {
  CompanionList c;
  c.add(i1, 4);
  c.add(p1, 8);
  c.add(p2, 8);
  shell_sort<double>(n, keys, c);
  return 0;
}

int kel803(int32_t n, int32_t *keys, int32_t *i1) {
  CompanionList c;
  c.add(i1, 4);
  shell_sort<int32_t>(n, keys, c);
  return 0;
}

int kel804(int64_t n, int64_t *keys) {
  shell_sort<int64_t>(n, keys, CompanionList{});
  return 0;
}

int kel805(int64_t n, double *keys, void *c1, void *c2, void *c3, void *c4) {
  void *given[4] = {c1, c2, c3, c4};
  int count = 0;
  while (count < 4 && given[count] != nullptr) ++count;
  auto word = [&](int k) { return static_cast<uint64_t *>(given[k]); };
  switch (count) {
    case 0: return quick_sort(n, WordExchanger<0>{keys, {}});
    case 1: return quick_sort(n, WordExchanger<1>{keys, {word(0)}});
    case 2: return quick_sort(n, WordExchanger<2>{keys, {word(0), word(1)}});
    case 3: return quick_sort(n, WordExchanger<3>{keys, {word(0), word(1), word(2)}});
    default: return quick_sort(n, WordExchanger<4>{keys, {word(0), word(1), word(2), word(3)}});
  }
}

int kel80a(int64_t n, double *keys, int64_t width, void *records, void *buffer) {
  Exchanger swap{keys, {}};
  if (records != nullptr && width > 0) {
    // Records wider than a word need the caller's exchange buffer.
    if (buffer == nullptr && width > 8) return DSUP_RAISE(388);
    swap.comp.add(records, static_cast<size_t>(width));
    swap.buffer = static_cast<unsigned char *>(buffer);
  }
  return quick_sort(n, swap);
}

int64_t kel_sort_keep_ties_words(int64_t n) { return n > 0 ? 3 * n : 0; }

namespace {

// The sort works on packed words: a key above, the row number below.  Sorting such words by their
// high half keeping ties in order is sorting them by that key when the row numbers ascend through
// every set of equal high halves, and every word is then unique.
constexpr uint64_t kLowHalf = 0xffffffffULL;
constexpr int64_t kInsertion = 48;

// The key's bits as an unsigned word in the keys' order: negatives have every bit flipped, the rest
// only the sign bit.
inline uint64_t ordered_bits(uint64_t u) { return (u >> 63) != 0 ? ~u : u | 0x8000000000000000ULL; }
inline uint64_t ordered_word(const double *keys, int64_t i) {
  uint64_t u;
  std::memcpy(&u, &keys[i], sizeof u);
  return ordered_bits(u);
}

// Each of the size counts h[0 .. size - 1] replaced by the sum of the counts before it: the first
// place of its bucket.
template <class C>
inline void to_first_places(C *h, int64_t size) {
  uint32_t sum = 0;
  for (int64_t b = 0; b < size; ++b) {
    const uint32_t c = h[b];
    h[b] = static_cast<C>(sum);
    sum += c;
  }
}

// The digits of the high half of a packed word: kBits bits each, the first at bit 32.
template <int kBits>
struct HighDigits {
  static constexpr int kPasses = (32 + kBits - 1) / kBits;
  static constexpr uint64_t kMask = (uint64_t{1} << kBits) - 1;
  using Counts = uint32_t[kPasses][kMask + 1];
};

// The counts of the digits of the high half of the words x[0 .. n - 1] (hist cleared before).
template <int kBits>
void count_high_digits(int64_t n, const uint64_t *x, typename HighDigits<kBits>::Counts &hist) {
  using D = HighDigits<kBits>;
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t u = x[i];
    for (int d = 0; d < D::kPasses; ++d) ++hist[d][(u >> (32 + kBits * d)) & D::kMask];
  }
}

// Sorts the packed words x[0 .. n - 1] by value through tmp (n words): an insertion sort for a few,
// else stable counting passes on the digits of the high half (hist: their counts), a digit that
// every word shares passed over.  The words end in x.
template <int kBits>
void sort_packed(int64_t n, uint64_t *x, uint64_t *tmp, typename HighDigits<kBits>::Counts *hist, int lowest = 0) {
  using D = HighDigits<kBits>;
  if (n <= kInsertion) {
    for (int64_t i = 1; i < n; ++i) {
      const uint64_t u = x[i];
      int64_t j = i;
      for (; j > 0 && x[j - 1] > u; --j) x[j] = x[j - 1];
      x[j] = u;
    }
    return;
  }
  uint64_t *from = x, *to = tmp;
  for (int d = lowest; d < D::kPasses; ++d) {
    const int shift = 32 + kBits * d;
    uint32_t *h = (*hist)[d];
    if (h[(from[0] >> shift) & D::kMask] == static_cast<uint32_t>(n)) continue;  // one digit value
    to_first_places(h, D::kMask + 1);
    for (int64_t i = 0; i < n; ++i) {
      const uint64_t u = from[i];
      to[h[(u >> shift) & D::kMask]++] = u;
    }
    std::swap(from, to);
  }
  if (from != x) std::memcpy(x, from, static_cast<size_t>(n) * sizeof(uint64_t));
}

// Sorts packed words by value in passes of kBits bits (their counts taken first).
template <int kBits>
void count_and_sort_packed(int64_t n, uint64_t *x, uint64_t *tmp) {
  if (n <= kInsertion) {
    sort_packed<kBits>(n, x, tmp, nullptr);
    return;
  }
  typename HighDigits<kBits>::Counts hist = {};
  count_high_digits<kBits>(n, x, hist);
  sort_packed<kBits>(n, x, tmp, &hist);
}

// Sorts the packed words x[0 .. n - 1] (n above the insertion sort's limit) by their high halves
// through tmp as sort_packed<8> does, but for the two top digits: where few values of the top one
// occur (a sign and a few exponents) they are taken in one pass on the pairs of its rank and the
// next digit, which orders the words as the two passes would.  The counts of the pairs are taken in
// the first pass that moves the words.  Not kRanked, the next digit is taken as it is and its counts
// (hist[2]) are not needed: the caller counts them only when this returns null (nothing moved: the
// top digit's values too many); kRanked, it is taken by its rank among the values it has, as few
// values of both digits may make few pairs.  The words end in x or tmp: the one returned.
// Placed at the start of a page: where the code before it moved it 32 bytes off a 64-byte boundary,
// its passes took 1.6 times as long (504 against 320 samples of the 200K forest), and where it moved
// it 448 bytes on a 64-byte boundary, 1.5 times (1,560 against 1,060 samples of the 700K boosting).
template <bool kRanked, class Pair, class Counts>
__attribute__((aligned(4096))) uint64_t *sort_top_jointly(int64_t n, uint64_t *x, uint64_t *tmp, Counts &hist, int lowest) {
  constexpr int kPairs = 2048;
  uint16_t rank2[256], rank3[256];
  int distinct2 = 256, distinct3 = 0;
  if constexpr (kRanked) {
    distinct2 = 0;
    for (int v = 0; v < 256; ++v) {
      rank2[v] = static_cast<uint16_t>(distinct2);
      distinct2 += hist[2][v] != 0 ? 1 : 0;
    }
  }
  for (int v = 0; v < 256; ++v) {
    rank3[v] = static_cast<uint16_t>(distinct3 * distinct2);
    distinct3 += hist[3][v] != 0 ? 1 : 0;
  }
  // Pair: the pairs' counters, 16-bit (half the cache lines) for the words they can count.
  static_assert(std::is_unsigned_v<Pair>);
  if (n > static_cast<int64_t>(std::numeric_limits<Pair>::max())) return nullptr;
  if (distinct3 * distinct2 > kPairs || (kRanked && (distinct3 < 2 || distinct2 < 2))) return nullptr;
  auto pair = [&](uint64_t u) {
    const uint32_t next = static_cast<uint32_t>((u >> 48) & 0xff);
    return rank3[(u >> 56) & 0xff] + (kRanked ? rank2[next] : next);
  };
  // Not kRanked, the pass that counts the pairs replaces each word's top digit by its rank (the
  // digit less lower[digit] << 56), so that its top 16 bits are its pair: the ranks rise with the
  // digits, so the words keep their order and which of them agree on their high halves (all the
  // callers compare the words only with one another), and the last pass reads the pair off the
  // word.
  uint64_t lower[256];
  if constexpr (!kRanked)
    for (int v = 0; v < 256; ++v) lower[v] = static_cast<uint64_t>(v - rank3[v] / 256) << 56;
  Pair pairs[kPairs];
  std::fill(pairs, pairs + distinct3 * distinct2, Pair{0});
  bool counted = false;
  uint64_t *from = x, *to = tmp;
  for (int d = lowest; d < 2; ++d) {
    const int shift = 32 + 8 * d;
    uint32_t *h = hist[d];
    if (h[(from[0] >> shift) & 0xff] == static_cast<uint32_t>(n)) continue;  // one digit value
    to_first_places(h, 256);
    if (counted) {
      for (int64_t i = 0; i < n; ++i) {
        const uint64_t u = from[i];
        to[h[(u >> shift) & 0xff]++] = u;
      }
    } else if constexpr (kRanked) {
      for (int64_t i = 0; i < n; ++i) {
        const uint64_t u = from[i];
        to[h[(u >> shift) & 0xff]++] = u;
        ++pairs[pair(u)];
      }
      counted = true;
    } else {
      for (int64_t i = 0; i < n; ++i) {
        const uint64_t u = from[i], w = u - lower[u >> 56];
        to[h[(u >> shift) & 0xff]++] = w;
        ++pairs[w >> 48];
      }
      counted = true;
    }
    std::swap(from, to);
  }
  if constexpr (kRanked) {
    if (!counted)
      for (int64_t i = 0; i < n; ++i) ++pairs[pair(from[i])];
    to_first_places(pairs, distinct3 * distinct2);
    for (int64_t i = 0; i < n; ++i) {
      const uint64_t u = from[i];
      to[pairs[pair(u)]++] = u;
    }
  } else {
    if (!counted)
      for (int64_t i = 0; i < n; ++i) {
        const uint64_t w = from[i] - lower[from[i] >> 56];
        from[i] = w;
        ++pairs[w >> 48];
      }
    to_first_places(pairs, distinct3 * distinct2);
    for (int64_t i = 0; i < n; ++i) {
      const uint64_t u = from[i];
      to[pairs[u >> 48]++] = u;
    }
  }
  return to;
}

// The rows of the run of packed words from s on that agree on their high half (a[s] and a[s + 1]
// do), sorted on the keys' low halves: their rows ascend, so packed with the low halves they sort as
// the run must.  The run's words in a and its places in b are read no more.  The end of the run.
int64_t sort_run(const double *keys, uint32_t *rows, uint64_t *a, uint64_t *b, int64_t known, int64_t s,
                 int row_bits = 32) {
  const uint64_t high = a[s] >> row_bits;
  int64_t e = s + 2;
  while (e < known && (a[e] >> row_bits) == high) ++e;
  const uint64_t first = rows[s], second = rows[s + 1];
  if (e - s == 2) {
    if ((ordered_word(keys, static_cast<int64_t>(first)) & kLowHalf) >
        (ordered_word(keys, static_cast<int64_t>(second)) & kLowHalf)) {
      rows[s] = static_cast<uint32_t>(second);
      rows[s + 1] = static_cast<uint32_t>(first);
    }
  } else {
    // A run of equal keys (the levels of a nominal input) is in order already.
    uint64_t *r = b + s;
    const int64_t len = e - s;
    bool run_in_order = true;
    for (int64_t j = 0; j < len; ++j) {
      const uint64_t row = rows[s + j];
      r[j] = (ordered_word(keys, static_cast<int64_t>(row)) << 32) | row;
      run_in_order = run_in_order && (j == 0 || r[j] > r[j - 1]);
    }
    if (!run_in_order) {
      count_and_sort_packed<8>(len, r, a + s);  // the run's words are read no more
      for (int64_t j = 0; j < len; ++j) rows[s + j] = static_cast<uint32_t>(r[j] & kLowHalf);
    }
  }
  return e;
}

template <int kBits>
int sort_packed_rows(const double *keys, uint32_t *rows, uint64_t *a, uint64_t *b, int64_t known,
                     typename HighDigits<kBits>::Counts &hist, bool whole);

// The known packed words a[0 .. known - 1] (the digits of their high halves counted in hist but
// for the third of the 8-bit passes) sorted through b: in a, or in b where the joint passes leave
// them (a is then the other); the one returned.
// top_seen: hist[3] tells only which top digits occur (as the joint passes need), its counts taken
// here if the passes of single digits are left.
template <int kBits>
uint64_t *radix_words(int64_t known, uint64_t *a, uint64_t *b, typename HighDigits<kBits>::Counts &hist,
                      int lowest = 0, bool top_seen = false) {
  uint64_t *sorted = nullptr;
  if constexpr (kBits == 8) {
    // The joint passes count their pairs in 16 bits where the words are few enough.
    const bool few = known <= int64_t{UINT16_MAX};
    if (known > kInsertion)
      sorted = few ? sort_top_jointly<false, uint16_t>(known, a, b, hist, lowest)
                   : sort_top_jointly<false, uint32_t>(known, a, b, hist, lowest);
    if (sorted == nullptr) {
      for (int64_t i = 0; i < known; ++i) ++hist[2][(a[i] >> 48) & 0xff];
      if (known > kInsertion)
        sorted = few ? sort_top_jointly<true, uint16_t>(known, a, b, hist, lowest)
                     : sort_top_jointly<true, uint32_t>(known, a, b, hist, lowest);
    }
    if (sorted == nullptr && top_seen) {
      std::fill(hist[3], hist[3] + 256, 0u);
      for (int64_t i = 0; i < known; ++i) ++hist[3][a[i] >> 56];
    }
  }
  if (sorted != nullptr) return sorted;
  sort_packed<kBits>(known, a, b, &hist, lowest);
  return a;
}

// The packing pass of a sort of rows: each known key's word in the sort's order (ordered_bits) with
// its bits under row_mask replaced by the row, handed to count as it is packed, in a from a[0] on
// (*known of them); whether any key has a bit under row_mask set (*low); the missing rows (part)
// behind them in rows, in the order they came (*missing).  1 when a known key is a NaN, 2 when the
// keys came in order and none is missing (or none is known), 0 when the keys came in order and the
// rows are written; -1 when the words are still to be sorted.  Packing holds the pass's state, so
// that a pass that takes some keys in vector lanes takes the others as this one does.
template <class Count>
struct Packing {
  int64_t n;
  const double *keys;
  bool part;
  uint64_t row_mask;
  uint32_t *rows;
  uint64_t *a;
  Count count;
  uint64_t nan = 0, low = 0, before = 0;  // before: the last known key's word (0 before the first)
  bool in_order = true;
  int64_t known = 0, m = 0;
  // Key i: put behind when missing, else packed and counted.
  inline __attribute__((always_inline)) void key(int64_t i) {
    uint64_t u;
    std::memcpy(&u, &keys[i], sizeof u);
    if (part && vek_is_missing_bits(u)) {
      rows[n - 1 - m++] = static_cast<uint32_t>(i);
      return;
    }
    low |= u;
    nan |= static_cast<uint64_t>((u & 0x7fffffffffffffffULL) > 0x7ff0000000000000ULL);
    const uint64_t k = ordered_bits(u);
    in_order = in_order && k >= before;
    before = k;
    a[known++] = (k & ~row_mask) | static_cast<uint64_t>(i);
    count(k);
  }
  // What pack_keys returns and gives out, every key taken.
  inline __attribute__((always_inline)) int finish(int64_t *missing, int64_t *known_out, uint64_t *low_out) {
    if (nan != 0) return 1;
    *missing = m;
    *known_out = known;
    *low_out = low;
    std::reverse(rows + known, rows + n);
    if (in_order) {
      if (m == 0 || known == 0) return 2;
      for (int64_t i = 0; i < known; ++i) rows[i] = static_cast<uint32_t>(a[i] & row_mask);
      return 0;
    }
    return -1;
  }
};

template <class Count>
inline __attribute__((always_inline)) int pack_keys(int64_t n, const double *keys, bool part, uint64_t row_mask,
                                                     uint32_t *rows, uint64_t *a, int64_t *missing, int64_t *known_out,
                                                     uint64_t *low_out, Count count) {
  Packing<Count> p{n, keys, part, row_mask, rows, a, count};
  for (int64_t i = 0; i < n; ++i) p.key(i);
  return p.finish(missing, known_out, low_out);
}

// A node's sample has fewer rows than 2^14: its packed words hold the key's top 50 bits above a
// 14-bit row number.  The passes then take only the key's top 27 bits (the joint top pass and one
// 11-bit pass below it), which leaves each set of words that agree on those bits in the order the
// rows came; an insertion pass over the whole words orders each set by its next 23 key bits and
// then its rows.  Words that agree on all 50 key bits are runs of one key (rare but for ties), put
// in order by the keys' low bits as the 32-bit words' runs are.  Keys crowded into few sets of 27
// bits would make the insertion pass long: past a budget of moves it gives up (returns 3) and the
// caller sorts the 32-bit words.
constexpr int kFineRowBits = 14;
constexpr int64_t kFineMost = int64_t{1} << kFineRowBits;
constexpr uint64_t kFineRow = static_cast<uint64_t>(kFineMost - 1);
constexpr int64_t kFineWidePass = 4096;
std::atomic<int64_t> fine_handovers{0};

// The fine passes' counts of a packed word: its 11-bit digit counted, its top digit marked as seen.
// The top digits are only marked: their values are few (a sign and a few exponents), and counting
// them would chain each increment to the one before through the same counter.
struct FineCounts {
  uint16_t *low_digit;
  uint8_t *seen;
  inline __attribute__((always_inline)) void operator()(uint64_t k) const {
    ++low_digit[(k >> 37) & 0x7ff];
    seen[k >> 56] = 1;
  }
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KEL_SORT_FINE_AVX2 1
// pack_keys for the fine passes with 256-bit vectors: four keys at a time tested (missing, NaN, in
// order), put in the sort's order and packed with their rows, the counts taken from the lanes.
// Four keys with a missing one among them, and the last few, take pack_keys' own steps.
__attribute__((target("avx2"))) int pack_fine_avx2(int64_t n, const double *keys, bool part, uint32_t *rows,
                                                   uint64_t *a, int64_t *missing, int64_t *known_out,
                                                   uint64_t *low_out, FineCounts count) {
  const __m256i sign = _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL));
  const __m256i magnitude = _mm256_set1_epi64x(0x7fffffffffffffffLL);
  const __m256i infinity = _mm256_set1_epi64x(0x7ff0000000000000LL);
  const __m256i missing_top = _mm256_set1_epi64x(0xffff);
  const __m256i key_bits = _mm256_set1_epi64x(static_cast<long long>(~kFineRow));
  const __m256i four = _mm256_set1_epi64x(4);
  __m256i row = _mm256_set_epi64x(3, 2, 1, 0);
  __m256i last = _mm256_setzero_si256();  // the word before, in every lane (0 before the first)
  const __m256i one_bit = _mm256_set1_epi64x(1), digit_mask = _mm256_set1_epi64x(0x7ff);
  const __m256i quarter[4] = {_mm256_setzero_si256(), _mm256_set1_epi64x(64), _mm256_set1_epi64x(128),
                              _mm256_set1_epi64x(192)};
  __m256i top_maps[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                         _mm256_setzero_si256()};
  __m256i nan_v = _mm256_setzero_si256(), low_v = _mm256_setzero_si256(), down_v = _mm256_setzero_si256();
  Packing<FineCounts> p{n, keys, part, kFineRow, rows, a, count};
  int64_t i = 0;
  for (; i + 4 <= n; i += 4, row = _mm256_add_epi64(row, four)) {
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(keys + i));
    if (part && _mm256_movemask_pd(_mm256_castsi256_pd(
                    _mm256_cmpeq_epi64(_mm256_srli_epi64(u, 48), missing_top))) != 0) {
      p.before = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(last)));
      for (int64_t j = i; j < i + 4; ++j) p.key(j);
      last = _mm256_set1_epi64x(static_cast<long long>(p.before));
      continue;
    }
    low_v = _mm256_or_si256(low_v, u);
    nan_v = _mm256_or_si256(nan_v, _mm256_cmpgt_epi64(_mm256_and_si256(u, magnitude), infinity));
    // k = ordered_bits(u): negatives flip every bit, the rest the sign bit.  The words compare as
    // unsigned: with their sign bits flipped, as signed.
    const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), u);
    const __m256i k = _mm256_xor_si256(u, _mm256_or_si256(negative, sign));
    const __m256i k_signed = _mm256_xor_si256(k, sign);
    const __m256i before = _mm256_blend_epi32(_mm256_permute4x64_epi64(k, 0x90), last, 0x03);
    down_v = _mm256_or_si256(down_v, _mm256_cmpgt_epi64(_mm256_xor_si256(before, sign), k_signed));
    last = _mm256_permute4x64_epi64(k, 0xff);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(a + p.known), _mm256_or_si256(_mm256_and_si256(k, key_bits), row));
    // The 11-bit digits counted from the lanes (not loaded back from the stored words: a load from
    // a vector store's upper half may wait for the store); the top digits t marked in four 64-bit
    // maps without a store: map q takes bit t - 64q, a shift of 64 or more (t outside its quarter,
    // the difference wrapped) leaving nothing.
    const __m256i digit = _mm256_and_si256(_mm256_srli_epi64(k, 37), digit_mask);
    const __m128i digit_low = _mm256_castsi256_si128(digit), digit_high = _mm256_extracti128_si256(digit, 1);
    ++count.low_digit[_mm_cvtsi128_si64(digit_low)];
    ++count.low_digit[_mm_extract_epi64(digit_low, 1)];
    ++count.low_digit[_mm_cvtsi128_si64(digit_high)];
    ++count.low_digit[_mm_extract_epi64(digit_high, 1)];
    const __m256i top = _mm256_srli_epi64(k, 56);
    for (int q = 0; q < 4; ++q)
      top_maps[q] = _mm256_or_si256(top_maps[q], _mm256_sllv_epi64(one_bit, _mm256_sub_epi64(top, quarter[q])));
    p.known += 4;
  }
  for (int q = 0; q < 4; ++q) {
    alignas(32) uint64_t map[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(map), top_maps[q]);
    const uint64_t bits = map[0] | map[1] | map[2] | map[3];
    for (int t = 0; t < 64; ++t)
      if ((bits >> t) & 1) count.seen[64 * q + t] = 1;
  }
  p.before = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(last)));
  for (; i < n; ++i) p.key(i);
  alignas(32) uint64_t lanes[3][4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes[0]), nan_v);
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes[1]), low_v);
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes[2]), down_v);
  for (int j = 0; j < 4; ++j) {
    p.nan |= lanes[0][j];
    p.low |= lanes[1][j];
    p.in_order = p.in_order && lanes[2][j] == 0;
  }
  return p.finish(missing, known_out, low_out);
}
#endif

// The last pass of the fine sort over the words a[0 .. known - 1], sorted on their top 27 key bits:
// the insertion pass, eight neighbours at a time while they are in order, writing each word's row
// as it takes its place (a word moved up takes its row with it), then the runs of words that agree
// on all their key bits put in order (whole: no key has a bit under the row's, and there are none
// to order).  The pass notes the key bits of every word that comes to lie beside one with the same
// key bits: the two neighbours it is checked against, in a block in order or where it is inserted.
// Every set of two or more words with the same key bits is so noted when its second word takes its
// place (the two are neighbours then, no word lying between them), so the runs are found without
// another pass over the words.
struct FineFinish {
  static constexpr int kTiesHeld = 256;
  const double *keys;
  uint32_t *rows;
  uint64_t *a, *b;
  int64_t known;
  bool whole;
  int64_t budget, moves = 0;
  int tied = 0;
  bool many_ties = false;
  uint64_t ties[kTiesHeld];  // written before read

  FineFinish(const double *k, uint32_t *r, uint64_t *words, uint64_t *other, int64_t n, bool w)
      : keys(k), rows(r), a(words), b(other), known(n), whole(w), budget(2 * n + 64) {}

  static bool same_key(uint64_t x, uint64_t y) { return ((x ^ y) >> kFineRowBits) == 0; }
  void note_tie(uint64_t u) {
    if (tied < kTiesHeld) ties[tied++] = u >> kFineRowBits;
    else many_ties = true;
  }
  // The block of eight from i on found in order: bit j of same set where a[i + j] has the key bits
  // of a[i + j - 1].
  void block_ties(int64_t i, unsigned same) {
    if (same != 0 && !whole)
      for (int j = 0; j < 8; ++j)
        if ((same >> j) & 1) note_tie(a[i + j]);
  }
  // Word i into its place among those before it; false past the budget of moves.
  bool step(int64_t i) {
    const uint64_t u = a[i];
    if (a[i - 1] < u) {
      rows[i] = static_cast<uint32_t>(u & kFineRow);
      if (!whole && same_key(a[i - 1], u)) note_tie(u);
      return true;
    }
    int64_t j = i;
    for (; j > 0 && a[j - 1] > u; --j) {
      a[j] = a[j - 1];
      rows[j] = rows[j - 1];
    }
    a[j] = u;
    rows[j] = static_cast<uint32_t>(u & kFineRow);
    moves += i - j;
    if (!whole && ((j > 0 && same_key(a[j - 1], u)) || same_key(u, a[j + 1]))) note_tie(u);
    return moves <= budget;
  }
  // The runs put in order, the pass done.
  int runs() {
    if (whole) return 0;
    if (!many_ties) {
      // The noted key bits in order (they come nearly so), each run then found from the last one's
      // end on: sort_run leaves the words of its run unreadable, those after it as they were.
      for (int t = 1; t < tied; ++t) {
        const uint64_t v = ties[t];
        int k = t;
        for (; k > 0 && ties[k - 1] > v; --k) ties[k] = ties[k - 1];
        ties[k] = v;
      }
      int64_t from = 0;
      for (int t = 0; t < tied; ++t) {
        if (t > 0 && ties[t] == ties[t - 1]) continue;
        const int64_t s = std::lower_bound(a + from, a + known, ties[t] << kFineRowBits) - a;
        from = sort_run(keys, rows, a, b, known, s, kFineRowBits);
      }
      return 0;
    }
    for (int64_t s = 0; s + 1 < known; ++s) {
      if (s + 9 < known) {
        uint64_t same = 0;
        for (int j = 0; j < 8; ++j) same |= static_cast<uint64_t>(same_key(a[s + j], a[s + j + 1]));
        if (same == 0) {
          s += 7;
          continue;
        }
      }
      if (!same_key(a[s], a[s + 1])) continue;
      s = sort_run(keys, rows, a, b, known, s, kFineRowBits) - 1;
    }
    return 0;
  }
};

// The pass with the blocks tested a word at a time: 3 past the budget of moves, else 0.
int finish_fine(FineFinish &f) {
  const uint64_t *a = f.a;
  f.rows[0] = static_cast<uint32_t>(a[0] & kFineRow);
  for (int64_t i = 1; i < f.known; ++i) {
    if (i + 8 <= f.known) {
      uint64_t down = 0, same = 0;
      for (int j = 0; j < 8; ++j) {
        down |= static_cast<uint64_t>(a[i + j - 1] > a[i + j]);
        same |= static_cast<uint64_t>(FineFinish::same_key(a[i + j - 1], a[i + j])) << j;
      }
      if (down == 0) {
        for (int j = 0; j < 8; ++j) f.rows[i + j] = static_cast<uint32_t>(a[i + j] & kFineRow);
        f.block_ties(i, static_cast<unsigned>(same));
        i += 7;
        continue;
      }
    }
    if (!f.step(i)) return 3;
  }
  return f.runs();
}

#ifdef KEL_SORT_FINE_AVX2
// finish_fine with the blocks of eight tested in 256-bit vectors.
__attribute__((target("avx2"))) int finish_fine_avx2(FineFinish &f) {
  const uint64_t *a = f.a;
  const __m256i sign = _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL));
  const __m256i row_bits = _mm256_set1_epi32(static_cast<int>(kFineRow));
  const __m256i zero = _mm256_setzero_si256();
  f.rows[0] = static_cast<uint32_t>(a[0] & kFineRow);
  for (int64_t i = 1; i < f.known; ++i) {
    if (i + 8 <= f.known) {
      const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i - 1));
      const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i + 3));
      const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i));
      const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i + 4));
      // Unsigned words compared as signed with their sign bits flipped.
      const __m256i down = _mm256_or_si256(_mm256_cmpgt_epi64(_mm256_xor_si256(p0, sign), _mm256_xor_si256(w0, sign)),
                                           _mm256_cmpgt_epi64(_mm256_xor_si256(p1, sign), _mm256_xor_si256(w1, sign)));
      if (_mm256_testz_si256(down, down)) {
        // The low halves of the eight words in order (the shuffle leaves w0's 0 1, w1's 0 1 in the
        // lower lane, w0's 2 3, w1's 2 3 in the upper), masked to their rows.
        const __m256i low = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(w0), _mm256_castsi256_ps(w1), 0x88));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(f.rows + i),
                            _mm256_and_si256(_mm256_permute4x64_epi64(low, 0xd8), row_bits));
        const __m256i t0 = _mm256_cmpeq_epi64(_mm256_srli_epi64(_mm256_xor_si256(p0, w0), kFineRowBits), zero);
        const __m256i t1 = _mm256_cmpeq_epi64(_mm256_srli_epi64(_mm256_xor_si256(p1, w1), kFineRowBits), zero);
        const unsigned same = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(t0))) |
                              static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(t1))) << 4;
        if (same != 0) f.block_ties(i, same);
        i += 7;
        continue;
      }
    }
    if (!f.step(i)) return 3;
  }
  return f.runs();
}
#endif

int sort_rows_fine(int64_t n, const double *keys, bool part, uint32_t *rows, uint64_t *work, int64_t *missing) {
  HighDigits<8>::Counts hist = {};
  uint16_t low_digit[2048] = {};
  uint64_t *a = work, *b = work + n;
  int64_t known = 0;
  uint64_t low = 0;
  uint8_t seen[256] = {};
  const FineCounts count{low_digit, seen};
#ifdef KEL_SORT_FINE_AVX2
  const int packed = kel_cpu_avx2() ? pack_fine_avx2(n, keys, part, rows, a, missing, &known, &low, count)
                                    : pack_keys(n, keys, part, kFineRow, rows, a, missing, &known, &low, count);
#else
  const int packed = pack_keys(n, keys, part, kFineRow, rows, a, missing, &known, &low, count);
#endif
  if (packed >= 0) return packed;
  for (int v = 0; v < 256; ++v) hist[3][v] = seen[v];
  if (known <= kFineWidePass) {
    // Fewer keys take an 8-bit pass below the joint one (its counts those of the 11-bit digit's
    // top bits): the 11-bit digit's counts take longer to sum than the insertion pass saves.
    for (int v = 0; v < 256; ++v) {
      uint32_t c = 0;
      for (int j = 0; j < 8; ++j) c += low_digit[8 * v + j];
      hist[1][v] = c;
    }
    if (radix_words<8>(known, a, b, hist, 1, true) == b) std::swap(a, b);
  } else {
    // The 11-bit digit's pass (passed over when every word shares the digit), then the joint one.
    // Where the top digit's values are few, the pass counts the pairs of the top digit's rank and
    // the next digit as it moves the words, and the joint pass follows here (as sort_top_jointly
    // would take it, without its own counting pass).
    const bool spread = low_digit[(a[0] >> 37) & 0x7ff] != static_cast<uint16_t>(known);
    constexpr int kPairs = 2048;
    uint16_t rank3[256];
    int distinct3 = 0;
    for (int v = 0; v < 256; ++v) {
      rank3[v] = static_cast<uint16_t>(256 * distinct3);
      distinct3 += seen[v];
    }
    if (spread && 256 * distinct3 <= kPairs) {
      // As the words move in the 11-bit pass, each one's top digit is replaced by its rank (the
      // digit less lower[digit] << 56), so that its top 16 bits are its pair: the ranks rise with
      // the digits, so the words keep their order and which of them agree on their key bits, and
      // the joint pass reads the pair off the word.  The finishing pass and the runs of equal keys
      // compare the words only with one another (the runs' low bits come from the keys).
      uint64_t lower[256];
      for (int v = 0; v < 256; ++v) lower[v] = static_cast<uint64_t>(v - rank3[v] / 256) << 56;
      uint16_t pairs[kPairs];
      std::fill(pairs, pairs + 256 * distinct3, uint16_t{0});
      to_first_places(low_digit, 2048);
      for (int64_t i = 0; i < known; ++i) {
        const uint64_t u = a[i];
        const uint64_t w = u - lower[u >> 56];
        b[low_digit[(u >> 37) & 0x7ff]++] = w;
        ++pairs[w >> 48];
      }
      to_first_places(pairs, 256 * distinct3);
      for (int64_t i = 0; i < known; ++i) {
        const uint64_t u = b[i];
        a[pairs[u >> 48]++] = u;
      }
    } else {
      if (spread) {
        to_first_places(low_digit, 2048);
        for (int64_t i = 0; i < known; ++i) {
          const uint64_t u = a[i];
          b[low_digit[(u >> 37) & 0x7ff]++] = u;
        }
        std::swap(a, b);
      }
      if (radix_words<8>(known, a, b, hist, 2, true) == b) std::swap(a, b);
    }
  }
  FineFinish f(keys, rows, a, b, known, (low & kFineRow) == 0);
#ifdef KEL_SORT_FINE_AVX2
  if (kel_cpu_avx2()) return finish_fine_avx2(f);
#endif
  return finish_fine(f);
}

// The rows of the keys sorted as kel_sort_rows_keep_ties gives them, with kBits-bit digits.
template <int kBits>
int sort_rows(int64_t n, const double *keys, bool part, uint32_t *rows, uint64_t *work, int64_t *missing) {
  using D = HighDigits<kBits>;
  if (kBits == 8 && n <= kFineMost) {
    const int rc = sort_rows_fine(n, keys, part, rows, work, missing);
    if (rc != 3) return rc;
    fine_handovers.fetch_add(1, std::memory_order_relaxed);
  }
  typename D::Counts hist = {};
  uint64_t *a = work, *b = work + n;
  // One pass over the keys packs the known rows with the high halves of their words and counts
  // their digits (the 8-bit passes take the third digit with the top one: its counts taken only if
  // not).
  int64_t known = 0;
  uint64_t low = 0;
  const int packed = pack_keys(n, keys, part, kLowHalf, rows, a, missing, &known, &low, [&](uint64_t k) {
    for (int d = 0; d < D::kPasses; ++d)
      if (kBits != 8 || d != 2) ++hist[d][(k >> (32 + kBits * d)) & D::kMask];
  });
  if (packed >= 0) return packed;
  return sort_packed_rows<kBits>(keys, rows, a, b, known, hist, (low & kLowHalf) == 0);
}

// The rows of the known packed words a[0 .. known - 1] (not in order; the digits of their high halves
// counted in hist but for the third of the 8-bit passes) in the keys' order, through b.  whole: every
// key's low half is zero.
template <int kBits>
int sort_packed_rows(const double *keys, uint32_t *rows, uint64_t *a, uint64_t *b, int64_t known,
                     typename HighDigits<kBits>::Counts &hist, bool whole) {
  if (radix_words<kBits>(known, a, b, hist) == b) std::swap(a, b);
  // The rows of a run that agrees on the high half (rare but for ties) are then sorted on the low
  // half: their rows ascend, so packed with the low halves they sort as the run must.  Every row
  // takes its place first; the runs are found by comparing neighbours.
  for (int64_t i = 0; i < known; ++i) rows[i] = static_cast<uint32_t>(a[i] & kLowHalf);
  // Keys whose low halves are all zero (whole numbers, the levels of a nominal input) are sorted
  // once their high halves are.
  if (whole) return 0;
  // A node's rows (the 8-bit passes) eight neighbours at a time first, with no branch a word, while
  // few such blocks hold a run.
  int64_t blocks = 0, blocks_with_runs = 0;
  for (int64_t s = 0; s + 1 < known; ++s) {
    if (kBits == 8 && s + 9 < known && 4 * blocks_with_runs <= blocks) {
      uint64_t same = 0;
      for (int j = 0; j < 8; ++j) same |= static_cast<uint64_t>(((a[s + j] ^ a[s + j + 1]) >> 32) == 0);
      ++blocks;
      if (same == 0) {
        s += 7;
        continue;
      }
      ++blocks_with_runs;
    }
    if (((a[s] ^ a[s + 1]) >> 32) != 0) continue;
    s = sort_run(keys, rows, a, b, known, s) - 1;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The same order with the processor's 512-bit vectors, where it has them: the pack pass eight keys
// at a time, and the packed words (unique: the row is in the low half) sorted by a quicksort whose
// partitions compress each vector's two sides out of place, blocks of up to 128 words sorted by
// networks held in registers.  Any correct sort of unique words gives the one order, so the rows
// are the radix passes' own.

namespace {

// 0: as the processor allows; 1: never; 2: always (when it has the vectors); 3: as 2, the packed
// words sorted by the quicksort at every size.
int wide_choice = 0;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KEL_SORT_WIDE 1
// GCC's vector headers leave the lanes of their undefined vectors unset, which it then warns of.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define KEL_WIDE __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"), always_inline)) inline
#define KEL_WIDE_FN __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl")))

bool has_wide() { return kel_cpu_avx512(); }

// Lanes of the mask take the larger of the two vectors', the others the smaller.
KEL_WIDE __m512i min_max(__m512i v, __m512i p, __mmask8 upper) {
  return _mm512_mask_mov_epi64(_mm512_min_epu64(v, p), upper, _mm512_max_epu64(v, p));
}
KEL_WIDE __m512i swap1(__m512i v) { return _mm512_shuffle_epi32(v, _MM_PERM_BADC); }
KEL_WIDE __m512i swap2(__m512i v) { return _mm512_permutex_epi64(v, 0x4e); }
KEL_WIDE __m512i swap4(__m512i v) { return _mm512_shuffle_i64x2(v, v, 0x4e); }
KEL_WIDE __m512i reverse(__m512i v) { return _mm512_permutexvar_epi64(_mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7), v); }

// One register's eight words in order.
KEL_WIDE __m512i sort8(__m512i v) {
  v = min_max(v, swap1(v), 0xaa);
  v = min_max(v, _mm512_permutex_epi64(v, 0x1b), 0xcc);  // each half reversed
  v = min_max(v, swap1(v), 0xaa);
  v = min_max(v, reverse(v), 0xf0);
  v = min_max(v, swap2(v), 0xcc);
  return min_max(v, swap1(v), 0xaa);
}
// A register whose words rise then fall (or the reverse) put in order.
KEL_WIDE __m512i clean8(__m512i v) {
  v = min_max(v, swap4(v), 0xf0);
  v = min_max(v, swap2(v), 0xcc);
  return min_max(v, swap1(v), 0xaa);
}

// W registers (a power of two) of bitonic words, all of each half no greater than all of the other
// half's, put in order: each register against the one W / 2 on, then each half so.
template <int W>
KEL_WIDE void clean_registers(__m512i *r) {
  if constexpr (W == 1) {
    r[0] = clean8(r[0]);
  } else {
    for (int i = 0; i < W / 2; ++i) {
      const __m512i a = r[i], b = r[i + W / 2];
      r[i] = _mm512_min_epu64(a, b);
      r[i + W / 2] = _mm512_max_epu64(a, b);
    }
    clean_registers<W / 2>(r);
    clean_registers<W / 2>(r + W / 2);
  }
}

// The words of N registers (a power of two) in order, register by register: each half sorted, the
// second then reversed against the first, the larger words into the second in its own register
// order, and each half's bitonic words cleaned.
template <int N>
KEL_WIDE void sort_registers(__m512i *r) {
  if constexpr (N == 1) {
    r[0] = sort8(r[0]);
  } else {
    constexpr int W = N / 2;
    sort_registers<W>(r);
    sort_registers<W>(r + W);
    __m512i upper[W];
    for (int i = 0; i < W; ++i) {
      const __m512i a = r[i], b = reverse(r[N - 1 - i]);
      r[i] = _mm512_min_epu64(a, b);
      upper[i] = _mm512_max_epu64(a, b);
    }
    for (int i = 0; i < W; ++i) r[W + i] = upper[i];
    clean_registers<W>(r);
    clean_registers<W>(r + W);
  }
}

template <int N>
KEL_WIDE void sort_block_n(const uint64_t *from, uint64_t *to, int64_t n) {
  __m512i r[N];
  const __m512i top = _mm512_set1_epi64(-1);
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    const int64_t left = n - 8 * i;
    const __mmask8 m = left >= 8 ? 0xff : left <= 0 ? 0 : static_cast<__mmask8>((1u << left) - 1);
    r[i] = _mm512_mask_loadu_epi64(top, m, from + 8 * i);
  }
  sort_registers<N>(r);
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    const int64_t left = n - 8 * i;
    const __mmask8 m = left >= 8 ? 0xff : left <= 0 ? 0 : static_cast<__mmask8>((1u << left) - 1);
    _mm512_mask_storeu_epi64(to + 8 * i, m, r[i]);
  }
}

constexpr int64_t kBlock = 128;
// Samples of more known keys, or of whole numbers (a nominal input's levels: few high halves), take
// the radix passes after the pack.
constexpr int64_t kWideSortMost = 1024;

// Up to kBlock words from `from` into `to` (the same place or another), in order.
KEL_WIDE_FN void sort_block(const uint64_t *from, uint64_t *to, int64_t n) {
  if (n <= 8) sort_block_n<1>(from, to, n);
  else if (n <= 16) sort_block_n<2>(from, to, n);
  else if (n <= 32) sort_block_n<4>(from, to, n);
  else if (kBlock <= 64 || n <= 64) sort_block_n<8>(from, to, n);
  else if constexpr (kBlock > 64) sort_block_n<16>(from, to, n);
}

// Sorts the n words at offset off of buffer `in` (0: x, 1: tmp) into x at off, the other buffer
// taking the partitions.  depth: the partitions left before the library sort takes over.
KEL_WIDE_FN void wide_quicksort(uint64_t *x, uint64_t *tmp, int in, int64_t off, int64_t n, int depth) {
  uint64_t *bufs[2] = {x, tmp};
  while (n > kBlock) {
    const uint64_t *s = bufs[in] + off;
    if (depth-- == 0) {
      uint64_t *to = x + off;
      if (s != to) std::memcpy(to, s, static_cast<size_t>(n) * 8);
      std::sort(to, to + n);
      return;
    }
    // The pivot: the fifth of eight words spread over the range; the words are unique, so at least
    // four lie on either side.
    const int64_t step = n / 8;
    const __m512i probe = _mm512_set_epi64(7 * step + step / 2, 6 * step + step / 2, 5 * step + step / 2,
                                           4 * step + step / 2, 3 * step + step / 2, 2 * step + step / 2,
                                           step + step / 2, step / 2);
    const __m512i sample = sort8(_mm512_i64gather_epi64(probe, reinterpret_cast<const long long *>(s), 8));
    const __m512i pivot = _mm512_permutexvar_epi64(_mm512_set1_epi64(4), sample);
    uint64_t *d = bufs[1 - in] + off;
    int64_t lo = 0, hi = n, i = 0;
    // While 16 places or more lie between the two sides, each side's words go out in a whole
    // vector (the lower side's at its front, the upper's at its back), the rest of it landing in
    // places still to be written.
    const __m512i lanes = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    for (; i + 16 <= n; i += 8) {
      const __m512i v = _mm512_loadu_si512(s + i);
      const __mmask8 below = _mm512_cmplt_epu64_mask(v, pivot);
      const int c = __builtin_popcount(below);
      _mm512_storeu_si512(d + lo, _mm512_maskz_compress_epi64(below, v));
      const __m512i up = _mm512_maskz_compress_epi64(static_cast<__mmask8>(~below), v);
      _mm512_storeu_si512(d + hi - 8, _mm512_permutexvar_epi64(_mm512_sub_epi64(lanes, _mm512_set1_epi64(c)), up));
      hi -= 8 - c;
      lo += c;
    }
    for (; i + 8 <= n; i += 8) {
      const __m512i v = _mm512_loadu_si512(s + i);
      const __mmask8 below = _mm512_cmplt_epu64_mask(v, pivot);
      const int c = __builtin_popcount(below);
      _mm512_mask_compressstoreu_epi64(d + lo, below, v);
      hi -= 8 - c;
      _mm512_mask_compressstoreu_epi64(d + hi, static_cast<__mmask8>(~below), v);
      lo += c;
    }
    if (i < n) {
      const __mmask8 valid = static_cast<__mmask8>((1u << (n - i)) - 1);
      const __m512i v = _mm512_maskz_loadu_epi64(valid, s + i);
      const __mmask8 below = _mm512_mask_cmplt_epu64_mask(valid, v, pivot);
      const __mmask8 above = static_cast<__mmask8>(valid & ~below);
      _mm512_mask_compressstoreu_epi64(d + lo, below, v);
      hi -= __builtin_popcount(above);
      _mm512_mask_compressstoreu_epi64(d + hi, above, v);
      lo += __builtin_popcount(below);
    }
    // The smaller side by recursion, the larger in the loop.
    in = 1 - in;
    if (lo < n - lo) {
      wide_quicksort(x, tmp, in, off, lo, depth);
      off += lo;
      n -= lo;
    } else {
      wide_quicksort(x, tmp, in, off + lo, n - lo, depth);
      n = lo;
    }
  }
  sort_block(bufs[in] + off, x + off, n);
}

// The rows (low halves) of count packed words.
KEL_WIDE void take_rows(const uint64_t *w, uint32_t *r, int64_t count) {
  int64_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(r + i), _mm512_cvtepi64_epi32(_mm512_loadu_si512(w + i)));
  for (; i < count; ++i) r[i] = static_cast<uint32_t>(w[i]);
}

// The counts of the first, second and top 8-bit digits of the high halves of the packed words: in
// four sets of counts taken in turn, so that a word need not wait for the one before it to be
// counted when they share a digit (the top one has few values), then summed.
inline void count_digits_apart(int64_t n, const uint64_t *a, HighDigits<8>::Counts &hist) {
  uint32_t part[4][3][256] = {};
  int64_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (int k = 0; k < 4; ++k) {
      const uint64_t u = a[i + k];
      ++part[k][0][(u >> 32) & 0xff];
      ++part[k][1][(u >> 40) & 0xff];
      ++part[k][2][u >> 56];
    }
  for (; i < n; ++i) {
    const uint64_t u = a[i];
    ++part[0][0][(u >> 32) & 0xff];
    ++part[0][1][(u >> 40) & 0xff];
    ++part[0][2][u >> 56];
  }
  for (int v = 0; v < 256; ++v) {
    hist[0][v] = part[0][0][v] + part[1][0][v] + part[2][0][v] + part[3][0][v];
    hist[1][v] = part[0][1][v] + part[1][1][v] + part[2][1][v] + part[3][1][v];
    hist[3][v] = part[0][2][v] + part[1][2][v] + part[2][2][v] + part[3][2][v];
  }
}

// The rows of the keys sorted as sort_rows<8> gives them, with the vectors.
KEL_WIDE_FN int sort_rows_wide(int64_t n, const double *keys, bool part, uint32_t *rows, uint64_t *work,
                               int64_t *missing) {
  uint64_t *a = work, *b = work + n;
  const __m512i sign = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ULL));
  const __m512i magnitude = _mm512_set1_epi64(0x7fffffffffffffffLL);
  const __m512i infinity = _mm512_set1_epi64(0x7ff0000000000000LL);
  const __m512i missing_top = _mm512_set1_epi64(0xffff);
  const __m512i high = _mm512_set1_epi64(static_cast<long long>(~kLowHalf));
  const __m512i lanes = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  __m512i low = _mm512_setzero_si512(), before = _mm512_setzero_si512();
  __mmask8 nan = 0, disorder = 0;
  int64_t known = 0, m = 0;
  // The missing rows at the front of rows first, moved behind the known ones at the end.
  for (int64_t i = 0; i < n; i += 8) {
    const __mmask8 valid = n - i >= 8 ? 0xff : static_cast<__mmask8>((1u << (n - i)) - 1);
    const __m512i u = _mm512_maskz_loadu_epi64(valid, keys + i);
    const __m512i row = _mm512_add_epi64(lanes, _mm512_set1_epi64(i));
    __mmask8 take = valid;
    if (part) {
      const __mmask8 gone = _mm512_mask_cmpeq_epi64_mask(valid, _mm512_srli_epi64(u, 48), missing_top);
      if (gone != 0) {  // seldom: a compressing store costs even with no lane to store
        _mm512_mask_compressstoreu_epi32(rows + m, gone, _mm512_castsi256_si512(_mm512_cvtepi64_epi32(row)));
        m += __builtin_popcount(gone);
        take = static_cast<__mmask8>(valid & ~gone);
      }
    }
    low = _mm512_mask_or_epi64(low, take, low, u);
    nan |= _mm512_mask_cmpgt_epu64_mask(take, _mm512_and_si512(u, magnitude), infinity);
    const __m512i k = _mm512_xor_si512(u, _mm512_or_si512(_mm512_srai_epi64(u, 63), sign));
    const __m512i packed = _mm512_maskz_compress_epi64(take, _mm512_or_si512(_mm512_and_si512(k, high), row));
    const __m512i ordered = _mm512_maskz_compress_epi64(take, k);
    const int c = __builtin_popcount(take);
    const __mmask8 used = static_cast<__mmask8>((1u << c) - 1);
    // Each known key against the known one before it.
    disorder |= _mm512_mask_cmplt_epu64_mask(used, ordered, _mm512_alignr_epi64(ordered, before, 7));
    if (c > 0) before = _mm512_permutexvar_epi64(_mm512_set1_epi64(c - 1), ordered);
    _mm512_mask_storeu_epi64(a + known, used, packed);
    known += c;
  }
  if (nan != 0) return 1;
  *missing = m;
  if (m > 0) std::memmove(rows + known, rows, static_cast<size_t>(m) * 4);
  if (disorder == 0) {
    if (m == 0 || known == 0) return 2;
    take_rows(a, rows, known);
    return 0;
  }
  const bool whole = (_mm512_reduce_or_epi64(low) & static_cast<long long>(kLowHalf)) == 0;
  if ((known > kWideSortMost || whole) && wide_choice != 3) {
    // The radix passes on the words packed here, their digits counted first; the words end in a.
    HighDigits<8>::Counts hist = {};
    count_digits_apart(known, a, hist);
    if (radix_words<8>(known, a, b, hist) == b) std::swap(a, b);
  } else {
    int depth = 8;
    for (int64_t k = known; k > 1; k /= 2) depth += 2;
    wide_quicksort(a, b, 0, 0, known, depth);
  }
  take_rows(a, rows, known);
  if (whole) return 0;
  // The runs that agree on the high half, eight neighbours at a time, then as the radix path takes them.
  int64_t s = 0;
  while (s + 1 < known) {
    if (s + 9 <= known) {
      const __m512i here = _mm512_srli_epi64(_mm512_loadu_si512(a + s), 32);
      const __m512i next = _mm512_srli_epi64(_mm512_loadu_si512(a + s + 1), 32);
      const __mmask8 same = _mm512_cmpeq_epi64_mask(here, next);
      if (same == 0) {
        s += 8;
        continue;
      }
      s += __builtin_ctz(same);
    } else if (((a[s] ^ a[s + 1]) >> 32) != 0) {
      ++s;
      continue;
    }
    s = sort_run(keys, rows, a, b, known, s);
  }
  return 0;
}

// to[i] = from[rows[i]] for the 8-byte entries, eight rows a gather.
KEL_WIDE_FN void gather_rows_wide(int64_t n, const uint32_t *rows, const uint64_t *from, uint64_t *to) {
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows + i));
    const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows + i + 8));
    _mm512_storeu_si512(to + i, _mm512_i32gather_epi64(r0, from, 8));
    _mm512_storeu_si512(to + i + 8, _mm512_i32gather_epi64(r1, from, 8));
  }
  for (; i < n; i += 8) {
    const __mmask8 valid = n - i >= 8 ? 0xff : static_cast<__mmask8>((1u << (n - i)) - 1);
    const __m256i r = _mm256_maskz_loadu_epi32(valid, rows + i);
    _mm512_mask_storeu_epi64(to + i, valid, _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), valid, r, from, 8));
  }
}

// to[i] = from[order[i]] for the 8-byte entries, the rows given as doubles.
KEL_WIDE_FN void gather_by_order_wide(int64_t n, const double *order, const uint64_t *from, uint64_t *to) {
  for (int64_t i = 0; i < n; i += 8) {
    const __mmask8 valid = n - i >= 8 ? 0xff : static_cast<__mmask8>((1u << (n - i)) - 1);
    const __m512i r = _mm512_cvttpd_epi64(_mm512_maskz_loadu_pd(valid, order + i));
    _mm512_mask_storeu_epi64(to + i, valid, _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), valid, r, from, 8));
  }
}

// out[i] = rows[i] as a double.
KEL_WIDE_FN void rows_as_doubles_wide(int64_t n, const uint32_t *rows, double *out) {
  for (int64_t i = 0; i < n; i += 8) {
    const __mmask8 valid = n - i >= 8 ? 0xff : static_cast<__mmask8>((1u << (n - i)) - 1);
    _mm512_mask_storeu_pd(out + i, valid, _mm512_cvtepu32_pd(_mm256_maskz_loadu_epi32(valid, rows + i)));
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#else
bool has_wide() { return false; }
int sort_rows_wide(int64_t, const double *, bool, uint32_t *, uint64_t *, int64_t *) { return 1; }
void gather_rows_wide(int64_t, const uint32_t *, const uint64_t *, uint64_t *) {}
void rows_as_doubles_wide(int64_t, const uint32_t *, double *) {}
void gather_by_order_wide(int64_t, const double *, const uint64_t *, uint64_t *) {}
#endif

}  // namespace

int kel_sort_wide(int choice) {
  const int was = wide_choice;
  if (choice >= 0 && choice <= 3) wide_choice = choice;
  return was;
}

bool kel_sort_wide_available() { return has_wide(); }

int64_t kel_sort_fine_handovers() { return fine_handovers.load(std::memory_order_relaxed); }

namespace {

// to[i] = from[rows[i]] for 8-byte entries, by the vectors' gather where the sorts take them.
template <class Row>
void gather_by(int64_t n, const Row *rows, const void *from, void *to,
               void (*wide)(int64_t, const Row *, const uint64_t *, uint64_t *)) {
  const auto *f = static_cast<const uint64_t *>(from);
  auto *t = static_cast<uint64_t *>(to);
  if (wide_choice != 1 && has_wide()) {
    wide(n, rows, f, t);
    return;
  }
  for (int64_t i = 0; i < n; ++i) t[i] = f[static_cast<int64_t>(rows[i])];
}

}  // namespace

// The scalar gather's loop (22 bytes) starts on a 32-byte boundary: 16 bytes before the end of a
// 64-byte block, as it fell, the gather took about a quarter more time.  (GCC's setting; other
// compilers place the loop as they do.)
#if defined(__GNUC__) && !defined(__clang__)
#define KEL_GATHER_LOOPS_ALIGNED __attribute__((optimize("align-loops=32")))
#else
#define KEL_GATHER_LOOPS_ALIGNED
#endif
KEL_GATHER_LOOPS_ALIGNED void kel_gather_rows(int64_t n, const uint32_t *rows, const void *from, void *to) {
  gather_by(n, rows, from, to, gather_rows_wide);
}

void kel_gather_by_order(int64_t n, const double *order, const void *from, void *to) {
  gather_by(n, order, from, to, gather_by_order_wide);
}

namespace {

#if defined(__x86_64__)
// kel_rows_as_doubles four rows at a time: a row u is u - 2^31 as a signed word, whose conversion and
// the add of 2^31 are exact (every row number is a double), so each row's double is the plain
// conversion's.  Four rows take one store where the baseline loop takes two.
__attribute__((target("avx2"))) void rows_as_doubles_avx2(int64_t n, const uint32_t *rows, double *out) {
  const __m128i flip = _mm_set1_epi32(INT32_MIN);
  const __m256d half = _mm256_set1_pd(2147483648.0);
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i r = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rows + i)), flip);
    _mm256_storeu_pd(out + i, _mm256_add_pd(_mm256_cvtepi32_pd(r), half));
  }
  for (; i < n; ++i) out[i] = static_cast<double>(rows[i]);
}
#endif

}  // namespace

void kel_rows_as_doubles(int64_t n, const uint32_t *rows, double *out) {
  if (wide_choice != 1 && has_wide()) {
    rows_as_doubles_wide(n, rows, out);
    return;
  }
#if defined(__x86_64__)
  if (kel_cpu_avx2()) {
    rows_as_doubles_avx2(n, rows, out);
    return;
  }
#endif
  for (int64_t i = 0; i < n; ++i) out[i] = static_cast<double>(rows[i]);
}

int kel_sort_rows_keep_ties(int64_t n, const double *keys, bool part, uint32_t *rows, uint64_t *work,
                            int64_t *missing) {
  *missing = 0;
  if (n > int64_t{UINT32_MAX}) return 1;
  if (n <= 0) return 2;
  // A few thousand rows (a node's) take passes of 8 bits, whose counts fit the first cache level
  // and whose sums do not run over thousands of empty digits; more take passes of 11 bits.
  constexpr int64_t kFewKeys = 16384;
  if (n <= kFewKeys && wide_choice != 1 && has_wide()) return sort_rows_wide(n, keys, part, rows, work, missing);
  return n <= kFewKeys ? sort_rows<8>(n, keys, part, rows, work, missing)
                       : sort_rows<11>(n, keys, part, rows, work, missing);
}

bool kel_sort_keep_ties_in_order(int64_t n, const double *keys) {
  if (n > int64_t{UINT32_MAX}) return false;
  uint64_t before = 0;
  for (int64_t i = 0; i < n; ++i) {
    uint64_t u;
    std::memcpy(&u, &keys[i], sizeof u);
    const uint64_t k = ordered_bits(u);
    // A NaN is never in order: the sort leaves it to the caller.
    if (k < before || (u & 0x7fffffffffffffffULL) > 0x7ff0000000000000ULL) return false;
    before = k;
  }
  return true;
}

int kel_sort_keep_ties(int64_t n, double *keys, void *c1, void *c2, void *c3, uint64_t *work) {
  if (n <= 1) return 0;
  if (n > int64_t{UINT32_MAX}) return 1;
  // Keys handed over in order (a caller that sorted them before) stay as they are.
  if (kel_sort_keep_ties_in_order(n, keys)) return 0;
  // The rows' order first (its places in the last third of the work rows), then the keys and every
  // companion gathered by it once.
  auto *rows = reinterpret_cast<uint32_t *>(work + 2 * n);
  int64_t missing = 0;
  const int rc = kel_sort_rows_keep_ties(n, keys, false, rows, work, &missing);
  if (rc != 0) return rc == 2 ? 0 : rc;
  uint64_t *held = work;
  auto gather = [&](void *base, bool keys_too) {
    if (base == nullptr) return;
    auto *w = static_cast<uint64_t *>(base);
    // A companion whose entries are all alike (a count or weight of 1 on every row) stays as it is.
    int64_t same = 1;
    while (!keys_too && same < n && w[same] == w[0]) ++same;
    if (!keys_too && same == n) return;
    kel_gather_rows(n, rows, w, held);
    std::memcpy(w, held, static_cast<size_t>(n) * sizeof(uint64_t));
  };
  // The keys come back from their rows (so -0 stays -0).
  gather(keys, true);
  gather(c1, false);
  gather(c2, false);
  gather(c3, false);
  return 0;
}
