// Preparing the merge search of one input: the node sample as a cross table with atoms, the per-bin
// arrays and the criterion's work block, the Bonferroni table with the exhaustive decision, and the
// pool estimate of a search.
#define DSUP_MODULE "sylsrch"
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/data/kelcpu.h"
#include "kel/data/keldneigh.h"
#include "kel/data/kelsort.h"
#include "kel/data/keldxs.h"
#include "kel/search/kelsearch.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/tasks/sylsrch.h"
#include "syl/tasks/syltsmp.h"

#ifdef NDEBUG
bool syl_srch_check_sorted = false;
#else
bool syl_srch_check_sorted = true;
#endif

namespace {

int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// A missing input value of a sampled row: level 0 of an input with levels, the missing value of
// an interval input.
bool is_missing_input(const SylSplitSearchState *st, double v) {
  return st->input_level == 0 ? v == 0.0 : wzmis(v) != 0;
}

bool timing(const KelContext *ctx) { return (ctx->run_flags & KEL_RUN_OUTTIME) != 0; }
void time_start(KelContext *ctx, int32_t s) {
  if (timing(ctx)) kel080(&ctx->timing_block, s);
}
void time_stop(KelContext *ctx, int32_t s) {
  if (timing(ctx)) kel077(&ctx->timing_block, s);
}

template <typename T>
int take(SylSplitSearchState *st, int64_t count, T **out) {
  void *b = nullptr;
  const int rc = syl_srch_take(st, count * static_cast<int64_t>(sizeof(T)), &b);
  *out = static_cast<T *>(b);
  return rc;
}

template <typename T>
void give(SylSplitSearchState *st, T **p) {
  syl_srch_give(st, *p);
  *p = nullptr;
}

bool least_squares(int32_t criterion) {
  return criterion == KEL_CRIT_F || criterion == KEL_CRIT_VARIANCE || criterion == KEL_CRIT_PF;
}

// Work-block bytes of the criterion for a branch count (rows: the most rows the block must hold).
int work_bytes(int32_t criterion, int32_t rows, int32_t classes, bool matrix, int64_t keep, int64_t *bytes) {
  *bytes = 0;
  switch (criterion) {
    case KEL_CRIT_CHISQ:
    case KEL_CRIT_PCHISQ:
      return kel412(rows, classes, bytes);
    case KEL_CRIT_ENTROPY:
    case KEL_CRIT_ERATIO:
    case KEL_CRIT_GINI:
    case KEL_CRIT_GRATIO:
    case KEL_CRIT_MISCLASS:
      return kel404(classes, matrix ? 1 : 0, bytes);
    case KEL_CRIT_F:
    case KEL_CRIT_VARIANCE:
    case KEL_CRIT_PF:
      return kel422(bytes);
    case KEL_CRIT_WOE:
      return kel291(bytes);
    default:
      *bytes = keep;
      return 0;
  }
}

// The word of a key in the order of the sort that keeps ties (negatives with every bit flipped,
// the rest with the sign bit set): -0 comes before +0.
uint64_t sort_word(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return (u >> 63) != 0 ? ~u : u | 0x8000000000000000ULL;
}

// The rows of the table: row k from sorted row i of the sample (its input and target read at
// in[i - base] and out[i - base]).  Each row's count is its weight; with f the weight column itself
// (rows that atom forming takes as they stand, the table told so) the weights are written once.
// The sorted input and targets may stand in the table's own columns already (the sort gathered them
// there): `scratch` (2 (n - 1) doubles) then takes the rows a put would read after another put
// wrote over them (never more than n - 1: the flagged rows, or a run of the front with flagged rows
// behind it), and a run already in its place is not copied.
struct TableRows {
  const SylSplitSearchState *st;
  double *x, *y, *f, *w;
  const double *in, *out;
  int64_t base;
  double *scratch;
  void put(int64_t k, int64_t i) const {
    x[k] = in[i - base];
    y[k] = out[i - base];
    const double weight = st->sample_weights != nullptr ? st->sample_weights[i] : 1.0;
    if (f != w) f[k] = weight;
    w[k] = weight;
  }
  // Rows j .. j + c - 1 from sorted rows from .. from + c - 1 (copied: the copies move whole lines,
  // faster than the rows put one by one, or a weight set on every row).
  void put_run(int64_t j, int64_t from, int64_t c) const {
    const auto bytes = static_cast<size_t>(8 * c);
    if (x + j != in + (from - base)) std::memmove(x + j, in + (from - base), bytes);
    if (y + j != out + (from - base)) std::memmove(y + j, out + (from - base), bytes);
    if (st->sample_weights != nullptr) {
      if (f != w) std::memcpy(f + j, st->sample_weights + from, bytes);
      std::memcpy(w + j, st->sample_weights + from, bytes);
    } else {
      if (f != w) std::fill(f + j, f + j + c, 1.0);
      std::fill(w + j, w + j + c, 1.0);
    }
  }
  // The same rows, sorted rows from .. from + c - 1 read from a copy of them in `scratch` (when the
  // input stands in the table's column; else these rows themselves).
  TableRows apart(int64_t from, int64_t c) const {
    if (scratch == nullptr) return *this;
    const auto bytes = static_cast<size_t>(8 * c);
    std::memcpy(scratch, in + (from - base), bytes);
    std::memcpy(scratch + c, out + (from - base), bytes);
    TableRows r = *this;
    r.in = scratch;
    r.out = scratch + c;
    r.base = from;
    r.scratch = nullptr;
    return r;
  }
};

// How atom forming orders an ordered input's rows when handed them in the order they came: kel800
// fills the place of each flagged row among the first `front` (the rows it does not flag, in the
// order they came) with the last row not flagged (a donor, the last donor in the first hole), and
// the tie-keeping sort orders the front by key, ties in the order kel800 left them.  The node
// sample's sorted rows give that order without a sort: a run of ties is in the order the rows came,
// and only the donors (at the end of their run, a few) go elsewhere in it: where their holes were.
// The flagged rows follow in kel800's order.  Atom forming then finds the rows in place.

// The sorted rows used, read once.
struct SortedRows {
  int64_t kept = 0;         // the rows a distributing input does not leave out
  int64_t front = 0;        // of those, the rows kel800 does not flag
  int64_t last_front = -1;  // the last of them in sorted order
  int64_t late = 0;         // rows not flagged that came in as row `guess` or later (-1: more than room)
};

// A word's high half: a row number; its low half: a sorted row.
constexpr int64_t kLow = (int64_t{1} << 32) - 1;

// Distinct keys no further than this from the least are placed by their distance from it.
constexpr int64_t kSpan = 1024;

// Sorts the n words a[0 ..) by key(word), the keys distinct (so that there is one order) and the
// words not negative: words listed in order stay, words listed the other way round are turned; keys
// that lie within kSpan of the least are placed by their distance from it, and a few hundred words
// of keys below 2^16 are sorted by their two bytes in turn, any others by comparing.
template <typename Key>
void sort_distinct(int64_t *a, int64_t n, Key key) {
  int64_t up = 1, down = 1;
  uint64_t largest = n > 0 ? key(a[0]) : 0, least = largest;
  for (int64_t i = 1; i < n; ++i) {
    const uint64_t k = key(a[i]), before = key(a[i - 1]);
    up += before < k ? 1 : 0;
    down += k < before ? 1 : 0;
    largest = std::max(largest, k);
    least = std::min(least, k);
  }
  if (up >= n) return;
  if (down == n) {
    std::reverse(a, a + n);
    return;
  }
  if (largest - least < static_cast<uint64_t>(kSpan)) {
    // One slot a key from the least (-1: none); the slots in turn then hold the words in order
    // (the last slot, the largest key's, is never empty: no word is put past the n).
    const auto span = static_cast<int64_t>(largest - least) + 1;
    int64_t slot[kSpan];
    std::fill(slot, slot + span, int64_t{-1});
    for (int64_t i = 0; i < n; ++i) slot[key(a[i]) - least] = a[i];
    int64_t k = 0;
    for (int64_t j = 0; j < span; ++j) {
      a[k] = slot[j];
      k += slot[j] >= 0 ? 1 : 0;
    }
    return;
  }
  constexpr int64_t kFew = 1024;
  if (n > kFew || largest > 0xFFFF) {
    std::sort(a, a + n, [&key](int64_t u, int64_t v) { return key(u) < key(v); });
    return;
  }
  int64_t held[kFew];
  uint32_t low[257] = {}, high[257] = {};
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t k = key(a[i]);
    ++low[(k & 0xFF) + 1];
    ++high[(k >> 8) + 1];
  }
  for (int b = 0; b < 256; ++b) {
    low[b + 1] += low[b];
    high[b + 1] += high[b];
  }
  for (int64_t i = 0; i < n; ++i) held[low[key(a[i]) & 0xFF]++] = a[i];
  for (int64_t i = 0; i < n; ++i) a[high[key(held[i]) >> 8]++] = held[i];
}
// By row number: the words' high halves (the rows' numbers are distinct).
void sort_distinct(int64_t *a, int64_t n) {
  sort_distinct(a, n, [](int64_t u) { return static_cast<uint64_t>(u) >> 32; });
}

// Counts the rows and checks them: false when atom forming would sort them another way (a NaN key,
// rows out of order, ties apart or not in the order they came) or a row number is out of range or
// used twice (seen: a zeroed byte per row number).  The rows not flagged that came in as row
// `guess` or later go to late[-1], late[-2] ... (room: how many fit).
// The loop is laid out once per missing policy and partition mode (the compiler keeps neither test
// out of it by itself).
template <bool distribute, int mode>
bool read_sorted_as(const SylSplitSearchState *st, int64_t m, unsigned char *seen, int64_t guess, int64_t *late,
                    int64_t room, SortedRows *out) {
  const int64_t n = st->rows_used;
  const double *v = st->sample_input, *order = st->sample_order;
  int64_t kept = 0, front = 0, last_front = -1, late_rows = 0;
  uint64_t before = 0;  // below the word of every number
  int64_t before_row = -1;
  // The checks of a row are or-ed without a branch: a tie's test is as cheap as any other row's.
  unsigned bad = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double x = v[i];
    const auto r = static_cast<int64_t>(order[i]);
    if (!(r >= 0 && r < m)) return false;
    bad |= seen[r];
    seen[r] = 1;
    if (distribute && is_missing_input(st, x)) continue;
    ++kept;
    if (kel800_flagged(mode, x)) continue;
    const uint64_t word = sort_word(x);
    const unsigned tie = word == before;
    bad |= static_cast<unsigned>(std::isnan(x)) | static_cast<unsigned>(word < before) |
           (tie & (static_cast<unsigned>(r <= before_row) | static_cast<unsigned>(last_front != i - 1)));
    before = word;
    before_row = r;
    last_front = i;
    ++front;
    if (r >= guess && late_rows >= 0) {
      if (late_rows < room) late[-1 - late_rows++] = (r << 32) | i;
      else late_rows = -1;
    }
  }
  out->kept = kept;
  out->front = front;
  out->last_front = last_front;
  out->late = late_rows;
  return bad == 0;
}

bool read_sorted(const SylSplitSearchState *st, bool distribute, int mode, int64_t m, unsigned char *seen,
                 int64_t guess, int64_t *late, int64_t room, SortedRows *out) {
  if (distribute)
    return mode == 2 ? read_sorted_as<true, 2>(st, m, seen, guess, late, room, out)
                     : read_sorted_as<true, 0>(st, m, seen, guess, late, room, out);
  return mode == 2 ? read_sorted_as<false, 2>(st, m, seen, guess, late, room, out)
                   : read_sorted_as<false, 0>(st, m, seen, guess, late, room, out);
}

// None of the rows left out: the rows that came in as a row number below `below` are the first
// `front` in the order they came (rows that came in as rows 0 .. n-1: below is front).  Puts the
// flagged rows behind the front and gives the donors (their sorted rows, and their holes' row
// numbers in the high half) in *donors.  list: 2 (n - front) words, the donors at its end when given
// (late: their number, else -1); plain: the flagged rows are the last sorted rows.
// The number of donors.
int64_t pair_donors_in_order(const SylSplitSearchState *st, int mode, int64_t front, int64_t below, bool plain,
                             int64_t late, int64_t *list, int64_t *list_end, const TableRows &rows,
                             int64_t **donors) {
  const int64_t n = st->rows_used, flagged = n - front;
  const double *order = st->sample_order;
  // The holes from list[0] up, the other flagged rows from list[flagged - 1] down: row number and
  // sorted row; the donors at list_end[-late ..), or from list[flagged] up.
  int64_t h = 0, others = 0, d = late;
  int64_t *given = list_end - late;
  auto flagged_row = [&](int64_t i) {
    const auto r = static_cast<int64_t>(order[i]);
    if (r < below) list[h++] = (r << 32) | i;
    else list[flagged - 1 - others++] = (r << 32) | i;
  };
  if (late >= 0 && plain) {
    for (int64_t i = front; i < n; ++i) flagged_row(i);
  } else {
    const double *v = st->sample_input;
    given = list + flagged;
    d = 0;
    for (int64_t i = 0; i < n; ++i) {
      if (kel800_flagged(mode, v[i])) flagged_row(i);
      else if (static_cast<int64_t>(order[i]) >= below) given[d++] = (static_cast<int64_t>(order[i]) << 32) | i;
    }
  }
  int64_t *holes = list, *behind = list + h;
  sort_distinct(holes, h);
  sort_distinct(behind, others);
  *donors = given;
  // The places behind the front in order: a flagged row stays, a donor's place takes its hole.
  int64_t b = 0, q = 0, back = front;
  int64_t least = INT64_MAX, largest = -1;
  for (int64_t t = 0; t < d; ++t) {
    least = std::min(least, given[t] >> 32);
    largest = std::max(largest, given[t] >> 32);
  }
  if (d > 0 && largest - least < kSpan) {
    // The donors' row numbers lie close together (as those of the rows that came in behind the
    // front do): each donor in a slot by its row number's distance from the least, the slots taken
    // in turn for the donors in order of row number, each donor's slot then given its hole's row
    // number.  The donors stay in the order they came (by sorted row, up or down).
    int64_t slot[kSpan];
    std::fill(slot, slot + (largest - least + 1), int64_t{-1});
    for (int64_t t = 0; t < d; ++t) slot[(given[t] >> 32) - least] = given[t];
    int64_t j = 0;
    while (b < others || q < d) {
      while (q < d && slot[j] < 0) ++j;
      if (q == d || (b < others && behind[b] < slot[j])) {
        rows.put(back++, behind[b++] & kLow);
      } else {
        const int64_t hole = holes[h - 1 - q];
        rows.put(back++, hole & kLow);
        slot[j++] = hole;
        ++q;
      }
    }
    for (int64_t t = 0; t < d; ++t) given[t] = (slot[(given[t] >> 32) - least] & ~kLow) | (given[t] & kLow);
    return d;
  }
  sort_distinct(given, d);
  while (b < others || q < d) {
    if (q == d || (b < others && behind[b] < given[q])) {
      rows.put(back++, behind[b++] & kLow);
    } else {
      const int64_t hole = holes[h - 1 - q];
      rows.put(back++, hole & kLow);
      given[q] = (hole & ~kLow) | (given[q] & kLow);
      ++q;
    }
  }
  return d;
}

// Any rows: place[r] (m entries, zero) for the sorted row that came in as row r, plus one, with its
// marks; then as above, the donors listed in place[0 ..).
constexpr int64_t kLeftOut = int64_t{1} << 62, kFlagged = int64_t{1} << 61, kSortedRow = kFlagged - 1;

int64_t pair_donors_by_place(const SylSplitSearchState *st, bool distribute, int mode, int64_t front, int64_t m,
                             int64_t *place, const TableRows &rows) {
  const int64_t n = st->rows_used;
  const double *v = st->sample_input, *order = st->sample_order;
  for (int64_t i = 0; i < n; ++i) {
    int64_t e = i + 1;
    if (distribute && is_missing_input(st, v[i])) e |= kLeftOut;
    else if (kel800_flagged(mode, v[i])) e |= kFlagged;
    place[static_cast<int64_t>(order[i])] = e;
  }
  int64_t position = 0, holes = 0, donors = 0, back = front;
  for (int64_t r = 0; r < m; ++r) {
    const int64_t e = place[r];
    if (e == 0 || (e & kLeftOut) != 0) continue;
    const int64_t i = (e & kSortedRow) - 1;
    if (position < front) {
      if ((e & kFlagged) != 0) place[holes++] = i;  // holes <= position <= r
    } else if ((e & kFlagged) != 0) {
      rows.put(back++, i);
    } else {
      const int64_t slot = holes - 1 - donors++;
      const int64_t hole = place[slot];
      rows.put(back++, hole);
      place[slot] = (static_cast<int64_t>(order[hole]) << 32) | i;
    }
    ++position;
  }
  return holes;
}

// The front: the sorted rows but for the runs that hold donors (listed by sorted row), where the
// rows that came before a donor's hole are merged with the donors (from the run's end: their holes
// came in the other way round).  plain: the front is the first `front` sorted rows.
void put_front(const SylSplitSearchState *st, bool distribute, int mode, bool plain, int64_t front,
               const int64_t *donors, int64_t count, const TableRows &rows) {
  const int64_t n = st->rows_used;
  const double *v = st->sample_input, *order = st->sample_order;
  int64_t j = 0;
  auto copy = [&](int64_t from, int64_t to) {
    if (plain) {
      rows.put_run(j, from, to - from);
      j += to - from;
    } else {
      for (int64_t i = from; i < to; ++i)
        if (!(distribute && is_missing_input(st, v[i])) && !kel800_flagged(mode, v[i])) rows.put(j++, i);
    }
  };
  int64_t done = 0;
  for (int64_t q = 0; q < count;) {
    const int64_t d = donors[q] & kLow;
    const uint64_t word = sort_word(v[d]);
    int64_t e = d + 1, q_end = q + 1;
    while (q_end < count && (donors[q_end] & kLow) == e && sort_word(v[e]) == word) {
      ++e;
      ++q_end;
    }
    int64_t s = d;
    while (s > done && sort_word(v[s - 1]) == word) --s;
    copy(done, s);
    // The run's rows (its donors at its end) are read from a copy where the puts write over them.
    const TableRows run = rows.apart(s, e - s);
    int64_t a = s, b = q_end - 1;
    while (a < d && b >= q) {
      if (static_cast<int64_t>(order[a]) < (donors[b] >> 32)) run.put(j++, a++);
      else run.put(j++, donors[b--] & kLow);
    }
    while (a < d) run.put(j++, a++);
    while (b >= q) run.put(j++, donors[b--] & kLow);
    done = e;
    q = q_end;
  }
  copy(done, plain ? front : n);
}

// Which of the 32 row numbers at `order` are `from` or more, a bit a row.
__attribute__((target("avx512f"))) uint32_t late_lanes(const double *order, double from) {
  const __m512d low = _mm512_set1_pd(from);
  uint32_t lanes = 0;
  for (int g = 0; g < 4; ++g)
    lanes |= static_cast<uint32_t>(_mm512_cmp_pd_mask(_mm512_loadu_pd(order + 8 * g), low, _CMP_GE_OQ)) << (8 * g);
  return lanes;
}

// Looks at the rows i of the first `known` at `order`, 32 at a time from 0, whose row number is
// `from` or more (look(i), in order), four rows to a compare; the rows looked through.
template <class Look>
__attribute__((target("avx2"))) int64_t look_late_avx2(const double *order, int64_t known, double from, Look &look) {
  const __m256d low = _mm256_set1_pd(from);
  int64_t i = 0;
  for (; i + 32 <= known; i += 32) {
    uint32_t lanes = 0;
    for (int g = 0; g < 8; ++g) {
      const __m256d late = _mm256_cmp_pd(_mm256_loadu_pd(order + i + 4 * g), low, _CMP_GE_OQ);
      lanes |= static_cast<uint32_t>(_mm256_movemask_pd(late)) << (4 * g);
    }
    for (uint32_t l = lanes; l != 0; l &= l - 1) look(i + __builtin_ctz(l));
  }
  return i;
}

// What read_sorted finds of rows the node sample's sort left as atom forming leaves its front: the
// n rows used, every row that came in, the first `known` sorted and the missing ones behind (every
// row number seen once).  Only the late rows are looked for.
void read_as_sorted(const SylSplitSearchState *st, int64_t known, int64_t guess, int64_t *late, int64_t room,
                    SortedRows *out) {
  const double *order = st->sample_order;
  int64_t late_rows = 0;
  auto look = [&](int64_t i) {
    const auto r = static_cast<int64_t>(order[i]);
    if (r >= guess && late_rows >= 0) {
      if (late_rows < room) late[-1 - late_rows++] = (r << 32) | i;
      else late_rows = -1;
    }
  };
  // The late rows are few: eight rows at a time are asked whether any is one, two to a compare
  // (row numbers are whole numbers below 2^32, exact as doubles).
  typedef double Pair __attribute__((vector_size(16)));
  typedef int64_t PairMask __attribute__((vector_size(16)));
  const auto from = static_cast<double>(guess);
  const Pair low = {from, from};
  int64_t i = 0;
  // Thirty-two rows at a time, only those found late looked at (look() passes the others by).
  if (kel_cpu_avx512()) {
    for (; i + 32 <= known; i += 32) {
      const uint32_t lanes = late_lanes(order + i, from);
      for (uint32_t l = lanes; l != 0; l &= l - 1) look(i + __builtin_ctz(l));
    }
  } else if (kel_cpu_avx2()) {
    i = look_late_avx2(order, known, from, look);
  }
  for (; i + 8 <= known; i += 8) {
    Pair a, b, c, d;
    std::memcpy(&a, order + i, sizeof a);
    std::memcpy(&b, order + i + 2, sizeof b);
    std::memcpy(&c, order + i + 4, sizeof c);
    std::memcpy(&d, order + i + 6, sizeof d);
    const PairMask any = (a >= low) | (b >= low) | (c >= low) | (d >= low);
    if ((any[0] | any[1]) != 0)
      for (int j = 0; j < 8; ++j) look(i + j);
  }
  for (; i < known; ++i) look(i);
  out->kept = st->rows_used;
  out->front = known;
  out->last_front = known - 1;
  out->late = late_rows;
}

// The check of the debug builds (and the tests): the rows read_as_sorted takes read as any others,
// in the words of place that it leaves unwritten (the seen bytes in front, and room words below
// its late rows): -388 unless read_sorted finds them the same, every row number seen.
int check_as_sorted(const SylSplitSearchState *st, int64_t m, int64_t *place, int64_t guess, int64_t room,
                    const SortedRows &c) {
  if (!syl_srch_check_sorted) return 0;
  auto *seen = reinterpret_cast<unsigned char *>(place);
  std::memset(seen, 0, static_cast<size_t>(8 * ((m + 7) / 8)));
  SortedRows r;
  bool same = read_sorted(st, st->missing_policy == SYL_MV_DISTRIBUTE, 2, m, seen, guess, place + m - room, room, &r) &&
              r.kept == c.kept && r.front == c.front && r.last_front == c.last_front && r.late == c.late;
  for (int64_t i = 0; same && i < m; ++i) same = seen[i] != 0;
  for (int64_t i = 1; same && i <= c.late; ++i) same = place[m - room - i] == place[m - i];
  return same ? 0 : DSUP_RAISE(388);
}

// The rows of an ordered input in the order atom forming leaves them.  place (m words) is worked
// in.  False, with nothing put, when atom forming would sort them another way or
// a row number is used twice or out of range.  *k: the rows put; *left_out: the rows a distributing
// input leaves out.  known >= 0: the rows are as read_as_sorted takes them, with `known` rows known
// (*rc: 0, or what the check of that gives).
bool put_as_atoms_sort(const SylSplitSearchState *st, bool distribute, int mode, int64_t m, int64_t *place,
                       const TableRows &rows, int64_t known, int64_t *k, int64_t *left_out, int *rc) {
  *rc = 0;
  const int64_t n = st->rows_used;
  if (n > int64_t{UINT32_MAX} || m > int64_t{INT32_MAX}) return false;
  // A missing input flagged in a node sample of every row: the front is the rows known, and the rows
  // not flagged behind it are the donors.
  const bool every_row = m == n && mode == 2 && !distribute;
  const int64_t guess = every_row ? st->rows_known : m;
  const int64_t seen_words = (m + 7) / 8;
  const int64_t room = (m - seen_words) / 2;
  SortedRows c;
  // Every row number seen once: the rows seen from the top are as many as looked at.
  const bool all_seen = known >= 0;
  if (all_seen) {
    read_as_sorted(st, known, guess, place + m, room, &c);
    if ((*rc = check_as_sorted(st, m, place, guess, room, c)) != 0) return false;
  } else {
    std::memset(place, 0, static_cast<size_t>(8 * seen_words));
    if (!read_sorted(st, distribute, mode, m, reinterpret_cast<unsigned char *>(place), guess, place + m, room, &c))
      return false;
  }
  const int64_t flagged = c.kept - c.front;
  int64_t *donors = place, count = 0;
  if (flagged > 0 && rows.scratch != nullptr && (c.kept != n || c.last_front != c.front - 1 || c.front < 1))
    return false;
  if (flagged > 0) {
    // The rows put behind the front are the flagged ones, which stand there (sorted behind every
    // other): read from a copy where the puts write over them.
    const TableRows back = rows.apart(c.front, n - c.front);
    const bool plain = c.last_front == c.front - 1;
    // The row number below which the rows that came in are the front's: with every row used, the
    // front's size; else the row number of the last `flagged` rows that came in (of no more than
    // flagged m / n row numbers from the top, the seen ones).
    int64_t below = -1;
    if (m == n && c.kept == n && 2 * flagged <= m - (c.late > 0 ? c.late : 0)) {
      below = c.front;
    } else if (c.kept == n && 2 * flagged <= m) {
      const auto *seen = reinterpret_cast<const unsigned char *>(place);
      int64_t r = m, above = 0;
      if (all_seen) r = m - flagged;
      else
        while (above < flagged && r > 0) above += seen[--r] != 0 ? 1 : 0;
      below = r;
    }
    if (below >= 0) {
      count = pair_donors_in_order(st, mode, c.front, below, plain, every_row && guess == c.front ? c.late : -1, place,
                                   place + m, back, &donors);
    } else {
      std::memset(place, 0, static_cast<size_t>(8 * m));
      count = pair_donors_by_place(st, distribute, mode, c.front, m, place, back);
    }
    sort_distinct(donors, count, [](int64_t a) { return static_cast<uint64_t>(a & kLow); });
  }
  put_front(st, distribute, mode, c.last_front == c.front - 1, c.front, donors, count, rows);
  *k = c.kept;
  *left_out = n - c.kept;
  return true;
}

// The rows known of the n rows used when the node sample's own sort left them as atom forming
// takes them: an interval input's rows sorted keeping ties in the order they came, the known ones
// first, and either none missing or every row that came in used and none left out (the missing ones
// behind in the order they came).  -1 when not so.  With none missing, atom forming's partition
// flags no row and its sort leaves every one where it is, as read_sorted would find.
int64_t known_as_sorted(const SylSplitSearchState *st, int input_kind) {
  const int64_t n = st->rows_used;
  if (input_kind != 2 || st->sample_order == nullptr || st->data == nullptr) return -1;
  const int64_t rows = syl_tsmp_arrival_rows(static_cast<const SylSampleTask *>(st->data), st->sample_input);
  if (rows < n) return -1;
  // The first missing row, by halving.
  const double *v = st->sample_input;
  int64_t known = 0, end = n;
  while (known < end) {
    const int64_t mid = known + (end - known) / 2;
    if (wzmis(v[mid])) end = mid;
    else known = mid + 1;
  }
  if (known < n && (rows != n || st->missing_policy == SYL_MV_DISTRIBUTE)) return -1;
  return known;
}

// The check of the debug builds (and the tests): rows known_as_sorted takes with none missing read
// as any others, the seen bytes in the words of `work` (n of them, written after): -388 when
// read_sorted would not take them all as the front.  Rows that came in as more than 8 n are not
// looked at.
int check_sorted_by_the_sample(const SylSplitSearchState *st, double *work) {
  if (!syl_srch_check_sorted) return 0;
  const int64_t n = st->rows_used;
  const int64_t m = static_cast<int64_t>(kel_largest_above(n, st->sample_order, -1)) + 1;
  if (m > 8 * n) return 0;
  auto *seen = reinterpret_cast<unsigned char *>(work);
  std::memset(seen, 0, static_cast<size_t>(m));
  SortedRows c;
  const bool taken = read_sorted(st, st->missing_policy == SYL_MV_DISTRIBUTE, 2, m, seen, m, nullptr, 0, &c);
  return taken && c.kept == n && c.front == n ? 0 : DSUP_RAISE(388);
}

// The sample's rows put into the table's columns x, y, f and w (scratch: as TableRows takes it).
int populate_rows(KelContext *, SylSplitSearchState *st, KelCrossTable *t, double *x, double *y, double *f, double *w,
                  double *scratch) {
  const int64_t n = st->rows_used;
  int rc = 0;
  // The rows as the batch search reads a node's rows: in the order they came in (where the sort kept
  // it).  Atom forming orders a nominal input's atoms from its first row and sorts an ordered
  // input's rows once more: those get the order that sort leaves, which it then finds in place.
  int64_t k = 0;
  // Rows whose input is missing are spread over the branches by their shares when the input
  // distributes missing values: they take no part in the search (as with a binned table, whose
  // missing bin is hidden for every policy but use-in-search), so no atom holds them.
  const bool distribute = st->missing_policy == SYL_MV_DISTRIBUTE;
  int64_t left_out = 0;
  int32_t kind = 0, input_kind = 0;
  const bool ordered = kel208(t, &kind, &input_kind) == 0 && (kind == 1 || kind == 3);
  // Rows whose counts the table reads from the weight column (a nominal input's, whose atom
  // forming sorts the two as one, and an ordered input's put as atom forming orders them), and
  // rows with a count column of their own (an ordered input's that atom forming sorts again).
  const TableRows counts_as_weights{st, x, y, w, w, st->sample_input, st->sample_target, 0, scratch};
  const TableRows own_counts{st, x, y, f, w, st->sample_input, st->sample_target, 0, scratch};
  const TableRows &rows = ordered ? own_counts : counts_as_weights;
  auto put = [&](int64_t i) {
    if (distribute && is_missing_input(st, rows.in[i - rows.base])) {
      ++left_out;
      return;
    }
    rows.put(k++, i);
  };
  const int64_t known = ordered ? known_as_sorted(st, input_kind) : -1;
  if (known == n) {
    // The sample's sort left the rows in atom forming's order, none missing: they are taken as
    // they stand.
    if ((rc = check_sorted_by_the_sample(st, w)) != 0) return rc;
    put_front(st, false, 2, true, n, nullptr, 0, counts_as_weights);
    k = n;
    if ((rc = kel_dxs_mark_arranged(t)) != 0 || (rc = kel_dxs_count_is_weight(t)) != 0) return pass(rc);
    f = w;
  } else if (st->sample_order == nullptr ||
             (!ordered && st->data != nullptr &&
              syl_tsmp_as_came_rows(static_cast<const SylSampleTask *>(st->data), st->sample_input) >= n)) {
    // The rows in the order they came (a nominal input's, as its sample's sort left them).
    if (distribute) {
      for (int64_t i = 0; i < n; ++i) put(i);
    } else {
      rows.put_run(0, 0, n);
      k = n;
    }
  } else {
    // Rows that came in: one past the largest row number used (every row, as the sort left them).
    const int64_t m = known >= 0 ? n : static_cast<int64_t>(kel_largest_above(n, st->sample_order, -1)) + 1;
    // Each use of the block below sets what it reads.
    void *b = nullptr;
    if ((rc = syl_srch_take_unzeroed(st, 8 * (m > 0 ? m : 1), &b)) != 0) return rc;
    auto *place = static_cast<int64_t *>(b);
    if (ordered && put_as_atoms_sort(st, distribute, input_kind == 2 ? 2 : 0, m, place, counts_as_weights, known, &k,
                                     &left_out, &rc)) {
      if ((rc = kel_dxs_mark_arranged(t)) != 0 || (rc = kel_dxs_count_is_weight(t)) != 0) {
        syl_srch_give(st, place);
        return pass(rc);
      }
      f = w;
    } else if (rc != 0) {
      syl_srch_give(st, place);
      return rc;
    } else {
      // Rows put in any order (never those sorted into the table's columns, which put_as_atoms_sort
      // takes).
      if (rows.scratch != nullptr) {
        syl_srch_give(st, place);
        return DSUP_RAISE(388);
      }
      // place[r] = the sorted row that came in as row r, for the n rows used.
      for (int64_t r = 0; r < m; ++r) place[r] = -1;
      for (int64_t i = 0; i < n; ++i) {
        const auto r = static_cast<int64_t>(st->sample_order[i]);
        if (r >= 0 && r < m) place[r] = i;
      }
      for (int64_t r = 0; r < m; ++r)
        if (place[r] >= 0) put(place[r]);
    }
    syl_srch_give(st, place);
    if (k + left_out != n) return DSUP_RAISE(388);
  }
  if (!ordered) {
    if ((rc = kel_dxs_count_is_weight(t)) != 0) return pass(rc);
    f = w;
  }
  if (f != w) std::fill(f + k, f + n, 1.0);
  std::fill(w + k, w + n, 1.0);
  if (k < 1) return 55;  // every row of the node has the input missing: nothing to split on
  if ((rc = kel214(t, k, -1, st->classes > 0 ? st->classes_present : -1)) != 0) return pass(rc);
  return 0;
}

}  // namespace

int syl_srch_dxs_premake(KelContext *ctx, SylSplitSearchState *st, int64_t n, double **x, double **y) {
  *x = *y = nullptr;
  if (n < 1 || n >= INT32_MAX || st->premade_table != nullptr) return 0;
  int32_t bins = 0;
  int rc = kel224(ctx, static_cast<int32_t>(n), st->classes > 0 ? st->classes_present : 0, 0, st->input, &bins);
  if (rc != 0) return pass(rc);
  if (bins < 1) return 0;
  int64_t bytes = 0;
  if ((rc = kel201(n, bins, st->levels, st->classes, &bytes)) != 0) return pass(rc);
  // Counted as the search table only when populate takes it (syl_srch_dxs_populate), as if taken
  // there: laid out early, it stands for the table taken then and for the views' halves the sort
  // leaves unwritten.
  // Only where the pool keeps room beside it for all the search takes as before (the sort's work
  // rows, the table again, its atoms' work): a search that fitted never meets a refusal for it.
  const int64_t reserve = 2 * bytes + 64 * n + (int64_t{1} << 20);
  if ((rc = syl_srch_take_uncounted(st, bytes, reserve, &st->premade_table)) != 0) return rc;
  if (st->premade_table == nullptr) return 0;
  st->premade_rows = n;
  st->premade_bytes = bytes;
  st->premade_bins = bins;
  rc = kel_dxs_init_rows_unset(st->premade_table, n, bins, st->input_level, st->levels, st->classes, bytes);
  double *f = nullptr, *w = nullptr;
  if (rc == 0) rc = kel204(static_cast<KelCrossTable *>(st->premade_table), nullptr, x, y, &f, &w);
  if (rc != 0) {
    *x = *y = nullptr;
    return pass(rc);
  }
  return 0;
}

int syl_srch_dxs_populate(KelContext *ctx, SylSplitSearchState *st, KelTgen *) {
  const int64_t n = st->rows_used;
  if (n < 1) return DSUP_RAISE(388);
  int rc = kel224(ctx, static_cast<int32_t>(n < INT32_MAX ? n : INT32_MAX), st->classes > 0 ? st->classes_present : 0,
                  0, st->input, &st->bins);
  if (rc != 0) return pass(rc);
  if (st->bins < 1) return DSUP_RAISE(388);
  int64_t bytes = 0;
  if ((rc = kel201(n, st->bins, st->levels, st->classes, &bytes)) != 0) return pass(rc);
  // The table sets its header, and each part of it is written before it is read: the rows put
  // below (the count and weight columns of the rows left out set as the table would set them),
  // the atoms laid over them.
  // A table laid out before the sample's sort for as many rows is taken as it is: the sort may have
  // gathered the sorted input and targets into its columns.
  if (st->premade_table != nullptr && st->premade_rows == n && st->premade_bytes == bytes &&
      st->premade_bins == st->bins) {
    st->search_table = st->premade_table;
    st->premade_table = nullptr;
    syl_srch_count_taken(st, st->search_table, bytes);
  } else if ((rc = syl_srch_take_unzeroed(st, bytes, &st->search_table)) != 0) {
    return rc;
  }
  st->search_table_bytes = bytes;
  rc = kel_dxs_init_rows_unset(st->search_table, n, st->bins, st->input_level, st->levels, st->classes, bytes);
  if (rc != 0) return pass(rc);
  auto *t = static_cast<KelCrossTable *>(st->search_table);
  double *x = nullptr, *y = nullptr, *f = nullptr, *w = nullptr;
  if ((rc = kel204(t, nullptr, &x, &y, &f, &w)) != 0) return pass(rc);
  // The sorted input and targets in the table's columns: the rows a put would read after another
  // wrote over them are copied apart first.
  const bool in_place = st->sample_input == x || st->sample_target == y;
  if (in_place && (st->sample_input != x || st->sample_target != y)) return DSUP_RAISE(388);
  // The sort left the views' two halves unwritten then: they hold the rows copied apart.
  double *scratch = nullptr;
  if (in_place && st->data != nullptr)
    scratch = syl_tsmp_out_scratch(static_cast<SylSampleTask *>(st->data), n);
  if (in_place && scratch == nullptr) return DSUP_RAISE(388);
  return populate_rows(ctx, st, t, x, y, f, w, scratch);
}

int syl_srch_dxs_ready(KelContext *ctx, SylSplitSearchState *st, KelTgen *g) {
  auto *t = static_cast<KelCrossTable *>(st->search_table);
  double *scratch = nullptr;
  int64_t *map = nullptr;
  void *atom_set = nullptr;
  int rc = 0;
  int result = 0;
  do {
    time_start(ctx, 50);
    int64_t a = 0, b = 0;
    rc = kel212(t, &a, &b);
    time_stop(ctx, 50);
    if (rc != 0) break;
    time_start(ctx, 51);
    int32_t c = 0;
    int64_t d = 0;
    int32_t e = 0;
    int64_t f = 0;
    const bool kind5 = st->atom_kind == 5;
    rc = kel228(t, st->bins - 1, &c, &d, kind5 ? &e : nullptr, kind5 ? &f : nullptr);
    time_stop(ctx, 51);
    if (rc != 0) break;
    const int64_t X = c > a ? c : a;
    const int64_t Y = b > d ? b : d;
    if (X < 1 || Y < 1) {
      rc = DSUP_RAISE(388);
      break;
    }
    if ((rc = take(st, X, &map)) != 0) break;
    // Atom forming on an ordered input writes every scratch position it reads.
    int32_t kind = 0;
    if ((rc = kel208(t, &kind, nullptr)) != 0) break;
    if (kind == 1 || kind == 3) {
      void *block = nullptr;
      if ((rc = syl_srch_take_unzeroed(st, 8 * Y, &block)) != 0) break;
      scratch = static_cast<double *>(block);
    } else if ((rc = take(st, Y, &scratch)) != 0) {
      break;
    }
    if (kind5) {
      if ((rc = syl_srch_take(st, f, &atom_set)) != 0) break;
      if ((rc = kel226(atom_set, f, e, st->bins, st->input_level, st->event_index, st->atom_kind)) != 0) break;
    }
    time_start(ctx, 52);
    int32_t atoms = 0;
    const double window = (g->flag_word1 & KEL_F1_BANDWIDTH) ? g->bandwidth : 0.0;
    rc = kel221(t, Y, scratch, c, st->bins, map, &atoms, st->classes > 0 ? st->class_factors : nullptr,
                st->decision_matrix, st->min_branch_size, st->min_category_size, g->interval_bins, g->split_precision,
                window, static_cast<int32_t>(g->flag_word1), st->criterion,
                st->criterion == KEL_CRIT_WOE ? st->woe_adjustment : 0.0, atom_set);
    time_stop(ctx, 52);
    if (rc != 0) break;
    if (atoms < 1) {
      st->bins_in_use = 0;
      result = 55;
      break;
    }
    time_start(ctx, 53);
    rc = kel202(t, atoms, X, map, Y, scratch);
    time_stop(ctx, 53);
    if (rc == 1) {
      st->bins_in_use = 1;
      rc = 0;
      result = 56;
      break;
    }
    if (rc != 0) break;
    time_start(ctx, 54);
    rc = kel203(t, &st->bins_in_use, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    time_stop(ctx, 54);
    if (rc != 0) break;
    if (st->bins_in_use < 2) {
      result = 56;
      break;
    }
    if (st->max_branches > st->bins_in_use) {
      st->max_branches = st->bins_in_use;
      st->branches_with_missing = st->bins_in_use + (st->missing_policy == SYL_MV_OWN_BRANCH ? 1 : 0);
    }
    int32_t distinct = -1;
    rc = kel205(t, nullptr, nullptr, nullptr, nullptr, &distinct, nullptr);
    if (rc < 0) break;
    int32_t missing_atom = -1;
    if ((rc = kel206(t, &missing_atom)) != 0) break;
    if (missing_atom >= 0) st->flags |= SYL_SRCH_MISSING_BIN;
    st->levels_without_missing =
        rc == 0 && distinct > 0 ? distinct
                                : st->bins_in_use - (st->input_level != 0 && missing_atom >= 0 ? 1 : 0);
    rc = syl193(ctx);
  } while (false);
  give(st, &scratch);
  give(st, &map);
  give(st, &atom_set);
  if (rc != 0) return pass(rc);
  return result;
}

int syl_srch_hier_ready(KelContext *, SylSplitSearchState *st, KelTgen *) {
  if (st->classes < 0) return DSUP_RAISE(388);
  double *ones = nullptr;
  int rc = 0;
  do {
    if (st->classes > 0) {
      if ((rc = take(st, st->classes, &ones)) != 0) break;
      for (int32_t k = 0; k < st->classes; ++k) ones[k] = 1.0;
    }
    const int64_t per_bin = st->classes > 0 ? 2 * static_cast<int64_t>(st->classes) : 4;
    const int64_t bins = st->bins_in_use > st->bins ? st->bins_in_use : st->bins;
    if (bins < 1 || st->branches_with_missing < 1) {
      rc = DSUP_RAISE(388);
      break;
    }
    if ((rc = take(st, per_bin * bins, &st->branch_table)) != 0) break;
    if ((rc = take(st, bins, &st->small_flags)) != 0) break;
    if ((rc = take(st, bins, &st->assignment)) != 0) break;
    if ((rc = take(st, st->branches_with_missing, &st->best_by_branches)) != 0) break;

    const bool table = (st->flags & SYL_SRCH_TABLE) != 0;
    double tw = 0, tm = 0, tss = 0, tw2 = 0, tm2 = 0, tss2 = 0;
    double count = 0;
    if (least_squares(st->criterion)) {
      if (table) {
        if ((rc = KelTdxyGetIntervalYTotals(st->data, &tw, &tm, &tss, &tw2, &tm2, &tss2)) != 0) break;
        if (st->missing_policy != SYL_MV_IN_SEARCH) {
          tw = tw2;
          tm = tm2;
          tss = tss2;
        }
        count = tw;
      } else {
        if ((rc = kel207(static_cast<KelCrossTable *>(st->search_table), &count, &tw, &tm, &tss, nullptr)) != 0)
          break;
      }
      st->total = count;
    }

    int64_t bytes = 0;
    const int32_t rows = st->branches_with_missing > st->bins_in_use ? st->branches_with_missing : st->bins_in_use;
    rc = work_bytes(st->criterion, rows, st->classes, st->decision_matrix != nullptr, 4 * bins, &bytes);
    if (rc != 0) break;
    if ((rc = syl_srch_take(st, bytes, &st->work_block)) != 0) break;
    st->work_block_bytes = bytes;

    double *cells = nullptr;
    auto class_totals = [&]() -> int {
      if (table)
        return KelTdxyGetResult(st->data, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cells);
      return kel203(static_cast<KelCrossTable *>(st->search_table), nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, &cells);
    };
    switch (st->criterion) {
      case KEL_CRIT_CHISQ:
      case KEL_CRIT_PCHISQ:
        rc = kel414(st->work_block, bytes, st->branches_with_missing, st->classes, ones, nullptr);
        break;
      case KEL_CRIT_ENTROPY:
      case KEL_CRIT_ERATIO:
      case KEL_CRIT_GINI:
      case KEL_CRIT_GRATIO:
      case KEL_CRIT_MISCLASS:
        if ((rc = class_totals()) == 0)
          rc = kel406(st->work_block, st->criterion, bytes, st->classes, st->bins_in_use, cells, ones, nullptr,
                      st->decision_matrix);
        break;
      case KEL_CRIT_F:
      case KEL_CRIT_VARIANCE:
      case KEL_CRIT_PF:
        rc = kel424(st->work_block, bytes, st->criterion, count, tw, tm, tss, tss);
        break;
      case KEL_CRIT_WOE:
        if ((rc = class_totals()) == 0)
          rc = kel293(st->work_block, bytes, st->classes, st->bins_in_use, cells, ones, st->woe_adjustment);
        break;
      default:
        break;
    }
  } while (false);
  give(st, &ones);
  return rc != 0 ? pass(rc) : 0;
}

int syl_srch_bonferroni(SylSplitSearchState *st, KelTgen *g) {
  const bool adjust = (g->flag_word3 & KEL_F3_PVALUE) != 0;
  if (!adjust && g->exhaustive_limit <= 0) return 0;
  if (st->max_branches <= 0) return DSUP_RAISE(388);
  const int32_t n = st->max_branches > 1 ? st->max_branches : 2;
  int rc = take(st, n, &st->bonferroni);
  if (rc != 0) return rc;
  double *work = nullptr;
  if (st->input_level == 0) {
    if ((rc = take(st, n, &work)) != 0) return rc;
    rc = kel807(st->levels_without_missing, st->max_branches, work, st->bonferroni);
    give(st, &work);
    if (rc < 0) return pass(rc);
    if (rc == 1) {
      give(st, &st->bonferroni);
      return adjust ? 1 : 0;
    }
  } else {
    rc = kel809(st->levels_without_missing, st->max_branches, (st->flags & SYL_SRCH_MISSING_BIN) ? 1 : 0,
                st->bonferroni);
    if (rc < 0) return pass(rc);
  }
  st->flags |= SYL_SRCH_BONF_BUILT;
  const int64_t limit = g->exhaustive_limit;
  if (limit > 0) {
    bool allowed = true;
    if (st->max_branches > 1) {
      const double room = std::log10(static_cast<double>(limit));
      double total = 0;
      for (int32_t j = 0; j + 2 <= st->max_branches; ++j) {
        if (-st->bonferroni[j] > room) {
          allowed = false;
          break;
        }
        total += std::pow(10.0, -st->bonferroni[j]);
        if (total > static_cast<double>(limit)) {
          allowed = false;
          break;
        }
      }
    }
    if (allowed) st->flags |= SYL_SRCH_EXHAUSTIVE;
  }
  if (adjust) st->flags |= SYL_SRCH_BONF_KEPT;
  else give(st, &st->bonferroni);
  return 0;
}

int syl230(KelContext *ctx, int64_t row_limit, int32_t bin_limit, int64_t *bytes) {
  *bytes = 0;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return pass(rc);
  const int32_t G = ctx->variable_set != nullptr ? ctx->variable_set->targetLevelCount : 0;
  const int64_t rows = static_cast<int64_t>(ctx->observation_count);
  const int64_t m = row_limit > 0 && row_limit < rows ? row_limit : rows;
  const int64_t t = bin_limit > 0 ? bin_limit : (m - 1 < 100 ? m - 1 : 100);
  const int64_t u = row_limit > 0 ? row_limit : (m - 1 < 10000 ? m - 1 : 10000);
  if (m < 1 || t < 1 || u < 1) return 0;
  const bool bonf = (g->flag_word3 & KEL_F3_PVALUE) != 0;
  const bool lean = (g->flag_word2 & KEL_F2_SEARCH_WIDE) != 0;
  int64_t W = 0;
  const int32_t c = g->criterion;
  if (c != KEL_CRIT_PROFITDIFF && c != KEL_CRIT_RAWDIFF) {
    W = bonf ? 8 * t : 0;
    if (!lean) {
      int64_t b = 0, all = 0, scratch = 0;
      if ((rc = kel201(m, static_cast<int32_t>(m < u ? m : u), 0, G, &b)) != 0) return pass(rc);
      if ((rc = kel211(ctx, &all)) != 0) return pass(rc);
      if ((rc = kel227(ctx, &scratch)) != 0) return pass(rc);
      W += b + (all > scratch ? all : scratch);
    }
    const int64_t H = G < 2 ? 4 : 2 * G;
    W += 8 * 2 * u;
    if (G > 1) W += 8 * G;
    W += 8 * u * H;
    int64_t work = 0;
    if ((rc = work_bytes(c, static_cast<int32_t>(t), G, false, 4 * u, &work)) != 0) return pass(rc);
    W += work;
  } else {
    // The treatment's level count (1 without a treatment variable).
    int32_t levels = 1, treat = 0;
    if (kel653(ctx->variable_set, 9, &treat) == 0 && treat > 0) {
      void *table = nullptr;
      int32_t n = 0;
      if (kel647(ctx->variable_set, treat, &table) == 0 && table != nullptr &&
          kel619(static_cast<KelLevelTable *>(table), &n, nullptr, nullptr, nullptr) >= 0 && n > 0)
        levels = n;
    }
    W = 32 * static_cast<int64_t>(G) * levels + (G >= 1 ? 16 * m : 0);
  }
  const int64_t t1 = t + 1;
  if (G > 1) W += 16 * G;
  if (G == 0) W += 8 * t1;
  W += 8 * t1 * (G > 1 ? G : 1);
  if (!lean) {
    int32_t inputs = 0;
    rc = kel662(ctx->variable_set, &inputs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (inputs > 0) {
      int32_t freq = 0, treat = 0;
      const int32_t extra = (kel653(ctx->variable_set, 4, &freq) == 0 ? 1 : 0) +
                            (kel653(ctx->variable_set, 9, &treat) == 0 ? 1 : 0);
      const int64_t count = g->sampled_variables > 20 ? g->sampled_variables : 20;
      W += 8 * count * (2 + extra);
    }
  }
  *bytes = W;
  return 0;
}
